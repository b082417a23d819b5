// Owns the one current cashier state: builds a fresh ticket whenever the session's identity
// changes, restores the cashier's language, and runs the ticket edits. The parts of the
// controller (catalogue, order context, submission, continuation, loaded orders, item
// adjustments and the benefits) are its components, each in its own file.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/cashier/application/cashier_benefit_states.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

class POSPreferencesStore;
class CashierCatalogRefreshState;
class CashierItemAdjustmentState;
class CashierMemberAndBillState;
class CashierOrderContextState;
class CashierOrderContinuationState;
class CashierOrderSubmissionState;

struct CashierControllerOptions {
  PosSessionController* session = nullptr;           // required
  std::shared_ptr<POSPreferencesStore> preferences;  // required
  CashierBenefitFactory benefits;                    // none until the benefits area lands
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

  // An integer out of any decoded value: integers as they are, other numbers truncated
  // toward zero, anything else read as text (optional sign, decimal digits or "0x" hex,
  // surrounding white space ignored); clamped to 64 bits, 0 when unreadable.
  static qint64 integerValue(const nlohmann::ordered_json& value);

  // --- Components
  CashierMemberAndBillState& memberAndBill() const { return *memberAndBill_; }
  CashierOrderContinuationState& continuation() const { return *continuation_; }
  CashierItemAdjustmentState& itemAdjustments() const { return *itemAdjustments_; }
  CashierOrderSubmissionState& submission() const { return *submission_; }
  CashierOrderContextState& orderContext() const { return *orderContext_; }
  CashierCatalogRefreshState& catalogRefresh() const { return *catalogRefresh_; }
  // Null until the benefits area lands.
  CashierBenefitsState* benefits() const { return benefitParts_.benefits.get(); }

  // --- For the components
  void publish(CashierState state);
  PosSessionController* session() const { return session_; }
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

  QPointer<PosSessionController> session_;
  std::shared_ptr<POSPreferencesStore> preferences_;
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
};

}  // namespace pos
