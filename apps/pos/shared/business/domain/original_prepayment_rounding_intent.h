// The stored intent of a prepayment rounding: the tax-only adjustment of a prepaid order's
// completion, prepared before its fiscal record is issued and read back from its control row on
// every later step. Both values keep only their canonical text.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

namespace pos {

class LocalFiscalScope;

inline constexpr const char* kOriginalPrepaymentRoundingControlType =
    "original_prepayment_rounding_control_v1";

class OriginalPrepaymentRoundingIntentRequest {
 public:
  // The decoded request, checked in a fixed order; the first failing check decides the error.
  static OriginalPrepaymentRoundingIntentRequest fromJson(const nlohmann::ordered_json& value);

  const QString& encode() const { return encoded_; }
  QString controlFingerprint(const LocalFiscalScope& scope) const;
  nlohmann::ordered_json values() const;

  QString operationKey() const;
  QString fiscalOperationKey() const;
  QString sourceOrderOperationKey() const;
  QString orderNo() const;
  QString shiftNo() const;
  QString reasonCode() const;

 private:
  explicit OriginalPrepaymentRoundingIntentRequest(QString encoded)
      : encoded_(std::move(encoded)) {}
  QString field(const char* key) const;
  QString encoded_;
};

class LocalPrepaymentRoundingIntent {
 public:
  // The stored object read against the current scope; its request text must be canonical and
  // its fingerprint must bind it to this scope and control type.
  static LocalPrepaymentRoundingIntent fromJson(const nlohmann::ordered_json& value,
                                                const LocalFiscalScope& scope);

  const QString& encode() const { return encoded_; }
  nlohmann::ordered_json values() const;
  // The request decoded again on every call.
  OriginalPrepaymentRoundingIntentRequest request() const;
  QString staffNo() const;
  FiscalInstant preparedAtUtc() const;

 private:
  explicit LocalPrepaymentRoundingIntent(QString encoded) : encoded_(std::move(encoded)) {}
  QString encoded_;
};

}  // namespace pos
