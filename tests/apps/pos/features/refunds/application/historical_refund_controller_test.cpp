// Recording the items of earlier refunds against the service double, over a real journal
// file: the review's order reads, what is sent, and how a lost or refused registration ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/refunds/data/historical_refund_repository.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/refunds/history_rig_test.h"
#include "tests/apps/pos/features/refunds/refund_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::awaitTask;
using Phase = HistoricalRefundPhase;

// Drives the registration of refund 61 through review, submit, check, retry and abandon, and
// compares the controller's phase and message with the journal rows still unacknowledged and with
// what the service double received. The rig holds the journal database, session and shift, while
// controllers are made afresh from its options, so a second controller acts as the next dialog
// over the same rows. Faults are scripted before the call they disturb. The last two cases call
// the repository directly, without a controller.
const QString kRegister = QStringLiteral("/v2/pos/settlement-bills/70/refunds");
const QString kBill = QStringLiteral("/v2/pos/settlement-bills/70");

// Runs the event loop in slices of up to 10 ms until the condition holds or 5 seconds have passed.
// It returns normally in both cases, so the caller has to check the state it waited for.
void pumpUntil(const pos::test::TestFunction<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class HistoricalRefundTest : public test::HistoryRigTest {
 protected:
  void SetUp() override {
    HistoryRigTest::SetUp();
    // A fatal assertion in the base set-up leaves only that function; without this check the rig
    // could be used before it exists.
    if (HasFatalFailure()) return;
    controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
  }

  void load() {
    awaitTask(controller_->load(test::kHistoryBillId, QStringLiteral("EUR"), test::kHistoryOrderId,
                                {88, 89}));
  }
  // Loads, selects refund 61 and spreads it: 150 on the soup, 50 on the tea.
  void enter(qint64 soup = 150, qint64 tea = 50) {
    load();
    // Candidates exist only once the review has loaded, so this stops before the list is indexed.
    // It leaves only this helper: the calling test carries on.
    ASSERT_EQ(controller_->state().phase, Phase::ready);
    controller_->select(controller_->state().review->candidates[0]);
    controller_->setAmount(501, soup);
    controller_->setAmount(503, tea);
  }
  // The spaces around the default reason let the tests see it trimmed to "wrong dish" in the
  // command and in the request body.
  void submit(const QString& reason = QStringLiteral(" wrong dish ")) {
    awaitTask(controller_->submit(reason));
  }
  // Counts the refunds on the service's own bill, not in the journal. A bill that does not parse
  // gives -1, which no expected count equals.
  int historyRows() {
    const auto bill = posParseJson(service_.billJson(70));
    return bill ? static_cast<int>((*bill)["refunds"].size()) : -1;
  }
  // A command is unresolved while its row has no acknowledgement time. The count covers the whole
  // table, whatever the order or scope.
  int unresolvedRows() {
    return awaitTask(rig_->database->run([](PosSqlConnection& c) {
      const auto rows = c.select(
          QStringLiteral("SELECT COUNT(*) FROM pos_refund_commands WHERE acknowledged_at IS NULL"));
      return static_cast<int>(std::get<qint64>(rows[0].at(0)));
    }));
  }

  std::unique_ptr<HistoricalRefundController> controller_;
};

TEST_F(HistoricalRefundTest, RegistersAnAttributionAndFindsItOnTheBill) {
  enter();
  submit();
  const HistoricalRefundState& state = controller_->state();
  EXPECT_EQ(state.phase, Phase::done);
  ASSERT_TRUE(state.command);
  EXPECT_EQ(state.command->reason, "wrong dish");
  EXPECT_EQ(historyRows(), 1);
  EXPECT_EQ(unresolvedRows(), 0);
  const auto sent = service_.requestsTo(kRegister);
  ASSERT_EQ(sent.size(), 1);
  // Comparing bytes fixes the field order as well as the values. The total is the sum of the
  // entries, 150 + 50 = 200, and the items follow in the order 501, 503.
  EXPECT_EQ(sent[0].body,
            QByteArray(R"({"payment_refund_ids":[61],"amount_minor":200,"currency":"EUR",)"
                       R"("reason":"wrong dish","items":[{"bill_item_id":501,"amount_minor":150},)"
                       R"({"bill_item_id":503,"amount_minor":50}]})"));
  EXPECT_TRUE(sent[0].header("Idempotency-Key").startsWith("pos-refund-attribution-"));
  // The same order again: the review no longer lists refund 61.
  controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
  load();
  ASSERT_TRUE(controller_->state().review);
  EXPECT_EQ(controller_->state().review->candidates.size(), 1);
}

TEST_F(HistoricalRefundTest, EntriesThatDoNotAddUpSendNothing) {
  const struct {
    const char* name;
    qint64 soup;
    qint64 tea;
    QString reason;
    Phase phase;
    const char* message;
  } cases[] = {
      {"nothing entered", 0, 0, QStringLiteral("x"), Phase::ready, "refund.amount_invalid"},
      {"one unit short", 150, 49, QStringLiteral("x"), Phase::ready, "refund.amount_invalid"},
      {"no reason", 150, 50, QStringLiteral("  "), Phase::ready, "refund.amount_invalid"},
      {"256 bytes of reason", 150, 50, QString(128, QChar(0xE9)), Phase::ready,
       "refund.amount_invalid"},
      {"255 bytes of reason", 150, 50, QString(127, QChar(0xE9)) + QLatin1Char('x'), Phase::done,
       ""},
  };
  // The reason's limit counts UTF-8 bytes, not characters: U+00E9 takes two, so 128 of them make
  // 256 and are refused, while 127 plus one "x" make 255 and pass. The amounts must meet the
  // refund's 200 exactly; 150 + 49 = 199 does not.
  for (const auto& c : cases) {
    controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
    test::seedHistoryBill(service_);
    enter(c.soup, c.tea);
    submit(c.reason);
    EXPECT_EQ(controller_->state().phase, c.phase) << c.name;
    EXPECT_EQ(controller_->state().message, c.message) << c.name;
  }
  // The request log runs on across the cases, so this one request belongs to the 255-byte case.
  EXPECT_EQ(service_.requestsTo(kRegister).size(), 1);
  // More than the tea has left: the source refuses it, and the dialog is blocked.
  controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
  test::seedHistoryBill(service_);
  // Seeding again made refund 61 a candidate once more after the last case registered it. 150 +
  // 501 = 651 misses the total of 200 too, yet the result is a blocked dialog instead of the
  // amount message.
  enter(150, 501);
  submit();
  EXPECT_EQ(controller_->state().phase, Phase::blocked);
  EXPECT_EQ(controller_->state().message, "history.unavailable");
  EXPECT_EQ(service_.requestsTo(kRegister).size(), 1);
}

TEST_F(HistoricalRefundTest, LostAnswerIsCheckedAndResentOnlyOnRequestUnderTheSameKey) {
  // The connection closes without an answer, so the terminal cannot tell whether the service
  // acted. The journal row therefore stays unacknowledged.
  service_.scriptFault("POST", kRegister, PosDoubleFault::closeWithoutAnswer());
  enter();
  submit();
  EXPECT_EQ(controller_->state().phase, Phase::pending);
  EXPECT_EQ(controller_->state().message, "history.unavailable");
  // Retry is not offered yet: the bill has to be checked first, since the registration may have
  // arrived.
  EXPECT_FALSE(controller_->state().retry);
  EXPECT_EQ(unresolvedRows(), 1);

  // The check reads the bill, does not find the attribution and only then offers a retry. The
  // request count below shows that checking sends no second registration.
  awaitTask(controller_->check());
  EXPECT_EQ(controller_->state().phase, Phase::pending);
  EXPECT_EQ(controller_->state().message, "history.pending");
  EXPECT_TRUE(controller_->state().retry);
  EXPECT_EQ(service_.requestsTo(kRegister).size(), 1);

  awaitTask(controller_->retry());
  EXPECT_EQ(controller_->state().phase, Phase::done);
  const auto sent = service_.requestsTo(kRegister);
  ASSERT_EQ(sent.size(), 2);
  // The retry repeats the journalled command. With a new key the service could not recognise a
  // repeat, and a first request that had arrived might be registered twice.
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(historyRows(), 1);
}

TEST_F(HistoricalRefundTest, AnUnresolvedCommandIsCheckedBeforeAnyReview) {
  // Here the service acts before the connection drops: the bill already has the refund while the
  // terminal still holds an open command.
  service_.scriptFault("POST", kRegister, PosDoubleFault::dropAfterActing());
  enter();
  submit();
  ASSERT_EQ(controller_->state().phase, Phase::pending);
  EXPECT_EQ(historyRows(), 1);

  // The next dialog of the order: the bill is read once, for the check; no order is read.
  service_.clearRequests();
  controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
  load();
  EXPECT_EQ(controller_->state().phase, Phase::done);
  EXPECT_EQ(unresolvedRows(), 0);
  // The log was cleared before this controller was made, so the counts are its own: one bill read
  // settles the command, with no review and no new registration.
  EXPECT_EQ(service_.requestsTo(kBill).size(), 1);
  EXPECT_TRUE(service_.requestsTo(QStringLiteral("/v2/pos/orders/11")).isEmpty());
  EXPECT_TRUE(service_.requestsTo(kRegister).isEmpty());
}

TEST_F(HistoricalRefundTest, ARowThatNoLongerReadsIsAbandonedByAManager) {
  service_.scriptFault("POST", kRegister, PosDoubleFault::closeWithoutAnswer());
  enter();
  submit();
  ASSERT_EQ(controller_->state().phase, Phase::pending);
  // Copied because the state holding the key goes away when the controller is replaced below.
  const QString key = controller_->state().command->key;
  awaitTask(rig_->database->run([](PosSqlConnection& c) {
    // A lower-case currency makes the stored row unreadable as a command. The load then blocks and
    // offers only the row's key for abandoning.
    c.execute(QStringLiteral("UPDATE pos_refund_commands SET currency = 'eur'"));
  }));
  controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
  load();
  EXPECT_EQ(controller_->state().phase, Phase::blocked);
  ASSERT_EQ(controller_->state().abandonableKey, key);

  // A manager without the right to register changes nothing.
  awaitTask(controller_->abandonVerified({QStringLiteral("M001"), {QStringLiteral("bill.read")}}));
  EXPECT_EQ(unresolvedRows(), 1);
  awaitTask(
      controller_->abandonVerified({QStringLiteral("M001"), {QStringLiteral("bill.checkout")}}));
  EXPECT_EQ(unresolvedRows(), 0);
  const QStringList row = awaitTask(rig_->database->run([](PosSqlConnection& c) {
    const auto rows =
        c.select(QStringLiteral("SELECT reason, bill_attribution_json FROM pos_refund_commands"));
    return QStringList{std::get<QString>(rows[0].at(0)), std::get<QString>(rows[0].at(1))};
  }));
  EXPECT_EQ(row[0], "wrong dish") << "the reason is kept";
  // Abandoning puts its own record in the attribution column, with the earlier content nested as a
  // JSON string. That is why the inner value needs a second parse.
  const auto record = nlohmann::json::parse(row[1].toStdString());
  EXPECT_EQ(record["cashier_staff_no"], PosServiceDouble::kStaffNo);
  EXPECT_EQ(record["manager_staff_no"], "M001");
  // The attribution as it was stored stays inside the record.
  EXPECT_EQ(nlohmann::json::parse(record["bill_attribution_json"].get<std::string>())["bill_id"],
            70);
  // With the row resolved, the same controller can review the order again. The single request
  // counted below is the one that was lost at the start.
  load();
  EXPECT_EQ(controller_->state().phase, Phase::ready);
  EXPECT_EQ(service_.requestsTo(kRegister).size(), 1);
}

TEST_F(HistoricalRefundTest, ARefundCommandOfTheOrderBlocks) {
  RefundCommand create = test::createCommand(QStringLiteral("pos-refund-88-k1"), 88);
  // Scope and order must match the rig's, or the load would not relate this journalled command to
  // the dialog.
  create.scopeKey = rig_->scope();
  create.orderId = test::kHistoryOrderId;
  awaitTask(rig_->journal->prepare(create));
  load();
  EXPECT_EQ(controller_->state().phase, Phase::blocked);
  ASSERT_TRUE(controller_->state().command);
  EXPECT_EQ(controller_->state().command->action, "create");
  // The journal is consulted before the service, so a blocked order costs no bill read.
  EXPECT_TRUE(service_.requestsTo(kBill).isEmpty());
}

TEST_F(HistoricalRefundTest, ADefiniteRefusalEndsTheCommand) {
  // A 422 with an error code is an answer, unlike a dropped connection: the command is known to
  // have failed, so its row is closed and no check is left to do.
  service_.scriptFault(
      "POST", kRegister,
      PosDoubleFault::errorBody(422, R"({"code":"REFUND_ATTRIBUTION_INVALID","message":"No."})"));
  enter();
  submit();
  EXPECT_EQ(controller_->state().phase, Phase::blocked);
  ASSERT_TRUE(controller_->state().command);
  EXPECT_EQ(unresolvedRows(), 0);
  // Nothing holds the payment any more: a new load offers the refund again.
  controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
  load();
  EXPECT_EQ(controller_->state().phase, Phase::ready);
}

TEST_F(HistoricalRefundTest, WithoutCheckoutRightOrShiftNothingIsSent) {
  // The first pass has a shift but only the read permission; the second has both permissions but
  // shift 0. Either lack leaves the dialog ready with nothing sent.
  for (const bool withShift : {true, false}) {
    rig_->session->permissions = {QStringLiteral("bill.read")};
    if (!withShift) {
      rig_->session->permissions.append(QStringLiteral("bill.checkout"));
      rig_->setShift(0);
    }
    controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
    enter();
    submit();
    EXPECT_EQ(controller_->state().phase, Phase::ready) << withShift;
  }
  EXPECT_TRUE(service_.requestsTo(kRegister).isEmpty());
  // The shift is still 0 here, but the second pass loaded in that state, so the block comes from
  // the empty permissions.
  rig_->session->permissions = {};
  controller_ = std::make_unique<HistoricalRefundController>(rig_->options());
  load();
  EXPECT_EQ(controller_->state().phase, Phase::blocked);
}

TEST_F(HistoricalRefundTest, AnAccessChangeDropsLateResults) {
  service_.scriptFault("GET", kBill, PosDoubleFault::hold());
  auto loading = controller_->load(test::kHistoryBillId, QStringLiteral("EUR"),
                                   test::kHistoryOrderId, {88, 89});
  // The load cannot be awaited while its bill read is held, so the loop is pumped until the
  // request has reached the service.
  pumpUntil([&] { return service_.heldCount() == 1; });
  ASSERT_EQ(controller_->state().phase, Phase::loading);
  rig_->setShift(6);
  controller_->accessChanged();
  EXPECT_EQ(controller_->state().phase, Phase::blocked);
  service_.releaseHeld();
  // Awaiting the old load lets its late answer arrive before the last checks. Without this they
  // could pass simply because nothing had come back yet.
  awaitTask(std::move(loading));
  EXPECT_EQ(controller_->state().phase, Phase::blocked);
  EXPECT_FALSE(controller_->state().review);
}

TEST_F(HistoricalRefundTest, ReadsTheBillsOrdersFourAtATime) {
  Json bill = *posParseJson(service_.billJson(70));
  Json items = Json::array();
  // Six orders with one item each, for example order 21 with item 621, are more than one batch of
  // four.
  for (int order = 21; order <= 26; ++order) {
    service_.putOrder(
        QStringLiteral(R"({"id":%1,"order_no":"A%1","currency":"EUR"})").arg(order).toUtf8());
    items.push_back({{"id", 600 + order},
                     {"order_id", order},
                     {"currency", "EUR"},
                     {"name_snapshot", "Dish"},
                     {"amount_minor", 250}});
  }
  bill["items"] = items;
  bill["refund_attribution_review"]["refunds"][1].erase("original_order_id");
  bill["refunded_minor"] = 500;
  service_.putBill(QByteArray::fromStdString(posCompactJson(bill)));
  // The delay keeps answers open long enough to overlap. Reading one by one would peak at 1 and
  // reading all together at 6, so a peak of 4 shows both the parallel reads and their limit.
  service_.setAnswerDelay("GET", QStringLiteral("/v2/pos/orders/\\d+"), 150);
  ApiHistoricalRefundRepository repository(rig_->client);
  const HistoricalRefundReview review = awaitTask(repository.review(70, QStringLiteral("EUR")));
  EXPECT_EQ(review.items.size(), 6);
  EXPECT_EQ(service_.peakDelayedAnswers(), 4);

  // An order that does not prove its number spoils the review.
  service_.setAnswerDelay("GET", QStringLiteral("/v2/pos/orders/\\d+"), 0);
  service_.putOrder(R"({"id":24,"order_no":"","currency":"EUR"})");
  // Stays empty if nothing is thrown, so a review that wrongly succeeds fails the comparison
  // below.
  std::string error;
  try {
    awaitTask(repository.review(70, QStringLiteral("EUR")));
  } catch (const PosError& failure) {
    error = failure.message().toStdString();
  }
  EXPECT_EQ(error, "Unverified source order");
}

TEST_F(HistoricalRefundTest, RegisterRefusesAnotherScopeWithoutSending) {
  RefundCommand command = test::attributeCommand();
  command.scopeKey = rig_->scope();
  command.attribution = makeRefundBillAttribution(
      70, QStringLiteral("B-70"), {{501, 1000, QStringLiteral("Soup"), QStringLiteral("A11")}});
  ApiHistoricalRefundRepository repository(rig_->client);
  // The other terminal yields a different scope key from the command's. The second context differs
  // in another way: its shift is 0, which the key does not include, so it needs a check of its
  // own.
  const RefundCommandContext otherTerminal(rig_->baseUrl, PosServiceDouble::kRestaurantId, 5, 8);
  const RefundCommandContext noShift(rig_->baseUrl, PosServiceDouble::kRestaurantId, 0,
                                     PosServiceDouble::kTerminalId);
  for (const RefundCommandContext& context : {otherTerminal, noShift}) {
    std::string error;
    try {
      awaitTask(repository.registerAttribution(command, context));
    } catch (const PosError& failure) {
      error = failure.message().toStdString();
    }
    EXPECT_EQ(error, "Original attribution scope changed");
  }
  EXPECT_TRUE(service_.requestsTo(kRegister).isEmpty());
}

}  // namespace
}  // namespace pos
