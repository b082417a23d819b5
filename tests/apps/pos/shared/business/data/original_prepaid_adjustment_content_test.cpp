// The reduced content of an adjusted order, rebuilt from a journal written as the product writes
// it: the intent retained, its legs recorded and handed over, the reduction applied.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content_reader.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_final_source.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/applied_adjustment_fixture.h"

namespace pos::test {
namespace {

// The reduced content as the facet reads it, or the failure; the read writes nothing.
struct ContentRead {
  // Text of how the read ended: "ok" when it returned, otherwise the error's type name, a colon
  // and its message. The content pointer is assigned after the awaited read returns, so it stays
  // null when the read throws; callers check the outcome before they dereference it.
  QString outcome;
  std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> content;
};
// Without `through` the read takes the order as it stands now; with it, the journal up to that
// sequence. The contents are compared after a failed read too, so the refusal cases below also
// prove that nothing was written. The check is an EXPECT because ASSERT macros cannot be used in a
// function that returns a value.
ContentRead readAdjusted(AppliedAdjustmentWorld& w, std::optional<qint64> through = std::nullopt,
                         bool verifyProjection = true) {
  ContentRead read;
  const QString before = w.f.contents();
  read.outcome = repositoryOutcome([&] {
    LocalBusinessRepository business = w.f.business();
    OriginalPrepaidAdjustmentContent facet(business.frame());
    read.content = awaitTask(facet.readPrepaidConsumptionAdjustmentContentForFinal(
        w.f.scope(), w.f.row(QString::fromStdString(w.order.createKey)), through,
        verifyProjection));
  });
  EXPECT_EQ(w.f.contents(), before);
  return read;
}

// The prefix is part of the expected text, so an error of another type with the same message does
// not pass.
QString stateError(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// Runs for one advance and for two. The digest and the canonical text of the values are compared
// separately: the first ties the content to the plan by its fingerprint, the second shows the
// differing values when the states part.
TEST(OriginalPrepaidAdjustmentContent, TheReducedContentIsTheIntentsPlannedAfterState) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    AppliedAdjustmentWorld w(version);
    const ContentRead read = readAdjusted(w);
    // Stops this test on a failed read, since the content pointer dereferenced next would be null.
    ASSERT_EQ(read.outcome, QStringLiteral("ok"));
    const FiscalOriginalOrderContent& content = read.content->content();
    const FiscalOriginalOrderMutationState& planned = w.t0.plan().after().state();
    // The core's replay of the intent's chain with the planned command is the planned state.
    EXPECT_EQ(content.state().contentDigest(), planned.contentDigest());
    EXPECT_EQ(fiscalCanonicalJson(content.state().values(), 4194304),
              fiscalCanonicalJson(planned.values(), 4194304));
    // The creation is held apart from the mutations, so an order that was only reduced has exactly
    // one mutation, and the chain's history has one entry as well.
    ASSERT_EQ(content.mutations().size(), 1u);
    EXPECT_EQ(content.mutations().front().operationKey, w.reduction.operationKey);
    EXPECT_EQ(content.prepaidAdjustmentOperation().operationKey, w.reduction.operationKey);
    EXPECT_EQ(content.chain().at("history").size(), 1u);
    ASSERT_NE(read.content->intent(), nullptr);
    EXPECT_EQ(read.content->intent()->encode(), w.t0.encode());
    // Only two advances are read as a group.
    EXPECT_EQ(read.content->deliveredGroup() != nullptr, version == 2);
    if (version == 2) {
      EXPECT_EQ(read.content->deliveredGroup()->delivered.size(), 2u);
    }

    // A historical read of the same journal without the order row.
    const ContentRead historical = readAdjusted(w, w.reduction.operationSequence, false);
    ASSERT_EQ(historical.outcome, QStringLiteral("ok"));
    EXPECT_EQ(historical.content->content().state().contentDigest(), planned.contentDigest());
  }
}

// The same reduced state must come out by two routes: the business reader called directly, and an
// ordinary content read that the fiscal repository passes on to the adjustment reader it was
// given. A change to one route that misses the other shows up here as a different digest.
TEST(OriginalPrepaidAdjustmentContent, EveryReaderOfTheOrderReachesTheReducedContent) {
  AppliedAdjustmentWorld w;
  const QString create = QString::fromStdString(w.order.createKey);
  const QString planned = w.t0.plan().after().state().contentDigest();
  // The product's business reader, on the fixture's own fiscal repository.
  LocalBusinessRepository business = w.f.business();
  const FiscalOriginalOrderContent read =
      awaitTask(business.readers().readPrepaidConsumptionAdjustmentContent(
          business, w.f.scope(), w.f.row(create), std::nullopt, true, nullptr));
  EXPECT_EQ(read.state().contentDigest(), planned);

  // The fiscal repository hands an adjusted order to the bound reader, for every content read.
  auto reader = std::make_shared<LocalPrepaidAdjustmentFinalReader>();
  std::unique_ptr<SqlLocalFiscalRepository> fiscal = w.f.fiscalWith(reader);
  // Set-up takes two steps because the two objects need each other: the repository is built with
  // the reader, and the reader can be bound once that repository exists. Without this call the
  // content read fails, as the end of this test shows.
  reader->bind(*fiscal);
  LocalBusinessRepository bound(*fiscal, w.f.world().database);
  const FiscalOriginalOrderContent current =
      awaitTask(bound.orderMutations().readOriginalOrderContent(w.f.scope(), create));
  EXPECT_EQ(current.state().contentDigest(), planned);
  // The head is the reduction and not the creation, so the read went through the adjusted chain
  // and did not stop at the original order.
  EXPECT_EQ(current.headOperationKey(), w.reduction.operationKey);

  // Unbound, it refuses by name.
  auto unbound = std::make_shared<LocalPrepaidAdjustmentFinalReader>();
  // Building the repository with an unbound reader succeeds; the refusal comes when an adjusted
  // order's content is read.
  std::unique_ptr<SqlLocalFiscalRepository> loose = w.f.fiscalWith(unbound);
  LocalBusinessRepository refused(*loose, w.f.world().database);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(refused.orderMutations().readOriginalOrderContent(w.f.scope(), create));
            }),
            stateError("Original prepaid adjustment reader is not bound"));
}

TEST(OriginalPrepaidAdjustmentContent, TheMutationLookupOfTheLocatorIsThePlainQuery) {
  AppliedAdjustmentWorld w(2);
  // One lookup value drives both queries, so they cannot differ in their filters. The last member
  // supplies the value for the `?` in the clause before it; as the clause uses `<=`, the reduction
  // at exactly that sequence is still found.
  const OriginalOperationLookup lookup{
      {QStringLiteral("order.add_items"), QStringLiteral("order.void_item"),
       QStringLiteral("order.cancel_unpaid"), QStringLiteral("order.discount"),
       QStringLiteral("order.gift")},
      QStringLiteral("source_order_operation_key"),
      QString::fromStdString(w.order.createKey),
      257,
      QStringLiteral("operation_sequence <= ?"),
      {w.reduction.operationSequence}};
  const QString scopeKey = w.f.scope().scopeKey();
  // Both queries run on the same connection within one database task. The captures by reference
  // hold because the test awaits that task before its locals go out of scope.
  std::function<bool(PosSqlConnection&)> compare = [&](PosSqlConnection& c) {
    const auto located = locateOriginalOperations(c, scopeKey, lookup);
    const auto plain = selectOriginalOperationsBySql(c, scopeKey, lookup);
    // The sizes are checked before `front()`, which is undefined on an empty vector. More than one
    // match also fails, since the world holds a single reduction.
    if (located.size() != 1 || plain.size() != 1) return false;
    return located.front().operationKey == plain.front().operationKey &&
           located.front().operationKey == w.reduction.operationKey;
  };
  EXPECT_TRUE(awaitTask(w.f.world().database->run(std::move(compare))));
}

// A journal the case spoils, and the failure the read then gives.
struct ContentCase {
  // The defaults describe a good journal read as it stands now: one advance, reduction applied,
  // projection checked. A row of the table therefore spells out its arguments only as far as the
  // last one it changes.
  ContentCase(const char* what, const char* failure, int version = 1, bool apply = true,
              std::function<void(AppliedReductionEdit&)> edit = {},
              std::function<void(AppliedAdjustmentWorld&)> spoil = {},
              std::optional<qint64> through = std::nullopt, bool verifyProjection = true)
      : what(what),
        failure(failure),
        version(version),
        apply(apply),
        edit(std::move(edit)),
        spoil(std::move(spoil)),
        through(through),
        verifyProjection(verifyProjection) {}
  const char* what;
  // The message without the error's type name; `stateError` adds that when the case runs.
  const char* failure;
  int version;
  // False leaves the order without its reduction, so the read finds no mutation to work from.
  bool apply;
  // Used while the reduction is being applied, so the altered facts or control go in with the
  // entry itself. `spoil` runs on the finished world and changes rows already stored. Pick `edit`
  // to test the checks on what the entry says, and `spoil` to test its agreement with the tables.
  std::function<void(AppliedReductionEdit&)> edit;
  std::function<void(AppliedAdjustmentWorld&)> spoil;
  // With 100 the read is bounded a hundred sequences past the creation, with -1 just before it.
  // Empty means no bound at all.
  std::optional<qint64> through;  // relative to the creation's sequence when set
  bool verifyProjection;
};

// The table is built on the first call and kept, so it does not depend on the order in which
// globals of different source files are initialized. The reference returned stays valid for the
// rest of the run.
const std::vector<ContentCase>& contentCases() {
  static const std::vector<ContentCase> cases{
      {"a historical read proving the row",
       "A bounded historical reduction read is required",
       1,
       true,
       {},
       {},
       100,
       true},
      {"a historical read before the creation",
       "A bounded historical reduction read is required",
       1,
       true,
       {},
       {},
       -1,
       false},
      {"no mutation", "One actual finite reduction application required", 1, false},
      {"a tenth fact", "Exact signed T2 marker9/6 required", 1, true,
       [](AppliedReductionEdit& e) { e.facts = [](Json& facts) { facts["note"] = "x"; }; }},
      {"a seventh marker key", "Exact signed T2 marker9/6 required", 1, true,
       [](AppliedReductionEdit& e) {
         // The number of top-level facts is unchanged here; it is the nested marker that grows
         // from six keys to seven. The case before it adds a top-level fact and leaves the marker
         // alone, so both counts are covered.
         e.facts = [](Json& facts) { facts["prepaid_consumption_adjustment"]["extra"] = 1; };
       }},
      {"the intent JSON of another intent", "Actual T2 lost its original T0 intent", 1, true,
       [](AppliedReductionEdit& e) {
         // The replacement is valid JSON under an existing key, so the key counts still hold and
         // the read gets as far as comparing the text with the retained intent.
         e.facts = [](Json& facts) {
           facts["prepaid_consumption_adjustment"]["intent_json"] = "{\"version\":1}";
         };
       }},
      {"other refund keys", "Actual T2 command/source/delivery changed", 1, true,
       [](AppliedReductionEdit& e) {
         // Replaces the list under its existing key, so again the key counts pass and the
         // comparison with the recorded legs is what fails.
         e.facts = [](Json& facts) { facts["refund_operation_keys"] = Json::array({"K"}); };
       }},
      {"the entry one sequence on",
       "Actual T2 command/source/delivery changed",
       1,
       true,
       {},
       [](AppliedAdjustmentWorld& w) {
         // Moves the sequence column alone. The entry's other columns stay as they were written,
         // so the row no longer agrees with the rest of its evidence.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET operation_sequence = "
                                        "operation_sequence + 1 WHERE operation_key = ?"),
                         {w.reduction.operationKey});
       }},
      {"the control still open", "Actual T2 control completion changed", 1, true,
       [](AppliedReductionEdit& e) {
         // Status and time are set together here, giving a control that was never completed. The
         // next case leaves the status alone and shifts the time, which shows that the completion
         // second is checked in its own right.
         e.controlStatus = QStringLiteral("uncertain");
         e.controlUpdatedAt = kRetainedAdjustmentSeconds;
       }},
      {"the control completed in another second", "Actual T2 control completion changed", 1, true,
       [](AppliedReductionEdit& e) { e.controlUpdatedAt = kRetainedAdjustmentSeconds + 1; }},
      {"the order's draft edited",
       "Actual after order projection changed",
       1,
       true,
       {},
       [](AppliedAdjustmentWorld& w) {
         // A trailing space leaves the JSON's meaning the same and changes its text. The refusal
         // shows that the draft is held to its exact text, so code that rewrites or reformats a
         // stored draft would break this read.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_orders SET fiscal_draft_json = "
                                        "fiscal_draft_json || ' ' WHERE order_no = ?"),
                         {QString::fromStdString(w.order.orderNo)});
       }},
      {"the order's version edited",
       "Actual after order projection changed",
       2,
       true,
       {},
       [](AppliedAdjustmentWorld& w) {
         // Just the version counter moves; the draft stays as it was. The case uses two advances,
         // so the projection check is exercised on that path too.
         w.f.world().sql(QStringLiteral("UPDATE pos_business_orders SET version = version + 1 "
                                        "WHERE order_no = ?"),
                         {QString::fromStdString(w.order.orderNo)});
       }},
  };
  return cases;
}

TEST(OriginalPrepaidAdjustmentContent, ASpoiledJournalIsRefusedAtItsStep) {
  for (const ContentCase& c : contentCases()) {
    SCOPED_TRACE(c.what);
    AppliedReductionEdit edit;
    if (c.edit) c.edit(edit);
    // A new world for each case keeps one case's damage away from the next. The edit must be
    // complete before this line, because the constructor applies the reduction with it.
    AppliedAdjustmentWorld w(c.version, c.apply, edit);
    if (c.spoil) c.spoil(w);
    std::optional<qint64> through;
    if (c.through) {
      // The creation's sequence is known only once the world exists, which is why the table holds
      // an offset. With the creation at sequence 5, for example, -1 gives a bound of 4 and 100
      // gives 105.
      through = w.f.row(QString::fromStdString(w.order.createKey)).operationSequence + *c.through;
    }
    EXPECT_EQ(readAdjusted(w, through, c.verifyProjection).outcome, stateError(c.failure));
  }
}

TEST(OriginalPrepaidAdjustmentContent, AReplayOtherThanThePlanIsRefused) {
  AppliedAdjustmentWorld w;
  // The read's last replay is the reduced chain's; the core answers it with the state before.
  FiscalCoreDouble& core = *w.f.world().core;
  // Building the world may already have called the core, so the replays of one read are counted as
  // a difference from this baseline.
  const size_t before = core.callsOf(FiscalCoreOp::rebuildOfflineOrderMutationState).size();
  ASSERT_EQ(readAdjusted(w).outcome, QStringLiteral("ok"));
  const size_t replays =
      core.callsOf(FiscalCoreOp::rebuildOfflineOrderMutationState).size() - before;
  ASSERT_GE(replays, 1u);
  // Queues generated answers for all replays but the last. If a read makes three, the loop queues
  // two and the canned answer below falls on the third. Counting them first keeps the test working
  // when the number of replays changes.
  for (size_t k = 1; k < replays; ++k) {
    core.script(FiscalCoreOp::rebuildOfflineOrderMutationState, FiscalCoreScript::generated());
  }
  // The canned answer is a well-formed state of this same order, the one before the reduction. It
  // gets through parsing, and the read fails where the replay is compared with the plan.
  core.script(FiscalCoreOp::rebuildOfflineOrderMutationState,
              FiscalCoreScript::canned(w.t0.plan().before().state().resultText()));
  EXPECT_EQ(readAdjusted(w).outcome, stateError("Real after source is not the sole original plan"));
}

// ---- The precise final source ----

// An adjusted order carried to its completion (or only to `order.ready`), and its precise quote
// as the final source reads it.
struct CompletedAdjustmentWorld : AppliedAdjustmentWorld {
  std::optional<POSBusinessOperation> ready;
  // Stays empty when the world is built with `complete` false; tests that read it must use a
  // completed world.
  std::optional<POSBusinessOperation> completion;

  // `readyEarlier`: the ready event journalled after the reduction but timed before it.
  explicit CompletedAdjustmentWorld(int version = 1, bool complete = true,
                                    bool readyEarlier = false)
      : AppliedAdjustmentWorld(version, false) {
    // The base is told not to apply the reduction so that it can be done here and its row kept.
    // This has to come before the later events, because `after` works out their times from the
    // reduction's. In the usual case ready is timed one second after it and completion two.
    reduction = apply();
    ready = readyEarlier ? f.ready(order, "op-ready-1") : f.ready(order, "op-ready-1", after(1000));
    if (complete) completion = f.pickup(order, "op-complete-1", "op-ready-1", after(2000));
  }
  // The event timed `millis` after the reduction, as its body says.
  TestFunction<void(JournalAppend&)> after(qint64 millis) const {
    // The time is computed now and captured by value, so the returned function does not refer back
    // to this world. It writes the same instant to the entry and to its body, which would
    // otherwise disagree.
    const qint64 at = reduction.occurredAtMillis + millis;
    return [at](JournalAppend& event) {
      event.occurredAtMillis = at;
      event.body = [at](Json& body) {
        // Milliseconds times 1000 gives microseconds: 2,000 ms becomes 2,000,000.
        body["occurred_at_utc"] = fiscalUtf8(originalMutationUtc(FiscalInstant::utc(at * 1000)));
      };
    };
  }

  // `planned`: the reduced content built from the intent's plan, without its own read.
  QString quote(std::optional<OriginalCashFinalPrepaymentQuote>* kept = nullptr,
                bool planned = false) {
    const QString before = f.contents();
    // The fiscal repository hands the order's content reads to the adjustments' reader.
    auto reader = std::make_shared<LocalPrepaidAdjustmentFinalReader>();
    std::unique_ptr<SqlLocalFiscalRepository> fiscal = f.fiscalWith(reader);
    reader->bind(*fiscal);
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository business(*fiscal, f.world().database);
      const POSBusinessOperation create = f.row(QString::fromStdString(order.createKey));
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> held;
      if (planned) {
        // Starts from the chain kept in the intent's snapshot, which ends before the reduction,
        // and appends the planned command. The result is the chain as it stands once the reduction
        // is applied, to go with the plan's after state.
        Json chain = readFiscalJson(t0.snapshot().encode()).at("mutation").at("chain");
        chain["history"].push_back(readFiscalJson(t0.plan().mutation().planText()).at("command"));
        held = std::make_shared<const OriginalPrepaidAdjustmentFinalContent>(
            FiscalOriginalOrderContent(create, {reduction}, fiscalCanonicalJson(chain, 4194304),
                                       t0.plan().after().state()),
            nullptr);
      } else {
        OriginalPrepaidAdjustmentContent content(business.frame());
        held = awaitTask(content.readPrepaidConsumptionAdjustmentContentForFinal(
            f.scope(), create, std::nullopt, false));
      }
      OriginalPrepaidAdjustmentFinalSource source(business.frame());
      // In the planned case the source gets the content but a null in place of the held read, so
      // it has to manage without one. `held` lives until the lambda ends, which keeps the content
      // it lends valid throughout the read.
      OriginalCashFinalPrepaymentQuote read = awaitTask(source.readPreciseCashFinalPrepaymentSource(
          f.scope(), held->content(), nullptr, planned ? nullptr : held, false,
          QString::fromLatin1(kJournalShift)));
      // Filled only when the read succeeds. After a failure the caller's optional keeps whatever
      // it held before.
      if (kept) kept->emplace(std::move(read));
    });
    EXPECT_EQ(f.contents(), before);
    return outcome;
  }

  // The zero balance settled as the product settles it: its intent over the quote, then its
  // application; the application's row.
  POSBusinessOperation settle() {
    // The quote must come first, since the intent is prepared from it. If it fails, the
    // expectation records that and an empty operation is returned, so the caller's check of the
    // operation type fails as well.
    std::optional<OriginalCashFinalPrepaymentQuote> quoted;
    EXPECT_EQ(quote(&quoted), QStringLiteral("ok"));
    if (!quoted) return {};
    auto reader = std::make_shared<LocalPrepaidAdjustmentFinalReader>(readers);
    std::unique_ptr<SqlLocalFiscalRepository> fiscal = f.fiscalWith(reader);
    reader->bind(*fiscal);
    // The fixture's `readers` go to both the adjustment reader and the repository, so the two work
    // from the same set.
    LocalBusinessRepository repository(*fiscal, f.world().database, readers);
    const QString key = QStringLiteral("01JAQZ0000000000000000QPA1");
    // The trusted time is moved to one minute after the reduction, past the ready and completion
    // events, and then one second further for the application. The intent is therefore later than
    // the events it settles and earlier than its application.
    f.trustAt(reduction.occurredAtMillis + 60000);
    // The application below receives just the scopes and this key, not the quote. The intent must
    // already be stored under the same key for it to be found.
    awaitTask(repository.cashFinalPrepaymentIntents().prepareCashFinalPrepaymentIntent(
        f.scope(), std::nullopt, std::nullopt, onlineScope(), key, std::nullopt, *quoted));
    f.trustAt(reduction.occurredAtMillis + 61000);
    return awaitTask(repository.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
                         f.scope(), onlineScope(), key))
        .operation();
  }
};

TEST(OriginalPrepaidAdjustmentFinalSource, ACompletedAdjustedOrderQuotesItsReducedLedger) {
  // One advance is settled by the single final, two by the several-advance one.
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    CompletedAdjustmentWorld w(version);
    std::optional<OriginalCashFinalPrepaymentQuote> quote;
    // Also makes sure that `quote` holds a value before it is dereferenced below.
    ASSERT_EQ(w.quote(&quote), QStringLiteral("ok"));
    const Json facts = quote->facts();
    ASSERT_EQ(facts.size(), 18u);
    EXPECT_EQ(quote->amountMinor(), w.t0.plan().remainingMinor());
    EXPECT_EQ(quote->sourceContentSha256(), w.t0.plan().after().state().contentDigest());
    EXPECT_EQ(quote->completionOperationKey(), w.completion->operationKey);
    // The lists are compared with their order, so the quote must name the legs in the order in
    // which they were recorded.
    QStringList legKeys;
    for (const POSBusinessOperation& leg : w.legs) legKeys.push_back(leg.operationKey);
    EXPECT_EQ(quote->refundOperationKeys(), legKeys);
    // The bill moves one version for each leg and one more on top: with two legs, an intent that
    // expected version 5 leads to a quote expecting 8.
    EXPECT_EQ(quote->expectedBillVersion(),
              w.t0.expectedBillVersion() + static_cast<qint64>(w.legs.size()) + 1);
    // Each advance carries the legs the plan gives it, each leg once.
    const Json advances = quote->advanceFacts();
    ASSERT_EQ(advances.size(), static_cast<size_t>(version));
    // The sum over the advances must equal the number of legs, so a leg that is dropped, or listed
    // under two advances, changes the total.
    size_t carried = 0;
    for (const Json& advance : advances) carried += advance.at("refunds").size();
    EXPECT_EQ(carried, w.legs.size());
    ASSERT_TRUE(quote->preciseSnapshot().has_value());
    EXPECT_EQ(quote->preciseSnapshot()->values().at("refunds").size(), w.legs.size());
    // The same ledger quotes the same.
    std::optional<OriginalCashFinalPrepaymentQuote> again;
    // Each call to `quote` builds its own reader and repository, so equal fingerprints come from
    // the journal and not from something kept in memory.
    ASSERT_EQ(w.quote(&again), QStringLiteral("ok"));
    EXPECT_EQ(again->quoteFingerprint(), quote->quoteFingerprint());
    // Without a content read of its own, the reduced content the plan gives quotes the same.
    std::optional<OriginalCashFinalPrepaymentQuote> planned;
    ASSERT_EQ(w.quote(&planned, true), QStringLiteral("ok"));
    EXPECT_EQ(planned->quoteFingerprint(), quote->quoteFingerprint());

    // The cash final source takes this precise branch for the adjusted order; it has no ordinary
    // snapshot.
    auto reader = std::make_shared<LocalPrepaidAdjustmentFinalReader>();
    std::unique_ptr<SqlLocalFiscalRepository> fiscal = w.f.fiscalWith(reader);
    reader->bind(*fiscal);
    LocalBusinessRepository business(*fiscal, w.f.world().database);
    const OriginalCashFinalPrepaymentQuote sourced =
        awaitTask(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
            w.f.scope(), QString::fromLatin1(kJournalShift),
            QString::fromStdString(w.order.createKey)));
    // The general entry point, given just the shift and the order's key, must reach the same quote
    // as the precise source called directly.
    EXPECT_EQ(sourced.quoteFingerprint(), quote->quoteFingerprint());
    EXPECT_EQ(repositoryOutcome([&] { sourced.snapshot(); }),
              stateError("Precise zero completion cannot enter ordinary final math"));
  }
}

TEST(OriginalPrepaidAdjustmentFinalSource, ALedgerOrOrderThatDoesNotAddUpIsRefused) {
  // Ready but not complete: the source is pending, not refused.
  CompletedAdjustmentWorld readyOnly(1, false);
  bool pending = false;
  try {
    // The pending exception is not turned into an outcome text; it passes through `quote` to this
    // handler. That is why this case uses try and catch and checks the kind, where the others
    // compare strings.
    readyOnly.quote();
  } catch (const POSOriginalDependencyPending& e) {
    pending = e.kind() == POSOriginalDependencyPending::Kind::OfflineOrderSourcePending;
  }
  EXPECT_TRUE(pending);

  CompletedAdjustmentWorld early(1, true, true);
  // The completion is still timed after the reduction. The ready event alone is out of order, and
  // that is enough for a refusal although the journal sequence is right.
  EXPECT_EQ(early.quote(), stateError("Actual return/content/consumption order changed"));

  // Any payment row besides the advances, one advance or two.
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    CompletedAdjustmentWorld extra(version);
    // Copies one of the order's own payments under a new payment number and fiscal key, so it
    // belongs to the same order and bill. It is consistent in itself, with 1 tendered, 0 change
    // and an amount of 1, and LIMIT 1 adds a single row even when there are two advances. One
    // minor unit is thus enough to unbalance the ledger.
    extra.f.world().sql(
        QStringLiteral(
            "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, "
            "shift_no, staff_no, fiscal_operation_key, request_fingerprint, currency, "
            "amount_minor, tip_minor, tendered_minor, change_minor, occurred_at_millis) "
            "SELECT scope_key, 'P-EXTRA', order_no, bill_no, shift_no, staff_no, 'F-EXTRA', "
            "request_fingerprint, currency, 1, 0, 1, 0, occurred_at_millis FROM "
            "pos_business_payments WHERE order_no = ? LIMIT 1"),
        {QString::fromStdString(extra.order.orderNo)});
    EXPECT_EQ(extra.quote(), stateError("True gross/R/after/final ledger or CAS version differs"));
  }
}

TEST(OriginalPrepaidAdjustmentContent, APaidReducedOrderStandsOnItsZeroApplication) {
  CompletedAdjustmentWorld w;
  // The rest of the test depends on this: the reduction leaves exactly nothing to pay, so the
  // order can be settled by a zero application.
  ASSERT_EQ(w.t0.plan().remainingMinor(), 0);
  const POSBusinessOperation settled = w.settle();
  ASSERT_EQ(settled.operationType, QStringLiteral("prepayment.apply"));
  // The order is now paid and the read still succeeds, since the settling entry is a prepayment
  // application. The update below changes that entry's type and nothing else, so the refusal
  // afterwards can only come from the type.
  EXPECT_EQ(readAdjusted(w).outcome, QStringLiteral("ok"));
  // Nothing was left to pay: a cash payment cannot have settled it.
  w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET operation_type = "
                                 "'payment.cash' WHERE operation_key = ?"),
                  {settled.operationKey});
  EXPECT_EQ(readAdjusted(w).outcome,
            stateError("Paid after content needs its actual zero application"));
}

// The hand-over check of a reduced order's legs reads the reduced content and its delivered
// group, and reads the group's advances again as they stand now.
TEST(OriginalPrepaidAdjustmentFinalSource, TheCashDeliveryCheckOfAReducedOrderStandsOnItsGroup) {
  // Two advances are needed, because with one there is no delivered group to check.
  AppliedAdjustmentWorld w(2);
  auto reader = std::make_shared<LocalPrepaidAdjustmentFinalReader>(w.readers);
  std::unique_ptr<SqlLocalFiscalRepository> fiscal = w.f.fiscalWith(reader);
  reader->bind(*fiscal);
  LocalBusinessRepository business(*fiscal, w.f.world().database, w.readers);
  // Gives the pending keys joined by commas, or the failure text when the read fails. An empty
  // string therefore means that the read succeeded and found nothing pending.
  const auto pending = [&] {
    QString keys;
    const QString before = w.f.contents();
    const QString outcome = repositoryOutcome([&] {
      keys = awaitTask(business.cashDeliveryRecovery().pendingCashDeliveries(w.f.scope(), {}))
                 .join(u',');
    });
    EXPECT_EQ(w.f.contents(), before);
    return outcome == QLatin1String("ok") ? keys : outcome;
  };
  // The group holds an advance other than the one the file holds now.
  const OriginalPrepaidAdjustmentDeliveredGroup real =
      awaitTask(business.readers().prepaidAdjustmentDeliveredRefundGroup(business, w.f.scope(),
                                                                         w.t0, nullptr));
  // Guards the `front()` calls in the function installed below.
  ASSERT_EQ(real.sources.size(), 2u);
  // The function captures the real group by value and returns an altered copy: the first source is
  // rebuilt with one argument replaced and the others passed through. `w.readers` is shared with
  // the reader and repository built above, so setting it now still affects them.
  w.readers->deliveredRefundGroup = [real](const OriginalPrepaidConsumptionAdjustmentIntent&) {
    OriginalPrepaidAdjustmentDeliveredGroup held = real;
    const OriginalCashPrepaymentRefundSource& first = real.sources.front();
    held.sources.front() = OriginalCashPrepaymentRefundSource(
        first.payment(), first.operation(), first.record(), first.snapshot(),
        QString(64, QLatin1Char('0')), first.authorizationNo());
    return held;
  };
  EXPECT_EQ(pending(), stateError("Actual current original advance changed"));
  // The group as it stands: both legs handed over, nothing is pending.
  w.readers->deliveredRefundGroup = nullptr;
  EXPECT_EQ(pending(), QString());
}

TEST(OriginalPrepaidAdjustmentFinalSource, WithoutTheNativeCoreBothReadsStopAtTheirFirstCoreCall) {
  // Both reach the grant's verification first.
  const QString kDesktopGrant = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  CompletedAdjustmentWorld w;
  // This build's own core: every call fails with its fixed text and nothing is sent.
  auto reader = std::make_shared<LocalPrepaidAdjustmentFinalReader>();
  SqlLocalFiscalRepositoryOptions options;
  options.prepaidAdjustments = reader;
  std::unique_ptr<SqlLocalFiscalRepository> fiscal = w.f.world().make(options);
  reader->bind(*fiscal);
  LocalBusinessRepository business(*fiscal, w.f.world().database);
  const POSBusinessOperation create = w.f.row(QString::fromStdString(w.order.createKey));
  const QString before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              OriginalPrepaidAdjustmentContent content(business.frame());
              awaitTask(content.readPrepaidConsumptionAdjustmentContentForFinal(
                  w.f.scope(), create, std::nullopt, true));
            }),
            kDesktopGrant);
  // The content is put together from the plan, as `quote` does in its planned case. Reading it
  // would fail first for lack of the core, and the final source would never be reached.
  EXPECT_EQ(
      repositoryOutcome([&] {
        OriginalPrepaidAdjustmentFinalSource source(business.frame());
        Json chain = readFiscalJson(w.t0.snapshot().encode()).at("mutation").at("chain");
        chain["history"].push_back(readFiscalJson(w.t0.plan().mutation().planText()).at("command"));
        awaitTask(source.readPreciseCashFinalPrepaymentSource(
            w.f.scope(),
            FiscalOriginalOrderContent(create, {w.reduction}, fiscalCanonicalJson(chain, 4194304),
                                       w.t0.plan().after().state()),
            nullptr, nullptr, false, QString::fromLatin1(kJournalShift)));
      }),
      kDesktopGrant);
  // One comparison covers both refused reads, since the contents were taken before the first of
  // them.
  EXPECT_EQ(w.f.contents(), before);
}

}  // namespace
}  // namespace pos::test
