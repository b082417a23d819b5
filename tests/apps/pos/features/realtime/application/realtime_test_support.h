// A signed-in terminal over real stores, the service double and a real database, with the
// realtime controller and stand-ins for the neighbours that have not landed (cashier, print
// dispatcher, printer health). The platform opens real web sockets; its sounds and speech are
// recorded and take scripted lengths.
#pragma once

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_queue_processor.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

// Assembles one complete terminal for a test and records what the controller asks of its
// neighbours. RealtimeTerminal saves a pairing, starts the session, opens the queue and makes the
// controller; nothing connects until start() is called. Pushed events enter the service double's
// log and travel over a real socket, opened by the platform, to the controller, whose state the
// tests read. Each change of state also updates the highest id and the socket count seen. The
// controller and the queue keep pointers and callbacks into the terminal, so teardown runs from
// the controller down to the database.
class RecordingPlatform : public QObject, public POSRealtimePlatform {
  Q_OBJECT

 public:
  struct Call {
    QString kind;  // "alert", "speak", "stop"
    QString first;
    QString second;
  };

  // Counted and recorded before the opening, so an attempt that is refused counts as well.
  QCoro::Task<POSRealtimeConnectionPtr> connect(QUrl uri) override {
    ++connects;
    lastUri = uri;
    auto opening = posOpenRealtimeWebSocket(uri, std::chrono::milliseconds(5000));
    co_return co_await opening;
  }
  QCoro::Task<> playAlert(QString assetPath) override {
    calls.append({QStringLiteral("alert"), assetPath, {}});
    // Ends after its length, or earlier when stopped.
    auto stopping = posSignalOrTimeout(this, &RecordingPlatform::stopped, alertLength);
    // Holds a value when stopped() came within alertLength and is empty when the time ran out, so
    // a sound that played to its end is not counted.
    const auto stop = co_await stopping;
    if (stop) ++interruptedAlerts;
  }
  QCoro::Task<> speak(QString language, QString text) override {
    calls.append({QStringLiteral("speak"), language, text});
    co_return;
  }
  // With no alert playing nothing waits for the signal, and only the "stop" entry remains.
  QCoro::Task<> stopReminder() override {
    calls.append({QStringLiteral("stop"), {}, {}});
    emit stopped();
    co_return;
  }
  void dispose() override {}

  QList<Call> of(const char* kind) const {
    QList<Call> out;
    for (const Call& call : calls)
      if (call.kind == QLatin1String(kind)) out.append(call);
    return out;
  }

  QList<Call> calls;
  int connects = 0;
  int interruptedAlerts = 0;
  QUrl lastUri;
  std::chrono::milliseconds alertLength{150};

 signals:
  void stopped();
};

struct StandInCashier : PosRealtimeCashier {
  QString langCode() const override { return lang; }
  void reloadCatalogBypassingCache() override { ++catalogReloads; }
  void refreshTables() override { ++tableReloads; }
  QString lang = QStringLiteral("en");
  int catalogReloads = 0;
  int tableReloads = 0;
};

struct StandInDispatcher : PosRealtimePrintDispatcher {
  // Runs the given refresh to its end before it fails, so with fail set a test sees both the
  // refresh and the error. An empty refresh is skipped.
  QCoro::Task<> recoverPendingJobs(PosApiClient, std::function<QCoro::Task<>()> refresh) override {
    ++recoveries;
    if (refresh) {
      auto refreshing = refresh();
      co_await refreshing;
    }
    if (fail) throw PosStateError(QStringLiteral("claim failed"));
  }
  int recoveries = 0;
  bool fail = false;
};

struct StandInHealth : PosRealtimePrinterHealth {
  void refresh() override { ++refreshes; }
  int refreshes = 0;
};

// Timers the test fires by hand, recording what was asked.
struct ManualTimers {
  // The entry outlives the timer handed out; the shared flag tells whether that timer still
  // exists.
  struct Entry {
    std::chrono::milliseconds interval;
    bool repeating;
    std::function<void()> fire;
    std::shared_ptr<bool> alive;
  };
  class Handle : public PosRealtimeTimer {
   public:
    explicit Handle(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    // Destroying the handle cancels the timer: the entry stays on record but is no longer fired.
    ~Handle() override { *alive_ = false; }

   private:
    std::shared_ptr<bool> alive_;
  };
  // The factory keeps a pointer to this object, which must therefore outlive the controller that
  // uses it.
  PosRealtimeTimerFactory factory() {
    return [this](std::chrono::milliseconds interval, bool repeating, std::function<void()> fire) {
      auto alive = std::make_shared<bool>(true);
      entries.push_back({interval, repeating, std::move(fire), alive});
      return std::unique_ptr<PosRealtimeTimer>(new Handle(alive));
    };
  }
  // The one-shot intervals asked for, in order.
  QList<qint64> oneShots() const {
    // Fired and cancelled timers are included, since entries are never removed.
    QList<qint64> out;
    for (const Entry& e : entries)
      if (!e.repeating) out.append(e.interval.count());
    return out;
  }
  // Fires the newest live one-shot timer; false when there is none.
  bool fireOneShot() {
    // Newest first, so a timer left from an earlier start is not fired in place of the current
    // one.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->repeating || !*it->alive) continue;
      *it->alive = false;
      // A copy, because the callback may ask for a new timer, and the growing vector may move the
      // entry while its function runs.
      auto fire = it->fire;
      fire();
      return true;
    }
    return false;
  }
  // Fires the newest live repeating timer once; false when there is none.
  bool fireRepeating() {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (!it->repeating || !*it->alive) continue;
      // Copied for the same reason. The entry stays alive, so it can be fired again.
      auto fire = it->fire;
      fire();
      return true;
    }
    return false;
  }
  std::vector<Entry> entries;
};

// Keeps every message Qt logs while it lives.
class LogCapture {
 public:
  // While installed, messages go into the list and not to the earlier handler, which the
  // destructor puts back.
  LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::record); }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  // Shared and static because Qt takes a plain function as handler. The lines stay after a capture
  // ends.
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    lines().append(text);
  }
  QtMessageHandler previous_;
};

// A task that has already ended, for stand-ins that answer at once.
inline QCoro::Task<> finished() { co_return; }

inline QByteArray jsonText(const nlohmann::ordered_json& value) {
  return QByteArray::fromStdString(value.dump());
}

// Stands outside RealtimeTerminal because its default values must be complete before the
// constructor there can use Setup() as a default argument.
struct RealtimeSetup {
  std::chrono::milliseconds reconnectDelay{100};
  std::chrono::milliseconds maxReconnectDelay{400};
  // A minute keeps repeated passes out of tests that do not ask for a shorter interval.
  std::chrono::milliseconds recoveryInterval{60000};
  bool manualTimers = false;
  // False leaves the controller's dispatcher callback empty, as on a terminal without one.
  bool dispatcher = true;
  std::function<void(SessionHome&)> beforeStart = {};
};

class RealtimeTerminal {
 public:
  using Setup = RealtimeSetup;
  explicit RealtimeTerminal(Setup setup = Setup()) : setup_(std::move(setup)) {
    home.savePairing(true);
    // After the pairing is saved and before the session starts, so preferences written here are
    // there from the beginning.
    if (setup_.beforeStart) setup_.beforeStart(home);
    session = home.start();
    SessionHome::settle(*session);
    openQueue();
    makeController();
  }
  ~RealtimeTerminal() {
    // First to go, as it holds plain pointers to the session, the queue, the processor and the
    // platform.
    controller.reset();
    // The processor lives as long as the application; here it must finish its send first.
    if (acks) {
      // The processor's callbacks lead into this object and the queue, so a send under way gets up
      // to 5 seconds to end. The result is ignored and teardown goes on either way.
      [[maybe_unused]] const bool finished =
          pos::test::waitUntil([this] { return !acks->isProcessing(); }, 5000);
    }
    // Before the queue, whose repository it points to; the database closes after both.
    acks.reset();
    queue.reset();
    if (database) database->close();
  }

  void openQueue() {
    // The file lies in the home directory, so opening the queue again finds the rows already
    // written.
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(home.home.filePath("pos_local_queue.sqlite")));
    POSLocalQueueProviders::Options options;
    options.database = database;
    // Asked for at each use, so the queue follows the session's current client.
    options.client = [this] { return session->apiClient(); };
    options.clock = [this] { return clockNow(); };
    queue = std::make_unique<POSLocalQueueProviders>(options);
    acks = std::make_unique<PosRealtimeQueueProcessor>(
        PosRealtimeQueueProcessor::Options{&queue->repository(), [this] { return clockNow(); },
                                           [this] { queue->summary().invalidate(); }});
  }

  void makeController() {
    PosRealtimeController::Options o;
    o.session = session.get();
    o.preferences = home.prefs;
    o.queue = queue.get();
    o.acks = acks.get();
    o.platform = &platform;
    o.cashier = [this] { return &cashier; };
    if (setup_.dispatcher) o.printDispatcher = [this] { return &dispatcher; };
    o.printerHealth = [this] { return &health; };
    if (setup_.manualTimers) o.timers = timers.factory();
    o.reconnectDelay = setup_.reconnectDelay;
    o.maxReconnectDelay = setup_.maxReconnectDelay;
    o.recoveryInterval = setup_.recoveryInterval;
    controller = std::make_unique<PosRealtimeController>(o);
    // With the controller as context the connection ends when it is destroyed.
    QObject::connect(controller.get(), &PosRealtimeController::changed, controller.get(), [this] {
      const qint64 id = controller->state().lastEventId;
      // Seeing 9 and then 3 sets the flag for good. An id of 0 is not taken as a step back, so a
      // state that has no id yet does not set it.
      if (id < highestSeen && id != 0) lastIdWentBack = true;
      highestSeen = std::max(highestSeen, id);
      // Sampled only when the state changes; a test that needs a closer watch adds its own
      // sampling.
      maxSockets = std::max(maxSockets, home.service.openRealtimeSockets());
    });
  }

  QDateTime clockNow() const { return QDateTime::currentDateTimeUtc().addSecs(clockShift); }

  PosServiceDouble& service() { return home.service; }
  const PosRealtimeState& state() const { return controller->state(); }

  bool waitFor(const std::function<bool()>& done, int ms = 5000) { return waitUntil(done, ms); }
  bool waitConnected(int ms = 5000) {
    // Both sides must agree: the controller says connected and the service holds exactly one
    // socket, so a leftover second one keeps this false.
    return waitFor([this] { return state().connected && service().openRealtimeSockets() == 1; },
                   ms);
  }
  void start() { controller->build(); }

  // Returns the id the service logged the event under, by which noticeOf finds its notice.
  qint64 push(const nlohmann::ordered_json& event) {
    return service().pushRealtimeEvent(jsonText(event));
  }

  // Rows of the local queue matching a condition.
  qint64 rows(const QString& where) {
    auto work = [&](PosSqlConnection& c) {
      // COUNT(*) gives a row even when nothing matches, so there is always an integer to read.
      return std::get<qint64>(
          *c.scalar(QStringLiteral("SELECT COUNT(*) FROM pos_local_queue_items WHERE ") + where));
    };
    // The work refers to local variables, which is sound because awaitTask does not return before
    // it has run.
    return awaitTask(posOnQueueWorker(*database, work));
  }
  // Empty when no id was ever stored, which differs from a stored 0.
  std::optional<qint64> storedLastEventId() {
    return awaitTask(home.prefs->getInt(QStringLiteral("pos.realtime.last_event_id.r1.t7")));
  }
  // The pointer leads into the current state, so fetch it again after each change. Rebuilt notices
  // are found by their negative id.
  const PosRealtimeNotice* noticeOf(qint64 eventId) const {
    for (const auto& n : state().notices)
      if (n.eventId == eventId) return &n;
    return nullptr;
  }

  Setup setup_;
  SessionHome home;
  std::unique_ptr<PosSessionController> session;
  std::shared_ptr<POSLocalDatabase> database;
  std::unique_ptr<POSLocalQueueProviders> queue;
  std::unique_ptr<PosRealtimeQueueProcessor> acks;
  RecordingPlatform platform;
  StandInCashier cashier;
  StandInDispatcher dispatcher;
  StandInHealth health;
  ManualTimers timers;
  std::unique_ptr<PosRealtimeController> controller;
  qint64 clockShift = 0;
  qint64 highestSeen = 0;
  bool lastIdWentBack = false;
  int maxSockets = 0;
};

// Runs a task to its end on the event loop and hands back its failure, if any.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
  // The exception is kept as a pointer so that a test can examine it after the task has ended;
  // null means the task succeeded and its value is dropped.
  try {
    awaitTask(std::move(task));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace pos::test
