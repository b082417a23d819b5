// The double's fiscal routes as the terminal reads them: a replacement's and a refund's final
// receipt made from what was uploaded, one fiscal document per source, a lookup held to its issue
// and one handover per authorization.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/tools/service_double/double_request.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {
namespace {

using ordered = nlohmann::ordered_json;

// The answer to one request: the HTTP status and the body already parsed, so a test can read
// fields by name.
struct FiscalSent {
  int status = 0;
  ordered body;
};

// Sends one POST through callDouble and waits for it, so requests in a test run strictly one after
// another. The key travels beside the body, not in it, which lets a test repeat a body under
// another key or the other way round.
FiscalSent fiscalExchange(PosServiceDouble& service, const QString& path, const QByteArray& key,
                          const ordered& body) {
  const DoubleReply reply =
      awaitTask(callDouble(service, {"POST", path, key, QByteArray::fromStdString(body.dump())}));
  // With exceptions off, a body that isn't JSON becomes a discarded value instead of throwing
  // here, so the status can still be checked first.
  return {reply.status, ordered::parse(reply.body.toStdString(), nullptr, false)};
}

// The replaced invoice's operation key. The same key names its ingestion receipt, the local
// command's original document and the refund's source.
const char* const kF2 = "01JAQZ0000000000000000F201";
// The F3's operation key and also the upload's local operation id. UploadedReplacement::ingest
// spells it out again inside its paths, so a change here must be made there too.
const char* const kF3 = "01JAQZ0000000000000000F301";
// One key serves four places: the payload's operation_key, the uploaded operation's
// idempotency_key, and the request keys of ingest and lookup.
const char* const kCommandKey = "replace-P-1";

// Hashes the exact bytes given. JSON has to be passed as the text that was sent, since dumping it
// again could change those bytes and so the digest.
std::string fiscalTestSha(const std::string& text) {
  return fiscalSha256Hex(std::string_view(text.data(), text.size())).toStdString();
}

// An issued record of the installation as the terminal uploads it.
ordered replacementRecord(const char* key, qint64 sequence, const char* invoice) {
  // Everything but the three fields set below stays as the fixture has it. Callers pass sequence
  // 8, the one after the ingested invoice's 7.
  ordered record = issuedRecord();
  record["operation_key"] = key;
  record["record_sequence"] = sequence;
  record["invoice_number"] = invoice;
  return record;
}

// The service's ingestion receipt of the invoice kF2, as it gave it earlier.
ordered ingestedInvoice() {
  // Returned fresh on each call. The replacement test expects this object quoted whole, while the
  // refund test expects only its server_receipt_reference.
  return {{"version", 1},
          {"status", "ingested"},
          {"server_receipt_reference", "01JAQZ0000000000000000RC01"},
          {"upload_no", "01J000000000000000000AP1D0"},
          {"installation_no", kOriginalInstallation},
          {"operation_key", kF2},
          {"record_sequence", 7},
          {"record_hash", repeated("AB", 32)},
          {"content_fingerprint", repeated("cd", 32)},
          {"invoice_number", "B-2025-000001"},
          {"ingested_at_utc", "2025-03-01T10:00:01.000Z"}};
}

// An invoice replaced by an F3 and uploaded as the terminal uploads it: the business payload's
// identity and facts, the F3 stored at the double, and (unless asked otherwise) the replaced
// invoice ingested there earlier.
struct UploadedReplacement {
  PosServiceDouble service;
  // Chooses the command facts, the operation types, whether the source upload is named, and the
  // ingest and lookup routes.
  bool cloud = false;
  ordered payload;
  // The payload as it was uploaded, character for character; payload_sha256 is taken over this
  // text and not over the payload object.
  std::string payloadText;
  // The upload number the operation names for its F3, which is not the stored one when f3Stored is
  // false.
  std::string uploadNo;
  qint64 batch = 0;
  FiscalTestGrant grant;
  // Filled in even when the invoice is not ingested, because a local upload still names its
  // upload_no.
  ordered sourceReceipt;

  // Runs the whole upload in order: source receipt, F3 record, batch, then the operation. The
  // batch id and the F3's upload number come from earlier answers, so the steps can't be swapped.
  // Ingesting is left to the test.
  explicit UploadedReplacement(bool cloudOriginal, bool sourceIngested = true, bool f3Stored = true)
      : cloud(cloudOriginal) {
    // EXPECT rather than ASSERT: GoogleTest's fatal assertions return from the function and can't
    // be used in a constructor. A failure here therefore doesn't stop the steps below.
    EXPECT_NE(service.listen(), 0);
    const ordered scope = originalScope().toJson();
    // Set before the grant's envelope is built further down, so that grant and payload carry the
    // same scope.
    grant.scope = scope;
    sourceReceipt = ingestedInvoice();
    if (sourceIngested) {
      service.setReplacementReceipt(QStringLiteral("ingested"), QString::fromLatin1(kF2),
                                    QByteArray::fromStdString(sourceReceipt.dump()));
    }
    const std::string record =
        fiscalCanonicalJsonUtf8(replacementRecord(kF3, 8, "F3-2025-000001"), 1 << 20);
    const FiscalSent stored = fiscalExchange(
        service,
        QStringLiteral("/v2/pos/fiscal-installations/%1/original-records")
            .arg(QString::fromStdString(kOriginalInstallation)),
        "store-f3", {{"installation_generation", kOriginalGeneration}, {"record_json", record}});
    EXPECT_EQ(stored.status, 200);
    // The F3 record is stored in either case. With f3Stored false the operation merely names a
    // different upload number, so the refusal comes from the number not matching and not from an
    // empty store.
    uploadNo = f3Stored ? stored.body.value("upload_no", "") : "01J000000000000000000AP9D9";

    ordered command;
    if (cloud) {
      // The envelope is a string that holds JSON, not a nested object; its exact characters are
      // hashed for the receipt's source_envelope_fingerprint.
      command = {{"claim_no", "01JAQZ0000000000000000CM01"},
                 {"original_document_no", "01JAQZ0000000000000000DC01"},
                 {"server_command_key", "cloud-replace-1"},
                 {"server_request_fingerprint", repeated("e1", 32)},
                 {"envelope", R"({"signed":"source"})"},
                 {"expected", {{"source_fingerprint", repeated("f2", 32)}}}};
    } else {
      // The local command names the cash operation and both fiscal documents by operation key,
      // where the cloud command names a claim, a document and a server command.
      command = {{"original_cash_operation_key", "cash-P-1"},
                 {"original_fiscal_operation_key", kF2},
                 {"replacement_fiscal_operation_key", kF3},
                 {"source_fingerprint", repeated("f1", 32)}};
    }
    // A local payload says fiscal.replace while the uploaded operation around it says
    // fiscal_replace_original; in the cloud case both carry the same type. The receipt is compared
    // with the payload's spelling.
    payload = {{"version", 1},
               {"scope", scope},
               {"operation_key", kCommandKey},
               {"operation_sequence", 12},
               {"previous_operation_key", "cash-P-1"},
               {"operation_type", cloud ? "fiscal_replace_cloud_original" : "fiscal.replace"},
               {"staff_no", "S001"},
               {"occurred_at_utc", "2025-03-01T10:05:00.000Z"},
               {"authorization_fingerprint", repeated("0a", 32)},
               {"offline_authorization",
                {{"envelope", fiscalTestGrantEnvelope(grant)},
                 {"nonce", grant.nonce},
                 {"staff_no", "S001"}}},
               {"request_fingerprint", repeated("9b", 32)},
               {"facts", {{"payment_no", "P-1"}, {"command", command}}}};
    // Taken only once the payload is complete; a field changed after this would be missing from
    // both the upload and its hash.
    payloadText = fiscalCanonicalJsonUtf8(payload, 1 << 20);
    // The client_batch_key given here is what lookup later names the batch by, so the two literals
    // must stay equal.
    const FiscalSent opened =
        fiscalExchange(service, QStringLiteral("/v2/pos/offline-sync-batches"), "batch-1",
                       {{"client_batch_key", "original-f3-v1:1"}, {"shift_id", 9}});
    // The id goes into the paths built by batchPath. An answer without one leaves 0, and the
    // upload below then goes to batch 0.
    batch = opened.body.value("id", qint64(0));
    const ordered installation{{"installation_no", kOriginalInstallation},
                               {"installation_generation", kOriginalGeneration}};
    // The installation pair is shared by the F3 and the source; each copy then gets its own
    // upload_no.
    ordered original = installation;
    original["upload_no"] = uploadNo;
    // The business payload travels as text inside payload_json, so its bytes survive the outer
    // JSON and can be hashed at both ends.
    ordered operation{
        {"local_operation_id", kF3},
        {"operation_type", cloud ? "fiscal_replace_cloud_original" : "fiscal_replace_original"},
        {"entity_type", "fiscal_document"},
        {"entity_local_key", kF3},
        {"idempotency_key", kCommandKey},
        {"occurred_at", payload["occurred_at_utc"]},
        {"payload",
         {{"business_original", {{"version", 1}, {"payload_json", payloadText}}},
          {"fiscal_original", original}}}};
    // Only a local replacement points to a source record uploaded by this installation; a cloud
    // original is described by its command alone.
    if (!cloud) {
      ordered source = installation;
      source["upload_no"] = sourceReceipt["upload_no"];
      operation["payload"]["source_fiscal_original"] = source;
    }
    // ordered::array states that one operation is sent as a list of one, instead of leaving
    // nlohmann to interpret nested braces.
    EXPECT_EQ(fiscalExchange(service, batchPath("/operations"), "batch-1:ops",
                             {{"operations", ordered::array({operation})}})
                  .status,
              200);
  }

  // Valid only after the constructor has opened the batch. With id 5, the tail "/operations" gives
  // /v2/pos/offline-sync-batches/5/operations.
  QString batchPath(const char* tail) const {
    return QStringLiteral("/v2/pos/offline-sync-batches/%1").arg(batch) + QLatin1String(tail);
  }
  // The body is an empty object, so whatever the receipt says about the replacement has to come
  // from the earlier upload and the service's own records.
  FiscalSent ingest() {
    return fiscalExchange(service,
                          batchPath(cloud ? "/operations/01JAQZ0000000000000000F301/"
                                            "ingest-cloud-invoice-replacement"
                                          : "/operations/01JAQZ0000000000000000F301/"
                                            "ingest-invoice-replacement"),
                          kCommandKey, ordered::object());
  }
  // Finds the operation by the client's batch key and local id, without the service's batch id,
  // and sends the request fingerprint and payload hash along. The tests see "uploaded" after a
  // refused ingest and "accepted" after a successful one.
  FiscalSent lookup() {
    return fiscalExchange(
        service,
        cloud ? QStringLiteral("/v2/pos/offline-sync-batches/commands/"
                               "lookup-original-cloud-invoice-replacement")
              : QStringLiteral(
                    "/v2/pos/offline-sync-batches/commands/lookup-original-invoice-replacement"),
        kCommandKey,
        {{"client_batch_key", "original-f3-v1:1"},
         {"local_operation_id", kF3},
         {"request_fingerprint", payload["request_fingerprint"]},
         {"payload_sha256", fiscalTestSha(payloadText)}});
  }
  // What every replacement receipt holds of the upload, as the terminal compares it.
  void expectIdentity(const ordered& receipt) const {
    // ordered_json compares objects in key order, plain json does not. Converting both sides makes
    // this a comparison of content, whatever order the receipt is written in.
    EXPECT_EQ(nlohmann::json(receipt["scope"]), nlohmann::json(payload["scope"]));
    EXPECT_EQ(receipt["authorization_no"], grant.authorization.authorizationNo);
    EXPECT_EQ(receipt["local_operation_id"], kF3);
    EXPECT_EQ(receipt["operation_key"], kCommandKey);
    EXPECT_EQ(receipt["operation_type"], payload["operation_type"]);
    EXPECT_EQ(receipt["operation_sequence"], 12);
    EXPECT_EQ(receipt["payload_sha256"], fiscalTestSha(payloadText));
    EXPECT_EQ(receipt["request_fingerprint"], payload["request_fingerprint"]);
    EXPECT_EQ(receipt["staff_no"], "S001");
    EXPECT_EQ(receipt["occurred_at_utc"], payload["occurred_at_utc"]);
    // These values come from the record stored at the start and not from the business payload,
    // which holds no sequence or invoice number of the F3.
    const ordered& f3 = receipt["fiscal_receipt"];
    EXPECT_EQ(f3["upload_no"], uploadNo);
    EXPECT_EQ(f3["operation_key"], kF3);
    EXPECT_EQ(f3["record_sequence"], 8);
    EXPECT_EQ(f3["invoice_number"], "F3-2025-000001");
    EXPECT_EQ(f3["record_hash"], repeated("AB", 32));
    EXPECT_EQ(f3["installation_no"], kOriginalInstallation);
  }
};

TEST(ServiceDoubleFiscal, ALocalReplacementReceiptIsTheUploadsAndQuotesTheIngestedSource) {
  UploadedReplacement r(false);
  const FiscalSent ingested = r.ingest();
  // ASSERT stops the test before the strict reader is handed a refusal, and the body is printed to
  // show which one it was.
  ASSERT_EQ(ingested.status, 200) << ingested.body.dump();
  // The terminal's strict reader takes it as it stands.
  const ordered receipt =
      OfflineOriginalFiscalReplacementReceipt::fromResponse(ingested.body).values();
  r.expectIdentity(receipt);
  EXPECT_EQ(receipt["payment_no"], "P-1");
  EXPECT_EQ(receipt["original_cash_operation_key"], "cash-P-1");
  EXPECT_EQ(receipt["original_fiscal_operation_key"], kF2);
  EXPECT_EQ(receipt["replacement_fiscal_operation_key"], kF3);
  EXPECT_EQ(receipt["source_fingerprint"], repeated("f1", 32));
  // The source receipt is quoted whole, so each field of what was set as ingested must come back,
  // not just its reference.
  EXPECT_EQ(nlohmann::json(receipt["source_fiscal_receipt"]), nlohmann::json(r.sourceReceipt));

  // The receipt is the service's from now on: a lookup returns it, byte for byte.
  const FiscalSent looked = r.lookup();
  ASSERT_EQ(looked.status, 200);
  EXPECT_EQ(looked.body["status"], "accepted");
  // No conversion to plain json here, so the key order has to match as well as the values.
  EXPECT_EQ(looked.body["receipt"], ingested.body);
}

TEST(ServiceDoubleFiscal, ACloudReplacementReceiptIsTheUploadsWithItsServerCommand) {
  UploadedReplacement r(true);
  const FiscalSent ingested = r.ingest();
  ASSERT_EQ(ingested.status, 200) << ingested.body.dump();
  const ordered receipt =
      OfflineOriginalCloudFiscalReplacementReceipt::fromResponse(ingested.body).values();
  r.expectIdentity(receipt);
  EXPECT_EQ(receipt["claim_no"], "01JAQZ0000000000000000CM01");
  EXPECT_EQ(receipt["original_document_no"], "01JAQZ0000000000000000DC01");
  EXPECT_EQ(receipt["server_command_key"], "cloud-replace-1");
  EXPECT_EQ(receipt["server_request_fingerprint"], repeated("e1", 32));
  EXPECT_EQ(receipt["source_fingerprint"], repeated("f2", 32));
  // The upload holds the envelope but no field with this digest, so the receipt's value has to be
  // computed from the envelope text.
  EXPECT_EQ(receipt["source_envelope_fingerprint"], fiscalTestSha(R"({"signed":"source"})"));
  EXPECT_EQ(r.lookup().body["receipt"], ingested.body);
}

// Without the F3 stored here or the replaced invoice ingested the service accepts nothing, and
// a lookup still finds only the upload.
TEST(ServiceDoubleFiscal, AReplacementOfWhatTheServiceLacksIsRefused) {
  struct Case {
    const char* name;
    bool cloud;
    bool sourceIngested;
    bool f3Stored;
    const char* code;
  };
  // Each row takes away one thing and leaves the rest in place, so the code returned can be tied
  // to it. Both routes are covered for the F3 upload number.
  const Case cases[] = {
      {"replaced invoice never ingested", false, false, true, "ORIGINAL_SOURCE_NOT_INGESTED"},
      {"F3 stored under another upload", false, true, false, "ORIGINAL_RECORD_NOT_STORED"},
      {"cloud F3 stored under another upload", true, true, false, "ORIGINAL_RECORD_NOT_STORED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each row, so no record or receipt carries over from the one before.
    UploadedReplacement r(c.cloud, c.sourceIngested, c.f3Stored);
    const FiscalSent refused = r.ingest();
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["code"], c.code);
    // The refusal left the operation as it was uploaded: no receipt was kept and the batch still
    // knows it.
    EXPECT_EQ(r.lookup().body["status"], "uploaded");
  }
}

// The operation key of the refund's own fiscal record, which the payload's facts name as
// fiscal_operation_key.
const char* const kR5 = "01JAQZ0000000000000000RF01";
const char* const kRefundKey = "op-refund-R-1";

// A meal refund of the invoice uploaded as the terminal uploads it: the business payload's facts,
// its R5 stored at the double (or named under another upload), the refunded invoice ingested there
// earlier unless asked otherwise.
struct UploadedRefund {
  PosServiceDouble service;
  qint64 batch = 0;
  std::string uploadNo;

  // Both flags remove something the later ingest needs; the upload itself is expected to succeed
  // with 200 in every combination.
  UploadedRefund(bool saleIngested, bool r5Stored) {
    EXPECT_NE(service.listen(), 0);
    if (saleIngested) {
      service.setReplacementReceipt(QStringLiteral("ingested"), QString::fromLatin1(kF2),
                                    QByteArray::fromStdString(ingestedInvoice().dump()));
    }
    const FiscalSent stored = fiscalExchange(
        service,
        QStringLiteral("/v2/pos/fiscal-installations/%1/original-records")
            .arg(QString::fromStdString(kOriginalInstallation)),
        "store-r5",
        {{"installation_generation", kOriginalGeneration},
         {"record_json",
          fiscalCanonicalJsonUtf8(replacementRecord(kR5, 8, "R5-2025-000001"), 1 << 20)}});
    EXPECT_EQ(stored.status, 200);
    // As with the replacement, the R5 is stored regardless and only the number named in the
    // operation changes.
    uploadNo = r5Stored ? stored.body.value("upload_no", "") : "01J000000000000000000AP9D9";
    // The amounts have to agree with each other: 850 in total is 850 for the meal plus 0 tip.
    const ordered payload{{"version", 1},
                          {"scope", originalScope().toJson()},
                          {"operation_key", kRefundKey},
                          {"operation_sequence", 14},
                          {"operation_type", "refund.cash"},
                          {"staff_no", "S001"},
                          {"occurred_at_utc", "2025-03-01T10:06:00.000Z"},
                          {"request_fingerprint", repeated("9c", 32)},
                          {"facts",
                           {{"refund_no", "R-1"},
                            {"payment_no", "P-1"},
                            {"original_fiscal_operation_key", kF2},
                            {"fiscal_operation_key", kR5},
                            {"shift_no", "S-2"},
                            {"original_shift_no", "S-1"},
                            {"amount_minor", 850},
                            {"meal_amount_minor", 850},
                            {"tip_amount_minor", 0}}}};
    // The numeric shift_id is given only here, on the batch; the payload knows its shifts as S-2
    // and S-1. The receipt's shift_id of 9 therefore comes from the batch.
    batch = fiscalExchange(service, QStringLiteral("/v2/pos/offline-sync-batches"), "batch-r",
                           {{"client_batch_key", "original-refund-v1:1"}, {"shift_id", 9}})
                .body.value("id", qint64(0));
    // No source upload is named here. The refunded invoice is identified only by
    // original_fiscal_operation_key in the payload's facts.
    const ordered operation{
        {"local_operation_id", "R-1"},
        {"operation_type", "refund_cash_original"},
        {"payload",
         {{"business_original",
           {{"version", 1}, {"payload_json", fiscalCanonicalJsonUtf8(payload, 1 << 20)}}},
          {"fiscal_original",
           {{"installation_no", kOriginalInstallation},
            {"installation_generation", kOriginalGeneration},
            {"upload_no", uploadNo}}}}}};
    EXPECT_EQ(fiscalExchange(
                  service, QStringLiteral("/v2/pos/offline-sync-batches/%1/operations").arg(batch),
                  "batch-r:ops", {{"operations", ordered::array({operation})}})
                  .status,
              200);
  }

  // The key is the caller's, so a test can ingest again under another one. With confirmed false
  // the body is an empty object, lacking both the history and the elapsed time.
  FiscalSent ingest(const QByteArray& key, bool confirmed = true) {
    const std::string history = R"({"version":2,"events":[{},{},{}]})";
    return fiscalExchange(
        service,
        QStringLiteral("/v2/pos/offline-sync-batches/%1/operations/R-1/ingest-refund").arg(batch),
        key,
        confirmed ? ordered{{"history_json", history}, {"recovery_observed_elapsed_millis", 1500}}
                  : ordered::object());
  }
};

// The refund's receipt is built from its upload: the facts, the batch's shift, the refunded
// invoice's ingestion and the R5 stored here ingested; the service keeps it for every later
// ingest. Without the delivery's confirmation, the invoice's ingestion or the R5 it refuses.
TEST(ServiceDoubleFiscal, ARefundReceiptIsItsUploadsAndNeedsWhatItNames) {
  {
    UploadedRefund r(true, true);
    const FiscalSent ingested = r.ingest("op-refund-R-1");
    ASSERT_EQ(ingested.status, 200) << ingested.body.dump();
    const ordered& receipt = ingested.body;
    EXPECT_EQ(receipt["contract"], "offline-original-cash-refund.v1");
    EXPECT_EQ(receipt["local_operation_id"], "R-1");
    EXPECT_EQ(receipt["operation_key"], kRefundKey);
    EXPECT_EQ(receipt["staff_no"], "S001");
    EXPECT_EQ(receipt["source_fiscal_receipt_reference"], "01JAQZ0000000000000000RC01");
    EXPECT_EQ(receipt["shift_id"], 9);
    EXPECT_EQ(receipt["amount_minor"], 850);
    EXPECT_EQ(receipt["fiscal_receipt"]["upload_no"], r.uploadNo);
    EXPECT_EQ(receipt["fiscal_receipt"]["operation_key"], kR5);
    EXPECT_EQ(receipt["fiscal_receipt"]["invoice_number"], "R5-2025-000001");
    // A different request key gets the same receipt, so it is held by the refund operation and not
    // by the key it was first ingested under.
    EXPECT_EQ(r.ingest("another-key").body, receipt);
  }
  struct Case {
    const char* name;
    bool saleIngested;
    bool r5Stored;
    bool confirmed;
    int status;
    const char* code;
  };
  // The missing confirmation is a fault of the request itself and gives 422 although both records
  // are there; the other two rows send a full request and give 409 for what the service lacks.
  const Case cases[] = {
      {"no confirmation of the delivery", true, true, false, 422, "VALIDATION_ERROR"},
      {"refunded invoice never ingested", false, true, true, 409, "ORIGINAL_SOURCE_NOT_INGESTED"},
      {"R5 stored under another upload", true, false, true, 409, "ORIGINAL_RECORD_NOT_STORED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadedRefund r(c.saleIngested, c.r5Stored);
    const FiscalSent refused = r.ingest("op-refund-R-1", c.confirmed);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.body["code"], c.code);
  }
}

const QString kDocuments = QStringLiteral("/v2/pos/fiscal-documents");

// Makes a real prepare request on each call and puts the target hash from its answer into the
// body. The prepare key is derived from the order, so order 42 always uses prepare-42 and repeats
// the same request.
ordered fiscalIssueBody(PosServiceDouble& service, qint64 orderId, const char* command = "issue") {
  const FiscalSent prepared =
      fiscalExchange(service, kDocuments, QByteArray("prepare-") + QByteArray::number(orderId),
                     {{"pos_command", "prepare"},
                      {"expected_environment", "test"},
                      {"source_type", "order"},
                      {"source_id", orderId},
                      {"document_type", "receipt"}});
  return {{"pos_command", command},
          {"expected_environment", "test"},
          {"prepared_target_sha256", prepared.body["target"]["target_sha256"]},
          {"source_type", "order"},
          {"source_id", orderId},
          {"document_type", "receipt"}};
}

TEST(ServiceDoubleFiscal, OneCloudDocumentPerSourceAndEachLookupRepeatsItsIssue) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  const ordered issue = fiscalIssueBody(service, 42);
  const FiscalSent issued = fiscalExchange(service, kDocuments, "issue-1", issue);
  ASSERT_EQ(issued.status, 200);
  ASSERT_EQ(issued.body["status"], "succeeded");

  // Differs from the issue in pos_command alone, which the service must accept as the same request
  // under issue-1.
  ordered lookup = issue;
  lookup["pos_command"] = "lookup";
  // Also asks for another document_type, so it no longer describes what was issued under that key.
  ordered changed = lookup;
  changed["document_type"] = "invoice";
  struct Case {
    const char* name;
    QByteArray key;
    ordered body;
    int status;
    const char* outcome;  // the answer's status, or the refusal's code
  };
  // The rows share one service and run in order after the first issue. All the fiscalIssueBody
  // calls are made while this table is built, so every prepare is done before the first row is
  // sent.
  const Case cases[] = {
      {"the issue again", "issue-1", issue, 200, "succeeded"},
      {"a lookup of the issue", "issue-1", lookup, 200, "succeeded"},
      {"a lookup with another body", "issue-1", changed, 422, "IDEMPOTENCY_KEY_REUSED"},
      {"a lookup of a key never issued", "issue-9", fiscalIssueBody(service, 42, "lookup"), 200,
       "not_recorded"},
      {"a second document of the source", "issue-2", fiscalIssueBody(service, 42), 409,
       "FISCAL_SOURCE_ALREADY_DOCUMENTED"},
      {"a document of another source", "issue-3", fiscalIssueBody(service, 43), 200, "succeeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FiscalSent sent = fiscalExchange(service, kDocuments, c.key, c.body);
    EXPECT_EQ(sent.status, c.status);
    // A success carries its outcome in "status" and a refusal in "code", so the expected HTTP
    // status decides which field is read.
    EXPECT_EQ(sent.body[c.status == 200 ? "status" : "code"], c.outcome);
    // The repeated issue and its lookup must both return the first answer unchanged, not just
    // another success.
    if (c.key == "issue-1" && c.status == 200) {
      EXPECT_EQ(sent.body, issued.body);
    }
  }
  // One for order 42 under issue-1 and one for order 43 under issue-3; the repeat, the lookups and
  // the refused second document add nothing.
  EXPECT_EQ(service.cloudFiscalDocumentsIssued(), 2);
}

TEST(ServiceDoubleFiscal, AnAuthorizationHoldsOneHandover) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  const QString authorization = QStringLiteral("01JAQZ0000000000000000A7H1");
  // Registers the authorization for the installation before the first prepare, which names it only
  // through the path.
  ASSERT_TRUE(service.setFiscalClosureAuthority(
      authorization, QString::fromStdString(kOriginalInstallation), "[]"));
  const QString base = QStringLiteral("/v2/pos/offline-fiscal-authorizations/") + authorization;
  // Every prepare sends this same head, so the request key is the only thing that differs between
  // the one accepted and those refused.
  const ordered head{
      {"installation_generation", kOriginalGeneration}, {"final_operation_sequence", 12},
      {"operations_sha256", repeated("0c", 32)},        {"final_fiscal_sequence", 8},
      {"final_fiscal_hash", repeated("AB", 32)},        {"protocol_version", 3}};
  const FiscalSent prepared =
      fiscalExchange(service, base + QStringLiteral("/handover/prepare"), "prepare-1", head);
  ASSERT_EQ(prepared.status, 200);
  // Repeating the request under its own key returns the first receipt, so a terminal that lost the
  // answer can ask again.
  EXPECT_EQ(
      fiscalExchange(service, base + QStringLiteral("/handover/prepare"), "prepare-1", head).body,
      prepared.body);
  // Expects a prepare under a new key to be refused; it is used both before and after the release.
  const auto another = [&](const QByteArray& key) {
    const FiscalSent sent =
        fiscalExchange(service, base + QStringLiteral("/handover/prepare"), key, head);
    EXPECT_EQ(sent.status, 409);
    EXPECT_EQ(sent.body["code"], "OFFLINE_HANDOVER_EXISTS");
  };
  another("prepare-2");

  // The one handover goes on to its release; a prepare after it is refused all the same.
  const std::string handover =
      ordered::parse(prepared.body["receipt_json"].get<std::string>())["handover_no"];
  // An entry of fiscalHandovers is the authorization, the handover number and the state, separated
  // by spaces. The number is read from receipt_json, a string that needs parsing of its own.
  const QString held = authorization + u' ' + QString::fromStdString(handover);
  EXPECT_EQ(service.fiscalHandovers(), QStringList{held + QStringLiteral(" prepared")});
  const QString stage = base + QStringLiteral("/handover/") + QString::fromStdString(handover);
  // Each step quotes the hash of the receipt before it: the ack that of the prepare, the release
  // that of the ack. The order therefore can't be changed.
  const FiscalSent acknowledged =
      fiscalExchange(service, stage + QStringLiteral("/ack"), "ack-1",
                     {{"installation_generation", kOriginalGeneration},
                      {"prepare_receipt_sha256", prepared.body["receipt_sha256"]}});
  ASSERT_EQ(acknowledged.status, 200);
  EXPECT_EQ(fiscalExchange(service, stage + QStringLiteral("/release"), "release-1",
                           {{"installation_generation", kOriginalGeneration},
                            {"ack_receipt_sha256", acknowledged.body["receipt_sha256"]}})
                .status,
            200);
  another("prepare-3");
  // Still a single entry, now released: the refused prepares neither added a handover nor reset
  // this one.
  EXPECT_EQ(service.fiscalHandovers(), QStringList{held + QStringLiteral(" released")});
}

}  // namespace
}  // namespace pos::test
