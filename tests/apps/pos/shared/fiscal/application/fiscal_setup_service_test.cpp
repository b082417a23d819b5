// The fiscal setup steps over a real database file, the native identity double and the service
// double over TLS: the owner's registration as the service answers it, the grant confirmed by
// the real coordinator, the denials kept in the journal, and printer routes refreshed by a
// scripted route store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_service.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_identity_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/test_function.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

// Goes into each scope that SetupWorld::scope builds, so the scopes of one world differ in their
// generation alone.
const QString kSetupInstallationNo = ulidEnding("S5");
// The outcome of a step refused because its session or pairing no longer holds. The case table
// also uses it as a switch: a case expecting this text must also leave the service's request count
// and the native call count unchanged.
const QString kSetupChanged = QStringLiteral("PosStateError: Current fiscal setup pairing changed");
// The bare type name, which setupOutcome returns for this exception in place of the "type:
// message" form.
const QString kSetupRecovery = QStringLiteral("FiscalIdentityRecoveryRequired");

// Declared ahead because the callbacks in makeOver call the function, while its body reads members
// of the complete class.
class SetupWorld;
QCoro::Task<std::shared_ptr<FiscalAuthorizationCoordinator>> setupCoordinatorOf(
    SetupWorld* world, LocalFiscalScope scope);

// One paired terminal: its database and identities, the service double on TLS as its origin,
// the core double for grants and a route store the printer refresh writes.
class SetupWorld {
 public:
  // The pairing is an optional because its origin is known only once the service listens:
  // listenTls must run before baseUrl is read. The check is an EXPECT because gtest's ASSERT
  // macros return from the function, which a constructor does not allow.
  SetupWorld() {
    EXPECT_NE(service.listenTls(0), 0);
    pairing.emplace(service.baseUrl(), 3, PosServiceDouble::kTerminalId);
  }

  // Built anew on each call from the current staffToken. A test that clears the token must do so
  // before make(), since the setup service receives its client when it is built.
  PosApiClient client() const {
    PosApiClientOptions options = shortOptions();
    options.connectTimeout = std::chrono::milliseconds(3000);
    options.receiveTimeout = std::chrono::milliseconds(3000);
    // The double presents a certificate from its own authority, so the client has to be given that
    // authority for the TLS handshake to succeed.
    options.testCaCertificates = {service.caCertificate()};
    return PosApiClient::forBaseUrl(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
        QString::fromLatin1(PosServiceDouble::kTerminalToken), staffToken, std::move(options));
  }
  // The clock pointer uses the aliasing constructor of shared_ptr: it points at the clock inside
  // core but shares ownership of core, so the clock is never deleted on its own. Advancing
  // core->clock() in a test therefore moves the time these coordinators read.
  FiscalAuthorizationCoordinatorParts parts() const {
    return {core, std::shared_ptr<FiscalClock>(core, &core->clock()), nullptr};
  }
  // The generation is the part that varies. A test starting from initialize() passes the setup
  // code it received; the others use kRootGeneration.
  LocalFiscalScope scope(const QString& generation = kRootGeneration) const {
    return worldScope(generation, kSetupInstallationNo, QStringLiteral("B12345678"),
                      service.baseUrl());
  }
  // The owner registers (or changes) the generation's registration on the service.
  void ownerRegisters(const QString& generation = kRootGeneration, const char* status = "active",
                      qint64 lastRecordSequence = 0) {
    // The service is given the same scope the tests later compare with, as compact JSON. A failed
    // ASSERT_TRUE leaves this helper only; the calling test runs on with the failure recorded.
    ASSERT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(scope(generation).toJson())), lastRecordSequence,
        QString::fromLatin1(status)));
  }
  // A confirmed installation identity the owner registered.
  void ready(const char* status = "active", qint64 lastRecordSequence = 0) {
    // Puts the root identity in place locally, so tests that start here do not call initialize().
    // It grants nothing: the journal is still empty and no scope is bound until a step runs.
    ids.confirmRoot();
    ownerRegisters(kRootGeneration, status, lastRecordSequence);
  }

  // Each call returns a new service over the same database and doubles. Tests call it a second
  // time to stand for a restart: what the new service knows beyond its arguments has to come from
  // storage.
  std::unique_ptr<FiscalSetupService> make() { return makeOver(ids.identities); }
  // The callbacks hold a plain pointer to this world, so the world must outlive the service. The
  // tests ensure it by declaring the world first.
  std::unique_ptr<FiscalSetupService> makeOver(
      std::shared_ptr<LocalFiscalIdentityRepository> identities) {
    // These lambdas are not coroutines themselves; they return the task of a function that is. A
    // coroutine lambda would reach its captures through the lambda object, which may be gone when
    // it resumes, whereas the called coroutine keeps its parameters in its own frame.
    const auto coordinator = [this](LocalFiscalScope s) {
      return setupCoordinatorOf(this, std::move(s));
    };
    const auto refresh = [this](RegisteredFiscalScope registration) {
      return refreshRoutes(std::move(registration));
    };
    const auto confirmed = [this](RegisteredFiscalScope registration) {
      return routesConfirmed(std::move(registration));
    };
    // Builds the same coordinator as the ordinary callback and differs in the counter alone, which
    // lets a test tell which of the two a confirmation went through.
    const auto renewal = [this](LocalFiscalScope s) {
      ++renewals;
      return setupCoordinatorOf(this, std::move(s));
    };
    // The session callback reads sessionHolds at each call, so a test can end the session while a
    // step is running. The core passed last is the one that parts() gives the coordinators, so
    // both sides work with one core and one clock.
    return std::make_unique<FiscalSetupService>(
        client(), *pairing, QStringLiteral("S001"), std::move(identities),
        [this] { return sessionHolds; }, coordinator, renewal, refresh, confirmed, core);
  }

  // The attempt is counted before the scripted failure is thrown, so a failed refresh still
  // counts. The generation is stored only on success, which leaves the routes behind after a
  // failure.
  QCoro::Task<void> refreshRoutes(RegisteredFiscalScope registration) {
    ++printerRefreshes;
    if (printerFailure) throw *printerFailure;
    routesGeneration = registration.scope().installationGeneration();
    co_return;
  }
  // Routes count as confirmed when they were fetched for the generation of the registration asked
  // about. Clearing routesGeneration is how a test makes them stale.
  QCoro::Task<bool> routesConfirmed(RegisteredFiscalScope registration) {
    const bool same = routesGeneration == registration.scope().installationGeneration();
    co_return same;
  }

  // Writes the request journal as "status:denial_code" in id order, joined by commas: "accepted:"
  // for one accepted request, "denied:NOT_FOUND" for a denied one. The inner COALESCE is needed
  // because joining text with NULL gives NULL, which GROUP_CONCAT skips, so accepted rows would
  // vanish. The outer one turns the NULL of an empty table into text, as std::get<QString>
  // expects.
  QString rows() {
    const auto found =
        ids.select(QStringLiteral("SELECT COALESCE(GROUP_CONCAT(status || ':' || "
                                  "COALESCE(denial_code, ''), ','), '') FROM "
                                  "(SELECT * FROM pos_fiscal_authorization_requests ORDER BY id)"));
    return std::get<QString>(found.front().at(0));
  }
  qsizetype requestsTo(const QString& path) { return service.requestsTo(path).size(); }
  // Fixed to the root generation, so a fault scripted on this path affects worlds prepared with
  // ready(), not a generation made by initialize().
  static QString registrationPath() {
    return QStringLiteral("/v2/pos/android-fiscal-installations/") + kRootGeneration;
  }

  FiscalIdentityWorld ids;
  PosServiceDouble service;
  // Tests replace it before make() to give a service the pairing of another terminal.
  std::optional<FiscalPairingContext> pairing;
  std::shared_ptr<FiscalCoreDouble> core = std::make_shared<FiscalCoreDouble>();
  QString staffToken = QString::fromLatin1(PosServiceDouble::kStaffSessionToken);
  // Read by the setup service and by the coordinators through callbacks, so a change is visible to
  // a step already in progress.
  bool sessionHolds = true;
  int printerRefreshes = 0;
  int renewals = 0;  // coordinators built for a new window
  // While set, each printer refresh throws it.
  std::optional<PosApiException> printerFailure;
  QString routesGeneration;  // the generation the stored routes were fetched for
};

QCoro::Task<std::shared_ptr<FiscalAuthorizationCoordinator>> setupCoordinatorOf(
    SetupWorld* world, LocalFiscalScope scope) {
  // A new coordinator per call, over the world's own database: requests journalled by one are
  // there for the next. The shop code is the one makeOver passes to the setup service.
  const std::shared_ptr<FiscalAuthorizationCoordinator> made = createFiscalAuthorizationCoordinator(
      std::nullopt, world->client(), world->ids.database, [world] { return world->sessionHolds; },
      QStringList(), std::move(scope), QStringLiteral("S001"), world->parts());
  co_return made;
}

// "ok", "api <code> <status>", "<type>: <message>" or "FiscalIdentityRecoveryRequired".
QString setupOutcome(const TestFunction<void()>& call) {
  // The specific types are caught ahead of PosError, so one that derives from it keeps its own
  // form: a 404 reads "api NOT_FOUND 404", not a type and message. An exception of another kind
  // passes through and fails the test.
  try {
    call();
    return QStringLiteral("ok");
  } catch (const PosApiException& error) {
    return QStringLiteral("api %1 %2").arg(error.code()).arg(error.statusCode());
  } catch (const FiscalIdentityRecoveryRequired&) {
    return kSetupRecovery;
  } catch (const PosError& error) {
    return error.typeName() + QStringLiteral(": ") + error.message();
  }
}

QString setupStep(QCoro::Task<FiscalSetupSnapshot> task,
                  std::optional<FiscalSetupSnapshot>* out = nullptr) {
  // out is written only when the task completes, so a caller can tell success from failure by
  // whether it holds a value. The task is consumed here and cannot be awaited again.
  return setupOutcome([&] {
    FiscalSetupSnapshot snapshot = awaitTask(std::move(task));
    if (out) *out = snapshot;
  });
}

// For steps that must succeed. A failure is recorded with its outcome text, and the test goes on
// with an empty snapshot instead of reading a missing value.
FiscalSetupSnapshot setupValue(QCoro::Task<FiscalSetupSnapshot> task) {
  std::optional<FiscalSetupSnapshot> out;
  EXPECT_EQ(setupStep(std::move(task), &out), QStringLiteral("ok"));
  return out.value_or(FiscalSetupSnapshot{});
}

// The flags and fields of a snapshot in one line, to compare whole.
QString setupShape(const FiscalSetupSnapshot& s) {
  return QStringLiteral("code=%1 prepared=%2 registration=%3 until=%4 pending=%5 recovery=%6")
      .arg(s.setupCode.value_or(QStringLiteral("-")))
      .arg(s.prepared)
      .arg(s.registration ? s.registration->status() : QStringLiteral("-"))
      .arg(s.authorizedUntilText().value_or(QStringLiteral("-")))
      .arg(s.printingPending)
      .arg(s.recovery);
}

// The double's grant window ends a day after 2025-01-01T00:00:00.000Z.
const QString kSetupUntil = QStringLiteral("2025-01-02T00:00:00.000Z");

// Starts without ready(): the identity comes from initialize(), and the setup code it returns is
// the generation the owner then registers. The steps build on each other, so their order matters.
TEST(FiscalSetupServiceHttps, PreparesRegistersConfirmsAndRestoresOnANewService) {
  SetupWorld w;
  const auto service = w.make();
  EXPECT_EQ(setupShape(setupValue(service->inspect())),
            QStringLiteral("code=- prepared=0 registration=- until=- pending=0 recovery=0"));

  const FiscalSetupSnapshot initialized = setupValue(service->initialize());
  ASSERT_TRUE(initialized.setupCode.has_value());
  const QString code = *initialized.setupCode;
  // The length of a ULID in text form.
  EXPECT_EQ(code.size(), 26);
  EXPECT_EQ(
      setupShape(initialized),
      QStringLiteral("code=%1 prepared=0 registration=- until=- pending=0 recovery=0").arg(code));

  // The owner has not registered the generation yet.
  EXPECT_EQ(setupStep(service->checkRegistration()), QStringLiteral("api NOT_FOUND 404"));
  // A refusal is journalled only against an existing request. Here there is none, so NOT_FOUND
  // leaves no trace; the case table shows the same answer denying an accepted request.
  EXPECT_EQ(w.rows(), QString());

  w.ownerRegisters(code);
  const FiscalSetupSnapshot registered = setupValue(service->checkRegistration());
  EXPECT_EQ(setupShape(registered),
            QStringLiteral("code=%1 prepared=0 registration=active until=- pending=0 recovery=0")
                .arg(code));
  EXPECT_EQ(registered.registration->scope().scopeKey(), w.scope(code).scopeKey());
  // A successful lookup also binds the scope in the database. Without that binding, a later
  // refreshPrinting ends in recovery.
  EXPECT_EQ(w.ids.text(QStringLiteral("SELECT scope_key FROM pos_fiscal_scope_bindings")),
            w.scope(code).scopeKey());

  const FiscalSetupSnapshot confirmed = setupValue(service->confirmAuthorization());
  EXPECT_EQ(setupShape(confirmed),
            QStringLiteral("code=%1 prepared=0 registration=active until=%2 pending=0 recovery=0")
                .arg(code, kSetupUntil));
  // One confirmation leaves one accepted request, one installation row, one printer refresh and
  // one grant at the service.
  EXPECT_EQ(w.rows(), QStringLiteral("accepted:"));
  EXPECT_EQ(w.ids.count("pos_fiscal_installations"), 1);
  EXPECT_EQ(w.printerRefreshes, 1);
  EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 1);

  // A new service (a new session or a restart) rebuilds the confirmation from the database.
  const auto fresh = w.make();
  // inspect on a new service reports the setup code alone: registration and window stay "-"
  // although a grant is stored. pending is 0 because the stored routes match the generation.
  EXPECT_EQ(
      setupShape(setupValue(fresh->inspect())),
      QStringLiteral("code=%1 prepared=0 registration=- until=- pending=0 recovery=0").arg(code));
  const FiscalSetupSnapshot restored = setupValue(fresh->refreshPrinting());
  EXPECT_EQ(setupShape(restored),
            QStringLiteral("code=%1 prepared=0 registration=active until=%2 pending=0 recovery=0")
                .arg(code, kSetupUntil));
  // Restoring runs the printer refresh again, from 1 to 2, but takes the window from storage: the
  // service has still issued one grant.
  EXPECT_EQ(w.printerRefreshes, 2);
  EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 1);
}

// A confirmed grant whose printer routes are behind is offered again after a restart.
TEST(FiscalSetupServiceHttps, OffersThePrinterRefreshWhileTheRoutesAreBehind) {
  SetupWorld w;
  w.ready();
  const auto service = w.make();
  setupValue(service->checkRegistration());
  setupValue(service->confirmAuthorization());
  // The grant stays accepted in the database and only the routes fall behind, so pending=1 below
  // comes from routesConfirmed answering false.
  w.routesGeneration.clear();
  EXPECT_EQ(setupShape(setupValue(w.make()->inspect())),
            QStringLiteral("code=%1 prepared=0 registration=- until=- pending=1 recovery=0")
                .arg(kRootGeneration));
  EXPECT_EQ(setupShape(setupValue(w.make()->checkRegistration())),
            QStringLiteral("code=%1 prepared=0 registration=active until=- pending=1 recovery=0")
                .arg(kRootGeneration));
}

// The cases the steps must get right, each from its own terminal state.
TEST(FiscalSetupServiceHttps, KeepsEachStepToItsSessionAndRecordsOnlyTheServicesWord) {
  // One run of a step: the world is made ready, optionally given a grant, changed by before, and
  // then act runs on a new service. Its outcome and the journal are compared, and check looks at
  // whatever else the case needs.
  struct Case {
    const char* name;
    TestFunction<void(SetupWorld&)> before;  // after ready() and, with `confirm`, a grant
    // When set, another service registers and confirms first, so the journal holds one accepted
    // request before the case begins.
    bool confirm;
    TestFunction<QString(SetupWorld&, FiscalSetupService&)> act;
    QString outcome;
    // The whole journal after act, in the form rows() gives.
    QString rows;
    TestFunction<void(SetupWorld&)> check;
  };
  const auto step = [](QCoro::Task<FiscalSetupSnapshot> (FiscalSetupService::*method)()) {
    return [method](SetupWorld&, FiscalSetupService& s) { return setupStep((s.*method)()); };
  };
  const auto confirm = [](SetupWorld&, FiscalSetupService& s) {
    return setupStep(s.confirmAuthorization());
  };
  // Yields the snapshot's line on success and the error text otherwise, so a case that throws
  // unexpectedly shows its error in the failed comparison.
  const auto shapeOf = [](QCoro::Task<FiscalSetupSnapshot> (FiscalSetupService::*method)()) {
    return [method](SetupWorld&, FiscalSetupService& s) {
      std::optional<FiscalSetupSnapshot> out;
      const QString outcome = setupStep((s.*method)(), &out);
      return out ? setupShape(*out) : outcome;
    };
  };
  // Status and code are chosen separately so that cases can pair them unusually. NOT_FOUND with
  // 404 denies the request, while the same code with 503 leaves it accepted: the status decides
  // whether a refusal is the service's word.
  const auto refuse = [](int status, const char* code) {
    return [status, code](SetupWorld& w) {
      w.service.scriptFault(
          "GET", SetupWorld::registrationPath(),
          PosDoubleFault::errorBody(
              status, QByteArrayLiteral("{\"code\":\"") + code + "\",\"message\":\"Refused.\"}"));
    };
  };
  const QString notActive = QStringLiteral("PosStateError: Fiscal installation is not active");
  const QString invalidScope =
      QStringLiteral("PosFormatError: Invalid current registered fiscal scope");
  const Case cases[] = {
      {"two confirmations without waiting",
       {},
       false,
       [](SetupWorld& w, FiscalSetupService& s) {
         setupValue(s.checkRegistration());
         // QCoro tasks start running when called, so the first command is already under way while
         // its task is unawaited. The second must be called before the first is awaited, or there
         // would be no overlap to refuse. The first then finishes normally, with a single grant.
         QCoro::Task<FiscalSetupSnapshot> first = s.confirmAuthorization();
         const QString second = setupStep(s.confirmAuthorization());
         const FiscalSetupSnapshot done = setupValue(std::move(first));
         EXPECT_EQ(done.authorizedUntilText(), kSetupUntil);
         EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 1);
         return second;
       },
       QStringLiteral("PosStateError: Fiscal setup command already running"),
       QStringLiteral("accepted:"),
       {}},
      {"a command after logout",
       [](SetupWorld& w) { w.sessionHolds = false; },
       true,
       confirm,
       kSetupChanged,
       QStringLiteral("accepted:"),
       {}},
      {"a client without a staff session",
       [](SetupWorld& w) { w.staffToken.clear(); },
       true,
       step(&FiscalSetupService::refreshPrinting),
       kSetupChanged,
       QStringLiteral("accepted:"),
       {}},
      {"another terminal's pairing",
       [](SetupWorld& w) { w.pairing.emplace(w.service.baseUrl(), 3, 999); },
       true,
       step(&FiscalSetupService::inspect),
       kSetupChanged,
       QStringLiteral("accepted:"),
       {}},
      {"a suspended registration is returned and denies the latest request",
       [](SetupWorld& w) { w.ownerRegisters(kRootGeneration, "suspended"); },
       true,
       shapeOf(&FiscalSetupService::checkRegistration),
       QStringLiteral("code=%1 prepared=0 registration=suspended until=- pending=0 recovery=0")
           .arg(kRootGeneration),
       QStringLiteral("denied:FISCAL_SETUP_INCOMPLETE"),
       {}},
      {"a registration suspended after the confirmation leaves the routes to recovery",
       [](SetupWorld& w) { w.ownerRegisters(kRootGeneration, "suspended"); }, true,
       shapeOf(&FiscalSetupService::refreshPrinting),
       QStringLiteral("code=%1 prepared=0 registration=suspended until=%2 pending=1 recovery=1")
           .arg(kRootGeneration, kSetupUntil),
       QStringLiteral("denied:FISCAL_SETUP_INCOMPLETE"),
       [](SetupWorld& w) { EXPECT_EQ(w.printerRefreshes, 1); }},
      {"a suspended registration confirms nothing",
       [](SetupWorld& w) { w.ownerRegisters(kRootGeneration, "suspended"); }, false, confirm,
       notActive, QString(),
       [](SetupWorld& w) { EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 0); }},
      {"records the service holds and no installation row",
       [](SetupWorld& w) { w.ownerRegisters(kRootGeneration, "active", 5); }, false, confirm,
       kSetupRecovery, QString(),
       [](SetupWorld& w) {
         // The service reports a last record sequence of 5 while the terminal has no installation
         // row. The step ends before it fetches the authorization keys, so no grant is requested
         // either.
         EXPECT_EQ(w.requestsTo(QStringLiteral("/v2/pos/fiscal-authorization-keys")), 0);
         EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 0);
       }},
      {"NOT_FOUND with a local registration",
       refuse(404, "NOT_FOUND"),
       true,
       step(&FiscalSetupService::checkRegistration),
       QStringLiteral("api NOT_FOUND 404"),
       QStringLiteral("denied:NOT_FOUND"),
       {}},
      {"FORBIDDEN",
       refuse(403, "FORBIDDEN"),
       true,
       step(&FiscalSetupService::checkRegistration),
       QStringLiteral("api FORBIDDEN 403"),
       QStringLiteral("denied:FORBIDDEN"),
       {}},
      {"a 503 records nothing",
       refuse(503, "NOT_FOUND"),
       true,
       step(&FiscalSetupService::checkRegistration),
       QStringLiteral("api NOT_FOUND 503"),
       QStringLiteral("accepted:"),
       {}},
      {"a 408 records nothing",
       refuse(408, "FORBIDDEN"),
       true,
       step(&FiscalSetupService::checkRegistration),
       QStringLiteral("api FORBIDDEN 408"),
       QStringLiteral("accepted:"),
       {}},
      {"an expired staff token records nothing",
       refuse(401, "UNAUTHORIZED"),
       true,
       step(&FiscalSetupService::checkRegistration),
       QStringLiteral("api UNAUTHORIZED 401"),
       QStringLiteral("accepted:"),
       {}},
      {"no answer records nothing",
       [](SetupWorld& w) {
         // Every attempt: the client may try a GET again on a closed connection.
         PosDoubleFault lost = PosDoubleFault::closeWithoutAnswer();
         lost.times = -1;
         w.service.scriptFault("GET", SetupWorld::registrationPath(), lost);
       },
       true,
       [](SetupWorld&, FiscalSetupService& s) {
         // The error code is left out of the comparison; only the status 0 of a request without an
         // answer counts. "api NETWORK_ERROR 0", for example, becomes "status 0". The space in the
         // suffix keeps a status such as 500 from matching.
         const QString outcome = setupStep(s.checkRegistration());
         return outcome.endsWith(QStringLiteral(" 0")) ? QStringLiteral("status 0") : outcome;
       },
       QStringLiteral("status 0"),
       QStringLiteral("accepted:"),
       {}},
      {"a registration that does not decode",
       [](SetupWorld& w) {
         // A 200 whose body has a status but no scope. Unlike a 503 or a lost connection, an
         // answer that cannot be decoded does deny the accepted request, for manual review.
         w.service.scriptFault(
             "GET", SetupWorld::registrationPath(),
             PosDoubleFault::answer(200, "application/json", R"({"status":"active"})"));
       },
       true,
       step(&FiscalSetupService::checkRegistration),
       invalidScope,
       QStringLiteral("denied:FISCAL_MANUAL_REVIEW_REQUIRED"),
       {}},
      {"a printer refresh failing on the network after the confirmation",
       [](SetupWorld& w) {
         // The grant is accepted before the printers are refreshed, so this failure does not undo
         // it: the step succeeds, keeps the window and reports pending=1.
         w.printerFailure =
             PosApiException(0, QStringLiteral("NETWORK_ERROR"), QStringLiteral("No connection."));
       },
       false,
       [](SetupWorld&, FiscalSetupService& s) {
         setupValue(s.checkRegistration());
         std::optional<FiscalSetupSnapshot> out;
         const QString outcome = setupStep(s.confirmAuthorization(), &out);
         return out ? setupShape(*out) : outcome;
       },
       QStringLiteral("code=%1 prepared=0 registration=active until=%2 pending=1 recovery=0")
           .arg(kRootGeneration, kSetupUntil),
       QStringLiteral("accepted:"),
       {}},
      {"a fresh service whose installation row has another authorization",
       [](SetupWorld& w) {
         // The installation row now names an authorization other than the accepted request's, so a
         // new service cannot restore the confirmation from the two and asks for recovery.
         w.ids.sql(QStringLiteral("UPDATE pos_fiscal_installations SET authorization_no = ?"),
                   {ulidEnding("Z9")});
       },
       true,
       step(&FiscalSetupService::refreshPrinting),
       kSetupRecovery,
       QStringLiteral("accepted:"),
       {}},
      {"a confirmed identity without a binding",
       {},
       false,
       shapeOf(&FiscalSetupService::inspect),
       QStringLiteral("code=%1 prepared=0 registration=- until=- pending=0 recovery=0")
           .arg(kRootGeneration),
       QString(),
       {}},
  };
  // Each case has a world of its own, so faults, counters and journal rows do not carry over to
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupWorld w;
    w.ready();
    if (c.confirm) {
      const auto first = w.make();
      setupValue(first->checkRegistration());
      setupValue(first->confirmAuthorization());
      // Checks the starting point, since a case expecting "accepted:" would otherwise prove
      // little. A failure here ends the whole test, not just this case.
      ASSERT_EQ(w.rows(), QStringLiteral("accepted:"));
    }
    // Runs after the grant and before the service is built, because the client and pairing are
    // handed over at construction.
    if (c.before) c.before(w);
    const auto service = w.make();
    // Counted after setup and construction, so the comparison below covers only what act itself
    // sent or asked.
    const qsizetype sent = w.service.requests().size();
    const size_t nativeCalls = w.ids.native.calls().size();
    EXPECT_EQ(c.act(w, *service), c.outcome);
    EXPECT_EQ(w.rows(), c.rows);
    if (c.outcome == kSetupChanged) {
      // Stopped before anything else was asked.
      EXPECT_EQ(w.service.requests().size(), sent);
      EXPECT_EQ(w.ids.native.calls().size(), nativeCalls);
    }
    if (c.check) c.check(w);
  }
}

// A failed lookup while refreshing the printer routes keeps the window; a restored confirmation,
// or the service's word against the registration, leaves it to recovery.
TEST(FiscalSetupServiceHttps, KeepsTheWindowWhenTheLookupFailsWhileRefreshingPrinting) {
  struct Case {
    const char* name;
    bool fresh;  // a new service restores the confirmation first
    int status;
    const char* code;
    QString shape;
    QString rows;
  };
  // The confirming service still has the registration in memory, so a failed lookup leaves it
  // active and only marks printing as pending.
  const QString kept =
      QStringLiteral("code=%1 prepared=0 registration=active until=%2 pending=1 recovery=0")
          .arg(kRootGeneration, kSetupUntil);
  // Here the registration is "-" and recovery is 1, though the window is still shown. It is
  // reached in two ways: FORBIDDEN, which also denies the request, and a 503 on a restored
  // confirmation, which leaves the journal accepted.
  const QString recovery =
      QStringLiteral("code=%1 prepared=0 registration=- until=%2 pending=1 recovery=1")
          .arg(kRootGeneration, kSetupUntil);
  const Case cases[] = {
      {"the confirming service, a 503", false, 503, "DEPENDENCY_UNAVAILABLE", kept,
       QStringLiteral("accepted:")},
      {"the confirming service, FORBIDDEN", false, 403, "FORBIDDEN", recovery,
       QStringLiteral("denied:FORBIDDEN")},
      {"a restored confirmation, a 503", true, 503, "DEPENDENCY_UNAVAILABLE", recovery,
       QStringLiteral("accepted:")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupWorld w;
    w.ready();
    auto service = w.make();
    setupValue(service->checkRegistration());
    setupValue(service->confirmAuthorization());
    // Replaces the confirming service, so the window can come only from the database and no
    // looked-up registration is left in memory.
    if (c.fresh) service = w.make();
    w.service.scriptFault(
        "GET", SetupWorld::registrationPath(),
        PosDoubleFault::errorBody(
            c.status, QByteArrayLiteral("{\"code\":\"") + c.code + "\",\"message\":\"No.\"}"));
    // setupValue requires success: refreshPrinting reports the failed lookup through the flags
    // instead of throwing it. The one printer refresh counted below is the confirmation's, so the
    // routes were not fetched again.
    EXPECT_EQ(setupShape(setupValue(service->refreshPrinting())), c.shape);
    EXPECT_EQ(w.rows(), c.rows);
    EXPECT_EQ(w.printerRefreshes, 1);
  }
}

TEST(FiscalSetupServiceHttps, RefusesAPrinterRefreshWithoutAConfirmation) {
  struct Case {
    const char* name;
    bool registered;
    QString outcome;
  };
  const Case cases[] = {
      {"no registration bound", false, kSetupRecovery},
      {"a registration without an accepted grant", true,
       QStringLiteral("PosStateError: Confirmed original fiscal outcome is required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupWorld w;
    w.ready();
    const auto service = w.make();
    // The lookup binds the scope but brings no grant, so the refusal changes from recovery to a
    // missing confirmed outcome.
    if (c.registered) setupValue(service->checkRegistration());
    EXPECT_EQ(setupStep(service->refreshPrinting()), c.outcome);
    EXPECT_EQ(w.printerRefreshes, 0);
  }
}

// A new window goes through the renewal coordinator and brings a second grant.
TEST(FiscalSetupServiceHttps, RenewsTheWindowThroughTheRenewalCoordinator) {
  SetupWorld w;
  w.ready();
  const auto service = w.make();
  setupValue(service->checkRegistration());
  setupValue(service->confirmAuthorization());
  // The first confirmation uses the ordinary coordinator callback.
  EXPECT_EQ(w.renewals, 0);
  // One minute in milliseconds. A grant ends a day after the clock's time, so the end moves from
  // 00:00:00.000 to 00:01:00.000 on 2025-01-02, which shows that the window comes from a second
  // grant and not from the stored one.
  w.core->clock().advance(60000);
  const FiscalSetupSnapshot renewed = setupValue(service->confirmAuthorization(true));
  EXPECT_EQ(w.renewals, 1);
  EXPECT_EQ(w.service.fiscalAuthorizationsIssued(), 2);
  EXPECT_EQ(setupShape(renewed),
            QStringLiteral("code=%1 prepared=0 registration=active until=2025-01-02T00:01:00.000Z "
                           "pending=0 recovery=0")
                .arg(kRootGeneration));
  // The second grant adds no installation row, but the printer routes are refreshed again.
  EXPECT_EQ(w.ids.count("pos_fiscal_installations"), 1);
  EXPECT_EQ(w.printerRefreshes, 2);
}

// A logout while the registration lookup is at the service stops the step at the next check.
TEST(FiscalSetupServiceHttps, StopsAStepWhoseSessionEndsWhileItWaits) {
  SetupWorld w;
  w.ready();
  const auto service = w.make();
  w.service.scriptFault("GET", SetupWorld::registrationPath(), PosDoubleFault::hold());
  QCoro::Task<FiscalSetupSnapshot> running = service->checkRegistration();
  // Waits until the request is at the service. Ending the session earlier could stop the step at a
  // check before the lookup, which is a different path.
  waitUntil([&] { return w.service.heldCount() != 0; }, 10000);
  ASSERT_EQ(w.service.heldCount(), 1);
  w.sessionHolds = false;
  // The held lookup is let go only after the logout, so the step resumes into an ended session and
  // must stop before binding the scope.
  w.service.releaseHeld();
  EXPECT_EQ(setupStep(std::move(running)), kSetupChanged);
  EXPECT_EQ(w.ids.count("pos_fiscal_scope_bindings"), 0);
  // The command is over: the session back runs the next one.
  w.sessionHolds = true;
  EXPECT_EQ(setupStep(service->checkRegistration()), QStringLiteral("ok"));
}

// On this build the native identity stores answer nothing: every command stops at its first
// identity read, and nothing reaches the service.
TEST(FiscalSetupServiceHttps, StopsEveryCommandAtTheFirstIdentityReadOnTheDesktop) {
  SetupWorld w;
  w.ownerRegisters();
  // Uses the Android repository over the same database in place of the native double, which is why
  // the double must see no calls at the end. The owner has registered the generation, so a missing
  // registration is not what stops the commands.
  const auto service = w.makeOver(createAndroidFiscalIdentityRepository(w.ids.database));
  const QString required =
      QStringLiteral("PosUnsupportedError: Android fiscal installation identity required");
  EXPECT_EQ(setupStep(service->inspect()), required);
  EXPECT_EQ(setupStep(service->initialize()), required);
  EXPECT_EQ(setupStep(service->checkRegistration()), required);
  EXPECT_EQ(setupStep(service->confirmAuthorization()), required);
  EXPECT_EQ(setupStep(service->confirmAuthorization(true)), required);
  EXPECT_EQ(setupStep(service->refreshPrinting()), required);
  // ownerRegisters sets the double's state directly and is not counted as a request.
  EXPECT_EQ(w.service.requests().size(), 0);
  EXPECT_EQ(w.ids.native.calls().size(), 0u);
}

TEST(FiscalSetupService, RefusesToBeBuiltWithoutItsParts) {
  SetupWorld w;
  // The missing part is reported while the service is being built, not at its first command.
  EXPECT_EQ(setupOutcome([&] { w.makeOver(nullptr); }),
            QStringLiteral("PosArgumentError: Fiscal setup service requires its parts"));
}

}  // namespace
}  // namespace pos::test
