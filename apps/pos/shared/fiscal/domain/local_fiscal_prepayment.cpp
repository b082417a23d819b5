/*
 * Builds and checks the request to plan one more advance on an order, from the order's tax lines
 * and the advance invoices already issued against them. Each class checks its values in its
 * constructor and throws PosFormatError, so an object that exists has passed its own rules. Tax
 * lines go into the prior invoices, and both go into the snapshot, which sets them against each
 * other in sourceFacts before it checks the amount. Only then are the toJson objects assembled and
 * written as one canonical text. The order of the checks decides which message a caller gets when
 * input breaks several rules.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"

#include <QHash>
#include <QSet>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kPrepaymentReferenceMaxBytes = 80;
constexpr qsizetype kPrepaymentDocumentNoLength = 26;
// In basis points, so 10000 is 100 percent.
constexpr qint64 kPrepaymentMaxRate = 10000;
// Serves as three limits: the source lines, the lines of one invoice, and the lines of all prior
// invoices together.
constexpr size_t kPrepaymentMaxLines = 1000;
constexpr size_t kPrepaymentMaxInvoices = 1000;

// The same names that toJson writes and fromJson reads. A field added in one place but not the
// others would stop a written line from being read back.
const char* const kPrepaymentTaxLineKeys[] = {"line_key",  "tax_class_code", "rate_basis_points",
                                              "treatment", "total_minor",    "tax_minor"};

[[noreturn]] void failPrepayment(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// Not empty, equal to its trimmed form, without CR, LF or NUL, within `maxBytes` of UTF-8.
bool isPrepaymentSourceText(const QString& text, qsizetype maxBytes) {
  if (text.isEmpty() || posTrim(text) != text) return false;
  for (const QChar c : text) {
    if (c == u'\r' || c == u'\n' || c == u'\0') return false;
  }
  // The limit counts UTF-8 bytes, not characters: 80 bytes hold 80 ASCII letters but only 40 of
  // "é".
  return static_cast<qsizetype>(fiscalUtf8(text).size()) <= maxBytes;
}

QString prepaymentReference(const Json& value) {
  // A value that is no string becomes an empty text, which the check below refuses, so a wrong
  // type and a bad text end in the same message.
  const QString text =
      value.is_string() ? fiscalText(value.get_ref<const std::string&>()) : QString();
  if (!isPrepaymentSourceText(text, kPrepaymentReferenceMaxBytes)) {
    failPrepayment("Invalid prepayment source reference");
  }
  return text;
}

bool isPrepaymentBounded(qint64 value) {
  return value >= -kFiscalMaxSafeInteger && value <= kFiscalMaxSafeInteger;
}

qint64 prepaymentBoundedInteger(const Json& value) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  if (!number || !isPrepaymentBounded(*number)) {
    failPrepayment("Prepayment values must be bounded integers");
  }
  return *number;
}

// Bounded first, then not negative.
qint64 requirePrepaymentMinor(qint64 value) {
  // The order picks the message: -1 is a bounded integer and fails as a minor amount, while -2^53
  // already fails as out of bounds.
  if (!isPrepaymentBounded(value)) failPrepayment("Prepayment values must be bounded integers");
  if (value < 0) failPrepayment("Invalid prepayment minor amount");
  return value;
}

bool isPrepaymentTaxFacts(qint64 rate, const QString& treatment, qint64 total, qint64 tax) {
  // Relies on the caller having refused negative amounts, since a negative tax would pass the
  // comparison with the total. The tax is not recomputed from the rate.
  if (tax > total || rate < 0 || rate > kPrepaymentMaxRate) return false;
  if (treatment == QLatin1String("standard") || treatment == QLatin1String("reduced")) {
    return rate > 0;
  }
  const bool untaxed = treatment == QLatin1String("zero") || treatment == QLatin1String("exempt") ||
                       treatment == QLatin1String("out_of_scope");
  // An unknown treatment also ends here and is refused, because `untaxed` is then false.
  return untaxed && rate == 0 && tax == 0;
}

}  // namespace

FiscalPrepaymentTaxLine::FiscalPrepaymentTaxLine(const QString& lineKey,
                                                 const QString& taxClassCode,
                                                 qint64 rateBasisPoints, const QString& treatment,
                                                 qint64 totalMinor, qint64 taxMinor)
    : lineKey_(lineKey),
      taxClassCode_(taxClassCode),
      rateBasisPoints_(rateBasisPoints),
      treatment_(treatment),
      totalMinor_(totalMinor),
      taxMinor_(taxMinor) {
  if (!isPrepaymentSourceText(lineKey_, kPrepaymentReferenceMaxBytes) ||
      !isPrepaymentSourceText(taxClassCode_, kPrepaymentReferenceMaxBytes)) {
    failPrepayment("Invalid prepayment source reference");
  }
  requirePrepaymentMinor(totalMinor_);
  requirePrepaymentMinor(taxMinor_);
  if (!isPrepaymentTaxFacts(rateBasisPoints_, treatment_, totalMinor_, taxMinor_)) {
    failPrepayment("Invalid original prepayment tax facts");
  }
}

FiscalPrepaymentTaxLine FiscalPrepaymentTaxLine::fromJson(const nlohmann::ordered_json& object) {
  // Checked first so that each at() below finds its key.
  if (!hasExactFiscalKeys(object, kPrepaymentTaxLineKeys)) {
    failPrepayment("Invalid prepayment object fields");
  }
  const QString lineKey = prepaymentReference(object.at("line_key"));
  const QString taxClassCode = prepaymentReference(object.at("tax_class_code"));
  const qint64 rate = prepaymentBoundedInteger(object.at("rate_basis_points"));
  const QString treatment = prepaymentReference(object.at("treatment"));
  // The constructor repeats these checks for callers that pass plain values. Here they also run
  // before the tax facts are compared, so a malformed number is reported as such.
  const qint64 total = requirePrepaymentMinor(prepaymentBoundedInteger(object.at("total_minor")));
  const qint64 tax = requirePrepaymentMinor(prepaymentBoundedInteger(object.at("tax_minor")));
  return FiscalPrepaymentTaxLine(lineKey, taxClassCode, rate, treatment, total, tax);
}

nlohmann::ordered_json FiscalPrepaymentTaxLine::toJson() const {
  Json line = Json::object();
  line["line_key"] = fiscalUtf8(lineKey_);
  line["tax_class_code"] = fiscalUtf8(taxClassCode_);
  line["rate_basis_points"] = rateBasisPoints_;
  line["treatment"] = fiscalUtf8(treatment_);
  line["total_minor"] = totalMinor_;
  line["tax_minor"] = taxMinor_;
  return line;
}

FiscalPrepaymentPriorInvoice::FiscalPrepaymentPriorInvoice(
    const QString& documentNo, const QString& invoiceType,
    std::vector<FiscalPrepaymentTaxLine> lines)
    : documentNo_(documentNo), invoiceType_(invoiceType), lines_(std::move(lines)) {
  // At most 26 bytes and exactly 26 UTF-16 units together admit only ASCII, as any other character
  // takes more bytes than units.
  bool valid = isPrepaymentSourceText(documentNo_, kPrepaymentDocumentNoLength) &&
               documentNo_.size() == kPrepaymentDocumentNoLength &&
               (invoiceType_ == QLatin1String("F1") || invoiceType_ == QLatin1String("F2")) &&
               !lines_.empty() && lines_.size() <= kPrepaymentMaxLines;
  QSet<QString> keys;
  for (const FiscalPrepaymentTaxLine& line : lines_) {
    if (!valid) break;
    // A total of 0 is refused only here. The tax line itself allows it, so an order's source line
    // may be 0.
    valid = line.totalMinor() != 0 && !keys.contains(line.lineKey());
    keys.insert(line.lineKey());
  }
  if (!valid) failPrepayment("Invalid original advance invoice");
}

nlohmann::ordered_json FiscalPrepaymentPriorInvoice::toJson() const {
  Json lines = Json::array();
  for (const FiscalPrepaymentTaxLine& line : lines_) lines.push_back(line.toJson());
  Json invoice = Json::object();
  invoice["document_no"] = fiscalUtf8(documentNo_);
  invoice["invoice_type"] = fiscalUtf8(invoiceType_);
  invoice["kind"] = "advance_payment";
  invoice["currency"] = "EUR";
  invoice["lines"] = std::move(lines);
  return invoice;
}

FiscalPrepaymentSnapshot::SourceFacts FiscalPrepaymentSnapshot::sourceFacts(
    const std::vector<FiscalPrepaymentTaxLine>& sourceLines,
    const std::vector<FiscalPrepaymentPriorInvoice>& priorInvoices) {
  if (sourceLines.empty() || sourceLines.size() > kPrepaymentMaxLines ||
      priorInvoices.size() > kPrepaymentMaxInvoices) {
    failPrepayment("Invalid prepayment source size");
  }
  SourceFacts facts;
  // What is still open of each source line, by line key. It starts at the line's total and shrinks
  // with each prior invoice.
  QHash<QString, qint64> openBalances;
  for (const FiscalPrepaymentTaxLine& line : sourceLines) {
    if (openBalances.contains(line.lineKey())) failPrepayment("Duplicate prepayment source");
    openBalances.insert(line.lineKey(), line.totalMinor());
    // Each total is at most 2^53 - 1, so the sum stays far inside 64 bits before it is checked.
    facts.sourceTotal += line.totalMinor();
    if (facts.sourceTotal > kFiscalMaxSafeInteger) {
      failPrepayment("Prepayment values must be bounded integers");
    }
  }
  QSet<QString> documents;
  size_t priorLines = 0;
  for (const FiscalPrepaymentPriorInvoice& invoice : priorInvoices) {
    // Counted across invoices: two of 600 lines each are fine alone, but the second brings the sum
    // to 1200 and is refused.
    priorLines += invoice.lines().size();
    if (documents.contains(invoice.documentNo()) || priorLines > kPrepaymentMaxLines) {
      failPrepayment("Duplicate or excessive original invoices");
    }
    documents.insert(invoice.documentNo());
    for (const FiscalPrepaymentTaxLine& line : invoice.lines()) {
      // With a source line of 1000, prior lines of 400 and 500 leave 600 and then 100, so a third
      // of 200 fails. As no balance drops below 0, the prior total cannot exceed the source total.
      const auto balance = openBalances.find(line.lineKey());
      if (balance == openBalances.end() || line.totalMinor() > *balance) {
        failPrepayment("Original invoice exceeds source balance");
      }
      *balance -= line.totalMinor();
      facts.priorTotal += line.totalMinor();
    }
  }
  if (facts.sourceTotal <= 0) failPrepayment("Empty prepayment amount source");
  return facts;
}

FiscalPrepaymentSnapshot::FiscalPrepaymentSnapshot(
    const QString& environment, qint64 amountMinor,
    std::vector<FiscalPrepaymentPriorInvoice> priorInvoices,
    std::vector<FiscalPrepaymentTaxLine> sourceLines)
    : environment_(environment),
      amountMinor_(amountMinor),
      sourceLines_(std::move(sourceLines)),
      priorInvoices_(std::move(priorInvoices)) {
  if (environment_ != QLatin1String("test") && environment_ != QLatin1String("production")) {
    failPrepayment("Explicit prepayment environment required");
  }
  // Reads the members, because the parameters have been moved from by now.
  const SourceFacts facts = sourceFacts(sourceLines_, priorInvoices_);
  requirePrepaymentMinor(amountMinor_);
  // With 1000 in the source and 900 invoiced, 1 to 100 is accepted. On a fully invoiced order
  // nothing is left and every amount fails.
  if (amountMinor_ <= 0 || amountMinor_ > facts.sourceTotal - facts.priorTotal) {
    failPrepayment("Invalid prepayment planning amount");
  }
  Json lines = Json::array();
  for (const FiscalPrepaymentTaxLine& line : sourceLines_) lines.push_back(line.toJson());
  Json invoices = Json::array();
  for (const FiscalPrepaymentPriorInvoice& invoice : priorInvoices_) {
    invoices.push_back(invoice.toJson());
  }
  Json request = Json::object();
  request["version"] = 1;
  request["operation"] = "plan_advance";
  request["environment"] = fiscalUtf8(environment_);
  request["currency"] = "EUR";
  request["amount_minor"] = amountMinor_;
  request["source_lines"] = std::move(lines);
  request["prior_invoices"] = std::move(invoices);
  // Written last, so the text exists only for checked values. The budget of 65536 bytes can bind
  // before the line limit: the six key names alone take 68 bytes a line, or 68000 for 1000 lines.
  encoded_ = fiscalCanonicalJson(request, kFiscalDefaultBudget);
}

}  // namespace pos
