// A newcomer's first minute with the real bundle: the terminal in a real X window, pointed
// at the service double, paired with the one-time code typed on its activation page, then
// signed in with a staff number and PIN on the login page. Controls are found where the
// terminal reports them and reached with real pointer and key events.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "tests/apps/pos/road_e2e/terminal_screen.h"
#include "tests/host/bundle/x11_probe.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using testing::ControlQuery;

const QString kBundle = QStringLiteral(QUORVANE_BUNDLE_DIR);
const QString kBaseUrl = QStringLiteral(QUORVANE_E2E_BASE_URL);

// The text of the terminal's stored preferences, wherever the platform put them.
QByteArray preferencesText(const QTemporaryDir& home) {
  QDirIterator it(home.path(), {"pos_preferences.json"}, QDir::Files, QDirIterator::Subdirectories);
  if (!it.hasNext()) return {};
  QFile file(it.next());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ActivationEndToEnd, NewcomerPairsWithTheDoublesCodeAndSignsInWithAPin) {
  const QUrl base(kBaseUrl);
  if (base.scheme() != "http" || base.host() != "127.0.0.1" || base.port() <= 0)
    GTEST_SKIP() << "the bundle talks to " << kBaseUrl.toStdString()
                 << "; configure with -DdefaultPOSApiBaseUrl=http://127.0.0.1:PORT to run it";
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is missing";
  testing::Xvfb xvfb;
  const QString failure = xvfb.start();
  if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();

  PosServiceDouble service;
  const QString code = PosServiceDouble::randomPairingCode();
  service.setPairingCode(code);
  ASSERT_EQ(service.listen(quint16(base.port())), base.port());

  QTemporaryDir home;
  testing::TerminalScreen screen(xvfb.display(), home.path(), kBundle);
  ASSERT_EQ(screen.start(), QString());
  const auto onScreen = [&] { return screen.reportText().toStdString(); };

  // A real click on "Activation code", the code typed and Enter, as at the counter.
  ASSERT_TRUE(screen.await({"pos-activation-mode-code"})) << onScreen();
  screen.shoot("e2e-activation-page");
  ASSERT_TRUE(screen.click({"pos-activation-mode-code"})) << onScreen();
  ASSERT_TRUE(screen.await({"pos-activation-code"}, 5000,
                           [](const testing::ScreenControl& c) { return c.focus; }));
  screen.shoot("e2e-activation-code-form");
  ASSERT_TRUE(screen.type(code));
  ASSERT_TRUE(screen.key("Return"));

  ASSERT_TRUE(
      QTest::qWaitFor([&] { return service.actedCount("/v2/pos/terminals/pair") == 1; }, 20000));
  const auto pairing = service.requestsTo("/v2/pos/terminals/pair");
  ASSERT_EQ(pairing.size(), 1);
  EXPECT_TRUE(pairing[0].body.contains(code.toUtf8()));
  // The identity lands in the preferences, and the gate leaves the activation page.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return preferencesText(home).contains("quorvane.pos.session.terminal_id"); }, 10000));
  // The login page of the paired terminal: staff number, Enter, the PIN, Enter, as at the
  // counter (the keys reach the page's PIN input without a click).
  ASSERT_TRUE(screen.await({"pos-login-staff-number"})) << onScreen();
  screen.shoot("e2e-login-page");
  ASSERT_TRUE(screen.type(PosServiceDouble::kStaffNo));
  ASSERT_TRUE(screen.key("Return"));
  ASSERT_TRUE(screen.type(PosServiceDouble::kStaffPin));
  ASSERT_TRUE(screen.key("Return"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return service.actedCount("/v2/pos/login") == 1; }, 20000))
      << screen.errors().toStdString();
  const auto logins = service.requestsTo("/v2/pos/login");
  ASSERT_EQ(logins.size(), 1);
  EXPECT_TRUE(logins[0].body.contains(QByteArray(PosServiceDouble::kStaffNo)));
  // The signed-in staff member is committed: the terminal is in its authenticated phase.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return preferencesText(home).contains("quorvane.pos.session.staff_no"); }, 10000));
  ASSERT_TRUE(screen.await({"shell-language-selector"})) << onScreen();
  screen.shoot("e2e-shell");
  EXPECT_FALSE(preferencesText(home).contains(QByteArray(PosServiceDouble::kStaffPin)));
  // The shell asks for the signed-in staff member's profile.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return !service.requestsTo("/v2/pos/profile").isEmpty(); }, 10000));

  // The language selector's menu lists the languages; English is picked and remembered.
  ASSERT_TRUE(screen.click({"shell-language-selector"})) << onScreen();
  const ControlQuery english{"pos-language-selector-list", "", "English", true};
  ASSERT_TRUE(screen.await(english)) << onScreen();
  screen.shoot("e2e-shell-language-menu");
  ASSERT_TRUE(screen.click(english));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return preferencesText(home).contains(
            R"("quorvane.pos.language":{"type":"string","value":"en"})");
      },
      10000))
      << preferencesText(home).toStdString();
  ASSERT_TRUE(screen.awaitGone({"pos-language-selector-list"}));
  screen.shoot("e2e-shell-english");

  // Lock, confirmed in its dialog: the staff session is revoked and the login page is back.
  ASSERT_TRUE(screen.click({"shell-lock-button"})) << onScreen();
  ASSERT_TRUE(screen.await({"lock-dialog-confirm"})) << onScreen();
  screen.shoot("e2e-shell-lock-dialog");
  ASSERT_TRUE(screen.click({"lock-dialog-confirm"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.actedCount("/v2/pos/logout") >= 1; }, 20000))
      << screen.errors().toStdString();
  ASSERT_TRUE(screen.await({"pos-login-staff-number"})) << onScreen();
  screen.shoot("e2e-shell-locked-login");

  EXPECT_TRUE(screen.close());
}

}  // namespace
}  // namespace pos
