/*
 * Drives the sign-out recovery widgets with a real session controller, an on-disk database and a
 * service double, and checks their texts, visibility and requests. Most tests start from one
 * journal row that needs staff action, then build a banner or dialog on the controller and look up
 * its parts by object name, so those names belong to the contract. Status changes are expected to
 * show at once, while work that reads the database or calls the service is awaited by polling.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>

#include "apps/pos/features/auth/presentation/pos_handoff_gate.h"
#include "apps/pos/features/auth/presentation/pos_logout_details_dialog.h"
#include "apps/pos/features/auth/presentation/pos_logout_recovery_scope.h"
#include "apps/pos/features/auth/presentation/pos_logout_status_banner.h"
#include "apps/pos/features/auth/presentation/session_gate.h"
#include "tests/apps/pos/features/auth/logout/logout_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;
using test::LogoutHome;
using test::SessionHome;

// A missing label yields a placeholder with its name instead of a null dereference, so a failed
// comparison says which label was absent.
QString labelText(const QWidget& root, const char* name) {
  auto* label = root.findChild<QLabel*>(name);
  return label ? label->text() : QString("<missing %1>").arg(name);
}

class LogoutScreens : public ::testing::Test {
 protected:
  // Signed in, with one row of an earlier session recorded under an older terminal credential
  // that the service answered with a 401.
  void startWithStuckRow() {
    home.savePairing(true);
    controller = home.startWithLogout();
    ASSERT_TRUE(SessionHome::settle(*controller));
    // Same service and terminal id as the pairing, but another terminal token: this is the
    // combination that can be signed again with the current credential.
    older = POSSessionRevocation::create(home.service.baseUrl(), PosServiceDouble::kTerminalId,
                                         "terminal-token-old", "staff-earlier");
    awaitTask(home.logout->repository().prepare(older));
    SqlPOSRevocationJournal journal(home.database);
    // Marks the row through the journal alone, so no request is made and the service's log stays
    // empty for the tests that count requests. The attempt count becomes 1, which the details
    // dialog shows later.
    awaitTask(journal.defer(older.key(), true, QDateTime::currentDateTimeUtc()));
    // The row was written past the controller; this pass brings it into the status the widgets
    // read. It is not a manual run, so a row that needs action is not sent.
    awaitTask(controller->retryPendingLogout(false));
  }
  // Searches every top-level window, since the tests hold no pointer to the confirmation dialog.
  // Returns the first match, or null when no such button exists, so callers assert on it before
  // clicking.
  QPushButton* button(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = w->findChild<QPushButton*>(name)) return b;
    return nullptr;
  }

  // Declared before the controller, so it is destroyed after it: the controller goes away while
  // its stores and the service double still exist.
  LogoutHome home;
  std::unique_ptr<PosSessionController> controller;
  // Only a valid starting value, because create() refuses empty tokens and a zero terminal id;
  // startWithStuckRow() replaces it.
  POSSessionRevocation older = POSSessionRevocation::create("https://x.test", 1, "t", "s");
};

TEST_F(LogoutScreens, BannerFollowsTheStatus) {
  startWithStuckRow();
  POSLogoutStatusBanner banner(controller.get(), "en");
  EXPECT_FALSE(banner.isHidden());
  EXPECT_EQ(labelText(banner, "pos-logout-status-message"),
            "A previous sign-out is not confirmed by the server. Retry or contact support.");
  auto* verify = banner.findChild<QPushButton*>("pos-logout-reauthorize");
  EXPECT_FALSE(verify->isHidden());
  EXPECT_TRUE(banner.findChild<QPushButton*>("pos-logout-retry")->isEnabled());

  // The same banner object must switch text without being rebuilt, and without a wait, because the
  // label is read on the next line. A local storage problem takes precedence over the pending row
  // and withdraws the verify button.
  home.logout->localStorageIssue(true);
  EXPECT_EQ(labelText(banner, "pos-logout-status-message"),
            "Sign-out recovery could not be saved safely. Retry; do not uninstall or clear app "
            "data before recovery.");
  EXPECT_TRUE(verify->isHidden());
  home.logout->localStorageIssue(false);

  // The language is fixed when a banner is built, so each language needs its own instance. "zh-TW"
  // is given the simplified Chinese texts.
  POSLogoutStatusBanner spanish(controller.get(), "es");
  EXPECT_EQ(spanish.findChild<QPushButton*>("pos-logout-details")->text(), "Ver detalles");
  POSLogoutStatusBanner chinese(controller.get(), "zh-TW");
  EXPECT_EQ(chinese.findChild<QPushButton*>("pos-logout-retry")->text(), "重试");

  controller->signOut();  // the verify button needs a signed-in staff member
  EXPECT_TRUE(verify->isHidden());
}

TEST_F(LogoutScreens, VerifyAsksFirstAndThenReSignsWithTheCurrentCredential) {
  startWithStuckRow();
  QWidget window;
  window.resize(1000, 700);
  // The window owns the banner and deletes it, hence the plain new.
  auto* banner = new POSLogoutStatusBanner(controller.get(), "en", &window);
  window.show();
  // The click has to return with the confirmation still open, because the next line looks for its
  // buttons. A dialog running its own nested event loop would block here.
  banner->findChild<QPushButton*>("pos-logout-reauthorize")->click();
  QPushButton* cancel = button("pos-logout-reauthorize-cancel");
  ASSERT_TRUE(cancel);
  cancel->click();
  // Gives a request that was started despite the cancel time to reach the service; checking at
  // once could pass too early.
  QTest::qWait(50);
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/logout").isEmpty());

  banner->findChild<QPushButton*>("pos-logout-reauthorize")->click();
  QPushButton* confirm = button("pos-logout-reauthorize-confirm");
  ASSERT_TRUE(confirm);
  confirm->click();
  // The banner hides once nothing is pending any more, so its disappearance marks the end of the
  // asynchronous send.
  ASSERT_TRUE(pos::test::waitUntil([&] { return banner->isHidden(); }, 10000));
  const auto sent = home.service.requestsTo("/v2/pos/logout");
  ASSERT_EQ(sent.size(), 1);
  // The terminal header carries the current credential, while the staff token and the key are
  // still those of the old row. The key does not depend on the terminal token, so the service sees
  // the same command as before.
  EXPECT_EQ(sent[0].header("X-Terminal-Token"), PosServiceDouble::kTerminalToken);
  EXPECT_EQ(sent[0].header("X-POS-Staff-Session-Token"), "staff-earlier");
  EXPECT_EQ(sent[0].header("Idempotency-Key"), older.key().toUtf8());
  // The signed-in session is untouched.
  EXPECT_EQ(controller->state().phase, PosSessionPhase::authenticated);
  EXPECT_TRUE(home.service.hasStaffSession(PosServiceDouble::kStaffSessionToken));
}

TEST_F(LogoutScreens, DetailsDialogListsEachRowInTheBannersLanguage) {
  startWithStuckRow();
  struct Case {
    const char* lang;
    const char* intro;
    const char* title;
    const char* reason;
    const char* terminal;
  };
  // "fr" has no texts of its own here and falls back to English; "zh-TW" gets simplified Chinese.
  const Case cases[] = {
      {"en", "This review does not submit sign-out or change the current login.", "Record 1",
       "This terminal has a newer credential. Choose “Verify with this terminal” in the notice.",
       "Original terminal: #7"},
      {"fr", "This review does not submit sign-out or change the current login.", "Record 1",
       "This terminal has a newer credential. Choose “Verify with this terminal” in the notice.",
       "Original terminal: #7"},
      {"zh-TW", "这里只核对记录，不提交退出，也不改变当前登录。", "记录 1",
       "同一终端的授权已更新，可从提示栏选择“用当前终端验证”。", "原终端: #7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    POSLogoutDetailsDialog dialog(nullptr, controller.get(), c.lang);
    // Checked before the event loop runs again: the dialog opens on its progress view and fills in
    // the records later.
    EXPECT_TRUE(dialog.findChild<QWidget*>("pos-logout-details-progress"));
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return dialog.findChild<QLabel*>("pos-logout-details-intro") != nullptr; }, 5000));
    EXPECT_EQ(labelText(dialog, "pos-logout-details-intro"), c.intro);
    // Records are numbered from 1. The labels inside a card carry no number in their names, so
    // they are searched within the card and not in the whole dialog.
    auto* card = dialog.findChild<QWidget*>("pos-logout-record-1");
    ASSERT_TRUE(card);
    EXPECT_EQ(labelText(*card, "pos-logout-record-title"), c.title);
    EXPECT_EQ(labelText(*card, "pos-logout-record-reason"), c.reason);
    // Only the end is compared, as the caption before the value depends on the language.
    EXPECT_TRUE(labelText(*card, "pos-logout-record-service").endsWith(home.service.baseUrl()));
    EXPECT_EQ(labelText(*card, "pos-logout-record-terminal"), c.terminal);
    // The single defer() in startWithStuckRow() accounts for the 1.
    EXPECT_TRUE(labelText(*card, "pos-logout-record-attempts").endsWith(": 1"));
    EXPECT_FALSE(dialog.findChild<QLabel*>("pos-logout-details-none"));
  }
}

TEST_F(LogoutScreens, DetailsDialogWithNothingPendingSaysSoAndReviewsAgain) {
  home.savePairing(true);
  controller = home.startWithLogout();
  ASSERT_TRUE(SessionHome::settle(*controller));
  POSLogoutDetailsDialog dialog(nullptr, controller.get(), "en");
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return dialog.findChild<QLabel*>("pos-logout-details-none") != nullptr; }, 5000));
  EXPECT_EQ(labelText(dialog, "pos-logout-details-none"),
            "No previous sign-out awaits confirmation.");
  // A new review goes back to the progress view at once, even though the previous answer was
  // already on screen.
  dialog.findChild<QPushButton*>("pos-logout-review-again")->click();
  EXPECT_TRUE(dialog.findChild<QWidget*>("pos-logout-details-progress"));
  // Lets work queued by the click run before polling for the result label starts.
  QTest::qWait(0);
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return dialog.findChild<QLabel*>("pos-logout-details-none") != nullptr; }, 5000));
}

TEST_F(LogoutScreens, HandoffGateShowsTheStripOnlyWhileUnpaired) {
  // Opened without a controller, because the row has to be in the database before the controller
  // is built. No pairing is saved, which leads to the unpaired phase asserted below.
  home.openLogout();
  awaitTask(home.logout->repository().prepare(home.seededRevocation()));
  // With the service unreachable the row cannot be confirmed, so it stays pending for the rest of
  // the test.
  home.service.stopListening();  // the row waits
  auto c = std::make_unique<PosSessionController>(home.options());
  // The logout stack is attached before build(), the same order startWithLogout() keeps.
  c->attachLogout(home.logout);
  c->build();
  controller = std::move(c);
  auto* gate = new SessionGate(
      controller.get(), [] { return QString("en"); }, [](QString) {}, {});
  PosHandoffGate handoff(controller.get(), gate);
  ASSERT_TRUE(SessionHome::settle(*controller));
  ASSERT_EQ(controller->state().phase, PosSessionPhase::unpaired);
  ASSERT_TRUE(pos::test::waitUntil([&] { return home.logout->status().pending == 1; }, 10000));
  // The message below belongs to a status at rest, so a retry still in progress has to end first.
  ASSERT_TRUE(LogoutHome::idle(*home.logout));
  auto* strip = handoff.findChild<QWidget*>("pos-logout-recovery-strip");
  EXPECT_FALSE(strip->isHidden());
  EXPECT_EQ(labelText(handoff, "pos-logout-recovery-message"),
            "A previous logout awaits server confirmation.");
  // The strip is added around the gate; the gate itself remains the scope's child.
  EXPECT_EQ(handoff.recoveryScope()->child(), gate);

  // Another phase: only the gate.
  controller->publish(controller->state().copyWith({.phase = PosSessionPhase::locked}));
  EXPECT_TRUE(strip->isHidden());
  // The demo phase shows the strip too, so being unpaired is not the only condition for it.
  controller->publish(controller->state().copyWith({.phase = PosSessionPhase::demo}));
  EXPECT_FALSE(strip->isHidden());
}

}  // namespace
}  // namespace pos
