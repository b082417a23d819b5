// The cash delivery dialog over the real workspace controller: the sale O-1 refunded by the
// refund act on a real file with the fiscal core double, its cash handed over by taps in the
// dialog. Each step is checked against the journal's row in the file and the fixed texts.
#include "apps/pos/features/cashier/presentation/dialogs/original_cash_delivery_dialog.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/dialogs/show_original_cash_delivery_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/original_business/original_cash_delivery_world.h"

namespace pos::test::cash_delivery_dialog_test {
namespace {

// The fixed English text for a key. Labels are compared with it, so rewording a text does not
// break the tests while showing the wrong key does.
QString en(const char* key) { return originalBusinessText(QStringLiteral("en"), key); }

// Drives the dialog by taps over a real controller and reads the result in two places, the
// dialog's labels and the journal's row in the file.
class OriginalCashDeliveryDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PosI18nScope::install(&host, u"en");
    host.resize(1280, 720);
    host.show();
    // The world makes the refund while it is built. An empty key means there is no refund to
    // deliver, and the test stops before it opens anything.
    ASSERT_FALSE(w.key.isEmpty());
  }
  // The dialog is a child of `host` but works with the controller in `w`, and `w` is destroyed
  // before `host`. Deleting it here keeps it from outliving its controller. If it is already gone
  // the pointer is null and nothing happens.
  void TearDown() override { delete dialog; }

  // Opened from the card right after the refund, its first read not yet run.
  OriginalCashDeliveryDialog* openDelivery(const QString& lang = QStringLiteral("en")) {
    OriginalCashDeliveryDialogSetup setup;
    setup.language = lang;
    setup.operation = w.key;
    setup.orderNo = QStringLiteral("O-1");
    // The row the order card already holds. The dialog can tell the state from it until its own
    // read has brought a view.
    setup.refund = w.refundRow();
    setup.generation = w.generation();
    dialog = new OriginalCashDeliveryDialog(&host, w.controller.get(), std::move(setup));
    dialog->open();
    return dialog;
  }
  // Opens the same dialog in its archive form. It gets no order number and no refund row, so what
  // it shows has to come from its own read.
  OriginalCashDeliveryDialog* openArchive(const QString& lang = QStringLiteral("en")) {
    OriginalCashDeliveryDialogSetup setup;
    setup.language = lang;
    setup.operation = w.key;
    setup.generation = w.generation();
    setup.archive = true;
    dialog = new OriginalCashDeliveryDialog(&host, w.controller.get(), std::move(setup));
    dialog->open();
    return dialog;
  }
  // The delivery started and confirmed by the controller, the workspace read afresh with the
  // session's client, as the archive list needs it.
  void confirmedThenReopened() {
    // The confirmation takes the view returned by the start, not the one read before it, because
    // the start has moved the journal's row on.
    const std::optional<OriginalCashDeliveryView> begun = w.begin(*w.read());
    ASSERT_TRUE(begun.has_value());
    ASSERT_TRUE(w.confirm(*begun).has_value());
    // A closed port: every call to the service fails at once.
    w.useClient(originalRuntimeClient(QStringLiteral("https://api.example.test")));
    w.open({.catalogContext = true, .client = true});
  }
  // The workspace's archive status of the refund, "none" without one.
  QString archiveStatus() const {
    // A status that is not held gives "none", which differs from the real ones, so a missing entry
    // shows up as a plain mismatch in a comparison.
    const auto found = w.state().cashArchiveStatuses.constFind(w.key);
    return found == w.state().cashArchiveStatuses.constEnd() ? QStringLiteral("none")
                                                             : found->status();
  }
  // Until the dialog's read or step (the first read starts on the turn after it shows) and the
  // controller's command have ended.
  void settle() {
    QApplication::processEvents();
    // Both sides must be idle: the dialog can let go of a step while the controller still carries
    // it out. A dialog that no longer exists does not end the wait, so a test that closes it must
    // not call this.
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return dialog && !dialog->busy() && !w.controller->state().busy; }, 120000));
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* part(const char* name) const {
    return dialog->findChild<T*>(QString::fromLatin1(name));
  }
  QString label(const char* name) const {
    const QLabel* found = part<QLabel>(name);
    return found && found->isVisibleTo(dialog) ? found->text() : QStringLiteral("<none>");
  }
  // Visible and enabled, meaning the cashier can use it now. Where a test expects `shown` but not
  // `offered`, the button is there and waits for something.
  bool offered(const char* name) const {
    const QWidget* found = part(name);
    return found && found->isVisibleTo(dialog) && found->isEnabled();
  }
  bool shown(const char* name) const {
    const QWidget* found = part(name);
    return found && found->isVisibleTo(dialog);
  }
  void press(const char* name) {
    QAbstractButton* button = part<QAbstractButton>(name);
    // A click on a disabled button does nothing and reports nothing, so this has to be checked
    // first or the test would go on as if the step had happened.
    ASSERT_TRUE(button && button->isEnabled()) << name;
    button->click();
    QApplication::processEvents();
  }
  // A click toggles the box, so calling this twice without a reset in between takes the tick off
  // again.
  void tick() {
    QCheckBox* box = part<QCheckBox>("original-cash-delivery-attestation");
    ASSERT_TRUE(box && box->isEnabled());
    box->click();
    QApplication::processEvents();
  }
  // As the session's change reaches the dialog.
  void contextChanged() {
    dialog->contextChanged();
    QApplication::processEvents();
  }
  FiscalCoreDouble& core() { return *w.journal.f.world().core; }

  QWidget host;
  DeliveryWorld w;
  // Follows the dialog's lifetime by itself: it turns null when a test deletes the dialog, and
  // then the next one can be opened and stored here.
  QPointer<OriginalCashDeliveryDialog> dialog;
};

// Follows one delivery from not started to confirmed and checks the file after each step. The
// number in the row goes up by one per step, 1, 2, 3, and the attempt's key stays the same from
// the start to the confirmation.
TEST_F(OriginalCashDeliveryDialogTest, TheRoadStartsThenConfirmsOnlyUnderAFreshTick) {
  openDelivery();
  // Before the first read: the card's row tells the state, Start waits for the view.
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_not_started"));
  EXPECT_TRUE(shown("original-cash-delivery-begin"));
  EXPECT_FALSE(offered("original-cash-delivery-begin"));
  EXPECT_EQ(label("original-cash-delivery-amount"), "<none>");
  settle();
  ASSERT_TRUE(dialog->view().has_value());
  EXPECT_EQ(label("original-cash-archive-source-key"), w.key);
  EXPECT_EQ(label("original-cash-delivery-order"), "O-1");
  EXPECT_EQ(label("original-cash-delivery-shift"), en("refund_shift") + " · S-1");
  // The amounts are in minor units: 0 for the meal and 100 for the tip give the 100 to hand over,
  // so the cash of this refund is the tip alone.
  EXPECT_EQ(label("original-cash-delivery-meal"),
            en("refund_meal") + " · " + formatMoneyMinor(0, "EUR"));
  EXPECT_EQ(label("original-cash-delivery-tip"),
            en("refund_tip") + " · " + formatMoneyMinor(100, "EUR"));
  EXPECT_EQ(label("original-cash-delivery-amount"),
            en("refund_total") + " · " + formatMoneyMinor(100, "EUR"));
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_not_started"));
  EXPECT_FALSE(shown("original-cash-delivery-confirm"));
  EXPECT_FALSE(shown("original-cash-delivery-attestation"));
  EXPECT_EQ(w.row(), "not_started 1 none");

  press("original-cash-delivery-begin");
  settle();
  // The key the start created, taken from the dialog's view. The rows below are compared with it,
  // so a view and a file that disagree are noticed.
  const QString attempt = dialog->view()->action()->activeAttemptKey().value_or(QString());
  // Once started, the file says "unknown" until someone confirms, because the program cannot see
  // whether the cash has changed hands.
  EXPECT_EQ(w.row(), "unknown 2 " + attempt);
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_started_here"));
  EXPECT_FALSE(shown("original-cash-delivery-begin"));
  EXPECT_TRUE(shown("original-cash-delivery-confirm"));
  EXPECT_FALSE(offered("original-cash-delivery-confirm"));
  tick();
  EXPECT_TRUE(offered("original-cash-delivery-confirm"));

  // Reading again resets the tick: a confirmation needs a fresh one.
  press("original-cash-delivery-refresh");
  settle();
  EXPECT_FALSE(part<QCheckBox>("original-cash-delivery-attestation")->isChecked());
  EXPECT_FALSE(offered("original-cash-delivery-confirm"));
  // The row is still the same, but the text for a start made here belongs to the answer of the
  // start itself. After a new read the dialog can tell only what the file says.
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_unknown"));
  tick();
  press("original-cash-delivery-confirm");
  settle();
  // The number went from 2 to 3, so the read in between has written nothing to the journal.
  EXPECT_EQ(w.row(), "confirmed 3 " + attempt);
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_confirmed"));
  EXPECT_FALSE(shown("original-cash-delivery-confirm"));
  EXPECT_FALSE(shown("original-cash-delivery-begin"));
  EXPECT_FALSE(shown("original-cash-delivery-attestation"));
  EXPECT_TRUE(offered("original-cash-delivery-refresh"));
  EXPECT_TRUE(offered("original-cash-delivery-close"));
}

// The start cannot be called back once it runs, so two things must hold: the file keeps it, and
// the dialog does not present its late answer as the current state.
TEST_F(OriginalCashDeliveryDialogTest, AStartAnsweredAfterTheContextChangedIsNotShown) {
  openDelivery();
  settle();
  press("original-cash-delivery-begin");
  ASSERT_TRUE(dialog->busy());
  // The order read goes and comes back while the start runs: the dialog drops what it holds.
  w.revoke(QStringLiteral("order.read"));
  contextChanged();
  // The dialog lets go at once, although the controller may still be working on the start. Later
  // `settle()` waits for both.
  EXPECT_FALSE(dialog->busy());
  EXPECT_EQ(label("original-cash-delivery-readonly"), en("delivery_readonly"));
  EXPECT_EQ(label("original-cash-delivery-state"), "<none>");
  EXPECT_FALSE(shown("original-cash-delivery-refresh"));
  w.grant(QStringLiteral("order.read"));
  contextChanged();
  settle();
  EXPECT_TRUE(w.row().startsWith("unknown 2 ")) << w.row().toStdString();
  // The start happened, but its answer came under an older request: no view, no start text.
  EXPECT_FALSE(dialog->view().has_value());
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_not_started"));
  // The card's row still says "not started" while the file already holds a start. Without a view
  // of its own the dialog must not offer to start again.
  EXPECT_FALSE(offered("original-cash-delivery-begin"));
  press("original-cash-delivery-refresh");
  settle();
  // The answer of the start was dropped, so the state now comes from the file and reads as
  // unknown, not as started here.
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_unknown"));
  tick();
  EXPECT_TRUE(offered("original-cash-delivery-confirm"));
}

TEST_F(OriginalCashDeliveryDialogTest, LosingTheRefundPermissionClearsTheStartTextAndTheTick) {
  openDelivery();
  settle();
  press("original-cash-delivery-begin");
  settle();
  tick();
  ASSERT_EQ(label("original-cash-delivery-state"), en("delivery_started_here"));
  // Unlike the loss of the order read, this leaves the view in place: the state can still be read,
  // but handing over the cash is no longer allowed.
  w.revoke(QStringLiteral("payment.refund"));
  contextChanged();
  // Still readable, no longer to be handed over.
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_unknown"));
  EXPECT_EQ(label("original-cash-delivery-readonly"), en("delivery_readonly"));
  EXPECT_FALSE(part<QCheckBox>("original-cash-delivery-attestation")->isChecked());
  EXPECT_FALSE(offered("original-cash-delivery-attestation"));
  EXPECT_FALSE(offered("original-cash-delivery-confirm"));
  w.grant(QStringLiteral("payment.refund"));
  contextChanged();
  // Getting the permission back restores neither the start text nor the tick. Whoever goes on has
  // to tick anew before Confirm is offered.
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_unknown"));
  EXPECT_FALSE(part<QCheckBox>("original-cash-delivery-attestation")->isChecked());
  EXPECT_FALSE(offered("original-cash-delivery-confirm"));
}

TEST_F(OriginalCashDeliveryDialogTest, WhileBusyNeitherBackNorATapOutsideClosesIt) {
  // Holding the check of the original record keeps the first read running for as long as the test
  // needs, so the dialog stays busy without depending on timing.
  core().script(FiscalCoreOp::verifyOriginalRecord, FiscalCoreScript::generated().held());
  openDelivery();
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return core().held(FiscalCoreOp::verifyOriginalRecord) > 0; }, 120000));
  ASSERT_TRUE(dialog->busy());
  EXPECT_TRUE(shown("original-cash-delivery-pending"));
  EXPECT_FALSE(offered("original-cash-delivery-close"));
  QTest::keyClick(dialog, Qt::Key_Escape);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
  // The direct call covers any other way of closing that ends in reject(), besides the key and the
  // tap.
  dialog->reject();
  QApplication::processEvents();
  EXPECT_TRUE(dialog && dialog->isVisible());
  core().release(FiscalCoreOp::verifyOriginalRecord);
  settle();
  EXPECT_TRUE(dialog->view().has_value());
  // The same tap as before closes the dialog now, which shows that it was the running read that
  // held it open and not a tap that missed.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(OriginalCashDeliveryDialogTest, AReadThatGivesNothingShowsTheFixedLineUntilReadAgain) {
  // The failure applies to one check, so the first read gives nothing and the refresh further down
  // succeeds.
  core().script(FiscalCoreOp::verifyOriginalRecord,
                FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("rejected")));
  openDelivery();
  settle();
  EXPECT_FALSE(dialog->view().has_value());
  EXPECT_EQ(label("original-cash-delivery-failure"), en("delivery_action_unconfirmed"));
  // Without a view a failed read shows no state.
  EXPECT_EQ(label("original-cash-delivery-state"), "<none>");
  // Start needs a view to act on, so after a failed read Check again is the way forward.
  EXPECT_FALSE(offered("original-cash-delivery-begin"));
  press("original-cash-delivery-refresh");
  settle();
  EXPECT_EQ(label("original-cash-delivery-failure"), "<none>");
  EXPECT_TRUE(offered("original-cash-delivery-begin"));
}

// The archive's buttons follow the status the workspace holds: while the refund's source is
// pending, Upload is visible but disabled, and once the refund is accepted both Upload and Restore
// can be pressed.
TEST_F(OriginalCashDeliveryDialogTest, TheArchiveOfAConfirmedDecisionFollowsItsStatus) {
  confirmedThenReopened();
  // The refund not yet accepted by the service: nothing to archive or restore from.
  ASSERT_TRUE(w.state().cashArchiveKeys.contains(w.key));
  ASSERT_EQ(archiveStatus(), "source_pending");
  openArchive();
  settle();
  ASSERT_TRUE(dialog->view().has_value());
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_confirmed"));
  EXPECT_EQ(label("original-cash-archive-status"), en("archive_source_pending"));
  EXPECT_EQ(label("original-cash-archive-hint"), en("archive_hint"));
  EXPECT_TRUE(shown("original-cash-archive-upload"));
  EXPECT_FALSE(offered("original-cash-archive-upload"));
  EXPECT_FALSE(offered("original-cash-archive-restore"));
  EXPECT_FALSE(shown("original-cash-delivery-begin"));
  EXPECT_FALSE(shown("original-cash-delivery-confirm"));
  EXPECT_TRUE(offered("original-cash-delivery-refresh"));
  // The helper that opens the next dialog overwrites the pointer, and TearDown deletes just the
  // one it finds there. Without this the first dialog would stay open on the host.
  delete dialog;

  // Accepted: the confirmed decision waits for its archive.
  w.refundAccepted();
  // The workspace is opened afresh after the acceptance, and the check that follows makes sure it
  // holds the new status before the dialog shows it.
  w.open({.catalogContext = true, .client = true});
  ASSERT_EQ(archiveStatus(), "pending_archive");
  openArchive();
  settle();
  EXPECT_EQ(label("original-cash-archive-status"), en("archive_pending"));
  EXPECT_TRUE(offered("original-cash-archive-upload"));
  EXPECT_TRUE(offered("original-cash-archive-restore"));
  // The service cannot be reached: the fixed line, the status as the workspace holds it.
  press("original-cash-archive-upload");
  settle();
  EXPECT_EQ(label("original-cash-archive-failure"), en("archive_failed"));
  EXPECT_EQ(label("original-cash-archive-status"), en("archive_pending"));
  // A failed upload must leave no receipt in the file, or the decision would look archived
  // although the service has not taken it.
  EXPECT_EQ(w.journal.f.world().text(QStringLiteral(
                "SELECT coalesce(archive_receipt_json, 'none') FROM pos_cash_delivery_actions")),
            "none");
  press("original-cash-archive-restore");
  settle();
  EXPECT_EQ(label("original-cash-archive-failure"), en("archive_failed"));
  // The first 12 characters are "confirmed 3 " with its last space. The attempt's key after them
  // is left out, and the unchanged 3 shows that the failed restore did not touch the decision.
  EXPECT_EQ(w.row().left(12), "confirmed 3 ");
  // Reading again clears the line.
  press("original-cash-delivery-refresh");
  settle();
  EXPECT_EQ(label("original-cash-archive-failure"), "<none>");
}

TEST_F(OriginalCashDeliveryDialogTest, WithoutItsContextTheDialogOnlySaysSo) {
  openDelivery();
  settle();
  // The shift read is part of what the dialog needs to show anything, so losing it takes the view
  // and the labels away, while Close remains.
  w.revoke(QStringLiteral("cashier.shift.read"));
  contextChanged();
  EXPECT_FALSE(dialog->view().has_value());
  EXPECT_EQ(label("original-cash-delivery-readonly"), en("delivery_readonly"));
  for (const char* name : {"original-cash-archive-source-key", "original-cash-delivery-state",
                           "original-cash-delivery-amount"})
    EXPECT_EQ(label(name), "<none>") << name;
  for (const char* name : {"original-cash-delivery-refresh", "original-cash-delivery-begin"})
    EXPECT_FALSE(shown(name)) << name;
  EXPECT_TRUE(offered("original-cash-delivery-close"));
  // Back again: what the card showed, and Check again reads the view anew.
  w.grant(QStringLiteral("cashier.shift.read"));
  contextChanged();
  EXPECT_EQ(label("original-cash-delivery-state"), en("delivery_not_started"));
  // What comes back is the card's row and not a view, so Start stays disabled until Check again
  // has read the file.
  EXPECT_FALSE(offered("original-cash-delivery-begin"));
  press("original-cash-delivery-refresh");
  settle();
  EXPECT_TRUE(offered("original-cash-delivery-begin"));
}

using Answered = std::optional<std::optional<OriginalCashDeliveryView>>;

// Hands the entry's answer to the test. The outer optional tells whether the entry has completed,
// the inner one whether it had a view to return. The coroutine runs detached and writes through
// `out`, so the variable behind it must live until the dialog has closed.
QCoro::Task<> showFromCard(QWidget* host, DeliveryWorld* w, Answered* out) {
  auto showing =
      showOriginalCashDeliveryDialog(host, w->controller.get(), nullptr, QStringLiteral("en"),
                                     QStringLiteral("O-1"), *w->refundRow(), w->generation());
  *out = co_await showing;
}

// The entry the order card calls completes with the last view shown.
TEST_F(OriginalCashDeliveryDialogTest, TheEntryAnswersTheLastViewWhenClosed) {
  Answered answered;
  cashierStartDetached(showFromCard(&host, &w, &answered));
  // The entry creates the dialog itself, so it is looked up under the host. Storing it in the
  // fixture's pointer lets the helpers and TearDown work as for the other tests.
  dialog = host.findChild<OriginalCashDeliveryDialog*>();
  ASSERT_TRUE(dialog);
  settle();
  press("original-cash-delivery-close");
  // Waits on the answer and not with `settle()`, which needs an open dialog and would run into its
  // time limit here.
  ASSERT_TRUE(pos::test::waitUntil([&] { return answered.has_value(); }, 120000));
  ASSERT_TRUE(answered->has_value());
  EXPECT_EQ((*answered)->source().operationKey(), w.key);
  // Nothing was started before closing, so the view returned is the one from the first read.
  EXPECT_EQ((*answered)->action()->state(), OriginalCashDeliveryState::notStarted);
}

// Each state at 1280x720 in English and Chinese: no scroll bar, every action in view.
class OriginalCashDeliveryDialogShots : public OriginalCashDeliveryDialogTest,
                                        public ::testing::WithParamInterface<const char*> {
 protected:
  // Checks the layout of the current state and saves its picture. For the state "failed" in
  // Chinese the file is original_cash_delivery_failed_zh-CN.png, so the two languages do not
  // overwrite each other.
  void shoot(const char* state) {
    QTest::qWait(50);
    SCOPED_TRACE(state);
    for (QScrollBar* bar : dialog->findChildren<QScrollBar*>()) EXPECT_FALSE(bar->isVisible());
    const QRect inside = dialog->rect();
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (!button->isVisible()) continue;
      // The button's corner is mapped to the dialog first, because its own position counts from
      // its direct parent. The whole button has to lie inside, so one cut off at the edge fails
      // too.
      EXPECT_TRUE(inside.contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())))
          << button->objectName().toStdString();
    }
    dialog->grab().save(QStringLiteral(POS_SCREENSHOT_DIR "/original_cash_delivery_%1_%2.png")
                            .arg(QString::fromLatin1(state), QString::fromLatin1(GetParam())));
  }
};

// Walks through the states in a single run, each built on the one before: a failed read, a good
// one, the start, the confirmation, the lost permission, and then the archive.
TEST_P(OriginalCashDeliveryDialogShots, EveryStateFitsTheSmallWindowWithoutScrolling) {
  // Saving a picture does not create folders, and its result is not checked, so a missing folder
  // would pass without a picture.
  QDir().mkpath(QStringLiteral(POS_SCREENSHOT_DIR));
  const QString lang = QString::fromLatin1(GetParam());
  // Replaces the English that SetUp installed for the host. The dialog gets the language in its
  // setup as well, so both are set to the same one.
  PosI18nScope::install(&host, lang);
  core().script(FiscalCoreOp::verifyOriginalRecord,
                FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("rejected")));
  openDelivery(lang);
  shoot("opening");
  settle();
  shoot("failed");
  press("original-cash-delivery-refresh");
  settle();
  shoot("not_started");
  press("original-cash-delivery-begin");
  settle();
  // Ticked before the picture, so that it shows Confirm enabled.
  tick();
  shoot("started");
  press("original-cash-delivery-confirm");
  settle();
  shoot("confirmed");
  w.revoke(QStringLiteral("payment.refund"));
  contextChanged();
  shoot("readonly");
  // Given back before the archive opens, so that its pictures do not show the read-only state.
  w.grant(QStringLiteral("payment.refund"));
  delete dialog;

  // The refund is accepted before the workspace opens again, which is what lets Upload be pressed.
  // The client set next cannot reach a service, so that press ends in the failure to be pictured.
  w.refundAccepted();
  w.useClient(originalRuntimeClient(QStringLiteral("https://api.example.test")));
  w.open({.catalogContext = true, .client = true});
  openArchive(lang);
  settle();
  shoot("archive_pending");
  press("original-cash-archive-upload");
  settle();
  shoot("archive_failed");
}

INSTANTIATE_TEST_SUITE_P(Languages, OriginalCashDeliveryDialogShots,
                         ::testing::Values("en", "zh-CN"));

}  // namespace
}  // namespace pos::test::cash_delivery_dialog_test
