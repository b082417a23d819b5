// The one state holder of the local business workspace. It reads the employee's orders page by
// page, keeps the selection of a new order and the capability flags the screens offer, and runs
// every act as a command: one at a time, under the controller's generation, followed by a fresh
// snapshot, every failure turned into a blocked state that says why. An answer of an older
// generation never reaches the state, and nothing a widget starts ever sees an exception.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"
#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/application/original_business_runtime_source.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_input.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/fiscal/application/local_fiscal_print_coordinator.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

namespace pos {

class LocalCashFinalPrepaymentIntent;
class OriginalCashFinalPrepaymentQuote;
class OriginalInvoiceReplacementIssuance;
class FiscalCashInvoiceRecipient;
class OriginalInvoiceReplacementRecovery;
class OriginalPrepaidConsumptionAdjustmentIntent;
class OriginalPrepaidConsumptionAdjustmentRuntime;
class PosApiClient;
class PosSupervisedAbandonCheck;

inline constexpr const char* kOriginalWorkspaceUnavailableText = "Original workspace unavailable";
inline constexpr const char* kOriginalSelectedOrderMissingText =
    "Original selected order is missing after command";
inline constexpr const char* kOriginalReplacementChangedText =
    "Original replacement order or source changed";
inline constexpr const char* kOriginalAdvanceContextText = "Original advance context changed";

// Why the workspace is blocked or degraded; the screens show a fixed text per value.
enum class OriginalBusinessFailure {
  unavailable,    // no verified catalogue: no new orders, no added items
  pendingOnline,  // an online command of the cashier is unacknowledged
  needsReview,    // any other failure
};

struct OriginalBusinessStateChange;

// One immutable value of the workspace; a change makes a new one.
struct OriginalBusinessState {
  bool loading = true;
  bool busy = false;
  bool recoveryBlocked = false;
  bool canQuoteCashRefund = false;
  std::shared_ptr<const OriginalBusinessSnapshot> snapshot;
  // The catalogue's item objects are the ones a new order must be built from.
  std::shared_ptr<const CashierCatalog> catalog;
  QList<TicketLine> lines;
  std::optional<OriginalBusinessFailure> failure;
  std::optional<QString> handoverStatus;
  QStringList cashArchiveKeys;
  QMap<QString, CashDeliveryArchiveStatus> cashArchiveStatuses;
  bool cashArchiveHistoryFailed = false;
  bool pageLoading = false;
  bool pageFailure = false;
  bool pageChanged = false;
  int orderPageNumber = 1;
  bool canAddItems = false;
  bool canVoidItems = false;
  bool canCancelUnpaid = false;
  bool canDiscountOrder = false;
  bool canGiftItem = false;
  std::optional<FiscalCashierPricingPolicy> pricingPolicy;

  // Every field not given keeps its value. The failure is cleared unless given, except while
  // the result is blocked: a blocked workspace keeps saying why (a page read on it would
  // otherwise hide the reason while every action stays disabled).
  OriginalBusinessState copy(const OriginalBusinessStateChange& change) const;
  // Nothing loads, runs, blocks or failed to page.
  bool idle() const {
    return !loading && !busy && !recoveryBlocked && !pageLoading && !pageFailure;
  }
};

struct OriginalBusinessStateChange {
  std::optional<bool> busy{};
  std::optional<QMap<QString, CashDeliveryArchiveStatus>> cashArchiveStatuses{};
  // Given with an empty inner value: the failure is cleared even while blocked.
  std::optional<std::optional<OriginalBusinessFailure>> failure{};
  std::optional<std::optional<QString>> handoverStatus{};
  std::optional<QList<TicketLine>> lines{};
  std::optional<bool> loading{};
  std::optional<int> orderPageNumber{};
  std::optional<bool> pageChanged{};
  std::optional<bool> pageFailure{};
  std::optional<bool> pageLoading{};
  std::optional<bool> recoveryBlocked{};
  // Given as null: no snapshot.
  std::optional<std::shared_ptr<const OriginalBusinessSnapshot>> snapshot{};
};

// The pages a command's snapshot walked to find its order, and the one to show.
struct OriginalBusinessCommandPages {
  QList<OriginalBusinessPageRequest> requests;
  OriginalBusinessSnapshot snapshot;
};

// An act run as a command, given the runtime.
using OriginalBusinessAction =
    std::function<QCoro::Task<void>(std::shared_ptr<OriginalBusinessRuntime>)>;

class OriginalBusinessController : public QObject {
  Q_OBJECT
 public:
  struct Options {
    // None: no runtime, every refresh and command ends in the failure state.
    QPointer<OriginalBusinessRuntimeSource> runtime;
    // None: no catalogue context, hence no catalogue.
    QPointer<FiscalSetupCatalogContextSource> catalog;
    // The session's client while signed in, else none; asked at every refresh.
    std::function<std::shared_ptr<const PosApiClient>()> client;
    // The session as it is now (phase, employee, permissions), asked afresh at every check;
    // none: no cash advance and no refund.
    std::function<FiscalSetupSessionView()> session;
    // The terminal's manager sign-in; none: no stranded prepaid reduction is set aside.
    std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  };

  // Built at once; any new runtime value or catalogue context builds it again.
  explicit OriginalBusinessController(Options options, QObject* parent = nullptr);
  ~OriginalBusinessController() override;

  const OriginalBusinessState& state() const { return state_; }
  // The generation: grows with every build and once more when the controller goes.
  qint64 revision() const { return revision_; }
  // The screens' test of the generation they were built with.
  bool isRevisionCurrent(qint64 generation) const { return current(generation); }

  // Rebuilds the whole state; does nothing while a command, a page read or a refresh runs.
  QCoro::Task<> refresh();
  // False when there is no such page or the read failed (see the state).
  QCoro::Task<bool> nextOrderPage();
  QCoro::Task<bool> previousOrderPage();
  QCoro::Task<bool> filterOrderPages(bool unpaidOnly, bool pendingDeliveryOnly = false);

  // ---- Shared by the acts ----

  // Runs `action` as the one command of the workspace and shows the page that holds
  // `affectedOrderNo` afterwards. True when it ran and the new snapshot is shown; false when
  // refused, failed (the state says why) or outlived by its generation. Never throws.
  QCoro::Task<bool> command(OriginalBusinessAction action,
                            std::optional<QString> affectedOrderNo = std::nullopt,
                            bool clearLines = false);
  // The first page, then the following ones until the affected order is on one; PosStateError
  // "Original selected order is missing after command" when no page holds it.
  static QCoro::Task<OriginalBusinessCommandPages> snapshotAfterCommand(
      std::shared_ptr<OriginalBusinessRuntime> runtime, std::optional<QString> affectedOrderNo);
  QCoro::Task<bool> loadOrderPage(OriginalBusinessPageRequest request, int pageNumber,
                                  bool replaceHistory = false);
  // The page history becomes the one request of the snapshot's page.
  void resetOrderPages(const OriginalBusinessSnapshot& snapshot);
  bool current(qint64 generation) const { return !disposed_ && generation == revision_; }
  // The view is one of the shown snapshot's, unchanged: same scope, a takeaway in EUR, and every
  // compared field of a shown order equal.
  bool hasOriginalOrder(const OriginalBusinessOrderView& view) const;
  // PosStateError "Original replacement order or source changed" unless the issuance replaces
  // this view's cash payment, in EUR.
  static void bindReplacementView(const OriginalBusinessOrderView& view,
                                  const OriginalInvoiceReplacementIssuance& issuance);

  // ---- The fiscal print dialog ----
  // Each takes the view and the generation the dialog opened with. A failure is the dialog's to
  // show: it is rethrown and the workspace's state keeps its failure.

  // The generation is current, the view is an unchanged shown order for which money was taken,
  // and nothing loads or runs.
  bool isFiscalPrintContextCurrent(const OriginalBusinessOrderView& view, qint64 generation) const;
  // PosStateError "Original fiscal print context changed" when the context is gone before or
  // after the read.
  QCoro::Task<QList<NetworkESCPOSPrinterProfile>> fiscalPrintProfiles(
      OriginalBusinessOrderView view, qint64 generation);
  QCoro::Task<QList<LocalFiscalPrintView>> readFiscalPrints(OriginalBusinessOrderView view,
                                                            qint64 generation);
  // Busy while each runs; PosStateError "Exact original order fiscal ticket required" before
  // that unless the order holds exactly one print of the key.
  QCoro::Task<LocalFiscalPrintView> printFiscalOriginal(
      OriginalBusinessOrderView view, qint64 generation, QString fiscalOperationKey,
      std::optional<QString> explicitPrinterId = std::nullopt);
  QCoro::Task<LocalFiscalPrintView> reprintFiscalOriginal(
      OriginalBusinessOrderView view, qint64 generation, QString fiscalOperationKey,
      QString expectedPrintedAttemptKey, QString printerId, QString requestReference);
  // The operator's confirmed target indices of `print`, each once; all printed when they cover
  // every target.
  QCoro::Task<LocalFiscalPrintView> resolveFiscalPrint(OriginalBusinessOrderView view,
                                                       qint64 generation,
                                                       LocalFiscalPrintView print,
                                                       std::vector<int> confirmedTargets);

  // ---- Order and shift acts ----
  // Each answers false, without a command, unless its context holds; then true when it ran as
  // the workspace's command and the page of its order is shown.

  // The selection of a new order, changed only while the workspace is idle. `add` takes one of
  // the shown catalogue's own item objects (an equal copy is not one) that is not sold out.
  void add(const MenuItem& item, const ItemConfiguration& configuration);
  // 0 removes the line; a quantity outside 0..99 changes nothing.
  void quantity(const QString& lineId, qint64 quantity);
  // A selection its own rules refuse (more than 100 lines, a quantity above 99) answers false
  // and writes nothing.
  QCoro::Task<bool> createOrder();
  QCoro::Task<bool> addItems(OriginalBusinessOrderView view);
  QCoro::Task<bool> voidItems(OriginalBusinessOrderView view, QString reason,
                              std::vector<OriginalOrderVoidSelection> selections);
  QCoro::Task<bool> cancelUnpaid(OriginalBusinessOrderView view, QString reason);
  QCoro::Task<bool> discountOrder(OriginalBusinessOrderView view,
                                  OriginalOrderDiscountSelection discount, QString reason,
                                  qint64 generation);
  QCoro::Task<bool> giftItem(OriginalBusinessOrderView view, OriginalOrderPricingTarget target,
                             QString reason, qint64 generation);
  QCoro::Task<bool> ready(OriginalBusinessOrderView view);
  QCoro::Task<bool> pickup(OriginalBusinessOrderView view);
  QCoro::Task<bool> openShift(qint64 openingCashMinor);
  QCoro::Task<bool> closeShift(qint64 countedCashMinor);
  // An unchanged shown order that is open, unpaid, unfulfilled and in the employee's open shift,
  // while the workspace is idle and nothing of the scope awaits a cash delivery.
  bool isMutationContextCurrent(const OriginalBusinessOrderView& view, qint64 generation) const;
  bool isPricingContextCurrent(const OriginalBusinessOrderView& view, qint64 generation,
                               bool gift) const;
  // ---- Cash collections and cash advances ----
  // The amounts come from the money dialog; the keys from the order, so a repeated attempt finds
  // what an earlier one recorded.

  // The whole bill of a shown order that is not prepaid, or again the recorded payment.
  QCoro::Task<bool> cash(OriginalBusinessOrderView view, OriginalCashInput input);
  // An advance of `input.advanceAmountMinor()` on an open order, under the dialog's generation.
  QCoro::Task<bool> cashPrepayment(OriginalBusinessOrderView view, OriginalCashInput input,
                                   qint64 generation);
  // The advance dialog's current-check: generation, order, workspace, scope and session.
  bool isCashPrepaymentContextCurrent(const OriginalBusinessOrderView& view,
                                      qint64 generation) const;

  // ---- Cash refunds ----
  // The quotes answer none when a check fails and fail with the runtime's failure; the refunds
  // answer false when a check fails, else the command's result, and set `lastRefundKey` to the
  // refund's key when it answered true in the same generation.

  bool isRefundContextCurrent(const OriginalBusinessOrderView& view, const QString& shiftNo,
                              qint64 generation) const;
  // `selections`: an array of {"line_key", "quantity"} objects.
  QCoro::Task<std::optional<OriginalCashRefundQuote>> quoteRefundCash(
      OriginalBusinessOrderView view, nlohmann::ordered_json selections, qint64 generation,
      QString shiftNo, qint64 tipMinor);
  QCoro::Task<bool> refundCash(OriginalBusinessOrderView view, OriginalCashRefundQuote quote,
                               QString reason);
  QCoro::Task<std::optional<OriginalCashPrepaymentRefundQuote>> quoteRefundCashPrepayment(
      OriginalBusinessOrderView view, qint64 mealMinor, QString paymentNo, qint64 generation,
      QString shiftNo, qint64 tipMinor);
  QCoro::Task<bool> refundCashPrepayment(OriginalBusinessOrderView view,
                                         OriginalCashPrepaymentRefundQuote quote, QString reason);
  // The one refund of the shown page with that operation key, else none.
  std::optional<OriginalBusinessRefundView> cashRefundView(const QString& refundOperationKey) const;
  // ---- The invoice replacement dialogs ----
  // Each takes the view and the generation the dialog opened with; failures are rethrown to the
  // dialog and leave the workspace's failure as it was.

  bool isInvoiceReplacementContextCurrent(const OriginalBusinessOrderView& view,
                                          qint64 generation) const;
  bool isInvoiceReplacementIssuanceContextCurrent(const OriginalBusinessOrderView& view,
                                                  qint64 generation) const;
  bool canPrepareInvoiceReplacement(const OriginalBusinessOrderView& view, qint64 generation) const;
  QCoro::Task<OriginalInvoiceReplacementIssuance> readInvoiceReplacementIssuance(
      OriginalBusinessOrderView view, qint64 generation);
  // Busy while they run: the command saved once, then the F3 issued from it.
  QCoro::Task<OriginalInvoiceReplacementIssuance> prepareInvoiceReplacementIssuance(
      OriginalBusinessOrderView view, qint64 generation, OriginalInvoiceReplacementIssuance shown,
      FiscalCashInvoiceRecipient recipient);
  QCoro::Task<OriginalInvoiceReplacementIssuance> issuePreparedInvoiceReplacement(
      OriginalBusinessOrderView view, qint64 generation, OriginalInvoiceReplacementIssuance shown);
  QCoro::Task<QList<OriginalInvoiceReplacementRecovery>> readInvoiceReplacementRecoveries(
      OriginalBusinessOrderView view, qint64 generation);
  QCoro::Task<void> resumeInvoiceReplacement(OriginalBusinessOrderView view, qint64 generation,
                                             OriginalInvoiceReplacementRecovery shown);
  // ---- Cloud handover ----

  // Hands the closed shift's business over to the service when nothing runs, the shift is
  // closed and no cash delivery is pending. True once released and the workspace starts afresh;
  // any failure leaves it blocked with the handover status read back. Never throws.
  QCoro::Task<bool> handOverToCloud();

  // ---- Prepaid orders: the consumption adjustment and the final cash settlement ----
  // Keys come from the order and the quote, so an interrupted flow finds its saved intent. The
  // reads and the quote fail their task with the runtime's failure and answer none when a check
  // fails; the prepares answer none and the other acts false unless they ran as the command.

  bool isPrepaidConsumptionAdjustmentContextCurrent(const OriginalBusinessOrderView& view,
                                                    qint64 generation) const;
  // The key before any supervised abandon of the order's reductions.
  QString prepaidConsumptionAdjustmentKey(const OriginalBusinessOrderView& view) const;
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntent(OriginalBusinessOrderView view, qint64 generation);
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  preparePrepaidConsumptionAdjustmentIntent(OriginalBusinessOrderView view, qint64 generation,
                                            QString reason,
                                            std::vector<OriginalOrderVoidSelection> selections);
  // Sets `lastRefundKey` to the leg's refund key when it ran.
  QCoro::Task<bool> refundPrepaidConsumptionAdjustment(
      OriginalBusinessOrderView view, OriginalPrepaidConsumptionAdjustmentIntent intent,
      qint64 generation, qint64 position);
  QCoro::Task<bool> applyPrepaidConsumptionAdjustment(
      OriginalBusinessOrderView view, OriginalPrepaidConsumptionAdjustmentIntent intent,
      qint64 generation);
  // Whether the order's open reduction got stranded by another act; `afterRefund` needs review.
  QCoro::Task<OriginalPrepaidAdjustmentStranding> readPrepaidConsumptionAdjustmentStranding(
      OriginalBusinessOrderView view, qint64 generation);
  // A reduction stranded before its refund, set aside once a manager signs in; the PIN is wiped
  // however it ends.
  QCoro::Task<bool> abandonPrepaidConsumptionAdjustment(
      OriginalBusinessOrderView view, OriginalPrepaidConsumptionAdjustmentIntent intent,
      qint64 generation, QString managerStaffNo, QString pin);

  bool isCashFinalPrepaymentContextCurrent(const OriginalBusinessOrderView& view,
                                           qint64 generation) const;
  // The pickup of a ready prepaid order, which the final settlement follows.
  bool canCompletePrepaidPickup(const OriginalBusinessOrderView& view, qint64 generation) const;
  QCoro::Task<std::optional<OriginalCashFinalPrepaymentQuote>> quoteCashFinalPrepayment(
      OriginalBusinessOrderView view, qint64 generation);
  QString cashFinalPrepaymentKey(const OriginalCashFinalPrepaymentQuote& quote) const;
  QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>> readCashFinalPrepaymentIntent(
      OriginalBusinessOrderView view, OriginalCashFinalPrepaymentQuote quote, qint64 generation);
  QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>> prepareCashFinalPrepaymentIntent(
      OriginalBusinessOrderView view, OriginalCashFinalPrepaymentQuote quote, qint64 generation,
      std::optional<FiscalCashInvoiceRecipient> invoiceRecipient = std::nullopt);
  QCoro::Task<bool> applyCashFinalPrepaymentIntent(
      OriginalBusinessOrderView view, LocalCashFinalPrepaymentIntent intent, qint64 generation,
      std::optional<qint64> changeMinor = std::nullopt,
      std::optional<qint64> tenderedMinor = std::nullopt,
      std::optional<qint64> tipMinor = std::nullopt);

  // ---- Own cash deliveries and the own cash archive ----
  // The delivery dialog's acts, under the generation it opened with. Each answers none or false
  // when its context or a condition does not hold, and swallows every failure the same way: a
  // failed step never blocks the workspace, the dialog reads the delivery again instead.

  bool isCashDeliveryContextCurrent(const QString& refundOperationKey, qint64 generation,
                                    bool requireRefundPermission = true) const;
  QCoro::Task<std::optional<OriginalCashDeliveryView>> readCashDelivery(QString refundOperationKey,
                                                                        qint64 generation);
  bool canBeginCashDelivery(const OriginalCashDeliveryView& view, qint64 generation) const;
  bool canConfirmCashDelivery(const OriginalCashDeliveryView& view, qint64 generation) const;
  QCoro::Task<std::optional<OriginalCashDeliveryView>> beginCashDelivery(
      OriginalCashDeliveryView view, qint64 generation);
  QCoro::Task<std::optional<OriginalCashDeliveryView>> confirmCashDelivery(
      OriginalCashDeliveryView view, qint64 generation);
  bool isCashArchiveContextCurrent(const QString& refundOperationKey, qint64 generation) const;
  QCoro::Task<std::optional<OriginalCashDeliveryView>> readOwnCashArchive(
      QString refundOperationKey, qint64 generation);
  QCoro::Task<bool> archiveOwnCashDelivery(QString refundOperationKey, qint64 generation);
  QCoro::Task<bool> restoreOwnCashDelivery(QString refundOperationKey, qint64 generation);

  // The selection of a new order and its operation key (kept until the selection changes).
  void setSelection(QList<TicketLine> lines, std::optional<QString> selectionKey);
  const std::optional<QString>& selectionKey() const { return selectionKey_; }
  const std::optional<QString>& lastRefundKey() const { return lastRefundKey_; }
  void setLastRefundKey(std::optional<QString> key) { lastRefundKey_ = std::move(key); }
  // Element n - 1 is the request of page n.
  const QList<OriginalBusinessPageRequest>& pageRequests() const { return pageRequests_; }

 signals:
  void changed();

 private:
  struct RuntimeNow {
    bool settled = true;  // false while the source opens: its answer rebuilds the controller
    std::shared_ptr<OriginalBusinessRuntime> runtime;
  };

  using FiscalPrintAction =
      std::function<QCoro::Task<LocalFiscalPrintView>(std::shared_ptr<OriginalBusinessRuntime>)>;

  void build();
  // The selection object of the current lines in `context`; the selection's own failures pass on.
  OfflineOrderSelection mutationSelection(const FiscalCatalogContext& context) const;
  // The runtime while the view's print context holds, else PosStateError "Original fiscal
  // print context changed".
  std::shared_ptr<OriginalBusinessRuntime> fiscalPrintRuntime(const OriginalBusinessOrderView& view,
                                                              qint64 generation) const;
  void requireFiscalPrintContext(const OriginalBusinessOrderView& view, qint64 generation) const;
  // A read of the runtime, the context checked before and after it.
  template <class R>
  QCoro::Task<R> fiscalPrintRead(
      OriginalBusinessOrderView view, qint64 generation,
      std::function<QCoro::Task<R>(std::shared_ptr<OriginalBusinessRuntime>)> read);
  QCoro::Task<LocalFiscalPrintView> fiscalPrintCommand(OriginalBusinessOrderView view,
                                                       qint64 generation,
                                                       QString fiscalOperationKey,
                                                       FiscalPrintAction action);
  // The replacement dialogs' context: `issuance` the issuance context, else the replacement one.
  bool replacementContext(const OriginalBusinessOrderView& view, qint64 generation,
                          bool issuance) const;
  QCoro::Task<OriginalInvoiceReplacementIssuance> replacementStep(
      OriginalBusinessOrderView view, qint64 generation, OriginalInvoiceReplacementIssuance shown,
      std::optional<nlohmann::ordered_json> recipient);
  using CashDeliveryAction = std::function<QCoro::Task<OriginalCashDeliveryView>(
      std::shared_ptr<OriginalBusinessRuntime>)>;
  // The delivery step as a busy step of its own; the new page history on success.
  QCoro::Task<std::optional<OriginalCashDeliveryView>> cashDeliveryCommand(
      OriginalCashDeliveryView view, qint64 generation, CashDeliveryAction action);
  QCoro::Task<bool> ownCashArchiveCommand(QString refundOperationKey, qint64 generation,
                                          bool restore);
  // Busy, the failure kept, while the controller is current for the generation.
  void setDeliveryBusy(bool busy, qint64 generation);
  void publish(OriginalBusinessState state);
  // The one view of the shown page with the view's order number and source operation key.
  std::optional<OriginalBusinessOrderView> shownOrder(const OriginalBusinessOrderView& view) const;
  // The runtime unless it is absent or opening.
  std::shared_ptr<OriginalBusinessRuntime> presentRuntime() const;
  // Clears `lastRefundKey`, runs the refund as a command and keeps `key` when it answered true.
  QCoro::Task<bool> refundCommand(OriginalBusinessAction action, QString orderNo, QString key);
  // The runtime the build holds; throws the value's failure, and PosStateError "Original
  // workspace unavailable" without one.
  RuntimeNow runtimeNow() const;
  // The final settlement's checks; `pickup`: a ready order not yet picked up, no balance test and
  // no further permission.
  bool finalContextHolds(const OriginalBusinessOrderView& view, qint64 generation,
                         bool pickup) const;
  std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> prepaidAdjustment(
      std::shared_ptr<OriginalBusinessRuntime> runtime) const;
  // The intent's key is the view's under the abandons counted so far, and a single leg's
  // identity is the one derived from it.
  bool prepaidIntentOfView(const OriginalBusinessOrderView& view,
                           const OriginalPrepaidConsumptionAdjustmentIntent& intent) const;
  OriginalBusinessState failureState(bool onlinePending,
                                     std::shared_ptr<const OriginalBusinessSnapshot> snapshot,
                                     QStringList archiveKeys,
                                     QMap<QString, CashDeliveryArchiveStatus> archiveStatuses,
                                     bool archiveFailed) const;

  Options options_;
  qint64 revision_ = 0;
  bool disposed_ = false;
  std::optional<FiscalCatalogContext> catalogContext_;
  std::optional<QString> selectionKey_;
  std::optional<QString> lastRefundKey_;
  // Per source order key: the supervised abandons of its reductions found by the last read.
  std::shared_ptr<QMap<QString, int>> prepaidAbandons_ = std::make_shared<QMap<QString, int>>();
  QList<OriginalBusinessPageRequest> pageRequests_;
  bool pageChangedPending_ = false;
  bool refreshing_ = false;
  OriginalBusinessState state_;
};

}  // namespace pos
