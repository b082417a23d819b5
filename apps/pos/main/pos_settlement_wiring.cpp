/*
 * Connects the ticket's settlement, split, bill merge and guest check actions to the signed-in
 * session. The wiring keeps the long-lived parts, such as the collection journal, request store,
 * draft submitter and guest check printer, and builds a new bundle of services for each settlement
 * or split dialog. Control runs from a ticket command to a bundle, and through its callbacks to
 * the cashier engine, the session scope or a SQL journal. Most callbacks hold QPointers and fetch
 * the repository, command context or API client when called, so an open dialog works with what is
 * current at that moment. Waiting work sits in free coroutines whose by-value parameters live in
 * the coroutine frame.
 */
#include "apps/pos/main/pos_settlement_wiring.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_controller.h"
#include "apps/pos/features/bill_adjustment/application/bill_merge_controller.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal_provider.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_dialog.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_merge_dialog.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/application/settlement_cashier.h"
#include "apps/pos/features/cashier/presentation/cashier_settlement_ticket.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/cashier/presentation/ticket_action_bar.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/application/guest_check_print_service.h"
#include "apps/pos/features/checkout/application/unresolved_collection_for_order_provider.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/checkout/presentation/payment_handoff_dialog.h"
#include "apps/pos/features/checkout/presentation/quick_settlement_dialog.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/main/pos_bill_adjustment_wiring.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/main/pos_settlement_hooks_wiring.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"

namespace pos {
namespace {

// The shift the command scope reads, as the session scope has it now.
class ScopeContextShift : public CheckoutShiftSource {
 public:
  explicit ScopeContextShift(QPointer<PosSessionScope> scope) : scope_(std::move(scope)) {}
  CheckoutShiftState shiftState() const override {
    const auto context =
        scope_ && scope_->commandScope() ? scope_->commandScope()->current() : nullptr;
    // The id falls back to 0 when the scope is gone or has no current context. The local shared
    // pointer keeps the context alive between the test and the read.
    return {false, context ? context->shiftId() : 0};
  }

 private:
  QPointer<PosSessionScope> scope_;
};

// A free coroutine rather than a coroutine lambda: `ask` is a parameter, so it is kept in the
// frame while the question is open, even if the closure that started it is destroyed.
QCoro::Task<std::optional<QString>> askCapacity(
    std::function<QCoro::Task<std::optional<QString>>()> ask) {
  if (!ask) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> asking = ask();
  std::optional<QString> reason = co_await std::move(asking);
  co_return reason;
}

// `ask` is called untested, so it must not be empty; submitDraft installs this step only when the
// settlement supplied one. The settlement receives the closure that opens the approval dialog and
// calls it with its own widget and language; the answer comes back here as the token.
QCoro::Task<std::optional<QString>> askApproval(
    decltype(SettlementDraftCallbacks::requestApproval) ask, QPointer<PosSessionController> session,
    CashierBenefitApprovalRequest request) {
  QCoro::Task<std::optional<QString>> asking = ask(posSettlementApprovalAsk(session, request));
  std::optional<QString> token = co_await std::move(asking);
  co_return token;
}

QCoro::Task<std::optional<SettlementOrderReference>> submitDraft(
    QPointer<CashierController> cashier, QPointer<PosSessionController> session,
    SettlementDraftCallbacks callbacks) {
  if (!cashier) co_return std::nullopt;
  auto capacity = callbacks.requestCapacityConfirmation;
  // The details of the capacity question are dropped, as the settlement's callback takes no
  // arguments; only the reason it returns is passed on.
  OrderCapacityConfirm confirm = [capacity](OrderCapacityConfirmation) {
    return askCapacity(capacity);
  };
  // The settlement says where to ask; the cashier's approval dialog asks.
  CashierBenefitApproval approve;
  // Without the settlement's callback `approve` stays an empty function, and that is what the
  // submission gets.
  if (auto ask = callbacks.requestApproval)
    approve = [ask, session](CashierBenefitApprovalRequest request) {
      return askApproval(ask, session, std::move(request));
    };
  // `approve` and `confirm` are locals of this frame, which stays suspended until the submission
  // ends, so they remain valid throughout. After the wait only the returned reference is used,
  // since the cashier may be gone by then.
  auto submitting = cashier->submission().createOrderReferenceForSettlement(approve, confirm);
  const std::optional<SubmittedOrderReference> reference = co_await std::move(submitting);
  if (!reference) co_return std::nullopt;
  co_return SettlementOrderReference{reference->orderId, QString()};
}

// The cashier engine's submission of the ticket's draft.
class CashierDraftSubmitter : public SettlementDraftSubmitter {
 public:
  CashierDraftSubmitter(QPointer<CashierController> cashier, QPointer<PosSessionController> session)
      : cashier_(std::move(cashier)), session_(std::move(session)) {}
  QCoro::Task<std::optional<SettlementOrderReference>> createOrderReferenceForSettlement(
      SettlementDraftCallbacks callbacks) override {
    // Passes copies of both pointers, so the running submission does not reach back into this
    // object.
    return submitDraft(cashier_, session_, std::move(callbacks));
  }
  QString submissionErrorText() const override {
    return cashier_ ? cashier_->state().submitError : QString();
  }

 private:
  QPointer<CashierController> cashier_;
  QPointer<PosSessionController> session_;
};

QCoro::Task<> openShiftOver(QPointer<PosSessionScope> scope, QWidget* context) {
  if (!scope || !scope->shellShift()) co_return;
  auto showing = scope->shellShift()->showOpenShiftDialog(context);
  co_await showing;
}

QCoro::Task<> openAdjustment(QPointer<PosSessionController> session,
                             QPointer<PosSessionScope> scope, QWidget* context, qint64 billId,
                             QString lang, qint64 orderId) {
  // Tested again although dialogServices tested it too: the bundle may be older than the press,
  // and the scope or its controller can have gone in between.
  if (!session || !scope || !scope->billAdjustments()) co_return;
  BillAdjustmentDialogServices services = posBillAdjustmentDialogServices(session, *scope);
  QPointer<QDialog> dialog =
      showBillAdjustmentDialog(context, std::move(services), billId, lang, orderId);
  // Waiting here makes the task end with the dialog, so a caller awaiting it resumes after the
  // adjustment screen is closed.
  auto closing = posDialogFinished(dialog);
  co_await closing;
}

// One merge controller per dialog, deleted with it.
QCoro::Task<> openBillMerge(QPointer<PosSessionScope> scope, QPointer<PosSessionController> session,
                            std::shared_ptr<CollectionCommandJournal> collections,
                            std::shared_ptr<PosSupervisedAbandonCheck> managerCheck, QString lang,
                            QWidget* screen) {
  if (!scope || !session) co_return;
  BillMergeControllerSources sources;
  // The sources are functions, so the merge controller gets the repository, context and session of
  // the moment it asks, and null or nothing once the scope or session is gone.
  sources.repository = [scope]() -> std::shared_ptr<CheckoutRepository> {
    return scope ? scope->checkoutRepository() : nullptr;
  };
  sources.orders = [session]() -> std::shared_ptr<OrdersRepository> {
    return session ? posOrdersRepositoryFor(session->apiClient()) : nullptr;
  };
  sources.context = [scope]() -> std::optional<RefundCommandContext> {
    const auto context =
        scope && scope->commandScope() ? scope->commandScope()->current() : nullptr;
    // Copies the context by value, so the controller's copy stays the same when the scope moves on
    // to another one.
    return context ? std::optional<RefundCommandContext>(*context) : std::nullopt;
  };
  sources.session = [session]() -> std::shared_ptr<const PosSessionState> {
    return session ? session->stateObject() : nullptr;
  };
  // The journal provider itself is fixed at opening, and the captured shared pointer keeps it
  // alive even if the scope ends first; the journal is still asked for on each call.
  sources.journal = [journals =
                         scope->mergeJournals()]() -> std::shared_ptr<BillMergeCommandJournal> {
    return journals ? journals->journal() : nullptr;
  };
  sources.collections = [collections]() -> std::shared_ptr<CollectionCommandJournal> {
    return collections;
  };
  sources.managerCheck = std::move(managerCheck);
  auto* controller = new BillMergeController(std::move(sources));
  BillMergeDialogServices services;
  services.controller = controller;
  services.handleUnauthorized = [session](const std::optional<QString>& sessionScope) {
    if (session) session->handleUnauthorized(sessionScope);
  };
  QPointer<QDialog> dialog = showBillMergeDialog(screen, std::move(services), lang);
  // The dialog needs the controller to be built, so the parent can only be set afterwards. It has
  // to happen before the wait below, during which the dialog may be closed and destroyed.
  controller->setParent(dialog.data());
  auto closing = posDialogFinished(dialog);
  co_await closing;
}

// `service` is a plain pointer to the wiring's printer, so the wiring has to live until the print
// has finished.
QCoro::Task<CashierGuestCheckOutcome> printGuestCheck(const GuestCheckPrintService* service,
                                                      QPointer<CashierController> cashier,
                                                      qint64 orderId, qint64 billId) {
  auto printing = service->printForOrder(orderId, billId);
  const CheckoutResult<qint64> result = co_await std::move(printing);
  CashierGuestCheckOutcome outcome;
  if (result.isSuccess()) {
    outcome.jobsQueued = result.value();
    co_return outcome;
  }
  // Dereferenced only after the success branch has returned. The reference points into `result`,
  // which stays in this frame to the end.
  const CheckoutFailure& failure = *result.failure();
  outcome.unauthenticated = failure.kind() == CheckoutFailureKind::unauthenticated;
  outcome.sessionScope = failure.sessionScope().value_or(QString());
  outcome.code = failure.code();
  outcome.messageKey = failure.messageKey();
  // The terminal's own refusals are shown in the cashier's language, never as a raw text.
  if (failure.code() == QLatin1String("ORDER_STATUS_INVALID") && !failure.sessionScope()) {
    // Only a failure with this code and no session scope is rewritten: the code is emptied and
    // `messageKey` carries the finished text instead of a key. The same code with a session scope
    // keeps both values as they came.
    outcome.code.clear();
    outcome.messageKey =
        guestCheckFailureText(cashier ? cashier->state().langCode : QString(), failure);
  }
  co_return outcome;
}

}  // namespace

// The initialisers read `sources_`, as `sources` has already been moved from. Members are
// initialised in the order the class declares them, so `sources_` and then `journal_` have to be
// declared before `requests_`, whatever the order written here.
PosSettlementWiring::PosSettlementWiring(PosSettlementSources sources)
    : sources_(std::move(sources)),
      journal_(std::make_shared<SqlCollectionCommandJournal>(sources_.database)),
      requests_(std::make_shared<CollectionRequestStore>(journal_, sources_.cipher)),
      drafts_(std::make_shared<CashierDraftSubmitter>(sources_.cashier, sources_.session)) {
  GuestCheckPrintServiceOptions guest;
  QPointer<PosSessionScope> scope = sources_.scope;
  guest.repository = [scope]() -> std::shared_ptr<CheckoutRepository> {
    return scope ? scope->checkoutRepository() : nullptr;
  };
  guest.context = [scope]() -> std::shared_ptr<const RefundCommandContext> {
    return scope && scope->commandScope() ? scope->commandScope()->current() : nullptr;
  };
  guest.preferences = sources_.preferences;
  guestChecks_ = std::make_unique<GuestCheckPrintService>(std::move(guest));
  // Gets the same journal object as the settlement and merge dialogs, so the notices and those
  // dialogs work over one record of collections.
  unresolvedCollections_ = posUnresolvedCollections(journal_, sources_.session, sources_.scope);
}

// Defined here, where GuestCheckPrintService is a complete type; a unique_ptr can only delete its
// object where that holds.
PosSettlementWiring::~PosSettlementWiring() = default;

// Each call returns a separate bundle, but all of them share `journal_`, `requests_` and
// `drafts_`. The closures written here capture pointers and shared objects, not `this`.
SettlementDialogServices PosSettlementWiring::dialogServices() const {
  SettlementDialogServices out;
  QPointer<PosSessionScope> scope = sources_.scope;
  QPointer<PosSessionController> session = sources_.session;
  SettlementControllerOptions& controller = out.controller;
  controller.repository = [scope]() -> std::shared_ptr<CheckoutRepository> {
    return scope ? scope->checkoutRepository() : nullptr;
  };
  controller.context = [scope]() -> std::shared_ptr<const RefundCommandContext> {
    return scope && scope->commandScope() ? scope->commandScope()->current() : nullptr;
  };
  controller.journal = journal_;
  controller.requestStore = requests_;
  controller.session = [session]() -> std::shared_ptr<const PosSessionState> {
    return session ? session->stateObject() : nullptr;
  };
  controller.handleUnauthorized = [session](const std::optional<QString>& sessionScope) {
    // Gives false when the session object is gone, without calling anything.
    return session && session->handleUnauthorized(sessionScope);
  };
  controller.shift = std::make_shared<const ScopeContextShift>(scope);
  // A journal object of the bundle's own over the shared database; the closure below holds it, so
  // it lives as long as the callback does.
  auto adjustments = std::make_shared<SqlBillAdjustmentCommandJournal>(sources_.database);
  controller.pendingAdjustment = [adjustments](qint64 orderId, QString scopeKey,
                                               QList<qint64> billIds) {
    return adjustments->findUnresolved(orderId, scopeKey, billIds);
  };
  controller.cashier = settlementCashierOf(sources_.cashier);
  controller.draftSubmitter = drafts_;
  // Asked on each use rather than stored, so order printing, the payment confirmation and the
  // payment handoff all take the API client the session has at that time.
  const auto client = [session]() -> std::shared_ptr<const PosApiClient> {
    return session ? session->apiClient() : nullptr;
  };
  controller.dispatchOrderPrintJobs = settlementOrderPrintDispatch(sources_.dispatcher, client);
  controller.printPaymentConfirmation = settlementPaymentConfirmationPrint(client);
  controller.managerCheck = sources_.managerCheck;
  // Has to be set before posInstallSettlementDraftAsks below, which copies this pointer at once;
  // otherwise the capacity question would be asked in English whatever the cashier's language.
  out.cashier = cashierSettlementTicketSource(sources_.cashier);
  out.fiscalRecipient = showFiscalRecipientDialog;
  // Copied out because `controller` is a reference into the local `out`; the handoff closure
  // outlives this call and needs functions of its own.
  const auto repository = controller.repository;
  const auto context = controller.context;
  out.paymentHandoff = [repository, context, client](QWidget* screen, CollectionCommand command,
                                                     QString lang) {
    PaymentHandoffControllerOptions options;
    options.command = std::move(command);
    options.repository = repository;
    options.context = context;
    options.handoff = [client]() -> std::shared_ptr<PaymentHandoffRepository> {
      const auto now = client();
      // Without a client there is no repository, and the handoff has to handle null. Otherwise
      // each call builds a new repository bound to the client just read.
      if (!now) return nullptr;
      return std::make_shared<ApiPaymentHandoffRepository>(
          now, std::make_shared<DesktopPaymentHandoffLauncher>());
    };
    return showPaymentHandoffDialog(screen, std::move(options), std::move(lang));
  };
  // The settlement closes first; the shift dialog opens over what was under it.
  out.openShift = [scope](QWidget* context) { return openShiftOver(scope, context); };
  // A draft submitted here asks as the ticket's submission does.
  posInstallSettlementDraftAsks(out);
  // Left unset when the scope has no adjustment controller at this moment, so a user of the bundle
  // has to test the callback before calling it.
  if (scope && scope->billAdjustments())
    out.billAdjustment = [session, scope](QWidget* context, qint64 billId, QString lang,
                                          qint64 orderId) {
      return openAdjustment(session, scope, context, billId, std::move(lang), orderId);
    };
  return out;
}

RealSplitDialogServices PosSettlementWiring::splitDialogServices() const {
  RealSplitDialogServices out;
  out.settlement = dialogServices();
  // One merge journal serves both the lookup of an unresolved merge and `merges`, so the split
  // dialog's check and its other use of the journal go through the same object.
  auto merges = std::make_shared<SqlBillMergeCommandJournal>(sources_.database);
  out.pendingMerge = [merges](qint64 orderId, QString scopeKey, QList<qint64> targetBillIds) {
    return merges->findUnresolved(orderId, std::move(scopeKey), std::move(targetBillIds));
  };
  out.merges = merges;
  return out;
}

std::function<QCoro::Task<>(QWidget*)> PosSettlementWiring::billMergeDialog() const {
  // Captures copies of the members instead of `this`, so the returned function can be kept after
  // the wiring is gone. The language is read at each opening, with English when the cashier is
  // gone.
  return [scope = sources_.scope, session = sources_.session, collections = journal_,
          check = sources_.managerCheck, cashier = sources_.cashier](QWidget* screen) {
    const QString lang = cashier ? cashier->state().langCode : QStringLiteral("en");
    return openBillMerge(scope, session, collections, check, lang, screen);
  };
}

void PosSettlementWiring::addTicketCommands(CashierTicketCommands& commands) const {
  // The commands keep this plain pointer, so the wiring has to outlive them. Building the services
  // inside each command means that a dialog gets the adjustment callback as it stands when it
  // opens, not as it stood when the commands were added.
  const PosSettlementWiring* self = this;
  commands.settlementDialog = [self](QWidget* screen, qint64 orderId) {
    return showRealSettlementDialog(screen, self->dialogServices(), orderId);
  };
  commands.splitDialog = [self](QWidget* screen, qint64 orderId) {
    return showRealSplitDialog(screen, self->splitDialogServices(), orderId);
  };
  QPointer<CashierController> cashier = sources_.cashier;
  // This lambda is a coroutine, but it never waits: it runs to its end within the call, so its
  // captures are not read after a suspension. The task is therefore finished while the dialog may
  // still be open.
  commands.quickSettlementDialog = [cashier](QWidget* screen) -> QCoro::Task<> {
    if (!cashier) co_return;
    // The message callback can run after the screen has been deleted, which the QPointer turns
    // into null.
    QPointer<QWidget> context(screen);
    showSettlementDialog(screen, settlementTicketOf(cashier->state()),
                         [context](const QString& message) {
                           // The cast gives null for a deleted screen and for a widget that is not
                           // a TicketActionBar; in both cases the message is dropped.
                           if (auto* bar = qobject_cast<TicketActionBar*>(context.data()))
                             emit bar->noticeRequested(message);
                         });
  };
  const GuestCheckPrintService* guest = guestChecks_.get();
  commands.printGuestCheck = [guest, cashier](qint64 orderId, qint64 billId) {
    return printGuestCheck(guest, cashier, orderId, billId);
  };
}

}  // namespace pos
