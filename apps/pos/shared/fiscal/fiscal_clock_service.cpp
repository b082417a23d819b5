/*
 * On this build the clock read always ends in an error and touches no channel.
 */
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

QCoro::Task<FiscalClockReading> AndroidFiscalClock::read() {
  throw PosUnsupportedError(QStringLiteral("Fiscal monotonic clock requires Android."));
  // Never reached, but it makes the function a coroutine: the exception is then kept in the task
  // and thrown when that is awaited, not out of the call itself.
  co_return FiscalClockReading{};
}

}  // namespace pos
