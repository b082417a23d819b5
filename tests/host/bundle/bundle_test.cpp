// The built bundle as a user meets it: the program in a real X window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "tests/apps/pos/shared/await_task.h"
#include "tests/host/bundle/x11_probe.h"

namespace pos {
namespace {

const QString kBundle = QStringLiteral(QUORVANE_BUNDLE_DIR);
const QString kFiscalBundle = QStringLiteral(QUORVANE_FISCAL_BUNDLE_DIR);

QByteArray engineOf(const QString& bundle) {
  QFile file(QDir(bundle).filePath("data/libapp.so"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The terminal's window once it is on screen, or 0 when none came or the program ended first.
unsigned long awaitWindow(testing::X11Probe& x11, const QProcess& terminal) {
  unsigned long window = 0;
  const bool settled = pos::test::waitUntil(
      [&] {
        for (const auto& w : x11.visibleWindows())
          if (w.title == "Quorvane POS") window = w.id;
        return window != 0 || terminal.state() == QProcess::NotRunning;
      },
      30000);
  return settled ? window : 0;
}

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
  const bool shown = pos::test::waitUntil(
      [&] {
        ours.clear();
        for (const auto& w : x11.visibleWindows())
          if (w.title == "Quorvane POS") ours.push_back(w);
        return !ours.empty() || terminal.state() == QProcess::NotRunning;
      },
      30000);
  ASSERT_TRUE(shown);
  ASSERT_EQ(ours.size(), 1u) << terminal.readAllStandardError().toStdString();
  // No window manager runs: the window takes the whole screen itself.
  EXPECT_EQ(ours[0].size, x11.screenSize());
  EXPECT_EQ(ours[0].position, QPoint(0, 0));
  EXPECT_TRUE(x11.windowStates(ours[0].id).contains("_NET_WM_STATE_FULLSCREEN"));

  x11.requestClose(ours[0].id);
  ASSERT_TRUE(terminal.waitForFinished(15000));
  EXPECT_EQ(terminal.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(terminal.exitCode(), 0);
}

// Under a window manager the window asks to be maximised, keeping its title bar, and not for
// the full screen.
TEST(Bundle, AsksAWindowManagerToMaximiseItsWindow) {
  testing::Xvfb xvfb;
  const QString failure = xvfb.start();
  if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
  testing::X11Probe x11(xvfb.display());
  ASSERT_TRUE(x11.connected());
  x11.announceWindowManager();
  QTemporaryDir home;
  QProcess terminal;
  terminal.setProcessEnvironment(testing::terminalEnvironment(home.path(), xvfb.display()));
  terminal.start(QDir(kBundle).filePath("quorvane_pos"), {});
  ASSERT_TRUE(terminal.waitForStarted(5000));
  const unsigned long window = awaitWindow(x11, terminal);
  ASSERT_NE(window, 0u) << terminal.readAllStandardError().toStdString();
  const QStringList states = x11.windowStates(window);
  EXPECT_TRUE(states.contains("_NET_WM_STATE_MAXIMIZED_VERT")) << states.join(' ').toStdString();
  EXPECT_TRUE(states.contains("_NET_WM_STATE_MAXIMIZED_HORZ")) << states.join(' ').toStdString();
  EXPECT_FALSE(states.contains("_NET_WM_STATE_FULLSCREEN"));
  terminal.kill();
  terminal.waitForFinished(5000);
}

// The audio stack and the print spooler's library are opened on their first use: a window on
// screen has loaded none of them.
TEST(Bundle, ShowsItsWindowWithoutTheAudioAndSpoolerLibraries) {
  testing::Xvfb xvfb;
  const QString failure = xvfb.start();
  if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
  QTemporaryDir home;
  QProcess terminal;
  terminal.setProcessEnvironment(testing::terminalEnvironment(home.path(), xvfb.display()));
  terminal.start(QDir(kBundle).filePath("quorvane_pos"), {});
  ASSERT_TRUE(terminal.waitForStarted(5000));
  testing::X11Probe x11(xvfb.display());
  ASSERT_TRUE(x11.connected());
  const unsigned long window = awaitWindow(x11, terminal);
  ASSERT_NE(window, 0u) << terminal.readAllStandardError().toStdString();

  QFile maps(QStringLiteral("/proc/%1/maps").arg(terminal.processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  EXPECT_TRUE(mapped.contains("/libapp.so"));
  for (const char* library : {"/libQt6Multimedia.so", "/libQt6TextToSpeech.so", "/libpulse.so",
                              "/libpos_realtime_media.so", "/libcups.so"})
    EXPECT_FALSE(mapped.contains(library)) << library;
  // The sounds' module is there for when it is needed.
  EXPECT_TRUE(QFile::exists(QDir(kBundle).filePath("data/libpos_realtime_media.so")));

  x11.requestClose(window);
  ASSERT_TRUE(terminal.waitForFinished(15000));
  EXPECT_EQ(terminal.exitCode(), 0);
}

// The shipped engine holds neither the fiscal doubles nor the fiscal test terminal's composition,
// which opens the fiscal gates and adds the page of the original dialogs; the test terminal's
// engine holds both, so the scan finds what it looks for.
TEST(Bundle, TheShippedEngineHoldsNoFiscalDoubleNorTheOpenedFiscalGates) {
  const QByteArray shipped = engineOf(kBundle);
  const QByteArray fiscal = engineOf(kFiscalBundle);
  ASSERT_FALSE(shipped.isEmpty());
  ASSERT_FALSE(fiscal.isEmpty());
  for (const char* marker : {"FiscalCoreDouble", "FiscalClockDouble", "QUORVANE_FISCAL_TEST_CA",
                             "OriginalDialogOpener", "OriginalDialogsEntry"}) {
    EXPECT_FALSE(shipped.contains(marker)) << marker;
    EXPECT_TRUE(fiscal.contains(marker)) << marker;
  }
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
