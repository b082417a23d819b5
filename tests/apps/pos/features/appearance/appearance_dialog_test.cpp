// The settings dialog: its tabs, the appearance and alerts panes, and the screenshots.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/appearance/appearance_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {
namespace {

const AppearanceSettingsTab kAll[] = {
    AppearanceSettingsTab::appearance, AppearanceSettingsTab::alerts,
    AppearanceSettingsTab::printing,   AppearanceSettingsTab::receipts,
    AppearanceSettingsTab::sync,       AppearanceSettingsTab::updates,
};

TEST(AppearanceDialog, SixTabsOpenWhereAskedAndTheFormSurvivesSwitching) {
  SettingsTerminal s;
  s.t.service().setReceiptSettingsEditors({PosServiceDouble::kStaffNo});
  auto* printing = s.open(true);
  EXPECT_EQ(printing->selectedTab(), AppearanceSettingsTab::printing);
  auto* receipts = qobject_cast<ReceiptsPane*>(printing->pane(AppearanceSettingsTab::receipts));
  // The receipt settings load in the background all the same.
  ASSERT_TRUE(pos::test::waitUntil([&] { return !receipts->loading(); }, 5000));
  printing->reject();
  QTest::qWait(20);

  auto* dialog = s.open(false);
  EXPECT_EQ(dialog->selectedTab(), AppearanceSettingsTab::appearance);
  const QStringList names = {"appearance", "alerts", "printing", "receipts", "sync", "updates"};
  const QStringList labels = {"Appearance", "Alerts",      "Printing",
                              "Receipts",   "Sync status", "Updates"};
  for (int i = 0; i < names.size(); ++i) {
    auto* tab = SettingsTerminal::find<SettingsTabButton>(
        dialog, qPrintable(QStringLiteral("appearance-tab-") + names[i]));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->text(), labels[i]);
  }
  EXPECT_EQ(dialog->card()->size(), QSize(1080, 672));
  receipts = qobject_cast<ReceiptsPane*>(dialog->pane(AppearanceSettingsTab::receipts));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !receipts->loading(); }, 5000));
  click(SettingsTerminal::find<QWidget>(dialog, "appearance-tab-receipts"));
  auto* field = SettingsTerminal::find<PosVirtualInputField>(receipts, "receipts-footer-field");
  click(SettingsTerminal::find<SettingsSwitchRow>(receipts, "receipts-footer-switch")->toggle());
  field->controller()->setText("Kept across tabs");
  click(SettingsTerminal::find<QWidget>(dialog, "appearance-tab-alerts"));
  click(SettingsTerminal::find<QWidget>(dialog, "appearance-tab-receipts"));
  EXPECT_EQ(field->controller()->text(), "Kept across tabs");
  EXPECT_TRUE(SettingsTerminal::find<SettingsSwitchRow>(receipts, "receipts-footer-switch")
                  ->toggle()
                  ->isChecked());

  EXPECT_NE(SettingsTerminal::find<QWidget>(dialog->pane(AppearanceSettingsTab::printing),
                                            "settings-pane-title-text"),
            nullptr);
  for (int i = 0; i < 6; ++i) {
    dialog->selectTab(kAll[i]);
    if (kAll[i] == AppearanceSettingsTab::sync) {
      auto* card = SettingsTerminal::find<TerminalHealthCheckCard>(dialog, "terminal-health-check");
      ASSERT_TRUE(pos::test::waitUntil([&] { return !card->running(); }, 5000));
    }
    QTest::qWait(30);
    ASSERT_TRUE(
        saveWidgetScreenshot(*s.window, "appearance-tab-" + names[i] + "-1280x720", {dialog}));
  }
}

TEST(AppearanceDialog, TheSkinTilesPreviewRestoreAndSave) {
  SettingsTerminal s;
  ASSERT_TRUE(pos::test::waitUntil([&] { return !s.theme->state().isLoading; }, 2000));
  auto* dialog = s.open();
  auto* status = SettingsTerminal::find<QLabel>(dialog, "appearance-status");
  EXPECT_EQ(status->text(), "Saved");
  click(SettingsTerminal::find<QWidget>(dialog, "skin-tile-emerald"));
  EXPECT_EQ(s.theme->state().previewThemeKey, "emerald");
  EXPECT_EQ(status->text(), "Previewing");
  EXPECT_TRUE(SettingsTerminal::find<QAbstractButton>(dialog, "skin-tile-emerald")->isChecked());
  click(SettingsTerminal::find<QWidget>(dialog, "appearance-restore"));
  EXPECT_EQ(s.theme->state().previewThemeKey, "classic_blue");
  click(SettingsTerminal::find<QWidget>(dialog, "skin-tile-amber"));
  click(SettingsTerminal::find<QWidget>(dialog, "appearance-save"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->messageText().isEmpty(); }, 2000));
  EXPECT_EQ(dialog->messageText(), "Skin color saved");
  EXPECT_EQ(status->text(), "Saved");
  EXPECT_EQ(
      awaitTask(s.t.home.prefs->getString("quorvane.pos.theme.unpaired-terminal.unpaired-staff")),
      "amber");
}

// A skin is named in the dialog's language, never by its key.
TEST(AppearanceDialog, TheSkinTilesAreNamedInTheScreensLanguage) {
  for (const auto& [lang, name] :
       {std::pair{"en", "Sea-salt teal"}, std::pair{"es", "Turquesa marino"},
        std::pair{"zh-CN", "海盐青"}}) {
    SettingsTerminal s;
    s.lang = QString::fromLatin1(lang);
    auto* dialog = s.open();
    auto* tile = SettingsTerminal::find<QAbstractButton>(dialog, "skin-tile-graphite");
    ASSERT_NE(tile, nullptr) << lang;
    EXPECT_EQ(tile->text(), QString::fromUtf8(name)) << lang;
  }
}

TEST(AppearanceDialog, ARefusedSkinWriteShowsTheFailureAndNoSaved) {
  SettingsTerminal s;
  auto hooked = std::make_shared<HookedPreferences>(s.t.home.prefs);
  s.theme = std::make_unique<ThemeController>(hooked);
  ASSERT_TRUE(pos::test::waitUntil([&] { return !s.theme->state().isLoading; }, 2000));
  hooked->refuse = [](const QString& key) { return key.startsWith("quorvane.pos.theme."); };
  s.lang = "es";
  auto* dialog = s.open();
  click(SettingsTerminal::find<QWidget>(dialog, "skin-tile-violet"));
  click(SettingsTerminal::find<QWidget>(dialog, "appearance-save"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->messageText().isEmpty(); }, 2000));
  EXPECT_EQ(dialog->messageText(),
            "No se pudo guardar el tema en este dispositivo. Inténtalo de nuevo.");
  EXPECT_EQ(SettingsTerminal::find<QLabel>(dialog, "appearance-status")->text(), "Vista previa");
  EXPECT_EQ(s.theme->state().savedThemeKey, "classic_blue");
}

TEST(AppearanceDialog, EachSkinScreenshot) {
  SettingsTerminal s;
  ASSERT_TRUE(pos::test::waitUntil([&] { return !s.theme->state().isLoading; }, 2000));
  for (const CashierSkinPreset& preset : cashierSkinPresets()) {
    s.theme->previewTheme(preset.key);
    auto* dialog = s.open();
    QTest::qWait(30);
    ASSERT_TRUE(
        saveWidgetScreenshot(*s.window, "appearance-skin-" + preset.key + "-1280x720", {dialog}));
    dialog->reject();
    QTest::qWait(10);
  }
}

TEST(AppearanceDialog, TheAlertSwitchesCallTheirSettersAndSoundOffDisablesTheChips) {
  SettingsTerminal s;
  s.t.start();
  ASSERT_TRUE(s.t.waitConnected());
  auto* dialog = s.open();
  dialog->selectTab(AppearanceSettingsTab::alerts);
  auto row = [&](const char* name) {
    return SettingsTerminal::find<SettingsSwitchRow>(dialog, name);
  };
  const auto stored = [&](const char* key) { return awaitTask(s.t.home.prefs->getBool(key)); };
  click(row("alerts-popup")->toggle());
  EXPECT_FALSE(s.t.state().popupEnabled);
  EXPECT_FALSE(row("alerts-popup")->toggle()->isChecked());
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return stored("pos.realtime.popup_enabled") == false; }, 2000));
  click(SettingsTerminal::find<QWidget>(dialog, "alert-sound-chip-3"));
  EXPECT_EQ(s.t.state().alertSoundKey, "3");
  click(SettingsTerminal::find<QWidget>(dialog, "alert-sound-preview"));
  ASSERT_TRUE(s.t.waitFor([&] { return s.t.platform.of("alert").size() == 1; }, 2000));
  EXPECT_EQ(s.t.platform.of("alert")[0].first, "realtime/alert_3.mp3");

  click(row("alerts-sound")->toggle());
  EXPECT_FALSE(s.t.state().alertSoundEnabled);
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return stored("pos.realtime.alert_sound_enabled") == false; }, 2000));
  auto* selector = SettingsTerminal::find<AlertSoundSelector>(dialog, "alerts-sound-selector");
  for (QAbstractButton* chip : selector->chips()) EXPECT_FALSE(chip->isEnabled());
  EXPECT_FALSE(selector->previewButton()->isEnabled());
  EXPECT_TRUE(selector->chips()[2]->isChecked());
  // The voice switch works with the sound off.
  EXPECT_TRUE(row("alerts-voice")->toggle()->isEnabled());
  click(row("alerts-voice")->toggle());
  EXPECT_FALSE(s.t.state().voiceEnabled);
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return stored("pos.realtime.voice_enabled") == false; }, 2000));
  QTest::qWait(20);
  ASSERT_TRUE(saveWidgetScreenshot(*s.window, "appearance-alerts-sound-off-1280x720", {dialog}));
}

TEST(AppearanceDialog, TheSyncCardFollowsTheConnectionAndTheUpdatePaneShowsTheVersion) {
  SettingsTerminal s;
  auto* dialog = s.open();
  auto* realtime = SettingsTerminal::find<SettingStatusCard>(dialog, "sync-realtime-card");
  EXPECT_EQ(realtime->value(), "Reconnecting");
  EXPECT_FALSE(realtime->ok());
  s.t.start();
  ASSERT_TRUE(s.t.waitConnected());
  EXPECT_EQ(realtime->value(), "Connected");
  EXPECT_TRUE(realtime->ok());
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return s.update->state().phase == POSUpdatePhase::upToDate; }, 2000));
  EXPECT_EQ(SettingsTerminal::find<SettingStatusCard>(dialog, "update-version-card")->value(),
            "1.4.2");
  auto* status = SettingsTerminal::find<SettingStatusCard>(dialog, "update-status-card");
  EXPECT_EQ(status->value(), "Up to date");
  EXPECT_TRUE(status->ok());
  EXPECT_TRUE(status->detail().startsWith("The app downloads and verifies updates"));
  // The check that found nothing new still says when it ran.
  const QString checkedAt =
      "Checked at " + s.update->state().checkedAt.time().toString(QStringLiteral("HH:mm:ss"));
  EXPECT_TRUE(status->detail().endsWith("\n" + checkedAt)) << status->detail().toStdString();
}

}  // namespace
}  // namespace pos::test

#include "tests/apps/pos/features/realtime/application/moc_realtime_test_support.cpp"
