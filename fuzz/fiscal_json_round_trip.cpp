// Whatever the fiscal reader accepts and the canonical writer writes reads back and writes
// again to the same bytes.
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pos::fuzz::finding;
  if (size > pos::fuzz::kMaxBodyBytes) return 0;
  constexpr qint64 budget = std::numeric_limits<qint64>::max();
  nlohmann::ordered_json value;
  try {
    value = pos::readFiscalJson(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const pos::PosFormatError&) {
    return 0;
  }
  std::string written;
  try {
    written = pos::fiscalCanonicalJsonUtf8(value, budget);
  } catch (const pos::PosStateError&) {
    return 0;  // a real number, an integer above 2^63 - 1 or nesting beyond 12 levels
  }
  nlohmann::ordered_json reread;
  try {
    reread = pos::readFiscalJson(std::string_view(written));
  } catch (const pos::PosError&) {
    finding("the canonical text does not read back");
  }
  std::string again;
  try {
    again = pos::fiscalCanonicalJsonUtf8(reread, budget);
  } catch (const pos::PosError&) {
    finding("the canonical text read back does not write again");
  }
  if (again != written) finding("writing the canonical text read back changes it");
  if (pos::fiscalCanonicalJson(value, budget).toUtf8() != QByteArray::fromStdString(written)) {
    finding("the canonical QString differs from the canonical UTF-8");
  }
  return 0;
}
