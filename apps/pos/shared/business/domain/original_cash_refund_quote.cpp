/*
 * Fixes a cash refund quote at construction and answers questions about it from the kept plan. The
 * constructor copies the source fingerprint and plan out of the core's quote and computes the
 * quote fingerprint once. Amounts, the correction flag and both selection lists are read from that
 * same plan on request, so they cannot drift from what was fingerprinted.
 */
#include "apps/pos/shared/business/domain/original_cash_refund_quote.h"

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {
namespace {

using QuoteJson = nlohmann::ordered_json;

// The allocations of the plan, each with the members the refund reads: `withAmount` false leaves
// the amount out.
QuoteJson quoteSelections(const FiscalCashRefundPlan& plan, bool withAmount) {
  // Held in a local so the decoded plan outlives the loop over its allocations.
  const QuoteJson values = plan.values();
  QuoteJson selections = QuoteJson::array();
  for (const QuoteJson& allocation : fiscalAnswerList(values, "allocations")) {
    QuoteJson selection = QuoteJson::object();
    selection["line_key"] = fiscalUtf8(fiscalAnswerString(allocation, "line_key"));
    selection["quantity"] = fiscalUtf8(fiscalAnswerString(allocation, "quantity"));
    // Without the amount the key is absent, not null. The quantity stays the plan's text and is
    // not turned into a number.
    if (withAmount) selection["amount_minor"] = fiscalAnswerInteger(allocation, "amount_minor");
    selections.push_back(std::move(selection));
  }
  return selections;
}

}  // namespace

OriginalCashRefundQuote::OriginalCashRefundQuote(
    const QString& scopeKey, QString paymentNo, QString shiftNo, qint64 expectedVersion,
    const FiscalCashRefundQuote& quote, std::optional<QString> replacementFiscalOperationKey)
    : paymentNo_(std::move(paymentNo)),
      shiftNo_(std::move(shiftNo)),
      sourceFingerprint_(quote.sourceFingerprint()),
      replacementFiscalOperationKey_(std::move(replacementFiscalOperationKey)),
      expectedVersion_(expectedVersion),
      plan_(quote.plan()) {
  // Built from the members because paymentNo and shiftNo were moved from in the initialiser list.
  // Renaming, adding or dropping a key here changes the fingerprint of an otherwise equal quote,
  // so an earlier one would no longer match.
  QuoteJson form = QuoteJson::object();
  form["version"] = 1;
  form["scope"] = fiscalUtf8(scopeKey);
  form["payment_no"] = fiscalUtf8(paymentNo_);
  form["shift_no"] = fiscalUtf8(shiftNo_);
  form["expected_version"] = expectedVersion_;
  form["source_fingerprint"] = fiscalUtf8(sourceFingerprint_);
  form["plan"] = plan_.values();
  quoteFingerprint_ = fiscalSnapshotFingerprint(form, kOriginalCashRefundQuoteBudget);
}

qint64 OriginalCashRefundQuote::amountMinor() const { return plan_.amountMinor(); }

qint64 OriginalCashRefundQuote::mealAmountMinor() const { return plan_.mealAmountMinor(); }

qint64 OriginalCashRefundQuote::tipAmountMinor() const { return plan_.tipAmountMinor(); }

bool OriginalCashRefundQuote::requiresCorrection() const { return plan_.requiresCorrection(); }

QuoteJson OriginalCashRefundQuote::selections() const { return quoteSelections(plan_, true); }

QuoteJson OriginalCashRefundQuote::quantitySelections() const {
  return quoteSelections(plan_, false);
}

}  // namespace pos
