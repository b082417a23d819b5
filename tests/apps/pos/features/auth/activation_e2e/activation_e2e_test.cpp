// A newcomer's first minute with the real bundle: the terminal in a real X window, pointed
// at the service double, paired with the one-time code typed on its activation page, then
// signed in with a staff number and PIN on the login page. Controls are found where the
// terminal reports them and reached with real pointer and key events.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "tests/apps/pos/road_e2e/terminal_screen.h"
#include "tests/apps/pos/shared/await_task.h"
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

// Every sampled pixel outside `card` that the window showed alike before and after the dialog
// is that colour under the barrier's 0x8A black: the window stays visible behind the dialog.
void expectDimmedAround(const QImage& before, const QImage& now, const QImage& after, QRect card) {
  ASSERT_FALSE(before.isNull());
  ASSERT_EQ(before.size(), now.size());
  ASSERT_EQ(before.size(), after.size());
  const auto dim = [](int c) { return (c * (255 - 0x8A) + 127) / 255; };
  int sampled = 0;
  int stable = 0;
  int matching = 0;
  for (int y = 4; y < now.height(); y += 23)
    for (int x = 4; x < now.width(); x += 29) {
      if (card.adjusted(-2, -2, 2, 2).contains(x, y)) continue;
      ++sampled;
      const QRgb was = before.pixel(x, y);
      if (after.pixel(x, y) != was) continue;
      ++stable;
      const QRgb is = now.pixel(x, y);
      if (qAbs(qRed(is) - dim(qRed(was))) <= 3 && qAbs(qGreen(is) - dim(qGreen(was))) <= 3 &&
          qAbs(qBlue(is) - dim(qBlue(was))) <= 3)
        ++matching;
    }
  ASSERT_GT(sampled, 500);
  ASSERT_GE(stable, sampled / 2) << "the window kept changing";
  EXPECT_GE(matching, stable * 98 / 100) << matching << " of " << stable;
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

  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return service.actedCount("/v2/pos/terminals/pair") == 1; }, 20000));
  const auto pairing = service.requestsTo("/v2/pos/terminals/pair");
  ASSERT_EQ(pairing.size(), 1);
  EXPECT_TRUE(pairing[0].body.contains(code.toUtf8()));
  // The identity lands in the preferences, and the gate leaves the activation page.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return preferencesText(home).contains("quorvane.pos.session.terminal_id"); }, 10000));
  // The login page of the paired terminal: staff number, Enter, the PIN, Enter, as at the
  // counter (the keys reach the page's PIN input without a click).
  ASSERT_TRUE(screen.await({"pos-login-staff-number"})) << onScreen();
  screen.shoot("e2e-login-page");
  ASSERT_TRUE(screen.type(PosServiceDouble::kStaffNo));
  ASSERT_TRUE(screen.key("Return"));
  ASSERT_TRUE(screen.type(PosServiceDouble::kStaffPin));
  ASSERT_TRUE(screen.key("Return"));

  ASSERT_TRUE(pos::test::waitUntil([&] { return service.actedCount("/v2/pos/login") == 1; }, 20000))
      << screen.errors().toStdString();
  const auto logins = service.requestsTo("/v2/pos/login");
  ASSERT_EQ(logins.size(), 1);
  EXPECT_TRUE(logins[0].body.contains(QByteArray(PosServiceDouble::kStaffNo)));
  // The signed-in staff member is committed: the terminal is in its authenticated phase.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return preferencesText(home).contains("quorvane.pos.session.staff_no"); }, 10000));
  ASSERT_TRUE(screen.await({"shell-language-selector"})) << onScreen();
  screen.shoot("e2e-shell");
  EXPECT_FALSE(preferencesText(home).contains(QByteArray(PosServiceDouble::kStaffPin)));
  // The shell asks for the signed-in staff member's profile.
  EXPECT_TRUE(pos::test::waitUntil([&] { return !service.requestsTo("/v2/pos/profile").isEmpty(); },
                                   10000));

  // The language selector's menu lists the languages; English is picked and remembered.
  ASSERT_TRUE(screen.click({"shell-language-selector"})) << onScreen();
  const ControlQuery english{"pos-language-selector-list", "", "English", true};
  ASSERT_TRUE(screen.await(english)) << onScreen();
  screen.shoot("e2e-shell-language-menu");
  ASSERT_TRUE(screen.click(english));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return preferencesText(home).contains(
            R"("quorvane.pos.language":{"type":"string","value":"en"})");
      },
      10000))
      << preferencesText(home).toStdString();
  ASSERT_TRUE(screen.awaitGone({"pos-language-selector-list"}));
  screen.shoot("e2e-shell-english");

  // No compositor runs here: around its card a dialog shows the shell dimmed, not black.
  ASSERT_TRUE(screen.await({"cashier-menu-grid", "", "", true})) << onScreen();
  QTest::qWait(300);
  const QImage beforeDialog = screen.image();
  ASSERT_TRUE(screen.click({"shell-lock-button"})) << onScreen();
  const auto card = screen.await({"pos-modal-card", "lock"});
  ASSERT_TRUE(card) << onScreen();
  QTest::qWait(300);  // the dialog's first frame reaches the screen
  const QImage withDialog = screen.image();
  withDialog.save(QStringLiteral(POS_SCREENSHOT_DIR) + "/e2e-shell-lock-dialog.png");
  ASSERT_TRUE(screen.click({"lock-dialog-cancel"})) << onScreen();
  ASSERT_TRUE(screen.awaitGone({"lock-dialog-confirm"})) << onScreen();
  QTest::qWait(300);
  ASSERT_NO_FATAL_FAILURE(expectDimmedAround(beforeDialog, withDialog, screen.image(),
                                             card->rect.translated(-screen.windowOrigin())));

  // Lock, confirmed in its dialog: the staff session is revoked and the login page is back.
  ASSERT_TRUE(screen.click({"shell-lock-button"})) << onScreen();
  ASSERT_TRUE(screen.await({"lock-dialog-confirm"})) << onScreen();
  ASSERT_TRUE(screen.click({"lock-dialog-confirm"}));
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return service.actedCount("/v2/pos/logout") >= 1; }, 20000))
      << screen.errors().toStdString();
  ASSERT_TRUE(screen.await({"pos-login-staff-number"})) << onScreen();
  screen.shoot("e2e-shell-locked-login");

  EXPECT_TRUE(screen.close());
}

}  // namespace
}  // namespace pos
