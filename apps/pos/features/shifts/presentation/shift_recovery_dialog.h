// What the shift screens show instead of their own content while a shift command is unconfirmed,
// the journal is blocked or a stored command is damaged: the operation and its amount, and one
// way forward (the same command again, a fresh read, or a damaged row set aside by a manager).
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QDialog;
class QLabel;
class QProgressBar;

namespace pos {

class PosButton;
class PosSupervisedAbandonCheck;
class ShiftController;

// Builds the Z report dialog of a closed shift from the service's close answer and the session
// currency; it is opened by the caller.
using ShiftZReportDialogFactory = std::function<QDialog*(
    QWidget* parent, const nlohmann::ordered_json& closeAnswer, const QString& currency)>;

// What the shift screens are built with.
struct ShiftScreenServices {
  QPointer<ShiftController> controller;
  // The supervised abandon's manager check; without it a damaged command cannot be set aside.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  ShiftZReportDialogFactory zReport;
};

class ShiftRecoveryDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  ShiftRecoveryDialog(QWidget* parent, ShiftScreenServices services);

  // A retry of the pending command is under way from this dialog.
  bool isRetrying() const { return retrying_; }
  void continueOriginal();
  void later();
  void setAside();
  // Closes without ending the screen it stands in for (its content is back).
  void dismiss();
  // Escape and the close button end the screen as "Later" does; ignored while working.
  void done(int result) override;

 signals:
  // "Later", or the repeated command was confirmed: the screen it stands in for ends too.
  void routeClosed();

 private:
  struct Parts;
  ShiftRecoveryDialog(QWidget* parent, ShiftScreenServices services, Parts* parts);
  void render();
  void retried(const QString& action, const std::optional<nlohmann::ordered_json>& answer);
  void finishRoute();

  ShiftScreenServices services_;
  QLabel* text_;
  QLabel* operation_;
  QLabel* amount_;
  QLabel* error_;
  QProgressBar* progress_;
  PosButton* later_;
  PosButton* setAside_;
  PosButton* continue_;
  bool retrying_ = false;
  bool settingAside_ = false;
  bool closing_ = false;
};

ShiftRecoveryDialog* showShiftRecoveryDialog(QWidget* context, ShiftScreenServices services);

}  // namespace pos
