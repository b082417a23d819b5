// The review of the offline conflicts this terminal left on the service: one page of the open
// ones, a selected conflict with its evidence, and their resolution. Answers that come back
// after a newer request or a rebuild are dropped. A resolution whose outcome is unknown keeps
// its idempotency key (and, for a rejection, the manager's approval token) in memory for the
// retry; the service's conflict status stops a second effect, so neither is ever stored,
// shown or logged. A 401 or a permission denial ends the feature at once and goes to the
// session.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/offline_sync/data/offline_conflict_repository.h"
#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

namespace pos {

class PosApiClient;
class PosSessionController;

inline constexpr char kOfflineConflictPermission[] = "offline_sync.resolve";
inline constexpr qint64 kOfflineConflictDefaultPageSize = 20;

struct OfflineConflictStateChange;

struct OfflineConflictState {
  bool canResolve = false;  // fixed for one build
  bool loading = false;     // a list load runs and no items are on screen
  bool refreshing = false;  // a list load runs over items on screen
  bool detailLoading = false;
  bool busy = false;  // a resolution runs
  QList<OfflineConflictSummary> items;
  qint64 total = 0;
  qint64 page = 1;
  qint64 pageSize = kOfflineConflictDefaultPageSize;
  qint64 selectedId = 0;
  std::optional<OfflineConflictDetail> detail;
  QString error;        // of the last failed list load
  QString actionError;  // of the last failed detail load or resolution

  // 1 while `total` is 0 or less.
  qint64 pageCount() const;
  bool hasNextPage() const { return page < pageCount(); }
  // Every field but `canResolve` may change.
  OfflineConflictState copyWith(const OfflineConflictStateChange& change) const;
  static OfflineConflictState disabled() { return {}; }
};

struct OfflineConflictStateChange {
  std::optional<bool> loading = std::nullopt;
  std::optional<bool> refreshing = std::nullopt;
  std::optional<bool> detailLoading = std::nullopt;
  std::optional<bool> busy = std::nullopt;
  std::optional<QList<OfflineConflictSummary>> items = std::nullopt;
  std::optional<qint64> total = std::nullopt;
  std::optional<qint64> page = std::nullopt;
  std::optional<qint64> pageSize = std::nullopt;
  std::optional<qint64> selectedId = std::nullopt;
  std::optional<OfflineConflictDetail> detail = std::nullopt;
  std::optional<QString> error = std::nullopt;
  std::optional<QString> actionError = std::nullopt;
  bool clearDetail = false;
};

// What the controller reads of the session: its published state and that state's client
// (none while nobody is signed in).
struct OfflineConflictSession {
  std::shared_ptr<const PosSessionState> state;
  std::shared_ptr<const PosApiClient> client;

  bool authenticated() const { return state && state->phase == PosSessionPhase::authenticated; }
  bool mayResolve() const;
  PosSessionIdentity identity() const;
};

struct OfflineConflictControllerSources {
  std::function<OfflineConflictSession()> session;  // required
  // The repository over the session's client; none: the service API over `client`.
  std::function<std::shared_ptr<OfflineConflictRepository>(const OfflineConflictSession&)>
      repository;
  // The session's handling of a 401 and of a denied "offline_sync.resolve", with the request
  // session scope of the failed request.
  std::function<void(const std::optional<QString>& scope)> handleUnauthorized;
  std::function<void(const std::optional<QString>& scope)> handlePermissionDenied;
  // Fresh idempotency keys by operation; none: createPosIdempotencyKey.
  std::function<QString(const QString& operation)> keyFactory;
};

// The sources as the application wires them over its session controller.
OfflineConflictControllerSources offlineConflictSourcesOf(PosSessionController* session);

class OfflineConflictController : public QObject {
  Q_OBJECT
 public:
  explicit OfflineConflictController(OfflineConflictControllerSources sources,
                                     QObject* parent = nullptr);
  ~OfflineConflictController() override;

  const OfflineConflictState& state() const { return state_; }

  // The first state of the current session, every kept key and token forgotten; with the
  // permission, the first load starts on the next turn.
  void build();
  // Builds again when the phase, the session's identity or whether the staff member holds
  // "offline_sync.resolve" changed; a busy, error or other permissions publish changes nothing.
  void sessionChanged();
  // Ends the controller's work: everything in flight is dropped and nothing starts again.
  void dispose();

  // `page` none: the current one.
  QCoro::Task<> refresh(std::optional<qint64> page = std::nullopt, bool keepSelection = true);
  QCoro::Task<> select(qint64 conflictId);
  QCoro::Task<> nextPage();
  QCoro::Task<> previousPage();
  // Closes the conflict on screen; true when the service accepted the resolution.
  QCoro::Task<bool> resolve(OfflineConflictResolutionAction action,
                            QString approvalToken = QString());
  // A rejection's outcome is unknown and its approval token is kept for the retry.
  bool hasPendingRejectAttempt(qint64 conflictId) const;

  // For calls started from a widget: a failure other than the feature's own ends there,
  // logged; nothing leaves the slot.
  void start(QCoro::Task<> call);
  void startResolve(OfflineConflictResolutionAction action, QString approvalToken = QString(),
                    std::function<void(bool)> done = {});

 signals:
  void changed();

 private:
  OfflineConflictSession currentSession() const;
  std::shared_ptr<OfflineConflictRepository> currentRepository() const;
  void apply(const OfflineConflictStateChange& change);
  bool handleAccessFailure(const OfflineConflictFailure& failure);
  void clearAttempts(qint64 conflictId);
  bool currentDetail(qint64 generation, qint64 request, qint64 conflictId) const;
  bool currentList(qint64 generation, qint64 request) const;
  QString newKey(const QString& operation) const;

  OfflineConflictControllerSources sources_;
  OfflineConflictState state_;
  bool built_ = false;
  bool disposed_ = false;
  PosSessionIdentity builtIdentity_;
  bool builtMayResolve_ = false;
  qint64 generation_ = 0;
  qint64 listRequest_ = 0;
  qint64 detailRequest_ = 0;
  qint64 resolveRun_ = 0;
  QHash<QString, QString> attemptKeys_;          // "id:action" -> idempotency key
  QHash<qint64, QString> rejectApprovalTokens_;  // conflict id -> manager approval token
};

// The controller of the current session, as the session scope keeps it: a new one when the
// session's identity changes (the old one disposed), the same one told of every other publish.
class OfflineConflictControllerScope : public QObject {
  Q_OBJECT
 public:
  // `makeSources` gives the sources of each new controller; none: offlineConflictSourcesOf.
  explicit OfflineConflictControllerScope(
      PosSessionController* session, QObject* parent = nullptr,
      std::function<OfflineConflictControllerSources()> makeSources = {});
  ~OfflineConflictControllerScope() override;

  OfflineConflictController* controller() const { return controller_; }

 signals:
  // The controller was replaced.
  void controllerChanged();

 private:
  void sessionChanged();
  void rebuild();

  QPointer<PosSessionController> session_;
  std::function<OfflineConflictControllerSources()> makeSources_;
  PosSessionIdentity identity_;
  OfflineConflictController* controller_ = nullptr;
};

}  // namespace pos
