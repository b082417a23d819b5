// The cash refund of a sale whose F2 was replaced by the F3 kRefundPairF3, over a real file with
// the fiscal core double: the pair's identities are checked before anything is read; a meal part
// issues the R5 and the negative F3 as two consecutive records with the refund's rows, a tip only
// issues nothing once the core's pair plan confirms it; the pair plan, the source read again and
// the stored F3 must agree; a refund killed with SIGKILL is whole or absent after restart.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "tests/apps/pos/shared/business/data/local_cash_refund_act_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/fiscal/fiscal_core_double_refunds.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_after_replacement.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const QString kPairIdentities =
    refundActState("Explicit finite original refund replacement identities required");
const QString kPairNegativeKey = QStringLiteral("01JAQZ0000000000000000NF01");
const QString kPairCorrectionKey = QStringLiteral("01JAQZ0000000000000000RF01");

// A refund after the replacement is asked with the local refund's members and these two.
struct PairRefundAsk {
  LocalRefundAsk refund;
  std::optional<QString> negativeKey = kPairNegativeKey;
  QString replacementKey = kRefundPairF3;
};

struct PairRefundWorld : LocalRefundWorld {
  POSFiscalRecord positive;

  explicit PairRefundWorld(qint64 saleTip = 0) : LocalRefundWorld(saleTip) {
    positive = w.replace();
  }

  // The ask of a confirmed quote; a tip only names neither fiscal key.
  static PairRefundAsk pairAskOf(const OriginalCashRefundQuote& quote, PairRefundAsk ask = {}) {
    ask.refund = askOf(quote, ask.refund);
    if (*ask.refund.meal == 0 && ask.negativeKey == kPairNegativeKey) ask.negativeKey.reset();
    return ask;
  }
  QString pairRefund(const PairRefundAsk& ask, std::optional<POSBusinessRefund>* out = nullptr,
                     LocalBusinessRepository* through = nullptr) {
    return repositoryOutcome([&] {
      LocalBusinessRepository frame = f().business();
      LocalBusinessRepository& acting = through ? *through : frame;
      const LocalRefundAsk& a = ask.refund;
      std::function<bool()> current = a.isCurrent ? a.isCurrent : [] { return true; };
      POSBusinessRefund written =
          awaitTask(acting.cashRefundAfterReplacement().refundCashAfterInvoiceReplacement(
              f().scope(), a.fingerprint, a.version.value_or(1), a.fiscalKey, current,
              a.meal.value_or(0), ask.negativeKey, online(a.origin), a.key, a.paymentNo, a.reason,
              a.refundNo, ask.replacementKey, a.selections.is_null() ? Json::array() : a.selections,
              a.shiftNo, a.tip));
      if (out) out->emplace(std::move(written));
    });
  }
  // The refund's failure, after which no row differs.
  QString pairRefused(const PairRefundAsk& ask) {
    const QString before = f().world().rows();
    const QString outcome = pairRefund(ask);
    EXPECT_EQ(f().world().rows(), before) << outcome.toStdString();
    return outcome;
  }
  // The refund's stored facts.
  Json facts(const QString& key = kRefundKey) {
    return readFiscalJson(f().row(key).payloadJson).at("facts");
  }
  // The request of the core's first pair plan (the act's; a verification asks again later) and
  // that plan's source fingerprint as the double answers it.
  Json firstPairRequest() {
    const std::vector<FiscalCoreCall> calls =
        f().world().core->callsOf(FiscalCoreOp::planCashRefundCorrectionReplacement);
    EXPECT_FALSE(calls.empty());
    return readFiscalJson(QString::fromStdString(calls.front().arguments.at(0).get<std::string>()))
        .at("replacement");
  }
  QString firstPairFingerprint() {
    const FiscalCashRefundCorrectionReplacementSnapshot asked(f().scope().environment(),
                                                              firstPairRequest());
    return FiscalCashRefundCorrectionReplacementPlan::fromCore(
               fiscalDoubleCashRefundCorrectionReplacement(asked))
        .sourceFingerprint();
  }
  // The request the act forms of the ask: the local refund's with the pair.
  Json pairRequest(const PairRefundAsk& ask) {
    LocalBusinessRepository frame = f().business();
    const LocalRefundAsk& a = ask.refund;
    Json request = frame.localCashRefund().buildOriginalCashRefundRequest(
        f().scope(), a.fingerprint, *a.version, a.fiscalKey, *a.meal, online(), a.key, a.paymentNo,
        a.reason, a.refundNo, a.selections, a.shiftNo, a.tip);
    request["refund_pair"] =
        Json{{"version", 2},
             {"replacement_fiscal_operation_key", fiscalUtf8(ask.replacementKey)},
             {"negative_replacement_fiscal_operation_key",
              ask.negativeKey ? Json(fiscalUtf8(*ask.negativeKey)) : Json()}};
    return request;
  }
  OriginalLocalCashRefund::OriginalCashRefundSource source(const PairRefundAsk& ask) {
    LocalBusinessRepository frame = f().business();
    const LocalRefundAsk& a = ask.refund;
    std::function<QCoro::Task<OriginalLocalCashRefund::OriginalCashRefundSource>(PosTransaction&)>
        body = [&](PosTransaction& transaction) {
          return frame.localCashRefund().cashRefundSource(transaction, f().scope(), a.paymentNo,
                                                          a.shiftNo, *a.version);
        };
    return awaitTask(f().world().database->transaction(nullptr, std::move(body)));
  }
  // The fact step run directly in a business transaction of its own with those inputs; it must
  // write nothing.
  QString factStep(const Json& request,
                   const OriginalLocalCashRefund::OriginalCashRefundSource& source,
                   const FiscalCashRefundPlan& plan,
                   const FiscalCashRefundCorrectionReplacementPlan& pairPlan,
                   const FiscalCashRefundCorrectionReplacementSnapshot& snapshot,
                   const std::optional<QString>& correction,
                   const std::optional<QString>& negative) {
    LocalBusinessRepository frame = f().business();
    const LocalFiscalScope scope = f().scope();
    const QString fingerprint =
        LocalBusinessFrame::fingerprint(scope, QStringLiteral("refund.cash"), request);
    return w.refused([&] {
      LocalFiscalBusinessTransaction::FiscalCommitBody participant =
          [&](PosTransaction& joined, LocalBusinessAuthority& authority) {
            OriginalLocalCashRefund::OriginalCashRefundGuard guard =
                [](PosTransaction&) -> QCoro::Task<void> { co_return; };
            return frame.cashRefundAfterReplacement().saveCashRefundAfterReplacementFact(
                *f().world().database, joined, authority, fingerprint, guard, kRefundKey, plan,
                source, pairPlan, request, scope, snapshot, correction, negative);
          };
      awaitTask(f().fiscal().businessTransaction().withBusinessTransaction(
          scope, QSet<QString>{QStringLiteral("payment.refund")}, participant));
    });
  }
  // Renames the tables the journal recovery and the source read first, and back.
  void hideSourceTables(bool hidden) {
    for (const char* table :
         {"pos_business_operations", "pos_business_payments", "pos_fiscal_records"}) {
      const QString name = QString::fromLatin1(table);
      const QString away = name + QStringLiteral("_away");
      f().world().sql(QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                          .arg(hidden ? name : away, hidden ? away : name));
    }
  }
  // record sequences in order, which must run 1..n with the head at n.
  bool gaplessChain() {
    const std::vector<POSFiscalRecord> records =
        f().rowsOf<POSFiscalRecord>(QStringLiteral("ORDER BY record_sequence"));
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].recordSequence != static_cast<qint64>(i) + 1) return false;
    }
    return f().world().installationRow().lastRecordSequence == static_cast<qint64>(records.size());
  }
};

// ---- The identities ----

// Each is refused before the source is read: no core call, no clock reading, nothing written,
// and the same answer while the journal, payment and record tables are out of reach, where any
// read of a row would fail.
TEST(OriginalCashRefundAfterReplacement, ChecksThePairIdentitiesBeforeAnyRead) {
  struct Case {
    const char* name;
    TestFunction<void(PairRefundAsk&)> edit;
  };
  const std::vector<Case> cases = {
      {"a negative key equal to the replacement key",
       [](PairRefundAsk& a) { a.negativeKey = a.replacementKey; }},
      {"a negative key equal to the fiscal operation key",
       [](PairRefundAsk& a) { a.negativeKey = a.refund.fiscalKey; }},
      {"a meal part without a negative key", [](PairRefundAsk& a) { a.negativeKey.reset(); }},
      {"a negative key of a lower-case identifier",
       [](PairRefundAsk& a) { a.negativeKey = a.negativeKey->toLower(); }},
      {"a negative key with an I",
       [](PairRefundAsk& a) { a.negativeKey = QStringLiteral("01JAQZ0000000000000000NI01"); }},
      {"a replacement key of the command's form",
       [](PairRefundAsk& a) { a.replacementKey = kRefundPairCommand; }},
      {"a replacement key starting with 8",
       [](PairRefundAsk& a) { a.replacementKey = QStringLiteral("81JAQZ0000000000000000F301"); }},
      {"a replacement key of 27 characters", [](PairRefundAsk& a) { a.replacementKey += u'1'; }},
  };
  PairRefundWorld r(300);
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  const OriginalCashRefundQuote tipOnly = r.quote(Json::array(), 300);
  FiscalCoreDouble& core = *r.f().world().core;
  const auto check = [&](const PairRefundAsk& ask) {
    const std::size_t calls = r.coreCalls();
    const int clock = core.clock().reads();
    EXPECT_EQ(r.pairRefused(ask), kPairIdentities);
    r.hideSourceTables(true);
    EXPECT_EQ(r.pairRefund(ask), kPairIdentities);
    r.hideSourceTables(false);
    EXPECT_EQ(r.coreCalls(), calls);
    EXPECT_EQ(core.clock().reads(), clock);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairRefundAsk ask = PairRefundWorld::pairAskOf(quote);
    c.edit(ask);
    check(ask);
  }
  {
    SCOPED_TRACE("a tip only with a negative key");
    PairRefundAsk ask = PairRefundWorld::pairAskOf(tipOnly);
    ask.negativeKey = kPairNegativeKey;
    check(ask);
  }

  // A well-formed key of no replacement fails the replacement's reader; the replacement of
  // another sale is not this sale's positive F3.
  PairRefundAsk other = PairRefundWorld::pairAskOf(quote);
  other.replacementKey = QStringLiteral("01JAQZ0000000000000000F399");
  r.w.step();
  EXPECT_EQ(r.pairRefused(other), refundActState("Exact local business row required"));
  r.w.otherSale();
  LocalBusinessRepository frame = r.f().business();
  r.w.step();
  awaitTask(frame.invoiceReplacement().prepareInvoiceReplacement(
      r.f().scope(), QStringLiteral("op-pay-P-2"), QStringLiteral("replace-P-2"),
      replacementSaleRecipient(), other.replacementKey));
  r.w.step();
  awaitTask(frame.invoiceReplacement().issueInvoiceReplacement(r.f().scope(),
                                                               QStringLiteral("replace-P-2")));
  r.w.step();
  EXPECT_EQ(r.pairRefused(other),
            refundActState("Original cash refund requires its actual active positive F3"));
}

// ---- The writes ----

TEST(OriginalCashRefundAfterReplacement, AMealRefundIssuesTheR5AndTheNegativeF3InOneCommit) {
  PairRefundWorld r(300);
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked(), 100);
  const qint64 meal = quote.mealAmountMinor();
  ASSERT_GT(meal, 0);
  const POSBusinessBill before = r.bill();
  const qint64 head = r.f().world().installationRow().lastRecordSequence;
  r.w.step();
  std::optional<POSBusinessRefund> written;
  ASSERT_EQ(r.pairRefund(PairRefundWorld::pairAskOf(quote), &written), kRefundOk);
  EXPECT_EQ(written->amountMinor, meal + 100);
  EXPECT_EQ(written->fiscalOperationKey, kPairCorrectionKey);

  // Two consecutive records at one instant: the R5 of the refund, the negative F3 of the R5.
  const POSFiscalRecord r5 = r.w.record(kPairCorrectionKey);
  const POSFiscalRecord negative = r.w.record(kPairNegativeKey);
  EXPECT_EQ(r5.sourceFactReference, QStringLiteral("R-1"));
  EXPECT_EQ(negative.sourceFactReference, kPairCorrectionKey);
  EXPECT_EQ(r5.recordSequence, head + 1);
  EXPECT_EQ(negative.recordSequence, head + 2);
  EXPECT_EQ(negative.previousHash, r5.recordHash);
  EXPECT_EQ(negative.invoiceIssuedAt, r5.invoiceIssuedAt);
  EXPECT_EQ(r.f().world().installationRow().lastRecordSequence, head + 2);
  const Json note = r.w.snapshotOf(kPairCorrectionKey).at("document");
  EXPECT_EQ(note.at("provider_invoice_type_snapshot"), "R5");
  EXPECT_EQ(note.at("total_minor"), -meal);
  const Json mirror = r.w.snapshotOf(kPairNegativeKey).at("document");
  EXPECT_EQ(mirror.at("provider_invoice_type_snapshot"), "F3");
  EXPECT_EQ(mirror.at("total_minor"), -meal);

  // The facts' pair carries the plan's source fingerprint; the request fingerprint covers the pair.
  const Json facts = r.facts();
  EXPECT_EQ(canon(facts.at("refund_pair")),
            canon(Json{{"version", 2},
                       {"replacement_fiscal_operation_key", fiscalUtf8(kRefundPairF3)},
                       {"negative_replacement_fiscal_operation_key", fiscalUtf8(kPairNegativeKey)},
                       {"source_fingerprint", fiscalUtf8(r.firstPairFingerprint())}}));
  Json request = OriginalLocalCashRefund::originalCashRefundRequest(facts);
  EXPECT_EQ(r.f().row(kRefundKey).requestFingerprint,
            LocalBusinessFrame::fingerprint(r.f().scope(), QStringLiteral("refund.cash"), request));

  // The drawer, the bill, one delivery row and one sync action.
  EXPECT_EQ(r.f()
                .rowsOf<POSBusinessCashEvent>(QStringLiteral("WHERE event_no = 'R-1'"))
                .front()
                .amountMinor,
            -(meal + 100));
  EXPECT_EQ(r.bill().refundedMinor, before.refundedMinor + meal);
  EXPECT_EQ(r.written(), QStringLiteral("1|1|1|1|1|1|%1").arg(before.version + 1));
  const std::vector<POSLocalQueueItem> queued =
      r.f().rowsOf<POSLocalQueueItem>(QStringLiteral("WHERE entity_type = 'local_refund'"));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued.front().dedupeKey, r.refundDedupeKey(kRefundKey));
  EXPECT_EQ(queued.front().payloadJson, r.refundPayload(kRefundKey));
}

// The act's rows and bill equal those of the journal fixture's writer of the same refund, which
// the pair verification reads.
TEST(OriginalCashRefundAfterReplacement, WritesTheRowsTheFixturesPairWriterWrites) {
  for (const bool meal : {true, false}) {
    SCOPED_TRACE(meal ? "meal" : "tip only");
    PairRefundWorld act(300);
    PairRefundWorld fixture(300);
    const OriginalCashRefundQuote quote =
        meal ? act.quote(act.unitAsked()) : act.quote(Json::array(), 200);
    act.w.step();
    act.w.step();  // the fixture's writer moves the clock once more before its commit
    ASSERT_EQ(act.pairRefund(PairRefundWorld::pairAskOf(quote)), kRefundOk);
    fixture.w.refundPair(
        fixture.w.refund("1", meal ? fixture.w.unit() : Json::array(), meal ? 0 : 200));

    const QString refunds = QStringLiteral("WHERE refund_no = 'R-1'");
    EXPECT_TRUE(act.f().rowsOf<POSBusinessRefund>(refunds) ==
                fixture.f().rowsOf<POSBusinessRefund>(refunds));
    const QString bills = QStringLiteral("ORDER BY bill_no");
    EXPECT_TRUE(act.f().rowsOf<POSBusinessBill>(bills) ==
                fixture.f().rowsOf<POSBusinessBill>(bills));
    const POSBusinessOperation acted = act.f().row(kRefundKey);
    const POSBusinessOperation written = fixture.f().row(kRefundKey);
    EXPECT_EQ(acted.payloadJson, written.payloadJson);
    EXPECT_EQ(acted.requestFingerprint, written.requestFingerprint);
    const QString records = QStringLiteral("WHERE source_fact_reference IN ('R-1', ?)");
    EXPECT_TRUE(act.f().rowsOf<POSFiscalRecord>(records, {kPairCorrectionKey}) ==
                fixture.f().rowsOf<POSFiscalRecord>(records, {kPairCorrectionKey}));
  }
}

TEST(OriginalCashRefundAfterReplacement, ATipOnlyRefundIssuesNothingOnceTheCoreConfirmsIt) {
  PairRefundWorld r(300);
  const OriginalCashRefundQuote quote = r.quote(Json::array(), 300);
  const qint64 records = r.count(QStringLiteral("pos_fiscal_records"));
  const POSBusinessBill before = r.bill();
  r.w.step();
  std::optional<POSBusinessRefund> written;
  ASSERT_EQ(r.pairRefund(PairRefundWorld::pairAskOf(quote), &written), kRefundOk);
  EXPECT_FALSE(written->fiscalOperationKey);
  EXPECT_EQ(r.count(QStringLiteral("pos_fiscal_records")), records);
  EXPECT_EQ(r.bill().refundedMinor, before.refundedMinor);
  EXPECT_EQ(r.written(), QStringLiteral("1|1|1|0|1|1|%1").arg(before.version + 1));

  // The core was asked with the refund of meal 0, the stored F3's members and no correction.
  const Json asked = r.firstPairRequest();
  const Json f3 = r.w.snapshotOf(kRefundPairF3);
  const std::vector<FiscalCoreCall> plans = r.w.plans();
  ASSERT_FALSE(plans.empty());
  Json refund =
      readFiscalJson(QString::fromStdString(plans.front().arguments.at(0).get<std::string>()))
          .at("refund");
  EXPECT_EQ(refund.at("meal_amount_minor"), 0);
  EXPECT_EQ(refund.at("tip_amount_minor"), 300);
  EXPECT_EQ(canon(asked), canon(Json{{"version", 1},
                                     {"refund", refund},
                                     {"replacement_document", f3.at("document")},
                                     {"replacement_invoice", f3.at("invoice_snapshot")},
                                     {"replacement_tax_summaries", f3.at("tax_summaries")},
                                     {"correction_document", nullptr},
                                     {"correction_invoice", nullptr},
                                     {"correction_tax_summaries", Json::array()}}));
  EXPECT_EQ(canon(r.facts().at("refund_pair")),
            canon(Json{{"version", 2},
                       {"replacement_fiscal_operation_key", fiscalUtf8(kRefundPairF3)},
                       {"negative_replacement_fiscal_operation_key", nullptr},
                       {"source_fingerprint", fiscalUtf8(r.firstPairFingerprint())}}));
}

// ---- What the core and the stored records must confirm ----

// Each scripted answer stops the refund inside its transaction: nothing survives.
TEST(OriginalCashRefundAfterReplacement, RefusesAPlanThatDisagreesWithTheRefund) {
  struct Case {
    const char* name;
    bool tipOnly;
    TestFunction<void(PairRefundWorld&, const OriginalCashRefundQuote&)> script;
    QString expected;
  };
  const auto plan = [](PairRefundWorld& r, Json values) {
    r.f().world().core->script(FiscalCoreOp::planCashRefund,
                               FiscalCoreScript::canned(fiscalCanonicalJson(values, 98304)));
  };
  const std::vector<Case> cases = {
      {"the plan of an F1 original", false,
       [plan](PairRefundWorld& r, const OriginalCashRefundQuote& q) {
         Json values = q.plan().values();
         values["invoice_type"] = "R1";
         plan(r, values);
       },
       refundActState("Original cash F2 requires its R5 before a negative F3")},
      {"a meal refund planned otherwise than the pair's refund plan", false,
       [plan](PairRefundWorld& r, const OriginalCashRefundQuote& q) {
         Json values = q.plan().values();
         values["allocations"] = Json::array({Json::object()});
         plan(r, values);
       },
       refundActState("Original refund source, history or pair plan changed")},
      {"a tip only planned otherwise than the pair's refund plan", true,
       [plan](PairRefundWorld& r, const OriginalCashRefundQuote& q) {
         Json values = q.plan().values();
         values["allocations"] = Json::array({Json::object()});
         plan(r, values);
       },
       refundActState("Original refund source, history or pair plan changed")},
      {"a tip only whose pair plan carries a negative draft", true,
       [](PairRefundWorld& r, const OriginalCashRefundQuote& q) {
         const Json draft{{"document", Json::object()},
                          {"invoice_snapshot", Json::object()},
                          {"tax_summaries", Json::array()}};
         const Json answer{{"version", 1},
                           {"source_fingerprint", std::string(64, 'a')},
                           {"refund", q.plan().values()},
                           {"negative_replacement", draft}};
         r.f().world().core->script(FiscalCoreOp::planCashRefundCorrectionReplacement,
                                    FiscalCoreScript::canned(fiscalCanonicalJson(answer, 786432)));
       },
       refundActState("Tip-only refund cannot issue zero fiscal records")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairRefundWorld r(300);
    const OriginalCashRefundQuote quote =
        c.tipOnly ? r.quote(Json::array(), 300) : r.quote(r.unitAsked());
    c.script(r, quote);
    r.w.step();
    EXPECT_EQ(r.pairRefused(PairRefundWorld::pairAskOf(quote)), c.expected);
  }
}

// The fact step run directly in a business transaction with the pair's inputs of a tip only, as
// the core makes them: each input that does not belong to this refund stops it before a row is
// written.
TEST(OriginalCashRefundAfterReplacement, TheFactStepRefusesAPairNotOfThisRefund) {
  struct Case {
    const char* name;
    TestFunction<void(Json& pairRequest, QString& environment)> edit;
    std::optional<QString> correction;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a pair snapshot of another environment",
       [](Json&, QString& environment) { environment = QStringLiteral("production"); },
       std::nullopt, refundActState("Prepared pair does not belong to this original refund")},
      {"a pair snapshot of another tip",
       [](Json& pair, QString&) { pair["refund"]["tip_amount_minor"] = 200; }, std::nullopt,
       refundActState("Prepared pair does not belong to this original refund")},
      {"a positive F3 other than the stored one",
       [](Json& pair, QString&) { pair["replacement_document"]["recipient_name"] = "Otra"; },
       std::nullopt, refundActState("Prepared pair lost the real positive replacement")},
      {"a tip only handed a prepared R5",
       {},
       QStringLiteral("{}"),
       refundActState("Tip-only refund cannot issue zero fiscal records")},
  };
  PairRefundWorld r(300);
  const PairRefundAsk ask = PairRefundWorld::pairAskOf(r.quote(Json::array(), 300));
  const Json request = r.pairRequest(ask);
  const OriginalLocalCashRefund::OriginalCashRefundSource source = r.source(ask);
  const Json f3 = r.w.snapshotOf(kRefundPairF3);
  FiscalCoreDouble& core = *r.f().world().core;
  ASSERT_EQ(r.f().scope().environment(), QStringLiteral("test"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json refund = source.coreSource();
    refund["selections"] = Json::array();
    refund["meal_amount_minor"] = 0;
    refund["tip_amount_minor"] = 300;
    Json pair = replacementRefundPairRequest(refund, f3);
    QString environment = r.f().scope().environment();
    if (c.edit) c.edit(pair, environment);
    const FiscalCashRefundCorrectionReplacementSnapshot snapshot(environment, pair);
    // Planned as the pair's refund, so only the pair's own difference stops it.
    const FiscalCashRefundPlan plan = awaitTask(core.planCashRefund(
        FiscalCashRefundSnapshot(r.f().scope().environment(), pair.at("refund"))));
    const FiscalCashRefundCorrectionReplacementPlan pairPlan =
        awaitTask(core.planCashRefundCorrectionReplacement(snapshot));
    EXPECT_EQ(r.factStep(request, source, plan, pairPlan, snapshot, c.correction, std::nullopt),
              c.expected);
  }
}

// The same with the pair a meal refund of the same sale was committed with (in a world of the
// same acts): the prepared R5 and negative F3 must both be given and linked as R5 to the refund
// and negative F3 to the R5.
TEST(OriginalCashRefundAfterReplacement, TheFactStepRequiresBothLinkedOriginalsOfAMealRefund) {
  PairRefundWorld donor;
  const OriginalCashRefundQuote given = donor.quote(donor.unitAsked());
  donor.w.step();
  ASSERT_EQ(donor.pairRefund(PairRefundWorld::pairAskOf(given)), kRefundOk);
  const FiscalCashRefundCorrectionReplacementSnapshot snapshot(donor.f().scope().environment(),
                                                               donor.firstPairRequest());
  const FiscalCashRefundCorrectionReplacementPlan pairPlan =
      FiscalCashRefundCorrectionReplacementPlan::fromCore(
          fiscalDoubleCashRefundCorrectionReplacement(snapshot));

  PairRefundWorld r;
  const PairRefundAsk ask = PairRefundWorld::pairAskOf(r.quote(r.unitAsked()));
  const Json request = r.pairRequest(ask);
  const OriginalLocalCashRefund::OriginalCashRefundSource source = r.source(ask);
  const auto record = [](const QString& key, const QString& reference) {
    return QString::fromStdString(Json{
        {"operation_key", fiscalUtf8(key)},
        {"source_fact_reference",
         fiscalUtf8(reference)}}.dump());
  };
  const QString correction = record(kPairCorrectionKey, QStringLiteral("R-1"));
  const QString linked = refundActState("Prepared pair has different stable refund references");
  struct Case {
    const char* name;
    std::optional<QString> correction;
    std::optional<QString> negative;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"no prepared originals", std::nullopt, std::nullopt,
       refundActState("Real meal refund requires both prepared originals")},
      {"no prepared negative F3", correction, std::nullopt,
       refundActState("Real meal refund requires both prepared originals")},
      {"originals that are no records", QStringLiteral("[]"), QStringLiteral("{}"), linked},
      {"an R5 of another refund", record(kPairCorrectionKey, QStringLiteral("R-2")),
       record(kPairNegativeKey, kPairCorrectionKey), linked},
      {"an R5 of another key",
       record(QStringLiteral("01JAQZ0000000000000000RF09"), QStringLiteral("R-1")),
       record(kPairNegativeKey, QStringLiteral("01JAQZ0000000000000000RF09")), linked},
      {"a negative F3 of another key", correction,
       record(QStringLiteral("01JAQZ0000000000000000NF09"), kPairCorrectionKey), linked},
      {"a negative F3 naming the refund", correction,
       record(kPairNegativeKey, QStringLiteral("R-1")), linked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.factStep(request, source, pairPlan.refund(), pairPlan, snapshot, c.correction,
                         c.negative),
              c.expected);
  }
}

// ---- Staleness, replay and this build's core ----

TEST(OriginalCashRefundAfterReplacement, AReplayAnswersTheStoredRefundAndAnOldQuoteIsStale) {
  PairRefundWorld r;
  const OriginalCashRefundQuote first = r.quote(r.unitAsked());
  const OriginalCashRefundQuote second = r.quote(r.unitAsked());
  r.w.step();
  std::optional<POSBusinessRefund> written;
  ASSERT_EQ(r.pairRefund(PairRefundWorld::pairAskOf(first), &written), kRefundOk);

  const QString before = r.f().contents();
  std::optional<POSBusinessRefund> replayed;
  EXPECT_EQ(r.pairRefund(PairRefundWorld::pairAskOf(first), &replayed), kRefundOk);
  EXPECT_EQ(*replayed, *written);
  EXPECT_EQ(r.f().contents(), before);

  // The same key with another negative F3 is another request.
  PairRefundAsk other = PairRefundWorld::pairAskOf(first);
  other.negativeKey = QStringLiteral("01JAQZ0000000000000000NF09");
  EXPECT_EQ(r.pairRefused(other),
            refundActState("Original local command belongs to different facts or employee"));

  r.deliver(kRefundKey);
  PairRefundAsk late;
  late.refund.refundNo = QStringLiteral("R-2");
  late.refund.key = QStringLiteral("op-refund-R-2");
  late.refund.fiscalKey = QStringLiteral("01JAQZ0000000000000000RF02");
  late.refund.version = r.bill().version;
  late.negativeKey = QStringLiteral("01JAQZ0000000000000000NF02");
  r.w.step();
  EXPECT_EQ(r.pairRefused(PairRefundWorld::pairAskOf(second, late)),
            refundActState("Original cash refund quote is stale"));
}

// Without the native core the refund stops at the first core call it reaches, in the source.
TEST(OriginalCashRefundAfterReplacement, ThisBuildsCoreStopsTheRefundBeforeAnyWrite) {
  PairRefundWorld r;
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  EXPECT_EQ(r.onDesktopCore([&](LocalBusinessRepository& business) {
    return r.pairRefund(PairRefundWorld::pairAskOf(quote), nullptr, &business);
  }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
}

// ---- A refund killed with SIGKILL ----

const char* const kPairRefundKillPoint = "QUORVANE_PAIR_REFUND_KILL_POINT";

// The session asks of a whole meal refund: 1 at the start, 2 in the guard before the source, 2 in
// the positive reader, 2 as the fact step starts, 2 before and 2 after the refund's rows, 1 at
// the end.
constexpr int kPairRefundAsks = 12;
constexpr int kPairRefundFactStepAsk = 6;   // the fact step's first, inside the pair commit
constexpr int kPairRefundAppendedAsk = 10;  // once the rows and the entry are written

// R5 | negative F3 | refund row | refund entry | delivery row | sync action | bill version moved.
QString pairKillState(PairRefundWorld& r, qint64 saleVersion) {
  return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
      .arg(r.count(QStringLiteral("pos_fiscal_records"),
                   QStringLiteral("operation_key = '01JAQZ0000000000000000RF01'")))
      .arg(r.count(QStringLiteral("pos_fiscal_records"),
                   QStringLiteral("operation_key = '01JAQZ0000000000000000NF01'")))
      .arg(r.count(QStringLiteral("pos_business_refunds")))
      .arg(r.count(QStringLiteral("pos_business_operations"),
                   QStringLiteral("operation_type = 'refund.cash'")))
      .arg(r.count(QStringLiteral("pos_cash_delivery_actions")))
      .arg(r.count(QStringLiteral("pos_local_queue_items"),
                   QStringLiteral("entity_type = 'local_refund'")))
      .arg(r.bill().version - saleVersion);
}

TEST(OriginalCashRefundAfterReplacement, AsksTheSessionAtEachGuard) {
  PairRefundWorld r;
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  CountedCheck all{0, 1000};
  PairRefundAsk ask = PairRefundWorld::pairAskOf(quote);
  ask.refund.isCurrent = all.check();
  r.w.step();
  ASSERT_EQ(r.pairRefund(ask), kRefundOk);
  EXPECT_EQ(all.asks, kPairRefundAsks);
}

// The child: the refund stopped while the session is asked inside the pair commit (as the fact
// step starts, or once its rows are written), or right after the commit.
TEST(OriginalCashRefundAfterReplacementKill, DISABLED_ChildRefundsUntilKilled) {
  const QByteArray point = qgetenv(kPairRefundKillPoint);
  ASSERT_TRUE(point == "fact" || point == "appended" || point == "committed");
  PairRefundWorld r;
  const OriginalCashRefundQuote quote = r.quote(r.unitAsked());
  const QString file = r.f().world().text(
      QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  const int stopAt = point == "fact"       ? kPairRefundFactStepAsk
                     : point == "appended" ? kPairRefundAppendedAsk
                                           : 0;
  auto asks = std::make_shared<int>(0);
  PairRefundAsk ask = PairRefundWorld::pairAskOf(quote);
  ask.refund.isCurrent = [asks, stopAt, file] {
    if (++*asks == stopAt) awaitFiscalKill(file);
    return true;
  };
  r.w.step();
  ASSERT_EQ(r.pairRefund(ask), kRefundOk);
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the refund passed its kill point";
}

TEST(OriginalCashRefundAfterReplacementKill, AKilledRefundIsWholeOrAbsentAndRefundsOnceAfter) {
  for (const char* point : {"fact", "appended", "committed"}) {
    SCOPED_TRACE(point);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalCashRefundAfterReplacementKill.DISABLED_ChildRefundsUntilKilled"),
        folder.path(), {{QString::fromLatin1(kPairRefundKillPoint), QString::fromLatin1(point)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    PairRefundWorld r;
    const qint64 saleVersion = r.bill().version;
    const Json asked = r.unitAsked();
    r.f().world().adopt(killed.file);
    r.f().world().core->clock().advance(60000);  // past the floor the child's acts left
    const bool committed = QByteArray(point) == "committed";
    EXPECT_EQ(pairKillState(r, saleVersion),
              committed ? QStringLiteral("1|1|1|1|1|1|1") : QStringLiteral("0|0|0|0|0|0|0"));
    EXPECT_TRUE(r.gaplessChain());

    // The same key again: a new refund where none survived, else the stored one; once.
    PairRefundAsk ask;
    if (!committed) {
      ask = PairRefundWorld::pairAskOf(r.quote(asked));
    } else {
      // The request the child sent; a replay is answered before any quote is compared.
      ask.refund.fingerprint = QString(64, u'a');
      ask.refund.version = saleVersion;
      ask.refund.selections = r.w.unit();
      ask.refund.meal = ask.refund.selections.at(0).at("amount_minor").get<qint64>();
    }
    std::optional<POSBusinessRefund> once;
    ASSERT_EQ(r.pairRefund(ask, &once), kRefundOk);
    std::optional<POSBusinessRefund> again;
    ASSERT_EQ(r.pairRefund(ask, &again), kRefundOk);
    EXPECT_EQ(*again, *once);
    EXPECT_EQ(pairKillState(r, saleVersion), QStringLiteral("1|1|1|1|1|1|1"));
    EXPECT_TRUE(r.gaplessChain());
  }
}

}  // namespace
}  // namespace pos::test
