// The service's checkout answers turned into checkout values. Most fields are read leniently
// (a missing or malformed field gives 0 or the empty text); the money that decides whether an
// order is collected as a whole, the prepayment refund figures and the payment preview are
// read strictly. Every refusal is a PosFormatError with a fixed English text, and an answer of
// the wrong shape (an object where a list belongs) is refused as "Unreadable checkout answer";
// nothing is returned half mapped.
#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/checkout_payment.h"

namespace pos {

class CheckoutRefundMapping;

// `refunds` reads each element of "payment_facts" with the order's currency.
CheckoutOrder mapCheckoutOrder(const nlohmann::ordered_json& answer,
                               const QString& fallbackCurrency,
                               const CheckoutRefundMapping& refunds);
CheckoutBill mapCheckoutBill(const nlohmann::ordered_json& answer, const QString& fallbackCurrency);
QList<CheckoutPaymentMethod> mapCheckoutPaymentMethods(const nlohmann::ordered_json& answer);
CheckoutFiscalPolicy mapCheckoutFiscalPolicy(const nlohmann::ordered_json& answer);
CheckoutPaymentReceipt mapCheckoutPaymentReceipt(const nlohmann::ordered_json& answer);
CheckoutSplitFamily mapCheckoutSplitFamily(const nlohmann::ordered_json& answer,
                                           const QString& fallbackCurrency);
CheckoutPaymentPreview decodePaymentPreview(const nlohmann::ordered_json& answer);

// The lenient integer reader, shared with the repository's own answer checks: a number
// truncated (clamped to 64 bits), else the text form parsed as a decimal integer, else 0.
qint64 checkoutLenientInt(const nlohmann::ordered_json& object, const char* key);

}  // namespace pos
