// Cash final prepayment: the final simplified invoice (or F1) of a prepaid order's residual paid
// in cash, everything its quote rests on proven again against the stored originals (the grants
// of the tender and the advances, the order's source), then the record committed with the
// caller's cash fact in one transaction, or nothing.
// May call: LocalFiscalBusinessSourceAuthority, LocalFiscalBusinessTransaction,
// LocalFiscalCashPrepayments, LocalFiscalRecordVerification, LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"

namespace pos {

class LocalFiscalBusinessSourceAuthority;
class LocalFiscalBusinessTransaction;
class LocalFiscalCashPrepayments;
class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

class LocalFiscalCashFinalPrepayments : private LocalFiscalFacet {
 public:
  LocalFiscalCashFinalPrepayments(LocalFiscalFrame& frame,
                                  LocalFiscalBusinessTransaction& businessTransaction,
                                  LocalFiscalUnsealedAuthority& unsealed,
                                  LocalFiscalBusinessSourceAuthority& sourceAuthority,
                                  LocalFiscalCashPrepayments& cashPrepayments,
                                  LocalFiscalRecordVerification& records)
      : LocalFiscalFacet(frame),
        businessTransaction_(businessTransaction),
        unsealed_(unsealed),
        sourceAuthority_(sourceAuthority),
        cashPrepayments_(cashPrepayments),
        records_(records) {}

  // ---- Cash final prepayment ----
  // The final simplified invoice (or F1) of a prepaid order's residual paid in cash: everything
  // its quote rests on proven again against the stored originals, then the record committed with
  // the caller's cash fact in one transaction, or nothing.

  // Passes when the tender was confirmed by `staffNo` under a genuine grant of the scope (the
  // one archived request of that authorization, else the installed one) that allowed final cash
  // collection, and a tip, at the confirmed instant. Opens no transaction; reads through the
  // handle.
  QCoro::Task<void> verifyOriginalCashFinalTenderAuthority(LocalFiscalScope scope,
                                                           OriginalCashFinalPrepaymentTender tender,
                                                           QString staffNo,
                                                           PosTransaction* transaction = nullptr);
  // The fresh source of the final, under the commit's authority.
  using FiscalCashFinalSourceRead = std::function<QCoro::Task<LocalFiscalCashFinalPrepaymentSource>(
      PosTransaction&, LocalBusinessAuthority&)>;
  // Stores the final cash fact through the handle and returns its payment number.
  using FiscalCashFinalWrite = std::function<QCoro::Task<QString>(
      PosTransaction&, LocalBusinessAuthority&, const LocalFiscalCashFinalPrepaymentPrepared&)>;
  // Runs once the record is stored and the head advanced, inside the same transaction.
  using FiscalCashFinalAfter = std::function<QCoro::Task<void>(
      PosTransaction&, const LocalFiscalCashFinalPrepaymentPrepared&)>;
  // The stored final record: operation key `fiscalOperationKey`, source fact `paymentNo` (two
  // distinct ULIDs). The same key or payment again fails "Recover original final application or
  // suspended installation".
  QCoro::Task<POSFiscalRecord> commitCashFinalPrepayment(
      LocalFiscalScope scope, FiscalCashFinalWrite write, QString fiscalOperationKey,
      QString paymentNo, FiscalCashFinalAfter after, FiscalCashFinalSourceRead source,
      PosTransaction* transaction = nullptr);

  // ---- For the prepayment rounding ----

  // Fiscal document numbers with the original record texts of their stored records, in the
  // order the advance facts name them.
  using CashFinalActualOriginals = std::vector<std::pair<QString, QString>>;
  // Every advance and refund correction the facts count, proven to be an actual stored, signed
  // original; reads through the handle.
  QCoro::Task<CashFinalActualOriginals> verifyCashFinalActualOriginals(
      LocalFiscalScope scope, nlohmann::ordered_json advanceFacts, PosTransaction& transaction);
  // PosStateError `changed` unless the one stored record of the scope with each key still has
  // its text.
  static QCoro::Task<void> requireStoredOriginalsUnchanged(PosTransaction& transaction,
                                                           LocalFiscalScope scope,
                                                           CashFinalActualOriginals originals,
                                                           const char* changed);

 private:
  friend class SqlLocalFiscalRepositoryAccess;  // tests only

  QCoro::Task<POSFiscalRecord> commitCashFinalPrepaymentIn(
      PosTransaction& transaction, LocalFiscalScope scope, FiscalCashFinalWrite write,
      QString fiscalOperationKey, QString paymentNo, FiscalCashFinalAfter after,
      FiscalCashFinalSourceRead source);

  LocalFiscalBusinessTransaction& businessTransaction_;
  LocalFiscalUnsealedAuthority& unsealed_;
  LocalFiscalBusinessSourceAuthority& sourceAuthority_;
  LocalFiscalCashPrepayments& cashPrepayments_;
  LocalFiscalRecordVerification& records_;
};

}  // namespace pos
