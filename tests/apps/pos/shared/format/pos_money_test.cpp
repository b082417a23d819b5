/*
 * Checks how amounts in minor units become text and back. The formatting cases set the
 * process-wide default locale and compare whole strings, no-break spaces included; their fixture
 * puts the locale back, so no case depends on the one before. The remaining cases call the
 * currency, parsing and order number functions with Qt strings and need no locale set.
 */
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_order_number.h"

#include <gtest/gtest.h>

#include <QLocale>

// GoogleTest finds `PrintTo` through the argument's namespace, so it has to stand in that of
// `QString`, which these macros open when Qt is built with one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }
QT_END_NAMESPACE

namespace pos {
namespace {

// Restores the default locale after each case.
class FormatMoneyMinor : public ::testing::Test {
 protected:
  void TearDown() override { QLocale::setDefault(saved_); }
  // Built anew for each test before its body runs, so it holds the default locale from before the
  // first `setDefault`.
  QLocale saved_;
};

struct FormatCase {
  const char* locale;
  qint64 amount;
  const char* currency;
  QString expected;
};

TEST_F(FormatMoneyMinor, ShowsTheTableDecimalsInTheLocalesStyle) {
  // The decimals come from the currency and not the locale: 1500 is 1.500 in BHD, 500 stays 500 in
  // JPY. The code may have blanks and small letters (" usd "). INT64_MIN has no positive
  // counterpart in 64 bits, so its sign cannot simply be flipped, and it lies far beyond the
  // integers a double holds exactly.
  const FormatCase cases[] = {
      {"en_US", 12345, "EUR", QString::fromUtf8("€123.45")},
      {"en_US", 123456789, "USD", "$1,234,567.89"},
      {"en_US", -5, "EUR", QString::fromUtf8("-€0.05")},
      {"en_US", 500, "JPY", QString::fromUtf8("¥500")},
      {"en_US", 1500, "BHD", QString::fromUtf8("BHD\u00a01.500")},
      {"en_US", 150, "LBP",
       QString::fromUtf8("LBP\u00a01.50")},  // the library alone would show "LBP 2"
      {"en_US", 1500, "IQD", QString::fromUtf8("IQD\u00a01.500")},
      {"en_US", 12345, "RSD", QString::fromUtf8("RSD\u00a0123.45")},
      {"en_US", 250000, "IDR", QString::fromUtf8("IDR\u00a02,500.00")},
      {"en_US", 100, "XYZ", QString::fromUtf8("XYZ\u00a01.00")},
      {"en_US", 0, " usd ", "$0.00"},
      {"de_DE", 123456, "EUR", QString::fromUtf8("1.234,56\u00a0€")},
      {"de_DE", -123456, "EUR", QString::fromUtf8("-1.234,56\u00a0€")},
      {"es_ES", 123456, "EUR", QString::fromUtf8("1234,56\u00a0€")},
      {"fr_FR", 123456789, "EUR", QString::fromUtf8("1\u202f234\u202f567,89\u00a0€")},
      {"ja_JP", 1200, "JPY", QString::fromUtf8("￥1,200")},
      {"de_CH", 123456, "CHF", QString::fromUtf8("1’234.56\u00a0CHF")},
      {"en_US", 9007199254740991, "EUR", QString::fromUtf8("€90,071,992,547,409.91")},
      {"en_US", INT64_MIN, "EUR", QString::fromUtf8("-€92,233,720,368,547,758.08")},
      {"ar_EG", 150, "EUR", QString::fromUtf8("١٫٥٠\u00a0€")},
  };
  for (const auto& c : cases) {
    // The call below passes no locale, so this is what selects the style.
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    EXPECT_EQ(formatMoneyMinor(c.amount, c.currency), c.expected)
        << c.locale << " " << c.amount << " " << c.currency;
  }
}

// The locale is read at each call: the same 150 changes its form after the second `setDefault`.
// Without a currency the amount is in euros.
TEST_F(FormatMoneyMinor, FollowsAChangeOfTheDefaultLocale) {
  QLocale::setDefault(QLocale("en_US"));
  EXPECT_EQ(formatMoney(150), QString::fromUtf8("€1.50"));
  QLocale::setDefault(QLocale("de_DE"));
  EXPECT_EQ(formatMoney(150), QString::fromUtf8("1,50\u00a0€"));
  EXPECT_EQ(formatMoney(150, "JPY"), QString::fromUtf8("150\u00a0¥"));
}

TEST_F(FormatMoneyMinor, AGivenLocaleIgnoresTheDefault) {
  const QLocale spanish(QLocale::Spanish, QLocale::Spain);
  for (const char* name : {"en_US", "zh_CN", "es_ES"}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    EXPECT_EQ(formatMoneyMinor(123456, "EUR", spanish), QString::fromUtf8("1234,56\u00a0€"))
        << name;
    EXPECT_EQ(formatMoneyMinor(-5, "EUR", spanish), QString::fromUtf8("-0,05\u00a0€")) << name;
  }
  // After the calls with a locale of their own, one without still follows the default.
  QLocale::setDefault(QLocale("en_US"));
  EXPECT_EQ(formatMoney(150), QString::fromUtf8("€1.50"));
}

// "EURO" has four letters and the fallback "E1R" a digit, so EUR is left. In the parsed text the
// no-break space is skipped and the comma is the decimal sign: 1000,5 gives 100050. A negative
// amount is read only with the flag set.
TEST(PosMoneyText, WrapsTheCoreRules) {
  EXPECT_EQ(normalizeCurrencyCode(QString(" eur ")), "EUR");
  EXPECT_EQ(normalizeCurrencyCode(QString(), QString("gbp")), "GBP");
  EXPECT_EQ(normalizeCurrencyCode("EURO", "E1R"), "EUR");
  EXPECT_EQ(currencyMinorUnit(QString("kwd")), 3);
  EXPECT_EQ(currencyMinorFactor("JPY"), 1);
  EXPECT_EQ(minorToMajorString(7, "KWD"), "0.007");
  EXPECT_EQ(tryParseMajorToMinor(QString::fromUtf8("1\u00a0000,5"), "EUR"), 100050);
  EXPECT_EQ(tryParseMajorToMinor("-2", "EUR", true), -200);
  EXPECT_EQ(parseMoneyInput("-2", "EUR"), std::nullopt);
  // A lone surrogate is not a digit or a space.
  EXPECT_EQ(tryParseMajorToMinor(QString("1") + QChar(0xD800), "EUR"), std::nullopt);
}

// The refused text also has ten characters, so its last one, a letter outside ASCII, is what
// counts and not the length.
TEST(PosOrderNumber, QStringFaceMatchesTheCore) {
  EXPECT_TRUE(isCanonicalOrderNumber(QString("O123456789")));
  EXPECT_FALSE(isCanonicalOrderNumber(QString::fromUtf8("O12345678\u00c9")));
  EXPECT_FALSE(isCanonicalOrderNumber(QString()));
}

}  // namespace
}  // namespace pos
