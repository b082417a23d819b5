// The replacement of a simplified invoice the cloud issued (F2) by a full invoice of this
// terminal, from the order detail: the action with its two entries, and the dialog that walks
// the one saved source request from the recipient to the accepted upload. Every step lives in
// the workflow's durable records, so the dialog can be closed and reopened at any point; a lost
// answer is settled by reading or looking up, never by a new request. In history mode the same
// dialog only reads and looks up the employee's earlier request.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_workflow.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QAbstractButton;

namespace pos {

class CashierDialogButton;
class CloudInvoiceReplacementSourceHistoryReader;

// The two providers the action watches for its document, and the manager check a supervised
// abandon signs in through.
struct CloudInvoiceReplacementProviders {
  // Each may yield none (not built yet, or nothing to offer); a failure counts as none.
  std::function<std::shared_ptr<CloudInvoiceReplacementWorkflow>()> workflow;
  std::function<std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader>()> history;
  // Calls `changed` on every change of either, for as long as `receiver` lives.
  std::function<void(QObject* receiver, std::function<void()> changed)> watch;
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
};

class CloudInvoiceReplacementOrderAction : public QWidget {
  Q_OBJECT
 public:
  CloudInvoiceReplacementOrderAction(CloudInvoiceReplacementProviders providers, QString documentNo,
                                     QString invoiceType, QString language, QString billLabel,
                                     QWidget* parent = nullptr);

  // Whether the document can ever show the action: an F2 with a stable cloud document number.
  static bool accepts(const QString& documentNo, const QString& invoiceType);
  CashierDialogButton* replaceButton() const { return replace_; }
  CashierDialogButton* historyButton() const { return history_; }

 private:
  void render();

  CloudInvoiceReplacementProviders providers_;
  QString documentNo_;
  QString invoiceType_;
  QString lang_;
  QString billLabel_;
  std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow_;
  std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader_;
  QWidget* content_ = nullptr;
  CashierDialogButton* replace_ = nullptr;
  CashierDialogButton* history_ = nullptr;
};

class CloudInvoiceReplacementDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  // Exactly one of `workflow` (replacement mode) and `reader` (history mode).
  CloudInvoiceReplacementDialog(QWidget* parent,
                                std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow,
                                std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader,
                                QString documentNo, QString language,
                                std::shared_ptr<PosSupervisedAbandonCheck> managerCheck = {});

  void done(int result) override;
  bool busy() const { return busy_; }
  bool failed() const { return failed_; }
  // A read of "Read local record" is under way.
  bool reading() const { return reads_ > 0; }
  bool historyMode() const { return !workflow_; }
  const std::optional<CloudInvoiceReplacementApplication>& application() const {
    return application_;
  }
  const std::optional<CloudInvoiceReplacementRecovery>& recovery() const { return recovery_; }
  const std::optional<CheckoutFiscalRecipient>& recipient() const { return recipient_; }

  // "Read local record": no busy flag of its own.
  void readLocal();
  void recipientAndPrepare();
  // "lookup", "prepare", "qualify", "stop", "resumeStop" or "local".
  void source(const QString& action);
  void issue();
  void synchronize(bool lookup);
  void abandonUnderSupervision();
  // Shows the state again (the reader's currency may have changed).
  void refresh() { render(); }

 protected:
  void barrierTapped() override {}

 private:
  friend struct CloudReplacementDialogRun;
  using Action = std::function<QCoro::Task<>(QPointer<CloudInvoiceReplacementDialog>)>;
  QString text(const char* key) const;
  bool shown() const { return isVisible(); }
  bool current() const;
  void run(Action action);
  void render();
  QWidget* buildPage();

  std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow_;
  std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader_;
  QString documentNo_;
  QString lang_;
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck_;
  std::optional<CloudInvoiceReplacementApplication> application_;
  std::optional<CloudInvoiceReplacementRecovery> recovery_;
  std::optional<CheckoutFiscalRecipient> recipient_;
  bool busy_ = true;
  bool failed_ = false;
  bool running_ = false;  // a Run action is in flight
  int reads_ = 0;         // reads of "Read local record" in flight

  QWidget* body_;
  QWidget* page_ = nullptr;
  QAbstractButton* close_;
};

// Shows the dialog modally (a tap outside does not close it); completes when it closes.
QCoro::Task<> showCloudInvoiceReplacementDialog(
    QWidget* context, std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow,
    std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader, QString documentNo,
    QString language, std::shared_ptr<PosSupervisedAbandonCheck> managerCheck = {},
    std::function<void(QObject*, std::function<void()>)> watch = {});

}  // namespace pos
