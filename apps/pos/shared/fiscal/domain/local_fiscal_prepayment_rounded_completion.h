// The rounded completion of a fully prepaid order: the request the core derives the completion
// without remaining balance from (the advances and the rounding rectification record), and its
// answer.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// The request of the rounded completion, kept as the canonical JSON (budget 524288 bytes) of
// {version 1, input: the final request decoded, originals, correction: the rectification's record
// text, trusted_keys, scope, evidence {fulfillment_reference, request_fingerprint, reason_code}}.
class FiscalPrepaymentRoundedCompletionSnapshot {
 public:
  // In order: the scope's own errors and the fulfilment reference (PosStateError "Invalid local
  // fiscal reference"); PosTypeError for a correction record that is no object; PosFormatError
  // "Actual original rounding completion required" unless the environments agree, the originals
  // fit the final request, the correction is an issue of this scope for the fulfilment reference
  // and the request fingerprint, that fingerprint is 64 lower-case hexadecimal digits and the
  // reason code is known; then the canonical text's state errors.
  FiscalPrepaymentRoundedCompletionSnapshot(LocalFiscalOriginalUpload correction,
                                            const QString& fulfillmentReference,
                                            const QStringList& originals, const QString& reasonCode,
                                            const QString& requestFingerprint,
                                            LocalFiscalScope scope,
                                            FiscalCashFinalPrepaymentSnapshot finalPrepayment,
                                            const nlohmann::ordered_json& trustedKeys);

  const LocalFiscalScope& scope() const { return scope_; }
  const FiscalCashFinalPrepaymentSnapshot& finalPrepayment() const { return finalPrepayment_; }
  const LocalFiscalOriginalUpload& correction() const { return correction_; }
  // The text the core receives.
  const QString& encoded() const { return encoded_; }

 private:
  LocalFiscalScope scope_;
  FiscalCashFinalPrepaymentSnapshot finalPrepayment_;
  LocalFiscalOriginalUpload correction_;
  QString encoded_;
};

// The core's rounded completion, kept as the canonical text of its answer: stored with the
// rounded final consumption and read back byte for byte.
class FiscalPrepaymentRoundedCompletion {
 public:
  // The reader's errors; PosTypeError for an answer that is no object; the canonical writer's
  // errors within kFiscalPrepaymentRoundingBudget.
  static FiscalPrepaymentRoundedCompletion fromCore(const QString& text);

  // The whole answer, decoded afresh.
  nlohmann::ordered_json values() const;
  // Its completion object; PosTypeError when missing or of another kind.
  nlohmann::ordered_json completion() const;
  // The completion as the service's receipt states it: payment_basis_snapshot replaced by
  // payment_basis_sha256 (fiscalPaymentBasisSha256). PosTypeError for a completion without a text
  // basis.
  nlohmann::ordered_json zeroCompletion() const;
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalPrepaymentRoundedCompletion(QString encoded) : encoded_(std::move(encoded)) {}

  QString encoded_;
};

// The SHA-256, in 64 lower-case hexadecimal digits, of the bytes a strict base64 text holds:
// PosFormatError "Exact base64 payment basis required" for a text that is not exactly the padded
// standard base64 form of its bytes (no white space, no URL alphabet, no missing padding).
QString fiscalPaymentBasisSha256(const QString& base64);

}  // namespace pos
