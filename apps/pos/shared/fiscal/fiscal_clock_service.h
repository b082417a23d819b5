// The native fiscal core's monotonic clock.
#pragma once

#include <QCoroTask>
#include <QtGlobal>

#include "apps/pos/shared/fiscal/fiscal_core_channel.h"

namespace pos {

class BinaryMessenger;

// One reading: a counter that changes whenever the device restarts, and the milliseconds since
// that boot, which never decrease while the boot count stays.
struct FiscalClockReading {
  qint64 bootCount = 0;
  qint64 elapsedMillis = 0;
  friend bool operator==(const FiscalClockReading&, const FiscalClockReading&) = default;
};

class FiscalClock {
 public:
  virtual ~FiscalClock() = default;
  virtual QCoro::Task<FiscalClockReading> read() = 0;
};

// The clock behind the native core's channel. The core ships only with the Android build; on
// this build every read fails with PosUnsupportedError "Fiscal monotonic clock requires
// Android." and nothing is sent.
class AndroidFiscalClock final : public FiscalClock {
 public:
  explicit AndroidFiscalClock(BinaryMessenger* messenger) : messenger_(messenger) {}
  QCoro::Task<FiscalClockReading> read() override;

  const char* channel() const { return kPosFiscalCoreChannel; }
  BinaryMessenger* messenger() const { return messenger_; }

 private:
  BinaryMessenger* messenger_;  // the channel's; this build never sends on it
};

}  // namespace pos
