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

// The kept catalogue as a start reads it back: a binary frame, not an answer. What it accepts
// re-encodes to a frame that decodes to the same frame again.
void catalogueCacheEntry(const QByteArray& bytes) {
  const std::optional<POSCatalogCacheEntry> entry = POSCatalogCacheEntry::decode(bytes);
  if (!entry) return;
  const QByteArray encoded = entry->encode();
  const std::optional<POSCatalogCacheEntry> again = POSCatalogCacheEntry::decode(encoded);
  if (!again) pos::fuzz::finding("a re-encoded catalogue entry is refused");
  if (again->encode() != encoded) pos::fuzz::finding("a catalogue entry re-encodes unstably");
  pos::fuzz::refusalIsClean([&] { (void)entry->matchesSnapshot(*entry->tables); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  if (input.selector % 14 == 13) {
    catalogueCacheEntry(input.body());
    return 0;
  }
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
    }
  });
  return 0;
}

// Mutations that keep the input JSON (fuzz_support.h); the kept catalogue's frame is no JSON and
// gets libFuzzer's own.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return pos::fuzz::mutateJsonInput(data, size, maxSize, seed);
}
