// The money commands' refusal table (payments, collections, splits).
#pragma once

#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

namespace pos {

// A 409 with the shift-changed code does not name a refusal: the service closed the shift the
// request names, and every resend meets that again, as it meets a key held for another body.
inline constexpr std::string_view kCheckoutUnnamedRefusalCodes[] = {
    "UNKNOWN_ERROR", "PAYMENT_COLLECTION_CONTEXT_CHANGED"};
inline constexpr std::string_view kCheckoutResendRefusalCodes[] = {
    "PAYMENT_COLLECTION_CONTEXT_CHANGED", "IDEMPOTENCY_KEY_REUSED"};

inline constexpr PosRefusalTable kCheckoutRefusals{
    .unnamedCodes = kCheckoutUnnamedRefusalCodes,
    .resendCodes = kCheckoutResendRefusalCodes,
};

}  // namespace pos
