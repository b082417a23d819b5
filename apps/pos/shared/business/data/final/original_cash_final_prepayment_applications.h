// The applied final settlement of a prepaid order: written once from its retained intent (the
// remainder's cash and fiscal record, or the zero-balance completion), with the order and bill
// closed as paid, the control retired and the upload queued; and proven again, end to end, on
// every later read; and the workspace's views of a prepaid order at its final settlement, built
// from verified sources only.
// May call: OriginalBusinessRead, OriginalCashCollection, OriginalCashDeliveryRecovery,
//   OriginalCashFinalPrepaymentIntents, OriginalCashFinalPrepaymentSources,
//   OriginalCashFinalPrepaymentSynchronization, OriginalOrderMutations.
#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class OriginalBusinessRead;
class OriginalCashCollection;
class OriginalCashDeliveryRecovery;
class OriginalCashFinalPrepaymentIntents;
class OriginalCashFinalPrepaymentSources;
class OriginalCashFinalPrepaymentSynchronization;
class OriginalOrderMutations;
struct CurrentCashFinalPrepaymentSyncRead;

// A final settlement as its verification found it: the journal row, the intent restored from its
// retired control row, the quote derived again from the current sources and, for a remainder, the
// payment and fiscal record of the residual cash. Only the verification makes one.
class OriginalCashFinalPrepaymentApplication {
 public:
  const POSBusinessOperation& operation() const { return operation_; }
  const LocalCashFinalPrepaymentIntent& intent() const { return intent_; }
  const OriginalCashFinalPrepaymentQuote& quote() const { return quote_; }
  // None for a zero balance.
  const std::optional<POSBusinessPayment>& payment() const { return payment_; }
  const std::optional<POSFiscalRecord>& fiscalRecord() const { return fiscalRecord_; }

 private:
  friend class OriginalCashFinalPrepaymentApplications;
  OriginalCashFinalPrepaymentApplication(POSBusinessOperation operation,
                                         LocalCashFinalPrepaymentIntent intent,
                                         OriginalCashFinalPrepaymentQuote quote,
                                         std::optional<POSBusinessPayment> payment,
                                         std::optional<POSFiscalRecord> fiscalRecord)
      : operation_(std::move(operation)),
        intent_(std::move(intent)),
        quote_(std::move(quote)),
        payment_(std::move(payment)),
        fiscalRecord_(std::move(fiscalRecord)) {}

  POSBusinessOperation operation_;
  LocalCashFinalPrepaymentIntent intent_;
  OriginalCashFinalPrepaymentQuote quote_;
  std::optional<POSBusinessPayment> payment_;
  std::optional<POSFiscalRecord> fiscalRecord_;
};

// A final-consumption act's journal row read again and its body decoded, once the body is exactly
// the envelope the journal writes for the current scope.
struct OriginalFinalBusinessOriginal {
  POSBusinessOperation operation;
  nlohmann::ordered_json payload;
};

// The journal lookup of an order's final application: "payment.cash" and "prepayment.apply" rows
// naming the order whose facts are a final consumption or a prepayment rounding, at most two.
OriginalOperationLookup cashFinalApplicationLookup(const QString& orderNo);

// A text member of an application request, none for null or absent; the request's decoded
// invoice recipient, none for null or absent.
std::optional<QString> cashFinalRequestText(const nlohmann::ordered_json& request, const char* key);
std::optional<FiscalCashInvoiceRecipient> cashFinalRequestRecipient(
    const nlohmann::ordered_json& request);

class OriginalCashFinalPrepaymentApplications : private LocalBusinessFacet {
 public:
  OriginalCashFinalPrepaymentApplications(LocalBusinessFrame& frame,
                                          OriginalBusinessRead& businessRead,
                                          OriginalCashCollection& cashCollection,
                                          OriginalCashDeliveryRecovery& cashDeliveryRecovery,
                                          OriginalCashFinalPrepaymentIntents& cashFinalIntents,
                                          OriginalCashFinalPrepaymentSources& cashFinalSources,
                                          OriginalCashFinalPrepaymentSynchronization& cashFinalSync,
                                          OriginalOrderMutations& orderMutations)
      : LocalBusinessFacet(frame),
        businessRead_(businessRead),
        cashCollection_(cashCollection),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        cashFinalIntents_(cashFinalIntents),
        cashFinalSources_(cashFinalSources),
        cashFinalSync_(cashFinalSync),
        orderMutations_(orderMutations) {}

  // ---- Shared by the write and the readers ----

  // The intent request's object with "cash_tender" (the tender, or null for a zero balance) and
  // "control_payload_sha256" (of the intent's canonical text). PosStateError "Final application
  // requires its exact original cash/zero branch" when branch and tender disagree.
  static nlohmann::ordered_json cashFinalApplicationRequest(
      const LocalCashFinalPrepaymentIntent& intent);
  // "payment.cash" for a remainder, "prepayment.apply" for a zero balance.
  static QString cashFinalType(const LocalCashFinalPrepaymentIntent& intent);
  // The scope's journal row of the key, or none, on the caller's handle.
  QCoro::Task<std::optional<POSBusinessOperation>> cashFinalStoredOperation(
      LocalFiscalScope scope, QString operationKey, PosTransaction& transaction);

  // ---- Reads ----

  // The verified application of the key, or none when it is not journalled: one transaction (a
  // savepoint of the caller's). PosStateError "Recover final application as its original
  // employee" for another employee's.
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplication>>
  readCashFinalPrepaymentApplication(LocalFiscalScope scope, QString operationKey,
                                     PosTransaction* transaction = nullptr);
  // The same read of history, for whoever reads the scope (the seal's reconciliation): the
  // application of any employee, proven as bound to the employee whose row it is.
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplication>> verifiedCashFinalApplicationOf(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // The application of a journal row proven against its intent, control row, sources, money rows
  // and fiscal record: one transaction (a savepoint of the caller's), the source part inside the
  // order's dependency read, anchored on the row's employee (history: whoever reads it).
  QCoro::Task<OriginalCashFinalPrepaymentApplication> verifyCashFinalApplication(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);
  // The row's envelope, facts, intent, control row and signed authority, on the caller's handle.
  QCoro::Task<OriginalCashFinalAppliedEvidence> cashFinalAppliedEvidence(
      LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction& transaction);
  // The evidence against the order's sources, money rows and fiscal record, inside the caller's
  // dependency read of the source order.
  QCoro::Task<OriginalCashFinalPrepaymentApplication> verifyCashFinalApplicationSource(
      LocalFiscalScope scope, POSBusinessOperation operation,
      OriginalCashFinalAppliedEvidence evidence, OriginalMutationReadHandle read);
  // The row read again and its body decoded: PosStateError "Actual final application original
  // changed" when the stored row moved, "Exact final business original required" when the body
  // is not exactly the journal's envelope of the scope.
  QCoro::Task<OriginalFinalBusinessOriginal> actualFinalBusinessOriginal(
      LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction& transaction);
  // The order's one final application row (a cash final settlement or a rounding), or none;
  // PosStateError "Duplicate actual final application" for two. Through the connection's
  // journal locator, on the caller's handle.
  QCoro::Task<std::optional<POSBusinessOperation>> cashFinalApplicationForOrder(
      LocalFiscalScope scope, QString orderNo, PosTransaction& transaction);

  // ---- The write ----

  // Settles the retained intent of `operationKey` once: the key already journalled by the
  // current employee returns its verified application and writes nothing. One transaction (a
  // savepoint of the caller's); every refusal leaves the control "uncertain" and writes nothing.
  QCoro::Task<OriginalCashFinalPrepaymentApplication> applyCashFinalPrepaymentIntent(
      LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope, QString operationKey,
      PosTransaction* transaction = nullptr);
  // The quote read afresh, proven unchanged since the intent was prepared and tendered, with the
  // intent still the order's one open control.
  QCoro::Task<OriginalCashFinalPrepaymentQuote> freshCashFinalApplicationSource(
      LocalFiscalScope scope, LocalCashFinalPrepaymentIntent intent, PosTransaction& transaction);
  // The settlement's rows on the business transaction's handle: the cash fact (remainder), the
  // bill and order paid, the journal operation, the control retired and the upload queued.
  QCoro::Task<void> commitCashFinalApplicationFact(LocalFiscalScope scope,
                                                   LocalCashFinalPrepaymentIntent intent,
                                                   OriginalCashFinalPrepaymentQuote quote,
                                                   LocalBusinessAuthority authority,
                                                   nlohmann::ordered_json request,
                                                   PosTransaction& transaction);

  // ---- Order views ----
  // Reads only; each joins the caller's transaction and fails whole, never with a partial view.
  // `staffNo` is the reading employee's.

  // The view of a picked-up prepaid order without its final application: the quote of its
  // current sources on the order's own (possibly closed) shift.
  QCoro::Task<OriginalBusinessOrderView> cashFinalAwaitingApplicationOrderView(
      LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
      FiscalOriginalOrderContent content, std::vector<POSBusinessOperation> fulfillmentEvents,
      PosTransaction* transaction = nullptr);
  // The view of an applied final settlement: from the current sync read once the service
  // accepted it ("payment.cash" "ingested" with receipt and capture), else from the plain
  // verification of the row.
  QCoro::Task<OriginalBusinessOrderView> cashFinalAppliedOrderView(
      LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
      POSBusinessOperation operation, PosTransaction* transaction = nullptr);
  // The view of an applied `source` (a settlement's quote or a rounding's source) with the
  // order's content and fulfilment events read for its source order, on the caller's handle.
  QCoro::Task<OriginalBusinessOrderView> appliedSourceOrderView(
      LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
      const FinalPrepaymentOrderSource& source, POSBusinessOperation operation,
      const CurrentCashFinalPrepaymentSyncRead* currentFinal, PosTransaction& transaction);
  // The view every final-settlement order view is built by, on the caller's handle: the order,
  // staff and fulfilment checked against the source, every advance, payment and refund read
  // again, every operation behind the view in its synchronisation state, and the bill.
  // `currentFinal`, when given, is the sync read whose quote `source` is and whose row is
  // `operation`.
  QCoro::Task<OriginalBusinessOrderView> cashFinalPrepaymentOrderView(
      LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
      const FinalPrepaymentOrderSource& source, FiscalOriginalOrderContent content,
      std::vector<POSBusinessOperation> fulfillmentEvents,
      std::optional<POSBusinessOperation> operation,
      const CurrentCashFinalPrepaymentSyncRead* currentFinal, PosTransaction& transaction);

 private:
  QCoro::Task<OriginalCashFinalPrepaymentApplication> verifyIn(PosTransaction& transaction,
                                                               LocalFiscalScope scope,
                                                               POSBusinessOperation operation);
  // The by-key read; with `ownEmployee` only the signed-in employee's application.
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentApplication>> readApplication(
      LocalFiscalScope scope, QString operationKey, bool ownEmployee, PosTransaction* transaction);
  QCoro::Task<OriginalCashFinalPrepaymentApplication> applyIn(PosTransaction& transaction,
                                                              LocalFiscalScope scope,
                                                              OriginalBusinessOnlineScope online,
                                                              QString operationKey);
  QCoro::Task<OriginalCashFinalPrepaymentApplication> applyZero(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope online,
      LocalCashFinalPrepaymentIntent intent, nlohmann::ordered_json request);
  QCoro::Task<OriginalCashFinalPrepaymentApplication> applyRemainder(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope online,
      LocalCashFinalPrepaymentIntent intent, nlohmann::ordered_json request);
  // The written operation read back and verified, then the online commands still clear.
  QCoro::Task<OriginalCashFinalPrepaymentApplication> verifyWritten(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope online,
      QString operationKey, const char* unsaved);

  OriginalBusinessRead& businessRead_;
  OriginalCashCollection& cashCollection_;
  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalCashFinalPrepaymentIntents& cashFinalIntents_;
  OriginalCashFinalPrepaymentSources& cashFinalSources_;
  OriginalCashFinalPrepaymentSynchronization& cashFinalSync_;
  OriginalOrderMutations& orderMutations_;
};

}  // namespace pos
