/*
 * Turns printer failures, save results, take-over prompts and discovery tags into text in the
 * staff member's language. Exceptions are first reduced to a plain detail string, and the
 * operation error text is then chosen by searching that string for known phrases. Save results are
 * mapped by status instead, with the failure's detail appended only for a failed service save. The
 * functions keep no state and take the language on each call.
 */
#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"

#include <QSet>
#include <QStringList>

#include "apps/pos/features/appearance/application/pos_printer_binding_service.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"

namespace pos {

namespace {

// Decodes the literals as UTF-8, which the Spanish and Chinese texts need. Texts with names inside
// are built as QString and go to posAdhocTextForLang directly.
QString tri(const QString& lang, const char* en, const char* es, const char* zh) {
  return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

const QString kFullWidthColon = QStringLiteral("\uFF1A");

// The phrases must be written in lower case, since the text they are searched in has already been
// lowered.
bool containsAnyPhrase(const QString& lowered, std::initializer_list<const char*> phrases) {
  for (const char* phrase : phrases)
    if (lowered.contains(QLatin1String(phrase))) return true;
  return false;
}

QString quoted(const QString& text) {
  return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

}  // namespace

// Rethrows the error so that its type can select the handler; the pointer must therefore hold an
// exception. A code "conflict" with the message "In use" gives "conflict: In use". If one of the
// two is blank the other stands alone, and if both are, the result is empty.
QString posPrinterFailureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& e) {
    const QString code = posTrim(e.code());
    const QString message = posTrim(e.message());
    if (code.isEmpty()) return message;
    if (message.isEmpty()) return code;
    return code + QStringLiteral(": ") + message;
  } catch (...) {
    return posTrim(posPrinterErrorText(std::current_exception()));
  }
}

// The phrase groups are tried in order and the first hit wins, so the specific causes come before
// the broad network group. A detail that mentions both a Bluetooth permission and a timeout gets
// the permission text.
QString posPrinterOperationErrorMessage(const QString& lang, const QString& detail,
                                        const NetworkESCPOSPrinterProfile* profile) {
  const QString lead =
      tri(lang, "Printer operation failed", "Error de impresora", "打印机操作失败");
  QString endpoint;
  // The endpoint starts with a space because it is appended straight to the lead. Host "bar" with
  // port 0 gives " bar:9100"; without a profile, or with a Bluetooth or USB one, it stays empty.
  if (profile && profile->connectionType == POSPrinterConnectionType::network)
    endpoint = QStringLiteral(" ") + posTrim(profile->host) + QStringLiteral(":") +
               QString::number(profile->port > 0 ? profile->port : 9100);
  const QString trimmed = posTrim(detail);
  const QString lowered = trimmed.toLower();
  // The permission and storage texts are returned on their own, without the lead, the endpoint or
  // the detail.
  if (containsAnyPhrase(lowered,
                        {"bluetooth_permission", "bluetooth permission", "nearby devices"}))
    return posT(lang, "printer.bluetooth_permission_required");
  if (containsAnyPhrase(lowered, {"local_network_permission", "local network permission"}))
    return tri(lang,
               "Nearby devices or local network permission is required to find and connect to "
               "printers. Allow it, then search again.",
               "Se necesita permiso de dispositivos cercanos o red local para buscar y conectar "
               "impresoras. Permítelo y vuelve a buscar.",
               "需要“附近设备”或“本地网络”权限才能搜索和连接打印机。请允许权限后重新搜索。");
  // The match rests on the wording of the error, so a storage failure phrased otherwise ends up in
  // the general line at the bottom.
  if (containsAnyPhrase(lowered, {"printer settings could not be read back",
                                  "rejected the local printer settings write"}))
    return tri(lang,
               "This device could not persist the printer settings. Check local storage and try "
               "again.",
               "El dispositivo no pudo guardar la configuración. Revisa el almacenamiento e "
               "inténtalo de nuevo.",
               "本机未能持久保存打印机设置，请检查设备存储空间后重试。");
  // "socket" matches wherever it occurs in the detail, which makes this the widest group and the
  // reason it is tested last. The hint replaces the detail, which is not shown.
  if (containsAnyPhrase(lowered, {"timed out", "timeout", "connection refused",
                                  "network is unreachable", "no route to host", "socket"}))
    return lead + endpoint + kFullWidthColon +
           tri(lang,
               "Check that the tablet and printer are on the same LAN, the printer IP and port "
               "are correct, port 9100 is common; disable router AP isolation and confirm the "
               "printer supports raw ESC/POS over network.",
               "Comprueba que la tablet y la impresora estén en la misma LAN, que IP y puerto "
               "sean correctos, normalmente 9100; desactiva aislamiento AP y confirma ESC/POS "
               "por red.",
               "请确认平板和打印机在同一局域网，打印机 IP 与端口正确，常见端口为 "
               "9100；路由器不要开启 AP 隔离，打印机需支持 ESC/POS 网口直连。");
  // An unrecognized detail is shown as it came, trimmed and in its own language. The full-width
  // colon is used here for every language.
  return lead + endpoint + kFullWidthColon + trimmed;
}

QString posPrinterOperationErrorMessage(const QString& lang, std::exception_ptr error,
                                        const NetworkESCPOSPrinterProfile* profile) {
  return posPrinterOperationErrorMessage(lang, posPrinterFailureText(error), profile);
}

// The three fixed texts return from the switch. Only localOnlyRemoteFailed leaves it, because its
// message is put together below from the result's own text.
POSPrinterBindingSaveStatusPresentation posPrinterBindingSaveStatusMessage(
    const QString& lang, const POSPrinterBindingSaveResult& result) {
  switch (result.status) {
    case POSPrinterBindingSaveStatus::synced:
      return {tri(lang, "Printer bindings saved and synced to the restaurant record.",
                  "Impresoras guardadas y sincronizadas con el restaurante.",
                  "打印机绑定已保存，并已生成门店打印机记录。"),
              false, 0xFF15803D};
    case POSPrinterBindingSaveStatus::localOnlyUnauthenticated:
      return {tri(lang, "Printer saved locally. Sign in online to sync the restaurant record.",
                  "Impresora guardada localmente. Inicia sesión para sincronizarla.",
                  "打印机已保存在本机；登录联网后再同步门店记录。"),
              false, 0xFFB45309};
    // Same color as the signed-out status, but flagged as an error: signing in would not help
    // here, as the staff member lacks the right.
    case POSPrinterBindingSaveStatus::localOnlyPermissionDenied:
      return {tri(lang, "Saved locally, but this staff account cannot update restaurant printers.",
                  "Guardada localmente, pero este empleado no puede modificar impresoras.",
                  "已保存在本机，但当前员工没有打印机设置权限，未生成门店记录。"),
              true, 0xFFB45309};
    case POSPrinterBindingSaveStatus::localOnlyRemoteFailed:
      break;
  }
  QString message = tri(lang, "Saved locally, but cloud printer sync failed",
                        "Guardada localmente, pero falló la sincronización",
                        "已保存在本机，但门店打印机记录同步失败");
  const QString detail = posTrim(result.message);
  // Without a detail the sentence stands alone, with no trailing colon. The prefix test also
  // covers regional codes such as "zh-CN".
  if (!detail.isEmpty())
    message +=
        (lang.startsWith(QLatin1String("zh")) ? kFullWidthColon : QStringLiteral(": ")) + detail;
  return {message, true, kPosPrinterFailureColor};
}

QString posPrinterTakeOverTitle(const QString& lang) {
  return tri(lang, "Move printing to this POS?", "¿Mover la impresión a este POS?",
             "将打印任务切换到本收银台？");
}

// Each language is assembled whole because the order of the names differs: with the owner online,
// English and Spanish name the old terminal first and Chinese the printer.
QString posPrinterTakeOverBody(const QString& lang, const POSPrinterBindingIssue& issue) {
  const QString printer = issue.printerName;
  const QString owner = issue.ownerTerminalName;
  // An online owner loses the printer at once, so staff are told so before they confirm.
  if (issue.ownerTerminalOnline)
    return posAdhocTextForLang(
        lang,
        QStringLiteral("The previous POS ") + quoted(owner) +
            QStringLiteral(
                " is still online. Continuing immediately revokes its eligibility for ") +
            quoted(printer) + QStringLiteral("; the same job will not print twice."),
        QStringLiteral("El POS anterior ") + quoted(owner) +
            QStringLiteral(" sigue conectado. Al continuar perderá inmediatamente el acceso a ") +
            quoted(printer) + QStringLiteral(" y no se duplicarán tareas."),
        QStringLiteral("打印机") + quoted(printer) + QStringLiteral("绑定的旧收银台") +
            quoted(owner) +
            QStringLiteral(
                "仍在线。确认后旧收银台会立即失去该打印机的任务领取资格，同一任务不会重复打印。"));
  // Also used when the owner's online state was missing from the service's data, since that reads
  // as offline.
  return posAdhocTextForLang(
      lang,
      quoted(printer) + QStringLiteral(" is still assigned to ") + quoted(owner) +
          QStringLiteral(
              ". Continuing safely moves it here and lets this POS process queued jobs."),
      quoted(printer) + QStringLiteral(" sigue asignada a ") + quoted(owner) +
          QStringLiteral(". Al continuar se moverá de forma segura y este POS procesará la cola."),
      QStringLiteral("打印机") + quoted(printer) + QStringLiteral("仍绑定在旧收银台") +
          quoted(owner) +
          QStringLiteral("。确认后会安全切换到本机，现有排队任务也将由本机继续处理。"));
}

QString posPrinterTakeOverConfirmLabel(const QString& lang) {
  return tri(lang, "Move to this POS", "Mover a este POS", "确认切换到本机");
}

QString posPrinterTakeOverDoneText(const QString& lang, const QString& printerName) {
  return posAdhocTextForLang(
      lang,
      quoted(printerName) +
          QStringLiteral(" is now assigned to this POS. Queued jobs will resume automatically."),
      quoted(printerName) +
          QStringLiteral(" ya está asignada a este POS. La cola se reanudará automáticamente."),
      QStringLiteral("已将") + quoted(printerName) +
          QStringLiteral("安全切换到本收银台，排队任务将自动恢复。"));
}

// Each translation ends with its own separator, so the failure text is added without another one.
QString posPrinterTakeOverFailedText(const QString& lang, const QString& failureText) {
  return tri(lang, "Could not move the printer. Refresh and retry: ",
             "No se pudo mover la impresora. Actualiza y reintenta: ", "切换失败，请刷新后重试：") +
         failureText;
}

// The tags are gathered in a set, so their order, repeats and surrounding blanks do not matter:
// "tcp_scan, saved_config" and "saved_config,tcp_scan" get the same label.
QString posPrinterDiscoverySourceLabel(const QString& lang, const QString& source) {
  QSet<QString> tags;
  for (const QString& part : source.split(u','))
    if (const QString tag = posTrim(part); !tag.isEmpty()) tags.insert(tag);
  const bool saved = tags.contains(QStringLiteral("saved_config"));
  // Any second tag counts as confirmation of a saved address, whichever it is.
  // "saved_config,saved_config" leaves one tag and falls to the plain saved text.
  if (saved && tags.size() > 1)
    return tri(lang, "Saved address, confirmed reachable by LAN scan",
               "Dirección guardada, conexión confirmada por búsqueda LAN",
               "已保存地址，局域网扫描确认可连接");
  if (saved)
    return tri(lang, "Saved address is reachable", "La dirección guardada está disponible",
               "已保存地址可连接");
  // Reached only without the saved tag, so a saved address is labelled as saved even if service
  // discovery found it too.
  const bool service = tags.contains(QStringLiteral("service_discovery"));
  if (service && tags.contains(QStringLiteral("tcp_scan")))
    return tri(lang, "Service discovery + port 9100 reachable",
               "Descubrimiento + puerto 9100 accesible", "服务发现 + 端口 9100 可连接");
  if (service)
    return tri(lang, "Found by local service discovery", "Detectada por descubrimiento local",
               "通过局域网服务发现");
  // The fallback for everything else: a lone "tcp_scan", an unknown tag or an empty source.
  return tri(lang, "Port 9100 reachable", "Puerto 9100 accesible", "端口 9100 可连接");
}

}  // namespace pos
