// The built bundle as a user meets it: the program in a real X window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "tests/host/bundle/x11_probe.h"

namespace pos {
namespace {

const QString kBundle = QStringLiteral(QUORVANE_BUNDLE_DIR);

TEST(Bundle, ShowsOneWindowAndExitsCleanlyWhenItIsClosed) {
  testing::Xvfb xvfb;
  const QString failure = xvfb.start();
  if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
  QTemporaryDir home;
  QProcess terminal;
  auto env = testing::terminalEnvironment(home.path(), xvfb.display());
  terminal.setProcessEnvironment(env);
  terminal.start(QDir(kBundle).filePath("quorvane_pos"), {"--ignored", "caf\xc3\xa9"});
  ASSERT_TRUE(terminal.waitForStarted(5000));

  testing::X11Probe x11(xvfb.display());
  ASSERT_TRUE(x11.connected());
  std::vector<testing::X11Window> ours;
  const bool shown = QTest::qWaitFor(
      [&] {
        ours.clear();
        for (const auto& w : x11.visibleWindows())
          if (w.title == "Quorvane POS") ours.push_back(w);
        return !ours.empty() || terminal.state() == QProcess::NotRunning;
      },
      30000);
  ASSERT_TRUE(shown);
  ASSERT_EQ(ours.size(), 1u) << terminal.readAllStandardError().toStdString();
  EXPECT_EQ(ours[0].size, QSize(1280, 720));
  EXPECT_EQ(ours[0].position, QPoint(10, 10));  // no window manager moves it here

  x11.requestClose(ours[0].id);
  ASSERT_TRUE(terminal.waitForFinished(15000));
  EXPECT_EQ(terminal.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(terminal.exitCode(), 0);
}

TEST(Bundle, ExitsWithOneWhenDataHoldsNoApp) {
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(QDir(kBundle).filePath("quorvane_pos"), dir.filePath("quorvane_pos")));
  QFile::setPermissions(dir.filePath("quorvane_pos"),
                        QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
  ASSERT_TRUE(QDir(dir.path()).mkdir("data"));
  QTemporaryDir home;
  QProcess terminal;
  auto env = testing::terminalEnvironment(home.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  terminal.setProcessEnvironment(env);
  terminal.start(dir.filePath("quorvane_pos"), {});
  ASSERT_TRUE(terminal.waitForFinished(15000));
  EXPECT_EQ(terminal.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(terminal.exitCode(), 1);
  EXPECT_TRUE(terminal.readAllStandardError().contains("Failed to create view controller."));
}

}  // namespace
}  // namespace pos
