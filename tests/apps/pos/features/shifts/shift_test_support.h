// A terminal's local database in a temporary folder and the service double, with the shift
// journal and controllers built as the session scope builds them, for the shift tests.
#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/application/shift_command_providers.h"
#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/shifts/data/shift_command_journal.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// The service's cash drawer events.
inline const QString kDrawerEvents = QStringLiteral("/v2/pos/cash-drawer-events");

// The seeded staff member signed in at the double's terminal.
inline PosSessionState shiftSession(const QString& baseUrl,
                                    const QString& staffNo = PosServiceDouble::kStaffNo) {
  PosSessionState session = PosSessionState::initial(baseUrl);
  session.phase = PosSessionPhase::authenticated;
  session.terminalId = PosServiceDouble::kTerminalId;
  session.restaurantId = PosServiceDouble::kRestaurantId;
  session.currency = QStringLiteral("EUR");
  session.staffNo = staffNo;
  session.staffName = QStringLiteral("Ana Cashier");
  return session;
}

inline nlohmann::ordered_json jsonOf(const QByteArray& text) {
  return posParseJson(text).value_or(nlohmann::ordered_json());
}

class ShiftHome {
 public:
  ShiftHome() {
    service.listen();
    reopen();
  }

  QString databasePath() const { return dir.filePath("pos_local_queue.sqlite"); }

  // New database and journal objects over the same file, as after a restart.
  void reopen() {
    journal.reset();
    if (database) database->close();
    database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(databasePath()));
    journal = std::make_shared<SqlShiftCommandJournal>(database);
  }

  std::shared_ptr<const PosApiClient> client(
      const QString& staffToken = PosServiceDouble::kStaffSessionToken,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const {
    PosApiClientOptions options;
    options.keyFactory = [](const QString& operation) {
      return createPosIdempotencyKeyForTests(operation);
    };
    options.connectTimeout = timeout;
    options.receiveTimeout = timeout;
    return std::make_shared<const PosApiClient>(
        PosApiClient::forBaseUrl(service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
                                 PosServiceDouble::kTerminalToken, staffToken, options));
  }

  // A built controller of the session; refresh has not ended yet.
  std::unique_ptr<ShiftController> controller(std::optional<PosSessionState> session = {},
                                              std::shared_ptr<const PosApiClient> over = {}) {
    ShiftControllerOptions options;
    options.session = session.value_or(shiftSession(service.baseUrl()));
    options.client = over ? over : client();
    options.journal = journal;
    options.handleUnauthorized = [this](const std::optional<QString>& scope) {
      ++unauthorized;
      unauthorizedScope = scope;
      return signOutOnUnauthorized;
    };
    auto built = std::make_unique<ShiftController>(options);
    built->build();
    return built;
  }

  // Waits until no refresh or command is under way.
  static bool settle(const ShiftController& controller) {
    return pos::test::waitUntil(
        [&] { return !controller.state().loading && !controller.state().busy; }, 10000);
  }

  std::unique_ptr<ShiftController> settled(std::optional<PosSessionState> session = {}) {
    auto built = controller(std::move(session));
    EXPECT_TRUE(settle(*built));
    return built;
  }

  std::vector<POSShiftCommand> rows() {
    return awaitTask(
        database->run([](PosSqlConnection& c) { return c.selectRows<POSShiftCommand>(); }));
  }

  // The kept outcome records, oldest first.
  std::vector<POSLocalQueueItem> records() {
    return awaitTask(database->run([](PosSqlConnection& c) {
      return c.selectRows<POSLocalQueueItem>(
          QStringLiteral("WHERE queue_type = 'shift_command_outcome_v1' ORDER BY id"));
    }));
  }

  void sql(const QString& statement, std::vector<PosSqlValue> args = {}) {
    awaitTask(
        database->run([statement, args](PosSqlConnection& c) { c.execute(statement, args); }));
  }

  nlohmann::ordered_json drawerEvents() const { return jsonOf(service.cashDrawerEventsJson()); }

  QList<PosDoubleRequest> posts(const QString& path) const {
    QList<PosDoubleRequest> out;
    for (const auto& request : service.requestsTo(path))
      if (request.method == "POST") out.append(request);
    return out;
  }

  // Keys that show which operation made them, unique per call.
  static QString createPosIdempotencyKeyForTests(const QString& operation) {
    static int counter = 0;
    return QStringLiteral("pos-%1-k%2").arg(operation).arg(++counter);
  }

  QTemporaryDir dir;
  PosServiceDouble service;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<SqlShiftCommandJournal> journal;
  int unauthorized = 0;
  std::optional<QString> unauthorizedScope;
  bool signOutOnUnauthorized = true;
};

}  // namespace pos::test
