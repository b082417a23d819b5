// The refund controller against the service double on 127.0.0.1, over a real journal file:
// what is sent, what each outcome does to the journal row and the phase, and the ways out of
// an unresolved command.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/refunds/application/refund_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::awaitTask;

using test::kRefunds;
// Path of the lookups, kept apart from kRefunds so that a test can count "was asked about" and
// "was sent" separately. A reconcile looks here under the command's key before it sends anything
// again.
const QString kLookup = QStringLiteral("/v2/pos/payment-refund-commands");

// A manager check that answers as scripted and remembers what it was asked.
class ScriptedManagerCheck : public PosSupervisedAbandonCheck {
 public:
  // The permission is noted before the decision, so a refused check is counted like a granted one:
  // one refused and one granted abandon leave two entries. The answer depends on `pass` at the
  // time of the call, which lets a test flip it between two abandons on the same controller.
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    asked.append(request.permission);
    PosManagerCheckResult result;
    if (pass) {
      // The manager is M001 whatever staff number the request names, so a test that compares the
      // stored manager has to pass M001 to abandon() itself. The permission handed back is just
      // the one that was asked for.
      result.manager = PosVerifiedManager{QStringLiteral("M001"), {request.permission}};
    } else {
      result.failure = PosManagerCheckFailure::permissionMissing;
    }
    co_return result;
  }
  bool pass = true;
  QStringList asked;
};

// A default-built value stands for "not exactly one row". Its `unresolved` is false as well, so a
// test that must tell a settled row from a missing one checks `exists` too.
struct JournalRow {
  bool exists = false;
  bool unresolved = false;
  QString reason;
  QString attribution;  // the attribution column's text
};

// One terminal per test: the journal file lives in dir_, the service in service_, and the
// controller reaches both through rig_. Tests change what the controller sees by writing to rig_
// and check_, and they read results in three places: the controller's state, the journal table,
// and the requests and refunds the double recorded.
class RefundControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // A fresh terminal folder, double and controller.
  void reset() {
    // The order matters. The controller goes first because its callbacks point into the rig, and
    // the rig goes before dir_ is replaced because it holds the database file in that folder. This
    // also runs in the middle of a test, so it cannot lean on members being fresh.
    controller_.reset();
    rig_.reset();
    service_ = std::make_unique<PosServiceDouble>();
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    // Port 0 lets the system pick a free port. The base URL is known only after this, which is why
    // the rig is built further down.
    ASSERT_NE(service_->listen(0), 0);
    phases_.clear();
    rig_ = std::make_unique<test::RefundRig>(dir_->path(), service_->baseUrl());
    check_ = std::make_shared<ScriptedManagerCheck>();
    RefundControllerOptions options = rig_->options();
    // The rig leaves the manager check and the phase observer unset. Both have to be in the
    // options before the controller is constructed from them.
    options.managerCheck = check_;
    // Keeps the phases in the order they are reported, so a test can still find one that the state
    // has already left.
    options.phaseObserver = [this](RefundPhase phase) { phases_.append(phase); };
    controller_ = std::make_unique<RefundController>(options);
    // Payment 88 of order 42 is 3000, of which 400 is tip. The order is only placed at the service
    // here; a test has to call load() before the controller knows it.
    ASSERT_TRUE(service_->putOrder(test::tippedOrderJson(42, 88, "card")));
  }

  void load(qint64 orderId = 42) { awaitTask(controller_->load(orderId)); }
  // By default 1000 is refunded, 200 of it tip and so 800 meal. The blanks around the reason are
  // deliberate: the body and the journal row are expected to hold "cold soup" without them. A tip
  // of nullopt means no tip entry at all, which is not the same as a tip of 0.
  void submit(qint64 amount = 1000, std::optional<qint64> tip = 200) {
    awaitTask(controller_->submit(amount, QStringLiteral(" cold soup "), tip));
  }
  // Reads the table directly and not through the journal. A row counts as settled only when both
  // halves are done: the slot is NULL and acknowledged_at is set. A row with its slot cleared but
  // no time still reads as unresolved.
  JournalRow onlyRow() {
    return awaitTask(rig_->database->run([](PosSqlConnection& c) {
      JournalRow row;
      const auto rows = c.select(
          QStringLiteral("SELECT active_slot IS NOT NULL OR acknowledged_at IS NULL, reason, "
                         "bill_attribution_json FROM pos_refund_commands"));
      if (rows.size() != 1) return row;
      row.exists = true;
      // Both halves of the SQL condition are NULL tests, so the column is 0 or 1 and never NULL,
      // and taking it as an integer holds for any row.
      row.unresolved = std::get<qint64>(rows[0].at(0)) != 0;
      row.reason = std::get<QString>(rows[0].at(1));
      // The column is NULL for a refund without attribution; the text then stays empty, where
      // std::get would throw.
      if (const auto* text = std::get_if<QString>(&rows[0].at(2))) row.attribution = *text;
      return row;
    }));
  }
  // count(*) gives one row even for an empty table, so the scalar can be dereferenced without a
  // check.
  qint64 rowCount() {
    return awaitTask(rig_->database->run([](PosSqlConnection& c) {
      return std::get<qint64>(
          *c.scalar(QStringLiteral("SELECT count(*) FROM pos_refund_commands")));
    }));
  }
  // Gives JSON null when nothing was sent to the path, so a comparison with an expected field
  // fails and the parser never meets an empty list.
  Json lastBody(const QString& path) {
    const auto sent = service_->requestsTo(path);
    return sent.isEmpty() ? Json() : Json::parse(sent.last().body.toStdString());
  }
  // The refunds the service really made. requestsTo() also counts attempts that a scripted fault
  // swallowed, so the two differ whenever a send was lost before the service acted.
  Json refundsAtDouble() { return Json::parse(service_->refundsJson().toStdString()); }
  // An empty string means the state carries no error. The success tests stream it into their phase
  // assertion so that a failure names its cause.
  std::string errorCode() const {
    return controller_->state().error ? controller_->state().error->code().toStdString()
                                      : std::string();
  }
  RefundPhase phase() const { return controller_->state().phase; }

  // Members are destroyed from the bottom up: the controller before the rig its callbacks read,
  // the rig before the service, and the folder last.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<PosServiceDouble> service_;
  std::unique_ptr<test::RefundRig> rig_;
  std::shared_ptr<ScriptedManagerCheck> check_;
  std::unique_ptr<RefundController> controller_;
  QList<RefundPhase> phases_;
};

TEST_F(RefundControllerTest, SelectsTheOnlyRefundablePaymentOnLoad) {
  load();
  ASSERT_EQ(phase(), RefundPhase::ready);
  ASSERT_TRUE(controller_->state().selectedPayment);
  EXPECT_EQ(controller_->state().selectedPayment->id, 88);

  // Order 43 gets three payments: 90, its copy 91, and 92 with status "failed". The copies keep
  // all money fields, so only id and status tell them apart.
  Json two = Json::parse(test::tippedOrderJson(43, 90, "card").toStdString());
  Json second = two["payment_facts"][0];
  second["id"] = 91;
  two["payment_facts"].push_back(second);
  Json failed = second;
  failed["id"] = 92;
  failed["status"] = "failed";
  two["payment_facts"].push_back(failed);
  ASSERT_TRUE(service_->putOrder(QByteArray::fromStdString(two.dump())));
  load(43);
  // Three facts were sent, so a size of 2 shows that the failed one is left out. With two left
  // there is no obvious choice, and none is preselected.
  EXPECT_EQ(controller_->state().payments.size(), 2);
  EXPECT_FALSE(controller_->state().selectedPayment);
}

// Whether a tip may be entered follows from the payment's own facts. Order 42 carries the meal and
// tip split and takes a tip; order 44 has it removed and takes only a plain amount.
TEST_F(RefundControllerTest, TipAndNoTipEntries) {
  load();
  submit(1000, 200);
  ASSERT_EQ(phase(), RefundPhase::succeeded) << errorCode();
  Json body = lastBody(kRefunds);
  EXPECT_EQ(body["money_contract"], "tips_v1");
  EXPECT_EQ(body["tip_amount_minor"], 200);
  EXPECT_EQ(body["reason"], "cold soup");
  // The key names the payment, here 88, ahead of its unique part.
  EXPECT_TRUE(
      service_->requestsTo(kRefunds).last().header("Idempotency-Key").startsWith("pos-refund-88-"));
  EXPECT_FALSE(onlyRow().unresolved);

  // Without these fields the payment has an amount but no split into meal and tip, nor a currency
  // of its own. The same refund then has to go out in the plain form.
  Json plain = Json::parse(test::tippedOrderJson(44, 94, "card").toStdString());
  Json& fact = plain["payment_facts"][0];
  for (const char* key :
       {"meal_amount_minor", "tip_amount_minor", "meal_refunded_minor", "tip_refunded_minor",
        "meal_reserved_refund_minor", "tip_reserved_refund_minor", "currency"})
    fact.erase(key);
  ASSERT_TRUE(service_->putOrder(QByteArray::fromStdString(plain.dump())));
  load(44);
  // The refund of order 42 has already been sent, so the count is compared with this starting
  // value and not with 0.
  const int sent = service_->requestsTo(kRefunds).size();
  // A tip of 1 is the smallest that can be entered, and it is refused before anything leaves the
  // terminal. The phase stays ready, so the entry can be corrected at once.
  submit(1000, 1);
  EXPECT_EQ(errorCode(), "REFUND_AMOUNT_INVALID");
  EXPECT_EQ(phase(), RefundPhase::ready);
  EXPECT_EQ(service_->requestsTo(kRefunds).size(), sent) << "nothing is sent for a refused entry";
  // The same amount passes once the tip is gone, which shows that the tip alone caused the
  // refusal.
  submit(1000, std::nullopt);
  ASSERT_EQ(phase(), RefundPhase::succeeded) << errorCode();
  body = lastBody(kRefunds);
  // Both keys are absent from the body, not sent as null or 0.
  EXPECT_FALSE(body.contains("money_contract"));
  EXPECT_FALSE(body.contains("tip_amount_minor"));
}

// What each answer of the service does to the row and the phase, on the first send and when
// reconcile sends the same command again after a lookup without record.
TEST_F(RefundControllerTest, SendOutcomesOnFirstSendAndResend) {
  // A success that does not fit the command: 799 meal and 200 tip add up to 999, so the answer
  // agrees with itself but not with the 1000 that was sent. It cannot prove this refund, and since
  // it reports one made, it cannot end the command as refused either.
  const auto off = [] {
    return PosDoubleFault::answer(
        201, "application/json",
        R"({"id":900,"refund_no":"R-900","status":"succeeded","amount_minor":999,)"
        R"("manual_action_required":false,"payment_transaction_id":88,"currency":"EUR",)"
        R"("meal_amount_minor":799,"tip_amount_minor":200,"refund_method":"provider"})");
  };
  // The rule behind the table: an answer that proves the refusal settles the row and returns to
  // ready, and an answer that leaves open whether the service acted keeps the row and asks for
  // reconciliation. `fault` is a function because each case runs twice and needs a new fault for
  // each run.
  const struct {
    const char* name;
    pos::test::TestFunction<PosDoubleFault()> fault;
    // After the first send / after a re-send: is the row still unresolved, and the phase.
    bool firstUnresolved;
    RefundPhase firstPhase;
    bool resendUnresolved;
    RefundPhase resendPhase;
    const char* code;
  } cases[] = {
      {"422",
       [] {
         // A refusal with a business code proves that no refund was made under this key, on the
         // first send as well as on a later one.
         return PosDoubleFault::errorBody(422,
                                          R"({"code":"REFUND_AMOUNT_INVALID","message":"No."})");
       },
       false, RefundPhase::ready, false, RefundPhase::ready, "REFUND_AMOUNT_INVALID"},
      {"404",
       [] {
         return PosDoubleFault::errorBody(404, R"({"code":"PAYMENT_NOT_FOUND","message":"No."})");
       },
       false, RefundPhase::ready, false, RefundPhase::ready, "PAYMENT_NOT_FOUND"},
      {"401",
       [] {
         // The one case where the two runs differ. On a first send, 401 means the command was
         // turned away before anything happened, so the row is settled. On a re-send it says
         // nothing about the earlier send, whose answer was lost, so the row must stay.
         return PosDoubleFault::errorBody(401,
                                          R"({"code":"STAFF_SESSION_INVALID","message":"No."})");
       },
       false, RefundPhase::ready, true, RefundPhase::reconciliationRequired,
       "STAFF_SESSION_INVALID"},
      {"408",
       [] { return PosDoubleFault::errorBody(408, R"({"code":"TIMEOUT","message":"Late."})"); },
       true, RefundPhase::reconciliationRequired, true, RefundPhase::reconciliationRequired,
       "TIMEOUT"},
      // A 409 that names a business refusal ends the command like any other refusal.
      {"409 named",
       [] { return PosDoubleFault::errorBody(409, R"({"code":"REFUND_BUSY","message":"Busy."})"); },
       false, RefundPhase::ready, false, RefundPhase::ready, "REFUND_BUSY"},
      {"409 without a code",
       [] { return PosDoubleFault::errorBody(409, R"({"message":"Conflict."})"); }, true,
       RefundPhase::reconciliationRequired, true, RefundPhase::reconciliationRequired,
       "UNKNOWN_ERROR"},
      {"409 idempotency",
       [] {
         // The code outweighs the status here: another request with this key is still being worked
         // on and may yet make the refund, so this 409 is no refusal.
         return PosDoubleFault::errorBody(
             409, R"({"code":"IDEMPOTENCY_REQUEST_PROCESSING","message":"Wait."})");
       },
       true, RefundPhase::reconciliationRequired, true, RefundPhase::reconciliationRequired,
       "IDEMPOTENCY_REQUEST_PROCESSING"},
      {"422 idempotency",
       [] {
         // The status is that of the first case, but the code is about the key and not about the
         // refund. Judging by 422 alone would settle a row whose outcome is open.
         return PosDoubleFault::errorBody(422,
                                          R"({"code":"IDEMPOTENCY_KEY_REUSED","message":"No."})");
       },
       true, RefundPhase::reconciliationRequired, true, RefundPhase::reconciliationRequired,
       "IDEMPOTENCY_KEY_REUSED"},
      {"503", [] { return PosDoubleFault::errorBody(503, R"({"code":"DOWN","message":"Down."})"); },
       true, RefundPhase::reconciliationRequired, true, RefundPhase::reconciliationRequired,
       "DOWN"},
      {"dropped", [] { return PosDoubleFault::closeWithoutAnswer(); }, true,
       RefundPhase::reconciliationRequired, true, RefundPhase::reconciliationRequired,
       "NETWORK_ERROR"},
      {"malformed", [] { return PosDoubleFault::malformedJson(); }, true,
       RefundPhase::reconciliationRequired, true, RefundPhase::reconciliationRequired,
       "NETWORK_ERROR"},
      {"one minor unit off", off, true, RefundPhase::reconciliationRequired, true,
       RefundPhase::reconciliationRequired, "REFUND_STATUS_UNKNOWN"},
  };
  for (const auto& c : cases) {
    for (const bool resend : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (resend ? ", re-sent" : ", first send"));
      // Each run needs its own journal. Many cases leave payment 88 held by an unresolved row, and
      // the next submit would then resume that row and not send its own command.
      reset();
      load();
      ASSERT_EQ(phase(), RefundPhase::ready);
      if (resend) {
        // The connection closes before the service acts, so the lookup finds no record and
        // reconcile goes on to send again.
        service_->scriptFault("POST", kRefunds, PosDoubleFault::closeWithoutAnswer());
        submit();
        ASSERT_EQ(phase(), RefundPhase::reconciliationRequired);
        // Scripted only now, after the first fault has been used up by submit(), so that it meets
        // the re-send.
        service_->scriptFault("POST", kRefunds, c.fault());
        awaitTask(controller_->reconcile());
        EXPECT_EQ(service_->requestsTo(kLookup).size(), 1);
        const auto keys = service_->requestsTo(kRefunds);
        ASSERT_EQ(keys.size(), 2);
        // The same key on both sends is what lets the service treat them as one command. A new key
        // could refund twice.
        EXPECT_EQ(keys[0].header("Idempotency-Key"), keys[1].header("Idempotency-Key"));
      } else {
        service_->scriptFault("POST", kRefunds, c.fault());
        submit();
      }
      const JournalRow row = onlyRow();
      ASSERT_TRUE(row.exists);
      EXPECT_EQ(row.unresolved, resend ? c.resendUnresolved : c.firstUnresolved);
      EXPECT_EQ(phase(), resend ? c.resendPhase : c.firstPhase);
      EXPECT_EQ(errorCode(), c.code);
      // None of these faults lets the double make a refund, not even the one that answers 201.
      EXPECT_EQ(refundsAtDouble().size(), 0u);
      // Only the 401 reaches the rig's sign-out handler, once in either run; in the re-send run
      // the lost first answer does not count as one.
      EXPECT_EQ(rig_->signOuts.size(), std::string(c.name) == "401" ? 1 : 0);
    }
  }
}

TEST_F(RefundControllerTest, DefiniteRefusalOfAResendReloadsTheOrder) {
  load();
  service_->scriptFault("POST", kRefunds, PosDoubleFault::closeWithoutAnswer());
  submit();
  // Taken after the submit, so that the initial load is not mistaken for the reload.
  const int loads = service_->requestsTo("/v2/pos/orders/42").size();
  // This body has no message; the code alone is enough to make it a definite refusal.
  service_->scriptFault("POST", kRefunds,
                        PosDoubleFault::errorBody(422, R"({"code":"REFUND_AMOUNT_INVALID"})"));
  awaitTask(controller_->reconcile());
  EXPECT_EQ(service_->requestsTo("/v2/pos/orders/42").size(), loads + 1);
  EXPECT_EQ(phase(), RefundPhase::ready);
  // The reload does not wipe the error, so the cashier sees fresh amounts together with the reason
  // for the refusal.
  EXPECT_EQ(errorCode(), "REFUND_AMOUNT_INVALID");
  EXPECT_TRUE(onlyRow().exists);
  EXPECT_FALSE(onlyRow().unresolved);
}

TEST_F(RefundControllerTest, ALostAnswerIsFoundUnderItsKey) {
  load();
  // The double makes the refund and then drops the connection. To the terminal this looks just
  // like a send that never arrived, and only the lookup can tell the two apart.
  service_->scriptFault("POST", kRefunds, PosDoubleFault::dropAfterActing());
  submit();
  ASSERT_EQ(phase(), RefundPhase::reconciliationRequired);
  EXPECT_TRUE(onlyRow().unresolved);
  awaitTask(controller_->reconcile());
  EXPECT_EQ(phase(), RefundPhase::succeeded);
  EXPECT_FALSE(onlyRow().unresolved);
  EXPECT_EQ(service_->requestsTo(kRefunds).size(), 1) << "found, never sent again";
  EXPECT_EQ(refundsAtDouble().size(), 1u);
  // The key travels in the header and the kind of command in the query.
  EXPECT_EQ(service_->requestsTo(kLookup).last().queryValue("action"), "create");
}

// The row is put into the journal behind the controller's back, after the load, because a load
// would already have restored it. submit() then gets the stored command back from prepare() in
// place of its own, and carries on with that one.
TEST_F(RefundControllerTest, AnotherCommandHoldingThePaymentIsResumedInstead) {
  load();
  RefundCommand elsewhere;
  elsewhere.key = QStringLiteral("pos-refund-88-elsewhere");
  // The scope has to be the rig's own, since the journal keeps the commands of different scopes
  // apart.
  elsewhere.scopeKey = rig_->scope();
  elsewhere.orderId = 42;
  elsewhere.paymentId = 88;
  elsewhere.shiftId = 5;
  elsewhere.amountMinor = 300;
  elsewhere.currency = QStringLiteral("EUR");
  elsewhere.reason = QStringLiteral("other dialog");
  elsewhere.action = QStringLiteral("create");
  elsewhere.moneyContract = QStringLiteral("tips_v1");
  elsewhere.tipAmountMinor = 0;
  awaitTask(rig_->journal->prepare(elsewhere));
  submit();
  EXPECT_EQ(service_->requestsTo(kRefunds).size(), 0) << "the new command is never sent";
  // The lookup runs under the stored key and finds nothing at the double. The resumed command is
  // not sent on its own account, so the phase asks for reconciliation.
  EXPECT_EQ(service_->requestsTo(kLookup).size(), 1);
  EXPECT_EQ(service_->requestsTo(kLookup).last().header("Idempotency-Key"),
            "pos-refund-88-elsewhere");
  EXPECT_EQ(phase(), RefundPhase::reconciliationRequired);
  EXPECT_TRUE(controller_->state().restored);
  EXPECT_EQ(errorCode(), "REFUND_STATUS_UNKNOWN");
  // The refund of 1000 that was just entered left no row; the 300 from the other dialog is still
  // the only one.
  EXPECT_EQ(rowCount(), 1);
}

TEST_F(RefundControllerTest, ShiftClosedBeforeReconcileAndTheSupervisedAbandon) {
  load();
  service_->scriptFault("POST", kRefunds, PosDoubleFault::closeWithoutAnswer());
  submit();
  // 0 stands for no open shift. The controller asks the rig for its context through a callback, so
  // the change counts without a new controller.
  rig_->shiftId = 0;
  awaitTask(controller_->reconcile());
  EXPECT_EQ(service_->requestsTo(kLookup).size(), 1) << "the lookup still runs";
  EXPECT_EQ(service_->requestsTo(kRefunds).size(), 1) << "nothing is re-sent";
  EXPECT_EQ(errorCode(), "REFUND_ORIGINAL_SHIFT_REQUIRED");
  // Set once the lookup found no record and a re-send is barred. This is the key that abandon()
  // acts on.
  ASSERT_TRUE(controller_->state().abandonableKey);

  // A failed manager check must leave all as it was: the phase, the row and the way to try again.
  check_->pass = false;
  awaitTask(controller_->abandon(QStringLiteral("M001"), QStringLiteral("123456")));
  EXPECT_EQ(errorCode(), "PERMISSION_DENIED");
  EXPECT_EQ(phase(), RefundPhase::reconciliationRequired);
  EXPECT_TRUE(onlyRow().unresolved);

  check_->pass = true;
  awaitTask(controller_->abandon(QStringLiteral("M001"), QStringLiteral("123456")));
  EXPECT_EQ(check_->asked, QStringList({"payment.refund", "payment.refund"}));
  const JournalRow abandoned = onlyRow();
  EXPECT_FALSE(abandoned.unresolved);
  EXPECT_EQ(abandoned.reason, "cold soup") << "the refund's reason is kept";
  // The record wraps what the column held before. This refund had no bill attribution, so the
  // inner field is null, not missing.
  const Json record = Json::parse(abandoned.attribution.toStdString());
  EXPECT_EQ(record["cashier_staff_no"], PosServiceDouble::kStaffNo);
  EXPECT_EQ(record["manager_staff_no"], "M001");
  EXPECT_TRUE(record["bill_attribution_json"].is_null());
  EXPECT_TRUE(record["abandoned_at"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(phase(), RefundPhase::ready) << "the order is loaded again";
  EXPECT_EQ(refundsAtDouble().size(), 0u) << "nothing counts as refunded";
}

// A payment taken by the "manual" provider needs a second step after the refund. That step is a
// command of its own, with its own key, journal row and shift check.
TEST_F(RefundControllerTest, ManualCompletion) {
  ASSERT_TRUE(service_->putOrder(test::tippedOrderJson(45, 95, "manual")));
  load(45);
  submit(1000, 200);
  ASSERT_EQ(phase(), RefundPhase::succeeded) << errorCode();
  ASSERT_TRUE(controller_->state().result);
  EXPECT_TRUE(canCompleteManually(*controller_->state().result));

  rig_->shiftId = 0;
  awaitTask(controller_->completeManualRefund());
  // The refused completion keeps the phase at succeeded, because the refund itself stands.
  EXPECT_EQ(errorCode(), "SHIFT_NOT_OPEN");
  EXPECT_EQ(phase(), RefundPhase::succeeded);
  rig_->shiftId = 5;
  awaitTask(controller_->completeManualRefund());
  ASSERT_EQ(phase(), RefundPhase::succeeded) << errorCode();
  // The phase was succeeded before the completion too, so the status is what is checked here.
  EXPECT_EQ(controller_->state().result->status, "succeeded");
  const auto completed = service_->requestsTo(
      QStringLiteral("/v2/pos/payment-refunds/%1/complete").arg(controller_->state().result->id));
  ASSERT_EQ(completed.size(), 1);
  EXPECT_TRUE(completed[0].header("Idempotency-Key").startsWith("pos-refund-complete-"));
  // One row for the refund and one for its completion. The try without a shift stored nothing.
  EXPECT_EQ(rowCount(), 2);
  EXPECT_FALSE(awaitTask(rig_->journal->findUnresolved(45, rig_->scope(), {95})));
}

TEST_F(RefundControllerTest, WithoutThePermissionNothingIsStoredOrSent) {
  // The rig hands the controller this same session object, so the change is seen at the next
  // check.
  rig_->session->permissions = {QStringLiteral("payment.read")};
  load();
  ASSERT_EQ(phase(), RefundPhase::ready) << "loads stay open";
  submit();
  EXPECT_EQ(errorCode(), "PERMISSION_DENIED");
  EXPECT_EQ(controller_->state().error->kind(), CheckoutFailureKind::forbidden);
  EXPECT_EQ(controller_->state().error->messageKey(), "error.permission");
  EXPECT_EQ(phase(), RefundPhase::ready);
  // The permission is checked before the journal is touched; otherwise a refused refund would
  // leave a row that holds the payment.
  EXPECT_EQ(rowCount(), 0);
  EXPECT_EQ(service_->requestsTo(kRefunds).size(), 0);

  // A command stored while the right was held is looked up but not sent again without it.
  rig_->session->permissions << QString::fromLatin1(kRefundPermission);
  service_->scriptFault("POST", kRefunds, PosDoubleFault::closeWithoutAnswer());
  submit();
  rig_->session->permissions = {QStringLiteral("payment.read")};
  awaitTask(controller_->reconcile());
  // The first, refused submit sent nothing, so these counts belong to the second one: a single
  // send, then a lookup that found no record.
  EXPECT_EQ(service_->requestsTo(kLookup).size(), 1);
  EXPECT_EQ(service_->requestsTo(kRefunds).size(), 1);
  EXPECT_EQ(errorCode(), "PERMISSION_DENIED");
  EXPECT_TRUE(onlyRow().unresolved);
}

TEST_F(RefundControllerTest, AReplacedRepositoryDropsLateResults) {
  load();
  service_->scriptFault("POST", kRefunds, PosDoubleFault::hold());
  // Kept without awaiting it, so the test can act while the answer is outstanding. The loop below
  // pumps events until the request has reached the double and is held there.
  auto submitting = controller_->submit(1000, QStringLiteral("cold soup"), 200);
  while (service_->heldCount() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(phase(), RefundPhase::submitting);
  EXPECT_TRUE(controller_->state().holdsRefund());
  // The new repository is in place before the controller is told, because the controller fetches
  // it through a callback that returns this field.
  rig_->repository = rig_->makeRepository();
  controller_->repositoryChanged();
  // The phase resets at once, while the old submit is still waiting for its answer.
  EXPECT_EQ(phase(), RefundPhase::idle);
  service_->releaseHeld();
  awaitTask(std::move(submitting));
  EXPECT_EQ(phase(), RefundPhase::idle) << "the late answer changes nothing on screen";
  EXPECT_FALSE(controller_->state().result);
  EXPECT_FALSE(onlyRow().unresolved) << "but the answer that proves the refund settles the row";
  // The observer saw the phase, although the state has long since dropped it.
  EXPECT_TRUE(phases_.contains(RefundPhase::submitting));
}

}  // namespace
}  // namespace pos
