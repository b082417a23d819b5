// The application's side of the native fiscal core: its operations as awaited tasks, and the
// core's results that have no decoder of their own.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/cash_delivery_recovery_grant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_identity.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_record_snapshot.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/fiscal_core_channel.h"

namespace pos {

class BinaryMessenger;

// What the core computes for one prepared record.
struct FiscalCoreValues {
  QString recordHash;  // 64 upper-case hexadecimal digits, the record's fiscal_record_hash
  QString issuedDate;
  QString qrText;  // what the receipt prints as its QR code; never empty
  friend bool operator==(const FiscalCoreValues&, const FiscalCoreValues&) = default;
};

// A prepared fiscal record: the core's values, the invoice number and the record's XML. Printing
// prepares the record again and requires hash, XML, invoice number and issued date to be equal.
struct FiscalPreparedRecord {
  FiscalCoreValues values;
  QString invoiceNumber;
  QString recordXml;
  friend bool operator==(const FiscalPreparedRecord&, const FiscalPreparedRecord&) = default;
};

// The issue values of a trusted instant: the document's issued_at and, in the issuer's time
// zone, its issued_date_snapshot.
struct FiscalIssueTimeValues {
  QString issuedAt;
  QString issuedDateSnapshot;
  friend bool operator==(const FiscalIssueTimeValues&, const FiscalIssueTimeValues&) = default;
};

// The native fiscal core. Every operation completes its task with its result or an error; a
// trusted key list is the installation's list of trusted service key objects, handed on as kept.
class FiscalCoreService {
 public:
  virtual ~FiscalCoreService() = default;

  // Whether a core answers on this platform.
  virtual bool available() const = 0;

  virtual QCoro::Task<FiscalVerifiedGrant> verifyOfflineGrant(
      QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation) = 0;
  virtual QCoro::Task<FiscalVerifiedCatalog> verifyOfflineCatalog(
      QString catalogJson, QString envelope, nlohmann::ordered_json trustedKeys,
      FiscalGrantExpectation expectation, FiscalCatalogContext context) = 0;
  virtual QCoro::Task<FiscalCatalogOrderDraft> prepareOfflineOrder(
      FiscalVerifiedCatalog catalog, QString canonicalEnvelope, nlohmann::ordered_json trustedKeys,
      FiscalGrantExpectation expectation, nlohmann::ordered_json orderSelection,
      FiscalInstant trustedOrderInstant) = 0;
  // `request` holds `chain` (the order's mutation chain) and `command` (the mutation command).
  virtual QCoro::Task<FiscalOriginalOrderMutationPlan> prepareOfflineOrderMutation(
      nlohmann::ordered_json request) = 0;
  virtual QCoro::Task<FiscalOriginalOrderMutationState> rebuildOfflineOrderMutationState(
      nlohmann::ordered_json chain) = 0;
  virtual QCoro::Task<FiscalPreparedRecord> prepareRecord(FiscalRecordSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalIssueTimeValues> captureIssueTime(FiscalInstant trustedUtc,
                                                              QString issueTimezone) = 0;
  virtual QCoro::Task<FiscalConsumerIdentity> readOfflineConsumerIdentity() = 0;
  // Complete only when the record is the one the installation's signed authority produced.
  virtual QCoro::Task<> verifyOriginalRecord(QString originalRecordJson, LocalFiscalScope scope,
                                             nlohmann::ordered_json trustedKeys) = 0;
  virtual QCoro::Task<> verifyPrepaymentRoundingOriginal(QString originalRecordJson,
                                                         LocalFiscalScope scope,
                                                         nlohmann::ordered_json trustedKeys) = 0;
  virtual QCoro::Task<FiscalPreparedRecord> preparePrepaymentRoundingOriginalPrint(
      QString originalRecordJson, LocalFiscalScope scope, nlohmann::ordered_json trustedKeys) = 0;
  virtual QCoro::Task<FiscalCashRefundQuote> quoteCashRefund(
      FiscalCashRefundQuoteSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalCashRefundPlan> planCashRefund(FiscalCashRefundSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalCashRefundCorrectionReplacementPlan>
  planCashRefundCorrectionReplacement(FiscalCashRefundCorrectionReplacementSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalCashPrepaymentProjection> prepareCashPrepaymentInvoice(
      FiscalCashPrepaymentSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalCashPrepaymentRefundProjection> planCashPrepaymentRefund(
      FiscalCashPrepaymentRefundSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalOriginalOrderPrepaymentSource> prepareOriginalOrderPrepaymentSource(
      nlohmann::ordered_json chain) = 0;
  virtual QCoro::Task<FiscalCashFinalPrepaymentProjection> prepareCashFinalPrepaymentInvoice(
      FiscalCashFinalPrepaymentSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalCashFinalPrepaymentProjection> preparePrepaidConsumptionFinal(
      FiscalPrepaidConsumptionFinalSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan> preparePrepaidConsumptionAdjustment(
      FiscalPrepaidConsumptionAdjustmentSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalPrepaymentRoundingFacts> prepareCashFinalPrepaymentRoundingFacts(
      FiscalPrepaymentRoundingFactsSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalPrepaymentRoundedCompletion>
  prepareCashFinalPrepaymentRoundedCompletion(
      FiscalPrepaymentRoundedCompletionSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
  verifyOriginalCashInvoiceReplacementSource(
      FiscalOriginalCashInvoiceReplacementSnapshot snapshot) = 0;
  virtual QCoro::Task<FiscalCloudInvoiceReplacementSource> verifyCloudInvoiceReplacementSource(
      FiscalCloudInvoiceReplacementSnapshot snapshot) = 0;
  virtual QCoro::Task<CashDeliveryRecoveryGrant> verifyCashDeliveryRecoveryGrant(
      QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation) = 0;
  // Folds a batch of at most 256 business operations (empty when the journal holds none) into
  // the cursor for the scope key.
  virtual QCoro::Task<OfflineBusinessSealCursor> advanceOfflineBusinessSeal(
      nlohmann::ordered_json batch, OfflineBusinessSealCursor cursor, QString scopeKey) = 0;
};

// The two halves of a catalogue verification: the core's grant verification, and the core's
// channel method verifyOfflineCatalog given the request as its one argument `snapshot`. The
// invoker yields the reply's bytes, or nothing when there is no reply or it is not a string.
using FiscalGrantVerifier = std::function<QCoro::Task<FiscalVerifiedGrant>(
    QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation)>;
using FiscalCatalogInvoker =
    std::function<QCoro::Task<std::optional<QByteArray>>(QString snapshot)>;

// verifyOfflineCatalog as every core runs it: the grant first, then the request from
// encodeFiscalCatalogVerification, the core's reply, which must be the given catalogue byte for
// byte (PosFormatError "Native fiscal menu must preserve original bytes", before anything is
// decoded), and the verified catalogue from it.
QCoro::Task<FiscalVerifiedCatalog> verifyOfflineCatalogThroughCore(
    FiscalGrantVerifier verifyGrant, FiscalCatalogInvoker invoke, QString catalogJson,
    QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation,
    FiscalCatalogContext context);

// The invoker over the core's method channel. An error answer or a channel without the method
// is a PosChannelError; a reply the codec cannot read is a PosChannelError "INVALID_REPLY".
FiscalCatalogInvoker fiscalCoreCatalogInvoker(BinaryMessenger* messenger);

// The core behind its channel. The core ships only with the Android build: on this build every
// operation fails with PosUnsupportedError and its fixed text before its arguments or the channel
// are looked at, and verifyOfflineCatalog, which starts with the grant, fails as
// verifyOfflineGrant does.
class AndroidFiscalCoreService final : public FiscalCoreService {
 public:
  explicit AndroidFiscalCoreService(BinaryMessenger* messenger) : messenger_(messenger) {}

  const char* channel() const { return kPosFiscalCoreChannel; }
  BinaryMessenger* messenger() const { return messenger_; }

  bool available() const override { return false; }

  QCoro::Task<FiscalVerifiedGrant> verifyOfflineGrant(QString envelope,
                                                      nlohmann::ordered_json trustedKeys,
                                                      FiscalGrantExpectation expectation) override;
  QCoro::Task<FiscalVerifiedCatalog> verifyOfflineCatalog(QString catalogJson, QString envelope,
                                                          nlohmann::ordered_json trustedKeys,
                                                          FiscalGrantExpectation expectation,
                                                          FiscalCatalogContext context) override;
  QCoro::Task<FiscalCatalogOrderDraft> prepareOfflineOrder(
      FiscalVerifiedCatalog catalog, QString canonicalEnvelope, nlohmann::ordered_json trustedKeys,
      FiscalGrantExpectation expectation, nlohmann::ordered_json orderSelection,
      FiscalInstant trustedOrderInstant) override;
  QCoro::Task<FiscalOriginalOrderMutationPlan> prepareOfflineOrderMutation(
      nlohmann::ordered_json request) override;
  QCoro::Task<FiscalOriginalOrderMutationState> rebuildOfflineOrderMutationState(
      nlohmann::ordered_json chain) override;
  QCoro::Task<FiscalPreparedRecord> prepareRecord(FiscalRecordSnapshot snapshot) override;
  QCoro::Task<FiscalIssueTimeValues> captureIssueTime(FiscalInstant trustedUtc,
                                                      QString issueTimezone) override;
  QCoro::Task<FiscalConsumerIdentity> readOfflineConsumerIdentity() override;
  QCoro::Task<> verifyOriginalRecord(QString originalRecordJson, LocalFiscalScope scope,
                                     nlohmann::ordered_json trustedKeys) override;
  QCoro::Task<> verifyPrepaymentRoundingOriginal(QString originalRecordJson, LocalFiscalScope scope,
                                                 nlohmann::ordered_json trustedKeys) override;
  QCoro::Task<FiscalPreparedRecord> preparePrepaymentRoundingOriginalPrint(
      QString originalRecordJson, LocalFiscalScope scope,
      nlohmann::ordered_json trustedKeys) override;
  QCoro::Task<FiscalCashRefundQuote> quoteCashRefund(
      FiscalCashRefundQuoteSnapshot snapshot) override;
  QCoro::Task<FiscalCashRefundPlan> planCashRefund(FiscalCashRefundSnapshot snapshot) override;
  QCoro::Task<FiscalCashRefundCorrectionReplacementPlan> planCashRefundCorrectionReplacement(
      FiscalCashRefundCorrectionReplacementSnapshot snapshot) override;
  QCoro::Task<FiscalCashPrepaymentProjection> prepareCashPrepaymentInvoice(
      FiscalCashPrepaymentSnapshot snapshot) override;
  QCoro::Task<FiscalCashPrepaymentRefundProjection> planCashPrepaymentRefund(
      FiscalCashPrepaymentRefundSnapshot snapshot) override;
  QCoro::Task<FiscalOriginalOrderPrepaymentSource> prepareOriginalOrderPrepaymentSource(
      nlohmann::ordered_json chain) override;
  QCoro::Task<FiscalCashFinalPrepaymentProjection> prepareCashFinalPrepaymentInvoice(
      FiscalCashFinalPrepaymentSnapshot snapshot) override;
  QCoro::Task<FiscalCashFinalPrepaymentProjection> preparePrepaidConsumptionFinal(
      FiscalPrepaidConsumptionFinalSnapshot snapshot) override;
  QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan> preparePrepaidConsumptionAdjustment(
      FiscalPrepaidConsumptionAdjustmentSnapshot snapshot) override;
  QCoro::Task<FiscalPrepaymentRoundingFacts> prepareCashFinalPrepaymentRoundingFacts(
      FiscalPrepaymentRoundingFactsSnapshot snapshot) override;
  QCoro::Task<FiscalPrepaymentRoundedCompletion> prepareCashFinalPrepaymentRoundedCompletion(
      FiscalPrepaymentRoundedCompletionSnapshot snapshot) override;
  QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
  verifyOriginalCashInvoiceReplacementSource(
      FiscalOriginalCashInvoiceReplacementSnapshot snapshot) override;
  QCoro::Task<FiscalCloudInvoiceReplacementSource> verifyCloudInvoiceReplacementSource(
      FiscalCloudInvoiceReplacementSnapshot snapshot) override;
  QCoro::Task<CashDeliveryRecoveryGrant> verifyCashDeliveryRecoveryGrant(
      QString envelope, nlohmann::ordered_json trustedKeys,
      FiscalGrantExpectation expectation) override;
  QCoro::Task<OfflineBusinessSealCursor> advanceOfflineBusinessSeal(
      nlohmann::ordered_json batch, OfflineBusinessSealCursor cursor, QString scopeKey) override;

 private:
  BinaryMessenger* messenger_;  // the channel's; this build never sends on it
};

}  // namespace pos
