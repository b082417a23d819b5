// The orders page's texts in the cashier's language.
#pragma once

#include <QString>

#include "apps/pos/features/orders/domain/order_records.h"

namespace pos::orders_text {

// English, Spanish and Simplified Chinese (both Chinese locales).
QString of(const QString& lang, const char* en, const char* es, const char* zh);
// The filter button's label of a type filter value.
QString filterLabel(const QString& lang, const QString& filter);
// The type shown for an order: "platform" orders by their filter label, known types by theirs,
// another type as it is, none as "-".
QString typeLabel(const QString& lang, const QString& orderType, bool platform);
// The label of an order status, "-" when empty.
QString statusLabel(const QString& lang, const QString& status);
// The label of a payment status: unpaid, partially paid, paid, refunded, partially refunded.
QString paymentStatusLabel(const QString& lang, const QString& paymentStatus);
// Where an order is, in the cashier's words: its table or pickup code, else the source it came
// from named as the terminal knows it (a source it does not know shows as it is).
QString contextLabel(const QString& lang, const OrderSummary& order);
// A price line's name: the service's label when it gives one, else its type in the cashier's
// words (a type the terminal does not know shows as it is).
QString priceLineLabel(const QString& lang, const OrderPriceLine& line);
// The label of an add-on batch status.
QString batchStatusLabel(const QString& lang, const QString& status);

}  // namespace pos::orders_text
