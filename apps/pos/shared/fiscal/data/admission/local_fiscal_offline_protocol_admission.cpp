// Admission of the finite offline protocols: the installed grant must list the protocol, the
// journal's active request of the current employee must be the accepted one that produced it,
// with the same protocols, and its envelope must verify again against the keys kept with it.
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/data/admission/local_fiscal_offline_protocol_admission.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Each finite offline protocol and the staff permissions it requires.
struct OfflineProtocolPermissionRow {
  QLatin1String tag;
  std::array<const char*, 2> permissions;  // the second may be null
};
// The closed set of accepted tags: offlineProtocolPermissions refuses a tag without a row here, so
// a new protocol needs its row before any admission by tag can succeed. The array size is part of
// the type and has to grow with it.
constexpr std::array<OfflineProtocolPermissionRow, 6> kOfflineProtocolPermissionTable{{
    {kOfflineCashPrepaymentV1, {"payment.create", nullptr}},
    {kOfflineCashPrepaymentRefundV1, {"payment.refund", nullptr}},
    {kOfflineCashRefundV2, {"payment.refund", nullptr}},
    {kOfflineCashFinalPrepaymentV1, {"order.fulfill", nullptr}},
    {kOfflinePrepaymentRoundingV1, {"order.fulfill", nullptr}},
    {kOfflinePrepaidConsumptionAdjustmentV2, {"order.void_item", "payment.refund"}},
}};

// Refusals are raised as PosStateError because hasOfflineProtocolAdmission turns that type into
// false; an error outside the types it catches would reach its caller as a failure.
[[noreturn]] void failAdmission(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Whether the installation's anchor holds exactly this envelope, in canonical form.
bool admissionAnchorsEnvelope(const QString& registrationJson, const QString& envelope) {
  // A PosError while reading either text counts as no match, so the caller reports the mismatch
  // with its own message.
  try {
    const Json anchored = fiscalMemberOrNull(
        fiscalMemberOrNull(readFiscalJson(registrationJson), "offline_authorization"), "envelope");
    // The anchored text is compared as it is stored, while the journal's envelope is parsed and
    // made canonical first. An anchor kept as a JSON object, or as text with different spacing,
    // therefore does not match.
    return anchored.is_string() && anchored.get_ref<const std::string&>() ==
                                       fiscalCanonicalJsonUtf8(readFiscalJson(envelope));
  } catch (const PosError&) {
    return false;
  }
}

}  // namespace

bool LocalFiscalOfflineProtocolAdmission::OfflineProtocolAdmission::same(
    const OfflineProtocolAdmission& other) const {
  // The request's id, revision and fingerprint count as well as the grant's, so a newly accepted
  // request for an unchanged grant still makes two admissions differ.
  return requestId == other.requestId && decisionRevision == other.decisionRevision &&
         requestFingerprint == other.requestFingerprint &&
         authorizationNo == other.authorizationNo &&
         authorizationFingerprint == other.authorizationFingerprint;
}

QSet<QString> LocalFiscalOfflineProtocolAdmission::offlineProtocolPermissions(const QString& tag) {
  for (const OfflineProtocolPermissionRow& row : kOfflineProtocolPermissionTable) {
    if (tag != row.tag) continue;
    QSet<QString> permissions;
    for (const char* permission : row.permissions) {
      // A null slot is skipped: kOfflineCashRefundV2 gives {payment.refund}, while
      // kOfflinePrepaidConsumptionAdjustmentV2 gives both order.void_item and payment.refund.
      if (permission) permissions.insert(QString::fromLatin1(permission));
    }
    return permissions;
  }
  throw PosFormatError(QStringLiteral("Unknown finite offline protocol"));
}

QCoro::Task<LocalFiscalOfflineProtocolAdmission::OfflineProtocolAdmission>
LocalFiscalOfflineProtocolAdmission::acceptedOfflineProtocolAdmission(PosTransaction& transaction,
                                                                      LocalFiscalScope scope,
                                                                      QSet<QString> permissions,
                                                                      bool production,
                                                                      std::optional<QString> tag) {
  consumerImplementation_.requireScope(scope);
  // Two of the tags must also pass the implementation's own check; the other four rest on the
  // grant's list further down. Without a tag, as in a composite admission outside the adjustment
  // protocol, this is skipped.
  if (tag &&
      (*tag == kOfflinePrepaidConsumptionAdjustmentV2 || *tag == kOfflinePrepaymentRoundingV1)) {
    consumerImplementation_.requireOfflineProtocol(scope, *tag);
  }
  // The flag comes from the caller, so the scope is compared again: production set for a scope of
  // another environment is refused before anything is awaited.
  if (production && (scope.environment() != QLatin1String("production") ||
                     !consumerImplementation_.reviewedReleaseDigest())) {
    failAdmission("Complete production implementation required");
  }
  // This and the later reads are given the caller's transaction, so the authority, installation,
  // grant and journal request are judged within the one transaction the command runs in.
  auto checking = chain_.checkCurrentBusinessAuthority(scope, permissions, &transaction);
  co_await checking;
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  auto granting = verifyStoredGrant(scope, row, &transaction);
  const FiscalVerifiedGrant grant = co_await granting;
  // An empty optional compares unequal to the tag, so an admission without a tag passes here.
  if (tag == kOfflinePrepaymentRoundingV1 &&
      !grant.capabilities().contains(QStringLiteral("issue"))) {
    failAdmission("Tax-only rounding requires actual issuance authority");
  }
  const std::optional<FiscalOfflineProtocolSupport> protocols = grant.offlineProtocols();
  // In production the whole set of cash consumers must be granted even when a single tag is asked
  // for; elsewhere it is enough that the grant lists that tag, or has any protocol list when no
  // tag is given.
  if (!protocols || (tag && !protocols->contains(*tag)) ||
      (production && !protocols->hasCompleteCashConsumers())) {
    failAdmission("Original grant has no exact finite offline graph");
  }

  SqlFiscalAuthorizationJournal journal(database_, handover_);
  const QString staffNo = staffNumber_();
  auto reading = journal.active(scope, staffNo, &transaction);
  const std::optional<POSFiscalAuthorizationRequest> request = co_await reading;
  // An accepted request for an earlier authorization fails on the number. The envelope is
  // dereferenced below, which relies on this check.
  if (!request || request->status != QLatin1String("accepted") || !request->envelope ||
      request->authorizationNo != grant.authorization().authorizationNo()) {
    failAdmission("Current accepted original protocol confirmation required");
  }
  const FiscalAuthorizationRequest asked =
      SqlFiscalAuthorizationJournal::restore(*request, scope, staffNo);
  // What was asked for must equal what was signed: a grant listing more or fewer protocols than
  // its request is refused, even if the tag is in both.
  if (!asked.offlineProtocols() || !asked.offlineProtocols()->matches(protocols) ||
      !asked.businessProtocol() || !isFiscalSyncBusinessProtocol(*asked.businessProtocol())) {
    failAdmission("Original request and signed protocols differ");
  }

  const QString envelope = *request->envelope;
  // The expectation is rebuilt from the journal's request, not taken from the installed grant, so
  // the comparison below sets two separately derived results against each other.
  auto verifying = core_->verifyOfflineGrant(
      envelope, SqlFiscalAuthorizationJournal::keys(*request), asked.expectation());
  const FiscalVerifiedGrant reverified = co_await verifying;
  const QString grantStaffNo = storedGrantStaffNo(row);
  // The employee may have changed while the awaits above were suspended, so the grant's staff
  // number is checked again here.
  requireCurrentStaff(grantStaffNo);
  // Ties the installation's anchor, the journal's envelope and the installed grant together. The
  // fingerprint is compared besides the number, so a different authorization under the same number
  // fails.
  if (!admissionAnchorsEnvelope(row.registrationJson, envelope) ||
      reverified.authorization().authorizationNo() != grant.authorization().authorizationNo() ||
      reverified.authorization().fingerprint() != grant.authorization().fingerprint() ||
      !protocols->matches(reverified.offlineProtocols())) {
    failAdmission("Accepted journal no longer matches installed original grant");
  }
  if (production) {
    auto clockReading = clock_->read();
    const FiscalClockReading now = co_await clockReading;
    // Called for its failure alone; the result is not used. Reading the clock suspended once more,
    // hence the staff check that follows.
    trustedTime(row.confirmedAtMillis, row.validUntilMillis, row.bootCount,
                row.authorizationElapsedMillis, row.lastElapsedMillis, now);
    requireCurrentStaff(grantStaffNo);
  }
  co_return OfflineProtocolAdmission{
      request->id, request->decisionRevision, request->requestFingerprint,
      grant.authorization().authorizationNo(), grant.authorization().fingerprint()};
}

QCoro::Task<LocalFiscalOfflineProtocolAdmission::OfflineProtocolAdmission>
LocalFiscalOfflineProtocolAdmission::offlineProtocolAdmission(PosTransaction& transaction,
                                                              LocalFiscalScope scope, QString tag) {
  const QSet<QString> permissions = offlineProtocolPermissions(tag);
  // Taken from the scope, so on this path the environment test in acceptedOfflineProtocolAdmission
  // cannot fail and only the release digest is left to decide there.
  const bool production = scope.environment() == QLatin1String("production");
  auto admitting =
      acceptedOfflineProtocolAdmission(transaction, scope, permissions, production, tag);
  const OfflineProtocolAdmission admission = co_await admitting;
  co_return admission;
}

QCoro::Task<void> LocalFiscalOfflineProtocolAdmission::sameOfflineProtocolAdmission(
    PosTransaction& transaction, LocalFiscalScope scope, QString tag,
    OfflineProtocolAdmission first) {
  // The full admission runs again, so authority lost during the command fails inside it with that
  // error, before the comparison is reached.
  auto admitting = offlineProtocolAdmission(transaction, std::move(scope), std::move(tag));
  const OfflineProtocolAdmission second = co_await admitting;
  if (!first.same(second)) {
    failAdmission("Original offline protocol authority changed during command");
  }
}

QCoro::Task<void> LocalFiscalOfflineProtocolAdmission::sameCompositeAdmission(
    PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions, bool production,
    std::optional<QString> tag, OfflineProtocolAdmission first, FiscalCompositeCheck check) {
  auto admitting = acceptedOfflineProtocolAdmission(transaction, std::move(scope),
                                                    std::move(permissions), production, tag);
  const OfflineProtocolAdmission second = co_await admitting;
  // Compared before the caller's check runs, so when both would fail the changed admission is the
  // error reported.
  if (!first.same(second)) failAdmission("Original composite authority changed during command");
  auto checking = check(transaction);
  co_await checking;
}

QCoro::Task<bool> LocalFiscalOfflineProtocolAdmission::hasOfflineProtocolAdmission(
    LocalFiscalScope scope, QString protocolTag, PosTransaction* transaction) {
  try {
    // The result is dropped: the call is there to refuse an unknown tag before a transaction is
    // opened.
    offlineProtocolPermissions(protocolTag);
    std::function<QCoro::Task<OfflineProtocolAdmission>(PosTransaction&)> body =
        [this, scope, protocolTag](PosTransaction& joined) {
          return offlineProtocolAdmission(joined, scope, protocolTag);
        };
    auto admitting = database_->transaction(transaction, std::move(body));
    co_await admitting;
  } catch (const PosStateError&) {
    // Caught outside the transaction call, so the refusal has already passed through it as a
    // failure; caught inside the body, it would look like a normal completion.
    co_return false;
  } catch (const PosFormatError&) {
    co_return false;
  }
  co_return true;
}

}  // namespace pos
