// The login page on the offscreen platform against a locked terminal and the service double.
#include "apps/pos/features/auth/presentation/pos_login_page.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QTest>

#include "apps/pos/features/auth/application/pos_login_text.h"
#include "apps/pos/features/auth/presentation/pos_auth_shell.h"
#include "apps/pos/features/auth/presentation/session_gate.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/auth/login/login_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::kNo;
using test::LockedTerminal;
using test::packageInfoOptions;

// The real environment check, against the terminal's double.
std::shared_ptr<POSLoginEnvironmentRepository> environmentRepository() {
  // A local static, so all pages in this test program share one repository.
  static auto repository =
      std::make_shared<DefaultPOSLoginEnvironmentRepository>(packageInfoOptions("1.4.0", "27"));
  return repository;
}

// Opens a page on a locked terminal. The before function is handed to the terminal to prepare the
// stores and the service ahead of the controller's start; values written after that would come too
// late for the page's first state.
struct PageFixture {
  explicit PageFixture(pos::test::TestFunction<void(test::SessionHome&)> before = {},
                       QSize size = QSize(1280, 800))
      : terminal({}, std::move(before)), family(environmentRepository) {
    PosLoginPageOptions options;
    // The page gets plain pointers to the controller and the family, so both have to outlive it.
    options.controller = terminal.controller.get();
    options.environment = &family;
    // Records the request and reports it as done without unpairing, so the terminal stays locked
    // and the tests can look at what the page asked for.
    options.unpair = [this](QString scope, QString lang) {
      unpairs.append({scope, lang});
      return test::done();
    };
    // The fixed height gives the banner a place of its own, which the test of the opening page
    // compares with the title's.
    options.logoutBanner = [](const QString&) {
      auto* banner = new QWidget;
      banner->setObjectName("test-logout-banner");
      banner->setFixedHeight(20);
      return banner;
    };
    page = std::make_unique<PosLoginPage>(
        "en", [](QString) {}, options);
    page->resize(size);
    page->show();
    QApplication::processEvents();
  }
  // Searches anew on each call, so a widget the page has rebuilt in the meantime is found too. The
  // result is null when the name is missing or belongs to another type.
  template <typename T = QWidget>
  T* find(const char* name) const {
    return page->findChild<T*>(QString::fromLatin1(name));
  }
  void click(const char* name) {
    auto* widget = find(name);
    // Fails with the widget's name instead of passing a null pointer on to QTest.
    ASSERT_NE(widget, nullptr) << name;
    QTest::mouseClick(widget, Qt::LeftButton);
  }
  // Goes straight to the PIN form, whichever widget has the focus; the tests about focus send
  // their keys themselves.
  void key(Qt::Key key, const QString& text = {}) {
    QTest::keyClick(find("pin-login-form"), key, Qt::NoModifier);
    (void)text;
  }
  void type(const QString& text) {
    for (QChar c : text) QTest::keyClicks(find("pin-login-form"), QString(c));
  }
  bool waitFor(pos::test::TestFunction<bool()> done) { return pos::test::waitUntil(done, 10000); }
  const PosSessionState& state() const { return terminal.state(); }
  // A hidden box may still hold an old message, so it counts as no error.
  QString errorText() const {
    auto* box = page->findChild<POSAuthErrorMessage*>("pos-login-error");
    return box && box->isVisible() ? box->message() : QString();
  }

  // The order matters: the page is declared last and so destroyed first, while the controller and
  // the family it points to still exist.
  LockedTerminal terminal;
  POSLoginEnvironmentFamily family;
  QList<QPair<QString, QString>> unpairs;
  std::unique_ptr<PosLoginPage> page;
};

using test::en;

TEST(LoginPage, OpensInPinModeWithThePinAsTargetWhenALoginIdWasSaved) {
  PageFixture f;
  EXPECT_EQ(f.page->mode(), PosLoginPage::Mode::pin);
  EXPECT_EQ(f.page->pinTarget(), PosLoginPage::PinTarget::pin);
  EXPECT_EQ(f.page->staffNumber()->text(), "cashier@example.com");
  EXPECT_TRUE(f.find("pin-login-form")->isVisible());
  EXPECT_FALSE(f.find("password-login-form")->isVisible());
  EXPECT_TRUE(f.find("test-logout-banner")->isVisible());
  // The two widgets may have different parents, so their positions are compared in the page's
  // coordinates.
  EXPECT_LT(f.find("test-logout-banner")->mapTo(f.page.get(), QPoint()).y(),
            f.find("pos-login-title")->mapTo(f.page.get(), QPoint()).y());
  // One saved restaurant: a card, not a picker.
  EXPECT_NE(f.find("pos-login-current-restaurant"), nullptr);
  EXPECT_EQ(f.find("pos-login-restaurant-picker"), nullptr);
  EXPECT_NE(f.find("pos-login-restaurant-visual"), nullptr);
}

TEST(LoginPage, ARememberedPasswordOpensPasswordModeButIsNeverRevealed) {
  // Both entries are needed, the flag in the preferences and the password in the secret store, and
  // both must be there before the page is built.
  PageFixture f([](test::SessionHome& home) {
    test::awaitTask(home.prefs->setBool(pos_session_keys::pref("remember_password"), true));
    test::awaitTask(home.platformSecrets->write(pos_session_keys::secure("password"), "s3cret"));
  });
  EXPECT_EQ(f.page->mode(), PosLoginPage::Mode::password);
  EXPECT_EQ(f.page->account()->text(), "cashier@example.com");
  EXPECT_EQ(f.page->password()->text(), "s3cret");
  EXPECT_TRUE(f.page->rememberPassword());
  EXPECT_TRUE(f.find<QCheckBox>("pos-login-remember-password")->isChecked());
  auto* field = f.find<PosVirtualInputField>("pos-login-password");
  // One bullet for each of the six characters of "s3cret".
  EXPECT_EQ(field->shownText(), QString(6, QChar(0x2022)));
  // The button has no effect on a password that came from the store; just one typed here can be
  // shown.
  f.click("pos-login-password-visibility");
  EXPECT_FALSE(f.page->isPasswordShown());
  EXPECT_NE(f.find<PosVirtualInputField>("pos-login-password")->shownText(), "s3cret");
  // Cleared and typed anew, it may be shown.
  f.page->password()->setText("");
  f.page->password()->setText("typed");
  f.click("pos-login-password-visibility");
  QApplication::processEvents();
  EXPECT_TRUE(f.page->isPasswordShown());
  EXPECT_EQ(f.find<PosVirtualInputField>("pos-login-password")->shownText(), "typed");
}

// Keys typed at the counter go to the window: the shown page has the focus where they belong.
TEST(LoginPage, TheShownPageTakesTheKeysWithoutATap) {
  PageFixture f;
  f.page->activateWindow();
  // The form may not be built yet when the window first shows.
  QWidget* form = nullptr;
  ASSERT_TRUE(f.waitFor([&] {
    form = f.find("pin-login-form");
    return form && form->hasFocus();
  }));
  QTest::keyClicks(form, "12");
  // The digits go to whichever field is the current target, so the check follows the target.
  EXPECT_EQ(f.page->pinTarget() == PosLoginPage::PinTarget::pin ? f.page->pin()
                                                                : f.page->staffNumber()->text(),
            "12");
}

TEST(LoginPage, HardwareKeysFillTheStaffNumberInUpperCase) {
  PageFixture f;
  f.page->changePinInputTarget(PosLoginPage::PinTarget::staffNumber);
  // Escape empties the current target, here the number offered from the last login.
  f.key(Qt::Key_Escape);
  EXPECT_TRUE(f.page->staffNumber()->text().isEmpty());
  f.type("s0-1");
  EXPECT_EQ(f.page->staffNumber()->text(), "S0-1");
  // A full stop is not a staff-number character.
  QKeyEvent dot(QEvent::KeyPress, Qt::Key_Period, Qt::NoModifier, ".");
  EXPECT_FALSE(f.page->handleHardwareKey(&dot));
  // Four characters are there already, so 40 more would make 44; the field stops at 32, and
  // Backspace then takes one off.
  f.type(QString(40, u'7'));
  EXPECT_EQ(f.page->staffNumber()->text().size(), 32);
  f.key(Qt::Key_Backspace);
  EXPECT_EQ(f.page->staffNumber()->text().size(), 31);
}

// After a lock the page offers the last cashier's number selected, as a text field selects its
// text: the same cashier types the PIN, the next one types a number of their own over it (a
// letter cannot begin a PIN), and Ctrl+A or Tab back to the number select it again. Keys:
// "\n" Enter, "\t" Tab, "\b" Backspace, "\x01" Ctrl+A.
TEST(LoginPage, TheOfferedStaffNumberIsSelectedSoTheNextCashierTypesOverIt) {
  // The last three members are the page's state after all keys have been sent.
  struct Case {
    const char* name;
    const char* keys;
    const char* staffNumber;
    const char* pin;
    PosLoginPage::PinTarget target;
  };
  using Target = PosLoginPage::PinTarget;
  // A hex escape runs on through every hex digit that follows: "\x01s001" works because "s" is
  // none, but a digit or a letter from a to f straight after it would be swallowed. In the fourth
  // row Backspace removes the whole selected number. In the last one "s" replaces the offer, so
  // Backspace takes just the "0" and "02" completes "S02".
  const Case cases[] = {
      {"the same cashier types the PIN", "123456", "cashier@example.com", "123456", Target::pin},
      {"the next cashier types a number", "s002\n1234", "S002", "1234", Target::pin},
      {"Ctrl+A selects it again", "s002\n\x01s001", "S001", "", Target::staffNumber},
      {"Tab back selects it", "s002\n\t\b", "", "", Target::staffNumber},
      {"typing after the replacement adds", "s0\b02", "S02", "", Target::staffNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each case, as the selection exists just until the first key that replaces it.
    PageFixture f;
    EXPECT_TRUE(f.page->staffNumberSelected());
    for (const char* k = c.keys; *k; ++k) {
      switch (*k) {
        case '\n':
          f.key(Qt::Key_Return);
          break;
        case '\t':
          f.key(Qt::Key_Tab);
          break;
        case '\b':
          f.key(Qt::Key_Backspace);
          break;
        case '\x01':
          QTest::keyClick(f.find("pin-login-form"), Qt::Key_A, Qt::ControlModifier);
          break;
        default:
          f.type(QString(QLatin1Char(*k)));
      }
    }
    EXPECT_EQ(f.page->staffNumber()->text(), QString::fromLatin1(c.staffNumber));
    EXPECT_EQ(f.page->pin(), QString::fromLatin1(c.pin));
    EXPECT_EQ(f.page->pinTarget(), c.target);
  }
  // Shown again (the next lock), the number is selected again.
  PageFixture f;
  f.type("s002");
  f.key(Qt::Key_Return);
  // Typing over the number has used up the selection, so the check after the next show proves that
  // it was made anew.
  EXPECT_FALSE(f.page->staffNumberSelected());
  f.page->hide();
  f.page->show();
  EXPECT_TRUE(f.page->staffNumberSelected());
}

TEST(LoginPage, PinTargetTakesSixDigitsAndEnterSubmitsOnlyThen) {
  PageFixture f;
  f.page->changePinInputTarget(PosLoginPage::PinTarget::staffNumber);
  f.key(Qt::Key_Escape);
  f.type(kNo);
  f.key(Qt::Key_Return);  // to the PIN
  EXPECT_EQ(f.page->pinTarget(), PosLoginPage::PinTarget::pin);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  // The number was just typed and is no longer selected, so here a letter is refused and does not
  // start a new number.
  EXPECT_FALSE(f.page->handleHardwareKey(&letter));
  f.type("12345");
  EXPECT_EQ(f.page->pin(), "12345");
  f.key(Qt::Key_Enter);
  EXPECT_EQ(f.page->pin(), "12345");  // five digits: nothing
  // The short PIN stays in the field, and nothing has been sent to the service.
  EXPECT_TRUE(f.terminal.home.service.requestsTo("/v2/pos/login").isEmpty());
  // The "6" completes the PIN and the "7" is dropped.
  f.type("67");
  EXPECT_EQ(f.page->pin(), "123456");  // at most six
  f.key(Qt::Key_Tab);
  EXPECT_EQ(f.page->pinTarget(), PosLoginPage::PinTarget::staffNumber);
  // Back to the PIN, which now has its six digits, so Return submits.
  f.key(Qt::Key_Tab);
  f.key(Qt::Key_Return);
  // Emptied at the moment of submitting, without waiting for the answer.
  EXPECT_TRUE(f.page->pin().isEmpty());
  ASSERT_TRUE(f.waitFor([&] { return f.state().phase == PosSessionPhase::authenticated; }));
}

TEST(LoginPage, KeypadWorksWhileSigningInButSubmitAndModesDoNot) {
  PageFixture f;
  f.page->changePinInputTarget(PosLoginPage::PinTarget::staffNumber);
  // This key clears the current target, so here it removes the offered staff number and not the
  // PIN.
  f.click("pos-pin-key-clear");
  for (const char* k : {"S", "0", "0", "1"}) f.page->pressLoginKey(k);
  f.page->changePinInputTarget(PosLoginPage::PinTarget::pin);
  for (const char* k : {"9", "9", "9", "9", "9", "9"}) {
    QTest::mouseClick(f.find(("pos-pin-key-" + std::string(k)).c_str()), Qt::LeftButton);
  }
  EXPECT_EQ(f.page->pin(), "999999");
  f.click("pos-login-submit");
  // The sign-in starts within the click itself, so the controls are checked before any answer can
  // come in.
  ASSERT_TRUE(f.state().busy);
  EXPECT_FALSE(f.find("pos-login-submit")->isEnabled());
  EXPECT_FALSE(f.find("pos-login-mode-selector")->isEnabled());
  EXPECT_FALSE(f.find("pos-login-terminal-management")->isEnabled());
  EXPECT_TRUE(f.find("pos-login-submit-progress")->isVisible());
  // Submitting has emptied the field, so this digit begins the next PIN and does not follow the
  // six nines.
  f.click("pos-pin-key-4");
  EXPECT_EQ(f.page->pin(), "4");
  // The answer must also give the controls back, or a mistyped PIN would block the terminal.
  ASSERT_TRUE(f.waitFor([&] { return !f.state().busy; }));
  EXPECT_EQ(f.errorText(), en(PosLoginText::pinInvalid));
  EXPECT_TRUE(f.find("pos-login-submit")->isEnabled());
}

TEST(LoginPage, FiveDigitsSubmittedByTheButtonAskForTheWholePin) {
  PageFixture f;
  f.page->changePinInputTarget(PosLoginPage::PinTarget::pin);
  for (const char* k : {"1", "2", "3", "4", "5"}) f.page->pressLoginKey(k);
  // The button submits at any length and reports the short PIN, whereas Enter ignores it; the
  // digits are dropped as well.
  f.click("pos-login-submit");
  EXPECT_EQ(f.errorText(), en(PosLoginText::pinRequired));
  EXPECT_TRUE(f.page->pin().isEmpty());
}

TEST(LoginPage, PasswordFormMovesFocusAndSubmitsOnEnter) {
  PageFixture f;
  f.click("pos-login-mode-password");
  ASSERT_EQ(f.page->mode(), PosLoginPage::Mode::password);
  // Changing the mode discards a PIN that was begun.
  EXPECT_TRUE(f.page->pin().isEmpty());
  auto* account = f.find<PosVirtualInputField>("pos-login-account");
  account->setFocus();
  f.page->account()->setText(PosServiceDouble::kStaffEmail);
  // Tab goes back and forth between the two fields and stops at none of the other controls.
  QTest::keyClick(account, Qt::Key_Tab);
  auto* password = f.find<PosVirtualInputField>("pos-login-password");
  EXPECT_TRUE(password->hasFocus());
  QTest::keyClicks(password, PosServiceDouble::kStaffPassword);
  EXPECT_EQ(f.page->password()->text(), PosServiceDouble::kStaffPassword);
  QTest::keyClick(password, Qt::Key_Tab);
  EXPECT_TRUE(account->hasFocus());
  // Return in the account field just moves on; in the password field it submits.
  QTest::keyClick(account, Qt::Key_Return);
  EXPECT_TRUE(password->hasFocus());
  QTest::keyClick(password, Qt::Key_Return);
  ASSERT_TRUE(f.waitFor([&] { return f.state().phase == PosSessionPhase::authenticated; }));
}

TEST(LoginPage, RestaurantChoiceAfterALoginWithSeveralRestaurants) {
  PageFixture f;
  // The first restaurant is the terminal's own and comes without a token. The second brings a
  // terminal and a token of its own, which entering it requires.
  nlohmann::ordered_json restaurants = {
      {"restaurants",
       nlohmann::ordered_json::array(
           {{{"restaurant_id", 1},
             {"restaurant_name", "Quorvane Demo"},
             {"terminal", {{"id", PosServiceDouble::kTerminalId}, {"name", "Counter 7"}}}},
            {{"restaurant_id", 2},
             {"restaurant_name", "Second House"},
             {"terminal_token", "terminal-token-second"},
             {"terminal", {{"id", 31}, {"name", "Patio"}}}}})}};
  // The scripted answer is an ordinary success that replaces the double's own reply to the login.
  f.terminal.home.service.scriptFault(
      "POST", "/v2/pos/login",
      PosDoubleFault::answer(200, "application/json", test::loginAnswer(restaurants)));
  // Signs in through the controller and not through the form; the page has to follow the change of
  // state by itself.
  test::awaitTask(
      f.terminal.controller->login("en", kNo, PosLoginMethod::pin, PosServiceDouble::kStaffPin));
  ASSERT_EQ(f.state().phase, PosSessionPhase::selectingRestaurant);
  QApplication::processEvents();
  EXPECT_TRUE(f.find("pos-login-restaurant-list")->isVisible());
  auto* first = f.find("pos-login-restaurant-tile-1");
  auto* second = f.find("pos-login-restaurant-tile-2");
  ASSERT_TRUE(first && second);
  // One restaurant is selected from the start, so the enter button works without a tap on the
  // list.
  EXPECT_TRUE(first->property("selected").toBool());
  EXPECT_TRUE(f.find("pos-login-enter-restaurant")->isEnabled());
  QTest::mouseClick(second, Qt::LeftButton);
  QApplication::processEvents();
  // Looked up again, since the click may have rebuilt the list and left the earlier pointer
  // invalid.
  EXPECT_TRUE(f.find("pos-login-restaurant-tile-2")->property("selected").toBool());
  f.click("pos-login-enter-restaurant");
  ASSERT_TRUE(f.waitFor([&] { return f.state().phase == PosSessionPhase::authenticated; }));
  EXPECT_EQ(f.state().restaurantId, 2);
}

TEST(LoginPage, SeveralSavedRestaurantsOfferAPickerThatSwitches) {
  PageFixture f([](test::SessionHome& home) {
    PosRestaurantAccess other;
    other.restaurantId = 2;
    other.restaurantName = "Second House";
    other.terminalId = 31;
    // The registry names just the other restaurant, yet the picker has two entries: the current
    // terminal is added to the saved ones.
    nlohmann::ordered_json registry = nlohmann::ordered_json::array({other.toJson()});
    test::awaitTask(home.prefs->setString(pos_session_keys::pref("saved_restaurants_v1"),
                                          QString::fromStdString(registry.dump())));
    // The token is stored under the terminal's id, 31, and not under the restaurant's, 2.
    test::awaitTask(home.platformSecrets->write(pos_session_keys::secureRestaurantToken(31),
                                                "terminal-token-second"));
  });
  auto* picker = f.find<QComboBox>("pos-login-restaurant-picker");
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->itemData(picker->currentIndex()).toLongLong(), PosServiceDouble::kTerminalId);
  const int other = picker->currentIndex() == 0 ? 1 : 0;
  // QComboBox emits activated for a user's choice and not for setCurrentIndex(), so the signal is
  // sent by hand.
  picker->setCurrentIndex(other);
  Q_EMIT picker->activated(other);
  // The id alone could change while the switch is still under way, so the test also waits for the
  // controller to be idle.
  ASSERT_TRUE(f.waitFor([&] { return f.state().terminalId == 31 && !f.state().busy; }));
  EXPECT_EQ(f.state().phase, PosSessionPhase::locked);
}

TEST(LoginPage, UnpairAsksFirstAndCancelChangesNothing) {
  PageFixture f;
  // Cancel comes first, so the second round also shows that a cancelled dialog can be opened
  // again.
  for (bool confirm : {false, true}) {
    f.click("pos-login-terminal-management");
    auto* dialog = f.find<QDialog>("pos-login-unpair-dialog");
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QWidget*>(confirm ? "pos-login-unpair-confirm"
                                                          : "pos-login-unpair-cancel"),
                      Qt::LeftButton);
    QApplication::processEvents();
    // A widget given to deleteLater() is not sure to be gone after processEvents(). Delivering the
    // deletion here keeps the next round from finding the closed dialog under the same name.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.unpairs.size(), confirm ? 1 : 0);
  }
  // The page passes the scope of the current selection along, by which the controller can tell
  // whether the selection has changed since.
  EXPECT_EQ(f.unpairs[0].first, f.terminal.controller->buildClient().requestSessionScope());
  EXPECT_EQ(f.unpairs[0].second, "en");
  EXPECT_EQ(f.state().phase, PosSessionPhase::locked);
}

TEST(LoginPage, PinFormStacksBelow430AndIsCompactBelow650) {
  // In a 440 window the card is 408 wide and the form at most 406, so it stacks; 600 is below 650,
  // so the keys are the compact ones.
  PageFixture f({}, QSize(440, 600));  // narrow shell and form, compact height
  auto* keypad = f.find("pos-login-keypad");
  auto* staff = f.find("pos-login-staff-number");
  EXPECT_GT(keypad->mapTo(f.page.get(), QPoint()).y(), staff->mapTo(f.page.get(), QPoint()).y());
  EXPECT_EQ(f.find("pos-pin-key-1")->height(), 43);
  EXPECT_GE(f.find("pos-login-pin-target")->minimumHeight(), 78);
  f.page->resize(1280, 800);
  // The same page is laid out again, without a new one being built: the keys grow from 43 to 47
  // and the keypad moves to the right of the number.
  QApplication::processEvents();
  EXPECT_EQ(f.find("pos-pin-key-1")->height(), 47);
  EXPECT_GE(f.find("pin-login-form")->width(), 430);
  EXPECT_GT(keypad->mapTo(f.page.get(), QPoint()).x(), staff->mapTo(f.page.get(), QPoint()).x());
}

TEST(LoginPage, ARestaurantWithoutANameShowsItsNumber) {
  PageFixture f([](test::SessionHome& home) {
    // The stored name and the service's answer both have to lack it, or the start would fill it in
    // from the other.
    test::awaitTask(home.prefs->remove(pos_session_keys::pref("restaurant_name")));
    home.service.scriptFault("GET", "/v2/pos/terminals/7/bootstrap",
                             PosDoubleFault::answer(200, "application/json", "{}"));
  });
  ASSERT_TRUE(f.state().restaurantName.isEmpty());
  const QString expected = "Restaurant #1";
  auto* card = f.find("pos-login-current-restaurant");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->findChild<PosElidedLabel*>("pos-login-current-restaurant-name")->text(),
            expected);
  auto* visual = f.page->findChild<POSAuthVisualPanel*>("pos-auth-visual-panel");
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(visual->titleText(), expected);
  // The terminal's row falls back to a general wording in the same way.
  EXPECT_EQ(f.page->findChild<POSAuthFactRow*>("pos-login-terminal-fact")->value(), "POS terminal");
}

TEST(LoginPage, TheStaffNumberKeypadReplacesTheNumberAndMovesToThePin) {
  PageFixture f;
  f.click("pos-login-staff-number");
  EXPECT_EQ(f.page->pinTarget(), PosLoginPage::PinTarget::staffNumber);
  auto* dialog = f.page->findChild<PosStaffNumberKeyboardDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The keypad opens with the offered number in it, so without clearing, the typed keys could be
  // added to that.
  dialog->press("clear");
  for (const char* k : {"a", "0", "1"}) dialog->press(k);
  // Return takes the number over, in upper case, and moves the target on to an empty PIN.
  QTest::keyClick(dialog, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(f.page->staffNumber()->text(), "A01");
  EXPECT_EQ(f.page->pinTarget(), PosLoginPage::PinTarget::pin);
  EXPECT_TRUE(f.page->pin().isEmpty());
}

// A physical keyboard at the counter: keys go where the focus is, as the window system sends
// them. Tab or Enter after the staff number leaves the keypad for the PIN.
TEST(LoginPage, TabOrEnterOnThePhysicalKeyboardLeavesTheStaffNumberForThePin) {
  for (const Qt::Key leave : {Qt::Key_Tab, Qt::Key_Return}) {
    SCOPED_TRACE(leave == Qt::Key_Tab ? "Tab" : "Enter");
    PageFixture f;
    f.page->activateWindow();
    f.click("pos-login-staff-number");
    // A QPointer becomes null when the dialog is deleted on closing, so the waits and the lambda
    // below can test it without touching freed memory.
    QPointer<PosStaffNumberKeyboardDialog> dialog =
        f.page->findChild<PosStaffNumberKeyboardDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(f.waitFor([&] { return dialog->isVisible(); }));
    // The keypad is a window of its own: the keys typed go to it once it is active.
    ASSERT_TRUE(f.waitFor([&] { return QApplication::focusWidget() == dialog.data(); }));
    dialog->press("clear");
    // Finds the receiver as the window system would: the focused widget, else the open keypad,
    // else the page.
    auto focused = [&]() -> QWidget* {
      QWidget* widget = QApplication::focusWidget();
      if (widget) return widget;
      if (dialog) return dialog.data();
      return f.page.get();
    };
    auto typeKey = [&](Qt::Key key) { QTest::keyClick(focused(), key, Qt::NoModifier); };
    // The receiver is asked for before each character, because a key may move the focus.
    for (QChar c : QStringLiteral("s001")) QTest::keyClicks(focused(), QString(c));
    typeKey(leave);
    ASSERT_TRUE(f.waitFor([&] { return !dialog || !dialog->isVisible(); }));
    // The keypad closed; the window system makes the page's window active again (the offscreen
    // platform leaves that to the test), and its focus is on the PIN form.
    f.page->window()->activateWindow();
    EXPECT_TRUE(f.waitFor([&] {
      QWidget* widget = QApplication::focusWidget();
      return widget && widget->objectName() == "pin-login-form";
    }));
    // These digits go to the focused widget, not to the form by name, so they reach the PIN just
    // if the focus really returned.
    for (QChar c : QStringLiteral("123456")) QTest::keyClicks(focused(), QString(c));
    EXPECT_EQ(f.page->staffNumber()->text(), "S001");
    EXPECT_EQ(f.page->pinTarget(), PosLoginPage::PinTarget::pin);
    EXPECT_EQ(f.page->pin(), "123456");
  }
}

TEST(LoginPage, ANewcomerSignsInWithAPinThroughTheGate) {
  // The terminal and the family come before the gate, so both outlive it and the page factory that
  // captures them by reference.
  LockedTerminal terminal;
  POSLoginEnvironmentFamily family(environmentRepository);
  PosSessionGatePages pages;
  pages.loginPage = [&](const QString& lang, std::function<void(QString)> setLanguage) {
    PosLoginPageOptions options;
    options.controller = terminal.controller.get();
    options.environment = &family;
    return new PosLoginPage(lang, std::move(setLanguage), std::move(options));
  };
  pages.shell = [] {
    auto* shell = new QWidget;
    shell->setObjectName("test-shell");
    return shell;
  };
  SessionGate gate(
      terminal.controller.get(), [] { return QStringLiteral("en"); }, [](QString) {},
      std::move(pages));
  gate.resize(1280, 800);
  gate.show();
  QApplication::processEvents();
  // Null if the gate shows anything but the login page for a locked terminal.
  auto* page = qobject_cast<PosLoginPage*>(gate.currentPage());
  ASSERT_NE(page, nullptr);
  page->changePinInputTarget(PosLoginPage::PinTarget::staffNumber);
  QTest::mouseClick(page->findChild<QWidget*>("pos-pin-key-clear"), Qt::LeftButton);
  QTest::keyClicks(page->findChild<QWidget*>("pin-login-form"), "s001");
  QTest::keyClick(page->findChild<QWidget*>("pin-login-form"), Qt::Key_Return);
  for (QChar digit : QString(PosServiceDouble::kStaffPin))
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("pos-pin-key-") + digit),
                      Qt::LeftButton);
  QTest::mouseClick(page->findChild<QWidget*>("pos-login-submit"), Qt::LeftButton);
  // From here on the gate is asked, not the page pointer, since the gate has replaced the login
  // page by then.
  ASSERT_TRUE(pos::test::waitUntil([&] { return gate.currentPage()->objectName() == "test-shell"; },
                                   10000));
  // Typed as "s001" and signed in as "S001".
  EXPECT_EQ(terminal.state().staffNo, "S001");
}

TEST(LoginPage, Screenshot) {
  for (auto [w, h, name] :
       {std::tuple{1280, 800, "login-page-wide"}, std::tuple{700, 900, "login-page-narrow"}}) {
    PageFixture f({}, QSize(w, h));
    applyPOSTheme(f.page.get(), buildPOSTheme("classic_blue"));
    // Three digits leave the PIN half filled, so the picture shows both filled and empty places.
    for (const char* k : {"1", "2", "3"}) f.page->pressLoginKey(k);
    QApplication::processEvents();
    EXPECT_TRUE(test::saveWidgetScreenshot(*f.page, name));
  }
}

}  // namespace
}  // namespace pos
