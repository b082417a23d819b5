// The cashier's menu and order answers as the API client hands them on: the checkout's
// mappings, the menus and tables catalogue, the verified catalogue's data, the benefit previews
// and the tables check. Each refuses with a PosFormatError or reads leniently; nothing else may
// leave it. The selector byte picks the reader.
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/data/pos_catalog_cache_entry.h"
#include "apps/pos/features/cashier/domain/cashier_benefits.h"
#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/cashier_verified_catalog.h"
#include "apps/pos/features/cashier/domain/order_submission_payload.h"
#include "apps/pos/features/checkout/domain/checkout_answer_mapping.h"
#include "apps/pos/features/refunds/domain/refund_money.h"
#include "apps/pos/shared/format/pos_json.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace pos;
using Json = nlohmann::ordered_json;

const QString kCashierCurrency = QStringLiteral("EUR");

// The menus and tables answers side by side, as a two-element list, or the one answer as both.
void buildCatalogue(const Json& answer) {
  if (answer.is_array() && answer.size() == 2) {
    (void)buildCatalogFromApi(kCashierCurrency, answer[0], answer[1]);
  } else {
    (void)buildCatalogFromApi(kCashierCurrency, answer, answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  const std::optional<Json> answer = posParseJson(input.body());
  if (!answer) return 0;
  const StrictRefundMapping refunds;
  pos::fuzz::refusalIsClean([&] {
    switch (input.selector % 14) {
      case 0:
        (void)mapCheckoutOrder(*answer, kCashierCurrency, refunds);
        break;
      case 1:
        (void)mapCheckoutBill(*answer, kCashierCurrency);
        break;
      case 2:
        (void)mapCheckoutPaymentMethods(*answer);
        break;
      case 3:
        (void)mapCheckoutFiscalPolicy(*answer);
        break;
      case 4:
        (void)mapCheckoutPaymentReceipt(*answer);
        break;
      case 5:
        (void)mapCheckoutSplitFamily(*answer, kCashierCurrency);
        break;
      case 6:
        (void)decodePaymentPreview(*answer);
        break;
      case 7:
        buildCatalogue(*answer);
        break;
      case 8:
        (void)buildCatalogFromVerified(*answer, QStringLiteral("es"));
        break;
      case 9:
        (void)CashierBenefitsPreview::fromJson(*answer);
        break;
      case 10:
        cashierCheckManualPreviewAnswer(*answer);
        break;
      case 11:
        cashierCheckAppendPreviewAnswer(*answer, 7);
        break;
      case 12:
        (void)tablePartyIsOpen(*answer, 3, 2, 1);
        break;
      case 13:
        if (const auto entry = POSCatalogCacheEntry::fromJson(*answer)) {
          (void)buildCatalogFromApi(kCashierCurrency, *entry->menus, *entry->tables);
        }
        break;
    }
  });
  return 0;
}
