/*
 * Holds the workspace state and replaces it whole through publish, which is followed by the
 * changed signal. A new runtime or catalogue value leads to build, which starts a new generation,
 * shows an empty loading state and queues a refresh. Refresh, page reads and commands each note
 * the generation at their start and, when they resume after an await, test it again before they
 * touch the state. The busy, loading and pageLoading flags keep these flows from overlapping. The
 * fiscal print methods run under the same generation, but they hand their failures to the caller
 * instead of blocking the workspace.
 */
#include "apps/pos/features/cashier/application/original_business_controller.h"

#include <QTimer>
#include <exception>
#include <utility>

#include "apps/pos/features/cashier/domain/cashier_verified_catalog.h"
#include "apps/pos/shared/business/application/original_fiscal_print_operations.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

namespace {

// The request that reads the page of `cursor` again: its filters and the cursor itself.
OriginalBusinessPageRequest originalPageRequestOf(const OriginalBusinessPageCursor& cursor) {
  // The fields are given by position: page size, unpaid filter, delivery filter, cursor. The two
  // filters are neighbouring bools, so a swap would still compile; snapshotAfterCommand and
  // filterOrderPages build their requests in the same order.
  return OriginalBusinessPageRequest{kOriginalBusinessPageSize, cursor.hidePaid,
                                     cursor.pendingDeliveryOnly, cursor};
}

bool originalSnapshotHolds(const OriginalBusinessSnapshot& snapshot, const QString& orderNo) {
  for (const OriginalBusinessOrderView& view : snapshot.views()) {
    if (view.orderNo() == orderNo) return true;
  }
  return false;
}

// The fields an act's view must still share with the shown order.
bool originalSameOrder(const OriginalBusinessOrderViewFields& a,
                       const OriginalBusinessOrderViewFields& b) {
  // An equal order number is not enough. If the view carries order version 4 and the snapshot now
  // shows 5, the answer is false and the act is refused, so nobody acts on figures that have since
  // moved.
  return a.orderNo == b.orderNo && a.sourceOperationKey == b.sourceOperationKey &&
         a.billNo == b.billNo && a.shiftNo == b.shiftNo && a.billVersion == b.billVersion &&
         a.orderVersion == b.orderVersion && a.revision == b.revision &&
         a.contentSha256 == b.contentSha256 && a.headOperationKey == b.headOperationKey &&
         a.readyOperationKey == b.readyOperationKey &&
         a.completeOperationKey == b.completeOperationKey &&
         a.cashOperationKey == b.cashOperationKey;
}

const QSet<QString>& originalArchiveReadPermissions() {
  // All three must be held before refresh reads the cash archive; with one missing the archive is
  // skipped without an error. The local static is built on the first call, so it does not depend
  // on the initialisation order of other globals.
  static const QSet<QString> permissions{QStringLiteral("order.read"),
                                         QStringLiteral("cashier.shift.read"),
                                         QStringLiteral("payment.refund")};
  return permissions;
}

}  // namespace

// The change type has no member for the catalogue, the capability flags, the pricing policy or the
// archive keys. Those vary only when a whole new state is built, as in refresh, failureState and
// build.
OriginalBusinessState OriginalBusinessState::copy(const OriginalBusinessStateChange& c) const {
  OriginalBusinessState next = *this;
  if (c.busy) next.busy = *c.busy;
  if (c.cashArchiveStatuses) next.cashArchiveStatuses = *c.cashArchiveStatuses;
  if (c.handoverStatus) next.handoverStatus = *c.handoverStatus;
  if (c.lines) next.lines = *c.lines;
  if (c.loading) next.loading = *c.loading;
  if (c.orderPageNumber) next.orderPageNumber = *c.orderPageNumber;
  if (c.pageChanged) next.pageChanged = *c.pageChanged;
  if (c.pageFailure) next.pageFailure = *c.pageFailure;
  if (c.pageLoading) next.pageLoading = *c.pageLoading;
  if (c.recoveryBlocked) next.recoveryBlocked = *c.recoveryBlocked;
  if (c.snapshot) next.snapshot = *c.snapshot;
  // The test reads next, after recoveryBlocked was applied. A blocked state with pendingOnline
  // that gets only pageLoading = true keeps its reason; a change that also sets recoveryBlocked to
  // false lifts the block and clears the reason in one step.
  if (c.failure) {
    next.failure = *c.failure;
  } else if (!next.recoveryBlocked) {
    next.failure.reset();
  }
  return next;
}

OriginalBusinessController::OriginalBusinessController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (options_.runtime) {
    connect(options_.runtime, &OriginalBusinessRuntimeSource::changed, this,
            &OriginalBusinessController::build);
    // A source that goes answers nothing more: build again over none.
    connect(options_.runtime, &QObject::destroyed, this, &OriginalBusinessController::build);
  }
  if (options_.catalog) {
    connect(options_.catalog, &FiscalSetupCatalogContextSource::changed, this,
            &OriginalBusinessController::build);
    connect(options_.catalog, &QObject::destroyed, this, &OriginalBusinessController::build);
  }
  build();
}

OriginalBusinessController::~OriginalBusinessController() {
  // The QPointer guards held by suspended coroutines are emptied only in the QObject base
  // destructor, which runs after this body. Until then current() has to answer false by itself,
  // which the moved generation and disposed_ ensure.
  ++revision_;
  disposed_ = true;
}

// Starts a generation over. Raising revision_ first makes coroutines still waiting on the old
// runtime leave at their next check, so the fields reset below cannot be overwritten by them.
void OriginalBusinessController::build() {
  const qint64 generation = ++revision_;
  catalogContext_.reset();
  if (options_.catalog) catalogContext_ = options_.catalog->context();
  selectionKey_.reset();
  lastRefundKey_.reset();
  pageRequests_.clear();
  pageChangedPending_ = false;
  // A refresh of the old generation may still be suspended, and it leaves without clearing this
  // flag. If it stayed set, the refresh queued below would return at once and the state would keep
  // loading.
  refreshing_ = false;
  // Queued rather than called, so the constructor finishes first. Several builds in a row each
  // queue a timer, but only the last one's generation is still current, so one refresh runs. With
  // this as context object, the timer does nothing once the controller is gone.
  QTimer::singleShot(0, this, [this, generation] {
    if (current(generation)) refresh();
  });
  publish(OriginalBusinessState());
}

// Directly connected listeners run before this returns. Fields kept outside state_, such as
// selectionKey_ and pageRequests_, must therefore be updated before the call, or a listener would
// see them out of step with the state.
void OriginalBusinessController::publish(OriginalBusinessState state) {
  state_ = std::move(state);
  emit changed();
}

// Has three outcomes: not settled while the source opens, a runtime, or an exception. Callers
// treat the first as no failure and simply leave; their loading or busy flag stays set until the
// source's signal makes build publish a new state.
OriginalBusinessController::RuntimeNow OriginalBusinessController::runtimeNow() const {
  OriginalBusinessRuntimeSource* source = options_.runtime.data();
  // Its answer emits `changed`, which builds this controller again: this generation is over.
  if (source && source->opening()) return {false, nullptr};
  std::shared_ptr<OriginalBusinessRuntime> runtime = source ? source->read() : nullptr;
  if (!runtime) throw PosStateError(QString::fromLatin1(kOriginalWorkspaceUnavailableText));
  return {true, std::move(runtime)};
}

OriginalBusinessState OriginalBusinessController::failureState(
    bool onlinePending, std::shared_ptr<const OriginalBusinessSnapshot> snapshot,
    QStringList archiveKeys, QMap<QString, CashDeliveryArchiveStatus> archiveStatuses,
    bool archiveFailed) const {
  // Starts from the defaults, not from state_, so a blocked workspace has no catalogue, no lines
  // and every capability flag false. What should outlive the failure must be passed in or set by
  // the caller, as command does with the lines.
  OriginalBusinessState failed;
  failed.loading = false;
  failed.recoveryBlocked = true;
  failed.failure =
      onlinePending ? OriginalBusinessFailure::pendingOnline : OriginalBusinessFailure::needsReview;
  failed.snapshot = std::move(snapshot);
  failed.cashArchiveKeys = std::move(archiveKeys);
  failed.cashArchiveStatuses = std::move(archiveStatuses);
  failed.cashArchiveHistoryFailed = archiveFailed;
  return failed;
}

QCoro::Task<> OriginalBusinessController::refresh() {
  // A blocked or failed state is not refused here: a refresh is the way out of it, because it
  // builds its result from a fresh state.
  if (state_.busy || state_.pageLoading || refreshing_) co_return;
  refreshing_ = true;
  const qint64 generation = revision_;
  const QPointer<OriginalBusinessController> self(this);
  const auto gone = [&] { return !self || !current(generation); };
  publish(state_.copy({.loading = true}));

  QStringList keys;
  QMap<QString, CashDeliveryArchiveStatus> statuses;
  bool archiveFailed = false;
  bool failed = false;
  bool onlinePending = false;
  try {
    const RuntimeNow now = runtimeNow();
    if (!now.settled) {
      // Released by hand, because this exit skips the reset at the end of the method.
      refreshing_ = false;
      co_return;
    }
    const std::shared_ptr<OriginalBusinessRuntime> runtime = now.runtime;

    // Held in the coroutine's frame for the whole refresh, since the archive calls below take the
    // client by reference and are awaited.
    const std::shared_ptr<const PosApiClient> client =
        options_.client ? options_.client() : nullptr;
    bool archiveAllowed = client != nullptr;
    for (const QString& permission : originalArchiveReadPermissions())
      archiveAllowed = archiveAllowed && runtime->hasPermission(permission);
    if (archiveAllowed) {
      try {
        auto history = runtime->cashDeliveryArchiveHistory(*client);
        keys = co_await history;
        if (gone()) co_return;
        for (const QString& key : keys) {
          auto status = runtime->cashDeliveryArchiveStatus(*client, key);
          CashDeliveryArchiveStatus read = co_await status;
          if (gone()) co_return;
          statuses.insert(key, std::move(read));
        }
      } catch (...) {
        // The statuses are all or nothing, while the keys stay. With three keys and a failure on
        // the second status, the state gets three keys, no statuses and the failed flag. The
        // refresh itself goes on, so orders are shown without the archive.
        statuses.clear();
        archiveFailed = true;
      }
    }
    if (gone()) co_return;

    auto reading = runtime->readSnapshot();
    OriginalBusinessSnapshot read = co_await reading;
    const auto snapshot = std::make_shared<const OriginalBusinessSnapshot>(std::move(read));
    if (gone()) co_return;
    resetOrderPages(*snapshot);

    auto handover = runtime->readCloudHandoverStatus();
    const std::optional<QString> handoverStatus = co_await handover;
    if (gone()) co_return;

    std::shared_ptr<const CashierCatalog> catalog;
    // A catalogue that cannot be loaded only degrades the workspace: the failure becomes
    // unavailable further down, but nothing is blocked and the orders remain usable.
    if (catalogContext_) {
      try {
        auto loading = runtime->loadCatalog(*catalogContext_);
        const FiscalVerifiedCatalog verified = co_await loading;
        catalog = std::make_shared<const CashierCatalog>(buildCatalogFromVerified(verified));
      } catch (...) {
        catalog.reset();
      }
      if (gone()) co_return;
    }

    // Caught apart from the outer handlers because the snapshot has been read by now. A barrier
    // blocks the commands yet still lets the records be shown, whereas a failure that reaches the
    // outer handlers publishes a state without a snapshot.
    std::optional<OriginalBusinessFailure> barrier;
    try {
      auto clearing = runtime->ensureOnlineClear();
      co_await clearing;
    } catch (const OriginalOnlineCommandPending&) {
      barrier = OriginalBusinessFailure::pendingOnline;
    } catch (...) {
      barrier = OriginalBusinessFailure::needsReview;
    }
    if (gone()) co_return;

    OriginalBusinessState next;
    next.loading = false;
    next.busy = false;
    next.snapshot = snapshot;
    next.catalog = catalog;
    // Read here, after the last await, so lines that setSelection published during the refresh are
    // kept.
    next.lines = state_.lines;
    next.failure = barrier;
    // The barrier takes precedence. With a pending online command and no catalogue the reason is
    // pendingOnline and the state is blocked; with only the catalogue missing it is unavailable
    // and not blocked.
    if (!barrier && !catalog) next.failure = OriginalBusinessFailure::unavailable;
    next.recoveryBlocked = barrier.has_value();
    next.handoverStatus = handoverStatus;
    next.canQuoteCashRefund = runtime->canQuoteCashRefund();
    next.canAddItems = runtime->canAddItems();
    next.canVoidItems = runtime->canVoidItems();
    next.canCancelUnpaid = runtime->canCancelUnpaid();
    next.canDiscountOrder = runtime->canDiscountOrder();
    next.canGiftItem = runtime->canGiftItem();
    next.pricingPolicy = runtime->pricingPolicy();
    next.cashArchiveKeys = keys;
    next.cashArchiveStatuses = statuses;
    next.cashArchiveHistoryFailed = archiveFailed;
    // Carries the notice of a page read that found the pages changed across the full reload it
    // caused. It is cleared once taken over, so a later refresh does not repeat it.
    next.pageChanged = pageChangedPending_;
    next.orderPageNumber = 1;
    pageChangedPending_ = false;
    publish(std::move(next));
  } catch (const OriginalOnlineCommandPending&) {
    failed = true;
    onlinePending = true;
  } catch (...) {
    failed = true;
  }
  if (gone()) co_return;
  // Archive results read before the failure are passed on, so the block does not hide them as
  // well.
  if (failed) publish(failureState(onlinePending, nullptr, keys, statuses, archiveFailed));
  // Reached only while the generation is current. After a build the flag may belong to a newer
  // refresh, and clearing it then would let two run side by side.
  refreshing_ = false;
}

// Marks the state busy, runs the action, then walks the pages to the affected order and publishes
// the new snapshot. False does not prove that nothing was written: an action that succeeded but
// whose snapshot could not be read also ends in the blocked state.
QCoro::Task<bool> OriginalBusinessController::command(OriginalBusinessAction action,
                                                      std::optional<QString> affectedOrderNo,
                                                      bool clearLines) {
  // A failed page read refuses commands too, until a page read or a refresh succeeds.
  if (state_.busy || state_.loading || state_.recoveryBlocked || state_.pageLoading ||
      state_.pageFailure) {
    co_return false;
  }
  const qint64 generation = revision_;
  const QPointer<OriginalBusinessController> self(this);
  const auto gone = [&] { return !self || !current(generation); };
  publish(state_.copy({.busy = true}));

  bool onlinePending = false;
  try {
    const RuntimeNow now = runtimeNow();
    if (!now.settled) co_return false;
    const std::shared_ptr<OriginalBusinessRuntime> runtime = now.runtime;
    // Called inside the try because an action may throw before it returns a task; that ends in the
    // same blocked state as a failure during the await.
    auto acting = action(runtime);
    co_await acting;
    if (gone()) co_return false;
    auto walking = snapshotAfterCommand(runtime, affectedOrderNo);
    OriginalBusinessCommandPages pages = co_await walking;
    if (gone()) co_return false;
    pageRequests_ = pages.requests;
    OriginalBusinessStateChange change;
    // The walk leaves one request per page it passed. An order found on the third page gives three
    // requests and page number 3, so previousOrderPage can go back from there.
    change.orderPageNumber = int(pageRequests_.size());
    change.pageFailure = false;
    change.pageChanged = false;
    change.busy = false;
    change.snapshot = std::make_shared<const OriginalBusinessSnapshot>(std::move(pages.snapshot));
    if (clearLines) {
      change.lines = QList<TicketLine>();
      // The key belongs to the lines just cleared. If it stayed, the next selection could be sent
      // under the key of the finished one.
      selectionKey_.reset();
    }
    publish(state_.copy(change));
    co_return true;
  } catch (const OriginalOnlineCommandPending&) {
    onlinePending = true;
  } catch (...) {
  }
  // A build during the action has already published its own state; the failure of the old
  // generation must not block the new one.
  if (gone()) co_return false;
  // A pending online command leaves the records as they were: they stay visible.
  OriginalBusinessState failed =
      failureState(onlinePending, onlinePending ? state_.snapshot : nullptr, {}, {}, false);
  // The selection outlives a failed command: retried unchanged, it keeps its key.
  failed.lines = state_.lines;
  publish(std::move(failed));
  co_return false;
}

// Static, so it needs no controller to survive the awaits; the shared pointer taken by value keeps
// the runtime alive meanwhile.
QCoro::Task<OriginalBusinessCommandPages> OriginalBusinessController::snapshotAfterCommand(
    std::shared_ptr<OriginalBusinessRuntime> runtime, std::optional<QString> affectedOrderNo) {
  auto first = runtime->readSnapshot();
  OriginalBusinessSnapshot shown = co_await first;
  OriginalBusinessCommandPages pages{{}, std::move(shown)};
  for (;;) {
    // Recorded before the test, so the last request is that of the page shown. Without an affected
    // order the first page is enough and the loop ends here with one request.
    pages.requests.append(originalPageRequestOf(pages.snapshot.page().cursor));
    if (!affectedOrderNo || originalSnapshotHolds(pages.snapshot, *affectedOrderNo)) break;
    const std::optional<OriginalBusinessPageCursor> next = pages.snapshot.page().nextCursor;
    if (!next) throw PosStateError(QString::fromLatin1(kOriginalSelectedOrderMissingText));
    // Both filters are off for the following pages, so an order that the command has just paid is
    // not filtered out of the walk.
    const OriginalBusinessPageRequest request{kOriginalBusinessPageSize, false, false, *next};
    auto reading = runtime->readSnapshotPage(request);
    pages.snapshot = co_await reading;
  }
  co_return pages;
}

// Reads one page and brings the history in line with it. A blocked workspace is not refused, so
// its pages can still be turned, and an earlier page failure does not prevent another try.
QCoro::Task<bool> OriginalBusinessController::loadOrderPage(OriginalBusinessPageRequest request,
                                                            int pageNumber, bool replaceHistory) {
  if (state_.busy || state_.loading || state_.pageLoading) co_return false;
  const qint64 generation = revision_;
  const QPointer<OriginalBusinessController> self(this);
  const auto gone = [&] { return !self || !current(generation); };
  publish(state_.copy({.pageLoading = true}));

  bool pageChanged = false;
  try {
    const RuntimeNow now = runtimeNow();
    if (!now.settled) co_return false;
    const std::shared_ptr<OriginalBusinessRuntime> runtime = now.runtime;
    auto reading = runtime->readSnapshotPage(request);
    OriginalBusinessSnapshot read = co_await reading;
    const auto snapshot = std::make_shared<const OriginalBusinessSnapshot>(std::move(read));
    if (gone()) co_return false;
    // The history changes only after the read succeeded. A filter request that fails leaves the
    // old pages and page number as they were.
    if (replaceHistory) pageRequests_.clear();
    // Drops the entry of this page and those after it, so that the append below lands at index
    // pageNumber - 1. Going back from page 3 to 2 cuts three entries to one and appends, leaving
    // two; going on from 1 to 2 cuts nothing.
    if (pageNumber >= 1 && pageRequests_.size() >= pageNumber)
      pageRequests_.erase(pageRequests_.begin() + (pageNumber - 1), pageRequests_.end());
    // Taken from the page that was read, not from the request: a filter request has no cursor,
    // while the stored entry needs one to ask for the same page again.
    pageRequests_.append(originalPageRequestOf(snapshot->page().cursor));
    publish(state_.copy({.orderPageNumber = pageNumber,
                         .pageChanged = false,
                         .pageFailure = false,
                         .pageLoading = false,
                         .snapshot = snapshot}));
    co_return true;
  } catch (const OriginalBusinessPageChanged&) {
    pageChanged = true;
  } catch (...) {
  }
  if (gone()) co_return false;
  // pageLoading must be off before refresh is called below, since refresh returns at once while it
  // is set.
  publish(state_.copy({.pageFailure = true, .pageLoading = false}));
  if (pageChanged) {
    // The cursors no longer fit the data, so trying the same page again would not help. The whole
    // state is read anew from the first page, and this flag lets the new state say why.
    pageChangedPending_ = true;
    auto refreshing = refresh();
    co_await refreshing;
  }
  co_return false;
}

QCoro::Task<bool> OriginalBusinessController::nextOrderPage() {
  if (!state_.snapshot || !state_.snapshot->page().nextCursor) co_return false;
  // The filters come from the cursor, so a filter chosen on page 1 holds while paging on.
  const OriginalBusinessPageRequest request =
      originalPageRequestOf(*state_.snapshot->page().nextCursor);
  auto loading = loadOrderPage(request, state_.orderPageNumber + 1);
  co_return co_await loading;
}

QCoro::Task<bool> OriginalBusinessController::previousOrderPage() {
  // Page n is stored at index n - 1, hence the page before it at n - 2. From page 3 this is index
  // 1, the request of page 2; from page 1 it is -1 and the answer is false.
  const int index = state_.orderPageNumber - 2;
  if (index < 0 || index >= pageRequests_.size()) co_return false;
  const OriginalBusinessPageRequest request = pageRequests_.at(index);
  auto loading = loadOrderPage(request, state_.orderPageNumber - 1);
  co_return co_await loading;
}

QCoro::Task<bool> OriginalBusinessController::filterOrderPages(bool unpaidOnly,
                                                               bool pendingDeliveryOnly) {
  const OriginalBusinessPageRequest request{kOriginalBusinessPageSize, unpaidOnly,
                                            pendingDeliveryOnly, std::nullopt};
  auto loading = loadOrderPage(request, 1, true);
  co_return co_await loading;
}

void OriginalBusinessController::resetOrderPages(const OriginalBusinessSnapshot& snapshot) {
  pageRequests_ = {originalPageRequestOf(snapshot.page().cursor)};
}

bool OriginalBusinessController::hasOriginalOrder(const OriginalBusinessOrderView& view) const {
  const std::shared_ptr<const OriginalBusinessSnapshot> snapshot = state_.snapshot;
  if (!snapshot) return false;
  // Views of another scope are turned away before any field is compared, even if an order in both
  // has the same number.
  if (snapshot->scope().scopeKey() != view.scope().scopeKey()) return false;
  const OriginalBusinessOrderViewFields& given = view.fields();
  if (given.orderType != QLatin1String("takeaway") || given.currency != QLatin1String("EUR"))
    return false;
  for (const OriginalBusinessOrderView& shown : snapshot->views()) {
    if (originalSameOrder(shown.fields(), given)) return true;
  }
  return false;
}

void OriginalBusinessController::bindReplacementView(
    const OriginalBusinessOrderView& view, const OriginalInvoiceReplacementIssuance& issuance) {
  const OriginalBusinessOrderViewFields& fields = view.fields();
  // The payment is tested first because later terms dereference it; the short circuit keeps an
  // unpaid view from reaching them. The amount is compared in minor units, so there is no rounding
  // to allow for.
  const bool bound = fields.payment.has_value() && issuance.orderNumber() == fields.orderNo &&
                     issuance.billNumber() == fields.billNo &&
                     fields.cashOperationKey == issuance.cashOperationKey() &&
                     issuance.originalFiscalOperationKey() == fields.payment->fiscalOperationKey &&
                     issuance.amount() == fields.payment->amountMinor &&
                     issuance.currency() == QLatin1String("EUR");
  if (!bound) throw PosStateError(QString::fromLatin1(kOriginalReplacementChangedText));
}

bool OriginalBusinessController::isFiscalPrintContextCurrent(const OriginalBusinessOrderView& view,
                                                             qint64 generation) const {
  // hasOriginalOrder is false without a snapshot, which is what makes it valid to dereference
  // state_.snapshot in the next test. The order of the two must stay.
  if (!current(generation) || !hasOriginalOrder(view)) return false;
  // Money was taken for it: nothing else has a ticket.
  if (!isOriginalFiscalPrintOrder(view, state_.snapshot->scope().scopeKey())) return false;
  // Busy counts as not current, so a print command's own busy state fails this check. That is why
  // fiscalPrintCommand tests only the generation once its action has run.
  return !state_.loading && !state_.busy;
}

void OriginalBusinessController::requireFiscalPrintContext(const OriginalBusinessOrderView& view,
                                                           qint64 generation) const {
  if (!isFiscalPrintContextCurrent(view, generation))
    throw PosStateError(QString::fromLatin1(kOriginalFiscalPrintContextText));
}

std::shared_ptr<OriginalBusinessRuntime> OriginalBusinessController::fiscalPrintRuntime(
    const OriginalBusinessOrderView& view, qint64 generation) const {
  requireFiscalPrintContext(view, generation);
  OriginalBusinessRuntimeSource* source = options_.runtime.data();
  // An opening source counts as no runtime here and ends in the context error, while runtimeNow
  // lets its callers wait for the rebuild.
  std::shared_ptr<OriginalBusinessRuntime> runtime =
      source && !source->opening() ? source->read() : nullptr;
  if (!runtime) throw PosStateError(QString::fromLatin1(kOriginalFiscalPrintContextText));
  // Tested again because read() ran in between: should it lead to a rebuild, the generation has
  // moved and the runtime is not handed out.
  requireFiscalPrintContext(view, generation);
  return runtime;
}

// Defined in this source file, so it can be instantiated only here. The view is taken by value
// because a reference from the caller could dangle once the read suspends.
template <class R>
QCoro::Task<R> OriginalBusinessController::fiscalPrintRead(
    OriginalBusinessOrderView view, qint64 generation,
    std::function<QCoro::Task<R>(std::shared_ptr<OriginalBusinessRuntime>)> read) {
  const std::shared_ptr<OriginalBusinessRuntime> runtime = fiscalPrintRuntime(view, generation);
  const QPointer<OriginalBusinessController> self(this);
  auto reading = read(runtime);
  R result = co_await reading;
  // The controller must be known to exist before the member check that follows, which reads its
  // state. A result that arrives after the context changed is dropped with the error.
  if (!self) throw PosStateError(QString::fromLatin1(kOriginalFiscalPrintContextText));
  requireFiscalPrintContext(view, generation);
  co_return result;
}

QCoro::Task<QList<NetworkESCPOSPrinterProfile>> OriginalBusinessController::fiscalPrintProfiles(
    OriginalBusinessOrderView view, qint64 generation) {
  auto read = [](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return runtime->fiscalPrintProfiles();
  };
  // R is spelled out because it cannot be deduced from a lambda that still has to be converted to
  // std::function.
  auto reading = fiscalPrintRead<QList<NetworkESCPOSPrinterProfile>>(std::move(view), generation,
                                                                     std::move(read));
  co_return co_await reading;
}

QCoro::Task<QList<LocalFiscalPrintView>> OriginalBusinessController::readFiscalPrints(
    OriginalBusinessOrderView view, qint64 generation) {
  // The order number is copied into the lambda before the view is moved away in the call below.
  auto read = [orderNo = view.orderNo()](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return runtime->readFiscalPrints(orderNo);
  };
  auto reading =
      fiscalPrintRead<QList<LocalFiscalPrintView>>(std::move(view), generation, std::move(read));
  co_return co_await reading;
}

// Runs one print act after making sure that the order has the ticket. Unlike command, it reads no
// new snapshot afterwards and never sets recoveryBlocked.
QCoro::Task<LocalFiscalPrintView> OriginalBusinessController::fiscalPrintCommand(
    OriginalBusinessOrderView view, qint64 generation, QString fiscalOperationKey,
    FiscalPrintAction action) {
  const std::shared_ptr<OriginalBusinessRuntime> runtime = fiscalPrintRuntime(view, generation);
  const QPointer<OriginalBusinessController> self(this);
  auto reading = runtime->readFiscalPrints(view.orderNo());
  const QList<LocalFiscalPrintView> prints = co_await reading;
  // Busy is not yet set during the read above, so two commands can both get that far. The first to
  // resume sets busy, and the second then fails this check instead of running beside it.
  if (!self || !isFiscalPrintContextCurrent(view, generation))
    throw PosStateError(QString::fromLatin1(kOriginalFiscalTicketText));
  requireOriginalFiscalTicket(prints, fiscalOperationKey);
  // The workspace's failure is not these commands' to change: it is passed on both ways.
  publish(state_.copy({.busy = true, .failure = state_.failure}));
  // Kept aside so that busy is cleared in one place for success and failure alike, before the
  // caller gets the exception.
  std::exception_ptr failure;
  LocalFiscalPrintView result;
  try {
    auto acting = action(runtime);
    result = co_await acting;
  } catch (...) {
    failure = std::current_exception();
  }
  // Skipped after a build: the state then belongs to a newer generation, whose own busy flag must
  // not be cleared from here.
  if (self && current(generation)) publish(state_.copy({.busy = false, .failure = state_.failure}));
  if (failure) std::rethrow_exception(failure);
  // Returned even when the generation has moved on, unlike the result of a read: the act has been
  // carried out and its caller should learn the outcome.
  co_return result;
}

QCoro::Task<LocalFiscalPrintView> OriginalBusinessController::printFiscalOriginal(
    OriginalBusinessOrderView view, qint64 generation, QString fiscalOperationKey,
    std::optional<QString> explicitPrinterId) {
  // The idempotency key is made when the action runs, so a call refused by the context or ticket
  // check makes none.
  auto action = [fiscalOperationKey,
                 explicitPrinterId](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return runtime->printFiscalOriginal(
        fiscalOperationKey, createPosIdempotencyKey(QStringLiteral("original-fiscal-print")),
        explicitPrinterId);
  };
  auto commanding =
      fiscalPrintCommand(std::move(view), generation, fiscalOperationKey, std::move(action));
  co_return co_await commanding;
}

QCoro::Task<LocalFiscalPrintView> OriginalBusinessController::reprintFiscalOriginal(
    OriginalBusinessOrderView view, qint64 generation, QString fiscalOperationKey,
    QString expectedPrintedAttemptKey, QString printerId, QString requestReference) {
  // No key is made here, unlike for a first print: the caller's request reference and the attempt
  // it expects to have been printed are passed on as given.
  auto action = [fiscalOperationKey, expectedPrintedAttemptKey, printerId,
                 requestReference](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return runtime->reprintFiscalOriginal(fiscalOperationKey, expectedPrintedAttemptKey, printerId,
                                          requestReference);
  };
  auto commanding =
      fiscalPrintCommand(std::move(view), generation, fiscalOperationKey, std::move(action));
  co_return co_await commanding;
}

QCoro::Task<LocalFiscalPrintView> OriginalBusinessController::resolveFiscalPrint(
    OriginalBusinessOrderView view, qint64 generation, LocalFiscalPrintView print,
    std::vector<int> confirmedTargets) {
  // The print shown in the dialog supplies the key, and fiscalPrintCommand looks that key up among
  // freshly read prints before the action runs.
  const QString key = print.operationKey;
  auto action = [print, confirmedTargets](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    // Checked before anything is written: an attempt to inspect, each confirmed copy once.
    OriginalFiscalPrintResolution resolution =
        originalFiscalPrintResolution(print, confirmedTargets);
    return runtime->resolveFiscalPrint(
        resolution.fiscalOperationKey, resolution.allPrinted,
        createPosIdempotencyKey(QStringLiteral("fiscal-paper-inspection")), resolution.attemptKey,
        std::move(resolution.confirmedTargets));
  };
  auto commanding = fiscalPrintCommand(std::move(view), generation, key, std::move(action));
  co_return co_await commanding;
}

void OriginalBusinessController::setSelection(QList<TicketLine> lines,
                                              std::optional<QString> selectionKey) {
  // Set before publish, so listeners find the key that goes with the new lines. Passing none drops
  // the old key together with the old selection.
  selectionKey_ = std::move(selectionKey);
  publish(state_.copy({.lines = std::move(lines)}));
}

}  // namespace pos

#include "moc_original_business_controller.cpp"
