// The runtime's prepaid consumption adjustment over a real file, the fiscal core double and the
// service double over TLS on 127.0.0.1: the capability getters, the client's pairing check, the
// protocol question of the test environment, prepare, legs and apply as guarded writes whose
// checks read through their transaction, and the supervised abandon of a stranded reduction.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QRegularExpression>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/application/original_prepaid_consumption_adjustment_runtime.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/original_business/original_business_runtime_factory.h"
#include "tests/support/scripted_manager_check.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

// Key under which the reduction itself is journaled. The tests find its operation row and its
// queued sync action by it, and apply again under a key ending in APY2 to see a second reduction
// refused.
const QString kAdjustApply = QStringLiteral("01JAQZ0000000000000000APY1");
// The trusted instant of the reduction: after every leg and its hand-over.
constexpr qint64 kAdjustApplyMillis = kPrepareMillis + 60000;
// prepareState spells the outcome of a PosStateError with the given message, which is why the
// successes that leg() and apply() report by throwing are compared with it too.
const QString kPairingDiffers = prepareState(kPrepaidReductionPairingText);
const QString kProtocolMissing = prepareState(kPrepaidReductionProtocolText);
// A PosFormatError, unlike the state errors around it: expected when the answer does carry the
// protocol header but in a form or with a value that cannot be used. A header that is absent gives
// kProtocolMissing instead.
const QString kAdjustmentUnsupported =
    QStringLiteral("PosFormatError: Unsupported prepaid consumption adjustment protocol");
const QString kNotAbandonable = prepareState(kPrepaidReductionAbandonText);

// The path of the one question a single-advance preparation asks the service. The tests script
// answers and faults on it, and probes() counts its requests, so all of them have to build it
// here.
QString adjustmentStatusPath() {
  return QStringLiteral("/v2/pos/android-fiscal-installations/") +
         QString::fromStdString(kOriginalGeneration) + QStringLiteral("/issuance-status");
}

// "ok", or the failure as "<type>: <message>" (a pending dependency by its kind, a service
// failure by its code and status).
QString adjustmentOutcome(const TestFunction<void()>& step) {
  // originalRefundOutcome words the other failures; a PosApiException gets past it and is worded
  // here by code and status, for example "PosApiException: SCRIPTED_FAILURE 500".
  try {
    return originalRefundOutcome(step);
  } catch (const PosApiException& error) {
    return QStringLiteral("PosApiException: %1 %2").arg(error.code()).arg(error.statusCode());
  }
}

using ScriptedReductionManager = ScriptedManagerCheck;

// A fully prepaid order on a journal whose scope is the double's origin, and the runtime of the
// pairing of the double's terminal over it.
struct AdjustmentRuntimeWorld {
  // Members are destroyed in reverse order, so the adjustment and the runtime go before the
  // journal and the double they were built over. Keep the service first and the adjustment last.
  PosServiceDouble service;
  std::unique_ptr<PrepareWorld> order;
  std::unique_ptr<OriginalBusinessRuntimeFactory> factory;
  std::shared_ptr<OriginalBusinessRuntime> runtime;
  // Shared with the runtime's options, so a test can script the answer after the runtime is built,
  // and a rebuild keeps the same script and the same list of questions asked.
  std::shared_ptr<ScriptedReductionManager> manager = std::make_shared<ScriptedReductionManager>();
  // Fiscal keys passed to the automatic print, in order. Rebuilding the runtime does not empty it,
  // so a repeated print would show as a second entry.
  QStringList printed;
  std::unique_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment;

  // Each amount is one advance on the order: the default is a single 1650, while {1000, 650} pays
  // the same sum in two. Two advances also need a grant and a shape that admit them.
  explicit AdjustmentRuntimeWorld(const std::vector<qint64>& amounts = {1650},
                                  PrepareGrant grant = PrepareGrant::plain,
                                  const OriginalRuntimeShape& shape = {}) {
    // Listening comes before everything else because origin() is the double's base URL, and the
    // journal's scope, the pairing and the online scope are all made from it.
    EXPECT_NE(service.listenTls(0), 0);
    order = std::make_unique<PrepareWorld>(
        PrepareWorld::journal(grant, originalRuntimeScope(origin())), amounts);
    // The double has to know the installation under the very scope the journal carries; its status
    // path contains that scope's generation.
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(f().scope().toJson().dump()), 0));
    factory = std::make_unique<OriginalBusinessRuntimeFactory>(f());
    // The double knows its own terminal only: the pairing is that terminal's.
    f().world().sql(
        QStringLiteral(
            "UPDATE pos_fiscal_scope_bindings SET context_key = ? WHERE context_key = ?"),
        {pairing().key(), factory->pairing().key()});
    // Runs after the binding row has been moved to the double's pairing, so the runtime's pairing
    // and the stored context key agree from the start.
    rebuild(shape);
    f().trustAt(kPrepareMillis);
  }

  BusinessJournalFixture& f() { return order->f; }
  QString origin() const { return service.baseUrl(); }
  // Used both for the stored binding and for the runtime's fields. If only one of them changed,
  // the runtime would look for a binding under a key the journal does not hold.
  FiscalPairingContext pairing() const {
    return FiscalPairingContext(origin(), kRuntimeRestaurantId, PosServiceDouble::kTerminalId);
  }
  // Names the same origin, restaurant and terminal as pairing(). The capability depends on that
  // agreement: the case with terminal 99 loses it.
  OriginalBusinessOnlineScope online() const {
    return OriginalBusinessOnlineScope(OriginalBusinessRuntimeFactory::kSubmissionScope,
                                       OriginalBusinessRuntimeFactory::kCommandScope, origin(),
                                       kRuntimeRestaurantId, PosServiceDouble::kTerminalId);
  }
  // The runtime as opening would leave it for `shape`, `change` applied to its fields.
  void rebuild(const OriginalRuntimeShape& shape = {},
               const std::function<void(OriginalBusinessRuntimeFields&)>& change = {}) {
    // The checks come from the factory's session, which outlives each rebuild. A test can
    // therefore revoke a permission or end the session afterwards and the runtime already built
    // sees it.
    const OriginalCurrentCheck current = factory->session.currentCheck();
    // The barrier reads the journal's own database, so the online clearance is judged on the same
    // rows the reduction is written to.
    const OriginalOnlineClear clear = originalOnlineClear(
        std::make_shared<SqlOriginalOnlineCommandBarrier>(f().world().database), online(), current);
    OriginalBusinessRuntimeFields fields = factory->fields(
        current, factory->session.permissionCheck(), clear, factory->session.staffNo(), shape);
    // Replaces the factory's own pairing and online scope, which are not those of the double's
    // terminal.
    fields.pairing = pairing();
    fields.onlineScope = online();
    // Applied last so that a test can override any field, including the pairing and online scope
    // set just above.
    if (change) change(fields);
    runtime = std::make_shared<OriginalBusinessRuntime>(std::move(fields), factory->parts());
    OriginalPrepaidAdjustmentRuntimeOptions options;
    // The closure keeps a pointer to this world, so the world must stay at its address while the
    // adjustment exists. The key is taken by value and so lives in the coroutine's own frame.
    options.automaticFiscalPrint = [this](QString key) -> QCoro::Task<void> {
      printed.append(key);
      co_return;
    };
    options.managerCheck = manager;
    // Only the runtime and the adjustment are new. Journal rows, session, manager script and
    // printed keys carry over, which lets a test prepare under one shape and go on under another.
    adjustment = std::make_unique<OriginalPrepaidConsumptionAdjustmentRuntime>(runtime, options);
  }

  // Without arguments this is the client of the pairing. The pairing cases vary the address, the
  // terminal or the staff token one at a time; an empty address means the double's origin.
  PosApiClient client(
      const QString& baseUrl = {},
      const QString& terminal = QString::number(PosServiceDouble::kTerminalId),
      const QString& staffToken = QString::fromLatin1(PosServiceDouble::kStaffSessionToken)) const {
    PosApiClientOptions options = shortOptions();
    options.connectTimeout = std::chrono::milliseconds(5000);
    options.receiveTimeout = std::chrono::milliseconds(5000);
    // The double presents a certificate from its own authority, so without this entry the TLS
    // handshake would fail before any request reached it.
    options.testCaCertificates = {service.caCertificate()};
    return PosApiClient::forBaseUrl(baseUrl.isEmpty() ? origin() : baseUrl, terminal,
                                    QString::fromLatin1(PosServiceDouble::kTerminalToken),
                                    staffToken, std::move(options));
  }

  OriginalPrepaidAdjustmentPreparation preparation(const PrepareAsk& ask = {}) {
    OriginalPrepaidAdjustmentPreparation p;
    p.operationKey = ask.key;
    p.fiscalOperationKey = ask.legFiscal;
    // The bill's current version unless the ask names one, so a preparation made after other
    // writes still matches the stored bill.
    p.expectedBillVersion = ask.billVersion.value_or(order->billVersion());
    p.expectedContentRevision = ask.revision;
    // The digest here and the create key below are read from the fixture's order, so the
    // preparation refers to the order that is really stored.
    p.contentSha256 = order->order.digest;
    p.paymentNo = ask.paymentNo;
    p.reason = ask.reason;
    p.refundIdentities = ask.identities;
    p.refundNo = ask.legRefund;
    p.refundOperationKey = ask.legKey;
    p.voidLines = order->paellaVoid();
    p.shiftNo = ask.shiftNo;
    p.sourceOrderOperationKey = QString::fromStdString(order->order.createKey);
    return p;
  }
  // The prepared intent's operation key, or the failure.
  QString prepare(const PrepareAsk& ask = {}, const PosApiClient* through = nullptr,
                  std::optional<OriginalPrepaidConsumptionAdjustmentIntent>* out = nullptr) {
    // Each call sets the clock back to the same instant, so preparing again under the same key
    // repeats the request in every part, time included.
    f().trustAt(kPrepareMillis);
    const PosApiClient api = through ? *through : client();
    return adjustmentOutcome([&] {
      OriginalPrepaidConsumptionAdjustmentIntent intent = awaitBounded(
          adjustment->preparePrepaidConsumptionAdjustmentIntent(api, preparation(ask)));
      // Reached only on success: after a failure the caller's optional stays as it was. The
      // returned text is then "ok", and the intent itself leaves only through this pointer.
      if (out) out->emplace(std::move(intent));
    });
  }
  // Every row but the installation's elapsed-time floor, which each trusted clock reading
  // moves: of the installation its record and business heads.
  QString stored() {
    // A snapshot of the journal as text, compared before and after a step. It must leave out what
    // a mere clock reading moves, or every refusal would look like a write.
    QString kept;
    bool installation = false;
    for (const QString& line : f().world().rows().split(u'\n')) {
      // A line without a bar is a table's heading and the lines after it are its rows. The flag
      // turns on at the installations heading and off at the next one, so that whole table is
      // skipped here.
      if (!line.contains(u'|')) installation = line == QLatin1String("pos_fiscal_installations");
      if (!installation) kept += line + u'\n';
    }
    // Adds back the installation columns that a journal write moves. In SQL, joining text with
    // NULL gives NULL, so without the ifnull calls one empty head would blank the whole line and
    // hide changes in the others.
    return kept + text(
                      "SELECT last_record_sequence || ' ' || ifnull(last_hash, '') || ' ' || "
                      "ifnull(last_business_operation_sequence, '') || ' ' || "
                      "ifnull(last_business_operation_key, '') || ' ' || business_head_verified "
                      "FROM pos_fiscal_installations");
  }
  // The failure, after which every row is as it was.
  QString refused(const TestFunction<QString()>& step) {
    // The step sets the clock itself when it is a prepare, leg or apply, and stored() allows for
    // that. Repeats that answer from retained rows can be checked the same way, by comparing
    // stored() directly.
    const QString before = stored();
    const QString outcome = step();
    EXPECT_EQ(stored(), before) << outcome.toStdString();
    return outcome;
  }
  QString leg(qint64 index, const QString& key = kAdjustKey) {
    // Leg 0 runs 1000 ms after the prepare and leg 1 at 11000 ms. The tests hand the cash over at
    // 5000 and 15000 ms, so each leg is delivered before the next begins and both before the apply
    // at 60000 ms.
    f().trustAt(kPrepareMillis + 1000 + 10000 * index);
    return adjustmentOutcome([&] {
      const POSBusinessRefund refund =
          awaitBounded(adjustment->refundPrepaidConsumptionAdjustment(key, index));
      // Success is reported by throwing, so that one string carries either the refund number or
      // the failure. A leg that works reads as the state error "refund " followed by its number,
      // never as "ok".
      throw PosStateError(QStringLiteral("refund ") + refund.refundNo);
    });
  }
  QString apply(const QString& applyKey = kAdjustApply) {
    f().trustAt(kAdjustApplyMillis);
    return adjustmentOutcome([&] {
      const OriginalOrderMutationResult result =
          awaitBounded(adjustment->applyPrepaidConsumptionAdjustment(kAdjustKey, applyKey));
      // The same device as in leg(): the revision reached comes back as the message of a state
      // error, so a caller compares it with prepareState("revision ") and the number.
      throw PosStateError(QStringLiteral("revision ") + QString::number(result.revision()));
    });
  }
  QString abandon(const QString& manager = QStringLiteral("M-9")) {
    // Does not move the clock: the abandon happens at whatever instant the last step set. There is
    // no value to report, so success is "ok".
    return adjustmentOutcome([&] {
      awaitBounded(adjustment->abandonPrepaidConsumptionAdjustment(kAdjustKey, manager,
                                                                   QStringLiteral("123456")));
    });
  }
  OriginalPrepaidAdjustmentStranding stranding() {
    return awaitBounded(adjustment->readPrepaidConsumptionAdjustmentStranding(kAdjustKey));
  }
  // Counts every status request since the double began to listen. A test that expects no question
  // compares with the total so far, not with zero after a reset.
  qsizetype probes() const { return service.requestsTo(adjustmentStatusPath()).size(); }
  QString text(const char* statement, std::vector<PosSqlValue> args = {}) {
    return f().world().text(QString::fromLatin1(statement), std::move(args));
  }
};

// ---- Capability ----

TEST(PrepaidAdjustmentRuntime, CapabilityNeedsEveryConditionAtOnce) {
  // An empty arrange leaves the world as the constructor built it. The two flags are the expected
  // answers of the getters for one advance and for several.
  struct Case {
    const char* name;
    std::function<void(AdjustmentRuntimeWorld&)> arrange;
    bool single;
    bool multiple;
  };
  // Wraps a change of shape as an arrange step that rebuilds the runtime. The edit is captured by
  // value because the returned closure is kept in the table and runs long after this call.
  const auto shaped = [](std::function<void(OriginalRuntimeShape&)> edit) {
    return [edit](AdjustmentRuntimeWorld& world) {
      OriginalRuntimeShape shape;
      edit(shape);
      world.rebuild(shape);
    };
  };
  const auto fielded = [](std::function<void(OriginalBusinessRuntimeFields&)> edit) {
    return [edit](AdjustmentRuntimeWorld& world) { world.rebuild({}, edit); };
  };
  const auto withScope = [fielded](const char* environment) {
    return fielded([environment](OriginalBusinessRuntimeFields& fields) {
      // This reference names the object about to be replaced. That works because the new scope is
      // fully built from it before the assignment; only the environment differs.
      const LocalFiscalScope& s = fields.scope;
      fields.scope =
          LocalFiscalScope(s.serverOrigin(), s.merchantNo(), s.restaurantNo(), s.terminalNo(),
                           s.installationGeneration(), s.installationNo(), s.issuerTaxIdentifier(),
                           QString::fromLatin1(environment));
    });
  };
  const std::vector<Case> cases = {
      {"as opened", {}, true, false},
      {"two advances allowed",
       shaped([](OriginalRuntimeShape& s) { s.multiplePrepaidAdjustmentsEnabled = true; }), true,
       true},
      {"production without the reviewed release", withScope("production"), false, false},
      {"another environment", withScope("staging"), false, false},
      {"session ended", [](AdjustmentRuntimeWorld& x) { x.factory->session.end(); }, false, false},
      {"no refund permission",
       [](AdjustmentRuntimeWorld& x) {
         x.factory->session.revoke(QStringLiteral("payment.refund"));
       },
       false, false},
      {"no read permission",
       [](AdjustmentRuntimeWorld& x) { x.factory->session.revoke(QStringLiteral("order.read")); },
       false, false},
      {"grant without item voids",
       shaped([](OriginalRuntimeShape& s) { s.enabledOperations.remove("order.void_item"); }),
       false, false},
      {"grant without refunds",
       shaped([](OriginalRuntimeShape& s) { s.enabledOperations.remove("payment.refund"); }), false,
       false},
      {"cash refunds off", shaped([](OriginalRuntimeShape& s) {
         // The flag for several advances is on here and both answers are still false: that flag
         // only widens a capability that the other conditions already grant.
         s.cashRefundEnabled = false;
         s.multiplePrepaidAdjustmentsEnabled = true;
       }),
       false, false},
      {"online scope of another terminal", fielded([](OriginalBusinessRuntimeFields& fields) {
         // Everything but the terminal is copied from the scope rebuild() has set, so 99 is the
         // single difference from the pairing.
         const OriginalBusinessOnlineScope& o = fields.onlineScope;
         fields.onlineScope = OriginalBusinessOnlineScope(o.submissionScope(), o.commandScopeKey(),
                                                          o.serverOrigin(), o.restaurantId(), 99);
       }),
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, since a revoked permission or an ended session would otherwise
    // carry over into the next one.
    AdjustmentRuntimeWorld world;
    if (c.arrange) c.arrange(world);
    EXPECT_EQ(world.adjustment->canAdjustPrepaidConsumption(), c.single);
    EXPECT_EQ(world.adjustment->canAdjustMultiplePrepaidConsumption(), c.multiple);
  }
}

// ---- Pairing and the protocol question ----

TEST(PrepaidAdjustmentRuntime, OnlyThePairingsClientOverItsOriginPrepares) {
  AdjustmentRuntimeWorld w;
  const QString origin = w.origin();
  const QString host = origin.mid(8);
  // The defaults are the pairing's own terminal and staff session, so each case states only what
  // it makes different.
  struct Case {
    const char* name;
    QString baseUrl;
    QString terminal = QString::number(PosServiceDouble::kTerminalId);
    QString staffToken = QString::fromLatin1(PosServiceDouble::kStaffSessionToken);
  };
  const std::vector<Case> cases = {
      {"a path", origin + QStringLiteral("/api")},
      {"plain http", QStringLiteral("http://") + host},
      {"a query", origin + QStringLiteral("/?shop=1")},
      {"a fragment", origin + QStringLiteral("/#top")},
      {"another origin", QStringLiteral("https://pos.example.test/api")},
      {"another terminal", origin, QStringLiteral("8")},
      {"no staff session", origin, QString::number(PosServiceDouble::kTerminalId), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PosApiClient api = w.client(c.baseUrl, c.terminal, c.staffToken);
    EXPECT_EQ(w.refused([&] { return w.prepare({}, &api); }), kPairingDiffers);
  }
  // All seven refusals came before any request was sent, so a client of another pairing never gets
  // to ask the service.
  EXPECT_EQ(w.probes(), 0);
  // The origin written with its root path is the pairing's.
  const PosApiClient rooted = w.client(origin + QStringLiteral("/"));
  EXPECT_EQ(w.prepare({}, &rooted), QStringLiteral("ok"));
  EXPECT_EQ(w.probes(), 1);
}

// Three kinds of answer are kept apart: no header is a missing protocol, a repeated header or
// another tag is an unsupported one, and a server failure passes through with its code. None of
// them leaves a row behind.
TEST(PrepaidAdjustmentRuntime, ANewSingleAdvanceIntentNeedsTheFirstProtocolConfirmed) {
  struct Case {
    const char* name;
    // Left empty, the script sets no status and changes only the header. A 409 stands for an
    // installation whose setup is incomplete: without the header it reads as missing, but with the
    // v1 tag as unsupported.
    std::optional<int> status;
    PosDoubleHeaderForm form;
    QByteArray value;
    QString expected;
  };
  const QByteArray header = "x-quorvane-offline-prepaid-consumption-adjustment-protocol";
  const QByteArray v1 = "offline-original-prepaid-consumption-adjustment.v1";
  const std::vector<Case> cases = {
      {"no header", std::nullopt, PosDoubleHeaderForm::absent, v1, kProtocolMissing},
      {"setup incomplete without one", 409, PosDoubleHeaderForm::absent, v1, kProtocolMissing},
      {"two values", std::nullopt, PosDoubleHeaderForm::twice, v1, kAdjustmentUnsupported},
      {"another tag", std::nullopt, PosDoubleHeaderForm::tag,
       "offline-original-prepaid-consumption-adjustment.v2", kAdjustmentUnsupported},
      {"the tag on a setup answer", 409, PosDoubleHeaderForm::tag, v1, kAdjustmentUnsupported},
      {"a server failure", 500, PosDoubleHeaderForm::tag, v1,
       QStringLiteral("PosApiException: SCRIPTED_FAILURE 500")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdjustmentRuntimeWorld w;
    PosDoubleAnswerScript script;
    script.status = c.status;
    script.headers.append({header, c.form, c.value});
    // The script takes a regular expression, so the path is escaped to match literally.
    w.service.scriptAnswer("GET", QRegularExpression::escape(adjustmentStatusPath()), script);
    EXPECT_EQ(w.refused([&] { return w.prepare(); }), c.expected);
    // An assertion that stops the test, because front() below needs a request to exist. One also
    // means that no answer, not even the 500, was followed by a second try.
    ASSERT_EQ(w.probes(), 1);
    const PosDoubleRequest asked = w.service.requestsTo(adjustmentStatusPath()).front();
    EXPECT_EQ(asked.header("X-Quorvane-Offline-Business-Protocol"),
              QByteArray("original_fiscal_replacements_v1"));
    // The client sends the general business protocol but not the adjustment's: that tag is
    // something it looks for in the answer, not something it claims in the question.
    EXPECT_FALSE(asked.hasHeader("X-Quorvane-Offline-Prepaid-Consumption-Adjustment-Protocol"));
  }
}

// The preparation held at its probe while `change` happens, then answered.
QCoro::Task<QString> preparedAcross(AdjustmentRuntimeWorld& w, std::function<void()> change) {
  // Kept in this coroutine's frame so that it outlives the preparation using it. The world is held
  // by reference and must outlive the whole task; the caller awaits it on the spot.
  const PosApiClient api = w.client();
  auto preparing =
      w.adjustment->preparePrepaidConsumptionAdjustmentIntent(api, w.preparation(PrepareAsk{}));
  while (w.service.heldCount() == 0) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  // The double now holds the request, so the checks made before the probe have passed and nothing
  // has been answered. The change therefore falls exactly between those checks and the ones made
  // after the answer.
  change();
  w.service.releaseHeld();
  QString outcome = QStringLiteral("ok");
  try {
    co_await preparing;
  } catch (const PosError& error) {
    // The wording of adjustmentOutcome, written out here because that helper takes a plain step
    // and cannot await inside it.
    outcome = error.typeName() + QStringLiteral(": ") + error.message();
  }
  co_return outcome;
}

// A probe takes time in which the session or the binding may change. Each case makes such a change
// during the wait and expects a refusal with no operation and no control row written.
TEST(PrepaidAdjustmentRuntime, WhatTheProbesWaitChangedIsCheckedAgainBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::function<void(AdjustmentRuntimeWorld&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a permission revoked",
       [](AdjustmentRuntimeWorld& x) {
         x.factory->session.revoke(QStringLiteral("order.void_item"));
       },
       prepareState(kOriginalCurrentChangedText)},
      {"the binding suspended",
       [](AdjustmentRuntimeWorld& x) {
         // Written straight into the table, past the runtime, so only a fresh read of the binding
         // after the probe can notice it.
         x.f().world().sql(
             QStringLiteral("UPDATE pos_fiscal_scope_bindings SET registration_json "
                            "= replace(registration_json, '\"active\"', "
                            "'\"suspended\"')"));
       },
       prepareState(kOriginalBindingChangedText)},
      {"the session ended", [](AdjustmentRuntimeWorld& x) { x.factory->session.end(); },
       prepareState(kOriginalCurrentChangedText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdjustmentRuntimeWorld w;
    // Needed here because preparedAcross calls the runtime directly and not through prepare(),
    // which would set the clock.
    w.f().trustAt(kPrepareMillis);
    w.service.scriptFault("GET", adjustmentStatusPath(), PosDoubleFault::hold());
    const QString before = w.order->journalCounts();
    AdjustmentRuntimeWorld* world = &w;
    EXPECT_EQ(awaitBounded(preparedAcross(w, [world, &c] { c.change(*world); })), c.expected);
    EXPECT_EQ(w.order->journalCounts(), before);
    EXPECT_EQ(w.order->controlRows(), QString());
  }
}

// ---- The whole reduction through the runtime ----

TEST(PrepaidAdjustmentRuntime, OneAdvanceIsPreparedRefundedHandedOverAndReduced) {
  AdjustmentRuntimeWorld w;
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  ASSERT_EQ(w.prepare({}, nullptr, &intent), QStringLiteral("ok"));
  EXPECT_EQ(w.probes(), 1);
  // The retained intent answers again without asking the service.
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> again;
  ASSERT_EQ(w.prepare({}, nullptr, &again), QStringLiteral("ok"));
  EXPECT_EQ(again->encode(), intent->encode());
  EXPECT_EQ(w.probes(), 1);

  // Applying before the leg's cash is handed over writes nothing.
  EXPECT_EQ(w.leg(0), prepareState("refund ") + kLegRefund);
  // One leg prints once, under its fiscal key. The same check at the end of the test shows that
  // the apply, its repeat and the refused key printed nothing more.
  EXPECT_EQ(w.printed, QStringList{kLegFiscal});
  w.f().trustAt(kAdjustApplyMillis);
  EXPECT_EQ(w.refused([&] { return w.apply(); }), kOriginalRefundPending);
  // Without this hand-over the apply stays pending, as just seen. Order and bill are read after
  // it, so the differences checked below come from the apply alone.
  deliverAdjustmentLeg(w.f(), kLegKey, kPrepareMillis + 5000);
  const POSBusinessOrder order =
      w.f().rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  const POSBusinessBill bill =
      w.f().rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();

  // The expected revision and totals are taken from the plan inside the intent: the apply has to
  // write what was prepared, not work it out anew.
  const qint64 revision = intent->plan().after().state().values().at("revision").get<qint64>();
  ASSERT_EQ(w.apply(), prepareState("revision ") + QString::number(revision));
  const POSBusinessOrder reduced =
      w.f().rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  const Json afterDraft = intent->plan().after().state().draft();
  EXPECT_EQ(reduced.version, order.version + 1);
  EXPECT_EQ(reduced.totalMinor, afterDraft.at("total_minor").get<qint64>());
  const POSBusinessBill after =
      w.f().rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  EXPECT_EQ(after.version, bill.version + 1);
  EXPECT_EQ(after.totalMinor, reduced.totalMinor);
  // The apply lowers the bill's total but leaves paid and refunded amounts alone. The money was
  // already accounted for by the leg, so a change here would count it twice.
  EXPECT_EQ(after.paidMinor, bill.paidMinor);
  EXPECT_EQ(after.refundedMinor, bill.refundedMinor);
  // The leg takes the first sequence after the intent's upper bound and the apply the second. With
  // two legs the same sum gives three.
  EXPECT_EQ(w.f().row(kAdjustApply).operationSequence, intent->sourceSequenceUpper() + 2);
  EXPECT_EQ(w.text("SELECT status FROM pos_local_queue_items WHERE queue_type = "
                   "'prepaid-consumption-adjustment.v1'"),
            QStringLiteral("succeeded"));
  EXPECT_EQ(w.text("SELECT count(*) || '' FROM pos_local_queue_items WHERE queue_type = "
                   "'sync_action' "
                   "AND entity_type = 'local_order_mutation' AND entity_id = ?",
                   {kAdjustApply}),
            QStringLiteral("1"));

  // The same key again answers without writing; another key is refused.
  const QString rows = w.stored();
  // The repeat must give the first result with not one row changed, which makes it harmless to
  // send the same apply again after a lost answer.
  EXPECT_EQ(w.apply(), prepareState("revision ") + QString::number(revision));
  EXPECT_EQ(w.stored(), rows);
  EXPECT_EQ(w.refused([&] { return w.apply(QStringLiteral("01JAQZ0000000000000000APY2")); }),
            prepareState("True original before/gross/refund/after/CAS projection required"));
  EXPECT_EQ(w.printed, QStringList{kLegFiscal});
}

// After the start's walk, the reduction's prepare, leg and apply find each payment and refund by
// its order, bill or payment, never among the scope's rows.
TEST(PrepaidAdjustmentRuntime, PrepareLegAndApplyFindMoneyRowsByTheirKeys) {
  AdjustmentRuntimeWorld w;
  LocalBusinessRepository business = w.f().business();
  awaitBounded(walkOriginalBusinessHistory(business, w.f().scope()));
  // Opened after the walk, so the walk's own statements, which may read whole scopes, are not
  // among those judged.
  SqlStatementWatch watch(*w.f().world().database);
  ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
  EXPECT_EQ(w.leg(0), prepareState("refund ") + kLegRefund);
  deliverAdjustmentLeg(w.f(), kLegKey, kPrepareMillis + 5000);
  EXPECT_TRUE(w.apply().startsWith(prepareState("revision ")));
  for (const char* table : {"pos_business_payments", "pos_business_refunds"}) {
    EXPECT_TRUE(foundByKeys(watch.plansOn(QString::fromLatin1(table)), QString::fromLatin1(table)));
  }
}

// The start's walk reads the connection's lookups of the journal: the day's first prepare then
// reads none of them whole, only the rows it names.
TEST(PrepaidAdjustmentRuntime, PrepareAfterTheStartsWalkReadsNoLookupOfTheWholeJournal) {
  AdjustmentRuntimeWorld w;
  LocalBusinessRepository business = w.f().business();
  awaitBounded(walkOriginalBusinessHistory(business, w.f().scope()));
  SqlStatementWatch watch(*w.f().world().database);
  ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
  // A lookup by a facts member not limited to the rows it names reads every row it may name.
  QStringList whole;
  for (const PlannedStatement& statement :
       watch.plansOn(QStringLiteral("pos_business_operations"))) {
    // A statement that searches by a member of the facts must also narrow the rows by rowid. Those
    // that do not are gathered with their query plans, so a failure shows which statement it was
    // and how it ran.
    if (statement.sql.contains(QStringLiteral("'$.facts.")) &&
        !statement.sql.contains(QStringLiteral("rowid IN")))
      whole << statement.sql + QStringLiteral(" -> ") + statement.plan.join(QStringLiteral("; "));
  }
  EXPECT_TRUE(whole.isEmpty()) << whole.join(QStringLiteral("\n")).toStdString();
}

// The start's lookups keep the payments and the shifts' rows by number too: the day's first
// reduction finds its advance, the workspace's first page its shift's rows, without reading the
// journal's rows again, whatever the walk's pages met.
TEST(PrepaidAdjustmentRuntime, TheStartsLookupsKeepThePaymentsAndTheShiftsByNumber) {
  PrepareWorld w;
  const struct {
    const char* type;
    const char* field;
    QString value;
  } lookups[] = {{"payment.cash", "payment_no", kFirstAdvance},
                 {"payment.cash", "shift_no", QString::fromLatin1(kJournalShift)}};
  for (const auto& lookup : lookups) {
    std::size_t found = 0;
    // The scope key is copied into the closure; the lookup and the result are held by reference,
    // which holds because the task is awaited within the same turn of the loop.
    std::function<qint64(PosSqlConnection&)> read = [scopeKey = w.f.scope().scopeKey(), &lookup,
                                                     &found](PosSqlConnection& c) {
      // Warming comes before the counter is read, so the rows it takes are not counted and the
      // difference covers the lookup alone.
      warmOriginalBusinessLocator(c, scopeKey);
      const qint64 before = c.mirrorRowsRead();
      found = locateOriginalOperations(c, scopeKey, {QString::fromLatin1(lookup.type)},
                                       QString::fromLatin1(lookup.field), lookup.value, 2)
                  .size();
      return c.mirrorRowsRead() - before;
    };
    EXPECT_EQ(awaitTask(w.f.world().database->run(std::move(read))), 0) << lookup.field;
    // Without this a lookup that found nothing would also read no rows and pass the check above.
    EXPECT_GE(found, 1u) << lookup.field;
  }
}

// The counterpart of the single advance: several advances are admitted by the grant and the
// runtime's flag, so the service is never asked. The flag is needed to begin such an intent, not
// to read it or to have it answered again.
TEST(PrepaidAdjustmentRuntime, TwoAdvancesArePreparedWithoutAProbeAndReducedAfterBothLegs) {
  OriginalRuntimeShape shape;
  shape.multiplePrepaidAdjustmentsEnabled = true;
  AdjustmentRuntimeWorld w({1000, 650}, PrepareGrant::admittingAdjustments, shape);
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  ASSERT_EQ(w.prepare(PrepareAsk::twoAdvances(), nullptr, &intent), QStringLiteral("ok"));
  EXPECT_EQ(w.probes(), 0);
  // Retained, it is answered again with the flag now off, writing nothing.
  w.rebuild();
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> again;
  const QString rows = w.stored();
  ASSERT_EQ(w.prepare(PrepareAsk::twoAdvances(), nullptr, &again), QStringLiteral("ok"));
  EXPECT_EQ(again->encode(), intent->encode());
  EXPECT_EQ(w.stored(), rows);
  // The flag is turned on again because the legs and the apply that follow are writes and are run
  // with the capability in place.
  w.rebuild(shape);
  for (qint64 i = 0; i < 2; ++i) {
    // Each leg has its own refund key. It is read from the intent by index so that the hand-over
    // goes to the refund that this leg has just written.
    const QString legKey =
        QString::fromStdString(intent->refundIdentityAt(i).at("operation_key").get<std::string>());
    EXPECT_TRUE(w.leg(i).startsWith(prepareState("refund ")));
    deliverAdjustmentLeg(w.f(), legKey, kPrepareMillis + 5000 + 10000 * i);
  }
  EXPECT_EQ(w.printed, (QStringList{kLegFiscal, kSecondLegFiscal}));
  const qint64 revision = intent->plan().after().state().values().at("revision").get<qint64>();
  EXPECT_EQ(w.apply(), prepareState("revision ") + QString::number(revision));
  EXPECT_EQ(w.f().row(kAdjustApply).operationSequence, intent->sourceSequenceUpper() + 3);

  // With the flag off the reduced intent is still read; a new one is refused.
  w.rebuild();
  EXPECT_FALSE(w.adjustment->canAdjustMultiplePrepaidConsumption());
  const auto read = awaitBounded(w.adjustment->readPrepaidConsumptionAdjustmentIntent(kAdjustKey));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->encode(), intent->encode());
  PrepareAsk other = PrepareAsk::twoAdvances();
  // Under the first key the retained intent would simply be answered, as above. Only a new key
  // makes this a new intent, which the flag now refuses.
  other.key = kOtherAdjustKey;
  w.f().trustAt(kPrepareMillis);
  EXPECT_EQ(w.refused([&] { return w.prepare(other); }),
            prepareState(kPrepaidReductionMultipleText));
  EXPECT_EQ(w.probes(), 0);
}

// A retained intent does not carry the right to act on it: with cash refunds turned off after the
// prepare, both later steps are refused before they write or print.
TEST(PrepaidAdjustmentRuntime, LegsAndApplyNeedTheCapability) {
  AdjustmentRuntimeWorld w;
  ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
  OriginalRuntimeShape shape;
  shape.cashRefundEnabled = false;
  w.rebuild(shape);
  const QString capability = prepareState(kPrepaidReductionCapabilityText);
  w.f().trustAt(kPrepareMillis + 1000);
  EXPECT_EQ(w.refused([&] { return w.leg(0); }), capability);
  w.f().trustAt(kAdjustApplyMillis);
  EXPECT_EQ(w.refused([&] { return w.apply(); }), capability);
  EXPECT_TRUE(w.printed.isEmpty());
}

// ---- Stranded reductions ----

TEST(PrepaidAdjustmentRuntime, OnlyAReductionStrandedBeforeItsRefundIsSetAsideByAManager) {
  // legFirst runs the refund before the order is stranded and strand adds another sale. asked is
  // how often the manager check must be called: zero where the reduction's state alone already
  // rules the abandon out.
  struct Case {
    const char* name;
    bool legFirst;
    bool strand;
    std::function<void(ScriptedReductionManager&)> manager;
    QString expected;
    qsizetype asked;
  };
  const QStringList voids = {QStringLiteral("order.void_item")};
  // The requester's case types M-9 but has the check answer as S001, who prepared the reduction.
  // Its refusal shows that the staff number verified is what counts, not the one typed in.
  const std::vector<Case> cases = {
      {"another staff member with the permission", false, true,
       [voids](ScriptedReductionManager& m) { m.verifies(QStringLiteral("M-9"), voids); },
       QStringLiteral("ok"), 1},
      {"the requester", false, true,
       [voids](ScriptedReductionManager& m) { m.verifies(QStringLiteral("S001"), voids); },
       prepareState("Another staff member must approve this abandon"), 1},
      {"without the permission", false, true,
       [](ScriptedReductionManager& m) {
         m.verifies(QStringLiteral("M-9"), {QStringLiteral("order.read")});
       },
       prepareState("Manager lacks the item void permission"), 1},
      {"a refused sign-in", false, true,
       [](ScriptedReductionManager& m) { m.answer.failure = PosManagerCheckFailure::rejected; },
       prepareState("Manager sign-in was refused"), 1},
      {"not stranded", false, false,
       [voids](ScriptedReductionManager& m) { m.verifies(QStringLiteral("M-9"), voids); },
       kNotAbandonable, 0},
      {"stranded after its refund", true, true,
       [voids](ScriptedReductionManager& m) { m.verifies(QStringLiteral("M-9"), voids); },
       kNotAbandonable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdjustmentRuntimeWorld w;
    ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
    if (c.legFirst) {
      ASSERT_EQ(w.leg(0), prepareState("refund ") + kLegRefund);
      // The fixture's own rows go after the leg.
      w.f().orders.adopt(w.f().row(kLegKey));
    }
    // Another sale after the prepare is what strands the reduction. Without it the stranding is
    // none and there is nothing to abandon, whoever signs in.
    if (c.strand) w.order->anotherSale();
    c.manager(*w.manager);
    // Whether the refund had been made decides the kind of stranding. Before it the reduction can
    // be set aside; after it the money has moved, and the abandon is refused without asking the
    // manager.
    const OriginalPrepaidAdjustmentStranding expected =
        !c.strand ? OriginalPrepaidAdjustmentStranding::none
                  : (c.legFirst ? OriginalPrepaidAdjustmentStranding::afterRefund
                                : OriginalPrepaidAdjustmentStranding::beforeRefund);
    EXPECT_EQ(w.stranding(), expected);
    if (c.expected != QLatin1String("ok")) {
      EXPECT_EQ(w.refused([&] { return w.abandon(); }), c.expected);
    } else {
      EXPECT_EQ(w.abandon(), c.expected);
    }
    EXPECT_EQ(w.manager->asked.size(), c.asked);
    if (c.asked) {
      EXPECT_EQ(w.manager->asked.front().staffNo, QStringLiteral("M-9"));
      EXPECT_EQ(w.manager->asked.front().permission, QStringLiteral("order.void_item"));
    }
    if (c.expected != QLatin1String("ok")) continue;
    // The closed control row keeps both people: S001, who asked for the reduction, and M-9, who
    // approved giving it up.
    EXPECT_EQ(w.order->controlRows(), QStringLiteral("failed abandoned:S001:M-9"));
    // The order takes a new reduction under the next key.
    PrepareAsk next;
    next.key = kOtherAdjustKey;
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> renewed;
    ASSERT_EQ(w.prepare(next, nullptr, &renewed), QStringLiteral("ok"));
    EXPECT_EQ(renewed->operationKey(), kOtherAdjustKey);
    // The abandoned row stays beside the new one, which has no reason yet and so ends in a blank.
    // The old key is kept as a record and the order is free for the next.
    EXPECT_EQ(w.order->controlRows(), QStringLiteral("failed abandoned:S001:M-9,uncertain "));
  }
}

}  // namespace
}  // namespace pos::test
