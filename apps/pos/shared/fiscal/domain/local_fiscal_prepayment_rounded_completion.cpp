/*
 * Turns a rounding correction and the advances behind it into one canonical request text, and
 * holds the core's answer as canonical text. The request constructor checks its sources first,
 * then extends the request body shared with the rounding facts by the correction and its evidence.
 * On the answer side each accessor parses the stored text again, and the receipt form swaps the
 * payment basis for its digest.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The scope is compared twice, on the upload object and inside its record text, so the two cannot
// name different scopes. The fingerprint's form is tested as well, because equality with the
// record alone would accept a malformed value present on both sides.
bool isRoundedCompletionCorrection(const Json& record, const LocalFiscalOriginalUpload& correction,
                                   const QString& scopeKey, const QString& fulfillmentReference,
                                   const QString& requestFingerprint) {
  return correction.scopeKey() == scopeKey &&
         isFiscalTextMember(record, "scope_key", fiscalUtf8(scopeKey)) &&
         isFiscalTextMember(record, "operation", "issue") &&
         isFiscalTextMember(record, "source_fact_reference", fiscalUtf8(fulfillmentReference)) &&
         isFiscalTextMember(record, "request_fingerprint", fiscalUtf8(requestFingerprint)) &&
         isFiscalFingerprint(requestFingerprint);
}

}  // namespace

// The body reads scope_, finalPrepayment_ and correction_ because the parameters of those values
// have already been moved from.
FiscalPrepaymentRoundedCompletionSnapshot::FiscalPrepaymentRoundedCompletionSnapshot(
    LocalFiscalOriginalUpload correction, const QString& fulfillmentReference,
    const QStringList& originals, const QString& reasonCode, const QString& requestFingerprint,
    LocalFiscalScope scope, FiscalCashFinalPrepaymentSnapshot finalPrepayment,
    const nlohmann::ordered_json& trustedKeys)
    : scope_(std::move(scope)),
      finalPrepayment_(std::move(finalPrepayment)),
      correction_(std::move(correction)) {
  scope_.validate();
  validateFiscalReference(fulfillmentReference);
  const Json record = readFiscalJson(correction_.recordJson());
  if (!record.is_object()) throw PosTypeError();
  const QString scopeKey = scope_.scopeKey();
  if (scope_.environment() != finalPrepayment_.environment() ||
      !areFiscalPrepaymentRoundingOriginals(originals, finalPrepayment_) ||
      !isRoundedCompletionCorrection(record, correction_, scopeKey, fulfillmentReference,
                                     requestFingerprint) ||
      !isFiscalPrepaymentRoundingReason(reasonCode)) {
    throw PosFormatError(QStringLiteral("Actual original rounding completion required"));
  }
  Json request = fiscalPrepaymentRoundingRequest(originals, scope_, finalPrepayment_, trustedKeys);
  // The record travels as a JSON string, not as a nested object, so its own characters are not
  // rearranged by the canonical writer.
  request["correction"] = fiscalUtf8(correction_.recordJson());
  request["evidence"] = Json{{"fulfillment_reference", fiscalUtf8(fulfillmentReference)},
                             {"request_fingerprint", fiscalUtf8(requestFingerprint)},
                             {"reason_code", fiscalUtf8(reasonCode)}};
  // The budget covers the whole request: two originals of 262144 bytes each pass their own limit,
  // yet already fill all 524288 bytes before anything else is added.
  encoded_ = fiscalCanonicalJson(request, kFiscalPrepaymentRoundingBudget);
}

FiscalPrepaymentRoundedCompletion FiscalPrepaymentRoundedCompletion::fromCore(const QString& text) {
  const PosAcceptedNote acceptedInput("FiscalPrepaymentRoundedCompletion.fromCore", text);
  return FiscalPrepaymentRoundedCompletion(
      fiscalCoreAnswerText(readFiscalJson(text), kFiscalPrepaymentRoundingBudget));
}

nlohmann::ordered_json FiscalPrepaymentRoundedCompletion::values() const {
  return readFiscalJson(encoded_);
}

nlohmann::ordered_json FiscalPrepaymentRoundedCompletion::completion() const {
  return fiscalAnswerObject(values(), "completion");
}

nlohmann::ordered_json FiscalPrepaymentRoundedCompletion::zeroCompletion() const {
  // A fresh parse, so the edits below never reach encoded_. The local hides the method's name,
  // hence the explicit this.
  Json completion = this->completion();
  // Read before the erase, which would otherwise remove the text to be hashed.
  const QString basis = fiscalAnswerString(completion, "payment_basis_snapshot");
  completion.erase("payment_basis_snapshot");
  completion["payment_basis_sha256"] = fiscalUtf8(fiscalPaymentBasisSha256(basis));
  return completion;
}

QString fiscalPaymentBasisSha256(const QString& base64) {
  // Decoding alone would take a text without its padding; only the text the bytes encode back to
  // is the basis.
  const QByteArray text = base64.toLatin1();
  // The round trip also refuses stray trailing bits: "QQ==" and "QR==" both stand for the byte
  // 0x41, but only "QQ==" is what that byte encodes to. Comparing with the Latin-1 copy catches
  // characters that the conversion could not carry.
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (QString::fromLatin1(text) != base64 || !decoded || decoded.decoded.toBase64() != text) {
    throw PosFormatError(QStringLiteral("Exact base64 payment basis required"));
  }
  // The length is passed explicitly, so zero bytes inside the basis are hashed too.
  return fiscalSha256Hex(
      std::string_view(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size())));
}

}  // namespace pos
