// What the final prepayment commit takes from its source step: the quote and tender pass through
// as they were made.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/local_fiscal_cash_final_prepayment.h"
#include "tests/support/fiscal/fiscal_kept_text_access.h"

namespace pos::test::cash_final_source_test {
namespace {

TEST(LocalFiscalCashFinalPrepaymentSource, KeepsQuoteAndTenderAsMade) {
  const QString quote = QStringLiteral("{\"amount_minor\":710}");
  const QString tender = QStringLiteral("{\"tendered_minor\":1000}");
  const LocalFiscalCashFinalPrepaymentSource source(
      FiscalKeptTextAccess::make<OriginalCashFinalPrepaymentQuote>(quote),
      FiscalKeptTextAccess::make<OriginalCashFinalPrepaymentTender>(tender), std::nullopt);
  EXPECT_EQ(source.quote().encoded(), quote);
  EXPECT_EQ(source.tender().encoded(), tender);
  EXPECT_FALSE(source.invoiceRecipient().has_value());
}

}  // namespace
}  // namespace pos::test::cash_final_source_test
