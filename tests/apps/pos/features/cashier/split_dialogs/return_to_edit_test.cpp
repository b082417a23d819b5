// Returning a split family to edit: the durable merge under one key, the refusals that send
// nothing, and a terminal killed while its merge is at the service.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <csignal>

#include "apps/pos/features/bill_adjustment/domain/bill_merge_command.h"
#include "tests/apps/pos/features/cashier/split_dialogs/split_dialog_fixture.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;

// Starts each test with order 1101 and its one open bill 111 at the service double, but no
// terminal. A test must call startTerminal() before open(), because opening the dialog uses the
// rig and the merge journal created there.
class ReturnToEditTest : public test::SplitDialogFixture {
 protected:
  static constexpr qint64 kOrder = 1101;
  static constexpr qint64 kBill = 111;

  // The base must run first: it makes the double listen and opens the shift. The order then totals
  // 900 + 600 = 1500 minor units.
  void SetUp() override {
    SplitDialogFixture::SetUp();
    test::putSplitOrder(service_, kOrder, kBill,
                        {{1111, "Soup", "3.000", 900}, {1112, "Wine", "1.000", 600}});
  }

  RealSplitDialog* open() { return openWithMerges(kOrder); }

  // A family of two bills, collecting.
  RealSplitDialog* openSplitFamily() {
    // Returns null if no dialog appeared. The result of the wait is dropped, so after 5 seconds
    // the dialog comes back in whatever phase it has; a test that depends on the collecting phase
    // checks it itself.
    RealSplitDialog* dialog = open();
    if (!dialog) return nullptr;
    dialog->selectMode(SplitCheckoutMode::byItem);
    dialog->pickItem(0, 1);
    dialog->submitItemsSplit();
    (void)pos::test::waitUntil(
        [dialog] { return dialog->state().phase == RealSplitPhase::collecting; }, 5000);
    return dialog;
  }

  // The merge is addressed to the bill the family came from, so this gives
  // /v2/pos/settlement-bills/111/merge. The tests count requests by this exact path; a merge into
  // another bill would not be counted.
  QString mergePath() const {
    return QStringLiteral("/v2/pos/settlement-bills/%1/merge").arg(kBill);
  }

  // Asks the journal itself, not the dialog, so it shows what would survive a restart. An empty
  // optional means no merge of the order is outstanding in this terminal's scope.
  std::optional<BillMergeCommand> unresolved() {
    return awaitTask(merges_->findUnresolved(kOrder, rig_->scope(), {}));
  }
};

TEST_F(ReturnToEditTest, AfterSuccessTheSamePickerShowsTheMergedBillWithoutGroups) {
  startTerminal();
  RealSplitDialog* dialog = openSplitFamily();
  ASSERT_TRUE(dialog);
  ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
  QAbstractButton* back = test::shownButton(dialog, "split-return-to-edit");
  ASSERT_TRUE(back);
  test::saveWidgetScreenshot(*dialog, "split_family_collecting");
  // Clicks the real button, so the link from the button to the merge is covered too; the other
  // tests call the method directly.
  QTest::mouseClick(back, Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil(
      [dialog] { return dialog->state().phase == RealSplitPhase::configure; }, 5000));
  const RealSplitState& s = dialog->state();
  EXPECT_EQ(s.mode, SplitCheckoutMode::byItem);
  EXPECT_TRUE(s.itemGroups.isEmpty());
  EXPECT_TRUE(s.shares.isEmpty());
  EXPECT_EQ(s.bill->id, kBill);
  EXPECT_EQ(s.bill->splitMode, "none");
  // Both items are back on the one bill, with the soup at its full quantity: "3.000" reads as 3.
  ASSERT_EQ(s.splitLines.size(), 2);
  EXPECT_EQ(s.splitLines[0].quantity, 3);
  EXPECT_TRUE(dialog->findChild<QWidget*>("split-items-picker"));
  const QList<PosDoubleRequest> sent = service_.requestsTo(mergePath());
  ASSERT_EQ(sent.size(), 1);
  const auto body = nlohmann::json::parse(sent[0].body.toStdString());
  EXPECT_EQ(body["reason"], "split_return_to_edit");
  // The family has two bills; the target is named in the path, so only the child is listed as a
  // source.
  EXPECT_EQ(body["source_bill_ids"].size(), 1);
  // Success must clear both traces of the command: the journal entry and the key held in the
  // dialog state.
  EXPECT_FALSE(unresolved());
  EXPECT_TRUE(s.returnEditKey.isEmpty());
}

TEST_F(ReturnToEditTest, ASecondTapAfterALostAnswerReusesTheKey) {
  startTerminal();
  RealSplitDialog* dialog = openSplitFamily();
  ASSERT_TRUE(dialog);
  PosDoubleFault lost = PosDoubleFault::dropAfterActing();
  // One return sends the request twice before it gives up, so both answers have to be lost for the
  // error to reach the cashier.
  lost.times = 2;
  service_.scriptFault("POST", mergePath(), lost);
  dialog->returnBillFamilyToEdit();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return service_.requestsTo(mergePath()).size() == 2; }, 5000));
  ASSERT_TRUE(settles(dialog));
  EXPECT_EQ(dialog->state().phase, RealSplitPhase::collecting);
  EXPECT_FALSE(dialog->state().errorText.isEmpty());
  EXPECT_FALSE(dialog->state().returnEditKey.isEmpty());
  // The outcome is unknown to the terminal, so the command stays in the journal with its key for
  // the next attempt.
  ASSERT_TRUE(unresolved());

  dialog->returnBillFamilyToEdit();
  ASSERT_TRUE(pos::test::waitUntil(
      [dialog] { return dialog->state().phase == RealSplitPhase::configure; }, 5000));
  const QList<PosDoubleRequest> sent = service_.requestsTo(mergePath());
  // Two lost requests plus the one answered after the second tap. A new key on any of them would
  // let the service treat it as a different merge.
  ASSERT_EQ(sent.size(), 3);
  for (const PosDoubleRequest& request : sent)
    EXPECT_EQ(request.header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_FALSE(unresolved());
}

TEST_F(ReturnToEditTest, RefusalsSendNothing) {
  startTerminal();
  RealSplitDialog* dialog = openSplitFamily();
  ASSERT_TRUE(dialog);
  const QString unconfirmed = posT("en", "settlement.collection_unconfirmed");
  // An ordinary merge of the order still unresolved.
  const BillMergeCommand ordinary(QStringLiteral("pos-bill-merge-1"), rig_->scope(), kOrder, 999,
                                  {998}, shift_, kBillMergeReasonMergeBills);
  // The command names bills 999 and 998, not this family, yet it blocks the return because it
  // belongs to the same order. The return's own key therefore stays empty.
  awaitTask(merges_->prepare(ordinary));
  dialog->returnBillFamilyToEdit();
  ASSERT_TRUE(pos::test::waitUntil([&] { return dialog->state().errorText == unconfirmed; }, 5000));
  EXPECT_TRUE(dialog->state().returnEditKey.isEmpty());
  // Clears the first obstacle, so that the next refusal can come only from the absent shift.
  awaitTask(merges_->acknowledge(rig_->scope(), ordinary.key()));

  // Without a shift the command is not even written.
  rig_->shift->shiftId = 0;
  dialog->returnBillFamilyToEdit();
  // The expected text equals that of the first refusal, so waiting for it could end at once. The
  // fixed pause gives an unwanted merge time to show up.
  QTest::qWait(200);
  EXPECT_EQ(dialog->state().errorText, unconfirmed);
  EXPECT_FALSE(unresolved());
  EXPECT_TRUE(service_.requestsTo(mergePath()).isEmpty());
}

TEST_F(ReturnToEditTest, APaidFamilyOffersNoReturn) {
  startTerminal();
  RealSplitDialog* dialog = openSplitFamily();
  ASSERT_TRUE(dialog);
  // Shows that the button exists before payment, so its absence further down is due to the paid
  // child.
  EXPECT_TRUE(test::shownButton(dialog, "split-return-to-edit"));
  dialog->closeWithoutResult();
  // The child bill is paid at the service; the restored family offers no return.
  auto order = nlohmann::json::parse(service_.orderJson(kOrder).toStdString());
  for (const auto& entry : order["settlement_bills"]) {
    auto bill = nlohmann::json::parse(service_.billJson(entry["id"].get<qint64>()).toStdString());
    // The order lists both the original bill and its child; only the child names bill 111 as its
    // parent.
    if (bill["parent_bill_id"].get<qint64>() != kBill) continue;
    bill["paid_minor"] = bill["total_minor"];
    bill["status"] = "paid";
    bill["payers"][0]["payment_transaction_id"] = 77;
    service_.putBill(QByteArray::fromStdString(bill.dump()));
  }
  RealSplitDialog* again = open();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->state().phase, RealSplitPhase::collecting);
  EXPECT_GE(again->state().paidMinor(), 1);
  // Searches hidden widgets as well, so the button must not exist at all, not merely be out of
  // sight.
  EXPECT_FALSE(again->findChild<QWidget*>("split-return-to-edit"));
  // Calls the method without its button, to check that the method itself refuses a paid family.
  again->returnBillFamilyToEdit();
  EXPECT_FALSE(again->state().submitting);
  EXPECT_TRUE(service_.requestsTo(mergePath()).isEmpty());
}

// The terminal is killed after its merge reached the service; the next opening settles it.
TEST_F(ReturnToEditTest, AKilledReturnIsSettledAtTheNextOpening) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    bool merged;  // whether the service carried the merge out
  };
  PosDoubleFault lostBeforeActing = PosDoubleFault::closeWithoutAnswer();
  // Covers the automatic second send as well, so the helper ends with an error and an unresolved
  // command.
  lostBeforeActing.times = 2;
  const QList<Case> cases{{"merged, answer lost", PosDoubleFault::actThenHold(), true},
                          {"not merged", lostBeforeActing, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder and service, so request counts start at zero. The folder
    // carries the journal from the killed helper to the terminal opened below.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PosServiceDouble service;
    ASSERT_NE(service.listen(0), 0);
    const qint64 shift = service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    test::putSplitOrder(service, kOrder, kBill,
                        {{1111, "Soup", "3.000", 900}, {1112, "Wine", "1.000", 600}});
    service.scriptFault("POST", mergePath(), c.fault);
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(RETURN_TO_EDIT_CRASH_HELPER),
                 {dir.path(), service.baseUrl(), QString::number(shift), QString::number(kOrder)});
    ASSERT_TRUE(helper.waitForStarted());
    // A held request keeps the helper waiting after one send; closed connections make it send
    // twice.
    const int reached = c.merged ? 1 : 2;
    QElapsedTimer waited;
    waited.start();
    // The double lives in this process, so events must keep running here for it to receive the
    // helper's requests.
    while (service.requestsTo(mergePath()).size() < reached && waited.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!c.merged) QTest::qWait(300);  // the helper has shown its error
    ASSERT_EQ(service.requestsTo(mergePath()).size(), reached);
    const QByteArray key = service.requestsTo(mergePath()).first().header("Idempotency-Key");
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    // The helper has to be gone before this process opens the same database.
    helper.waitForFinished();
    service.releaseHeld();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    service.clearFaults();

    test::SettlementRig rig(dir.path(), service, shift);
    auto merges = std::make_shared<SqlBillMergeCommandJournal>(rig.home.database);
    RealSplitDialog* dialog =
        test::openSplit(host_, test::splitServices(rig, merges), kOrder, running_);
    ASSERT_TRUE(dialog);
    if (c.merged) {
      // Opening alone settles the entry, and the request count of 1 below shows that no second
      // merge was posted.
      ASSERT_TRUE(pos::test::waitUntil(
          [&] { return !awaitTask(merges->findUnresolved(kOrder, rig.scope(), {})); }, 5000));
      EXPECT_EQ(dialog->state().phase, RealSplitPhase::configure);
      EXPECT_EQ(dialog->state().bill->splitMode, "none");
      EXPECT_EQ(service.requestsTo(mergePath()).size(), 1);
    } else {
      ASSERT_EQ(dialog->state().phase, RealSplitPhase::collecting);
      // The key was read back from the journal, as the process that created it is dead. The next
      // return makes request 2 + 1 = 3 under that same key.
      EXPECT_EQ(dialog->state().returnEditKey.toUtf8(), key);
      dialog->returnBillFamilyToEdit();
      ASSERT_TRUE(pos::test::waitUntil(
          [dialog] { return dialog->state().phase == RealSplitPhase::configure; }, 5000));
      const QList<PosDoubleRequest> sent = service.requestsTo(mergePath());
      ASSERT_EQ(sent.size(), 3);
      EXPECT_EQ(sent[2].header("Idempotency-Key"), key);
      EXPECT_FALSE(awaitTask(merges->findUnresolved(kOrder, rig.scope(), {})));
    }
    dialog->closeWithoutResult();
    // Lets pending events finish while the rig and the service of this pass still exist.
    QTest::qWait(50);
  }
}

}  // namespace
}  // namespace pos
