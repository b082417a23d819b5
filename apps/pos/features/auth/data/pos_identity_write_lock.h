// A first-in first-out lock for coroutines on the event loop: identity operations run one at
// a time in the order they asked, and a failed holder never blocks the next one.
#pragma once

#include <coroutine>
#include <deque>
#include <memory>

namespace pos {

class PosIdentityWriteLock {
  struct Shared {
    bool held = false;
    std::deque<std::coroutine_handle<>> waiters;
  };

 public:
  // Releases the lock when destroyed (also when the holding coroutine fails).
  class Hold {
   public:
    explicit Hold(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Hold(Hold&& other) noexcept : shared_(std::move(other.shared_)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    std::shared_ptr<Shared> shared_;
  };

  struct Acquire {
    std::shared_ptr<Shared> shared;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiter);
    Hold await_resume() { return Hold(shared); }
  };

  PosIdentityWriteLock() : shared_(std::make_shared<Shared>()) {}

  // co_await lock.acquire() gives a Hold; the next waiter resumes on a later turn.
  Acquire acquire() const { return Acquire{shared_}; }
  bool isHeld() const { return shared_->held; }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace pos
