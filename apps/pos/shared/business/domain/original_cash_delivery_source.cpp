/*
 * Checks the values that a cash delivery record is built from. The two classes check themselves on
 * construction, mostly through deliveryReference and the fingerprint test, so code that receives
 * one need not repeat the checks. Reading a decision from JSON settles only its keys and value
 * types and leaves the content to the constructor.
 */
#include "apps/pos/shared/business/domain/original_cash_delivery_source.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kDeliveryReferenceTrimmed =
    OriginalRuleFailure::state(u"Exact original cash delivery reference required");
constexpr auto kDeliveryInteger =
    OriginalRuleFailure::state(u"Invalid original cash delivery integer");
constexpr auto kDeliverySource =
    OriginalRuleFailure::state(u"Exact original cash delivery source required");
constexpr auto kDecisionShape = OriginalRuleFailure::state(u"Cash recovery decision differs");
// For a reason or fingerprint whose content is refused; a missing key, an extra key or a value
// that is not text raises kDecisionShape.
constexpr auto kDecisionEvidence =
    OriginalRuleFailure::state(u"Exact cash recovery evidence required");

constexpr std::string_view kDecisionKeys[] = {"command_key", "reason", "authorization_no",
                                              "fingerprint"};
// Counted in UTF-8 bytes, not characters: 500 letters "ä" take 1000 bytes and fit, 501 take 1002
// and do not.
constexpr qsizetype kDecisionReasonMaxBytes = 1000;

bool isDecisionReason(const QString& reason) {
  if (!isTrimmedText(reason) || textUtf8Bytes(reason) > kDecisionReasonMaxBytes) return false;
  // Trimming concerns only the ends, so a tab or line break inside the reason has to be found
  // here.
  return std::none_of(reason.begin(), reason.end(),
                      [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

}  // namespace

void deliveryReference(const QString& text) {
  // Runs first, so a text that breaks both rules is reported as an invalid fiscal reference.
  validateFiscalReference(text);
  if (posTrim(text) != text) kDeliveryReferenceTrimmed.raise();
}

void deliveryInteger(qint64 value, qint64 maximum) {
  // Both ends are included: with a maximum of 3, the values 1 and 3 pass while 0 and 4 fail.
  if (value < 1 || value > maximum) kDeliveryInteger.raise();
}

void deliveryInteger(const Json& value, qint64 maximum) {
  if (!isOriginalInteger(value, 1, maximum)) kDeliveryInteger.raise();
}

OriginalCashDeliverySource::OriginalCashDeliverySource(QString scopeKey, QString operationKey,
                                                       QString originalPayloadSha256)
    : scopeKey_(std::move(scopeKey)),
      operationKey_(std::move(operationKey)),
      originalPayloadSha256_(std::move(originalPayloadSha256)) {
  // Reads the members, because the parameters have already been moved from.
  if (!isFiscalFingerprint(scopeKey_) || !isFiscalFingerprint(originalPayloadSha256_)) {
    kDeliverySource.raise();
  }
  deliveryReference(operationKey_);
}

CashDeliveryRecoveryDecision::CashDeliveryRecoveryDecision(QString commandKey, QString reason,
                                                           QString authorizationNo,
                                                           QString fingerprint)
    : commandKey_(std::move(commandKey)),
      reason_(std::move(reason)),
      authorizationNo_(std::move(authorizationNo)),
      fingerprint_(std::move(fingerprint)) {
  deliveryReference(commandKey_);
  deliveryReference(authorizationNo_);
  if (!isDecisionReason(reason_) || !isFiscalFingerprint(fingerprint_)) kDecisionEvidence.raise();
}

CashDeliveryRecoveryDecision CashDeliveryRecoveryDecision::fromJson(const Json& values) {
  const PosAcceptedNote acceptedInput("CashDeliveryRecoveryDecision.fromJson", values);
  // Must come before the lookups below, as at throws the JSON library's own exception for a
  // missing key.
  requireExactKeySet(values, kDecisionKeys, kDecisionShape);
  return {requireText(values.at("command_key"), kDecisionShape),
          requireText(values.at("reason"), kDecisionShape),
          requireText(values.at("authorization_no"), kDecisionShape),
          requireText(values.at("fingerprint"), kDecisionShape)};
}

// Writes exactly the keys that fromJson demands, so a written decision can be read back.
Json CashDeliveryRecoveryDecision::toJson() const {
  Json json = Json::object();
  json["command_key"] = fiscalUtf8(commandKey_);
  json["reason"] = fiscalUtf8(reason_);
  json["authorization_no"] = fiscalUtf8(authorizationNo_);
  json["fingerprint"] = fiscalUtf8(fingerprint_);
  return json;
}

}  // namespace pos
