/*
 * Sorts a bill's items into those of identified guests and those left shared, then turns that plan
 * and the choices for shared items into request groups in thousandths of a unit. The plan stores
 * indexes into its own item list, and both the gathering of people and the building of groups go
 * through them. The free functions work on finished groups: they estimate amounts, number repeated
 * labels and match new bills back to groups. That matching goes by payer label alone, so labels
 * have to be unique before the groups are sent.
 */
#include "apps/pos/features/checkout/domain/orderer_split_planner.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

const QString kGuestIdentityActor = QStringLiteral("guest_identity");

// All three conditions must hold; an item that misses one, such as a guest's item with identity id
// 0, goes to the shared list instead of a person.
bool identifiedOrderer(const CheckoutBillItem& item) {
  return item.orderedByActorType == kGuestIdentityActor && item.orderedByParticipantId > 0 &&
         item.orderedByGuestIdentityId > 0;
}

// One group's items by bill item id, the quantities of a repeated id added up.
QList<CheckoutSplitGroupItemInput> splitGroupItems(std::vector<CheckoutSplitGroupItemInput> picks) {
  // Sorting puts equal ids side by side, so comparing with the last output entry is enough to
  // merge them. Picks (7, 500), (3, 1000), (7, 250) become (3, 1000), (7, 750).
  std::stable_sort(picks.begin(), picks.end(),
                   [](const CheckoutSplitGroupItemInput& a, const CheckoutSplitGroupItemInput& b) {
                     return a.billItemId < b.billItemId;
                   });
  QList<CheckoutSplitGroupItemInput> out;
  out.reserve(static_cast<qsizetype>(picks.size()));
  for (const CheckoutSplitGroupItemInput& pick : picks) {
    if (!out.isEmpty() && out.last().billItemId == pick.billItemId)
      out.last().quantityMilli += pick.quantityMilli;
    else
      out.append(pick);
  }
  return out;
}

// A light sort key, so the people themselves stay in place during the sort and are moved once
// afterwards through `index`.
struct PlanKey {
  qint64 id = 0;
  QString lowered;
  int index = 0;  // into the gathered people
};

}  // namespace

qint64 splitQuantityToMilli(double quantity) {
  // NaN and infinity must leave here: std::clamp passes NaN through, and llround has no defined
  // result for it.
  if (!std::isfinite(quantity)) return 0;
  // Within what a double and a 64-bit integer both carry exactly.
  const double limit = 9.0e15;
  const double scaled = std::clamp(quantity * 1000.0, -limit, limit);
  return static_cast<qint64>(std::llround(scaled));
}

qint64 splitItemQuantityMilli(const CheckoutBillItem& item) {
  return item.quantityMilli > 0 ? item.quantityMilli : splitQuantityToMilli(item.quantity);
}

QString OrdererSplitPerson::displayLabel(const std::function<QString(int)>& fallback) const {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return fallback ? fallback(ordinal) : QString();
  // With a shared name the first holder is numbered too: two guests called Anna show as "Anna 1"
  // and "Anna 2", while a unique name has number 0 and stays bare.
  if (duplicateNumber == 0) return trimmed;
  return trimmed + QLatin1Char(' ') + QString::number(duplicateNumber);
}

OrdererSplitPlan OrdererSplitPlan::fromBill(const CheckoutBill& bill) {
  OrdererSplitPlan plan;
  plan.items_ = bill.items;
  const QList<CheckoutBillItem>& items = plan.items_;  // const: reading never detaches it
  QList<OrdererSplitPerson> gathered;
  // From guest identity id to position in `gathered`. Positions are kept, not pointers, because
  // appending may move the elements.
  QHash<qint64, int> at;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const CheckoutBillItem& item = items[i];
    if (!identifiedOrderer(item)) {
      plan.sharedIndexes_.append(i);
      continue;
    }
    auto found = at.constFind(item.orderedByGuestIdentityId);
    int index;
    if (found == at.constEnd()) {
      index = static_cast<int>(gathered.size());
      at.insert(item.orderedByGuestIdentityId, index);
      OrdererSplitPerson person;
      person.guestIdentityId = item.orderedByGuestIdentityId;
      person.name = item.orderedByName.trimmed();
      gathered.append(person);
    } else {
      index = *found;
    }
    // Taken only after a possible append, which could otherwise leave the reference dangling.
    OrdererSplitPerson& person = gathered[index];
    person.itemIndexes.append(i);
    person.itemsAmountMinor += item.amountMinor;
  }
  // A person is created only together with a first item, so last() always has an element to
  // return.
  for (OrdererSplitPerson& person : gathered)  // the status of the person's last item
    person.participantStatus = items[person.itemIndexes.last()].participantStatus;
  // Lower case by the locale-free full mapping, compared by UTF-16 code units, never collated.
  std::vector<PlanKey> keys;
  keys.reserve(static_cast<size_t>(gathered.size()));
  for (int i = 0; i < gathered.size(); ++i)
    keys.push_back({gathered[i].guestIdentityId, gathered[i].name.toLower(), i});
  // The identity id breaks ties between equal names, which makes the order independent of item
  // order on the bill. Empty names compare lowest, so unnamed guests come first.
  std::sort(keys.begin(), keys.end(), [](const PlanKey& a, const PlanKey& b) {
    const int order = QString::compare(a.lowered, b.lowered, Qt::CaseSensitive);
    return order != 0 ? order < 0 : a.id < b.id;
  });
  // Names are counted in full before numbering starts, since the first of two equal names must
  // already know that a second follows. Empty names are left out and keep number 0.
  QHash<QString, int> counts;
  for (const PlanKey& key : keys)
    if (!key.lowered.isEmpty()) ++counts[key.lowered];
  QHash<QString, int> seen;
  plan.people_.reserve(static_cast<qsizetype>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    // Each index occurs in exactly one key, so moving the person out is final; the lowered name
    // used below is the key's own copy.
    OrdererSplitPerson person = std::move(gathered[keys[i].index]);
    person.ordinal = static_cast<int>(i) + 1;
    person.duplicateNumber = !keys[i].lowered.isEmpty() && counts.value(keys[i].lowered) >= 2
                                 ? ++seen[keys[i].lowered]
                                 : 0;
    plan.people_.append(std::move(person));
  }
  return plan;
}

// The first reason that applies is returned, so a locked bill is reported before the number of
// guests. The bill's state comes from the argument, the people from the plan.
OrdererSplitAvailability OrdererSplitPlan::availability(const CheckoutBill& bill,
                                                        bool isDineIn) const {
  using Reason = OrdererSplitUnavailableReason;
  if (!isDineIn) return {Reason::notDineIn};
  if (!bill.canContinue() || bill.paidMinor != 0 || bill.splitMode != QLatin1String("none") ||
      bill.parentBillId > 0)
    return {Reason::billLocked};
  if (people_.size() < kOrdererSplitMinPeople) return {Reason::insufficientOrderers};
  if (people_.size() > kOrdererSplitMaxPeople) return {Reason::tooManyOrderers};
  return {Reason::none};
}

QList<CheckoutSplitGroupInput> OrdererSplitPlan::buildGroups(
    const std::function<QString(const OrdererSplitPerson&)>& labelOf,
    const QHash<qint64, SharedItemAssignment>& assignments, const QString& sharedLabel) const {
  using Picks = std::vector<CheckoutSplitGroupItemInput>;
  // Runs parallel to `people_`: slot p collects the picks of person p, first their own items and
  // then their part of the shared ones.
  std::vector<Picks> personal(static_cast<size_t>(people_.size()));
  QHash<qint64, size_t> byGuest;
  for (qsizetype p = 0; p < people_.size(); ++p) {
    byGuest.insert(people_[p].guestIdentityId, static_cast<size_t>(p));
    Picks& picks = personal[static_cast<size_t>(p)];
    picks.reserve(static_cast<size_t>(people_[p].itemIndexes.size()));
    for (const qsizetype at : people_[p].itemIndexes)
      picks.push_back({items_[at].id, splitItemQuantityMilli(items_[at])});
  }
  Picks shared;
  const qint64 n = static_cast<qint64>(people_.size());
  for (const qsizetype at : sharedIndexes_) {
    const CheckoutBillItem& item = items_[at];
    const qint64 q = splitItemQuantityMilli(item);
    // An item without an entry takes the choice of a default-constructed assignment.
    const SharedItemAssignment assignment = assignments.value(item.id, SharedItemAssignment{});
    switch (assignment.choice) {
      case SharedItemSplitChoice::equal: {
        if (n == 0) throw PosStateError(QStringLiteral("Unknown split orderer"));
        // The thousandths left by the division go one each to the first people in plan order, so
        // nothing is lost to rounding. 1000 among 3 gives base 333 and rest 1, hence 334, 333,
        // 333.
        const qint64 base = q / n;
        const qint64 rest = q - base * n;
        for (qint64 j = 0; j < n; ++j) {
          const qint64 share = base + (j < rest ? 1 : 0);
          // With fewer thousandths than people some shares are 0, as in 2 among 3, and those
          // people get no pick for the item.
          if (share != 0) personal[static_cast<size_t>(j)].push_back({item.id, share});
        }
        break;
      }
      case SharedItemSplitChoice::orderer: {
        const auto found = byGuest.constFind(assignment.ordererId);
        // An unknown guest stops the whole build before a group is returned, rather than dropping
        // the item from the split.
        if (found == byGuest.constEnd())
          throw PosStateError(QStringLiteral("Unknown split orderer"));
        personal[*found].push_back({item.id, q});
        break;
      }
      case SharedItemSplitChoice::shared:
        shared.push_back({item.id, q});
        break;
    }
  }
  QList<CheckoutSplitGroupInput> groups;
  groups.reserve(people_.size() + 1);
  // People's groups come in plan order, each with at least one item because every person in the
  // plan ordered something.
  for (qsizetype p = 0; p < people_.size(); ++p)
    groups.append({QStringLiteral("orderer"), labelOf ? labelOf(people_[p]) : QString(),
                   people_[p].guestIdentityId,
                   splitGroupItems(std::move(personal[static_cast<size_t>(p)]))});
  if (!shared.empty())
    groups.append({QStringLiteral("shared"), sharedLabel, 0, splitGroupItems(std::move(shared))});
  return groups;
}

QList<qint64> splitGroupEstimatesMinor(const CheckoutBill& bill,
                                       const QList<CheckoutSplitGroupInput>& groups) {
  // The pointers lead into `bill.items`, which stays unchanged for the length of this call.
  QHash<qint64, const CheckoutBillItem*> byId;
  byId.reserve(bill.items.size());
  for (const CheckoutBillItem& item : bill.items) byId.insert(item.id, &item);  // the later wins
  QList<qint64> out;
  out.reserve(groups.size());
  // Amount times quantity can exceed 64 bits, so the sums run in 128 bits and are brought into the
  // 64-bit range only at the end.
  const __int128 top = std::numeric_limits<qint64>::max();
  const __int128 bottom = std::numeric_limits<qint64>::min();
  for (const CheckoutSplitGroupInput& group : groups) {
    __int128 sum = 0;
    for (const CheckoutSplitGroupItemInput& picked : group.items) {
      const CheckoutBillItem* item = byId.value(picked.billItemId);
      if (!item) continue;
      const qint64 q = splitItemQuantityMilli(*item);
      if (q < 1) continue;
      // Multiplying first keeps the precision, and truncating each item means the groups may add
      // up to less than the bill. An amount of 100 split 334, 333, 333 of 1000 gives 33 three
      // times, 99 in all.
      sum += static_cast<__int128>(item->amountMinor) * picked.quantityMilli / q;
    }
    out.append(static_cast<qint64>(sum > top ? top : (sum < bottom ? bottom : sum)));
  }
  return out;
}

qint64 splitGroupEstimateMinor(const CheckoutBill& bill, const CheckoutSplitGroupInput& group) {
  return splitGroupEstimatesMinor(bill, {group}).value(0);
}

QString splitLabelCut(const QString& text, int maxCodePoints) {
  qsizetype at = 0;
  int points = 0;
  while (at < text.size() && points < maxCodePoints) {
    // Only a high surrogate directly followed by a low one counts as a pair; a lone surrogate is
    // one point of its own.
    const bool pair =
        text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
    at += pair ? 2 : 1;
    ++points;
  }
  return text.left(at);
}

QList<CheckoutSplitGroupInput> withUniqueSplitLabels(QList<CheckoutSplitGroupInput> groups) {
  QSet<QString> taken;
  for (CheckoutSplitGroupInput& group : groups) {
    // Only labels of earlier groups are in `taken`. "A", "A", "A" become "A", "A (2)", "A (3)",
    // but "A", "A", "A (2)" ends in "A (2) (2)", because the second group has already taken that
    // label.
    if (taken.contains(group.payerLabel)) {
      const QString base = group.payerLabel;
      int number = 2;
      while (taken.contains(base + QStringLiteral(" (%1)").arg(number))) ++number;
      group.payerLabel = base + QStringLiteral(" (%1)").arg(number);
    }
    taken.insert(group.payerLabel);
  }
  return groups;
}

QList<int> splitFamilyOrder(const QList<CheckoutBill>& bills,
                            const QList<CheckoutSplitGroupInput>& groups) {
  QHash<QString, int> position;
  for (int i = 0; i < groups.size(); ++i) position.insert(groups[i].payerLabel, i);
  // One past the highest group position, so bills without payers or with an unknown label rank
  // behind all matched ones.
  const int last = static_cast<int>(groups.size());
  QList<int> ranks;
  ranks.reserve(bills.size());
  for (const CheckoutBill& bill : bills)
    ranks.append(bill.payers.isEmpty() ? last
                                       : position.value(bill.payers.first().payerLabel, last));
  QList<int> order;
  for (int i = 0; i < bills.size(); ++i) order.append(i);
  // Sorts indexes, not bills; the stable sort is what keeps bills of equal rank in their incoming
  // order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ranks[a] < ranks[b]; });
  return order;
}

}  // namespace pos
