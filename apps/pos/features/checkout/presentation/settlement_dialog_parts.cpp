/*
 * Builds the small widgets and fixed sentences that the settlement dialog's bodies are put
 * together from. Nothing here keeps state: a call takes the language and the values to show, and
 * hands back a fresh widget or string. Sentences are written inline in English, Spanish and
 * simplified Chinese, with traditional Chinese passed as a named extra, while the edit button's
 * caption comes from the shared key table. The recipient card reuses the unavailable text as its
 * tooltip, so a command that is off gives the same reason wherever it appears.
 */
#include "apps/pos/features/checkout/presentation/settlement_dialog_parts.h"

#include <QHBoxLayout>
#include <QLabel>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"

namespace pos {

// Created without a parent, so the caller must hand it to a dialog or layout that takes ownership.
// The object name is how it is found again and must stay unchanged.
QWidget* settlementDialogBody() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("settlement-body"));
  return body;
}

// Plain text format matters because callers pass composed strings, such as payment method names: a
// name containing "<b>" is shown literally instead of being read as markup.
QLabel* settlementCentredText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The switch has no default branch, so a compiler with enum warnings on can point out a newly
// added neighbour that has no text.
QString settlementUnavailableText(const QString& lang, SettlementNeighbour neighbour) {
  switch (neighbour) {
    case SettlementNeighbour::fiscalRecipient:
      return posAdhocTextForLang(
          lang, QStringLiteral("Invoice recipients cannot be entered on this terminal yet."),
          QStringLiteral("Aún no se pueden introducir destinatarios de factura en este terminal."),
          QStringLiteral("本终端暂不能填写发票抬头。"),
          PosAdhocTexts{.zhTW = QStringLiteral("本終端暫不能填寫發票抬頭。")});
    case SettlementNeighbour::billAdjustment:
      return posAdhocTextForLang(
          lang, QStringLiteral("Bill adjustments are not available on this terminal yet."),
          QStringLiteral("Los ajustes de cuenta aún no están disponibles en este terminal."),
          QStringLiteral("本终端暂不支持调整账单。"),
          PosAdhocTexts{.zhTW = QStringLiteral("本終端暫不支援調整帳單。")});
    case SettlementNeighbour::openShift:
      return posAdhocTextForLang(lang, QStringLiteral("Shifts cannot be opened from here yet."),
                                 QStringLiteral("Aún no se puede abrir un turno desde aquí."),
                                 QStringLiteral("暂不能从此处开班。"),
                                 PosAdhocTexts{.zhTW = QStringLiteral("暫不能從此處開班。")});
    case SettlementNeighbour::paymentHandoff:
      return posAdhocTextForLang(
          lang, QStringLiteral("Checkout pages cannot be shown on this terminal yet."),
          QStringLiteral("Aún no se pueden mostrar páginas de pago en este terminal."),
          QStringLiteral("本终端暂不能显示支付页面。"),
          PosAdhocTexts{.zhTW = QStringLiteral("本終端暫不能顯示付款頁面。")});
  }
  // Reached only by a value outside the enumerators; the caller then gets an empty string.
  return {};
}

// `chosen` and `recipient` together give three states: not chosen, chosen without a recipient
// (final consumer), and chosen with one. `recipient` is not looked at while `chosen` is false.
QWidget* settlementFiscalRecipientCard(const QString& lang, bool chosen,
                                       const std::optional<CheckoutFiscalRecipient>& recipient,
                                       bool canEdit, std::function<void()> edit, QWidget* parent) {
  auto* card = new QWidget(parent);
  card->setObjectName(QStringLiteral("settlement-fiscal-recipient"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(0, 0, 0, 0);
  QString text;
  if (!chosen) {
    text = posAdhocTextForLang(lang, QStringLiteral("Invoice recipient: not chosen"),
                               QStringLiteral("Destinatario de la factura: sin elegir"),
                               QStringLiteral("发票抬头：未选择"),
                               PosAdhocTexts{.zhTW = QStringLiteral("發票抬頭：未選擇")});
  } else if (!recipient) {
    text = posAdhocTextForLang(lang, QStringLiteral("Invoice recipient: final consumer"),
                               QStringLiteral("Destinatario de la factura: consumidor final"),
                               QStringLiteral("发票抬头：最终消费者"),
                               PosAdhocTexts{.zhTW = QStringLiteral("發票抬頭：最終消費者")});
  } else {
    // A recipient named "N" with identifier "123" reads "N · 123". The dereference is valid
    // because the branch above has taken the empty case.
    text = recipient->name + QStringLiteral(" · ") + recipient->identifier;
  }
  auto* label = new QLabel(text, card);
  // The name and identifier are entered data, so they must not be interpreted as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  row->addWidget(label, 1);
  auto* change = new PosButton(PosButton::Look::outlined, posT(lang, "common.edit"), card);
  change->setObjectName(QStringLiteral("settlement-edit-fiscal-recipient"));
  change->setEnabled(canEdit);
  // The tooltip is set only on the disabled button, where it explains why a click does nothing.
  if (!canEdit)
    change->setToolTip(settlementUnavailableText(lang, SettlementNeighbour::fiscalRecipient));
  // An empty function is not connected, since calling one would throw on the click. The card is
  // the connection's context, so the callback goes away with the card.
  if (edit) QObject::connect(change, &QAbstractButton::clicked, card, edit);
  row->addWidget(change);
  return card;
}

// Any value other than `action` yields the explanation, so a third enumerator would need its own
// branch here.
QString settlementAbandonText(const QString& lang, SettlementAbandonText which) {
  if (which == SettlementAbandonText::action)
    return posAdhocTextForLang(lang, QStringLiteral("Close without collecting"),
                               QStringLiteral("Cerrar sin cobrar"), QStringLiteral("不收款并关闭"),
                               PosAdhocTexts{.zhTW = QStringLiteral("不收款並關閉")});
  return posAdhocTextForLang(
      lang,
      QStringLiteral("The original payment is not recorded at the service and cannot be sent "
                     "again. A manager can close it without collecting."),
      QStringLiteral("El pago original no consta en el servicio y no se puede volver a enviar. "
                     "Un responsable puede cerrarlo sin cobrar."),
      QStringLiteral("原始付款在服务端没有记录，也无法再次发送。经理可将其关闭，不收款。"),
      PosAdhocTexts{.zhTW = QStringLiteral(
                        "原始付款在服務端沒有記錄，也無法再次傳送。經理可將其關閉，不收款。")});
}

}  // namespace pos
