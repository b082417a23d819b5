/*
 * Turns the codes and amounts of an offline conflict into the words and colours staff see.
 * Conflict types and operation types are looked up in flat tables, processing errors in groups of
 * codes that share one piece of advice, and severities are first reduced to three buckets. The
 * chosen set of translations then goes through pick, which returns the wording for the language
 * code. Each lookup has its own answer to an unknown code: a general text, the raw code or the
 * warning bucket, so no label depends on the tables being complete. The tables are constant and
 * nothing is kept between calls, apart from the error groups, which are built on first use.
 */
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_labels.h"

#include <array>
#include <vector>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_text.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

using Texts = OfflineConflictPanelText;

// The one way from a set of translations to a QString in this code. Which language codes are
// known, and what an unknown one yields, is decided in offlineConflictPanelText alone.
QString pick(QStringView langCode, const Texts& t) { return offlineConflictPanelText(langCode, t); }

// One table row. The seven texts are given by position, in the order English, Spanish, Chinese,
// French, German, Italian, Portuguese, so two swapped strings would compile and show up only as
// the wrong language on screen.
struct CodeText {
  const char16_t* code;
  Texts text;
};

// Short titles for the kind of conflict. Codes are compared exactly, so they must be spelled and
// cased as they arrive. Some of them, such as price_changed and duplicate_operation, also occur in
// errorGroups, where the same code leads to a full sentence of advice instead of a title; a change
// to one table does not reach the other.
const CodeText kConflictTypes[] = {
    {u"price_changed",
     {u"Price changed", u"Precio modificado", u"价格已变化", u"Prix modifié", u"Preis geändert",
      u"Prezzo modificato", u"Preço alterado"}},
    {u"item_unavailable",
     {u"Item unavailable", u"Producto no disponible", u"菜品不可售", u"Article indisponible",
      u"Artikel nicht verfügbar", u"Articolo non disponibile", u"Artigo indisponível"}},
    {u"payment_method_disabled",
     {u"Payment method disabled", u"Método de pago desactivado", u"支付方式已停用",
      u"Moyen de paiement désactivé", u"Zahlungsart deaktiviert",
      u"Metodo di pagamento disattivato", u"Método de pagamento desativado"}},
    {u"payment_method_not_offline_allowed",
     {u"Payment method not allowed offline", u"Pago no permitido sin conexión",
      u"支付方式不允许离线使用", u"Moyen de paiement non autorisé hors ligne",
      u"Zahlungsart offline nicht zulässig", u"Metodo di pagamento non consentito offline",
      u"Método de pagamento não permitido offline"}},
    {u"tax_changed",
     {u"Tax changed", u"Impuesto modificado", u"税率已变化", u"Taxe modifiée", u"Steuer geändert",
      u"Imposta modificata", u"Imposto alterado"}},
    {u"duplicate_operation",
     {u"Possible duplicate operation", u"Posible operación duplicada", u"疑似重复操作",
      u"Opération possiblement dupliquée", u"Möglicher doppelter Vorgang",
      u"Possibile operazione duplicata", u"Possível operação duplicada"}},
    {u"approval_required",
     {u"Manager approval required", u"Requiere aprobación", u"需要主管审批",
      u"Approbation d’un responsable requise", u"Genehmigung durch Führungskraft erforderlich",
      u"È necessaria l’approvazione di un responsabile",
      u"É necessária aprovação de um responsável"}},
    {u"server_replay_not_implemented",
     {u"Safe server replay is not available", u"La repetición segura no está disponible",
      u"服务端暂不支持安全重放", u"La répétition sécurisée sur le serveur est indisponible",
      u"Sichere Server-Wiederholung ist nicht verfügbar",
      u"La ripetizione sicura sul server non è disponibile",
      u"A repetição segura no servidor não está disponível"}},
};

// The title for a conflict type without a row above, the empty string included. A new type
// therefore shows up under this general title until it gets its own row.
const Texts kValidationFailed = {u"Offline validation failed",
                                 u"Falló la validación sin conexión",
                                 u"离线校验失败",
                                 u"Échec de la validation hors ligne",
                                 u"Offline-Prüfung fehlgeschlagen",
                                 u"Convalida offline non riuscita",
                                 u"Falha na validação offline"};

// The three severity texts match the values of SeverityBucket one to one; a further bucket needs a
// text here, a case in severityLabel and one in severityColor.
const Texts kCritical = {u"Critical", u"Crítico", u"严重",   u"Critique",
                         u"Kritisch", u"Critico", u"Crítico"};
const Texts kInfo = {u"Info", u"Info", u"提示", u"Info", u"Info", u"Info", u"Info"};
// Also the text for a severity that bucketOf does not recognise.
const Texts kWarning = {u"Warning", u"Aviso",  u"警告", u"Avertissement",
                        u"Warnung", u"Avviso", u"Aviso"};

// There is no general text beside this table: operationTypeLabel shows an unlisted code as it
// came, so a missing row is visible on screen as a raw code.
const CodeText kOperationTypes[] = {
    {u"order_create",
     {u"Create order", u"Crear pedido", u"创建订单", u"Créer une commande", u"Bestellung erstellen",
      u"Crea ordine", u"Criar pedido"}},
    {u"order_update",
     {u"Update order", u"Actualizar pedido", u"修改订单", u"Modifier la commande",
      u"Bestellung aktualisieren", u"Aggiorna ordine", u"Atualizar pedido"}},
    {u"payment_create",
     {u"Record payment", u"Registrar pago", u"记录收款", u"Enregistrer le paiement",
      u"Zahlung erfassen", u"Registra pagamento", u"Registar pagamento"}},
    {u"print_receipt",
     {u"Print receipt", u"Imprimir recibo", u"打印票据", u"Imprimer le reçu", u"Beleg drucken",
      u"Stampa ricevuta", u"Imprimir recibo"}},
    {u"refund_request",
     {u"Refund request", u"Solicitud de devolución", u"退款请求", u"Demande de remboursement",
      u"Erstattungsanfrage", u"Richiesta di rimborso", u"Pedido de reembolso"}},
    {u"cash_drawer_event",
     {u"Cash drawer action", u"Operación de caja", u"钱箱操作", u"Action sur le tiroir-caisse",
      u"Kassenladenaktion", u"Operazione del cassetto contanti",
      u"Operação da gaveta de dinheiro"}},
};

// Several codes that call for the same advice. The codes must be written in lower case, because
// processingErrorLabel lowers its input before comparing; an entry with a capital letter could
// never match.
struct ErrorGroup {
  std::vector<const char16_t*> codes;
  Texts text;
};

// Tested in this order; a code of none of them reads as kUnprocessable.
const std::array<ErrorGroup, 12>& errorGroups() {
  // Built once, on the first call, and kept until the program ends, so the vectors are not
  // allocated anew for each label and pointers into the groups stay valid. Since C++11 that first
  // construction is also guarded against two threads arriving together. The 12 must follow the
  // number of groups: a thirteenth entry would not compile, while a removed one would leave an
  // empty group at the end that matches nothing. No code stands in two groups at present, so the
  // order decides nothing until one is repeated; then the earlier group wins.
  static const std::array<ErrorGroup, 12> groups = {{
      {{u"invalid_offline_order_items", u"invalid_offline_order_payload",
        u"invalid_offline_order_update_action", u"invalid_manual_payment_payload",
        u"invalid_manual_refund_payload", u"invalid_cash_drawer_amount",
        u"invalid_cash_drawer_event_type", u"invalid_cash_drawer_payload",
        u"invalid_payment_availability_scope", u"invalid_print_payload",
        u"invalid_print_receipt_payload", u"operation_idempotency_required"},
       {u"The offline data is incomplete or invalid. Do not replay it automatically; review the "
        u"current business facts first.",
        u"Los datos sin conexión están incompletos o no son válidos. No repitas la operación "
        u"automáticamente; revisa primero los datos actuales.",
        u"离线资料不完整或不合法。不要自动重放；请先核对当前业务事实。",
        u"Les données hors ligne sont incomplètes ou non valides. Ne répétez pas automatiquement "
        u"l’opération ; vérifiez d’abord les données métier actuelles.",
        u"Die Offline-Daten sind unvollständig oder ungültig. Nicht automatisch wiederholen; "
        u"prüfen Sie zuerst die aktuellen Geschäftsdaten.",
        u"I dati offline sono incompleti o non validi. Non ripetere automaticamente l’operazione; "
        u"verifica prima i dati aziendali attuali.",
        u"Os dados offline estão incompletos ou são inválidos. Não repita automaticamente a "
        u"operação; verifique primeiro os dados comerciais atuais."}},
      {{u"terminal_scope_invalid", u"shift_scope_invalid", u"shift_scope_mismatch",
        u"shift_scope_required", u"shift_not_open", u"table_scope_invalid",
        u"table_scope_not_allowed", u"order_scope_invalid"},
       {u"The terminal, shift, table, or order scope no longer matches. Verify the current "
        u"operating context.",
        u"El terminal, turno, mesa o pedido ya no coincide. Verifica el contexto operativo "
        u"actual.",
        u"终端、班次、桌台或订单范围已不匹配。请核对当前营业上下文。",
        u"Le terminal, le service, la table ou la commande ne correspondent plus. Vérifiez le "
        u"contexte d’exploitation actuel.",
        u"Terminal, Schicht, Tisch oder Bestellung stimmen nicht mehr überein. Prüfen Sie den "
        u"aktuellen Betriebskontext.",
        u"Terminale, turno, tavolo o ordine non corrispondono più. Verifica il contesto operativo "
        u"attuale.",
        u"O terminal, turno, mesa ou pedido já não correspondem. Verifique o contexto "
        u"operacional atual."}},
      {{u"order_type_unavailable", u"item_unavailable", u"menu_item_unavailable", u"price_changed",
        u"order_price_changed", u"menu_or_price_changed", u"tax_changed", u"daily_limit_exceeded"},
       {u"Current service, item, price, or availability facts differ from the offline snapshot. "
        u"Reconcile against the server state.",
        u"El servicio, producto, precio o disponibilidad actual difiere de la copia offline. "
        u"Revisa el estado del servidor.",
        u"当前营业、菜品、价格或限量已与离线快照不同。请按服务端现状重新核对。",
        u"Le service, l’article, le prix ou la disponibilité diffèrent de l’instantané hors "
        u"ligne. Rapprochez avec l’état du serveur.",
        u"Service-, Artikel-, Preis- oder Verfügbarkeitsdaten weichen vom Offline-Abbild ab. "
        u"Gleichen Sie sie mit dem Serverstatus ab.",
        u"Servizio, articolo, prezzo o disponibilità differiscono dall’istantanea offline. "
        u"Confrontali con lo stato del server.",
        u"O serviço, artigo, preço ou disponibilidade diferem do instantâneo offline. Compare "
        u"com o estado do servidor."}},
      {{u"offline_order_create_not_processed", u"offline_order_reference_required",
        u"order_not_editable"},
       {u"The original order is missing, was not created, or is no longer editable. Check the "
        u"order before acting.",
        u"El pedido original no existe, no se creó o ya no se puede editar. Comprueba el pedido "
        u"antes de actuar.",
        u"原订单不存在、尚未建立或已不可编辑。请先确认订单现状。",
        u"La commande d’origine est absente, n’a pas été créée ou n’est plus modifiable. "
        u"Vérifiez-la avant d’agir.",
        u"Die ursprüngliche Bestellung fehlt, wurde nicht erstellt oder kann nicht mehr "
        u"bearbeitet werden. Prüfen Sie sie vor einer Aktion.",
        u"L’ordine originale manca, non è stato creato o non è più modificabile. Controllalo "
        u"prima di agire.",
        u"O pedido original não existe, não foi criado ou já não pode ser editado. Verifique-o "
        u"antes de agir."}},
      {{u"offline_order_void_requires_line_mapping", u"offline_order_update_requires_line_mapping"},
       {u"The offline void or quantity change cannot be mapped safely to server item lines. "
        u"Review it manually; do not replay it automatically.",
        u"La anulación o cambio de cantidad offline no puede vincularse con seguridad a las "
        u"líneas del servidor. Revísalo manualmente; no lo repitas automáticamente.",
        u"离线退菜或改量无法安全对应服务端菜品行。请人工核对，禁止自动重放。",
        u"L’annulation ou la modification de quantité hors ligne ne peut pas être associée en "
        u"sécurité aux lignes serveur. Vérifiez manuellement ; ne répétez pas automatiquement.",
        u"Die Offline-Stornierung oder Mengenänderung kann nicht sicher Serverpositionen "
        u"zugeordnet werden. Manuell prüfen; nicht automatisch wiederholen.",
        u"L’annullamento o la modifica quantità offline non può essere associato in sicurezza "
        u"alle righe del server. Verifica manualmente; non ripetere automaticamente.",
        u"A anulação ou alteração de quantidade offline não pode ser associada em segurança às "
        u"linhas do servidor. Verifique manualmente; não repita automaticamente."}},
      {{u"payment_method_disabled", u"payment_method_not_found",
        u"payment_method_not_offline_allowed"},
       {u"This payment method is unavailable or cannot be recorded offline. Verify the actual "
        u"collection result first.",
        u"Este método de pago no está disponible o no puede registrarse offline. Verifica "
        u"primero el cobro real.",
        u"该支付方式当前不可用或不允许离线记账。请先核对实际收款结果。",
        u"Ce moyen de paiement est indisponible ou ne peut pas être enregistré hors ligne. "
        u"Vérifiez d’abord le résultat réel de l’encaissement.",
        u"Diese Zahlungsart ist nicht verfügbar oder darf offline nicht erfasst werden. Prüfen "
        u"Sie zuerst das tatsächliche Zahlungsergebnis.",
        u"Questo metodo di pagamento non è disponibile o non può essere registrato offline. "
        u"Verifica prima l’esito effettivo dell’incasso.",
        u"Este método de pagamento não está disponível ou não pode ser registado offline. "
        u"Verifique primeiro o resultado real da cobrança."}},
      {{u"online_provider_payment_forbidden", u"online_provider_refund_forbidden"},
       {u"Online payments and refunds require provider receipts or reconciliation and cannot be "
        u"restored from an offline record.",
        u"Los pagos y reembolsos online requieren recibos o conciliación del proveedor y no "
        u"pueden recuperarse desde un registro offline.",
        u"在线支付或退款必须以支付渠道回执或对账为准，不能从离线记录恢复。",
        u"Les paiements et remboursements en ligne exigent un reçu du prestataire ou un "
        u"rapprochement et ne peuvent pas être restaurés depuis un enregistrement hors ligne.",
        u"Online-Zahlungen und -Erstattungen erfordern Providerbelege oder einen Abgleich und "
        u"können nicht aus einem Offline-Datensatz wiederhergestellt werden.",
        u"Pagamenti e rimborsi online richiedono ricevute del provider o riconciliazione e non "
        u"possono essere ripristinati da un record offline.",
        u"Pagamentos e reembolsos online exigem recibos do prestador ou reconciliação e não "
        u"podem ser recuperados a partir de um registo offline."}},
      {{u"payment_transaction_not_found", u"payment_transaction_not_manual", u"refund_not_allowed"},
       {u"The original transaction is missing, is not manual, or is not refundable now. "
        u"Reconcile the payment first.",
        u"La transacción original no existe, no es manual o no admite reembolso ahora. Concilia "
        u"primero el pago.",
        u"原交易不存在、不是人工交易或当前不允许退款。请先完成支付对账。",
        u"La transaction d’origine est absente, n’est pas manuelle ou ne peut pas être "
        u"remboursée maintenant. Rapprochez d’abord le paiement.",
        u"Die ursprüngliche Transaktion fehlt, ist nicht manuell oder derzeit nicht "
        u"erstattungsfähig. Gleichen Sie zuerst die Zahlung ab.",
        u"La transazione originale manca, non è manuale o non è ora rimborsabile. Riconcilia "
        u"prima il pagamento.",
        u"A transação original não existe, não é manual ou não pode ser reembolsada agora. "
        u"Reconcilie primeiro o pagamento."}},
      {{u"offline_change_given_requires_payment_link",
        u"offline_cash_drawer_payment_link_not_allowed",
        u"offline_drawer_open_requires_online_approval"},
       {u"This cash-drawer action lacks a verifiable payment link or online approval. A manager "
        u"must review it manually.",
        u"Esta acción de caja no tiene un vínculo de pago verificable o aprobación online. Un "
        u"responsable debe revisarla manualmente.",
        u"该钱箱动作缺少可核对的支付关联或在线审批。请由主管人工核查。",
        u"Cette action de tiroir-caisse ne dispose pas d’un lien de paiement vérifiable ou d’une "
        u"approbation en ligne. Un responsable doit la vérifier manuellement.",
        u"Für diese Kassenladenaktion fehlt eine prüfbare Zahlungsverknüpfung oder "
        u"Online-Genehmigung. Eine Führungskraft muss sie manuell prüfen.",
        u"Questa operazione del cassetto non dispone di un collegamento di pagamento verificabile "
        u"o di approvazione online. Un responsabile deve verificarla manualmente.",
        u"Esta operação da gaveta não tem uma associação de pagamento verificável ou aprovação "
        u"online. Um responsável deve verificá-la manualmente."}},
      {{u"offline_print_scope_invalid"},
       {u"The print record does not match the current restaurant or terminal scope. Do not "
        u"reprint blindly.",
        u"El registro de impresión no coincide con el restaurante o terminal actual. No "
        u"reimprimas sin comprobarlo.",
        u"打印记录与当前门店或终端范围不匹配。不要盲目补打。",
        u"L’enregistrement d’impression ne correspond pas au restaurant ou terminal actuel. Ne "
        u"réimprimez pas sans vérification.",
        u"Der Druckdatensatz passt nicht zum aktuellen Restaurant oder Terminal. Nicht "
        u"ungeprüft erneut drucken.",
        u"Il record di stampa non corrisponde al ristorante o terminale attuale. Non ristampare "
        u"senza verifica.",
        u"O registo de impressão não corresponde ao restaurante ou terminal atual. Não "
        u"reimprima sem verificar."}},
      {{u"cash_drawer_idempotency_conflict", u"duplicate_operation"},
       {u"The same business key or a possible duplicate was found. Check the original result "
        u"instead of creating a new operation.",
        u"Se encontró la misma clave de negocio o una posible operación duplicada. Comprueba el "
        u"resultado original en vez de crear otra operación.",
        u"发现相同业务键或疑似重复操作。请核对原结果，不要创建新操作。",
        u"La même clé métier ou un doublon possible a été détecté. Vérifiez le résultat "
        u"d’origine au lieu de créer une nouvelle opération.",
        u"Derselbe Geschäftsschlüssel oder ein mögliches Duplikat wurde gefunden. Prüfen Sie das "
        u"ursprüngliche Ergebnis, statt einen neuen Vorgang anzulegen.",
        u"È stata rilevata la stessa chiave aziendale o una possibile duplicazione. Controlla il "
        u"risultato originale invece di creare una nuova operazione.",
        u"Foi encontrada a mesma chave de negócio ou uma possível duplicação. Verifique o "
        u"resultado original em vez de criar uma nova operação."}},
      {{u"offline_conflict_rejected_by_staff"},
       {u"The offline operation was rejected by an authorized staff member.",
        u"La operación sin conexión fue rechazada por un empleado autorizado.",
        u"该离线操作已由获批员工拒绝。",
        u"L’opération hors ligne a été rejetée par un membre du personnel autorisé.",
        u"Der Offline-Vorgang wurde von einem berechtigten Mitarbeiter abgelehnt.",
        u"L’operazione offline è stata rifiutata da un dipendente autorizzato.",
        u"A operação offline foi rejeitada por um funcionário autorizado."}},
  }};
  // Handed out by reference, so callers share the one set of groups and copy no vectors.
  return groups;
}

// Advice for a code in none of the groups. It holds for conflict types without a group too:
// approval_required has a title in kConflictTypes, but as a processing error it ends here. The
// code itself is still appended by processingErrorLabel, so the unknown cause can be read off the
// screen.
const Texts kUnprocessable = {
    u"The server could not process this offline operation safely. Review it manually and do not "
    u"replay it automatically.",
    u"El servidor no pudo procesar esta operación offline de forma segura. Revísala manualmente "
    u"y no la repitas automáticamente.",
    u"服务端未能安全处理该离线操作。请人工核对，不要自动重放。",
    u"Le serveur n’a pas pu traiter cette opération hors ligne en toute sécurité. Vérifiez-la "
    u"manuellement et ne la répétez pas automatiquement.",
    u"Der Server konnte diesen Offline-Vorgang nicht sicher verarbeiten. Prüfen Sie ihn manuell "
    u"und wiederholen Sie ihn nicht automatisch.",
    u"Il server non ha potuto elaborare in sicurezza questa operazione offline. Verificala "
    u"manualmente e non ripeterla automaticamente.",
    u"O servidor não conseguiu processar esta operação offline em segurança. Verifique-a "
    u"manualmente e não a repita automaticamente."};

// The pieces around the local (L) and the server (S) amount: prefix L middle S.
const Texts kAmountPrefix = {u"Local ", u"Local ",  u"本地 ", u"Local ",
                             u"Lokal ", u"Locale ", u"Local "};
// The blanks at both ends belong to the text, because amountComparison joins the pieces without
// adding any. Without them the amounts would run into the words around them.
const Texts kAmountMiddle = {u" → server ", u" → servidor ", u" → 服务端 ",  u" → serveur ",
                             u" → Server ", u" → server ",   u" → servidor "};

// Searches the rows from begin up to, but not including, end, and returns the texts of the first
// row whose code is equal, letter case included. The result points into the table, so the caller
// owns nothing. A miss gives nullptr rather than a default text, because the callers differ there:
// conflictTypeLabel falls back to a general title, operationTypeLabel to the code itself.
const Texts* textOf(const CodeText* begin, const CodeText* end, const QString& code) {
  // A linear walk is enough for tables of a handful of rows, and it spares them any need to be
  // sorted.
  for (const CodeText* entry = begin; entry != end; ++entry)
    if (code == QStringView(entry->code)) return &entry->text;
  return nullptr;
}

// What the severity label and its colour have in common. Both go through bucketOf, so the word and
// the colour cannot disagree about the same input.
enum class SeverityBucket { critical, info, warning };

// Sorts a severity by its text, ignoring case: "ERROR" and "Critical" both land in critical,
// "Info" in info. Nothing is reported as unknown, so the callers need no error path.
SeverityBucket bucketOf(const QString& severity) {
  const QString lower = severity.toLower();
  if (lower == u"critical" || lower == u"error") return SeverityBucket::critical;
  if (lower == u"info") return SeverityBucket::info;
  // Takes "warning" itself along with the empty string and whatever else is not listed above. An
  // unknown severity is thus shown neither as harmless as info nor as grave as critical.
  return SeverityBucket::warning;
}

}  // namespace

// In English, "tax_changed" gives "Tax changed", while "Tax_Changed" or an unlisted type gives
// "Offline validation failed". The result is a title for people; the original code cannot be
// recovered from it.
QString conflictTypeLabel(QStringView langCode, const QString& conflictType) {
  const Texts* text = textOf(std::begin(kConflictTypes), std::end(kConflictTypes), conflictType);
  return pick(langCode, text ? *text : kValidationFailed);
}

// The switch has no default, so a compiler can point out a bucket added later. The warning case
// leaves by break to the return at the end, which also gives every path a result.
QString severityLabel(QStringView langCode, const QString& severity) {
  switch (bucketOf(severity)) {
    case SeverityBucket::critical:
      return pick(langCode, kCritical);
    case SeverityBucket::info:
      return pick(langCode, kInfo);
    case SeverityBucket::warning:
      break;
  }
  return pick(langCode, kWarning);
}

// The colours are 0xAARRGGBB, and the leading FF makes them opaque; without it the alpha would be
// zero and the colour fully transparent. For critical, D9 2D 20 is red 217, green 45, blue 32.
QRgb severityColor(const QString& severity) {
  switch (bucketOf(severity)) {
    case SeverityBucket::critical:
      // A red; info below is a blue and warning an orange.
      return 0xFFD92D20;
    case SeverityBucket::info:
      return 0xFF1677FF;
    case SeverityBucket::warning:
      break;
  }
  // Reached by the warning bucket, so an unrecognised severity gets this orange together with the
  // text of kWarning.
  return 0xFFFF8A00;
}

// Three outcomes: an empty type gives "-", a known one its translation ("payment_create" in
// English is "Record payment"), and an unknown one comes back unchanged, the same in each
// language.
QString operationTypeLabel(QStringView langCode, const QString& operationType) {
  // Has to come before the lookup: an empty code matches no row and would otherwise be returned as
  // an empty label.
  if (operationType.isEmpty()) return QStringLiteral("-");
  const Texts* text = textOf(std::begin(kOperationTypes), std::end(kOperationTypes), operationType);
  return text ? pick(langCode, *text) : operationType;
}

// Gives advice followed by the code it was chosen for. "PRICE_CHANGED" is lowered to
// "price_changed", found in the third group, and shown as that group's sentence, a middle dot and
// "price_changed". The code stays untranslated, so it reads the same whatever language the till is
// set to.
QString processingErrorLabel(QStringView langCode, const QString& processingError) {
  const QString code = posTrim(processingError).toLower();
  // Checked after posTrim, so an input that trims down to nothing also reads "-" instead of the
  // general advice with an empty code behind it.
  if (code.isEmpty()) return QStringLiteral("-");
  // Starts on the general advice, so a search without a hit needs no branch of its own and text is
  // never null.
  const Texts* text = &kUnprocessable;
  // The group is taken by reference on purpose: text keeps the address of its texts after the
  // loop, and with a copy that address would dangle once the loop is left.
  for (const ErrorGroup& group : errorGroups()) {
    bool found = false;
    // Once found is true, the || skips the remaining comparisons, though the loop still runs to
    // the last code of the group.
    for (const char16_t* known : group.codes) found = found || code == QStringView(known);
    if (found) {
      text = &group.text;
      // Leaves the loop over the groups, so the first group that holds the code wins.
      break;
    }
  }
  // Appends the lowered and trimmed code, not the input as received. It is added for a known code
  // as well as for an unknown one.
  return pick(langCode, *text) + QStringLiteral(" \u00B7 ") + code;
}

// Puts the two amounts side by side; it neither subtracts nor checks them, so equal amounts are
// shown in the same way as different ones. With 1250 local and 1300 on the server, the English
// text is "Local ", 1250 as formatMoneyMinor writes it, " → server " and then 1300 likewise. Both
// are counts of the currency's minor unit and must not be converted beforehand.
QString amountComparison(QStringView langCode, const OfflineConflictSummary& summary,
                         const QString& fallbackCurrency) {
  // One currency serves both amounts. The summary's own comes first, and fallbackCurrency counts
  // only when that is empty.
  const QString currency = summary.currency.isEmpty() ? fallbackCurrency : summary.currency;
  return pick(langCode, kAmountPrefix) + formatMoneyMinor(summary.localAmountMinor, currency) +
         pick(langCode, kAmountMiddle) + formatMoneyMinor(summary.serverAmountMinor, currency);
}

}  // namespace pos
