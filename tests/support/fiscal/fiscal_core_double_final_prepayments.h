// The fiscal core double's final settlements and roundings of prepaid orders: the answer texts it
// generates, which the double then reads with the terminal's own decoders, as it reads canned
// ones.
//
// - prepareCashFinalPrepaymentInvoice: the residual is the source total less what the advances'
//   meal parts (amount less tip) still cover after their refunds' meal parts. Above 0 it is
//   spread over the source lines in their order, within what the advance invoices and their
//   corrections left of each line (tax in the cumulative share of the line's tax): line sources,
//   the final invoice under the source invoice's issuer address, tax summaries by ascending rate
//   and the facts of a receipt dated as captureIssueTime dates the completion in the issue time
//   zone. At 0 the answer is a zero-balance completion {version 1, currency, source_total_minor,
//   source_tax_minor, applied_minor, applied_tax_minor, payment_basis_snapshot}. The source
//   fingerprint is the SHA-256 of the request text, so the same settlement projects alike again.
// - prepareCashFinalPrepaymentRoundingFacts: the request's reason code as the rectification's,
//   the advance invoices it rectifies and the amount the advances cover beyond the source total.
// - prepareCashFinalPrepaymentRoundedCompletion: a completion of version 2 of the same shape.
// A payment basis is the base64 of the canonical JSON of what the completion rests on
// (fiscalDoubleFinalPaymentBasis). Whatever the double cannot settle fails loudly.
#pragma once

#include <QByteArray>
#include <QString>

#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

QString fiscalDoubleCashFinalPrepayment(const FiscalCashFinalPrepaymentSnapshot& snapshot);
QString fiscalDoublePrepaymentRoundingFacts(const FiscalPrepaymentRoundingFactsSnapshot& snapshot);
QString fiscalDoublePrepaymentRoundedCompletion(
    const FiscalPrepaymentRoundedCompletionSnapshot& snapshot);

// The bytes a payment basis encodes: the canonical JSON of {kind, advances: [{payment_no,
// fiscal_document_no}] in request order} and, for a rounded completion, {correction_sha256,
// fulfillment_reference, request_fingerprint} beside them.
QByteArray fiscalDoubleFinalPaymentBasis(const nlohmann::ordered_json& finalRequest,
                                         const nlohmann::ordered_json& rounding);

}  // namespace pos::test
