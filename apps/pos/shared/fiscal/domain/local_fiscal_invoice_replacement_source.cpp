/*
 * Builds the request for replacing the document of a cash sale and decodes the answer to it. The
 * snapshot constructor gathers the parts into one object and keeps its canonical text; the
 * source's fromCore checks the answer's own members, then leaves the plan to
 * FiscalInvoiceReplacementPlan::fromCore.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {

FiscalOriginalCashInvoiceReplacementSnapshot::FiscalOriginalCashInvoiceReplacementSnapshot(
    const LocalFiscalScope& scope, const nlohmann::ordered_json& trustedKeys,
    const QString& originalRecordJson, const nlohmann::ordered_json& cash,
    const nlohmann::ordered_json& replacement) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["version"] = 1;
  request["protocol"] = "original_fiscal_replacements_v1";
  request["scope"] = scope.toJson();
  request["trusted_keys"] = trustedKeys;
  // Goes in as one JSON string, not as a nested object, so its spacing and key order survive a
  // writer that sorts object keys.
  request["original_record_json"] = fiscalUtf8(originalRecordJson);
  request["cash"] = cash;
  request["replacement"] = replacement;
  // Throws PosStateError if the text passes the budget, and then no snapshot comes into being.
  encoded_ = fiscalCanonicalJson(request, kFiscalOriginalCashReplacementBudget);
}

FiscalOriginalCashInvoiceReplacementSource::FiscalOriginalCashInvoiceReplacementSource(
    QString encoded, FiscalInvoiceReplacementPlan plan)
    : encoded_(std::move(encoded)), plan_(std::move(plan)) {}

FiscalOriginalCashInvoiceReplacementSource FiscalOriginalCashInvoiceReplacementSource::fromCore(
    const QString& text, const FiscalInvoiceReplacementSnapshot& replacement) {
  const PosAcceptedNote acceptedInput("FiscalOriginalCashInvoiceReplacementSource.fromCore", text,
                                      [&] { return replacement.encoded(); });
  const nlohmann::ordered_json values = readFiscalJson(text);
  QString encoded = fiscalCoreAnswerText(values, kFiscalOriginalCashReplacementBudget);
  // Called for its check alone, so that sourceFingerprint() can later read the member from the
  // kept text.
  fiscalAnswerString(values, "source_fingerprint");
  const nlohmann::ordered_json& plan = fiscalAnswerMember(values, "plan");
  return FiscalOriginalCashInvoiceReplacementSource(
      std::move(encoded),
      FiscalInvoiceReplacementPlan::fromCore(
          fiscalCanonicalJson(plan, kFiscalOriginalCashReplacementBudget), replacement));
}

nlohmann::ordered_json FiscalOriginalCashInvoiceReplacementSource::values() const {
  return readFiscalJson(encoded_);
}

QString FiscalOriginalCashInvoiceReplacementSource::sourceFingerprint() const {
  return fiscalAnswerString(values(), "source_fingerprint");
}

}  // namespace pos
