// The stored intent of a cash final prepayment: what settles a prepaid order (the advances and
// refunds set against it and, with a remainder, the new payment and fiscal identities), saved
// before anything is applied, and the cash tender the cashier confirms later. Every value keeps
// only its canonical text.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/domain/original_intent_request.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

namespace pos {

class LocalFiscalScope;

inline constexpr const char* kOriginalCashFinalPrepaymentControlType =
    "original_cash_final_prepayment_control_v1";

// The cash taken for a final prepayment's remainder: tendered minus change is the amount plus
// the tip.
class OriginalCashFinalPrepaymentTender {
 public:
  static OriginalCashFinalPrepaymentTender fromJson(const nlohmann::ordered_json& value,
                                                    qint64 amountMinor);

  // The canonical text, as it is written into the stored intent.
  const QString& encoded() const { return encoded_; }
  nlohmann::ordered_json values() const;
  qint64 tenderedMinor() const;
  qint64 tipMinor() const;
  qint64 changeMinor() const;

 private:
  explicit OriginalCashFinalPrepaymentTender(QString encoded) : encoded_(std::move(encoded)) {}
  qint64 minor(const char* key) const;
  QString encoded_;
};

class OriginalCashFinalPrepaymentIntentRequest : public OriginalIntentRequestText {
 public:
  // The decoded request, checked in a fixed order; the first failing check decides the error.
  static OriginalCashFinalPrepaymentIntentRequest fromJson(const nlohmann::ordered_json& value);

  QString controlFingerprint(const LocalFiscalScope& scope) const;

  QString billNo() const;
  QString sourceFingerprint() const;
  QString quoteFingerprint() const;
  qint64 amountMinor() const;
  // The advances cover the order: nothing is collected.
  bool zeroBalance() const;

 private:
  explicit OriginalCashFinalPrepaymentIntentRequest(QString encoded)
      : OriginalIntentRequestText(std::move(encoded)) {}
};

class LocalCashFinalPrepaymentIntent
    : public OriginalStoredIntentText<OriginalCashFinalPrepaymentIntentRequest> {
 public:
  // The stored object read against the current scope.
  static LocalCashFinalPrepaymentIntent fromJson(const nlohmann::ordered_json& value,
                                                 const LocalFiscalScope& scope);

  FiscalInstant preparedAtUtc() const;
  // Nothing until the cash is confirmed.
  std::optional<OriginalCashFinalPrepaymentTender> tender() const;

 private:
  explicit LocalCashFinalPrepaymentIntent(QString encoded)
      : OriginalStoredIntentText(std::move(encoded)) {}
};

}  // namespace pos
