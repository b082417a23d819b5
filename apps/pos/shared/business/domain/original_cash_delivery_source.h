// What every cash delivery record is anchored to and checked with: the two field checks of its
// references and integers, the refund it belongs to, a supervisor's reconciliation decision and
// the failure by which the cash side says that something must wait for a delivery.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

// A fiscal reference (PosStateError "Invalid local fiscal reference") that posTrim leaves as it
// is, else PosStateError "Exact original cash delivery reference required". Refund operation keys,
// attempt keys, staff numbers, recovery command keys and authorization numbers pass it.
void deliveryReference(const QString& text);

// An integer from 1 to `maximum`, else PosStateError "Invalid original cash delivery integer". A
// JSON value must be an integer (1.0 is not one).
void deliveryInteger(qint64 value, qint64 maximum = kOriginalSafeIntegerMax);
void deliveryInteger(const nlohmann::ordered_json& value, qint64 maximum = kOriginalSafeIntegerMax);

// One refund's cash delivery: the scope key, the refund's operation key and the digest of its
// original payload. PosStateError "Exact original cash delivery source required" unless both
// digests are 64 lower-case hexadecimal digits, then deliveryReference of the operation key.
class OriginalCashDeliverySource {
 public:
  OriginalCashDeliverySource(QString scopeKey, QString operationKey, QString originalPayloadSha256);

  const QString& scopeKey() const { return scopeKey_; }
  const QString& operationKey() const { return operationKey_; }
  const QString& originalPayloadSha256() const { return originalPayloadSha256_; }

  friend bool operator==(const OriginalCashDeliverySource&,
                         const OriginalCashDeliverySource&) = default;

 private:
  QString scopeKey_;
  QString operationKey_;
  QString originalPayloadSha256_;
};

// A supervisor's reconciliation of a delivery whose outcome stayed unknown. The command key, then
// the authorization number pass deliveryReference; then the reason (not empty, unchanged by
// posTrim, at most 1000 UTF-8 bytes, no U+0000 to U+001F or U+007F) and the fingerprint (64
// lower-case hexadecimal digits), else PosStateError "Exact cash recovery evidence required".
class CashDeliveryRecoveryDecision {
 public:
  CashDeliveryRecoveryDecision(QString commandKey, QString reason, QString authorizationNo,
                               QString fingerprint);

  // Exactly command_key, reason, authorization_no and fingerprint, each a text, else
  // PosStateError "Cash recovery decision differs"; then the construction checks.
  static CashDeliveryRecoveryDecision fromJson(const nlohmann::ordered_json& values);
  // The four keys in that order.
  nlohmann::ordered_json toJson() const;

  const QString& commandKey() const { return commandKey_; }
  const QString& reason() const { return reason_; }
  const QString& authorizationNo() const { return authorizationNo_; }
  const QString& fingerprint() const { return fingerprint_; }

  friend bool operator==(const CashDeliveryRecoveryDecision&,
                         const CashDeliveryRecoveryDecision&) = default;

 private:
  QString commandKey_;
  QString reason_;
  QString authorizationNo_;
  QString fingerprint_;
};

// A refund, a business closure or a handover must wait for a cash delivery. A state error of its
// own type, so a caller can tell it from every other one.
class OriginalCashDeliveryPending : public PosStateError {
 public:
  using PosStateError::PosStateError;
  QString typeName() const override { return QStringLiteral("OriginalCashDeliveryPending"); }
};

}  // namespace pos
