// The service's final receipts of the two final applications of a prepaid order: the cash final
// prepayment (a residual cash payment with its invoice, or a zero-balance application) and the
// rounding of a prepayment (always a zero application with the rounding adjustment's original).
// Both share one form of 37 keys and keep only their canonical text.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"

namespace pos {

class OfflineOriginalCashFinalPrepaymentReceipt {
 public:
  // The service's answer, checked in a fixed order; the first failing check decides the error.
  static OfflineOriginalCashFinalPrepaymentReceipt fromResponse(
      const nlohmann::ordered_json& answer);
  // The kept text, which must still decode to itself.
  static OfflineOriginalCashFinalPrepaymentReceipt fromStored(const QString& stored);

  const QString& canonicalJson() const { return canonical_; }
  nlohmann::ordered_json values() const;
  // The invoice of a residual payment; nothing for a zero-balance application.
  std::optional<FiscalOriginalIngestedReceipt> fiscalReceipt() const;
  // No money changed hands: the prepayment covered the whole order.
  bool zeroBalance() const;

 private:
  explicit OfflineOriginalCashFinalPrepaymentReceipt(QString canonical)
      : canonical_(std::move(canonical)) {}
  QString canonical_;
};

class OfflineOriginalPrepaymentRoundingReceipt {
 public:
  static OfflineOriginalPrepaymentRoundingReceipt fromResponse(
      const nlohmann::ordered_json& answer);
  static OfflineOriginalPrepaymentRoundingReceipt fromStored(const QString& stored);

  const QString& canonicalJson() const { return canonical_; }
  nlohmann::ordered_json values() const;
  // The rounding adjustment's original record, always present.
  FiscalOriginalIngestedReceipt fiscalReceipt() const;

 private:
  explicit OfflineOriginalPrepaymentRoundingReceipt(QString canonical)
      : canonical_(std::move(canonical)) {}
  QString canonical_;
};

}  // namespace pos
