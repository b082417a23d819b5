// The rules of configuring an item: own options, combo components and their options, over
// small catalogue fixtures.
#include "apps/pos/features/cashier/domain/item_spec_selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace pos {
namespace {

// Option ids derive from the group id, so a test can name them without a lookup: group 1 with
// three options holds 101 to 103, and the first option of group 7 is 701. Defaults, option
// maximums and price deltas stay as SpecOption initialises them. A test that needs one sets it on
// the returned group before it builds a selection. Without maxTotal the group carries no total
// limit.
SpecGroup selectionSpecGroup(qint64 id, const char* type, bool required, qint64 min, qint64 max,
                             int options, std::optional<qint64> maxTotal = std::nullopt) {
  SpecGroup group;
  group.specGroupId = id;
  group.name = QStringLiteral("Group %1").arg(id);
  group.selectionType = QString::fromLatin1(type);
  group.isRequired = required;
  group.minSelect = min;
  group.maxSelect = max;
  group.maxTotalQuantity = maxTotal;
  for (int i = 1; i <= options; ++i) {
    SpecOption option;
    option.specOptionId = id * 100 + i;
    option.name = QStringLiteral("Option %1").arg(option.specOptionId);
    group.options.push_back(option);
  }
  return group;
}

// Same id scheme as the spec groups: group 5 gives combo options 501 and 502.
ComboGroup comboGroup(qint64 id, const char* type, bool required, qint64 min, qint64 max,
                      int options) {
  ComboGroup group;
  group.comboGroupId = id;
  group.name = QStringLiteral("Combo %1").arg(id);
  group.selectionType = QString::fromLatin1(type);
  group.isRequired = required;
  group.minSelect = min;
  group.maxSelect = max;
  for (int i = 1; i <= options; ++i) {
    ComboOption option;
    option.comboOptionId = id * 100 + i;
    // The offset keeps the component's menu item id apart from the combo option id (501 becomes
    // 9501), so a result that mixes up the two fields fails its test.
    option.componentMenuItemId = 9000 + option.comboOptionId;
    option.name = QStringLiteral("Component %1").arg(option.comboOptionId);
    group.options.push_back(option);
  }
  return group;
}

// The base price of 1000 is the starting point of the unit prices expected below. The groups are
// taken by value, so the item holds its own copies and later edits to a test's group do not reach
// it.
MenuItem itemWith(QList<SpecGroup> specs, QList<ComboGroup> combos = {}) {
  MenuItem item;
  item.name = QStringLiteral("Noodles");
  item.priceMinor = 1000;
  item.specGroups = std::move(specs);
  item.comboGroups = std::move(combos);
  return item;
}

// A tap (delta 0) or a step on option `index` of the item's only spec group.
struct Act {
  // Zero-based, unlike the keys of SpecCase::expected, which start at 1.
  int index;
  // Zero selects tapSpec, any other value goes to stepSpec, so a step of zero cannot be written as
  // an act.
  int delta;
  // The return value the call must give: true when the selection changed, false when the act was
  // refused or left it as it was.
  bool changes;
};

struct SpecCase {
  const char* name;
  SpecGroup group;
  std::vector<int> defaults;  // option indices flagged default
  std::vector<Act> acts;
  // Maps option to quantity. The pair {2, 1} means the second option once, which the test body
  // turns into option id 102 for group 1.
  SpecChoice expected;  // by option index + 1
  bool missing;
  // Written to the first option in each case, so the default 0 has to mean no limit:
  // quantity_group_total_refuses_plus steps that option up to 2 while its maximum is 0.
  qint64 firstOptionMax = 0;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// SpecCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const SpecCase& c, std::ostream* os) { *os << c.name; }

class SpecRules : public ::testing::TestWithParam<SpecCase> {};

TEST_P(SpecRules, EachActChangesOrRefusesAsTheGroupAllows) {
  SpecCase c = GetParam();
  // The parameter is shared and const, so the cap and the default flags are applied to a local
  // copy.
  SpecGroup group = c.group;
  group.options[0].maxQuantity = c.firstOptionMax;
  for (int d : c.defaults) group.options[d].isDefault = true;
  // Must follow the edits above, because the item copies the group and the defaults are already
  // expected in the selection before the first act.
  ItemSpecSelection selection(itemWith({group}));
  for (size_t i = 0; i < c.acts.size(); ++i) {
    const Act& act = c.acts[i];
    const SpecOption& option = group.options[act.index];
    const bool changed = act.delta == 0 ? selection.tapSpec(group, option)
                                        : selection.stepSpec(group, option, act.delta);
    EXPECT_EQ(changed, act.changes) << "act " << i;
  }
  // Translates the one-based positions of the case into real option ids, so the table does not
  // depend on the id scheme.
  SpecChoice expected;
  for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
    expected.insert(group.options[int(it.key()) - 1].specOptionId, it.value());
  // value() yields an empty choice for a group without an entry, so an empty expectation holds
  // whether the group is absent or present with nothing chosen.
  EXPECT_EQ(selection.specs().value(group.specGroupId), expected);
  // missingRequired() names the group that still needs a choice. An empty string means that the
  // item is complete.
  EXPECT_EQ(selection.missingRequired(), c.missing ? group.name : QString());
}

// The braces after the group are defaults, acts and expected choice. In a quantity group maxSelect
// limits distinct options, not units: with a maximum of 2, options 1 and 2 are taken, the third is
// refused, yet option 1 still steps to 2. maxTotalQuantity limits units: at 3, quantities 2 and 1
// fill the group, so both a plus and a new option are refused. An optional group with a minimum of
// 2 may stay empty, but one choice leaves it incomplete. Case names become test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ItemSpecSelection, SpecRules,
    ::testing::Values(
        SpecCase{"required_single_without_default",
                 selectionSpecGroup(1, "single", true, 0, 1, 3),
                 {},
                 {},
                 {},
                 true},
        SpecCase{"required_single_tap_twice_keeps",
                 selectionSpecGroup(1, "single", true, 0, 1, 3),
                 {},
                 {{1, 0, true}, {1, 0, false}},
                 {{2, 1}},
                 false},
        SpecCase{"single_two_defaults_takes_first",
                 selectionSpecGroup(1, "single", false, 0, 1, 3),
                 {1, 2},
                 {},
                 {{2, 1}},
                 false},
        SpecCase{"optional_single_tap_selected_clears",
                 selectionSpecGroup(1, "single", false, 0, 1, 3),
                 {0},
                 {{0, 0, true}},
                 {},
                 false},
        SpecCase{"single_tap_other_moves",
                 selectionSpecGroup(1, "single", false, 0, 1, 3),
                 {0},
                 {{2, 0, true}},
                 {{3, 1}},
                 false},
        SpecCase{"multiple_max_two_refuses_third",
                 selectionSpecGroup(1, "multiple", false, 0, 2, 3),
                 {},
                 {{0, 0, true}, {1, 0, true}, {2, 0, false}, {0, 0, true}, {2, 0, true}},
                 {{2, 1}, {3, 1}},
                 false},
        SpecCase{"multiple_max_zero_has_no_limit",
                 selectionSpecGroup(1, "multiple", false, 0, 0, 3),
                 {},
                 {{0, 0, true}, {1, 0, true}, {2, 0, true}},
                 {{1, 1}, {2, 1}, {3, 1}},
                 false},
        SpecCase{"quantity_first_tap_then_minus_removes",
                 selectionSpecGroup(1, "quantity", false, 0, 0, 3),
                 {},
                 {{0, 0, true}, {0, -1, true}},
                 {},
                 false},
        SpecCase{"quantity_option_max_refuses_plus",
                 selectionSpecGroup(1, "quantity", false, 0, 0, 3),
                 {},
                 {{0, 0, true}, {0, 1, true}, {0, 1, false}},
                 {{1, 2}},
                 false,
                 2},
        SpecCase{"quantity_group_total_refuses_plus",
                 selectionSpecGroup(1, "quantity", false, 0, 0, 3, 3),
                 {},
                 {{0, 0, true}, {0, 1, true}, {1, 0, true}, {1, 1, false}, {2, 0, false}},
                 {{1, 2}, {2, 1}},
                 false},
        SpecCase{"quantity_group_full_refuses_new_option",
                 selectionSpecGroup(1, "quantity", false, 0, 2, 3),
                 {},
                 {{0, 0, true}, {1, 0, true}, {2, 0, false}, {0, 1, true}},
                 {{1, 2}, {2, 1}},
                 false},
        SpecCase{"optional_minimum_two_empty_is_fine",
                 selectionSpecGroup(1, "multiple", false, 2, 3, 3),
                 {},
                 {},
                 {},
                 false},
        SpecCase{"optional_minimum_two_one_is_missing",
                 selectionSpecGroup(1, "multiple", false, 2, 3, 3),
                 {},
                 {{0, 0, true}},
                 {{1, 1}},
                 true},
        SpecCase{"optional_minimum_two_two_is_fine",
                 selectionSpecGroup(1, "multiple", false, 2, 3, 3),
                 {},
                 {{0, 0, true}, {2, 0, true}},
                 {{1, 1}, {3, 1}},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ItemSpecSelection, QuantityOptionPricesTheUnitAndCarriesItsGroup) {
  SpecGroup group = selectionSpecGroup(7, "quantity", false, 0, 0, 1);
  group.options[0].priceDeltaMinor = 150;
  ItemSpecSelection selection(itemWith({group}));
  ASSERT_TRUE(selection.tapSpec(group, group.options[0]));
  ASSERT_TRUE(selection.stepSpec(group, group.options[0], 1));
  // 1000 + 150 × 2 = 1300: the delta counts once per chosen unit.
  EXPECT_EQ(selection.unitMinor(), 1300);
  const QList<TicketLineOption> options = selection.options();
  // Two units make one option line with quantity 2, not two lines, and the line keeps the delta
  // per unit (150, not 300). The assert also guards the indexing below.
  ASSERT_EQ(options.size(), 1);
  EXPECT_EQ(options[0].specGroupId, 7);
  EXPECT_EQ(options[0].specOptionId, 701);
  EXPECT_EQ(options[0].quantity, 2);
  EXPECT_EQ(options[0].priceDeltaMinor, 150);
}

TEST(ItemSpecSelection, ComboDefaults) {
  // Neither required nor given a minimum, so its flagged default is not applied. Optional spec
  // groups differ: single_two_defaults_takes_first starts with its default chosen.
  ComboGroup noMinimum = comboGroup(1, "single", false, 0, 1, 2);
  noMinimum.options[0].isDefault = true;
  // The sold-out default 201 is skipped, 202 is the first default still available, and 203 is
  // ignored because a single group holds one choice.
  ComboGroup firstSoldOut = comboGroup(2, "single", true, 0, 1, 3);
  firstSoldOut.options[0].isDefault = true;
  firstSoldOut.options[0].isSoldOut = true;
  firstSoldOut.options[1].isDefault = true;
  firstSoldOut.options[2].isDefault = true;
  // Its only default is sold out. The available option 302 is not put in its place, so the group
  // starts empty and is reported as missing.
  ComboGroup noneAvailable = comboGroup(3, "single", true, 0, 1, 2);
  noneAvailable.options[0].isDefault = true;
  noneAvailable.options[0].isSoldOut = true;
  // One default for a minimum of two: 402 is preselected, the second choice is not filled in, and
  // the group counts as missing until 401 is added.
  ComboGroup minimumTwo = comboGroup(4, "multiple", true, 2, 3, 3);
  minimumTwo.options[1].isDefault = true;

  ItemSpecSelection selection(itemWith({}, {noMinimum, firstSoldOut, minimumTwo}));
  EXPECT_FALSE(selection.combos().contains(1));
  EXPECT_EQ(selection.combos().value(2), (QMap<qint64, qint64>{{202, 1}}));
  EXPECT_EQ(selection.combos().value(4), (QMap<qint64, qint64>{{402, 1}}));
  EXPECT_EQ(selection.missingRequired(), minimumTwo.name);
  EXPECT_TRUE(selection.selectCombo(minimumTwo, minimumTwo.options[0]));
  EXPECT_EQ(selection.missingRequired(), QString());

  ItemSpecSelection empty(itemWith({}, {noneAvailable}));
  EXPECT_TRUE(empty.combos().isEmpty());
  EXPECT_EQ(empty.missingRequired(), noneAvailable.name);
  EXPECT_FALSE(empty.selectCombo(noneAvailable, noneAvailable.options[0]));  // sold out
  EXPECT_TRUE(empty.selectCombo(noneAvailable, noneAvailable.options[1]));
  EXPECT_EQ(empty.missingRequired(), QString());
}

TEST(ItemSpecSelection, ComboSelectionAndSteps) {
  // Optional, yet a second selection of the same option keeps it, whereas an optional single spec
  // group clears on a second tap.
  ComboGroup single = comboGroup(1, "single", false, 0, 1, 2);
  // Here maxSelect limits the units across options: 2 of option 201 and 1 of 202 reach 3, after
  // which both selecting and stepping up are refused.
  ComboGroup quantity = comboGroup(2, "quantity", false, 0, 3, 2);
  ItemSpecSelection selection(itemWith({}, {single, quantity}));

  EXPECT_TRUE(selection.selectCombo(single, single.options[0]));
  EXPECT_FALSE(selection.selectCombo(single, single.options[0]));  // keeps it
  EXPECT_TRUE(selection.selectCombo(single, single.options[1]));
  EXPECT_EQ(selection.combos().value(1), (QMap<qint64, qint64>{{102, 1}}));

  EXPECT_TRUE(selection.selectCombo(quantity, quantity.options[0]));
  EXPECT_TRUE(selection.stepCombo(quantity, quantity.options[0], 1));
  EXPECT_TRUE(selection.selectCombo(quantity, quantity.options[1]));
  EXPECT_FALSE(selection.selectCombo(quantity, quantity.options[1]));  // total 3
  EXPECT_FALSE(selection.stepCombo(quantity, quantity.options[0], 1));
  EXPECT_TRUE(selection.stepCombo(quantity, quantity.options[1], -1));
  // Stepping down from 1 removes the entry instead of storing a zero, as the map below shows, and
  // the quantity of an absent option reads as 0.
  EXPECT_EQ(selection.comboQuantity(2, 202), 0);
  EXPECT_EQ(selection.combos().value(2), (QMap<qint64, qint64>{{201, 2}}));
}

TEST(ItemSpecSelection, ComponentChoicesSurviveADeselectButCountOnlyWhileSelected) {
  ComboGroup sides = comboGroup(5, "multiple", false, 0, 0, 2);
  SpecGroup sauce = selectionSpecGroup(8, "single", true, 0, 1, 2);
  sauce.options[1].priceDeltaMinor = 40;
  sides.options[0].specGroups = {sauce};
  sides.options[0].priceDeltaMinor = 150;
  sides.options[0].quantity = 2;
  // Refers into sides.options, so that list must not grow or be replaced while fries is in use.
  const ComboOption& fries = sides.options[0];
  ItemSpecSelection selection(itemWith({}, {sides}));

  ASSERT_TRUE(selection.selectCombo(sides, fries));
  // A missing choice inside a component is reported with the component's name first, here
  // "Component 501 · Group 8".
  EXPECT_EQ(selection.missingRequired(), fries.name + QStringLiteral(" · ") + sauce.name);
  ASSERT_TRUE(selection.selectComponentSpec(fries, sauce, sauce.options[1]));
  EXPECT_EQ(selection.missingRequired(), QString());
  // The component quantity multiplies both the combo option's own delta and the delta of its
  // sauce: 1000 + 190 × 2 = 1380.
  EXPECT_EQ(selection.unitMinor(), 1000 + (150 + 40) * 2);

  ASSERT_TRUE(selection.selectCombo(sides, fries));  // deselected
  EXPECT_TRUE(selection.comboResult().isEmpty());
  EXPECT_EQ(selection.unitMinor(), 1000);
  // The sauce is not chosen again, so option 802 in the result below can only come from the choice
  // kept across the deselect.
  ASSERT_TRUE(selection.selectCombo(sides, fries));  // back with its sauce
  const QList<TicketComboSelection> result = selection.comboResult();
  ASSERT_EQ(result.size(), 1);
  EXPECT_EQ(result[0].comboGroupId, 5);
  EXPECT_EQ(result[0].comboOptionId, 501);
  EXPECT_EQ(result[0].componentMenuItemId, 9501);
  EXPECT_EQ(result[0].groupName, sides.name);
  // Two different counts: componentQuantity is how many pieces one choice brings, taken from the
  // option, while quantity is how often the option was chosen.
  EXPECT_EQ(result[0].componentQuantity, 2);
  EXPECT_EQ(result[0].quantity, 1);
  ASSERT_EQ(result[0].options.size(), 1);
  EXPECT_EQ(result[0].options[0].specGroupId, 8);
  EXPECT_EQ(result[0].options[0].specOptionId, 802);
}

TEST(ItemSpecSelection, PriceFactorIsTheShortestDecimal) {
  // A factor of 1 gives no text at all. The others show that no trailing ".0" is added, that 0.1
  // does not expand into its binary digits, and that very large values switch to exponent form.
  const std::vector<std::pair<double, QString>> cases = {
      {1.0, QString()},
      {2.0, QStringLiteral(" × 2")},
      {0.5, QStringLiteral(" × 0.5")},
      {1.5, QStringLiteral(" × 1.5")},
      {0.1, QStringLiteral(" × 0.1")},
      {1e21, QStringLiteral(" × 1e+21")},
  };
  for (const auto& [quantity, text] : cases)
    EXPECT_EQ(comboPriceFactorText(quantity), text) << quantity;
}

}  // namespace
}  // namespace pos
