/*
 * Runs the terminal's checks in sequence and turns each result into a tile with localized text.
 * The callbacks and the controller pointer in TerminalHealthSources supply the data, and a source
 * that is absent or throws becomes a tile that is not ok. Each check that reads data catches its
 * own exceptions, so one failure does not stop the checks after it. API, printing and queue errors
 * go through a shared function that decides which error texts may be shown, while the version
 * check takes its error from the controller's state.
 */
#include "apps/pos/features/appearance/application/terminal_health_check.h"

#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

using Check = TerminalHealthItem::Check;

// Callable text picker for one language. The coroutines below take it by value, so the language
// string stays valid in their frames while they are suspended.
struct HealthTexts {
  QString lang;
  QString operator()(const char* en, const char* es, const char* zh) const {
    return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                               QString::fromUtf8(zh));
  }
};

TerminalHealthItem item(Check check, QString title, QString value, QString detail, bool ok) {
  TerminalHealthItem out;
  out.check = check;
  out.title = std::move(title);
  out.value = std::move(value);
  out.detail = std::move(detail);
  out.ok = ok;
  return out;
}

// Builds the failed tile for a check that threw. This differs from a check that ran and found
// something to correct, which supplies its own advice.
TerminalHealthItem issue(const HealthTexts& t, Check check, QString title,
                         std::exception_ptr error) {
  return item(check, std::move(title), t("Issue", "Incidencia", "异常"),
              terminalHealthErrorText(t.lang, error), false);
}

// A missing client is answered without a request. Otherwise a profile read serves as the probe:
// its answer is discarded, and completing without an exception is what makes the tile ok.
QCoro::Task<TerminalHealthItem> apiSessionCheck(HealthTexts t,
                                                std::shared_ptr<const PosApiClient> client) {
  const QString title = t("API session", "Sesión API", "API 会话");
  if (!client)
    co_return item(Check::apiSession, title, t("Not signed in", "Sin sesión", "未登录"),
                   t("Sign in with staff number and PIN first.",
                     "Inicia sesión con empleado y PIN.", "请先使用员工工号和 PIN 登录收银台。"),
                   false);
  std::exception_ptr error;
  try {
    auto reading = client->getProfile();
    co_await reading;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_return issue(t, Check::apiSession, title, error);
  co_return item(Check::apiSession, title, t("Healthy", "Correcta", "正常"),
                 t("Terminal and staff session can read live store data.",
                   "Terminal y empleado leen datos reales de la tienda.",
                   "终端和员工会话可以读取真实门店数据。"),
                 true);
}

// Reports the flag it is given and makes no connection attempt itself.
TerminalHealthItem realtimeCheck(const HealthTexts& t, bool connected) {
  const QString title = t("Realtime alerts", "Avisos en vivo", "实时提醒");
  if (connected)
    return item(Check::realtime, title, t("Connected", "Conectado", "已连接"),
                t("Orders, added items and calls can alert in realtime; print jobs run silently "
                  "and failures appear in Printing.",
                  "Pedidos, añadidos y llamadas avisan en vivo; impresión va en silencio.",
                  "订单、加菜和服务呼叫会实时提醒；打印任务静默处理，失败时在打印页查看。"),
                true);
  return item(Check::realtime, title, t("Disconnected", "Desconectado", "未连接"),
              t("Check the network; important alerts recover after reconnect.",
                "Revisa la red; se recuperan avisos al reconectar.",
                "请检查网络；恢复后会按事件序号补拉重要提醒。"),
              false);
}

QCoro::Task<TerminalHealthItem> printingCheck(
    HealthTexts t, std::function<QCoro::Task<NetworkESCPOSPrinterSettings>()> load) {
  const QString title = t("Local printing", "Impresión local", "本机打印");
  std::exception_ptr error;
  bool passed = false;
  try {
    // An absent callback is thrown into the handler below, so it gives the same kind of tile as a
    // failed read.
    if (!load) throw PosStateError(QStringLiteral("Printer settings are not available."));
    auto loading = load();
    const NetworkESCPOSPrinterSettings settings = co_await loading;
    const auto fallback = settings.defaultProfile();
    // Needs printing enabled, a kitchen profile and a default profile that is not for the kitchen.
    // A terminal whose single printer is a kitchen one fails the last condition, as nothing is
    // then set for customer receipts and cashier tickets. No test ticket is sent here.
    passed = settings.enabled() && settings.profileForPurpose(POSPrinterPurpose::kitchen) &&
             fallback && fallback->purpose != POSPrinterPurpose::kitchen;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_return issue(t, Check::localPrinting, title, error);
  if (passed)
    co_return item(Check::localPrinting, title, t("Configured", "Configurada", "已配置"),
                   t("Production station printing and customer receipt/cashier tickets are "
                     "configured.",
                     "Las partidas de producción y tickets de cliente/caja están configurados.",
                     "已配置出品档口打印和顾客小票/收银票据。"),
                   true);
  // The settings were read but are incomplete, so the tile gives setup advice instead of an error
  // text.
  co_return item(
      Check::localPrinting, title, t("Check setup", "Revisar", "需检查"),
      t("Configure kitchen/bar station printers and customer receipt/cashier tickets, "
        "then run the route test.",
        "Configura impresoras de cocina/barra y tickets de cliente/caja, y prueba rutas.",
        "请至少配置厨房/吧台档口打印机和顾客小票/收银票据，并运行打印路由测试。"),
      false);
}

QCoro::Task<TerminalHealthItem> queueCheck(
    HealthTexts t, std::function<QCoro::Task<POSLocalQueueSummary>()> read) {
  const QString title = t("Pending queue", "Cola pendiente", "待处理队列");
  std::exception_ptr error;
  // Declared outside the try block because the count is taken after it; the default value is not
  // used when the read fails, since the error returns first.
  POSLocalQueueSummary summary;
  try {
    if (!read) throw PosStateError(QStringLiteral("The local queue is not available."));
    auto reading = read();
    summary = co_await reading;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_return issue(t, Check::pendingQueue, title, error);
  // The sync page's figure: rows in processing, failed or of unknown outcome are its own tile's
  // concern there, and counting them here made the two screens disagree.
  const qint64 count = summary.pendingCount();
  if (count == 0)
    co_return item(Check::pendingQueue, title, t("Clear", "Sin pendientes", "无积压"),
                   t("No local sync, ack or print tasks are pending.",
                     "No hay sincronización, confirmaciones ni impresión pendientes.",
                     "没有等待同步、确认或打印的本地任务。"),
                   true);
  const QString detail = t("Some local tasks are pending and will continue after recovery.",
                           "Hay tareas locales pendientes y seguirán al recuperarse.",
                           "有本地任务待处理，恢复网络或打印机后会继续。");
  // The number itself is the tile's value, so three pending tasks show as "3", and any count other
  // than zero makes the tile not ok.
  co_return item(Check::pendingQueue, title, QString::number(count), detail, false);
}

// QPointer turns null when the controller is destroyed. It is therefore tested before the check
// and again after the await, during which the controller may have gone.
QCoro::Task<TerminalHealthItem> versionCheck(HealthTexts t, QPointer<PosUpdateController> update) {
  const QString title = t("Version status", "Versión", "版本状态");
  if (update) {
    try {
      auto checking = update->checkForUpdates(true);
      co_await checking;
    } catch (...) {
      // The controller keeps its failures in its state.
    }
  }
  PosUpdateState state;
  if (update) {
    state = update->state();
  } else {
    // A missing controller is expressed as a failed state, so the code below handles it together
    // with a controller that reports an error.
    state.errorCode = POSUpdateFailureCode::unknown;
    state.errorDetails =
        t("The version could not be read.", "No se pudo leer la versión.", "无法读取版本。");
  }
  const QString error = state.error();
  const bool available = state.available();
  TerminalHealthItem out;
  out.check = Check::version;
  out.title = title;
  out.updateAvailable = available;
  // Depends on the error and the available update alone. The distribution channel changes the
  // texts below but not this result.
  out.ok = error.isEmpty() && !available;
  // The order sets the priority: Google Play, then an error, then an available update, then up to
  // date. The chain for the detail uses the same order and must stay in step, or the value and
  // detail would describe different states.
  if (state.googlePlayDistribution) {
    out.value = QStringLiteral("Google Play");
  } else if (!error.isEmpty()) {
    out.value = t("Check failed", "Error", "检查失败");
  } else if (available) {
    out.value = t("Update available", "Nueva versión", "有新版本");
  } else {
    out.value = t("Up to date", "Actualizada", "当前最新");
  }
  if (state.googlePlayDistribution) {
    out.detail =
        t("Check and install updates through Google Play.",
          "Busca e instala actualizaciones en Google Play.", "通过 Google Play 检查并安装更新。");
  } else if (!error.isEmpty()) {
    out.detail = error;
  } else if (available) {
    // Shows both versions, for example "1.4.0 -> 1.5.0".
    out.detail = state.currentVersion + QStringLiteral(" -> ") + state.latestVersion;
  } else {
    out.detail = t("This terminal version can continue operating.",
                   "Esta versión puede seguir operando.", "当前终端版本可继续使用。");
  }
  co_return out;
}

}  // namespace

// Rethrows the stored exception to select the text by its type. API failures are translated by
// code, PosError messages are shown as they are, and other exceptions get the general text so that
// their own wording does not reach the screen. A null pointer throws nothing and also ends at the
// general text.
QString terminalHealthErrorText(QStringView langCode, std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const PosApiException& failure) {
    // The client's texts name no address, header or token.
    return posApiErrorText(langCode, failure.code(), failure.message());
  } catch (const PosError& failure) {
    return failure.message();
  } catch (...) {
  }
  return posAdhocTextForLang(langCode, QStringLiteral("The check could not be completed."),
                             QStringLiteral("No se pudo completar la comprobación."),
                             QStringLiteral("无法完成检查。"));
}

// The sources are taken by value and stay in the coroutine's frame, so the caller's copy need not
// outlive the call.
QCoro::Task<QList<TerminalHealthItem>> runTerminalHealthCheck(TerminalHealthSources sources,
                                                              QString langCode) {
  const HealthTexts t{langCode};
  QList<TerminalHealthItem> items;
  std::shared_ptr<const PosApiClient> client;
  try {
    // A callback that is absent, returns null or throws leaves the client null, which the session
    // check shows as not signed in.
    if (sources.client) client = sources.client();
  } catch (...) {
    client = nullptr;
  }
  auto api = apiSessionCheck(t, client);
  // Each await finishes before the next check starts, which fixes the order of the tiles and keeps
  // the checks from overlapping.
  items.append(co_await api);
  bool connected = false;
  try {
    // An absent or throwing callback counts as disconnected.
    connected = sources.realtimeConnected && sources.realtimeConnected();
  } catch (...) {
    connected = false;
  }
  items.append(realtimeCheck(t, connected));
  auto printing = printingCheck(t, sources.printerSettings);
  items.append(co_await printing);
  auto queue = queueCheck(t, sources.queueSummary);
  items.append(co_await queue);
  auto version = versionCheck(t, sources.update);
  items.append(co_await version);
  co_return items;
}

}  // namespace pos
