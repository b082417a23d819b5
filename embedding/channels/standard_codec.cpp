/*
 * Turns EncodableValue trees into the tagged binary wire format and back. Writer emits a type byte
 * followed by the payload, and Reader::value mirrors it tag by tag, so a change to one side needs
 * the same change in the other. Messages, method calls and reply envelopes are built on that pair,
 * each using one Writer or Reader for its whole buffer because alignment padding is counted from
 * the buffer's start. Reader checks lengths before it touches the data and reports malformed input
 * as CodecFormatError, while decoders also refuse leftover bytes.
 */
#include "embedding/channels/standard_codec.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace pos {

// Scans linearly and skips keys that are not strings. With duplicate keys the first entry wins.
// The pointer refers into this map and lasts only as long as the entry stays in place.
const EncodableValue* EncodableValue::find(const std::string& key) const {
  const auto* map = as<EncodableMap>();
  if (map == nullptr) return nullptr;
  for (const auto& [k, v] : *map) {
    if (const auto* s = k.as<std::string>(); s != nullptr && *s == key) return &v;
  }
  return nullptr;
}

MethodReply MethodReply::success(EncodableValue value) {
  MethodReply reply;
  reply.kind = Kind::success;
  reply.result = std::move(value);
  return reply;
}

MethodReply MethodReply::error(std::string code, std::optional<std::string> message,
                               EncodableValue details) {
  MethodReply reply;
  reply.kind = Kind::error;
  reply.errorCode = std::move(code);
  reply.errorMessage = std::move(message);
  reply.errorDetails = std::move(details);
  return reply;
}

// Relies on notImplemented being the default kind.
MethodReply MethodReply::notImplemented() { return MethodReply{}; }

namespace standard_codec {
namespace {

// These numbers are the wire format itself, so they cannot be renumbered without breaking the
// other end. Tag 5 has no entry, and Reader refuses it as unknown.
enum Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
};

class Writer {
 public:
  std::vector<uint8_t> bytes;

  void byte(uint8_t b) { bytes.push_back(b); }
  template <typename T>
  void raw(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t buf[sizeof(T)];
    std::memcpy(buf, &value, sizeof(T));  // the wire is little-endian, as is every target
    bytes.insert(bytes.end(), buf, buf + sizeof(T));
  }
  // Pads with zeros up to a multiple of `to`, measured from the start of the buffer: at 5 bytes,
  // align(8) adds 3.
  void align(size_t to) {
    while (bytes.size() % to != 0) bytes.push_back(0);
  }
  // Lengths below 254 take one byte; 254 and 255 are markers for a 16-bit or 32-bit length. So 253
  // is FD, 300 is FE 2C 01 and 65536 is FF 00 00 01 00.
  void size(size_t n) {
    if (n < 254) {
      byte(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      raw(static_cast<uint16_t>(n));
    } else {
      byte(255);
      raw(static_cast<uint32_t>(n));
    }
  }
  // Padding comes after the length and is written even for an empty list: an empty int64 list at
  // the buffer's start is 0A 00 plus 6 zeros.
  template <typename T>
  void typedList(uint8_t type, const std::vector<T>& list) {
    byte(type);
    size(list.size());
    align(sizeof(T));
    for (T v : list) raw(v);
  }

  void value(const EncodableValue& v) {
    std::visit(
        [this](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::monostate>) {
            byte(kNull);
          } else if constexpr (std::is_same_v<X, bool>) {
            byte(x ? kTrue : kFalse);
          } else if constexpr (std::is_same_v<X, int32_t>) {
            byte(kInt32);
            raw(x);
          } else if constexpr (std::is_same_v<X, int64_t>) {
            byte(kInt64);
            raw(x);
          } else if constexpr (std::is_same_v<X, double>) {
            byte(kFloat64);
            // Only doubles are padded among the scalars; int32 and int64 follow their tag
            // directly. In a success reply the flag and tag fill bytes 0 and 1, so the double
            // starts at byte 8.
            align(8);
            raw(x);
          } else if constexpr (std::is_same_v<X, std::string>) {
            byte(kString);
            // The length counts bytes, not characters.
            size(x.size());
            bytes.insert(bytes.end(), x.begin(), x.end());
          } else if constexpr (std::is_same_v<X, std::vector<uint8_t>>) {
            byte(kUint8List);
            size(x.size());
            bytes.insert(bytes.end(), x.begin(), x.end());
          } else if constexpr (std::is_same_v<X, std::vector<int32_t>>) {
            typedList(kInt32List, x);
          } else if constexpr (std::is_same_v<X, std::vector<int64_t>>) {
            typedList(kInt64List, x);
          } else if constexpr (std::is_same_v<X, std::vector<double>>) {
            typedList(kFloat64List, x);
          } else if constexpr (std::is_same_v<X, EncodableList>) {
            byte(kList);
            size(x.size());
            for (const auto& item : x) value(item);
          } else if constexpr (std::is_same_v<X, EncodableMap>) {
            byte(kMap);
            size(x.size());
            for (const auto& [k, item] : x) {
              value(k);
              value(item);
            }
          }
        },
        static_cast<const EncodableVariant&>(v));
  }
};

}  // namespace

// Decodes each sequence to its code point and then checks the range. E2 82 AC gives 0x20AC and
// passes; empty text is valid.
bool isValidUtf8(std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const std::span<const uint8_t> s(data, text.size());
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = s[i];
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      // Reached by a continuation byte without a lead, 0x80 to 0xBF, and by 0xF8 and above.
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap. A sequence cut off at the end is
    // refused before its missing bytes are read.
    if (extra > s.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // Smallest code point that needs each number of extra bytes. C0 80 decodes to 0, below 0x80,
    // and is refused as overlong; ED A0 80 decodes to 0xD800, a surrogate.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

namespace {

// Cursor over borrowed bytes, which must outlive it. pos_ never passes the end, which the
// subtractions in the bounds checks depend on.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool atEnd() const { return pos_ == bytes_.size(); }

  uint8_t byte() {
    need(1);
    return bytes_[pos_++];
  }
  template <typename T>
  T raw() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  void align(size_t to) {
    // The outer modulo turns a full step into zero: position 5 skips 3 bytes for align(8),
    // position 8 skips none.
    const size_t pad = (to - pos_ % to) % to;
    need(pad);
    pos_ += pad;
  }
  size_t size() {
    const uint8_t b = byte();
    if (b < 254) return b;
    if (b == 254) return raw<uint16_t>();
    return raw<uint32_t>();
  }
  std::span<const uint8_t> take(size_t n) {
    need(n);
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  template <typename T>
  std::vector<T> typedList() {
    const size_t n = size();
    align(sizeof(T));
    // Checked before allocating, so a false length cannot request a huge vector. Dividing the
    // remainder avoids overflow in n * sizeof(T): 16 bytes left allow at most two int64 values.
    if (n > (bytes_.size() - pos_) / sizeof(T)) fail("list longer than the message");
    std::vector<T> out(n);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(out.data(), bytes_.data() + pos_, n * sizeof(T));
    pos_ += n * sizeof(T);
    return out;
  }
  std::string string() {
    // Bytes are kept as sent; whoever turns them into text decides on bad UTF-8.
    const auto s = take(size());
    return std::string(s.begin(), s.end());
  }

  EncodableValue value(int depth = 0) {
    // The outermost value has depth 0, so a value at depth 128 is read and one at 129 is refused.
    if (depth > kMaxNestingDepth) fail("nesting too deep");
    const uint8_t type = byte();
    switch (type) {
      case kNull:
        return EncodableValue();
      case kTrue:
        return EncodableValue(true);
      case kFalse:
        return EncodableValue(false);
      case kInt32:
        return EncodableValue(raw<int32_t>());
      case kInt64:
        return EncodableValue(raw<int64_t>());
      case kFloat64:
        align(8);
        return EncodableValue(raw<double>());
      case kString:
        return EncodableValue(string());
      case kUint8List: {
        const auto s = take(size());
        return EncodableValue(std::vector<uint8_t>(s.begin(), s.end()));
      }
      case kInt32List:
        return EncodableValue(typedList<int32_t>());
      case kInt64List:
        return EncodableValue(typedList<int64_t>());
      case kFloat64List:
        return EncodableValue(typedList<double>());
      case kList: {
        const size_t n = size();
        // Every element takes at least one byte: a claimed size beyond that is a lie.
        if (n > bytes_.size() - pos_) fail("list longer than the message");
        EncodableList list;
        list.reserve(n);
        for (size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return EncodableValue(std::move(list));
      }
      case kMap: {
        const size_t n = size();
        // An entry needs at least two bytes, one for the key and one for the value, so 5 remaining
        // bytes allow at most 2 entries.
        if (n > (bytes_.size() - pos_) / 2) fail("map longer than the message");
        EncodableMap map;
        map.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          // Separate statements fix the order, key first; as arguments of one call the two reads
          // could run in either order.
          auto key = value(depth + 1);
          auto item = value(depth + 1);
          map.emplace_back(std::move(key), std::move(item));
        }
        return EncodableValue(std::move(map));
      }
      default:
        fail("unknown value type " + std::to_string(type));
    }
  }

  // Never returns, so callers use the checked value right after it without another branch.
  [[noreturn]] void fail(const std::string& what) {
    throw CodecFormatError("Malformed message: " + what + ".");
  }
  // A fixed reason gets its text here, not at the check that refuses.
  [[noreturn]] void fail(const char* what) { fail(std::string(what)); }

 private:
  void need(size_t n) {
    // Compares with what is left rather than testing pos_ + n, which could overflow for a large n.
    if (n > bytes_.size() - pos_) fail("message ends early");
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<uint8_t> encodeMessage(const EncodableValue& value) {
  Writer w;
  w.value(value);
  // A member of a local is not moved implicitly on return; without std::move the buffer would be
  // copied.
  return std::move(w.bytes);
}

// Expects exactly one value. Empty input throws as well, since there is no type byte to read.
EncodableValue decodeMessage(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  auto value = r.value();
  if (!r.atEnd()) r.fail("trailing bytes");
  return value;
}

// Two values back to back, name then arguments, with no envelope; null arguments still take their
// one tag byte.
std::vector<uint8_t> encodeMethodCall(const MethodCall& call) {
  Writer w;
  w.value(EncodableValue(call.method));
  w.value(call.arguments);
  return std::move(w.bytes);
}

MethodCall decodeMethodCall(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  EncodableValue method = r.value();
  // The name moves out of the value it was read in, so no copy can fail on the way.
  std::string* name = std::get_if<std::string>(&method);
  if (name == nullptr) r.fail("method name is not a string");
  MethodCall call{std::move(*name), r.value()};
  if (!r.atEnd()) r.fail("trailing bytes");
  return call;
}

// Flag 0 precedes a result, flag 1 precedes code, message and details. The flag goes through the
// same Writer, so it counts towards alignment.
std::vector<uint8_t> encodeReply(const MethodReply& reply) {
  Writer w;
  switch (reply.kind) {
    case MethodReply::Kind::notImplemented:
      break;
    case MethodReply::Kind::success:
      w.byte(0);
      w.value(reply.result);
      break;
    case MethodReply::Kind::error:
      w.byte(1);
      w.value(EncodableValue(reply.errorCode));
      // An absent message travels as null, which keeps it distinct from an empty string;
      // decodeReply maps null back to nullopt.
      w.value(reply.errorMessage ? EncodableValue(*reply.errorMessage) : EncodableValue());
      w.value(reply.errorDetails);
      break;
  }
  return std::move(w.bytes);
}

MethodReply decodeReply(std::span<const uint8_t> bytes) {
  // Tested before reading the flag, because byte() would throw on an empty buffer.
  if (bytes.empty()) return MethodReply::notImplemented();
  Reader r(bytes);
  const uint8_t flag = r.byte();
  if (flag == 0) {
    auto value = r.value();
    if (!r.atEnd()) r.fail("trailing bytes");
    return MethodReply::success(std::move(value));
  }
  if (flag != 1) r.fail("unknown envelope");
  auto code = r.value();
  auto message = r.value();
  auto details = r.value();
  if (!code.is<std::string>()) r.fail("error code is not a string");
  if (!message.isNull() && !message.is<std::string>()) r.fail("error message is not a string");
  // Some senders append a stack trace after the details.
  if (!r.atEnd()) {
    // The trace is checked for type and then dropped, as MethodReply has no field for it.
    auto trace = r.value();
    if (!trace.isNull() && !trace.is<std::string>()) r.fail("stack trace is not a string");
    if (!r.atEnd()) r.fail("trailing bytes");
  }
  std::optional<std::string> text;
  if (const auto* s = message.as<std::string>()) text = *s;
  return MethodReply::error(*code.as<std::string>(), std::move(text), std::move(details));
}

}  // namespace standard_codec
}  // namespace pos
