// Runs spooler calls on a worker thread, so a slow printer never freezes the
// window, and answers on the window's thread.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "host/common/spooler_backend.h"

namespace pos {

class WorkerThreadExecutor final : public SpoolerExecutor {
 public:
  // Posted to the window when answers are ready.
  static constexpr UINT kAnswersReadyMessage = WM_APP + 0x51;

  explicit WorkerThreadExecutor(HWND window);
  // Waits for the running spooler call; calls not yet started, answers not yet
  // delivered and pending timers are dropped.
  ~WorkerThreadExecutor() override;
  WorkerThreadExecutor(const WorkerThreadExecutor&) = delete;
  WorkerThreadExecutor& operator=(const WorkerThreadExecutor&) = delete;

  void run(std::function<MethodReply()> work,
           std::function<void(const MethodReply&)> answer) override;
  void after(std::chrono::milliseconds delay, std::function<void()> callback) override;

  // For the window's message handler, on its thread: true when the message was
  // this executor's and has been handled.
  bool handleMessage(UINT message, WPARAM wparam);

 private:
  void work();

  HWND window_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> calls_;           // guarded by mutex_
  std::deque<std::function<void()>> answers_;         // guarded by mutex_
  bool stopping_ = false;                             // guarded by mutex_
  std::map<UINT_PTR, std::function<void()>> timers_;  // the window's thread only
  UINT_PTR nextTimer_ = 0x5100;
  std::thread worker_;
};

}  // namespace pos
