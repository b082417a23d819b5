// The unresolved bill adjustment of each order as the recovery notices show it, read from the
// journal once per order and scope and kept while a notice watches that order. The notices
// are built again with their page, so what must survive a rebuild (the read, the running
// recovery) lives here.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"

namespace pos {

class BillAdjustmentCommandJournal;

struct BillAdjustmentUnresolvedRead {
  enum class Status { loading, failed, ready };
  Status status = Status::loading;
  std::optional<BillAdjustmentCommand> command;  // when ready
};

class BillAdjustmentUnresolvedReads : public QObject {
  Q_OBJECT
 public:
  BillAdjustmentUnresolvedReads(std::shared_ptr<BillAdjustmentCommandJournal> journal,
                                std::function<std::optional<QString>()> scopeKey,
                                QObject* parent = nullptr);
  ~BillAdjustmentUnresolvedReads() override;

  std::optional<QString> scopeKey() const;
  // The order's read in the current scope, started when none is held for that scope.
  BillAdjustmentUnresolvedRead read(qint64 orderId);
  // Read again: one order, or every order.
  void invalidate(qint64 orderId);
  void invalidateAll();
  // A read is kept only while something watches its order.
  void watch(qint64 orderId);
  void unwatch(qint64 orderId);
  // The order's recovery runs (one at a time per order).
  bool running(qint64 orderId) const { return running_.contains(orderId); }
  void setRunning(qint64 orderId, bool running);
  // The session, scope, staff member or permission may have changed.
  void sourcesChanged();

 signals:
  // A read ended, was dropped or a recovery started or ended.
  void readsChanged();
  // Told on every session publish.
  void sessionChanged();

 private:
  struct Entry {
    QString scopeKey;
    BillAdjustmentUnresolvedRead read;
    int generation = 0;
  };
  QCoro::Task<> runRead(qint64 orderId, QString scopeKey, int generation);
  void start(qint64 orderId, const QString& scopeKey);
  // On the next turn, once however often asked: a read may end inside a notice's build.
  void announce();

  std::shared_ptr<BillAdjustmentCommandJournal> journal_;
  std::function<std::optional<QString>()> scopeKey_;
  QHash<qint64, Entry> entries_;
  QHash<qint64, int> watchers_;
  QSet<qint64> running_;
  int generation_ = 0;
  bool announcing_ = false;
};

}  // namespace pos
