// Refunds of cash advances: the request describing one refund of one advance, and the core's
// plan of it, checked down to every corrective line and tax group so that a refund never gives
// back more than the advance holds.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pos {

// The budgets callers give a refund request: the advance refund itself, and the refunds inside a
// prepaid consumption adjustment.
inline constexpr qint64 kFiscalCashPrepaymentRefundBudget = 98304;
inline constexpr qint64 kFiscalPrepaidAdjustmentRefundBudget = 262144;
// The largest core answer and kept plan, in UTF-8 bytes.
inline constexpr qint64 kFiscalCashPrepaymentRefundPlanBudget = 262144;

// The request {version 1, currency, payment, original_document, original_invoice,
// original_tax_summaries, previous, meal_amount_minor, tip_amount_minor} of one refund, kept as
// the canonical JSON of {version 1, environment, refund} within the caller's budget.
class FiscalCashPrepaymentRefundSnapshot {
 public:
  // In order, each a PosFormatError: the environment "test" or "production" ("Explicit advance
  // refund environment required"); the nine keys ("Invalid advance refund object"); version 1 and
  // currency "EUR" ("Exact advance refund version required"); a payment of its four keys ("Invalid
  // advance refund object") with a ULID and "EUR" ("Exact original advance payment required"); its
  // amount and tip and the refund's meal and tip from 0 to 2^53 - 1 ("Invalid advance refund
  // integer"); at most 12 original tax summaries ("Invalid advance refund array"); an original
  // invoice of its three keys with at most 200 lines, then of version 1 with an object address,
  // lines and an object original document ("Original advance invoice required"); at most 1000
  // earlier refunds of their five keys with at most 200 lines each; the canonical text's state
  // errors within `budget`.
  FiscalCashPrepaymentRefundSnapshot(const QString& environment, qint64 budget,
                                     const nlohmann::ordered_json& refund);

  const QString& environment() const { return environment_; }
  // The refund object, decoded afresh.
  nlohmann::ordered_json refund() const;
  // The text the core receives.
  const QString& encoded() const { return encoded_; }

 private:
  QString environment_;
  QString encoded_;
};

// The core's plan of one advance refund, checked against its request and kept as the canonical
// text of the plan (budget 262144 bytes). Getters decode the plan again.
class FiscalCashPrepaymentRefundProjection {
 public:
  // The answer {version 1, source_fingerprint, plan}: PosFormatError "Advance refund projection
  // exceeds bounds" past 262144 UTF-8 bytes, before it is read; then the shape, integer and array
  // errors of the request's texts, "Exact advance refund source required", "Exact original rule-2
  // F1 or F2 required", "Invalid amount-correction milli quantity", "Positive amount-correction
  // quantity required", and at the first disagreement with the request one of "Native advance
  // refund identity differs", "... history differs", "... balance differs", "... lines differ",
  // "... original row differs", "... tax groups differ", "... tax group differs" and "... total
  // differs".
  static FiscalCashPrepaymentRefundProjection fromCore(
      const QString& text, const FiscalCashPrepaymentRefundSnapshot& snapshot);

  const QString& sourceFingerprint() const { return sourceFingerprint_; }
  // The checked plan, decoded afresh.
  nlohmann::ordered_json plan() const;
  // The cash to return and its tip part.
  qint64 amountMinor() const;
  qint64 tipAmountMinor() const;
  // Whether the refund returns a meal part, which a corrective invoice of the plan's lines
  // documents.
  bool requiresCorrection() const;
  const QString& encoded() const { return encoded_; }

 private:
  FiscalCashPrepaymentRefundProjection(QString sourceFingerprint, QString encoded)
      : sourceFingerprint_(std::move(sourceFingerprint)), encoded_(std::move(encoded)) {}

  QString sourceFingerprint_;
  QString encoded_;
};

}  // namespace pos
