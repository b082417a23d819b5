// A journal's database file in a fresh temporary folder, with statements run straight on it.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

// Gives a test a database file in its own temporary folder and runs single statements on it,
// waiting for each task to end so that test bodies stay plain sequential code.
class JournalFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  std::vector<PosResultRow> select(const QString& sql, std::vector<PosSqlValue> args = {}) {
    std::function<std::vector<PosResultRow>(PosSqlConnection&)> step =
        [sql, args](PosSqlConnection& c) { return c.select(sql, args); };
    return awaitTask(database_->run(std::move(step)));
  }
  void exec(const QString& sql, std::vector<PosSqlValue> args = {}) {
    std::function<void(PosSqlConnection&)> step = [sql, args](PosSqlConnection& c) {
      c.execute(sql, args);
    };
    awaitTask(database_->run(std::move(step)));
  }

  QTemporaryDir dir_;
  // Declared after dir_ because its path comes from there; members are destroyed in reverse order,
  // so this reference is released before the folder is removed.
  std::shared_ptr<POSLocalDatabase> database_ = std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(dir_.filePath("pos_local_queue.sqlite")));
};

}  // namespace pos::test
