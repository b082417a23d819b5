// The cash asked for before the order card runs a cash command of the original business
// controller: a whole order's collection, a cash advance on an open order, or the final cash
// settlement of a prepaid order. The invoice recipient is demanded above 3,000.00 EUR. The only
// write made from here is the saving of the final settlement intent, through the caller.
#pragma once

#include <functional>
#include <memory>

#include "apps/pos/features/cashier/presentation/dialogs/original_input_dialog.h"
#include "apps/pos/features/checkout/domain/cash_tender.h"
#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/shared/business/domain/original_cash_input.h"

class QLabel;

namespace pos {

class CashTenderPanel;
class FiscalCashInvoiceRecipient;
class FiscalRecipientCard;

using OriginalCashRecipient = std::shared_ptr<const FiscalCashInvoiceRecipient>;

// The fixed Spanish policy of these dialogs: identity required above 300000 cents.
CheckoutFiscalPolicy originalCashPolicy(qint64 decidingMinor);

struct OriginalCashDialogSetup {
  enum class Mode { plain, prepayment, final };
  Mode mode = Mode::plain;
  // Plain: the order total; prepayment: the unpaid amount (the advance's limit); final: the
  // remainder of the settlement quote.
  qint64 amountMinor = 0;
  // What decides the recipient (prepayment: the order total; final: the quote's source total).
  qint64 fiscalTotalMinor = 0;
  bool prepared = false;                  // final: the intent is already saved
  OriginalCashRecipient presetRecipient;  // final: the saved intent's or the invoice's recipient
  // Final: saves the intent with the recipient; true when saved.
  std::function<QCoro::Task<bool>(OriginalCashRecipient)> onPrepare;
  // The controller's context check of the mode; empty counts as current.
  std::function<bool()> isContextCurrent;
};

class OriginalCashDialog : public OriginalInputDialog {
  Q_OBJECT
 public:
  OriginalCashDialog(QWidget* parent, QString langCode, OriginalCashDialogSetup setup);
  ~OriginalCashDialog() override;
  // The answer as entered; none while Confirm is disabled.
  std::optional<OriginalCashInput> input() const;
  bool prepared() const { return prepared_; }
  bool busy() const { return busy_; }
  const std::optional<CheckoutFiscalRecipient>& recipient() const { return recipient_; }
  // Re-checks everything, also the controller's context (call it when the controller changed).
  void refresh() override;

 protected:
  void confirm() override;

 private:
  bool isFinal() const { return setup_.mode == OriginalCashDialogSetup::Mode::final; }
  bool current() const { return !setup_.isContextCurrent || setup_.isContextCurrent(); }
  std::optional<qint64> principal() const;
  qint64 due() const;
  CashTenderState tender() const;
  bool recipientReady() const;
  bool recipientLocked() const;
  OriginalCashRecipient fiscalRecipient() const;
  void showRecipientCard();
  QCoro::Task<> editRecipient();
  QCoro::Task<> prepareIntent();

  OriginalCashDialogSetup setup_;
  CheckoutFiscalPolicy policy_;
  PosTextEditingController* tip_;
  PosTextEditingController* principal_ = nullptr;
  QString received_;
  bool prepared_;
  bool busy_ = false;
  bool editingRecipient_ = false;
  std::optional<CheckoutFiscalRecipient> recipient_;
  QWidget* cardSlot_ = nullptr;
  FiscalRecipientCard* card_ = nullptr;
  QWidget* saveBlock_ = nullptr;
  PosButton* save_ = nullptr;
  PosVirtualInputField* tipField_ = nullptr;
  CashTenderPanel* panel_ = nullptr;
};

QCoro::Task<std::optional<OriginalCashInput>> showOriginalCashInput(QWidget* context,
                                                                    qint64 amountMinor,
                                                                    QString langCode);
// Nothing, without a dialog, unless something is unpaid, the total covers it and the context
// is current.
QCoro::Task<std::optional<OriginalCashInput>> showOriginalCashPrepaymentInput(
    QWidget* context, std::function<bool()> isContextCurrent, QString langCode, qint64 unpaidMinor,
    qint64 orderTotalMinor);
// Nothing, without a dialog, unless something remains, the source total covers it and the
// context is current.
QCoro::Task<std::optional<OriginalCashInput>> showOriginalCashFinalPrepaymentInput(
    QWidget* context, qint64 amountMinor, OriginalCashRecipient presetRecipient, bool prepared,
    std::function<bool()> isContextCurrent, QString langCode,
    std::function<QCoro::Task<bool>(OriginalCashRecipient)> onPrepare, qint64 sourceTotalMinor);

}  // namespace pos
