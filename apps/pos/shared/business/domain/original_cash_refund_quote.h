// A quoted cash refund of an original cash sale, as the refund dialog confirms it and the refund
// itself must find again: the payment, the executing shift, the bill version, the core's source
// fingerprint and plan, the replacing F3 when the sale's invoice was replaced, and the quote
// fingerprint over all of it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"

namespace pos {

inline constexpr qint64 kOriginalCashRefundQuoteBudget = 262144;

class OriginalCashRefundQuote {
 public:
  // The fingerprint is taken here, over {version 1, scope, payment_no, shift_no,
  // expected_version, source_fingerprint, plan} in canonical form within 262144 bytes
  // (PosStateError "Fiscal snapshot exceeds budget" above it).
  OriginalCashRefundQuote(const QString& scopeKey, QString paymentNo, QString shiftNo,
                          qint64 expectedVersion, const FiscalCashRefundQuote& quote,
                          std::optional<QString> replacementFiscalOperationKey);

  const QString& paymentNo() const { return paymentNo_; }
  // The shift the refund is booked in.
  const QString& shiftNo() const { return shiftNo_; }
  const QString& sourceFingerprint() const { return sourceFingerprint_; }
  // The issued positive F3 that replaced the sale's invoice; none when it was not replaced.
  const std::optional<QString>& replacementFiscalOperationKey() const {
    return replacementFiscalOperationKey_;
  }
  // The bill version the quote was made against.
  qint64 expectedVersion() const { return expectedVersion_; }
  const FiscalCashRefundPlan& plan() const { return plan_; }
  const QString& quoteFingerprint() const { return quoteFingerprint_; }

  // Each decodes the kept plan again; a missing or mistyped member is a PosTypeError.
  qint64 amountMinor() const;
  qint64 mealAmountMinor() const;
  qint64 tipAmountMinor() const;
  bool requiresCorrection() const;
  // {line_key, quantity, amount_minor} of each allocation, in the plan's order: what the refund
  // request carries.
  nlohmann::ordered_json selections() const;
  // {line_key, quantity} of each: what the dialog sends back to quote again.
  nlohmann::ordered_json quantitySelections() const;

 private:
  QString paymentNo_;
  QString shiftNo_;
  QString sourceFingerprint_;
  std::optional<QString> replacementFiscalOperationKey_;
  qint64 expectedVersion_;
  FiscalCashRefundPlan plan_;
  QString quoteFingerprint_;
};

// What the refund dialog returns: the quote the cashier confirmed and the reason given.
class OriginalCashRefundInput {
 public:
  OriginalCashRefundInput(OriginalCashRefundQuote quote, QString reason)
      : quote_(std::move(quote)), reason_(std::move(reason)) {}

  const OriginalCashRefundQuote& quote() const { return quote_; }
  const QString& reason() const { return reason_; }

 private:
  OriginalCashRefundQuote quote_;
  QString reason_;
};

}  // namespace pos
