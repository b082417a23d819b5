// A cloud replacement killed with SIGKILL: this test program runs itself as the child that
// prepares and issues the F3 over a real file, or captures its request, and stops at a chosen
// point until it is killed; the parent reopens the file and finds the command prepared with
// nothing of the F3 (or the act without its capture), and the step sent again writes each row
// once.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QTemporaryDir>
#include <QTimer>

#include "tests/apps/pos/shared/business/data/cloud_invoice_replacement_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"

namespace pos::test {
namespace {

const char* const kCloudKillPoint = "QUORVANE_CLOUD_REPLACEMENT_KILL_POINT";

void cloudKillPoint(sqlite3_context* context, int, sqlite3_value**) {
  awaitFiscalKill(*static_cast<const QString*>(sqlite3_user_data(context)));
}

// A temporary trigger of this connection that stops the capture's transaction right after its
// conditional update wrote the request.
void stopAfterCapture(FiscalRepositoryWorld& world, const QString& file) {
  auto work = [file](PosSqlConnection& c) {
    sqlite3_create_function_v2(c.handle(), "cloud_kill_point", 0, SQLITE_UTF8, new QString(file),
                               cloudKillPoint, nullptr, nullptr,
                               [](void* data) { delete static_cast<QString*>(data); });
    c.execute(
        QStringLiteral("CREATE TEMP TRIGGER cloud_kill AFTER UPDATE OF network_request_json "
                       "ON pos_business_operations BEGIN SELECT cloud_kill_point(); END"));
  };
  awaitTask(posOnQueueWorker(*world.database, work));
}

qint64 cloudCount(CloudReplacementWorld& w, const char* table) {
  return std::get<qint64>(
      w.world()
          .select(QStringLiteral("SELECT count(*) FROM ") + QString::fromLatin1(table))
          .front()
          .at(0));
}

// The child: "issuing" stops while the core holds the F3's preparation inside the commit,
// "capturing" inside the capture's transaction after its update.
TEST(CloudInvoiceReplacementKill, DISABLED_ChildIssuesUntilKilled) {
  const QByteArray point = qgetenv(kCloudKillPoint);
  ASSERT_TRUE(point == "issuing" || point == "capturing");
  CloudReplacementWorld w;
  const QString file =
      w.text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  QTimer watch;
  if (point == "issuing") {
    w.prepare();
    w.world().core->script(FiscalCoreOp::prepareRecord, FiscalCoreScript::generated().held());
    QObject::connect(&watch, &QTimer::timeout, [&w, file] {
      if (w.world().core->held(FiscalCoreOp::prepareRecord) > 0) awaitFiscalKill(file);
    });
    watch.start(5);
    w.issue();
  } else {
    w.issued();
    stopAfterCapture(w.world(), file);
    w.capture();
  }
  FAIL() << "the child passed its kill point";
}

TEST(CloudInvoiceReplacementKill, AKilledIssueOrCaptureLeavesTheCommandWholeAndWritesOnceAgain) {
  for (const char* point : {"issuing", "capturing"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed =
        killFiscalChild(QStringLiteral("CloudInvoiceReplacementKill.DISABLED_*"), folder.path(),
                        {{QString::fromLatin1(kCloudKillPoint), QString::fromLatin1(point)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    CloudReplacementWorld w;
    w.world().adopt(killed.file);
    w.rebuild();
    w.world().core->clock().advance(60000);  // past the floor the child's acts left
    if (QByteArray(point) == "issuing") {
      EXPECT_EQ(w.text(QStringLiteral("SELECT state FROM pos_fiscal_cloud_replacement_commands")),
                QStringLiteral("prepared"));
      EXPECT_EQ(cloudCount(w, "pos_fiscal_records"), 0);
      EXPECT_EQ(cloudCount(w, "pos_business_operations"), 0);
      EXPECT_EQ(cloudCount(w, "pos_local_queue_items"), 0);
      EXPECT_EQ(w.world().installationRow().lastRecordSequence, 0);
      const POSFiscalRecord record = w.issue();
      const POSFiscalRecord again = w.issue();
      EXPECT_EQ(again.recordHash, record.recordHash);
      EXPECT_EQ(cloudCount(w, "pos_fiscal_records"), 1);
      EXPECT_EQ(cloudCount(w, "pos_business_operations"), 1);
      EXPECT_EQ(cloudCount(w, "pos_local_queue_items"), 1);
      EXPECT_EQ(w.text(QStringLiteral("SELECT state FROM pos_fiscal_cloud_replacement_commands")),
                QStringLiteral("issued"));
    } else {
      EXPECT_EQ(w.text(QStringLiteral("SELECT network_request_json FROM pos_business_operations")),
                QStringLiteral("null"));
      EXPECT_TRUE(w.capture().freshCapture());
      EXPECT_FALSE(w.capture().freshCapture());
    }
  }
}

}  // namespace
}  // namespace pos::test
