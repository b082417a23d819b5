// A terminal's local fiscal chain for the repository tests: a real database file in a temporary
// folder, the fiscal core double with its clock, an installation built from a minted test grant,
// and rows of records, requests, seals and journal operations put in place as their writers
// leave them.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayments.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cloud_replacement_sources.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/fiscal_core_channel.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_data_sql.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/fiscal/fiscal_core_double_grants.h"
#include "tests/support/test_function.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos {

// The repository's private steps, for these tests; the product never defines this class.
class SqlLocalFiscalRepositoryAccess {
 public:
  // The wrappers down to signedInventoryAllocations add no logic of their own. Each forwards to
  // the step that does the work, so a test sees the step's own result or failure.
  static QCoro::Task<POSFiscalInstallation> installation(SqlLocalFiscalRepository& repository,
                                                         LocalFiscalScope scope) {
    return repository.frame_.installation(std::move(scope), nullptr);
  }
  static QString grantRegistrationJson(const FiscalVerifiedGrant& grant, const QString& envelope) {
    return LocalFiscalFrame::grantRegistrationJson(grant, envelope);
  }
  static nlohmann::ordered_json trustedKeys(const SqlLocalFiscalRepository& repository) {
    return repository.frame_.trustedKeys();
  }
  static QCoro::Task<FiscalVerifiedGrant> verifyStoredGrant(SqlLocalFiscalRepository& repository,
                                                            LocalFiscalScope scope,
                                                            POSFiscalInstallation installation,
                                                            FiscalStoredGrantChecks checks) {
    return repository.frame_.verifyStoredGrant(std::move(scope), std::move(installation), nullptr,
                                               checks);
  }
  // Works on plain numbers and one clock reading, with no repository or database, so a test can
  // try time combinations that a stored installation row could hardly be brought into.
  static FiscalInstant trustedTime(qint64 confirmedAt, qint64 validUntil, qint64 bootCount,
                                   qint64 authorizationElapsed, qint64 floor,
                                   const FiscalClockReading& reading) {
    return LocalFiscalFrame::trustedTime(confirmedAt, validUntil, bootCount, authorizationElapsed,
                                         floor, reading);
  }
  static QCoro::Task<std::optional<FiscalVerifiedCatalog>> verifyArchivedCatalog(
      SqlLocalFiscalRepository& repository, FiscalVerifiedGrant grant) {
    return repository.frame_.verifyArchivedCatalog(std::move(grant), nullptr);
  }
  // Scope and record are taken by value and moved on, so a caller may pass temporaries or rows it
  // changes afterwards.
  static QCoro::Task<void> verifyRecord(SqlLocalFiscalRepository& repository,
                                        LocalFiscalScope scope, POSFiscalRecord record) {
    return repository.records().verifyRecord(std::move(scope), std::move(record));
  }
  // The pos:: qualifier is needed: without it the name finds this member first and the function
  // calls itself without end. The same holds for isPrepaymentRoundingSnapshot and
  // signedInventoryAllocations.
  static QString originalRecordJson(const POSFiscalRecord& record) {
    return pos::originalRecordJson(record);
  }
  static bool isPrepaymentRoundingSnapshot(const nlohmann::ordered_json& snapshot) {
    return pos::isPrepaymentRoundingSnapshot(snapshot);
  }
  static QCoro::Task<void> requireResolvedBusinessSeals(SqlLocalFiscalRepository& repository,
                                                        LocalFiscalScope scope) {
    return repository.unsealedAuthority().requireResolvedBusinessSeals(std::move(scope), nullptr);
  }
  static void requireBusinessCapabilities(const SqlLocalFiscalRepository& repository,
                                          const FiscalVerifiedGrant& grant,
                                          const QSet<QString>& permissions) {
    repository.chain().requireBusinessCapabilities(grant, permissions);
  }
  static QCoro::Task<qint64> audit(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                   POSFiscalInstallation installation) {
    return repository.chain().audit(std::move(scope), std::move(installation), nullptr);
  }
  // Fewer records per statement of the audit, so a short chain spans several pages.
  static void setAuditPageRecords(SqlLocalFiscalRepository& repository, qint64 records) {
    // The value stays with this one repository object. A repository built later by make() or after
    // reopen() starts from its own default again, so set it after the repository exists and before
    // audit runs.
    repository.chain().auditPageRecords_ = records;
  }
  static bool sameCloudReplacementAuthority(const FiscalVerifiedGrant& one,
                                            const FiscalVerifiedGrant& other) {
    return LocalFiscalCloudReplacementSources::sameCloudReplacementAuthority(one, other);
  }
  static void requireCloudReplacementIssuer(const nlohmann::ordered_json& replacement,
                                            const FiscalVerifiedGrant& grant) {
    LocalFiscalCloudReplacementSources::requireCloudReplacementIssuer(replacement, grant);
  }
  using CashFinalOriginals = LocalFiscalCashFinalPrepayments::CashFinalActualOriginals;
  // The proof of a final's counted originals, in a transaction of its own.
  static QCoro::Task<CashFinalOriginals> cashFinalActualOriginals(
      SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
      nlohmann::ordered_json advances) {
    // Scope and advances are copied into the closure, which moves into the transaction, so they
    // live as long as the body runs. The repository is held by reference and must outlive the
    // returned task.
    std::function<QCoro::Task<CashFinalOriginals>(PosTransaction&)> body =
        [&repository, scope, advances](PosTransaction& t) {
          return repository.cashFinalPrepayments().verifyCashFinalActualOriginals(scope, advances,
                                                                                  t);
        };
    return repository.database()->transaction(nullptr, std::move(body));
  }
  using SignedAllocation = SignedLocalInventoryAllocation;
  static std::vector<SignedAllocation> signedInventoryAllocations(
      const FiscalVerifiedGrant& grant, const std::optional<FiscalVerifiedCatalog>& catalog) {
    return pos::signedInventoryAllocations(grant, catalog);
  }
};

namespace test {

using RepositoryAccess = SqlLocalFiscalRepositoryAccess;

// The nonce the world's constructor mints its grant with; a test that mints another grant for the
// same terminal can reuse it.
inline const std::string kRepositoryNonce = repeated("0f", 32);
// The installed authorization, and an older one of the same scope.
inline const std::string kInstalledAuthorization = "01JAQZ0000000000000000A7H1";
// Differs from the installed number in its last character alone, 0 against 1, so it also sorts
// before it as text.
inline const std::string kOlderAuthorization = "01JAQZ0000000000000000A7H0";

// One record row as the chain writes it; tests change some columns.
struct RepositoryRecord {
  // The same key is the default of recordRow, so insertRecord() followed by recordRow() finds the
  // row without naming a key.
  QString operationKey = QStringLiteral("sale:0001");
  // Written as it stands, with no counter behind it: a test that builds a chain of several records
  // numbers them itself and gives each its own operation key.
  qint64 recordSequence = 1;
  QString operation = QStringLiteral("issue");
  QString sourceFactReference = QStringLiteral("payment:0001");
  QString invoiceNumber = QStringLiteral("B-0001");
  // None writes NULL. The last part repeats the invoice number, B-0001, but nothing ties the two
  // fields together, so a test that changes one and wants a consistent record changes the other as
  // well.
  std::optional<QString> issuedIdentity = QStringLiteral("B12345678|test|B-0001");
  // The two literals join into one JSON object. Its "operation" repeats the operation field above,
  // and a record of another kind needs both changed to stay consistent.
  QString snapshotJson =
      QStringLiteral(R"({"document":{"document_type":"receipt","total_minor":1250},)"
                     R"("operation":"issue"})");
  QString recordHash = QString::fromStdString(repeated("AB", 32));
  std::optional<QString> scopeKey;  // none: the world's scope key
  // One o'clock at an offset of one hour is midnight UTC on 2025-01-01, the instant 1735689600000
  // that insertOperation writes. The date column is fixed in insertRecord and does not follow a
  // change made here.
  QString invoiceIssuedAt = QStringLiteral("2025-01-01T01:00:00.000+01:00");
};

// One row of the authorization journal.
struct RepositoryRequest {
  QString staffNo = QStringLiteral("S001");
  // Decides what insertRequest fills in by itself: "accepted" and "historical" get an envelope,
  // "denied" gets a denial code, and another status leaves both columns NULL.
  QString status = QStringLiteral("accepted");
  std::optional<QString> envelope;  // none: the world's envelope where the status needs one
  // Not derived from the envelope. Left at none it is written as NULL even for an accepted
  // request, which is why install() sets it explicitly.
  std::optional<QString> authorizationNo;
  QString requestJson = QStringLiteral("{}");
  std::optional<QString> catalogSnapshot;
  std::optional<QString> businessSealJson;
  std::optional<QString> businessSealReceiptJson;
  std::optional<QString> inventoryReturnReceiptJson;
  std::optional<QString> scopeKey;  // none: the world's scope key
};

// Owns the temporary folder, the database and the core double, and hands them to the repositories
// it builds. Set scope, facts, keys, core and handover first, then call install() and use
// repository(). The row helpers write straight to the tables without the product's checks, so a
// test can also place rows that no writer would accept.
class FiscalRepositoryWorld {
 public:
  FiscalRepositoryWorld() : FiscalRepositoryWorld(originalScope()) {}
  // The world of another scope (a service double's origin), its grant minted for it;
  // `implementation` the one its repositories consume unless their options name another.
  explicit FiscalRepositoryWorld(
      LocalFiscalScope given,
      std::optional<FiscalConsumerImplementation> implementation = std::nullopt)
      : implementation(std::move(implementation)) {
    // An expectation and not an assertion, because the fatal macros return from the function and
    // cannot be used in a constructor. The folder must exist before open() places the database
    // file in it.
    EXPECT_TRUE(dir_.isValid());
    open();
    scope = std::move(given);
    // Minted here and not in a member initializer, since it has to be made from the scope that was
    // just given and not from the default one. Scope and grant then agree from the start.
    facts = fiscalTestGrantFor(scope.toJson(), "S001", kRepositoryNonce, 1, 1000);
  }
  // Closes the database while the folder still stands. Members are destroyed in reverse order of
  // declaration, so dir_, declared first, removes the folder last.
  ~FiscalRepositoryWorld() { database->close(); }
  FiscalRepositoryWorld(const FiscalRepositoryWorld&) = delete;
  FiscalRepositoryWorld& operator=(const FiscalRepositoryWorld&) = delete;

  // A repository over this world; `options` as the test wants them, the double by default.
  std::unique_ptr<SqlLocalFiscalRepository> make(
      std::optional<SqlLocalFiscalRepositoryOptions> options = std::nullopt) {
    // Options from the caller replace the defaults as a whole: core, clock and handover are not
    // filled in for them. A caller that wants the double beside one changed option sets the double
    // itself.
    SqlLocalFiscalRepositoryOptions given;
    if (options) {
      given = *options;
    } else {
      given.core = core;
      // This pointer shares ownership of the core double but points at the clock inside it. The
      // clock therefore lives as long as a repository holds it, even after reopen() has put
      // another double in place.
      given.clock = std::shared_ptr<FiscalClock>(core, &core->clock());
      given.handover = handover;
    }
    // Filled in for given options too, so a world made for another implementation keeps it unless
    // the options name their own.
    if (!given.consumerImplementation) given.consumerImplementation = implementation;
    // Both lambdas go through this object on each call, so a staffReader or authority replaced
    // after construction takes effect at once. In return the repository must not be used after the
    // world is gone.
    return std::make_unique<SqlLocalFiscalRepository>(
        database, [this] { return staffReader(); }, [this] { return authority(); }, keys, given);
  }
  // The file as a restarted terminal finds it: a new database object and a new core double.
  void reopen() {
    // The shared repository goes before its database is closed, and the next repository() call
    // builds a new one on the new database and core. Scope, facts and keys stay as they were.
    // Repositories a test got from make() still hold the old objects.
    repository_.reset();
    database->close();
    open();
    core = std::make_shared<FiscalCoreDouble>();
  }

  // The file another process left behind, in place of this world's.
  void adopt(const QString& file) {
    // Follows the order of reopen() but keeps the core double. file() and sqlElsewhere still name
    // the file in this world's own folder, also after another file was adopted.
    repository_.reset();
    database->close();
    database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(file));
  }

  // Built on first use, so a test can still replace core, handover, implementation or keys before
  // that. Afterwards a new value in those members has no effect on this repository until reopen()
  // or adopt() drops it.
  SqlLocalFiscalRepository& repository() {
    if (!repository_) repository_ = make();
    return *repository_;
  }

  // Made anew from facts on each call. Facts edited before install() reach the installation row
  // and the request alike; facts edited afterwards change what this returns but not the rows
  // already written.
  QString envelope() const { return QString::fromStdString(fiscalTestGrantEnvelope(facts)); }
  FiscalVerifiedGrant grant() const { return fiscalDoubleGrantOf(envelope()); }

  // The installation row of the grant and the accepted request that brought it.
  void install() {
    // The decoded form of the same envelope that is stored below, so the registration text and the
    // single columns come from one set of facts.
    const FiscalVerifiedGrant verified = grant();
    const FiscalTestAuthorization& a = facts.authorization;
    // Eleven values are bound and the twelfth column is the literal 1. The elapsed time is bound
    // twice, as the authorization's own and as the last one seen, so the installation starts as if
    // no time had passed since it was authorized.
    sql(QStringLiteral("INSERT INTO pos_fiscal_installations (installation_no, scope_key, "
                       "registration_json, authorization_no, authorization_fingerprint, "
                       "authorization_server_sequence, confirmed_at_millis, valid_until_millis, "
                       "boot_count, authorization_elapsed_millis, last_elapsed_millis, "
                       "business_head_verified) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)"),
        {scope.installationNo(), scope.scopeKey(),
         RepositoryAccess::grantRegistrationJson(verified, envelope()),
         QString::fromStdString(a.authorizationNo), QString::fromStdString(a.fingerprint),
         a.serverSequence, a.confirmedAtMillis, a.validUntilMillis, a.bootCount, a.elapsedMillis,
         a.elapsedMillis});
    // Carries the installation's authorization number, and insertRequest adds the envelope because
    // the default status is "accepted". Without this request the installation row would name an
    // authorization the journal does not know.
    RepositoryRequest accepted;
    accepted.authorizationNo = QString::fromStdString(a.authorizationNo);
    insertRequest(accepted);
  }
  // Reads through the repository's own step and not through select(), so the test gets the row as
  // the product maps it. It builds the shared repository if there is none yet.
  POSFiscalInstallation installationRow() {
    return awaitTask(RepositoryAccess::installation(repository(), scope));
  }

  // Returns the running number n of the key "command-n" it wrote, counted from 1 for each world.
  qint64 insertRequest(const RepositoryRequest& r) {
    const bool decided =
        r.status == QLatin1String("accepted") || r.status == QLatin1String("historical");
    // An envelope set by the test wins whatever the status. With none set, an accepted or
    // historical request gets the world's envelope, and a denied one gets NULL.
    const std::optional<QString> envelopeText = r.envelope ? r.envelope
                                                : decided  ? std::optional<QString>(envelope())
                                                           : std::nullopt;
    // Turns an unset optional into the empty alternative, so the column holds NULL and not an
    // empty text.
    const auto cell = [](const std::optional<QString>& value) -> PosSqlValue {
      if (value) return *value;
      return std::monostate{};
    };
    // Each request has the same fingerprint of 64 letters f, so a test that compares fingerprints
    // must write its own. The trusted keys are those the world holds at the time of the call.
    sql(QStringLiteral("INSERT INTO pos_fiscal_authorization_requests (command_key, scope_key, "
                       "staff_no, request_json, request_fingerprint, trusted_keys_json, status, "
                       "envelope, authorization_no, denial_code, catalog_snapshot, "
                       "business_seal_json, business_seal_receipt_json, "
                       "inventory_return_receipt_json) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {QStringLiteral("command-") + QString::number(++requests_),
         r.scopeKey.value_or(scope.scopeKey()), r.staffNo, r.requestJson, QString(64, u'f'),
         QString::fromStdString(keys.dump()), r.status, cell(envelopeText), cell(r.authorizationNo),
         r.status == QLatin1String("denied") ? PosSqlValue(QStringLiteral("DENIED"))
                                             : PosSqlValue(std::monostate{}),
         cell(r.catalogSnapshot), cell(r.businessSealJson), cell(r.businessSealReceiptJson),
         cell(r.inventoryReturnReceiptJson)});
    return requests_;
  }

  // Request and content fingerprints, date, XML and previous hash are the same for each record,
  // and no hash is computed. The row has the shape of a record but does not link to the one before
  // it.
  void insertRecord(const RepositoryRecord& r = {}) {
    sql(QStringLiteral("INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
                       "record_sequence, request_fingerprint, content_fingerprint, "
                       "source_fact_reference, operation, issued_identity, invoice_number, "
                       "issued_date, invoice_issued_at, snapshot_json, record_xml, record_hash, "
                       "previous_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {scope.installationNo(), r.operationKey, r.scopeKey.value_or(scope.scopeKey()),
         r.recordSequence, QString::fromStdString(repeated("ef", 32)),
         QString::fromStdString(repeated("cd", 32)), r.sourceFactReference, r.operation,
         r.issuedIdentity ? PosSqlValue(*r.issuedIdentity) : PosSqlValue(std::monostate{}),
         r.invoiceNumber, QStringLiteral("2025-01-01"), r.invoiceIssuedAt, r.snapshotJson,
         QStringLiteral("<FiscalRecord/>"), r.recordHash, QString()});
  }
  // Exactly one record must hold the key, so the insert comes first. The query runs on the queue
  // worker while awaitTask waits, which keeps the captured key valid until the rows are back.
  POSFiscalRecord recordRow(const QString& operationKey = QStringLiteral("sale:0001")) {
    auto work = [&](PosSqlConnection& c) {
      return c.selectRows<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"),
                                           {operationKey});
    };
    const std::vector<POSFiscalRecord> rows = awaitTask(posOnQueueWorker(*database, work));
    EXPECT_EQ(rows.size(), 1u);
    return rows.front();
  }

  // Type, staff number, body and instant are fixed, which suits tests that need a journal position
  // and not its content. The caller picks the sequence; nothing checks here that it follows the
  // one before.
  void insertOperation(qint64 sequence, const QString& key,
                       const std::optional<QString>& scopeKey = std::nullopt) {
    sql(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                       "operation_sequence, operation_type, staff_no, request_fingerprint, "
                       "payload_json, occurred_at_millis) VALUES (?, ?, ?, 'order.create', "
                       "'S001', ?, '{}', 1735689600000)"),
        {scopeKey.value_or(scope.scopeKey()), key, sequence, QString(64, u'e')});
  }

  // A begun cloud handover: for this world's installation a state the journal restores, with
  // an authorization of its own and no seal yet.
  void insertHandoverControl(const QString& installationNo,
                             const char* queueType = kPosCloudHandoverControl) {
    // The counter is padded to two digits: the first handover ends in HC01, the tenth in HC10. Two
    // handovers of one world thus differ in authorization number and in dedupe key.
    const QString authorizationNo =
        QStringLiteral("01JAQZ0000000000000000HC%1").arg(++handovers_, 2, 10, QLatin1Char('0'));
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    state["version"] = 1;
    state["scope"] = scope.toJson();
    state["staff_no"] = "S001";
    state["authorization_no"] = authorizationNo.toStdString();
    // The steps not yet taken are present as null and not left out, so the state has its full set
    // of keys from the beginning.
    for (const char* key :
         {"seal_json", "prepare_key", "prepare_body", "prepare_receipt", "ack_key", "ack_body",
          "ack_receipt", "release_key", "release_body", "release_receipt"}) {
      state[key] = nullptr;
    }
    // The installation number goes into entity_id alone, while the payload and the dedupe key use
    // the world's scope. Passing another number gives a handover of a different installation.
    sql(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                       "entity_type, entity_id, payload_json, priority, available_at, "
                       "created_at, updated_at) VALUES (?, 'uncertain', ?, "
                       "'fiscal_installation', ?, ?, -100, 1, 1, 1)"),
        {QString::fromLatin1(queueType),
         QStringLiteral("cloud-handover-v1:") + scope.scopeKey() + u':' + authorizationNo,
         installationNo, fiscalCanonicalJson(state, 230000)});
  }

  // The insert helpers and install() all write through here, so sqlGoesElsewhere redirects them
  // too. Reads by select() keep using the world's own connection.
  void sql(const QString& statement, std::vector<PosSqlValue> args = {}) {
    if (sqlGoesElsewhere) return sqlElsewhere(statement, std::move(args));
    fiscalDataSql(*database, statement, args);
  }
  // The world's database file.
  QString file() const { return dir_.filePath(QStringLiteral("pos_local_queue.sqlite")); }
  // Every statement of `sql` through a second connection while set.
  bool sqlGoesElsewhere = false;
  // The statement through a second connection to the file, as another writer would: what the
  // world's own connection kept is then in doubt.
  void sqlElsewhere(const QString& statement, std::vector<PosSqlValue> args = {}) {
    // Opened and closed for this one statement, so no second connection stays behind to hold a
    // lock on the file.
    POSLocalDatabase other(
        PosQueryExecutor::file(dir_.filePath(QStringLiteral("pos_local_queue.sqlite"))));
    fiscalDataSql(other, statement, args);
    other.close();
  }
  std::vector<PosResultRow> select(const QString& statement, std::vector<PosSqlValue> args = {}) {
    return fiscalDataSelect(*database, statement, args);
  }
  // The text of the first column of the first row, "null" or "no row".
  QString text(const QString& statement, std::vector<PosSqlValue> args = {}) {
    // A value that is not text also reads as "null". A count, for example, has to be cast to text
    // in the statement or read through select().
    const auto rows = select(statement, std::move(args));
    if (rows.empty()) return QStringLiteral("no row");
    const auto* value = std::get_if<QString>(&rows.front().at(0));
    return value ? *value : QStringLiteral("null");
  }
  // Every row of every table: equal texts before and after a call mean it left nothing behind.
  QString rows() {
    // Tables come in order of name, so the text does not depend on how they were created. Rows
    // come in the order SQLite returns them, which is the same for two reads of an unchanged
    // table.
    QString out;
    for (const PosResultRow& table : select(
             QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))) {
      const QString name = std::get<QString>(table.at(0));
      out += name + u'\n';
      for (const PosResultRow& row :
           select(QStringLiteral("SELECT * FROM \"") + name + QStringLiteral("\""))) {
        for (const PosSqlValue& cell : row.values) out += cellText(cell) + u'|';
        out += u'\n';
      }
    }
    return out;
  }

 private:
  static QString cellText(const PosSqlValue& cell) {
    if (const auto* text = std::get_if<QString>(&cell)) return *text;
    if (const auto* number = std::get_if<qint64>(&cell)) return QString::number(*number);
    // Seventeen significant digits tell any two different doubles apart, so even the smallest
    // change of a real value shows in the text.
    if (const auto* real = std::get_if<double>(&cell)) return QString::number(*real, 'g', 17);
    if (const auto* bytes = std::get_if<QByteArray>(&cell))
      return QString::fromLatin1(bytes->toHex());
    return QStringLiteral("NULL");
  }
  void open() {
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath(QStringLiteral("pos_local_queue.sqlite"))));
  }

  // Declared first so that it is destroyed last: the folder may go only after the database on its
  // file has been released.
  QTemporaryDir dir_;
  std::unique_ptr<SqlLocalFiscalRepository> repository_;
  int requests_ = 0;
  int handovers_ = 0;

 public:
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<FiscalCoreDouble> core = std::make_shared<FiscalCoreDouble>();
  // Used by make() only when the caller gives no options of its own.
  std::shared_ptr<FiscalHandoverGate> handover;  // none: the cloud handover journal
  // None: the shipped one, which serves the test environment only.
  std::optional<FiscalConsumerImplementation> implementation;
  LocalFiscalScope scope = originalScope();
  // Edit these before install() to get an installation with other authorization values; envelope()
  // and grant() follow them.
  FiscalTestGrant facts;
  // Used twice, for the repositories make() builds and for the trusted keys written into each
  // request. Replace them before either, or the two will differ.
  nlohmann::ordered_json keys = fiscalTestTrustedKeys({"fiscal-authorization-1"});
  TestFunction<QString()> staffReader = [] { return QStringLiteral("S001"); };
  std::function<bool()> authority = [] { return true; };
};

// The core's channel as this desktop build has it, with a handler that counts what reaches it;
// the repository options of that build.
class DesktopFiscalChannel {
 public:
  // The handler captures this object, so it must stay where it was constructed for as long as the
  // messenger can call it.
  DesktopFiscalChannel() {
    messenger_.setHandler(kPosFiscalCoreChannel,
                          [this](std::span<const uint8_t>, KestrinMessageResponseHandle* handle) {
                            // Counted before the reply, so a caller that has its answer already
                            // finds the call in received(). The empty reply ends the call without
                            // giving it a result.
                            ++received_;
                            messenger_.respond(handle, {});
                          });
  }
  SqlLocalFiscalRepositoryOptions options() {
    SqlLocalFiscalRepositoryOptions desktop;
    // Only a pointer is handed over, so this object has to outlive each repository made with the
    // options. Core and clock stay unset, which sends the repository to the channel and not to a
    // double.
    desktop.messenger = &messenger_;
    return desktop;
  }
  int received() const { return received_; }

 private:
  BinaryMessenger messenger_;
  int received_ = 0;
};

// "ok", or "<type>: <message>" of the failure.
inline QString repositoryOutcome(const TestFunction<void()>& call) {
  // Turns success into "ok", so a table of cases can hold successes and failures in one text
  // column.
  const QString failure = raised(call);
  return failure == QLatin1String("no error") ? QStringLiteral("ok") : failure;
}

// True for the first `asks` asks, false after; counts every ask.
struct CountedCheck {
  // With trueFor at 2, the first and second ask give true, the third gives false, and asks then
  // reads 3. The default of 0 refuses from the first ask.
  int asks = 0;
  int trueFor = 0;
  // The returned function points at this object, and copies of it share the one count. The object
  // must stay in place while a repository can still ask.
  std::function<bool()> check() {
    return [this] { return ++asks <= trueFor; };
  }
};

}  // namespace test
}  // namespace pos
