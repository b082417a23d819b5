// Alert sounds and spoken announcements: the settings, the order of sound and voice, and
// what cuts an announcement short.
#include <gtest/gtest.h>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

// Pushes waiter calls to a connected terminal and compares what the recording platform was asked
// to play and say. The platform only pretends to play: an alert lasts alertLength unless
// stopReminder cuts it, and speech ends at once. A test sets that length to make sure a second
// event, a dismissal or a switch falls inside the sound. Since the voice follows the sound, a cut
// alert must leave no spoken text, and the tests wait past the alert's full length or for the cut
// itself before they check that.
ordered_json callAt(const char* table, qint64 callId) {
  return {{"event_type", "waiter_call.created"},
          {"payload", {{"waiter_call_id", callId}, {"table_name", table}, {"call_type", "water"}}}};
}

// Sounds and speech in the order they were asked for. Stop requests are left out, so the expected
// lists need not say when the controller makes one.
QStringList played(const RecordingPlatform& platform) {
  QStringList out;
  for (const auto& call : platform.calls) {
    if (call.kind == "alert") out.append("alert " + call.first);
    if (call.kind == "speak") out.append("speak " + call.first + " " + call.second);
  }
  return out;
}

TEST(RealtimeSounds, TheSettingsChooseSoundVoiceBothOrNothing) {
  // An empty optional leaves the preference unwritten, so the first case tests the defaults.
  struct Case {
    std::optional<bool> sound, voice, legacy;
    QStringList expected;
  };
  const QString text = "speak en-US T4 " + posT("en", "realtime.waiter_call.water");
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {"alert realtime/alert_1.mp3", text}},
      {false, true, std::nullopt, {text}},
      {true, false, std::nullopt, {"alert realtime/alert_1.mp3"}},
      {false, false, std::nullopt, {}},
      {std::nullopt, std::nullopt, false, {}},  // the old switch turns both off
  };
  for (const Case& c : cases) {
    // Runs inside the terminal's constructor, before the controller exists, so the settings are in
    // place when it starts.
    RealtimeTerminal t({.beforeStart = [&c](SessionHome& home) {
      if (c.sound) awaitTask(home.prefs->setBool("pos.realtime.alert_sound_enabled", *c.sound));
      if (c.voice) awaitTask(home.prefs->setBool("pos.realtime.voice_enabled", *c.voice));
      if (c.legacy) awaitTask(home.prefs->setBool("pos.realtime.sound_enabled", *c.legacy));
    }});
    t.start();
    ASSERT_TRUE(t.waitConnected());
    EXPECT_TRUE(t.state().popupEnabled);
    t.push(callAt("T4", 1));
    // The notice is listed even when the case is silent.
    ASSERT_TRUE(t.waitFor([&] { return t.state().notices.size() == 1; }));
    // Outlasts the default alert of 150 ms, so the voice behind it is recorded, and a sound that
    // should not come would be too.
    QTest::qWait(400);
    EXPECT_EQ(played(t.platform), c.expected) << c.expected.join(", ").toStdString();
  }
}

TEST(RealtimeSounds, ANewerNoticeCutsTheOlderAnnouncementBeforeItsVoice) {
  RealtimeTerminal t;
  // Long enough for the second call to arrive while the first still sounds.
  t.platform.alertLength = std::chrono::milliseconds(400);
  t.start();
  ASSERT_TRUE(t.waitConnected());
  t.push(callAt("T1", 1));
  ASSERT_TRUE(t.waitFor([&] { return t.platform.of("alert").size() == 1; }));
  t.push(callAt("T2", 2));
  ASSERT_TRUE(t.waitFor([&] { return t.platform.of("speak").size() == 1; }));
  QTest::qWait(300);
  EXPECT_EQ(t.platform.of("alert").size(), 2);
  // Two sounds but one text: the first announcement was cut during its sound and must not speak
  // afterwards.
  ASSERT_EQ(t.platform.of("speak").size(), 1);
  EXPECT_TRUE(t.platform.of("speak")[0].second.startsWith("T2 "));
  EXPECT_EQ(t.platform.interruptedAlerts, 1);
}

TEST(RealtimeSounds, DismissingWhileTheSoundPlaysStopsItAndNothingIsSpoken) {
  RealtimeTerminal t;
  t.platform.alertLength = std::chrono::milliseconds(2000);
  t.start();
  ASSERT_TRUE(t.waitConnected());
  const qint64 id = t.push(callAt("T1", 1));
  ASSERT_TRUE(t.waitFor([&] { return t.platform.of("alert").size() == 1; }));
  t.controller->dismissNotice(id);
  // The sound would last 2000 ms and the wait ends after 1000, so only a stop can satisfy it.
  ASSERT_TRUE(t.waitFor([&] { return t.platform.interruptedAlerts == 1; }, 1000));
  QTest::qWait(200);
  EXPECT_TRUE(t.platform.of("speak").isEmpty());
  EXPECT_TRUE(t.state().notices.isEmpty());
}

TEST(RealtimeSounds, OnlyTheFiveKeysAreChosenAndAnUnknownStoredKeyPlaysTheFirst) {
  RealtimeTerminal t({.beforeStart = [](SessionHome& home) {
    awaitTask(home.prefs->setString("pos.realtime.alert_sound_key", "9"));
  }});
  t.start();
  ASSERT_TRUE(t.waitConnected());
  // The stored text is kept as it is; the fall back to the first sound happens on playing.
  EXPECT_EQ(t.state().alertSoundKey, "9");
  awaitTask(t.controller->previewAlertSound());
  EXPECT_EQ(t.platform.of("alert").last().first, "realtime/alert_1.mp3");
  // A key outside the five changes nothing, so the state still shows "9".
  awaitTask(t.controller->setAlertSoundKey("7"));
  EXPECT_EQ(t.state().alertSoundKey, "9");
  awaitTask(t.controller->setAlertSoundKey("3"));
  EXPECT_EQ(t.state().alertSoundKey, "3");
  EXPECT_EQ(awaitTask(t.home.prefs->getString("pos.realtime.alert_sound_key")), "3");
  // The preview plays with alert sounds off too.
  awaitTask(t.controller->setAlertSoundEnabled(false));
  awaitTask(t.controller->previewAlertSound());
  EXPECT_EQ(t.platform.of("alert").last().first, "realtime/alert_3.mp3");
  awaitTask(t.controller->setPopupEnabled(false));
  awaitTask(t.controller->setVoiceEnabled(false));
  EXPECT_EQ(awaitTask(t.home.prefs->getBool("pos.realtime.popup_enabled")), false);
  EXPECT_EQ(awaitTask(t.home.prefs->getBool("pos.realtime.voice_enabled")), false);
  EXPECT_EQ(awaitTask(t.home.prefs->getBool("pos.realtime.alert_sound_enabled")), false);
  EXPECT_FALSE(t.state().popupEnabled || t.state().voiceEnabled || t.state().alertSoundEnabled);
}

TEST(RealtimeSounds, SwitchingTheVoiceOffCancelsTheAnnouncement) {
  RealtimeTerminal t;
  t.platform.alertLength = std::chrono::milliseconds(1000);
  t.start();
  ASSERT_TRUE(t.waitConnected());
  t.push(callAt("T1", 1));
  ASSERT_TRUE(t.waitFor([&] { return t.platform.of("alert").size() == 1; }));
  awaitTask(t.controller->setVoiceEnabled(false));
  // Back on while the sound would still be playing: the cancelled announcement must not come to
  // life again.
  awaitTask(t.controller->setVoiceEnabled(true));
  // Longer than the whole 1000 ms sound, after which the voice would have spoken.
  QTest::qWait(1200);
  EXPECT_TRUE(t.platform.of("speak").isEmpty());
  EXPECT_EQ(t.platform.interruptedAlerts, 1);
}

}  // namespace
}  // namespace pos::test
