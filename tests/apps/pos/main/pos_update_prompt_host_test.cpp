/*
 * Checks when the host opens its update dialog, when the dialog may be closed and what it shows.
 * The tests push states into a scripted controller, let the event loop run and then look at the
 * dialogs under the window. The host prompts once for each latest version, so a test that needs
 * another dialog has to offer a new version number.
 */
#include "apps/pos/main/pos_update_prompt_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/presentation/pos_update_controls.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/update/presentation/scripted_update_controller.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using ScriptedUpdate = test::ScriptedUpdateController;

PosUpdateState offer(const char* latest, POSUpdatePhase phase = POSUpdatePhase::available,
                     bool required = false) {
  PosUpdateState state = test::scriptedOffer(latest, phase);
  state.required = required;
  return state;
}

// The update controls the open dialog holds.
POSUpdateControls* controlsOf(PosStyledDialog* dialog) {
  // Gives null both for no dialog and for a dialog without the controls, so a test should check it
  // before use where the dialog itself is in question.
  return dialog ? dialog->findChild<POSUpdateControls*>("update-dialog-controls") : nullptr;
}

class PromptHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1280, 720);
    // The window is the host's parent and deletes it, which is why the fixture keeps a plain
    // pointer.
    host = new POSUpdatePromptHost(
        &update, new QWidget, [] { return QStringLiteral("en"); }, &window);
    host->resize(window.size());
    window.show();
  }

  // Dialogs open after the next frame.
  int openDialogs() {
    // Runs the event loop for 20 ms; counting right after a state change would miss a dialog that
    // is still to open. Only visible ones count, because a closed dialog may remain a child of the
    // window for a while.
    QTest::qWait(20);
    int open = 0;
    for (PosStyledDialog* dialog : window.findChildren<PosStyledDialog*>())
      if (dialog->isVisible()) ++open;
    return open;
  }

  QWidget window;
  ScriptedUpdate update;
  POSUpdatePromptHost* host = nullptr;
};

TEST_F(PromptHostTest, OpensOncePerLatestVersion) {
  EXPECT_EQ(openDialogs(), 0);
  update.set(offer("1.5.0", POSUpdatePhase::checking));  // not offered yet
  EXPECT_EQ(openDialogs(), 0);
  update.set(offer("1.5.0"));
  // Two states arrive before the event loop runs, and they must still lead to a single dialog.
  update.set(offer("1.5.0", POSUpdatePhase::downloading));
  EXPECT_EQ(openDialogs(), 1);
  // The prompt's controls may offer "Remind later"; not while downloading.
  ASSERT_NE(controlsOf(host->dialog()), nullptr);
  EXPECT_TRUE(controlsOf(host->dialog())->remindLaterButton()->isHidden());
  host->dialog()->reject();  // downloading: it stays
  EXPECT_EQ(openDialogs(), 1);
  // A failed download releases the dialog: the same reject that was refused while downloading now
  // closes it.
  update.set(offer("1.5.0", POSUpdatePhase::failed));
  host->dialog()->reject();
  EXPECT_EQ(openDialogs(), 0);
  update.set(offer("1.5.0"));  // the same version again: no second prompt
  EXPECT_EQ(openDialogs(), 0);
  EXPECT_EQ(host->lastPromptedVersion(), "1.5.0");

  update.set(offer("1.6.0"));
  EXPECT_EQ(openDialogs(), 1);
  // "Remind later" postpones the version, then closes the dialog.
  QAbstractButton* remind = controlsOf(host->dialog())->remindLaterButton();
  ASSERT_TRUE(remind->isVisible());
  remind->click();
  // The list must match exactly, so the click asks the controller for the postponement once and
  // for nothing else.
  EXPECT_EQ(update.asked, QStringList{"remindLater"});
  EXPECT_EQ(openDialogs(), 0);
}

TEST_F(PromptHostTest, AMandatoryUpdateCannotBeLeft) {
  update.set(offer("2.0.0", POSUpdatePhase::available, true));
  ASSERT_EQ(openDialogs(), 1);
  PosStyledDialog* dialog = host->dialog();
  EXPECT_EQ(dialog->header()->titleLabel()->text(), "POS update required");
  EXPECT_TRUE(controlsOf(dialog)->remindLaterButton()->isHidden());
  // Escape and a direct reject are both tried, since either could close an ordinary dialog.
  QTest::keyClick(dialog, Qt::Key_Escape);
  dialog->reject();
  EXPECT_EQ(openDialogs(), 1);
}

TEST_F(PromptHostTest, ShowsTheVersionsAndTheNotesOnlyWhenThereAreSome) {
  PosUpdateState state = offer("1.5.0");
  // With no current version known, the dialog has to show "Unknown" in its place.
  state.currentVersion.clear();
  update.set(state);
  ASSERT_EQ(openDialogs(), 1);
  PosStyledDialog* dialog = host->dialog();
  EXPECT_EQ(dialog->header()->titleLabel()->text(), "New version available");
  QStringList texts;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  // Texts are gathered from both label classes, so the check does not depend on which of them
  // shows a version.
  for (const PosElidedLabel* label : dialog->findChildren<PosElidedLabel*>())
    texts << label->text();
  EXPECT_TRUE(texts.contains("Unknown")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("1.5.0"));
  EXPECT_EQ(dialog->findChild<QWidget*>("update-dialog-release-notes"), nullptr);
  EXPECT_NE(dialog->findChild<QWidget*>("update-dialog-notice"), nullptr);
  dialog->reject();

  // A higher version than before, because 1.5.0 has already had its prompt and would open nothing.
  state = offer("1.7.0");
  state.notes = QStringLiteral("Faster printing");
  update.set(state);
  ASSERT_EQ(openDialogs(), 1);
  EXPECT_NE(host->dialog()->findChild<QWidget*>("update-dialog-release-notes"), nullptr);
  EXPECT_EQ(controlsOf(host->dialog())->primaryButton()->text(), "Download and install");
  ASSERT_TRUE(test::saveWidgetScreenshot(window, "update-prompt-offer", {host->dialog()}));
  // Downloading in the open dialog: the progress takes the place of "Remind later".
  state = test::scriptedOffer("1.7.0", POSUpdatePhase::downloading, 47815065);
  state.notes = QStringLiteral("Faster printing");
  // At 1,048,576 bytes to the megabyte, 5,452,595 bytes come to 5.2 MB and the full 47,815,065 to
  // 45.6 MB, the two figures the label must show.
  state.receivedBytes = 5452595;
  update.set(state);
  QTest::qWait(20);
  EXPECT_EQ(controlsOf(host->dialog())->progressLabel()->text(), "Downloading 5.2 MB / 45.6 MB");
  ASSERT_TRUE(test::saveWidgetScreenshot(window, "update-prompt-downloading", {host->dialog()}));
}

TEST_F(PromptHostTest, AHiddenHostDropsThePromptForThatVersion) {
  // An offer that arrives while the host is hidden is used up, not kept for later: showing the
  // host again and moving 1.5.0 on to downloading opens nothing.
  host->hide();
  update.set(offer("1.5.0"));
  EXPECT_EQ(openDialogs(), 0);
  host->show();
  update.set(offer("1.5.0", POSUpdatePhase::downloading));
  EXPECT_EQ(openDialogs(), 0);
}

}  // namespace
}  // namespace pos
