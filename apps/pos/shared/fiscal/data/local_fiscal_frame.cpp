// The frame and the steps every group uses: the installation of a scope, the current employee,
// the trusted keys, the grant verified again from its stored anchor, the trusted time and the
// archived signed catalogue.
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using InstallationArgs = std::vector<PosSqlValue>;

// No authorization serves more than a day of monotonic time.
constexpr qint64 kInstallationMaxAuthorizationMillis = 86400000;

// Being noreturn, it lets callers use an optional or the front of a vector straight after the
// guard that calls it. Messages are read as Latin-1, so keep them to that character set.
[[noreturn]] void failInstallation(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Runs in the constructor's initialiser list, so a value that is not a list, or a list with an
// entry that is not an object, stops the frame from being built. An empty list passes this check.
QString keptTrustedKeys(const Json& trustedKeys) {
  if (!trustedKeys.is_array()) throw PosTypeError();
  for (const Json& key : trustedKeys) {
    if (!key.is_object()) throw PosTypeError();
  }
  return fiscalCanonicalJson(trustedKeys);
}

// The stored anchor's offline_authorization: three texts.
struct StoredOfflineAuthorization {
  QString envelope;
  QString nonce;
  QString staffNo;
};

// All or nothing: if the authorization is absent, or one of its three members is missing or not a
// string, the result is nullopt, which both callers turn into the demand for online authorization.
// Empty strings are not refused here.
std::optional<StoredOfflineAuthorization> storedOfflineAuthorization(const QString& registration) {
  const Json document = readFiscalJson(registration);
  const Json offline = fiscalMemberOrNull(document, "offline_authorization");
  const Json envelope = fiscalMemberOrNull(offline, "envelope");
  const Json nonce = fiscalMemberOrNull(offline, "nonce");
  const Json staffNo = fiscalMemberOrNull(offline, "staff_no");
  if (!offline.is_object() || !envelope.is_string() || !nonce.is_string() || !staffNo.is_string()) {
    return std::nullopt;
  }
  return StoredOfflineAuthorization{fiscalText(envelope.get_ref<const std::string&>()),
                                    fiscalText(nonce.get_ref<const std::string&>()),
                                    fiscalText(staffNo.get_ref<const std::string&>())};
}

// The archived request of an authorization: its stored request and, when kept, its catalogue
// and envelope.
struct ArchivedCatalogRequest {
  QString requestJson;
  std::optional<QString> catalogSnapshot;
  std::optional<QString> envelope;
};

// NULL and a cell of another type both give nullopt, so callers cannot tell them apart.
std::optional<QString> installationCellText(const PosResultRow& row, int index) {
  const auto* text = std::get_if<QString>(&row.at(index));
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace

LocalFiscalFrame::LocalFiscalFrame(std::shared_ptr<POSLocalDatabase> database,
                                   FiscalStaffNumberReader staffNumber,
                                   FiscalCurrentCheck authority,
                                   const nlohmann::ordered_json& trustedKeys,
                                   SqlLocalFiscalRepositoryOptions options)
    : database_(std::move(database)),
      staffNumber_(std::move(staffNumber)),
      authority_(std::move(authority)),
      trustedKeys_(keptTrustedKeys(trustedKeys)),
      consumerImplementation_(options.consumerImplementation.value_or(
          FiscalConsumerImplementation::defaultImplementation())),
      core_(std::move(options.core)),
      clock_(std::move(options.clock)),
      handover_(std::move(options.handover)),
      prepaidAdjustments_(std::move(options.prepaidAdjustments)),
      businessSources_(std::move(options.businessSources)),
      chainNotice_(std::move(options.chainNotice)) {
  // Tests the members, since the parameters were moved from above. It comes before the defaults
  // because the default handover gate is made from the database.
  if (!database_ || !staffNumber_ || !authority_) {
    throw PosArgumentError(
        QStringLiteral("Local fiscal repository requires its database, staff and authority"));
  }
  if (!core_) core_ = std::make_shared<AndroidFiscalCoreService>(options.messenger);
  if (!clock_) clock_ = std::make_shared<AndroidFiscalClock>(options.messenger);
  if (!handover_) handover_ = posFiscalHandoverGate(database_);
}

// Defined here because the header only forward-declares the JSON type, and returning it by value
// needs the complete type.
nlohmann::ordered_json LocalFiscalFacet::trustedKeys() const { return frame_.trustedKeys(); }

QCoro::Task<POSFiscalInstallation> LocalFiscalFrame::installation(LocalFiscalScope scope,
                                                                  PosTransaction* transaction,
                                                                  bool scopeOnly) {
  scope.validate();
  // The step captures copies of the scope and the flag, so it does not depend on this coroutine's
  // parameters when it runs on the database worker.
  std::function<POSFiscalInstallation(PosSqlConnection&)> step =
      [scope, scopeOnly](PosSqlConnection& c) { return installationOn(c, scope, scopeOnly); };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  POSFiscalInstallation row = co_await reading;
  co_return row;
}

// Records the read for a kept proof in one of two ways, then selects the full row in either case.
// A scope-only caller therefore receives columns whose later changes its note does not cover.
POSFiscalInstallation LocalFiscalFrame::installationOn(PosSqlConnection& c,
                                                       const LocalFiscalScope& scope,
                                                       bool scopeOnly) {
  const QString installationNo = scope.installationNo();
  if (scopeOnly && fiscalArchiveNoteOpen(c)) {
    const QString sql =
        QStringLiteral("SELECT scope_key FROM pos_fiscal_installations WHERE installation_no = ?");
    // The note holds a query that can be run again, keyed by the installation number. It captures
    // the SQL and the number by value, as it may run after this call has returned.
    noteFiscalArchiveRead(
        c, "installation scope\x1f" + installationNo.toStdString(),
        [sql, installationNo](PosSqlConnection& again) {
          // Brackets keep the row count visible in the answer: no row gives an empty text, one row
          // with scope key S gives "[S]", and two rows give "[S][T]". A missing or duplicate row
          // thus differs from the single expected one.
          std::string answer;
          for (const PosResultRow& row : again.select(sql, {installationNo})) {
            answer += "[" + installationCellText(row, 0).value_or(QString()).toStdString() + "]";
          }
          return answer;
        });
  } else if (!scopeOnly) {
    noteFiscalInstallationRead(c);
  }
  const std::vector<POSFiscalInstallation> rows = c.selectRows<POSFiscalInstallation>(
      QStringLiteral("WHERE installation_no = ?"), InstallationArgs{installationNo});
  // No row, several rows and a row of another scope all fail with the same text. The size is
  // tested first, so front() is not reached on an empty result.
  if (rows.size() != 1 || rows.front().scopeKey != scope.scopeKey()) {
    failInstallation("Fiscal installation is missing or belongs to another scope");
  }
  return rows.front();
}

// Integer division in C++ truncates towards zero, so a negative remainder needs one more step
// down. For 1500 microseconds the result is 1; for -1500 the quotient is -1 and the remainder
// -500, giving -2; for -2000 the remainder is 0 and the result stays -2.
qint64 LocalFiscalFrame::anchorMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// Compares the row's own columns as well as the registration text, so a changed column is noticed
// even when the text still matches. The two instants are compared in whole milliseconds, rounded
// down as they are stored.
bool LocalFiscalFrame::grantRebuildsAnchor(const FiscalVerifiedGrant& grant,
                                           const QString& registration,
                                           const POSFiscalInstallation& installation) {
  const LocalFiscalAuthorization& authorization = grant.authorization();
  return registration == installation.registrationJson &&
         authorization.authorizationNo() == installation.authorizationNo &&
         authorization.fingerprint() == installation.authorizationFingerprint &&
         anchorMillis(authorization.confirmedAt()) == installation.confirmedAtMillis &&
         anchorMillis(authorization.validUntil()) == installation.validUntilMillis &&
         authorization.serverSequence() == installation.authorizationServerSequence;
}

// Both callbacks are asked anew on each call, so the answer holds only for that moment; code that
// awaits has to ask again. The authority check is skipped when the staff number already differs.
void LocalFiscalFrame::requireCurrentStaff(const QString& staffNo) const {
  if (staffNumber_() != staffNo || !authority_()) {
    failInstallation("Current fiscal employee or session changed");
  }
}

nlohmann::ordered_json LocalFiscalFrame::trustedKeys() const {
  return readFiscalJson(trustedKeys_);
}

QCoro::Task<FiscalVerifiedGrant> LocalFiscalFrame::verifyGrant(QString envelope,
                                                               FiscalGrantExpectation expectation) {
  requireCurrentStaff(expectation.staffNo());
  auto verifying = fiscalWalkVerifiedGrant(*core_, envelope, trustedKeys(), expectation);
  FiscalVerifiedGrant grant = co_await verifying;
  // The employee or session may change while the core is working, so a grant verified for the
  // earlier one is dropped here instead of being returned.
  requireCurrentStaff(expectation.staffNo());
  co_return grant;
}

// The envelope is stored as a string of canonical JSON, not as a nested object, because
// storedOfflineAuthorization accepts only strings under these three names. verifyStoredGrant
// rebuilds this text and compares it with the stored one exactly, so a change to its members or
// their form makes installations already stored fail that comparison.
QString LocalFiscalFrame::grantRegistrationJson(const FiscalVerifiedGrant& grant,
                                                const QString& envelope) {
  Json document = grant.registration().toJson();
  document["offline_authorization"] =
      Json{{"envelope", fiscalCanonicalJsonUtf8(readFiscalJson(envelope))},
           {"nonce", fiscalUtf8(grant.nonce())},
           {"staff_no", fiscalUtf8(grant.staffNo())}};
  return fiscalCanonicalJson(document);
}

// Works in three stages: look up the current employee's latest decision, have the core verify the
// stored envelope against what the row says, then rebuild the anchor from the verified grant and
// compare it with the row.
QCoro::Task<FiscalVerifiedGrant> LocalFiscalFrame::verifyStoredGrant(
    LocalFiscalScope scope, POSFiscalInstallation installation, PosTransaction* transaction,
    FiscalStoredGrantChecks checks) {
  const QString scopeKey = scope.scopeKey();
  // The denial is looked up for the employee signed in now, who may differ from the one the grant
  // was issued to when the caller turns off requireCurrentActor.
  const QString actor = staffNumber_();
  std::function<std::optional<QString>(PosSqlConnection&)> step =
      [scopeKey, actor](PosSqlConnection& c) -> std::optional<QString> {
    // Only decided requests count, and the highest id wins. A denial with id 7 followed by an
    // acceptance with id 9 reads as accepted, and a request in another status with id 10 does not
    // alter that.
    const auto rows = fiscalArchiveSelect(
        c,
        QStringLiteral("SELECT status FROM pos_fiscal_authorization_requests WHERE scope_key = ? "
                       "AND staff_no = ? AND status IN ('accepted', 'denied') "
                       "ORDER BY id DESC LIMIT 1"),
        InstallationArgs{scopeKey, actor});
    if (rows.empty()) return std::nullopt;
    return installationCellText(rows.front(), 0);
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::optional<QString> latest = co_await reading;
  // An employee without a decided request gives nullopt, which never equals "denied" and so does
  // not block.
  if (checks.enforceCurrentDenial && latest == QLatin1String("denied")) {
    failInstallation("Known server rejection blocks new offline fiscal issuance");
  }

  const std::optional<StoredOfflineAuthorization> stored =
      storedOfflineAuthorization(installation.registrationJson);
  if (!stored) failInstallation("Unsigned fiscal registration requires online authorization");
  // The staff number and nonce come from the stored text, while the boot count and elapsed time
  // come from the row's columns.
  const FiscalGrantExpectation expectation(scope, stored->staffNo, stored->nonce,
                                           installation.bootCount,
                                           installation.authorizationElapsedMillis);
  std::optional<FiscalVerifiedGrant> grant;
  if (checks.requireCurrentActor) {
    auto verifying = verifyGrant(stored->envelope, expectation);
    grant = co_await verifying;
  } else {
    // Calls the core walk directly, because verifyGrant would refuse a grant whose employee is not
    // the one signed in.
    auto verifying = fiscalWalkVerifiedGrant(*core_, stored->envelope, trustedKeys(), expectation);
    grant = co_await verifying;
  }
  // A valid envelope is not enough: the verified grant must also lead back to the very text and
  // columns in this row.
  if (!grantRebuildsAnchor(*grant, grantRegistrationJson(*grant, stored->envelope), installation)) {
    failInstallation("Original signed fiscal authority or persisted anchor was changed");
  }
  FiscalVerifiedGrant verified = std::move(*grant);
  co_return verified;
}

// For example, with confirmation at 1000000, authorization at elapsed 5000 and a reading of 65000,
// 60000 ms have passed, so the time is 1060000 ms, returned as 1060000000 microseconds. The
// device's wall clock plays no part.
FiscalInstant LocalFiscalFrame::trustedTime(qint64 confirmedAtMillis, qint64 validUntilMillis,
                                            qint64 bootCount, qint64 authorizationElapsedMillis,
                                            qint64 floorElapsedMillis,
                                            const FiscalClockReading& reading) {
  const qint64 elapsed = reading.elapsedMillis;
  // Elapsed times can be compared only within one boot, so another boot count is refused. A
  // reading equal to the floor or to the authorization's elapsed time is accepted.
  if (reading.bootCount != bootCount || elapsed < floorElapsedMillis ||
      elapsed < authorizationElapsedMillis) {
    failInstallation("Original authorization time cannot be established");
  }
  // Wide arithmetic: stored values are not trusted to stay clear of the 64-bit edges.
  const __int128 since = static_cast<__int128>(elapsed) - authorizationElapsedMillis;
  // Exactly 86400000 ms is still accepted; one millisecond more is refused, even if the stored
  // expiry lies later.
  if (since > kInstallationMaxAuthorizationMillis) {
    failInstallation("Original authorization time cannot be established");
  }
  const __int128 at = static_cast<__int128>(confirmedAtMillis) + since;
  // The expiry instant itself is already too late.
  if (at >= validUntilMillis) failInstallation("Offline fiscal authorization expired");
  const __int128 micros = at * 1000;
  // Must come before the cast below, which would otherwise cut a value outside the 64-bit range
  // down to a wrong instant.
  if (micros > std::numeric_limits<qint64>::max() || micros < std::numeric_limits<qint64>::min()) {
    failInstallation("Original authorization time cannot be established");
  }
  return FiscalInstant::utc(static_cast<qint64>(micros));
}

QCoro::Task<LocalFiscalFrame::TrustedReading> LocalFiscalFrame::trustedNow(
    POSFiscalInstallation installation, qint64 floorElapsedMillis) {
  auto reading = clock_->read();
  const FiscalClockReading now = co_await reading;
  const FiscalInstant at = trustedTime(
      installation.confirmedAtMillis, installation.validUntilMillis, installation.bootCount,
      installation.authorizationElapsedMillis, floorElapsedMillis, now);
  // Hands back the reading with the instant derived from it, so a caller that needs the elapsed
  // time has the matching one without reading the clock again.
  co_return TrustedReading{at, now};
}

// Reads the stored text only; the core does not verify the grant here.
QString LocalFiscalFrame::storedGrantStaffNo(const POSFiscalInstallation& installation) {
  const std::optional<StoredOfflineAuthorization> stored =
      storedOfflineAuthorization(installation.registrationJson);
  if (!stored) failInstallation("Unsigned fiscal registration requires online authorization");
  return stored->staffNo;
}

// Finds the archived request by scope, employee and authorization number, then has the core verify
// its catalogue and envelope against the grant passed in. Without a commitment it returns before
// touching the database.
QCoro::Task<std::optional<FiscalVerifiedCatalog>> LocalFiscalFrame::verifyArchivedCatalog(
    FiscalVerifiedGrant grant, PosTransaction* transaction) {
  if (!grant.catalogCommitment()) co_return std::nullopt;
  const QString scopeKey = grant.registration().scope().scopeKey();
  const QString staffNo = grant.staffNo();
  const QString authorizationNo = grant.authorization().authorizationNo();
  std::function<std::vector<ArchivedCatalogRequest>(PosSqlConnection&)> step =
      [scopeKey, staffNo, authorizationNo](PosSqlConnection& c) {
        std::vector<ArchivedCatalogRequest> archived;
        for (const PosResultRow& row : fiscalArchiveSelect(
                 c,
                 QStringLiteral("SELECT request_json, catalog_snapshot, envelope FROM "
                                "pos_fiscal_authorization_requests WHERE scope_key = ? AND "
                                "staff_no = ? AND authorization_no = ?"),
                 InstallationArgs{scopeKey, staffNo, authorizationNo})) {
          // A NULL request becomes an empty text, while a NULL catalogue or envelope stays nullopt
          // so that the check after the read can refuse it.
          archived.push_back({installationCellText(row, 0).value_or(QString()),
                              installationCellText(row, 1), installationCellText(row, 2)});
        }
        return archived;
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<ArchivedCatalogRequest> archived = co_await reading;
  // Exactly one complete archive is required. Duplicates are refused too, since nothing here could
  // choose between them.
  if (archived.size() != 1 || !archived.front().catalogSnapshot || !archived.front().envelope) {
    failInstallation("Signed original fiscal menu archive missing");
  }
  const ArchivedCatalogRequest& request = archived.front();
  // The context is taken from the archived request, so the catalogue is checked against what was
  // asked for at that time.
  const FiscalCatalogContext context = FiscalCatalogContext::fromJson(
      fiscalMemberOrNull(readFiscalJson(request.requestJson), "catalog"));
  const FiscalGrantExpectation expectation = FiscalGrantExpectation::fromGrant(grant);
  auto verifying = core_->verifyOfflineCatalog(*request.catalogSnapshot, *request.envelope,
                                               trustedKeys(), expectation, context);
  std::optional<FiscalVerifiedCatalog> catalog = co_await verifying;
  // This requires the grant's employee to be signed in, so a grant verified with
  // requireCurrentActor off still fails here when someone else is.
  requireCurrentStaff(grant.staffNo());
  // The row was found by authorization number alone, so the fingerprints must also agree to tie
  // the archived envelope to the grant passed in.
  if (catalog->grant().authorization().fingerprint() != grant.authorization().fingerprint()) {
    failInstallation("Fiscal menu archive does not match installed authority");
  }
  co_return catalog;
}

}  // namespace pos
