#include "apps/pos/features/appearance/presentation/printer_profile_form.h"

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/printing/data/printer_discovery_service.h"

namespace pos {

namespace {

QString formText(QStringView lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

qint64 portOf(const QString& text) {
  const QString trimmed = posTrim(text);
  bool ok = false;
  const qint64 port = trimmed.toLongLong(&ok);
  if (ok) return port;
  // Digits too many for any integer: out of range, never a default port.
  bool digits = !trimmed.isEmpty();
  for (qsizetype i = 0; i < trimmed.size(); ++i) {
    const QChar c = trimmed.at(i);
    if (!(c >= u'0' && c <= u'9') && !(i == 0 && (c == u'-' || c == u'+'))) digits = false;
  }
  return digits ? 0 : 9100;
}

}  // namespace

PrinterProfileForm::PrinterProfileForm(const NetworkESCPOSPrinterProfile& profile, QObject* parent)
    : QObject(parent),
      id(profile.id),
      name(new PosTextEditingController(profile.name, this)),
      host(new PosTextEditingController(profile.host, this)),
      port(new PosTextEditingController(QString::number(profile.port), this)),
      bluetoothAddress(new PosTextEditingController(profile.bluetoothAddress, this)),
      bluetoothDeviceName(new PosTextEditingController(profile.bluetoothDeviceName, this)),
      usbDeviceId(new PosTextEditingController(profile.usbDeviceId, this)),
      usbDeviceName(new PosTextEditingController(profile.usbDeviceName, this)),
      purpose(profile.purpose == POSPrinterPurpose::backup ? POSPrinterPurpose::frontReceipt
                                                           : profile.purpose),
      connectionType(profile.connectionType),
      paperWidth(profile.paperWidth),
      enabled(profile.enabled),
      defaultForUnmatched(profile.defaultForUnmatched) {}

NetworkESCPOSPrinterProfile PrinterProfileForm::toProfile() const {
  NetworkESCPOSPrinterProfile profile;
  profile.id = id;
  profile.name = posTrim(name->text());
  profile.purpose = purpose;
  profile.enabled = enabled;
  profile.connectionType = connectionType;
  profile.host = posTrim(host->text());
  profile.port = portOf(port->text());
  profile.bluetoothAddress = posTrim(bluetoothAddress->text());
  profile.bluetoothDeviceName = posTrim(bluetoothDeviceName->text());
  profile.usbDeviceId = posTrim(usbDeviceId->text());
  profile.usbDeviceName = posTrim(usbDeviceName->text());
  profile.defaultForUnmatched = defaultForUnmatched;
  profile.paperWidth = paperWidth;
  return profile;
}

bool printerFormHasEndpoint(const NetworkESCPOSPrinterProfile& profile) {
  if (!profile.hasEndpoint()) return false;
  return profile.connectionType != POSPrinterConnectionType::network ||
         (profile.port >= 1 && profile.port <= 65535);
}

QString printerProfileEndpointText(const NetworkESCPOSPrinterProfile& profile) {
  switch (profile.connectionType) {
    case POSPrinterConnectionType::network:
      return profile.host + u':' + QString::number(profile.port);
    case POSPrinterConnectionType::bluetooth:
      return posTrim(profile.bluetoothDeviceName + u' ' + profile.bluetoothAddress);
    case POSPrinterConnectionType::usb:
      break;
  }
  return posTrim(profile.usbDeviceName + u' ' + profile.usbDeviceId);
}

QString defaultPrinterName(QStringView lang, POSPrinterPurpose purpose) {
  switch (purpose) {
    case POSPrinterPurpose::kitchen:
      return formText(lang, "Kitchen printer", "Impresora de cocina", "厨房打印机");
    case POSPrinterPurpose::bar:
      return formText(lang, "Bar printer", "Impresora de barra", "吧台打印机");
    case POSPrinterPurpose::frontReceipt:
    case POSPrinterPurpose::backup:
      break;
  }
  return formText(lang, "Customer receipt printer", "Impresora de tickets", "顾客小票打印机");
}

QString printerConnectionTypeLabel(QStringView lang, POSPrinterConnectionType type) {
  switch (type) {
    case POSPrinterConnectionType::network:
      return formText(lang, "Network printer", "Impresora de red", "网口打印机");
    case POSPrinterConnectionType::bluetooth:
      return formText(lang, "Bluetooth printer", "Impresora Bluetooth", "蓝牙打印机");
    case POSPrinterConnectionType::usb:
      break;
  }
  return formText(lang, "USB printer", "Impresora USB", "USB 打印机");
}

QString printerConnectionTypeHelp(QStringView lang, POSPrinterConnectionType type) {
  switch (type) {
    case POSPrinterConnectionType::network:
      return formText(lang, "Recommended for fixed kitchen/bar printers",
                      "Recomendada para cocina/barra fija", "默认推荐，适合固定厨房/吧台小票机");
    case POSPrinterConnectionType::bluetooth:
      return posT(lang, "printer.bluetooth_pair_first_title");
    case POSPrinterConnectionType::usb:
      break;
  }
  return formText(lang, "Mac / Windows desktop entry", "Entrada Mac / Windows",
                  "Mac / Windows 桌面端入口");
}

QString printerConnectionTypeUnavailable(QStringView lang, POSPrinterConnectionType type) {
  switch (type) {
    case POSPrinterConnectionType::network:
      return formText(
          lang,
          "Local network printing is unavailable here. Web POS is an emergency terminal; use "
          "Android / Mac / Windows POS app for local printing.",
          "La impresión local de red no está disponible aquí. Usa la app Android / Mac / "
          "Windows para impresión local.",
          "当前环境不支持本机网口打印。Web 版收银台只适合作为应急入口，请使用 Android / Mac / "
          "Windows 收银 App 配置本机打印。");
    case POSPrinterConnectionType::bluetooth:
      return formText(
          lang,
          "Bluetooth printing currently supports paired receipt printers on Android POS only. "
          "iPad Bluetooth and Web are not supported yet.",
          "Bluetooth solo admite impresoras emparejadas en Android. iPad Bluetooth y Web aún "
          "no están disponibles.",
          "蓝牙打印第一版只支持 Android 收银 App 的已配对蓝牙小票机。iPad 蓝牙和 Web 暂不支持。");
    case POSPrinterConnectionType::usb:
      break;
  }
  return formText(lang,
                  "USB printer entry is available only on Mac / Windows POS. Android, iPad and "
                  "Web do not expose direct USB printing yet.",
                  "USB solo está disponible en TPV Mac / Windows. Android, iPad y Web aún no "
                  "exponen USB directo.",
                  "USB 打印机入口只在 Mac / Windows 收银端可用。Android、iPad 和 Web "
                  "暂不显示 USB 直连能力。");
}

QString printerPaperWidthLabel(QStringView lang, POSPrinterPaperWidth width) {
  if (width == POSPrinterPaperWidth::mm58) return QStringLiteral("58mm");
  return formText(lang, "80mm recommended", "80mm recomendado", "80mm 推荐");
}

QString printerPurposeLabel(QStringView lang, POSPrinterPurpose purpose) {
  switch (purpose) {
    case POSPrinterPurpose::kitchen:
      return formText(lang, "Production station: kitchen", "Partida de producción: cocina",
                      "出品档口：厨房");
    case POSPrinterPurpose::bar:
      return formText(lang, "Production station: bar", "Partida de producción: barra",
                      "出品档口：吧台");
    case POSPrinterPurpose::frontReceipt:
    case POSPrinterPurpose::backup:
      break;
  }
  return formText(lang, "Customer receipts and cashier tickets", "Tickets de cliente y caja",
                  "顾客小票与收银票据");
}

QString cashierDefaultPrinterHelp(QStringView lang, POSPrinterPurpose purpose) {
  if (purpose == POSPrinterPurpose::kitchen)
    return formText(lang,
                    "Kitchen station printers usually print kitchen tickets only. Customer "
                    "receipts and unmatched tickets should use the customer receipt/cashier "
                    "target.",
                    "La partida de cocina suele imprimir solo comandas. Los tickets de cliente "
                    "y no enrutados deben usar tickets/caja.",
                    "厨房档口通常只打印厨房出品单；顾客小票和无法匹配档口的票据建议绑定到顾客小票"
                    "与收银票据。");
  return formText(lang,
                  "Customer receipts, cashier tickets, and tickets that cannot be clearly routed "
                  "to kitchen or bar will print here.",
                  "Los tickets de cliente, caja y los que no se puedan enviar claramente a "
                  "cocina o barra se imprimirán aquí.",
                  "顾客小票、收银相关票据，以及无法明确匹配到厨房/吧台档口的票据，会打印到这台。");
}

QString printerProfileStatusText(QStringView lang, const NetworkESCPOSPrinterProfile& profile) {
  if (profile.canPrint())
    return formText(lang, "Saved and enabled: ", "Guardada y activa: ", "已保存并启用：") +
           printerProfileEndpointText(profile);
  if (printerFormHasEndpoint(profile))
    return formText(lang, "Endpoint saved but disabled. Turn on the switch before test printing.",
                    "Dirección guardada pero desactivada. Activa el interruptor antes de probar.",
                    "已填写地址但未启用，打开左侧开关后才能测试打印。");
  switch (profile.connectionType) {
    case POSPrinterConnectionType::usb:
      return formText(lang, "Select a USB printer detected on this computer.",
                      "Selecciona una impresora USB detectada en este ordenador.",
                      "请从当前电脑检测到的 USB 打印机中选择一台。");
    case POSPrinterConnectionType::bluetooth:
      return formText(lang, "Select or enter the Bluetooth device address, then save.",
                      "Selecciona o introduce la dirección Bluetooth, luego guarda.",
                      "请选择或填写蓝牙设备地址后保存。");
    case POSPrinterConnectionType::network:
      break;
  }
  return formText(lang, "Enter the printer fixed IP and port, then save.",
                  "Introduce la IP fija y el puerto, luego guarda.",
                  "请填写打印机固定 IP 和端口后保存。");
}

QString systemPrinterOptionLabel(QStringView lang, const SystemPrinterEndpoint& printer) {
  QString label = printer.name + QStringLiteral(" · ") +
                  (printer.isAvailable ? formText(lang, "available", "disponible", "可用")
                                       : formText(lang, "offline", "sin conexión", "离线"));
  if (printer.isDefault) label += formText(lang, " · default", " · predeterminada", " · 默认");
  return label;
}

}  // namespace pos

#include "moc_printer_profile_form.cpp"
