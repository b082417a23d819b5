/*
 * Rebuilds the totals from one cashier state on each render: old rows are discarded, then amounts,
 * notices and retry buttons are added from top to bottom. One flag, unconfirmed(), decides whether
 * charges, discount and tax appear and whether the due shows a figure. Retry buttons run nothing
 * themselves; they emit a signal for the owner to act on, and the outcome appears with the next
 * render.
 */
#include "apps/pos/features/cashier/presentation/cashier_totals_block.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"

namespace pos {

namespace {

QFont totalsFont(const QFont& base, int pixelSize, int weight) {
  QFont font = base;
  font.setPixelSize(pixelSize);
  // The cast is needed because setWeight takes the enum, while callers also pass plain numbers
  // such as 800 and 900.
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace

// Creating the layout with this as parent installs it on the widget, which then owns it; rows_
// needs no delete.
CashierTotalsBlock::CashierTotalsBlock(QWidget* parent)
    : QWidget(parent), rows_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("ticket-totals"));
  rows_->setContentsMargins(12, 6, 12, 4);
  rows_->setSpacing(4);
  installCashierDisabledReasonTips(this);
}

// The demo flag masks only the new-order preview. The other three causes hide the amounts in a
// demo session as well, so render() applies the same demo test to its notice.
bool CashierTotalsBlock::unconfirmed(const CashierState& state, bool demoSession) {
  const bool waitingForNewOrder = !demoSession && state.awaitingNewOrderPreview();
  return waitingForNewOrder || state.awaitingAppendPreview() || state.loadedOrderFactsPending ||
         state.loadedBenefitRecoveryPending();
}

void CashierTotalsBlock::clear() {
  // takeAt hands over the layout item but not its widget, so the two are released separately. The
  // rows are all added as widgets, so no nested layout has to be emptied here.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    // A retry button may be the sender of the signal that redraws: detach now, free later.
    cashierDiscardLater(item->widget());
    delete item;
  }
}

// Returns the row so that render() can restyle the due line. The child names "label" and "amount"
// are what it searches for, so renaming them would silently lose that styling.
QWidget* CashierTotalsBlock::addRow(const QString& label, const QString& amount,
                                    const char* objectName) {
  auto* row = new QWidget(this);
  row->setObjectName(QString::fromLatin1(objectName));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* labelWidget = new QLabel(label, row);
  // Plain text keeps a label such as "<b>Service</b>" literal; QLabel's default would detect it as
  // rich text.
  labelWidget->setTextFormat(Qt::PlainText);
  labelWidget->setObjectName(QStringLiteral("label"));
  auto* amountWidget = new QLabel(amount, row);
  amountWidget->setTextFormat(Qt::PlainText);
  amountWidget->setObjectName(QStringLiteral("amount"));
  amountWidget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(labelWidget, 1);
  layout->addWidget(amountWidget);
  rows_->addWidget(row);
  return row;
}

void CashierTotalsBlock::addNotice(const QString& text, const char* objectName) {
  auto* notice = new QLabel(text, this);
  notice->setObjectName(QString::fromLatin1(objectName));
  notice->setTextFormat(Qt::PlainText);
  notice->setWordWrap(true);
  notice->setFont(totalsFont(font(), 12, QFont::Normal));
  rows_->addWidget(notice);
}

// Two separate reasons can disable the button: enabled is false for the length of a submission,
// available is false when nobody handles the retry. Only the second attaches an explanation.
void CashierTotalsBlock::addRetry(const char* objectName, bool enabled, bool available,
                                  void (CashierTotalsBlock::*signal)()) {
  auto* button = new QPushButton(posT(langCode_, "common.retry"), this);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setEnabled(enabled && available);
  if (!available) setCashierDisabledReason(button, cashierCommandUnavailableText(langCode_));
  // The signal arrives as a member pointer, so one helper serves all the retries. The parentheses
  // are required because a call binds tighter than ->*.
  connect(button, &QPushButton::clicked, this, [this, signal] { emit(this->*signal)(); });
  rows_->addWidget(button, 0, Qt::AlignLeft);
}

void CashierTotalsBlock::render(const CashierState& state, bool demoSession,
                                const CashierTotalsRetries& retries) {
  clear();
  // Must be set before the first addRetry call, which reads the member for its button text and
  // disabled reason.
  langCode_ = state.langCode;
  const QString& lang = langCode_;
  const auto money = [&state](qint64 minor) { return formatMoneyMinor(minor, state.currency); };
  const bool hidden = unconfirmed(state, demoSession);

  // The subtotal stands even while other amounts are unconfirmed; only the rows after it depend on
  // hidden.
  addRow(posT(lang, "ticket.subtotal"), money(state.ticketSubtotalMinor()), "ticket-subtotal");
  if (!hidden) {
    for (const LoadedOrderCharge& charge : state.ticketCharges())
      addRow(charge.label, money(charge.amountMinor), "ticket-charge");
    // The row stands also without a discount; a zero carries no minus sign.
    const qint64 discount = state.ticketDiscountMinor();
    // A discount of 250 minor units shows as "-" followed by the formatted 250; 0 is formatted
    // without a sign.
    addRow(posT(lang, "ticket.discount"),
           discount > 0 ? QStringLiteral("-") + money(discount) : money(discount),
           "ticket-discount");
    if (state.ticketTaxMinor() > 0) {
      // Any mode other than "inclusive", an empty one included, is labelled as tax added on top.
      const bool inclusive = state.ticketTaxPriceMode() == QLatin1String("inclusive");
      addRow(posT(lang, inclusive ? "ticket.tax_included" : "ticket.tax_added"),
             money(state.ticketTaxMinor()), "ticket-tax");
    }
  }

  QWidget* due = addRow(posT(lang, "ticket.due"),
                        hidden ? QStringLiteral("—") : money(state.dueMinor()), "ticket-due");
  {
    if (auto* label = due->findChild<QLabel*>(QStringLiteral("label")))
      label->setFont(totalsFont(font(), 17, 800));
    if (auto* amount = due->findChild<QLabel*>(QStringLiteral("amount"))) {
      amount->setFont(totalsFont(font(), 24, 900));
      amount->setStyleSheet(QStringLiteral("color: #0d47a1;"));
    }
  }

  // Retries are blocked while a submission runs, so that a refresh is not started from here in the
  // middle of it.
  const bool retryEnabled = !state.submitting;
  // A pending benefit recovery takes precedence over pending order facts: with both set, only the
  // recovery notice and its retry appear. The preview notices further down are tested
  // independently and can appear in addition.
  if (state.loadedBenefitRecoveryPending()) {
    const CashierLoadedRecoveryKind kind = cashierLoadedRecoveryKind(state);
    addNotice(cashierLoadedRecoveryNotice(state, lang), cashierLoadedRecoveryNoticeKey(kind));
    addRetry(cashierLoadedRecoveryRetryKey(kind), retryEnabled, retries.loadedRecovery,
             &CashierTotalsBlock::retryLoadedRecoveryRequested);
  } else if (state.loadedOrderFactsPending) {
    addNotice(cashierLoadedOrderFactsNotice(lang), "ticket-loaded-order-facts-notice");
    addRetry("ticket-refresh-loaded-order-facts", retryEnabled, retries.loadedFacts,
             &CashierTotalsBlock::refreshLoadedFactsRequested);
  }
  if (!demoSession && state.awaitingNewOrderPreview()) {
    addNotice(posAdhocTextForLang(
                  lang, QStringLiteral("Total not confirmed. Checking prices, charges and tax."),
                  QStringLiteral("Total sin confirmar. Comprobando precios, cargos e impuestos."),
                  QStringLiteral("总额未确认。正在核对价格、附加费和税费。"),
                  {.zhTW = QStringLiteral("總額未確認。正在核對價格、附加費和稅費。")}),
              "ticket-preview-notice");
    // Without an error the check counts as still under way, so the notice stands alone; the retry
    // comes with the error text.
    if (!state.promotionPreviewError.isEmpty()) {
      addNotice(state.promotionPreviewError, "ticket-preview-error");
      addRetry("ticket-retry-preview", retryEnabled, retries.newOrderPreview,
               &CashierTotalsBlock::refreshNewOrderPreviewRequested);
    }
  }
  // No demo test here, in line with unconfirmed(), which also counts this preview in a demo
  // session.
  if (state.awaitingAppendPreview()) {
    addNotice(
        posAdhocTextForLang(
            lang,
            QStringLiteral("Checking the total with added items. The original order is unchanged."),
            QStringLiteral("Comprobando el total con los artículos añadidos. El pedido "
                           "original no cambia."),
            QStringLiteral("正在核对加菜后的总额。原订单未改变。"),
            {.zhTW = QStringLiteral("正在核對加菜後的總額。原訂單未改變。")}),
        "ticket-append-preview-notice");
    if (!state.appendPreviewError.isEmpty()) {
      addNotice(state.appendPreviewError, "ticket-append-preview-error");
      addRetry("ticket-retry-append-preview", retryEnabled, retries.appendPreview,
               &CashierTotalsBlock::refreshAppendPreviewRequested);
    }
  }
  if (state.loadedBillPartiallyPaid()) {
    // A total of 5000 with 2000 paid leaves 3000. The floor of 0 keeps a paid amount above the
    // total from showing as a negative remainder.
    const qint64 remaining =
        std::max<qint64>(0, state.loadedBillTotalMinor - state.loadedBillPaidMinor);
    auto* progress =
        new QLabel(posT(lang, "ticket.loaded_bill_progress",
                        {{"paid", money(state.loadedBillPaidMinor)}, {"due", money(remaining)}}),
                   this);
    progress->setObjectName(QStringLiteral("ticket-loaded-bill-progress"));
    progress->setTextFormat(Qt::PlainText);
    progress->setAlignment(Qt::AlignRight);
    progress->setFont(totalsFont(font(), 12, QFont::Normal));
    rows_->addWidget(progress);
  }
}

}  // namespace pos

#include "moc_cashier_totals_block.cpp"
