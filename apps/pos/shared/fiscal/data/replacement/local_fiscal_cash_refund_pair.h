// What the commit of a refund pair (the R5 correction and the negative F3 of a replaced cash
// sale) hands to its write step, and the mark that both records are stored. Only the local fiscal
// repository builds them.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"

namespace pos {

class LocalFiscalCashRefundPairs;
class LocalFiscalCashRefundPairAccess;

class LocalFiscalCashRefundPairPrepared {
 public:
  // The prepared original record JSON of the R5.
  const QString& correctionOriginalJson() const { return correctionOriginalJson_; }
  // The prepared original record JSON of the negative F3.
  const QString& negativeOriginalJson() const { return negativeOriginalJson_; }
  // The request sent to the core, and the core's plan.
  const FiscalCashRefundCorrectionReplacementSnapshot& snapshot() const { return snapshot_; }
  const FiscalCashRefundCorrectionReplacementPlan& plan() const { return plan_; }

 private:
  friend class LocalFiscalCashRefundPairs;
  friend class LocalFiscalCashRefundPairAccess;  // tests only

  LocalFiscalCashRefundPairPrepared(QString correctionOriginalJson, QString negativeOriginalJson,
                                    FiscalCashRefundCorrectionReplacementSnapshot snapshot,
                                    FiscalCashRefundCorrectionReplacementPlan plan)
      : correctionOriginalJson_(std::move(correctionOriginalJson)),
        negativeOriginalJson_(std::move(negativeOriginalJson)),
        snapshot_(std::move(snapshot)),
        plan_(std::move(plan)) {}

  QString correctionOriginalJson_;
  QString negativeOriginalJson_;
  FiscalCashRefundCorrectionReplacementSnapshot snapshot_;
  FiscalCashRefundCorrectionReplacementPlan plan_;
};

// Returned once both records of the pair are stored; it carries nothing.
class LocalFiscalCashRefundPair {
 private:
  friend class LocalFiscalCashRefundPairs;
  friend class LocalFiscalCashRefundPairAccess;  // tests only

  LocalFiscalCashRefundPair() = default;
};

}  // namespace pos
