/*
 * Judges a stored record by making it again: the snapshot text inside the record is turned back
 * into a request, the double's static generator prepares that request anew, and the outcome is
 * compared with the stored members. No instance of the double takes part, so scripts and recorded
 * calls have no say in the verdict. A match returns silently; a mismatch throws through the one
 * failure helper.
 */
#include "tests/support/fiscal/fiscal_core_double_chain.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_record_snapshot.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void failChainRecord() {
  throw PosStateError(
      QStringLiteral("Fiscal core double: original record does not match its content"));
}

// A null or otherwise non-text member fails like a mismatch, so a damaged record and an altered
// one give the same error.
QString chainRecordText(const Json& holder, const char* key) {
  const Json value = fiscalMemberOrNull(holder, key);
  if (!value.is_string()) failChainRecord();
  return fiscalText(value.get_ref<const std::string&>());
}

}  // namespace

void recomputeFiscalDoubleRecord(const QString& originalRecordJson) {
  const Json record = readFiscalJson(originalRecordJson);
  const Json snapshot = readFiscalJson(chainRecordText(record, "snapshot_json"));
  Json document = fiscalMemberOrNull(snapshot, "document");
  if (!document.is_object()) failChainRecord();
  // Read before the erase, for the comparison below. The hash is the digest of the request text,
  // so that text cannot have held it.
  const QString documentHash = chainRecordText(document, "fiscal_record_hash");
  document.erase("fiscal_record_hash");
  const FiscalCoreEnvironment environment =
      chainRecordText(snapshot, "environment") == QLatin1String("test")
          ? FiscalCoreEnvironment::test
          : FiscalCoreEnvironment::production;
  // Of the snapshot, just the members named here reach the new request; its other top-level
  // members cannot change the hash.
  const FiscalRecordSnapshot request = FiscalRecordSnapshot::issue(
      document, environment, fiscalMemberOrNull(snapshot, "invoice_snapshot"),
      chainRecordText(snapshot, "issue_timezone"), fiscalMemberOrNull(snapshot, "tax_summaries"));
  const FiscalPreparedRecord prepared = FiscalCoreDouble::generatedRecord(
      request.encoded(), request.issuedDateSnapshot(), request.documentNumberText());

  const QString hash = chainRecordText(record, "record_hash");
  const Json sequence = fiscalMemberOrNull(record, "record_sequence");
  if (!sequence.is_number_integer()) failChainRecord();
  // The fingerprint covers these names, not the record's own (scope for scope_key). Scope,
  // sequence, operation key, source, request fingerprint and operation are compared through it
  // alone.
  const Json content{{"scope", record.at("scope_key")},
                     {"sequence", sequence},
                     {"operation_key", record.at("operation_key")},
                     {"source", record.at("source_fact_reference")},
                     {"request_fingerprint", record.at("request_fingerprint")},
                     {"snapshot", record.at("snapshot_json")},
                     {"xml", record.at("record_xml")},
                     {"hash", record.at("record_hash")},
                     {"invoice_number", record.at("invoice_number")},
                     {"invoice_issued_at", record.at("invoice_issued_at")},
                     {"issued_date", record.at("issued_date")},
                     {"operation", record.at("operation")},
                     {"previous_hash", record.at("previous_hash")}};
  // The hash must agree in three places: regenerated, in the record and in the snapshot's
  // document. previous_hash must be text on both sides, so a null fails even where both hold it.
  if (hash != prepared.values.recordHash || documentHash != hash ||
      chainRecordText(record, "record_xml") != prepared.recordXml ||
      chainRecordText(record, "issued_date") != prepared.values.issuedDate ||
      chainRecordText(record, "invoice_number") != prepared.invoiceNumber ||
      chainRecordText(record, "invoice_issued_at") != chainRecordText(document, "issued_at") ||
      chainRecordText(record, "previous_hash") !=
          chainRecordText(document, "previous_fiscal_record_hash") ||
      chainRecordText(record, "content_fingerprint") !=
          fiscalSnapshotFingerprint(content, 2097152)) {
    failChainRecord();
  }
}

}  // namespace pos::test
