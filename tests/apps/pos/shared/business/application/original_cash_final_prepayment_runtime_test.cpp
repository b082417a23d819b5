// The final cash settlement of a completed prepaid order through the runtime's guards, over a real
// database file, the fiscal core double and the service double over TLS on 127.0.0.1: the road
// of a zero balance and of a remainder, the intent kept once per key, the protocol admission,
// the client of the pairing, the prepaid pickup, and the barrier read inside every write.
#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/application/original_cash_final_prepayment_runtime.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/application/double_terminal_runtime.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/business/data/sevilla_issuer_grant.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment_world.h"
#include "tests/support/fiscal/fiscal_core_double_consumer.h"
#include "tests/support/original_business/original_business_runtime_factory.h"
#include "tests/support/prepayment_rounding_control_fixture.h"
#include "tests/support/scripted_manager_check.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

// What finalOutcome gives for a step that ended without throwing. A step that threw gives the type
// of its exception and the message, so one string comparison checks both.
const std::string kRuntimeFinalOk = "ok";
// The admission test scripts this header on the double's answer, with the tag below as the value
// that admits an intent. Another value, two values or no header at all is refused.
const char kFinalHeader[] = "x-quorvane-offline-cash-final-prepayment-protocol";
const char kFinalTag[] = "offline-original-cash-final-prepayment.v1";

// The outcome string of a thrown PosStateError. An expectation built with it also fails when the
// right text arrives under another exception type.
std::string finalFailure(const char* text) { return std::string("PosStateError: ") + text; }

std::string finalOutcome(const std::function<void()>& step) { return originalActOutcome(step); }

// Goes through the JSON form so that the environment is the one field that differs from the shared
// runtime scope; fromJson then builds the scope from the changed document.
LocalFiscalScope finalRuntimeScope(const QString& origin, const std::string& environment) {
  Json scope = originalRuntimeScope(origin).toJson();
  scope["environment"] = environment;
  return LocalFiscalScope::fromJson(scope);
}

// The sign-in naming `staffNo` with `permissions`.
void scriptFinalManager(ScriptedManagerCheck& check, const QString& staffNo,
                        const QSet<QString>& permissions) {
  check.verifies(staffNo, QStringList(permissions.begin(), permissions.end()));
}

// The knobs a test turns before the world is built. The constructor reads them once, so changing a
// setup afterwards has no effect on a world that exists.
struct FinalRuntimeSetup {
  // "production" also makes the constructor give the journal the reviewed consumer implementation;
  // under another value it passes none.
  std::string environment = "test";
  // The offline protocols the grant admits; none: no admission.
  std::optional<FiscalOfflineProtocolSupport> protocols;
  // Decides which road the order takes. Three menus cost 3000 minor units, less the advance of
  // 1000 leaves a remainder of 2000; one menu costs 1000 and leaves a balance of zero.
  qint64 menus = 3;  // one advance of EUR 10.00 against menus of EUR 10.00
  // False leaves the order at ready, for tests that record the pickup themselves through pickup().
  bool pickedUp = true;
};

// A completed (or readied) prepaid order of the double's terminal, the runtime over it and the
// final settlement runtime whose prints are recorded.
class FinalRuntimeWorld {
 public:
  // The service must already be listening, because the origin is read from it here and then goes
  // into the scope, the pairing and the online scope. These three have to agree on origin and
  // terminal, or the runtime refuses to quote.
  FinalRuntimeWorld(PosServiceDouble& service, const FinalRuntimeSetup& setup = {})
      : service(service),
        origin(service.baseUrl()),
        journal([](FiscalTestGrant& grant) { sevillaIssuerGrant(grant); },
                finalRuntimeScope(origin, setup.environment), stockContext(), finalIntentMenu(),
                setup.environment == "production" ? std::optional<FiscalConsumerImplementation>(
                                                        fiscalDoubleReviewedImplementation())
                                                  : std::nullopt,
                setup.protocols),
        factory(journal),
        pairing(origin, kRuntimeRestaurantId, PosServiceDouble::kTerminalId),
        online(OriginalBusinessRuntimeFactory::kSubmissionScope,
               OriginalBusinessRuntimeFactory::kCommandScope, origin, kRuntimeRestaurantId,
               PosServiceDouble::kTerminalId) {
    // The pairing of the double's terminal, bound to the scope.
    bindDoubleTerminal(journal, pairing, service);

    // The acts follow the life of a prepaid order: shift, order, advance, ready, pickup. Each
    // builds on the rows written by the one before it, so they cannot be reordered.
    journal.openShift();
    JournalOrderShape shape;
    shape.items = Json::array({ordersLine("L1", 5, setup.menus)});
    order.emplace(journal.createOrder(shape));
    // The order is named by the key it was created with; quote() and pickup() both pass this key
    // to find it again.
    sourceKey = QString::fromStdString(order->createKey);
    JournalAdvance advance;
    journal.collectCashPrepayment(*order, advance);
    journal.ready(*order, "op-ready");
    // Uses the same two operation keys as pickup() below, so here the completion is written by the
    // fixture and there by the runtime under test.
    if (setup.pickedUp) journal.pickup(*order, "op-complete", "op-ready");
    // The fixture's acts carry instants of their own; the grant's clock follows them.
    journal.world().core->clock().advance(60000);
    // Comes last because the runtime's fields are taken from the journal, factory, pairing and
    // online scope as they stand at this point.
    makeRuntime();
  }

  // The runtime as opening would leave it for the double's terminal; `change` bends its fields.
  // `parts` in place of the fixture's core and clock.
  void makeRuntime(const std::function<void(OriginalBusinessRuntimeFields&)>& change = {},
                   const std::optional<OriginalBusinessRuntimeParts>& parts = std::nullopt) {
    // Starts from newly built fields on each call, so a field bent for one runtime does not carry
    // over to the next. The capability test relies on this when it loops over its cases.
    OriginalBusinessRuntimeFields fields = doubleTerminalFields(factory, journal, pairing, online);
    if (change) change(fields);
    runtime = std::make_shared<OriginalBusinessRuntime>(std::move(fields),
                                                        parts.value_or(factory.parts()));
    OriginalCashFinalPrepaymentRuntimeOptions options;
    // Captures the world by address, so a world must stay where it was built for as long as its
    // settlement runtime may print.
    options.automaticFiscalPrint = [this](QString key) {
      return recordPrint(this, std::move(key));
    };
    // The pointer is shared with the test, so an answer scripted after this call still reaches the
    // runtime.
    options.managerCheck = manager;
    final = std::make_unique<OriginalCashFinalPrepaymentRuntime>(runtime, std::move(options));
  }

  // With its defaults this is a client the runtime accepts. The pairing test bends one argument at
  // a time to get clients that it refuses; an empty staff token stands for a missing staff
  // session.
  PosApiClient client(const QString& baseUrl = QString(),
                      const QString& terminalId = QString::number(PosServiceDouble::kTerminalId),
                      const QString& staffToken = QStringLiteral("staff-token")) const {
    return doubleTerminalClient(service, origin, baseUrl, terminalId, staffToken);
  }

  // Asks afresh on each call and keeps nothing in the world. Tests hold on to the returned quote
  // and hand it to prepare(), sometimes after the runtime or the permissions have changed.
  OriginalCashFinalPrepaymentQuote quote() {
    return awaitBounded(final->quoteCashFinalPrepayment(QStringLiteral("S-1"), sourceKey));
  }

  // A remainder's identities unless told otherwise; none for a zero balance.
  struct Prepare {
    // The defaults are the identities the other helpers expect: apply() and abandon() fall back to
    // this intent key, and the print expectations name this fiscal key.
    QString key = kFinalIntentKey;
    QString paymentNo = kFinalPaymentNo;
    QString fiscalKey = kFinalFiscalKey;
    std::optional<FiscalCashInvoiceRecipient> recipient;
    // Left empty, prepare() uses the world's own accepted client.
    std::optional<PosApiClient> client;
  };
  // A failure inside the awaited task is thrown from here, which lets finalOutcome turn it into a
  // string.
  LocalCashFinalPrepaymentIntent prepare(const OriginalCashFinalPrepaymentQuote& quoted,
                                         const Prepare& call) {
    // A quote of 2000 passes both the fiscal key and the payment number. A quote of 0 passes
    // neither, whatever the call holds, because a zero balance produces no payment and no fiscal
    // record.
    const bool remainder = quoted.amountMinor() > 0;
    return awaitBounded(final->prepareCashFinalPrepaymentIntent(
        call.client.value_or(client()),
        remainder ? std::optional<QString>(call.fiscalKey) : std::nullopt, call.recipient, call.key,
        remainder ? std::optional<QString>(call.paymentNo) : std::nullopt, quoted));
  }
  // An overload in place of a default argument: common compilers reject Prepare{} as a default
  // argument inside the enclosing class, since the member initialisers of the nested struct are
  // not usable there yet.
  LocalCashFinalPrepaymentIntent prepare(const OriginalCashFinalPrepaymentQuote& quoted) {
    return prepare(quoted, Prepare{});
  }

  // An empty optional means the amount was not named, which the runtime treats differently from 0.
  // The amounts the tests use add up as tendered 2200 = balance 2000 + tip 100 + change 100.
  OriginalCashFinalPrepaymentApplication apply(std::optional<qint64> tendered,
                                               std::optional<qint64> tip,
                                               std::optional<qint64> change,
                                               const QString& key = kFinalIntentKey) {
    return awaitBounded(final->applyCashFinalPrepaymentIntent(key, tendered, tip, change));
  }

  // Fixed keys make a second call a repetition of the first, not a new pickup; the repetition test
  // depends on that.
  POSBusinessOperation pickup(const std::optional<PosApiClient>& given = std::nullopt) {
    return awaitBounded(final->completePrepaidPickup(given.value_or(client()),
                                                     QStringLiteral("op-complete"),
                                                     QStringLiteral("op-ready"), sourceKey));
  }

  // The installation generation comes from the journal's scope, so the path is known only once the
  // world exists. Tests that script this path do so after building it.
  QString probePath() const {
    return QStringLiteral("/v2/pos/android-fiscal-installations/") +
           journal.scope().installationGeneration() + QStringLiteral("/issuance-status");
  }
  // The protocol questions the double was asked.
  int probes() const { return static_cast<int>(service.requestsTo(probePath()).size()); }

  // What any write leaves: the journal, queue, payment and fiscal rows and every queue payload.
  std::string footprint() {
    // Two equal footprints around a refused step show that it left no new row behind. The queue is
    // compared by status and payload as well, because control rows are updated in place: an
    // abandon turns the existing row to failed without adding one.
    std::string seen;
    for (const char* table : {"pos_business_operations", "pos_business_payments",
                              "pos_fiscal_records", "pos_business_orders", "pos_business_bills"}) {
      // Joins row count and highest rowid. MAX over an empty table is NULL, and NULL would swallow
      // the whole concatenation in SQLite, so COALESCE makes an empty table read "0:0;".
      seen += journal.world()
                  .text(QStringLiteral("SELECT COUNT(*) || ':' || "
                                       "COALESCE(MAX(rowid), 0) FROM ") +
                        QLatin1String(table))
                  .toStdString() +
              ";";
    }
    // group_concat is NULL for an empty queue; COALESCE keeps the count readable in that case too.
    seen += journal.world()
                .text(QStringLiteral("SELECT COUNT(*) || ':' || COALESCE(group_concat(status || "
                                     "payload_json, '|'), '') FROM pos_local_queue_items"))
                .toStdString();
    return seen;
  }

  // The set-aside of `key` approved by `managerStaffNo`, or the failure.
  std::string abandon(const QString& managerStaffNo, const QString& key = kFinalIntentKey) {
    // Returns the outcome as a string and does not throw, so a table of cases can hold success and
    // refusals side by side.
    return finalOutcome([&] {
      awaitBounded(
          final->abandonCashFinalPrepaymentIntent(key, managerStaffNo, QStringLiteral("123456")));
    });
  }
  // Status and last error of each control row of `queueType`, in the order written.
  QString controlMarks(const char* queueType) {
    // The inner query fixes the order before the rows are joined. Status and error are separated
    // by a space, so a row without an error text ends in that space, as in "succeeded ".
    return journal.world().text(
        QStringLiteral("SELECT group_concat(kept, ',') FROM (SELECT status || ' ' || last_error "
                       "AS kept FROM pos_local_queue_items WHERE queue_type = ? ORDER BY id)"),
        {QString::fromLatin1(queueType)});
  }

  qint64 controlRows() {
    // Counts control rows of this one type whatever their status, so an abandoned intent still
    // counts.
    const auto rows = journal.world().select(
        QStringLiteral("SELECT COUNT(*) FROM pos_local_queue_items WHERE queue_type = ?"),
        {QString::fromLatin1(kPosCashFinalPrepaymentControl)});
    return std::get<qint64>(rows.front().at(0));
  }

  void pendRefund() {
    // Written straight into the table under the command scope that the world's online scope
    // carries, with acknowledged_at NULL so that it counts as pending. The fixed command key means
    // the row has to be deleted before a test writes it again.
    journal.world().sql(
        QStringLiteral("INSERT INTO pos_refund_commands (command_key, scope_key, active_slot, "
                       "order_id, payment_id, shift_id, amount_minor, currency, reason, action, "
                       "created_at, acknowledged_at) VALUES ('refund-1', ?, 'slot', 42, 88, 9, "
                       "1000, 'EUR', 'cold', 'create', 1700000000, NULL)"),
        {OriginalBusinessRuntimeFactory::kCommandScope});
  }

  // Not owned: the double must outlive the world. Tests declare the service first, or take it from
  // the fixture.
  PosServiceDouble& service;
  // Members are initialised in the order they are declared, whatever order the constructor lists
  // them in. The journal's scope, the pairing and the online scope read origin, and the factory
  // reads the journal, so these must stay in this order.
  QString origin;
  BusinessJournalFixture journal;
  OriginalBusinessRuntimeFactory factory;
  FiscalPairingContext pairing;
  OriginalBusinessOnlineScope online;
  std::optional<MutationOrder> order;
  QString sourceKey;
  // Shared with the settlement runtime. makeRuntime replaces both together, so the two do not
  // drift apart.
  std::shared_ptr<OriginalBusinessRuntime> runtime;
  std::unique_ptr<OriginalCashFinalPrepaymentRuntime> final;
  // Declared after the runtimes but still initialised before the constructor body runs, which is
  // why makeRuntime can already hand it over there.
  std::shared_ptr<ScriptedManagerCheck> manager = std::make_shared<ScriptedManagerCheck>();
  // The fiscal keys handed to the printer, in order. Failed attempts are in it as well.
  QStringList printed;
  // Read at the moment of printing, so a test can set it after the runtime was made.
  bool printFails = false;

 private:
  // A static coroutine that takes what it needs as parameters, since those are kept in the
  // coroutine frame. A coroutine lambda with captures would read them through the lambda object,
  // which may be gone by the time it resumes.
  static QCoro::Task<void> recordPrint(FinalRuntimeWorld* world, QString key) {
    // Recorded before the failure is thrown, so the list proves an attempt was made even when the
    // printer refuses.
    world->printed.push_back(key);
    if (world->printFails) throw PosStateError(QStringLiteral("Printer unavailable"));
    co_return;
  }
};

class FinalRuntime : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, and a returned 0 means that listening failed. The
  // fatal assertion keeps the test body from running without a service.
  void SetUp() override { ASSERT_NE(service.listenTls(0), 0); }
  PosServiceDouble service;
};

// Enough to quote, pick up and settle a zero balance. It lacks payment.create and bill.checkout,
// which a remainder needs.
const QSet<QString> kFinalReadSet = {QStringLiteral("order.read"), QStringLiteral("order.update")};

// Walks the whole zero-balance road from a ready order: pickup, quote, intent, application. One
// menu of 1000 against the advance of 1000 leaves nothing to pay.
TEST_F(FinalRuntime, ZeroBalanceSettlesWithTheReadSetAloneAndTakesNoCash) {
  FinalRuntimeSetup setup;
  setup.menus = 1;
  setup.pickedUp = false;
  FinalRuntimeWorld w(service, setup);
  // Replaces the permissions the world was built with, so the steps below run without any right to
  // take cash.
  w.factory.session.hold(kFinalReadSet);

  const POSBusinessOperation pickup = w.pickup();
  EXPECT_EQ(pickup.operationType, QStringLiteral("order.complete"));
  EXPECT_EQ(w.probes(), 1);
  // Moves the grant's clock on so that the settlement falls after the pickup.
  w.journal.world().core->clock().advance(60000);

  ASSERT_TRUE(w.final->canQuoteCashFinalPrepayment());
  const OriginalCashFinalPrepaymentQuote quoted = w.quote();
  EXPECT_EQ(quoted.amountMinor(), 0);
  const LocalCashFinalPrepaymentIntent intent = w.prepare(quoted);
  EXPECT_TRUE(intent.request().zeroBalance());
  // The pickup asked the protocol question once and the new intent asks it again; the answer to
  // the first is not reused.
  EXPECT_EQ(w.probes(), 2);
  w.journal.world().core->clock().advance(1000);

  const std::string before = w.footprint();
  // Naming cash at all is refused, even 0. The first case names three zeros; the others name a
  // single amount, so each argument is caught on its own.
  for (const auto& [tendered, tip, change] :
       {std::tuple<std::optional<qint64>, std::optional<qint64>, std::optional<qint64>>{0, 0, 0},
        {100, std::nullopt, std::nullopt},
        {std::nullopt, 0, std::nullopt},
        {std::nullopt, std::nullopt, 0}}) {
    EXPECT_EQ(finalOutcome([&] { w.apply(tendered, tip, change); }),
              finalFailure(kOriginalFinalZeroCashText));
    EXPECT_EQ(w.footprint(), before);
  }

  const OriginalCashFinalPrepaymentApplication applied =
      w.apply(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(applied.operation().operationType, QStringLiteral("prepayment.apply"));
  EXPECT_FALSE(applied.payment());
  EXPECT_FALSE(applied.fiscalRecord());
  EXPECT_TRUE(w.printed.isEmpty());
  // The count is still two: applying an intent asks the service no protocol question.
  EXPECT_EQ(w.probes(), 2);
  const auto read = awaitBounded(w.final->readCashFinalPrepaymentIntent(kFinalIntentKey));
  ASSERT_TRUE(read);
  // Comparing the encoded forms covers the whole intent, so the stored one must match the returned
  // one in every encoded field.
  EXPECT_EQ(read->encode(), applied.intent().encode());
}

// The main road of a remainder: 3000 for three menus less 1000 paid in advance leaves 2000. The
// steps share one world and each needs the state left by the last.
TEST_F(FinalRuntime, RemainderConfirmsTheCashOnceAppliesAndPrintsOnce) {
  FinalRuntimeWorld w(service);
  const OriginalCashFinalPrepaymentQuote quoted = w.quote();
  ASSERT_EQ(quoted.amountMinor(), 2000);

  // The read set does not settle a remainder.
  w.factory.session.hold(kFinalReadSet);
  EXPECT_EQ(finalOutcome([&] { w.prepare(quoted); }), finalFailure(kOriginalCurrentChangedText));
  w.factory.session.hold(originalRuntimePermissions());
  w.prepare(quoted);
  w.journal.world().core->clock().advance(1000);

  // The cash is complete here, so the refusal comes from the key alone: no intent was kept under
  // it.
  EXPECT_EQ(finalOutcome([&] { w.apply(2200, 100, 100, QStringLiteral("op-other-final")); }),
            finalFailure(kOriginalFinalRetainedText));
  const std::string prepared = w.footprint();
  // Until a tender is kept, all three amounts must be named. Each of the first three cases leaves
  // out one of them and the last leaves out all, and none of them writes anything.
  for (const auto& [tendered, tip, change] :
       {std::tuple<std::optional<qint64>, std::optional<qint64>, std::optional<qint64>>{
            std::nullopt, 100, 100},
        {2200, std::nullopt, 100},
        {2200, 100, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt}}) {
    EXPECT_EQ(finalOutcome([&] { w.apply(tendered, tip, change); }),
              finalFailure(kOriginalFinalConfirmOnceText));
    EXPECT_EQ(w.footprint(), prepared);
  }

  // A print that fails leaves the committed settlement as it is.
  w.printFails = true;
  const OriginalCashFinalPrepaymentApplication applied = w.apply(2200, 100, 100);
  EXPECT_EQ(applied.operation().operationType, QStringLiteral("payment.cash"));
  ASSERT_TRUE(applied.payment());
  // The payment holds the balance without the tip: of 2200 tendered, 2000 is the amount, 100 the
  // tip and 100 goes back as change.
  EXPECT_EQ(applied.payment()->amountMinor, 2000);
  EXPECT_EQ(applied.payment()->tipMinor, 100);
  ASSERT_TRUE(applied.fiscalRecord());
  EXPECT_EQ(applied.fiscalRecord()->operationKey, kFinalFiscalKey);
  // Shows that the print was attempted under the fiscal key although it failed, while apply still
  // returned the settlement.
  EXPECT_EQ(w.printed, QStringList{kFinalFiscalKey});
  ASSERT_TRUE(applied.intent().tender());
  EXPECT_EQ(applied.intent().tender()->changeMinor(), 100);

  // Once committed, the application comes back whatever cash is named, and prints nothing more.
  const std::string settled = w.footprint();
  // The last case adds up too, as 2300 - 200 - 100 = 2000, but names other cash than was kept. It
  // gets the committed application back and changes nothing.
  for (const auto& [tendered, tip, change] :
       {std::tuple<std::optional<qint64>, std::optional<qint64>, std::optional<qint64>>{2200, 100,
                                                                                        100},
        {std::nullopt, std::nullopt, std::nullopt},
        {2300, 200, 100}}) {
    const OriginalCashFinalPrepaymentApplication again = w.apply(tendered, tip, change);
    EXPECT_EQ(again.operation().operationSequence, applied.operation().operationSequence);
    EXPECT_EQ(w.footprint(), settled);
  }
  // printFails is still set and a failed attempt would be recorded, so a size of one shows that
  // repeating the call does not retry the print.
  EXPECT_EQ(w.printed.size(), 1);

  // The applied intent reads back only to an employee who may settle it.
  const auto read = awaitBounded(w.final->readCashFinalPrepaymentIntent(kFinalIntentKey));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->encode(), applied.intent().encode());
  // The intent is committed by now, yet reading it still checks the present permissions and
  // refuses once one of them is gone.
  w.factory.session.revoke(QStringLiteral("bill.checkout"));
  EXPECT_EQ(
      finalOutcome([&] { awaitBounded(w.final->readCashFinalPrepaymentIntent(kFinalIntentKey)); }),
      finalFailure(kOriginalCurrentChangedText));
}

// Covers the state between the two halves of an application: the cash is confirmed and kept, but
// nothing is applied yet.
TEST_F(FinalRuntime, AKeptTenderIsNeverChangedAndGoesOnToTheApplication) {
  FinalRuntimeWorld w(service);
  w.prepare(w.quote());
  w.journal.world().core->clock().advance(1000);
  // The cash confirmed by an earlier call whose application failed.
  LocalBusinessRepository business = w.journal.business();
  // Goes to the repository directly, past the runtime, which stops the settlement just after the
  // tender. It holds 2200 for a balance of 2000, with 100 as tip and 100 as change.
  awaitBounded(business.cashFinalPrepaymentIntents().confirmCashFinalPrepaymentTender(
      w.journal.scope(), 100, w.online, kFinalIntentKey, 2200, 100));
  w.journal.world().core->clock().advance(1000);

  const std::string kept = w.footprint();
  // An amount that is named must equal the kept one, and one disagreement is enough. A tip of 200,
  // a tip of 0, a tender of 2300 and a change of 0 each fail alone, so a 0 is not read as "not
  // named".
  for (const auto& [tendered, tip, change] :
       {std::tuple<std::optional<qint64>, std::optional<qint64>, std::optional<qint64>>{2200, 200,
                                                                                        100},
        {std::nullopt, 0, std::nullopt},
        {2300, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, 0}}) {
    EXPECT_EQ(finalOutcome([&] { w.apply(tendered, tip, change); }),
              finalFailure(kOriginalFinalTenderChangedText));
    EXPECT_EQ(w.footprint(), kept);
  }
  // Amounts left out are taken from the kept tender, so naming the matching 2200 alone is enough
  // to go on.
  const OriginalCashFinalPrepaymentApplication applied = w.apply(2200, std::nullopt, std::nullopt);
  ASSERT_TRUE(applied.payment());
  EXPECT_EQ(applied.payment()->tenderedMinor, 2200);
  EXPECT_EQ(w.printed, QStringList{kFinalFiscalKey});
}

// The key decides: the same key with the same identities gives back the kept intent, the same key
// with different ones is refused, and another key counts as a new request.
TEST_F(FinalRuntime, PreparingAgainReturnsTheKeptIntentWithoutAskingTheService) {
  FinalRuntimeWorld w(service);
  const OriginalCashFinalPrepaymentQuote quoted = w.quote();
  const LocalCashFinalPrepaymentIntent first = w.prepare(quoted);
  EXPECT_EQ(w.probes(), 1);
  EXPECT_EQ(w.prepare(quoted).encode(), first.encode());
  // Still one question, so the kept intent is found before the service would be asked.
  EXPECT_EQ(w.probes(), 1);

  // Each case alters one identity of the default call and leaves the intent key as it was.
  struct Case {
    const char* name;
    std::function<void(FinalRuntimeWorld::Prepare&)> change;
  };
  const Case cases[] = {
      {"recipient", [](FinalRuntimeWorld::Prepare& call) { call.recipient = advanceRecipient(); }},
      {"payment number",
       [](FinalRuntimeWorld::Prepare& call) { call.paymentNo = "01JAQZ0000000000000000PAYX"; }},
      {"fiscal key",
       [](FinalRuntimeWorld::Prepare& call) { call.fiscalKey = "01JAQZ0000000000000000FXNX"; }},
  };
  const std::string kept = w.footprint();
  for (const Case& c : cases) {
    FinalRuntimeWorld::Prepare call;
    c.change(call);
    EXPECT_EQ(finalOutcome([&] { w.prepare(quoted, call); }),
              finalFailure(kOriginalFinalRecoverText))
        << c.name;
    EXPECT_EQ(w.footprint(), kept) << c.name;
  }
  // The three refusals were also decided from the kept intent alone.
  EXPECT_EQ(w.probes(), 1);

  // A second key of the same order asks the service and is refused inside the write.
  FinalRuntimeWorld::Prepare second;
  // All three identities differ from the first intent, so the refusal cannot come from a reused
  // payment number or fiscal key. It comes from the order, which already has an intent.
  second.key = QStringLiteral("01JAQZ0000000000000000QPF2");
  second.paymentNo = QStringLiteral("01JAQZ0000000000000000PAY2");
  second.fiscalKey = QStringLiteral("01JAQZ0000000000000000FXN2");
  EXPECT_NE(finalOutcome([&] { w.prepare(quoted, second); }), kRuntimeFinalOk);
  EXPECT_EQ(w.probes(), 2);
  EXPECT_EQ(w.footprint(), kept);
}

// Not on the fixture, because each case needs its own double: a script or fault set for one case
// would otherwise still answer in the next.
TEST(FinalRuntimeAdmission, OnlyTheAcceptedFinalProtocolAdmitsTheIntent) {
  struct Case {
    const char* name;
    std::string environment;
    bool admitted;  // the grant lists the final protocol
    std::function<void(PosServiceDouble&, const QString&)> script;
    std::string outcome;
    int probes;  // -1: one or more
  };
  // Builds a script for the double's answer. Without a status it bends only the header; with one
  // it also turns the answer into a failure.
  const auto header = [](PosDoubleHeaderForm form, std::optional<int> status = std::nullopt) {
    return [form, status](PosServiceDouble& service, const QString&) {
      PosDoubleAnswerScript script;
      script.status = status;
      script.headers = {{kFinalHeader, form, kFinalTag}};
      service.scriptAnswer("GET", QStringLiteral(".*/issuance-status"), script);
    };
  };
  const auto drop = [](PosServiceDouble& service, const QString& path) {
    // The client asks a read again after a lost answer: every attempt is dropped.
    PosDoubleFault fault = PosDoubleFault::closeWithoutAnswer();
    fault.times = -1;
    service.scriptFault("GET", path, fault);
  };
  // A PosFormatError, unlike the missing header, which is a PosStateError: an answer that states a
  // wrong protocol is told apart from one that states none.
  const std::string unsupported = "PosFormatError: Unsupported original final-consumption protocol";
  // In the test environment the service's answer decides, and a 401 fails even with the right tag.
  // A lost answer fails unless the grant admits the protocol itself. In production the grant alone
  // decides and no question is sent, hence the expected count of 0.
  const Case cases[] = {
      {"tag", "test", false, header(PosDoubleHeaderForm::tag), kRuntimeFinalOk, 1},
      {"no header", "test", false, header(PosDoubleHeaderForm::absent),
       finalFailure(kOriginalFinalServerProtocolText), 1},
      {"other value", "test", false, header(PosDoubleHeaderForm::otherValue), unsupported, 1},
      {"two values", "test", false, header(PosDoubleHeaderForm::twice), unsupported, 1},
      {"tag on 401", "test", false, header(PosDoubleHeaderForm::tag, 401),
       "PosApiException: SCRIPTED_FAILURE 401", 1},
      {"dropped, no admission", "test", false, drop, "PosApiException: NETWORK_ERROR 0", -1},
      {"dropped, admitted", "test", true, drop, kRuntimeFinalOk, -1},
      {"production without admission",
       "production",
       false,
       {},
       finalFailure(kOriginalFinalAdmissionText),
       0},
      {"production admitted", "production", true, {}, kRuntimeFinalOk, 0},
  };
  for (const Case& c : cases) {
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    FinalRuntimeSetup setup;
    setup.environment = c.environment;
    // Must be set before the world is built, since the admission is part of the grant the journal
    // is made with.
    if (c.admitted) setup.protocols = FiscalOfflineProtocolSupport::current();
    FinalRuntimeWorld w(service, setup);
    const OriginalCashFinalPrepaymentQuote quoted = w.quote();
    // Installed after the quote, because the path comes from the world. The production cases hold
    // an empty function, which must not be called.
    if (c.script) c.script(service, w.probePath());
    const std::string before = w.footprint();
    EXPECT_EQ(finalOutcome([&] { w.prepare(quoted); }), c.outcome) << c.name;
    if (c.probes < 0) {
      EXPECT_GE(w.probes(), 1) << c.name;
    } else {
      EXPECT_EQ(w.probes(), c.probes) << c.name;
    }
    // An admitted intent leaves exactly one control row and a refused one leaves none.
    EXPECT_EQ(w.controlRows(), c.outcome == kRuntimeFinalOk ? 1 : 0) << c.name;
    if (c.outcome != kRuntimeFinalOk) {
      EXPECT_EQ(w.footprint(), before) << c.name;
    }
  }
}

// Every case differs from the accepted client in one respect and is tried on both steps that take
// a client, the intent and the pickup.
TEST_F(FinalRuntime, OnlyAClientOfTheCurrentPairingMayAct) {
  FinalRuntimeWorld w(service);
  const OriginalCashFinalPrepaymentQuote quoted = w.quote();
  // The cases for scheme and host keep the real port, so it is not a wrong port that gets them
  // refused.
  const QString port = QString::number(service.port());
  struct Case {
    const char* name;
    QString baseUrl;
    QString terminalId;
    QString staffToken;
  };
  const QString terminal = QString::number(PosServiceDouble::kTerminalId);
  const QString token = QStringLiteral("staff-token");
  const Case cases[] = {
      {"path", w.origin + QStringLiteral("/api"), terminal, token},
      {"plain http", QStringLiteral("http://127.0.0.1:") + port, terminal, token},
      {"query", w.origin + QStringLiteral("/?terminal=7"), terminal, token},
      {"fragment", w.origin + QStringLiteral("/#top"), terminal, token},
      {"other host", QStringLiteral("https://localhost:") + port, terminal, token},
      {"other terminal", w.origin, QStringLiteral("8"), token},
      {"terminal id not decimal", w.origin, QStringLiteral("07"), token},
      {"no staff session", w.origin, terminal, QString()},
  };
  const std::string before = w.footprint();
  for (const Case& c : cases) {
    const PosApiClient client = w.client(c.baseUrl, c.terminalId, c.staffToken);
    FinalRuntimeWorld::Prepare call;
    call.client = client;
    EXPECT_EQ(finalOutcome([&] { w.prepare(quoted, call); }),
              finalFailure(kOriginalFinalPairingText))
        << c.name;
    EXPECT_EQ(finalOutcome([&] { w.pickup(client); }), finalFailure(kOriginalFinalPairingText))
        << c.name;
  }
  // The client is checked before the protocol question is sent, so a client of another pairing
  // does not reach it.
  EXPECT_EQ(w.probes(), 0);
  EXPECT_EQ(w.footprint(), before);

  // The same origin written with its trailing slash is the pairing's.
  FinalRuntimeWorld::Prepare slash;
  slash.client = w.client(w.origin + QStringLiteral("/"));
  EXPECT_EQ(finalOutcome([&] { w.prepare(quoted, slash); }), kRuntimeFinalOk);
}

// Two kinds of refusal are told apart: a session that lost its rights gives the "current changed"
// text, while a runtime not equipped for the settlement gives the capability text.
TEST_F(FinalRuntime, CapabilityNeedsSessionReleaseFulfilmentAndTheOnlineScope) {
  FinalRuntimeWorld w(service);
  struct Case {
    const char* name;
    std::function<void(FinalRuntimeWorld&)> change;
    std::string quote;
  };
  const std::string unavailable = finalFailure(kOriginalFinalCapabilityText);
  const Case cases[] = {
      {"as opened", [](FinalRuntimeWorld&) {}, kRuntimeFinalOk},
      {"order.update revoked",
       [](FinalRuntimeWorld& world) {
         // order.update is needed even to quote, although a quote settles nothing.
         world.factory.session.revoke(QStringLiteral("order.update"));
       },
       finalFailure(kOriginalCurrentChangedText)},
      {"fulfilment not allowed",
       [](FinalRuntimeWorld& world) {
         // Taken from the operations the runtime is allowed, not from the employee's permissions,
         // which stay complete here.
         world.makeRuntime([](OriginalBusinessRuntimeFields& fields) {
           fields.enabledOperations.remove(QStringLiteral("order.fulfill"));
         });
       },
       unavailable},
      {"online scope of another terminal",
       [](FinalRuntimeWorld& world) {
         // The pairing still names the double's terminal, so the online scope and the pairing now
         // disagree by one.
         world.makeRuntime([&world](OriginalBusinessRuntimeFields& fields) {
           fields.onlineScope = OriginalBusinessOnlineScope(
               OriginalBusinessRuntimeFactory::kSubmissionScope,
               OriginalBusinessRuntimeFactory::kCommandScope, world.origin, kRuntimeRestaurantId,
               PosServiceDouble::kTerminalId + 1);
         });
       },
       unavailable},
      {"online scope of another origin",
       [](FinalRuntimeWorld& world) {
         world.makeRuntime([](OriginalBusinessRuntimeFields& fields) {
           fields.onlineScope =
               OriginalBusinessOnlineScope(OriginalBusinessRuntimeFactory::kSubmissionScope,
                                           OriginalBusinessRuntimeFactory::kCommandScope,
                                           QStringLiteral("https://api.example.test"),
                                           kRuntimeRestaurantId, PosServiceDouble::kTerminalId);
         });
       },
       unavailable},
      {"session ended", [](FinalRuntimeWorld& world) { world.factory.session.end(); },
       finalFailure(kOriginalCurrentChangedText)},
  };
  for (const Case& c : cases) {
    // Restores the full permissions and a runtime with unbent fields before each change, so a case
    // fails for its own reason and not for an earlier one.
    w.factory.session.hold(originalRuntimePermissions());
    w.makeRuntime();
    c.change(w);
    // The capability flag and the quote must agree in each case: where the flag says no, the quote
    // fails as well.
    EXPECT_EQ(w.final->canQuoteCashFinalPrepayment(), c.quote == kRuntimeFinalOk) << c.name;
    EXPECT_EQ(finalOutcome([&] { w.quote(); }), c.quote) << c.name;
  }
}

TEST_F(FinalRuntime, ProductionWithoutTheReviewedReleaseCannotQuote) {
  FinalRuntimeSetup setup;
  setup.environment = "production";
  FinalRuntimeWorld w(service, setup);
  // True although the grant admits no protocol: that admission is asked for when an intent is
  // prepared, not when a quote is made.
  EXPECT_TRUE(w.final->canQuoteCashFinalPrepayment());
  w.makeRuntime([](OriginalBusinessRuntimeFields& fields) {
    // Swaps just the consumer implementation; the scope stays in production, which is what makes
    // the default one insufficient.
    fields.consumerImplementation = FiscalConsumerImplementation::defaultImplementation();
  });
  EXPECT_FALSE(w.final->canQuoteCashFinalPrepayment());
  EXPECT_EQ(finalOutcome([&] { w.quote(); }), finalFailure(kOriginalFinalCapabilityText));
}

// The same road as in the test environment, from pickup to print, with the admission taken from
// the grant.
TEST_F(FinalRuntime, ProductionSettlesUnderTheSignedAdmissionAlone) {
  FinalRuntimeSetup setup;
  setup.environment = "production";
  setup.protocols = FiscalOfflineProtocolSupport::current();
  setup.pickedUp = false;
  FinalRuntimeWorld w(service, setup);
  w.pickup();
  w.journal.world().core->clock().advance(60000);
  w.prepare(w.quote());
  w.journal.world().core->clock().advance(1000);
  const OriginalCashFinalPrepaymentApplication applied = w.apply(2200, 100, 100);
  ASSERT_TRUE(applied.fiscalRecord());
  EXPECT_EQ(w.printed, QStringList{kFinalFiscalKey});
  // Counted over the pickup, the intent and the application together: none of them asked the
  // service.
  EXPECT_EQ(w.probes(), 0);
}

// Permissions can change while a request is under way, so a check made before the request is not
// enough for the write that follows it.
TEST_F(FinalRuntime, TheGuardsAreAskedAgainOnceTheServiceAnswered) {
  FinalRuntimeWorld w(service);
  const OriginalCashFinalPrepaymentQuote quoted = w.quote();
  service.scriptFault("GET", w.probePath(), PosDoubleFault::hold());
  const std::string before = w.footprint();
  // Called directly, since the prepare() helper would wait for the result while the answer is held
  // back. The task starts running at the call and sends its question before anyone awaits it.
  QCoro::Task<LocalCashFinalPrepaymentIntent> preparing = w.final->prepareCashFinalPrepaymentIntent(
      w.client(), kFinalFiscalKey, std::nullopt, kFinalIntentKey, kFinalPaymentNo, quoted);
  // Waits until the double really holds the request. Without this the permission could be revoked
  // before the first check, and the test would pass without reaching the second.
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, kBoundedWaitMs));
  // The employee loses the right to take cash while the question is under way.
  w.factory.session.revoke(QStringLiteral("payment.create"));
  service.releaseHeld();
  // A task can be moved but not copied, so it is handed over here and must not be used afterwards.
  EXPECT_EQ(finalOutcome([&] { awaitBounded(std::move(preparing)); }),
            finalFailure(kOriginalCurrentChangedText));
  EXPECT_EQ(w.footprint(), before);
}

// Swaps in the platform's own core and clock without an Android backend behind them, and shows
// that each step ends in an unsupported error and writes nothing.
TEST_F(FinalRuntime, OnThisDesktopBuildEveryStepStopsAtTheFiscalCore) {
  FinalRuntimeSetup setup;
  setup.pickedUp = false;
  FinalRuntimeWorld w(service, setup);
  w.pickup();
  w.journal.world().core->clock().advance(60000);
  // Quoted while the double's core is still in place, because the quote fails after the swap and
  // preparing needs one.
  const OriginalCashFinalPrepaymentQuote quoted = w.quote();
  OriginalBusinessRuntimeParts desktop = w.factory.parts();
  desktop.core = std::make_shared<AndroidFiscalCoreService>(nullptr);
  desktop.clock = std::make_shared<AndroidFiscalClock>(nullptr);
  w.makeRuntime({}, desktop);
  const std::string before = w.footprint();
  // Compares just the type at the start of the outcome and leaves the message open.
  const auto unsupported = [](const std::string& outcome) {
    return outcome.rfind("PosUnsupportedError: ", 0) == 0;
  };
  EXPECT_PRED1(unsupported, finalOutcome([&] { w.quote(); }));
  // The intent's write is reached, after the service answered, and stops inside it.
  EXPECT_PRED1(unsupported, finalOutcome([&] { w.prepare(quoted); }));
  // One question from the pickup and one from the preparation, which shows that the latter got
  // past the service before it stopped.
  EXPECT_EQ(w.probes(), 2);
  EXPECT_EQ(w.footprint(), before);
}

// The pickup is recorded under a fixed operation key, so a repetition returns the recorded
// operation and adds nothing.
TEST_F(FinalRuntime, ARecordedPickupIsWrittenAgainWithoutAProbe) {
  FinalRuntimeSetup setup;
  setup.pickedUp = false;
  FinalRuntimeWorld w(service, setup);
  // A single permission is enough for the pickup; it does not need order.read.
  w.factory.session.hold({QStringLiteral("order.update")});
  const POSBusinessOperation first = w.pickup();
  EXPECT_EQ(w.probes(), 1);
  const std::string recorded = w.footprint();
  const POSBusinessOperation again = w.pickup();
  EXPECT_EQ(again.operationSequence, first.operationSequence);
  EXPECT_EQ(again.payloadJson, first.payloadJson);
  // The count stays at one, so the recorded pickup is recognised before the protocol question.
  EXPECT_EQ(w.probes(), 1);
  EXPECT_EQ(w.footprint(), recorded);
}

// The refund is placed once before the intent and once before the application, so both writes are
// seen to stop at it.
TEST_F(FinalRuntime, APendingOnlineRefundStopsEveryWriteInsideItsTransaction) {
  FinalRuntimeWorld w(service);
  const OriginalCashFinalPrepaymentQuote quoted = w.quote();
  const std::string pending =
      "OriginalOnlineCommandPending: Original online refund requires recovery";
  w.pendRefund();
  const std::string before = w.footprint();
  EXPECT_EQ(finalOutcome([&] { w.prepare(quoted); }), pending);
  EXPECT_EQ(w.footprint(), before);
  // With the refund gone the same quote can be prepared, so the refusal used nothing up.
  w.journal.world().sql(QStringLiteral("DELETE FROM pos_refund_commands"));
  w.prepare(quoted);
  w.journal.world().core->clock().advance(1000);

  w.pendRefund();
  const std::string prepared = w.footprint();
  EXPECT_EQ(finalOutcome([&] { w.apply(2200, 100, 100); }), pending);
  EXPECT_EQ(w.footprint(), prepared);
  // Nothing was committed, so nothing may reach the printer either.
  EXPECT_TRUE(w.printed.isEmpty());
}

// ---- Supervised abandons ----

const QSet<QString> kFinalRemainderSet = {
    QStringLiteral("order.read"), QStringLiteral("order.update"), QStringLiteral("payment.create"),
    QStringLiteral("bill.checkout")};

// Each case starts from a freshly prepared remainder of 2000 on its own double and database, then
// tries the abandon once.
TEST_F(FinalRuntime, AManagerSetsAPreparedIntentAsideOnlyBeforeItsCash) {
  const std::string notAbandonable =
      finalFailure("Only a prepared final intent without confirmed cash may be abandoned");
  struct Case {
    const char* name;
    // Empty where the intent is to stay as prepared; the loop checks for that before calling it.
    std::function<void(FinalRuntimeWorld&)> arrange;  // after the preparation
    std::function<void(ScriptedManagerCheck&)> script;
    std::string expected;
    // How many sign-ins the runtime requested. It is 0 where the state of the intent already rules
    // the abandon out, so no manager is bothered in vain.
    qsizetype asked;
  };
  const auto verifies = [](const char* staffNo, QSet<QString> permissions) {
    // Keeps the staff number as a plain pointer, which holds because the callers pass string
    // literals.
    return [staffNo, permissions](ScriptedManagerCheck& m) {
      scriptFinalManager(m, QString::fromLatin1(staffNo), permissions);
    };
  };
  // The abandon call names M-9 in each case. In the requester case the sign-in answers S001, the
  // employee of the session, so it is the verified person who counts and not the number that was
  // entered.
  const std::vector<Case> cases = {
      {"another staff member holding the settlement's permissions",
       {},
       verifies("M-9", kFinalRemainderSet),
       kRuntimeFinalOk,
       1},
      {"the requester as supervisor",
       {},
       verifies("S001", kFinalRemainderSet),
       finalFailure("Another staff member must approve this abandon"),
       1},
      {"a manager who may not take cash",
       {},
       verifies("M-9", kFinalReadSet),
       finalFailure(kOriginalFinalAbandonPermissionsText),
       1},
      {"a refused sign-in",
       {},
       [](ScriptedManagerCheck& m) { m.answer.failure = PosManagerCheckFailure::rejected; },
       finalFailure("Manager sign-in was refused"),
       1},
      {"cash confirmed",
       [](FinalRuntimeWorld& w) {
         // Keeps a tender through the repository without applying it. Once cash is confirmed, the
         // intent can no longer be set aside.
         LocalBusinessRepository business = w.journal.business();
         awaitBounded(business.cashFinalPrepaymentIntents().confirmCashFinalPrepaymentTender(
             w.journal.scope(), 100, w.online, kFinalIntentKey, 2200, 100));
       },
       verifies("M-9", kFinalRemainderSet), notAbandonable, 0},
      {"applied", [](FinalRuntimeWorld& w) { w.apply(2200, 100, 100); },
       verifies("M-9", kFinalRemainderSet), notAbandonable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    FinalRuntimeWorld w(service);
    const OriginalCashFinalPrepaymentQuote quoted = w.quote();
    w.prepare(quoted);
    w.journal.world().core->clock().advance(1000);
    if (c.arrange) c.arrange(w);
    c.script(*w.manager);
    const std::string before = w.footprint();
    EXPECT_EQ(w.abandon(QStringLiteral("M-9")), c.expected);
    EXPECT_EQ(w.manager->asked.size(), c.asked);
    if (c.asked) {
      EXPECT_EQ(w.manager->asked.front().staffNo, QStringLiteral("M-9"));
      // The sign-in asks for bill.checkout; the approval then needs the other permissions of a
      // remainder too, as the case without the right to take cash shows.
      EXPECT_EQ(w.manager->asked.front().permission, QStringLiteral("bill.checkout"));
    }
    if (c.expected != kRuntimeFinalOk) {
      EXPECT_EQ(w.footprint(), before);
      continue;
    }
    // The row stays, marked failed, and its error text names first the employee who asked and then
    // the manager who approved.
    EXPECT_EQ(w.controlMarks(kPosCashFinalPrepaymentControl),
              QStringLiteral("failed abandoned:S001:M-9"));
    // The abandoned key is closed for good use: applying it gives an error type of its own, not
    // the answer for an unknown key.
    EXPECT_EQ(finalOutcome([&] { w.apply(2200, 100, 100); }),
              "OriginalFinalIntentAbandoned: Original final-consumption intent was abandoned "
              "under supervision");
    // The guest pays after all: a new intent under another key settles the order.
    FinalRuntimeWorld::Prepare next;
    next.key = QStringLiteral("01JAQZ0000000000000000QPF2");
    next.paymentNo = QStringLiteral("01JAQZ0000000000000000PAY2");
    next.fiscalKey = QStringLiteral("01JAQZ0000000000000000FXN2");
    // The quote from before the abandon is still accepted, since setting the intent aside left the
    // order's balance as it was.
    w.prepare(quoted, next);
    w.journal.world().core->clock().advance(1000);
    const OriginalCashFinalPrepaymentApplication applied = w.apply(2200, 100, 100, next.key);
    ASSERT_TRUE(applied.payment());
    EXPECT_EQ(applied.payment()->paymentNo, next.paymentNo);
    // The abandoned row remains beside the new one, so the order shows both attempts in the order
    // they were written.
    EXPECT_EQ(w.controlMarks(kPosCashFinalPrepaymentControl),
              QStringLiteral("failed abandoned:S001:M-9,succeeded "));
  }
}

// A kept rounding intent blocks the final settlement of the order until it is recovered or set
// aside; here a manager sets it aside.
TEST_F(FinalRuntime, AManagerSetsAnUnappliedRoundingAside) {
  FinalRuntimeWorld w(service);
  const LocalFiscalScope& scope = w.journal.scope();
  // The control row is written directly into the queue, so the world starts with a rounding that
  // was prepared and not applied.
  insertRoundingControl(
      w.journal.world(),
      roundingControlRow(
          scope, LocalPrepaymentRoundingIntent::fromJson(
                     roundingIntentJson(scope, w.journal.world().facts,
                                        statedRoundingRequest("O-1"), "2026-05-01T10:20:30.250Z"),
                     scope)));
  // Quoting still works beside the open rounding. It is preparing the final intent that is
  // refused.
  const OriginalCashFinalPrepaymentQuote quoted = w.quote();
  EXPECT_EQ(finalOutcome([&] { w.prepare(quoted); }),
            finalFailure("Recover the one existing final-consumption command"));
  const auto abandon = [&w] {
    return finalOutcome([&w] {
      awaitBounded(w.final->abandonPrepaymentRoundingIntent(
          kRoundingOperationKey, QStringLiteral("M-9"), QStringLiteral("123456")));
    });
  };
  const std::string before = w.footprint();
  // The requester holds enough permissions here, so the refusal is about the person.
  scriptFinalManager(*w.manager, QStringLiteral("S001"), kFinalReadSet);
  EXPECT_EQ(abandon(), finalFailure("Another staff member must approve this abandon"));
  // Now the person is another one, but order.update is missing.
  scriptFinalManager(*w.manager, QStringLiteral("M-9"), {QStringLiteral("order.read")});
  EXPECT_EQ(abandon(), finalFailure(kOriginalFinalAbandonPermissionsText));
  EXPECT_EQ(w.footprint(), before);
  // Fatal, because front() on an empty list is undefined.
  ASSERT_EQ(w.manager->asked.size(), 2);
  // A rounding takes no cash, so the sign-in asks for order.update where a remainder asks for
  // bill.checkout.
  EXPECT_EQ(w.manager->asked.front().permission, QStringLiteral("order.update"));

  scriptFinalManager(*w.manager, QStringLiteral("M-9"), kFinalReadSet);
  EXPECT_EQ(abandon(), kRuntimeFinalOk);
  EXPECT_EQ(w.controlMarks(kPosPrepaymentRoundingControl),
            QStringLiteral("failed abandoned:S001:M-9"));
  // The same quote that was refused above is accepted once the rounding is set aside.
  EXPECT_EQ(w.prepare(quoted).request().orderNo(), QStringLiteral("O-1"));
  EXPECT_EQ(abandon(),
            "OriginalFinalIntentAbandoned: Original final-consumption intent was "
            "abandoned under supervision");
  // Two refused sign-ins and one approval make three. The repeated abandon was answered from the
  // stored mark, without asking a manager again.
  EXPECT_EQ(w.manager->asked.size(), 3);
}

}  // namespace
}  // namespace pos::test
