// The controller's part for reducing or voiding submitted lines and for putting sold-out menu
// items back on sale. An adjustment whose outcome is unknown keeps its key and approval
// token, so only the identical adjustment may go out again.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"

namespace pos {

class CashierController;

enum class OrderItemAdjustmentAction { reduceQuantity, voidItem };
enum class OrderItemAdjustmentReason { soldOut, customerCancel, wrongItem, productionError, other };
enum class SoldOutMode { manual, businessDay };

QString orderItemAdjustmentActionCode(OrderItemAdjustmentAction action);
QString orderItemAdjustmentReasonCode(OrderItemAdjustmentReason reason);
QString soldOutModeCode(SoldOutMode mode);

struct OrderItemAdjustmentRequest {
  OrderItemAdjustmentAction action = OrderItemAdjustmentAction::reduceQuantity;
  qint64 quantityDelta = 1;
  OrderItemAdjustmentReason reason = OrderItemAdjustmentReason::other;
  QString reasonText;  // at most 255 code points
  bool markMenuItemSoldOut = false;
  std::optional<SoldOutMode> soldOutMode;
};

class CashierItemAdjustmentState {
 public:
  explicit CashierItemAdjustmentState(CashierController& controller) : controller_(controller) {}
  CashierController& controller() const { return controller_; }

  // Sends one adjustment of a submitted line of the loaded order. Never fails: every outcome
  // ends in the state with `submitting` false.
  QCoro::Task<> adjustSubmittedLine(QString approvalToken, TicketLine line,
                                    OrderItemAdjustmentRequest request);
  // Puts a sold-out item back on sale under a new key; nothing for an item on sale.
  QCoro::Task<> restoreMenuItem(MenuItem item);

  bool attemptPending() const { return key_.has_value(); }

  // The items with the service's availability changes applied in order; `items` itself when
  // `changes` is not a non-empty list.
  static QList<MenuItem> itemsWithAvailabilityChanges(const QList<MenuItem>& items,
                                                      const nlohmann::ordered_json& changes);
  static QList<MenuItem> setMenuItemAvailability(const QList<MenuItem>& items, bool isSoldOut,
                                                 qint64 menuItemId, const QString& soldOutMode,
                                                 const std::optional<QDateTime>& soldOutUntil);

 private:
  friend class CashierItemAdjustmentRun;
  void clearAttempt();

  CashierController& controller_;
  std::optional<QString> key_;
  std::optional<QString> fingerprint_;
  std::optional<QString> approvalToken_;
};

}  // namespace pos
