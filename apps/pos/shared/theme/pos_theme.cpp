#include "apps/pos/shared/theme/pos_theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

namespace pos {

namespace {

QString hex(QRgb c) { return QColor::fromRgba(c).name(QColor::HexArgb); }

// Without the first typeface, Qt takes digits and spaces from the next family that has them:
// the colour emoji font, which draws them wide and breaks every layout. The system's own text
// font then goes ahead of it.
const QStringList& posFontFamilies() {
  static const QStringList families = [] {
    QStringList list{"Noto Sans SC", "Noto Color Emoji", "PingFang SC", "Microsoft YaHei", "Arial"};
    if (!QFontDatabase::hasFamily(list.first())) {
      // The family actually matched, not an alias such as "Sans Serif".
      const QString system =
          QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
      if (!system.isEmpty() && !list.contains(system)) list.insert(1, system);
    }
    return list;
  }();
  return families;
}

}  // namespace

QFont posFont(int pixelSize, int weight) {
  QFont font;
  font.setFamilies(posFontFamilies());
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QFont posTerminalFont() { return posFont(13); }

PosTheme buildPOSTheme(const QString& skinKey) {
  PosTheme theme = buildPOSThemeWithoutFont(skinKey);
  theme.font = posTerminalFont();
  return theme;
}

PosTheme buildPOSThemeWithoutFont(const QString& skinKey) {
  const CashierSkinPreset& preset = cashierSkinPresetByKey(skinKey);
  const CashierSkinTheme& s = preset.theme;
  PosTheme theme;
  theme.skinKey = preset.key;
  theme.skin = s;

  QPalette p;
  const QColor white(Qt::white);
  p.setColor(QPalette::Window, QColor::fromRgba(s.canvas));
  p.setColor(QPalette::WindowText, QColor(0xFF182436));
  p.setColor(QPalette::Base, white);
  p.setColor(QPalette::AlternateBase, QColor::fromRgba(s.softFill));
  p.setColor(QPalette::Text, QColor(0xFF182436));
  p.setColor(QPalette::Button, white);
  p.setColor(QPalette::ButtonText, QColor::fromRgba(s.ink));
  p.setColor(QPalette::Highlight, QColor::fromRgba(s.primary));
  p.setColor(QPalette::HighlightedText, white);
  p.setColor(QPalette::Link, QColor::fromRgba(s.primaryDeep));
  p.setColor(QPalette::ToolTipBase, QColor(0xFF182436));
  p.setColor(QPalette::ToolTipText, white);
  p.setColor(QPalette::PlaceholderText, QColor(0xFF94A3B8));
  theme.palette = p;

  // Plain Qt widgets follow the skin too; the terminal's own parts paint from the skin.
  theme.styleSheet =
      QStringLiteral(
          "[posRole=\"appBar\"] { background: %1; color: white; border: none; }"
          "[posRole=\"appBar\"] QLabel { color: white; font-size: 20px; font-weight: 700; }"
          "QPushButton { min-height: 42px; border-radius: 6px; padding: 0 16px;"
          " background: white; color: %2; border: 1px solid %3; }"
          "QPushButton[posButton=\"filled\"] { background: %1; color: white; border: none;"
          " min-width: 88px; }"
          "QPushButton:disabled { color: #9E9E9E; }"
          "QLineEdit, QPlainTextEdit { background: white; border: 1px solid %3; border-radius: 6px;"
          " padding: 10px 12px; color: #182436; selection-background-color: %1; }"
          "QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid %1; }"
          "QToolTip { color: white; background: #182436; border: none; padding: 4px; }")
          .arg(hex(s.primary), hex(s.ink), hex(s.border));
  return theme;
}

void applyPOSTheme(const PosTheme& theme) {
  qApp->setProperty(kCashierSkinProperty, theme.skinKey);
  QApplication::setPalette(theme.palette);
  QApplication::setFont(theme.font);
  // Setting the sheet repolishes and repaints every widget, so painted parts pick the new skin.
  qApp->setStyleSheet(theme.styleSheet);
}

void applyPOSTheme(QWidget* root, const PosTheme& theme) {
  root->setProperty(kCashierSkinProperty, theme.skinKey);
  root->setPalette(theme.palette);
  root->setFont(theme.font);
  root->setStyleSheet(theme.styleSheet);
  root->update();
}

}  // namespace pos
