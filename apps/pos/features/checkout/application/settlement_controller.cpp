/*
 * Takes one order from preparation to a collected payment and publishes each stage as a
 * SettlementState through changed(). Preparation loads the order, or submits the draft first, then
 * finds or creates a bill where one is needed, and loads payment methods and fiscal policy. Paying
 * stores a collection command before the request is sent, so an unclear answer can later be looked
 * up under the same key, and sent again only when the service has no record of it. Results from
 * the send, the lookup, the retry and the polling meet in completePayment, which closes the stored
 * command before anything else. Steps that wait carry a Run and check it afterwards, because the
 * repository can change or the controller can be disposed meanwhile.
 */
#include "apps/pos/features/checkout/application/settlement_controller.h"

#include <QCoroTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/application/tip_selection_controller.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

// Builds a failure decided on the terminal itself. The code tells cases apart, while the message
// key picks the text the cashier reads, so several codes can share one text.
CheckoutFailure settlementLocal(const char* code, const char* messageKey,
                                CheckoutFailureKind kind = CheckoutFailureKind::validation) {
  return CheckoutFailure(kind, QString::fromLatin1(code), QString::fromLatin1(messageKey));
}

// For a collection whose outcome is not established. The cashier sees one common message, and the
// code alone says which step could not settle the question.
CheckoutFailure unconfirmed(const char* code) {
  return settlementLocal(code, "settlement.collection_unconfirmed");
}

// Only for a payment that stopped before its command was stored. The text tells the cashier that
// nothing was sent, so using this after createOriginalPayment has been called would invite a
// second charge.
CheckoutFailure notSaved() {
  return settlementLocal("COLLECTION_STORAGE_UNAVAILABLE", kSettlementNotSavedKey);
}

CheckoutFailure unrecoverable() { return unconfirmed("ORIGINAL_COLLECTION_UNRECOVERABLE"); }

// The neutral failure that reconciliation starts from: it stands when a lookup ends without proof
// and no more exact reason replaces it.
CheckoutFailure statusUnknown() {
  return settlementLocal("PAYMENT_STATUS_UNKNOWN", "settlement.submit_failed");
}

// A bill whose lines, adjustments and total do not add up is not charged: what it asks for
// may not be what the ticket shows.
CheckoutFailure figuresDisagree() {
  return settlementLocal("BILL_FIGURES_DISAGREE", "settlement.bill_figures_disagree");
}

// Joins two id lists without duplicates and keeps the order, with the first list leading: {7, 9}
// and {9, 4} give 7, 9, 4. continuableBill depends on that order, because it passes the active
// bills first and takes the first one that fits.
QList<qint64> uniqueIds(const QList<qint64>& first, const QList<qint64>& second) {
  QList<qint64> ids;
  for (const QList<qint64>* list : {&first, &second})
    for (qint64 id : *list)
      if (!ids.contains(id)) ids.append(id);
  return ids;
}

// Registry behind anyInFlight. The constructor inserts and the destructor removes, so no entry
// outlives its object. It has no lock, so controllers are to be created, queried and destroyed on
// one thread.
QSet<const SettlementController*>& liveControllers() {
  static QSet<const SettlementController*> controllers;
  return controllers;
}

}  // namespace

// Tries three sources in turn: the fixed "not saved" text, the translation of the message key, and
// last the API error text for the failure code. The first has to be tested before the others
// because its wording is kept here and not looked up.
QString settlementFailureText(const QString& langCode, const CheckoutFailure& failure) {
  if (failure.messageKey() == QLatin1String(kSettlementNotSavedKey))
    return posAdhocTextForLang(
        langCode, QStringLiteral("Not saved on this terminal. Nothing was sent; try again."),
        QStringLiteral("No se guardó en este terminal. No se envió nada; inténtalo de nuevo."),
        QStringLiteral("未能保存在本终端，未发送任何内容，请重试。"),
        PosAdhocTexts{.zhTW = QStringLiteral("未能儲存在本終端，未傳送任何內容，請重試。")});
  const QString& key = failure.messageKey();
  // The message key field can also carry ready text, such as the submitter's submissionErrorText.
  // "settlement.submit_failed" has a dot and no space, so it is looked up; "Printer is offline."
  // has spaces, so it goes to posApiErrorText.
  const bool looksLikeKey = !key.contains(QLatin1Char(' ')) && key.contains(QLatin1Char('.'));
  if (looksLikeKey) {
    const QString text = posT(langCode, key);
    // Getting the key itself back counts as having no translation, which keeps a raw key from
    // being returned at this point.
    if (text != key) return text;
  }
  return posApiErrorText(langCode, failure.code(), key);
}

// What a step started with: it applies its results only while these still hold.
struct SettlementController::Run {
  // Turns null when the controller is destroyed, so live() can notice that before it reads a
  // member.
  QPointer<SettlementController> self;
  // Shared ownership keeps this repository alive across the awaits, even if the provider has moved
  // on to another one.
  std::shared_ptr<CheckoutRepository> repository;
  // Compared with generation_, which dispose and repositoryChanged raise. A step begun at
  // generation 3 applies nothing once the counter is at 4.
  qint64 generation = 0;
};

// Remembers the repository in use at creation, so that repositoryChanged can later tell a real
// change from a repeated notification.
SettlementController::SettlementController(SettlementControllerOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  repository_ = currentRepository();
  liveControllers().insert(this);
}

// Disposes first, which does nothing if the owner already did so, and only then leaves the
// registry.
SettlementController::~SettlementController() {
  dispose();
  liveControllers().remove(this);
}

// Asks about every controller that exists, not just one. The reconciling_ flag counts by itself,
// whatever the phase says, so a keyed lookup that has not ended is included.
bool SettlementController::anyInFlight() {
  for (const SettlementController* controller : liveControllers())
    if (!controller->disposed_ &&
        (controller->state_.holdsSettlement() || controller->reconciling_))
      return true;
  return false;
}

namespace {
// A free coroutine that takes its arguments by value. dispose starts it without waiting and the
// controller may be gone before it ends, so the coroutine frame has to own the cashier and the
// context itself.
QCoro::Task<> showOwnedOrder(std::shared_ptr<SettlementCashier> cashier,
                             SettlementTicketContext context, qint64 orderId) {
  try {
    QCoro::Task<> showing = cashier->showSubmittedDraftOrder(std::move(context), orderId);
    co_await showing;
  } catch (...) {
    // The ticket keeps the draft as it was; the order stays on the service.
  }
}
}  // namespace

// Ends this controller's part in the settlement without touching the stored command. The flag is
// set first, so the destructor's call after an explicit dispose returns at once, and the raised
// generation makes steps still waiting drop their results.
void SettlementController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
  // A ticket that still holds the draft this settlement submitted shows its order from now on,
  // paid or not: those lines are on the service and are never sent again.
  if (ticketContext_ && ticketContext_->fromSubmittedDraft && options_.cashier) {
    // A QCoro task starts running when it is called and goes on after its Task object is dropped,
    // so nothing needs to be awaited here.
    QCoro::Task<> showing =
        showOwnedOrder(options_.cashier, *ticketContext_, ticketContext_->orderId);
    Q_UNUSED(showing);
  }
}

// Compares repositories by identity, and the same object leaves the settlement as it is. With a
// new one, keys, ticket, submitted order and published state are all dropped, because they belong
// to what the former repository was serving.
void SettlementController::repositoryChanged() {
  auto now = currentRepository();
  if (now == repository_) return;
  repository_ = std::move(now);
  // Raised before the idle state is published, so a slot that reacts to changed() and starts new
  // work gets a run of the new generation.
  ++generation_;
  clearWorkingFields();
  ticketContext_.reset();
  ownedOrderId_ = 0;
  publish(SettlementState{});
}

// Clears memory only. A stored command stays in the journal, where takeOverByOriginal can find it
// at the next preparation.
void SettlementController::clearWorkingFields() {
  currentCommand_.reset();
  paymentKey_.reset();
  paymentAmountMinor_.reset();
  billCreationKey_.reset();
}

// Every operation takes a run before its first await and tests it after each one that matters. The
// const_cast is needed because QPointer here holds a non-const controller while this method is
// const.
SettlementController::Run SettlementController::currentRun() const {
  return Run{QPointer<SettlementController>(const_cast<SettlementController*>(this)),
             currentRepository(), generation_};
}

// The order of the checks counts: the pointer comes first, since the other fields may be read only
// while the controller exists. A run without a repository is never live, so callers may use
// run.repository once this has returned true.
bool SettlementController::live(const Run& run) const {
  const SettlementController* self = run.self.data();
  if (!self || self->disposed_ || run.generation != self->generation_) return false;
  return run.repository && self->currentRepository() == run.repository;
}

// Asks the provider each time instead of returning repository_. That is how live() notices a
// replaced repository even before repositoryChanged has been called.
std::shared_ptr<CheckoutRepository> SettlementController::currentRepository() const {
  return options_.repository ? options_.repository() : nullptr;
}

std::shared_ptr<const RefundCommandContext> SettlementController::currentContext() const {
  return options_.context ? options_.context() : nullptr;
}

// Empty without a session, so a command that names a currency no longer matches in currentOriginal
// or resendBlocked and is not sent.
QString SettlementController::sessionCurrency() const {
  const auto session = options_.session ? options_.session() : nullptr;
  return session ? session->currency : QString();
}

QDateTime SettlementController::nowUtc() const {
  return options_.clock ? options_.clock().toUTC() : QDateTime::currentDateTimeUtc();
}

// The state is replaced before the signal goes out, so slots read the new one. Directly connected
// slots run inside this call and may change the state again, so code that follows a publish should
// read state_ afresh.
void SettlementController::publish(SettlementState state) {
  state_ = std::move(state);
  Q_EMIT changed();
}

// Starts from a copy of the current state, so order, bill, methods and tender stay on display.
// Back in the ready phase the cashier can correct the input and pay again without a new
// preparation.
void SettlementController::fail(const CheckoutFailure& failure, SettlementPhase phase) {
  SettlementState next = state_;
  next.phase = phase;
  next.error = failure;
  publish(std::move(next));
}

// Unwraps a result, or publishes its failure and returns empty, after which callers simply stop.
// An expired sign-in is reported first, with the scope the request was made under, so the handler
// can tell which session it concerns.
template <class T>
std::optional<T> SettlementController::valueOrFail(const CheckoutResult<T>& result) {
  if (result.isSuccess()) return result.value();
  const CheckoutFailure& failure = *result.failure();
  if (failure.kind() == CheckoutFailureKind::unauthenticated && options_.handleUnauthorized)
    options_.handleUnauthorized(failure.sessionScope());
  fail(failure);
  return std::nullopt;
}

// --- Preparation

QCoro::Task<> SettlementController::prepare(qint64 orderId, SettlementPrepareOptions options) {
  const Run run = currentRun();
  try {
    QCoro::Task<> steps = prepareSteps(orderId, std::move(options));
    co_await steps;
  } catch (...) {
    // Only a preparation still in progress is turned into a failure. If a step had already
    // published an outcome before it threw, that outcome stands.
    if (live(run) && state_.phase == SettlementPhase::preparing)
      fail(settlementLocal("SETTLEMENT_PREPARE_FAILED", "settlement.submit_failed"));
  }
}

// Looks for unfinished business before any new work: first a stored collection, then a pending
// bill adjustment, and only then the open shift and the normal path. An earlier payment can
// therefore be recovered while no shift is open.
QCoro::Task<> SettlementController::prepareSteps(qint64 orderId, SettlementPrepareOptions options) {
  // A settlement that still holds the controller is not restarted. Replacing its state would take
  // its command off the screen.
  if (state_.holdsSettlement()) co_return;
  // A recovery request names the scope its command was stored under. It is refused unless an order
  // id is given and the current scope is equal, because the journal would otherwise be searched in
  // the wrong context.
  if (options.recoveryScopeKey) {
    const auto context = currentContext();
    if (orderId < 1 || options.recoveryScopeKey->isEmpty() || !context ||
        context->scope() != *options.recoveryScopeKey) {
      fail(unconfirmed("COLLECTION_CONTEXT_CHANGED"));
      co_return;
    }
  }
  if (!currentRepository()) {
    fail(settlementLocal("AUTH_REQUIRED", "settlement.login_expired"));
    co_return;
  }
  // The provider may have been switched without a call to repositoryChanged, so the old keys and
  // ticket are dropped before they could be used with the new repository.
  if (repository_ != currentRepository()) repositoryChanged();
  if (orderId >= 1) {
    // A loaded order gets the ticket context that belongs to it. For a draft the context is
    // dropped only when no order was submitted yet; after a submission it still ties the ticket to
    // ownedOrderId_ and must survive another attempt.
    ticketContext_ =
        options_.cashier ? options_.cashier->contextForLoadedOrder(orderId) : std::nullopt;
  } else if (ownedOrderId_ < 1) {
    ticketContext_.reset();
  }
  // Kept for abandonSteps, which may run before any order was loaded into the state and still has
  // to know what to prepare again.
  preparedOrderId_ = orderId;
  SettlementState fresh;
  fresh.phase = SettlementPhase::preparing;
  fresh.stepKey = QStringLiteral("settlement.preparing_order");
  fresh.settlesLoadedOrder = orderId >= 1;
  publish(fresh);
  // Taken only now because repositoryChanged above raises the generation. A run from before that
  // call would already be stale.
  const Run run = currentRun();

  if (orderId >= 1) {
    try {
      // Asked with the order id alone, since the bill ids are not known until the order is loaded.
      // prepareOnce repeats the search with them.
      QCoro::Task<bool> takingOver = takeOverByOriginal(run, orderId, {});
      if (co_await takingOver) co_return;
      if (!options.recoveryScopeKey) {
        QCoro::Task<bool> pausing = pauseForPendingAdjustment(run, orderId, {});
        if (co_await pausing) co_return;
      } else {
        // A recovery that finds no stored command ends here. It must not go on to create a bill or
        // offer a fresh payment.
        fail(unconfirmed("COLLECTION_ORIGINAL_UNAVAILABLE"));
        co_return;
      }
    } catch (...) {
      // Handled below, outside the handler: a row that no longer reads can be abandoned.
      fresh.stepKey.clear();
    }
    if (!live(run)) co_return;
    // C++ does not allow co_await inside a catch handler, so the handler above only clears stepKey
    // and the work is done here. The key was set to a fixed text earlier, so an empty one can only
    // mean that a lookup threw.
    if (state_.phase == SettlementPhase::preparing && fresh.stepKey.isEmpty()) {
      QCoro::Task<bool> showing = showUnreadableRow(run, orderId, {});
      if (!co_await showing) fail(unconfirmed("COLLECTION_STORAGE_UNAVAILABLE"));
      co_return;
    }
    if (state_.phase != SettlementPhase::preparing) co_return;
  }
  const auto shift = options_.shift ? options_.shift->shiftState() : CheckoutShiftState{};
  if (!shift.isOpen()) {
    fail(settlementLocal("SHIFT_REQUIRED", "settlement.open_shift_required"));
    co_return;
  }
  fresh.stepKey = QStringLiteral("settlement.preparing_order");
  publish(fresh);
  // A second attempt follows an exception only; a published failure returns normally and is final.
  // Repeating does not duplicate work, because ownedOrderId_ keeps the submitted order and
  // billCreationKey_ keeps the key of a bill that may already have been created.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool threw = false;
    try {
      QCoro::Task<> once = prepareOnce(run, orderId, options.callbacks);
      co_await once;
    } catch (...) {
      threw = true;
    }
    if (!threw || !live(run)) co_return;
    if (attempt == 1) {
      fail(settlementLocal("SETTLEMENT_PREPARE_FAILED", "settlement.submit_failed"));
      co_return;
    }
    SettlementState again = state_;
    again.phase = SettlementPhase::preparing;
    again.stepKey = QStringLiteral("settlement.preparing_order");
    again.error.reset();
    publish(std::move(again));
  }
}

// One pass from order to ready state. Each service answer is checked for a stale run before it is
// used, and each stage is published so that the cashier sees progress. What must survive a failed
// pass is kept in members, the rest in locals.
QCoro::Task<> SettlementController::prepareOnce(Run run, qint64 orderId,
                                                SettlementDraftCallbacks callbacks) {
  const auto repository = run.repository;
  // Zero or less means the draft on the ticket. If an earlier pass already submitted it, that
  // order is used, and the draft is not sent twice.
  qint64 id = orderId >= 1 ? orderId : ownedOrderId_;
  if (id < 1) {
    const auto submitter = options_.draftSubmitter;
    if (!submitter) {
      fail(settlementLocal("ORDER_SUBMIT_FAILED", "settlement.submit_failed"));
      co_return;
    }
    const auto cashier = options_.cashier;
    // Read before the submission, because contextForSubmittedDraft is to link the new order to the
    // ticket as it stood beforehand, and the ticket can change during the await.
    const SettlementTicketSnapshot before =
        cashier ? cashier->snapshot() : SettlementTicketSnapshot{};
    QCoro::Task<std::optional<SettlementOrderReference>> submitting =
        submitter->createOrderReferenceForSettlement(callbacks);
    const std::optional<SettlementOrderReference> reference = co_await submitting;
    if (!live(run)) co_return;
    if (!reference || reference->orderId < 1) {
      fail(CheckoutFailure(CheckoutFailureKind::validation, QStringLiteral("ORDER_SUBMIT_FAILED"),
                           submitter->submissionErrorText()));
      co_return;
    }
    // Stored before any further await, so an exception later in this pass still lets the next one
    // find the order.
    ownedOrderId_ = reference->orderId;
    id = reference->orderId;
    if (cashier && cashier == options_.cashier)
      ticketContext_ = cashier->contextForSubmittedDraft(id, before);
  }
  QCoro::Task<CheckoutResult<CheckoutOrder>> loading = repository->getOrder(id);
  const CheckoutResult<CheckoutOrder> loaded = co_await loading;
  if (!live(run)) co_return;
  const std::optional<CheckoutOrder> order = valueOrFail(loaded);
  if (!order) co_return;
  const QList<qint64> billIds = uniqueIds(order->billIds, order->activeBillIds);
  // Now the bill ids are known too, so a command filed under one of them is found as well. For a
  // draft this is the first search of the journal.
  QCoro::Task<bool> takingOver = takeOverByOriginal(run, order->id, billIds);
  if (co_await takingOver) co_return;
  if (!checkoutFiguresAgree(&*order, nullptr)) {
    fail(figuresDisagree());
    co_return;
  }
  const bool wholeOrder = checkoutOrderUsesOrderCollection(*order);
  // Reading orderCollection relies on wholeOrder having been established first. An order collected
  // as a whole with nothing due stops here, since there is no bill step later to catch it.
  if (wholeOrder && !(checkoutOrderIsPayable(*order) && order->orderCollection->dueMinor() > 0)) {
    fail(settlementLocal("BILL_NOT_PAYABLE", "settlement.submit_failed"));
    co_return;
  }
  SettlementState withOrder = state_;
  withOrder.order = order;
  withOrder.stepKey = QStringLiteral("settlement.creating_bill");
  publish(std::move(withOrder));
  // Checked before a bill is looked for or created, because an unconfirmed adjustment may still
  // alter the amount to collect.
  QCoro::Task<bool> pausing = pauseForPendingAdjustment(run, order->id, billIds);
  if (co_await pausing || !live(run)) co_return;
  QCoro::Task<std::optional<CheckoutBill>> searching = continuableBill(run, *order);
  std::optional<CheckoutBill> bill = co_await searching;
  // An empty result means either that no bill fits or that one could not be read. The failed phase
  // tells them apart, and without this check an unreadable bill would lead to a second one being
  // created.
  if (!live(run) || state_.phase == SettlementPhase::failed) co_return;
  if (!bill && !wholeOrder) {
    // A paid order never gets a new bill; a reopened bill was found above.
    if (!checkoutOrderIsPayable(*order)) {
      fail(settlementLocal("BILL_NOT_PAYABLE", "settlement.submit_failed"));
      co_return;
    }
    // Created once and kept until this step is passed. If the answer to createBill is lost, the
    // next attempt repeats the request under the same key instead of asking for another bill.
    if (!billCreationKey_)
      billCreationKey_ =
          createPosIdempotencyKey(QStringLiteral("settlement-bill-") + QString::number(order->id));
    // A party id below 1 means that the order has none, and it is left out of the request.
    const std::optional<qint64> party = order->tableSessionPartyId >= 1
                                            ? std::optional<qint64>(order->tableSessionPartyId)
                                            : std::nullopt;
    QCoro::Task<CheckoutResult<CheckoutBill>> creating =
        repository->createBill(*billCreationKey_, order->id, party);
    const CheckoutResult<CheckoutBill> created = co_await creating;
    if (!live(run)) co_return;
    if (created.isSuccess()) {
      bill = created.value();
    } else if (created.failure()->kind() == CheckoutFailureKind::reconciliationRequired) {
      // The creation may have taken effect, or another bill may stand in its way. The order is
      // read again and its bills searched, and the original failure is shown only if that turns up
      // nothing to continue.
      QCoro::Task<CheckoutResult<CheckoutOrder>> reloading = repository->getOrder(order->id);
      const CheckoutResult<CheckoutOrder> reloaded = co_await reloading;
      if (!live(run)) co_return;
      if (reloaded.isSuccess()) {
        QCoro::Task<std::optional<CheckoutBill>> again = continuableBill(run, reloaded.value());
        bill = co_await again;
        if (!live(run) || state_.phase == SettlementPhase::failed) co_return;
      }
      if (!bill) {
        fail(*created.failure());
        co_return;
      }
    } else {
      // Called for its effects only: it reports an expired sign-in and publishes the failure.
      valueOrFail(created);
      co_return;
    }
  }
  // The bill question is settled, so a later bill for this order has to get a key of its own.
  billCreationKey_.reset();
  if (bill && !checkoutFiguresAgree(nullptr, &*bill)) {
    fail(figuresDisagree());
    co_return;
  }
  SettlementState withBill = state_;
  withBill.bill = bill;
  withBill.stepKey = QStringLiteral("settlement.loading_methods");
  publish(std::move(withBill));
  QCoro::Task<CheckoutResult<QList<CheckoutPaymentMethod>>> listing =
      repository->listPaymentMethods();
  const CheckoutResult<QList<CheckoutPaymentMethod>> listed = co_await listing;
  if (!live(run)) co_return;
  const std::optional<QList<CheckoutPaymentMethod>> methods = valueOrFail(listed);
  if (!methods) co_return;
  if (methods->isEmpty()) {
    fail(settlementLocal("NO_PAYMENT_METHODS", "settlement.no_methods"));
    co_return;
  }
  SettlementState withMethods = state_;
  withMethods.stepKey = QStringLiteral("settlement.loading_fiscal_policy");
  publish(std::move(withMethods));
  std::optional<CheckoutFiscalPolicy> policy;
  // Without a bill, as in a whole-order collection, the policy stays empty, and paySteps then asks
  // for no fiscal recipient.
  if (bill) {
    QCoro::Task<CheckoutResult<CheckoutFiscalPolicy>> reading =
        repository->getFiscalPolicy(bill->totalMinor);
    const CheckoutResult<CheckoutFiscalPolicy> read = co_await reading;
    if (!live(run)) co_return;
    policy = valueOrFail(read);
    if (!policy) co_return;
  }
  SettlementState ready = state_;
  ready.phase = SettlementPhase::ready;
  ready.stepKey.clear();
  ready.methods = *methods;
  ready.fiscalPolicy = policy;
  ready.error.reset();
  publish(std::move(ready));
  if (bill) {
    QPointer<SettlementController> self(this);
    const auto context = ticketContext_;
    const CheckoutBill published = *bill;
    // Runs in a later turn of the event loop, after the slots of changed() have returned. Bill and
    // context are copied because the locals are gone by then, and publishBill checks again that
    // the ticket is still the same one.
    QTimer::singleShot(0, this, [self, published, context] {
      if (self && !self->disposed_) self->publishBill(published, context);
    });
  }
}

// Reads the bills one after another, active ones first, and returns the first that can continue. A
// bill that fails to load ends the search instead of being skipped, because the unread one might
// be the bill to continue.
QCoro::Task<std::optional<CheckoutBill>> SettlementController::continuableBill(
    Run run, CheckoutOrder order) {
  for (qint64 billId : uniqueIds(order.activeBillIds, order.billIds)) {
    QCoro::Task<CheckoutResult<CheckoutBill>> fetching = run.repository->getBill(billId);
    const CheckoutResult<CheckoutBill> fetched = co_await fetching;
    if (!live(run)) co_return std::nullopt;
    if (!fetched.isSuccess()) {
      valueOrFail(fetched);
      co_return std::nullopt;
    }
    if (fetched.value().canContinue()) {
      const CheckoutBill bill = fetched.value();
      co_return bill;
    }
  }
  co_return std::nullopt;
}

// Throws when context or journal is absent instead of returning empty. Empty means that no
// collection is outstanding, and on that answer the caller goes on to take a new payment.
QCoro::Task<std::optional<CollectionCommand>> SettlementController::findOriginal(
    qint64 orderId, QList<qint64> billIds) {
  const auto context = currentContext();
  if (!context || !options_.journal)
    throw PosStateError(QStringLiteral("Collection context unavailable"));
  auto journal = options_.journal;
  QCoro::Task<std::optional<CollectionCommand>> finding =
      journal->findUnresolved(orderId, context->scope(), billIds);
  std::optional<CollectionCommand> found = co_await finding;
  co_return found;
}

// True tells the caller to stop, either because a stored command now controls the settlement or
// because the run is stale. Only false allows preparation to continue.
QCoro::Task<bool> SettlementController::takeOverByOriginal(Run run, qint64 orderId,
                                                           QList<qint64> billIds) {
  QCoro::Task<std::optional<CollectionCommand>> finding = findOriginal(orderId, billIds);
  const std::optional<CollectionCommand> found = co_await finding;
  if (!live(run)) co_return true;
  if (!found) co_return false;
  QCoro::Task<> restoring = restoreCommand(run, *found);
  co_await restoring;
  co_return true;
}

// A journalled row that no longer reads as a command: it can be neither proven nor sent, so
// the cashier is offered the supervised abandon.
QCoro::Task<bool> SettlementController::showUnreadableRow(Run run, qint64 orderId,
                                                          QList<qint64> billIds) {
  const auto context = currentContext();
  if (!context || !options_.journal) co_return false;
  std::optional<UnresolvedCollectionRow> row;
  try {
    auto journal = options_.journal;
    QCoro::Task<std::optional<UnresolvedCollectionRow>> reading =
        journal->findUnresolvedRow(orderId, context->scope(), billIds);
    row = co_await reading;
  } catch (...) {
    co_return false;
  }
  // A row whose command can be read is not a case for abandoning. False sends the caller back to
  // the plain storage failure.
  if (!live(run) || !row || row->command) co_return false;
  SettlementState next = state_;
  next.phase = SettlementPhase::failed;
  next.error = unrecoverable();
  // The key is taken from the row itself, since there is no readable command to ask. Together with
  // the failed phase it is what abandonSteps needs to proceed.
  next.abandonableKey = row->key;
  publish(std::move(next));
  co_return true;
}

// Returns true when the caller must stop: an adjustment was found, or the run or its scope changed
// while the search was running. An absent context throws, whereas an absent lookup function simply
// means that nothing can be pending.
QCoro::Task<bool> SettlementController::pauseForPendingAdjustment(Run run, qint64 orderId,
                                                                  QList<qint64> billIds) {
  const auto context = currentContext();
  if (!context) throw PosStateError(QStringLiteral("Adjustment context unavailable"));
  if (!options_.pendingAdjustment) co_return false;
  const QString scope = context->scope();
  QCoro::Task<std::optional<BillAdjustmentCommand>> finding =
      options_.pendingAdjustment(orderId, scope, billIds);
  const std::optional<BillAdjustmentCommand> found = co_await finding;
  const auto now = currentContext();
  if (!live(run) || !now || now->scope() != scope) co_return true;
  if (!found) co_return false;
  SettlementState next = state_;
  next.phase = SettlementPhase::failed;
  next.pendingBillAdjustment = found;
  // Method and tender are removed along with the phase change, so nothing chosen for the former
  // amount is left over once the adjustment is resolved.
  next.selectedMethod.reset();
  next.cashTender.reset();
  next.error = settlementLocal("BILL_ADJUSTMENT_UNCONFIRMED", "bill_adjustment.unconfirmed",
                               CheckoutFailureKind::reconciliationRequired);
  publish(std::move(next));
  co_return true;
}

// Brings a stored command back as the current one and immediately tries to prove it. It never
// sends the payment; that is left to retryOriginal.
QCoro::Task<> SettlementController::restoreCommand(Run run, CollectionCommand command) {
  // All three are set before the first await, because reconcileAfterAmbiguousPayment performs its
  // lookup only when command, key and amount are all present.
  currentCommand_ = command;
  paymentKey_ = command.key;
  paymentAmountMinor_ = command.amountMinor;
  QCoro::Task<CheckoutResult<CheckoutOrder>> loading = run.repository->getOrder(command.orderId);
  const CheckoutResult<CheckoutOrder> loaded = co_await loading;
  if (!live(run)) co_return;
  std::optional<CheckoutBill> bill;
  if (command.targetType != CollectionTargetType::order) {
    QCoro::Task<CheckoutResult<CheckoutBill>> fetching = run.repository->getBill(command.billId);
    const CheckoutResult<CheckoutBill> fetched = co_await fetching;
    if (!live(run)) co_return;
    if (fetched.isSuccess()) bill = fetched.value();
  }
  // Built new rather than copied, so a tender or pending receipt from another payment cannot
  // linger. The command's own method is the only one offered, since this payment cannot be
  // switched to another.
  SettlementState next;
  next.phase = SettlementPhase::reconciliationRequired;
  if (loaded.isSuccess()) next.order = loaded.value();
  next.bill = bill;
  next.methods = {command.method};
  next.selectedMethod = command.method;
  next.error = unconfirmed("COLLECTION_RECOVERY_REQUIRED");
  next.settlesLoadedOrder = true;
  next.collectionCommand = command;
  publish(std::move(next));
  // Without its bill a bill-targeted command waits in this phase. Calling reconcile anyway would
  // lead straight back here, since it restores the command whenever the bill is absent.
  if (bill || command.targetType == CollectionTargetType::order) {
    QCoro::Task<> reconciling = reconcile();
    co_await reconciling;
  }
}

// Passes paid and total amounts to the ticket, but only if it is still the one the payment was
// for. Order id and ticketIntent must equal those of the current context, the order must be the
// one on display, and the cashier must agree. An exception is dropped, because the settlement does
// not depend on this update.
void SettlementController::publishBill(const CheckoutBill& bill,
                                       const std::optional<SettlementTicketContext>& context) {
  if (!state_.settlesLoadedOrder || !context || !ticketContext_ || !options_.cashier) return;
  if (context->orderId != ticketContext_->orderId ||
      context->ticketIntent != ticketContext_->ticketIntent)
    return;
  if (!state_.order || context->orderId != state_.order->id) return;
  if (!options_.cashier->matches(*context)) return;
  try {
    options_.cashier->updateLoadedBillFacts(bill.id, bill.paidMinor, bill.splitMode,
                                            bill.totalMinor);
  } catch (...) {
  }
}

// --- Method, tender and payment

void SettlementController::selectMethod(const CheckoutPaymentMethod& method) {
  if (state_.phase != SettlementPhase::ready) return;
  // The key is built from the method among other things, so a changed choice needs a new one.
  paymentKey_.reset();
  SettlementState next = state_;
  next.selectedMethod = method;
  // Cash starts out as exactly the amount due, so the cashier types only when the customer hands
  // over something else. Other methods carry no tender.
  if (method.isCash() && state_.hasCollectionSource())
    next.cashTender = CashTenderState::exact(state_.dueMinor(), state_.currency());
  else
    next.cashTender.reset();
  next.submittedCashTender.reset();
  next.error.reset();
  publish(std::move(next));
}

void SettlementController::updateCashReceived(const QString& text) {
  if (state_.phase != SettlementPhase::ready || !state_.hasCollectionSource() ||
      !state_.selectedMethod || !state_.selectedMethod->isCash())
    return;
  // The due amount of an existing tender is kept because it may include a tip. After an attempt
  // with 1000 due and a tip of 150 it is 1150, and new input must be measured against that, not
  // against 1000.
  const qint64 due = state_.cashTender ? state_.cashTender->dueMinor : state_.dueMinor();
  SettlementState next = state_;
  next.cashTender = CashTenderState::fromInput(due, text, state_.currency());
  next.error.reset();
  publish(std::move(next));
}

QCoro::Task<> SettlementController::pay(std::optional<CheckoutPaymentPreview> preview,
                                        std::optional<CheckoutFiscalRecipient> recipient) {
  const Run run = currentRun();
  try {
    QCoro::Task<> steps = paySteps(std::move(preview), std::move(recipient));
    co_await steps;
  } catch (...) {
    if (!live(run)) co_return;
    // currentCommand_ marks the border. Unset, the payment never reached the point of sending and
    // the cashier may start over; set, the request may be on the service, so only reconciliation
    // is offered.
    if (state_.phase == SettlementPhase::submitting)
      fail(currentCommand_ ? unconfirmed("COLLECTION_STORAGE_UNAVAILABLE") : notSaved(),
           currentCommand_ ? SettlementPhase::reconciliationRequired : SettlementPhase::ready);
  }
}

// Checks the input, stores the command, reads the request back and sends it, in that order.
// Context, shift and currency are compared again around the awaits, so a payment begun in one
// shift is not sent from another.
QCoro::Task<> SettlementController::paySteps(std::optional<CheckoutPaymentPreview> preview,
                                             std::optional<CheckoutFiscalRecipient> recipient) {
  const Run run = currentRun();
  if (!run.repository || !state_.hasCollectionSource() || !state_.selectedMethod ||
      state_.phase != SettlementPhase::ready)
    co_return;
  const CheckoutPaymentMethod method = *state_.selectedMethod;
  const bool wholeOrder = state_.usesOrderCollection();
  const QString currency = state_.currency();
  if (state_.fiscalPolicy && state_.fiscalPolicy->identityRequired &&
      (!recipient || !recipient->isCompleteForCountry(state_.fiscalPolicy->countryCode))) {
    fail(settlementLocal("FISCAL_RECIPIENT_IDENTITY_REQUIRED", "fiscal.complete_required_fields"),
         SettlementPhase::ready);
    co_return;
  }
  const qint64 tip = preview ? preview->tipAmountMinor : 0;
  std::optional<CashTenderState> tender;
  if (method.isCash()) {
    // The typed text is evaluated again with the tip included. With 1000 due and 1100 received the
    // cash is enough, but a tip of 150 raises the need to 1150 and the payment is turned back.
    tender = CashTenderState::fromInput(
        state_.dueMinor() + tip, state_.cashTender ? state_.cashTender->inputText : QString(),
        currency);
    SettlementState withTender = state_;
    withTender.cashTender = tender;
    publish(std::move(withTender));
    if (!tender->covers()) {
      fail(settlementLocal("CASH_RECEIVED_INSUFFICIENT", "settlement.received_insufficient"),
           SettlementPhase::ready);
      co_return;
    }
  }
  const qint64 billId = state_.bill ? state_.bill->id : 0;
  // The preview was made for a certain bill or order, currency, amount and method. If one of these
  // has changed since, its tip no longer applies and the cashier has to confirm again.
  if (preview && !preview->matchesTarget(billId, currency, state_.dueMinor(), method,
                                         state_.collectionOrderId(), std::nullopt)) {
    fail(settlementLocal("PAYMENT_PREVIEW_CHANGED", "tipping.changed"), SettlementPhase::ready);
    co_return;
  }
  // Taken before the preview is checked with the service, so that a change of scope or shift
  // during that wait can be seen afterwards.
  const auto contextA = currentContext();
  if (preview) {
    SettlementState confirming = state_;
    // Leaving the ready phase before the await turns away a second call to pay, which requires
    // that phase.
    confirming.phase = SettlementPhase::submitting;
    confirming.error.reset();
    publish(std::move(confirming));
    QCoro::Task<CheckoutResult<CheckoutPaymentPreview>> revalidating =
        revalidatePaymentPreview(run.repository, *preview);
    const CheckoutResult<CheckoutPaymentPreview> revalidated = co_await revalidating;
    if (!live(run)) co_return;
    const auto contextNow = currentContext();
    const bool sameContext = contextA && contextA->shiftId() > 0 && contextNow &&
                             contextNow->scope() == contextA->scope() &&
                             contextNow->shiftId() == contextA->shiftId();
    if (!sameContext || !revalidated.isSuccess()) {
      if (sameContext) paymentKey_.reset();
      fail(settlementLocal("PAYMENT_PREVIEW_CHANGED", "tipping.changed"), SettlementPhase::ready);
      co_return;
    }
  }
  const qint64 amount = state_.dueMinor() + tip;
  if (!paymentKey_) {
    // For method 3 and an amount of 1150 the text handed to the key function is
    // "payment-order-12-3-1150" for order 12, or "payment-45-3-1150" for bill 45. The "order-"
    // part keeps an order and a bill with the same number apart.
    const QString target = wholeOrder ? QStringLiteral("order-") + QString::number(state_.order->id)
                                      : QString::number(billId);
    paymentKey_ = createPosIdempotencyKey(QStringLiteral("payment-") + target + QLatin1Char('-') +
                                          QString::number(method.id) + QLatin1Char('-') +
                                          QString::number(amount));
  }
  paymentAmountMinor_ = amount;
  SettlementState submitting = state_;
  submitting.phase = SettlementPhase::submitting;
  submitting.submittedCashTender = tender;
  submitting.error.reset();
  publish(std::move(submitting));

  std::optional<CollectionCommand> stored;
  std::shared_ptr<const RefundCommandContext> contextB;
  try {
    contextB = currentContext();
    if (!contextB || contextB->shiftId() < 1 || !options_.requestStore)
      throw PosStateError(QStringLiteral("Collection context unavailable"));
    CollectionCommand command;
    command.key = *paymentKey_;
    command.scope = contextB->scope();
    command.orderId = state_.order ? state_.order->id : 0;
    command.billId = billId;
    command.targetType =
        wholeOrder ? CollectionTargetType::order : CollectionTargetType::settlementBill;
    command.shiftId = contextB->shiftId();
    command.method = method;
    command.amountMinor = amount;
    command.currency = currency;
    if (tender) command.receivedAmountMinor = tender->receivedMinor;
    command.tipAmountMinor = tip;
    if (preview) command.moneyContract = QStringLiteral("tips_v1");
    const std::optional<CheckoutFiscalRecipient> sentRecipient =
        wholeOrder ? std::nullopt : recipient;
    auto store = options_.requestStore;
    // The command is stored before anything is sent. If this fails, nothing has reached the
    // service and the payment can begin again with a new key.
    QCoro::Task<CollectionCommand> preparing =
        store->prepare(CollectionRequest::original(command, sentRecipient, contextB->terminalId()));
    stored = co_await preparing;
  } catch (...) {
    stored.reset();
  }
  if (!live(run)) co_return;
  if (!stored) {
    paymentKey_.reset();
    fail(notSaved(), SettlementPhase::ready);
    co_return;
  }
  const auto contextNow = currentContext();
  // The command is stored by now, so it cannot simply be forgotten when shift, scope or currency
  // changed during the write. It is restored as an outstanding collection instead of being sent.
  if (!(contextNow && contextNow->scope() == contextB->scope() &&
        contextNow->shiftId() == contextB->shiftId() && sessionCurrency() == stored->currency &&
        stored->key == *paymentKey_)) {
    QCoro::Task<> restoring = restoreCommand(run, *stored);
    co_await restoring;
    co_return;
  }
  // From here on an exception counts as a possibly sent payment, see pay.
  currentCommand_ = stored;
  SettlementState journalled = state_;
  journalled.collectionCommand = stored;
  publish(std::move(journalled));

  std::optional<CollectionRequest> request;
  try {
    auto store = options_.requestStore;
    // The request that goes out is the one read back from the store, which is also what retrySteps
    // opens later. First send and resend therefore draw on the same record.
    QCoro::Task<CollectionRequest> opening = store->open(*stored);
    request = co_await opening;
  } catch (...) {
    request.reset();
  }
  if (!request) {
    if (!disposed_)
      fail(unconfirmed("COLLECTION_STORAGE_UNAVAILABLE"), SettlementPhase::reconciliationRequired);
    co_return;
  }
  const CollectionCommand command = *stored;
  if (!currentOriginal(run, command, &*request)) {
    pauseChangedOriginal(run, command);
    co_return;
  }
  QCoro::Task<CheckoutResult<CheckoutPaymentReceipt>> sending =
      run.repository->createOriginalPayment(*request);
  const CheckoutResult<CheckoutPaymentReceipt> answer = co_await sending;
  // Checked again after the answer. If the context moved on meanwhile, the answer is not applied,
  // and the command stays current so that a lookup can prove it.
  if (!currentOriginal(run, command, &*request)) {
    pauseChangedOriginal(run, command);
    co_return;
  }
  if (!answer.isSuccess()) {
    const CheckoutFailure failure = *answer.failure();
    if (failure.kind() == CheckoutFailureKind::unauthenticated && options_.handleUnauthorized)
      options_.handleUnauthorized(failure.sessionScope());
    // A timeout or similar failure does not say whether money was taken, so the key is looked up.
    // Only a final refusal may close the command.
    if (!checkoutRefusedForGood(failure)) {
      QCoro::Task<> reconciling =
          reconcileAfterAmbiguousPayment(run, billId, tender, failure, method);
      co_await reconciling;
      co_return;
    }
    // The refusal is recorded before the key is released. If it cannot be stored,
    // acknowledgeOriginal has already published that, and the cashier does not get back to the
    // ready phase.
    QCoro::Task<bool> refusing = acknowledgeOriginal(failure);
    if (co_await refusing) {
      paymentKey_.reset();
      SettlementState refused = state_;
      refused.phase = SettlementPhase::ready;
      refused.error = failure;
      refused.abandonableKey.reset();
      publish(std::move(refused));
    }
    co_return;
  }
  QCoro::Task<> after = afterPaymentAnswer(run, command, answer, method, tender);
  co_await after;
}

// A receipt the service gave for the command, by the send or by the retry.
QCoro::Task<> SettlementController::afterPaymentAnswer(
    Run run, CollectionCommand command, CheckoutResult<CheckoutPaymentReceipt> answer,
    CheckoutPaymentMethod method, std::optional<CashTenderState> tender) {
  const CheckoutPaymentReceipt receipt = answer.value();
  if (!command.matches(receipt)) {
    // A lookup by the key may still prove it; only a looked-up receipt that contradicts the
    // command leaves it without a way to be proven.
    fail(unconfirmed("COLLECTION_FACT_MISMATCH"), SettlementPhase::reconciliationRequired);
    co_return;
  }
  // Confirmed money is finished differently per target: an order collection has to be proven by
  // the reloaded order, while a bill payment completes even when the bill cannot be read again.
  if (receipt.isConfirmed()) {
    if (command.targetType == CollectionTargetType::order) {
      QCoro::Task<bool> completing = completeOriginalOrder(run, method, receipt, tender);
      const bool completed = co_await completing;
      if (!completed && live(run))
        fail(unconfirmed("COLLECTION_FACT_MISMATCH"), SettlementPhase::reconciliationRequired);
      co_return;
    }
    QCoro::Task<CheckoutResult<CheckoutBill>> reloading = run.repository->getBill(command.billId);
    const CheckoutResult<CheckoutBill> reloaded = co_await reloading;
    if (!live(run)) co_return;
    // The payment is already confirmed, so a failed reload does not hold it up. The bill shown
    // before is used instead, with its amounts from before this payment.
    const std::optional<CheckoutBill> bill =
        reloaded.isSuccess() ? std::optional<CheckoutBill>(reloaded.value()) : state_.bill;
    QCoro::Task<> completing = completePayment(bill, method, tender, receipt, std::nullopt);
    co_await completing;
    co_return;
  }
  // A pending payment can only be waited for if there is a QR code for the customer to pay with.
  // Without one it goes to reconciliation below.
  if (receipt.isPending() && !receipt.qrPayload.isEmpty()) {
    enterAwaiting(run, receipt, command.billId, method);
    co_return;
  }
  fail(unconfirmed("PAYMENT_PENDING_UNSUPPORTED"), SettlementPhase::reconciliationRequired);
}

// The strict test for sending: same command, scope, shift and currency, plus the terminal when a
// request is given. One difference is enough to hold the payment back.
bool SettlementController::currentOriginal(const Run& run, const CollectionCommand& command,
                                           const CollectionRequest* request) const {
  if (!live(run) || !currentCommand_ || currentCommand_->key != command.key) return false;
  const auto context = currentContext();
  if (!context || context->scope() != command.scope || context->shiftId() != command.shiftId ||
      context->shiftId() < 1)
    return false;
  if (request && context->terminalId() != request->terminalId()) return false;
  return sessionCurrency() == command.currency;
}

// The looser test for looking up. It ignores shift, terminal and currency, because a payment taken
// in an earlier shift can still be proven in the same scope.
bool SettlementController::belongsHere(const Run& run, const CollectionCommand& command) const {
  if (!live(run) || !currentCommand_ || currentCommand_->key != command.key) return false;
  const auto context = currentContext();
  return context && context->scope() == command.scope;
}

// Says whether the context rules out a resend before the stored request is opened. The terminal is
// known only from that request, so currentOriginal compares it afterwards.
bool SettlementController::resendBlocked(const CollectionCommand& command) const {
  const auto context = currentContext();
  return !context || context->scope() != command.scope || context->shiftId() < 1 ||
         context->shiftId() != command.shiftId || sessionCurrency() != command.currency;
}

// Keeps the payment in reconciliation and, when a command is passed, offers the supervised abandon
// for it. A null pointer leaves an abandonableKey already in the state unchanged.
void SettlementController::failUnproven(const CheckoutFailure& failure,
                                        const CollectionCommand* abandonable) {
  SettlementState next = state_;
  next.phase = SettlementPhase::reconciliationRequired;
  next.error = failure;
  if (abandonable) next.abandonableKey = abandonable->key;
  publish(std::move(next));
}

// Says nothing when the run is stale or another command has taken over, because the failure would
// then land on a settlement it does not concern.
void SettlementController::pauseChangedOriginal(const Run& run, const CollectionCommand& command) {
  if (!live(run) || !currentCommand_ || currentCommand_->key != command.key) return;
  fail(unconfirmed("PAYMENT_COLLECTION_CONTEXT_CHANGED"), SettlementPhase::reconciliationRequired);
}

// Closes the current command in the store, as refused when a refusal is given and as collected
// otherwise. currentCommand_ is cleared only after the store has succeeded; until then the payment
// counts as outstanding. Callers must stop on false.
QCoro::Task<bool> SettlementController::acknowledgeOriginal(
    std::optional<CheckoutFailure> refusal) {
  if (!currentCommand_ || disposed_ || !options_.requestStore) co_return false;
  const CollectionCommand command = *currentCommand_;
  bool acknowledged = true;
  try {
    auto store = options_.requestStore;
    if (refusal) {
      const auto session = options_.session ? options_.session() : nullptr;
      CollectionRefusalRecord record =
          collectionRefusalRecordOf(session ? session->staffNo : QString(), *refusal);
      QCoro::Task<> refusing = store->refuse(command, std::move(record));
      co_await refusing;
    } else {
      QCoro::Task<> acknowledging = store->acknowledge(command);
      co_await acknowledging;
    }
  } catch (...) {
    acknowledged = false;
  }
  if (!acknowledged) {
    if (!disposed_)
      fail(unconfirmed("COLLECTION_STORAGE_UNAVAILABLE"), SettlementPhase::reconciliationRequired);
    co_return false;
  }
  // Another command may have become current during the write. It must not be cleared in place of
  // the one that was closed.
  if (disposed_ || !currentCommand_ || currentCommand_->key != command.key) co_return false;
  currentCommand_.reset();
  co_return true;
}

// The end of a retry that was refused for good. Unlike a refusal in paySteps it ends in the failed
// phase, because the restored state offers just the old command's method and a new payment needs a
// new preparation.
QCoro::Task<> SettlementController::endRefused(Run run, CheckoutFailure failure) {
  QCoro::Task<bool> refusing = acknowledgeOriginal(failure);
  if (!co_await refusing || !live(run)) co_return;
  paymentKey_.reset();
  paymentAmountMinor_.reset();
  SettlementState refused = state_;
  refused.phase = SettlementPhase::failed;
  refused.error = failure;
  refused.collectionCommand.reset();
  refused.abandonableKey.reset();
  publish(std::move(refused));
}

// The single way into the succeeded phase. The command is closed first; if that fails, nothing is
// cleared, printed or shown as paid, and the payment can still be found again.
QCoro::Task<> SettlementController::completePayment(std::optional<CheckoutBill> bill,
                                                    CheckoutPaymentMethod method,
                                                    std::optional<CashTenderState> tender,
                                                    CheckoutPaymentReceipt receipt,
                                                    std::optional<CheckoutOrder> collectedOrder) {
  // Copied before the first await, so the later comparison shows whether the cashier has moved to
  // another ticket in the meantime.
  const auto context = ticketContext_;
  QCoro::Task<bool> acknowledging = acknowledgeOriginal();
  if (!co_await acknowledging) co_return;
  QPointer<SettlementController> self(this);
  paymentKey_.reset();
  paymentAmountMinor_.reset();
  billCreationKey_.reset();
  // The submitted draft is settled. Without this reset the next draft would be matched to the
  // order that was just paid.
  ownedOrderId_ = 0;
  if (bill) publishBill(*bill, context);
  const std::optional<CheckoutOrder> order = collectedOrder ? collectedOrder : state_.order;
  // A bill decides by its own due amount, an order collection by that of the reloaded order. If
  // 400 of 1150 is still due, the payment succeeds but ticket and table stay open.
  const bool fullyPaid = bill ? bill->dueMinor() == 0
                              : (collectedOrder && collectedOrder->orderCollection &&
                                 collectedOrder->orderCollection->dueMinor() == 0);
  auto cashier = options_.cashier;
  if (order && fullyPaid && cashier) {
    try {
      if (checkoutOrderSupportsAutomaticTableClear(*order)) {
        QCoro::Task<bool> closing =
            cashier->completeAndClosePaidOrderPartyAfterSettlement(order->id);
        co_await closing;
      }
      // The ticket is cleared only if it is still the one that was paid. Closing the table takes
      // time, and the cashier may already be entering the next order.
      if (self && context && ticketContext_ &&
          context->ticketIntent == ticketContext_->ticketIntent &&
          context->orderId == ticketContext_->orderId)
        cashier->clearTicketAfterOwnedSettlement(*context, order->id, order->orderNo);
      QCoro::Task<> refreshing = cashier->refreshTables();
      co_await refreshing;
    } catch (...) {
      // The money is collected and acknowledged; the ticket and tables catch up later.
    }
  }
  if (!self || disposed_) co_return;
  qint64 change = 0;
  // The service's figures come first if it gave a received or change amount. Otherwise the tender
  // is used: 2000 received against 1150 due gives 850 back. The tender's due already contains the
  // tip, so it is not added again.
  if (method.isCash()) {
    if (receipt.receivedAmountMinor > 0 || receipt.changeDueMinor > 0)
      change = receipt.changeDueMinor;
    else if (tender && tender->receivedMinor && *tender->receivedMinor > tender->dueMinor)
      change = *tender->receivedMinor - tender->dueMinor;
  }
  SettlementState done = state_;
  done.phase = SettlementPhase::succeeded;
  if (bill) done.bill = bill;
  if (collectedOrder) done.order = collectedOrder;
  done.changeMinor = change;
  done.paidWith = method.name;
  done.pendingReceipt.reset();
  done.abandonableKey.reset();
  done.error.reset();
  publish(std::move(done));
  // Printing starts after the success is published and does not hold it up.
  if (order) dispatchOrderPrintJobs(order->id);
  // Runs for every completed payment, including a partial one that skipped the table refresh
  // above.
  QTimer::singleShot(0, this, [self, cashier] {
    if (!self || !cashier) return;
    QCoro::Task<> refreshing = cashier->refreshTables();
    Q_UNUSED(refreshing);
  });
}

// Accepts an order collection only when the reloaded order has the command's id and currency and
// is still collected as a whole. On false the command remains outstanding, unless it was closed
// and only the end result is absent.
QCoro::Task<bool> SettlementController::completeOriginalOrder(
    Run run, CheckoutPaymentMethod method, CheckoutPaymentReceipt receipt,
    std::optional<CashTenderState> tender) {
  if (!currentCommand_ || currentCommand_->targetType != CollectionTargetType::order)
    co_return false;
  const CollectionCommand command = *currentCommand_;
  QCoro::Task<CheckoutResult<CheckoutOrder>> loading = run.repository->getOrder(command.orderId);
  const CheckoutResult<CheckoutOrder> loaded = co_await loading;
  if (!live(run) || !currentCommand_ || currentCommand_->key != command.key) co_return false;
  if (!loaded.isSuccess()) co_return false;
  const CheckoutOrder order = loaded.value();
  if (order.id != command.orderId || !checkoutOrderUsesOrderCollection(order) ||
      order.currency != command.currency)
    co_return false;
  QCoro::Task<> completing = completePayment(std::nullopt, method, tender, receipt, order);
  co_await completing;
  // completePayment returns nothing and may stop early, so success is read from the published
  // phase.
  co_return !disposed_ && state_.phase == SettlementPhase::succeeded;
}

namespace {
// The function is taken by value, so its captures live in the coroutine frame until the action
// ends, even if the controller and its options are gone. A printing error does not reach the
// payment.
QCoro::Task<> ignoringErrors(std::function<QCoro::Task<>(qint64)> action, qint64 orderId) {
  try {
    QCoro::Task<> running = action(orderId);
    co_await running;
  } catch (...) {
  }
}
}  // namespace

void SettlementController::dispatchOrderPrintJobs(qint64 orderId) {
  if (!options_.dispatchOrderPrintJobs || orderId < 1) return;
  QCoro::Task<> started = ignoringErrors(options_.dispatchOrderPrintJobs, orderId);
  Q_UNUSED(started);
}

// --- Reconciliation, retry and pending payments

QCoro::Task<> SettlementController::reconcile() {
  const Run run = currentRun();
  if (!run.repository || !state_.selectedMethod ||
      state_.phase != SettlementPhase::reconciliationRequired)
    co_return;
  try {
    // The bill could not be loaded before, so the command is restored once more. If the bill
    // arrives this time, restoreCommand calls reconcile again by itself.
    if (!state_.bill &&
        !(currentCommand_ && currentCommand_->targetType == CollectionTargetType::order)) {
      if (!currentCommand_) co_return;
      SettlementState submitting = state_;
      submitting.phase = SettlementPhase::submitting;
      publish(std::move(submitting));
      QCoro::Task<> restoring = restoreCommand(run, *currentCommand_);
      co_await restoring;
      if (live(run) && state_.phase == SettlementPhase::submitting)
        fail(statusUnknown(), SettlementPhase::reconciliationRequired);
      co_return;
    }
    SettlementState submitting = state_;
    submitting.phase = SettlementPhase::submitting;
    submitting.error.reset();
    publish(std::move(submitting));
    // The tender fixed at submission comes first, since the one on display may have been edited
    // and would give the wrong change.
    const std::optional<CashTenderState> tender =
        state_.submittedCashTender ? state_.submittedCashTender : state_.cashTender;
    QCoro::Task<> reconciling = reconcileAfterAmbiguousPayment(
        run, state_.bill ? state_.bill->id : 0, tender, statusUnknown(), *state_.selectedMethod);
    co_await reconciling;
  } catch (...) {
    if (live(run)) fail(statusUnknown(), SettlementPhase::reconciliationRequired);
  }
  // Reached, for example, when another lookup was already running and this one returned at once.
  // The screen must not be left in the submitting phase with nothing behind it.
  if (live(run) && state_.phase == SettlementPhase::submitting)
    fail(statusUnknown(), SettlementPhase::reconciliationRequired);
}

// Asks the service what it holds under the payment key and never sends the payment. Only a receipt
// that matches the command can complete it; every other answer leaves it outstanding, with the
// abandon offered where neither proof nor resend is open.
QCoro::Task<> SettlementController::reconcileAfterAmbiguousPayment(
    Run run, qint64 billId, std::optional<CashTenderState> tender, CheckoutFailure failure,
    CheckoutPaymentMethod method, bool keepAwaiting) {
  // One lookup at a time. Polling and the cashier's own check can coincide, and both could
  // otherwise complete the same payment.
  if (reconciling_ || disposed_) co_return;
  reconciling_ = true;
  // Lowers the flag on every way out, including exceptions, and only if the controller still
  // exists.
  struct Clear {
    QPointer<SettlementController> self;
    ~Clear() {
      if (self) self->reconciling_ = false;
    }
  } clear{QPointer<SettlementController>(this)};
  std::optional<CollectionCommand> abandonable;
  if (paymentKey_ && paymentAmountMinor_ && currentCommand_) {
    const QString key = *paymentKey_;
    const CollectionCommand command = *currentCommand_;
    // Zero tells the repository that the payment belongs to a bill and not to a whole order.
    const qint64 orderId = command.targetType == CollectionTargetType::order ? command.orderId : 0;
    QCoro::Task<CheckoutResult<std::optional<CheckoutPaymentReceipt>>> looking =
        run.repository->getCollectionCommand(billId, key, command.settlementBillPayerId, orderId);
    const CheckoutResult<std::optional<CheckoutPaymentReceipt>> found = co_await looking;
    if (!live(run) || paymentKey_ != key) co_return;
    // Neither proven nor to be sent again: the service keeps another payment under the key,
    // refuses to tell, or has none while the request could no longer go out here.
    if (found.isSuccess()
            ? (found.value() ? !command.matches(*found.value()) : resendBlocked(command))
            : checkoutRefusedForGood(*found.failure()))
      abandonable = command;
    if (found.isSuccess() && found.value() && currentCommand_ &&
        currentCommand_->matches(*found.value())) {
      const CheckoutPaymentReceipt receipt = *found.value();
      // The customer has been shown the code of one pending receipt. A receipt with another id
      // under the same key is not accepted in its place, and the payment goes on to
      // reconciliation.
      const bool replaced = state_.pendingReceipt && state_.pendingReceipt->id != receipt.id;
      if (!replaced) {
        if (receipt.isConfirmed()) {
          if (command.targetType == CollectionTargetType::order) {
            QCoro::Task<bool> completing = completeOriginalOrder(run, method, receipt, tender);
            if (co_await completing) co_return;
          } else {
            QCoro::Task<CheckoutResult<CheckoutBill>> loading = run.repository->getBill(billId);
            const CheckoutResult<CheckoutBill> loaded = co_await loading;
            if (!live(run)) co_return;
            if (loaded.isSuccess()) {
              QCoro::Task<> completing =
                  completePayment(loaded.value(), method, tender, receipt, std::nullopt);
              co_await completing;
              co_return;
            }
          }
        } else if (receipt.isPending()) {
          // While polling, a payment still pending needs no new state, so neither screen nor
          // printout is repeated. Other unproven results continue to failUnproven, which ends the
          // wait.
          if (keepAwaiting) co_return;
          if (!receipt.qrPayload.isEmpty()) {
            enterAwaiting(run, receipt, billId, method);
            co_return;
          }
          failure = unconfirmed("PAYMENT_PENDING_UNSUPPORTED");
        }
      }
    }
  }
  if (!live(run)) co_return;
  failUnproven(failure, abandonable ? &*abandonable : nullptr);
}

// Publishes the waiting state first, because both the printout and the polling loop read phase and
// receipt from it. The printout is not awaited and cannot delay the polling.
void SettlementController::enterAwaiting(const Run& run, const CheckoutPaymentReceipt& receipt,
                                         qint64 billId, const CheckoutPaymentMethod& method) {
  SettlementState awaiting = state_;
  awaiting.phase = SettlementPhase::awaitingPayment;
  awaiting.pendingReceipt = receipt;
  awaiting.error.reset();
  publish(std::move(awaiting));
  QCoro::Task<> printing = printPendingPaymentConfirmation();
  Q_UNUSED(printing);
  if (waiting_) return;  // the wait already running picks the new receipt up
  QCoro::Task<> waiting = waitForPendingPayment(run, billId, method, receipt);
  Q_UNUSED(waiting);
}

QCoro::Task<> SettlementController::waitForPendingPayment(Run run, qint64 billId,
                                                          CheckoutPaymentMethod method,
                                                          CheckoutPaymentReceipt receipt) {
  QPointer<SettlementController> self(this);
  waiting_ = true;
  try {
    QDateTime expiry;
    if (!receipt.expiresAt.isEmpty()) {
      if (const auto parsed = posParseIso8601(receipt.expiresAt)) expiry = parsed->toUTC();
    }
    // An absent or unreadable expiry becomes 900 seconds from now, so a wait begun at 10:00 ends
    // at 10:15 and never runs without limit.
    if (!expiry.isValid()) expiry = nowUtc().addSecs(900);
    while (self && live(run)) {
      if (state_.phase != SettlementPhase::awaitingPayment || nowUtc() >= expiry) break;
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(options_.pendingPollInterval);
      // Waits without blocking the event loop, so phase, repository or controller may have changed
      // on return. That is why everything is tested again before the service is asked.
      co_await timer;
      if (!self || !live(run) || state_.phase != SettlementPhase::awaitingPayment) break;
      QCoro::Task<bool> checking = checkPendingPaymentOnce(run, billId, method);
      if (co_await checking) break;
    }
    // The time ran out without proof. The payment goes to reconciliation and not back to ready,
    // because the customer may have paid at the last moment and a lookup can still show it.
    if (self && live(run) && state_.phase == SettlementPhase::awaitingPayment)
      fail(settlementLocal("PAYMENT_LINK_EXPIRED", "settlement.submit_failed"),
           SettlementPhase::reconciliationRequired);
  } catch (...) {
    if (self && live(run) && state_.phase == SettlementPhase::awaitingPayment)
      fail(statusUnknown(), SettlementPhase::reconciliationRequired);
  }
  // Reset on every way out, since enterAwaiting starts no new loop while the flag is set.
  if (self) waiting_ = false;
}

// Shared by the polling loop and the cashier's own check. True means paid; false covers both still
// pending and failed, so callers read the phase for the difference.
QCoro::Task<bool> SettlementController::checkPendingPaymentOnce(Run run, qint64 billId,
                                                                CheckoutPaymentMethod method) {
  QCoro::Task<> reconciling = reconcileAfterAmbiguousPayment(
      run, billId, state_.submittedCashTender, statusUnknown(), method, true);
  co_await reconciling;
  co_return live(run) && state_.phase == SettlementPhase::succeeded;
}

// Lets the cashier ask at once instead of waiting for the next poll. It does not alter the running
// loop, which stops by itself when the phase changes.
QCoro::Task<> SettlementController::checkPendingPayment() {
  const Run run = currentRun();
  if (!run.repository || !state_.hasCollectionSource() || !state_.selectedMethod ||
      state_.phase != SettlementPhase::awaitingPayment)
    co_return;
  try {
    QCoro::Task<bool> checking =
        checkPendingPaymentOnce(run, state_.bill ? state_.bill->id : 0, *state_.selectedMethod);
    co_await checking;
  } catch (...) {
    if (live(run)) fail(statusUnknown(), SettlementPhase::reconciliationRequired);
  }
}

QCoro::Task<> SettlementController::printPendingPaymentConfirmation() {
  if (disposed_ || !state_.order || !state_.pendingReceipt ||
      state_.pendingReceipt->qrPayload.isEmpty() || !options_.printPaymentConfirmation)
    co_return;
  QCoro::Task<> printing = ignoringErrors(options_.printPaymentConfirmation, state_.order->id);
  co_await printing;
}

QCoro::Task<> SettlementController::retryOriginal() {
  const Run run = currentRun();
  if (!run.repository || !currentCommand_ ||
      state_.phase != SettlementPhase::reconciliationRequired)
    co_return;
  try {
    QCoro::Task<> steps = retrySteps();
    co_await steps;
  } catch (...) {
    if (live(run))
      fail(unconfirmed("ORIGINAL_COLLECTION_RETRY_UNAVAILABLE"),
           SettlementPhase::reconciliationRequired);
  }
  // Covers steps that returned without publishing a result, so the retry can be started again.
  if (live(run) && state_.phase == SettlementPhase::submitting)
    fail(unconfirmed("ORIGINAL_COLLECTION_RETRY_UNAVAILABLE"),
         SettlementPhase::reconciliationRequired);
}

// Looks the key up first and sends the stored request again only if the service does not know it.
// A payment that went through unnoticed is thereby completed and not repeated.
QCoro::Task<> SettlementController::retrySteps() {
  const Run run = currentRun();
  const CollectionCommand command = *currentCommand_;
  SettlementState submitting = state_;
  submitting.phase = SettlementPhase::submitting;
  submitting.error.reset();
  publish(std::move(submitting));
  const auto unavailable = unconfirmed("ORIGINAL_COLLECTION_RETRY_UNAVAILABLE");
  const std::optional<CashTenderState> tender = state_.submittedCashTender;
  if (!belongsHere(run, command)) {
    if (live(run)) fail(unavailable, SettlementPhase::reconciliationRequired);
    co_return;
  }
  // The lookup proves a payment in any shift; only sending again needs the original one.
  const qint64 orderId = command.targetType == CollectionTargetType::order ? command.orderId : 0;
  QCoro::Task<CheckoutResult<std::optional<CheckoutPaymentReceipt>>> looking =
      run.repository->getCollectionCommand(command.billId, command.key,
                                           command.settlementBillPayerId, orderId);
  const CheckoutResult<std::optional<CheckoutPaymentReceipt>> found = co_await looking;
  if (!live(run) || !currentCommand_ || currentCommand_->key != command.key) co_return;
  if (!belongsHere(run, command)) {
    fail(unavailable, SettlementPhase::reconciliationRequired);
    co_return;
  }
  if (!found.isSuccess()) {
    const CheckoutFailure& failure = *found.failure();
    if (failure.kind() == CheckoutFailureKind::unauthenticated && options_.handleUnauthorized)
      options_.handleUnauthorized(failure.sessionScope());
    // The unauthorized handler may have ended the session, in which case this settlement is no
    // longer the one to update.
    if (!live(run)) co_return;
    failUnproven(unavailable, checkoutRefusedForGood(failure) ? &command : nullptr);
    co_return;
  }
  std::optional<CheckoutResult<CheckoutPaymentReceipt>> answer;
  if (found.value()) {
    // A receipt that was found is wrapped like an answer to a send, so both ways go through the
    // same checks further down.
    answer = CheckoutResult<CheckoutPaymentReceipt>(
        CheckoutSuccess<CheckoutPaymentReceipt>{*found.value()});
  } else {
    // The service has no record of the key: only now is the sealed request sent again, and
    // only in the shift, terminal and currency it names.
    if (resendBlocked(command)) {
      failUnproven(unavailable, &command);
      co_return;
    }
    std::optional<CollectionRequest> request;
    try {
      auto store = options_.requestStore;
      QCoro::Task<CollectionRequest> opening = store->open(command);
      request = co_await opening;
    } catch (...) {
      request.reset();
    }
    if (!live(run) || !currentCommand_ || currentCommand_->key != command.key) co_return;
    if (!request) {
      // The stored request cannot be read, so the payment can be neither proven nor repeated, and
      // the supervised abandon is offered.
      failUnproven(unrecoverable(), &command);
      co_return;
    }
    // resendBlocked could not compare the terminal. With the request open this is the last check
    // before sending.
    if (!currentOriginal(run, command, &*request)) {
      failUnproven(unavailable, &command);
      co_return;
    }
    QCoro::Task<CheckoutResult<CheckoutPaymentReceipt>> sending =
        run.repository->createOriginalPayment(*request);
    answer = co_await sending;
    if (!live(run) || !currentCommand_ || currentCommand_->key != command.key) co_return;
    if (!currentOriginal(run, command, &*request)) {
      pauseChangedOriginal(run, command);
      co_return;
    }
    if (!answer->isSuccess()) {
      const CheckoutFailure failure = *answer->failure();
      if (failure.kind() == CheckoutFailureKind::unauthenticated && options_.handleUnauthorized)
        options_.handleUnauthorized(failure.sessionScope());
      if (!live(run)) co_return;
      if (checkoutRefusedForGood(failure)) {
        QCoro::Task<> ending = endRefused(run, failure);
        co_await ending;
        co_return;
      }
      // The abandon is offered only if every further resend would meet the same refusal. After a
      // passing failure the cashier can just try again.
      failUnproven(unavailable, checkoutRefusedOnEveryResend(failure) ? &command : nullptr);
      co_return;
    }
  }
  const CheckoutPaymentReceipt receipt = answer->value();
  if (!command.matches(receipt)) {
    // The service keeps another payment under the key: sent again, the key brings it back.
    failUnproven(unconfirmed("COLLECTION_FACT_MISMATCH"), found.value() ? &command : nullptr);
    co_return;
  }
  if (receipt.isPending() && !receipt.qrPayload.isEmpty()) {
    enterAwaiting(run, receipt, command.billId, command.method);
    co_return;
  }
  if (!receipt.isConfirmed()) {
    fail(receipt.isPending() ? unconfirmed("PAYMENT_PENDING_UNSUPPORTED") : unavailable,
         SettlementPhase::reconciliationRequired);
    co_return;
  }
  if (command.targetType == CollectionTargetType::order) {
    QCoro::Task<bool> completing = completeOriginalOrder(run, command.method, receipt, tender);
    if (co_await completing) co_return;
  } else {
    QCoro::Task<CheckoutResult<CheckoutBill>> loading = run.repository->getBill(command.billId);
    const CheckoutResult<CheckoutBill> loaded = co_await loading;
    if (!live(run)) co_return;
    // Only the scope has to be unchanged here. The money is confirmed, so a new shift does not
    // prevent completion.
    if (!belongsHere(run, command)) {
      pauseChangedOriginal(run, command);
      co_return;
    }
    if (loaded.isSuccess()) {
      QCoro::Task<> completing =
          completePayment(loaded.value(), command.method, tender, receipt, std::nullopt);
      co_await completing;
      co_return;
    }
  }
  // The payment is confirmed but order or bill could not be read to complete it. It stays in
  // reconciliation, and the next try will find the receipt by its key.
  if (live(run)) fail(unavailable, SettlementPhase::reconciliationRequired);
}

// --- Supervised abandon

QCoro::Task<> SettlementController::abandonUnrecoverable(QString managerStaffNo, QString pin) {
  const Run run = currentRun();
  try {
    QCoro::Task<> steps = abandonSteps(std::move(managerStaffNo), std::move(pin));
    co_await steps;
  } catch (...) {
    if (live(run) && state_.phase == SettlementPhase::submitting)
      fail(unrecoverable(), SettlementPhase::reconciliationRequired);
  }
}

// Gives up a command that can be neither proven nor sent, once a manager has approved it. It needs
// an abandonableKey and a phase in which the settlement has stopped, so a payment still being sent
// cannot be dropped.
QCoro::Task<> SettlementController::abandonSteps(QString managerStaffNo, QString pin) {
  const auto context = currentContext();
  if (!state_.abandonableKey || !options_.managerCheck || !context || !options_.journal ||
      (state_.phase != SettlementPhase::reconciliationRequired &&
       state_.phase != SettlementPhase::failed))
    co_return;
  const Run run = currentRun();
  const QString key = *state_.abandonableKey;
  const QString scope = context->scope();
  // After a refused approval or a failed write the settlement returns to the phase it was in. The
  // abandonableKey stays in the state, so the attempt can be repeated.
  const SettlementPhase phaseBefore = state_.phase;
  PosManagerCheckRequest request{managerStaffNo, pin,
                                 QString::fromLatin1(kCollectionAbandonPermission)};
  pin.fill(QLatin1Char('0'));
  auto check = options_.managerCheck;
  QCoro::Task<PosManagerCheckResult> verifying = check->verify(request);
  const PosManagerCheckResult verified = co_await verifying;
  request.pin.fill(QLatin1Char('0'));
  if (!live(run)) co_return;
  if (!verified.verified()) {
    fail(settlementLocal("PERMISSION_DENIED", "error.permission", CheckoutFailureKind::forbidden),
         phaseBefore);
    co_return;
  }
  const auto session = options_.session ? options_.session() : nullptr;
  // Records both people, the one signed in and the manager who approved, together with the fixed
  // reason.
  CollectionAbandonRecord record{session ? session->staffNo : QString(), verified.manager->staffNo,
                                 QString::fromLatin1(kCollectionAbandonReason)};
  auto journal = options_.journal;
  bool abandoned = true;
  try {
    QCoro::Task<> abandoning = journal->abandon(scope, key, record);
    co_await abandoning;
  } catch (...) {
    abandoned = false;
  }
  if (!live(run)) co_return;
  if (!abandoned) {
    fail(unconfirmed("COLLECTION_STORAGE_UNAVAILABLE"), phaseBefore);
    co_return;
  }
  // An unreadable row is shown before the order has been loaded, so the id given to prepare has to
  // stand in for it.
  const qint64 orderId = state_.order ? state_.order->id : preparedOrderId_;
  clearWorkingFields();
  // Published before prepare, which returns at once while the state still holds a settlement. Only
  // the loaded-order flag is carried over.
  SettlementState idle;
  idle.settlesLoadedOrder = state_.settlesLoadedOrder;
  publish(std::move(idle));
  // Starts from the beginning, including the journal search, so another outstanding collection for
  // the order is brought up before a new payment is offered.
  QCoro::Task<> preparing = prepare(orderId);
  co_await preparing;
}

}  // namespace pos

#include "moc_settlement_controller.cpp"
#include "moc_settlement_ticket.cpp"
