/*
 * Generates the answers that settle an order paid in advance. Each request is first reduced to a
 * ledger of the order's total, what the advances still cover and what is already invoiced per
 * line. The final invoice spreads the open residual over the lines, or gives a completion where
 * nothing is open; the two rounding answers deal with advances above the total. The operations at
 * the end hand these generators to runDecoded, which calls them only when no canned answer or
 * failure is scripted.
 */
#include "tests/support/fiscal/fiscal_core_double_final_prepayments.h"

#include <QCoroTask>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/fiscal/fiscal_core_double_money.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kFinalDoubleBudget = 8 * 1024 * 1024;

// The order's money as the request states it.
struct FinalDoubleLedger {
  qint64 sourceTotal = 0;
  qint64 sourceTax = 0;
  qint64 advancedMeal = 0;                // what the advances' meal parts still cover
  std::map<std::string, qint64> covered;  // per line, by the invoices and their corrections
};

// Amounts of correction lines are added with their own sign, so a negative one opens the line
// again: 400 invoiced and -100 corrected leave 300 covered.
FinalDoubleLedger finalDoubleLedger(const Json& request) {
  FinalDoubleLedger ledger;
  for (const Json& line : fiscalDoubleMember(request, "source_lines")) {
    ledger.sourceTotal += fiscalDoubleInteger(line, "total_minor");
    ledger.sourceTax += fiscalDoubleInteger(line, "tax_minor");
  }
  for (const Json& advance : fiscalDoubleMember(request, "advances")) {
    const Json& payment = fiscalDoubleMember(advance, "payment");
    // The tip pays for no source line, so it must not lower the residual: a payment of 3000 with a
    // tip of 200 covers 2800.
    ledger.advancedMeal += fiscalDoubleInteger(payment, "amount_minor") -
                           fiscalDoubleInteger(payment, "tip_amount_minor");
    const Json& invoice = fiscalDoubleMember(advance, "original_invoice");
    for (const Json& line : fiscalDoubleMember(invoice, "lines")) {
      ledger.covered[fiscalDoubleLineKey(line)] += fiscalDoubleInteger(line, "amount_minor");
    }
    for (const Json& refund : fiscalDoubleMember(advance, "refunds")) {
      // Taken off before the null test: a refund without a correction invoice still lowers what
      // the advances cover, while the lines stay covered as invoiced.
      ledger.advancedMeal -= fiscalDoubleInteger(refund, "meal_amount_minor");
      const Json& correction = fiscalDoubleMember(refund, "correction_invoice");
      if (correction.is_null()) continue;
      for (const Json& line : fiscalDoubleMember(correction, "lines")) {
        ledger.covered[fiscalDoubleLineKey(line)] += fiscalDoubleInteger(line, "amount_minor");
      }
    }
  }
  return ledger;
}

// The final invoice of a residual: line sources, invoice lines and tax groups.
struct FinalDoubleInvoice {
  Json lineSources = Json::array();
  Json invoiceLines = Json::array();
  // Keyed by rate in basis points, so the groups are walked in ascending rate whatever the order
  // of the lines.
  std::map<qint64, FiscalDoubleTaxGroup> groups;
  qint64 taxable = 0;
  qint64 tax = 0;
};

// Fills the lines greedily in request order. With lines of 1000 (600 covered) and 500 (100
// covered), a residual of 800 puts 400 on the first and 400 on the second. The ledger comes by
// value because looking up a line without coverage inserts a zero.
FinalDoubleInvoice finalDoubleSpread(const Json& request, FinalDoubleLedger ledger,
                                     qint64 residual) {
  std::map<std::string, Json> invoiceLines;
  const Json& sourceInvoice = fiscalDoubleMember(request, "source_invoice");
  for (const Json& line : fiscalDoubleMember(sourceInvoice, "lines")) {
    invoiceLines[fiscalDoubleLineKey(line)] = line;
  }
  FinalDoubleInvoice out;
  qint64 remaining = residual;
  for (const Json& source : fiscalDoubleMember(request, "source_lines")) {
    const std::string key = fiscalDoubleLineKey(source);
    const qint64 total = fiscalDoubleInteger(source, "total_minor");
    // Keeps the room of a line between 0 and its total: 1100 covered of 1000 counts as 1000 and
    // leaves nothing, rather than a negative part. The clamp needs a total of at least 0.
    const qint64 before = std::clamp<qint64>(ledger.covered[key], 0, total);
    const qint64 part = std::min(remaining, total - before);
    // Passes over lines already covered in full, and the rest once the residual is used up, so no
    // line appears with a zero amount.
    if (part <= 0) continue;
    remaining -= part;
    const qint64 lineTax = fiscalDoubleInteger(source, "tax_minor");
    // The tax follows from the line's coverage before and after this part, so that the parts of a
    // line together reach its whole tax. With tax 100 on 1000 and 600 covered, the last 400 take
    // 40.
    const qint64 tax = fiscalDoubleIncrement(lineTax, before, part, total);
    const qint64 rate = fiscalDoubleInteger(source, "rate_basis_points");
    out.lineSources.push_back(Json{{"line_key", key},
                                   {"amount_minor", part},
                                   {"taxable_amount_minor", part - tax},
                                   {"tax_minor", tax},
                                   {"tax_rate_basis_points", rate}});
    const auto found = invoiceLines.find(key);
    if (found == invoiceLines.end()) failFiscalDouble("a source line has no invoice line");
    // A copy of the source invoice's line: its other members stay as they were, and just the three
    // amounts shrink to the part.
    Json line = found->second;
    line["amount_minor"] = part;
    line["taxable_amount_minor"] = part - tax;
    line["tax_minor"] = tax;
    out.invoiceLines.push_back(std::move(line));
    FiscalDoubleTaxGroup& group = out.groups[rate];
    group.taxable += part - tax;
    group.tax += tax;
    out.taxable += part - tax;
    out.tax += tax;
  }
  // Reached when the refunds opened more money than the corrections opened on the lines: a
  // residual of 800 against 700 of room leaves 100 that no line can carry.
  if (remaining > 0) failFiscalDouble("the residual exceeds what the advance invoices leave");
  return out;
}

// The applied amounts equal the source amounts, since a completion stands for an order with
// nothing left to pay. Version 1 goes with a zero balance, version 2 with a rounding.
Json finalDoubleCompletion(qint64 version, const FinalDoubleLedger& ledger,
                           const QByteArray& basis) {
  return Json{{"version", version},
              {"currency", "EUR"},
              {"source_total_minor", ledger.sourceTotal},
              {"source_tax_minor", ledger.sourceTax},
              {"applied_minor", ledger.sourceTotal},
              {"applied_tax_minor", ledger.sourceTax},
              {"payment_basis_snapshot", basis.toBase64().toStdString()}};
}

Json finalDoubleDocumentNos(const Json& request) {
  Json numbers = Json::array();
  for (const Json& advance : fiscalDoubleMember(request, "advances")) {
    numbers.push_back(
        fiscalDoubleMember(fiscalDoubleMember(advance, "original_document"), "fiscal_document_no"));
  }
  return numbers;
}

}  // namespace

QByteArray fiscalDoubleFinalPaymentBasis(const Json& finalRequest, const Json& rounding) {
  Json advances = Json::array();
  for (const Json& advance : fiscalDoubleMember(finalRequest, "advances")) {
    advances.push_back(Json{
        {"payment_no", fiscalDoubleMember(fiscalDoubleMember(advance, "payment"), "payment_no")},
        {"fiscal_document_no", fiscalDoubleMember(fiscalDoubleMember(advance, "original_document"),
                                                  "fiscal_document_no")}});
  }
  // A rounding that is not an object, such as null, means a zero balance. Kind and advances are
  // set after the copy, so they win over members of the same name.
  Json basis = rounding.is_object() ? rounding : Json::object();
  basis["kind"] = rounding.is_object() ? "rounded_completion" : "zero_balance";
  basis["advances"] = std::move(advances);
  return QByteArray::fromStdString(fiscalCanonicalJsonUtf8(basis, kFinalDoubleBudget));
}

QString fiscalDoubleCashFinalPrepayment(const FiscalCashFinalPrepaymentSnapshot& snapshot) {
  const Json request = snapshot.values();
  const FinalDoubleLedger ledger = finalDoubleLedger(request);
  // For a source total of 5000, a payment of 3000 with a tip of 200 and a refunded meal part of
  // 300, the advances cover 2500 and 2500 stay open.
  const qint64 residual = ledger.sourceTotal - ledger.advancedMeal;
  // An excess has no final invoice; the rounding facts below state it as rounding_minor.
  if (residual < 0) failFiscalDouble("the advances exceed the source total");

  Json answer = Json::object();
  answer["version"] = 1;
  answer["source_fingerprint"] = fiscalUtf8(fiscalSha256Hex(fiscalUtf8(snapshot.encoded())));
  // Each answer carries either a completion or an invoice with its facts, and the other side is
  // null. Here the lines and tax summaries are empty too.
  if (residual == 0) {
    answer["plan"] = Json{{"version", 1},
                          {"currency", "EUR"},
                          {"total_minor", 0},
                          {"already_invoiced_minor", ledger.sourceTotal}};
    answer["line_sources"] = Json::array();
    answer["tax_summaries"] = Json::array();
    answer["invoice_snapshot"] = nullptr;
    answer["document_facts"] = nullptr;
    answer["completion"] =
        finalDoubleCompletion(1, ledger, fiscalDoubleFinalPaymentBasis(request, nullptr));
    return fiscalOrderedJson(answer);
  }
  const FinalDoubleInvoice invoice = finalDoubleSpread(request, ledger, residual);
  const FiscalIssueTimeValues issued =
      FiscalCoreDouble::generatedIssueTime(snapshot.completedAt(), snapshot.issueTimezone());
  // The spread succeeds only with the whole residual placed, so taxable and tax add up to the
  // residual given beside them.
  Json facts = fiscalDoubleReceiptFacts(invoice.taxable, invoice.tax, residual, issued,
                                        snapshot.issueTimezone(), "final_payment");

  // The two amounts add up to the source total: with 5000 in all and 2500 open, 2500 are already
  // invoiced.
  answer["plan"] = Json{{"version", 1},
                        {"currency", "EUR"},
                        {"total_minor", residual},
                        {"already_invoiced_minor", ledger.sourceTotal - residual}};
  answer["line_sources"] = invoice.lineSources;
  answer["tax_summaries"] = fiscalDoubleTaxSummaries(invoice.groups);
  answer["invoice_snapshot"] = Json{
      {"version", 1},
      {"issuer_address_snapshot", fiscalDoubleMember(fiscalDoubleMember(request, "source_invoice"),
                                                     "issuer_address_snapshot")},
      {"lines", invoice.invoiceLines}};
  answer["document_facts"] = std::move(facts);
  answer["completion"] = nullptr;
  return fiscalOrderedJson(answer);
}

QString fiscalDoublePrepaymentRoundingFacts(const FiscalPrepaymentRoundingFactsSnapshot& snapshot) {
  const Json request = readFiscalJson(snapshot.encoded());
  const Json& input = fiscalDoubleMember(request, "input");
  const FinalDoubleLedger ledger = finalDoubleLedger(input);
  Json answer = Json::object();
  answer["version"] = 1;
  answer["rectification_reason_code"] = fiscalDoubleMember(request, "reason_code");
  answer["rectification_method_snapshot"] = "differences";
  answer["original_fiscal_document_nos"] = finalDoubleDocumentNos(input);
  // The residual with its sign turned: advances covering 5020 of 5000 give 20. The sign is not
  // checked here.
  answer["rounding_minor"] = ledger.advancedMeal - ledger.sourceTotal;
  // Taken over the input alone, so a different reason code leaves the fingerprint unchanged.
  answer["input_fingerprint"] = fiscalUtf8(fiscalSnapshotFingerprint(input, kFinalDoubleBudget));
  return fiscalOrderedJson(answer);
}

QString fiscalDoublePrepaymentRoundedCompletion(
    const FiscalPrepaymentRoundedCompletionSnapshot& snapshot) {
  const Json request = readFiscalJson(snapshot.encoded());
  const Json& input = fiscalDoubleMember(request, "input");
  const Json& evidence = fiscalDoubleMember(request, "evidence");
  // Ties the completion to one correction by the digest of its record text, so another correction
  // gives another payment basis.
  const Json rounding{
      {"correction_sha256",
       fiscalUtf8(fiscalSha256Hex(fiscalUtf8(snapshot.correction().recordJson())))},
      {"fulfillment_reference", fiscalDoubleMember(evidence, "fulfillment_reference")},
      {"request_fingerprint", fiscalDoubleMember(evidence, "request_fingerprint")}};
  Json answer = Json::object();
  answer["version"] = 1;
  answer["completion"] = finalDoubleCompletion(2, finalDoubleLedger(input),
                                               fiscalDoubleFinalPaymentBasis(input, rounding));
  answer["evidence"] = evidence;
  return fiscalOrderedJson(answer);
}

QCoro::Task<FiscalCashFinalPrepaymentProjection>
FiscalCoreDouble::prepareCashFinalPrepaymentInvoice(FiscalCashFinalPrepaymentSnapshot snapshot) {
  // The generator holds its own copy of the snapshot: it runs after the pacing, when this function
  // has long returned and its parameter is gone. The recorded argument is the encoded request, the
  // same text the source fingerprint is made from.
  return runDecoded<FiscalCashFinalPrepaymentProjection>(
      FiscalCoreOp::prepareCashFinalPrepaymentInvoice,
      Json::array({fiscalUtf8(snapshot.encoded())}),
      [](const QString& text) { return FiscalCashFinalPrepaymentProjection::fromCore(text); },
      [snapshot] { return fiscalDoubleCashFinalPrepayment(snapshot); });
}

QCoro::Task<FiscalPrepaymentRoundingFacts>
FiscalCoreDouble::prepareCashFinalPrepaymentRoundingFacts(
    FiscalPrepaymentRoundingFactsSnapshot snapshot) {
  return runDecoded<FiscalPrepaymentRoundingFacts>(
      FiscalCoreOp::prepareCashFinalPrepaymentRoundingFacts,
      Json::array({fiscalUtf8(snapshot.encoded())}),
      [](const QString& text) { return FiscalPrepaymentRoundingFacts::fromCore(text); },
      [snapshot] { return fiscalDoublePrepaymentRoundingFacts(snapshot); });
}

QCoro::Task<FiscalPrepaymentRoundedCompletion>
FiscalCoreDouble::prepareCashFinalPrepaymentRoundedCompletion(
    FiscalPrepaymentRoundedCompletionSnapshot snapshot) {
  return runDecoded<FiscalPrepaymentRoundedCompletion>(
      FiscalCoreOp::prepareCashFinalPrepaymentRoundedCompletion,
      Json::array({fiscalUtf8(snapshot.encoded())}),
      [](const QString& text) { return FiscalPrepaymentRoundedCompletion::fromCore(text); },
      [snapshot] { return fiscalDoublePrepaymentRoundedCompletion(snapshot); });
}

}  // namespace pos::test
