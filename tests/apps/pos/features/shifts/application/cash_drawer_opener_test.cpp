// The shell's manual drawer opening as a journalled command against the service double: one key
// per press, a lost answer sent again under the same key, a press whose answers never came
// kept until the next press settles it, and refusals kept as records.
#include <gtest/gtest.h>

#include "apps/pos/features/shifts/application/cash_drawer_opener.h"
#include "apps/pos/features/shifts/data/cash_drawer_open_journal.h"
#include "tests/apps/pos/features/shifts/shift_test_support.h"

namespace pos {
namespace {

using test::awaitTask;
using test::ShiftHome;

using test::kDrawerEvents;
const QString kDrawerScope = QStringLiteral(R"(["http://127.0.0.1",1,7,"1001"])");

class CashDrawerOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    journal = std::make_shared<SqlCashDrawerOpenJournal>(home.database);
  }

  std::optional<QString> press(const QString& token = QStringLiteral("approved-1")) {
    CashDrawerOpenRequest request;
    request.client = home.client();
    request.journal = journal;
    request.scopeKey = kDrawerScope;
    request.shiftId = shiftId;
    request.approvalToken = token;
    request.langCode = QStringLiteral("en");
    request.handleUnauthorized = [this](const std::optional<QString>&) { ++unauthorized; };
    request.newKey = [this] { return QStringLiteral("pos-cash-drawer-press-%1").arg(++presses); };
    return awaitTask(openCashDrawerCommand(std::move(request)));
  }

  QList<QByteArray> sentKeys() const {
    QList<QByteArray> keys;
    for (const auto& request : home.posts(kDrawerEvents)) keys << request.header("Idempotency-Key");
    return keys;
  }

  std::vector<POSLocalQueueItem> rows() {
    return awaitTask(home.database->run([](PosSqlConnection& c) {
      return c.selectRows<POSLocalQueueItem>(
          QStringLiteral("WHERE queue_type = 'cash_drawer_open_command_v1' ORDER BY id"));
    }));
  }

  ShiftHome home;
  qint64 shiftId = 0;
  std::shared_ptr<SqlCashDrawerOpenJournal> journal;
  int presses = 0;
  int unauthorized = 0;
};

TEST_F(CashDrawerOpenerTest, EveryPressIsOneCommandUnderItsOwnKey) {
  EXPECT_EQ(press(), std::nullopt);
  EXPECT_EQ(press(QStringLiteral("approved-2")), std::nullopt);
  EXPECT_EQ(sentKeys(), (QList<QByteArray>{"pos-cash-drawer-press-1", "pos-cash-drawer-press-2"}));
  const auto sent = home.posts(kDrawerEvents);
  EXPECT_EQ(
      sent[0].body,
      R"({"event_type":"drawer_open","reason":"manual_pos_cash_drawer_open","approval_token":"approved-1"})");
  EXPECT_EQ(home.drawerEvents().size(), 2u);
  EXPECT_TRUE(rows().empty());
}

TEST_F(CashDrawerOpenerTest, ALostAnswerGoesOutAgainUnderTheSameKeyAndOpensOnce) {
  home.service.scriptFault("POST", kDrawerEvents, PosDoubleFault::dropAfterActing());
  EXPECT_EQ(press(), std::nullopt);
  EXPECT_EQ(sentKeys(), (QList<QByteArray>{"pos-cash-drawer-press-1", "pos-cash-drawer-press-1"}));
  EXPECT_EQ(home.drawerEvents().size(), 1u);
  EXPECT_TRUE(rows().empty());
}

TEST_F(CashDrawerOpenerTest, APressWithoutAnyAnswerIsSettledByTheNextPress) {
  PosDoubleFault down = PosDoubleFault::closeWithoutAnswer();
  down.times = 3;
  home.service.scriptFault("POST", kDrawerEvents, down);
  const std::optional<QString> failed = press();
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->isEmpty());
  EXPECT_EQ(sentKeys().size(), 3);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, "uncertain");
  EXPECT_TRUE(home.drawerEvents().empty());

  // The next press sends the first one again, same key and body and no token: the service never
  // had it, so it refuses it for good; then the new press opens the drawer.
  home.service.clearRequests();
  EXPECT_EQ(press(QStringLiteral("approved-2")), std::nullopt);
  EXPECT_EQ(sentKeys(), (QList<QByteArray>{"pos-cash-drawer-press-1", "pos-cash-drawer-press-2"}));
  EXPECT_EQ(home.posts(kDrawerEvents)[0].body,
            R"({"event_type":"drawer_open","reason":"manual_pos_cash_drawer_open"})");
  EXPECT_EQ(home.drawerEvents().size(), 1u);
  const auto kept = rows();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].status, "failed");
  EXPECT_TRUE(kept[0].lastError.startsWith("APPROVAL_TOKEN_REQUIRED"));
}

TEST_F(CashDrawerOpenerTest, AnEarlierPressThatWasRecordedIsAcknowledgedByItsReplay) {
  // Recorded by the service, every answer lost: the row stays.
  PosDoubleFault lost = PosDoubleFault::dropAfterActing();
  lost.times = 3;
  home.service.scriptFault("POST", kDrawerEvents, lost);
  EXPECT_TRUE(press());
  EXPECT_EQ(rows().size(), 1u);
  // The replay of its key proves it; the new press is one more opening.
  EXPECT_EQ(press(QStringLiteral("approved-2")), std::nullopt);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(home.drawerEvents().size(), 2u);
}

TEST_F(CashDrawerOpenerTest, RefusalsEndThePressAndAreKept) {
  struct Case {
    int status;
    const char* code;
    bool kept;  // as a refusal record; otherwise the outcome stays open
  };
  const Case cases[] = {{403, "PERMISSION_DENIED", true},
                        {422, "VALIDATION_ERROR", true},
                        {409, "IDEMPOTENCY_REQUEST_PROCESSING", false},
                        {503, "DEPENDENCY_UNAVAILABLE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    home.sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
    home.service.clearRequests();
    PosDoubleFault refused = PosDoubleFault::errorBody(
        c.status, QStringLiteral(R"({"code":"%1","message":"No."})").arg(c.code).toUtf8());
    refused.times = 3;
    home.service.scriptFault("POST", kDrawerEvents, refused);
    const std::optional<QString> failed = press();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->isEmpty());
    EXPECT_EQ(sentKeys().size(), c.kept ? 1 : 3);
    const auto kept = rows();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].status, c.kept ? "failed" : "uncertain");
    home.service.clearFaults();
  }
}

TEST_F(CashDrawerOpenerTest, NothingIsSentWithoutApprovalClientOrJournal) {
  EXPECT_EQ(press(QStringLiteral("  ")), QString::fromLatin1(shift_error::kDrawerApprovalMissing));
  CashDrawerOpenRequest request;
  request.journal = journal;
  request.scopeKey = kDrawerScope;
  request.approvalToken = QStringLiteral("approved-1");
  EXPECT_EQ(awaitTask(openCashDrawerCommand(request)),
            QString::fromLatin1(shift_error::kClientNotReady));
  // The local database is gone: the terminal says nothing was saved and sends nothing.
  home.database->close();
  EXPECT_EQ(press(), cashDrawerOpenNotSavedText(QStringLiteral("en")));
  EXPECT_TRUE(home.posts(kDrawerEvents).isEmpty());
}

}  // namespace
}  // namespace pos
