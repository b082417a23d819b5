// Adjustments of prepaid consumption: lines of a prepaid order are voided, the cash returned
// against each advance and the final invoice still to come are planned by the core in one step,
// and the terminal acts on that plan only when every part agrees with the request and with the
// others, to the cent.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"

namespace pos {

// The largest request, core answer and kept plan, in UTF-8 bytes.
inline constexpr qint64 kFiscalPrepaidAdjustmentBudget = 4194304;

// The request {version 1, mutation {chain, command}, advances} of one adjustment, kept as its
// canonical JSON. The command is the journal's "order.void_item" (with pricing_basis
// "original_line_allocations_v1" where the order was priced on its line allocations); each
// advance holds exactly payment, original_document, original_invoice, original_tax_summaries,
// original_tax_lines and refunds, its fiscal documents in their canonical form. Rebuilding a
// snapshot from the decoded parts of an encoding gives the same encoding.
class FiscalPrepaidConsumptionAdjustmentSnapshot {
 public:
  // Each a PosFormatError unless said, at the first failure: "Exact prepaid adjustment shape
  // required" for another key set; "Exact prepaid void source required" for another version,
  // operation type or pricing basis, a reason that is no text, an authority index or expected
  // revision of 0, or 0 or more than 1000 advances; "Bounded integer adjustment fact required";
  // PosStateError "Invalid local fiscal reference" (PosTypeError for a key that is no text);
  // "Exact native source fingerprint required"; "Explicit bounded adjustment list required";
  // per advance "Exact original payment/fiscal identity required", "Exact original advance
  // required", the canonical document's and the tax lines' own errors, "Original refund set
  // exceeds bounds" past 1000 refunds over all advances and "Pure tip cannot contain a
  // correction"; the canonical writer's within kFiscalPrepaidAdjustmentBudget.
  FiscalPrepaidConsumptionAdjustmentSnapshot(const nlohmann::ordered_json& advances,
                                             const nlohmann::ordered_json& mutation);

  // The request text of the core's adjustment operation.
  const QString& encode() const { return encoded_; }
  // The facts {refund_no, amount_minor, meal_amount_minor, tip_amount_minor, lines} of the
  // earlier refunds of the one advance paid by `paymentNo`, the returned amounts positive.
  // PosFormatError "Exact prior advance identity required" unless exactly one advance has it.
  nlohmann::ordered_json priorRefundFactsForPayment(const QString& paymentNo) const;

 private:
  QString encoded_;
};

// What an advance invoice still holds once its refunds are taken off, under its document number.
struct FiscalPrepaidRemainingAmount {
  QString documentNo;
  qint64 netMinor = 0;
  qint64 taxMinor = 0;
};

// The check of the prospective final consumption invoice the plan carries: its totals follow
// from the order after the void (`afterTotalMinor`, `afterTaxMinor` and its tax lines) less
// what every advance still holds, line by line. The plan decoder runs it; it is declared here
// so the check can be exercised on its own. PosFormatError "Exact prepaid adjustment shape
// required", "Bounded integer adjustment fact required", "Native prospective final totals
// differ", "Explicit bounded adjustment list required", "Native prospective final source
// differs", "Prospective final omitted consumed source", "Prospective final omitted net
// original" or "Prospective final line totals differ"; PosTypeError for a document number
// that is no text.
void verifyFinalPlan(const nlohmann::ordered_json& finalPlan, qint64 afterTotalMinor,
                     qint64 afterTaxMinor, const std::vector<FiscalPrepaymentTaxLine>& afterLines,
                     const std::vector<FiscalPrepaidRemainingAmount>& remaining);

// What one refund of a plan names: the advance's payment and its original document.
struct FiscalPrepaidAdjustmentRefundOrigin {
  QString paymentNo;
  QString originalDocumentNo;
};

// The core's plan of an adjustment {version 1, mutation, before, after, financial}, checked
// against its request and kept as its canonical JSON (budget kFiscalPrepaidAdjustmentBudget).
class FiscalPrepaidConsumptionAdjustmentPlan {
 public:
  // In order: PosFormatError "Prepaid adjustment output exceeds bounds" past the budget of UTF-8,
  // before the text is read; the reader's errors; "Exact prepaid adjustment shape required",
  // "Exact prepaid adjustment version required"; the mutation plan's and the sources' own
  // errors; "Native adjustment request or source differs"; "Exact adjustment projection
  // required"; "Exact native source fingerprint required"; "Exact original payment/fiscal
  // identity required", "Duplicate original adjustment source", "Bounded integer adjustment fact
  // required"; per refund entry "Native adjustment refund identity differs", "Adjustment
  // requires a real meal correction", the refund request's and its projection's own errors;
  // "Native adjustment required refund differs"; then verifyFinalPlan's.
  static FiscalPrepaidConsumptionAdjustmentPlan fromCore(
      const QString& text, const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot);

  // Each decodes the kept text afresh.
  nlohmann::ordered_json finalPlan() const;
  nlohmann::ordered_json refunds() const;
  qint64 requiredRefundMinor() const;
  // Kept from the decode, so that readers of a large plan need not read it again.
  const QString& sourceFingerprint() const { return sourceFingerprint_; }
  // The payment and original document of each refund, in plan order.
  const std::vector<FiscalPrepaidAdjustmentRefundOrigin>& refundOrigins() const {
    return refundOrigins_;
  }
  // The final plan's "remaining_minor".
  qint64 remainingMinor() const { return remainingMinor_; }

  const FiscalOriginalOrderMutationPlan& mutation() const { return mutation_; }
  const FiscalOriginalOrderPrepaymentSource& before() const { return before_; }
  const FiscalOriginalOrderPrepaymentSource& after() const { return after_; }
  // The canonical text of the whole answer.
  const QString& encoded() const { return encoded_; }

 private:
  FiscalPrepaidConsumptionAdjustmentPlan(QString encoded, FiscalOriginalOrderMutationPlan mutation,
                                         FiscalOriginalOrderPrepaymentSource before,
                                         FiscalOriginalOrderPrepaymentSource after,
                                         QString sourceFingerprint,
                                         std::vector<FiscalPrepaidAdjustmentRefundOrigin> origins,
                                         qint64 remainingMinor)
      : encoded_(std::move(encoded)),
        mutation_(std::move(mutation)),
        before_(std::move(before)),
        after_(std::move(after)),
        sourceFingerprint_(std::move(sourceFingerprint)),
        refundOrigins_(std::move(origins)),
        remainingMinor_(remainingMinor) {}

  QString encoded_;
  FiscalOriginalOrderMutationPlan mutation_;
  FiscalOriginalOrderPrepaymentSource before_;
  FiscalOriginalOrderPrepaymentSource after_;
  QString sourceFingerprint_;
  std::vector<FiscalPrepaidAdjustmentRefundOrigin> refundOrigins_;
  qint64 remainingMinor_ = 0;
};

}  // namespace pos
