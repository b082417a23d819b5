// The order source and its synchronisation: an order's create row located and proven (its body,
// fingerprint, snapshot, order row and priced source), its captured source command rendered again,
// and the service's source and ingestion answers verified.
// May call: OriginalOrderMutations, OriginalShiftSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_order_sync_command.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalOrderMutations;
class OriginalShiftSynchronization;

// A delivery order's address as the offline flow accepts it: nine trimmed texts within their
// lengths. The value holds nothing; its existence is the proof.
class OriginalDeliveryAddress {
 public:
  // PosFormatError "Exact original delivery address fields required" for another key set,
  // "Original delivery address must contain strings" for a value that is no text, "Original
  // delivery address requires review" for one not already trimmed (country code upper case),
  // too long or empty where required; the first failing key in table order decides. Then the
  // canonical writer's budget of 8192 bytes.
  static OriginalDeliveryAddress parse(const nlohmann::ordered_json& value);

 private:
  OriginalDeliveryAddress() = default;
};

// Where an order's create row stands: the row, and whether the order has mutations.
struct OriginalSourceOrderLocation {
  bool hasMutations = false;
  POSBusinessOperation row;
};

class OriginalOrderSynchronization : private LocalBusinessFacet {
 public:
  OriginalOrderSynchronization(LocalBusinessFrame& frame, OriginalOrderMutations& orderMutations,
                               OriginalShiftSynchronization& shiftSynchronization)
      : LocalBusinessFacet(frame),
        orderMutations_(orderMutations),
        shiftSynchronization_(shiftSynchronization) {}

  // ---- Source order operation ----

  // The order's create row once its body, fingerprint, snapshot, order row and priced source
  // are proven; with `historicalThroughSequence` a bound the row must lie within.
  QCoro::Task<OriginalSourceOrderLocation> locateSourceOrderOperation(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      std::optional<qint64> historicalThroughSequence = std::nullopt,
      PosTransaction* transaction = nullptr);
  // The located row; an order with mutations must also have readable content.
  QCoro::Task<POSBusinessOperation> sourceOrderOperation(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      std::optional<qint64> historicalThroughSequence = std::nullopt,
      PosTransaction* transaction = nullptr);
  // The same two reads of history: the creation as `recordedStaffNo` (the employee of the
  // operation being proven) recorded it, whoever is signed in now.
  QCoro::Task<OriginalSourceOrderLocation> locateSourceOrderOperationOf(
      LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
      std::optional<qint64> historicalThroughSequence = std::nullopt,
      PosTransaction* transaction = nullptr);
  QCoro::Task<POSBusinessOperation> sourceOrderOperationOf(
      LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
      std::optional<qint64> historicalThroughSequence = std::nullopt,
      PosTransaction* transaction = nullptr);
  // The body is handed the order's current content and, for an order with mutations, the cash
  // final read's handle and companion value (null otherwise). It keeps its own result.
  using SourceOrderFinalContentBody = std::function<QCoro::Task<void>(
      const OriginalMutationReadHandle*, FiscalOriginalOrderContent,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>;
  QCoro::Task<void> withSourceOrderFinalContent(LocalFiscalScope scope,
                                                QString sourceOrderOperationKey,
                                                SourceOrderFinalContentBody body,
                                                PosTransaction* transaction = nullptr);
  // The same inside the caller's dependency read: every nested read joins `read`, and an order
  // without mutations hands the body `read` itself.
  QCoro::Task<void> withSourceOrderFinalContent(LocalFiscalScope scope,
                                                QString sourceOrderOperationKey,
                                                SourceOrderFinalContentBody body,
                                                OriginalMutationReadHandle read);
  // The same read of history: the order as `recordedStaffNo` (the employee of the settlement
  // being proven) created it, whoever is signed in now.
  QCoro::Task<void> withSourceOrderFinalContentOf(LocalFiscalScope scope,
                                                  QString sourceOrderOperationKey,
                                                  QString recordedStaffNo,
                                                  SourceOrderFinalContentBody body,
                                                  OriginalMutationReadHandle read);
  // Either of the two: of history when an employee is recorded, else as the reader's own.
  QCoro::Task<void> withSourceOrderFinalContentAs(LocalFiscalScope scope,
                                                  QString sourceOrderOperationKey,
                                                  std::optional<QString> recordedStaffNo,
                                                  SourceOrderFinalContentBody body,
                                                  OriginalMutationReadHandle read);

  // ---- Order source synchronisation ----

  // The captured command of the order once it renders again character for character; none when
  // none is captured.
  QCoro::Task<std::optional<OriginalOrderSyncCommand>> readOrderSync(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      PosTransaction* transaction = nullptr);
  // The verified source answer; none without an answer or while a catalogue order's source is
  // not known.
  QCoro::Task<std::optional<OfflineOrderSourceReceipt>> readOrderSourceReceipt(
      LocalFiscalScope scope, OriginalOrderSyncCommand command,
      PosTransaction* transaction = nullptr);
  // The same two reads of history: the order as `recordedStaffNo` (the employee of the row
  // being proven) created it, whoever is signed in now.
  QCoro::Task<std::optional<OriginalOrderSyncCommand>> readOrderSyncOf(
      LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OfflineOrderSourceReceipt>> readOrderSourceReceiptOf(
      LocalFiscalScope scope, OriginalOrderSyncCommand command, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);
  // Both reads in turn, of the order as `recordedStaffNo` created it (none: the signed-in
  // employee): the source answer, none while either is missing.
  QCoro::Task<std::optional<OfflineOrderSourceReceipt>> readOrderSourceReceiptFor(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  // A catalogue order's acceptance; none for another order or without an answer.
  QCoro::Task<std::optional<OfflineCatalogOrderReceipt>> readOrderIngestionReceipt(
      LocalFiscalScope scope, OriginalOrderSyncCommand command,
      PosTransaction* transaction = nullptr);
  // The command of the create row under the confirmed shift reference.
  QCoro::Task<OriginalOrderSyncCommand> orderSyncCommand(LocalFiscalScope scope,
                                                         POSBusinessOperation createRow,
                                                         nlohmann::ordered_json shiftReference,
                                                         bool withBusinessOriginal,
                                                         PosTransaction* transaction = nullptr);
  // The stored source answer of the row; none without one.
  static std::optional<nlohmann::ordered_json> savedOrderSource(
      const OriginalOrderSyncCommand& command, const POSBusinessOperation& createRow);
  QCoro::Task<void> verifyOrderSource(LocalFiscalScope scope, OriginalOrderSyncCommand command,
                                      OfflineOrderSourceReceipt receipt,
                                      PosTransaction* transaction = nullptr);
  // The net amount of the accepted order, which must be the local subtotal.
  QCoro::Task<qint64> sourceNetMinor(LocalFiscalScope scope, nlohmann::ordered_json createFacts,
                                     nlohmann::ordered_json receiptValues,
                                     PosTransaction* transaction = nullptr);

  OriginalOrderMutations& orderMutations_;
  OriginalShiftSynchronization& shiftSynchronization_;

 private:
  // `recordedStaffNo` none: the creation must be the employee's signed in now.
  QCoro::Task<OriginalSourceOrderLocation> locateSourceOrderIn(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      std::optional<QString> recordedStaffNo, std::optional<qint64> historicalThroughSequence,
      PosTransaction* transaction);
  QCoro::Task<POSBusinessOperation> sourceOrderIn(LocalFiscalScope scope,
                                                  QString sourceOrderOperationKey,
                                                  std::optional<QString> recordedStaffNo,
                                                  std::optional<qint64> historicalThroughSequence,
                                                  PosTransaction* transaction);
  // `recordedStaffNo` none: the order must be the employee's signed in now.
  QCoro::Task<OriginalOrderSyncCommand> orderSyncCommandAs(LocalFiscalScope scope,
                                                           POSBusinessOperation createRow,
                                                           nlohmann::ordered_json shiftReference,
                                                           bool withBusinessOriginal,
                                                           std::optional<QString> recordedStaffNo,
                                                           PosTransaction* transaction);
  QCoro::Task<std::optional<OriginalOrderSyncCommand>> readOrderSyncAs(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<std::optional<OfflineOrderSourceReceipt>> readOrderSourceReceiptAs(
      LocalFiscalScope scope, OriginalOrderSyncCommand command,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<std::optional<OfflineCatalogOrderReceipt>> readOrderIngestionReceiptAs(
      LocalFiscalScope scope, OriginalOrderSyncCommand command,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<void> verifyOrderSourceAs(LocalFiscalScope scope, OriginalOrderSyncCommand command,
                                        OfflineOrderSourceReceipt receipt,
                                        std::optional<QString> recordedStaffNo,
                                        PosTransaction* transaction);
  QCoro::Task<qint64> sourceNetMinorAs(LocalFiscalScope scope, nlohmann::ordered_json createFacts,
                                       nlohmann::ordered_json receiptValues,
                                       std::optional<QString> recordedStaffNo,
                                       PosTransaction* transaction);
  QCoro::Task<void> withSourceOrderFinalContentIn(LocalFiscalScope scope,
                                                  QString sourceOrderOperationKey,
                                                  SourceOrderFinalContentBody body,
                                                  PosTransaction* transaction,
                                                  std::optional<OriginalMutationReadHandle> read,
                                                  std::optional<QString> recordedStaffNo);
};
}  // namespace pos
