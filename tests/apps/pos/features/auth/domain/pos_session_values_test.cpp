/*
 * Covers the small values the session is built from: the service address, the app version text,
 * the copied state and the login messages. The tests call these functions directly, without stores
 * or a service, and only the version lookup is a task that has to be awaited. Much of what they
 * pin is the fallback taken when input is absent, blank or malformed.
 */
#include <gtest/gtest.h>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/auth/application/pos_login_text.h"
#include "apps/pos/features/auth/application/pos_session_state.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

const QString kOfficial = QStringLiteral("https://api.quorvane.com");

TEST(PosApiBaseUrl, OnlyTheOfficialEndpointWhenItIsTheDefault) {
  // The first member is the default and the second the official address. With both equal, no other
  // address can come out of normalize().
  const PosApiBaseUrlPolicy policy{kOfficial, kOfficial};
  // An absent value, a blank one and an address that differs in scheme, host, port, path, user,
  // query or fragment give the same result. Even a bare "?" is covered.
  const std::pair<std::optional<QString>, QString> cases[] = {
      {std::nullopt, kOfficial},
      {QString(""), kOfficial},
      {QString("   "), kOfficial},
      {QString("not a url"), kOfficial},
      {kOfficial + "/", kOfficial},
      {kOfficial + "///", kOfficial},
      {QString("http://api.quorvane.com"), kOfficial},
      {QString("https://api.quorvane.com:8443"), kOfficial},
      {QString("https://api.quorvane.com/v2"), kOfficial},
      {QString("https://user@api.quorvane.com"), kOfficial},
      {QString("https://api.quorvane.com?"), kOfficial},
      {QString("https://api.quorvane.com?a=1"), kOfficial},
      {QString("https://api.quorvane.com#x"), kOfficial},
      {QString("https://evil.example.com"), kOfficial},
      {QString("HTTPS://API.QUORVANE.COM:443/"), kOfficial},
  };
  for (const auto& [raw, expected] : cases)
    EXPECT_EQ(policy.normalize(raw), expected) << raw.value_or("(absent)").toStdString();
}

TEST(PosApiBaseUrl, AnyWellFormedHttpAddressWithAnotherDefault) {
  // With a different default, other hosts are accepted. The default is normalized too, so
  // fallback() lacks the trailing slash given here.
  const PosApiBaseUrlPolicy policy{QStringLiteral("http://127.0.0.1:8080/"), kOfficial};
  EXPECT_EQ(policy.fallback(), "http://127.0.0.1:8080");
  // The path survives and only its trailing slash goes.
  EXPECT_EQ(policy.normalize(QString("http://10.0.0.2:9000/api/")), "http://10.0.0.2:9000/api");
  EXPECT_EQ(policy.normalize(QString("ftp://10.0.0.2")), "http://127.0.0.1:8080");
  // An empty query is enough to refuse the address, which then gives the default.
  EXPECT_EQ(policy.normalize(QString("http://10.0.0.2/?")), "http://127.0.0.1:8080");
  EXPECT_EQ(policy.normalize(std::nullopt), "http://127.0.0.1:8080");
}

TEST(PosAppVersion, FromThePackageInformation) {
  using Info = std::pair<QString, QString>;
  // Both parts are trimmed, and a blank build takes its dot with it. A missing version with a
  // build still gives ".45"; only when both are empty does the text become "unknown".
  const std::pair<Info, QString> cases[] = {
      {{"2.3.1", "45"}, "pos-kestrin-2.3.1.45"},
      {{" 2.3.1 ", " "}, "pos-kestrin-2.3.1"},
      {{"", "45"}, "pos-kestrin-.45"},
      {{"", ""}, "pos-kestrin-unknown"},
  };
  for (const auto& [info, expected] : cases) {
    EXPECT_EQ(test::awaitTask(currentPOSAppVersion([info] { return info; })), expected);
  }
  // An exception from the reader must end as the "unknown" text and not reach the caller.
  EXPECT_EQ(test::awaitTask(currentPOSAppVersion([]() -> Info { throw std::runtime_error("x"); })),
            "pos-kestrin-unknown");
  // Without a reader the version depends on the running program, so only the prefix can be
  // checked.
  EXPECT_TRUE(test::awaitTask(currentPOSAppVersion()).startsWith("pos-kestrin-"));
}

TEST(PosSessionState, CopyWithKeepsUnsetFieldsAndClearsWithEmptyValues) {
  const PosSessionState initial = PosSessionState::initial(kOfficial);
  EXPECT_EQ(initial.phase, PosSessionPhase::loading);
  EXPECT_EQ(initial.currency, "EUR");
  EXPECT_EQ(initial.effectiveTimeFormat, "hour_24");
  // Fields not named in the argument keep their value, which is why baseUrl is still set
  // afterwards.
  const PosSessionState failed =
      initial.copyWith({.error = QString("boom"), .errorField = QString("f")});
  EXPECT_EQ(failed.baseUrl, kOfficial);
  EXPECT_EQ(failed.error, "boom");
  // An empty string that is passed counts as a value and clears the field, unlike one left out.
  // Clearing the error leaves errorField alone, so a caller has to clear both.
  const PosSessionState cleared = failed.copyWith({.error = QString()});
  EXPECT_TRUE(cleared.error.isEmpty());
  EXPECT_EQ(cleared.errorField, "f");
  EXPECT_EQ(posSessionPhaseText(PosSessionPhase::selectingRestaurant),
            "PosSessionPhase.selectingRestaurant");
  // Fixes the numeric value, so inserting a phase before demo breaks this check.
  EXPECT_EQ(int(PosSessionPhase::demo), 5);
}

TEST(PosLoginText, LanguageChoiceAndErrorCodeSuffix) {
  const auto key = PosLoginText::selectStore;
  EXPECT_EQ(posLoginText(u"en", key), "Select an activated restaurant first.");
  // These languages have no text of their own here and get the English one, whereas an empty or
  // unknown code gets the Spanish one below.
  for (const char* lang : {"fr", "de", "ja"})
    EXPECT_EQ(posLoginText(QString(lang), key), posLoginText(u"en", key)) << lang;
  EXPECT_EQ(posLoginText(u"es", key), "Selecciona primero una tienda activada.");
  EXPECT_EQ(posLoginText(u"", key), posLoginText(u"es", key));
  EXPECT_EQ(posLoginText(u"xx", key), posLoginText(u"es", key));
  EXPECT_EQ(posLoginText(u"zh", key), QString::fromUtf8("请先选择已激活的门店。"));
  EXPECT_EQ(posLoginText(u"zh-Hant", key), QString::fromUtf8("請先選擇已啟用的門店。"));
  // The region alone is enough to select the Traditional text.
  EXPECT_EQ(posLoginText(u"zh-TW", key), posLoginText(u"zh-Hant", key));

  EXPECT_EQ(posLoginText(u"en", PosLoginText::loginFailed, "E42"),
            "Login failed. Try again (E42).");
  // A blank code adds no brackets at all.
  EXPECT_EQ(posLoginText(u"en", PosLoginText::loginFailed, "  "), "Login failed. Try again.");
  // A code that is not blank is inserted as it came, so " E1 " keeps its spaces inside the
  // brackets.
  EXPECT_EQ(posLoginText(u"es", PosLoginText::activationFailed, " E1 "),
            QString::fromUtf8("La activación falló. Inténtalo de nuevo ( E1 )."));
  // The Chinese text puts the code in full-width brackets.
  EXPECT_EQ(posLoginText(u"zh-CN", PosLoginText::loginFailed, "E42"),
            QString::fromUtf8("登录失败，请稍后重试（E42）。"));
  EXPECT_EQ(posLoginTextName(PosLoginText::localSaveFailed), "PosLoginText.localSaveFailed");
}

}  // namespace
}  // namespace pos
