// The right-hand panel of the orders page: the selected order's head, note, lines by batch,
// delivery details, price lines, totals, recovery notices, fiscal actions, the fulfilment card
// and the action buttons. It keeps no state: every render rebuilds it from the page state.
#pragma once

#include <QWidget>
#include <functional>

#include "apps/pos/features/orders/application/orders_page_controller.h"
#include "apps/pos/features/orders/presentation/orders_page_handoffs.h"

class QVBoxLayout;

namespace pos {

struct OrderDetailActions {
  std::function<void()> retry;
  std::function<void(const OrderSummary&)> fulfil;
  std::function<void(const OrderSummary&)> settle;
  std::function<void(const OrderSummary&)> split;
  std::function<void(const OrderSummary&)> refund;
  std::function<void(const OrderSummary&)> cancelUnpaid;
  std::function<void(const OrderSummary&)> reprint;
  std::function<void(const OrderSummary&, const QString& batchNo, bool accept)> decideBatch;
  // Completes once the order's settlement in recovery has closed.
  std::function<QCoro::Task<>(qint64 orderId, QString scopeKey)> recoverCollection;
};

class OrderDetailPanel : public QWidget {
  Q_OBJECT
 public:
  OrderDetailPanel(const OrdersPageHandoffs* handoffs, OrderDetailActions actions,
                   QWidget* parent = nullptr);
  void render(const OrdersPageState& state, const QString& lang);

 private:
  void fill(QWidget* content, const OrdersPageState& state, const QString& lang);
  QWidget* buildBody(const OrdersPageState& state, const OrderSummary& row, const QString& lang);
  QWidget* buildFooter(const OrdersPageState& state, const OrderSummary& row, const QString& lang);

  const OrdersPageHandoffs* handoffs_;
  OrderDetailActions actions_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
};

}  // namespace pos
