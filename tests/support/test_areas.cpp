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

namespace {
[[maybe_unused]] const bool gateWaitsLimited = [] {
  limitTestGateWaits();
  return true;
}();
}  // namespace

}  // namespace pos::test
