// One order of the open orders dialog as its row reads it: the record's fields with their
// fallbacks (a field of another type counts as absent), the facts that pick the actions, and
// the actions themselves, in the order they are shown.
#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/printing/domain/order_confirmation_print_summary.h"

namespace pos {

enum class OpenOrderAction {
  printOrderConfirmation,
  collectPayment,
  cancelUnpaid,
  reject,
  accept,
  addItems,
  splitBill,
  printGuestCheck,
  settle,
  refund,
  newSameTable,
};

struct OpenOrderRow {
  qint64 id = 0;
  QString status;
  QString paymentStatus = QStringLiteral("unpaid");
  QString acceptanceMode;
  QString orderSource;
  std::optional<QString> orderType;
  qint64 tableSessionId = 0;
  QString itemCount = QStringLiteral("0");  // as it came
  qint64 totalMinor = 0;
  QString currency;
  OrderConfirmationPrintSummary print;
  QString label;

  bool awaitingAcceptance = false;
  bool paymentGated = false;
  bool openForPayment = false;
  bool hasPayments = false;

  static OpenOrderRow fromRecord(const nlohmann::ordered_json& record, qint64 dialogTableSessionId,
                                 const QString& sessionCurrency);
};

QList<OpenOrderAction> openOrderActions(const OpenOrderRow& row);

// The labels of a row's values in the language; any other value as it came, empty as "-".
QString openOrderStatusLabel(const QString& langCode, const QString& status);
QString openOrderPaymentStatusLabel(const QString& langCode, const QString& paymentStatus);
QString openOrderSourceLabel(const QString& langCode, const QString& source);

}  // namespace pos
