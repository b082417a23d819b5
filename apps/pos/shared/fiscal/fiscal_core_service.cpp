/*
 * Answers the fiscal service's operations with tasks that fail when awaited, and holds the working
 * steps of a catalogue check for a core that can run them. Such a check goes through
 * verifyOfflineCatalogThroughCore: grant, request, reply, byte comparison, result, with each
 * awaited answer in hand before the next step starts. The grant verifier and the channel call are
 * handed in as functions, so the sequence itself depends on neither the service nor the channel.
 * The service's verifyOfflineCatalog supplies both but stops at the grant, because its own
 * verifyOfflineGrant fails; the other operations go straight to unsupportedOperation.
 */
#include "apps/pos/shared/fiscal/fiscal_core_service.h"

#include <coroutine>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_method_channel.h"

namespace pos {
namespace {

// One sentence of its own: grant and catalogue verification run in the core shared with Android.
constexpr const char* kOfflineVerificationText =
    "Offline fiscal verification requires the shared native core of Android.";

// A task that has already failed: the operation's arguments are never looked at.
template <typename T>
QCoro::Task<T> unsupportedOperation(const char* text) {
  // Inside a coroutine the exception does not leave the call: the task stores it and rethrows it
  // at co_await. Callers therefore handle the failure at the await, and a task that is dropped
  // without being awaited hides it. T may be void because the body has no co_return.
  throw PosUnsupportedError(QString::fromUtf8(text));
  // Without a co_ keyword in the body the exception would come out of the call itself, before the
  // caller holds a task.
  co_await std::suspend_never{};  // makes this a coroutine; never reached
}

constexpr char kVerifyOfflineCatalogMethod[] = "verifyOfflineCatalog";

// Sends one request and reduces the reply to its bytes. The messenger is held as a bare pointer,
// so it has to stay alive until the reply is in.
QCoro::Task<std::optional<QByteArray>> invokeFiscalCatalogMethod(BinaryMessenger* messenger,
                                                                 QString snapshot) {
  const QByteArray snapshotUtf8 = snapshot.toUtf8();
  EncodableValue arguments(
      EncodableMap{{EncodableValue("snapshot"), EncodableValue(snapshotUtf8.toStdString())}});
  auto invoking = invokePosMethodForResult(
      messenger, kPosFiscalCoreChannel, kVerifyOfflineCatalogMethod, std::move(arguments),
      QStringLiteral("The fiscal core answered with a broken message."));
  const EncodableValue reply = co_await invoking;
  // A null reply and a reply of another type both give no string here and end as nullopt, which
  // verifyOfflineCatalogThroughCore turns into its format error. Failures of the channel do not
  // come this way; they are thrown at the await above.
  const std::string* text = reply.as<std::string>();
  if (!text) co_return std::nullopt;
  // The size is passed explicitly so that the copy does not stop at a zero byte. Otherwise a reply
  // made of the catalogue, a zero byte and further text would be cut down to the catalogue and
  // pass the comparison.
  co_return QByteArray(text->data(), static_cast<qsizetype>(text->size()));
}

}  // namespace

// Parameters are taken by value so that they live in the coroutine's frame across both awaits;
// references could dangle once the caller has returned.
QCoro::Task<FiscalVerifiedCatalog> verifyOfflineCatalogThroughCore(
    FiscalGrantVerifier verifyGrant, FiscalCatalogInvoker invoke, QString catalogJson,
    QString envelope, nlohmann::ordered_json trustedKeys, FiscalGrantExpectation expectation,
    FiscalCatalogContext context) {
  // Envelope, keys and expectation are copied here, not moved, because the request below is built
  // from the same three. If the grant is refused, the await throws and no request is encoded or
  // sent.
  auto verifying = verifyGrant(envelope, trustedKeys, expectation);
  const FiscalVerifiedGrant grant = co_await verifying;
  const QString request =
      encodeFiscalCatalogVerification(catalogJson, envelope, trustedKeys, expectation, context);
  auto invoking = invoke(request);
  const std::optional<QByteArray> reply = co_await invoking;
  const std::string given = fiscalUtf8(catalogJson);
  // The comparison is on bytes, not on JSON meaning: for the catalogue {"a":1}, 7 bytes, the reply
  // {"a": 1}, 8 bytes, is rejected although both parse alike. A missing reply is tested first,
  // since the view reads through the optional.
  if (!reply || std::string_view(reply->constData(), static_cast<size_t>(reply->size())) != given) {
    throw PosFormatError(QStringLiteral("Native fiscal menu must preserve original bytes"));
  }
  // Built from the caller's own text, which at this point equals the reply byte for byte, together
  // with the grant from the first step.
  co_return FiscalVerifiedCatalog::fromCore(catalogJson, grant, context);
}

FiscalCatalogInvoker fiscalCoreCatalogInvoker(BinaryMessenger* messenger) {
  // The closure is not a coroutine itself: it passes pointer and snapshot into one as parameters,
  // so a running call no longer needs the closure. The messenger must outlive the invoker and its
  // calls.
  return [messenger](QString snapshot) {
    return invokeFiscalCatalogMethod(messenger, std::move(snapshot));
  };
}

// A plain function that hands on the failed task. Calling it does not throw; awaiting the result
// does.
QCoro::Task<FiscalVerifiedGrant> AndroidFiscalCoreService::verifyOfflineGrant(
    QString, nlohmann::ordered_json, FiscalGrantExpectation) {
  return unsupportedOperation<FiscalVerifiedGrant>(kOfflineVerificationText);
}

QCoro::Task<FiscalVerifiedCatalog> AndroidFiscalCoreService::verifyOfflineCatalog(
    QString catalogJson, QString envelope, nlohmann::ordered_json trustedKeys,
    FiscalGrantExpectation expectation, FiscalCatalogContext context) {
  // Captures this, so the service has to exist whenever the verifier is called. Going through the
  // member function keeps the grant rule in one place: a catalogue is refused with the same text
  // as a grant.
  FiscalGrantVerifier verifyGrant = [this](QString e, nlohmann::ordered_json keys,
                                           FiscalGrantExpectation expected) {
    return verifyOfflineGrant(std::move(e), std::move(keys), std::move(expected));
  };
  // The invoker is built here but not called, as the grant fails first; the messenger pointer is
  // only copied into it. The arguments can be moved because this function does not use them again
  // and the coroutine keeps its own.
  return verifyOfflineCatalogThroughCore(
      std::move(verifyGrant), fiscalCoreCatalogInvoker(messenger_), std::move(catalogJson),
      std::move(envelope), std::move(trustedKeys), std::move(expectation), std::move(context));
}

// Parameters stay unnamed because no argument is read, but their types and order must still match
// the override declared in the header.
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

// The text also speaks of an original UTC instant, yet no instant is examined here: a valid one is
// refused like any other.
QCoro::Task<FiscalIssueTimeValues> AndroidFiscalCoreService::captureIssueTime(FiscalInstant,
                                                                              QString) {
  return unsupportedOperation<FiscalIssueTimeValues>(
      "Fiscal issue time requires Android and an original UTC instant.");
}

QCoro::Task<FiscalConsumerIdentity> AndroidFiscalCoreService::readOfflineConsumerIdentity() {
  return unsupportedOperation<FiscalConsumerIdentity>(
      "Fiscal implementation identity requires Android.");
}

// There is no value to return, so the outcome lies only in whether the await throws. A caller that
// skips the await would take an unverified record for a verified one.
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

// Quote, plan and replacement plan each fail with a text of their own, so the message alone tells
// which refund step was asked for.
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

// Yields the same projection type as prepareCashFinalPrepaymentInvoice from a different snapshot;
// on failure only the text tells the two apart.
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

// Takes the same argument types as verifyOfflineGrant but does not go through it, so it fails with
// its own text.
QCoro::Task<CashDeliveryRecoveryGrant> AndroidFiscalCoreService::verifyCashDeliveryRecoveryGrant(
    QString, nlohmann::ordered_json, FiscalGrantExpectation) {
  return unsupportedOperation<CashDeliveryRecoveryGrant>(
      "Cash recovery verification requires Android.");
}

// The cursor comes in by value and a new one would be the result; as the task fails, no advanced
// cursor exists and the caller must not move on.
QCoro::Task<OfflineBusinessSealCursor> AndroidFiscalCoreService::advanceOfflineBusinessSeal(
    nlohmann::ordered_json, OfflineBusinessSealCursor, QString) {
  return unsupportedOperation<OfflineBusinessSealCursor>(
      "Original business closure requires Android.");
}

}  // namespace pos
