// The fiscal JSON reader alone: any bytes are read or refused as "Malformed fiscal JSON", and it
// reads as nlohmann's own reader does, value for value, refusing on top only a repeated key or
// nesting beyond its limit.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "fuzz/fuzz_support.h"

namespace {

using Json = nlohmann::ordered_json;

// nlohmann's reading of the text, with what the fiscal reader refuses on top of it.
struct LibraryReading {
  std::optional<Json> value;
  bool repeatedKey = false;
  int deepest = 0;
};

LibraryReading readWithLibrary(std::string_view text) {
  LibraryReading reading;
  std::vector<std::set<std::string>> objects;
  int open = 0;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        objects.emplace_back();
        reading.deepest = std::max(reading.deepest, ++open);
        break;
      case Json::parse_event_t::array_start:
        reading.deepest = std::max(reading.deepest, ++open);
        break;
      case Json::parse_event_t::object_end:
        objects.pop_back();
        --open;
        break;
      case Json::parse_event_t::array_end:
        --open;
        break;
      case Json::parse_event_t::key:
        if (!objects.back().insert(parsed.get<std::string>()).second) reading.repeatedKey = true;
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, false);
  if (!value.is_discarded()) reading.value = std::move(value);
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pos::fuzz::finding;
  if (size > pos::fuzz::kMaxBodyBytes) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Json> fiscal;
  try {
    fiscal = pos::readFiscalJson(text);
  } catch (const pos::PosFormatError&) {
  }
  // nlohmann's reader recurses once a level: only texts it reads without running out of stack.
  if (size > 65536) return 0;
  const LibraryReading library = readWithLibrary(text);
  if (fiscal) {
    // Every accepted string is UTF-8: the product's compact writer must take it.
    (void)fiscal->dump();
    if (!library.value) finding("the fiscal reader accepts what nlohmann refuses");
    if (*fiscal != *library.value) finding("the fiscal reader reads another value");
  } else if (library.value && !library.repeatedKey && library.deepest <= pos::kFiscalJsonMaxDepth &&
             text.find('\0') == std::string_view::npos) {
    // nlohmann ends its input at a NUL byte and ignores what follows; the fiscal reader refuses.
    finding("the fiscal reader refuses what nlohmann reads");
  }
  return 0;
}
