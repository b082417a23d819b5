/*
 * Turns a stored issue record into the JSON block list of an 80 mm Spanish receipt, and refuses
 * when the record cannot be confirmed. localFiscalPrintDocument parses the snapshot, checks it
 * against the record and scope, and lets classifyReceipt choose the ticket kind. The record is
 * then prepared afresh, by the core or, for a rounding credit, by the caller's preparer, and must
 * agree with the stored one. Only after that and the issuer and money checks does receiptBlocks
 * lay out the paper through ReceiptBlocks. The result is returned to the caller, not sent to a
 * printer.
 */
#include "apps/pos/shared/fiscal/data/print/local_fiscal_print_document.h"

#include <QLocale>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_record_snapshot.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_money.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refusePrint(const char* text) { throw PosStateError(QString::fromUtf8(text)); }

// The result is a reference into object when the key is found, so it is usable only while the
// parsed document lives. Callers nest these reads and count on null for a missing step.
const Json& at(const Json& object, const char* key) { return fiscalMemberRefOrNull(object, key); }

bool isText(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool isNonEmptyText(const Json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// A member as it is joined into a printed text: a text as it stands, anything else (an absent
// member too) as its JSON form, so a missing value prints as null.
QString printedForm(const Json& value) {
  if (value.is_string()) return fiscalText(value.get_ref<const std::string&>());
  return QString::fromStdString(posCompactJson(value));
}

// Present and not null.
bool isGiven(const Json& object, const char* key) { return !at(object, key).is_null(); }

// The kind decides two things: roundingCredit is prepared by the caller's preparer instead of the
// core, and roundingCredit, corrective and replacement print a reference to an earlier document.
// Here full and simplified differ only in their title.
enum class ReceiptKind { roundingCredit, corrective, replacement, full, simplified };

struct Classified {
  ReceiptKind kind;
  QString title;
};

// The document type picks the branch and the provider's invoice type picks the kind within it; a
// pair that fits nothing falls through to the refusal at the end. A credit_note of type R4 with
// total_minor 0 is a rounding credit, but with -150 it is refused.
Classified classifyReceipt(const Json& document) {
  const Json& type = at(document, "document_type");
  const Json& invoiceType = at(document, "provider_invoice_type_snapshot");
  const QString invoiceTypeText = invoiceType.is_string() ? printedForm(invoiceType) : QString();
  const QString rectificativa = QStringLiteral("Factura rectificativa (") + invoiceTypeText + u')';
  if (isText(type, "credit_note")) {
    const bool roundingType =
        isText(invoiceType, "R1") || isText(invoiceType, "R4") || isText(invoiceType, "R5");
    // Must come before the corrective case: an R5 with a total of 0 fits both, and this order
    // makes it a rounding credit. An R5 of -500 goes on to corrective.
    if (roundingType && isFiscalIntegerWithin(at(document, "total_minor"), 0, 0))
      return {ReceiptKind::roundingCredit, rectificativa};
    // An R1 with a total other than 0 is printed only for this exact combination; one differing
    // member leads to the refusal.
    const bool differences =
        isText(invoiceType, "R1") && isText(at(document, "original_document_type"), "invoice") &&
        isText(at(document, "rectification_reason_code"), "refund_or_price_change") &&
        isText(at(document, "rectification_method_snapshot"), "differences");
    if (isText(invoiceType, "R5") || differences) return {ReceiptKind::corrective, rectificativa};
  } else if (isText(type, "invoice")) {
    if (isText(invoiceType, "F3")) {
      // receiptBlocks later takes front() of this array without a test of its own, so the demand
      // for exactly one object has to be kept here.
      const Json& replaced = at(document, "replaced_documents");
      if (!replaced.is_array() || replaced.size() != 1 || !replaced.front().is_object())
        refusePrint("Original simplified invoice reference is required");
      return {ReceiptKind::replacement, QStringLiteral("Factura completa en sustitución")};
    }
    if (isText(invoiceType, "F1"))
      return {ReceiptKind::full, QStringLiteral("Factura completa (F1)")};
  } else if (isText(type, "receipt")) {
    // An absent or null invoice type on a receipt is taken as F2.
    if (invoiceType.is_null() || isText(invoiceType, "") || isText(invoiceType, "F2"))
      return {ReceiptKind::simplified, QStringLiteral("Factura simplificada (F2)")};
  }
  refusePrint("This local fiscal ticket type is not supported");
}

// A missing or non-integer value is a refusal, not a zero. The tax rate goes through here too,
// although it is not an amount of money.
qint64 amountOf(const Json& value) {
  const std::optional<qint64> amount = fiscalStrictInteger(value);
  if (!amount) refusePrint("Original invoice money is missing");
  return *amount;
}

// Every amount the receipt prints, checked before the first block is laid out.
void requireIntegerMoney(const Json& document, const Json& lines, const Json& taxSummaries) {
  for (const Json& line : lines) amountOf(at(line, "amount_minor"));
  for (const Json& summary : taxSummaries) {
    amountOf(at(summary, "taxable_amount_minor"));
    amountOf(at(summary, "tax_rate_basis_points"));
    amountOf(at(summary, "tax_minor"));
  }
  amountOf(at(document, "total_minor"));
}

// Collects blocks in the order of the calls, which is the order on paper. Members such as bold and
// align are written only when asked for, so a plain text block has no such keys.
class ReceiptBlocks {
 public:
  void text(const QString& text, bool bold = false, bool centred = false) {
    Json block{{"type", "text"}, {"text", fiscalUtf8(text)}};
    if (bold) block["bold"] = true;
    if (centred) block["align"] = "center";
    blocks_.push_back(std::move(block));
  }
  void keyValue(const QString& left, const QString& right, bool emphasised = false) {
    Json block{{"type", "key_value"}, {"left", fiscalUtf8(left)}, {"right", fiscalUtf8(right)}};
    if (emphasised) {
      block["bold"] = true;
      block["size"] = "large";
    }
    blocks_.push_back(std::move(block));
  }
  void money(const QString& left, const Json& amount, bool emphasised = false) {
    // Spanish whatever the terminal's language: the receipt is the guest's legal document.
    static const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    keyValue(left, formatMoneyMinor(amountOf(amount), QStringLiteral("EUR"), spanish), emphasised);
  }
  void separator() { blocks_.push_back(Json{{"type", "separator"}}); }
  void qr(const QString& data) {
    blocks_.push_back(Json{{"type", "qr"}, {"data", fiscalUtf8(data)}, {"align", "center"}});
  }
  Json take() { return std::move(blocks_); }

 private:
  Json blocks_ = Json::array();
};

const char* const kTestLine = "PRUEBA — SIN VALIDEZ FISCAL";

// Relies on the caller's checks: lines is an array, the issuer address is an object, and a
// replacement has its one replaced document.
Json receiptBlocks(const POSFiscalRecord& record, const Json& document, const Json& invoice,
                   const Json& taxSummaries, const Classified& kind, bool copy, bool test,
                   const QString& qrText) {
  const Json& issuerAddress = at(invoice, "issuer_address_snapshot");
  ReceiptBlocks out;
  if (copy) out.text(QStringLiteral("COPIA"), true, true);
  if (test) out.text(QString::fromUtf8(kTestLine), true, true);
  out.text(printedForm(at(document, "issuer_legal_name_snapshot")), true, true);
  out.text(QStringLiteral("NIF: ") + printedForm(at(document, "issuer_tax_identifier_snapshot")));
  out.text(printedForm(at(issuerAddress, "address_line1")));
  if (isNonEmptyText(at(issuerAddress, "address_line2")))
    out.text(printedForm(at(issuerAddress, "address_line2")));
  // A postal code that is not text becomes blank instead of printing null, which leaves the
  // separating space in front of the city. ES can be fixed here because another country_code is
  // refused before the layout starts.
  const Json& postalCode = at(issuerAddress, "postal_code");
  out.text((postalCode.is_string() ? printedForm(postalCode) : QString()) + u' ' +
           printedForm(at(issuerAddress, "city")) + QStringLiteral(" · ES"));
  out.separator();
  out.text(kind.title, true);
  out.keyValue(QStringLiteral("Número"), record.invoiceNumber);
  out.keyValue(QStringLiteral("Fecha"), record.issuedDate);
  out.text(QStringLiteral("Emisión: ") + record.invoiceIssuedAt);
  if (isGiven(document, "operation_date_snapshot"))
    out.keyValue(QStringLiteral("Operación"), printedForm(at(document, "operation_date_snapshot")));
  if (kind.kind == ReceiptKind::roundingCredit || kind.kind == ReceiptKind::corrective) {
    out.text(QStringLiteral("Rectifica: ") +
             printedForm(at(document, "original_document_number_text")));
    out.text(QStringLiteral("Fecha original: ") +
             printedForm(at(document, "original_issued_date_snapshot")));
  }
  if (kind.kind == ReceiptKind::replacement) {
    const Json& replaced = at(document, "replaced_documents").front();
    out.text(QStringLiteral("Sustituye: ") + printedForm(at(replaced, "document_number_text")));
    out.text(QStringLiteral("Fecha original: ") +
             printedForm(at(replaced, "issued_date_snapshot")));
  }
  if (isGiven(document, "recipient_name")) {
    out.text(QStringLiteral("Cliente: ") + printedForm(at(document, "recipient_name")));
    if (isGiven(document, "recipient_identifier"))
      out.text(printedForm(at(document, "recipient_identifier_type")) + QStringLiteral(": ") +
               printedForm(at(document, "recipient_identifier")));
    const Json& address = at(document, "recipient_address_snapshot");
    // One block for each part that is given, in this fixed order; absent parts are skipped so that
    // null does not appear on the receipt.
    if (address.is_object()) {
      for (const char* key :
           {"address_line1", "address_line2", "postal_code", "city", "country_code"}) {
        if (isGiven(address, key)) out.text(printedForm(at(address, key)));
      }
    }
  }
  out.separator();
  for (const Json& line : at(invoice, "lines")) {
    // Without a description an empty text block is still written, and the quantity and amount
    // follow as usual.
    const Json& description = at(line, "description");
    out.text(description.is_string() ? printedForm(description) : QString());
    out.money(QStringLiteral("Cantidad: ") + printedForm(at(line, "quantity")) +
                  QStringLiteral(" · total línea"),
              at(line, "amount_minor"));
  }
  out.separator();
  for (const Json& summary : taxSummaries) {
    out.money(QStringLiteral("Base imponible"), at(summary, "taxable_amount_minor"));
    // The money conversion is borrowed for the rate: euros have two decimals, so it divides by
    // 100, just as basis points need. A rate of 2100 is printed as 21 percent.
    out.money(QStringLiteral("IVA ") +
                  minorToMajorString(amountOf(at(summary, "tax_rate_basis_points")), "EUR") +
                  QStringLiteral(" %"),
              at(summary, "tax_minor"));
  }
  // The total is the document's own figure; it is not added up from the lines or tax summaries.
  out.money(QStringLiteral("TOTAL"), at(document, "total_minor"), true);
  out.separator();
  out.text(QStringLiteral("VERI*FACTU"), true, true);
  out.qr(qrText);
  if (test) out.text(QString::fromUtf8(kTestLine), true, true);
  return out.take();
}

}  // namespace

// The arguments are taken by value so that the coroutine frame owns them across its await, and the
// shared pointer keeps the core alive while it prepares the record.
QCoro::Task<nlohmann::ordered_json> localFiscalPrintDocument(
    POSFiscalRecord record, FiscalConsumerImplementation implementation, bool copy,
    LocalFiscalRoundingPreparer roundingPreparer, LocalFiscalScope scope,
    std::shared_ptr<FiscalCoreService> core) {
  Json snapshot;
  // A snapshot that cannot be parsed gives the same refusal as an incomplete one, so callers see
  // one kind of error for both.
  try {
    snapshot = readFiscalJson(record.snapshotJson);
  } catch (const std::exception&) {
    refusePrint("Complete original fiscal invoice required for printing");
  }
  const Json& environment = at(snapshot, "environment");
  const Json& document = at(snapshot, "document");
  const Json& invoice = at(snapshot, "invoice_snapshot");
  const Json& taxSummaries = at(snapshot, "tax_summaries");
  if (record.operation != QLatin1String("issue") || !snapshot.is_object() ||
      !isFiscalIntegerWithin(at(snapshot, "version"), 2, 2) ||
      !isText(at(snapshot, "operation"), "issue") ||
      !(isText(environment, "test") || isText(environment, "production")) ||
      !document.is_object() || !invoice.is_object() || !taxSummaries.is_array())
    refusePrint("Complete original fiscal invoice required for printing");
  const QString environmentName = printedForm(environment);

  implementation.requireEnvironment(environmentName);
  implementation.requireScope(scope);

  // Ties three sources together: the installation number must agree in the scope, the record and
  // the document, and the issuer's tax identifier in the scope and the document.
  if (environmentName != scope.environment() || record.scopeKey != scope.scopeKey() ||
      record.installationNo != scope.installationNo() ||
      !isText(at(at(document, "system_identity"), "installation_number"),
              fiscalUtf8(scope.installationNo())) ||
      !isText(at(document, "issuer_tax_identifier_snapshot"),
              fiscalUtf8(scope.issuerTaxIdentifier())))
    refusePrint("Exact original fiscal installation scope required");

  const Json& lines = at(invoice, "lines");
  if (!isText(at(document, "currency"), "EUR") ||
      !isFiscalIntegerWithin(at(invoice, "version"), 1, 1) ||
      !at(invoice, "issuer_address_snapshot").is_object() || !lines.is_array() || lines.empty())
    refusePrint("Original invoice address and lines are required");

  const Classified kind = classifyReceipt(document);

  FiscalPreparedRecord prepared;
  // An empty preparer is reported as an argument error, because the caller left it out; the stored
  // invoice is not at fault.
  if (kind.kind == ReceiptKind::roundingCredit) {
    if (!roundingPreparer)
      throw PosArgumentError(QStringLiteral("Rounding print preparer required"));
    auto preparing = roundingPreparer();
    prepared = co_await preparing;
  } else {
    const Json& timezone = at(snapshot, "issue_timezone");
    // The hash was set on the document after the core prepared it: the core is given the
    // document as it was then, so that it prepares the same record again.
    Json firstDocument = document;
    // The erase works on a copy. document refers into snapshot and is still needed unchanged for
    // the layout.
    firstDocument.erase("fiscal_record_hash");
    const FiscalRecordSnapshot request = FiscalRecordSnapshot::issue(
        firstDocument,
        isText(environment, "test") ? FiscalCoreEnvironment::test
                                    : FiscalCoreEnvironment::production,
        invoice, timezone.is_string() ? printedForm(timezone) : QString(), taxSummaries);
    auto preparing = core->prepareRecord(request);
    prepared = co_await preparing;
  }
  // One difference in hash, XML, number or date stops the print. The QR text has no stored
  // counterpart in this comparison, so it is only required to be present; the receipt then uses
  // the freshly prepared one.
  if (prepared.values.recordHash != record.recordHash || prepared.recordXml != record.recordXml ||
      prepared.invoiceNumber != record.invoiceNumber ||
      prepared.values.issuedDate != record.issuedDate || prepared.values.qrText.isEmpty())
    refusePrint("Original fiscal content changed; no print was sent");

  // receiptBlocks prints these members without testing them, and a missing one would appear on
  // paper as null.
  const Json& issuerAddress = at(invoice, "issuer_address_snapshot");
  if (!isNonEmptyText(at(document, "issuer_legal_name_snapshot")) ||
      !isNonEmptyText(at(document, "issuer_tax_identifier_snapshot")) ||
      !isNonEmptyText(at(issuerAddress, "address_line1")) ||
      !isNonEmptyText(at(issuerAddress, "city")) ||
      !isText(at(issuerAddress, "country_code"), "ES"))
    refusePrint("Original issuer details require verification");

  // Runs before the layout, so a bad amount is refused before any block is built.
  requireIntegerMoney(document, lines, taxSummaries);
  co_return Json{{"schema_version", 1},
                 {"kind", "fiscal_receipt"},
                 {"paper_width_mm", 80},
                 {"locale", "es"},
                 {"blocks", receiptBlocks(record, document, invoice, taxSummaries, kind, copy,
                                          isText(environment, "test"), prepared.values.qrText)}};
}

}  // namespace pos
