// The SIGKILL tests' child: this test program run again with only its disabled child entries,
// killed once it reports the file it works on and the parent sees it at the chosen point.
#pragma once

#include <signal.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace pos::test {

// In the child: tells the parent where the file is.
inline void reportFiscalKillFile(const QString& file) {
  std::printf("killpoint %s\n", file.toUtf8().constData());
  std::fflush(stdout);
}

// In the child: tells the parent where the file is, then waits to be killed. The file's name is
// read before the commit: a statement beside its open transaction would wait for it.
[[noreturn]] inline void awaitFiscalKill(const QString& file) {
  reportFiscalKillFile(file);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

struct FiscalKilledChild {
  QString file;       // as the child reported it; empty when it never reached the point
  QByteArray output;  // everything it printed, for the failure message
};

// Runs this program again with `filter` (its disabled child entries), `environment` added and
// TMPDIR at `folder`, and kills it with SIGKILL once it has reported its file and `reached`
// holds. The parent's events run meanwhile (a service double in the parent answers the child).
// Gives up after 60 s or when the child ends by itself.
inline FiscalKilledChild killFiscalChild(const QString& filter, const QString& folder,
                                         const QList<QPair<QString, QString>>& environment,
                                         const std::function<bool()>& reached = {}) {
  QProcess child;
  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : environment) variables.insert(name, value);
  variables.insert(QStringLiteral("TMPDIR"), folder);
  child.setProcessEnvironment(variables);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=") + filter});
  FiscalKilledChild killed;
  if (!child.waitForStarted()) return killed;
  const QByteArray marker("killpoint ");
  const auto atPoint = [&] {
    const qsizetype at = killed.output.indexOf(marker);
    return at >= 0 && killed.output.indexOf('\n', at) >= 0 && (!reached || reached());
  };
  QElapsedTimer waited;
  waited.start();
  while (!atPoint() && waited.elapsed() < 60000 && child.state() == QProcess::Running) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    child.waitForReadyRead(20);
    killed.output += child.readAllStandardOutput();
  }
  const bool ready = atPoint();
  // A child that ended by itself has no process id: kill(0) would hit this whole process group.
  const qint64 pid = child.processId();
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
  child.waitForFinished();
  killed.output += child.readAllStandardOutput() + child.readAllStandardError();
  if (ready) {
    const qsizetype start = killed.output.indexOf(marker) + marker.size();
    killed.file =
        QString::fromUtf8(killed.output.mid(start, killed.output.indexOf('\n', start) - start));
  }
  return killed;
}

}  // namespace pos::test
