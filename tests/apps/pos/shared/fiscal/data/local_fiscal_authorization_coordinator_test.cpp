// The authorization exchange and the coordinator over a real database file: the trusted key
// list as the service sends it, a request begun on the fiscal clock with a fresh nonce, and a
// grant installed only while the request still belongs to the employee and the boot.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <functional>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/fiscal/fiscal_core_double_consumer.h"
#include "tests/support/test_function.h"

namespace pos {

// The coordinator's private steps, for these tests; the product never defines this class.
class FiscalAuthorizationCoordinatorAccess {
 public:
  // Forwards straight to the member step without being a coroutine itself, so a caller awaits the
  // step's own task. Both arguments are taken by value and moved on, which leaves nothing in the
  // pending task that refers back to the caller's variables through this wrapper.
  static QCoro::Task<void> recordKnownDenial(FiscalAuthorizationCoordinator& coordinator,
                                             std::optional<POSFiscalAuthorizationRequest> row,
                                             PosApiException error) {
    return coordinator._recordKnownDenial(std::move(row), std::move(error));
  }
};

}  // namespace pos

namespace pos::test {
namespace {

using CoordinatorJson = nlohmann::ordered_json;

// Builds one well-formed entry for the given scope. Its origin and environment are copied from
// that scope because decoding compares both, so an entry built for one scope is refused under
// another. The six fields are the full set: the table below shows a seventh, a missing one and a
// renamed one each being refused.
CoordinatorJson coordinatorKeyEntry(const LocalFiscalScope& scope, const std::string& keyId) {
  return CoordinatorJson{{"key_id", keyId},
                         {"public_key", "double-public-" + keyId},
                         {"server_origin", scope.serverOrigin().toStdString()},
                         {"environment", scope.environment().toStdString()},
                         {"not_before_utc", "2025-01-01T00:00:00Z"},
                         {"not_after_utc", "2026-01-01T00:00:00Z"}};
}

// Numbers the keys from 1 so the ids in one reply differ: a count of 2 gives
// "fiscal-authorization-1" and "fiscal-authorization-2". Without distinct ids, the lists of eight
// and nine would run into the duplicate-id rule instead of the bound on the count.
CoordinatorJson coordinatorKeyReply(const LocalFiscalScope& scope, int count) {
  CoordinatorJson keys = CoordinatorJson::array();
  for (int i = 1; i <= count; ++i)
    keys.push_back(coordinatorKeyEntry(scope, "fiscal-authorization-" + std::to_string(i)));
  return CoordinatorJson{{"keys", keys}};
}

// These texts have the form repositoryOutcome gives a failure, the exception type followed by its
// message. The first three separate the stages of decoding: the outer shape of the reply, its
// size, and then the entries themselves.
const QString kCoordinatorUnavailable =
    QStringLiteral("PosFormatError: Independent fiscal public policies unavailable");
const QString kCoordinatorOutOfBounds =
    QStringLiteral("PosFormatError: Independent fiscal public policies out of bounds");
const QString kCoordinatorScopeInvalid =
    QStringLiteral("PosFormatError: Independent fiscal key scope invalid");
const QString kCoordinatorNotThisSession = QStringLiteral(
    "PosStateError: Original fiscal authorization exchange no longer belongs to this session");

// Each case starts from a valid one-key reply and makes a single change, so the expected text
// names the rule that change breaks. An accepted reply must also come back as its key list,
// unaltered.
TEST(FiscalAuthorizationCoordinatorKeys, DecodesOnlyABoundedListOfTheScope) {
  const LocalFiscalScope scope = originalScope();
  struct Case {
    const char* name;
    // Edits the reply in place. Cases that need a wholly different reply assign over it, which is
    // why the ones calling coordinatorKeyReply capture the scope by reference.
    TestFunction<void(CoordinatorJson&)> change;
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
         // Swaps the single outer name while keeping the same list under it, so the reply still
         // has exactly one member. A check on the number of members alone would let this through;
         // the name itself has to be checked.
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
         // Erasing one field and adding another keeps the count at six. The case therefore fails
         // on the field's name, where the two cases before it fail on the number of fields.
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
    // Built afresh for each case, since the change edits it and one case's damage must not reach
    // the next.
    CoordinatorJson reply = coordinatorKeyReply(scope, 1);
    c.change(reply);
    CoordinatorJson decoded;
    EXPECT_EQ(repositoryOutcome([&] {
                // Assigned from inside the lambda so the result can be inspected afterwards. When
                // decoding throws, the variable keeps its initial null and is not looked at.
                decoded = FiscalAuthorizationCoordinator::decodeTrustedKeys(reply, scope);
              }),
              c.outcome);
    if (c.outcome == QLatin1String("ok")) {
      // The decoded value is the inner list without the outer "keys" object. The comparison is on
      // ordered JSON, so the order of the fields inside an entry counts as well as their values.
      EXPECT_EQ(decoded, reply["keys"]);
    }
  }
}

// An exchange over the world's repository and the core double's clock.
struct CoordinatorExchangeWorld {
  // Has to stay the first member: the repository and the exchange below are initialised from it,
  // and C++ initialises members in the order they are declared.
  FiscalRepositoryWorld world;
  std::shared_ptr<SqlLocalFiscalRepository> repository = world.make();
  // The clock pointer uses shared_ptr's aliasing form: it points at the clock but shares ownership
  // of the core that contains it, so the core lives as long as the exchange holds its clock. The
  // reader lambda looks up world.staffReader on each call, so a test can change the employee
  // between begin and accept. It captures this, so the struct must not be copied or moved.
  LocalFiscalAuthorizationExchange exchange{
      std::shared_ptr<FiscalClock>(world.core, &world.core->clock()), repository,
      [this] { return world.staffReader(); }};

  // Begins without a menu or any other negotiated option, hence the four empty optionals. Taking
  // the scope by value lets it be moved into the call while the test keeps its own.
  FiscalAuthorizationRequest begin(LocalFiscalScope scope) {
    return awaitTask(
        exchange.begin(std::move(scope), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  }
  // Returns the count as text, since the query appends an empty string to the number. Zero
  // installations therefore read as "0" and can be compared directly with a string.
  QString installations() {
    return world.text(QStringLiteral("SELECT COUNT(*) || '' FROM pos_fiscal_installations"));
  }
};

TEST(LocalFiscalAuthorizationExchange, BeginsARequestOnTheClockWithAFreshNonce) {
  CoordinatorExchangeWorld w;
  // Moves the clock before beginning, so the elapsed time expected below shows that the request
  // read the clock at that moment. The clock double starts at 1000 ms, and 1000 + 500 gives the
  // 1500 checked below.
  w.world.core->clock().advance(500);
  const FiscalAuthorizationRequest first = w.begin(w.world.scope);
  // A second request with the same scope, employee and clock reading as the first. The only thing
  // left to tell the two nonces apart is the freshness of the nonce itself.
  const FiscalAuthorizationRequest second = w.begin(w.world.scope);
  const FiscalGrantExpectation& e = first.expectation();
  // The \A and \z anchors tie the match to the whole string, so a trailing newline or extra text
  // fails. 64 lowercase hex digits stand for 32 bytes.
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
    // Receives both the world and the scope, because one case alters what is asked for and the
    // other alters who is asking.
    TestFunction<void(CoordinatorExchangeWorld&, LocalFiscalScope&)> change;
    QString outcome;
  };
  const Case cases[] = {
      {"a production scope with the test implementation",
       [](CoordinatorExchangeWorld&, LocalFiscalScope& s) {
         // Goes through JSON to obtain a scope that differs in its environment alone. The world
         // keeps its test scope, so what is refused is the scope handed to begin.
         auto json = s.toJson();
         json["environment"] = "production";
         s = LocalFiscalScope::fromJson(json);
       },
       QStringLiteral("PosStateError: Fiscal implementation does not support this environment")},
      {"a staff number that is no reference",
       [](CoordinatorExchangeWorld& w, LocalFiscalScope&) {
         // The space is what makes this number unusable as a reference. The reader itself
         // succeeds, so the refusal comes from checking the value it returned.
         w.world.staffReader = [] { return QStringLiteral("S 001"); };
       },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorExchangeWorld w;
    LocalFiscalScope scope = w.world.scope;
    c.change(w, scope);
    // Taken after the case's change and just before begin, so the difference measured is begin's
    // own. An equal count afterwards shows that both refusals come before the clock is read.
    const int reads = w.world.core->clock().reads();
    EXPECT_EQ(repositoryOutcome([&] { w.begin(scope); }), c.outcome);
    EXPECT_EQ(w.world.core->clock().reads(), reads);
  }
}

// The employee, the boot and the clock are compared again when the reply is accepted, since all
// three may change while the service is answering. A refused reply must leave no installation
// behind.
TEST(LocalFiscalAuthorizationExchange, InstallsOnlyForTheSameEmployeeAndBoot) {
  struct Case {
    const char* name;
    TestFunction<void(CoordinatorExchangeWorld&)> between;
    QString outcome;
  };
  const Case cases[] = {
      {"the same session", [](CoordinatorExchangeWorld& w) { w.world.core->clock().advance(10); },
       QStringLiteral("ok")},
      {"another employee",
       [](CoordinatorExchangeWorld& w) {
         // Only the live reader changes; the request still carries S001 from when it was begun.
         // Accepting has to compare the two and not rely on either alone.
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
    // Copies the nonce, employee, boot count and elapsed time out of the request, so the grant
    // answers this very request. The refusals below can then come only from what happened in
    // between, not from a grant that fails to match.
    const FiscalTestGrant facts = registrableGrant(
        fiscalTestGrantFor(w.world.scope.toJson(), e.staffNo().toStdString(),
                           e.requestNonce().toStdString(), e.bootCount(), e.elapsedMillis()));
    // Runs after the grant is made and before it is accepted. Advancing 10 ms is ordinary passing
    // time and is allowed, while going back 1 ms puts the clock before the request's own reading
    // and is refused.
    c.between(w);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(w.exchange.accept(
                    request, QString::fromStdString(fiscalTestGrantEnvelope(facts))));
              }),
              c.outcome);
    // Checks the table as well as the outcome: a refusal reported after the installation had been
    // written would still give the right text but a count of "1".
    EXPECT_EQ(w.installations(),
              c.outcome == QLatin1String("ok") ? QStringLiteral("1") : QStringLiteral("0"));
  }
}

// A coordinator of the world's test scope against the service double over TLS, the scope's
// origin the double's own.
class CoordinatorHttpsWorld {
 public:
  // The order matters. The service must be listening before its base URL is known, the scope must
  // take that URL as its origin, and the rewritten scope is what gets registered. Registering
  // first would leave the service holding an origin that no request of this world uses.
  CoordinatorHttpsWorld() {
    EXPECT_NE(service.listenTls(0), 0);
    CoordinatorJson scope = world.scope.toJson();
    scope["server_origin"] = service.baseUrl().toStdString();
    world.scope = LocalFiscalScope::fromJson(scope);
    EXPECT_TRUE(
        service.registerFiscalInstallation(QByteArray::fromStdString(posCompactJson(scope))));
  }

  // The certificate authority is the service double's own, so the TLS handshake can succeed with
  // its certificate. An empty URL means the service's current address; a given one lets a test
  // point the client away from the scope's origin while keeping the same credentials.
  PosApiClient client(const QString& baseUrl = QString()) const {
    PosApiClientOptions options = shortOptions();
    options.connectTimeout = std::chrono::milliseconds(3000);
    // Also limits how long a test may hold an answer back: past 3000 ms the client gives up, and
    // the outcome turns into a failed request.
    options.receiveTimeout = std::chrono::milliseconds(3000);
    options.testCaCertificates = {service.caCertificate()};
    return PosApiClient::forBaseUrl(baseUrl.isEmpty() ? service.baseUrl() : baseUrl,
                                    QString::number(PosServiceDouble::kTerminalId),
                                    QString::fromLatin1(PosServiceDouble::kTerminalToken),
                                    QString::fromLatin1(PosServiceDouble::kStaffSessionToken),
                                    std::move(options));
  }
  // The core and its clock come from the same object, so moving the world's clock in a test is
  // seen by the coordinator's next reading. The clock pointer again shares ownership of the core.
  FiscalAuthorizationCoordinatorParts doubleParts() const {
    return {world.core, std::shared_ptr<FiscalClock>(world.core, &world.core->clock()),
            world.handover};
  }
  // Goes through the factory, which works out the negotiation itself from the catalog, the
  // permissions and the scope. Set those members before calling: they are handed over here, so
  // another menu needs another coordinator. The session lambda is different, since it reads
  // sessionHolds each time it is asked. It captures this, so the world has to outlive the
  // coordinator.
  std::shared_ptr<FiscalAuthorizationCoordinator> make(
      std::optional<FiscalAuthorizationCoordinatorParts> parts = std::nullopt,
      const QString& baseUrl = QString()) {
    return createFiscalAuthorizationCoordinator(
        catalog, client(baseUrl), world.database, [this] { return sessionHolds; }, permissions,
        world.scope, QStringLiteral("S001"), parts.value_or(doubleParts()));
  }
  // A coordinator built with its negotiation as given, resolving the scope's implementation.
  std::shared_ptr<FiscalAuthorizationCoordinator> direct(
      FiscalAuthorizationNegotiation negotiation, FiscalImplementationResolver resolver = {}) {
    const std::shared_ptr<FiscalCoreService> core = world.core;
    // An empty function means the caller has no implementation of its own in mind. The default
    // captures the core by value, so the resolver holds a share of it for as long as the
    // coordinator keeps the resolver.
    if (!resolver) {
      resolver = [core](LocalFiscalScope scope) {
        return resolveFiscalConsumerImplementation(std::move(scope), core);
      };
    }
    return std::make_shared<FiscalAuthorizationCoordinator>(
        client(), world.scope, QStringLiteral("S001"), world.database,
        [this] { return sessionHolds; }, std::move(negotiation), std::move(resolver),
        doubleParts());
  }
  // Joins the statuses of all journal rows with commas, so comparing with plain "accepted" also
  // proves there is exactly one row; two would read "accepted,accepted". GROUP_CONCAT over no rows
  // is null, which COALESCE turns into an empty string.
  QString rows() {
    return world.text(QStringLiteral(
        "SELECT COALESCE(GROUP_CONCAT(status, ','), '') FROM pos_fiscal_authorization_requests"));
  }
  // The table name is joined into the statement because SQL cannot bind an identifier as a
  // parameter. Callers pass literals.
  QString count(const char* table) {
    return world.text(QStringLiteral("SELECT COUNT(*) || '' FROM ") + QLatin1String(table));
  }
  // Counts the POST requests the service recorded, whatever it answered, so a POST whose reply was
  // dropped still counts. Reads such as the key list do not, which lets tests state how often a
  // grant was asked for.
  qsizetype posts() {
    qsizetype n = 0;
    for (const PosDoubleRequest& r : service.requests())
      if (r.method == "POST") ++n;
    return n;
  }

  PosServiceDouble service;
  FiscalRepositoryWorld world;
  bool sessionHolds = true;
  std::optional<FiscalCatalogContext> catalog;  // what make() negotiates
  QStringList permissions;
};

// Follows one confirmation through all its traces: the grant returned, the journal row, the
// installation with its three series, and the request on the wire. The authorization number must
// agree between the grant and the database, which ties the stored installation to this very reply.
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
  // The nonce in the returned grant must be the one in the request body, so the grant is shown to
  // answer this request.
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
// Adds the second layer: repositoryOutcome catches what coordinatorOutcome let through. "ok" from
// the outer layer says merely that nothing escaped, so the inner text is returned, which may
// itself be an error such as "api FORBIDDEN 403". Any other outer text is already the full
// failure.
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

// The code is joined into the JSON body as it stands, without escaping, so it must not contain
// quotes or backslashes.
PosDoubleFault coordinatorRefusal(int status, const char* code) {
  return PosDoubleFault::errorBody(
      status, QByteArray("{\"code\":\"") + code + "\",\"message\":\"Refused.\"}");
}

// Only an explicit refusal of the service under this session's credentials is recorded against
// the request; a passing fault leaves it pending for a resend under the same key.
TEST(FiscalAuthorizationCoordinatorHttps, RecordsOnlyTheServicesExplicitDenials) {
  struct Case {
    const char* name;
    // The key list is fetched before anything is journaled, so a failure there on a first
    // confirmation would leave no row to inspect. These cases need an earlier attempt to have
    // written one.
    bool onKeys;  // the key list fails, after an earlier request was left pending
    PosDoubleFault fault;
    QString outcome;
    QString row;
  };
  // The colon is part of the value: the query below joins status and denial code, and a pending
  // row has no code, which COALESCE makes empty.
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
      // The first confirmation gets past the key list and journals its request, then its POST
      // fails with 503 and leaves the row pending. The second confirmation meets the key fault
      // with that row in place.
      w.service.scriptFault("POST", issuePath, coordinatorRefusal(503, "DEPENDENCY_UNAVAILABLE"));
      EXPECT_EQ(coordinatorConfirm(*coordinator), QStringLiteral("api DEPENDENCY_UNAVAILABLE 503"));
    }
    w.service.scriptFault(c.onKeys ? "GET" : "POST", c.onKeys ? kCoordinatorKeysPath : issuePath,
                          c.fault);
    const QString outcome = coordinatorConfirm(*coordinator);
    // An empty expectation stands for a broken connection. The error code is left open there, and
    // just the "api " prefix and the status 0 are checked.
    if (c.outcome.isEmpty()) {
      EXPECT_TRUE(outcome.startsWith(QStringLiteral("api "))) << outcome.toStdString();
      EXPECT_TRUE(outcome.endsWith(QStringLiteral(" 0"))) << outcome.toStdString();
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
    EXPECT_EQ(w.world.text(QStringLiteral("SELECT status || ':' || COALESCE(denial_code, '') "
                                          "FROM pos_fiscal_authorization_requests")),
              c.row);
    // Holds for every case, recorded or not: no failure here may leave an installation.
    EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("0"));
  }
}

// A reply of the wrong shape, or one lost after the service acted, leaves the request pending;
// the next confirmation resends it under the same key and installs the one grant.
TEST(FiscalAuthorizationCoordinatorHttps, ResendsALostOrMalformedReplyUnderTheSameKey) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    QString outcome;  // empty: no answer (status 0)
    // Left out by most cases, which then run without a menu. Whether catalog_snapshot must be
    // present or absent depends on whether one was asked for, so both directions have a case.
    bool withCatalog = false;
  };
  const QString invalid =
      QStringLiteral("PosFormatError: Invalid bounded fiscal authorization response");
  // The two fields the malformed replies have in common, without braces, so each case can close
  // the object in its own way. With "replayed":false added it would be complete for a request
  // without a menu; the cases differ from that by one thing each.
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
      {"a body that is no JSON", PosDoubleFault::malformedJson(), QString()},
      {"a catalogue asked for and no catalog_snapshot",
       PosDoubleFault::answer(201, "application/json", "{" + base + R"(,"replayed":false})"),
       invalid, true},
      {"a catalog_snapshot nobody asked for",
       PosDoubleFault::answer(201, "application/json",
                              "{" + base + R"(,"replayed":false,"catalog_snapshot":"{}"})"),
       invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    // Must come before make, which hands the menu to the coordinator when it is built.
    if (c.withCatalog) w.catalog = stockContext();
    const auto coordinator = w.make();
    const QString issuePath = coordinatorIssuePath(w.world.scope);
    w.service.scriptFault("POST", issuePath, c.fault);
    const QString first = coordinatorConfirm(*coordinator);
    if (c.outcome.isEmpty()) {
      EXPECT_TRUE(first.endsWith(QStringLiteral(" 0"))) << first.toStdString();
    } else {
      EXPECT_EQ(first, c.outcome);
    }
    // The key point between the two attempts: the row is neither denied nor dropped, so its
    // command key is still there to be used again.
    EXPECT_EQ(w.rows(), QStringLiteral("pending"));
    EXPECT_EQ(coordinatorConfirm(*coordinator), QStringLiteral("ok"));
    EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
    EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("1"));
    // One grant in total, also when the first POST was carried out and just its answer was lost.
    // The repeated key makes the service return what it had already issued.
    EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 1);
    const QList<PosDoubleRequest> sent = w.service.requestsTo(issuePath);
    ASSERT_EQ(sent.size(), 2);
    // Comparing the bodies too shows that the nonce, boot count and elapsed time come from the
    // journaled request. Built anew, at least the nonce would differ.
    EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[0].body, sent[1].body);
  }
}

// A reply that comes back on another boot or after the grant's window is kept for history only.
TEST(FiscalAuthorizationCoordinatorHttps, KeepsAStaleReplyForHistoryOnly) {
  struct Case {
    const char* name;
    TestFunction<void(FiscalClockDouble&)> between;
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
    // The outcome is ignored on purpose: the answer was dropped, and all that matters is the
    // pending row it leaves for the second attempt.
    coordinatorConfirm(*coordinator);
    c.between(w.world.core->clock());
    EXPECT_EQ(coordinatorConfirm(*coordinator), c.outcome);
    const bool ok = c.outcome == QLatin1String("ok");
    // A late reply is recorded under a status of its own and not as a denial. The service did
    // grant the request, but the grant can no longer be put to use, so a fresh confirmation is
    // asked for.
    EXPECT_EQ(w.rows(), ok ? QStringLiteral("accepted") : QStringLiteral("historical"));
    EXPECT_EQ(w.count("pos_fiscal_installations"), ok ? QStringLiteral("1") : QStringLiteral("0"));
    // Checked for all three cases: the stored envelope has to be there for a historical row as
    // much as for an accepted one.
    EXPECT_NE(
        w.world.text(QStringLiteral("SELECT envelope FROM pos_fiscal_authorization_requests")),
        QStringLiteral("null"));
  }
}

// The current issuance check must cover the grant before it is installed.
TEST(FiscalAuthorizationCoordinatorHttps, DeniesAGrantTheCurrentIssuanceCheckDoesNotCover) {
  struct Case {
    const char* name;
    TestFunction<void(CoordinatorJson&)> change;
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
    // Replaces just the body of the service's answer to the status check. The path is a pattern
    // ending in ".*", so it matches whatever installation generation the scope has.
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

// Tasks of QCoro start running when they are called, so the first confirmation is already under
// way when the second is asked for, before anything is awaited. The second joins it instead of
// sending its own request: both return the same authorization number, and the service sees one
// POST. A refresh cannot join and is refused.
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

// While the reply to a journaled request is unknown, a refresh would ask for a second grant beside
// one that may already exist. It is refused without a POST, and the row stays pending so that a
// plain confirm can still recover it.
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
    // Fills in the coordinator through a reference, because some cases must act after it is built
    // and others before. The session case builds first and then ends the session, which shows that
    // the check happens at confirm and not at construction.
    TestFunction<void(CoordinatorHttpsWorld&, std::shared_ptr<FiscalAuthorizationCoordinator>&)>
        build;
    QString outcome;
    // Counts requests of any method. The first two cases stop before the network is touched; the
    // last sends one request ahead of the clock read that fails, and since no POST is seen and no
    // row is written, nothing has to be recovered.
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
         // Opens a plain listener and points the client at it, while the scope keeps the TLS
         // origin set when the world was built. The client therefore no longer matches the scope,
         // and nothing is sent.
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
    // The total and the POST count are checked separately, so the last case may send its one read
    // without being able to hide a grant request.
    EXPECT_EQ(w.service.requests().size(), c.requests);
    EXPECT_EQ(w.posts(), 0);
    EXPECT_EQ(w.rows(), QString());
  }
}

// Two gates are tested apart from each other. The factory refuses to build a coordinator for this
// scope, and the resolver, called directly, refuses as well, so code that bypasses the factory
// still gets no implementation.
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

QString coordinatorStatusPath(const LocalFiscalScope& scope) {
  return QStringLiteral("/v2/pos/android-fiscal-installations/") + scope.installationGeneration() +
         QStringLiteral("/issuance-status");
}

// The request body as the terminal must send it: the table's keys in order, compact.
QByteArray coordinatorExpectedBody(const LocalFiscalScope& scope, const QString& nonce,
                                   const QByteArray& middle) {
  return "{\"installation_generation\":\"" + scope.installationGeneration().toUtf8() +
         "\",\"request_nonce\":\"" + nonce.toUtf8() +
         "\",\"boot_count\":1,\"elapsed_millis\":1000" + middle + "}";
}

// With a menu selection the service answers the grant with its signed menu: the selection goes
// out as the service reads it, and the menu, verified against both key lists, stays with the
// accepted request.
TEST(FiscalAuthorizationCoordinatorHttps, ConfirmsAGrantWithItsSignedMenu) {
  struct Case {
    const char* name;
    FiscalCatalogContext catalog;
    // The selection exactly as it stands in the body. The first case leaves out the area and the
    // rule version altogether, so unset values are omitted and not sent as null.
    QByteArray sent;
    qint64 menuVersion;
  };
  const Case cases[] = {
      {"an order type and a language",
       FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("es")),
       R"({"order_type":"takeaway","lang_code":"es"})", 1},
      {"an area and the second rules",
       FiscalCatalogContext(QStringLiteral("dine_in"), QStringLiteral("es"), 3, 2),
       R"({"order_type":"dine_in","lang_code":"es","area_id":3,"rule_version":2})", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    w.catalog = c.catalog;
    // The coordinator is a temporary here. It lives to the end of the full expression, so it
    // outlasts the awaited confirmation; splitting this into a task first and an await later would
    // destroy it in between.
    const FiscalVerifiedGrant grant = awaitTask(w.make()->confirm());
    EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
    EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("1"));
    const PosDoubleRequest sent =
        w.service.requestsTo(coordinatorIssuePath(w.world.scope)).value(0);
    EXPECT_EQ(sent.body,
              coordinatorExpectedBody(w.world.scope, grant.nonce(),
                                      ",\"catalog\":" + c.sent +
                                          ",\"business_protocol\":\"original_order_fulfillment_"
                                          "tips_refunds_v1\""));
    // Read back as the stored text and not re-serialised, because the byte length checked below
    // refers to this exact text.
    const QString snapshot = w.world.text(
        QStringLiteral("SELECT catalog_snapshot FROM pos_fiscal_authorization_requests"));
    const CoordinatorJson menu = CoordinatorJson::parse(snapshot.toStdString());
    EXPECT_EQ(menu["version"], c.menuVersion);
    // The menu is canonical: its context holds the selection sent, keys sorted.
    EXPECT_EQ(nlohmann::json(menu["context"]), nlohmann::json::parse(c.sent.toStdString()));
    ASSERT_TRUE(grant.catalogCommitment().has_value());
    // Counted on the UTF-8 bytes, since QString::size counts UTF-16 units and would differ as soon
    // as the menu held a character such as "ñ", one unit but two bytes.
    EXPECT_EQ((*grant.catalogCommitment())["byte_length"], snapshot.toUtf8().size());
  }
}

// A new coordinator is made for each attempt, so the pending request is found through the database
// and not in memory. Another menu and no menu at all are both refused, because a resend must
// repeat the journaled body; with the first menu back, the same request completes and one grant is
// issued.
TEST(FiscalAuthorizationCoordinatorHttps, ResumesAPendingRequestOnlyWithItsMenuSelection) {
  CoordinatorHttpsWorld w;
  w.catalog = stockContext();
  w.service.scriptFault("POST", coordinatorIssuePath(w.world.scope),
                        PosDoubleFault::dropAfterActing());
  coordinatorConfirm(*w.make());
  const QString recover = QStringLiteral(
      "PosStateError: Recover the original fiscal menu selection before changing it");
  w.catalog = FiscalCatalogContext(QStringLiteral("dine_in"), QStringLiteral("es"));
  EXPECT_EQ(coordinatorConfirm(*w.make()), recover);
  w.catalog.reset();
  EXPECT_EQ(coordinatorConfirm(*w.make()), recover);
  // Still the one POST from the first attempt: neither refusal sent another, and the row is
  // untouched.
  EXPECT_EQ(w.posts(), 1);
  EXPECT_EQ(w.rows(), QStringLiteral("pending"));
  w.catalog = stockContext();
  EXPECT_EQ(coordinatorConfirm(*w.make()), QStringLiteral("ok"));
  EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
  EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 1);
}

// Cashier pricing goes only with a menu and a protocol that mutates orders; the grant must carry
// exactly the purposes negotiated, and the current check must confirm the pricing.
TEST(FiscalAuthorizationCoordinatorHttps, NegotiatesCashierPricingWithAMenuAndAMutationProtocol) {
  struct Case {
    const char* name;
    QString protocol;
    bool withCatalog;
    // Prepares the service before the confirmation; an empty function leaves its normal answers in
    // place.
    TestFunction<void(PosServiceDouble&, const LocalFiscalScope&)> script;
    QString outcome;
    QString row;
  };
  const QString mutations = QStringLiteral("original_order_mutations_v1");
  const QString refusedPricing = QStringLiteral(
      "PosFormatError: Cashier pricing requires original mutation and menu negotiation");
  const Case cases[] = {
      {"gift alone, a menu, order mutations",
       mutations,
       true,
       {},
       QStringLiteral("ok"),
       QStringLiteral("accepted:")},
      {"the fulfilment protocol",
       QStringLiteral("original_order_fulfillment_tips_refunds_v1"),
       true,
       {},
       refusedPricing,
       QString()},
      {"no menu", mutations, false, {}, refusedPricing, QString()},
      {"a current check that does not confirm the pricing", mutations, true,
       [](PosServiceDouble& service, const LocalFiscalScope& scope) {
         PosDoubleAnswerScript script;
         // Sends the confirming header twice. A repeated header is not taken as confirmation,
         // although its value is the expected one.
         script.headers = {{"X-Quorvane-Offline-Cashier-Pricing-Protocol",
                            PosDoubleHeaderForm::twice, "offline-original-cashier-pricing.v1"}};
         service.scriptAnswer("GET", coordinatorStatusPath(scope), script);
       },
       QStringLiteral("PosFormatError: Current cashier pricing confirmation missing"),
       QStringLiteral("denied:FISCAL_MANUAL_REVIEW_REQUIRED")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    if (c.script) c.script(w.service, w.world.scope);
    FiscalAuthorizationNegotiation negotiation;
    if (c.withCatalog) negotiation.catalog = stockContext();
    negotiation.businessProtocol = c.protocol;
    negotiation.cashierPricing = FiscalCashierPricingNegotiation({QStringLiteral("order.gift")});
    // Built directly and not through the factory, since the factory picks the protocol and the
    // pricing itself and offers no pricing for a test scope.
    const auto coordinator = w.direct(negotiation);
    // Stays empty when the confirmation throws. The checks at the end use that to tell an
    // installed grant from a denied one.
    std::optional<FiscalVerifiedGrant> grant;
    EXPECT_EQ(repositoryOutcome([&] { grant = awaitTask(coordinator->confirm()); }), c.outcome);
    EXPECT_EQ(w.world.text(QStringLiteral(
                  "SELECT COALESCE(GROUP_CONCAT(status || ':' || COALESCE(denial_code, '')), '') "
                  "FROM pos_fiscal_authorization_requests")),
              c.row);
    // The combination was refused before a request existed, so there is neither a row nor a POST,
    // and the wire checks below would have nothing to look at.
    if (c.row.isEmpty()) {
      EXPECT_EQ(w.posts(), 0);
      continue;
    }
    const PosDoubleRequest sent =
        w.service.requestsTo(coordinatorIssuePath(w.world.scope)).value(0);
    // Checks the end of the body, which starts after the nonce and clock fields. The order of the
    // three parts, menu, protocol and pricing, is part of the expectation.
    EXPECT_TRUE(
        sent.body.endsWith(R"(,"catalog":{"order_type":"takeaway","lang_code":"es"},)"
                           R"("business_protocol":"original_order_mutations_v1",)"
                           R"("cashier_pricing":{"version":1,"capabilities":["order.gift"]}})"))
        << sent.body.toStdString();
    const PosDoubleRequest status =
        w.service.requestsTo(coordinatorStatusPath(w.world.scope)).value(0);
    // The status check repeats in headers what the body had negotiated, so the service can confirm
    // that pricing and protocol for the grant about to be installed.
    EXPECT_EQ(status.header("X-Quorvane-Offline-Cashier-Pricing"), "v1:order.gift");
    EXPECT_EQ(status.header("X-Quorvane-Offline-Business-Protocol"), mutations.toUtf8());
    if (grant) {
      EXPECT_TRUE(grant->cashierPricingPolicy().has_value());
      EXPECT_TRUE(grant->businessCapabilities().contains(QStringLiteral("order.gift")));
      // The grant must not go beyond what was asked: order.gift was negotiated and order.discount
      // was not.
      EXPECT_FALSE(grant->businessCapabilities().contains(QStringLiteral("order.discount")));
      EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("1"));
    } else {
      EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("0"));
    }
  }
}

// A known code is recorded against the request only when the refusal came under the credentials
// the coordinator's client holds now.
TEST(FiscalAuthorizationCoordinatorHttps, RecordsADenialOnlyUnderTheCurrentCredentials) {
  struct Case {
    const char* name;
    TestFunction<std::optional<QString>(CoordinatorHttpsWorld&)> scope;
    QString row;
  };
  const Case cases[] = {
      {"the same credentials",
       [](CoordinatorHttpsWorld& w) { return w.client().requestSessionScope(); },
       QStringLiteral("denied:FORBIDDEN")},
      {"another staff session",
       [](CoordinatorHttpsWorld& w) {
         return PosApiClient::forBaseUrl(w.service.baseUrl(),
                                         QString::number(PosServiceDouble::kTerminalId),
                                         QString::fromLatin1(PosServiceDouble::kTerminalToken),
                                         QStringLiteral("another-staff-session"), shortOptions())
             .requestSessionScope();
       },
       QStringLiteral("pending:")},
      {"no session scope", [](CoordinatorHttpsWorld&) { return std::optional<QString>(); },
       QStringLiteral("pending:")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    const auto coordinator = w.make();
    w.service.scriptFault("POST", coordinatorIssuePath(w.world.scope),
                          coordinatorRefusal(503, "DEPENDENCY_UNAVAILABLE"));
    coordinatorConfirm(*coordinator);
    // Reads the row left by the failed attempt through a journal on the same database, as the step
    // expects the active request of this scope and employee.
    const std::optional<POSFiscalAuthorizationRequest> row =
        awaitTask(SqlFiscalAuthorizationJournal(w.world.database)
                      .active(w.world.scope, QStringLiteral("S001")));
    ASSERT_TRUE(row.has_value());
    const std::optional<QString> scope = c.scope(w);
    PosApiException refusal(403, QStringLiteral("FORBIDDEN"), QStringLiteral("Refused."));
    // Stamped only when the case has a scope; otherwise the refusal stays as built, with none
    // attached.
    if (scope) refusal = refusal.forSession(*scope);
    awaitTask(FiscalAuthorizationCoordinatorAccess::recordKnownDenial(*coordinator, row, refusal));
    EXPECT_EQ(w.world.text(QStringLiteral("SELECT status || ':' || COALESCE(denial_code, '') "
                                          "FROM pos_fiscal_authorization_requests")),
              c.row);
  }
}

// A logout or staff change while a step is under way stops the confirmation at the next check;
// the journal keeps what was recorded, and the session back resumes it under the same key.
TEST(FiscalAuthorizationCoordinatorHttps, StopsAtTheNextCheckWhenTheSessionChanges) {
  struct Case {
    const char* name;
    QByteArray method;
    // A function and not a finished string, because the path contains the scope's own numbers and
    // each case makes its world later.
    QString (*path)(const LocalFiscalScope&);
    QString rowLeft;
  };
  const Case cases[] = {
      {"while the request is at the service", "POST", coordinatorIssuePath,
       QStringLiteral("pending")},
      {"while the current issuance check runs", "GET", coordinatorStatusPath,
       QStringLiteral("historical")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorHttpsWorld w;
    const auto coordinator = w.make();
    w.service.scriptFault(c.method, c.path(w.world.scope), PosDoubleFault::hold());
    QCoro::Task<FiscalVerifiedGrant> running = coordinator->confirm();
    // Waits until the request has really arrived. Ending the session earlier would stop the
    // confirmation before it sent anything, which is another case. The assertion after it ends the
    // test if nothing was held.
    waitUntil([&] { return w.service.heldCount() != 0; }, 10000);
    ASSERT_EQ(w.service.heldCount(), 1);
    // Changed before the answer is released, so the coordinator meets the ended session at its
    // first check after the reply. The other order would leave a chance for the confirmation to
    // finish.
    w.sessionHolds = false;
    w.service.releaseHeld();
    EXPECT_EQ(repositoryOutcome([&] { awaitTask(std::move(running)); }),
              QStringLiteral("PosStateError: Current fiscal authenticated scope unavailable"));
    // With the POST held, the row is still pending. With the status check held, the grant had
    // already arrived and was stored as historical, not yet accepted, so nothing in the journal
    // claims an installation that did not take place.
    EXPECT_EQ(w.rows(), c.rowLeft);
    EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("0"));
    w.sessionHolds = true;
    EXPECT_EQ(coordinatorConfirm(*coordinator), QStringLiteral("ok"));
    EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
    EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("1"));
    EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 1);
    const QList<PosDoubleRequest> sent = w.service.requestsTo(coordinatorIssuePath(w.world.scope));
    // In both cases the resumed confirmation sends the POST again, also where the first reply had
    // been recorded. Same key, same body and one authorization issued show that it repeats one
    // command.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[0].body, sent[1].body);
  }
}

// The service's key list as it rotates: one to eight keys are taken and kept with the request;
// none or nine stop the confirmation before anything is journaled or sent.
TEST(FiscalAuthorizationCoordinatorHttps, TakesAServiceKeyListOfOneToEightKeys) {
  const QString outOfBounds =
      QStringLiteral("PosFormatError: Independent fiscal public policies out of bounds");
  const struct {
    int keys;
    QString outcome;
  } cases[] = {
      {1, QStringLiteral("ok")}, {8, QStringLiteral("ok")}, {0, outOfBounds}, {9, outOfBounds}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    CoordinatorHttpsWorld w;
    w.service.setFiscalAuthorizationKeyCount(c.keys);
    EXPECT_EQ(coordinatorConfirm(*w.make()), c.outcome);
    if (c.outcome == QLatin1String("ok")) {
      EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
      // The count in the stored JSON list shows that the whole list was kept with the request and
      // not merely the key that signed the grant: with eight keys served the column must hold
      // eight.
      EXPECT_EQ(w.world.text(QStringLiteral("SELECT json_array_length(trusted_keys_json) || '' "
                                            "FROM pos_fiscal_authorization_requests")),
                QString::number(c.keys));
    } else {
      EXPECT_EQ(w.rows(), QString());
      EXPECT_EQ(w.posts(), 0);
    }
  }
}

// Pricing needs all three at once: production, a menu, and at least one of the two pricing
// permissions. Other permissions, such as refund.create, are dropped from it. The protocol and the
// offline protocols follow the environment alone, so production without a menu still has both.
TEST(FiscalAuthorizationCoordinatorFactory, NegotiatesForTheEnvironment) {
  struct Case {
    const char* name;
    const char* environment;
    bool withCatalog;
    QStringList permissions;
    QString pricing;  // the negotiated purposes, comma-joined; empty for none
    QString protocol;
    bool offline;
  };
  const QString replacements = QStringLiteral("original_fiscal_replacements_v1");
  const QString tips = QStringLiteral("original_order_fulfillment_tips_refunds_v1");
  const QString gift = QStringLiteral("order.gift");
  const QString discount = QStringLiteral("order.discount");
  const Case cases[] = {
      {"production, a menu, gift alone",
       "production",
       true,
       {gift, QStringLiteral("refund.create")},
       gift,
       replacements,
       true},
      {"production, a menu, both in their order",
       "production",
       true,
       {gift, discount},
       discount + u',' + gift,
       replacements,
       true},
      {"production, a menu, neither",
       "production",
       true,
       {QStringLiteral("order.create")},
       QString(),
       replacements,
       true},
      {"production without a menu",
       "production",
       false,
       {gift, discount},
       QString(),
       replacements,
       true},
      {"test, a menu, both", "test", true, {gift, discount}, QString(), tips, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FiscalCatalogContext> catalog =
        c.withCatalog ? std::optional<FiscalCatalogContext>(stockContext()) : std::nullopt;
    const FiscalAuthorizationNegotiation n = fiscalAuthorizationNegotiationFor(
        catalog, c.permissions, QString::fromLatin1(c.environment));
    // An absent negotiation and an empty list would read alike here, as an empty string.
    EXPECT_EQ(n.cashierPricing ? n.cashierPricing->capabilities().join(u',') : QString(),
              c.pricing);
    EXPECT_EQ(n.businessProtocol, c.protocol);
    EXPECT_EQ(n.catalog, catalog);
    // Presence is checked in both environments. The contents are compared with the supported set
    // only where present, since reading an empty optional is undefined.
    EXPECT_EQ(n.offlineProtocols.has_value(), c.offline);
    if (c.offline) {
      EXPECT_EQ(n.offlineProtocols->protocols(),
                FiscalOfflineProtocolSupport::current().protocols());
    }
  }
}

// In "test" the factory negotiates no cashier pricing, whatever the employee may do.
TEST(FiscalAuthorizationCoordinatorFactory, SendsNoCashierPricingInTest) {
  CoordinatorHttpsWorld w;
  w.catalog = stockContext();
  w.permissions = {QStringLiteral("order.discount"), QStringLiteral("order.gift")};
  const FiscalVerifiedGrant grant = awaitTask(w.make()->confirm());
  EXPECT_FALSE(grant.cashierPricingPolicy().has_value());
  const PosDoubleRequest sent = w.service.requestsTo(coordinatorIssuePath(w.world.scope)).value(0);
  EXPECT_FALSE(sent.body.contains("cashier_pricing"));
  const PosDoubleRequest status =
      w.service.requestsTo(coordinatorStatusPath(w.world.scope)).value(0);
  EXPECT_FALSE(status.hasHeader("X-Quorvane-Offline-Cashier-Pricing"));
}

// The implementation a reviewed release resolves: the double's native release, named as reviewed
// by these tests' own build settings (the shipped ones name none).
QCoro::Task<FiscalConsumerImplementation> coordinatorReviewedImplementation(
    std::shared_ptr<FiscalCoreService> core) {
  const FiscalConsumerIdentity identity = co_await core->readOfflineConsumerIdentity();
  // Starts from the compiled settings and changes the digest alone, so every other value is what
  // the build really uses. The identity read from the core is then checked against the digest
  // named here.
  FiscalConsumerBuildSettings settings = FiscalConsumerBuildSettings::compiled();
  settings.reviewedReleaseDigest = fiscalDoubleReleaseDigest();
  co_return FiscalConsumerImplementation::forProduction(identity, settings);
}

// The production branch on a coordinator built with a reviewed implementation: the current
// offline protocols negotiated against the current issuance check, which names no cancellation, so
// the replacements protocol is asked for; cashier pricing for "order.gift" alone with the menu.
TEST(FiscalAuthorizationCoordinatorHttps, ConfirmsAProductionGrantUnderAReviewedImplementation) {
  CoordinatorHttpsWorld w;
  CoordinatorJson scope = w.world.scope.toJson();
  scope["environment"] = "production";
  w.world.scope = LocalFiscalScope::fromJson(scope);
  ASSERT_TRUE(
      w.service.registerFiscalInstallation(QByteArray::fromStdString(posCompactJson(scope))));
  w.service.setFiscalAuthorizationKeyEnvironment(QStringLiteral("production"));
  // The check the service answers for the grant it is about to issue.
  const CoordinatorJson status{
      {"scope", scope},
      {"staff_no", "S001"},
      {"checked_at_utc", "2025-01-01T12:00:00.000Z"},
      {"authority_valid_until_utc", "2025-01-03T00:00:00Z"},
      {"credential_path", "merchant_certificate"},
      {"credential_revision", 1},
      {"declaration_version", "1"},
      {"system_identity",
       {{"rule_version", 1},
        {"producer_legal_name", "Quorvane SL"},
        {"producer_tax_identifier", "B87654321"},
        {"system_name", "Quorvane POS"},
        {"system_id", "QV"},
        {"system_version", "1"},
        {"installation_number", "1"},
        {"only_verifactu", "S"},
        {"possible_multi_ot", "N"},
        {"multiple_ot", "N"}}},
      {"capabilities", CoordinatorJson::array({"issue"})},
      {"business_capabilities",
       CoordinatorJson::array({"order.add_items", "order.create", "order.gift"})}};
  PosDoubleAnswerScript script;
  script.body = QByteArray::fromStdString(posCompactJson(status));
  // One script serves both status checks of this confirmation, so the same answer informs the
  // negotiation and later confirms the grant.
  w.service.scriptAnswer("GET", coordinatorStatusPath(w.world.scope), script);

  const std::shared_ptr<FiscalCoreService> core = w.world.core;
  const auto coordinator =
      w.direct(fiscalAuthorizationNegotiationFor(
                   stockContext(), {QStringLiteral("order.gift"), QStringLiteral("order.create")},
                   QStringLiteral("production")),
               [core](LocalFiscalScope) { return coordinatorReviewedImplementation(core); });
  const FiscalVerifiedGrant grant = awaitTask(coordinator->confirm());
  EXPECT_EQ(w.rows(), QStringLiteral("accepted"));
  EXPECT_EQ(w.count("pos_fiscal_installations"), QStringLiteral("1"));
  EXPECT_TRUE(grant.businessCapabilities().contains(QStringLiteral("order.gift")));
  EXPECT_FALSE(grant.businessCapabilities().contains(QStringLiteral("order.discount")));
  const PosDoubleRequest sent = w.service.requestsTo(coordinatorIssuePath(w.world.scope)).value(0);
  // The full body, down to the order of its keys. The offline protocols stand between the business
  // protocol and the pricing, and the pricing names order.gift alone.
  EXPECT_EQ(sent.body,
            coordinatorExpectedBody(
                w.world.scope, grant.nonce(),
                R"(,"catalog":{"order_type":"takeaway","lang_code":"es"},)"
                R"("business_protocol":"original_fiscal_replacements_v1",)"
                R"("offline_protocols":{"version":1,"protocols":[)"
                R"("offline-original-cash-final-prepayment.v1",)"
                R"("offline-original-cash-prepayment-refund.v1",)"
                R"("offline-original-cash-prepayment.v1","offline-original-cash-refund.v2"]},)"
                R"("cashier_pricing":{"version":1,"capabilities":["order.gift"]})"));
  // The negotiation asks whether cancellations are offered; the check before installing asks for
  // the protocol the request was made under.
  const QList<PosDoubleRequest> checks = w.service.requestsTo(coordinatorStatusPath(w.world.scope));
  // Stops the test here on any other count, because the lines below index both entries and QList
  // does not check the index in a release build.
  ASSERT_EQ(checks.size(), 2);
  EXPECT_EQ(checks[0].header("X-Quorvane-Offline-Business-Protocol"),
            "original_fiscal_cancellations_v1");
  EXPECT_EQ(checks[1].header("X-Quorvane-Offline-Business-Protocol"),
            "original_fiscal_replacements_v1");
  for (const PosDoubleRequest& check : checks)
    EXPECT_EQ(check.header("X-Quorvane-Offline-Cashier-Pricing"), "v1:order.gift");
}

}  // namespace
}  // namespace pos::test
