// A confirmation killed with SIGKILL: this test program runs itself as the child that confirms
// against the parent's service double over TLS and is killed while its request is held at the
// double, after the double acted and its answer was lost, or once the reply was retained but
// before it was accepted. The parent then opens the file the child left with a fresh core double
// on the same boot; the next confirmation resends the same key and body, and the double issued
// one authorization, installed once.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const char* const kAuthorizationKillOrigin = "QUORVANE_FISCAL_AUTHORIZATION_KILL_ORIGIN";
const char* const kAuthorizationKillCa = "QUORVANE_FISCAL_AUTHORIZATION_KILL_CA";

// The world's test scope, its origin the double's.
LocalFiscalScope authorizationKillScope(const QString& origin) {
  nlohmann::ordered_json scope = originalScope().toJson();
  scope["server_origin"] = origin.toStdString();
  return LocalFiscalScope::fromJson(scope);
}

std::shared_ptr<FiscalAuthorizationCoordinator> authorizationKillCoordinator(
    FiscalRepositoryWorld& world, const QString& origin, const QSslCertificate& ca) {
  PosApiClientOptions options = shortOptions();
  // Long enough that a held request outlives the parent's wait for it.
  options.connectTimeout = std::chrono::milliseconds(30000);
  options.receiveTimeout = std::chrono::milliseconds(30000);
  options.testCaCertificates = {ca};
  PosApiClient client = PosApiClient::forBaseUrl(
      origin, QString::number(PosServiceDouble::kTerminalId),
      QString::fromLatin1(PosServiceDouble::kTerminalToken),
      QString::fromLatin1(PosServiceDouble::kStaffSessionToken), std::move(options));
  FiscalAuthorizationCoordinatorParts parts{
      world.core, std::shared_ptr<FiscalClock>(world.core, &world.core->clock()), world.handover};
  return createFiscalAuthorizationCoordinator(
      std::nullopt, std::move(client), world.database, [] { return true; }, {}, world.scope,
      QStringLiteral("S001"), parts);
}

// "ok", "api <code> <status>" or "<type>: <message>".
QString authorizationKillConfirm(FiscalAuthorizationCoordinator& coordinator) {
  QString outcome = QStringLiteral("ok");
  const QString failure = repositoryOutcome([&] {
    try {
      awaitTask(coordinator.confirm());
    } catch (const PosApiException& error) {
      outcome = QStringLiteral("api %1 %2").arg(error.code()).arg(error.statusCode());
    }
  });
  return failure == QLatin1String("ok") ? outcome : failure;
}

// The child: tells the parent where its file is, then confirms; the parent's double keeps the
// confirmation waiting until the child is killed.
TEST(LocalFiscalAuthorizationKill, DISABLED_ChildConfirmsUntilKilled) {
  const QString origin = qEnvironmentVariable(kAuthorizationKillOrigin);
  ASSERT_FALSE(origin.isEmpty());
  const QSslCertificate ca(qgetenv(kAuthorizationKillCa));
  ASSERT_FALSE(ca.isNull());
  FiscalRepositoryWorld world;
  world.scope = authorizationKillScope(origin);
  const QString file =
      world.text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  reportFiscalKillFile(file);
  const auto coordinator = authorizationKillCoordinator(world, origin, ca);
  FAIL() << "the confirmation passed its kill point: "
         << authorizationKillConfirm(*coordinator).toStdString();
}

struct AuthorizationKillCase {
  const char* name;
  QByteArray method;
  QString path;
  PosDoubleFault fault;
  TestFunction<bool(PosServiceDouble&)> reached;  // the child is at its kill point
  QString rowLeft;
};

TEST(LocalFiscalAuthorizationKill, AKilledConfirmationResendsTheSameRequestAndInstallsOnce) {
  // The installation's number and generation do not depend on the origin.
  const LocalFiscalScope installed = originalScope();
  const QString issuePath = QStringLiteral("/v2/pos/fiscal-installations/") +
                            installed.installationNo() + QStringLiteral("/offline-authorizations");
  const QString statusPath = QStringLiteral("/v2/pos/android-fiscal-installations/") +
                             installed.installationGeneration() +
                             QStringLiteral("/issuance-status");
  const AuthorizationKillCase cases[] = {
      {"prepared, its request held at the double", "POST", issuePath, PosDoubleFault::hold(),
       [](PosServiceDouble& s) { return s.heldCount() == 1; }, QStringLiteral("pending")},
      {"the double acted, its answer lost", "POST", issuePath, PosDoubleFault::actThenStall(),
       [issuePath](PosServiceDouble& s) { return s.actedCount(issuePath) == 1; },
       QStringLiteral("pending")},
      {"retained, not yet accepted", "GET", statusPath, PosDoubleFault::hold(),
       [](PosServiceDouble& s) { return s.heldCount() == 1; }, QStringLiteral("historical")},
  };
  for (const AuthorizationKillCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    const QString origin = service.baseUrl();
    const LocalFiscalScope scope = authorizationKillScope(origin);
    ASSERT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(scope.toJson()))));
    service.scriptFault(c.method, c.path, c.fault);

    const FiscalKilledChild killed =
        killFiscalChild(QStringLiteral("LocalFiscalAuthorizationKill.DISABLED_*"), folder.path(),
                        {{QString::fromLatin1(kAuthorizationKillOrigin), origin},
                         {QString::fromLatin1(kAuthorizationKillCa),
                          QString::fromLatin1(service.caCertificate().toPem())}},
                        [&] { return c.reached(service); });
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
    const QString& file = killed.file;

    FiscalRepositoryWorld restarted;
    restarted.database->close();
    restarted.database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(file));
    restarted.scope = scope;
    restarted.core->clock().advance(5000);  // the same boot, a little later
    EXPECT_EQ(restarted.text(QStringLiteral(
                  "SELECT GROUP_CONCAT(status, ',') FROM pos_fiscal_authorization_requests")),
              c.rowLeft);
    const QString key =
        restarted.text(QStringLiteral("SELECT command_key FROM pos_fiscal_authorization_requests"));
    const auto coordinator =
        authorizationKillCoordinator(restarted, origin, service.caCertificate());
    if (c.method == "POST" && c.fault.kind == PosDoubleFault::Kind::hold) {
      // The service is still on the first request: the same key is busy, nothing is recorded.
      EXPECT_EQ(authorizationKillConfirm(*coordinator),
                QStringLiteral("api IDEMPOTENCY_REQUEST_PROCESSING 409"));
      EXPECT_EQ(
          restarted.text(QStringLiteral("SELECT status || ':' || COALESCE(denial_code, '') FROM "
                                        "pos_fiscal_authorization_requests")),
          QStringLiteral("pending:"));
    }
    service.releaseHeld();  // the killed child's request finishes with no one to answer
    EXPECT_EQ(authorizationKillConfirm(*coordinator), QStringLiteral("ok"));
    EXPECT_EQ(restarted.text(QStringLiteral(
                  "SELECT GROUP_CONCAT(status, ',') FROM pos_fiscal_authorization_requests")),
              QStringLiteral("accepted"));
    EXPECT_EQ(restarted.text(QStringLiteral("SELECT COUNT(*) || '' FROM pos_fiscal_installations")),
              QStringLiteral("1"));
    EXPECT_EQ(service.fiscalAuthorizationsIssued(), 1);
    const QList<PosDoubleRequest> sent = service.requestsTo(issuePath);
    ASSERT_GE(sent.size(), 2);
    for (const PosDoubleRequest& request : sent) {
      EXPECT_EQ(QString::fromUtf8(request.header("Idempotency-Key")), key);
      EXPECT_EQ(request.body, sent.front().body);
    }
    EXPECT_EQ(restarted.text(QStringLiteral("SELECT authorization_no FROM "
                                            "pos_fiscal_installations")),
              restarted.text(QStringLiteral("SELECT authorization_no FROM "
                                            "pos_fiscal_authorization_requests")));
  }
}

}  // namespace
}  // namespace pos::test
