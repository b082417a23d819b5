#include "apps/pos/shared/fiscal/fiscal_core_service.h"

#include <coroutine>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// One sentence of its own: grant and catalogue verification run in the core shared with Android.
constexpr const char* kOfflineVerificationText =
    "Offline fiscal verification requires the shared native core of Android.";

// A task that has already failed: the operation's arguments are never looked at.
template <typename T>
QCoro::Task<T> unsupportedOperation(const char* text) {
  throw PosUnsupportedError(QString::fromUtf8(text));
  co_await std::suspend_never{};  // makes this a coroutine; never reached
}

}  // namespace

QCoro::Task<FiscalVerifiedGrant> AndroidFiscalCoreService::verifyOfflineGrant(
    QString, nlohmann::ordered_json, FiscalGrantExpectation) {
  return unsupportedOperation<FiscalVerifiedGrant>(kOfflineVerificationText);
}

QCoro::Task<FiscalVerifiedCatalog> AndroidFiscalCoreService::verifyOfflineCatalog(
    QString catalogJson, QString envelope, nlohmann::ordered_json trustedKeys,
    FiscalGrantExpectation expectation, FiscalCatalogContext context) {
  auto grant = AndroidFiscalCoreService::verifyOfflineGrant(std::move(envelope),
                                                            std::move(trustedKeys), expectation);
  const FiscalVerifiedGrant verified = co_await grant;
  // The catalogue request, its channel call and the verified catalogue come with the grant and
  // catalogue verification; only a build with the core gets past the grant.
  Q_UNUSED(verified);
  Q_UNUSED(catalogJson);
  Q_UNUSED(context);
  throw PosUnsupportedError(QString::fromUtf8(kOfflineVerificationText));
}

QCoro::Task<FiscalCatalogOrderDraft> AndroidFiscalCoreService::prepareOfflineOrder(
    FiscalVerifiedCatalog, QString, nlohmann::ordered_json, FiscalGrantExpectation,
    nlohmann::ordered_json, FiscalInstant) {
  return unsupportedOperation<FiscalCatalogOrderDraft>(
      "Original order preparation requires Android.");
}

QCoro::Task<FiscalOriginalOrderMutationPlan> AndroidFiscalCoreService::prepareOfflineOrderMutation(
    nlohmann::ordered_json) {
  return unsupportedOperation<FiscalOriginalOrderMutationPlan>(
      "Original order mutation requires Android.");
}

QCoro::Task<FiscalOriginalOrderMutationState>
AndroidFiscalCoreService::rebuildOfflineOrderMutationState(nlohmann::ordered_json) {
  return unsupportedOperation<FiscalOriginalOrderMutationState>(
      "Original order mutation recovery requires Android.");
}

QCoro::Task<FiscalPreparedRecord> AndroidFiscalCoreService::prepareRecord(FiscalRecordSnapshot) {
  return unsupportedOperation<FiscalPreparedRecord>("Local fiscal core requires Android.");
}

QCoro::Task<FiscalIssueTimeValues> AndroidFiscalCoreService::captureIssueTime(FiscalInstant,
                                                                              QString) {
  return unsupportedOperation<FiscalIssueTimeValues>(
      "Fiscal issue time requires Android and an original UTC instant.");
}

QCoro::Task<FiscalConsumerIdentity> AndroidFiscalCoreService::readOfflineConsumerIdentity() {
  return unsupportedOperation<FiscalConsumerIdentity>(
      "Fiscal implementation identity requires Android.");
}

QCoro::Task<> AndroidFiscalCoreService::verifyOriginalRecord(QString, LocalFiscalScope,
                                                             nlohmann::ordered_json) {
  return unsupportedOperation<void>("Original fiscal verification requires Android.");
}

QCoro::Task<> AndroidFiscalCoreService::verifyPrepaymentRoundingOriginal(QString, LocalFiscalScope,
                                                                         nlohmann::ordered_json) {
  return unsupportedOperation<void>("Original fiscal rounding audit requires Android.");
}

QCoro::Task<FiscalPreparedRecord> AndroidFiscalCoreService::preparePrepaymentRoundingOriginalPrint(
    QString, LocalFiscalScope, nlohmann::ordered_json) {
  return unsupportedOperation<FiscalPreparedRecord>(
      "Original rounding print preparation requires Android.");
}

QCoro::Task<FiscalCashRefundQuote> AndroidFiscalCoreService::quoteCashRefund(
    FiscalCashRefundQuoteSnapshot) {
  return unsupportedOperation<FiscalCashRefundQuote>("Cash refund quotation requires Android.");
}

QCoro::Task<FiscalCashRefundPlan> AndroidFiscalCoreService::planCashRefund(
    FiscalCashRefundSnapshot) {
  return unsupportedOperation<FiscalCashRefundPlan>("Cash refund calculation requires Android.");
}

QCoro::Task<FiscalCashRefundCorrectionReplacementPlan>
AndroidFiscalCoreService::planCashRefundCorrectionReplacement(
    FiscalCashRefundCorrectionReplacementSnapshot) {
  return unsupportedOperation<FiscalCashRefundCorrectionReplacementPlan>(
      "Cash refund replacement calculation requires Android.");
}

QCoro::Task<FiscalCashPrepaymentProjection> AndroidFiscalCoreService::prepareCashPrepaymentInvoice(
    FiscalCashPrepaymentSnapshot) {
  return unsupportedOperation<FiscalCashPrepaymentProjection>(
      "Cash advance invoice requires Android.");
}

QCoro::Task<FiscalCashPrepaymentRefundProjection>
AndroidFiscalCoreService::planCashPrepaymentRefund(FiscalCashPrepaymentRefundSnapshot) {
  return unsupportedOperation<FiscalCashPrepaymentRefundProjection>(
      "Cash advance refund requires Android.");
}

QCoro::Task<FiscalOriginalOrderPrepaymentSource>
AndroidFiscalCoreService::prepareOriginalOrderPrepaymentSource(nlohmann::ordered_json) {
  return unsupportedOperation<FiscalOriginalOrderPrepaymentSource>(
      "Original advance source requires Android.");
}

QCoro::Task<FiscalCashFinalPrepaymentProjection>
AndroidFiscalCoreService::prepareCashFinalPrepaymentInvoice(FiscalCashFinalPrepaymentSnapshot) {
  return unsupportedOperation<FiscalCashFinalPrepaymentProjection>(
      "Final consumption projection requires Android.");
}

QCoro::Task<FiscalCashFinalPrepaymentProjection>
AndroidFiscalCoreService::preparePrepaidConsumptionFinal(FiscalPrepaidConsumptionFinalSnapshot) {
  return unsupportedOperation<FiscalCashFinalPrepaymentProjection>(
      "Precise prepaid final projection requires Android.");
}

QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan>
AndroidFiscalCoreService::preparePrepaidConsumptionAdjustment(
    FiscalPrepaidConsumptionAdjustmentSnapshot) {
  return unsupportedOperation<FiscalPrepaidConsumptionAdjustmentPlan>(
      "Prepaid consumption adjustment requires Android.");
}

QCoro::Task<FiscalPrepaymentRoundingFacts>
AndroidFiscalCoreService::prepareCashFinalPrepaymentRoundingFacts(
    FiscalPrepaymentRoundingFactsSnapshot) {
  return unsupportedOperation<FiscalPrepaymentRoundingFacts>(
      "Original fiscal rounding facts require Android.");
}

QCoro::Task<FiscalPrepaymentRoundedCompletion>
AndroidFiscalCoreService::prepareCashFinalPrepaymentRoundedCompletion(
    FiscalPrepaymentRoundedCompletionSnapshot) {
  return unsupportedOperation<FiscalPrepaymentRoundedCompletion>(
      "Original rounded completion requires Android.");
}

QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
AndroidFiscalCoreService::verifyOriginalCashInvoiceReplacementSource(
    FiscalOriginalCashInvoiceReplacementSnapshot) {
  return unsupportedOperation<FiscalOriginalCashInvoiceReplacementSource>(
      "Fiscal replacement source requires Android.");
}

QCoro::Task<FiscalCloudInvoiceReplacementSource>
AndroidFiscalCoreService::verifyCloudInvoiceReplacementSource(
    FiscalCloudInvoiceReplacementSnapshot) {
  return unsupportedOperation<FiscalCloudInvoiceReplacementSource>(
      "Cloud fiscal replacement requires Android.");
}

QCoro::Task<CashDeliveryRecoveryGrant> AndroidFiscalCoreService::verifyCashDeliveryRecoveryGrant(
    QString, nlohmann::ordered_json, FiscalGrantExpectation) {
  return unsupportedOperation<CashDeliveryRecoveryGrant>(
      "Cash recovery verification requires Android.");
}

QCoro::Task<OfflineBusinessSealCursor> AndroidFiscalCoreService::advanceOfflineBusinessSeal(
    nlohmann::ordered_json, OfflineBusinessSealCursor, QString) {
  return unsupportedOperation<OfflineBusinessSealCursor>(
      "Original business closure requires Android.");
}

}  // namespace pos
