// The stored intent of a prepaid consumption adjustment: which lines of an order paid in advance
// are voided and which cash refunds follow, written once before anything is applied and proven
// again on every later step against the scope, the grant it was made under and the core's plan.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"

namespace pos {

class LocalFiscalScope;

// The budget of the stored text and of the intent and request texts nested in it, in UTF-8.
inline constexpr qint64 kOriginalPrepaidAdjustmentIntentBudget = 8388608;

class OriginalPrepaidConsumptionAdjustmentIntent {
 public:
  // The decoded stored object {version, intent_json, snapshot_json, plan_json} read against the
  // current scope; the first failing check decides the error. Callers compare encode() with the
  // stored row text.
  static OriginalPrepaidConsumptionAdjustmentIntent fromJson(const nlohmann::ordered_json& value,
                                                             const LocalFiscalScope& scope);

  // The canonical stored text.
  const QString& encode() const { return encoded_; }
  // The canonical intent and request texts.
  const QString& intentJson() const { return intentJson_; }
  const QString& requestJson() const { return requestJson_; }
  // Fresh decoded copies.
  nlohmann::ordered_json intent() const;
  nlohmann::ordered_json request() const;

  QString orderNo() const;
  QString billNo() const;
  QString shiftNo() const;
  // The request's "adjustment_operation_key".
  QString operationKey() const;
  qint64 sourceSequenceUpper() const;
  qint64 expectedBillVersion() const;
  // 1 for one advance, 2 for several.
  int protocolVersion() const;
  QString staffNo() const;
  // The SHA-256 of the canonical intent text, as the applied adjustment records it.
  QString payloadSHA256() const;

  // Copies of the request's "refund_commands", in their order: the i-th is the i-th plan refund's.
  nlohmann::ordered_json refundIdentities() const;
  // The only refund identity; PosStateError unless there is exactly one.
  nlohmann::ordered_json refundIdentity() const;
  // PosArgumentError for an index outside the list.
  nlohmann::ordered_json refundIdentityAt(qint64 index) const;
  // A copy of the one snapshot advance the plan's index-th refund names by payment and original
  // document: PosArgumentError for an index outside the plan's refunds, PosStateError for no
  // such advance or two.
  nlohmann::ordered_json advanceForRefund(qint64 index) const;

  const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot() const { return snapshot_; }
  const FiscalPrepaidConsumptionAdjustmentPlan& plan() const { return plan_; }

 private:
  OriginalPrepaidConsumptionAdjustmentIntent(QString encoded, QString intentJson,
                                             QString requestJson,
                                             FiscalPrepaidConsumptionAdjustmentSnapshot snapshot,
                                             FiscalPrepaidConsumptionAdjustmentPlan plan)
      : encoded_(std::move(encoded)),
        intentJson_(std::move(intentJson)),
        requestJson_(std::move(requestJson)),
        snapshot_(std::move(snapshot)),
        plan_(std::move(plan)) {}
  QString requestText(const char* key) const;
  qint64 requestInteger(const char* key) const;

  QString encoded_;
  QString intentJson_;
  QString requestJson_;
  FiscalPrepaidConsumptionAdjustmentSnapshot snapshot_;
  FiscalPrepaidConsumptionAdjustmentPlan plan_;
};

}  // namespace pos
