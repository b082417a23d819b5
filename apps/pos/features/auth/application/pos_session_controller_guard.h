// What every identity operation of the session controller checks after each await: the
// controller may be gone by then, and the operation must not go on without it.
#pragma once

#include <QPointer>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos::session_guard {

using Self = QPointer<PosSessionController>;

inline void requireAlive(const Self& self) {
  if (!self) throw PosStateError(QStringLiteral("Local identity operation changed"));
}

}  // namespace pos::session_guard
