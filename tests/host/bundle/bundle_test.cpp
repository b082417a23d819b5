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

// A private X server on a display number it picks itself.
class Xvfb {
 public:
  QString start() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) return "Xvfb is not installed";
    process_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    if (!process_.waitForStarted(5000)) return "Xvfb did not start";
    QByteArray number;
    const bool ready = QTest::qWaitFor(
        [&] {
          number += process_.readAllStandardOutput();
          return number.contains('\n') || process_.state() == QProcess::NotRunning;
        },
        10000);
    if (!ready || !number.contains('\n')) return "Xvfb did not report its display";
    display_ = ":" + QString::fromLatin1(number.trimmed());
    return {};
  }
  ~Xvfb() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(2000);
  }
  const QString& display() const { return display_; }

 private:
  QProcess process_;
  QString display_;
};

QProcessEnvironment terminalEnvironment(const QTemporaryDir& home) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_RUNTIME_DIR", home.path());
  return env;
}

TEST(Bundle, ShowsOneWindowAndExitsCleanlyWhenItIsClosed) {
  Xvfb xvfb;
  const QString failure = xvfb.start();
  if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
  QTemporaryDir home;
  QProcess terminal;
  auto env = terminalEnvironment(home);
  env.insert("DISPLAY", xvfb.display());
  env.insert("QT_QPA_PLATFORM", "xcb");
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
  auto env = terminalEnvironment(home);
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
