// Finishing a split once nothing is left to collect: the order is confirmed paid, a postpaid
// table party is completed and closed, the ticket the split belongs to is cleared and the
// tables are refreshed. Whatever cannot be confirmed is only a notice: the payment stands.
#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/checkout/domain/settlement_state.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

// finishPaidSplit asks this at the start and again when an await returns, before it touches the
// dialog. It holds only while the dialog is open, the caller's repository is still the current
// one, and the session, scope and shift are those stored for the split.
bool RealSplitDialog::sameRuntime(const std::shared_ptr<CheckoutRepository>& repository) const {
  if (closed_ || !repository || repository != this->repository()) return false;
  // The session state is compared by object: a replaced state fails even when equal.
  const auto& session = services_.settlement.controller.session;
  if (!session || session() != splitSession_) return false;
  // An unset scope key or shift fails too, so a split with nothing recorded never counts as a
  // match.
  const auto context = commandContext();
  return context && scopeKey_ && shiftId_ && context->scope() == *scopeKey_ &&
         context->shiftId() == *shiftId_;
}

QString RealSplitDialog::completionUnconfirmedText() const {
  return posAdhocTextForLang(
      langCode(),
      QStringLiteral("Payment confirmed. Order completion or table clearance is not confirmed. "
                     "Check the table status."),
      QStringLiteral("Pago confirmado. No se ha confirmado el cierre del pedido ni la liberación "
                     "de la mesa. Revisa el estado de la mesa."),
      QStringLiteral("付款已确认。订单完成或清台尚未确认，请检查餐桌状态。"),
      PosAdhocTexts{
          .fr = QStringLiteral("Paiement confirmé. La clôture de la commande ou la libération de "
                               "la table n’est pas confirmée. Vérifiez l’état de la table."),
          .de = QStringLiteral("Zahlung bestätigt. Der Abschluss der Bestellung oder die Freigabe "
                               "des Tisches ist nicht bestätigt. Prüfen Sie den Tischstatus."),
          .it = QStringLiteral("Pagamento confermato. Il completamento dell’ordine o la "
                               "liberazione del tavolo non sono confermati. Controlla lo stato "
                               "del tavolo."),
          .pt = QStringLiteral("Pagamento confirmado. A conclusão do pedido ou a libertação da "
                               "mesa não está confirmada. Verifique o estado da mesa."),
          .zhTW = QStringLiteral("付款已確認。訂單完成或清桌尚未確認，請檢查餐桌狀態。")});
}

// Works through self instead of this and takes both arguments by value, because the dialog may be
// destroyed at any co_await while the copies live on in the coroutine frame. The order is read
// again first, and nothing further happens unless it reads back as paid.
QCoro::Task<> RealSplitDialog::finishPaidSplit(QPointer<RealSplitDialog> self,
                                               std::shared_ptr<CheckoutRepository> repository) {
  if (!self || !self->state_.order || !self->sameRuntime(repository)) co_return;
  self->mutate([](RealSplitState& s) { s.completionText.clear(); });
  const QString notice = self->completionUnconfirmedText();
  // Used after awaits and from the catch block, so it checks the dialog and its runtime itself
  // before writing the notice.
  const auto noticeIfSame = [&self, &repository, &notice] {
    if (self && self->sameRuntime(repository))
      self->mutate([&](RealSplitState& s) { s.completionText = notice; });
  };
  try {
    const CheckoutOrder before = *self->state_.order;
    auto reading = repository->getOrder(before.id);
    const CheckoutResult<CheckoutOrder> read = co_await std::move(reading);
    if (!self || !self->sameRuntime(repository)) co_return;
    // read.value() is reached only once isSuccess() holds. The status is compared in lower case:
    // "PAID" passes, "partially_paid" does not.
    const bool paid = read.isSuccess() && read.value().id == before.id &&
                      read.value().currency == self->currency() &&
                      read.value().paymentStatus.toLower() == QLatin1String("paid");
    // Without a confirmed payment the ticket and the tables are left as they are.
    if (!paid) {
      noticeIfSame();
      co_return;
    }
    const CheckoutOrder order = read.value();
    self->mutate([&](RealSplitState& s) { s.order = order; });
    self->publishLoadedBill();
    // This copy keeps the cashier alive across the awaits and is compared with the controller's
    // current cashier before the ticket is cleared.
    const std::shared_ptr<SettlementCashier> cashier =
        self->services_.settlement.controller.cashier;
    if (checkoutOrderSupportsAutomaticTableClear(order)) {
      // Stays false when there is no cashier, so that case ends in the notice too. The notice does
      // not stop the steps below.
      bool closed = false;
      if (cashier) {
        auto closing = cashier->completeAndClosePaidOrderPartyAfterSettlement(order.id);
        closed = co_await std::move(closing);
      }
      if (!self || !self->sameRuntime(repository)) co_return;
      if (!closed) noticeIfSame();
    } else if (order.orderType == QLatin1String("dine_in") &&
               order.checkoutMode == QLatin1String("postpaid")) {
      // A postpaid dine-in order outside the automatic clearance gets the notice without an
      // attempt; other orders pass silently.
      noticeIfSame();
    }
    // The ticket is cleared only while it still is this order's: the cashier may have
    // replaced it meanwhile.
    if (self->ticketContext_ && cashier && self->services_.settlement.controller.cashier == cashier)
      cashier->clearTicketAfterOwnedSettlement(*self->ticketContext_, order.id, order.orderNo);
    // Runs even if the ticket was left alone. The dialog is not used after this await, so no check
    // follows.
    if (cashier) {
      auto refreshing = cashier->refreshTables();
      co_await std::move(refreshing);
    }
  } catch (...) {
    // Nothing thrown inside the try block leaves the coroutine.
    noticeIfSame();
  }
}

}  // namespace pos
