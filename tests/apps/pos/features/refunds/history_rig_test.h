// A test over a history rig: the service double holding the settled bill 70 and the rig's
// stores in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "tests/apps/pos/features/refunds/history_rig.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

class HistoryRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NE(service_.listen(0), 0);
    seedHistoryBill(service_);
    rig_ = std::make_unique<HistoryRig>(dir_.path(), service_.baseUrl());
  }

  QTemporaryDir dir_;
  PosServiceDouble service_;
  std::unique_ptr<HistoryRig> rig_;
};

}  // namespace pos::test
