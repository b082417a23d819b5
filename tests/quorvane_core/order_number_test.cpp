/*
 * Checks which texts count as canonical order numbers: an O with nine more characters, sixteen
 * characters that are not all digits, or twenty-six characters whose first is at most 7.
 */
#include "quorvane_core/src/order_number.h"

#include <gtest/gtest.h>

#include <string>

namespace pos {
namespace {

TEST(IsCanonicalOrderNumber, AcceptsTheThreeFormsOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"O123456789", true},
      {"O12345678I", false},
      {"o123456789", false},
      {"OABCDEFGHJ", true},
      {"A123456789", false},  // ten alphabet characters without the leading O
      {"0123456789", false},
      {"1234567890123456", false},  // sixteen digits, no letter
      {"123456789012345A", true},
      {"123456789012345a", false},
      {"12345678901234U5", false},
      {"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", true},
      {"8ZZZZZZZZZZZZZZZZZZZZZZZZZ", false},
      {"AZZZZZZZZZZZZZZZZZZZZZZZZZ", false},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA", false},
      {"", false},
      {"O12345678 ", false},
      {"O1234567890", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(isCanonicalOrderNumber(text), expected) << "'" << text << "'";
}

}  // namespace
}  // namespace pos
