/*
 * Paints an icon by name, as a ligature of the Material Icons font where that works and as one of
 * the terminal's own icons otherwise. The font lookup and the check of each name are cached in
 * statics, so repeated painting doesn't measure the text again.
 */
#include "apps/pos/features/cashier/presentation/cashier_icons.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {
namespace {

// Searched once per run; a font added later is not noticed. Empty means the font is absent.
const QString& materialFamily() {
  static const QString family = [] {
    const QStringList families = QFontDatabase::families();
    for (const QString& name : families)
      if (name == QLatin1String("Material Icons")) return name;
    return QString();
  }();
  return family;
}

PosIcon paintedFallback(const QString& name) {
  static const QHash<QString, PosIcon> icons{
      {QStringLiteral("notifications_active"), PosIcon::warning},
      {QStringLiteral("payments"), PosIcon::savings},
      {QStringLiteral("account_balance_wallet"), PosIcon::savings},
      {QStringLiteral("warning_amber"), PosIcon::warning},
      {QStringLiteral("event_seat"), PosIcon::table},
      {QStringLiteral("soup_kitchen"), PosIcon::hourglassTop},
      {QStringLiteral("task_alt"), PosIcon::checkCircle},
      {QStringLiteral("restaurant"), PosIcon::storefront},
      {QStringLiteral("event_available"), PosIcon::verified},
      {QStringLiteral("cleaning_services"), PosIcon::clearAll},
      {QStringLiteral("check_circle"), PosIcon::checkCircle},
      {QStringLiteral("receipt_long"), PosIcon::receipt},
      {QStringLiteral("table_restaurant"), PosIcon::table},
      {QStringLiteral("refresh"), PosIcon::refresh},
      {QStringLiteral("sync_problem"), PosIcon::refresh},
      {QStringLiteral("add"), PosIcon::add},
      {QStringLiteral("close"), PosIcon::close},
      {QStringLiteral("schedule"), PosIcon::hourglassTop},
  };
  // A name outside the table gets the badge icon, so an unknown name still paints something.
  return icons.value(name, PosIcon::badge);
}

}  // namespace

void paintCashierIcon(QPainter& painter, const QString& name, const QRectF& box,
                      const QColor& colour) {
  const QString& family = materialFamily();
  if (!family.isEmpty()) {
    QFont font(family);
    // A pixel size must be above zero, so a box less than one pixel high uses 1.
    const int pixelSize = std::max(1, int(box.height()));
    font.setPixelSize(pixelSize);
    // The name draws as one glyph only when the font has a ligature for it. Measuring shapes
    // the name, so the answer is kept per name and box height.
    static QHash<QString, bool> ligatures;
    const QString key = QString::number(box.height()) + QLatin1Char(' ') + name;
    auto known = ligatures.constFind(key);
    if (known == ligatures.constEnd()) {
      // The cache is emptied at 1024 entries, which bounds it when many box heights occur; `known`
      // is then set afresh by the insert.
      if (ligatures.size() >= 1024) ligatures.clear();
      // One glyph is about as wide as the box is high, while a longer name spelled out in letters
      // runs wider: a box 24 high accepts up to 36.
      known =
          ligatures.insert(key, QFontMetricsF(font).horizontalAdvance(name) <= box.height() * 1.5);
    }
    if (*known) {
      // Save and restore keep the font and pen of the caller's painter unchanged.
      painter.save();
      painter.setFont(font);
      painter.setPen(colour);
      painter.drawText(box, Qt::AlignCenter, name);
      painter.restore();
      return;
    }
  }
  paintPosIcon(painter, paintedFallback(name), box, colour);
}

}  // namespace pos
