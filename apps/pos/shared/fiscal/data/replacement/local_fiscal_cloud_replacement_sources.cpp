// The sources of a full invoice that replaces, offline, a simplified one the cloud service issued:
// the service's signed claim verified by the core together with the terminal's own current
// authority, once the claim, the saved command, the issuer and that authority agree with the
// chain. They read and never write.
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cloud_replacement_sources.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_replacement_source_parts.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using CloudSourceJson = nlohmann::ordered_json;

// Size limit for the claim's canonical text. The replacement body gets four times as much (262144
// = 4 x 65536), and that larger limit also applies to the canonical texts compared below.
constexpr qint64 kCloudSourceClaimBudget = 65536;
constexpr qint64 kCloudSourceReplacementBudget = 262144;
constexpr qsizetype kCloudSourceCommandKeyBytes = 160;

// Later code relies on this not returning: optionals are dereferenced right after a check that
// ends here.
[[noreturn]] void failCloudSource(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// The canonical text of a value; an unbounded comparison never fails on size first.
std::string cloudSourceCanonical(const CloudSourceJson& value) {
  // An ordered_json equality is sensitive to member order, so the same object written in another
  // order would differ. Comparing canonical texts removes that difference.
  return fiscalCanonicalJsonUtf8(value, kCloudSourceReplacementBudget);
}

bool isCloudSourceText(const CloudSourceJson& object, const char* key, const QString& text) {
  return isFiscalTextMember(object, key, fiscalUtf8(text));
}

// A text member, or nothing.
std::optional<QString> cloudSourceText(const CloudSourceJson& object, const char* key) {
  // An absent member reads as null here, so absent, null and non-string values all give nothing,
  // and the callers refuse on that.
  const CloudSourceJson value = fiscalMemberOrNull(object, key);
  if (!value.is_string()) return std::nullopt;
  return fiscalText(value.get_ref<const std::string&>());
}

// A strict UTC instant member of the claim, or nothing.
std::optional<FiscalInstant> cloudSourceInstant(const CloudSourceJson& object, const char* key) {
  const std::optional<QString> text = cloudSourceText(object, key);
  if (!text) return std::nullopt;
  return readFiscalReceiptInstant(*text);
}

qint64 cloudSourceMicros(const FiscalInstant& instant) { return instant.microsecondsSinceEpoch(); }

// The command key as the service keeps it: 1..160 UTF-8 bytes, nothing to trim.
bool isCloudSourceCommandKey(const QString& key) {
  // The limit counts encoded bytes, not characters: 100 two-byte letters make 200 bytes and are
  // refused, while 160 ASCII letters pass. A key that trimming would change is refused rather than
  // trimmed, because it must match the claim's key exactly.
  const qsizetype bytes = key.toUtf8().size();
  return bytes > 0 && bytes <= kCloudSourceCommandKeyBytes && posTrim(key) == key;
}

// The current authorization the core verifies beside the claim.
CloudSourceJson cloudSourceCurrentAuthorization(const QString& envelope,
                                                const CloudSourceJson& trustedKeys,
                                                const FiscalGrantExpectation& expectation) {
  // Both verifications build this object. They differ in where the envelope comes from and in the
  // expectation: the installation's present anchor for a new replacement, the grant's own clock
  // for a recorded one.
  return CloudSourceJson{{"envelope", fiscalUtf8(envelope)},
                         {"trusted_keys", trustedKeys},
                         {"expected", expectation.toJson()}};
}

// The request time as the core reads it; a value without that form is refused as the time it is.
QString cloudSourceNow(const FiscalInstant& instant, const char* refusal) {
  // The instant is rebuilt as UTC from its microseconds first, because a recorded issue time may
  // be read with a zone offset: 12:00+02:00 is passed on as 10:00 UTC.
  const std::optional<QString> text =
      fiscalRequestInstantText(FiscalInstant::utc(cloudSourceMicros(instant)));
  if (!text) failCloudSource(refusal);
  return *text;
}

}  // namespace

// Compares two parts of the replacement with the grant's registration: the original document
// supplies the tax identifier, legal name and system identity, the original invoice supplies the
// address. Both the live and the recorded verification call it, each with the grant that applies
// to it.
void LocalFiscalCloudReplacementSources::requireCloudReplacementIssuer(
    const nlohmann::ordered_json& replacement, const FiscalVerifiedGrant& grant) {
  const LocalFiscalRegistration& registration = grant.registration();
  const CloudSourceJson document = fiscalMemberOrNull(replacement, "original_document");
  const CloudSourceJson invoice = fiscalMemberOrNull(replacement, "original_invoice");
  const CloudSourceJson identity = fiscalMemberOrNull(document, "system_identity");
  const CloudSourceJson registered = registration.systemIdentity();
  // The registered value has to be a string, so a member missing or null on both sides does not
  // count as a match.
  const auto sameIdentityMember = [&identity, &registered](const char* key) {
    const CloudSourceJson mine = fiscalMemberOrNull(registered, key);
    return identity.contains(key) && mine.is_string() && identity.at(key) == mine;
  };
  if (!document.is_object() || !invoice.is_object() || !identity.is_object() ||
      !isCloudSourceText(document, "issuer_tax_identifier_snapshot",
                         registration.scope().issuerTaxIdentifier()) ||
      !isCloudSourceText(document, "issuer_legal_name_snapshot", registration.issuerLegalName()) ||
      cloudSourceCanonical(fiscalMemberOrNull(invoice, "issuer_address_snapshot")) !=
          cloudSourceCanonical(registration.issuerAddressSnapshot()) ||
      !sameIdentityMember("producer_tax_identifier") || !sameIdentityMember("system_id")) {
    failCloudSource("Cloud original issuer differs from current registration");
  }
}

// Used twice by the live verification: the transaction's grant against the stored one, then the
// stored one against its second reading. The clock anchor (boot count and elapsed time) is part of
// the comparison, so an authorization renewed for the same employee with a later end counts as a
// different authority. Capabilities are left out, and the caller checks them on the stored grant.
bool LocalFiscalCloudReplacementSources::sameCloudReplacementAuthority(
    const FiscalVerifiedGrant& one, const FiscalVerifiedGrant& other) {
  const LocalFiscalAuthorization& a = one.authorization();
  const LocalFiscalAuthorization& b = other.authorization();
  return one.staffNo() == other.staffNo() && one.nonce() == other.nonce() &&
         one.registration().encode() == other.registration().encode() &&
         a.authorizationNo() == b.authorizationNo() && a.fingerprint() == b.fingerprint() &&
         a.confirmedAt() == b.confirmedAt() && a.validUntil() == b.validUntil() &&
         a.bootCount() == b.bootCount() && a.elapsedMillis() == b.elapsedMillis() &&
         one.credentialPath() == other.credentialPath() &&
         one.credentialRevision() == other.credentialRevision() &&
         one.declarationVersion() == other.declarationVersion();
}

QCoro::Task<void> LocalFiscalCloudReplacementSources::requireCloudReplacementTransaction(
    QString staffNo, PosTransaction* transaction) {
  const char* const outside = "Cloud replacement requires its current business transaction";
  if (!transaction || !transaction->isOpen()) failCloudSource(outside);
  // An open handle alone does not show that a transaction is running. SQLite leaves autocommit
  // mode between BEGIN and COMMIT, so a true answer here means that writes would not belong to one
  // transaction.
  std::function<bool(PosSqlConnection&)> step = [](PosSqlConnection& c) {
    return c.isAutocommit();
  };
  auto asking = transaction->run(std::move(step));
  const bool autocommit = co_await asking;
  // The authority check and the employee check come after the await, so they judge the state at
  // resumption and not the state before the connection was asked.
  if (autocommit || !authority_()) failCloudSource(outside);
  requireCurrentStaff(staffNo);
}

// Runs in three phases: match the claim to the command, fix the stored authority and time and ask
// the core, then read the authority and the clock again. The last phase is needed because the
// employee, the installation or the time may have moved on while the task was suspended. The
// core's answer is returned only if both readings agree.
QCoro::Task<FiscalCloudInvoiceReplacementSource>
LocalFiscalCloudReplacementSources::verifyCloudInvoiceReplacementSource(
    LocalFiscalScope scope, LocalBusinessAuthority& authority, QString claimNo, QString envelope,
    nlohmann::ordered_json expected, QString originalDocumentNo, nlohmann::ordered_json replacement,
    QString requestFingerprint, QString commandKey, QString staffNo, PosTransaction* transaction) {
  auto entering = requireCloudReplacementTransaction(staffNo, transaction);
  co_await entering;
  scope.validate();
  validateFiscalReference(staffNo);
  validateFiscalReference(originalDocumentNo);
  if (!isFiscalUlid(claimNo) || !isCloudSourceCommandKey(commandKey) ||
      !isFiscalFingerprint(requestFingerprint)) {
    failCloudSource("Independent cloud replacement command is invalid");
  }
  // Writing the arguments as canonical text enforces the size limits, and reading that text back
  // gives the copies used from here on. The checks and the core therefore see the same values; use
  // `claim` and `request` below, not the arguments.
  const CloudSourceJson claim =
      readFiscalJson(fiscalCanonicalJsonUtf8(expected, kCloudSourceClaimBudget));
  const CloudSourceJson request =
      readFiscalJson(fiscalCanonicalJsonUtf8(replacement, kCloudSourceReplacementBudget));
  const CloudSourceJson original = fiscalMemberOrNull(claim, "original");
  // The claim has to repeat every identifier of the command: scope, employee, claim number,
  // command key, request fingerprint and original document number. Without this, a genuine claim
  // made for one command could be used for another.
  if (cloudSourceCanonical(fiscalMemberOrNull(claim, "scope")) !=
          cloudSourceCanonical(scope.toJson()) ||
      !isCloudSourceText(claim, "staff_no", staffNo) ||
      !isCloudSourceText(claim, "claim_no", claimNo) ||
      !isCloudSourceText(claim, "command_key", commandKey) ||
      !isCloudSourceText(claim, "request_fingerprint", requestFingerprint) ||
      !original.is_object() || !isCloudSourceText(original, "document_no", originalDocumentNo)) {
    failCloudSource("Cloud replacement differs from its saved command");
  }

  auto finding = installation(scope, transaction);
  const POSFiscalInstallation row = co_await finding;
  auto proving = verifyStoredGrant(scope, row, transaction);
  const FiscalVerifiedGrant stored = co_await proving;
  auto granted = requireCloudReplacementTransaction(staffNo, transaction);
  co_await granted;
  // `authority.grant` is what the business transaction started with, `stored` is what the
  // installation holds now. They must be the same authority, belong to this employee and include
  // "issue"; the "fiscal.replace" business capability is required separately below.
  if (row.suspended || !stored.capabilities().contains(QStringLiteral("issue")) ||
      stored.staffNo() != staffNo || !sameCloudReplacementAuthority(authority.grant, stored)) {
    failCloudSource("Current cloud replacement authority differs");
  }
  const LocalFiscalAuthorization& storedAuthorization = stored.authorization();
  chain_.requireBusinessCapabilities(stored, {QStringLiteral("fiscal.replace")});
  auto unsealed = unsealed_.requireUnsealedBusinessAuthority(
      scope, storedAuthorization.authorizationNo(), transaction);
  co_await unsealed;
  requireCloudReplacementIssuer(request, stored);

  // The clock reading starts from the later of the two known elapsed times: with 5000 ms in the
  // transaction and 5200 ms in the installation row, 5200 is passed.
  auto reading = trustedNow(row, std::max(authority.elapsedMillis, row.lastElapsedMillis));
  const TrustedReading first = co_await reading;
  const QString currentEnvelope =
      fiscalOfflineAuthorizationEnvelope(readFiscalJson(row.registrationJson));
  const CloudSourceJson current = cloudSourceCurrentAuthorization(
      currentEnvelope, trustedKeys(), fiscalInstalledGrantExpectation(scope, staffNo, stored, row));
  const FiscalCloudInvoiceReplacementSnapshot snapshot(
      envelope, trustedKeys(), claim, request, current,
      cloudSourceNow(first.at, "Cloud replacement operation time differs"));

  const std::optional<FiscalInstant> qualified = cloudSourceInstant(claim, "qualified_at_utc");
  const std::optional<FiscalInstant> validUntil = cloudSourceInstant(claim, "valid_until_utc");
  const qint64 occurred = cloudSourceMicros(authority.occurredAt);
  // The operation time may equal the lower bounds and the clock reading, but not the claim's end.
  // With a claim qualified at 10:00 and valid until 11:00, and a reading of 10:30, both 10:00 and
  // 10:30 pass and 10:31 fails; 11:00 fails whatever the reading. The missing-value tests must
  // stay first, since the later terms dereference both optionals.
  if (!qualified || !validUntil || !authority.occurredAt.isUtc() ||
      occurred < cloudSourceMicros(storedAuthorization.confirmedAt()) ||
      occurred < cloudSourceMicros(*qualified) || occurred > cloudSourceMicros(first.at) ||
      occurred >= cloudSourceMicros(*validUntil)) {
    failCloudSource("Cloud replacement operation time differs");
  }

  // The answer is held locally until the checks below pass; on its own it does not show that the
  // authority still stands.
  auto asking = core_->verifyCloudInvoiceReplacementSource(snapshot);
  FiscalCloudInvoiceReplacementSource source = co_await asking;

  auto answered = requireCloudReplacementTransaction(staffNo, transaction);
  co_await answered;
  auto refinding = installation(scope, transaction);
  const POSFiscalInstallation again = co_await refinding;
  auto reproving = verifyStoredGrant(scope, again, transaction);
  const FiscalVerifiedGrant reverified = co_await reproving;
  // The second reading must match the first in registration text, authorization fingerprint and
  // grant. The last term ties the core's answer to the grant stored now, so a proof made for
  // another authorization is refused.
  if (again.suspended || again.registrationJson != row.registrationJson ||
      again.authorizationFingerprint != row.authorizationFingerprint ||
      !sameCloudReplacementAuthority(stored, reverified) ||
      source.currentAuthorizationFingerprint() != reverified.authorization().fingerprint()) {
    failCloudSource("Cloud replacement authority changed during validation");
  }
  // Asked again with the authorization number just read, because the first answer dates from
  // before the core was called.
  auto stillUnsealed = unsealed_.requireUnsealedBusinessAuthority(
      scope, reverified.authorization().authorizationNo(), transaction);
  co_await stillUnsealed;
  // The second reading starts no earlier than the first one's elapsed time. It also catches a
  // claim that ran out during the core's work: begun at 10:59:59 and answered at 11:00:00, a claim
  // valid until 11:00:00 is refused.
  auto rereading =
      trustedNow(again, std::max(first.reading.elapsedMillis, again.lastElapsedMillis));
  const TrustedReading second = co_await rereading;
  if (cloudSourceMicros(second.at) < cloudSourceMicros(*qualified) ||
      cloudSourceMicros(second.at) >= cloudSourceMicros(*validUntil)) {
    failCloudSource("Cloud replacement source expired during validation");
  }
  auto leaving = requireCloudReplacementTransaction(staffNo, transaction);
  co_await leaving;
  // Written only after every check has passed, so a refusal leaves the caller's elapsed time as it
  // was.
  authority.elapsedMillis = second.reading.elapsedMillis;
  co_return source;
}

// Unlike the live verification, this one reads no clock and accepts a null transaction: time and
// authority come from the record and its operation. The current employee only needs to be a valid
// reader and need not be the one who issued the replacement.
QCoro::Task<FiscalCloudInvoiceReplacementSource>
LocalFiscalCloudReplacementSources::verifyRecordedCloudInvoiceReplacementSource(
    LocalFiscalScope scope, QString envelope, nlohmann::ordered_json expected,
    nlohmann::ordered_json replacement, POSBusinessOperation operation, POSFiscalRecord record,
    PosTransaction* transaction) {
  // Taken before the first await, so that the closing check detects a change of employee during
  // the verification.
  const QString staffNo = staffNumber_();
  if (!authority_()) failCloudSource("Historical cloud replacement requires a current reader");
  requireCurrentStaff(staffNo);
  if (operation.scopeKey != scope.scopeKey() ||
      operation.operationType != QLatin1String("fiscal.replace")) {
    failCloudSource("Historical cloud source requires its sole fiscal core");
  }
  // The record is verified again by its key and must equal the one passed in. Its source fact
  // reference must name this operation, which ties the two arguments together. From here on
  // `verified` is used.
  auto verifying = records_.verifyOriginal(scope, record.operationKey, transaction);
  const POSFiscalRecord verified = co_await verifying;
  if (originalRecordJson(verified) != originalRecordJson(record) ||
      verified.sourceFactReference != operation.operationKey) {
    failCloudSource("Historical cloud replacement original changed");
  }

  auto proving =
      sourceAuthority_.verifyOriginalBusinessSourceAuthority(scope, operation, transaction);
  const FiscalVerifiedGrant grant = co_await proving;
  const LocalFiscalAuthorization& authorization = grant.authorization();
  const LocalFiscalRegistration& registration = grant.registration();
  const CloudSourceJson payload = readFiscalJson(operation.payloadJson);
  const CloudSourceJson recordedAuthorization =
      fiscalMemberOrNull(payload, "offline_authorization");
  const CloudSourceJson snapshotJson = readFiscalJson(verified.snapshotJson);
  const CloudSourceJson document = fiscalMemberOrNull(snapshotJson, "document");
  const std::optional<FiscalInstant> issued = readFiscalZonedInstant(verified.invoiceIssuedAt);
  const std::optional<QString> occurredText = cloudSourceText(payload, "occurred_at_utc");
  const std::optional<FiscalInstant> occurred =
      occurredText ? readFiscalZonedInstant(*occurredText) : std::nullopt;
  const std::optional<FiscalInstant> qualified = cloudSourceInstant(expected, "qualified_at_utc");
  const std::optional<FiscalInstant> validUntil = cloudSourceInstant(expected, "valid_until_utc");
  // The core reads the issue instant to the millisecond; any finer part is not that instant.
  const bool issuedToTheMillisecond = issued && issued->hasWholeMilliseconds();
  // The issue time has to agree in three places: the record's text and the payload's
  // "occurred_at_utc" to the microsecond, and the operation's column in milliseconds. An issue
  // time of 10:00:00.123 can pass, while 10:00:00.123456 is refused. The claim's window includes
  // its start and excludes its end, as in the live verification. The snapshot must also carry the
  // same authorization as the operation's payload.
  if (!issuedToTheMillisecond || !occurred || !qualified || !validUntil ||
      cloudSourceMicros(*issued) != cloudSourceMicros(*occurred) ||
      anchorMillis(*issued) != operation.occurredAtMillis ||
      cloudSourceMicros(*issued) < cloudSourceMicros(*qualified) ||
      cloudSourceMicros(*issued) >= cloudSourceMicros(*validUntil) ||
      !grant.capabilities().contains(QStringLiteral("issue")) ||
      !isCloudSourceText(snapshotJson, "offline_authorization_fingerprint",
                         authorization.fingerprint()) ||
      cloudSourceCanonical(fiscalMemberOrNull(snapshotJson, "offline_authorization")) !=
          cloudSourceCanonical(recordedAuthorization) ||
      !isCloudSourceText(document, "issuer_tax_identifier_snapshot", scope.issuerTaxIdentifier()) ||
      !isCloudSourceText(document, "issuer_legal_name_snapshot", registration.issuerLegalName()) ||
      !isFiscalTextMember(document, "sif_mode_snapshot", "verifactu") ||
      cloudSourceCanonical(fiscalMemberOrNull(document, "system_identity")) !=
          cloudSourceCanonical(registration.systemIdentity())) {
    failCloudSource("Historical cloud replacement issuance authority differs");
  }
  // Checked against the registration in the recorded grant, so a later change to the terminal's
  // registration does not affect an older replacement.
  requireCloudReplacementIssuer(replacement, grant);

  const CloudSourceJson current =
      cloudSourceCurrentAuthorization(fiscalOfflineAuthorizationEnvelope(payload), trustedKeys(),
                                      fiscalRecordedGrantExpectation(scope, grant));
  // The core is given the issue instant as its time, not the present. A claim valid until 11:00
  // and used at 10:30 can thus still be proven days later.
  const FiscalCloudInvoiceReplacementSnapshot snapshot(
      envelope, trustedKeys(), expected, replacement, current,
      cloudSourceNow(*issued, "Historical cloud replacement issuance authority differs"));
  auto asking = core_->verifyCloudInvoiceReplacementSource(snapshot);
  FiscalCloudInvoiceReplacementSource source = co_await asking;
  // Ties the core's answer to the grant the operation was recorded under; a proof that names
  // another authorization is refused.
  if (source.currentAuthorizationFingerprint() != authorization.fingerprint()) {
    failCloudSource("Historical cloud replacement proof differs");
  }
  requireCurrentStaff(staffNo);
  co_return source;
}

}  // namespace pos
