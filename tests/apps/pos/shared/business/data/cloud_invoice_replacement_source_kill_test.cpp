// A source prepare killed with SIGKILL: this test program runs itself as the child that marks
// "prepare" and sends it to the parent's service double, and is killed while the double holds the
// request (which the double then acts on for nobody), once it lost the answer before the double
// acted, or once the answer is in but before its reply is kept. The parent starts again over the
// file: resumePrepare looks the request up, keeps the service's state, and sends "prepare" again
// only where the service never recorded it; the double made one claim for the key.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QTemporaryDir>

#include "tests/apps/pos/shared/business/data/cloud_source_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/crash_child_service.h"

namespace pos::test {
namespace {

const char kSourceKillBase[] = "QUORVANE_SOURCE_KILL_BASE";
const char kSourceKillAuthority[] = "QUORVANE_SOURCE_KILL_AUTHORITY";
const char kSourceKillPoint[] = "QUORVANE_SOURCE_KILL_POINT";
const QString kSourceKillKey = QStringLiteral("pos-cloud-f3-source-killed");

void sourceKillPoint(sqlite3_context* context, int, sqlite3_value**) {
  awaitFiscalKill(*static_cast<const QString*>(sqlite3_user_data(context)));
}

// A temporary trigger of the journal's connection that stops the transaction keeping a reply
// right after its update wrote it.
void stopWhileKeepingTheReply(CloudSourceWorld& w) {
  auto work = [file = w.file](PosSqlConnection& c) {
    sqlite3_create_function_v2(c.handle(), "source_kill_point", 0, SQLITE_UTF8, new QString(file),
                               sourceKillPoint, nullptr, nullptr,
                               [](void* data) { delete static_cast<QString*>(data); });
    c.execute(QStringLiteral(
        "CREATE TEMP TRIGGER source_kill AFTER UPDATE OF payload_json ON pos_local_queue_items "
        "WHEN NEW.payload_json NOT LIKE '%\"receipt_json\":null%' BEGIN SELECT "
        "source_kill_point(); END"));
  };
  awaitTask(posOnQueueWorker(*w.database, work));
}

// The child: "held" and "lost" report the file, "keeping" stops inside the reply's transaction.
TEST(CloudSourceKillChild, DISABLED_PreparesUntilKilled) {
  const QByteArray point = qgetenv(kSourceKillPoint);
  const QList<QSslCertificate> authority =
      QSslCertificate::fromData(qgetenv(kSourceKillAuthority), QSsl::Pem);
  ASSERT_EQ(authority.size(), 1);
  const QString base = qEnvironmentVariable(kSourceKillBase);
  CloudSourceWorld w(cloudSourceScope(base), CloudSourceEndpoint{base, authority.front()});
  if (point == "held") reportFiscalKillFile(w.file);
  if (point == "keeping") stopWhileKeepingTheReply(w);
  const std::unique_ptr<CloudSourceCoordinator> coordinator = w.coordinator();
  const QString outcome = cloudSourceOutcome(coordinator->prepare(w.request(kSourceKillKey), 5000));
  if (point == "lost") awaitFiscalKill(w.file);
  ADD_FAILURE() << "the prepare ended before the kill: " << outcome.toStdString();
}

TEST(CloudSourceKill, AKilledPrepareResumesToTheServicesOneClaim) {
  struct Case {
    const char* point;
    QStringList resumed;  // what resumePrepare sends
  };
  const Case cases[] = {{"held", {"commands/lookup"}},
                        {"keeping", {"commands/lookup"}},
                        {"lost", {"commands/lookup", "prepare"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    const LocalFiscalScope scope = cloudSourceScope(service.baseUrl());
    cloudSourceOriginal(service, scope);
    const QString prefix = QStringLiteral("/v2/pos/fiscal-documents/") + kCloudSourceDocument +
                           QStringLiteral("/replacement-sources/");
    const QString point = QString::fromLatin1(c.point);
    if (point == u"held") {
      service.scriptFault("POST", prefix + QStringLiteral("prepare"), PosDoubleFault::hold());
    } else if (point == u"lost") {
      service.scriptFault("POST", prefix + QStringLiteral("prepare"),
                          PosDoubleFault::closeWithoutAnswer());
    }
    const QList<QPair<QString, QString>> environment{
        {QString::fromLatin1(kSourceKillBase), service.baseUrl()},
        {QString::fromLatin1(kSourceKillAuthority),
         QString::fromLatin1(service.caCertificate().toPem())},
        {QString::fromLatin1(kSourceKillPoint), point}};
    const QString filter = QStringLiteral("CloudSourceKillChild.DISABLED_PreparesUntilKilled");
    QString file;
    if (point == u"held") {
      CrashChild child;
      ASSERT_TRUE(child.startSelf(filter, folder.path(), environment));
      ASSERT_NO_FATAL_FAILURE(killWhileTheServiceHolds(child, service));
      file = child.pointDetail(kFiscalKillPoint).value_or(QString());
    } else {
      file = killFiscalChild(filter, folder.path(), environment).file;
    }
    ASSERT_FALSE(file.isEmpty());

    // The restarted terminal finds "prepare" marked and no reply.
    CloudSourceWorld w(scope, CloudSourceEndpoint{service.baseUrl(), service.caCertificate()});
    w.open(file);
    const CloudSourceRequest request = w.request(kSourceKillKey);
    const std::optional<CloudSourceState> kept = awaitTask(w.journal().read(scope, kSourceKillKey));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(cloudSourceStateText(*kept), QStringLiteral("none +prepare"));
    service.clearRequests();
    const std::unique_ptr<CloudSourceCoordinator> coordinator = w.coordinator();
    const CloudSourceState resumed =
        awaitTask(coordinator->resumePrepare(kSourceKillKey, request.requestDigest()));
    EXPECT_EQ(cloudSourceStateText(resumed), QStringLiteral("preparing +prepare"));
    QStringList sent;
    for (const PosDoubleRequest& r : service.requests()) {
      EXPECT_EQ(r.header("Idempotency-Key"), kSourceKillKey.toUtf8());
      sent << r.path.mid(prefix.size());
    }
    EXPECT_EQ(sent, c.resumed);
    // One claim for the key: the one the service looks up is the one kept.
    EXPECT_EQ(service.actedCount(prefix + QStringLiteral("prepare")), 1);
    const CloudInvoiceReplacementSourceReceipt now =
        awaitTask(w.client().lookupCloudInvoiceReplacementSource(request));
    EXPECT_EQ(now.claimNo(), resumed.receipt()->claimNo());
    EXPECT_EQ(cloudSourceStateText(
                  awaitTask(coordinator->resumePrepare(kSourceKillKey, request.requestDigest()))),
              QStringLiteral("preparing +prepare"));
    EXPECT_EQ(service.actedCount(prefix + QStringLiteral("prepare")), 1);
  }
}

}  // namespace
}  // namespace pos::test
