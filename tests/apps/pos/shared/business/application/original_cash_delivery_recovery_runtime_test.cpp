// The recovery runtime's authorization exchange against the service double over TLS and a real
// database file: the requests the service sees, and the authorization rows left behind.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"
#include "tests/apps/pos/shared/business/data/cash_archive_world.h"

namespace pos::test {
namespace {

const QString kRecoveryPath = QStringLiteral("/v2/pos/cash-delivery-recovery-authorizations");
const QString kRecoveryKeysPath =
    QStringLiteral("/v2/pos/cash-delivery-recovery-authorization-keys");

QCoro::Task<QString> authorizeOutcome(OriginalCashDeliveryRecoveryRuntime& runtime) {
  QString outcome = QStringLiteral("ok");
  try {
    auto running = runtime.authorize();
    co_await running;
  } catch (const PosError& error) {
    outcome = error.typeName() + QStringLiteral(": ") + error.message();
  } catch (const PosApiException& error) {
    outcome = QStringLiteral("api %1 %2").arg(error.code()).arg(error.statusCode());
  }
  co_return outcome;
}

// Both started before either ends.
QCoro::Task<QStringList> authorizeTogether(OriginalCashDeliveryRecoveryRuntime& runtime) {
  auto first = authorizeOutcome(runtime);
  auto second = authorizeOutcome(runtime);
  const QString a = co_await first;
  const QString b = co_await second;
  co_return QStringList{a, b};
}

PosDoubleFault refusal(int status, const char* code) {
  return PosDoubleFault::errorBody(
      status, QByteArray("{\"code\":\"") + code + "\",\"message\":\"Refused.\"}");
}

class OriginalCashDeliveryRecoveryRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    w = std::make_unique<ArchiveWorld>(service);
  }

  // The supervisor is the double's signed-in staff member, as the service signs for them.
  std::unique_ptr<OriginalCashDeliveryRecoveryRuntime> runtime() {
    FiscalCoreDouble& core = *w->f.world().core;
    OriginalCashDeliveryRecoveryParts parts{
        pairedTlsClient(w->endpoint.baseUrl, w->endpoint.authority),
        w->pairing,
        w->identity,
        w->f.world().database,
        QString::fromLatin1(PosServiceDouble::kStaffNo),
        std::shared_ptr<FiscalCoreService>(w->f.world().core),
        std::shared_ptr<FiscalClock>(w->f.world().core, &core.clock()),
        [this] { return current; },
        FiscalConsumerImplementation::defaultImplementation()};
    return std::make_unique<OriginalCashDeliveryRecoveryRuntime>(std::move(parts));
  }

  std::string authorize(OriginalCashDeliveryRecoveryRuntime& r) {
    return awaitBounded(authorizeOutcome(r)).toStdString();
  }
  QString status(OriginalCashDeliveryRecoveryRuntime& r) {
    const CashDeliveryRecoveryStatus found = awaitBounded(r.authorizationStatus());
    return found.status() + (found.usable() ? QStringLiteral(" usable") : QString());
  }
  // Every row in the order written: "status[:denial]".
  std::string rows() {
    return w->f.world()
        .text(QStringLiteral(
            "SELECT COALESCE(group_concat(status || COALESCE(':' || denial_code, ''), ','), '') "
            "FROM "
            "(SELECT status, denial_code FROM pos_cash_delivery_recovery_authorizations "
            "ORDER BY rowid)"))
        .toStdString();
  }
  QList<QByteArray> sentKeys() {
    QList<QByteArray> keys;
    for (const PosDoubleRequest& r : service.requestsTo(kRecoveryPath))
      keys.append(r.header("Idempotency-Key"));
    return keys;
  }
  QList<QByteArray> sentNonces() {
    QList<QByteArray> nonces;
    for (const PosDoubleRequest& r : service.requestsTo(kRecoveryPath))
      nonces.append(
          QByteArray::fromStdString(posParseJson(r.body)->at("request_nonce").get<std::string>()));
    return nonces;
  }

  PosServiceDouble service;
  std::unique_ptr<ArchiveWorld> w;
  bool current = true;
};

TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, TwoCallersShareOneExchange) {
  const auto r = runtime();
  EXPECT_EQ(status(*r), QStringLiteral("absent"));
  EXPECT_EQ(awaitBounded(authorizeTogether(*r)), (QStringList{"ok", "ok"}));
  EXPECT_EQ(service.requestsTo(kRecoveryKeysPath).size(), 1);
  ASSERT_EQ(service.requestsTo(kRecoveryPath).size(), 1);
  EXPECT_EQ(rows(), "accepted");
  EXPECT_EQ(status(*r), QStringLiteral("accepted usable"));
  // The body the service saw carries the row's request.
  const Json sent = *posParseJson(service.requestsTo(kRecoveryPath).front().body);
  const Json request = readFiscalJson(w->f.world().text(
      QStringLiteral("SELECT request_json FROM pos_cash_delivery_recovery_authorizations")));
  EXPECT_EQ(sent.at("installation_no"), request.at("scope").at("installation_no"));
  EXPECT_EQ(sent.at("request_nonce"), request.at("request_nonce"));
  EXPECT_EQ(sent.at("boot_count"), request.at("boot_count"));
  EXPECT_EQ(sent.at("elapsed_millis"), request.at("elapsed_millis"));
  // Held and usable: a second call asks again and keeps the one row.
  EXPECT_EQ(authorize(*r), "ok");
  EXPECT_EQ(rows(), "accepted");
}

// A lost reply, a passing fault or a reply not read leaves the request pending and the next call
// sends it again under its key; a refusal of this session is recorded, and the next call starts
// a new request.
TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, KeepsOrDeniesTheRequestByItsFailure) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    const char* outcome;
    const char* rowsAfter;
    bool sameKeyNext;  // the next call resends the same request, else prepares a new one
    const char* rowsAtEnd;
  };
  const Case cases[] = {
      {"lost after acting", PosDoubleFault::dropAfterActing(), "api NETWORK_ERROR 0", "pending",
       true, "accepted"},
      {"5xx", refusal(503, "DEPENDENCY_UNAVAILABLE"), "api DEPENDENCY_UNAVAILABLE 503", "pending",
       true, "accepted"},
      {"forbidden", refusal(403, "FORBIDDEN"), "api FORBIDDEN 403", "denied:FORBIDDEN", false,
       "denied:FORBIDDEN,accepted"},
      {"a known code on 503", refusal(503, "FORBIDDEN"), "api FORBIDDEN 503", "denied:FORBIDDEN",
       false, "denied:FORBIDDEN,accepted"},
      {"an unknown code", refusal(409, "CONFLICT"), "api CONFLICT 409", "pending", true,
       "accepted"},
      {"an extra key",
       PosDoubleFault::answer(200, "application/json",
                              R"({"authorization_no":"A","envelope":"e","replayed":false,"x":1})"),
       "PosFormatError: Invalid original signed recovery reply", "pending", true, "accepted"},
      {"replayed not a boolean",
       PosDoubleFault::answer(200, "application/json",
                              R"({"authorization_no":"A","envelope":"e","replayed":"no"})"),
       "PosFormatError: Invalid original signed recovery reply", "pending", true, "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w->f.world().sql(QStringLiteral("DELETE FROM pos_cash_delivery_recovery_authorizations"));
    service.clearRequests();
    const auto r = runtime();
    service.scriptFault("POST", kRecoveryPath, c.fault);
    EXPECT_EQ(authorize(*r), c.outcome);
    EXPECT_EQ(rows(), c.rowsAfter);
    EXPECT_EQ(authorize(*r), "ok");
    EXPECT_EQ(rows(), c.rowsAtEnd);
    const QList<QByteArray> keys = sentKeys();
    const QList<QByteArray> nonces = sentNonces();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0] == keys[1], c.sameKeyNext);
    EXPECT_EQ(nonces[0] == nonces[1], c.sameKeyNext);
    EXPECT_EQ(status(*r), QStringLiteral("accepted usable"));
  }
}

TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, PreparesNothingWithoutAUsableKeyListOrSession) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* outcome;
  };
  const Case cases[] = {
      {"keys forbidden",
       [this] { service.scriptFault("GET", kRecoveryKeysPath, refusal(403, "FORBIDDEN")); },
       "api FORBIDDEN 403"},
      {"nine keys", [this] { service.setFiscalAuthorizationKeyCount(9); },
       "PosFormatError: Independent fiscal public policies out of bounds"},
      {"keys of another environment",
       [this] { service.setFiscalAuthorizationKeyEnvironment(QStringLiteral("production")); },
       "PosFormatError: Independent fiscal key scope invalid"},
      {"composition no longer current", [this] { current = false; },
       "PosStateError: Current supervisor or recovery permission changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    service.setFiscalAuthorizationKeyCount(1);
    service.setFiscalAuthorizationKeyEnvironment(QStringLiteral("test"));
    current = true;
    const auto r = runtime();
    c.change();
    EXPECT_EQ(authorize(*r), c.outcome);
    EXPECT_EQ(rows(), "");
    EXPECT_TRUE(service.requestsTo(kRecoveryPath).isEmpty());
  }
}

TEST_F(OriginalCashDeliveryRecoveryRuntimeTest, RefusesAnotherDatabase) {
  BusinessJournalFixture other;
  OriginalCashDeliveryRecoveryParts parts{
      pairedTlsClient(w->endpoint.baseUrl, w->endpoint.authority),
      w->pairing,
      w->identity,
      other.world().database,
      QStringLiteral("S001"),
      std::shared_ptr<FiscalCoreService>(w->f.world().core),
      nullptr,
      [] { return true; },
      FiscalConsumerImplementation::defaultImplementation()};
  EXPECT_EQ(originalRefundOutcome([&] { OriginalCashDeliveryRecoveryRuntime r(parts); }),
            QStringLiteral("PosStateError: Cash recovery must use the same installation database"));
}

}  // namespace
}  // namespace pos::test
