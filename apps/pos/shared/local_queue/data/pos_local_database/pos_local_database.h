// The terminal's local database: one SQLite file, one connection owned by a
// worker thread. Every statement and every transaction step crosses to the
// worker as one request; `co_await db.run(fn)` resumes on the GUI thread.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

class QThread;

namespace pos {

class POSLocalDatabase;
class PosDatabaseWorker;
class PosTransaction;

// Where the file is: resolved at the first statement, never at construction.
struct PosQueryExecutor {
  std::function<QString()> resolvePath;

  // An explicit file; its folder is created when missing.
  static PosQueryExecutor file(const QString& path);
};

// The file pos_local_queue.sqlite in the application-support folder.
PosQueryExecutor openPOSLocalDatabase();
inline constexpr const char* kPosLocalDatabaseFileName = "pos_local_queue.sqlite";

// A table or an index of the schema registry.
class PosSchemaEntity {
 public:
  virtual ~PosSchemaEntity() = default;
  virtual bool isTable() const = 0;
  virtual QString entityName() const = 0;
};

class PosTableInfo : public PosSchemaEntity {
 public:
  PosTableInfo(const POSLocalDatabase* database, const PosTableDescriptor* descriptor,
               QString alias = {})
      : database_(database), descriptor_(descriptor), alias_(std::move(alias)) {}
  bool isTable() const override { return true; }
  QString entityName() const override { return QLatin1String(descriptor_->sqlName); }
  QString aliasedName() const { return alias_.isEmpty() ? entityName() : alias_; }
  QString alias() const { return alias_; }
  const PosTableDescriptor& descriptor() const { return *descriptor_; }
  const POSLocalDatabase* attachedDatabase() const { return database_; }
  QString createStatement() const { return descriptor_->createStatement(); }
  bool operator==(const PosTableInfo& other) const {
    return descriptor_ == other.descriptor_ && database_ == other.database_ &&
           aliasedName() == other.aliasedName();
  }

 private:
  const POSLocalDatabase* database_;
  const PosTableDescriptor* descriptor_;
  QString alias_;
};
size_t qHash(const PosTableInfo& table, size_t seed = 0);

// The table object of one row record.
template <class Row>
class PosTable : public PosTableInfo {
 public:
  PosTable(const POSLocalDatabase* database, QString alias = {})
      : PosTableInfo(database, &Row::table(), std::move(alias)) {}
  // Reads `<tablePrefix>.<column>` when a prefix is given, else the bare name.
  Row map(const PosResultRow& row, const QString& tablePrefix = {}) const {
    return Row::fromCells(posMapRow(descriptor(), row, tablePrefix));
  }
  template <class Companion>
  void validateIntegrity(const Companion& companion, bool isInserting) const {
    posValidateIntegrity(descriptor(), companion.slotCells(), isInserting, companion.toString());
  }
  PosTable createAlias(const QString& alias) const { return PosTable(attachedDatabase(), alias); }
};

#define POS_TABLE_ALIAS(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS) \
  using Decl##Table = PosTable<Row>;
POS_LOCAL_SCHEMA_TABLES(POS_TABLE_ALIAS)
#undef POS_TABLE_ALIAS

class PosIndexInfo : public PosSchemaEntity {
 public:
  explicit PosIndexInfo(const PosIndexDescriptor* descriptor) : descriptor_(descriptor) {}
  bool isTable() const override { return false; }
  QString entityName() const override { return QLatin1String(descriptor_->sqlName); }
  QString createStatement() const { return descriptor_->createStatement(); }
  const PosIndexDescriptor& descriptor() const { return *descriptor_; }

 private:
  const PosIndexDescriptor* descriptor_;
};

enum class PosTransactionKind {
  Write,  // BEGIN IMMEDIATE: takes the write lock at once
  Read,   // BEGIN (deferred)
};

namespace detail {

// One request to the worker and its outcome.
struct PosJob {
  std::function<void(PosSqlConnection&)> work;
  bool discardsChanges = false;  // a rollback: its changes are not reported
  // The transaction the job runs in (none: a statement of its own). Its waiter is resumed with
  // that transaction marked as the one running, so a call it makes beside it is recognised.
  const void* holder = nullptr;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;
};

class PosJobAwaiter {
 public:
  PosJobAwaiter(POSLocalDatabase* database, std::shared_ptr<PosJob> job)
      : database_(database), job_(std::move(job)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter);
  void await_resume() const {
    if (job_->error) std::rethrow_exception(job_->error);
  }

 private:
  POSLocalDatabase* database_;
  std::shared_ptr<PosJob> job_;
};

// Statements outside a transaction wait here while one is open. A call made by the chain that
// holds the open transaction, beside it instead of through its handle, would wait for ever; the
// gate refuses it with PosDatabaseStateError "Database call made inside an open transaction":
// - at once, when it comes straight after one of that transaction's statements or in the body's
//   first steps;
// - on the next turn of the event loop otherwise, whatever it awaited first (a core call, a
//   timer, a reply): the gate follows the waiting call up through the tasks that await it and
//   finds the transaction's body among them.
// It cannot see a stray call made in a task the body does not await: one started beside the body
// that the body waits for through a signal, a shared outcome or a flag, or one the body awaits
// only after another await (the gate looks when the call arrives). The gate cannot tell that from
// another chain waiting its turn, so it waits; in test programs every wait at the gate is bounded
// (POSLocalDatabase::limitGateWaits) and fails there instead of hanging.
class PosGateAwaiter {
 public:
  PosGateAwaiter(POSLocalDatabase* database, bool forTransaction)
      : database_(database), forTransaction_(forTransaction) {}
  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> waiter);
  void await_resume() const;

 private:
  friend class pos::POSLocalDatabase;
  POSLocalDatabase* database_;
  bool forTransaction_;
  mutable QString refusal_;  // set: the call is refused with this text
};

struct PosTransactionState {
  QPointer<POSLocalDatabase> database;
  bool open = true;
  int savepoints = 0;
  ~PosTransactionState();
};

template <class T>
struct PosTaskValue;
template <class T>
struct PosTaskValue<QCoro::Task<T>> {
  using type = T;
};
// The value type of a transaction body's task.
template <class Body>
using PosBodyValue = typename PosTaskValue<std::invoke_result_t<Body&, PosTransaction&>>::type;

}  // namespace detail

// A transaction handle. The coroutine chain that opened the transaction passes
// it on; only statements run through it join the transaction.
class PosTransaction {
 public:
  template <class F>
  auto run(F fn) -> QCoro::Task<std::invoke_result_t<F&, PosSqlConnection&>>;
  // A nested join: a savepoint, released on success, rolled back on a throw.
  // body: (PosTransaction&) -> QCoro::Task<R>.
  template <class Body>
  auto savepoint(Body body) -> QCoro::Task<detail::PosBodyValue<Body>> {
    using R = detail::PosBodyValue<Body>;
    return savepointWith<R>(std::function<QCoro::Task<R>(PosTransaction&)>(std::move(body)));
  }
  bool isOpen() const { return state_->open; }

 private:
  friend class POSLocalDatabase;
  explicit PosTransaction(std::shared_ptr<detail::PosTransactionState> state)
      : state_(std::move(state)) {}
  template <class R>
  QCoro::Task<R> savepointWith(std::function<QCoro::Task<R>(PosTransaction&)> body);
  // The steps that do not depend on what a body returns, compiled once rather than for each
  // call site or value type.
  QCoro::Task<void> runWork(std::function<void(PosSqlConnection&)> work);
  QCoro::Task<QString> openSavepoint();
  QCoro::Task<void> closeSavepoint(QString name, bool release);
  std::shared_ptr<detail::PosTransactionState> state_;
};

// fn wrapped in BEGIN IMMEDIATE and COMMIT on the connection; a throw rolls back and drops the
// changed tables, so nothing is reported for what was undone.
template <class F>
auto posInWriteTransaction(F fn) {
  return [fn = std::move(fn)](PosSqlConnection& c) mutable {
    c.execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&, PosSqlConnection&>>) {
        fn(c);
        c.execute(QStringLiteral("COMMIT"));
      } else {
        auto value = fn(c);
        c.execute(QStringLiteral("COMMIT"));
        return value;
      }
    } catch (...) {
      try {
        if (!c.isAutocommit()) c.execute(QStringLiteral("ROLLBACK"));
      } catch (...) {
        // The first error is the one the caller sees.
      }
      c.discardChangedTables();
      throw;
    }
  };
}

class POSLocalDatabase : public QObject {
  Q_OBJECT

 public:
  static constexpr int schemaVersion = 37;

  // Nothing is opened here: the file opens at the first statement.
  explicit POSLocalDatabase(PosQueryExecutor executor, QObject* parent = nullptr);
  ~POSLocalDatabase() override;

  // Runs fn on the worker (after any open transaction of another chain ends).
  template <class F>
  auto run(F fn) -> QCoro::Task<std::invoke_result_t<F&, PosSqlConnection&>>;

  // Opens a transaction for body; commits when it completes, rolls back when it
  // throws (the error then reaches the caller).
  // body: (PosTransaction&) -> QCoro::Task<R>. The body is taken as it is and
  // wrapped here, outside the caller's co_await expression.
  template <class Body>
  auto transaction(Body body, PosTransactionKind kind = PosTransactionKind::Write)
      -> QCoro::Task<detail::PosBodyValue<Body>> {
    using R = detail::PosBodyValue<Body>;
    return transactionWith<R>(std::function<QCoro::Task<R>(PosTransaction&)>(std::move(body)),
                              kind);
  }
  // Runs fn on the worker inside one write transaction (BEGIN IMMEDIATE, fn, COMMIT) sent as
  // one request: a step that awaits nothing pays for one crossing to the worker, not three.
  // A throw rolls it back and reaches the caller. Waits, as run() does, for any open
  // transaction of another chain.
  template <class F>
  auto writeTransaction(F fn) -> QCoro::Task<std::invoke_result_t<F&, PosSqlConnection&>> {
    return run(posInWriteTransaction(std::move(fn)));
  }
  // Joins `parent` as a savepoint when given, else opens a transaction.
  template <class Body>
  auto transaction(PosTransaction* parent, Body body) -> QCoro::Task<detail::PosBodyValue<Body>> {
    using R = detail::PosBodyValue<Body>;
    std::function<QCoro::Task<R>(PosTransaction&)> wrapped(std::move(body));
    if (parent) return parent->savepointWith<R>(std::move(wrapped));
    return transactionWith<R>(std::move(wrapped), PosTransactionKind::Write);
  }

  // For test programs: a call still waiting at the gate after `limit` (zero, the product's way:
  // none) is refused with PosDatabaseStateError "Database call waited at the gate for over <n>
  // ms", once `exceeded` has been told that text; one the gate finds its own chain's after all
  // gets the usual refusal. Applies to every database of the process.
  static void limitGateWaits(std::chrono::milliseconds limit,
                             std::function<void(const QString&)> exceeded = {});

  // Ends the worker; later statements fail.
  void close();
  bool isClosed() const { return closed_; }

  // What the process keeps for this database object alone (the fiscal print activity, say): one
  // value of each type, made empty on first use and destroyed with the object, so a database
  // made later, even at the same address, starts with none.
  template <class T>
  T& attachment() {
    std::shared_ptr<void>& slot = attachments_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  // The schema registry: 28 tables then 44 indices, each object made once.
  std::vector<const PosSchemaEntity*> allSchemaEntities() const;
  std::vector<const PosTableInfo*> allTables() const;

#define POS_TABLE_GETTER(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS) \
  const Decl##Table& getter() const;
  POS_LOCAL_SCHEMA_TABLES(POS_TABLE_GETTER)
#undef POS_TABLE_GETTER
#define POS_INDEX_GETTER(getter, sql, unique, table, columns) const PosIndexInfo& getter() const;
  POS_LOCAL_SCHEMA_INDICES(POS_INDEX_GETTER)
#undef POS_INDEX_GETTER

 signals:
  // SQL names of the tables a committed statement or transaction changed.
  void tablesChanged(const QStringList& tables);

 private:
  friend class detail::PosJobAwaiter;
  friend class detail::PosGateAwaiter;
  friend class PosDatabaseWorker;
  friend struct detail::PosTransactionState;
  friend class PosTransaction;

  template <class R>
  QCoro::Task<R> transactionWith(std::function<QCoro::Task<R>(PosTransaction&)> body,
                                 PosTransactionKind kind);

  struct GateWaiter {
    std::coroutine_handle<> waiter;
    bool forTransaction;
    const detail::PosGateAwaiter* awaiter;
    quint64 serial;
  };

  // run() past its value type: waits at the gate, then runs work on the worker.
  QCoro::Task<void> runWork(std::function<void(PosSqlConnection&)> work);
  detail::PosJobAwaiter submit(std::function<void(PosSqlConnection&)> work,
                               bool discardsChanges = false, const void* holder = nullptr);
  // Resumes the job's waiter with its transaction marked as the one running.
  void resumeJob(const std::shared_ptr<detail::PosJob>& job);
  void post(std::shared_ptr<detail::PosJob> job);
  QCoro::Task<std::shared_ptr<detail::PosTransactionState>> begin(PosTransactionKind kind);
  QCoro::Task<void> finish(std::shared_ptr<detail::PosTransactionState> state, bool commit);
  void releaseGate();
  void abandon();
  void enqueueGateWaiter(std::coroutine_handle<> waiter, const detail::PosGateAwaiter* awaiter,
                         bool forTransaction);
  // Refuses the waiters the transaction holding the gate awaits.
  void checkGateWaiters();
  void gateWaitExpired(quint64 serial);
  void refuseGateWaiter(std::deque<GateWaiter>::iterator waiting, const QString& refusal);
  const PosTableInfo& tableAt(size_t position) const;
  const PosIndexInfo& indexAt(size_t position) const;

  PosQueryExecutor executor_;
  QThread* thread_ = nullptr;
  PosDatabaseWorker* worker_ = nullptr;
  bool closed_ = false;
  bool gateBusy_ = false;
  // The open transaction holding the gate, and the one whose statement's waiter is being resumed
  // right now (both only compared, never followed).
  const void* gateHolder_ = nullptr;
  const void* resumingHolder_ = nullptr;
  // The frame of the coroutine that opened the transaction holding the gate and awaits its body.
  const void* gateOwner_ = nullptr;
  bool gateCheckQueued_ = false;
  quint64 gateSerial_ = 0;
  std::deque<GateWaiter> gateWaiters_;
  mutable std::vector<std::unique_ptr<PosTableInfo>> tables_;
  mutable std::vector<std::unique_ptr<PosIndexInfo>> indices_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> attachments_;
};

// The job of one run: fn on the worker, its value kept for the caller. Built in
// plain functions so that no temporary with a destructor sits inside a co_await
// expression (GCC 12 mishandles those).
template <class F, class R>
std::function<void(PosSqlConnection&)> posJobWork(F fn, std::shared_ptr<std::optional<R>> result) {
  return [fn = std::move(fn), result](PosSqlConnection& c) mutable { result->emplace(fn(c)); };
}
template <class F>
std::function<void(PosSqlConnection&)> posJobWork(F fn) {
  return [fn = std::move(fn)](PosSqlConnection& c) mutable { fn(c); };
}

namespace detail {
// The value a job left behind, once the job has run: one coroutine per value type, shared by
// every call site that returns it.
template <class R>
QCoro::Task<R> posJobValue(QCoro::Task<void> job, std::shared_ptr<std::optional<R>> result) {
  co_await job;
  co_return std::move(**result);
}
}  // namespace detail

template <class F>
auto POSLocalDatabase::run(F fn) -> QCoro::Task<std::invoke_result_t<F&, PosSqlConnection&>> {
  using R = std::invoke_result_t<F&, PosSqlConnection&>;
  if constexpr (std::is_void_v<R>) {
    return runWork(posJobWork(std::move(fn)));
  } else {
    auto result = std::make_shared<std::optional<R>>();
    QCoro::Task<void> job = runWork(posJobWork(std::move(fn), result));
    return detail::posJobValue<R>(std::move(job), std::move(result));
  }
}

template <class F>
auto PosTransaction::run(F fn) -> QCoro::Task<std::invoke_result_t<F&, PosSqlConnection&>> {
  using R = std::invoke_result_t<F&, PosSqlConnection&>;
  if constexpr (std::is_void_v<R>) {
    return runWork(posJobWork(std::move(fn)));
  } else {
    auto result = std::make_shared<std::optional<R>>();
    QCoro::Task<void> job = runWork(posJobWork(std::move(fn), result));
    return detail::posJobValue<R>(std::move(job), std::move(result));
  }
}
template <class R>
QCoro::Task<R> POSLocalDatabase::transactionWith(
    std::function<QCoro::Task<R>(PosTransaction&)> body, PosTransactionKind kind) {
  QCoro::Task<std::shared_ptr<detail::PosTransactionState>> beginning = begin(kind);
  auto state = co_await beginning;
  PosTransaction handle(state);
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await body(handle);
      result.emplace(true);
    } else {
      result.emplace(co_await body(handle));
    }
  } catch (...) {
    error = std::current_exception();
  }
  QCoro::Task<void> finishing = finish(state, !error);
  co_await finishing;
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

template <class R>
QCoro::Task<R> PosTransaction::savepointWith(std::function<QCoro::Task<R>(PosTransaction&)> body) {
  QCoro::Task<QString> opening = openSavepoint();
  const QString name = co_await opening;
  PosTransaction nested(state_);
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await body(nested);
      result.emplace(true);
    } else {
      result.emplace(co_await body(nested));
    }
  } catch (...) {
    error = std::current_exception();
  }
  QCoro::Task<void> closing = closeSavepoint(name, !error);
  co_await closing;
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace pos
