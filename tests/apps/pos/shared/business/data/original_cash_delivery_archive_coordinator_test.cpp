// The cash delivery archive against the service double over TLS and a real database file: a sale
// of the terminal's own acts accepted for restaurant 11 and the double's terminal, refunded by
// S001 as the refund act writes it, the refund accepted by the service, its delivery confirmed by
// S001 or by the supervisor M001 under a recorded recovery grant. The command's bytes are checked
// against their written form, the receipt against the local decision, and every refusal keeps
// the row as it was.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <chrono>
#include <set>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_archive_coordinator.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/crash_child_service.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"
#include "tests/support/original_cash_refund_receipts.h"
#include "tests/support/test_function.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {
namespace {

const QString kArchiveKey = QStringLiteral("op-refund-R-1");
const char* const kArchiveAttempt = "pos-cash-delivery-attempt1";
const char* const kArchiveRecovery = "01JAQZ000000000000000RCVR1";
const QString kArchiveRefundReference = QStringLiteral("01JAQZ0000000000000000SRC2");
const QString kArchiveAuthority =
    QStringLiteral("PosStateError: Current authenticated cash archive authority changed");
const QString kArchiveSource =
    QStringLiteral("PosStateError: Current cash archive source authority changed");
constexpr qint64 kArchiveTerminal = PosServiceDouble::kTerminalId;

QString archivePath(const LocalFiscalScope& scope, const QString& key = kArchiveKey) {
  return QStringLiteral("/v2/pos/fiscal-installations/") + scope.installationNo() +
         QStringLiteral("/cash-delivery-archives/") + key;
}

QString archiveSha256(const std::string& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
          .toHex());
}

// The registered scope of the double's origin, its business named by ULIDs.
LocalFiscalScope archiveWorldScope(const QString& origin) {
  Json scope = originalScope().toJson();
  scope["server_origin"] = origin.toStdString();
  scope["merchant_no"] = "01JAQZ0000000000000000MER1";
  scope["restaurant_no"] = "01JAQZ0000000000000000RST1";
  scope["terminal_no"] = "01JAQZ0000000000000000TRM1";
  return LocalFiscalScope::fromJson(scope);
}

// "ok", "<type>: <message>", "pending" for the refund's pending signal, or "api <status>".
QString archiveOutcomeOf(const pos::test::TestFunction<void()>& call) {
  try {
    const QString outcome = originalRefundOutcome(call);
    return outcome == kOriginalRefundPending ? QStringLiteral("pending") : outcome;
  } catch (const PosApiException& error) {
    return QStringLiteral("api %1").arg(error.statusCode());
  }
}

QCoro::Task<QString> archiveOutcomeTask(OriginalCashDeliveryArchiveCoordinator& coordinator,
                                        QString key) {
  QString outcome = QStringLiteral("ok");
  try {
    auto running = coordinator.archive(key);
    co_await running;
  } catch (const PosError& error) {
    outcome = error.typeName() + QStringLiteral(": ") + error.message();
  } catch (const PosApiException& error) {
    outcome = QStringLiteral("api %1").arg(error.statusCode());
  } catch (const std::exception& error) {
    outcome = QString::fromUtf8(error.what());
  }
  co_return outcome;
}

// Both runs started before either ends.
QCoro::Task<QStringList> archiveTogether(OriginalCashDeliveryArchiveCoordinator& one,
                                         OriginalCashDeliveryArchiveCoordinator& two, QString key) {
  auto first = archiveOutcomeTask(one, key);
  auto second = archiveOutcomeTask(two, key);
  const QString a = co_await first;
  const QString b = co_await second;
  co_return QStringList{a, b};
}

// Where the service answers and the authority its certificate is signed by.
struct ArchiveEndpoint {
  QString baseUrl;
  QSslCertificate authority;
};

struct ArchiveWorld {
  PosServiceDouble& service;
  ArchiveEndpoint endpoint;
  BusinessJournalFixture f;
  CashDeliveryRefunds deliveries{f.world()};
  BinaryMessenger messenger;
  FiscalIdentityChannelDouble native{messenger};
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  FiscalPairingContext pairing;
  bool current = true;
  std::set<QString> permissions;

  // `at` none: `service` itself; else a double of another process (this one's is then only
  // told of the installation).
  explicit ArchiveWorld(PosServiceDouble& service,
                        const std::optional<ArchiveEndpoint>& at = std::nullopt)
      : service(service),
        endpoint(at.value_or(ArchiveEndpoint{service.baseUrl(), service.caCertificate()})),
        f(replacementSaleGrant, archiveWorldScope(endpoint.baseUrl)),
        pairing(endpoint.baseUrl, 11, kArchiveTerminal) {
    makeReplacementSale(f);
    Json binding = BusinessJournalFixture::saleBinding();
    binding["terminal_id"] = kArchiveTerminal;
    f.acceptSale(binding);
    f.importShift(f.row(QStringLiteral("op-open-S-1")), 11, kArchiveTerminal);

    const QString generation = f.scope().installationGeneration();
    native.installation.emplace(generation.toStdString(), "confirmed");
    f.world().sql(
        QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        {generation});
    const Json document{
        {"scope", f.scope().toJson()}, {"status", "active"}, {"last_record_sequence", 0}};
    f.world().sql(QStringLiteral("INSERT INTO pos_fiscal_scope_bindings VALUES (?, ?, ?)"),
                  {pairing.key(), f.scope().scopeKey(), QString::fromStdString(document.dump())});
    identity = std::make_shared<LocalFiscalIdentityRepository>(f.world().database, &messenger);
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(f.scope().toJson()))));
  }

  const LocalFiscalScope& scope() { return f.scope(); }
  // The file another process left behind, in place of this world's.
  void adopt(const QString& file) {
    identity.reset();
    f.world().adopt(file);
    identity = std::make_shared<LocalFiscalIdentityRepository>(f.world().database, &messenger);
  }
  QString file() {
    return f.world().text(
        QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  }

  // A one-unit refund by S001, its correction stored by the service; its journal key.
  QString refund(const std::string& number = "1") {
    const QString key = refundReplacementSaleUnit(f, number);
    f.storeOriginal(QString::fromStdString("01JAQZ0000000000000000RF0" + number),
                    "01J000000000000000000AP3D" + number);
    return key;
  }
  // The service's final receipt of the refund, kept as the refund upload leaves it.
  void accepted(const QString& key = kArchiveKey, const std::string& number = "1") {
    LocalBusinessRepository frame = f.business();
    const OriginalCashRefundSyncCommand command =
        awaitTask(frame.cashRefundSynchronization().cashRefundCommand(
            f.scope(), f.row(key), 11, kArchiveTerminal, QStringLiteral("1.0.0")));
    f.capture(key, command.canonicalJson());
    OriginalCashRefundUploads uploads;
    uploads.correctionUploadNo = "01J000000000000000000AP3D" + number;
    const Json answer = originalCashRefundAnswer(f, command, key, uploads);
    f.storeReceipt(key, OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson(),
                   QStringLiteral("ingested"));
    const QString correction = QString::fromStdString("01JAQZ0000000000000000RF0" + number);
    const POSFiscalRecord record =
        awaitTask(f.fiscal().records().verifyOriginal(f.scope(), correction));
    awaitTask(f.fiscal().records().applyUploadReceipt(
        f.scope(), correction, record.recordHash, record.recordSequence,
        QStringLiteral("01JAQZ0000000000000000RC05")));
    service.setRefundReceiptReference(key, kArchiveRefundReference);
  }
  OriginalCashDeliverySource source(const QString& key = kArchiveKey) {
    return OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), f.row(key));
  }
  OriginalCashDeliveryJournal journal() {
    return OriginalCashDeliveryJournal(f.world().database, [] { return true; });
  }
  void created(const QString& key = kArchiveKey) {
    OriginalCashDeliveryJournal j = journal();
    deliveries.ensureNew(j, source(key), "S001", f.row(key).occurredAtMillis);
  }
  // Begun by S001 from the created row, its outcome unknown.
  void start(const QString& key = kArchiveKey) {
    awaitBounded(journal().start(source(key), QStringLiteral("S001"), kArchiveAttempt, 1,
                                 f.row(key).occurredAtMillis + 1000));
  }
  // Then confirmed by S001 at the drawer.
  void confirm(const QString& key = kArchiveKey) {
    awaitBounded(journal().confirm(source(key), QStringLiteral("S001"), kArchiveAttempt, 2,
                                   f.row(key).occurredAtMillis + 2000));
  }
  void begun(const QString& key = kArchiveKey) {
    created(key);
    start(key);
  }
  void confirmed(const QString& key = kArchiveKey) {
    begun(key);
    confirm(key);
  }
  // Or confirmed by M001 under the recorded recovery grant.
  void supervised(const QString& key = kArchiveKey) {
    begun(key);
    superviseCashDelivery(f.world(), source(key), kArchiveAttempt, kArchiveRecovery,
                          f.row(key).occurredAtMillis + 5000);
  }
  qint64 elapsed() {
    return f.world()
        .text(
            QStringLiteral("SELECT CAST(last_elapsed_millis AS TEXT) FROM "
                           "pos_cash_delivery_recovery_authorizations WHERE authorization_no = ?"),
            {QString::fromLatin1(kArchiveRecovery)})
        .toLongLong();
  }
  void setElapsed(qint64 millis) {
    f.world().sql(QStringLiteral("UPDATE pos_cash_delivery_recovery_authorizations SET "
                                 "last_elapsed_millis = ? WHERE authorization_no = ?"),
                  {millis, QString::fromLatin1(kArchiveRecovery)});
  }
  QString column(const char* name, const QString& key = kArchiveKey) {
    return f.world().text(QStringLiteral("SELECT COALESCE(") + QLatin1String(name) +
                              QStringLiteral(", 'NULL') FROM pos_cash_delivery_actions WHERE "
                                             "refund_operation_key = ?"),
                          {key});
  }
  QString history(const QString& key = kArchiveKey) {
    return awaitBounded(journal().read(source(key)))->historyJson();
  }

  std::unique_ptr<OriginalCashDeliveryArchiveCoordinator> coordinator(
      const QString& staffNo = QStringLiteral("S001"), bool ownHistoryOnly = false,
      std::shared_ptr<FiscalCoreService> core = nullptr) {
    OriginalCashDeliveryArchiveParts parts{
        pairedTlsClient(endpoint.baseUrl, endpoint.authority),
        pairing,
        [this](const QString& permission) { return permissions.count(permission) > 0; },
        identity,
        [this] { return current; },
        core ? core : std::shared_ptr<FiscalCoreService>(f.world().core),
        f.business(),
        staffNo,
        ownHistoryOnly};
    return std::make_unique<OriginalCashDeliveryArchiveCoordinator>(std::move(parts));
  }

  QString status(OriginalCashDeliveryArchiveCoordinator& c, const QString& key = kArchiveKey) {
    QString code;
    const QString outcome = archiveOutcomeOf([&] {
      const CashDeliveryArchiveStatus found = awaitBounded(c.status(key));
      code = found.status();
      if (found.archiveNo()) code += QStringLiteral(" ") + *found.archiveNo();
    });
    return outcome == QLatin1String("ok") ? code : outcome;
  }
  QString archive(OriginalCashDeliveryArchiveCoordinator& c, const QString& key = kArchiveKey) {
    return archiveOutcomeOf([&] { awaitBounded(c.archive(key)); });
  }
  QString keys(OriginalCashDeliveryArchiveCoordinator& c, bool pending = false) {
    QString listed;
    const QString outcome = archiveOutcomeOf(
        [&] { listed = awaitBounded(pending ? c.pendingKeys() : c.historyKeys()).join(u','); });
    return outcome == QLatin1String("ok") ? QStringLiteral("[") + listed + u']' : outcome;
  }
  QList<PosDoubleRequest> sent(const QString& key = kArchiveKey) {
    return service.requestsTo(archivePath(scope(), key));
  }

  // The command as written by hand: the body of four keys, the key over {scope_key, key, body},
  // the five keys in canonical order.
  struct Expected {
    std::string body;
    QString idempotencyKey;
    std::string command;
  };
  Expected expected(const QString& key, std::optional<qint64> observed) {
    Json body{{"history_json", history(key).toStdString()},
              {"installation_generation", scope().installationGeneration().toStdString()},
              {"original_payload_sha256", source(key).originalPayloadSha256().toStdString()},
              {"recovery_observed_elapsed_millis", observed ? Json(*observed) : Json()}};
    const std::string bodyText = *posCanonicalJson(body);
    const std::string keyed = "{\"body\":" + bodyText + ",\"key\":\"" + key.toStdString() +
                              "\",\"scope_key\":\"" + scope().scopeKey().toStdString() + "\"}";
    const QString idempotencyKey = QStringLiteral("cash-archive-") + archiveSha256(keyed);
    const std::string command = "{\"body\":" + bodyText + ",\"idempotency_key\":\"" +
                                idempotencyKey.toStdString() + "\",\"refund_operation_key\":\"" +
                                key.toStdString() + "\",\"scope_key\":\"" +
                                scope().scopeKey().toStdString() + "\",\"version\":1}";
    return {bodyText, idempotencyKey, command};
  }
};

class OriginalCashDeliveryArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    w = std::make_unique<ArchiveWorld>(service);
  }
  PosServiceDouble service;
  std::unique_ptr<ArchiveWorld> w;
};

TEST_F(OriginalCashDeliveryArchive, ReportsEachStageAndArchivesTheConfirmedDecisionOnce) {
  const QString key = w->refund();
  auto c = w->coordinator();
  // Not accepted by the service: pending, and nothing is sent.
  EXPECT_EQ(w->status(*c), QStringLiteral("source_pending"));
  EXPECT_EQ(w->archive(*c), QStringLiteral("pending"));
  EXPECT_TRUE(w->sent().isEmpty());
  EXPECT_EQ(w->keys(*c), QStringLiteral("[op-refund-R-1]"));

  w->accepted();
  EXPECT_EQ(w->status(*c), QStringLiteral("needs_restore"));  // no delivery row
  w->created();
  EXPECT_EQ(w->status(*c), QStringLiteral("needs_restore"));
  w->start();
  EXPECT_EQ(w->status(*c), QStringLiteral("needs_restore"));  // unknown
  EXPECT_EQ(w->archive(*c),
            QStringLiteral("PosStateError: Only verified complete original delivery may be "
                           "archived"));
  EXPECT_EQ(w->column("archive_command_json"), QStringLiteral("NULL"));
  EXPECT_EQ(w->keys(*c, true), QStringLiteral("[]"));

  // Confirmed at the drawer: archived once, as written.
  w->confirm();
  EXPECT_EQ(w->status(*c), QStringLiteral("pending_archive"));
  EXPECT_EQ(w->keys(*c, true), QStringLiteral("[op-refund-R-1]"));
  const ArchiveWorld::Expected form = w->expected(key, std::nullopt);
  EXPECT_EQ(w->archive(*c), QStringLiteral("ok"));
  ASSERT_EQ(w->sent().size(), 1);
  const PosDoubleRequest request = w->sent().front();
  EXPECT_EQ(request.body, QByteArray::fromStdString(form.body));
  EXPECT_EQ(request.header("Idempotency-Key"), form.idempotencyKey.toUtf8());
  EXPECT_EQ(w->column("archive_command_json"), QString::fromStdString(form.command));

  // The receipt kept is the service's answer in canonical form, and its number is reported.
  const Json stored = Json::parse(w->column("archive_receipt_json").toStdString());
  EXPECT_EQ(stored.at("status"), "stored_original");
  EXPECT_EQ(stored.at("refund_receipt_reference"), kArchiveRefundReference.toStdString());
  EXPECT_EQ(
      stored.at("history_sha256").get<std::string>(),
      archiveSha256(*posCanonicalJson(Json::parse(w->history().toStdString()))).toStdString());
  EXPECT_EQ(w->column("archive_receipt_json"), QString::fromStdString(*posCanonicalJson(stored)));
  EXPECT_EQ(w->status(*c), QStringLiteral("stored_original ") +
                               QString::fromStdString(stored.at("archive_no").get<std::string>()));
  EXPECT_EQ(w->keys(*c, true), QStringLiteral("[]"));
  // The service keeps the history and the observed time beside the receipt.
  EXPECT_EQ(Json::parse(
                service.cashDeliveryArchiveRecord(w->scope().installationNo(), key).toStdString()),
            (Json{{"history_json", w->history().toStdString()},
                  {"recovery_observed_elapsed_millis", nullptr}}));

  // Archived: nothing more is sent.
  EXPECT_EQ(w->archive(*c), QStringLiteral("ok"));
  EXPECT_EQ(w->sent().size(), 1);
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
}

TEST_F(OriginalCashDeliveryArchive, CallersOfOneKeyShareOneRun) {
  w->refund();
  w->accepted();
  w->confirmed();
  auto c = w->coordinator();
  EXPECT_EQ(awaitBounded(archiveTogether(*c, *c, kArchiveKey)),
            (QStringList{QStringLiteral("ok"), QStringLiteral("ok")}));
  EXPECT_EQ(w->sent().size(), 1);

  // A failed run leaves the map: the next call runs again.
  w->refund("2");
  w->accepted(QStringLiteral("op-refund-R-2"), "2");
  w->confirmed(QStringLiteral("op-refund-R-2"));
  service.scriptFault("POST", archivePath(w->scope(), QStringLiteral("op-refund-R-2")),
                      PosDoubleFault::closeWithoutAnswer());
  EXPECT_EQ(awaitBounded(archiveTogether(*c, *c, QStringLiteral("op-refund-R-2"))),
            (QStringList{QStringLiteral("api 0"), QStringLiteral("api 0")}));
  EXPECT_EQ(w->archive(*c, QStringLiteral("op-refund-R-2")), QStringLiteral("ok"));
  EXPECT_EQ(w->sent(QStringLiteral("op-refund-R-2")).size(), 2);
}

// A lost answer: the retry sends the captured bytes under the captured key although the
// authorization has observed more time since; a stored time beyond the observed one is refused.
TEST_F(OriginalCashDeliveryArchive, RetriesTheCapturedCommandByteForByte) {
  w->refund();
  w->accepted();
  w->supervised();
  auto c = w->coordinator(QStringLiteral("M001"));
  w->permissions.insert(QStringLiteral("pos.approval.approve"));
  const qint64 observed = w->elapsed();
  const ArchiveWorld::Expected form = w->expected(kArchiveKey, observed);

  service.scriptFault("POST", archivePath(w->scope()), PosDoubleFault::dropAfterActing());
  EXPECT_EQ(w->archive(*c), QStringLiteral("api 0"));
  EXPECT_EQ(w->column("archive_command_json"), QString::fromStdString(form.command));
  EXPECT_EQ(w->column("archive_receipt_json"), QStringLiteral("NULL"));
  EXPECT_EQ(w->status(*c), QStringLiteral("pending_archive"));

  w->setElapsed(observed - 1);
  EXPECT_EQ(w->archive(*c), QStringLiteral("PosStateError: Original archive command changed"));
  EXPECT_EQ(w->sent().size(), 1);

  w->setElapsed(observed + 5000);
  auto again = w->coordinator(QStringLiteral("M001"));
  EXPECT_EQ(w->archive(*again), QStringLiteral("ok"));
  const QList<PosDoubleRequest> requests = w->sent();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].body, QByteArray::fromStdString(form.body));
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].header("Idempotency-Key"), form.idempotencyKey.toUtf8());
  EXPECT_EQ(requests[0].header("Idempotency-Key"), form.idempotencyKey.toUtf8());
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
  EXPECT_EQ(w->column("archive_command_json"), QString::fromStdString(form.command));
  EXPECT_TRUE(w->status(*again).startsWith(QStringLiteral("stored_original ")));
}

// Each refused or lost answer stores nothing; the next archive re-sends the captured command
// and keeps the service's real receipt.
TEST_F(OriginalCashDeliveryArchive, KeepsNoReceiptThatDoesNotMatchTheDecision) {
  w->refund();
  w->accepted();
  w->confirmed();
  auto c = w->coordinator();
  const Json other{{"contract", "cash-delivery-archive.v1"},
                   {"version", 1},
                   {"status", "stored_original"},
                   {"scope", w->scope().toJson()},
                   {"archive_no", "01JAQZ0000000000000000ARC9"},
                   {"installation_no", w->scope().installationNo().toStdString()},
                   {"installation_generation", w->scope().installationGeneration().toStdString()},
                   {"refund_operation_key", kArchiveKey.toStdString()},
                   {"original_payload_sha256", w->source().originalPayloadSha256().toStdString()},
                   {"history_sha256", std::string(64, 'a')},
                   {"refund_receipt_reference", kArchiveRefundReference.toStdString()},
                   {"received_at_utc", "2030-01-01T00:00:00.000Z"}};
  struct Case {
    const char* name;
    PosDoubleFault fault;
    QString outcome;
  };
  const std::vector<Case> cases = {
      {"status 0", PosDoubleFault::closeWithoutAnswer(), QStringLiteral("api 0")},
      {"5xx", PosDoubleFault::errorBody(503, R"({"code":"DEPENDENCY_UNAVAILABLE"})"),
       QStringLiteral("api 503")},
      {"malformed receipt",
       PosDoubleFault::answer(200, "application/json",
                              R"({"contract":"cash-delivery-archive.v1"})"),
       QStringLiteral("PosFormatError: Invalid final cash delivery archive receipt")},
      {"another history",
       PosDoubleFault::answer(200, "application/json", QByteArray::fromStdString(other.dump())),
       QStringLiteral("PosStateError: Original cash delivery archive receipt differs")},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    service.scriptFault("POST", archivePath(w->scope()), one.fault);
    EXPECT_EQ(w->archive(*c), one.outcome);
    EXPECT_EQ(w->column("archive_receipt_json"), QStringLiteral("NULL"));
    EXPECT_EQ(w->status(*c), QStringLiteral("pending_archive"));
  }
  EXPECT_EQ(w->archive(*c), QStringLiteral("ok"));
  const QList<PosDoubleRequest> requests = w->sent();
  ASSERT_EQ(requests.size(), 5);
  for (const PosDoubleRequest& request : requests) {
    EXPECT_EQ(request.body, requests.front().body);
    EXPECT_EQ(request.header("Idempotency-Key"), requests.front().header("Idempotency-Key"));
  }
  EXPECT_TRUE(w->status(*c).startsWith(QStringLiteral("stored_original ")));
}

TEST_F(OriginalCashDeliveryArchive, OwnHistoryHoldsOnlyTheOwnRefunds) {
  w->refund();
  w->accepted();
  w->confirmed();
  w->permissions.insert(QStringLiteral("pos.approval.approve"));
  // S001's refund, seen by S002's own archive: absent, and refused by its owner.
  auto own = w->coordinator(QStringLiteral("S002"), true);
  EXPECT_EQ(w->keys(*own), QStringLiteral("[]"));
  EXPECT_EQ(w->status(*own), kArchiveSource);
  EXPECT_EQ(w->archive(*own), kArchiveSource);
  EXPECT_TRUE(w->sent().isEmpty());
  // The supervisor's archive lists every refund while it holds the approval.
  auto supervisor = w->coordinator(QStringLiteral("S002"));
  EXPECT_EQ(w->keys(*supervisor), QStringLiteral("[op-refund-R-1]"));
  EXPECT_EQ(w->status(*supervisor), QStringLiteral("pending_archive"));
  w->permissions.clear();
  EXPECT_EQ(w->keys(*supervisor), QStringLiteral("[]"));
  EXPECT_EQ(w->status(*supervisor), kArchiveSource);
  // The refund's own employee lists it.
  EXPECT_EQ(w->keys(*w->coordinator()), QStringLiteral("[op-refund-R-1]"));
}

TEST_F(OriginalCashDeliveryArchive, RefusesAHistoryBeyondItsBound) {
  auto c = w->coordinator();
  fillCashDeliveryRefundRows(w->f.world(), 4096);
  // 4096 rows pass the bound; each is then proven, and these bare rows are not refunds.
  const QString listed = w->keys(*c);
  EXPECT_NE(listed, QStringLiteral("PosStateError: Cash archive history requires bounded review"));
  EXPECT_TRUE(listed.startsWith(QStringLiteral("PosStateError: "))) << listed.toStdString();
  w->f.world().sql(QStringLiteral(
      "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
      "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, order_no, "
      "bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, meal_amount_minor, "
      "tip_amount_minor, reason, plan_json, request_fingerprint, occurred_at_millis) SELECT "
      "scope_key, 'R-x', 'op-refund-R-x', payment_no, payment_operation_key, "
      "original_fiscal_operation_key, fiscal_operation_key, order_no, bill_no, original_shift_no, "
      "shift_no, staff_no, currency, amount_minor, meal_amount_minor, tip_amount_minor, reason, "
      "plan_json, request_fingerprint, occurred_at_millis FROM pos_business_refunds LIMIT 1"));
  EXPECT_EQ(w->keys(*c),
            QStringLiteral("PosStateError: Cash archive history requires bounded review"));
  EXPECT_EQ(w->keys(*c, true),
            QStringLiteral("PosStateError: Cash archive history requires bounded review"));
}

// The currency test: the composition's callback and the core's availability, asked first by
// every guard.
TEST_F(OriginalCashDeliveryArchive, StopsWhenTheCompositionIsNoLongerCurrent) {
  w->refund();
  w->accepted();
  w->confirmed();
  // The desktop core: every operation fails at once and sends nothing.
  auto desktop = w->coordinator(QStringLiteral("S001"), false,
                                std::make_shared<AndroidFiscalCoreService>(&w->messenger));
  EXPECT_EQ(w->keys(*desktop), kArchiveAuthority);
  EXPECT_EQ(w->keys(*desktop, true), kArchiveAuthority);
  EXPECT_EQ(w->status(*desktop), kArchiveAuthority);
  EXPECT_EQ(w->archive(*desktop), kArchiveAuthority);
  EXPECT_TRUE(w->sent().isEmpty());
  EXPECT_EQ(w->column("archive_command_json"), QStringLiteral("NULL"));

  // Turning not current while the request is out stops the run at its next guard.
  auto c = w->coordinator();
  service.scriptFault("POST", archivePath(w->scope()), PosDoubleFault::hold());
  auto run = [](ArchiveWorld* world,
                OriginalCashDeliveryArchiveCoordinator* coordinator) -> QCoro::Task<QString> {
    auto archiving = archiveOutcomeTask(*coordinator, kArchiveKey);
    while (world->service.heldCount() == 0) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    world->current = false;
    world->service.releaseHeld();
    const QString outcome = co_await archiving;
    co_return outcome;
  };
  auto running = run(w.get(), c.get());
  EXPECT_EQ(awaitBounded(std::move(running)), kArchiveAuthority);
  EXPECT_EQ(w->column("archive_receipt_json"), QStringLiteral("NULL"));
  EXPECT_EQ(w->status(*c), kArchiveAuthority);
  // The next coordinator of a current composition re-sends the captured command.
  w->current = true;
  auto next = w->coordinator();
  EXPECT_EQ(w->archive(*next), QStringLiteral("ok"));
  const QList<PosDoubleRequest> requests = w->sent();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
}

// Two coordinators of one terminal capture the same row at once: one command, sent by both.
TEST_F(OriginalCashDeliveryArchive, TwoCoordinatorsCaptureOneCommand) {
  w->refund();
  w->accepted();
  w->confirmed();
  auto one = w->coordinator();
  auto two = w->coordinator();
  const QStringList outcomes = awaitBounded(archiveTogether(*one, *two, kArchiveKey));
  EXPECT_TRUE(outcomes.contains(QStringLiteral("ok"))) << outcomes.join(u';').toStdString();
  const ArchiveWorld::Expected form = w->expected(kArchiveKey, std::nullopt);
  EXPECT_EQ(w->column("archive_command_json"), QString::fromStdString(form.command));
  const QList<PosDoubleRequest> requests = w->sent();
  ASSERT_FALSE(requests.isEmpty());
  for (const PosDoubleRequest& request : requests) {
    EXPECT_EQ(request.body, QByteArray::fromStdString(form.body));
    EXPECT_EQ(request.header("Idempotency-Key"), form.idempotencyKey.toUtf8());
  }
  EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
  EXPECT_EQ(w->archive(*two), QStringLiteral("ok"));
  EXPECT_TRUE(w->status(*one).startsWith(QStringLiteral("stored_original ")));
}

const char kArchiveKillBase[] = "QUORVANE_ARCHIVE_KILL_BASE";
const char kArchiveKillAuthority[] = "QUORVANE_ARCHIVE_KILL_AUTHORITY";

// The child: a terminal archiving its confirmed decision at the parent's double until killed.
TEST(OriginalCashDeliveryArchiveKillChild, DISABLED_ArchivesUntilKilled) {
  const QList<QSslCertificate> authority =
      QSslCertificate::fromData(qgetenv(kArchiveKillAuthority), QSsl::Pem);
  ASSERT_EQ(authority.size(), 1);
  PosServiceDouble unused;
  ArchiveWorld w(unused,
                 ArchiveEndpoint{qEnvironmentVariable(kArchiveKillBase), authority.front()});
  w.refund();
  w.accepted();
  w.confirmed();
  reportFiscalKillFile(w.file());
  auto c = w.coordinator();
  ADD_FAILURE() << "the archive ended before the kill: " << w.archive(*c).toStdString();
}

// Killed while the double holds the request, or once it acted and holds its answer: after the
// restart the captured bytes go out under the captured key, and the double holds one archive.
TEST(OriginalCashDeliveryArchiveKill, AKilledArchiveEndsWithOneArchive) {
  struct Case {
    const char* name;
    bool acted;
  };
  const Case cases[] = {{"killed while the request is held", false},
                        {"killed unanswered after the double acted", true}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    ArchiveWorld terminal(service);
    service.setRefundReceiptReference(kArchiveKey, kArchiveRefundReference);
    const QString path = archivePath(terminal.scope());
    service.scriptFault("POST", path,
                        one.acted ? PosDoubleFault::actThenHold() : PosDoubleFault::hold());

    CrashChild child;
    ASSERT_TRUE(startServiceChild(
        child, QStringLiteral("OriginalCashDeliveryArchiveKillChild.DISABLED_ArchivesUntilKilled"),
        folder.path(), service, kArchiveKillBase, kArchiveKillAuthority));
    ASSERT_NO_FATAL_FAILURE(killAtTheService(child, service, path, one.acted));
    const std::optional<QString> file = child.pointDetail(kFiscalKillPoint);
    ASSERT_TRUE(file.has_value()) << child.diagnostics();

    // What the child kept: the command captured, no receipt.
    terminal.adopt(*file);
    const QString captured = terminal.column("archive_command_json");
    ASSERT_NE(captured, QStringLiteral("NULL"));
    EXPECT_EQ(terminal.column("archive_receipt_json"), QStringLiteral("NULL"));
    const Json command = Json::parse(captured.toStdString());

    auto c = terminal.coordinator();
    ASSERT_EQ(terminal.archive(*c), QStringLiteral("ok"));
    const QList<PosDoubleRequest> requests = terminal.sent();
    ASSERT_EQ(requests.size(), 2);
    for (const PosDoubleRequest& request : requests) {
      EXPECT_EQ(request.body, QByteArray::fromStdString(*posCanonicalJson(command.at("body"))));
      EXPECT_EQ(request.header("Idempotency-Key").toStdString(),
                command.at("idempotency_key").get<std::string>());
    }
    EXPECT_EQ(service.actedCount(path), 1);
    EXPECT_EQ(service.cashDeliveryArchiveCount(), 1);
    EXPECT_EQ(terminal.column("archive_command_json"), captured);
    EXPECT_TRUE(terminal.status(*c).startsWith(QStringLiteral("stored_original ")));
  }
}

}  // namespace
}  // namespace pos::test
