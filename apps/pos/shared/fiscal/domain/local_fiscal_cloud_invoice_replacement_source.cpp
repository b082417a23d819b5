/*
 * Assembles the request for replacing a cloud-issued invoice and reads the core's answer to it.
 * The snapshot constructor joins its arguments into one JSON object, takes its canonical text and
 * then checks the parts, the claim before the current authorization that is compared with it. Only
 * the text is kept, so the replacement request is rebuilt from it on demand. The source's fromCore
 * needs that snapshot because the plan in the answer is decoded against its replacement; the
 * source keeps canonical text, parsed again on each read, and the decoded plan.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<const char*, 6> kCloudTrustedKeyKeys{
    "key_id", "public_key", "server_origin", "environment", "not_before_utc", "not_after_utc"};
// The members of the original that share one rule, non-empty and at most 100 bytes. The other four
// of its ten keys are checked one by one in checkCloudClaim.
constexpr std::array<const char*, 6> kCloudOriginalTexts{"document_no",     "issuer_tax_identifier",
                                                         "invoice_number",  "issued_date",
                                                         "installation_no", "record_reference"};
constexpr std::array<const char*, 3> kCloudCurrentAuthorizationKeys{"envelope", "trusted_keys",
                                                                    "expected"};
constexpr std::array<const char*, 5> kCloudCurrentExpectedKeys{"scope", "staff_no", "request_nonce",
                                                               "boot_count", "elapsed_millis"};

// Bounds both envelopes, the claim's and the one in the current authorization.
constexpr qsizetype kCloudEnvelopeMaxBytes = 16384;

[[noreturn]] void failCloud(const char* text) { throw PosFormatError(QString::fromLatin1(text)); }

void requireCloudObject(const Json& value) {
  if (!value.is_object()) failCloud("Cloud replacement object required");
}

// The key type is a parameter because the header's lists hold string_view and most lists here hold
// C strings. The object test comes first so that another JSON kind gets its own message.
template <typename Key, std::size_t N>
void requireCloudExact(const Json& value, const std::array<Key, N>& keys) {
  requireCloudObject(value);
  if (!hasExactFiscalKeys(value, std::span<const Key>(keys)))
    failCloud("Unexpected cloud replacement fields");
}

// Bound in UTF-8 bytes; white space is kept and allowed.
void requireCloudText(const Json& value, qsizetype maxBytes, bool allowEmpty = false) {
  if (!value.is_string()) failCloud("Invalid cloud replacement text");
  const std::string& utf8 = value.get_ref<const std::string&>();
  // Bytes, not characters, are counted, so an accented Latin letter such as é takes two of the
  // allowance.
  if (static_cast<qsizetype>(utf8.size()) > maxBytes || (!allowEmpty && utf8.empty()) ||
      !fiscalText(utf8).isValidUtf16()) {
    failCloud("Invalid cloud replacement text");
  }
}

// The check is passed in because fingerprints and the record hash have different predicates but
// share one error.
void requireCloudDigest(const Json& value, bool (*check)(const QString&)) {
  if (!value.is_string() || !check(fiscalText(value.get_ref<const std::string&>())))
    failCloud("Invalid cloud replacement fingerprint");
}

// Only the lower bound varies: 1 where a value must exist, 0 where zero is a legitimate count or
// revision.
void requireCloudInteger(const Json& value, qint64 min) {
  if (!isFiscalIntegerWithin(value, min, kFiscalMaxSafeInteger))
    failCloud("Invalid cloud replacement integer");
}

// The parsed instant is dropped; only readability is tested here, and no instant is compared with
// another.
void requireCloudInstant(const Json& value) {
  if (!value.is_string() ||
      !readFiscalReceiptInstant(fiscalText(value.get_ref<const std::string&>()))) {
    failCloud("Trusted millisecond UTC instant required");
  }
}

void requireCloudTrustedKeys(const Json& value) {
  // An empty list is refused like an overlong one. For each entry only the set of key names is
  // checked here, and the values go into the request as given.
  if (!value.is_array() || value.empty() ||
      static_cast<qsizetype>(value.size()) > kFiscalMaxTrustedKeys) {
    failCloud("Independent trusted fiscal keys required");
  }
  for (const Json& key : value) requireCloudExact(key, kCloudTrustedKeyKeys);
}

// The claim's scope, for its environment.
LocalFiscalScope checkCloudClaim(const Json& claim) {
  // Must come first: the exact key set is what allows the at() calls below, which would throw the
  // JSON library's own exception for a missing key.
  requireCloudExact(claim, kFiscalCloudClaimKeys);
  LocalFiscalScope scope = LocalFiscalScope::fromJson(claim.at("scope"));
  requireCloudText(claim.at("claim_no"), 26);
  requireCloudText(claim.at("staff_no"), 100);
  requireCloudText(claim.at("command_key"), 160);
  for (const char* key : kFiscalCloudClaimFingerprints)
    requireCloudDigest(claim.at(key), isFiscalFingerprint);
  // The range 1 to 1 admits the integer 1 alone and has its own message, so another plan version
  // can be told from a badly formed integer.
  if (!isFiscalIntegerWithin(claim.at("portable_plan_version"), 1, 1))
    failCloud("Portable replacement plan binding required");
  requireCloudInstant(claim.at("qualified_at_utc"));
  requireCloudInstant(claim.at("valid_until_utc"));

  const Json& original = claim.at("original");
  requireCloudExact(original, kFiscalCloudClaimOriginalKeys);
  for (const char* key : kCloudOriginalTexts) requireCloudText(original.at(key), 100);
  requireCloudDigest(original.at("record_hash"), isFiscalRecordHash);
  requireCloudInteger(original.at("record_sequence"), 1);
  // One byte at most, and empty is allowed: "S" and "" pass, while "SS" or a single non-ASCII
  // letter does not.
  requireCloudText(original.at("subsanation"), 1, true);
  requireCloudText(original.at("previous_rejection"), 1, true);

  const Json& authority = claim.at("authority");
  requireCloudExact(authority, kFiscalCloudClaimAuthorityKeys);
  requireCloudText(authority.at("credential_path"), 30);
  requireCloudInteger(authority.at("credential_revision"), 1);
  // The mandate may be blank with revision 0, whereas the credential needs a path and a revision
  // of at least 1.
  requireCloudText(authority.at("mandate_no"), 100, true);
  requireCloudInteger(authority.at("mandate_revision"), 0);
  requireCloudDigest(authority.at("evidence_fingerprint"), isFiscalFingerprint);
  requireCloudText(authority.at("declaration_version"), 100);
  requireCloudText(authority.at("core_version"), 100);
  requireCloudInstant(authority.at("valid_until_utc"));
  // Handed back so that the constructor can use its environment for the replacement check without
  // decoding the scope again.
  return scope;
}

// Expects a claim that checkCloudClaim has passed, since its scope and staff_no are read here
// without tests.
void checkCloudCurrentAuthorization(const Json& current, const Json& claim) {
  requireCloudExact(current, kCloudCurrentAuthorizationKeys);
  requireCloudText(current.at("envelope"), kCloudEnvelopeMaxBytes);
  requireCloudTrustedKeys(current.at("trusted_keys"));
  const Json& expected = current.at("expected");
  requireCloudExact(expected, kCloudCurrentExpectedKeys);
  // Called for its errors alone: two equal but malformed scopes would otherwise pass the
  // comparison below.
  LocalFiscalScope::fromJson(expected.at("scope"));
  requireCloudText(expected.at("staff_no"), 100);
  requireCloudDigest(expected.at("request_nonce"), isFiscalFingerprint);
  requireCloudInteger(expected.at("boot_count"), 0);
  requireCloudInteger(expected.at("elapsed_millis"), 0);
  // Scopes compare by their canonical text, so the key order does not matter.
  if (fiscalCanonicalJsonUtf8(expected.at("scope"), kFiscalCloudReplacementBudget) !=
          fiscalCanonicalJsonUtf8(claim.at("scope"), kFiscalCloudReplacementBudget) ||
      expected.at("staff_no") != claim.at("staff_no")) {
    failCloud("Independent current authority differs");
  }
}

}  // namespace

FiscalCloudInvoiceReplacementSnapshot::FiscalCloudInvoiceReplacementSnapshot(
    const QString& envelope, const nlohmann::ordered_json& trustedKeys,
    const nlohmann::ordered_json& expected, const nlohmann::ordered_json& replacement,
    const nlohmann::ordered_json& currentAuthorization, const QString& nowUtc) {
  Json request = Json::object();
  request["version"] = 1;
  request["protocol"] = "cloud_invoice_replacements_v1";
  request["envelope"] = fiscalUtf8(envelope);
  request["trusted_keys"] = trustedKeys;
  request["expected"] = expected;
  request["replacement"] = replacement;
  request["current_authorization"] = currentAuthorization;
  request["now_utc"] = fiscalUtf8(nowUtc);
  // Encoded before the checks, so a request over the budget fails with the encoder's error even if
  // a part is also invalid.
  QString encoded = fiscalCanonicalJson(request, kFiscalCloudReplacementBudget);

  // The canonical text holds exactly these values, so they are checked as kept.
  requireCloudText(request.at("envelope"), kCloudEnvelopeMaxBytes);
  requireCloudTrustedKeys(trustedKeys);
  // The claim must be checked before the next call reads it, and its scope supplies the
  // environment used for the replacement.
  const LocalFiscalScope scope = checkCloudClaim(expected);
  checkCloudCurrentAuthorization(currentAuthorization, expected);
  requireCloudInstant(request.at("now_utc"));
  requireCloudObject(replacement);
  // Built only so that its constructor can throw; replacementSnapshot() makes the lasting one from
  // the kept text.
  const FiscalInvoiceReplacementSnapshot checked(scope.environment(), replacement);
  // Assigned last, after every check has passed; a throw earlier leaves no snapshot at all.
  encoded_ = std::move(encoded);
}

FiscalInvoiceReplacementSnapshot FiscalCloudInvoiceReplacementSnapshot::replacementSnapshot()
    const {
  // The members are read without tests because encoded_ is set only from a request the constructor
  // has checked.
  const Json kept = readFiscalJson(encoded_);
  const LocalFiscalScope scope = LocalFiscalScope::fromJson(kept.at("expected").at("scope"));
  return FiscalInvoiceReplacementSnapshot(scope.environment(), kept.at("replacement"));
}

FiscalCloudInvoiceReplacementSource::FiscalCloudInvoiceReplacementSource(
    QString encoded, FiscalInvoiceReplacementPlan plan)
    : encoded_(std::move(encoded)), plan_(std::move(plan)) {}

FiscalCloudInvoiceReplacementSource FiscalCloudInvoiceReplacementSource::fromCore(
    const QString& text, const FiscalCloudInvoiceReplacementSnapshot& snapshot) {
  const PosAcceptedNote acceptedInput("FiscalCloudInvoiceReplacementSource.fromCore", text,
                                      [&] { return snapshot.encoded(); });
  const Json values = readFiscalJson(text);
  requireCloudObject(values);
  // The canonical form is kept, not the received text, so encoded() may differ from the answer in
  // layout.
  QString encoded = fiscalCanonicalJson(values, kFiscalCloudReplacementBudget);
  // The result is dropped on purpose: a missing or wrongly typed fingerprint fails here, at
  // decoding, and not later in currentAuthorizationFingerprint().
  fiscalAnswerString(values, "current_authorization_fingerprint");
  const Json& plan = fiscalAnswerMember(values, "plan");
  // Rebuilding the replacement from the snapshot ties the plan to the request that was sent; a
  // snapshot of another request would be the wrong yardstick.
  return FiscalCloudInvoiceReplacementSource(
      std::move(encoded), FiscalInvoiceReplacementPlan::fromCore(
                              fiscalCanonicalJson(plan, kFiscalCloudReplacementBudget),
                              snapshot.replacementSnapshot()));
}

// Returns a fresh parse, so changes made by the caller do not reach the source.
nlohmann::ordered_json FiscalCloudInvoiceReplacementSource::values() const {
  const Json kept = readFiscalJson(encoded_);
  requireCloudObject(kept);
  return kept;
}

// Parses the whole text for one member; a caller needing more members does better to call values()
// once.
QString FiscalCloudInvoiceReplacementSource::currentAuthorizationFingerprint() const {
  return fiscalAnswerString(values(), "current_authorization_fingerprint");
}

}  // namespace pos
