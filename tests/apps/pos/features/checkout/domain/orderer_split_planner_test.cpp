// The orderer split planner and the item split lines as tables: who gets which item in which
// quantity, in which order and under which label.
#include <gtest/gtest.h>

#include "apps/pos/features/checkout/domain/item_split_lines.h"
#include "apps/pos/features/checkout/domain/orderer_split_planner.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// An item ordered by a guest. The participant id is the guest id plus 1000, so code that mixes the
// two up cannot pass by chance. The quantity is set in both its forms, decimal and thousandths,
// and they agree: 1500 gives 1.5. Tests that need them to differ overwrite one afterwards.
CheckoutBillItem guestItem(qint64 id, qint64 guest, const QString& name, qint64 milli = 1000,
                           qint64 amount = 100, const QString& status = {}) {
  CheckoutBillItem item;
  item.id = id;
  item.nameSnapshot = QStringLiteral("Item %1").arg(id);
  item.quantity = double(milli) / 1000.0;
  item.quantityMilli = milli;
  item.amountMinor = amount;
  item.orderedByActorType = QStringLiteral("guest_identity");
  item.orderedByParticipantId = guest + 1000;
  item.orderedByGuestIdentityId = guest;
  item.orderedByName = name;
  item.participantStatus = status;
  return item;
}

// An item of nobody in particular: with the staff type and both ids at 0 the planner cannot tie it
// to a guest.
CheckoutBillItem sharedItem(qint64 id, qint64 milli = 1000, qint64 amount = 100) {
  CheckoutBillItem item = guestItem(id, 0, QString(), milli, amount);
  item.orderedByActorType = QStringLiteral("staff");
  item.orderedByParticipantId = 0;
  return item;
}

// An open, unsplit and unpaid bill whose total is the sum of its items, so it has something due as
// long as an item costs something.
CheckoutBill billOf(QList<CheckoutBillItem> items) {
  CheckoutBill bill;
  bill.id = 7;
  bill.status = QStringLiteral("open");
  bill.splitMode = QStringLiteral("none");
  bill.items = std::move(items);
  // Runs over the bill's own list, because the parameter was moved from on the line above.
  for (const CheckoutBillItem& item : bill.items) bill.totalMinor += item.amountMinor;
  return bill;
}

// The label for a guest without a name, built from the person's place in the plan.
QString guestN(int ordinal) { return QStringLiteral("Guest %1").arg(ordinal); }

QStringList labelsOf(const OrdererSplitPlan& plan) {
  QStringList out;
  for (const OrdererSplitPerson& person : plan.people()) out << person.displayLabel(guestN);
  return out;
}

// People are sorted by the lower-case name and, when those are equal, by guest identity. Ana with
// identity 10 thus comes before ana with 20, whatever the order of the items. A name gets a number
// only when it repeats without regard to case; Bob stays plain.
TEST(OrdererSplitPlanner, OrdersAndNumbersOrderersByLowerCaseNameThenIdentity) {
  struct Case {
    const char* name;
    QList<CheckoutBillItem> items;
    QStringList labels;
  };
  const QList<Case> cases{
      {"Ana, ana and Bob tie on the lower-case name and go by identity",
       {guestItem(1, 30, "Bob"), guestItem(2, 20, "ana"), guestItem(3, 10, "Ana")},
       {"Ana 1", "ana 2", "Bob"}},
      {"unnamed guests come first; the ordinal counts named guests too",
       {guestItem(1, 5, "Bob"), guestItem(2, 9, " "), guestItem(3, 8, "")},
       {"Guest 1", "Guest 2", "Bob"}},
      // U+0130 lowers to "i" and a combining dot, so it sorts with the i's, not after "z".
      {"a dotted capital I",
       {guestItem(1, 1, "zoe"), guestItem(2, 2, QStringLiteral("\u0130rem")),
        guestItem(3, 3, "ida")},
       {"ida", QStringLiteral("\u0130rem"), "zoe"}},
      // Code units, not collation: U+1F600 (a surrogate pair) sorts before U+FF21.
      {"a name outside the BMP",
       {guestItem(1, 1, QStringLiteral("\uFF21")), guestItem(2, 2, QStringLiteral("\U0001F600")),
        guestItem(3, 3, "zed")},
       {"zed", QStringLiteral("\U0001F600"), QStringLiteral("\uFF21")}},
      {"equal names in different cases, named once each",
       {guestItem(1, 4, "MARIA"), guestItem(2, 3, "maria"), guestItem(3, 2, "Maria")},
       {"Maria 1", "maria 2", "MARIA 3"}},
  };
  for (const Case& c : cases) {
    const OrdererSplitPlan plan = OrdererSplitPlan::fromBill(billOf(c.items));
    EXPECT_EQ(labelsOf(plan), c.labels) << c.name;
    // Ordinals start at 1 and follow the sorted order without gaps, for named and unnamed guests
    // alike.
    for (int i = 0; i < plan.people().size(); ++i)
      EXPECT_EQ(plan.people()[i].ordinal, i + 1) << c.name;
  }
}

TEST(OrdererSplitPlanner, OnlyFullyIdentifiedGuestItemsBelongToAnOrderer) {
  CheckoutBillItem noParticipant = guestItem(2, 5, "Ana");
  // Actor type, participant and guest identity all have to be there. This item names guest 5 but
  // no participant, so it is shared.
  noParticipant.orderedByParticipantId = 0;
  CheckoutBillItem otherCase = guestItem(3, 5, "Ana");
  // The actor type is compared with its letter case, so this one is shared as well.
  otherCase.orderedByActorType = QStringLiteral("Guest_Identity");
  // The same guest again under another name: the identity joins the items, and the name is not
  // part of it.
  CheckoutBillItem later = guestItem(4, 5, "  Someone else ", 1000, 250, "removed");
  const OrdererSplitPlan plan = OrdererSplitPlan::fromBill(
      billOf({guestItem(1, 5, "  Ana ", 1000, 100, "active"), noParticipant, otherCase, later}));
  // Fatal on purpose, since the lines below index into the list.
  ASSERT_EQ(plan.people().size(), 1);
  const OrdererSplitPerson& ana = plan.people()[0];
  EXPECT_EQ(ana.name, "Ana");                   // the first item's name, trimmed
  EXPECT_EQ(ana.participantStatus, "removed");  // the last item's status
  ASSERT_EQ(ana.itemIndexes.size(), 2);
  EXPECT_EQ(plan.item(ana.itemIndexes[0]).id, 1);
  EXPECT_EQ(plan.item(ana.itemIndexes[1]).id, 4);
  // 100 + 250, the amounts of the guest's own two items without the shared ones.
  EXPECT_EQ(ana.estimatedMinor(), 350);
  ASSERT_EQ(plan.sharedItemIndexes().size(), 2);
  EXPECT_EQ(plan.item(plan.sharedItemIndexes()[0]).id, 2);
  EXPECT_EQ(plan.item(plan.sharedItemIndexes()[1]).id, 3);
}

// The reasons have an order: dine-in is asked first, then whether the bill is locked, then the
// number of people, which must be 2 to 12.
TEST(OrdererSplitPlanner, AvailabilityAtThePeopleBoundsAndForEachLockingFact) {
  using R = OrdererSplitUnavailableReason;
  const auto people = [](int count) {
    // The shared item keeps the total above 0 even without guests, so the row with 0 people is
    // refused for the people and not because nothing is due.
    QList<CheckoutBillItem> items{sharedItem(100)};
    for (int i = 1; i <= count; ++i) items << guestItem(i, i, QStringLiteral("G%1").arg(i));
    return billOf(items);
  };
  struct Case {
    const char* name;
    CheckoutBill bill;
    bool dineIn;
    R reason;
  };
  CheckoutBill paid = people(3);
  // A single minor unit paid is enough to lock the bill. The same bill serves the row that is not
  // dine-in, where two reasons apply and the first one wins.
  paid.paidMinor = 1;
  CheckoutBill split = people(3);
  split.splitMode = QStringLiteral("by_item");
  CheckoutBill child = people(3);
  child.parentBillId = 4;
  CheckoutBill voided = people(3);
  voided.status = QStringLiteral("voided");
  CheckoutBill nothingDue = people(3);
  // The items keep their amounts; only the total of the bill decides what is due.
  nothingDue.totalMinor = 0;
  CheckoutBill adjusted = people(3);
  adjusted.hasAdjustments = true;  // left to the service: it refuses such a split itself
  const QList<Case> cases{
      {"0 people", people(0), true, R::insufficientOrderers},
      {"1 person", people(1), true, R::insufficientOrderers},
      {"2 people", people(2), true, R::none},
      {"12 people", people(12), true, R::none},
      {"13 people", people(13), true, R::tooManyOrderers},
      {"not dine-in comes first", paid, false, R::notDineIn},
      {"paid", paid, true, R::billLocked},
      {"already split", split, true, R::billLocked},
      {"a child bill", child, true, R::billLocked},
      {"voided", voided, true, R::billLocked},
      {"nothing due", nothingDue, true, R::billLocked},
      {"locked beats the people count",
       [&] {
         // 13 people and a payment together: both reasons hold, and the lock is the one reported.
         CheckoutBill b = people(13);
         b.paidMinor = 5;
         return b;
       }(),
       true, R::billLocked},
      {"bill-level adjustments", adjusted, true, R::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrdererSplitPlan::fromBill(c.bill).availability(c.bill, c.dineIn).reason, c.reason)
        << c.name;
}

struct GroupExpectation {
  QString type;
  QString label;
  qint64 guest;
  QList<QPair<qint64, qint64>> items;  // bill item id, thousandths
};

// Compares groups in order, including the order of the items in each. It returns void because the
// fatal size assertion needs that; when it fires, it leaves this helper only, and the calling test
// goes on.
void expectGroups(const QList<CheckoutSplitGroupInput>& groups,
                  const QList<GroupExpectation>& expected, const char* name) {
  // Has to stop here on a mismatch, as the loop indexes both lists by the same number.
  ASSERT_EQ(groups.size(), expected.size()) << name;
  for (int g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(groups[g].groupType, expected[g].type) << name << " group " << g;
    EXPECT_EQ(groups[g].payerLabel, expected[g].label) << name << " group " << g;
    EXPECT_EQ(groups[g].orderedByGuestIdentityId, expected[g].guest) << name << " group " << g;
    QList<QPair<qint64, qint64>> items;
    for (const CheckoutSplitGroupItemInput& item : groups[g].items)
      items.append({item.billItemId, item.quantityMilli});
    EXPECT_EQ(items, expected[g].items) << name << " group " << g;
  }
}

TEST(OrdererSplitPlanner, BuildsGroupsFromTheSharedItemChoices) {
  using C = SharedItemSplitChoice;
  // Bill order differs from id order: group items come out by bill item id.
  const CheckoutBill bill = billOf({guestItem(9, 1, "Ana"), guestItem(3, 1, "Ana"),
                                    guestItem(5, 2, "Bob"), guestItem(6, 3, "Cy", 0),
                                    sharedItem(20, 1000), sharedItem(21, 2), sharedItem(22, 0)});
  // The plan holds three people, Ana, Bob and Cy, and three shared items with quantities of 1000,
  // 2 and 0 thousandths.
  const OrdererSplitPlan plan = OrdererSplitPlan::fromBill(bill);
  const auto label = [](const OrdererSplitPerson& p) { return p.displayLabel(guestN); };
  struct Case {
    const char* name;
    // Keyed by bill item id. An item without an entry stays shared, which is why the first row can
    // be empty.
    QHash<qint64, SharedItemAssignment> assignments;
    QList<GroupExpectation> groups;
  };
  // Equal division works in whole thousandths: 1000 among three is 334, 333 and 333, and 2 among
  // three is 1, 1 and 0, where Cy's zero is dropped. An item given whole to one guest is kept even
  // at quantity 0, like item 22 for Bob. When nothing is left to share, there is no shared group.
  const QList<Case> cases{
      {"everything shared by default",
       {},
       {{"orderer", "Ana", 1, {{3, 1000}, {9, 1000}}},
        {"orderer", "Bob", 2, {{5, 1000}}},
        {"orderer", "Cy", 3, {{6, 0}}},  // quantity 0 stays with its orderer
        {"shared", "Shared", 0, {{20, 1000}, {21, 2}, {22, 0}}}}},
      {"equal division: the first people carry the remainder, zero shares dropped",
       {{20, {C::equal, 0}}, {21, {C::equal, 0}}, {22, {C::orderer, 2}}},
       {{"orderer", "Ana", 1, {{3, 1000}, {9, 1000}, {20, 334}, {21, 1}}},
        {"orderer", "Bob", 2, {{5, 1000}, {20, 333}, {21, 1}, {22, 0}}},
        {"orderer", "Cy", 3, {{6, 0}, {20, 333}}}}},
      {"a whole item to one guest adds to what the guest holds",
       {{20, {C::orderer, 1}}, {21, {C::shared, 0}}},
       {{"orderer", "Ana", 1, {{3, 1000}, {9, 1000}, {20, 1000}}},
        {"orderer", "Bob", 2, {{5, 1000}}},
        {"orderer", "Cy", 3, {{6, 0}}},
        {"shared", "Shared", 0, {{21, 2}, {22, 0}}}}},
  };
  for (const Case& c : cases)
    expectGroups(plan.buildGroups(label, c.assignments, QStringLiteral("Shared")), c.groups,
                 c.name);
  // Guest 77 is not among the people of the plan. That is refused with an exception, so the item
  // cannot vanish from the split unnoticed.
  EXPECT_THROW(plan.buildGroups(label, {{20, {C::orderer, 77}}}, QStringLiteral("Shared")),
               PosStateError);
}

TEST(OrdererSplitPlanner, QuantitiesInThousandths) {
  CheckoutBillItem half = sharedItem(1);
  // With 0 thousandths the decimal quantity is used instead, so 0.5 becomes 500.
  half.quantityMilli = 0;
  half.quantity = 0.5;
  CheckoutBillItem rounding = sharedItem(2);
  rounding.quantityMilli = 0;
  rounding.quantity = 0.0125;  // 12.5 thousandths, away from zero
  CheckoutBillItem exact = sharedItem(3, 1500);
  exact.quantity = 9;  // the exact text wins over the decimal quantity
  EXPECT_EQ(splitItemQuantityMilli(half), 500);
  EXPECT_EQ(splitItemQuantityMilli(rounding), 13);
  EXPECT_EQ(splitItemQuantityMilli(exact), 1500);
  // An infinite quantity has no usable value and counts as 0, unlike a huge finite one, which is
  // clamped.
  EXPECT_EQ(splitQuantityToMilli(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(splitQuantityToMilli(1e300), 9'000'000'000'000'000LL);  // clamped, not undefined
}

// The first use of a label stays as it is and later ones get a number in brackets. A number that
// another group already bears is passed over: after "A" and "A (2)", the next "A" becomes "A (3)".
TEST(SplitPayerLabels, RepeatedLabelsAreNumberedAndGuestTextIsCutByCodePoints) {
  struct Case {
    QStringList in;
    QStringList out;
  };
  const QList<Case> cases{
      {{"Guest 1", "Guest 1", "Bob"}, {"Guest 1", "Guest 1 (2)", "Bob"}},
      {{"Shared bill", "Ana", "Shared bill"}, {"Shared bill", "Ana", "Shared bill (2)"}},
      {{"A", "A (2)", "A", "A"}, {"A", "A (2)", "A (3)", "A (4)"}},
  };
  for (const Case& c : cases) {
    QList<CheckoutSplitGroupInput> groups;
    for (const QString& label : c.in) groups.append({QStringLiteral("orderer"), label, 0, {}});
    QStringList labels;
    for (const auto& group : withUniqueSplitLabels(groups)) labels << group.payerLabel;
    EXPECT_EQ(labels, c.out) << c.in.join(u'|').toStdString();
  }
  const QString emoji = QStringLiteral("\U0001F600");
  EXPECT_EQ(splitLabelCut(QString(70, u'a')).size(), 64);
  // 63 letters and one emoji make 64 code points but 65 UTF-16 units. A cut at 64 units would
  // leave half a surrogate pair at the end.
  EXPECT_EQ(splitLabelCut(QString(63, u'a') + emoji + emoji), QString(63, u'a') + emoji);
  // 64 emoji of two units each, hence 128.
  EXPECT_EQ(splitLabelCut(emoji.repeated(70)).size(), 128);
}

TEST(SplitPayerLabels, TheFamilyFollowsTheGroupsAndUnknownLabelsComeLast) {
  const auto bill = [](qint64 id, const QString& label) {
    CheckoutBill b;
    b.id = id;
    // A null label makes a bill without payers, which no group can claim.
    if (!label.isNull()) b.payers.append({id * 10, label, 0, 0});
    return b;
  };
  const QList<CheckoutSplitGroupInput> groups{
      {"item", "P1", 0, {}}, {"item", "P2", 0, {}}, {"item", "Original bill", 0, {}}};
  const QList<CheckoutBill> bills{bill(1, "Original bill"), bill(2, "Stranger"), bill(3, "P2"),
                                  bill(4, QString()), bill(5, "P1")};
  // The result lists positions in the bills, in group order: P1 is at 4, P2 at 2 and the original
  // bill at 0. The stranger at 1 and the bill without a payer at 3 follow in the order they had.
  EXPECT_EQ(splitFamilyOrder(bills, groups), (QList<int>{4, 2, 0, 1, 3}));
}

TEST(ItemSplitLines, PicksGroupsAndTheRequest) {
  CheckoutBill bill =
      billOf({sharedItem(11, 3000, 1000), sharedItem(12, 1500, 300), sharedItem(13, 0, 0)});
  bill.items[0].quantity = 3;
  bill.items[1].quantity = 1.5;
  bill.items[2].quantity = 0;
  QList<SplitLine> lines = splitLinesFromBill(bill, QStringLiteral("en"));
  lines[0].pickedQty = 1;
  // The estimate is the share of the line amount by quantity, rounded to the nearest unit: 1000 ×
  // 1 / 3 gives 333, and 2 of 3 gives 667.
  EXPECT_EQ(lines[0].estimateMinor(), 333);
  lines[0].pickedQty = 2;
  EXPECT_EQ(lines[0].estimateMinor(), 667);
  EXPECT_EQ(lines[2].estimateMinor(), 0);

  // The picks are 2 of item 11, so there is a group to dereference. Making the group does not
  // clear the pick.
  QList<ItemSplitGroup> groups{*pickedItemGroup(lines)};
  // Brings the lines in step with the committed groups. Of 3 pieces 2 are now taken, so 1 remains
  // and the old pick of 2 no longer fits.
  recalculateItemAllocations(lines, groups);
  EXPECT_EQ(lines[0].remainingQty(), 1);
  EXPECT_EQ(lines[0].pickedQty, 1);  // clamped to what is left
  // Drops the pick left over from the clamp, so that just the committed group counts: 1 of item 11
  // and 1.5 of item 12 are still open.
  lines[0].pickedQty = 0;
  EXPECT_FALSE(itemGroupsConsumeWholeBill(lines, groups));
  // What no group took goes into a last group under the given label. Item 13 has quantity 0 and
  // appears in no group.
  expectGroups(
      itemSplitRequestGroups(lines, groups, false, QStringLiteral("Original bill")),
      {{"item", "P1", 0, {{11, 2000}}}, {"item", "Original bill", 0, {{11, 1000}, {12, 1500}}}},
      "one group and the remainder");

  // Picks exactly what the first group left over, so that the second group completes the bill and
  // no remainder group is added.
  lines[0].pickedQty = 1;
  lines[1].pickedQty = 1.5;
  groups.append(*pickedItemGroup(lines));
  EXPECT_TRUE(itemGroupsConsumeWholeBill(lines, groups));
  expectGroups(itemSplitRequestGroups(lines, groups, true, QStringLiteral("Original bill")),
               {{"item", "P1", 0, {{11, 2000}}}, {"item", "P2", 0, {{11, 1000}, {12, 1500}}}},
               "two groups take it all");

  struct Refusal {
    const char* name;
    // One picked quantity per line, in line order, against available quantities of 3, 1.5 and 0.
    QList<double> picks;
    int committed;
    ItemGroupRefusal refusal;
  };
  const QList<Refusal> refusals{
      {"nothing picked", {0, 0, 0}, 0, ItemGroupRefusal::nothingPicked},
      {"the first group takes the whole bill", {3, 1.5, 0}, 0, ItemGroupRefusal::wholeBill},
      {"within the tolerance is whole", {3, 1.4996, 0}, 0, ItemGroupRefusal::wholeBill},
      {"eleven committed", {1, 0, 0}, 11, ItemGroupRefusal::tooManyGroups},
      {"a first group of part", {1, 0, 0}, 0, ItemGroupRefusal::none},
  };
  for (const Refusal& r : refusals) {
    // Built anew for each row, because the picks are written into the lines.
    QList<SplitLine> fresh = splitLinesFromBill(bill, QStringLiteral("en"));
    for (int i = 0; i < r.picks.size(); ++i) fresh[i].pickedQty = r.picks[i];
    // The committed groups hold item 13 with quantity 0, so they take nothing from the bill and
    // only their number can lead to a refusal.
    const QList<ItemSplitGroup> committed(r.committed, ItemSplitGroup{{{13, 0, 0}}});
    EXPECT_EQ(itemGroupAddRefusal(fresh, committed), r.refusal) << r.name;
  }
}

TEST(ItemSplitLines, QuantityLabelsInShortestForm) {
  const QList<QPair<double, QString>> cases{
      {2.0, "2"}, {1.5, "1.5"}, {0, "0"}, {0.333, "0.333"}, {1.05, "1.05"}};
  for (const auto& [quantity, text] : cases) EXPECT_EQ(splitQuantityLabel(quantity), text);
}

}  // namespace
}  // namespace pos
