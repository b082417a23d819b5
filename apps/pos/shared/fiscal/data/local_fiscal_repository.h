// The only writer of the terminal's local fiscal chain: one installation per fiscal scope (the
// anchor of its signed offline grant), its invoice series and its hash-chained original records.
// Every original business act reaches the chain, proves its records and checks its authority
// through this class.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class BinaryMessenger;
class FiscalCoreService;
class FiscalHandoverGate;
class POSLocalDatabase;
class PosTransaction;

// The staff number of the employee signed in now.
using FiscalStaffNumberReader = std::function<QString()>;
// True while the context that asks is still current (the session that built a repository, the
// caller of an upload).
using FiscalCurrentCheck = std::function<bool()>;

// What a repository works with besides its database. Each one left empty takes this build's
// own: the test-only consumer implementation, the native core and clock over `messenger` (on
// this build every call fails with its fixed text and sends nothing) and the handover journal of
// the database.
struct SqlLocalFiscalRepositoryOptions {
  std::optional<FiscalConsumerImplementation> consumerImplementation;
  std::shared_ptr<FiscalCoreService> core;
  std::shared_ptr<FiscalClock> clock;
  std::shared_ptr<FiscalHandoverGate> handover;
  BinaryMessenger* messenger = nullptr;
};

// What a verification of the stored grant checks besides its anchor: the latest denial of the
// current employee's requests, and that the grant's employee is the one signed in.
struct FiscalStoredGrantChecks {
  bool enforceCurrentDenial = true;
  bool requireCurrentActor = true;
};

// The installation, the chain, the journals and the seals live in the database; a repository is
// built for each use and keeps nothing between operations; it must outlive the tasks its
// operations return.
//
// Joining the caller's transaction. Every operation takes the caller's transaction handle as its
// last argument; null when the caller has none.
// - An operation that runs in one transaction runs its body through
//   POSLocalDatabase::transaction(handle, body): with a handle as a savepoint of the caller's
//   transaction, else in a write transaction of its own. A failure undoes the operation's own
//   writes only; a caller that catches it keeps its earlier writes, and a caller that fails
//   later undoes the operation's writes with its own.
// - An operation that opens none (the guards) sends every statement through the handle, so its
//   reads and the caller's writes belong to one transaction. A statement sent beside the handle
//   would wait for the very transaction that is awaiting it. Without a handle each statement
//   runs on its own.
// - There is no flag or state of "being inside a transaction": the handle is the only link, and
//   the private steps below pass it on. Groups added to this class follow the same rule.
class SqlLocalFiscalRepository {
 public:
  // ---- Construction ----

  // `trustedKeys`, the list of trusted service key objects, is kept as its canonical text
  // (PosStateError "Fiscal snapshot exceeds budget" above 65536 bytes; PosTypeError for anything
  // but a list) and decoded afresh for every use. PosArgumentError without a database, staff
  // number reader or authority check.
  SqlLocalFiscalRepository(std::shared_ptr<POSLocalDatabase> database,
                           FiscalStaffNumberReader staffNumber, FiscalCurrentCheck authority,
                           const nlohmann::ordered_json& trustedKeys,
                           SqlLocalFiscalRepositoryOptions options = {});

  const std::shared_ptr<POSLocalDatabase>& database() const { return database_; }
  const FiscalConsumerImplementation& consumerImplementation() const {
    return consumerImplementation_;
  }

  // ---- Record verification, upload and storage receipts ----
  // Each runs in one transaction.

  // The record of the scope with that operation key, once its identity matches the scope, the
  // core has confirmed it as the installation's authority produced it and a kept storage receipt
  // still names it.
  QCoro::Task<POSFiscalRecord> verifyOriginal(LocalFiscalScope scope, QString operationKey,
                                              PosTransaction* transaction = nullptr);
  // The upload form of the verified record.
  QCoro::Task<LocalFiscalOriginalUpload> originalUpload(LocalFiscalScope scope,
                                                        QString operationKey,
                                                        PosTransaction* transaction = nullptr);
  // Keeps the service's ingestion receipt of the record: written once (an identical receipt
  // again writes nothing), replaced only while the record requires action under a receipt
  // without reference, at most 32 in the record's history.
  QCoro::Task<void> applyUploadReceipt(LocalFiscalScope scope, QString operationKey,
                                       QString recordHash, qint64 recordSequence,
                                       QString serverReceiptReference,
                                       PosTransaction* transaction = nullptr);
  // Keeps the service's storage receipt of an uploaded record, once; `guard` is asked before
  // anything is read, after the receipt is checked and after it is written, and a false answer
  // keeps nothing.
  QCoro::Task<void> retainOriginalStorageReceipt(LocalFiscalScope scope,
                                                 LocalFiscalOriginalUpload upload,
                                                 FiscalOriginalStoredReceipt receipt,
                                                 FiscalCurrentCheck guard,
                                                 PosTransaction* transaction = nullptr);

  // ---- Unsealed business authority ----
  // Opens no transaction and writes nothing; makes no core call.

  // Passes when the scope is not frozen for handover, its business head is proven, no seal
  // covers `authorizationNo` and every seal of the scope is resolved by both receipts.
  QCoro::Task<void> requireUnsealedBusinessAuthority(LocalFiscalScope scope,
                                                     QString authorizationNo,
                                                     PosTransaction* transaction);

 private:
  friend class SqlLocalFiscalRepositoryAccess;  // tests only

  // ---- Installation, trusted time and the stored grant (steps every group uses) ----

  // The installation row of the validated scope.
  QCoro::Task<POSFiscalInstallation> installation(LocalFiscalScope scope,
                                                  PosTransaction* transaction);
  // PosStateError "Current fiscal employee or session changed" unless `staffNo` is the employee
  // signed in and the authority check holds.
  void requireCurrentStaff(const QString& staffNo) const;
  // A fresh list of the trusted key objects.
  nlohmann::ordered_json trustedKeys() const;
  // The core's verification of a grant, the current employee checked before and after.
  QCoro::Task<FiscalVerifiedGrant> verifyGrant(QString envelope,
                                               FiscalGrantExpectation expectation);
  // The registration text anchoring a grant: the registration with its offline_authorization
  // {envelope (canonical), nonce, staff_no}, in canonical form.
  static QString grantRegistrationJson(const FiscalVerifiedGrant& grant, const QString& envelope);
  // The installation's grant, verified again from its stored anchor.
  QCoro::Task<FiscalVerifiedGrant> verifyStoredGrant(LocalFiscalScope scope,
                                                     POSFiscalInstallation installation,
                                                     PosTransaction* transaction,
                                                     FiscalStoredGrantChecks checks = {});
  // The trusted instant of a clock reading: confirmation plus the elapsed time since the
  // authorization, within its boot, above the floor, at most 24 hours and before the expiry.
  static FiscalInstant trustedTime(qint64 confirmedAtMillis, qint64 validUntilMillis,
                                   qint64 bootCount, qint64 authorizationElapsedMillis,
                                   qint64 floorElapsedMillis, const FiscalClockReading& reading);
  // The archived signed catalogue of the grant, verified again; none without a commitment.
  QCoro::Task<std::optional<FiscalVerifiedCatalog>> verifyArchivedCatalog(
      FiscalVerifiedGrant grant, PosTransaction* transaction);

  // ---- Record verification ----

  QCoro::Task<void> verifyRecord(LocalFiscalScope scope, POSFiscalRecord record);
  // The canonical 16-key text by which records are compared and uploaded.
  static QString originalRecordJson(const POSFiscalRecord& record);
  // Whether a decoded record snapshot is a prepayment rounding credit note; a zero-gross credit
  // note without valid rounding evidence fails.
  static bool isPrepaymentRoundingSnapshot(const nlohmann::ordered_json& snapshot);
  // Whose records a lookup reads: the scope's, or those of its installation number.
  enum class RecordLookup { byScopeKey, byInstallationNo };
  // The one record with that operation key, verified.
  QCoro::Task<POSFiscalRecord> verifiedRecord(LocalFiscalScope scope, QString operationKey,
                                              RecordLookup lookup, PosTransaction& transaction);
  QCoro::Task<POSFiscalRecord> verifyOriginalIn(PosTransaction& transaction, LocalFiscalScope scope,
                                                QString operationKey);
  QCoro::Task<LocalFiscalOriginalUpload> originalUploadIn(PosTransaction& transaction,
                                                          LocalFiscalScope scope,
                                                          QString operationKey);
  QCoro::Task<void> applyUploadReceiptIn(PosTransaction& transaction, LocalFiscalScope scope,
                                         QString operationKey, QString recordHash,
                                         qint64 recordSequence, QString serverReceiptReference);
  QCoro::Task<void> retainOriginalStorageReceiptIn(PosTransaction& transaction,
                                                   LocalFiscalScope scope,
                                                   LocalFiscalOriginalUpload upload,
                                                   FiscalOriginalStoredReceipt receipt,
                                                   FiscalCurrentCheck guard);

  // ---- Business closure ----

  // The installation row, once its business head agrees with the business journal.
  QCoro::Task<POSFiscalInstallation> knownBusinessHead(LocalFiscalScope scope,
                                                       PosTransaction* transaction);
  // Every seal of the scope holds its seal receipt and its inventory return receipt.
  QCoro::Task<void> requireResolvedBusinessSeals(LocalFiscalScope scope,
                                                 PosTransaction* transaction);

  std::shared_ptr<POSLocalDatabase> database_;
  FiscalStaffNumberReader staffNumber_;
  FiscalCurrentCheck authority_;
  QString trustedKeys_;  // canonical
  FiscalConsumerImplementation consumerImplementation_;
  std::shared_ptr<FiscalCoreService> core_;
  std::shared_ptr<FiscalClock> clock_;
  std::shared_ptr<FiscalHandoverGate> handover_;
};

}  // namespace pos
