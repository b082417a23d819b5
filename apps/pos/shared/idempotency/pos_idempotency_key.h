// The Idempotency-Key value every state-changing call to the service carries.
#pragma once

#include <QString>

namespace pos {

// "pos-" + operation + "-" + 16 secure random bytes in unpadded URL-safe base64 (22
// characters). A fresh key every call; callers that retry after a restart keep theirs.
// Throws PosStateError when the system's random source fails.
QString createPosIdempotencyKey(const QString& operation);

}  // namespace pos
