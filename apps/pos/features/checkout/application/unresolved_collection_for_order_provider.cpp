#include "apps/pos/features/checkout/application/unresolved_collection_for_order_provider.h"

#include <QPointer>
#include <QTimer>

#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

UnresolvedCollectionForOrderProvider::UnresolvedCollectionForOrderProvider(
    std::shared_ptr<CollectionCommandJournal> journal,
    std::function<std::optional<QString>()> scopeKey, QObject* parent)
    : QObject(parent), journal_(std::move(journal)), scopeKey_(std::move(scopeKey)) {
  if (!journal_ || !scopeKey_)
    throw PosArgumentError(QStringLiteral("The unresolved collections lack a source"));
}

UnresolvedCollectionForOrderProvider::~UnresolvedCollectionForOrderProvider() = default;

std::optional<QString> UnresolvedCollectionForOrderProvider::scopeKey() const {
  std::optional<QString> scope = scopeKey_();
  if (scope && scope->isEmpty()) scope.reset();
  return scope;
}

UnresolvedCollectionRead UnresolvedCollectionForOrderProvider::read(qint64 orderId) {
  const std::optional<QString> scope = scopeKey();
  if (orderId < 1 || !scope) return {UnresolvedCollectionRead::Status::ready, std::nullopt};
  const auto found = entries_.constFind(orderId);
  if (found == entries_.constEnd() || found->scopeKey != *scope) {
    Entry entry;
    entry.scopeKey = *scope;
    entry.generation = ++generation_;
    entries_.insert(orderId, entry);
    runRead(orderId, *scope, entry.generation);
  }
  return entries_.value(orderId).read;
}

QCoro::Task<> UnresolvedCollectionForOrderProvider::runRead(qint64 orderId, QString scopeKey,
                                                            int generation) {
  QPointer<UnresolvedCollectionForOrderProvider> self(this);
  auto journal = journal_;
  UnresolvedCollectionRead read;
  try {
    QCoro::Task<std::optional<CollectionCommand>> finding =
        journal->findUnresolved(orderId, scopeKey, {});
    read.command = co_await finding;
    read.status = UnresolvedCollectionRead::Status::ready;
  } catch (...) {
    // A journal that cannot be read shows no notice; the next preparation of the order meets
    // the same journal and says so.
    read.command.reset();
    read.status = UnresolvedCollectionRead::Status::failed;
  }
  if (!self) co_return;
  const auto entry = entries_.find(orderId);
  if (entry == entries_.end() || entry->generation != generation) co_return;
  entry->read = read;
  announce();
}

void UnresolvedCollectionForOrderProvider::invalidate(qint64 orderId) {
  if (entries_.remove(orderId) > 0) announce();
}

void UnresolvedCollectionForOrderProvider::watch(qint64 orderId) { ++watchers_[orderId]; }

void UnresolvedCollectionForOrderProvider::unwatch(qint64 orderId) {
  const auto found = watchers_.find(orderId);
  if (found == watchers_.end()) return;
  if (--*found > 0) return;
  watchers_.erase(found);
  entries_.remove(orderId);
}

void UnresolvedCollectionForOrderProvider::setRunning(qint64 orderId, bool running) {
  if (running == running_.contains(orderId)) return;
  if (running)
    running_.insert(orderId);
  else
    running_.remove(orderId);
  announce();
}

void UnresolvedCollectionForOrderProvider::contextChanged() {
  // A read of another scope is started again by the next notice that asks.
  const std::optional<QString> scope = scopeKey();
  bool dropped = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!scope || it->scopeKey != *scope) {
      it = entries_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (dropped) announce();
}

void UnresolvedCollectionForOrderProvider::announce() {
  if (announcing_) return;
  announcing_ = true;
  QTimer::singleShot(0, this, [this] {
    announcing_ = false;
    emit readsChanged();
  });
}

}  // namespace pos

#include "moc_unresolved_collection_for_order_provider.cpp"
