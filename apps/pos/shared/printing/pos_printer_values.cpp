/*
 * Reads loosely typed JSON members with a fallback, and turns refused preference writes into a
 * plain false. Both readers share one lookup, which treats a non-object, an absent key and a null
 * alike. The three writers share one template that receives the store's setter as a member
 * pointer. Only a PosError becomes false; another exception still reaches the awaiting caller.
 */
#include "apps/pos/shared/printing/pos_printer_values.h"

#include <QCryptographicHash>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_lenient_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// The result points into `object`, so it is usable only while that object lives and is not
// modified.
const ordered_json* memberOf(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

QString posPrinterText(const ordered_json& object, const char* key, const QString& fallback) {
  const ordered_json* value = memberOf(object, key);
  if (!value) return fallback;
  // A string is taken raw because writing it as JSON would add quotes and escapes: the text " 9100
  // " and the number 9100 both give "9100".
  const QString text = posTrim(fromUtf8String(
      value->is_string() ? value->get_ref<const std::string&>() : posCompactJson(*value)));
  return text.isEmpty() ? fallback : text;
}

qint64 posPrinterInt(const ordered_json& object, const char* key, qint64 fallback) {
  const ordered_json* value = memberOf(object, key);
  if (!value) return fallback;
  return posLenientInt(*value).value_or(fallback);
}

QByteArray posPrinterSha256(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

namespace {

// `store` is held by value so that the coroutine frame keeps it alive while the setter, called
// through the bare pointer, is suspended.
template <typename T>
QCoro::Task<bool> writeAccepted(std::shared_ptr<POSPreferencesStore> store,
                                QCoro::Task<> (POSPreferencesStore::*set)(QString, T), QString key,
                                T value) {
  try {
    co_await (store.get()->*set)(key, value);
  } catch (const PosError&) {
    co_return false;
  }
  co_return true;
}

}  // namespace

QCoro::Task<bool> posPrinterWriteText(std::shared_ptr<POSPreferencesStore> store, QString key,
                                      QString value) {
  return writeAccepted(std::move(store), &POSPreferencesStore::setString, std::move(key),
                       std::move(value));
}

QCoro::Task<bool> posPrinterWriteInt(std::shared_ptr<POSPreferencesStore> store, QString key,
                                     qint64 value) {
  return writeAccepted(std::move(store), &POSPreferencesStore::setInt, std::move(key), value);
}

QCoro::Task<bool> posPrinterWriteBool(std::shared_ptr<POSPreferencesStore> store, QString key,
                                      bool value) {
  return writeAccepted(std::move(store), &POSPreferencesStore::setBool, std::move(key), value);
}

QCoro::Task<bool> posPrinterReadsBack(std::shared_ptr<POSPreferencesStore> store, QString key,
                                      QString expected) {
  std::optional<QString> stored;
  try {
    stored = co_await store->getString(key);
  } catch (const PosError&) {
    co_return false;
  }
  // With no stored value the optional is empty and compares unequal even to an empty text.
  co_return stored == expected;
}

}  // namespace pos
