// The terminal's settlement screens over the session: one collection journal and sealed request
// store for the process, the settlement dialog's neighbours, and the ticket panel's settlement,
// quick settlement and guest check commands.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <functional>
#include <memory>

namespace pos {

class CashierController;
class CollectionCommandJournal;
class CollectionRequestStore;
class GuestCheckPrintService;
class POSLocalDatabase;
class POSPreferencesStore;
class POSServerPrintDispatcher;
class PosSessionController;
class PosSessionScope;
class PosSupervisedAbandonCheck;
class RecoveryCipher;
class SettlementDraftSubmitter;
class UnresolvedCollectionForOrderProvider;
struct CashierTicketCommands;
struct RealSplitDialogServices;
struct SettlementDialogServices;

struct PosSettlementSources {
  QPointer<PosSessionController> session;
  QPointer<CashierController> cashier;
  QPointer<PosSessionScope> scope;
  QPointer<POSServerPrintDispatcher> dispatcher;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<RecoveryCipher> cipher;
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  std::shared_ptr<POSPreferencesStore> preferences;
};

class PosSettlementWiring {
 public:
  explicit PosSettlementWiring(PosSettlementSources sources);
  ~PosSettlementWiring();

  // What one settlement dialog is built with, as the session is now.
  SettlementDialogServices dialogServices() const;
  // What one split dialog is built with: the settlement's services and the bill merge journal.
  RealSplitDialogServices splitDialogServices() const;
  const GuestCheckPrintService& guestChecks() const { return *guestChecks_; }
  // The bill merge dialog over the session: completes once it has closed.
  std::function<QCoro::Task<>(QWidget* screen)> billMergeDialog() const;
  // Fills the ticket panel's settlement, split, quick settlement and guest check commands.
  void addTicketCommands(CashierTicketCommands& commands) const;
  // The unresolved collection of each order, as the orders page's recovery notice shows it.
  const std::shared_ptr<UnresolvedCollectionForOrderProvider>& unresolvedCollections() const {
    return unresolvedCollections_;
  }

 private:
  PosSettlementSources sources_;
  std::shared_ptr<CollectionCommandJournal> journal_;
  std::shared_ptr<CollectionRequestStore> requests_;
  std::shared_ptr<SettlementDraftSubmitter> drafts_;
  std::unique_ptr<GuestCheckPrintService> guestChecks_;
  std::shared_ptr<UnresolvedCollectionForOrderProvider> unresolvedCollections_;
};

}  // namespace pos
