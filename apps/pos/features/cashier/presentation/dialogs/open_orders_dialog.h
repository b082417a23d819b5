// The restaurant's orders (or one table session's) with their status, payment, source and
// total, and what can be done with each: accept or reject an order waiting for acceptance,
// collect or cancel one waiting for payment, continue it in the ticket, settle, split, print
// and refund. Every action acts on the order of its row; the list shown always belongs to the
// filter shown (a later load supersedes an earlier one).
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/dialogs/open_order_row.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;
class QVBoxLayout;

namespace pos {

class CashierController;
class CashierDialogs;
class OrdersRepository;
class PosProgressIndicator;
struct PosSnackBarMessage;

// The dialogs an open order leads to. One that is absent shows its action disabled, with a
// tooltip saying why.
struct OpenOrdersEntryPoints {
  using Screen = QWidget*;
  std::function<QCoro::Task<>(Screen, qint64 orderId)> settlementDialog;
  std::function<QCoro::Task<>(Screen, qint64 orderId)> splitDialog;
  // True when a refund was made.
  std::function<QCoro::Task<bool>(Screen, qint64 orderId)> refundDialog;
  // Completes when the bill merge dialog has closed.
  std::function<QCoro::Task<>(Screen)> billMergeDialog;
  // The guest check of an order (bill 0: the service picks or creates it).
  std::function<QCoro::Task<CashierGuestCheckOutcome>(qint64 orderId, qint64 billId)>
      printGuestCheck;
};

struct OpenOrdersDialogServices {
  QPointer<CashierController> cashier;  // required: language, loading into the ticket
  // None while the terminal has no API client.
  std::function<std::shared_ptr<OrdersRepository>()> orders;
  // The session controller's 401 handling, with the failed request's session scope.
  std::function<void(const std::optional<QString>& sessionScope)> handleUnauthorized;
  // The fallback currency of a record without one.
  std::function<QString()> sessionCurrency;
  // The continuation of the loaded order; none: loading an order into the ticket goes no
  // further.
  CashierDialogs* dialogs = nullptr;
  OpenOrdersEntryPoints entries;
  // None: the snack bars of the shell the dialog is shown over.
  std::function<void(QWidget* context, PosSnackBarMessage message)> showSnackBar;
};

class OpenOrdersDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  enum class Filter { unpaid, paid, all };
  struct Parts;  // the widgets the constructor places

  OpenOrdersDialog(QWidget* parent, OpenOrdersDialogServices services, qint64 tableSessionId,
                   QString tableLabel, std::function<void()> onAppendStarted);
  ~OpenOrdersDialog() override;

  bool loading() const { return loading_; }
  const QString& errorText() const { return error_; }
  Filter filter() const { return filter_; }
  const QSet<qint64>& busyOrderIds() const { return busy_; }
  qsizetype orderCount() const { return static_cast<qsizetype>(rows_.size()); }
  const OpenOrderRow& row(qsizetype index) const { return rows_[static_cast<size_t>(index)]; }
  const QString& language() const { return language_; }

  void setFilter(Filter filter);
  void reload();
  // The header's close button closes also while a row is busy; the back action and a tap
  // outside do not.
  void done(int result) override;

 protected:
  void barrierTapped() override;
  CardLimits cardLimits(const QSize& window) const override;

 private:
  friend QCoro::Task<> runOpenOrdersLoad(QPointer<OpenOrdersDialog> self);
  friend QCoro::Task<> runOpenOrderAction(QPointer<OpenOrdersDialog> self, OpenOrderAction action,
                                          OpenOrderRow row);
  friend QCoro::Task<> runContinueOpenOrder(QPointer<OpenOrdersDialog> self, OpenOrderRow row);
  friend QCoro::Task<> runOpenOrdersRefund(QPointer<OpenOrdersDialog> self, qint64 orderId);
  friend QCoro::Task<> runOpenOrdersMerge(QPointer<OpenOrdersDialog> self);
  OpenOrdersDialog(QWidget* parent, OpenOrdersDialogServices services, qint64 tableSessionId,
                   QString tableLabel, std::function<void()> onAppendStarted, Parts* parts);

  static bool isOpen(const QPointer<OpenOrdersDialog>& self) { return self && !self->closed_; }
  void render();
  void renderToolbar();
  void renderList();
  QWidget* buildRow(const OpenOrderRow& row);
  QWidget* buildAction(const OpenOrderRow& row, OpenOrderAction action);
  void press(const OpenOrderRow& row, OpenOrderAction action);
  void setError(const QString& text);
  void closeForced();
  void handOff(std::function<QCoro::Task<>(QWidget*, qint64)> entry, qint64 orderId);
  void snack(const QString& text);

  OpenOrdersDialogServices services_;
  qint64 tableSessionId_;
  std::function<void()> onAppendStarted_;
  QString language_;
  Filter filter_;
  bool loading_ = true;
  QString error_;
  std::vector<OpenOrderRow> rows_;
  QSet<qint64> busy_;
  QPointer<CashierController> heldCashier_;  // while an order loads into the ticket
  quint64 loadGeneration_ = 0;
  bool closed_ = false;
  bool forcedClose_ = false;

  QWidget* toolbar_;
  QLabel* errorLine_;
  PosProgressIndicator* progress_;
  QLabel* empty_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
};

// Shows the dialog over `context` and returns at once; its first load runs on the next turn.
OpenOrdersDialog* showOpenOrdersDialog(QWidget* context, OpenOrdersDialogServices services,
                                       qint64 tableSessionId = 0, QString tableLabel = {},
                                       std::function<void()> onAppendStarted = {});

}  // namespace pos
