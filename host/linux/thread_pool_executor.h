// Runs spooler calls off the GUI thread, so a slow printer never freezes the
// window, and answers on the GUI thread.
#pragma once

#include <QObject>
#include <QThreadPool>

#include "host/common/spooler_backend.h"

namespace pos {

class ThreadPoolSpoolerExecutor final : public SpoolerExecutor {
 public:
  ThreadPoolSpoolerExecutor();
  // Waits for running spooler calls; answers not yet delivered are dropped
  // (their results then answer "not implemented").
  ~ThreadPoolSpoolerExecutor() override;

  void run(std::function<MethodReply()> work,
           std::function<void(const MethodReply&)> answer) override;
  void after(std::chrono::milliseconds delay, std::function<void()> callback) override;

 private:
  QThreadPool pool_;
  QObject context_;  // lives on the GUI thread: answers are queued to it
};

}  // namespace pos
