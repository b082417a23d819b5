/*
 * Builds the fiscal core double's answers about money paid in advance: what an order offers to
 * prepay, the invoice of one advance and the refund of one. The two cash functions parse their
 * request, place the asked amount on its lines in the order given, after taking off what earlier
 * documents used, and put the resulting rows into an ordered JSON text. The FiscalCoreDouble
 * members at the end give runDecoded that generator together with the fromCore reader of its
 * answer. No amounts are kept between calls: what was used before comes from the request. An
 * amount that cannot be placed in full fails instead of giving a shortened answer.
 */
#include "tests/support/fiscal/fiscal_core_double_prepayments.h"

#include <QCoroTask>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/fiscal/fiscal_core_double_grants.h"
#include "tests/support/fiscal/fiscal_core_double_money.h"
#include "tests/support/fiscal/fiscal_core_double_orders.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

// The limit of 8 MiB handed to fiscalSnapshotFingerprint for a refund's source. The cash invoice
// hashes its encoded text directly and takes no limit.
constexpr qint64 kAdvanceDoubleBudget = 8 * 1024 * 1024;

// The issuer address the grant of the chain's creation registered.
Json advanceDoubleIssuerAddress(const Json& chain) {
  const Json& create = fiscalDoubleMember(chain, "create");
  const Json& authorities = fiscalDoubleMember(chain, "authorities");
  const qint64 index = fiscalDoubleInteger(create, "authority_index");
  // The index counts from 1, so 1 reads element 0. Both ends are checked before the subtraction
  // below, since an index of 0 would turn into a huge size_t and surface as the JSON library's own
  // range error instead of this message.
  if (!authorities.is_array() || index < 1 || index > static_cast<qint64>(authorities.size())) {
    failFiscalDouble("the creation names no authority of the chain");
  }
  const Json& grant = fiscalDoubleMember(authorities.at(static_cast<size_t>(index - 1)), "grant");
  const Json& envelope = fiscalDoubleMember(grant, "envelope");
  if (!envelope.is_string()) failFiscalDouble("the creation grant has no envelope");
  return fiscalDoubleGrantOf(fiscalText(envelope.get_ref<const std::string&>()))
      .registration()
      .issuerAddressSnapshot();
}

// A quantity text in thousandths: digits with an optional fraction of up to four digits.
qint64 advanceDoubleMilli(const Json& value) {
  static const FiscalPattern pattern(u"([0-9]{1,8})(?:\\.([0-9]{1,4}))?");
  const QRegularExpressionMatch match =
      value.is_string() ? pattern.match(fiscalText(value.get_ref<const std::string&>()))
                        : QRegularExpressionMatch();
  if (!match.hasMatch()) failFiscalDouble("a quantity is not a plain decimal");
  // The fraction is padded on the right before it is cut to three digits: "1.5" gives "5000", then
  // "500", so 1500. A fourth digit is dropped, so "1.2345" gives 1234, and a text without a
  // fraction pads to zeros and adds 0.
  return match.captured(1).toLongLong() * 1000 +
         match.captured(2).leftJustified(4, u'0').left(3).toLongLong();
}

// The way back from advanceDoubleMilli, without trailing zeros: 2000 gives "2", 1500 gives "1.5"
// and 50 gives "0.05".
std::string advanceDoubleQuantityText(qint64 milli) {
  std::string text = std::to_string(milli / 1000);
  if (milli % 1000 != 0) {
    // Adding 1000 and cutting the leading 1 keeps the zeros in front: 50 becomes "1050", then
    // "050", then "05". The loop that strips zeros ends before the text is empty, because a
    // remainder other than 0 has at least one other digit.
    std::string fraction = std::to_string(1000 + milli % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

// The advance invoice of a request: the plan's lines, the invoice lines and the tax groups.
struct AdvanceDoubleInvoice {
  // Grows in step with invoiceLines, one entry in each per source line that takes a part of the
  // advance.
  Json planLines = Json::array();
  Json invoiceLines = Json::array();
  // Keyed by rate in basis points. The map's ascending order is what puts the tax summaries in
  // order of rate.
  std::map<qint64, FiscalDoubleTaxGroup> groups;
  // Together with tax this equals the requested amount, as advanceDoubleSpread returns only once
  // the whole amount is placed.
  qint64 taxable = 0;
  qint64 tax = 0;
};

// Fills the source lines one after the other. With lines of 1000 and 500, 600 of the first covered
// before and an advance of 700, the first takes min(700, 400) = 400 and the second min(300, 500) =
// 300; had 1000 been asked, 100 would be left over and the call would fail.
AdvanceDoubleInvoice advanceDoubleSpread(const Json& request) {
  std::map<std::string, qint64> covered;  // by earlier advances, per line
  for (const Json& invoice : fiscalDoubleMember(request, "prior_invoices")) {
    for (const Json& line : fiscalDoubleMember(invoice, "lines")) {
      covered[fiscalDoubleLineKey(line)] += fiscalDoubleInteger(line, "total_minor");
    }
  }
  std::map<std::string, Json> invoiceLines;
  const Json& sourceInvoice = fiscalDoubleMember(request, "source_invoice");
  for (const Json& line : fiscalDoubleMember(sourceInvoice, "lines")) {
    invoiceLines[fiscalDoubleLineKey(line)] = line;
  }
  AdvanceDoubleInvoice out;
  qint64 remaining = fiscalDoubleInteger(request, "amount_minor");
  for (const Json& source : fiscalDoubleMember(request, "source_lines")) {
    const std::string key = fiscalDoubleLineKey(source);
    const qint64 total = fiscalDoubleInteger(source, "total_minor");
    // A line no earlier advance touched has no entry yet, and the lookup creates one at 0.
    const qint64 before = covered[key];
    const qint64 part = std::min(remaining, total - before);
    // Skips lines that are already covered and, once the amount is used up, all lines after that,
    // so no rows of 0 are written.
    if (part <= 0) continue;
    remaining -= part;
    // Tax is taken from the line's running total and not from the part alone, so rounding in
    // earlier parts is made good by the part that completes the line.
    const qint64 tax =
        fiscalDoubleIncrement(fiscalDoubleInteger(source, "tax_minor"), before, part, total);
    Json planLine = source;
    planLine["total_minor"] = part;
    planLine["tax_minor"] = tax;
    out.planLines.push_back(std::move(planLine));
    const auto found = invoiceLines.find(key);
    if (found == invoiceLines.end()) failFiscalDouble("a source line has no invoice line");
    Json invoiceLine = found->second;
    invoiceLine["amount_minor"] = part;
    // Net is the difference and is not rounded by itself, so net and tax add up to the part
    // exactly.
    invoiceLine["taxable_amount_minor"] = part - tax;
    invoiceLine["tax_minor"] = tax;
    out.invoiceLines.push_back(std::move(invoiceLine));
    FiscalDoubleTaxGroup& group = out.groups[fiscalDoubleInteger(source, "rate_basis_points")];
    group.taxable += part - tax;
    group.tax += tax;
    out.taxable += part - tax;
    out.tax += tax;
  }
  if (remaining > 0) failFiscalDouble("the advance exceeds what the source lines leave");
  return out;
}

// The issue instant of a document as a reference states it: UTC, three fraction digits.
Json advanceDoubleUtc(const Json& value) {
  // A member that is not a text, a text that is no zoned instant and an instant that the
  // millisecond form cannot express all end in the same failure below.
  const std::optional<FiscalInstant> instant =
      value.is_string() ? readFiscalZonedInstant(fiscalText(value.get_ref<const std::string&>()))
                        : std::nullopt;
  const std::optional<QString> text = instant ? fiscalRequestInstantText(*instant) : std::nullopt;
  if (!text) failFiscalDouble("the advance invoice has no issue instant of whole milliseconds");
  return fiscalUtf8(*text);
}

struct AdvanceDoubleRefundLine {
  qint64 amount = 0;
  qint64 tax = 0;
  qint64 milli = 0;
};

// The allocations, corrective lines and tax groups of a meal part.
struct AdvanceDoubleRefundRows {
  // Allocations hold positive amounts, while the corrective lines beside them hold the same money
  // negated. The two lists have one entry each per invoice line touched, in the same order.
  Json allocations = Json::array();
  Json lines = Json::array();
  // Negative sums per rate, matching the corrective lines, whereas the two totals below stay
  // positive.
  std::map<qint64, FiscalDoubleTaxGroup> groups;
  qint64 taxable = 0;
  qint64 tax = 0;
};

// Takes the meal part from the advance invoice's lines in order, just as advanceDoubleSpread
// placed it, with earlier refunds playing the role of earlier advances. The tip has no line and
// does not enter here. A meal part of 0 gives empty rows.
AdvanceDoubleRefundRows advanceDoubleRefundRows(const Json& refund) {
  // By earlier refunds, per line; their lines may be allocations or the negative corrective lines.
  std::map<std::string, qint64> refunded;
  for (const Json& previous : fiscalDoubleMember(refund, "previous")) {
    for (const Json& line : fiscalDoubleMember(previous, "lines")) {
      // The magnitude counts, since a corrective line of -400 has used up as much of its line as
      // an allocation of 400. Adding signed values would hand that money out a second time.
      refunded[fiscalDoubleLineKey(line)] += std::abs(fiscalDoubleInteger(line, "amount_minor"));
    }
  }
  AdvanceDoubleRefundRows rows;
  qint64 remaining = fiscalDoubleInteger(refund, "meal_amount_minor");
  const Json& invoice = fiscalDoubleMember(refund, "original_invoice");
  for (const Json& line : fiscalDoubleMember(invoice, "lines")) {
    const std::string key = fiscalDoubleLineKey(line);
    const qint64 amount = fiscalDoubleInteger(line, "amount_minor");
    const qint64 before = refunded[key];
    const qint64 part = std::min(remaining, amount - before);
    if (part <= 0) continue;
    remaining -= part;
    const qint64 tax =
        fiscalDoubleIncrement(fiscalDoubleInteger(line, "tax_minor"), before, part, amount);
    const qint64 whole = advanceDoubleMilli(fiscalDoubleMember(line, "quantity"));
    // Quantity follows the money in the same running proportion: for a line of quantity 2 and
    // amount 1000, a first part of 500 moves 1000 of 2000 thousandths, written "1". The floor of
    // one thousandth keeps a very small part from being written with quantity 0.
    const qint64 milli = std::max<qint64>(1, fiscalDoubleIncrement(whole, before, part, amount));
    const std::string quantity = advanceDoubleQuantityText(milli);
    rows.allocations.push_back(Json{{"line_key", key},
                                    {"quantity", quantity},
                                    {"amount_minor", part},
                                    {"taxable_amount_minor", part - tax},
                                    {"tax_minor", tax}});
    Json corrective = Json::object();
    corrective["line_key"] = key;
    corrective["description"] = fiscalDoubleMember(line, "description");
    // The quantity stays positive on the corrective line; only its money carries the minus sign.
    corrective["quantity"] = quantity;
    corrective["amount_minor"] = -part;
    // This is the negated net, -(part - tax), so net and tax still add up to -part.
    corrective["taxable_amount_minor"] = tax - part;
    corrective["tax_minor"] = -tax;
    corrective["tax_rate_basis_points"] = fiscalDoubleMember(line, "tax_rate_basis_points");
    corrective["tax_treatment_code"] = fiscalDoubleMember(line, "tax_treatment_code");
    corrective["currency"] = "EUR";
    rows.lines.push_back(std::move(corrective));
    FiscalDoubleTaxGroup& group = rows.groups[fiscalDoubleInteger(line, "tax_rate_basis_points")];
    group.taxable -= part - tax;
    group.tax -= tax;
    rows.taxable += part - tax;
    rows.tax += tax;
  }
  if (remaining > 0) failFiscalDouble("the meal part exceeds what the advance invoice leaves");
  return rows;
}

}  // namespace

// Replays the chain to its last state and offers that state's draft lines for prepayment, both as
// invoice lines and as tax lines.
QString fiscalDoubleOrderPrepaymentSource(const Json& chain,
                                          const FiscalDoubleOrderPlanner& planner) {
  const FiscalDoubleOrderReplay replay = replayFiscalDoubleOrderChain(chain, planner);
  const Json& lines = replay.state.at("draft").at("invoice_lines");
  Json taxLines = Json::array();
  for (const Json& line : lines) {
    const qint64 rate = fiscalDoubleInteger(line, "tax_rate_basis_points");
    // The tax lines use the member names advanceDoubleSpread reads from source_lines, so the
    // line's amount_minor appears here as total_minor and its rate as rate_basis_points.
    taxLines.push_back(Json{{"line_key", fiscalDoubleMember(line, "line_key")},
                            {"tax_class_code", "vat:" + std::to_string(rate)},
                            {"rate_basis_points", rate},
                            {"treatment", fiscalDoubleMember(line, "tax_treatment_code")},
                            {"total_minor", fiscalDoubleMember(line, "amount_minor")},
                            {"tax_minor", fiscalDoubleMember(line, "tax_minor")}});
  }
  Json answer = Json::object();
  answer["version"] = 1;
  answer["state"] = readFiscalJson(replay.resultText());
  answer["invoice"] = Json{{"version", 1},
                           {"issuer_address_snapshot", advanceDoubleIssuerAddress(chain)},
                           {"lines", lines}};
  answer["tax_lines"] = std::move(taxLines);
  return fiscalOrderedJson(answer);
}

QString fiscalDoubleCashPrepaymentInvoice(const FiscalCashPrepaymentSnapshot& snapshot) {
  const Json request = readFiscalJson(snapshot.encoded());
  const AdvanceDoubleInvoice invoice = advanceDoubleSpread(request);
  // Dated from the instant of payment in the snapshot and not from the clock, so the same request
  // gives the same facts each time.
  const FiscalIssueTimeValues issued =
      FiscalCoreDouble::generatedIssueTime(snapshot.paidAt(), snapshot.issueTimezone());
  const qint64 amount = fiscalDoubleInteger(request, "amount_minor");

  Json facts = fiscalDoubleReceiptFacts(invoice.taxable, invoice.tax, amount, issued,
                                        snapshot.issueTimezone(), "advance_payment");

  Json answer = Json::object();
  answer["version"] = 1;
  answer["source_fingerprint"] = fiscalUtf8(fiscalSha256Hex(fiscalUtf8(snapshot.encoded())));
  answer["plan"] = Json{
      {"version", 1}, {"currency", "EUR"}, {"amount_minor", amount}, {"lines", invoice.planLines}};
  answer["document_facts"] = std::move(facts);
  answer["invoice_snapshot"] = Json{
      {"version", 1},
      {"issuer_address_snapshot", fiscalDoubleMember(fiscalDoubleMember(request, "source_invoice"),
                                                     "issuer_address_snapshot")},
      {"lines", invoice.invoiceLines}};
  answer["tax_summaries"] = fiscalDoubleTaxSummaries(invoice.groups);
  return fiscalOrderedJson(answer);
}

// Checks the asked meal and tip against what the payment still holds, then lets
// advanceDoubleRefundRows do the same line by line. The payment's amount includes its tip, so the
// meal left is paid - paidTip. For 5000 with a tip of 500, after a refund of 1000 with a tip of
// 100, paid is 4000, paidTip 400 and the meal left 3600.
QString fiscalDoubleCashPrepaymentRefund(const FiscalCashPrepaymentRefundSnapshot& snapshot) {
  const Json refund = snapshot.refund();
  const Json& payment = fiscalDoubleMember(refund, "payment");
  const Json& document = fiscalDoubleMember(refund, "original_document");
  qint64 paid = fiscalDoubleInteger(payment, "amount_minor");
  qint64 paidTip = fiscalDoubleInteger(payment, "tip_amount_minor");
  for (const Json& previous : fiscalDoubleMember(refund, "previous")) {
    paid -= fiscalDoubleInteger(previous, "amount_minor");
    paidTip -= fiscalDoubleInteger(previous, "tip_amount_minor");
  }
  const qint64 meal = fiscalDoubleInteger(refund, "meal_amount_minor");
  const qint64 tip = fiscalDoubleInteger(refund, "tip_amount_minor");
  // Meal and tip are held to their own limits, so an unused tip cannot pay for more meal even if
  // the sum would fit.
  if (tip > paidTip || meal > paid - paidTip) failFiscalDouble("the refund exceeds the advance");
  const AdvanceDoubleRefundRows rows = advanceDoubleRefundRows(refund);
  const bool complete = isFiscalTextMember(document, "provider_invoice_type_snapshot", "F1");

  Json reference = Json::object();
  reference["document_no"] = fiscalDoubleMember(document, "fiscal_document_no");
  reference["document_number_text"] = fiscalDoubleMember(document, "document_number_text");
  reference["document_type"] = fiscalDoubleMember(document, "document_type");
  // An original of any type other than F1 is referred to as F2, and by the same test its
  // correction below is R5 and not R1.
  reference["invoice_type"] = complete ? "F1" : "F2";
  reference["issuer_tax_identifier"] =
      fiscalDoubleMember(document, "issuer_tax_identifier_snapshot");
  reference["issued_at_utc"] = advanceDoubleUtc(fiscalDoubleMember(document, "issued_at"));
  reference["issued_date"] = fiscalDoubleMember(document, "issued_date_snapshot");

  Json plan = Json::object();
  plan["version"] = 1;
  plan["currency"] = "EUR";
  plan["payment_no"] = fiscalDoubleMember(payment, "payment_no");
  plan["original_reference"] = std::move(reference);
  plan["amount_minor"] = meal + tip;
  plan["meal_amount_minor"] = meal;
  plan["tip_amount_minor"] = tip;
  plan["taxable_amount_minor"] = rows.taxable;
  plan["tax_minor"] = rows.tax;
  // In the example above, a meal of 2000 and a tip of 400 leave 1600 in all: 1600 of meal and 0 of
  // tip. The three remainders keep that sum for any accepted refund.
  plan["remaining_amount_minor"] = paid - meal - tip;
  plan["remaining_meal_minor"] = paid - paidTip - meal;
  plan["remaining_tip_minor"] = paidTip - tip;
  plan["requires_correction"] = meal > 0;
  // A refund of tip alone corrects no invoice, so the type is an empty text and the allocation and
  // line lists are empty.
  plan["invoice_type"] = meal == 0 ? "" : (complete ? "R1" : "R5");
  plan["allocations"] = rows.allocations;
  plan["lines"] = rows.lines;
  plan["tax_summaries"] = fiscalDoubleTaxSummaries(rows.groups);

  Json source = refund;
  // The asked amounts are left out of the fingerprint, so refunds of different size against the
  // same payment, invoice and earlier refunds share one source fingerprint.
  source.erase("meal_amount_minor");
  source.erase("tip_amount_minor");
  Json answer = Json::object();
  answer["version"] = 1;
  answer["source_fingerprint"] =
      fiscalUtf8(fiscalSnapshotFingerprint(source, kAdvanceDoubleBudget));
  answer["plan"] = std::move(plan);
  return fiscalOrderedJson(answer);
}

QCoro::Task<FiscalOriginalOrderPrepaymentSource>
FiscalCoreDouble::prepareOriginalOrderPrepaymentSource(nlohmann::ordered_json chain) {
  // This is a plain function that returns the task, so its parameters end with the call. The
  // generator therefore holds copies of the chain and of the planner as set at that moment.
  return runDecoded<FiscalOriginalOrderPrepaymentSource>(
      FiscalCoreOp::prepareOriginalOrderPrepaymentSource, Json::array({chain}),
      [](const QString& text) { return FiscalOriginalOrderPrepaymentSource::fromCore(text); },
      [chain, planner = orderMutationPlanner] {
        return fiscalDoubleOrderPrepaymentSource(chain, planner);
      });
}

QCoro::Task<FiscalCashPrepaymentProjection> FiscalCoreDouble::prepareCashPrepaymentInvoice(
    FiscalCashPrepaymentSnapshot snapshot) {
  return runDecoded<FiscalCashPrepaymentProjection>(
      FiscalCoreOp::prepareCashPrepaymentInvoice, Json::array({fiscalUtf8(snapshot.encoded())}),
      [](const QString& text) { return FiscalCashPrepaymentProjection::fromCore(text); },
      [snapshot] { return fiscalDoubleCashPrepaymentInvoice(snapshot); });
}

QCoro::Task<FiscalCashPrepaymentRefundProjection> FiscalCoreDouble::planCashPrepaymentRefund(
    FiscalCashPrepaymentRefundSnapshot snapshot) {
  return runDecoded<FiscalCashPrepaymentRefundProjection>(
      FiscalCoreOp::planCashPrepaymentRefund, Json::array({fiscalUtf8(snapshot.encoded())}),
      [snapshot](const QString& text) {
        // The reader gets the request too, so the answer is read in the light of what was asked
        // and not as text alone.
        return FiscalCashPrepaymentRefundProjection::fromCore(text, snapshot);
      },
      [snapshot] { return fiscalDoubleCashPrepaymentRefund(snapshot); });
}

}  // namespace pos::test
