// Asks the service to queue the guest check of an order's open bill, creating the bill when the
// order has none. A bill creation keeps its idempotency key in the preferences store until a
// bill is obtained, so a lost answer never makes a second bill.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/features/checkout/data/checkout_repository.h"

namespace pos {

class POSPreferencesStore;
class RefundCommandContext;

struct GuestCheckPrintServiceOptions {
  std::function<std::shared_ptr<CheckoutRepository>()> repository;  // none while signed out
  // The command scope the stored creation keys belong to; none: a fresh key per creation.
  std::function<std::shared_ptr<const RefundCommandContext>()> context;
  std::shared_ptr<POSPreferencesStore> preferences;  // none: a fresh key per creation
};

// The two refusals made on the terminal; their message is the English text.
inline constexpr char kGuestCheckOrderClosed[] = "This order is already paid or closed.";
inline constexpr char kGuestCheckBillPaid[] = "This bill is already paid.";

// The text of a guest check failure in a language: this area's own refusals, text keys, then
// the service's codes and messages.
QString guestCheckFailureText(const QString& langCode, const CheckoutFailure& failure);

class GuestCheckPrintService {
 public:
  explicit GuestCheckPrintService(GuestCheckPrintServiceOptions options);

  // The number of print jobs the service queued (0: it had queued them already).
  CheckoutTask<qint64> printForOrder(qint64 orderId, qint64 preferredBillId = 0) const;

 private:
  GuestCheckPrintServiceOptions options_;
};

}  // namespace pos
