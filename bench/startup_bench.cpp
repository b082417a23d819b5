// Process start to first frame of the bundle, as a user sees it: the time until
// its window is viewable on a private X server. Median of 10 runs.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "tests/host/bundle/x11_probe.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QProcess xvfb;
  xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
  if (!xvfb.waitForStarted(5000) || !xvfb.waitForReadyRead(10000)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const QString display = ":" + QString::fromLatin1(xvfb.readAllStandardOutput().trimmed());
  auto x11Holder = std::make_unique<pos::testing::X11Probe>(display);
  auto& x11 = *x11Holder;
  QTemporaryDir home;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("HOME", home.path());
  env.insert("XDG_RUNTIME_DIR", home.path());

  std::vector<double> runs;
  for (int i = 0; i < 10; ++i) {
    QProcess terminal;
    terminal.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    terminal.start(QDir(QStringLiteral(QUORVANE_BUNDLE_DIR)).filePath("quorvane_pos"), {});
    unsigned long window = 0;
    while (window == 0 && timer.elapsed() < 30000) {
      for (const auto& w : x11.visibleWindows())
        if (w.title == "Quorvane POS") window = w.id;
      if (window == 0) QThread::usleep(500);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (window == 0) {
      std::fprintf(stderr, "run %d: no window\n", i);
      return 1;
    }
    runs.push_back(ms);
    x11.requestClose(window);
    terminal.waitForFinished(10000);
  }
  std::sort(runs.begin(), runs.end());
  std::printf("start to first frame: median %.1f ms (min %.1f, max %.1f, 10 runs)\n",
              (runs[4] + runs[5]) / 2, runs.front(), runs.back());
  x11Holder.reset();  // before the server goes
  xvfb.terminate();
  xvfb.waitForFinished(5000);
  return 0;
}
