// Where a shift begins and ends on this terminal: the open shift dialog counts what must be
// counted at opening, the close shift dialog what must be counted at closing; both demand a
// reason for every difference, confirm the amounts once more and hand the command to the shift
// controller. A verified close turns into the Z report.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "apps/pos/features/shifts/domain/shift_payment_reconciliation.h"
#include "apps/pos/features/shifts/presentation/shift_recovery_dialog.h"

class QLabel;
class QTimer;

namespace pos {

class PosProgressIndicator;
class PosTextEditingController;
class ShiftPaymentBalanceInputCard;
class ZReportDialog;
struct ShiftState;

class ShiftReconciliationDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  // `opening`: the open shift dialog; else the close shift dialog.
  ShiftReconciliationDialog(QWidget* parent, ShiftScreenServices services, bool opening);
  ~ShiftReconciliationDialog() override;

  bool isOpening() const { return opening_; }
  const std::vector<ShiftPaymentMethodBalance>& methodBalances() const { return balances_; }
  PosTextEditingController* amountInput(qint64 methodId) const;
  PosTextEditingController* noteInput(qint64 methodId) const;
  ShiftPaymentBalanceInputCard* card(qint64 methodId) const;
  bool isLoadingMethods() const { return loadingMethods_; }
  const QString& loadError() const { return loadError_; }
  const QString& commandError() const { return commandError_; }
  bool isRecoveryShown() const { return recoveryShown_; }
  // The last validation message shown in the message bar.
  const QString& validationMessage() const { return validation_; }
  ShiftRecoveryDialog* recovery() const { return recovery_; }
  ZReportDialog* zReport() const { return zReport_; }
  bool hasCloseResult() const { return closeResult_ != nullptr; }
  // Close only: the shift's payments whose outcome is not settled, as the last load read them.
  const QList<ShiftUnresolvedCollection>& unresolvedCollections() const { return unresolved_; }
  // Close only: the orders still to be paid, as the last load read them.
  const QList<ShiftUnpaidOrder>& unpaidOrders() const { return unpaid_; }

  // The load of the dialog's methods (the retry and "Reload amounts" actions).
  void reload();
  // "Review and continue": checks every entry, confirms the amounts and sends the command.
  void review();
  void render();

 protected:
  void barrierTapped() override;
  void done(int result) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Parts;
  ShiftReconciliationDialog(QWidget* parent, ShiftScreenServices services, bool opening,
                            Parts* parts);
  friend QCoro::Task<> runShiftReconciliationLoad(QPointer<ShiftReconciliationDialog> dialog);
  friend QCoro::Task<> runShiftReconciliationCommand(
      QPointer<ShiftReconciliationDialog> dialog,
      std::vector<ShiftPaymentReconciliationEntry> entries);
  void loaded(std::optional<std::vector<ShiftPaymentMethodBalance>> balances, bool answered);
  void commandEnded(bool done, std::optional<nlohmann::ordered_json> closeAnswer);
  void replaceInputs();
  void renderFrame(const ShiftState& state);
  void showValidation(const QString& message);
  void refit();
  bool isBusy() const;
  QString currency() const;
  QString stateErrorText() const;

  ShiftScreenServices services_;
  bool opening_;
  std::vector<ShiftPaymentMethodBalance> balances_;
  struct Inputs {
    PosTextEditingController* amount;
    PosTextEditingController* note;
  };
  std::map<qint64, Inputs> inputsByMethod_;
  bool loadingMethods_ = true;
  QString loadError_;
  QString commandError_;
  bool recoveryShown_ = false;
  bool reviewing_ = false;
  std::unique_ptr<nlohmann::ordered_json> closeResult_;
  QString validation_;
  qint64 loadRun_ = 0;
  bool cardsStale_ = true;

  QList<ShiftUnresolvedCollection> unresolved_;
  QList<ShiftUnpaidOrder> unpaid_;

  QWidget* body_;
  QWidget* unresolvedPanel_;
  QLabel* unresolvedList_;
  QWidget* unpaidPanel_;
  QLabel* unpaidList_;
  PosProgressIndicator* progress_;
  QWidget* loadErrorPanel_;
  QLabel* loadErrorText_;
  QWidget* cards_;
  QWidget* commandRow_;
  QLabel* commandText_;
  PosButton* reloadAmounts_;
  QLabel* message_;
  QTimer* messageTimer_;
  PosButton* cancel_;
  PosButton* primary_;
  QPointer<ShiftRecoveryDialog> recovery_;
  QPointer<ZReportDialog> zReport_;
  bool hiddenForStandIn_ = false;
};

// Refreshes the shift, then shows at most one of: the recovery dialog, the shift status alert
// (its retry runs the whole check again) or the open shift dialog when there is no shift.
// Completes when what it showed has closed.
QCoro::Task<> showOpenShiftDialog(QWidget* context, ShiftScreenServices services);
// Shows the close shift dialog at once; completes when it has closed.
QCoro::Task<> showCloseShiftDialog(QWidget* context, ShiftScreenServices services);

}  // namespace pos
