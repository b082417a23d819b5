// The notices the ticket's totals, submit bar and action bar share, in the cashier's language.
// Which of them a ticket shows is read from its state in the cashier (cashier_ticket_label.h).
#pragma once

#include <QString>

namespace pos {

QString cashierSubmissionRecoveryNotice(QStringView langCode);
QString cashierLoadedOrderFactsNotice(QStringView langCode);

// Which unconfirmed loaded-order change the recovery notice speaks of, first pending first.
enum class CashierLoadedRecoveryKind {
  manualBenefit,
  membership,
  promotionCode,
  couponRedeem,
  couponVoid
};
QString cashierLoadedRecoveryNotice(CashierLoadedRecoveryKind kind, QStringView langCode);
// The element keys of the notice and of its retry button.
const char* cashierLoadedRecoveryNoticeKey(CashierLoadedRecoveryKind kind);
const char* cashierLoadedRecoveryRetryKey(CashierLoadedRecoveryKind kind);

}  // namespace pos
