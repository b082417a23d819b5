// The orders page's texts in the cashier's language.
#pragma once

#include <QString>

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
// The label of an add-on batch status.
QString batchStatusLabel(const QString& lang, const QString& status);

}  // namespace pos::orders_text
