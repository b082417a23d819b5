/*
 * Takes one task through prepare, open, send and close, with the close attempted whether or not
 * opening or sending failed.
 */
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"

namespace pos {

QCoro::Task<void> POSPrintAdapter::printJob(POSLocalQueueTask task) {
  auto preparing = preparePrintJob(std::move(task));
  std::unique_ptr<POSPreparedPrintJob> job = co_await preparing;
  // Kept for after the close, because a catch block cannot co_await.
  std::exception_ptr failure;
  try {
    auto opening = job->open();
    co_await opening;
    auto sending = job->send();
    co_await sending;
  } catch (...) {
    failure = std::current_exception();
  }
  auto closing = job->close();
  if (!failure) {
    co_await closing;
    co_return;
  }
  try {
    co_await closing;
  } catch (...) {
    // The print's own failure is the one that counts.
  }
  std::rethrow_exception(failure);
}

}  // namespace pos
