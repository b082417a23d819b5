/*
 * Builds each recovery status from fixed parts, so that text, usability and validity end agree:
 * the caller chooses usability for an accepted one, while the others are fixed as not usable, and
 * an end of validity is passed on just for accepted and expired.
 */
#include "apps/pos/shared/business/domain/cash_delivery_recovery_status.h"

namespace pos {

const CashDeliveryRecoveryStatus& CashDeliveryRecoveryStatus::absent() {
  static const CashDeliveryRecoveryStatus value(QStringLiteral("absent"), false, std::nullopt);
  return value;
}

CashDeliveryRecoveryStatus CashDeliveryRecoveryStatus::ofRequest(QString status) {
  return CashDeliveryRecoveryStatus(std::move(status), false, std::nullopt);
}

CashDeliveryRecoveryStatus CashDeliveryRecoveryStatus::accepted(FiscalInstant validUntilUtc,
                                                                bool usable) {
  return CashDeliveryRecoveryStatus(QStringLiteral("accepted"), usable, validUntilUtc);
}

CashDeliveryRecoveryStatus CashDeliveryRecoveryStatus::expired(FiscalInstant validUntilUtc) {
  return CashDeliveryRecoveryStatus(QStringLiteral("expired"), false, validUntilUtc);
}

}  // namespace pos
