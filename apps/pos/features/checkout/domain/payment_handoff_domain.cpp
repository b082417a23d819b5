/*
 * Returns the web domain from a macro that must expand to a string literal.
 */
#include "apps/pos/features/checkout/domain/payment_handoff.h"

namespace pos {

QString posCompiledWebDomain() { return QStringLiteral(QUORVANE_WEB_DOMAIN); }

}  // namespace pos
