/*
 * Keeps the catalogue and the table list of the cashier up to date and publishes them through the
 * controller. loadCatalog and refreshTables each leave their latest request in a one-place slot
 * that a single shared run empties, so calls made during a run join it instead of starting a
 * second one. A catalogue load shows cached menus when nothing usable is on screen, then asks the
 * service, applies the result, sets the timer for the next load and saves to the cache. Both paths
 * share the table sequence numbers, and after a wait they test the controller, the generations and
 * the session again before they change state.
 */
#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/domain/ticket_line_catalog.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// Limits of the wait between two catalogue loads. The longest one also applies when the service
// gave no usable times and after a failed load.
constexpr std::chrono::milliseconds kShortestRevalidation{5000};
constexpr std::chrono::milliseconds kLongestRevalidation{30000};

// A time the service sent, when it sent one as text.
std::optional<QString> timeText(const Json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  // A null or a number counts as absent. Reading it as a string would throw, and refreshCatalog
  // would then report a failed load although the catalogue had already been applied.
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// The terminal id is left out, so it plays no part in which cache entry is looked up. The two
// structs order their members differently, which matters because the result is filled by position.
POSCatalogCacheContext cacheContextOf(const CashierCatalogContext& context) {
  return {context.restaurantId, context.langCode, context.orderType, context.areaId};
}

}  // namespace

CashierCatalogRefreshState::CashierCatalogRefreshState(CashierController& controller)
    : controller_(controller) {}

CashierCatalogRefreshState::~CashierCatalogRefreshState() = default;

// --- Requests and their currency

qint64 CashierCatalogRefreshState::catalogAreaId(const CashierState& state) {
  // 0 stands for "no area": another order type, no table chosen, or a chosen table that is not in
  // the list. With table 5 in area 2 the result is 2 once the tables are known and 0 before, so a
  // new table list alone can change the catalogue context.
  if (state.orderType != QLatin1String("dine_in") || state.selectedTableId <= 0) return 0;
  for (const DiningTable& table : state.tables)
    if (table.tableId == state.selectedTableId) return table.areaId;
  return 0;
}

// Without a session the restaurant and terminal ids are 0; request() refuses such a context, so it
// is used for comparing only.
CashierCatalogContext CashierCatalogRefreshState::currentContext() const {
  const CashierState& state = controller_.state();
  const PosSessionController* session = controller_.session();
  return {catalogAreaId(state), state.langCode, state.orderType,
          session ? session->state().restaurantId : 0, session ? session->state().terminalId : 0};
}

// Takes a snapshot of everything a load depends on, or nothing when there is no client, no session
// or no restaurant. The generations stored in it are compared later with the live ones to tell
// whether the answer is still wanted.
std::optional<CashierCatalogRefreshState::Request> CashierCatalogRefreshState::request(
    bool forceRefresh) const {
  std::shared_ptr<const PosApiClient> client = controller_.apiClient();
  PosSessionController* session = controller_.session();
  if (!client || !session || session->state().restaurantId < 1) return std::nullopt;
  const PosSessionState& sessionState = session->state();
  return Request{currentContext(),
                 client,
                 PosSessionIdentity::of(sessionState, client.get()),
                 sessionState.currency,
                 refreshGeneration_,
                 catalogGeneration_,
                 forceRefresh};
}

// The weaker of the two tests: it ignores language, order type and area. The table path uses it,
// since the tables are asked for by restaurant only.
bool CashierCatalogRefreshState::sameSession(const Request& request) const {
  return request.refreshGeneration == refreshGeneration_ &&
         controller_.currentSessionIdentity() == request.identity;
}

// The test for catalogue loads. It fails as soon as another context has been requested or the
// ticket's language, order type or area has moved on, even if nobody has asked for a new load yet.
bool CashierCatalogRefreshState::isCurrent(const Request& request) const {
  return sameSession(request) && request.catalogGeneration == catalogGeneration_ &&
         request.context == currentContext();
}

// A ready catalogue with no recorded context counts as usable. One recorded for another context
// does not, so its items are not taken for those of this request.
bool CashierCatalogRefreshState::hasUsableCatalog(const Request& request) const {
  return controller_.state().catalogStatus == CatalogStatus::ready &&
         (!loadedContext_ || *loadedContext_ == request.context);
}

// --- Loading

QCoro::Task<> CashierCatalogRefreshState::loadCatalog(bool forceRefresh) {
  std::optional<Request> asked = request(forceRefresh);
  if (!asked) co_return;
  // Only a change of context raises the generation and so makes the load under way outdated. A
  // repeated call for the same context leaves that load valid and merely queues another one.
  if (!requestedContext_ || *requestedContext_ != asked->context) {
    requestedContext_ = asked->context;
    ++catalogGeneration_;
    // The old catalogue stays visible under a loading status.
    if (loadedContext_ && *loadedContext_ != asked->context)
      controller_.publish(controller_.state().copyWith(
          {.catalogStatus = CatalogStatus::loading, .catalogError = QString()}));
  }
  // A forced load waiting for the same context is not downgraded by a plain one.
  const bool force =
      forceRefresh || (pendingCatalog_ && pendingCatalog_->context == asked->context &&
                       pendingCatalog_->forceRefresh);
  // The request is taken afresh because the generation may have been raised above: the one in
  // asked would already fail isCurrent. It replaces whatever was waiting, so of three quick calls
  // during a run only the last is loaded.
  pendingCatalog_ = request(force);
  if (!catalogRun_) {
    const Self self(&controller_);
    const qint64 generation = refreshGeneration_;
    PosSharedRun<bool> run =
        PosSharedRun<bool>::start([self, generation] { return drainCatalog(self, generation); });
    // A run that ended at once must not be stored. It has already done its clean-up, so nothing
    // would clear it again, and later calls would wait on a finished run while their requests
    // stayed in the slot.
    if (!run.done()) catalogRun_ = run;
  }
  // The run of this call, even when it is cleared meanwhile.
  const std::optional<PosSharedRun<bool>> run = catalogRun_;
  if (run) co_await run->wait();
}

// Works through the slot until it is empty or the generation has changed. Self is tested again on
// each round, because the controller can be gone after a wait.
QCoro::Task<bool> CashierCatalogRefreshState::drainCatalog(Self self, qint64 generation) {
  try {
    while (self && self->catalogRefresh().refreshGeneration_ == generation) {
      CashierCatalogRefreshState& me = self->catalogRefresh();
      if (!me.pendingCatalog_) break;
      // The request leaves the slot before the wait. A call arriving during the load can then fill
      // the slot again, and the next round picks it up.
      Request next = std::move(*me.pendingCatalog_);
      me.pendingCatalog_.reset();
      auto refresh = refreshCatalog(self, std::move(next));
      co_await refresh;
    }
  } catch (...) {
    // Each load reports through the state; the callers' completion still comes.
  }
  // After a disposal catalogRun_ may already hold a newer run, so only a run of the current
  // generation clears it.
  if (self && self->catalogRefresh().refreshGeneration_ == generation)
    self->catalogRefresh().catalogRun_.reset();
  co_return true;
}

// Goes from cache to snapshot to tables to menus, and downloads the menus only when the stored
// ones do not match or a refresh is forced. Every wait on the service is followed by a test of
// current(), which looks at self first because the controller may no longer exist.
QCoro::Task<> CashierCatalogRefreshState::refreshCatalog(Self self, Request request) {
  const auto current = [&] { return self && self->catalogRefresh().isCurrent(request); };
  if (!current()) co_return;
  const CashierCatalogContext context = request.context;
  const POSCatalogCacheContext cacheContext = cacheContextOf(context);
  const std::shared_ptr<const PosApiClient> client = request.client;
  // Trouble with the cache never fails the load. It is remembered here and reported at the end,
  // beside a catalogue that is ready.
  bool cacheFailed = false;

  std::optional<POSCatalogCacheEntry> entry;
  std::shared_ptr<POSCatalogCacheRepository> cache;
  try {
    // Getting the cache is inside the try as well: if that throws, cache stays null and the save
    // step below treats it as a failed save.
    cache = self->catalogCache();
    entry = co_await cache->load(cacheContext);
  } catch (...) {
    cacheFailed = true;
  }
  if (!current()) co_return;

  // Nothing usable on screen: the cached menus at once.
  if (!self->catalogRefresh().hasUsableCatalog(request)) {
    CashierCatalogRefreshState& me = self->catalogRefresh();
    if (entry) {
      try {
        // Tables already received in this session take precedence over those stored with the
        // menus.
        const Json& tables = me.lastTablesResponse_ ? *me.lastTablesResponse_ : *entry->tables;
        me.applyCatalog(cashierCatalogWithTables(*entry->mappedMenus, request.currency, tables));
        me.loadedContext_ = context;
      } catch (...) {
        cacheFailed = true;
        // Dropping the entry has two effects: the loading status is published just below, and the
        // snapshot can no longer match, so the menus are downloaded.
        entry.reset();
      }
    }
    if (!entry)
      self->publish(self->state().copyWith(
          {.catalogStatus = CatalogStatus::loading, .catalogError = QString()}));
  }

  try {
    const Json snapshot = co_await client->getCatalogSnapshot(context.restaurantId, context.areaId,
                                                              context.langCode, context.orderType);
    if (!current()) co_return;

    // The number is drawn before the tables are asked for, so it ranks answers by when they were
    // requested. If this load draws 4 and a table refresh draws 5 and is applied first, the tables
    // of this load are dropped, though its menus are still used.
    const qint64 sequence = ++self->catalogRefresh().tableRefreshSequence_;
    Json tablesJson = co_await client->listTables(context.restaurantId);
    if (!current()) co_return;
    const auto tablesAnswer = std::make_shared<const Json>(std::move(tablesJson));

    // The cached menus were mapped when they were stored: a matching snapshot maps nothing.
    const bool cached = !request.forceRefresh && entry && entry->matchesSnapshot(snapshot);
    // Stays null when the stored menus are reused; the code below relies on that when it looks for
    // a revalidation time.
    std::shared_ptr<const Json> menus;
    std::shared_ptr<const CashierCatalog> mapped;
    if (cached) {
      mapped = entry->mappedMenus;
    } else {
      Json menusJson = co_await client->listMenus(context.restaurantId, context.areaId,
                                                  context.langCode, context.orderType);
      if (!current()) co_return;
      menus = std::make_shared<const Json>(std::move(menusJson));
      // The mapping is done without the tables, which cashierCatalogWithTables joins on
      // afterwards. That is what lets the same mapped menus be stored and combined later with a
      // newer table list.
      mapped = std::make_shared<const CashierCatalog>(
          buildCatalogFromApi(QString(), *menus, Json::object()));
    }

    CashierCatalogRefreshState& me = self->catalogRefresh();
    CashierCatalog catalog = cashierCatalogWithTables(*mapped, request.currency, *tablesAnswer);
    // A table refresh applied meanwhile is newer than these tables.
    const bool fresh = sequence >= me.appliedTableRefreshSequence_;
    if (fresh)
      me.lastTablesResponse_ = tablesAnswer;
    else
      catalog.tables = self->state().tables;
    // The maximum keeps the mark from moving back: with 5 applied and 4 arriving late it stays 5,
    // and a still older answer is refused too.
    me.appliedTableRefreshSequence_ = std::max(me.appliedTableRefreshSequence_, sequence);
    me.loadedContext_ = context;
    me.applyCatalog(catalog);
    if (fresh && !self->state().tableRefreshError.isEmpty())
      self->publish(self->state().copyWith({.tableRefreshError = QString()}));

    // The snapshot's time comes first, then that of downloaded menus, then the one stored with
    // reused menus. The server time is read from the snapshot alone.
    std::optional<QString> next = timeText(snapshot, "next_revalidate_at");
    if (!next && menus) next = timeText(*menus, "next_revalidate_at");
    if (!next && cached && entry->nextRevalidateAt)
      next = posFormatIso8601(*entry->nextRevalidateAt);
    // The timer is set before the save, so a slow or failing cache does not hold up the next
    // revalidation.
    me.scheduleCatalogRevalidation(next, timeText(snapshot, "server_time"));

    const std::shared_ptr<const Json> tablesToKeep =
        me.lastTablesResponse_ ? me.lastTablesResponse_ : tablesAnswer;
    try {
      if (!cache) throw PosStateError(QStringLiteral("Catalog cache unavailable"));
      if (cached) {
        // Only the tables of the stored entry are replaced; its menus matched the snapshot and are
        // written back as they were.
        POSCatalogCacheEntry kept = *entry;
        kept.tables = tablesToKeep;
        auto saving = cache->save(std::move(kept));
        co_await saving;
      } else {
        auto saving = cache->save(cacheContext, menus, tablesToKeep, mapped);
        co_await saving;
      }
    } catch (...) {
      cacheFailed = true;
    }
    // This has to come after applyCatalog, which clears catalogError and would wipe the message.
    // The status is not touched, so the catalogue stays ready.
    if (current() && cacheFailed)
      self->publish(self->state().copyWith(
          {.catalogError = posT(self->state().langCode, "cashier.catalog_cache_unavailable")}));
  } catch (const PosApiException& error) {
    if (!current()) co_return;
    // A rejected session goes to the controller instead of failLoad, so this load neither
    // publishes a catalogue error nor sets a timer for another try.
    if (error.statusCode() == 401) {
      self->handleUnauthorized(error);
      co_return;
    }
    self->catalogRefresh().failLoad(request);
  } catch (...) {
    // A menus or tables answer of the wrong shape counts as a failed load.
    if (!current()) co_return;
    self->catalogRefresh().failLoad(request);
  }
}

// --- Tables

QCoro::Task<> CashierCatalogRefreshState::refreshTables() {
  // The force flag is not read on the table path. The context in the request serves only for its
  // restaurant id.
  std::optional<Request> asked = request(false);
  if (!asked) co_return;
  pendingTables_ = std::move(asked);
  if (!tableRun_) {
    const Self self(&controller_);
    const qint64 generation = refreshGeneration_;
    PosSharedRun<bool> run =
        PosSharedRun<bool>::start([self, generation] { return drainTables(self, generation); });
    if (!run.done()) tableRun_ = run;
  }
  const std::optional<PosSharedRun<bool>> run = tableRun_;
  if (run) co_await run->wait();
}

// Unlike the catalogue run this one hands an unexpected error on to its waiters.
QCoro::Task<bool> CashierCatalogRefreshState::drainTables(Self self, qint64 generation) {
  std::exception_ptr failure;
  try {
    while (self && self->catalogRefresh().refreshGeneration_ == generation) {
      CashierCatalogRefreshState& me = self->catalogRefresh();
      if (!me.pendingTables_) break;
      const Request next = std::move(*me.pendingTables_);
      me.pendingTables_.reset();
      auto refresh = refreshTableFacts(self, next);
      co_await refresh;
      // The loaded order is refreshed even when the tables could not be fetched, because
      // refreshTableFacts turns API and format errors into a message and returns normally. A
      // changed session skips it.
      if (self && self->catalogRefresh().sameSession(next)) {
        auto lifecycle = self->refreshLoadedOrderLifecycle();
        co_await lifecycle;
      }
    }
  } catch (...) {
    // The error is held back until tableRun_ has been cleared. Thrown at once, it would leave the
    // ended run in place and later refreshes would wait on it without fetching anything.
    failure = std::current_exception();
  }
  if (self && self->catalogRefresh().refreshGeneration_ == generation)
    self->catalogRefresh().tableRun_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return true;
}

QCoro::Task<> CashierCatalogRefreshState::refreshTableFacts(Self self, Request request) {
  if (!self || !self->catalogRefresh().sameSession(request)) co_return;
  const qint64 sequence = ++self->catalogRefresh().tableRefreshSequence_;
  // A catalogue load fetches tables too. If this refresh drew 7 and such a load drew 8 and was
  // applied first, this answer is older and is dropped.
  const auto stillNewest = [&] {
    return self && self->catalogRefresh().sameSession(request) &&
           sequence >= self->catalogRefresh().appliedTableRefreshSequence_;
  };
  const std::shared_ptr<const PosApiClient> client = request.client;
  try {
    Json answer = co_await client->listTables(request.context.restaurantId);
    if (!stillNewest()) co_return;
    // The answer is parsed before any field changes, so a malformed one leaves the sequence mark
    // and the last good tables alone. It must also precede the move of answer below.
    const QList<DiningTable> tables = buildTablesFromApi(answer, self->state().currency);
    CashierCatalogRefreshState& me = self->catalogRefresh();
    me.appliedTableRefreshSequence_ = sequence;
    me.lastTablesResponse_ = std::make_shared<const Json>(std::move(answer));
    const CashierState next = reconcileSelectedTableContext(
        self->state().copyWith({.tables = tables, .tableRefreshError = QString()}), tables);
    self->publish(next);
  } catch (const PosApiException& error) {
    // Only the session is tested here, not the sequence: a 401 concerns the whole session, even
    // when newer tables have been applied meanwhile.
    if (!self || !self->catalogRefresh().sameSession(request)) co_return;
    if (error.statusCode() == 401) {
      self->handleUnauthorized(error);
      co_return;
    }
    // A late failure must not put an error over tables that a newer answer has already brought.
    if (stillNewest())
      self->publish(self->state().copyWith(
          {.tableRefreshError = posT(self->state().langCode, "cashier.catalog_refresh_failed")}));
  } catch (const PosFormatError&) {
    // A tables answer of the wrong shape is a failed refresh; the tables shown stay.
    if (stillNewest())
      self->publish(self->state().copyWith(
          {.tableRefreshError = posT(self->state().langCode, "cashier.catalog_refresh_failed")}));
  }
}

void CashierCatalogRefreshState::failLoad(const Request& request) {
  const CashierState& state = controller_.state();
  // With a usable catalogue the status goes back to ready and the message only says that the
  // refresh failed. Otherwise, for instance after a change of language with nothing cached, the
  // status becomes error.
  const bool usable = hasUsableCatalog(request);
  controller_.publish(
      state.copyWith({.catalogStatus = usable ? CatalogStatus::ready : CatalogStatus::error,
                      .catalogError = posT(state.langCode, usable ? "cashier.catalog_refresh_failed"
                                                                  : "cashier.menu_load_failed")}));
  // Without times the longest wait applies, so a failed load is tried again after 30 seconds.
  scheduleCatalogRevalidation(std::nullopt, std::nullopt);
}

// Sets the one timer for the next load. A next time 12 seconds after the server time waits 12
// seconds, one that is 2 seconds away or already past waits 5, and one 10 minutes away waits 30.
void CashierCatalogRefreshState::scheduleCatalogRevalidation(
    const std::optional<QString>& nextRevalidateAt, const std::optional<QString>& serverTime) {
  // The old timer goes first, before the phase test, so a session that is no longer authenticated
  // is left without one.
  revalidationTimer_.reset();
  if (controller_.sessionPhase() != PosSessionPhase::authenticated) return;
  std::chrono::milliseconds delay = kLongestRevalidation;
  const std::optional<QDateTime> next =
      nextRevalidateAt ? posParseIso8601(*nextRevalidateAt) : std::nullopt;
  const std::optional<QDateTime> now = serverTime ? posParseIso8601(*serverTime) : std::nullopt;
  // Both times are the service's, so the terminal's clock does not matter.
  if (next && now)
    delay = std::clamp(std::chrono::milliseconds(now->msecsTo(*next)), kShortestRevalidation,
                       kLongestRevalidation);
  const Self self(&controller_);
  revalidationTimer_ = controller_.timers().start(delay, [self] {
    if (!self) return;
    // A revalidation always downloads the menus.
    self->catalogRefresh().loadCatalog(true);
  });
}

// Nothing is cancelled: raising the generations makes work under way stop at its next test, and
// callers already waiting keep their own copy of the run. The table sequence numbers go on
// counting, so an earlier number is never handed out twice.
void CashierCatalogRefreshState::disposeCatalogRefresh() {
  ++refreshGeneration_;
  ++catalogGeneration_;
  revalidationTimer_.reset();
  pendingCatalog_.reset();
  pendingTables_.reset();
  catalogRun_.reset();
  tableRun_.reset();
  requestedContext_.reset();
  loadedContext_.reset();
  lastTablesResponse_.reset();
}

// --- Applying a catalogue

void CashierCatalogRefreshState::applyCatalog(const CashierCatalog& catalog) {
  // This refers to the controller's own state, which publish replaces below. The lines and the
  // preview status are therefore copied first, for the comparison afterwards.
  const CashierState& before = controller_.state();
  const TicketLines lines = before.lines;
  const CashierPromotionPreviewStatus preview =
      before.hasAppendDraft() ? before.appendPreviewStatus : before.promotionPreviewStatus;
  controller_.publish(catalogState(catalog, before));
  // Renamed lines drop the preview they had (a language switch renames them): a preview under
  // way restarts from the new names, and a valid one is asked for again, or a ticket with a
  // discount, which is sent only over a valid preview, could not be sent any more.
  if (!controller_.state().lines.isSameList(lines) &&
      (preview == CashierPromotionPreviewStatus::loading ||
       preview == CashierPromotionPreviewStatus::stale ||
       preview == CashierPromotionPreviewStatus::valid))
    controller_.invalidateCashierBenefits();
}

// Works out the next state without publishing it. The selected table is reconciled first, and the
// catalogue's values are then laid over that result.
CashierState CashierCatalogRefreshState::catalogState(const CashierCatalog& catalog,
                                                      const CashierState& state) {
  const CashierState reconciled = reconcileSelectedTableContext(state, catalog.tables);
  CashierStateChange change;
  // While a recovery is pending its lines and currency are what will be sent.
  if (!reconciled.submissionRecoveryPending && !reconciled.loadedBenefitRecoveryPending()) {
    // A catalogue that renames nothing (every revalidation of the same menu) leaves the
    // ticket's lines as they are: a settlement or a preview under way still finds the ticket
    // it belongs to.
    QList<TicketLine> localized = localizeTicketLinesForCatalog(reconciled.lines, catalog);
    // Leaving change.lines unset keeps the very same list object, which applyCatalog recognises
    // with isSameList and so leaves the benefit preview alone.
    if (localized != reconciled.lines.list()) change.lines = TicketLines(std::move(localized));
    change.currency = catalog.currency;
  }
  const auto hasCategory = [&](const QString& id) {
    for (const MenuCategory& category : catalog.categories)
      if (category.id == id) return true;
    return false;
  };
  // Keeps the chosen category if it still exists. Otherwise "__all__" is taken, then the first
  // category, and an empty id when there are none.
  if (hasCategory(reconciled.selectedCategoryId))
    change.selectedCategoryId = reconciled.selectedCategoryId;
  else if (hasCategory(QStringLiteral("__all__")))
    change.selectedCategoryId = QStringLiteral("__all__");
  else if (catalog.categories.isEmpty())
    change.selectedCategoryId = QString();
  else
    change.selectedCategoryId = catalog.categories.first().id;
  // These are replaced even while a recovery is pending; only the ticket's lines and currency are
  // protected above.
  change.categories = catalog.categories;
  change.items = catalog.items;
  change.tables = catalog.tables;
  change.catalogStatus = CatalogStatus::ready;
  change.catalogError = QString();
  return reconciled.copyWith(change);
}

// Fits the selected table to a new table list. The state comes back unchanged when no dine-in
// table is selected, when a recovery is pending, or when the ticket adds to a loaded order.
CashierState CashierCatalogRefreshState::reconcileSelectedTableContext(
    const CashierState& state, const QList<DiningTable>& tables) {
  if (state.submissionRecoveryPending || state.loadedBenefitRecoveryPending() ||
      state.orderType != QLatin1String("dine_in") || state.selectedTableId <= 0 ||
      state.appendOrderId >= 1)
    return state;
  const DiningTable* table = nullptr;
  for (const DiningTable& candidate : tables) {
    if (candidate.tableId == state.selectedTableId) {
      table = &candidate;
      break;
    }
  }
  const auto text = [&](const char* key) { return posT(state.langCode, QLatin1String(key)); };
  // A ticket bound to a party keeps its table and session and only gets the error. Past this point
  // a ticket with a party has a matching session and returns unchanged, which is why the cases
  // below leave the party id alone.
  if (state.selectedTableSessionPartyId >= 1 &&
      (!table || table->sessionId != state.selectedTableSessionId))
    return state.copyWith({.submitError = text("ticket.append_context_unavailable")});
  // Clears the selection and opens the table view. The mode for choosing a new table is switched
  // on only if there are pending lines waiting for one.
  const auto unselected = [&](const char* errorKey) {
    return state.copyWith({.tableName = text("ticket.no_table"),
                           .rightMode = CashierRightMode::tables,
                           .selectedTableId = 0,
                           .selectedTableSessionId = 0,
                           .submitError = text(errorKey),
                           .selectingTableForNewTicket = state.hasPendingLine()});
  };
  if (!table) return unselected("ticket.select_table_first");
  // From here on the session differs from the one selected, so the table has changed hands since
  // it was picked.
  if (table->sessionId == state.selectedTableSessionId) return state;
  if (!table->canStartNewTicket()) return unselected("ticket.table_occupied_for_new_order");
  // The table stays selected but its old session is dropped: with session 31 selected and the
  // table now free, the id becomes 0. The table's guest count is taken over only from 1 upwards,
  // so a 0 does not overwrite the count on the ticket.
  CashierStateChange change{.tableName = table->name, .selectedTableSessionId = 0};
  if (table->guestCount >= 1) change.guestCount = table->guestCount;
  return state.copyWith(change);
}

}  // namespace pos
