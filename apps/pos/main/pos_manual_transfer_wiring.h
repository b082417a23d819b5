// The terminal's manual transfer screens over the session: one transfer controller and one
// summary for the process, rebuilt by session changes, the shell's summary view, the module
// page and the review dialog opened from a notice.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace pos {

class CashierController;
class ManualTransferController;
class ManualTransferSummaryController;
class POSPreferencesStore;
class PosSessionController;
class PosShellRealtime;
class PosShellShift;
class PosShellTransferSummary;
struct ManualTransferScreens;

struct PosManualTransferSources {
  QPointer<PosSessionController> session;
  QPointer<CashierController> cashier;
  QPointer<PosShellShift> shift;
  QPointer<PosShellRealtime> realtime;
  std::function<void(qint64 requestId)> resolveNotice;  // marks the realtime notice resolved
  std::shared_ptr<POSPreferencesStore> preferences;
  // A short message on the shell, when one is on screen.
  std::function<void(QString)> showMessage;
};

class PosManualTransferWiring : public QObject {
  Q_OBJECT
 public:
  explicit PosManualTransferWiring(PosManualTransferSources sources, QObject* parent = nullptr);
  ~PosManualTransferWiring() override;

  ManualTransferController* controller() const { return controller_; }
  ManualTransferSummaryController* summary() const { return summary_; }
  PosShellTransferSummary* shellSummary() const { return shellSummary_; }
  ManualTransferScreens screens() const;
  QWidget* page() const;
  QCoro::Task<> openReview(QWidget* context, qint64 requestId) const;

 private:
  PosManualTransferSources sources_;
  ManualTransferController* controller_ = nullptr;
  ManualTransferSummaryController* summary_ = nullptr;
  PosShellTransferSummary* shellSummary_ = nullptr;
};

}  // namespace pos
