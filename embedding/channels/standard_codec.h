// The standard message and method codec spoken on every method channel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "embedding/channels/encodable_value.h"

namespace pos {

// A message that is not a well-formed encoding.
class CodecFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

// The answer to a method call, as carried by an envelope.
struct MethodReply {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  EncodableValue result;  // success
  std::string errorCode;  // error
  std::optional<std::string> errorMessage;
  EncodableValue errorDetails;

  static MethodReply success(EncodableValue value = {});
  static MethodReply error(std::string code, std::optional<std::string> message = std::nullopt,
                           EncodableValue details = {});
  static MethodReply notImplemented();
};

namespace standard_codec {

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr int kMaxNestingDepth = 128;

// Strings travel as bytes; this tells whether they are well-formed UTF-8
// (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

std::vector<uint8_t> encodeMessage(const EncodableValue& value);
// Throws CodecFormatError on malformed input or trailing bytes.
EncodableValue decodeMessage(std::span<const uint8_t> bytes);

std::vector<uint8_t> encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(std::span<const uint8_t> bytes);

// An empty encoding stands for "not implemented".
std::vector<uint8_t> encodeReply(const MethodReply& reply);
MethodReply decodeReply(std::span<const uint8_t> bytes);

}  // namespace standard_codec
}  // namespace pos
