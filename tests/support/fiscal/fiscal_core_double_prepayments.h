// The fiscal core double's advances: the answer texts it generates, which the double then reads
// with the terminal's own decoders, as it reads canned ones.
//
// - prepareOriginalOrderPrepaymentSource: the state the double rebuilds from the chain (with its
//   order mutation planner), the invoice {version 1, the issuer address the creation grant
//   registered, the draft's invoice lines} and one tax line per invoice line: its key, amounts
//   and rate, the line's treatment code and the tax class "vat:<rate>".
// - prepareCashPrepaymentInvoice: the amount spread over what the prior invoices left of the
//   source lines, in their order; each part's tax the share of its line's tax that the part adds
//   to what earlier advances covered (so a line covered in full carries its whole tax); the
//   plan's lines, the invoice lines (the source invoice's, with the covered money) under the
//   source invoice's issuer address, tax summaries by ascending rate, and the facts of an F2
//   receipt dated as captureIssueTime dates the paid instant in the issue time zone; the source
//   fingerprint is the SHA-256 of the request text, so the same advance projects alike again.
// - planCashPrepaymentRefund: the meal part spread over the advance invoice's lines within what
//   the earlier refunds' allocations left of them, tax and quantity in the same cumulative
//   proportion, negative corrective lines, tax groups by ascending rate and the remainders of
//   payment, meal and tip. Earlier refunds count by the magnitude of their lines' amounts.
// Whatever the double cannot plan (an amount above what is left) fails loudly.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

QString fiscalDoubleOrderPrepaymentSource(const nlohmann::ordered_json& chain,
                                          const FiscalDoubleOrderPlanner& planner);
QString fiscalDoubleCashPrepaymentInvoice(const FiscalCashPrepaymentSnapshot& snapshot);
QString fiscalDoubleCashPrepaymentRefund(const FiscalCashPrepaymentRefundSnapshot& snapshot);

}  // namespace pos::test
