/*
 * Writes JSON in a compact and a sorted canonical form, and parses text after checks on its raw
 * bytes. The canonical writer walks arrays and objects itself and leaves strings, integers,
 * booleans and null to posCompactJson, so both forms write those alike. A value from posParseJson
 * enters that recursive walk at most 64 levels deep; one built in code has no such check.
 */
#include "apps/pos/shared/format/pos_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace pos {

std::string posCompactJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

namespace {

// Appends to out as it goes, so a false return leaves a partial text there; posCanonicalJson then
// drops it.
bool writeCanonical(const nlohmann::ordered_json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::vector<std::pair<QString, const nlohmann::ordered_json*>> entries;
      entries.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Keys are converted because the order differs from that of UTF-8 bytes: U+1F600 starts
        // with the surrogate D83D and sorts before U+FF01, though its bytes sort after. The values
        // are only pointed to, not copied.
        entries.emplace_back(QString::fromStdString(it.key()), &it.value());
      }
      // QString compares by UTF-16 code units.
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : entries) {
        if (!first) out.push_back(',');
        first = false;
        out += nlohmann::ordered_json(key.toStdString()).dump();
        out.push_back(':');
        if (!writeCanonical(*item, out)) return false;
      }
      out.push_back('}');
      return true;
    }
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!writeCanonical(item, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    // A double is refused even when whole: 2.0 gives no canonical form, while the integer 2 does.
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return false;
    default:
      out += posCompactJson(value);
      return true;
  }
}

// Counted on the text before parsing: a deeper value parses, but writing it out again or
// copying it recurses once per level and overflows the stack.
bool nestingWithin(const QByteArray& text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside a string do not count, so ["[["] has depth 1. A backslash shields the next
    // character, which keeps an escaped quote from ending the string.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      // Surplus closers can take the depth below zero; the parser refuses such a text afterwards.
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> posCanonicalJson(const nlohmann::ordered_json& value) {
  std::string out;
  if (!writeCanonical(value, out)) return std::nullopt;
  return out;
}

std::optional<nlohmann::ordered_json> posParseJson(const QByteArray& text) {
  // nlohmann's reader ends its input at a NUL byte and ignores what follows it; no JSON text holds
  // one.
  if (text.contains('\0')) return std::nullopt;
  if (!nestingWithin(text, kPosJsonMaxDepth)) return std::nullopt;
  // With exceptions turned off, malformed text comes back as a discarded value instead of a throw.
  auto parsed = nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(),
                                              nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace pos
