// One printer the terminal knows: a network printer over TCP, a Bluetooth printer, or a USB or
// local printer behind the host's printer channel; with its JSON form.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pos {

// In this order: the order of the wire-value search.
enum class POSPrinterPurpose { kitchen, bar, frontReceipt, backup };
enum class POSPrinterConnectionType { network, bluetooth, usb };
enum class POSPrinterPaperWidth { mm58, mm80 };

QString posPrinterPurposeValue(POSPrinterPurpose purpose);
// Trimmed and lower-cased; anything unknown is `backup`.
POSPrinterPurpose posPrinterPurposeFromValue(const QString& value);

QString posPrinterConnectionTypeValue(POSPrinterConnectionType type);
// Trimmed and lower-cased; anything unknown is `network`.
POSPrinterConnectionType posPrinterConnectionTypeFromValue(const QString& value);

int posPrinterPaperWidthMm(POSPrinterPaperWidth width);
// A number above 58 (truncated) is 80 mm, else 58 mm; any other value (absent included) is
// 58 mm when its text contains "58", else 80 mm.
POSPrinterPaperWidth posPrinterPaperWidthFromValue(const nlohmann::ordered_json& value);
// The width of an object's "paper_width_mm", or of the legacy "paper_width" when that is
// absent or null.
POSPrinterPaperWidth posPrinterPaperWidthOf(const nlohmann::ordered_json& object);

struct NetworkESCPOSPrinterProfile {
  QString id;
  QString name = QStringLiteral("Printer");
  POSPrinterPurpose purpose = POSPrinterPurpose::backup;
  bool enabled = false;
  POSPrinterConnectionType connectionType = POSPrinterConnectionType::network;
  QString host;
  qint64 port = 9100;  // kept whole: a port outside 1..65535 is never cut to 16 bits
  QString bluetoothAddress;
  QString bluetoothDeviceName;
  QString usbDeviceId;
  QString usbDeviceName;
  bool defaultForUnmatched = false;
  POSPrinterPaperWidth paperWidth = POSPrinterPaperWidth::mm80;

  // A profile stored without an id reads with an empty one; normalising the list it belongs
  // to gives it a stable id.
  static NetworkESCPOSPrinterProfile fromJson(const nlohmann::ordered_json& value);
  // The thirteen keys in their fixed order; the legacy "paper_width" is never written.
  nlohmann::ordered_json toJson() const;

  // Enabled and its endpoint complete (a network printer also needs a port in 1..65535).
  bool canPrint() const;
  // The endpoint field of its connection type is not blank; the port is not considered.
  bool hasEndpoint() const;
  // The physical printer it is bound to, e.g. "network:10.0.0.5:9100"; empty without an
  // endpoint. Bluetooth addresses and USB ids are lower-cased, hosts keep their case.
  QString endpointKey() const;

  friend bool operator==(const NetworkESCPOSPrinterProfile&,
                         const NetworkESCPOSPrinterProfile&) = default;
};

}  // namespace pos
