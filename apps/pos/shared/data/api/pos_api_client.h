// The terminal's only gateway to the service's HTTP API. One client carries one
// identity (base URL, terminal id and token, staff session token); every
// failure is a PosApiException tagged with the request session scope.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class PosHttpClient;
struct FiscalIssuanceProtocolResponse;
class CloudInvoiceReplacementSourceRequest;
class CloudInvoiceReplacementSourceReceipt;
class POSCloudFiscalCreateCommand;
class POSCloudFiscalCreateResult;

// Makes a fresh idempotency key for an operation ("pos-" + operation + "-" +
// 16 random bytes in base64url); the composition root passes
// createPosIdempotencyKey.
using PosIdempotencyKeyFactory = std::function<QString(const QString& operation)>;

struct PosApiClientOptions {
  PosIdempotencyKeyFactory keyFactory;  // required
  std::chrono::milliseconds connectTimeout{8000};
  std::chrono::milliseconds receiveTimeout{15000};
  // Extra trusted authorities for tests against the service double over TLS; empty in the
  // product (the composition root never sets them).
  QList<QSslCertificate> testCaCertificates;
};

// What an order is for: shared by the order and its preview.
struct PosOrderTarget {
  QString orderType;
  QString langCode;
  std::optional<qint64> membershipId;
  std::optional<QString> promotionCode;
  std::optional<qint64> tableId;
  std::optional<qint64> tableSessionId;
  std::optional<qint64> tableSessionPartyId;
  std::optional<qint64> guestCount;
};

// Arguments of an activation with a restaurant account.
struct PosAccountActivation {
  QString appVersion;
  QString baseUrl;
  QString deviceLabel;
  QString email;
  std::optional<QString> idempotencyKey;
  QString password;
  qint64 restaurantId = 0;
  QString terminalName;
};

// The lease under which the service hands a print job to this terminal.
struct PosPrintJobLease {
  QString executorInstanceId;
  QString claimToken;
  qint64 claimGeneration = 0;
};

// What a cash refund ingest carries besides its selector; `historyJson` and
// `recoveryObservedElapsedMillis` come together.
struct PosOriginalCashRefundAttachments {
  std::optional<QString> cashDeliveryActionJson;
  std::optional<QString> historyJson;
  std::optional<qint64> recoveryObservedElapsedMillis;
  std::optional<QString> prepaidConsumptionAdjustmentProtocol;
};

// The wire values of one replacement-source command as its journalled request holds them.
struct PosCloudInvoiceReplacementSourceCommand {
  QString scopeServerOrigin;
  QString originalDocumentNo;
  QString serverCommandKey;
  QString canonicalBody;  // the canonical JSON text of the source body
};

inline constexpr qint64 kPosProofMaxBytes = 5 * 1024 * 1024;
// Every answer is read up to 8 MiB (PosHttpRequest::kDefaultMaxBodyBytes); the menus, catalogue
// snapshot and menu search carry a restaurant's whole catalogue and may be larger. A longer
// answer fails as outcome unknown (status 0), whatever its status.
inline constexpr qint64 kPosCatalogueAnswerMaxBytes = 32 * 1024 * 1024;

using PosApiRecord = nlohmann::ordered_json;
using PosApiTask = QCoro::Task<nlohmann::ordered_json>;
using PosOptionalKey = std::optional<QString>;
using PosOptionalText = std::optional<QString>;
using PosProtocolTask = QCoro::Task<std::optional<QString>>;
using PosCloudSourceTask = QCoro::Task<CloudInvoiceReplacementSourceReceipt>;
using PosCloudFiscalCreateTask = QCoro::Task<POSCloudFiscalCreateResult>;

// The arguments of an offline fiscal authorization; the optional values are sent only when set.
struct PosOfflineFiscalAuthorization {
  QString installationNo;
  QString installationGeneration;
  QString requestNonce;
  qint64 bootCount = 0;
  qint64 elapsedMillis = 0;
  QString commandKey;
  FiscalCatalogContextRef catalog;
  PosOptionalText businessProtocol;
  FiscalOfflineProtocolSupportRef offlineProtocols;
  FiscalCashierPricingRef cashierPricing;
};

// Pairing, pairing recovery and activation: before the terminal has
// credentials; no identity headers and no session scope.
PosApiTask pairPosTerminal(QString appVersion, QString baseUrl, QString deviceLabel,
                           QString idempotencyKey, QString pairingCode,
                           PosApiClientOptions options);
PosApiTask recoverPosPairingWithAccount(QString appVersion, QString baseUrl, QString codeHash,
                                        QString deviceLabel, QString email, QString idempotencyKey,
                                        QString password, PosApiClientOptions options);
PosApiTask activatePosTerminalWithAccount(PosAccountActivation activation,
                                          PosApiClientOptions options);

class PosApiClient {
 public:
  // Builds the transport and keeps the identity; nothing is sent. Throws
  // PosApiArgumentError for a refused base URL or a missing key factory.
  static PosApiClient forBaseUrl(const QString& baseUrl, const QString& terminalId,
                                 const QString& terminalToken,
                                 const QString& staffSessionToken = QString(),
                                 PosApiClientOptions options = {});

  const QString& baseUrl() const;
  const QString& terminalId() const;
  const QString& terminalToken() const;
  const QString& staffSessionToken() const;
  // SHA-256 hex of the compact JSON array [baseUrl, terminalId, terminalToken,
  // staffSessionToken]; never sent.
  const QString& requestSessionScope() const;

  // Aborts every request of this client under way (each fails as outcome unknown).
  void cancelAll() const;

  // --- Authentication
  PosApiTask login(const QString& appVersion, const QString& deviceLabel, const QString& loginId,
                   const QString& pin, const QString& password = QString()) const;
  QCoro::Task<void> logoutOriginalSession(const QString& revocationKey) const;

  // --- Orders
  PosApiTask listOrders(int page, int pageSize, const QString& status = QString(),
                        const QString& paymentStatus = QString(), qint64 tableSessionId = 0,
                        bool pendingItemBatches = false) const;
  PosApiTask getOrder(qint64 orderId) const;
  PosApiTask createOrder(const PosOrderTarget& target, const nlohmann::ordered_json& items,
                         const std::optional<QString>& capacityOverrideReason,
                         const PosOptionalKey& idempotencyKey) const;
  PosApiTask addOrderItems(qint64 orderId, const nlohmann::ordered_json& items,
                           const QString& reason, const PosOptionalKey& idempotencyKey) const;
  PosApiTask previewOrder(const PosOrderTarget& target, std::optional<qint64> memberCouponId,
                          const nlohmann::ordered_json& items,
                          const nlohmann::ordered_json& manualBenefits,
                          const PosOptionalKey& idempotencyKey) const;
  PosApiTask previewAppendItems(qint64 orderId, const nlohmann::ordered_json& items,
                                const PosOptionalKey& idempotencyKey) const;
  PosApiTask acceptOrder(qint64 orderId) const;
  PosApiTask rejectOrder(qint64 orderId, const QString& reason) const;
  PosApiTask completeOrder(qint64 orderId, const QString& fulfillmentConfirmation,
                           const QString& reason) const;
  PosApiTask cancelPendingPaymentOrder(qint64 orderId) const;
  PosApiTask acceptOrderItemBatch(const QString& batchId, qint64 orderId) const;
  PosApiTask rejectOrderItemBatch(const QString& batchId, qint64 orderId,
                                  const QString& reason) const;
  PosApiTask adjustOrderItems(const QString& approvalToken, const PosOptionalKey& idempotencyKey,
                              const nlohmann::ordered_json& items, qint64 orderId,
                              const QString& reasonCode, const QString& reasonText) const;
  PosApiTask updateMenuItemAvailability(const PosOptionalKey& idempotencyKey,
                                        qint64 menuItemId) const;

  // --- Tables
  PosApiTask listTables(qint64 restaurantId) const;
  PosApiTask moveTableSession(qint64 tableSessionId, qint64 targetTableId) const;
  PosApiTask closeEmptyTableSession(qint64 tableSessionId) const;
  PosApiTask completeAndCloseTableParty(qint64 partyId, const QString& reason,
                                        const QString& trigger) const;

  // --- Menus and catalogue (sent with the features header)
  PosApiTask listMenus(qint64 restaurantId, qint64 areaId, const QString& langCode,
                       const QString& orderType) const;
  PosApiTask getCatalogSnapshot(qint64 restaurantId, qint64 areaId, const QString& langCode,
                                const QString& orderType) const;

  // --- Prints the service makes for an order
  PosApiTask printOrderConfirmation(qint64 orderId) const;
  PosApiTask reprintReceipt(qint64 orderId) const;
  PosApiTask printPaymentConfirmation(qint64 orderId) const;

  // --- Settlement bills
  PosApiTask createSettlementBill(const PosOptionalKey& idempotencyKey,
                                  const QList<qint64>& orderIds,
                                  std::optional<qint64> tableSessionPartyId) const;
  PosApiTask getSettlementBill(qint64 billId) const;
  PosApiTask mergeSettlementBills(const PosOptionalKey& idempotencyKey, const QString& reason,
                                  const QList<qint64>& sourceBillIds, qint64 targetBillId) const;
  PosApiTask splitBillGroups(qint64 billId, const nlohmann::ordered_json& groups,
                             const PosOptionalKey& idempotencyKey, const QString& splitMode) const;
  PosApiTask replaceBillPayers(qint64 billId, const PosOptionalKey& idempotencyKey,
                               const nlohmann::ordered_json& payers,
                               const QString& splitMode) const;
  PosApiTask adjustSettlementBill(const QString& adjustmentType, qint64 amountMinor,
                                  const std::optional<QString>& approvalToken, qint64 billId,
                                  qint64 expectedTotalMinor, const PosOptionalKey& idempotencyKey,
                                  const QString& reason) const;
  PosApiTask lookupBillAdjustment(qint64 billId, const QString& idempotencyKey) const;
  PosApiTask stopBillAdjustment(const QString& adjustmentType, qint64 amountMinor, qint64 billId,
                                qint64 expectedTotalMinor, const QString& idempotencyKey,
                                const QString& reason) const;
  PosApiTask stopUnrecordedBillAdjustment(qint64 billId, const QString& idempotencyKey) const;
  PosApiTask printGuestCheck(qint64 billId) const;

  // --- Payments
  PosApiTask listPaymentMethods() const;
  PosApiTask getFiscalPolicy(qint64 totalMinor) const;
  // Any JSON answer; one that is not an object gives an empty record.
  PosApiTask previewPayment(qint64 billId, qint64 orderId, qint64 paymentMethodId,
                            std::optional<qint64> billPayerId, qint64 tipAmountMinor) const;
  PosApiTask createOriginalPayment(const nlohmann::ordered_json& body,
                                   const QString& idempotencyKey) const;
  PosApiTask createPaymentCheckoutSession(const QString& exchangeKey,
                                          const PosOptionalKey& idempotencyKey,
                                          qint64 paymentTransactionId) const;
  PosApiTask getCollectionCommand(qint64 billId, const QString& idempotencyKey, qint64 orderId,
                                  std::optional<qint64> billPayerId) const;

  // --- Refunds
  // `billAttribution` may be null (absent).
  PosApiTask createRefund(qint64 amountMinor, const nlohmann::ordered_json* billAttribution,
                          const PosOptionalKey& idempotencyKey, const QString& moneyContract,
                          qint64 paymentTransactionId, const QString& reason,
                          std::optional<qint64> tipAmountMinor) const;
  PosApiTask completeManualRefund(const PosOptionalKey& idempotencyKey, qint64 refundId) const;
  PosApiTask getRefundCommand(const QString& action, const QString& idempotencyKey,
                              qint64 paymentTransactionId) const;
  PosApiTask attributeHistoricalRefund(qint64 amountMinor, qint64 billId, const QString& currency,
                                       const PosOptionalKey& idempotencyKey,
                                       const nlohmann::ordered_json& items, const QString& reason,
                                       qint64 paymentRefundId) const;

  // --- Benefits, membership and approvals
  PosApiTask getDiscountPolicy() const;
  PosApiTask createApprovalToken(qint64 amountMinor, const QString& approvalType,
                                 const nlohmann::ordered_json& context, const QString& currency,
                                 const PosOptionalKey& idempotencyKey, const QString& reason,
                                 qint64 targetId, const QString& targetType) const;
  // Sends the approver's staff token, never the client's own.
  PosApiTask approveApprovalToken(qint64 approvalTokenId, const QString& approverStaffSessionToken,
                                  const PosOptionalKey& idempotencyKey,
                                  const QString& reason) const;
  PosApiTask applyOrderDiscount(qint64 amountMinor, const QString& approvalToken,
                                const PosOptionalKey& idempotencyKey, qint64 orderId,
                                const QString& reason,
                                const QString& discountType = QStringLiteral("fixed"),
                                qint64 orderItemId = 0, qint64 rateBasisPoints = 0) const;
  PosApiTask giftOrderItem(const QString& approvalToken, const PosOptionalKey& idempotencyKey,
                           qint64 orderId, qint64 orderItemId, const QString& reason,
                           const QString& reasonCode) const;
  PosApiTask redeemMemberCoupon(qint64 couponId, const PosOptionalKey& idempotencyKey,
                                qint64 orderId) const;
  PosApiTask voidMemberCouponRedemption(qint64 couponId, qint64 expectedOrderId,
                                        qint64 expectedPriceLineId,
                                        const PosOptionalKey& idempotencyKey) const;
  PosApiTask getMembership(qint64 membershipId) const;
  PosApiTask searchMemberships(const QString& searchText, qint64 restaurantId) const;
  PosApiTask updateOrderMembership(const QString& approvalToken,
                                   const PosOptionalKey& idempotencyKey, qint64 membershipId,
                                   qint64 orderId) const;
  PosApiTask updateOrderPromotionCode(const PosOptionalKey& idempotencyKey, qint64 orderId,
                                      const QString& promotionCode) const;
  PosApiTask previewExistingOrderBenefits(std::optional<qint64> membershipId, qint64 orderId,
                                          const std::optional<QString>& promotionCode) const;
  PosApiTask voidOrderAdjustment(qint64 adjustmentId, const PosOptionalKey& idempotencyKey,
                                 qint64 orderId, const QString& reason) const;

  // --- Shifts and cash drawer
  PosApiTask getCurrentShift() const;
  PosApiTask getShiftXReport() const;
  PosApiTask getShiftOpeningPreview() const;
  PosApiTask openShift(const PosOptionalKey& idempotencyKey, qint64 openingCashMinor,
                       const nlohmann::ordered_json& openingPaymentSummaries) const;
  PosApiTask closeShift(qint64 countedCashMinor, const PosOptionalKey& idempotencyKey,
                        const nlohmann::ordered_json& paymentSummaries, qint64 shiftId) const;
  PosApiTask createCashDrawerEvent(const QString& eventType, const QString& reason,
                                   qint64 amountMinor = 0, const QString& approvalToken = QString(),
                                   std::optional<qint64> expectedShiftId = std::nullopt,
                                   const PosOptionalKey& idempotencyKey = std::nullopt) const;

  // --- Terminal and staff
  PosApiTask getBootstrap() const;
  PosApiTask getProfile(std::optional<int> featureVersion = std::nullopt) const;

  // --- Printers and print settings
  PosApiTask getPrinters(qint64 restaurantId) const;
  PosApiTask savePrinterBindings(qint64 restaurantId, const nlohmann::ordered_json& items) const;
  PosApiTask takeOverPrinterBinding(qint64 restaurantId, qint64 printerId,
                                    qint64 expectedOwnerTerminalId) const;
  PosApiTask getReceiptSettings(qint64 restaurantId) const;
  PosApiTask saveReceiptSettings(qint64 restaurantId, bool ensureRefundReceiptRoute,
                                 bool footerEnabled, const QString& footerText) const;

  // --- Print jobs leased to this terminal. The claim asks for the next job waiting for
  // this terminal and one of its ready printers. Start and defer always send the whole
  // lease; complete and fail only its non-empty members.
  PosApiTask claimPrintJob(const QString& executorInstanceId, const QList<qint64>& readyPrinterIds,
                           const QString& idempotencyKey) const;
  PosApiTask startPrintJob(qint64 printJobId, const PosPrintJobLease& lease,
                           const PosOptionalKey& idempotencyKey) const;
  PosApiTask completePrintJob(qint64 printJobId, const PosPrintJobLease& lease,
                              const PosOptionalKey& idempotencyKey) const;
  PosApiTask failPrintJob(qint64 printJobId, const QString& errorMessage, bool retry,
                          bool safeToRetry, const PosPrintJobLease& lease,
                          const PosOptionalKey& idempotencyKey) const;
  PosApiTask deferPrintJob(qint64 printJobId, const PosPrintJobLease& lease,
                           const QString& failureStage, const QString& failureCode,
                           const QString& errorMessage, const PosOptionalKey& idempotencyKey) const;

  // --- Realtime
  PosApiTask createRealtimeToken() const;
  // Authorised by the token alone: no identity headers.
  PosApiTask listRealtimeEvents(qint64 afterEventId, const QString& realtimeToken) const;
  // Every resend of one acknowledgement carries the key it was first sent under; without one
  // the request gets a new key.
  QCoro::Task<void> ackRealtimeEvent(qint64 eventId, const QString& realtimeToken,
                                     const PosOptionalKey& idempotencyKey = std::nullopt) const;

  // --- Manual transfers
  PosApiTask getManualTransferSummary() const;
  PosApiTask listManualTransferRequests(const QString& query = QString(),
                                        const QString& status = QString()) const;
  PosApiTask getManualTransferRequest(qint64 requestId) const;
  // The image bytes unchanged; an empty answer gives empty bytes. At most kPosProofMaxBytes are
  // read and redirects are not followed; a longer body or one that is not "image/*" fails as
  // an undecodable answer.
  QCoro::Task<QByteArray> getManualTransferProof(qint64 proofId, qint64 requestId) const;
  PosApiTask reviewManualTransfer(qint64 requestId) const;
  PosApiTask rejectManualTransfer(const QString& reason, qint64 requestId) const;
  PosApiTask confirmManualTransfer(qint64 requestId, const PosOptionalKey& idempotencyKey) const;

  // --- Offline conflicts
  PosApiTask listOfflineConflicts(qint64 page, int pageSize) const;
  PosApiTask getOfflineConflict(qint64 conflictId) const;
  PosApiTask resolveOfflineConflict(const QString& approvalToken, qint64 conflictId,
                                    const PosOptionalKey& idempotencyKey,
                                    const QString& resolutionAction) const;

  // Fiscal issuance and authorization
  // Each protocol question answers the version the service accepted, or nothing when it names
  // none. Argument refusals (PosFormatError, the refund flags' PosStateError) send nothing; a
  // named version other than the one asked, or an answer that is not exact, is a PosFormatError
  // after the answer; transport failures and untolerated error answers are PosApiExceptions.
  PosProtocolTask getCloudHandoverServerProtocol(QString installationGeneration,
                                                 PosOptionalText businessProtocol,
                                                 LocalFiscalScope scope) const;
  PosProtocolTask getOriginalCloudInvoiceReplacementServerProtocol(QString installationGeneration,
                                                                   LocalFiscalScope scope) const;
  PosProtocolTask getOriginalCashRefundServerProtocol(
      QString installationGeneration, bool replacementPair = false, bool cashPrepayment = false,
      PosOptionalText businessProtocol = std::nullopt,
      std::optional<LocalFiscalScope> recoveryScope = std::nullopt) const;
  PosProtocolTask getOriginalCashRefundCarrierServerProtocol(bool cashPrepayment,
                                                             bool replacementPair) const;
  PosProtocolTask getOriginalCashPrepaymentServerProtocol(QString installationGeneration) const;
  PosProtocolTask getOriginalCashFinalPrepaymentServerProtocol(
      QString installationGeneration,
      std::optional<LocalFiscalScope> recoveryScope = std::nullopt) const;
  PosProtocolTask getOfflinePrepaidConsumptionAdjustmentServerProtocol(
      QString installationGeneration,
      QString protocol = QString(kOfflinePrepaidConsumptionAdjustmentV1)) const;

  // The issuance status record; with cashier pricing its confirmation is required.
  PosApiTask getAndroidFiscalIssuanceStatus(QString installationGeneration,
                                            PosOptionalText businessProtocol,
                                            FiscalCashierPricingRef cashierPricing = nullptr) const;
  // The issuance status with every selected offline protocol confirmed.
  QCoro::Task<FiscalIssuanceProtocolResponse> getAndroidFiscalIssuanceProtocolStatus(
      QString installationGeneration, FiscalOfflineProtocolSupportRef selection,
      QString businessProtocol, FiscalCashierPricingRef cashierPricing = nullptr) const;
  // The grant, under the command key (a resend carries the same key and body).
  PosApiTask issueOfflineFiscalAuthorization(PosOfflineFiscalAuthorization request) const;
  PosApiTask getOfflineFiscalAuthorizationKeys() const;
  PosApiTask getRegisteredAndroidFiscalScope(QString installationGeneration) const;
  // The registration proof of the bound issuer, its protocol confirmed.
  PosApiTask getBoundAndroidIssuerRegistration(QString installationGeneration) const;
  PosApiTask getAndroidFiscalIssuerTransition(QString installationNo) const;

  // --- Waiter calls
  PosApiTask resolveWaiterCall(qint64 waiterCallId) const;

  // Fiscal closure, sync upload, replacement, cash delivery and documents
  // Bodies come from the callers' journals and are sent unchanged once their identifiers, keys
  // and bounds pass; each answer is the body as a record for the caller's own decoder.
  PosApiTask sealOriginalOfflineAuthority(const QString& authorizationNo,
                                          const nlohmann::ordered_json& body,
                                          const QString& idempotencyKey) const;
  PosApiTask returnOriginalOfflineInventory(const QString& authorizationNo,
                                            const nlohmann::ordered_json& body,
                                            const QString& idempotencyKey) const;
  PosApiTask prepareOriginalCloudHandover(const QString& authorizationNo,
                                          const nlohmann::ordered_json& body,
                                          const QString& idempotencyKey) const;
  PosApiTask acknowledgeOriginalCloudHandover(const QString& authorizationNo,
                                              const QString& handoverNo,
                                              const nlohmann::ordered_json& body,
                                              const QString& idempotencyKey) const;
  PosApiTask releaseOriginalCloudHandover(const QString& authorizationNo, const QString& handoverNo,
                                          const nlohmann::ordered_json& body,
                                          const QString& idempotencyKey) const;

  PosApiTask createOriginalCashBatch(const nlohmann::ordered_json& body,
                                     const QString& idempotencyKey) const;
  PosApiTask uploadOriginalCashOperation(qint64 batchId, const QString& idempotencyKey,
                                         const nlohmann::ordered_json& operation) const;
  PosApiTask storeOriginalFiscalRecord(const QString& installationGeneration,
                                       const QString& idempotencyKey, const QString& installationNo,
                                       const QString& recordJson) const;
  PosApiTask ingestOriginalCashRefundOperation(
      qint64 batchId, const QString& idempotencyKey, const QString& localOperationId,
      const PosOriginalCashRefundAttachments& attachments = {}) const;

  PosApiTask ingestOriginalInvoiceReplacementOperation(qint64 batchId,
                                                       const QString& idempotencyKey,
                                                       const QString& localOperationId) const;
  PosApiTask lookupOriginalInvoiceReplacement(const nlohmann::ordered_json& body,
                                              const QString& idempotencyKey) const;
  // Accepted only when the answer confirms the cloud replacement import protocol.
  PosApiTask ingestOriginalCloudInvoiceReplacementOperation(qint64 batchId,
                                                            const QString& idempotencyKey,
                                                            const QString& localOperationId) const;
  PosApiTask lookupOriginalCloudInvoiceReplacement(const nlohmann::ordered_json& body,
                                                   const QString& idempotencyKey) const;
  // Only from an https client of the request's own origin with both tokens; the answer is any
  // JSON value as it came, for the source receipt's strict decoder.
  PosApiTask prepareCloudInvoiceReplacementSource(
      const PosCloudInvoiceReplacementSourceCommand& request) const;
  PosApiTask qualifyCloudInvoiceReplacementSource(
      const PosCloudInvoiceReplacementSourceCommand& request) const;
  PosApiTask abandonCloudInvoiceReplacementSource(
      const PosCloudInvoiceReplacementSourceCommand& request) const;
  PosApiTask lookupCloudInvoiceReplacementSource(
      const PosCloudInvoiceReplacementSourceCommand& request) const;
  // The same commands for a checked request: its wire values go out as above, and the answer
  // comes back read strictly against the request (CloudInvoiceReplacementSourceReceipt).
  PosCloudSourceTask prepareCloudInvoiceReplacementSource(
      const CloudInvoiceReplacementSourceRequest& request) const;
  PosCloudSourceTask qualifyCloudInvoiceReplacementSource(
      const CloudInvoiceReplacementSourceRequest& request) const;
  PosCloudSourceTask abandonCloudInvoiceReplacementSource(
      const CloudInvoiceReplacementSourceRequest& request) const;
  PosCloudSourceTask lookupCloudInvoiceReplacementSource(
      const CloudInvoiceReplacementSourceRequest& request) const;

  // The service's trusted keys of recovery authorizations, as it answered them.
  PosApiTask getCashDeliveryRecoveryAuthorizationKeys() const;
  PosApiTask issueCashDeliveryRecoveryAuthorization(qint64 bootCount, qint64 elapsedMillis,
                                                    const QString& installationGeneration,
                                                    const QString& commandKey,
                                                    const QString& installationNo,
                                                    const QString& requestNonce) const;
  // The key goes out exactly as given.
  PosApiTask archiveCashDelivery(const nlohmann::ordered_json& archiveBody,
                                 const QString& idempotencyKey, const QString& installationNo,
                                 const QString& archiveKey) const;
  PosApiTask getCashDeliveryArchive(const QString& installationGeneration,
                                    const QString& installationNo, const QString& archiveKey) const;

  // The answer is read strictly as the preparation of that source type.
  PosCloudFiscalCreateTask prepareCloudFiscalCreate(const QString& idempotencyKey, qint64 sourceId,
                                                    const QString& sourceType) const;
  // `action` is "issue" or "lookup"; the command must belong to this client's origin and
  // terminal (PosStateError otherwise, nothing sent). The command's stored body goes out under
  // its key, and the answer is read strictly against the command.
  PosCloudFiscalCreateTask executeCloudFiscalCreate(const POSCloudFiscalCreateCommand& command,
                                                    const QString& action) const;

  struct Impl;

 private:
  explicit PosApiClient(std::shared_ptr<const Impl> d) : d_(std::move(d)) {}
  std::shared_ptr<const Impl> d_;
};

}  // namespace pos
