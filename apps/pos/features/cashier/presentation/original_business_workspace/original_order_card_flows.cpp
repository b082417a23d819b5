// The card's flows: each opens its dialog, then checks that the card still exists and that the
// controller's check named for the act still holds before it calls the act. After an await the
// card's latest view of its order is used (the workspace may have shown a new snapshot); the
// generation stays the one the card was built with.
#include <QLabel>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_prepayment_refund_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_refund_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_fiscal_print_dialog.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_quotes.h"
#include "apps/pos/features/cashier/presentation/original_order_mutation_dialog.h"
#include "apps/pos/features/cashier/presentation/original_order_pricing_dialog.h"
#include "apps/pos/shared/business/application/original_prepaid_consumption_adjustment_runtime.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"

namespace pos {

namespace {

using CardController = QPointer<OriginalBusinessController>;

// The dialogs give a QList while the controller's acts take a std::vector; the order is kept and
// an empty list gives an empty vector.
std::vector<OriginalOrderVoidSelection> voidSelections(
    const QList<OriginalOrderVoidSelection>& list) {
  return std::vector<OriginalOrderVoidSelection>(list.begin(), list.end());
}

using KeptFinalIntent = std::shared_ptr<std::optional<LocalCashFinalPrepaymentIntent>>;

// The settlement dialog's save: the intent with the confirmed recipient, kept for the flow.
QCoro::Task<bool> cardPrepareFinal(CardController c, QPointer<OriginalOrderCard> card,
                                   OriginalCashFinalPrepaymentQuote quote, qint64 generation,
                                   OriginalCashRecipient recipient, KeptFinalIntent kept) {
  // False tells the dialog that nothing was saved, here because the controller or the card is
  // gone.
  if (!c || !card) co_return false;
  std::optional<FiscalCashInvoiceRecipient> given;
  // A null recipient pointer means that none was chosen and goes to the controller as an empty
  // optional.
  if (recipient) given = *recipient;
  // The card's view is read now, not when the dialog opened, and copied, so the argument stays
  // valid during the await even if the card is destroyed or updated.
  const OriginalBusinessOrderView view = card->view();
  auto preparing = c->prepareCashFinalPrepaymentIntent(view, quote, generation, given);
  std::optional<LocalCashFinalPrepaymentIntent> intent = co_await preparing;
  if (intent) *kept = std::move(intent);
  co_return kept->has_value();
}

// The manager check of the abandon dialog: the manager's number and PIN go to the controller's
// abandon, which signs the manager in itself; the dialog learns only whether it was set aside.
class CardAbandonCheck : public PosSupervisedAbandonCheck {
 public:
  CardAbandonCheck(CardController controller, QPointer<OriginalOrderCard> card,
                   OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 generation)
      : controller_(std::move(controller)),
        card_(std::move(card)),
        intent_(std::move(intent)),
        generation_(generation) {}

  // Turns the controller's yes or no into a check result. The result starts as unavailable, so a
  // missing controller or card, an outdated context and a refused abandon all look alike to the
  // dialog; only a true answer changes it.
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    PosManagerCheckResult result;
    result.failure = PosManagerCheckFailure::unavailable;
    // The PIN is moved out of the request and later on into the controller's call, so this
    // function makes no copy of it.
    QString pin = std::move(request.pin);
    // Declared after the PIN and therefore destroyed before it, so the guard's destructor still
    // finds the string it was given, on every way out.
    const PosPinWipe wipe{pin};
    if (!controller_ || !card_) co_return result;
    // A copy, because the card may disappear while the controller is working.
    const OriginalBusinessOrderView view = card_->view();
    if (!controller_->isPrepaidConsumptionAdjustmentContextCurrent(view, generation_))
      co_return result;
    const QString staffNo = request.staffNo;
    auto abandoning = controller_->abandonPrepaidConsumptionAdjustment(view, intent_, generation_,
                                                                       staffNo, std::move(pin));
    const bool abandoned = co_await abandoning;
    if (abandoned) {
      result.failure = PosManagerCheckFailure::none;
      // The permission reported is the one the dialog asked for; the controller's true answer is
      // what it rests on.
      result.manager = PosVerifiedManager{staffNo, {request.permission}};
    }
    co_return result;
  }

 private:
  CardController controller_;
  QPointer<OriginalOrderCard> card_;
  OriginalPrepaidConsumptionAdjustmentIntent intent_;
  qint64 generation_;
};

// The yes/no question of a flow; only its confirm button answers yes.
QCoro::Task<bool> cardConfirm(QWidget* context, QString language, QString title, QString message,
                              QString name) {
  PosConfirmDialogOptions options;
  options.title = std::move(title);
  options.message = std::move(message);
  options.cancelLabel = posT(language, "common.cancel");
  options.confirmLabel = posT(language, "common.confirm");
  options.objectName = std::move(name);
  auto asking = showPosConfirmDialog(context, std::move(options));
  const bool yes = co_await asking;
  co_return yes;
}

}  // namespace

// Picks the recipient the settlement dialog starts with: the one in the saved intent, else the one
// the quote carries from the original invoice, else none. With a saved recipient A and a quoted B
// the dialog starts with A; without a saved one it starts with B.
OriginalCashRecipient originalFinalRecipientPreset(
    const std::optional<LocalCashFinalPrepaymentIntent>& intent,
    const OriginalCashFinalPrepaymentQuote& quote) {
  std::optional<FiscalCashInvoiceRecipient> saved;
  if (intent) {
    // Kept in a local so that the iterator found below points into an object that is still alive.
    const nlohmann::ordered_json request = intent->request().values();
    const auto found = request.find("invoice_recipient");
    // A missing key and a JSON null both count as no saved recipient, so either falls through to
    // the quote's.
    if (found != request.end() && !found->is_null())
      saved = FiscalCashInvoiceRecipient::fromJson(*found);
  }
  if (!saved) saved = quote.originalInvoiceRecipient();
  // The null pointer stands for no recipient; cardPrepareFinal reads it the same way.
  if (!saved) return {};
  return std::make_shared<const FiscalCashInvoiceRecipient>(*saved);
}

// Asks the controller for a refund quote on behalf of the dialog. The parameters are taken by
// value so that they live in this coroutine's frame until the answer comes, whatever happens to
// the dialog's callback; no controller gives no quote.
QCoro::Task<std::optional<OriginalCashRefundQuote>> originalRefundQuote(
    QPointer<OriginalBusinessController> c, OriginalBusinessOrderView view,
    nlohmann::ordered_json selections, qint64 generation, QString shiftNo, qint64 tipMinor) {
  if (!c) co_return std::nullopt;
  auto quoting = c->quoteRefundCash(view, selections, generation, shiftNo, tipMinor);
  std::optional<OriginalCashRefundQuote> quote = co_await quoting;
  co_return quote;
}

// Works like originalRefundQuote, but the refund is described by a meal amount and the advance's
// payment number instead of by selected lines.
QCoro::Task<std::optional<OriginalCashPrepaymentRefundQuote>> originalAdvanceRefundQuote(
    QPointer<OriginalBusinessController> c, OriginalBusinessOrderView view, qint64 mealMinor,
    QString paymentNo, qint64 generation, QString shiftNo, qint64 tipMinor) {
  if (!c) co_return std::nullopt;
  auto quoting =
      c->quoteRefundCashPrepayment(view, mealMinor, paymentNo, generation, shiftNo, tipMinor);
  std::optional<OriginalCashPrepaymentRefundQuote> quote = co_await quoting;
  co_return quote;
}

// Read from the card's present view at each call, in the view's order, so a dialog opened after a
// new snapshot gets the new lines. The list is empty when no line has units left.
QList<OriginalOrderMutationLineView> OriginalOrderCard::activeLines() const {
  QList<OriginalOrderMutationLineView> lines;
  for (const OriginalOrderMutationLineView& l : inputs_.view.fields().mutationLines)
    if (l.activeQuantity() > 0) lines.append(l);
  return lines;
}

// Judges the card's present view, so asking again after an await also covers a snapshot that
// arrived meanwhile. A missing controller gives false, which is why callers may use controller()
// directly once this was true.
bool OriginalOrderCard::mutationHolds() const {
  return controller() && controller()->isMutationContextCurrent(inputs_.view, inputs_.generation);
}

// Shared by the reduction and the abandon flow, which work on the same adjustment.
bool OriginalOrderCard::reductionHolds() const {
  return controller() && controller()->isPrepaidConsumptionAdjustmentContextCurrent(
                             inputs_.view, inputs_.generation);
}

// Asked again after each await of the final settlement, since the order may change between
// quoting, saving and applying.
bool OriginalOrderCard::finalHolds() const {
  return controller() &&
         controller()->isCashFinalPrepaymentContextCurrent(inputs_.view, inputs_.generation);
}

// Reads the adjustment's state and shows the buttons anew. It expects a live controller when it
// starts.
QCoro::Task<> OriginalOrderCard::readStranding() {
  const QPointer<OriginalOrderCard> self(this);
  const CardController c = inputs_.controller;
  // Remembered before the await for comparison afterwards: a read begun at build 3 that answers
  // when the count is 4 changes nothing.
  const int build = builds_;
  auto reading = c->readPrepaidConsumptionAdjustmentStranding(inputs_.view, inputs_.generation);
  const OriginalPrepaidAdjustmentStranding stranding = co_await reading;
  if (!self || build != builds_ || !current()) co_return;
  stranding_ = stranding;
  // The state is stored first because render() asks the controls' rules again.
  render();
}

// The dialog gets the controller, view and generation and does the rest itself. Nothing of the
// card is used after the await, so no second check follows.
QCoro::Task<> OriginalOrderCard::fiscalPrintFlow() {
  const CardController c = inputs_.controller;
  if (!c || !c->isFiscalPrintContextCurrent(inputs_.view, inputs_.generation)) co_return;
  auto showing = showOriginalFiscalPrintDialog(this, c.data(), inputs_.language, inputs_.view,
                                               inputs_.generation);
  co_await showing;
}

// Acts at once, without a dialog, so the single check before the call is enough.
QCoro::Task<> OriginalOrderCard::readyFlow() {
  if (!current()) co_return;
  auto readying = controller()->ready(inputs_.view);
  co_await readying;
}

QCoro::Task<> OriginalOrderCard::pickupFlow() {
  const QPointer<OriginalOrderCard> self(this);
  auto asking = cardConfirm(this, inputs_.language, text("pickup"), text("pickup_question"),
                            QStringLiteral("original-pickup"));
  const bool yes = co_await asking;
  // The guarded pointer must be tested first: the card may have been destroyed while the question
  // was open, and current() reads its members.
  if (!self || !yes || !current()) co_return;
  auto picking = controller()->pickup(inputs_.view);
  co_await picking;
}

QCoro::Task<> OriginalOrderCard::cashFlow() {
  const QPointer<OriginalOrderCard> self(this);
  // The dialog works with the total at the time of opening, whereas the act below gets the view
  // the card holds after the dialog.
  auto asking = showOriginalCashInput(this, inputs_.view.fields().totalMinor, inputs_.language);
  const std::optional<OriginalCashInput> input = co_await asking;
  if (!self || !input || !current()) co_return;
  auto collecting = controller()->cash(inputs_.view, *input);
  co_await collecting;
}

// Serves both the gift of one line and the discount on the order. The flag picks the dialog's
// form, the controller's check and the act, and has to be the same in all three.
QCoro::Task<> OriginalOrderCard::pricingFlow(bool gift) {
  const QPointer<OriginalOrderCard> self(this);
  // Copied because setFlags() or update() may replace the card's flags while the dialog is open.
  const std::optional<FiscalCashierPricingPolicy> policy = inputs_.flags.pricingPolicy;
  if (!policy) co_return;
  // Captures the raw card pointer, so after an await it may only be called once the guarded
  // pointer was found alive. It reads the inputs at each call and thus judges the latest view.
  const auto holds = [this, gift] {
    return controller() &&
           controller()->isPricingContextCurrent(inputs_.view, inputs_.generation, gift);
  };
  if (!holds()) co_return;
  auto asking = showOriginalOrderPricingInput(this, gift, inputs_.language, activeLines(), *policy);
  const std::optional<OriginalOrderPricingInput> input = co_await asking;
  if (!self || !input || !holds()) co_return;
  // An input without the part its mode needs, a target for a gift or a discount otherwise, leads
  // to no call.
  if (gift && input->target) {
    auto giving =
        controller()->giftItem(inputs_.view, *input->target, input->reason, inputs_.generation);
    co_await giving;
  } else if (!gift && input->discount) {
    auto discounting = controller()->discountOrder(inputs_.view, *input->discount, input->reason,
                                                   inputs_.generation);
    co_await discounting;
  }
}

QCoro::Task<> OriginalOrderCard::reasonFlow(bool cancel) {
  const QPointer<OriginalOrderCard> self(this);
  // Adding only confirms (an empty reason); cancelling asks the reason.
  auto asking = showOriginalOrderMutationReason(this, cancel, inputs_.language);
  const std::optional<QString> reason = co_await asking;
  // This tests whether there is an answer, not whether it has text: the empty reason of a
  // confirmed addition passes, a closed dialog does not.
  if (!self || !reason || !mutationHolds()) co_return;
  // Only cancelling passes the reason on. QCoro tasks start when called, so the chosen act is
  // already running before the await below.
  QCoro::Task<bool> acting = cancel ? controller()->cancelUnpaid(inputs_.view, *reason)
                                    : controller()->addItems(inputs_.view);
  co_await acting;
}

QCoro::Task<> OriginalOrderCard::voidItemsFlow() {
  const QPointer<OriginalOrderCard> self(this);
  // Only lines with units left are offered.
  auto asking = showOriginalOrderVoidInput(this, inputs_.language, activeLines());
  const std::optional<OriginalOrderVoidInput> input = co_await asking;
  if (!self || !input || !mutationHolds()) co_return;
  auto voiding =
      controller()->voidItems(inputs_.view, input->reason, voidSelections(input->selections));
  co_await voiding;
}

QCoro::Task<> OriginalOrderCard::refundFlow() {
  const QPointer<OriginalOrderCard> self(this);
  const CardController c = inputs_.controller;
  // A cash refund is bound to an open shift, so without one no dialog opens.
  if (!c || !inputs_.flags.activeShiftNo) co_return;
  const QString shiftNo = *inputs_.flags.activeShiftNo;
  // Shift, view and generation are copied so that the dialog's quotes and checks all speak of the
  // same snapshot, even if the card gets a new one meanwhile.
  const OriginalBusinessOrderView view = inputs_.view;
  const qint64 generation = inputs_.generation;
  // The callbacks hold the guarded controller and copies but not the card, so they can still be
  // called after the card is gone. Without a controller the check answers false and a quote comes
  // back empty.
  OriginalCashRefundDialogSetup setup{
      inputs_.language, shiftNo, view,
      [c, view, generation, shiftNo](nlohmann::ordered_json selections, qint64 tipMinor) {
        return originalRefundQuote(c, view, std::move(selections), generation, shiftNo, tipMinor);
      },
      [c, view, shiftNo, generation] {
        return c && c->isRefundContextCurrent(view, shiftNo, generation);
      }};
  auto asking = showOriginalCashRefundInput(this, std::move(setup), c.data(), inputs_.session);
  const std::optional<OriginalCashRefundInput> input = co_await asking;
  if (!self || !input || !current()) co_return;
  // The refund starts while this argument is evaluated; the called coroutine takes over its task
  // and waits for the result.
  auto delivering = deliverRegisteredRefund(
      controller()->refundCash(inputs_.view, input->quote(), input->reason()));
  co_await delivering;
}

// Refunds one advance, along the same path as refundFlow. The advance is taken by value because
// the view it came from may be replaced while the dialog is open.
QCoro::Task<> OriginalOrderCard::advanceRefundFlow(OriginalBusinessCashPrepaymentView advance) {
  const QPointer<OriginalOrderCard> self(this);
  const CardController c = inputs_.controller;
  if (!c || !inputs_.flags.activeShiftNo) co_return;
  const QString shiftNo = *inputs_.flags.activeShiftNo;
  const OriginalBusinessOrderView view = inputs_.view;
  const qint64 generation = inputs_.generation;
  // The payment number ties every quote to this advance; the dialog itself supplies only the meal
  // and tip amounts.
  const QString paymentNo = advance.paymentNo;
  OriginalCashPrepaymentRefundDialogSetup setup{
      inputs_.language, advance,
      [c, view, shiftNo, generation] {
        return c && c->isRefundContextCurrent(view, shiftNo, generation);
      },
      [c, view, paymentNo, generation, shiftNo](qint64 mealMinor, qint64 tipMinor) {
        return originalAdvanceRefundQuote(c, view, mealMinor, paymentNo, generation, shiftNo,
                                          tipMinor);
      }};
  auto asking =
      showOriginalCashPrepaymentRefundInput(this, std::move(setup), c.data(), inputs_.session);
  const std::optional<OriginalCashPrepaymentRefundInput> input = co_await asking;
  if (!self || !input || !current()) co_return;
  // An advance's refund ends in the same cash hand-over as a refund of lines.
  auto delivering = deliverRegisteredRefund(
      controller()->refundCashPrepayment(inputs_.view, input->quote(), input->reason()));
  co_await delivering;
}

// Waits for the refund, then goes from the controller's last refund key to that refund's view and
// on to the hand-over dialog. If a step has nothing to give, the flow ends quietly; the refund is
// registered by then, so only the dialog is skipped.
QCoro::Task<> OriginalOrderCard::deliverRegisteredRefund(QCoro::Task<bool> refunding) {
  const QPointer<OriginalOrderCard> self(this);
  const bool registered = co_await refunding;
  if (!self || !registered || !current() || !inputs_.openers.cashDelivery) co_return;
  const std::optional<QString> key = controller()->lastRefundKey();
  if (!key) co_return;
  // Taken from the controller, because the card's own view may still be the snapshot from before
  // the refund.
  const std::optional<OriginalBusinessRefundView> refund = controller()->cashRefundView(*key);
  if (!refund) co_return;
  // Copied so that the opener outlives the dialog even when update() replaces the card's inputs.
  const OriginalCardDeliveryOpener open = inputs_.openers.cashDelivery;
  auto showing = open(this, controller(), inputs_.language, inputs_.view.orderNo(), *refund,
                      inputs_.generation);
  co_await showing;
}

QCoro::Task<> OriginalOrderCard::cashAdvanceFlow() {
  const QPointer<OriginalOrderCard> self(this);
  const CardController c = inputs_.controller;
  const QPointer<OriginalOrderCard> card(this);
  const qint64 generation = inputs_.generation;
  // Handed to the dialog, so it holds guarded pointers: it turns false once the card or the
  // controller is gone, and otherwise judges the card's view at the moment of asking.
  const auto holds = [c, card, generation] {
    return c && card && c->isCashPrepaymentContextCurrent(card->view(), generation);
  };
  // This refers into the card's view and is used only before the await, since update() may replace
  // the view. With a total of 5000 and 2000 paid, the dialog gets 3000 as the open amount and 5000
  // as the total.
  const OriginalBusinessOrderViewFields& f = inputs_.view.fields();
  auto asking = showOriginalCashPrepaymentInput(this, holds, inputs_.language,
                                                f.totalMinor - f.paidMinor, f.totalMinor);
  const std::optional<OriginalCashInput> input = co_await asking;
  // An input that carries no advance amount is not passed on.
  if (!self || !input || !input->advanceAmountMinor() || !holds()) co_return;
  auto collecting = controller()->cashPrepayment(inputs_.view, *input, generation);
  co_await collecting;
}

// Settles the order against its advance in a fixed order: quote, read the intent saved for that
// quote, then choose by the quoted amount. An amount other than zero needs a tender, saved or
// entered now; zero needs only a confirmation. It expects a live controller when it starts.
QCoro::Task<> OriginalOrderCard::finalSettlementFlow() {
  const QPointer<OriginalOrderCard> self(this);
  const CardController c = inputs_.controller;
  const qint64 generation = inputs_.generation;
  auto quoting = c->quoteCashFinalPrepayment(inputs_.view, generation);
  const std::optional<OriginalCashFinalPrepaymentQuote> quote = co_await quoting;
  if (!self || !quote || !finalHolds()) co_return;
  auto reading = controller()->readCashFinalPrepaymentIntent(inputs_.view, *quote, generation);
  std::optional<LocalCashFinalPrepaymentIntent> intent = co_await reading;
  if (!self || !finalHolds()) co_return;

  if (quote->amountMinor() != 0) {
    // The saved intent already holds its tender, so it is applied without asking for cash again
    // and without passing amounts.
    if (intent && intent->tender()) {
      auto applying =
          controller()->applyCashFinalPrepaymentIntent(inputs_.view, *intent, generation);
      co_await applying;
      co_return;
    }
    const OriginalCashRecipient preset = originalFinalRecipientPreset(intent, *quote);
    // Starts with the saved intent, if there is one, and is filled by the dialog's save. It is
    // shared because a save may still be running when this flow has ended.
    const KeptFinalIntent kept =
        std::make_shared<std::optional<LocalCashFinalPrepaymentIntent>>(intent);
    const QPointer<OriginalOrderCard> card(this);
    const OriginalCashFinalPrepaymentQuote quoted = *quote;
    const auto holds = [c, card, generation] {
      return c && card && c->isCashFinalPrepaymentContextCurrent(card->view(), generation);
    };
    // Passes its captures on as arguments, so a save under way does not depend on the dialog
    // keeping this callback.
    auto prepare = [c, card, quoted, generation, kept](OriginalCashRecipient recipient) {
      return cardPrepareFinal(c, card, quoted, generation, std::move(recipient), kept);
    };
    auto asking = showOriginalCashFinalPrepaymentInput(this, quote->amountMinor(), preset,
                                                       intent.has_value(), holds, inputs_.language,
                                                       prepare, quote->sourceTotalMinor());
    const std::optional<OriginalCashInput> input = co_await asking;
    // The entered cash alone is not enough: there must also be an intent to apply it to.
    if (!self || !input || !kept->has_value() || !finalHolds()) co_return;
    // Copied out of the shared slot, so a late save cannot change what is being applied.
    const LocalCashFinalPrepaymentIntent prepared = **kept;
    // The tender was entered just now, so it goes along in this order: change, tendered amount,
    // tip.
    auto applying = controller()->applyCashFinalPrepaymentIntent(
        inputs_.view, prepared, generation, input->changeMinor(), input->tenderedMinor(),
        input->tipMinor());
    co_await applying;
    co_return;
  }

  // Nothing is left to pay, so neither a recipient nor cash is asked for.
  auto asking =
      cardConfirm(this, inputs_.language, own(kOriginalCardSettleAdvance),
                  own(kOriginalCardZeroSettlement), QStringLiteral("original-final-zero"));
  const bool yes = co_await asking;
  if (!self || !yes || !finalHolds()) co_return;
  // Prepared only after the yes, so declining leaves no new intent behind; one saved earlier is
  // used again.
  if (!intent) {
    auto preparing =
        controller()->prepareCashFinalPrepaymentIntent(inputs_.view, *quote, generation);
    intent = co_await preparing;
    if (!self || !intent || !finalHolds()) co_return;
  }
  auto applying = controller()->applyCashFinalPrepaymentIntent(inputs_.view, *intent, generation);
  co_await applying;
}

// Moves the reduction on by one step per press: it registers at most one refund, and applies the
// adjustment only once all planned refunds are recorded. For a plan of two refunds, with each
// one's cash handed over in between, the first press refunds position 0, the second position 1 and
// the third applies. The saved intent is what lets a later press continue.
QCoro::Task<> OriginalOrderCard::prepaidReductionFlow() {
  const QPointer<OriginalOrderCard> self(this);
  const qint64 generation = inputs_.generation;
  // Any stranding stops the reduction here; the state before the first refund is what abandonFlow
  // deals with.
  if (stranding_ != OriginalPrepaidAdjustmentStranding::none || !reductionHolds()) co_return;
  auto reading = controller()->readPrepaidConsumptionAdjustmentIntent(inputs_.view, generation);
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await reading;
  if (!self || !reductionHolds()) co_return;
  // A saved intent skips the input, so the lines and the reason are asked only once per plan.
  if (!intent) {
    const OriginalBusinessOrderViewFields& f = inputs_.view.fields();
    // A new reduction starts only from revision 1 with exactly two mutation lines; any other order
    // ends the flow without a message.
    if (f.revision != 1 || f.mutationLines.size() != 2) co_return;
    // Only the first line is offered for reduction, not the second.
    const QList<OriginalOrderMutationLineView> first{f.mutationLines.front()};
    auto asking = showOriginalOrderVoidInput(this, inputs_.language, first, true);
    const std::optional<OriginalOrderVoidInput> input = co_await asking;
    if (!self || !input || !reductionHolds()) co_return;
    auto preparing = controller()->preparePrepaidConsumptionAdjustmentIntent(
        inputs_.view, generation, input->reason, voidSelections(input->selections));
    intent = co_await preparing;
    if (!self || !intent || !controller()) co_return;
  }

  // The first refund of the plan not yet recorded on the order.
  QSet<QString> recorded;
  // Refunds are matched by operation key, so a refund made outside the plan does not count as one
  // of its steps.
  for (const OriginalBusinessRefundView& refund : inputs_.view.refunds())
    recorded.insert(refund.refundOperationKey);
  const nlohmann::ordered_json identities = intent->refundIdentities();
  std::optional<qint64> position;
  // The loop stops at the first gap. With planned keys A and B and only A recorded, the position
  // is 1; with both recorded it stays empty. A key that is not a string counts as not recorded.
  for (std::size_t i = 0; i < identities.size() && !position; ++i) {
    const nlohmann::ordered_json& key = identities[i].at("operation_key");
    if (!key.is_string() || !recorded.contains(QString::fromStdString(key.get<std::string>())))
      position = qint64(i);
  }
  // A pending hand-over comes before everything else: until it is done, neither the next refund
  // nor the adjustment goes ahead, and the user only gets the notice.
  if (!position || inputs_.view.deliveryPending()) {
    if (inputs_.view.deliveryPending()) {
      showReductionNotice();
      co_return;
    }
    // Reached only when every planned refund is recorded and no hand-over is pending, which
    // includes a plan without refunds.
    auto applying =
        controller()->applyPrepaidConsumptionAdjustment(inputs_.view, *intent, generation);
    co_await applying;
    co_return;
  }

  const nlohmann::ordered_json refunds = intent->plan().refunds();
  // Used only for the question's text; the refund itself is chosen by position. The same index is
  // used in the identities and in the plan's refunds, so both must keep the same order.
  qint64 mealMinor = 0;
  if (refunds.is_array() && std::size_t(*position) < refunds.size())
    mealMinor = refunds[std::size_t(*position)].at("plan").at("meal_amount_minor").get<qint64>();
  auto asking = cardConfirm(
      this, inputs_.language, text("prepaid_reduce_refund"),
      formatMoneyMinor(mealMinor, QStringLiteral("EUR")) + u'\n' + text("prepaid_reduce_hint"),
      QStringLiteral("original-prepaid-refund"));
  const bool yes = co_await asking;
  if (!self || !yes || !controller()) co_return;
  auto refunding = controller()->refundPrepaidConsumptionAdjustment(inputs_.view, *intent,
                                                                    generation, *position);
  const bool refunded = co_await refunding;
  // A refund that did not go through ends the flow without the notice; the next press finds the
  // same position again as long as its key is not recorded.
  if (!self || !refunded) co_return;
  showReductionNotice();
}

// Uses the given messenger, else climbs from the card's parent upwards and takes the first one
// found. Only direct children are searched at each level, so the nearest ancestor wins and no
// whole subtree is scanned. Without a messenger nothing is shown.
void OriginalOrderCard::showReductionNotice() {
  PosSnackBarMessenger* messenger = inputs_.snackBars.data();
  for (QWidget* w = parentWidget(); w && !messenger; w = w->parentWidget())
    messenger = w->findChild<PosSnackBarMessenger*>(QString(), Qt::FindDirectChildrenOnly);
  if (messenger) messenger->showMessage(PosSnackBarMessage::plain(text("prepaid_reduce_delivery")));
}

// Lets a manager set a stranded reduction aside. The flow only checks, reads the intent and opens
// the dialog; the act itself is called from CardAbandonCheck::verify.
QCoro::Task<> OriginalOrderCard::abandonFlow() {
  const QPointer<OriginalOrderCard> self(this);
  const qint64 generation = inputs_.generation;
  // Only a reduction stranded before its first refund may be abandoned, so this flow and
  // prepaidReductionFlow never run from the same state.
  if (stranding_ != OriginalPrepaidAdjustmentStranding::beforeRefund || !reductionHolds())
    co_return;
  auto reading = controller()->readPrepaidConsumptionAdjustmentIntent(inputs_.view, generation);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await reading;
  // Without a saved intent there is nothing to set aside, so no dialog opens.
  if (!self || !intent || !reductionHolds()) co_return;
  // The check holds guarded pointers and its own copy of the intent, so it stays usable if the
  // card goes while the manager is typing.
  auto check = std::make_shared<CardAbandonCheck>(inputs_.controller, self, *intent, generation);
  PosManagerCheckDialog* dialog = showPosManagerCheckDialog(
      this, check, QString::fromLatin1(kPrepaidReductionAbandonPermission),
      own(kOriginalCardAbandonReason));
  dialog->setObjectName(QStringLiteral("original-prepaid-abandon-dialog"));
  // Waiting for the close keeps this flow under way for as long as the dialog is open; no act
  // follows it.
  auto closing = posDialogFinished(dialog);
  co_await closing;
}

}  // namespace pos
