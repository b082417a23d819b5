// The refund of a cash sale whose F2 was replaced by an F3: the request from which the core plans
// the R5 correction and the negative F3 together, and the core's plan with its negative F3 draft.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"

namespace pos {

inline constexpr qint64 kFiscalRefundReplacementBudget = 786432;

// The checked request {version 1, refund (all ten keys), replacement_document,
// replacement_invoice, replacement_tax_summaries (the issued F3), correction_document,
// correction_invoice, correction_tax_summaries (the prepared R5; null, null and null or an empty
// list for a tip-only refund)}, kept as the canonical JSON (budget 786432) of {environment,
// replacement, version 1}. The canonical text first (its state errors), then the environment
// ("Explicit refund replacement environment required"), then the request's checks in order, each
// a PosFormatError with its fixed text, except the fiscal reference and the projection budget,
// which are PosStateErrors.
class FiscalCashRefundCorrectionReplacementSnapshot {
 public:
  FiscalCashRefundCorrectionReplacementSnapshot(const QString& environment,
                                                const nlohmann::ordered_json& replacement);

  // The checked request, decoded afresh.
  nlohmann::ordered_json replacement() const;
  QString environment() const;
  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// The core's negative F3: at least document, invoice_snapshot and tax_summaries, kept as their
// canonical JSON (budget 262144). PosTypeError for another kind where a getter reads.
class FiscalCashRefundNegativeReplacementDraft {
 public:
  explicit FiscalCashRefundNegativeReplacementDraft(const nlohmann::ordered_json& draft);

  nlohmann::ordered_json values() const;
  nlohmann::ordered_json document() const;
  nlohmann::ordered_json invoiceSnapshot() const;
  // A list of objects.
  nlohmann::ordered_json taxSummaries() const;
  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// The core's plan of a refund pair, read from {source_fingerprint, refund, negative_replacement}
// and kept as its canonical JSON (budget 786432): the refund plan, and for a refund with a meal
// part the negative F3 draft (negative_replacement absent or null: none). PosTypeError for
// another kind or a missing member.
class FiscalCashRefundCorrectionReplacementPlan {
 public:
  static FiscalCashRefundCorrectionReplacementPlan fromCore(const QString& text);

  nlohmann::ordered_json values() const;
  QString sourceFingerprint() const;
  const FiscalCashRefundPlan& refund() const { return refund_; }
  const std::optional<FiscalCashRefundNegativeReplacementDraft>& negativeReplacement() const {
    return negativeReplacement_;
  }
  const QString& encoded() const { return encoded_; }

 private:
  FiscalCashRefundCorrectionReplacementPlan(
      QString encoded, FiscalCashRefundPlan refund,
      std::optional<FiscalCashRefundNegativeReplacementDraft> negativeReplacement);

  QString encoded_;
  FiscalCashRefundPlan refund_;
  std::optional<FiscalCashRefundNegativeReplacementDraft> negativeReplacement_;
};

}  // namespace pos
