/*
 * Proves the history of one fiscal scope ahead of the acts that would otherwise do it, as a fixed
 * sequence of steps that are each awaited before the next begins. The paged steps repeat the same
 * call until it answers that nothing more is left, and the position reached is held behind the
 * repositories, not here. An exception from a step ends the sequence, apart from the workspace
 * read, which keeps its own to itself. A caller can await the whole walk, or start it detached, in
 * which case the wrapper holds the repositories and drops the exception that ended it.
 */
#include "apps/pos/shared/business/application/original_business_history_walk.h"

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/business/data/original_history_walk_page.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_closure.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"

namespace pos {
namespace {

// Takes the repositories by value so that this coroutine's frame owns a share of them: the walk
// itself receives a plain reference into them and would otherwise outlive what it reads.
QCoro::Task<void> runOriginalBusinessHistoryWalk(
    std::shared_ptr<const OriginalBusinessRepositories> repositories, LocalFiscalScope scope,
    std::optional<bool> workspaceMutationContent) {
  try {
    auto walking = walkOriginalBusinessHistory(repositories->business(), std::move(scope),
                                               workspaceMutationContent);
    // The walk's exception is rethrown here, inside the try. Nobody awaits the detached task, so
    // an exception let past this point would have no one to handle it.
    co_await walking;
  } catch (...) {
    // What is not kept is walked by the act that needs it.
  }
}

// Runs `page` in transactions of its own until it says no more is left.
QCoro::Task<void> walkHistoryPages(POSLocalDatabase& database,
                                   std::function<QCoro::Task<void>(PosTransaction&, bool*)> page) {
  for (;;) {
    // `page` is passed without a move because the next round calls it again. At 128 rows a page,
    // 300 journal rows take at least three transactions, and other database work can get in
    // between them.
    auto walking = walkOriginalHistoryPage(database, page);
    const bool more = co_await walking;
    if (!more) break;
  }
}

// Turns the closure's returned answer into the `more` flag the page walk reads. The scope is
// copied into this frame, while closure, transaction and flag are references the caller keeps
// valid until the task ends.
QCoro::Task<void> sourcesPage(LocalFiscalBusinessClosure& closure, LocalFiscalScope scope,
                              PosTransaction& transaction, bool* more) {
  auto walking = closure.walkOriginalBusinessSourcesPage(std::move(scope), &transaction,
                                                         kOriginalHistoryWalkSourceRows);
  *more = co_await walking;
}

QCoro::Task<void> sealPage(LocalFiscalBusinessSeal& seal, LocalFiscalScope scope,
                           PosTransaction& transaction, bool* more) {
  auto walking =
      seal.walkBusinessSealPage(std::move(scope), transaction, kOriginalHistoryWalkSealRows);
  *more = co_await walking;
}

// Unlike the paged steps this goes over everything in the one transaction. The pass returns no
// answer, so the flag is cleared here to say that no further round is due.
QCoro::Task<void> sourcesPass(LocalFiscalBusinessClosure& closure, LocalFiscalScope scope,
                              PosTransaction& transaction, bool* more) {
  auto walking = closure.walkOriginalBusinessSourcesPass(std::move(scope), &transaction);
  co_await walking;
  *more = false;
}

}  // namespace

QCoro::Task<void> walkOriginalBusinessHistory(LocalBusinessRepository& business,
                                              LocalFiscalScope scope,
                                              std::optional<bool> workspaceMutationContent) {
  // The chain's pages go first: every act waits for them.
  auto waiting = business.fiscal().chain().awaitChainWalk(scope, true);
  co_await waiting;
  // The lookups capture this copy of the key, not the scope, so they do not depend on the scope
  // object.
  const QString scopeKey = scope.scopeKey();
  const std::vector<std::function<void(PosSqlConnection&)>> lookups{
      [scopeKey](PosSqlConnection& c) { warmUnsealedBusinessJournal(c, scopeKey); },
      [scopeKey](PosSqlConnection& c) { warmOriginalBusinessLocator(c, scopeKey); },
      [scopeKey](PosSqlConnection& c) { warmOriginalOrderMutationLookups(c, scopeKey); },
  };
  // Awaited one at a time, so at most one of these lookups stands in the database's way at any
  // moment.
  for (const std::function<void(PosSqlConnection&)>& lookup : lookups) {
    auto reading = business.database()->run(lookup);
    co_await reading;
  }
  for (;;) {
    auto walking =
        business.invoiceReplacement().walkReplacementPrefixPage(scope, kOriginalHistoryWalkPage);
    const bool more = co_await walking;
    if (!more) break;
  }
  // The workspace proves the scope's deliveries and those of the employee's open shift.
  const QString staff = business.fiscal().currentStaffNo();
  std::function<std::optional<QString>(PosSqlConnection&)> finding =
      [scopeKey, staff](PosSqlConnection& c) -> std::optional<QString> {
    const std::vector<POSBusinessShift> open = c.selectRows<POSBusinessShift>(
        QStringLiteral("WHERE scope_key = ? AND status = 'open' LIMIT 2"), {scopeKey});
    // The limit of two is enough to tell a single open shift from several. No open shift, two of
    // them, or one of another employee gives nothing, and the shift's deliveries are then not
    // walked separately.
    if (open.size() != 1 || open.front().staffNo != staff) return std::nullopt;
    return open.front().shiftNo;
  };
  auto opening = business.database()->run(std::move(finding));
  const std::optional<QString> shiftNo = co_await opening;
  // The empty selection stands for the scope as a whole. With an open shift S1 the list is {none,
  // S1} and the deliveries are walked twice; without one, once.
  std::vector<std::optional<QString>> selections{std::nullopt};
  if (shiftNo) selections.push_back(shiftNo);
  for (const std::optional<QString>& selection : selections) {
    for (;;) {
      auto walking = business.cashDeliveryRecovery().walkCashDeliveriesPage(
          scope, kOriginalHistoryWalkRefunds, selection);
      const bool more = co_await walking;
      if (!more) break;
    }
  }
  // The seal's own check of the employee's confirmed deliveries.
  for (;;) {
    auto walking = business.cashDeliveryRecovery().walkOwnDeliveriesPage(
        scope, kOriginalHistoryWalkOwnDeliveries);
    const bool more = co_await walking;
    if (!more) break;
  }
  // Then the close's walk of the journal and of the employee's orders.
  for (;;) {
    auto walking =
        business.businessRead().walkClosingJournalPage(scope, kOriginalHistoryWalkClosingRows);
    const bool more = co_await walking;
    if (!more) break;
  }
  // Last, the seal's check of the final settlements and roundings.
  for (;;) {
    auto walking = business.cashFinalPrepaymentIntents().walkResolvedControlsPage(
        scope, kOriginalHistoryWalkControls);
    const bool more = co_await walking;
    if (!more) break;
  }
  // And the proofs of the seal's reconciliation.
  LocalFiscalBusinessClosure& closure = business.fiscal().businessClosure();
  // The lambda is no coroutine: it hands its captures to sourcesPage, whose frame copies the
  // scope, so the returned task does not lean on the lambda. The captured closure reference holds
  // because this frame awaits the walk.
  auto proving =
      walkHistoryPages(*business.database(), [&closure, scope](PosTransaction& joined, bool* more) {
        return sourcesPage(closure, scope, joined, more);
      });
  co_await proving;
  // Then the reconciliation's own walk of the journal over those proofs, once.
  auto reconciling = walkOriginalHistoryPage(*business.database(),
                                             [&closure, scope](PosTransaction& joined, bool* more) {
                                               return sourcesPass(closure, scope, joined, more);
                                             });
  // The answer is dropped: sourcesPass has already cleared it, and one transaction is the whole
  // step.
  co_await reconciling;
  // Tests whether a value was given, not what it is: false still reads the page, only without the
  // mutation content.
  if (workspaceMutationContent) {
    // A page the workspace would refuse is refused to it with its own text.
    try {
      // Stays alive until the block ends, so it spans the whole read below.
      const FiscalGrantWalk grants;
      auto reading = business.businessRead().readOriginalBusinessSnapshot(
          scope, *workspaceMutationContent, OriginalBusinessPageRequest{});
      // The snapshot itself is discarded. A standard exception from it is caught just below, so
      // the seal's fold still runs after a page that was refused.
      co_await reading;
    } catch (const std::exception&) {
    }
  }
  // Last, the seal's fold of the journal, which a handover prepares hours later.
  LocalFiscalBusinessSeal& seal = business.fiscal().businessSeal();
  auto folding =
      walkHistoryPages(*business.database(), [&seal, scope](PosTransaction& joined, bool* more) {
        return sealPage(seal, scope, joined, more);
      });
  co_await folding;
}

// A QCoro task starts eagerly, so the walk runs on the caller's thread up to its first suspension
// before this returns.
void startOriginalBusinessHistoryWalk(
    std::shared_ptr<const OriginalBusinessRepositories> repositories, LocalFiscalScope scope,
    std::optional<bool> workspaceMutationContent) {
  // The task is left to run to its end; its frame goes with it.
  auto walking = runOriginalBusinessHistoryWalk(std::move(repositories), std::move(scope),
                                                workspaceMutationContent);
  Q_UNUSED(walking);
}

}  // namespace pos
