// The service's fiscal answers as the API client hands them on: the body read by the client's
// JSON reader, then the receipt's or status's fromResponse; what a receipt keeps reads back
// through its fromStored. The selector byte picks the decoder.
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_issuance_status.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"
#include "apps/pos/shared/format/pos_json.h"
#include "fuzz/fuzz_fiscal_scope.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace pos;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  const std::optional<nlohmann::ordered_json> answer = posParseJson(input.body());
  if (!answer) return 0;
  pos::fuzz::refusalIsClean([&] {
    switch (input.selector % 7) {
      case 0:
        pos::fuzz::keptTextReadsBack(
            FiscalOriginalIngestedReceipt::fromResponse(*answer).encoded(),
            [](const QString& kept) {
              return FiscalOriginalIngestedReceipt::fromStored(kept).encoded();
            });
        break;
      case 1:
        (void)FiscalOriginalCancellationIngestedReceipt::fromResponse(*answer);
        break;
      case 2:
        pos::fuzz::keptTextReadsBack(
            FiscalOriginalStoredReceipt::fromResponse(*answer).encoded(), [](const QString& kept) {
              return FiscalOriginalStoredReceipt::fromStored(kept).encoded();
            });
        break;
      case 3: {
        const bool returned = input.selector & 0x80;
        pos::fuzz::keptTextReadsBack(
            OfflineBusinessSealReceipt::fromResponse(*answer, returned).receiptText(),
            [returned](const QString& kept) {
              return OfflineBusinessSealReceipt::fromStored(kept, returned).receiptText();
            });
      } break;
      case 4:
        (void)FiscalIssuanceStatus::fromResponse(*answer, pos::fuzz::fuzzFiscalScope(),
                                                 QStringLiteral("S001"));
        break;
      case 5:
        (void)RegisteredFiscalScope::fromResponse(*answer, QStringLiteral("G1"),
                                                  QStringLiteral("https://api.example.test"));
        break;
      case 6:
        (void)AndroidIssuerTransitionContext::fromResponse(*answer, pos::fuzz::fuzzFiscalScope())
            .toJson();
        break;
    }
  });
  return 0;
}
