// Final settlements of prepaid orders: the request the core computes the residual from (the
// order's source invoice and lines, every advance with its invoice and refunds, each fiscal
// document in one canonical form), and the core's projection of it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"

namespace pos {

inline constexpr qint64 kFiscalCashFinalPrepaymentBudget = 262144;
// The answer holds a final invoice snapshot of up to 262144 bytes besides its plan and facts.
inline constexpr qint64 kFiscalCashFinalPrepaymentProjectionBudget = 524288;

// The request of the final settlement of a prepaid order, kept as the canonical JSON (budget
// 262144 bytes) of {version 1, environment, currency "EUR", completed_at_utc, issue_timezone,
// source_invoice, source_lines, advances}. Each advance has exactly payment, original_document,
// original_invoice, original_tax_summaries, original_tax_lines and refunds; each refund exactly
// refund_no, occurred_at_utc, meal_amount_minor, tip_amount_minor, correction_document,
// correction_invoice and correction_tax_summaries. Fiscal documents are kept in their canonical
// form, everything else as given.
class FiscalCashFinalPrepaymentSnapshot {
 public:
  // Checks in order and raises a PosFormatError at the first failure: the environment, a UTC
  // completion instant of whole milliseconds, a zone of 1 to 128 characters, 1 to 200 source
  // lines and 1 to 1000 advances ("Exact final consumption source required"); the source
  // invoice; then each advance (its payment, document, invoice, tax summaries, tax lines and
  // refunds, at most 1000 refunds over all advances); then the canonical text's state errors.
  FiscalCashFinalPrepaymentSnapshot(const nlohmann::ordered_json& advances,
                                    const FiscalInstant& completedAt, const QString& environment,
                                    const QString& issueTimezone,
                                    const nlohmann::ordered_json& sourceInvoice,
                                    std::vector<FiscalPrepaymentTaxLine> sourceLines);

  // The canonical form of an original fiscal document: its 20 required keys and the 18 optional
  // ones (absent ones take their defaults), the four time keys in the core's time form. Raises
  // "Exact final projection fields required" for a missing or unknown key, "Exact original
  // RFC3339 time required", "Exact original fiscal/payment identity required" for the document
  // number, "Original rule-2 document required" and "Bounded integer final projection amount
  // required".
  static nlohmann::ordered_json canonicalOriginalDocument(const nlohmann::ordered_json& value);

  const QString& environment() const { return environment_; }
  QString currency() const { return QStringLiteral("EUR"); }
  const FiscalInstant& completedAt() const { return completedAt_; }
  const QString& issueTimezone() const { return issueTimezone_; }
  const std::vector<FiscalPrepaymentTaxLine>& sourceLines() const { return sourceLines_; }
  // The whole request object, decoded afresh.
  nlohmann::ordered_json values() const;
  // The text the core receives.
  const QString& encoded() const { return encoded_; }

 private:
  QString environment_;
  FiscalInstant completedAt_;
  QString issueTimezone_;
  std::vector<FiscalPrepaymentTaxLine> sourceLines_;
  QString encoded_;
};

// The core's final projection, kept as the canonical text of its answer (budget 524288 bytes):
// source_fingerprint, plan (total_minor, the residual; already_invoiced_minor), line_sources,
// tax_summaries, invoice_snapshot and document_facts (null for a zero-balance completion) and
// completion (null for a residual). Every getter decodes the text again; a member that is
// missing or of another kind where a map, list or text is read is a PosTypeError.
class FiscalCashFinalPrepaymentProjection {
 public:
  // The reader's errors; PosTypeError for an answer that is no object; the canonical writer's
  // errors within kFiscalCashFinalPrepaymentProjectionBudget.
  static FiscalCashFinalPrepaymentProjection fromCore(const QString& text);

  nlohmann::ordered_json values() const;
  nlohmann::ordered_json plan() const;
  // Lists of objects; an entry of another kind is a PosTypeError.
  nlohmann::ordered_json lineSources() const;
  nlohmann::ordered_json taxSummaries() const;
  // Null or an object.
  nlohmann::ordered_json invoiceSnapshot() const;
  nlohmann::ordered_json documentFacts() const;
  QString sourceFingerprint() const;
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalCashFinalPrepaymentProjection(QString encoded) : encoded_(std::move(encoded)) {}

  QString encoded_;
};

}  // namespace pos
