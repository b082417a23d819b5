// A terminal signed in at the service double with "offline_sync.resolve", and the conflict
// controller built over that session as the application builds it.
#pragma once

#include <QRegularExpression>
#include <QTest>
#include <memory>

#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

// The service is down for a moment.
inline PosDoubleFault unavailable() {
  return PosDoubleFault::errorBody(503,
                                   R"({"code":"SERVICE_UNAVAILABLE","message":"Try again soon"})");
}

inline const QString kConflictsPath = QStringLiteral("/v2/pos/offline-conflicts");
inline QString conflictPath(qint64 id) { return kConflictsPath + u'/' + QString::number(id); }
inline QString resolvePath(qint64 id) { return conflictPath(id) + QStringLiteral("/resolve"); }

class ConflictHome {
 public:
  // `permissions`: the stored staff session's list (a JSON array text).
  explicit ConflictHome(int conflicts = 3,
                        const char* permissions = R"(["offline_sync.resolve","order.create"])") {
    home.savePairing(true);
    awaitTask(home.prefs->setString(pos_session_keys::pref("staff_permissions"), permissions));
    home.service.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                                    QStringLiteral("offline_sync.resolve"), true);
    home.service.seedOfflineConflicts(conflicts);
    session = home.start();
  }

  // The scope as the session scope keeps it; `sources` replaces the sources of each controller.
  bool start(std::function<OfflineConflictControllerSources()> sources = {}) {
    if (!SessionHome::settle(*session)) return false;
    scope = std::make_unique<OfflineConflictControllerScope>(session.get(), nullptr,
                                                             std::move(sources));
    return true;
  }

  OfflineConflictController& controller() const { return *scope->controller(); }
  const OfflineConflictState& state() const { return scope->controller()->state(); }

  // Lets work queued for the next turn start, then waits until no flag is set.
  bool settle(int timeoutMs = 10000) const {
    QTest::qWait(5);
    return pos::test::waitUntil(
        [&] {
          const OfflineConflictState& s = state();
          return !s.loading && !s.refreshing && !s.detailLoading && !s.busy;
        },
        timeoutMs);
  }

  QList<PosDoubleRequest> lists() const { return home.service.requestsTo(kConflictsPath); }
  QList<PosDoubleRequest> details(qint64 id) const {
    return home.service.requestsTo(conflictPath(id));
  }
  QList<PosDoubleRequest> resolves(qint64 id) const {
    return home.service.requestsTo(resolvePath(id));
  }

  QList<qint64> ids() const {
    QList<qint64> out;
    for (const auto& item : state().items) out.append(item.id);
    return out;
  }

  SessionHome home;
  std::unique_ptr<PosSessionController> session;
  std::unique_ptr<OfflineConflictControllerScope> scope;
};

inline QString queryText(const PosDoubleRequest& request) {
  QStringList parts;
  for (const auto& [name, value] : request.query) parts << name + u'=' + value;
  return parts.join(u'&');
}

inline bool isConflictKey(const QByteArray& key, const char* action) {
  static const QString pattern = QStringLiteral("pos-offline-conflict-%1-[A-Za-z0-9_-]{22}");
  return QRegularExpression(QRegularExpression::anchoredPattern(pattern.arg(QLatin1String(action))))
      .match(QString::fromLatin1(key))
      .hasMatch();
}

}  // namespace pos::test
