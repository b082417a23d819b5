#include "apps/pos/shared/i18n/pos_payment_method_name.h"

#include <gtest/gtest.h>

#include "tests/apps/pos/shared/i18n/qstring_printer.h"

namespace pos {
namespace {

// A stock method, named by the service with its stock name in any language, by its code or
// not at all, reads in the cashier's language; a restaurant's own name stays as it is.
TEST(PosPaymentMethodName, StockNamesReadInTheCashiersLanguage) {
  struct Case {
    const char* lang;
    const char* code;
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"zh-CN", "cash", "Cash", "现金"},
      {"es", "cash", "Cash", "Efectivo"},
      {"en", "cash", "Efectivo", "Cash"},
      {"zh-CN", " CARD ", "", "银行卡"},
      {"es", "card", "card", "Tarjeta"},
      {"zh-CN", "manual_bank_transfer", "Bank transfer", "银行转账"},
      {"en", "external_terminal", "", "Card terminal"},
      {"fr", "cash", "现金", "Cash"},
      // The restaurant's own names and unknown methods.
      {"zh-CN", "card", "Visa / Mastercard", "Visa / Mastercard"},
      {"zh-CN", "cash", " Caja 2 ", "Caja 2"},
      {"zh-CN", "wallet_qr", "Wallet", "钱包"},
      {"es", "wallet_qr", "", "Monedero"},
      {"zh-CN", "bizum", "", ""},
      // Without a code (a name kept from a payment), a stock name alone is recognised.
      {"zh-CN", "", "Card", "银行卡"},
      {"zh-CN", "", "Wallet", "钱包"},
      {"zh-CN", "", "Cash", "现金"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posPaymentMethodName(QString::fromLatin1(c.lang), QString::fromUtf8(c.code),
                                   QString::fromUtf8(c.name)),
              QString::fromUtf8(c.shown))
        << c.lang << " " << c.code << " " << c.name;
}

}  // namespace
}  // namespace pos
