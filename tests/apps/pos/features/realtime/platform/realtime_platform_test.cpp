// The application's platform on this machine, offscreen and without a sound card: the alert
// falls back to the system sound in time, speech and disposal return, and the web socket hands
// over every frame.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include "apps/pos/features/realtime/data/default_pos_realtime_platform.h"
#include "apps/pos/features/realtime/domain/pos_alert_sounds.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using test::awaitTask;

struct Platform {
  explicit Platform(std::chrono::milliseconds limit = std::chrono::milliseconds(4000)) {
    DefaultPOSRealtimePlatform::Options options;
    options.systemAlert = [this] { ++systemAlerts; };
    options.alertLimit = limit;
    platform = std::make_unique<DefaultPOSRealtimePlatform>(options);
  }
  qint64 playMs(const QString& asset) {
    QElapsedTimer timer;
    timer.start();
    awaitTask(platform->playAlert(asset));
    return timer.elapsed();
  }
  int systemAlerts = 0;
  std::unique_ptr<DefaultPOSRealtimePlatform> platform;
};

TEST(RealtimePlatform, AnAssetThatCannotBeFoundPlaysTheSystemSoundAtOnce) {
  Platform p;
  EXPECT_LT(p.playMs("realtime/missing.mp3"), 4000);
  EXPECT_EQ(p.systemAlerts, 1);
}

TEST(RealtimePlatform, EveryCompiledInSoundEndsWithinFourSeconds) {
  Platform p;
  QStringList assets{QString::fromLatin1(kPosRejectSoundAsset)};
  for (const auto& option : posAlertSoundOptions()) assets.append(option.assetPath);
  for (const QString& asset : assets) {
    EXPECT_TRUE(QFile::exists(posRealtimeAssetFile(asset))) << asset.toStdString();
    EXPECT_LT(p.playMs(asset), 4600) << asset.toStdString();
  }
  // The files decode: their end is reached, no fallback (the output goes nowhere here).
  EXPECT_EQ(p.systemAlerts, 0);
}

// The limit cuts the sound short: the player is stopped and the system sound follows, before
// the sound reached its end and without a playback failure. Told by the order of what
// happened, since a busy machine may take any time to get there.
TEST(RealtimePlatform, ASoundLongerThanTheLimitIsFollowedByTheSystemSound) {
  QStringList events;
  QPointer<QMediaPlayer> player;
  DefaultPOSRealtimePlatform::Options options;
  options.alertLimit = std::chrono::milliseconds(150);
  options.systemAlert = [&] {
    events.append(player && player->playbackState() == QMediaPlayer::StoppedState
                      ? QStringLiteral("system after stop")
                      : QStringLiteral("system while playing"));
  };
  DefaultPOSRealtimePlatform platform(options);
  auto playing = platform.playAlert("realtime/alert_4.mp3");  // runs up to its first wait
  player = platform.findChild<QMediaPlayer*>();
  ASSERT_TRUE(player);
  QObject::connect(player, &QMediaPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus s) {
    if (s == QMediaPlayer::EndOfMedia) events.append(QStringLiteral("end"));
    if (s == QMediaPlayer::InvalidMedia) events.append(QStringLiteral("invalid"));
  });
  QObject::connect(player, &QMediaPlayer::errorOccurred,
                   [&] { events.append(QStringLiteral("error")); });
  awaitTask(std::move(playing));
  EXPECT_EQ(events, QStringList{"system after stop"});
}

TEST(RealtimePlatform, SpeechStopAndDisposeReturn) {
  Platform p;
  QElapsedTimer timer;
  timer.start();
  awaitTask(p.platform->speak("en-US", "  Table 4 needs water "));
  awaitTask(p.platform->speak("es-ES", "   "));
  awaitTask(p.platform->stopReminder());
  p.platform->dispose();
  awaitTask(p.platform->playAlert("realtime/alert_1.mp3"));  // disposed: nothing plays
  awaitTask(p.platform->speak("en-US", "after"));
  EXPECT_LT(timer.elapsed(), 8000);
  EXPECT_EQ(p.systemAlerts, 0);
}

TEST(RealtimePlatform, TheWebSocketKeepsFramesUntilDeliveryStartsAndEndsOnce) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  service.pushRealtimeEvent(R"({"event_type":"catalog.changed"})", false);
  PosApiClientOptions options;
  options.keyFactory = [](const QString& op) { return "pos-" + op + "-test"; };
  const PosApiClient client = PosApiClient::forBaseUrl(
      service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
      PosServiceDouble::kTerminalToken, PosServiceDouble::kStaffSessionToken, options);
  const QString token =
      QString::fromStdString(awaitTask(client.createRealtimeToken())["token"].get<std::string>());

  Platform p;
  QUrl address(service.baseUrl().replace("http://", "ws://") + "/v2/pos/realtime/ws");
  address.setQuery("token=unknown&after_id=0");
  EXPECT_THROW(awaitTask(p.platform->connect(address)), PosStateError);
  EXPECT_EQ(service.realtimeSocketsOpened(), 0);

  address.setQuery("token=" + token + "&after_id=0");
  POSRealtimeConnectionPtr connection = awaitTask(p.platform->connect(address));
  ASSERT_TRUE(connection);
  QSignalSpy frames(connection.get(), &POSRealtimeConnection::textFrame);
  QSignalSpy finished(connection.get(), &POSRealtimeConnection::finished);
  service.sendRealtimeFrame("second");
  QTest::qWait(300);  // both frames are here, held back
  EXPECT_EQ(frames.count(), 0);
  connection->startDelivery();
  ASSERT_EQ(frames.count(), 2);
  EXPECT_TRUE(frames[0][0].toString().contains("catalog.changed"));
  EXPECT_EQ(frames[1][0].toString(), "second");
  service.dropRealtimeSockets();
  ASSERT_TRUE(finished.wait(3000));
  connection->close();
  QTest::qWait(100);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(service.openRealtimeSockets(), 0);
}

}  // namespace
}  // namespace pos
