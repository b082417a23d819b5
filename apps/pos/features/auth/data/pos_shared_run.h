// One run of awaited work that several callers can wait for: the first caller starts it, later
// callers join it, and all get the same value or failure.
#pragma once

#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pos {

template <class T>
class PosSharedRun {
  struct State {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  // Starts `body` at once; it runs to its end whether anybody waits or not.
  static PosSharedRun start(std::function<QCoro::Task<T>()> body) {
    PosSharedRun run;
    run.state_ = std::make_shared<State>();
    drive(run.state_, std::move(body));
    return run;
  }

  bool done() const { return !state_ || state_->done; }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> waiter) { state_->waiters.push_back(waiter); }
    T await_resume() const {
      if (state_->error) std::rethrow_exception(state_->error);
      return *state_->value;
    }

   private:
    std::shared_ptr<State> state_;
  };
  Awaiter wait() const { return Awaiter(state_); }

 private:
  static QCoro::Task<> drive(std::shared_ptr<State> state, std::function<QCoro::Task<T>()> body) {
    try {
      state->value.emplace(co_await body());
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done = true;
    const auto waiters = std::move(state->waiters);
    state->waiters.clear();
    for (auto waiter : waiters) waiter.resume();
  }

  std::shared_ptr<State> state_;
};

}  // namespace pos
