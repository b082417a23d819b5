// The sources of a full invoice that replaces a simplified one issued here for a cash sale, and
// of an order created in the older form: proven against the chain and the signed authority
// before they are relied on. They read and never write.
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_replacement_sources.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_replacement_source_parts.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ReplacementSourceJson = nlohmann::ordered_json;

// The value is 2^53 - 1, and every integer up to it is exact in an IEEE double. The bound is
// inclusive: the legacy check below accepts 9007199254740991 and refuses 9007199254740992.
constexpr qint64 kReplacementSourceMaxSequence = 9007199254740991;

// Never returns, so a caller can end a branch with it and rely on the checked condition
// afterwards. The text is read as Latin-1, so messages must stay within that character set.
[[noreturn]] void failReplacementSource(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Both invoice verifiers build their request here, so the core sees one shape whether the grant is
// the installed one or the one behind a recorded operation. Only the values differ: the operation
// key and envelope come from the arguments and the installation row in one case, and from the
// stored operation in the other.
ReplacementSourceJson replacementSourceRequest(const QString& operationKey,
                                               const QString& fiscalOperationKey,
                                               const QString& envelope,
                                               const FiscalGrantExpectation& expectation,
                                               const ReplacementSourceJson& recipient) {
  return ReplacementSourceJson{{"operation_key", fiscalUtf8(operationKey)},
                               {"fiscal_operation_key", fiscalUtf8(fiscalOperationKey)},
                               {"envelope", fiscalUtf8(envelope)},
                               {"expected", expectation.toJson()},
                               {"recipient", recipient}};
}

// Ties the core's answer to one exact grant by its fingerprint. A source that proves correctly but
// names another grant gives false.
bool replacementSourceNames(const FiscalOriginalCashInvoiceReplacementSource& source,
                            const QString& fingerprint) {
  return isFiscalTextMember(source.values(), "replacement_grant_fingerprint",
                            fiscalUtf8(fingerprint));
}

// The core's proof of the source, once it names the grant that allows the replacement.
QCoro::Task<FiscalOriginalCashInvoiceReplacementSource> replacementSourceProven(
    std::shared_ptr<FiscalCoreService> core, FiscalOriginalCashInvoiceReplacementSnapshot snapshot,
    QString grantFingerprint, const char* changed) {
  // The core pointer, snapshot and fingerprint are taken by value so that the coroutine frame owns
  // them while it is suspended. `changed` is a bare pointer and is read after the await, so it
  // must outlive the task; both callers pass string literals.
  auto asking = core->verifyOriginalCashInvoiceReplacementSource(snapshot);
  FiscalOriginalCashInvoiceReplacementSource source = co_await asking;
  if (!replacementSourceNames(source, grantFingerprint)) failReplacementSource(changed);
  co_return source;
}

// Whether a legacy creation's payload is an object whose facts object has no source snapshot.
bool isLegacyOrderCreatePayload(const QString& payload) {
  // Only a PosFormatError from parsing counts as "not legacy"; any other exception passes through
  // to the caller.
  ReplacementSourceJson body;
  try {
    body = readFiscalJson(payload);
  } catch (const PosFormatError&) {
    return false;
  }
  // The member is looked up before the body is known to be an object; the shape is judged in the
  // return below. The test is for the key, not its value: {"facts":{}} gives true, while
  // {"facts":{"source_order_snapshot":null}} and {"facts":[]} give false.
  const ReplacementSourceJson facts = fiscalMemberOrNull(body, "facts");
  return body.is_object() && facts.is_object() && !facts.contains("source_order_snapshot");
}

}  // namespace

// Reads offline_authorization.envelope from an installation's registration or from a recorded
// operation's payload.
QString fiscalOfflineAuthorizationEnvelope(const nlohmann::ordered_json& document) {
  const ReplacementSourceJson envelope =
      fiscalMemberOrNull(fiscalMemberOrNull(document, "offline_authorization"), "envelope");
  // Must come before get_ref, which throws on a value that is not a string. An absent, null or
  // numeric envelope therefore yields an empty QString, not an error.
  if (!envelope.is_string()) return {};
  return fiscalText(envelope.get_ref<const std::string&>());
}

// For a replacement made now: the boot count and elapsed time come from the installation row, and
// the staff number from the caller. Only the nonce is taken from the grant.
FiscalGrantExpectation fiscalInstalledGrantExpectation(const LocalFiscalScope& scope,
                                                       const QString& staffNo,
                                                       const FiscalVerifiedGrant& grant,
                                                       const POSFiscalInstallation& installation) {
  return FiscalGrantExpectation(scope, staffNo, grant.nonce(), installation.bootCount,
                                installation.authorizationElapsedMillis);
}

// For an operation already recorded: staff, nonce, boot count and elapsed time all come from the
// proven grant, so later changes to the installation row do not alter the expectation.
FiscalGrantExpectation fiscalRecordedGrantExpectation(const LocalFiscalScope& scope,
                                                      const FiscalVerifiedGrant& grant) {
  const LocalFiscalAuthorization& authorization = grant.authorization();
  return FiscalGrantExpectation(scope, grant.staffNo(), grant.nonce(), authorization.bootCount(),
                                authorization.elapsedMillis());
}

// Proves the source for a replacement issued under the installed grant. The chain's copy of the
// original, the stored grant, the caller's authority and the operation time must all agree before
// the core is asked.
QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
LocalFiscalCashReplacementSources::verifyOriginalCashInvoiceReplacementSource(
    LocalFiscalScope scope, LocalBusinessAuthority authority, nlohmann::ordered_json cash,
    QString fiscalOperationKey, QString operationKey, POSFiscalRecord record,
    nlohmann::ordered_json recipient, PosTransaction* transaction) {
  // Kept in a local because the method suspends many times. The same number is checked again
  // before returning, so a change of staff during the awaits fails the proof.
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  validateFiscalReference(operationKey);
  validateFiscalReference(fiscalOperationKey);
  auto verifying = records_.verifyOriginal(scope, record.operationKey, transaction);
  const POSFiscalRecord verified = co_await verifying;
  // The caller's record is compared with the verified one through their JSON form, and the
  // verified text is what goes into the snapshot.
  const QString originalJson = originalRecordJson(verified);
  if (originalJson != originalRecordJson(record)) {
    failReplacementSource("Original replacement source changed");
  }

  auto finding = installation(scope, transaction);
  const POSFiscalInstallation row = co_await finding;
  auto proving = verifyStoredGrant(scope, row, transaction);
  const FiscalVerifiedGrant stored = co_await proving;
  chain_.requireBusinessCapabilities(stored, {QStringLiteral("fiscal.replace")});
  const LocalFiscalAuthorization& storedAuthorization = stored.authorization();
  // Equal staff is not enough: the caller's authority must carry the same authorization
  // fingerprint as the stored grant, so one obtained under an earlier grant is refused.
  if (!stored.capabilities().contains(QStringLiteral("issue")) ||
      authority.grant.staffNo() != staffNo ||
      authority.grant.authorization().fingerprint() != storedAuthorization.fingerprint()) {
    failReplacementSource("Current replacement issuance authority differs");
  }
  if (row.suspended) failReplacementSource("Fiscal installation is suspended");
  auto unsealed = unsealed_.requireUnsealedBusinessAuthority(
      scope, storedAuthorization.authorizationNo(), transaction);
  co_await unsealed;

  auto reading = clock_->read();
  const FiscalClockReading now = co_await reading;
  const FiscalInstant trusted =
      trustedTime(row.confirmedAtMillis, row.validUntilMillis, row.bootCount,
                  row.authorizationElapsedMillis, row.lastElapsedMillis, now);
  const qint64 occurred = authority.occurredAt.microsecondsSinceEpoch();
  // Compared in microseconds, with the confirmation and trusted times inclusive and the expiry
  // exclusive. With confirmation at 10:00, trusted time 12:00 and expiry 18:00, an operation at
  // 10:00 or 12:00 passes and one a microsecond after 12:00 fails. At exactly 18:00 it fails even
  // if trusted time has reached 18:00.
  if (occurred < storedAuthorization.confirmedAt().microsecondsSinceEpoch() ||
      occurred > trusted.microsecondsSinceEpoch() ||
      occurred >= storedAuthorization.validUntil().microsecondsSinceEpoch()) {
    failReplacementSource("Current replacement operation time differs");
  }

  const QString envelope = fiscalOfflineAuthorizationEnvelope(readFiscalJson(row.registrationJson));
  const FiscalGrantExpectation expectation =
      fiscalInstalledGrantExpectation(scope, staffNo, stored, row);
  const FiscalOriginalCashInvoiceReplacementSnapshot snapshot(
      scope, trustedKeys(), originalJson, cash,
      replacementSourceRequest(operationKey, fiscalOperationKey, envelope, expectation, recipient));
  auto asking = replacementSourceProven(core_, snapshot, storedAuthorization.fingerprint(),
                                        "Verified replacement authority changed");
  FiscalOriginalCashInvoiceReplacementSource source = co_await asking;
  requireCurrentStaff(staffNo);
  co_return source;
}

// Proves the source again for a replacement already recorded. Authority comes from the operation
// itself, so this method reads neither the installation row nor the clock, and the operation time
// is not compared here.
QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
LocalFiscalCashReplacementSources::verifyRecordedCashInvoiceReplacementSource(
    LocalFiscalScope scope, nlohmann::ordered_json cash, QString fiscalOperationKey,
    POSFiscalRecord record, nlohmann::ordered_json recipient, POSBusinessOperation operation,
    PosTransaction* transaction) {
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  if (operation.operationType != QLatin1String("fiscal.replace")) {
    failReplacementSource("Recorded replacement source requires its shared core");
  }
  auto verifying = records_.verifyOriginal(scope, record.operationKey, transaction);
  const POSFiscalRecord verified = co_await verifying;
  const QString originalJson = originalRecordJson(verified);
  if (originalJson != originalRecordJson(record)) {
    failReplacementSource("Recorded replacement F2 changed");
  }

  // The grant is derived from the stored operation, and its fingerprint is the one the core's
  // answer must name below.
  auto proving =
      sourceAuthority_.verifyOriginalBusinessSourceAuthority(scope, operation, transaction);
  const FiscalVerifiedGrant grant = co_await proving;
  const QString envelope =
      fiscalOfflineAuthorizationEnvelope(readFiscalJson(operation.payloadJson));
  const LocalFiscalAuthorization& authorization = grant.authorization();
  const FiscalGrantExpectation expectation = fiscalRecordedGrantExpectation(scope, grant);
  const FiscalOriginalCashInvoiceReplacementSnapshot snapshot(
      scope, trustedKeys(), originalJson, cash,
      replacementSourceRequest(operation.operationKey, fiscalOperationKey, envelope, expectation,
                               recipient));
  auto asking = replacementSourceProven(core_, snapshot, authorization.fingerprint(),
                                        "Recorded replacement source proof differs");
  FiscalOriginalCashInvoiceReplacementSource source = co_await asking;
  requireCurrentStaff(staffNo);
  co_return source;
}

// Returns the grant behind an order.create whose payload lacks a source snapshot. The staff number
// is taken from the operation, so the proof succeeds only while that same person is the current
// staff.
QCoro::Task<FiscalVerifiedGrant>
LocalFiscalCashReplacementSources::verifyLegacyOriginalOrderCreateSourceAuthority(
    LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction) {
  scope.validate();
  const QString staffNo = operation.staffNo;
  requireCurrentStaff(staffNo);
  // Cheap checks on the operation's own fields run before any stored authority is read. Sequences
  // start at 1, so 0 is refused.
  if (operation.scopeKey != scope.scopeKey() ||
      operation.operationType != QLatin1String("order.create") || operation.operationSequence < 1 ||
      operation.operationSequence > kReplacementSourceMaxSequence ||
      !isLegacyOrderCreatePayload(operation.payloadJson)) {
    failReplacementSource("Original legacy order create source differs");
  }
  // The flags are positional: reordering the fields of the options type would change their meaning
  // here without a compile error.
  const LocalFiscalBusinessSourceAuthority::OriginalBusinessSourceOptions legacy{false, true};
  auto proving =
      sourceAuthority_.verifyOriginalBusinessSource(scope, operation, true, legacy, transaction);
  FiscalVerifiedGrant grant = co_await proving;
  // Can only be tested once the grant is proven, since the commitment is read from it. A grant
  // that carries one is refused even when the payload has the legacy shape.
  if (grant.catalogCommitment()) {
    failReplacementSource("Signed catalog order cannot use legacy closure source");
  }
  requireCurrentStaff(staffNo);
  co_return grant;
}

}  // namespace pos
