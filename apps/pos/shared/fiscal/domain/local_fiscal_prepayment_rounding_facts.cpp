/*
 * Checks the sources of a rounding request, builds the body that both rounding requests share, and
 * wraps the facts request and its answer. The two predicates only report true or false; the
 * constructor here turns a refusal into a format error before any request is assembled. Both the
 * request and the answer are kept as canonical text within one common budget.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"

#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kRoundingFactsMaxOriginals = 1000;

}  // namespace

// The comparison is exact and case-sensitive, so "Other" is refused.
bool isFiscalPrepaymentRoundingReason(const QString& reasonCode) {
  return reasonCode == QLatin1String("other") ||
         reasonCode == QLatin1String("refund_or_price_change");
}

// Only the count and the sizes are judged here; the texts are not parsed. A final request without
// "advances" makes at() throw instead of returning false.
bool areFiscalPrepaymentRoundingOriginals(
    const QStringList& originals, const FiscalCashFinalPrepaymentSnapshot& finalPrepayment) {
  const Json advances = finalPrepayment.values().at("advances");
  // Emptiness needs its own test, since zero originals would match zero advances.
  if (originals.isEmpty() || originals.size() > kRoundingFactsMaxOriginals ||
      static_cast<size_t>(originals.size()) != advances.size()) {
    return false;
  }
  // Both limits are needed: 200000 letters "é" pass the test on UTF-16 units but take 400000 bytes
  // in UTF-8, above the 262144 allowed.
  for (const QString& original : originals) {
    // Each UTF-16 unit takes at least one byte of UTF-8: a longer text is refused unconverted.
    if (original.isEmpty() || original.size() > kFiscalOriginalRecordMaxBytes ||
        static_cast<qint64>(fiscalUtf8(original).size()) > kFiscalOriginalRecordMaxBytes) {
      return false;
    }
  }
  return true;
}

// Returns an open object to which each caller adds its own members before encoding. It validates
// nothing, so the predicates must have passed first.
nlohmann::ordered_json fiscalPrepaymentRoundingRequest(
    const QStringList& originals, const LocalFiscalScope& scope,
    const FiscalCashFinalPrepaymentSnapshot& finalPrepayment,
    const nlohmann::ordered_json& trustedKeys) {
  Json texts = Json::array();
  // Keeps the caller's order, and keeps each original as a string so that its text is not
  // restructured.
  for (const QString& original : originals) texts.push_back(fiscalUtf8(original));
  Json request = Json::object();
  request["version"] = 1;
  request["input"] = readFiscalJson(finalPrepayment.encoded());
  request["originals"] = std::move(texts);
  request["trusted_keys"] = trustedKeys;
  request["scope"] = scope.toJson();
  return request;
}

FiscalPrepaymentRoundingFactsSnapshot::FiscalPrepaymentRoundingFactsSnapshot(
    const QStringList& originals, const QString& reasonCode, LocalFiscalScope scope,
    FiscalCashFinalPrepaymentSnapshot finalPrepayment, const nlohmann::ordered_json& trustedKeys)
    : scope_(std::move(scope)),
      finalPrepayment_(std::move(finalPrepayment)),
      reasonCode_(reasonCode) {
  scope_.validate();
  // Tested on the members, because scope and finalPrepayment were moved from in the initialiser
  // list.
  if (scope_.environment() != finalPrepayment_.environment() ||
      !areFiscalPrepaymentRoundingOriginals(originals, finalPrepayment_) ||
      !isFiscalPrepaymentRoundingReason(reasonCode_)) {
    throw PosFormatError(QStringLiteral("Exact rounding facts source required"));
  }
  Json request = fiscalPrepaymentRoundingRequest(originals, scope_, finalPrepayment_, trustedKeys);
  request["reason_code"] = fiscalUtf8(reasonCode_);
  encoded_ = fiscalCanonicalJson(request, kFiscalPrepaymentRoundingBudget);
}

FiscalPrepaymentRoundingFacts FiscalPrepaymentRoundingFacts::fromCore(const QString& text) {
  const PosAcceptedNote acceptedInput("FiscalPrepaymentRoundingFacts.fromCore", text);
  // The parsed answer is encoded again, so the stored text can differ in layout from the one
  // received.
  return FiscalPrepaymentRoundingFacts(
      fiscalCoreAnswerText(readFiscalJson(text), kFiscalPrepaymentRoundingBudget));
}

nlohmann::ordered_json FiscalPrepaymentRoundingFacts::values() const {
  return readFiscalJson(encoded_);
}

}  // namespace pos
