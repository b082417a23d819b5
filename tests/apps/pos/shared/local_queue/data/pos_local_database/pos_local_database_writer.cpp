// A writer for the killed-writer test: commits some rows, then keeps writing in
// a second transaction until it is killed.
#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>
#include <cstdio>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/support/test_helper.h"

namespace {

// The queue type and the three timestamps are the insert constructor's required values. The dedupe
// key must differ from row to row, because the table has a unique index on it.
pos::POSLocalQueueItemsCompanion row(const QString& key) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto companion = pos::POSLocalQueueItemsCompanion::insert("sync_action", key, now, now, now);
  // 50 such rows put 25,600 characters of payload into each batch of the endless transaction.
  companion.payloadJson = QString(512, 'p');
  return companion;
}

// The first transaction commits before the second begins, so the kept rows survive a kill.
QCoro::Task<void> write(pos::POSLocalDatabase& database, int committed) {
  co_await database.transaction([committed](pos::PosTransaction& tx) -> QCoro::Task<void> {
    for (int i = 0; i < committed; ++i)
      co_await tx.run([i](pos::PosSqlConnection& c) { c.insert(row(QString("kept-%1").arg(i))); });
  });
  co_await database.transaction([](pos::PosTransaction& tx) -> QCoro::Task<void> {
    // The loop has no exit, so this body never returns and its rows are never committed.
    for (int i = 0;; ++i) {
      co_await tx.run([i](pos::PosSqlConnection& c) {
        for (int j = 0; j < 50; ++j) c.insert(row(QString("lost-%1-%2").arg(i).arg(j)));
      });
      // Printed once, after 21 batches or 1,050 uncommitted rows.
      if (i == 20) {
        std::printf("writing\n");
        // Output to a pipe is buffered, so the waiting reader needs the flush.
        std::fflush(stdout);
      }
    }
  });
}

}  // namespace

POS_TEST_HELPER(pos_local_database_writer) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  pos::POSLocalDatabase database(pos::PosQueryExecutor::file(QString::fromLocal8Bit(argv[1])));
  auto task = write(database, QString::fromLocal8Bit(argv[2]).toInt());
  return app.exec();
}
