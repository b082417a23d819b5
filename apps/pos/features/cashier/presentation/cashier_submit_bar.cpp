/*
 * Rebuilds the foot of the ticket panel from the cashier state: notices first, then the submit
 * button, joined by a second button when a submission awaits recovery. Each render discards the
 * previous widgets and derives texts, icon and enabled state anew, so nothing carries over between
 * calls. The bar changes no state itself; clicks leave as signals.
 */
#include "apps/pos/features/cashier/presentation/cashier_submit_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ticket_notices.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

CashierSubmitBar::CashierSubmitBar(QWidget* parent)
    : QWidget(parent), rows_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("ticket-submit-bar"));
  rows_->setContentsMargins(12, 2, 12, 6);
  rows_->setSpacing(6);
  // Installed once on the bar, which outlives its buttons; the reason is looked up under the
  // pointer, so rebuilt buttons need no new filter.
  installCashierDisabledReasonTips(this);
}

// A demo session doesn't wait for a preview, and neither does the retry of a submission under
// recovery.
bool CashierSubmitBar::waiting(const CashierState& state, bool demoSession) {
  return !demoSession && !state.submissionRecoveryPending && state.awaitingNewOrderPreview();
}

// An empty ticket doesn't ask for a table yet, even when its order will need one.
bool CashierSubmitBar::tableNeeded(const CashierState& state) {
  return state.needsTable() && !state.lines.isEmpty();
}

// Takes only the top-level widgets of the column; the buttons of a paired row go with the row that
// is their parent.
void CashierSubmitBar::clear() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    // The button may be the sender of the signal that redraws: detach now, free later.
    cashierDiscardLater(item->widget());
    delete item;
  }
}

QWidget* CashierSubmitBar::addText(const QString& text, const char* objectName,
                                   const QString& style) {
  auto* label = new QLabel(text, this);
  label->setObjectName(QString::fromLatin1(objectName));
  // Plain text shows characters such as < in a message as they are, instead of reading them as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(style);
  rows_->addWidget(label);
  return label;
}

void CashierSubmitBar::render(const CashierState& state, bool demoSession, bool submitAvailable,
                              bool printerDown, CashierSubmitBarRecovery recovery) {
  clear();
  const QString& lang = state.langCode;
  const QString errorStyle = QStringLiteral("color: #c62828; font-size: 12px; font-weight: 800;");
  // Comes after clear(), so the bar is left empty while this recovery is pending.
  if (state.loadedBenefitRecoveryPending()) return;

  // A loaded order that isn't being appended to has no submit button. The bar stays empty until
  // there is an error, and then shows it with a way to continue, unless the ticket is locked or
  // continuation is blocked.
  if (state.isLoaded() && !state.appendModeActive) {
    if (state.submitError.isEmpty()) return;
    addText(state.submitError, "ticket-existing-order-notice", errorStyle);
    const OrderContinuation continuation = state.orderContinuation();
    if (!state.ticketEditLocked() && continuation != OrderContinuation::blocked) {
      auto* button = new QPushButton(
          posT(lang, continuation == OrderContinuation::newSameTable ? "ticket.new_same_table"
                                                                     : "ticket.start_append"),
          this);
      button->setObjectName(QStringLiteral("ticket-continue-order"));
      button->setFlat(true);
      button->setEnabled(!state.submitting);
      connect(button, &QPushButton::clicked, this, &CashierSubmitBar::continueRequested);
      rows_->addWidget(button, 0, Qt::AlignLeft);
    }
    return;
  }

  if (state.submissionRecoveryPending)
    addText(cashierSubmissionRecoveryNotice(lang), "ticket-submission-recovery-notice", {});
  // At most one of these notices appears, and an error outranks the last order's number: after
  // order 12 went through, a failed next attempt shows the error only.
  if (!state.submitError.isEmpty()) {
    addText(state.submitError, "ticket-submit-error", errorStyle);
  } else if (!state.lastOrderNo.isEmpty() && printerDown) {
    // The service has the order, but its kitchen ticket cannot have printed yet.
    addText(posAdhocTextForLang(
                lang, QStringLiteral("Submitted %1; the kitchen ticket waits for the printer"),
                QStringLiteral("Enviado %1; el ticket de cocina espera a la impresora"),
                QStringLiteral("已提交 %1；厨房单等待打印机恢复"))
                .arg(state.lastOrderNo),
            "ticket-submitted-notice", QStringLiteral("color: #b26a00;"));
  } else if (!state.lastOrderNo.isEmpty()) {
    addText(posT(lang, "ticket.submitted_notice", {{"order", state.lastOrderNo}}),
            "ticket-submitted-notice", QStringLiteral("color: #2e7d32;"));
  }
  // Computed once, so that the banner, the label, the icon and the signal's argument agree.
  const bool needsTable = tableNeeded(state);
  if (needsTable) {
    addText(
        QStringLiteral("ⓘ ") + posT(lang, "ticket.table_required_banner"),
        "ticket-table-required-banner",
        QStringLiteral("background: #fff3cd; color: #6d4c00; padding: 6px; border-radius: 6px;"));
  }

  // The order of the cases matters: a retry in progress has both flags set and must read as
  // submitting, not as another retry. A pending recovery likewise outranks append mode.
  QString label;
  if (state.submitting)
    label = posT(lang, "ticket.submitting");
  else if (state.submissionRecoveryPending)
    label = posT(lang, "common.retry");
  else if (state.isLoaded() && state.appendModeActive)
    label = posT(lang, "ticket.submit_append");
  else
    label = posT(lang, needsTable ? "ticket.resolve_order_context" : "ticket.submit_order");
  auto* button = new QPushButton(label, this);
  button->setObjectName(QStringLiteral("ticket-submit"));
  button->setMinimumHeight(46);
  const PosIcon icon = state.submitting ? PosIcon::hourglassTop
                       : needsTable     ? PosIcon::route
                                        : PosIcon::send;
  button->setIcon(posIcon(icon, button->palette().color(QPalette::ButtonText), 20));
  button->setIconSize(QSize(20, 20));
  // resendAllowed counts only during a recovery; an ordinary submission ignores it.
  const bool resendBarred = state.submissionRecoveryPending && !recovery.resendAllowed;
  // Every condition must hold. Only an unavailable command or a barred resend gets a reason text
  // below, the unavailable command first when both apply.
  button->setEnabled(submitAvailable && state.canSubmit() && !waiting(state, demoSession) &&
                     !resendBarred);
  if (!submitAvailable)
    setCashierDisabledReason(button, cashierCommandUnavailableText(lang));
  else if (resendBarred)
    setCashierDisabledReason(
        button, posAdhocTextForLang(
                    lang, QStringLiteral("Only the staff member who sent it can resend it."),
                    QStringLiteral("Solo el empleado que lo envió puede reenviarlo."),
                    QStringLiteral("只有提交它的员工才能重新提交。"),
                    {.zhTW = QStringLiteral("只有提交它的員工才能重新提交。")}));
  // The value is captured as drawn, so a tap asks for what the label offered: resolving the table
  // or submitting the order.
  connect(button, &QPushButton::clicked, this,
          [this, needsTable] { emit submitRequested(needsTable); });
  // The usual case ends here with the button across the full width; the pair needs a pending
  // recovery and an offer to abandon it.
  if (!state.submissionRecoveryPending || !recovery.abandonOffered) {
    rows_->addWidget(button);
    return;
  }
  // The retry and the way out side by side, so the ticket's lines keep their room.
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("ticket-submit-row"));
  auto* pair = new QHBoxLayout(row);
  pair->setContentsMargins(0, 0, 0, 0);
  pair->setSpacing(8);
  // The button moves from the bar into the row, so the next clear() discards it together with its
  // neighbour.
  button->setParent(row);
  auto* abandon = new QPushButton(
      posAdhocTextForLang(lang, QStringLiteral("Ask a manager"),
                          QStringLiteral("Pedir al encargado"), QStringLiteral("请经理处理"),
                          {.zhTW = QStringLiteral("請經理處理")}),
      row);
  abandon->setObjectName(QStringLiteral("ticket-submission-abandon"));
  abandon->setMinimumHeight(46);
  abandon->setIcon(posIcon(PosIcon::badge, abandon->palette().color(QPalette::ButtonText), 20));
  abandon->setIconSize(QSize(20, 20));
  // Independent of resendBarred, so staff who may not resend still have this way on; only a
  // submission in progress disables it.
  abandon->setEnabled(!state.submitting);
  connect(abandon, &QPushButton::clicked, this, &CashierSubmitBar::abandonRequested);
  // Equal stretch factors share the row's spare width evenly between the two buttons.
  pair->addWidget(button, 1);
  pair->addWidget(abandon, 1);
  rows_->addWidget(row);
}

}  // namespace pos

#include "moc_cashier_submit_bar.cpp"
