/*
 * Writes JSON values as one canonical text, hashes it, and builds the scope, registration and
 * command types on top. writeValue fills a per-thread buffer for withCanonicalText, and
 * fingerprints, scope equality and kept copies all come from that text, so key order does not
 * affect them. The two direct string writers and CanonicalTextCheck, which accepts text only in
 * the writer's form, repeat its escape rules, so a change to one must be made in all.
 * Registrations and commands keep text and parse it again for their readers. The buffer and the
 * last scope's texts are thread-local, hence no locks.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

#include <openssl/evp.h>

#include <QUrl>
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_canonical_check.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Shared by the canonical writer and CanonicalTextCheck, which both count the top value as 0:
// depth 12 passes and 13 fails. Were the two to differ, the check would refuse texts the writer
// makes, or the reverse.
constexpr int kMaxCanonicalDepth = 12;

[[noreturn]] void failNesting() {
  throw PosStateError(QStringLiteral("Fiscal snapshot nesting exceeds budget"));
}
// Also raised for malformed UTF-8 and binary values, so the message does not by itself prove that
// a number was at fault.
[[noreturn]] void failNotInteger() {
  throw PosStateError(QStringLiteral("Fiscal snapshot requires integer monetary values"));
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the generalised UTF-8 sequence at `i` (a surrogate may stand alone in its
// three-byte form, but a pair must be one four-byte sequence), or 0 when it is not one.
size_t sequenceLength(std::string_view s, size_t i) {
  const size_t n = s.size();
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only spell characters below 0x80 in a longer
  // form. They fall through to the final 0, as does a continuation byte with no lead.
  if (c >= 0xC2 && c <= 0xDF) return i + 1 < n && isContinuation(at(i + 1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The bound is tested before the bytes are read, so a text cut off inside a character gives 0
    // and no read past its end.
    if (i + 2 >= n || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2))) return 0;
    if (c == 0xE0 && at(i + 1) < 0xA0) return 0;  // overlong
    // ED A0 80 alone gives 3, but followed by ED B0 80 it gives 0, because that pair has a
    // four-byte form. Accepting both would allow two spellings of one character.
    if (c == 0xED && at(i + 1) >= 0xA0 && at(i + 1) <= 0xAF && i + 5 < n && at(i + 3) == 0xED &&
        at(i + 4) >= 0xB0) {
      return 0;  // a surrogate pair split in two
    }
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (i + 3 >= n || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)) ||
        !isContinuation(at(i + 3))) {
      return 0;
    }
    if (c == 0xF0 && at(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && at(i + 1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Checks nothing itself: `length` must come from sequenceLength for the same position. Example: E2
// 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
char32_t decodeAt(std::string_view s, size_t i, size_t length) {
  const auto at = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (length) {
    case 1:
      return at(i);
    case 2:
      return ((at(i) & 0x1F) << 6) | (at(i + 1) & 0x3F);
    case 3:
      return ((at(i) & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
    default:
      return ((at(i) & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
             (at(i + 3) & 0x3F);
  }
}

// For object keys, which must be well formed before utf16Less decodes them. String values do not
// pass here, since writeString checks them as it writes.
void requireText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t length = sequenceLength(s, i);
    if (length == 0) failNotInteger();
    i += length;
  }
}

constexpr char kHex[] = "0123456789abcdef";

char* writeUnitEscape(char* at, unsigned unit) {
  *at++ = '\\';
  *at++ = 'u';
  *at++ = kHex[(unit >> 12) & 0xF];
  *at++ = kHex[(unit >> 8) & 0xF];
  *at++ = kHex[(unit >> 4) & 0xF];
  *at++ = kHex[unit & 0xF];
  return at;
}

void appendUnitEscape(std::string& out, unsigned unit) {
  char escaped[6];
  out.append(escaped, static_cast<size_t>(writeUnitEscape(escaped, unit) - escaped));
}

// The letter after the reverse solidus of a character with a short escape, or 0.
constexpr char shortEscape(unsigned c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case 0x08:
      return 'b';
    case 0x09:
      return 't';
    case 0x0A:
      return 'n';
    case 0x0C:
      return 'f';
    case 0x0D:
      return 'r';
    default:
      return 0;
  }
}

// A quotation mark, reverse solidus or control character as the canonical writer escapes it.
void appendEscaped(std::string& out, unsigned c) {
  if (const char code = shortEscape(c)) {
    out.push_back('\\');
    out.push_back(code);
  } else {
    appendUnitEscape(out, c);
  }
}

// 0x7F and bytes from 0x80 up need no escape here; lone surrogates are dealt with apart by the
// writers.
bool needsEscape(unsigned c) { return c < 0x20 || c == '"' || c == '\\'; }

// Past the plain bytes of a string from `i`, eight at a time: to the first byte that is not plain
// or to the last whole word.
size_t skipPlainWords(std::string_view s, size_t i) {
  // The lowest set bit stands for the first byte in memory only on a little-endian machine.
  // Elsewhere `i` comes back unchanged and the callers go on byte by byte, with the same result.
  if constexpr (std::endian::native == std::endian::little) {
    // `i` must not be past the end, since the unsigned subtraction would wrap to a huge count.
    while (s.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (const std::uint64_t unplain = fiscalUnplainBytes(word)) {
        // Turns a bit position into a byte position: a lowest set bit of 23 means byte 2 of the
        // word.
        return i + static_cast<size_t>(std::countr_zero(unplain)) / 8;
      }
      i += 8;
    }
  }
  return i;
}

// Only the quotation mark, the reverse solidus, control characters and unpaired surrogates
// are escaped; everything else is written as its UTF-8 bytes.
void writeString(std::string& out, std::string_view s) {
  out.push_back('"');
  // `start` is the first byte not yet copied. Plain runs are appended in one piece when an escape
  // or the end is reached, so every escape has to flush first and then move `start` past itself.
  size_t start = 0;
  size_t i = 0;
  const auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    i = skipPlainWords(s, i);
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t length = sequenceLength(s, i);
      if (length == 0) failNotInteger();
      if (length == 3 && c == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
        flush();
        appendUnitEscape(out, static_cast<unsigned>(decodeAt(s, i, 3)));
        i += 3;
        start = i;
        continue;
      }
      i += length;
      continue;
    }
    flush();
    appendEscaped(out, c);
    ++i;
    start = i;
  }
  flush();
  out.push_back('"');
}

// Yields the UTF-16 code units of a generalised UTF-8 text from a code point boundary on.
class Utf16Units {
 public:
  Utf16Units(std::string_view s, size_t at) : s_(s), at_(at) {}
  bool next(char16_t& unit) {
    // The second half of a pair waits in trail_ and is handed out before any more text is read.
    if (trail_ != 0) {
      unit = trail_;
      trail_ = 0;
      return true;
    }
    if (at_ >= s_.size()) return false;
    size_t length = sequenceLength(s_, at_);
    if (length == 0) length = 1;  // texts are checked before they are sorted
    const char32_t cp = decodeAt(s_, at_, length);
    at_ += length;
    if (cp >= 0x10000) {
      // Example: U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten
      // bits 0x200 give DE00.
      unit = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      trail_ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit = static_cast<char16_t>(cp);
    }
    return true;
  }

 private:
  std::string_view s_;
  size_t at_;
  char16_t trail_ = 0;
};

// UTF-16 order differs from the byte order of UTF-8 only past the first differing byte, where
// a character above U+FFFF sorts before U+E000..U+FFFF; so compare bytes up to there.
bool utf16Less(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < common && a[i] == b[i]) ++i;
  // One text begins with the other, so the shorter sorts first. Equal texts give false, which
  // std::sort requires and which lets CanonicalTextCheck refuse a repeated key.
  if (i == common) return a.size() < b.size();
  // Two ASCII characters, or one and the lead of a longer one, sort as their bytes do.
  const auto x = static_cast<unsigned char>(a[i]);
  const auto y = static_cast<unsigned char>(b[i]);
  if (x < 0x80 || y < 0x80) return x < y;
  while (i > 0 && isContinuation(static_cast<unsigned char>(a[i]))) --i;
  // `i` has been moved back to a lead byte. The bytes before the first difference are the same in
  // both texts, so it is a character boundary in both.
  Utf16Units left(a, i);
  Utf16Units right(b, i);
  for (;;) {
    char16_t x = 0;
    char16_t y = 0;
    const bool hasX = left.next(x);
    const bool hasY = right.next(y);
    if (!hasX || !hasY) return !hasX && hasY;
    // Example: U+FF00 begins with EF and U+1F600 with F0, so bytes would put U+FF00 first; by
    // units D83D is below FF00 and U+1F600 comes first.
    if (x != y) return x < y;
  }
}

// How a value is written: the canonical form sorts every object's keys and stops 12 levels below
// the top; the ordered form keeps each object's own order.
struct WriteRules {
  bool sortKeys;
  int maxDepth;
};
constexpr WriteRules kCanonicalRules{true, kMaxCanonicalDepth};
// Key order shows in this form, so two equal objects filled in a different order give different
// texts; the fingerprints use the canonical rules instead.
constexpr WriteRules kOrderedRules{false, kFiscalJsonMaxDepth};

// Writes without blanks and calls itself one level deeper for each member. The depth test comes
// first, so the recursion is bounded by the rules' maxDepth.
void writeValue(std::string& out, const Json& value, int depth, const WriteRules& rules) {
  if (depth > rules.maxDepth) failNesting();
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      // The longest output is 20 characters, for -9223372036854775808, so the conversion cannot
      // run out of room and its error code needs no test.
      std::array<char, 24> digits{};
      std::to_chars_result written{};
      if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // 9223372036854775807 is the largest number written. One more would still fit the unsigned
        // type, but not the signed 64-bit range that CanonicalTextCheck::integer accepts.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          failNotInteger();
        }
        written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
      } else {
        written =
            std::to_chars(digits.data(), digits.data() + digits.size(), value.get<std::int64_t>());
      }
      out.append(digits.data(), written.ptr);
      return;
    }
    case Json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        writeValue(out, item, depth + 1, rules);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      // The entries point into `value`: sorting moves pointers and views, and no key or member is
      // copied.
      std::vector<std::pair<std::string_view, const Json*>> entries;
      entries.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Has to come before the sort, because the comparison decodes the keys and relies on their
        // being well formed.
        requireText(it.key());
        entries.emplace_back(it.key(), &it.value());
      }
      if (rules.sortKeys) {
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return utf16Less(a.first, b.first); });
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : entries) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, key);
        out.push_back(':');
        writeValue(out, *item, depth + 1, rules);
      }
      out.push_back('}');
      return;
    }
    // A float is refused even when it is whole, such as 12.0, so no text depends on how a fraction
    // would be printed.
    case Json::value_t::number_float:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      failNotInteger();
  }
  failNotInteger();
}

// Hands the checked canonical text to `use`. The text is written into a buffer that keeps its
// capacity between calls on the same thread: growing a fresh string to a few MiB costs more in
// page faults and copies than writing it.
template <typename Use>
auto withCanonicalText(const Json& value, qint64 maxBytes, Use use,
                       const WriteRules& rules = kCanonicalRules) {
  constexpr size_t kKeptCapacity = 16 * 1024 * 1024;
  thread_local std::string buffer;
  // Cleared at the start, not the end: a call that threw halfway leaves part of its text behind.
  buffer.clear();
  writeValue(buffer, value, 0, rules);
  // Measured once the whole text is written, so the budget limits what is handed on and not the
  // work done. A size equal to the budget passes.
  if (static_cast<qint64>(buffer.size()) > maxBytes) {
    throw PosStateError(QStringLiteral("Fiscal snapshot exceeds budget"));
  }
  // The view is good only during this call, so `use` must return something that owns its data, as
  // the callers here do with strings and digests.
  auto result = use(std::string_view(buffer));
  // Swapping with an empty string gives the memory back, which clear() would not do. One huge
  // value thus does not hold its buffer for the life of the thread.
  if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
  return result;
}

// The order binds three places: this list, the argument order used in fromJson and the list in
// scopeFields. A field moved in one alone would be saved under another's key.
const char* const kScopeKeys[] = {
    "server_origin",           "merchant_no",     "restaurant_no",         "terminal_no",
    "installation_generation", "installation_no", "issuer_tax_identifier", "environment"};

}  // namespace

bool isBareHttpsOrigin(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    return false;
  }
  if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
  // An empty path or a single slash passes and anything longer fails. The port is not looked at,
  // so an origin may carry one.
  if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return false;
  // An empty user information ("https://@host") leaves no trace in QUrl's parts.
  const qsizetype authorityStart = text.indexOf(QLatin1String("//"));
  if (authorityStart < 0) return false;
  const QString afterScheme = text.mid(authorityStart + 2);
  qsizetype authorityEnd = afterScheme.size();
  // The authority ends at whichever of the three marks comes first, or at the end of the text when
  // none is there.
  for (const QChar end : {u'/', u'?', u'#'}) {
    const qsizetype at = afterScheme.indexOf(end);
    if (at >= 0) authorityEnd = std::min(authorityEnd, at);
  }
  return !afterScheme.left(authorityEnd).contains(u'@');
}

void appendFiscalCanonicalString(std::string& out, QStringView text) {
  const char16_t* units = text.utf16();
  const qsizetype size = text.size();
  // The written length first, then the bytes in place: no intermediate copy, no growth.
  size_t length = 2;
  // This pass and the writing pass must take the same branch for every unit, or the bytes would
  // not fit the room made for them. Example: a, a quotation mark and é take 1 + 2 + 2 bytes, 7
  // with the enclosing marks.
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      length += !needsEscape(u) ? 1 : shortEscape(u) ? 2 : 6;
    } else if (u < 0x800) {
      length += 2;
    } else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
      length += 4;
      ++i;
    } else {
      // An unpaired surrogate is written as a six-byte escape; the other units from 0x800 up take
      // three bytes.
      length += QChar::isSurrogate(u) ? 6 : 3;
    }
  }
  const size_t from = out.size();
  out.resize(from + length);
  // Taken after the resize, which may move the string's memory. `from` is an offset and so stays
  // good.
  char* at = out.data() + from;
  *at++ = '"';
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      if (!needsEscape(u)) {
        *at++ = static_cast<char>(u);
      } else if (const char code = shortEscape(u)) {
        *at++ = '\\';
        *at++ = code;
      } else {
        at = writeUnitEscape(at, u);
      }
    } else if (u < 0x800) {
      *at++ = static_cast<char>(0xC0 | (u >> 6));
      *at++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
      const char32_t cp = QChar::surrogateToUcs4(u, units[i + 1]);
      // The low half has been used up together with the high one; without this step it would be
      // written again as unpaired.
      ++i;
      *at++ = static_cast<char>(0xF0 | (cp >> 18));
      *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (QChar::isSurrogate(u)) {
      at = writeUnitEscape(at, u);  // unpaired
    } else {
      *at++ = static_cast<char>(0xE0 | (u >> 12));
      *at++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  *at = '"';
}

namespace {

// The bytes an escape adds to a byte of well-formed UTF-8: one for a short escape, five for
// \u00XX, none for a byte written as it is; and the letter of a short escape.
constexpr std::array<unsigned char, 256> kCanonicalEscapeExtra = [] {
  std::array<unsigned char, 256> extra{};
  for (unsigned c = 0; c < 0x20; ++c) extra[c] = shortEscape(c) ? 1 : 5;
  extra['"'] = 1;
  extra['\\'] = 1;
  return extra;
}();
constexpr std::array<char, 256> kCanonicalEscapeLetter = [] {
  std::array<char, 256> letter{};
  for (unsigned c = 0; c < 256; ++c) letter[c] = shortEscape(c);
  return letter;
}();

}  // namespace

// Does not check its input: bytes from 0x80 up are copied as they stand, where writeString would
// throw or escape a surrogate. The caller has to pass well-formed UTF-8.
void appendFiscalCanonicalUtf8(std::string& out, std::string_view utf8) {
  // Multiplying by a byte repeats it in all eight places: kOnes * 0x22 is 0x2222222222222222.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  // The written length first: eight bytes at a time, quotation marks and reverse solidi
  // counted, a word with a control character byte by byte.
  size_t extra = 0;
  size_t i = 0;
  for (; size - i >= 8; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    // The mask leaves zero just for bytes below 0x20: 0x1F & 0xE0 is 0, while 0x20 & 0xE0 is 0x20.
    if (fiscalZeroBytes(word & (kOnes * 0xE0)) != 0) {
      for (size_t k = i; k < i + 8; ++k) extra += kCanonicalEscapeExtra[bytes[k]];
      continue;
    }
    // The exclusive or turns a matching byte into zero, so one test for zero bytes serves both
    // characters.
    const std::uint64_t marks =
        fiscalZeroBytes(word ^ (kOnes * '"')) | fiscalZeroBytes(word ^ (kOnes * '\\'));
    // The shift leaves 1 in the place of each marked byte, and the product adds all eight places
    // up in the top byte: three marks give 3. The sum is at most 8, so nothing carries over. Byte
    // order plays no part in a count, so this pass needs no endian test.
    extra += static_cast<size_t>(((marks >> 7) * kOnes) >> 56);  // one per marked byte
  }
  for (; i < size; ++i) extra += kCanonicalEscapeExtra[bytes[i]];

  // Runs between escapes copied whole, a short one as sixteen bytes (the buffer has room for them
  // until the end is cut back); in a word without a control character each marked byte is found
  // from its bit.
  constexpr size_t kShortRun = 16;
  const size_t from = out.size();
  // Each input byte, the bytes escapes add, and the two enclosing marks: five bytes with one
  // quotation mark among them make 5 + 1 + 2 = 8.
  const size_t written = size + extra + 2;
  out.resize(from + written + kShortRun);
  char* at = out.data() + from;
  *at++ = '"';
  size_t run = 0;
  const auto flush = [&](size_t upTo) {
    const size_t length = upTo - run;
    // A fixed sixteen-byte copy is allowed only while sixteen input bytes remain from `run`, or it
    // would read past the end. What it copies beyond the run is overwritten by the next write or
    // cut off at the end.
    if (length <= kShortRun && size - run >= kShortRun) {
      std::memcpy(at, bytes + run, kShortRun);
    } else {
      std::memcpy(at, bytes + run, length);
    }
    at += length;
    run = upTo;
  };
  // Must be called with rising positions, because flush copies everything from the last escape up
  // to `k`.
  const auto escapeAt = [&](size_t k) {
    flush(k);
    const unsigned char c = bytes[k];
    if (const char letter = kCanonicalEscapeLetter[c]) {
      *at++ = '\\';
      *at++ = letter;
    } else {
      at = writeUnitEscape(at, c);
    }
    run = k + 1;
  };
  i = 0;
  // With nothing to escape the second scan is skipped, and the final flush copies the whole text
  // as one run.
  if (extra != 0) {
    for (; size - i >= 8; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      // A mark's bit gives the byte's place only in little-endian order, and a word with a control
      // character needs the table; both cases go byte by byte.
      if (std::endian::native != std::endian::little ||
          fiscalZeroBytes(word & (kOnes * 0xE0)) != 0) {
        for (size_t k = i; k < i + 8; ++k) {
          if (kCanonicalEscapeExtra[bytes[k]] != 0) escapeAt(k);
        }
        continue;
      }
      // Clearing the lowest set bit each time visits the marked bytes in text order, as escapeAt
      // needs.
      for (std::uint64_t marks =
               fiscalZeroBytes(word ^ (kOnes * '"')) | fiscalZeroBytes(word ^ (kOnes * '\\'));
           marks != 0; marks &= marks - 1) {
        escapeAt(i + static_cast<size_t>(std::countr_zero(marks)) / 8);
      }
    }
    for (; i < size; ++i) {
      if (kCanonicalEscapeExtra[bytes[i]] != 0) escapeAt(i);
    }
  }
  flush(size);
  *at = '"';
  // Drops the spare bytes kept for the wide copies; `written` already counts the closing mark.
  out.resize(from + written);
}

std::string fiscalCanonicalJsonUtf8(const nlohmann::ordered_json& value, qint64 maxBytes) {
  return withCanonicalText(value, maxBytes,
                           [](std::string_view text) { return std::string(text); });
}

// Lone surrogates are plain ASCII escapes in the written text, so the conversion from UTF-8 has
// nothing malformed to replace.
QString fiscalCanonicalJson(const nlohmann::ordered_json& value, qint64 maxBytes) {
  return withCanonicalText(value, maxBytes, [](std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  });
}

// Has no size limit, but depth, floats and malformed text are refused as in the canonical form.
std::string fiscalOrderedJsonUtf8(const nlohmann::ordered_json& value) {
  return withCanonicalText(
      value, std::numeric_limits<qint64>::max(),
      [](std::string_view text) { return std::string(text); }, kOrderedRules);
}

QString fiscalOrderedJson(const nlohmann::ordered_json& value) {
  return withCanonicalText(
      value, std::numeric_limits<qint64>::max(),
      [](std::string_view text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
      },
      kOrderedRules);
}

std::array<unsigned char, 32> fiscalSha256(std::string_view bytes) {
  // Fetched once: EVP_sha256() makes every digest look the algorithm up again.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  // A failed fetch leaves the static pointer null for the life of the process, so later calls
  // throw here too. The null test stands first so that EVP_Digest is not reached with it.
  if (!sha256 ||
      EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256, nullptr) != 1 ||
      length != digest.size()) {
    throw PosStateError(QStringLiteral("SHA-256 is not available"));
  }
  return digest;
}

QString fiscalSha256Hex(std::string_view bytes) {
  const std::array<unsigned char, 32> digest = fiscalSha256(bytes);
  QString out;
  out.reserve(64);
  for (const unsigned char byte : digest) {
    // High half first, so the byte 0x0A gives "0a" and the 32 bytes give 64 lower-case digits.
    out += QLatin1Char(kHex[byte >> 4]);
    out += QLatin1Char(kHex[byte & 0xF]);
  }
  return out;
}

// Hashes the canonical bytes while they are still in the buffer, without a copy. Values that
// differ in key order alone share a fingerprint; a changed list order gives another.
QString fiscalSnapshotFingerprint(const nlohmann::ordered_json& value, qint64 maxBytes) {
  return withCanonicalText(value, maxBytes,
                           [](std::string_view text) { return fiscalSha256Hex(text); });
}

void validateFiscalReference(const QString& reference) {
  if (!isFiscalReference(reference)) {
    throw PosStateError(QStringLiteral("Invalid local fiscal reference"));
  }
}

QString fiscalCoreEnvironmentName(FiscalCoreEnvironment environment) {
  return environment == FiscalCoreEnvironment::test ? QStringLiteral("test")
                                                    : QStringLiteral("production");
}

// Stores the fields unchecked. fromJson runs validate() on its result; code that builds a scope
// directly has to call it itself.
LocalFiscalScope::LocalFiscalScope(QString serverOrigin, QString merchantNo, QString restaurantNo,
                                   QString terminalNo, QString installationGeneration,
                                   QString installationNo, QString issuerTaxIdentifier,
                                   QString environment)
    : serverOrigin_(std::move(serverOrigin)),
      merchantNo_(std::move(merchantNo)),
      restaurantNo_(std::move(restaurantNo)),
      terminalNo_(std::move(terminalNo)),
      installationGeneration_(std::move(installationGeneration)),
      installationNo_(std::move(installationNo)),
      issuerTaxIdentifier_(std::move(issuerTaxIdentifier)),
      environment_(std::move(environment)) {}

LocalFiscalScope LocalFiscalScope::fromJson(const nlohmann::ordered_json& map) {
  const auto invalid = [] { return PosFormatError(QStringLiteral("Invalid saved fiscal scope")); };
  // The right number of members, with each expected key found below, means that no other key can
  // be present.
  if (!map.is_object() || map.size() != std::size(kScopeKeys)) throw invalid();
  std::array<QString, std::size(kScopeKeys)> fields;
  for (size_t i = 0; i < std::size(kScopeKeys); ++i) {
    const auto found = map.find(kScopeKeys[i]);
    if (found == map.end() || !found->is_string()) throw invalid();
    fields[i] = fiscalText(found->get_ref<const std::string&>());
  }
  LocalFiscalScope scope(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                         fields[6], fields[7]);
  // Errors of shape above are PosFormatError, while a well-formed scope with unacceptable contents
  // raises PosStateError from here.
  scope.validate();
  return scope;
}

namespace {

// The scope's fields in the order of its keys.
std::array<const QString*, std::size(kScopeKeys)> scopeFields(const LocalFiscalScope& scope) {
  // The pointers lead into `scope` itself, so the list must not outlive it.
  return {&scope.serverOrigin(),           &scope.merchantNo(),
          &scope.restaurantNo(),           &scope.terminalNo(),
          &scope.installationGeneration(), &scope.installationNo(),
          &scope.issuerTaxIdentifier(),    &scope.environment()};
}

}  // namespace

nlohmann::ordered_json LocalFiscalScope::toJson() const {
  Json json = Json::object();
  const std::array<const QString*, std::size(kScopeKeys)> values = scopeFields(*this);
  for (size_t i = 0; i < std::size(kScopeKeys); ++i) json[kScopeKeys[i]] = fiscalUtf8(*values[i]);
  return json;
}

namespace {

// A terminal proves row after row of one installation's scope, each check asking it for its
// canonical text and key again: what the last scope a thread asked for gave is kept, compared
// field by field before it is used.
struct LocalFiscalScopeTexts {
  std::array<QString, std::size(kScopeKeys)> fields;
  // Set only after validate() has passed. A scope that fails stays unmarked and is checked, and
  // refused, again at the next call.
  bool valid = false;
  // Empty means not yet worked out; no canonical object is empty, since it has at least its
  // braces. The same test serves `key`, which is 64 digits once filled.
  QString canonical;
  QString key;
};

// Room for one scope per thread: no lock is needed, but a thread that alternates between two
// scopes works the texts out again at each change.
thread_local LocalFiscalScopeTexts localFiscalScopeLast;

// The kept texts of the scope, emptied first when they were another scope's.
LocalFiscalScopeTexts& localFiscalScopeTexts(const LocalFiscalScope& scope) {
  const std::array<const QString*, std::size(kScopeKeys)> fields = scopeFields(scope);
  LocalFiscalScopeTexts& kept = localFiscalScopeLast;
  bool same = true;
  for (size_t i = 0; i < fields.size() && same; ++i) same = kept.fields[i] == *fields[i];
  // A new entry holds eight empty fields and so matches a scope of empty fields, but `valid` is
  // still false and the checks run.
  if (!same) {
    // Reset as a whole before the new fields go in, so that neither the mark nor a text of the
    // former scope can be taken for this one's.
    kept = LocalFiscalScopeTexts();
    for (size_t i = 0; i < fields.size(); ++i) kept.fields[i] = *fields[i];
  }
  // The reference is to the thread's one entry: asking for another scope overwrites what it shows.
  return kept;
}

}  // namespace

void LocalFiscalScope::validate() const {
  LocalFiscalScopeTexts& kept = localFiscalScopeTexts(*this);
  if (kept.valid) return;
  static const FiscalPattern taxIdentifier(kFiscalTaxIdentifierPattern);
  if (!isBareHttpsOrigin(serverOrigin_) ||
      (environment_ != QLatin1String("test") && environment_ != QLatin1String("production")) ||
      !taxIdentifier.matches(issuerTaxIdentifier_)) {
    throw PosStateError(QStringLiteral("Invalid fiscal installation scope"));
  }
  for (const QString* reference :
       {&merchantNo_, &restaurantNo_, &terminalNo_, &installationGeneration_, &installationNo_}) {
    validateFiscalReference(*reference);
  }
  // Comes last, so a check that throws leaves the scope unmarked.
  kept.valid = true;
}

QString LocalFiscalScope::canonicalJson() const {
  LocalFiscalScopeTexts& kept = localFiscalScopeTexts(*this);
  // toJson() does not touch the kept entry, so `kept` still belongs to this scope when the text is
  // stored.
  if (kept.canonical.isEmpty()) kept.canonical = fiscalCanonicalJson(toJson());
  return kept.canonical;
}

// The SHA-256 of the scope's canonical JSON in hex, so equal scopes have equal keys, and a change
// in one of the eight fields changes the text that is hashed.
QString LocalFiscalScope::scopeKey() const {
  LocalFiscalScopeTexts& kept = localFiscalScopeTexts(*this);
  if (kept.key.isEmpty()) kept.key = fiscalSnapshotFingerprint(toJson());
  return kept.key;
}

FiscalCoreEnvironment LocalFiscalScope::coreEnvironment() const {
  // Any text but "test" gives production, so the answer means something only for a scope that has
  // passed validate().
  return environment_ == QLatin1String("test") ? FiscalCoreEnvironment::test
                                               : FiscalCoreEnvironment::production;
}

bool operator==(const LocalFiscalScope& a, const LocalFiscalScope& b) {
  // Without a limit the comparison cannot fail for size, even for scopes that were not validated.
  constexpr qint64 unbounded = std::numeric_limits<qint64>::max();
  return fiscalCanonicalJsonUtf8(a.toJson(), unbounded) ==
         fiscalCanonicalJsonUtf8(b.toJson(), unbounded);
}

namespace {

// Makes a new value at each call, so a caller may change what it receives without altering the
// object it came from.
nlohmann::ordered_json readKeptFiscalText(const std::string& canonical) {
  return readFiscalJson(std::string_view(canonical));
}

}  // namespace

LocalFiscalRegistration::LocalFiscalRegistration(
    LocalFiscalScope scope, QString issuerLegalName, QString issueTimezone,
    const nlohmann::ordered_json& systemIdentity,
    const nlohmann::ordered_json& issuerAddressSnapshot,
    QMap<QString, QString> seriesByDocumentType)
    : scope_(std::move(scope)),
      issuerLegalName_(std::move(issuerLegalName)),
      issueTimezone_(std::move(issueTimezone)),
      seriesByDocumentType_(std::move(seriesByDocumentType)) {
  if (!systemIdentity.is_object() || !issuerAddressSnapshot.is_object()) throw PosTypeError();
  // Walking a JSON object yields its values, so it is the values that must be strings; an empty
  // object passes.
  for (const Json& line : issuerAddressSnapshot) {
    if (!line.is_string()) throw PosTypeError();
  }
  // Keeping text instead of a tree fixes the contents at this moment and brings out a value that
  // cannot be written here, not at a later encode().
  systemIdentity_ = fiscalCanonicalJsonUtf8(systemIdentity);
  issuerAddress_ = fiscalCanonicalJsonUtf8(issuerAddressSnapshot);
}

nlohmann::ordered_json LocalFiscalRegistration::toJson() const {
  Json json = Json::object();
  json["scope"] = scope_.toJson();
  json["issuer_legal_name"] = fiscalUtf8(issuerLegalName_);
  json["issue_timezone"] = fiscalUtf8(issueTimezone_);
  Json address = issuerAddressSnapshot();
  // An empty address is left out altogether, so the encoded text has no such member instead of an
  // empty object.
  if (!address.empty()) json["issuer_address_snapshot"] = std::move(address);
  json["system_identity"] = systemIdentity();
  Json series = Json::object();
  for (auto it = seriesByDocumentType_.begin(); it != seriesByDocumentType_.end(); ++it) {
    series[fiscalUtf8(it.key())] = fiscalUtf8(it.value());
  }
  json["series_by_document_type"] = std::move(series);
  return json;
}

QString LocalFiscalRegistration::encode() const { return fiscalCanonicalJson(toJson()); }

nlohmann::ordered_json LocalFiscalRegistration::systemIdentity() const {
  return readKeptFiscalText(systemIdentity_);
}

nlohmann::ordered_json LocalFiscalRegistration::issuerAddressSnapshot() const {
  return readKeptFiscalText(issuerAddress_);
}

LocalFiscalCommand::LocalFiscalCommand(const nlohmann::ordered_json& facts,
                                       const nlohmann::ordered_json& invoiceSnapshot,
                                       QString operationKey, QString sourceFactReference,
                                       const nlohmann::ordered_json& taxSummaries)
    : operationKey_(std::move(operationKey)), sourceFactReference_(std::move(sourceFactReference)) {
  // Kinds are checked before writing, part by part, and the references last. With several faults
  // in the input, the first in this order decides which error is thrown.
  if (!facts.is_object()) throw PosTypeError();
  facts_ = fiscalCanonicalJsonUtf8(facts, kFiscalDefaultBudget);
  if (!taxSummaries.is_array()) throw PosTypeError();
  for (const Json& summary : taxSummaries) {
    if (!summary.is_object()) throw PosTypeError();
  }
  taxSummaries_ = fiscalCanonicalJsonUtf8(taxSummaries, kFiscalDefaultBudget);
  if (!invoiceSnapshot.is_object()) throw PosTypeError();
  invoiceSnapshot_ = fiscalCanonicalJsonUtf8(invoiceSnapshot, kFiscalInvoiceSnapshotBudget);
  // Checks the members, not the parameters, which have been moved from by now.
  validateFiscalReference(operationKey_);
  validateFiscalReference(sourceFactReference_);
}

// The same word is written out again in fingerprint(), so the two have to be changed together.
QString LocalFiscalCommand::operation() const { return QStringLiteral("issue"); }

nlohmann::ordered_json LocalFiscalCommand::facts() const { return readKeptFiscalText(facts_); }

nlohmann::ordered_json LocalFiscalCommand::taxSummaries() const {
  return readKeptFiscalText(taxSummaries_);
}

nlohmann::ordered_json LocalFiscalCommand::invoiceSnapshot() const {
  return readKeptFiscalText(invoiceSnapshot_);
}

QString LocalFiscalCommand::fingerprint(const LocalFiscalScope& scope) const {
  // The braces form an object because every inner pair begins with a string. The scope is part of
  // it, so the same command under another scope gets another fingerprint.
  const Json request{{"scope", scope.toJson()},
                     {"operation_key", fiscalUtf8(operationKey_)},
                     {"source_fact_reference", fiscalUtf8(sourceFactReference_)},
                     {"operation", "issue"},
                     {"facts", facts()},
                     {"tax_summaries", taxSummaries()},
                     {"invoice_snapshot", invoiceSnapshot()}};
  return fiscalSnapshotFingerprint(request, kFiscalCommandFingerprintBudget);
}

}  // namespace pos

namespace pos {
namespace {

// Reads a text as the canonical writer would have written it, byte by byte, building nothing.
// Anything the writer would not have written stops it; so does anything the fiscal reader
// refuses (raw control characters, malformed UTF-8, an escaped surrogate), so a text it passes
// reads back as a value whose canonical form is the text itself.
class CanonicalTextCheck {
 public:
  explicit CanonicalTextCheck(std::string_view s) : s_(s) {}

  bool whole(std::vector<FiscalCanonicalMember>* members) {
    members_ = members;
    // The value has to end exactly where the text does, so a trailing blank or a second value is
    // refused.
    return value(0) && at_ == s_.size();
  }

 private:
  bool value(int depth) {
    if (depth > kMaxCanonicalDepth || at_ >= s_.size()) return false;
    switch (s_[at_]) {
      case '{':
        return object(depth);
      case '[':
        return list(depth);
      case '"': {
        // The flag matters to object keys alone; here it only fills the parameter, and the null
        // pointer means nothing is decoded.
        bool escaped = false;
        return string(nullptr, escaped);
      }
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        // Takes every other character as well: a blank or a stray bracket has no digits there and
        // is refused.
        return integer();
    }
  }

  bool word(std::string_view expected) {
    // Near the end substr gives a shorter piece, which simply does not match, so no bound needs
    // testing first.
    if (s_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  // A signed 64-bit integer as std::to_chars writes it.
  bool integer() {
    const size_t sign = at_;
    const bool negative = s_[at_] == '-';
    if (negative) ++at_;
    const size_t first = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    const size_t digits = at_ - first;
    // Twenty digits exceed the signed 64-bit range whatever they are, because leading zeros are
    // refused next.
    if (digits == 0 || digits > 19) return false;
    // "0" passes, while "-0" and "007" do not, since std::to_chars writes neither.
    if (s_[first] == '0' && (digits > 1 || negative)) return false;
    if (digits < 19) return true;
    std::int64_t parsed = 0;
    // Only nineteen digits need parsing, as eighteen always fit: 9223372036854775807 passes, and
    // 9223372036854775808 does so only with a minus sign.
    const auto [end, failure] = std::from_chars(s_.data() + sign, s_.data() + at_, parsed);
    return failure == std::errc() && end == s_.data() + at_;
  }

  // A string with exactly the writer's escapes; with `decoded`, an escaped one is decoded there
  // (a string without escapes is its own bytes).
  bool string(std::string* decoded, bool& escaped) {
    ++at_;  // the opening quotation mark
    const size_t n = s_.size();
    size_t start = at_;
    const auto keep = [&] {
      if (decoded) decoded->append(s_.data() + start, at_ - start);
    };
    for (;;) {
      at_ = skipPlainWords(s_, at_);
      if (at_ >= n) return false;
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        // Until an escape is met nothing is copied to `decoded`; the caller then cuts the string
        // out of the source text.
        if (escaped) keep();
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t length = sequenceLength(s_, at_);
        // A surrogate in its three-byte form is not UTF-8: the reader refuses it.
        if (length == 0 || (c == 0xED && static_cast<unsigned char>(s_[at_ + 1]) >= 0xA0)) {
          return false;
        }
        at_ += length;
        continue;
      }
      if (c != '\\') {
        ++at_;
        continue;
      }
      if (at_ + 1 >= n) return false;
      // The plain run before the escape is saved first, while `start` and at_ still mark its two
      // ends.
      keep();
      const char letter = s_[at_ + 1];
      unsigned unit = 0;
      size_t length = 2;
      if (letter == 'u') {
        // Only a control character without a short escape is written as \u00xx.
        if (at_ + 5 >= n || s_[at_ + 2] != '0' || s_[at_ + 3] != '0') return false;
        const char high = s_[at_ + 4];
        const char low = s_[at_ + 5];
        const int lowValue = low >= '0' && low <= '9'   ? low - '0'
                             : low >= 'a' && low <= 'f' ? low - 'a' + 10
                                                        : -1;
        // Control characters end at 0x1F, so the first digit is 0 or 1. Upper-case digits gave -1
        // above and stop here, since the writer uses lower case.
        if ((high != '0' && high != '1') || lowValue < 0) return false;
        unit = static_cast<unsigned>((high - '0') * 16 + lowValue);
        if (shortEscape(unit) != 0) return false;
        length = 6;
      } else {
        // The letters shortEscape writes, back to their characters.
        switch (letter) {
          case '"':
          case '\\':
            unit = static_cast<unsigned char>(letter);
            break;
          case 'b':
            unit = 0x08;
            break;
          case 't':
            unit = 0x09;
            break;
          case 'n':
            unit = 0x0A;
            break;
          case 'f':
            unit = 0x0C;
            break;
          case 'r':
            unit = 0x0D;
            break;
          default:
            return false;
        }
      }
      if (decoded) decoded->push_back(static_cast<char>(unit));
      escaped = true;
      at_ += length;
      start = at_;
    }
  }

  bool list(int depth) {
    ++at_;
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      // After a comma a value has to follow: in "[1,]" the bracket is taken for a number, has no
      // digits, and the list fails.
      if (!value(depth + 1) || at_ >= s_.size()) return false;
      const char next = s_[at_++];
      if (next == ']') return true;
      if (next != ',') return false;
    }
  }

  bool object(int depth) {
    // Members are collected from the outermost object alone; nested ones are checked and stay
    // inside their member's text.
    const bool top = depth == 0 && members_;
    ++at_;
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    // Keys in strictly rising UTF-16 order: sorted, and none twice.
    std::string previousText;
    std::string currentText;
    std::string_view previous;
    bool first = true;
    for (;;) {
      if (at_ >= s_.size() || s_[at_] != '"') return false;
      const size_t keyStart = at_ + 1;
      bool escaped = false;
      currentText.clear();
      if (!string(&currentText, escaped)) return false;
      // A collected key is a view of the source text, which an escaped key cannot be, as its
      // decoded characters do not stand there. Such a text is refused when members are wanted and
      // may pass when they are not.
      if (escaped && top) return false;
      const std::string_view key =
          escaped ? std::string_view(currentText) : s_.substr(keyStart, at_ - 1 - keyStart);
      if (!first && !utf16Less(previous, key)) return false;
      if (escaped) {
        // The decoded key must outlive the next round, which clears currentText. The view is set
        // anew after the swap, because the old one may point into the wrong buffer.
        previousText.swap(currentText);
        previous = previousText;
      } else {
        previous = key;
      }
      first = false;
      if (at_ >= s_.size() || s_[at_] != ':') return false;
      ++at_;
      const size_t valueStart = at_;
      if (!value(depth + 1) || at_ >= s_.size()) return false;
      // Both parts are views into the caller's text and last no longer than it does. For
      // {"a":[1,2]} the member is a with the raw text [1,2].
      if (top) members_->push_back({key, s_.substr(valueStart, at_ - valueStart)});
      const char next = s_[at_++];
      if (next == '}') return true;
      if (next != ',') return false;
    }
  }

  std::string_view s_;
  size_t at_ = 0;
  std::vector<FiscalCanonicalMember>* members_ = nullptr;
};

}  // namespace

// With `members` the top value must be an object, without it any value will do. Members are added
// as the text is read, so after a false answer the list may hold some from the part already passed
// and should not be used.
bool isFiscalCanonicalJsonUtf8(std::string_view utf8, qint64 maxBytes,
                               std::vector<FiscalCanonicalMember>* members) {
  if (static_cast<qint64>(utf8.size()) > maxBytes) return false;
  if (members) {
    members->clear();
    if (utf8.empty() || utf8.front() != '{') return false;
  }
  return CanonicalTextCheck(utf8).whole(members);
}

}  // namespace pos
