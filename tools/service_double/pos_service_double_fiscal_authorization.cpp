// The service's side of the fiscal installation reads and the offline authorization: issuance
// status with its protocol confirmations, the installation resource (registered scope,
// recovery support, bound registration), the trusted keys, the issuer transition.
#include <QString>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

constexpr char kRecoveryTag[] = "original-business-recovery.v1";
constexpr char kRegistrationTag[] = "spain_android_issuer_registration_target_v1";
constexpr char kAdjustmentV1[] = "offline-original-prepaid-consumption-adjustment.v1";
constexpr char kAdjustmentV2[] = "offline-original-prepaid-consumption-adjustment.v2";

bool isBusinessProtocol(const QByteArray& value) {
  static const QList<QByteArray> kKnown = {"original_order_fulfillment_v1",
                                           "original_order_fulfillment_tips_v1",
                                           "original_order_fulfillment_tips_refunds_v1",
                                           "original_order_mutations_v1",
                                           "original_fiscal_replacements_v1",
                                           "original_fiscal_cancellations_v1"};
  return kKnown.contains(value);
}

bool isCashierPricingOffer(const QByteArray& value) {
  return value == "v1:order.discount" || value == "v1:order.gift" ||
         value == "v1:order.discount,order.gift";
}

// A ULID-shaped id of the double's own, from its counter.
std::string ulidOf(qint64 number) {
  static const char kDigits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string text = "01J";
  std::string tail(23, '0');
  for (int i = 22; i >= 0 && number > 0; --i, number /= 32) tail[i] = kDigits[number % 32];
  return text + tail;
}

// The refund protocols the service speaks, as both the issuance status and the carrier keys
// confirm them.
void confirmRefunds(Answer& answer) {
  answer.withHeader("x-quorvane-offline-cash-refund-protocol", "offline-original-cash-refund.v1");
  answer.withHeader("x-quorvane-offline-cash-refund-pair-protocol",
                    "offline-original-cash-refund.v2");
  answer.withHeader("x-quorvane-offline-cash-prepayment-refund-protocol",
                    "offline-original-cash-prepayment-refund.v1");
}

// Every protocol the request offers, confirmed in its own header.
void confirmOffers(const PosDoubleRequest& request, Answer& answer) {
  if (request.header("X-Quorvane-Offline-Handover-Protocol") == "offline-cloud-handover.v3")
    answer.withHeader("x-quorvane-offline-handover-protocol", "offline-cloud-handover.v3");
  if (isBusinessProtocol(request.header("X-Quorvane-Offline-Business-Protocol"))) {
    confirmRefunds(answer);
    answer.withHeader("x-quorvane-offline-cash-prepayment-protocol",
                      "offline-original-cash-prepayment.v1");
    answer.withHeader("x-quorvane-offline-cash-final-prepayment-protocol",
                      "offline-original-cash-final-prepayment.v1");
    answer.withHeader("x-quorvane-offline-cloud-fiscal-replacement-protocol",
                      "offline-cloud-fiscal-replacement.v1");
    const bool secondAdjustment =
        request.header("X-Quorvane-Offline-Prepaid-Consumption-Adjustment-Protocol") ==
        kAdjustmentV2;
    answer.withHeader("x-quorvane-offline-prepaid-consumption-adjustment-protocol",
                      secondAdjustment ? kAdjustmentV2 : kAdjustmentV1);
  }
  if (request.header("X-Quorvane-Offline-Prepayment-Rounding-Protocol") ==
      "offline-original-prepayment-rounding.v1")
    answer.withHeader("x-quorvane-offline-prepayment-rounding-protocol",
                      "offline-original-prepayment-rounding.v1");
  if (isCashierPricingOffer(request.header("X-Quorvane-Offline-Cashier-Pricing")))
    answer.withHeader("X-Quorvane-Offline-Cashier-Pricing-Protocol",
                      "offline-original-cashier-pricing.v1");
}

const PosServiceDouble::State::FiscalInstallation* installationByGeneration(Ctx& c) {
  auto it = c.state.fiscalInstallations.find(s(c.args.value(0)));
  return it == c.state.fiscalInstallations.end() ? nullptr : &it->second;
}

const PosServiceDouble::State::FiscalInstallation* installationByNumber(Ctx& c) {
  const std::string number = s(c.args.value(0));
  for (const auto& [generation, installation] : c.state.fiscalInstallations)
    if (member(installation.scope, "installation_no") == number) return &installation;
  return nullptr;
}

Answer unknownInstallation() {
  return error(404, "FISCAL_INSTALLATION_NOT_FOUND", "No such fiscal installation.");
}

Answer issuanceStatus(Ctx& c) {
  const auto* installation = installationByGeneration(c);
  if (!installation) return unknownInstallation();
  Answer answer = ok({{"installation_generation", s(c.args.value(0))},
                      {"status", "active"},
                      {"last_record_sequence", installation->lastRecordSequence}});
  confirmOffers(c.request, answer);
  return answer;
}

Answer installationResource(Ctx& c) {
  const auto* installation = installationByGeneration(c);
  if (!installation) return unknownInstallation();
  ordered_json body{{"scope", installation->scope},
                    {"status", "active"},
                    {"last_record_sequence", installation->lastRecordSequence}};
  if (c.request.header("X-Quorvane-Fiscal-Registration-Protocol") == kRegistrationTag) {
    body["issuer_transition"] = {{"protocol", kRegistrationTag}, {"status", "none"}};
    return ok(body).withHeader("X-Quorvane-Fiscal-Registration-Protocol", kRegistrationTag);
  }
  Answer answer = ok(body);
  if (c.request.header("X-Quorvane-Offline-Recovery-Protocol") == kRecoveryTag) {
    answer.withHeader("X-Quorvane-Offline-Recovery-Protocol", kRecoveryTag);
    confirmOffers(c.request, answer);
  }
  return answer;
}

Answer recoveryAuthorizationKeys(Ctx&) {
  Answer answer = ok({{"keys", ordered_json::array({{{"key_id", "cash-recovery-1"},
                                                     {"algorithm", "Ed25519"},
                                                     {"public_key", "double-public-key-1"}}})}});
  confirmRefunds(answer);
  return answer;
}

Answer authorizationKeys(Ctx&) {
  return ok({{"keys", ordered_json::array({{{"key_id", "fiscal-authorization-1"},
                                            {"algorithm", "Ed25519"},
                                            {"public_key", "double-public-key-2"}}})}});
}

Answer issueAuthorization(Ctx& c) {
  const auto* installation = installationByNumber(c);
  if (!installation) return unknownInstallation();
  if (member(c.body, "installation_generation") !=
      member(installation->scope, "installation_generation")) {
    return error(422, "FISCAL_INSTALLATION_MISMATCH", "The generation is not this installation's.");
  }
  ++c.state.fiscalAuthorizationsIssued;
  ordered_json grant{{"authorization_id", ulidOf(c.state.newId())},
                     {"installation_no", s(c.args.value(0))},
                     {"installation_generation", member(c.body, "installation_generation")},
                     {"request_nonce", member(c.body, "request_nonce")},
                     {"boot_count", member(c.body, "boot_count")},
                     {"elapsed_millis", member(c.body, "elapsed_millis")},
                     {"status", "issued"}};
  for (const char* key : {"business_protocol", "offline_protocols", "cashier_pricing", "catalog"})
    if (c.body.contains(key)) grant[key] = c.body[key];
  return json(201, grant);
}

Answer issuerTransition(Ctx& c) {
  if (!installationByNumber(c)) return unknownInstallation();
  return ok({{"installation_no", s(c.args.value(0))}, {"status", "none"}, {"transition", nullptr}});
}

}  // namespace

void addFiscalAuthorizationRoutes(RouteTable& t) {
  t.add("GET", "/v2/pos/android-fiscal-installations/([^/]+)/issuance-status", Auth::terminal,
        issuanceStatus);
  t.add("GET", "/v2/pos/android-fiscal-installations/([^/]+)", Auth::terminal,
        installationResource);
  t.add("GET", "/v2/pos/cash-delivery-recovery-authorization-keys", Auth::terminal,
        recoveryAuthorizationKeys);
  t.add("GET", "/v2/pos/fiscal-authorization-keys", Auth::terminal, authorizationKeys);
  t.add("POST", "/v2/pos/fiscal-installations/([^/]+)/offline-authorizations", Auth::terminal,
        issueAuthorization);
  t.add("GET", "/v2/pos/fiscal-installations/([^/]+)/issuer-transition", Auth::terminal,
        issuerTransition);
}

bool PosServiceDouble::registerFiscalInstallation(const QByteArray& scopeJson,
                                                  qint64 lastRecordSequence) {
  const auto scope = posParseJson(scopeJson);
  if (!scope || !scope->is_object() || !member(*scope, "installation_generation").is_string())
    return false;
  state_->fiscalInstallations[member(*scope, "installation_generation").get<std::string>()] = {
      *scope, lastRecordSequence};
  return true;
}

int PosServiceDouble::fiscalAuthorizationsIssued() const {
  return state_->fiscalAuthorizationsIssued;
}

}  // namespace pos
