// The shared library of every area for the test programs; its content comes from the areas'
// archives, linked whole.

#include <QtGlobal>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/support/gate_wait_limit.h"

namespace pos::test {

void limitTestGateWaits() {
  POSLocalDatabase::limitGateWaits(kTestGateWaitLimit, [](const QString& refusal) {
    qCritical("Database gate: %s", qPrintable(refusal));
  });
}

ScopedGateWaitLimit::ScopedGateWaitLimit(std::chrono::milliseconds limit,
                                         std::function<void(const QString&)> exceeded) {
  POSLocalDatabase::limitGateWaits(limit, std::move(exceeded));
}

ScopedGateWaitLimit::~ScopedGateWaitLimit() { limitTestGateWaits(); }

namespace {
[[maybe_unused]] const bool gateWaitsLimited = [] {
  limitTestGateWaits();
  return true;
}();
}  // namespace

}  // namespace pos::test
