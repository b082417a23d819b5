#include "apps/pos/features/cashier/data/pos_catalog_cache_entry.h"

#include <QBuffer>
#include <QDataStream>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;
using J = CashierJson;

// A new layout of the frame (a field added to a mapped type) takes a new number.
const QByteArray kFrameMagic = QByteArrayLiteral("quorvane-catalog-entry 2");
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

template <typename Io, typename Value>
void fields(Io& io, Value& value);

class FrameWriter {
 public:
  explicit FrameWriter(QDataStream& out) : out_(out) {}
  template <typename T>
  FrameWriter& operator()(const T& value) {
    out_ << value;
    return *this;
  }
  template <typename T>
  FrameWriter& operator()(const std::optional<T>& value) {
    out_ << value.has_value();
    if (value) out_ << *value;
    return *this;
  }
  template <typename T>
  FrameWriter& operator()(const QList<T>& list) {
    out_ << qint64(list.size());
    for (const T& element : list) fields(*this, element);
    return *this;
  }

 private:
  QDataStream& out_;
};

class FrameReader {
 public:
  explicit FrameReader(QDataStream& in) : in_(in) {}
  bool ok() const { return in_.status() == QDataStream::Ok; }
  template <typename T>
  FrameReader& operator()(T& value) {
    in_ >> value;
    return *this;
  }
  template <typename T>
  FrameReader& operator()(std::optional<T>& value) {
    bool present = false;
    in_ >> present;
    value.reset();
    if (present) in_ >> value.emplace();
    return *this;
  }
  template <typename T>
  FrameReader& operator()(QList<T>& list) {
    qint64 count = -1;
    in_ >> count;
    list.clear();
    // Each element takes at least a byte: a damaged count never reserves more than is there.
    if (!ok() || count < 0 || count > in_.device()->bytesAvailable()) {
      in_.setStatus(QDataStream::ReadCorruptData);
      return *this;
    }
    list.reserve(count);
    for (qint64 i = 0; i < count && ok(); ++i) fields(*this, list.emplace_back());
    return *this;
  }

 private:
  QDataStream& in_;
};

// One list of the fields of each mapped type serves both directions (`Value` is const when
// writing).
template <typename Io, typename Value>
void fields(Io& io, Value& value) {
  using Plain = std::remove_const_t<Value>;
  if constexpr (std::is_same_v<Plain, SpecOption>) {
    io(value.specOptionId)(value.name)(value.priceDeltaMinor)(value.isDefault)(value.maxQuantity);
  } else if constexpr (std::is_same_v<Plain, SpecGroup>) {
    io(value.specGroupId)(value.name)(value.selectionType)(value.isRequired)(value.minSelect)(
        value.maxSelect)(value.maxTotalQuantity)(value.options);
  } else if constexpr (std::is_same_v<Plain, MenuItemAllergen>) {
    io(value.name)(value.presenceType)(value.allergenCode)(value.note);
  } else if constexpr (std::is_same_v<Plain, MenuItemTag>) {
    io(value.name)(value.color)(value.iconKey);
  } else if constexpr (std::is_same_v<Plain, ComboOption>) {
    io(value.comboOptionId)(value.componentMenuItemId)(value.name)(value.description)(
        value.priceDeltaMinor)(value.quantity)(value.imageUrl)(value.isDefault)(value.isSoldOut)(
        value.specGroups)(value.allergens);
  } else if constexpr (std::is_same_v<Plain, ComboGroup>) {
    io(value.comboGroupId)(value.name)(value.description)(value.selectionType)(value.isRequired)(
        value.minSelect)(value.maxSelect)(value.options);
  } else if constexpr (std::is_same_v<Plain, MenuCategory>) {
    io(value.id)(value.name);
  } else {
    static_assert(std::is_same_v<Plain, MenuItem>);
    io(value.id)(value.categoryKey)(value.name)(value.priceMinor)(value.fromPriceMinor)(
        value.badge)(value.searchCode)(value.productionName)(value.imageAsset)(value.imageUrl)(
        value.menuId)(value.categoryId)(value.menuItemId)(value.salesProofMode)(
        value.salesProofQuantity)(value.isSoldOut)(value.soldOutMode)(value.soldOutUntil)(
        value.tags)(value.allergens)(value.specGroups)(value.comboGroups);
  }
}

}  // namespace

QString POSCatalogCacheContext::cacheKey() const {
  // Concatenated: the language and order type are outside text, never a format pattern.
  return QStringLiteral("quorvane.pos.catalog.v2.r") + QString::number(restaurantId) + u'.' +
         langCode + u'.' + orderType + QStringLiteral(".a") + QString::number(areaId);
}

QByteArray POSCatalogCacheEntry::encode() const {
  static const CashierCatalog none;
  const CashierCatalog& mapped = mappedMenus ? *mappedMenus : none;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QDataStream out(&buffer);
  out.setVersion(kStreamVersion);
  out.writeRawData(kFrameMagic.constData(), int(kFrameMagic.size()));
  const QByteArray tablesText =
      QByteArray::fromStdString(posCompactJson(tables ? *tables : Json::object()));
  FrameWriter writer(out);
  writer(restaurantId)(langCode)(
      orderType)(areaId)(catalogVersion)(contextKey)(nextRevalidateAt)(tablesText)(mapped.currency)(
      mapped.categories)(mapped.items);
  return bytes;
}

std::optional<POSCatalogCacheEntry> POSCatalogCacheEntry::decode(const QByteArray& bytes) {
  if (!bytes.startsWith(kFrameMagic)) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  buffer.seek(kFrameMagic.size());
  QDataStream in(&buffer);
  in.setVersion(kStreamVersion);
  POSCatalogCacheEntry entry;
  QByteArray tablesText;
  auto mapped = std::make_shared<CashierCatalog>();
  FrameReader reader(in);
  reader(entry.restaurantId)(entry.langCode)(entry.orderType)(entry.areaId)(entry.catalogVersion)(
      entry.contextKey)(entry.nextRevalidateAt)(tablesText)(mapped->currency)(mapped->categories)(
      mapped->items);
  if (!reader.ok() || !buffer.atEnd()) return std::nullopt;
  if (entry.nextRevalidateAt && !entry.nextRevalidateAt->isValid()) return std::nullopt;
  std::optional<Json> tables = posParseJson(tablesText);
  if (!tables || !tables->is_object()) return std::nullopt;
  entry.tables = std::make_shared<const Json>(std::move(*tables));
  entry.mappedMenus = std::move(mapped);
  return entry;
}

bool POSCatalogCacheEntry::matchesSnapshot(const Json& snapshot) const {
  const qint64 version = J::integer(snapshot, "catalog_version");
  const QString key = J::text(snapshot, "context_key");
  return version > 0 && version == catalogVersion && !key.isEmpty() && key == contextKey;
}

}  // namespace pos
