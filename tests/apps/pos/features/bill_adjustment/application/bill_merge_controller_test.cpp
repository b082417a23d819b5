// The bill merge controller against the service double with the real repositories and the
// merge journal in a file: order pages, the checks of the chosen bills, the merge with its
// stored command, lost answers and refusals, and the manager's abandon.
#include <gtest/gtest.h>

#include <QTest>
#include <nlohmann/json.hpp>

#include "tests/apps/pos/features/bill_adjustment/bill_merge_world.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::awaitTask;
using MergePhase = BillMergePhase;

// Tests replace controller_ to stand for a dialog that is closed and opened again; the service
// double, the journal and the session live in the world and carry over. state() and the helpers
// built on it follow whichever controller is current.
class BillMergeControllerTest : public test::MergeWorld {
 protected:
  void SetUp() override {
    MergeWorld::SetUp();
    controller_ = makeMergeController();
  }
  const BillMergeState& state() const { return controller_->state(); }
  std::string message() const {
    return state().error ? state().error->messageKey().toStdString() : std::string();
  }
  std::string code() const {
    return state().error ? state().error->code().toStdString() : std::string();
  }
  // The ids are toggled in the order given. A failed assertion leaves just this helper, so the
  // test goes on with nothing chosen and fails at its next phase check.
  void select(const QList<qint64>& orderIds) {
    awaitTask(controller_->load());
    ASSERT_EQ(state().phase, MergePhase::selecting) << message();
    for (const qint64 id : orderIds) controller_->toggle(id);
  }
  // Orders 41 and 42 with the open bills 17 and 23.
  void reviewTwoBills() {
    // Bill 17 becomes the target, being the lowest id, and 23 the source; tests that start from
    // here script their faults on the path of 17.
    putMergeOrder(41, {{17, "open"}});
    putMergeOrder(42, {{23, "open"}});
    putMergeBill(17, {41});
    putMergeBill(23, {42});
    select({41, 42});
    awaitTask(controller_->prepare());
    ASSERT_EQ(state().phase, MergePhase::review) << message();
  }
  QString mergePath(qint64 target) const {
    return QStringLiteral("/v2/pos/settlement-bills/%1/merge").arg(target);
  }
  // The ids start at 1000 on every page, and `total` is independent of `count`, so a page can
  // claim more orders than it holds.
  static QByteArray orderPage(int count, int total) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i)
      items.push_back({{"id", 1000 + i},
                       {"order_no", "P" + std::to_string(i)},
                       {"status", "accepted"},
                       {"payment_status", "unpaid"},
                       {"currency", "EUR"},
                       {"total_minor", 100}});
    return QByteArray::fromStdString(
        nlohmann::ordered_json{{"items", items}, {"total", total}}.dump());
  }

  std::unique_ptr<BillMergeController> controller_;
};

TEST_F(BillMergeControllerTest, OrderPagesFollowTheTotalAndSkipWhatCannotMerge) {
  // The total decides whether there is more: with pages of 50, 50 and 100 are below 120 and 150 is
  // not. The third page is full, so a rule that looks for a short page would ask for a fourth.
  for (int i = 0; i < 3; ++i)
    service.scriptFault("GET", "/v2/pos/orders",
                        PosDoubleFault::answer(200, "application/json", orderPage(50, 120)));
  awaitTask(controller_->load());
  EXPECT_EQ(state().page, 1);
  EXPECT_TRUE(state().hasMore);
  awaitTask(controller_->load(true));
  EXPECT_EQ(state().page, 2);
  EXPECT_TRUE(state().hasMore);
  awaitTask(controller_->load(true));
  EXPECT_EQ(state().page, 3);
  EXPECT_FALSE(state().hasMore);
  EXPECT_EQ(state().orders.size(), 50);  // the same ids each time, replaced in place
  // With hasMore false, asking for the next page does nothing: the page stays 3 and the service
  // saw three requests.
  awaitTask(controller_->load(true));
  EXPECT_EQ(state().page, 3);
  const auto listed = service.requestsTo(QStringLiteral("/v2/pos/orders"));
  ASSERT_EQ(listed.size(), 3);
  EXPECT_EQ(listed[1].queryValue("page"), "2");
  EXPECT_EQ(listed[1].queryValue("page_size"), "50");
  EXPECT_EQ(listed[1].queryValue("payment_status"), "unpaid");

  // The double itself filters by payment status; completed orders and id 0 are not offered.
  putMergeOrder(41);
  putMergeOrder(43, {}, QStringLiteral("completed"));
  putMergeOrder(44, {}, QStringLiteral("ready"), QStringLiteral("paid"));
  awaitTask(controller_->load());
  QList<qint64> ids;
  for (const CheckoutOrder& order : state().orders) ids << order.id;
  EXPECT_TRUE(ids.contains(41));
  EXPECT_FALSE(ids.contains(43));
  EXPECT_FALSE(ids.contains(44));
  service.scriptFault(
      "GET", "/v2/pos/orders",
      PosDoubleFault::answer(200, "application/json",
                             R"({"items":[{"id":0,"status":"accepted"}],"total":1})"));
  awaitTask(controller_->load());
  EXPECT_TRUE(state().orders.isEmpty());

  // The pages lack a total, have an object for the items, or hold an item that isn't an object.
  // Each is an error and not an empty list, which would look as if there were nothing to merge.
  for (const char* page :
       {R"({"items":[]})", R"({"items":{},"total":1})", R"({"items":[7],"total":1})"}) {
    SCOPED_TRACE(page);
    service.scriptFault("GET", "/v2/pos/orders",
                        PosDoubleFault::answer(200, "application/json", page));
    awaitTask(controller_->load());
    EXPECT_EQ(state().phase, MergePhase::selecting);
    EXPECT_EQ(message(), "merge.unconfirmed");
  }
}

TEST_F(BillMergeControllerTest, OrdersWithoutBillsGetOneEachUnderAKeptKey) {
  putMergeOrder(41);
  putMergeOrder(42);
  select({41});
  awaitTask(controller_->prepare());  // one order: nothing happens
  EXPECT_EQ(state().phase, MergePhase::selecting);
  controller_->toggle(42);
  // The fault hits the first creation, for order 41. Without an answer the bill may or may not
  // exist, so the failure asks for reconciliation and the key is kept.
  service.scriptFault("POST", "/v2/pos/settlement-bills", PosDoubleFault::closeWithoutAnswer());
  awaitTask(controller_->prepare());
  EXPECT_EQ(state().phase, MergePhase::selecting);
  EXPECT_EQ(state().error->kind(), CheckoutFailureKind::reconciliationRequired) << message();
  awaitTask(controller_->prepare());
  ASSERT_EQ(state().phase, MergePhase::review) << message();
  ASSERT_EQ(state().bills.size(), 2);
  QStringList keys;
  for (const auto& request : service.requestsTo(QStringLiteral("/v2/pos/settlement-bills")))
    keys << QString::fromUtf8(request.header("Idempotency-Key"));
  // One lost request for 41, its repeat under the same key, and one for 42. With a new key the
  // repeat could have created a second bill for 41.
  ASSERT_EQ(keys.size(), 3);
  EXPECT_TRUE(keys[0].startsWith(QStringLiteral("pos-merge-bill-41-")));
  EXPECT_EQ(keys[1], keys[0]);
  EXPECT_TRUE(keys[2].startsWith(QStringLiteral("pos-merge-bill-42-")));
}

TEST_F(BillMergeControllerTest, TheChosenBillsMustAllBeMergeable) {
  // `fixture` changes one thing in a common start of two orders and 51 bills, and an empty
  // `message` means that the review is reached.
  const struct {
    const char* name;
    pos::test::TestFunction<void()> fixture;
    const char* message;
  } cases[] = {
      {"51 bills pass the count", [] {}, ""},
      {"52 bills are too many",
       [this] {
         putMergeBill(300, {42});
         putMergeOrder(42, {{23, "open"}, {300, "open"}});
       },
       "merge.unavailable"},
      {"EUR with USD", [this] { putMergeBill(23, {42}, QStringLiteral("USD")); },
       "merge.unavailable"},
      {"a partly paid bill",
       [this] { putMergeBill(23, {42}, QStringLiteral("EUR"), QStringLiteral("open"), 100); },
       "merge.unavailable"},
      {"an order whose only bill is paid",
       [this] {
         putMergeOrder(42, {{23, "paid"}});
       },
       "merge.unavailable"},
      {"a paid order",
       [this] {
         putMergeOrder(42, {{23, "open"}}, QStringLiteral("ready"), QStringLiteral("paid"));
       },
       "merge.unavailable"},
      {"an answer for another bill",
       [this] {
         // Order 42 now names bill 24, whose request is answered below with the body of bill 23. A
         // mismatch is an unclear answer, hence another message than for bills that can't be
         // merged.
         putMergeOrder(42, {{24, "open"}});
       },
       "merge.unconfirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Order 41 holds the open bills 100..149; order 42 holds bill 23.
    QList<std::pair<qint64, QString>> many;
    for (qint64 id = 100; id < 150; ++id) {
      putMergeBill(id, {41});
      many.append({id, QStringLiteral("open")});
    }
    putMergeOrder(41, many);
    putMergeOrder(42, {{23, "open"}});
    putMergeBill(23, {42});
    controller_ = makeMergeController();
    select({41, 42});
    c.fixture();  // after the listing, which offers unpaid orders only
    if (QByteArray(c.name) == "an answer for another bill") {
      service.scriptFault("GET", "/v2/pos/settlement-bills/24",
                          PosDoubleFault::answer(200, "application/json", service.billJson(23)));
    }
    awaitTask(controller_->prepare());
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(state().phase, *c.message ? MergePhase::selecting : MergePhase::review);
    if (!*c.message) {
      EXPECT_EQ(state().bills.size(), 51);
    }
  }
}

TEST_F(BillMergeControllerTest, TheMergeIsStoredThenSentAndAcknowledged) {
  putMergeOrder(41, {{40, "open"}});
  putMergeOrder(42, {{17, "open"}, {23, "open"}});
  putMergeOrder(3);  // outside the selection, with an item on bill 23
  putMergeBill(40, {41});
  putMergeBill(17, {42});
  putMergeBill(23, {42, 3});
  // The orders are chosen as 42, 41 on purpose: the result must depend on the ids and not on the
  // order of the choice.
  select({42, 41});
  awaitTask(controller_->prepare());
  ASSERT_EQ(state().phase, MergePhase::review) << message();
  QList<qint64> bills;
  for (const CheckoutBill& bill : state().bills) bills << bill.id;
  // Bills are sorted by id; the first, 17, is the target and 23 and 40 are its sources.
  EXPECT_EQ(bills, (QList<qint64>{17, 23, 40}));
  QList<qint64> originals;
  for (const CheckoutOrder& order : state().originalOrders) originals << order.id;
  // The chosen orders come first, sorted; order 3 follows although its id is lower, since it is
  // drawn in by bill 23.
  EXPECT_EQ(originals, (QList<qint64>{41, 42, 3}));
  EXPECT_EQ(state().totalMinor(), 4000);
  EXPECT_EQ(state().currency(), "EUR");

  awaitTask(controller_->submit());
  ASSERT_EQ(state().phase, MergePhase::done) << message();
  EXPECT_EQ(state().result->id, 17);
  const auto sent = mergeRequests();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].path, mergePath(17));
  EXPECT_EQ(sent[0].body,
            R"({"source_bill_ids":[23,40],"merge_strategy":"merge","reason":"pos_merge_bills"})");
  const QString key = QString::fromUtf8(sent[0].header("Idempotency-Key"));
  EXPECT_TRUE(key.startsWith(QStringLiteral("pos-merge-bills-")));
  EXPECT_EQ(mergeRow(key), (QStringList{"[23,40]", "pos_merge_bills", "1", "1"}));
  EXPECT_FALSE(unresolvedMerge());
}

TEST_F(BillMergeControllerTest, ALostAnswerIsRetriedUnderTheSameKeyAfterReopening) {
  reviewTwoBills();
  // The merge is carried out and the answer lost, so the controller can't tell success from
  // failure and keeps the command.
  service.scriptFault("POST", mergePath(17), PosDoubleFault::dropAfterActing());
  awaitTask(controller_->submit());
  ASSERT_EQ(state().phase, MergePhase::recovery);
  EXPECT_EQ(state().error->kind(), CheckoutFailureKind::reconciliationRequired);
  ASSERT_TRUE(state().command);
  const QString key = state().command->key();

  controller_ = makeMergeController();  // the dialog closed and opened again
  awaitTask(controller_->load());
  ASSERT_EQ(state().phase, MergePhase::recovery) << message();
  // Recovery shows no orders to choose from, but the target and the source are shown again from
  // the stored command.
  EXPECT_TRUE(state().orders.isEmpty());
  EXPECT_EQ(state().bills.size(), 2);
  EXPECT_EQ(state().command->key(), key);
  // Only the retry of the stored command is offered.
  awaitTask(controller_->submit());
  ASSERT_EQ(state().phase, MergePhase::done) << message();
  const auto sent = mergeRequests();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(QString::fromUtf8(sent[1].header("Idempotency-Key")), key);
  EXPECT_EQ(service.actedCount(mergePath(17)), 1);
  EXPECT_FALSE(unresolvedMerge());
}

TEST_F(BillMergeControllerTest, ACommandStoredMeanwhileIsRestoredInsteadOfAReplacement) {
  putMergeOrder(41, {{17, "open"}});
  putMergeOrder(42, {{23, "open"}});
  putMergeBill(17, {41});
  putMergeBill(23, {42});
  const auto stored = [&](const char* key) {
    return BillMergeCommand(QString::fromLatin1(key), scope(), 41, 17, {23}, shiftId_,
                            kBillMergeReasonMergeBills);
  };
  // Another window stores a merge of order 41 between the listing and prepare.
  select({41, 42});
  awaitTask(mergeJournal_->prepare(stored("pos-merge-bills-other")));
  // The listing found no open command, so prepare has to look into the journal again before it
  // offers a review.
  awaitTask(controller_->prepare());
  ASSERT_EQ(state().phase, MergePhase::recovery) << message();
  EXPECT_EQ(state().command->key(), "pos-merge-bills-other");
  EXPECT_EQ(state().bills.size(), 2);
  // The first command is closed here, or the next load would go to recovery instead of the
  // listing.
  awaitTask(mergeJournal_->acknowledge(scope(), QStringLiteral("pos-merge-bills-other")));

  // And between review and submit: the journal hands back the earlier command, nothing is sent.
  controller_ = makeMergeController();
  select({41, 42});
  awaitTask(controller_->prepare());
  ASSERT_EQ(state().phase, MergePhase::review) << message();
  awaitTask(mergeJournal_->prepare(stored("pos-merge-bills-third")));
  // The stored command may differ from what was reviewed, so it is shown in recovery first and
  // waits for the user's retry.
  awaitTask(controller_->submit());
  ASSERT_EQ(state().phase, MergePhase::recovery) << message();
  EXPECT_EQ(state().command->key(), "pos-merge-bills-third");
  EXPECT_TRUE(mergeRequests().isEmpty());
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/v2/pos/settlement-bills")).isEmpty());
}

TEST_F(BillMergeControllerTest, ADefiniteRefusalEndsTheCommandAndAnUnclearOneKeepsIt) {
  // `ends` says whether the refusal settles the command. Status and code count together:
  // BILL_NOT_PAYABLE ends it with 409 but not with 503, a 409 ends it with another named code but
  // not without one, and idempotency codes keep it for 409 and 422 alike. For 401, 408, 500 and a
  // missing or unreadable answer the outcome is treated as open, so the key must be kept for a
  // retry.
  const struct {
    const char* name;
    PosDoubleFault fault;
    bool ends;
  } cases[] = {
      {"BILL_NOT_PAYABLE",
       PosDoubleFault::errorBody(409, R"({"code":"BILL_NOT_PAYABLE","message":"Paid."})"), true},
      {"400", PosDoubleFault::errorBody(400, R"({"code":"BAD_REQUEST","message":"No."})"), true},
      {"403", PosDoubleFault::errorBody(403, R"({"code":"FORBIDDEN","message":"No."})"), true},
      {"404", PosDoubleFault::errorBody(404, R"({"code":"BILL_NOT_FOUND","message":"No."})"), true},
      {"422", PosDoubleFault::errorBody(422, R"({"code":"VALIDATION_ERROR","message":"No."})"),
       true},
      {"BILL_NOT_PAYABLE needing reconciliation",
       PosDoubleFault::errorBody(503, R"({"code":"BILL_NOT_PAYABLE","message":"Later."})"), false},
      {"401", PosDoubleFault::errorBody(401, R"({"code":"UNAUTHORIZED","message":"No."})"), false},
      {"408", PosDoubleFault::errorBody(408, R"({"code":"TIMEOUT","message":"Slow."})"), false},
      {"409 of another named code",
       PosDoubleFault::errorBody(409, R"({"code":"BILL_LOCKED","message":"Busy."})"), true},
      {"409 without a code", PosDoubleFault::errorBody(409, R"({"message":"Conflict."})"), false},
      {"409 idempotency",
       PosDoubleFault::errorBody(409,
                                 R"({"code":"IDEMPOTENCY_REQUEST_PROCESSING","message":"Wait."})"),
       false},
      {"422 idempotency",
       PosDoubleFault::errorBody(422, R"({"code":"IDEMPOTENCY_KEY_REUSED","message":"No."})"),
       false},
      {"500", PosDoubleFault::errorBody(500, R"({"code":"INTERNAL","message":"Oops."})"), false},
      {"no answer", PosDoubleFault::closeWithoutAnswer(), false},
      {"unreadable answer", PosDoubleFault::malformedJson(), false},
  };
  // Each case takes two new ids, 500 and 501, then 502 and 503, so its path and its row never meet
  // those of another case.
  qint64 orderId = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 a = orderId++;
    const qint64 b = orderId++;
    putMergeOrder(a, {{a, "open"}});
    putMergeOrder(b, {{b, "open"}});
    putMergeBill(a, {a});
    putMergeBill(b, {b});
    controller_ = makeMergeController();
    select({a, b});
    awaitTask(controller_->prepare());
    ASSERT_EQ(state().phase, MergePhase::review) << message();
    service.scriptFault("POST", mergePath(a), c.fault);
    awaitTask(controller_->submit());
    ASSERT_TRUE(state().error);
    if (c.ends) {
      // A definite refusal resets the dialog completely, page and lists included, because the
      // listed orders and bills may be out of date.
      EXPECT_EQ(state().phase, MergePhase::selecting);
      EXPECT_FALSE(state().command);
      EXPECT_TRUE(state().orders.isEmpty());
      EXPECT_TRUE(state().bills.isEmpty());
      EXPECT_EQ(state().page, 0);
      EXPECT_FALSE(unresolvedMerge());
    } else {
      EXPECT_EQ(state().phase, MergePhase::recovery);
      ASSERT_TRUE(unresolvedMerge());
      // Cleared for the next case by a retry that merges.
      awaitTask(controller_->submit());
      EXPECT_EQ(state().phase, MergePhase::done) << message();
    }
    EXPECT_FALSE(unresolvedMerge());
  }
}

TEST_F(BillMergeControllerTest, WithoutTheCheckoutPermissionNothingIsCreatedOrSent) {
  putMergeOrder(41);
  putMergeOrder(42);
  select({41, 42});
  auto plain = std::make_shared<PosSessionState>(*session_);
  plain->permissions = {QStringLiteral("bill.adjust")};
  session_ = plain;
  // Both orders lack a bill, so prepare would have to create two. It refuses first, on its own
  // check, before a request leaves.
  awaitTask(controller_->prepare());
  EXPECT_EQ(state().phase, MergePhase::selecting);
  EXPECT_EQ(code(), "PERMISSION_DENIED");
  EXPECT_EQ(state().error->kind(), CheckoutFailureKind::forbidden);
  EXPECT_EQ(message(), "error.permission");
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/v2/pos/settlement-bills")).isEmpty());
}

TEST_F(BillMergeControllerTest, AJournalThatCannotStoreSendsNothing) {
  reviewTwoBills();
  // Without its table the journal can't store the command. Storing comes before sending: a merge
  // sent without a row could not be retried under its key after a restart.
  std::function<void(PosSqlConnection&)> drop = [](PosSqlConnection& c) {
    c.execute(QStringLiteral("DROP TABLE pos_bill_merge_commands"));
  };
  awaitTask(home_->database->run(std::move(drop)));
  awaitTask(controller_->submit());
  EXPECT_EQ(state().phase, MergePhase::review);
  EXPECT_EQ(message(), "merge.unconfirmed");
  EXPECT_FALSE(state().command);
  EXPECT_TRUE(mergeRequests().isEmpty());
}

TEST_F(BillMergeControllerTest, AManagerAbandonsACommandWhoseRetryProvesNoMerge) {
  reviewTwoBills();
  service.scriptFault("POST", mergePath(17), PosDoubleFault::dropAfterActing());
  awaitTask(controller_->submit());
  ASSERT_EQ(state().phase, MergePhase::recovery);
  // A lost answer alone doesn't open the abandon; the retry has to be tried first.
  EXPECT_FALSE(state().abandonableKey);
  const QString key = state().command->key();
  // The retry is answered with the voided source: no proof of the merge.
  service.scriptFault("POST", mergePath(17),
                      PosDoubleFault::answer(200, "application/json", service.billJson(23)));
  // The target is 17 and the answer describes 23, so the response is well-formed but doesn't show
  // the merge. That makes the stored key abandonable.
  awaitTask(controller_->submit());
  ASSERT_EQ(state().phase, MergePhase::recovery);
  EXPECT_EQ(message(), "merge.unconfirmed");
  ASSERT_EQ(state().abandonableKey, key);

  // A failed manager check is reported as a denied permission and leaves the phase and the row
  // alone, so the abandon can be tried again.
  managerCheck_->failure = PosManagerCheckFailure::sameStaff;
  awaitTask(controller_->abandon(QStringLiteral("M1"), QStringLiteral("123456")));
  EXPECT_EQ(code(), "PERMISSION_DENIED");
  EXPECT_EQ(state().phase, MergePhase::recovery);
  EXPECT_TRUE(unresolvedMerge());

  managerCheck_->failure = PosManagerCheckFailure::none;
  awaitTask(controller_->abandon(QStringLiteral("M1"), QStringLiteral("123456")));
  EXPECT_EQ(managerCheck_->requests.last(), "M1/bill.checkout");
  EXPECT_EQ(state().phase, MergePhase::selecting) << message();
  EXPECT_FALSE(state().command);
  EXPECT_FALSE(unresolvedMerge());
  const QStringList row = mergeRow(key);
  ASSERT_EQ(row.size(), 4);
  EXPECT_EQ(row.mid(1), (QStringList{"pos_merge_bills", "1", "1"}));
  // The abandon replaces the source column by a record of who, when and the former sources, so the
  // row itself is the audit. The old list is kept as text, which also holds one that doesn't
  // parse.
  const auto record = nlohmann::json::parse(row[0].toStdString());
  EXPECT_EQ(record["cashier_staff_no"], PosServiceDouble::kStaffNo);
  EXPECT_EQ(record["manager_staff_no"], "M1");
  EXPECT_EQ(record["source_bill_ids_json"], "[23]");
  EXPECT_TRUE(record["abandoned_at"].get<std::string>().ends_with("Z"));
}

TEST_F(BillMergeControllerTest, AnUnreadableRowIsNamedForTheAbandon) {
  // The row is inserted by SQL to get a list that can't be read: `{}` is an object where the
  // sources should be an array. Both active slots are filled, as in a command that is still open.
  std::function<void(PosSqlConnection&)> damage = [this](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_bill_merge_commands (command_key, scope_key, "
                             "active_order, active_target, order_id, target_bill_id, "
                             "source_bill_ids_json, shift_id, reason, created_at) VALUES "
                             "('broken', ?, ?, ?, 41, 17, '{}', 9, 'pos_merge_bills', 1)"),
              {scope(), scope() + QStringLiteral(":41"), scope() + QStringLiteral(":17")});
  };
  awaitTask(home_->database->run(std::move(damage)));
  awaitTask(controller_->load());
  EXPECT_EQ(state().phase, MergePhase::selecting);
  EXPECT_EQ(message(), "merge.unconfirmed");
  // No command can be built from this row, so there is nothing to retry and its key is offered for
  // the abandon straight after loading.
  ASSERT_EQ(state().abandonableKey, QStringLiteral("broken"));
  awaitTask(controller_->abandon(QStringLiteral("M1"), QStringLiteral("123456")));
  EXPECT_EQ(state().phase, MergePhase::selecting) << message();
  EXPECT_FALSE(state().error) << message();
  const QStringList row = mergeRow(QStringLiteral("broken"));
  ASSERT_EQ(row.size(), 4);
  EXPECT_EQ(row.mid(1), (QStringList{"pos_merge_bills", "1", "1"}));
  EXPECT_EQ(nlohmann::json::parse(row[0].toStdString())["source_bill_ids_json"], "{}");
}

TEST_F(BillMergeControllerTest, AShiftClosedElsewhereResetsTheDialog) {
  reviewTwoBills();
  service.scriptFault("POST", mergePath(17), PosDoubleFault::hold());
  // The task is kept and not awaited, so the test can act while the request is held. The wait that
  // follows runs the event loop until the service has it.
  QCoro::Task<> submitting = controller_->submit();
  QTRY_COMPARE(service.heldCount(), 1);
  // The test closes the shift through its own member; the controller learns of it through
  // sourcesChanged and resets at once, without waiting for the running request.
  shiftId_ = 0;
  controller_->sourcesChanged();
  EXPECT_EQ(state().phase, MergePhase::selecting);
  EXPECT_EQ(code(), "MERGE_CONTEXT_CHANGED");
  EXPECT_EQ(message(), "merge.context_changed");
  service.releaseHeld();
  // The coroutine is awaited to its end before the last checks, so the late answer has been
  // through the controller by then.
  awaitTask(std::move(submitting));
  EXPECT_EQ(code(), "MERGE_CONTEXT_CHANGED");  // the late answer changed nothing
  EXPECT_FALSE(state().command);
  EXPECT_TRUE(unresolvedMerge());  // its command waits for the next opening
}

}  // namespace
}  // namespace pos
