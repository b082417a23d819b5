// The frame of the local fiscal repository: what every group of operations shares. It holds the
// database, the current employee's reader and authority check, the trusted keys, the core, the
// clock, the handover gate and the readers of the business journals, and makes the steps every
// group uses: the installation of a scope, the current employee, the grant verified again from
// its stored anchor, the trusted time and the archived signed catalogue. Each group (a facet) is
// built over it and reaches it through LocalFiscalFacet, under the names the operations use. The
// frame calls no facet.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class BinaryMessenger;
class FiscalCoreService;
class FiscalHandoverGate;
class OriginalBusinessSourceReaders;
class OriginalPrepaidAdjustmentFinalReader;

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
  // The prepaid consumption adjustments' reader; none: an order holding an adjustment cannot be
  // read here.
  std::shared_ptr<OriginalPrepaidAdjustmentFinalReader> prepaidAdjustments;
  // The cash, invoice correction and final prepayment journals' reads; none: a scope holding
  // such a source cannot be reconciled for a seal here.
  std::shared_ptr<OriginalBusinessSourceReaders> businessSources;
  // Told "Checking the fiscal records…" when an act waits for the first walk of the chain
  // (startChainWalk), and an empty text when it goes on.
  std::function<void(const QString&)> chainNotice;
};

// What a verification of the stored grant checks besides its anchor: the latest denial of the
// current employee's requests, and that the grant's employee is the one signed in.
struct FiscalStoredGrantChecks {
  bool enforceCurrentDenial = true;
  bool requireCurrentActor = true;
};

class LocalFiscalFrame {
 public:
  // `trustedKeys`, the list of trusted service key objects, is kept as its canonical text
  // (PosStateError "Fiscal snapshot exceeds budget" above 65536 bytes; PosTypeError for anything
  // but a list) and decoded afresh for every use. PosArgumentError without a database, staff
  // number reader or authority check.
  LocalFiscalFrame(std::shared_ptr<POSLocalDatabase> database, FiscalStaffNumberReader staffNumber,
                   FiscalCurrentCheck authority, const nlohmann::ordered_json& trustedKeys,
                   SqlLocalFiscalRepositoryOptions options);
  // A copy works with the same database, readers, core, clock and gate: the first walk of the
  // chain runs on one, so that it may outlive the repository that started it.
  LocalFiscalFrame(const LocalFiscalFrame&) = default;
  LocalFiscalFrame& operator=(const LocalFiscalFrame&) = delete;

  const std::shared_ptr<POSLocalDatabase>& database() const { return database_; }
  const FiscalConsumerImplementation& consumerImplementation() const {
    return consumerImplementation_;
  }
  // The core the repository proves its records with.
  const std::shared_ptr<FiscalCoreService>& core() const { return core_; }
  // The fiscal monotonic clock it reads trusted time from.
  const std::shared_ptr<FiscalClock>& clock() const { return clock_; }
  // The staff number of the employee signed in now, as the builder reads it.
  QString currentStaffNo() const { return staffNumber_(); }
  // The builder's check: the signed-in employee is still current and holds what it required.
  bool isCurrentAuthority() const { return authority_(); }

  // The installation row of the validated scope. With `scopeOnly`, the caller reads no more of it
  // than that it is the scope's: a kept proof compares that alone again (fiscal_archive_reads.h);
  // any other read of it puts a kept proof in doubt whenever a grant request is written.
  QCoro::Task<POSFiscalInstallation> installation(LocalFiscalScope scope,
                                                  PosTransaction* transaction,
                                                  bool scopeOnly = false);
  // The same read on the worker, for a step that goes on reading in the same round trip; the
  // scope is validated by the caller.
  static POSFiscalInstallation installationOn(PosSqlConnection& c, const LocalFiscalScope& scope,
                                              bool scopeOnly = false);
  // PosStateError "Current fiscal employee or session changed" unless `staffNo` is the employee
  // signed in and the authority check holds.
  void requireCurrentStaff(const QString& staffNo) const;
  // Milliseconds since the epoch, rounded down: the form in which an installation keeps its
  // authorization instants.
  static qint64 anchorMillis(const FiscalInstant& instant);
  // Whether the grant and its registration text are the ones the installation row anchors.
  static bool grantRebuildsAnchor(const FiscalVerifiedGrant& grant, const QString& registration,
                                  const POSFiscalInstallation& installation);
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
  // A clock reading and the trusted instant it gives for the installation above the floor.
  struct TrustedReading {
    FiscalInstant at;
    FiscalClockReading reading;
  };
  QCoro::Task<TrustedReading> trustedNow(POSFiscalInstallation installation,
                                         qint64 floorElapsedMillis);
  // The staff number the installation's stored grant was issued to.
  static QString storedGrantStaffNo(const POSFiscalInstallation& installation);

 private:
  friend class LocalFiscalFacet;

  std::shared_ptr<POSLocalDatabase> database_;
  FiscalStaffNumberReader staffNumber_;
  FiscalCurrentCheck authority_;
  QString trustedKeys_;  // canonical
  FiscalConsumerImplementation consumerImplementation_;
  std::shared_ptr<FiscalCoreService> core_;
  std::shared_ptr<FiscalClock> clock_;
  std::shared_ptr<FiscalHandoverGate> handover_;
  std::shared_ptr<OriginalPrepaidAdjustmentFinalReader> prepaidAdjustments_;
  std::shared_ptr<OriginalBusinessSourceReaders> businessSources_;
  std::function<void(const QString&)> chainNotice_;
};

// What a facet sees of the frame: the frame's parts and steps under the names its operations use.
// A facet derives from it (privately) and names the peer facets it calls in its constructor; of
// another facet it calls only that facet's public operations.
class LocalFiscalFacet {
 protected:
  explicit LocalFiscalFacet(LocalFiscalFrame& frame)
      : frame_(frame),
        database_(frame.database_),
        staffNumber_(frame.staffNumber_),
        authority_(frame.authority_),
        trustedKeys_(frame.trustedKeys_),
        consumerImplementation_(frame.consumerImplementation_),
        core_(frame.core_),
        clock_(frame.clock_),
        handover_(frame.handover_),
        prepaidAdjustments_(frame.prepaidAdjustments_),
        businessSources_(frame.businessSources_),
        chainNotice_(frame.chainNotice_) {}
  LocalFiscalFacet(const LocalFiscalFacet&) = delete;
  LocalFiscalFacet& operator=(const LocalFiscalFacet&) = delete;

  // The frame's steps, as the frame declares them.
  using TrustedReading = LocalFiscalFrame::TrustedReading;
  template <class... Args>
  auto installation(Args&&... args) {
    return frame_.installation(std::forward<Args>(args)...);
  }
  void requireCurrentStaff(const QString& staffNo) const { frame_.requireCurrentStaff(staffNo); }
  template <class... Args>
  static auto anchorMillis(Args&&... args) {
    return LocalFiscalFrame::anchorMillis(std::forward<Args>(args)...);
  }
  template <class... Args>
  static auto grantRebuildsAnchor(Args&&... args) {
    return LocalFiscalFrame::grantRebuildsAnchor(std::forward<Args>(args)...);
  }
  nlohmann::ordered_json trustedKeys() const;
  template <class... Args>
  auto verifyGrant(Args&&... args) {
    return frame_.verifyGrant(std::forward<Args>(args)...);
  }
  template <class... Args>
  static auto grantRegistrationJson(Args&&... args) {
    return LocalFiscalFrame::grantRegistrationJson(std::forward<Args>(args)...);
  }
  template <class... Args>
  auto verifyStoredGrant(Args&&... args) {
    return frame_.verifyStoredGrant(std::forward<Args>(args)...);
  }
  template <class... Args>
  static auto trustedTime(Args&&... args) {
    return LocalFiscalFrame::trustedTime(std::forward<Args>(args)...);
  }
  template <class... Args>
  auto verifyArchivedCatalog(Args&&... args) {
    return frame_.verifyArchivedCatalog(std::forward<Args>(args)...);
  }
  template <class... Args>
  auto trustedNow(Args&&... args) {
    return frame_.trustedNow(std::forward<Args>(args)...);
  }
  template <class... Args>
  static auto storedGrantStaffNo(Args&&... args) {
    return LocalFiscalFrame::storedGrantStaffNo(std::forward<Args>(args)...);
  }

  LocalFiscalFrame& frame_;
  const std::shared_ptr<POSLocalDatabase>& database_;
  const FiscalStaffNumberReader& staffNumber_;
  const FiscalCurrentCheck& authority_;
  const QString& trustedKeys_;  // canonical
  const FiscalConsumerImplementation& consumerImplementation_;
  const std::shared_ptr<FiscalCoreService>& core_;
  const std::shared_ptr<FiscalClock>& clock_;
  const std::shared_ptr<FiscalHandoverGate>& handover_;
  const std::shared_ptr<OriginalPrepaidAdjustmentFinalReader>& prepaidAdjustments_;
  const std::shared_ptr<OriginalBusinessSourceReaders>& businessSources_;
  const std::function<void(const QString&)>& chainNotice_;
};

}  // namespace pos
