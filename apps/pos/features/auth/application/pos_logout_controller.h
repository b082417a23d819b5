// The one place where the screens learn whether staff sessions still wait for the service to
// confirm their revocation: holds revocations until the journal has them, runs send runs one
// at a time and publishes the status.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/data/pos_shared_run.h"
#include "apps/pos/features/auth/domain/pos_session_revocation.h"

namespace pos {

class POSLocalDatabase;
class POSSessionRevocationRepository;
class RecoveryCipher;
using POSSessionRevoker = std::function<QCoro::Task<>(POSSessionRevocation revocation)>;

struct POSLogoutStatus {
  int pending = 0;      // unconfirmed rows plus revocations held in memory
  int needsAction = 0;  // unconfirmed rows whose automatic retries stopped
  bool localStorageIssue = false;
  bool retrying = false;

  friend bool operator==(const POSLogoutStatus&, const POSLogoutStatus&) = default;
};

class POSLogoutController : public QObject {
  Q_OBJECT
 public:
  explicit POSLogoutController(std::shared_ptr<POSSessionRevocationRepository> repository,
                               QObject* parent = nullptr);

  const POSLogoutStatus& status() const { return status_; }
  POSSessionRevocationRepository& repository() const { return *repository_; }

  // Keeps a revocation in memory until persistHeld; the same key is held once.
  void hold(const POSSessionRevocation& revocation);
  // Moves every held revocation into the journal, in the order held; stops at a failure.
  QCoro::Task<> persistHeld();
  int heldCount() const { return held_.size(); }
  void localStorageIssue(bool value);

  // One send run; joins the run in flight. Never fails: failures show in the status.
  QCoro::Task<> retry(std::function<bool()> isCurrent, bool manual,
                      QString protectedStaffSessionToken);
  // After the run in flight: a run that re-signs rows with the terminal's current credential.
  QCoro::Task<> retryWithCurrentTerminal(QString baseUrl, std::function<bool()> isCurrent,
                                         QString protectedStaffSessionToken, qint64 terminalId,
                                         QString terminalToken);

 Q_SIGNALS:
  void changed();

 private:
  using Recovery = std::function<QCoro::Task<POSRevocationSummary>()>;
  QCoro::Task<bool> runOnce(bool manual, std::function<bool()> isCurrent,
                            QString protectedStaffSessionToken, Recovery recovery);
  void publish(const POSLogoutStatus& status);

  std::shared_ptr<POSSessionRevocationRepository> repository_;
  POSLogoutStatus status_;
  QList<POSSessionRevocation> held_;
  bool localStorageIssue_ = false;
  std::optional<PosSharedRun<bool>> inFlight_;
};

// The logout stack of the process: journal and repository over the database and the recovery
// cipher, and the controller over them. An empty revoker sends to the recorded service.
std::shared_ptr<POSLogoutController> posCreateLogoutController(
    std::shared_ptr<POSLocalDatabase> database, std::shared_ptr<RecoveryCipher> cipher,
    POSSessionRevoker revoker = {}, std::function<QDateTime()> clock = {});

}  // namespace pos
