/*
 * Checks the request for a cloud invoice replacement source and the service's answer to it, and
 * keeps both in canonical JSON form. A request is built from a body, or restored from stored text
 * by putting that text through the same checks and comparing the outcome. An answer is checked
 * against the request it belongs to: fields and state first, then the claim, then the envelope,
 * portable request and source context, which come together or not at all. The first failing check
 * raises its own fixed failure, so the order of the checks decides what a bad input reports. The
 * receipt's getters read from the kept form.
 */
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The text limits here count UTF-8 bytes, not characters, because cloudSourceBoundedText measures
// that way: an "é" uses up two of the 60 bytes of an invoice number.
constexpr qsizetype kCloudSourceCommandKeyMaxBytes = 160;
constexpr qsizetype kCloudSourceStateMaxBytes = 32;
constexpr qsizetype kCloudSourceInstantMaxBytes = 40;
constexpr qsizetype kCloudSourceCivilDateMaxBytes = 10;
constexpr qsizetype kCloudSourceEnvelopeMaxBytes = 16384;
constexpr qsizetype kCloudSourceInvoiceNumberMaxBytes = 60;
constexpr qsizetype kCloudSourceCountryMaxBytes = 2;
constexpr qsizetype kCloudSourceEmailMaxBytes = 190;
// Counted after decoding, and the length of every Ed25519 signature. In unpadded base64url it
// takes 86 characters.
constexpr qsizetype kCloudSourceSignatureBytes = 64;
// 24 hours in microseconds: the longest a qualification may stay valid.
constexpr qint64 kCloudSourceValidityMaxMicros = qint64(86400) * 1000 * 1000;

constexpr auto kCloudSourceObject = OriginalRuleFailure::format(u"Original source object required");
constexpr auto kCloudSourceFields =
    OriginalRuleFailure::format(u"Exact original source fields required");
constexpr auto kCloudSourceText =
    OriginalRuleFailure::format(u"Invalid bounded original source text");
// Also the refusal for malformed ULIDs, hashes, fingerprints and the authority's version texts.
constexpr auto kCloudSourceReference =
    OriginalRuleFailure::format(u"Invalid original source reference");
constexpr auto kCloudSourceInteger =
    OriginalRuleFailure::format(u"Invalid original source integer");
constexpr auto kCloudSourceInstantRequired =
    OriginalRuleFailure::format(u"Original source UTC instant required");
constexpr auto kCloudSourceInstantInvalid =
    OriginalRuleFailure::format(u"Invalid original source UTC instant");
constexpr auto kCloudSourceCivilDate =
    OriginalRuleFailure::format(u"Original source civil date required");
constexpr auto kCloudSourceJson =
    OriginalRuleFailure::format(u"Invalid bounded original source JSON");
constexpr auto kCloudSourceCommandKey =
    OriginalRuleFailure::format(u"Original source command key required");
constexpr auto kCloudSourceInstallation =
    OriginalRuleFailure::format(u"Original source installation differs");
constexpr auto kCloudSourceJsonBounds =
    OriginalRuleFailure::format(u"Original source JSON exceeds bounds");
constexpr auto kCloudSourceNotCanonical =
    OriginalRuleFailure::format(u"Original source request is not canonical");
constexpr auto kCloudSourceResponse =
    OriginalRuleFailure::format(u"Original source response differs");
constexpr auto kCloudSourceClaim =
    OriginalRuleFailure::format(u"Original source claim and expiry required");
constexpr auto kCloudSourceSigned =
    OriginalRuleFailure::format(u"Complete original signed source required");
constexpr auto kCloudSourceEnvelopeShape =
    OriginalRuleFailure::format(u"Original source envelope shape differs");
constexpr auto kCloudSourceEnvelopeEncoding =
    OriginalRuleFailure::format(u"Original source envelope encoding differs");
constexpr auto kCloudSourceEnvelopeBounds =
    OriginalRuleFailure::format(u"Original source envelope bounds differ");
constexpr auto kCloudSourceContextBinding =
    OriginalRuleFailure::format(u"Original source context binding differs");
constexpr auto kCloudSourceLegalIdentity =
    OriginalRuleFailure::format(u"Original source legal identity differs");
constexpr auto kCloudSourceRecordFlags =
    OriginalRuleFailure::format(u"Invalid original technical record flags");
constexpr auto kCloudSourceMerchant =
    OriginalRuleFailure::format(u"Merchant certificate authority differs");
constexpr auto kCloudSourceCredentialPath =
    OriginalRuleFailure::format(u"Explicit original credential path required");
constexpr auto kCloudSourceValidity =
    OriginalRuleFailure::format(u"Original source validity interval differs");
// The base64url decoder's own refusal: a length no base64 text can have, or bytes it rejects.
constexpr auto kCloudSourceBase64 = OriginalRuleFailure::format(u"Malformed base64url text");

constexpr std::string_view kCloudSourceBodyRequired[] = {
    "installation_no",  "installation_generation",      "customer_name",
    "customer_address", "customer_tax_identifier_type", "customer_tax_identifier"};
constexpr std::string_view kCloudSourceBodyOptional[] = {"customer_tax_identifier_country",
                                                         "customer_email"};
constexpr std::string_view kCloudSourceAnswerRequired[] = {
    "original_document_no", "request_fingerprint", "state", "replayed"};
// Optional as keys only. Which of them must be present follows from the state, and fromResponse
// decides that.
constexpr std::string_view kCloudSourceAnswerOptional[] = {"claim_no", "expires_at", "envelope",
                                                           "portable_request", "source_context"};
constexpr std::string_view kCloudSourceEnvelopeKeys[] = {"version", "algorithm", "key_id",
                                                         "payload", "signature"};
// The service's source context: the claim it signed, under its version and origin.
constexpr auto kCloudSourceContextKeys = [] {
  // The size follows the claim's key list, so a key added there becomes required in the context
  // too. The copy starts at index 2, behind the two fixed keys.
  std::array<std::string_view, 2 + kFiscalCloudClaimKeys.size()> keys{"version", "origin"};
  std::copy(kFiscalCloudClaimKeys.begin(), kFiscalCloudClaimKeys.end(), keys.begin() + 2);
  return keys;
}();
constexpr std::array<std::string_view, 6> kCloudSourceStates{
    "preparing", "qualified", "recovery_required", "completed", "stopped", "not_recorded"};

// --- The field readers

// An object (JSON keys are always texts) under its key rule.
void requireCloudSourceObject(const Json& value, OriginalKeys required,
                              OriginalKeys optional = {}) {
  if (!value.is_object()) kCloudSourceObject.raise();
  requireRequiredAndOptionalKeys(value, required, optional, kCloudSourceFields);
}

void requireCloudSourceExactObject(const Json& value, OriginalKeys keys) {
  if (!value.is_object()) kCloudSourceObject.raise();
  requireExactKeySet(value, keys, kCloudSourceFields);
}

// Outer whitespace is refused, not removed, so an accepted text is exactly what was received. With
// allowEmpty an empty text passes, but the size, trimming and NUL rules still hold.
QString cloudSourceBoundedText(const Json& value, qsizetype maxBytes, bool allowEmpty = false) {
  QString text = requireBoundedText(value, maxBytes, OriginalTextUnit::utf8Bytes, kCloudSourceText);
  if ((text.isEmpty() && !allowEmpty) || posTrim(text) != text || text.contains(QChar(u'\0'))) {
    kCloudSourceText.raise();
  }
  return text;
}

QString cloudSourceReference(const Json& value) {
  QString text = requireText(value, kCloudSourceReference);
  if (!isFiscalReference(text)) kCloudSourceReference.raise();
  return text;
}

FiscalInstant cloudSourceInstant(const Json& value) {
  // Called for its checks alone: an overlong, empty or untrimmed value fails as a text before it
  // is read as an instant.
  cloudSourceBoundedText(value, kCloudSourceInstantMaxBytes);
  return requireFieldComparedUtcInstant(value, kCloudSourceInstantRequired,
                                        kCloudSourceInstantInvalid);
}

void requireCloudSourceCivilDate(const Json& value) {
  static const FiscalPattern civilDate(u"[0-9]{4}-[0-9]{2}-[0-9]{2}");
  const QString text = cloudSourceBoundedText(value, kCloudSourceCivilDateMaxBytes);
  if (!civilDate.matches(text)) kCloudSourceCivilDate.raise();
  // The pattern fixes only the digits and dashes, so "2024-02-31" matches it. Made into midnight
  // UTC, the date also has to get past the instant reader.
  cloudSourceInstant(Json(fiscalUtf8(text + QStringLiteral("T00:00:00Z"))));
}

// Translates the canonical form's state error into this file's JSON failure; other exceptions pass
// through. No value is returned after the catch, so raise() must never come back.
QString cloudSourceCanonicalJson(const Json& value, qint64 budget) {
  try {
    return fiscalCanonicalJson(value, budget);
  } catch (const PosStateError&) {
    kCloudSourceJson.raise();
  }
}

// base64url without padding: the alphabet first, then the decoder, which adds the padding the
// text lacks.
QByteArray cloudSourceBase64Url(const Json& value) {
  static const FiscalPattern alphabet(u"[A-Za-z0-9_-]+");
  const QString text = cloudSourceBoundedText(value, kCloudSourceEnvelopeMaxBytes);
  // The pattern has no "=", "+" or "/", so padded text and the ordinary base64 alphabet are
  // refused here, before the decoder sees them.
  if (!alphabet.matches(text)) kCloudSourceEnvelopeEncoding.raise();
  QByteArray padded = text.toLatin1();
  // Four characters carry three bytes, so one left over would hold 6 bits, less than a byte. Two
  // left over get "==" and three get "=": 86 characters are padded to 88.
  if (padded.size() % 4 == 1) kCloudSourceBase64.raise();
  while (padded.size() % 4 != 0) padded.append('=');
  // Without the abort option Qt skips characters it does not know and still returns bytes; with
  // it, the result tests false on bad input.
  const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
      padded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) kCloudSourceBase64.raise();
  return decoded.decoded;
}

// --- The request

void requireCloudSourceCommandKey(const QString& key) {
  // Wrapped as a JSON value so that the key passes the same reader as the body's and the answer's
  // fields. The length and trimming rules therefore report before the character rule does.
  cloudSourceBoundedText(Json(fiscalUtf8(key)), kCloudSourceCommandKeyMaxBytes);
  if (!hasServerCommandKeyCharacters(key)) kCloudSourceCommandKey.raise();
}

// Maps the body's customer fields to the names the recipient reads. A null country becomes an
// empty text, so that identifier_country is present in the result either way. The at() calls throw
// on a missing key, so the body's required keys must have been checked before, as fromBody does.
Json cloudSourceRecipientFields(const Json& body) {
  const Json& country = originalMember(body, "customer_tax_identifier_country");
  return Json{{"name", body.at("customer_name")},
              {"identifier_type", body.at("customer_tax_identifier_type")},
              {"identifier", body.at("customer_tax_identifier")},
              {"identifier_country", country.is_null() ? Json("") : country},
              {"address_snapshot", body.at("customer_address")}};
}

// --- The answer

void requireCloudSourceEnvelope(const Json& value) {
  // The envelope is a JSON document carried inside a text, so it is parsed separately. The parsed
  // copy serves the checks only; the receipt keeps the text as it came in the answer.
  const Json envelope = readFiscalJson(cloudSourceBoundedText(value, kCloudSourceEnvelopeMaxBytes));
  requireCloudSourceExactObject(envelope, kCloudSourceEnvelopeKeys);
  requireVersionOne(envelope.at("version"), kCloudSourceEnvelopeShape);
  if (envelope.at("algorithm") != "Ed25519") kCloudSourceEnvelopeShape.raise();
  cloudSourceReference(envelope.at("key_id"));
  const QByteArray payload = cloudSourceBase64Url(envelope.at("payload"));
  const QByteArray signature = cloudSourceBase64Url(envelope.at("signature"));
  // Both sizes are those of the decoded bytes, not of the base64url texts.
  if (signature.size() != kCloudSourceSignatureBytes || payload.isEmpty()) {
    kCloudSourceEnvelopeBounds.raise();
  }
}

void requireCloudSourceOriginal(const Json& original) {
  cloudSourceReference(original.at("document_no"));
  requireText(original.at("issuer_tax_identifier"), kCloudSourceText);
  cloudSourceBoundedText(original.at("invoice_number"), kCloudSourceInvoiceNumberMaxBytes);
  requireCloudSourceCivilDate(original.at("issued_date"));
  cloudSourceReference(original.at("installation_no"));
  cloudSourceReference(original.at("record_reference"));
  // The record's hash must be in upper-case hex, unlike the fingerprints, which go through
  // requireSha256Hex.
  requireUpperSha256Hex(original.at("record_hash"), kCloudSourceReference);
  requirePositiveSafeInteger(original.at("record_sequence"), kCloudSourceInteger);
  const Json& subsanation = original.at("subsanation");
  const Json& rejection = original.at("previous_rejection");
  // Both flags may be empty, "N" or "S", and only previous_rejection may also be "X". A null,
  // number or boolean equals none of these texts, so it is refused here without a separate type
  // check.
  if ((subsanation != "" && subsanation != "N" && subsanation != "S") ||
      (rejection != "" && rejection != "N" && rejection != "S" && rejection != "X")) {
    kCloudSourceRecordFlags.raise();
  }
}

void requireCloudSourceAuthority(const Json& authority) {
  // One to 100 characters, the first a letter or digit: "1.4.0-rc+2" matches, "-1.4" does not.
  static const FiscalPattern version(u"[A-Za-z0-9][A-Za-z0-9._+-]{0,99}");
  requireCloudSourceExactObject(authority, kFiscalCloudClaimAuthorityKeys);
  requirePositiveSafeInteger(authority.at("credential_revision"), kCloudSourceInteger);
  // Zero has to pass here because a merchant certificate requires it; the delegate branch below
  // then asks for a positive revision.
  requireNonNegativeSafeInteger(authority.at("mandate_revision"), kCloudSourceInteger);
  // The credential path decides what the mandate fields may hold. A merchant certificate stands
  // without a mandate, so the number must be empty and the revision 0; a platform delegate must
  // name its mandate by a valid reference and a revision of at least 1. Any other path is refused.
  if (authority.at("credential_path") == "merchant_certificate") {
    if (authority.at("mandate_no") != "" || authority.at("mandate_revision") != 0) {
      kCloudSourceMerchant.raise();
    }
  } else {
    if (authority.at("credential_path") != "platform_delegate") kCloudSourceCredentialPath.raise();
    cloudSourceReference(authority.at("mandate_no"));
    requirePositiveSafeInteger(authority.at("mandate_revision"), kCloudSourceInteger);
  }
  requireSha256Hex(authority.at("evidence_fingerprint"), kCloudSourceReference);
  for (const char* key : {"declaration_version", "core_version"}) {
    if (!version.matches(requireText(authority.at(key), kCloudSourceReference))) {
      kCloudSourceReference.raise();
    }
  }
}

// The source context against the answer, the request and the portable request it carries.
void requireCloudSourceContext(const Json& context, const Json& answer,
                               const CloudInvoiceReplacementSourceRequest& request,
                               const Json& portable, const FiscalInstant& expiresAt) {
  // Has to come first: the lookups below use at(), which throws the JSON library's own exception
  // for a missing key instead of one of the failures above.
  requireCloudSourceExactObject(context, kCloudSourceContextKeys);
  // Ties the context to both sides. Scope, staff number and command key must be those of the
  // request, while claim number and request fingerprint must be those of the answer. One mismatch,
  // such as a context made for another command key, is enough to refuse the whole.
  const bool bound = isOriginalInteger(context.at("version"), 1, 1) &&
                     context.at("origin") == "server_accepted_claim" &&
                     isOriginalInteger(context.at("portable_plan_version"), 1, 1) &&
                     cloudSourceCanonicalJson(context.at("scope"), kCloudSourceAnswerBudget) ==
                         request.scope().canonicalJson() &&
                     isOriginalTextValue(context.at("staff_no"), request.staffNo()) &&
                     isOriginalTextValue(context.at("command_key"), request.serverCommandKey()) &&
                     context.at("claim_no") == originalMember(answer, "claim_no") &&
                     context.at("request_fingerprint") == answer.at("request_fingerprint");
  if (!bound) kCloudSourceContextBinding.raise();
  // The scope already equals the request's as canonical text; it is read once more for the
  // reader's own checks, and the result is dropped.
  LocalFiscalScope::fromJson(context.at("scope"));
  for (const char* key : kFiscalCloudClaimFingerprints) {
    requireSha256Hex(context.at(key), kCloudSourceReference);
  }

  const Json& original = context.at("original");
  requireCloudSourceExactObject(original, kFiscalCloudClaimOriginalKeys);
  // The portable request names the same invoice under other keys, for example fiscal_document_no
  // for document_no. Document number and issuer must match the request as well; invoice number and
  // issue date are compared with the portable request only, as the source request holds neither.
  const Json& document = originalMember(portable, "original_document");
  if (!document.is_object()) kCloudSourceObject.raise();
  const bool sameLegalIdentity =
      isOriginalTextValue(original.at("document_no"), request.originalDocumentNo()) &&
      original.at("document_no") == originalMember(document, "fiscal_document_no") &&
      isOriginalTextValue(original.at("issuer_tax_identifier"),
                          request.scope().issuerTaxIdentifier()) &&
      original.at("issuer_tax_identifier") ==
          originalMember(document, "issuer_tax_identifier_snapshot") &&
      original.at("invoice_number") == originalMember(document, "document_number_text") &&
      original.at("issued_date") == originalMember(document, "issued_date_snapshot");
  if (!sameLegalIdentity) kCloudSourceLegalIdentity.raise();
  // Equality alone proves nothing about form, since two nulls or two malformed dates are equal
  // too. This step checks the values themselves, so it is needed even after the comparison.
  requireCloudSourceOriginal(original);

  const Json& authority = context.at("authority");
  requireCloudSourceAuthority(authority);

  const FiscalInstant qualifiedAt = cloudSourceInstant(context.at("qualified_at_utc"));
  const FiscalInstant validUntil = cloudSourceInstant(context.at("valid_until_utc"));
  const FiscalInstant authorityUntil = cloudSourceInstant(authority.at("valid_until_utc"));
  // The interval must be longer than zero and at most 24 hours. From 10:00 to 10:00 the next day
  // is 86,400,000,000 microseconds and passes, one microsecond more fails, and equal instants give
  // 0 and fail. The end may coincide with the claim's expiry or the authority's end, but not lie
  // after either.
  const qint64 validity =
      validUntil.microsecondsSinceEpoch() - qualifiedAt.microsecondsSinceEpoch();
  if (validity <= 0 || validity > kCloudSourceValidityMaxMicros ||
      validUntil.microsecondsSinceEpoch() > expiresAt.microsecondsSinceEpoch() ||
      validUntil.microsecondsSinceEpoch() > authorityUntil.microsecondsSinceEpoch()) {
    kCloudSourceValidity.raise();
  }
}

bool isCloudSourceState(const Json& state) {
  // A state that is not a text equals none of the known ones, so it counts as unknown.
  return std::any_of(kCloudSourceStates.begin(), kCloudSourceStates.end(),
                     [&state](std::string_view known) { return state == known; });
}

}  // namespace

// --- The request

CloudInvoiceReplacementSourceRequest::CloudInvoiceReplacementSourceRequest(
    LocalFiscalScope scope, QString staffNo, QString originalDocumentNo, QString serverCommandKey,
    QString bodyJson)
    : scope_(std::move(scope)),
      staffNo_(std::move(staffNo)),
      originalDocumentNo_(std::move(originalDocumentNo)),
      serverCommandKey_(std::move(serverCommandKey)),
      bodyJson_(std::move(bodyJson)) {}

// Everything the request is bound to is checked before the body's fields are read, and the result
// keeps the canonical text of the body, not the caller's JSON value. restore relies on this,
// because it compares stored text with what this method produces.
CloudInvoiceReplacementSourceRequest CloudInvoiceReplacementSourceRequest::fromBody(
    const Json& body, const QString& originalDocumentNo, const LocalFiscalScope& scope,
    const QString& serverCommandKey, const QString& staffNo) {
  scope.validate();
  // The staff number only has to be a valid reference; the document, installation and generation
  // must be ULIDs.
  if (!isFiscalReference(staffNo) || !isFiscalUlid(originalDocumentNo) ||
      !isFiscalUlid(scope.installationNo()) || !isFiscalUlid(scope.installationGeneration())) {
    kCloudSourceReference.raise();
  }
  requireCloudSourceCommandKey(serverCommandKey);
  requireCloudSourceObject(body, kCloudSourceBodyRequired, kCloudSourceBodyOptional);
  // The installation is named both in the body and in the scope. Both must agree, or a body
  // written for one installation could be paired with the scope of another.
  if (!isOriginalTextValue(body.at("installation_no"), scope.installationNo()) ||
      !isOriginalTextValue(body.at("installation_generation"), scope.installationGeneration())) {
    kCloudSourceInstallation.raise();
  }
  // Built only for the recipient's checks and dropped; recipient() builds it again from the kept
  // body.
  FiscalCashInvoiceRecipient::fromJson(cloudSourceRecipientFields(body));
  // Country and email may be left out or be present and empty. Both ways pass, but they are
  // different bodies and so give different canonical texts.
  if (body.contains("customer_tax_identifier_country")) {
    cloudSourceBoundedText(body.at("customer_tax_identifier_country"), kCloudSourceCountryMaxBytes,
                           true);
  }
  if (body.contains("customer_email")) {
    cloudSourceBoundedText(body.at("customer_email"), kCloudSourceEmailMaxBytes, true);
  }
  return CloudInvoiceReplacementSourceRequest(
      scope, staffNo, originalDocumentNo, serverCommandKey,
      cloudSourceCanonicalJson(body, kCloudSourceBodyBudget));
}

CloudInvoiceReplacementSourceRequest CloudInvoiceReplacementSourceRequest::restore(
    const QString& bodyJson, const QString& originalDocumentNo, const LocalFiscalScope& scope,
    const QString& serverCommandKey, const QString& staffNo) {
  // The size is tested before parsing, against the same budget that fromBody gives the canonical
  // form.
  if (bodyJson.isEmpty() || textUtf8Bytes(bodyJson) > kCloudSourceBodyBudget) {
    kCloudSourceJsonBounds.raise();
  }
  // Starts empty because the request can only be made by fromBody, inside the callback. The
  // callback fills it, then returns the newly built canonical text for comparison with the stored
  // one. A stored text that holds a valid body but is written in another way is refused as not
  // canonical.
  std::optional<CloudInvoiceReplacementSourceRequest> restored;
  requireStoredPairing(
      bodyJson, kCloudSourceObject,
      [&](const Json& body) {
        restored.emplace(fromBody(body, originalDocumentNo, scope, serverCommandKey, staffNo));
        return restored->bodyJson();
      },
      kCloudSourceNotCanonical);
  return std::move(*restored);
}

// Parsed anew on each call, so the caller gets its own copy and cannot change the request through
// it.
Json CloudInvoiceReplacementSourceRequest::body() const { return readFiscalJson(bodyJson_); }

FiscalCashInvoiceRecipient CloudInvoiceReplacementSourceRequest::recipient() const {
  return FiscalCashInvoiceRecipient::fromJson(cloudSourceRecipientFields(body()));
}

// Covers the body together with what it is sent under: scope, staff number, document and command
// key. The same body under another command key therefore gives another digest input. It is
// separate from the answer's request_fingerprint, and fromResponse does not compare the two.
QString CloudInvoiceReplacementSourceRequest::requestDigest() const {
  return fiscalSnapshotFingerprint(Json{{"scope", scope_.toJson()},
                                        {"staff_no", fiscalUtf8(staffNo_)},
                                        {"original_document_no", fiscalUtf8(originalDocumentNo_)},
                                        {"server_command_key", fiscalUtf8(serverCommandKey_)},
                                        {"body", body()}});
}

// --- The receipt

CloudInvoiceReplacementSourceReceipt::CloudInvoiceReplacementSourceReceipt(const Json& accepted)
    : form_(accepted, kCloudSourceAnswerBudget) {}

CloudInvoiceReplacementSourceReceipt CloudInvoiceReplacementSourceReceipt::fromResponse(
    const Json& answer, const CloudInvoiceReplacementSourceRequest& request) {
  // A named object, so it lives until the function returns or throws. The callback holds the
  // request by reference and must not be used after that.
  const PosAcceptedNote acceptedInput(
      "CloudInvoiceReplacementSourceReceipt.fromResponse", answer, [&] {
        return Json{{"body_json", fiscalUtf8(request.bodyJson())},
                    {"original_document_no", fiscalUtf8(request.originalDocumentNo())},
                    {"scope", request.scope().toJson()},
                    {"server_command_key", fiscalUtf8(request.serverCommandKey())},
                    {"staff_no", fiscalUtf8(request.staffNo())}};
      });
  requireCloudSourceObject(answer, kCloudSourceAnswerRequired, kCloudSourceAnswerOptional);
  // The result is dropped; the call bounds the whole answer before single fields are examined. The
  // constructor applies the same budget at the end, so an oversized answer is reported here as a
  // format failure instead.
  cloudSourceCanonicalJson(answer, kCloudSourceAnswerBudget);
  requireSha256Hex(answer.at("request_fingerprint"), kCloudSourceReference);
  cloudSourceBoundedText(answer.at("state"), kCloudSourceStateMaxBytes);
  if (!isOriginalTextValue(answer.at("original_document_no"), request.originalDocumentNo()) ||
      !answer.at("replayed").is_boolean() || !isCloudSourceState(answer.at("state"))) {
    kCloudSourceResponse.raise();
  }

  const Json& state = answer.at("state");
  const bool claimed = answer.contains("claim_no");
  // Claim number and expiry come together or not at all. not_recorded must lack them, stopped may
  // have them or not, and the other four states need them.
  if (claimed != answer.contains("expires_at") || (claimed && state == "not_recorded") ||
      (!claimed && state != "not_recorded" && state != "stopped")) {
    kCloudSourceClaim.raise();
  }
  std::optional<FiscalInstant> expiresAt;
  if (claimed) {
    requireUlid(answer.at("claim_no"), kCloudSourceReference);
    expiresAt = cloudSourceInstant(answer.at("expires_at"));
  }

  // Counts the signed parts so that an incomplete set shows: 0 means none, 3 a complete source,
  // and 1 or 2 is refused in every state.
  const int signedParts = int(answer.contains("envelope")) +
                          int(answer.contains("portable_request")) +
                          int(answer.contains("source_context"));
  const bool signedSource = signedParts == 3;
  // qualified and completed need the signed source; not_recorded, preparing and stopped must not
  // carry it; recovery_required may come with or without it.
  if ((signedParts != 0 && !signedSource) ||
      (!signedSource && (state == "qualified" || state == "completed")) ||
      (signedSource && (state == "not_recorded" || state == "preparing" || state == "stopped"))) {
    kCloudSourceSigned.raise();
  }
  if (signedSource) {
    requireCloudSourceEnvelope(answer.at("envelope"));
    const Json& portable = answer.at("portable_request");
    if (!portable.is_object()) kCloudSourceObject.raise();
    // A temporary, made for the constructor's checks alone. It comes before the context check,
    // which compares its fields with those of this portable request.
    FiscalInvoiceReplacementSnapshot(request.scope().environment(), portable);
    // Every state that carries a signed part also carries its claim (checked above).
    requireCloudSourceContext(answer.at("source_context"), answer, request, portable, *expiresAt);
  }
  // The only way to a receipt here, reached after every check has passed. The answer is kept
  // whole, with nothing filled in or dropped.
  return CloudInvoiceReplacementSourceReceipt(answer);
}

Json CloudInvoiceReplacementSourceReceipt::values() const { return form_.values(); }

QString CloudInvoiceReplacementSourceReceipt::state() const {
  return originalText(values().at("state"));
}

// True for the one state only. A completed answer also carries a signed source but gives false
// here, so use hasSignedSource() to ask for the source.
bool CloudInvoiceReplacementSourceReceipt::qualified() const {
  return state() == QLatin1String("qualified");
}

bool CloudInvoiceReplacementSourceReceipt::hasSignedSource() const {
  // One key can stand for all three parts, because fromResponse accepts them only together. The
  // getters below rely on the same rule.
  return values().contains("envelope");
}

std::optional<QString> CloudInvoiceReplacementSourceReceipt::claimNo() const {
  // Kept in a local so that the test and the lookup read the same copy. No claim is found for
  // not_recorded, nor for a stopped answer that came without one.
  const Json kept = values();
  if (!kept.contains("claim_no")) return std::nullopt;
  return originalText(kept.at("claim_no"));
}

QString CloudInvoiceReplacementSourceReceipt::requestFingerprint() const {
  return originalText(values().at("request_fingerprint"));
}

std::optional<QString> CloudInvoiceReplacementSourceReceipt::envelope() const {
  const Json kept = values();
  if (!kept.contains("envelope")) return std::nullopt;
  return originalText(kept.at("envelope"));
}

std::optional<Json> CloudInvoiceReplacementSourceReceipt::portableRequest() const {
  // Not const, so that the part can be moved out instead of copied. It is this call's own copy,
  // and the receipt's kept form stays as it was.
  Json kept = values();
  if (!kept.contains("envelope")) return std::nullopt;
  return std::move(kept.at("portable_request"));
}

std::optional<Json> CloudInvoiceReplacementSourceReceipt::sourceContext() const {
  Json kept = values();
  if (!kept.contains("envelope")) return std::nullopt;
  return std::move(kept.at("source_context"));
}

// --- The reference

QString originalDocumentReference(const QString& text) {
  // Crockford's base 32 digits, which leave out I, L, O and U. With 26 of them the result has the
  // form of a ULID, but it is derived from the text: equal texts give equal references, and it
  // carries no time.
  static constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const std::string utf8 = fiscalUtf8(text);
  // The hash reads the UTF-8 bytes through a view, so the string above must stay alive during the
  // call.
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(utf8.data(), qsizetype(utf8.size())), QCryptographicHash::Sha256);
  // Takes the first 16 of the 32 digest bytes, most significant first. The type is unsigned so
  // that the right shifts below bring in zeros.
  unsigned __int128 value = 0;
  // The cast matters where char is signed: a byte such as 0xF0 would otherwise widen to a negative
  // number, and its leading ones would overwrite the bytes already gathered.
  for (int i = 0; i < 16; ++i) value = (value << 8) | static_cast<unsigned char>(digest[i]);
  // 26 digits of 5 bits hold 130 bits: the first digit carries only the top 3.
  QString reference(26, QChar(u'0'));
  // Fills from the right, the lowest five bits first. A value of 37 gives 37 & 31 = 5 for the last
  // digit, then 37 >> 5 = 1 for the one before, so the reference ends in "15" after 24 zeros.
  for (int i = 25; i >= 0; --i) {
    reference[i] = QLatin1Char(kCrockford[static_cast<int>(value & 31u)]);
    value >>= 5;
  }
  return reference;
}

}  // namespace pos
