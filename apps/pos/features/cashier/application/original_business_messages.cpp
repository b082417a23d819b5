/*
 * Turns a text key and a language code into the wording the local sales screens show. A constant
 * array of UTF-16 literals is the only source; the first call copies it into a hash for lookups
 * and a list that keeps the array's order, and both public functions read that one table from then
 * on. An unknown key throws instead of giving a blank text, while the choice among the four
 * languages is left to posAdhocTextForLang. A new text therefore needs one new row and no other
 * change here.
 */
#include "apps/pos/features/cashier/application/original_business_messages.h"

#include <QHash>
#include <QStringView>
#include <iterator>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// Plain pointers to literals let the whole array be a compile-time constant, with no strings built
// until the first lookup. Rows are filled by position and all five members have the same type, so
// the compiler does not notice swapped languages. Nor does it notice a lost comma: neighbouring
// literals join into one, so two columns would merge, the rest would shift left and the last
// pointer would be null, which gives an empty text in that language.
struct OriginalBusinessTextRow {
  // Matched exactly, including case and underscores: "ready" is the kitchen button and
  // "ready_state" the order's status. Callers pass keys as strings, so renaming one here compiles
  // without complaint and then makes the old name throw at run time. Change the callers together
  // with the row.
  const char16_t* key;
  // May hold named placeholders, which this code returns unfilled. In "pricing_gift_limits" they
  // are {minimum}, {amount} and {rate}; all four languages carry the same three names, and a
  // translation must keep them letter for letter so that whoever fills them finds each one.
  const char16_t* en;
  // Long texts are split over several literals that the compiler joins without adding anything. In
  // English and Spanish the space between two words must therefore stand inside one of the pieces,
  // as the rows do at the end of a piece; without it the words run together on screen.
  const char16_t* es;
  // Chinese pieces join without a space, so a split may fall anywhere, even just before the
  // closing full stop as in "archive_hint". A space added at a split, as the English and Spanish
  // pieces have, would show up in the middle of the sentence.
  const char16_t* zhCN;
  // Written separately and not converted from the simplified text: "pending" uses a different word
  // for saving, and the item texts use a different word for dishes. After a change to the
  // simplified column this one has to be edited by hand, because nothing derives one from the
  // other.
  const char16_t* zhTW;
};

// Workspace and status, cash delivery archive, hand-over to the cloud, order mutations and
// pricing, catalogue and shift, fulfilment and money, cash delivery, the refund dialog, order
// status, and the order list with its paging.
constexpr OriginalBusinessTextRow kOriginalBusinessTextRows[] = {
    {u"entry", u"Local sales", u"Ventas locales", u"本机营业", u"本機營業"},
    {u"title", u"Local sales records", u"Registros de ventas locales", u"本机营业记录",
     u"本機營業記錄"},
    {u"pending", u"Saved locally; awaiting sync",
     u"Guardado localmente; pendiente de sincronización", u"已保存在本机；等待同步",
     u"已儲存在本機；等待同步"},
    {u"synced", u"Original records synchronized", u"Registros originales sincronizados",
     u"原始记录已同步", u"原始記錄已同步"},
    {u"unavailable",
     u"Local authorization or this menu is unavailable. Connect and check fiscal settings. "
     u"Existing records are retained.",
     u"La autorización local o este menú no están disponibles. Conéctese y revise la configuración "
     u"fiscal. Los registros existentes se conservan.",
     u"本机授权或此菜单不可用。请联网并检查税务设置。现有记录会保留。",
     u"本機授權或此菜單無法使用。請連線並檢查稅務設定。現有記錄會保留。"},
    {u"online_pending",
     u"This terminal has an unconfirmed online operation. Recover the original order, payment, "
     u"refund or shift before creating another.",
     u"Este terminal tiene una operación en línea sin confirmar. Recupere el pedido, el pago, el "
     u"reembolso o el turno originales antes de crear otro.",
     u"本终端有一项未确认的在线操作。请先恢复原始订单、付款、退款或班次，再创建新的。",
     u"本終端有一項未確認的線上操作。請先恢復原始訂單、付款、退款或班次，再建立新的。"},
    {u"review",
     u"The operation is unconfirmed. Keep its original records and check again; do not collect "
     u"twice or create another order.",
     u"La operación no está confirmada. Conserve sus registros originales y vuelva a comprobar; no "
     u"cobre dos veces ni cree otro pedido.",
     u"操作未确认。请保留其原始记录并重新检查；不要重复收款或创建新订单。",
     u"操作未確認。請保留其原始記錄並重新檢查；不要重複收款或建立新訂單。"},
    {u"refresh", u"Check again", u"Comprobar de nuevo", u"重新检查", u"重新檢查"},
    {u"archive_title", u"Original delivery record archive",
     u"Archivo de registros de entrega originales", u"原始交付记录归档", u"原始交付記錄歸檔"},
    {u"archive_check",
     u"The archive status needs review. Original sales and refund facts are retained.",
     u"El estado del archivo necesita revisión. Los datos originales de ventas y reembolsos se "
     u"conservan.",
     u"归档状态需要核查。原始销售和退款事实会保留。",
     u"歸檔狀態需要核查。原始銷售和退款事實會保留。"},
    {u"archive_handover_pending",
     u"A verified delivery record is not archived. Cloud handover checks its actual required "
     u"records. Local sales and refunds are retained.",
     u"Un registro de entrega verificado no está archivado. El traspaso a la nube comprueba los "
     u"registros que realmente requiere. Las ventas y los reembolsos locales se conservan.",
     u"有已验证的交付记录尚未归档。云端交接会检查其实际所需的记录。本机销售和退款会保留。",
     u"有已驗證的交付記錄尚未歸檔。雲端交接會檢查其實際所需的記錄。本機銷售和退款會保留。"},
    {u"archive_attachment_missing",
     u"The original delivery attachment cannot yet be verified. Only its verified refund key is "
     u"shown. Restore the original record; do not hand over cash again.",
     u"El adjunto de la entrega original aún no se puede verificar. Solo se muestra su clave de "
     u"reembolso verificada. Restaure el registro original; no entregue efectivo de nuevo.",
     u"原始交付附件暂时无法验证。仅显示其已验证的退款标识。请恢复原始记录；不要再次交付现金。",
     u"原始交付附件暫時無法驗證。僅顯示其已驗證的退款標識。請恢復原始記錄；不要再次交付現金。"},
    {u"archive_pending", u"Original delivery record not yet archived",
     u"Registro de entrega original aún no archivado", u"原始交付记录尚未归档",
     u"原始交付記錄尚未歸檔"},
    {u"archive_done", u"Original delivery decision archived",
     u"Decisión de entrega original archivada", u"原始交付决定已归档", u"原始交付決定已歸檔"},
    {u"archive_source_pending",
     u"Synchronize the original refund first. Archiving does not refund or ingest money again.",
     u"Sincronice primero el reembolso original. Archivar no reembolsa ni registra dinero de "
     u"nuevo.",
     u"请先同步原始退款。归档不会再次退款或入账。", u"請先同步原始退款。歸檔不會再次退款或入帳。"},
    {u"archive_hint",
     u"Archive or restore the original decision only. Do not hand over cash again, refund, issue "
     u"or print another invoice. Archived does not mean tax acceptance.",
     u"Archive o restaure solo la decisión original. No entregue efectivo de nuevo, no reembolse "
     u"ni emita o imprima otra factura. Archivado no significa aceptación fiscal.",
     u"仅归档或恢复原始决定。不要再次交付现金、退款，或开具、打印另一张发票。已归档不代表税务受理"
     u"。",
     u"僅歸檔或恢復原始決定。不要再次交付現金、退款，或開立、列印另一張發票。已歸檔不代表稅務受理"
     u"。"},
    {u"archive_failed",
     u"Archive or restoration is unconfirmed. Keep the original cash delivery decision; connect "
     u"and check its original record without handing over cash again.",
     u"El archivo o la restauración no están confirmados. Conserve la decisión original de entrega "
     u"de efectivo; conéctese y revise su registro original sin entregar efectivo de nuevo.",
     u"归档或恢复未确认。请保留原始现金交付决定；联网检查其原始记录，不要再次交付现金。",
     u"歸檔或恢復未確認。請保留原始現金交付決定；連線檢查其原始記錄，不要再次交付現金。"},
    {u"archive_upload", u"Archive original delivery record",
     u"Archivar el registro de entrega original", u"归档原始交付记录", u"歸檔原始交付記錄"},
    {u"archive_restore", u"Restore original delivery record",
     u"Restaurar el registro de entrega original", u"恢复原始交付记录", u"恢復原始交付記錄"},
    {u"handover", u"Return to cloud / resume", u"Volver a la nube / reanudar", u"交回云端／继续",
     u"交回雲端／繼續"},
    {u"handover_question",
     u"Return these local orders to the cloud? New local sales will stop. Synchronize the original "
     u"records first. If interrupted, resume this handover; do not collect payment again.",
     u"¿Devolver estos pedidos locales a la nube? Las nuevas ventas locales se detendrán. "
     u"Sincronice primero los registros originales. Si se interrumpe, reanude este traspaso; no "
     u"cobre de nuevo.",
     u"将这些本机订单交回云端？新的本机营业将停止。请先同步原始记录。如被中断，请继续此次交接；不要"
     u"再次收款。",
     u"將這些本機訂單交回雲端？新的本機營業將停止。請先同步原始記錄。如被中斷，請繼續此次交接；不要"
     u"再次收款。"},
    {u"handover_pending",
     u"Handover is not confirmed complete. New local sales are stopped. Connect and resume; "
     u"original payments, invoices and recovery records are retained.",
     u"No se ha confirmado que el traspaso esté completo. Las nuevas ventas locales están "
     u"detenidas. Conéctese y reanude; los pagos, las facturas y los registros de recuperación "
     u"originales se conservan.",
     u"交接未确认完成。新的本机营业已停止。请联网并继续；原始付款、发票和恢复记录会保留。",
     u"交接未確認完成。新的本機營業已停止。請連線並繼續；原始付款、發票和恢復記錄會保留。"},
    {u"handover_released",
     u"These orders are now managed in the cloud. Original local records are retained. Confirm a "
     u"new authorization online before starting another local shift.",
     u"Estos pedidos ahora se gestionan en la nube. Los registros locales originales se conservan. "
     u"Confirme una nueva autorización en línea antes de iniciar otro turno local.",
     u"这些订单现由云端管理。原始本机记录会保留。开始新的本机班次前，请在线确认新的授权。",
     u"這些訂單現由雲端管理。原始本機記錄會保留。開始新的本機班次前，請線上確認新的授權。"},
    {u"add_items", u"Add items to this order", u"Añadir artículos a este pedido",
     u"为此订单添加菜品", u"為此訂單新增餐點"},
    {u"add_items_hint",
     u"Add the current selection to this order. Its menu and payable amount are checked when "
     u"saved.",
     u"Añada la selección actual a este pedido. Su menú y el importe a pagar se comprueban al "
     u"guardar.",
     u"将当前所选添加到此订单。保存时会核对其菜单和应付金额。",
     u"將目前所選新增至此訂單。儲存時會核對其菜單和應付金額。"},
    {u"prepaid_reduce", u"Reduce prepaid consumption / resume",
     u"Reducir consumo prepagado / reanudar", u"减少预付消费／继续", u"減少預付消費／繼續"},
    {u"prepaid_reduce_hint",
     u"First whole-line reduction before preparation: save the request, record the matching "
     u"refund, confirm cash delivery, then apply the consumption change.",
     u"Primera reducción de líneas completas antes de la preparación: guarde la solicitud, "
     u"registre el reembolso correspondiente, confirme la entrega de efectivo y luego aplique el "
     u"cambio de consumo.",
     u"备餐前的首次整行减少：保存请求，登记相应退款，确认现金交付，然后应用消费变更。",
     u"備餐前的首次整行減少：儲存請求，登記相應退款，確認現金交付，然後套用消費變更。"},
    {u"prepaid_reduce_refund", u"Record matching cash refund",
     u"Registrar el reembolso en efectivo correspondiente", u"登记相应的现金退款",
     u"登記相應的現金退款"},
    {u"prepaid_reduce_delivery",
     u"Refund is recorded. Confirm actual cash delivery below, then resume this request.",
     u"El reembolso está registrado. Confirme abajo la entrega real de efectivo y luego reanude "
     u"esta solicitud.",
     u"退款已登记。请在下方确认实际现金交付，然后继续此请求。",
     u"退款已登記。請在下方確認實際現金交付，然後繼續此請求。"},
    {u"void_items", u"Remove unpaid items", u"Quitar artículos no pagados", u"移除未付款菜品",
     u"移除未付款餐點"},
    {u"void_unpaid_hint",
     u"Remove original items only before preparation and payment. Removing all items cancels the "
     u"order and waives all charges. Use the refund action for paid items.",
     u"Quite artículos originales solo antes de la preparación y el pago. Quitar todos los "
     u"artículos cancela el pedido y anula todos los cargos. Use la acción de reembolso para los "
     u"artículos pagados.",
     u"仅可在备餐和付款前移除原始菜品。移除全部菜品将取消订单并免除所有费用。已付款菜品请使用退款操"
     u"作。",
     u"僅可在備餐和付款前移除原始餐點。移除全部餐點將取消訂單並免除所有費用。已付款餐點請使用退款操"
     u"作。"},
    {u"void_quantity", u"Units to remove (0 keeps the line)",
     u"Unidades a quitar (0 conserva la línea)", u"移除数量（0 表示保留此行）",
     u"移除數量（0 表示保留此行）"},
    {u"mutation_reason", u"Reason", u"Motivo", u"原因", u"原因"},
    {u"pricing_hint",
     u"Only before payment and preparation. This terminal’s current limits apply; this action "
     u"cannot approve an exception.",
     u"Solo antes del pago y la preparación. Se aplican los límites actuales de este terminal; "
     u"esta acción no puede aprobar una excepción.",
     u"仅限付款和备餐前。适用本终端当前的限额；此操作不能批准例外。",
     u"僅限付款和備餐前。適用本終端目前的限額；此操作不能核准例外。"},
    {u"pricing_fixed", u"Order discount amount", u"Importe de descuento del pedido",
     u"订单折扣金额", u"訂單折扣金額"},
    {u"pricing_percentage", u"Discount percent", u"Porcentaje de descuento", u"折扣百分比",
     u"折扣百分比"},
    {u"pricing_rounding", u"Rounding discount amount", u"Importe de descuento por redondeo",
     u"抹零金额", u"抹零金額"},
    {u"pricing_item_fixed", u"Item discount amount", u"Importe de descuento del artículo",
     u"菜品折扣金额", u"餐點折扣金額"},
    {u"pricing_item", u"Choose original item", u"Elegir artículo original", u"选择原始菜品",
     u"選擇原始餐點"},
    {u"pricing_amount", u"Amount", u"Importe", u"金额", u"金額"},
    {u"pricing_gift_hint",
     u"Gift all remaining units of the selected original line. Packaging and delivery fees are "
     u"retained.",
     u"Regale todas las unidades restantes de la línea original seleccionada. Los gastos de envase "
     u"y de entrega se mantienen.",
     u"赠送所选原始行的全部剩余数量。包装费和配送费保留。",
     u"贈送所選原始行的全部剩餘數量。包裝費和外送費保留。"},
    {u"pricing_gift_limits",
     u"Minimum item subtotal {minimum}; gift limit {amount} and at most {rate} of the item "
     u"subtotal.",
     u"Subtotal mínimo de artículos {minimum}; límite de regalo {amount} y como máximo {rate} del "
     u"subtotal de artículos.",
     u"菜品小计最低 {minimum}；赠送上限 {amount}，且不超过菜品小计的 {rate}。",
     u"餐點小計最低 {minimum}；贈送上限 {amount}，且不超過餐點小計的 {rate}。"},
    {u"cancel_unpaid", u"Cancel unpaid order", u"Cancelar pedido no pagado", u"取消未付款订单",
     u"取消未付款訂單"},
    {u"cancel_unpaid_hint",
     u"Cancel this order before preparation and payment? All charges are waived. The original "
     u"order and reason are retained, and no income invoice is issued.",
     u"¿Cancelar este pedido antes de la preparación y el pago? Se anulan todos los cargos. El "
     u"pedido original y el motivo se conservan, y no se emite ninguna factura de ingresos.",
     u"在备餐和付款前取消此订单？将免除所有费用。原始订单和原因会保留，且不开具收入发票。",
     u"在備餐和付款前取消此訂單？將免除所有費用。原始訂單和原因會保留，且不開立收入發票。"},
    {u"cancelled", u"Cancelled; all charges waived", u"Cancelado; todos los cargos anulados",
     u"已取消；所有费用已免除", u"已取消；所有費用已免除"},
    {u"menu", u"Authorized menu", u"Menú autorizado", u"已授权菜单", u"已授權菜單"},
    {u"new_order", u"Create local order", u"Crear pedido local", u"创建本机订单", u"建立本機訂單"},
    {u"selection", u"Selection (final amount checked when saved)",
     u"Selección (el importe final se comprueba al guardar)", u"已选（保存时核对最终金额）",
     u"已選（儲存時核對最終金額）"},
    {u"open", u"Open local shift", u"Abrir turno local", u"开始本机班次", u"開始本機班次"},
    {u"close_shift", u"Close local shift", u"Cerrar turno local", u"结束本机班次", u"結束本機班次"},
    {u"opening", u"Opening cash", u"Efectivo inicial", u"期初现金", u"期初現金"},
    {u"counted", u"Counted cash", u"Efectivo contado", u"清点现金", u"清點現金"},
    {u"closed", u"Local shift closed", u"Turno local cerrado", u"本机班次已结束",
     u"本機班次已結束"},
    {u"ready", u"Confirm kitchen ready", u"Confirmar listo en cocina", u"确认出餐就绪",
     u"確認出餐就緒"},
    {u"pickup", u"Confirm customer pickup", u"Confirmar recogida del cliente", u"确认顾客取餐",
     u"確認顧客取餐"},
    {u"pickup_question",
     u"Has this order been handed to the customer? Confirm only after actual handover.",
     u"¿Se ha entregado este pedido al cliente? Confirme solo después de la entrega real.",
     u"此订单是否已交给顾客？请仅在实际交餐后确认。",
     u"此訂單是否已交給顧客？請僅在實際交餐後確認。"},
    {u"cash", u"Collect cash", u"Cobrar en efectivo", u"现金收款", u"現金收款"},
    {u"tip", u"Tip", u"Propina", u"小费", u"小費"},
    {u"refund", u"Local cash refund", u"Reembolso local en efectivo", u"本机现金退款",
     u"本機現金退款"},
    {u"delivery_title", u"This cash delivery", u"Esta entrega de efectivo", u"本次现金交付",
     u"本次現金交付"},
    {u"delivery_not_started", u"Refund registered; cash delivery has not started.",
     u"Reembolso registrado; la entrega de efectivo no ha comenzado.",
     u"退款已登记；现金交付尚未开始。", u"退款已登記；現金交付尚未開始。"},
    {u"delivery_unknown",
     u"Delivery is unconfirmed. Do not hand over cash again; check the original action.",
     u"La entrega no está confirmada. No entregue efectivo de nuevo; revise la acción original.",
     u"交付未确认。不要再次交付现金；请检查原始操作。",
     u"交付未確認。不要再次交付現金；請檢查原始操作。"},
    {u"delivery_confirmed", u"This cash amount is confirmed fully returned.",
     u"Este importe en efectivo está confirmado como devuelto íntegramente.",
     u"此现金金额已确认全部退还。", u"此現金金額已確認全部退還。"},
    {u"delivery_legacy",
     u"This historical refund has no cash delivery evidence. Check it manually; do not hand over "
     u"cash again based on this record.",
     u"Este reembolso histórico no tiene evidencia de entrega de efectivo. Revíselo manualmente; "
     u"no entregue efectivo de nuevo basándose en este registro.",
     u"此历史退款没有现金交付证据。请人工核查；不要依据此记录再次交付现金。",
     u"此歷史退款沒有現金交付證據。請人工核查；不要依據此記錄再次交付現金。"},
    {u"delivery_begin", u"Start this cash delivery", u"Iniciar esta entrega de efectivo",
     u"开始本次现金交付", u"開始本次現金交付"},
    {u"delivery_confirm", u"Confirm this amount fully returned",
     u"Confirmar que este importe se devolvió íntegramente", u"确认此金额已全部退还",
     u"確認此金額已全部退還"},
    {u"delivery_attestation",
     u"I have checked that this displayed cash amount was fully returned to the customer",
     u"He comprobado que este importe en efectivo mostrado se devolvió íntegramente al cliente",
     u"我已核实所显示的现金金额已全部退还给顾客", u"我已核實所顯示的現金金額已全部退還給顧客"},
    {u"delivery_started_here",
     u"The start record is saved. You may hand over the amount above. Confirm only after fully "
     u"returning it.",
     u"El registro de inicio está guardado. Puede entregar el importe indicado arriba. Confirme "
     u"solo después de devolverlo íntegramente.",
     u"开始记录已保存。您可以交付上方金额。请仅在全部退还后确认。",
     u"開始記錄已儲存。您可以交付上方金額。請僅在全部退還後確認。"},
    {u"delivery_action_unconfirmed",
     u"The action is unconfirmed. Check this delivery again; do not create another refund or hand "
     u"over cash again.",
     u"La acción no está confirmada. Vuelva a comprobar esta entrega; no cree otro reembolso ni "
     u"entregue efectivo de nuevo.",
     u"操作未确认。请重新检查本次交付；不要再创建退款或再次交付现金。",
     u"操作未確認。請重新檢查本次交付；不要再建立退款或再次交付現金。"},
    {u"delivery_readonly",
     u"The current identity or refund permission is unavailable. Original records are shown only; "
     u"cash delivery cannot be started or confirmed.",
     u"La identidad actual o el permiso de reembolso no están disponibles. Los registros "
     u"originales solo se muestran; la entrega de efectivo no se puede iniciar ni confirmar.",
     u"当前身份或退款权限不可用。仅显示原始记录；无法开始或确认现金交付。",
     u"目前身分或退款權限無法使用。僅顯示原始記錄；無法開始或確認現金交付。"},
    {u"delivery_filter", u"Pending cash deliveries", u"Entregas de efectivo pendientes",
     u"待处理现金交付", u"待處理現金交付"},
    {u"delivery_pending",
     u"This terminal has pending cash deliveries. Resolve the relevant delivery before refunding "
     u"that order or closing its executing shift. Resolve all pending deliveries before cloud "
     u"handover.",
     u"Este terminal tiene entregas de efectivo pendientes. Resuelva la entrega correspondiente "
     u"antes de reembolsar ese pedido o cerrar su turno de ejecución. Resuelva todas las entregas "
     u"pendientes antes del traspaso a la nube.",
     u"本终端有待处理的现金交付。请先处理相关交付，再对该订单退款或结束其执行班次。云端交接前请处理"
     u"所有待处理交付。",
     u"本終端有待處理的現金交付。請先處理相關交付，再對該訂單退款或結束其執行班次。雲端交接前請處理"
     u"所有待處理交付。"},
    {u"delivery_open", u"Handle this cash delivery", u"Gestionar esta entrega de efectivo",
     u"处理本次现金交付", u"處理本次現金交付"},
    {u"delivery_read", u"View this cash delivery", u"Ver esta entrega de efectivo",
     u"查看本次现金交付", u"檢視本次現金交付"},
    {u"delivery_registered", u"This refund is registered; cash has not yet been returned",
     u"Este reembolso está registrado; el efectivo aún no se ha devuelto",
     u"此退款已登记；现金尚未退还", u"此退款已登記；現金尚未退還"},
    {u"refund_lines", u"Select original items and the quantity to return",
     u"Seleccione los artículos originales y la cantidad a devolver", u"选择原始菜品和退回数量",
     u"選擇原始餐點和退回數量"},
    {u"refund_select_quantity", u"Units to return", u"Unidades a devolver", u"退回数量",
     u"退回數量"},
    {u"refund_integer_quantity",
     u"Enter whole units; 0 skips this line. Do not exceed the remaining units.",
     u"Introduzca unidades enteras; 0 omite esta línea. No supere las unidades restantes.",
     u"请输入整数数量；0 表示跳过此行。不要超过剩余数量。",
     u"請輸入整數數量；0 表示略過此行。不要超過剩餘數量。"},
    {u"refund_line_quote", u"Verified line refund", u"Reembolso de línea verificado",
     u"已验证的明细退款", u"已驗證的明細退款"},
    {u"refund_tip_quote", u"Verified tip refund", u"Reembolso de propina verificado",
     u"已验证的小费退款", u"已驗證的小費退款"},
    {u"refund_quoting", u"Checking original records and refund amounts…",
     u"Comprobando los registros originales y los importes de reembolso…",
     u"正在核对原始记录和退款金额…", u"正在核對原始記錄和退款金額…"},
    {u"refund_quote_context_changed",
     u"The order, shift or permissions changed. Close and check again.",
     u"El pedido, el turno o los permisos cambiaron. Cierre y vuelva a comprobar.",
     u"订单、班次或权限已变更。请关闭并重新检查。", u"訂單、班次或權限已變更。請關閉並重新檢查。"},
    {u"refund_quote_failed",
     u"Refund amounts are unconfirmed. Check the original order and remaining units, then check "
     u"again.",
     u"Los importes de reembolso no están confirmados. Revise el pedido original y las unidades "
     u"restantes, y vuelva a comprobar.",
     u"退款金额未确认。请检查原始订单和剩余数量，然后重新检查。",
     u"退款金額未確認。請檢查原始訂單和剩餘數量，然後重新檢查。"},
    {u"refund_requote", u"Check refund amounts again",
     u"Volver a comprobar los importes de reembolso", u"重新核对退款金额", u"重新核對退款金額"},
    {u"refund_quantity", u"Remaining units", u"Unidades restantes", u"剩余数量", u"剩餘數量"},
    {u"refund_tip", u"Tip to return", u"Propina a devolver", u"退回小费", u"退回小費"},
    {u"refund_tip_remaining", u"Refundable tip", u"Propina reembolsable", u"可退小费", u"可退小費"},
    {u"refund_reason", u"Refund reason", u"Motivo del reembolso", u"退款原因", u"退款原因"},
    {u"refund_meal", u"Meal refund", u"Reembolso de la comida", u"餐费退款", u"餐費退款"},
    {u"refund_total", u"Total cash refund", u"Total del reembolso en efectivo", u"现金退款合计",
     u"現金退款合計"},
    {u"refund_remaining", u"Refundable meal amount", u"Importe de comida reembolsable", u"可退餐费",
     u"可退餐費"},
    {u"refunded", u"Meal amount returned", u"Importe de comida devuelto", u"已退餐费", u"已退餐費"},
    {u"refunded_tip", u"Tip returned", u"Propina devuelta", u"已退小费", u"已退小費"},
    {u"refund_shift", u"Recorded in the current execution shift",
     u"Registrado en el turno de ejecución actual", u"记入当前执行班次", u"記入目前執行班次"},
    {u"refund_confirmation",
     u"Confirmation registers this refund; cash has not yet been returned. Next, start this cash "
     u"delivery and confirm only after fully returning it. Check invoice, printing and sync "
     u"separately.",
     u"La confirmación registra este reembolso; el efectivo aún no se ha devuelto. Después, inicie "
     u"esta entrega de efectivo y confirme solo tras devolverlo íntegramente. Revise la factura, "
     u"la impresión y la sincronización por separado.",
     u"确认后将登记此退款；现金尚未退还。接下来请开始本次现金交付，并仅在全部退还后确认。发票、打印"
     u"和同步请另行检查。",
     u"確認後將登記此退款；現金尚未退還。接下來請開始本次現金交付，並僅在全部退還後確認。發票、列印"
     u"和同步請另行檢查。"},
    {u"receipt", u"Invoice generated; confirm printing separately",
     u"Factura generada; confirme la impresión por separado", u"发票已生成；请另行确认打印",
     u"發票已產生；請另行確認列印"},
    {u"waiting", u"Not ready", u"No listo", u"未就绪", u"未就緒"},
    {u"ready_state", u"Ready; not handed over", u"Listo; no entregado", u"已就绪；未交餐",
     u"已就緒；未交餐"},
    {u"completed", u"Customer picked up", u"Recogido por el cliente", u"顾客已取餐", u"顧客已取餐"},
    {u"paid", u"Paid", u"Pagado", u"已付款", u"已付款"},
    {u"unpaid", u"Unpaid", u"No pagado", u"未付款", u"未付款"},
    {u"local_records", u"Local records", u"Registros locales", u"本机记录", u"本機記錄"},
    {u"record_review", u"Records to review", u"Registros por revisar", u"待核查记录",
     u"待核查記錄"},
    {u"record_hint",
     u"Record counts help navigation. Money is verified against originals when collecting, "
     u"delivering and closing.",
     u"Los recuentos de registros ayudan a navegar. El dinero se verifica con los originales al "
     u"cobrar, entregar y cerrar.",
     u"记录数量仅供导航。收款、交付和结班时会依据原始记录核验金额。",
     u"記錄數量僅供導覽。收款、交付和結班時會依據原始記錄核驗金額。"},
    {u"page_changed", u"Records changed; the first page was refreshed.",
     u"Los registros cambiaron; se actualizó la primera página.", u"记录已变更；已刷新第一页。",
     u"記錄已變更；已重新整理第一頁。"},
    {u"page_failure",
     u"This page could not be verified. The previous verified page is retained for viewing until "
     u"reading recovers.",
     u"No se pudo verificar esta página. La página verificada anterior se conserva para consulta "
     u"hasta que la lectura se recupere.",
     u"无法验证此页。上一个已验证的页面会保留供查看，直到读取恢复。",
     u"無法驗證此頁。上一個已驗證的頁面會保留供檢視，直到讀取恢復。"},
    {u"all_records", u"All records", u"Todos los registros", u"全部记录", u"全部記錄"},
    {u"previous_page", u"Previous", u"Anterior", u"上一页", u"上一頁"},
    {u"next_page", u"Next", u"Siguiente", u"下一页", u"下一頁"},
    {u"page", u"Page", u"Página", u"页码", u"頁碼"},
    {u"empty", u"No local orders", u"No hay pedidos locales", u"暂无本机订单", u"暫無本機訂單"},
    {u"scope",
     u"Shows this terminal’s original records for the current employee. Use the original entry for "
     u"online orders.",
     u"Muestra los registros originales de este terminal para el empleado actual. Use la entrada "
     u"original para los pedidos en línea.",
     u"显示本终端当前员工的原始记录。在线订单请使用原入口。",
     u"顯示本終端目前員工的原始記錄。線上訂單請使用原入口。"},
    {u"context",
     u"Select takeaway in the cashier workspace and confirm its authorization online to use the "
     u"local takeaway menu.",
     u"Seleccione para llevar en el espacio de caja y confirme su autorización en línea para usar "
     u"el menú local para llevar.",
     u"请在收银工作区选择外带，并在线确认其授权，以使用本机外带菜单。",
     u"請在收銀工作區選擇外帶，並線上確認其授權，以使用本機外帶菜單。"},
};

// The four wordings of one key as owned strings. The members stand in the same order as in the
// row, without the key, and the table builder fills them by position; reordering them here without
// changing the builder would show one language in place of another and still compile.
struct OriginalBusinessTexts {
  QString en;
  QString es;
  QString zhCN;
  QString zhTW;
};

// Two forms of the same rows: the hash answers a lookup by key, and the list keeps the order in
// which the rows are written, which a QHash does not promise. One loop fills both and nothing
// changes them afterwards, so a key in the list can always be looked up in the hash.
struct OriginalBusinessTextTable {
  QHash<QString, OriginalBusinessTexts> byKey;
  // Begins "entry", "title", "pending", as the array does. Moving a row changes this order but no
  // lookup.
  QStringList keys;
};

// Built on first use; every lookup hands out shared copies.
const OriginalBusinessTextTable& originalBusinessTextTable() {
  // The language runs this initialiser once, even when several threads make the first call
  // together; the others wait for it. If building throws, for instance for lack of memory, the
  // table stays unbuilt and the next call tries again. Being constant afterwards, it can be read
  // from several threads without a lock, and it lives until the program ends, so references into
  // it stay usable between calls.
  static const OriginalBusinessTextTable table = [] {
    OriginalBusinessTextTable built;
    // Takes the number of rows from the array itself, so it follows when rows are added or
    // removed. It only spares the hash from growing step by step; a wrong number would cost time,
    // not correctness.
    built.byKey.reserve(std::size(kOriginalBusinessTextRows));
    for (const OriginalBusinessTextRow& row : kOriginalBusinessTextRows) {
      // The view finds its length by the terminating zero, so a zero character inside a literal
      // would cut the text there. The resulting string is used twice below, and the list and the
      // hash share its characters.
      const QString key = QStringView(row.key).toString();
      built.keys.append(key);
      // Keys must be unique in the array, and nothing here checks it. With two rows for "tip",
      // insert would replace the first wording with the second, while the list above would hold
      // "tip" twice, so its length would no longer equal the number of entries in the hash. The
      // braces follow the member order English, Spanish, simplified, traditional.
      built.byKey.insert(key, {QStringView(row.en).toString(), QStringView(row.es).toString(),
                               QStringView(row.zhCN).toString(), QStringView(row.zhTW).toString()});
    }
    // The finished local becomes the static constant without the strings being copied one by one.
    return built;
  }();
  return table;
}

}  // namespace

// Only the key is checked here; the language code goes on as it came, so what an unfamiliar code
// yields is decided by posAdhocTextForLang. For the key "tip" the candidates handed over are
// "Tip", "Propina", "小费" and "小費", and one call returns one string. The caller gets its own string
// value, so changing it, for example to fill in placeholders, leaves the table as it was.
QString originalBusinessText(const QString& langCode, const QString& key) {
  const OriginalBusinessTextTable& table = originalBusinessTextTable();
  // A find keeps a missing key apart from an existing one. QHash's value function would give four
  // empty strings for a missing key, and a button or warning would then appear without words. The
  // iterator stays valid through the rest of the function because the table no longer changes.
  const auto found = table.byKey.constFind(key);
  // Reached for a misspelt key, for one in another case such as "Tip", and for an empty one, since
  // no row has an empty key. The error names the argument and not the value that was passed.
  // Screens that build a key from parts have to make sure that each result has a row.
  if (found == table.byKey.constEnd()) throw PosArgumentError(QStringLiteral("key"));
  // The first three texts are told apart by position only, so their order must follow the
  // function's parameters: English, Spanish, simplified Chinese. Traditional Chinese travels by
  // name in the options argument.
  return posAdhocTextForLang(langCode, found->en, found->es, found->zhCN, {.zhTW = found->zhTW});
}

// Gives a reference and not a copy; it stays usable for the life of the program because the table
// is static. Calling this first also builds the table, so no earlier lookup is needed. Every key
// in the list is accepted by originalBusinessText, which lets a caller walk through all texts, for
// example to check that none is empty in a language.
const QStringList& originalBusinessTextKeys() { return originalBusinessTextTable().keys; }

}  // namespace pos
