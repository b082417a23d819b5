#include "apps/pos/shared/fiscal/domain/fiscal_json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

[[noreturn]] void failMalformed() {
  throw PosFormatError(QString::fromLatin1(kMalformedFiscalJsonText));
}

using FiscalJson = nlohmann::ordered_json;

// Bytes a string holds as they are: printable ASCII other than the quotation mark and the
// reverse solidus.
constexpr std::array<bool, 256> kFiscalPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

bool isFiscalPlainByte(char c) { return kFiscalPlainBytes[static_cast<unsigned char>(c)]; }

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate, nothing
// beyond U+10FFFF), or 0.
size_t strictUtf8Length(const unsigned char* at, const unsigned char* end) {
  const auto within = [](unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
  };
  const unsigned char lead = *at;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  ptrdiff_t length = 0;
  if (within(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (within(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (within(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (end - at < length || !within(at[1], low, high)) return 0;
  for (ptrdiff_t k = 2; k < length; ++k) {
    if (!within(at[k], 0x80, 0xBF)) return 0;
  }
  return static_cast<size_t>(length);
}

// Reads JSON text (RFC 8259) as nlohmann's own reader does, value for value: integers without a
// sign as unsigned and with one as signed, those beyond 64 bits and every number with a fraction
// or an exponent as reals, a leading byte order mark skipped. On top it refuses a repeated key
// and nesting beyond the limit. Runs of plain characters are copied whole; nlohmann's reader keeps
// two copies of every character it reads and takes several times as long over a large text.
class FiscalJsonParser {
 public:
  explicit FiscalJsonParser(std::string_view text,
                            std::initializer_list<std::string_view> holders = {})
      : at_(text.data()), end_(at_ + text.size()), holders_(holders) {}

  FiscalJson parse(bool outline = false) {
    skipByteOrderMark();
    skipSpace();
    FiscalJson value = parseValue(0, outline ? Keep::outline : Keep::all);
    skipSpace();
    if (at_ != end_) failMalformed();
    return value;
  }

 private:
  // What of a value is built: all of it; of the top object its plain members and the plain
  // members of the named holders; only plain members; nothing (checked all the same).
  enum class Keep { all, outline, plain, none };

  bool isHolder(std::string_view key) const {
    return std::find(holders_.begin(), holders_.end(), key) != holders_.end();
  }

  // Below this many members a repeated key is looked for in the members themselves.
  static constexpr size_t kLinearKeys = 32;

  bool atEnd() const { return at_ == end_; }
  unsigned char peek() const { return atEnd() ? 0 : static_cast<unsigned char>(*at_); }
  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  void expect(char c) {
    if (atEnd() || *at_ != c) failMalformed();
    ++at_;
  }

  // Past the opening bracket of a container `depth` levels down: false, past its closing one too,
  // when it is empty.
  bool openContainer(int depth, char close) {
    if (depth >= kFiscalJsonMaxDepth) failMalformed();
    ++at_;
    skipSpace();
    if (peek() != close) return true;
    ++at_;
    return false;
  }

  // After a member or an item: true past a comma, false past the closing bracket.
  bool nextOrClose(char close) {
    skipSpace();
    if (peek() == ',') {
      ++at_;
      return true;
    }
    expect(close);
    return false;
  }

  void skipByteOrderMark() {
    if (peek() != 0xEF) return;
    if (end_ - at_ < 3 || static_cast<unsigned char>(at_[1]) != 0xBB ||
        static_cast<unsigned char>(at_[2]) != 0xBF) {
      failMalformed();
    }
    at_ += 3;
  }

  void skipSpace() {
    while (!atEnd() && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  // `depth` containers are open around the value.
  FiscalJson parseValue(int depth, Keep keep) {
    switch (peek()) {
      case '{':
        if (keep != Keep::none) return parseObject(depth, keep);
        skipObject(depth);
        return FiscalJson();
      case '[':
        if (keep == Keep::all) return parseArray(depth);
        skipArray(depth);
        return FiscalJson();
      case '"': {
        if (keep == Keep::none) {
          skipString();
          return FiscalJson();
        }
        std::string text;
        parseString(text);
        return FiscalJson(std::move(text));
      }
      case 't':
        parseLiteral("true");
        return FiscalJson(true);
      case 'f':
        parseLiteral("false");
        return FiscalJson(false);
      case 'n':
        parseLiteral("null");
        return FiscalJson(nullptr);
      default:
        return parseNumber();
    }
  }

  void parseLiteral(std::string_view word) {
    if (static_cast<size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word) {
      failMalformed();
    }
    at_ += word.size();
  }

  // Of an object read with `keep` outline, its plain members and its holders (read plain) are
  // kept; with plain, its plain members. Every member is read and checked.
  FiscalJson parseObject(int depth, Keep keep) {
    FiscalJson object(FiscalJson::value_t::object);
    if (!openContainer(depth, '}')) return object;
    std::unordered_set<std::string_view> keys;
    std::forward_list<std::string> decodedKeys;  // keys with escapes or beyond ASCII
    // The object's own members have a constant key, so a growing vector of them copies every
    // value below; they are gathered here and moved in once.
    struct Member {
      std::string_view key;
      FiscalJson value;
      bool kept;
    };
    std::vector<Member> members;
    for (;;) {
      skipSpace();
      if (peek() != '"') failMalformed();
      const std::string_view key = parseKey(decodedKeys);
      if (members.size() < kLinearKeys) {
        for (const Member& member : members) {
          if (member.key == key) failMalformed();
        }
      } else {
        if (keys.empty()) {
          for (const Member& member : members) keys.insert(member.key);
        }
        if (!keys.insert(key).second) failMalformed();
      }
      skipSpace();
      expect(':');
      skipSpace();
      const bool container = peek() == '{' || peek() == '[';
      Keep below = keep;
      if (keep == Keep::outline) {
        below = !container ? Keep::all : peek() == '{' && isHolder(key) ? Keep::plain : Keep::none;
      } else if (keep == Keep::plain) {
        below = container ? Keep::none : Keep::all;
      }
      FiscalJson value = parseValue(depth + 1, below);
      members.push_back(Member{key, std::move(value), below != Keep::none});
      if (nextOrClose('}')) continue;
      auto& kept = object.get_ref<FiscalJson::object_t&>();
      kept.reserve(members.size());
      for (Member& member : members) {
        if (member.kept) kept.emplace_back(std::string(member.key), std::move(member.value));
      }
      return object;
    }
  }

  FiscalJson parseArray(int depth) {
    FiscalJson array(FiscalJson::value_t::array);
    if (!openContainer(depth, ']')) return array;
    auto& items = array.get_ref<FiscalJson::array_t&>();
    for (;;) {
      skipSpace();
      items.push_back(parseValue(depth + 1, Keep::all));
      if (nextOrClose(']')) continue;
      return array;
    }
  }

  // An object or a list checked as parseObject and parseArray check them, nothing built.
  void skipObject(int depth) {
    if (!openContainer(depth, '}')) return;
    std::forward_list<std::string> decodedKeys;
    // The first keys, left uninitialised until read.
    struct SeenKey {
      const char* data;
      size_t size;
      std::string_view view() const { return {data, size}; }
    };
    SeenKey first[kLinearKeys];
    size_t count = 0;
    std::unordered_set<std::string_view> keys;
    for (;;) {
      skipSpace();
      if (peek() != '"') failMalformed();
      const std::string_view key = parseKey(decodedKeys);
      if (count < kLinearKeys) {
        for (size_t i = 0; i < count; ++i) {
          if (first[i].view() == key) failMalformed();
        }
        first[count++] = SeenKey{key.data(), key.size()};
      } else {
        if (keys.empty()) {
          for (const SeenKey& seen : first) keys.insert(seen.view());
        }
        if (!keys.insert(key).second) failMalformed();
      }
      skipSpace();
      expect(':');
      skipSpace();
      parseValue(depth + 1, Keep::none);
      if (nextOrClose('}')) continue;
      return;
    }
  }

  void skipArray(int depth) {
    if (!openContainer(depth, ']')) return;
    for (;;) {
      skipSpace();
      parseValue(depth + 1, Keep::none);
      if (nextOrClose(']')) continue;
      return;
    }
  }

  void skipPlainBytes() {
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - at_ >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at_, sizeof word);
        if (const std::uint64_t unplain = fiscalUnplainBytes(word)) {
          at_ += std::countr_zero(unplain) / 8;
          return;
        }
        at_ += 8;
      }
    }
    while (!atEnd() && isFiscalPlainByte(*at_)) ++at_;
  }

  void parseString(std::string& out) { readString(&out); }
  // A string checked as parseString checks it, nothing kept.
  void skipString() { readString(nullptr); }

  // A string, its text appended to `out` unless that is null.
  void readString(std::string* out) {
    ++at_;
    for (;;) {
      const char* run = at_;
      skipPlainBytes();
      if (out) out->append(run, static_cast<size_t>(at_ - run));
      const unsigned char c = peek();
      if (atEnd() || c < 0x20) failMalformed();
      if (c == '"') {
        ++at_;
        return;
      }
      if (c == '\\') {
        parseEscape(out);
      } else {
        const size_t length = sequenceLength();
        if (out) out->append(at_, length);
        at_ += length;
      }
    }
  }

  // A key read as parseString reads it: plain ASCII is looked at where it lies, anything else
  // decoded into `decoded`, which keeps it for the object's life.
  std::string_view parseKey(std::forward_list<std::string>& decoded) {
    const char* open = at_;
    ++at_;
    skipPlainBytes();
    if (!atEnd() && *at_ == '"') {
      const std::string_view key(open + 1, static_cast<size_t>(at_ - open - 1));
      ++at_;
      return key;
    }
    at_ = open;
    decoded.emplace_front();
    parseString(decoded.front());
    return decoded.front();
  }

  // The length of the well-formed UTF-8 sequence at the cursor (no overlong form, no surrogate,
  // nothing beyond U+10FFFF).
  size_t sequenceLength() const {
    const size_t length = strictUtf8Length(reinterpret_cast<const unsigned char*>(at_),
                                           reinterpret_cast<const unsigned char*>(end_));
    if (length == 0) failMalformed();
    return length;
  }

  // An escape, its character appended to `out` unless that is null.
  void parseEscape(std::string* out) {
    ++at_;
    if (atEnd()) failMalformed();
    switch (*at_++) {
      case '"':
        if (out) *out += '"';
        return;
      case '\\':
        if (out) *out += '\\';
        return;
      case '/':
        if (out) *out += '/';
        return;
      case 'b':
        if (out) *out += '\b';
        return;
      case 'f':
        if (out) *out += '\f';
        return;
      case 'n':
        if (out) *out += '\n';
        return;
      case 'r':
        if (out) *out += '\r';
        return;
      case 't':
        if (out) *out += '\t';
        return;
      case 'u':
        break;
      default:
        failMalformed();
    }
    char32_t code = parseHex4();
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') failMalformed();
      at_ += 2;
      const char32_t low = parseHex4();
      if (low < 0xDC00 || low > 0xDFFF) failMalformed();
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      failMalformed();
    }
    if (out) appendUtf8(*out, code);
  }

  char32_t parseHex4() {
    if (end_ - at_ < 4) failMalformed();
    char32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(*at_++);
      code <<= 4;
      if (isDigit(c)) {
        code |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        code |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        code |= c - 'A' + 10;
      } else {
        failMalformed();
      }
    }
    return code;
  }

  static void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  void skipDigits() {
    while (isDigit(peek())) ++at_;
  }

  FiscalJson parseNumber() {
    const char* start = at_;
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (isDigit(peek())) {
      skipDigits();
    } else {
      failMalformed();
    }
    bool real = false;
    if (peek() == '.') {
      real = true;
      ++at_;
      if (!isDigit(peek())) failMalformed();
      skipDigits();
    }
    if (peek() == 'e' || peek() == 'E') {
      real = true;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!isDigit(peek())) failMalformed();
      skipDigits();
    }
    if (!real) {
      if (negative) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) return FiscalJson(value);
      } else {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) return FiscalJson(value);
      }
    }
    return FiscalJson(readReal(start));
  }

  // A real number, or an integer beyond 64 bits, rounded to the nearest double. Beyond the range
  // of a double it is refused and below it zero, as nlohmann's reader has it.
  double readReal(const char* start) const {
    double value = 0;
    const auto [end, error] = std::from_chars(start, at_, value);
    if (error == std::errc() && end == at_) return value;
    // Out of range: the power of ten of the first significant digit tells overflow from underflow.
    const bool negative = *start == '-';
    const char* exponent = std::find_if(start, at_, [](char c) { return c == 'e' || c == 'E'; });
    const char* point = std::find(start, exponent, '.');
    qint64 power = 0;
    for (const char* digit = negative ? start + 1 : start; digit < exponent; ++digit) {
      if (*digit == '.') continue;
      if (*digit != '0') {
        power = (point - digit) - (digit < point ? 1 : 0);
        break;
      }
    }
    qint64 shift = 0;
    const bool below = exponent != at_ && exponent[1] == '-';
    for (const char* digit = exponent; digit < at_; ++digit) {
      if (isDigit(static_cast<unsigned char>(*digit))) {
        shift = std::min<qint64>(shift * 10 + (*digit - '0'), 1000000000);
      }
    }
    if (power + (below ? -shift : shift) > 0) failMalformed();
    return negative ? -0.0 : 0.0;
  }

  const char* at_;
  const char* end_;
  std::initializer_list<std::string_view> holders_;
};

}  // namespace

nlohmann::ordered_json readFiscalJson(std::string_view utf8) {
  return FiscalJsonParser(utf8).parse();
}

nlohmann::ordered_json readFiscalJsonOutline(std::string_view utf8,
                                             std::initializer_list<std::string_view> holders) {
  return FiscalJsonParser(utf8, holders).parse(true);
}

nlohmann::ordered_json readFiscalJson(const QByteArray& utf8) {
  return readFiscalJson(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

namespace {

// The bytes a text is read from: without a surrogate Qt's own conversion gives the same bytes;
// an unpaired one keeps its generalised form (which the reader refuses).
template <typename Read>
nlohmann::ordered_json readFiscalText(const QString& text, Read read) {
  for (const QChar c : text) {
    if (!c.isSurrogate()) continue;
    const std::string bytes = fiscalUtf8(text);
    return read(std::string_view(bytes));
  }
  const QByteArray bytes = text.toUtf8();
  return read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

nlohmann::ordered_json readFiscalJson(const QString& text) {
  return readFiscalText(text, [](std::string_view utf8) { return readFiscalJson(utf8); });
}

nlohmann::ordered_json readFiscalJsonOutline(const QString& text,
                                             std::initializer_list<std::string_view> holders) {
  return readFiscalText(
      text, [holders](std::string_view utf8) { return readFiscalJsonOutline(utf8, holders); });
}

bool isFiscalStrictUtf8(std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  while (at < end) {
    // Eight ASCII bytes at a time.
    while (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      at += 8;
    }
    if (at == end) break;
    if (*at < 0x80) {
      ++at;
      continue;
    }
    const size_t length = strictUtf8Length(at, end);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string fiscalUtf8(QStringView text) {
  bool hasSurrogate = false;
  for (const QChar c : text) {
    if (c.isSurrogate()) {
      hasSurrogate = true;
      break;
    }
  }
  if (!hasSurrogate) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  std::string out;
  out.reserve(static_cast<size_t>(text.size()) * 3);
  const auto put3 = [&out](char32_t u) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
               QChar::isLowSurrogate(text[i + 1].unicode())) {
      const char32_t cp = QChar::surrogateToUcs4(u, text[i + 1].unicode());
      ++i;
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      put3(u);  // a character of the basic plane, or an unpaired surrogate
    }
  }
  return out;
}

QString fiscalText(std::string_view utf8) {
  bool generalised = false;
  for (size_t i = 0; i + 1 < utf8.size(); ++i) {
    if (static_cast<unsigned char>(utf8[i]) == 0xED &&
        static_cast<unsigned char>(utf8[i + 1]) >= 0xA0) {
      generalised = true;
      break;
    }
  }
  if (!generalised) return posTextFromUtf8(utf8);
  QString out;
  out.reserve(static_cast<qsizetype>(utf8.size()));
  size_t start = 0;
  for (size_t i = 0; i + 2 < utf8.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
    const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
    if (b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) {
      out += posTextFromUtf8(utf8.substr(start, i - start));
      out += QChar(static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F)));
      i += 2;
      start = i + 1;
    }
  }
  out += posTextFromUtf8(utf8.substr(start));
  return out;
}

}  // namespace pos
