// What the shift screens show instead of their own content while a shift command is unconfirmed,
// the journal is blocked or a stored command is damaged: the operation and its amount, and one
// way forward (the same command again, a fresh read, or a damaged row set aside by a manager).
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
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

// A payment of the shift whose outcome this terminal has not settled yet, as the close names it.
struct ShiftUnresolvedCollection {
  qint64 orderId = 0;
  qint64 billId = 0;  // 0: the order is collected as a whole
  qint64 amountMinor = 0;
  QString currency;
  QString methodName;
};

// The unresolved payments of a shift; throws when they cannot be read on this terminal.
using ShiftUnresolvedCollections =
    std::function<QCoro::Task<QList<ShiftUnresolvedCollection>>(qint64 shiftId)>;

// An order still to be paid when the shift closes, as the close names it.
struct ShiftUnpaidOrder {
  qint64 orderId = 0;
  QString label;    // the order's number as the cashier reads it
  QString context;  // its table or pickup; may be empty
  qint64 amountMinor = 0;
  QString currency;
};

// The orders still to be paid; throws when they cannot be read.
using ShiftUnpaidOrders = std::function<QCoro::Task<QList<ShiftUnpaidOrder>>()>;

// What the shift screens are built with.
struct ShiftScreenServices {
  QPointer<ShiftController> controller;
  // The supervised abandon's manager check; without it a damaged command cannot be set aside.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  // The Z report after a completed close; the shift screens' own one when empty.
  ShiftZReportDialogFactory zReport;
  // The identity of the session as it is now; the open-shift entry stops when it changed
  // while the shift was refreshed. Without it only the controller's life is checked.
  std::function<PosSessionIdentity()> sessionIdentity = {};
  // The close names these before it closes the shift; without it the close cannot ask.
  ShiftUnresolvedCollections unresolvedCollections = {};
  // The close names these too, in the same one question; without it the close cannot ask.
  ShiftUnpaidOrders unpaidOrders = {};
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
