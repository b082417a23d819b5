/*
 * Works out the double's answers for cash refunds and for invoice replacements. A request is read
 * through checked helpers that throw PosStateError, a plan is built from it as JSON, and
 * refundDoubleAnswer turns the result into canonical text, which the FiscalCoreDouble members let
 * runDecoded read with the matching fromCore. Quote, plan and correction pair share
 * refundDoublePlan; the two replacement sources share refundDoubleReplacementPlan and verify a
 * grant before they build it. Nothing is remembered between calls: what was refunded before comes
 * from the request's own list of previous refunds.
 */
#include "tests/support/fiscal/fiscal_core_double_refunds.h"

#include <QCoroTask>
#include <map>
#include <optional>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "tests/support/fiscal/fiscal_core_double_grants.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

// One limit of 8 MiB serves both the fingerprints and the canonical answers.
constexpr qint64 kRefundDoubleBudget = 8 * 1024 * 1024;
// Quantities are compared and divided as whole numbers at this scale, so 0.1 is exactly 1000 and
// no floating point enters the limits on what is left.
constexpr qint64 kRefundDoubleQuantityScale = 10000;  // quantities to four decimals

// Being noreturn, it lets the callers use a value straight after the check, such as the optional
// in refundDoubleInteger or the iterator in refundDoublePlan.
[[noreturn]] void failRefundDouble(const char* what) {
  throw PosStateError(QStringLiteral("Fiscal core double: ") + QString::fromLatin1(what));
}

// Returns a reference into the object passed in, which must therefore outlive the result; callers
// keep the parsed request in a local for that reason. A member that is present but null is
// returned like any other, and it is left to the caller to accept or reject it.
const Json& refundDoubleMember(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) {
    throw PosStateError(QStringLiteral("Fiscal core double: a request lacks ") +
                        QString::fromLatin1(key));
  }
  return object.at(key);
}

// Goes through fiscalStrictInteger, and whatever that does not accept fails here, so amounts never
// fall back to 0.
qint64 refundDoubleInteger(const Json& object, const char* key) {
  const std::optional<qint64> number = fiscalStrictInteger(refundDoubleMember(object, key));
  if (!number) failRefundDouble("a request member is not an integer");
  return *number;
}

// The text is a reference into the object, under the same rule of lifetime as refundDoubleMember.
// Null is refused, unlike in refundDoubleList.
const std::string& refundDoubleString(const Json& object, const char* key) {
  const Json& member = refundDoubleMember(object, key);
  if (!member.is_string()) failRefundDouble("a request member is not a text");
  return member.get_ref<const std::string&>();
}

// A list, null counting as empty.
Json refundDoubleList(const Json& object, const char* key) {
  // The member has to be there even when it may be null: a missing list still fails, so a misspelt
  // key is not taken for an empty list.
  const Json& member = refundDoubleMember(object, key);
  if (member.is_null()) return Json::array();
  if (!member.is_array()) failRefundDouble("a request member is not a list");
  return member;
}

// A quantity text such as "2", "12.0" or "0.5", in ten-thousandths.
qint64 refundDoubleQuantity(const std::string& text) {
  static const FiscalPattern pattern(u"([0-9]{1,9})(?:\\.([0-9]{1,4}))?");
  const QRegularExpressionMatch match = pattern.match(fiscalText(text));
  if (!match.hasMatch()) failRefundDouble("a quantity is not a plain decimal");
  // Padding on the right gives each digit its place: "0.5" becomes 0 * 10000 + 5000, and "12.0"
  // becomes 120000. Without a fraction the padding yields "0000" and adds nothing.
  return match.captured(1).toLongLong() * kRefundDoubleQuantityScale +
         match.captured(2).leftJustified(4, u'0').toLongLong();
}

// The part of total that belongs to part out of whole, rounded toward zero: 1000 for 10000 of
// 30000 gives 333. The product is formed in 128 bits, as an amount times a scaled quantity can
// exceed 64 bits before the division brings it down. A whole of 0, such as a line that costs
// nothing, gives 0 instead of a division by zero.
qint64 refundDoubleShare(qint64 total, qint64 part, qint64 whole) {
  if (whole == 0) return 0;
  return static_cast<qint64>(static_cast<__int128>(total) * part / whole);
}

// Qt holds text as UTF-16 while the JSON library expects UTF-8, so text made on the Qt side passes
// through here on its way into a request or an answer.
Json refundDoubleText(const QString& text) { return fiscalUtf8(text); }

// Gathers what the grant is held against. The nonce, boot count and elapsed time come from the
// request, so the double reads no clock or device state of its own.
FiscalGrantExpectation refundDoubleExpectation(const Json& expected) {
  return FiscalGrantExpectation(LocalFiscalScope::fromJson(refundDoubleMember(expected, "scope")),
                                fiscalText(refundDoubleString(expected, "staff_no")),
                                fiscalText(refundDoubleString(expected, "request_nonce")),
                                refundDoubleInteger(expected, "boot_count"),
                                refundDoubleInteger(expected, "elapsed_millis"));
}

// The grant an envelope carries, verified as verifyOfflineGrant verifies it.
QString refundDoubleGrantFingerprint(const Json& envelope, const Json& trustedKeys,
                                     const Json& expected, const FiscalScriptedFailure& refusal) {
  if (!envelope.is_string()) failRefundDouble("an authorization envelope is not a text");
  // The expectation is built before the verification starts, so a malformed one fails as a
  // PosStateError even when a refusal is scripted.
  return verifiedFiscalDoubleGrant(fiscalText(envelope.get<std::string>()), trustedKeys,
                                   refundDoubleExpectation(expected), refusal)
      .authorization()
      .fingerprint();
}

// The recipient as the core writes it into an F3.
void refundDoubleBindRecipient(const Json& recipient, Json& document) {
  // Each text is trimmed on reading, and a recipient that lacks one of these members fails, even
  // where an empty text would do.
  const auto text = [&recipient](const char* key) {
    return posTrim(fiscalText(refundDoubleString(recipient, key)));
  };
  const QString type = text("identifier_type").toLower();
  const QString country = text("identifier_country").toUpper();
  const QString identifier = text("identifier");
  const bool vat = type == QLatin1String("vat");
  // Three identifier types count as Spanish whatever country is given; a vat number does so only
  // with country ES or none. The result decides both how the identifier is cleaned and which
  // country is written.
  const bool spanish = type == QLatin1String("nif") || type == QLatin1String("nie") ||
                       type == QLatin1String("cif") ||
                       (vat && (country.isEmpty() || country == QLatin1String("ES")));
  QString written = identifier;
  if (spanish) {
    // Spaces and hyphens go and letters become capitals, so "es-b 1234567 8" turns into
    // "ESB12345678".
    written.clear();
    for (const QChar c : identifier.toUpper())
      if (!posIsTrimmedSpace(c) && c != u'-') written += c;
    // The country prefix is cut only at a length of 11, which leaves nine characters:
    // "ESB12345678" becomes "B12345678". An identifier of another length keeps its first two
    // letters, even if they are ES. The check has to follow the cleaning above, since hyphens and
    // spaces would change the length.
    if (written.size() == 11 && written.startsWith(QLatin1String("ES"))) written.remove(0, 2);
  } else if (vat) {
    // A foreign vat number is only put in capitals and keeps its inner spaces and hyphens. Other
    // identifier types stay as typed apart from the trimming.
    written = identifier.toUpper();
  }
  document["recipient_name"] = refundDoubleText(text("name"));
  document["recipient_identifier_type"] = refundDoubleText(type);
  document["recipient_identifier"] = refundDoubleText(written);
  // For a Spanish identifier this is ES even if the request left the country empty or named
  // another one.
  document["recipient_identifier_country"] =
      refundDoubleText(spanish ? QStringLiteral("ES") : country);
  document["recipient_address_snapshot"] = refundDoubleMember(recipient, "address");
}

// The F3 of a replacement request: the F2's issuer, money, dates, lines and taxes, the F2 as the
// one replaced document, and the recipient.
Json refundDoubleReplacementPlan(const Json& request, const QString& sourceFingerprint) {
  // Expects the request shape with original_document, original_invoice, original_tax_summaries and
  // recipient. A cash original is first brought into that shape by
  // refundDoubleOriginalCashRequest.
  const Json& f2 = refundDoubleMember(request, "original_document");
  Json document = Json::object();
  document["document_type"] = "invoice";
  document["provider_invoice_type_snapshot"] = "F3";
  for (const char* key :
       {"sif_mode_snapshot", "currency", "subtotal_minor", "tax_minor", "total_minor",
        "issuer_legal_name_snapshot", "issuer_tax_identifier_snapshot", "operation_at_snapshot",
        "operation_date_snapshot", "operation_timezone_snapshot", "operation_date_rule_version"}) {
    document[key] = refundDoubleMember(f2, key);
  }
  refundDoubleBindRecipient(refundDoubleMember(request, "recipient"), document);
  // Json::array makes this a list even with a single entry; the pairs inside, each starting with a
  // text, form one object.
  document["replaced_documents"] = Json::array(
      {{{"document_type", "receipt"},
        {"provider_invoice_type_snapshot", "F2"},
        {"document_number_text", refundDoubleMember(f2, "document_number_text")},
        {"issuer_tax_identifier", refundDoubleMember(f2, "issuer_tax_identifier_snapshot")},
        {"issued_at", refundDoubleMember(f2, "issued_at")},
        {"issued_date_snapshot", refundDoubleMember(f2, "issued_date_snapshot")}}});
  // The invoice lines and tax summaries are passed on as they are, so the new document carries the
  // same money as the one it replaces, and only the recipient is new.
  return {{"version", 1},
          {"source_fingerprint", refundDoubleText(sourceFingerprint)},
          {"document", std::move(document)},
          {"invoice_snapshot", refundDoubleMember(request, "original_invoice")},
          {"tax_summaries", refundDoubleMember(request, "original_tax_summaries")}};
}

Json refundDoubleRequestOf(const QString& encoded) { return readFiscalJson(encoded); }

// The original cash snapshot's F2 projection with its recipient.
Json refundDoubleOriginalCashRequest(const Json& request) {
  // Two layers of JSON stored as text have to be opened: the record is a text within the request,
  // and its snapshot_json is again a text within the record. The result copies what it needs, so
  // both locals may go afterwards.
  const Json record = readFiscalJson(refundDoubleString(request, "original_record_json"));
  const Json projection = readFiscalJson(refundDoubleString(record, "snapshot_json"));
  return {
      {"version", 1},
      {"original_document", refundDoubleMember(projection, "document")},
      {"original_invoice", refundDoubleMember(projection, "invoice_snapshot")},
      {"original_tax_summaries", refundDoubleMember(projection, "tax_summaries")},
      {"recipient", refundDoubleMember(refundDoubleMember(request, "replacement"), "recipient")}};
}

// What a refund verifies as its source: the payment, the paid document and earlier refunds.
QString refundDoubleSourceFingerprint(const Json& refund) {
  // Selections, meal and tip are left out, so a quote and a later plan on the same payment,
  // documents and earlier refunds have the same source fingerprint, whatever amount is asked.
  // Adding a key to this list changes the fingerprint of every refund.
  Json source = Json::object();
  for (const char* key :
       {"payment", "original_document", "original_invoice", "original_tax_summaries", "previous"}) {
    source[key] = refundDoubleMember(refund, key);
  }
  return fiscalSnapshotFingerprint(source, kRefundDoubleBudget);
}

// The plan of a refund; a quote derives each line's amount from its quantity, a plan takes the
// selection's amount and its meal part as asked.
Json refundDoublePlan(const Json& refund, bool quote) {
  // Traced for a line of quantity "3", amount 3000 and tax 273, with "1" selected in a quote:
  // 10000 of 30000 gives an amount of 1000, the tax is 273 * 1000 / 3000 = 91 and the net 909. The
  // allocation holds these as positive values and the plan line holds them negated.
  const Json& document = refundDoubleMember(refund, "original_document");
  const Json& payment = refundDoubleMember(refund, "payment");
  // Original lines by key, so a selection finds its line in any order. If two lines had the same
  // key, the later one would stand.
  std::map<std::string, Json> lines;
  for (const Json& line : refundDoubleList(refundDoubleMember(refund, "original_invoice"), "lines"))
    lines[refundDoubleString(line, "line_key")] = line;

  std::map<std::string, qint64> refunded;  // quantity refunded before, by line
  qint64 tipBefore = 0;
  for (const Json& previous : refundDoubleList(refund, "previous")) {
    tipBefore += refundDoubleInteger(previous, "tip_amount_minor");
    for (const Json& line : refundDoubleList(previous, "lines")) {
      // Earlier refunds are counted here by quantity, not by money as for advances, so their
      // quantity has to be a plain decimal without a sign.
      refunded[refundDoubleString(line, "line_key")] +=
          refundDoubleQuantity(refundDoubleString(line, "quantity"));
    }
  }

  Json planLines = Json::array();
  Json allocations = Json::array();
  struct RefundDoubleSummary {
    qint64 rate;
    qint64 taxable;
    qint64 tax;
  };
  // A vector and not a map, because the summaries keep the order of the selections instead of
  // being sorted by rate.
  std::vector<RefundDoubleSummary> summaries;  // in the order the rates first appear
  qint64 meal = 0;
  qint64 taxable = 0;
  qint64 tax = 0;
  for (const Json& selection : refundDoubleList(refund, "selections")) {
    const std::string& key = refundDoubleString(selection, "line_key");
    const auto found = lines.find(key);
    if (found == lines.end()) failRefundDouble("a selection names no original line");
    const Json& line = found->second;
    const std::string& quantityText = refundDoubleString(selection, "quantity");
    const qint64 quantity = refundDoubleQuantity(quantityText);
    const qint64 whole = refundDoubleQuantity(refundDoubleString(line, "quantity"));
    // The check uses the running sum, and the line below adds to it, so two selections of the same
    // line in one refund are limited together: of a line of 3, selecting 2 and then 2 fails on the
    // second.
    if (refunded[key] + quantity > whole) failRefundDouble("a selection exceeds what is left");
    refunded[key] += quantity;
    const qint64 lineAmount = refundDoubleInteger(line, "amount_minor");
    // A quote trusts only the quantity and works the amount out; a plan takes the amount from the
    // selection, and the total is compared with the asked meal part after the loop.
    const qint64 amount = quote ? refundDoubleShare(lineAmount, quantity, whole)
                                : refundDoubleInteger(selection, "amount_minor");
    // Tax follows the money and not the quantity, so it also fits a plan whose amount differs from
    // the plain share. Net is then what is left of the amount, which keeps the two adding up.
    const qint64 lineTax =
        refundDoubleShare(refundDoubleInteger(line, "tax_minor"), amount, lineAmount);
    const qint64 rate = refundDoubleInteger(line, "tax_rate_basis_points");
    meal += amount;
    taxable += amount - lineTax;
    tax += lineTax;
    allocations.push_back({{"line_key", key},
                           {"quantity", quantityText},
                           {"amount_minor", amount},
                           {"taxable_amount_minor", amount - lineTax},
                           {"tax_minor", lineTax}});
    Json planLine = line;
    // The minus sign is put before the text as the request wrote it, so "1.0" becomes "-1.0" and
    // no digits are reformatted.
    planLine["quantity"] = "-" + quantityText;
    planLine["amount_minor"] = -amount;
    planLine["taxable_amount_minor"] = lineTax - amount;
    planLine["tax_minor"] = -lineTax;
    planLines.push_back(std::move(planLine));
    auto summary = summaries.begin();
    while (summary != summaries.end() && summary->rate != rate) ++summary;
    // The iterator has to be taken from insert, since growing the vector may move its elements and
    // leave the old one invalid.
    if (summary == summaries.end()) summary = summaries.insert(summary, {rate, 0, 0});
    // Subtracted, so the summaries come out negative like the plan lines, while the plan's own
    // totals for net and tax stay positive.
    summary->taxable -= amount - lineTax;
    summary->tax -= lineTax;
  }
  // Only a plan is held to the asked meal part; in a quote the meal is the result, and the
  // request's figure is not read.
  if (!quote && refundDoubleInteger(refund, "meal_amount_minor") != meal)
    failRefundDouble("the meal part is not that of the selected lines");
  const qint64 tip = refundDoubleInteger(refund, "tip_amount_minor");
  // The tip has its own limit, counted over all earlier refunds: with 500 paid and 300 refunded
  // before, 200 passes and 201 fails. This applies to quotes as well.
  if (tipBefore + tip > refundDoubleInteger(payment, "tip_amount_minor"))
    failRefundDouble("the tip exceeds what is left");

  Json taxSummaries = Json::array();
  for (const RefundDoubleSummary& summary : summaries) {
    taxSummaries.push_back({{"tax_rate_basis_points", summary.rate},
                            {"taxable_amount_minor", summary.taxable},
                            {"tax_minor", summary.tax},
                            {"currency", "EUR"}});
  }
  // An original without this member gives null, which is not F1, so it is treated like an F2 and
  // corrected by an R5.
  const Json invoiceType = fiscalMemberOrNull(document, "provider_invoice_type_snapshot");
  const bool complete = invoiceType == "F1";
  // With no meal part there is nothing to correct: the type is an empty text, and
  // requires_correction below is false by the same condition.
  const std::string correction = meal > 0 ? (complete ? "R1" : "R5") : "";
  return {
      {"version", 1},
      {"payment_no", refundDoubleMember(payment, "payment_no")},
      {"currency", "EUR"},
      {"amount_minor", meal + tip},
      {"meal_amount_minor", meal},
      {"tip_amount_minor", tip},
      {"taxable_amount_minor", taxable},
      {"tax_minor", tax},
      {"requires_correction", meal > 0},
      {"invoice_type", correction},
      {"original_reference",
       {{"document_type", refundDoubleMember(document, "document_type")},
        {"invoice_type", complete ? "F1" : "F2"},
        {"document_no", refundDoubleMember(document, "fiscal_document_no")},
        {"document_number_text", refundDoubleMember(document, "document_number_text")},
        {"issuer_tax_identifier", refundDoubleMember(document, "issuer_tax_identifier_snapshot")},
        {"issued_date", refundDoubleMember(document, "issued_date_snapshot")},
        {"issued_at_utc", refundDoubleMember(document, "issued_at")}}},
      {"lines", std::move(planLines)},
      {"tax_summaries", std::move(taxSummaries)},
      {"allocations", std::move(allocations)}};
}

// The negative F3 of a refund pair: the R5's money, lines and taxes under its issuer and issuer
// address, for the positive F3's recipient, the R5 its one replaced document.
Json refundDoubleNegativeReplacement(const Json& request) {
  // Three documents meet here, and each member has one source: money, dates and issuer come from
  // the correction, the recipient from the positive replacement. The amounts are copied without a
  // change of sign, so they are negative only because the correction's already are.
  const Json& r5 = refundDoubleMember(request, "correction_document");
  const Json& f3 = refundDoubleMember(request, "replacement_document");
  const Json& r5Invoice = refundDoubleMember(request, "correction_invoice");
  Json document = Json::object();
  document["document_type"] = "invoice";
  document["provider_invoice_type_snapshot"] = "F3";
  // Written as a fixed value, whereas refundDoubleReplacementPlan copies the mode of the document
  // it replaces.
  document["sif_mode_snapshot"] = "verifactu";
  for (const char* key :
       {"currency", "subtotal_minor", "tax_minor", "total_minor", "issuer_legal_name_snapshot",
        "issuer_tax_identifier_snapshot", "operation_at_snapshot", "operation_date_snapshot",
        "operation_timezone_snapshot", "operation_date_rule_version"}) {
    document[key] = refundDoubleMember(r5, key);
  }
  for (const char* key : {"recipient_name", "recipient_identifier_type", "recipient_identifier",
                          "recipient_identifier_country", "recipient_address_snapshot"}) {
    // Recipient members are optional here: one that the positive document lacks is left out and
    // does not fail, in contrast to the members copied from the correction above.
    if (f3.contains(key)) document[key] = f3.at(key);
  }
  document["replaced_documents"] = Json::array(
      {{{"document_type", "credit_note"},
        {"provider_invoice_type_snapshot", "R5"},
        {"document_number_text", refundDoubleMember(r5, "document_number_text")},
        {"issuer_tax_identifier", refundDoubleMember(r5, "issuer_tax_identifier_snapshot")},
        {"issued_at", refundDoubleMember(r5, "issued_at")},
        {"issued_date_snapshot", refundDoubleMember(r5, "issued_date_snapshot")}}});
  // The invoice is put together anew from address and lines, so other members of the correction's
  // invoice do not pass into the answer.
  return {{"document", std::move(document)},
          {"invoice_snapshot",
           {{"version", 1},
            {"issuer_address_snapshot", refundDoubleMember(r5Invoice, "issuer_address_snapshot")},
            {"lines", refundDoubleMember(r5Invoice, "lines")}}},
          {"tax_summaries", refundDoubleMember(request, "correction_tax_summaries")}};
}

QString refundDoubleAnswer(const Json& answer) {
  return fiscalCanonicalJson(answer, kRefundDoubleBudget);
}

}  // namespace

QString fiscalDoubleCloudReplacementSource(const FiscalCloudInvoiceReplacementSnapshot& snapshot,
                                           const FiscalScriptedFailure& refusal) {
  const Json request = refundDoubleRequestOf(snapshot.encoded());
  const Json& claim = refundDoubleMember(request, "expected");
  const Json& current = refundDoubleMember(request, "current_authorization");
  // Comes first, so a problem with the grant shows up before the claim's fingerprint and scope are
  // read.
  const QString fingerprint = refundDoubleGrantFingerprint(
      refundDoubleMember(current, "envelope"), refundDoubleMember(current, "trusted_keys"),
      refundDoubleMember(current, "expected"), refusal);
  // This fingerprint is taken from the claim and not computed, unlike in the original cash source,
  // and the same value goes into the source and into the plan.
  const QString source = fiscalText(refundDoubleString(claim, "source_fingerprint"));
  // The verified source as the core answers it and the journal keeps it: the signed claims with
  // their version and origin, under the scope's fingerprint and the current staff member.
  Json claims = {{"version", 1}, {"origin", "server_accepted_claim"}};
  // Copied after the two fixed members, so a version or origin within the claim would replace the
  // value set above.
  for (const auto& item : claim.items()) claims[item.key()] = item.value();
  const LocalFiscalScope scope = LocalFiscalScope::fromJson(refundDoubleMember(claim, "scope"));
  const Json values = {
      {"version", 1},
      {"protocol", refundDoubleMember(request, "protocol")},
      {"scope_key", refundDoubleText(scope.scopeKey())},
      {"source", {{"claims", std::move(claims)}, {"fingerprint", refundDoubleText(source)}}},
      {"current_authorization_fingerprint", refundDoubleText(fingerprint)},
      {"current_staff_no", refundDoubleMember(claim, "staff_no")},
      {"plan", refundDoubleReplacementPlan(refundDoubleMember(request, "replacement"), source)}};
  return refundDoubleAnswer(values);
}

// Gives the request that an original cash replacement amounts to in the general shape. The reader
// of the answer needs it, and since it comes from the same helper as the generated plan, both
// sides see the same document and recipient.
FiscalInvoiceReplacementSnapshot fiscalDoubleOriginalCashReplacementRequest(
    const FiscalOriginalCashInvoiceReplacementSnapshot& snapshot) {
  const Json request = refundDoubleRequestOf(snapshot.encoded());
  const LocalFiscalScope scope = LocalFiscalScope::fromJson(refundDoubleMember(request, "scope"));
  return FiscalInvoiceReplacementSnapshot(scope.environment(),
                                          refundDoubleOriginalCashRequest(request));
}

QString fiscalDoubleOriginalCashReplacementSource(
    const FiscalOriginalCashInvoiceReplacementSnapshot& snapshot,
    const FiscalScriptedFailure& refusal) {
  const Json request = refundDoubleRequestOf(snapshot.encoded());
  const Json& cash = refundDoubleMember(request, "cash");
  const Json& replacement = refundDoubleMember(request, "replacement");
  const Json record = readFiscalJson(refundDoubleString(request, "original_record_json"));
  const QString grant = refundDoubleGrantFingerprint(
      refundDoubleMember(replacement, "envelope"), refundDoubleMember(request, "trusted_keys"),
      refundDoubleMember(replacement, "expected"), refusal);
  Json source = Json::object();
  // Both members were already read through the checked helper above, so at() finds them here.
  for (const char* key : {"original_record_json", "cash"}) source[key] = request.at(key);
  source["replacement_operation_key"] = refundDoubleMember(replacement, "operation_key");
  // Covers the record text, the cash part and the replacement's operation key. The envelope, the
  // staff member and the recipient stay outside it, so a new grant for the same replacement leaves
  // the fingerprint as it was.
  const QString fingerprint = fiscalSnapshotFingerprint(source, kRefundDoubleBudget);
  // Two pairs of keys must not be mixed up: the plain operation keys come from the cash and
  // replacement parts, and the fiscal ones from the stored record's operation_key and the
  // replacement's fiscal_operation_key.
  const Json values = {
      {"source_fingerprint", refundDoubleText(fingerprint)},
      {"original_record_hash", refundDoubleMember(record, "record_hash")},
      {"original_content_fingerprint", refundDoubleMember(record, "content_fingerprint")},
      {"original_operation_key", refundDoubleMember(cash, "operation_key")},
      {"original_fiscal_operation_key", refundDoubleMember(record, "operation_key")},
      {"original_source_fact_reference", refundDoubleMember(record, "source_fact_reference")},
      {"original_record_sequence", refundDoubleMember(record, "record_sequence")},
      {"replacement_operation_key", refundDoubleMember(replacement, "operation_key")},
      {"replacement_fiscal_operation_key", refundDoubleMember(replacement, "fiscal_operation_key")},
      {"replacement_staff_no",
       refundDoubleMember(refundDoubleMember(replacement, "expected"), "staff_no")},
      {"replacement_grant_fingerprint", refundDoubleText(grant)},
      {"plan", refundDoubleReplacementPlan(refundDoubleOriginalCashRequest(request), fingerprint)}};
  return refundDoubleAnswer(values);
}

QString fiscalDoubleCashRefundQuote(const FiscalCashRefundQuoteSnapshot& snapshot) {
  const Json request = refundDoubleRequestOf(snapshot.encoded());
  const Json& refund = refundDoubleMember(request, "refund");
  return refundDoubleAnswer(
      {{"source_fingerprint", refundDoubleText(refundDoubleSourceFingerprint(refund))},
       {"plan", refundDoublePlan(refund, true)}});
}

// Answers with the bare plan, without the source fingerprint that the quote and the correction
// pair wrap around theirs.
QString fiscalDoubleCashRefundPlan(const FiscalCashRefundSnapshot& snapshot) {
  const Json request = refundDoubleRequestOf(snapshot.encoded());
  return refundDoubleAnswer(refundDoublePlan(refundDoubleMember(request, "refund"), false));
}

// The refund is planned as fiscalDoubleCashRefundPlan plans it, and the negative replacement is
// added only when the plan has a meal part.
QString fiscalDoubleCashRefundCorrectionReplacement(
    const FiscalCashRefundCorrectionReplacementSnapshot& snapshot) {
  const Json request = snapshot.replacement();
  const Json& refund = refundDoubleMember(request, "refund");
  const Json plan = refundDoublePlan(refund, false);
  const bool meal = plan.at("requires_correction").get<bool>();
  return refundDoubleAnswer(
      {{"version", 1},
       {"source_fingerprint", refundDoubleText(refundDoubleSourceFingerprint(refund))},
       {"refund", plan},
       {"negative_replacement", meal ? refundDoubleNegativeReplacement(request) : Json()}});
}

// The operations whose answers are read against their requests.

QCoro::Task<FiscalCashRefundQuote> FiscalCoreDouble::quoteCashRefund(
    FiscalCashRefundQuoteSnapshot snapshot) {
  // The encoded request is passed along as the operation's argument, while the generator holds its
  // own copy of the snapshot, because the parameter ends with this call.
  return runDecoded<FiscalCashRefundQuote>(
      FiscalCoreOp::quoteCashRefund, Json::array({refundDoubleText(snapshot.encoded())}),
      [](const QString& text) { return FiscalCashRefundQuote::fromCore(text); },
      [snapshot] { return fiscalDoubleCashRefundQuote(snapshot); });
}

QCoro::Task<FiscalCashRefundPlan> FiscalCoreDouble::planCashRefund(
    FiscalCashRefundSnapshot snapshot) {
  return runDecoded<FiscalCashRefundPlan>(
      FiscalCoreOp::planCashRefund, Json::array({refundDoubleText(snapshot.encoded())}),
      [](const QString& text) { return FiscalCashRefundPlan::fromCore(text); },
      [snapshot] { return fiscalDoubleCashRefundPlan(snapshot); });
}

QCoro::Task<FiscalCashRefundCorrectionReplacementPlan>
FiscalCoreDouble::planCashRefundCorrectionReplacement(
    FiscalCashRefundCorrectionReplacementSnapshot snapshot) {
  return runDecoded<FiscalCashRefundCorrectionReplacementPlan>(
      FiscalCoreOp::planCashRefundCorrectionReplacement,
      Json::array({refundDoubleText(snapshot.encoded())}),
      [](const QString& text) { return FiscalCashRefundCorrectionReplacementPlan::fromCore(text); },
      [snapshot] { return fiscalDoubleCashRefundCorrectionReplacement(snapshot); });
}

QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
FiscalCoreDouble::verifyOriginalCashInvoiceReplacementSource(
    FiscalOriginalCashInvoiceReplacementSnapshot snapshot) {
  return runDecoded<FiscalOriginalCashInvoiceReplacementSource>(
      FiscalCoreOp::verifyOriginalCashInvoiceReplacementSource,
      Json::array({refundDoubleText(snapshot.encoded())}),
      [snapshot](const QString& text) {
        // The request is rebuilt from the snapshot when the answer is read, so a canned answer is
        // held against it in the same way as a generated one.
        return FiscalOriginalCashInvoiceReplacementSource::fromCore(
            text, fiscalDoubleOriginalCashReplacementRequest(snapshot));
      },
      [snapshot, refusal = grantRefusal] {
        // The scripted refusal is copied as it stands at the call, so setting another one later
        // affects later calls only.
        return fiscalDoubleOriginalCashReplacementSource(snapshot, refusal);
      });
}

QCoro::Task<FiscalCloudInvoiceReplacementSource>
FiscalCoreDouble::verifyCloudInvoiceReplacementSource(
    FiscalCloudInvoiceReplacementSnapshot snapshot) {
  return runDecoded<FiscalCloudInvoiceReplacementSource>(
      FiscalCoreOp::verifyCloudInvoiceReplacementSource,
      Json::array({refundDoubleText(snapshot.encoded())}),
      [snapshot](const QString& text) {
        // Here the snapshot itself is what the answer is read against; no rebuilt request is
        // needed, as it holds the replacement in the general shape already.
        return FiscalCloudInvoiceReplacementSource::fromCore(text, snapshot);
      },
      [snapshot, refusal = grantRefusal] {
        return fiscalDoubleCloudReplacementSource(snapshot, refusal);
      });
}

}  // namespace pos::test
