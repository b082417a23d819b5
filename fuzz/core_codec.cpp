// The binary codec every reply of the native core passes before its decoder: a message, a method
// call and a reply. Each refuses with a CodecFormatError; what it accepts encodes to bytes that
// decode and encode again to the same bytes. The selector byte picks the form.
#include <span>
#include <vector>

#include "embedding/channels/standard_codec.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace pos;
namespace codec = pos::standard_codec;

// `decode` then `encode` is stable after one round: a second one changes nothing.
template <typename Decode, typename Encode>
void encodesStably(std::span<const uint8_t> bytes, Decode&& decode, Encode&& encode) {
  const std::vector<uint8_t> once = encode(decode(bytes));
  std::vector<uint8_t> twice;
  try {
    twice = encode(decode(std::span<const uint8_t>(once)));
  } catch (const CodecFormatError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    pos::fuzz::finding("an encoded value does not decode");
  }
  if (twice != once) pos::fuzz::finding("a decoded value encodes unstably");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  try {
    switch (input.selector % 3) {
      case 0:
        encodesStably(bytes, codec::decodeMessage, codec::encodeMessage);
        break;
      case 1:
        encodesStably(bytes, codec::decodeMethodCall, codec::encodeMethodCall);
        break;
      case 2:
        encodesStably(bytes, codec::decodeReply, codec::encodeReply);
        break;
    }
    if (pos::fuzz::tracing()) std::fprintf(stderr, "accepted\n");
  } catch (const CodecFormatError& error) {
    if (pos::fuzz::tracing()) std::fprintf(stderr, "refused: %s\n", error.what());
  }
  return 0;
}
