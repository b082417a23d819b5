// Takes one order from the cashier's request to settle it to its money collected: prepares the
// bill, journals each payment as a sealed command before sending it, completes it once the
// service proves it, and reconciles by the same key when the answer is lost. One controller per
// settlement dialog; what must outlive it is in the collection journal.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/application/settlement_ports.h"
#include "apps/pos/features/checkout/domain/settlement_state.h"

namespace pos {

class CheckoutRepository;
class CheckoutShiftSource;
class CollectionCommandJournal;
class CollectionRequest;
class CollectionRequestStore;
class PosSupervisedAbandonCheck;
class RefundCommandContext;
struct PosSessionState;

// The permission a manager needs to abandon a collection that cannot be proven or sent again.
inline constexpr char kCollectionAbandonPermission[] = "payment.create";
// The reason such an abandon is recorded with.
inline constexpr char kCollectionAbandonReason[] = "original_collection_unrecoverable";
// The message key of a payment that could not be saved on this terminal (nothing was sent).
inline constexpr char kSettlementNotSavedKey[] = "settlement.collection_not_saved";

// The text of a settlement failure in a language: local texts of this area, text keys, then
// the service's codes and messages.
QString settlementFailureText(const QString& langCode, const CheckoutFailure& failure);

struct SettlementControllerOptions {
  std::function<std::shared_ptr<CheckoutRepository>()> repository;  // none while signed out
  std::function<std::shared_ptr<const RefundCommandContext>()> context;
  std::shared_ptr<CollectionCommandJournal> journal;
  std::shared_ptr<CollectionRequestStore> requestStore;
  std::function<std::shared_ptr<const PosSessionState>()> session;
  std::function<bool(const std::optional<QString>&)> handleUnauthorized;
  std::shared_ptr<const CheckoutShiftSource> shift;          // none: no shift is open
  SettlementAdjustmentLookup pendingAdjustment;              // none: no adjustment is pending
  std::shared_ptr<SettlementCashier> cashier;                // none: no ticket to report to
  std::shared_ptr<SettlementDraftSubmitter> draftSubmitter;  // none: drafts cannot be settled
  // The order's server print jobs after a payment; errors are ignored.
  std::function<QCoro::Task<>(qint64 orderId)> dispatchOrderPrintJobs;
  // The confirmation slip of a payment waiting for the customer; errors are ignored.
  std::function<QCoro::Task<>(qint64 orderId)> printPaymentConfirmation;
  // The manager check of a supervised abandon; without it nothing can be abandoned.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  std::function<QDateTime()> clock;  // UTC now; the system clock when empty
  std::chrono::milliseconds pendingPollInterval{3000};
};

struct SettlementPrepareOptions {
  std::optional<QString> recoveryScopeKey;  // only to recover the order's unresolved command
  SettlementDraftCallbacks callbacks;
};

class SettlementController : public QObject {
  Q_OBJECT
 public:
  explicit SettlementController(SettlementControllerOptions options, QObject* parent = nullptr);
  ~SettlementController() override;

  const SettlementState& state() const { return state_; }

  // Work under way stops at its next step without touching the state; the journal keeps it.
  void dispose();
  // Call when the checkout repository may have changed: another object resets the controller.
  void repositoryChanged();

  // None of these throws; each is a no-op outside its phase.
  QCoro::Task<> prepare(qint64 orderId, SettlementPrepareOptions options = {});
  void selectMethod(const CheckoutPaymentMethod& method);
  void updateCashReceived(const QString& text);
  QCoro::Task<> pay(std::optional<CheckoutPaymentPreview> preview = std::nullopt,
                    std::optional<CheckoutFiscalRecipient> recipient = std::nullopt);
  QCoro::Task<> reconcile();
  QCoro::Task<> retryOriginal();
  QCoro::Task<> checkPendingPayment();
  QCoro::Task<> printPendingPaymentConfirmation();
  // Abandons the command named by `abandonableKey` once a manager with the collection
  // permission, not the cashier, has signed in; then prepares the order again.
  QCoro::Task<> abandonUnrecoverable(QString managerStaffNo, QString pin);

  // Whether any live controller is preparing, submitting, awaiting a payment or holds an
  // unproven payment (the update-install guard asks).
  static bool anyInFlight();

 Q_SIGNALS:
  void changed();

 private:
  struct Run;
  Run currentRun() const;
  bool live(const Run& run) const;

  QCoro::Task<> prepareSteps(qint64 orderId, SettlementPrepareOptions options);
  QCoro::Task<> prepareOnce(Run run, qint64 orderId, SettlementDraftCallbacks callbacks);
  QCoro::Task<std::optional<CheckoutBill>> continuableBill(Run run, CheckoutOrder order);
  QCoro::Task<std::optional<CollectionCommand>> findOriginal(qint64 orderId, QList<qint64> billIds);
  QCoro::Task<bool> pauseForPendingAdjustment(Run run, qint64 orderId, QList<qint64> billIds);
  QCoro::Task<> restoreCommand(Run run, CollectionCommand command);
  // True when the journal's unresolved command took over, or the step no longer applies.
  QCoro::Task<bool> takeOverByOriginal(Run run, qint64 orderId, QList<qint64> billIds);
  QCoro::Task<bool> showUnreadableRow(Run run, qint64 orderId, QList<qint64> billIds);
  void publishBill(const CheckoutBill& bill, const std::optional<SettlementTicketContext>& context);

  QCoro::Task<> paySteps(std::optional<CheckoutPaymentPreview> preview,
                         std::optional<CheckoutFiscalRecipient> recipient);
  QCoro::Task<> afterPaymentAnswer(Run run, CollectionCommand command,
                                   CheckoutResult<CheckoutPaymentReceipt> answer,
                                   CheckoutPaymentMethod method,
                                   std::optional<CashTenderState> tender);
  bool currentOriginal(const Run& run, const CollectionCommand& command,
                       const CollectionRequest* request) const;
  // The command is still this controller's and of this command scope; the shift may differ.
  bool belongsHere(const Run& run, const CollectionCommand& command) const;
  // The command's request could not go out again here: another shift or currency.
  bool resendBlocked(const CollectionCommand& command) const;
  void pauseChangedOriginal(const Run& run, const CollectionCommand& command);
  // Unproven; with `abandonable`, the command can neither be proven nor sent again, and a
  // manager may abandon it.
  void failUnproven(const CheckoutFailure& failure, const CollectionCommand* abandonable = nullptr);
  // Resolves the current command: as collected, or as refused by the service with `refusal`.
  QCoro::Task<bool> acknowledgeOriginal(std::optional<CheckoutFailure> refusal = std::nullopt);
  // A definite refusal of the command sent again: resolved as refused and shown.
  QCoro::Task<> endRefused(Run run, CheckoutFailure failure);
  QCoro::Task<> completePayment(std::optional<CheckoutBill> bill, CheckoutPaymentMethod method,
                                std::optional<CashTenderState> tender,
                                CheckoutPaymentReceipt receipt,
                                std::optional<CheckoutOrder> collectedOrder);
  QCoro::Task<bool> completeOriginalOrder(Run run, CheckoutPaymentMethod method,
                                          CheckoutPaymentReceipt receipt,
                                          std::optional<CashTenderState> tender);
  void dispatchOrderPrintJobs(qint64 orderId);

  QCoro::Task<> reconcileAfterAmbiguousPayment(Run run, qint64 billId,
                                               std::optional<CashTenderState> tender,
                                               CheckoutFailure failure,
                                               CheckoutPaymentMethod method,
                                               bool keepAwaiting = false);
  void enterAwaiting(const Run& run, const CheckoutPaymentReceipt& receipt, qint64 billId,
                     const CheckoutPaymentMethod& method);
  QCoro::Task<> waitForPendingPayment(Run run, qint64 billId, CheckoutPaymentMethod method,
                                      CheckoutPaymentReceipt receipt);
  QCoro::Task<bool> checkPendingPaymentOnce(Run run, qint64 billId, CheckoutPaymentMethod method);
  QCoro::Task<> retrySteps();
  QCoro::Task<> abandonSteps(QString managerStaffNo, QString pin);

  template <class T>
  std::optional<T> valueOrFail(const CheckoutResult<T>& result);
  void fail(const CheckoutFailure& failure, SettlementPhase phase = SettlementPhase::failed);
  void publish(SettlementState state);
  void clearWorkingFields();
  QDateTime nowUtc() const;
  std::shared_ptr<CheckoutRepository> currentRepository() const;
  std::shared_ptr<const RefundCommandContext> currentContext() const;
  QString sessionCurrency() const;

  SettlementControllerOptions options_;
  SettlementState state_;
  std::shared_ptr<CheckoutRepository> repository_;  // what the state was made with
  std::optional<QString> paymentKey_;
  std::optional<qint64> paymentAmountMinor_;
  std::optional<QString> billCreationKey_;
  qint64 ownedOrderId_ = 0;
  qint64 preparedOrderId_ = 0;
  bool disposed_ = false;
  bool reconciling_ = false;
  bool waiting_ = false;
  qint64 generation_ = 0;
  std::optional<CollectionCommand> currentCommand_;
  std::optional<SettlementTicketContext> ticketContext_;
};

}  // namespace pos
