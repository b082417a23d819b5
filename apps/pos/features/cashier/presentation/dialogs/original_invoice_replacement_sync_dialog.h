// The issued full invoice replacements of an order with their upload state; an upload whose
// outcome is not confirmed is continued, after a confirmation, only from the request captured
// for it.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <functional>

#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QAbstractButton;

namespace pos {

class OriginalBusinessController;
class OriginalBusinessOrderView;

// The dialog's context, bound by the opening function to the controller, the order view and the
// generation of the card.
struct OriginalInvoiceReplacementSyncCalls {
  std::function<bool()> isCurrent;
  std::function<QCoro::Task<QList<OriginalInvoiceReplacementRecovery>>()> read;
  std::function<QCoro::Task<>(OriginalInvoiceReplacementRecovery)> resume;
};

// The controller's replacement context check, recovery read and resumption for the view under
// the generation; without a controller nothing is current and every call fails.
OriginalInvoiceReplacementSyncCalls originalInvoiceReplacementSyncCalls(
    OriginalBusinessController* controller, const OriginalBusinessOrderView& view,
    qint64 generation);

class OriginalInvoiceReplacementSyncDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  OriginalInvoiceReplacementSyncDialog(QWidget* parent, QString language,
                                       OriginalInvoiceReplacementSyncCalls calls);

  // Refused while busy (the header's close, Escape and the back action too).
  void done(int result) override;
  bool busy() const { return busy_; }
  bool failed() const { return failed_; }
  const QList<OriginalInvoiceReplacementRecovery>& recoveries() const { return recoveries_; }

  // The dialog's acts; each does nothing unless its conditions hold.
  void read();
  void resume(const OriginalInvoiceReplacementRecovery& recovery);

 protected:
  void barrierTapped() override {}

 private:
  friend struct OriginalInvoiceReplacementSyncRun;
  bool current() const { return calls_.isCurrent && calls_.isCurrent(); }
  void render();
  QWidget* buildPage();

  QString lang_;
  OriginalInvoiceReplacementSyncCalls calls_;
  QList<OriginalInvoiceReplacementRecovery> recoveries_;
  bool busy_ = true;
  bool failed_ = false;

  QWidget* body_;
  QWidget* page_ = nullptr;
  QAbstractButton* check_;
  QAbstractButton* close_;
};

}  // namespace pos
