/*
 * Serves both ends of a crash test: the child prints a named point and parks there, while the
 * parent starts it, gathers its output and ends it with SIGKILL. The child's output reaches
 * output_ only through collect(), so waitUntil(), kill() and diagnostics() collect before they
 * answer. pointDetail() searches only what was collected earlier.
 */
#include "tests/support/crash_child.h"

#include <signal.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <chrono>
#include <cstdio>
#include <thread>
#include "tests/support/test_function.h"

namespace pos::test {

void reportCrashPoint(const char* point, const QString& detail) {
  if (detail.isEmpty())
    std::printf("%s\n", point);
  else
    std::printf("%s %s\n", point, detail.toUtf8().constData());
  // Output to a pipe is block buffered and SIGKILL runs no exit handlers, so an unflushed line
  // would never reach the waiting parent.
  std::fflush(stdout);
}

QCoro::Task<> stopAtCrashPoint(const char* point, QString detail) {
  reportCrashPoint(point, detail);
  for (;;) co_await QCoro::sleepFor(std::chrono::hours(1));
}

void blockAtCrashPoint(const char* point, const QString& detail) {
  reportCrashPoint(point, detail);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

CrashChild::~CrashChild() { kill(); }

bool CrashChild::start(const QString& program, const QStringList& arguments) {
  process_.start(program, arguments);
  return process_.waitForStarted();
}

bool CrashChild::startSelf(const QString& filter, const QString& folder,
                           const QList<QPair<QString, QString>>& environment) {
  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : environment) variables.insert(name, value);
  // Inserted last, so that the folder wins over a TMPDIR given in the environment list.
  variables.insert(QStringLiteral("TMPDIR"), folder);
  process_.setProcessEnvironment(variables);
  return start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=") + filter});
}

const QByteArray& CrashChild::collect() {
  output_ += process_.readAllStandardOutput();
  errors_ += process_.readAllStandardError();
  return output_;
}

bool CrashChild::waitUntil(const pos::test::TestFunction<bool()>& reached, int timeoutMs) {
  QElapsedTimer waited;
  waited.start();
  collect();
  while (!reached() && waited.elapsed() < timeoutMs && process_.state() == QProcess::Running) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A short wait for the child's output, so that the loop does not spin; the events of this
    // process run again within milliseconds.
    process_.waitForReadyRead(2);
    collect();
  }
  // Asked once more, because the last collect() may have brought the awaited text just as the
  // child ended or the time ran out.
  return reached();
}

bool CrashChild::waitForOutput(const QByteArray& text, int timeoutMs) {
  return waitUntil([&] { return output_.contains(text); }, timeoutMs);
}

std::optional<QString> CrashChild::pointDetail(const QByteArray& point) const {
  // With the output "saving 42\n" and the point "saving", the marker is found at 0, the detail
  // starts at 7 and ends at 9, which gives "42". A point reported without a detail has no space
  // after it and gives nullopt.
  const QByteArray marker = point + ' ';
  const qsizetype at = output_.indexOf(marker);
  if (at < 0) return std::nullopt;
  const qsizetype start = at + marker.size();
  const qsizetype end = output_.indexOf('\n', start);
  if (end < 0) return std::nullopt;
  return QString::fromUtf8(output_.mid(start, end - start));
}

bool CrashChild::kill() {
  const qint64 pid = process_.processId();
  const bool running = pid > 0 && process_.state() != QProcess::NotRunning;
  if (running) ::kill(static_cast<pid_t>(pid), SIGKILL);
  process_.waitForFinished();
  collect();
  return running;
}

std::string CrashChild::diagnostics() {
  collect();
  return (output_ + errors_).toStdString();
}

}  // namespace pos::test
