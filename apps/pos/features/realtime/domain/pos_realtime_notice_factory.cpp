/*
 * Builds a notice from an event in one pass: the language is normalised, the payload fields are
 * read, and the event type picks the branch that sets the remaining fields and the wording.
 * Transfer events leave early through their own builder, because they read ids, label and amount
 * from other keys. Any type that is not a transfer, order, added-items or batch event is treated
 * as a waiter call, so the type has to be checked before the call. Payload fields that are absent
 * become 0 or "", and each message has a form that reads well without a table name.
 */
#include "apps/pos/features/realtime/domain/pos_realtime_notice_factory.h"

#include <QRegularExpression>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// A bare legacy number: "#" and ASCII digits only.
bool isBareOrderNumber(const QString& text) {
  // The pattern is static so it is built once. Anchoring makes the whole text count: "#12"
  // matches, "#A12" and "12" do not.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"#[0-9]+"));
  return pattern.match(text).hasMatch();
}

// The table name exactly as sent, without trimming; "" when it is not a text.
QString rawTableName(const ordered_json& payload) {
  // The type is checked before the read because get<std::string>() throws on a null or a number.
  if (!payload.is_object()) return {};
  const auto it = payload.find("table_name");
  if (it == payload.end() || !it->is_string()) return {};
  return fromUtf8String(it->get<std::string>());
}

// Skips empty parts so no separator is left dangling: {"", "A-7", "Add-on batch 2"} gives "A-7 ·
// Add-on batch 2".
QString joinPresent(std::initializer_list<QString> parts) {
  QStringList present;
  for (const QString& part : parts) {
    if (!part.isEmpty()) present.append(part);
  }
  return present.join(QStringLiteral(" · "));
}

// The same status, mode and payment test as PosRealtimeNotice::requiresPaymentBeforeAcceptance,
// without the order id and resolved checks. Change the two together, or the text may ask for
// payment while the predicate asks for acceptance.
bool awaitsPayment(const QString& status, const QString& mode, const QString& payment) {
  return status == QLatin1String("submitted") && mode == QLatin1String("auto_paid") &&
         (payment == QLatin1String("unpaid") || payment == QLatin1String("partial") ||
          payment == QLatin1String("partially_paid"));
}

// Here `t` is the table name and `l` the order label. The status, mode and payment fields of the
// notice must be filled before this runs. The payment case is tested first because such an order
// is also "submitted" and would otherwise get the plain acceptance text.
void fillOrderTexts(PosRealtimeNotice& n, const QString& lang, const QString& t, const QString& l) {
  if (awaitsPayment(n.orderStatus, n.acceptanceMode, n.paymentStatus)) {
    n.title = posT(lang, "payment_gate.notice_title");
    n.message = t.isEmpty()
                    ? posT(lang, "payment_gate.notice_message", {{"order", l}})
                    : posT(lang, "payment_gate.notice_table_message", {{"table", t}, {"order", l}});
  } else if (n.orderStatus == QLatin1String("submitted")) {
    n.title = posRealtimeNoticeText(lang, QStringLiteral("Order needs acceptance"),
                                    QStringLiteral("Pedido pendiente"),
                                    QStringLiteral("新订单待接单"), QStringLiteral("新訂單待接單"));
    n.message =
        t.isEmpty()
            ? posRealtimeNoticeText(lang, "Order " + l + " is waiting for acceptance",
                                    "El pedido " + l + " espera aceptación",
                                    "新订单 " + l + " 等待接单", "新訂單 " + l + " 等待接單")
            : posRealtimeNoticeText(lang, t + " order " + l + " is waiting for acceptance",
                                    t + " pedido " + l + " espera aceptación",
                                    t + " 新订单 " + l + " 等待接单",
                                    t + " 新訂單 " + l + " 等待接單");
  } else {
    n.title =
        posRealtimeNoticeText(lang, QStringLiteral("New order"), QStringLiteral("Nuevo pedido"),
                              QStringLiteral("新订单"), QStringLiteral("新訂單"));
    n.message = t.isEmpty() ? posRealtimeNoticeText(lang, "New order " + l, "Nuevo pedido " + l,
                                                    "收到新订单 " + l, "收到新訂單 " + l)
                            : posRealtimeNoticeText(lang, t + " received new order " + l,
                                                    t + " recibió nuevo pedido " + l,
                                                    t + " 收到新订单 " + l, t + " 收到新訂單 " + l);
  }
  // With an empty label a text such as "New order " ends in a blank, which this removes; it also
  // drops blanks at the start of a table name taken untrimmed.
  n.message = posTrim(n.message);
}

// Receives a copy that already holds the event's id, type, priority and time, and fills in the
// rest. Unlike the other kinds, the table name is trimmed here.
PosRealtimeNotice transferNotice(PosRealtimeNotice n, const ordered_json& p, const QString& lang) {
  n.manualTransferRequestId = posRealtimeFirstInt(p, {"id", "request_id"});
  n.orderId = posRealtimeFirstInt(p, {"order_id", "orderId"});
  n.orderLabel = posRealtimeFirstText(p, {"display_number", "display_number_text"});
  n.tableName = posRealtimeFirstText(p, {"table_name"});
  n.transferReference = posRealtimeFirstText(p, {"transfer_reference"});
  n.totalMinor = posRealtimeFirstInt(p, {"amount_minor"});
  n.currency = posRealtimeFirstText(p, {"currency"});
  n.requiresAction = true;
  // "reviewing" changes only the title; the notice requires action either way.
  const bool reviewing = posRealtimeFirstText(p, {"status"}) == QLatin1String("reviewing");
  n.title = reviewing ? posRealtimeNoticeText(lang, QStringLiteral("Transfer payment under review"),
                                              QStringLiteral("Transferencia en revisión"),
                                              QStringLiteral("转账付款审核中"),
                                              QStringLiteral("轉帳付款審核中"))
                      : posRealtimeNoticeText(lang, QStringLiteral("Transfer payment needs review"),
                                              QStringLiteral("Transferencia pendiente de revisión"),
                                              QStringLiteral("转账付款待审核"),
                                              QStringLiteral("轉帳付款待審核"));
  // Table and label form the subject of the sentence, as in "T4 · A-7 uploaded transfer proof.";
  // when both are missing, a full sentence about a customer is used instead.
  const QString place = joinPresent({n.tableName, n.orderLabel});
  n.message =
      place.isEmpty()
          ? posRealtimeNoticeText(
                lang,
                QStringLiteral("A customer uploaded transfer proof. Verify the bank receipt before "
                               "acting."),
                QStringLiteral(
                    "Un cliente subió el comprobante. Verifica el ingreso bancario antes "
                    "de actuar."),
                QStringLiteral("顾客已上传转账凭证，请核对银行实际到账后处理"),
                QStringLiteral("顧客已上傳轉帳憑證，請核對銀行實際到帳後處理"))
          : posRealtimeNoticeText(lang,
                                  place + " uploaded transfer proof. Verify the bank receipt.",
                                  place + " subió el comprobante. Verifica el ingreso bancario.",
                                  place + " 已上传转账凭证，请核对银行实际到账",
                                  place + " 已上傳轉帳憑證，請核對銀行實際到帳");
  return n;
}

}  // namespace

// Normalises the code itself, so callers may pass a raw one. All four texts are built before one
// is chosen.
QString posRealtimeNoticeText(const QString& langCode, const QString& en, const QString& es,
                              const QString& zhCN, const QString& zhTW) {
  const QString code = normalizePOSLocale(langCode);
  if (code == QLatin1String("zh-CN")) return zhCN;
  if (code == QLatin1String("zh-TW")) return zhTW;
  if (code == QLatin1String("es")) return es;
  return en;
}

// A bare "#12" is passed over in favour of "order_no", and is not used even when "order_no" is
// missing, which leaves the label empty. "A-12" is returned as it is.
QString posRealtimeOrderLabel(const ordered_json& payload) {
  const QString display = posRealtimeFirstText(payload, {"display_number_text"});
  if (!display.isEmpty() && !isBareOrderNumber(display)) return display;
  return posRealtimeFirstText(payload, {"order_no"});
}

QString posWaiterCallOptionText(const ordered_json& payload, const QString& langCode) {
  const QString code = normalizePOSLocale(langCode);
  const auto translations =
      payload.is_object() ? payload.find("waiter_call_option_translations") : payload.end();
  if (payload.is_object() && translations != payload.end() && translations->is_object()) {
    // Keys are tried in the order posTranslationKeys gives them. A missing, non-text or blank
    // translation moves on to the next key instead of ending the search.
    for (const QString& key : posTranslationKeys(code)) {
      const std::string name = toUtf8String(key);
      const auto found = translations->find(name);
      if (found == translations->end() || !found->is_string()) continue;
      const QString text = posTrim(fromUtf8String(found->get<std::string>()));
      if (!text.isEmpty()) return text;
    }
  }
  const QString option = posRealtimeFirstText(payload, {"call_type", "waiter_call_option_code"});
  // Only a listed code becomes part of a text key, "water" giving "realtime.waiter_call.water".
  // Any other code, or none, ends at the general service text.
  for (const char* known : {"bill", "water", "cutlery", "clean_table", "other"}) {
    if (option == QLatin1String(known))
      return posT(code, QStringLiteral("realtime.waiter_call.%1").arg(QLatin1String(known)));
  }
  return posT(code, "realtime.waiter_call.service");
}

// Fields common to all kinds are set first, so the transfer builder starts from them too.
PosRealtimeNotice posRealtimeNoticeFromEvent(const PosRealtimeEvent& event,
                                             const QString& langCode) {
  const QString lang = normalizePOSLocale(langCode);
  const ordered_json& p = event.payloadObject();
  PosRealtimeNotice n;
  n.eventId = event.eventId;
  n.eventType = event.eventType;
  n.priority = event.priority;
  n.createdAt = event.createdAt;
  if (event.eventType == QLatin1String(realtime_event::kTransferProofSubmitted))
    return transferNotice(n, p, lang);

  const QString t = rawTableName(p);
  const QString l = posRealtimeOrderLabel(p);
  n.tableName = t;
  n.orderLabel = l;
  const bool order = event.eventType == QLatin1String(realtime_event::kOrderCreated);
  const bool added = event.eventType == QLatin1String(realtime_event::kOrderItemsAdded);
  const bool batch = event.eventType == QLatin1String(realtime_event::kItemBatchSubmitted);
  // A waiter call skips this and keeps orderId 0, so posPushNotice does not replace it on the
  // strength of a shared order.
  if (order || added || batch) {
    n.orderId = posRealtimeFirstInt(p, {"order_id", "orderId"});
    n.orderStatus = posRealtimeFirstText(p, {"status"});
    n.paymentStatus = posRealtimeFirstText(p, {"payment_status", "paymentStatus"});
    n.totalMinor = posRealtimeFirstInt(p, {"total_minor", "totalMinor"});
    n.currency = posRealtimeFirstText(p, {"currency"});
  }
  // An added-items notice leaves the mode empty.
  if (order || batch)
    n.acceptanceMode = posRealtimeFirstText(p, {"acceptance_mode", "acceptanceMode"});
  if (order) {
    // Set once, from the status the event carried; it covers orders awaiting payment too, since
    // those are "submitted". Marking the notice resolved later does not clear it, so whether work
    // is still open is answered by the predicates.
    n.requiresAction = n.orderStatus == QLatin1String("submitted");
    fillOrderTexts(n, lang, t, l);
  } else if (added) {
    // requiresAction stays false here: the items are reported, with nothing to decide.
    n.title = posRealtimeNoticeText(lang, QStringLiteral("Items added"), QStringLiteral("Añadidos"),
                                    QStringLiteral("收到加菜"), QStringLiteral("收到加菜"));
    n.message = t.isEmpty()
                    ? posRealtimeNoticeText(lang, QStringLiteral("Items were added"),
                                            QStringLiteral("Se añadieron platos"),
                                            QStringLiteral("收到加菜"), QStringLiteral("收到加菜"))
                    : posRealtimeNoticeText(lang, t + " added items", t + " añadió platos",
                                            t + " 收到加菜", t + " 收到加菜");
  } else if (batch) {
    n.batchNo = posRealtimeFirstText(p, {"batch_no", "batchNo"});
    n.batchSequence = posRealtimeFirstInt(p, {"batch_sequence", "batchSequence"});
    n.batchStatus = posRealtimeFirstText(p, {"batch_status", "batchStatus"});
    // requiresItemBatchDecision accepts only "submitted", so without this default a payload
    // lacking a batch status would never ask for a decision.
    if (n.batchStatus.isEmpty()) n.batchStatus = QStringLiteral("submitted");
    n.itemCount = posRealtimeFirstInt(p, {"item_count", "itemCount"});
    n.batchTotalMinor = posRealtimeFirstInt(p, {"batch_total_minor", "batchTotalMinor"});
    n.requiresAction = true;
    n.title = posRealtimeNoticeText(lang, QStringLiteral("Added items need approval"),
                                    QStringLiteral("Adición pendiente"),
                                    QStringLiteral("加菜待确认"), QStringLiteral("加菜待確認"));
    const QString s = QString::number(n.batchSequence);
    // Sequence 2 gives "Add-on batch 2"; an absent sequence reads as 0 and gets the label without
    // a number.
    const QString label =
        n.batchSequence >= 1
            ? posRealtimeNoticeText(lang, "Add-on batch " + s, "Adición " + s,
                                    "第 " + s + " 次加菜", "第 " + s + " 次加菜")
            : posRealtimeNoticeText(lang, QStringLiteral("Added items"),
                                    QStringLiteral("Platos añadidos"), QStringLiteral("加菜"),
                                    QStringLiteral("加菜"));
    // Table "T4", label "A-7" and sequence 2 give "T4 · A-7 · Add-on batch 2".
    n.message = joinPresent({t, l, label});
  } else {
    // Reads JSON numbers only: an id sent as text gives 0, and the notice is then matched by its
    // event id alone.
    n.waiterCallId = posRealtimeNumber(p, "waiter_call_id");
    n.requiresAction = true;
    n.title = posT(lang, "realtime.waiter_call.title");
    const QString option = posWaiterCallOptionText(p, lang);
    n.message = t.isEmpty() ? option : t + QLatin1Char(' ') + option;
  }
  return n;
}

}  // namespace pos
