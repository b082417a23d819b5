/*
 * Builds the request for issuing one record: it picks the issued date and the number out of the
 * document, puts the request members together and encodes them to text once. The snapshot keeps
 * that text and the picked values, not the JSON arguments.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_record_snapshot.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The text of a member that must be a text where it stands; nothing when absent.
std::optional<QString> snapshotDocumentText(const Json& document, const char* key) {
  // A document that is no object is treated like one without the member, so issue refuses it for
  // its missing date.
  const auto found = document.is_object() ? document.find(key) : document.end();
  if (found == document.end()) return std::nullopt;
  if (!found->is_string()) throw PosTypeError();
  return fiscalText(found->get_ref<const std::string&>());
}

}  // namespace

FiscalRecordSnapshot FiscalRecordSnapshot::issue(const nlohmann::ordered_json& document,
                                                 FiscalCoreEnvironment environment,
                                                 const nlohmann::ordered_json& invoiceSnapshot,
                                                 const QString& issueTimezone,
                                                 const nlohmann::ordered_json& taxSummaries) {
  const std::optional<QString> issuedDate = snapshotDocumentText(document, "issued_date_snapshot");
  if (!issuedDate) throw PosTypeError();
  // Both numbers are read before one is chosen, so a fiscal_document_no of the wrong kind raises
  // even beside a usable document_number_text. Trimming comes before the choice: "  " with "A-7"
  // gives "A-7".
  const QString numberText =
      posTrim(snapshotDocumentText(document, "document_number_text").value_or(QString()));
  const QString documentNo =
      posTrim(snapshotDocumentText(document, "fiscal_document_no").value_or(QString()));
  Json request = Json::object();
  // ordered_json keeps insertion order, so these assignments also fix the order of the request's
  // members.
  request["version"] = 2;
  request["operation"] = "issue";
  request["environment"] = fiscalUtf8(fiscalCoreEnvironmentName(environment));
  request["issue_timezone"] = fiscalUtf8(issueTimezone);
  request["document"] = document;
  request["tax_summaries"] = taxSummaries;
  request["invoice_snapshot"] = invoiceSnapshot;
  return FiscalRecordSnapshot(FiscalCoreOperation::issue, environment, *issuedDate,
                              numberText.isEmpty() ? documentNo : numberText,
                              fiscalOrderedJson(request));
}

}  // namespace pos
