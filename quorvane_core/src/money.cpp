#include "quorvane_core/src/money.h"

#include <cstddef>

namespace pos {
namespace {

// Decodes one UTF-8 sequence at `pos`; malformed input yields U+FFFD and one byte, which
// no rule here accepts, so nothing malformed can slip through.
char32_t decodeAt(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + length > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += length;
  return value;
}

// White space removed anywhere inside typed money: ASCII controls and space, no-break space
// and the other Unicode space separators, line and paragraph separators, U+FEFF.
bool isMoneySpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Trimmed at the ends only (the terminal's trim also drops U+0085 there).
bool isTrimSpace(char32_t c) { return isMoneySpace(c) || c == 0x85; }

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(decodeAt(text, pos));
  return out;
}

std::u32string trimmed(std::u32string text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && isTrimSpace(text[start])) ++start;
  while (end > start && isTrimSpace(text[end - 1])) --end;
  return text.substr(start, end - start);
}

// Full upper-case mapping, restricted to what can end up as ASCII letters: a code is only
// kept when the result is three ASCII capitals, so other characters need no mapping.
bool appendUpper(char32_t c, std::string& out) {
  if (c >= 'a' && c <= 'z') {
    out.push_back(static_cast<char>(c - 'a' + 'A'));
    return true;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return true;
  }
  switch (c) {
    case 0x00DF:
      out += "SS";
      return true;  // sharp s
    case 0x0131:
      out += "I";
      return true;  // dotless i
    case 0x017F:
      out += "S";
      return true;  // long s
    case 0xFB00:
      out += "FF";
      return true;
    case 0xFB01:
      out += "FI";
      return true;
    case 0xFB02:
      out += "FL";
      return true;
    case 0xFB03:
      out += "FFI";
      return true;
    case 0xFB04:
      out += "FFL";
      return true;
    case 0xFB05:
    case 0xFB06:
      out += "ST";
      return true;
    default:
      return false;
  }
}

std::optional<std::string> normalizedOrNothing(std::string_view code) {
  const std::u32string text = trimmed(decode(code));
  std::string upper;
  for (char32_t c : text) {
    if (!appendUpper(c, upper)) return std::nullopt;
    if (upper.size() > 3) return std::nullopt;
  }
  if (upper.size() != 3) return std::nullopt;
  for (char c : upper)
    if (c < 'A' || c > 'Z') return std::nullopt;
  return upper;
}

bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string normalizeCurrencyCode(std::string_view code, std::string_view fallback) {
  if (auto normalized = normalizedOrNothing(code)) return *normalized;
  if (auto normalized = normalizedOrNothing(fallback)) return *normalized;
  return "EUR";
}

CurrencyMetadata currencyMetadata(std::string_view currencyCode) {
  const std::string code = normalizeCurrencyCode(currencyCode);
  if (const CurrencyMetadata* row = findCurrencyMetadata(code)) return *row;
  return kDefaultCurrencyMetadata;
}

int currencyMinorUnit(std::string_view currencyCode) {
  return currencyMetadata(currencyCode).minorUnit;
}

std::int64_t currencyMinorFactor(std::string_view currencyCode) {
  std::int64_t factor = 1;
  for (int i = 0; i < currencyMinorUnit(currencyCode); ++i) factor *= 10;
  return factor;
}

std::string minorToMajorString(std::int64_t amountMinor, std::string_view currencyCode) {
  const int digits = currencyMinorUnit(currencyCode);
  const auto factor = static_cast<std::uint64_t>(currencyMinorFactor(currencyCode));
  const bool negative = amountMinor < 0;
  // Unsigned magnitude, so the most negative amount has one too.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(amountMinor)
                                           : static_cast<std::uint64_t>(amountMinor);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / factor);
  if (digits == 0) return out;
  std::string fraction = std::to_string(magnitude % factor);
  out += '.';
  out.append(static_cast<std::size_t>(digits) - fraction.size(), '0');
  out += fraction;
  return out;
}

std::optional<std::int64_t> tryParseMajorToMinor(std::string_view text,
                                                 std::string_view currencyCode,
                                                 bool allowNegative) {
  std::u32string cleaned;
  for (char32_t c : trimmed(decode(text)))
    if (!isMoneySpace(c)) cleaned.push_back(c);
  if (cleaned.empty()) return std::nullopt;

  const bool hasComma = cleaned.find(U',') != std::u32string::npos;
  const bool hasPoint = cleaned.find(U'.') != std::u32string::npos;
  if (hasComma && !hasPoint)
    for (char32_t& c : cleaned)
      if (c == U',') c = U'.';

  // The whole text must be -?[0-9]+(\.[0-9]*)?
  std::size_t pos = 0;
  const bool negative = cleaned[0] == U'-';
  if (negative) ++pos;
  const std::size_t wholeStart = pos;
  while (pos < cleaned.size() && isAsciiDigit(cleaned[pos])) ++pos;
  const std::size_t wholeEnd = pos;
  if (wholeEnd == wholeStart) return std::nullopt;
  std::size_t fractionStart = pos;
  std::size_t fractionEnd = pos;
  if (pos < cleaned.size()) {
    if (cleaned[pos] != U'.') return std::nullopt;
    fractionStart = ++pos;
    while (pos < cleaned.size() && isAsciiDigit(cleaned[pos])) ++pos;
    fractionEnd = pos;
    if (pos != cleaned.size()) return std::nullopt;
  }
  if (negative && !allowNegative) return std::nullopt;

  const int digits = currencyMinorUnit(currencyCode);
  const std::size_t fractionLength = fractionEnd - fractionStart;
  if (fractionLength > static_cast<std::size_t>(digits)) return std::nullopt;

  // Exact accumulation that stops as soon as the bound is passed, so any length of digits
  // is refused rather than wrapped.
  std::int64_t value = 0;
  const auto push = [&value](int digit) {
    if (value > (kMaxMoneyMagnitude - digit) / 10) return false;
    value = value * 10 + digit;
    return true;
  };
  for (std::size_t i = wholeStart; i < wholeEnd; ++i)
    if (!push(static_cast<int>(cleaned[i] - U'0'))) return std::nullopt;
  for (int i = 0; i < digits; ++i) {
    const std::size_t at = fractionStart + static_cast<std::size_t>(i);
    const int digit = at < fractionEnd ? static_cast<int>(cleaned[at] - U'0') : 0;
    if (!push(digit)) return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> parseMoneyInput(std::string_view text, std::string_view currencyCode) {
  return tryParseMajorToMinor(text, currencyCode, false);
}

}  // namespace pos
