// The unresolved command of each order in the current command scope, as an order's recovery
// notice shows it: read from the family's journal once per order and scope and kept while a
// notice watches that order. The notices are built again with their page, so what must survive
// a rebuild (the read, the running recovery) lives here. A command family gives its journal's
// read and the scope its commands were journalled in.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pos {

enum class PosUnresolvedReadStatus { loading, failed, ready };

template <class Command>
struct PosUnresolvedRead {
  using Status = PosUnresolvedReadStatus;
  Status status = Status::loading;
  std::optional<Command> command;  // when ready
};

// What the reads of every family share, whatever their command: what the notices watch, read
// again and mark as running.
class PosUnresolvedReads : public QObject {
  Q_OBJECT
 public:
  // What a notice shows of an order's read in a scope.
  enum class Shows { nothing, loading, failed, unresolved };

  ~PosUnresolvedReads() override;

  // The current command scope's key; none without a scope or with an empty one.
  std::optional<QString> scopeKey() const;
  // Starts the order's read when none is held for the current scope.
  virtual Shows shows(qint64 orderId, const QString& scope) = 0;
  // Read again: one order, or every order.
  void invalidate(qint64 orderId);
  void invalidateAll();
  // A read is kept only while something watches its order.
  void watch(qint64 orderId);
  void unwatch(qint64 orderId);
  // The order's recovery runs (one at a time per order).
  bool running(qint64 orderId) const { return running_.contains(orderId); }
  void setRunning(qint64 orderId, bool running);
  // The session, scope, staff member or permission may have changed: told, and drawn again.
  void sourcesChanged();
  // The command scope may have changed: the reads of another scope go, and the notices look
  // again.
  void contextChanged();

 signals:
  // A read ended or was dropped, a recovery started or ended, or the sources may have changed.
  void readsChanged();
  // Told on every session publish.
  void sessionChanged();

 protected:
  // `hasFind`: whether the family gave its journal's read; without it or a scope key the reads
  // refuse with `lacksSource`.
  PosUnresolvedReads(std::function<std::optional<QString>()> scopeKey, bool hasFind,
                     const QString& lacksSource, QObject* parent);
  int nextGeneration() { return ++generation_; }
  // On the next turn, once however often asked: a read may end inside a notice's build.
  void announce();
  // Each says whether it dropped a read.
  virtual bool drop(qint64 orderId) = 0;
  virtual bool dropAll() = 0;
  // The reads of a scope other than `scope`, or all of them without one.
  virtual bool dropOutside(const std::optional<QString>& scope) = 0;

 private:
  std::function<std::optional<QString>()> scopeKey_;
  QHash<qint64, int> watchers_;
  QSet<qint64> running_;
  int generation_ = 0;
  bool announcing_ = false;
};

template <class Command>
class PosUnresolvedCommandReads : public PosUnresolvedReads {
 public:
  using Read = PosUnresolvedRead<Command>;
  // The journal's unresolved command of the order in the scope.
  using Find = std::function<QCoro::Task<std::optional<Command>>(qint64 orderId, QString scopeKey)>;
  // The scope the command was journalled in.
  using ScopeOf = QString (*)(const Command&);

  PosUnresolvedCommandReads(Find find, ScopeOf scopeOf,
                            std::function<std::optional<QString>()> scopeKey,
                            const QString& lacksSource, QObject* parent = nullptr)
      : PosUnresolvedReads(std::move(scopeKey), static_cast<bool>(find), lacksSource, parent),
        find_(std::move(find)),
        scopeOf_(scopeOf) {}

  // The read of a family journal's `findUnresolved(orderId, scopeKey, billIds)` over every
  // bill of the order; none without a journal.
  template <class Journal>
  static Find findIn(std::shared_ptr<Journal> journal) {
    if (!journal) return {};
    return [journal](qint64 orderId, QString scopeKey) {
      return journal->findUnresolved(orderId, std::move(scopeKey), {});
    };
  }

  // The order's read in the current scope, started when none is held for that scope; nothing
  // for an order id below 1 or without a scope.
  Read read(qint64 orderId) {
    const std::optional<QString> scope = scopeKey();
    if (orderId < 1 || !scope) return {Read::Status::ready, std::nullopt};
    const auto found = entries_.constFind(orderId);
    if (found == entries_.constEnd() || found->scopeKey != *scope) {
      Entry entry;
      entry.scopeKey = *scope;
      entry.generation = nextGeneration();
      entries_.insert(orderId, entry);
      runRead(orderId, *scope, entry.generation);
    }
    return entries_.value(orderId).read;
  }
  // The order's command when its read is ready and the command belongs to `scope`.
  std::optional<Command> unresolvedIn(qint64 orderId, const QString& scope) {
    Read held = read(orderId);
    if (held.status != Read::Status::ready || !held.command || scopeOf_(*held.command) != scope)
      return std::nullopt;
    return std::move(held.command);
  }
  Shows shows(qint64 orderId, const QString& scope) override {
    const Read held = read(orderId);
    if (held.status == Read::Status::loading) return Shows::loading;
    if (held.status == Read::Status::failed) return Shows::failed;
    if (!held.command || scopeOf_(*held.command) != scope) return Shows::nothing;
    return Shows::unresolved;
  }

 private:
  struct Entry {
    QString scopeKey;
    Read read;
    int generation = 0;
  };

  QCoro::Task<> runRead(qint64 orderId, QString scopeKey, int generation) {
    QPointer<PosUnresolvedCommandReads> self(this);
    // Kept by the read itself: the reads may go while it runs.
    Find find = find_;
    Read read;
    try {
      QCoro::Task<std::optional<Command>> finding = find(orderId, scopeKey);
      read.command = co_await finding;
      read.status = Read::Status::ready;
    } catch (...) {
      // A row that cannot be read, or a journal that cannot be opened: the family's notice
      // says so, or shows nothing.
      read.command.reset();
      read.status = Read::Status::failed;
    }
    if (!self) co_return;
    const auto entry = entries_.find(orderId);
    if (entry == entries_.end() || entry->generation != generation) co_return;
    entry->read = read;
    announce();
  }
  bool drop(qint64 orderId) override { return entries_.remove(orderId) > 0; }
  bool dropAll() override {
    if (entries_.isEmpty()) return false;
    entries_.clear();
    return true;
  }
  bool dropOutside(const std::optional<QString>& scope) override {
    bool dropped = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!scope || it->scopeKey != *scope) {
        it = entries_.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
    return dropped;
  }

  Find find_;
  ScopeOf scopeOf_;
  QHash<qint64, Entry> entries_;
};

}  // namespace pos
