// What the cashier sells from: categories, menu items with their specifications, combos, tags
// and allergens, and the restaurant's tables. Immutable values.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/dining_table.h"

namespace pos {

struct SpecOption {
  qint64 specOptionId = 0;
  QString name;
  qint64 priceDeltaMinor = 0;
  bool isDefault = false;
  qint64 maxQuantity = 0;  // 0: no limit

  bool operator==(const SpecOption&) const = default;
};

struct SpecGroup {
  qint64 specGroupId = 0;
  QString name;
  QString selectionType;  // "single", "multiple" or "quantity"
  bool isRequired = false;
  qint64 minSelect = 0;
  qint64 maxSelect = 0;  // 0: no upper limit; a "single" group allows one choice regardless
  std::optional<qint64> maxTotalQuantity;
  QList<SpecOption> options;

  bool operator==(const SpecGroup&) const = default;
};

struct MenuItemAllergen {
  QString name;
  QString presenceType;
  QString allergenCode;
  QString note;

  bool operator==(const MenuItemAllergen&) const = default;
};

struct MenuItemTag {
  QString name;
  QString color;
  QString iconKey;

  bool operator==(const MenuItemTag&) const = default;
};

struct ComboOption {
  qint64 comboOptionId = 0;
  qint64 componentMenuItemId = 0;
  QString name;
  QString description;
  qint64 priceDeltaMinor = 0;
  double quantity = 1;  // of the component; may be fractional
  QString imageUrl;
  bool isDefault = false;
  bool isSoldOut = false;
  QList<SpecGroup> specGroups;
  QList<MenuItemAllergen> allergens;

  bool operator==(const ComboOption&) const = default;
};

struct ComboGroup {
  qint64 comboGroupId = 0;
  QString name;
  QString description;
  QString selectionType;
  bool isRequired = false;
  qint64 minSelect = 0;
  qint64 maxSelect = 0;
  QList<ComboOption> options;

  bool operator==(const ComboGroup&) const = default;
};

struct MenuCategory {
  QString id;  // "__all__", "c<category>" or "c<menu>-<category>"
  QString name;

  bool operator==(const MenuCategory&) const = default;
};

// One placement of a menu item in one category of one menu. The catalogue cache keeps these
// types field by field (pos_catalog_cache_entry.cpp): a new field is added there too.
struct MenuItem {
  QString id;  // "i<menu>-<category>-<menu item>"
  QString categoryKey;
  QString name;
  qint64 priceMinor = 0;
  std::optional<qint64> fromPriceMinor;
  QString badge;
  QString searchCode;
  QString productionName;
  QString imageAsset;
  QString imageUrl;
  qint64 menuId = 0;
  qint64 categoryId = 0;
  qint64 menuItemId = 0;
  QString salesProofMode;  // empty when no sales figure is shown
  double salesProofQuantity = 0;
  bool isSoldOut = false;
  QString soldOutMode;
  std::optional<QDateTime> soldOutUntil;  // local time
  QList<MenuItemTag> tags;
  QList<MenuItemAllergen> allergens;
  QList<SpecGroup> specGroups;
  QList<ComboGroup> comboGroups;

  bool hasConfiguration() const { return !specGroups.isEmpty() || !comboGroups.isEmpty(); }

  // The same item with other availability; `clearSoldOutUntil` wins over a given time, and
  // no time keeps the old one.
  MenuItem copyWith(bool soldOut, const QString& mode,
                    const std::optional<QDateTime>& until = std::nullopt,
                    bool clearSoldOutUntil = false) const;

  bool operator==(const MenuItem&) const = default;
};

struct CashierCatalog {
  QString currency;
  QList<MenuCategory> categories;  // the all-items category first when present
  QList<MenuItem> items;
  QList<DiningTable> tables;
};

// "i3-12-345": the text identifier of the placement of item 345 in category 12 of menu 3.
QString cashierMenuItemTextId(qint64 menuId, qint64 categoryId, qint64 menuItemId);

// The catalogue of a menus answer and a tables answer. Throws PosFormatError when a present
// field holds a value of another JSON type than it is read as.
CashierCatalog buildCatalogFromApi(const QString& fallbackCurrency,
                                   const nlohmann::ordered_json& menus,
                                   const nlohmann::ordered_json& tables);

// The catalogue of menus mapped with an empty fallback currency (buildCatalogFromApi with an
// empty tables answer) and a tables answer: as buildCatalogFromApi maps both at once.
CashierCatalog cashierCatalogWithTables(CashierCatalog menus, const QString& fallbackCurrency,
                                        const nlohmann::ordered_json& tables);

// Item-level readers, shared with the verified catalogue; each throws as above.
QList<SpecGroup> cashierMenuItemSpecGroups(const nlohmann::ordered_json& item);
QList<ComboGroup> cashierMenuItemComboGroups(const nlohmann::ordered_json& item);
QList<MenuItemTag> cashierMenuItemTags(const nlohmann::ordered_json& item);
QList<MenuItemAllergen> cashierMenuItemAllergens(const nlohmann::ordered_json& item);
// The first usable image of an item or combo option: an absolute http or https address with
// a host ("//host/..." gets "https:"); empty when there is none.
QString cashierFirstMenuItemImageUrl(const nlohmann::ordered_json& item);

}  // namespace pos
