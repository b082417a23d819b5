// The bill adjustment controller against the service double with the real journal, backup
// and receipts: a send that is proven, one that needs a manager, one whose answer is lost and
// later proven by a lookup, a proven stop, and everything that must leave the row unresolved.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <nlohmann/json.hpp>

#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"

namespace pos {
namespace {

using test::awaitTask;
using test::run;
using Phase = BillAdjustmentPhase;

// Fixture with one bill of 5000 for order 42 and a controller opened on neither until a test calls
// load. The world holds what outlasts a dialog, such as the service, the journal and the backup,
// so a test that assigns a new controller_ gets a fresh dialog over the same stored rows.
class BillAdjustmentControllerTest : public test::AdjustmentWorld {
 protected:
  // The base goes first because openBill and makeController work on the world it sets up.
  void SetUp() override {
    AdjustmentWorld::SetUp();
    billId_ = openBill(42, 5000);
    controller_ = makeController();
  }
  const BillAdjustmentState& state() const { return controller_->state(); }
  // Gives an empty string when there is no error, so it can be streamed into any failed assertion
  // without a check.
  std::string code() const {
    return state().error ? state().error->code().toStdString() : std::string();
  }
  void load(std::optional<BillAdjustmentCommand> recovery = std::nullopt) {
    awaitTask(controller_->load(billId_, 42, recovery));
  }
  // Records the request before answering it, so approvals_ also counts requests that got no token.
  // A nullopt token plays a manager who does not approve. The callback keeps this, so it must not
  // outlive the fixture.
  BillAdjustmentApprove approver(std::optional<QString> token) {
    return [this, token](BillAdjustmentApprovalRequest request) {
      approvals_.push_back(request);
      return tokenAnswer(token);
    };
  }
  // Kept apart from the lambda on purpose: the coroutine takes the token by value and owns it in
  // its own frame. A lambda that was itself a coroutine would read its captures through the
  // closure object, which may be gone when it resumes.
  static QCoro::Task<std::optional<QString>> tokenAnswer(std::optional<QString> token) {
    co_return token;
  }
  QString adjustmentsPath() const {
    return QStringLiteral("/v2/pos/settlement-bills/%1/adjustments").arg(billId_);
  }
  // One entry for each request to the bill's adjustments path, in order of arrival and with
  // repeats kept. The size therefore counts sends, refused ones included, and equal entries show a
  // resend under the same key.
  QStringList adjustmentKeys() const {
    QStringList keys;
    for (const auto& request : service.requests())
      if (request.path == adjustmentsPath())
        keys << QString::fromUtf8(request.header("Idempotency-Key"));
    return keys;
  }

  qint64 billId_ = 0;
  std::unique_ptr<BillAdjustmentController> controller_;
  QList<BillAdjustmentApprovalRequest> approvals_;
};

TEST_F(BillAdjustmentControllerTest, AProvenAdjustmentIsDone) {
  load();
  ASSERT_EQ(state().phase, Phase::editing) << code();
  EXPECT_EQ(state().bill->totalMinor, 5000);
  awaitTask(controller_->confirm("rounding", 500, "  Round down ", approver(std::nullopt)));
  ASSERT_EQ(state().phase, Phase::done) << code();
  // The amount is passed as a positive number and taken off the total: 5000 - 500 = 4500.
  EXPECT_EQ(state().bill->totalMinor, 4500);
  EXPECT_FALSE(unresolved(42));
  EXPECT_TRUE(home_->vault->held().isEmpty());
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);
  ASSERT_EQ(adjustmentKeys().size(), 1);
  EXPECT_TRUE(adjustmentKeys()[0].startsWith(QStringLiteral("pos-bill-adjust-%1-").arg(billId_)));
  EXPECT_TRUE(approvals_.isEmpty());
}

TEST_F(BillAdjustmentControllerTest, AnAmountOfTheWholeTotalIsInvalid) {
  load();
  // The amount equals the total of 5000 and would leave nothing to pay. It is refused before a row
  // is written or a request is sent, which is why the phase stays at editing rather than recovery.
  awaitTask(controller_->confirm("discount", 5000, "All", approver(std::nullopt)));
  EXPECT_EQ(state().phase, Phase::editing);
  EXPECT_EQ(code(), "INVALID_BILL_ADJUSTMENT");
  EXPECT_FALSE(unresolved(42));
  EXPECT_TRUE(adjustmentKeys().isEmpty());
}

TEST_F(BillAdjustmentControllerTest, AManagerApprovesUnderTheSameKey) {
  // The 500 sent below lies above this limit of 100, so the service asks for a manager.
  service.setAdjustmentApprovalAbove(100);
  load();
  awaitTask(controller_->confirm("discount", 500, "Guest complaint", approver(std::nullopt)));
  ASSERT_EQ(state().phase, Phase::recovery);
  EXPECT_EQ(code(), "APPROVAL_TOKEN_REQUIRED");
  ASSERT_TRUE(state().command);
  ASSERT_EQ(approvals_.size(), 1);
  EXPECT_EQ(approvals_[0].approvalType, "bill_adjustment");
  EXPECT_EQ(approvals_[0].targetType, "settlement_bill");
  EXPECT_EQ(approvals_[0].targetId, billId_);
  EXPECT_EQ(approvals_[0].amountMinor, 500);
  // Without a token the command is not given up: its row stays, and that is what makes the retry
  // under the same key possible.
  EXPECT_TRUE(unresolved(42));
  EXPECT_TRUE(controller_->canRetryOriginal());
  // A copy, because the retry changes the state this command lives in and the replay further down
  // still needs it.
  const BillAdjustmentCommand command = *state().command;

  awaitTask(controller_->retryOriginal(approver(service.issueApprovedToken())));
  ASSERT_EQ(state().phase, Phase::done) << code();
  EXPECT_EQ(approvals_.size(), 2);
  const QStringList keys = adjustmentKeys();
  // Two approval requests but three sends: confirm makes one and ends without a token, then the
  // retry is refused once more before it sends again with the token. The first and the last must
  // share a key, or the service would take them for two adjustments.
  ASSERT_EQ(keys.size(), 3);
  EXPECT_EQ(keys[0], keys[2]);
  EXPECT_FALSE(unresolved(42));

  // Has to be checked before the replay, which becomes the last request and carries no token.
  EXPECT_TRUE(test::bodyOf(service.lastRequest()).contains("approval_token"));

  // The approved request again without its token gets the first answer.
  const auto replay = run(repository_->adjustBill(command, QString()));
  ASSERT_TRUE(replay.isSuccess());
  EXPECT_EQ(replay.value().totalMinor, 4500);
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);
}

TEST_F(BillAdjustmentControllerTest, PendingMoneyBlocksTheAdjustment) {
  pendingRefundOrder_ = 42;
  load();
  EXPECT_EQ(state().phase, Phase::recovery);
  EXPECT_EQ(code(), "BILL_ADJUSTMENT_PENDING_MONEY");
  // Cleared so that the next refusal can come from the merge alone.
  pendingRefundOrder_ = 0;
  // A merge of another order that holds the bill as a source.
  awaitTask(mergeJournal_->prepare(BillMergeCommand(QStringLiteral("pos-merge-bills-1"), scope(),
                                                    99, 7777, {billId_}, shiftId_,
                                                    kBillMergeReasonMergeBills)));
  // The merge row belongs to order 99, not 42, so this is blocked through the bill id; a check by
  // order would miss it.
  awaitTask(controller_->load(billId_, 42, std::nullopt));
  EXPECT_EQ(code(), "BILL_ADJUSTMENT_PENDING_MONEY");
  awaitTask(mergeJournal_->acknowledge(scope(), QStringLiteral("pos-merge-bills-1")));
  awaitTask(controller_->load(billId_, 42, std::nullopt));
  // Reaching editing once the merge row is acknowledged shows that this row was what blocked the
  // bill.
  EXPECT_EQ(state().phase, Phase::editing) << code();
  CollectionCommand collection = test::billCommand("pos-payment-create-1", scope());
  collection.billId = billId_;
  // The collection is prepared but never sent: a journal row is enough to block, since its money
  // may still move.
  awaitTask(home_->journal->prepare(collection));
  awaitTask(controller_->load(billId_, 42, std::nullopt));
  EXPECT_EQ(code(), "BILL_ADJUSTMENT_PENDING_MONEY");
  EXPECT_TRUE(adjustmentKeys().isEmpty());
}

TEST_F(BillAdjustmentControllerTest, ALostAnswerIsProvenByItsReceipt) {
  load();
  // The service applies the adjustment and then drops the connection, so its count is already 1
  // while the controller has no proof of it.
  service.scriptFault("POST", adjustmentsPath(), PosDoubleFault::dropAfterActing());
  awaitTask(controller_->confirm("discount", 500, "Guest complaint", approver(std::nullopt)));
  ASSERT_EQ(state().phase, Phase::recovery);
  ASSERT_TRUE(state().command);
  const BillAdjustmentCommand sent = *state().command;
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);

  // The next dialog finds it again; a recovery command of another key is not it.
  controller_ = makeController();
  // All fields but the key are those of the sent command, so the refusal below rests on the key
  // and not on a different bill or amount.
  BillAdjustmentCommand::Fields other = sent.fields();
  other.idempotencyKey = "pos-bill-adjust-other";
  load(BillAdjustmentCommand(other));
  EXPECT_EQ(code(), "BILL_ADJUSTMENT_ORIGINAL_UNAVAILABLE");
  EXPECT_FALSE(state().command);
  load(sent);
  ASSERT_EQ(state().phase, Phase::recovery);
  ASSERT_TRUE(state().command);
  EXPECT_EQ(state().command->idempotencyKey(), sent.idempotencyKey());

  // A guarded checkout write of the order is refused meanwhile.
  EXPECT_FALSE(run(repository_->createBill("pos-bill-create-again", 42, std::nullopt)).isSuccess());

  // Settles by asking for the outcome instead of sending again, so the applied count below is
  // still 1.
  awaitTask(controller_->checkOriginal());
  ASSERT_EQ(state().phase, Phase::done) << code();
  EXPECT_EQ(state().bill->totalMinor, 4500);
  EXPECT_FALSE(unresolved(42));
  EXPECT_TRUE(home_->vault->held().isEmpty());
  EXPECT_EQ(service.appliedAdjustmentCount(), 1);
}

TEST_F(BillAdjustmentControllerTest, AProvenStopEndsTheCommand) {
  load();
  service.scriptFault("POST", adjustmentsPath(),
                      PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"x"})"));
  awaitTask(controller_->confirm("discount", 500, "Guest complaint", approver(std::nullopt)));
  ASSERT_EQ(state().phase, Phase::recovery);
  ASSERT_TRUE(state().command);
  const BillAdjustmentCommand command = *state().command;

  // A generation read before another operation started is ignored.
  const qint64 stale = controller_->generation();
  awaitTask(controller_->checkOriginal());  // nothing recorded: not proven
  EXPECT_EQ(code(), "BILL_ADJUSTMENT_UNCONFIRMED");
  awaitTask(controller_->stopOriginal(command, stale));
  EXPECT_EQ(state().phase, Phase::recovery);
  EXPECT_TRUE(unresolved(42));

  awaitTask(controller_->stopOriginal(command, controller_->generation()));
  ASSERT_EQ(state().phase, Phase::stopped) << code();
  EXPECT_FALSE(unresolved(42));
  EXPECT_EQ(service.appliedAdjustmentCount(), 0);
  // The stopped key is fenced at the service.
  EXPECT_FALSE(run(repository_->adjustBill(command, QString())).isSuccess());
  EXPECT_EQ(service.appliedAdjustmentCount(), 0);
}

// Which answers to a send end the command (the row is acknowledged, the order and bill are free
// again) and which keep it for a resend under the same key.
TEST_F(BillAdjustmentControllerTest, ADefiniteRefusalEndsTheCommandAndAnUnclearOneKeepsIt) {
  const struct {
    const char* name;
    PosDoubleFault fault;
    // The status alone does not decide. A 409 with BILL_TOTAL_CHANGED ends the command, while a
    // 409 without a code, or with one about idempotency, says nothing certain about the original
    // and keeps it.
    bool ends;
  } cases[] = {
      {"409 named",
       PosDoubleFault::errorBody(409, R"({"code":"BILL_TOTAL_CHANGED","message":"Changed."})"),
       true},
      {"403", PosDoubleFault::errorBody(403, R"({"code":"PERMISSION_DENIED","message":"No."})"),
       true},
      {"404", PosDoubleFault::errorBody(404, R"({"code":"BILL_NOT_FOUND","message":"No."})"), true},
      {"422", PosDoubleFault::errorBody(422, R"({"code":"VALIDATION_ERROR","message":"No."})"),
       true},
      {"409 without a code", PosDoubleFault::errorBody(409, R"({"message":"Conflict."})"), false},
      {"409 idempotency",
       PosDoubleFault::errorBody(409,
                                 R"({"code":"IDEMPOTENCY_REQUEST_PROCESSING","message":"Wait."})"),
       false},
      {"422 idempotency",
       PosDoubleFault::errorBody(422, R"({"code":"IDEMPOTENCY_KEY_REUSED","message":"No."})"),
       false},
      {"401", PosDoubleFault::errorBody(401, R"({"code":"UNAUTHORIZED","message":"No."})"), false},
      {"408", PosDoubleFault::errorBody(408, R"({"code":"TIMEOUT","message":"Slow."})"), false},
      {"503", PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Down."})"), false},
      {"status 0", PosDoubleFault::closeWithoutAnswer(), false},
      {"malformed", PosDoubleFault::malformedJson(), false},
  };
  qint64 orderId = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases run on orders 601 to 612, each with its own bill, so a row left by one failed case
    // cannot block the next.
    ++orderId;
    const qint64 billId = openBill(orderId, 5000);
    // Built here because adjustmentsPath() uses billId_, the bill of order 42.
    const QString path = QStringLiteral("/v2/pos/settlement-bills/%1/adjustments").arg(billId);
    // The service is shared by all cases and its count grows with each successful retry, so the
    // checks compare with the value at the start of the case.
    const int applied = service.appliedAdjustmentCount();
    controller_ = makeController();
    awaitTask(controller_->load(billId, orderId, std::nullopt));
    ASSERT_EQ(state().phase, Phase::editing) << code();
    service.scriptFault("POST", path, c.fault);
    awaitTask(controller_->confirm("discount", 500, "Guest complaint", approver(std::nullopt)));
    EXPECT_EQ(state().phase, Phase::recovery);
    ASSERT_TRUE(state().error);
    EXPECT_EQ(service.appliedAdjustmentCount(), applied);
    if (c.ends) {
      EXPECT_FALSE(state().command);
      EXPECT_FALSE(unresolved(orderId));
      EXPECT_TRUE(home_->vault->held().isEmpty()) << "the backup key goes with the command";
      awaitTask(controller_->load(billId, orderId, std::nullopt));
      EXPECT_EQ(state().phase, Phase::editing) << "the bill is free again: " << code();
    } else {
      ASSERT_TRUE(state().command);
      ASSERT_TRUE(unresolved(orderId));
      const QString key = state().command->idempotencyKey();
      // The fault was used up by the first send, so this one reaches the service's normal handling
      // and is applied.
      awaitTask(controller_->retryOriginal(approver(std::nullopt)));
      EXPECT_EQ(state().phase, Phase::done) << code();
      EXPECT_EQ(service.appliedAdjustmentCount(), applied + 1);
      EXPECT_FALSE(unresolved(orderId));
      QStringList keys;
      for (const auto& request : service.requests())
        if (request.path == path) keys << QString::fromUtf8(request.header("Idempotency-Key"));
      // Exactly two sends with one key. A fresh key on the retry could apply the adjustment twice
      // if the first send had been carried out after all.
      EXPECT_EQ(keys, (QStringList{key, key}));
    }
  }
}

TEST_F(BillAdjustmentControllerTest, ALockDuringASendDropsItsAnswer) {
  load();
  service.scriptFault("POST", adjustmentsPath(), PosDoubleFault::hold());
  // The task is held instead of awaited, so the test can act between the send and its answer.
  QCoro::Task<> confirming =
      controller_->confirm("discount", 500, "Guest complaint", approver(std::nullopt));
  QElapsedTimer waited;
  waited.start();
  // Runs the event loop until the request arrives; the 10 second limit turns a missing request
  // into a failed assertion instead of a hang.
  while (service.heldCount() == 0 && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(service.heldCount(), 1);
  EXPECT_EQ(state().phase, Phase::submitting);
  // Puts a changed copy in place of the session, so whoever still holds the old pointer keeps
  // seeing the unlocked state.
  auto locked = std::make_shared<PosSessionState>(*session_);
  locked->phase = PosSessionPhase::locked;
  session_ = locked;
  controller_->sourcesChanged();
  // The controller goes idle at once, while the service still holds the answer.
  EXPECT_EQ(state().phase, Phase::idle);
  EXPECT_EQ(code(), "BILL_ADJUSTMENT_CONTEXT_CHANGED");
  service.releaseHeld();
  waited.restart();
  while (!confirming.isReady() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(confirming.isReady());
  // The late answer lets the coroutine finish but must not bring the dialog back to done. The row
  // stays unresolved, so a later load can still settle the command.
  EXPECT_EQ(state().phase, Phase::idle);
  EXPECT_TRUE(unresolved(42));
}

TEST_F(BillAdjustmentControllerTest, PermissionAndKeyFactoryFailures) {
  keyFactory_ = [](const QString&) -> QString { throw std::runtime_error("no randomness"); };
  controller_ = makeController();
  load();
  // The key is made before anything is stored, so the exception reaches the caller with the phase
  // still at editing and no row left behind.
  EXPECT_THROW(awaitTask(controller_->confirm("discount", 500, "x", approver(std::nullopt))),
               std::runtime_error);
  EXPECT_EQ(state().phase, Phase::editing);
  EXPECT_FALSE(unresolved(42));

  keyFactory_ = {};
  auto withoutAdjust = std::make_shared<PosSessionState>(*session_);
  withoutAdjust->permissions = {QStringLiteral("bill.checkout")};
  session_ = withoutAdjust;
  controller_ = makeController();
  EXPECT_FALSE(controller_->canAdjust());
  load();
  // Called although canAdjust() says no: a caller that skips that check must still be refused
  // without a request going out.
  awaitTask(controller_->confirm("discount", 500, "x", approver(std::nullopt)));
  EXPECT_EQ(code(), "BILL_ADJUSTMENT_NOT_AUTHORIZED");
  EXPECT_TRUE(adjustmentKeys().isEmpty());
}

}  // namespace
}  // namespace pos
