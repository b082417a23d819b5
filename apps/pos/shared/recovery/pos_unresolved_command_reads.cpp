/*
 * Keeps the bookkeeping shared by the reads of every command family: watcher counts, running
 * recoveries and one merged change notice. The derived class holds the reads and reports through
 * the drop methods whether it removed one, and invalidation announces only then.
 */
#include "apps/pos/shared/recovery/pos_unresolved_command_reads.h"

#include <QTimer>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

PosUnresolvedReads::PosUnresolvedReads(std::function<std::optional<QString>()> scopeKey,
                                       bool hasFind, const QString& lacksSource, QObject* parent)
    : QObject(parent), scopeKey_(std::move(scopeKey)) {
  // Tests the member, as the parameter has been moved from.
  if (!hasFind || !scopeKey_) throw PosArgumentError(lacksSource);
}

PosUnresolvedReads::~PosUnresolvedReads() = default;

std::optional<QString> PosUnresolvedReads::scopeKey() const {
  std::optional<QString> scope = scopeKey_();
  if (scope && scope->isEmpty()) scope.reset();
  return scope;
}

void PosUnresolvedReads::invalidate(qint64 orderId) {
  if (drop(orderId)) announce();
}

void PosUnresolvedReads::invalidateAll() {
  if (dropAll()) announce();
}

void PosUnresolvedReads::watch(qint64 orderId) { ++watchers_[orderId]; }

void PosUnresolvedReads::unwatch(qint64 orderId) {
  const auto found = watchers_.find(orderId);
  if (found == watchers_.end()) return;
  // With two watchers the first unwatch leaves 1 and keeps the read; the second drops it,
  // unannounced.
  if (--*found > 0) return;
  watchers_.erase(found);
  drop(orderId);
}

void PosUnresolvedReads::setRunning(qint64 orderId, bool running) {
  if (running == running_.contains(orderId)) return;
  if (running)
    running_.insert(orderId);
  else
    running_.remove(orderId);
  announce();
}

void PosUnresolvedReads::sourcesChanged() {
  emit sessionChanged();
  announce();
}

void PosUnresolvedReads::contextChanged() {
  // A read of another scope is started again by the next notice that asks.
  if (dropOutside(scopeKey())) announce();
}

void PosUnresolvedReads::announce() {
  if (announcing_) return;
  announcing_ = true;
  // Three calls in one turn emit once. The flag clears before the signal, so a slot may announce
  // again.
  QTimer::singleShot(0, this, [this] {
    announcing_ = false;
    emit readsChanged();
  });
}

}  // namespace pos

#include "moc_pos_unresolved_command_reads.cpp"
