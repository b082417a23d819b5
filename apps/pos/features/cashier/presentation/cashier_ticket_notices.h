// The notices the ticket's totals, submit bar and action bar share, in the cashier's language.
#pragma once

#include <QString>

namespace pos {

struct CashierState;

// The short name of the current ticket: the loaded order's ticket number, else "new".
QString cashierTicketLabel(const CashierState& state);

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
CashierLoadedRecoveryKind cashierLoadedRecoveryKind(const CashierState& state);
QString cashierLoadedRecoveryNotice(const CashierState& state, QStringView langCode);
// The element keys of the notice and of its retry button.
const char* cashierLoadedRecoveryNoticeKey(CashierLoadedRecoveryKind kind);
const char* cashierLoadedRecoveryRetryKey(CashierLoadedRecoveryKind kind);

}  // namespace pos
