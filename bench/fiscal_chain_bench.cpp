// Hand-run timings of the local fiscal chain over a real database file, on records of a
// five-line sale with their registration XML: a process's first walk and a commit after it with
// 10^4 and 10^5 records (the core answering at once, so the time is our own; and after 2 ms per
// call at 10^4), the core calls a commit makes, the unsealed-authority check with 10^4 and 10^5
// journal operations, how long an unrelated queue statement waits while a commit is open, and a
// commit's own writes against a bare insert.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_grant_registration.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "bench/bench_stats.h"
#include "bench/bench_wait.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos {

// The repository's private steps, for this program; the product never defines this class.
class SqlLocalFiscalRepositoryAccess {
 public:
  // Steps straight to the chain's walk with an installation row the caller has already read.
  // ChainBench::audit reads that row through installation() first, so the two calls belong
  // together in that order.
  static QCoro::Task<qint64> audit(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                   POSFiscalInstallation installation) {
    return repository.chain().audit(std::move(scope), std::move(installation), nullptr);
  }
  static QCoro::Task<POSFiscalInstallation> installation(SqlLocalFiscalRepository& repository,
                                                         LocalFiscalScope scope) {
    return repository.frame_.installation(std::move(scope), nullptr);
  }
  // The record, intent and head writes of one commit, in a transaction of their own.
  static QCoro::Task<void> ownWrites(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                     LocalFiscalCommand command, qint64 sequence) {
    // Stand-alone filler: the hashes are fixed 64-character strings, the same for all calls, and
    // the XML is a single empty element. Between calls just the command, the sequence and the
    // number built from it differ, as in W/900000 and W/900001.
    PreparedLocalFiscalRecord prepared{
        command,
        sequence,
        QString(64, u'e'),
        QStringLiteral(R"({"document":{"document_type":"receipt"},"operation":"issue"})"),
        QString(64, u'c'),
        QStringLiteral("W/") + QString::number(sequence),
        QStringLiteral("2025-01-01T01:00:00.000+01:00"),
        QStringLiteral("2025-01-01"),
        QStringLiteral("<FiscalRecord/>"),
        QString(64, u'A'),
        QString(64, u'B')};
    SqlLocalFiscalRepository* used = &repository;
    // ownWrites is a plain function, not a coroutine, so its locals are gone once it has returned
    // the task. The body therefore holds copies of the scope and the record. The repository goes
    // in as a pointer and must outlive the awaited task.
    std::function<QCoro::Task<void>(PosTransaction&)> body =
        [used, scope, prepared](PosTransaction& t) { return writesIn(*used, t, scope, prepared); };
    return repository.database()->transaction(std::move(body));
  }

 private:
  // Takes the scope and the record by value because a coroutine keeps its parameters in its own
  // frame across suspensions. The insert is awaited to its end before the head advances, both in
  // the caller's transaction `t`.
  static QCoro::Task<void> writesIn(SqlLocalFiscalRepository& repository, PosTransaction& t,
                                    LocalFiscalScope scope, PreparedLocalFiscalRecord prepared) {
    auto inserting =
        repository.businessTransaction().insertPreparedOriginalFiscalRecord(t, scope, prepared);
    co_await inserting;
    auto advancing =
        repository.businessTransaction().advancePreparedFiscalHead(t, scope, prepared, 1000);
    co_await advancing;
  }
};

}  // namespace pos

namespace {

using namespace pos;
using namespace pos::test;
using Json = nlohmann::ordered_json;
using Args = std::vector<PosSqlValue>;

// Two characters repeated 32 times give a text of 64. The grant and the expectation it is
// registered against both take it from here.
const std::string kBenchNonce = [] {
  std::string nonce;
  for (int i = 0; i < 32; ++i) nonce += "0f";
  return nonce;
}();

// The issuer's tax identifier, the identifier ending in GEN1 and the word "test" are not passed on
// from here everywhere: benchRecordXml and the issued_identity in growChain spell them out again.
// Change them together.
LocalFiscalScope benchScope() {
  return LocalFiscalScope(QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                          QStringLiteral("R1"), QStringLiteral("T1"),
                          QStringLiteral("01J0000000000000000000GEN1"),
                          QStringLiteral("01J00000000000000000000N57"), QStringLiteral("B12345678"),
                          QStringLiteral("test"));
}

// The core double with the record verdicts counted and answered at once, nothing recorded: what
// a walk then costs is our own. `delegate` hands them to the double (its scripts and log).
class BenchCore : public FiscalCoreDouble {
 public:
  // With `delegate` off the body ends without awaiting anything, so a verdict costs one increment
  // and accepts whatever it is given. That is what lets growChain store hashes that are not
  // computed from the records' content.
  QCoro::Task<> verifyOriginalRecord(QString originalRecordJson, LocalFiscalScope scope,
                                     nlohmann::ordered_json trustedKeys) override {
    ++verified;
    if (delegate) {
      auto verifying = FiscalCoreDouble::verifyOriginalRecord(
          std::move(originalRecordJson), std::move(scope), std::move(trustedKeys));
      co_await verifying;
    }
  }
  // Every call: the verdicts counted here and the double's own log.
  qint64 callCount() const { return verified + static_cast<qint64>(calls().size()); }

  // Off in a new core, so scripts laid on the double for this operation have no effect until
  // delayVerification turns it on.
  bool delegate = false;
  // Also serves as a signal: the queue measurement waits for it to leave zero to know that the
  // commit has reached its core calls.
  qint64 verified = 0;
};

// A sale of five lines as the catalogue draft prices it (two rates, tax included).
LocalFiscalCommand benchCommand(const QString& n) {
  // The price is per unit in minor currency units with tax included, and the rate is in basis
  // points: 1250 is 12.50 and 1000 is 10 %.
  struct Line {
    const char* name;
    qint64 quantity;
    qint64 price;
    qint64 rate;
  };
  const Line lines[] = {{"Paella valenciana", 2, 1250, 1000},
                        {"Croquetas de jamon", 1, 850, 1000},
                        {"Agua mineral 50 cl", 2, 200, 1000},
                        {"Cerveza de barril", 3, 300, 2100},
                        {"Tarta de queso", 1, 550, 1000}};
  Json invoiceLines = Json::array();
  qint64 total = 0;
  qint64 taxable10 = 0, tax10 = 0, taxable21 = 0, tax21 = 0;
  int key = 1;
  for (const Line& line : lines) {
    const qint64 amount = line.price * line.quantity;
    // Takes the tax out of a tax-included amount, rounding down. Two paellas: 2500 * 10000 / 11000
    // = 2272, and the tax is the remainder, 228. Because the tax is taken by subtraction and not
    // by a second division, the two parts add up to the amount on any line.
    const qint64 taxable = amount * 10000 / (10000 + line.rate);
    total += amount;
    (line.rate == 1000 ? taxable10 : taxable21) += taxable;
    (line.rate == 1000 ? tax10 : tax21) += amount - taxable;
    invoiceLines.push_back(Json{{"line_key", "l" + std::to_string(key++)},
                                {"description", line.name},
                                {"quantity", std::to_string(line.quantity)},
                                {"amount_minor", amount},
                                {"taxable_amount_minor", taxable},
                                {"tax_minor", amount - taxable},
                                {"tax_rate_basis_points", line.rate},
                                {"tax_treatment_code", "standard"},
                                {"currency", "EUR"}});
  }
  // The summaries add up figures already rounded per line: 2272 + 772 + 363 + 500 = 3907 taxable
  // and 393 tax at 10 %, 743 and 157 at 21 %. Dividing the 4300 of the 10 % lines in one go would
  // give 3909 instead, and the summaries would no longer match the lines.
  const Json summaries = Json::array(
      {Json{{"rate_basis_points", 1000}, {"taxable_minor", taxable10}, {"tax_minor", tax10}},
       Json{{"rate_basis_points", 2100}, {"taxable_minor", taxable21}, {"tax_minor", tax21}}});
  // The totals come from the same sums, so they agree with lines and summaries: 4650 + 550 = 5200.
  const Json facts{{"document_type", "receipt"},
                   {"currency", "EUR"},
                   {"subtotal_minor", taxable10 + taxable21},
                   {"tax_minor", tax10 + tax21},
                   {"total_minor", total}};
  // Both references carry `n`, so it must be new for each commit. growChain writes its rows with
  // the same "sale:" and "payment:" forms, which keeps filled and committed records alike.
  return LocalFiscalCommand(facts, Json{{"version", 1}, {"lines", invoiceLines}},
                            QStringLiteral("sale:") + n, QStringLiteral("payment:") + n, summaries);
}

// The registration record a real core writes for a simplified invoice, chained to the one
// before it (about 2 KB).
QString benchRecordXml(const QString& number, const QString& hash, const QString& previousNumber,
                       const QString& previousHash) {
  // Four places vary: %1 and %2 are this record's number and hash, %3 and %4 those of the record
  // before it. Amounts, dates and names are fixed text, so the size hardly changes from record to
  // record. The places do not stand in numeric order: %3 and %4 come before %2.
  static const QString form = QStringLiteral(
      "<sum1:RegistroAlta xmlns:sum1=\"https://www2.agenciatributaria.gob.es/static_files/common/"
      "internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd\">"
      "<sum1:IDVersion>1.0</sum1:IDVersion><sum1:IDFactura><sum1:IDEmisorFactura>B12345678"
      "</sum1:IDEmisorFactura><sum1:NumSerieFactura>%1</sum1:NumSerieFactura>"
      "<sum1:FechaExpedicionFactura>01-01-2025</sum1:FechaExpedicionFactura></sum1:IDFactura>"
      "<sum1:NombreRazonEmisor>Restaurante Ejemplo S.L.</sum1:NombreRazonEmisor>"
      "<sum1:TipoFactura>F2</sum1:TipoFactura><sum1:DescripcionOperacion>Venta en restaurante"
      "</sum1:DescripcionOperacion><sum1:Desglose><sum1:DetalleDesglose><sum1:Impuesto>01"
      "</sum1:Impuesto><sum1:ClaveRegimen>01</sum1:ClaveRegimen><sum1:CalificacionOperacion>S1"
      "</sum1:CalificacionOperacion><sum1:TipoImpositivo>10.00</sum1:TipoImpositivo>"
      "<sum1:BaseImponibleOimporteNoSujeto>41.82</sum1:BaseImponibleOimporteNoSujeto>"
      "<sum1:CuotaRepercutida>4.18</sum1:CuotaRepercutida></sum1:DetalleDesglose>"
      "<sum1:DetalleDesglose><sum1:Impuesto>01</sum1:Impuesto><sum1:ClaveRegimen>01"
      "</sum1:ClaveRegimen><sum1:CalificacionOperacion>S1</sum1:CalificacionOperacion>"
      "<sum1:TipoImpositivo>21.00</sum1:TipoImpositivo><sum1:BaseImponibleOimporteNoSujeto>7.44"
      "</sum1:BaseImponibleOimporteNoSujeto><sum1:CuotaRepercutida>1.56</sum1:CuotaRepercutida>"
      "</sum1:DetalleDesglose></sum1:Desglose><sum1:CuotaTotal>5.74</sum1:CuotaTotal>"
      "<sum1:ImporteTotal>55.00</sum1:ImporteTotal><sum1:Encadenamiento><sum1:RegistroAnterior>"
      "<sum1:IDEmisorFactura>B12345678</sum1:IDEmisorFactura><sum1:NumSerieFactura>%3"
      "</sum1:NumSerieFactura><sum1:FechaExpedicionFactura>01-01-2025"
      "</sum1:FechaExpedicionFactura><sum1:Huella>%4</sum1:Huella></sum1:RegistroAnterior>"
      "</sum1:Encadenamiento><sum1:SistemaInformatico><sum1:NombreRazon>Quorvane Software S.L."
      "</sum1:NombreRazon><sum1:NIF>B87654321</sum1:NIF><sum1:NombreSistemaInformatico>QV"
      "</sum1:NombreSistemaInformatico><sum1:IdSistemaInformatico>QV</sum1:IdSistemaInformatico>"
      "<sum1:Version>1</sum1:Version><sum1:NumeroInstalacion>01J0000000000000000000GEN1"
      "</sum1:NumeroInstalacion><sum1:TipoUsoPosibleSoloVerifactu>N"
      "</sum1:TipoUsoPosibleSoloVerifactu><sum1:TipoUsoPosibleMultiOT>S"
      "</sum1:TipoUsoPosibleMultiOT><sum1:IndicadorMultiplesOT>N</sum1:IndicadorMultiplesOT>"
      "</sum1:SistemaInformatico><sum1:FechaHoraHusoGenRegistro>2025-01-01T01:00:00+01:00"
      "</sum1:FechaHoraHusoGenRegistro><sum1:TipoHuella>01</sum1:TipoHuella><sum1:Huella>%2"
      "</sum1:Huella></sum1:RegistroAlta>");
  // The four-argument form of arg() fills the places in one pass, so a percent sign inside a
  // number or a hash would not be taken for another place. Chained single calls would not give
  // that.
  return form.arg(number, hash, previousNumber, previousHash);
}

// A registered installation over a file; a repository made afresh with its own core over one
// shared clock. The first two records are real commits; the rest repeat the second one's
// snapshot with each record's own number, time and chain.
class ChainBench {
 public:
  ChainBench() {
    // On this first call there is neither a database to close nor a repository to replace, so
    // reopen() just opens the file. The repository is made by fresh() below, once the database
    // exists.
    reopen();
    // The employee, the nonce and the last two numbers are repeated in the expectation below,
    // which describes this same grant; change both places together.
    facts = fiscalTestGrantFor(scope.toJson(), "S001", kBenchNonce, 1, 1000);
    // The receipt series R is the one growChain continues when it writes numbers such as R/3.
    facts.seriesByDocumentType = Json{{"credit_note", "C"}, {"invoice", "F"}, {"receipt", "R"}};
    facts.systemIdentity = Json{{"system_id", "QV"}, {"version", "1"}};
    // startCommit asks for this same permission, so the two must stay in step.
    facts.businessCapabilities = Json::array({"payment.create"});
    fresh();
    awaitTask(repository->registration().registerGrant(
        QString::fromStdString(fiscalTestGrantEnvelope(facts)),
        FiscalGrantExpectation(scope, QStringLiteral("S001"), QString::fromStdString(kBenchNonce),
                               1, 1000)));
  }
  ~ChainBench() {
    // The repository goes first because it shares the database. The close has to be explicit: dir_
    // is declared after `database` and so is destroyed before it, and the directory would
    // otherwise be removed with the file still open.
    repository.reset();
    database->close();
  }

  // The file opened again: a new connection, nothing kept.
  void reopen() {
    if (database) database->close();
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath(QStringLiteral("pos_local_queue.sqlite"))));
    // The old repository still holds the closed database, so it is replaced too. Its core goes
    // with it: counts return to zero and scripted delays are lost, which is why delayVerification
    // is called after reopen() and not before.
    if (repository) fresh();
  }

  // Replaces the repository and the core but keeps the database object, its connection and the
  // clock. Timings that follow a walk rely on this: calling reopen() there would drop the
  // connection that walked.
  void fresh() {
    core = std::make_shared<BenchCore>();
    SqlLocalFiscalRepositoryOptions options;
    options.core = core;
    options.clock = clock;
    repository = std::make_unique<SqlLocalFiscalRepository>(
        database, [] { return QStringLiteral("S001"); }, [] { return true; },
        fiscalTestTrustedKeys({"fiscal-authorization-1"}), options);
  }

  // Records up to `total`, the head and counter after them.
  void growChain(qint64 total) {
    while (next_ <= 2) commit();
    // The second record serves as the pattern because it already has a predecessor, which the
    // first one lacks. `total` must not be below the number of records present: the updates at the
    // end set the head to `total` even when the loop adds nothing.
    const QString s2 = snapshotOf(2);
    const Json shape = readFiscalJson(s2);
    const LocalFiscalScope s = scope;
    const qint64 from = next_;
    std::function<void(PosSqlConnection&)> step = [s, from, total, shape](PosSqlConnection& c) {
      // Reads one column of the head. There is no WHERE because this file holds a single
      // installation. A missing row or a value that is not text comes back as an empty string.
      const auto headText = [&c](const char* column) {
        const std::optional<PosSqlValue> value = c.scalar(
            QStringLiteral("SELECT %1 FROM pos_fiscal_installations").arg(QLatin1String(column)));
        const auto* text = value ? std::get_if<QString>(&*value) : nullptr;
        return text ? *text : QString();
      };
      // The fill links on to whatever the last real commit left, be it record 2 or, in the second
      // round of main, record 10005.
      QString previousHash = headText("last_hash");
      QString previousNumber = headText("last_invoice_number");
      QString previousIssuedAt = headText("last_issued_at");
      QString previousIssuedDate = headText("last_issued_date");
      // All filled rows take the head's own instant and date, so time does not move along the
      // filled stretch. This is also why the head's last_issued_at and last_issued_date need no
      // update afterwards.
      const QString issuedAt = previousIssuedAt;
      const QString issuedDate = previousIssuedDate;
      Json snapshot = shape;
      for (qint64 i = from; i <= total; ++i) {
        const QString n = QString::number(i);
        const QString number = QStringLiteral("R/") + n;
        // Derived from the number alone: distinct per record and cheap to make, in upper-case hex.
        // It says nothing about the record's content.
        const QString hash = fiscalSha256Hex(fiscalUtf8(number)).toUpper();
        // One snapshot is overwritten in place for the whole fill. A field that differs between
        // records has to be set here on each pass, or it would keep the previous row's value. For
        // i = 3 the number is R/3 and the previous one R/2.
        Json& document = snapshot["document"];
        document["fiscal_document_no"] = fiscalUtf8(QStringLiteral("sale:") + n);
        document["document_number_text"] = fiscalUtf8(number);
        document["fiscal_record_hash"] = fiscalUtf8(hash);
        document["previous_fiscal_record_hash"] = fiscalUtf8(previousHash);
        document["previous_document_number_text"] = fiscalUtf8(previousNumber);
        document["previous_issued_at"] = fiscalUtf8(previousIssuedAt);
        document["previous_issued_date_snapshot"] = fiscalUtf8(previousIssuedDate);
        // Sixteen columns but fifteen arguments, since 'issue' is written into the statement;
        // issued_date comes before invoice_issued_at. The number, the hash and the previous hash
        // go into the snapshot, the XML and the columns alike, and the three copies have to agree.
        c.execute(
            QStringLiteral(
                "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
                "record_sequence, request_fingerprint, content_fingerprint, "
                "source_fact_reference, operation, issued_identity, invoice_number, "
                "issued_date, invoice_issued_at, snapshot_json, record_xml, record_hash, "
                "previous_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 'issue', ?, ?, ?, ?, ?, ?, ?, ?)"),
            Args{s.installationNo(), QStringLiteral("sale:") + n, s.scopeKey(), i,
                 fiscalSha256Hex(fiscalUtf8(QStringLiteral("request:") + n)),
                 fiscalSha256Hex(fiscalUtf8(QStringLiteral("content:") + n)),
                 QStringLiteral("payment:") + n, QStringLiteral("B12345678|test|") + number, number,
                 issuedDate, issuedAt, fiscalCanonicalJson(snapshot),
                 benchRecordXml(number, hash, previousNumber, previousHash), hash, previousHash});
        previousHash = hash;
        previousNumber = number;
        previousIssuedAt = issuedAt;
        previousIssuedDate = issuedDate;
      }
      // The series counter and the head move in the same transaction as the rows, so no reader
      // finds records beyond the head, and the next real commit carries on from `total`.
      c.execute(QStringLiteral("UPDATE pos_fiscal_series SET last_number = ? WHERE "
                               "document_type = 'receipt'"),
                Args{total});
      c.execute(QStringLiteral("UPDATE pos_fiscal_installations SET last_record_sequence = ?, "
                               "last_hash = ?, last_invoice_number = ?"),
                Args{total, previousHash, previousNumber});
    };
    awaitTask(database->writeTransaction(step));
    next_ = total + 1;
  }

  // The record must exist: the result is dereferenced without a check, and std::get throws if the
  // column does not hold text.
  QString snapshotOf(qint64 sequence) {
    const std::optional<PosSqlValue> value =
        awaitTask(database->run([sequence](PosSqlConnection& c) {
          return c.scalar(QStringLiteral("SELECT snapshot_json FROM pos_fiscal_records WHERE "
                                         "record_sequence = %1")
                              .arg(sequence));
        }));
    return std::get<QString>(*value);
  }

  // The mean size of a stored record's snapshot and XML, in bytes.
  double recordBytes() {
    // SQLite's length() counts characters for text and bytes for a blob, hence the casts. Over an
    // empty table avg() yields NULL, which is not a double, and the result is then 0.
    const std::optional<PosSqlValue> value = awaitTask(database->run([](PosSqlConnection& c) {
      return c.scalar(QStringLiteral(
          "SELECT avg(length(CAST(snapshot_json AS BLOB)) + length(CAST(record_xml AS BLOB))) "
          "FROM pos_fiscal_records"));
    }));
    const double* mean = value ? std::get_if<double>(&*value) : nullptr;
    return mean ? *mean : 0;
  }

  // The installation row is read anew on each call, so the walk goes by the current head. That
  // read falls within the time measured around audit().
  qint64 audit() {
    const POSFiscalInstallation row =
        awaitTask(SqlLocalFiscalRepositoryAccess::installation(*repository, scope));
    return awaitTask(SqlLocalFiscalRepositoryAccess::audit(*repository, scope, row));
  }

  QCoro::Task<POSFiscalRecord> startCommit() {
    // The number is used up here, before the outcome is known: a failed commit leaves next_ one
    // ahead of the chain.
    const LocalFiscalCommand command = benchCommand(QString::number(next_++));
    const QString source = command.sourceFactReference();
    // Ten milliseconds on the shared clock put each commit later than the one before, even across
    // repositories.
    clock->advance(10);
    return repository->businessTransaction().commit(
        scope, command, {QStringLiteral("payment.create")},
        [source](PosTransaction&, LocalBusinessAuthority&) -> QCoro::Task<QString> {
          // The lambda is not itself a coroutine. It passes `source` on by value to benchFact,
          // whose own frame then holds it, so nothing depends on the lambda's captures staying
          // alive while the task runs.
          return benchFact(source);
        });
  }
  void commit() { awaitTask(startCommit()); }

  // Lays down one delayed answer per expected call. Scripts belong to the present core, so a later
  // fresh() or reopen() discards those left over.
  void delayVerification(int calls, std::chrono::milliseconds delay) {
    core->delegate = true;
    for (int i = 0; i < calls; ++i) {
      core->script(FiscalCoreOp::verifyOriginalRecord, FiscalCoreScript::generated().after(delay));
    }
  }

  static QCoro::Task<QString> benchFact(QString source) { co_return source; }

  LocalFiscalScope scope = benchScope();
  FiscalTestGrant facts;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<FiscalClockDouble> clock = std::make_shared<FiscalClockDouble>();
  std::shared_ptr<BenchCore> core;
  // Declared after the database, the clock and the core, so it would be destroyed before them in
  // any case.
  std::unique_ptr<SqlLocalFiscalRepository> repository;

 private:
  QTemporaryDir dir_;
  // The sequence the next commit takes, one past the last record: 1 on an empty chain, 10001 after
  // growChain(10000).
  qint64 next_ = 1;
};

double timeOnce(const std::function<void()>& call) {
  QElapsedTimer timer;
  timer.start();
  call();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The journal of the scope at `operations` operations, its head recorded.
void growJournal(ChainBench& bench, qint64 operations) {
  const QString scopeKey = bench.scope.scopeKey();
  std::function<void(PosSqlConnection&)> step = [scopeKey, operations](PosSqlConnection& c) {
    // Continues after the rows already there, which relies on their sequences running from 1
    // without a gap. With 10,000 rows present, a call for 100,000 adds 90,000.
    const qint64 from =
        std::get<qint64>(*c.scalar(QStringLiteral("SELECT count(*) FROM pos_business_operations")));
    for (qint64 i = from + 1; i <= operations; ++i) {
      c.execute(
          QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                         "operation_sequence, operation_type, staff_no, "
                         "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                         "(?, ?, ?, 'order.create', 'S001', ?, '{}', 1735689600000)"),
          Args{scopeKey, QStringLiteral("order:") + QString::number(i), i, QString(64, u'e')});
    }
    // The head names the last operation by sequence and by key, and both must match the last row
    // inserted. It is therefore written in the same transaction.
    c.execute(QStringLiteral("UPDATE pos_fiscal_installations SET "
                             "last_business_operation_sequence = ?, last_business_operation_key "
                             "= ?"),
              Args{operations, QStringLiteral("order:") + QString::number(operations)});
  };
  awaitTask(bench.database->writeTransaction(step));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Line buffering shows each result as soon as it is ready, even when the output goes to a file
  // or a pipe; the longer steps would otherwise seem to hang.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ChainBench bench;
  // "walk N": only first walks over 10^4 records, N of them, for a profiler.
  if (argc > 2 && std::string(argv[1]) == "walk") {
    bench.growChain(10000);
    std::vector<double> walks;
    for (int run = 0; run < std::atoi(argv[2]); ++run) {
      // Reopening stays outside the timed call, so a figure holds the walk without the opening of
      // the file.
      bench.reopen();
      walks.push_back(timeOnce([&] { bench.audit(); }));
    }
    bench::report("first walk, 10000 records", walks);
    return 0;
  }
  std::printf(
      "The chain: records of a five-line sale as a real commit writes them, the core\n"
      "answering at once (what is timed is our own side).\n");
  // The sizes must rise, since a chain can only be extended. The first round fills 9,998 rows
  // behind two real commits; its five timed commits bring the chain to 10,005, so the second adds
  // 89,995.
  for (qint64 records : {qint64(10000), qint64(100000)}) {
    const double grown = timeOnce([&] { bench.growChain(records); });
    std::printf("grown to %lld records in %.0f ms\n", (long long)records, grown);
    char what[96];
    // A process's first walk: the file opened afresh, every record verified.
    std::vector<double> walks;
    // Three walks at 10^4 give a median; at 10^5 a single one is run.
    for (int run = 0; run < (records > 10000 ? 1 : 3); ++run) {
      bench.reopen();
      walks.push_back(timeOnce([&] { bench.audit(); }));
    }
    std::snprintf(what, sizeof what, "first walk, %lld records", (long long)records);
    bench::report(what, walks);
    // Milliseconds times 1000 over the records: a walk of 300 ms over 10,000 records is 30 us a
    // record.
    std::printf("  %.1f us a record (goal <= 35 us), %.0f bytes of snapshot and XML a record\n",
                bench::median(walks) * 1000.0 / double(records), bench.recordBytes());
    // Commits on the connection that walked.
    std::vector<double> commits;
    qint64 calls = 0;
    for (int run = 0; run < 5; ++run) {
      // A new core starts its count at zero, so `calls` ends up with the last commit's calls and
      // not a sum over the five runs.
      bench.fresh();
      commits.push_back(timeOnce([&] { bench.commit(); }));
      calls = bench.core->callCount();
    }
    std::snprintf(what, sizeof what, "commit after it, %lld records", (long long)records);
    bench::report(what, commits);
    std::printf("  goal < 20 ms of our own; core calls of the last commit: %lld (goal <= 10)\n",
                (long long)calls);
  }

  // 2 ms per verification at 10^4 records: the first walk's time is N times the core's answer.
  {
    // A chain and file of its own, so the delays and the extra commit do not touch the one used by
    // the later measurements.
    ChainBench slow;
    slow.growChain(10000);
    slow.reopen();
    // Scripted after reopen(), which makes a new core. At 2 ms each, 10,000 verdicts asked one
    // after another take at least 20 s; two more answers are laid ready than there are filled
    // records.
    slow.delayVerification(10002, std::chrono::milliseconds(2));
    const double audit = timeOnce([&] { slow.audit(); });
    std::printf("%-46s %9.1f ms\n", "first walk, 10000 records, 2 ms/call", audit);
    // Drops the walk's leftover scripts and its counts, so the figures below belong to the commit
    // alone, on the connection that has walked.
    slow.fresh();
    slow.delayVerification(10002, std::chrono::milliseconds(2));
    const double commit = timeOnce([&] { slow.commit(); });
    std::printf("%-46s %9.1f ms  (core calls %lld)\n", "commit after it, 10000 records, 2 ms/call",
                commit, (long long)slow.core->callCount());
  }

  // The unsealed-authority check over the scope's journal.
  std::vector<double> checkMedians;
  for (qint64 operations : {qint64(10000), qint64(100000)}) {
    growJournal(bench, operations);
    const QString authorizationNo =
        QString::fromStdString(bench.facts.authorization.authorizationNo);
    std::vector<double> checks;
    for (int run = 0; run < 20; ++run) {
      checks.push_back(timeOnce([&] {
        awaitTask(bench.repository->unsealedAuthority().requireUnsealedBusinessAuthority(
            bench.scope, authorizationNo, nullptr));
      }));
    }
    char what[96];
    std::snprintf(what, sizeof what, "unsealed authority, %lld operations", (long long)operations);
    bench::report(what, checks);
    checkMedians.push_back(bench::median(checks));
  }
  // Near x1 the check does not depend on the journal's length; near x10 it reads all of it.
  std::printf("  growth 10^4 -> 10^5 operations: x%.1f\n", checkMedians[1] / checkMedians[0]);

  // An unrelated queue statement while a commit over 10^4 records is open: the one connection
  // is held by the commit's transaction across its awaited core calls.
  {
    ChainBench held;
    held.growChain(10000);
    // growChain's two real commits already went through the old core. With a new one `verified` is
    // zero again, so its first increment below can come from the commit under test alone.
    held.fresh();
    // Built on the same database object as the commit, so both compete for the one connection.
    SqlPOSLocalQueueRepository queue(*held.database);
    QElapsedTimer timer;
    timer.start();
    auto committing = held.startCommit();
    bool committed = false;
    double commitDone = 0;
    // A coroutine lambda reaches its captures through the lambda object. Both watchers are
    // therefore named locals, and their tasks are kept until the wait below has seen them finish;
    // calling a temporary lambda would leave dangling captures.
    auto watchCommit = [&]() -> QCoro::Task<void> {
      co_await committing;
      commitDone = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      committed = true;
    };
    auto watching = watchCommit();
    bench::waitUntil([&] { return held.core->verified > 0; }, 60000);
    const double asked = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    bool summarized = false;
    double summaryDone = 0;
    auto summarize = [&]() -> QCoro::Task<void> {
      auto reading = queue.summary();
      co_await reading;
      summaryDone = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      summarized = true;
    };
    auto summarizing = summarize();
    bench::waitUntil([&] { return summarized && committed; }, 600000);
    // All instants are read from one timer started before the commit. Asked at 5 ms and answered
    // at 45 ms prints a wait of 40 ms; if the commit ended at 44 ms, the statement waited it out.
    std::printf(
        "queue summary() asked %.1f ms into a commit over 10000 records: answered after "
        "%.1f ms, the commit ended at %.1f ms\n",
        asked, summaryDone - asked, commitDone);
  }

  // A commit's own writes (record, intent, head) against a bare insert, synchronous=FULL.
  {
    std::vector<double> own;
    for (int run = 0; run < 100; ++run) {
      // Numbers from 900000 on stay clear of the chain's records, which end a little above
      // 100,000. These writes move the head of `bench` on with filler hashes, so this block has to
      // stay behind the timings that walk or extend that chain.
      const QString n = QString::number(900000 + run);
      LocalFiscalCommand command(Json{{"document_type", "receipt"}}, Json::object(),
                                 QStringLiteral("own:") + n, QStringLiteral("own-fact:") + n,
                                 Json::array());
      own.push_back(timeOnce([&] {
        awaitTask(SqlLocalFiscalRepositoryAccess::ownWrites(*bench.repository, bench.scope, command,
                                                            900000 + run));
      }));
    }
    bench::report("commit's own writes (record, intent, head)", own);
    std::vector<double> bare;
    for (int run = 0; run < 100; ++run) {
      const QString key = QStringLiteral("bare:") + QString::number(run);
      bare.push_back(timeOnce([&] {
        // One row in a transaction of its own per run, so both series pay for one database commit
        // each time and the difference between them is the fiscal writes.
        awaitTask(bench.database->writeTransaction([key](PosSqlConnection& c) {
          c.execute(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, "
                                   "available_at, created_at, updated_at) VALUES ('bench', ?, 1, "
                                   "1, 1)"),
                    Args{key});
        }));
      }));
    }
    bench::report("bare insert", bare);
  }
  return 0;
}
