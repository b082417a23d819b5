// The rounding source of a fully prepaid order (the gathered final cash evidence of an order whose
// advances pay it exactly, with nothing refunded or adjusted), the plan the core's rounding facts
// make of it, and the evidence of an applied rounding the source is read back against.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"

namespace pos {

// Every member is computed afresh from the evidence; a member of another type raises
// PosTypeError.
class OriginalCashPrepaymentRoundingSource final : public FinalPrepaymentOrderSource {
 public:
  explicit OriginalCashPrepaymentRoundingSource(OriginalCashFinalSourceEvidence evidence)
      : evidence_(std::move(evidence)) {}

  const OriginalCashFinalSourceEvidence& evidence() const { return evidence_; }
  const FiscalCashFinalPrepaymentSnapshot& snapshot() const { return evidence_.snapshot(); }
  // The evidence's facts with "source_fingerprint" set.
  nlohmann::ordered_json facts() const;
  // The fingerprint of the snapshot's document (budget 262144 bytes).
  QString sourceFingerprint() const;

  QString orderNo() const override;
  QString billNo() const override;
  QString shiftNo() const override;
  QString sourceOrderOperationKey() const override;
  QString completionOperationKey() const override;
  QStringList advanceOperationKeys() const override;
  nlohmann::ordered_json advanceFacts() const override;
  nlohmann::ordered_json sourceInvoice() const override;

 private:
  QString factText(const char* key) const;
  nlohmann::ordered_json documentMember(const char* key) const;

  OriginalCashFinalSourceEvidence evidence_;
};

// A rounding source and the rounding facts the core prepared for it.
class OriginalCashPrepaymentRoundingPlan {
 public:
  OriginalCashPrepaymentRoundingPlan(OriginalCashPrepaymentRoundingSource source,
                                     FiscalPrepaymentRoundingFacts facts)
      : source_(std::move(source)), facts_(std::move(facts)) {}

  const OriginalCashPrepaymentRoundingSource& source() const { return source_; }
  const FiscalPrepaymentRoundingFacts& facts() const { return facts_; }
  // The fingerprint of {source: the source's facts, projection: the rounding facts} within
  // 524288 bytes (PosStateError "Fiscal snapshot exceeds budget" above it).
  QString quoteFingerprint() const;

 private:
  OriginalCashPrepaymentRoundingSource source_;
  FiscalPrepaymentRoundingFacts facts_;
};

// An applied rounding: its journal row, its retained intent and the row's rounded completion
// marker as stored.
class OriginalPrepaymentRoundingAppliedEvidence final : public OriginalFinalAppliedSource {
 public:
  OriginalPrepaymentRoundingAppliedEvidence(POSBusinessOperation operation,
                                            LocalPrepaymentRoundingIntent intent,
                                            nlohmann::ordered_json roundedFinalConsumption)
      : OriginalFinalAppliedSource(std::move(operation)),
        intent_(std::move(intent)),
        roundedFinalConsumption_(std::move(roundedFinalConsumption)) {}
  const LocalPrepaymentRoundingIntent& intent() const { return intent_; }
  const nlohmann::ordered_json& roundedFinalConsumption() const { return roundedFinalConsumption_; }

 private:
  LocalPrepaymentRoundingIntent intent_;
  nlohmann::ordered_json roundedFinalConsumption_;
};

}  // namespace pos
