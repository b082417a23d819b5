/*
 * Names the failure kinds, builds the failure object and reduces a failure to one refusal verdict.
 * Both public questions compare that same verdict, so at most one of them is true for a failure;
 * when neither is, the outcome is still open.
 */
#include "apps/pos/features/checkout/domain/checkout_result.h"

#include "apps/pos/features/checkout/domain/checkout_refusals.h"

namespace pos {

QString checkoutFailureKindName(CheckoutFailureKind kind) {
  switch (kind) {
    case CheckoutFailureKind::unauthenticated:
      return QStringLiteral("unauthenticated");
    case CheckoutFailureKind::forbidden:
      return QStringLiteral("forbidden");
    case CheckoutFailureKind::shiftRequired:
      return QStringLiteral("shiftRequired");
    case CheckoutFailureKind::validation:
      return QStringLiteral("validation");
    case CheckoutFailureKind::rejected:
      return QStringLiteral("rejected");
    case CheckoutFailureKind::network:
      return QStringLiteral("network");
    case CheckoutFailureKind::reconciliationRequired:
      return QStringLiteral("reconciliationRequired");
    case CheckoutFailureKind::unknown:
      return QStringLiteral("unknown");
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // checks enum switches can report a kind added without a name.
  return QStringLiteral("unknown");
}

// what_ reads the members kind_ and code_, because the code parameter has already been moved from.
// This relies on what_ being declared last, as members are initialised in declaration order.
CheckoutFailure::CheckoutFailure(CheckoutFailureKind kind, QString code, QString messageKey,
                                 std::optional<QString> sessionScope, std::optional<int> httpStatus)
    : kind_(kind),
      code_(std::move(code)),
      messageKey_(std::move(messageKey)),
      sessionScope_(std::move(sessionScope)),
      httpStatus_(httpStatus),
      what_((checkoutFailureKindName(kind_) + QLatin1Char(' ') + code_).toUtf8()) {}

namespace {

// A failure made on this terminal has no status: nothing was refused.
PosRefusalVerdict checkoutRefusalVerdict(const CheckoutFailure& failure) {
  return posRefusalVerdict(failure.httpStatus().value_or(0), failure.code(), kCheckoutRefusals);
}

}  // namespace

bool checkoutRefusedForGood(const CheckoutFailure& failure) {
  return checkoutRefusalVerdict(failure) == PosRefusalVerdict::refusedForGood;
}

bool checkoutRefusedOnEveryResend(const CheckoutFailure& failure) {
  return checkoutRefusalVerdict(failure) == PosRefusalVerdict::refusedOnEveryResend;
}

}  // namespace pos
