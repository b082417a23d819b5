#include <gtest/gtest.h>

#include "tests/apps/pos/shared/i18n/qstring_printer.h"

#include <QFile>
#include <nlohmann/json.hpp>

#include "apps/pos/l10n/app_localizations.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

// The text a language file holds for a key, to compare the lookup against.
QString fileText(const QString& lang, const char* table, const char* key) {
  QFile file(QStringLiteral(POS_L10N_DIR "/") + lang + ".json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  const auto json = nlohmann::json::parse(file.readAll().toStdString());
  return QString::fromStdString(json.at(table).at(key).get<std::string>());
}

TEST(PosLanguages, ThirtyOneCodesSpanishFirst) {
  const QStringList& codes = posLanguageCodes();
  ASSERT_EQ(codes.size(), 31);
  EXPECT_EQ(codes.front(), "es");
  EXPECT_EQ(codes.mid(0, 4), QStringList({"es", "en", "zh-CN", "zh-TW"}));
  EXPECT_EQ(codes.back(), "vi");
  for (const QString& code : codes) EXPECT_EQ(normalizePOSLocale(code), code);
}

TEST(PosLanguages, NormalisesLocaleTexts) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"zh", "zh-CN"},    {u"  zh\t", "zh-CN"}, {u"ZH", "es"},         {u"zh-cn", "zh-CN"},
      {u"ZH-CN", "zh-CN"}, {u"zh-TW", "zh-TW"},  {u"zh-hant", "zh-TW"}, {u"zh-Hant", "zh-TW"},
      {u"zh_CN", "es"},    {u"zh-Hans", "es"},   {u"zh-HK", "es"},      {u"EN-us", "en"},
      {u"en_GB", "en"},    {u"pt-BR", "pt"},     {u"nb", "es"},         {u"in", "id"},
      {u"in-ID", "id"},    {u"IN_id", "id"},     {u"id_ID", "id"},      {u"ind", "es"},
      {u"tl", "fil"},      {u"tl-PH", "fil"},    {u"fil-PH", "fil"},    {u"xx", "es"},
      {u"", "es"},         {u"\uFEFFfr", "fr"},  {u"de_DE", "de"},      {u"no-NO", "no"},
      {u"mi", "mi"},       {u"-en", "es"},       {u"iw", "es"},         {u"Fr", "fr"}};
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalizePOSLocale(QString::fromUtf16(input)), expected)
        << QString::fromUtf16(input).toStdString();
  }
}

TEST(PosLanguages, ToolkitLocaleOfACode) {
  EXPECT_EQ(posLocaleFromCode(u"zh-CN"), PosLocale::make("zh"));
  EXPECT_EQ(posLocaleFromCode(u"zh-TW"), PosLocale::make("zh", "Hant"));
  EXPECT_EQ(posLocaleFromCode(u"pt-BR"), PosLocale::make("pt"));
  EXPECT_EQ(posLocaleFromCode(u"xx"), PosLocale::make("es"));
  EXPECT_EQ(posLocaleFromCode(u"zh-TW").name(), "zh_Hant");
}

TEST(PosLanguages, LanguageCodeOfAToolkitLocale) {
  const std::pair<PosLocale, const char*> cases[] = {{PosLocale::make("zh", "Hant"), "zh-TW"},
                                                     {PosLocale::make("zh", "", "TW"), "zh-TW"},
                                                     {PosLocale::make("zh"), "zh-CN"},
                                                     {PosLocale::make("zh", "Hans", "CN"), "zh-CN"},
                                                     {PosLocale::make("zh", "Hant", "HK"), "zh-TW"},
                                                     {PosLocale::make("zh", "", "HK"), "es"},
                                                     {PosLocale::make("en", "", "US"), "en"},
                                                     {PosLocale::make("in"), "id"},
                                                     {PosLocale::make("pt", "", "BR"), "pt"},
                                                     {PosLocale::make("nb"), "es"}};
  for (const auto& [locale, expected] : cases) {
    EXPECT_EQ(posLangCodeOfLocale(locale), expected) << locale.name().toStdString();
  }
  // Qt names Norwegian "nb"; the terminal's code for it stays "no".
  EXPECT_EQ(posLangCodeOfLocale(PosLocale::fromQLocale(QLocale(QLocale::NorwegianBokmal))), "no");
  EXPECT_EQ(posLangCodeOfLocale(PosLocale::fromQLocale(QLocale(QLocale::Chinese, QLocale::Taiwan))),
            "zh-TW");
}

TEST(PosTextLookup, FallbacksOfTheLanguage) {
  const QString es = fileText("es", "main", "common.cancel");
  ASSERT_FALSE(es.isEmpty());
  EXPECT_EQ(posT("xx", "common.cancel"), es);
  EXPECT_EQ(posT(u"es", "common.cancel"), es);
  EXPECT_EQ(posT("en", "common.cancel"), "Cancel");
  EXPECT_EQ(posT("zh", "common.cancel"), fileText("zh-CN", "main", "common.cancel"));
  EXPECT_EQ(posT("zh-Hant", "common.cancel"), fileText("zh-TW", "main", "common.cancel"));
  EXPECT_EQ(posT(QStringLiteral("EN-us"), QStringLiteral("common.cancel")), "Cancel");
}

TEST(PosTextLookup, SupplementaryTablesFallBackToEnglish) {
  EXPECT_EQ(posT("fr", "fiscal_setup.issuer_title"), "Change of fiscal issuer");
  EXPECT_EQ(posT("es", "fiscal_setup.issuer_title"),
            fileText("es", "fiscal_setup", "fiscal_setup.issuer_title"));
  EXPECT_EQ(posT("fr", "history.title"), fileText("fr", "history", "history.title"));
  EXPECT_NE(posT("fr", "history.title"), posT("en", "history.title"));
  EXPECT_EQ(posT("fr", "order.reject_confirmation"),
            fileText("fr", "order.reject_confirmation", "order.reject_confirmation"));
}

TEST(PosTextLookup, UnknownKeyIsShownAsItIs) {
  EXPECT_EQ(posT("en", "no.such.key"), "no.such.key");
  EXPECT_EQ(posT("en", "no.such.{item}", {{"item", "key"}}), "no.such.key");
  EXPECT_EQ(posT("en", "fiscal_setup.unknown"), "fiscal_setup.unknown");
  EXPECT_EQ(posT("en", ""), "");
}

TEST(PosTextLookup, PlaceholdersTakeTheirArguments) {
  EXPECT_EQ(posT("en", "refund.order", {{"order", "A-17"}}), "Order A-17");
  EXPECT_EQ(posT("en", "refund.order", {{"order", 42}}), "Order 42");
  // A missing argument leaves its placeholder visible; an extra one is ignored.
  EXPECT_EQ(posT("en", "refund.order", {{"amount", "9.99"}}), "Order {order}");
  EXPECT_EQ(posT("en", "refund.order", {{"order", "7"}, {"unused", "x"}}), "Order 7");
  EXPECT_EQ(posT("en", "discount_policy.percentage", {{"rate", "10%"}, {"amount", "€5.00"}}),
            "Percentage: up to 10%, and no more than €5.00 off");
}

TEST(PosTextLookup, SubstitutionIsPlainAndInArgumentOrder) {
  struct Case {
    const char* text;
    std::vector<PosTextArg> args;
    const char* expected;
  };
  const Case cases[] = {
      {"{a} and {a}", {{"a", "x"}}, "x and x"},
      {"{a}{b}", {{"a", "1"}, {"b", "2"}}, "12"},
      {"no placeholders", {{"a", "1"}}, "no placeholders"},
      {"{a}", {{"a", "first"}, {"a", "second"}}, "first"},
      {"{a}", {{"a", ""}}, ""},
      // A value that spells a later placeholder is replaced by that later argument.
      {"{a} {b}", {{"a", "{b}"}, {"b", "B"}}, "B B"},
      {"{a} {b}", {{"b", "{a}"}, {"a", "A"}}, "A A"},
      {"{{a}}", {{"a", "b"}, {"b", "c"}}, "c"},
      {"price $1 {a}", {{"a", "\\1"}}, "price $1 \\1"},
      {"{a.b} {x1}", {{"a.b", "dot"}, {"x1", "digit"}}, "dot digit"},
      {"{ a } {a", {{"a", "x"}}, "{ a } {a"},
      {"{Name_X}", {{"Name_X", "ok"}}, "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posSubstitute(QString::fromUtf8(c.text), c.args), QString::fromUtf8(c.expected))
        << c.text;
  }
}

TEST(PosTextLookup, NumbersAsArguments) {
  EXPECT_EQ(posSubstitute("{n}", std::vector<PosTextArg>{{"n", -3}}), "-3");
  EXPECT_EQ(posSubstitute("{n}", std::vector<PosTextArg>{{"n", 5u}}), "5");
  EXPECT_EQ(posSubstitute("{n}", std::vector<PosTextArg>{{"n", 2.5}}), "2.5");
  EXPECT_EQ(posSubstitute("{n}", std::vector<PosTextArg>{{"n", qint64(1) << 40}}), "1099511627776");
}

TEST(PosInlineTexts, PicksTheGivenTextOrFallsBack) {
  const PosAdhocTexts all{.fr = "FR", .de = "DE", .it = "IT", .pt = "PT", .zhTW = "TW"};
  const std::tuple<const char*, PosAdhocTexts, const char*> cases[] = {
      {"zh-CN", all, "ZH"}, {"zh", all, "ZH"}, {"zh-TW", all, "TW"}, {"zh-TW", {}, "ZH"},
      {"es", all, "ES"},    {"xx", all, "ES"}, {"fr", all, "FR"},    {"de", all, "DE"},
      {"de", {}, "EN"},     {"it", all, "IT"}, {"pt-BR", all, "PT"}, {"ja", all, "EN"},
      {"en", all, "EN"},    {"ca", all, "EN"}};
  for (const auto& [lang, others, expected] : cases) {
    EXPECT_EQ(posAdhocTextForLang(QString::fromUtf8(lang), "EN", "ES", "ZH", others), expected)
        << lang;
  }
}

TEST(PosInlineTexts, FromPriceInEveryLanguage) {
  EXPECT_EQ(posFromPrice(u"es", "€3.50"), "Desde €3.50");
  EXPECT_EQ(posFromPrice(u"en", "€3.50"), "From €3.50");
  EXPECT_EQ(posFromPrice(u"ja", "¥300"), "¥300〜");
  EXPECT_EQ(posFromPrice(u"zh-TW", "NT$50"), "NT$50 起");
  EXPECT_EQ(posFromPrice(u"vi", "5"), "Từ 5");
  EXPECT_EQ(posFromPrice(u"mi", "5"), "Mai i te 5");
  EXPECT_EQ(posFromPrice(u"xx", "5"), "Desde 5");
  for (const QString& code : posLanguageCodes()) {
    const QString text = posFromPrice(code, "<P>");
    EXPECT_TRUE(text.contains("<P>") && !text.contains("{price}")) << code.toStdString();
  }
}

TEST(AppLocalizationsTest, EveryLanguageIsAKnownLocale) {
  const QList<PosLocale> locales = posSupportedLocales();
  ASSERT_EQ(locales.size(), 31);
  const QList<QLocale> qtLocales = posSupportedQLocales();
  for (qsizetype i = 0; i < locales.size(); ++i) {
    SCOPED_TRACE(locales[i].name().toStdString());
    EXPECT_TRUE(AppLocalizationsDelegate::isSupported(locales[i]));
    EXPECT_NE(qtLocales[i].language(), QLocale::C);
    EXPECT_EQ(posLangCodeOfLocale(PosLocale::fromQLocale(qtLocales[i])), posLanguageCodes()[i]);
  }
  EXPECT_EQ(qtLocales[3].script(), QLocale::TraditionalHanScript);
}

TEST(AppLocalizationsTest, LoadsTheClassOfTheLanguage) {
  EXPECT_EQ(AppLocalizationsDelegate::load(posLocaleFromCode(u"zh-TW")).localeName(), "zh_Hant");
  EXPECT_EQ(AppLocalizationsDelegate::load(PosLocale::make("zh", "", "TW")).localeName(), "zh");
  EXPECT_EQ(AppLocalizationsDelegate::load(PosLocale::make("zh", "Hans")).localeName(), "zh");
  EXPECT_EQ(AppLocalizationsDelegate::load(PosLocale::make("in")).localeName(), "id");
  EXPECT_EQ(AppLocalizationsDelegate::load(PosLocale{"in", "", ""}).localeName(), "id");
  EXPECT_EQ(AppLocalizationsDelegate::load(PosLocale::make("pt", "", "BR")).localeName(), "pt");
  EXPECT_TRUE(AppLocalizationsDelegate::isSupported(PosLocale::make("zh", "", "HK")));
  EXPECT_FALSE(AppLocalizationsDelegate::isSupported(PosLocale::make("nb")));
  EXPECT_FALSE(AppLocalizationsDelegate::shouldReload());
  EXPECT_THROW(lookupAppLocalizations(PosLocale::make("nb")), UnsupportedLocaleError);
}

}  // namespace
}  // namespace pos
