/*
 * Sends session revocations through the repository and publishes the progress as a status with a
 * changed() signal. hold() keeps a revocation in memory until the next run, in which runOnce()
 * first hands the held ones to the repository and then sends. Both retry methods go through
 * inFlight_, so that runs follow one another and do not overlap. Each coroutine guards itself with
 * a QPointer, because the controller may be destroyed while it is suspended.
 */
#include "apps/pos/features/auth/application/pos_logout_controller.h"

#include <QPointer>

#include "apps/pos/features/auth/data/pos_revocation_journal.h"
#include "apps/pos/features/auth/data/pos_session_revocation_repository.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

POSLogoutController::POSLogoutController(std::shared_ptr<POSSessionRevocationRepository> repository,
                                         QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {
  if (!repository_) throw PosArgumentError(QStringLiteral("A revocation repository is required"));
}

// The status is stored before the signal, so a slot that reads it back sees the new one.
void POSLogoutController::publish(const POSLogoutStatus& status) {
  status_ = status;
  Q_EMIT changed();
}

// A revocation with a key already held is ignored: with 2 pending, holding a new one shows 3, and
// holding it again still shows 3.
void POSLogoutController::hold(const POSSessionRevocation& revocation) {
  const QString key = revocation.key();
  for (const auto& held : held_)
    if (held.key() == key) return;
  held_.append(revocation);
  POSLogoutStatus next = status_;
  next.pending += 1;
  publish(next);
}

QCoro::Task<> POSLogoutController::persistHeld() {
  QPointer<POSLogoutController> self(this);
  auto repository = repository_;
  while (self && !held_.isEmpty()) {
    const POSSessionRevocation next = held_.first();
    // The entry leaves held_ only after prepare() has succeeded. If it throws, the entry stays for
    // the next run and the exception ends the current one in runOnce().
    co_await repository->prepare(next);
    if (!self) co_return;
    // Another caller may have moved it meanwhile.
    for (qsizetype i = 0; i < held_.size(); ++i) {
      if (held_[i].key() == next.key()) {
        held_.removeAt(i);
        break;
      }
    }
  }
}

void POSLogoutController::localStorageIssue(bool value) {
  // Kept apart from the status because runOnce() rebuilds that: an issue reported here survives a
  // successful run until a caller passes false.
  localStorageIssue_ = value;
  POSLogoutStatus next = status_;
  next.localStorageIssue = value;
  publish(next);
}

// Gives true when the sending completed, false when it threw or the controller is gone. Exceptions
// are not passed on; they show up in the status.
QCoro::Task<bool> POSLogoutController::runOnce(bool manual, std::function<bool()> isCurrent,
                                               QString protectedStaffSessionToken,
                                               Recovery recovery) {
  QPointer<POSLogoutController> self(this);
  auto repository = repository_;
  {
    POSLogoutStatus next = status_;
    next.retrying = true;
    publish(next);
  }
  try {
    // Goes first so that the held revocations are with the repository before this run sends.
    co_await persistHeld();
    if (!self) co_return false;
    QCoro::Task<POSRevocationSummary> sending =
        recovery ? recovery() : repository->retry(isCurrent, manual, protectedStaffSessionToken);
    const POSRevocationSummary summary = co_await sending;
    if (!self) co_return false;
    // hold() may have been called during the sending, so the held ones are added to the
    // repository's count. This replaces the whole status and ends retrying.
    publish(POSLogoutStatus{summary.pending + heldCount(), summary.needsAction,
                            localStorageIssue_ || summary.localFailure, false});
    co_return true;
  } catch (...) {
  }
  // The run failed: keep the counts, show the storage problem.
  if (self) {
    POSLogoutStatus next = status_;
    // Set in the status only, not in localStorageIssue_, so the next successful run can clear it.
    next.localStorageIssue = true;
    next.retrying = false;
    publish(next);
  }
  co_return false;
}

QCoro::Task<> POSLogoutController::retry(std::function<bool()> isCurrent, bool manual,
                                         QString protectedStaffSessionToken) {
  QPointer<POSLogoutController> self(this);
  // A run already going may have read the journal before this caller's row was written:
  // let it end, then send again, so no revocation waits for the next retry.
  if (inFlight_ && !inFlight_->done()) {
    // Awaits a copy, since inFlight_ may be replaced meanwhile.
    const auto running = *inFlight_;
    co_await running.wait();
    if (!self) co_return;
  }
  // If two callers waited for the same run, the first to resume starts a new one and the second
  // joins it, so one extra run serves both.
  if (!inFlight_ || inFlight_->done()) {
    inFlight_ = PosSharedRun<bool>::start([self, manual, isCurrent, protectedStaffSessionToken]() {
      return self ? self->runOnce(manual, isCurrent, protectedStaffSessionToken, {})
                  : []() -> QCoro::Task<bool> { co_return false; }();
    });
  }
  const auto run = *inFlight_;
  co_await run.wait();
}

QCoro::Task<> POSLogoutController::retryWithCurrentTerminal(QString baseUrl,
                                                            std::function<bool()> isCurrent,
                                                            QString protectedStaffSessionToken,
                                                            qint64 terminalId,
                                                            QString terminalToken) {
  QPointer<POSLogoutController> self(this);
  // Waits until no run is left instead of joining one, because another run would not use this
  // terminal's id and token.
  while (self && inFlight_ && !inFlight_->done()) {
    const auto run = *inFlight_;
    co_await run.wait();
  }
  // The session may have changed during the wait, so isCurrent is asked again before anything
  // starts.
  if (!self || !isCurrent()) co_return;
  auto repository = repository_;
  Recovery recovery = [repository, baseUrl, isCurrent, protectedStaffSessionToken, terminalId,
                       terminalToken]() {
    return repository->retryWithCurrentTerminal(baseUrl, isCurrent, protectedStaffSessionToken,
                                                terminalId, terminalToken);
  };
  // No suspension lies between the loop's last check and this assignment, so no other run can slip
  // in between.
  inFlight_ = PosSharedRun<bool>::start([self, isCurrent, protectedStaffSessionToken, recovery]() {
    return self ? self->runOnce(true, isCurrent, protectedStaffSessionToken, recovery)
                : []() -> QCoro::Task<bool> { co_return false; }();
  });
  const auto run = *inFlight_;
  co_await run.wait();
}

std::shared_ptr<POSLogoutController> posCreateLogoutController(
    std::shared_ptr<POSLocalDatabase> database, std::shared_ptr<RecoveryCipher> cipher,
    POSSessionRevoker revoker, std::function<QDateTime()> clock) {
  // The clock is copied here and moved only in the next statement, so journal and repository share
  // the same time source.
  auto journal = std::make_shared<SqlPOSRevocationJournal>(std::move(database), clock);
  auto repository = std::make_shared<POSSessionRevocationRepository>(
      std::move(journal), std::move(cipher), std::move(revoker), std::move(clock));
  // Created without a QObject parent, since the shared pointer is the owner.
  return std::make_shared<POSLogoutController>(std::move(repository));
}

}  // namespace pos

#include "moc_pos_logout_controller.cpp"
