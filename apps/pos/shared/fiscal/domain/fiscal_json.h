// The one reader of fiscal JSON, and the UTF-8 boundary of fiscal texts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace pos {

inline constexpr const char* kMalformedFiscalJsonText = "Malformed fiscal JSON";

// The deepest nesting of lists and objects a read text may have (the top value is level 1);
// deeper values cannot be kept anyway and copying them recurses once per level.
inline constexpr int kFiscalJsonMaxDepth = 64;

// Reads one whole JSON text. Integers stay integers (nothing goes through a double); PosFormatError
// "Malformed fiscal JSON" for a text that is not JSON, invalid UTF-8, an object with a repeated
// key, an escaped lone surrogate or nesting beyond kFiscalJsonMaxDepth.
nlohmann::ordered_json readFiscalJson(std::string_view utf8);
nlohmann::ordered_json readFiscalJson(const QByteArray& utf8);
nlohmann::ordered_json readFiscalJson(const QString& text);
// The same text checked as readFiscalJson checks it (the same failures), but of a top object only
// its members that are no list or object are kept, and of the objects named in `holders` their
// members that are no list or object; a top list reads as null.
nlohmann::ordered_json readFiscalJsonOutline(std::string_view utf8,
                                             std::initializer_list<std::string_view> holders);
nlohmann::ordered_json readFiscalJsonOutline(const QString& text,
                                             std::initializer_list<std::string_view> holders);

// Whether bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing beyond U+10FFFF):
// exactly the bytes that come back unchanged through a QString.
bool isFiscalStrictUtf8(std::string_view bytes);

// Of eight bytes read as one word, the high bit of each byte that is zero: the readers and
// writers of fiscal text look at eight bytes at a time.
constexpr std::uint64_t fiscalZeroBytes(std::uint64_t word) {
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((word & kLow) + kLow) | word) & ~kLow;
}

// Of eight bytes, the high bit of each that a string cannot hold as it is: a quotation mark, a
// reverse solidus, a control character or a byte beyond ASCII.
constexpr std::uint64_t fiscalUnplainBytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  return fiscalZeroBytes(word ^ (kOnes * '"')) | fiscalZeroBytes(word ^ (kOnes * '\\')) |
         fiscalZeroBytes(word & (kOnes * 0xE0)) | (word & (kOnes * 0x80));
}

// The UTF-8 form of a text for a fiscal value. An unpaired surrogate is kept in its three-byte
// form (generalised UTF-8), so the canonical writer can escape it instead of losing it.
std::string fiscalUtf8(QStringView text);

// The text of a fiscal string, every character kept (a leading U+FEFF too); the generalised
// form of an unpaired surrogate comes back as that surrogate. Bytes that are not UTF-8 become
// U+FFFD.
QString fiscalText(std::string_view utf8);

}  // namespace pos
