// The replacement of an F2 this terminal issued for an original cash sale: the request in which
// the core verifies the stored F2, its cash payment and the replacement command under the current
// authorization, and the verified source with its replacement plan.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

inline constexpr qint64 kFiscalOriginalCashReplacementBudget = 524288;

// The request {version 1, protocol "original_fiscal_replacements_v1", scope, trusted_keys,
// original_record_json, cash, replacement {operation_key, fiscal_operation_key, envelope,
// expected, recipient}}, kept as its canonical JSON (budget 524288). Only the canonical writer
// checks it; the content is the core's to verify.
class FiscalOriginalCashInvoiceReplacementSnapshot {
 public:
  FiscalOriginalCashInvoiceReplacementSnapshot(const LocalFiscalScope& scope,
                                               const nlohmann::ordered_json& trustedKeys,
                                               const QString& originalRecordJson,
                                               const nlohmann::ordered_json& cash,
                                               const nlohmann::ordered_json& replacement);

  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// The source the core verified: its values kept as canonical JSON (budget 524288), and the plan
// under `plan` read by FiscalInvoiceReplacementPlan::fromCore against the replacement request
// of the same F2 and recipient, which the caller builds from its stored facts.
class FiscalOriginalCashInvoiceReplacementSource {
 public:
  // PosTypeError for values that are no object, or a missing plan or source_fingerprint or one
  // of another kind; then the plan decoder's errors.
  static FiscalOriginalCashInvoiceReplacementSource fromCore(
      const QString& text, const FiscalInvoiceReplacementSnapshot& replacement);

  nlohmann::ordered_json values() const;
  QString sourceFingerprint() const;
  const FiscalInvoiceReplacementPlan& plan() const { return plan_; }
  const QString& encoded() const { return encoded_; }

 private:
  FiscalOriginalCashInvoiceReplacementSource(QString encoded, FiscalInvoiceReplacementPlan plan);

  QString encoded_;
  FiscalInvoiceReplacementPlan plan_;
};

}  // namespace pos
