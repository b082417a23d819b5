/*
 * Supplies the wording, buttons, recipient lines and question that the replacement dialogs are
 * built from. Texts come from one constant table searched by key, and recipient lines come from
 * JSON whose missing or mistyped members are skipped instead of raising an error. The two
 * coroutines open a dialog without blocking, wait for its end and leave its deletion to Qt, so a
 * caller must not use the dialog pointer after the wait. Nothing here keeps state between calls.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_invoice_replacement_dialog_parts.h"

#include <QLabel>
#include <QProgressBar>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_dialog.h"
#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {
namespace {

// One row of the table: a key with its wording in four languages. The texts are UTF-16 literals so
// that the table can be constexpr; a QString is made from them only when a text is asked for.
struct ReplacementTexts {
  ReplacementText key;
  const char16_t* en;
  const char16_t* es;
  const char16_t* zhCN;
  const char16_t* zhTW;
};

// clang-format off
constexpr ReplacementTexts kReplacementTexts[] = {
    {ReplacementText::issueTitle, u"Full invoice replacement", u"Factura completa en sustitución",
     u"完整发票换票", u"完整發票換票"},
    {ReplacementText::issueFailure,
     u"The original result is unconfirmed. Read the saved request again; do not collect or issue another invoice.",
     u"El resultado original no está confirmado. Vuelva a leer la solicitud guardada; no cobre ni emita otra factura.",
     u"原始结果未确认。请重新读取已保存的请求；不要再次收款或开具其他发票。",
     u"原始結果未確認。請重新讀取已儲存的請求；不要再次收款或開立其他發票。"},
    {ReplacementText::issuedHint,
     u"The original replacement is issued. Use the ticket view to print or the sync view to continue its original request. Issuance does not mean tax authority acceptance.",
     u"La sustitución original está emitida. Use la vista de tickets para imprimir o la vista de sincronización para continuar su solicitud original. La emisión no significa la aceptación de la administración tributaria.",
     u"原始换票已开具。请在小票视图中打印，或在同步视图中继续其原始请求。开具不代表税务机关已接受。",
     u"原始換票已開立。請在小票檢視中列印，或在同步檢視中繼續其原始請求。開立不代表稅務機關已接受。"},
    {ReplacementText::newHint,
     u"Enter full customer details, save them, then confirm issuance. The original amount and payment remain unchanged.",
     u"Introduzca los datos completos del cliente, guárdelos y después confirme la emisión. El importe y el pago originales no cambian.",
     u"请输入完整的客户资料并保存，然后确认开具。原始金额和付款保持不变。",
     u"請輸入完整的客戶資料並儲存，然後確認開立。原始金額和付款保持不變。"},
    {ReplacementText::authorization,
     u"Current authorization does not allow a new local replacement. Retain the original invoice.",
     u"La autorización actual no permite una nueva sustitución local. Conserve la factura original.",
     u"当前授权不允许新的本地换票。请保留原始发票。",
     u"目前授權不允許新的本機換票。請保留原始發票。"},
    {ReplacementText::save, u"Save invoice details", u"Guardar los datos de la factura",
     u"保存发票资料", u"儲存發票資料"},
    {ReplacementText::prepared, u"Invoice details are saved. Continue the same request.",
     u"Los datos de la factura están guardados. Continúe la misma solicitud.",
     u"发票资料已保存。请继续同一请求。", u"發票資料已儲存。請繼續同一請求。"},
    {ReplacementText::issue, u"Issue saved replacement", u"Emitir la sustitución guardada",
     u"开具已保存的换票", u"開立已儲存的換票"},
    {ReplacementText::reload, u"Read original request", u"Leer la solicitud original",
     u"读取原始请求", u"讀取原始請求"},
    {ReplacementText::issueConfirmTitle, u"Confirm full invoice replacement",
     u"Confirmar la factura completa en sustitución", u"确认完整发票换票", u"確認完整發票換票"},
    {ReplacementText::issueConfirmText,
     u"Replace the original simplified invoice using the saved customer details. No further payment or automatic printing.",
     u"Sustituya la factura simplificada original con los datos del cliente guardados. Sin otro pago ni impresión automática.",
     u"使用已保存的客户资料替换原始简化发票。不会再次付款，也不会自动打印。",
     u"使用已儲存的客戶資料替換原始簡化發票。不會再次付款，也不會自動列印。"},
    {ReplacementText::issueConfirm, u"Confirm issuance", u"Confirmar la emisión", u"确认开具",
     u"確認開立"},
    {ReplacementText::syncTitle, u"Full invoice replacement sync",
     u"Sincronización de la factura de sustitución", u"完整换票同步", u"完整換票同步"},
    {ReplacementText::syncFailure,
     u"The result is unconfirmed. Retain the original invoice and check its original result; do not issue or collect again.",
     u"El resultado no está confirmado. Conserve la factura original y compruebe su resultado original; no emita ni cobre de nuevo.",
     u"结果未确认。请保留原始发票并检查其原始结果；不要再次开具或收款。",
     u"結果未確認。請保留原始發票並檢查其原始結果；不要再次開立或收款。"},
    {ReplacementText::syncEmpty, u"This order has no issued full invoice replacement.",
     u"Este pedido no tiene ninguna factura completa en sustitución emitida.",
     u"此订单没有已开具的完整发票换票。", u"此訂單沒有已開立的完整發票換票。"},
    {ReplacementText::notCaptured,
     u"The original invoice is awaiting sync. Its records are retained.",
     u"La factura original está pendiente de sincronización. Sus registros se conservan.",
     u"原始发票正在等待同步。其记录已保留。", u"原始發票正在等待同步。其記錄已保留。"},
    {ReplacementText::notRecorded,
     u"The original sync request was not found. You may explicitly continue that same request.",
     u"No se encontró la solicitud de sincronización original. Puede continuar explícitamente esa misma solicitud.",
     u"未找到原始同步请求。您可以明确继续同一请求。",
     u"未找到原始同步請求。您可以明確繼續同一請求。"},
    {ReplacementText::uploaded,
     u"The original request is uploaded; its final result is unconfirmed. Check or continue the original request.",
     u"La solicitud original está enviada; su resultado final no está confirmado. Compruebe o continúe la solicitud original.",
     u"原始请求已上传；其最终结果未确认。请检查或继续原始请求。",
     u"原始請求已上傳；其最終結果未確認。請檢查或繼續原始請求。"},
    {ReplacementText::accepted,
     u"The original replacement is synchronized. This does not mean tax authority acceptance.",
     u"La sustitución original está sincronizada. Esto no significa la aceptación de la administración tributaria.",
     u"原始换票已同步。这不代表税务机关已接受。", u"原始換票已同步。這不代表稅務機關已接受。"},
    {ReplacementText::resume, u"Continue original sync", u"Continuar la sincronización original",
     u"继续原始同步", u"繼續原始同步"},
    {ReplacementText::check, u"Check original result", u"Comprobar el resultado original",
     u"检查原始结果", u"檢查原始結果"},
    {ReplacementText::close, u"Close", u"Cerrar", u"关闭", u"關閉"},
    {ReplacementText::resumeTitle, u"Continue original invoice sync",
     u"Continuar la sincronización de la factura original", u"继续原始发票同步",
     u"繼續原始發票同步"},
    {ReplacementText::resumeText,
     u"Continue only the saved original sync request. No new invoice, payment or print is created. If rejected, retain the original and review the reason.",
     u"Continúe solo la solicitud de sincronización original guardada. No se crea ninguna factura, pago ni impresión nuevos. Si se rechaza, conserve el original y revise el motivo.",
     u"仅继续已保存的原始同步请求。不会产生新的发票、付款或打印。如被拒绝，请保留原始记录并查看原因。",
     u"僅繼續已儲存的原始同步請求。不會產生新的發票、付款或列印。如被拒絕，請保留原始記錄並查看原因。"},
    {ReplacementText::cancel, u"Cancel", u"Cancelar", u"取消", u"取消"},
    {ReplacementText::resumeConfirm, u"Confirm continuation", u"Confirmar la continuación",
     u"确认继续", u"確認繼續"},
};
// clang-format on

// A member's text when it is one, else empty.
QString recipientMember(const nlohmann::ordered_json& object, const char* key) {
  // A null, an array or any other value that is not an object has no members to look up, so it
  // yields an empty text.
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  // get<std::string>() throws on another type, so a number or a JSON null is treated like an
  // absent member.
  if (found == object.end() || !found->is_string()) return {};
  return QString::fromStdString(found->get<std::string>());
}

}  // namespace

// Rows are found by key and not by position, so the table's order need not follow the enum. The
// first row with the key wins, and a second row with the same key would never be read.
QString replacementText(const QString& language, ReplacementText text) {
  for (const ReplacementTexts& t : kReplacementTexts) {
    if (t.key != text) continue;
    return posAdhocTextForLang(language, QString::fromUtf16(t.en), QString::fromUtf16(t.es),
                               QString::fromUtf16(t.zhCN), {.zhTW = QString::fromUtf16(t.zhTW)});
  }
  // Reached only for a key without a row. A new enumerator needs its row in the table, or its
  // label or button shows an empty text.
  return {};
}

// The button is made without a parent; the dialog or layout it is handed to has to take it over.
CashierDialogButton* replacementButton(const QString& label, const QString& name, bool filled,
                                       const QString& icon) {
  auto* button = new CashierDialogButton(
      filled ? CashierDialogButton::Look::filled : CashierDialogButton::Look::outlined, label);
  button->setObjectName(name);
  // An empty icon name leaves the button as it was constructed and does not set an empty icon.
  if (!icon.isEmpty()) button->setIconName(icon);
  return button;
}

// Collects the lines in display order and joins them with line feeds, without one at the end. For
// the type "vat", the identifier "A1" and the country "ES" the identity line is "VAT · A1 ES". A
// recipient with no usable member gives an empty string.
QString replacementRecipientLines(const nlohmann::ordered_json& recipient) {
  QStringList lines;
  // Each line passes through here, so a missing value leaves no blank line between the others.
  const auto add = [&lines](const QString& line) {
    if (!line.isEmpty()) lines << line;
  };
  add(recipientMember(recipient, "name"));
  const QString type = recipientMember(recipient, "identifier_type");
  const QString identifier = recipientMember(recipient, "identifier");
  const QString country = recipientMember(recipient, "identifier_country");
  // Without any of its values the identity line is left out, not shown as its separators.
  if (!type.isEmpty() || !identifier.isEmpty() || !country.isEmpty())
    add(type.toUpper() + QStringLiteral(" · ") + identifier + QLatin1Char(' ') + country);
  // at() throws for a missing key, so contains() has to come first. An address that is not an
  // object is passed over, and the name and identity lines still stand.
  if (recipient.is_object() && recipient.contains("address") &&
      recipient.at("address").is_object()) {
    const nlohmann::ordered_json& address = recipient.at("address");
    // The order of the keys is the order of the lines. With only a city and a country code
    // present, the address gives two lines, the city first.
    for (const char* key : {"address_line1", "city", "postal_code", "country_code"})
      add(recipientMember(address, key));
  }
  return lines.join(QLatin1Char('\n'));
}

// Starts from the original cash policy for 0 and then overrides one setting. Whatever that policy
// says about identity is replaced, while its other settings stay as they came, so a change to
// originalCashPolicy also reaches the replacement.
CheckoutFiscalPolicy replacementRecipientPolicy() {
  CheckoutFiscalPolicy policy = originalCashPolicy(0);
  policy.identityRequired = true;
  return policy;
}

// Meant for a dialog made with new and not otherwise owned by the caller: WA_DeleteOnClose has Qt
// delete it after it closes. The attribute is set before open(), so it holds however soon the
// dialog ends. The dialog's result is not passed on; what it achieved is for the dialog itself to
// show.
QCoro::Task<> runReplacementDialog(PosStyledDialog* dialog) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  co_await posDialogFinished(dialog);
}

// The texts are taken by value, so the coroutine owns them and can move them into the options. The
// dialog's parent is derived from context by createPosConfirmDialog.
QCoro::Task<bool> askReplacementQuestion(QWidget* context, QString name, QString title,
                                         QString message, QString cancel, QString confirm) {
  PosConfirmDialogOptions options;
  options.title = std::move(title);
  options.icon = PosIcon::receipt;
  options.message = std::move(message);
  options.cancelLabel = std::move(cancel);
  options.confirmLabel = std::move(confirm);
  options.objectName = std::move(name);
  PosStyledDialog* dialog = createPosConfirmDialog(context, options);
  // A stray tap beside the card must not count as a refusal of a question about an invoice, so it
  // leaves the question open.
  dialog->setDismissOnBarrierTap(false);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once and the event loop goes on, so other work may change the caller's state
  // before the answer arrives. A caller has to check its own dialog and context again after
  // awaiting this.
  dialog->open();
  const int result = co_await posDialogFinished(dialog);
  // Every result other than Accepted counts as no, so cancelling and any other rejection are
  // treated alike.
  co_return result == QDialog::Accepted;
}

}  // namespace pos
