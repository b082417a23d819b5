// The canonical texts of the final-consumption intents: the request a stored intent carries, and
// the stored intent holding it, each keeping only its canonical text.
#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <utility>

#include "apps/pos/shared/business/domain/original_record_rules.h"

namespace pos {

class LocalFiscalScope;

// The keys every settlement request of a prepaid order has, and those of every stored intent over
// one; each kind adds its own.
inline constexpr std::string_view kOriginalSettlementRequestKeys[] = {"version",
                                                                      "operation_key",
                                                                      "fiscal_operation_key",
                                                                      "source_order_operation_key",
                                                                      "source_content_sha256",
                                                                      "completion_operation_key",
                                                                      "order_no",
                                                                      "bill_no",
                                                                      "shift_no",
                                                                      "expected_version",
                                                                      "expected_bill_version",
                                                                      "source_fingerprint",
                                                                      "quote_fingerprint",
                                                                      "advance_operation_keys",
                                                                      "currency"};
inline constexpr std::string_view kOriginalSettlementIntentKeys[] = {
    "version",         "scope",           "staff_no", "request_json", "request_fingerprint",
    "prepared_at_utc", "authorization_no"};

// An exact key set: the shared keys, then the kind's own.
template <std::size_t M, std::size_t N>
constexpr std::array<std::string_view, M + N> originalSettlementKeys(
    const std::string_view (&shared)[M], const std::string_view (&own)[N]) {
  std::array<std::string_view, M + N> keys{};
  std::size_t at = 0;
  for (const std::string_view key : shared) keys[at++] = key;
  for (const std::string_view key : own) keys[at++] = key;
  return keys;
}

// What every such request reads from its text.
class OriginalIntentRequestText {
 public:
  const QString& encode() const { return encoded_; }
  nlohmann::ordered_json values() const;

  QString operationKey() const;
  QString sourceOrderOperationKey() const;
  QString orderNo() const;
  QString shiftNo() const;

 protected:
  explicit OriginalIntentRequestText(QString encoded) : encoded_(std::move(encoded)) {}
  QString field(const char* key) const;
  // The fingerprint binding the request to the installation and its control row's type.
  QString controlFingerprint(const LocalFiscalScope& scope, std::string_view controlType,
                             qint64 budget) const;

 private:
  QString encoded_;
};

// A stored intent over a `Request`: its "request_json" decoded again on every call.
template <typename Request>
class OriginalStoredIntentText {
 public:
  const QString& encode() const { return encoded_; }
  nlohmann::ordered_json values() const;
  Request request() const;
  QString staffNo() const;

 protected:
  explicit OriginalStoredIntentText(QString encoded) : encoded_(std::move(encoded)) {}

 private:
  QString encoded_;
};

// The request of a stored intent being read: its canonical text, bound to this scope and control
// type by the intent's fingerprint, else `changed`.
template <typename Request>
Request requireBoundIntentRequest(const nlohmann::ordered_json& intent,
                                  const LocalFiscalScope& scope,
                                  const OriginalRuleFailure& changed);

}  // namespace pos
