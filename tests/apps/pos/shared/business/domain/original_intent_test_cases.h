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

// The completed order A-71 and the quote over its two advances that a final settlement and a
// rounding both bind, in the order their requests write them, appended to `request`.
inline Json withSettledOrderSource(Json request) {
  request["source_order_operation_key"] = "order-op-1";
  request["source_content_sha256"] = std::string(64, 'a');
  request["completion_operation_key"] = "completion-op-1";
  request["order_no"] = "A-71";
  request["bill_no"] = "B-71";
  request["shift_no"] = "SH-1";
  request["expected_version"] = 3;
  request["expected_bill_version"] = 2;
  request["source_fingerprint"] = std::string(64, 'b');
  request["quote_fingerprint"] = std::string(64, 'c');
  request["advance_operation_keys"] = Json::array({"advance-op-1", "advance-op-2"});
  return request;
}

}  // namespace pos::test
