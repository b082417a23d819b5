// The checkout repository over real HTTP against the service double: how each failure is
// classified, what the bill adjustment guard holds back, what each write sends, and a payment
// whose answer is lost and found again by its key.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/test_database.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using test::run;

using test::kBills;

// Each test gets its own folder, database, client and repository. The database holds the
// adjustment rows that the guard reads; orders, bills and payments live in the service double.
class CheckoutRepositoryTest : public test::DoubleFixture {
 protected:
  void SetUp() override {
    // Runs first, because the client and the scope below are built from the double's base URL.
    DoubleFixture::SetUp();
    ASSERT_TRUE(dir_.isValid());
    database_ = test::openTestDatabase(dir_);
    // Long enough for a held request to wait while the test looks at what else was asked.
    PosApiClientOptions options = test::shortOptions();
    options.receiveTimeout = std::chrono::milliseconds(5000);
    client_ = std::make_shared<const PosApiClient>(PosApiClient::forBaseUrl(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
        QString::fromLatin1(PosServiceDouble::kTerminalToken),
        QString::fromLatin1(PosServiceDouble::kStaffSessionToken), options));
    // Restaurant 1 and terminal 7 are the same ids the tests pass to refund contexts and
    // collection requests. Changing them here alone would put the commands in another scope.
    scope_ = RefundCommandContext::scopeKeyFor(service.baseUrl(), 1, 7);
    // Last, because make() takes over the client and the database as they are at this moment.
    repository_ = make();
  }

  // The guard's scope callback captures the fixture, so a repository made here must not be used
  // after the test has ended.
  std::shared_ptr<ApiCheckoutRepository> make() {
    ApiCheckoutRepositoryParts parts;
    parts.client = client_;
    parts.currency = QStringLiteral("EUR");
    parts.guard = std::make_shared<const BillAdjustmentRecoveryGuard>(
        std::make_shared<SqlBillAdjustmentRowLookup>(database_),
        [this]() -> std::optional<QString> {
          // Read at each guarded call, so a test can take the scope away after the repository was
          // built.
          if (!scopeKnown_) return std::nullopt;
          return scope_;
        });
    parts.refunds = std::make_shared<const test::FakeRefundMapping>();
    parts.adjustmentReceipts = std::make_shared<const test::FakeAdjustmentReceipts>();
    return std::make_shared<ApiCheckoutRepository>(std::move(parts));
  }

  void putOrder(qint64 id, qint64 total = 1250, const char* extra = "") {
    // `extra` follows the last member and must start with a comma. A fatal assertion here ends
    // only this helper, not the test that called it.
    ASSERT_TRUE(service.putOrder(QStringLiteral(R"({"id":%1,"order_no":"A%1","status":"accepted",)"
                                                R"("currency":"EUR","total_minor":%2%3})")
                                     .arg(id)
                                     .arg(total)
                                     .arg(QLatin1String(extra))
                                     .toUtf8()));
  }
  // Opened through the client, so the double hands out the id. Payments need this id: a command
  // with another shift is not accepted.
  qint64 openShift() {
    const Json answer = run(client_->openShift(QStringLiteral("pos-shift-open-t"), 10000, Json()));
    return answer["shift"]["id"].get<qint64>();
  }
  // Writes the journal row directly. The command text is only "{}", so the guard has to decide
  // from the row's columns and not from a readable command. The command key is fixed, so this
  // plants one row per test.
  void unresolvedAdjustment(qint64 orderId, qint64 billId) {
    // Copied so that the statement run by the database holds its own text instead of reaching back
    // into the fixture.
    const QString scope = scope_;
    run(database_->run([scope, orderId, billId](PosSqlConnection& c) {
      c.execute(QStringLiteral("INSERT INTO pos_bill_adjustment_commands (command_key, scope_key, "
                               "active_order, active_bill, order_id, bill_id, command_json, "
                               "created_at) VALUES ('adj-1', ?, ?, ?, ?, ?, '{}', 1700000000)"),
                {scope, scope + ":" + QString::number(orderId),
                 scope + ":" + QString::number(billId), orderId, billId});
    }));
  }
  // Keeps the money of billCommand: 1250 in cash with 2000 received. The scope is the fixture's,
  // so the guard and the journal key agree.
  CollectionCommand commandFor(qint64 orderId, qint64 billId, qint64 shiftId, const QString& key) {
    CollectionCommand command = test::billCommand(key, scope_);
    command.orderId = orderId;
    command.billId = billId;
    command.shiftId = shiftId;
    return command;
  }

  // Declared before the database: members are destroyed in reverse order, so the fixture lets go
  // of the database before the folder is removed.
  QTemporaryDir dir_;
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<const PosApiClient> client_;
  QString scope_;
  bool scopeKnown_ = true;
  std::shared_ptr<ApiCheckoutRepository> repository_;
};

template <class T>
const CheckoutFailure& failureOf(const CheckoutResult<T>& result) {
  // Returned when the result is a success, so that the test fails on the expectation below instead
  // of following a null pointer. It is static because a reference to it leaves the function.
  static const CheckoutFailure kNone(CheckoutFailureKind::unknown, "NO_FAILURE", "");
  EXPECT_FALSE(result.isSuccess());
  // The reference points into `result`. With a temporary, as in failureOf(run(...)).code(), it is
  // valid only until the end of that statement, so it must not be stored.
  return result.failure() ? *result.failure() : kNone;
}

// One fault is given to a write and to a read. The write becomes reconciliationRequired where the
// service may have acted: no answer, a 5xx, a 408, or a 409 without a definite code. A read
// changes nothing, so the same faults are a plain rejection or a network failure.
TEST_F(CheckoutRepositoryTest, FailureKindsOfWritesAndReads) {
  using K = CheckoutFailureKind;
  // Some rows show which part of an answer wins. With 401 the status decides, even beside
  // IDEMPOTENCY_CONFLICT; SHIFT_NOT_OPEN decides under 400 as well as 409; and 409 with
  // BILL_NOT_PAYABLE is a definite refusal, although a bare 409 is not.
  struct Case {
    int status;  // 0: the connection closes without an answer
    const char* body;
    K ambiguousWrite;
    K read;
  } cases[] = {
      {409, R"({"code":"IDEMPOTENCY_CONFLICT"})", K::reconciliationRequired, K::rejected},
      {409, R"({"code":"IDEMPOTENCY_REQUEST_PROCESSING"})", K::reconciliationRequired, K::rejected},
      {409, R"({"code":"PAYMENT_COLLECTION_CONTEXT_CHANGED"})", K::reconciliationRequired,
       K::rejected},
      {409, R"({"message":"busy"})", K::reconciliationRequired, K::rejected},
      {409, "not json", K::reconciliationRequired, K::rejected},
      {409, R"({"code":"BILL_NOT_PAYABLE"})", K::rejected, K::rejected},
      {422, R"({"code":"IDEMPOTENCY_KEY_REUSED"})", K::reconciliationRequired, K::validation},
      {422, R"({"code":"VALIDATION_ERROR"})", K::validation, K::validation},
      {400, R"({"code":"SHIFT_NOT_OPEN"})", K::shiftRequired, K::shiftRequired},
      {409, R"({"code":"SHIFT_NOT_OPEN"})", K::shiftRequired, K::shiftRequired},
      {401, R"({"code":"IDEMPOTENCY_CONFLICT"})", K::unauthenticated, K::unauthenticated},
      {403, R"({"code":"PERMISSION_DENIED"})", K::forbidden, K::forbidden},
      {404, R"({"code":"ORDER_NOT_FOUND"})", K::rejected, K::rejected},
      {408, R"({"code":"REQUEST_TIMEOUT"})", K::reconciliationRequired, K::rejected},
      {500, R"({"code":"INTERNAL"})", K::reconciliationRequired, K::rejected},
      {503, "", K::reconciliationRequired, K::rejected},
      {0, "", K::reconciliationRequired, K::network},
  };
  for (const Case& c : cases) {
    const auto fault = c.status == 0 ? PosDoubleFault::closeWithoutAnswer()
                                     : PosDoubleFault::errorBody(c.status, c.body);
    // Both paths are scripted again in each pass, so the write and the read of one row meet the
    // same fault.
    service.scriptFault("POST", kBills, fault);
    service.scriptFault("GET", kBills + "/5", fault);
    // Order 42 was never put into the double: the scripted fault alone determines the outcome.
    const auto written = run(repository_->createBill("pos-bill-create-1", 42, std::nullopt));
    const auto read = run(repository_->getBill(5));
    const std::string name = std::to_string(c.status) + " " + c.body;
    EXPECT_EQ(failureOf(written).kind(), c.ambiguousWrite) << name;
    EXPECT_EQ(failureOf(read).kind(), c.read) << name;
    // A connection closed without an answer is reported as status 0, which is why the last row can
    // use 0 for it.
    EXPECT_EQ(failureOf(read).httpStatus(), c.status) << name;
    // The failure carries the session scope of the client that asked, so a late 401 can be matched
    // to the session it belongs to.
    EXPECT_EQ(failureOf(read).sessionScope(), client_->requestSessionScope()) << name;
  }
  service.clearFaults();
}

// A success status with a body that cannot be read. For the order read it is an unknown failure;
// for the bill it needs reconciling, because a 201 means the bill may exist although its answer is
// useless.
TEST_F(CheckoutRepositoryTest, UnreadableAnswers) {
  service.scriptFault("GET", "/v2/pos/orders/42",
                      PosDoubleFault::errorBody(200, R"({"id":42,"bill_facts":{"id":5}})"));
  service.scriptFault("POST", kBills, PosDoubleFault::errorBody(201, R"({"items":7})"));
  const auto order = run(repository_->getOrder(42));
  EXPECT_EQ(failureOf(order).kind(), CheckoutFailureKind::unknown);
  EXPECT_EQ(failureOf(order).code(), "POS_RESPONSE_INVALID");
  EXPECT_EQ(failureOf(order).messageKey(), "settlement.submit_failed");
  // The status was 200, but the failure is about the content, so no HTTP status is reported.
  EXPECT_FALSE(failureOf(order).httpStatus());
  const auto bill = run(repository_->createBill("pos-bill-create-1", 42, std::nullopt));
  EXPECT_EQ(failureOf(bill).kind(), CheckoutFailureKind::reconciliationRequired);
  EXPECT_EQ(failureOf(bill).code(), "POS_RESPONSE_INVALID");
}

TEST_F(CheckoutRepositoryTest, AnUnresolvedAdjustmentHoldsBackTheWritesOfItsOrder) {
  putOrder(42);
  // Bill 70 exists only in this local row. That is enough, since the guarded calls must stop
  // before the service is asked.
  unresolvedAdjustment(42, 70);
  const auto created = run(repository_->createBill("pos-bill-create-1", 42, std::nullopt));
  EXPECT_EQ(failureOf(created).kind(), CheckoutFailureKind::reconciliationRequired);
  EXPECT_EQ(failureOf(created).code(), "BILL_ADJUSTMENT_UNCONFIRMED");
  EXPECT_EQ(failureOf(created).messageKey(), "bill_adjustment.unconfirmed");
  // This call names no order: the guard has to find the row by its bill id.
  const auto printed = run(repository_->printGuestCheck(70));
  EXPECT_EQ(failureOf(printed).code(), "BILL_ADJUSTMENT_UNCONFIRMED");
  // Shows that the refusal is local. An error from the service with the same code would leave a
  // request here.
  EXPECT_TRUE(service.requestsTo(kBills).isEmpty());
  EXPECT_TRUE(service.requestsTo(kBills + "/70/guest-check-prints").isEmpty());
  // Reads are not held back, so the terminal can still show the order while the adjustment is
  // unresolved.
  const auto order = run(repository_->getOrder(42));
  ASSERT_TRUE(order.isSuccess());
  EXPECT_EQ(order.value().orderNo, "A42");
  // Another order is not held back.
  putOrder(43);
  EXPECT_TRUE(run(repository_->createBill("pos-bill-create-2", 43, std::nullopt)).isSuccess());
}

// Without a scope the guard cannot look up adjustments, so it refuses as if one were unresolved
// instead of letting the write through. The payment, the merge and the change of payers each have
// to ask it.
TEST_F(CheckoutRepositoryTest, WithoutACommandScopeEveryGuardedWriteIsRefused) {
  scopeKnown_ = false;
  putOrder(42);
  const CollectionRequest request =
      CollectionRequest::original(commandFor(42, 70, 9, "pos-payment-create-1"), std::nullopt, 7);
  EXPECT_EQ(failureOf(run(repository_->createOriginalPayment(request))).code(),
            "BILL_ADJUSTMENT_UNCONFIRMED");
  EXPECT_EQ(failureOf(run(repository_->mergeBills("k", "r", {71}, 70))).code(),
            "BILL_ADJUSTMENT_UNCONFIRMED");
  EXPECT_EQ(failureOf(run(repository_->replacePayers(70, "k", {}, "by_amount"))).code(),
            "BILL_ADJUSTMENT_UNCONFIRMED");
  // Checked before the read below, which does make a request. putOrder fills the double directly
  // and leaves none.
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_TRUE(run(repository_->getOrder(42)).isSuccess());
}

TEST_F(CheckoutRepositoryTest, WhatTheWritesSend) {
  putOrder(42);
  // Order 44 belongs to party 12, so its bill can be asked for by party.
  putOrder(44, 800, R"(,"table_session_party_id":12)");
  ASSERT_TRUE(run(repository_->createBill("pos-bill-create-1", 42, std::nullopt)).isSuccess());
  ASSERT_TRUE(run(repository_->createBill("pos-bill-create-2", 44, 12)).isSuccess());
  const auto created = service.requestsTo(kBills);
  ASSERT_EQ(created.size(), 2);
  EXPECT_EQ(created[0].body, R"({"order_ids":[42]})");
  EXPECT_EQ(created[0].header("Idempotency-Key"), "pos-bill-create-1");
  // With a party the order list is sent empty, although the call also names order 44: the party is
  // the target of the bill.
  EXPECT_EQ(created[1].body, R"({"order_ids":[],"table_session_party_id":12})");

  // The bill is listed on its order.
  const auto order = run(repository_->getOrder(42));
  ASSERT_TRUE(order.isSuccess());
  ASSERT_EQ(order.value().activeBillIds.size(), 1);
  const qint64 billId = order.value().activeBillIds[0];

  const auto jobs = run(repository_->printGuestCheck(billId));
  ASSERT_TRUE(jobs.isSuccess());
  EXPECT_EQ(jobs.value(), 1);
  service.scriptFault("POST", kBills + "/" + QString::number(billId) + "/guest-check-prints",
                      PosDoubleFault::errorBody(200, "{}"));
  // An answer without any jobs is still a success, with a count of 0.
  EXPECT_EQ(run(repository_->printGuestCheck(billId)).value(), 0);

  const CheckoutBill bill = run(repository_->getBill(billId)).value();
  // Quantities are in thousandths: 750 is sent as "0.75", and 750 + 250 = 1000 shares out one
  // whole item. The guest id 0 of the second group means no guest.
  const auto family =
      run(repository_->splitGroups(billId,
                                   {{"orderer", "Ana", 5, {{bill.items[0].id, 750}}},
                                    {"shared", "Rest", 0, {{bill.items[0].id, 250}}}},
                                   "pos-bill-split-1", SplitCheckoutMode::byOrderer));
  ASSERT_TRUE(family.isSuccess());
  EXPECT_EQ(family.value().rootBillId, billId);
  EXPECT_EQ(family.value().bills.size(), 2);  // the root keeps the last group
  // Read straight after the split, because the next call would replace the last request.
  const Json sent = test::bodyOf(service.lastRequest());
  EXPECT_EQ(sent["split_mode"], "by_orderer");
  EXPECT_EQ(sent["groups"][0]["items"][0]["quantity"], "0.75");
  EXPECT_EQ(sent["groups"][0]["ordered_by_guest_identity_id"], 5);
  // A guest id of 0 is left out of the body, not sent as 0.
  EXPECT_FALSE(sent["groups"][1].contains("ordered_by_guest_identity_id"));
}

// The same lost answer is classified by the write it belongs to. Replacing the payers sets the
// whole list and can be asked again, so it is a network failure; a split may already have created
// bills, so it needs reconciling.
TEST_F(CheckoutRepositoryTest, LostAnswersOfPayersAndSplits) {
  putOrder(42);
  const qint64 billId =
      run(repository_->createBill("pos-bill-create-1", 42, std::nullopt)).value().id;
  const QString path = kBills + "/" + QString::number(billId);
  service.scriptFault("PUT", path + "/payers", PosDoubleFault::closeWithoutAnswer());
  service.scriptFault("POST", path + "/split-groups", PosDoubleFault::closeWithoutAnswer());
  EXPECT_EQ(
      failureOf(run(repository_->replacePayers(billId, "k1", {{"Ana", 1250}}, "by_amount"))).kind(),
      CheckoutFailureKind::network);
  EXPECT_EQ(
      failureOf(run(repository_->splitGroups(billId, {}, "k2", SplitCheckoutMode::equal))).kind(),
      CheckoutFailureKind::reconciliationRequired);
  // The fault was spent on the first attempt, so this one reaches the double. The new shares add
  // up to the bill's total: 1000 + 250 = 1250.
  const auto payers =
      run(repository_->replacePayers(billId, "k1", {{"Ana", 1000}, {"Bea", 250}}, "by_amount"));
  ASSERT_TRUE(payers.isSuccess());
  EXPECT_EQ(payers.value().payers.size(), 2);
}

TEST_F(CheckoutRepositoryTest, CollectionLookupAnswers) {
  const auto none =
      run(repository_->getCollectionCommand(70, "pos-payment-create-1", std::nullopt));
  ASSERT_TRUE(none.isSuccess());
  // A key the service does not know is a success with no value. A caller must tell this from a
  // failure, which says nothing about whether a payment exists.
  EXPECT_FALSE(none.value());
  const auto asked = service.lastRequest();
  EXPECT_EQ(asked.header("Idempotency-Key"), "pos-payment-create-1");
  EXPECT_EQ(asked.queryValue("bill_id"), "70");
  // The source that was not given is left out of the query, so the service sees one target.
  EXPECT_FALSE(asked.hasQuery("order_id"));

  // An empty object is not the same as "no such command": the lookup must not take a missing
  // member for the absence of a payment.
  service.scriptFault("GET", "/v2/pos/payment-collection-commands",
                      PosDoubleFault::errorBody(200, "{}"));
  const auto missing = run(repository_->getCollectionCommand(70, "pos-payment-create-1", 3));
  EXPECT_EQ(failureOf(missing).kind(), CheckoutFailureKind::unknown);
  EXPECT_EQ(failureOf(missing).code(), "POS_RESPONSE_INVALID");
  EXPECT_EQ(service.lastRequest().queryValue("settlement_bill_payer_id"), "3");
}

// A source is either a bill or an order, with 0 meaning none, and a payer belongs to a bill. The
// three calls break this in turn: bill 70 with order 42, payer 3 on an order, and a lookup naming
// both.
TEST_F(CheckoutRepositoryTest, PreviewSourcesAreCheckedBeforeSending) {
  const auto both = run(repository_->previewPayment(70, 42, std::nullopt, 1, 0));
  const auto orderPayer = run(repository_->previewPayment(0, 42, 3, 1, 0));
  const auto lookup = run(repository_->getCollectionCommand(70, "k", std::nullopt, 42));
  for (const auto* failure : {both.failure(), orderPayer.failure(), lookup.failure()}) {
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), CheckoutFailureKind::unknown);
    EXPECT_EQ(failure->code(), "POS_RESPONSE_INVALID");
  }
  // The refusals are made on the terminal, so a request with a mixed source never leaves it.
  EXPECT_TRUE(service.requests().isEmpty());
}

// Follows one payment through preview, a lost answer, the lookup by key, a replay and a second
// attempt. The amounts are 1250 for the meal and 150 for the tip, 1400 in all; with 2000 received
// the change is 600.
TEST_F(CheckoutRepositoryTest, APaymentWhoseAnswerIsLostIsFoundByItsKey) {
  putOrder(42);
  const qint64 shiftId = openShift();
  const qint64 billId =
      run(repository_->createBill("pos-bill-create-1", 42, std::nullopt)).value().id;
  const auto methods = run(repository_->listPaymentMethods());
  ASSERT_TRUE(methods.isSuccess());
  ASSERT_EQ(methods.value().size(), 4);
  EXPECT_TRUE(methods.value()[0].tippingAvailable);
  EXPECT_FALSE(methods.value()[1].tippingAvailable);

  // The arguments are bill, order (0 for none), payer, method and tip.
  const auto preview = run(repository_->previewPayment(billId, 0, std::nullopt, 1, 150));
  ASSERT_TRUE(preview.isSuccess());
  EXPECT_EQ(preview.value().mealAmountMinor, 1250);
  EXPECT_EQ(preview.value().amountMinor, 1400);
  // Matched against the meal amount of 1250, not against the 1400 that includes the tip.
  EXPECT_TRUE(preview.value().matchesTarget(billId, "EUR", 1250, methods.value()[0]));
  // A preview records nothing, so it carries no idempotency key.
  EXPECT_FALSE(service.lastRequest().hasHeader("Idempotency-Key"));

  CollectionCommand command = commandFor(42, billId, shiftId, "pos-payment-create-1");
  // The amount includes the tip. Tip and money contract are set together, as a tipped command
  // needs both.
  command.amountMinor = 1400;
  command.tipAmountMinor = 150;
  command.moneyContract = "tips_v1";
  command.receivedAmountMinor = 2000;
  const CollectionRequest request = CollectionRequest::original(command, std::nullopt, 7);
  // The double records the payment and then drops the connection, so the terminal sees a failure
  // although the money was taken.
  service.scriptFault("POST", "/v2/pos/payment-transactions", PosDoubleFault::dropAfterActing());
  const auto lost = run(repository_->createOriginalPayment(request));
  EXPECT_EQ(failureOf(lost).kind(), CheckoutFailureKind::reconciliationRequired);

  // Uses the command's own key. This is the step that settles the unknown outcome without paying
  // again.
  const auto found = run(repository_->getCollectionCommand(billId, command.key, std::nullopt));
  ASSERT_TRUE(found.isSuccess());
  ASSERT_TRUE(found.value());
  // The command is compared with the receipt that was found, so that a payment which differs from
  // what was asked is not taken for this one.
  EXPECT_TRUE(command.matches(*found.value()));
  EXPECT_EQ(found.value()->changeDueMinor, 600);
  // The same request under the same key is answered with the same payment, not a second one.
  const auto replayed = run(repository_->createOriginalPayment(request));
  ASSERT_TRUE(replayed.isSuccess());
  EXPECT_EQ(replayed.value().id, found.value()->id);
  // The double received the payment twice but acted once; counting requests instead would give 2.
  EXPECT_EQ(service.actedCount("/v2/pos/payment-transactions"), 1);
  EXPECT_EQ(test::bodyOf(service.requestsTo("/v2/pos/payment-transactions").back()),
            request.body());
  EXPECT_EQ(run(repository_->getBill(billId)).value().status, "paid");
  // Paid in full: the same payment once more is a definite refusal under a new key.
  const CollectionRequest again = CollectionRequest::original(
      commandFor(42, billId, shiftId, "pos-payment-create-2"), std::nullopt, 7);
  EXPECT_EQ(failureOf(run(repository_->createOriginalPayment(again))).code(), "BILL_NOT_PAYABLE");
}

TEST_F(CheckoutRepositoryTest, AWalletPaymentStaysPendingWithItsCode) {
  putOrder(42);
  const qint64 shiftId = openShift();
  // The order itself is the target here, so no bill is created first.
  CollectionCommand command = test::orderCommand("pos-payment-create-w", scope_);
  command.shiftId = shiftId;
  command.method = test::walletMethod();
  // No cash is handed over with an online method, so the received amount is removed from the
  // shared command.
  command.receivedAmountMinor.reset();
  const auto receipt = run(
      repository_->createOriginalPayment(CollectionRequest::original(command, std::nullopt, 7)));
  ASSERT_TRUE(receipt.isSuccess());
  // Accepted but not yet paid: the receipt brings the code to scan and the time it expires, and it
  // must still match the command.
  EXPECT_TRUE(receipt.value().isPending());
  EXPECT_FALSE(receipt.value().qrPayload.isEmpty());
  EXPECT_FALSE(receipt.value().expiresAt.isEmpty());
  EXPECT_TRUE(command.matches(receipt.value()));
  // The same payment under a new key and a shift id that was not opened. The expected result is
  // reconciliation, not a definite refusal, so the terminal must not drop the command.
  CollectionCommand stale = command;
  stale.key = "pos-payment-create-s";
  stale.shiftId = shiftId + 1;
  EXPECT_EQ(failureOf(run(repository_->createOriginalPayment(
                          CollectionRequest::original(stale, std::nullopt, 7))))
                .kind(),
            CheckoutFailureKind::reconciliationRequired);
}

TEST_F(CheckoutRepositoryTest, AnOrderCollectedAsAWholeOwesWhatItsCollectionDoes) {
  // The collection block is what marks the order as collected whole. What is due is total less
  // paid: 1250 - 0 = 1250 before the payment and 1250 - 1250 = 0 after it.
  putOrder(42, 1250,
           R"(,"fiscal_order_collection":{"order_id":42,"fiscal_document_id":880,)"
           R"("currency":"EUR","total_minor":1250,"paid_minor":0})");
  const qint64 shiftId = openShift();
  const auto before = run(repository_->getOrder(42));
  ASSERT_TRUE(before.isSuccess());
  ASSERT_TRUE(before.value().orderCollection);
  EXPECT_EQ(before.value().orderCollection->fiscalDocumentId, 880);
  EXPECT_EQ(before.value().orderCollection->dueMinor(), 1250);

  CollectionCommand command = test::orderCommand("pos-payment-create-o", scope_);
  command.shiftId = shiftId;
  const auto receipt = run(
      repository_->createOriginalPayment(CollectionRequest::original(command, std::nullopt, 7)));
  ASSERT_TRUE(receipt.isSuccess());
  // orderCommand hands over 2000, so the change is 2000 - 1250 = 750.
  EXPECT_EQ(receipt.value().changeDueMinor, 750);
  const auto after = run(repository_->getOrder(42));
  ASSERT_TRUE(after.isSuccess());
  ASSERT_TRUE(after.value().orderCollection);
  EXPECT_EQ(after.value().orderCollection->dueMinor(), 0);
  EXPECT_EQ(after.value().paymentStatus, "paid");
  // Bill 0 and order 42: a whole-order payment is looked up by its order, the counterpart of the
  // bill lookup above.
  const auto found = run(repository_->getCollectionCommand(0, command.key, std::nullopt, 42));
  ASSERT_TRUE(found.isSuccess());
  ASSERT_TRUE(found.value());
  EXPECT_EQ(found.value()->id, receipt.value().id);
}

TEST_F(CheckoutRepositoryTest, RefundBillSourceAsksOrdersFourAtATime) {
  // Seven items over six orders. Order 4 appears twice and must be asked once, which makes the
  // first batch 4, 7, 9, 11 and the second 13, 15.
  const qint64 orders[] = {4, 4, 7, 9, 11, 13, 15};
  Json items = Json::array();
  int itemId = 0;
  for (qint64 orderId : orders) {
    items.push_back({{"id", ++itemId}, {"order_id", orderId}, {"amount_minor", 100}});
    putOrder(orderId);
  }
  ASSERT_TRUE(service.putBill(QByteArray::fromStdString(
      Json{{"id", 80}, {"bill_no", "B-80"}, {"currency", "EUR"}, {"items", items}}.dump())));
  // Holding order 4 keeps the first batch open, so a request for order 13 before the release would
  // show that the limit is not kept.
  service.scriptFault("GET", "/v2/pos/orders/4", PosDoubleFault::hold());
  // Not awaited yet: the loop below drives the events while the test looks at what has been asked.
  auto pending = repository_->getRefundBillSource(80, "EUR");
  const auto askedOrders = [this] {
    // The prefix "/v2/pos/orders/" has 15 characters, so cutting at 15 leaves the order id.
    QStringList paths;
    for (const auto& request : service.requests())
      if (request.path.startsWith("/v2/pos/orders/")) paths << request.path.mid(15);
    return paths;
  };
  // Asked at once, the orders of a batch reach the service in any order.
  const auto byId = [](QStringList ids) {
    // Sorted as numbers; as text, "11" would come before "4".
    std::sort(ids.begin(), ids.end(),
              [](const QString& a, const QString& b) { return a.toLongLong() < b.toLongLong(); });
    return ids;
  };
  // The limit of 5000 ms keeps the test from hanging when fewer than four orders are asked.
  QElapsedTimer waited;
  waited.start();
  while (askedOrders().size() < 4 && waited.elapsed() < 5000) QCoreApplication::processEvents();
  // One more turn of the event loop gives a fifth request, if there is one, the chance to appear
  // before the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(byId(askedOrders()), (QStringList{"4", "7", "9", "11"}));
  // Must come before the result is awaited, or the held request would keep the task waiting until
  // it times out.
  service.releaseHeld();
  const auto source = run(std::move(pending));
  ASSERT_TRUE(source.isSuccess());
  // The first four requests are skipped; what follows was asked only after the batch was released.
  EXPECT_EQ(byId(askedOrders().mid(4)), (QStringList{"13", "15"}));
  // Each item is kept, including both of order 4, although their order was fetched once.
  ASSERT_EQ(source.value().items.size(), 7);
  EXPECT_EQ(source.value().items[6].orderLabel, "A15");

  // Adds a second currency member after the fixture's EUR, and the test relies on the later one
  // counting. One order in another currency must fail the whole source instead of giving a partial
  // one.
  putOrder(13, 100, R"(,"currency":"USD")");
  const auto mismatch = run(repository_->getRefundBillSource(80, "EUR"));
  EXPECT_EQ(failureOf(mismatch).code(), "POS_RESPONSE_INVALID");
}

TEST_F(CheckoutRepositoryTest, AdjustmentsNeedTheirProof) {
  putOrder(42);
  const CheckoutBill bill =
      run(repository_->createBill("pos-bill-create-1", 42, std::nullopt)).value();
  // Filled by position, with the total before the adjustment followed by the amount taken off:
  // 1250 and 50 give the 1200 expected below.
  BillAdjustmentCommand::Fields fields{
      "pos-bill-adjust-1", scope_, 42,    bill.id,    1,
      bill.totalMinor,     50,     "EUR", "rounding", "round down"};
  BillAdjustmentCommand command(fields);
  const auto adjusted = run(repository_->adjustBill(command, QString()));
  ASSERT_TRUE(adjusted.isSuccess());
  EXPECT_EQ(adjusted.value().totalMinor, 1200);
  EXPECT_TRUE(adjusted.value().hasAdjustments);
  // An empty approval token is left out of the body; the second adjustment below shows one being
  // sent.
  EXPECT_FALSE(test::bodyOf(service.lastRequest()).contains("approval_token"));

  // A success status whose body does not prove the adjustment. The service may have applied it, so
  // the result needs reconciling and is not taken as done.
  service.scriptFault(
      "POST", kBills + "/" + QString::number(bill.id) + "/adjustments",
      PosDoubleFault::errorBody(200, R"({"id":1,"currency":"EUR","total_minor":1})"));
  // A new key, so that this is a separate adjustment and not a replay of the first.
  fields.idempotencyKey = "pos-bill-adjust-2";
  command = BillAdjustmentCommand(fields);
  const auto unproven = run(repository_->adjustBill(command, "token-1"));
  EXPECT_EQ(failureOf(unproven).kind(), CheckoutFailureKind::reconciliationRequired);
  EXPECT_EQ(test::bodyOf(service.lastRequest())["approval_token"], "token-1");

  // A context of another terminal never reaches the service.
  const RefundCommandContext elsewhere(service.baseUrl(), 1, 0, 8);
  // Cleared here so that the empty list at the end speaks only for the two lookups that follow.
  service.clearRequests();
  EXPECT_EQ(failureOf(run(repository_->lookupBillAdjustment(command, elsewhere))).code(),
            "POS_RESPONSE_INVALID");
  // The context is the right one this time, and the key's leading space alone has to stop the
  // query.
  BillAdjustmentReconciliationReference reference{scope_, " spaced", bill.id};
  EXPECT_FALSE(run(repository_->queryDamagedBillAdjustment(
                       reference, RefundCommandContext(service.baseUrl(), 1, 0, 7)))
                   .isSuccess());
  EXPECT_TRUE(service.requests().isEmpty());
}

// Each row breaks one rule: tip and contract come together, the contract is "tips_v1", the tip is
// not above the amount (1001 of 1000 is refused), and the amount is above zero.
TEST_F(CheckoutRepositoryTest, SplitRefundMoneyOnlyInTheTipsContract) {
  const struct {
    const char* name;
    const char* contract;
    std::optional<qint64> tip;
    qint64 amount;
  } refused[] = {
      {"tip without contract", "", 100, 1000},
      {"contract without tip", "tips_v1", std::nullopt, 1000},
      {"other contract", "tips_v2", 100, 1000},
      {"tip above the amount", "tips_v1", 1001, 1000},
      {"no amount", "tips_v1", 0, 0},
  };
  for (const auto& c : refused) {
    const auto result = run(repository_->createRefund(c.amount, std::nullopt, "pos-refund-88-k",
                                                      c.contract, 88, "r", c.tip));
    EXPECT_EQ(failureOf(result).messageKey(), "settlement.submit_failed") << c.name;
  }
  // No payment 88 was put into the double. It is not needed, because each refund is refused before
  // it is sent.
  EXPECT_TRUE(service.requestsTo("/v2/pos/payment-refunds").isEmpty());
}

}  // namespace
}  // namespace pos
