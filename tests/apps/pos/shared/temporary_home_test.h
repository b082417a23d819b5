// A test whose user folders point into a fresh temporary folder, so the real files are used.
#pragma once

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

namespace pos::test {

class TemporaryHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    QStandardPaths::setTestModeEnabled(false);
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
  }

  QTemporaryDir home_;
};

}  // namespace pos::test
