// The fiscal core double's invoice replacement sources and cash refunds: the answer texts it
// generates, which the double then reads with the terminal's own decoders, as it reads canned
// ones.
//
// - verifyCloudInvoiceReplacementSource: the claim's identity, the fingerprint of the current
//   authorization (its envelope verified as verifyOfflineGrant verifies one, refused with the
//   double's grantRefusal) and the plan of the request's replacement.
// - verifyOriginalCashInvoiceReplacementSource: the F2 record's identity, the cash and
//   replacement keys, the fingerprint of the replacement's grant (verified likewise) and the
//   plan of the replacement request made of the record's document, invoice snapshot and tax
//   summaries (its snapshot_json) and the replacement's recipient, taken as a replacement
//   request's recipient ({name, identifier_type, identifier, identifier_country, address}).
// - quoteCashRefund and planCashRefund: each selected line refunded in proportion to its
//   quantity (a quote) or by its given amount (a plan), its tax in proportion to its amount; the
//   tip part; requires_correction and an R5 (R1 for an F1) when a meal part is returned; the
//   allocations a later refund lists as the lines of its previous entry, which count against
//   what is left of a line and of the tip.
// - planCashRefundCorrectionReplacement: that plan of the request's refund and, with a meal part,
//   a negative F3 mirroring the R5's money, lines and tax summaries under the R5's issuer and
//   issuer address, with the F3's recipient and replaced document.
// Whatever the double cannot plan (a selection of no line, more than is left) fails loudly.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

QString fiscalDoubleCloudReplacementSource(const FiscalCloudInvoiceReplacementSnapshot& snapshot,
                                           const FiscalScriptedFailure& refusal);
QString fiscalDoubleOriginalCashReplacementSource(
    const FiscalOriginalCashInvoiceReplacementSnapshot& snapshot,
    const FiscalScriptedFailure& refusal);
// The replacement request the double reads an original cash source against.
FiscalInvoiceReplacementSnapshot fiscalDoubleOriginalCashReplacementRequest(
    const FiscalOriginalCashInvoiceReplacementSnapshot& snapshot);

QString fiscalDoubleCashRefundQuote(const FiscalCashRefundQuoteSnapshot& snapshot);
QString fiscalDoubleCashRefundPlan(const FiscalCashRefundSnapshot& snapshot);
QString fiscalDoubleCashRefundCorrectionReplacement(
    const FiscalCashRefundCorrectionReplacementSnapshot& snapshot);

}  // namespace pos::test
