// The kept intent of a prepaid order's final cash settlement: its control row written once per
// key before anything is applied, the guest's residual cash attached to it once, the strict
// restore every later step starts from, the current grant's fitness for the quote, the check that
// no intent is left open when a shift closes or the business is sealed, and the supervised
// abandon of an intent whose cash was never confirmed.
// May call: OriginalCashFinalPrepaymentApplications, OriginalCashFinalPrepaymentSources,
//   OriginalPrepaymentRoundingIntents.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/final/original_final_control_row.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashFinalPrepaymentApplications;
struct OriginalFinalControlsProof;
struct OriginalFinalControlsStart;
class OriginalCashFinalPrepaymentSources;
class OriginalPrepaymentRoundingIntents;

class OriginalCashFinalPrepaymentIntents : private LocalBusinessFacet {
 public:
  OriginalCashFinalPrepaymentIntents(LocalBusinessFrame& frame,
                                     OriginalCashFinalPrepaymentApplications& cashFinalApplications,
                                     OriginalCashFinalPrepaymentSources& cashFinalSources,
                                     OriginalPrepaymentRoundingIntents& roundingIntents)
      : LocalBusinessFacet(frame),
        cashFinalApplications_(cashFinalApplications),
        cashFinalSources_(cashFinalSources),
        roundingIntents_(roundingIntents) {}

  // ---- The control row's keys ----

  // "cash-final-prepayment-v1:" + scope fingerprint + ":" + the fingerprint of {operation_key}.
  static QString cashFinalIntentDedupe(const LocalFiscalScope& scope, const QString& operationKey);
  // Scope fingerprint + ":" + order number.
  static QString cashFinalIntentEntity(const LocalFiscalScope& scope, const QString& orderNo);
  // The queue's whole seconds of a millisecond time, truncated toward zero.
  static qint64 cashFinalQueueTimestamp(qint64 millis);

  // ---- Reads ----

  // The current employee's retained intent of `operationKey`, or none without a row: one
  // transaction (a savepoint of the caller's). PosStateError "Original final intent belongs to
  // another employee" for another's; the restore's errors pass through, and an intent set aside
  // is refused with OriginalFinalIntentAbandoned. Writes nothing.
  QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>> readCashFinalPrepaymentIntent(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // The restored intent of the key's open row, or none, inside the caller's transaction. A row
  // already applied fails the restore: callers that may meet one look for the application first.
  QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>> readCashFinalIntent(
      LocalFiscalScope scope, QString operationKey, PosTransaction& transaction);
  // The intent a control row holds, after every column is checked against what the writes make of
  // it; an applied row ("succeeded") only with `appliedAtUtc`, its application's time.
  // PosStateError "Original final intent exceeds its bounded control budget" for a payload over
  // 262144 UTF-8 bytes, the codec's errors next, then "Retained original final control requires
  // recovery" for any other difference.
  static LocalCashFinalPrepaymentIntent restoreCashFinalIntent(
      const LocalFiscalScope& scope, const OriginalFinalControlRow& row,
      std::optional<FiscalInstant> appliedAtUtc = std::nullopt);

  // The intent of an exact row set aside under supervision: "failed" with the abandon's mark
  // (original_final_control_row.h) naming a manager other than the intent's employee, no
  // tender, `updated_at` the abandon's second and every other column as the preparation wrote
  // it; else PosStateError "Retained original final control requires recovery".
  static LocalCashFinalPrepaymentIntent restoreAbandonedCashFinalIntent(
      const LocalFiscalScope& scope, const OriginalFinalControlRow& row);

  // ---- The current grant against the quote ----

  // The grant's issue time zone and issuer address are the quote's, its time is not before the
  // completion (else PosStateError "Current final authority does not match the actual
  // consumption"), and the quote's shift is open and the grant employee's (else "Current final
  // execution requires its own open shift"); then the scope admitted again.
  QCoro::Task<void> requireCashFinalAuthority(LocalFiscalScope scope,
                                              LocalBusinessAuthority authority,
                                              OriginalCashFinalPrepaymentQuote quote,
                                              PosTransaction& transaction);
  QCoro::Task<void> requireCashFinalSourceAuthority(LocalFiscalScope scope,
                                                    LocalBusinessAuthority authority,
                                                    FiscalInstant completedAtUtc,
                                                    QString issueTimezone, QString shiftNo,
                                                    nlohmann::ordered_json issuerAddressSnapshot,
                                                    PosTransaction& transaction);

  // ---- Writes ----

  // Saves the intent of settling `quote` as its control row, once per `operationKey`: the same
  // key and request again returns the kept intent without a business transaction. One
  // transaction with the business transaction nested; the online commands clear before and after
  // the write, the quote read afresh before and after it; the request kept is the fresh quote's,
  // and one that differs from the given quote's fails with PosStateError "Original consumption,
  // complete history or bill changed". `paymentNo` and `fiscalOperationKey` for a remainder only;
  // `invoiceRecipient` as the quote's request takes it.
  QCoro::Task<LocalCashFinalPrepaymentIntent> prepareCashFinalPrepaymentIntent(
      LocalFiscalScope scope, std::optional<QString> fiscalOperationKey,
      std::optional<FiscalCashInvoiceRecipient> invoiceRecipient,
      OriginalBusinessOnlineScope onlineScope, QString operationKey,
      std::optional<QString> paymentNo, OriginalCashFinalPrepaymentQuote quote,
      PosTransaction* transaction = nullptr);
  // Attaches the residual cash (tendered, tip, change) to the own remainder intent of
  // `operationKey`, once: the same amounts again return the intent without a business
  // transaction, other amounts fail. One transaction with the business transaction nested.
  QCoro::Task<LocalCashFinalPrepaymentIntent> confirmCashFinalPrepaymentTender(
      LocalFiscalScope scope, qint64 changeMinor, OriginalBusinessOnlineScope onlineScope,
      QString operationKey, qint64 tenderedMinor, qint64 tipMinor,
      PosTransaction* transaction = nullptr);

  // ---- The supervised abandon ----

  // The intent of `operationKey` that may still be set aside, whoever prepared it: open, its
  // cash not confirmed. PosStateError "Only a prepared final intent without confirmed cash may
  // be abandoned" without a row, for a confirmed or applied one; OriginalFinalIntentAbandoned for
  // one already set aside; the restore's errors. One transaction; writes nothing.
  QCoro::Task<LocalCashFinalPrepaymentIntent> abandonableCashFinalIntent(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // Sets that intent aside under the supervision of `managerStaffNo` (verified by the caller):
  // its row becomes "failed" with the mark of the current employee and the manager and the time
  // in `updated_at`; nothing else changes and nothing is counted as paid. PosArgumentError
  // "Supervising manager must not be the requester" for the current employee or the intent's
  // own. One transaction.
  QCoro::Task<LocalCashFinalPrepaymentIntent> abandonCashFinalPrepaymentIntent(
      LocalFiscalScope scope, QString operationKey, QString managerStaffNo,
      PosTransaction* transaction = nullptr);

  // ---- Before a closing or a seal ----

  // Passes while no rounding control and no final-consumption intent of the scope (of the shift
  // `shiftNo`, when given) waits for recovery (one set aside under supervision does not), inside
  // the caller's transaction (or one of its own). What it proved is kept with the connection: the
  // next check proves again only the controls a row written since names, and all of them on any
  // doubt (original_final_controls_kept.h). Writes nothing.
  QCoro::Task<void> requireCashFinalPrepaymentIntentsResolved(
      LocalFiscalScope scope, std::optional<QString> shiftNo,
      PosTransaction* transaction = nullptr);
  // One page of that check of the whole scope, made early in a transaction of its own, so that
  // the first check inside a seal's write proves only what the walk has not reached or what was
  // written since: the next `controls` controls after those proven so far, kept as the check keeps
  // them. True while controls are left; false at the end or when a control does not hold (the
  // seal meets it with its own text).
  QCoro::Task<bool> walkResolvedControlsPage(LocalFiscalScope scope, qint64 controls);

 private:
  struct PrepareCall {
    std::optional<QString> fiscalOperationKey;
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient;
    OriginalBusinessOnlineScope onlineScope;
    QString operationKey;
    std::optional<QString> paymentNo;
    OriginalCashFinalPrepaymentQuote quote;
  };
  struct ConfirmCall {
    qint64 changeMinor;
    OriginalBusinessOnlineScope onlineScope;
    QString operationKey;
    qint64 tenderedMinor;
    qint64 tipMinor;
  };
  QCoro::Task<LocalCashFinalPrepaymentIntent> prepareIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope, PrepareCall call);
  QCoro::Task<LocalCashFinalPrepaymentIntent> prepareBody(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      PrepareCall call, OriginalCashFinalPrepaymentIntentRequest request);
  QCoro::Task<LocalCashFinalPrepaymentIntent> confirmIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope, ConfirmCall call);
  QCoro::Task<LocalCashFinalPrepaymentIntent> confirmBody(PosTransaction& transaction,
                                                          LocalBusinessAuthority& authority,
                                                          LocalFiscalScope scope, ConfirmCall call,
                                                          LocalCashFinalPrepaymentIntent intent);
  // What a write left, for the checks after it.
  struct ControlWritten {
    OriginalBusinessOnlineScope onlineScope;
    OriginalCashFinalPrepaymentQuote quote;  // as read before the write
    QString operationKey;
    QString payload;      // the row's new payload
    const char* changed;  // the failure when the quote moved
    const char* unsaved;  // the failure when the row reads back otherwise
  };
  // After the write: the online commands still clear, the quote unchanged and the row read back
  // as written.
  QCoro::Task<LocalCashFinalPrepaymentIntent> afterControlWrite(PosTransaction& transaction,
                                                                LocalFiscalScope scope,
                                                                ControlWritten written);
  QCoro::Task<LocalCashFinalPrepaymentIntent> abandonableIn(PosTransaction& transaction,
                                                            LocalFiscalScope scope,
                                                            QString operationKey);
  QCoro::Task<LocalCashFinalPrepaymentIntent> abandonIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        QString operationKey,
                                                        QString managerStaffNo);
  QCoro::Task<void> resolvedIn(PosTransaction& transaction, LocalFiscalScope scope,
                               std::optional<QString> shiftNo);
  // What a check of the scope (of the shift `shiftNo`) is kept under.
  std::string resolvedKey(const LocalFiscalScope& scope, const std::optional<QString>& shiftNo);
  // The controls `ids` (every one without) checked and `proof` kept with them; dropped and the
  // check's failure thrown when one does not hold.
  QCoro::Task<void> checkControlsIn(PosTransaction& transaction, LocalFiscalScope scope,
                                    std::optional<QString> shiftNo, std::string keptKey,
                                    const OriginalFinalControlsStart& start,
                                    std::optional<std::vector<qint64>> ids, bool reused,
                                    std::shared_ptr<OriginalFinalControlsProof> proof);
  QCoro::Task<void> resolvedPageIn(PosTransaction& transaction, LocalFiscalScope scope,
                                   qint64 controls, bool* more);
  // The one final-consumption slot of the order and keys, as the rounding intents check it, with
  // the controls a check of the whole scope proved compared as proven.
  QCoro::Task<void> requireControlSlotIn(PosTransaction& transaction, LocalFiscalScope scope,
                                         std::optional<QString> fiscalOperationKey,
                                         QString operationKey, QString orderNo);
  // The check of the final controls of `ids` (every one without), the rows it read.
  QCoro::Task<std::vector<OriginalFinalControlRow>> resolvedControls(
      PosTransaction& transaction, LocalFiscalScope scope, std::optional<QString> shiftNo,
      std::optional<std::vector<qint64>> ids);
  // The current quote of the order, read on the write's handle.
  QCoro::Task<OriginalCashFinalPrepaymentQuote> freshQuote(LocalFiscalScope scope, QString shiftNo,
                                                           QString source,
                                                           PosTransaction& transaction);
  // Whether the key's new payment or fiscal identity already names a stored fact.
  QCoro::Task<void> requireUnusedResidualIdentity(LocalFiscalScope scope, QString operationKey,
                                                  std::optional<QString> paymentNo,
                                                  std::optional<QString> fiscalOperationKey,
                                                  PosTransaction& transaction);

  OriginalCashFinalPrepaymentApplications& cashFinalApplications_;
  OriginalCashFinalPrepaymentSources& cashFinalSources_;
  OriginalPrepaymentRoundingIntents& roundingIntents_;
};

}  // namespace pos
