// The split dialog on the offscreen platform over the real checkout repository, collection
// journal and bill merge journal against the service double: restoring each bill shape, the
// payer shares and their submission, and what is published to the ticket.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/cashier/presentation/cashier_settlement_ticket.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/cashier/split_dialogs/split_dialog_fixture.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// Matched as a prefix by count() and lastKey(), so it covers the collection itself and also paths
// below it, such as /v2/pos/settlement-bills/91.
const QString kBills = QStringLiteral("/v2/pos/settlement-bills");

// Pinned to English whatever lang_ holds, so expected texts match only dialogs opened while lang_
// is "en".
QString enText(const char* key) { return posT("en", key); }

// A bill of the double in the shape a restore meets.
QByteArray billJson(qint64 id, qint64 total, qint64 paid, const char* status = "open",
                    const char* mode = "none", qint64 parent = 0, const char* payers = "[]",
                    const char* extra = "") {
  // Each arg() call fills the lowest placeholders still open, so the call order has to follow the
  // numbering: id fills both %1 spots, then status and mode, total, paid, parent. Payers and extra
  // go in last and in a single call, so a percent sign inside them is not taken for a placeholder.
  // Extra follows the payers value directly and must bring its own leading comma.
  return QStringLiteral(
             R"({"id":%1,"bill_no":"B-%1","currency":"EUR","status":"%2","split_mode":"%3",)"
             R"("total_minor":%4,"paid_minor":%5,"parent_bill_id":%6,"items":[],"payers":%7%8})")
      .arg(id)
      .arg(QString::fromLatin1(status), QString::fromLatin1(mode))
      .arg(total)
      .arg(paid)
      .arg(parent)
      .arg(QString::fromLatin1(payers), QString::fromLatin1(extra))
      .toUtf8();
}

// An order listing its bills as the service does.
QByteArray orderWithBills(qint64 id, qint64 total, const QList<QPair<qint64, QString>>& bills) {
  QString list;
  // The listed status is given apart from the bill's own JSON, so a test decides which bills the
  // order names and in what state. An empty list gives an empty array, an order without a bill.
  for (const auto& [billId, status] : bills) {
    if (!list.isEmpty()) list += QLatin1Char(',');
    list += QStringLiteral(R"({"id":%1,"status":"%2"})").arg(billId).arg(status);
  }
  const QString extra = QStringLiteral(R"(,"settlement_bills":[%1])").arg(list);
  // The temporary from toUtf8() lives until the end of this full expression, so the pointer stays
  // valid for the call. Moving constData() into a variable on an earlier line would leave it
  // dangling.
  return test::settlementOrderJson(id, total, 0, extra.toUtf8().constData());
}

// Opens split dialogs as children of host_ and drives them through their own methods or through
// clicks, while the service double records what was sent. Services are built anew for each dialog,
// so a change to rig_ or lang_ has to be made before open() for services() to pick it up.
class RealSplitDialogTest : public test::SplitDialogFixture {
 protected:
  void SetUp() override {
    SplitDialogFixture::SetUp();
    startTerminal();
  }

  RealSplitDialogServices services() {
    RealSplitDialogServices out;
    out.settlement.controller = rig_->options();
    // Rendered in the language lang_ has at this moment; changing lang_ later does not alter this
    // ticket.
    out.settlement.cashierWhenAbsent = settlementTicketOf(CashierState::initial(lang_));
    // A local copy lets the lambda hold its own handle on the journal instead of capturing this.
    auto merges = merges_;
    out.pendingMerge = [merges](qint64 orderId, QString scope, QList<qint64> targets) {
      return merges->findUnresolved(orderId, std::move(scope), std::move(targets));
    };
    return out;
  }

  RealSplitDialog* open(qint64 orderId) {
    // Dialogs opened earlier can still be children of host_, so the new one is found by comparing
    // against this snapshot rather than by taking the first match.
    const QList<RealSplitDialog*> before = host_.findChildren<RealSplitDialog*>();
    // The result is kept in a member so that it outlives this call; the test goes on working with
    // the dialog after open() returns.
    running_.emplace(showRealSplitDialog(&host_, services(), orderId));
    for (RealSplitDialog* found : host_.findChildren<RealSplitDialog*>())
      if (!before.contains(found)) return found;
    // Null when the call added no new dialog under host_ before it returned.
    return nullptr;
  }

  // Opens and waits until preparation has ended.
  RealSplitDialog* openSettled(qint64 orderId) {
    RealSplitDialog* dialog = open(orderId);
    EXPECT_TRUE(dialog);
    // EXPECT_TRUE records the failure but lets the function run on, so the null case needs its own
    // return before the wait uses the pointer.
    if (!dialog) return nullptr;
    // A timeout is only recorded as a failure and the dialog is still returned, so a caller may
    // then see it in the preparing phase.
    EXPECT_TRUE(pos::test::waitUntil(
        [dialog] { return dialog->state().phase != RealSplitPhase::preparing; }, 5000));
    return dialog;
  }

  // Counts over the whole recorded request list, not since the last call. A test that needs the
  // effect of one step takes a baseline first, as SubmittingPayers does with its reads.
  int count(const QByteArray& method, const QString& prefix) const {
    int n = 0;
    for (const PosDoubleRequest& request : service_.requests())
      if (request.method == method && request.path.startsWith(prefix)) ++n;
    return n;
  }

  QByteArray lastKey(const QByteArray& method, const QString& prefix) const {
    // Overwritten on each match, so the last matching request wins; stays empty when none matched.
    QByteArray key;
    for (const PosDoubleRequest& request : service_.requests())
      if (request.method == method && request.path.startsWith(prefix))
        key = request.header("Idempotency-Key");
    return key;
  }

  // The assertions return from this helper only, not from the calling test, which continues with
  // its next line after a failed click.
  static void click(QWidget* dialog, const QString& name) {
    QAbstractButton* button = nullptr;
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return (button = test::shownButton(dialog, name)) != nullptr; }));
    // Checked first because a mouse click on a disabled button does nothing, and the failure would
    // otherwise show up later as a puzzling state.
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // A missing label gives an empty string, so the callers' contains() checks fail instead of
  // dereferencing null.
  static QString subtitle(RealSplitDialog* dialog) {
    auto* label = dialog->findChild<PosElidedLabel*>("pos-dialog-header-subtitle");
    return label ? label->text() : QString();
  }

  QString lang_ = QStringLiteral("en");
};

TEST(RealSplitStateTest, EqualSharesGiveTheRemainderToTheFirstPayers) {
  struct Case {
    qint64 total;
    int count;
    QList<qint64> amounts;
  };
  // 1000 over 3 is 333 each with 1 left over, which goes to the first payer: 334, 333, 333. 1001
  // over 2 leaves 1 as well, and 12 over 12 is the smallest share of 1 for the highest payer
  // count.
  const QList<Case> cases{
      {1000, 3, {334, 333, 333}}, {1001, 2, {501, 500}}, {12, 12, QList<qint64>(12, 1)}};
  for (const Case& c : cases) {
    const QList<SplitPayerShare> shares = splitEqualShares(c.total, c.count);
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(shares.size(), c.amounts.size());
    for (int i = 0; i < shares.size(); ++i) {
      EXPECT_EQ(shares[i].amountMinor, c.amounts[i]) << c.total << "/" << c.count;
      EXPECT_EQ(shares[i].label, QStringLiteral("P%1").arg(i + 1));
    }
  }
}

TEST_F(RealSplitDialogTest, ThePayerCountStaysWithinTwoAndTwelve) {
  ASSERT_TRUE(service_.putOrder(orderWithBills(501, 1000, {})));
  RealSplitDialog* dialog = openSettled(501);
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::configure);
  EXPECT_EQ(dialog->state().shares.size(), 2);
  QAbstractButton* minus = test::shownButton(dialog, "split-guests-minus");
  ASSERT_TRUE(minus);
  EXPECT_FALSE(minus->isEnabled());
  // Twelve steps up from 2 would reach 14; the count has to stop at 12.
  for (int i = 0; i < 12; ++i) dialog->changePayerCount(1);
  EXPECT_EQ(dialog->state().payerCount, 12);
  EXPECT_FALSE(test::shownButton(dialog, "split-guests-plus")->isEnabled());
  // From 12 this would land on 1, and the expected result is no change at all, not a clamp to 2.
  dialog->changePayerCount(-11);
  EXPECT_EQ(dialog->state().payerCount, 12);  // one step at a time, never below 2
  // Eleven single steps down from 12 would also reach 1, but here the last one is refused and the
  // count rests at 2.
  for (int i = 0; i < 11; ++i) dialog->changePayerCount(-1);
  EXPECT_EQ(dialog->state().payerCount, 2);
  // Going to three payers recomputes the equal shares: 334 + 333 + 333 = 1000.
  dialog->changePayerCount(1);
  ASSERT_EQ(dialog->state().shares.size(), 3);
  EXPECT_EQ(dialog->state().shares[0].amountMinor, 334);
  EXPECT_EQ(dialog->state().sharesTotal(), 1000);
}

TEST_F(RealSplitDialogTest, RestoresEachBillShape) {
  struct Shape {
    const char* name;
    qint64 orderId;
    QList<QByteArray> bills;
    QList<QPair<qint64, QString>> listed;
    RealSplitPhase phase;
  };
  // bills is what the double stores and listed is what the order names; the two can differ. In the
  // voided root shape only child 641 is listed, and root 64 is named only by the child's
  // parent_bill_id. The item family adds up as 400 + 300 + 300 = 1000 with 300 paid.
  const QList<Shape> shapes{
      {"by amount, unpaid",
       601,
       {billJson(61, 1000, 0, "open", "by_amount", 0,
                 R"([{"id":611,"payer_label":"Ana","payer_amount_minor":700},)"
                 R"({"id":612,"payer_label":"Ben","payer_amount_minor":300}])")},
       {{61, "open"}},
       RealSplitPhase::configure},
      {"item family, first child paid",
       603,
       {billJson(63, 400, 0, "open", "by_item"), billJson(631, 300, 300, "paid", "by_item", 63),
        billJson(632, 300, 0, "open", "by_item", 63)},
       {{63, "open"}, {631, "paid"}, {632, "open"}},
       RealSplitPhase::collecting},
      {"voided root",
       604,
       {billJson(64, 1000, 0, "voided", "by_item"), billJson(641, 500, 0, "open", "by_item", 64)},
       {{641, "open"}},
       RealSplitPhase::error},
      {"partly paid, never split",
       605,
       {billJson(65, 1000, 300)},
       {{65, "open"}},
       RealSplitPhase::resumeUnsplit},
      {"no bill", 606, {}, {}, RealSplitPhase::configure},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (const QByteArray& bill : shape.bills) ASSERT_TRUE(service_.putBill(bill));
    ASSERT_TRUE(service_.putOrder(orderWithBills(shape.orderId, 1000, shape.listed)));
    RealSplitDialog* dialog = openSettled(shape.orderId);
    ASSERT_TRUE(dialog);
    const RealSplitState& s = dialog->state();
    // Compared by name so that a failure prints readable phases, along with the dialog's error
    // text.
    EXPECT_EQ(realSplitPhaseName(s.phase), realSplitPhaseName(shape.phase))
        << s.errorText.toStdString();
    switch (shape.orderId) {
      case 601:
        EXPECT_EQ(s.mode, SplitCheckoutMode::amount);
        EXPECT_EQ(s.payerCount, 2);
        ASSERT_EQ(s.shares.size(), 2);
        EXPECT_EQ(s.shares[0].label, QStringLiteral("Ana"));
        EXPECT_EQ(s.shares[1].amountMinor, 300);
        break;
      case 603:
        ASSERT_EQ(s.shares.size(), 3);
        EXPECT_EQ(s.shares[0].label, enText("split.original_bill"));
        // The original bill is still unpaid, so collecting starts there even though a child has
        // been paid.
        EXPECT_EQ(s.currentIndex, 0);
        // Accepts the paid child in either position, so the order of the children after the
        // original bill is left open.
        EXPECT_TRUE(s.shares[2].paid || s.shares[1].paid);
        EXPECT_EQ(s.totalMinor(), 1000);
        EXPECT_EQ(s.paidMinor(), 300);
        break;
      case 604:
        EXPECT_EQ(s.errorText, enText("error.bill_not_payable"));
        break;
      case 606:
        // The count spans the shapes before this one too, so 1 also shows that restoring them
        // created no bill.
        EXPECT_EQ(count("POST", kBills), 1);
        EXPECT_TRUE(lastKey("POST", kBills).startsWith("pos-split-bill-606-"));
        break;
      default:
        break;
    }
    dialog->closeWithoutResult();
    // Runs the event loop briefly so that work queued by closing is handled before the next shape
    // opens its dialog.
    QTest::qWait(10);
  }
}

TEST_F(RealSplitDialogTest, AllPaidPayersOpenDone) {
  // The paid split bill is still the order's open bill (the service has not closed it yet).
  ASSERT_TRUE(service_.putBill(billJson(
      72, 1000, 1000, "locked", "by_payer", 0,
      R"([{"id":721,"payer_label":"P1","payer_amount_minor":500,"payment_transaction_id":1},)"
      R"({"id":722,"payer_label":"P2","payer_amount_minor":500,"payment_transaction_id":2}])",
      R"(,"prepayment_refund_recollectible_minor":1)")));
  ASSERT_TRUE(service_.putOrder(orderWithBills(702, 1000, {{72, "locked"}})));
  RealSplitDialog* dialog = openSettled(702);
  // Both payers carry a payment transaction, and done is expected although 1 of the 1000 paid is
  // marked as recollectible.
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::done) << dialog->state().errorText.toStdString();
}

TEST_F(RealSplitDialogTest, StopsBeforeReadingWithTheShiftClosedAndSubmitsTheTicketFirst) {
  // Shift id 0 stands for no open shift; the dialog must end with the error before it requests any
  // order.
  rig_->shift->shiftId = 0;
  RealSplitDialog* closedShift = openSettled(801);
  EXPECT_EQ(closedShift->state().errorText, enText("settlement.open_shift_required"));
  EXPECT_EQ(count("GET", QStringLiteral("/v2/pos/orders")), 0);
  closedShift->closeWithoutResult();

  rig_->shift->shiftId = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
  rig_->draft->refuse = true;
  // Order id 0 means the ticket has no order yet, so the dialog submits the draft first; a
  // refusal's own text becomes the error shown.
  RealSplitDialog* refused = openSettled(0);
  EXPECT_EQ(refused->state().errorText, QStringLiteral("Kitchen closed"));
  refused->closeWithoutResult();

  rig_->draft->refuse = false;
  rig_->draft->orderId = 802;
  rig_->draft->orderJson = orderWithBills(802, 900, {});
  RealSplitDialog* submitted = openSettled(0);
  EXPECT_EQ(submitted->state().phase, RealSplitPhase::configure);
  // The refused attempt counts as well: one refusal plus one success.
  EXPECT_EQ(rig_->draft->submissions, 2);
  EXPECT_EQ(submitted->state().totalMinor(), submitted->state().bill->totalMinor);
}

TEST_F(RealSplitDialogTest, SubmittingPayers) {
  ASSERT_TRUE(
      service_.putBill(billJson(91, 1000, 0, "open", "by_amount", 0,
                                R"([{"id":911,"payer_label":"P1","payer_amount_minor":600},)"
                                R"({"id":912,"payer_label":"P2","payer_amount_minor":400}])")));
  ASSERT_TRUE(service_.putOrder(orderWithBills(901, 1000, {{91, "open"}})));
  RealSplitDialog* dialog = openSettled(901);
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::configure);

  // A zero share and a total that does not add up stay in the view; nothing is sent.
  dialog->shareAmountController(1)->setText(QStringLiteral("0"));
  click(dialog, "split-start");
  // Shares of 600 and 0 also miss the total of 1000, so this message shows that the check for
  // positive amounts comes before the one on the sum.
  EXPECT_EQ(dialog->state().errorText, enText("split.amount_positive"));
  // Typed amounts are in major units: 3.00 becomes 300, and 600 + 300 = 900 against a bill of
  // 1000.
  dialog->shareAmountController(1)->setText(QStringLiteral("3.00"));
  click(dialog, "split-start");
  EXPECT_EQ(dialog->state().errorText, posT("en", "split.total_mismatch",
                                            {{"share", formatMoneyMinor(900, "EUR")},
                                             {"total", formatMoneyMinor(1000, "EUR")}}));
  EXPECT_EQ(count("PUT", kBills), 0);

  // The restored plan unchanged: the bill is only read again.
  dialog->shareAmountController(1)->setText(QStringLiteral("4.00"));
  // Restoring has already read this bill, so the later check compares with this baseline instead
  // of a fixed number.
  const int reads = count("GET", QStringLiteral("/v2/pos/settlement-bills/91"));
  click(dialog, "split-start");
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return dialog->state().phase == RealSplitPhase::collecting; }));
  EXPECT_EQ(count("PUT", kBills), 0);
  EXPECT_EQ(count("GET", QStringLiteral("/v2/pos/settlement-bills/91")), reads + 1);
  // The payer keeps the id from the restored bill, since nothing was replaced.
  EXPECT_EQ(dialog->state().shares[0].payerId, 911);
  dialog->closeWithoutResult();

  // A changed amount replaces the payers under a new key each time.
  dialog = openSettled(901);
  // Both fields change so that the sum still holds: 550 + 450 = 1000. Changing one alone would
  // stop at the mismatch check.
  dialog->shareAmountController(0)->setText(QStringLiteral("5.50"));
  dialog->shareAmountController(1)->setText(QStringLiteral("4.50"));
  click(dialog, "split-start");
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return dialog->state().phase == RealSplitPhase::collecting; }));
  EXPECT_EQ(count("PUT", kBills), 1);
  EXPECT_TRUE(lastKey("PUT", kBills).startsWith("pos-split-payers-91-"));
  EXPECT_EQ(dialog->state().shares[0].amountMinor, 550);
  // The id comes from the service's answer and is not known beforehand, so only its presence is
  // checked.
  EXPECT_GT(dialog->state().shares[0].payerId, 0);
}

TEST_F(RealSplitDialogTest, APayerAnswerAfterTheSessionChangedIsDropped) {
  ASSERT_TRUE(service_.putOrder(orderWithBills(1001, 1000, {})));
  RealSplitDialog* dialog = openSettled(1001);
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::configure);
  // The order lists no bill, so the id is known only once the dialog has prepared one. The hold
  // must be in place before the click sends the request.
  service_.scriptFault(
      "PUT", QStringLiteral("/v2/pos/settlement-bills/%1/payers").arg(dialog->state().bill->id),
      PosDoubleFault::hold());
  click(dialog, "split-start");
  // Waits until the request is at the service and unanswered; replacing the repository earlier
  // would not exercise an answer that arrives late.
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.heldCount() == 1; }));
  rig_->repository = rig_->makeRepository();  // signed out and in again
  service_.releaseHeld();
  // The expected outcome is that nothing changes, so there is no condition to wait for, only a
  // fixed time in which a late answer could do its work.
  QTest::qWait(200);
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::configure);
  EXPECT_EQ(dialog->state().shares[0].payerId, 0);
  // The service did store the payers. Only the answer was dropped on the dialog's side, which is
  // why its share still has payer id 0.
  EXPECT_FALSE(service_.billJson(dialog->state().bill->id).contains("\"payers\":[]"));
}

TEST_F(RealSplitDialogTest, PrepaymentRefundsReadTheSamePaidAmountInFamilyAndBill) {
  // A family: a root paid 500 of which 200 went back as a prepayment refund, and an unpaid child.
  ASSERT_TRUE(service_.putBill(billJson(111, 500, 500, "open", "by_item", 0, "[]",
                                        R"(,"prepayment_refund_applied_minor":200)")));
  ASSERT_TRUE(service_.putBill(billJson(112, 500, 0, "open", "by_item", 111)));
  ASSERT_TRUE(service_.putOrder(orderWithBills(1101, 1000, {{111, "open"}, {112, "open"}})));
  RealSplitDialog* family = openSettled(1101);
  // The root counts 500 - 200 = 300 and the unpaid child adds 0.
  EXPECT_EQ(family->state().paidMinor(), 300);
  EXPECT_TRUE(subtitle(family).contains(formatMoneyMinor(300, "EUR")));
  family->closeWithoutResult();

  ASSERT_TRUE(service_.putBill(billJson(121, 1000, 600, "open", "none", 0, "[]",
                                        R"(,"prepayment_refund_recollectible_minor":200)")));
  ASSERT_TRUE(service_.putOrder(orderWithBills(1201, 1000, {{121, "open"}})));
  RealSplitDialog* single = openSettled(1201);
  EXPECT_EQ(single->state().phase, RealSplitPhase::resumeUnsplit);
  // 600 - 200 = 400, this time from the recollectible field, where the family above used the
  // applied one. Both have to reduce the paid amount in the state and in the subtitle.
  EXPECT_EQ(single->state().paidMinor(), 400);
  EXPECT_TRUE(subtitle(single).contains(formatMoneyMinor(400, "EUR")));
}

TEST_F(RealSplitDialogTest, BillFactsArePublishedOnlyWhileTheTicketMatches) {
  ASSERT_TRUE(service_.putOrder(orderWithBills(1301, 1000, {})));
  rig_->cashier->loadedOrderId = 1301;
  RealSplitDialog* dialog = openSettled(1301);
  // Waits for the event itself rather than assuming it is already out when preparation ends.
  ASSERT_TRUE(pos::test::waitUntil([&] { return !rig_->cashier->events.isEmpty(); }));
  EXPECT_TRUE(rig_->cashier->events.first().endsWith(QStringLiteral("0/1000")));
  dialog->closeWithoutResult();

  // Cleared so that the final check covers the second dialog alone.
  rig_->cashier->events.clear();
  rig_->cashier->ticketUnchanged = false;
  RealSplitDialog* changed = openSettled(1301);
  QTest::qWait(50);
  // A ticket that no longer matches only holds back publishing; the dialog itself still prepares
  // normally.
  EXPECT_EQ(changed->state().phase, RealSplitPhase::configure);
  EXPECT_TRUE(rig_->cashier->events.isEmpty());
}

TEST_F(RealSplitDialogTest, ConfigureViewScreenshots) {
  ASSERT_TRUE(service_.putOrder(orderWithBills(1401, 12345, {})));
  struct Size {
    int width;
    int height;
    const char* name;
    int rows;
    const char* lang;
  };
  // The rows value is the expected wrapping of the mode pills: two rows in the 620 wide host, one
  // row from 1024 up, in English and in Chinese.
  for (const Size& size : {Size{1024, 768, "split_configure_820", 1, "en"},
                           Size{620, 768, "split_configure_narrow", 2, "en"},
                           Size{1280, 720, "split_configure_1280x720_en", 1, "en"},
                           Size{1280, 720, "split_configure_1280x720_zh", 1, "zh-CN"}}) {
    // Language and host size are set before opening, because services() reads lang_ at that point.
    lang_ = QString::fromLatin1(size.lang);
    host_.resize(size.width, size.height);
    RealSplitDialog* dialog = openSettled(1401);
    dialog->selectMode(SplitCheckoutMode::amount);
    dialog->addPayer();
    QTest::qWait(50);
    // Several widgets may carry this name, so the visible one is picked; none visible fails the
    // assertion below.
    QWidget* pills = nullptr;
    for (QWidget* found : dialog->findChildren<QWidget*>("split-mode-pills"))
      if (found->isVisible()) pills = found;
    ASSERT_TRUE(pills);
    // A property that was never set reads as 0, which matches neither expected value.
    EXPECT_EQ(pills->property("splitModeRows").toInt(), size.rows) << size.name;
    EXPECT_FALSE(test::shownButton(dialog, "split-mode-by-orderer")->isEnabled());
    EXPECT_TRUE(test::saveWidgetScreenshot(host_, QString::fromLatin1(size.name), {dialog}));
    dialog->closeWithoutResult();
    QTest::qWait(10);
  }
}

}  // namespace
}  // namespace pos
