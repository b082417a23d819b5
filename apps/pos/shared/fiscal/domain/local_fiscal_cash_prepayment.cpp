/*
 * Builds the request text for the invoice of one cash advance and reads the plan and invoice facts
 * out of the answer. The request constructor checks its own arguments, adds the money, lines and
 * prior invoices held by the prepayment snapshot, and encodes everything once. In the other
 * direction, fromCore parses the answer, keeps it as canonical text and hands its plan member to
 * FiscalPrepaymentPlan. The answer classes hold text only and decode it on each call, so apart
 * from the plan being an object, a member of the wrong kind shows up only when its getter runs.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Compared with QString::size, so it counts UTF-16 units, not bytes.
constexpr qsizetype kCashAdvanceMaxZoneLength = 128;
constexpr size_t kCashAdvanceMaxInvoiceLines = 200;

const char* const kCashAdvanceInvoiceKeys[] = {"version", "issuer_address_snapshot", "lines"};

[[noreturn]] void failCashAdvance(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// The request instant of the payment, once number, instant and zone are checked.
QString cashAdvancePaidAt(const QString& issueTimezone, const FiscalInstant& paidAt,
                          const QString& paymentNo) {
  // An instant that is not UTC becomes nullopt without being converted, and so fails in the same
  // test as one that has no request text.
  const std::optional<QString> instant =
      paidAt.isUtc() ? fiscalRequestInstantText(paidAt) : std::nullopt;
  if (!isFiscalUlid(paymentNo) || !instant || issueTimezone.isEmpty() ||
      issueTimezone.size() > kCashAdvanceMaxZoneLength) {
    failCashAdvance("Exact original cash advance required");
  }
  return *instant;
}

void checkCashAdvanceSourceInvoice(const Json& invoice) {
  // The exact key check goes first so that the at() calls below cannot miss a key.
  if (!hasExactFiscalKeys(invoice, kCashAdvanceInvoiceKeys)) {
    failCashAdvance("Finite cash prepayment shape required");
  }
  const Json& lines = invoice.at("lines");
  // The range 1 to 1 admits only the integer 1. Of the lines, only the list and its count are
  // checked: 200 pass, 201 fail, and the entries are not looked at.
  if (!isFiscalIntegerWithin(invoice.at("version"), 1, 1) ||
      !invoice.at("issuer_address_snapshot").is_object() || !lines.is_array() || lines.empty() ||
      lines.size() > kCashAdvanceMaxInvoiceLines) {
    failCashAdvance("Complete original source invoice required");
  }
}

}  // namespace

FiscalCashPrepaymentSnapshot::FiscalCashPrepaymentSnapshot(
    const QString& issueTimezone, const FiscalInstant& paidAt, const QString& paymentNo,
    FiscalPrepaymentSnapshot prepayment, const nlohmann::ordered_json& sourceInvoice)
    : prepayment_(std::move(prepayment)),
      paymentNo_(paymentNo),
      issueTimezone_(issueTimezone),
      paidAt_(paidAt) {
  // The body reads the members because the prepayment argument has been moved from. Payment
  // identity is checked before the source invoice, which decides the error when both are wrong.
  const QString paidAtUtc = cashAdvancePaidAt(issueTimezone_, paidAt_, paymentNo_);
  checkCashAdvanceSourceInvoice(sourceInvoice);
  Json lines = Json::array();
  // Lines and prior invoices go in the order in which the prepayment snapshot holds them.
  for (const FiscalPrepaymentTaxLine& line : prepayment_.sourceLines()) {
    lines.push_back(line.toJson());
  }
  Json invoices = Json::array();
  for (const FiscalPrepaymentPriorInvoice& invoice : prepayment_.priorInvoices()) {
    invoices.push_back(invoice.toJson());
  }
  Json request = Json::object();
  request["version"] = 1;
  request["environment"] = fiscalUtf8(prepayment_.environment());
  request["currency"] = fiscalUtf8(prepayment_.currency());
  request["amount_minor"] = prepayment_.amountMinor();
  request["payment_no"] = fiscalUtf8(paymentNo_);
  request["paid_at_utc"] = fiscalUtf8(paidAtUtc);
  request["issue_timezone"] = fiscalUtf8(issueTimezone_);
  request["source_invoice"] = sourceInvoice;
  request["source_lines"] = std::move(lines);
  request["prior_invoices"] = std::move(invoices);
  // The budget covers the whole request, so a source invoice that passed its checks can still make
  // the text too long.
  encoded_ = fiscalCanonicalJson(request, kFiscalCashPrepaymentBudget);
}

FiscalPrepaymentPlan::FiscalPrepaymentPlan(const nlohmann::ordered_json& plan)
    : encoded_(fiscalCoreAnswerText(plan, kFiscalCashPrepaymentBudget)) {}

nlohmann::ordered_json FiscalPrepaymentPlan::values() const { return readFiscalJson(encoded_); }

nlohmann::ordered_json FiscalPrepaymentPlan::lines() const {
  return fiscalAnswerList(values(), "lines");
}

// Decodes the plan on each call, so a caller that needs the lines repeatedly should keep the
// result. An entry that fromJson refuses ends the call with its error.
std::vector<FiscalPrepaymentTaxLine> FiscalPrepaymentPlan::taxLines() const {
  std::vector<FiscalPrepaymentTaxLine> out;
  for (const Json& line : lines()) out.push_back(FiscalPrepaymentTaxLine::fromJson(line));
  return out;
}

FiscalCashPrepaymentProjection FiscalCashPrepaymentProjection::fromCore(const QString& text) {
  // Being a named local, this lives until the function returns, through reading, encoding and the
  // plan check.
  const PosAcceptedNote acceptedInput("FiscalCashPrepaymentProjection.fromCore", text);
  const Json answer = readFiscalJson(text);
  QString encoded = fiscalCoreAnswerText(answer, kFiscalCashPrepaymentProjectionBudget);
  // The plan is encoded a second time under its own smaller budget. An answer of 400000 bytes fits
  // its limit of 524288, yet fails here if its plan alone takes 300000, above 262144.
  FiscalPrepaymentPlan plan(fiscalAnswerObject(answer, "plan"));
  return FiscalCashPrepaymentProjection(std::move(encoded), std::move(plan));
}

nlohmann::ordered_json FiscalCashPrepaymentProjection::values() const {
  return readFiscalJson(encoded_);
}

QString FiscalCashPrepaymentProjection::sourceFingerprint() const {
  return fiscalAnswerString(values(), "source_fingerprint");
}

nlohmann::ordered_json FiscalCashPrepaymentProjection::invoiceSnapshot() const {
  return fiscalAnswerObject(values(), "invoice_snapshot");
}

nlohmann::ordered_json FiscalCashPrepaymentProjection::documentFacts() const {
  return fiscalAnswerObject(values(), "document_facts");
}

nlohmann::ordered_json FiscalCashPrepaymentProjection::taxSummaries() const {
  Json summaries = fiscalAnswerList(values(), "tax_summaries");
  // The list helper is followed by a check of each entry, so callers can read members without
  // testing the kind. An empty list passes.
  for (const Json& summary : summaries) {
    if (!summary.is_object()) throw PosTypeError();
  }
  return summaries;
}

}  // namespace pos
