/*
 * Matches a payment method against a small table of stock methods and returns either the
 * translated stock name or the trimmed name it was given.
 */
#include "apps/pos/shared/i18n/pos_payment_method_name.h"

#include <array>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

struct StockMethod {
  const char* code;
  const char* en;
  const char* es;
  const char* zh;
};

// Codes must be lower case, because the incoming code is lowered before the exact comparison.
constexpr std::array<StockMethod, 5> kStock = {{
    {"cash", "Cash", "Efectivo", "现金"},
    {"card", "Card", "Tarjeta", "银行卡"},
    {"wallet_qr", "Wallet", "Monedero", "钱包"},
    {"manual_bank_transfer", "Bank transfer", "Transferencia bancaria", "银行转账"},
    {"external_terminal", "Card terminal", "Datáfono", "刷卡终端"},
}};

// Accepts a stock name in any of the three languages, or the code itself, ignoring case.
bool isStockName(const StockMethod& method, const QString& name) {
  for (const char* stock : {method.en, method.es, method.zh, method.code})
    if (name.compare(QString::fromUtf8(stock), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

QString posPaymentMethodName(QStringView langCode, const QString& code,
                             const QString& displayName) {
  const QString name = posTrim(displayName);
  const QString key = posTrim(code).toLower();
  for (const StockMethod& method : kStock) {
    // Code "cash" with no name or with "Efectivo" is translated; with "Caja" the name stays.
    // Without a code, "tarjeta" finds the card method, while an empty name matches nothing.
    const bool same = key.isEmpty() ? !name.isEmpty() && isStockName(method, name)
                                    : key == QLatin1String(method.code) &&
                                          (name.isEmpty() || isStockName(method, name));
    if (same)
      return posAdhocTextForLang(langCode, QString::fromUtf8(method.en),
                                 QString::fromUtf8(method.es), QString::fromUtf8(method.zh));
  }
  return name;
}

}  // namespace pos
