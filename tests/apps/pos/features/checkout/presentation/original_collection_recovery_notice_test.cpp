// The order detail's notice of an unconfirmed collection over a real collection journal: nothing
// without one, the text and the button with one, the button acting only in the command's own
// scope and disabled while its settlement is open, and a new scope read afresh.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoroSignal>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "apps/pos/features/checkout/application/unresolved_collection_for_order_provider.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/presentation/original_collection_recovery_notice.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;
using test::billCommand;
using test::testScope;

// The settlement the button opens: completes when the test closes it.
class Settlement {
 public:
  QCoro::Task<> open(QString scopeKey) {
    opened.append(scopeKey);
    co_await qCoro(&door, &QObject::objectNameChanged);
  }
  void close() { door.setObjectName(door.objectName() + QLatin1Char('x')); }

  QStringList opened;
  QObject door;
};

class CollectionNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
    journal = std::make_shared<SqlCollectionCommandJournal>(database);
    collections = std::make_shared<UnresolvedCollectionForOrderProvider>(
        journal, [this]() -> std::optional<QString> { return scope; });
    host.resize(420, 200);
    new QVBoxLayout(&host);
    host.show();
  }
  void TearDown() override { database->close(); }

  OriginalCollectionRecoveryNotice* notice(qint64 orderId) {
    OriginalCollectionRecoveryNoticeServices services;
    services.collections = collections;
    services.recover = [this](QString scopeKey) { return settlement.open(std::move(scopeKey)); };
    auto* made = new OriginalCollectionRecoveryNotice(orderId, QStringLiteral("en"), services);
    host.layout()->addWidget(made);
    return made;
  }
  QAbstractButton* button(qint64 orderId) {
    return host.findChild<QAbstractButton*>(
        QStringLiteral("original-collection-recovery-%1").arg(orderId));
  }
  bool shows(QWidget* widget) {
    return pos::test::waitUntil([&] { return widget->isVisible(); }, 5000);
  }

  QTemporaryDir dir;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<SqlCollectionCommandJournal> journal;
  std::shared_ptr<UnresolvedCollectionForOrderProvider> collections;
  std::optional<QString> scope = testScope();
  Settlement settlement;
  QWidget host;
};

TEST_F(CollectionNoticeTest, AnUnconfirmedCollectionLeadsBackIntoItsSettlement) {
  awaitTask(journal->prepare(billCommand().withSealedRequest(QStringLiteral("{}"))));
  OriginalCollectionRecoveryNotice* without = notice(43);
  OriginalCollectionRecoveryNotice* with = notice(42);
  ASSERT_TRUE(shows(with));
  QTest::qWait(20);
  EXPECT_FALSE(without->isVisible());
  auto* text = with->findChild<QLabel*>("original-collection-recovery-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), posT("en", "settlement.collection_unconfirmed"));
  QAbstractButton* refresh = button(42);
  ASSERT_NE(refresh, nullptr);
  EXPECT_EQ(refresh->text(), posT("en", "settlement.refresh_ticket"));
  EXPECT_TRUE(test::saveWidgetScreenshot(host, "original-collection-recovery-notice"));

  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_EQ(settlement.opened, QStringList{testScope()});
  ASSERT_TRUE(pos::test::waitUntil([&] { return button(42) && !button(42)->isEnabled(); }, 5000));
  // Pressed again while the settlement is open: nothing more.
  with->recover();
  EXPECT_EQ(settlement.opened.size(), 1);
  settlement.close();
  ASSERT_TRUE(pos::test::waitUntil([&] { return button(42) && button(42)->isEnabled(); }, 5000));
}

TEST_F(CollectionNoticeTest, TheCommandActsOnlyInItsOwnScope) {
  awaitTask(journal->prepare(billCommand().withSealedRequest(QStringLiteral("{}"))));
  OriginalCollectionRecoveryNotice* shown = notice(42);
  ASSERT_TRUE(shows(shown));
  // Another terminal's scope: the journal holds nothing for it, so the notice goes.
  scope = testScope(1, 8);
  shown->recover();
  EXPECT_TRUE(settlement.opened.isEmpty());
  collections->contextChanged();
  EXPECT_TRUE(pos::test::waitUntil([&] { return !shown->isVisible(); }, 5000));
  // No command scope at all: nothing either.
  scope.reset();
  collections->contextChanged();
  shown->recover();
  EXPECT_TRUE(settlement.opened.isEmpty());
  // Back in its scope, read afresh.
  scope = testScope();
  collections->contextChanged();
  EXPECT_TRUE(shows(shown));
}

}  // namespace
}  // namespace pos
