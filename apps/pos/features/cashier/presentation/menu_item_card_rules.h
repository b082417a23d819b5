// What a menu item card shows beyond the item itself: how many of it the ticket holds, the
// count and sales texts, the price, the sold-out strip and whether the item can be restored.
// Pure functions of the cashier state's values.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {

struct MenuItemTicketQuantity {
  qint64 submitted = 0;  // snapshot lines of the loaded order
  qint64 added = 0;      // draft lines
};

QString ticketLineQuantityKey(const TicketLine& line);
QString menuItemQuantityKey(const MenuItem& item);
// Lines with a quantity below 1 are skipped.
QHash<QString, MenuItemTicketQuantity> menuItemTicketQuantities(const TicketLines& lines);

// A count as shown on a badge: the number below 1000, "999+" from there.
QString menuBadgeCountText(qint64 count);
// Empty below 10; else the count (two decimals at most, trailing zeros dropped) in the
// approximate or exact sales text.
QString menuSalesLabel(const QString& langCode, const MenuItem& item);
QString menuPriceText(const QString& langCode, const QString& currency, const MenuItem& item);
QString menuSoldOutText(const QString& langCode, const MenuItem& item,
                        const PosDateTimePreferences& preferences);
// "manual" and "business_day" can be restored from the card; any other mode cannot.
bool menuSoldOutModeRestorable(const QString& mode);
bool menuRestoreAllowed(const MenuItem& item, bool submitting, const QStringList& permissions);
// The existing and the added (loaded order) or selected badge texts with `count` (a count
// text: "999+" on a badge, the exact number in the accessible name).
QString menuExistingQuantityText(const QString& langCode, const QString& count);
QString menuNewQuantityText(const QString& langCode, bool orderLoaded, const QString& count);
// The card's accessible name: the name, then the exact-count badge texts, joined by ", ".
QString menuItemAccessibleName(const QString& langCode, const MenuItem& item,
                               const MenuItemTicketQuantity& quantity, bool orderLoaded);

}  // namespace pos
