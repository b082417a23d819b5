/*
 * Holds the table of skins and finds the one in effect for a widget. Widgets and the application
 * carry only a skin key, as a dynamic property; of() finds the nearest key and looks its colours
 * up in the table. An unknown key gives the first entry, so a lookup yields a complete palette in
 * every case.
 */
#include "apps/pos/shared/theme/cashier_skin_theme.h"

#include <QCoreApplication>
#include <QWidget>
#include <cmath>

namespace pos {

const std::vector<CashierSkinPreset>& cashierSkinPresets() {
  // Built on the first call and kept until the program ends, so references to its entries stay
  // valid. Colours are 0xAARRGGBB in the field order of CashierSkinTheme; swapping two would still
  // compile.
  static const std::vector<CashierSkinPreset> presets = {
      {"classic_blue",
       QStringLiteral("经典蓝"),
       {0xFF6681F1, 0xFF4F6FE8, 0xFFDDE6FF, 0xFFF2F5FF, 0xFFE3E7F1, 0xFF1D3975, 0x1F6681F1}},
      {"graphite",
       QStringLiteral("海盐青"),
       {0xFF2C8FA3, 0xFF176B7C, 0xFFDFF4F7, 0xFFF1FBFC, 0xFFCFE5EA, 0xFF0E5360, 0x262C8FA3}},
      {"emerald",
       QStringLiteral("翡翠绿"),
       {0xFF22A06B, 0xFF147A52, 0xFFDDF4EA, 0xFFF0FAF5, 0xFFD6EBE1, 0xFF0F5132, 0x2622A06B}},
      {"coral_red",
       QStringLiteral("珊瑚红"),
       {0xFFE66A5C, 0xFFC94A3C, 0xFFFFE6E1, 0xFFFFF3F0, 0xFFF3D5CF, 0xFF8B2E24, 0x26E66A5C}},
      {"amber",
       QStringLiteral("琥珀金"),
       {0xFFD9901F, 0xFFB76D00, 0xFFFFF0D5, 0xFFFFF8EA, 0xFFEEDDBF, 0xFF6B3F00, 0x26D9901F}},
      {"violet",
       QStringLiteral("丁香紫"),
       {0xFF8467D7, 0xFF6746C4, 0xFFECE5FF, 0xFFF6F2FF, 0xFFE1D8F4, 0xFF3F2A7A, 0x268467D7}},
  };
  return presets;
}

const CashierSkinPreset& cashierSkinPresetByKey(const QString& key) {
  for (const auto& preset : cashierSkinPresets()) {
    if (preset.key == key) return preset;
  }
  // The fallback goes by position, so kDefaultCashierSkinKey has to stay the first entry.
  return cashierSkinPresets().front();
}

// Tells an unknown key from the default one, which cashierSkinPresetByKey cannot.
bool isSupportedCashierSkinKey(const QString& key) {
  for (const auto& preset : cashierSkinPresets()) {
    if (preset.key == key) return true;
  }
  return false;
}

CashierSkinTheme CashierSkinTheme::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant key = w->property(kCashierSkinProperty);
    // The nearest property that is set ends the search, even if its key is unknown: the result is
    // then the first preset, not an ancestor's skin.
    if (key.isValid()) return cashierSkinPresetByKey(key.toString()).theme;
  }
  // There is no instance until the application object exists.
  if (QCoreApplication::instance()) {
    const QVariant key = QCoreApplication::instance()->property(kCashierSkinProperty);
    if (key.isValid()) return cashierSkinPresetByKey(key.toString()).theme;
  }
  return cashierSkinPresets().front().theme;
}

namespace {

QRgb lerpRgb(QRgb a, QRgb b, double t) {
  auto mix = [t](int x, int y) {
    // Rounds to the nearest step; the clamp matters when `t` lies outside 0..1. From 102 to 34,
    // 0.5 gives 68, while 2 would give -34 and is held at 0.
    return std::clamp(static_cast<int>(std::lround(x + (y - x) * t)), 0, 255);
  };
  return qRgba(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)),
               mix(qAlpha(a), qAlpha(b)));
}

}  // namespace

CashierSkinTheme CashierSkinTheme::lerp(const CashierSkinTheme* other, double t) const {
  if (!other) return *this;
  return {lerpRgb(primary, other->primary, t), lerpRgb(primaryDeep, other->primaryDeep, t),
          lerpRgb(canvas, other->canvas, t),   lerpRgb(softFill, other->softFill, t),
          lerpRgb(border, other->border, t),   lerpRgb(ink, other->ink, t),
          lerpRgb(shadow, other->shadow, t)};
}

QColor posWithOpacity(QRgb colour, double opacity) {
  QColor c = QColor::fromRgba(colour);
  // Multiplies the alpha the colour already has: a shadow at 0x1F, about 0.12, scaled by 0.5 ends
  // near 0.06.
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

}  // namespace pos
