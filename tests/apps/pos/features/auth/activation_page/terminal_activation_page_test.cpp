// The activation page on real widgets, driving a real session controller against the
// service double.
#include "apps/pos/features/auth/presentation/terminal_activation_page.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "apps/pos/features/auth/presentation/pos_auth_shell.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/auth/pairing/pairing_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;
using test::PairingHome;

class ActivationPage : public ::testing::Test {
 protected:
  PairingHome home;
  std::unique_ptr<PosSessionController> controller = home.startUnpaired();
  std::unique_ptr<TerminalActivationPage> page;
  QStringList languages;

  TerminalActivationPage& open(int w = 1280, int h = 800, const QString& lang = "en") {
    page = std::make_unique<TerminalActivationPage>(controller.get(), lang,
                                                    [this](QString code) { languages << code; });
    QSignalSpy loaded(page.get(), &TerminalActivationPage::pendingLoaded);
    page->resize(w, h);
    page->show();
    EXPECT_TRUE(loaded.wait(5000));
    return *page;
  }
  template <typename T = QWidget>
  T* find(const char* name) const {
    return page->findChild<T*>(QString::fromLatin1(name));
  }
  QAbstractButton* button(const char* name) const { return find<QAbstractButton>(name); }
  QString submitText() const { return button("pos-activation-submit")->text(); }
  bool shown(const char* name) const {
    QWidget* w = find(name);
    return w && w->isVisibleTo(page.get());
  }
  QString fieldError(const char* name) const {
    return find(name)->property("errorText").toString();
  }
  void type(const char* field, const QString& text) {
    auto* f = find<PosVirtualInputField>(field);
    f->controller()->setText(text);
  }
  void clickAndSettle(const char* name) {
    QTest::mouseClick(button(name), Qt::LeftButton);
    (void)pos::test::waitUntil([&] { return !controller->state().busy; }, 10000);
    QSignalSpy loaded(page.get(), &TerminalActivationPage::pendingLoaded);
    (void)loaded.wait(2000);
  }
  void screenshot(const QString& name) {
    QTest::qWait(200);  // the form's cross-fade
    EXPECT_TRUE(test::saveWidgetScreenshot(*page, name));
  }
  // A pairing whose answer was lost, as if on an earlier run.
  void losePairing() {
    home.service.scriptFault("POST", test::kPairPath, PosDoubleFault::dropAfterActing());
    PairingHome::run(*controller, controller->pair(home.service.baseUrl(), "en",
                                                   PosServiceDouble::kPairingCode));
    ASSERT_TRUE(awaitTask(controller->pendingCodePairing()));
  }
};

TEST_F(ActivationPage, FirstVisitOffersTheAccountFormAndSwitchesToTheCodeForm) {
  open();
  EXPECT_EQ(page->mode(), TerminalActivationPage::Mode::account);
  EXPECT_TRUE(find("account-activation")->isVisibleTo(page.get()));
  EXPECT_TRUE(shown("pos-activation-terminal-name"));
  EXPECT_FALSE(shown("pos-restore-pairing"));
  EXPECT_FALSE(shown("pos-restore-activation"));
  EXPECT_FALSE(shown("pos-activation-restaurants"));
  EXPECT_FALSE(shown("pos-activation-error"));
  EXPECT_EQ(submitText(), "Activate terminal");
  EXPECT_TRUE(shown("pos-activation-operations-panel"));
  EXPECT_EQ(find<POSAuthFactRow>("pos-activation-method-fact")->value(), "Admin account");
  screenshot("activation-page-account");

  type("pos-activation-password", "secret");
  QTest::mouseClick(button("pos-activation-mode-code"), Qt::LeftButton);
  EXPECT_EQ(page->mode(), TerminalActivationPage::Mode::code);
  EXPECT_TRUE(find("code-activation")->isVisibleTo(page.get()));
  EXPECT_FALSE(find("account-activation")->isVisibleTo(page.get()));
  EXPECT_EQ(find<POSAuthFactRow>("pos-activation-method-fact")->value(), "One-time code");
  EXPECT_TRUE(
      find<PosVirtualInputField>("pos-activation-password")->controller()->text().isEmpty());
  // The code field takes the focus after the next frame.
  EXPECT_TRUE(
      pos::test::waitUntil([&] { return find<QWidget>("pos-activation-code")->hasFocus(); }, 2000));
  screenshot("activation-page-code");
}

TEST_F(ActivationPage, CodeEnteredOnThePagePairsTheTerminal) {
  open();
  QTest::mouseClick(button("pos-activation-mode-code"), Qt::LeftButton);
  // An empty code stays on the page with the text under the field.
  clickAndSettle("pos-activation-submit");
  EXPECT_EQ(fieldError("pos-activation-code"), "Enter the one-time activation code.");
  EXPECT_FALSE(shown("pos-activation-error"));
  EXPECT_TRUE(find<QWidget>("pos-activation-code")->hasFocus());

  // Typed keys and Enter on the focused field, as a keyboard at the counter would.
  auto* field = find<QWidget>("pos-activation-code");
  field->setFocus();
  QTest::keyClicks(field, PosServiceDouble::kPairingCode);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(pos::test::waitUntil(
      [&] { return controller->state().phase == PosSessionPhase::locked; }, 10000));
  EXPECT_GT(controller->state().terminalId, 0);
}

TEST_F(ActivationPage, WrongCodeShowsTheServiceTextInTheErrorBox) {
  open();
  QTest::mouseClick(button("pos-activation-mode-code"), Qt::LeftButton);
  type("pos-activation-code", "PAIR-0000");
  clickAndSettle("pos-activation-submit");
  EXPECT_TRUE(shown("pos-activation-error"));
  EXPECT_EQ(find<POSAuthErrorMessage>("pos-activation-error")->message(),
            "The activation code is invalid, used, or expired. Ask an admin to generate a new "
            "one.");
}

TEST_F(ActivationPage, AccountWithSeveralRestaurantsListsThemAndBindsTheChosenOne) {
  open();
  type("pos-activation-account", PosServiceDouble::kChainAccountEmail);
  type("pos-activation-password", PosServiceDouble::kChainAccountPassword);
  type("pos-activation-terminal-name", "Front POS 1");
  clickAndSettle("pos-activation-submit");
  ASSERT_EQ(controller->state().pendingRestaurants.size(), 2);
  EXPECT_TRUE(shown("pos-activation-restaurants"));
  EXPECT_EQ(submitText(), "Bind selected store and continue");
  auto* first = button("pos-activation-restaurant-1");
  auto* second = button("pos-activation-restaurant-2");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->isChecked());
  EXPECT_FALSE(second->isChecked());
  screenshot("activation-page-restaurants");

  QTest::mouseClick(second, Qt::LeftButton);
  EXPECT_EQ(page->selectedRestaurantId(), 2);
  EXPECT_TRUE(second->isChecked());
  EXPECT_FALSE(first->isChecked());
  // The password is asked again for the binding.
  type("pos-activation-password", PosServiceDouble::kChainAccountPassword);
  clickAndSettle("pos-activation-submit");
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked)
      << controller->state().error.toStdString();
  EXPECT_EQ(controller->state().restaurantId, PosServiceDouble::kSecondRestaurantId);
}

TEST_F(ActivationPage, UntouchedRestaurantListSendsTheFirstOne) {
  open();
  type("pos-activation-account", PosServiceDouble::kChainAccountEmail);
  type("pos-activation-password", PosServiceDouble::kChainAccountPassword);
  type("pos-activation-terminal-name", "Front POS 1");
  clickAndSettle("pos-activation-submit");
  type("pos-activation-password", PosServiceDouble::kChainAccountPassword);
  clickAndSettle("pos-activation-submit");
  EXPECT_EQ(controller->state().restaurantId, PosServiceDouble::kRestaurantId);
}

TEST_F(ActivationPage, WrongPasswordIsShownUnderThePasswordField) {
  open();
  type("pos-activation-account", PosServiceDouble::kAccountEmail);
  type("pos-activation-password", "wrong");
  type("pos-activation-terminal-name", "Bar");
  clickAndSettle("pos-activation-submit");
  EXPECT_EQ(fieldError("pos-activation-password"),
            "Manager account or password is incorrect. Try again.");
  EXPECT_FALSE(shown("pos-activation-error"));
  // The eye shows the password in clear and keeps the error.
  QTest::mouseClick(button("pos-activation-password-visibility"), Qt::LeftButton);
  EXPECT_EQ(find<PosVirtualInputField>("pos-activation-password")->shownText(), "wrong");
  EXPECT_EQ(button("pos-activation-password-visibility")->toolTip(), "Hide password");
}

TEST_F(ActivationPage, LostPairingIsOfferedForResumeAndRecovery) {
  losePairing();
  open();
  // With an empty code field the first load switches to the code form.
  EXPECT_EQ(page->mode(), TerminalActivationPage::Mode::code);
  EXPECT_TRUE(shown("pos-pairing-pending-text"));
  EXPECT_TRUE(shown("pos-restore-pairing"));
  EXPECT_TRUE(shown("pos-recover-pairing-account"));
  EXPECT_EQ(page->baseUrlOverride(), home.service.baseUrl());
  screenshot("activation-page-pairing-pending");

  QTest::mouseClick(button("pos-recover-pairing-account"), Qt::LeftButton);
  EXPECT_TRUE(page->recovery());
  EXPECT_EQ(page->mode(), TerminalActivationPage::Mode::account);
  EXPECT_TRUE(find("pairing-account-recovery"));
  EXPECT_FALSE(shown("pos-activation-terminal-name"));
  EXPECT_TRUE(shown("pos-recovery-explanation"));
  EXPECT_EQ(submitText(), "Recover original pairing");

  // Enter in the password field submits while recovering.
  type("pos-activation-account", PosServiceDouble::kAccountEmail);
  type("pos-activation-password", PosServiceDouble::kAccountPassword);
  auto* password = find<QWidget>("pos-activation-password");
  password->setFocus();
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_TRUE(pos::test::waitUntil(
      [&] { return controller->state().phase == PosSessionPhase::locked; }, 10000))
      << controller->state().error.toStdString();
  EXPECT_TRUE(home.service.requestsTo(test::kRecoverPath).size() == 1);
}

TEST_F(ActivationPage, ResumedPairingSendsTheSameKeyAgain) {
  losePairing();
  open();
  QTest::mouseClick(button("pos-restore-pairing"), Qt::LeftButton);
  type("pos-activation-code", PosServiceDouble::kPairingCode);
  clickAndSettle("pos-activation-submit");
  EXPECT_EQ(controller->state().phase, PosSessionPhase::locked);
  const auto keys = home.keysSentTo(test::kPairPath);
  ASSERT_EQ(keys.size(), 2);
  EXPECT_EQ(keys[0], keys[1]);
}

TEST_F(ActivationPage, PendingActivationRestoresEmptyFieldsOnlyAndOnDemand) {
  home.service.scriptFault("POST", test::kActivatePath, PosDoubleFault::dropAfterActing());
  PairingHome::run(*controller,
                   controller->activateWithAccount(home.service.baseUrl(), "Owner@Example.test",
                                                   "en", "pw-x", 0, "Bar 2"));
  open();
  EXPECT_TRUE(shown("pos-restore-activation"));
  EXPECT_EQ(find<PosVirtualInputField>("pos-activation-account")->controller()->text(),
            "owner@example.test");
  EXPECT_EQ(find<PosVirtualInputField>("pos-activation-terminal-name")->controller()->text(),
            "Bar 2");
  EXPECT_TRUE(pos::test::waitUntil(
      [&] { return find<QWidget>("pos-activation-password")->hasFocus(); }, 2000));

  // A second page with a typed email keeps what was typed until asked.
  page.reset();
  page = std::make_unique<TerminalActivationPage>(controller.get(), "en", [](QString) {});
  find<PosVirtualInputField>("pos-activation-account")->controller()->setText("typed@x.y");
  QSignalSpy loaded(page.get(), &TerminalActivationPage::pendingLoaded);
  page->resize(1280, 800);
  page->show();
  ASSERT_TRUE(loaded.wait(5000));
  EXPECT_EQ(find<PosVirtualInputField>("pos-activation-account")->controller()->text(),
            "typed@x.y");
  EXPECT_TRUE(page->pendingActivation());
  EXPECT_TRUE(button("pos-restore-activation")->isVisible());
  EXPECT_TRUE(button("pos-restore-activation")->isEnabled());
  QTest::mouseClick(button("pos-restore-activation"), Qt::LeftButton);
  EXPECT_EQ(find<PosVirtualInputField>("pos-activation-account")->controller()->text(),
            "owner@example.test");
}

TEST_F(ActivationPage, ModeChangeClearsPasswordAndChoiceButKeepsTheRestoredEndpoint) {
  losePairing();
  open();
  ASSERT_TRUE(page->baseUrlOverride());
  QTest::mouseClick(button("pos-activation-mode-account"), Qt::LeftButton);
  type("pos-activation-password", "pw");
  QTest::mouseClick(button("pos-activation-mode-code"), Qt::LeftButton);
  EXPECT_TRUE(
      find<PosVirtualInputField>("pos-activation-password")->controller()->text().isEmpty());
  EXPECT_EQ(page->selectedRestaurantId(), 0);
  EXPECT_EQ(page->baseUrlOverride(), home.service.baseUrl());
}

TEST_F(ActivationPage, KeysMoveTheFocusThroughTheAccountForm) {
  open();
  auto* email = find<QWidget>("pos-activation-account");
  auto* name = find<QWidget>("pos-activation-terminal-name");
  email->setFocus();
  QTest::keyClick(email, Qt::Key_Tab);
  EXPECT_TRUE(find<QWidget>("pos-activation-password")->hasFocus());
  QTest::keyClick(find<QWidget>("pos-activation-password"), Qt::Key_Return);
  EXPECT_TRUE(pos::test::waitUntil([&] { return name->hasFocus(); }, 2000));
  QTest::keyClick(name, Qt::Key_Tab);
  EXPECT_TRUE(email->hasFocus());
  EXPECT_TRUE(home.service.requestsTo(test::kActivatePath).isEmpty());
}

TEST_F(ActivationPage, BusyCommandDisablesTheActionsAndSaysSo) {
  home.service.scriptFault("POST", test::kPairPath, PosDoubleFault::stall());
  open();
  QTest::mouseClick(button("pos-activation-mode-code"), Qt::LeftButton);
  type("pos-activation-code", "PAIR-2468");
  QTest::mouseClick(button("pos-activation-submit"), Qt::LeftButton);
  EXPECT_TRUE(pos::test::waitUntil([&] { return controller->state().busy; }, 2000));
  EXPECT_EQ(submitText(), "Activating...");
  EXPECT_FALSE(button("pos-activation-submit")->isEnabled());
  EXPECT_FALSE(find("pos-activation-mode-selector")->isEnabled());
  EXPECT_TRUE(find("pos-activation-submit-busy")->isVisibleTo(page.get()));
  screenshot("activation-page-busy");
  // The stalled request times out and the page is usable again.
  EXPECT_TRUE(pos::test::waitUntil([&] { return !controller->state().busy; }, 10000));
  EXPECT_TRUE(button("pos-activation-submit")->isEnabled());
}

TEST_F(ActivationPage, TextsFollowTheLanguageAndTheLanguageActionIsTheGates) {
  open(1280, 600, "es");
  EXPECT_EQ(submitText(), "Activar terminal");
  EXPECT_EQ(find<QLabel>("pos-activation-heading")->text(), "Activar este TPV");
  // Less than 650 high: the smaller heading.
  EXPECT_EQ(find<QLabel>("pos-activation-heading")->font().pixelSize(), 24);
  page.reset();
  open(1280, 800, "zh-TW");
  EXPECT_EQ(submitText(), "激活本终端");
  EXPECT_EQ(find<QLabel>("pos-activation-heading")->font().pixelSize(), 28);
}

}  // namespace
}  // namespace pos
