// The stored intent of a prepayment rounding: the tax-only adjustment of a prepaid order's
// completion, prepared before its fiscal record is issued and read back from its control row on
// every later step. Both values keep only their canonical text.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/business/domain/original_intent_request.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

namespace pos {

class LocalFiscalScope;

inline constexpr const char* kOriginalPrepaymentRoundingControlType =
    "original_prepayment_rounding_control_v1";

class OriginalPrepaymentRoundingIntentRequest : public OriginalIntentRequestText {
 public:
  // The decoded request, checked in a fixed order; the first failing check decides the error.
  static OriginalPrepaymentRoundingIntentRequest fromJson(const nlohmann::ordered_json& value);

  QString controlFingerprint(const LocalFiscalScope& scope) const;

  QString fiscalOperationKey() const;
  QString reasonCode() const;

 private:
  explicit OriginalPrepaymentRoundingIntentRequest(QString encoded)
      : OriginalIntentRequestText(std::move(encoded)) {}
};

class LocalPrepaymentRoundingIntent
    : public OriginalStoredIntentText<OriginalPrepaymentRoundingIntentRequest> {
 public:
  // The stored object read against the current scope; its request text must be canonical and
  // its fingerprint must bind it to this scope and control type.
  static LocalPrepaymentRoundingIntent fromJson(const nlohmann::ordered_json& value,
                                                const LocalFiscalScope& scope);

  FiscalInstant preparedAtUtc() const;

 private:
  explicit LocalPrepaymentRoundingIntent(QString encoded)
      : OriginalStoredIntentText(std::move(encoded)) {}
};

}  // namespace pos
