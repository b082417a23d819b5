/*
 * Checks three start-up pieces of the terminal separately, without building the root widget:
 * telling a handoff launch from an ordinary one, collecting bundled licence texts, and taking a
 * wake lock over D-Bus. The licence test works on a temporary asset directory. The wake lock test
 * runs on a private bus, where FakeScreenSaver plays the desktop's side and records who asked.
 */
#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "apps/pos/main/pos_app_root.h"
#include "apps/pos/main/pos_license_registry.h"
#include "apps/pos/main/pos_wake_lock.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/private_dbus.h"

namespace pos {
namespace {

using test::awaitTask;

TEST(PosAppRootStart, EveryLaunchPathLandsOnTheOrdinaryChain) {
  struct Case {
    const char* basePath;
    const char* route;
    bool handoff;
  };
  // Either the base path or the route alone can mark a handoff, and a full URL counts by its path,
  // so "?code=1" changes nothing. One extra segment, or text that does not parse, gives an
  // ordinary launch.
  const Case cases[] = {{"/", "/", false},
                        {"/auth/handoff", "", true},
                        {"/", "/auth/handoff", true},
                        {"/", "https://pos.example/auth/handoff?code=1", true},
                        {"/", "/auth/handoff/extra", false},
                        {"/", "http://[::1", false},  // unparsable
                        {"/auth", "/auth", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.basePath) + " " + c.route);
    EXPECT_EQ(posIsHandoffLaunch(QString::fromLatin1(c.basePath), QString::fromLatin1(c.route)),
              c.handoff);
  }
}

TEST(PosLicenseRegistry, ReadsTheBundledTextsOnlyWhenConsulted) {
  QTemporaryDir assets;
  QDir(assets.path()).mkpath("assets/licenses");
  // A failed ASSERT here leaves only the lambda, not the test. The file is closed on return, so
  // its text is on disk for the next step.
  const auto write = [&](const char* name, const QByteArray& text) {
    QFile file(QDir(assets.path()).filePath(QString("assets/licenses/") + name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write("NotoColorEmoji.txt", "Emoji\nlicence");
  PosLicenseRegistry registry;
  registry.addCollector(posBundledLicenseCollector(assets.path()));
  // Written after the collector was added: it reads at consultation time.
  write("gbk_codec.txt", "GBK\r\nterms");
  const QList<PosLicenseEntry> entries = registry.entries();
  ASSERT_EQ(entries.size(), 2);  // Roboto's text is missing: left out
  // The order is the collector's, not that of writing: the emoji text was written first. The CRLF
  // comes through unchanged.
  EXPECT_EQ(entries[0].text, "GBK\r\nterms");
  EXPECT_EQ(entries[1].text, "Emoji\nlicence");
}

// The desktop's screen saver as the wake lock asks it.
class FakeScreenSaver : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  explicit FakeScreenSaver(QObject* parent) : QDBusAbstractAdaptor(parent) {}
 public Q_SLOTS:
  uint Inhibit(const QString& application, const QString& reason) {
    applications << application;
    // An empty reason yields 0, so the 4242 expected below also proves that a reason was sent.
    return reason.isEmpty() ? 0 : 4242;
  }

 public:
  QStringList applications;
};

TEST(PosWakeLock, AsksTheScreenSaverAndSwallowsEveryFailure) {
  test::PrivateDBus bus;
  if (!bus.running()) GTEST_SKIP() << "no dbus-daemon";
  QDBusConnection app = bus.connect("wake-lock-app");
  // Nobody answers yet: no wake lock, and no failure.
  EXPECT_EQ(awaitTask(enablePOSWakeLock(app)), std::nullopt);
  EXPECT_EQ(awaitTask(enablePOSWakeLock(QDBusConnection(QStringLiteral("not-connected")))),
            std::nullopt);

  QDBusConnection desktop = bus.connect("wake-lock-desktop");
  QObject object;
  // Owned by `object`, and attached before registration so that the adaptor is exported with it.
  auto* saver = new FakeScreenSaver(&object);
  ASSERT_TRUE(desktop.registerObject("/org/freedesktop/ScreenSaver", &object));
  ASSERT_TRUE(desktop.registerService("org.freedesktop.ScreenSaver"));
  EXPECT_EQ(awaitTask(enablePOSWakeLock(app)), std::optional<uint>(4242));
  // Exactly one entry: the two earlier attempts never reached this object.
  EXPECT_EQ(saver->applications, QStringList{"Quorvane POS"});
}

}  // namespace
}  // namespace pos

#include "pos_app_root_test.moc"
