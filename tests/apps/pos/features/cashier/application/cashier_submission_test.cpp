// Order submission against the double with a real database file and secure store: one key per
// submission, the recovery record written first and gone once the order is known, one order
// however often the answer is lost.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/data/submission_recovery_owner.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

const QString kOrdersPath = QStringLiteral("/v2/pos/orders");

// The real secure store, whose read-back of recovery keys can be made to differ.
class TamperingVault : public PosSecureStore {
 public:
  explicit TamperingVault(std::shared_ptr<PosSecureStore> inner) : inner_(std::move(inner)) {}
  QCoro::Task<std::optional<QString>> read(QString key) override {
    QCoro::Task<std::optional<QString>> reading = inner_->read(key);
    std::optional<QString> value = co_await reading;
    if (tamper && value && key.startsWith(QLatin1String("quorvane.collection-key.v1.")))
      value = *value + QLatin1Char('x');
    co_return value;
  }
  QCoro::Task<> write(QString key, QString value) override { return inner_->write(key, value); }
  QCoro::Task<> remove(QString key) override { return inner_->remove(key); }
  QCoro::Task<bool> containsKey(QString key) override { return inner_->containsKey(key); }
  PosSecureStoreKeyLocation keyLocation() const override { return inner_->keyLocation(); }
  bool tamper = false;

 private:
  std::shared_ptr<PosSecureStore> inner_;
};

class CashierSubmissionTest : public CashierDoubleTest {
 protected:
  // A takeaway ticket with one espresso and one lemon tea.
  CashierController& ticket() {
    CashierController& c = readyCashier();
    c.orderContext().setOrderType(QStringLiteral("takeaway"));
    EXPECT_TRUE(waitFor([&] { return c.state().catalogStatus == CatalogStatus::ready; }));
    c.addConfiguredItem(*item(11), {});
    c.addConfiguredItem(*item(11), {});
    return c;
  }
  void submit(OrderCapacityConfirm confirm = nullptr) {
    await(cashier->submission().submitOrder(nullptr, std::move(confirm)));
  }
  QList<PosDoubleRequest> creates() const { return home.service.requestsTo(kOrdersPath); }
  QString scope() const {
    return submissionRecoveryScope(*session->apiClient(), PosServiceDouble::kRestaurantId);
  }
  std::optional<QString> recordKey() { return await(recoveryStore()->recordCommandKey(scope())); }
  void fail(int status, const char* code, int times = 1) {
    PosDoubleFault fault = PosDoubleFault::errorBody(
        status, QByteArray(R"({"code":")") + code + R"(","message":"No."})");
    fault.times = times;
    home.service.scriptFault("POST", kOrdersPath, fault);
  }
  static Json body(const PosDoubleRequest& request) {
    return Json::parse(request.body.toStdString());
  }
  static QStringList keysOf(const Json& object) {
    QStringList keys;
    for (const auto& [key, value] : object.items()) keys << QString::fromStdString(key);
    return keys;
  }
};

TEST_F(CashierSubmissionTest, CreateSendsTheBodyInOrderUnderOneKeyAndClearsTheTicket) {
  CashierController& c = ticket();
  submit();
  ASSERT_EQ(creates().size(), 1);
  const PosDoubleRequest sent = creates().front();
  EXPECT_TRUE(
      QRegularExpression(QRegularExpression::anchoredPattern("pos-order-submit-[A-Za-z0-9_-]{22}"))
          .match(QString::fromLatin1(sent.header("Idempotency-Key")))
          .hasMatch());
  const Json posted = body(sent);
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

TEST_F(CashierSubmissionTest, UnknownOutcomesResendOnceUnderTheKeyAndRefusalsDoNot) {
  struct Case {
    const char* name;
    int status;
    const char* code;
    int posts;     // sent by one submit
    bool pending;  // the ticket awaits recovery
    bool recordKept;
  };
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
    ASSERT_EQ(again.size(), k.posts + 1);
    EXPECT_EQ(again.last().header("Idempotency-Key"), sent.first().header("Idempotency-Key"));
    EXPECT_EQ(again.last().body, sent.first().body);
    EXPECT_TRUE(c.state().lines.isEmpty());
    EXPECT_FALSE(recordKey());
    cashier.reset();
  }
}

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
  EXPECT_EQ(recordKey(), QString::fromLatin1(creates()[0].header("Idempotency-Key")));
  // Editing is refused while the original is unconfirmed.
  c.addConfiguredItem(*item(14), {});
  EXPECT_EQ(c.state().lines.size(), 1);

  submit();
  const auto sent = creates();
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent[2].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[2].body, sent[0].body);
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  EXPECT_TRUE(c.state().lines.isEmpty());
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierSubmissionTest, CapacityConfirmationKeepsTheKeyAndAddsTheReasonLast) {
  home.service.setOrderCapacityThreshold(0, QStringLiteral("block"));
  CashierController& c = ticket();
  int asked = 0;
  std::optional<OrderCapacityConfirmation> question;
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
  EXPECT_EQ(keysOf(second).last(), "capacity_override_reason");
  EXPECT_EQ(second["capacity_override_reason"], "Kitchen has room");
  EXPECT_FALSE(body(sent[0]).contains("capacity_override_reason"));
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  EXPECT_TRUE(c.state().lines.isEmpty());
  EXPECT_FALSE(recordKey());
}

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

TEST_F(CashierSubmissionTest, ACouponRefusedAfterTheCreateLoadsTheOrderAndSaysSo) {
  CashierController& c = ticket();
  c.memberAndBill().selectMember(55, "M-55", "Lia", "gold", 10, 77, "Ten off", "TEN");
  ASSERT_EQ(c.state().memberCouponId, 77);
  home.service.scriptCouponRefusal(422, "COUPON_EXPIRED", "Coupon expired");
  submit();
  EXPECT_EQ(home.service.createdOrderCount(), 1);
  const auto redeem = home.service.requestsTo("/v2/pos/member-coupons/77/redeem");
  ASSERT_EQ(redeem.size(), 1);
  EXPECT_TRUE(redeem[0].header("Idempotency-Key").endsWith("-coupon-77"));
  EXPECT_GE(c.state().appendOrderId, 1);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_FALSE(c.state().submitting);
  EXPECT_EQ(c.state().submitError,
            posT(c.state().langCode, "member.coupon_apply_failed", {{"reason", "Coupon expired"}}));
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierSubmissionTest, AFailingVaultReadBackSendsNothingAndLeavesNothingPending) {
  auto tampering = std::make_shared<TamperingVault>(home.platformSecrets);
  tampering->tamper = true;
  vault = tampering;
  CashierController& c = ticket();
  submit();
  EXPECT_TRUE(creates().isEmpty());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  EXPECT_EQ(c.state().submitError,
            CashierOrderSubmissionState::localFailureNotice(c.state().langCode));
  EXPECT_FALSE(recordKey());
}

TEST_F(CashierSubmissionTest, ARestartRestoresTheTicketAndTheResendMakesOneOrder) {
  ticket();
  PosDoubleFault lost = PosDoubleFault::dropAfterActing();
  lost.times = 2;
  home.service.scriptFault("POST", kOrdersPath, lost);
  submit();
  ASSERT_TRUE(cashier->state().submissionRecoveryPending);
  const QByteArray key = creates()[0].header("Idempotency-Key");
  cashier.reset();

  CashierController& c = startCashier();
  ASSERT_TRUE(waitFor([&] { return !c.state().submitting; }));
  EXPECT_TRUE(c.state().submissionRecoveryPending);
  EXPECT_TRUE(c.state().ticketEditLocked());
  ASSERT_EQ(c.state().lines.size(), 1);
  EXPECT_EQ(c.state().selectedLineId, c.state().lines[0].id);
  EXPECT_EQ(c.state().submitError, CashierOrderSubmissionState::recoveryNotice(c.state().langCode));
  submit();
  const auto sent = creates();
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
  recoveryStoreReset();

  CashierController& c = startCashier();
  ASSERT_TRUE(waitFor([&] { return !c.state().submitting; }));
  EXPECT_TRUE(c.state().submissionRecoveryPending);
  EXPECT_TRUE(c.submission().recoveryUnreadable());
  EXPECT_EQ(c.state().submitError, CashierOrderSubmissionState::recoveryNotice(c.state().langCode));

  // The cashier cannot set it aside alone.
  EXPECT_FALSE(await(c.submission().abandonUnreadableSubmission(
      {QString::fromLatin1(PosServiceDouble::kStaffNo), {"order.create"}})));
  EXPECT_TRUE(recordKey());
  ASSERT_TRUE(await(c.submission().abandonUnreadableSubmission(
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
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].scopeKey, scope());
  EXPECT_TRUE(
      rows[0].sealedPayload.contains(QString::fromLatin1(PosServiceDouble::kManagerStaffNo)));
}

TEST_F(CashierSubmissionTest, TheOwnerIsReadFromAnActiveStaffProfileOfThisTerminal) {
  const std::shared_ptr<const PosApiClient> client = session->apiClient();
  const QString owner =
      await(resolveSubmissionRecoveryOwner(client, PosServiceDouble::kRestaurantId));
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[a-f0-9]{64}"))
                  .match(owner)
                  .hasMatch());
  struct Case {
    const char* name;
    const char* part;
    const char* json;
  };
  const Case cases[] = {
      {"an inactive staff member", "staff", R"({"id":1,"status":"inactive","restaurant_id":1})"},
      {"a staff id that is no integer", "staff",
       R"({"id":1.0,"status":"active","restaurant_id":1})"},
      {"staff of another restaurant", "staff", R"({"id":1,"status":"active","restaurant_id":2})"},
      {"another terminal", "terminal", R"({"id":8,"restaurant_id":1})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    home.service.clearProfileParts();
    home.service.setProfilePart(k.part, k.json);
    try {
      await(resolveSubmissionRecoveryOwner(client, PosServiceDouble::kRestaurantId));
      ADD_FAILURE() << "accepted";
    } catch (const PosFormatError& error) {
      EXPECT_EQ(error.message(), "Original submission identity mismatch");
    }
  }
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
    PosDoubleFault fault;
    int ordersBeforeRestart;
  };
  const Case cases[] = {
      {"record prepared, the request never acted on", PosDoubleFault::stall(), 0},
      {"the create acted on, its answer dropped", PosDoubleFault::dropAfterActing(), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cashier.reset();
    home.service.clearRequests();
    home.service.clearFaults();
    home.service.scriptFault("POST", kOrdersPath, k.fault);
    const int ordersBefore = home.service.createdOrderCount();
    QProcess child;
    child.setProgram(QStringLiteral(CASHIER_SUBMISSION_CRASH_HELPER));
    child.setArguments({home.home.path(), home.service.baseUrl()});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return creates().size() == 1; }, 15000))
        << child.readAllStandardError().toStdString()
        << child.readAllStandardOutput().toStdString();
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(child.readAllStandardOutput().contains("answered"));
    EXPECT_EQ(home.service.createdOrderCount() - ordersBefore, k.ordersBeforeRestart);
    home.service.clearFaults();

    recoveryStoreReset();
    const auto row =
        await(std::make_shared<SqlSubmissionRecoveryJournal>(database())->read(scope()));
    ASSERT_TRUE(row);
    const QByteArray key = creates()[0].header("Idempotency-Key");
    EXPECT_EQ(row->commandKey, QString::fromLatin1(key));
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
    EXPECT_EQ(c.state().lines[0].quantity, 1);
    EXPECT_EQ(c.state().selectedLineId, c.state().lines[0].id);
    EXPECT_EQ(c.state().submitError,
              CashierOrderSubmissionState::recoveryNotice(c.state().langCode));
    submit();
    const auto sent = creates();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].header("Idempotency-Key"), key);
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(home.service.createdOrderCount() - ordersBefore, 1);
    EXPECT_FALSE(c.state().submissionRecoveryPending);
    EXPECT_TRUE(c.state().lines.isEmpty());
    EXPECT_FALSE(recordKey());
    for (const QString& vaultKey : vaultKeys)
      EXPECT_FALSE(await(home.platformSecrets->containsKey(vaultKey))) << vaultKey.toStdString();
  }
}

}  // namespace
}  // namespace pos::cashier_test
