// The offline conflict readers accept any JSON: an answer of any shape reads as a value, and
// any exception that leaves them, the product's own included, is a finding.
#include <nlohmann/json.hpp>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"
#include "apps/pos/shared/format/pos_json.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  const std::optional<nlohmann::ordered_json> answer = pos::posParseJson(input.body());
  if (!answer) return 0;
  switch (input.selector % 5) {
    case 0:
      (void)pos::OfflineConflictRecord::fromJson(*answer);
      break;
    case 1:
      (void)pos::OfflineConflictSummary::fromJson(*answer);
      break;
    case 2:
      (void)pos::OfflineOperationDetail::fromJson(*answer);
      break;
    case 3:
      (void)pos::OfflineConflictDetail::fromJson(*answer);
      break;
    case 4:
      (void)pos::OfflineConflictPage::fromJson(*answer);
      break;
  }
  return 0;
}
