/*
 * Pins how a skin key becomes colours and how those colours reach widgets. A key selects a preset,
 * buildPOSTheme wraps it, and applyPOSTheme puts it on the whole application or on one widget's
 * subtree, where CashierSkinTheme::of looks it up. The application skin is global state that
 * outlives a test, so tests that set it use a fixture that clears it afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>
#include <QWidget>

#include "apps/pos/shared/theme/cashier_panel.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

TEST(CashierSkinTheme, UnknownKeysFallBackToClassicBlue) {
  // Keys match exactly: an empty key, other capitals or a trailing space count as unknown.
  for (const QString& key : {QString(), QString("Classic_Blue"), QString("CLASSIC_BLUE"),
                             QString("graphite "), QString("pink")}) {
    EXPECT_EQ(cashierSkinPresetByKey(key).key, "classic_blue") << key.toStdString();
    EXPECT_FALSE(isSupportedCashierSkinKey(key)) << key.toStdString();
  }
  EXPECT_TRUE(isSupportedCashierSkinKey("graphite"));
  EXPECT_EQ(cashierSkinPresetByKey("graphite").theme.primary, 0xFF2C8FA3u);
}

TEST(CashierSkinTheme, SixPresetsInOrder) {
  QStringList keys;
  for (const auto& p : cashierSkinPresets()) keys << p.key;
  EXPECT_EQ(keys,
            QStringList({"classic_blue", "graphite", "emerald", "coral_red", "amber", "violet"}));
  // Alpha 0x1F is 31 of 255, about 12%; the other presets use 0x26, 38 of 255, about 15%.
  EXPECT_EQ(qAlpha(cashierSkinPresets()[0].theme.shadow), 0x1F);
  for (size_t i = 1; i < cashierSkinPresets().size(); ++i) {
    EXPECT_EQ(qAlpha(cashierSkinPresets()[i].theme.shadow), 0x26);
  }
}

TEST(CashierSkinTheme, LerpEnds) {
  const CashierSkinTheme a = cashierSkinPresetByKey("emerald").theme;
  const CashierSkinTheme b = cashierSkinPresetByKey("violet").theme;
  // Without a target the theme stays as it is, whatever the fraction. The two ends must be exact,
  // with no rounding drift.
  EXPECT_EQ(a.lerp(nullptr, 0.5), a);
  EXPECT_EQ(a.lerp(&b, 0.0), a);
  EXPECT_EQ(a.lerp(&b, 1.0), b);
  const CashierSkinTheme mid = a.lerp(&b, 0.5);
  EXPECT_NE(mid, a);
  EXPECT_NE(mid, b);
}

class SkinSwitch : public ::testing::Test {
 protected:
  void TearDown() override {
    // Setting an invalid QVariant removes the dynamic property, so the next test finds no
    // application skin.
    qApp->setProperty(kCashierSkinProperty, QVariant());
    qApp->setStyleSheet({});
  }
};

TEST_F(SkinSwitch, WithoutAnySkinPartsDrawClassicBlue) {
  QWidget root;
  EXPECT_EQ(CashierSkinTheme::of(&root), cashierSkinPresetByKey("classic_blue").theme);
}

TEST_F(SkinSwitch, ApplicationSkinChangeReachesScreenPartsAtOnce) {
  QWidget root;
  root.resize(400, 200);
  auto* chip = new CashierInfoChip("Table 12", PosIcon::table, false, &root);
  chip->move(10, 10);
  root.show();
  applyPOSTheme(buildPOSTheme("emerald"));
  // The chip was built before any skin was set, and no event loop runs in between, so the lookup
  // has to see the new skin at once.
  EXPECT_EQ(CashierSkinTheme::of(chip).primary, 0xFF22A06Bu);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xFFDDF4EA));
  applyPOSTheme(buildPOSTheme("coral_red"));
  EXPECT_EQ(CashierSkinTheme::of(chip).primary, 0xFFE66A5Cu);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xFFFFE6E1));
  EXPECT_TRUE(qApp->styleSheet().contains("#ffe66a5c"));
  // The chip's outline is painted from the new skin's border colour.
  const QImage image = chip->grab().toImage();
  // The middle of the top row lies on the outline, away from the corners. The mask drops alpha,
  // which rgb() fills in and the expected value lacks.
  EXPECT_EQ(image.pixelColor(image.width() / 2, 0).rgb() & 0xFFFFFF, 0xF3D5CFu & 0xFFFFFF);
}

TEST_F(SkinSwitch, NearestSubtreeSkinWins) {
  applyPOSTheme(buildPOSTheme("amber"));
  QWidget root;
  auto* child = new QWidget(&root);
  EXPECT_EQ(CashierSkinTheme::of(child).primary, 0xFFD9901Fu);
  // This overload sets the skin on root only; the child finds it there before it gets to the
  // application's amber.
  applyPOSTheme(&root, buildPOSTheme("violet"));
  EXPECT_EQ(CashierSkinTheme::of(child).primary, 0xFF8467D7u);
}

TEST(CashierInfoChip, HeightFollowsWrap) {
  const QString longLabel = "Open order 4711 for the terrace table by the window, second floor";
  CashierInfoChip oneLine(longLabel, PosIcon::receipt, false);
  oneLine.resize(120, 24);
  // The height stays 24 only if the chip does not force a taller minimum for a label too long for
  // 120 pixels.
  EXPECT_EQ(oneLine.height(), 24);
  CashierInfoChip wrapped(longLabel, PosIcon::receipt, true);
  EXPECT_GT(wrapped.heightForWidth(120), 24);
  // A label that fits one line keeps the chip's own height, whatever the font's line spacing.
  EXPECT_EQ(wrapped.heightForWidth(2000), 24);
}

// The colour emoji font has digits and a space: text must never be drawn from it.
TEST(PosFont, TextIsNeverDrawnFromTheEmojiFont) {
  // QFontInfo gives the family the system really matched, while QFont would only repeat the one
  // asked for.
  EXPECT_NE(QFontInfo(posFont(13)).family(), QStringLiteral("Noto Color Emoji"));
  EXPECT_NE(QFontInfo(posFont(20, QFont::Bold)).family(), QStringLiteral("Noto Color Emoji"));
}

}  // namespace
}  // namespace pos
