// The application theme built from a cashier skin: palette, font and style sheet.
#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

#include "apps/pos/shared/theme/cashier_skin_theme.h"

class QWidget;

namespace pos {

struct PosTheme {
  QString skinKey;
  CashierSkinTheme skin;
  QPalette palette;
  QFont font;
  QString styleSheet;
};

// The theme of a skin key; an unknown key gives "classic_blue".
PosTheme buildPOSTheme(const QString& skinKey);
// The same theme with the application's default font in place of the terminal's: building it
// reads nothing of the system's fonts, which a first frame without text does not need.
PosTheme buildPOSThemeWithoutFont(const QString& skinKey);

// Restyles the whole running application at once.
void applyPOSTheme(const PosTheme& theme);
// Restyles one screen tree only (a preview, a screenshot).
void applyPOSTheme(QWidget* root, const PosTheme& theme);

// The application font: "Noto Sans SC" with its fallbacks, at a pixel size and weight.
QFont posFont(int pixelSize, int weight = QFont::Normal);
// The terminal's font, which every screen inherits unless it sets its own.
QFont posTerminalFont();

}  // namespace pos
