// The envelope and field checks the original operation receipts share: the keys every accepted
// operation answer opens with, one rule over a list of keys with the receipt's failure, the
// acceptance instant, and the stored text's bound and pairing. Each receipt names its own keys,
// failures and order of checks.
#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

namespace pos {

// The keys of every accepted original operation answer.
inline constexpr std::string_view kOriginalOperationReceiptKeys[] = {"contract",
                                                                     "version",
                                                                     "status",
                                                                     "scope",
                                                                     "authorization_no",
                                                                     "operation_id",
                                                                     "local_operation_id",
                                                                     "operation_key",
                                                                     "operation_type",
                                                                     "operation_sequence",
                                                                     "payload_sha256",
                                                                     "request_fingerprint",
                                                                     "staff_no",
                                                                     "occurred_at_utc"};
inline constexpr std::size_t kOriginalOperationReceiptKeyCount =
    std::size(kOriginalOperationReceiptKeys);

// A receipt's exact key set: the operation's keys, then the receipt's own.
template <std::size_t N>
constexpr std::array<std::string_view, kOriginalOperationReceiptKeyCount + N> originalReceiptKeys(
    const std::string_view (&own)[N]) {
  std::array<std::string_view, kOriginalOperationReceiptKeyCount + N> keys{};
  std::size_t at = 0;
  for (const std::string_view key : kOriginalOperationReceiptKeys) keys[at++] = key;
  for (const std::string_view key : own) keys[at++] = key;
  return keys;
}

using OriginalReceiptKeyList = std::span<const char* const>;

// One rule over each listed key of the answer, in the list's order, failing with `failure`.
void requireReceiptReferences(const nlohmann::ordered_json& answer, OriginalReceiptKeyList keys,
                              const OriginalRuleFailure& notText);
void requireReceiptUlids(const nlohmann::ordered_json& answer, OriginalReceiptKeyList keys,
                         const OriginalRuleFailure& failure);
void requireReceiptPositiveIntegers(const nlohmann::ordered_json& answer,
                                    OriginalReceiptKeyList keys,
                                    const OriginalRuleFailure& failure);
void requireReceiptDigests(const nlohmann::ordered_json& answer, OriginalReceiptKeyList keys,
                           const OriginalRuleFailure& failure);
inline void requireReceiptReferences(const nlohmann::ordered_json& answer,
                                     std::initializer_list<const char*> keys,
                                     const OriginalRuleFailure& notText) {
  requireReceiptReferences(answer, OriginalReceiptKeyList(keys.begin(), keys.size()), notText);
}
inline void requireReceiptUlids(const nlohmann::ordered_json& answer,
                                std::initializer_list<const char*> keys,
                                const OriginalRuleFailure& failure) {
  requireReceiptUlids(answer, OriginalReceiptKeyList(keys.begin(), keys.size()), failure);
}
inline void requireReceiptPositiveIntegers(const nlohmann::ordered_json& answer,
                                           std::initializer_list<const char*> keys,
                                           const OriginalRuleFailure& failure) {
  requireReceiptPositiveIntegers(answer, OriginalReceiptKeyList(keys.begin(), keys.size()),
                                 failure);
}
inline void requireReceiptDigests(const nlohmann::ordered_json& answer,
                                  std::initializer_list<const char*> keys,
                                  const OriginalRuleFailure& failure) {
  requireReceiptDigests(answer, OriginalReceiptKeyList(keys.begin(), keys.size()), failure);
}

// "accepted_at_utc" then "occurred_at_utc" as strict UTC instants, the acceptance not before the
// operation (`predates`); returns the acceptance.
FiscalInstant requireAcceptedAfterOccurred(const nlohmann::ordered_json& answer,
                                           const OriginalRuleFailure& instantRequired,
                                           const OriginalRuleFailure& instantInvalid,
                                           const OriginalRuleFailure& predates);

// A receipt's stored text: at most `bound` UTF-8 bytes (`exceedsBound`), then the stored pairing.
template <typename Receipt>
Receipt decodeBoundedStoredReceipt(const QString& stored, qint64 bound,
                                   const OriginalRuleFailure& exceedsBound,
                                   const OriginalRuleFailure& notObject,
                                   const OriginalRuleFailure& notCanonical) {
  if (textUtf8Bytes(stored) > bound) exceedsBound.raise();
  return decodeStoredPairing<Receipt>(
      stored, notObject,
      [](const nlohmann::ordered_json& object) { return Receipt::fromResponse(object); },
      notCanonical);
}

}  // namespace pos
