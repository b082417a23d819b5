// The whole-unit quantities the refund quote and the refund view read: the units of a text the
// pattern takes, nothing for any other text.
#include <gtest/gtest.h>

#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"

namespace pos::test {
namespace {

TEST(FiscalWholeQuantity, ReadsWholeUnitsAndRefusesEveryOtherText) {
  const struct {
    const char* text;
    std::optional<qint64> units;
  } cases[] = {
      {"1", 1},
      {"12.0", 12},
      {"3.0000", 3},
      {"99999999", 99999999},
      {"99999999.0000", 99999999},
      {"0", std::nullopt},
      {"01", std::nullopt},
      {"100000000", std::nullopt},
      {"1.5", std::nullopt},
      {"1.", std::nullopt},
      {"1.00000", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"2\n", std::nullopt},  // a final line feed
      {"2.0\n", std::nullopt},
      {"\n2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fiscalWholeQuantity(QString::fromLatin1(c.text)), c.units) << c.text;
  }
}

}  // namespace
}  // namespace pos::test
