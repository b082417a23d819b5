// The skin over a real preferences file: defaults, bad values, preview, restore and save, a
// refused write, and the application root starting in the saved skin.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "apps/pos/features/appearance/application/theme_controller.h"
#include "apps/pos/features/appearance/presentation/appearance_dialog.h"
#include "apps/pos/features/auth/presentation/session_gate.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/main/pos_app_root.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/main/home_app_environment.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"

namespace pos::test {
namespace {

const QString kThemeKey = QStringLiteral("quorvane.pos.theme.unpaired-terminal.unpaired-staff");

struct ThemeHome {
  QTemporaryDir dir;
  std::shared_ptr<SharedPreferencesPOSStore> prefs() {
    return std::make_shared<SharedPreferencesPOSStore>(dir.filePath("pos_preferences.json"));
  }
  std::optional<QString> stored() { return awaitTask(prefs()->getString(kThemeKey)); }
};

bool loaded(ThemeController& controller) {
  return pos::test::waitUntil([&] { return !controller.state().isLoading; }, 2000);
}

TEST(ThemeSkin, StoredValuesOtherThanAPresetReadAsClassicBlueAndAreWrittenBack) {
  struct Case {
    std::optional<QString> stored;
    QString expected;
  };
  const Case cases[] = {
      {std::nullopt, "classic_blue"}, {QString("foo"), "classic_blue"},
      {QString(""), "classic_blue"},  {QString("Emerald"), "classic_blue"},
      {QString("violet"), "violet"},
  };
  for (const Case& c : cases) {
    ThemeHome home;
    if (c.stored) awaitTask(home.prefs()->setString(kThemeKey, *c.stored));
    ThemeController controller(home.prefs());
    ASSERT_TRUE(loaded(controller));
    EXPECT_EQ(controller.state().savedThemeKey, c.expected);
    EXPECT_EQ(controller.state().previewThemeKey, c.expected);
    EXPECT_EQ(home.stored(), c.expected) << c.stored.value_or("<none>").toStdString();
  }
}

TEST(ThemeSkin, PreviewRestoreAndSaveSurviveANewControllerOverTheSameFile) {
  ThemeHome home;
  {
    ThemeController controller(home.prefs());
    ASSERT_TRUE(loaded(controller));
    int changes = 0;
    QObject::connect(&controller, &ThemeController::changed, [&] { ++changes; });
    controller.previewTheme("emerald");
    EXPECT_TRUE(controller.state().hasUnsavedChange());
    controller.previewTheme("emerald");  // the same preview changes nothing
    EXPECT_EQ(changes, 1);
    controller.previewTheme(controller.state().savedThemeKey);
    EXPECT_EQ(controller.state().previewThemeKey, "classic_blue");
    controller.previewTheme("not-a-skin");
    EXPECT_EQ(controller.state().previewThemeKey, "classic_blue");
    controller.previewTheme("coral_red");
    EXPECT_TRUE(awaitTask(controller.savePreview()));
    EXPECT_EQ(controller.state().savedThemeKey, "coral_red");
    EXPECT_FALSE(controller.state().hasUnsavedChange());
    EXPECT_FALSE(controller.state().isSaving);
    controller.previewTheme("amber");  // previewed, never saved
  }
  ThemeController restarted(home.prefs());
  ASSERT_TRUE(loaded(restarted));
  EXPECT_EQ(restarted.state().savedThemeKey, "coral_red");
  EXPECT_EQ(restarted.state().previewThemeKey, "coral_red");
}

TEST(ThemeSkin, ARefusedWriteKeepsTheSavedKey) {
  ThemeHome home;
  auto hooked = std::make_shared<HookedPreferences>(home.prefs());
  ThemeController controller(hooked);
  ASSERT_TRUE(loaded(controller));
  hooked->refuse = [](const QString& key) { return key == kThemeKey; };
  controller.previewTheme("graphite");
  EXPECT_FALSE(awaitTask(controller.savePreview()));
  EXPECT_EQ(controller.state().savedThemeKey, "classic_blue");
  EXPECT_EQ(controller.state().previewThemeKey, "graphite");
  EXPECT_FALSE(controller.state().isSaving);
  EXPECT_EQ(home.stored(), "classic_blue");
  // A store that gives back something else is no save either.
  hooked->refuse = {};
  hooked->alter = [](const QString&, const QString&) { return QStringLiteral("amber"); };
  EXPECT_FALSE(awaitTask(controller.savePreview()));
  EXPECT_EQ(controller.state().savedThemeKey, "classic_blue");
}

TEST(ThemeSkin, TheRootStartsInTheSavedSkinAndItsSettingsButtonOpensTheDialog) {
  SessionHome home;
  QStandardPaths::setTestModeEnabled(false);
  qputenv("XDG_DATA_HOME", home.home.filePath("data").toUtf8());
  home.savePairing(true);
  awaitTask(home.prefs->setString(kThemeKey, "emerald"));
  auto database = std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(home.home.filePath("pos_local_queue.sqlite")));
  {
    PosAppEnvironment environment = test::homeAppEnvironment(home, database);
    PosAppRoot root(std::move(environment));
    // Before the root is shown or any event has run.
    EXPECT_EQ(root.property(kCashierSkinProperty).toString(), "emerald");
    root.resize(1280, 720);
    root.show();
    ASSERT_TRUE(pos::test::waitUntil([&] { return root.shell() != nullptr; }, 10000));
    awaitTask(root.cashier()->setLanguage(QStringLiteral("en")));
    auto* button = root.findChild<QAbstractButton*>("shell-settings-button");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(pos::test::waitUntil([&] { return button->isVisible(); }, 5000));
    button->click();
    AppearanceDialog* dialog = nullptr;
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          return (dialog = root.findChild<AppearanceDialog*>("appearance-dialog")) != nullptr;
        },
        5000));
    EXPECT_EQ(dialog->selectedTab(), AppearanceSettingsTab::appearance);
    // A preview recolours the whole application, the dialog included.
    root.theme()->previewTheme("violet");
    EXPECT_EQ(root.property(kCashierSkinProperty).toString(), "violet");
    EXPECT_EQ(CashierSkinTheme::of(dialog->card()), cashierSkinPresetByKey("violet").theme);
    dialog->reject();
    QTest::qWait(20);
  }
  database->close();
}

}  // namespace
}  // namespace pos::test
