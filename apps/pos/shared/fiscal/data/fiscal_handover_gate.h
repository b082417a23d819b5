// What the fiscal side asks of the cloud handover journal before it writes, grants or changes
// issuer. The journal reads the handover states over the local database, inside the caller's
// transaction when one is given.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class POSLocalDatabase;
class PosTransaction;

class FiscalHandoverGate {
 public:
  virtual ~FiscalHandoverGate() = default;

  // Passes when every handover state of the scope holds its release receipt (or there is none)
  // and, with `confirmedAt`, that receipt was released before it. PosStateError "Original
  // installation handover forbids a new authority" otherwise.
  virtual QCoro::Task<void> requireNewGrant(LocalFiscalScope scope,
                                            std::optional<FiscalInstant> confirmedAt,
                                            PosTransaction* transaction) = 0;
  // PosStateError "Original installation is frozen for cloud handover" while a state of the
  // scope is not released, or when a released one belongs to this authorization. Writes nothing.
  virtual QCoro::Task<void> requireWrite(LocalFiscalScope scope, QString authorizationNo,
                                         PosTransaction* transaction) = 0;
  // The closure digest proving that the scope's local business is closed and handed over with
  // `lastRecordSequence` as its last record. The journal's PosStateError texts otherwise.
  virtual QCoro::Task<QString> requireIssuerTransitionClosure(LocalFiscalScope scope,
                                                              qint64 lastRecordSequence,
                                                              PosTransaction* transaction) = 0;
};

inline constexpr const char* kFiscalHandoverIncompleteText =
    "Original fiscal installation has not completed handover";
inline constexpr const char* kFiscalHandoverForbidsGrantText =
    "Original installation handover forbids a new authority";
inline constexpr const char* kFiscalHandoverFrozenText =
    "Original installation is frozen for cloud handover";

// The cloud handover journal over `database` (PosArgumentError without one): every guard restores
// and checks each handover row of the installation first, so a row that no longer restores stops
// every grant, write and change of issuer until it is repaired.
std::shared_ptr<FiscalHandoverGate> posFiscalHandoverGate(
    std::shared_ptr<POSLocalDatabase> database);

}  // namespace pos
