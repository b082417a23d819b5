/*
 * Checks ticket choices against the current catalogue and carries its names and prices over to
 * them. repeatTicketConfiguration looks up each recorded choice, refuses the whole line at the
 * first mismatch, and then tests the group limits; repeatSpecs does the same for the specs of the
 * item and of each combo component. specSelectionValid applies similar rules to a choice still
 * being made, and explicitSpecDefaults uses it to build preselections.
 * localizeTicketLinesForCatalog changes names alone and leaves prices and quantities untouched.
 */
#include "apps/pos/features/cashier/domain/ticket_line_catalog.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <utility>
#include <vector>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

// A type that is neither "quantity" nor "single" still allows several options, but each of them
// once.
bool isQuantityType(const QString& selectionType) {
  return selectionType == QLatin1String("quantity");
}

bool isSingleType(const QString& selectionType) { return selectionType == QLatin1String("single"); }

// Component amounts are compared as whole thousandths, so floating-point noise does not count as a
// change: 0.1 + 0.2 and 0.3 both give 300.
qint64 componentThousandths(double quantity) {
  return CashierJson::roundHalfAway(quantity * 1000.0);
}

// The line's options matched against `groups` and checked against each group's rules.
std::optional<QList<TicketLineOption>> repeatSpecs(const QList<SpecGroup>& groups,
                                                   const QList<TicketLineOption>& options) {
  // Works in two passes: first each wanted option is located and kept, then each group is checked
  // against what was kept in it. `kept` and `keptGroup` grow together and share their index.
  QSet<qint64> seen;
  QList<TicketLineOption> kept;
  std::vector<qsizetype> keptGroup;  // index into `groups` of each kept option
  for (const TicketLineOption& wanted : options) {
    if (seen.contains(wanted.specOptionId)) return std::nullopt;
    seen.insert(wanted.specOptionId);
    if (wanted.quantity < 1) return std::nullopt;
    int matches = 0;
    qsizetype groupIndex = -1;
    const SpecOption* match = nullptr;
    for (qsizetype g = 0; g < groups.size(); ++g) {
      const SpecGroup& group = groups[g];
      // Group id 0 means the choice did not record its group, so every group is searched for the
      // option.
      if (wanted.specGroupId != 0 && group.specGroupId != wanted.specGroupId) continue;
      for (const SpecOption& option : group.options) {
        if (option.specOptionId != wanted.specOptionId) continue;
        ++matches;
        groupIndex = g;
        match = &option;
      }
    }
    // Zero matches means the option is gone or has moved; more than one leaves it unclear which
    // price and rules apply.
    if (matches != 1) return std::nullopt;
    const SpecGroup& group = groups[groupIndex];
    if (!isQuantityType(group.selectionType) && wanted.quantity != 1) return std::nullopt;
    // A maximum below 1 sets no limit.
    if (match->maxQuantity >= 1 && match->maxQuantity < wanted.quantity) return std::nullopt;
    // Name and price come from the menu and just the quantity from the old line; a group id that
    // was 0 is filled in here.
    kept.push_back({group.specGroupId, match->specOptionId, match->name, match->priceDeltaMinor,
                    wanted.quantity});
    keptGroup.push_back(groupIndex);
  }
  // Runs over all groups, not just those with a kept option, so a required group left without a
  // choice is caught.
  for (qsizetype g = 0; g < groups.size(); ++g) {
    const SpecGroup& group = groups[g];
    qint64 count = 0;
    // `count` is the number of different options and `total` the sum of their quantities: 77x1
    // with 78x2 counts 2 and totals 3. The select limits apply to the first, maxTotalQuantity to
    // the second.
    qint64 total = 0;
    for (size_t k = 0; k < keptGroup.size(); ++k) {
      if (keptGroup[k] != g) continue;
      ++count;
      total = saturatingAdd(total, kept[qsizetype(k)].quantity);
    }
    // An optional group without a choice passes whatever its minimum.
    const qint64 minimum = group.isRequired ? std::max<qint64>(group.minSelect, 1)
                                            : (count == 0 ? 0 : group.minSelect);
    if (count < minimum) return std::nullopt;
    if (group.maxSelect > 0 && group.maxSelect < count) return std::nullopt;
    if (isSingleType(group.selectionType) && count > 1) return std::nullopt;
    if (group.maxTotalQuantity && *group.maxTotalQuantity < total) return std::nullopt;
  }
  return kept;
}

}  // namespace

std::optional<ItemConfiguration> repeatTicketConfiguration(const MenuItem& item,
                                                           const TicketLine& line) {
  if (line.options.isEmpty() && line.specText && !posTrim(*line.specText).isEmpty() &&
      line.comboSelections.isEmpty())
    return std::nullopt;  // its options exist only as free text
  const std::optional<QList<TicketLineOption>> specs = repeatSpecs(item.specGroups, line.options);
  if (!specs) return std::nullopt;

  QSet<qint64> seen;
  QList<TicketComboSelection> kept;
  std::vector<qsizetype> keptGroup;
  for (const TicketComboSelection& wanted : line.comboSelections) {
    // Without a reported quantity there is nothing reliable to repeat, so the line has to be
    // chosen again.
    if (!wanted.selectionQuantityKnown) return std::nullopt;
    if (seen.contains(wanted.comboOptionId)) return std::nullopt;
    seen.insert(wanted.comboOptionId);
    if (wanted.quantity < 1 || wanted.quantity > 99) return std::nullopt;
    int matches = 0;
    qsizetype groupIndex = -1;
    const ComboOption* match = nullptr;
    for (qsizetype g = 0; g < item.comboGroups.size(); ++g) {
      const ComboGroup& group = item.comboGroups[g];
      // The group must match exactly; unlike for specs, an id of 0 does not search the other
      // groups.
      if (group.comboGroupId != wanted.comboGroupId) continue;
      for (const ComboOption& option : group.options) {
        if (option.comboOptionId != wanted.comboOptionId) continue;
        ++matches;
        groupIndex = g;
        match = &option;
      }
    }
    if (matches != 1) return std::nullopt;
    if (match->isSoldOut) return std::nullopt;
    // The option id may have stayed while its content changed. Another component, or another
    // amount of it, refuses the line instead of replacing what was ordered.
    if (match->componentMenuItemId != wanted.componentMenuItemId) return std::nullopt;
    if (componentThousandths(match->quantity) != componentThousandths(wanted.componentQuantity))
      return std::nullopt;
    // The component's own options follow the same rules as an item's, measured against the spec
    // groups of the matched combo option.
    const std::optional<QList<TicketLineOption>> componentSpecs =
        repeatSpecs(match->specGroups, wanted.options);
    if (!componentSpecs) return std::nullopt;
    const ComboGroup& group = item.comboGroups[groupIndex];
    TicketComboSelection selection;
    selection.comboGroupId = group.comboGroupId;
    selection.comboOptionId = match->comboOptionId;
    selection.componentMenuItemId = match->componentMenuItemId;
    selection.groupName = group.name;
    selection.name = match->name;
    selection.priceDeltaMinor = match->priceDeltaMinor;
    selection.componentQuantity = match->quantity;
    selection.quantity = wanted.quantity;
    selection.selectionQuantityKnown = true;
    selection.imageUrl = match->imageUrl;
    selection.options = *componentSpecs;
    kept.push_back(std::move(selection));
    keptGroup.push_back(groupIndex);
  }

  for (qsizetype g = 0; g < item.comboGroups.size(); ++g) {
    const ComboGroup& group = item.comboGroups[g];
    // In a quantity group the limits count portions, elsewhere they count options: one component
    // taken twice and another once count as 3 in a quantity group, while another type refuses the
    // quantity of 2.
    const bool byQuantity = isQuantityType(group.selectionType);
    qint64 count = 0;
    for (size_t k = 0; k < keptGroup.size(); ++k) {
      if (keptGroup[k] != g) continue;
      const TicketComboSelection& selection = kept[qsizetype(k)];
      if (!byQuantity && selection.quantity != 1) return std::nullopt;
      count += byQuantity ? selection.quantity : 1;  // at most 99 per selection
    }
    // Unlike a spec group, an optional combo group with a minimum needs its choices.
    const qint64 minimum = group.minSelect >= 1 ? group.minSelect : (group.isRequired ? 1 : 0);
    if (count < minimum) return std::nullopt;
    if (group.maxSelect > 0 && group.maxSelect < count) return std::nullopt;
    if (isSingleType(group.selectionType) && count > 1) return std::nullopt;
  }
  return ItemConfiguration{*specs, kept};
}

bool specSelectionValid(const SpecGroup& group, const SpecChoice& choice, bool checkMinimum) {
  const qint64 chosen = choice.size();
  qint64 minimum = 0;
  // An optional group left empty keeps the minimum of 0. With minSelect 2 it therefore accepts no
  // option or two, but not one; a required group needs at least one even when minSelect is 0.
  if (checkMinimum && !(!group.isRequired && choice.isEmpty()))
    minimum = group.isRequired ? std::max<qint64>(group.minSelect, 1) : group.minSelect;
  // A single-choice group is limited to one option whatever its maxSelect says; for the others 0
  // means no upper limit.
  const qint64 maximum = isSingleType(group.selectionType) ? 1 : group.maxSelect;
  if (chosen < minimum) return false;
  if (maximum > 0 && maximum < chosen) return false;
  if (group.maxTotalQuantity) {
    qint64 total = 0;
    for (qint64 quantity : choice) total = saturatingAdd(total, quantity);
    if (total > *group.maxTotalQuantity) return false;
  }
  for (auto it = choice.cbegin(); it != choice.cend(); ++it) {
    const SpecOption* match = nullptr;
    int matches = 0;
    for (const SpecOption& option : group.options) {
      if (option.specOptionId != it.key()) continue;
      ++matches;
      match = &option;
    }
    // Each chosen id must occur exactly once in the group; an unknown or repeated id makes the
    // choice invalid.
    if (matches != 1) return false;
    const qint64 quantity = it.value();
    if (quantity < 1) return false;
    if (!isQuantityType(group.selectionType) && quantity != 1) return false;
    if (match->maxQuantity >= 1 && quantity > match->maxQuantity) return false;
  }
  return true;
}

QMap<qint64, SpecChoice> explicitSpecDefaults(const QList<SpecGroup>& groups) {
  QMap<qint64, SpecChoice> defaults;
  for (const SpecGroup& group : groups) {
    SpecChoice choice;
    for (const SpecOption& option : group.options) {
      if (!option.isDefault) continue;
      // Each default is tried on a copy in menu order, so a refused one leaves the earlier ones in
      // place. In a single-choice group with two defaults the first stays and the second is
      // dropped.
      SpecChoice tentative = choice;
      tentative.insert(option.specOptionId, 1);
      // The minimum is not checked because the choice grows one option at a time; a group that
      // needs two would otherwise refuse its first default.
      if (specSelectionValid(group, tentative, false)) choice = std::move(tentative);
    }
    if (!choice.isEmpty()) defaults.insert(group.specGroupId, choice);
  }
  return defaults;
}

QList<TicketLine> localizeTicketLinesForCatalog(const TicketLines& lines,
                                                const CashierCatalog& catalog) {
  // The names of a whole menu are gathered only for lines to rename (not for a start).
  if (lines.isEmpty()) return {};
  // Ids of 0 or below are not gathered, so a line without a known item finds no entry and keeps
  // its name. When an id occurs more than once, the last name read wins.
  QHash<qint64, QString> itemNames;
  QHash<qint64, QString> specNames;
  QHash<qint64, std::pair<QString, QString>> comboNames;  // group name, option name
  for (const MenuItem& item : catalog.items) {
    if (item.menuItemId > 0) itemNames.insert(item.menuItemId, item.name);
    for (const SpecGroup& group : item.specGroups) {
      for (const SpecOption& option : group.options)
        if (option.specOptionId > 0) specNames.insert(option.specOptionId, option.name);
    }
    for (const ComboGroup& group : item.comboGroups) {
      for (const ComboOption& option : group.options)
        if (option.comboOptionId > 0)
          comboNames.insert(option.comboOptionId, {group.name, option.name});
    }
  }
  // The option's current name is the lookup's fallback, so options missing from the catalogue pass
  // through unchanged.
  const auto renamedOptions = [&](const QList<TicketLineOption>& options) {
    QList<TicketLineOption> renamed;
    renamed.reserve(options.size());
    for (const TicketLineOption& option : options)
      renamed.push_back(option.copyWith(specNames.value(option.specOptionId, option.name)));
    return renamed;
  };
  QList<TicketLine> localized;
  localized.reserve(lines.size());
  for (const TicketLine& line : lines) {
    QList<TicketComboSelection> selections;
    selections.reserve(line.comboSelections.size());
    for (const TicketComboSelection& selection : line.comboSelections) {
      TicketComboSelection renamed = selection;
      const auto names = comboNames.constFind(selection.comboOptionId);
      // Group and option names are replaced together or not at all, so one selection does not mix
      // two languages in them.
      if (names != comboNames.cend()) {
        renamed.groupName = names->first;
        renamed.name = names->second;
      }
      renamed.options = renamedOptions(selection.options);
      selections.push_back(std::move(renamed));
    }
    // Passing options makes copyWith drop the preview subtotal even though just their names
    // differ, so it has to be put back afterwards.
    TicketLine renamed = line.copyWith({.name = itemNames.value(line.menuItemId, line.name),
                                        .options = renamedOptions(line.options),
                                        .comboSelections = std::move(selections)});
    // Only names change: the same options at the same prices, so the quoted subtotal stands.
    renamed.previewSubtotalMinor = line.previewSubtotalMinor;
    localized.push_back(std::move(renamed));
  }
  return localized;
}

}  // namespace pos
