// The orders module of the shell: the restaurant's orders on the left, filtered by type and
// searched by number, table or status, and the selected order's detail with its actions on the
// right. It reloads when the service announces changes and after its own commands.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "apps/pos/features/orders/application/orders_page_controller.h"
#include "apps/pos/features/orders/presentation/orders_page_handoffs.h"

class QAbstractButton;
class QBoxLayout;
class QScrollArea;
class QToolButton;

namespace pos {

class ManagementPage;
class OrderDetailPanel;
class PosProgressIndicator;
class PosShellRealtime;
class PosSnackBarMessenger;
class PosTextEditingController;
class PosVirtualInputField;

struct OrdersPageOptions {
  OrdersPageEnvironment environment;
  OrdersPageHandoffs handoffs;
  // Its `refreshTick` reloads the list; none: only the page's own triggers do.
  QPointer<PosShellRealtime> realtime;
  // Handed to the open orders dialog; switches the shell to the cashier.
  std::function<void()> onAppendStarted;
};

class OrdersPage : public QWidget {
  Q_OBJECT
 public:
  explicit OrdersPage(OrdersPageOptions options, QWidget* parent = nullptr);

  OrdersPageController* controller() const { return controller_; }
  PosSnackBarMessenger* snackBars() const { return snackBars_; }
  ManagementPage* managementPage() const { return page_; }

  // The page's actions, also for tests.
  void refresh();
  void confirmFulfillment(const OrderSummary& row);
  void cancelPendingPayment(const OrderSummary& summary);
  void decideItemBatch(const OrderSummary& row, const QString& batchNo, bool accept);

 protected:
  bool event(QEvent* event) override;

 private:
  void render();
  void renderToolbar();
  void renderList();
  void realtimeChanged();
  static QCoro::Task<> runConfirmFulfillment(QPointer<OrdersPage> self, OrderSummary row);
  static QCoro::Task<> runCancel(QPointer<OrdersPage> self, OrderSummary summary);
  static QCoro::Task<> runSettle(QPointer<OrdersPage> self, qint64 orderId,
                                 std::optional<QString> scopeKey, bool reload);
  static QCoro::Task<> runSplit(QPointer<OrdersPage> self, qint64 orderId);
  static QCoro::Task<> runRefund(QPointer<OrdersPage> self, qint64 orderId);

  OrdersPageOptions options_;
  OrdersPageController* controller_;
  ManagementPage* page_ = nullptr;
  QWidget* filters_ = nullptr;
  QBoxLayout* filterLayout_ = nullptr;
  QString shownFilters_;
  PosTextEditingController* search_ = nullptr;
  PosVirtualInputField* searchField_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QAbstractButton* openBills_ = nullptr;
  PosProgressIndicator* listProgress_ = nullptr;
  QScrollArea* list_ = nullptr;
  OrderDetailPanel* detail_ = nullptr;
  PosSnackBarMessenger* snackBars_ = nullptr;
  qint64 lastRefreshTick_ = 0;
  bool syncingSearch_ = false;
  bool renderQueued_ = false;
};

}  // namespace pos
