// Cash refunds at the core: the quote request and the plan request, both kept as the canonical
// JSON of {environment, refund, version 1}, and the core's quote and plan. A refund object holds
// version, currency, payment, original_document, original_invoice, original_tax_summaries,
// previous, selections and tip_amount_minor; the plan request's also meal_amount_minor.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

namespace pos {

inline constexpr qint64 kFiscalCashRefundPlanBudget = 98304;

// The request of a quote. The canonical text first (its state errors, "Fiscal snapshot exceeds
// budget" above 65536 bytes), then in order, each a PosFormatError: the environment ("test" or
// "production", else "Explicit cash refund environment required"); the refund's exact nine keys
// ("Invalid native cash refund object"); version 1 and currency "EUR" ("Explicit cash refund
// quote version required"); a tip from 0 to 2^53 - 1 ("Invalid native cash refund integer"); at
// most 200 selections ("Invalid native cash refund list"); each exactly line_key and quantity
// ("Invalid native cash refund object"), a line key no earlier selection used and a quantity
// text of a whole number from 1 to 99999999, optionally with a point and one to four zeros
// ("Invalid cash refund quote selection"). The other members are the core's to check.
class FiscalCashRefundQuoteSnapshot {
 public:
  FiscalCashRefundQuoteSnapshot(const QString& environment, const nlohmann::ordered_json& refund);

  // The text the core receives.
  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// The request of a plan: the canonical text (budget 65536), then the environment as for a quote.
// The refund object is the core's to check.
class FiscalCashRefundSnapshot {
 public:
  FiscalCashRefundSnapshot(const QString& environment, const nlohmann::ordered_json& refund);

  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// The core's plan of a refund, kept as the canonical text of its object (budget 98304): the
// refund's plan as the refund code stores it. Getters decode afresh; a missing member or one of
// another kind is a PosTypeError.
class FiscalCashRefundPlan {
 public:
  // PosTypeError for a value that is no object, then the canonical writer's errors.
  explicit FiscalCashRefundPlan(const nlohmann::ordered_json& plan);
  // The core's answer text; the reader's PosFormatError for a text that is not JSON.
  static FiscalCashRefundPlan fromCore(const QString& text);

  nlohmann::ordered_json values() const;
  qint64 amountMinor() const;
  qint64 tipAmountMinor() const;
  qint64 mealAmountMinor() const;
  // Whether the refund needs a corrective fiscal document.
  bool requiresCorrection() const;
  // The refunded lines, each with at least line_key, quantity and amount_minor: a later refund of
  // the same payment lists them as the lines of its previous entry.
  nlohmann::ordered_json allocations() const;
  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// The core's quote: the fingerprint of the refund source it verified, and the plan. Read from
// {source_fingerprint, plan}; PosTypeError for another kind or a missing member.
class FiscalCashRefundQuote {
 public:
  static FiscalCashRefundQuote fromCore(const QString& text);

  const QString& sourceFingerprint() const { return sourceFingerprint_; }
  const FiscalCashRefundPlan& plan() const { return plan_; }

 private:
  FiscalCashRefundQuote(QString sourceFingerprint, FiscalCashRefundPlan plan);

  QString sourceFingerprint_;
  FiscalCashRefundPlan plan_;
};

}  // namespace pos
