/*
 * Runs all SQL on one worker thread that owns the single connection, while callers await the
 * results as coroutines on the database object's thread. A call first passes a gate, then becomes
 * a job posted to the worker, and a queued call back resumes its coroutine. An open transaction
 * holds the gate, so outside statements wait in arrival order while its own statements bypass it.
 * A call that the transaction itself waits for could never get through, so it is detected and
 * refused. The schema getters at the end create their table and index objects on first use.
 */
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_migration.h"
#include "apps/pos/shared/platform/pos_app_paths.h"

namespace pos {

// Lives on the worker thread and owns the one connection.
class PosDatabaseWorker : public QObject {
 public:
  PosDatabaseWorker(PosQueryExecutor executor, POSLocalDatabase* database)
      : executor_(std::move(executor)), database_(database) {}

  // Runs on the worker thread. Errors from opening and from the work both land in the job, and the
  // call back is queued in either case, so the waiter is resumed after a failure too.
  void execute(const std::shared_ptr<detail::PosJob>& job) {
    try {
      ensureOpen();
      job->work(*connection_);
    } catch (...) {
      job->error = std::current_exception();
    }
    // There is no connection when opening failed, and then there are no changes to report.
    if (connection_) {
      // A rollback's job discards the collected names before they are read, so undone changes are
      // not announced.
      if (job->discardsChanges) connection_->discardChangedTables();
      // Inside a transaction the names stay collected on the connection. Statements that change
      // tables b and a, followed by COMMIT, give one signal with the sorted list a, b.
      if (connection_->isAutocommit()) {
        const QSet<QString> changed = connection_->takeChangedTables();
        if (!changed.isEmpty()) {
          QStringList tables(changed.begin(), changed.end());
          tables.sort();
          POSLocalDatabase* database = database_;
          QMetaObject::invokeMethod(
              database, [database, tables] { emit database->tablesChanged(tables); },
              Qt::QueuedConnection);
        }
      }
    }
    // Queued after the change signal for the same receiver, so listeners hear of the change before
    // the waiting coroutine continues.
    POSLocalDatabase* database = database_;
    QMetaObject::invokeMethod(
        database, [database, job] { database->resumeJob(job); }, Qt::QueuedConnection);
  }

  // Called through the worker's event loop, so the connection is closed on the thread that used
  // it.
  void shutdown() { connection_.reset(); }

 private:
  // The file is opened by the first job, not by the constructor. Later jobs return early or get
  // the stored error again.
  void ensureOpen() {
    if (openError_) std::rethrow_exception(openError_);
    if (connection_) return;
    try {
      const QString path = executor_.resolvePath ? executor_.resolvePath() : QString();
      if (path.isEmpty())
        throw PosDatabaseStateError(
            QStringLiteral("The application-support folder is not available"));
      // The connection stays local until configuration and schema have succeeded, so a
      // half-prepared one is never used by a job.
      auto connection = std::make_unique<PosSqlConnection>(path);
      posConfigureLocalConnection(*connection);
      posOpenLocalSchema(*connection);
      // Changes made while preparing the schema are not reported to listeners.
      connection->discardChangedTables();
      connection_ = std::move(connection);
    } catch (...) {
      // The failure lasts for the life of this database object.
      openError_ = std::current_exception();
      throw;
    }
  }

  PosQueryExecutor executor_;
  POSLocalDatabase* database_;
  std::unique_ptr<PosSqlConnection> connection_;
  std::exception_ptr openError_;
};

// The lambda runs on the worker at the first job and creates missing parent folders then. An empty
// result stands for failure, which ensureOpen turns into an error.
PosQueryExecutor PosQueryExecutor::file(const QString& path) {
  return {[path] {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return QString();
    return info.absoluteFilePath();
  }};
}

PosQueryExecutor openPOSLocalDatabase() {
  return {[] {
    const QString folder = posApplicationSupportDir();
    if (folder.isEmpty()) return QString();
    return QDir(folder).filePath(QLatin1String(kPosLocalDatabaseFileName));
  }};
}

// The address of the attached database is mixed in, so tables of the same name from two database
// objects normally hash apart.
size_t qHash(const PosTableInfo& table, size_t seed) {
  return qHashMulti(seed, table.aliasedName(), table.entityName(),
                    reinterpret_cast<quintptr>(table.attachedDatabase()));
}

namespace {

const QString kPosInsideTransaction =
    QStringLiteral("Database call made inside an open transaction");

struct PosGateWaitLimit {
  std::chrono::milliseconds limit{0};
  std::function<void(const QString&)> exceeded;
};
// One static value shared by all database objects of the process. A limit of zero, the default,
// starts no timer.
PosGateWaitLimit& posGateWaitLimit() {
  static PosGateWaitLimit limit;
  return limit;
}

// Who awaits a task. QCoro 0.8 keeps the coroutines awaiting a task in the task's promise and
// offers no way to read them; they are reached here through an explicit instantiation, where
// access is not checked. A later QCoro that renames or reshapes the member stops the build here.
using PosAwaitingList = std::vector<std::coroutine_handle<>>;
PosAwaitingList& posAwaitingOf(QCoro::detail::TaskPromiseBase& promise);
// Instantiating this template with the member's address supplies the body of the friend function
// declared above, which is how the walk below can call it.
template <PosAwaitingList QCoro::detail::TaskPromiseBase::*Member>
struct PosAwaitingAccess {
  friend PosAwaitingList& posAwaitingOf(QCoro::detail::TaskPromiseBase& promise) {
    return promise.*Member;
  }
};
template struct PosAwaitingAccess<&QCoro::detail::TaskPromiseBase::mAwaitingCoroutines>;

// Every coroutine of this program is a QCoro::Task (scripts/check-layers refuses another
// promise type), and a task's promise is its only base at the start of the promise, which GCC
// and clang place at the same offset of the frame for every alignment up to two pointers'.
QCoro::detail::TaskPromiseBase& posTaskPromiseOf(std::coroutine_handle<> frame) {
  return std::coroutine_handle<QCoro::detail::TaskPromiseBase>::from_address(frame.address())
      .promise();
}

// Whether the coroutine at `owner` awaits the suspended `frame`, through any tasks between. Every
// coroutine on the way is suspended awaiting the one below it, so each frame read is alive.
bool posAwaitedBy(std::coroutine_handle<> frame, const void* owner) {
  // Walks upward from the waiting frame. If the owner awaits A and A awaits this frame, the first
  // step finds A and the second finds the owner. The step limit ends an overlong walk with false.
  std::vector<std::coroutine_handle<>> pending{frame};
  for (int steps = 0; !pending.empty() && steps < 4096; ++steps) {
    const std::coroutine_handle<> next = pending.back();
    pending.pop_back();
    for (const std::coroutine_handle<> awaiting : posAwaitingOf(posTaskPromiseOf(next))) {
      if (awaiting.address() == owner) return true;
      pending.push_back(awaiting);
    }
  }
  return false;
}

// The frame of the coroutine that awaits it, without suspending.
struct PosOwnFrame {
  std::coroutine_handle<>* frame;
  // Must be false, since await_suspend, which receives the handle, is skipped for a ready awaiter.
  // Returning false there continues the coroutine at once.
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> own) const noexcept {
    *frame = own;
    return false;
  }
  void await_resume() const noexcept {}
};

}  // namespace

namespace detail {

// The handle is stored before posting because the job's completion reads it to resume the
// coroutine.
void PosJobAwaiter::await_suspend(std::coroutine_handle<> waiter) {
  job_->waiter = waiter;
  database_->post(job_);
}

// Decides between refusing, waiting and entering. While code resumed by a transaction's own job is
// running, a call through the gate is refused immediately: waiting for the gate would mean waiting
// for itself.
bool PosGateAwaiter::await_ready() const noexcept {
  if (database_->gateBusy_ && database_->gateHolder_ &&
      database_->resumingHolder_ == database_->gateHolder_) {
    refusal_ = kPosInsideTransaction;
    return true;
  }
  // A free gate is not enough: as long as others are queued, a newcomer lines up behind them.
  if (database_->gateBusy_ || !database_->gateWaiters_.empty()) return false;
  // A transaction takes the gate in the same step as the test, so nothing can slip in between. A
  // plain statement passes without holding it.
  if (forTransaction_) database_->gateBusy_ = true;
  return true;
}

// The queue keeps a pointer to this awaiter, which lives in the suspended coroutine's frame until
// it is resumed.
void PosGateAwaiter::await_suspend(std::coroutine_handle<> waiter) {
  database_->enqueueGateWaiter(waiter, this, forTransaction_);
}

// Throws inside the coroutine that made the call, whether the refusal came at once or after a
// wait.
void PosGateAwaiter::await_resume() const {
  if (!refusal_.isEmpty()) throw PosDatabaseStateError(refusal_);
}

// Reached with open still set when the last owner let go without calling finish. The rollback is
// then started from here, provided the database still exists.
PosTransactionState::~PosTransactionState() {
  if (open && database) database->abandon();
}

}  // namespace detail

POSLocalDatabase::POSLocalDatabase(PosQueryExecutor executor, QObject* parent)
    : QObject(parent), executor_(std::move(executor)) {
  // One empty slot per schema entry, so the getters can index by position and fill a slot when it
  // is first asked for.
  tables_.resize(posSchemaTables().size());
  indices_.resize(posSchemaIndices().size());
}

POSLocalDatabase::~POSLocalDatabase() { close(); }

// Applies to waits that begin after the call; a wait already queued without a timer does not get
// one.
void POSLocalDatabase::limitGateWaits(std::chrono::milliseconds limit,
                                      std::function<void(const QString&)> exceeded) {
  posGateWaitLimit() = {limit, std::move(exceeded)};
}

void POSLocalDatabase::enqueueGateWaiter(std::coroutine_handle<> waiter,
                                         const detail::PosGateAwaiter* awaiter,
                                         bool forTransaction) {
  // The serial names this entry for its timer, because positions in the queue shift as other
  // waiters come and go.
  const quint64 serial = ++gateSerial_;
  gateWaiters_.push_back({waiter, forTransaction, awaiter, serial});
  // The tasks awaiting this call are known once the chain that made it has suspended: look on
  // the next turn.
  if (!gateCheckQueued_) {
    // Several waiters queued in the same turn share one check.
    gateCheckQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { checkGateWaiters(); }, Qt::QueuedConnection);
  }
  if (const std::chrono::milliseconds limit = posGateWaitLimit().limit; limit.count() > 0)
    QTimer::singleShot(limit, this, [this, serial] { gateWaitExpired(serial); });
}

// Refuses every waiter that the transaction's owner is itself awaiting. The gate opens only when
// the owner finishes, so such a waiter would block both of them forever.
void POSLocalDatabase::checkGateWaiters() {
  gateCheckQueued_ = false;
  const QPointer<POSLocalDatabase> alive(this);
  // Each refusal resumes a coroutine that may change the queue, end the transaction or destroy
  // this object, so the search starts over and tests all of that again.
  while (alive && gateBusy_ && gateOwner_) {
    const auto awaited = std::find_if(gateWaiters_.begin(), gateWaiters_.end(),
                                      [owner = gateOwner_](const GateWaiter& waiting) {
                                        return posAwaitedBy(waiting.waiter, owner);
                                      });
    if (awaited == gateWaiters_.end()) return;
    refuseGateWaiter(awaited, kPosInsideTransaction);
  }
}

void POSLocalDatabase::gateWaitExpired(quint64 serial) {
  const auto waiting =
      std::find_if(gateWaiters_.begin(), gateWaiters_.end(),
                   [serial](const GateWaiter& entry) { return entry.serial == serial; });
  // The waiter was served or refused before its time ran out.
  if (waiting == gateWaiters_.end()) return;
  // A waiter caught in its own transaction gets the precise reason, not the general timeout, and
  // the callback is not told. With a limit of 5000 any other waiter reads "over 5000 ms".
  if (gateBusy_ && gateOwner_ && posAwaitedBy(waiting->waiter, gateOwner_)) {
    refuseGateWaiter(waiting, kPosInsideTransaction);
    return;
  }
  const PosGateWaitLimit& limit = posGateWaitLimit();
  const QString refusal = QStringLiteral("Database call waited at the gate for over %1 ms")
                              .arg(static_cast<qint64>(limit.limit.count()));
  if (limit.exceeded) limit.exceeded(refusal);
  refuseGateWaiter(waiting, refusal);
}

void POSLocalDatabase::refuseGateWaiter(std::deque<GateWaiter>::iterator waiting,
                                        const QString& refusal) {
  // Copied and erased before the resume, since the resumed coroutine may alter the queue and make
  // the iterator invalid.
  const GateWaiter refused = *waiting;
  gateWaiters_.erase(waiting);
  refused.awaiter->refusal_ = refusal;
  refused.waiter.resume();
}

// The flag is set first, so jobs posted from now on are refused. The worker and its thread are
// deleted only after wait() returns, when no job can still be running on them. Closing twice is
// harmless, which the destructor relies on.
void POSLocalDatabase::close() {
  if (closed_) return;
  closed_ = true;
  if (!thread_) return;
  PosDatabaseWorker* worker = worker_;
  QMetaObject::invokeMethod(
      worker, [worker] { worker->shutdown(); }, Qt::QueuedConnection);
  thread_->quit();
  thread_->wait();
  delete worker_;
  worker_ = nullptr;
  delete thread_;
  thread_ = nullptr;
}

// Waits at the gate as a plain statement, then awaits the worker. A failure of the work is stored
// in the job and comes back through the awaiter.
QCoro::Task<void> POSLocalDatabase::runWork(std::function<void(PosSqlConnection&)> work) {
  co_await detail::PosGateAwaiter(this, false);
  detail::PosJobAwaiter awaiter = submit(std::move(work));
  co_await awaiter;
}

// Skips the gate, which this transaction already holds. The state's address is passed as holder,
// so that code resumed by the job is recognised as running inside the transaction.
QCoro::Task<void> PosTransaction::runWork(std::function<void(PosSqlConnection&)> work) {
  POSLocalDatabase* database = state_->database.data();
  if (!state_->open || !database)
    throw PosDatabaseStateError(QStringLiteral("The transaction has already ended"));
  detail::PosJobAwaiter awaiter = database->submit(std::move(work), false, state_.get());
  co_await awaiter;
}

QCoro::Task<QString> PosTransaction::openSavepoint() {
  // The counter only goes up, so names do not repeat within a transaction, even after a savepoint
  // was closed: pos_savepoint_1, then pos_savepoint_2.
  const QString name = QStringLiteral("pos_savepoint_%1").arg(++state_->savepoints);
  QCoro::Task<void> opening =
      runWork([name](PosSqlConnection& c) { c.execute(QStringLiteral("SAVEPOINT ") + name); });
  co_await opening;
  co_return name;
}

QCoro::Task<void> PosTransaction::closeSavepoint(QString name, bool release) {
  if (release) {
    QCoro::Task<void> releasing =
        runWork([name](PosSqlConnection& c) { c.execute(QStringLiteral("RELEASE ") + name); });
    co_await releasing;
  } else {
    // In SQLite, ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE is
    // needed to remove it. Both run in one job.
    QCoro::Task<void> undoing = runWork([name](PosSqlConnection& c) {
      c.execute(QStringLiteral("ROLLBACK TO ") + name);
      c.execute(QStringLiteral("RELEASE ") + name);
    });
    co_await undoing;
  }
}

// Only packs the job; nothing reaches the worker until the returned awaiter is awaited.
detail::PosJobAwaiter POSLocalDatabase::submit(std::function<void(PosSqlConnection&)> work,
                                               bool discardsChanges, const void* holder) {
  auto job = std::make_shared<detail::PosJob>();
  job->work = std::move(work);
  job->discardsChanges = discardsChanges;
  job->holder = holder;
  return detail::PosJobAwaiter(this, std::move(job));
}

void POSLocalDatabase::resumeJob(const std::shared_ptr<detail::PosJob>& job) {
  // The handle is taken out first, so a job resumes its coroutine at most once. The rollback job
  // of abandon has no waiter and ends here.
  const std::coroutine_handle<> waiter = job->waiter;
  job->waiter = {};
  if (!waiter) return;
  // What the waiter runs before its next suspension belongs to the job's transaction. The
  // waiter may end this object's life: restore the mark only while it is still there.
  const QPointer<POSLocalDatabase> alive(this);
  const void* previous = resumingHolder_;
  resumingHolder_ = job->holder;
  waiter.resume();
  if (alive) resumingHolder_ = previous;
}

void POSLocalDatabase::post(std::shared_ptr<detail::PosJob> job) {
  if (closed_) {
    // The error is delivered by a queued call, so the coroutine is not resumed while it is still
    // in the middle of suspending.
    job->error = std::make_exception_ptr(
        PosDatabaseStateError(QStringLiteral("The local database is closed")));
    QMetaObject::invokeMethod(
        this,
        [job] {
          const std::coroutine_handle<> waiter = job->waiter;
          job->waiter = {};
          if (waiter) waiter.resume();
        },
        Qt::QueuedConnection);
    return;
  }
  // Thread and worker are created by the first job, so a database object that is never used starts
  // no thread.
  if (!thread_) {
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("pos-local-database"));
    worker_ = new PosDatabaseWorker(executor_, this);
    worker_->moveToThread(thread_);
    thread_->start();
  }
  PosDatabaseWorker* worker = worker_;
  QMetaObject::invokeMethod(
      worker, [worker, job] { worker->execute(job); }, Qt::QueuedConnection);
}

// Takes the gate, runs BEGIN on the worker and returns the state that finish later closes. Between
// the two, the gate stays shut for everybody else.
QCoro::Task<std::shared_ptr<detail::PosTransactionState>> POSLocalDatabase::begin(
    PosTransactionKind kind) {
  std::coroutine_handle<> own;
  co_await PosOwnFrame{&own};
  co_await detail::PosGateAwaiter(this, true);
  auto state = std::make_shared<detail::PosTransactionState>();
  state->database = this;
  // Set before BEGIN is sent, so that a job's holder can be matched against it as soon as its
  // coroutine resumes.
  gateHolder_ = state.get();
  bool begun = false;
  std::exception_ptr error;
  try {
    detail::PosJobAwaiter awaiter = submit(
        [kind](PosSqlConnection& c) {
          c.execute(kind == PosTransactionKind::Write ? QStringLiteral("BEGIN IMMEDIATE")
                                                      : QStringLiteral("BEGIN"));
        },
        false, state.get());
    co_await awaiter;
    begun = true;
    // The coroutine awaiting this one opened the transaction and awaits its body.
    const PosAwaitingList& opener = posAwaitingOf(posTaskPromiseOf(own));
    // Kept for the deadlock check. Without an awaiting coroutine it is null, and checkGateWaiters
    // then finds nothing to do.
    gateOwner_ = opener.empty() ? nullptr : opener.front().address();
  } catch (...) {
    error = std::current_exception();
  }
  if (!begun) {
    // Cleared so that the state's destructor does not roll back a transaction that was never
    // opened; the gate is freed before the error goes on.
    state->open = false;
    releaseGate();
    std::rethrow_exception(error);
  }
  co_return state;
}

QCoro::Task<void> POSLocalDatabase::finish(std::shared_ptr<detail::PosTransactionState> state,
                                           bool commit) {
  // Cleared first, so dropping the state from here on does not trigger a second rollback through
  // abandon.
  state->open = false;
  std::exception_ptr error;
  if (commit) {
    try {
      detail::PosJobAwaiter awaiter =
          submit([](PosSqlConnection& c) { c.execute(QStringLiteral("COMMIT")); });
      co_await awaiter;
    } catch (...) {
      error = std::current_exception();
    }
  }
  // A failed COMMIT can leave the transaction open, so it is rolled back as well, and the COMMIT's
  // error is what the caller gets.
  if (!commit || error) {
    try {
      detail::PosJobAwaiter awaiter = submit(
          [](PosSqlConnection& c) {
            // SQLite may already have ended the transaction after an error, and a ROLLBACK without
            // one would fail.
            if (!c.isAutocommit()) c.execute(QStringLiteral("ROLLBACK"));
          },
          true);
      co_await awaiter;
    } catch (...) {
      // The transaction is gone either way; the caller sees the first error.
    }
  }
  // The gate is released on every path before the error is passed on, or all later calls would
  // stay queued.
  releaseGate();
  if (error) std::rethrow_exception(error);
}

void POSLocalDatabase::releaseGate() {
  gateBusy_ = false;
  gateHolder_ = nullptr;
  gateOwner_ = nullptr;
  // Waiters are resumed in arrival order: statements post at once, and the
  // first waiting transaction takes the gate for itself.
  while (!gateBusy_ && !gateWaiters_.empty()) {
    // With a statement, a transaction and another statement queued, the first statement runs, the
    // transaction takes the gate and the loop stops; the last statement waits for the next
    // release.
    const GateWaiter next = gateWaiters_.front();
    gateWaiters_.pop_front();
    // Taken on the waiter's behalf, because a resumed coroutine does not go through await_ready
    // again.
    if (next.forTransaction) gateBusy_ = true;
    next.waiter.resume();
  }
}

void POSLocalDatabase::abandon() {
  // The chain that held the transaction is gone without an outcome.
  auto job = std::make_shared<detail::PosJob>();
  // Called from a destructor, which cannot await, so the job is posted without a waiter and its
  // result is not seen.
  job->work = [](PosSqlConnection& c) {
    if (!c.isAutocommit()) c.execute(QStringLiteral("ROLLBACK"));
  };
  job->discardsChanges = true;
  post(std::move(job));
  // The gate opens on a later turn, outside the destructor. The rollback is already posted by
  // then, so jobs let in afterwards run behind it.
  QTimer::singleShot(0, this, [this] { releaseGate(); });
}

// Tables come first, then indices, each in schema order. Objects not used so far are created by
// this call.
std::vector<const PosSchemaEntity*> POSLocalDatabase::allSchemaEntities() const {
  std::vector<const PosSchemaEntity*> out;
  for (const PosTableInfo* table : allTables()) out.push_back(table);
  for (size_t i = 0; i < indices_.size(); ++i) out.push_back(&indexAt(i));
  return out;
}

// The schema macro expands to one getter call per table, so a table added to the schema appears
// here by itself.
std::vector<const PosTableInfo*> POSLocalDatabase::allTables() const {
  return {
#define POS_LIST_GETTER(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS) &getter(),
      POS_LOCAL_SCHEMA_TABLES(POS_LIST_GETTER)
#undef POS_LIST_GETTER
  };
}

// Each index object is created once and owned by its slot, so later calls return the same one. A
// position past the end throws.
const PosIndexInfo& POSLocalDatabase::indexAt(size_t position) const {
  auto& slot = indices_.at(position);
  if (!slot) slot = std::make_unique<PosIndexInfo>(&posSchemaIndices().at(position));
  return *slot;
}

namespace {
// An unknown table gives the list's size, which the checked access in the getter rejects with an
// exception.
size_t tablePosition(const PosTableDescriptor* table) {
  const auto& tables = posSchemaTables();
  return static_cast<size_t>(std::find(tables.begin(), tables.end(), table) - tables.begin());
}
// Compares the names as text; no match gives the size, which indexAt rejects in the same way.
size_t indexPosition(const char* sqlName) {
  const auto& indices = posSchemaIndices();
  for (size_t i = 0; i < indices.size(); ++i)
    if (qstrcmp(indices[i].sqlName, sqlName) == 0) return i;
  return indices.size();
}
}  // namespace

// Defines one getter per table. The downcast is valid because the slot at a table's position is
// filled by that table's own getter with exactly this type.
#define POS_TABLE_GETTER_DEF(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS) \
  const Decl##Table& POSLocalDatabase::getter() const {                           \
    auto& slot = tables_.at(tablePosition(&Row::table()));                        \
    if (!slot) slot = std::make_unique<Decl##Table>(this);                        \
    return static_cast<const Decl##Table&>(*slot);                                \
  }
POS_LOCAL_SCHEMA_TABLES(POS_TABLE_GETTER_DEF)
#undef POS_TABLE_GETTER_DEF

#define POS_INDEX_GETTER_DEF(getter, sql, unique, table, columns) \
  const PosIndexInfo& POSLocalDatabase::getter() const { return indexAt(indexPosition(sql)); }
POS_LOCAL_SCHEMA_INDICES(POS_INDEX_GETTER_DEF)
#undef POS_INDEX_GETTER_DEF

}  // namespace pos

#include "moc_pos_local_database.cpp"
