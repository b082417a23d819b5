// One order submission's idempotency key: kept while the body, the owner and the scope stay
// the same, resent once after a lost answer; and the order-capacity question, asked once,
// whose reason goes out with the same key.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace pos {

class CashierOrderSubmissionAttempt {
 public:
  static constexpr std::chrono::milliseconds retryDelay{250};
  using Prepare = std::function<QCoro::Task<>(QString key)>;
  using Send = std::function<QCoro::Task<nlohmann::ordered_json>(QString key)>;

  // Issues a new "order-submit" key unless one is held for the same body text, owner and
  // scope; then awaits `prepare`, then `send`. A PosApiException with status 0 or from 500 is
  // sent once more after `retryDelay` with the same key, and that second outcome is final.
  // Only locals are used after the first await: the attempt may go meanwhile.
  QCoro::Task<nlohmann::ordered_json> execute(QString ownerHash, nlohmann::ordered_json body,
                                              Prepare prepare, QString scopeKey, Send send);
  // A copy of the body the key was issued for, when a key is held for `ownerHash`.
  std::optional<nlohmann::ordered_json> recoveryPayload(const QString& ownerHash) const;
  bool matchesRecoveryTarget(const QString& mode, qint64 appendOrderId,
                             const QString& scopeKey) const;
  void complete();
  // The body now sent under `key` (the capacity override reason added); the key is kept.
  // Nothing when another key is held.
  void reviseBody(const QString& key, const nlohmann::ordered_json& body);
  // PosFormatError "Original submission identity unavailable" for an empty key or owner.
  void restore(const QString& key, const QString& ownerHash, const nlohmann::ordered_json& body,
               const QString& scopeKey);

  const QString& originalKey() const { return originalKey_; }
  const QString& ownerScope() const { return ownerScope_; }
  const QString& recoveryScope() const { return recoveryScope_; }
  const std::string& payloadJson() const { return payloadJson_; }

 private:
  std::string payloadJson_;  // the decoded payload is always this text parsed again
  QString originalKey_;
  QString ownerScope_;
  QString recoveryScope_;
};

// What the service said when it held an order back at its capacity threshold.
struct OrderCapacityConfirmation {
  QString mode;                      // "block" or "warn"
  std::optional<QDateTime> retryAt;  // UTC; none when missing or unreadable
};

// The cashier went back instead of giving a reason, or the operation is no longer current.
class OrderCapacityConfirmationCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Order capacity confirmation cancelled"; }
};

// Yields the override reason, or nothing when the cashier goes back.
using OrderCapacityConfirm =
    std::function<QCoro::Task<std::optional<QString>>(OrderCapacityConfirmation)>;
using OrderCapacitySend =
    std::function<QCoro::Task<nlohmann::ordered_json>(std::optional<QString> overrideReason)>;

// Sends with `overrideReason`; a 409 "ORDER_CAPACITY_CONFIRMATION_REQUIRED" that may be
// overridden ("block" or "warn") asks `confirm` once when no reason was given yet, hands the
// trimmed reason to `onOverrideReason` and sends again with it. A missing or empty reason, or
// a run no longer current, throws OrderCapacityConfirmationCancelled; a second refusal passes
// through.
QCoro::Task<nlohmann::ordered_json> submitWithOrderCapacityConfirmation(
    std::optional<QString> overrideReason, std::function<bool()> isCurrent,
    std::function<void(QString)> onOverrideReason, OrderCapacityConfirm confirm,
    OrderCapacitySend send);

// Which groups of a split by items go out as orders of their own.
struct ItemSplitSubmissionPolicy {
  qint64 splitGroupCount = 0;
  std::optional<qint64> retainedGroupIndex;
  bool isValid() const { return splitGroupCount > 0; }
};
ItemSplitSubmissionPolicy planItemSplitSubmission(bool consumesWholeBill, qint64 groupCount);

}  // namespace pos
