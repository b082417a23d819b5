// A test over a settlement rig: the service double with a shift open for its terminal, and the
// rig's stores in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

class SettlementRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NE(service_.listen(0), 0);
    shiftId_ = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
    rig_ = std::make_unique<SettlementRig>(dir_.path(), service_, shiftId_);
  }

  QTemporaryDir dir_;
  PosServiceDouble service_;
  qint64 shiftId_ = 0;
  std::unique_ptr<SettlementRig> rig_;
};

}  // namespace pos::test
