// The orders page's state and work: the list and detail loads with their generations, the
// filters, search and selection, and the four commands the page runs itself with their busy
// flags. The page asks its questions (confirmations, the rejection reason) before calling a
// command; everything that awaits checks afterwards that the controller still stands.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/orders/domain/order_records.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {

class OrdersRepository;
class POSPreferencesStore;

inline constexpr char kPosReceiptReprintEnabledKey[] = "pos.receipt.reprint_enabled";

// The order the orders page should open on (0: none). Who sets it is up to its callers.
class OrderFocusController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  qint64 state() const { return orderId_; }
  void focus(qint64 orderId);
  // Back to 0 when the focus is still `orderId`.
  void consume(qint64 orderId);

 signals:
  void changed();

 private:
  qint64 orderId_ = 0;
};

struct OrdersPageState {
  QString typeFilter = QStringLiteral("all");  // all, dine_in, delivery, takeaway, platform
  QString searchText;
  qint64 selectedOrderId = 0;
  bool listLoading = true;
  QString listError;
  QList<OrderSummary> orders;
  std::optional<OrderDetailData> detail;
  bool detailLoading = false;
  QString detailError;
  qint64 cancellingOrderId = 0;
  qint64 confirmingOrderId = 0;
  qint64 reprintingOrderId = 0;
  QString decidingBatchNo;
  bool receiptReprintEnabled = true;

  QList<OrderSummary> filteredOrders() const;
  const OrderSummary* selectedRow() const;
  const OrderSummary* order(qint64 orderId) const;
  bool hasPlatformOrders() const;
  // The detail's own summary, when it is loaded without error for the selected row.
  const OrderSummary* usableDetailSummary() const;

  struct Counters {
    int pending = 0;
    int preparing = 0;
    int unpaid = 0;
    int loaded = 0;
  };
  Counters counters() const;  // over every loaded order, whatever the filter
};

struct OrdersPageEnvironment {
  // The session's repository: the same object while the session keeps its client.
  std::function<std::shared_ptr<OrdersRepository>()> repository;
  // The session's 401 handling for the scope of the request that failed.
  std::function<void(const QString& sessionScope)> handleUnauthorized;
  std::function<QString()> langCode;
  std::function<QString()> sessionCurrency;
  std::function<PosDateTimePreferences()> dateTimePreferences;
  std::shared_ptr<POSPreferencesStore> preferences;
  QPointer<OrderFocusController> focus;
  // The pause after the n-th detail read that came back without lines is n times this.
  std::chrono::milliseconds detailRetryStep{150};
};

class OrdersPageController : public QObject {
  Q_OBJECT
 public:
  explicit OrdersPageController(OrdersPageEnvironment environment, QObject* parent = nullptr);

  const OrdersPageState& state() const { return state_; }
  const OrdersPageEnvironment& environment() const { return environment_; }
  QString langCode() const;
  std::shared_ptr<OrdersRepository> repository() const;

  // The first list load and the reprint preference, each on its own next turn.
  void start();

  QCoro::Task<> loadOrders(bool keepSelection = false);
  QCoro::Task<> loadDetail(qint64 orderId);
  QCoro::Task<> selectOrder(qint64 orderId);
  void selectFirstFiltered();
  void setTypeFilter(const QString& filter);
  void setSearchText(const QString& text);

  // The commands; each does nothing without a repository and clears its flag on every path.
  QCoro::Task<> reprintReceipt(OrderSummary row);
  QCoro::Task<> cancelPendingPayment(OrderSummary summary);
  // Sends only while `askedWith` is still the session's repository (asked before the dialog).
  QCoro::Task<> confirmFulfillment(OrderSummary row, std::shared_ptr<OrdersRepository> askedWith);
  // Nothing while another decision is under way. `reason` is the trimmed rejection reason.
  QCoro::Task<> decideItemBatch(OrderSummary row, QString batchNo, bool accept, QString reason);

 signals:
  void changed();
  // A short notice for the cashier (plain text).
  void notice(const QString& text);

 private:
  void publish();
  void loadReceiptReprintPreference();
  QCoro::Task<> readReprintPreference();
  // A failed load or command: nothing after a 401 handed to the session, else the text to show.
  std::optional<QString> failureText(const std::exception_ptr& failure, bool command);
  QString networkText() const;
  QString notConnectedText() const;

  OrdersPageEnvironment environment_;
  OrdersPageState state_;
  qint64 listGeneration_ = 0;
  qint64 detailGeneration_ = 0;
};

}  // namespace pos
