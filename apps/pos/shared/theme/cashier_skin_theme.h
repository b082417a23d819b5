// The six cashier skins and the palette every screen part reads its accents from.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

class QWidget;

namespace pos {

struct CashierSkinTheme {
  QRgb primary;
  QRgb primaryDeep;
  QRgb canvas;
  QRgb softFill;
  QRgb border;
  QRgb ink;
  QRgb shadow;

  // The skin in effect for `widget`: the nearest ancestor that carries one, else the
  // application's, else "classic_blue".
  static CashierSkinTheme of(const QWidget* widget);

  // Each colour interpolated at `t`; a missing other theme gives this one unchanged.
  CashierSkinTheme lerp(const CashierSkinTheme* other, double t) const;

  friend bool operator==(const CashierSkinTheme&, const CashierSkinTheme&) = default;
};

// Colour with alpha scaled by `opacity` (0..1).
QColor posWithOpacity(QRgb colour, double opacity);

struct CashierSkinPreset {
  QString key;
  QString label;
  CashierSkinTheme theme;
};

inline constexpr const char* kDefaultCashierSkinKey = "classic_blue";
// Property on a widget (or the application) holding the skin key in effect below it.
inline constexpr const char* kCashierSkinProperty = "posCashierSkinKey";

// In the order the appearance pane lists them.
const std::vector<CashierSkinPreset>& cashierSkinPresets();
const CashierSkinPreset& cashierSkinPresetByKey(const QString& key);
bool isSupportedCashierSkinKey(const QString& key);

}  // namespace pos
