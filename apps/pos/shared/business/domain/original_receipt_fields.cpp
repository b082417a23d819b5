/*
 * Applies one field rule to each listed key of a receipt answer, or compares its two instants,
 * raising the failure the caller passed in. Keys are read in list order, so the first bad one ends
 * the check; an empty list passes.
 */
#include "apps/pos/shared/business/domain/original_receipt_fields.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/original_record_instants.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

void requireReceiptReferences(const Json& answer, OriginalReceiptKeyList keys,
                              const OriginalRuleFailure& notText) {
  // The key set has to be checked beforehand: at() throws the JSON library's exception for an
  // absent key, not notText.
  for (const char* key : keys) requireFiscalReference(answer.at(key), notText);
}

void requireReceiptUlids(const Json& answer, OriginalReceiptKeyList keys,
                         const OriginalRuleFailure& failure) {
  for (const char* key : keys) requireUlid(answer.at(key), failure);
}

void requireReceiptPositiveIntegers(const Json& answer, OriginalReceiptKeyList keys,
                                    const OriginalRuleFailure& failure) {
  for (const char* key : keys) requirePositiveSafeInteger(answer.at(key), failure);
}

void requireReceiptDigests(const Json& answer, OriginalReceiptKeyList keys,
                           const OriginalRuleFailure& failure) {
  for (const char* key : keys) requireSha256Hex(answer.at(key), failure);
}

FiscalInstant requireAcceptedAfterOccurred(const Json& answer,
                                           const OriginalRuleFailure& instantRequired,
                                           const OriginalRuleFailure& instantInvalid,
                                           const OriginalRuleFailure& predates) {
  // Read first, so its failure wins when both instants are malformed. This key is not among the
  // shared operation keys, so a receipt has to list it among its own.
  const FiscalInstant accepted =
      requireStrictUtcInstant(answer.at("accepted_at_utc"), instantRequired, instantInvalid);
  const FiscalInstant occurred =
      requireStrictUtcInstant(answer.at("occurred_at_utc"), instantRequired, instantInvalid);
  requireInstantNotBefore(accepted, occurred, predates);
  return accepted;
}

}  // namespace pos
