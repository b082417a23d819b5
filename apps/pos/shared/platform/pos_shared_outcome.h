// The outcome of one piece of work that several callers await: a QCoro::Task can be awaited only
// once, so the work's runner records its value or failure here and every waiter gets it.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace pos {

template <class T>
class PosSharedOutcome {
 public:
  // Resumes at once when the outcome is in; else when finish() comes.
  auto wait() {
    struct Wait {
      PosSharedOutcome* outcome;
      bool await_ready() const noexcept { return outcome->done_; }
      void await_suspend(std::coroutine_handle<> waiter) { outcome->waiters_.push_back(waiter); }
      void await_resume() const noexcept {}
    };
    return Wait{this};
  }
  void succeed(T value) { value_ = std::move(value); }
  void fail(std::exception_ptr error) { error_ = std::move(error); }
  // Marks the outcome in and resumes every waiter, in the order they came.
  void finish() {
    done_ = true;
    const std::vector<std::coroutine_handle<>> resumed = std::move(waiters_);
    waiters_.clear();
    for (const auto waiter : resumed) waiter.resume();
  }
  // The value, or the failure raised again.
  T get() const {
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }

 private:
  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace pos
