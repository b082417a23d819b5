// What the rest of the terminal sees of the update module: its state, its one follow-up after
// the application returns to the foreground, and its action area. The update module supplies
// the controller; screens hold it through this interface.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace pos {

enum class PosUpdatePhase {
  idle,
  checking,
  upToDate,
  available,
  downloading,
  verifying,
  waitingForInstallPermission,
  openingInstaller,
  failed,
};

struct PosUpdateState {
  PosUpdatePhase phase = PosUpdatePhase::idle;
  bool mandatory = false;
  QString currentVersion;
  QString latestVersion;
  QString releaseNotes;

  // A newer version is known and being offered or fetched.
  bool available() const;
  // Whether the update dialog may be closed by the cashier now.
  bool dismissible() const;
};

class PosUpdateController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual const PosUpdateState& state() const = 0;
  // Back in the foreground: an installation waiting for the install permission goes on, an
  // interrupted installer step returns to `available`; otherwise nothing.
  virtual QCoro::Task<> resumeInstallation() = 0;
  // The action area of the update dialog (progress, cancel, install, manual download, failure
  // text). "Remind later" is offered only when `allowRemindLater`; once the controller has
  // handled it, `afterRemindLater` runs.
  virtual QWidget* createControls(bool allowRemindLater, std::function<void()> afterRemindLater,
                                  QWidget* parent) = 0;

 signals:
  void changed();
};

}  // namespace pos
