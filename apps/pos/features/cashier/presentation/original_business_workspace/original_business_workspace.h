// The one screen of the local original-business mode: a large modal dialog over the employee's
// own local orders, shift, cash archive and hand-over to the cloud. It owns the controller for as
// long as it is open and shows only what the controller's state holds; every button calls one
// controller act, directly or after its dialog, and nothing changes business while anything
// loads, runs, is blocked or handed over.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace pos {

class CashierChip;
class CashierController;
class CashierDialogButton;
class CashierFlowLayout;
class OriginalBusinessController;
class OriginalBusinessRuntimeSource;
class PosApiClient;
class PosButton;
class PosSessionController;
class PosSupervisedAbandonCheck;
class PosSnackBarMessenger;
struct CashierCatalog;
struct OriginalBusinessState;

// What the workspace is opened over; the root fills it from the session scope, a test from its
// own runtime source.
struct OriginalBusinessWorkspaceEnvironment {
  QPointer<OriginalBusinessRuntimeSource> runtime;
  QPointer<FiscalSetupCatalogContextSource> catalog;
  // The session as it is now: its permissions decide the hand-over and refunds.
  std::function<FiscalSetupSessionView()> session;
  // The session's client while signed in, else none.
  std::function<std::shared_ptr<const PosApiClient>()> client;
  // Followed (every change renders again) and handed to the refund and delivery dialogs; none:
  // the controller's changes alone.
  QPointer<PosSessionController> sessionController;
  // The terminal language is its state's; none: `language`.
  QPointer<CashierController> cashier;
  QString language = QStringLiteral("en");
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
  // Told of the controller once it is made, and of none when the workspace closes (the install
  // guard reads it); none: nobody is told.
  std::function<void(OriginalBusinessController*)> registerController;
};

class OriginalBusinessWorkspace : public PosStyledDialog {
  Q_OBJECT
 public:
  OriginalBusinessWorkspace(QWidget* parent, OriginalBusinessWorkspaceEnvironment environment);
  ~OriginalBusinessWorkspace() override;

  // None once the workspace has closed.
  OriginalBusinessController* controller() const { return controller_; }
  // The order cards in the page's order.
  QList<OriginalOrderCard*> cards() const;
  // Dialog flows under way (a test waits for them to end).
  int runningFlows() const { return running_; }
  // How often the cards were built for a new snapshot, and given new flags alone.
  int cardRebuilds() const { return cardRebuilds_; }
  int flagUpdates() const { return flagUpdates_; }

  // Refused while the controller is busy.
  void reject() override;

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void windowSizeChanged(const QSize& window) override;

 private:
  struct Derived;

  QString language() const;
  QString text(const char* key) const;
  Derived derive() const;
  void buildFrame();
  QLabel* addLabel(QVBoxLayout* column, const QString& name, bool heading = false);
  CashierDialogButton* addButton(const QString& name, bool tonal, QWidget* parent);
  void render();
  void renderNotices(const OriginalBusinessState& s, const Derived& d);
  void renderShift(const OriginalBusinessState& s, const Derived& d);
  void renderHandover(const OriginalBusinessState& s, const Derived& d);
  void renderMenu(const OriginalBusinessState& s, const Derived& d);
  void renderSelection(const OriginalBusinessState& s, const Derived& d);
  void renderOrders(const OriginalBusinessState& s, const Derived& d);
  void renderCards(const OriginalBusinessState& s, const Derived& d);
  OriginalOrderCardFlags cardFlags(const OriginalBusinessState& s, const Derived& d) const;
  void start(std::function<QCoro::Task<>()> flow);
  void dispose();

  QCoro::Task<> shiftFlow(bool closing);
  QCoro::Task<> handoverFlow();
  QCoro::Task<> menuFlow(std::shared_ptr<const CashierCatalog> catalog, int index);
  QCoro::Task<> archiveFlow(QString key);

  OriginalBusinessWorkspaceEnvironment environment_;
  QPointer<OriginalBusinessController> controller_;
  OriginalOrderCardOpeners openers_;
  PosSnackBarMessenger* snackBars_ = nullptr;
  QProgressBar* progress_ = nullptr;
  PosButton* refresh_ = nullptr;
  QWidget* top_ = nullptr;
  QWidget* body_ = nullptr;

  // 1. Scope and notices.
  QLabel* archiveCheck_ = nullptr;
  QLabel* archiveTitle_ = nullptr;
  QWidget* archiveBox_ = nullptr;
  CashierFlowLayout* archiveRow_ = nullptr;
  QMap<QString, CashierDialogButton*> archiveButtons_;
  QStringList shownArchiveLabels_;
  QLabel* deliveryPending_ = nullptr;
  QLabel* failure_ = nullptr;
  QLabel* context_ = nullptr;
  // 2. Shift.
  QLabel* shiftLine_ = nullptr;
  CashierDialogButton* closeShift_ = nullptr;
  CashierDialogButton* openShift_ = nullptr;
  QLabel* shiftSync_ = nullptr;
  // 3. Hand-over.
  QLabel* handoverStatus_ = nullptr;
  QLabel* archiveHandover_ = nullptr;
  CashierDialogButton* handover_ = nullptr;
  // 4. Authorised menu.
  QLabel* menuTitle_ = nullptr;
  QWidget* menuBox_ = nullptr;
  CashierFlowLayout* menuRow_ = nullptr;
  std::vector<std::pair<CashierDialogButton*, int>> menuButtons_;
  std::shared_ptr<const CashierCatalog> shownCatalog_;
  QString menuLanguage_;
  // 5. Selection.
  QWidget* selectionBox_ = nullptr;
  QLabel* selectionTitle_ = nullptr;
  QVBoxLayout* selectionRows_ = nullptr;
  QWidget* selectionList_ = nullptr;
  QList<TicketLine> shownLines_;
  std::vector<std::pair<QAbstractButton*, qint64>> selectionButtons_;
  CashierDialogButton* createOrder_ = nullptr;
  // 6. Order list.
  QWidget* orderList_ = nullptr;
  QLabel* counts_ = nullptr;
  QLabel* recordHint_ = nullptr;
  QLabel* pageChanged_ = nullptr;
  QLabel* pageFailure_ = nullptr;
  CashierChip* allChip_ = nullptr;
  CashierChip* unpaidChip_ = nullptr;
  CashierChip* deliveryChip_ = nullptr;
  CashierDialogButton* previous_ = nullptr;
  QLabel* pageNumber_ = nullptr;
  CashierDialogButton* next_ = nullptr;
  // 7. Empty.
  QLabel* empty_ = nullptr;
  // 8. Cards, one object per order of the shown page.
  QVBoxLayout* cardColumn_ = nullptr;
  QMap<QString, OriginalOrderCard*> cards_;
  QStringList cardOrder_;
  std::shared_ptr<const OriginalBusinessSnapshot> shownSnapshot_;
  qint64 shownGeneration_ = -1;
  QString cardLanguage_;

  int running_ = 0;
  int cardRebuilds_ = 0;
  int flagUpdates_ = 0;
};

// Opens the workspace over `context`'s window as a modal dialog that a tap outside does not
// close; it deletes itself once closed.
OriginalBusinessWorkspace* openOriginalBusinessWorkspace(
    QWidget* context, OriginalBusinessWorkspaceEnvironment environment);

}  // namespace pos
