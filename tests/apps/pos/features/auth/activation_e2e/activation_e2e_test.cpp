// A newcomer's first minute with the real bundle: the terminal in a real X window, pointed
// at the service double, paired with the one-time code typed on its activation page, then
// signed in with a staff number and PIN on the login page.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "tests/apps/pos/features/auth/activation_e2e/x11_screen_grab.h"
#include "tests/host/bundle/x11_probe.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

const QString kBundle = QStringLiteral(QUORVANE_BUNDLE_DIR);
const QString kBaseUrl = QStringLiteral(QUORVANE_E2E_BASE_URL);
constexpr QRgb kAccent = 0xFF6681F1;  // the default skin's accent

void save(const QImage& image, const QString& name) {
  const QString dir = QStringLiteral(POS_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(image.save(dir + "/" + name + ".png")) << name.toStdString();
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 10 && std::abs(qGreen(a) - qGreen(b)) < 10 &&
         std::abs(qBlue(a) - qBlue(b)) < 10;
}

// The selected segment of the mode selector is the topmost wide accent band right of the
// side panel; the other segment sits beside it.
std::optional<QPoint> codeSegment(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    int start = -1;
    for (int x = image.width() / 3; x < image.width(); ++x) {
      const bool accent = near(image.pixel(x, y), kAccent);
      if (accent && start < 0) start = x;
      if (!accent && start >= 0) {
        if (x - start >= 150) return QPoint(x + 8 + (x - start) / 2, y + 15);
        start = -1;
      }
    }
  }
  return std::nullopt;
}

QString xdotool(const QString& display, const QStringList& args) {
  QProcess tool;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  tool.setProcessEnvironment(env);
  tool.start("xdotool", args);
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
    return QString::fromLocal8Bit(tool.readAllStandardError()) + " (xdotool failed)";
  return {};
}

// A horizontal run of pixels matching `match`, at least `minLength` long, searched row by row
// in `rows` from `fromX` on; its centre and row.
std::optional<QPoint> run(const QImage& image, QList<int> rows, int fromX, int minLength,
                          int maxLength, const std::function<bool(QRgb)>& match) {
  for (int y : rows) {
    int start = -1;
    for (int x = fromX; x <= image.width(); ++x) {
      const bool hit = x < image.width() && match(image.pixel(x, y));
      if (hit && start < 0) start = x;
      if (!hit && start >= 0) {
        if (x - start >= minLength && x - start <= maxLength) return QPoint((start + x) / 2, y);
        start = -1;
      }
    }
  }
  return std::nullopt;
}

// Lighter than the accent bar: the selector's outline, white text and icons.
bool whiteish(QRgb c) { return qRed(c) > 170 && qGreen(c) > 170 && qBlue(c) > 225; }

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
  const auto env = testing::terminalEnvironment(home.path(), xvfb.display());
  QProcess terminal;
  terminal.setProcessEnvironment(env);
  terminal.start(QDir(kBundle).filePath("quorvane_pos"), {});
  ASSERT_TRUE(terminal.waitForStarted(5000));

  testing::X11Probe x11(xvfb.display());
  ASSERT_TRUE(x11.connected());
  std::optional<testing::X11Window> window;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& w : x11.visibleWindows())
          if (w.title == "Quorvane POS") window = w;
        return window || terminal.state() == QProcess::NotRunning;
      },
      30000));
  ASSERT_TRUE(window) << terminal.readAllStandardError().toStdString();

  // The activation page asks the service for its health when it is shown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !service.requestsTo("/v2/health").isEmpty(); }, 30000))
      << terminal.readAllStandardError().toStdString();
  QTest::qWait(1000);
  const QImage activation = testing::grabX11Window(xvfb.display(), window->position, window->size);
  save(activation, "e2e-activation-page");
  const auto segment = codeSegment(activation);
  ASSERT_TRUE(segment) << "no mode selector on screen";

  // A real click on "Activation code", the code typed and Enter, as at the counter.
  const QPoint at = window->position + *segment;
  EXPECT_EQ(xdotool(xvfb.display(),
                    {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}),
            QString());
  QTest::qWait(600);
  save(testing::grabX11Window(xvfb.display(), window->position, window->size),
       "e2e-activation-code-form");
  EXPECT_EQ(xdotool(xvfb.display(), {"type", "--delay", "40", code}), QString());
  EXPECT_EQ(xdotool(xvfb.display(), {"key", "Return"}), QString());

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
  QTest::qWait(2000);
  const QImage login = testing::grabX11Window(xvfb.display(), window->position, window->size);
  save(login, "e2e-login-page");
  for (const QStringList& keys : {QStringList{"type", "--delay", "40", PosServiceDouble::kStaffNo},
                                  QStringList{"key", "Return"},
                                  QStringList{"type", "--delay", "40", PosServiceDouble::kStaffPin},
                                  QStringList{"key", "Return"}})
    EXPECT_EQ(xdotool(xvfb.display(), keys), QString());

  ASSERT_TRUE(QTest::qWaitFor([&] { return service.actedCount("/v2/pos/login") == 1; }, 20000))
      << terminal.readAllStandardError().toStdString();
  const auto logins = service.requestsTo("/v2/pos/login");
  ASSERT_EQ(logins.size(), 1);
  EXPECT_TRUE(logins[0].body.contains(QByteArray(PosServiceDouble::kStaffNo)));
  // The signed-in staff member is committed: the terminal is in its authenticated phase.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return preferencesText(home).contains("quorvane.pos.session.staff_no"); }, 10000));
  QTest::qWait(1000);
  const QImage shell = testing::grabX11Window(xvfb.display(), window->position, window->size);
  save(shell, "e2e-shell");
  EXPECT_NE(shell, login);
  EXPECT_FALSE(preferencesText(home).contains(QByteArray(PosServiceDouble::kStaffPin)));
  // The shell asks for the signed-in staff member's profile.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return !service.requestsTo("/v2/pos/profile").isEmpty(); }, 10000));

  const QList<int> barRows = {10, 11, 12, 13, 14, 15, 16};
  // The language selector: the outlined pill in the right half of the bar.
  const auto selector = run(shell, barRows, shell.width() / 2, 60, 200, whiteish);
  ASSERT_TRUE(selector) << "no language selector on the bar";
  const QPoint selectorAt = window->position + QPoint(selector->x(), 32);
  EXPECT_EQ(xdotool(xvfb.display(), {"mousemove", QString::number(selectorAt.x()),
                                     QString::number(selectorAt.y()), "click", "1"}),
            QString());
  QTest::qWait(800);
  save(testing::grabX11Window(xvfb.display(), window->position, window->size),
       "e2e-shell-language-menu");
  // The menu opens under the selector with the languages in their fixed order: Español,
  // then English, one 48-high entry each.
  const QPoint englishAt = selectorAt + QPoint(0, 32 + 4 + 48 + 20);
  EXPECT_EQ(xdotool(xvfb.display(), {"mousemove", QString::number(englishAt.x()),
                                     QString::number(englishAt.y()), "click", "1"}),
            QString());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return preferencesText(home).contains(
            R"("quorvane.pos.language":{"type":"string","value":"en"})");
      },
      10000))
      << preferencesText(home).toStdString();
  QTest::qWait(800);
  const QImage english = testing::grabX11Window(xvfb.display(), window->position, window->size);
  save(english, "e2e-shell-english");
  EXPECT_NE(english, shell);

  // Lock: the lock button stands right of the selector and of the shift badge, amber while
  // the terminal has no open shift; the dialog's filled confirm button is the lowest accent
  // band on screen.
  const auto selectorRight = run(english, barRows, shell.width() / 2, 60, 200, whiteish);
  ASSERT_TRUE(selectorRight);
  int selectorEnd = selectorRight->x();
  while (selectorEnd < english.width() && whiteish(english.pixel(selectorEnd, selectorRight->y())))
    ++selectorEnd;
  const auto shiftBadge =
      run(english, {18}, selectorEnd, 60, 300, [](QRgb c) { return near(c, 0xFFFFB020); });
  ASSERT_TRUE(shiftBadge) << "no shift badge right of the language selector";
  int badgeEnd = shiftBadge->x();
  while (badgeEnd < english.width() && near(english.pixel(badgeEnd, 18), 0xFFFFB020)) ++badgeEnd;
  // The settings button (40 wide) stands between the badge and the lock button.
  const QPoint lockAt = window->position + QPoint(badgeEnd + 6 + 40 + 6 + 20, 32);
  EXPECT_EQ(xdotool(xvfb.display(), {"mousemove", QString::number(lockAt.x()),
                                     QString::number(lockAt.y()), "click", "1"}),
            QString());
  QTest::qWait(800);
  const QImage lockDialog = testing::grabX11Window(xvfb.display(), window->position, window->size);
  save(lockDialog, "e2e-shell-lock-dialog");
  QList<int> rowsUp;
  for (int y = lockDialog.height() - 1; y >= 0; --y) rowsUp << y;
  const auto confirm = run(lockDialog, rowsUp, 0, 80, 320, [](QRgb c) { return near(c, kAccent); });
  ASSERT_TRUE(confirm) << "no confirm button in the lock dialog";
  const QPoint confirmAt = window->position + *confirm - QPoint(0, 12);
  EXPECT_EQ(xdotool(xvfb.display(), {"mousemove", QString::number(confirmAt.x()),
                                     QString::number(confirmAt.y()), "click", "1"}),
            QString());
  // The staff session is revoked and the login page is back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.actedCount("/v2/pos/logout") >= 1; }, 20000))
      << terminal.readAllStandardError().toStdString();
  QTest::qWait(1500);
  const QImage locked = testing::grabX11Window(xvfb.display(), window->position, window->size);
  save(locked, "e2e-shell-locked-login");
  EXPECT_NE(locked, english);

  x11.requestClose(window->id);
  ASSERT_TRUE(terminal.waitForFinished(15000));
  EXPECT_EQ(terminal.exitCode(), 0);
}

}  // namespace
}  // namespace pos
