/*
 * Turns the service's menu and table answers into the catalog the cashier works with.
 * buildCatalogFromApi picks and sorts the menus, then walks menu, category and item in that order.
 * itemFromApi maps each item and hands its nested parts to the spec, combo, tag, allergen and
 * image readers, some of which serve combo options too. cashierCatalogWithTables replaces the
 * tables of a catalog already built, without reading the menus again.
 */
#include "apps/pos/features/cashier/domain/cashier_catalog.h"

#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;
using J = CashierJson;

// Only a remote address the image loader may fetch is kept; "file:", "qrc:", "data:" and
// relative forms would reach local files or resources.
std::optional<QString> usableImageUrl(const std::optional<QString>& candidate) {
  if (!candidate) return std::nullopt;
  QString text = posTrim(*candidate);
  if (text.isEmpty()) return std::nullopt;
  // An address that starts with "//" has no scheme and would fail the scheme check below, so it
  // gets https first.
  if (text.startsWith(QStringLiteral("//"))) text.prepend(QStringLiteral("https:"));
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme();
  if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) return std::nullopt;
  // The trimmed text is returned, not the form QUrl would write, so its encoding stays as the
  // service sent it.
  return text;
}

// Tries the object's own thumbnail and display addresses first, then the sizes under `urls`, then
// the general addresses. A candidate that usableImageUrl refuses falls through to the next key, so
// an unusable thumbnail does not cost the item its picture.
std::optional<QString> menuMediaThumbnailUrl(const Json* media) {
  if (!media) return std::nullopt;
  for (const char* key : {"thumbnail_url", "display_url"}) {
    if (auto url = usableImageUrl(J::optionalText(*media, key))) return url;
  }
  // Stands in for an absent `urls`, so the loop below needs no separate case for it.
  static const Json empty = Json::object();
  const Json* urls = J::objectOrNone(*media, "urls");
  for (const char* key :
       {"thumb_320_square", "thumbnail_320", "card_640_square", "detail_1024_square"}) {
    if (auto url = usableImageUrl(J::optionalText(urls ? *urls : empty, key))) return url;
  }
  for (const char* key : {"public_url", "url"}) {
    if (auto url = usableImageUrl(J::optionalText(*media, key))) return url;
  }
  return std::nullopt;
}

// Makes "zh" and "zh-CN" one code; other codes are only trimmed.
QString normalizeCatalogLangCode(const QString& code) {
  const QString trimmed = posTrim(code);
  if (trimmed == QStringLiteral("zh") || trimmed == QStringLiteral("zh-CN"))
    return QStringLiteral("zh-CN");
  return trimmed;
}

QString allCategoryLabel(const QString& langCode) {
  const QString code = normalizeCatalogLangCode(langCode);
  if (code == QStringLiteral("en")) return QStringLiteral("All");
  if (code == QStringLiteral("es")) return QStringLiteral("Todo");
  if (code == QStringLiteral("fr")) return QStringLiteral("Tout");
  if (code == QStringLiteral("de")) return QStringLiteral("Alle");
  if (code == QStringLiteral("it")) return QStringLiteral("Tutto");
  if (code == QStringLiteral("pt")) return QStringLiteral("Tudo");
  // Chinese is the fallback for every code not matched above, as well as the label for "zh-CN".
  return QStringLiteral("全部");
}

// A kept menu with its sort keys, read once so that comparing needs no JSON lookups. `menu` points
// into the caller's answer and does not own it, so that answer must outlive the list.
struct RankedMenu {
  const Json* menu;
  int rank;
  qint64 sortOrder;
  qint64 menuId;
};

// Rank 0 sorts before rank 1. `menu_kind` decides when it is "primary" or "addon", and only
// otherwise does `is_default` count, so an addon marked as default still ranks 1.
int menuRank(const Json& menu) {
  const QString kind = J::text(menu, "menu_kind");
  if (kind == QStringLiteral("primary")) return 0;
  if (kind == QStringLiteral("addon")) return 1;
  return J::isTrue(menu, "is_default") ? 0 : 1;
}

// Rank outweighs sort order, and the menu id breaks ties: rank 0 with sort order 9 comes before
// rank 1 with sort order 1.
bool compareMenus(const RankedMenu& a, const RankedMenu& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
  return a.menuId < b.menuId;
}

// Either flag is enough, so an entry marked as not orderable counts as sold out even when it is
// not marked sold out. Items and combo options share this rule.
bool soldOut(const Json& object) {
  return J::isTrue(object, "is_sold_out") || J::isFalse(object, "is_orderable");
}

// The text form of the value, read as a decimal; 1 when it is none.
double comboQuantity(const Json& option) {
  const Json* value = J::field(option, "quantity");
  if (!value) return 1;
  // A JSON number is used as it stands, fractions included, and text such as " 1.5 " is trimmed
  // before it is parsed. A boolean, an array or unreadable text counts as 1.
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return 1;
  return J::decimal(posTrim(QString::fromStdString(value->get_ref<const std::string&>())))
      .value_or(1);
}

void applySalesProof(const Json& item, MenuItem& out) {
  static const Json empty = Json::object();
  const Json* proofPtr = J::objectOrNone(item, "sales_social_proof");
  const Json& proof = proofPtr ? *proofPtr : empty;
  const QString mode = posTrim(J::anyText(proof, "mode").value_or(QString()));
  // The mode chooses which key holds the figure: "approximate" reads the threshold, every other
  // mode, an empty one included, reads the sold count.
  const double quantity = J::real(
      proof, mode == QStringLiteral("approximate") ? "quantity_threshold" : "quantity_sold", 0);
  // A figure is shown only from 10 upward.
  if (quantity < 10) return;
  // Both fields are set together or not at all: a figure of 9 leaves the item's defaults, 10 fills
  // both.
  out.salesProofMode = mode;
  out.salesProofQuantity = quantity;
}

MenuItem itemFromApi(const Json& item, qint64 menuId, qint64 categoryId,
                     const QString& categoryKey) {
  MenuItem out;
  out.menuId = menuId;
  out.categoryId = categoryId;
  out.menuItemId = J::integer(item, "menu_item_id");
  // Built from the ids set just above, so it has to come after `menuItemId` is read.
  out.id = cashierMenuItemTextId(menuId, categoryId, out.menuItemId);
  out.categoryKey = categoryKey;
  out.name = J::text(item, "name", QStringLiteral("菜品"));
  out.priceMinor = J::integer(item, "unit_price_minor");
  out.fromPriceMinor = J::optionalInteger(item, "from_price_minor");
  out.searchCode = J::text(item, "search_code");
  out.productionName = J::text(item, "production_name");
  out.imageUrl = cashierFirstMenuItemImageUrl(item);
  applySalesProof(item, out);
  out.isSoldOut = soldOut(item);
  out.soldOutMode = J::text(item, "sold_out_mode");
  // The end time is read only for a sold-out item. If the text does not parse, the item stays sold
  // out with no end time; otherwise the time is kept in local time.
  if (out.isSoldOut) {
    if (const auto until = J::optionalText(item, "sold_out_until")) {
      if (const auto time = posParseIso8601(*until)) out.soldOutUntil = time->toLocalTime();
    }
  }
  out.tags = cashierMenuItemTags(item);
  out.allergens = cashierMenuItemAllergens(item);
  out.specGroups = cashierMenuItemSpecGroups(item);
  out.comboGroups = cashierMenuItemComboGroups(item);
  return out;
}

}  // namespace

// `clearSoldOutUntil` wins over a given `until`, and a given `until` replaces the old time. With
// neither, the copy keeps the time it had, so passing no time is not enough to remove it.
MenuItem MenuItem::copyWith(bool soldOut, const QString& mode,
                            const std::optional<QDateTime>& until, bool clearSoldOutUntil) const {
  MenuItem copy = *this;
  copy.isSoldOut = soldOut;
  copy.soldOutMode = mode;
  if (clearSoldOutUntil)
    copy.soldOutUntil.reset();
  else if (until)
    copy.soldOutUntil = until;
  return copy;
}

// Menu 3, category 12 and item 45 give "i3-12-45". The dashes keep ids such as 1 and 23 apart from
// 12 and 3, and the menu and category parts tell apart one item listed in several places.
QString cashierMenuItemTextId(qint64 menuId, qint64 categoryId, qint64 menuItemId) {
  QString id;
  id.reserve(32);
  id += u'i';
  id += QString::number(menuId);
  id += u'-';
  id += QString::number(categoryId);
  id += u'-';
  id += QString::number(menuItemId);
  return id;
}

// Reads `spec_groups` of any object that has them; the combo reader calls it for each option as
// well as itemFromApi for the item.
QList<SpecGroup> cashierMenuItemSpecGroups(const Json& item) {
  QList<SpecGroup> groups;
  for (const Json* entry : J::objects(item, "spec_groups")) {
    SpecGroup group;
    group.specGroupId = J::integer(*entry, "spec_group_id");
    group.name = J::text(*entry, "name", QStringLiteral("规格"));
    group.selectionType = J::text(*entry, "selection_type", QStringLiteral("single"));
    group.isRequired = J::isTrue(*entry, "is_required");
    group.minSelect = J::integer(*entry, "min_select", 0);
    group.maxSelect = J::integer(*entry, "max_select", 1);
    group.maxTotalQuantity = J::optionalInteger(*entry, "max_total_quantity");
    for (const Json* option : J::objects(*entry, "options")) {
      SpecOption o;
      o.specOptionId = J::integer(*option, "spec_option_id");
      o.name = J::text(*option, "name", QStringLiteral("选项"));
      o.priceDeltaMinor = J::integer(*option, "price_delta_minor");
      o.isDefault = J::isTrue(*option, "is_default");
      o.maxQuantity = J::integer(*option, "max_quantity");
      group.options.push_back(std::move(o));
    }
    // A group without options offers nothing to choose, so it is left out and callers never
    // receive an empty one.
    if (!group.options.isEmpty()) groups.push_back(std::move(group));
  }
  return groups;
}

QList<ComboGroup> cashierMenuItemComboGroups(const Json& item) {
  QList<ComboGroup> groups;
  for (const Json* entry : J::objects(item, "combo_groups")) {
    ComboGroup group;
    group.comboGroupId = J::integer(*entry, "combo_group_id");
    group.name = J::text(*entry, "name", QStringLiteral("套餐分组"));
    group.description = J::text(*entry, "description");
    group.selectionType = J::text(*entry, "selection_type", QStringLiteral("single"));
    group.isRequired = J::isTrue(*entry, "is_required");
    group.minSelect = J::integer(*entry, "min_select", 0);
    group.maxSelect = J::integer(*entry, "max_select", 1);
    for (const Json* option : J::objects(*entry, "options")) {
      ComboOption o;
      o.comboOptionId = J::integer(*option, "combo_option_id");
      o.componentMenuItemId = J::integer(*option, "component_menu_item_id");
      o.name = J::text(*option, "name", QStringLiteral("菜品"));
      o.description = J::text(*option, "description");
      o.priceDeltaMinor = J::integer(*option, "price_delta_minor");
      o.quantity = comboQuantity(*option);
      o.imageUrl = cashierFirstMenuItemImageUrl(*option);
      o.isDefault = J::isTrue(*option, "is_default");
      o.isSoldOut = soldOut(*option);
      // The option is read like an item of its own here, with its own spec groups and allergens.
      o.specGroups = cashierMenuItemSpecGroups(*option);
      o.allergens = cashierMenuItemAllergens(*option);
      // Both ids must be 1 or more. A group whose options are all skipped here ends up empty and
      // is dropped below.
      if (o.comboOptionId < 1 || o.componentMenuItemId < 1) continue;
      group.options.push_back(std::move(o));
    }
    // Unlike a spec group, a combo group also needs a positive id of its own to be kept.
    if (group.comboGroupId > 0 && !group.options.isEmpty()) groups.push_back(std::move(group));
  }
  return groups;
}

QList<MenuItemTag> cashierMenuItemTags(const Json& item) {
  QList<MenuItemTag> tags;
  for (const Json* entry : J::objects(item, "tags")) {
    MenuItemTag tag{J::text(*entry, "name"), J::text(*entry, "color"), J::text(*entry, "icon_key")};
    // Only the name decides whether a tag is kept; colour and icon key are not checked.
    if (!tag.name.isEmpty()) tags.push_back(std::move(tag));
  }
  return tags;
}

QList<MenuItemAllergen> cashierMenuItemAllergens(const Json& item) {
  QList<MenuItemAllergen> allergens;
  for (const Json* entry : J::objects(item, "allergens")) {
    MenuItemAllergen allergen{J::text(*entry, "name"),
                              J::text(*entry, "presence_type", QStringLiteral("unknown")),
                              J::text(*entry, "allergen_code"), J::text(*entry, "note")};
    // An entry whose presence is not stated is kept as "unknown"; only an empty name removes it.
    if (!allergen.name.isEmpty()) allergens.push_back(std::move(allergen));
  }
  return allergens;
}

// Prefers the first usable entry of `images`, then `cover_media`, then the plain address keys in
// the order listed. The result is an empty string when none is usable.
QString cashierFirstMenuItemImageUrl(const Json& item) {
  // Every candidate is read, so a wrong type fails the mapping wherever it sits.
  std::optional<QString> chosen;
  for (const Json* media : J::objects(item, "images")) {
    auto url = menuMediaThumbnailUrl(media);
    if (!chosen) chosen = std::move(url);
  }
  // The argument is evaluated before the call, so each address is read even when one is already
  // chosen; `pick` only decides whether it is kept.
  const auto pick = [&chosen](std::optional<QString> url) {
    if (!chosen) chosen = std::move(url);
  };
  pick(menuMediaThumbnailUrl(J::objectOrNone(item, "cover_media")));
  for (const char* key : {"cover_media_asset_url", "image_url", "cover_image_url"})
    pick(usableImageUrl(J::optionalText(item, key)));
  return chosen.value_or(QString());
}

CashierCatalog buildCatalogFromApi(const QString& fallbackCurrency, const Json& menus,
                                   const Json& tables) {
  CashierCatalog catalog;
  catalog.currency = fallbackCurrency;
  const std::vector<const Json*> all = J::objects(menus, "items");
  std::vector<RankedMenu> kept;
  for (const Json* menu : all) {
    if (!J::isFalse(*menu, "is_available_now")) kept.push_back({menu, 0, 0, 0});
  }
  // When every menu was filtered out, one is still shown: the first marked as default, or else the
  // first of the answer. The test on `all` is what allows front(); an answer without menus leaves
  // `kept` empty.
  if (kept.empty() && !all.empty()) {
    const auto fallback = std::find_if(all.begin(), all.end(),
                                       [](const Json* m) { return J::isTrue(*m, "is_default"); });
    kept.push_back({fallback != all.end() ? *fallback : all.front(), 0, 0, 0});
  }
  // The keys are filled after the selection so that the fallback menu gets them too, and before
  // the sort, which compares nothing else.
  for (RankedMenu& menu : kept) {
    menu.rank = menuRank(*menu.menu);
    menu.sortOrder = J::integer(*menu.menu, "sort_order");
    menu.menuId = J::integer(*menu.menu, "menu_id");
  }
  // Stable, so menus with three equal keys keep the order of the answer.
  std::stable_sort(kept.begin(), kept.end(), compareMenus);

  // A menu holds tens of thousands of items: one allocation instead of growing step by step.
  qsizetype itemCount = 0;
  for (const RankedMenu& menu : kept) {
    const Json* categories = J::field(*menu.menu, "categories");
    // Wrong shapes are passed over because this pass only counts; the walk below does the reading.
    // The count merely sizes the allocation.
    if (!categories || !categories->is_array()) continue;
    for (const Json& category : *categories) {
      const Json* items = J::field(category, "items");
      if (items && items->is_array()) itemCount += qsizetype(items->size());
    }
  }
  catalog.items.reserve(itemCount);
  for (const RankedMenu& menu : kept) {
    for (const Json* category : J::objects(*menu.menu, "categories")) {
      const qint64 categoryId = J::integer(*category, "category_id");
      // Links items to their category: id 12 gives "c12", stored both in the category entry and in
      // each of its items.
      const QString categoryKey = u'c' + QString::number(categoryId);
      catalog.categories.push_back(
          {categoryKey, J::text(*category, "name", QStringLiteral("分类"))});
      for (const Json* item : J::objects(*category, "items")) {
        catalog.items.push_back(itemFromApi(*item, menu.menuId, categoryId, categoryKey));
        const QString currency = J::text(*item, "currency");
        // The last item that names a currency sets the catalog's; the fallback stays only when no
        // item names one.
        if (!currency.isEmpty()) catalog.currency = currency;
      }
    }
  }
  // Added after the walk so that it stands ahead of the real categories, and left out when there
  // are none. Its key cannot equal an item's category key, since those start with "c".
  if (!catalog.categories.isEmpty()) {
    const QString lang = J::text(menus, "lang_code", QStringLiteral("zh-CN"));
    catalog.categories.prepend({QStringLiteral("__all__"), allCategoryLabel(lang)});
  }
  catalog.tables = buildTablesFromApi(tables, fallbackCurrency);
  return catalog;
}

// Takes the catalog by value, so a caller may move it in and spare a copy of the items. Items and
// categories come back unchanged.
CashierCatalog cashierCatalogWithTables(CashierCatalog menus, const QString& fallbackCurrency,
                                        const Json& tables) {
  // A currency already taken from the items is kept; the fallback fills only an empty one.
  if (menus.currency.isEmpty()) menus.currency = fallbackCurrency;
  menus.tables = buildTablesFromApi(tables, fallbackCurrency);
  return menus;
}

}  // namespace pos
