// The full invoice that replaces an order's original simplified cash invoice: the customer's
// details are saved once as a durable request, and that saved request is issued only after an
// explicit confirmation. A lost or unconfirmed answer is settled by reading the saved request
// again, never by issuing again.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <functional>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QAbstractButton;

namespace pos {

class OriginalBusinessController;
class OriginalBusinessOrderView;

// The dialog's context, bound by the opening function to the controller, the order view and the
// generation of the card.
struct OriginalInvoiceReplacementIssueCalls {
  std::function<bool()> isCurrent;
  std::function<bool()> canPrepare;
  std::function<QCoro::Task<OriginalInvoiceReplacementIssuance>()> read;
  std::function<QCoro::Task<OriginalInvoiceReplacementIssuance>(OriginalInvoiceReplacementIssuance,
                                                                FiscalCashInvoiceRecipient)>
      prepare;
  std::function<QCoro::Task<OriginalInvoiceReplacementIssuance>(OriginalInvoiceReplacementIssuance)>
      issue;
};

// The controller's issuance context check, authorization, read, preparation and issue for the
// view under the generation; without a controller nothing is current and every call fails.
OriginalInvoiceReplacementIssueCalls originalInvoiceReplacementIssueCalls(
    OriginalBusinessController* controller, const OriginalBusinessOrderView& view,
    qint64 generation);

class OriginalInvoiceReplacementIssueDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  OriginalInvoiceReplacementIssueDialog(QWidget* parent, QString language,
                                        OriginalInvoiceReplacementIssueCalls calls);

  // Refused while busy (the header's close, Escape and the back action too).
  void done(int result) override;
  bool busy() const { return busy_; }
  bool failed() const { return failed_; }
  const std::optional<OriginalInvoiceReplacementIssuance>& issuance() const { return issuance_; }
  const std::optional<CheckoutFiscalRecipient>& recipient() const { return recipient_; }

  // The dialog's acts; each does nothing unless its conditions hold.
  void read();
  void editRecipient();
  void prepare();
  void issue();

 protected:
  void barrierTapped() override {}

 private:
  friend struct OriginalInvoiceReplacementIssueRun;
  bool current() const { return calls_.isCurrent && calls_.isCurrent(); }
  bool mayPrepare() const { return calls_.canPrepare && calls_.canPrepare(); }
  bool newRequest() const { return !issuance_ || !issuance_->commandKey(); }
  // A chosen recipient that is complete for Spain and converts within the recipient's bounds.
  bool recipientReady() const;
  void render();
  QWidget* buildPage();

  QString lang_;
  OriginalInvoiceReplacementIssueCalls calls_;
  std::optional<OriginalInvoiceReplacementIssuance> issuance_;
  std::optional<CheckoutFiscalRecipient> recipient_;
  bool busy_ = true;
  bool failed_ = false;

  QWidget* body_;
  QWidget* page_ = nullptr;
  QAbstractButton* reload_;
  QAbstractButton* close_;
};

}  // namespace pos
