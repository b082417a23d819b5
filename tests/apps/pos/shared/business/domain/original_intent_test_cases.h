// The case tables of the stored intents' tests: each case a change made to a fresh value and the
// text its decoding raises ("no error" when it passes).
#pragma once

#include <gtest/gtest.h>

#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {

struct OriginalIntentCase {
  const char* name;
  TestFunction<void(Json&)> change;
  const char* expected;
};

// Every case's change to its own `fresh()` value, decoded by `decode`.
template <typename Cases, typename Fresh, typename Decode>
void expectIntentCases(const Cases& cases, const Fresh& fresh, const Decode& decode) {
  for (const auto& row : cases) {
    Json value = fresh();
    row.change(value);
    EXPECT_EQ(raised([&] { decode(value); }), QString::fromUtf8(row.expected)) << row.name;
  }
}

}  // namespace pos::test
