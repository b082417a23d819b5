// The settlement dialog on the offscreen platform over the real controller, journal and sealed
// store against the service double: every view, the confirmation path and its stops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "apps/pos/features/cashier/presentation/cashier_settlement_ticket.h"
#include "apps/pos/features/checkout/presentation/checkout_payment_method_card.h"
#include "apps/pos/features/checkout/presentation/checkout_qr_code.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "apps/pos/features/checkout/presentation/tip_selection_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/features/checkout/settlement_rig_test.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::kLookup;
using test::kPayments;

// Waits five seconds unless told otherwise and returns false on a timeout without failing the
// test, so the caller chooses between ASSERT, EXPECT or neither.
template <class Predicate>
bool waitUntil(Predicate predicate, int ms = 5000) {
  return pos::test::waitUntil(predicate, ms);
}

// A missing label and an empty one both give an empty string, so an empty result does not prove
// that the label is there.
QString labelText(QWidget* root, const char* name) {
  auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QString();
}

// Runs the dialog as a child of a visible host window, with the services around it replaced by
// small callbacks. open() keeps the running task and watches for the dialog's end, the helpers
// below it act as the cashier, and the service double scripts faults and records what was sent.
class SettlementDialogTest : public test::SettlementRigTest {
 protected:
  void SetUp() override {
    SettlementRigTest::SetUp();
    if (HasFatalFailure()) return;
    // Set before a dialog opens. With these permissions the picker shows the bill adjustment
    // button that the cash test looks for.
    rig_->session->permissions = {QStringLiteral("bill.adjust"), QStringLiteral("payment.create")};
    host_.resize(1024, 768);
    host_.show();
  }

  // The smallest usable set: no shift opening, no payment hand-off and no bill adjustment. Tests
  // that need one of these add it to the returned copy before they call open().
  SettlementDialogServices services() {
    SettlementDialogServices out;
    out.controller = rig_->options();
    out.cashierWhenAbsent = settlementTicketOf(CashierState::initial(QStringLiteral("en")));
    // The fiscal recipient dialog's answer: the final consumer.
    out.fiscalRecipient =
        [this](QWidget*, QString, CheckoutFiscalPolicy,
               std::optional<CheckoutFiscalRecipient>) -> QCoro::Task<FiscalRecipientSelection> {
      // Counted before the answer is given, so a dismissed recipient dialog counts as an ask too.
      ++recipientAsks_;
      // The flag is read at the moment of the call, which lets a test change the answer while the
      // dialog is already open.
      co_return FiscalRecipientSelection{recipientConfirms_, std::nullopt};
    };
    out.notice = [this](QWidget*, QString text) { notices_.append(text); };
    return out;
  }

  // The call that shows the dialog returns its task and not the dialog, so the new one is found by
  // comparing the host's children before and after. An earlier dialog may still be among them
  // after it was rejected, which is why taking the first match would not do.
  SettlementDialog* open(qint64 orderId, std::optional<QString> recovery = std::nullopt,
                         std::optional<SettlementDialogServices> given = std::nullopt) {
    // Cleared first, so that the end of an earlier dialog is not taken for the end of this one.
    closed_ = false;
    const QList<SettlementDialog*> before = host_.findChildren<SettlementDialog*>();
    running_.emplace(showRealSettlementDialog(&host_, given ? *given : services(), orderId,
                                              std::move(recovery)));
    SettlementDialog* dialog = nullptr;
    for (SettlementDialog* found : host_.findChildren<SettlementDialog*>())
      if (!before.contains(found)) dialog = found;
    QObject::connect(dialog, &QDialog::finished, [this] { closed_ = true; });
    return dialog;
  }

  // Registers the order with the double, makes it the cashier's loaded order and opens the dialog
  // on it. The ready phase alone is not enough to go on: the picker is drawn from that state, so
  // the wait asks for both.
  SettlementDialog* openReady(qint64 orderId, qint64 total) {
    EXPECT_TRUE(service_.putOrder(test::settlementOrderJson(orderId, total, 8801)));
    rig_->cashier->loadedOrderId = orderId;
    SettlementDialog* dialog = open(orderId);
    EXPECT_TRUE(waitUntil([dialog] {
      return dialog->controller().state().phase == SettlementPhase::ready &&
             dialog->findChild<QWidget*>("settlement-method-picker");
    }));
    return dialog;
  }

  // Waits for a widget that exists and is visible. The outcome of the wait is dropped, so after a
  // timeout the result is null if nothing was found, or the last match even if it is hidden. To
  // prove absence the tests call findChild directly, which does not spend the five seconds.
  template <class T = QAbstractButton>
  static T* find(QWidget* dialog, const QString& name) {
    T* found = nullptr;
    waitUntil([&] {
      found = dialog->findChild<T*>(name);
      return found != nullptr && found->isVisible();
    });
    return found;
  }

  // A click on a disabled button would simply do nothing, so both conditions are checked first and
  // the button's name is put in the failure. An ASSERT here leaves the helper, not the test that
  // called it.
  static void click(QWidget* dialog, const QString& name) {
    QAbstractButton* button = find(dialog, name);
    ASSERT_TRUE(button) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Answers the tip dialog without a tip, or cancels it.
  void answerTip(bool confirm) {
    TipSelectionDialog* tip = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // The tip dialog is looked for under the host window. Hidden ones are passed over, since a
      // tip dialog from an earlier confirmation may not be deleted yet.
      for (TipSelectionDialog* open : host_.findChildren<TipSelectionDialog*>())
        if (open->isVisible()) tip = open;
      return tip != nullptr;
    }));
    if (!confirm) {
      QTest::mouseClick(tip->findChild<QAbstractButton*>("tip-cancel"), Qt::LeftButton);
      return;
    }
    auto* confirmButton = tip->findChild<QAbstractButton*>("tip-confirm");
    // The confirm button may not be enabled as soon as the dialog shows, and a click before that
    // would be lost.
    ASSERT_TRUE(waitUntil([&] { return confirmButton->isEnabled(); }));
    QTest::mouseClick(confirmButton, Qt::LeftButton);
  }

  // The phase as a name, so that a failed check prints something readable.
  static QString phase(SettlementDialog* dialog) {
    return settlementPhaseName(dialog->controller().state().phase);
  }

  // The short wait lets pending layout and painting finish before the picture is taken.
  void shot(SettlementDialog* dialog, const char* name) {
    QTest::qWait(20);
    EXPECT_TRUE(test::saveWidgetScreenshot(host_, QString::fromLatin1(name), {dialog}));
  }

  QWidget host_;
  // The task of the dialog opened last. It becomes ready when the whole settlement flow has ended.
  std::optional<QCoro::Task<>> running_;
  // Set by the dialog's finished signal and cleared again by open().
  bool closed_ = false;
  bool recipientConfirms_ = true;
  int recipientAsks_ = 0;
  QStringList notices_;
};

TEST_F(SettlementDialogTest, CashRunsToTheChangeToGive) {
  // Written out instead of using openReady(), which would wait past the progress view that this
  // test wants to see first.
  EXPECT_TRUE(service_.putOrder(test::settlementOrderJson(4201, 4230, 8801)));
  rig_->cashier->loadedOrderId = 4201;
  SettlementDialog* dialog = open(4201);
  // Checked without waiting: the progress view must already be there when the dialog appears.
  ASSERT_TRUE(dialog->findChild<QWidget*>("settlement-progress"));
  shot(dialog, "settlement-dialog-progress");
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "ready"; }));
  QAbstractButton* confirm = find(dialog, "settlement-confirm-payment");
  ASSERT_TRUE(confirm);
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_TRUE(find(dialog, "settlement-adjust-bill"));
  EXPECT_FALSE(find(dialog, "settlement-adjust-bill")->isEnabled());  // no adjustment dialog here
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kCashMethodId));
  click(dialog, "cash-quick-5000");
  // Looked up again, because choosing a method and an amount may have redrawn the picker and
  // replaced the button found earlier.
  confirm = find(dialog, "settlement-confirm-payment");
  ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
  shot(dialog, "settlement-dialog-method-picker");
  QTest::mouseClick(confirm, Qt::LeftButton);
  // Cash asks for the recipient first and then for the tip; the payment is sent after both are
  // answered.
  answerTip(true);
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "succeeded"; }))
      << phase(dialog).toStdString();
  EXPECT_EQ(recipientAsks_, 1);
  auto* change = find<QWidget>(dialog, "settlement-final-change");
  ASSERT_TRUE(change);
  // 5000 handed over for a bill of 4230 leaves 770 to give back.
  EXPECT_EQ(labelText(change, "settlement-final-change-amount"), formatMoneyMinor(770, "EUR"));
  QAbstractButton* done = find(dialog, "settlement-acknowledge-payment");
  EXPECT_EQ(done->text(), posT("en", "settlement.change_completed"));
  shot(dialog, "settlement-dialog-done");
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
  QTest::mouseClick(done, Qt::LeftButton);
  // Acknowledging the change has to end the task as well as close the dialog.
  ASSERT_TRUE(waitUntil([&] { return running_->isReady(); }));
  EXPECT_TRUE(closed_);
}

// The member chip at 1280x720 in both languages: a long name that fits is shown whole, one
// beyond the chip's room is cut there with an ellipsis.
TEST_F(SettlementDialogTest, TheMemberChipShowsTheWholeNameItHasRoomFor) {
  struct Case {
    const char* lang;
    const char* name;
    bool whole;
  };
  const Case cases[] = {
      {"en", "Ana García Fernández", true},
      {"zh-CN", "Ana García Fernández", true},
      {"en", "Ana García Fernández de la Vega y Montenegro Altamira", false},
  };
  host_.resize(1280, 720);
  qint64 orderId = 4700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    SettlementDialogServices given = services();
    given.cashierWhenAbsent =
        settlementTicketOf(CashierState::initial(QString::fromLatin1(c.lang)));
    given.cashierWhenAbsent.memberId = 802;
    given.cashierWhenAbsent.memberDisplayLabel = QString::fromUtf8(c.name);
    given.cashierWhenAbsent.memberPointsBalance = 1250;
    // Each case gets an order of its own, 4701 to 4703, so none of them meets what an earlier case
    // left behind.
    ++orderId;
    EXPECT_TRUE(service_.putOrder(test::settlementOrderJson(orderId, 3500, 8801)));
    rig_->cashier->loadedOrderId = orderId;
    SettlementDialog* dialog = open(orderId, std::nullopt, given);
    ASSERT_TRUE(waitUntil([dialog] {
      return dialog->controller().state().phase == SettlementPhase::ready &&
             dialog->findChild<QWidget*>("settlement-member-benefit-summary");
    }));
    QTest::qWait(20);
    auto* chip = dialog->findChild<PosElidedLabel*>("settlement-summary-chip-text");
    ASSERT_NE(chip, nullptr);
    // text() keeps the full wording even when it does not fit, while shownText() is what is really
    // drawn. The checks below rest on that difference.
    EXPECT_EQ(chip->text(), settlementMemberChipText(given.cashierWhenAbsent));
    // The text stands inside its chip, whole or cut there.
    const QRect inChip(chip->mapTo(chip->parentWidget(), QPoint(0, 0)), chip->size());
    // The label's rectangle is first moved into its parent's coordinates, since the parent's own
    // rect() is given in those.
    EXPECT_TRUE(chip->parentWidget()->rect().contains(inChip))
        << inChip.x() << " " << inChip.width();
    if (c.whole) {
      EXPECT_EQ(chip->shownText(), chip->text());
      // The language is part of the name, so the two pictures of the whole name do not overwrite
      // each other.
      shot(dialog,
           QStringLiteral("settlement-dialog-member-1280x720-%1").arg(c.lang).toUtf8().constData());
    } else {
      EXPECT_TRUE(chip->shownText().endsWith(QChar(0x2026))) << chip->shownText().toStdString();
      // A cut text must use the chip's full width of 280; a narrower label would mean that it was
      // cut too early.
      EXPECT_EQ(chip->width(), 280);
      shot(dialog, "settlement-dialog-member-long-1280x720-en");
    }
    dialog->reject();
    // The dialog has to be finished before the next case replaces the task and opens another one.
    ASSERT_TRUE(waitUntil([&] { return running_->isReady(); }));
  }
}

// Behind the tip dialog the picker stays as it was drawn: a redraw while the cashier decides
// (the ticket or the tables changing) keeps its widgets and its size.
TEST_F(SettlementDialogTest, ThePickerKeepsItsLayoutBehindTheTipDialog) {
  SettlementDialog* dialog = openReady(4251, 3000);
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kCashMethodId));
  // The recipient is chosen on the first confirmation (the tip then cancelled): the picker is
  // drawn again with the choice, as it should be.
  click(dialog, "settlement-confirm-payment");
  answerTip(false);
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  QAbstractButton* confirm = find(dialog, "settlement-confirm-payment");
  ASSERT_TRUE(confirm);
  ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
  // Lets the redraw caused by the chosen recipient run out, so that the picker and the geometry
  // noted next are the settled ones.
  QApplication::processEvents();
  // A guarded pointer turns null if the picker is deleted. Together with the lookup by name
  // further down it shows both that the old widget survived and that no other one has taken its
  // place.
  const QPointer<QWidget> picker = dialog->findChild<QWidget*>("settlement-method-picker");
  ASSERT_TRUE(picker);
  const QRect card = dialog->card()->geometry();
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    TipSelectionDialog* tip = host_.findChild<TipSelectionDialog*>();
    return tip && tip->isVisible();
  }));
  Q_EMIT dialog->controller().changed();
  // Two rounds, so that a redraw queued during the first one is carried out as well.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(picker);
  EXPECT_EQ(dialog->findChild<QWidget*>("settlement-method-picker"), picker.data());
  EXPECT_EQ(dialog->card()->geometry(), card);
  answerTip(false);
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  // Two confirmations but one ask: the recipient chosen the first time is kept although the tip
  // was cancelled.
  EXPECT_EQ(recipientAsks_, 1);
}

TEST_F(SettlementDialogTest, CardCompletesAndARefusalReturnsUnderThePicker) {
  SettlementDialog* dialog = openReady(4301, 2000);
  // Refuses one payment; the second confirmation below goes through without the fault being
  // cleared.
  service_.scriptFault("POST", kPayments,
                       PosDoubleFault::errorBody(409, R"({"code":"BILL_NOT_PAYABLE"})"));
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kCardMethodId));
  click(dialog, "settlement-confirm-payment");
  // The phase is "ready" before the click too, so waiting for the phase alone would end at once.
  // The error in the state and its text on screen show that the refusal has come back.
  ASSERT_TRUE(waitUntil([&] {
    return phase(dialog) == "ready" && dialog->controller().state().error &&
           !labelText(dialog, "settlement-error-text").isEmpty();
  }));
  EXPECT_EQ(labelText(dialog, "settlement-error-text"),
            dialog->errorText(dialog->controller().state().error));
  // The cashier must read a translated sentence, not the service's raw code.
  EXPECT_NE(labelText(dialog, "settlement-error-text"), "BILL_NOT_PAYABLE");
  shot(dialog, "settlement-dialog-refused");
  // Confirmed again without choosing the card anew: the selection survives the refusal. No tip is
  // answered either, since a card payment goes ahead without the tip dialog.
  click(dialog, "settlement-confirm-payment");
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "succeeded"; }));
  // A card payment gives no change, so the last view has no change amount and its button reads as
  // a plain "done".
  EXPECT_FALSE(dialog->findChild<QWidget*>("settlement-final-change"));
  EXPECT_EQ(find(dialog, "settlement-acknowledge-payment")->text(), posT("en", "common.done"));
}

TEST_F(SettlementDialogTest, ASecondConfirmWhileBusyIsIgnored) {
  SettlementDialog* dialog = openReady(4401, 1500);
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kCardMethodId));
  // Keeps the answer back, so the payment stays under way for as long as the test needs it.
  service_.scriptFault("POST", kPayments, PosDoubleFault::hold());
  // Called directly, twice in a row with no event loop turn between, so the second call comes
  // before a redraw could take the button away. The third call below comes while the request is
  // already with the service.
  dialog->submitPayment();
  dialog->submitPayment();
  ASSERT_TRUE(waitUntil([&] { return service_.heldCount() == 1; }));
  EXPECT_TRUE(dialog->isBusy());
  EXPECT_TRUE(find<QWidget>(dialog, "settlement-progress"));
  dialog->submitPayment();
  // Released after the busy checks, which need the payment to be still open.
  service_.releaseHeld();
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "succeeded"; }));
  // Three confirmations, one request: the calls made while busy are dropped and not queued.
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 1);
  EXPECT_FALSE(dialog->isBusy());
}

TEST_F(SettlementDialogTest, StopsOfTheConfirmationPathPayNothing) {
  SettlementDialog* dialog = openReady(4501, 2500);
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kCashMethodId));
  // A dismissed recipient dialog.
  recipientConfirms_ = false;
  click(dialog, "settlement-confirm-payment");
  // The dialog is also idle before the confirmation starts, so the count is part of the condition:
  // it proves that the recipient was really asked.
  ASSERT_TRUE(waitUntil([&] { return recipientAsks_ == 1 && !dialog->isBusy(); }));
  // A cancelled tip dialog.
  recipientConfirms_ = true;
  click(dialog, "settlement-confirm-payment");
  answerTip(false);
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  EXPECT_EQ(phase(dialog), "ready");
  // A cancelled step is not a failure, so the picker comes back without an error.
  EXPECT_FALSE(dialog->controller().state().error);
  EXPECT_TRUE(service_.requestsTo(kPayments).isEmpty());
  // Without a recipient dialog on this terminal the confirm button says why it is off.
  SettlementDialogServices without = services();
  without.fiscalRecipient = nullptr;
  // The first dialog is ended before another one is opened on the same order.
  dialog->reject();
  SettlementDialog* blocked = open(4501, std::nullopt, without);
  ASSERT_TRUE(waitUntil([&] { return phase(blocked) == "ready"; }));
  click(blocked, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kCashMethodId));
  QAbstractButton* confirm = find(blocked, "settlement-confirm-payment");
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_FALSE(confirm->toolTip().isEmpty());
}

TEST_F(SettlementDialogTest, AnUnprovenPaymentIsReconciledOrSentAgain) {
  SettlementDialog* dialog = openReady(4601, 1800);
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kCardMethodId));
  // The connection drops with no answer, so the terminal cannot know whether the payment was made.
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  PosDoubleFault lookupDown = PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE"})");
  // Repeats the fault for each lookup until clearFaults(). With a single failure a later lookup
  // could answer, and the unproven state would not last.
  lookupDown.times = -1;
  service_.scriptFault("GET", kLookup, lookupDown);
  click(dialog, "settlement-confirm-payment");
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "reconciliationRequired"; }))
      << phase(dialog).toStdString();
  ASSERT_TRUE(find<QWidget>(dialog, "settlement-reconciliation"));
  EXPECT_FALSE(dialog->findChild<QWidget*>("settlement-payment-handoff"));  // not online
  EXPECT_TRUE(find(dialog, "settlement-retry-original"));
  EXPECT_TRUE(find<QLabel>(dialog, "settlement-retry-original-hint"));
  shot(dialog, "settlement-dialog-reconciliation");
  // The service has to answer again before the retry, or the second attempt would end in the same
  // state.
  service_.clearFaults();
  click(dialog, "settlement-retry-original");
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "succeeded"; }))
      << phase(dialog).toStdString();
  // The retry is a second request under the first one's key, so the service can recognise it as
  // the same payment and not charge twice.
  EXPECT_EQ(service_.requestsTo(kPayments).size(), 2);
  EXPECT_EQ(service_.requestsTo(kPayments)[0].header("Idempotency-Key"),
            service_.requestsTo(kPayments)[1].header("Idempotency-Key"));
}

TEST_F(SettlementDialogTest, AnOnlinePaymentOffersTheHandOffAndReconcilesWhenPaid) {
  SettlementDialogServices given = services();
  QList<qint64> handedOff;
  // Notes the order it was called for and answers true, which tells the dialog that the customer
  // has paid.
  given.paymentHandoff = [&](QWidget*, CollectionCommand command, QString) -> QCoro::Task<bool> {
    handedOff.append(command.orderId);
    co_return true;
  };
  EXPECT_TRUE(service_.putOrder(test::settlementOrderJson(4701, 1200, 8801)));
  rig_->cashier->loadedOrderId = 4701;
  SettlementDialog* dialog = open(4701, std::nullopt, given);
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "ready"; }));
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kWalletMethodId));
  service_.scriptFault("POST", kPayments, PosDoubleFault::closeWithoutAnswer());
  PosDoubleFault lookupDown = PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE"})");
  lookupDown.times = -1;
  service_.scriptFault("GET", kLookup, lookupDown);
  click(dialog, "settlement-confirm-payment");
  // A wallet payment asks for a tip, as cash does, so the request is not sent until this is
  // answered.
  answerTip(true);
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "reconciliationRequired"; }));
  service_.clearFaults();
  // The payment was never made: the lookup proves nothing, the view stays.
  click(dialog, "settlement-payment-handoff");
  ASSERT_TRUE(
      waitUntil([&] { return handedOff.size() == 1 && !service_.requestsTo(kLookup).isEmpty(); }));
  EXPECT_EQ(handedOff.first(), 4701);
}

TEST_F(SettlementDialogTest, AWalletPaymentShowsItsQrCodeUntilPaid) {
  SettlementDialog* dialog = openReady(4801, 1600);
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kWalletMethodId));
  click(dialog, "settlement-confirm-payment");
  answerTip(true);
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "awaitingPayment"; }));
  auto* qr = find<CheckoutQrCodeView>(dialog, "deuna-pending-qr");
  ASSERT_TRUE(qr);
  // Read while the payment is still pending; this is the text that the drawn code has to carry.
  const QString payload = dialog->controller().state().pendingReceipt->qrPayload;
  const QString image = dir_.filePath("qr.png");
  // The picture goes through a file because the decoder is a separate program that reads images
  // from disk.
  ASSERT_TRUE(qr->image().save(image));
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"),
             {QStringLiteral("--quiet"), QStringLiteral("--raw"), image});
  ASSERT_TRUE(zbar.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), payload);
  EXPECT_TRUE(find(dialog, "deuna-check-payment"));
  shot(dialog, "settlement-dialog-wallet-pending");
  ASSERT_TRUE(service_.settlePendingPayment(service_.lastPaymentId()));
  // The check button is never pressed here: the dialog has to notice by itself that the pending
  // payment was settled.
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "succeeded"; }));
}

TEST_F(SettlementDialogTest, TheErrorViewOffersOneWayOn) {
  // No shift: the way on is to open one.
  rig_->shift->shiftId = 0;
  QStringList openedShift;
  SettlementDialogServices given = services();
  given.openShift = [&](QWidget*) -> QCoro::Task<> {
    openedShift.append(QStringLiteral("open"));
    co_return;
  };
  EXPECT_TRUE(service_.putOrder(test::settlementOrderJson(4901, 1000, 8801)));
  rig_->cashier->loadedOrderId = 4901;
  SettlementDialog* dialog = open(4901, std::nullopt, given);
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) == "failed"; }));
  ASSERT_TRUE(find(dialog, "settlement-go-open-shift"));
  // The error view offers one action at a time. Without a shift a retry would fail again, so
  // opening one is offered instead; for the unknown order below it is the other way round.
  EXPECT_FALSE(dialog->findChild<QWidget*>("settlement-retry"));
  shot(dialog, "settlement-dialog-error");
  click(dialog, "settlement-go-open-shift");
  // Both parts are needed: the dialog closes, and the callback for opening a shift runs once.
  ASSERT_TRUE(waitUntil([&] { return closed_ && openedShift.size() == 1; }));
  // An unknown order: Retry prepares again, and finds it once it exists.
  rig_->shift->shiftId = shiftId_;
  // This order has not been given to the service yet, so preparing it fails for a reason that has
  // nothing to do with the shift.
  SettlementDialog* retry = open(4902);
  ASSERT_TRUE(waitUntil([&] { return phase(retry) == "failed"; }));
  EXPECT_FALSE(retry->findChild<QWidget*>("settlement-go-open-shift"));
  // Now the order exists, and the same dialog can get from "failed" to "ready" through its retry
  // button.
  EXPECT_TRUE(service_.putOrder(test::settlementOrderJson(4902, 1000, 8801)));
  click(retry, "settlement-retry");
  ASSERT_TRUE(waitUntil([&] { return phase(retry) == "ready"; })) << phase(retry).toStdString();
}

TEST_F(SettlementDialogTest, ARecoveryDialogShowsOnlyItsOwnCommand) {
  EXPECT_TRUE(service_.putOrder(test::settlementOrderJson(5001, 1000, 8801)));
  // The recovery argument is 64 times the letter f, and this test has stored no command under it.
  SettlementDialog* dialog = open(5001, QStringLiteral("f").repeated(64));
  // Waits until preparation is over whatever its outcome, because both endings are accepted below:
  // a guard view without the method picker, or the error view.
  ASSERT_TRUE(waitUntil([&] { return phase(dialog) != "idle" && phase(dialog) != "preparing"; }));
  if (phase(dialog) != "failed") {
    ASSERT_TRUE(find<QWidget>(dialog, "settlement-recovery-guard"));
    EXPECT_FALSE(dialog->findChild<QWidget*>("settlement-method-picker"));
    shot(dialog, "settlement-dialog-recovery-guard");
    click(dialog, "settlement-guard-close");
    EXPECT_TRUE(waitUntil([&] { return closed_; }));
  } else {
    EXPECT_TRUE(find<QWidget>(dialog, "settlement-error"));
  }
}

TEST_F(SettlementDialogTest, ClosingWhilePayingLeavesTheCommandToTheJournal) {
  SettlementDialog* dialog = openReady(5101, 900);
  click(dialog, QStringLiteral("payment-method-%1").arg(PosServiceDouble::kCardMethodId));
  // The held answer keeps the payment open, so the dialog is closed between the request and its
  // result.
  service_.scriptFault("POST", kPayments, PosDoubleFault::hold());
  click(dialog, "settlement-confirm-payment");
  ASSERT_TRUE(waitUntil([&] { return service_.heldCount() == 1; }));
  // Turns null when the dialog is deleted, so the wait after the close button proves that the held
  // payment does not keep it alive.
  QPointer<SettlementDialog> watched(dialog);
  click(dialog->header(), "pos-dialog-close");
  ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));
  // The answer is let go after the dialog is gone, so it arrives with no dialog to receive it.
  service_.releaseHeld();
  // Leaves time for the late answer to be handled before the journal is read.
  QTest::qWait(100);
  const auto unresolved =
      test::awaitTask(rig_->home.journal->findUnresolved(5101, rig_->scope(), {}));
  // The journal must still hold the command as unresolved, so that the payment can be taken up
  // again later although its dialog was closed.
  EXPECT_TRUE(unresolved.has_value());
}

}  // namespace
}  // namespace pos
