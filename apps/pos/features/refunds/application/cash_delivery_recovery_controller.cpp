/*
 * Decides which session may reconcile the delivery of a cash refund and with what reason, and
 * supplies the wording for it in four languages. Each function works from its arguments alone;
 * what is kept between calls is constant text, built on first use. A text goes from its key to a
 * table row and then through recoveryTextFor, which picks the string for the normalized language.
 * The blocker sentence is picked the same way and then gets an age written by recoveryAge. The
 * three checks do not call each other, so a caller has to combine them.
 */
#include "apps/pos/features/refunds/application/cash_delivery_recovery_controller.h"

#include <QHash>
#include <algorithm>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// One text in four languages, as pointers to UTF-8 literals that live as long as the program. Rows
// are filled by position, so each initializer must keep the order English, Spanish, simplified,
// traditional: two swapped strings still compile and show up as the wrong language.
struct RecoveryText {
  const char* en;
  const char* es;
  const char* zhCN;
  const char* zhTW;
};

using RecoveryTexts = QHash<QString, RecoveryText>;

// Built once, on the first call, and kept until the program ends; C++ makes that first
// construction thread-safe. Callers get a reference to the one table, so iterators from separate
// calls belong to the same hash.
const RecoveryTexts& recoveryTexts() {
  // Keys have to be unique, since QHash keeps the later of two equal ones. A long text is several
  // adjacent literals that the compiler joins with nothing between them, so an English or Spanish
  // piece carries its own space at the break. The keys refund_sync_failed and
  // refund_sync_dependencies are also the values of refundSyncIssue in CashDeliveryRecoveryState,
  // so renaming one means changing both places.
  static const RecoveryTexts texts = {
      {"entry",
       {"Cash delivery reconciliation (test)", "Conciliación de entrega de efectivo (prueba)",
        "现金交付对账（测试）", "現金交付對帳（測試）"}},
      {"test_only",
       {"For configured test installations only; not commercially released.",
        "Solo para instalaciones de prueba configuradas; no disponible comercialmente.",
        "仅限已配置的测试安装使用；未正式商用发布。",
        "僅限已設定的測試安裝使用；未正式商用發佈。"}},
      {"warning",
       {"Reconcile the original delivery only. Do not refund or hand over cash again.",
        "Concilie solo la entrega original. No reembolse ni entregue efectivo de nuevo.",
        "只对账原始交付。不要再次退款或交付现金。", "只對帳原始交付。不要再次退款或交付現金。"}},
      {"unavailable",
       {"The current login, permissions or installation is unavailable. Close and check again.",
        "El inicio de sesión, los permisos o la instalación actuales no están disponibles. "
        "Cierre y vuelva a comprobar.",
        "当前登录、权限或安装不可用。请关闭后重新检查。",
        "目前登入、權限或安裝不可用。請關閉後重新檢查。"}},
      {"failed",
       {"The result is unconfirmed. Refresh the original record; do not refund or hand over cash "
        "again.",
        "El resultado no está confirmado. Actualice el registro original; no reembolse ni "
        "entregue efectivo de nuevo.",
        "结果未确认。请刷新原始记录；不要再次退款或交付现金。",
        "結果未確認。請重新整理原始記錄；不要再次退款或交付現金。"}},
      {"empty",
       {"This installation has no cash deliveries pending reconciliation.",
        "Esta instalación no tiene entregas de efectivo pendientes de conciliar.",
        "此安装没有待对账的现金交付。", "此安裝沒有待對帳的現金交付。"}},
      {"refresh",
       {"Refresh original records", "Actualizar registros originales", "刷新原始记录",
        "重新整理原始記錄"}},
      {"authorize",
       {"Get reconciliation authorization online", "Obtener autorización de conciliación en línea",
        "在线获取对账授权", "線上取得對帳授權"}},
      {"authorization_absent",
       {"No reconciliation authorization. Obtain it online; staff permissions alone cannot "
        "approve offline.",
        "No hay autorización de conciliación. Obténgala en línea; los permisos del personal no "
        "bastan para aprobar sin conexión.",
        "没有对账授权。请在线获取；仅凭员工权限无法离线批准。",
        "沒有對帳授權。請線上取得；僅憑員工權限無法離線核准。"}},
      {"authorization_pending",
       {"The original authorization request needs reconciliation. Recover that same request.",
        "La solicitud de autorización original necesita conciliación. Recupere esa misma "
        "solicitud.",
        "原始授权请求需要对账。请恢复同一请求。", "原始授權請求需要對帳。請恢復同一請求。"}},
      {"authorization_usable",
       {"Dedicated reconciliation authorization is valid. Reconcile the original records.",
        "La autorización de conciliación dedicada es válida. Concilie los registros originales.",
        "专用对账授权有效。请对账原始记录。", "專用對帳授權有效。請對帳原始記錄。"}},
      {"authorization_expired",
       {"The reconciliation authorization or device time evidence expired. Check online.",
        "La autorización de conciliación o la evidencia de hora del dispositivo caducó. "
        "Compruebe en línea.",
        "对账授权或设备时间证据已过期。请在线检查。",
        "對帳授權或裝置時間證據已過期。請線上檢查。"}},
      {"authorization_denied",
       {"Reconciliation authorization was denied. The original delivery cannot be confirmed.",
        "Se denegó la autorización de conciliación. No se puede confirmar la entrega original.",
        "对账授权被拒绝。无法确认原始交付。", "對帳授權被拒絕。無法確認原始交付。"}},
      {"authorization_historical",
       {"Only historical authorization evidence remains. It cannot authorize a new "
        "confirmation.",
        "Solo queda evidencia de autorización histórica. No puede autorizar una nueva "
        "confirmación.",
        "仅剩历史授权证据，不能授权新的确认。", "僅剩歷史授權證據，不能授權新的確認。"}},
      {"expires",
       {"Authorization valid until", "Autorización válida hasta", "授权有效期至", "授權有效期至"}},
      {"read",
       {"Review original record", "Revisar registro original", "查看原始记录", "查看原始記錄"}},
      {"original_staff",
       {"Original refund staff", "Personal del reembolso original", "原退款员工", "原退款員工"}},
      {"archive_pending",
       {"Reconciled records awaiting sync or archive",
        "Registros conciliados pendientes de sincronizar o archivar", "待同步或归档的已对账记录",
        "待同步或歸檔的已對帳記錄"}},
      {"archive_done",
       {"The original delivery decision is archived",
        "La decisión de entrega original está "
        "archivada",
        "原始交付决定已归档", "原始交付決定已歸檔"}},
      {"archive_waiting",
       {"The original delivery decision is not yet archived",
        "La decisión de entrega original aún no está archivada", "原始交付决定尚未归档",
        "原始交付決定尚未歸檔"}},
      {"archive_source_pending",
       {"The original refund is not finally booked in the cloud. Sync that same record online "
        "before archiving; do not refund or hand over cash again.",
        "El reembolso original no está registrado definitivamente en la nube. Sincronice ese "
        "mismo registro en línea antes de archivar; no reembolse ni entregue efectivo de nuevo.",
        "原始退款尚未在云端最终入账。归档前请在线同步同一记录；不要再次退款或交付现金。",
        "原始退款尚未在雲端最終入帳。歸檔前請線上同步同一記錄；不要再次退款或交付現金。"}},
      {"refund_sync",
       {"Sync original refund online", "Sincronizar el reembolso original en línea",
        "在线同步原始退款", "線上同步原始退款"}},
      {"refund_sync_permission",
       {"This account may reconcile cash delivery but lacks the complete permissions to "
        "transmit the original refund. Sign in as a supervisor with refund, reconciliation, "
        "offline sync and checkout permissions; permissions are not granted automatically.",
        "Esta cuenta puede conciliar la entrega de efectivo, pero no tiene todos los permisos "
        "para transmitir el reembolso original. Inicie sesión como supervisor con permisos de "
        "reembolso, conciliación, sincronización sin conexión y cobro; los permisos no se "
        "conceden automáticamente.",
        "此账号可对账现金交付，但缺少上传原始退款的完整权限。请以具有退款、对账、离线同步和结账权限"
        "的主管登录；权限不会自动授予。",
        "此帳號可對帳現金交付，但缺少上傳原始退款的完整權限。請以具有退款、對帳、離線同步和結帳權限"
        "的主管登入；權限不會自動授予。"}},
      {"refund_sync_failed",
       {"No verified final refund receipt was obtained. The original refund and reconciled "
        "delivery remain saved. Retry that same record online; do not refund or hand over cash "
        "again.",
        "No se obtuvo un recibo final verificado del reembolso. El reembolso original y la "
        "entrega conciliada siguen guardados. Reintente ese mismo registro en línea; no "
        "reembolse ni entregue efectivo de nuevo.",
        "未取得经验证的最终退款回执。原始退款和已对账交付仍已保存。请在线重试同一记录；不要再次退款"
        "或交付现金。",
        "未取得經驗證的最終退款回執。原始退款和已對帳交付仍已保存。請線上重試同一記錄；不要再次退款"
        "或交付現金。"}},
      {"refund_sync_dependencies",
       {"The original payment, invoice or shift is missing its final sync evidence. Sync those "
        "original records first. This operation does not create a new refund or cash delivery.",
        "Al pago, la factura o el turno originales les falta la evidencia final de "
        "sincronización. Sincronice primero esos registros originales. Esta operación no crea "
        "un nuevo reembolso ni una nueva entrega de efectivo.",
        "原始付款、发票或班次缺少最终同步证据。请先同步这些原始记录。此操作不会产生新的退款或现金交"
        "付"
        "。",
        "原始付款、發票或班次缺少最終同步證據。請先同步這些原始記錄。此操作不會產生新的退款或現金交"
        "付"
        "。"}},
      {"archive",
       {"Upload the original reconciliation online", "Subir la conciliación original en línea",
        "在线上传原始对账", "線上上傳原始對帳"}},
      {"history",
       {"Original records and archive recovery", "Registros originales y recuperación del archivo",
        "原始记录与归档恢复", "原始記錄與歸檔恢復"}},
      {"history_source",
       {"Select an original local record", "Seleccione un registro local original",
        "选择一条原始本地记录", "選擇一筆原始本機記錄"}},
      {"restore",
       {"Restore the original archive online", "Restaurar el archivo original en línea",
        "在线恢复原始归档", "線上恢復原始歸檔"}},
      {"restore_hint",
       {"Restore a previously archived reconciliation only. Do not refund, hand over cash or "
        "issue an invoice again.",
        "Restaure solo una conciliación archivada previamente. No reembolse, entregue efectivo "
        "ni emita una factura de nuevo.",
        "只恢复之前已归档的对账。不要再次退款、交付现金或开具发票。",
        "只恢復之前已歸檔的對帳。不要再次退款、交付現金或開立發票。"}},
      {"reviewed_by",
       {"Reconciled by supervisor", "Conciliado por el supervisor", "对账主管", "對帳主管"}},
      {"recorded_reason",
       {"Recorded reconciliation evidence", "Evidencia de conciliación registrada",
        "已记录的对账依据", "已記錄的對帳依據"}},
      {"shift",
       {"Refund execution shift", "Turno de ejecución del reembolso", "退款执行班次",
        "退款執行班次"}},
      {"meal", {"Meal amount", "Importe de la comida", "餐费金额", "餐費金額"}},
      {"tip", {"Tip", "Propina", "小费", "小費"}},
      {"total", {"This cash total", "Total en efectivo", "本次现金合计", "本次現金合計"}},
      {"reason",
       {"Reconciliation evidence (required)", "Evidencia de conciliación (obligatoria)",
        "对账依据（必填）", "對帳依據（必填）"}},
      {"reason_invalid",
       {"Enter a single-line reconciliation reason; shorten it if needed.",
        "Introduzca un motivo de conciliación de una sola línea; acórtelo si es necesario.",
        "请输入单行对账原因；必要时请缩短。", "請輸入單行對帳原因；必要時請縮短。"}},
      {"attestation",
       {"I checked that this displayed amount was already fully returned to the customer",
        "He comprobado que el importe mostrado ya se devolvió íntegramente al cliente",
        "我已核实所显示的金额已全部退还给顾客", "我已核實所顯示的金額已全部退還給顧客"}},
      {"confirm",
       {"Confirm original delivery completed", "Confirmar que la entrega original se completó",
        "确认原始交付已完成", "確認原始交付已完成"}},
      {"readonly",
       {"This record is read-only and cannot be confirmed as fully returned. Undelivered, "
        "partial or missing-evidence cases still need handling.",
        "Este registro es de solo lectura y no puede confirmarse como devuelto íntegramente. "
        "Los casos no entregados, parciales o sin evidencia siguen necesitando gestión.",
        "此记录为只读，不能确认为已全部退还。未交付、部分交付或缺少证据的情况仍需处理。",
        "此記錄為唯讀，不能確認為已全部退還。未交付、部分交付或缺少證據的情況仍需處理。"}},
      {"own_refund",
       {"The staff member who made this refund cannot confirm its delivery. Another supervisor "
        "must confirm it.",
        "El empleado que hizo este reembolso no puede confirmar su entrega. Debe confirmarla "
        "otro supervisor.",
        "办理此退款的员工不能确认其交付，须由其他主管确认。",
        "辦理此退款的員工不能確認其交付，須由其他主管確認。"}},
  };
  return texts;
}

// One rule for every language: the code as normalizePOSLocale reads it.
QString recoveryTextFor(const QString& langCode, const RecoveryText& text) {
  // Normalizing first means the branches need to know one spelling per language. The strings are
  // decoded with fromUtf8 because the Chinese and accented Spanish texts are multi-byte.
  const QString lang = normalizePOSLocale(langCode);
  if (lang == QLatin1String("zh-CN")) return QString::fromUtf8(text.zhCN);
  if (lang == QLatin1String("zh-TW")) return QString::fromUtf8(text.zhTW);
  if (lang == QLatin1String("es")) return QString::fromUtf8(text.es);
  // English catches each normalized code without a branch above. A fifth language needs a field in
  // RecoveryText, a string in each row and a branch here.
  return QString::fromUtf8(text.en);
}

// The two largest whole units of an age, floored, in the language's own unit words.
QString recoveryAge(const QString& langCode, qint64 millis) {
  // The English and Spanish units start with a space and the Chinese ones do not, so the unit
  // strings themselves carry the spacing between number and word.
  static const RecoveryText kDays{" d", " d", "天", "天"};
  static const RecoveryText kHours{" h", " h", "小时", "小時"};
  static const RecoveryText kMinutes{" min", " min", "分钟", "分鐘"};
  // The day word alone is tested for the leading space below, so the three units of one language
  // have to agree on having it or not.
  const QString days = recoveryTextFor(langCode, kDays);
  const QString hours = recoveryTextFor(langCode, kHours);
  const QString minutes = recoveryTextFor(langCode, kMinutes);
  // Words that start with a space are spaced between the units too.
  const QString gap = days.startsWith(u' ') ? QStringLiteral(" ") : QString();
  // A negative age counts as zero. The integer divisions drop the rest: 93784000 ms gives m =
  // 1563, h = 26 and d = 1.
  const qint64 m = std::max<qint64>(millis, 0) / 60000;
  const qint64 h = m / 60;
  const qint64 d = h / 24;
  // Once there is a full day the minutes are left out: 1563 minutes read "1 d 2 h" in English and
  // "1天2小时" in simplified Chinese. The second unit is written even at zero, so exactly 24 hours
  // read "1 d 0 h".
  if (d > 0) return QString::number(d) + days + gap + QString::number(h % 24) + hours;
  // h is below 24 here and needs no remainder. 3600000 ms gives m = 60 and reads "1 h 0 min".
  if (h > 0) return QString::number(h) + hours + gap + QString::number(m % 60) + minutes;
  // Under an hour the minutes stand alone, and an age short of a full minute, such as 59999 ms,
  // reads "0 min".
  return QString::number(m) + minutes;
}

}  // namespace

// Judges the session as passed in and remembers nothing, so it must be asked again when the
// session changes. True says nothing about a particular refund; that is left to
// cashDeliveryIsOwnRefund and the controller's own rules.
bool cashDeliveryRecoverySessionAvailable(const PosSessionState& session) {
  // The staff number is trimmed before the test, so one made of blanks counts as missing.
  if (session.phase != PosSessionPhase::authenticated || session.restaurantId < 1 ||
      session.terminalId < 1 || posTrim(session.staffNo).isEmpty())
    return false;
  // All four permissions are required: the first one that is absent ends the loop with false. The
  // comparison is exact, including case.
  for (const char* permission :
       {"order.read", "cashier.shift.read", "payment.refund", "pos.approval.approve"})
    if (!session.permissions.contains(QLatin1String(permission))) return false;
  return true;
}

// Trims for its own test but returns just a verdict, so a caller that goes on to use the reason
// has to trim it as well.
bool cashDeliveryReasonIsValid(const QString& reason) {
  const QString trimmed = posTrim(reason);
  // The limit counts bytes, not characters: 333 Chinese characters of three bytes make 999 and
  // pass, 334 make 1002 and fail.
  if (trimmed.isEmpty() || trimmed.toUtf8().size() > 1000) return false;
  // A line break or tab inside the text is refused, which keeps the reason on one line. The loop
  // sees UTF-16 units; both halves of a surrogate pair are 0xD800 or above, so an emoji is not
  // taken for a control character.
  for (const QChar c : trimmed)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

// False does not prove that somebody else made the refund: a session without a staff number gets
// false too. Such a session is turned away by cashDeliveryRecoverySessionAvailable, so the two
// checks belong together.
bool cashDeliveryIsOwnRefund(const QString& sessionStaffNo, const OriginalCashDeliveryView& view) {
  const QString own = posTrim(sessionStaffNo);
  // The empty test comes first so that two missing numbers do not count as the same person. With
  // numbers present, "a12" and "A12" are one employee.
  return !own.isEmpty() && own.compare(posTrim(view.refund().staffNo), Qt::CaseInsensitive) == 0;
}

QString cashDeliveryRecoveryText(const QString& langCode, const QString& key) {
  // constFind does not insert, so asking for an unknown key leaves the shared table as it is. A
  // mistyped key raises no error and becomes visible as the raw key in the returned text.
  const auto found = recoveryTexts().constFind(key);
  return found == recoveryTexts().constEnd() ? key : recoveryTextFor(langCode, *found);
}

QString cashDeliveryRefundBlockerText(const QString& langCode,
                                      const OriginalCashRefundBlocker& blocker) {
  // Each language must contain both {staff} and {age}, spelled like the names in args below. Their
  // position is free: the Chinese sentences put their word for "ago" directly after {age}, so the
  // age itself must come without it.
  static const RecoveryText kBlocker{
      "It waits for the earlier refund of employee {staff}, recorded {age} ago: sync that one "
      "first.",
      "Espera el reembolso anterior del empleado {staff}, registrado hace {age}: sincronice ese "
      "primero.",
      "它在等待员工 {staff} 于 {age}前记录的较早退款：请先同步那一笔。",
      "它在等待員工 {staff} 於 {age}前記錄的較早退款：請先同步那一筆。"};
  // The age is written with the same langCode as the sentence, so units and text match. In
  // English, employee 7 and 93784000 ms give "the earlier refund of employee 7, recorded 1 d 2 h
  // ago".
  const PosTextArg args[] = {{"staff", blocker.staffNo},
                             {"age", recoveryAge(langCode, blocker.ageMillis)}};
  return posSubstitute(recoveryTextFor(langCode, kBlocker), args);
}

}  // namespace pos

#include "moc_cash_delivery_recovery_controller.cpp"
