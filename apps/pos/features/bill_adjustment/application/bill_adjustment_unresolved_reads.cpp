#include "apps/pos/features/bill_adjustment/application/bill_adjustment_unresolved_reads.h"

#include <QPointer>
#include <QTimer>

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

BillAdjustmentUnresolvedReads::BillAdjustmentUnresolvedReads(
    std::shared_ptr<BillAdjustmentCommandJournal> journal,
    std::function<std::optional<QString>()> scopeKey, QObject* parent)
    : QObject(parent), journal_(std::move(journal)), scopeKey_(std::move(scopeKey)) {
  if (!journal_ || !scopeKey_)
    throw PosArgumentError(QStringLiteral("The adjustment reads lack a source"));
}

BillAdjustmentUnresolvedReads::~BillAdjustmentUnresolvedReads() = default;

std::optional<QString> BillAdjustmentUnresolvedReads::scopeKey() const {
  std::optional<QString> scope = scopeKey_();
  if (scope && scope->isEmpty()) scope.reset();
  return scope;
}

BillAdjustmentUnresolvedRead BillAdjustmentUnresolvedReads::read(qint64 orderId) {
  const std::optional<QString> scope = scopeKey();
  if (orderId < 1 || !scope) return {BillAdjustmentUnresolvedRead::Status::ready, std::nullopt};
  const auto found = entries_.constFind(orderId);
  if (found == entries_.constEnd() || found->scopeKey != *scope) start(orderId, *scope);
  return entries_.value(orderId).read;
}

void BillAdjustmentUnresolvedReads::start(qint64 orderId, const QString& scopeKey) {
  Entry entry;
  entry.scopeKey = scopeKey;
  entry.generation = ++generation_;
  entries_.insert(orderId, entry);
  runRead(orderId, scopeKey, entry.generation);
}

QCoro::Task<> BillAdjustmentUnresolvedReads::runRead(qint64 orderId, QString scopeKey,
                                                     int generation) {
  QPointer<BillAdjustmentUnresolvedReads> self(this);
  auto journal = journal_;
  BillAdjustmentUnresolvedRead read;
  try {
    QCoro::Task<std::optional<BillAdjustmentCommand>> finding =
        journal->findUnresolved(orderId, scopeKey, {});
    read.command = co_await finding;
    read.status = BillAdjustmentUnresolvedRead::Status::ready;
  } catch (...) {
    // A row that cannot be read, or a journal that cannot be opened: the notice offers a
    // reload and the inspection.
    read.command.reset();
    read.status = BillAdjustmentUnresolvedRead::Status::failed;
  }
  if (!self) co_return;
  const auto entry = entries_.find(orderId);
  if (entry == entries_.end() || entry->generation != generation) co_return;
  entry->read = read;
  announce();
}

void BillAdjustmentUnresolvedReads::invalidate(qint64 orderId) {
  if (entries_.remove(orderId) > 0) announce();
}

void BillAdjustmentUnresolvedReads::invalidateAll() {
  if (entries_.isEmpty()) return;
  entries_.clear();
  announce();
}

void BillAdjustmentUnresolvedReads::watch(qint64 orderId) { ++watchers_[orderId]; }

void BillAdjustmentUnresolvedReads::unwatch(qint64 orderId) {
  const auto found = watchers_.find(orderId);
  if (found == watchers_.end()) return;
  if (--*found > 0) return;
  watchers_.erase(found);
  entries_.remove(orderId);
}

void BillAdjustmentUnresolvedReads::setRunning(qint64 orderId, bool running) {
  if (running == running_.contains(orderId)) return;
  if (running)
    running_.insert(orderId);
  else
    running_.remove(orderId);
  announce();
}

void BillAdjustmentUnresolvedReads::sourcesChanged() {
  emit sessionChanged();
  announce();
}

void BillAdjustmentUnresolvedReads::announce() {
  if (announcing_) return;
  announcing_ = true;
  QTimer::singleShot(0, this, [this] {
    announcing_ = false;
    emit readsChanged();
  });
}

}  // namespace pos

#include "moc_bill_adjustment_unresolved_reads.cpp"
