/*
 * Builds the terminal's root widget together with the stores, controllers, queues, printing and
 * fiscal scope behind it, and then the session gate whose pages present them. The constructor runs
 * build(), where each part is made after the parts it is given, and the destructor takes the
 * linked parts down in an order of its own. Screens mostly reach the controllers through callbacks
 * that hold QPointers and read session, client and language when called, so a new sign-in or
 * language needs no rewiring. The helpers at the top run dialogs as coroutines and reload the
 * orders page after them. The terminal's font is held back until the first frame is out.
 */
#include "apps/pos/main/pos_app_root.h"

#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_controller.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_session_port.h"
#include "apps/pos/features/fiscal/presentation/fiscal_issuer_transition_panel.h"
#include "apps/pos/features/fiscal/presentation/fiscal_setup_dialog.h"
#include "apps/pos/main/pos_cloud_fiscal_actions.h"
#include "apps/pos/main/pos_manual_transfer_wiring.h"
#include "apps/pos/main/pos_settlement_wiring.h"

#include <QCoroTask>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>

#include "apps/pos/features/appearance/application/theme_controller.h"
#include "apps/pos/features/appearance/presentation/appearance_dialog.h"
#include "apps/pos/features/appearance/presentation/printing_settings_actions.h"
#include "apps/pos/features/appearance/presentation/printing_settings_pane.h"
#include "apps/pos/features/auth/application/pos_logout_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/auth/presentation/pos_handoff_gate.h"
#include "apps/pos/features/auth/presentation/pos_login_page.h"
#include "apps/pos/features/auth/presentation/pos_logout_status_banner.h"
#include "apps/pos/features/auth/presentation/session_gate.h"
#include "apps/pos/features/auth/presentation/terminal_activation_page.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal_provider.h"
#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_discount_policy_controller.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/features/cashier/presentation/cashier_close_guard.h"
#include "apps/pos/features/cashier/presentation/cashier_shell_language.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/cashier_workspace.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_item_dialog_commands.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_order_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_business_workspace.h"
#include "apps/pos/features/cashier/presentation/ticket_panel.h"
#include "apps/pos/features/checkout/application/settlement_controller.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/offline_sync/presentation/offline_sync_page/offline_sync_page.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/features/orders/presentation/orders_page.h"
#include "apps/pos/features/profile/application/pos_feature_access.h"
#include "apps/pos/features/profile/application/pos_profile_controller.h"
#include "apps/pos/features/profile/data/pos_preferences_feature_cache_store.h"
#include "apps/pos/features/profile/presentation/profile_page.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_queue_processor.h"
#include "apps/pos/features/realtime/data/default_pos_realtime_platform.h"
#include "apps/pos/features/refunds/application/cash_delivery_recovery_controller.h"
#include "apps/pos/features/refunds/application/historical_refund_controller.h"
#include "apps/pos/features/refunds/application/refund_controller.h"
#include "apps/pos/features/refunds/presentation/refund_dialog.h"
#include "apps/pos/features/shell/application/device_status_controller.h"
#include "apps/pos/features/shell/application/shell_module_controller.h"
#include "apps/pos/features/shell/data/upower_battery_service.h"
#include "apps/pos/features/shell/presentation/pos_shell.h"
#include "apps/pos/features/shell/presentation/printer_health_feedback.h"
#include "apps/pos/features/shell/presentation/printer_health_indicator.h"
#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/data/default_pos_update_gateway.h"
#include "apps/pos/main/pos_bill_adjustment_wiring.h"
#include "apps/pos/main/pos_cash_recovery_wiring.h"
#include "apps/pos/main/pos_cashier_hooks_wiring.h"
#include "apps/pos/main/pos_cashier_order_dialogs_root.h"
#include "apps/pos/main/pos_high_risk_operation_hooks.h"
#include "apps/pos/main/pos_loading_screen.h"
#include "apps/pos/main/pos_root_bridges.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/main/pos_settlement_hooks_wiring.h"
#include "apps/pos/main/pos_shell_hooks_wiring.h"
#include "apps/pos/main/pos_update_prompt_host.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/features/pos_feature_cache_repository.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/platform/pos_app_lifecycle.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"
#include "apps/pos/shared/printing/pos_fiscal_printer_identity.h"
#include "apps/pos/shared/printing/pos_printer_settings_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Cuts the cashier state down to the order type, language, selected table and the id and area of
// each table. build() calls it once for the starting value and again on each cashier change.
FiscalSetupCashierView fiscalSetupCashierViewOf(const CashierState& state) {
  FiscalSetupCashierView view{state.orderType, state.langCode, state.selectedTableId, {}};
  for (const DiningTable& table : state.tables) view.tables.append({table.tableId, table.areaId});
  return view;
}

// The profile may already be gone when the shell asks, which ends the task at once. The refresh
// task sits in a named local, so it lives in this coroutine's frame for the whole wait.
QCoro::Task<> refreshProfileIfStale(QPointer<POSProfileController> profile) {
  if (!profile) co_return;
  QCoro::Task<> refreshing = profile->refresh(true);
  co_await refreshing;
}

// The feature cache's repository over the preferences, owning the store it reads.
std::shared_ptr<POSFeatureCacheRepository> preferencesFeatureCache(
    std::shared_ptr<POSPreferencesStore> preferences) {
  // The repository is constructed from the store beside it. Members are initialised in declaration
  // order and destroyed in reverse, so store must stay declared first.
  struct Holder {
    explicit Holder(std::shared_ptr<POSPreferencesStore> preferences)
        : store(std::move(preferences)) {}
    PosPreferencesFeatureCacheStore store;
    POSFeatureCacheRepository repository{store};
  };
  auto holder = std::make_shared<Holder>(std::move(preferences));
  // The aliasing constructor returns a pointer to the repository that shares ownership of the
  // whole holder, so the store lives as long as anyone holds the repository.
  return std::shared_ptr<POSFeatureCacheRepository>(holder, &holder->repository);
}

// The orders module over the session's client; the other areas' dialogs join its hand-offs as
// they land. Its append hand-off brings the cashier in front.
// The refund dialog over the scope's refund controller and journal; its result once it closed.
QCoro::Task<std::optional<bool>> runRefundDialog(QWidget* on, RefundDialogServices services,
                                                 qint64 orderId, QString language) {
  // Shared between this coroutine and the dialog's callback, so either may finish first. It stays
  // empty when the dialog closes without reporting a result.
  auto result = std::make_shared<std::optional<bool>>();
  RefundDialog* dialog = showRefundDialog(on, std::move(services), orderId, language,
                                          [result](bool changed) { *result = changed; });
  // The result is read after the dialog has finished; read earlier, it could still be empty
  // although a refund follows.
  co_await posDialogFinished(dialog);
  co_return *result;
}

// Turns the three-way answer into two for the open orders rows: a dialog that closed without a
// result counts as no refund made.
QCoro::Task<bool> refundMade(QWidget* on, RefundDialogServices services, qint64 orderId,
                             QString language) {
  auto running = runRefundDialog(on, std::move(services), orderId, std::move(language));
  const std::optional<bool> changed = co_await running;
  co_return changed.value_or(false);
}

// The returned services are copied into callbacks that may run long after this call, so session
// and scope are captured as QPointers. The refund controller, by contrast, is fetched from the
// scope here, once.
RefundDialogServices refundDialogServicesFor(QPointer<PosSessionController> session,
                                             QPointer<PosSessionScope> scope,
                                             std::shared_ptr<PosSupervisedAbandonCheck> check) {
  RefundDialogServices services;
  services.controller = scope ? scope->refunds() : nullptr;
  services.session = [session]() -> std::shared_ptr<const PosSessionState> {
    return session ? session->stateObject() : nullptr;
  };
  // Without a scope there is no journal or access for historical refunds, so history stays unset
  // and the services carry a null controller.
  if (!scope) return services;
  HistoricalRefundDialogServices history;
  history.access = scope->historicalRefundAccess();
  history.journal = scope->refundJournal();
  history.handleUnauthorized = [session](const std::optional<QString>& sessionScope) {
    // Answers false when the session object is gone, as there is nobody left to handle the
    // refusal.
    return session && session->handleUnauthorized(sessionScope);
  };
  history.managerCheck = std::move(check);
  // Reduces each phase to in flight or not and reports it to the scope, so the scope does not need
  // to know the dialog's phases.
  history.phaseObserver = [scope](HistoricalRefundPhase phase) {
    if (scope) scope->setHistoricalRefundPhaseInFlight(historicalRefundInFlight(phase));
  };
  services.history = std::move(history);
  return services;
}

// What the open orders dialog's rows hand an order to: the same settlement, split and guest
// check as the ticket, the refund dialog and the bill merge.
OpenOrdersEntryPoints openOrdersEntriesFor(const PosSettlementWiring& settlement,
                                           PosSessionController* session, PosSessionScope* scope,
                                           CashierController* cashier) {
  // A throwaway command set: the settlement wiring fills it as it would for the ticket, and three
  // of its handlers are taken over here. A change to the ticket's handlers therefore reaches the
  // open orders rows too.
  CashierTicketCommands commands;
  settlement.addTicketCommands(commands);
  OpenOrdersEntryPoints entries;
  entries.settlementDialog = commands.settlementDialog;
  entries.splitDialog = commands.splitDialog;
  entries.printGuestCheck = commands.printGuestCheck;
  entries.billMergeDialog = settlement.billMergeDialog();
  // Without a refund controller the entry stays an empty function; reloadingAfterHandOffs tests
  // for that before it wraps it.
  if (scope && scope->refunds()) {
    RefundDialogServices refunds = refundDialogServicesFor(session, scope, scope->managerCheck());
    entries.refundDialog = [refunds, language = QPointer<CashierController>(cashier)](
                               QWidget* on, qint64 orderId) -> QCoro::Task<bool> {
      // The language is read at each opening, not when the entries are made, so a switch in
      // between is honoured. English serves once the cashier is gone.
      return refundMade(on, refunds, orderId,
                        language ? language->state().langCode : QStringLiteral("en"));
    };
  }
  return entries;
}

// Makes a new orders page whose environment reads session, currency, time formats and language at
// the time of each call. settlement is captured as a plain pointer by the hand-offs, so the wiring
// must outlive the page.
QWidget* ordersPageFor(PosSessionController* session, CashierController* cashier,
                       std::shared_ptr<POSPreferencesStore> preferences,
                       QPointer<PosShellRealtime> realtime, const PosShellPageContext& page,
                       const PosSettlementWiring* settlement, QPointer<PosSessionScope> scope,
                       std::function<void(QWidget*, std::function<void()>)> openOrders) {
  QPointer<PosSessionController> owner(session);
  QPointer<CashierController> language(cashier);
  // The source asks the session for its client through this callback instead of storing one, so
  // the page keeps working after the session changes clients. The shared pointer lets the
  // repository callback be copied without duplicating the source.
  auto source =
      std::make_shared<OrdersRepositorySource>([owner]() -> std::shared_ptr<const PosApiClient> {
        return owner ? owner->apiClient() : nullptr;
      });
  OrdersPageOptions options;
  options.environment.repository = [source] { return source->current(); };
  options.environment.handleUnauthorized = [owner](const QString& scope) {
    if (owner) owner->handleUnauthorized(scope);
  };
  options.environment.langCode = [language] {
    return language ? language->state().langCode : QStringLiteral("en");
  };
  options.environment.sessionCurrency = [owner] {
    // EUR is the fallback for a session object that no longer exists; a live session's own
    // currency is passed on as it stands.
    return owner ? owner->state().currency : QStringLiteral("EUR");
  };
  options.environment.dateTimePreferences = [owner] {
    if (!owner) return PosDateTimePreferences{};
    const PosSessionState& state = owner->state();
    return PosDateTimePreferences{state.timezone, state.effectiveDateFormat,
                                  state.effectiveTimeFormat};
  };
  options.environment.preferences = std::move(preferences);
  options.realtime = std::move(realtime);
  options.handoffs.settle = [settlement](QWidget* on, qint64 orderId,
                                         std::optional<QString> recoveryScopeKey) {
    return showRealSettlementDialog(on, settlement->dialogServices(), orderId,
                                    std::move(recoveryScopeKey));
  };
  options.handoffs.split = [settlement](QWidget* on, qint64 orderId) {
    return showRealSplitDialog(on, settlement->splitDialogServices(), orderId);
  };
  options.handoffs.confirm = [](QWidget* on, OrdersConfirmRequest request) {
    PosConfirmDialogOptions confirm;
    confirm.title = request.title;
    confirm.subtitle = request.subtitle;
    confirm.message = request.message;
    confirm.confirmLabel = request.confirmLabel;
    confirm.cancelLabel = request.cancelLabel;
    confirm.destructive = request.destructive;
    return showPosConfirmDialog(on, std::move(confirm));
  };
  options.handoffs.openOrders = std::move(openOrders);
  // The hand-off is left empty when the scope has no refund controller. Unlike the open orders
  // entry it returns the optional result, so the page can tell a dialog that reported nothing from
  // one that reported no change.
  if (scope && scope->refunds()) {
    RefundDialogServices refunds = refundDialogServicesFor(owner, scope, scope->managerCheck());
    options.handoffs.refund = [refunds, language](QWidget* on, qint64 orderId) {
      return runRefundDialog(on, refunds, orderId,
                             language ? language->state().langCode : QStringLiteral("en"));
    };
  }
  // Bill adjustments: the recovery notice under the order's total.
  options.handoffs.billAdjustmentRecoveryNotice = posBillAdjustmentRecoveryNotices(owner, scope);
  // Collections: the notice of an unconfirmed one, leading back into the order's settlement.
  options.handoffs.collectionRecoveryNotice =
      posCollectionRecoveryNotices(settlement->unresolvedCollections(), language);
  // Cloud invoices after the fact and cloud F2 replacements: none while their gate is shut.
  posFillCloudFiscalActions(options.handoffs, session, scope);
  // page is a reference that may end with this call, so the one function needed later is copied
  // out of it.
  const auto select = page.selectModule;
  options.onAppendStarted = [select] {
    if (select) select(ShellModule::cashier);
  };
  return new OrdersPage(std::move(options));
}

// entry is taken by value: the copy lives in the coroutine frame, so whatever the function object
// captured survives until its task ends. The page may be closed during the wait, hence the
// QPointer test. These entries report no result, so the page reloads after each of them.
QCoro::Task<> thenReload(std::function<QCoro::Task<>(QWidget*, qint64)> entry,
                         QPointer<OrdersPage> page, QWidget* screen, qint64 orderId) {
  QCoro::Task<> handing = entry(screen, orderId);
  co_await handing;
  if (page) page->refresh();
}

// Here the entry does say what happened, so a refund dialog that was closed without a refund costs
// no reload. The answer is passed on to the caller either way.
QCoro::Task<bool> refundThenReload(std::function<QCoro::Task<bool>(QWidget*, qint64)> entry,
                                   QPointer<OrdersPage> page, QWidget* screen, qint64 orderId) {
  QCoro::Task<bool> refunding = entry(screen, orderId);
  const bool made = co_await refunding;
  if (page && made) page->refresh();
  co_return made;
}

QCoro::Task<> mergeThenReload(std::function<QCoro::Task<>(QWidget*)> entry,
                              QPointer<OrdersPage> page, QWidget* screen) {
  QCoro::Task<> merging = entry(screen);
  co_await merging;
  if (page) page->refresh();
}

// The open bills of the orders page: once an order it handed on has been settled, split,
// refunded or merged, the page lists and counts its orders again, as after its own hand-offs.
OpenOrdersEntryPoints reloadingAfterHandOffs(OpenOrdersEntryPoints entries,
                                             QPointer<OrdersPage> page) {
  using Entry = std::function<QCoro::Task<>(QWidget*, qint64)>;
  // An empty entry stays empty, since a wrapper around it would throw when called. inner is a copy
  // taken before entry is overwritten; capturing entry by reference would make the wrapper call
  // itself.
  const auto wrap = [page](Entry& entry) {
    if (!entry) return;
    entry = [inner = entry, page](QWidget* screen, qint64 orderId) {
      return thenReload(inner, page, screen, orderId);
    };
  };
  wrap(entries.settlementDialog);
  wrap(entries.splitDialog);
  if (entries.refundDialog)
    entries.refundDialog = [inner = entries.refundDialog, page](QWidget* screen, qint64 orderId) {
      return refundThenReload(inner, page, screen, orderId);
    };
  if (entries.billMergeDialog)
    entries.billMergeDialog = [inner = entries.billMergeDialog, page](QWidget* screen) {
      return mergeThenReload(inner, page, screen);
    };
  return entries;
}

// Called without awaiting the returned task, so an exception would reach no caller; it is caught
// here instead. A cashier that is already gone makes this a no-op.
QCoro::Task<> applyLanguage(QPointer<CashierController> cashier, QString langCode) {
  try {
    if (cashier) co_await cashier->setLanguage(std::move(langCode));
  } catch (...) {
    // The choice still applies for this run.
  }
}

// Started from the lifecycle watcher on resume and not awaited, so failures end here. The
// controller is tested when the task runs because it is held by a QPointer.
QCoro::Task<> resumeUpdate(QPointer<PosUpdateController> update) {
  try {
    if (update) co_await update->resumeInstallation();
  } catch (...) {
    // The update module reports its own failures.
  }
}

bool isHandoffPath(const QString& path) { return path == QLatin1String("/auth/handoff"); }

}  // namespace

// Either address is enough. The base path is compared whole, while the route is parsed first, so a
// route of "/auth/handoff?x=1" matches through its path, but a base path with that query does not.
// A trailing slash matches in neither.
bool posIsHandoffLaunch(const QString& baseAddressPath, const QString& defaultRouteName) {
  if (isHandoffPath(baseAddressPath)) return true;
  const QUrl route(defaultRouteName, QUrl::StrictMode);
  // Strict parsing makes a malformed route invalid, and it then counts as an ordinary launch.
  return route.isValid() && isHandoffPath(route.path());
}

// The fiscal services read environment_.messenger, not the parameter, which has been moved from by
// then. Members are initialised in declaration order, so environment_ must be declared before
// them.
PosAppRoot::PosAppRoot(PosAppEnvironment environment, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      fiscalCore_(std::make_shared<AndroidFiscalCoreService>(environment_.messenger)),
      fiscalClock_(std::make_shared<AndroidFiscalClock>(environment_.messenger)),
      pages_(new QStackedLayout(this)) {
  posComposeRoot(environment_.overrides);
  // The default services are made in the initialiser list and replaced here when the environment
  // supplies its own. This must happen before build(), which passes both on to the session scope.
  if (environment_.overrides.fiscalCore) fiscalCore_ = environment_.overrides.fiscalCore;
  if (environment_.overrides.fiscalClock) fiscalClock_ = environment_.overrides.fiscalClock;
  setObjectName("pos-app-root");
  setWindowTitle(QStringLiteral("Quorvane POS"));
  setAutoFillBackground(true);
  // A default skin is set before build(), so the loading screen is styled even when a store throws
  // before the saved skin could be read. It goes without the font, which comes after the first
  // frame.
  applyPOSTheme(this, buildPOSThemeWithoutFont(QStringLiteral("classic_blue")));
  // PosError alone is handled here; another exception type leaves the constructor.
  try {
    build();
  } catch (const PosError&) {
    // Without its stores the terminal cannot know its identity; it stays on the loading screen.
    delete realtime_;
    // build() may stop halfway, so each of these may be null or complete. Realtime goes before the
    // scope and the scope before the session they were given. The cashier, profile and features
    // are children of this widget and are merely cleared; shareLanguage() relies on the null
    // cashier_ to do nothing when the root is reparented later.
    realtime_ = nullptr;
    delete scope_;
    scope_ = nullptr;
    delete session_;
    session_ = nullptr;
    cashier_ = nullptr;
    profile_ = nullptr;
    features_ = nullptr;
    pages_->addWidget(new PosLoadingScreen(this));
  }
}

PosAppRoot::~PosAppRoot() {
  // The screens go before the controllers they watch, and those before the queues, the
  // printing and the session they work over.
  delete promptHost_;
  // Pointers are cleared as soon as their object is deleted, so code that still runs during
  // teardown and tests them finds null instead of a dead object.
  promptHost_ = nullptr;
  delete realtime_;
  realtime_ = nullptr;
  // The platform is a child of the root and is deleted later with its siblings; here it is just
  // told to stop, after the controller that used it is gone.
  if (realtimePlatform_) realtimePlatform_->dispose();
  delete scope_;
  scope_ = nullptr;
  // The dispatcher has no parent and holds a pointer into localQueues_, so it must be deleted
  // here: members are destroyed after this body has run. The scope goes before it.
  if (dispatcher_) dispatcher_->dispose();
  delete dispatcher_;
  dispatcher_ = nullptr;
  // Also a child of the root, so disposing is enough and QObject's destructor deletes it.
  if (health_) health_->dispose();
}

// Creates the parts in dependency order, from stores through session, cashier, printing, queues
// and scope to the gate and its neighbours. Most lines hand earlier members on by pointer, so
// moving a block up can pass null. A PosError thrown on the way is caught by the constructor,
// which deletes the session, scope and realtime parts made so far.
void PosAppRoot::build() {
  const PosAppOverrides& overrides = environment_.overrides;
  // The pattern for the replaceable parts: an override from the environment wins, otherwise the
  // default provider is asked.
  preferences_ = overrides.preferences ? overrides.preferences : posPreferencesStoreProvider();
  const auto preferences = preferences_;
  const auto database = overrides.database ? overrides.database : posLocalDatabaseProvider();
  // This one cipher is shared by the logout controller, the submission records, the session scope
  // and the settlement wiring, which also share the database.
  const auto cipher =
      overrides.secureStore ? openRecoveryCipher(overrides.secureStore) : openRecoveryCipher();
  // The skin is read before anything is shown: the file store answers at once, so the
  // first frame already has the saved skin.
  theme_ = new ThemeController(preferences, this);
  // Connected first and then called once by hand, because the saved skin is already in the
  // controller's state and need not cause a signal.
  connect(theme_, &ThemeController::changed, this, &PosAppRoot::themeChanged);
  themeChanged();
  PosSessionControllerOptions options;
  options.preferences = preferences;
  options.secrets = overrides.secureStore
                        ? std::make_shared<SecurePOSSecretStore>(overrides.secureStore)
                        : posSecretStoreProvider();
  if (overrides.baseUrls) options.baseUrls = *overrides.baseUrls;
  options.apiOptions.testCaCertificates = overrides.testCaCertificates;
  // Copied before options is moved into the session; the manager check further down needs the same
  // API options, test certificates included.
  const PosApiClientOptions apiOptions = options.apiOptions;
  PosSessionController::installLoginHooks(options.hooks);
  session_ = new PosSessionController(std::move(options), this);
  // The logout controller is attached before the staff login options, which are extended with the
  // logout journal, and before session_->build() starts the session.
  session_->attachLogout(posCreateLogoutController(database, cipher));
  PosStaffLoginOptions login;
  login.printerSettings = std::make_shared<NetworkESCPOSPrinterSettingsStore>(
      preferences,
      posFiscalPrinterIdentityProvider(database, preferences, overrides.fiscalIdentity));
  session_->setStaffLoginOptions(PosSessionController::withLogoutJournal(std::move(login)));
  // The logout controller is looked up at each report, since the session may have none at that
  // moment.
  session_->setLocalStorageIssueReporter([session = session_](bool issue) {
    if (POSLogoutController* logout = session->logoutController()) logout->localStorageIssue(issue);
  });
  // A page with text gets the terminal's font before it is built, first frame or not; this
  // runs before the gate's own reaction to the session.
  connect(session_, &PosSessionController::changed, this, [this] {
    // Direct slots run in the order they were connected, so this connection must stay above the
    // creation of the gate. Repeated changes cost nothing, because applyPendingFont() returns once
    // the font is set.
    if (session_->state().phase != PosSessionPhase::loading) applyPendingFont();
  });
  // Started after the connection above, so a phase change that happens during the build still
  // brings the font.
  session_->build();

  // One manager check for every supervised abandon, the ticket's pending submission included.
  const std::shared_ptr<PosSupervisedAbandonCheck> managerCheck =
      posSessionManagerCheck(*session_, posStaffAuthenticator(apiOptions));
  // The session and preferences exist by now, but the feature state and the dispatcher do not, so
  // the cashier gets lookups for those two. Until the members are set, the lookups answer null.
  CashierControllerOptions cashier;
  cashier.session = session_;
  cashier.preferences = preferences;
  cashier.benefits = cashierBenefitParts;
  cashier.managerCheck = managerCheck;
  // The submission records live in the root's database, sealed with its cipher.
  cashier.submissionRecovery = std::make_shared<SubmissionRecoveryStore>(
      std::make_shared<SqlSubmissionRecoveryJournal>(database), cipher);
  // The feature state and the print dispatcher are made below; both are read at each call.
  QPointer<PosAppRoot> root(this);
  cashier.membershipFeature =
      posCashierMembershipFeature(session_, [root] { return root ? root->features_ : nullptr; });
  cashier.printDispatch =
      posCashierPrintDispatch([root] { return root ? root->dispatcher_ : nullptr; });
  // Owned by the root through its parent. The constructor reads the cashier's state for the fiscal
  // catalog, gate language and realtime bridge, so it must exist before all of them.
  cashier_ = new CashierController(std::move(cashier), this);
  // A draft is not kept across a restart: closing the window over one asks first.
  new CashierCloseGuard(cashier_, this);

  // Sets health_ and printAdapter_, which the local queues and the dispatcher are given next.
  // buildRealtime() in turn needs the cashier, the queues, the dispatcher and the health
  // controller, so these calls cannot change places.
  buildPrinting(preferences);
  POSLocalQueueProviders::Options queues;
  queues.database = database;
  queues.printAdapter = printAdapter_;
  QPointer<PosSessionController> session(session_);
  // The queues outlive individual sign-ins, so they ask for the current client each time and get
  // null when the session is gone.
  queues.client = [session]() -> std::shared_ptr<const PosApiClient> {
    return session ? session->apiClient() : nullptr;
  };
  localQueues_ = std::make_unique<POSLocalQueueProviders>(std::move(queues));
  // Made without a parent on purpose of lifetime: the destructor deletes it while localQueues_, to
  // which it holds a pointer, still exists.
  dispatcher_ = new POSServerPrintDispatcher(
      POSServerPrintDispatcher::Options{localQueues_.get(), printAdapter_, {}, {}});
  buildRealtime(preferences);

  BillMergeCommandJournalProvider::Sources mergeSources;
  // The journals get the session's state object at each read, so they follow a change of staff
  // member without being rebuilt.
  mergeSources.session = [session]() -> std::shared_ptr<const PosSessionState> {
    return session ? session->stateObject() : nullptr;
  };
  mergeSources.database = [database] { return database; };
  billMergeJournals_ = std::make_shared<BillMergeCommandJournalProvider>(std::move(mergeSources));
  PosSessionScope::Options scope;
  scope.session = session_;
  scope.database = database;
  scope.cipher = cipher;
  scope.mergeJournals = billMergeJournals_;
  scope.managerCheck = managerCheck;
  scope.langCode = [root] { return root ? root->cashier_->state().langCode : QString(); };
  // Starts from the cashier's present state, as the changed signal reports later changes alone.
  // The catalog is also the connection's context object, so the updates stop when it is destroyed.
  fiscalCatalog_ =
      new FiscalSetupCatalogContextSource(fiscalSetupCashierViewOf(cashier_->state()), this);
  connect(cashier_, &CashierController::changed, fiscalCatalog_, [root] {
    if (root) root->fiscalCatalog_->update(fiscalSetupCashierViewOf(root->cashier_->state()));
  });
  scope.fiscalCatalog = fiscalCatalog_;
  scope.printerPreferences = preferences;
  scope.fiscalCore = fiscalCore_;
  scope.fiscalClock = fiscalClock_;
  scope.printAdapter = printAdapter_;
  scope.bindingRevision = &fiscalIssuerBindingRevision();
  // The three switches for original business, cash recovery and fiscal setup share one default but
  // can be overridden one by one. Setting cashRecoveryEnabled to false, for example, leaves the
  // other two at kFiscalSetupEnabled.
  scope.originalBusinessEnabled = overrides.originalBusinessEnabled.value_or(kFiscalSetupEnabled);
  scope.originalBusinessOpen = overrides.originalBusinessOpen;
  scope.cashRecoveryEnabled = overrides.cashRecoveryEnabled.value_or(kFiscalSetupEnabled);
  scope.fiscalSetupEnabled = overrides.fiscalSetupEnabled.value_or(kFiscalSetupEnabled);
  scope.fiscalIdentity = overrides.fiscalIdentity;
  scope_ = new PosSessionScope(std::move(scope), this);
  // Takes the session, cashier, scope and dispatcher as they stand, so it comes after all four.
  // Screens later capture settlement_.get() as a plain pointer, so it must not be replaced while
  // they exist.
  settlement_ = std::make_unique<PosSettlementWiring>(PosSettlementSources{
      session_, cashier_, scope_, dispatcher_, database, cipher, managerCheck, preferences});

  // The features come before the profile controller, which is given a pointer to them. From here
  // on the cashier's membership lookup finds a feature state instead of null.
  features_ = new POSFeatureAvailabilityController(preferencesFeatureCache(preferences), this);
  POSProfileControllerOptions profile;
  profile.session = session_;
  profile.features = features_;
  profile_ = new POSProfileController(std::move(profile), this);
  deviceStatus_ = new DeviceStatusController(
      overrides.battery ? overrides.battery : UPowerBatteryService::onSystemBus(), nullptr,
      std::chrono::seconds(60), this);
  modules_ = new ShellModuleController(this);
  sidebar_ = new MessageSidebarController(this);

  // Collects named checks for work that an update must not interrupt. The guard below shares this
  // object, so a check added to it later is seen as well.
  hooks_ = std::make_shared<POSHighRiskOperationHooks>();
  QPointer<CashierController> cashierRef(cashier_);
  hooks_->add(QStringLiteral("cashier"), [cashierRef] {
    return cashierRef && cashierHasHighRiskOperation(cashierRef->state());
  });
  // An asynchronous check, because its answer comes from a coroutine over the merge journals. The
  // journals are captured as a shared pointer and stay alive while the check waits.
  hooks_->addAsync(QStringLiteral("bill_merge"),
                   [session, journals = billMergeJournals_]() -> QCoro::Task<bool> {
                     return posSessionBillMergeBlocksInstall(
                         journals, session ? session->stateObject() : nullptr);
                   });
  scope_->addInstallHooks(*hooks_);
  // A static question covering settlement controllers wherever they were opened, so single dialogs
  // need not register here.
  hooks_->add(QStringLiteral("settlement"), [] { return SettlementController::anyInFlight(); });
  POSLocalQueueRepository* repository = &localQueues_->repository();
  // The guard combines the hooks with the local queue's summary. The repository is a plain pointer
  // into localQueues_, so the guard must not be asked after the queues are destroyed.
  installGuard_ =
      createPOSUpdateInstallGuard(hooks_, [repository] { return repository->summary(); });
  // The update asks this guard, the root's own, before it downloads and before it installs;
  // its first check runs on the next turn.
  PosUpdateControllerOptions update;
  update.gateway = posUpdateGatewayProvider(environment_.messenger);
  update.preferences = preferences;
  update.guard = installGuard_;
  update.platform = POSDeviceCapabilities::currentPlatform();
  update.googlePlayDistribution = posGooglePlayDistributionProvider();
  update_ = new DefaultPosUpdateController(std::move(update), this);
  // The prompt host, the resume handler and the sync page read neighbours_.update rather than
  // update_, so it must be set before the prompt host is made below.
  neighbours_.update = update_;

  // The activation and login pages plug into the gate's pages.
  PosSessionGatePages pages;
  // The language and its setter come from the gate at each call, so a page is made in the language
  // current at that time.
  pages.activationPage = [this](const QString& langCode, std::function<void(QString)> setLanguage) {
    return new TerminalActivationPage(session_, langCode, std::move(setLanguage));
  };
  pages.loginPage = [this](const QString& langCode, std::function<void(QString)> setLanguage) {
    PosLoginPageOptions login;
    login.controller = session_;
    // The parameters shadow the outer langCode: the unpairing uses the scope and language passed
    // by the page at the press, not those from when the page was made.
    login.unpair = [this](QString sessionScope, QString langCode) {
      return session_->unpair(std::move(sessionScope), std::move(langCode));
    };
    login.logoutBanner = [this](const QString& langCode) -> QWidget* {
      return new POSLogoutStatusBanner(session_, langCode);
    };
    return new PosLoginPage(langCode, std::move(setLanguage), std::move(login));
  };
  // Each call makes a new shell, whereas the module and sidebar controllers it is given belong to
  // the root, so their state carries over to the next shell.
  pages.shell = [this] { return buildShell(); };
  // A language chosen on a gate page goes in a circle: applyLanguage() sets it on the cashier, the
  // cashier's changed signal reaches cashierChanged(), and that refreshes the gate. The gate
  // therefore never needs to store the language on the root itself.
  gate_ = new SessionGate(
      session_, [cashierRef] { return cashierRef ? cashierRef->state().langCode : QString(); },
      [cashierRef](QString langCode) { applyLanguage(cashierRef, std::move(langCode)); },
      std::move(pages));
  // Recorded before cashierChanged is connected, so the first cashier change that leaves the
  // language alone does not refresh the gate. shareLanguage() supplies the starting language that
  // a change would otherwise bring.
  gateLanguage_ = cashier_->state().langCode;
  shareLanguage();
  connect(cashier_, &CashierController::changed, this, &PosAppRoot::cashierChanged);
  // The gate is handed to the hand-off gate, that to the prompt host, and the prompt host becomes
  // the page of this widget. The destructor then needs to delete just the prompt host to take the
  // screens down.
  auto* handoff = new PosHandoffGate(session_, gate_);
  promptHost_ = new POSUpdatePromptHost(
      neighbours_.update, handoff,
      [cashierRef] { return cashierRef ? cashierRef->state().langCode : QStringLiteral("en"); },
      this);
  pages_->addWidget(promptHost_);

  lifecycle_ = new PosAppLifecycleWatcher(this);
  QPointer<PosAppRoot> self(this);
  connect(lifecycle_, &PosAppLifecycleWatcher::resumed, this, [self] {
    // The updater is read when the application resumes, not when the connection is made, and
    // passed on as a QPointer because the task is not awaited.
    if (self) resumeUpdate(QPointer<PosUpdateController>(self->neighbours_.update));
  });

  // The shell's neighbours that have landed.
  neighbours_.shell.shift = scope_->shellShift();
  // The drawer button: a manager approves each opening on the approval dialog.
  neighbours_.shell.managerApproval = posShellManagerApproval(
      session_, [cashierRef] { return cashierRef ? cashierRef->state().langCode : QString(); });
  // A resume fetches the staff member's discount limits again.
  neighbours_.shell.refreshDiscountPolicy = [self] {
    // discountPolicy() creates the controller on first use, so a resume may be what brings it into
    // being. Without a root or a session there is no policy and nothing is fetched.
    if (CashierDiscountPolicyController* policy = self ? self->discountPolicy() : nullptr)
      cashierStartDetached(policy->refresh());
  };
  neighbours_.shell.realtime = realtimeView_;
  // The notices' shelf, side panel and actions, over the realtime controller.
  neighbours_.shell.notices = new PosRealtimeNoticeBridge(realtime_, this);
  QPointer<POSPrinterHealthController> health(health_);
  neighbours_.shell.refreshPrinterHealth = [health] { posRefreshPrinterHealthDetached(health); };
  // A payment notice's "Collect payment" opens the order's settlement.
  const PosSettlementWiring* settlement = settlement_.get();
  // A std::function must be copyable and settlement_ is a unique_ptr, so the plain pointer is
  // captured. The dialog services are asked for at each opening, not stored with the shell.
  neighbours_.shell.openSettlement = [settlement](QWidget* on, qint64 orderId) {
    showRealSettlementDialog(on, settlement->dialogServices(), orderId);
  };
  neighbours_.shell.openSettings = [self](QWidget* context, bool printingTab) {
    if (self) self->openSettings(context, printingTab);
  };
  // Manual transfers: the summary the shell reads, the module page and the review dialog.
  PosManualTransferSources transfers;
  transfers.session = session_;
  transfers.cashier = cashier_;
  transfers.shift = scope_->shellShift();
  transfers.realtime = realtimeView_;
  transfers.preferences = preferences;
  // realtime_ is tested as well as the root, because the destructor deletes and clears it while
  // the root still exists.
  transfers.resolveNotice = [self](qint64 requestId) {
    if (self && self->realtime_) self->realtime_->resolveManualTransferNotice(requestId);
  };
  // Shown on the shell's snack bars if the gate is showing the shell at that moment; on the login
  // or activation page there is no shell and the text is dropped.
  transfers.showMessage = [self](QString text) {
    if (PosShell* shell = self ? self->shell() : nullptr)
      shell->snackBars()->showMessage(PosSnackBarMessage::plain(std::move(text)));
  };
  transfers_ = new PosManualTransferWiring(std::move(transfers), this);
  neighbours_.shell.transferSummary = transfers_->shellSummary();
  QPointer<PosManualTransferWiring> transferScreens(transfers_);
  neighbours_.shell.openTransferReview = [transferScreens](QWidget* context,
                                                           qint64 requestId) -> QCoro::Task<> {
    // Both branches must return a task that can be awaited, so a missing wiring yields one that
    // ends at once. That inner lambda captures nothing, so its coroutine does not depend on the
    // temporary closure.
    if (transferScreens) return transferScreens->openReview(context, requestId);
    return []() -> QCoro::Task<> { co_return; }();
  };
  // Comes last, when the bridges, the shell view, the notices and the transfer wiring are in
  // place, so nothing the controller reports at its start finds them missing.
  realtime_->build();
}

// Makes the health controller first and the shared print adapter over it second. Test prints use
// adapters of their own, because the health controller needs a way to print a test page before the
// shared adapter, which depends on it, exists.
void PosAppRoot::buildPrinting(const std::shared_ptr<POSPreferencesStore>& preferences) {
  const POSPrinterIo io = posMakePrinterIo(environment_.messenger);
  printerDiscovery_ = io.discovery;
  // One set of options serves the shared adapter and both test print factories; each factory
  // captures a copy, so it does not depend on this function's locals.
  NetworkESCPOSPrintAdapter::Options adapter;
  adapter.preferences = preferences;
  adapter.printService = io.printService;
  POSPrinterHealthController::Options health;
  health.preferences = preferences;
  health.probe = io.healthProbe;
  // Each call makes a new adapter and gives it to the caller, so a test print shares no adapter
  // object with the regular printing.
  health.testPrintAdapter = [adapter]() -> std::unique_ptr<POSPrintAdapter> {
    return posMakeUntiedPrintAdapter(adapter);
  };
  health_ = new POSPrinterHealthController(std::move(health), this);
  printAdapter_ = posPrintAdapterProvider(health_, adapter);
  testPrintAdapter_ = [adapter]() -> std::unique_ptr<POSPrintAdapter> {
    return posMakeUntiedPrintAdapter(adapter);
  };
}

// Connects the realtime controller to the cashier, the dispatcher and the printer health through
// small bridge objects. It needs localQueues_, cashier_, dispatcher_ and health_, which build()
// has set by the time it calls this.
void PosAppRoot::buildRealtime(const std::shared_ptr<POSPreferencesStore>& preferences) {
  // Points into localQueues_. The acknowledgement processor invalidates the summary through it, so
  // that the next read counts the queue again.
  POSLocalQueueSummaryProvider* summary = &localQueues_->summary();
  realtimeAcks_ = std::make_unique<PosRealtimeQueueProcessor>(PosRealtimeQueueProcessor::Options{
      &localQueues_->repository(), {}, [summary] { summary->invalidate(); }});
  realtimePlatform_ = new DefaultPOSRealtimePlatform(DefaultPOSRealtimePlatform::Options{}, this);
  // Groups the three bridges under one owner. In the initialiser list the outer name is the member
  // and the inner one the parameter, although both are spelled alike.
  struct Bridges {
    Bridges(CashierController* cashier, POSServerPrintDispatcher* dispatcher,
            POSPrinterHealthController* health)
        : cashier(cashier), dispatcher(dispatcher), health(health) {}
    PosCashierRealtimeBridge cashier;
    PosDispatcherRealtimeBridge dispatcher;
    PosHealthRealtimeBridge health;
  };
  auto bridges = std::make_shared<Bridges>(cashier_, dispatcher_, health_);
  // This member is what keeps the bridges alive, since the callbacks below capture a bare pointer.
  // The struct is local to this function, but a shared_ptr remembers how to destroy the object
  // whatever type the member has.
  realtimeBridges_ = bridges;
  // The destructor deletes realtime_ in its body, and the members, the bridges among them, go
  // afterwards, so the controller does not outlive what this pointer reaches.
  Bridges* reach = bridges.get();
  PosRealtimeController::Options options;
  options.session = session_;
  options.preferences = preferences;
  options.queue = localQueues_.get();
  options.acks = realtimeAcks_.get();
  options.platform = realtimePlatform_;
  options.cashier = [reach]() -> PosRealtimeCashier* { return &reach->cashier; };
  options.printDispatcher = [reach]() -> PosRealtimePrintDispatcher* { return &reach->dispatcher; };
  options.printerHealth = [reach]() -> PosRealtimePrinterHealth* { return &reach->health; };
  // Not a child: the root deletes it first, while the queues it works over still stand.
  realtime_ = new PosRealtimeController(std::move(options));
  realtimeView_ = new PosRealtimeShellView(realtime_, this);
}

void PosAppRoot::themeChanged() {
  // A new skin restyles at once: repolishing every widget takes longer than a frame, so an
  // animated blend would only stutter.
  const QString key = theme_->state().previewThemeKey;
  // The controller also signals changes that leave the key as it was. Those stop here, because
  // applying the same skin again would repolish the widgets for nothing.
  if (key == appliedSkin_) return;
  appliedSkin_ = key;
  // While the font is still pending the skin is built without it, so a skin read during build()
  // does not wait for the font. applyPendingFont() adds the font later without building the skin
  // again.
  applyPOSTheme(this, fontPending_ ? buildPOSThemeWithoutFont(key) : buildPOSTheme(key));
}

// Returns null without a session or a widget to open over. The language and the restaurant's time
// formats are fixed at opening, while client, connection, printer settings and queue are passed as
// functions that the dialog can call again for fresh values.
AppearanceDialog* PosAppRoot::openSettings(QWidget* context, bool printingTab) {
  if (!session_ || !context) return nullptr;
  AppearanceDialogEnvironment environment;
  environment.langCode = cashier_->state().langCode;
  {
    const PosSessionState& state = session_->state();
    environment.restaurantTime = {state.timezone, state.effectiveDateFormat,
                                  state.effectiveTimeFormat};
  }
  environment.theme = theme_;
  environment.realtime = realtime_;
  environment.preferences = preferences_;
  QPointer<PosSessionController> session(session_);
  environment.receiptService = [session]() -> POSReceiptSettingsService {
    // Without a session the dialog still gets a service object, a default-constructed one, so the
    // return type needs no null case.
    if (!session) return {};
    return POSReceiptSettingsService(session->state().restaurantId, session->apiClient(),
                                     [session](const QString& scope) {
                                       if (session) session->handleUnauthorized(scope);
                                     });
  };
  environment.health.client = [session]() -> std::shared_ptr<const PosApiClient> {
    return session ? session->apiClient() : nullptr;
  };
  QPointer<PosRealtimeController> realtime(realtime_);
  environment.health.realtimeConnected = [realtime] {
    return realtime && realtime->state().connected;
  };
  const auto preferences = preferences_;
  // Loads the settings from the preferences at each call, so a printer stored while the dialog is
  // open is seen by the next health reading.
  environment.health.printerSettings = [preferences] {
    return NetworkESCPOSPrinterSettings::load(preferences);
  };
  POSLocalQueueSummaryProvider* summary = &localQueues_->summary();
  // Points into the root's local queues, so the check reads the same summary provider as the
  // profile and sync pages.
  environment.health.queueSummary = [summary] { return summary->read(); };
  environment.health.update = update_;
  environment.update = update_;
  // The printers pane: bindings through the session as it is at each press, test prints on
  // adapters of their own, printer health reading the settings again after each store.
  PrintingSettingsSources printers;
  printers.langCode = environment.langCode;
  printers.preferences = preferences_;
  printers.discovery = printerDiscovery_;
  // A copy of its own, because environment is moved into the dialog at the end while the binding
  // callback goes on using the language.
  const QString lang = environment.langCode;
  printers.bindingService = [session, preferences, lang] {
    if (!session) return POSPrinterBindingService(0, false, nullptr, preferences, lang);
    return POSPrinterBindingService::forSession(*session, preferences, lang);
  };
  printers.testPrintAdapter = testPrintAdapter_;
  QPointer<POSPrinterHealthController> health(health_);
  // A stored or taken-over printer may change whether this terminal can print at all.
  QPointer<POSPrintAdapterStatusProvider> adapterStatus(
      &localQueues_->printAdapterStatusProvider());
  printers.settingsStored = [health, adapterStatus] {
    if (health) health->refresh();
    if (adapterStatus) adapterStatus->invalidate();
  };
  // The sources are moved into one finished environment, which the pane builder then captures by
  // value; it can make a pane at any later time without this function's locals.
  const PrintingSettingsEnvironment printing = posPrintingSettingsEnvironment(std::move(printers));
  environment.printingPane = [printing](QWidget* parent) -> QWidget* {
    return new PrintingSettingsPane(printing, parent);
  };
  return showAppearanceDialog(context, std::move(environment), printingTab);
}

// Made on first use and kept, so the benefits dialog and the refresh on resume share one
// controller. It returns null while there is no session, and the next call tries again.
CashierDiscountPolicyController* PosAppRoot::discountPolicy() {
  if (!discountPolicy_ && session_)
    discountPolicy_ = new CashierDiscountPolicyController(session_, {}, this);
  return discountPolicy_;
}

void PosAppRoot::cashierChanged() {
  // The language is the cashier's: a switch re-localises every screen below the root.
  const QString lang = cashier_->state().langCode;
  // The cashier signals far more than language changes. Adding an item with the language still
  // "en" ends here, while a switch from "en" to "es" goes on to refresh the gate.
  if (lang == gateLanguage_) return;
  gateLanguage_ = lang;
  // The new language is installed before the gate refreshes, so screens rebuilt by the refresh
  // already find it.
  shareLanguage();
  if (gate_) gate_->refresh();
}

void PosAppRoot::shareLanguage() {
  // Dialogs open over the window that holds the root (the host's, once embedded), so the
  // language lives there. The root's own scope, made before it was embedded, stays the nearest
  // one for every screen below it and must follow too.
  if (!cashier_) return;
  // Also reached through event() when the root is reparented, so it may run with no language
  // change at all and must stay repeatable.
  const QString lang = cashier_->state().langCode;
  PosI18nScope::install(this, lang);
  // When the root is its own top-level window the first call has already covered it; the second
  // serves the host's window around an embedded root.
  if (window() != this) PosI18nScope::install(window(), lang);
}

// The base class handles the event first, so by the time the language is shared the root already
// has its new parent and window() gives the new top-level widget.
bool PosAppRoot::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A host may put the root into its window after construction, when the language has been
  // installed on the root alone; this brings it to the new window.
  if (event->type() == QEvent::ParentChange) shareLanguage();
  if (event->type() == QEvent::Paint && fontPending_ && !fontScheduled_) {
    // The terminal's font comes on the turn after the first frame.
    fontScheduled_ = true;
    // The root is the timer's receiver, so the call is dropped if the root is destroyed first.
    // fontScheduled_ keeps further paints before that turn from queuing more timers.
    QTimer::singleShot(0, this, &PosAppRoot::applyPendingFont);
  }
  return handled;
}

// Reached from the timer after the first frame or from a session change, whichever comes first;
// the other call then finds the flag cleared. The flag goes down before setFont(), so events that
// setFont() sends cannot start it again.
void PosAppRoot::applyPendingFont() {
  if (!fontPending_) return;
  fontPending_ = false;
  setFont(posTerminalFont());
}

// Assembles the options for a new shell. Its callbacks capture the root directly where the shell
// asks for pages, and through QPointers where a notice or button may act later.
QWidget* PosAppRoot::buildShell() {
  PosShellOptions options;
  options.session = session_;
  options.cashier = cashierShellLanguage(cashier_);
  options.modules = modules_;
  options.sidebar = sidebar_;
  options.deviceStatus = deviceStatus_;
  QPointer<POSProfileController> profile(profile_);
  options.refreshProfileIfStale = [profile] { return refreshProfileIfStale(profile); };
  // A copy of the neighbours as build() left them, so one set after the shell was made would not
  // reach that shell.
  options.neighbours = neighbours_.shell;
  // The cashier module's page is the cashier workspace.
  options.modulePage = [this](ShellModule module, const PosShellPageContext& page) -> QWidget* {
    // The cashier page is built here in full: context first, then the dialogs, the open orders
    // entry and the ticket panel's builder, all moved into the workspace at the end.
    if (module == ShellModule::cashier) {
      CashierWorkspaceContext context = cashierWorkspaceContextFor(cashier_, session_, features_);
      if (scope_) context.fiscalSetupEnabled = scope_->options().fiscalSetupEnabled;
      // The local sales records over the session scope's runtime; while open, the workspace's
      // controller is the install guard's to see.
      context.openOriginalBusiness = [scope = QPointer<PosSessionScope>(scope_),
                                      session = QPointer<PosSessionController>(session_),
                                      cashier =
                                          QPointer<CashierController>(cashier_)](QWidget* on) {
        // The button can outlive the session scope, so both are tested at the press. Without them
        // it does nothing, since the workspace takes its runtime from the scope and its client
        // from the session.
        if (!scope || !session) return;
        const FiscalSetupSessionPort port = fiscalSetupSessionPort(session);
        OriginalBusinessWorkspaceEnvironment environment;
        environment.runtime = scope->originalBusiness();
        environment.catalog = scope->options().fiscalCatalog;
        environment.session = port.read;
        environment.client = port.client;
        environment.sessionController = session;
        environment.cashier = cashier;
        environment.managerCheck = scope->managerCheck();
        environment.registerController = [scope](OriginalBusinessController* controller) {
          if (scope) scope->setOriginalBusinessController(controller);
        };
        openOriginalBusinessWorkspace(on, std::move(environment));
      };
      // The ticket's commands come with their screens; until then each command says why it is
      // off. The dialogs live as long as this page's builder.
      installCashierItemSpecDialog(context);
      context.restoreMenuItem = posCashierRestoreMenuItem(cashier_);
      auto dialogs = posCashierOrderDialogs(cashier_, session_, scope_, context.channelFeature);
      // A bare pointer: the shared pointer captured by the ticketPanel builder below is what keeps
      // the dialogs alive. Dropping that capture would leave this pointer and the open orders
      // dialog with a dead object.
      context.dialogs = dialogs.get();
      // The open orders' rows reach the same settlement, split and guest check as the ticket.
      context.openOrdersDialog =
          posTableOpenOrdersDialog(cashier_, session_, dialogs.get(),
                                   openOrdersEntriesFor(*settlement_, session_, scope_, cashier_));
      // The benefits dialog: the policy of the signed-in staff member, approvals asked of the
      // session's approval service.
      CashierBenefitsDialogEnvironment benefits;
      benefits.cashier = cashier_;
      // This creates the discount policy controller if nothing has yet, so the dialog and the
      // refresh on resume work on the same limits.
      benefits.policy = discountPolicy();
      benefits.approval = {session_, ManagerApprovalService::sourceFor(session_), QString()};
      context.ticketPanel =
          [cashier = cashier_, features = features_, dialogs, benefits,
           scope = QPointer<PosSessionScope>(scope_), settlement = settlement_.get(),
           health = QPointer<POSPrinterHealthController>(health_),
           session = QPointer<PosSessionController>(session_)](bool compact) -> QWidget* {
        // Each call makes a new panel with its own command set, so the compact and the full form
        // do not share one. The dialogs and controllers behind the commands are shared.
        auto* panel = new TicketPanel(cashier, dialogs.get());
        CashierTicketCommands commands = cashierEngineTicketCommands(cashier);
        // These steps fill the same struct one after another, so where two set the same command
        // the later one wins; keep their order. The panel receives the set once all of them have
        // run.
        posInstallCashierRootCommands(commands, session, cashier);
        settlement->addTicketCommands(commands);
        installCashierItemDialogCommands(commands, cashier);
        installCashierMemberLookup(commands, cashier, posMemberLookupHooks(dialogs, cashier));
        installCashierBenefitsDialog(commands, benefits);
        panel->setCommands(commands);
        panel->setCompact(compact);
        panel->setFeatureAvailability(features);
        panel->setPrinterHealth(health);
        // The one optional part: without a scope the panel is left without a shift controller.
        if (scope) panel->setShiftController(scope->shiftController());
        return panel;
      };
      return new CashierWorkspace(std::move(context));
    }
    if (module == ShellModule::orders) {
      // The open bills dialog continues an order in the ticket as the table grid's does; its
      // dialogs live as long as the hand-off.
      std::shared_ptr<CashierOrderDialogs> dialogs = posCashierOrderDialogs(
          cashier_, session_, scope_,
          cashierWorkspaceContextFor(cashier_, session_, features_).channelFeature);
      // The services use the dialogs through a bare pointer. The openOrders closure below captures
      // the shared pointer next to them for that reason, although its body never names it.
      OpenOrdersDialogServices services = posOpenOrdersDialogServices(
          cashier_, session_, dialogs.get(),
          openOrdersEntriesFor(*settlement_, session_, scope_, cashier_));
      auto openOrders = [dialogs, services](QWidget* on, std::function<void()> onAppendStarted) {
        // Copied at each opening so that the reload wrappers go around the original entries.
        // Wrapping the shared services instead would add a layer each time, and the third opening
        // would reload the page three times after one settlement.
        OpenOrdersDialogServices forPage = services;
        // The page to reload is the widget the dialog opens over. If that is not an OrdersPage the
        // cast gives null, and the entries run without a reload.
        forPage.entries = reloadingAfterHandOffs(
            services.entries, QPointer<OrdersPage>(qobject_cast<OrdersPage*>(on)));
        showOpenOrdersDialog(on, std::move(forPage), 0, {}, std::move(onAppendStarted));
      };
      return ordersPageFor(session_, cashier_, preferences_, realtimeView_, page, settlement_.get(),
                           scope_, std::move(openOrders));
    }
    if (module == ShellModule::profile) return profilePage();
    if (module == ShellModule::update) return offlineSyncPage();
    // Without the transfer wiring this module falls through to the neighbours' page function, as
    // other modules not handled here do. Null means that there is no page for the module.
    if (module == ShellModule::manualTransfer && transfers_) return transfers_->page();
    return neighbours_.modulePage ? neighbours_.modulePage(module, page) : nullptr;
  };
  options.overlays.printerIndicator = [this](bool compact, QWidget*) {
    return printerIndicator(compact);
  };
  // One printer notice per failure episode, whose "View" opens the printer dialog.
  options.overlays.printerNotices = [this](PosShell& shell, PosSnackBarMessenger& bars) {
    // The notices can be answered after the shell has been replaced, so the shell and the root are
    // both held by QPointers and tested when "View" is pressed.
    QPointer<PosShell> on(&shell);
    QPointer<PosAppRoot> self(this);
    posAttachPrinterHealthNotices(
        &shell, &bars, health_,
        [self] { return self ? self->cashier_->state().langCode : QString(); },
        [self, on] {
          // The terminal's name is read at the press and becomes the dialog's label; the indicator
          // in the bar passes the shell's subtitle instead.
          if (self && on) self->openPrinterDialog(on, self->session_->state().terminalName);
        });
  };
  return new PosShell(std::move(options));
}

// Makes a new profile page over the root's controllers. It takes realtime, shift and settings from
// the shell's neighbours, so the page and the shell use the same objects.
QWidget* PosAppRoot::profilePage() {
  ProfilePageOptions options;
  options.session = session_;
  options.profile = profile_;
  options.realtime = neighbours_.shell.realtime;
  options.shift = neighbours_.shell.shift;
  options.queueSummary = &localQueues_->summary();
  options.printerSettings = preferences_;
  // The function is copied and its second argument fixed to false, so the profile opens the
  // settings without asking for the printing tab. If no settings function is set, the page's own
  // stays empty too.
  if (const auto open = neighbours_.shell.openSettings)
    options.openSettings = [open](QWidget* on) { open(on, false); };
  QPointer<CashierController> cashier(cashier_);
  options.langCode = [cashier] { return cashier ? cashier->state().langCode : QString(); };
  QPointer<PosSessionScope> scope(scope_);
  options.openFiscalSetup = [scope, cashier](QWidget* on) {
    if (!scope || !cashier) return;
    // One controller per opening: each opening starts from the initial state.
    auto* controller = new FiscalSetupController(scope->fiscalSetup());
    auto* dialog = new FiscalSetupDialog(on->window(), controller, scope->fiscalSetup(),
                                         posLocaleFromCode(cashier->state().langCode));
    // The controller is created before the dialog that needs it and so starts without a parent.
    // From here the dialog owns it, and both are deleted together on closing.
    controller->setParent(dialog);
    attachFiscalIssuerTransitionPanel(dialog, controller, scope->fiscalSetup(),
                                      &fiscalIssuerBindingRevision());
    // A registration or authorization made here is a binding the session's fiscal runtimes were
    // not composed over: those still without a runtime are composed again once it closes.
    QObject::connect(dialog, &QDialog::finished, scope, [scope] {
      // The revision is marked as changed only if a runtime is still missing, so closing the
      // dialog over a complete scope does not set off another composition. The scope is the
      // connection's context, so nothing runs once it is gone.
      if (scope && posFiscalRuntimeMissing(*scope)) fiscalIssuerBindingRevision().markChanged();
    });
    // open() returns at once and leaves the dialog on screen, so it lives on the heap and deletes
    // itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  };
  options.openCashDeliveryRecovery =
      [scope, session = QPointer<PosSessionController>(session_)](QWidget* on) {
        if (scope) openCashDeliveryRecoveryDialog(on, *scope, session);
      };
  options.cashDeliveryRecoveryAvailable = cashDeliveryRecoverySessionAvailable;
  options.cashDeliveryRecoveryLabel = [](const QString& langCode) {
    return cashDeliveryRecoveryText(langCode, QStringLiteral("entry"));
  };
  // scope_ is used without a test: this page is asked for by the shell, and the gate that builds
  // the shell is created after the scope.
  options.fiscalSetupEnabled = scope_->options().fiscalSetupEnabled;
  return new ProfilePage(std::move(options));
}

// Serves the shell's update module. The page works on the root's own queue summary and print
// adapter status, so it shows the same state that the settings dialog invalidates after a printer
// is stored.
QWidget* PosAppRoot::offlineSyncPage() {
  OfflineSyncPageSources sources;
  sources.realtime = realtime_;
  sources.update = neighbours_.update;
  sources.conflicts = scope_->offlineConflicts();
  sources.session = session_;
  sources.queueSummary = &localQueues_->summary();
  sources.printAdapterStatus = &localQueues_->printAdapterStatusProvider();
  return new OfflineSyncPage(std::move(sources));
}

// Shared by the bar's indicator and the failure notices, which differ in the terminal label they
// pass. The language is fixed at opening.
void PosAppRoot::openPrinterDialog(QWidget* context, const QString& terminalLabel) {
  PosPrinterHealthDialogOptions dialog;
  dialog.health = health_;
  dialog.langCode = cashier_->state().langCode;
  dialog.terminalLabel = terminalLabel;
  if (neighbours_.shell.openSettings) {
    // The function is copied into the dialog's callback, so the button does not need the root's
    // member. The true asks for the printing tab, where the profile page passes false.
    const auto open = neighbours_.shell.openSettings;
    dialog.openPrinterSettings = [open](QWidget* on) { open(on, true); };
  }
  QPointer<PosAppRoot> self(this);
  dialog.showMessage = [self](QString text) {
    // The dialog's messages go to the shell that is current when they arrive, not to the one the
    // dialog was opened from.
    if (PosShell* shell = self ? self->shell() : nullptr)
      shell->snackBars()->showMessage(PosSnackBarMessage::plain(std::move(text)));
  };
  showPrinterHealthDialog(context, std::move(dialog));
}

QWidget* PosAppRoot::printerIndicator(bool compact) {
  // A tap opens the printer dialog, with the bar's staff-and-terminal line as the test page's
  // terminal label.
  QPointer<CashierController> cashier(cashier_);
  QPointer<PosAppRoot> self(this);
  auto* indicator = new PosPrinterHealthIndicator(
      health_, compact, [cashier] { return cashier ? cashier->state().langCode : QString(); },
      [self] {
        PosShell* shell = self ? self->shell() : nullptr;
        // The subtitle is read at the tap, so the label follows a change of staff member. Without
        // a current shell there is nothing to open the dialog over and the tap is ignored.
        if (shell) self->openPrinterDialog(shell, shell->frame().subtitle);
      });
  // A language switch arrives as a cashier change, and the refresh lets the indicator read its
  // language again. The connection ends with the indicator, so replaced shells leave none behind.
  connect(cashier_, &CashierController::changed, indicator, &PosPrinterHealthIndicator::refresh);
  return indicator;
}

// Null before the gate exists and while it shows a page other than the shell, such as login or
// activation, so callers test the result at each use.
PosShell* PosAppRoot::shell() const {
  return gate_ ? qobject_cast<PosShell*>(gate_->currentPage()) : nullptr;
}

}  // namespace pos

#include "moc_pos_app_root.cpp"
