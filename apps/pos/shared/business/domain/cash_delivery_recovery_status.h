// How a supervisor's cash recovery authorization stands, as the reconciliation screen shows it.
#pragma once

#include <QString>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

namespace pos {

// "absent", the active request's own status ("pending", "denied"), "accepted" or "expired".
// Only an accepted authorization can be usable, and only an accepted or expired one names the
// end of its validity.
class CashDeliveryRecoveryStatus {
 public:
  // No active request: one shared value.
  static const CashDeliveryRecoveryStatus& absent();
  // An active request without an accepted reply: its status, never usable.
  static CashDeliveryRecoveryStatus ofRequest(QString status);
  static CashDeliveryRecoveryStatus accepted(FiscalInstant validUntilUtc, bool usable);
  // Accepted, but its recovery time can no longer be established.
  static CashDeliveryRecoveryStatus expired(FiscalInstant validUntilUtc);

  const QString& status() const { return status_; }
  bool usable() const { return usable_; }
  const std::optional<FiscalInstant>& validUntilUtc() const { return validUntilUtc_; }

  friend bool operator==(const CashDeliveryRecoveryStatus&,
                         const CashDeliveryRecoveryStatus&) = default;

 private:
  CashDeliveryRecoveryStatus(QString status, bool usable,
                             std::optional<FiscalInstant> validUntilUtc)
      : status_(std::move(status)), usable_(usable), validUntilUtc_(std::move(validUntilUtc)) {}

  QString status_;
  bool usable_;
  std::optional<FiscalInstant> validUntilUtc_;
};

}  // namespace pos
