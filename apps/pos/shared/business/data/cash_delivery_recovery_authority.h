// A supervisor's signed authorization to close cash deliveries whose outcome stayed unknown, for
// one fiscal scope and one supervisor: the request prepared under a random nonce and the fiscal
// monotonic clock, the service's signed reply kept once the fiscal core verified it, known
// denials, and the recovery time taken from the signed confirmation time plus the monotonic time
// elapsed since the request, never from the wall clock.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/business/domain/cash_delivery_recovery_status.h"
#include "apps/pos/shared/fiscal/domain/cash_delivery_recovery_grant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class FiscalClock;
class FiscalCoreService;
class POSLocalDatabase;
class PosTransaction;

// Failures are PosStateErrors with fixed texts; the core's and the clock's own errors and the key
// decoder's PosFormatErrors pass through. `prepare`, `accept`, `deny` and `releaseKnown` each run
// in one transaction (a savepoint of the caller's when a handle is given) and write nothing when
// they fail; the others run in the caller's context. Rows are never deleted.
class CashDeliveryRecoveryAuthority {
 public:
  using Row = POSCashDeliveryRecoveryAuthorization;

  // PosArgumentError without a database, core, clock or callback.
  CashDeliveryRecoveryAuthority(std::shared_ptr<POSLocalDatabase> database, LocalFiscalScope scope,
                                QString staffNo, std::shared_ptr<FiscalCoreService> core,
                                std::shared_ptr<FiscalClock> clock, std::function<bool()> isCurrent,
                                FiscalConsumerImplementation implementation);

  QCoro::Task<CashDeliveryRecoveryStatus> status(PosTransaction* transaction = nullptr);
  // The row holding this scope's and supervisor's slot, checked with `expected`.
  QCoro::Task<std::optional<Row>> active(PosTransaction* transaction = nullptr);
  // The active row: an open one as it stands, else a new pending request under `trustedKeys`
  // (a list of the service's key objects).
  QCoro::Task<Row> prepare(nlohmann::ordered_json trustedKeys,
                           PosTransaction* transaction = nullptr);
  // Keeps the service's signed reply: accepted while its time can still be established, else
  // historical with the slot freed. The reply is verified against the row's kept keys and against
  // `trustedKeys`, the list fetched now, decoded first as `prepare` decodes its list.
  QCoro::Task<void> accept(Row row, QString envelope, QString authorizationNo,
                           nlohmann::ordered_json trustedKeys,
                           PosTransaction* transaction = nullptr);
  QCoro::Task<void> deny(Row row, QString denialCode, PosTransaction* transaction = nullptr);
  // Frees the slot of an accepted or denied request; a pending one's outcome is unknown.
  QCoro::Task<void> releaseKnown(Row row, PosTransaction* transaction = nullptr);
  // Raises the row's highest observed monotonic time to the present one.
  QCoro::Task<void> observe(Row row, PosTransaction* transaction = nullptr);
  // The recovery time: the grant's confirmation plus the monotonic time since its request.
  QCoro::Task<FiscalInstant> currentTime(Row row, CashDeliveryRecoveryGrant grant);
  // The grant of a row that holds a signed reply, whatever its status.
  QCoro::Task<CashDeliveryRecoveryGrant> verifyRecorded(Row row);

  FiscalGrantExpectation expected(const Row& row) const;
  nlohmann::ordered_json keys(const Row& row) const;
  // The fingerprint of {purpose, scope_key, staff_no}.
  QString slot() const;
  // The scope, the staff number and the callback, else "Current cash recovery authority changed".
  void guard() const;

 private:
  QCoro::Task<std::optional<Row>> activeIn(PosTransaction* transaction);
  QCoro::Task<Row> prepareIn(PosTransaction& transaction, nlohmann::ordered_json trustedKeys);
  QCoro::Task<void> acceptIn(PosTransaction& transaction, Row row, QString envelope,
                             QString authorizationNo, nlohmann::ordered_json trustedKeys);
  QCoro::Task<void> denyIn(PosTransaction& transaction, Row row, QString denialCode);
  QCoro::Task<void> releaseKnownIn(PosTransaction& transaction, Row row);
  QCoro::Task<void> observeIn(PosTransaction* transaction, Row row);
  QCoro::Task<CashDeliveryRecoveryStatus> statusIn(PosTransaction* transaction);
  QCoro::Task<CashDeliveryRecoveryGrant> verify(QString envelope, nlohmann::ordered_json keys,
                                                FiscalGrantExpectation expectation);
  bool productionImplementation() const;

  std::shared_ptr<POSLocalDatabase> database_;
  LocalFiscalScope scope_;
  QString staffNo_;
  std::shared_ptr<FiscalCoreService> core_;
  std::shared_ptr<FiscalClock> clock_;
  std::function<bool()> isCurrent_;
  FiscalConsumerImplementation implementation_;
};

}  // namespace pos
