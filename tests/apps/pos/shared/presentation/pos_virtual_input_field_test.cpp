/*
 * Drives the virtual input field from tap to written-back text, together with its form variant and
 * the font fitting for hints. A tap opens a keypad or the system text dialog, chosen by keyboard
 * type and obscuring, and finishing that dialog writes to the shared controller and raises the
 * field's signals. The fixture records those signals in one log, so tests can compare their order
 * as well as their content. Other tests type or paste straight into the field, or switch the
 * language while a dialog is open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QTest>
#include <QWidget>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_system_text_input_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

using T = PosVirtualKeyboardType;

class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(1280, 720);
    PosI18nScope::install(&window_, u"en");
    window_.show();
  }
  // The window becomes the field's parent and deletes it at the end, unless the test has deleted
  // it before. All three signals write to the same log, which makes their relative order testable.
  PosVirtualInputField* make(PosVirtualInputFieldOptions options) {
    auto* field = new PosVirtualInputField(&controller_, options, &window_);
    field->setGeometry(10, 10, 300, 50);
    field->show();
    QObject::connect(field, &PosVirtualInputField::textChanged,
                     [this](const QString& t) { log_ << "changed:" + t; });
    QObject::connect(field, &PosVirtualInputField::editingComplete, [this] { log_ << "complete"; });
    QObject::connect(field, &PosVirtualInputField::submitted,
                     [this](const QString& t) { log_ << "submitted:" + t; });
    return field;
  }
  // Skips hidden dialogs, since a closed one can still be a child of the window. The null result
  // is how tests show that a tap opened nothing of this kind.
  template <typename D>
  D* openDialog() {
    for (auto* d : window_.findChildren<D*>()) {
      if (d->isVisible()) return d;
    }
    return nullptr;
  }
  QWidget window_;
  // Shared by the fields a test makes: text set before make() is already there when the field is
  // built, and it outlives a field that the test deletes.
  PosTextEditingController controller_;
  QStringList log_;
};

TEST_F(FieldTest, DecimalTapOpensKeypadTitledWithLabelAndDoneWritesBack) {
  auto* field = make({.keyboardType = T::decimal, .decoration = {.labelText = "Tip"}});
  QTest::mouseClick(field, Qt::LeftButton);
  auto* kb = openDialog<PosVirtualKeyboardDialog>();
  ASSERT_NE(kb, nullptr);
  EXPECT_EQ(kb->objectName(), "pos-virtual-keyboard-decimal");
  // The comma stays as typed and is not turned into a point, so the controller later holds "2,5"
  // with the caret after its third character.
  QTest::keyClicks(kb, "2,5");
  QTest::mouseClick(kb->findChild<PosButton*>("pos-virtual-keyboard-done"), Qt::LeftButton);
  EXPECT_EQ(controller_.text(), "2,5");
  EXPECT_EQ(controller_.caret(), 3);
  // The change comes first, then completion, then the submitted text.
  EXPECT_EQ(log_, QStringList({"changed:2,5", "complete", "submitted:2,5"}));
  // Focus is checked once pending events have run, after the dialog has closed.
  QApplication::processEvents();
  EXPECT_TRUE(field->hasFocus());
  log_.clear();
  // Unchanged text still submits, but reports no change.
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClick(openDialog<PosVirtualKeyboardDialog>(), Qt::Key_Return);
  EXPECT_EQ(log_, QStringList({"complete", "submitted:2,5"}));
}

TEST_F(FieldTest, TextOpensSystemInputAndCancelChangesNothing) {
  controller_.setText("old");
  auto* field = make({.keyboardType = T::text});
  QTest::mouseClick(field, Qt::LeftButton);
  auto* sys = openDialog<PosSystemTextInputDialog>();
  ASSERT_NE(sys, nullptr);
  // The typing goes into the dialog's own field, so cancelling has an edit to throw away and the
  // controller still has to hold "old".
  QTest::keyClicks(sys->findChild<QWidget*>("pos-system-text-input-field"), "new");
  QTest::mouseClick(sys->findChild<PosButton*>("pos-system-text-input-cancel"), Qt::LeftButton);
  EXPECT_EQ(controller_.text(), "old");
  EXPECT_TRUE(log_.isEmpty());
}

TEST_F(FieldTest, ObscuredTextFieldUsesTheBuiltInKeyboardOnly) {
  controller_.setText("abc");
  auto* field = make({.keyboardType = T::text, .obscureText = true});
  // Three characters give three bullets. The accessible description carries the length and not the
  // hidden text.
  EXPECT_EQ(field->shownText(), QString(3, QChar(0x2022)));
  EXPECT_EQ(field->accessibleDescription(), "3");
  QTest::mouseClick(field, Qt::LeftButton);
  EXPECT_EQ(openDialog<PosSystemTextInputDialog>(), nullptr);
  auto* kb = openDialog<PosVirtualKeyboardDialog>();
  ASSERT_NE(kb, nullptr);
  kb->reject();
}

TEST_F(FieldTest, FallbackTitles) {
  struct Case {
    PosInputDecoration decoration;
    T type;
    QString title;
  };
  // The title is taken from the label, then the hint, then the keyboard type. A label that is
  // given but empty still hides the hint, so the last case falls through to "Enter amount" and not
  // to "0.00".
  const std::vector<Case> cases = {
      {{}, T::integer, "Enter number"},
      {{}, T::decimal, "Enter amount"},
      {{}, T::search, "Search"},
      {{}, T::email, "Enter text"},
      {{.hintText = "0.00"}, T::decimal, "0.00"},
      {{.labelText = "", .hintText = "0.00"}, T::decimal, "Enter amount"},
  };
  for (const auto& c : cases) {
    auto* field = make({.keyboardType = c.type, .decoration = c.decoration});
    EXPECT_EQ(field->keyboardTitle(), c.title);
    delete field;
  }
}

TEST_F(FieldTest, HardwareKeysAndPaste) {
  auto* field = make({.keyboardType = T::integer, .maxLength = 4});
  field->setFocus();
  QTest::keyClicks(field, "12a");
  EXPECT_EQ(controller_.text(), "12");
  QApplication::clipboard()->setText("3x4");
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  // The pasted "3x4" loses its letter and is added to "12", which exactly fills the limit of four.
  EXPECT_EQ(controller_.text(), "1234");
  // Delete empties the whole text in one press instead of removing a single character.
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_EQ(controller_.text(), "");
  // The log is emptied so that the next two keys, pressed on an empty text, can be shown to report
  // no change.
  log_.clear();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_TRUE(log_.isEmpty());
  // Return in the field itself submits without opening the keypad, and an empty text is submitted
  // too.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(log_, QStringList({"complete", "submitted:"}));
  EXPECT_EQ(openDialog<PosVirtualKeyboardDialog>(), nullptr);
}

TEST_F(FieldTest, DisabledFieldIgnoresTapsAndFocus) {
  auto* field = make({.keyboardType = T::decimal, .enabled = false});
  QTest::mouseClick(field, Qt::LeftButton);
  EXPECT_EQ(openDialog<PosVirtualKeyboardDialog>(), nullptr);
  // Focus is requested directly, because the ignored tap alone would not show that the field
  // refuses it.
  field->setFocus();
  EXPECT_FALSE(field->hasFocus());
}

TEST_F(FieldTest, FormFieldValidatesOnlyWhenAsked) {
  // The field lives on the stack although it has a parent. It is destroyed before the fixture's
  // window and leaves the parent's child list then, so the window does not delete it again.
  PosVirtualFormField field(
      &controller_, {.labelText = "Reason"},
      [](const QString& v) -> std::optional<QString> {
        // A returned text is the error to show; nullopt means the value is valid.
        if (v.isEmpty()) return QString("Required");
        return std::nullopt;
      },
      &window_);
  QStringList changes;
  QObject::connect(&field, &PosVirtualFormField::fieldChanged,
                   [&](const QString& v) { changes << v; });
  field.show();
  EXPECT_TRUE(field.errorText().isEmpty());
  EXPECT_FALSE(field.validate());
  EXPECT_EQ(field.errorText(), "Required");
  field.setFocus();
  // Typing reports each change but leaves the old error standing until validate() is called again.
  QTest::keyClicks(&field, "late");
  EXPECT_EQ(changes.last(), "late");
  EXPECT_EQ(field.errorText(), "Required");  // no automatic validation
  EXPECT_TRUE(field.validate());
}

// An input dialog left open while the cashier switches the language speaks the new one: its own
// texts at once, the title once the field's owner names it anew, or the field's default title.
TEST_F(FieldTest, OpenInputDialogsFollowALanguageSwitch) {
  struct Case {
    T type;
    const char* cancelName;
    const char* doneName;
  };
  const Case cases[] = {{T::decimal, "pos-virtual-keyboard-cancel", "pos-virtual-keyboard-done"},
                        {T::text, "pos-system-text-input-cancel", "pos-system-text-input-done"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancelName);
    // The round before left the window in Spanish, so each round installs English again.
    PosI18nScope::install(&window_, u"en");
    auto* labelled = make({.keyboardType = c.type, .decoration = {.labelText = "Tip"}});
    QTest::mouseClick(labelled, Qt::LeftButton);
    // The two dialog types differ, so one branch is cast to QWidget to give the conditional a
    // common type.
    QWidget* dialog = c.type == T::text
                          ? static_cast<QWidget*>(openDialog<PosSystemTextInputDialog>())
                          : openDialog<PosVirtualKeyboardDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* cancel = dialog->findChild<PosButton*>(c.cancelName);
    auto* done = dialog->findChild<PosButton*>(c.doneName);
    ASSERT_TRUE(cancel && done);
    EXPECT_EQ(done->text(), posT("en", "common.done"));
    // Installing the scope again on the same window is the language switch; the open dialog's
    // buttons must follow without being reopened.
    PosI18nScope::install(&window_, u"es");
    EXPECT_EQ(cancel->text(), posT("es", "common.cancel"));
    EXPECT_EQ(done->text(), posT("es", "common.done"));
    // The owner's new label has to reach the title of the dialog that is already open.
    labelled->setDecoration({.labelText = "Propina"});
    auto* title = dialog->findChild<PosElidedLabel*>("pos-input-dialog-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Propina");
    static_cast<QDialog*>(dialog)->reject();
    // Work queued by the closing dialog runs while its field still exists, and the field is
    // deleted after that.
    QApplication::processEvents();
    delete labelled;
  }
  // Without a label the keypad's default title follows the language by itself.
  PosI18nScope::install(&window_, u"en");
  auto* plain = make({.keyboardType = T::decimal});
  QTest::mouseClick(plain, Qt::LeftButton);
  auto* keypad = openDialog<PosVirtualKeyboardDialog>();
  ASSERT_NE(keypad, nullptr);
  PosI18nScope::install(&window_, u"es");
  EXPECT_EQ(plain->keyboardTitle(), QString::fromUtf8("Introducir importe"));
  keypad->reject();
}

// A hint that does not fit takes a smaller face, down to 11 pixels, before any of it is cut.
TEST(FieldHint, ALongHintTakesASmallerFaceBeforeItIsCut) {
  const QFont face = posFont(15);
  const QString hint = QStringLiteral("Table code / area / member phone");
  // The exact width of the hint at 15 pixels, from which the cases are measured.
  const int whole = QFontMetrics(face).horizontalAdvance(hint);
  struct Case {
    int width;
    int pixelSize;
  };
  // An exact fit and 40 pixels to spare both keep the full size. A width of 1 cannot be met by any
  // face, so the search ends at 11.
  const Case cases[] = {{whole, 15}, {whole + 40, 15}, {1, 11}};
  for (const Case& c : cases)
    EXPECT_EQ(posFittedHintFont(face, hint, c.width).pixelSize(), c.pixelSize) << c.width;
  // Just too narrow for 15 pixels: the largest face that fits.
  const QFont fitted = posFittedHintFont(face, hint, whole - 1);
  EXPECT_LT(fitted.pixelSize(), 15);
  EXPECT_LE(QFontMetrics(fitted).horizontalAdvance(hint), whole - 1);
  // One pixel more must overflow; together with the check above, this proves that the largest
  // fitting size was chosen and not just a small one.
  QFont larger = fitted;
  larger.setPixelSize(fitted.pixelSize() + 1);
  EXPECT_GT(QFontMetrics(larger).horizontalAdvance(hint), whole - 1);
}

}  // namespace
}  // namespace pos
