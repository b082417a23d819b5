// The split-bill dialog: splits the settlement bill of one order among payers or into a family
// of bills, always resuming from what the service holds. One state value, changed only while
// the dialog lives; every answer is checked against the repository and command scope it was
// asked under. Callers await showRealSplitDialog, which opens the ordinary settlement for the
// order when the cashier continues an unsplit, partly paid bill.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/cashier/presentation/dialogs/real_split_state.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"

class QLabel;

namespace pos {

class BillMergeCommand;
class CollectionRequest;
class OriginalCollectionRetry;
struct PosVerifiedManager;
class BillMergeCommandJournal;
class PosTextEditingController;

struct RealSplitDialogServices {
  // The repository, command scope, journal, session, shift, cashier ticket, draft submission
  // and dialogs; the same the settlement dialog is built with and opened with afterwards.
  SettlementDialogServices settlement;
  // The first unresolved bill merge of the scope for the order or the target bills.
  std::function<QCoro::Task<std::optional<BillMergeCommand>>(qint64 orderId, QString scopeKey,
                                                             QList<qint64> targetBillIds)>
      pendingMerge;
  // Where a return to edit is prepared and acknowledged.
  std::shared_ptr<BillMergeCommandJournal> merges;
};

class RealSplitDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  RealSplitDialog(QWidget* parent, RealSplitDialogServices services, qint64 orderId);
  ~RealSplitDialog() override;

  const RealSplitState& state() const { return state_; }
  qint64 orderId() const { return orderId_; }
  QString langCode() const;
  QString currency() const;
  // The order id the dialog closed with (the unsplit continuation), else none.
  std::optional<qint64> chosenOrderId() const { return chosenOrderId_; }

  // --- Configuration (each a no-op while a request is in flight where that matters)
  void selectMode(SplitCheckoutMode mode);
  void changePayerCount(int delta);
  void addPayer();
  void removePayer(int index);
  // The amount field of a share, made on first use and kept until the shares are replaced.
  PosTextEditingController* shareAmountController(int index);
  void submitPayers();
  bool ordererSplitAvailable() const;
  QString ordererUnavailableText() const;

  // --- Collecting the shares (each a no-op while a collection step is in flight)
  void selectShare(int index);
  void selectMethod(const CheckoutPaymentMethod& method);
  void updateCashInput(const QString& text);
  void collectCurrent();
  void editFiscalRecipient();
  void acknowledgeCurrentPayment();
  void retryCurrentOriginal();
  void checkSavedCollection();
  // Asks a manager to abandon the saved attempt that can be neither proven nor sent again.
  void askAbandon();
  // Whether the current share has an attempt that is not settled yet.
  bool currentSharePending() const;
  // --- End of collecting the shares
  // --- Bill family splits: picking items into groups, the orderer split, returning to edit
  void pickItem(int line, int delta);
  void setItemWholeRest(int line, bool picked);
  void addCurrentItemGroup();
  void removeItemGroup(int index);
  void submitItemsSplit();
  void submitOrdererSplit();
  void setSharedAssignment(qint64 billItemId, const QString& value);
  void returnBillFamilyToEdit();
  OrdererSplitAvailability ordererAvailability() const;
  QString ordererLabel(const OrdererSplitPerson& person) const;
  QList<CheckoutSplitGroupInput> plannedOrdererGroups() const;
  qint64 estimateGroupMinor(const CheckoutSplitGroupInput& group) const;
  QString ordererUnavailableText(OrdererSplitUnavailableReason reason) const;
  // Whether "Return to edit" is offered now.
  bool canReturnToEdit() const;

  void closeWithoutResult();
  void continueUnsplit();
  void done(int result) override;

  QString text(const char* key, std::initializer_list<PosTextArg> args = {}) const;
  QString failureText(const CheckoutFailure& failure) const;

 protected:
  CardLimits cardLimits(const QSize& window) const override;

 private:
  // What a request was asked under: its answer counts only while these are unchanged.
  struct Run {
    QPointer<RealSplitDialog> self;
    std::shared_ptr<CheckoutRepository> repository;
    std::optional<QString> scopeKey;
    std::optional<qint64> shiftId;
  };
  Run currentRun() const;
  bool live(const Run& run) const;

  void mutate(const std::function<void(RealSplitState&)>& change);
  void render();
  void fail(const QString& message);
  void replaceShares(QList<SplitPayerShare> shares);
  void rebuildEqualShares();
  void scheduleLoadedBillPublish();
  void publishLoadedBill();
  QString subtitle() const;
  std::shared_ptr<CheckoutRepository> repository() const;
  std::shared_ptr<const RefundCommandContext> commandContext() const;

  // Filled by the collection and item-split work; they let preparation go on until then.
  void syncReceivedInput();
  void rebuildSplitLines();
  QCoro::Task<> acknowledgeCommittedReturnEdit(const CheckoutBill& bill);
  void useReturnEditCommand(const BillMergeCommand& command);

  void submitBillGroups(const QString& operation, const QList<CheckoutSplitGroupInput>& groups,
                        SplitCheckoutMode mode);
  static QCoro::Task<> submitBillGroupsSteps(QPointer<RealSplitDialog> self, Run run);
  void clearGroupSplitAttempt();
  static QCoro::Task<> returnEditSteps(QPointer<RealSplitDialog> self, Run run);
  static QCoro::Task<> sendReturnEdit(QPointer<RealSplitDialog> self, Run run);
  QCoro::Task<bool> acknowledgeReturnEditAttempt(QString scopeKey, QString commandKey);
  void clearReturnEditAttempt();
  QWidget* buildItemsPicker();
  // The controls of the item picker on screen, so a pick changes its line in place.
  struct ItemPickerRefs;
  std::shared_ptr<ItemPickerRefs> itemPicker_;
  quint64 splitLineSet_ = 0;  // counts the rebuilds of the split lines
  bool refreshItemLine(int line);
  bool refreshItemLineControls(int line);
  void refreshItemSummary();
  // Brings the item picker on screen up to date in place; false when it must be built anew.
  bool refreshItemsConfigure();
  void fillItemGroupChips(QWidget* holder);
  void noteItemsConfigure(QWidget* view, QLabel* error, QAbstractButton* start);
  QWidget* buildOrdererPicker();
  QWidget* buildReturnToEdit();

  static QCoro::Task<> prepare(QPointer<RealSplitDialog> self);
  static QCoro::Task<> prepareSteps(QPointer<RealSplitDialog> self, Run run);
  static QCoro::Task<bool> findSavedCollection(QPointer<RealSplitDialog> self, Run run,
                                               qint64 orderId, QList<qint64> billIds);
  static QCoro::Task<bool> restoreExistingBill(QPointer<RealSplitDialog> self, Run run);
  static QCoro::Task<bool> restoreReturnEditAttempt(QPointer<RealSplitDialog> self, Run run);
  static QCoro::Task<> submitPayersSteps(QPointer<RealSplitDialog> self, Run run,
                                         QList<SplitPayerInput> inputs, QString modeWord,
                                         bool matched, qint64 billId);
  bool restorePayersFromBill();

  // --- Collecting the shares
  static QCoro::Task<> collectSteps(QPointer<RealSplitDialog> self);
  static QCoro::Task<> sendOriginal(QPointer<RealSplitDialog> self, Run run, int index,
                                    qint64 billId, CheckoutPaymentMethod method);
  static QCoro::Task<> querySavedShare(QPointer<RealSplitDialog> self, Run run, int index,
                                       qint64 billId, CheckoutPaymentMethod method);
  static QCoro::Task<> settleOutcome(QPointer<RealSplitDialog> self, Run run, int index,
                                     qint64 billId, CheckoutPaymentMethod method,
                                     std::optional<CheckoutPaymentReceipt> receipt);
  static QCoro::Task<bool> ensureFiscalRecipient(QPointer<RealSplitDialog> self);
  static QCoro::Task<> editRecipientSteps(QPointer<RealSplitDialog> self);
  // Resolves the held attempt: as collected, or as refused by the service with `refusal`.
  static QCoro::Task<bool> acknowledgeCollection(
      QPointer<RealSplitDialog> self, std::optional<CheckoutFailure> refusal = std::nullopt);
  static QCoro::Task<> checkSavedCollectionSteps(QPointer<RealSplitDialog> self, bool retry);
  // A saved attempt sent again and refused for good: resolved as refused and shown.
  static QCoro::Task<> endRefusedCollection(QPointer<RealSplitDialog> self,
                                            CheckoutFailure failure);
  static QCoro::Task<> abandonSteps(QPointer<RealSplitDialog> self, QString key,
                                    PosVerifiedManager manager);
  // Lookup and resend of the held attempt, checked against this dialog at every step.
  static OriginalCollectionRetry collectionRetry(QPointer<RealSplitDialog> self,
                                                 std::shared_ptr<CheckoutRepository> repository,
                                                 const CollectionCommand& command);
  // The attempt is still the dialog's own, in its command scope; the shift may differ.
  bool heldCollection(const std::shared_ptr<CheckoutRepository>& repository,
                      const CollectionCommand& command) const;
  // Starts the preparation again from nothing, as a new opening would.
  void prepareAgain();
  // Hands a session the service refused to the sign-out.
  void noteUnauthorized(const std::optional<CheckoutFailure>& failure) const;
  static QCoro::Task<> handoffSteps(QPointer<RealSplitDialog> self, CollectionCommand command);
  static QCoro::Task<> finishPaidSplit(QPointer<RealSplitDialog> self,
                                       std::shared_ptr<CheckoutRepository> repository);
  bool currentCollection(const std::shared_ptr<CheckoutRepository>& repository,
                         const CollectionCommand& command, const CollectionRequest* request) const;
  bool sameRuntime(const std::shared_ptr<CheckoutRepository>& repository) const;
  // Stops a step whose session, repository or scope changed: the dialog stays closable and
  // the command stays unresolved for the next opening.
  void stopStaleStep();
  // Ends the step in flight with a text in the collecting view.
  void stopCollecting(const QString& message);
  QString completionUnconfirmedText() const;
  QWidget* buildRecipientPanel(QWidget* parent, bool pending);
  QWidget* buildMealAndTip(QWidget* parent);
  // --- End of collecting the shares

  // A button that closes the dialog without a result.
  QAbstractButton* closingButton(PosButton::Look look, const QString& label, const char* name);
  QWidget* buildView();
  QWidget* buildPreparing();
  QWidget* buildConfigure();
  QWidget* buildModeSelector();
  QWidget* buildShareRows();
  QWidget* buildCollecting();
  QWidget* buildDone();
  QWidget* buildError();
  QWidget* buildRecovery();
  QWidget* buildUnsplitContinuation();
  QWidget* buildPaymentComplete();

  RealSplitDialogServices services_;
  qint64 orderId_;
  RealSplitState state_;
  std::shared_ptr<const PosSessionState> splitSession_;
  std::optional<QString> scopeKey_;
  std::optional<qint64> shiftId_;
  // Compared by object: a publication runs only for the ticket it was scheduled for.
  std::shared_ptr<const SettlementTicketContext> ticketContext_;
  QHash<qint64, PosTextEditingController*> shareControllers_;  // by share uid
  QList<qint64> shareUids_;                                    // parallel to the shares
  qint64 nextShareUid_ = 1;
  std::optional<qint64> chosenOrderId_;
  QWidget* body_ = nullptr;
  QWidget* view_ = nullptr;
  bool closed_ = false;
};

// Shows the dialog for the order (0: the cashier's unsubmitted ticket, submitted first); a tap
// outside does not close it. Completes once it has closed and, when the cashier chose to
// continue the unsplit bill, once the settlement dialog opened for the order has closed too
// (over the caller, or the caller's window when the caller is gone).
QCoro::Task<> showRealSplitDialog(QWidget* context, RealSplitDialogServices services,
                                  qint64 orderId);

}  // namespace pos
