/*
 * Checks the battery status at three levels: the controller over a scripted service and a
 * hand-moved clock, the indicator widget alone, and the D-Bus service against a fake UPower device
 * on a private bus. The fixture shares the battery and the clock with the controller and changes
 * them between readings. The first reading and the one after a change signal need a turn of the
 * event loop, so those tests settle before they compare. FakeUPowerDevice declares Q_OBJECT in a
 * .cpp file, which is why the .moc is included at the end.
 */
#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QTest>
#include <deque>

#include "apps/pos/features/shell/application/device_status_controller.h"
#include "apps/pos/features/shell/data/upower_battery_service.h"
#include "apps/pos/features/shell/presentation/device_status_indicator.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/manual_scheduler.h"
#include "tests/support/private_dbus.h"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::awaitTask;

// A battery whose readings the test sets; a reading fails while `failing` is set.
class ScriptedBattery : public PosBatteryService {
 public:
  // The read is counted before it can fail, so failed attempts show in `reads` too. As this is a
  // coroutine, the exception reaches the caller when the task is awaited, not at the call.
  QCoro::Task<int> batteryLevel() override {
    ++reads;
    if (failing) throw std::runtime_error("battery gone");
    co_return level;
  }
  // `failing` has no effect here: it breaks the level reading alone.
  QCoro::Task<PosBatteryState> batteryState() override { co_return state; }
  void listen() override { ++listens; }

  int level = 57;
  PosBatteryState state = PosBatteryState::discharging;
  bool failing = false;
  int reads = 0;
  int listens = 0;
};

class DeviceStatusTest : public ::testing::Test {
 protected:
  // Returns before the first reading is in, which lets a test look at the empty state first. The
  // 60 s interval is what the tests advance the clock by.
  DeviceStatusController& start() {
    controller = std::make_unique<DeviceStatusController>(battery, clock, 60s);
    return *controller;
  }
  void settle() { QTest::qWait(5); }

  std::shared_ptr<ScriptedBattery> battery = std::make_shared<ScriptedBattery>();
  std::shared_ptr<test::ManualScheduler> clock = std::make_shared<test::ManualScheduler>();
  // Declared last, so the controller is destroyed before the fixture lets go of the battery and
  // the clock.
  std::unique_ptr<DeviceStatusController> controller;
};

TEST_F(DeviceStatusTest, ReadsAtStartEveryMinuteAndOnEveryChange) {
  DeviceStatusController& c = start();
  EXPECT_EQ(c.state(), DeviceStatusState{});  // before the first reading
  EXPECT_EQ(PosDeviceStatusIndicator::tooltipText(u"en", c.state(), false),
            "Realtime reconnecting\nChecking battery");
  settle();
  EXPECT_EQ(c.state(), (DeviceStatusState{57, false, true}));
  EXPECT_EQ(battery->listens, 1);
  EXPECT_EQ(battery->reads, 1);

  // Readings outside 0 to 100 are clamped: 130 becomes 100 and, a minute later, -5 becomes 0. With
  // the one at start that makes three reads.
  battery->level = 130;
  clock->advance(60s);
  EXPECT_EQ(c.state().batteryLevel, 100);
  battery->level = -5;
  clock->advance(60s);
  EXPECT_EQ(c.state().batteryLevel, 0);
  EXPECT_EQ(battery->reads, 3);

  // A change event: the charging flag at once, then a fresh reading.
  battery->level = 80;
  // A full battery counts as charging for the flag and the tooltip.
  battery->state = PosBatteryState::full;
  emit battery->batteryStateChanged(PosBatteryState::full);
  // Checked without a turn of the event loop, so the flag has to come from the signal's own
  // argument.
  EXPECT_TRUE(c.state().batteryCharging);
  settle();
  EXPECT_EQ(c.state(), (DeviceStatusState{80, true, true}));
  EXPECT_EQ(PosDeviceStatusIndicator::tooltipText(u"en", c.state(), true),
            "Realtime connected\nBattery 80% · charging");
}

TEST_F(DeviceStatusTest, FailuresMarkTheBatteryUnavailableAndKeepTheLastReading) {
  DeviceStatusController& c = start();
  settle();
  battery->failing = true;
  clock->advance(60s);
  // The level of 57 outlives the failed reading; only the availability flag drops, and the tooltip
  // goes by that flag.
  EXPECT_EQ(c.state(), (DeviceStatusState{57, false, false}));
  EXPECT_EQ(PosDeviceStatusIndicator::tooltipText(u"en", c.state(), true),
            "Realtime connected\nBattery unavailable");
  battery->failing = false;
  clock->advance(60s);
  EXPECT_TRUE(c.state().batteryAvailable);
  emit battery->streamFailed();
  // A broken stream takes effect at once, with no reading in between.
  EXPECT_FALSE(c.state().batteryAvailable);

  // Without any battery service the start goes on with the battery unavailable.
  DeviceStatusController none(nullptr, clock, 60s);
  QTest::qWait(5);
  EXPECT_EQ(none.state(), (DeviceStatusState{std::nullopt, false, false}));
}

TEST(BatteryIndicator, ShowsTheLevelInItsColour) {
  struct Case {
    std::optional<int> level;
    QRgb colour;
    const char* text;
  };
  // The values sit on both sides of each colour change: 19 and 20, 49 and 50. 130 and -5 show that
  // the text is clamped and that the colour takes values out of range.
  const Case cases[] = {{19, 0xFFFF6B6B, "19%"}, {20, 0xFFFFC857, "20%"},   {49, 0xFFFFC857, "49%"},
                        {50, 0xFFB9FBC0, "50%"}, {130, 0xFFB9FBC0, "100%"}, {-5, 0xFFFF6B6B, "0%"},
                        {std::nullopt, 0, "--%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PosBatteryIndicator indicator;
    indicator.setBattery(c.level, false);
    EXPECT_EQ(indicator.levelText(), c.text);
    if (c.level) {
      EXPECT_EQ(PosBatteryIndicator::fillColour(c.level).rgba(), c.colour);
    }
  }
  const QColor none = PosBatteryIndicator::fillColour(std::nullopt);
  EXPECT_EQ(none.rgb(), QColor(Qt::white).rgb());
  // The alpha is stored in whole steps, so 0.7 does not come back exactly.
  EXPECT_NEAR(none.alphaF(), 0.7, 0.01);
}

// UPower's display device as the daemon exports it.
class FakeUPowerDevice : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.Device")
  Q_PROPERTY(bool IsPresent READ isPresent)
  Q_PROPERTY(double Percentage READ percentage)
  Q_PROPERTY(uint State READ state)
 public:
  // The adaptor attaches itself to its parent, and registering that parent on the bus exports the
  // adaptor's properties.
  explicit FakeUPowerDevice(QObject* parent) : QDBusAbstractAdaptor(parent) {}
  bool isPresent() const { return present; }
  double percentage() const { return level; }
  uint state() const { return upowerState; }

  bool present = true;
  // Not a whole number on purpose of the rounding check: 42.6 has to be read as 43.
  double level = 42.6;
  uint upowerState = 2;
};

TEST(UPowerBatteryService, ReadsTheDisplayDeviceAndFollowsItsChanges) {
  test::PrivateDBus bus;
  if (!bus.running()) GTEST_SKIP() << "no dbus-daemon";
  // The service and the fake daemon each get a connection of their own, so the calls really cross
  // the bus.
  QDBusConnection app = bus.connect("upower-app");
  UPowerBatteryService service(app);
  // No UPower on the bus: the readings fail.
  EXPECT_THROW(awaitTask(service.batteryLevel()), std::exception);

  QDBusConnection system = bus.connect("upower-daemon");
  QObject object;
  auto* device = new FakeUPowerDevice(&object);
  // The object is registered before the service name, so whoever sees the name appear already
  // finds the device behind it.
  ASSERT_TRUE(system.registerObject(UPowerBatteryService::kDisplayDevicePath, &object));
  ASSERT_TRUE(system.registerService(UPowerBatteryService::kService));
  EXPECT_EQ(awaitTask(service.batteryLevel()), 43);
  EXPECT_EQ(awaitTask(service.batteryState()), PosBatteryState::discharging);
  // No signal announces this change; the next call must ask the device again to see it.
  device->upowerState = 4;
  EXPECT_EQ(awaitTask(service.batteryState()), PosBatteryState::full);
  device->present = false;  // a desktop without a battery
  EXPECT_THROW(awaitTask(service.batteryLevel()), std::exception);

  std::deque<PosBatteryState> changes;
  int failures = 0;
  QObject::connect(&service, &PosBatteryService::batteryStateChanged,
                   [&](PosBatteryState state) { changes.push_back(state); });
  QObject::connect(&service, &PosBatteryService::streamFailed, [&] { ++failures; });
  service.listen();
  // The fake's plain fields send nothing when they change, so the standard signal is built by
  // hand.
  QDBusMessage signal =
      QDBusMessage::createSignal(UPowerBatteryService::kDisplayDevicePath,
                                 "org.freedesktop.DBus.Properties", "PropertiesChanged");
  // The arguments are the interface, the changed properties and the invalidated names. State goes
  // out as 1 while the device still answers 4, so charging can only come from the signal.
  signal << QString(UPowerBatteryService::kDeviceInterface)
         << QVariantMap{{"State", QVariant::fromValue(1u)}} << QStringList();
  ASSERT_TRUE(system.send(signal));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !changes.empty(); }, 3000));
  EXPECT_EQ(changes.front(), PosBatteryState::charging);

  // UPower going away breaks the stream.
  system.unregisterService(UPowerBatteryService::kService);
  EXPECT_TRUE(pos::test::waitUntil([&] { return failures == 1; }, 3000));
}

}  // namespace
}  // namespace pos

#include "device_status_test.moc"
