// The version state the settings dialog shows until the update module offers its own
// controller: on a desktop terminal a check reads the installed version and ends up to date
// (no manifest is fetched), or fails with the reader's error.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/update/application/pos_update_controller.h"

namespace pos {

struct PosUpdateStatus {
  PosUpdateState update;
  QString errorCode;  // empty: no error
  QString errorDetails;
  bool storeDistribution = false;  // never on a desktop build

  bool available() const { return update.available(); }
  // Empty without an error code; else the details, or the code when there are none.
  QString error() const;
};

// The phase as shown to staff, e.g. "Up to date" or "New version 1.5.0".
QString posUpdatePhaseText(QStringView langCode, const PosUpdateStatus& status);

class PosUpdateStatusSource : public QObject {
  Q_OBJECT
 public:
  // Runs one check on the next turn, as the update controller does when it is made.
  explicit PosUpdateStatusSource(PosPackageInfoReader reader = posBuildPackageInfo,
                                 QObject* parent = nullptr);

  const PosUpdateStatus& state() const { return state_; }
  // Nothing while a check runs; never throws.
  QCoro::Task<> checkForUpdates(bool manual);

 signals:
  void changed();

 private:
  void publish(PosUpdateStatus next);
  PosPackageInfoReader reader_;
  PosUpdateStatus state_;
};

}  // namespace pos
