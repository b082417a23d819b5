/*
 * Checks the binary message codec from both sides: values must survive encoding and decoding,
 * fixed byte sequences pin the wire form, and malformed bytes must raise CodecFormatError. Round
 * trips alone would miss a mistake made alike in both directions, which is why the byte sequences
 * are spelled out. The method codec tests build on the same value encoding, adding calls and the
 * success, error and not-implemented replies.
 */
#include "embedding/channels/standard_codec.h"

#include <gtest/gtest.h>

#include <limits>

namespace pos {
namespace {

using standard_codec::decodeMessage;
using standard_codec::encodeMessage;

// The name becomes part of the test's name, so within a table it must be unique and hold only
// letters, digits and underscores.
struct RoundTripCase {
  const char* name;
  EncodableValue value;
};

class CodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTrip, DecodesWhatItEncodes) {
  const auto& value = GetParam().value;
  EXPECT_EQ(decodeMessage(encodeMessage(value)), value);
}

// The string lengths sit on both sides of each change in the size prefix. Up to 253 the size is
// one byte; 254 to 65535 take the marker 254 and two bytes; from 65536 it is the marker 255 and
// four bytes.
std::vector<RoundTripCase> roundTripCases() {
  return {
      {"null", EncodableValue()},
      {"true", true},
      {"false", false},
      {"int32_min", std::numeric_limits<int32_t>::min()},
      {"int32_max", std::numeric_limits<int32_t>::max()},
      {"int64_min", std::numeric_limits<int64_t>::min()},
      {"int64_max", std::numeric_limits<int64_t>::max()},
      {"double", 3.25},
      {"negative_zero", -0.0},
      {"empty_string", std::string()},
      {"non_ascii_string", std::string("Caf\xc3\xa9 \xe6\x94\xb6\xe9\x93\xb6 \xf0\x9f\x8d\x9c")},
      {"string_253", std::string(253, 'a')},
      {"string_254", std::string(254, 'b')},
      {"string_65535", std::string(65535, 'c')},
      {"string_65536", std::string(65536, 'd')},
      {"empty_byte_list", std::vector<uint8_t>{}},
      {"byte_list", std::vector<uint8_t>{0, 0x1b, 0x40, 0xff}},
      {"int32_list", std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 0, 7}},
      {"int64_list", std::vector<int64_t>{std::numeric_limits<int64_t>::max(), -1}},
      {"float64_list", std::vector<double>{1.5, -2.25}},
      {"empty_list", EncodableList{}},
      {"empty_map", EncodableMap{}},
      {"nested", EncodableMap{{"printers",
                               EncodableList{EncodableMap{{"id", "cups:Bar"}, {"isDefault", true}},
                                             EncodableList{}}},
                              {1, EncodableMap{{EncodableValue(), 2.0}}},
                              {"bytes", std::vector<uint8_t>{1, 2, 3}}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Values, CodecRoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Looks at the type held, not the value: 5 fits both integer widths, so an encoder that chose the
// narrowest one would fail the int64 line.
TEST(StandardCodec, KeepsIntegerWidthsAndListKindsApart) {
  // The printer channel tells a byte list from a list of integers.
  EXPECT_TRUE(decodeMessage(encodeMessage(int32_t{5})).is<int32_t>());
  EXPECT_TRUE(decodeMessage(encodeMessage(int64_t{5})).is<int64_t>());
  EXPECT_TRUE(decodeMessage(encodeMessage(std::vector<uint8_t>{5})).is<std::vector<uint8_t>>());
  EXPECT_TRUE(decodeMessage(encodeMessage(EncodableList{int32_t{5}})).is<EncodableList>());
}

// A type byte comes first, then the value with its low byte first, so int32 1 is 3, 1, 0, 0, 0. In
// the list, 12 is the type, 1 the count and 6 the double's type at index 2; five zero bytes fill
// indexes 3 to 7, and the double starts at index 8.
TEST(StandardCodec, WritesTheStandardWireForm) {
  // The expected vector stands in parentheses because the macro would otherwise split it at the
  // commas inside its braces.
  EXPECT_EQ(encodeMessage(int32_t{1}), (std::vector<uint8_t>{3, 1, 0, 0, 0}));
  EXPECT_EQ(encodeMessage("hi"), (std::vector<uint8_t>{7, 2, 'h', 'i'}));
  // A double is aligned to 8 bytes from the start of the message.
  EXPECT_EQ(encodeMessage(EncodableList{1.0}),
            (std::vector<uint8_t>{12, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
  // 300 is above 253, so the size takes three bytes: the marker 254 and two bytes of length.
  EXPECT_EQ(encodeMessage(std::string(300, 'x')).size(), 1u + 3u + 300u);
}

TEST(StandardCodec, MaintainsMapOrder) {
  // The keys are deliberately out of order: a map that sorted them would put "a" first and "z"
  // last.
  const EncodableValue map = EncodableMap{{"z", 1}, {"a", 2}, {"m", 3}};
  const auto decoded = decodeMessage(encodeMessage(map));
  // Must stop the test on failure, since the next line dereferences the result of as.
  ASSERT_TRUE(decoded.is<EncodableMap>());
  const auto& entries = *decoded.as<EncodableMap>();
  EXPECT_EQ(entries[0].first, EncodableValue("z"));
  EXPECT_EQ(entries[2].first, EncodableValue("m"));
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

class CodecMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(CodecMalformed, IsRefused) {
  EXPECT_THROW(decodeMessage(GetParam().bytes), CodecFormatError);
}

// Each row is meant to be refused for its own reason. Several claim more than they hold: the int64
// list announces 200 elements, and after six bytes of padding has a single byte of data. The row
// trailing_bytes is a complete null followed by one byte too many.
std::vector<MalformedCase> malformedCases() {
  std::vector<uint8_t> deep(10000, 12);  // lists nested far beyond any real message
  deep.insert(deep.begin() + 1, 1);
  std::vector<uint8_t> deepLists;
  // Each pair opens a list of one element, and the final 0 is the null inside the innermost. The
  // 5000 levels are otherwise well formed, so depth is the only ground for refusing them.
  for (int i = 0; i < 5000; ++i) deepLists.insert(deepLists.end(), {12, 1});
  deepLists.push_back(0);
  return {
      {"empty", {}},
      {"unknown_type", {99}},
      {"large_int_type", {5, 1, '1'}},
      {"truncated_int32", {3, 1, 0}},
      {"truncated_int64", {4, 1, 2, 3, 4}},
      {"truncated_string", {7, 5, 'a', 'b'}},
      {"string_size_254_truncated", {7, 254, 0x10}},
      {"string_size_claims_4gib", {7, 255, 0xff, 0xff, 0xff, 0xff, 'a'}},
      {"byte_list_overlong", {8, 10, 1, 2}},
      {"int64_list_overlong", {10, 200, 0, 0, 0, 0, 0, 0, 1}},
      {"list_claims_more_than_present", {12, 255, 0xff, 0xff, 0xff, 0x7f, 0}},
      {"map_missing_value", {13, 1, 7, 1, 'k'}},
      {"trailing_bytes", {0, 0}},
      {"nesting_too_deep", deepLists},
  };
}

INSTANTIATE_TEST_SUITE_P(Messages, CodecMalformed, ::testing::ValuesIn(malformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandardMethodCodec, RoundTripsCallsAndEnvelopes) {
  const MethodCall call{"printUsbEscPos", EncodableMap{{"deviceId", "cups:Kitchen"},
                                                       {"bytes", std::vector<uint8_t>{0x1b, 0x40}},
                                                       {"timeoutMs", 3500}}};
  const auto decoded = standard_codec::decodeMethodCall(standard_codec::encodeMethodCall(call));
  EXPECT_EQ(decoded.method, call.method);
  EXPECT_EQ(decoded.arguments, call.arguments);

  const auto ok = standard_codec::decodeReply(
      standard_codec::encodeReply(MethodReply::success(EncodableList{1, "a"})));
  EXPECT_EQ(ok.kind, MethodReply::Kind::success);
  EXPECT_EQ(ok.result, (EncodableValue(EncodableList{1, "a"})));

  const auto err = standard_codec::decodeReply(
      standard_codec::encodeReply(MethodReply::error("USB_PRINT_FAILED", "printer_not_available")));
  EXPECT_EQ(err.kind, MethodReply::Kind::error);
  EXPECT_EQ(err.errorCode, "USB_PRINT_FAILED");
  EXPECT_EQ(err.errorMessage, "printer_not_available");
  // An error made without details reads back as a null value, not as a missing one.
  EXPECT_TRUE(err.errorDetails.isNull());

  const auto none =
      standard_codec::decodeReply(standard_codec::encodeReply(MethodReply::notImplemented()));
  EXPECT_EQ(none.kind, MethodReply::Kind::notImplemented);
}

// An error reply is a leading byte, then code, message and details; here a fourth value follows,
// which the reader must accept without disturbing the others.
TEST(StandardMethodCodec, ReadsAnErrorWithATrailingStackTrace) {
  auto bytes = standard_codec::encodeReply(MethodReply::error("E", std::nullopt));
  const auto trace = encodeMessage("trace");
  // Appending bytes encoded on their own works because a string needs no alignment; a double's
  // padding would depend on where it lands in the message.
  bytes.insert(bytes.end(), trace.begin(), trace.end());
  const auto reply = standard_codec::decodeReply(bytes);
  EXPECT_EQ(reply.errorCode, "E");
  EXPECT_FALSE(reply.errorMessage.has_value());
}

// In turn: a call whose method name is an integer, a name that claims three bytes and holds one, a
// reply with an unknown leading byte, and an error whose code is int32 0 followed by two nulls.
TEST(StandardMethodCodec, RefusesMalformedCallsAndEnvelopes) {
  EXPECT_THROW(standard_codec::decodeMethodCall(encodeMessage(int32_t{1})), CodecFormatError);
  EXPECT_THROW(standard_codec::decodeMethodCall(std::vector<uint8_t>{7, 3, 'a'}), CodecFormatError);
  EXPECT_THROW(standard_codec::decodeReply(std::vector<uint8_t>{2, 0}), CodecFormatError);
  EXPECT_THROW(standard_codec::decodeReply(std::vector<uint8_t>{1, 3, 0, 0, 0, 0, 0, 0}),
               CodecFormatError);  // a code that is not a string
}

TEST(StandardCodec, TellsWellFormedUtf8) {
  // The refused sequences follow the UTF-8 pattern of lead and continuation bytes but break its
  // rules: c0 af would spell "/" in two bytes, ed a0 80 would be U+D800, and f4 90 80 80 would be
  // U+110000, one past the last code point.
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x8d\x9c", true},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xff", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(standard_codec::isValidUtf8(text), valid) << text;
}

}  // namespace
}  // namespace pos
