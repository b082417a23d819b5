/*
 * Supplies the wording of the shift dialogs in English, Spanish and Chinese. A ShiftText value
 * picks a row of a fixed table, and the row's three texts go through shiftAdhoc to posAdhocText,
 * together with the widget that serves as language context. Texts outside the table call
 * shiftAdhoc directly. Error texts take a separate path, through the API error texts whenever the
 * state carries a code.
 */
#include "apps/pos/features/shifts/presentation/shift_dialog_texts.h"

#include "apps/pos/features/shifts/application/shift_state.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"

#include <iterator>

namespace pos {

namespace {

// One text in three languages, as UTF-8 literals. Rows are filled by position, so the order of
// these fields must match every row of the table.
struct ShiftTextEntry {
  const char* en;
  const char* es;
  const char* zhCN;
};

// The enum value is the row index, so rows must stand in the order of the ShiftText enumerators. A
// new text goes into the same place in both. The returned reference stays valid because the table
// is static.
const ShiftTextEntry& entryOf(ShiftText text) {
  // Some rows repeat the English and Spanish of another but differ in Chinese, such as the two
  // "Cash management" titles, so they must not be merged. Spaces at the ends matter as well: the
  // dialog joins "Current shift ", a number such as 7 and " · saved to audit log" without adding
  // any. A %1 is left in place for the caller to fill.
  static const ShiftTextEntry kEntries[] = {
      {"Cash management", "Gestión de caja", "现金管理（钱箱出入款）"},
      {"Cash management", "Gestión de caja", "现金管理"},
      {"Current shift ", "Turno actual ", "当前班次 "},
      {" · saved to audit log", " · se guardará en auditoría", " · 操作会进入审计记录"},
      {"Open a shift before cash movements", "Abre turno antes de mover efectivo",
       "请先开班后再做现金出入款"},
      {"Cash drawer movement recorded in this shift audit",
       "Movimiento de caja registrado en la auditoría del turno", "钱箱出入款已记录到本班次审计"},
      {"Cash in", "Entrada", "补充现金"},
      {"Cash out", "Salida", "取出现金"},
      {"Expected cash", "Efectivo esperado", "当前应收现金"},
      {"Add cash to the drawer, such as float or change. It increases expected cash.",
       "Añade efectivo al cajón, como fondo o cambio. Aumenta el efectivo esperado.",
       "向钱箱补充现金，例如备用金、找零金。提交后会增加本班应收现金。"},
      {"Remove cash from the drawer, such as cash drop. It reduces expected cash.",
       "Retira efectivo del cajón. Reduce el efectivo esperado del turno.",
       "从钱箱取出现金，例如上交现金、临时取现。提交后会减少本班应收现金。"},
      {"Amount", "Importe", "金额"},
      {"Reason (audit, recommended)", "Motivo (auditoría, recomendado)",
       "原因（进审计，建议填写）"},
      {"e.g. add change / cash drop", "p. ej. cambio / entrega de efectivo",
       "例如：补充找零金 / 上交现金"},
      {"Cash movements do not change orders. They only affect expected cash and shift variance.",
       "Los movimientos no cambian pedidos. Solo afectan efectivo esperado y diferencias.",
       "钱箱出入款不会改变订单金额，只影响本班现金应收和交班差异。"},
      {"Confirm cash in", "Confirmar entrada", "确认补充"},
      {"Confirm cash out", "Confirmar salida", "确认取出"},
      {"Submitting...", "Enviando...", "提交中…"},
      {"Login expired. Please log in again.", "Sesión caducada. Inicia sesión de nuevo.",
       "登录状态失效，请重新登录"},
      {"Open a shift before cash in/out.", "Abre un turno antes de mover efectivo.",
       "请先开班再做现金出入款"},
      {"Amount must be greater than 0.", "El importe debe ser mayor que 0.", "金额必须大于 0"},
      {"Cash in", "Entrada", "补充"},
      {"Cash out", "Salida", "取出"},
      {"recorded for audit", "registrado para auditoría", "已记录（进审计）"},
      {"Verify original shift or cash movement", "Verificar la operación original del turno o caja",
       "核对原班次或钱箱操作"},
      {"The previous operation is unconfirmed. Use its original amounts; do not move cash again or "
       "submit another operation.",
       "La operación anterior no está confirmada. Usa sus importes originales; no vuelvas a mover "
       "efectivo ni envíes otra operación.",
       "上一次操作尚未确认。继续时使用原操作和原金额，请勿再次移动现金或另建一笔提交。"},
      {"Original operation: cash in", "Operación original: entrada", "原操作：补充现金"},
      {"Original operation: cash out", "Operación original: salida", "原操作：取出现金"},
      {"Original operation: open shift", "Operación original: abrir turno", "原操作：开班"},
      {"Original operation: close shift", "Operación original: cerrar turno", "原操作：交班"},
      {"Later", "Más tarde", "稍后处理"},
      {"Continue original operation", "Continuar la operación original", "核对并继续原操作"},
      {"The unconfirmed operation stored on this terminal is damaged and cannot be sent again. A "
       "manager can set it aside; it stays on record.",
       "La operación sin confirmar guardada en este terminal está dañada y no se puede volver a "
       "enviar. Un encargado puede apartarla; queda registrada.",
       "本终端保存的未确认操作已损坏，无法再次发送。可由经理核准后搁置，记录会保留。"},
      {"Setting it aside needs a manager check, which is not available here.",
       "Apartarla requiere la verificación de un encargado, que no está disponible aquí.",
       "搁置需要经理核验，此处暂不可用。"},
      {"Set aside", "Apartar", "核准后搁置"},
      {"A manager sets the damaged shift operation aside. It stays on record.",
       "Un encargado aparta la operación de turno dañada. Queda registrada.",
       "经理核准搁置已损坏的班次操作，记录会保留。"},
      {"Staff %1 left an unconfirmed shift operation on this terminal. Only they can send it "
       "again; a manager can set it aside. It stays on record.",
       "El empleado %1 dejó una operación de turno sin confirmar en este terminal. Solo esa "
       "persona puede volver a enviarla; un encargado puede apartarla. Queda registrada.",
       "员工 %1 在本终端留有一笔未确认的班次操作。只有其本人可以再次发送；可由经理核准后搁置，"
       "记录会保留。"},
      {"A manager sets aside the unconfirmed shift operation another staff member left. It stays "
       "on record.",
       "Un encargado aparta la operación de turno sin confirmar que dejó otro empleado. Queda "
       "registrada.",
       "经理核准搁置其他员工留下的未确认班次操作，记录会保留。"},
  };
  // Stops the build when rows and enumerators differ in number, provided the enumerator named here
  // is the last one; appending a text means naming the new one. Two swapped rows still compile,
  // because only the count is compared.
  static_assert(std::size(kEntries) == static_cast<size_t>(ShiftText::setAsideForeignReason) + 1);
  return kEntries[static_cast<int>(text)];
}

}  // namespace

// Returns the row's text as it stands, with end spaces and placeholders kept.
QString shiftText(const QWidget* context, ShiftText text) {
  const ShiftTextEntry& entry = entryOf(text);
  return shiftAdhoc(context, entry.en, entry.es, entry.zhCN);
}

// The literals hold accented and Chinese characters, so they are decoded explicitly as UTF-8.
QString shiftAdhoc(const QWidget* context, const char* en, const char* es, const char* zhCN) {
  return posAdhocText(context, QString::fromUtf8(en), QString::fromUtf8(es),
                      QString::fromUtf8(zhCN));
}

// Includes its own separator, so it can be appended directly: 3 refunds give " · refunds 3" in
// English and " · 退3" in Chinese. For 0 or less it is empty and no stray separator appears.
QString shiftRefundCountSuffix(const QWidget* context, qint64 refunds) {
  if (refunds < 1) return {};
  return QStringLiteral(" · ") + shiftAdhoc(context, "refunds ", "dev. ", "退") +
         QString::number(refunds);
}

QString shiftErrorText(const QWidget* context, const ShiftState& state) {
  // Without a code there is nothing to look up, so the state's own message is shown unchanged,
  // which may be empty. With a code, that message is still passed along beside the language and
  // the code.
  if (state.errorCode.isEmpty()) return state.error;
  return posApiErrorText(posLangCodeOf(context), state.errorCode, state.error);
}

}  // namespace pos
