// The proof of a cash sale: the "payment.cash" row of a key against its payment row, drawer
// movement, fiscal record and order.
// May call: OriginalCashPrepayments.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashPrepayments;

class OriginalCashSourceVerification : private LocalBusinessFacet {
 public:
  OriginalCashSourceVerification(LocalBusinessFrame& frame,
                                 OriginalCashPrepayments& cashPrepayments)
      : LocalBusinessFacet(frame), cashPrepayments_(cashPrepayments) {}

  // The payment row of the scope's "payment.cash" operation of the key, once the operation, its
  // payment row, drawer movement, fiscal record and order agree. One transaction; writes nothing.
  QCoro::Task<POSBusinessPayment> verifyOriginalCashSource(LocalFiscalScope scope,
                                                           QString operationKey,
                                                           PosTransaction* transaction = nullptr);
  // The same proof of a journal row already read, of any employee.
  QCoro::Task<POSBusinessPayment> verifiedCashSource(LocalFiscalScope scope,
                                                     POSBusinessOperation operation,
                                                     PosTransaction* transaction = nullptr);
  // Its second half, from the request rebuilt of the row's facts and that request's fingerprint:
  // the payment, drawer movement, fiscal record and order against the request.
  QCoro::Task<POSBusinessPayment> verifiedCashProjection(LocalFiscalScope scope,
                                                         POSBusinessOperation operation,
                                                         nlohmann::ordered_json request,
                                                         QString requestFingerprint,
                                                         PosTransaction* transaction = nullptr);
  // The eleven request keys of cash facts in their order (a missing one null), and the
  // recipient's stored fields when the facts name one.
  static nlohmann::ordered_json originalCashRequest(const nlohmann::ordered_json& facts);
  QCoro::Task<POSBusinessPayment> verifiedCashSourceIn(PosTransaction& transaction,
                                                       LocalFiscalScope scope,
                                                       POSBusinessOperation operation);

 private:
  QCoro::Task<POSBusinessPayment> verifiedCashProjectionIn(PosTransaction& transaction,
                                                           LocalFiscalScope scope,
                                                           POSBusinessOperation operation,
                                                           nlohmann::ordered_json request,
                                                           QString requestFingerprint);

  OriginalCashPrepayments& cashPrepayments_;
};
}  // namespace pos
