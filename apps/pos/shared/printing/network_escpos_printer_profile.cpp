/*
 * Turns stored or received JSON into a printer profile and back, and tells whether and where that
 * profile can print. Reading is lenient: an enum text or width it does not recognise falls back to
 * a fixed value instead of failing. Writing and reading share the same two tables, so an enum
 * value written by toJson comes back as the same member. hasEndpoint underlies both canPrint and
 * endpointKey, so a profile whose address is blank can neither print nor be matched by endpoint.
 */
#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/pos_printer_values.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// Each enumerator needs a row here. One without a row would be written as an empty text, which
// reads back as `backup`.
constexpr std::array<std::pair<POSPrinterPurpose, const char*>, 4> kPurposes{{
    {POSPrinterPurpose::kitchen, "kitchen"},
    {POSPrinterPurpose::bar, "bar"},
    {POSPrinterPurpose::frontReceipt, "front_receipt"},
    {POSPrinterPurpose::backup, "backup"},
}};

constexpr std::array<std::pair<POSPrinterConnectionType, const char*>, 3> kConnectionTypes{{
    {POSPrinterConnectionType::network, "network"},
    {POSPrinterConnectionType::bluetooth, "bluetooth"},
    {POSPrinterConnectionType::usb, "usb"},
}};

template <typename Enum, std::size_t N>
QString wireValue(const std::array<std::pair<Enum, const char*>, N>& table, Enum value) {
  for (const auto& [member, wire] : table) {
    if (member == value) return QString::fromLatin1(wire);
  }
  return {};
}

template <typename Enum, std::size_t N>
Enum fromWireValue(const std::array<std::pair<Enum, const char*>, N>& table, const QString& value,
                   Enum fallback) {
  // Only the incoming text is lowered, so the table texts must be lower case: " Bar " becomes
  // "bar" and matches, while a row spelled "Bar" could never be found.
  const QString wanted = posTrim(value).toLower();
  for (const auto& [member, wire] : table) {
    if (wanted == QLatin1String(wire)) return member;
  }
  return fallback;
}

// Strict on type: the text "true" or the number 1 counts as false, so a malformed flag leaves a
// printer disabled rather than switched on.
bool isTrue(const ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string utf8(const QString& text) { return toUtf8String(text); }

}  // namespace

QString posPrinterPurposeValue(POSPrinterPurpose purpose) { return wireValue(kPurposes, purpose); }

POSPrinterPurpose posPrinterPurposeFromValue(const QString& value) {
  return fromWireValue(kPurposes, value, POSPrinterPurpose::backup);
}

QString posPrinterConnectionTypeValue(POSPrinterConnectionType type) {
  return wireValue(kConnectionTypes, type);
}

POSPrinterConnectionType posPrinterConnectionTypeFromValue(const QString& value) {
  return fromWireValue(kConnectionTypes, value, POSPrinterConnectionType::network);
}

int posPrinterPaperWidthMm(POSPrinterPaperWidth width) {
  return width == POSPrinterPaperWidth::mm58 ? 58 : 80;
}

POSPrinterPaperWidth posPrinterPaperWidthFromValue(const ordered_json& value) {
  if (value.is_number()) {
    const double width = value.get<double>();
    // Truncated to an integer, so 58.9 is still 58 mm.
    return width >= 59 ? POSPrinterPaperWidth::mm80 : POSPrinterPaperWidth::mm58;
  }
  // Absent reads as "null", which names no width.
  const QString text =
      fromUtf8String(value.is_string() ? value.get<std::string>() : posCompactJson(value));
  // The digits may stand anywhere in the text: "58mm" gives 58 mm, while "80", "wide" and null
  // give 80 mm.
  return posTrim(text).toLower().contains(QLatin1String("58")) ? POSPrinterPaperWidth::mm58
                                                               : POSPrinterPaperWidth::mm80;
}

POSPrinterPaperWidth posPrinterPaperWidthOf(const ordered_json& object) {
  static const ordered_json absent;
  if (!object.is_object()) return posPrinterPaperWidthFromValue(absent);
  auto it = object.find("paper_width_mm");
  // Only absence or null leads to the older key. A "paper_width_mm" of "wide" gives 80 mm even
  // when "paper_width" holds 58.
  if (it == object.end() || it->is_null()) it = object.find("paper_width");
  return posPrinterPaperWidthFromValue(it == object.end() ? absent : *it);
}

NetworkESCPOSPrinterProfile NetworkESCPOSPrinterProfile::fromJson(const ordered_json& value) {
  // Static so that the reference below stays valid. Input that is not an object is read as one
  // without keys, and each field then takes its fallback.
  static const ordered_json empty = ordered_json::object();
  const ordered_json& object = value.is_object() ? value : empty;
  NetworkESCPOSPrinterProfile profile;
  profile.id = posPrinterText(object, "id");
  profile.name = posPrinterText(object, "name", QStringLiteral("Printer"));
  profile.purpose = posPrinterPurposeFromValue(posPrinterText(object, "purpose"));
  profile.enabled = isTrue(object, "enabled");
  profile.connectionType = posPrinterConnectionTypeFromValue(
      posPrinterText(object, "connection_type", QStringLiteral("network")));
  profile.host = posPrinterText(object, "host");
  // Taken without a range check: canPrint judges the range, and normalizeProfiles replaces values
  // of 0 or below.
  profile.port = posPrinterInt(object, "port", 9100);
  profile.bluetoothAddress = posPrinterText(object, "bluetooth_address");
  profile.bluetoothDeviceName = posPrinterText(object, "bluetooth_device_name");
  profile.usbDeviceId = posPrinterText(object, "usb_device_id");
  profile.usbDeviceName = posPrinterText(object, "usb_device_name");
  profile.defaultForUnmatched = isTrue(object, "default_for_unmatched");
  profile.paperWidth = posPrinterPaperWidthOf(object);
  return profile;
}

ordered_json NetworkESCPOSPrinterProfile::toJson() const {
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // stored text.
  ordered_json out = ordered_json::object();
  out["id"] = utf8(id);
  out["name"] = utf8(name);
  out["purpose"] = utf8(posPrinterPurposeValue(purpose));
  out["enabled"] = enabled;
  out["connection_type"] = utf8(posPrinterConnectionTypeValue(connectionType));
  out["host"] = utf8(posTrim(host));
  out["port"] = static_cast<std::int64_t>(port);
  out["bluetooth_address"] = utf8(posTrim(bluetoothAddress));
  out["bluetooth_device_name"] = utf8(posTrim(bluetoothDeviceName));
  out["usb_device_id"] = utf8(posTrim(usbDeviceId));
  out["usb_device_name"] = utf8(posTrim(usbDeviceName));
  out["default_for_unmatched"] = defaultForUnmatched;
  out["paper_width_mm"] = posPrinterPaperWidthMm(paperWidth);
  return out;
}

bool NetworkESCPOSPrinterProfile::hasEndpoint() const {
  switch (connectionType) {
    // Only the field of the current connection type counts: a Bluetooth profile with a host but no
    // address has no endpoint.
    case POSPrinterConnectionType::network:
      return !posTrim(host).isEmpty();
    case POSPrinterConnectionType::bluetooth:
      return !posTrim(bluetoothAddress).isEmpty();
    case POSPrinterConnectionType::usb:
      return !posTrim(usbDeviceId).isEmpty();
  }
  return false;
}

bool NetworkESCPOSPrinterProfile::canPrint() const {
  if (!enabled || !hasEndpoint()) return false;
  // The port matters to network printers alone, so a USB profile with port 0 can still print.
  return connectionType != POSPrinterConnectionType::network || posPrinterPortIsValid(port);
}

QString NetworkESCPOSPrinterProfile::endpointKey() const {
  if (!hasEndpoint()) return {};
  switch (connectionType) {
    case POSPrinterConnectionType::network:
      // The port is part of the identity: one host on 9100 and on 9101 makes two printers. The
      // prefix keeps equal texts of different connection types apart.
      return QStringLiteral("network:") + posTrim(host) + u':' + QString::number(port);
    case POSPrinterConnectionType::bluetooth:
      return QStringLiteral("bluetooth:") + posTrim(bluetoothAddress).toLower();
    case POSPrinterConnectionType::usb:
      return QStringLiteral("usb:") + posTrim(usbDeviceId).toLower();
  }
  return {};
}

}  // namespace pos
