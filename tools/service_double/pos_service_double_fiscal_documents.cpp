// The service's side of fiscal documents it issues itself: the cloud fiscal create (prepare,
// issue, lookup). The source claims on them are in pos_service_double_fiscal_replacement_sources.
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

constexpr const char* kContract = "pos-cloud-fiscal-create.v1";

bool isLookup(const PosDoubleRequest& request) {
  const auto body = posParseJson(request.body);
  return body && member(*body, "pos_command") == "lookup";
}

Answer fiscalDocument(Ctx& c) {
  auto& fiscal = c.state.fiscal;
  const ordered_json& command = member(c.body, "pos_command");
  const std::string key = c.request.header("Idempotency-Key").toStdString();
  if (command == "prepare") {
    const ordered_json& sourceType = member(c.body, "source_type");
    if (!sourceType.is_string() || !member(c.body, "source_id").is_number_integer()) {
      return error(422, "VALIDATION_ERROR", "source required");
    }
    const std::string digest = posDoubleSha256(posCompactJson(c.body) + key);
    ordered_json target{{"source_type", sourceType},
                        {"source_id", member(c.body, "source_id")},
                        {"prepared_target_sha256", digest}};
    fiscal.preparedTargets[digest] = target;
    return ok({{"contract", kContract},
               {"status", "prepared"},
               {"target", target},
               {"document", nullptr}});
  }
  const std::string digest = q(member(c.body, "prepared_target_sha256")).toStdString();
  if (command == "lookup") {
    const auto issued = fiscal.documents.find(key);
    if (issued != fiscal.documents.end()) return ok(issued->second);
    const auto target = fiscal.preparedTargets.find(digest);
    return ok({{"contract", kContract},
               {"status", "not_recorded"},
               {"target", target == fiscal.preparedTargets.end() ? ordered_json() : target->second},
               {"document", nullptr}});
  }
  if (command != "issue") return error(422, "VALIDATION_ERROR", "Unknown pos_command");
  const auto target = fiscal.preparedTargets.find(digest);
  if (target == fiscal.preparedTargets.end()) {
    return error(409, "FISCAL_TARGET_NOT_PREPARED", "Prepare the target first");
  }
  const ordered_json answer{{"contract", kContract},
                            {"status", "succeeded"},
                            {"target", target->second},
                            {"document",
                             {{"document_no", posDoubleUlid(c.state.newId())},
                              {"document_type", member(c.body, "document_type")}}}};
  fiscal.documents[key] = answer;
  return ok(answer);
}

}  // namespace

void addFiscalDocumentRoutes(RouteTable& table) {
  // The lookup carries the key and body: it reads the outcome, never replays.
  table.addWithReads("POST", "/v2/pos/fiscal-documents", Auth::staff, isLookup, fiscalDocument);
}

}  // namespace pos
