// The controller's part for submitting the ticket as an order (a create, or items appended to
// a loaded order) under one idempotency key with a sealed recovery record written first, and
// for restoring an unfinished submission after a restart.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/application/cashier_benefit_states.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_attempt.h"

namespace pos {

class CashierController;
struct PosVerifiedManager;

// The order a draft ticket became, for settlement and the split dialog.
struct SubmittedOrderReference {
  qint64 orderId = 0;
};

class CashierOrderSubmissionState {
 public:
  explicit CashierOrderSubmissionState(CashierController& controller);
  ~CashierOrderSubmissionState();

  // The ticket panel's submit; the outcome is in the state. In the demo session nothing is
  // sent and the ticket is cleared as "DEMO-" and five digits at most.
  QCoro::Task<> submitOrder(CashierBenefitApproval requestBenefitApproval,
                            OrderCapacityConfirm confirmOrderCapacity);
  // Submits and yields the order the service returned (a create read again after its
  // benefits), or nothing when nothing was confirmed. Never fails: every failure ends in the
  // state with `submitting` false.
  QCoro::Task<std::optional<nlohmann::ordered_json>> createOrderForSettlement(
      CashierBenefitApproval requestBenefitApproval, OrderCapacityConfirm confirmOrderCapacity);
  // The created order's id, for settlement; nothing when no order with an id came back.
  QCoro::Task<std::optional<SubmittedOrderReference>> createOrderReferenceForSettlement(
      CashierBenefitApproval requestBenefitApproval, OrderCapacityConfirm confirmOrderCapacity);
  // Once per build while authenticated: an unfinished submission's ticket comes back locked,
  // awaiting its resend. Always ends with `submitting` false.
  QCoro::Task<> restoreOriginalSubmission();

  // Where the pending record stands: resendable (a resend may still end it), unresolved (a
  // resend of it did not end it), foreign (another staff member's; only they resend it) or
  // unreadable (it cannot be opened at all).
  enum class RecoveryStanding { resendable, unresolved, foreign, unreadable };
  RecoveryStanding recoveryStanding() const { return standing_; }
  bool recoveryUnreadable() const { return standing_ == RecoveryStanding::unreadable; }
  void setRecoveryStanding(RecoveryStanding standing) { standing_ = standing; }
  // Raises a resendable record to unresolved; the other standings stay.
  void markUnresolved();
  // The ticket awaits a record that no resend here can end: a manager may set it aside.
  bool abandonAvailable() const;
  // Nobody but the record's owner resends it, and an unreadable record has nothing to resend.
  bool resendAllowed() const;
  // What the manager of a supervised abandon must hold: "order.update" for items appended to
  // a loaded order, else "order.create".
  QString abandonPermission() const;
  // Re-files this terminal's pending record under an abandoned key, with the manager's and the
  // cashier's staff numbers and the time, and frees the ticket. Only while abandonAvailable;
  // the caller has verified `manager` (another staff member holding abandonPermission), which
  // is checked again here; true when done.
  QCoro::Task<bool> abandonSubmission(PosVerifiedManager manager);

  // "This submission belongs to another staff member. …" in `langCode`.
  static QString foreignRecordNotice(const QString& langCode);

  const CashierOrderSubmissionAttempt& attempt() const { return *attempt_; }
  CashierOrderSubmissionAttempt& attempt() { return *attempt_; }

  // "The original submission needs confirmation. …" in `langCode`.
  static QString recoveryNotice(const QString& langCode);
  // A store failure before anything was sent, in `langCode`.
  static QString localFailureNotice(const QString& langCode);

 private:
  CashierController& controller_;
  std::unique_ptr<CashierOrderSubmissionAttempt> attempt_;
  qint64 restoredGeneration_ = -1;
  RecoveryStanding standing_ = RecoveryStanding::resendable;
};

}  // namespace pos
