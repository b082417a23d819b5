/*
 * Builds the controllers, journals and fiscal sources that work over one signed-in session and
 * keeps them in step with it. A session change reaches the scope first, which replaces the shift
 * controller if the identity it was built for differs, then has refunds, bill adjustments and
 * unresolved reads look again. The shift in turn feeds the command scope that refunds, adjustments
 * and the payment check read, so a shift change is passed on to them and to the shell. Callbacks
 * read the session, scope and current shift controller when called, through guarded pointers, so
 * they answer empty or throw once their source is gone. Helpers that wait take shared sources by
 * value, which keeps these alive across the wait.
 */
#include "apps/pos/main/pos_session_scope.h"

#include <QCoroSignal>
#include <QDialog>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_controller.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_repair_actions.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_unresolved_reads.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_evidence_store.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_journal_lookup.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal_provider.h"
#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_receipts.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/checkout/application/checkout_repository_provider.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_session_port.h"
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/features/orders/domain/order_records.h"
#include "apps/pos/features/refunds/application/historical_refund_controller.h"
#include "apps/pos/features/refunds/application/refund_controller.h"
#include "apps/pos/features/refunds/data/refund_command_journal.h"
#include "apps/pos/features/refunds/domain/refund_money.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shifts/application/cash_drawer_opener.h"
#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/shifts/data/cash_drawer_open_journal.h"
#include "apps/pos/features/shifts/presentation/cash_management_dialog.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_await.h"
#include "apps/pos/features/shifts/presentation/shift_dialogs.h"
#include "apps/pos/features/shifts/presentation/x_report_dialog.h"
#include "apps/pos/features/shifts/presentation/z_report_dialog.h"
#include "apps/pos/main/pos_high_risk_operation_hooks.h"
#include "apps/pos/main/pos_original_online_scope.h"
#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_sources.h"
#include "apps/pos/shared/business/application/original_business_runtime_source.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/pos_printer_settings_scope.h"

namespace pos {

namespace {

// The journal is asked for afresh: a demo session has its own.
QCoro::Task<bool> mergePendingIn(std::shared_ptr<BillMergeCommandJournalProvider> journals,
                                 qint64 orderId, QString scopeKey, qint64 billId) {
  const auto journal = journals->journal();
  // A missing journal throws instead of answering false, because false would tell the adjustment
  // that no merge is pending on the bill.
  if (!journal) throw PosStateError(QStringLiteral("The bill merge journal cannot be asked"));
  const BillAdjustmentPendingMoneyLookup lookup = mergePendingMoneyLookup(journal);
  QCoro::Task<bool> asking = lookup(orderId, std::move(scopeKey), billId);
  co_return co_await asking;
}

// Flattens the controller's state into plain values for the shell. A shift that is present but is
// not a JSON object counts as no shift, and its status is then not looked at.
PosShellShiftState shellStateOf(const ShiftState& state) {
  PosShellShiftState out;
  out.hasShift = state.shift && state.shift->is_object();
  if (out.hasShift) {
    const auto status = state.shift->find("status");
    // An absent or null status leaves the field at its default, while a status of another type
    // than string gives an empty string. So {"status": null} and {"status": 3} both have a shift
    // but differ here, and neither makes the string conversion throw.
    if (status != state.shift->end() && !status->is_null())
      out.status = status->is_string() ? fromUtf8String(status->get<std::string>()) : QString();
  }
  out.shiftNo = state.shiftNo();
  out.shiftId = state.shiftId();
  out.loading = state.loading;
  out.busy = state.busy;
  out.error = state.error;
  out.pending = state.pending.has_value();
  out.recoveryBlocked = state.recoveryBlocked;
  out.statusVerified = state.statusVerified;
  return out;
}

// Turns a dialog that reports through a callback into a task that ends when the dialog is done.
// The answer lives in the coroutine's frame, so the callback reaches it through a QPointer and
// does nothing if it runs after the frame has gone.
QCoro::Task<> awaitCashManagement(QWidget* context, ShiftScreenServices services) {
  if (!context) co_return;
  ShiftDialogAnswer answer;
  QPointer<ShiftDialogAnswer> told(&answer);
  CashManagementDialog* dialog = showCashManagementDialog(context, std::move(services), [told] {
    if (told) told->give(QDialog::Accepted);
  });
  if (!dialog) co_return;
  // A dialog destroyed without calling back, for instance along with its parent window, must still
  // end the wait. With the answer as the connection's context, Qt drops the connection when the
  // answer goes, so a later destruction does not touch a dead frame.
  QObject::connect(dialog, &QObject::destroyed, &answer,
                   [&answer] { answer.give(QDialog::Rejected); });
  // An answer given before this line has already sent its signal, and waiting for it now would not
  // end.
  if (!answer.answered) co_await qCoro(&answer, &ShiftDialogAnswer::given);
}

// The unresolved payments of the command scope made in a shift, as the close names them.
QCoro::Task<QList<ShiftUnresolvedCollection>> unresolvedCollectionsOf(
    std::shared_ptr<CollectionCommandJournal> journal,
    std::shared_ptr<const CommandScopeContextProvider> commandScope, qint64 shiftId) {
  const auto context = commandScope ? commandScope->current() : nullptr;
  // Without a command scope the journal cannot be searched. Throwing keeps the close from taking
  // an empty list to mean that no payment is unresolved.
  if (!context) throw PosStateError(QStringLiteral("Collection context unavailable"));
  auto finding = journal->findUnresolvedOfShift(context->scope(), shiftId);
  const QList<UnresolvedCollectionRow> rows = co_await finding;
  QList<ShiftUnresolvedCollection> out;
  for (const UnresolvedCollectionRow& row : rows)
    out.append({row.orderId, row.billId, row.amountMinor, row.currency, row.methodName});
  co_return out;
}

// The restaurant's orders that can still be settled, as the close names them: the service's
// unpaid list, page by page.
QCoro::Task<QList<ShiftUnpaidOrder>> unpaidOrdersOf(std::shared_ptr<OrdersRepository> orders,
                                                    QString currency) {
  // Throws for the same reason as the payments above: an empty list would say that nothing is left
  // to settle.
  if (!orders) throw PosStateError(QStringLiteral("Orders unavailable"));
  constexpr int kPageSize = 100;
  constexpr int kMaxPages = 20;
  QList<ShiftUnpaidOrder> out;
  // Reads at most 20 pages of 100, so 2000 items. With 230 unpaid items the pages hold 100, 100
  // and 30, and the third ends the loop; with exactly 200 a third, empty page is asked for to find
  // the end.
  for (int page = 1; page <= kMaxPages; ++page) {
    auto listing = orders->list(page, kPageSize, QString(), QStringLiteral("unpaid"));
    const nlohmann::ordered_json answer = co_await listing;
    const auto items = answer.find("items");
    if (items == answer.end() || !items->is_array()) break;
    for (const nlohmann::ordered_json& item : *items) {
      if (!item.is_object()) continue;
      const OrderSummary order = OrderSummary::fromMap(item, currency);
      // Rows without a positive id, or that can no longer be settled, are left out although the
      // service lists them as unpaid.
      if (order.id <= 0 || !order.canSettle()) continue;
      out.append({order.id, order.displayLabel, order.contextLabel, order.leftToPayMinor(),
                  order.currency});
    }
    // The test counts the items received, not the orders kept. A page of 100 of which 40 were
    // skipped is still full, and the next page is read.
    if (items->size() < size_t(kPageSize)) break;
  }
  co_return out;
}

// The shell's view of the shift, over whichever controller the scope holds now.
class ScopeShellShift : public PosShellShift {
 public:
  ScopeShellShift(PosSessionScope& scope, PosSessionController* session,
                  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck,
                  std::shared_ptr<CollectionCommandJournal> collections)
      : PosShellShift(&scope),
        scope_(scope),
        session_(session),
        managerCheck_(std::move(managerCheck)),
        collections_(std::move(collections)) {}

  // Computed anew at each call, so a replaced controller shows up without the shell being rewired.
  // Between controllers the shell sees a default state, with no shift.
  PosShellShiftState state() const override {
    const ShiftController* controller = scope_.shiftController();
    return controller ? shellStateOf(controller->state()) : PosShellShiftState{};
  }
  QCoro::Task<> refreshIfUnverified() override {
    QPointer<ShiftController> controller = scope_.shiftController();
    if (!controller) co_return;
    auto refreshing = controller->refreshIfUnverified();
    co_await refreshing;
  }
  // One journalled command per press, under its own key.
  QCoro::Task<std::optional<QString>> openCashDrawer(QString approvalToken) override {
    QPointer<ShiftController> controller = scope_.shiftController();
    if (!controller) co_return QString::fromLatin1(shift_error::kClientNotReady);
    // The request is filled before the first wait, so the journal scope, shift id and client
    // belong together as they were at the press, even if the session changes the controller while
    // the command runs.
    CashDrawerOpenRequest request;
    request.client = session_ ? session_->apiClient() : nullptr;
    request.journal = scope_.drawerJournal();
    request.scopeKey = controller->commandScope();
    request.shiftId = controller->state().shiftId();
    request.approvalToken = std::move(approvalToken);
    const auto& langCode = scope_.options().langCode;
    request.langCode = langCode ? langCode() : QStringLiteral("en");
    // The command can outlast the session controller, so its callback holds a guarded pointer and
    // drops the report when the controller is gone.
    QPointer<PosSessionController> session = session_;
    request.handleUnauthorized = [session](const std::optional<QString>& sessionScope) {
      if (session) session->handleUnauthorized(sessionScope);
    };
    auto opening = openCashDrawerCommand(std::move(request));
    co_return co_await opening;
  }
  QCoro::Task<> showOpenShiftDialog(QWidget* context) override {
    // The pos:: qualifier is needed here and in the X report and close dialogs: unqualified, the
    // name would find the member function of the same name and hide the free one.
    auto showing = pos::showOpenShiftDialog(context, services());
    co_await showing;
  }
  QCoro::Task<> showXReportDialog(QWidget* context) override {
    auto showing = pos::showXReportDialog(context, services());
    co_await showing;
  }
  QCoro::Task<> showCashManagementDialog(QWidget* context) override {
    // The free function of this name hands back a dialog and not a task, so the wait goes through
    // awaitCashManagement.
    auto showing = awaitCashManagement(context, services());
    co_await showing;
  }
  QCoro::Task<> showCloseShiftDialog(QWidget* context) override {
    auto showing = pos::showCloseShiftDialog(context, services());
    co_await showing;
  }

  // The signal carries no state; listeners read state() again. The scope calls this after it has
  // set its current controller, so they read the new one.
  void announce() { emit changed(); }

 private:
  // Made anew for each dialog. The controller is the one current at opening, while identity,
  // unresolved payments and unpaid orders are callbacks that read at the time they are asked. None
  // of them captures this object, so a dialog may hold them longer than the shell's shift lives.
  ShiftScreenServices services() const {
    ShiftScreenServices out;
    out.controller = scope_.shiftController();
    out.managerCheck = managerCheck_;
    QPointer<PosSessionController> session(session_);
    out.sessionIdentity = [session] {
      return session ? PosSessionIdentity::current(*session) : PosSessionIdentity{};
    };
    out.unresolvedCollections = [journal = collections_,
                                 commandScope = scope_.commandScope()](qint64 shiftId) {
      return unresolvedCollectionsOf(journal, commandScope, shiftId);
    };
    // With the session gone the repository stays null and unpaidOrdersOf throws, so the EUR
    // default is not used for any order then. With a session, its own currency replaces the
    // default.
    out.unpaidOrders = [session] {
      std::shared_ptr<OrdersRepository> orders;
      QString currency = QStringLiteral("EUR");
      if (session) {
        orders = posOrdersRepositoryFor(session->apiClient());
        currency = session->state().currency;
      }
      return unpaidOrdersOf(std::move(orders), std::move(currency));
    };
    return out;
  }

  PosSessionScope& scope_;
  QPointer<PosSessionController> session_;
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck_;
  std::shared_ptr<CollectionCommandJournal> collections_;
};

// The open shift the command scope carries, from the scope's current controller.
class ScopeShiftSource : public CheckoutShiftSource {
 public:
  // The pointer is guarded because the command scope provider that owns this source is shared with
  // callbacks in several controllers and can outlive the scope. After that the source answers with
  // a default shift state.
  explicit ScopeShiftSource(const PosSessionScope* scope) : scope_(scope) {}
  CheckoutShiftState shiftState() const override {
    const ShiftController* controller = scope_ ? scope_->shiftController() : nullptr;
    if (!controller) return {};
    // The loading flag goes along with the id, so that the reader can tell a shift still being
    // read from one that is not open.
    return {controller->state().loading, controller->state().shiftId()};
  }

 private:
  QPointer<const PosSessionScope> scope_;
};

// Answers whether the journal holds an unresolved refund command for the order in this scope. A
// failing read comes out as an exception and not as false.
QCoro::Task<bool> refundPending(std::shared_ptr<RefundCommandJournal> journal, qint64 orderId,
                                QString scopeKey) {
  auto finding = journal->findUnresolved(orderId, scopeKey, {});
  const std::optional<RefundCommand> found = co_await finding;
  co_return found.has_value();
}

// A finished task that answers false, for a caller that must return a task but has no scope to
// search the journal under.
QCoro::Task<bool> noAdjustmentScope() { co_return false; }

// The original business runtime's source over the session: the fiscal setup port's view and
// client, the session's online command scope, and the root's parts.
OriginalBusinessSessionPort originalBusinessSessionPort(const PosSessionScope::Options& scope) {
  const FiscalSetupSessionPort port = fiscalSetupSessionPort(scope.session);
  OriginalBusinessSessionPort original;
  original.read = port.read;
  original.client = port.client;
  const QPointer<PosSessionController> session(scope.session);
  original.onlineScope = [session](const PosApiClient& client) {
    // A session that has gone while a runtime is being opened is reported with the same text as a
    // changed one, instead of dereferencing a null controller.
    if (!session) throw PosStateError(QString::fromLatin1(kOriginalCurrentChangedText));
    return originalOnlineScopeFor(client, *session->stateObject());
  };
  return original;
}

// The runtime opened by `open` (none: the platform's) with the base URL as the session stored it
// at this opening: the printer scope of the fiscal prints, which a staff login stored the
// printer settings under.
QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> openOverStoredBaseUrl(
    OriginalBusinessRuntimeOpen open, FiscalPairingContext pairing,
    std::shared_ptr<POSLocalDatabase> database, OriginalOnlineClear clear,
    OriginalPermissionCheck hasPermission,
    std::shared_ptr<LocalFiscalIdentityRepository> identities, OriginalCurrentCheck isCurrent,
    OriginalBusinessOnlineScope onlineScope, QString staffNo, OriginalBusinessRuntimeParts parts) {
  // The stored base URL is read before the opening, because the parts are moved into the opened
  // runtime and could not be completed here afterwards.
  if (parts.printerPreferences) {
    auto reading = POSPrinterSettingsScope::current(parts.printerPreferences);
    const POSPrinterSettingsScope stored = co_await reading;  // named: GCC 12 and temporaries
    parts.printerBaseUrl = stored.baseUrl;
  }
  if (!open) open = &OriginalBusinessRuntime::open;
  auto opening = open(std::move(pairing), std::move(database), std::move(clear),
                      std::move(hasPermission), std::move(identities), std::move(isCurrent),
                      std::move(onlineScope), std::move(staffNo), std::move(parts));
  co_return co_await opening;
}

// Options shared by the runtime source and originalBusinessParts, so that both work over the same
// core, clock, database and printer settings.
OriginalBusinessRuntimeSource::Options originalBusinessOptions(
    const PosSessionScope::Options& scope) {
  OriginalBusinessRuntimeSource::Options original;
  original.session = originalBusinessSessionPort(scope);
  original.database = scope.database;
  original.catalog = scope.fiscalCatalog;
  original.bindingRevision = scope.bindingRevision;
  original.enabled = scope.originalBusinessEnabled;
  original.messenger = scope.fiscalIdentity;
  original.parts = originalBusinessProductParts(scope.fiscalCore, scope.fiscalClock, scope.database,
                                                scope.printAdapter);
  original.parts.printerPreferences = scope.printerPreferences;
  // The opening is wrapped even when the build supplies none, so that the stored base URL is read
  // on either way. The lambda copies the function it wraps and keeps no reference to the scope's
  // options, since it is called long after this function has returned.
  original.open = [open = scope.originalBusinessOpen](
                      FiscalPairingContext pairing, std::shared_ptr<POSLocalDatabase> database,
                      OriginalOnlineClear clear, OriginalPermissionCheck hasPermission,
                      std::shared_ptr<LocalFiscalIdentityRepository> identities,
                      OriginalCurrentCheck isCurrent, OriginalBusinessOnlineScope onlineScope,
                      QString staffNo, OriginalBusinessRuntimeParts parts) {
    return openOverStoredBaseUrl(open, std::move(pairing), std::move(database), std::move(clear),
                                 std::move(hasPermission), std::move(identities),
                                 std::move(isCurrent), std::move(onlineScope), std::move(staffNo),
                                 std::move(parts));
  };
  return original;
}

}  // namespace

// Gives the parts an opening would get, with the printer's base URL filled in, without opening a
// runtime. Members are read before the wait and only locals after it, so the scope may go away
// while the settings are being read.
QCoro::Task<OriginalBusinessRuntimeParts> PosSessionScope::originalBusinessParts() const {
  OriginalBusinessRuntimeParts parts = originalBusinessOptions(options_).parts;
  if (parts.printerPreferences) {
    auto reading = POSPrinterSettingsScope::current(parts.printerPreferences);
    const POSPrinterSettingsScope stored = co_await reading;  // named: GCC 12 and temporaries
    parts.printerBaseUrl = stored.baseUrl;
  }
  co_return parts;
}

PosSessionScope::PosSessionScope(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // Checked before anything is built, since the journals take the database and the connections
  // below need a session.
  if (!options_.session || !options_.database || !options_.cipher)
    throw PosArgumentError(QStringLiteral("The session scope lacks a source"));
  shiftJournal_ = shiftCommandJournalFor(options_.database);
  drawerJournal_ = std::make_shared<SqlCashDrawerOpenJournal>(options_.database);
  refundJournal_ = std::make_shared<SqlRefundCommandJournal>(options_.database);
  // One evidence store, reading and writing through the cipher, is shared by the checkout lookup,
  // the adjustment controller, the repairs, the unresolved reads and the install hook, so they
  // look at the same journal.
  adjustmentJournal_ = std::make_shared<BillAdjustmentEvidenceStore>(
      std::make_shared<SqlBillAdjustmentCommandJournal>(options_.database), options_.cipher);
  shellShift_ =
      new ScopeShellShift(*this, options_.session, options_.managerCheck,
                          std::make_shared<SqlCollectionCommandJournal>(options_.database));

  QPointer<PosSessionController> session(options_.session);
  // Handed to each part that reads the session. It fetches the state object at every call, so
  // parts built once see later sign-ins, and it gives null when the session controller is gone.
  auto readSession = [session]() -> std::shared_ptr<const PosSessionState> {
    return session ? session->stateObject() : nullptr;
  };
  // The shift source points back to this scope, whose shift controller is not built until the end
  // of the constructor. A read before then finds no shift.
  commandScope_ = std::make_shared<const CommandScopeContextProvider>(
      readSession, std::make_shared<const ScopeShiftSource>(this));

  CheckoutRepositoryProvider::Sources checkout;
  checkout.session = readSession;
  checkout.client = [session]() -> std::shared_ptr<const PosApiClient> {
    return session ? session->apiClient() : nullptr;
  };
  checkout.commandScope = commandScope_;
  checkout.adjustmentJournal = std::make_shared<BillAdjustmentJournalLookup>(adjustmentJournal_);
  checkout.refunds = std::make_shared<const StrictRefundMapping>();
  checkout.adjustmentReceipts = std::make_shared<const BillAdjustmentReceipts>();
  checkout_ = std::make_shared<CheckoutRepositoryProvider>(std::move(checkout));
  // The callbacks hold the provider weakly, so controllers waiting for deletion do not keep it
  // alive. Once the scope has released it they get a null repository.
  std::weak_ptr<CheckoutRepositoryProvider> provider = checkout_;
  auto repository = [provider]() -> std::shared_ptr<CheckoutRepository> {
    const auto now = provider.lock();
    return now ? now->repository() : nullptr;
  };
  auto unauthorized = [session](const std::optional<QString>& scope) {
    return session && session->handleUnauthorized(scope);
  };

  RefundControllerOptions refunds;
  refunds.repository = repository;
  refunds.context = [scope = commandScope_] { return scope->current(); };
  refunds.journal = refundJournal_;
  refunds.session = readSession;
  refunds.handleUnauthorized = unauthorized;
  refunds.managerCheck = options_.managerCheck;
  refunds_ = new RefundController(std::move(refunds), this);

  HistoricalRefundAccessProvider::Sources history;
  history.client = [session]() -> std::shared_ptr<const PosApiClient> {
    return session ? session->apiClient() : nullptr;
  };
  history.context = [scope = commandScope_] { return scope->current(); };
  history.session = readSession;
  historicalAccess_ = std::make_shared<const HistoricalRefundAccessProvider>(std::move(history));

  // Copies the shared context into a value, or gives an empty optional when there is none, so that
  // the caller keeps a fixed snapshot while the session moves on.
  const auto adjustmentContext = [scope = commandScope_]() -> std::optional<RefundCommandContext> {
    const auto context = scope->current();
    return context ? std::optional<RefundCommandContext>(*context) : std::nullopt;
  };
  BillAdjustmentControllerSources adjustments;
  adjustments.repository = repository;
  adjustments.context = adjustmentContext;
  adjustments.session = readSession;
  adjustments.journal = adjustmentJournal_;
  adjustments.collections = collectionPendingMoneyLookup(
      std::make_shared<SqlCollectionCommandJournal>(options_.database));
  // Without merge journals the lookup stays unset, rather than being a callback that throws at
  // each question.
  if (options_.mergeJournals)
    adjustments.merges = [journals = options_.mergeJournals](qint64 orderId, QString scopeKey,
                                                             qint64 billId) {
      return mergePendingIn(journals, orderId, std::move(scopeKey), billId);
    };
  // The bill id is ignored: refunds are searched by order and scope. Asking about bill 1 or bill 2
  // of order 12 runs the same search and gets the same answer.
  adjustments.refunds = [journal = refundJournal_](qint64 orderId, QString scopeKey, qint64) {
    return refundPending(journal, orderId, std::move(scopeKey));
  };
  billAdjustments_ = new BillAdjustmentController(std::move(adjustments), this);

  BillAdjustmentRepairSources repairs;
  repairs.session = readSession;
  repairs.context = adjustmentContext;
  repairs.repository = repository;
  repairs.journal = adjustmentJournal_;
  adjustmentRepairs_ = std::make_shared<BillAdjustmentRepairActionsProvider>(std::move(repairs));
  unresolvedAdjustments_ = std::make_shared<BillAdjustmentUnresolvedReads>(
      adjustmentJournal_, [adjustmentContext]() -> std::optional<QString> {
        const auto context = adjustmentContext();
        return context ? std::optional<QString>(context->scope()) : std::nullopt;
      });

  offlineConflicts_ = new OfflineConflictControllerScope(options_.session, this);

  FiscalSetupOperationsSource::Options fiscal;
  fiscal.session = fiscalSetupSessionPort(options_.session);
  fiscal.database = options_.database;
  fiscal.catalog = options_.fiscalCatalog;
  fiscal.printerPreferences = options_.printerPreferences;
  fiscal.enabled = options_.fiscalSetupEnabled;
  fiscal.messenger = options_.fiscalIdentity;
  fiscal.core = options_.fiscalCore;
  fiscal.coordinatorParts = {options_.fiscalCore, options_.fiscalClock,
                             posFiscalHandoverGate(options_.database)};
  fiscalSetup_ = new FiscalSetupOperationsSource(std::move(fiscal), this);

  originalBusiness_ = new OriginalBusinessRuntimeSource(originalBusinessOptions(options_), this);

  // Qt runs directly connected slots in the order they were connected. The scope's own slot comes
  // first, so the shift controller and command scope already fit the new session when the fiscal
  // sources below are told.
  connect(options_.session, &PosSessionController::changed, this, &PosSessionScope::sessionChanged);
  connect(options_.session, &PosSessionController::changed, fiscalSetup_,
          &FiscalSetupOperationsSource::sessionChanged);
  connect(options_.session, &PosSessionController::changed, originalBusiness_,
          &OriginalBusinessRuntimeSource::sessionChanged);

  CashDeliveryRecoveryRuntimeSource::Options recovery;
  recovery.session = originalBusinessSessionPort(options_);
  recovery.database = options_.database;
  recovery.bindingRevision = options_.bindingRevision;
  recovery.enabled = options_.cashRecoveryEnabled;
  recovery.messenger = options_.fiscalIdentity;
  recovery.appVersion = [] { return currentPOSAppVersion(); };
  recovery.core = options_.fiscalCore;
  recovery.clock = options_.fiscalClock;
  cashRecovery_ = new CashDeliveryRecoveryRuntimeSource(std::move(recovery), this);
  connect(options_.session, &PosSessionController::changed, cashRecovery_,
          &CashDeliveryRecoveryRuntimeSource::sessionChanged);

  CloudInvoiceReplacementWorkflowSource::Options cloud;
  cloud.session = originalBusinessSessionPort(options_);
  // Works over the runtime source made above, so it must be built after it. It is also connected
  // after it, so the runtime source has handled a session change before this one hears of it.
  cloud.runtime = originalBusiness_;
  cloud.appVersion = [] { return currentPOSAppVersion(); };
  cloudReplacement_ = new CloudInvoiceReplacementWorkflowSource(std::move(cloud), this);
  connect(options_.session, &PosSessionController::changed, cloudReplacement_,
          &CloudInvoiceReplacementWorkflowSource::sessionChanged);
  // Must stay last: rebuildShift ends in shiftChanged, which dereferences the refund and
  // adjustment controllers and the shell's shift.
  rebuildShift();
}

// The controllers are children that QObject deletes only after this class's members are gone.
// Disposing them here stops them while the journals and providers they use are still held.
PosSessionScope::~PosSessionScope() {
  if (shift_) shift_->dispose();
  if (refunds_) refunds_->dispose();
  if (billAdjustments_) billAdjustments_->dispose();
  adjustmentRepairs_->dispose();
}

// The pointer is good until the next rebuild, which disposes that controller. Code that waits
// should hold it in a QPointer, as the shell's shift does.
ShiftController* PosSessionScope::shiftController() const { return shift_; }

// The caller owns the result, which has no parent here. Its connection to the session ends when it
// is destroyed, so dropping the pointer is enough to stop it.
std::unique_ptr<CloudInvoiceReplacementSourceHistorySource> PosSessionScope::cloudSourceHistory(
    QString documentNo) const {
  CloudInvoiceReplacementSourceHistorySource::Options o;
  o.session = originalBusinessSessionPort(options_);
  o.database = options_.database;
  o.core = options_.fiscalCore;
  o.runtime = originalBusiness_;
  o.bindingRevision = options_.bindingRevision;
  auto history = std::make_unique<CloudInvoiceReplacementSourceHistorySource>(
      std::move(o), std::move(documentNo));
  connect(options_.session, &PosSessionController::changed, history.get(),
          &CloudInvoiceReplacementSourceHistorySource::sessionChanged);
  return history;
}

std::shared_ptr<CheckoutRepository> PosSessionScope::checkoutRepository() const {
  return checkout_->repository();
}

void PosSessionScope::sessionChanged() {
  PosSessionController& session = *options_.session;
  const auto client = session.apiClient();
  // The session also publishes changes that do not concern the shift, and a rebuild then would
  // throw away a running command's state. When it is needed it comes first, so that the refreshes
  // below see the new shift.
  if (ShiftSessionIdentity::of(session.state(), client.get()) != shiftIdentity_) rebuildShift();
  // Both compare what they were built for, so a publish that changes nothing they use
  // leaves them as they are.
  refunds_->repositoryChanged();
  billAdjustments_->sourcesChanged();
  // The notices and an open inspection look again at who is signed in where.
  unresolvedAdjustments_->sourcesChanged();
}

void PosSessionScope::rebuildShift() {
  PosSessionController& session = *options_.session;
  const auto client = session.apiClient();
  // Taken from the same state and client the new controller gets, because sessionChanged compares
  // against it to decide on the next rebuild.
  shiftIdentity_ = ShiftSessionIdentity::of(session.state(), client.get());
  if (shift_) {
    // Disconnected before it is disposed, so that a change it signals while closing down does not
    // reach shiftChanged as if it were current.
    shift_->disconnect(this);
    shift_->dispose();
    // Deletion waits for the event loop because the rebuild can run inside a call of the old
    // controller: its unauthorized callback reaches the session, whose change signal leads back
    // here.
    shift_->deleteLater();
  }
  ShiftControllerOptions options;
  options.session = session.state();
  options.client = client;
  options.journal = shiftJournal_;
  QPointer<PosSessionController> guard(&session);
  options.handleUnauthorized = [guard](const std::optional<QString>& scope) {
    return guard && guard->handleUnauthorized(scope);
  };
  shift_ = new ShiftController(std::move(options), this);
  // Connected, and set as the current controller, before build() runs, so that a change signalled
  // during the build is passed on and read from the new controller.
  connect(shift_, &ShiftController::changed, this, &PosSessionScope::shiftChanged);
  shift_->build();
  // Holders of the old pointer are told to switch first. The explicit shiftChanged after it
  // refreshes the dependents even if build() signalled nothing.
  emit shiftControllerChanged();
  shiftChanged();
}

void PosSessionScope::shiftChanged() {
  // The command scope carries the open shift's id.
  refunds_->repositoryChanged();
  billAdjustments_->sourcesChanged();
  // The cast holds because the constructor puts a ScopeShellShift there; announce() is not part of
  // the interface the shell sees.
  static_cast<ScopeShellShift*>(shellShift_)->announce();
}

// Registers the questions asked before an install; an answer of true means that work is under way.
// The hooks can outlive the scope, so each looks through a guarded pointer, and a scope that is
// gone holds nothing back.
void PosSessionScope::addInstallHooks(POSHighRiskOperationHooks& hooks) const {
  QPointer<const PosSessionScope> self(this);
  hooks.add(QStringLiteral("shift"), [self] {
    const ShiftController* shift = self ? self->shiftController() : nullptr;
    // A pending command counts as well as a busy controller, since it is still unsettled after the
    // call that sent it has ended.
    return shift && (shift->state().busy || shift->state().pending.has_value());
  });
  hooks.add(QStringLiteral("refund"),
            [self] { return self && self->refunds_ && self->refunds_->state().holdsRefund(); });
  hooks.add(QStringLiteral("historical refund"),
            [self] { return self && self->historicalInFlight_; });
  // A command of the open workspace runs one guarded act on the local records.
  hooks.add(QStringLiteral("original business"), [self] {
    const OriginalBusinessController* original = self ? self->originalController_.data() : nullptr;
    return original && original->state().busy;
  });
  hooks.add(QStringLiteral("bill adjustment"), [self] {
    if (!self || !self->billAdjustments_) return false;
    const BillAdjustmentPhase phase = self->billAdjustments_->state().phase;
    // These three phases hold an install back; in the others the controller has no step under way
    // that counts here. An unresolved command without an active phase is left to the journal hook
    // below.
    return phase == BillAdjustmentPhase::approval || phase == BillAdjustmentPhase::submitting ||
           phase == BillAdjustmentPhase::recovery;
  });
  // An adjustment left unresolved in the journal (by this run or an earlier one).
  hooks.addAsync(QStringLiteral("bill adjustment journal"),
                 [self, journal = adjustmentJournal_]() -> QCoro::Task<bool> {
                   // The lambda is no coroutine itself but returns the task of a function.
                   // Captures of a coroutine lambda live in the closure and not in the frame, and
                   // would be lost if the closure went away during the wait.
                   const auto context = self ? self->commandScope_->current() : nullptr;
                   if (!context) return noAdjustmentScope();
                   return posBillAdjustmentBlocksInstall(journal, context->scope());
                 });
}

}  // namespace pos

#include "moc_pos_session_scope.cpp"
