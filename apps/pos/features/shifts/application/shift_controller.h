// The one place through which the terminal reads and changes the current shift of a signed-in
// staff session. One controller serves one session: the session scope builds it for a session
// state and its client and drops it when the session's identity changes.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/shifts/application/shift_state.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

class ShiftCommandJournal;
class PosApiException;

// The texts the controller puts into `ShiftState::error` (fixed English texts).
namespace shift_error {
inline constexpr char kDifferentPending[] =
    "Resolve the original shift operation before submitting different amounts.";
inline constexpr char kStorageUnavailable[] =
    "Original shift operation storage is unavailable. Retry loading before changing shifts.";
inline constexpr char kNeedsVerification[] =
    "The original shift operation needs verification. Retry the original operation.";
inline constexpr char kUnverified[] =
    "Current shift could not be verified. Refresh before changing shifts.";
inline constexpr char kClientNotReady[] = "POS client is not ready";
inline constexpr char kDrawerApprovalMissing[] =
    "Manager approval is required to open the cash drawer.";
}  // namespace shift_error

// A manager who passed the supervised check for setting a damaged command aside.
struct ShiftSetAsideApproval {
  QString managerStaffNo;
};

struct ShiftControllerOptions {
  PosSessionState session;
  std::shared_ptr<const PosApiClient> client;    // none unless the session is authenticated
  std::shared_ptr<ShiftCommandJournal> journal;  // required
  // The session controller's handleUnauthorized: true when it signed the session out.
  std::function<bool(const std::optional<QString>& sessionScope)> handleUnauthorized;
  PosIdempotencyKeyFactory keyFactory;  // createPosIdempotencyKey when empty
  std::function<QDateTime()> clock;     // the system's UTC clock when empty
};

class ShiftController : public QObject {
  Q_OBJECT
 public:
  explicit ShiftController(ShiftControllerOptions options, QObject* parent = nullptr);
  ~ShiftController() override;

  // The idle state outside `authenticated`; else the loading state, with a refresh on the next
  // turn. Call once.
  void build();
  // Work under way stops changing the state; a verified answer still settles its journal row.
  void dispose();

  const ShiftState& state() const { return state_; }
  const PosSessionState& session() const { return options_.session; }
  const std::optional<QString>& commandScope() const { return scope_; }

  QCoro::Task<> refresh();
  // A refresh started now whose end nobody awaits.
  void refreshInBackground();
  QCoro::Task<> refreshIfUnverified();
  // True when the command completed.
  QCoro::Task<bool> openShift(qint64 openingCashMinor,
                              nlohmann::ordered_json openingPaymentSummaries);
  // The service's answer, or none.
  QCoro::Task<std::optional<nlohmann::ordered_json>> closeShift(
      qint64 countedCashMinor, nlohmann::ordered_json paymentSummaries);
  QCoro::Task<bool> recordCashMovement(qint64 amountMinor, bool cashIn, QString reason);
  // Sends the pending command again, same key and body; the answer or none.
  QCoro::Task<std::optional<nlohmann::ordered_json>> retryPending();
  QCoro::Task<std::optional<nlohmann::ordered_json>> loadXReport();
  QCoro::Task<std::optional<nlohmann::ordered_json>> loadOpeningPreview();
  QCoro::Task<std::optional<nlohmann::ordered_json>> loadPaymentMethods();
  // None on success, else the failure text. Not journalled.
  QCoro::Task<std::optional<QString>> openCashDrawer(QString approvalToken);
  // Moves the damaged row of this scope into the kept record, naming the signed-in staff member
  // and the manager. True when it was moved.
  QCoro::Task<bool> setAsideDamaged(ShiftSetAsideApproval approval);
  // The same for the unconfirmed command another staff member left on this terminal.
  QCoro::Task<bool> setAsideForeign(ShiftSetAsideApproval approval);

  struct CommandRun;

 Q_SIGNALS:
  void changed();

 private:
  enum class Read { xReport, openingPreview, paymentMethods };
  QCoro::Task<std::optional<nlohmann::ordered_json>> readForDialog(Read which);
  QCoro::Task<std::optional<nlohmann::ordered_json>> startCommand(QString action, qint64 shiftId,
                                                                  nlohmann::ordered_json body);
  void publish(const ShiftState& state);
  void startRefreshSoon();
  bool isCurrentRead(qint64 revision) const { return revision == readRevision_; }
  // The error handling of a service failure; `revision` set for a read.
  void handleApiFailure(const PosApiException& error, std::optional<qint64> revision);
  bool isCurrentGeneration(qint64 generation) const { return generation == generation_; }
  // Sends a prepared command under its key, checks the answer and settles the journal row.
  static QCoro::Task<std::optional<nlohmann::ordered_json>> runCommand(CommandRun run);
  QCoro::Task<bool> setAside(StoredShiftCommandRow row, QString code, QString message,
                             ShiftSetAsideApproval approval);

  ShiftControllerOptions options_;
  std::optional<QString> scope_;
  ShiftState state_;
  qint64 readRevision_ = 0;
  qint64 generation_ = 0;
  bool built_ = false;
  bool disposed_ = false;
};

}  // namespace pos
