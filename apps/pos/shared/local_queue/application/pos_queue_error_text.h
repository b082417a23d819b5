// How a failure is written into a queue row and a processor's result.
#pragma once

#include <QString>
#include <exception>

#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

namespace pos {

// An error with a text of its own gives that text; an API failure or a print
// preflight failure gives a generic text naming its type.
QString posQueueErrorText(std::exception_ptr error);

// The queued requests' refusal table (sync and print rows, realtime acknowledgements): the
// common rule.
inline constexpr PosRefusalTable kPosQueueRefusals{};

// Whether the service refused a queued request for good: a 4xx it will answer the same way
// again. No answer, 401, 408, 429, a 409 without a named code, a malformed answer, any
// "IDEMPOTENCY_" code and 5xx leave the outcome open; so does any error that is no answer of
// the service at all.
bool posQueueRefusalIsDefinite(std::exception_ptr error);

}  // namespace pos
