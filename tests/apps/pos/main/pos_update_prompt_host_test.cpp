#include "apps/pos/main/pos_update_prompt_host.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/pos_elided_label.h"

namespace pos {
namespace {

// An update module whose state the test sets; its controls count "Remind later".
class ScriptedUpdate : public PosUpdateController {
 public:
  const PosUpdateState& state() const override { return state_; }
  QCoro::Task<> resumeInstallation() override {
    ++resumes;
    co_return;
  }
  QWidget* createControls(bool allowRemindLater, std::function<void()> afterRemindLater,
                          QWidget* parent) override {
    remindAllowed = allowRemindLater;
    remindLater = std::move(afterRemindLater);
    auto* controls = new QWidget(parent);
    controls->setMinimumHeight(40);
    return controls;
  }
  void set(PosUpdateState state) {
    state_ = std::move(state);
    emit changed();
  }

  PosUpdateState state_;
  bool remindAllowed = false;
  std::function<void()> remindLater;
  int resumes = 0;
};

PosUpdateState offer(const char* latest, PosUpdatePhase phase = PosUpdatePhase::available,
                     bool mandatory = false) {
  PosUpdateState state;
  state.phase = phase;
  state.mandatory = mandatory;
  state.currentVersion = QStringLiteral("1.4.0");
  state.latestVersion = QString::fromLatin1(latest);
  return state;
}

class PromptHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1280, 720);
    host = new POSUpdatePromptHost(
        &update, new QWidget, [] { return QStringLiteral("en"); }, &window);
    host->resize(window.size());
    window.show();
  }

  // Dialogs open after the next frame.
  int openDialogs() {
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
  update.set(offer("1.5.0", PosUpdatePhase::checking));  // not offered yet
  EXPECT_EQ(openDialogs(), 0);
  update.set(offer("1.5.0"));
  update.set(offer("1.5.0", PosUpdatePhase::downloading));
  EXPECT_EQ(openDialogs(), 1);
  EXPECT_TRUE(update.remindAllowed);
  host->dialog()->reject();  // downloading: it stays
  EXPECT_EQ(openDialogs(), 1);
  update.set(offer("1.5.0", PosUpdatePhase::failed));
  host->dialog()->reject();
  EXPECT_EQ(openDialogs(), 0);
  update.set(offer("1.5.0"));  // the same version again: no second prompt
  EXPECT_EQ(openDialogs(), 0);
  EXPECT_EQ(host->lastPromptedVersion(), "1.5.0");

  update.set(offer("1.6.0"));
  EXPECT_EQ(openDialogs(), 1);
  // "Remind later" handled by the module closes a dialog that may close.
  ASSERT_TRUE(update.remindLater);
  update.remindLater();
  EXPECT_EQ(openDialogs(), 0);
}

TEST_F(PromptHostTest, AMandatoryUpdateCannotBeLeft) {
  update.set(offer("2.0.0", PosUpdatePhase::available, true));
  ASSERT_EQ(openDialogs(), 1);
  PosStyledDialog* dialog = host->dialog();
  EXPECT_EQ(dialog->header()->titleLabel()->text(), "POS update required");
  QTest::keyClick(dialog, Qt::Key_Escape);
  dialog->reject();
  EXPECT_EQ(openDialogs(), 1);
}

TEST_F(PromptHostTest, ShowsTheVersionsAndTheNotesOnlyWhenThereAreSome) {
  PosUpdateState state = offer("1.5.0");
  state.currentVersion.clear();
  update.set(state);
  ASSERT_EQ(openDialogs(), 1);
  PosStyledDialog* dialog = host->dialog();
  EXPECT_EQ(dialog->header()->titleLabel()->text(), "New version available");
  QStringList texts;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  for (const PosElidedLabel* label : dialog->findChildren<PosElidedLabel*>())
    texts << label->text();
  EXPECT_TRUE(texts.contains("Unknown")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("1.5.0"));
  EXPECT_EQ(dialog->findChild<QWidget*>("update-dialog-release-notes"), nullptr);
  EXPECT_NE(dialog->findChild<QWidget*>("update-dialog-notice"), nullptr);
  dialog->reject();

  state = offer("1.7.0");
  state.releaseNotes = QStringLiteral("Faster printing");
  update.set(state);
  ASSERT_EQ(openDialogs(), 1);
  EXPECT_NE(host->dialog()->findChild<QWidget*>("update-dialog-release-notes"), nullptr);
}

TEST_F(PromptHostTest, AHiddenHostDropsThePromptForThatVersion) {
  host->hide();
  update.set(offer("1.5.0"));
  EXPECT_EQ(openDialogs(), 0);
  host->show();
  update.set(offer("1.5.0", PosUpdatePhase::downloading));
  EXPECT_EQ(openDialogs(), 0);
}

}  // namespace
}  // namespace pos
