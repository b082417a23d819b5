// What the root keeps per signed-in session: the shift controller (built again only when who is
// signed in, where, or the shift currency changes; a busy, error or permissions publish keeps
// it), the command scope read from it, the checkout repository, and the refund and bill
// adjustment controllers that work over them, and the offline conflict controller (a new one
// when the session's identity changes). The shell sees the shift through `shellShift`, one
// object for the whole run that follows whichever controller is current.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/shifts/application/shift_command_providers.h"
#include "apps/pos/shared/business/application/original_business_runtime_source.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_gate.h"

namespace pos {

class BillAdjustmentCommandJournal;
class BinaryMessenger;
class BillAdjustmentController;
class BillAdjustmentRepairActionsProvider;
class BillAdjustmentUnresolvedReads;
class CashDrawerOpenJournal;
class CheckoutRepository;
class CheckoutRepositoryProvider;
class CloudInvoiceReplacementSourceHistorySource;
class CloudInvoiceReplacementWorkflowSource;
class CommandScopeContextProvider;
class FiscalClock;
class FiscalCoreService;
class FiscalIssuerBindingRevision;
class FiscalSetupCatalogContextSource;
class FiscalSetupOperationsSource;
class HistoricalRefundAccessProvider;
class OfflineConflictControllerScope;
class OriginalBusinessController;
class OriginalBusinessRuntimeSource;
struct OriginalBusinessRuntimeParts;
class CashDeliveryRecoveryRuntimeSource;
class POSPrintAdapter;
class POSHighRiskOperationHooks;
class BillMergeCommandJournalProvider;
class POSLocalDatabase;
class POSPreferencesStore;
class PosSessionController;
struct PosSessionState;
class PosShellShift;
class PosSupervisedAbandonCheck;
class RecoveryCipher;
class RefundCommandJournal;
class RefundController;
class ShiftCommandJournal;
class ShiftController;

class PosSessionScope : public QObject {
  Q_OBJECT
 public:
  struct Options {
    PosSessionController* session = nullptr;     // required
    std::shared_ptr<POSLocalDatabase> database;  // required
    std::shared_ptr<RecoveryCipher> cipher;      // required: sealed adjustment evidence
    // The app's one merge journal source; none: bill adjustments refuse, as they cannot ask it.
    std::shared_ptr<BillMergeCommandJournalProvider> mergeJournals;
    // The supervised abandon of a damaged shift or refund command; none: nothing is abandoned.
    std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
    // The cashier's language, for the terminal's own texts of a drawer opening; none: English.
    std::function<QString()> langCode;
    // The cashier's menu selection a fiscal authorization request carries, and where the fiscal
    // receipt routes are stored; without the selection fiscal setup offers nothing.
    QPointer<FiscalSetupCatalogContextSource> fiscalCatalog;
    std::shared_ptr<POSPreferencesStore> printerPreferences;
    // What the original business runtime is opened over: the root's fiscal core and clock, its
    // printer adapter and the binding revision it watches; and its gate.
    std::shared_ptr<FiscalCoreService> fiscalCore;
    std::shared_ptr<FiscalClock> fiscalClock;
    std::function<std::shared_ptr<POSPrintAdapter>()> printAdapter;
    QPointer<FiscalIssuerBindingRevision> bindingRevision;
    bool originalBusinessEnabled = kFiscalSetupEnabled;
    // How the runtime opens; none: the platform's opening.
    OriginalBusinessRuntimeOpen originalBusinessOpen;
    // The gate of the supervisor's cash delivery reconciliation.
    bool cashRecoveryEnabled = kFiscalSetupEnabled;
    // The gate of the fiscal setup operations and of the screens that open them.
    bool fiscalSetupEnabled = kFiscalSetupEnabled;
    // The native side of the fiscal identity store; none on this build, where every identity
    // read fails with its text.
    BinaryMessenger* fiscalIdentity = nullptr;
  };

  explicit PosSessionScope(Options options, QObject* parent = nullptr);
  ~PosSessionScope() override;

  // The controller of the current session; replaced (the old one disposed and deleted) when
  // the session's identity changes.
  ShiftController* shiftController() const;
  PosShellShift* shellShift() const { return shellShift_; }
  std::shared_ptr<const CommandScopeContextProvider> commandScope() const { return commandScope_; }
  // Nothing while nobody is signed in.
  std::shared_ptr<CheckoutRepository> checkoutRepository() const;
  RefundController* refunds() const { return refunds_; }
  BillAdjustmentController* billAdjustments() const { return billAdjustments_; }
  // The offline conflict review of the current session, and the signal of its replacement.
  OfflineConflictControllerScope* offlineConflicts() const { return offlineConflicts_; }
  // The sealed adjustment journal, its repair actions (new ones for every session state) and
  // the unresolved adjustment of each order the notices show.
  const std::shared_ptr<BillAdjustmentCommandJournal>& adjustmentJournal() const {
    return adjustmentJournal_;
  }
  const std::shared_ptr<BillAdjustmentRepairActionsProvider>& adjustmentRepairs() const {
    return adjustmentRepairs_;
  }
  const std::shared_ptr<BillAdjustmentUnresolvedReads>& unresolvedAdjustments() const {
    return unresolvedAdjustments_;
  }
  // What the historical refund dialog opens with: its access and the refund journal.
  std::shared_ptr<const HistoricalRefundAccessProvider> historicalRefundAccess() const {
    return historicalAccess_;
  }
  std::shared_ptr<RefundCommandJournal> refundJournal() const { return refundJournal_; }
  // The manual drawer openings of the shell, one command per press.
  const std::shared_ptr<CashDrawerOpenJournal>& drawerJournal() const { return drawerJournal_; }
  // The fiscal setup operations of the signed-in staff session (none behind the gate).
  FiscalSetupOperationsSource* fiscalSetup() const { return fiscalSetup_; }
  // The original business runtime of the signed-in session (none behind the gate).
  OriginalBusinessRuntimeSource* originalBusiness() const { return originalBusiness_; }
  // What the original business runtime of the signed-in session would be opened over now.
  QCoro::Task<OriginalBusinessRuntimeParts> originalBusinessParts() const;
  // The supervisor's cash delivery recovery runtime of the signed-in session (none behind the
  // gate).
  CashDeliveryRecoveryRuntimeSource* cashRecovery() const { return cashRecovery_; }
  // The cloud invoice replacement workflow of the signed-in session, and a new reader source of
  // one cloud document's earlier source requests, for as long as the caller keeps it.
  CloudInvoiceReplacementWorkflowSource* cloudInvoiceReplacement() const {
    return cloudReplacement_;
  }
  std::unique_ptr<CloudInvoiceReplacementSourceHistorySource> cloudSourceHistory(
      QString documentNo) const;
  const Options& options() const { return options_; }
  const std::shared_ptr<PosSupervisedAbandonCheck>& managerCheck() const {
    return options_.managerCheck;
  }
  const std::shared_ptr<BillMergeCommandJournalProvider>& mergeJournals() const {
    return options_.mergeJournals;
  }
  // The dialog's controller tells its phase here (the install guard reads it).
  void setHistoricalRefundPhaseInFlight(bool inFlight) { historicalInFlight_ = inFlight; }
  // The original business workspace's controller while the workspace is open, else none.
  void setOriginalBusinessController(OriginalBusinessController* controller) {
    originalController_ = controller;
  }

  // The shift, refund, bill adjustment and original business tests of "money in flight" for the
  // install guard.
  void addInstallHooks(POSHighRiskOperationHooks& hooks) const;

 signals:
  // The shift controller was replaced.
  void shiftControllerChanged();

 private:
  void sessionChanged();
  void rebuildShift();
  void shiftChanged();

  Options options_;
  std::shared_ptr<ShiftCommandJournal> shiftJournal_;
  std::shared_ptr<CashDrawerOpenJournal> drawerJournal_;
  std::shared_ptr<RefundCommandJournal> refundJournal_;
  std::shared_ptr<BillAdjustmentCommandJournal> adjustmentJournal_;
  std::optional<ShiftSessionIdentity> shiftIdentity_;
  QPointer<ShiftController> shift_;
  PosShellShift* shellShift_ = nullptr;
  std::shared_ptr<const CommandScopeContextProvider> commandScope_;
  std::shared_ptr<CheckoutRepositoryProvider> checkout_;
  RefundController* refunds_ = nullptr;
  BillAdjustmentController* billAdjustments_ = nullptr;
  OfflineConflictControllerScope* offlineConflicts_ = nullptr;
  FiscalSetupOperationsSource* fiscalSetup_ = nullptr;
  OriginalBusinessRuntimeSource* originalBusiness_ = nullptr;
  CashDeliveryRecoveryRuntimeSource* cashRecovery_ = nullptr;
  CloudInvoiceReplacementWorkflowSource* cloudReplacement_ = nullptr;
  std::shared_ptr<BillAdjustmentRepairActionsProvider> adjustmentRepairs_;
  std::shared_ptr<BillAdjustmentUnresolvedReads> unresolvedAdjustments_;
  std::shared_ptr<const HistoricalRefundAccessProvider> historicalAccess_;
  bool historicalInFlight_ = false;
  QPointer<OriginalBusinessController> originalController_;
};

}  // namespace pos
