#include "apps/pos/features/checkout/domain/checkout_result.h"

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
  return QStringLiteral("unknown");
}

CheckoutFailure::CheckoutFailure(CheckoutFailureKind kind, QString code, QString messageKey,
                                 std::optional<QString> sessionScope, std::optional<int> httpStatus)
    : kind_(kind),
      code_(std::move(code)),
      messageKey_(std::move(messageKey)),
      sessionScope_(std::move(sessionScope)),
      httpStatus_(httpStatus),
      what_((checkoutFailureKindName(kind_) + QLatin1Char(' ') + code_).toUtf8()) {}

bool checkoutRefusedForGood(const CheckoutFailure& failure) {
  const QString& code = failure.code();
  if (code.startsWith(QLatin1String("IDEMPOTENCY_"))) return false;
  if (!failure.httpStatus()) return false;  // made on this terminal: nothing was refused
  const int status = *failure.httpStatus();
  if (status < 400 || status >= 500 || status == 401 || status == 408 || status == 429)
    return false;
  if (status == 409)
    return !code.isEmpty() && code != QLatin1String("UNKNOWN_ERROR") &&
           code != QLatin1String("PAYMENT_COLLECTION_CONTEXT_CHANGED");
  return true;
}

bool checkoutRefusedOnEveryResend(const CheckoutFailure& failure) {
  return failure.code() == QLatin1String("PAYMENT_COLLECTION_CONTEXT_CHANGED") ||
         failure.code() == QLatin1String("IDEMPOTENCY_KEY_REUSED");
}

}  // namespace pos
