// The cash refund correction pair: the refund of a cash sale whose F2 was replaced by an F3, its
// R5 against the F2 and the negative F3 against the F3 issued at one instant as two consecutive
// records with the refund fact, in one transaction, or nothing.
// May call: LocalFiscalBusinessTransaction, LocalFiscalRecordVerification,
// LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pair.h"

namespace pos {

class LocalFiscalBusinessTransaction;
class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

class LocalFiscalCashRefundPairs : private LocalFiscalFacet {
 public:
  LocalFiscalCashRefundPairs(LocalFiscalFrame& frame,
                             LocalFiscalBusinessTransaction& businessTransaction,
                             LocalFiscalUnsealedAuthority& unsealed,
                             LocalFiscalRecordVerification& records)
      : LocalFiscalFacet(frame),
        businessTransaction_(businessTransaction),
        unsealed_(unsealed),
        records_(records) {}

  // ---- Cash refund correction pair ----
  // The refund of a cash sale whose F2 was replaced by an F3: its R5 against the F2 and the
  // negative F3 against the F3, issued at one instant as two consecutive records with the refund
  // fact, in one transaction, or nothing.

  // Stores the refund fact through the handle and returns its reference.
  using FiscalCashRefundPairWrite = std::function<QCoro::Task<QString>(
      PosTransaction&, LocalBusinessAuthority&, const LocalFiscalCashRefundPairPrepared&)>;
  // The positive F3 as the caller verifies it.
  using FiscalCashRefundPairReplacementRead =
      std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&, LocalBusinessAuthority&)>;
  // `correction` is the R5's command; `refund` the refund facts the core plans from. The same
  // correction again fails "Recover the original complete refund command".
  QCoro::Task<LocalFiscalCashRefundPair> commitCashRefundCorrectionReplacement(
      LocalFiscalScope scope, LocalFiscalCommand correction, FiscalCashRefundPairWrite write,
      QString negativeReplacementKey, QString originalKey, QString replacementKey,
      nlohmann::ordered_json refund, FiscalCashRefundPairReplacementRead readReplacement,
      PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<LocalFiscalCashRefundPair> commitCashRefundCorrectionReplacementIn(
      PosTransaction& transaction, LocalFiscalScope scope, LocalFiscalCommand correction,
      FiscalCashRefundPairWrite write, QString negativeReplacementKey, QString originalKey,
      QString replacementKey, nlohmann::ordered_json refund,
      FiscalCashRefundPairReplacementRead readReplacement);
  // The scope's replacement relation of the original, once it names the replacement;
  // PosStateError "One durable positive invoice replacement required" otherwise.
  static QCoro::Task<POSFiscalReplacement> cashRefundPairRelation(PosTransaction& transaction,
                                                                  LocalFiscalScope scope,
                                                                  QString originalKey,
                                                                  QString replacementKey);
  // {document, invoice_snapshot, tax_summaries} of a record snapshot; PosStateError "Complete
  // stored issue projection required" for an incomplete one.
  static nlohmann::ordered_json cashRefundPairIssueSnapshot(const QString& snapshotJson);
  // PosStateError "Refund pair source projection changed" unless both canonical texts are equal.
  static void cashRefundPairRequireEqual(const nlohmann::ordered_json& value,
                                         const nlohmann::ordered_json& other);

  LocalFiscalBusinessTransaction& businessTransaction_;
  LocalFiscalUnsealedAuthority& unsealed_;
  LocalFiscalRecordVerification& records_;
};

}  // namespace pos
