// The crash tests' child: a terminal started beside the test (a `POS_TEST_HELPER`, or this test
// program again with its disabled child entries) that runs to a named point, says so on its
// output, and is killed there with SIGKILL; the test then reopens the file it left.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include "tests/support/test_function.h"

namespace pos::test {

// In the child: writes the line "<point> <detail>" (only "<point>" without a detail) at once.
void reportCrashPoint(const char* point, const QString& detail = {});

// In the child: reports the point, then waits to be killed there; the task never completes. A
// journal's step returns it to stop the command just before that step.
QCoro::Task<> stopAtCrashPoint(const char* point, QString detail = {});

// In the child, where no event loop may run any more (inside a statement): reports the point,
// then blocks until it is killed.
[[noreturn]] void blockAtCrashPoint(const char* point, const QString& detail = {});

// In the child: a command journal whose acknowledge stops at "acknowledging <key>", so that the
// child is killed with the service's answer in and nothing settled; the rest is `inner`'s. A
// journal with more steps forwards them in a class of its own.
template <class Journal, class Command>
class StoppedBeforeAcknowledgeJournal : public Journal {
 public:
  explicit StoppedBeforeAcknowledgeJournal(std::shared_ptr<Journal> inner)
      : inner_(std::move(inner)) {}
  QCoro::Task<Command> prepare(Command command) override {
    return inner_->prepare(std::move(command));
  }
  QCoro::Task<std::optional<Command>> findUnresolved(qint64 orderId, QString scopeKey,
                                                     QList<qint64> ids) override {
    return inner_->findUnresolved(orderId, std::move(scopeKey), std::move(ids));
  }
  QCoro::Task<> acknowledge(QString, QString commandKey) override {
    return stopAtCrashPoint("acknowledging", std::move(commandKey));
  }

 protected:
  std::shared_ptr<Journal> inner_;
};

// The same for a journal that also abandons a command under the cashier and a manager.
template <class Journal, class Command>
class StoppedBeforeAcknowledgeAbandoningJournal
    : public StoppedBeforeAcknowledgeJournal<Journal, Command> {
 public:
  using StoppedBeforeAcknowledgeJournal<Journal, Command>::StoppedBeforeAcknowledgeJournal;
  QCoro::Task<> abandon(QString scopeKey, QString commandKey, QString cashierStaffNo,
                        QString managerStaffNo) override {
    return this->inner_->abandon(std::move(scopeKey), std::move(commandKey),
                                 std::move(cashierStaffNo), std::move(managerStaffNo));
  }
};

// In the parent: the child, its output and its end.
class CrashChild {
 public:
  CrashChild() = default;
  CrashChild(const CrashChild&) = delete;
  CrashChild& operator=(const CrashChild&) = delete;
  ~CrashChild();  // a child still running is killed

  // Starts `program` (a helper's link) with `arguments`; false when it did not start.
  bool start(const QString& program, const QStringList& arguments);
  // Starts this test program again with only the entries `filter` names, its disabled ones
  // included, with `environment` added and TMPDIR at `folder`.
  bool startSelf(const QString& filter, const QString& folder,
                 const QList<QPair<QString, QString>>& environment);

  // Runs this process's events (a service double here answers the child) and reads the child's
  // output until `reached` holds, the child ends or `timeoutMs` passes; whether it holds.
  bool waitUntil(const pos::test::TestFunction<bool()>& reached, int timeoutMs = 60000);
  // The same until the output holds `text`.
  bool waitForOutput(const QByteArray& text, int timeoutMs = 60000);
  // What follows the first `point ` in the output up to the end of its line, once the line is
  // whole.
  std::optional<QString> pointDetail(const QByteArray& point) const;

  // Kills the child with SIGKILL where it stands and waits for its end; whether it was still
  // running. A child that ended by itself is left alone: it has no process id, and kill(0)
  // would hit this whole process group.
  bool kill();

  const QByteArray& output() const { return output_; }
  // Reads what the child has written so far, for a test that waits its own way; its output.
  const QByteArray& collect();
  // All the child wrote on both channels so far, for a failure message.
  std::string diagnostics();
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QByteArray output_;
  QByteArray errors_;
};

}  // namespace pos::test
