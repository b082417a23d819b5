// The service's side of fiscal documents it issues itself: the cloud fiscal create (prepare,
// issue, lookup). The source claims on them are in pos_service_double_fiscal_replacement_sources.
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

constexpr const char* kContract = "pos-cloud-fiscal-create.v1";
// A source whose totals no test set: 12.10 EUR with its 10 % VAT included.
constexpr qint64 kDefaultTotalMinor = 1210;

bool isLookup(const PosDoubleRequest& request) {
  const auto body = posParseJson(request.body);
  return body && member(*body, "pos_command") == "lookup";
}

std::string sourceKey(const std::string& sourceType, qint64 sourceId) {
  return sourceType + ':' + std::to_string(sourceId);
}

ordered_json outcome(const char* status, ordered_json target = nullptr,
                     ordered_json document = nullptr) {
  return {{"contract", kContract},
          {"status", status},
          {"target", std::move(target)},
          {"document", std::move(document)}};
}

// The source as the service prepares it: its totals and the digest an issue must quote, the
// SHA-256 of the other seven members as canonical JSON.
ordered_json preparedTarget(const PosServiceDouble::State& state, const std::string& sourceType,
                            qint64 sourceId) {
  const auto set = state.fiscal.cloudSourceTotals.find(sourceKey(sourceType, sourceId));
  const auto [total, tax] =
      set != state.fiscal.cloudSourceTotals.end()
          ? set->second
          : std::pair{kDefaultTotalMinor, posDoubleIncludedVat(kDefaultTotalMinor)};
  ordered_json target{{"source_type", sourceType}, {"source_id", sourceId}, {"currency", "EUR"},
                      {"total_minor", total},      {"tax_minor", tax},      {"country_code", "ES"},
                      {"environment", "test"}};
  const nlohmann::json sorted = target;  // keys in byte order, as the canonical form has them
  target["target_sha256"] = posDoubleSha256(sorted.dump());
  return target;
}

// The document issued for a prepared target as the body asks for it, the recipient copied from
// the customer fields of an invoice.
ordered_json issuedDocument(Ctx& c, const ordered_json& target) {
  const qint64 id = c.state.newId();
  const auto restaurant = c.state.terminalRestaurant.find(c.terminalId);
  const bool invoice = member(c.body, "document_type") == "invoice";
  const char* series = invoice ? "F1" : "F2";
  ordered_json document{
      {"id", id},
      {"restaurant_id", restaurant == c.state.terminalRestaurant.end()
                            ? PosServiceDouble::kRestaurantId
                            : restaurant->second},
      {"country_code_snapshot", "ES"},
      {"provider_environment_snapshot", "test"},
      {"external_fiscal_provider", "aeat_verifactu"},
      {"currency", "EUR"},
      {"total_minor", member(target, "total_minor")},
      {"tax_minor", member(target, "tax_minor")},
      {"subtotal_minor", n(member(target, "total_minor")) - n(member(target, "tax_minor"))},
      {"document_type", invoice ? "invoice" : "receipt"},
      {"provider_invoice_type_snapshot", series},
      {"fiscal_document_no", posDoubleUlid(id)},
      {"fiscal_record_hash", QString::fromStdString(posDoubleSha256("record:" + std::to_string(id)))
                                 .toUpper()
                                 .toStdString()},
      {"document_number_text", std::string("TEST-") + series + '-' + std::to_string(id)},
      {member(target, "source_type") == "order" ? "order_id" : "bill_id",
       member(target, "source_id")},
      {"submission_status", "accepted"}};
  if (invoice) {
    static const std::pair<const char*, const char*> kRecipient[] = {
        {"customer_name", "recipient_name_snapshot"},
        {"customer_tax_identifier_type", "recipient_identifier_type_snapshot"},
        {"customer_tax_identifier", "recipient_identifier_snapshot"},
        {"customer_tax_identifier_country", "recipient_identifier_country_snapshot"},
        {"customer_email", "recipient_email_snapshot"}};
    for (const auto& [customer, recipient] : kRecipient) {
      const ordered_json& value = member(c.body, customer);
      document[recipient] = value.is_null() ? ordered_json("") : value;
    }
    document["recipient_address_snapshot"] = member(c.body, "customer_address");
  }
  return document;
}

// The scripted status the next issue or lookup answers with, if any.
std::optional<std::string> takeScriptedStatus(PosServiceDouble::State& state) {
  auto& scripted = state.fiscal.cloudScriptedStatuses;
  if (scripted.empty()) return std::nullopt;
  std::string status = scripted.front();
  scripted.erase(scripted.begin());
  return status;
}

Answer fiscalDocument(Ctx& c) {
  auto& fiscal = c.state.fiscal;
  const ordered_json& command = member(c.body, "pos_command");
  const std::string key = c.request.header("Idempotency-Key").toStdString();
  const ordered_json& sourceType = member(c.body, "source_type");
  const ordered_json& sourceId = member(c.body, "source_id");
  const bool source = (sourceType == "order" || sourceType == "settlement_bill") &&
                      sourceId.is_number_integer() && n(sourceId) > 0;
  if (!source || member(c.body, "expected_environment") != "test") {
    return error(422, "VALIDATION_ERROR", "A test source is required");
  }
  if (command == "prepare") {
    if (member(c.body, "document_type") != "receipt") {
      return error(422, "VALIDATION_ERROR", "Unknown document type");
    }
    const ordered_json target = preparedTarget(c.state, q(sourceType).toStdString(), n(sourceId));
    fiscal.preparedTargets[target["target_sha256"].get<std::string>()] = target;
    return ok(outcome("prepared", target));
  }
  ordered_json body = c.body;
  body.erase("pos_command");
  if (command == "lookup") {
    // The lookup repeats the issue it asks about: another body under the key is another request.
    const auto issued = fiscal.documentBodies.find(key);
    if (issued != fiscal.documentBodies.end() && issued->second != body) {
      return error(422, "IDEMPOTENCY_KEY_REUSED",
                   "This idempotency key was used for another request.");
    }
    if (const auto status = takeScriptedStatus(c.state)) return ok(outcome(status->c_str()));
    const auto kept = fiscal.documents.find(key);
    return ok(kept != fiscal.documents.end() ? kept->second : outcome("not_recorded"));
  }
  if (command != "issue") return error(422, "VALIDATION_ERROR", "Unknown pos_command");
  const std::string documentedKey = sourceKey(q(sourceType).toStdString(), n(sourceId));
  const auto documented = fiscal.documentedSources.find(documentedKey);
  if (documented != fiscal.documentedSources.end() && documented->second != key) {
    return error(409, "FISCAL_SOURCE_ALREADY_DOCUMENTED",
                 "The source already has a fiscal document.");
  }
  const auto target =
      fiscal.preparedTargets.find(q(member(c.body, "prepared_target_sha256")).toStdString());
  if (target == fiscal.preparedTargets.end()) {
    return error(409, "FISCAL_TARGET_NOT_PREPARED", "Prepare the target first");
  }
  if (member(target->second, "source_type") != sourceType ||
      member(target->second, "source_id") != sourceId) {
    return error(422, "VALIDATION_ERROR", "The source is not the prepared one");
  }
  const ordered_json& documentType = member(c.body, "document_type");
  if (documentType != "receipt" && documentType != "invoice") {
    return error(422, "VALIDATION_ERROR", "Unknown document type");
  }
  const std::optional<std::string> scripted = takeScriptedStatus(c.state);
  fiscal.documentBodies[key] = body;
  if (scripted && *scripted != "processing") {
    // Nothing issued: the outcome kept under the key is the scripted one.
    fiscal.documents[key] = outcome(scripted->c_str());
    return ok(fiscal.documents[key]);
  }
  fiscal.documents[key] = outcome("succeeded", nullptr, issuedDocument(c, target->second));
  fiscal.documentedSources[documentedKey] = key;
  fiscal.cloudDocumentsIssued += 1;
  // Still processing when it answers: the document is found by a later lookup.
  return ok(scripted ? outcome("processing") : fiscal.documents[key]);
}

}  // namespace

void addFiscalDocumentRoutes(RouteTable& table) {
  // The lookup carries the key and body: it reads the outcome, never replays.
  table.addWithReads("POST", "/v2/pos/fiscal-documents", Auth::staff, isLookup, fiscalDocument);
}

void PosServiceDouble::setCloudFiscalSourceTotals(const QString& sourceType, qint64 sourceId,
                                                  qint64 totalMinor, qint64 taxMinor) {
  state_->fiscal.cloudSourceTotals[sourceKey(sourceType.toStdString(), sourceId)] = {totalMinor,
                                                                                     taxMinor};
}

void PosServiceDouble::scriptCloudFiscalStatus(const QString& status, int times) {
  for (int i = 0; i < times; ++i)
    state_->fiscal.cloudScriptedStatuses.push_back(status.toStdString());
}

int PosServiceDouble::cloudFiscalDocumentsIssued() const {
  return state_->fiscal.cloudDocumentsIssued;
}

}  // namespace pos
