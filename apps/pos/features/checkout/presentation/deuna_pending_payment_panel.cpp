/*
 * Shows a payment that waits for the customer to scan a QR code. Everything is built in the
 * constructor from the values given, so a receipt that arrives later needs a new panel. Without a
 * receipt or a QR payload there is just a progress indicator. The panel does not find out by
 * itself whether the payment has arrived; its two buttons pass the work to the caller's actions.
 */
#include "apps/pos/features/checkout/presentation/deuna_pending_payment_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "apps/pos/features/checkout/presentation/checkout_qr_code.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// English, Spanish, and one Chinese text for both Chinese locales; English elsewhere.
QString deunaText(const QString& lang, const QString& en, const QString& es, const QString& zh) {
  // Compares the start of the language code, so regional forms such as "es-EC" or "zh-TW" match as
  // well.
  if (lang.startsWith(QLatin1String("es"))) return es;
  if (lang.startsWith(QLatin1String("zh"))) return zh;
  return en;
}

QLabel* centred(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text shows any markup characters in the text as they are instead of interpreting them.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

DeunaPendingPaymentPanel::DeunaPendingPaymentPanel(
    const std::optional<CheckoutPaymentReceipt>& receipt, const QString& currency,
    const QColor& heading, DeunaPendingPaymentActions actions, const QString& lang, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("deuna-pending-payment"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);
  // An absent receipt and an empty payload are treated alike. The early return means that the
  // amount, the code and the buttons do not exist in this case.
  if (!receipt || receipt->qrPayload.isEmpty()) {
    layout->addWidget(new PosProgressIndicator(this), 0, Qt::AlignCenter);
    return;
  }
  auto* title = centred(
      deunaText(lang, QStringLiteral("Awaiting Deuna! payment"),
                QStringLiteral("Cobro pendiente con Deuna!"), QStringLiteral("等待 Deuna! 付款")),
      this);
  title->setFont(posFont(18, QFont::Bold));
  title->setStyleSheet(QStringLiteral("color: %1;").arg(heading.name()));
  layout->addWidget(title);
  // The amount is in minor units and comes from the receipt, while the currency is the caller's.
  auto* amount = centred(formatMoneyMinor(receipt->amountMinor, currency), this);
  amount->setObjectName(QStringLiteral("deuna-pending-amount"));
  amount->setFont(posFont(28, QFont::Black));
  layout->addWidget(amount);
  // A quiet zone of 12 on each side leaves 236 of the 260 pixels for the code.
  auto* qr = new CheckoutQrCodeView(receipt->qrPayload, 260, 12, this);
  qr->setObjectName(QStringLiteral("deuna-pending-qr"));
  layout->addWidget(qr, 0, Qt::AlignCenter);
  layout->addWidget(centred(
      deunaText(lang,
                QStringLiteral("Ask the customer to scan. Do not close the table until payment is "
                               "confirmed."),
                QStringLiteral("El cliente debe escanear el código. No cierre la mesa hasta que "
                               "el pago aparezca confirmado."),
                QStringLiteral("请顾客扫码。付款确认前请勿关闭餐桌。")),
      this));
  // The expiry is shown just as the receipt has it, without parsing or time zone conversion; an
  // empty one drops the line.
  if (!receipt->expiresAt.isEmpty()) {
    auto* valid = centred(deunaText(lang, QStringLiteral("Valid until"),
                                    QStringLiteral("Válido hasta"), QStringLiteral("有效期至")) +
                              QLatin1Char(' ') + receipt->expiresAt,
                          this);
    valid->setObjectName(QStringLiteral("deuna-pending-valid-until"));
    valid->setStyleSheet(QStringLiteral("color: #667085; font-size: 12px;"));
    layout->addWidget(valid);
  }
  auto* row = new QHBoxLayout;
  // Equal stretches before and after the buttons keep the pair centred.
  row->addStretch(1);
  auto* print =
      new PosButton(PosButton::Look::outlined,
                    deunaText(lang, QStringLiteral("Print QR"), QStringLiteral("Imprimir QR"),
                              QStringLiteral("打印二维码")),
                    this);
  print->setObjectName(QStringLiteral("deuna-print-qr"));
  print->setPosIcon(PosIcon::print);
  // An empty std::function throws when called, so it is not connected and the button then does
  // nothing. With the panel as context, the connection ends when the panel is destroyed.
  if (actions.print) connect(print, &QAbstractButton::clicked, this, actions.print);
  auto* check =
      new PosButton(PosButton::Look::filled,
                    deunaText(lang, QStringLiteral("Check payment"),
                              QStringLiteral("Comprobar pago"), QStringLiteral("查询付款")),
                    this);
  check->setObjectName(QStringLiteral("deuna-check-payment"));
  check->setPosIcon(PosIcon::refresh);
  // Each click runs the action again, as the panel keeps no busy state of its own.
  if (actions.check) connect(check, &QAbstractButton::clicked, this, actions.check);
  row->addWidget(print);
  row->addWidget(check);
  row->addStretch(1);
  layout->addLayout(row);
}

}  // namespace pos

#include "moc_deuna_pending_payment_panel.cpp"
