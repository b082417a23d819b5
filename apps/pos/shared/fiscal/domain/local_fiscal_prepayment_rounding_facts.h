// The rounding facts of a fully prepaid order: the request the core derives the rectification of
// the advance invoices from, and its answer.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// Both rounding requests and both answers, in UTF-8 bytes.
inline constexpr qint64 kFiscalPrepaymentRoundingBudget = 524288;

// Whether the reason code is "other" or "refund_or_price_change".
bool isFiscalPrepaymentRoundingReason(const QString& reasonCode);

// Whether the originals are one non-empty text of at most 262144 UTF-8 bytes per advance of the
// final request, 1 to 1000 of them.
bool areFiscalPrepaymentRoundingOriginals(const QStringList& originals,
                                          const FiscalCashFinalPrepaymentSnapshot& finalPrepayment);

// What both rounding requests hold: {version 1, input: the final request decoded, originals,
// trusted_keys, scope}.
nlohmann::ordered_json fiscalPrepaymentRoundingRequest(
    const QStringList& originals, const LocalFiscalScope& scope,
    const FiscalCashFinalPrepaymentSnapshot& finalPrepayment,
    const nlohmann::ordered_json& trustedKeys);

// The request of the rounding facts, kept as the canonical JSON (budget 524288 bytes) of
// {version 1, input: the final request decoded, originals, trusted_keys, scope, reason_code}.
class FiscalPrepaymentRoundingFactsSnapshot {
 public:
  // The scope's own errors; then PosFormatError "Exact rounding facts source required" unless the
  // environments agree, the originals fit the final request and the reason code is known; then the
  // canonical text's state errors.
  FiscalPrepaymentRoundingFactsSnapshot(const QStringList& originals, const QString& reasonCode,
                                        LocalFiscalScope scope,
                                        FiscalCashFinalPrepaymentSnapshot finalPrepayment,
                                        const nlohmann::ordered_json& trustedKeys);

  const LocalFiscalScope& scope() const { return scope_; }
  const FiscalCashFinalPrepaymentSnapshot& finalPrepayment() const { return finalPrepayment_; }
  const QString& reasonCode() const { return reasonCode_; }
  // The text the core receives.
  const QString& encoded() const { return encoded_; }

 private:
  LocalFiscalScope scope_;
  FiscalCashFinalPrepaymentSnapshot finalPrepayment_;
  QString reasonCode_;
  QString encoded_;
};

// The core's rounding facts, kept as the canonical text of its answer; callers read
// rectification_reason_code.
class FiscalPrepaymentRoundingFacts {
 public:
  // The reader's errors; PosTypeError for an answer that is no object; the canonical writer's
  // errors within kFiscalPrepaymentRoundingBudget.
  static FiscalPrepaymentRoundingFacts fromCore(const QString& text);

  // The whole answer, decoded afresh.
  nlohmann::ordered_json values() const;
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalPrepaymentRoundingFacts(QString encoded) : encoded_(std::move(encoded)) {}

  QString encoded_;
};

}  // namespace pos
