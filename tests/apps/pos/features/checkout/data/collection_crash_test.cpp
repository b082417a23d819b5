// A terminal killed while it prepares payments: every journalled row is whole and opens to the
// request it was prepared with, and the database file is intact.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/checkout/data/checkout_store_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/crash_child.h"

namespace pos {
namespace {

using test::awaitTask;

// Lets a helper process prepare payments in a temporary home, kills it after it has announced its
// eighth, then opens the same home in this process and checks the database and each stored row.
// The order id links both sides: it gives the index from which crashCommand rebuilds the expected
// payment.
TEST(CollectionCrash, AKilledPrepareLeavesWholeRowsThatOpen) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  test::CrashChild helper;
  ASSERT_TRUE(helper.start(QStringLiteral(COLLECTION_CRASH_HELPER), {dir.path()}));
  helper.waitForOutput("prepared 8\n");
  ASSERT_TRUE(helper.output().contains("prepared 8\n")) << helper.diagnostics();
  helper.kill();

  test::CheckoutHome home(dir.path());
  const auto [integrity, orders] = awaitTask(home.database->run([](PosSqlConnection& c) {
    QList<qint64> ids;
    for (const auto& row : c.select(QStringLiteral("SELECT order_id FROM pos_collection_commands")))
      ids << std::get<qint64>(row.at(0));
    return std::make_pair(std::get<QString>(*c.scalar("PRAGMA integrity_check")), ids);
  }));
  EXPECT_EQ(integrity, "ok");
  // The helper keeps preparing until the kill lands, so more than eight rows may be there.
  ASSERT_GE(orders.size(), 8);
  for (qint64 orderId : orders) {
    // Order 1003 gives i = 3, hence bill 5003 and amount 103.
    const int i = int(orderId - 1000);
    const CollectionCommand expected = test::crashCommand(i);
    const auto found =
        awaitTask(home.journal->findUnresolved(orderId, expected.scope, {expected.billId}));
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(found->key, expected.key);
    const CollectionRequest opened = awaitTask(home.store->open(*found));
    EXPECT_EQ(opened.text(), CollectionRequest::original(expected, std::nullopt, 7).text()) << i;
  }
}

}  // namespace
}  // namespace pos
