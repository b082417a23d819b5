// The split by items: one line per bill item, the units picked for the group being built, the
// committed groups and the request they become. Quantities on screen are decimal units; the
// request carries thousandths.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_split_input.h"

namespace pos {

// Groups the cashier may commit; the picked lines make one more at submission.
inline constexpr int kItemSplitMaxCommittedGroups = 11;
// How far below a line's quantity its groups may stay and still count as taking it all.
inline constexpr double kItemSplitWholeTolerance = 0.0005;

struct SplitLine {
  qint64 billItemId = 0;
  QString name;
  double quantity = 0;
  qint64 amountMinor = 0;
  double allocatedQty = 0;  // in committed groups, within 0..quantity
  double pickedQty = 0;     // for the group being built, within 0..remainingQty

  double remainingQty() const;
  // The amount of what is picked, rounded half away from zero; 0 without a quantity.
  qint64 estimateMinor() const;
};

struct ItemSplitSelection {
  qint64 billItemId = 0;
  double quantity = 0;
  qint64 amountMinor = 0;  // the line's estimate when the group was made
};

struct ItemSplitGroup {
  QList<ItemSplitSelection> selections;
  qint64 estimateMinor() const;
};

enum class ItemGroupRefusal { none, nothingPicked, tooManyGroups, wholeBill };

// The bill's items with their names in `langCode`.
QList<SplitLine> splitLinesFromBill(const CheckoutBill& bill, const QString& langCode);
// The picked lines as one group, none when nothing is picked.
std::optional<ItemSplitGroup> pickedItemGroup(const QList<SplitLine>& lines);
// Allocations from the committed groups; picks clamped to what is left.
void recalculateItemAllocations(QList<SplitLine>& lines, const QList<ItemSplitGroup>& groups);
// Whether the groups take every line whole (within the tolerance); false without lines.
bool itemGroupsConsumeWholeBill(const QList<SplitLine>& lines, const QList<ItemSplitGroup>& groups);
// Why the picked group cannot be committed beside `committed`.
ItemGroupRefusal itemGroupAddRefusal(const QList<SplitLine>& lines,
                                     const QList<ItemSplitGroup>& committed);
// The request groups P1..Pn and, unless they take the whole bill, the remainder group under
// `remainderLabel` with every line's rest.
QList<CheckoutSplitGroupInput> itemSplitRequestGroups(const QList<SplitLine>& lines,
                                                      const QList<ItemSplitGroup>& groups,
                                                      bool whole, const QString& remainderLabel);
// A quantity as on screen: "2" when whole, else the shortest decimal text ("1.5").
QString splitQuantityLabel(double quantity);
// Whether a quantity has no fraction.
bool splitQuantityIsWhole(double quantity);

}  // namespace pos
