// The service's side of the fiscal installation reads and the offline authorization: issuance
// status with its protocol confirmations, the installation resource (registered scope,
// recovery support, bound registration), the trusted keys, the issuer transition.
#include <QString>
#include <QStringList>
#include <optional>

#include "tools/service_double/fiscal_test_envelopes.h"
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

// Header values are compared with these tags byte for byte, so a difference in case or version
// suffix counts as not offered. The registration tag also goes into the resource body as the
// protocol of an issuer transition.
constexpr char kRecoveryTag[] = "original-business-recovery.v1";
constexpr char kRegistrationTag[] = "spain_android_issuer_registration_target_v1";
constexpr char kAdjustmentV1[] = "offline-original-prepaid-consumption-adjustment.v1";
constexpr char kAdjustmentV2[] = "offline-original-prepaid-consumption-adjustment.v2";

// Takes exactly one protocol name, not a list. In confirmOffers a match unlocks the whole group of
// refund, prepayment, replacement and adjustment confirmations, so adding a name here makes it
// confirm all of them.
bool isBusinessProtocol(const QByteArray& value) {
  static const QList<QByteArray> kKnown = {"original_order_fulfillment_v1",
                                           "original_order_fulfillment_tips_v1",
                                           "original_order_fulfillment_tips_refunds_v1",
                                           "original_order_mutations_v1",
                                           "original_fiscal_replacements_v1",
                                           "original_fiscal_cancellations_v1"};
  return kKnown.contains(value);
}

// Only these three spellings count: "v1:order.gift,order.discount" is refused because the purposes
// must come in sorted order. cashierPricingOf applies the same order to the JSON form of the
// negotiation.
bool isCashierPricingOffer(const QByteArray& value) {
  return value == "v1:order.discount" || value == "v1:order.gift" ||
         value == "v1:order.discount,order.gift";
}

// A ULID-shaped id of the double's own, from its counter.
std::string ulidOf(qint64 number) {
  // The digits stand in ascending ASCII order and the tail has a fixed width, so ids built from a
  // growing counter also sort as text in the order they were issued.
  static const char kDigits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string text = "01J";
  std::string tail(23, '0');
  // Writes the number in base 32 from the right, leaving the padding zeros in front. For 33, 33 %
  // 32 = 1 goes to tail[22] and 33 / 32 = 1 to tail[21], so the id ends in "11". A positive qint64
  // needs at most 13 digits, so 23 places are always enough; zero or a negative number leaves the
  // tail all zeros.
  for (int i = 22; i >= 0 && number > 0; --i, number /= 32) tail[i] = kDigits[number % 32];
  return text + tail;
}

// The refund protocols the service speaks, as both the issuance status and the carrier keys
// confirm them.
void confirmRefunds(Answer& answer) {
  // Nothing is checked here, the caller decides: confirmOffers calls this only for a known
  // business protocol, while recoveryAuthorizationKeys calls it for every request.
  answer.withHeader("x-quorvane-offline-cash-refund-protocol", "offline-original-cash-refund.v1");
  answer.withHeader("x-quorvane-offline-cash-refund-pair-protocol",
                    "offline-original-cash-refund.v2");
  answer.withHeader("x-quorvane-offline-cash-prepayment-refund-protocol",
                    "offline-original-cash-prepayment-refund.v1");
}

// Every protocol the request offers and the service speaks, confirmed in its own header.
void confirmOffers(Ctx& c, Answer& answer) {
  const PosDoubleRequest& request = c.request;
  // Version 3 of the handover needs both sides: the state must announce it and the request must
  // offer that exact value. Otherwise the header is left out, which is how a terminal sees that it
  // was not agreed.
  if (c.state.offlineHandoverV3 &&
      request.header("X-Quorvane-Offline-Handover-Protocol") == "offline-cloud-handover.v3")
    answer.withHeader("x-quorvane-offline-handover-protocol", "offline-cloud-handover.v3");
  // One business protocol stands for this whole block. The handover, rounding and cashier pricing
  // offers around it are judged on their own headers and are confirmed even when this one is
  // missing.
  if (isBusinessProtocol(request.header("X-Quorvane-Offline-Business-Protocol"))) {
    confirmRefunds(answer);
    answer.withHeader("x-quorvane-offline-cash-prepayment-protocol",
                      "offline-original-cash-prepayment.v1");
    answer.withHeader("x-quorvane-offline-cash-final-prepayment-protocol",
                      "offline-original-cash-final-prepayment.v1");
    answer.withHeader("x-quorvane-offline-cloud-fiscal-replacement-protocol",
                      "offline-cloud-fiscal-replacement.v1");
    // Version 2 is confirmed only to a request that names it. A request naming version 1, another
    // value or nothing still gets version 1, so this header is present whenever the business
    // protocol matched.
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

// Looks up by map key, taking the first path capture as the generation. The result points into the
// state rather than to a copy, and is null when that generation is not registered.
const PosServiceDouble::State::FiscalInstallation* installationByGeneration(Ctx& c) {
  auto it = c.state.fiscalInstallations.find(s(c.args.value(0)));
  return it == c.state.fiscalInstallations.end() ? nullptr : &it->second;
}

// The map is keyed by generation, but some routes name the installation number, so this has to
// walk the entries and compare the number in each scope. Should two generations carry the same
// number, the first in the map's order is returned.
const PosServiceDouble::State::FiscalInstallation* installationByNumber(Ctx& c) {
  const std::string number = s(c.args.value(0));
  for (const auto& [generation, installation] : c.state.fiscalInstallations)
    if (member(installation.scope, "installation_no") == number) return &installation;
  return nullptr;
}

// Answered by the issuance status, the issuing of authorizations and the issuer transition.
// installationResource answers NOT_FOUND instead, so the two cases can be told apart by their
// code.
Answer unknownInstallation() {
  return error(404, "FISCAL_INSTALLATION_NOT_FOUND", "No such fiscal installation.");
}

// The current issuance check covering the installation's latest grant: checked on its first day
// by an authority lasting a day past it (for grants confirmed at the real time: at the grant's
// confirmation, for two days), with its credential, declaration, identity and
// capabilities.
ordered_json issuanceCheckOf(const FiscalTestGrant& grant, bool clocked) {
  // With clocked set, both times are derived from this moment: a grant confirmed at 10:00 on the
  // 5th is checked at that instant and covered until 10:00 on the 7th. Without it the two fixed
  // texts below are used and the grant's own times are ignored.
  const qint64 confirmed = grant.authorization.confirmedAtMillis;
  const auto utc = [](qint64 millis, const char* format) {
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC)
        .toString(QString::fromLatin1(format))
        .toStdString();
  };
  ordered_json status{
      {"scope", grant.scope},
      {"staff_no", grant.staffNo},
      {"checked_at_utc",
       clocked ? utc(confirmed, "yyyy-MM-ddTHH:mm:ss.zzzZ") : "2025-01-01T12:00:00.000Z"},
      {"authority_valid_until_utc",
       clocked ? utc(confirmed + 2 * 86400000LL, "yyyy-MM-ddTHH:mm:ssZ") : "2025-01-03T00:00:00Z"},
      {"credential_path", grant.credentialPath},
      {"credential_revision", grant.credentialRevision},
      {"declaration_version", grant.declarationVersion},
      {"system_identity", grant.systemIdentity},
      {"capabilities", grant.capabilities}};
  // The key is left out altogether when the grant has no business capabilities, so a reader never
  // meets a null. An empty list is not null and is still sent.
  if (!grant.businessCapabilities.is_null())
    status["business_capabilities"] = grant.businessCapabilities;
  return status;
}

Answer issuanceStatus(Ctx& c) {
  const auto* installation = installationByGeneration(c);
  if (!installation) return unknownInstallation();
  // An empty envelope means no authorization has been issued for this generation yet. An envelope
  // that cannot be read also ends up as no grant, so both lead to the short answer below.
  const auto grant = installation->lastGrantEnvelope.empty()
                         ? std::nullopt
                         : readFiscalTestGrantEnvelope(installation->lastGrantEnvelope);
  // The check is rebuilt from the stored envelope on each request instead of being kept on its
  // own, so a renewal made by issueAuthorization shows in the very next read.
  Answer answer = grant ? ok(issuanceCheckOf(*grant, c.state.fiscal.authorizationsConfirmedNow))
                        : ok({{"installation_generation", s(c.args.value(0))},
                              {"status", "active"},
                              {"last_record_sequence", installation->lastRecordSequence}});
  // Added to both forms of the answer, so a terminal can negotiate protocols before its first
  // authorization exists.
  confirmOffers(c, answer);
  return answer;
}

Answer installationResource(Ctx& c) {
  const auto* installation = installationByGeneration(c);
  // The owner has not registered this generation yet.
  if (!installation) return error(404, "NOT_FOUND", "No registration for this installation.");
  ordered_json body{{"scope", installation->scope},
                    {"status", installation->status},
                    {"last_record_sequence", installation->lastRecordSequence}};
  // The registration protocol is handled first and returns at once. A request that also carries
  // the recovery tag therefore gets the issuer transition, but no recovery, handover or other
  // confirmations.
  if (c.request.header("X-Quorvane-Fiscal-Registration-Protocol") == kRegistrationTag) {
    // An installation registered without an issuer target holds no object here, and the answer
    // then states "none" explicitly. The key is always present under this protocol.
    body["issuer_transition"] =
        installation->issuerTransition.is_object()
            ? installation->issuerTransition
            : ordered_json{{"protocol", kRegistrationTag}, {"status", "none"}};
    return ok(body).withHeader("X-Quorvane-Fiscal-Registration-Protocol", kRegistrationTag);
  }
  Answer answer = ok(body);
  // A plain read, without the recovery tag, gets the body alone and no protocol headers, whatever
  // else it offers.
  if (c.request.header("X-Quorvane-Offline-Recovery-Protocol") == kRecoveryTag) {
    // A recovering terminal learns every version the service speaks for its work.
    answer.withHeader("X-Quorvane-Offline-Recovery-Protocol", kRecoveryTag);
    // Unlike in confirmOffers, the request does not have to offer the handover here: an announced
    // version 3 is told to every recovering terminal. If the request offers it as well,
    // confirmOffers sets the same value again.
    if (c.state.offlineHandoverV3)
      answer.withHeader("x-quorvane-offline-handover-protocol", "offline-cloud-handover.v3");
    confirmOffers(c, answer);
  }
  return answer;
}

// Recovery grants are signed with the same keys; the answer also confirms the refund protocols
// the carrier probe reads from it.
Answer recoveryAuthorizationKeys(Ctx& c) {
  // The body is the same as that of authorizationKeys, built by the same helper, so the two routes
  // cannot drift apart in the keys they publish.
  Answer answer = ok({{"keys", posDoubleSigningKeys(c)}});
  confirmRefunds(answer);
  return answer;
}

Answer authorizationKeys(Ctx& c) { return ok({{"keys", posDoubleSigningKeys(c)}}); }

// The menu selection of a request as the service reads it: order_type and lang_code texts, then
// area_id and rule_version, each a positive integer and sent only when not zero. None for a
// selection of another shape.
std::optional<ordered_json> catalogContextOf(const ordered_json& sent) {
  if (!sent.is_object()) return std::nullopt;
  // Every key must be one of the four known ones with a value of its kind. An unknown key sets
  // neither flag and rejects the selection, and so do an empty text or "area_id": 0; an area that
  // does not apply has to be left out.
  for (const auto& [key, value] : sent.items()) {
    const bool text = key == "order_type" || key == "lang_code";
    const bool counter = key == "area_id" || key == "rule_version";
    if (!(text && value.is_string() && !value.get_ref<const std::string&>().empty()) &&
        !(counter && value.is_number_integer() && value.get<qint64>() > 0)) {
      return std::nullopt;
    }
  }
  // The loop only judges the keys that were sent, so the two required ones still have to be looked
  // for.
  if (!sent.contains("order_type") || !sent.contains("lang_code")) return std::nullopt;
  // ordered_json keeps insertion order, so the selection is rebuilt key by key. Two requests that
  // differ only in the order of their keys give the same context, and hence the same text when it
  // is written out.
  ordered_json context{{"order_type", sent["order_type"]}, {"lang_code", sent["lang_code"]}};
  for (const char* key : {"area_id", "rule_version"})
    if (sent.contains(key)) context[key] = sent[key];
  return context;
}

// The cashier pricing purposes a request negotiates ({"version": 1, "capabilities": [sorted
// purposes]}); none for another shape.
std::optional<QStringList> cashierPricingOf(const ordered_json& sent) {
  // Exactly two members are allowed, so an extra key is refused even when version and capabilities
  // are both right.
  if (!sent.is_object() || sent.size() != 2 || member(sent, "version") != 1) return std::nullopt;
  const ordered_json& capabilities = member(sent, "capabilities");
  if (!capabilities.is_array() || capabilities.empty()) return std::nullopt;
  QStringList purposes;
  for (const ordered_json& purpose : capabilities) {
    // Comparing with the two names also rules out values that are not strings, which keeps the
    // get<std::string>() below from throwing.
    if (purpose != "order.discount" && purpose != "order.gift") return std::nullopt;
    purposes.append(QString::fromStdString(purpose.get<std::string>()));
  }
  // The list must equal its sorted copy and hold no duplicates. ["order.discount", "order.gift"]
  // passes, the reverse order differs from the sorted copy, and ["order.gift", "order.gift"] loses
  // an entry to removeDuplicates. The order is refused rather than repaired.
  QStringList sorted = purposes;
  sorted.sort();
  if (sorted.removeDuplicates() > 0 || sorted != purposes) return std::nullopt;
  return purposes;
}

// A grant the fiscal core double verifies, answering the request's nonce and clock reading for
// the signed-in employee, with the series and identity a registration needs.
FiscalTestGrant grantAnswering(const ordered_json& scope, Ctx& c, const std::string& number) {
  // A missing or non-integer reading becomes 0 and a missing nonce an empty text, so such a
  // request still gets a grant and is not turned down here.
  const auto integer = [&c](const char* key) {
    const ordered_json& value = member(c.body, key);
    return value.is_number_integer() ? value.get<qint64>() : qint64{0};
  };
  const ordered_json& nonce = member(c.body, "request_nonce");
  // The grant is the signed-in employee's, whose session the request carries.
  const QString staffNo = c.state.sessions.value(
      QString::fromUtf8(c.request.header("X-POS-Staff-Session-Token")), c.staffNo);
  // The employee comes from the session token's entry in sessions, or is c.staffNo when the token
  // has none. Nonce and clock readings are passed on as sent, which ties the grant to this one
  // request.
  FiscalTestGrant grant = fiscalTestGrantFor(
      scope, staffNo.toStdString(), nonce.is_string() ? nonce.get<std::string>() : std::string(),
      integer("boot_count"), integer("elapsed_millis"));
  // The same number goes into the reply and keys the closure entry, so the signed grant and the
  // service's own records can be matched.
  grant.authorization.authorizationNo = number;
  grant.seriesByDocumentType = {{"credit_note", "C"}, {"invoice", "F"}, {"receipt", "R"}};
  // The invoicing system as declared to the tax authority, whole: a refund after a replacement
  // sends it to the core inside every document, which takes only the complete identity. It names
  // installation "1" unless a test asks for the installation the grant is issued to, as a printed
  // document's scope check reads it.
  const ordered_json& installationNo = member(scope, "installation_no");
  // A scope without a textual installation number falls back to "1" even when a test asked for the
  // real one.
  const bool named = c.state.fiscalSystemIdentityNamesInstallation && installationNo.is_string();
  grant.systemIdentity = {{"rule_version", 1},
                          {"producer_legal_name", "Quorvane SL"},
                          {"producer_tax_identifier", "B87654321"},
                          {"system_name", "Quorvane POS"},
                          {"system_id", "QV"},
                          {"system_version", "1"},
                          {"installation_number", named ? installationNo : ordered_json("1")},
                          {"only_verifactu", "S"},
                          {"possible_multi_ot", "N"},
                          {"multiple_ot", "N"}};
  // The restaurant's address, which every printed invoice names as the issuer's.
  grant.issuerAddressSnapshot = {
      {"address_line1", "Calle Real 2"}, {"city", "Madrid"}, {"country_code", "ES"}};
  // This overwrites the grant's list with the configured one, so it has to happen before
  // grantCashierPricing appends the negotiated purposes; the other way round they would be lost.
  grant.businessCapabilities = c.state.fiscalBusinessCapabilities;
  // The protocols are copied into the grant exactly as the request sent them, with no check of
  // their shape. Without the key the grant keeps what fiscalTestGrantFor gave it.
  if (c.body.contains("offline_protocols")) grant.offlineProtocols = c.body["offline_protocols"];
  return grant;
}

// The negotiated pricing purposes granted, each with its limit in the signed policy.
void grantCashierPricing(FiscalTestGrant& grant, const QStringList& purposes) {
  ordered_json policy = ordered_json::object();
  for (const QString& purpose : purposes) {
    // Appends to whatever grantAnswering set; a null list turns into an array with the first
    // push_back.
    grant.businessCapabilities.push_back(purpose.toStdString());
    // The else branch can take every other purpose as a gift because cashierPricingOf lets only
    // two names through; a third name would need its own branch. 1000 basis points are a discount
    // of at most 10 %, and the gift limit is in minor currency units.
    if (purpose == QLatin1String("order.discount"))
      policy["discount"] = {{"max_discount_rate_basis_points", 1000}};
    else
      policy["gift"] = {{"max_gift_amount_minor", 900}};
  }
  grant.cashierPricingPolicy = policy;
}

// All checks come before the first change of state, so a refused request uses up no id, is not
// counted and leaves the previous grant in place. After that the grant is completed step by step
// and only then turned into its envelope.
Answer issueAuthorization(Ctx& c) {
  const auto* installation = installationByNumber(c);
  if (!installation) return unknownInstallation();
  // The path names the installation by number and the body by generation. Both must point to the
  // same registration, so a terminal still holding an earlier generation is refused.
  if (member(c.body, "installation_generation") !=
      member(installation->scope, "installation_generation")) {
    return error(422, "FISCAL_INSTALLATION_MISMATCH", "The generation is not this installation's.");
  }
  std::optional<ordered_json> context;
  // An absent menu selection is fine and gives a grant without a catalog snapshot, whereas one
  // that is present but malformed fails the request.
  if (c.body.contains("catalog")) {
    context = catalogContextOf(c.body["catalog"]);
    if (!context) return error(422, "VALIDATION_ERROR", "The menu selection is not valid.");
  }
  std::optional<QStringList> pricing;
  if (c.body.contains("cashier_pricing")) {
    pricing = cashierPricingOf(c.body["cashier_pricing"]);
    // Pricing is only granted together with a menu selection: a well-formed negotiation without
    // "catalog" is refused too.
    if (!pricing || !context)
      return error(422, "VALIDATION_ERROR", "The cashier pricing negotiation is not valid.");
  }
  ++c.state.fiscalAuthorizationsIssued;
  const std::string number = ulidOf(c.state.newId());
  FiscalTestGrant grant = grantAnswering(installation->scope, c, number);
  // A renewal is confirmed a minute after the grant it follows, as the service's clock moves on.
  const auto previous = installation->lastGrantEnvelope.empty()
                            ? std::nullopt
                            : readFiscalTestGrantEnvelope(installation->lastGrantEnvelope);
  // Both ends move by the same 60000 ms, counted from the previous grant, so the period keeps its
  // length. The third grant in a row is thus confirmed two minutes after the first, whatever time
  // really passed.
  if (previous) {
    grant.authorization.confirmedAtMillis = previous->authorization.confirmedAtMillis + 60000;
    grant.authorization.validUntilMillis = previous->authorization.validUntilMillis + 60000;
  }
  // Comes after the renewal step because it replaces its result: in this mode the grant starts at
  // the real time and runs for 86400000 ms, one day.
  if (c.state.fiscal.authorizationsConfirmedNow) {
    grant.authorization.confirmedAtMillis = QDateTime::currentMSecsSinceEpoch();
    grant.authorization.validUntilMillis = grant.authorization.confirmedAtMillis + 86400000;
  }
  // Has to precede the envelope, which is built from the grant as it stands then; purposes added
  // later would be missing from what the terminal receives.
  if (pricing) grantCashierPricing(grant, *pricing);
  const std::optional<std::string> snapshot =
      context ? std::optional<std::string>(
                    commitFiscalTestCatalog(grant, *context, c.state.fiscalSignedMenuData))
              : std::nullopt;
  // Last use of the grant. Anything that should be part of the authorization must be set above
  // this line.
  const std::string envelope = fiscalTestGrantEnvelope(grant);
  // installation is a pointer to const, so the entry is reached again through the map for writing.
  // registerFiscalInstallation uses the same key and insists on a string there. The stored
  // envelope feeds both the issuance status and the timing of the next renewal.
  c.state
      .fiscalInstallations[member(installation->scope, "installation_generation")
                               .get<std::string>()]
      .lastGrantEnvelope = envelope;
  // Creates the closure entry of this authorization, if there is none yet, and notes which
  // installation it belongs to.
  c.state.fiscal.closures[number].installationNo =
      q(member(installation->scope, "installation_no")).toStdString();
  // Each accepted request makes a new authorization, even with a nonce seen before, hence the
  // constant false.
  ordered_json reply{{"authorization_no", number}, {"envelope", envelope}, {"replayed", false}};
  if (snapshot) reply["catalog_snapshot"] = *snapshot;
  return json(201, reply);
}

Answer issuerTransition(Ctx& c) {
  // The installation is checked first, so an unregistered number and a registered one without a
  // confirmed transition give different error codes.
  if (!installationByNumber(c)) return unknownInstallation();
  // Keyed by installation number like the path. This map is filled by
  // confirmFiscalIssuerTransition and is separate from the issuerTransition object that the
  // installation resource shows.
  const auto found = c.state.fiscalIssuerTransitions.find(s(c.args.value(0)));
  if (found == c.state.fiscalIssuerTransitions.end())
    return error(404, "NOT_FOUND", "No confirmed change of issuer for this installation.");
  return ok(found->second);
}

}  // namespace

ordered_json posDoubleSigningKeys(Ctx& c) {
  // The origin repeats the host the client addressed, so it fits whatever address and port the
  // double was reached at. The scheme is always written as https.
  const std::string origin = "https://" + c.request.header("Host").toStdString();
  ordered_json keys = ordered_json::array();
  // A count of 2 gives fiscal-authorization-1 with double-public-key-2 and fiscal-authorization-2
  // with double-public-key-3. A count of zero or less gives an empty array.
  for (int i = 1; i <= c.state.fiscalAuthorizationKeyCount; ++i) {
    const std::string n = std::to_string(i);
    keys.push_back({{"key_id", "fiscal-authorization-" + n},
                    {"public_key", "double-public-key-" + std::to_string(i + 1)},
                    {"server_origin", origin},
                    {"environment", c.state.fiscalAuthorizationKeyEnvironment},
                    {"not_before_utc", "2025-01-01T00:00:00Z"},
                    {"not_after_utc", "2026-01-01T00:00:00Z"}});
  }
  return keys;
}

void addFiscalAuthorizationRoutes(RouteTable& t) {
  // The captured part becomes c.args.value(0). It excludes slashes, so "issuance-status" cannot
  // become part of the generation. Under android-fiscal-installations the capture is a generation,
  // under fiscal-installations an installation number, and the handlers look it up accordingly.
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
                                                  qint64 lastRecordSequence,
                                                  const QString& status) {
  const auto scope = posParseJson(scopeJson);
  // Only the generation is required, since it is the map key. A scope without an installation
  // number is accepted, but the routes that search by number will not find it.
  if (!scope || !scope->is_object() || !member(*scope, "installation_generation").is_string())
    return false;
  if (status != QLatin1String("active") && status != QLatin1String("suspended") &&
      status != QLatin1String("retired"))
    return false;
  if (lastRecordSequence < 0) return false;
  // Reached only after all arguments have passed, because operator[] creates the entry when the
  // generation is new. An existing entry also keeps its issuer transition, as only the three
  // fields below are replaced.
  auto& installation =
      state_->fiscalInstallations[member(*scope, "installation_generation").get<std::string>()];
  // The owner changing a registration keeps the grant the service issued under it.
  installation.scope = *scope;
  installation.lastRecordSequence = lastRecordSequence;
  installation.status = status.toStdString();
  return true;
}

bool PosServiceDouble::registerFiscalIssuerTarget(const QByteArray& scopeJson,
                                                  const QByteArray& issuerTransitionJson,
                                                  qint64 lastRecordSequence,
                                                  const QString& status) {
  const auto binding = posParseJson(issuerTransitionJson);
  // Checked before registering, so an unusable binding leaves an existing registration untouched.
  if (!binding || !binding->is_object()) return false;
  if (!registerFiscalInstallation(scopeJson, lastRecordSequence, status)) return false;
  // Parsing again needs no check: registerFiscalInstallation has just accepted the same bytes as
  // an object with a textual generation.
  const auto scope = posParseJson(scopeJson);
  state_->fiscalInstallations[member(*scope, "installation_generation").get<std::string>()]
      .issuerTransition = *binding;
  return true;
}

bool PosServiceDouble::confirmFiscalIssuerTransition(const QByteArray& contextJson) {
  const auto context = posParseJson(contextJson);
  if (!context || !context->is_object()) return false;
  // The transition is filed under the number of the source registration, the one it leads away
  // from. That installation need not be registered yet; issuerTransition checks this when asked.
  const ordered_json& number =
      member(member(member(*context, "source_registration"), "scope"), "installation_no");
  if (!number.is_string()) return false;
  // The whole context is kept and later returned unchanged. Confirming again for the same number
  // replaces the earlier one.
  state_->fiscalIssuerTransitions[number.get<std::string>()] = *context;
  return true;
}

int PosServiceDouble::fiscalAuthorizationsIssued() const {
  // Counts authorizations actually issued; requests refused with 404 or 422 are not included.
  return state_->fiscalAuthorizationsIssued;
}

void PosServiceDouble::nameInstallationInFiscalSystemIdentity() {
  // Affects grants issued from now on. Envelopes already stored keep the identity they were built
  // with.
  state_->fiscalSystemIdentityNamesInstallation = true;
}

bool PosServiceDouble::setFiscalSignedMenuData(const QByteArray& dataJson) {
  // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
  // so fails the check below. The previous menu data then stays in force.
  const ordered_json data = ordered_json::parse(dataJson.toStdString(), nullptr, false);
  if (!data.is_object() || !data.contains("currency") || !data.contains("items") ||
      !data["items"].is_array())
    return false;
  state_->fiscalSignedMenuData = data;
  return true;
}

void PosServiceDouble::setFiscalBusinessCapabilities(const QStringList& capabilities) {
  // Starts from an array, so an empty list is stored as [] and not as null, and the issuance check
  // of later grants still reports the key. The new list replaces the old one as a whole.
  ordered_json list = ordered_json::array();
  for (const QString& capability : capabilities) list.push_back(capability.toStdString());
  state_->fiscalBusinessCapabilities = std::move(list);
}

void PosServiceDouble::setFiscalAuthorizationKeyCount(int count) {
  // Read whenever keys are requested, so a change shows in the next answer of both key routes.
  state_->fiscalAuthorizationKeyCount = count;
}

void PosServiceDouble::setFiscalAuthorizationKeyEnvironment(const QString& environment) {
  state_->fiscalAuthorizationKeyEnvironment = environment.toStdString();
}

void PosServiceDouble::setOfflineHandoverV3(bool announced) {
  // Switches the handover confirmation in confirmOffers and in the recovery read together.
  state_->offlineHandoverV3 = announced;
}

}  // namespace pos
