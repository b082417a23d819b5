/*
 * Tests the input filter and key rows as plain functions, then the keypad and system text dialogs
 * as a user works them. The fixture opens a keypad on a shown window and records its answer and
 * how often the callback ran. Key taps, hardware keys and pasted text go through the same rules
 * for accepted characters and length, and the tests compare the dialog's value after each step.
 * The system text dialog is tested both on its own and opened from the keypad, where its text
 * either returns to the keypad or finishes it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QWidget>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_input_dialog_parts.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"
#include "apps/pos/shared/presentation/pos_system_text_input_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using T = PosVirtualKeyboardType;
// One code point but two QChar units, so a limit or a backspace that worked on units would give a
// different result in the tests below.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // outside the basic plane

struct SanitizeCase {
  T type;
  QString input;
  int maxLength;
  QString expected;
};

TEST(SanitizePosVirtualInput, TableOfKinds) {
  // For a signed amount one leading minus stays, the first separator wins and later ones go, so
  // "--12,5.3" becomes "-12,53", while the minus inside "1-2" is dropped. Limits count code
  // points: "x", an emoji and "y" cut to 2 keep the whole emoji, and two accented letters written
  // with combining marks count as four, so a limit of 3 loses the last mark.
  const std::vector<SanitizeCase> cases = {
      {T::signedDecimal, "--12,5.3", 200, "-12,53"},
      {T::signedDecimal, "1-2", 200, "12"},
      {T::decimal, "1.2.3", 200, "1.23"},
      {T::decimal, "-5", 200, "5"},
      {T::decimal, "3,5", 200, "3,5"},
      {T::integer, "12a3", 200, "123"},
      {T::integer, QString::fromUtf8("١٢3"), 200, "3"},  // Arabic-Indic digits are not 0-9
      {T::text, "abcdef", 3, "abc"},
      {T::text,
       "a\tb\nc\x7f"
       "d",
       200, "abcd"},
      {T::text, QString::fromUtf8("Ñandú 北京 Ελλάδα"), 200,
       QString::fromUtf8("Ñandú 北京 Ελλάδα")},
      {T::email, "a b@c.d", 200, "ab@c.d"},
      {T::code, "ab/CD-1", 200, "ab/CD-1"},
      {T::code, "a b#c", 200, "abc"},
      {T::networkAddress, "[fe80::1]:80 x", 200, "[fe80::1]:80x"},
      {T::password, "p\x01w", 200, "pw"},
      {T::search, "x" + kEmoji + "y", 2, "x" + kEmoji},
      {T::text, "e\u0301e\u0301", 3, "e\u0301e"},  // combining marks count as code points
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizePosVirtualInput(c.input, c.type, c.maxLength), c.expected)
        << posVirtualKeyboardTypeName(c.type).toStdString() << " " << c.input.toStdString();
  }
}

TEST(VirtualKeyboardRows, NumericBottomRows) {
  // Returns the key values of the last row, with capitals and symbols both switched off.
  auto bottom = [](T t) {
    QStringList values;
    const VirtualKeyRows rows = virtualKeyboardRows(t, false, false);
    for (const auto& k : rows.back()) values << k.value;
    return values;
  };
  EXPECT_EQ(bottom(T::integer), QStringList({"0"}));
  EXPECT_EQ(bottom(T::decimal), QStringList({",", "0", "."}));
  EXPECT_EQ(bottom(T::signedDecimal), QStringList({"±", ",", "0", "."}));
  const VirtualKeyRows integerRows = virtualKeyboardRows(T::integer, false, false);
  // The zero stands alone in the integer row and takes a double share of the width.
  EXPECT_EQ(integerRows.back()[0].flex, 2);
  const VirtualKeyRows symbolRows = virtualKeyboardRows(T::text, false, true);
  EXPECT_EQ(symbolRows[2][2].value, "'");
  const VirtualKeyRows capitalRows = virtualKeyboardRows(T::text, true, false);
  // Letters begin in the second row, so the first capital is looked up at index 1.
  EXPECT_EQ(capitalRows[1][0].value, "Q");
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(1280, 720);
    PosI18nScope::install(&window_, u"en");
    window_.show();
  }
  PosVirtualKeyboardDialog* open(T type, const QString& initial = {}, int maxLength = 200,
                                 PosVirtualKeyboardOptions options = {}) {
    // Both records start afresh, so a test that opens several dialogs reads the last one's answer
    // and count.
    result_.reset();
    calls_ = 0;
    auto* dialog = showPosVirtualKeyboard(&window_, initial, "Amount", maxLength, 1, type, options,
                                          [this](std::optional<QString> v) {
                                            result_ = v;
                                            ++calls_;
                                          });
    return dialog;
  }
  // Key buttons carry their value in the object name. A null result therefore means that this key
  // is not on the layer now shown.
  static PosButton* key(QWidget* dialog, const QString& value) {
    return dialog->findChild<PosButton*>("pos-virtual-key-" + value);
  }
  static void tap(QWidget* dialog, const QString& value) {
    PosButton* k = key(dialog, value);
    // A fatal assertion needs a void function and leaves only this helper: a missing key is
    // reported and not clicked, and the calling test goes on.
    ASSERT_NE(k, nullptr) << value.toStdString();
    QTest::mouseClick(k, Qt::LeftButton);
  }
  QWidget window_;
  // Empty outside means no answer yet; filled outside but empty inside means the dialog was
  // cancelled.
  std::optional<std::optional<QString>> result_;
  int calls_ = 0;
};

TEST_F(KeyboardTest, DoneReturnsValueAlsoWhenEmptyEscapeAndCancelReturnNothing) {
  auto* d = open(T::decimal);
  EXPECT_EQ(d->objectName(), "pos-virtual-keyboard-decimal");
  EXPECT_TRUE(d->isModal());
  QTest::mouseClick(d->findChild<PosButton*>("pos-virtual-keyboard-done"), Qt::LeftButton);
  ASSERT_TRUE(result_.has_value());
  // Done on an empty keypad answers with an empty text, which the caller can tell apart from a
  // cancel. The staff keypad differs and keeps its Done button disabled then.
  ASSERT_TRUE(result_->has_value());
  EXPECT_EQ(**result_, "");

  d = open(T::decimal, "12");
  QTest::keyClick(d, Qt::Key_Escape);
  ASSERT_TRUE(result_.has_value());
  EXPECT_FALSE(result_->has_value());
  EXPECT_EQ(calls_, 1);

  d = open(T::decimal, "12");
  QTest::mouseClick(d->findChild<PosButton*>("pos-virtual-keyboard-cancel"), Qt::LeftButton);
  EXPECT_FALSE(result_->has_value());
  d = open(T::decimal, "12");
  QTest::mouseClick(d->findChild<PosButton*>("pos-virtual-keyboard-close"), Qt::LeftButton);
  EXPECT_FALSE(result_->has_value());
  // The count restarts with each open(), so this one call belongs to the close button alone.
  EXPECT_EQ(calls_, 1);
}

TEST_F(KeyboardTest, KeysAndHardwareKeysFollowTheFilter) {
  auto* d = open(T::signedDecimal, "12");
  // The key toggles the sign at the front of the value: "12" becomes "-12" and then "12" again.
  tap(d, "±");
  EXPECT_EQ(d->value(), "-12");
  tap(d, "±");
  EXPECT_EQ(d->value(), "12");
  tap(d, ",");
  tap(d, "5");
  tap(d, ".");  // a second separator is dropped
  EXPECT_EQ(d->value(), "12,5");
  // The letter is refused and so is a minus behind digits, which leaves the 7 to be added.
  QTest::keyClicks(d, "a7-");
  EXPECT_EQ(d->value(), "12,57");
  QTest::keyClick(d, Qt::Key_Backspace);
  EXPECT_EQ(d->value(), "12,5");
  // Delete clears the whole value, where Backspace takes one character.
  QTest::keyClick(d, Qt::Key_Delete);
  EXPECT_EQ(d->value(), "");
  QTest::keyClicks(d, "42");
  QTest::keyClick(d, Qt::Key_Return);
  EXPECT_EQ(result_->value_or("?"), "42");
}

TEST_F(KeyboardTest, PlusMinusRespectsLengthAndKind) {
  // Three digits fill the limit of 3, so a minus would be a fourth character and the key has to
  // leave the value alone.
  auto* d = open(T::signedDecimal, "123", 3);
  tap(d, "±");
  EXPECT_EQ(d->value(), "123");
  d->reject();
  d = open(T::decimal, "12");
  // The decimal layout has no such button to click, so the value is handed to press() directly to
  // show that the kind is checked there too.
  d->press("±");
  EXPECT_EQ(d->value(), "12");
  EXPECT_EQ(key(d, "±"), nullptr);
  d->reject();
}

TEST_F(KeyboardTest, LengthAndBackWorkOnCodePoints) {
  // Two letters and an emoji are three code points in four QChar units, so the counter reads 3/3
  // and a further letter finds no room.
  auto* d = open(T::text, "ab" + kEmoji, 3);
  auto* display = d->findChild<PosValueDisplay*>("pos-virtual-keyboard-display");
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->suffix(), "3/3");
  tap(d, "x");
  EXPECT_EQ(d->value(), "ab" + kEmoji);
  // One tap removes both halves of the emoji, leaving "ab" and not a broken character.
  tap(d, "back");
  EXPECT_EQ(d->value(), "ab");
  EXPECT_EQ(display->suffix(), "2/3");
  d->reject();
}

// An amount shows no length counter beside it; every other kind keeps its counter.
TEST_F(KeyboardTest, AmountsShowNoCounter) {
  struct Case {
    T type;
    const char* suffix;
  } cases[] = {{T::decimal, ""}, {T::signedDecimal, ""}, {T::integer, "2/200"}, {T::text, "2/200"}};
  for (const Case& c : cases) {
    auto* d = open(c.type, "12", 200);
    auto* display = d->findChild<PosValueDisplay*>("pos-virtual-keyboard-display");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->suffix(), QString::fromLatin1(c.suffix)) << int(c.type);
    // The extra digit moves a visible counter on from "2/200", so the next check compares only
    // whether a counter is shown at all.
    d->press(QStringLiteral("5"));
    EXPECT_EQ(display->suffix().isEmpty(), QString::fromLatin1(c.suffix).isEmpty()) << int(c.type);
    d->reject();
  }
}

TEST_F(KeyboardTest, PasteTakesOnlyAcceptedCharactersUpToTheLimit) {
  // Of this text the letter and the tab are refused, 3 and 4 fill "12" up to the limit of four,
  // and the 5 finds no room.
  QApplication::clipboard()->setText("3x4\t5");
  auto* d = open(T::integer, "12", 4);
  QTest::mouseClick(d->findChild<PosButton*>("pos-virtual-keyboard-paste"), Qt::LeftButton);
  EXPECT_EQ(d->value(), "1234");
  d->reject();
  d = open(T::text, "", 3);
  QApplication::clipboard()->setText("abcdef");
  QTest::keyClick(d, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(d->value(), "abc");
  d->reject();
}

TEST_F(KeyboardTest, CodeStartsWithCapitalsAndShiftIsACapsLock) {
  auto* d = open(T::code);
  EXPECT_TRUE(d->uppercase());
  EXPECT_NE(key(d, "Q"), nullptr);
  // One tap of shift holds for both letters that follow. A shift for a single letter would have
  // brought the capitals back before "w".
  tap(d, "shift");
  EXPECT_NE(key(d, "q"), nullptr);
  tap(d, "q");
  tap(d, "w");
  EXPECT_EQ(d->value(), "qw");
  tap(d, "shift");
  tap(d, "E");
  EXPECT_EQ(d->value(), "qwE");
  tap(d, "symbols");
  // On the symbol layer the switch key changes its name, which shows that the layer has turned.
  EXPECT_NE(key(d, "letters"), nullptr);
  tap(d, "/");
  tap(d, "#");  // not accepted by code
  EXPECT_EQ(d->value(), "qwE/");
  d->reject();
}

TEST_F(KeyboardTest, SystemInputOnlyForFreeTextAndNeverWhenObscured) {
  struct Case {
    T type;
    bool obscure;
    bool offered;
  };
  // Email shows no system input even when its text is visible, so being readable is not enough;
  // text and search offer it, and text loses it again once obscured.
  for (const Case c : {Case{T::text, false, true}, Case{T::search, false, true},
                       Case{T::text, true, false}, Case{T::email, false, false},
                       Case{T::password, true, false}, Case{T::decimal, false, false}}) {
    auto* d = open(c.type, "", 200, {.obscureText = c.obscure});
    EXPECT_EQ(d->findChild<PosButton*>("pos-virtual-keyboard-system-input") != nullptr, c.offered)
        << posVirtualKeyboardTypeName(c.type).toStdString();
    d->reject();
  }
}

TEST_F(KeyboardTest, ObscuredValueShowsBullets) {
  auto* d = open(T::password, "abc", 200, {.obscureText = true});
  auto* display = d->findChild<PosValueDisplay*>("pos-virtual-keyboard-display");
  EXPECT_EQ(display->shownValue(), QString(3, QChar(0x2022)));
  d->reject();
}

TEST_F(KeyboardTest, SystemInputSubmitClosesAndUseBuiltInReturns) {
  auto* d = open(T::text, "ab");
  QTest::mouseClick(d->findChild<PosButton*>("pos-virtual-keyboard-system-input"), Qt::LeftButton);
  auto* sys = d->findChild<PosSystemTextInputDialog*>("pos-system-text-input-dialog");
  ASSERT_NE(sys, nullptr);
  // End puts the caret behind "ab", so the new letters are appended wherever the caret started.
  QTest::keyClick(sys->findChild<QWidget*>("pos-system-text-input-field"), Qt::Key_End);
  QTest::keyClicks(sys->findChild<QWidget*>("pos-system-text-input-field"), "cd");
  QTest::mouseClick(sys->findChild<PosButton*>("pos-system-text-input-use-built-in"),
                    Qt::LeftButton);
  EXPECT_EQ(d->value(), "abcd");
  // Going back to the built-in keys carries the edited text over but is not an answer to the
  // caller, so the keypad stays in use.
  EXPECT_FALSE(result_.has_value());

  QTest::mouseClick(d->findChild<PosButton*>("pos-virtual-keyboard-system-input"), Qt::LeftButton);
  sys = nullptr;
  // The first system dialog may still be among the children, so the search by name could return
  // the closed one; the visible one is wanted.
  for (auto* s : d->findChildren<PosSystemTextInputDialog*>()) {
    if (s->isVisible()) sys = s;
  }
  ASSERT_NE(sys, nullptr);
  QTest::keyClick(sys->findChild<QWidget*>("pos-system-text-input-field"), Qt::Key_Return);
  // Return in the system dialog finishes the keypad beneath it as well, with the text carried over
  // earlier.
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(result_->value_or("?"), "abcd");
}

TEST_F(KeyboardTest, CompactLayoutThresholds) {
  struct Case {
    QSize window;
    bool compact;
  };
  // Either side alone makes the layout compact: 649 high or 899 wide is enough, while 900 by 650
  // still gets the full layout.
  for (const Case c : {Case{{1280, 720}, false}, Case{{1280, 649}, true}, Case{{899, 720}, true},
                       Case{{900, 650}, false}}) {
    window_.resize(c.window);
    auto* d = open(T::text);
    QApplication::processEvents();
    EXPECT_EQ(d->isCompact(), c.compact) << c.window.width() << "x" << c.window.height();
    EXPECT_EQ(key(d, "q")->height(), c.compact ? 40 : 46);
    EXPECT_LE(d->card()->width(), 920);
    d->reject();
  }
  window_.resize(1280, 720);
  auto* d = open(T::decimal);
  QApplication::processEvents();
  // The amount keypad has few keys, so its card is held to about half the width allowed for the
  // letter keyboard.
  EXPECT_LE(d->card()->width(), 470);
  d->reject();
}

struct SystemInputCase {
  int maxLines;
  bool enterCompletes;
};

// Each keyboard dialog answers once: closing it after its result, or
// finishing it again, gives nothing more.
TEST_F(KeyboardTest, EachKeyboardDialogAnswersOnce) {
  int answers = 0;
  // The parameter is generic because the dialogs do not all answer with the same optional type.
  const auto count = [&answers](auto) { ++answers; };
  struct Case {
    pos::test::TestFunction<QDialog*()> open;
    const char* done;
  };
  const Case cases[] = {
      {[&] {
         return showPosVirtualKeyboard(&window_, "7", "Amount", 200, 1, T::integer, {}, count);
       },
       "pos-virtual-keyboard-done"},
      {[&] { return showPosStaffNumberKeyboard(&window_, "S001", "Staff", count); },
       "pos-staff-number-keyboard-done"},
      {[&] {
         return showPosSystemTextInputDialog(&window_, "ab", "Note", 200, 1, nullptr, std::nullopt,
                                             count);
       },
       "pos-system-text-input-done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.done);
    // One pass presses Done twice and then rejects; the other rejects twice without any result.
    // Both must end at one answer.
    for (bool finishFirst : {true, false}) {
      answers = 0;
      // The guarded pointer turns null if the dialog is deleted on the way, which is why each
      // later use tests it first.
      QPointer<QDialog> d = c.open();
      if (finishFirst) {
        PosButton* done = d->findChild<PosButton*>(c.done);
        QTest::mouseClick(done, Qt::LeftButton);
        // Emitted from the button itself, so the second tap arrives without depending on the
        // dialog still being visible.
        emit done->clicked();  // a second tap before the dialog is gone
      }
      if (d) d->reject();
      if (d) d->done(QDialog::Rejected);
      EXPECT_EQ(answers, 1);
      if (d) d->deleteLater();
    }
  }
}

// Takes over the keyboard fixture's window and helpers and groups the system dialog tests under
// their own name.
class SystemInputTest : public KeyboardTest {};

TEST_F(SystemInputTest, EnterCompletesOnlySingleLineFields) {
  // A line count of 0 is treated like 1, so Return completes; with 3 lines Return belongs to the
  // text.
  for (const SystemInputCase c :
       {SystemInputCase{0, true}, SystemInputCase{1, true}, SystemInputCase{3, false}}) {
    std::optional<std::optional<PosSystemTextInputResult>> got;
    auto* d = showPosSystemTextInputDialog(
        &window_, "ab", "Note", 200, c.maxLines,
        [](QString t) { return sanitizePosVirtualInput(t, T::search, 200); }, std::nullopt,
        [&](std::optional<PosSystemTextInputResult> r) { got = r; });
    EXPECT_EQ(d->isMultiLine(), !c.enterCompletes);
    QWidget* field = d->findChild<QWidget*>("pos-system-text-input-field");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(got.has_value(), c.enterCompletes) << c.maxLines;
    if (!c.enterCompletes) {
      // The dialog's own text keeps the typed break. The sanitiser passed in above shapes the
      // value that is handed back.
      EXPECT_EQ(d->text(), "ab\n");
      QTest::mouseClick(d->findChild<PosButton*>("pos-system-text-input-done"), Qt::LeftButton);
      ASSERT_TRUE(got.has_value() && got->has_value());
      EXPECT_EQ((*got)->value, "ab");  // the search sanitiser drops the line break
      EXPECT_EQ((*got)->action, PosSystemTextInputAction::submit);
    }
  }
}

TEST_F(SystemInputTest, CancelReturnsNothingAfterEditsAndSmallWindowsKeepMinimumHeight) {
  std::optional<std::optional<PosSystemTextInputResult>> got;
  window_.resize(600, 300);
  auto* d =
      showPosSystemTextInputDialog(&window_, "", "Note", 200, 1, nullptr, std::nullopt,
                                   [&](std::optional<PosSystemTextInputResult> r) { got = r; });
  // Covering 250 of the window's 300 pixels leaves far less than a usable card.
  d->setCoveredHeight(250);
  QApplication::processEvents();
  EXPECT_TRUE(d->isCompact());
  // The card keeps at least 240 pixels, or the dialog's full height where that is smaller.
  EXPECT_GE(d->card()->height(), qMin(240, d->height()));
  QTest::keyClicks(d->findChild<QWidget*>("pos-system-text-input-field"), "edited");
  QTest::mouseClick(d->findChild<PosButton*>("pos-system-text-input-cancel"), Qt::LeftButton);
  ASSERT_TRUE(got.has_value());
  // The typed text is discarded: the callback runs, but with nothing inside.
  EXPECT_FALSE(got->has_value());
  window_.resize(1280, 720);
}

}  // namespace
}  // namespace pos
