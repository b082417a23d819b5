/*
 * Checks a request to replace a simplified invoice before it is kept as the text for the core. The
 * snapshot's constructor encodes the request, then checkReplacementRequest walks it from the
 * document through the invoice and taxes to the recipient. The walk rests on small shared rules
 * for text, key sets, lists, money, rates, dates and instants, each of which throws at the first
 * breach. Key sets are checked before members are read, so later lookups find their keys. No state
 * is shared beyond two compiled patterns.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"

#include <QDate>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kReplacementAddressMaxEntries = 64;
// Rates are in basis points, so 2100 is 21 % and this limit is 100 %.
constexpr qint64 kReplacementRateMax = 10000;
// Holds for each day because second 60 is refused, so leap seconds never enter the sum.
constexpr qint64 kReplacementSecondsPerDay = 86400;
// The Julian day number QDate gives 1970-01-01; subtracting it makes that date day 0.
constexpr qint64 kUnixEpochJulianDay = 2440588;

// Passed without an optional set, so these keys are both the required and the only permitted ones.
constexpr std::array<std::string_view, 5> kReplacementRequestKeys{
    "version", "original_document", "original_invoice", "original_tax_summaries", "recipient"};
constexpr std::array<std::string_view, 3> kReplacementInvoiceKeys{
    "version", "issuer_address_snapshot", "lines"};

// Being noreturn, it lets callers carry on after a failed test without a return of their own.
// Texts are read as Latin-1, so keep them ASCII.
[[noreturn]] void failReplacement(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// An empty set matches nothing, which is how the default optional set permits no extra key.
bool isReplacementKey(std::string_view key, FiscalKeySet keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The civil date of a text already read as a protocol text.
QDate replacementCivilDate(const QString& text) {
  static const FiscalPattern pattern(u"([0-9]{4})-([0-9]{2})-([0-9]{2})");
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) failReplacement("Explicit original civil date required");
  // The groups hold only digits, so toInt cannot fail. Year 0000 fits the pattern and is stopped
  // by the year test; 2023-02-29 is stopped by the calendar.
  const int year = match.capturedView(1).toInt();
  const int month = match.capturedView(2).toInt();
  const int day = match.capturedView(3).toInt();
  // QDate counts the proleptic Gregorian calendar, so it knows 29 February of every year.
  if (year < 1 || !QDate::isValid(year, month, day)) failReplacement("Invalid original civil date");
  return QDate(year, month, day);
}

// The order of the checks decides which error a request with several faults raises, so moving one
// changes what the caller sees.
void checkReplacementRequest(const Json& request) {
  requireReplacementProtocolFields(request, kReplacementRequestKeys);
  if (!isFiscalIntegerWithin(request.at("version"), 1, 1))
    failReplacement("Unsupported replacement planning version");

  const Json& document = request.at("original_document");
  // Must precede the lookups below: at() on a missing key would throw the JSON library's error
  // instead of a PosFormatError.
  requireFiscalDocumentFields(document);
  const char* const exactF2 = "Exact ordinary F2 source required";
  if (!isFiscalTextMember(document, "document_type", "receipt") ||
      !isFiscalSimplifiedInvoiceType(document) ||
      !isFiscalTextMember(document, "currency", "EUR") ||
      !isFiscalTextMember(document, "sif_mode_snapshot", "verifactu")) {
    failReplacement(exactF2);
  }
  // The money rule runs first, so a total given as text raises the money error, while an integer
  // total of 0 or less raises the F2 error.
  if (requireReplacementMoney(document.at("total_minor")) < 1) failReplacement(exactF2);
  const Json& recordHash = document.at("fiscal_record_hash");
  if (!isFiscalIntegerWithin(document.at("operation_date_rule_version"), 1, 1) ||
      !recordHash.is_string() ||
      !isFiscalRecordHash(fiscalText(recordHash.get_ref<const std::string&>()))) {
    failReplacement(exactF2);
  }
  // The text rule runs first, so the reference check receives well-formed text. That check raises
  // PosStateError, unlike its neighbours.
  validateFiscalReference(requireReplacementProtocolText(document.at("fiscal_document_no"), 100));
  requireReplacementProtocolText(document.at("document_number_text"), 60);
  requireReplacementProtocolText(document.at("issuer_legal_name_snapshot"), 120);
  requireReplacementProtocolText(document.at("issuer_tax_identifier_snapshot"), 32);
  requireReplacementProtocolText(document.at("operation_timezone_snapshot"), 128);
  // Called for the check alone, with the result dropped. Unlike the total, these two may be zero
  // or negative.
  requireReplacementMoney(document.at("subtotal_minor"));
  requireReplacementMoney(document.at("tax_minor"));
  // Reading the instant is itself the check; the value is not kept.
  readFiscalInvoiceInstant(document.at("issued_at"));
  readFiscalInvoiceInstant(document.at("operation_at_snapshot"));
  requireOriginalCivilDate(document.at("issued_date_snapshot"));
  requireOriginalCivilDate(document.at("operation_date_snapshot"));

  requireReplacementInvoiceSnapshot(request.at("original_invoice"));
  requireReplacementTaxSummaries(request.at("original_tax_summaries"));

  const Json& recipient = request.at("recipient");
  requireReplacementProtocolFields(recipient, kFiscalReplacementRecipientKeys);
  requireReplacementProtocolText(recipient.at("name"), 512);
  requireReplacementProtocolText(recipient.at("identifier_type"), 64);
  requireReplacementProtocolText(recipient.at("identifier"), 128);
  // The country key must be present, but its text may be empty, unlike the other recipient texts.
  requireReplacementProtocolText(recipient.at("identifier_country"), 8, true);
  requireReplacementAddressMap(recipient.at("address"));
}

}  // namespace

// Walks the UTF-16 units and counts code points, so a surrogate pair counts once: "a" followed by
// U+1F600 is three units but two code points.
QString requireReplacementProtocolText(const nlohmann::ordered_json& value, int maxCodePoints,
                                       bool allowEmpty) {
  const auto invalid = [] { failReplacement("Invalid replacement protocol text"); };
  if (!value.is_string()) invalid();
  const QString text = fiscalText(value.get_ref<const std::string&>());
  qsizetype codePoints = 0;
  for (qsizetype i = 0; i < text.size(); ++i, ++codePoints) {
    const QChar unit = text.at(i);
    if (!unit.isSurrogate()) continue;
    // Refuses a low surrogate that comes first, a high one at the end and a high one without its
    // partner. The bounds test must stay before the read of the next unit.
    if (!unit.isHighSurrogate() || i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
      invalid();
    // Steps over the low half; the loop then advances once more and counts the pair as one.
    ++i;
  }
  if (codePoints > maxCodePoints) invalid();
  // Trimming serves only this test, so the returned text keeps its outer spaces and they count
  // towards the limit.
  if (!allowEmpty && posTrim(text).isEmpty()) invalid();
  return text;
}

void requireReplacementProtocolFields(const nlohmann::ordered_json& value, FiscalKeySet required,
                                      FiscalKeySet optional) {
  const auto invalid = [] { failReplacement("Invalid replacement protocol fields"); };
  if (!value.is_object()) invalid();
  // Only the presence of a key is tested, so a null value passes here and is left to the rule for
  // that member.
  for (std::string_view key : required)
    if (!value.contains(key)) invalid();
  // All required keys are present by now, so this pass only has to find strangers.
  for (auto it = value.begin(); it != value.end(); ++it)
    if (!isReplacementKey(it.key(), required) && !isReplacementKey(it.key(), optional)) invalid();
}

void requireReplacementProtocolList(const nlohmann::ordered_json& value, qsizetype maxItems) {
  // The array test comes first because an object also answers empty() and size().
  if (!value.is_array() || value.empty() || static_cast<qsizetype>(value.size()) > maxItems)
    failReplacement("Invalid replacement protocol list");
}

void requireReplacementAddressMap(const nlohmann::ordered_json& value) {
  if (!value.is_object() || value.empty() ||
      static_cast<qsizetype>(value.size()) > kReplacementAddressMaxEntries) {
    failReplacement("Invalid replacement address fields");
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    // The key is wrapped as JSON so that the same text rule applies to it. A blank key is refused,
    // while a blank value passes.
    requireReplacementProtocolText(Json(it.key()), 64);
    requireReplacementProtocolText(it.value(), 1024, true);
  }
}

// Ten code points is exactly the length of YYYY-MM-DD, so "2024-05-010" fails as a protocol text,
// not as a date.
void requireOriginalCivilDate(const nlohmann::ordered_json& value) {
  replacementCivilDate(requireReplacementProtocolText(value, 10));
}

qint64 requireReplacementMoney(const nlohmann::ordered_json& value) {
  if (!isFiscalIntegerWithin(value, -kFiscalMaxCounter, kFiscalMaxCounter))
    failReplacement("Replacement integer money required");
  // The dereference relies on the range test above having accepted an integer.
  return *fiscalStrictInteger(value);
}

qint64 requireReplacementRate(const nlohmann::ordered_json& value) {
  if (!isFiscalIntegerWithin(value, 0, kReplacementRateMax))
    failReplacement("Replacement integer rate required");
  return *fiscalStrictInteger(value);
}

FiscalInvoiceInstant readFiscalInvoiceInstant(const nlohmann::ordered_json& value) {
  // Groups: 1 is the date, 2 to 4 the time, 5 the fraction, 6 the whole zone, 7 its sign, 8 and 9
  // its hours and minutes. Changing the brackets shifts the numbers used below.
  static const FiscalPattern pattern(
      u"([0-9]{4}-[0-9]{2}-[0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,9}))?"
      u"(Z|([+-])([0-9]{2}):([0-9]{2}))");
  // The longest text the pattern describes has 35 characters, so the limit of 64 leaves slightly
  // longer ones to fail with the instant error.
  const QRegularExpressionMatch match = pattern.match(requireReplacementProtocolText(value, 64));
  if (!match.hasMatch()) failReplacement("Explicit original RFC3339 instant required");
  const QDate date = replacementCivilDate(match.captured(1));
  const int hour = match.capturedView(2).toInt();
  const int minute = match.capturedView(3).toInt();
  const int second = match.capturedView(4).toInt();
  // The pattern checks only digits, so 24:00:00 and second 60 reach this test and are refused.
  if (hour > 23 || minute > 59 || second > 59) failReplacement("Invalid original time components");
  qint64 offsetSeconds = 0;
  // With Z, groups 7 to 9 are unset and the offset stays 0.
  if (match.capturedView(6) != u"Z") {
    const int offsetHours = match.capturedView(8).toInt();
    const int offsetMinutes = match.capturedView(9).toInt();
    if (offsetHours > 23 || offsetMinutes > 59) failReplacement("Invalid original time offset");
    // The sign covers hours and minutes together: -05:30 gives -(18000 + 1800) = -19800.
    offsetSeconds =
        (offsetHours * 3600 + offsetMinutes * 60) * (match.capturedView(7) == u"-" ? -1 : 1);
  }
  FiscalInvoiceInstant instant;
  // The offset is subtracted to reach UTC: 1970-01-01T01:00:00+01:00 gives 0 + 3600 - 3600 = 0.
  // Earlier instants are negative, with the nanoseconds still counted forward:
  // 1969-12-31T23:59:59.5Z is -1 and 500000000.
  instant.seconds = (date.toJulianDay() - kUnixEpochJulianDay) * kReplacementSecondsPerDay +
                    hour * 3600 + minute * 60 + second - offsetSeconds;
  // Padding on the right keeps the decimal place: "5" becomes 500000000, not 5. A missing fraction
  // becomes nine zeros, and nine nines still fit an int.
  instant.nanoseconds = match.captured(5).leftJustified(9, u'0').toInt();
  return instant;
}

// Compares moments, not spelling: 12:00:00+02:00 equals 10:00:00.000Z on the same date.
bool fiscalSameInvoiceInstant(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  // Read in its own statement because the operands of == have no fixed order; this way an error in
  // the first value is the one raised.
  const FiscalInvoiceInstant first = readFiscalInvoiceInstant(a);
  return first == readFiscalInvoiceInstant(b);
}

bool fiscalSameInvoiceInstant(const QString& a, const QString& b) {
  return fiscalSameInvoiceInstant(Json(fiscalUtf8(a)), Json(fiscalUtf8(b)));
}

// Looks at key names only. The values of optional keys are not examined here.
void requireFiscalDocumentFields(const nlohmann::ordered_json& document) {
  requireReplacementProtocolFields(document, kFiscalDocumentRequiredKeys,
                                   kFiscalDocumentOptionalKeys);
}

void requireReplacementInvoiceSnapshot(const nlohmann::ordered_json& invoice) {
  requireReplacementProtocolFields(invoice, kReplacementInvoiceKeys);
  if (!isFiscalIntegerWithin(invoice.at("version"), 1, 1))
    failReplacement("Explicit original invoice snapshot required");
  requireReplacementAddressMap(invoice.at("issuer_address_snapshot"));
  const Json& lines = invoice.at("lines");
  requireReplacementProtocolList(lines, 200);
  std::set<std::string> lineKeys;
  for (const Json& line : lines) {
    requireReplacementProtocolFields(line, kFiscalInvoiceLineKeys);
    // Proves line_key is a string before the next statement extracts it as one.
    validateFiscalReference(requireReplacementProtocolText(line.at("line_key"), 100));
    // insert reports false for a key already seen, so two lines cannot share a line_key.
    if (!lineKeys.insert(line.at("line_key").get<std::string>()).second ||
        !isFiscalTextMember(line, "currency", "EUR")) {
      failReplacement("Invalid original invoice line identity");
    }
    requireReplacementProtocolText(line.at("description"), 255);
    // Quantity is kept as text and is not parsed as a number here.
    requireReplacementProtocolText(line.at("quantity"), 32);
    requireReplacementProtocolText(line.at("tax_treatment_code"), 32);
    requireReplacementMoney(line.at("amount_minor"));
    requireReplacementMoney(line.at("taxable_amount_minor"));
    requireReplacementMoney(line.at("tax_minor"));
    requireReplacementRate(line.at("tax_rate_basis_points"));
  }
}

void requireReplacementTaxSummaries(const nlohmann::ordered_json& summaries) {
  requireReplacementProtocolList(summaries, 12);
  for (const Json& summary : summaries) {
    requireReplacementProtocolFields(summary, kFiscalTaxSummaryKeys);
    // The currency is tested on each summary, so one entry in another currency refuses the whole
    // list.
    if (!isFiscalTextMember(summary, "currency", "EUR"))
      failReplacement("Original tax currency differs");
    requireReplacementRate(summary.at("tax_rate_basis_points"));
    requireReplacementMoney(summary.at("taxable_amount_minor"));
    requireReplacementMoney(summary.at("tax_minor"));
  }
}

FiscalInvoiceReplacementSnapshot::FiscalInvoiceReplacementSnapshot(
    const QString& environment, const nlohmann::ordered_json& replacement) {
  // Encoding first applies the byte budget before the request is walked.
  QString encoded = fiscalEnvironmentRequestText(environment, "replacement", replacement,
                                                 kFiscalReplacementBudget,
                                                 "Explicit replacement environment required");
  // The canonical text holds exactly these values, so they are checked as kept.
  checkReplacementRequest(replacement);
  // Reached only when the checks have passed; a throw above leaves no snapshot at all.
  encoded_ = std::move(encoded);
}

nlohmann::ordered_json FiscalInvoiceReplacementSnapshot::replacement() const {
  Json kept = readFiscalJson(encoded_);
  // The move is needed to avoid a deep copy, because a member of a local is not moved implicitly
  // on return. The rest of the parsed tree is discarded.
  return std::move(kept["replacement"]);
}

}  // namespace pos
