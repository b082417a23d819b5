/*
 * Turns a decoded rounding request, and the stored preparation that carries it, into canonical
 * text once their fields pass a fixed run of checks. The request checks its key set first, then
 * single fields, then that its identities differ from each other. The stored intent checks the
 * scope and its own fields before the request inside it is read and bound to that scope. Neither
 * object keeps parsed fields, so getters read values out of the text again.
 */
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"

#include <QSet>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/pos/shared/business/domain/original_intent_request.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Shared by the request text, the stored intent text and the control fingerprint, so changing it
// moves all three limits together.
constexpr qint64 kRoundingIntentBudget = 262144;
constexpr std::size_t kRoundingMaxAdvances = 1000;

constexpr auto kRoundingRequestKeys =
    originalSettlementKeys(kOriginalSettlementRequestKeys, {"reason_code", "kind"});
// The shared settlement keys plus the two added here; fromJson reads each of the 17. A shared list
// that grows or shrinks stops the build until the checks below are matched to it.
static_assert(kRoundingRequestKeys.size() == 17);

constexpr auto kRoundingIntentKeys =
    originalSettlementKeys(kOriginalSettlementIntentKeys, {"authorization_fingerprint"});
static_assert(kRoundingIntentKeys.size() == 8);

constexpr auto kRoundingFieldsFailure =
    OriginalRuleFailure::format(u"Exact bounded rounding command fields required");
constexpr auto kRoundingReferenceFailure =
    OriginalRuleFailure::format(u"Original rounding reference required");
constexpr auto kRoundingShaFailure = OriginalRuleFailure::format(u"Original SHA-256 required");
constexpr auto kRoundingChangedFailure =
    OriginalRuleFailure::format(u"Original rounding preparation changed");

// Tests the type first because get_ref throws on a value that is not a string; here such a value
// just compares unequal and the caller raises its own failure.
bool roundingIsText(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

QString roundingReference(const Json& value) {
  return requireFiscalReference(value, kRoundingReferenceFailure);
}

}  // namespace

OriginalPrepaymentRoundingIntentRequest OriginalPrepaymentRoundingIntentRequest::fromJson(
    const Json& value) {
  const PosAcceptedNote acceptedInput("OriginalPrepaymentRoundingIntentRequest.fromJson", value);
  // Has to come before the at() calls below, which throw the JSON library's own exception for an
  // absent key instead of a rounding failure.
  requireExactKeySet(value, kRoundingRequestKeys, kRoundingFieldsFailure);
  const Json& reason = value.at("reason_code");
  if (!isOriginalInteger(value.at("version"), 1, 1) ||
      !roundingIsText(value.at("currency"), "EUR") ||
      !roundingIsText(value.at("kind"), "prepayment_rounding_adjustment") ||
      !(roundingIsText(reason, "other") || roundingIsText(reason, "refund_or_price_change"))) {
    OriginalRuleFailure::format(u"Exact tax-only rounding request required").raise();
  }
  // Collects the values that must differ from each other; a duplicate leaves the set smaller than
  // the number of inserts, which the size check further down detects.
  QSet<QString> identities;
  for (const char* key : {"operation_key", "fiscal_operation_key"}) {
    roundingReference(value.at(key));
    identities.insert(requireUlid(
        value.at(key), OriginalRuleFailure::format(u"Stable rounding command ULID required")));
  }
  for (const char* key : {"source_order_operation_key", "completion_operation_key", "order_no",
                          "bill_no", "shift_no"}) {
    roundingReference(value.at(key));
  }
  for (const char* key : {"source_content_sha256", "source_fingerprint", "quote_fingerprint"}) {
    requireSha256Hex(value.at(key), kRoundingShaFailure);
  }
  for (const char* key : {"expected_version", "expected_bill_version"}) {
    requirePositiveSafeInteger(
        value.at(key), OriginalRuleFailure::format(u"Actual rounding source version required"));
  }
  const Json& advances = value.at("advance_operation_keys");
  if (!advances.is_array() || advances.empty() || advances.size() > kRoundingMaxAdvances) {
    OriginalRuleFailure::format(u"Complete original advances required").raise();
  }
  for (const Json& advance : advances) identities.insert(roundingReference(advance));
  identities.insert(originalText(value.at("source_order_operation_key")));
  identities.insert(originalText(value.at("completion_operation_key")));
  // The 4 covers the operation, fiscal operation, source order and completion keys. With 2
  // advances the set must hold 6 entries; if one advance repeats the other, or equals the
  // completion key, it holds 5 and the request is refused.
  if (static_cast<std::size_t>(identities.size()) != advances.size() + 4) {
    OriginalRuleFailure::format(u"Distinct original rounding identities required").raise();
  }
  return OriginalPrepaymentRoundingIntentRequest(fiscalCanonicalJson(value, kRoundingIntentBudget));
}

QString OriginalPrepaymentRoundingIntentRequest::controlFingerprint(
    const LocalFiscalScope& scope) const {
  return OriginalIntentRequestText::controlFingerprint(
      scope, kOriginalPrepaymentRoundingControlType, kRoundingIntentBudget);
}

QString OriginalPrepaymentRoundingIntentRequest::fiscalOperationKey() const {
  return field("fiscal_operation_key");
}
QString OriginalPrepaymentRoundingIntentRequest::reasonCode() const { return field("reason_code"); }

LocalPrepaymentRoundingIntent LocalPrepaymentRoundingIntent::fromJson(
    const Json& value, const LocalFiscalScope& scope) {
  const PosAcceptedNote acceptedInput("LocalPrepaymentRoundingIntent.fromJson", value, [&] {
    return Json{{"scope", scope.toJson()}};
  });
  scope.validate();
  requireExactKeySet(value, kRoundingIntentKeys, kRoundingFieldsFailure);
  if (!isOriginalIntentHead(value, scope)) {
    OriginalRuleFailure::format(u"Original rounding preparation scope differs").raise();
  }
  roundingReference(value.at("staff_no"));
  roundingReference(value.at("authorization_no"));
  requireSha256Hex(value.at("authorization_fingerprint"), kRoundingShaFailure);
  constexpr auto timeFailure =
      OriginalRuleFailure::format(u"Exact authority UTC preparation time required");
  requireExactMillisecondUtcInstant(value.at("prepared_at_utc"), timeFailure, timeFailure);
  // The result is dropped: this call is made for its checks, and the text kept is built from the
  // whole object once they pass.
  requireBoundIntentRequest<OriginalPrepaymentRoundingIntentRequest>(value, scope,
                                                                     kRoundingChangedFailure);
  return LocalPrepaymentRoundingIntent(fiscalCanonicalJson(value, kRoundingIntentBudget));
}

// Parses the stored text on each call, under the same rule fromJson applied before the object
// could be built.
FiscalInstant LocalPrepaymentRoundingIntent::preparedAtUtc() const {
  constexpr auto timeFailure =
      OriginalRuleFailure::format(u"Exact authority UTC preparation time required");
  return requireExactMillisecondUtcInstant(values().at("prepared_at_utc"), timeFailure,
                                           timeFailure);
}

}  // namespace pos
