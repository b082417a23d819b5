// Order submission against the double with a real database file and secure store: one key per
// submission, the recovery record written first and gone once the order is known, one order
// however often the answer is lost.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/data/submission_recovery_owner.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"
#include "tests/support/crash_child.h"

namespace pos::cashier_test {
namespace {

const QString kOrdersPath = QStringLiteral("/v2/pos/orders");

// The real secure store, whose read-back of recovery keys can be made to differ.
class TamperingVault : public PosSecureStore {
 public:
  explicit TamperingVault(std::shared_ptr<PosSecureStore> inner) : inner_(std::move(inner)) {}
  // The value is changed on its way out, while the store underneath keeps the right one. An absent
  // key stays absent, and keys outside the prefix are returned as they are, so other secrets still
  // work.
  QCoro::Task<std::optional<QString>> read(QString key) override {
    QCoro::Task<std::optional<QString>> reading = inner_->read(key);
    std::optional<QString> value = co_await reading;
    if (tamper && value && key.startsWith(QLatin1String("quorvane.collection-key.v1.")))
      value = *value + QLatin1Char('x');
    co_return value;
  }
  // Writes pass through unchanged, so a mismatch can come from reading back alone.
  QCoro::Task<> write(QString key, QString value) override { return inner_->write(key, value); }
  QCoro::Task<> remove(QString key) override { return inner_->remove(key); }
  QCoro::Task<bool> containsKey(QString key) override { return inner_->containsKey(key); }
  PosSecureStoreKeyLocation keyLocation() const override { return inner_->keyLocation(); }
  // Off until a test turns it on; the wrapper then behaves like the store it holds.
  bool tamper = false;

 private:
  std::shared_ptr<PosSecureStore> inner_;
};

// Adds to the double fixture a ready takeaway ticket, a submit that waits for its end, and views
// of both sides: the requests the service received and the rows of the recovery table.
class CashierSubmissionTest : public CashierDoubleTest {
 protected:
  // A takeaway ticket with one espresso and one lemon tea.
  CashierController& ticket() {
    CashierController& c = readyCashier();
    c.orderContext().setOrderType(QStringLiteral("takeaway"));
    // Changing the order type loads another menu, and item() needs it complete before it can be
    // dereferenced.
    EXPECT_TRUE(waitFor([&] { return c.state().catalogStatus == CatalogStatus::ready; }));
    // The same item is added twice and merges into one line with quantity 2, which is why the
    // tests expect one line on this ticket.
    c.addConfiguredItem(*item(11), {});
    c.addConfiguredItem(*item(11), {});
    return c;
  }
  // Uses the fixture's current controller, so after a restart it submits on the new one. It
  // returns when the whole submission has ended, its own resend included.
  void submit(OrderCapacityConfirm confirm = nullptr) {
    await(cashier->submission().submitOrder(nullptr, std::move(confirm)));
  }
  QList<PosDoubleRequest> creates() const { return home.service.requestsTo(kOrdersPath); }
  // The key under which the active record of this terminal and restaurant is filed. A record set
  // aside moves to another scope key.
  QString scope() const {
    return submissionRecoveryScope(*session->apiClient(), PosServiceDouble::kRestaurantId);
  }
  // Empty when nothing is filed under the active scope; rows that were set aside do not show here,
  // so tests look for those with setAside().
  std::optional<QString> recordKey() { return await(recoveryStore()->recordCommandKey(scope())); }
  // The code goes into the JSON unescaped, so it must be plain text. times is the number of
  // creates that get this answer; a submit that resends needs 2.
  void fail(int status, const char* code, int times = 1) {
    PosDoubleFault fault = PosDoubleFault::errorBody(
        status, QByteArray(R"({"code":")") + code + R"(","message":"No."})");
    fault.times = times;
    home.service.scriptFault("POST", kOrdersPath, fault);
  }
  static Json body(const PosDoubleRequest& request) {
    return Json::parse(request.body.toStdString());
  }
  // Relies on Json keeping the keys in the order they were posted; with a type that sorts them,
  // the checks of the body's order would mean nothing.
  static QStringList keysOf(const Json& object) {
    QStringList keys;
    for (const auto& [key, value] : object.items()) keys << QString::fromStdString(key);
    return keys;
  }
  // Every row of the recovery table, the ones set aside included.
  std::vector<POSSubmissionRecovery> recoveryRows() {
    std::function<std::vector<POSSubmissionRecovery>(PosSqlConnection&)> all =
        [](PosSqlConnection& sql) {
          return sql.selectRows<POSSubmissionRecovery>(QString(), std::vector<PosSqlValue>{});
        };
    return await(database()->run(std::move(all)));
  }
  // The rows set aside under another scope key for the original `key`.
  std::vector<POSSubmissionRecovery> setAside(const QByteArray& key) {
    std::vector<POSSubmissionRecovery> rows;
    // The command key survives the move and the scope key does not, so this pair picks the rows
    // set aside. The temporary vector lives as long as the loop, so its rows can be moved out.
    for (POSSubmissionRecovery& row : recoveryRows())
      if (row.commandKey == QString::fromLatin1(key) && row.scopeKey != scope())
        rows.push_back(std::move(row));
    return rows;
  }
  // Two answers lost before the service acted: the ticket awaits recovery of its record.
  void loseTwiceBeforeActing() {
    // Unlike dropAfterActing(), no order is made here. Two losses are needed because one submit
    // sends again by itself after the first.
    PosDoubleFault lost = PosDoubleFault::closeWithoutAnswer();
    lost.times = 2;
    home.service.scriptFault("POST", kOrdersPath, lost);
    submit();
    home.service.clearFaults();
  }
};

// The owner is taken by value, so the coroutine holds its own copy.
QCoro::Task<QString> fixedOwner(QString owner) { co_return owner; }

// The capacity question answered with a reason; the requests that follow lose their answers
// after the service acted.
OrderCapacityConfirm reasonThenLost(PosServiceDouble& service, int lost) {
  // The fault is scripted when the question is asked, not before: the first create must reach the
  // service unharmed to be held back, and the ones after it lose their answers. There is no
  // co_await inside, so the captures are not needed after the call.
  return [&service, lost](OrderCapacityConfirmation) -> QCoro::Task<std::optional<QString>> {
    PosDoubleFault fault = PosDoubleFault::dropAfterActing();
    fault.times = lost;
    service.scriptFault("POST", kOrdersPath, fault);
    co_return QStringLiteral("Kitchen has room");
  };
}

// Any call fails the test; the empty answer then declines, so that the submission can still end.
OrderCapacityConfirm neverAsked() {
  return [](OrderCapacityConfirmation) -> QCoro::Task<std::optional<QString>> {
    ADD_FAILURE() << "the capacity question came again";
    co_return std::nullopt;
  };
}

// The plain case: one request, one order, and nothing left of the ticket or its recovery record.
TEST_F(CashierSubmissionTest, CreateSendsTheBodyInOrderUnderOneKeyAndClearsTheTicket) {
  CashierController& c = ticket();
  submit();
  ASSERT_EQ(creates().size(), 1);
  const PosDoubleRequest sent = creates().front();
  // The anchored pattern checks the whole key, prefix and 22 characters, so extra text on either
  // end would fail.
  EXPECT_TRUE(
      QRegularExpression(QRegularExpression::anchoredPattern("pos-order-submit-[A-Za-z0-9_-]{22}"))
          .match(QString::fromLatin1(sent.header("Idempotency-Key")))
          .hasMatch());
  const Json posted = body(sent);
  // Compares the keys in order as well as by name: the body is resent byte for byte elsewhere, so
  // its layout matters.
  EXPECT_EQ(keysOf(posted), QStringList({"order_type", "lang_code", "items"}));
  EXPECT_EQ(posted["items"],
            Json::parse(R"([{"menu_id":1,"category_id":1,"menu_item_id":11,"quantity":2}])"));
  EXPECT_TRUE(c.state().lines.isEmpty());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_FALSE(c.state().lastOrderNo.isEmpty());
  EXPECT_FALSE(recordKey());
  EXPECT_EQ(home.service.createdOrderCount(), 1);
}

// Sorts failures by what they prove. A refusal frees the ticket and removes the record; an unknown
// outcome keeps both locked, and a 503 is also sent once more within the same submit.
TEST_F(CashierSubmissionTest, UnknownOutcomesResendOnceUnderTheKeyAndRefusalsDoNot) {
  struct Case {
    const char* name;
    int status;
    const char* code;
    int posts;     // sent by one submit
    bool pending;  // the ticket awaits recovery
    bool recordKept;
  };
  // 408 and 409 are not resent by themselves, yet they stay pending, since the order may exist.
  // 400 and 422 say that it does not, so posts is 1 and nothing is kept.
  const Case cases[] = {
      {"503", 503, "UNAVAILABLE", 2, true, true},
      {"400", 400, "BAD_REQUEST", 1, false, false},
      {"422 before creation", 422, "VALIDATION_ERROR", 1, false, false},
      {"408", 408, "TIMEOUT", 1, true, true},
      {"409 idempotency", 409, "IDEMPOTENCY_REQUEST_PROCESSING", 1, true, true},
      {"409 without a code of its own", 409, "CONFLICT", 1, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    home.service.clearRequests();
    CashierController& c = ticket();
    // Two failures cover the submit and its own resend; cases with a single post leave one over,
    // which clearFaults() removes before the next submit.
    fail(k.status, k.code, 2);
    QElapsedTimer clock;
    clock.start();
    submit();
    home.service.clearFaults();
    const auto sent = creates();
    ASSERT_EQ(sent.size(), k.posts);
    if (k.posts == 2) {
      // The pause is a coarse timer, which may fire up to 5 % early.
      EXPECT_GE(clock.elapsed(), 237);
      // The resend has to repeat both key and body: a new key could make a second order, and a
      // changed body would be another request under the old key.
      EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
      EXPECT_EQ(sent[0].body, sent[1].body);
    }
    EXPECT_FALSE(c.state().submitting);
    EXPECT_EQ(c.state().submissionRecoveryPending, k.pending);
    EXPECT_EQ(c.state().ticketEditLocked(), k.pending);
    EXPECT_EQ(recordKey().has_value(), k.recordKept);
    EXPECT_FALSE(c.state().submitError.isEmpty());
    // The same ticket again: the same key, whether it was refused or is being recovered.
    submit();
    const auto again = creates();
    // The request list has not been cleared since the first submit, so the total is one more: 3
    // after the 503, 2 after the others.
    ASSERT_EQ(again.size(), k.posts + 1);
    EXPECT_EQ(again.last().header("Idempotency-Key"), sent.first().header("Idempotency-Key"));
    EXPECT_EQ(again.last().body, sent.first().body);
    EXPECT_TRUE(c.state().lines.isEmpty());
    EXPECT_FALSE(recordKey());
    // Without this the next round would go on with the controller of this one.
    cashier.reset();
  }
}

// Both losses come after the service acted, so the order exists while the terminal cannot know it.
// Three creates in the end still have to leave one order.
TEST_F(CashierSubmissionTest, AnswerLostTwiceLocksTheTicketAndTheNextSubmitMakesOneOrder) {
  CashierController& c = ticket();
  PosDoubleFault lost = PosDoubleFault::dropAfterActing();
  lost.times = 2;
  home.service.scriptFault("POST", kOrdersPath, lost);
  submit();
  ASSERT_EQ(creates().size(), 2);
  EXPECT_TRUE(c.state().submissionRecoveryPending);
  EXPECT_TRUE(c.state().ticketEditLocked());
  EXPECT_EQ(c.state().lines.size(), 1);
  // The key on record is the one on the wire; that is what lets a later submit continue the same
  // request instead of starting a new one.
  EXPECT_EQ(recordKey(), QString::fromLatin1(creates()[0].header("Idempotency-Key")));
  // Editing is refused while the original is unconfirmed.
  c.addConfiguredItem(*item(14), {});
  EXPECT_EQ(c.state().lines.size(), 1);

  submit();
  const auto sent = creates();
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent[2].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[2].body, sent[0].body);
  // The third request carried the known key, so the service answered for the order it already had.
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  EXPECT_TRUE(c.state().lines.isEmpty());
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierSubmissionTest, CapacityConfirmationKeepsTheKeyAndAddsTheReasonLast) {
  // With a threshold of 0 the very first order is held back, so the question comes without any
  // orders being made beforehand.
  home.service.setOrderCapacityThreshold(0, QStringLiteral("block"));
  CashierController& c = ticket();
  int asked = 0;
  std::optional<OrderCapacityConfirmation> question;
  // The callback captures by reference, which works because submit() waits until the submission
  // has ended.
  submit([&](OrderCapacityConfirmation confirmation) -> QCoro::Task<std::optional<QString>> {
    ++asked;
    question = confirmation;
    co_return QStringLiteral("  Kitchen has room  ");
  });
  ASSERT_EQ(asked, 1);
  EXPECT_EQ(question->mode, "block");
  EXPECT_TRUE(question->retryAt.has_value());
  const auto sent = creates();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  const Json second = body(sent[1]);
  // The reason is appended after the fields of the first body and arrives without its outer
  // blanks, while the first request went out without the field.
  EXPECT_EQ(keysOf(second).last(), "capacity_override_reason");
  EXPECT_EQ(second["capacity_override_reason"], "Kitchen has room");
  EXPECT_FALSE(body(sent[0]).contains("capacity_override_reason"));
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  EXPECT_TRUE(c.state().lines.isEmpty());
  EXPECT_FALSE(recordKey());
}

// Declining is the cashier's choice, not a failure: no second request, no error text, and the
// lines stay for another try. The record can go because the service held the order back.
TEST_F(CashierSubmissionTest, CapacityDeclinedRemovesTheRecordWithoutAnError) {
  home.service.setOrderCapacityThreshold(0);
  CashierController& c = ticket();
  submit([](OrderCapacityConfirmation) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  });
  EXPECT_EQ(creates().size(), 1);
  EXPECT_EQ(c.state().submitError, QString());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_EQ(c.state().lines.size(), 1);
  EXPECT_FALSE(recordKey());
  EXPECT_EQ(home.service.createdOrderCount(), 0);
}

// The order exists once the create has succeeded, so a refused coupon must not send the ticket
// back to an unsent state. The order is loaded and the error names the coupon's reason.
TEST_F(CashierSubmissionTest, ACouponRefusedAfterTheCreateLoadsTheOrderAndSaysSo) {
  CashierController& c = ticket();
  c.memberAndBill().selectMember(55, "M-55", "Lia", "gold", 10, 77, "Ten off", "TEN");
  ASSERT_EQ(c.state().memberCouponId, 77);
  home.service.scriptCouponRefusal(422, "COUPON_EXPIRED", "Coupon expired");
  submit();
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  const auto redeem = home.service.requestsTo("/v2/pos/member-coupons/77/redeem");
  ASSERT_EQ(redeem.size(), 1);
  // The redeem has a key of its own that ends with the coupon id.
  EXPECT_TRUE(redeem[0].header("Idempotency-Key").endsWith("-coupon-77"));
  // An id here means the ticket is now attached to the created order, so the next step continues
  // that order instead of creating another.
  EXPECT_GE(c.state().appendOrderId, 1);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_FALSE(c.state().submitting);
  EXPECT_EQ(c.state().submitError,
            posT(c.state().langCode, "member.coupon_apply_failed", {{"reason", "Coupon expired"}}));
  EXPECT_FALSE(recordKey());
}

// The record has to be proven readable before anything is sent. If its key reads back differently,
// a lost answer could not be recovered, so the submission stops locally.
TEST_F(CashierSubmissionTest, AFailingVaultReadBackSendsNothingAndLeavesNothingPending) {
  auto tampering = std::make_shared<TamperingVault>(home.platformSecrets);
  tampering->tamper = true;
  // The vault is set before ticket(), which starts the controller that uses it.
  vault = tampering;
  CashierController& c = ticket();
  submit();
  EXPECT_TRUE(creates().isEmpty());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  // The text is the one for a local failure, as the service was not asked at all.
  EXPECT_EQ(c.state().submitError,
            CashierOrderSubmissionState::localFailureNotice(c.state().langCode));
  EXPECT_FALSE(recordKey());
}

// Destroying the controller stands for the restart: what the next one knows must come from the
// database file and the secure store.
TEST_F(CashierSubmissionTest, ARestartRestoresTheTicketAndTheResendMakesOneOrder) {
  ticket();
  PosDoubleFault lost = PosDoubleFault::dropAfterActing();
  lost.times = 2;
  home.service.scriptFault("POST", kOrdersPath, lost);
  submit();
  ASSERT_TRUE(cashier->state().submissionRecoveryPending);
  // Copied now, to be compared with the resend of the new controller.
  const QByteArray key = creates()[0].header("Idempotency-Key");
  cashier.reset();

  CashierController& c = startCashier();
  // The restore runs during the start and reports submitting, so the state is not final before
  // that ends.
  ASSERT_TRUE(waitFor([&] { return !c.state().submitting; }));
  EXPECT_TRUE(c.state().submissionRecoveryPending);
  EXPECT_TRUE(c.state().ticketEditLocked());
  ASSERT_EQ(c.state().lines.size(), 1);
  EXPECT_EQ(c.state().selectedLineId, c.state().lines[0].id);
  EXPECT_EQ(c.state().submitError, CashierOrderSubmissionState::recoveryNotice(c.state().langCode));
  submit();
  const auto sent = creates();
  // Two creates before the restart and one after it; the double's list spans both controllers.
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent[2].header("Idempotency-Key"), key);
  EXPECT_EQ(sent[2].body, sent[0].body);
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierSubmissionTest, AnUnreadableRecordStaysLockedUntilASupervisedAbandon) {
  ticket();
  PosDoubleFault lost = PosDoubleFault::dropAfterActing();
  lost.times = 2;
  home.service.scriptFault("POST", kOrdersPath, lost);
  submit();
  ASSERT_TRUE(recordKey());
  cashier.reset();
  // The vault loses the record's keys.
  auto tampering = std::make_shared<TamperingVault>(home.platformSecrets);
  tampering->tamper = true;
  vault = tampering;
  // The store is dropped as well, so that the next start opens a new one over the tampering vault.
  recoveryStoreReset();

  CashierController& c = startCashier();
  ASSERT_TRUE(waitFor([&] { return !c.state().submitting; }));
  EXPECT_TRUE(c.state().submissionRecoveryPending);
  // The record is still found, but its content cannot be opened. The ticket stays locked because
  // an order may exist under its key, and here one does.
  EXPECT_TRUE(c.submission().recoveryUnreadable());
  EXPECT_EQ(c.state().submitError, CashierOrderSubmissionState::recoveryNotice(c.state().langCode));

  // The cashier cannot set it aside alone.
  EXPECT_TRUE(c.submission().abandonAvailable());
  EXPECT_FALSE(c.submission().resendAllowed());
  // The signed-in cashier holds the permission but cannot be their own supervisor.
  EXPECT_FALSE(await(c.submission().abandonSubmission(
      {QString::fromLatin1(PosServiceDouble::kStaffNo), {"order.create"}})));
  // Nor can a manager without the command's permission.
  EXPECT_FALSE(await(c.submission().abandonSubmission(
      {QString::fromLatin1(PosServiceDouble::kManagerStaffNo), {"order.view"}})));
  // Both refused attempts must leave the record where it was.
  EXPECT_TRUE(recordKey());
  ASSERT_TRUE(await(c.submission().abandonSubmission(
      {QString::fromLatin1(PosServiceDouble::kManagerStaffNo), {"order.create"}})));
  EXPECT_FALSE(recordKey());
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_FALSE(c.state().ticketEditLocked());
  // The row is kept under its abandoned key, with both staff numbers.
  std::function<std::vector<POSSubmissionRecovery>(PosSqlConnection&)> all =
      [](PosSqlConnection& sql) {
        return sql.selectRows<POSSubmissionRecovery>(QString(), std::vector<PosSqlValue>{});
      };
  const auto rows = await(database()->run(std::move(all)));
  // One row in the whole table: the abandon moved the record to another scope key instead of
  // deleting it or adding a copy.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].scopeKey, scope());
  EXPECT_TRUE(
      rows[0].sealedPayload.contains(QString::fromLatin1(PosServiceDouble::kManagerStaffNo)));
}

// The reason given at the capacity question is part of the request the service acted on, so
// every resend after lost answers, also after a restart, carries it byte for byte.
TEST_F(CashierSubmissionTest, ACapacityOverrideIsResentWithItsReasonAfterLostAnswers) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "after a restart" : "in the same session");
    cashier.reset();
    recoveryStoreReset();
    home.service.clearRequests();
    home.service.clearFaults();
    // The service lives on through both rounds, so counts are taken as differences from here.
    const int before = home.service.createdOrderCount();
    // Setting the threshold to the orders made so far holds the next one back in either round: 0
    // in the first, 1 in the second.
    home.service.setOrderCapacityThreshold(before, QStringLiteral("block"));
    CashierController* c = &ticket();
    submit(reasonThenLost(home.service, 2));
    auto sent = creates();
    // Held back, then sent with the reason and resent once: all under one key.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_FALSE(body(sent[0]).contains("capacity_override_reason"));
    EXPECT_EQ(body(sent[1])["capacity_override_reason"], "Kitchen has room");
    EXPECT_EQ(sent[2].body, sent[1].body);
    for (const PosDoubleRequest& request : sent)
      EXPECT_EQ(request.header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
    EXPECT_EQ(home.service.createdOrderCount() - before, 1);
    ASSERT_TRUE(c->state().submissionRecoveryPending);
    EXPECT_EQ(recordKey(), QString::fromLatin1(sent[0].header("Idempotency-Key")));

    if (restart) {
      cashier.reset();
      // Dropping the store too means the reason must be read back from the saved record, not from
      // memory.
      recoveryStoreReset();
      c = &startCashier();
      ASSERT_TRUE(waitFor([&] { return !c->state().submitting; }));
      ASSERT_TRUE(c->state().submissionRecoveryPending);
      ASSERT_EQ(c->state().lines.size(), 1);
    }
    // The saved request already contains the reason, so asking again would be wrong and fails the
    // test.
    submit(neverAsked());
    sent = creates();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[3].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[3].body, sent[1].body);
    EXPECT_EQ(home.service.createdOrderCount() - before, 1);
    EXPECT_FALSE(c->state().submissionRecoveryPending);
    EXPECT_TRUE(c->state().lines.isEmpty());
    EXPECT_FALSE(recordKey());
  }
  // Lifts the threshold again, so that later orders are not held back.
  home.service.setOrderCapacityThreshold(std::nullopt);
}

// After answers were lost, a definite refusal of the resend still proves nothing was made
// under the key (the service keeps no refusal): the submission ends as refused, its record
// set aside; every other answer keeps the ticket waiting, and a resend that did not end it
// lets a manager set it aside.
TEST_F(CashierSubmissionTest, AfterLostAnswersADefiniteRefusalEndsTheSubmission) {
  const auto refusal = [](int status, const char* code) {
    return PosDoubleFault::errorBody(
        status, QByteArray(R"({"code":")") + code + R"(","message":"Refused."})");
  };
  // ends says whether the answer settles that no order was made; the ticket lock, the record, the
  // abandon offer and the row set aside are all checked against it.
  struct Case {
    const char* name;
    PosDoubleFault fault;
    bool ends;
  };
  // The status alone does not decide. A 422 ends the submission with VALIDATION_ERROR but not with
  // IDEMPOTENCY_KEY_REUSED, and a 409 ends it with TABLE_SESSION_CLOSED but not with CONFLICT or
  // without a code.
  const Case cases[] = {
      {"403", refusal(403, "FORBIDDEN"), true},
      {"404", refusal(404, "NOT_FOUND"), true},
      {"422", refusal(422, "VALIDATION_ERROR"), true},
      {"400", refusal(400, "BAD_REQUEST"), true},
      {"409 with a business code", refusal(409, "TABLE_SESSION_CLOSED"), true},
      {"no answer", PosDoubleFault::closeWithoutAnswer(), false},
      {"408", refusal(408, "REQUEST_TIMEOUT"), false},
      {"500", refusal(500, "INTERNAL_ERROR"), false},
      {"503", refusal(503, "UNAVAILABLE"), false},
      {"429", refusal(429, "RATE_LIMITED"), false},
      {"a malformed answer", PosDoubleFault::malformedJson(), false},
      {"409 without a business code", refusal(409, "CONFLICT"), false},
      {"409 without any code", PosDoubleFault::errorBody(409, "{}"), false},
      {"409 still processing", refusal(409, "IDEMPOTENCY_REQUEST_PROCESSING"), false},
      {"422 key reused", refusal(422, "IDEMPOTENCY_KEY_REUSED"), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cashier.reset();
    home.service.clearRequests();
    home.service.clearFaults();
    const int before = home.service.createdOrderCount();
    CashierController& c = ticket();
    loseTwiceBeforeActing();
    ASSERT_TRUE(c.state().submissionRecoveryPending);
    // A first resend may still end it: no abandon yet.
    EXPECT_FALSE(c.submission().abandonAvailable());
    const QByteArray key = creates()[0].header("Idempotency-Key");

    PosDoubleFault fault = k.fault;
    fault.times = 2;  // the attempt's own resend after no answer included
    home.service.scriptFault("POST", kOrdersPath, fault);
    submit();
    home.service.clearFaults();
    // Covers the two lost requests and the new attempts together: none of them may change the key
    // or the body.
    for (const PosDoubleRequest& request : creates()) {
      EXPECT_EQ(request.header("Idempotency-Key"), key);
      EXPECT_EQ(request.body, creates()[0].body);
    }
    EXPECT_FALSE(c.state().submitting);
    EXPECT_EQ(c.state().submissionRecoveryPending, !k.ends);
    EXPECT_EQ(c.state().ticketEditLocked(), !k.ends);
    EXPECT_EQ(recordKey().has_value(), !k.ends);
    EXPECT_EQ(c.submission().abandonAvailable(), !k.ends);
    EXPECT_FALSE(c.state().submitError.isEmpty());
    EXPECT_EQ(c.state().lines.size(), 1);
    const auto aside = setAside(key);
    // An ended submission leaves one row under this key, with the status that ended it and the
    // cashier's number; a waiting one is still active and has none.
    ASSERT_EQ(aside.size(), k.ends ? 1u : 0u);
    if (k.ends) {
      const Json wrapped = Json::parse(aside[0].sealedPayload.toStdString());
      EXPECT_EQ(wrapped["status"], k.fault.status);
      EXPECT_EQ(wrapped["cashier_staff_no"], PosServiceDouble::kStaffNo);
    }
    // The losses came before the service acted and the later answers were faults, so no order may
    // exist yet.
    EXPECT_EQ(home.service.createdOrderCount(), before);

    // Either way the same ticket goes out again under the same key and body: one order.
    submit();
    // The refused ticket kept its key as well, so this last submit goes out like a recovery even
    // where the record had been set aside.
    const auto sent = creates();
    EXPECT_EQ(sent.last().header("Idempotency-Key"), key);
    EXPECT_EQ(sent.last().body, sent.first().body);
    EXPECT_EQ(home.service.createdOrderCount() - before, 1);
    EXPECT_FALSE(c.state().submissionRecoveryPending);
    EXPECT_TRUE(c.state().lines.isEmpty());
    EXPECT_FALSE(recordKey());
  }
}

// A resend whose answer never ends it (here the service keeps saying the key was used for
// another request) locks the ticket across restarts until a manager sets the readable record
// aside: the row is kept under its abandoned key with both staff numbers and the time.
TEST_F(CashierSubmissionTest, AReadableRecordThatNoResendEndsIsSetAsideByAManager) {
  CashierController* c = &ticket();
  loseTwiceBeforeActing();
  const QByteArray key = creates()[0].header("Idempotency-Key");
  PosDoubleFault reused = PosDoubleFault::errorBody(
      422, R"({"code":"IDEMPOTENCY_KEY_REUSED","message":"This idempotency key was used."})");
  // The fault has to last through the submits before and after the restart; clearFaults() ends it
  // further down.
  reused.times = -1;
  home.service.scriptFault("POST", kOrdersPath, reused);
  submit();
  EXPECT_TRUE(c->state().submissionRecoveryPending);
  // Both ways are open after a failed resend: the cashier may try again, or a manager may set the
  // record aside.
  EXPECT_TRUE(c->submission().abandonAvailable());
  EXPECT_TRUE(c->submission().resendAllowed());

  // After a restart the resend gets its chance again before a manager is asked.
  cashier.reset();
  c = &startCashier();
  ASSERT_TRUE(waitFor([&] { return !c->state().submitting; }));
  ASSERT_TRUE(c->state().submissionRecoveryPending);
  // The failed resend is not remembered across the restart, so even a manager with the permission
  // is refused until a new one has failed.
  EXPECT_FALSE(c->submission().abandonAvailable());
  EXPECT_FALSE(await(c->submission().abandonSubmission(
      {QString::fromLatin1(PosServiceDouble::kManagerStaffNo), {"order.create"}})));
  submit();
  ASSERT_TRUE(c->submission().abandonAvailable());
  // Taken a second early, so that the comparison still holds if the recorded time is slightly
  // coarser than this clock.
  const QDateTime asked = QDateTime::currentDateTimeUtc().addSecs(-1);
  ASSERT_TRUE(await(c->submission().abandonSubmission(
      {QString::fromLatin1(PosServiceDouble::kManagerStaffNo), {"order.create"}})));
  home.service.clearFaults();
  EXPECT_FALSE(recordKey());
  EXPECT_FALSE(c->state().submissionRecoveryPending);
  EXPECT_FALSE(c->state().ticketEditLocked());
  // The abandon empties the ticket too, unlike a definite refusal, which keeps its lines.
  EXPECT_TRUE(c->state().lines.isEmpty());
  const auto aside = setAside(key);
  ASSERT_EQ(aside.size(), 1u);
  const Json wrapped = Json::parse(aside[0].sealedPayload.toStdString());
  EXPECT_EQ(wrapped["manager_staff_no"], PosServiceDouble::kManagerStaffNo);
  EXPECT_EQ(wrapped["cashier_staff_no"], PosServiceDouble::kStaffNo);
  const auto at = QDateTime::fromString(
      QString::fromStdString(wrapped["abandoned_at"].get<std::string>()), Qt::ISODateWithMs);
  EXPECT_GE(at, asked);
  EXPECT_EQ(home.service.createdOrderCount(), 0);
}

// One staff member's unconfirmed record locks the ticket of whoever signs in next on the
// terminal: they see it, locked, and may ask a manager to set it aside; only its owner
// resends it.
TEST_F(CashierSubmissionTest, AnotherStaffMembersRecordIsShownAndOnlyItsOwnerResendsIt) {
  // A fixed owner of 64 characters, the length of a resolved one, that differs from the owner the
  // profile gives.
  const SubmissionRecoveryOwnerResolver first = [](std::shared_ptr<const PosApiClient>, qint64) {
    return fixedOwner(QString(64, 'e'));
  };
  // Set before ticket() starts the controller, so that the record is filed under this owner.
  ownerResolver = first;
  CashierController* c = &ticket();
  loseTwiceBeforeActing();
  const QByteArray key = creates()[0].header("Idempotency-Key");
  ASSERT_TRUE(recordKey());

  // Someone else on the terminal: the owner read from the profile is another one.
  cashier.reset();
  ownerResolver = nullptr;
  c = &startCashier();
  ASSERT_TRUE(waitFor([&] { return !c->state().submitting; }));
  EXPECT_TRUE(c->state().submissionRecoveryPending);
  EXPECT_TRUE(c->state().ticketEditLocked());
  ASSERT_EQ(c->state().lines.size(), 1);
  EXPECT_EQ(c->state().lines[0].menuItemId, 11);
  EXPECT_EQ(c->state().submitError,
            CashierOrderSubmissionState::foreignRecordNotice(c->state().langCode));
  // The wrong owner may not resend but can have the record set aside right away, as waiting for a
  // failed resend would leave them locked for good.
  EXPECT_FALSE(c->submission().resendAllowed());
  EXPECT_TRUE(c->submission().abandonAvailable());
  // Nothing goes out from here.
  submit();
  // Still the two lost creates: submit() returned without sending.
  EXPECT_EQ(creates().size(), 2);
  EXPECT_TRUE(c->state().submissionRecoveryPending);
  EXPECT_TRUE(recordKey());

  // Its owner comes back and resends it: one order.
  cashier.reset();
  ownerResolver = first;
  c = &startCashier();
  ASSERT_TRUE(waitFor([&] { return !c->state().submitting; }));
  EXPECT_TRUE(c->submission().resendAllowed());
  // For the owner the normal rule is back, and a resend has to fail before a manager can be asked.
  EXPECT_FALSE(c->submission().abandonAvailable());
  submit();
  ASSERT_EQ(creates().size(), 3);
  EXPECT_EQ(creates()[2].header("Idempotency-Key"), key);
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  EXPECT_FALSE(recordKey());

  // Another owner's record once more, now set aside by a manager for the one signed in.
  cashier.reset();
  c = &ticket();
  loseTwiceBeforeActing();
  // The list also holds the three creates of the first part, so the newest request is the one with
  // the new key.
  const QByteArray second = creates().last().header("Idempotency-Key");
  cashier.reset();
  ownerResolver = nullptr;
  c = &startCashier();
  ASSERT_TRUE(waitFor([&] { return !c->state().submitting; }));
  ASSERT_TRUE(c->submission().abandonAvailable());
  ASSERT_TRUE(await(c->submission().abandonSubmission(
      {QString::fromLatin1(PosServiceDouble::kManagerStaffNo), {"order.create"}})));
  EXPECT_FALSE(recordKey());
  EXPECT_FALSE(c->state().ticketEditLocked());
  const auto aside = setAside(second);
  ASSERT_EQ(aside.size(), 1u);
  // Setting the record aside keeps the original owner, not the person who was signed in at the
  // time.
  EXPECT_EQ(aside[0].ownerScope, QString(64, 'e'));
  // The second ticket was lost before the service acted and then abandoned, so the first order is
  // still the sole one.
  EXPECT_EQ(home.service.createdOrderCount(), 1);
}

// The owner is derived from the staff profile, so a profile that does not fit this terminal and
// restaurant must give an error rather than some owner.
TEST_F(CashierSubmissionTest, TheOwnerIsReadFromAnActiveStaffProfileOfThisTerminal) {
  const std::shared_ptr<const PosApiClient> client = session->apiClient();
  const QString owner =
      await(resolveSubmissionRecoveryOwner(client, PosServiceDouble::kRestaurantId));
  // The result is a string of 64 lower-case hex digits, so no plain staff id appears in the
  // record.
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[a-f0-9]{64}"))
                  .match(owner)
                  .hasMatch());
  struct Case {
    const char* name;
    const char* part;
    const char* json;
  };
  // Each entry spoils one fact and keeps the rest valid. The id 1.0 equals 1 as a number but is
  // refused, as the profile must hold an integer.
  const Case cases[] = {
      {"an inactive staff member", "staff", R"({"id":1,"status":"inactive","restaurant_id":1})"},
      {"a staff id that is no integer", "staff",
       R"({"id":1.0,"status":"active","restaurant_id":1})"},
      {"staff of another restaurant", "staff", R"({"id":1,"status":"active","restaurant_id":2})"},
      {"another terminal", "terminal", R"({"id":8,"restaurant_id":1})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Removes the part of the previous case, so that the one under test is alone in causing the
    // error.
    home.service.clearProfileParts();
    home.service.setProfilePart(k.part, k.json);
    try {
      await(resolveSubmissionRecoveryOwner(client, PosServiceDouble::kRestaurantId));
      ADD_FAILURE() << "accepted";
    } catch (const PosFormatError& error) {
      EXPECT_EQ(error.message(), "Original submission identity mismatch");
    }
  }
  // Without a restaurant id there is no scope to file a record under, and the function throws
  // instead of making up a key.
  try {
    submissionRecoveryScope(*client, 0);
    ADD_FAILURE() << "accepted";
  } catch (const PosStateError& error) {
    EXPECT_EQ(error.message(), "Original submission terminal scope unavailable");
  }
}

// A terminal killed mid-submission: the next start restores the ticket locked and the resend
// under the same key and body makes one order; then the record and its vault keys are gone.
TEST_F(CashierSubmissionTest, ATerminalKilledMidSubmissionResendsTheOriginalAfterTheRestart) {
  struct Case {
    const char* name;
    std::optional<PosDoubleFault> fault;
    int ordersBeforeRestart;
    const char* mode;    // the helper's third argument; empty: none
    const char* killAt;  // what the helper prints before it is killed; null: the create arriving
  };
  // The kills fall at three points: the request open and not acted on, the order made with its
  // answer lost, and the answer received but the record not completed. Only the first leaves no
  // order before the restart.
  const Case cases[] = {
      {"record prepared, the request never acted on", PosDoubleFault::stall(), 0, "", nullptr},
      {"the create acted on, its answer dropped", PosDoubleFault::dropAfterActing(), 1, "",
       nullptr},
      {"the create answered, the terminal killed before its completion", std::nullopt, 1,
       "stall-completion", "completing"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cashier.reset();
    home.service.clearRequests();
    home.service.clearFaults();
    if (k.fault) home.service.scriptFault("POST", kOrdersPath, *k.fault);
    const int ordersBefore = home.service.createdOrderCount();
    test::CrashChild child;
    // The child works on the same home and the same double as the test, which is how its record
    // and its request can be seen here.
    QStringList arguments{home.home.path(), home.service.baseUrl()};
    if (*k.mode) arguments << QString::fromLatin1(k.mode);
    ASSERT_TRUE(child.start(QStringLiteral(CASHIER_SUBMISSION_CRASH_HELPER), arguments));
    // Waits for the kill point itself: the helper's printed word where there is one, otherwise the
    // arrival of the create. A fixed pause could kill the child before its request was sent.
    ASSERT_TRUE(waitFor(
        [&] { return k.killAt ? child.collect().contains(k.killAt) : creates().size() == 1; },
        15000))
        << child.diagnostics();
    child.kill();
    ASSERT_EQ(child.process().state(), QProcess::NotRunning);
    EXPECT_EQ(child.process().exitStatus(), QProcess::CrashExit);
    // The helper prints this after its submission returns, so its absence shows that the kill came
    // in the middle.
    EXPECT_FALSE(child.output().contains("answered"));
    ASSERT_EQ(creates().size(), 1);
    EXPECT_EQ(home.service.createdOrderCount() - ordersBefore, k.ordersBeforeRestart);
    home.service.clearFaults();

    // Opens the store afresh, so that what is read next is what the child left in the files.
    recoveryStoreReset();
    // Reads through the journal without the cipher, because the test needs the sealed envelope as
    // it lies in the row.
    const auto row =
        await(std::make_shared<SqlSubmissionRecoveryJournal>(database())->read(scope()));
    ASSERT_TRUE(row);
    const QByteArray key = creates()[0].header("Idempotency-Key");
    EXPECT_EQ(row->commandKey, QString::fromLatin1(key));
    // Collected before the resend, which removes the row and with it the list of keys that must be
    // gone from the vault at the end.
    QStringList vaultKeys;
    const Json envelope = Json::parse(row->sealedPayload.toStdString());
    for (const auto& chunk : envelope["chunks"])
      vaultKeys << "quorvane.collection-key.v1." +
                       QString::fromStdString(chunk["key"].get<std::string>());
    ASSERT_FALSE(vaultKeys.isEmpty());

    CashierController& c = startCashier();
    ASSERT_TRUE(waitFor([&] { return !c.state().submitting; }));
    EXPECT_TRUE(c.state().submissionRecoveryPending);
    EXPECT_TRUE(c.state().ticketEditLocked());
    ASSERT_EQ(c.state().lines.size(), 1);
    // The helper adds one espresso, whereas ticket() makes a quantity of 2, so this line can only
    // be the child's.
    EXPECT_EQ(c.state().lines[0].quantity, 1);
    EXPECT_EQ(c.state().selectedLineId, c.state().lines[0].id);
    EXPECT_EQ(c.state().submitError,
              CashierOrderSubmissionState::recoveryNotice(c.state().langCode));
    submit();
    const auto sent = creates();
    // One create from the child and one from here.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].header("Idempotency-Key"), key);
    EXPECT_EQ(sent[1].body, sent[0].body);
    // The same total in the three cases: the resend makes the order in the first, and finds the
    // existing one in the others.
    EXPECT_EQ(home.service.createdOrderCount() - ordersBefore, 1);
    EXPECT_FALSE(c.state().submissionRecoveryPending);
    EXPECT_TRUE(c.state().lines.isEmpty());
    EXPECT_FALSE(recordKey());
    // Checked in the platform store itself: a completed record must not leave its keys behind.
    for (const QString& vaultKey : vaultKeys)
      EXPECT_FALSE(await(home.platformSecrets->containsKey(vaultKey))) << vaultKey.toStdString();
  }
}

}  // namespace
}  // namespace pos::cashier_test
