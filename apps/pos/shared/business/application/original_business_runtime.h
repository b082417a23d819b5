// The one gateway between the screens and the original business records. Every read re-checks
// the fiscal binding and the session before and after its work; every write is one transaction
// of the local database that checks binding, session and the online command barrier before and
// after its body, through that transaction's own handle, and rolls back on any failure. Nothing
// about the session is cached: the checks ask the builder's callbacks afresh every time.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/offline_order_selection.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/fiscal/data/admission/local_fiscal_offline_protocol_admission.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

class BinaryMessenger;
class CashDeliveryArchiveStatus;
class CloudInvoiceReplacementWorkflow;
class FiscalClock;
class FiscalCoreService;
class FiscalHandoverGate;
class LocalFiscalIdentityRepository;
class LocalFiscalPrintCoordinator;
class LocalInvoiceReplacementCommand;
class OfflineOriginalFiscalReplacementReceipt;
class OriginalInvoiceReplacementIssuance;
class OriginalInvoiceReplacementRecovery;
struct LocalFiscalPrintView;
class OfflineCloudHandoverReceipt;
struct NetworkESCPOSPrinterProfile;
class OriginalCashDeliveryArchiveCoordinator;
class OriginalPrepaidAdjustmentFinalReader;
class POSPreferencesStore;
class POSPrintAdapter;
class PosApiClient;
class PosApiException;

inline constexpr const char* kOriginalBusinessDesktopText =
    "Original business requires the staged current Android pairing";
inline constexpr const char* kOriginalCurrentChangedText =
    "Current original employee, pairing or permission changed";
inline constexpr const char* kOriginalPairingChangedText = "Original pairing changed";
inline constexpr const char* kOriginalBindingChangedText = "Original fiscal binding changed";
inline constexpr const char* kOriginalAdvanceCapabilityText =
    "Original cash advance capability unavailable";
inline constexpr const char* kOriginalAdvanceProtocolText =
    "Server original advance protocol unavailable";
inline constexpr const char* kOriginalAdvanceServerText =
    "Current original advance protocol server differs";
inline constexpr const char* kCloudReplacementCapabilityText =
    "Current cloud replacement capability required";
inline constexpr const char* kCloudReplacementContextText =
    "Cloud replacement delivery context changed";

using OriginalCurrentCheck = std::function<bool()>;
using OriginalPermissionCheck = std::function<bool(const QString&)>;
// Re-checks the session, runs the barrier through `transaction` (null: none), re-checks.
using OriginalOnlineClear = std::function<QCoro::Task<void>(PosTransaction*)>;

// The online clear the builder hands the runtime: PosStateError "Original pairing changed"
// unless `isCurrent` holds before and after the barrier; the barrier's own failures pass on.
OriginalOnlineClear originalOnlineClear(std::shared_ptr<SqlOriginalOnlineCommandBarrier> barrier,
                                        OriginalBusinessOnlineScope scope,
                                        OriginalCurrentCheck isCurrent);

// The permission sets of the snapshot reads, the own cash archive and the handover status.
QSet<QString> originalSnapshotPermissions();
QSet<QString> originalOwnArchivePermissions();
QSet<QString> originalHandoverStatusPermissions();
// What replacing a cloud simplified invoice requires of the employee, and what a handover does.
QSet<QString> cloudReplacementPermissions();
QSet<QString> cloudHandoverPermissions();

// Everything fixed for the runtime's life, as opening produces it.
struct OriginalBusinessRuntimeFields {
  std::shared_ptr<POSLocalDatabase> database;
  // Built over the same database.
  std::shared_ptr<LocalFiscalIdentityRepository> identityRepository;
  FiscalPairingContext pairing;
  // The scope of the binding active at opening.
  LocalFiscalScope scope;
  QString staffNo;
  OriginalCurrentCheck isCurrent;
  // True only while `isCurrent` holds and the session holds the permission now.
  OriginalPermissionCheck hasPermission;
  OriginalOnlineClear ensureOnlineClear;
  OriginalBusinessOnlineScope onlineScope;
  QSet<QString> enabledOperations;
  bool cashRefundEnabled = false;
  bool multiplePrepaidAdjustmentsEnabled = false;
  std::optional<FiscalCashierPricingPolicy> pricingPolicy;
  FiscalConsumerImplementation consumerImplementation;
  // A JSON array of trusted service key objects.
  QString trustedKeysJson = QStringLiteral("[]");
  std::shared_ptr<POSPrintAdapter> printAdapter;
};

// What every repository of the runtime is built over besides the fields.
struct OriginalBusinessRuntimeParts {
  std::shared_ptr<FiscalCoreService> core;
  std::shared_ptr<FiscalClock> clock;
  // None: the database's own handover journal.
  std::shared_ptr<FiscalHandoverGate> handover;
  // None: the product's readers.
  std::shared_ptr<OriginalBusinessReaders> readers;
  // None: the business readers, bound to each fiscal repository made.
  std::shared_ptr<OriginalPrepaidAdjustmentFinalReader> prepaidAdjustments;
  // Told when an act waits for the first walk of the chain.
  std::function<void(const QString&)> chainNotice;
  // The terminal's printer adapter, for the runtime's fiscal prints.
  std::function<std::shared_ptr<POSPrintAdapter>()> printAdapter;
  // Where the terminal keeps its printer settings and fiscal receipt routes, and the session's
  // base URL exactly as the session stored it: with the pairing's ids, the printer scope.
  std::shared_ptr<POSPreferencesStore> printerPreferences;
  QString printerBaseUrl;
};

// The parts of the shipped terminal: the root's fiscal core and clock, the database's handover
// gate and the product's readers. No prepaid adjustment reader is built yet.
OriginalBusinessRuntimeParts originalBusinessProductParts(
    std::shared_ptr<FiscalCoreService> core, std::shared_ptr<FiscalClock> clock,
    const std::shared_ptr<POSLocalDatabase>& database,
    std::function<std::shared_ptr<POSPrintAdapter>()> printAdapter,
    std::function<void(const QString&)> chainNotice = {});

// A fresh fiscal repository and the business repository over it, built for one use.
class OriginalBusinessRepositories {
 public:
  OriginalBusinessRepositories(std::unique_ptr<SqlLocalFiscalRepository> fiscal,
                               std::unique_ptr<LocalBusinessRepository> business,
                               std::shared_ptr<void> keep);
  OriginalBusinessRepositories(OriginalBusinessRepositories&&) noexcept;
  ~OriginalBusinessRepositories();

  SqlLocalFiscalRepository& fiscal() const { return *fiscal_; }
  LocalBusinessRepository& business() const { return *business_; }

 private:
  std::shared_ptr<void> keep_;  // the source readers bound to `fiscal_`, which must outlive it
  std::unique_ptr<SqlLocalFiscalRepository> fiscal_;
  std::unique_ptr<LocalBusinessRepository> business_;
};

template <class R>
using OriginalBusinessBody =
    std::function<QCoro::Task<R>(LocalBusinessRepository&, PosTransaction&)>;
template <class R>
using OriginalBusinessReadStep = std::function<QCoro::Task<R>(LocalBusinessRepository&)>;

// A delivery step given the repository and the transaction it runs in.
using OriginalCashDeliveryBody =
    std::function<QCoro::Task<OriginalCashDeliveryView>(LocalBusinessRepository&, PosTransaction&)>;

// Prints the fiscal record of a key once its act has committed; never fails the act.
using OriginalAutomaticFiscalPrint = std::function<QCoro::Task<void>(QString fiscalOperationKey)>;

class OriginalBusinessRuntime {
 public:
  // Fails on this build with PosStateError "Original business requires the staged current
  // Android pairing" before it reads any argument. `parts` are what the opened runtime's
  // repositories would be built over.
  static QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> open(
      FiscalPairingContext pairing, std::shared_ptr<POSLocalDatabase> database,
      OriginalOnlineClear ensureOnlineClear, OriginalPermissionCheck hasPermission,
      std::shared_ptr<LocalFiscalIdentityRepository> identityRepository,
      OriginalCurrentCheck isCurrent, OriginalBusinessOnlineScope onlineScope, QString staffNo,
      OriginalBusinessRuntimeParts parts);

  // The runtime of `fields`; starts the first walk of the scope's chain on the database.
  // PosArgumentError without a database, identity repository or one of the checks.
  OriginalBusinessRuntime(OriginalBusinessRuntimeFields fields, OriginalBusinessRuntimeParts parts);
  ~OriginalBusinessRuntime();
  OriginalBusinessRuntime(const OriginalBusinessRuntime&) = delete;
  OriginalBusinessRuntime& operator=(const OriginalBusinessRuntime&) = delete;

  // ---- Shared members ----

  const std::shared_ptr<POSLocalDatabase>& database() const { return fields_.database; }
  const FiscalPairingContext& pairing() const { return fields_.pairing; }
  const LocalFiscalScope& scope() const { return fields_.scope; }
  const QString& staffNo() const { return fields_.staffNo; }
  bool isCurrent() const { return fields_.isCurrent(); }
  bool hasPermission(const QString& permission) const { return fields_.hasPermission(permission); }
  const OriginalCurrentCheck& currentCheck() const { return fields_.isCurrent; }
  const OriginalPermissionCheck& permissionCheck() const { return fields_.hasPermission; }
  // Inside a transaction, pass its handle: the barrier reads through it.
  QCoro::Task<void> ensureOnlineClear(PosTransaction* transaction = nullptr) const;
  const OriginalBusinessOnlineScope& onlineScope() const { return fields_.onlineScope; }
  const QSet<QString>& enabledOperations() const { return fields_.enabledOperations; }
  bool cashRefundEnabled() const { return fields_.cashRefundEnabled; }
  bool multiplePrepaidAdjustmentsEnabled() const {
    return fields_.multiplePrepaidAdjustmentsEnabled;
  }
  const FiscalConsumerImplementation& consumerImplementation() const {
    return fields_.consumerImplementation;
  }
  const std::optional<FiscalCashierPricingPolicy>& pricingPolicy() const {
    return fields_.pricingPolicy;
  }
  const std::shared_ptr<POSPrintAdapter>& printAdapter() const { return fields_.printAdapter; }
  const std::shared_ptr<LocalFiscalIdentityRepository>& identityRepository() const {
    return fields_.identityRepository;
  }
  const OriginalBusinessRuntimeParts& parts() const { return parts_; }

  // ---- Guards ----

  // PosStateError "Current original employee, pairing or permission changed" unless the
  // runtime is current and holds every permission of the set (an empty set: currency alone).
  void current(const QSet<QString>& permissions = {}) const;
  // PosStateError "Original fiscal binding changed" unless the pairing's binding is still the
  // active one of the runtime's scope; the currency failure before and after. Inside a
  // transaction, pass its handle: the identity is read through it.
  QCoro::Task<void> binding(PosTransaction* transaction = nullptr) const;
  // A fresh pair of repositories whose authority holds while the runtime is current and holds
  // every permission of the set, asked at every call they make.
  OriginalBusinessRepositories repository(QSet<QString> permissions) const;

  // The guarded write: in one transaction binding, currency, the barrier, currency, `body` (under
  // the offline protocol admission when a tag is given), the barrier, binding and currency. Any
  // failure rolls the whole transaction back and reaches the caller unchanged.
  // body: (LocalBusinessRepository&, PosTransaction&) -> QCoro::Task<R>.
  template <class Body>
  auto write(QSet<QString> permissions, Body body,
             std::optional<QString> offlineProtocol = std::nullopt) const
      -> QCoro::Task<typename detail::PosTaskValue<
          std::invoke_result_t<Body&, LocalBusinessRepository&, PosTransaction&>>::type> {
    using R = typename detail::PosTaskValue<
        std::invoke_result_t<Body&, LocalBusinessRepository&, PosTransaction&>>::type;
    return writeWith<R>(std::move(permissions), OriginalBusinessBody<R>(std::move(body)),
                        std::move(offlineProtocol));
  }
  // The guarded read: binding, currency, `read` over a fresh repository (opening its own
  // transaction where it needs one), binding, currency. No barrier.
  // read: (LocalBusinessRepository&) -> QCoro::Task<R>.
  template <class Read>
  auto read(QSet<QString> permissions, Read read) const -> QCoro::Task<
      typename detail::PosTaskValue<std::invoke_result_t<Read&, LocalBusinessRepository&>>::type> {
    using R =
        typename detail::PosTaskValue<std::invoke_result_t<Read&, LocalBusinessRepository&>>::type;
    return readWith<R>(std::move(permissions), OriginalBusinessReadStep<R>(std::move(read)));
  }

  // ---- Reads ----

  QCoro::Task<OriginalBusinessSnapshot> readSnapshot() const;
  QCoro::Task<OriginalBusinessSnapshot> readSnapshotPage(OriginalBusinessPageRequest request) const;

  // ---- Offline protocol decisions ----

  // The active authorization request of the scope and employee when it is accepted and carries
  // an envelope, else none.
  QCoro::Task<std::optional<POSFiscalAuthorizationRequest>> offlineProtocolProbeOriginal() const;
  // Whether an act whose request to the service failed with `failure` may go on offline under
  // `protocolTag`. A failure of another session's client never does; a listed denial of this
  // session records itself on the probed request while that request is unchanged.
  QCoro::Task<bool> offlineProtocolOnNetworkFailure(
      PosApiClient client, PosApiException failure, QSet<QString> permissions, QString protocolTag,
      std::optional<POSFiscalAuthorizationRequest> probed) const;

  // ---- Workspace reads ----

  bool canAddItems() const;
  bool canVoidItems() const;
  bool canCancelUnpaid() const;
  bool canDiscountOrder() const;
  bool canGiftItem() const;
  bool canRefundCash() const;
  bool canQuoteCashRefund() const { return canRefundCash(); }
  // "order.add_items" while the employee holds it, else "order.update".
  QString addItemsPermission() const;
  // Whether order views carry their mutation content.
  bool mutationContentEnabled() const;
  // The verified catalogue for new orders, or for added items while that is allowed.
  QCoro::Task<FiscalVerifiedCatalog> loadCatalog(FiscalCatalogContext context) const;
  // `action` over a new own-history archive coordinator of `client`, between guards.
  template <class R>
  QCoro::Task<R> ownCashArchive(
      PosApiClient client,
      std::function<QCoro::Task<R>(OriginalCashDeliveryArchiveCoordinator&)> action) const;
  QCoro::Task<QStringList> cashDeliveryArchiveHistory(const PosApiClient& client) const;
  QCoro::Task<CashDeliveryArchiveStatus> cashDeliveryArchiveStatus(
      const PosApiClient& client, QString refundOperationKey) const;
  // The status of the latest handover receipt ("release", else "ack", else "prepare"),
  // "pending" for a begun handover without one, none when none was begun.
  QCoro::Task<std::optional<QString>> readCloudHandoverStatus() const;

  // ---- Fiscal prints ----

  // Binding, currency with "order.read", and "bill.checkout" or "payment.refund" (else
  // PosStateError "Current original fiscal print permission required"). Inside a transaction,
  // pass its handle.
  QCoro::Task<void> printCurrent(PosTransaction* transaction = nullptr) const;
  // The runtime's one print coordinator, built on first use over the runtime's database.
  LocalFiscalPrintCoordinator& fiscalPrinter() const;
  // Whether the record may print on its own after its act, under which permissions; through
  // `transaction` when given, else in a transaction of its own.
  QCoro::Task<void> authorizeAutomaticPrint(QString fiscalOperationKey,
                                            PosTransaction* transaction = nullptr) const;
  // The enabled 80 mm profiles of the printer settings of this pairing, in their stored order.
  QCoro::Task<QList<NetworkESCPOSPrinterProfile>> fiscalPrintProfiles() const;
  // The print views of the order's fiscal records: payments, refunds, its rounding, the
  // payments' replacements and the own refunds' mirrors, each once, in that order.
  QCoro::Task<QList<LocalFiscalPrintView>> readFiscalPrints(QString orderNo) const;
  QCoro::Task<LocalFiscalPrintView> printFiscalOriginal(
      QString fiscalOperationKey, QString printRequestKey,
      std::optional<QString> explicitPrinterId = std::nullopt) const;
  QCoro::Task<LocalFiscalPrintView> reprintFiscalOriginal(QString fiscalOperationKey,
                                                          QString expectedPrintedAttemptKey,
                                                          QString printerId,
                                                          QString requestReference) const;
  QCoro::Task<LocalFiscalPrintView> resolveFiscalPrint(QString fiscalOperationKey, bool allPrinted,
                                                       QString inspectionKey, QString attemptKey,
                                                       std::set<int> confirmedTargets) const;
  // The print of a record an act has just committed. Never fails: any failure, building the
  // coordinator included, leaves "print_needs_review" as the record's issue.
  QCoro::Task<void> automaticFiscalPrint(QString fiscalOperationKey) const;

  // ---- Order and shift acts ----
  // Each is one guarded transaction that hands the act to the business repository. The order
  // changes run the online barrier inside the repository (PosStateError "Actual original
  // mutation pairing scope required" first when the online scope is not the pairing's).

  QCoro::Task<POSBusinessOrder> createOrder(QString appVersion, QString billKey,
                                            FiscalCatalogContext context, QString selectionKey,
                                            QString orderKey, OfflineOrderSelection selection,
                                            QString shiftNo) const;
  QCoro::Task<OriginalOrderMutationResult> addItems(QString billNo, FiscalCatalogContext context,
                                                    qint64 revision, QString contentSha256,
                                                    QString mutationKey, QString orderNo,
                                                    OfflineOrderSelection selection,
                                                    QString shiftNo, QString sourceKey) const;
  QCoro::Task<OriginalOrderMutationResult> voidItems(
      QString billNo, qint64 revision, QString contentSha256, QString mutationKey, QString orderNo,
      QString reason, std::vector<OriginalOrderVoidSelection> selections, QString shiftNo,
      QString sourceKey) const;
  QCoro::Task<OriginalOrderMutationResult> cancelUnpaid(QString billNo, qint64 revision,
                                                        QString contentSha256, QString mutationKey,
                                                        QString orderNo, QString reason,
                                                        QString shiftNo, QString sourceKey) const;
  QCoro::Task<OriginalOrderMutationResult> discountOrder(QString billNo,
                                                         OriginalOrderDiscountSelection discount,
                                                         qint64 revision, QString contentSha256,
                                                         QString mutationKey, QString orderNo,
                                                         QString reason, QString shiftNo,
                                                         QString sourceKey) const;
  QCoro::Task<OriginalOrderMutationResult> giftItem(QString billNo, qint64 revision,
                                                    QString contentSha256,
                                                    OriginalOrderPricingTarget target,
                                                    QString mutationKey, QString orderNo,
                                                    QString reason, QString shiftNo,
                                                    QString sourceKey) const;
  QCoro::Task<POSBusinessOperation> markReady(QString readyKey, QString sourceKey) const;
  QCoro::Task<POSBusinessOperation> completePickup(QString pickupKey, QString readyOperationKey,
                                                   QString sourceKey) const;
  QCoro::Task<POSBusinessShift> openShift(qint64 openingCashMinor, QString openingKey,
                                          QString shiftKey) const;
  QCoro::Task<POSBusinessShift> closeShift(qint64 countedCashMinor, QString closingKey,
                                           QString shiftNo) const;
  // ---- Cash collections and cash advances ----

  // The whole bill in cash under the permission set of both collections; the same keys find
  // the recorded payment again. Its ticket prints once the write has committed.
  QCoro::Task<POSBusinessPayment> collectCash(
      QString billNo, qint64 changeMinor, qint64 expectedVersion, QString fiscalOperationKey,
      std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
      QString orderNo, QString paymentNo, QString shiftNo, qint64 tenderedMinor,
      qint64 tipMinor) const;
  // An advance not yet recorded is written only after the service announced the offline advance
  // protocol, or, when the service cannot be reached, under the scope's admission of it.
  QCoro::Task<POSBusinessPayment> collectCashPrepayment(
      qint64 amountMinor, QString billNo, qint64 changeMinor, PosApiClient client,
      qint64 expectedBillVersion, qint64 expectedVersion, QString fiscalOperationKey,
      std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
      QString orderNo, QString paymentNo, QString shiftNo, QString sourceContentSha256,
      QString sourceOrderOperationKey, qint64 tenderedMinor, qint64 tipMinor) const;
  bool canCollectCashPrepayment() const;
  // "test", or "production" on a reviewed release whose consumer carries its digest.
  bool releasedEnvironment() const;
  // The client speaks for this pairing: its terminal, both tokens, and a bare https base URL
  // at the pairing's origin and the scope's server origin.
  bool pairedClient(const PosApiClient& client) const;
  // ---- Cash refunds ----
  // Each runs in one transaction guarded by "payment.refund", with PosStateError "Actual
  // original refund online scope required" ("Actual advance refund pairing required" for an
  // advance) unless the online scope is the pairing's on the scope's server; a refund's fiscal
  // record prints after the commit. A refund whose key is not journalled yet first asks the
  // service which offline protocol it takes; a repeated one asks nothing.

  QCoro::Task<OriginalCashRefundQuote> quoteCashRefund(qint64 expectedVersion, QString paymentNo,
                                                       nlohmann::ordered_json selections,
                                                       QString shiftNo, qint64 tipMinor) const;
  QCoro::Task<POSBusinessRefund> refundCash(QString quoteFingerprint, qint64 expectedVersion,
                                            std::optional<QString> correctionKey, qint64 mealMinor,
                                            QString operationKey, QString paymentNo, QString reason,
                                            QString refundNo, nlohmann::ordered_json selections,
                                            QString shiftNo, qint64 tipMinor) const;
  QCoro::Task<OriginalCashPrepaymentRefundQuote> quoteCashPrepaymentRefund(
      qint64 expectedVersion, qint64 mealMinor, QString paymentNo, QString shiftNo,
      QString sourceContentSha256, qint64 tipMinor) const;
  QCoro::Task<POSBusinessRefund> refundCashPrepayment(
      PosApiClient client, QString quoteFingerprint, qint64 expectedVersion,
      std::optional<QString> correctionKey, qint64 mealMinor, QString operationKey,
      QString paymentNo, QString reason, QString refundNo, QString shiftNo,
      QString sourceContentSha256, qint64 tipMinor) const;
  QCoro::Task<POSBusinessRefund> refundCashAfterInvoiceReplacement(
      PosApiClient client, QString quoteFingerprint, qint64 expectedVersion,
      std::optional<QString> correctionKey, qint64 mealMinor,
      std::optional<QString> negativeReplacementKey, QString operationKey, QString paymentNo,
      QString reason, QString refundNo, QString replacementFiscalOperationKey,
      nlohmann::ordered_json selections, QString shiftNo, qint64 tipMinor) const;

  // ---- Invoice replacements ----

  // The employee holds "fiscal.update" and the installation allows "fiscal.replace".
  bool canReplaceSimplifiedInvoice() const;
  // Each one guarded write of the replacement group's act of the same name.
  QCoro::Task<OriginalInvoiceReplacementIssuance> readInvoiceReplacementIssuance(
      QString cashOperationKey) const;
  QCoro::Task<LocalInvoiceReplacementCommand> prepareInvoiceReplacement(
      QString cashOperationKey, QString commandKey, nlohmann::ordered_json recipient,
      QString replacementFiscalOperationKey) const;
  QCoro::Task<POSFiscalRecord> issueInvoiceReplacement(QString commandKey) const;
  // The upload state of every replacement of the order's payments, looked up at the service.
  QCoro::Task<QList<OriginalInvoiceReplacementRecovery>> readInvoiceReplacementRecoveries(
      QString appVersion, PosApiClient client, QString orderNo) const;
  // Sends the captured request again only under the capture fingerprint given.
  QCoro::Task<OfflineOriginalFiscalReplacementReceipt> resumeInvoiceReplacement(
      QString appVersion, QString captureFingerprint, PosApiClient client,
      QString commandKey) const;

  // ---- Cloud invoice replacement and cloud handover ----

  // The session is current, the employee holds the cloud replacement set and the installation
  // allows "fiscal.replace".
  bool canReplaceCloudSimplifiedInvoice() const;
  // The runtime's one workflow, built on first use for `client` (by identity) and `appVersion`;
  // any other client object or version is refused with PosStateError "Cloud replacement
  // delivery context changed" for the runtime's life.
  std::shared_ptr<CloudInvoiceReplacementWorkflow> cloudInvoiceReplacementWorkflow(
      std::shared_ptr<const PosApiClient> client, QString appVersion) const;
  // The handover of the scope's offline business to the service; its kept receipt.
  QCoro::Task<OfflineCloudHandoverReceipt> handOverToCloud(PosApiClient client) const;

  // ---- Own cash deliveries and the own cash archive ----
  // The read and each step are one transaction: binding and currency through its handle, the
  // journal's work as a savepoint of it, binding and currency again. No online barrier: a waiting
  // online command must not keep refunded cash in the drawer.

  // Under {"order.read", "cashier.shift.read"}.
  QCoro::Task<OriginalCashDeliveryView> readCashDelivery(QString refundOperationKey) const;
  // Under {"payment.refund"}; the journal's refusals pass on and leave the row as it was.
  QCoro::Task<OriginalCashDeliveryView> beginCashDelivery(QString attemptKey,
                                                          qint64 expectedRevision,
                                                          QString refundOperationKey) const;
  QCoro::Task<OriginalCashDeliveryView> confirmCashDelivery(QString attemptKey,
                                                            qint64 expectedRevision,
                                                            QString refundOperationKey) const;
  // The own-history coordinator's archive or restore of the key.
  QCoro::Task<void> archiveCashDelivery(const PosApiClient& client,
                                        QString refundOperationKey) const;
  QCoro::Task<void> restoreCashDelivery(const PosApiClient& client,
                                        QString refundOperationKey) const;

 private:
  // The guarded transaction without barrier of the delivery read and steps.
  QCoro::Task<OriginalCashDeliveryView> guardedDeliveryTransaction(
      QSet<QString> permissions, PosTransactionKind kind, OriginalCashDeliveryBody body) const;
  QCoro::Task<OriginalCashDeliveryView> guardedDeliveryIn(PosTransaction& transaction,
                                                          QSet<QString> permissions,
                                                          OriginalCashDeliveryBody body) const;

  // An order change given the repository, its transaction, the online scope and the check of
  // the act's permission.
  using OriginalMutationBody = std::function<QCoro::Task<OriginalOrderMutationResult>(
      LocalBusinessRepository&, PosTransaction&, OriginalBusinessOnlineScope,
      std::function<bool()>)>;
  QCoro::Task<OriginalOrderMutationResult> mutationCommand(QString permission,
                                                           OriginalMutationBody body) const;
  QCoro::Task<OriginalOrderMutationResult> mutationCommandIn(PosTransaction& transaction,
                                                             QString permission,
                                                             OriginalMutationBody body) const;

  struct CloudWorkflowCache;
  struct FiscalPrintState;
  FiscalPrintState& fiscalPrintState() const;
  QCoro::Task<void> authorizeAutomaticPrintIn(PosTransaction& transaction,
                                              QString fiscalOperationKey) const;
  QCoro::Task<POSFiscalRecord> readPrintSource(
      QSet<QString> permissions, QSet<QString> repositoryPermissions, QString fiscalOperationKey,
      PosTransaction* transaction,
      std::function<QCoro::Task<POSFiscalRecord>(LocalBusinessRepository&, QString,
                                                 PosTransaction*)>
          read) const;
  QCoro::Task<QStringList> fiscalPrintKeys(QString orderNo) const;

  template <class R>
  QCoro::Task<R> writeWith(QSet<QString> permissions, OriginalBusinessBody<R> body,
                           std::optional<QString> offlineProtocol) const;
  template <class R>
  QCoro::Task<R> writeIn(PosTransaction& transaction, QSet<QString> permissions,
                         OriginalBusinessBody<R> body,
                         std::optional<QString> offlineProtocol) const;
  template <class R>
  QCoro::Task<R> runBody(const OriginalBusinessRepositories& repositories,
                         PosTransaction& transaction, const OriginalBusinessBody<R>& body,
                         const std::optional<QString>& offlineProtocol) const;
  template <class R>
  QCoro::Task<R> readWith(QSet<QString> permissions, OriginalBusinessReadStep<R> read) const;

  // Binding and currency with the permissions, before and after the awaited steps.
  QCoro::Task<void> enter(const QSet<QString>& permissions, PosTransaction* transaction) const;
  std::unique_ptr<OriginalCashDeliveryArchiveCoordinator> archiveCoordinator(
      const PosApiClient& client, const OriginalBusinessRepositories& repositories) const;
  QCoro::Task<bool> recordDenial(PosTransaction& transaction, QString code,
                                 POSFiscalAuthorizationRequest probed) const;
  bool holdsAll(const QSet<QString>& permissions) const;

  OriginalBusinessRuntimeFields fields_;
  OriginalBusinessRuntimeParts parts_;
  // The print coordinator and the last print issue of each record, for the runtime's life.
  mutable std::shared_ptr<FiscalPrintState> fiscalPrint_;
  mutable std::shared_ptr<CloudWorkflowCache> cloudWorkflow_;
};

template <class R>
QCoro::Task<R> OriginalBusinessRuntime::writeWith(QSet<QString> permissions,
                                                  OriginalBusinessBody<R> body,
                                                  std::optional<QString> offlineProtocol) const {
  std::function<QCoro::Task<R>(PosTransaction&)> step =
      [this, permissions, body, offlineProtocol](PosTransaction& transaction) {
        return writeIn<R>(transaction, permissions, body, offlineProtocol);
      };
  return fields_.database->transaction(std::move(step));
}

template <class R>
QCoro::Task<R> OriginalBusinessRuntime::runBody(
    const OriginalBusinessRepositories& repositories, PosTransaction& transaction,
    const OriginalBusinessBody<R>& body, const std::optional<QString>& offlineProtocol) const {
  if (!offlineProtocol) return body(repositories.business(), transaction);
  LocalBusinessRepository* business = &repositories.business();
  std::function<QCoro::Task<R>(PosTransaction&)> admitted =
      [business, body](PosTransaction& joined) { return body(*business, joined); };
  return repositories.fiscal().offlineAdmission().withOfflineProtocolAdmission(
      fields_.scope, *offlineProtocol, std::move(admitted), &transaction);
}

template <class R>
QCoro::Task<R> OriginalBusinessRuntime::writeIn(PosTransaction& transaction,
                                                QSet<QString> permissions,
                                                OriginalBusinessBody<R> body,
                                                std::optional<QString> offlineProtocol) const {
  // An act proves the same grant, records and chains again and again: once each while it runs.
  const FiscalGrantWalk grants;
  auto binding1 = binding(&transaction);
  co_await binding1;
  current(permissions);
  auto clear1 = ensureOnlineClear(&transaction);
  co_await clear1;
  current(permissions);
  const OriginalBusinessRepositories repositories = repository(permissions);
  if constexpr (std::is_void_v<R>) {
    auto running = runBody<R>(repositories, transaction, body, offlineProtocol);
    co_await running;
    auto clear2 = ensureOnlineClear(&transaction);
    co_await clear2;
    auto binding2 = binding(&transaction);
    co_await binding2;
    current(permissions);
  } else {
    auto running = runBody<R>(repositories, transaction, body, offlineProtocol);
    R value = co_await running;
    auto clear2 = ensureOnlineClear(&transaction);
    co_await clear2;
    auto binding2 = binding(&transaction);
    co_await binding2;
    current(permissions);
    co_return value;
  }
}

template <class R>
QCoro::Task<R> OriginalBusinessRuntime::readWith(QSet<QString> permissions,
                                                 OriginalBusinessReadStep<R> read) const {
  const FiscalGrantWalk grants;
  auto before = binding();
  co_await before;
  current(permissions);
  const OriginalBusinessRepositories repositories = repository(permissions);
  if constexpr (std::is_void_v<R>) {
    auto reading = read(repositories.business());
    co_await reading;
    auto after = binding();
    co_await after;
    current(permissions);
  } else {
    auto reading = read(repositories.business());
    R value = co_await reading;
    auto after = binding();
    co_await after;
    current(permissions);
    co_return value;
  }
}

}  // namespace pos
