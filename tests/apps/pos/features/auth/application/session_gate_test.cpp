/*
 * Checks which page the session gate shows as a controller restores saved state from disk. Each
 * gate test fills a SessionHome, starts the controller, builds the gate on it and waits for the
 * restore to settle before looking at currentPage(). The last test needs no controller and looks
 * at the recovery page alone, as its texts change with the widget locale.
 */
#include "apps/pos/features/auth/presentation/session_gate.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "apps/pos/features/auth/presentation/pos_identity_recovery_page.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"

namespace pos {
namespace {

using test::awaitTask;
using test::SessionHome;

TEST(SessionGate, ShowsTheScreenTheSavedStateCallsFor) {
  struct Case {
    const char* name;
    int saved;  // 0 nothing, 1 pairing, 2 pairing and staff
    const char* page;
  };
  const Case cases[] = {{"first start", 0, "activation-page"},
                        {"paired", 1, "login-page"},
                        {"signed in", 2, "session-gate-shell-slot"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHome home;
    // With 0 nothing is written, so the controller starts on empty stores; 2 adds the staff
    // session to the pairing.
    if (c.saved) home.savePairing(c.saved == 2);
    auto controller = home.start();
    QString language = "en";
    PosLanguagePageFactory page = [](const QString& lang, std::function<void(QString)>) {
      auto* w = new QWidget;
      w->setProperty("lang", lang);
      return w;
    };
    PosSessionGatePages pages;
    pages.activationPage = [page](const QString& l, auto set) {
      auto* w = page(l, set);
      w->setObjectName("activation-page");
      return w;
    };
    pages.loginPage = [page](const QString& l, auto set) {
      auto* w = page(l, set);
      w->setObjectName("login-page");
      return w;
    };
    SessionGate gate(
        controller.get(), [&] { return language; }, [](QString) {}, pages);
    // The restore has not published a result yet, so the gate starts on its loading page.
    EXPECT_EQ(gate.currentPage()->objectName(), "session-gate-loading");
    ASSERT_TRUE(SessionHome::settle(*controller));
    EXPECT_EQ(gate.currentPage()->objectName(), c.page);
    // Only the activation and login pages come from the factories above, so only they carry
    // "lang". The gate reads the language through its callback, and refresh() has to build the
    // page anew for "de" to show.
    if (c.saved < 2) {
      language = "de";
      gate.refresh();
      EXPECT_EQ(gate.currentPage()->property("lang").toString(), "de");
    }
  }
}

TEST(SessionGate, HeldRestoreShowsTheRecoveryPageWhateverThePhase) {
  SessionHome home;
  home.savePairing(false);
  // The pairing is saved first and its sealed file overwritten afterwards, so the preferences
  // still describe a paired terminal while the secrets cannot be read.
  QFile sealed(home.home.filePath("secure_store.bin"));
  ASSERT_TRUE(sealed.open(QIODevice::WriteOnly | QIODevice::Truncate));
  sealed.write("broken");
  sealed.close();
  // The controller gets store objects created after the damage, not the ones that wrote the good
  // file.
  home.reopenStores();
  auto controller = home.start();
  SessionGate gate(
      controller.get(), [] { return QString("en"); }, [](QString) {}, {});
  ASSERT_TRUE(SessionHome::settle(*controller));
  // The phase alone would call for the login page, so finding the recovery page next shows that a
  // held restore takes precedence.
  ASSERT_EQ(controller->state().phase, PosSessionPhase::locked);
  auto* page = qobject_cast<POSIdentityRecoveryPage*>(gate.currentPage());
  ASSERT_NE(page, nullptr);
  auto* button = page->findChild<QPushButton*>("pos-identity-recovery-retry");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isEnabled());
  // Busy while retrying: the page's button is disabled then.
  bool sawBusy = false;
  bool enabledWhileBusy = false;
  QObject::connect(controller.get(), &PosSessionController::changed, &gate, [&] {
    if (!controller->state().busy) return;
    sawBusy = true;
    // The page is looked up afresh on each signal, because the gate may have replaced the one
    // found earlier.
    auto* current = gate.currentPage()->findChild<QPushButton*>("pos-identity-recovery-retry");
    // One sighting of an enabled button during any busy state sticks until the check below.
    enabledWhileBusy = enabledWhileBusy || (current && current->isEnabled());
  });
  button->click();
  // Waiting for busy first matters: the later wait for not busy could otherwise pass before the
  // retry had begun.
  ASSERT_TRUE(pos::test::waitUntil([&] { return sawBusy; }, 10000));
  EXPECT_FALSE(enabledWhileBusy);
  ASSERT_TRUE(pos::test::waitUntil([&] { return !controller->state().busy; }, 10000));
  // The file is still broken, so the retry ends on the recovery page again, ready for another
  // attempt.
  auto* again = qobject_cast<POSIdentityRecoveryPage*>(gate.currentPage());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->findChild<QPushButton*>("pos-identity-recovery-retry")->isEnabled());
}

TEST(POSIdentityRecoveryPage, TextsFollowTheLocaleWithSimplifiedChinese) {
  POSIdentityRecoveryPage page({});
  // Even a Traditional Chinese locale for Taiwan is expected to give the Simplified text.
  page.setLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan));
  QCoreApplication::processEvents();
  auto* button = page.findChild<QPushButton*>("pos-identity-recovery-retry");
  EXPECT_EQ(button->text(), QString::fromUtf8("重试读取"));
  // Built from an empty argument, the page keeps its retry button disabled.
  EXPECT_FALSE(button->isEnabled());
  page.setLocale(QLocale(QLocale::Spanish));
  QCoreApplication::processEvents();
  EXPECT_EQ(button->text(), "Reintentar lectura");
}

}  // namespace
}  // namespace pos
