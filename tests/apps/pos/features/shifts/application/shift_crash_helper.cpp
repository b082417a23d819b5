// A terminal that records a cash out over a given database file and waits for the test to kill
// it: with the request still open or its answer lost, or (third argument "answered") with the
// verified answer in hand before the journal lets the command go.
#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>
#include <cstdio>

#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/shifts/data/shift_command_journal.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/support/test_helper.h"
#include "tools/service_double/pos_service_double.h"

using namespace pos;

namespace {

// The real journal, except that letting a verified command go tells the test and never ends.
class HaltingJournal : public ShiftCommandJournal {
 public:
  // Takes shared ownership of the wrapped journal. The calls other than acknowledge pass straight
  // through to it, so the command is really stored in the database file before anything is sent.
  explicit HaltingJournal(std::shared_ptr<ShiftCommandJournal> inner) : inner_(std::move(inner)) {}
  QCoro::Task<ShiftCommand> prepare(ShiftCommand command) override {
    return inner_->prepare(std::move(command));
  }
  QCoro::Task<std::optional<ShiftCommand>> read(QString scopeKey) override {
    return inner_->read(std::move(scopeKey));
  }
  // The command is ignored and inner_ is not told, so the stored row is still in the file when the
  // process dies.
  QCoro::Task<> acknowledge(ShiftCommand) override { return halt(); }
  QCoro::Task<QList<StoredShiftCommandRow>> othersOnTerminal(QString scopeKey) override {
    return inner_->othersOnTerminal(std::move(scopeKey));
  }
  QCoro::Task<bool> settle(StoredShiftCommandRow row, ShiftCommandOutcome outcome) override {
    return inner_->settle(std::move(row), std::move(outcome));
  }
  QCoro::Task<bool> anyStored() override { return inner_->anyStored(); }

 private:
  // The flush matters because stdout to a pipe is buffered and a killed process loses what it
  // still holds. The awaited one-hour timer then keeps the caller suspended while the event loop
  // goes on running.
  static QCoro::Task<> halt() {
    std::fputs("answered\n", stdout);
    std::fflush(stdout);
    QTimer never;
    never.setSingleShot(true);
    never.start(std::chrono::hours(1));
    co_await never;
  }
  std::shared_ptr<ShiftCommandJournal> inner_;
};

// Prints one marker before the call and one after it, each flushed at once, so the parent can tell
// from the pipe how far the terminal got before it was killed.
QCoro::Task<> recordAndReport(ShiftController* controller) {
  std::fputs("sending\n", stdout);
  std::fflush(stdout);
  // 2000 is in minor units, so 20.00 EUR. The false makes it a cash out, which the parent test
  // confirms from the service's event.
  auto recording = controller->recordCashMovement(2000, false, QStringLiteral("drop"));
  const bool recorded = co_await recording;
  std::fputs(recorded ? "recorded\n" : "unconfirmed\n", stdout);
  std::fflush(stdout);
}

}  // namespace

POS_TEST_HELPER(shift_crash_helper) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // args[0] is the program itself, so the database path and the service's base URL must both
  // follow it. Otherwise the helper exits with 2 before opening anything.
  if (args.size() < 3) return 2;
  auto database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(args[1]));

  PosApiClientOptions apiOptions;
  apiOptions.keyFactory = [](const QString& op) { return "pos-" + op + "-helper"; };
  // Far longer than the parent's 20-second wait, so a stalled request is still open when the kill
  // comes instead of ending in a timeout.
  apiOptions.receiveTimeout = std::chrono::minutes(10);
  PosSessionState session = PosSessionState::initial(args[2]);
  session.phase = PosSessionPhase::authenticated;
  session.terminalId = PosServiceDouble::kTerminalId;
  session.restaurantId = PosServiceDouble::kRestaurantId;
  session.staffNo = QString::fromLatin1(PosServiceDouble::kStaffNo);
  session.currency = QStringLiteral("EUR");

  ShiftControllerOptions options;
  options.session = session;
  options.client = std::make_shared<const PosApiClient>(PosApiClient::forBaseUrl(
      args[2], QString::number(PosServiceDouble::kTerminalId), PosServiceDouble::kTerminalToken,
      PosServiceDouble::kStaffSessionToken, apiOptions));
  options.journal = std::make_shared<SqlShiftCommandJournal>(database);
  // The argument is evaluated before the assignment, so the wrapper keeps the SQL journal while
  // options.journal comes to point at the wrapper.
  if (args.size() > 3 && args[3] == u"answered")
    options.journal = std::make_shared<HaltingJournal>(options.journal);
  ShiftController controller(options);
  // The changed signal can fire many times, also while the cash out is being recorded. This flag
  // lets just one cash out start, and the check below holds it back until loading is over and a
  // verified, open shift is known.
  bool started = false;
  QObject::connect(&controller, &ShiftController::changed, &app, [&] {
    const ShiftState& state = controller.state();
    if (started || state.loading || !state.statusVerified || !state.isOpen()) return;
    started = true;
    // Starting from the event loop lets the controller finish emitting its change before it is
    // called again. The returned task is dropped, but a QCoro coroutine keeps running without it.
    QTimer::singleShot(0, &app, [&] { recordAndReport(&controller); });
  });
  // Called after the connection is made, so no change it causes can be missed.
  controller.build();
  const int code = app.exec();
  database->close();
  return code;
}
