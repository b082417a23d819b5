// Cash advance invoices: the request the core documents an advance from, and its answer.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"

namespace pos {

inline constexpr qint64 kFiscalCashPrepaymentBudget = 262144;
// The answer holds an invoice snapshot of up to 262144 bytes besides its plan and facts.
inline constexpr qint64 kFiscalCashPrepaymentProjectionBudget = 524288;

// The request of the advance invoice of one cash payment, kept as the canonical JSON (budget
// 262144 bytes) of {version 1, environment, currency, amount_minor, payment_no, paid_at_utc,
// issue_timezone, source_invoice, source_lines, prior_invoices}, the money and lines being the
// plan request's.
class FiscalCashPrepaymentSnapshot {
 public:
  // In order, each a PosFormatError: a ULID payment number, a UTC paid instant of whole
  // milliseconds and an issue time zone of 1 to 128 characters ("Exact original cash advance
  // required"); a source invoice of exactly version, issuer_address_snapshot and lines ("Finite
  // cash prepayment shape required"); version 1, an object address and 1 to 200 lines ("Complete
  // original source invoice required"); then the canonical text's state errors.
  FiscalCashPrepaymentSnapshot(const QString& issueTimezone, const FiscalInstant& paidAt,
                               const QString& paymentNo, FiscalPrepaymentSnapshot prepayment,
                               const nlohmann::ordered_json& sourceInvoice);

  const FiscalPrepaymentSnapshot& prepayment() const { return prepayment_; }
  const QString& paymentNo() const { return paymentNo_; }
  const QString& issueTimezone() const { return issueTimezone_; }
  const FiscalInstant& paidAt() const { return paidAt_; }
  // The text the core receives.
  const QString& encoded() const { return encoded_; }

 private:
  FiscalPrepaymentSnapshot prepayment_;
  QString paymentNo_;
  QString issueTimezone_;
  FiscalInstant paidAt_;
  QString encoded_;
};

// The core's plan of one advance, kept as the canonical text of its object (budget 262144 bytes).
// Its lines are the part of each source line the advance invoice covers: for every later advance
// of the order they are the lines of this advance's prior invoice.
class FiscalPrepaymentPlan {
 public:
  // PosTypeError for a value that is no object, then the canonical writer's errors.
  explicit FiscalPrepaymentPlan(const nlohmann::ordered_json& plan);

  nlohmann::ordered_json values() const;
  // The list of six-key tax line objects; PosTypeError when missing or of another kind.
  nlohmann::ordered_json lines() const;
  // The same lines, each read with FiscalPrepaymentTaxLine::fromJson.
  std::vector<FiscalPrepaymentTaxLine> taxLines() const;
  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// The core's advance invoice, kept as the canonical text of its answer: source_fingerprint,
// plan, document_facts, invoice_snapshot and tax_summaries. Every getter decodes the text again;
// a member that is missing or of another kind is a PosTypeError.
class FiscalCashPrepaymentProjection {
 public:
  // The reader's errors; PosTypeError for an answer that is no object or whose plan is none; the
  // canonical writer's errors within kFiscalCashPrepaymentProjectionBudget.
  static FiscalCashPrepaymentProjection fromCore(const QString& text);

  nlohmann::ordered_json values() const;
  QString sourceFingerprint() const;
  nlohmann::ordered_json invoiceSnapshot() const;
  nlohmann::ordered_json documentFacts() const;
  // A list of the summary objects; an entry of another kind is a PosTypeError.
  nlohmann::ordered_json taxSummaries() const;
  const FiscalPrepaymentPlan& plan() const { return plan_; }
  const QString& encoded() const { return encoded_; }

 private:
  FiscalCashPrepaymentProjection(QString encoded, FiscalPrepaymentPlan plan)
      : encoded_(std::move(encoded)), plan_(std::move(plan)) {}

  QString encoded_;
  FiscalPrepaymentPlan plan_;
};

}  // namespace pos
