// Cash prepayment: an advance taken in cash on an offline order, its own receipt (or F1 invoice)
// derived from the order's content at that moment and committed with the caller's payment in one
// transaction, or nothing.
// May call: LocalFiscalBusinessTransaction, LocalFiscalOrderMutations,
// LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"

namespace pos {

class LocalFiscalBusinessTransaction;
class LocalFiscalOrderMutations;
class LocalFiscalUnsealedAuthority;
struct PreparedLocalFiscalRecord;

class LocalFiscalCashPrepayments : private LocalFiscalFacet {
 public:
  LocalFiscalCashPrepayments(LocalFiscalFrame& frame,
                             LocalFiscalBusinessTransaction& businessTransaction,
                             LocalFiscalUnsealedAuthority& unsealed,
                             LocalFiscalOrderMutations& orderMutations)
      : LocalFiscalFacet(frame),
        businessTransaction_(businessTransaction),
        unsealed_(unsealed),
        orderMutations_(orderMutations) {}

  // ---- Cash prepayment ----
  // An advance taken in cash on an offline order: its own receipt (or F1 invoice), derived from
  // the order's content at that moment and committed with the caller's payment in one
  // transaction, or nothing.

  // The core's prepayment tax source of the order whose "order.create" has that key, from the
  // order's current content; in one transaction.
  QCoro::Task<FiscalOriginalOrderPrepaymentSource> readOriginalOrderPrepaymentSource(
      LocalFiscalScope scope, QString createOperationKey, PosTransaction* transaction = nullptr);
  // The advance the caller means to take, under the commit's authority.
  using FiscalCashPrepaymentSourceRead = std::function<QCoro::Task<LocalFiscalCashPrepaymentSource>(
      PosTransaction&, LocalBusinessAuthority&)>;
  // Stores the payment (with the projection's source fingerprint) through the handle and returns
  // its payment number.
  using FiscalCashPrepaymentWrite = std::function<QCoro::Task<QString>(
      PosTransaction&, LocalBusinessAuthority&, const LocalFiscalCashPrepaymentPrepared&)>;
  // The stored advance record: its operation key `fiscalOperationKey`, its source fact
  // `paymentNo` (two distinct ULIDs). The same key or payment again fails "Recover the original
  // complete prepayment command".
  QCoro::Task<POSFiscalRecord> commitCashPrepayment(LocalFiscalScope scope,
                                                    FiscalCashPrepaymentWrite write,
                                                    QString fiscalOperationKey, QString paymentNo,
                                                    FiscalCashPrepaymentSourceRead source,
                                                    PosTransaction* transaction = nullptr);

  // ---- For the cash final prepayment ----

  // An ordinary cash receipt (F2) of the facts and invoice, numbered in its series under the
  // authority and verified by the core as the original it will be once stored.
  QCoro::Task<PreparedLocalFiscalRecord> prepareCashReceiptRecord(
      PosTransaction& transaction, LocalFiscalScope scope, nlohmann::ordered_json facts,
      nlohmann::ordered_json invoice, std::optional<FiscalCashInvoiceRecipient> recipient,
      QString fiscalOperationKey, QString paymentNo, nlohmann::ordered_json taxSummaries,
      POSFiscalInstallation row, FiscalVerifiedGrant grant, LocalBusinessAuthority authority);

  // The content of the order whose "order.create" has that key; PosStateError "Exact original
  // advance order create required" unless the key names exactly one such row of the scope.
  QCoro::Task<FiscalOriginalOrderContent> cashPrepaymentSourceContent(LocalFiscalScope scope,
                                                                      QString createOperationKey,
                                                                      bool verifyProjection,
                                                                      PosTransaction& transaction);

 private:
  QCoro::Task<FiscalOriginalOrderPrepaymentSource> readOriginalOrderPrepaymentSourceIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString createOperationKey);
  QCoro::Task<POSFiscalRecord> commitCashPrepaymentIn(PosTransaction& transaction,
                                                      LocalFiscalScope scope,
                                                      FiscalCashPrepaymentWrite write,
                                                      QString fiscalOperationKey, QString paymentNo,
                                                      FiscalCashPrepaymentSourceRead source);

  LocalFiscalBusinessTransaction& businessTransaction_;
  LocalFiscalUnsealedAuthority& unsealed_;
  LocalFiscalOrderMutations& orderMutations_;
};

}  // namespace pos
