// Where ticket lines meet the catalogue: rebuilding a submitted line's choices against the
// current menu, the rules of an item's option group, and renaming lines into the language of
// a newly applied catalogue.
#pragma once

#include <QList>
#include <QMap>
#include <QtGlobal>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"

namespace pos {

// Chosen quantities by spec option id.
using SpecChoice = QMap<qint64, qint64>;

// The line's specs and combo selections priced and named from `item`, or nothing when the
// line must be chosen again from the menu (free-text options only, an unknown selection
// quantity, an option gone, moved, sold out or no longer fitting its group's rules).
std::optional<ItemConfiguration> repeatTicketConfiguration(const MenuItem& item,
                                                           const TicketLine& line);

// Whether `choice` is a valid selection of `group`; without `checkMinimum` too few choices
// are not refused.
bool specSelectionValid(const SpecGroup& group, const SpecChoice& choice, bool checkMinimum = true);

// The options marked default, per option group id, as far as each group's rules allow them
// (without the minimum); groups left without a choice are absent.
QMap<qint64, SpecChoice> explicitSpecDefaults(const QList<SpecGroup>& groups);

// The lines renamed from `catalog` (items by menu item id, spec options and combo options
// by their ids); anything the catalogue does not know keeps its name.
QList<TicketLine> localizeTicketLinesForCatalog(const TicketLines& lines,
                                                const CashierCatalog& catalog);

}  // namespace pos
