// What a process's first business acts would otherwise walk inside their own write transactions,
// walked early: once the chain's first walk has ended, the journal lookups every act on an order
// reads and the journal prefix a replacement proves, in requests of their own outside any
// transaction (a lookup in one, the prefix a page at a time), then the scope's cash deliveries
// that the workspace, order changes and refunds prove, a page of refunds in each read
// transaction, and the seal's check of the employee's own confirmed deliveries likewise, then
// the journal and orders a close of the signed-in employee proves, a page
// of rows in each transaction (one that writes nothing: a read one trusts no kept proof), and the
// seal's check of the final settlements a page of them in each transaction, and last the
// journal rows the seal's reconciliation proves through the product's readers, a page of rows
// in each transaction, then the reconciliation's own walk over them, the workspace's first page
// when asked, and the seal's fold of the journal a page of rows in each transaction; so that an
// act arriving meanwhile waits for one request or page at most and then walks only what is left.
#pragma once

#include <QCoroTask>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace pos {

class LocalBusinessRepository;
class LocalFiscalScope;
class OriginalBusinessRepositories;

// Journal rows one request of the walk proves: some tens of milliseconds.
inline constexpr qint64 kOriginalHistoryWalkPage = 1024;
// Refunds one read transaction of the walk proves: a few hundred milliseconds.
inline constexpr qint64 kOriginalHistoryWalkRefunds = 32;
// Refunds one read transaction of the seal's check of own deliveries reads, a delivery each: some
// tens of milliseconds.
inline constexpr qint64 kOriginalHistoryWalkOwnDeliveries = 256;
// Journal rows one transaction of the close's walk proves, each with its grant and source.
inline constexpr qint64 kOriginalHistoryWalkClosingRows = 64;
// Final settlements one transaction of the seal's first check proves, each with its grant,
// payments and records: a few hundred milliseconds.
inline constexpr qint64 kOriginalHistoryWalkControls = 8;
// Journal rows one transaction of the reconciliation's walk reads, proving its payments, refunds,
// fulfilments and mutated orders: about a hundred milliseconds.
inline constexpr qint64 kOriginalHistoryWalkSourceRows = 128;
// Journal rows one transaction of the seal's walk folds, four folds of the core: some tens of
// milliseconds.
inline constexpr qint64 kOriginalHistoryWalkSealRows = 1024;

// Walks it and returns when done. Refuses nothing: a row that does not hold is left to the act,
// which meets it with its own text. With `workspaceMutationContent`, the walk ends with the
// workspace's first page read as the workspace reads it (with the orders' mutation content or
// without), so that the first page after a start finds its orders and shift proven.
QCoro::Task<void> walkOriginalBusinessHistory(
    LocalBusinessRepository& business, LocalFiscalScope scope,
    std::optional<bool> workspaceMutationContent = std::nullopt);
// Starts that walk and returns at once; the repositories are kept until it ends.
void startOriginalBusinessHistoryWalk(
    std::shared_ptr<const OriginalBusinessRepositories> repositories, LocalFiscalScope scope,
    std::optional<bool> workspaceMutationContent = std::nullopt);

}  // namespace pos
