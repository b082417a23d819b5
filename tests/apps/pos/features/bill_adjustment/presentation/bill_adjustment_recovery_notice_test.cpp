// The recovery notice of an order on real widgets over a real journal file and the service
// double: what it shows for a readable, a damaged and no record, the adjustment dialog it leads
// to (once, however often pressed), the reload, and the inspection it opens for staff who may
// inspect; a restore from the inspection turns the notice back into the ordinary one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_unresolved_reads.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_dialog.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_recovery_notice.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"
#include "tests/apps/pos/features/bill_adjustment/presentation/bill_adjustment_screen_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;

// The recovery task that the notice is given. The command is taken by value because a coroutine
// keeps its parameters in its own frame, so it stays valid however long the dialog is open.
QCoro::Task<> showRecovery(QPointer<BillAdjustmentController> controller, QWidget* context,
                           BillAdjustmentCommand command) {
  BillAdjustmentDialogServices services;
  services.controller = controller;
  const qint64 billId = command.billId();
  const qint64 orderId = command.orderId();
  QPointer<QDialog> dialog =
      showBillAdjustmentDialog(context, std::move(services), billId, "en", orderId, command);
  auto closing = posDialogFinished(dialog);
  // The task ends only when the dialog has finished, so whoever awaits it knows from its end that
  // the recovery is over.
  co_await closing;
}

class BillAdjustmentRecoveryNoticeTest : public test::AdjustmentWorld {
 protected:
  void SetUp() override {
    AdjustmentWorld::SetUp();
    provider_ = makeRepairProvider();
    controller_ = makeController();
    // The scope is asked for at each call and not stored, so a change of `session_` counts at the
    // next read. Without a context the answer is no scope at all, not an empty one.
    reads_ = std::make_shared<BillAdjustmentUnresolvedReads>(
        journal_, [this]() -> std::optional<QString> {
          const auto now = context();
          return now ? std::optional<QString>(now->scope()) : std::nullopt;
        });
    window_.resize(900, 600);
    PosI18nScope::install(&window_, u"en");
    applyPOSTheme(&window_, buildPOSTheme("classic_blue"));
    window_.setAutoFillBackground(true);
    column_ = new QVBoxLayout(&window_);
    // The stretch takes the free height, so a notice inserted at index 0 stands above it at its
    // own size.
    column_->addStretch(1);
    window_.show();
  }
  void TearDown() override {
    // Dialogs still open go first and the notice after them, while the controller and the reads
    // they were given are still alive. Deleting a null notice does nothing.
    for (auto* dialog : window_.findChildren<QDialog*>()) delete dialog;
    delete notice_.data();
  }

  // An unresolved command of the order with its sealed backup; its key.
  QString unresolvedOrder(qint64 orderId) {
    // The command is only prepared and never sent, so it stays unresolved. Order 57, for example,
    // gives the key "pos-bill-adjust-notice-57".
    const qint64 billId = openBill(orderId, 5000);
    const QString key = QStringLiteral("pos-bill-adjust-notice-%1").arg(orderId);
    awaitTask(journal_->prepare(BillAdjustmentCommand(
        {key, scope(), orderId, billId, shiftId_, 5000, 500, "EUR", "discount", "Guest"})));
    return key;
  }
  // Writes past the journal, so any text is accepted. Tests use it both to damage a row and to put
  // the original text back; no reader is told of the change.
  void setCommandJson(const QString& key, const QString& json) {
    std::function<void(PosSqlConnection&)> write = [key, json](PosSqlConnection& c) {
      c.execute(QStringLiteral("UPDATE pos_bill_adjustment_commands SET command_json = ? "
                               "WHERE command_key = ?"),
                {json, key});
    };
    awaitTask(home_->database->run(std::move(write)));
  }
  // Reads the stored text as it is, without parsing it. A missing row and a value that is not text
  // both give an empty string.
  QString commandJson(const QString& key) {
    std::function<PosSqlValue(PosSqlConnection&)> read = [key](PosSqlConnection& c) {
      return c
          .scalar(QStringLiteral("SELECT command_json FROM pos_bill_adjustment_commands "
                                 "WHERE command_key = ?"),
                  {key})
          .value_or(PosSqlValue());
    };
    const PosSqlValue value = awaitTask(home_->database->run(std::move(read)));
    const QString* text = std::get_if<QString>(&value);
    return text ? *text : QString();
  }
  BillAdjustmentInspectionServices inspection() {
    return test::inspectionServicesOf(*this, provider_);
  }
  // Can be called repeatedly in a test: the previous notice is deleted first, so `notice_` is the
  // only one in the column. The new one reads under the session as it is now.
  void show(qint64 orderId) {
    delete notice_.data();
    BillAdjustmentRecoveryNoticeServices services;
    services.reads = reads_;
    services.inspection = inspection();
    QPointer<BillAdjustmentController> controller(controller_.get());
    // Counts each call before the dialog is made, so a second call would be noticed even if it led
    // to no second dialog.
    services.recover = [this, controller](QWidget* context, BillAdjustmentCommand command) {
      ++recoveries_;
      return showRecovery(controller, context, std::move(command));
    };
    notice_ = new OriginalBillAdjustmentRecoveryNotice(orderId, "en", std::move(services));
    column_->insertWidget(0, notice_);
    settle();
  }
  void settle() {
    // A fixed wait of about 200 ms, as no busy state is asked for here.
    for (int i = 0; i < 20; ++i) QTest::qWait(10);
  }
  void republish(PosSessionPhase phase, QStringList permissions = {"bill.adjust"}) {
    auto next = std::make_shared<PosSessionState>(*session_);
    next->phase = phase;
    next->permissions = std::move(permissions);
    session_ = next;
    // Only the shared reads are told of the new session, never the notice or a dialog, so what
    // changes on screen has come through them. With no notice yet this works as well.
    reads_->sourcesChanged();
    settle();
  }
  // The visible label of that name, or empty.
  QString line(const char* name) const {
    auto* label = notice_->findChild<QLabel*>(name);
    return label && label->isVisibleTo(&window_) ? label->text() : QString();
  }
  // Null for a missing or a hidden button. A disabled one is still returned, so tests check
  // `isEnabled()` separately.
  QAbstractButton* shownButton(const QString& name) const {
    auto* button = notice_->findChild<QAbstractButton*>(name);
    return button && button->isVisibleTo(&window_) ? button : nullptr;
  }
  QList<QLabel*> shownLines() const {
    QList<QLabel*> shown;
    for (QLabel* label : notice_->findChildren<QLabel*>())
      if (label->isVisibleTo(&window_)) shown << label;
    return shown;
  }

  std::shared_ptr<BillAdjustmentRepairActionsProvider> provider_;
  std::unique_ptr<BillAdjustmentController> controller_;
  std::shared_ptr<BillAdjustmentUnresolvedReads> reads_;
  QWidget window_;
  QVBoxLayout* column_ = nullptr;
  // The window owns the notice once it is in the column; this pointer becomes null if the notice
  // is deleted.
  QPointer<OriginalBillAdjustmentRecoveryNotice> notice_;
  int recoveries_ = 0;
};

TEST_F(BillAdjustmentRecoveryNoticeTest, AnUnresolvedCommandLeadsBackToItsDialog) {
  unresolvedOrder(57);
  show(57);
  EXPECT_EQ(line("bill-adjustment-notice-unconfirmed"), posT("en", "bill_adjustment.unconfirmed"));
  QAbstractButton* retry = shownButton("original-bill-adjustment-recovery-57");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->text(), posT("en", "bill_adjustment.retry"));
  ASSERT_TRUE(test::saveWidgetScreenshot(window_, "bill_adjustment_notice_unconfirmed"));

  // Two presses before anything was drawn again: one dialog.
  retry->click();
  retry->click();
  settle();
  // The counter sits in the callback, so a value of one shows that the notice itself held back the
  // second press, before any dialog was asked for.
  EXPECT_EQ(recoveries_, 1);
  EXPECT_EQ(window_.findChildren<BillAdjustmentDialog*>().size(), 1);
  ASSERT_TRUE(shownButton("original-bill-adjustment-recovery-57"));
  // While the dialog is open the button stays in place but cannot be pressed.
  EXPECT_FALSE(shownButton("original-bill-adjustment-recovery-57")->isEnabled());

  // Closed: the record is read again and the button is back.
  window_.findChild<BillAdjustmentDialog*>()->closeWithButton();
  // `findChild` also finds a hidden dialog, so this waits until it is really deleted, not merely
  // closed.
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return !window_.findChild<BillAdjustmentDialog*>(); }, 5000));
  settle();
  ASSERT_TRUE(shownButton("original-bill-adjustment-recovery-57"));
  EXPECT_TRUE(shownButton("original-bill-adjustment-recovery-57")->isEnabled());
}

TEST_F(BillAdjustmentRecoveryNoticeTest, NothingIsShownWithoutARecordAnOrderOrAScope) {
  // Order 42 has a command throughout, so its two cases below come out empty because of the
  // session phase and not for want of a record.
  unresolvedOrder(42);
  struct Case {
    const char* name;
    qint64 orderId;
    PosSessionPhase phase;
  };
  const std::vector<Case> cases{
      {"order 0", 0, PosSessionPhase::authenticated},
      {"another order", 43, PosSessionPhase::authenticated},
      {"no scope", 42, PosSessionPhase::locked},
      {"the demo", 42, PosSessionPhase::demo},
  };
  for (const Case& c : cases) {
    republish(c.phase);
    show(c.orderId);
    EXPECT_FALSE(notice_->isVisibleTo(&window_)) << c.name;
    EXPECT_TRUE(shownLines().isEmpty()) << c.name;
  }
  // The scope back: the notice of the same order shows its command again.
  republish(PosSessionPhase::authenticated);
  // The notice left by the last case was built for order 42 in the demo. It is not built again
  // here, so it must have followed the change of session on its own.
  EXPECT_TRUE(notice_->isVisibleTo(&window_));
  EXPECT_TRUE(shownButton("original-bill-adjustment-recovery-42"));
}

TEST_F(BillAdjustmentRecoveryNoticeTest, ARecordThatCannotBeReadOffersAReloadAndTheInspection) {
  const QString key = unresolvedOrder(42);
  // Kept so that the same text can be written back later, as if the row had never been damaged.
  const QString original = commandJson(key);
  setCommandJson(key, QStringLiteral("{"));
  show(42);
  EXPECT_EQ(line("bill-adjustment-notice-unavailable"),
            posT("en", "bill_adjustment.storage_unavailable"));
  ASSERT_TRUE(shownButton("bill-adjustment-storage-retry"));
  ASSERT_TRUE(shownButton("bill-adjustment-inspect"));
  EXPECT_EQ(shownButton("bill-adjustment-inspect")->text(), posT("en", "bill_adjustment.inspect"));
  ASSERT_TRUE(test::saveWidgetScreenshot(window_, "bill_adjustment_notice_unavailable"));

  // Staff without the right, and the demo, see the lines without the inspection.
  for (auto [phase, permissions] : std::vector<std::pair<PosSessionPhase, QStringList>>{
           {PosSessionPhase::authenticated, {"bill.checkout"}}, {PosSessionPhase::demo, {}}}) {
    // Phase and permissions are replaced together: first a signed-in member with only
    // "bill.checkout", then the demo with none. The later call without a list brings "bill.adjust"
    // back by its default.
    republish(phase, permissions);
    show(42);
    EXPECT_FALSE(shownButton("bill-adjustment-inspect"));
  }
  republish(PosSessionPhase::authenticated);
  show(42);

  // Mended behind the notice's back: the reload reads it again.
  setCommandJson(key, original);
  // Nothing has told the reads about the row written just before, so the press alone must cause
  // the new read.
  shownButton("bill-adjustment-storage-retry")->click();
  settle();
  EXPECT_TRUE(shownButton("original-bill-adjustment-recovery-42"));
}

TEST_F(BillAdjustmentRecoveryNoticeTest, TheInspectionOpensOnceAndItsRestoreMendsTheNotice) {
  const QString key = unresolvedOrder(42);
  setCommandJson(key, QStringLiteral("{"));
  show(42);
  QAbstractButton* inspect = shownButton("bill-adjustment-inspect");
  ASSERT_TRUE(inspect);
  inspect->click();
  // Pressed again before the event loop runs, so the first press must already count when the
  // second arrives.
  inspect->click();
  settle();
  const auto dialogs = window_.findChildren<BillAdjustmentInspectionDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  BillAdjustmentInspectionDialog* dialog = dialogs.first();
  ASSERT_EQ(dialog->cards().size(), 1);

  // The repair is driven on the card directly: `prepare()` first, then `restore()`. The card is
  // looked up anew after each wait instead of being held across it.
  dialog->cards().first()->prepare();
  settle();
  dialog->cards().first()->restore();
  settle();
  EXPECT_TRUE(dialog->findChild<QLabel*>("bill-adjustment-repair-done"));
  // The notice under the dialog reads the order again: an ordinary unresolved command.
  EXPECT_TRUE(shownButton("original-bill-adjustment-recovery-42"));

  // Locking the terminal reaches the open dialog too.
  republish(PosSessionPhase::locked);
  // The test never calls `sessionChanged()` on this dialog; the lock gets there from the shared
  // reads.
  EXPECT_TRUE(dialog->findChild<QLabel*>("bill-adjustment-inspection-unavailable"));
}

TEST_F(BillAdjustmentRecoveryNoticeTest, AButtonPressedForAnotherStaffMemberDoesNothing) {
  const QString key = unresolvedOrder(42);
  setCommandJson(key, QStringLiteral("{"));
  // Used without a notice around it. It is a local, so it is destroyed at the end of the test,
  // before the window that is its parent.
  BillAdjustmentInspectionButton button(reads_, inspection(), &window_);
  // Another staff member signed in, and the button not yet told.
  auto next = std::make_shared<PosSessionState>(*session_);
  next->staffNo = QStringLiteral("9999");
  session_ = next;
  // The session already names staff member 9999 while the button still stands for the earlier one,
  // so it opens nothing. Once the reads announce the change, the same call gives a dialog.
  EXPECT_EQ(button.inspect(), nullptr);
  reads_->sourcesChanged();
  BillAdjustmentInspectionDialog* dialog = button.inspect();
  ASSERT_NE(dialog, nullptr);
  // A second call while the dialog is open returns that dialog and makes no other.
  EXPECT_EQ(button.inspect(), dialog);
}

}  // namespace
}  // namespace pos
