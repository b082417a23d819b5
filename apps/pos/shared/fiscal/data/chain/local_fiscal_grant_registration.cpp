// Registration of a verified grant: the one road by which an installation, its series and its
// inventory holds come to exist, and by which an installation moves to a later authorization.
// A replay of the installed authorization writes nothing; a renewal never rewinds the chain,
// never passes an open handover or an unresolved seal.
#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_grant_registration.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using RegistrationArgs = std::vector<PosSqlValue>;

// One text answers three refusals of a renewal: an authorization not confirmed later than the
// stored one, a server sequence ahead of the local records, and a suspended installation.
constexpr const char* kRegistrationRecoveryText = "Installation requires controlled recovery";

// The members of a registration's system identity that name the installation for good.
constexpr std::array<const char*, 3> kRegistrationPermanentIdentity{
    "producer_tax_identifier", "system_id", "installation_number"};

[[noreturn]] void failRegistration(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Equality is decided on the canonical bytes, so a difference that the canonical form levels out
// does not count as a change of identity or series.
bool sameRegistrationValue(const Json& stored, const Json& fresh) {
  return fiscalCanonicalJsonUtf8(stored) == fiscalCanonicalJsonUtf8(fresh);
}

// The stored registration keeps the identity and series of the new one.
void requireRegistrationContinuity(const QString& storedText,
                                   const LocalFiscalRegistration& fresh) {
  const Json stored = readFiscalJson(storedText);
  const Json storedIdentity = fiscalMemberOrNull(stored, "system_identity");
  const Json freshIdentity = fresh.systemIdentity();
  // Only these three members are held fixed. Another member of the system identity may differ in a
  // renewal, and then goes into the row with the new registration text.
  for (const char* key : kRegistrationPermanentIdentity) {
    if (!sameRegistrationValue(fiscalMemberOrNull(storedIdentity, key),
                               fiscalMemberOrNull(freshIdentity, key))) {
      failRegistration("Permanent fiscal identity cannot change");
    }
  }
  // The whole map is compared, so a document type added or removed is refused just like a changed
  // code. Series rows are inserted only at first registration; a renewal that let the map differ
  // would leave the registration text and those rows disagreeing.
  if (!sameRegistrationValue(fiscalMemberOrNull(stored, "series_by_document_type"),
                             fresh.toJson().at("series_by_document_type"))) {
    failRegistration("Fiscal series cannot be silently replaced");
  }
}

// A cell that holds no text, NULL included, gives nullopt, which the head check of a renewal
// treats like a record that does not exist.
std::optional<QString> registrationCellText(const PosResultRow& row, int index) {
  const auto* text = std::get_if<QString>(&row.at(index));
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace

// The grant, its scope and its catalogue are verified before the body is handed to the database,
// so a grant that fails there reaches none of the statements in registerIn. What depends on the
// stored row is decided inside the transaction, where the row is read.
QCoro::Task<void> LocalFiscalGrantRegistration::registerGrant(QString envelope,
                                                              FiscalGrantExpectation expectation,
                                                              PosTransaction* transaction) {
  const QString staffNo = expectation.staffNo();
  auto verifying = verifyGrant(envelope, expectation);
  const FiscalVerifiedGrant grant = co_await verifying;
  consumerImplementation_.requireScope(grant.registration().scope());
  auto archiving = verifyArchivedCatalog(grant, transaction);
  const std::optional<FiscalVerifiedCatalog> catalog = co_await archiving;
  const QString registration = grantRegistrationJson(grant, envelope);
  // The body holds copies, and registerIn takes its arguments by value, so nothing in the
  // suspended work refers to the locals of this call.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, grant, catalog, registration,
                                                            staffNo](PosTransaction& joined) {
    return registerIn(joined, grant, catalog, registration, staffNo);
  };
  auto registering = database_->transaction(transaction, std::move(body));
  co_await registering;
}

// The authorization's elapsed reading is passed twice, also as the last one seen, because an
// authorization being installed has no later reading yet. Both write paths store the same pair.
QCoro::Task<void> LocalFiscalGrantRegistration::requireAuthorizationTime(
    LocalFiscalAuthorization authorization) {
  auto reading = clock_->read();
  const FiscalClockReading now = co_await reading;
  trustedTime(anchorMillis(authorization.confirmedAt()), anchorMillis(authorization.validUntil()),
              authorization.bootCount(), authorization.elapsedMillis(),
              authorization.elapsedMillis(), now);
}

// Takes one of three paths: no row creates the installation, a row with the same authorization
// number is a replay, and another number is a renewal. The employee is checked at the start and
// again before each normal end, because the awaits in between leave time for the employee to
// change.
QCoro::Task<void> LocalFiscalGrantRegistration::registerIn(
    PosTransaction& transaction, FiscalVerifiedGrant grant,
    std::optional<FiscalVerifiedCatalog> catalog, QString registration, QString staffNo) {
  requireCurrentStaff(staffNo);
  const LocalFiscalScope scope = grant.registration().scope();
  const LocalFiscalAuthorization authorization = grant.authorization();
  const QString installationNo = scope.installationNo();
  std::function<std::vector<POSFiscalInstallation>(PosSqlConnection&)> reading =
      [installationNo](PosSqlConnection& c) {
        return c.selectRows<POSFiscalInstallation>(QStringLiteral("WHERE installation_no = ?"),
                                                   RegistrationArgs{installationNo});
      };
  auto finding = transaction.run(std::move(reading));
  const std::vector<POSFiscalInstallation> rows = co_await finding;

  const QString scopeKey = scope.scopeKey();
  const qint64 confirmedAt = anchorMillis(authorization.confirmedAt());
  const qint64 validUntil = anchorMillis(authorization.validUntil());
  const qint64 elapsed = authorization.elapsedMillis();
  if (rows.empty()) {
    auto granting = handover_->requireNewGrant(scope, authorization.confirmedAt(), &transaction);
    co_await granting;
    // A sequence above 0 without a local row means records were already confirmed for this
    // installation. With 12, for example, a new row would begin an empty chain beside those twelve
    // records.
    if (authorization.serverSequence() != 0) {
      failRegistration("Missing local history cannot be initialized as a new installation");
    }
    auto timing = requireAuthorizationTime(authorization);
    co_await timing;
    const QMap<QString, QString> series = grant.registration().seriesByDocumentType();
    const QString issuer = scope.issuerTaxIdentifier();
    const QString environment = scope.environment();
    std::function<void(PosSqlConnection&)> inserting = [=](PosSqlConnection& c) {
      // The server sequence is written as a literal 0, which the check above has ensured. The head
      // counts as verified because a new installation has no record to prove yet.
      c.execute(
          QStringLiteral("INSERT INTO pos_fiscal_installations (installation_no, "
                         "scope_key, registration_json, authorization_no, "
                         "authorization_fingerprint, authorization_server_sequence, "
                         "confirmed_at_millis, valid_until_millis, boot_count, "
                         "authorization_elapsed_millis, last_elapsed_millis, "
                         "business_head_verified) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, "
                         "?, 1)"),
          RegistrationArgs{installationNo, scopeKey, registration, authorization.authorizationNo(),
                           authorization.fingerprint(), confirmedAt, validUntil,
                           authorization.bootCount(), elapsed, elapsed});
      for (auto it = series.cbegin(); it != series.cend(); ++it) {
        c.execute(QStringLiteral("INSERT INTO pos_fiscal_series (installation_no, "
                                 "document_type, issuer_tax_identifier, environment, "
                                 "series_code, last_number) VALUES (?, ?, ?, ?, ?, 0)"),
                  RegistrationArgs{installationNo, it.key(), issuer, environment, it.value()});
      }
    };
    auto writing = transaction.run(std::move(inserting));
    co_await writing;
  } else {
    const POSFiscalInstallation row = rows.front();
    if (row.scopeKey != scopeKey) failRegistration("Installation scope cannot change");
    // Runs before the replay and renewal paths part, so both keep the permanent identity and the
    // series.
    requireRegistrationContinuity(row.registrationJson, grant.registration());
    // A replay must match the stored anchor, boot count and elapsed reading. It returns before the
    // UPDATE, so last_elapsed_millis is not set back to the authorization's own reading.
    if (row.authorizationNo == authorization.authorizationNo()) {
      if (!grantRebuildsAnchor(grant, registration, row) ||
          row.bootCount != authorization.bootCount() || row.authorizationElapsedMillis != elapsed) {
        failRegistration("Original authorization cannot be changed or renewed by replay");
      }
      auto checking = inventory_.installInventoryAllocations(grant, catalog, false, transaction);
      co_await checking;
      requireCurrentStaff(staffNo);
      co_return;
    }

    auto granting = handover_->requireNewGrant(scope, authorization.confirmedAt(), &transaction);
    co_await granting;
    auto resolving = unsealed_.requireResolvedBusinessSeals(scope, &transaction);
    co_await resolving;
    const qint64 serverSequence = authorization.serverSequence();
    // With a stored confirmation at 1000, a grant confirmed at 1000 or 900 is refused and one at
    // 1001 goes on. With seven local records, a server sequence of 8 is refused, while 5 passes to
    // the hash check below.
    if (row.confirmedAtMillis >= confirmedAt || serverSequence > row.lastRecordSequence ||
        row.suspended) {
      failRegistration(kRegistrationRecoveryText);
    }
    // Sequence 0 names no record, so there is no hash to compare. For 5, the local record 5 must
    // carry the grant's hash; records 6 and 7 may follow it unconfirmed.
    if (serverSequence > 0) {
      std::function<std::optional<QString>(PosSqlConnection&)> head =
          [installationNo, serverSequence](PosSqlConnection& c) -> std::optional<QString> {
        const auto found = c.select(QStringLiteral("SELECT record_hash FROM pos_fiscal_records "
                                                   "WHERE installation_no = ? AND "
                                                   "record_sequence = ?"),
                                    RegistrationArgs{installationNo, serverSequence});
        if (found.empty()) return std::nullopt;
        return registrationCellText(found.front(), 0);
      };
      auto heading = transaction.run(std::move(head));
      const std::optional<QString> recordHash = co_await heading;
      if (!recordHash || *recordHash != grant.serverRecordHash()) {
        failRegistration("Server authorization head does not match original local history");
      }
    }
    auto timing = requireAuthorizationTime(authorization);
    co_await timing;
    std::function<void(PosSqlConnection&)> renewing = [=](PosSqlConnection& c) {
      // The record sequence, the suspended flag and the series rows are not among the columns set,
      // so numbering continues from the local head, not from the server's sequence.
      c.execute(
          QStringLiteral("UPDATE pos_fiscal_installations SET registration_json = ?, "
                         "authorization_no = ?, authorization_fingerprint = ?, "
                         "authorization_server_sequence = ?, confirmed_at_millis = ?, "
                         "valid_until_millis = ?, boot_count = ?, "
                         "authorization_elapsed_millis = ?, last_elapsed_millis = ? "
                         "WHERE installation_no = ?"),
          RegistrationArgs{registration, authorization.authorizationNo(),
                           authorization.fingerprint(), serverSequence, confirmedAt, validUntil,
                           authorization.bootCount(), elapsed, elapsed, installationNo});
    };
    auto writing = transaction.run(std::move(renewing));
    co_await writing;
  }
  // Reached after a first registration or a renewal, once the installation row is written; a
  // replay has returned earlier, passing false instead of true.
  auto installing = inventory_.installInventoryAllocations(grant, catalog, true, transaction);
  co_await installing;
  requireCurrentStaff(staffNo);
}

// Both the current denial and the current employee are left out of the check, so the result shows
// what is installed, not that the present employee may act on it.
QCoro::Task<FiscalVerifiedGrant> LocalFiscalGrantRegistration::installedGrant(
    LocalFiscalScope scope) {
  scope.validate();
  auto finding = installation(scope, nullptr);
  const POSFiscalInstallation row = co_await finding;
  auto verifying = verifyStoredGrant(
      scope, row, nullptr,
      FiscalStoredGrantChecks{.enforceCurrentDenial = false, .requireCurrentActor = false});
  FiscalVerifiedGrant grant = co_await verifying;
  co_return grant;
}

}  // namespace pos
