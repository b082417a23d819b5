/*
 * Turns the core's answer about an original order into a checked value. fromCore bounds the text,
 * parses it, decodes the state, compares the invoice with that state and pairs the tax lines with
 * the invoice lines by index. Each step relies on the shape proved by the one before, so their
 * order also decides which error is reported. What survives is the canonical text and the decoded
 * state; sourceLines and invoiceSnapshot parse that text again on each call and hand out values of
 * their own.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"

#include <QSet>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Counted in UTF-8 bytes, not in QString units. It bounds both the text received and the canonical
// text kept.
constexpr qint64 kAdvanceSourceBudget = 4194304;
constexpr size_t kAdvanceSourceMaxTaxLines = 200;

const char* const kAdvanceSourceKeys[] = {"version", "state", "invoice", "tax_lines"};
const char* const kAdvanceSourceInvoiceKeys[] = {"version", "issuer_address_snapshot", "lines"};
// The order is part of the contract: isAdvanceSourceRow reads positions 0 to 3 as amount, taxable
// amount, tax and rate.
const char* const kAdvanceSourceLineIntegers[] = {"amount_minor", "taxable_amount_minor",
                                                  "tax_minor", "tax_rate_basis_points"};

[[noreturn]] void failAdvanceSource(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

void checkAdvanceSourceInvoice(const Json& invoice, const FiscalOriginalOrderMutationState& state) {
  const Json values = state.values();
  // The conditions short-circuit. The key check comes before the at() calls, so a missing member
  // ends in this function's PosFormatError and not in a JSON library exception. The lines are
  // compared as canonical texts because == on ordered_json depends on member order.
  const bool agrees = !isFiscalTextMember(values, "status", "cancelled") &&
                      hasExactFiscalKeys(invoice, kAdvanceSourceInvoiceKeys) &&
                      isFiscalIntegerWithin(invoice.at("version"), 1, 1) &&
                      invoice.at("issuer_address_snapshot").is_object() &&
                      fiscalCanonicalJsonUtf8(invoice.at("lines"), kFiscalInvoiceSnapshotBudget) ==
                          fiscalCanonicalJsonUtf8(state.invoiceSnapshot().at("lines"),
                                                  kFiscalInvoiceSnapshotBudget);
  if (!agrees) failAdvanceSource("Native original advance invoice differs from its state");
}

// Whether the invoice line is the one the tax line describes.
bool isAdvanceSourceRow(const Json& invoiceLine, const FiscalPrepaymentTaxLine& taxLine) {
  if (!invoiceLine.is_object()) throw PosTypeError();
  std::optional<qint64> numbers[std::size(kAdvanceSourceLineIntegers)];
  for (size_t i = 0; i < std::size(kAdvanceSourceLineIntegers); ++i) {
    numbers[i] =
        fiscalStrictInteger(fiscalMemberOrNull(invoiceLine, kAdvanceSourceLineIntegers[i]));
    // A member that is no strict integer makes the row a mismatch, which fromCore reports; a line
    // that is no object throws a type error instead.
    if (!numbers[i]) return false;
  }
  const qint64 amount = *numbers[0];
  const qint64 taxable = *numbers[1];
  const qint64 tax = *numbers[2];
  const qint64 rate = *numbers[3];
  // An invoice marks a reduced rate as "standard"; the tax line tells them apart.
  const std::string treatment = taxLine.treatment() == QLatin1String("reduced")
                                    ? std::string("standard")
                                    : fiscalUtf8(taxLine.treatment());
  // A tax line with total 1190 and tax 190 needs an invoice line with amount 1190, taxable amount
  // 1000 and tax 190.
  return isFiscalTextMember(invoiceLine, "currency", "EUR") &&
         isFiscalTextMember(invoiceLine, "tax_treatment_code", treatment) &&
         taxable == taxLine.totalMinor() - taxLine.taxMinor() &&
         isFiscalTextMember(invoiceLine, "line_key", fiscalUtf8(taxLine.lineKey())) &&
         amount == taxLine.totalMinor() && tax == taxLine.taxMinor() &&
         rate == taxLine.rateBasisPoints();
}

std::vector<FiscalPrepaymentTaxLine> advanceSourceTaxLines(const Json& taxLines) {
  std::vector<FiscalPrepaymentTaxLine> lines;
  lines.reserve(taxLines.size());
  for (const Json& line : taxLines) lines.push_back(FiscalPrepaymentTaxLine::fromJson(line));
  return lines;
}

}  // namespace

FiscalOriginalOrderPrepaymentSource FiscalOriginalOrderPrepaymentSource::fromCore(
    const QString& text) {
  const PosAcceptedNote acceptedInput("FiscalOriginalOrderPrepaymentSource.fromCore", text);
  // Each UTF-16 unit takes at least one byte of UTF-8: a longer text is refused unconverted.
  if (text.size() > kAdvanceSourceBudget)
    failAdvanceSource("Original advance source exceeds bounds");
  const std::string utf8 = fiscalUtf8(text);
  // The first test counts UTF-16 units, so it cannot replace this one: 2000000 euro signs pass it
  // but take 6000000 bytes.
  if (static_cast<qint64>(utf8.size()) > kAdvanceSourceBudget) {
    failAdvanceSource("Original advance source exceeds bounds");
  }
  const Json answer = readFiscalJson(std::string_view(utf8));
  if (!hasExactFiscalKeys(answer, kAdvanceSourceKeys) ||
      !isFiscalIntegerWithin(answer.at("version"), 1, 1) || !answer.at("invoice").is_object() ||
      !answer.at("tax_lines").is_array() || answer.at("tax_lines").empty() ||
      answer.at("tax_lines").size() > kAdvanceSourceMaxTaxLines) {
    failAdvanceSource("Exact native original advance source required");
  }
  FiscalOriginalOrderMutationState state =
      FiscalOriginalOrderMutationState::fromCore(fiscalOrderedJson(answer.at("state")));
  const Json& invoice = answer.at("invoice");
  checkAdvanceSourceInvoice(invoice, state);

  const std::vector<FiscalPrepaymentTaxLine> taxLines =
      advanceSourceTaxLines(answer.at("tax_lines"));
  const Json& invoiceLines = invoice.at("lines");
  QSet<QString> keys;
  // Repeated keys collapse in the set: a, b, a gives 2 keys for 3 tax lines and is refused. The
  // equal counts also keep at(i) below within the invoice lines.
  for (const FiscalPrepaymentTaxLine& line : taxLines) keys.insert(line.lineKey());
  if (static_cast<size_t>(keys.size()) != taxLines.size() ||
      taxLines.size() != invoiceLines.size()) {
    failAdvanceSource("Original advance source lines differ");
  }
  // Pairing is by position, so the right lines in another order are refused.
  for (size_t i = 0; i < taxLines.size(); ++i) {
    if (!isAdvanceSourceRow(invoiceLines.at(i), taxLines[i])) {
      failAdvanceSource("Native tax source is not this invoice");
    }
  }
  return FiscalOriginalOrderPrepaymentSource(fiscalCanonicalJson(answer, kAdvanceSourceBudget),
                                             std::move(state));
}

std::vector<FiscalPrepaymentTaxLine> FiscalOriginalOrderPrepaymentSource::sourceLines() const {
  // fromCore has already decoded these same lines once, so the members read here are known to
  // exist.
  const Json answer = readFiscalJson(encoded_);
  return advanceSourceTaxLines(answer.at("tax_lines"));
}

nlohmann::ordered_json FiscalOriginalOrderPrepaymentSource::invoiceSnapshot() const {
  // Not const, so that the invoice can be moved out of this temporary tree instead of copied.
  Json answer = readFiscalJson(encoded_);
  return std::move(answer["invoice"]);
}

}  // namespace pos
