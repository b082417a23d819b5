// The fiscal JSON reader alone: any bytes are read or refused as "Malformed fiscal JSON".
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > pos::fuzz::kMaxBodyBytes) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const nlohmann::ordered_json value = pos::readFiscalJson(text);
    // Every accepted string is UTF-8: the product's compact writer must take it.
    (void)value.dump();
  } catch (const pos::PosFormatError&) {
  }
  return 0;
}
