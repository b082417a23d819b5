// The service's side of original business sync: batches, their one operation, the original
// records they depend on, the ingests of refunds and invoice replacements and the lookups of a
// replacement after an unknown outcome.
#include <variant>

#include "tools/service_double/fiscal_test_envelopes.h"
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

// The batch and its uploaded operation an ingest names; an answer when either is unknown.
std::optional<Answer> unknownOperation(const Ctx& c) {
  const auto batch = c.state.fiscal.batchOperations.find(c.arg(0));
  if (batch == c.state.fiscal.batchOperations.end() || !batch->second.count(s(c.args.value(1)))) {
    return error(404, "OFFLINE_OPERATION_NOT_FOUND", "No such uploaded operation");
  }
  return std::nullopt;
}

bool uploaded(const Ctx& c, const std::string& id) {
  for (const auto& [batch, ids] : c.state.fiscal.batchOperations) {
    if (ids.count(id)) return true;
  }
  return false;
}

const ordered_json& at(const ordered_json& object, std::initializer_list<const char*> path) {
  const ordered_json* value = &object;
  for (const char* name : path) value = &member(*value, name);
  return *value;
}

// The service's ingestion receipt of an original record stored here, kept for the replacements
// and refunds that quote it.
std::optional<ordered_json> ingestStored(Ctx& c, const ordered_json& operationKey,
                                         const ordered_json& uploadNo,
                                         const ordered_json& notBefore) {
  auto& fiscal = c.state.fiscal;
  const auto stored = fiscal.storedRecords.find(q(operationKey).toStdString());
  if (stored == fiscal.storedRecords.end() || member(stored->second, "upload_no") != uploadNo) {
    return std::nullopt;
  }
  const ordered_json& record = member(stored->second, "record");
  ordered_json receipt{{"version", 1},
                       {"status", "ingested"},
                       {"server_receipt_reference", posDoubleUlid(c.state.newId())},
                       {"upload_no", uploadNo}};
  for (const char* key : {"installation_no", "operation_key", "record_sequence", "record_hash",
                          "content_fingerprint", "invoice_number"}) {
    receipt[key] = member(record, key);
  }
  receipt["ingested_at_utc"] = posDoubleFiscalInstant(c.state, notBefore);
  fiscal.ingestedOriginals[q(operationKey).toStdString()] = receipt;
  return receipt;
}

// The authorization the business operation was performed under, as its signed grant names it.
ordered_json grantAuthorizationNo(const ordered_json& payload) {
  const ordered_json& envelope = at(payload, {"offline_authorization", "envelope"});
  if (!envelope.is_string()) return nullptr;
  const auto grant = readFiscalTestGrantEnvelope(envelope.get<std::string>());
  return grant ? ordered_json(grant->authorization.authorizationNo) : ordered_json();
}

// The final receipt of a replacement, built from the uploaded operation as the service accepts
// it: the business payload's identity and facts, the F3 stored here ingested, and for a local
// replacement the source record's ingestion receipt; a refusal when the service lacks either.
std::variant<ordered_json, Answer> derivedReplacementReceipt(Ctx& c, const std::string& kind,
                                                             const std::string& id) {
  const ordered_json& operation = c.state.fiscal.uploadedOperations[id];
  const ordered_json& payloadText = at(operation, {"payload", "business_original", "payload_json"});
  const auto parsed = payloadText.is_string()
                          ? posParseJson(QByteArray::fromStdString(payloadText.get<std::string>()))
                          : std::nullopt;
  if (!parsed || !parsed->is_object()) {
    return error(422, "VALIDATION_ERROR", "The operation carries no business payload");
  }
  const ordered_json& payload = *parsed;
  const bool cloud = kind == "cloud";
  const ordered_json& command = at(payload, {"facts", "command"});
  const std::optional<ordered_json> f3 =
      ingestStored(c, member(operation, "local_operation_id"),
                   at(operation, {"payload", "fiscal_original", "upload_no"}),
                   member(payload, "occurred_at_utc"));
  if (!f3) return error(409, "ORIGINAL_RECORD_NOT_STORED", "The F3 record is not stored");
  ordered_json receipt{
      {"contract",
       cloud ? "offline-cloud-fiscal-replacement.v1" : "offline-original-fiscal-replacement.v1"},
      {"version", 1},
      {"status", "accepted"},
      {"scope", member(payload, "scope")},
      {"authorization_no", grantAuthorizationNo(payload)},
      {"operation_id", c.state.newId()},
      {"local_operation_id", member(operation, "local_operation_id")},
      {"operation_key", member(payload, "operation_key")},
      {"operation_type", cloud ? "fiscal_replace_cloud_original" : "fiscal.replace"},
      {"operation_sequence", member(payload, "operation_sequence")},
      {"payload_sha256", posDoubleSha256(payloadText.get<std::string>())},
      {"request_fingerprint", member(payload, "request_fingerprint")},
      {"staff_no", member(payload, "staff_no")},
      {"occurred_at_utc", member(payload, "occurred_at_utc")}};
  if (cloud) {
    receipt["claim_no"] = member(command, "claim_no");
    receipt["original_document_no"] = member(command, "original_document_no");
    receipt["server_command_key"] = member(command, "server_command_key");
    receipt["server_request_fingerprint"] = member(command, "server_request_fingerprint");
    receipt["source_fingerprint"] = at(command, {"expected", "source_fingerprint"});
    const ordered_json& envelope = member(command, "envelope");
    receipt["source_envelope_fingerprint"] =
        posDoubleSha256(envelope.is_string() ? envelope.get<std::string>() : std::string());
  } else {
    const auto source = c.state.fiscal.ingestedOriginals.find(
        q(member(command, "original_fiscal_operation_key")).toStdString());
    if (source == c.state.fiscal.ingestedOriginals.end()) {
      return error(409, "ORIGINAL_SOURCE_NOT_INGESTED", "The replaced invoice is not ingested");
    }
    receipt["payment_no"] = at(payload, {"facts", "payment_no"});
    for (const char* name : {"original_cash_operation_key", "original_fiscal_operation_key",
                             "replacement_fiscal_operation_key", "source_fingerprint"}) {
      receipt[name] = member(command, name);
    }
    receipt["source_fiscal_receipt"] = source->second;
  }
  receipt["fiscal_receipt"] = *f3;
  receipt["receipt_reference"] = posDoubleUlid(c.state.newId());
  // Accepted as the F3 was ingested, which is never before the business occurred.
  receipt["accepted_at_utc"] = member(*f3, "ingested_at_utc");
  return receipt;
}

// The final receipt of an ingest: the one a test set, else the one derived from the upload
// (kept for every later ingest and lookup); a set receipt's F3 names the upload under which the
// F3 was stored here.
std::variant<ordered_json, Answer> replacementReceipt(Ctx& c, const std::string& kind,
                                                      const std::string& id) {
  const std::string key = kind + ':' + id;
  auto& receipts = c.state.fiscal.replacementReceipts;
  if (!receipts.count(key)) {
    auto derived = derivedReplacementReceipt(c, kind, id);
    if (auto* refused = std::get_if<Answer>(&derived)) return *refused;
    receipts[key] = std::get<ordered_json>(std::move(derived));
    return receipts[key];
  }
  ordered_json& receipt = receipts[key];
  ordered_json& f3 = receipt["fiscal_receipt"];
  const auto stored = c.state.fiscal.storedOriginals.find(id);
  if (f3.is_object() && stored != c.state.fiscal.storedOriginals.end()) {
    f3["upload_no"] = stored->second;
  }
  if (f3.is_null()) receipt.erase("fiscal_receipt");
  return receipt;
}

// The confirmation the refund's cash delivery came with: the supervisor's history with the
// moment it was observed, or the cashier's own confirmed action.
bool deliveryConfirmed(const Ctx& c) {
  const ordered_json& history = member(c.body, "history_json");
  if (history.is_string()) {
    const auto parsed = posParseJson(QByteArray::fromStdString(history.get<std::string>()));
    return parsed && parsed->is_object() && member(*parsed, "version") == 2 &&
           member(*parsed, "events").is_array() && member(*parsed, "events").size() == 3 &&
           member(c.body, "recovery_observed_elapsed_millis").is_number_integer();
  }
  return member(c.body, "cash_delivery_action_json").is_string();
}

// The ingestion receipt the service gave the record `operationKey`; none when it gave none.
const ordered_json* ingestedOriginal(const Ctx& c, const ordered_json& operationKey) {
  const auto found = c.state.fiscal.ingestedOriginals.find(q(operationKey).toStdString());
  return found == c.state.fiscal.ingestedOriginals.end() ? nullptr : &found->second;
}

// The final receipt of a refund, built from the uploaded operation as the service accepts it:
// the business payload's identity and facts, the sale's ingestion receipt it refunds, the
// correction stored here ingested, and for a refund after a replacement the accepted F3 and the
// negative F3 stored here; a refusal when the service lacks any of them.
std::variant<ordered_json, Answer> derivedRefundReceipt(Ctx& c, const std::string& id) {
  auto& fiscal = c.state.fiscal;
  const ordered_json& operation = fiscal.uploadedOperations[id];
  const ordered_json& payloadText = at(operation, {"payload", "business_original", "payload_json"});
  const auto parsed = payloadText.is_string()
                          ? posParseJson(QByteArray::fromStdString(payloadText.get<std::string>()))
                          : std::nullopt;
  if (!parsed || !parsed->is_object() || !member(*parsed, "facts").is_object()) {
    return error(422, "VALIDATION_ERROR", "The operation carries no business payload");
  }
  const ordered_json& payload = *parsed;
  const ordered_json& facts = member(payload, "facts");
  if (facts.contains("consumption_adjustment_refund") ||
      member(facts, "refund_kind") == "advance_consumption_adjustment") {
    return error(422, "VALIDATION_ERROR", "Precise refunds are not booked here");
  }
  const bool paired = facts.contains("refund_pair");
  const bool advance = member(facts, "refund_kind") == "advance_payment";
  const bool meal = member(facts, "meal_amount_minor").is_number_integer() &&
                    member(facts, "meal_amount_minor").get<qint64>() > 0;
  const ordered_json& occurred = member(payload, "occurred_at_utc");
  const ordered_json* sale = ingestedOriginal(c, member(facts, "original_fiscal_operation_key"));
  if (!sale)
    return error(409, "ORIGINAL_SOURCE_NOT_INGESTED", "The refunded invoice is not ingested");
  std::optional<ordered_json> correction;
  if (meal) {
    correction = ingestStored(c, member(facts, "fiscal_operation_key"),
                              at(operation, {"payload", "fiscal_original", "upload_no"}), occurred);
    if (!correction) {
      return error(409, "ORIGINAL_RECORD_NOT_STORED", "The correction record is not stored");
    }
  }
  const ordered_json& batch = fiscal.batches[c.arg(0)];
  ordered_json receipt{
      {"contract", advance  ? "offline-original-cash-prepayment-refund.v1"
                   : paired ? "offline-original-cash-refund.v2"
                            : "offline-original-cash-refund.v1"},
      {"version", paired ? 2 : 1},
      {"status", "accepted"},
      {"scope", member(payload, "scope")},
      {"authorization_no", grantAuthorizationNo(payload)},
      {"operation_id", c.state.newId()},
      {"local_operation_id", member(facts, "refund_no")},
      {"operation_key", member(payload, "operation_key")},
      {"operation_type", "refund.cash"},
      {"operation_sequence", member(payload, "operation_sequence")},
      {"payload_sha256", posDoubleSha256(payloadText.get<std::string>())},
      {"request_fingerprint", member(payload, "request_fingerprint")},
      {"staff_no", member(payload, "staff_no")},
      {"occurred_at_utc", occurred},
      {"refund_id", c.state.newId()},
      {"refund_no", posDoubleUlid(c.state.newId())},
      {"payment_id", c.state.newId()},
      {"payment_no", member(facts, "payment_no")},
      {"original_fiscal_operation_key", member(facts, "original_fiscal_operation_key")},
      {"source_fiscal_receipt_reference", member(*sale, "server_receipt_reference")},
      {"shift_id", member(batch, "shift_id")},
      {"shift_no", member(facts, "shift_no")},
      {"original_shift_no", member(facts, "original_shift_no")},
      {"currency", "EUR"},
      {"amount_minor", member(facts, "amount_minor")},
      {"meal_amount_minor", member(facts, "meal_amount_minor")},
      {"tip_amount_minor", member(facts, "tip_amount_minor")},
      {"fiscal_receipt", correction.value_or(nullptr)},
      {"receipt_reference", posDoubleUlid(c.state.newId())},
      // Accepted once the correction was ingested, never before the refund occurred.
      {"accepted_at_utc", correction ? member(*correction, "ingested_at_utc")
                                     : ordered_json(posDoubleFiscalInstant(c.state, occurred))}};
  if (paired) {
    const ordered_json& pair = member(facts, "refund_pair");
    const ordered_json* replacement =
        ingestedOriginal(c, member(pair, "replacement_fiscal_operation_key"));
    if (!replacement) {
      return error(409, "ORIGINAL_SOURCE_NOT_INGESTED", "The replacement F3 is not ingested");
    }
    std::optional<ordered_json> negative;
    if (meal) {
      negative = ingestStored(
          c, member(pair, "negative_replacement_fiscal_operation_key"),
          at(operation, {"payload", "fiscal_negative_replacement_original", "upload_no"}),
          occurred);
      if (!negative)
        return error(409, "ORIGINAL_RECORD_NOT_STORED", "The negative F3 is not stored");
    }
    receipt["refund_pair"] = {{"version", 2},
                              {"source_fingerprint", member(pair, "source_fingerprint")},
                              {"replacement_fiscal_receipt", *replacement},
                              {"negative_replacement_fiscal_receipt", negative.value_or(nullptr)}};
  }
  if (advance) {
    receipt["prepayment_refund"] = {
        {"version", 1},
        {"source_content_sha256", member(facts, "source_content_sha256")},
        {"source_fingerprint", at(facts, {"prepayment_refund", "source_fingerprint"})}};
  }
  return receipt;
}

// The refund's final receipt: the one a test set, else the one derived from the upload (kept for
// every later ingest), answered once the delivery's confirmation came with it; its receipt
// reference is the one the archive routes compare.
Answer ingestRefund(Ctx& c) {
  if (auto refused = unknownOperation(c)) return *refused;
  if (!deliveryConfirmed(c)) return error(422, "VALIDATION_ERROR", "Supervisor history required");
  const std::string id = s(c.args.value(1));
  const std::string key = "refund:" + id;
  auto& receipts = c.state.fiscal.replacementReceipts;
  if (!receipts.count(key)) {
    auto derived = derivedRefundReceipt(c, id);
    if (auto* refused = std::get_if<Answer>(&derived)) return *refused;
    receipts[key] = std::get<ordered_json>(std::move(derived));
  }
  const ordered_json& receipt = receipts[key];
  const ordered_json& operationKey = member(receipt, "operation_key");
  const ordered_json& reference = member(receipt, "receipt_reference");
  if (operationKey.is_string() && reference.is_string()) {
    c.state.fiscal.refundReceiptReferences[operationKey.get<std::string>()] =
        reference.get<std::string>();
  }
  c.state.fiscal.ingested.insert(key);
  return ok(receipt);
}

Answer ingest(Ctx& c, const char* kind) {
  if (auto refused = unknownOperation(c)) return *refused;
  const std::string id = s(c.args.value(1));
  auto receipt = replacementReceipt(c, kind, id);
  if (auto* refused = std::get_if<Answer>(&receipt)) return *refused;
  c.state.fiscal.ingested.insert(std::string(kind) + ':' + id);
  return ok(std::get<ordered_json>(receipt));
}

// What the service holds of the operation: nothing, the upload, or its final receipt.
Answer lookup(Ctx& c, const char* kind) {
  const std::string id = q(member(c.body, "local_operation_id")).toStdString();
  const std::string key = std::string(kind) + ':' + id;
  if (c.state.fiscal.ingested.count(key)) {
    auto receipt = replacementReceipt(c, kind, id);
    if (auto* refused = std::get_if<Answer>(&receipt)) return *refused;
    return ok({{"status", "accepted"}, {"receipt", std::get<ordered_json>(receipt)}});
  }
  return ok({{"status", uploaded(c, id) ? "uploaded" : "not_recorded"}, {"receipt", nullptr}});
}

// A number in the service's 26-character form, after a prefix of four.
std::string serviceNo(const char* prefix, qint64 id) {
  const std::string digits = std::to_string(id);
  return prefix + std::string(22 - digits.size(), '0') + digits;
}

std::string batchNo(qint64 id) { return serviceNo("01JB", id); }

// The storage receipt of an original record, as the service keeps it under its upload number.
Answer storeOriginal(Ctx& c) {
  const ordered_json& text = member(c.body, "record_json");
  if (!text.is_string() || !member(c.body, "installation_generation").is_string()) {
    return error(422, "VALIDATION_ERROR", "record_json required");
  }
  const std::string recordJson = text.get<std::string>();
  const auto record = posParseJson(QByteArray::fromStdString(recordJson));
  const ordered_json none;
  const ordered_json& parsed = record && record->is_object() ? *record : none;
  const ordered_json& operationKey = member(parsed, "operation_key");
  const std::string uploadNo = serviceNo("01JR", c.state.newId());
  if (operationKey.is_string()) {
    c.state.fiscal.storedOriginals[operationKey.get<std::string>()] = uploadNo;
    c.state.fiscal.storedRecords[operationKey.get<std::string>()] = {{"upload_no", uploadNo},
                                                                     {"record", parsed}};
  }
  return ok({{"upload_no", uploadNo},
             {"installation_no", s(c.args.value(0))},
             {"record_sequence", member(parsed, "record_sequence")},
             {"operation_key", operationKey},
             {"record_hash", member(parsed, "record_hash")},
             {"content_fingerprint", member(parsed, "content_fingerprint")},
             {"original_sha256", posDoubleSha256(recordJson)},
             {"received_at_utc", "2025-03-01T10:00:00.123Z"},
             {"status", "stored_original"},
             {"replayed", false}});
}

}  // namespace

void addFiscalSyncRoutes(RouteTable& table) {
  table.add("POST", "/v2/pos/offline-sync-batches", Auth::terminal, [](Ctx& c) {
    const qint64 id = c.state.newId();
    // The batch belongs to the restaurant of the terminal that opens it.
    const auto restaurant = c.state.terminalRestaurant.find(c.terminalId);
    ordered_json batch{{"id", id},
                       {"batch_no", batchNo(id)},
                       {"client_batch_key", member(c.body, "client_batch_key")},
                       {"restaurant_id", restaurant == c.state.terminalRestaurant.end()
                                             ? PosServiceDouble::kRestaurantId
                                             : restaurant->second},
                       {"terminal_id", c.terminalId},
                       {"shift_id", member(c.body, "shift_id")}};
    c.state.fiscal.batches[id] = batch;
    c.state.fiscal.batchOperations[id];
    return ok(batch);
  });
  table.add("POST", "/v2/pos/offline-sync-batches/([0-9]+)/operations", Auth::terminal, [](Ctx& c) {
    auto batch = c.state.fiscal.batchOperations.find(c.arg(0));
    if (batch == c.state.fiscal.batchOperations.end()) {
      return error(404, "OFFLINE_SYNC_BATCH_NOT_FOUND", "No such batch");
    }
    const ordered_json& operations = member(c.body, "operations");
    if (!operations.is_array() || operations.size() != 1) {
      return error(422, "VALIDATION_ERROR", "One operation required");
    }
    const ordered_json& operation = operations[0];
    const std::string id = q(member(operation, "local_operation_id")).toStdString();
    const bool already = batch->second.count(id) > 0;
    batch->second.insert(id);
    c.state.fiscal.uploadedOperations[id] = operation;
    return ok(
        {{"batch_id", c.arg(0)},
         {"batch_no", member(c.state.fiscal.batches[c.arg(0)], "batch_no")},
         {"items", ordered_json::array({{{"local_operation_id", id},
                                         {"operation_type", member(operation, "operation_type")},
                                         {"already_uploaded", already},
                                         {"validation_status", "pending"},
                                         {"processing_status", "pending"}}})}});
  });
  table.add("POST", "/v2/pos/fiscal-installations/([^/]+)/original-records", Auth::terminal,
            storeOriginal);
  table.add("POST", "/v2/pos/offline-sync-batches/([0-9]+)/operations/([^/]+)/ingest-refund",
            Auth::terminal, ingestRefund);
  table.add("POST",
            "/v2/pos/offline-sync-batches/([0-9]+)/operations/([^/]+)/ingest-invoice-replacement",
            Auth::terminal, [](Ctx& c) { return ingest(c, "local"); });
  table.add(
      "POST",
      "/v2/pos/offline-sync-batches/([0-9]+)/operations/([^/]+)/ingest-cloud-invoice-replacement",
      Auth::terminal, [](Ctx& c) {
        Answer answer = ingest(c, "cloud");
        // The import is accepted under the cloud fiscal replacement protocol, and says so.
        if (answer.status == 200) {
          answer.withHeader("x-quorvane-offline-cloud-fiscal-replacement-protocol",
                            "offline-cloud-fiscal-replacement.v1");
        }
        return answer;
      });
  table.addRead("POST", "/v2/pos/offline-sync-batches/commands/lookup-original-invoice-replacement",
                Auth::terminal, [](Ctx& c) { return lookup(c, "local"); });
  table.addRead("POST",
                "/v2/pos/offline-sync-batches/commands/lookup-original-cloud-invoice-replacement",
                Auth::terminal, [](Ctx& c) { return lookup(c, "cloud"); });
}

}  // namespace pos
