// A manager's consent at the terminal: the dialog asks the service for an approval request as
// it opens, the manager types their staff number and six-digit PIN, and the dialog closes with
// the one-time approval token. Closing without a token means nothing was approved.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_benefit_submission.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;

namespace pos {

class ManagerApprovalService;
class PosButton;
class PosSessionController;
struct PosSessionState;

// What is approved; fixed for the dialog's life.
struct ManagerApprovalInputs {
  QString approvalType;  // "discount_override", "gift_override", …
  QString targetType;    // "order", "order_item", …
  qint64 targetId = 0;
  QString actionLabel;  // shown in the subtitle
  qint64 amountMinor = 0;
  QString currency;
  QString reasonText;
  QString explanation;  // in bold above the instructions; empty: none
  std::optional<QString> cancelLabel;
  std::optional<QString> confirmLabel;
  QByteArray approvalContext = "{}";  // a JSON object sent with the request

  friend bool operator==(const ManagerApprovalInputs&, const ManagerApprovalInputs&) = default;
};

// Where the dialog reaches the session and the approval service. The service source answers
// the same object for as long as the session's client is unchanged, none without a client.
struct ManagerApprovalEnvironment {
  QPointer<PosSessionController> session;
  std::function<std::shared_ptr<ManagerApprovalService>()> service;
  QString langCode;
};

// The inputs of a benefit's approval: labels by operation, the exceeded limit as explanation.
ManagerApprovalInputs cashierBenefitApprovalInputs(const CashierBenefitApprovalRequest& request,
                                                   const QString& langCode);

class ManagerApprovalDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  ManagerApprovalDialog(QWidget* parent, ManagerApprovalEnvironment environment,
                        ManagerApprovalInputs inputs);
  ~ManagerApprovalDialog() override;

  bool isBusy() const { return busy_; }
  qint64 requestId() const { return requestId_; }
  const QString& staffNumber() const { return staffNo_; }
  int pinLength() const { return int(pin_.size()); }
  const QString& errorText() const { return errorText_; }
  const QString& approveKey() const { return approveKey_; }
  // True while the session and the approval service are the ones the dialog opened with.
  bool ownsSession() const;

  void setStaffNumber(const QString& staffNo);
  // A digit, or "back".
  void pressKey(const QString& key);
  void createRequest();
  void approve();
  void done(int r) override;

 signals:
  // Exactly once: the approval token, or none.
  void completed(const std::optional<QString>& token);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void windowSizeChanged(const QSize& window) override;

 private:
  struct Parts;
  ManagerApprovalDialog(QWidget* parent, ManagerApprovalEnvironment environment,
                        ManagerApprovalInputs inputs, Parts* parts);
  QCoro::Task<> runCreate();
  QCoro::Task<> runApprove(QString pin);
  void finishWith(const std::optional<QString>& token);
  void render();
  QString text(const char* key) const;
  QString changedLoginText() const;
  void reserveErrorLine(const QString& shown);

  ManagerApprovalEnvironment environment_;
  ManagerApprovalInputs inputs_;
  std::shared_ptr<ManagerApprovalService> service_;
  std::shared_ptr<const PosSessionState> originSession_;
  QByteArray requestContext_;
  QString createKey_;
  QString approveKey_;
  QString approveKeyOwner_;
  bool busy_ = false;
  bool requestFailed_ = false;
  QString errorText_;
  qint64 requestId_ = 0;
  QString approvalNo_;
  QString staffNo_;
  QString pin_;
  QWidget* body_;
  PosButton* staffField_;
  QList<QWidget*> dots_;
  QList<PosButton*> keys_;
  QLabel* error_;
  PosButton* cancel_;
  PosButton* confirm_;
};

// Opens the dialog (a tap outside does not close it) and completes with the token, or none.
QCoro::Task<std::optional<QString>> requestManagerApproval(QWidget* context,
                                                           ManagerApprovalEnvironment environment,
                                                           ManagerApprovalInputs inputs);
QCoro::Task<std::optional<QString>> requestCashierBenefitApproval(
    QWidget* context, ManagerApprovalEnvironment environment, CashierBenefitApprovalRequest request,
    QString langCode);

}  // namespace pos
