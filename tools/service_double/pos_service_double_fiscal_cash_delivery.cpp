// The service's side of cash delivery recovery: recovery authorizations, and the archive of a
// cash delivery decision with its restore by installation generation.
#include "tools/service_double/fiscal_test_envelopes.h"
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {
namespace {

// The SHA-256 of the archived history's canonical form; none unless "history_json" is a JSON
// text of an object.
std::optional<std::string> archivedHistorySha256(const ordered_json& body) {
  const ordered_json& text = member(body, "history_json");
  if (!text.is_string()) return std::nullopt;
  // The history arrives as a JSON text inside the JSON body, so it is parsed a second time here.
  // The digest covers the canonical form of the parsed value, while the archive keeps the text
  // just as it was sent.
  const auto history = posParseJson(QByteArray::fromStdString(text.get<std::string>()));
  // Texts such as "[]" or "7" parse but are not objects. They end in the same empty result as
  // unparsable text, which the archive route answers with 422.
  if (!history || !history->is_object()) return std::nullopt;
  const std::optional<std::string> canonical = posCanonicalJson(*history);
  if (!canonical) return std::nullopt;
  return posDoubleSha256(*canonical);
}

// The scope the installation was registered with; null when the service knows no such one.
ordered_json archivedScope(const PosServiceDouble::State& state, const std::string& installationNo,
                           const ordered_json& generation) {
  // Installations are keyed by generation. The get throws on a non-string value, so the caller
  // checks the type first.
  const auto found = state.fiscalInstallations.find(generation.get<std::string>());
  if (found == state.fiscalInstallations.end() ||
      member(found->second.scope, "installation_no") != installationNo) {
    // A known generation registered under another installation number counts as unknown. The
    // archive is still stored in that case, with a null scope in its receipt.
    return ordered_json();
  }
  return found->second.scope;
}

// The restore's answer: the receipt, the archived history and, for a supervisor's decision, the
// authorization issued for its number with the elapsed time observed at the archive.
ordered_json archiveAnswer(const PosServiceDouble::State& state, const std::string& slot) {
  // The at() calls on archiveRecords and archives throw for an unknown slot, so callers look the
  // slot up in archives first. The archive route fills both maps together, which keeps the second
  // lookup valid.
  const ordered_json& record = state.fiscal.archiveRecords.at(slot);
  ordered_json authorization;
  const ordered_json& text = member(record, "history_json");
  const auto history = text.is_string()
                           ? posParseJson(QByteArray::fromStdString(text.get<std::string>()))
                           : std::nullopt;
  // The emptiness test must come before back(), which is undefined on an empty array. The last
  // event alone decides which authorization is returned; earlier events are not consulted.
  if (history && history->is_object() && member(*history, "events").is_array() &&
      !member(*history, "events").empty()) {
    const ordered_json& number =
        member(member(member(*history, "events").back(), "recovery"), "authorization_no");
    const auto issued = number.is_string()
                            ? state.fiscal.recoveryAuthorizations.find(number.get<std::string>())
                            : state.fiscal.recoveryAuthorizations.end();
    if (issued != state.fiscal.recoveryAuthorizations.end()) {
      // This is a copy of the stored authorization. The elapsed time belongs to one archive, so
      // writing it into the shared entry would leak it into other answers that use the same
      // authorization number.
      authorization = issued->second;
      authorization["observed_elapsed_millis"] = member(record, "recovery_observed_elapsed_millis");
    }
  }
  return {{"receipt", state.fiscal.archives.at(slot)},
          {"history_json", text},
          {"recovery_authorization", authorization}};
}

// A grant signed for the registered installation and the signed-in supervisor over the request's
// nonce and clock reading. A resend under the command key gets the first answer again through
// the shared idempotency rules.
Answer issueRecoveryAuthorization(Ctx& c) {
  // Both loops run before the typed get calls below, which would throw on a wrong type. The error
  // message is the name of the first field that fails, and a counter sent as 5.0 is refused
  // because it is not an integer.
  for (const char* text : {"installation_no", "installation_generation", "request_nonce"})
    if (!member(c.body, text).is_string()) return error(422, "VALIDATION_ERROR", text);
  for (const char* counter : {"boot_count", "elapsed_millis"})
    if (!member(c.body, counter).is_number_integer())
      return error(422, "VALIDATION_ERROR", counter);
  const PosServiceDouble::State::FiscalInstallation* installation = nullptr;
  // The generation is the map key, so at most one entry can match, and the installation number
  // must agree with it as well. The pointer refers to the entry inside the state, not to a copy.
  for (const auto& [generation, registered] : c.state.fiscalInstallations)
    if (member(registered.scope, "installation_no") == member(c.body, "installation_no") &&
        generation == member(c.body, "installation_generation"))
      installation = &registered;
  if (!installation)
    return error(404, "FISCAL_INSTALLATION_NOT_FOUND", "No such fiscal installation.");
  FiscalTestCashRecoveryGrant grant = fiscalTestCashRecoveryGrantFor(
      installation->scope, s(c.staffNo), member(c.body, "request_nonce").get<std::string>(),
      member(c.body, "boot_count").get<qint64>(), member(c.body, "elapsed_millis").get<qint64>());
  // Signed with the first key the key list names.
  grant.keyId = "fiscal-authorization-1";
  // The number, key id and both instants have to be set before the envelope is built from the
  // grant below, or the envelope would not carry them.
  grant.authorizationNo = posDoubleUlid(c.state.newId());
  // Without this switch the grant keeps the confirmation instant that
  // fiscalTestCashRecoveryGrantFor gave it.
  if (c.state.fiscal.recoveryAtServiceTime)
    grant.confirmedAtMillis = QDateTime::currentMSecsSinceEpoch();
  // Computed after the possible override above, so the validity runs from whichever confirmation
  // instant is in force. Confirmed at 1000000 with a validity of 60000, the grant ends at 1060000.
  grant.validUntilMillis = grant.confirmedAtMillis + c.state.fiscal.recoveryValidityMillis;
  const ordered_json answer{{"authorization_no", grant.authorizationNo},
                            {"envelope", fiscalTestCashRecoveryEnvelope(grant)},
                            {"replayed", false}};
  // Kept as the service keeps what it signed, for the restore of a decision made under it: the
  // terminal's request rebuilt from what it sent, under the key it sent it with.
  const ordered_json request{{"purpose", "original_cash_delivery_reconcile_v1"},
                             {"scope", installation->scope},
                             {"staff_no", s(c.staffNo)},
                             {"request_nonce", member(c.body, "request_nonce")},
                             {"boot_count", member(c.body, "boot_count")},
                             {"elapsed_millis", member(c.body, "elapsed_millis")}};
  const std::string requestJson = posCanonicalJson(request).value_or(std::string());
  // Keyed by the authorization number because archiveAnswer finds the entry through the number in
  // the history's last event. The fingerprint is the digest of the very request_json stored beside
  // it, and the trusted keys are those listed at the moment of issue.
  c.state.fiscal.recoveryAuthorizations[grant.authorizationNo] = {
      {"command_key", c.request.header("Idempotency-Key").toStdString()},
      {"request_json", requestJson},
      {"request_fingerprint", posDoubleSha256(requestJson)},
      {"authorization_no", grant.authorizationNo},
      {"envelope", member(answer, "envelope")},
      {"trusted_keys", posDoubleSigningKeys(c)}};
  return ok(answer);
}

}  // namespace

// Applies to grants issued from now on; the end of an earlier grant is already in its envelope.
// The value is not range checked, and zero makes a grant end at the instant it was confirmed.
void PosServiceDouble::setCashRecoveryValidityMillis(qint64 millis) {
  state_->fiscal.recoveryValidityMillis = millis;
}

void PosServiceDouble::confirmCashRecoveryAtServiceTime(bool now) {
  state_->fiscal.recoveryAtServiceTime = now;
}

// Text that does not parse, or that has no string authorization_no, is dropped without a signal to
// the caller. An entry with the same number is replaced, and the object is kept whole, so a
// restore returns its members as given plus the observed elapsed time.
void PosServiceDouble::storeCashRecoveryAuthorization(const QByteArray& authorization) {
  const auto issued = posParseJson(authorization);
  if (!issued || !member(*issued, "authorization_no").is_string()) return;
  state_->fiscal.recoveryAuthorizations[member(*issued, "authorization_no").get<std::string>()] =
      *issued;
}

// Builds the answer from the stored archive even when a scripted answer exists for the slot, so a
// caller can take the genuine answer, alter it and script the result. Empty when nothing is
// archived.
QByteArray PosServiceDouble::cashDeliveryArchiveAnswer(const QString& installationNo,
                                                       const QString& refundOperationKey) const {
  const std::string slot = s(installationNo) + '/' + s(refundOperationKey);
  if (!state_->fiscal.archives.count(slot)) return {};
  return QByteArray::fromStdString(posCompactJson(archiveAnswer(*state_, slot)));
}

// Unparsable text leaves any earlier script in place. The script may be set before the archive
// exists, but the GET route serves it only once the slot is archived and the requested generation
// matches.
void PosServiceDouble::scriptCashDeliveryArchiveAnswer(const QString& installationNo,
                                                       const QString& refundOperationKey,
                                                       const QByteArray& answer) {
  const auto parsed = posParseJson(answer);
  if (!parsed) return;
  state_->fiscal.archiveAnswers[s(installationNo) + '/' + s(refundOperationKey)] = *parsed;
}

// The archive route copies the reference into the receipt when the decision is stored, so it must
// be set before that; a later change does not alter an existing receipt.
void PosServiceDouble::setRefundReceiptReference(const QString& refundOperationKey,
                                                 const QString& reference) {
  state_->fiscal.refundReceiptReferences[s(refundOperationKey)] = s(reference);
}

int PosServiceDouble::cashDeliveryArchiveCount() const {
  return static_cast<int>(state_->fiscal.archives.size());
}

// Gives what was kept beside the receipt, namely the history text and the observed elapsed time,
// not the receipt itself.
QByteArray PosServiceDouble::cashDeliveryArchiveRecord(const QString& installationNo,
                                                       const QString& refundOperationKey) const {
  const auto found =
      state_->fiscal.archiveRecords.find(s(installationNo) + '/' + s(refundOperationKey));
  if (found == state_->fiscal.archiveRecords.end()) return {};
  return QByteArray::fromStdString(posCompactJson(found->second));
}

void addFiscalCashDeliveryRoutes(RouteTable& table) {
  table.add("POST", "/v2/pos/cash-delivery-recovery-authorizations", Auth::staff,
            issueRecoveryAuthorization);
  table.add(
      "POST", "/v2/pos/fiscal-installations/([^/]+)/cash-delivery-archives/([^/]+)", Auth::staff,
      [](Ctx& c) {
        // Checked first because archivedScope reads the generation as a string without testing it.
        const ordered_json& generation = member(c.body, "installation_generation");
        if (!generation.is_string()) {
          return error(422, "VALIDATION_ERROR", "installation_generation required");
        }
        const std::optional<std::string> historySha256 = archivedHistorySha256(c.body);
        if (!historySha256) return error(422, "VALIDATION_ERROR", "history_json required");
        const std::string installationNo = s(c.args.value(0));
        const std::string refundKey = s(c.args.value(1));
        const std::string slot = installationNo + '/' + refundKey;
        // An archive is written once per installation and refund key, and a second one never
        // overwrites the first. The body is validated before this, so a malformed request for an
        // occupied slot gets 422 and not 409.
        if (c.state.fiscal.archives.count(slot)) {
          return error(409, "CASH_DELIVERY_ARCHIVE_EXISTS", "This decision is archived");
        }
        const auto reference = c.state.fiscal.refundReceiptReferences.find(refundKey);
        ordered_json receipt{
            {"contract", "cash-delivery-archive.v1"},
            {"version", 1},
            {"status", "stored_original"},
            {"scope", archivedScope(c.state, installationNo, generation)},
            {"archive_no", posDoubleUlid(c.state.newId())},
            {"installation_no", installationNo},
            {"installation_generation", generation},
            {"refund_operation_key", refundKey},
            {"original_payload_sha256", member(c.body, "original_payload_sha256")},
            {"history_sha256", *historySha256},
            {"refund_receipt_reference", reference == c.state.fiscal.refundReceiptReferences.end()
                                             ? ordered_json()
                                             : ordered_json(reference->second)},
            {"received_at_utc", s(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))}};
        // The receipt and the record must be stored under the same slot together, since
        // archiveAnswer reads both. The elapsed time stays out of the receipt and comes back only
        // inside the restored authorization.
        c.state.fiscal.archives[slot] = receipt;
        c.state.fiscal.archiveRecords[slot] = {
            {"history_json", member(c.body, "history_json")},
            {"recovery_observed_elapsed_millis",
             member(c.body, "recovery_observed_elapsed_millis")}};
        return ok(receipt);
      });
  table.add("GET", "/v2/pos/fiscal-installations/([^/]+)/cash-delivery-archives/([^/]+)",
            Auth::staff, [](Ctx& c) {
              const std::string slot = s(c.args.value(0)) + '/' + s(c.args.value(1));
              const auto found = c.state.fiscal.archives.find(slot);
              // A wrong or absent generation gets the same 404 as a missing archive, so a
              // reinstalled terminal with a new generation cannot restore this one by its path
              // alone.
              if (found == c.state.fiscal.archives.end() ||
                  member(found->second, "installation_generation") !=
                      s(c.request.queryValue(QStringLiteral("installation_generation")))) {
                return error(404, "CASH_DELIVERY_ARCHIVE_NOT_FOUND", "No such archive");
              }
              const auto scripted = c.state.fiscal.archiveAnswers.find(slot);
              // A scripted answer replaces the body but not the checks above.
              if (scripted != c.state.fiscal.archiveAnswers.end()) return ok(scripted->second);
              return ok(archiveAnswer(c.state, slot));
            });
}

}  // namespace pos
