// The service's side of cash delivery recovery: recovery authorizations, and the archive of a
// cash delivery decision with its restore by installation generation.
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

void addFiscalCashDeliveryRoutes(RouteTable& table) {
  table.add("POST", "/v2/pos/cash-delivery-recovery-authorizations", Auth::staff, [](Ctx& c) {
    for (const char* key : {"installation_no", "installation_generation", "request_nonce"})
      if (!member(c.body, key).is_string()) return error(422, "VALIDATION_ERROR", key);
    const std::string authorizationNo = posDoubleUlid(c.state.newId());
    ordered_json grant{{"authorization_no", authorizationNo},
                       {"installation_no", member(c.body, "installation_no")},
                       {"installation_generation", member(c.body, "installation_generation")},
                       {"request_nonce", member(c.body, "request_nonce")},
                       {"boot_count", member(c.body, "boot_count")},
                       {"elapsed_millis", member(c.body, "elapsed_millis")},
                       {"supervisor_staff_no", s(c.staffNo)}};
    const std::string grantJson = posCompactJson(grant);
    return ok({{"grant_json", grantJson},
               {"grant_sha256", posDoubleSha256(grantJson)},
               {"key_id", "double-recovery-key-1"}});
  });
  table.add("POST", "/v2/pos/fiscal-installations/([^/]+)/cash-delivery-archives/([^/]+)",
            Auth::staff, [](Ctx& c) {
              const ordered_json& generation = member(c.body, "installation_generation");
              if (!generation.is_string()) {
                return error(422, "VALIDATION_ERROR", "installation_generation required");
              }
              const std::string installationNo = s(c.args.value(0));
              const std::string slot = installationNo + '/' + s(c.args.value(1));
              if (c.state.fiscal.archives.count(slot)) {
                return error(409, "CASH_DELIVERY_ARCHIVE_EXISTS", "This decision is archived");
              }
              ordered_json receipt{
                  {"contract", "cash-delivery-archive.v1"},
                  {"version", 1},
                  {"status", "archived"},
                  {"scope", member(c.body, "scope")},
                  {"archive_no", posDoubleUlid(c.state.newId())},
                  {"installation_no", installationNo},
                  {"installation_generation", generation},
                  {"refund_operation_key", member(c.body, "refund_operation_key")},
                  {"original_payload_sha256", member(c.body, "original_payload_sha256")},
                  {"history_sha256", member(c.body, "history_sha256")},
                  {"refund_receipt_reference", member(c.body, "refund_receipt_reference")},
                  {"received_at_utc", "2026-01-05T10:00:00.000Z"}};
              c.state.fiscal.archives[slot] = receipt;
              return ok(receipt);
            });
  table.add("GET", "/v2/pos/fiscal-installations/([^/]+)/cash-delivery-archives/([^/]+)",
            Auth::staff, [](Ctx& c) {
              const auto found =
                  c.state.fiscal.archives.find(s(c.args.value(0)) + '/' + s(c.args.value(1)));
              if (found == c.state.fiscal.archives.end() ||
                  member(found->second, "installation_generation") !=
                      s(c.request.queryValue(QStringLiteral("installation_generation")))) {
                return error(404, "CASH_DELIVERY_ARCHIVE_NOT_FOUND", "No such archive");
              }
              return ok(found->second);
            });
}

}  // namespace pos
