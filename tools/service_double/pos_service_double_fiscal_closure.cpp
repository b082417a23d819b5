// The service's side of the end of an offline authorization: its seal at the terminal's head, the
// return of the inventory it did not use, and the handover in three stages, each stage's receipt
// repeating the one before it and adding its own instant.
#include <QCryptographicHash>
#include <algorithm>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

// Builds a 26-character identifier from the serial alone, with no clock or randomness, so equal
// serials give equal text. After the fixed "01" the serial is written in base 32, right aligned
// and padded with zeros. Serial 42 is 1 * 32 + 10, so the text ends in "1A".
std::string posDoubleUlid(qint64 serial) {
  static const char kDigits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string text(26, '0');
  text[0] = '0';
  text[1] = '1';
  // The conversion to unsigned keeps the remainder from being negative, which would index outside
  // the digit table. A 64-bit value needs at most 13 digits, so the 24 places left after the
  // prefix are enough.
  quint64 rest = static_cast<quint64>(serial);
  for (int i = 25; i >= 2 && rest > 0; --i, rest /= 32) text[i] = kDigits[rest % 32];
  return text;
}

// The digest is 64 lowercase hexadecimal characters over the bytes of the text, so any difference
// in spacing or member order of a JSON text changes it.
std::string posDoubleSha256(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// Takes the set clock, or the system clock when none is valid, and raises it to notBefore when
// that is later. With the clock at 10:00 and an earlier stage stamped 10:05 the result is 10:05,
// so a clock moved back cannot put a stage before its predecessor.
std::string posDoubleFiscalInstant(const PosServiceDouble::State& state,
                                   const ordered_json& notBefore) {
  const QDateTime& set = state.fiscal.closureClock;
  const QDateTime now = set.isValid() ? set : QDateTime::currentDateTimeUtc();
  QDateTime at = now;
  if (notBefore.is_string()) {
    const QDateTime earlier = QDateTime::fromString(q(notBefore), Qt::ISODateWithMs);
    // A text that does not parse as an instant sets no lower bound, and equal instants are
    // allowed.
    if (earlier.isValid() && earlier > now) at = earlier;
  }
  // The literal Z is true only because of the conversion to UTC just before it. Milliseconds are
  // written out, so the text reads back without loss when it becomes the next stage's lower bound.
  return s(at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
}

namespace {

using Closure = PosServiceDouble::State::FiscalUploads::Closure;

// The default becomes a JSON null, which is not a string and so sets no lower bound.
std::string closureInstant(const Ctx& c, const ordered_json& notBefore = nullptr) {
  return posDoubleFiscalInstant(c.state, notBefore);
}

// The type test comes first because the typed get throws on strings and null. Zero is a valid
// count, while 3.0 is refused as a non-integer.
bool isCount(const ordered_json& value) {
  return value.is_number_integer() && value.get<qint64>() >= 0;
}

// Equal size together with the presence of each key rules out extra members, provided the listed
// keys are distinct. A body with the right number of members but one misspelled name fails on the
// second test.
bool hasExactly(const ordered_json& body, std::initializer_list<const char*> keys) {
  if (!body.is_object() || body.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](const char* key) { return body.contains(key); });
}

// The terminal's head as a seal and a handover prepare carry it.
bool isHead(const ordered_json& body) {
  // Members beyond these five are tolerated, which lets a prepare carry protocol_version as well.
  // The seal wants no extras and therefore checks hasExactly first.
  return member(body, "installation_generation").is_string() &&
         isCount(member(body, "final_operation_sequence")) &&
         member(body, "operations_sha256").is_string() &&
         isCount(member(body, "final_fiscal_sequence")) &&
         member(body, "final_fiscal_hash").is_string();
}

// Receipts take the head's members in this order. The order is part of the text that a handover
// digest covers, so rearranging the list changes those digests.
const char* const kHeadKeys[] = {"installation_generation", "final_operation_sequence",
                                 "operations_sha256", "final_fiscal_sequence", "final_fiscal_hash"};

Answer unknownAuthorization() {
  return error(404, "NOT_FOUND", "No such offline fiscal authorization.");
}

// Seals an authorization at the head the terminal reports. The stored receipt marks it as sealed,
// and returnInventory builds on it.
Answer seal(Ctx& c) {
  if (!hasExactly(c.body, {"installation_generation", "final_operation_sequence",
                           "operations_sha256", "final_fiscal_sequence", "final_fiscal_hash"}) ||
      !isHead(c.body)) {
    return error(422, "VALIDATION_ERROR", "The seal is not a business head.");
  }
  auto& closures = c.state.fiscal.closures;
  const auto found = closures.find(s(c.args.value(0)));
  if (found == closures.end()) return unknownAuthorization();
  Closure& closure = found->second;
  if (!closure.sealReceipt.is_null()) {
    // Sealed once, at one head: the same head again is that seal, any other is refused.
    for (const char* key : kHeadKeys) {
      if (member(closure.sealReceipt, key) != member(c.body, key)) {
        return error(409, "OFFLINE_AUTHORIZATION_SEALED",
                     "The authorization is sealed at another head.");
      }
    }
    // The stored receipt is returned unchanged, so a repeated seal shows the first sealed_at_utc
    // even if the clock has moved.
    return ok(closure.sealReceipt);
  }
  ordered_json receipt{{"version", 1},
                       {"status", "sealed"},
                       {"authorization_no", found->first},
                       {"installation_no", closure.installationNo}};
  // Indexing the body is sound here because the checks at the top proved that the keys exist.
  for (const char* key : kHeadKeys) receipt[key] = c.body[key];
  receipt["sealed_at_utc"] = closureInstant(c);
  closure.sealReceipt = receipt;
  return ok(receipt);
}

Answer returnInventory(Ctx& c) {
  auto& closures = c.state.fiscal.closures;
  const auto found = closures.find(s(c.args.value(0)));
  if (found == closures.end()) return unknownAuthorization();
  Closure& closure = found->second;
  // Sealing has to come first, since the body is compared with the sealed head and the new receipt
  // starts as a copy of the seal's.
  if (closure.sealReceipt.is_null()) {
    return error(409, "OFFLINE_AUTHORIZATION_NOT_SEALED", "The authorization is not sealed.");
  }
  if (!hasExactly(c.body, {"installation_generation", "operations_sha256"}) ||
      member(c.body, "installation_generation") !=
          member(closure.sealReceipt, "installation_generation") ||
      member(c.body, "operations_sha256") != member(closure.sealReceipt, "operations_sha256")) {
    return error(422, "VALIDATION_ERROR", "The return does not name the sealed head.");
  }
  // Comes after the comparison with the sealed head, so a repeat naming another head is refused
  // even once the return is done.
  if (!closure.returnReceipt.is_null()) return ok(closure.returnReceipt);
  ordered_json receipt = closure.sealReceipt;
  receipt["status"] = "returned";
  // The seal's instant is the lower bound, so the return is never stamped before the seal.
  receipt["returned_at_utc"] = closureInstant(c, closure.sealReceipt["sealed_at_utc"]);
  ordered_json allocations = ordered_json::array();
  // With 100 granted and 37 consumed, 63 are returned. The result cannot be negative because
  // setFiscalClosureAuthority refuses an allocation that consumed more than it was granted.
  for (const ordered_json& held : closure.allocations) {
    const qint64 granted = n(member(held, "granted_quantity"));
    const qint64 consumed = n(member(held, "consumed_quantity"));
    allocations.push_back({{"allocation_no", member(held, "allocation_no")},
                           {"granted_quantity", granted},
                           {"consumed_quantity", consumed},
                           {"returned_quantity", granted - consumed}});
  }
  receipt["allocations"] = std::move(allocations);
  closure.returnReceipt = receipt;
  return ok(receipt);
}

// A stage's answer: exactly the receipt's text and its digest.
ordered_json stageEnvelope(const ordered_json& receipt) {
  // The receipt is serialized once and that same string is both sent and hashed. Serializing it
  // separately for the digest could let the two drift apart.
  const std::string text = posCompactJson(receipt);
  return {{"receipt_json", text}, {"receipt_sha256", posDoubleSha256(text)}};
}

Answer prepare(Ctx& c) {
  // A null version counts as 1, and 1 to 3 are accepted. Versions 2 and 3 produce the same members
  // here and differ in the contract name and version number.
  const ordered_json& version = member(c.body, "protocol_version");
  const qint64 protocol = version.is_null() ? 1 : n(version);
  if (!isHead(c.body) || protocol < 1 || protocol > 3) {
    return error(422, "VALIDATION_ERROR", "The handover is not a business head.");
  }
  const std::string authorizationNo = s(c.args.value(0));
  const auto closure = c.state.fiscal.closures.find(authorizationNo);
  if (closure == c.state.fiscal.closures.end()) return unknownAuthorization();
  // One handover per authorization: its prepare is resent under its own key, and any other
  // prepare of the authorization is refused.
  if (c.state.fiscal.authorizationHandovers.count(authorizationNo)) {
    return error(409, "OFFLINE_HANDOVER_EXISTS", "The authorization already has a handover.");
  }
  // The identifier is drawn after the refusals above, so a refused prepare does not use up a
  // serial.
  const std::string generation = member(c.body, "installation_generation").get<std::string>();
  const std::string handoverNo = posDoubleUlid(c.state.newId());
  const ordered_json& orders = c.state.fiscal.handoverOrders;
  ordered_json receipt{{"contract", "offline-cloud-handover.v" + std::to_string(protocol)},
                       {"version", protocol},
                       {"status", "prepared"},
                       {"handover_no", handoverNo},
                       {"authorization_no", authorizationNo},
                       {"installation_no", closure->second.installationNo},
                       {"installation_generation", generation}};
  for (const char* key : kHeadKeys) receipt[key] = c.body[key];
  // The fixed words in front keep the graph, participants and prefix digests apart, even where the
  // text behind them would be the same.
  receipt["graph_sha256"] = posDoubleSha256("graph:" + posCompactJson(orders));
  receipt["participants_sha256"] =
      posDoubleSha256("participants:" + authorizationNo + ":" + closure->second.installationNo);
  receipt["orders"] = orders;
  receipt["prepared_at_utc"] = closureInstant(c);
  // From version 2 the receipt links to the generation's last released handover, or holds null
  // when there is none. The second digest mixes in the handover number, so two handovers at the
  // same head still differ.
  if (protocol >= 2) {
    const auto previous = c.state.fiscal.releasedCheckpoints.find(generation);
    receipt["previous_checkpoint"] =
        previous == c.state.fiscal.releasedCheckpoints.end() ? ordered_json() : previous->second;
    receipt["original_prefix_sha256"] =
        posDoubleSha256("prefix:" + posCompactJson(receipt["operations_sha256"]) + handoverNo);
  }
  // The envelope has to be made after the last receipt member is set, because its digest is what
  // the acknowledge must name.
  const ordered_json answer = stageEnvelope(receipt);
  // Both maps are written together: authorizationHandovers blocks a second prepare and leads
  // fiscalHandovers to the entry stored here.
  c.state.fiscal.handovers[handoverNo] = {{"authorization_no", authorizationNo},
                                          {"receipt", receipt},
                                          {"receipt_sha256", answer["receipt_sha256"]}};
  c.state.fiscal.authorizationHandovers[authorizationNo] = handoverNo;
  return ok(answer);
}

// Acknowledge follows prepare and release follows acknowledge, each naming the digest of the
// receipt before it; the new receipt is that one with the new status and its own instant.
Answer confirmStage(Ctx& c, const char* previous, const char* status, const char* digestKey,
                    const char* instantKey, const char* earlierInstantKey) {
  auto& handovers = c.state.fiscal.handovers;
  const auto found = handovers.find(s(c.args.value(1)));
  // The handover must belong to the authorization in the path; one that exists under another
  // authorization is answered as not found.
  if (found == handovers.end() || member(found->second, "authorization_no") != s(c.args.value(0))) {
    return error(404, "HANDOVER_NOT_FOUND", "No such handover");
  }
  ordered_json& handover = found->second;
  ordered_json& receipt = handover["receipt"];
  // The stage is tested before the digest, so repeating a confirmed stage gets 409 even with the
  // digest that was right the first time.
  if (member(receipt, "status") != previous) {
    return error(409, "HANDOVER_STAGE_INVALID", "The handover is not at this stage");
  }
  if (member(c.body, digestKey) != member(handover, "receipt_sha256") ||
      member(c.body, "installation_generation") != member(receipt, "installation_generation")) {
    return error(422, "HANDOVER_RECEIPT_MISMATCH", "The receipt digest differs");
  }
  // The reference points into the stored handover, so these writes are the state change itself.
  // They must stay below the checks, or a refused request would leave the receipt half advanced.
  receipt["status"] = status;
  receipt[instantKey] = closureInstant(c, receipt[earlierInstantKey]);
  const ordered_json answer = stageEnvelope(receipt);
  // Replacing the digest forms the chain: the release must name the digest of the acknowledged
  // receipt, and the one from the prepare no longer matches.
  handover["receipt_sha256"] = answer["receipt_sha256"];
  // Compared as std::string, since comparing two char pointers would test addresses and not text.
  if (std::string(status) == "released") {
    // The release becomes the generation's checkpoint, replacing any earlier one, and the next
    // prepare of that generation under version 2 or 3 reports it as previous_checkpoint.
    c.state.fiscal
        .releasedCheckpoints[member(receipt, "installation_generation").get<std::string>()] = {
        {"handover_no", found->first}, {"release_receipt_sha256", answer["receipt_sha256"]}};
  }
  return ok(answer);
}

}  // namespace

// The whole input is checked before any state is touched, so false means that nothing changed.
bool PosServiceDouble::setFiscalClosureAuthority(const QString& authorizationNo,
                                                 const QString& installationNo,
                                                 const QByteArray& allocationsJson) {
  const auto allocations = posParseJson(allocationsJson);
  if (authorizationNo.isEmpty() || installationNo.isEmpty() || !allocations ||
      !allocations->is_array()) {
    return false;
  }
  for (const ordered_json& held : *allocations) {
    if (!hasExactly(held, {"allocation_no", "granted_quantity", "consumed_quantity"}) ||
        !member(held, "allocation_no").is_string() || !isCount(member(held, "granted_quantity")) ||
        !isCount(member(held, "consumed_quantity")) ||
        n(member(held, "consumed_quantity")) > n(member(held, "granted_quantity"))) {
      return false;
    }
  }
  // A known authorization is reused and keeps its seal and return receipts. New allocations
  // therefore affect a return not yet made, while one already made is answered from its receipt.
  Closure& closure = state_->fiscal.closures[s(authorizationNo)];
  closure.installationNo = s(installationNo);
  closure.allocations = *allocations;
  // Fixes the order of allocations in the return receipt whatever the input order was. The numbers
  // compare as text, so "A10" comes before "A2".
  std::sort(closure.allocations.begin(), closure.allocations.end(),
            [](const ordered_json& a, const ordered_json& b) {
              return a["allocation_no"].get<std::string>() < b["allocation_no"].get<std::string>();
            });
  return true;
}

// Each prepare copies the orders into its receipt, so a later change reaches new handovers but not
// those already prepared.
bool PosServiceDouble::setFiscalHandoverOrders(const QByteArray& ordersJson) {
  const auto orders = posParseJson(ordersJson);
  if (!orders || !orders->is_array()) return false;
  state_->fiscal.handoverOrders = *orders;
  return true;
}

// Plants a checkpoint as if an earlier handover had been released. A JSON null is accepted and
// makes the next prepare report no previous checkpoint, even after a real release.
bool PosServiceDouble::setFiscalHandoverCheckpoint(const QString& installationGeneration,
                                                   const QByteArray& checkpointJson) {
  const auto checkpoint = posParseJson(checkpointJson);
  if (installationGeneration.isEmpty() || !checkpoint ||
      !(checkpoint->is_null() || checkpoint->is_object())) {
    return false;
  }
  state_->fiscal.releasedCheckpoints[s(installationGeneration)] = *checkpoint;
  return true;
}

// An invalid date stays invalid through the conversion and so returns the closure instants to the
// system clock.
void PosServiceDouble::setFiscalClosureClock(const QDateTime& at) {
  state_->fiscal.closureClock = at.toUTC();
}

void PosServiceDouble::setFiscalAuthorizationsConfirmedNow(bool now) {
  state_->fiscal.authorizationsConfirmedNow = now;
}

// Empty both for an unknown authorization and for one that has not reached the requested step.
QByteArray PosServiceDouble::fiscalClosureReceiptJson(const QString& authorizationNo,
                                                      bool returned) const {
  const auto found = state_->fiscal.closures.find(s(authorizationNo));
  if (found == state_->fiscal.closures.end()) return {};
  const ordered_json& receipt = returned ? found->second.returnReceipt : found->second.sealReceipt;
  return receipt.is_null() ? QByteArray() : QByteArray::fromStdString(posCompactJson(receipt));
}

// Each entry reads as authorization number, handover number and current status, separated by
// spaces. The at() lookups rely on prepare having filled both maps.
QStringList PosServiceDouble::fiscalHandovers() const {
  QStringList handovers;
  for (const auto& [authorizationNo, handoverNo] : state_->fiscal.authorizationHandovers) {
    const ordered_json& handover = state_->fiscal.handovers.at(handoverNo);
    handovers << QString::fromStdString(authorizationNo + ' ' + handoverNo + ' ' +
                                        handover.at("receipt").at("status").get<std::string>());
  }
  return handovers;
}

void addFiscalClosureRoutes(RouteTable& table) {
  constexpr const char* kBase = "/v2/pos/offline-fiscal-authorizations/([^/]+)";
  const auto path = [kBase](const char* tail) { return (std::string(kBase) + tail); };
  // Static storage keeps the character pointers passed to add valid after this function returns.
  static const std::string sealPath = path("/seal");
  static const std::string inventory = path("/return-inventory");
  static const std::string preparePath = path("/handover/prepare");
  static const std::string ack = path("/handover/([^/]+)/ack");
  static const std::string release = path("/handover/([^/]+)/release");

  table.add("POST", sealPath.c_str(), Auth::terminal, seal);
  table.add("POST", inventory.c_str(), Auth::terminal, returnInventory);
  table.add("POST", preparePath.c_str(), Auth::terminal, prepare);
  // The two confirming routes share one handler and differ in the status they require, the status
  // they set, the digest member they read and the instants they write and build on. The path's
  // first group is the authorization, the second the handover.
  table.add("POST", ack.c_str(), Auth::terminal, [](Ctx& c) {
    return confirmStage(c, "prepared", "acknowledged", "prepare_receipt_sha256",
                        "acknowledged_at_utc", "prepared_at_utc");
  });
  table.add("POST", release.c_str(), Auth::terminal, [](Ctx& c) {
    return confirmStage(c, "acknowledged", "released", "ack_receipt_sha256", "released_at_utc",
                        "acknowledged_at_utc");
  });
}

}  // namespace pos
