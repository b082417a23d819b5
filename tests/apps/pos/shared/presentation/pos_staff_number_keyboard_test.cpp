/*
 * Checks the staff number filter on plain strings, then the staff keypad dialog through mouse
 * clicks, key presses and window sizes. The fixture shows an English window and stores what the
 * dialog's callback hands over. Each dialog test opens the keypad on that window, finds its
 * buttons by object name, acts on them, and reads the dialog's value or the stored answer.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_input_dialog_parts.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"

namespace pos {
namespace {

TEST(StaffNumber, Normalisation) {
  // The filter drops what it does not accept and keeps the rest in order, so "#a_1" gives "A1". An
  // accented letter vanishes instead of turning into its base letter, and 40 letters are cut to
  // 32.
  const std::vector<std::pair<QString, QString>> cases = {
      {"  a-01 b  ", "A-01B"},
      {"#a_1", "A1"},
      {QString::fromUtf8("éa1ü"), "A1"},
      {QString(40, 'x'), QString(32, 'X')},
      {"\xEF\xBB\xBF"
       "7 ",
       "7"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(normalizePosStaffNumber(in), out) << in.toStdString();
  for (const QString& yes : QStringList{"a", "Z", "7", "-"})
    EXPECT_TRUE(isPosStaffNumberCharacter(yes));
  for (const QString& no : QStringList{"ab", "", " ", "_", QString::fromUtf8("é")}) {
    EXPECT_FALSE(isPosStaffNumberCharacter(no)) << no.toStdString();
  }
}

class StaffKeypadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(1280, 720);
    PosI18nScope::install(&window_, u"en");
    window_.show();
  }
  PosStaffNumberKeyboardDialog* open(const QString& initial) {
    // An answer left by an earlier dialog in the same test must not pass for this one's.
    result_.reset();
    return showPosStaffNumberKeyboard(&window_, initial, "Staff number",
                                      [this](std::optional<QString> v) { result_ = v; });
  }
  QWidget window_;
  // The outer optional says whether the callback ran, the inner one whether it brought a value. A
  // cancelled dialog therefore leaves a filled outer optional around an empty inner one.
  std::optional<std::optional<QString>> result_;
};

TEST_F(StaffKeypadTest, LimitOf32AndKeys) {
  // The start value has 33 letters, so the limit has to hold for it as well as for typed keys.
  auto* d = open(QString(33, 'A'));
  EXPECT_EQ(d->value(), QString(32, 'A'));
  QTest::mouseClick(d->findChild<PosButton*>("pos-staff-key-B"), Qt::LeftButton);
  EXPECT_EQ(d->value(), QString(32, 'A'));
  QTest::mouseClick(d->findChild<PosButton*>("pos-staff-key-back"), Qt::LeftButton);
  EXPECT_EQ(d->value().size(), 31);
  QTest::mouseClick(d->findChild<PosButton*>("pos-staff-key-clear"), Qt::LeftButton);
  EXPECT_EQ(d->value(), "");
  EXPECT_EQ(d->findChild<PosButton*>("pos-staff-key-clear")->toolTip(), "Clear staff number");
  d->reject();
}

TEST_F(StaffKeypadTest, HardwareKeysAndEmptyDone) {
  auto* d = open("");
  auto* done = d->findChild<PosButton*>("pos-staff-number-keyboard-done");
  EXPECT_FALSE(done->isEnabled());
  // With no value, Return must neither answer nor close the dialog, in line with the disabled Done
  // button.
  QTest::keyClick(d, Qt::Key_Return);
  EXPECT_FALSE(result_.has_value());
  EXPECT_TRUE(d->isVisible());
  QTest::keyClicks(d, "a0-1");
  EXPECT_EQ(d->value(), "A0-1");
  // The event is built by hand because its accepted flag is read after delivery. A refused key is
  // left unaccepted.
  QKeyEvent hash(QEvent::KeyPress, Qt::Key_NumberSign, Qt::NoModifier, "#");
  QApplication::sendEvent(d, &hash);
  EXPECT_FALSE(hash.isAccepted());
  QTest::keyClick(d, Qt::Key_Backspace);
  EXPECT_EQ(d->value(), "A0-");
  EXPECT_TRUE(done->isEnabled());
  QTest::keyClick(d, Qt::Key_Enter);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(result_->value_or("?"), "A0-");
}

TEST_F(StaffKeypadTest, EscapeAndCancelReturnNothing) {
  auto* d = open("001");
  QTest::keyClick(d, Qt::Key_Escape);
  ASSERT_TRUE(result_.has_value());
  EXPECT_FALSE(result_->has_value());
  d = open("001");
  QTest::mouseClick(d->findChild<PosButton*>("pos-staff-number-keyboard-cancel"), Qt::LeftButton);
  ASSERT_TRUE(result_.has_value());
  EXPECT_FALSE(result_->has_value());
}

TEST_F(StaffKeypadTest, CompactBelow560High) {
  // The two heights sit on either side of the switch: 559 is compact, 560 is not.
  for (const auto& [height, compact] :
       std::vector<std::pair<int, bool>>{{559, true}, {560, false}}) {
    window_.resize(1024, height);
    auto* d = open("");
    // Pending layout work has to run before the key height and card width are measured.
    QApplication::processEvents();
    EXPECT_EQ(d->isCompact(), compact) << height;
    EXPECT_EQ(d->findChild<PosButton*>("pos-staff-key-Q")->height(), compact ? 39 : 44);
    EXPECT_LE(d->card()->width(), 760);
    d->reject();
  }
}

}  // namespace
}  // namespace pos
