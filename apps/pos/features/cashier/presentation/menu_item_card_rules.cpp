/*
 * Works out the quantities, texts and restore rule of a menu item card from plain values. Ticket
 * lines and menu items are brought together through a text key: one function builds it from a
 * line, another from an item, and menuItemTicketQuantities sums the lines under it, so the two key
 * formats have to change together. The text functions pick a translation key or a price format and
 * fill in the value.
 */
#include "apps/pos/features/cashier/presentation/menu_item_card_rules.h"

#include <cmath>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

QString ticketLineQuantityKey(const TicketLine& line) {
  // Without a menuItemId of 1 or more the local id is the key. Of a line's id only the part before
  // the first "|" counts: "soup|2" and "soup" both give "local-item:soup", the key of the item
  // "soup".
  if (line.menuItemId < 1) return QStringLiteral("local-item:") + line.id.section(u'|', 0, 0);
  return QStringLiteral("placement:%1:%2:%3")
      .arg(line.menuId)
      .arg(line.categoryId)
      .arg(line.menuItemId);
}

QString menuItemQuantityKey(const MenuItem& item) {
  if (item.menuItemId < 1) return QStringLiteral("local-item:") + item.id;
  // One menuItemId in two categories gives two keys, so each placement counts its own lines: menu
  // 7, category 3, item 42 is "placement:7:3:42".
  return QStringLiteral("placement:%1:%2:%3")
      .arg(item.menuId)
      .arg(item.categoryId)
      .arg(item.menuItemId);
}

QHash<QString, MenuItemTicketQuantity> menuItemTicketQuantities(const TicketLines& lines) {
  QHash<QString, MenuItemTicketQuantity> quantities;
  for (const TicketLine& line : lines) {
    if (line.quantity < 1) continue;
    // operator[] creates a zero entry on first use. Two submitted and one draft of the same item
    // end as submitted 2, added 1.
    MenuItemTicketQuantity& entry = quantities[ticketLineQuantityKey(line)];
    (line.isSubmittedSnapshot ? entry.submitted : entry.added) += line.quantity;
  }
  return quantities;
}

QString menuBadgeCountText(qint64 count) {
  return count < 1000 ? QString::number(count) : QStringLiteral("999+");
}

QString menuSalesLabel(const QString& langCode, const MenuItem& item) {
  const double count = item.salesProofQuantity;
  // Written as a negation so that NaN, too, gives an empty label.
  if (!(count >= 10)) return {};
  QString text;
  // Whole numbers below 9.0e15 lie within the exact range of a double and within qint64, so the
  // cast loses nothing.
  if (count == std::trunc(count) && count < 9.0e15) {
    text = QString::number(static_cast<qint64>(count));
  } else {
    // Two decimals are written first, so the loop stops at the point at the latest: 12.5 gives
    // "12.50" and then "12.5", 12.999 gives "13.00" and then "13".
    text = QString::number(count, 'f', 2);
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
  }
  const char* key = item.salesProofMode == QLatin1String("approximate") ? "menu.sales_approximate"
                                                                        : "menu.sales_exact";
  return posT(langCode, key, {PosTextArg("count", text)});
}

QString menuPriceText(const QString& langCode, const QString& currency, const MenuItem& item) {
  if (item.fromPriceMinor)
    return posFromPrice(langCode, formatMoneyMinor(*item.fromPriceMinor, currency));
  return formatMoneyMinor(item.priceMinor, currency);
}

QString menuSoldOutText(const QString& langCode, const MenuItem& item,
                        const PosDateTimePreferences& preferences) {
  // The manual mode is tested first, so its text appears even when soldOutUntil holds a time.
  if (item.soldOutMode == QLatin1String("manual")) return posT(langCode, "ticket.sold_out_manual");
  if (!item.soldOutUntil) return posT(langCode, "ticket.sold_out");
  return posT(langCode, "ticket.sold_out_until",
              {PosTextArg("time", PosTimeFormatter::fullDateTime(item.soldOutUntil, preferences))});
}

bool menuSoldOutModeRestorable(const QString& mode) {
  return mode == QLatin1String("manual") || mode == QLatin1String("business_day");
}

// The card asks this both for the look of the restore control and for the click on it, so the two
// agree.
bool menuRestoreAllowed(const MenuItem& item, bool submitting, const QStringList& permissions) {
  return item.isSoldOut && menuSoldOutModeRestorable(item.soldOutMode) && !submitting &&
         permissions.contains(QStringLiteral("order.void_item"));
}

QString menuExistingQuantityText(const QString& langCode, const QString& count) {
  return posT(langCode, "cashier.item_existing_quantity", {PosTextArg("count", count)});
}

QString menuNewQuantityText(const QString& langCode, bool orderLoaded, const QString& count) {
  return posT(langCode,
              orderLoaded ? "cashier.item_added_quantity" : "cashier.item_selected_quantity",
              {PosTextArg("count", count)});
}

QString menuItemAccessibleName(const QString& langCode, const MenuItem& item,
                               const MenuItemTicketQuantity& quantity, bool orderLoaded) {
  QStringList parts{item.name};
  if (quantity.submitted > 0)
    parts << menuExistingQuantityText(langCode, QString::number(quantity.submitted));
  if (quantity.added > 0)
    parts << menuNewQuantityText(langCode, orderLoaded, QString::number(quantity.added));
  return parts.join(QStringLiteral(", "));
}

}  // namespace pos
