// The split dialog's tests: a service double, a host window, and a terminal over a temp folder.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <optional>

#include "tests/apps/pos/features/cashier/split_dialogs/split_family_world.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

class SplitDialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NE(service_.listen(0), 0);
    shift_ = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
    host_.resize(1024, 768);
    host_.show();
  }

  // The terminal's repository and journals over the temp folder, as after a start.
  void startTerminal() {
    rig_ = std::make_unique<SettlementRig>(dir_.path(), service_, shift_);
    merges_ = std::make_shared<SqlBillMergeCommandJournal>(rig_->home.database);
  }

  RealSplitDialog* openWithMerges(qint64 orderId) {
    return openSplit(host_, splitServices(*rig_, merges_), orderId, running_);
  }

  static bool settles(RealSplitDialog* dialog) {
    return pos::test::waitUntil([dialog] { return !dialog->state().submitting; }, 5000);
  }

  QTemporaryDir dir_;
  PosServiceDouble service_;
  qint64 shift_ = 0;
  std::unique_ptr<SettlementRig> rig_;
  std::shared_ptr<SqlBillMergeCommandJournal> merges_;
  QWidget host_;
  std::optional<QCoro::Task<>> running_;
};

}  // namespace pos::test
