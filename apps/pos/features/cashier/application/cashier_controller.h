// Owns the one current cashier state: builds a fresh ticket whenever the session's identity
// changes, restores the cashier's language, and runs the ticket edits. The parts of the
// controller (catalogue, order context, submission, continuation, loaded orders, item
// adjustments and the benefits) are its components, each in its own file; the operations on
// tables, table sessions and loaded orders are declared here and live in their part's file.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/cashier/application/cashier_benefit_states.h"
#include "apps/pos/features/cashier/application/cashier_timers.h"
#include "apps/pos/features/cashier/data/submission_recovery_owner.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/shared/features/pos_optional_features.h"

namespace pos {

class POSCatalogCacheRepository;
class POSPreferencesStore;
class CashierCatalogRefreshState;
class CashierItemAdjustmentState;
class CashierMemberAndBillState;
class CashierOrderContextState;
class CashierOrderContinuationState;
class CashierOrderSubmissionState;
class SubmissionRecoveryStore;
class PosSupervisedAbandonCheck;

// Claims and prints the jobs the service queued for this terminal (the void ticket of an item
// adjustment); yields true when a job needs attention. The composition root fills it from the
// server print dispatcher.
using CashierPrintDispatch = std::function<QCoro::Task<bool>(std::shared_ptr<const PosApiClient>)>;

// The membership feature's state as the profile's feature access tells it (enabled,
// disabled or unknown). The composition root fills it from the profile controller; the
// cashier binds a member to a new ticket only while it answers enabled.
using CashierMembershipFeature = std::function<POSFeatureState()>;

struct CashierControllerOptions {
  PosSessionController* session = nullptr;           // required
  std::shared_ptr<POSPreferencesStore> preferences;  // required
  CashierBenefitFactory benefits;                    // none until the benefits area lands
  // The catalogue cache; none: the terminal's own (posCatalogCacheRepositoryProvider).
  std::shared_ptr<POSCatalogCacheRepository> catalogCache;
  // The catalogue revalidation timers; none: precise event-loop timers.
  std::shared_ptr<CashierTimers> timers;
  // None: the feature counts as unknown and no member is bound.
  CashierMembershipFeature membershipFeature;
  // The recovery records of unfinished submissions; none: the terminal's own
  // (submissionRecoveryStoreProvider).
  std::shared_ptr<SubmissionRecoveryStore> submissionRecovery;
  // None: submissionRecoveryOwnerResolverProvider.
  SubmissionRecoveryOwnerResolver ownerResolver;
  // None: nothing is claimed after an adjustment and the cashier is told to check the printer.
  CashierPrintDispatch printDispatch;
  // The manager check of a supervised abandon; none: no abandon is offered.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
};

// What closing a paid order's table party came to.
struct CashierPartyClose {
  QString blockReason;  // trimmed, lower case; empty when none was given
  bool closed = false;
};

class CashierController : public QObject {
  Q_OBJECT
 public:
  // Builds the first state at once, for the session's current state.
  explicit CashierController(CashierControllerOptions options, QObject* parent = nullptr);
  ~CashierController() override;

  const CashierState& state() const { return *state_; }
  // The published object; a new one on every change.
  std::shared_ptr<const CashierState> stateObject() const { return state_; }

  // --- Language: kept across rebuilds, stored under "quorvane.pos.language"
  const QString& language() const { return language_; }
  // Applies at once; a failed write of the preference fails the task (the language still
  // applies for this run). Nothing while a recovery is pending or for the current language.
  QCoro::Task<> setLanguage(QString langCode);

  // --- Ticket editing. Refusals are silent while the ticket is locked, for a sold-out item
  // and for an unknown or submitted line; others set `submitError`.
  // Adds one unit, merging with an equal draft line.
  void addConfiguredItem(const MenuItem& item, const ItemConfiguration& configuration,
                         const std::optional<QString>& note = std::nullopt, bool isPacked = false);
  void incrementLine(const QString& lineId);
  void decrementLine(const QString& lineId);
  void removeLine(const QString& lineId);
  void selectLine(const QString& lineId);
  // The common write path of quantity, discount and gift changes: the line's discount is
  // kept within its subtotal and the bill adjustment within what the lines are due.
  void replaceLine(qsizetype index, const TicketLine& line);
  qsizetype lineIndex(const QString& lineId) const;  // -1 when no line has the id
  qsizetype selectedIndex() const;                   // -1 without a selection on the ticket
  // Whether a submitted line can be added again as a draft line of the loaded order.
  bool canQuickAddSubmittedLine(const TicketLine& line) const;
  // Adds a submitted line again, priced and named from the current menu; true when added.
  QCoro::Task<bool> quickAddSubmittedLine(QString lineId);
  // The one catalogue item of a line, or nothing.
  std::optional<MenuItem> repeatMenuItem(const TicketLine& line) const;
  void setRightMode(CashierRightMode mode);
  void setSearchQuery(const QString& query);
  void selectCategory(const QString& categoryKey);
  void clearSubmitError();
  // Switches a viewed order into append mode, or says why it cannot.
  void enterAppendMode();
  // Leaves append mode and drops the unsent lines; nothing while the ticket is locked.
  void cancelAppendMode();

  // An integer out of any decoded value: integers as they are, other numbers truncated
  // toward zero, anything else read as text (optional sign, decimal digits or "0x" hex,
  // surrounding white space ignored); clamped to 64 bits, 0 when unreadable.
  static qint64 integerValue(const nlohmann::ordered_json& value);

  // --- Tables (their part is the order context's file)
  // Puts the ticket on `table`: loads its one order, or `summary` (the order picked when it
  // has several), or leaves an empty dine-in ticket on it. While a table is chosen for a new
  // ticket, a table that cannot start one is refused and the draft and remembered item go
  // along; otherwise the draft is dropped (see CashierOrderContextState::selectTableDropsDraft).
  QCoro::Task<> selectTable(DiningTable table,
                            std::optional<DiningTableOrderSummary> summary = std::nullopt);
  void setTableAreaFilter(const QString& area);  // "全部": every area
  void setGuestCount(qint64 count);              // within 1..99
  // Reads the loaded order again and takes its status, payment, kitchen and bill facts.
  QCoro::Task<> refreshLoadedOrderLifecycle();

  // --- Loaded orders (their part is the member and bill file)
  // Reads the order and makes it the ticket; a later load, a table selection or a new build
  // drops the answer. A service error shows its message; other failures are passed on.
  QCoro::Task<> loadOrderIntoTicket(qint64 orderId, QString orderLabel,
                                    std::optional<DiningTable> table = std::nullopt);

  // --- Table sessions (their part is the table session file). None is retried; each call
  // sends a new request under a new key, and none fails: every failure ends in the state (or
  // the returned text) with `submitting` false.
  // None on success, else the text to show.
  QCoro::Task<std::optional<QString>> moveTableSession(qint64 sessionId, qint64 targetTableId);
  QCoro::Task<> closeEmptySelectedTableSession();
  QCoro::Task<> completeAndCloseLoadedOrderParty();
  // After a postpaid dine-in checkout: true when the order's party is closed.
  QCoro::Task<bool> completeAndClosePaidOrderPartyAfterSettlement(qint64 orderId);
  // The text shown for a party close the service refused with `blockReason`.
  static QString tableClearBlockMessage(const QString& langCode, const QString& blockReason);

  // --- Components
  CashierMemberAndBillState& memberAndBill() const { return *memberAndBill_; }
  CashierOrderContinuationState& continuation() const { return *continuation_; }
  CashierItemAdjustmentState& itemAdjustments() const { return *itemAdjustments_; }
  CashierOrderSubmissionState& submission() const { return *submission_; }
  CashierOrderContextState& orderContext() const { return *orderContext_; }
  CashierCatalogRefreshState& catalogRefresh() const { return *catalogRefresh_; }
  // Null until the benefits area lands.
  CashierBenefitsState* benefits() const { return benefitParts_.benefits.get(); }
  const CashierBenefitParts& benefitParts() const { return benefitParts_; }

  // --- For the components
  void publish(CashierState state);
  PosSessionController* session() const { return session_; }
  // The API client of the session's current state; none outside `authenticated`.
  std::shared_ptr<const PosApiClient> apiClient() const;
  // A 401: the session decides whether it signs out.
  void handleUnauthorized(const PosApiException& error) const;
  CashierTimers& timers() const { return *timers_; }
  // Throws what opening the terminal's store throws.
  std::shared_ptr<SubmissionRecoveryStore> submissionRecoveryStore();
  const SubmissionRecoveryOwnerResolver& ownerResolver() const { return ownerResolver_; }
  const CashierPrintDispatch& printDispatch() const { return printDispatch_; }
  const std::shared_ptr<PosSupervisedAbandonCheck>& managerCheck() const { return managerCheck_; }
  // Throws PosStateError when the terminal's cache cannot be opened.
  std::shared_ptr<POSCatalogCacheRepository> catalogCache();
  POSFeatureState membershipFeatureState() const;
  // The phase of the session's current state (`loading` once the session is gone).
  PosSessionPhase sessionPhase() const;
  PosSessionIdentity currentSessionIdentity() const;
  // The session identity and generation of the current build; a task begun under one build
  // goes on only while `isCurrentBuild` holds for what it noted.
  const PosSessionIdentity& buildIdentity() const { return buildIdentity_; }
  qint64 buildGeneration() const { return buildGeneration_; }
  bool isCurrentBuild(qint64 generation, const PosSessionIdentity& identity) const;
  qint64 orderLoadGeneration() const { return orderLoadGeneration_; }
  qint64 raiseOrderLoadGeneration() { return ++orderLoadGeneration_; }
  qint64 loadedOrderRefreshSequence() const { return loadedOrderRefreshSequence_; }
  qint64 raiseLoadedOrderRefreshSequence() { return ++loadedOrderRefreshSequence_; }
  // Whether the staff may append to a loaded order (always in the demo session).
  bool staffMayAppend() const;
  // The text of `key` in the state's language.
  QString text(const char* key) const;
  void invalidateCashierBenefits();

 Q_SIGNALS:
  void changed();

 private:
  void build();
  void disposeBuild();
  void sessionChanged();
  void applyLanguage(const QString& langCode);
  void replaceLineWith(qsizetype index, TicketLine line, CashierStateChange change);
  // `change` with `lines` and the bill adjustment clamped to what they are due.
  static CashierStateChange withLines(CashierStateChange change, const CashierState& state,
                                      QList<TicketLine> lines);
  static QCoro::Task<> runStartup(QPointer<CashierController> self, qint64 generation);
  static QCoro::Task<> restoreLanguage(QPointer<CashierController> self);
  static QCoro::Task<> runSetLanguage(QPointer<CashierController> self, QString langCode);
  static QCoro::Task<bool> runQuickAdd(QPointer<CashierController> self, QString lineId);
  static QCoro::Task<> runSelectTable(QPointer<CashierController> self, DiningTable table,
                                      std::optional<DiningTableOrderSummary> summary);
  static QCoro::Task<> runLifecycleRefresh(QPointer<CashierController> self);
  static QCoro::Task<> runLoadOrder(QPointer<CashierController> self, qint64 orderId,
                                    QString orderLabel, std::optional<DiningTable> table);
  static QCoro::Task<std::optional<QString>> runMoveTableSession(QPointer<CashierController> self,
                                                                 qint64 sessionId,
                                                                 qint64 targetTableId);
  static QCoro::Task<> runCloseEmptySession(QPointer<CashierController> self);
  static QCoro::Task<> runCompleteAndClose(QPointer<CashierController> self);
  static QCoro::Task<bool> runCloseAfterSettlement(QPointer<CashierController> self,
                                                   qint64 orderId);
  static QCoro::Task<CashierPartyClose> closePaidOrderParty(QPointer<CashierController> self,
                                                            qint64 orderId, QString trigger);
  // Whether a table-session close of this build goes on after its call: while the build is
  // current and the call did not fail. A failure ends it: `submitting` false with the failure's
  // text (none for a 401); a 401 then goes to the session.
  bool tableCloseAnswered(qint64 generation, const PosSessionIdentity& identity,
                          const std::exception_ptr& failure);

  QPointer<PosSessionController> session_;
  std::shared_ptr<POSPreferencesStore> preferences_;
  std::shared_ptr<POSCatalogCacheRepository> catalogCache_;
  std::shared_ptr<CashierTimers> timers_;
  CashierMembershipFeature membershipFeature_;
  std::shared_ptr<SubmissionRecoveryStore> submissionRecovery_;
  SubmissionRecoveryOwnerResolver ownerResolver_;
  CashierPrintDispatch printDispatch_;
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck_;
  std::shared_ptr<const CashierState> state_;

  QString language_ = QStringLiteral("zh-CN");
  bool languageRestoreStarted_ = false;
  qint64 languageChanges_ = 0;  // raised by every language set
  qint64 orderLoadGeneration_ = 0;
  qint64 loadedOrderRefreshSequence_ = 0;
  qint64 buildGeneration_ = 0;
  bool built_ = false;
  PosSessionIdentity buildIdentity_;

  std::unique_ptr<CashierMemberAndBillState> memberAndBill_;
  std::unique_ptr<CashierOrderContinuationState> continuation_;
  std::unique_ptr<CashierItemAdjustmentState> itemAdjustments_;
  std::unique_ptr<CashierOrderSubmissionState> submission_;
  std::unique_ptr<CashierOrderContextState> orderContext_;
  std::unique_ptr<CashierCatalogRefreshState> catalogRefresh_;
  CashierBenefitParts benefitParts_;
  // The rows of the menu's items by placement, for the ticket's look-ups of its lines: built
  // once per catalogue, not once per line and render. The list is held so that its data stays
  // the one indexed.
  struct MenuItemIndex {
    QList<MenuItem> items;
    QHash<QString, qsizetype> rows;  // -1: more than one item
  };
  mutable MenuItemIndex menuItemIndex_;
  const MenuItemIndex& menuItemIndex() const;
};

}  // namespace pos
