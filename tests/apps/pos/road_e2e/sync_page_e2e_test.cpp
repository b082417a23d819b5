// The sync and updates module of the real terminal: the loopback bundle in an X window, signed
// in at the double as a manager who may review offline conflicts, with its two views.
#include "tests/apps/pos/road_e2e/road_steps.h"

namespace pos::road {
namespace {

// The window is drawn a moment after the report names what is on it.
class SyncModuleSteps : public RoadSteps {
 protected:
  void shootDrawn(TerminalScreen& screen, const QString& step) {
    QTest::qWait(500);
    shoot(screen, step);
  }
};

TEST_F(SyncModuleSteps, TheSyncModuleShowsTheTerminalsStateAndItsOfflineConflicts) {
  service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                              QStringLiteral("offline_sync.resolve"), true);
  // Three open conflicts that name no terminal: the one paired here sees them.
  service_.seedOfflineConflicts(3);
  QJsonArray conflicts;
  for (qint64 id = 1; id <= 3; ++id) {
    QJsonObject conflict = QJsonDocument::fromJson(service_.offlineConflictJson(id)).object();
    conflict.remove("terminal_id");
    conflicts.append(conflict);
  }
  service_.setOfflineConflicts(QJsonDocument(conflicts).toJson(QJsonDocument::Compact));
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairAndSignIn(screen));

  CLICK(screen, "shell-module-button-update");
  AWAIT(screen, "offline-sync-page");
  AWAIT(screen, "offline-sync-conflicts-chip", "", "Offline conflicts 3");
  // The realtime channel comes up, the update knows the running version.
  AWAIT(screen, "sync-status-tile-value", "sync-status-realtime", "Connected");
  AWAIT(screen, "sync-status-tile-value", "sync-update-status", "Up to date");
  AWAIT(screen, "sync-status-tile-value", "sync-status-queue", "pending");
  AWAIT(screen, "sync-status-note", "", "3 item(s) await review");
  shootDrawn(screen, "04-sync-status");

  CLICK(screen, "offline-sync-conflicts-chip");
  AWAIT(screen, "offline-conflict-list-panel");
  AWAIT(screen, "offline-conflict-list-counter", "", "3 total");
  CLICK(screen, "offline-conflict-row");
  AWAIT(screen, "offline-conflict-fact-value", "offline-conflict-detail-panel", "OC-1");
  shootDrawn(screen, "05-offline-conflicts");
  EXPECT_EQ(service_.requestsTo("/v2/pos/offline-conflicts/1").size(), 1);

  // Another module and back: the page starts on the status view again.
  CLICK(screen, "shell-module-button-cashier");
  ASSERT_TRUE(screen.awaitGone({"offline-sync-page"}));
  CLICK(screen, "shell-module-button-update");
  AWAIT(screen, "sync-status-panel");
  EXPECT_TRUE(screen.all({"offline-conflict-list-panel"}).isEmpty());
  shootDrawn(screen, "06-back-on-status");
  // Nothing was resolved by looking.
  EXPECT_TRUE(service_.requestsTo("/v2/pos/offline-conflicts/1/resolve").isEmpty());
}

}  // namespace
}  // namespace pos::road
