/*
 * Builds the cashier's catalogue in one pass over the JSON items, checking a placement before its
 * MenuItem is made. The checkers give no result: specs() and combos() either return or throw
 * through fail(), and the readers that later build the groups run on data that has passed them.
 * Categories aren't listed in the input; they arise from the first placement that names them, and
 * the entry for all items is put in front at the end. The catalogue is a local value, so a throw
 * halfway leaves the caller with nothing.
 */
#include "apps/pos/features/cashier/domain/cashier_verified_catalog.h"

#include <QRegularExpression>
#include <QSet>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;
using J = CashierJson;

// Default upper limit of integerIn() and, negated, the lower limit of price deltas; a double holds
// every integer in this range exactly.
constexpr qint64 kMaxSafeInteger = 9007199254740991;  // 2^53 - 1
constexpr qint64 kInt32Max = 2147483647;

const char* const kCatalog = "Invalid verified cashier catalog";
const char* const kObject = "Invalid original menu object";
const char* const kInteger = "Invalid original menu integer";
const char* const kText = "Invalid original menu text";
const char* const kCurrencyOrType = "Invalid original item currency or type";
const char* const kAvailability = "Invalid original menu availability";
const char* const kDuplicate = "Duplicate original menu placement";
const char* const kSelections = "Invalid original menu selections";
const char* const kSelectionType = "Invalid original selection type";
const char* const kBounds = "Invalid original selection bounds";
const char* const kTotalBound = "Invalid original total quantity bound";
const char* const kComboCurrency = "Invalid original combo currency";
const char* const kComboQuantity = "Invalid original combo quantity";

// Being noreturn, it lets callers use a pointer or optional right after the check without an else
// branch.
[[noreturn]] void fail(const char* message) { throw PosFormatError(QString::fromUtf8(message)); }

// Returns a pointer into `object`, valid only as long as that lives. An absent key gives nullptr,
// but a JSON null gives a pointer to a null value, so callers can tell the two apart.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& require(const Json& object, const char* key, const char* message) {
  const Json* value = member(object, key);
  if (!value) fail(message);
  return *value;
}

// Both limits are inclusive: with min 1 an id of 0 is refused, with min 0 a price of 0 passes.
// Absent, not an integer and out of range all end in the same message.
qint64 integerIn(const Json& object, const char* key, qint64 min, qint64 max = kMaxSafeInteger) {
  const Json* value = member(object, key);
  const std::optional<qint64> number = value ? J::strictInteger(*value) : std::nullopt;
  if (!number || *number < min || *number > max) fail(kInteger);
  return *number;
}

// Here null counts as absent, unlike a bare member() test.
bool optionalPresent(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && !value->is_null();
}

// Trims only for the test; the text that is later stored keeps its outer spaces.
void requireNonBlankText(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string() ||
      posTrim(QString::fromStdString(value->get_ref<const std::string&>())).isEmpty())
    fail(kText);
}

void requireBoolean(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || !value->is_boolean()) fail(kAvailability);
}

// An explicit null counts as present and is refused, since it isn't a boolean.
void requireBooleanWhenPresent(const Json& object, const char* key) {
  if (member(object, key)) requireBoolean(object, key);
}

void requireTextOrNone(const Json& object, const char* key) {
  if (optionalPresent(object, key) && !member(object, key)->is_string()) fail(kText);
}

// Absent or null is an empty list; an array is itself; anything else is refused.
const Json& list(const Json& object, const char* key) {
  // Static because a reference is returned; a local empty array would be gone by the time the
  // caller loops over it.
  static const Json empty = Json::array();
  const Json* value = member(object, key);
  if (!value || value->is_null()) return empty;
  if (!value->is_array()) fail(kSelections);
  return *value;
}

// Needs requireBoolean() on is_required first, since the get<bool>() below would otherwise throw
// the JSON library's own error. A max_select of 0 means no upper limit: min 2 with max 0 passes,
// min 2 with max 1 fails.
void selectionBounds(const Json& group, bool combo) {
  const Json* type = member(group, "selection_type");
  if (!type || !type->is_string() ||
      (*type != "single" && *type != "multiple" && *type != "quantity"))
    fail(kSelectionType);
  const qint64 minSelect = integerIn(group, "min_select", 0);
  const qint64 maxSelect = integerIn(group, "max_select", 0);
  if (maxSelect != 0 && maxSelect < minSelect) fail(kBounds);
  const bool empty = list(group, "options").empty();
  const bool required = require(group, "is_required", kAvailability).get<bool>();
  // A group without options can't meet a demand. An optional spec group with min_select 1 and no
  // options still passes, while a combo group with the same values is refused.
  if (empty && (required || (combo && minSelect > 0))) fail(kBounds);
}

void specs(const Json& owner) {
  for (const Json& group : list(owner, "spec_groups")) {
    if (!group.is_object()) fail(kObject);
    integerIn(group, "spec_group_id", 1);
    requireNonBlankText(group, "name");
    requireBoolean(group, "is_required");
    selectionBounds(group, false);
    // Runs after selectionBounds(), which has proved that selection_type exists, so the pointer
    // can be dereferenced. The total bound belongs to quantity groups alone and must leave room
    // for the minimum: min_select 3 with a bound of 2 fails.
    if (optionalPresent(group, "max_total_quantity")) {
      if (*member(group, "selection_type") != "quantity") fail(kTotalBound);
      const qint64 bound = integerIn(group, "max_total_quantity", 1);
      if (bound > kInt32Max) fail(kTotalBound);
      if (integerIn(group, "min_select", 0) > bound) fail(kTotalBound);
    }
    for (const Json& option : list(group, "options")) {
      if (!option.is_object()) fail(kObject);
      integerIn(option, "spec_option_id", 1);
      requireNonBlankText(option, "name");
      // A delta may be negative, so an option can lower the price.
      integerIn(option, "price_delta_minor", -kMaxSafeInteger);
      if (member(option, "max_quantity")) integerIn(option, "max_quantity", 0);
      requireBooleanWhenPresent(option, "is_default");
    }
  }
}

// The quantity must be a string of digits with at most four decimals, and above zero. "1.5"
// passes; "1.", ".5", "-1" and "1.00001" fail the pattern, and "0.0000" matches it but fails the
// last test. The anchored pattern makes the whole text count, not a part of it.
bool validComboQuantity(const Json& option) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(?:\\.[0-9]{1,4})?")));
  const Json* value = member(option, "quantity");
  if (!value || !value->is_string()) return false;
  const QString text = QString::fromStdString(value->get_ref<const std::string&>());
  if (!pattern.match(text).hasMatch()) return false;
  const auto number = J::decimal(text);
  return number && *number > 0;
}

void combos(const Json& item, const Json& currency) {
  for (const Json& group : list(item, "combo_groups")) {
    if (!group.is_object()) fail(kObject);
    integerIn(group, "combo_group_id", 1);
    requireNonBlankText(group, "name");
    requireBoolean(group, "is_required");
    selectionBounds(group, true);
    for (const Json& option : list(group, "options")) {
      if (!option.is_object()) fail(kObject);
      integerIn(option, "combo_option_id", 1);
      integerIn(option, "component_menu_item_id", 1);
      requireNonBlankText(option, "name");
      integerIn(option, "price_delta_minor", -kMaxSafeInteger);
      const Json* own = member(option, "currency");
      // Compared as JSON values with the catalogue's currency; an option without a currency is
      // refused as well.
      if (!own || *own != currency) fail(kComboCurrency);
      requireBoolean(option, "is_orderable");
      requireBooleanWhenPresent(option, "is_sold_out");
      requireBooleanWhenPresent(option, "is_default");
      if (!validComboQuantity(option)) fail(kComboQuantity);
      // An option's own spec groups obey the same rules as those of an item.
      specs(option);
    }
  }
}

// Matches the whole code, so "es-ES" gets the "All" fallback.
QString allLabel(const QString& langCode) {
  if (langCode == QStringLiteral("es")) return QStringLiteral("Todos");
  if (langCode == QStringLiteral("zh-CN") || langCode == QStringLiteral("zh-TW"))
    return QStringLiteral("全部");
  return QStringLiteral("All");
}

}  // namespace

CashierCatalog buildCatalogFromVerified(const Json& data, const QString& langCode) {
  // Data that isn't an object leaves both pointers null and so ends in the same failure as a
  // missing key.
  const Json* currency = data.is_object() ? member(data, "currency") : nullptr;
  const Json* items = data.is_object() ? member(data, "items") : nullptr;
  if (!currency || *currency != "EUR" || !items || !items->is_array()) fail(kCatalog);

  CashierCatalog catalog;
  catalog.currency = QStringLiteral("EUR");
  QSet<QString> categoryKeys;
  // The three ids together make a placement: item 7 may stand in categories 2 and 3 of menu 1, but
  // a second (1, 2, 7) is refused.
  std::set<std::tuple<qint64, qint64, qint64>> placements;
  for (const Json& entry : *items) {
    if (!entry.is_object()) fail(kObject);
    const qint64 menuId = integerIn(entry, "menu_id", 1);
    const qint64 categoryId = integerIn(entry, "category_id", 1);
    const qint64 menuItemId = integerIn(entry, "menu_item_id", 1);
    const qint64 price = integerIn(entry, "unit_price_minor", 0);
    requireNonBlankText(entry, "name");
    const Json* itemCurrency = member(entry, "currency");
    const Json* itemType = member(entry, "item_type");
    if (!itemCurrency || *itemCurrency != *currency || !itemType ||
        (*itemType != "single" && *itemType != "combo"))
      fail(kCurrencyOrType);
    for (const char* key : {"is_orderable", "is_sold_out", "is_menu_available_now"})
      requireBoolean(entry, key);
    if (!placements.insert({menuId, categoryId, menuItemId}).second) fail(kDuplicate);
    specs(entry);
    combos(entry, *currency);
    // The dash keeps the ids apart: menu 1 with category 23 gives "c1-23", menu 12 with category 3
    // gives "c12-3".
    const QString categoryKey = u'c' + QString::number(menuId) + u'-' + QString::number(categoryId);
    // The first placement of a category supplies its name and its position in the list. Without a
    // name the category id is shown, but a name that is present and blank is refused.
    if (!categoryKeys.contains(categoryKey)) {
      const Json* name = member(entry, "category_name");
      if (name && !name->is_null()) requireNonBlankText(entry, "category_name");
      categoryKeys.insert(categoryKey);
      catalog.categories.push_back(
          {categoryKey, name && !name->is_null()
                            ? QString::fromStdString(name->get_ref<const std::string&>())
                            : QString::number(categoryId)});
    }
    std::optional<qint64> fromPrice;
    if (optionalPresent(entry, "from_price_minor"))
      fromPrice = integerIn(entry, "from_price_minor", 0);
    for (const char* key : {"search_code", "production_name"}) requireTextOrNone(entry, key);
    const QString imageUrl = cashierFirstMenuItemImageUrl(entry);
    requireTextOrNone(entry, "sold_out_mode");
    QList<MenuItemTag> tags = cashierMenuItemTags(entry);
    QList<MenuItemAllergen> allergens = cashierMenuItemAllergens(entry);

    MenuItem item;
    item.id = cashierMenuItemTextId(menuId, categoryId, menuItemId);
    item.categoryKey = categoryKey;
    // The const operator[] needs an existing key; the checks above guarantee that for "name" and
    // for the three flags below.
    item.name = QString::fromStdString(entry["name"].get_ref<const std::string&>());
    item.priceMinor = price;
    item.fromPriceMinor = fromPrice;
    item.searchCode = J::text(entry, "search_code");
    item.productionName = J::text(entry, "production_name");
    item.soldOutMode = J::text(entry, "sold_out_mode");
    item.imageUrl = imageUrl;
    item.menuId = menuId;
    item.categoryId = categoryId;
    item.menuItemId = menuItemId;
    // Folds three flags into one: an item that is orderable and not sold out still counts as sold
    // out while its menu is unavailable.
    item.isSoldOut = entry["is_sold_out"].get<bool>() || !entry["is_orderable"].get<bool>() ||
                     !entry["is_menu_available_now"].get<bool>();
    item.tags = std::move(tags);
    item.allergens = std::move(allergens);
    item.specGroups = cashierMenuItemSpecGroups(entry);
    item.comboGroups = cashierMenuItemComboGroups(entry);
    catalog.items.push_back(std::move(item));
  }
  // An empty item list yields no categories at all, not a lone "__all__".
  if (!catalog.categories.isEmpty())
    catalog.categories.prepend({QStringLiteral("__all__"), allLabel(langCode)});
  return catalog;
}

CashierCatalog buildCatalogFromVerified(const FiscalVerifiedCatalog& catalog) {
  return buildCatalogFromVerified(catalog.data(), catalog.context().langCode());
}

}  // namespace pos
