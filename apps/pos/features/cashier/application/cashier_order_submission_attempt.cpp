/*
 * Sends one order request so that a repeat after a lost answer goes out under the same idempotency
 * key. The attempt holds four values that belong together: the body text, its key, the owner and
 * the scope. execute compares the first, third and fourth with the new request to decide whether
 * the key still fits, then runs the caller's prepare step and the send. restore fills the four
 * from a saved record, and complete clears them so that the next execute issues a fresh key. The
 * free functions at the end put the capacity question between two sends and plan the orders of a
 * split by items.
 */
#include "apps/pos/features/cashier/application/cashier_order_submission_attempt.h"

#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

// With status 0 or from 500 on, the request may have been acted on although no usable answer came
// back. A status such as 409 is an answer, so it goes to the caller at once without a resend.
bool outcomeUnknown(const PosApiException& error) {
  return error.statusCode() == 0 || error.statusCode() >= 500;
}

std::optional<nlohmann::ordered_json> parsedObject(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::optional<nlohmann::ordered_json> parsed = posParseJson(QByteArray::fromStdString(text));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// Sends once; on an unknown outcome waits and sends again, and that answer is final.
QCoro::Task<nlohmann::ordered_json> sendWithOneResend(CashierOrderSubmissionAttempt::Send send,
                                                      QString key) {
  // C++ does not allow co_await inside a catch block, so the handler just sets this flag and the
  // wait and the second send follow after it.
  bool resend = false;
  try {
    QCoro::Task<nlohmann::ordered_json> first = send(key);
    nlohmann::ordered_json answer = co_await first;
    co_return answer;
  } catch (const PosApiException& error) {
    if (!outcomeUnknown(error)) throw;
    resend = true;
  }
  if (resend) co_await QCoro::sleepFor(CashierOrderSubmissionAttempt::retryDelay);
  QCoro::Task<nlohmann::ordered_json> second = send(key);
  nlohmann::ordered_json answer = co_await second;
  co_return answer;
}

}  // namespace

QCoro::Task<nlohmann::ordered_json> CashierOrderSubmissionAttempt::execute(
    QString ownerHash, nlohmann::ordered_json body, Prepare prepare, QString scopeKey, Send send) {
  // The comparison is on text and ordered_json keeps insertion order, so the same fields built in
  // another order count as a different body and get a new key. Callers must build the body the
  // same way for a retry to keep its key.
  const std::string text = posCompactJson(body);
  if (originalKey_.isEmpty() || text != payloadJson_ || ownerHash != ownerScope_ ||
      scopeKey != recoveryScope_) {
    payloadJson_ = text;
    ownerScope_ = ownerHash;
    recoveryScope_ = scopeKey;
    originalKey_ = createPosIdempotencyKey(QStringLiteral("order-submit"));
  }
  // The key is copied before the first await because complete or restore may change the member
  // while prepare or the send is under way.
  const QString key = originalKey_;
  QCoro::Task<> preparing = prepare(key);
  co_await preparing;
  QCoro::Task<nlohmann::ordered_json> sending = sendWithOneResend(std::move(send), key);
  nlohmann::ordered_json answer = co_await sending;
  co_return answer;
}

std::optional<nlohmann::ordered_json> CashierOrderSubmissionAttempt::recoveryPayload(
    const QString& ownerHash) const {
  if (originalKey_.isEmpty() || ownerScope_ != ownerHash) return std::nullopt;
  return parsedObject(payloadJson_);
}

bool CashierOrderSubmissionAttempt::matchesRecoveryTarget(const QString& mode, qint64 appendOrderId,
                                                          const QString& scopeKey) const {
  // An empty scope is refused even when the held scope is empty too, so an attempt that holds
  // nothing cannot match by accident.
  if (scopeKey.isEmpty() || scopeKey != recoveryScope_ || originalKey_.isEmpty()) return false;
  const std::optional<nlohmann::ordered_json> payload = parsedObject(payloadJson_);
  if (!payload) return false;
  const auto storedMode = payload->find("mode");
  if (storedMode == payload->end() || !storedMode->is_string() ||
      storedMode->get_ref<const std::string&>() != mode.toStdString())
    return false;
  // A create has no target order to compare, so the mode is enough. For an append the stored
  // order_id must be an integer equal to appendOrderId: a body for order 17 does not match a
  // ticket appending to 18.
  if (mode != QLatin1String("append")) return true;
  const auto orderId = payload->find("order_id");
  return orderId != payload->end() && orderId->is_number_integer() &&
         orderId->get<qint64>() == appendOrderId;
}

void CashierOrderSubmissionAttempt::complete() {
  payloadJson_.clear();
  originalKey_.clear();
  ownerScope_.clear();
  recoveryScope_.clear();
}

void CashierOrderSubmissionAttempt::reviseBody(const QString& key,
                                               const nlohmann::ordered_json& body) {
  // A late revision for a key that has since been replaced or cleared must not overwrite the body
  // of the current one. After a revision, execute called with the revised body finds equal text
  // and keeps the key.
  if (originalKey_.isEmpty() || originalKey_ != key) return;
  payloadJson_ = posCompactJson(body);
}

void CashierOrderSubmissionAttempt::restore(const QString& key, const QString& ownerHash,
                                            const nlohmann::ordered_json& body,
                                            const QString& scopeKey) {
  if (key.isEmpty() || ownerHash.isEmpty())
    throw PosFormatError(QStringLiteral("Original submission identity unavailable"));
  payloadJson_ = posCompactJson(body);
  originalKey_ = key;
  ownerScope_ = ownerHash;
  recoveryScope_ = scopeKey;
}

namespace {

// The capacity refusal's mode when the service lets a cashier override it, else empty.
QString overridableCapacityMode(const PosApiException& error) {
  if (error.statusCode() != 409 ||
      error.code() != QLatin1String("ORDER_CAPACITY_CONFIRMATION_REQUIRED"))
    return {};
  const nlohmann::ordered_json* details = error.details();
  if (!details || !details->is_object()) return {};
  const auto canOverride = details->find("can_override");
  // A missing, non-boolean or false can_override yields an empty mode, which makes the caller
  // rethrow the refusal instead of asking the cashier.
  if (canOverride == details->end() || !canOverride->is_boolean() || !canOverride->get<bool>())
    return {};
  const auto mode = details->find("mode");
  if (mode == details->end() || !mode->is_string()) return {};
  const std::string& text = mode->get_ref<const std::string&>();
  return text == "block" || text == "warn" ? QString::fromStdString(text) : QString();
}

std::optional<QDateTime> capacityRetryAt(const PosApiException& error) {
  const nlohmann::ordered_json* details = error.details();
  if (!details || !details->is_object()) return std::nullopt;
  const auto retryAt = details->find("retry_at");
  if (retryAt == details->end() || !retryAt->is_string()) return std::nullopt;
  std::optional<QDateTime> parsed =
      posParseIso8601(QString::fromStdString(retryAt->get_ref<const std::string&>()));
  if (parsed) parsed = parsed->toUTC();
  return parsed;
}

}  // namespace

QCoro::Task<nlohmann::ordered_json> submitWithOrderCapacityConfirmation(
    std::optional<QString> overrideReason, std::function<bool()> isCurrent,
    std::function<void(QString)> onOverrideReason, OrderCapacityConfirm confirm,
    OrderCapacitySend send) {
  if (!isCurrent()) throw OrderCapacityConfirmationCancelled();
  std::optional<OrderCapacityConfirmation> question;
  try {
    QCoro::Task<nlohmann::ordered_json> first = send(overrideReason);
    nlohmann::ordered_json answer = co_await first;
    co_return answer;
  } catch (const PosApiException& error) {
    const QString mode = overridableCapacityMode(error);
    const bool reasonGiven = overrideReason && !overrideReason->isEmpty();
    // The refusal goes on unchanged when a reason was already part of the request, which limits
    // the question to one, and when there is no confirm function to ask with.
    if (mode.isEmpty() || reasonGiven || !confirm || !isCurrent()) throw;
    question = OrderCapacityConfirmation{mode, capacityRetryAt(error)};
  }
  QCoro::Task<std::optional<QString>> asking = confirm(*question);
  const std::optional<QString> answered = co_await asking;
  const QString reason = answered ? posTrim(*answered) : QString();
  if (!isCurrent() || reason.isEmpty()) throw OrderCapacityConfirmationCancelled();
  onOverrideReason(reason);
  // This send is outside the try block, so its failure reaches the caller as it is, without a
  // second question.
  QCoro::Task<nlohmann::ordered_json> second = send(reason);
  nlohmann::ordered_json answer = co_await second;
  co_return answer;
}

// When the split takes the whole bill, one group stays on the original order: 3 groups give a
// split count of 2 and a retained index of 2, the last counted from 0. A single group of a whole
// bill leaves nothing to split, so the policy is invalid. For a partial split, 3 groups give 3
// orders and no retained index.
ItemSplitSubmissionPolicy planItemSplitSubmission(bool consumesWholeBill, qint64 groupCount) {
  if (groupCount <= 0) return {};
  if (consumesWholeBill) {
    if (groupCount <= 1) return {};
    return {groupCount - 1, groupCount - 1};
  }
  return {groupCount, std::nullopt};
}

}  // namespace pos
