// An update whose state a screen test sets directly, for the phases a real run passes too
// quickly to look at; every operation it is asked for is recorded by name.
#pragma once

#include <QStringList>

#include "apps/pos/features/update/application/pos_update_controller.h"

namespace pos::test {

class ScriptedUpdateController : public PosUpdateController {
 public:
  const PosUpdateState& state() const override { return state_; }
  QCoro::Task<> checkForUpdates(bool manual) override {
    asked << (manual ? QStringLiteral("check manual") : QStringLiteral("check"));
    co_return;
  }
  QCoro::Task<> downloadAndInstall() override {
    asked << QStringLiteral("downloadAndInstall");
    co_return;
  }
  QCoro::Task<> cancelDownload() override {
    asked << QStringLiteral("cancelDownload");
    co_return;
  }
  QCoro::Task<> resumeInstallation(bool requestPermissionIfNeeded) override {
    asked << (requestPermissionIfNeeded ? QStringLiteral("resume asking")
                                        : QStringLiteral("resume"));
    co_return;
  }
  // Postpones as the controller does: the phase becomes idle.
  QCoro::Task<> remindLater() override {
    asked << QStringLiteral("remindLater");
    set(state_.copyWith({.phase = POSUpdatePhase::idle}));
    co_return;
  }
  QCoro::Task<> openManualDownload() override {
    asked << QStringLiteral("openManualDownload");
    co_return;
  }

  void set(PosUpdateState state) {
    state_ = std::move(state);
    emit changed();
  }

  QStringList asked;

 private:
  PosUpdateState state_;
};

// An offer of `latest` with a package of `size` bytes.
inline PosUpdateState scriptedOffer(const char* latest, POSUpdatePhase phase, qint64 size = 0) {
  PosUpdateState state;
  state.phase = phase;
  state.currentVersion = QStringLiteral("1.4.0");
  state.latestVersion = QString::fromLatin1(latest);
  POSUpdateArtifact artifact;
  artifact.buildNumber = 150;
  artifact.downloadUrl = QUrl(QStringLiteral("https://files.example.test/pos/android/app-150.apk"));
  artifact.sizeBytes = size;
  state.artifact = artifact;
  state.totalBytes = size;
  return state;
}

}  // namespace pos::test
