// A terminal over the stores of a given home that handles realtime events until the test kills
// it. Its preferences never finish writing the last event id, so a kill always comes after an
// acknowledgement was queued and before the id was stored. A third argument "answered" halts
// it for good once the service has answered an acknowledgement, before the row is marked; it
// says "answered" then.
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <cstdio>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_queue_processor.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/preferences/forwarding_pos_preferences_store.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "tests/support/helper_terminal_home.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

class HeldLastEventId : public ForwardingPOSPreferencesStore {
 public:
  using ForwardingPOSPreferencesStore::ForwardingPOSPreferencesStore;
  QCoro::Task<> setInt(QString key, qint64 value) override {
    if (key.startsWith(QLatin1String("pos.realtime.last_event_id"))) return hang();
    return ForwardingPOSPreferencesStore::setInt(key, value);
  }

 private:
  static QCoro::Task<> hang() { co_await QCoro::sleepFor(std::chrono::hours(1)); }
};

// The acknowledgement queue, halted right before it marks a sent row.
class HaltingAcks : public SqlPOSLocalQueueRepository {
 public:
  using SqlPOSLocalQueueRepository::SqlPOSLocalQueueRepository;
  QCoro::Task<void> markSucceeded(qint64) override {
    std::printf("answered\n");
    std::fflush(stdout);
    co_await QCoro::sleepFor(std::chrono::hours(1));
  }
};

class SilentPlatform : public POSRealtimePlatform {
 public:
  QCoro::Task<POSRealtimeConnectionPtr> connect(QUrl uri) override {
    return posOpenRealtimeWebSocket(uri, std::chrono::milliseconds(5000));
  }
  QCoro::Task<> playAlert(QString) override { co_return; }
  QCoro::Task<> speak(QString, QString) override { co_return; }
  QCoro::Task<> stopReminder() override { co_return; }
  void dispose() override {}
};

}  // namespace

POS_TEST_HELPER(realtime_crash_helper) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const auto home = test::HelperTerminalHome::fromArguments(args);
  if (!home) return 2;
  test::HelperTerminalHome& terminal = *home;
  PosSessionControllerOptions options = terminal.session;
  options.apiOptions.receiveTimeout = std::chrono::milliseconds(60000);
  PosSessionController session(options);

  const std::shared_ptr<POSLocalDatabase>& database = terminal.database;
  POSLocalQueueProviders::Options queueOptions;
  queueOptions.database = database;
  queueOptions.client = [&session] { return session.apiClient(); };
  POSLocalQueueProviders queue(queueOptions);
  HaltingAcks halting(*database);
  const bool haltWhenAnswered = args.size() > 3 && args[3] == QLatin1String("answered");
  PosRealtimeQueueProcessor acks(
      {haltWhenAnswered ? static_cast<POSLocalQueueRepository*>(&halting) : &queue.repository(),
       {},
       {}});
  SilentPlatform platform;

  PosRealtimeController::Options realtime;
  realtime.session = &session;
  realtime.preferences = std::make_shared<HeldLastEventId>(terminal.prefs);
  realtime.queue = &queue;
  realtime.acks = &acks;
  realtime.platform = &platform;
  PosRealtimeController controller(realtime);
  session.build();
  controller.build();
  return app.exec();
}
