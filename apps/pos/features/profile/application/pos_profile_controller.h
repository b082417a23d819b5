// Keeps the service's profile of the signed-in session fresh: fetched once the session is
// authenticated, then every minute, on the shell's nudges and on demand, but never more often
// than every 30 s for callers that only want fresh data. Every answer is also handed to the
// optional-feature controller.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/profile/application/pos_profile_state.h"
#include "apps/pos/shared/features/pos_feature_scope.h"

namespace pos {

class PosScheduledTimer;
class PosScheduler;
class PosSessionController;
class POSFeatureAvailabilityController;

struct POSProfileControllerOptions {
  PosSessionController* session = nullptr;               // required
  POSFeatureAvailabilityController* features = nullptr;  // none: nobody is told of answers
  std::shared_ptr<PosScheduler> scheduler;               // none: the wall clock
  std::chrono::milliseconds refreshInterval{60000};
  std::chrono::milliseconds minimumAge{30000};  // of the data, for a refresh `ifStale`
};

class POSProfileController : public QObject {
  Q_OBJECT
 public:
  explicit POSProfileController(POSProfileControllerOptions options, QObject* parent = nullptr);
  ~POSProfileController() override;

  const POSProfileState& state() const { return state_; }

  // Completes once the fetch it started (if any) has been applied. A service failure ends in
  // the state; any other failure clears the busy flags and reaches the caller. A call while a
  // fetch is in flight, or `ifStale` with data younger than the minimum age, fetches nothing
  // and arms one deferred fetch instead.
  QCoro::Task<> refresh(bool ifStale = false);

  bool fetchInFlight() const { return inFlight_; }
  bool deferredRefreshPending() const { return deferred_ != nullptr; }

 signals:
  void changed();

 private:
  void sessionChanged();
  void build();
  void publish(POSProfileState state);
  bool resultCounts(qint64 generation, const QString& clientScope,
                    const std::optional<POSFeatureScope>& scope) const;
  void armDeferred(std::chrono::milliseconds delay);
  static QCoro::Task<> runRefresh(QPointer<POSProfileController> self, bool ifStale);
  static QCoro::Task<> runRestore(QPointer<POSProfileController> self, qint64 generation);
  static QCoro::Task<> fetch(QPointer<POSProfileController> self, bool ifStale);

  POSProfileControllerOptions options_;
  QPointer<PosSessionController> session_;
  QPointer<POSFeatureAvailabilityController> features_;
  std::shared_ptr<PosScheduler> scheduler_;
  POSProfileState state_;
  PosSessionIdentity identity_;
  bool built_ = false;
  qint64 generation_ = 0;
  bool inFlight_ = false;
  std::unique_ptr<PosScheduledTimer> deferred_;
  std::unique_ptr<PosScheduledTimer> periodic_;
};

}  // namespace pos
