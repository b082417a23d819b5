// The service's side of the source claims on documents it issued, which a local F3 may replace:
// one claim per original document and server command key, prepared, then qualified with a
// signed part, or stopped. Nothing is really signed: the envelope only has the service's shape.
#include <QCryptographicHash>
#include <QDateTime>
#include <algorithm>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

using Claim = PosServiceDouble::State::FiscalUploads::SourceClaim;

// Counted from the prepare that created the claim. It also bounds how long a qualified part stays
// valid.
constexpr qint64 kSourceClaimLifetimeMs = qint64(24) * 3600 * 1000;
// The cast comes first so the product is computed in 64 bits: 30 days are 2,592,000,000 ms, more
// than a 32-bit int holds.
constexpr qint64 kSourceAuthorityExtraMs = qint64(30) * 24 * 3600 * 1000;

// The actions share one handler. Prepare and abandon can create a claim, qualify just moves one on
// from "preparing", and lookup changes nothing.
enum class SourceAction { prepare, qualify, abandon, lookup };

std::string sourceUtc(qint64 millis) {
  return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// URL alphabet without padding: the single byte 0xFF gives "_w", not "/w==".
std::string sourceBase64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// Digests the canonical form, so the order in which a sender writes its keys does not matter. A
// value without a canonical form digests as the empty string instead of failing.
std::string sourceDigest(const ordered_json& value) {
  return posDoubleSha256(posCanonicalJson(value).value_or(std::string()));
}

// The answer about one claim as it stands; "not_recorded" without one.
Answer sourceAnswer(const std::string& documentNo, const std::string& fingerprint,
                    const Claim* claim) {
  ordered_json answer{{"original_document_no", documentNo},
                      {"request_fingerprint", fingerprint},
                      {"state", claim ? claim->state : "not_recorded"},
                      {"replayed", false}};
  // A claim abandoned before it was prepared has no number, so the answer leaves out both members.
  // One stopped after its preparation still shows them.
  if (claim && !claim->claimNo.empty()) {
    answer["claim_no"] = claim->claimNo;
    answer["expires_at"] = sourceUtc(claim->expiresAtMillis);
  }
  // The signed part is null until qualification; its members then sit at the top level of the
  // answer, beside the state.
  if (claim && claim->signedPart.is_object()) {
    for (const auto& [key, value] : claim->signedPart.items()) answer[key] = value;
  }
  return ok(answer);
}

// The signed part of a qualified claim: the portable request the F3 is planned from, the
// context the claim binds and the envelope over it. Nothing when the service cannot vouch for
// the original (an installation or a document it does not know).
std::optional<ordered_json> qualifiedSourcePart(Ctx& c, const std::string& documentNo,
                                                const std::string& key, const Claim& claim,
                                                qint64 nowMillis) {
  const auto installation =
      c.state.fiscalInstallations.find(q(member(c.body, "installation_generation")).toStdString());
  const auto original = c.state.fiscal.cloudOriginals.find(documentNo);
  // Both iterators are tested before anything reads through them. Expiry is exclusive: at the very
  // millisecond of expiresAtMillis the claim is already refused. The caller turns an empty result
  // into a stopped claim, which a later qualify cannot revive.
  if (installation == c.state.fiscalInstallations.end() ||
      member(installation->second.scope, "installation_no") != member(c.body, "installation_no") ||
      original == c.state.fiscal.cloudOriginals.end() || nowMillis >= claim.expiresAtMillis) {
    return std::nullopt;
  }
  const ordered_json& document = member(original->second, "original_document");
  const ordered_json& country = member(c.body, "customer_tax_identifier_country");
  // A null country becomes an empty string, so both spellings give the same recipient_fingerprint
  // in the context.
  const ordered_json recipient{
      {"name", member(c.body, "customer_name")},
      {"identifier_type", member(c.body, "customer_tax_identifier_type")},
      {"identifier", member(c.body, "customer_tax_identifier")},
      {"identifier_country", country.is_null() ? ordered_json("") : country},
      {"address", member(c.body, "customer_address")}};
  const ordered_json portable{
      {"version", 1},
      {"original_document", document},
      {"original_invoice", member(original->second, "original_invoice")},
      {"original_tax_summaries", member(original->second, "original_tax_summaries")},
      {"recipient", recipient}};
  // Qualifying does not extend the claim: prepared at hour 0 and qualified at hour 2, the
  // candidates are hours 26 and 24, and 24 wins.
  const qint64 validUntil = std::min(nowMillis + kSourceClaimLifetimeMs, claim.expiresAtMillis);
  // Binds the claim to its request, recipient, original and portable plan through their digests,
  // so the portable request must be complete before this is built. The authority's own end is
  // counted from the claim's expiry, 31 days after preparation, not from validUntil.
  const ordered_json context{
      {"version", 1},
      {"origin", "server_accepted_claim"},
      {"scope", installation->second.scope},
      {"claim_no", claim.claimNo},
      {"original",
       {{"document_no", documentNo},
        {"issuer_tax_identifier", member(document, "issuer_tax_identifier_snapshot")},
        {"invoice_number", member(document, "document_number_text")},
        {"issued_date", member(document, "issued_date_snapshot")},
        {"installation_no", "cloud-installation-1"},
        {"record_reference", "cloud-record:" + documentNo},
        {"record_hash", member(document, "fiscal_record_hash")},
        {"record_sequence", 1},
        {"subsanation", ""},
        {"previous_rejection", ""}}},
      {"source_fingerprint", sourceDigest(original->second)},
      {"source_control_fingerprint", posDoubleSha256("control:" + claim.claimNo)},
      {"archive_fingerprint", posDoubleSha256("archive:" + documentNo)},
      {"acceptance_evidence_fingerprint", posDoubleSha256("acceptance:" + documentNo)},
      {"recipient_fingerprint", sourceDigest(recipient)},
      {"request_fingerprint", claim.requestFingerprint},
      {"portable_plan_fingerprint", sourceDigest(portable)},
      {"staff_no", claim.staffNo},
      {"command_key", key},
      {"portable_plan_version", 1},
      {"authority",
       {{"credential_path", "merchant_certificate"},
        {"credential_revision", 1},
        {"mandate_no", ""},
        {"mandate_revision", 0},
        {"evidence_fingerprint", posDoubleSha256("evidence:" + documentNo)},
        {"declaration_version", "1"},
        {"core_version", "1.0.0"},
        {"valid_until_utc", sourceUtc(claim.expiresAtMillis + kSourceAuthorityExtraMs)}}},
      {"qualified_at_utc", sourceUtc(nowMillis)},
      {"valid_until_utc", sourceUtc(validUntil)}};
  // Serialized once, so the payload and the signature field come from the same bytes. SHA-512
  // yields 64 bytes, the length of an Ed25519 signature, hence 86 characters once encoded.
  const QByteArray payload = QByteArray::fromStdString(posCompactJson(context));
  const ordered_json envelope{{"version", 1},
                              {"algorithm", "Ed25519"},
                              {"key_id", "cloud-source-1"},
                              {"payload", sourceBase64Url(payload)},
                              {"signature", sourceBase64Url(QCryptographicHash::hash(
                                                payload, QCryptographicHash::Sha512))}};
  return ordered_json{{"envelope", posCompactJson(envelope)},
                      {"portable_request", portable},
                      {"source_context", context}};
}

// Finds the claim by document and command key, applies the action if the claim's state allows it,
// and answers with the resulting state. An action that does not apply is no error: qualifying an
// unknown claim answers "not_recorded".
Answer replacementSource(Ctx& c, SourceAction action) {
  const std::string documentNo = s(c.args.value(0));
  const std::string key = c.request.header("Idempotency-Key").toStdString();
  if (key.empty() || !c.body.is_object()) {
    return error(422, "VALIDATION_ERROR", "A source request needs its body and command key");
  }
  // Covers the whole body, so each later action on a claim must repeat the body that created it.
  const std::string fingerprint = sourceDigest(c.body);
  auto& claims = c.state.fiscal.sourceClaims;
  // setCloudSourceClaimState builds the same slot from its arguments; the two must stay alike.
  const std::string slot = documentNo + ' ' + key;
  auto found = claims.find(slot);
  // Checked ahead of the switch, so a differing request changes nothing, whatever its action.
  if (found != claims.end() && found->second.requestFingerprint != fingerprint) {
    return error(409, "REPLACEMENT_SOURCE_REQUEST_DIFFERS",
                 "This command key belongs to another source request");
  }
  // Read once, so the expiry check and the qualification time refer to the same instant.
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  Claim* claim = found == claims.end() ? nullptr : &found->second;
  switch (action) {
    case SourceAction::prepare:
      // A repeated prepare returns the existing claim with its number and expiry unchanged, even
      // if it is stopped or qualified.
      if (!claim) {
        claim = &claims[slot];
        *claim = Claim{"preparing",
                       fingerprint,
                       s(c.staffNo),
                       posDoubleUlid(c.state.newId()),
                       now + kSourceClaimLifetimeMs,
                       nullptr};
      }
      break;
    case SourceAction::qualify:
      // A repeated qualify skips this and answers with the part stored the first time, including
      // its original timestamps.
      if (claim && claim->state == "preparing") {
        const std::optional<ordered_json> part =
            qualifiedSourcePart(c, documentNo, key, *claim, now);
        claim->state = part ? "qualified" : "stopped";
        if (part) claim->signedPart = *part;
      }
      break;
    case SourceAction::abandon:
      if (!claim) {
        // Leaves a stopped claim behind, so a prepare arriving later under this key finds it and
        // cannot start one.
        claim = &claims[slot];
        *claim = Claim{"stopped", fingerprint, s(c.staffNo), std::string(), 0, nullptr};
      } else if (claim->state == "preparing") {
        // Reached just from "preparing": a qualified claim stays qualified when abandoned.
        claim->state = "stopped";
      }
      break;
    case SourceAction::lookup:
      break;
  }
  return sourceAnswer(documentNo, fingerprint, claim);
}

}  // namespace

void addFiscalReplacementSourceRoutes(RouteTable& table) {
  constexpr const char* kSources = "/v2/pos/fiscal-documents/([^/]+)/replacement-sources/";
  const auto route = [&table, kSources](const char* action, SourceAction kind) {
    const std::string pattern = std::string(kSources) + action;
    // The kind is captured by value because the handler runs after this lambda's parameter is
    // gone.
    auto handler = [kind](Ctx& c) { return replacementSource(c, kind); };
    // The lookup reads the claim as it stands now, under the command's own key.
    if (kind == SourceAction::lookup) {
      table.addRead("POST", pattern.c_str(), Auth::staff, handler);
    } else {
      table.add("POST", pattern.c_str(), Auth::staff, handler);
    }
  };
  route("prepare", SourceAction::prepare);
  route("qualify", SourceAction::qualify);
  route("commands/abandon", SourceAction::abandon);
  route("commands/lookup", SourceAction::lookup);
}

// Stores the original under the given number, replacing an earlier one. Qualify reads it at that
// moment, so parts already signed keep the old content. Rejected input leaves the state untouched.
bool PosServiceDouble::addCloudInvoiceOriginal(const QString& documentNo,
                                               const QByteArray& originalJson) {
  const auto original = posParseJson(originalJson);
  if (documentNo.isEmpty() || !original || !original->is_object() ||
      !member(*original, "original_document").is_object()) {
    return false;
  }
  state_->fiscal.cloudOriginals[documentNo.toStdString()] = *original;
  return true;
}

// Forces an existing claim into "stopped" or "recovery_required". An unknown claim or another
// state returns false and changes nothing.
bool PosServiceDouble::setCloudSourceClaimState(const QString& documentNo,
                                                const QString& serverCommandKey,
                                                const QString& state) {
  auto& claims = state_->fiscal.sourceClaims;
  const auto found = claims.find(documentNo.toStdString() + ' ' + serverCommandKey.toStdString());
  if (found == claims.end()) return false;
  Claim& claim = found->second;
  if (state == u"stopped") {
    // Without number and expiry the claim answers like one abandoned before preparation;
    // "recovery_required" keeps both.
    claim.claimNo.clear();
    claim.expiresAtMillis = 0;
  } else if (state != u"recovery_required") {
    return false;
  }
  claim.state = state.toStdString();
  // Dropped for either state, so a lookup of a formerly qualified claim no longer returns its
  // envelope.
  claim.signedPart = nullptr;
  return true;
}

}  // namespace pos
