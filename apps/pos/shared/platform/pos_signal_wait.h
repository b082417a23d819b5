// Waiting in a coroutine for a signal or a time-out, whichever comes first.
//
// QCoro's own wait with a time-out receives the signal through a queued call that it does not
// withdraw when the time-out resumes the coroutine first; a signal emitted just as the time runs
// out then reaches a wait that no longer exists. This wait ignores everything after its first
// outcome and resumes the coroutine on a later turn of the event loop, never inside an emit.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace pos {

template <typename... Args>
class PosSignalWait {
 public:
  // The signal's arguments; nothing after the time-out or when the sender is gone.
  using Result = std::optional<std::tuple<std::decay_t<Args>...>>;

  template <typename Sender, typename Owner>
  PosSignalWait(Sender* sender, void (Owner::*signal)(Args...), std::chrono::milliseconds timeout)
      : state_(std::make_shared<State>()) {
    State* state = state_.get();
    if (!sender) {
      state->done = true;
      return;
    }
    // Every connection has the receiver as its context, so none outlives the state.
    QObject* receiver = &state->receiver;
    state->connections[0] = QObject::connect(
        sender, signal, receiver,
        [state](Args... args) { state->finish(Result(std::in_place, args...)); });
    state->connections[1] = QObject::connect(sender, &QObject::destroyed, receiver,
                                             [state] { state->finish(std::nullopt); });
    state->connections[2] = QObject::connect(&state->timer, &QTimer::timeout, receiver,
                                             [state] { state->finish(std::nullopt); });
    state->timer.setSingleShot(true);
    state->timer.start(timeout);
  }

  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { state_->handle = handle; }
  Result await_resume() { return std::move(state_->result); }

 private:
  struct State {
    void finish(Result outcome) {
      if (done) return;
      done = true;
      result = std::move(outcome);
      timer.stop();
      // Each connection by its handle: a disconnect by receiver alone needs a sender.
      for (QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
      if (!handle) return;  // finished before the coroutine waited: it goes on at once
      QMetaObject::invokeMethod(
          &receiver, [this] { std::exchange(handle, {}).resume(); }, Qt::QueuedConnection);
    }

    QObject receiver;  // gone with the wait, and with it anything still queued for it
    QTimer timer;
    QMetaObject::Connection connections[3];
    std::coroutine_handle<> handle;
    Result result;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

// co_await posSignalOrTimeout(sender, &Sender::signal, timeout)
template <typename Sender, typename Owner, typename... Args>
PosSignalWait<Args...> posSignalOrTimeout(Sender* sender, void (Owner::*signal)(Args...),
                                          std::chrono::milliseconds timeout) {
  return PosSignalWait<Args...>(sender, signal, timeout);
}

}  // namespace pos
