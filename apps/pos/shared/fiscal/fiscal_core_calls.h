// The native fiscal core's calls, written once: the service's interface, its Android side and the
// test double are all declared from this list, and the double numbers and names its operations
// by it. An entry is X(result, name, (parameters)); the call's task completes with the result.
#pragma once

// Holds the calls as data: whoever expands the list passes a macro as X, and each entry becomes
// one declaration or whatever else that macro writes. The parameter list keeps its own parentheses
// so that its commas stay within one macro argument; a result type with a bare comma would split
// the entry. Notes inside the list must be block comments, because a line comment would swallow
// the continued lines after it. Position counts too, since an entry added in the middle shifts the
// number of each later one wherever entries are numbered. Parameters are taken by value, so a
// coroutine owns them while suspended.
#define POS_FISCAL_CORE_CALLS(X)                                                                   \
  X(FiscalVerifiedGrant, verifyOfflineGrant,                                                       \
    (QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation))    \
  X(FiscalVerifiedCatalog, verifyOfflineCatalog,                                                   \
    (QString catalogJson, QString envelope, nlohmann::ordered_json trustedKeys,                    \
     FiscalGrantExpectation expectation, FiscalCatalogContext context))                            \
  X(FiscalCatalogOrderDraft, prepareOfflineOrder,                                                  \
    (FiscalVerifiedCatalog catalog, QString canonicalEnvelope, nlohmann::ordered_json trustedKeys, \
     FiscalGrantExpectation expectation, nlohmann::ordered_json orderSelection,                    \
     FiscalInstant trustedOrderInstant))                                                           \
  /* `request` holds `chain` (the order's mutation chain) and `command` (the mutation command). */ \
  X(FiscalOriginalOrderMutationPlan, prepareOfflineOrderMutation,                                  \
    (nlohmann::ordered_json request))                                                              \
  X(FiscalOriginalOrderMutationState, rebuildOfflineOrderMutationState,                            \
    (nlohmann::ordered_json chain))                                                                \
  X(FiscalPreparedRecord, prepareRecord, (FiscalRecordSnapshot snapshot))                          \
  X(FiscalIssueTimeValues, captureIssueTime, (FiscalInstant trustedUtc, QString issueTimezone))    \
  X(FiscalConsumerIdentity, readOfflineConsumerIdentity, ())                                       \
  /* Completes only when the record is the one the installation's signed authority produced. */    \
  X(void, verifyOriginalRecord,                                                                    \
    (QString originalRecordJson, LocalFiscalScope scope, nlohmann::ordered_json trustedKeys))      \
  X(void, verifyPrepaymentRoundingOriginal,                                                        \
    (QString originalRecordJson, LocalFiscalScope scope, nlohmann::ordered_json trustedKeys))      \
  X(FiscalPreparedRecord, preparePrepaymentRoundingOriginalPrint,                                  \
    (QString originalRecordJson, LocalFiscalScope scope, nlohmann::ordered_json trustedKeys))      \
  X(FiscalCashRefundQuote, quoteCashRefund, (FiscalCashRefundQuoteSnapshot snapshot))              \
  X(FiscalCashRefundPlan, planCashRefund, (FiscalCashRefundSnapshot snapshot))                     \
  X(FiscalCashRefundCorrectionReplacementPlan, planCashRefundCorrectionReplacement,                \
    (FiscalCashRefundCorrectionReplacementSnapshot snapshot))                                      \
  X(FiscalCashPrepaymentProjection, prepareCashPrepaymentInvoice,                                  \
    (FiscalCashPrepaymentSnapshot snapshot))                                                       \
  X(FiscalCashPrepaymentRefundProjection, planCashPrepaymentRefund,                                \
    (FiscalCashPrepaymentRefundSnapshot snapshot))                                                 \
  X(FiscalOriginalOrderPrepaymentSource, prepareOriginalOrderPrepaymentSource,                     \
    (nlohmann::ordered_json chain))                                                                \
  X(FiscalCashFinalPrepaymentProjection, prepareCashFinalPrepaymentInvoice,                        \
    (FiscalCashFinalPrepaymentSnapshot snapshot))                                                  \
  X(FiscalCashFinalPrepaymentProjection, preparePrepaidConsumptionFinal,                           \
    (FiscalPrepaidConsumptionFinalSnapshot snapshot))                                              \
  X(FiscalPrepaidConsumptionAdjustmentPlan, preparePrepaidConsumptionAdjustment,                   \
    (FiscalPrepaidConsumptionAdjustmentSnapshot snapshot))                                         \
  X(FiscalPrepaymentRoundingFacts, prepareCashFinalPrepaymentRoundingFacts,                        \
    (FiscalPrepaymentRoundingFactsSnapshot snapshot))                                              \
  X(FiscalPrepaymentRoundedCompletion, prepareCashFinalPrepaymentRoundedCompletion,                \
    (FiscalPrepaymentRoundedCompletionSnapshot snapshot))                                          \
  X(FiscalOriginalCashInvoiceReplacementSource, verifyOriginalCashInvoiceReplacementSource,        \
    (FiscalOriginalCashInvoiceReplacementSnapshot snapshot))                                       \
  X(FiscalCloudInvoiceReplacementSource, verifyCloudInvoiceReplacementSource,                      \
    (FiscalCloudInvoiceReplacementSnapshot snapshot))                                              \
  X(CashDeliveryRecoveryGrant, verifyCashDeliveryRecoveryGrant,                                    \
    (QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation))    \
  /* Folds a batch of at most 256 business operations (empty when the journal holds none) into */  \
  /* the cursor for the scope key. */                                                              \
  X(OfflineBusinessSealCursor, advanceOfflineBusinessSeal,                                         \
    (nlohmann::ordered_json batch, OfflineBusinessSealCursor cursor, QString scopeKey))

// A call as the interface declares it, and as an implementation overrides it.
#define POS_FISCAL_CORE_PURE_CALL(Result, name, parameters) \
  virtual QCoro::Task<Result> name parameters = 0;
// Like the pure form, it ends in its own semicolon, so the list is expanded without separators.
// The entry for readOfflineConsumerIdentity, with its empty parentheses, becomes
// "QCoro::Task<FiscalConsumerIdentity> readOfflineConsumerIdentity() override;". Only the
// declaration is written: a class that expands the list with this macro must still define each
// call, so a new entry means a new body in each such class. Because of `override`, a declaration
// that matches no virtual call of the base stops the build instead of quietly adding a second
// function. The types an entry names must be declared before the list is expanded, as this header
// includes nothing itself.
#define POS_FISCAL_CORE_OVERRIDE_CALL(Result, name, parameters) \
  QCoro::Task<Result> name parameters override;
