// Splitting one bill by the guests who ordered, and the pure rules the item and orderer splits
// share: thousandths of a unit, unique payer labels and the order of a new bill family.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>

#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_split_input.h"

namespace pos {

enum class OrdererSplitUnavailableReason {
  none,
  notDineIn,
  billLocked,
  insufficientOrderers,
  tooManyOrderers,
};

struct OrdererSplitAvailability {
  OrdererSplitUnavailableReason reason = OrdererSplitUnavailableReason::none;
  bool available() const { return reason == OrdererSplitUnavailableReason::none; }
};

inline constexpr int kOrdererSplitMinPeople = 2;
inline constexpr int kOrdererSplitMaxPeople = 12;

// A bill item's quantity in thousandths: the exact text when it has one, else the decimal
// quantity rounded half away from zero.
qint64 splitItemQuantityMilli(const CheckoutBillItem& item);
// A decimal quantity in thousandths, rounded half away from zero and clamped first.
qint64 splitQuantityToMilli(double quantity);

struct OrdererSplitPerson {
  qint64 guestIdentityId = 0;
  QString name;  // trimmed, may be empty
  int ordinal = 0;
  int duplicateNumber = 0;
  QString participantStatus;
  // Where the person's items are in `OrdererSplitPlan::items()`, in bill order.
  QList<qsizetype> itemIndexes;
  qint64 itemsAmountMinor = 0;

  qint64 estimatedMinor() const { return itemsAmountMinor; }
  // The name, numbered when others share it; `fallback(ordinal)` for a guest without a name.
  QString displayLabel(const std::function<QString(int)>& fallback) const;
};

class OrdererSplitPlan {
 public:
  static OrdererSplitPlan fromBill(const CheckoutBill& bill);

  const QList<OrdererSplitPerson>& people() const { return people_; }
  // The bill's items, shared with the bill rather than copied: people and the shared items
  // point into it by index, so a plan of a large bill costs a few integers per item.
  const QList<CheckoutBillItem>& items() const { return items_; }
  const CheckoutBillItem& item(qsizetype index) const { return items_[index]; }
  // Where the items no identified guest ordered are in `items()`, in bill order.
  const QList<qsizetype>& sharedItemIndexes() const { return sharedIndexes_; }

  OrdererSplitAvailability availability(const CheckoutBill& bill, bool isDineIn) const;

  // One "orderer" group per person in plan order, then the "shared" group when anything stayed
  // shared. PosStateError "Unknown split orderer" when an assignment names no person here.
  QList<CheckoutSplitGroupInput> buildGroups(
      const std::function<QString(const OrdererSplitPerson&)>& labelOf,
      const QHash<qint64, SharedItemAssignment>& assignments, const QString& sharedLabel) const;

 private:
  QList<CheckoutBillItem> items_;
  QList<OrdererSplitPerson> people_;
  QList<qsizetype> sharedIndexes_;
};

// The estimated amount of one planned group: per item, amount × group thousandths ÷ the
// item's thousandths, truncated; items unknown to the bill or without a quantity are skipped.
qint64 splitGroupEstimateMinor(const CheckoutBill& bill, const CheckoutSplitGroupInput& group);
// The same for several groups, indexing the bill once.
QList<qint64> splitGroupEstimatesMinor(const CheckoutBill& bill,
                                       const QList<CheckoutSplitGroupInput>& groups);

// A guest's text cut to `maxCodePoints` code points, never inside a surrogate pair.
QString splitLabelCut(const QString& text, int maxCodePoints = 64);

// The groups with every payer label unique: a repeated label gets " (2)", " (3)" … in group
// order, skipping numbers another group already carries.
QList<CheckoutSplitGroupInput> withUniqueSplitLabels(QList<CheckoutSplitGroupInput> groups);

// The indexes of `bills` ordered by the group each came from: the group whose label is the
// bill's first payer label; bills of no group come last; equal ranks keep the service's order.
QList<int> splitFamilyOrder(const QList<CheckoutBill>& bills,
                            const QList<CheckoutSplitGroupInput>& groups);

}  // namespace pos
