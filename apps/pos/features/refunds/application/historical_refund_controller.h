// Records which bill items an earlier refund covered: loads a bill's review, lets the cashier
// pick a refund and spread its meal amount, journals an "attribute" command before sending it,
// and believes it only once the bill's history shows it. A lost answer is checked, and sent
// again under its own key only when the cashier asks after a check did not find it.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/refunds/domain/historical_refund_review.h"
#include "apps/pos/features/refunds/domain/refund_command.h"

namespace pos {

class HistoricalRefundRepository;
class PosApiClient;
class RefundCommandContext;
class RefundCommandJournal;
struct PosSessionState;
struct PosVerifiedManager;

inline constexpr char kHistoricalReadPermission[] = "bill.read";
inline constexpr char kHistoricalRegisterPermission[] = "bill.checkout";

// Who may do what; a new object means the session, terminal, shift or permissions changed.
struct HistoricalRefundAccess {
  std::shared_ptr<HistoricalRefundRepository> repository;
  std::shared_ptr<const RefundCommandContext> context;
  bool mayRegister = false;
  QString staffNo;  // the signed-in staff member's, who asks for an abandon
};

class HistoricalRefundAccessProvider {
 public:
  struct Sources {
    std::function<std::shared_ptr<const PosApiClient>()> client;
    std::function<std::shared_ptr<const RefundCommandContext>()> context;
    std::function<std::shared_ptr<const PosSessionState>()> session;
    // The repository over a client (the API repository when empty).
    std::function<std::shared_ptr<HistoricalRefundRepository>(std::shared_ptr<const PosApiClient>)>
        repository;
  };
  explicit HistoricalRefundAccessProvider(Sources sources);

  // None without a client, a context or the permission to read bills; the same object while
  // the client, the context and the permissions stay the same.
  std::shared_ptr<const HistoricalRefundAccess> current() const;

 private:
  Sources sources_;
  mutable std::shared_ptr<const PosApiClient> madeForClient_;
  mutable std::shared_ptr<const RefundCommandContext> madeForContext_;
  mutable QString madeForPermissions_;
  mutable QString madeForStaffNo_;
  mutable bool made_ = false;
  mutable std::shared_ptr<const HistoricalRefundAccess> access_;
};

enum class HistoricalRefundPhase { idle, loading, ready, saving, pending, done, blocked };

// A registration is under way or unconfirmed (an update must not restart the terminal).
bool historicalRefundInFlight(HistoricalRefundPhase phase);

struct HistoricalRefundState {
  HistoricalRefundPhase phase = HistoricalRefundPhase::idle;
  std::optional<HistoricalRefundReview> review;
  std::optional<HistoricalRefundCandidate> candidate;
  QMap<qint64, qint64> amounts;  // bill item id -> amount; -1 for an entry that is no amount
  std::optional<RefundCommand> command;
  QString message;  // a text key, empty for none
  bool retry = false;
  // The journal row with no way out that a manager may abandon.
  std::optional<QString> abandonableKey;
};

struct HistoricalRefundControllerOptions {
  std::shared_ptr<const HistoricalRefundAccessProvider> access;
  std::shared_ptr<RefundCommandJournal> journal;
  std::function<bool(const std::optional<QString>&)> handleUnauthorized;
  std::function<void(HistoricalRefundPhase)> phaseObserver;
};

class HistoricalRefundController : public QObject {
  Q_OBJECT
 public:
  explicit HistoricalRefundController(HistoricalRefundControllerOptions options,
                                      QObject* parent = nullptr);
  ~HistoricalRefundController() override;

  const HistoricalRefundState& state() const { return state_; }
  std::shared_ptr<const HistoricalRefundAccess> access() const;
  bool busy() const;
  void dispose();
  // Call when the session, the shift or the permissions may have changed.
  void accessChanged();

  // None of these throws.
  QCoro::Task<> load(qint64 billId, QString currency, qint64 orderId, QList<qint64> paymentIds);
  void select(const HistoricalRefundCandidate& candidate);
  void setAmount(qint64 billItemId, qint64 amountMinor);
  QCoro::Task<> submit(QString reason);
  QCoro::Task<> check();
  QCoro::Task<> retry();
  // Marks the row named by `abandonableKey` abandoned by a verified manager; nothing is sent.
  QCoro::Task<> abandonVerified(PosVerifiedManager manager);

 Q_SIGNALS:
  void changed();

 private:
  struct Run;
  Run currentRun() const;
  static bool isCurrent(const Run& run);
  QCoro::Task<bool> lookup(Run run, RefundCommand command);
  QCoro::Task<> send(Run run, RefundCommand command);
  bool supported(const RefundCommand& command, const HistoricalRefundAccess& access) const;
  bool mayRegister(const HistoricalRefundAccess& access) const;
  // A state of just a phase, a command and a message.
  void showCommand(HistoricalRefundPhase phase, const std::optional<RefundCommand>& command,
                   const QString& message = {});
  void blocked(const std::optional<RefundCommand>& command);
  void failed(std::exception_ptr error);
  void publish(HistoricalRefundState state);

  HistoricalRefundControllerOptions options_;
  std::shared_ptr<const HistoricalRefundAccess> seenAccess_;
  HistoricalRefundState state_;
  qint64 generation_ = 0;
  qint64 orderId_ = 0;
  bool disposed_ = false;
};

}  // namespace pos
