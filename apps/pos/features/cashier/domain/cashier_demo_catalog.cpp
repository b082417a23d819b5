/*
 * Builds a fixed catalogue in memory from a constant table, so no JSON is involved. One function
 * lists the categories, then turns each table row into a MenuItem that points at its category by
 * text id. What the table does not carry keeps its default: no specifications or combos, not sold
 * out, and no dining tables.
 */
#include "apps/pos/features/cashier/domain/cashier_demo_catalog.h"

namespace pos {

namespace {

struct DemoDish {
  const char* id;
  const char* name;
  const char* category;
  qint64 priceMinor;
  const char* badge;
  const char* picture;
};

// Each `category` must equal an id listed in cashierDemoCatalog; nothing checks the link. Prices
// are in minor units, so 1280 is 12.80 EUR.
constexpr DemoDish kDemoDishes[] = {
    {"m1", "招牌牛肉饭", "hot", 1280, "热销", "beef_rice"},
    {"m2", "香煎鸡排饭", "hot", 1180, "推荐", "chicken_cutlet_rice"},
    {"m3", "番茄牛腩面", "hot", 1380, "新品", "tomato_beef_noodles"},
    {"m4", "海鲜炒饭", "staple", 1080, "快出", "seafood_fried_rice"},
    {"m5", "黑椒牛柳意面", "staple", 1480, "堂食", "black_pepper_pasta"},
    {"m6", "柠檬茶", "drink", 380, "冷饮", "lemon_tea"},
    {"m7", "美式咖啡", "drink", 320, "热饮", "americano"},
    {"m8", "双人简餐", "set", 2980, "套餐", "combo_meal"},
    {"m9", "煎蛋", "addon", 180, "加料", "fried_egg"},
    {"m10", "米饭", "addon", 220, "加料", "rice"},
};

}  // namespace

CashierCatalog cashierDemoCatalog() {
  CashierCatalog catalog;
  catalog.currency = QStringLiteral("EUR");
  catalog.categories = {
      {QStringLiteral("hot"), QStringLiteral("热销")},
      {QStringLiteral("staple"), QStringLiteral("主食")},
      {QStringLiteral("drink"), QStringLiteral("饮品")},
      {QStringLiteral("set"), QStringLiteral("套餐")},
      {QStringLiteral("addon"), QStringLiteral("加料")},
  };
  for (const DemoDish& dish : kDemoDishes) {
    MenuItem item;
    item.id = QString::fromLatin1(dish.id);
    item.categoryKey = QString::fromLatin1(dish.category);
    item.name = QString::fromUtf8(dish.name);
    item.priceMinor = dish.priceMinor;
    item.badge = QString::fromUtf8(dish.badge);
    // `picture` is a bare file stem: "rice" becomes "assets/menu/rice.png".
    item.imageAsset = QStringLiteral("assets/menu/%1.png").arg(QLatin1String(dish.picture));
    catalog.items.push_back(std::move(item));
  }
  return catalog;
}

}  // namespace pos
