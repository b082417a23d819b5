// The replacement of a simplified invoice (F2) by a complete one (F3): the request the core
// verifies, the plan it answers with, and the text, date and instant rules the replacement and
// refund replacement checks share. Every rule raises PosFormatError with its fixed text, except
// the fiscal reference check and the canonical JSON budget, which raise PosStateError.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <utility>

namespace pos {

using FiscalKeySet = std::span<const std::string_view>;

// The keys of an issued document: the 17 it must have and the 21 it may have.
inline constexpr std::array<std::string_view, 17> kFiscalDocumentRequiredKeys{
    "fiscal_document_no",
    "document_number_text",
    "document_type",
    "sif_mode_snapshot",
    "fiscal_record_hash",
    "currency",
    "subtotal_minor",
    "tax_minor",
    "total_minor",
    "issuer_legal_name_snapshot",
    "issuer_tax_identifier_snapshot",
    "issued_at",
    "issued_date_snapshot",
    "operation_at_snapshot",
    "operation_date_snapshot",
    "operation_timezone_snapshot",
    "operation_date_rule_version"};
inline constexpr std::array<std::string_view, 21> kFiscalDocumentOptionalKeys{
    "system_identity",
    "payment_basis_snapshot",
    "previous_issued_date_snapshot",
    "original_issued_date_snapshot",
    "original_fiscal_document_id",
    "provider_invoice_type_snapshot",
    "rectification_method_snapshot",
    "rectification_reason_code",
    "previous_fiscal_record_hash",
    "previous_document_number_text",
    "previous_issuer_tax_identifier",
    "previous_issued_at",
    "original_document_number_text",
    "original_document_type",
    "original_issued_at",
    "replaced_documents",
    "recipient_name",
    "recipient_identifier_type",
    "recipient_identifier",
    "recipient_identifier_country",
    "recipient_address_snapshot"};
// The keys of one invoice line and of one tax summary.
inline constexpr std::array<std::string_view, 9> kFiscalInvoiceLineKeys{"line_key",
                                                                        "description",
                                                                        "quantity",
                                                                        "amount_minor",
                                                                        "taxable_amount_minor",
                                                                        "tax_minor",
                                                                        "tax_rate_basis_points",
                                                                        "tax_treatment_code",
                                                                        "currency"};
inline constexpr std::array<std::string_view, 4> kFiscalTaxSummaryKeys{
    "tax_rate_basis_points", "taxable_amount_minor", "tax_minor", "currency"};

// The keys of the recipient a replacement request chooses.
inline constexpr std::array<std::string_view, 5> kFiscalReplacementRecipientKeys{
    "name", "identifier_type", "identifier", "identifier_country", "address"};

inline constexpr qint64 kFiscalReplacementBudget = 262144;

// --- Shared rules

// A string of at most `maxCodePoints` code points without an unpaired surrogate, not blank
// unless `allowEmpty` (surrounding white space is kept): "Invalid replacement protocol text".
QString requireReplacementProtocolText(const nlohmann::ordered_json& value, int maxCodePoints,
                                       bool allowEmpty = false);
// An object with every required key and none outside the two sets: "Invalid replacement protocol
// fields".
void requireReplacementProtocolFields(const nlohmann::ordered_json& value, FiscalKeySet required,
                                      FiscalKeySet optional = {});
// A non-empty list of at most `maxItems`: "Invalid replacement protocol list".
void requireReplacementProtocolList(const nlohmann::ordered_json& value, qsizetype maxItems);
// A non-empty object of at most 64 entries ("Invalid replacement address fields"), keys protocol
// texts of at most 64 code points, values of at most 1024 that may be empty.
void requireReplacementAddressMap(const nlohmann::ordered_json& value);
// A protocol text YYYY-MM-DD ("Explicit original civil date required") naming a real day of a
// year above 0 ("Invalid original civil date").
void requireOriginalCivilDate(const nlohmann::ordered_json& value);
// An integer within plus or minus 2^53 - 1: "Replacement integer money required".
qint64 requireReplacementMoney(const nlohmann::ordered_json& value);
// An integer from 0 to 10000: "Replacement integer rate required".
qint64 requireReplacementRate(const nlohmann::ordered_json& value);

// An invoice instant, exact to the nanosecond: seconds since 1970-01-01T00:00:00Z and the
// nanoseconds within that second.
struct FiscalInvoiceInstant {
  qint64 seconds = 0;
  qint32 nanoseconds = 0;
  friend bool operator==(const FiscalInvoiceInstant&, const FiscalInvoiceInstant&) = default;
};
// A protocol text of at most 64 code points, YYYY-MM-DDTHH:MM:SS[.1-9 digits](Z|+HH:MM|-HH:MM):
// "Explicit original RFC3339 instant required"; then the civil date rule on the date, "Invalid
// original time components" and "Invalid original time offset".
FiscalInvoiceInstant readFiscalInvoiceInstant(const nlohmann::ordered_json& value);
// Whether both are the same invoice instant; raises the instant's errors for either.
bool fiscalSameInvoiceInstant(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);
bool fiscalSameInvoiceInstant(const QString& a, const QString& b);

// An object of the 17 required and 21 optional document keys.
void requireFiscalDocumentFields(const nlohmann::ordered_json& document);
// An invoice snapshot of version 1: issuer address and 1 to 200 lines, each of the nine line
// keys with a unique fiscal reference as its line_key and currency EUR.
void requireReplacementInvoiceSnapshot(const nlohmann::ordered_json& invoice);
// 1 to 12 tax summaries in EUR.
void requireReplacementTaxSummaries(const nlohmann::ordered_json& summaries);

// --- The request

// The checked request {version 1, original_document, original_invoice, original_tax_summaries,
// recipient} of the replacement of one F2, kept as the canonical JSON (budget 262144 bytes) of
// {environment, replacement, version 1}.
class FiscalInvoiceReplacementSnapshot {
 public:
  // The canonical text first (its state errors), then the environment ("test" or "production",
  // else "Explicit replacement environment required"), then the request's checks in their order.
  FiscalInvoiceReplacementSnapshot(const QString& environment,
                                   const nlohmann::ordered_json& replacement);

  // The checked request, decoded afresh.
  nlohmann::ordered_json replacement() const;
  // The text the core receives.
  const QString& encoded() const { return encoded_; }

 private:
  QString encoded_;
};

// --- The plan

// The core's plan of an F3 that repeats its F2's issuer, money, dates, lines and taxes, names
// that F2 alone as replaced and carries the recipient the request chose. Kept as the canonical
// JSON (budget 262144 bytes) of {version 1, source_fingerprint, document, invoice_snapshot,
// tax_summaries}.
class FiscalInvoiceReplacementPlan {
 public:
  // The plan the core answered to `snapshot`, checked in full; "Native replacement plan exceeds
  // bounds" for a text of more than 262144 UTF-8 bytes, before it is read.
  static FiscalInvoiceReplacementPlan fromCore(const QString& text,
                                               const FiscalInvoiceReplacementSnapshot& snapshot);

  nlohmann::ordered_json values() const;
  nlohmann::ordered_json document() const;
  nlohmann::ordered_json invoiceSnapshot() const;
  nlohmann::ordered_json taxSummaries() const;
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalInvoiceReplacementPlan(QString encoded) : encoded_(std::move(encoded)) {}
  QString encoded_;
};

}  // namespace pos
