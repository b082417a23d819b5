// A terminal's preferences file in a folder and a session signed in at the service double,
// with the transfer controllers built over them, for the transfer tests.
#pragma once

#include <QDir>
#include <QTest>
#include <memory>

#include "apps/pos/features/manual_transfer/application/manual_transfer_controller.h"
#include "apps/pos/features/manual_transfer/application/manual_transfer_summary_controller.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// The permissions a rig starts with. A test that needs fewer or others calls signIn again with its
// own list.
inline const QStringList kTransferStaff = {QStringLiteral("payment.read"),
                                           QStringLiteral("payment.create")};

// Both option builders hand out lambdas that capture this, so the rig must outlive the controllers
// built from them and must stay at the same address. The lambdas read the fields when they are
// called, so a later signIn, signOut or change of shiftOpen shows at the controller's next read.
class TransferRig {
 public:
  TransferRig(const QString& folder, const QString& baseUrl)
      : baseUrl(baseUrl),
        preferences(std::make_shared<SharedPreferencesPOSStore>(
            QDir(folder).filePath(QStringLiteral("pos_preferences.json")))) {
    // Runs in the body because signIn reads baseUrl, which the initializer list has set by then.
    signIn(kTransferStaff);
  }

  // A new published session state (and client) with these permissions.
  void signIn(QStringList permissions,
              const QString& staffToken = PosServiceDouble::kStaffSessionToken,
              const QString& staffNo = PosServiceDouble::kStaffNo) {
    // A fresh state object each time, so whoever still holds the previous pointer keeps the
    // previous session unchanged.
    auto state = std::make_shared<PosSessionState>(PosSessionState::initial(baseUrl));
    state->phase = PosSessionPhase::authenticated;
    state->restaurantId = PosServiceDouble::kRestaurantId;
    state->terminalId = PosServiceDouble::kTerminalId;
    state->staffNo = staffNo;
    state->currency = QStringLiteral("EUR");
    state->permissions = std::move(permissions);
    session.state = state;
    PosApiClientOptions options;
    options.keyFactory = createPosIdempotencyKey;
    options.connectTimeout = std::chrono::milliseconds(3000);
    options.receiveTimeout = std::chrono::milliseconds(3000);
    session.client = std::make_shared<const PosApiClient>(
        PosApiClient::forBaseUrl(baseUrl, QString::number(PosServiceDouble::kTerminalId),
                                 PosServiceDouble::kTerminalToken, staffToken, options));
  }

  void signOut() {
    auto state = std::make_shared<PosSessionState>(PosSessionState::initial(baseUrl));
    // Signed out means the initial state and no client at all, both replaced in one assignment.
    session = {state, nullptr};
  }

  ManualTransferControllerOptions options() {
    ManualTransferControllerOptions options;
    options.session = [this] { return session; };
    options.handleUnauthorized = [this](const std::optional<QString>&) {
      // Only counted: the session stays signed in after a 401 unless the test itself calls
      // signOut.
      ++unauthorized;
      return true;
    };
    options.shiftOpen = [this] { return shiftOpen; };
    options.preferences = preferences;
    options.refreshSummary = [this]() -> QCoro::Task<> {
      // Stands in for the summary reload. It finishes at once and sends nothing, so a test reads
      // the counter to see that a refresh was asked for.
      ++summaryRefreshes;
      co_return;
    };
    return options;
  }

  ManualTransferSummaryOptions summaryOptions(std::chrono::milliseconds interval) {
    ManualTransferSummaryOptions options;
    options.session = [this] { return session; };
    options.handleUnauthorized = [this](const std::optional<QString>&) {
      // Shares its counter with options(), so a test with both controllers sees the sum of their
      // reports.
      ++unauthorized;
      return true;
    };
    options.interval = interval;
    return options;
  }

  static bool settle(const ManualTransferController& controller, int timeoutMs = 10000) {
    // Waits until none of the four activity flags is set. A controller that has not yet begun its
    // work also passes, so start the work first.
    return pos::test::waitUntil(
        [&] {
          const auto& s = controller.state();
          return !s.loading && !s.refreshing && !s.detailLoading && !s.busy;
        },
        timeoutMs);
  }

  QString baseUrl;
  std::shared_ptr<SharedPreferencesPOSStore> preferences;
  ManualTransferSession session;
  bool shiftOpen = true;
  int unauthorized = 0;
  int summaryRefreshes = 0;
};

}  // namespace pos::test
