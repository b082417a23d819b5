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

  x11.requestClose(window->id);
  ASSERT_TRUE(terminal.waitForFinished(15000));
  EXPECT_EQ(terminal.exitCode(), 0);
}

}  // namespace
}  // namespace pos
