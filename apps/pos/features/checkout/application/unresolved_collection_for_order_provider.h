// The unresolved collection command of each order in the current command scope, as the order
// detail's recovery notice shows it: read from the collection journal once per order and scope,
// kept while a notice watches the order, and read again when the command scope changes. The
// notices are built again with their page, so what must survive a rebuild (the read, the
// running recovery) lives here.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/collection_command.h"

namespace pos {

class CollectionCommandJournal;

struct UnresolvedCollectionRead {
  enum class Status { loading, failed, ready };
  Status status = Status::loading;
  std::optional<CollectionCommand> command;  // when ready
};

class UnresolvedCollectionForOrderProvider : public QObject {
  Q_OBJECT
 public:
  // `scopeKey`: the current command scope's key; none without a command scope context.
  UnresolvedCollectionForOrderProvider(std::shared_ptr<CollectionCommandJournal> journal,
                                       std::function<std::optional<QString>()> scopeKey,
                                       QObject* parent = nullptr);
  ~UnresolvedCollectionForOrderProvider() override;

  std::optional<QString> scopeKey() const;
  // The order's read in the current scope, started when none is held for that scope; nothing
  // for an order id below 1 or without a scope.
  UnresolvedCollectionRead read(qint64 orderId);
  void invalidate(qint64 orderId);
  // A read is kept only while something watches its order.
  void watch(qint64 orderId);
  void unwatch(qint64 orderId);
  // The order's recovery runs (one at a time per order).
  bool running(qint64 orderId) const { return running_.contains(orderId); }
  void setRunning(qint64 orderId, bool running);
  // The command scope may have changed: the notices look again.
  void contextChanged();

 signals:
  // A read ended or was dropped, a recovery started or ended, or the scope may have changed.
  void readsChanged();

 private:
  struct Entry {
    QString scopeKey;
    UnresolvedCollectionRead read;
    int generation = 0;
  };
  QCoro::Task<> runRead(qint64 orderId, QString scopeKey, int generation);
  // On the next turn, once however often asked: a read may end inside a notice's build.
  void announce();

  std::shared_ptr<CollectionCommandJournal> journal_;
  std::function<std::optional<QString>()> scopeKey_;
  QHash<qint64, Entry> entries_;
  QHash<qint64, int> watchers_;
  QSet<qint64> running_;
  int generation_ = 0;
  bool announcing_ = false;
};

}  // namespace pos
