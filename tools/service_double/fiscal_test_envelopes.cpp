#include "tools/service_double/fiscal_test_envelopes.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>
#include <utility>

#include "apps/pos/shared/format/pos_json.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Written into the facts and compared on reading, so an envelope of one sort cannot be read as the
// other.
constexpr char kGrantKind[] = "fiscal-test-grant";
constexpr char kCashRecoveryKind[] = "fiscal-test-cash-recovery-grant";

// Always UTC with milliseconds: 0 becomes "1970-01-01T00:00:00.000Z". EnvelopeReader::instant
// parses the same format, so an instant survives the round trip to the millisecond.
std::string envelopeInstantText(qint64 millis) {
  return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

std::string envelopeText(const Json& facts) {
  // Test facts hold no real numbers; a test that sets one gets an empty envelope back.
  return posCanonicalJson(facts).value_or(std::string());
}

// Reads the members of an envelope's facts; any missing or ill-typed member spoils the read.
class EnvelopeReader {
 public:
  // Keeps a reference, so the object must outlive the reader; do not pass a temporary.
  explicit EnvelopeReader(const Json& object) : object_(object) {}

  // Once false it stays false, so a caller can read many members in a row and check once at the
  // end. Values read before that check may be mere defaults.
  bool ok() const { return ok_; }

  std::string text(const char* key) {
    const Json* found = member(key);
    if (!found || !found->is_string()) return spoil<std::string>();
    return found->get<std::string>();
  }
  qint64 integer(const char* key) {
    const Json* found = member(key);
    // Only numbers stored as integers pass: 5 is accepted, while 5.0 and "5" spoil the read.
    if (!found || !found->is_number_integer()) return spoil<qint64>();
    return found->get<qint64>();
  }
  qint64 instant(const char* key) {
    // A missing or non-string member arrives here as empty text, which is no valid date, so it
    // ends as a spoiled read as well.
    const QDateTime at =
        QDateTime::fromString(QString::fromStdString(text(key)), Qt::ISODateWithMs);
    if (!at.isValid()) return spoil<qint64>();
    return at.toMSecsSinceEpoch();
  }
  Json object(const char* key) {
    const Json* found = member(key);
    if (!found || !found->is_object()) return spoil<Json>();
    return *found;
  }
  // The member has to be present but may be of any type, null included.
  Json any(const char* key) {
    const Json* found = member(key);
    return found ? *found : spoil<Json>();
  }
  // The one accessor for which absence is no error. A member that is present as null still comes
  // back as a set optional, so absent and null remain distinct.
  std::optional<Json> optional(const char* key) {
    const Json* found = member(key);
    if (!found) return std::nullopt;
    return *found;
  }
  std::vector<std::string> texts(const char* key) {
    const Json* found = member(key);
    if (!found || !found->is_array()) return spoil<std::vector<std::string>>();
    std::vector<std::string> out;
    for (const Json& entry : *found) {
      // A single entry that is not a string spoils the whole list; no partial list is handed out.
      if (!entry.is_string()) return spoil<std::vector<std::string>>();
      out.push_back(entry.get<std::string>());
    }
    return out;
  }

 private:
  // The pointer leads into the object being read, so it is valid only as long as that object is
  // alive and unchanged.
  const Json* member(const char* key) const {
    const auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }
  template <typename T>
  T spoil() {
    // Marks the read as failed and returns an empty value of the wanted type, which lets the
    // caller carry on without a branch after every member.
    ok_ = false;
    return T();
  }

  const Json& object_;
  bool ok_ = true;
};

std::optional<Json> parsedEnvelope(std::string_view envelope) {
  // The view need not end in a zero byte, so its length is passed along explicitly.
  const auto parsed =
      posParseJson(QByteArray(envelope.data(), static_cast<qsizetype>(envelope.size())));
  // Arrays, strings and numbers are valid JSON too but are turned away here, because the callers
  // look members up by name.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

bool isEnvelopeOfKind(const Json& facts, const char* kind) {
  const auto found = facts.find("kind");
  // A kind that is missing or is not a string compares as different instead of raising an error.
  return found != facts.end() && *found == kind;
}

// The facts of an envelope of the kind, or nothing.
std::optional<Json> envelopeFacts(std::string_view envelope, const char* kind) {
  std::optional<Json> parsed = parsedEnvelope(envelope);
  if (!parsed || !isEnvelopeOfKind(*parsed, kind)) return std::nullopt;
  return parsed;
}

// Shared by writing and reading, so both use the URL-safe alphabet without trailing '='.
constexpr QByteArray::Base64Options kSignedEnvelopeBase64 =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// A stand-in for the signature over the payload: 64 bytes that depend on the key and the
// payload alone, so the same facts always give the same envelope.
std::string signedEnvelopeSignature(const std::string& keyId, const std::string& payload) {
  // The key id is part of the hashed text, so the same payload under another key gets another
  // signature. The 64 bytes of SHA-512 become 86 characters without padding.
  const QByteArray covered = QByteArray::fromStdString(keyId + '.' + payload);
  return QCryptographicHash::hash(covered, QCryptographicHash::Sha512)
      .toBase64(kSignedEnvelopeBase64)
      .toStdString();
}

// The envelope the service signs: the facts travel as the base64url text of their canonical
// JSON in "payload", beside the signing key's id and the signature.
std::string signedEnvelopeText(const std::string& keyId, const Json& facts) {
  const std::string text = envelopeText(facts);
  // Facts that cannot be written give an empty result here; going on would wrap an empty payload
  // in an envelope that looks complete.
  if (text.empty()) return text;
  const std::string payload =
      QByteArray::fromStdString(text).toBase64(kSignedEnvelopeBase64).toStdString();
  return envelopeText(Json{{"version", 1},
                           {"algorithm", "Ed25519"},
                           {"key_id", keyId},
                           {"payload", payload},
                           {"signature", signedEnvelopeSignature(keyId, payload)}});
}

// The key id and the facts of a signed envelope of the kind, or nothing.
std::optional<std::pair<std::string, Json>> signedEnvelopeFacts(std::string_view envelope,
                                                                const char* kind) {
  // The kind is not visible on the outer object, only in the payload, so it can be checked only
  // after decoding.
  const std::optional<Json> parsed = parsedEnvelope(envelope);
  if (!parsed) return std::nullopt;
  EnvelopeReader read(*parsed);
  std::string keyId = read.text("key_id");
  const std::string payload = read.text("payload");
  if (!read.ok()) return std::nullopt;
  // The abort option makes a stray character fail the read; by default Qt skips such characters
  // and decodes the rest.
  const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromStdString(payload),
      kSignedEnvelopeBase64 | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // The view points into the decoded bytes, which stay alive until the facts have been parsed.
  std::optional<Json> facts = parsedEnvelope(std::string_view(
      decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())));
  if (!facts || !isEnvelopeOfKind(*facts, kind)) return std::nullopt;
  return std::make_pair(std::move(keyId), std::move(*facts));
}

}  // namespace

// Sets only what ties a grant to one request: scope, staff number, nonce, boot count and elapsed
// time. The remaining fields keep the values a new FiscalTestGrant starts with, and a test may
// change them before building the envelope.
FiscalTestGrant fiscalTestGrantFor(Json scope, std::string staffNo, std::string nonce,
                                   qint64 bootCount, qint64 elapsedMillis) {
  FiscalTestGrant grant;
  grant.scope = std::move(scope);
  grant.staffNo = std::move(staffNo);
  grant.nonce = std::move(nonce);
  grant.authorization.bootCount = bootCount;
  grant.authorization.elapsedMillis = elapsedMillis;
  return grant;
}

std::string fiscalTestGrantEnvelope(const FiscalTestGrant& grant) {
  const FiscalTestAuthorization& a = grant.authorization;
  // The facts are nested in two groups, registration and authorization, with the rest at the top
  // level. The member names here must match those in readFiscalTestGrantEnvelope, or its read is
  // spoiled.
  Json registration{{"scope", grant.scope},
                    {"issuer_legal_name", grant.issuerLegalName},
                    {"issue_timezone", grant.issueTimezone},
                    {"issuer_address_snapshot", grant.issuerAddressSnapshot},
                    {"system_identity", grant.systemIdentity},
                    {"series_by_document_type", grant.seriesByDocumentType}};
  Json authorization{{"authorization_no", a.authorizationNo},
                     {"fingerprint", a.fingerprint},
                     {"confirmed_at", envelopeInstantText(a.confirmedAtMillis)},
                     {"valid_until", envelopeInstantText(a.validUntilMillis)},
                     {"boot_count", a.bootCount},
                     {"elapsed_millis", a.elapsedMillis},
                     {"server_sequence", a.serverSequence}};
  Json facts{{"kind", kGrantKind},
             {"registration", std::move(registration)},
             {"authorization", std::move(authorization)},
             {"staff_no", grant.staffNo},
             {"nonce", grant.nonce},
             {"capabilities", grant.capabilities},
             {"business_capabilities", grant.businessCapabilities},
             {"server_record_hash", grant.serverRecordHash},
             {"credential_path", grant.credentialPath},
             {"credential_revision", grant.credentialRevision},
             {"declaration_version", grant.declarationVersion}};
  // Unset options are left out and not written as null, so that reading the envelope gives back an
  // unset option.
  if (grant.cashTipPolicy) facts["cash_tip_policy"] = *grant.cashTipPolicy;
  if (grant.cashierPricingPolicy) facts["cashier_pricing_policy"] = *grant.cashierPricingPolicy;
  if (grant.offlineProtocols) facts["offline_protocols"] = *grant.offlineProtocols;
  if (grant.catalogCommitment) facts["catalog_commitment"] = *grant.catalogCommitment;
  // The key id travels on the outer envelope, not among the facts.
  return signedEnvelopeText(grant.keyId, facts);
}

std::optional<FiscalTestGrant> readFiscalTestGrantEnvelope(std::string_view envelope) {
  const std::optional<std::pair<std::string, Json>> opened =
      signedEnvelopeFacts(envelope, kGrantKind);
  if (!opened) return std::nullopt;
  // The reader and this reference both point into opened, which therefore has to stay in scope
  // until the grant is filled.
  const Json& facts = opened->second;
  EnvelopeReader read(facts);
  const Json registration = read.object("registration");
  const Json authorization = read.object("authorization");
  // Checked before going deeper, because after a failure the two groups are null values and not
  // objects.
  if (!read.ok()) return std::nullopt;
  // Each group has a reader, and so a failure flag, of its own; a bad member in one does not show
  // in the others.
  EnvelopeReader readRegistration(registration);
  EnvelopeReader readAuthorization(authorization);
  FiscalTestGrant grant;
  grant.keyId = opened->first;
  grant.scope = readRegistration.object("scope");
  grant.issuerLegalName = readRegistration.text("issuer_legal_name");
  grant.issueTimezone = readRegistration.text("issue_timezone");
  grant.issuerAddressSnapshot = readRegistration.any("issuer_address_snapshot");
  grant.systemIdentity = readRegistration.any("system_identity");
  grant.seriesByDocumentType = readRegistration.object("series_by_document_type");
  FiscalTestAuthorization& a = grant.authorization;
  // Nothing is checked member by member: after a failure the grant goes on filling with defaults,
  // and the check of the flags below discards it.
  a.authorizationNo = readAuthorization.text("authorization_no");
  a.fingerprint = readAuthorization.text("fingerprint");
  a.confirmedAtMillis = readAuthorization.instant("confirmed_at");
  a.validUntilMillis = readAuthorization.instant("valid_until");
  a.bootCount = readAuthorization.integer("boot_count");
  a.elapsedMillis = readAuthorization.integer("elapsed_millis");
  a.serverSequence = readAuthorization.integer("server_sequence");
  grant.staffNo = read.text("staff_no");
  grant.nonce = read.text("nonce");
  grant.capabilities = read.texts("capabilities");
  grant.businessCapabilities = read.any("business_capabilities");
  grant.cashTipPolicy = read.optional("cash_tip_policy");
  grant.cashierPricingPolicy = read.optional("cashier_pricing_policy");
  grant.offlineProtocols = read.optional("offline_protocols");
  grant.serverRecordHash = read.text("server_record_hash");
  grant.credentialPath = read.text("credential_path");
  grant.credentialRevision = read.integer("credential_revision");
  grant.declarationVersion = read.text("declaration_version");
  grant.catalogCommitment = read.optional("catalog_commitment");
  // All three flags count: one missing or ill-typed member anywhere gives no grant at all, never a
  // partly filled one.
  if (!read.ok() || !readRegistration.ok() || !readAuthorization.ok()) return std::nullopt;
  return grant;
}

// Length and hash are taken over the exact bytes passed in, so the text must be kept and handed on
// unchanged. The same JSON with one more space has another byte_length and another sha256.
Json fiscalTestCatalogCommitment(std::string_view catalogJson, qint64 version) {
  const QByteArray bytes(catalogJson.data(), static_cast<qsizetype>(catalogJson.size()));
  return Json{{"version", version},
              {"byte_length", static_cast<qint64>(catalogJson.size())},
              {"sha256",
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()}};
}

// Returns the catalog's text and leaves its commitment in the grant. Scope and both instants are
// copied from the grant, so they must be final before this call, and fiscalTestGrantEnvelope must
// come after it to carry the commitment.
std::string commitFiscalTestCatalog(FiscalTestGrant& grant, const Json& context, const Json& data) {
  const auto rule = context.is_object() ? context.find("rule_version") : context.end();
  // Only a rule_version equal to 2 gives version 2. A missing member, a value such as 3 or a
  // context that is not an object gives version 1.
  const qint64 version = context.is_object() && rule != context.end() && *rule == 2 ? 2 : 1;
  const Json catalog{
      {"version", version},
      {"scope", grant.scope},
      {"context", context},
      {"confirmed_at_utc", envelopeInstantText(grant.authorization.confirmedAtMillis)},
      {"valid_until_utc", envelopeInstantText(grant.authorization.validUntilMillis)},
      {"data", data}};
  std::string text = envelopeText(catalog);
  // The commitment is made from the very string that is returned, not from a second rendering, so
  // the two always agree.
  grant.catalogCommitment = fiscalTestCatalogCommitment(text, version);
  return text;
}

// Like fiscalTestGrantFor, but boot count and elapsed time sit directly in the grant. The other
// fields keep their starting values.
FiscalTestCashRecoveryGrant fiscalTestCashRecoveryGrantFor(Json scope, std::string staffNo,
                                                           std::string nonce, qint64 bootCount,
                                                           qint64 elapsedMillis) {
  FiscalTestCashRecoveryGrant grant;
  grant.scope = std::move(scope);
  grant.staffNo = std::move(staffNo);
  grant.nonce = std::move(nonce);
  grant.bootCount = bootCount;
  grant.elapsedMillis = elapsedMillis;
  return grant;
}

// All members lie at the top level, key_id and kind included, and there is no payload or
// signature. The instants are named with a _utc ending here, unlike those in the grant's
// authorization, so the two readers cannot share member names.
std::string fiscalTestCashRecoveryEnvelope(const FiscalTestCashRecoveryGrant& grant) {
  return envelopeText(Json{{"kind", kCashRecoveryKind},
                           {"key_id", grant.keyId},
                           {"scope", grant.scope},
                           {"authorization_no", grant.authorizationNo},
                           {"staff_no", grant.staffNo},
                           {"nonce", grant.nonce},
                           {"fingerprint", grant.fingerprint},
                           {"boot_count", grant.bootCount},
                           {"elapsed_millis", grant.elapsedMillis},
                           {"confirmed_at_utc", envelopeInstantText(grant.confirmedAtMillis)},
                           {"valid_until_utc", envelopeInstantText(grant.validUntilMillis)}});
}

std::optional<FiscalTestCashRecoveryGrant> readFiscalTestCashRecoveryEnvelope(
    std::string_view envelope) {
  // The facts stay in this local because the reader below only refers to them.
  const std::optional<Json> facts = envelopeFacts(envelope, kCashRecoveryKind);
  if (!facts) return std::nullopt;
  EnvelopeReader read(*facts);
  FiscalTestCashRecoveryGrant grant;
  grant.keyId = read.text("key_id");
  grant.scope = read.object("scope");
  grant.authorizationNo = read.text("authorization_no");
  grant.staffNo = read.text("staff_no");
  grant.nonce = read.text("nonce");
  grant.fingerprint = read.text("fingerprint");
  grant.bootCount = read.integer("boot_count");
  grant.elapsedMillis = read.integer("elapsed_millis");
  grant.confirmedAtMillis = read.instant("confirmed_at_utc");
  grant.validUntilMillis = read.instant("valid_until_utc");
  // One check covers all ten members; whichever of them failed, the half-filled grant is dropped.
  if (!read.ok()) return std::nullopt;
  return grant;
}

// Keeps the order given and does not remove duplicates. The public key is only text made from the
// id: "k1" gives "double-public-k1". An empty list gives an empty array, not null.
Json fiscalTestTrustedKeys(std::initializer_list<std::string> keyIds) {
  Json keys = Json::array();
  for (const std::string& keyId : keyIds) {
    keys.push_back(Json{
        {"key_id", keyId}, {"algorithm", "Ed25519"}, {"public_key", "double-public-" + keyId}});
  }
  return keys;
}

// Looks at key_id alone; algorithm and public_key play no part in the answer. A value that is not
// an array gives false.
bool isFiscalTestKeyTrusted(const Json& trustedKeys, const std::string& keyId) {
  if (!trustedKeys.is_array()) return false;
  for (const Json& key : trustedKeys) {
    // Entries that are not objects are passed over, so a malformed one does not hide a match
    // further on.
    const auto found = key.is_object() ? key.find("key_id") : key.end();
    if (key.is_object() && found != key.end() && *found == keyId) return true;
  }
  return false;
}

}  // namespace pos
