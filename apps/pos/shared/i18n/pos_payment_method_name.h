// The name a cashier reads for a payment method. A restaurant may name its methods as it likes;
// the stock methods arrive with their stock name (or none), which is shown in the cashier's
// language instead.
#pragma once

#include <QString>
#include <QStringView>

namespace pos {

// `displayName` as the service gave it, unless it is empty, the code itself or a stock name of
// a method the terminal knows ("cash", "card", "wallet_qr", "manual_bank_transfer",
// "external_terminal"):
// then that method's name in `langCode`. Without a code, a stock name alone is recognised. Empty
// when nothing names the method.
QString posPaymentMethodName(QStringView langCode, const QString& code, const QString& displayName);

}  // namespace pos
