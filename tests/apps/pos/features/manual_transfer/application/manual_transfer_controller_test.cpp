/*
 * Runs ManualTransferController against an HTTP service double and judges it by its public state,
 * the requests the double recorded and the confirmation keys left in the preferences. Tests mostly
 * start from settled(), which builds a controller and waits for its first list, then script a
 * fault, a delay or a new list and await one operation. The confirmation tests circle one rule: a
 * transfer's idempotency key stays stored while the outcome is unknown and goes once it is known.
 * The remaining tests cover selection, searching, stale or bad answers, missing permissions and
 * changes of session.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/manual_transfer/data/manual_transfer_confirm_keys.h"
#include "apps/pos/shared/data/api/pos_http_client.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/preferences/forwarding_pos_preferences_store.h"
#include "tests/apps/pos/features/manual_transfer/transfer_rig.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;
using test::TransferRig;

// Each entry takes a different path: 31 is submitted and unpaid, so it can be reviewed, confirmed
// or rejected; 32 is under review but its order is paid with no recorded payment, so its
// confirmation is refused; 33 is already confirmed.
const char kThree[] = R"([
  {"id":31,"status":"proof_submitted","display_number":"31","amount_minor":4200,"currency":"EUR",
   "transfer_reference":"TR-31","order_payment_status":"unpaid","proofs":[{"id":601}]},
  {"id":32,"status":"reviewing","table_name":"T2","amount_minor":1000,"currency":"EUR",
   "order_payment_status":"paid","recorded_payment_id":0},
  {"id":33,"status":"confirmed","order_no":"A-33","amount_minor":500,"currency":"EUR"}])";

// The tail follows the id directly, so it brings its own slash: path(31, "/confirm") ends in
// "/31/confirm", while path(32) is the detail itself.
QString path(qint64 id, const char* tail = "") {
  return QStringLiteral("/v2/pos/terminals/manual-transfer-requests/%1%2").arg(id).arg(tail);
}
const QString kList = QStringLiteral("/v2/pos/terminals/manual-transfer-requests");

class TransferControllerTest : public ::testing::Test {
 protected:
  // The comma expression makes the double listen before its base URL is read and handed to the
  // rig.
  TransferControllerTest() : rig(dir.path(), (service.listen(), service.baseUrl())) {
    service.setManualTransfers(kThree);
  }

  // Returns right after build(), with the first load possibly still under way; use it where no
  // list is expected or the wait is the test's own.
  std::unique_ptr<ManualTransferController> built() {
    auto controller = std::make_unique<ManualTransferController>(rig.options());
    controller->build();
    return controller;
  }
  std::unique_ptr<ManualTransferController> settled() {
    auto controller = built();
    // Needs a list with entries or an error. An empty list without an error satisfies neither
    // condition, so the wait would run its full 10 seconds and fail the test.
    EXPECT_TRUE(pos::test::waitUntil(
        [&] {
          return !controller->state().items.isEmpty() || !controller->state().error.isEmpty();
        },
        10000));
    EXPECT_TRUE(TransferRig::settle(*controller));
    return controller;
  }
  // Reads through a separate ManualTransferConfirmKeys over the rig's preferences, so the tests
  // see what was really stored and not what a controller holds in memory.
  QMap<qint64, QString> storedKeys() {
    ManualTransferConfirmKeys keys(rig.preferences, PosServiceDouble::kRestaurantId,
                                   PosServiceDouble::kTerminalId);
    return awaitTask(keys.load());
  }
  // The comparison adds 1 for a POST and 0 otherwise, so a GET on the same path does not count.
  int posts(const QString& to) const {
    int count = 0;
    for (const auto& request : service.requestsTo(to)) count += request.method == "POST";
    return count;
  }
  // Matches by prefix: kList covers the list, the details and everything below them, while kList +
  // "/31/" covers what lies below request 31 but not its plain detail.
  int requestsUnder(const QString& prefix) const {
    int count = 0;
    for (const auto& request : service.requests()) count += request.path.startsWith(prefix);
    return count;
  }

  // The order of these members matters: the rig is constructed from the folder and the service, so
  // both must be declared before it, and it is destroyed before them.
  PosServiceDouble service;
  QTemporaryDir dir;
  TransferRig rig;
};

// The selection follows the list: the first entry when nothing was chosen, the chosen one while it
// is still listed, the new first entry when it has gone, and 0 with no detail when the list is
// empty.
TEST_F(TransferControllerTest, ListsSelectsTheFirstAndFallsBackWhenTheSelectionGoes) {
  auto c = settled();
  ASSERT_EQ(c->state().items.size(), 3);
  EXPECT_EQ(c->state().total, 3);
  EXPECT_EQ(c->state().selectedId, 31);
  ASSERT_TRUE(c->state().detail);
  EXPECT_EQ(c->state().detail->id, 31);
  // A refresh that keeps the selection reloads it without starting a review.
  EXPECT_EQ(posts(path(31, "/review")), 0);

  awaitTask(c->select(32, false));
  EXPECT_EQ(c->state().selectedId, 32);
  // Request 32 is missing here and 33 stands before 31, so a fallback to the lowest id or to the
  // earlier selection would not give the expected 33.
  service.setManualTransfers(R"([{"id":33,"status":"confirmed"},{"id":31,"status":"reviewing"}])");
  awaitTask(c->refresh());
  EXPECT_EQ(c->state().selectedId, 33);
  EXPECT_EQ(c->state().detail->id, 33);

  service.setManualTransfers("[]");
  awaitTask(c->refresh());
  EXPECT_EQ(c->state().selectedId, 0);
  EXPECT_FALSE(c->state().detail);
  EXPECT_EQ(c->state().total, 0);
}

// Four calls may cost two list requests: one for the new filter and one for the new search.
// Repeating a value sends nothing.
TEST_F(TransferControllerTest, FiltersAndSearchesOnlyWhenTheValueChanges) {
  auto c = settled();
  const int before = service.requestsTo(kList).size();
  awaitTask(c->setStatusFilter(QStringLiteral("reviewing")));
  EXPECT_EQ(service.requestsTo(kList).last().queryValue("status"), "reviewing");
  ASSERT_EQ(c->state().items.size(), 1);
  awaitTask(c->setStatusFilter(QStringLiteral("reviewing")));
  // The text is trimmed before it is compared and sent: "  T2 " goes out as "T2", and the plain
  // "T2" afterwards counts as unchanged.
  awaitTask(c->setQuery(QStringLiteral("  T2 ")));
  EXPECT_EQ(service.requestsTo(kList).last().queryValue("q"), "T2");
  awaitTask(c->setQuery(QStringLiteral("T2")));
  EXPECT_EQ(service.requestsTo(kList).size(), before + 2);
}

// The second argument of select() asks for a review to be started. Request 32 is already under
// review, so the wish is ignored; 31 has a submitted proof, so one POST goes out.
TEST_F(TransferControllerTest, StartsAReviewOnlyForASubmittedProof) {
  auto c = settled();
  awaitTask(c->select(32, true));
  EXPECT_EQ(posts(path(32, "/review")), 0);
  awaitTask(c->select(31, true));
  EXPECT_EQ(posts(path(31, "/review")), 1);
  EXPECT_EQ(c->state().detail->status, "reviewing");
  // The list entry must take over the new status as well as the detail, or the two would disagree
  // on screen.
  EXPECT_EQ(c->state().items[0].status, "reviewing");
}

// A retry must carry the key of the first attempt, because the service may have acted on it
// already; a new key would make the retry look like a second confirmation.
TEST_F(TransferControllerTest, ARetriedConfirmationKeepsItsKeyAndASettledOneMakesANewKey) {
  auto c = settled();
  struct Ambiguous {
    const char* name;
    PosDoubleFault fault;
  };
  // None of these answers tells whether the confirmation was carried out, so each must keep the
  // key. That includes the 409, which has no code to say why it was given.
  const Ambiguous faults[] = {
      {"a 503", PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"down"})")},
      {"a 409 without a code", PosDoubleFault::errorBody(409, "{}")},
      {"a malformed answer", PosDoubleFault::malformedJson()},
      {"a lost answer", PosDoubleFault::closeWithoutAnswer()},
  };
  for (const Ambiguous& f : faults) {
    // A scripted fault is used up by one request, so each round gets its own and the attempt after
    // the loop is answered normally.
    service.scriptFault("POST", path(31, "/confirm"), f.fault);
    EXPECT_FALSE(awaitTask(c->confirm(31))) << f.name;
    EXPECT_FALSE(c->state().error.isEmpty()) << f.name;
    EXPECT_FALSE(c->state().busy) << f.name;
    // The count stays at 1 through all four rounds: a retry reuses the stored key and does not add
    // another.
    EXPECT_EQ(storedKeys().size(), 1) << f.name;
  }
  EXPECT_TRUE(awaitTask(c->confirm(31)));
  const auto sent = service.requestsTo(path(31, "/confirm"));
  // Four faulted attempts and the successful one make five requests, all under one key.
  ASSERT_EQ(sent.size(), 5);
  for (const auto& request : sent)
    EXPECT_EQ(request.header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_TRUE(sent[0].header("Idempotency-Key").startsWith("pos-manual-transfer-confirm-31-"));
  EXPECT_TRUE(storedKeys().isEmpty());
  EXPECT_EQ(service.manualTransferConfirmations(31), 1);
  // The four failures must not refresh the summary; the one success does it once.
  EXPECT_EQ(rig.summaryRefreshes, 1);
  EXPECT_EQ(c->state().items[0].status, "confirmed");

  // Puts 31 back to a submitted proof so that it can be confirmed again. The earlier key was
  // dropped on success, so this is a new confirmation and must get a key of its own.
  service.setManualTransfers(R"([{"id":31,"status":"proof_submitted"}])");
  EXPECT_TRUE(awaitTask(c->confirm(31)));
  const auto again = service.requestsTo(path(31, "/confirm"));
  EXPECT_NE(again.last().header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
}

// A refusal settles the outcome as surely as a success does: nothing is left to retry, so the key
// goes and the controller is free again.
TEST_F(TransferControllerTest, ADefiniteRefusalIsShownAndDropsTheKey) {
  auto c = settled();
  // An already paid order without a recorded payment: the service refuses by its code.
  EXPECT_FALSE(awaitTask(c->confirm(32)));
  EXPECT_EQ(c->state().error, "The order is already paid; link the recorded payment.");
  EXPECT_TRUE(storedKeys().isEmpty());
  // This 403 has no code either, yet it counts as a definite refusal, unlike the 409 without a
  // code in the test above, which keeps the key.
  service.scriptFault("POST", path(31, "/confirm"),
                      PosDoubleFault::errorBody(403, R"({"message":"no"})"));
  EXPECT_FALSE(awaitTask(c->confirm(31)));
  EXPECT_TRUE(storedKeys().isEmpty());
  EXPECT_FALSE(c->state().busy);
}

TEST_F(TransferControllerTest, AKeyOfARequestThatCanNoLongerBeResolvedIsDropped) {
  auto c = settled();
  // The double carries out the confirmation and then drops the connection, so confirm() reports a
  // failure although the service has acted. The key has to survive that, until a refresh shows
  // that the request can no longer be resolved.
  service.scriptFault("POST", path(31, "/confirm"), PosDoubleFault::dropAfterActing());
  EXPECT_FALSE(awaitTask(c->confirm(31)));
  EXPECT_EQ(storedKeys().size(), 1);
  awaitTask(c->refresh());  // the service now lists it as confirmed
  EXPECT_TRUE(storedKeys().isEmpty());
}

TEST_F(TransferControllerTest, RejectsWithATrimmedReasonAndRefusesABlankOne) {
  auto c = settled();
  // Three blanks trim to nothing, and the reason is refused before a request is sent.
  EXPECT_FALSE(awaitTask(c->reject(31, QStringLiteral("   "))));
  EXPECT_EQ(posts(path(31, "/reject")), 0);
  EXPECT_TRUE(awaitTask(c->reject(31, QStringLiteral("  wrong amount "))));
  const auto sent = service.requestsTo(path(31, "/reject"));
  ASSERT_EQ(sent.size(), 1);
  // Looks at the body that went over the wire, so the trimming is proved for the service as well
  // as for the local state.
  EXPECT_EQ(posParseJson(sent[0].body).value()["reason"], "wrong amount");
  EXPECT_EQ(c->state().detail->status, "rejected");
  EXPECT_EQ(c->state().detail->rejectionReason, "wrong amount");
  EXPECT_EQ(rig.summaryRefreshes, 1);
}

// While one decision is outstanding, a second one returns false without sending anything, whether
// it is a confirmation or a rejection.
TEST_F(TransferControllerTest, OneConfirmationOrRejectionAtATime) {
  auto c = settled();
  service.scriptFault("POST", path(31, "/confirm"), PosDoubleFault::hold());
  // Kept and not awaited: the test has to go on while this confirmation is outstanding.
  auto first = c->confirm(31);
  // Once the double holds the request, the first confirmation is known to be on the wire, so the
  // calls below really overlap with it.
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 10000));
  EXPECT_TRUE(c->state().busy);
  EXPECT_FALSE(awaitTask(c->confirm(31)));
  EXPECT_FALSE(awaitTask(c->reject(31, QStringLiteral("late"))));
  EXPECT_EQ(service.requestsTo(path(31, "/confirm")).size(), 1);
  EXPECT_EQ(posts(path(31, "/reject")), 0);
  service.releaseHeld();
  EXPECT_TRUE(awaitTask(std::move(first)));
  EXPECT_FALSE(c->state().busy);
}

// Preferences whose every read and write finishes on a later turn of the event loop, as a store
// on a worker thread would.
class LaterTurnPreferences : public ForwardingPOSPreferencesStore {
 public:
  using ForwardingPOSPreferencesStore::ForwardingPOSPreferencesStore;
  // The wait comes before the inner store is touched. Overlapping operations can therefore
  // interleave between one's read and its write, which is where a key could be lost.
  QCoro::Task<std::optional<QString>> getString(QString key) override {
    auto waiting = later();
    co_await waiting;
    auto reading = inner()->getString(key);
    co_return co_await reading;
  }
  QCoro::Task<> setString(QString key, QString value) override {
    auto waiting = later();
    co_await waiting;
    auto writing = inner()->setString(key, value);
    co_await writing;
  }
  QCoro::Task<> remove(QString key) override {
    auto waiting = later();
    co_await waiting;
    auto removing = inner()->remove(key);
    co_await removing;
  }

 private:
  // Even a wait of 1 ms ends through a timer, so the caller is resumed from the event loop and not
  // within its own call.
  static QCoro::Task<> later() { co_await QCoro::sleepFor(std::chrono::milliseconds(1)); }
};

// Two confirmations that overlap (two controllers of one terminal, the store answering on later
// turns) never mint two keys for one transfer, nor lose one another's key.
TEST_F(TransferControllerTest, OverlappingConfirmationsShareOneKeyAndKeepEachOthers) {
  ManualTransferControllerOptions options = rig.options();
  // Both controllers get copies of these options and so share this one store, as two controllers
  // of one terminal do.
  options.preferences = std::make_shared<LaterTurnPreferences>(rig.preferences);
  ManualTransferController a(options);
  ManualTransferController b(options);
  a.build();
  b.build();
  ASSERT_TRUE(TransferRig::settle(a));
  ASSERT_TRUE(TransferRig::settle(b));

  // One request from both: one key, one confirmation, both answered as done.
  auto first = a.confirm(31);
  auto second = b.confirm(31);
  EXPECT_TRUE(awaitTask(std::move(first)));
  EXPECT_TRUE(awaitTask(std::move(second)));
  const auto sent = service.requestsTo(path(31, "/confirm"));
  // Both requests do reach the service. The shared key lets it treat them as one, so it counts a
  // single confirmation and answers both callers with success.
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(service.manualTransferConfirmations(31), 1);
  EXPECT_TRUE(storedKeys().isEmpty());

  // Two requests at once, their answers outstanding: both keys are kept.
  service.setManualTransfers(R"([{"id":31,"status":"proof_submitted"},)"
                             R"({"id":34,"status":"proof_submitted"}])");
  // Holding both answers keeps both keys in use at once; otherwise the first could be settled and
  // dropped before the second is stored.
  service.scriptFault("POST", path(31, "/confirm"), PosDoubleFault::hold());
  service.scriptFault("POST", path(34, "/confirm"), PosDoubleFault::hold());
  auto one = a.confirm(31);
  auto other = b.confirm(34);
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 2; }, 10000))
      << a.state().error.toStdString() << " / " << b.state().error.toStdString();
  // If either controller had written back a set of keys read before the other's write, one of the
  // two ids would be missing here.
  const QMap<qint64, QString> kept = storedKeys();
  // QMap returns its keys in ascending order, so this comparison does not depend on which key was
  // stored first.
  EXPECT_EQ(kept.keys(), (QList<qint64>{31, 34}));
  EXPECT_EQ(kept.value(31).toUtf8(),
            service.requestsTo(path(31, "/confirm")).last().header("Idempotency-Key"));
  service.releaseHeld();
  EXPECT_TRUE(awaitTask(std::move(one)));
  EXPECT_TRUE(awaitTask(std::move(other)));
}

TEST_F(TransferControllerTest, AnOlderDetailAnswerIsDropped) {
  auto c = settled();
  // Request 32 is asked for first but answered 400 ms late, so the answer for 33, asked for
  // second, overtakes it.
  service.setAnswerDelay("GET", path(32), 400);
  auto slow = c->select(32, false);
  auto fast = c->select(33, false);
  awaitTask(std::move(fast));
  // Awaiting the slow one last makes sure its late answer has arrived before the state is checked;
  // otherwise the test could pass before anything had to be dropped.
  awaitTask(std::move(slow));
  EXPECT_EQ(c->state().selectedId, 33);
  EXPECT_EQ(c->state().detail->id, 33);
  EXPECT_FALSE(c->state().detailLoading);
}

TEST_F(TransferControllerTest, BadAnswersEndWithTheFlagsClearedAndAClearError) {
  auto c = settled();
  // A total written as text makes the whole answer undecodable, even though its items are an empty
  // array. The list already shown stays, and the error is the one for an undecodable answer.
  service.scriptFault(
      "GET", kList, PosDoubleFault::answer(200, "application/json", R"({"items":[],"total":"3"})"));
  awaitTask(c->refresh());
  EXPECT_FALSE(c->state().loading);
  EXPECT_FALSE(c->state().refreshing);
  EXPECT_EQ(c->state().error, PosApiException::fromTransportError(
                                  PosHttpFailure(PosHttpFailureKind::undecodableAnswer))
                                  .message());
  EXPECT_EQ(c->state().items.size(), 3);  // kept until a good answer

  // A bare array is treated differently from a badly typed object: it is read as an empty list
  // with total 0 and no error.
  service.scriptFault("GET", kList, PosDoubleFault::answer(200, "application/json", "[1,2]"));
  awaitTask(c->refresh());
  EXPECT_TRUE(c->state().items.isEmpty());
  EXPECT_EQ(c->state().total, 0);
  EXPECT_TRUE(c->state().error.isEmpty());

  // An invalid session is reported through the unauthorized callback, counted by the rig, and
  // leaves no error text in the state.
  service.scriptFault("GET", kList,
                      PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID"})"));
  awaitTask(c->refresh());
  EXPECT_EQ(rig.unauthorized, 1);
  EXPECT_TRUE(c->state().error.isEmpty());
  EXPECT_FALSE(c->state().loading);
}

TEST_F(TransferControllerTest, WithoutPaymentReadNothingIsAsked) {
  rig.signIn({QStringLiteral("payment.create")});
  // Uses built() because settled() would wait for entries or an error, and neither comes without
  // payment.read.
  auto c = built();
  // Gives a request sent by mistake time to reach the double before the requests are counted.
  QTest::qWait(200);
  awaitTask(c->refresh());
  awaitTask(c->select(31, true));
  EXPECT_TRUE(awaitTask(c->loadProof(31, 601)).isEmpty());
  EXPECT_EQ(requestsUnder(kList), 0);
  EXPECT_EQ(c->state(), ManualTransferState{});
}

// Both cases can still read the list and the detail; what is blocked is confirming, rejecting and
// starting a review, and the block works before a request is sent.
TEST_F(TransferControllerTest, WithoutTheRightOrAnOpenShiftNothingIsDecided) {
  struct Case {
    const char* name;
    QStringList permissions;
    bool shiftOpen;
  };
  const Case cases[] = {
      {"no payment.create", {QStringLiteral("payment.read")}, true},
      {"shift closed", test::kTransferStaff, false},
  };
  for (const Case& k : cases) {
    rig.signIn(k.permissions);
    rig.shiftOpen = k.shiftOpen;
    auto c = settled();
    // Counted after the first load and with a trailing slash, so that reloading the detail in
    // select() does not change the number, while a review, confirmation or rejection would.
    const int before = requestsUnder(kList + "/31/");
    EXPECT_FALSE(awaitTask(c->confirm(31))) << k.name;
    EXPECT_EQ(c->state().error, ManualTransferController::notAllowedText(u"en")) << k.name;
    EXPECT_FALSE(awaitTask(c->reject(31, QStringLiteral("wrong")))) << k.name;
    awaitTask(c->select(31, true));
    EXPECT_EQ(requestsUnder(kList + "/31/"), before) << k.name;
    EXPECT_EQ(c->state().detail->status, "proof_submitted") << k.name;
    EXPECT_TRUE(storedKeys().isEmpty()) << k.name;
  }
}

TEST_F(TransferControllerTest, RebuildsOnANewIdentityOrPermissionsOnly) {
  auto c = settled();
  awaitTask(c->setQuery(QStringLiteral("T2")));
  const int lists = service.requestsTo(kList).size();
  // A notification without a change must not reset anything: the query stays and no list request
  // is added.
  c->sessionChanged();  // the same state
  QTest::qWait(100);
  EXPECT_EQ(c->state().query, "T2");
  EXPECT_EQ(service.requestsTo(kList).size(), lists);
  // The same staff with fewer permissions counts as a change: the query is cleared and a new load
  // is already running when sessionChanged() returns.
  rig.signIn({QStringLiteral("payment.read")});
  c->sessionChanged();
  EXPECT_EQ(c->state().query, "");
  EXPECT_TRUE(c->state().loading);
  ASSERT_TRUE(TransferRig::settle(*c));
  EXPECT_EQ(c->state().items.size(), 3);
  rig.signOut();
  // Signing out needs no waiting: the state is back to its defaults as soon as the call returns.
  c->sessionChanged();
  EXPECT_EQ(c->state(), ManualTransferState{});
}

}  // namespace
}  // namespace pos
