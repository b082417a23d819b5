// What the settlement and split benchmarks time against: the application, a service double on a
// free port with the terminal's shift open, and the settlement rig's files in a temporary folder.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "tests/apps/pos/features/checkout/application/settlement_rig.h"

namespace pos::bench {

struct BenchSettlementWorld {
  BenchSettlementWorld(int& argc, char** argv) : app(argc, argv) {}

  // False when the folder or the port could not be had.
  bool open() {
    if (!dir.isValid() || service.listen(0) == 0) return false;
    const qint64 shift = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    rig = std::make_unique<test::SettlementRig>(dir.path(), service, shift);
    return true;
  }

  QApplication app;
  QTemporaryDir dir;
  PosServiceDouble service;
  std::unique_ptr<test::SettlementRig> rig;
};

}  // namespace pos::bench
