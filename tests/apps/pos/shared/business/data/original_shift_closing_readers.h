// The readers a shift closing test closes with: no order has a final application, and the final
// controls and cash deliveries are the repository's own.
#pragma once

#include <memory>
#include <optional>

#include "tests/support/business_journal_fixture.h"

namespace pos::test {

inline std::shared_ptr<JournalFixtureReaders> closingReaders() {
  auto readers = std::make_shared<JournalFixtureReaders>();
  readers->finalApplicationForOrder = [](const QString&) {
    return std::optional<POSBusinessOperation>();
  };
  readers->productCashDeliveries = true;
  return readers;
}

}  // namespace pos::test
