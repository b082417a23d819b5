// The authorization exchange and the coordinator over a real database file: the trusted key
// list as the service sends it, a request begun on the fiscal clock with a fresh nonce, and a
// grant installed only while the request still belongs to the employee and the boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"

namespace pos::test {
namespace {

using CoordinatorJson = nlohmann::ordered_json;

CoordinatorJson coordinatorKeyEntry(const LocalFiscalScope& scope, const std::string& keyId) {
  return CoordinatorJson{{"key_id", keyId},
                         {"public_key", "double-public-" + keyId},
                         {"server_origin", scope.serverOrigin().toStdString()},
                         {"environment", scope.environment().toStdString()},
                         {"not_before_utc", "2025-01-01T00:00:00Z"},
                         {"not_after_utc", "2026-01-01T00:00:00Z"}};
}

CoordinatorJson coordinatorKeyReply(const LocalFiscalScope& scope, int count) {
  CoordinatorJson keys = CoordinatorJson::array();
  for (int i = 1; i <= count; ++i)
    keys.push_back(coordinatorKeyEntry(scope, "fiscal-authorization-" + std::to_string(i)));
  return CoordinatorJson{{"keys", keys}};
}

const QString kCoordinatorUnavailable =
    QStringLiteral("PosFormatError: Independent fiscal public policies unavailable");
const QString kCoordinatorOutOfBounds =
    QStringLiteral("PosFormatError: Independent fiscal public policies out of bounds");
const QString kCoordinatorScopeInvalid =
    QStringLiteral("PosFormatError: Independent fiscal key scope invalid");
const QString kCoordinatorNotThisSession = QStringLiteral(
    "PosStateError: Original fiscal authorization exchange no longer belongs to this session");

TEST(FiscalAuthorizationCoordinatorKeys, DecodesOnlyABoundedListOfTheScope) {
  const LocalFiscalScope scope = originalScope();
  struct Case {
    const char* name;
    std::function<void(CoordinatorJson&)> change;
    QString outcome;
  };
  const Case cases[] = {
      {"one key", [](CoordinatorJson&) {}, QStringLiteral("ok")},
      {"eight keys", [&](CoordinatorJson& r) { r = coordinatorKeyReply(scope, 8); },
       QStringLiteral("ok")},
      {"not an object", [](CoordinatorJson& r) { r = CoordinatorJson::array(); },
       kCoordinatorUnavailable},
      {"an extra key", [](CoordinatorJson& r) { r["expires"] = "never"; }, kCoordinatorUnavailable},
      {"keys not a list", [](CoordinatorJson& r) { r["keys"] = CoordinatorJson::object(); },
       kCoordinatorUnavailable},
      {"another name",
       [](CoordinatorJson& r) {
         r = CoordinatorJson{{"key", r["keys"]}};
       },
       kCoordinatorUnavailable},
      {"an empty list", [](CoordinatorJson& r) { r["keys"] = CoordinatorJson::array(); },
       kCoordinatorOutOfBounds},
      {"nine keys", [&](CoordinatorJson& r) { r = coordinatorKeyReply(scope, 9); },
       kCoordinatorOutOfBounds},
      {"above 8192 bytes",
       [](CoordinatorJson& r) { r["keys"][0]["public_key"] = std::string(8192, 'k'); },
       kCoordinatorOutOfBounds},
      {"a duplicate key id", [&](CoordinatorJson& r) { r["keys"].push_back(r["keys"][0]); },
       kCoordinatorScopeInvalid},
      {"another origin",
       [](CoordinatorJson& r) { r["keys"][0]["server_origin"] = "https://other.example"; },
       kCoordinatorScopeInvalid},
      {"another environment",
       [](CoordinatorJson& r) { r["keys"][0]["environment"] = "production"; },
       kCoordinatorScopeInvalid},
      {"a seventh field", [](CoordinatorJson& r) { r["keys"][0]["algorithm"] = "Ed25519"; },
       kCoordinatorScopeInvalid},
      {"a missing field", [](CoordinatorJson& r) { r["keys"][0].erase("not_after_utc"); },
       kCoordinatorScopeInvalid},
      {"a renamed field",
       [](CoordinatorJson& r) {
         r["keys"][0].erase("not_after_utc");
         r["keys"][0]["not_after"] = "2026-01-01T00:00:00Z";
       },
       kCoordinatorScopeInvalid},
      {"a number", [](CoordinatorJson& r) { r["keys"][0]["key_id"] = 7; },
       kCoordinatorScopeInvalid},
      {"an entry not an object", [](CoordinatorJson& r) { r["keys"][0] = "key"; },
       kCoordinatorScopeInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorJson reply = coordinatorKeyReply(scope, 1);
    c.change(reply);
    CoordinatorJson decoded;
    EXPECT_EQ(repositoryOutcome([&] {
                decoded = FiscalAuthorizationCoordinator::decodeTrustedKeys(reply, scope);
              }),
              c.outcome);
    if (c.outcome == QLatin1String("ok")) {
      EXPECT_EQ(decoded, reply["keys"]);
    }
  }
}

// An exchange over the world's repository and the core double's clock.
struct CoordinatorExchangeWorld {
  FiscalRepositoryWorld world;
  std::shared_ptr<SqlLocalFiscalRepository> repository = world.make();
  LocalFiscalAuthorizationExchange exchange{
      std::shared_ptr<FiscalClock>(world.core, &world.core->clock()), repository,
      [this] { return world.staffReader(); }};

  FiscalAuthorizationRequest begin(LocalFiscalScope scope) {
    return awaitTask(
        exchange.begin(std::move(scope), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  }
  QString installations() {
    return world.text(QStringLiteral("SELECT COUNT(*) || '' FROM pos_fiscal_installations"));
  }
};

TEST(LocalFiscalAuthorizationExchange, BeginsARequestOnTheClockWithAFreshNonce) {
  CoordinatorExchangeWorld w;
  w.world.core->clock().advance(500);
  const FiscalAuthorizationRequest first = w.begin(w.world.scope);
  const FiscalAuthorizationRequest second = w.begin(w.world.scope);
  const FiscalGrantExpectation& e = first.expectation();
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("\\A[0-9a-f]{64}\\z")).match(e.requestNonce()).hasMatch());
  EXPECT_NE(e.requestNonce(), second.expectation().requestNonce());
  EXPECT_EQ(e.staffNo(), QStringLiteral("S001"));
  EXPECT_EQ(e.bootCount(), 1);
  EXPECT_EQ(e.elapsedMillis(), 1500);
  EXPECT_EQ(e.scope().scopeKey(), w.world.scope.scopeKey());
  EXPECT_FALSE(first.catalog().has_value());
}

TEST(LocalFiscalAuthorizationExchange, RefusesABeginOutsideTheScopeOrStaff) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorExchangeWorld&, LocalFiscalScope&)> change;
    QString outcome;
  };
  const Case cases[] = {
      {"a production scope with the test implementation",
       [](CoordinatorExchangeWorld&, LocalFiscalScope& s) {
         auto json = s.toJson();
         json["environment"] = "production";
         s = LocalFiscalScope::fromJson(json);
       },
       QStringLiteral("PosStateError: Fiscal implementation does not support this environment")},
      {"a staff number that is no reference",
       [](CoordinatorExchangeWorld& w, LocalFiscalScope&) {
         w.world.staffReader = [] { return QStringLiteral("S 001"); };
       },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorExchangeWorld w;
    LocalFiscalScope scope = w.world.scope;
    c.change(w, scope);
    const int reads = w.world.core->clock().reads();
    EXPECT_EQ(repositoryOutcome([&] { w.begin(scope); }), c.outcome);
    EXPECT_EQ(w.world.core->clock().reads(), reads);
  }
}

TEST(LocalFiscalAuthorizationExchange, InstallsOnlyForTheSameEmployeeAndBoot) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorExchangeWorld&)> between;
    QString outcome;
  };
  const Case cases[] = {
      {"the same session", [](CoordinatorExchangeWorld& w) { w.world.core->clock().advance(10); },
       QStringLiteral("ok")},
      {"another employee",
       [](CoordinatorExchangeWorld& w) {
         w.world.staffReader = [] { return QStringLiteral("S002"); };
       },
       kCoordinatorNotThisSession},
      {"a restart", [](CoordinatorExchangeWorld& w) { w.world.core->clock().reboot(5000); },
       kCoordinatorNotThisSession},
      {"a clock gone back", [](CoordinatorExchangeWorld& w) { w.world.core->clock().stepBack(1); },
       kCoordinatorNotThisSession},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorExchangeWorld w;
    const FiscalAuthorizationRequest request = w.begin(w.world.scope);
    const FiscalGrantExpectation& e = request.expectation();
    const FiscalTestGrant facts = registrableGrant(
        fiscalTestGrantFor(w.world.scope.toJson(), e.staffNo().toStdString(),
                           e.requestNonce().toStdString(), e.bootCount(), e.elapsedMillis()));
    c.between(w);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(w.exchange.accept(
                    request, QString::fromStdString(fiscalTestGrantEnvelope(facts))));
              }),
              c.outcome);
    EXPECT_EQ(w.installations(),
              c.outcome == QLatin1String("ok") ? QStringLiteral("1") : QStringLiteral("0"));
  }
}

// A coordinator of the world's test scope against the service double over TLS, the scope's
// origin the double's own.
class CoordinatorHttpsWorld {
 public:
  CoordinatorHttpsWorld() {
    EXPECT_NE(service.listenTls(0), 0);
    CoordinatorJson scope = world.scope.toJson();
    scope["server_origin"] = service.baseUrl().toStdString();
    world.scope = LocalFiscalScope::fromJson(scope);
    EXPECT_TRUE(
        service.registerFiscalInstallation(QByteArray::fromStdString(posCompactJson(scope))));
  }

  PosApiClient client(const QString& baseUrl = QString()) const {
    PosApiClientOptions options = shortOptions();
    options.connectTimeout = std::chrono::milliseconds(3000);
    options.receiveTimeout = std::chrono::milliseconds(3000);
    options.testCaCertificates = {service.caCertificate()};
    return PosApiClient::forBaseUrl(baseUrl.isEmpty() ? service.baseUrl() : baseUrl,
                                    QString::number(PosServiceDouble::kTerminalId),
                                    QString::fromLatin1(PosServiceDouble::kTerminalToken),
                                    QString::fromLatin1(PosServiceDouble::kStaffSessionToken),
                                    std::move(options));
  }
  FiscalAuthorizationCoordinatorParts doubleParts() const {
    return {world.core, std::shared_ptr<FiscalClock>(world.core, &world.core->clock()),
            world.handover};
  }
  std::shared_ptr<FiscalAuthorizationCoordinator> make(
      std::optional<FiscalAuthorizationCoordinatorParts> parts = std::nullopt,
      const QString& baseUrl = QString()) {
    return createFiscalAuthorizationCoordinator(
        std::nullopt, client(baseUrl), world.database, [this] { return sessionHolds; }, {},
        world.scope, QStringLiteral("S001"), parts.value_or(doubleParts()));
  }
  QString rows() {
    return world.text(QStringLiteral(
        "SELECT COALESCE(GROUP_CONCAT(status, ','), '') FROM pos_fiscal_authorization_requests"));
  }
  QString count(const char* table) {
    return world.text(QStringLiteral("SELECT COUNT(*) || '' FROM ") + QLatin1String(table));
  }
  qsizetype posts() {
    qsizetype n = 0;
    for (const PosDoubleRequest& r : service.requests())
      if (r.method == "POST") ++n;
    return n;
  }

  PosServiceDouble service;
  FiscalRepositoryWorld world;
  bool sessionHolds = true;
};

TEST(FiscalAuthorizationCoordinatorHttps, ConfirmsAndInstallsTheGrantOnARealFile) {
  CoordinatorHttpsWorld w;
  const auto coordinator = w.make();
  const FiscalVerifiedGrant grant = awaitTask(coordinator->confirm());
  EXPECT_EQ(grant.staffNo(), QStringLiteral("S001"));
  EXPECT_EQ(grant.registration().scope().scopeKey(), w.world.scope.scopeKey());
  EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
  EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("1"));
  EXPECT_EQ(w.count("pos_fiscal_series"), QStringLiteral("3"));
  EXPECT_EQ(w.world.text(QStringLiteral("SELECT authorization_no FROM pos_fiscal_installations")),
            grant.authorization().authorizationNo());
  EXPECT_EQ(w.posts(), 1);
  EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 1);
  // The request went out under the journaled command key and nonce.
  const PosDoubleRequest sent =
      w.service
          .requestsTo(QStringLiteral("/v2/pos/fiscal-installations/") +
                      w.world.scope.installationNo() + QStringLiteral("/offline-authorizations"))
          .value(0);
  EXPECT_EQ(
      QString::fromLatin1(sent.header("Idempotency-Key")),
      w.world.text(QStringLiteral("SELECT command_key FROM pos_fiscal_authorization_requests")));
  EXPECT_TRUE(sent.body.contains(grant.nonce().toUtf8()));
}

// "ok", "api <code> <status>" or "<type>: <message>" of a confirmation.
QString coordinatorOutcome(FiscalAuthorizationCoordinator& coordinator) {
  try {
    awaitTask(coordinator.confirm());
  } catch (const PosApiException& error) {
    return QStringLiteral("api %1 %2").arg(error.code()).arg(error.statusCode());
  }
  return QStringLiteral("ok");
}
QString coordinatorConfirm(FiscalAuthorizationCoordinator& coordinator) {
  QString outcome;
  const QString failure = repositoryOutcome([&] { outcome = coordinatorOutcome(coordinator); });
  return failure == QLatin1String("ok") ? outcome : failure;
}

QString coordinatorIssuePath(const LocalFiscalScope& scope) {
  return QStringLiteral("/v2/pos/fiscal-installations/") + scope.installationNo() +
         QStringLiteral("/offline-authorizations");
}
const QString kCoordinatorKeysPath = QStringLiteral("/v2/pos/fiscal-authorization-keys");

PosDoubleFault coordinatorRefusal(int status, const char* code) {
  return PosDoubleFault::errorBody(
      status, QByteArray("{\"code\":\"") + code + "\",\"message\":\"Refused.\"}");
}

// Only an explicit refusal of the service under this session's credentials is recorded against
// the request; a passing fault leaves it pending for a resend under the same key.
TEST(FiscalAuthorizationCoordinatorHttps, RecordsOnlyTheServicesExplicitDenials) {
  struct Case {
    const char* name;
    bool onKeys;  // the key list fails, after an earlier request was left pending
    PosDoubleFault fault;
    QString outcome;
    QString row;
  };
  const QString pending = QStringLiteral("pending:");
  const Case cases[] = {
      {"forbidden", false, coordinatorRefusal(403, "FORBIDDEN"), "api FORBIDDEN 403",
       "denied:FORBIDDEN"},
      {"permission denied", false, coordinatorRefusal(403, "PERMISSION_DENIED"),
       "api PERMISSION_DENIED 403", "denied:PERMISSION_DENIED"},
      {"setup incomplete", false, coordinatorRefusal(409, "FISCAL_SETUP_INCOMPLETE"),
       "api FISCAL_SETUP_INCOMPLETE 409", "denied:FISCAL_SETUP_INCOMPLETE"},
      {"terminal unavailable", false, coordinatorRefusal(403, "POS_TERMINAL_UNAVAILABLE"),
       "api POS_TERMINAL_UNAVAILABLE 403", "denied:POS_TERMINAL_UNAVAILABLE"},
      {"an expired staff token", false, coordinatorRefusal(401, "UNAUTHORIZED"),
       "api UNAUTHORIZED 401", pending},
      {"an unknown code", false, coordinatorRefusal(422, "FISCAL_INSTALLATION_MISMATCH"),
       "api FISCAL_INSTALLATION_MISMATCH 422", pending},
      {"a known code on 408", false, coordinatorRefusal(408, "FORBIDDEN"), "api FORBIDDEN 408",
       pending},
      {"a known code on 503", false, coordinatorRefusal(503, "FORBIDDEN"), "api FORBIDDEN 503",
       pending},
      {"no answer", false, PosDoubleFault::closeWithoutAnswer(), "", pending},
      {"keys forbidden", true, coordinatorRefusal(403, "FORBIDDEN"), "api FORBIDDEN 403",
       "denied:FORBIDDEN"},
      {"keys not found", true, coordinatorRefusal(404, "NOT_FOUND"), "api NOT_FOUND 404", pending},
      {"keys unavailable", true, coordinatorRefusal(503, "DEPENDENCY_UNAVAILABLE"),
       "api DEPENDENCY_UNAVAILABLE 503", pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    const auto coordinator = w.make();
    const QString issuePath = coordinatorIssuePath(w.world.scope);
    if (c.onKeys) {
      w.service.scriptFault("POST", issuePath, coordinatorRefusal(503, "DEPENDENCY_UNAVAILABLE"));
      EXPECT_EQ(coordinatorConfirm(*coordinator), QStringLiteral("api DEPENDENCY_UNAVAILABLE 503"));
    }
    w.service.scriptFault(c.onKeys ? "GET" : "POST", c.onKeys ? kCoordinatorKeysPath : issuePath,
                          c.fault);
    const QString outcome = coordinatorConfirm(*coordinator);
    if (c.outcome.isEmpty()) {
      EXPECT_TRUE(outcome.startsWith(QStringLiteral("api "))) << outcome.toStdString();
      EXPECT_TRUE(outcome.endsWith(QStringLiteral(" 0"))) << outcome.toStdString();
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
    EXPECT_EQ(w.world.text(QStringLiteral("SELECT status || ':' || COALESCE(denial_code, '') "
                                          "FROM pos_fiscal_authorization_requests")),
              c.row);
    EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("0"));
  }
}

// A reply of the wrong shape, or one lost after the service acted, leaves the request pending;
// the next confirmation resends it under the same key and installs the one grant.
TEST(FiscalAuthorizationCoordinatorHttps, ResendsALostOrMalformedReplyUnderTheSameKey) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    QString outcome;
  };
  const QString invalid =
      QStringLiteral("PosFormatError: Invalid bounded fiscal authorization response");
  const QByteArray base = R"("authorization_no":"01J00000000000000000000001","envelope":"e")";
  const Case cases[] = {
      {"a replayed flag that is no boolean",
       PosDoubleFault::answer(201, "application/json", "{" + base + R"(,"replayed":"no"})"),
       invalid},
      {"an extra key",
       PosDoubleFault::answer(201, "application/json",
                              "{" + base + R"(,"replayed":false,"grant":{}})"),
       invalid},
      {"no replayed flag", PosDoubleFault::answer(201, "application/json", "{" + base + "}"),
       invalid},
      {"an answer lost after acting", PosDoubleFault::dropAfterActing(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    const auto coordinator = w.make();
    const QString issuePath = coordinatorIssuePath(w.world.scope);
    w.service.scriptFault("POST", issuePath, c.fault);
    const QString first = coordinatorConfirm(*coordinator);
    if (c.outcome.isEmpty()) {
      EXPECT_TRUE(first.endsWith(QStringLiteral(" 0"))) << first.toStdString();
    } else {
      EXPECT_EQ(first, c.outcome);
    }
    EXPECT_EQ(w.rows(), QStringLiteral("pending"));
    EXPECT_EQ(coordinatorConfirm(*coordinator), QStringLiteral("ok"));
    EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
    EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("1"));
    EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 1);
    const QList<PosDoubleRequest> sent = w.service.requestsTo(issuePath);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[0].body, sent[1].body);
  }
}

// A reply that comes back on another boot or after the grant's window is kept for history only.
TEST(FiscalAuthorizationCoordinatorHttps, KeepsAStaleReplyForHistoryOnly) {
  struct Case {
    const char* name;
    std::function<void(FiscalClockDouble&)> between;
    QString outcome;
  };
  const QString history = QStringLiteral(
      "PosStateError: Original authority recovered for history; explicit new online "
      "confirmation required");
  const Case cases[] = {
      {"the same boot, within the window", [](FiscalClockDouble& c) { c.advance(86399999); },
       QStringLiteral("ok")},
      {"the window passed", [](FiscalClockDouble& c) { c.advance(86400000); }, history},
      {"another boot", [](FiscalClockDouble& c) { c.reboot(5000); }, history},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    const auto coordinator = w.make();
    w.service.scriptFault("POST", coordinatorIssuePath(w.world.scope),
                          PosDoubleFault::dropAfterActing());
    coordinatorConfirm(*coordinator);
    c.between(w.world.core->clock());
    EXPECT_EQ(coordinatorConfirm(*coordinator), c.outcome);
    const bool ok = c.outcome == QLatin1String("ok");
    EXPECT_EQ(w.rows(), ok ? QStringLiteral("accepted") : QStringLiteral("historical"));
    EXPECT_EQ(w.count("pos_fiscal_installations"), ok ? QStringLiteral("1") : QStringLiteral("0"));
    EXPECT_NE(
        w.world.text(QStringLiteral("SELECT envelope FROM pos_fiscal_authorization_requests")),
        QStringLiteral("null"));
  }
}

// The current issuance check must cover the grant before it is installed.
TEST(FiscalAuthorizationCoordinatorHttps, DeniesAGrantTheCurrentIssuanceCheckDoesNotCover) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorJson&)> change;
    QString outcome;
    QString row;
  };
  const Case cases[] = {
      {"another credential revision",
       [](CoordinatorJson& status) { status["credential_revision"] = 2; },
       QStringLiteral("PosStateError: Original grant requires a new current fiscal confirmation"),
       QStringLiteral("denied:FISCAL_SETUP_INCOMPLETE")},
      {"a check of the wrong shape", [](CoordinatorJson& status) { status.erase("staff_no"); },
       QStringLiteral("PosFormatError: Invalid current fiscal issuance check"),
       QStringLiteral("denied:FISCAL_MANUAL_REVIEW_REQUIRED")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    CoordinatorJson status{{"scope", w.world.scope.toJson()},
                           {"staff_no", "S001"},
                           {"checked_at_utc", "2025-01-01T12:00:00.000Z"},
                           {"authority_valid_until_utc", "2025-01-03T00:00:00Z"},
                           {"credential_path", "merchant_certificate"},
                           {"credential_revision", 1},
                           {"declaration_version", "1"},
                           {"system_identity", CoordinatorJson::object()},
                           {"capabilities", CoordinatorJson::array({"issue"})}};
    c.change(status);
    PosDoubleAnswerScript script;
    script.body = QByteArray::fromStdString(posCompactJson(status));
    w.service.scriptAnswer("GET", QStringLiteral("/v2/pos/android-fiscal-installations/.*"),
                           script);
    const auto coordinator = w.make();
    EXPECT_EQ(coordinatorConfirm(*coordinator), c.outcome);
    EXPECT_EQ(w.world.text(QStringLiteral("SELECT status || ':' || COALESCE(denial_code, '') "
                                          "FROM pos_fiscal_authorization_requests")),
              c.row);
    EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("0"));
  }
}

TEST(FiscalAuthorizationCoordinatorHttps, SharesOneConfirmationAndRefusesARefreshMeanwhile) {
  CoordinatorHttpsWorld w;
  const auto coordinator = w.make();
  QCoro::Task<FiscalVerifiedGrant> first = coordinator->confirm();
  QCoro::Task<FiscalVerifiedGrant> second = coordinator->confirm();
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(coordinator->refresh()); }),
            QStringLiteral("PosStateError: Fiscal confirmation already running"));
  const FiscalVerifiedGrant a = awaitTask(std::move(first));
  const FiscalVerifiedGrant b = awaitTask(std::move(second));
  EXPECT_EQ(a.authorization().authorizationNo(), b.authorization().authorizationNo());
  EXPECT_EQ(w.posts(), 1);
  EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
}

TEST(FiscalAuthorizationCoordinatorHttps, RefusesARefreshOverAPendingRequest) {
  CoordinatorHttpsWorld w;
  const auto coordinator = w.make();
  w.service.scriptFault("POST", coordinatorIssuePath(w.world.scope),
                        PosDoubleFault::dropAfterActing());
  coordinatorConfirm(*coordinator);
  EXPECT_EQ(repositoryOutcome([&] { awaitTask(coordinator->refresh()); }),
            QStringLiteral("PosStateError: Original fiscal reply still unknown"));
  EXPECT_EQ(w.rows(), QStringLiteral("pending"));
  EXPECT_EQ(w.posts(), 1);
}

TEST(FiscalAuthorizationCoordinatorHttps, StopsBeforeAnyRequestOutsideItsScope) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorHttpsWorld&, std::shared_ptr<FiscalAuthorizationCoordinator>&)>
        build;
    QString outcome;
    qsizetype requests;
  };
  const QString unavailable =
      QStringLiteral("PosStateError: Current fiscal authenticated scope unavailable");
  const Case cases[] = {
      {"a session ended",
       [](CoordinatorHttpsWorld& w, auto& c) {
         c = w.make();
         w.sessionHolds = false;
       },
       unavailable, 0},
      {"a plain http client",
       [](CoordinatorHttpsWorld& w, auto& c) {
         w.service.listen(0);
         c = w.make(std::nullopt, w.service.baseUrl());
       },
       unavailable, 0},
      {"the desktop core: the clock read of a new request",
       [](CoordinatorHttpsWorld& w, auto& c) { c = w.make(FiscalAuthorizationCoordinatorParts{}); },
       QStringLiteral("PosUnsupportedError: Fiscal monotonic clock requires Android."), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    std::shared_ptr<FiscalAuthorizationCoordinator> coordinator;
    c.build(w, coordinator);
    EXPECT_EQ(repositoryOutcome([&] { awaitTask(coordinator->confirm()); }), c.outcome);
    EXPECT_EQ(w.service.requests().size(), c.requests);
    EXPECT_EQ(w.posts(), 0);
    EXPECT_EQ(w.rows(), QString());
  }
}

TEST(FiscalAuthorizationCoordinatorFactory, RefusesAProductionScopeInThisBuild) {
  CoordinatorHttpsWorld w;
  CoordinatorJson scope = w.world.scope.toJson();
  scope["environment"] = "production";
  w.world.scope = LocalFiscalScope::fromJson(scope);
  EXPECT_EQ(repositoryOutcome([&] { w.make(); }),
            QStringLiteral("PosStateError: Production fiscal release required"));
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(resolveFiscalConsumerImplementation(w.world.scope, w.world.core));
            }),
            QStringLiteral("PosStateError: Reviewed native fiscal release required"));
}

}  // namespace
}  // namespace pos::test
