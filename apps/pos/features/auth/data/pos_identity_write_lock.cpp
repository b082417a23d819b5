#include "apps/pos/features/auth/data/pos_identity_write_lock.h"

#include <QTimer>

namespace pos {

bool PosIdentityWriteLock::Acquire::await_ready() const noexcept {
  if (shared->held) return false;
  shared->held = true;
  return true;
}

void PosIdentityWriteLock::Acquire::await_suspend(std::coroutine_handle<> waiter) {
  shared->waiters.push_back(waiter);
}

PosIdentityWriteLock::Hold::~Hold() {
  if (!shared_) return;
  if (shared_->waiters.empty()) {
    shared_->held = false;
    return;
  }
  // The lock passes straight to the next waiter; it runs on the next turn, not inside the
  // finishing holder's frame.
  auto next = shared_->waiters.front();
  shared_->waiters.pop_front();
  QTimer::singleShot(0, [next] { next.resume(); });
}

}  // namespace pos
