// The benefit operations of the ticket open in the cashier: a discount or gift on the selected
// draft line and the whole-ticket adjustment, kept in the draft and sent with the order; the
// promotion code, which for a loaded order is a durable command; and the refreshes the ticket
// panel asks for. Every call goes through one controller and keeps no state of its own.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

namespace pos {

class CashierController;
class CashierLoadedOrderPriceState;

// The loaded-order price operations of `controller`; none before the benefits area is given.
CashierLoadedOrderPriceState* cashierLoadedOrderPrices(const CashierController& controller);

class CashierBenefitOperations {
 public:
  explicit CashierBenefitOperations(CashierController* controller) : controller_(controller) {}

  // Of the selected line only (no selection: nothing). Within 0..the line's subtotal; a gift
  // or submitted line keeps what it has.
  void applySelectedLineDiscount(qint64 amountMinor, const QString& reason);
  void clearSelectedLineDiscount();
  // False while locked, without a selected line, for a blank reason or a submitted line.
  bool applySelectedLineGift(const QString& reason, const QString& reasonCode);
  void clearSelectedLineGift();
  // Within 0..the billable amount; 0 stores a plain "fixed" adjustment with no reason.
  void applyBillAdjustment(qint64 amountMinor, const QString& type, qint64 rateBasisPoints,
                           const std::optional<QString>& reason);
  void clearBillAdjustment();

  // A blank code clears the code (true). For a loaded order the loaded command runs; for a
  // new ticket the preview with the code decides. Never throws a service error.
  QCoro::Task<bool> validateAndApplyPromotionCode(QString code);
  // For a loaded order the removal starts and this returns at once.
  void clearPromotionCode();
  // The new ticket's preview now, when no order is loaded, draft lines exist, nothing is
  // submitting and the session is signed in; else false.
  QCoro::Task<bool> refreshNewOrderPreview();

 private:
  QPointer<CashierController> controller_;
};

}  // namespace pos
