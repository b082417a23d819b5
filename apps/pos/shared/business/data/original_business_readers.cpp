/*
 * Answers the reader interface from the repository passed in with a call. Plain forwards move
 * their arguments on and return the target's task directly, while methods that reshape a result or
 * must keep a local alive are coroutines that await the target first. Replacement, cancellation
 * and cash refund commands leave as JSON and are rebuilt into typed commands when their receipt is
 * read. The class declares no fields, so nothing is remembered between calls, and the caller's
 * transaction pointer is handed on as received.
 */
#include "apps/pos/shared/business/data/original_business_readers.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/cancellation/original_invoice_cancellation_synchronization.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_archive_source.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_synchronization.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_synchronization.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_cash_final_prepayment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Each method hands over to the operation group of the repository it is given.
class ProductOriginalBusinessReaders final : public OriginalBusinessReaders {
 public:
  bool answerAlike() const override { return true; }
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntent(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, QString adjustmentOperationKey,
                                         PosTransaction* transaction) override {
    // This method is not a coroutine, so its own parameters end when it returns, possibly while
    // the task is still suspended. The target has to own what it is given, and moving the
    // arguments hands them over without a copy.
    return repository.prepaidAdjustmentControls().readPrepaidConsumptionAdjustmentIntent(
        std::move(scope), std::move(adjustmentOperationKey), transaction);
  }
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntentOf(LocalBusinessRepository& repository,
                                           LocalFiscalScope scope, QString adjustmentOperationKey,
                                           QString recordedStaffNo,
                                           PosTransaction* transaction) override {
    // Takes the same path as the read without a recorded staff number, plus that number. It is not
    // compared with anything here; any check lies with the target.
    return repository.prepaidAdjustmentControls().readPrepaidConsumptionAdjustmentIntentOf(
        std::move(scope), std::move(adjustmentOperationKey), std::move(recordedStaffNo),
        transaction);
  }
  QCoro::Task<QString> readPrepaidConsumptionAdjustmentCashDeliveryAction(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString refundOperationKey,
      PosTransaction* transaction) override {
    // This read is keyed by the refund's operation key, not the adjustment's. Both are plain
    // QString values, so passing the wrong one still compiles.
    return repository.prepaidAdjustmentApplication()
        .readPrepaidConsumptionAdjustmentCashDeliveryAction(
            std::move(scope), std::move(refundOperationKey), transaction);
  }
  QCoro::Task<FiscalOriginalOrderContent> readPrepaidConsumptionAdjustmentContent(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      POSBusinessOperation sourceOrderOperation, std::optional<qint64> throughSequence,
      bool verifyProjection, PosTransaction* transaction) override {
    // The content reader is a local object, so this method has to be a coroutine: the object then
    // lives in the coroutine frame until the read has ended. Returning the task directly would
    // destroy it first and could leave a suspended read with a dangling object.
    OriginalPrepaidAdjustmentContent content(repository.frame());
    // An absent throughSequence stays absent; no default is chosen here.
    auto reading = content.readPrepaidConsumptionAdjustmentContent(
        std::move(scope), std::move(sourceOrderOperation), throughSequence, verifyProjection,
        transaction);
    FiscalOriginalOrderContent read = co_await reading;
    co_return read;
  }
  QCoro::Task<POSBusinessRefund> verifyPrepaidConsumptionAdjustmentRefund(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation refundRow,
      PosTransaction* transaction) override {
    // The target's third argument is always absent on this path, because the interface has no
    // parameter for it.
    return repository.prepaidAdjustmentRefunds().verifyPrepaidConsumptionAdjustmentRefund(
        std::move(scope), std::move(refundRow), std::nullopt, transaction);
  }
  OriginalPrepaidAdjustmentRefundEnvelope prepaidAdjustmentRefundEnvelope(
      const POSBusinessOperation& refundRow) override {
    // Works from the row alone, without repository, transaction or task, so the envelope is
    // available at once and nothing needs awaiting.
    return OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentRefundEnvelope(refundRow);
  }
  QCoro::Task<OriginalPrepaidAdjustmentRefundSet> prepaidAdjustmentMultiRefundSet(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) override {
    // The intent is taken by value, so a caller that passes a named one keeps its own and can use
    // it again for the delivered group, the cash sources or the delivered refunds.
    return repository.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(
        std::move(scope), std::move(intent), transaction);
  }
  QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup> prepaidAdjustmentDeliveredRefundGroup(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) override {
    return repository.prepaidAdjustmentRefunds().prepaidAdjustmentDeliveredRefundGroup(
        std::move(scope), std::move(intent), transaction);
  }
  QString prepaidAdjustmentAction(const OriginalCashDeliveryAction& action) override {
    // Only the action is handed over, so the caller must pass a current one; no newer state is
    // loaded here.
    return OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentAction(action);
  }
  QCoro::Task<std::vector<OriginalCashPrepaymentRefundSource>> prepaidAdjustmentOriginalCashSources(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) override {
    return repository.prepaidAdjustmentRefunds().prepaidAdjustmentOriginalCashSources(
        std::move(scope), std::move(intent), transaction);
  }
  QCoro::Task<std::vector<OriginalPrepaidAdjustmentRefundMember>> prepaidAdjustmentDeliveredRefunds(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) override {
    // Gives the members as a flat vector, where prepaidAdjustmentDeliveredRefundGroup gives a
    // group object for the same scope and intent.
    return repository.prepaidAdjustmentRefunds().prepaidAdjustmentDeliveredRefunds(
        std::move(scope), std::move(intent), transaction);
  }
  // The cash delivery reads are the repository's own.
  QCoro::Task<void> requireCashDeliveriesResolved(LocalBusinessRepository& repository,
                                                  LocalFiscalScope scope,
                                                  OriginalCashDeliveryOptions options,
                                                  PosTransaction* transaction) override {
    // The task carries no value: completing is the positive answer, and a refusal can reach the
    // caller only as an exception. The task must be awaited, or a refusal goes unnoticed.
    return repository.cashDeliveryRecovery().requireCashDeliveriesResolved(
        std::move(scope), std::move(options), transaction);
  }
  QCoro::Task<OriginalCashDeliveryView> readCashDelivery(LocalBusinessRepository& repository,
                                                         LocalFiscalScope scope, QString key,
                                                         PosTransaction* transaction) override {
    return repository.cashDeliveryRecovery().readCashDelivery(std::move(scope), std::move(key),
                                                              transaction);
  }
  QCoro::Task<OriginalCashDeliveryView> readCashDeliveryOf(LocalBusinessRepository& repository,
                                                           LocalFiscalScope scope, QString key,
                                                           QString recordedStaffNo,
                                                           PosTransaction* transaction) override {
    // Differs from readCashDelivery only in the staff number handed on; no value of it switches to
    // the other read.
    return repository.cashDeliveryRecovery().readCashDeliveryOf(
        std::move(scope), std::move(key), std::move(recordedStaffNo), transaction);
  }
  QCoro::Task<OriginalCashDeliveryView> readVerifiedCashDelivery(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation refundRow,
      POSBusinessRefund refund, PosTransaction* transaction) override {
    // Unlike the two reads by key, this one receives the refund row and the refund themselves. The
    // caller must have loaded both beforehand and for the same refund; verifiedRefund turns such a
    // row into a refund.
    return repository.cashDeliveryRecovery().readVerifiedCashDelivery(
        std::move(scope), std::move(refundRow), std::move(refund), transaction);
  }
  QCoro::Task<POSBusinessOperation> cashOperation(LocalBusinessRepository& repository,
                                                  LocalFiscalScope scope, QString operationKey,
                                                  PosTransaction* transaction) override {
    // The result has the type that verifiedCash takes, so a caller holding only a key can look up
    // the row first and verify it second.
    return repository.cashSynchronization().cashOperation(std::move(scope), std::move(operationKey),
                                                          transaction);
  }
  QCoro::Task<POSBusinessPayment> verifiedCash(LocalBusinessRepository& repository,
                                               LocalFiscalScope scope, POSBusinessOperation cashRow,
                                               PosTransaction* transaction) override {
    return repository.cashSynchronization().verifiedCash(std::move(scope), std::move(cashRow),
                                                         transaction);
  }
  QCoro::Task<std::optional<POSBusinessPayment>> verifyCashFinalApplication(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation cashRow,
      PosTransaction* transaction) override {
    // The target yields a whole application, of which this interface passes on only the payment,
    // so the task is awaited here and not simply returned.
    auto verifying = repository.cashFinalPrepaymentApplications().verifyCashFinalApplication(
        std::move(scope), std::move(cashRow), transaction);
    const OriginalCashFinalPrepaymentApplication application = co_await verifying;
    co_return application.payment();
  }
  QCoro::Task<POSBusinessRefund> verifiedRefund(LocalBusinessRepository& repository,
                                                LocalFiscalScope scope,
                                                POSBusinessOperation refundRow,
                                                PosTransaction* transaction) override {
    // The third argument is fixed to true, so changing it would affect every refund verified
    // through this method.
    return repository.localCashRefund().verifiedRefund(std::move(scope), std::move(refundRow), true,
                                                       transaction);
  }
  // The refund synchronisation and the cash delivery archive source are the repository's own;
  // the verified receipt is read through the refund sync readers.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readVerifiedOriginalRefundReceipt(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation refundRow,
      PosTransaction* transaction) override {
    // Starts from the refund row and needs no command, whereas readOriginalCashRefundReceipt
    // rebuilds one from JSON first.
    return repository.cashRefundSynchronization().readVerifiedOriginalRefundReceipt(
        std::move(scope), std::move(refundRow), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readCashDeliveryRefundReceipt(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString refundOperationKey,
      std::function<bool()> isCurrent, std::function<void(const QString&)> sourceStaff,
      qint64 restaurantId, qint64 terminalId, PosTransaction* transaction) override {
    // Both callbacks are moved into the read and may run after this method has returned, so
    // whatever they capture must stay alive until the task ends. The restaurant and terminal
    // numbers share one type, so exchanging them would still compile.
    return repository.cashDeliveryArchiveSource().readCashDeliveryRefundReceipt(
        std::move(scope), std::move(refundOperationKey), std::move(isCurrent),
        std::move(sourceStaff), restaurantId, terminalId, transaction);
  }
  QCoro::Task<nlohmann::ordered_json> restoreCashSync(LocalBusinessRepository& repository,
                                                      LocalFiscalScope scope,
                                                      QString cashOperationKey,
                                                      PosTransaction* transaction) override {
    // The repository gives a typed command but the interface returns JSON, so the conversion has
    // to wait for this task.
    auto restoring = repository.cashSynchronization().restoreCashSync(
        std::move(scope), std::move(cashOperationKey), transaction);
    const OriginalCashSyncCommand command = co_await restoring;
    // The JSON becomes the task's own result before the frame and the command in it are destroyed,
    // so the caller holds no reference into the command.
    co_return command.values();
  }
  QCoro::Task<std::optional<nlohmann::ordered_json>> readOriginalCashRefundSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      std::function<bool()> refundCheck, PosTransaction* transaction) override {
    // The arguments are passed on without a move. As parameters of this coroutine they live in its
    // frame until the read has ended, even if the target only refers to them.
    auto reading = repository.cashRefundSynchronization().readOriginalCashRefundSync(
        scope, operationKey, refundCheck, transaction);
    const std::optional<OriginalCashRefundSyncCommand> command = co_await reading;
    // A missing command becomes an empty optional. The test must come before values(), since
    // dereferencing an empty optional is undefined behaviour.
    if (!command) co_return std::nullopt;
    co_return command->values();
  }
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readOriginalCashRefundReceipt(
      LocalBusinessRepository& repository, LocalFiscalScope scope, nlohmann::ordered_json command,
      std::function<bool()> refundCheck, PosTransaction* transaction) override {
    // Takes the command back in the JSON form that readOriginalCashRefundSync gives out and
    // rebuilds the typed command from its canonical text under the refund budget. This comes
    // before the repository is asked, so an exception here ends the task without a receipt read.
    const OriginalCashRefundSyncCommand captured(
        fiscalCanonicalJson(command, kOriginalCashRefundCommandBudget));
    // The rebuilt command is a local lent to the read, so it has to stay in this frame until the
    // await is over.
    auto reading = repository.cashRefundSynchronization().readOriginalCashRefundReceipt(
        scope, captured, refundCheck, transaction);
    // A missing receipt stays an empty optional and is not turned into an error here.
    std::optional<OfflineOriginalCashRefundReceipt> receipt = co_await reading;
    co_return receipt;
  }
  QCoro::Task<nlohmann::ordered_json> restoreCashSyncOf(LocalBusinessRepository& repository,
                                                        LocalFiscalScope scope,
                                                        QString cashOperationKey,
                                                        QString recordedStaffNo,
                                                        PosTransaction* transaction) override {
    // Follows restoreCashSync step for step with the recorded staff number added. The result is
    // not optional, so a command that cannot be restored has no empty answer to stand for it.
    auto restoring = repository.cashSynchronization().restoreCashSyncOf(
        std::move(scope), std::move(cashOperationKey), std::move(recordedStaffNo), transaction);
    const OriginalCashSyncCommand command = co_await restoring;
    co_return command.values();
  }
  QCoro::Task<std::optional<nlohmann::ordered_json>> readOriginalCashRefundSyncOf(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      QString recordedStaffNo, std::function<bool()> refundCheck,
      PosTransaction* transaction) override {
    // The staff number goes between the key and the check. It has the same type as the key, so
    // exchanging the two would still compile.
    auto reading = repository.cashRefundSynchronization().readOriginalCashRefundSyncOf(
        scope, operationKey, recordedStaffNo, refundCheck, transaction);
    const std::optional<OriginalCashRefundSyncCommand> command = co_await reading;
    if (!command) co_return std::nullopt;
    co_return command->values();
  }
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readOriginalCashRefundReceiptOf(
      LocalBusinessRepository& repository, LocalFiscalScope scope, nlohmann::ordered_json command,
      QString recordedStaffNo, std::function<bool()> refundCheck,
      PosTransaction* transaction) override {
    // Uses the same budget as readOriginalCashRefundReceipt, so the size limit does not depend on
    // which of the two reads is called.
    const OriginalCashRefundSyncCommand captured(
        fiscalCanonicalJson(command, kOriginalCashRefundCommandBudget));
    auto reading = repository.cashRefundSynchronization().readOriginalCashRefundReceiptOf(
        scope, captured, recordedStaffNo, refundCheck, transaction);
    std::optional<OfflineOriginalCashRefundReceipt> receipt = co_await reading;
    co_return receipt;
  }
  // The local replacement and cancellation journals are read by the repository itself.
  QCoro::Task<std::optional<nlohmann::ordered_json>> readOriginalInvoiceReplacementSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      PosTransaction* transaction) override {
    auto reading =
        repository.invoiceReplacementSynchronization().readOriginalInvoiceReplacementSync(
            scope, operationKey, transaction);
    const std::optional<OriginalInvoiceReplacementSyncCommand> command = co_await reading;
    // Absence is an empty optional and not a JSON null, so callers must test the optional itself.
    if (!command) co_return std::nullopt;
    co_return command->values();
  }
  QCoro::Task<std::optional<OfflineOriginalFiscalReplacementReceipt>>
  readOriginalInvoiceReplacementReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                        nlohmann::ordered_json command,
                                        PosTransaction* transaction) override {
    // The command is bounded by the replacement's own budget. The extra false goes to the
    // command's constructor, as in the cloud variant, while the refund and cancellation commands
    // are built without it.
    const OriginalInvoiceReplacementSyncCommand captured(
        fiscalCanonicalJson(command, kOriginalReplacementCaptureBudget), false);
    auto reading =
        repository.invoiceReplacementSynchronization().readOriginalInvoiceReplacementReceipt(
            scope, captured, transaction);
    std::optional<OfflineOriginalFiscalReplacementReceipt> receipt = co_await reading;
    co_return receipt;
  }
  QCoro::Task<std::optional<nlohmann::ordered_json>> readOriginalInvoiceCancellationSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      PosTransaction* transaction) override {
    // Only the cancellation group is asked; a key that belongs to a replacement is not looked up
    // elsewhere from here.
    auto reading =
        repository.invoiceCancellationSynchronization().readOriginalInvoiceCancellationSync(
            scope, operationKey, transaction);
    const std::optional<OriginalInvoiceCancellationSyncCommand> command = co_await reading;
    if (!command) co_return std::nullopt;
    co_return command->values();
  }
  QCoro::Task<std::optional<OfflineOriginalFiscalCancellationReceipt>>
  readOriginalInvoiceCancellationReceipt(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, nlohmann::ordered_json command,
                                         PosTransaction* transaction) override {
    // Building the typed command first means that JSON which cannot be rebuilt never reaches the
    // repository. The constructor takes nothing but the canonical text.
    const OriginalInvoiceCancellationSyncCommand captured(
        fiscalCanonicalJson(command, kOriginalCancellationCaptureBudget));
    auto reading =
        repository.invoiceCancellationSynchronization().readOriginalInvoiceCancellationReceipt(
            scope, captured, transaction);
    std::optional<OfflineOriginalFiscalCancellationReceipt> receipt = co_await reading;
    co_return receipt;
  }
  // The cloud replacement journal is built: its reads answer.
  QCoro::Task<std::optional<nlohmann::ordered_json>> readCloudInvoiceReplacementSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      PosTransaction* transaction) override {
    // Has the same signature as the local replacement read, so calling the wrong one compiles but
    // asks the wrong group.
    auto reading =
        repository.cloudInvoiceReplacementSynchronization().readCloudInvoiceReplacementSync(
            scope, operationKey, transaction);
    // The command has a cloud type here but leaves as plain JSON, which no longer shows its kind
    // to the compiler. The caller has to hand it to the matching receipt read.
    const std::optional<CloudInvoiceReplacementSyncCommand> command = co_await reading;
    if (!command) co_return std::nullopt;
    co_return command->values();
  }
  QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
  readCloudInvoiceReplacementReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                     nlohmann::ordered_json command,
                                     PosTransaction* transaction) override {
    // Takes the same steps as the local replacement receipt, with the cloud command type and the
    // cloud budget as a pair.
    const CloudInvoiceReplacementSyncCommand captured(
        fiscalCanonicalJson(command, kCloudReplacementCaptureBudget), false);
    auto reading =
        repository.cloudInvoiceReplacementSynchronization().readCloudInvoiceReplacementReceipt(
            scope, captured, transaction);
    std::optional<OfflineOriginalCloudFiscalReplacementReceipt> receipt = co_await reading;
    co_return receipt;
  }
  QCoro::Task<void> requireAcceptedCashFinalPrepayment(LocalBusinessRepository& repository,
                                                       LocalFiscalScope scope, QString operationKey,
                                                       PosTransaction* transaction) override {
    // Another check that answers only by completing or throwing; a caller that does not await it
    // learns nothing.
    return repository.cashFinalPrepaymentSynchronization().requireAcceptedCashFinalPrepayment(
        std::move(scope), std::move(operationKey), transaction);
  }
  QCoro::Task<void> requireAcceptedPrepaymentRounding(LocalBusinessRepository& repository,
                                                      LocalFiscalScope scope, QString operationKey,
                                                      PosTransaction* transaction) override {
    // Asks the rounding group, so passing this check says nothing about a final prepayment, nor
    // the other way round.
    return repository.prepaymentRoundingSynchronization().requireAcceptedPrepaymentRounding(
        std::move(scope), std::move(operationKey), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
  readVerifiedCashFinalPrepaymentReceipt(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, POSBusinessOperation row,
                                         PosTransaction* transaction) override {
    // Takes a row and returns the receipt alone; readCashFinalPrepaymentSync starts from a key and
    // also returns the operation and its payment.
    return repository.cashFinalPrepaymentSynchronization().readVerifiedCashFinalPrepaymentReceipt(
        std::move(scope), std::move(row), transaction);
  }
  QCoro::Task<std::optional<OfflineOriginalPrepaymentRoundingReceipt>>
  readVerifiedPrepaymentRoundingReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                        POSBusinessOperation row,
                                        PosTransaction* transaction) override {
    return repository.prepaymentRoundingSynchronization().readVerifiedPrepaymentRoundingReceipt(
        std::move(scope), std::move(row), transaction);
  }
  bool isRoundingApplication(const POSBusinessOperation& row) override {
    // Decides from the row alone, so a caller can choose between the rounding and the final
    // settlement methods before starting any task.
    return OriginalPrepaymentRoundingApplications::isRoundingApplication(row);
  }
  QCoro::Task<std::optional<POSBusinessOperation>> cashFinalApplicationForOrder(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString orderNo,
      PosTransaction* transaction) override {
    // The target takes its transaction by reference, while the caller's is a pointer that could be
    // null. The body therefore receives its reference from the database's transaction call.
    std::function<QCoro::Task<std::optional<POSBusinessOperation>>(PosTransaction&)> body =
        [&repository, scope = std::move(scope),
         orderNo = std::move(orderNo)](PosTransaction& joined) {
          // The scope and order number belong to the closure and last as long as it does. The
          // repository is captured by reference and must outlive the task.
          return repository.cashFinalPrepaymentApplications().cashFinalApplicationForOrder(
              scope, orderNo, joined);
        };
    // The body is moved in because this method can return before the task is done, which would end
    // a local function object too early.
    return repository.database()->transaction(transaction, std::move(body));
  }
  QCoro::Task<void> requireCashFinalPrepaymentIntentsResolved(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString shiftNo,
      PosTransaction* transaction) override {
    // Receives one shift number, so checking two shifts takes two calls, each awaited for its
    // possible exception.
    return repository.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
        std::move(scope), std::move(shiftNo), transaction);
  }
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentSyncRead>> readCashFinalPrepaymentSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      PosTransaction* transaction) override {
    // The receipt read as the sync read's action, flattened; nothing without a capture.
    OriginalCashFinalPrepaymentSynchronization& sync =
        repository.cashFinalPrepaymentSynchronization();
    // Shared by this frame and the callback, because the callback returns no value. It starts as
    // an empty optional and stays so when the callback gets no read.
    auto found = std::make_shared<std::optional<OriginalCashFinalPrepaymentSyncRead>>();
    // The callback is itself a coroutine whose captures live in the closure, not in its frame, so
    // the closure must stay alive until the callback has finished. The scope is copied in because
    // it is still needed as an argument below, and the synchronisation group is only referred to,
    // so the repository must outlive the task.
    OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction flatten =
        [&sync, scope, found](const CurrentCashFinalPrepaymentSyncRead* read,
                              PosTransaction& inner) -> QCoro::Task<void> {
      // Leaving here keeps the shared result empty and protects the dereference of read that
      // follows.
      if (!read) co_return;
      // Reading the receipt inside the callback uses the transaction that came with the verified
      // read, so both belong together. After the outer await, neither inner nor the read pointer
      // could be relied on.
      auto receiving = sync.readCashFinalPrepaymentReceiptFromVerified(scope, *read, inner);
      // Three outcomes are possible. No capture leaves the result empty; a capture without a
      // receipt gives the operation, the payment and a null receipt pointer; a capture with a
      // receipt adds a shared copy of it. Callers test the optional first and the pointer second.
      const std::optional<OfflineOriginalCashFinalPrepaymentReceipt> receipt = co_await receiving;
      *found = OriginalCashFinalPrepaymentSyncRead{
          read->application.operation(), read->application.payment(),
          receipt ? std::make_shared<const OfflineOriginalCashFinalPrepaymentReceipt>(*receipt)
                  : nullptr};
    };
    auto reading = sync.withReadCashFinalPrepaymentSync(scope, std::move(operationKey),
                                                        std::move(flatten), transaction);
    // The shared result may be read only after this await; reading it earlier could report nothing
    // for a capture that exists.
    co_await reading;
    // The value is copied out, since the callback's closure may still hold its own pointer to the
    // shared object.
    co_return *found;
  }
  QCoro::Task<void> verifyRoundingApplication(LocalBusinessRepository& repository,
                                              LocalFiscalScope scope, POSBusinessOperation row,
                                              PosTransaction* transaction) override {
    auto verifying = repository.prepaymentRoundingApplications().verifyRoundingApplication(
        std::move(scope), std::move(row), transaction);
    // Any result of the verification is dropped, so the caller learns only that it completed or
    // threw. The await is still needed, because that is where an exception comes out.
    co_await verifying;
  }
  // The closing's order sources are the repository's own.
  QCoro::Task<POSBusinessOperation> closingOrderSource(LocalBusinessRepository& repository,
                                                       LocalFiscalScope scope, QString orderNo,
                                                       PosTransaction* transaction) override {
    // The row is returned as a plain value and not an optional, so a missing source cannot be
    // reported as an empty answer.
    return repository.businessRead().closingOrderSource(std::move(scope), std::move(orderNo),
                                                        transaction);
  }
  // The order views of the final settlements and roundings are their applications' own.
  QCoro::Task<OriginalBusinessOrderView> cashFinalAppliedOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation, POSBusinessOperation application,
      PosTransaction* transaction) override {
    // The unnamed operation parameter is not forwarded; the application row after it is. Both have
    // the same type, so exchanging them at the call would compile and hand over the wrong row.
    return repository.cashFinalPrepaymentApplications().cashFinalAppliedOrderView(
        std::move(scope), std::move(staffNo), std::move(order), std::move(application),
        transaction);
  }
  QCoro::Task<OriginalBusinessOrderView> roundingAppliedOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation, POSBusinessOperation application,
      PosTransaction* transaction) override {
    // The parameters match those of cashFinalAppliedOrderView, so a caller can switch between the
    // two without rearranging its arguments.
    return repository.prepaymentRoundingApplications().roundingAppliedOrderView(
        std::move(scope), std::move(staffNo), std::move(order), std::move(application),
        transaction);
  }
  QCoro::Task<OriginalBusinessOrderView> cashFinalAwaitingApplicationOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation, FiscalOriginalOrderContent content,
      std::vector<POSBusinessOperation> fulfillmentEvents, PosTransaction* transaction) override {
    // With no application row to pass, the view is asked for with the order's content and its
    // fulfillment events. The events are handed on in the order given, without sorting or
    // filtering here.
    return repository.cashFinalPrepaymentApplications().cashFinalAwaitingApplicationOrderView(
        std::move(scope), std::move(staffNo), std::move(order), std::move(content),
        std::move(fulfillmentEvents), transaction);
  }
};

}  // namespace

// The class is local to this translation unit, so other code obtains it through this function and
// sees only the interface type.
std::shared_ptr<OriginalBusinessReaders> productOriginalBusinessReaders() {
  // Each call creates a new object, but one object can serve several repositories, because the
  // methods that need a repository receive it as an argument.
  return std::make_shared<ProductOriginalBusinessReaders>();
}

}  // namespace pos
