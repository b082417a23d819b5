// What a cash advance commit takes from its source step and hands to its write step.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos {

class LocalFiscalCashPrepaymentAccess {
 public:
  static LocalFiscalCashPrepaymentPrepared prepared(FiscalCashPrepaymentProjection projection) {
    return LocalFiscalCashPrepaymentPrepared(std::move(projection));
  }
};

}  // namespace pos

namespace pos::test::cash_advance_source_test {
namespace {

const QString kSource = QStringLiteral("PosFormatError: One original advance source required");
const QString kReference = QStringLiteral("PosStateError: Invalid local fiscal reference");
const QString kBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");

const QString kDigest = QString(64, u'c');
const QString kOrderKey = QStringLiteral("op-create-1");

FiscalCashInvoiceRecipient recipient() {
  return FiscalCashInvoiceRecipient::fromJson(Json{{"name", "Ana García"},
                                                   {"identifier_type", "nif"},
                                                   {"identifier", "12345678Z"},
                                                   {"identifier_country", "ES"},
                                                   {"address_snapshot",
                                                    {{"address_line1", "Calle Mayor 1"},
                                                     {"city", "Madrid"},
                                                     {"postal_code", "28013"},
                                                     {"country_code", "ES"}}}});
}

TEST(LocalFiscalCashPrepaymentSource, KeepsTheAdvanceItsCallerMeans) {
  const LocalFiscalCashPrepaymentSource source(recipient(), cashAdvancePlanRequest(), kDigest,
                                               cashAdvanceSourceInvoice(), kOrderKey);
  EXPECT_EQ(source.sourceOrderOperationKey(), kOrderKey);
  EXPECT_EQ(source.sourceContentDigest(), kDigest);
  EXPECT_EQ(source.prepayment().amountMinor(), 1500);
  ASSERT_TRUE(source.invoiceRecipient().has_value());
  EXPECT_EQ(source.invoiceRecipient()->name(), QStringLiteral("Ana García"));
  EXPECT_EQ(fiscalCanonicalJson(source.sourceInvoiceSnapshot()),
            fiscalCanonicalJson(cashAdvanceSourceInvoice()));

  struct Case {
    const char* label;
    QString digest;
    Json invoice;
    QString key;
    QString expected;
  };
  Json large = cashAdvanceSourceInvoice();
  large["issuer_address_snapshot"]["note"] = std::string(262144, 'n');
  const Case cases[] = {
      {"a simplified invoice's advance", kDigest, cashAdvanceSourceInvoice(), kOrderKey,
       kFiscalNoError},
      {"an upper-case digest", QString(64, u'C'), cashAdvanceSourceInvoice(), kOrderKey, kSource},
      {"a digest of 63 digits", QString(63, u'c'), cashAdvanceSourceInvoice(), kOrderKey, kSource},
      {"a key with a blank", kDigest, cashAdvanceSourceInvoice(), QStringLiteral("op create"),
       kReference},
      {"an empty key", kDigest, cashAdvanceSourceInvoice(), QString(), kReference},
      {"a bad key before a bad digest", QString(), cashAdvanceSourceInvoice(), QString(),
       kReference},
      {"an invoice past 262144 bytes before a bad key", kDigest, large, QString(), kBudget},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] {
                LocalFiscalCashPrepaymentSource(std::nullopt, cashAdvancePlanRequest(), c.digest,
                                                c.invoice, c.key);
              }),
              c.expected)
        << c.label;
  }
}

TEST(LocalFiscalCashPrepaymentPrepared, ReadsTheFingerprintOfItsProjection) {
  Json answer{{"source_fingerprint", std::string(64, 'd')}, {"plan", Json::object()}};
  EXPECT_EQ(LocalFiscalCashPrepaymentAccess::prepared(
                FiscalCashPrepaymentProjection::fromCore(QString::fromStdString(answer.dump())))
                .sourceFingerprint(),
            QString(64, u'd'));
  answer["source_fingerprint"] = 7;
  const LocalFiscalCashPrepaymentPrepared numeric = LocalFiscalCashPrepaymentAccess::prepared(
      FiscalCashPrepaymentProjection::fromCore(QString::fromStdString(answer.dump())));
  EXPECT_EQ(raised([&] { numeric.sourceFingerprint(); }), QStringLiteral("PosTypeError: "));
}

}  // namespace
}  // namespace pos::test::cash_advance_source_test
