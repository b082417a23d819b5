/*
 * Keeps the choices made for one menu item and derives its ticket options and price from them. The
 * constructor fills in defaults, and the tap and step methods then edit three maps: the item's
 * specs, its combo choices, and the specs of each combo option. The edits return whether the
 * choice changed, and a refused edit leaves it as it was. missingRequired(), options(),
 * comboResult() and unitMinor() compute afresh from those maps, so nothing derived has to be kept
 * in step.
 */
#include "apps/pos/features/cashier/domain/item_spec_selection.h"

#include "apps/pos/features/cashier/domain/cashier_json.h"

#include <charconv>
#include <limits>

namespace pos {
namespace {

using ComboChoice = QMap<qint64, qint64>;

bool selectionIsQuantity(const QString& type) { return type == QLatin1String("quantity"); }
bool selectionIsSingle(const QString& type) { return type == QLatin1String("single"); }
bool selectionIsMultiple(const QString& type) { return type == QLatin1String("multiple"); }

// The choice becomes the option alone, or empties for a tap on the chosen option of an
// optional group.
void choiceTapSingle(const SpecGroup& group, const SpecOption& option, SpecChoice& choice) {
  // In a required group a second tap writes the same choice again, which editChoices() reports as
  // no change.
  if (!group.isRequired && choice.contains(option.specOptionId)) {
    choice.clear();
    return;
  }
  choice = SpecChoice{{option.specOptionId, 1}};
}

// Removal comes first, so a chosen option can be dropped even when the group is full. With max 2
// and two chosen, a tap on a third does nothing until one is removed. A max of 0 sets no limit.
void choiceToggle(const SpecGroup& group, const SpecOption& option, SpecChoice& choice) {
  if (choice.remove(option.specOptionId) > 0) return;
  if (group.maxSelect > 0 && choice.size() >= group.maxSelect) return;
  choice.insert(option.specOptionId, 1);
}

// Moves one option's quantity by `delta`, or leaves it alone if a limit forbids the step; it never
// goes part of the way. With maxQuantity 3 and a current quantity of 2, a step of 2 is refused
// rather than cut to 1.
void choiceStep(const SpecGroup& group, const SpecOption& option, int delta, SpecChoice& choice) {
  const qint64 current = choice.value(option.specOptionId, 0);
  const qint64 next = current + delta;
  if (next <= 0) {
    choice.remove(option.specOptionId);
    return;
  }
  // Here maxSelect limits how many different options are chosen, so it matters only when a new one
  // joins.
  if (current == 0 && group.maxSelect > 0 && choice.size() >= group.maxSelect) return;
  if (delta > 0 && option.maxQuantity > 0 && next > option.maxQuantity) return;
  // The group rules are tried on a copy, so a refusal leaves the real choice untouched. Only
  // increases are tested; a decrease must remain possible whatever the rules say.
  SpecChoice tentative = choice;
  tentative.insert(option.specOptionId, next);
  if (delta > 0 && !specSelectionValid(group, tentative, false)) return;
  choice = std::move(tentative);
}

// Applies `edit` to the group's choice inside `choices`; true when it changed. An emptied
// choice leaves no entry.
template <class Edit>
bool editChoices(SpecChoices& choices, qint64 groupId, Edit edit) {
  // Edits a copy, and a group without an entry starts out empty. An edit refuses simply by leaving
  // the choice as it found it; the comparison turns that into false.
  SpecChoice choice = choices.value(groupId);
  const SpecChoice before = choice;
  edit(choice);
  if (choice == before) return false;
  if (choice.isEmpty())
    choices.remove(groupId);
  else
    choices.insert(groupId, choice);
  return true;
}

// Counts quantities, not options: two of one and one of another make 3.
qint64 comboTotal(const ComboChoice& choice) {
  qint64 total = 0;
  for (qint64 quantity : choice) total = saturatingAdd(total, quantity);
  return total;
}

// A required group with min_select 0 still needs 1; a min_select of 1 or more holds even if the
// group isn't marked as required.
qint64 comboMinimum(const ComboGroup& group) {
  return group.minSelect >= 1 ? group.minSelect : (group.isRequired ? 1 : 0);
}

// Clamps while the value is still wide, since narrowing first would lose the high bits.
qint64 clampedMoney(__int128 value) {
  constexpr __int128 lo = std::numeric_limits<qint64>::min();
  constexpr __int128 hi = std::numeric_limits<qint64>::max();
  return qint64(value < lo ? lo : (value > hi ? hi : value));
}

// Follows the menu's order of groups and options, not the order of taps. Chosen ids that the
// groups don't contain yield no line.
QList<TicketLineOption> chosenOptions(const QList<SpecGroup>& groups, const SpecChoices& choices) {
  QList<TicketLineOption> out;
  for (const SpecGroup& group : groups) {
    const SpecChoice choice = choices.value(group.specGroupId);
    for (const SpecOption& option : group.options) {
      const qint64 quantity = choice.value(option.specOptionId, 0);
      if (quantity < 1) continue;
      TicketLineOption chosen;
      chosen.specGroupId = group.specGroupId;
      chosen.specOptionId = option.specOptionId;
      chosen.name = option.name;
      chosen.priceDeltaMinor = option.priceDeltaMinor;
      chosen.quantity = quantity;
      out.push_back(std::move(chosen));
    }
  }
  return out;
}

}  // namespace

ItemSpecSelection::ItemSpecSelection(MenuItem item) : item_(std::move(item)) {
  // Reads from item_, because the parameter has already been moved from.
  specs_ = explicitSpecDefaults(item_.specGroups);
  for (const ComboGroup& group : item_.comboGroups) {
    const qint64 minimum = comboMinimum(group);
    // An optional combo group starts empty, even if it has options marked as default.
    if (minimum == 0) continue;
    // Only as many defaults are taken as the minimum asks for: with a minimum of 2 and three
    // available defaults, the first two. If too few are available, the group stays short and
    // missingRequired() names it.
    const qint64 wanted = selectionIsSingle(group.selectionType) ? 1 : minimum;
    ComboChoice taken;
    for (const ComboOption& option : group.options) {
      if (qint64(taken.size()) >= wanted) break;
      if (!option.isDefault || option.isSoldOut) continue;
      taken.insert(option.comboOptionId, 1);
      componentSpecs_.insert(option.comboOptionId, explicitSpecDefaults(option.specGroups));
    }
    if (!taken.isEmpty()) combos_.insert(group.comboGroupId, taken);
  }
}

qint64 ItemSpecSelection::specQuantity(qint64 groupId, qint64 optionId) const {
  return specs_.value(groupId).value(optionId, 0);
}

qint64 ItemSpecSelection::comboQuantity(qint64 groupId, qint64 optionId) const {
  return combos_.value(groupId).value(optionId, 0);
}

SpecChoices ItemSpecSelection::componentSpecsOf(qint64 comboOptionId) const {
  return componentSpecs_.value(comboOptionId);
}

bool ItemSpecSelection::tapSpec(const SpecGroup& group, const SpecOption& option) {
  // A tap on a quantity option adds one; taking away needs stepSpec() with a negative delta.
  if (selectionIsQuantity(group.selectionType)) return stepSpec(group, option, 1);
  return editChoices(specs_, group.specGroupId, [&](SpecChoice& choice) {
    if (selectionIsMultiple(group.selectionType))
      choiceToggle(group, option, choice);
    else
      choiceTapSingle(group, option, choice);
  });
}

bool ItemSpecSelection::stepSpec(const SpecGroup& group, const SpecOption& option, int delta) {
  return editChoices(specs_, group.specGroupId,
                     [&](SpecChoice& choice) { choiceStep(group, option, delta, choice); });
}

// Fills in defaults only on first contact. Deselecting an option leaves its entry here, so
// choosing it again brings back the specs picked earlier.
void ItemSpecSelection::ensureComponentDefaults(const ComboOption& option) {
  if (!componentSpecs_.contains(option.comboOptionId))
    componentSpecs_.insert(option.comboOptionId, explicitSpecDefaults(option.specGroups));
}

bool ItemSpecSelection::selectCombo(const ComboGroup& group, const ComboOption& option) {
  if (option.isSoldOut) return false;
  ensureComponentDefaults(option);
  const ComboChoice before = combos_.value(group.comboGroupId);
  ComboChoice choice = before;
  const qint64 id = option.comboOptionId;
  if (selectionIsSingle(group.selectionType)) {
    // Replaces whatever was chosen. A repeated tap doesn't clear it, not even in an optional
    // group; stepCombo() with -1 does.
    choice = ComboChoice{{id, 1}};
  } else if (selectionIsQuantity(group.selectionType)) {
    // For quantity groups the limit applies to the sum: with max 3, two of one option and one of
    // another are full. The toggle branch below counts options instead.
    if (group.maxSelect < 1 || comboTotal(choice) < group.maxSelect)
      choice.insert(id, choice.value(id, 0) + 1);
  } else if (choice.remove(id) == 0) {
    if (group.maxSelect < 1 || choice.size() < group.maxSelect) choice.insert(id, 1);
  }
  if (choice == before) return false;
  if (choice.isEmpty())
    combos_.remove(group.comboGroupId);
  else
    combos_.insert(group.comboGroupId, choice);
  return true;
}

bool ItemSpecSelection::stepCombo(const ComboGroup& group, const ComboOption& option, int delta) {
  if (option.isSoldOut) return false;
  ensureComponentDefaults(option);
  ComboChoice choice = combos_.value(group.comboGroupId);
  const qint64 id = option.comboOptionId;
  const qint64 next = choice.value(id, 0) + delta;
  if (next <= 0) {
    // Stepping down an option that isn't chosen changes nothing and reports so.
    if (choice.remove(id) == 0) return false;
  } else {
    // Only an upward step meets the limit, so a full group can still be reduced.
    if (delta > 0 && group.maxSelect > 0 && comboTotal(choice) >= group.maxSelect) return false;
    choice.insert(id, next);
  }
  if (choice.isEmpty())
    combos_.remove(group.comboGroupId);
  else
    combos_.insert(group.comboGroupId, choice);
  return true;
}

bool ItemSpecSelection::selectComponentSpec(const ComboOption& option, const SpecGroup& group,
                                            const SpecOption& specOption) {
  if (selectionIsQuantity(group.selectionType))
    return stepComponentSpec(option, group, specOption, 1);
  // Must come before operator[] below, which would create an empty entry; the defaults would then
  // be taken as already filled in and never be applied.
  ensureComponentDefaults(option);
  return editChoices(componentSpecs_[option.comboOptionId], group.specGroupId,
                     [&](SpecChoice& choice) {
                       if (selectionIsSingle(group.selectionType))
                         choiceTapSingle(group, specOption, choice);
                       else
                         choiceToggle(group, specOption, choice);
                     });
}

bool ItemSpecSelection::stepComponentSpec(const ComboOption& option, const SpecGroup& group,
                                          const SpecOption& specOption, int delta) {
  ensureComponentDefaults(option);
  return editChoices(componentSpecs_[option.comboOptionId], group.specGroupId,
                     [&](SpecChoice& choice) { choiceStep(group, specOption, delta, choice); });
}

// Returns the name of the first group that isn't satisfied, or an empty string when the item is
// complete. The item's own specs come first, then the combo groups, each followed by the specs of
// its chosen options.
QString ItemSpecSelection::missingRequired() const {
  for (const SpecGroup& group : item_.specGroups)
    if (!specSelectionValid(group, specs_.value(group.specGroupId), true)) return group.name;
  for (const ComboGroup& group : item_.comboGroups) {
    const ComboChoice choice = combos_.value(group.comboGroupId);
    // Two of a single option meet a minimum of 2 in a quantity group, but count as 1 in a multiple
    // group.
    const qint64 count =
        selectionIsQuantity(group.selectionType) ? comboTotal(choice) : qint64(choice.size());
    if (count < comboMinimum(group)) return group.name;
    for (const ComboOption& option : group.options) {
      // Specs kept for options that aren't chosen must not hold up the item.
      if (choice.value(option.comboOptionId, 0) < 1) continue;
      const SpecChoices components = componentSpecs_.value(option.comboOptionId);
      for (const SpecGroup& spec : option.specGroups)
        if (!specSelectionValid(spec, components.value(spec.specGroupId), true))
          return option.name + QStringLiteral(" · ") + spec.name;
    }
  }
  return {};
}

QList<TicketLineOption> ItemSpecSelection::options() const {
  return chosenOptions(item_.specGroups, specs_);
}

QList<TicketComboSelection> ItemSpecSelection::comboResult() const {
  QList<TicketComboSelection> out;
  for (const ComboGroup& group : item_.comboGroups) {
    const ComboChoice choice = combos_.value(group.comboGroupId);
    if (choice.isEmpty()) continue;
    for (const ComboOption& option : group.options) {
      const qint64 quantity = choice.value(option.comboOptionId, 0);
      if (quantity < 1) continue;
      TicketComboSelection selection;
      selection.comboGroupId = group.comboGroupId;
      selection.comboOptionId = option.comboOptionId;
      selection.componentMenuItemId = option.componentMenuItemId;
      selection.groupName = group.name;
      selection.name = option.name;
      selection.priceDeltaMinor = option.priceDeltaMinor;
      // The amount of the component within one option and the number of times the option was
      // chosen stay separate fields.
      selection.componentQuantity = option.quantity;
      selection.quantity = quantity;
      selection.selectionQuantityKnown = true;
      selection.imageUrl = option.imageUrl;
      selection.options =
          chosenOptions(option.specGroups, componentSpecs_.value(option.comboOptionId));
      out.push_back(std::move(selection));
    }
  }
  return out;
}

qint64 ItemSpecSelection::unitMinor() const {
  // Sums in 128 bits and clamps once at the end, so large positive and negative deltas can cancel
  // out first. A price of 900 with an option of 50 taken twice gives 1000. A negative total isn't
  // raised to 0.
  __int128 total = item_.priceMinor;
  for (const TicketLineOption& option : options())
    total += __int128(option.priceDeltaMinor) * option.quantity;
  for (const TicketComboSelection& selection : comboResult()) total += selection.unitDeltaMinor();
  return clampedMoney(total);
}

// Empty for exactly 1, as that factor changes nothing; 1.5 gives " × 1.5" and 2 gives " × 2".
// to_chars ignores the locale, so the separator is always a point, and it writes no terminator,
// hence the explicit length.
QString comboPriceFactorText(double componentQuantity) {
  if (componentQuantity == 1.0) return {};
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, componentQuantity);
  QString text = QString::fromLatin1(buffer, written.ptr - buffer);
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return QStringLiteral(" × ") + text;
}

}  // namespace pos
