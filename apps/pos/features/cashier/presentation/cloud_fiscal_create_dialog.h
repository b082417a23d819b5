// The invoice of a completed cloud order or settlement bill, issued afterwards from the order
// detail in the fiscal TEST environment: the action that opens it, and the dialog that checks
// the source with the service, asks for the recipient, confirms and issues. The request is saved
// before it is sent, so a lost answer is settled by querying or continuing that one request.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/features/fiscal/application/pos_cloud_fiscal_create_workflow.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QAbstractButton;

namespace pos {

class CashierDialogButton;

// The customer fields of a recipient: {} for the final consumer, else those of a recipient
// complete for Spain (PosFormatError "Incomplete Spanish invoice recipient" otherwise).
nlohmann::ordered_json cloudFiscalCustomerFields(
    const std::optional<CheckoutFiscalRecipient>& recipient);
// The recipient policy for a target of this total: identity required above the simplified
// invoice limit.
CheckoutFiscalPolicy cloudFiscalCreatePolicy(qint64 totalMinor);

// The session's workflow as the order detail sees it: asked again whenever `watch` says so.
struct CloudFiscalCreateWorkflowProvider {
  std::function<std::shared_ptr<POSCloudFiscalCreateWorkflow>()> read;
  // Calls `changed` on every change that may alter `read`, for as long as `receiver` lives.
  std::function<void(QObject* receiver, std::function<void()> changed)> watch;
};

class CloudFiscalCreateOrderAction : public QWidget {
  Q_OBJECT
 public:
  CloudFiscalCreateOrderAction(CloudFiscalCreateWorkflowProvider provider, QString sourceType,
                               QString language, QString billLabel, qint64 sourceId,
                               QWidget* parent = nullptr);

  // Whether a source of this type and id can ever show the action.
  static bool accepts(const QString& sourceType, qint64 sourceId);
  // The button while the action renders; none otherwise.
  CashierDialogButton* button() const { return button_; }

 private:
  void render();

  CloudFiscalCreateWorkflowProvider provider_;
  QString sourceType_;
  QString lang_;
  QString billLabel_;
  qint64 sourceId_;
  std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow_;
  CashierDialogButton* button_ = nullptr;
};

class CloudFiscalCreateDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  CloudFiscalCreateDialog(QWidget* parent, std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow,
                          QString sourceType, QString language, qint64 sourceId);

  void done(int result) override;
  bool busy() const { return busy_; }
  bool failed() const { return failed_; }
  const std::optional<POSCloudFiscalCreateCommand>& command() const { return command_; }
  const std::optional<POSCloudFiscalCreateResult>& result() const { return result_; }

  void prepareAndIssue();
  void query();
  void continueOriginal();

 protected:
  void barrierTapped() override {}

 private:
  friend struct CloudFiscalCreateDialogRun;
  using Action = std::function<QCoro::Task<>(QPointer<CloudFiscalCreateDialog>)>;
  QString text(const char* key) const;
  bool shown() const { return isVisible(); }
  void read();
  void run(Action action);
  void render();
  QWidget* buildPage();

  std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow_;
  QString sourceType_;
  QString lang_;
  qint64 sourceId_;
  std::optional<POSCloudFiscalCreateCommand> command_;
  std::optional<POSCloudFiscalCreateResult> result_;
  bool busy_ = true;
  bool failed_ = false;

  QWidget* body_;
  QWidget* page_ = nullptr;
  QAbstractButton* close_;
};

// Shows the dialog modally (a tap outside does not close it); completes when it closes.
QCoro::Task<> showCloudFiscalCreateDialog(QWidget* context,
                                          std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow,
                                          QString sourceType, QString language, qint64 sourceId);

}  // namespace pos
