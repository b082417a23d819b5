/*
 * Keeps the arithmetic of splitting a bill by items: lines track what is allocated to committed
 * groups and what is picked for the next one. After the groups change, recalculateItemAllocations
 * brings the lines back in step with them. Quantities are doubles while the user picks, and become
 * integer thousandths only when itemSplitRequestGroups builds the request.
 */
#include "apps/pos/features/checkout/domain/item_split_lines.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cmath>

#include "apps/pos/features/checkout/domain/orderer_split_planner.h"

namespace pos {
namespace {

// Not-a-number and infinity give 0. The clamp keeps the value well inside the range of qint64,
// where llround is defined.
qint64 roundedMinor(double value) {
  if (!std::isfinite(value)) return 0;
  const double limit = 9.0e15;
  return static_cast<qint64>(std::llround(std::clamp(value, -limit, limit)));
}

QHash<qint64, double> selectedPerItem(const QList<ItemSplitGroup>& groups) {
  QHash<qint64, double> sums;
  for (const ItemSplitGroup& group : groups)
    for (const ItemSplitSelection& selection : group.selections)
      sums[selection.billItemId] += selection.quantity;
  return sums;
}

}  // namespace

// The upper bound is never below 0, because std::clamp is undefined when its bounds are reversed,
// as a negative quantity would make them.
double SplitLine::remainingQty() const {
  const double rest = quantity - allocatedQty;
  return std::clamp(rest, 0.0, std::max(quantity, 0.0));
}

// One of 3 picked from a line of 1000 gives 333, and three such picks give 999. The figure is an
// estimate; request groups carry quantities, not these amounts.
qint64 SplitLine::estimateMinor() const {
  if (quantity <= 0) return 0;
  return roundedMinor(double(amountMinor) * pickedQty / quantity);
}

qint64 ItemSplitGroup::estimateMinor() const {
  qint64 sum = 0;
  for (const ItemSplitSelection& selection : selections) sum += selection.amountMinor;
  return sum;
}

QList<SplitLine> splitLinesFromBill(const CheckoutBill& bill, const QString& langCode) {
  QList<SplitLine> lines;
  lines.reserve(bill.items.size());
  for (const CheckoutBillItem& item : bill.items)
    lines.append({item.id, item.shownName(langCode), item.quantity, item.amountMinor, 0, 0});
  return lines;
}

std::optional<ItemSplitGroup> pickedItemGroup(const QList<SplitLine>& lines) {
  ItemSplitGroup group;
  for (const SplitLine& line : lines)
    if (line.pickedQty > 0)
      group.selections.append({line.billItemId, line.pickedQty, line.estimateMinor()});
  if (group.selections.isEmpty()) return std::nullopt;
  return group;
}

// The allocated quantity must be set first, since remainingQty reads it. With a quantity of 3, 2
// in groups and 2 picked, the pick drops to 1.
void recalculateItemAllocations(QList<SplitLine>& lines, const QList<ItemSplitGroup>& groups) {
  const QHash<qint64, double> sums = selectedPerItem(groups);
  for (SplitLine& line : lines) {
    line.allocatedQty = std::clamp(sums.value(line.billItemId), 0.0, std::max(line.quantity, 0.0));
    line.pickedQty = std::clamp(line.pickedQty, 0.0, line.remainingQty());
  }
}

// The tolerance absorbs the rounding of summed fractions, such as thirds. A bill without lines is
// never consumed.
bool itemGroupsConsumeWholeBill(const QList<SplitLine>& lines,
                                const QList<ItemSplitGroup>& groups) {
  if (lines.isEmpty()) return false;
  const QHash<qint64, double> sums = selectedPerItem(groups);
  for (const SplitLine& line : lines)
    if (sums.value(line.billItemId) < line.quantity - kItemSplitWholeTolerance) return false;
  return true;
}

ItemGroupRefusal itemGroupAddRefusal(const QList<SplitLine>& lines,
                                     const QList<ItemSplitGroup>& committed) {
  const std::optional<ItemSplitGroup> picked = pickedItemGroup(lines);
  if (!picked) return ItemGroupRefusal::nothingPicked;
  if (committed.size() >= kItemSplitMaxCommittedGroups) return ItemGroupRefusal::tooManyGroups;
  // Applies to the first group only: taking everything at once would leave nothing to split off,
  // whereas a later group may take all that is left.
  if (committed.isEmpty() && itemGroupsConsumeWholeBill(lines, {*picked}))
    return ItemGroupRefusal::wholeBill;
  return ItemGroupRefusal::none;
}

QList<CheckoutSplitGroupInput> itemSplitRequestGroups(const QList<SplitLine>& lines,
                                                      const QList<ItemSplitGroup>& groups,
                                                      bool whole, const QString& remainderLabel) {
  // The hash has no fixed order, so the list keeps the lines' order for the remainder group. A
  // repeated item id keeps its first place and takes the later quantity.
  QHash<qint64, qint64> remainders;
  QList<qint64> order;
  for (const SplitLine& line : lines) {
    if (!remainders.contains(line.billItemId)) order.append(line.billItemId);
    remainders.insert(line.billItemId, splitQuantityToMilli(line.quantity));
  }
  QList<CheckoutSplitGroupInput> out;
  out.reserve(groups.size() + 1);
  for (qsizetype i = 0; i < groups.size(); ++i) {
    CheckoutSplitGroupInput group{QStringLiteral("item"), QStringLiteral("P%1").arg(i + 1), 0, {}};
    for (const ItemSplitSelection& selection : groups[i].selections) {
      const qint64 milli = splitQuantityToMilli(selection.quantity);
      group.items.append({selection.billItemId, milli});
      // Subtracting whole thousandths avoids drift: 3000 less 1500 leaves exactly 1500 for the
      // remainder.
      remainders[selection.billItemId] -= milli;
    }
    out.append(std::move(group));
  }
  // The caller states whether the groups take the whole bill; it is not worked out here. Otherwise
  // a last group collects each item with a quantity left, and items fully taken are skipped.
  if (!whole) {
    CheckoutSplitGroupInput rest{QStringLiteral("item"), remainderLabel, 0, {}};
    for (qint64 id : order)
      if (remainders.value(id) > 0) rest.items.append({id, remainders.value(id)});
    out.append(std::move(rest));
  }
  return out;
}

bool splitQuantityIsWhole(double quantity) {
  return std::isfinite(quantity) && quantity == std::trunc(quantity);
}

QString splitQuantityLabel(double quantity) {
  // The bound keeps the cast within qint64. So 2.0 reads "2", while 1.5 takes the path below and
  // reads "1.5", the shortest text that gives the same double back.
  if (splitQuantityIsWhole(quantity) && std::fabs(quantity) < 9.0e15)
    return QString::number(static_cast<qint64>(quantity));
  return QString::number(quantity, 'g', QLocale::FloatingPointShortest);
}

}  // namespace pos
