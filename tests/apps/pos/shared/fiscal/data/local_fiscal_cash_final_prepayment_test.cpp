// What the final prepayment commit takes from its source step: the quote and tender pass through
// as they were made.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/data/local_fiscal_cash_final_prepayment.h"
#include "tests/support/fiscal/fiscal_kept_text_access.h"

namespace pos::test::cash_final_source_test {
namespace {

TEST(LocalFiscalCashFinalPrepaymentSource, KeepsQuoteAndTenderAsMade) {
  const QString quote = QStringLiteral("{\"amount_minor\":710}");
  const auto tender = OriginalCashFinalPrepaymentTender::fromJson(
      nlohmann::ordered_json{{"tendered_minor", 1000},
                             {"tip_minor", 0},
                             {"change_minor", 290},
                             {"confirmed_at_utc", "2024-05-01T10:20:30.000Z"},
                             {"authorization_no", "ATH-1"}},
      710);
  const LocalFiscalCashFinalPrepaymentSource source(
      FiscalKeptTextAccess::make<OriginalCashFinalPrepaymentQuote>(quote), tender, std::nullopt);
  EXPECT_EQ(source.quote().encoded(), quote);
  EXPECT_EQ(source.tender().encoded(), tender.encoded());
  EXPECT_FALSE(source.invoiceRecipient().has_value());
}

}  // namespace
}  // namespace pos::test::cash_final_source_test
