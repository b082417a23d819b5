/*
 * Turns a catalogue cache entry into one binary frame and back, and decides whether an entry still
 * agrees with a snapshot. Encoding writes a magic line and then the fields in a fixed order;
 * decoding checks that line, reads the same order and parses the embedded tables JSON last. The
 * frame holds no field names, so the order of the calls is the layout, and both directions have to
 * change together. Nested catalogue types pass through one shared field list, which the list
 * operators of the writer and the reader call for each element.
 */
#include "apps/pos/features/cashier/data/pos_catalog_cache_entry.h"

#include <QtEndian>
#include <cstring>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;
using J = CashierJson;

// A new layout of the frame (a field added to a mapped type) takes a new number.
const QByteArray kFrameMagic = QByteArrayLiteral("quorvane-catalog-entry 2\n");

// Declared ahead because the list operators call it per element, while its body calls back into
// them for nested lists, such as an item's groups and their options.
template <typename Io, typename Value>
void fields(Io& io, Value& value);

// Little-endian numbers, texts as their UTF-16 units behind a count: copied, never parsed.
class FrameWriter {
 public:
  explicit FrameWriter(QByteArray& out) : out_(out) {}
  FrameWriter& operator()(qint64 value) {
    const qint64 little = qToLittleEndian(value);
    out_.append(reinterpret_cast<const char*>(&little), sizeof little);
    return *this;
  }
  FrameWriter& operator()(bool value) {
    out_.append(value ? '\1' : '\0');
    return *this;
  }
  // The bit pattern is stored as an integer, so a value comes back exactly, with no rounding
  // through text.
  FrameWriter& operator()(double value) {
    qint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (*this)(bits);
  }
  FrameWriter& operator()(const QString& text) {
    (*this)(qint64(text.size()));
    // The count before this is in UTF-16 units, not bytes: a four-letter text takes 8 bytes of
    // count and 8 of content. A null text is written like an empty one and comes back empty, not
    // null.
    out_.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return *this;
  }
  FrameWriter& operator()(const QByteArray& bytes) {
    (*this)(qint64(bytes.size()));
    out_.append(bytes);
    return *this;
  }
  // The instant, and whether it is shown in local time.
  FrameWriter& operator()(const QDateTime& time) {
    // Only local or not local is kept: a time in any other zone or offset comes back as the same
    // instant in UTC.
    return (*this)(time.toMSecsSinceEpoch())(time.timeSpec() == Qt::LocalTime);
  }
  template <typename T>
  FrameWriter& operator()(const std::optional<T>& value) {
    (*this)(value.has_value());
    if (value) (*this)(*value);
    return *this;
  }
  template <typename T>
  FrameWriter& operator()(const QList<T>& list) {
    (*this)(qint64(list.size()));
    // Elements carry no length or tag of their own, so one field more or less shifts everything
    // behind it.
    for (const T& element : list) fields(*this, element);
    return *this;
  }

 private:
  // Borrowed: writing appends after whatever the array already holds, which lets `encode` put the
  // magic line in first.
  QByteArray& out_;
};

// Any read past the end or any count larger than what is left makes the whole frame bad.
class FrameReader {
 public:
  FrameReader(const char* at, const char* end) : at_(at), end_(end) {}
  // Failure is sticky: after one bad read the later ones yield zero or empty values, so `decode`
  // can chain all its reads and test once at the end.
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == end_; }
  FrameReader& operator()(qint64& value) {
    value = 0;
    if (const char* bytes = take(sizeof value)) value = qFromLittleEndian<qint64>(bytes);
    return *this;
  }
  FrameReader& operator()(bool& value) {
    const char* byte = take(1);
    value = byte && *byte == '\1';
    // Bytes other than 0 and 1 are refused instead of counting as true, so a shifted frame is more
    // likely to be noticed.
    if (byte && *byte != '\0' && *byte != '\1') ok_ = false;
    return *this;
  }
  FrameReader& operator()(double& value) {
    qint64 bits = 0;
    (*this)(bits);
    std::memcpy(&value, &bits, sizeof value);
    return *this;
  }
  FrameReader& operator()(QString& text) {
    // The count is already limited to half the bytes left, so doubling it below cannot overflow.
    const qint64 units = count(2);
    const char* bytes = take(units * 2);
    // The text is copied out of the frame, so the decoded entry does not depend on the input
    // bytes.
    text = bytes ? QString(reinterpret_cast<const QChar*>(bytes), units) : QString();
    return *this;
  }
  FrameReader& operator()(QByteArray& out) {
    const qint64 size = count(1);
    const char* bytes = take(size);
    out = bytes ? QByteArray(bytes, size) : QByteArray();
    return *this;
  }
  FrameReader& operator()(QDateTime& time) {
    qint64 msecs = 0;
    bool local = false;
    (*this)(msecs)(local);
    time = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    if (local) time = time.toLocalTime();
    return *this;
  }
  template <typename T>
  FrameReader& operator()(std::optional<T>& value) {
    bool present = false;
    (*this)(present);
    value.reset();
    if (present) (*this)(value.emplace());
    return *this;
  }
  template <typename T>
  FrameReader& operator()(QList<T>& list) {
    // This limit also bounds the `reserve` below: a corrupt count cannot request more elements
    // than there are bytes left.
    const qint64 size = count(1);  // each element takes at least a byte
    list.clear();
    list.reserve(size);
    // A failure ends the loop with the list partly filled; `decode` then drops the whole entry.
    for (qint64 i = 0; i < size && ok_; ++i) fields(*this, list.emplace_back());
    return *this;
  }

 private:
  // A count of elements of at least `unit` bytes each that the rest of the frame can hold.
  qint64 count(qint64 unit) {
    qint64 value = 0;
    (*this)(value);
    // Dividing the space left avoids the overflow that multiplying an untrusted count could cause.
    // With 11 bytes left and a unit of 2, a count of 5 passes and 6 fails.
    if (value < 0 || value > (end_ - at_) / unit) {
      ok_ = false;
      return 0;
    }
    return value;
  }
  const char* take(qint64 size) {
    // Sizes are compared, not pointers, so no address past the end is ever formed.
    if (!ok_ || size < 0 || size > end_ - at_) {
      ok_ = false;
      return nullptr;
    }
    const char* bytes = at_;
    at_ += size;
    return bytes;
  }

  const char* at_;
  const char* end_;
  bool ok_ = true;
};

// One list of the fields of each mapped type serves both directions (`Value` is const when
// writing).
template <typename Io, typename Value>
void fields(Io& io, Value& value) {
  using Plain = std::remove_const_t<Value>;
  // The branch is chosen at compile time by type, and the order inside each chain is the stored
  // order.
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
    // A type without a branch above stops the build here instead of being written as a menu item.
    static_assert(std::is_same_v<Plain, MenuItem>);
    io(value.id)(value.categoryKey)(value.name)(value.priceMinor)(value.fromPriceMinor)(
        value.badge)(value.searchCode)(value.productionName)(value.imageAsset)(value.imageUrl)(
        value.menuId)(value.categoryId)(value.menuItemId)(value.salesProofMode)(
        value.salesProofQuantity)(value.isSoldOut)(value.soldOutMode)(value.soldOutUntil)(
        value.tags)(value.allergens)(value.specGroups)(value.comboGroups);
  }
}

}  // namespace

// Restaurant 7, language "es", order type "dine_in" and area 3 give a key ending in
// ".r7.es.dine_in.a3", so each combination has its own entry.
QString POSCatalogCacheContext::cacheKey() const {
  // Concatenated: the language and order type are outside text, never a format pattern.
  return QStringLiteral("quorvane.pos.catalog.v2.r") + QString::number(restaurantId) + u'.' +
         langCode + u'.' + orderType + QStringLiteral(".a") + QString::number(areaId);
}

QByteArray POSCatalogCacheEntry::encode() const {
  static const CashierCatalog none;
  // Absent menus are written as an empty catalogue and absent tables as an empty object, so a
  // decoded entry has both pointers set.
  const CashierCatalog& mapped = mappedMenus ? *mappedMenus : none;
  const QByteArray tablesText =
      QByteArray::fromStdString(posCompactJson(tables ? *tables : Json::object()));
  QByteArray bytes = kFrameMagic;
  FrameWriter writer(bytes);
  writer(restaurantId)(langCode)(
      orderType)(areaId)(catalogVersion)(contextKey)(nextRevalidateAt)(tablesText)(mapped.currency)(
      mapped.categories)(mapped.items);
  return bytes;
}

std::optional<POSCatalogCacheEntry> POSCatalogCacheEntry::decode(const QByteArray& bytes) {
  // A frame with another layout number is turned away before any field is read, since its bytes
  // would be taken for the wrong fields.
  if (!bytes.startsWith(kFrameMagic)) return std::nullopt;
  POSCatalogCacheEntry entry;
  QByteArray tablesText;
  auto mapped = std::make_shared<CashierCatalog>();
  FrameReader reader(bytes.constData() + kFrameMagic.size(), bytes.constData() + bytes.size());
  reader(entry.restaurantId)(entry.langCode)(entry.orderType)(entry.areaId)(entry.catalogVersion)(
      entry.contextKey)(entry.nextRevalidateAt)(tablesText)(mapped->currency)(mapped->categories)(
      mapped->items);
  // Bytes left over are as bad as bytes missing: a sound frame is consumed exactly to its end.
  if (!reader.ok() || !reader.atEnd()) return std::nullopt;
  std::optional<Json> tables = posParseJson(tablesText);
  if (!tables || !tables->is_object()) return std::nullopt;
  entry.tables = std::make_shared<const Json>(std::move(*tables));
  entry.mappedMenus = std::move(mapped);
  return entry;
}

bool POSCatalogCacheEntry::matchesSnapshot(const Json& snapshot) const {
  const qint64 version = J::integer(snapshot, "catalog_version");
  const QString key = J::text(snapshot, "context_key");
  // Both the version and the key have to agree, and a version of 0 or an empty key never matches,
  // even when the entry holds the same value.
  return version > 0 && version == catalogVersion && !key.isEmpty() && key == contextKey;
}

}  // namespace pos
