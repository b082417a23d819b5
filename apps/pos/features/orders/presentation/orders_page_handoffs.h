// What the orders page hands to other areas: their dialogs, notices and fiscal actions, by
// order or bill id. The composition root fills each part as its area lands; a part left empty
// shows no button or notice for it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace pos {

// The shared confirmation question; labels are texts, not keys.
struct OrdersConfirmRequest {
  QString title;
  QString subtitle;
  QString message;
  QString confirmLabel;
  QString cancelLabel;
  bool destructive = false;  // a red confirm button
};

// A cloud invoice replacement action of the order's collection or of one bill.
struct OrdersInvoiceReplacement {
  QString fiscalDocumentNo;
  QString providerInvoiceType;
  QString langCode;
  QString billNo;  // empty for the order's collection
};

// A cloud fiscal create action for an order or a settlement bill.
struct OrdersFiscalCreate {
  QString sourceType;  // "order" or "settlement_bill"
  QString langCode;
  QString billNo;
  qint64 sourceId = 0;
};

struct OrdersPageHandoffs {
  // True only when confirmed.
  std::function<QCoro::Task<bool>(QWidget* context, OrdersConfirmRequest request)> confirm;
  // Complete when their dialogs close.
  std::function<QCoro::Task<>(QWidget* context, qint64 orderId,
                              std::optional<QString> recoveryScopeKey)>
      settle;
  std::function<QCoro::Task<>(QWidget* context, qint64 orderId)> split;
  // The dialog's result; none when it closed without one.
  std::function<QCoro::Task<std::optional<bool>>(QWidget* context, qint64 orderId)> refund;
  // Opens the open orders and bills dialog and returns at once.
  std::function<void(QWidget* context, std::function<void()> onAppendStarted)> openOrders;
  // The notice of an unresolved collection; its action hands over the recovery scope key and
  // completes once the settlement it opened has closed.
  std::function<QWidget*(qint64 orderId, std::function<QCoro::Task<>(QString scopeKey)> open)>
      collectionRecoveryNotice;
  // The notice of an unresolved bill adjustment; it opens its own dialog.
  std::function<QWidget*(qint64 orderId, QString langCode)> billAdjustmentRecoveryNotice;
  std::function<QWidget*(OrdersInvoiceReplacement action)> invoiceReplacement;
  std::function<QWidget*(OrdersFiscalCreate action)> fiscalCreate;
};

}  // namespace pos
