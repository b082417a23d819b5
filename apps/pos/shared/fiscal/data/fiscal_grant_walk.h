// A walk over the business journal proves the grant of every row it reads, and one employee's
// rows rest on the same grant: while a walk is open, the core's answer for a grant (its envelope,
// trusted keys and expectation) is kept, so the core verifies each grant once per walk. An act
// opens one too, for its reads prove the same rows and records again and again: an original
// record the core verified for the same scope and keys is verified once as well. The answers go
// when the last walk open closes; a failure is never kept. GUI thread only.
#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pos {

class FiscalCashFinalPrepaymentProjection;
class FiscalCashFinalPrepaymentSnapshot;
class FiscalCashPrepaymentProjection;
class FiscalCashPrepaymentRefundProjection;
class FiscalCashPrepaymentRefundSnapshot;
class FiscalCashPrepaymentSnapshot;
class FiscalCoreService;
class FiscalGrantExpectation;
class FiscalVerifiedGrant;
class FiscalOriginalOrderMutationState;
class FiscalOriginalOrderPrepaymentSource;
class FiscalPrepaidConsumptionAdjustmentPlan;
class FiscalPrepaidConsumptionAdjustmentSnapshot;
class LocalFiscalScope;

class FiscalGrantWalk {
 public:
  FiscalGrantWalk();
  ~FiscalGrantWalk();
  FiscalGrantWalk(const FiscalGrantWalk&) = delete;
  FiscalGrantWalk& operator=(const FiscalGrantWalk&) = delete;
};

// Which walk is open: 0 while none is, another number for each walk opened after none was. What a
// proof keeps of its own for a walk stands while the number it was kept under is current.
quint64 fiscalGrantWalkNumber();

// The core's verification of a grant, answered from what an open walk kept for the same grant.
QCoro::Task<FiscalVerifiedGrant> fiscalWalkVerifiedGrant(FiscalCoreService& core, QString envelope,
                                                         nlohmann::ordered_json trustedKeys,
                                                         FiscalGrantExpectation expectation);

// The core's verification of an original record, answered from an open walk that saw the same
// record verified for the same scope and keys.
QCoro::Task<void> fiscalWalkVerifiedRecord(FiscalCoreService& core, QString originalRecordJson,
                                           LocalFiscalScope scope,
                                           nlohmann::ordered_json trustedKeys);

// The core's replays of an order's chain, answered from an open walk that saw the same chain
// replayed.
QCoro::Task<FiscalOriginalOrderMutationState> fiscalWalkRebuiltOrderState(
    FiscalCoreService& core, nlohmann::ordered_json chain);
QCoro::Task<FiscalOriginalOrderPrepaymentSource> fiscalWalkOrderPrepaymentSource(
    FiscalCoreService& core, nlohmann::ordered_json chain);

// The core's projections of an advance's invoice, an advance's refund, a final settlement and an
// adjustment, answered from an open walk that saw the same snapshot projected: an act proves every
// advance and refund of an order and its own plan in each of its reads, and the walk asks the core
// once for each.
QCoro::Task<FiscalCashPrepaymentProjection> fiscalWalkCashPrepaymentInvoice(
    FiscalCoreService& core, FiscalCashPrepaymentSnapshot snapshot);
QCoro::Task<FiscalCashPrepaymentRefundProjection> fiscalWalkCashPrepaymentRefund(
    FiscalCoreService& core, FiscalCashPrepaymentRefundSnapshot snapshot);
QCoro::Task<FiscalCashFinalPrepaymentProjection> fiscalWalkCashFinalPrepaymentInvoice(
    FiscalCoreService& core, FiscalCashFinalPrepaymentSnapshot snapshot);
QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan> fiscalWalkPrepaidConsumptionAdjustment(
    FiscalCoreService& core, FiscalPrepaidConsumptionAdjustmentSnapshot snapshot);

}  // namespace pos
