// The reduction of a prepaid order over a real file: an intent prepared by the preparation act,
// its legs recorded by the leg act and handed over through the cash delivery journal, then the
// reduction written by the product with its order and bill rows, journal entry, consumed control
// row and sync action in one transaction; every refusal leaves every row as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_seal_sources.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_apply_world.h"
#include "tests/apps/pos/shared/business/data/transaction_handle_peer.h"
#include "tests/support/business_journal_fixture.h"

namespace pos::test {
namespace {

const QString kNewIdentity = prepareState("New independent T2 identity required");
const QString kCashChanged = prepareState("Actual delivered cash or current T2 authority changed");

QString applyText(ApplyWorld& a, const char* statement, std::vector<PosSqlValue> args = {}) {
  return a.w.text(QString::fromLatin1(statement), std::move(args));
}

// What the reduction leaves: the order and bill rows, T2 and the consumed control row.
void expectReduced(ApplyWorld& a, const POSBusinessOrder& order, const POSBusinessBill& bill,
                   qint64 legs) {
  const OriginalPrepaidConsumptionAdjustmentIntent& intent = *a.w.t0;
  const Json afterDraft = intent.plan().after().state().draft();
  const POSBusinessOrder reduced =
      a.w.f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  EXPECT_EQ(reduced.version, order.version + 1);
  EXPECT_EQ(reduced.totalMinor, afterDraft.at("total_minor").get<qint64>());
  EXPECT_EQ(reduced.taxMinor, afterDraft.at("tax_minor").get<qint64>());
  EXPECT_EQ(reduced.status, QStringLiteral("open"));
  const Json draft = readFiscalJson(reduced.fiscalDraftJson);
  EXPECT_EQ(draft.at("original_order_mutation").at("head_operation_key"), fiscalUtf8(kApplyKey));
  EXPECT_EQ(draft.at("original_order_mutation").at("revision"), order.version + 1);

  const POSBusinessBill after =
      a.w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  EXPECT_EQ(after.version, bill.version + 1);
  EXPECT_EQ(after.totalMinor, reduced.totalMinor);
  EXPECT_EQ(after.paidMinor, bill.paidMinor);
  EXPECT_EQ(after.refundedMinor, bill.refundedMinor);

  const POSBusinessOperation t2 = a.w.f.row(kApplyKey);
  EXPECT_EQ(t2.operationType, QStringLiteral("order.void_item"));
  EXPECT_EQ(t2.operationSequence, a.w.upper() + legs + 1);
  const Json facts = readFiscalJson(t2.payloadJson).at("facts");
  EXPECT_EQ(facts.size(), 9U);
  EXPECT_EQ(facts.at("expected_bill_version"), bill.version);
  EXPECT_EQ(facts.at("refund_operation_keys").size(), static_cast<std::size_t>(legs));
  const Json& marker = facts.at("prepaid_consumption_adjustment");
  EXPECT_EQ(marker.size(), 6U);
  EXPECT_EQ(marker.at("intent_json"), fiscalUtf8(intent.intentJson()));
  // Each leg's confirmed hand-over as it stood when T2 was written.
  for (qint64 i = 0; i < legs; ++i) {
    const std::string action = marker.at("cash_delivery_action_json").get<std::string>();
    EXPECT_NE(action.find(fiscalUtf8(a.legKey(i))), std::string::npos);
    EXPECT_NE(action.find("confirmed"), std::string::npos);
  }
  EXPECT_EQ(applyText(a,
                      "SELECT status || ' ' || updated_at FROM pos_local_queue_items WHERE "
                      "queue_type = 'prepaid-consumption-adjustment.v1'"),
            QStringLiteral("succeeded ") + QString::number(kApplyMillis / 1000));
  EXPECT_EQ(applyText(a,
                      "SELECT count(*) || ' ' || status FROM pos_local_queue_items WHERE "
                      "queue_type = 'sync_action' AND entity_type = 'local_order_mutation' AND "
                      "entity_id = ?",
                      {kApplyKey}),
            QStringLiteral("1 pending"));
}

TEST(PrepaidAdjustmentApplication, OneAdvanceIsReducedOnceDirectlyAfterItsLeg) {
  ApplyWorld a;
  const POSBusinessOrder order =
      a.w.f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  const POSBusinessBill bill =
      a.w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  ASSERT_EQ(a.apply(), applied(a.afterRevision()));
  expectReduced(a, order, bill, 1);

  // The same key again answers from the stored T2; another key finds nothing to reduce.
  const QString rows = a.w.f.world().rows();
  EXPECT_EQ(a.apply(), applied(a.afterRevision()));
  EXPECT_EQ(a.w.f.world().rows(), rows);
  ApplyAsk other;
  other.key = kOtherApplyKey;
  EXPECT_EQ(a.refused(other),
            prepareState("True original before/gross/refund/after/CAS projection required"));
  // A stored T2 the order's content read does not end with is no answer.
  const POSBusinessOperation stored = a.w.f.row(kApplyKey);
  a.readers->prepaidAdjustmentContent = [&a, stored](const POSBusinessOperation& create) {
    POSBusinessOperation other = stored;
    other.operationKey = kOtherApplyKey;
    const Json snapshot = readFiscalJson(a.w.t0->snapshot().encode());
    return FiscalOriginalOrderContent(
        create, {other}, fiscalCanonicalJson(snapshot.at("mutation").at("chain"), 1 << 22),
        a.w.t0->plan().after().state());
  };
  EXPECT_EQ(a.refused(), prepareState("Recover the exact actual T2 command"));
}

// A journal row's instant `millis` after `after`'s, in its row and its body.
std::function<void(JournalAppend&)> journalledAfter(const POSBusinessOperation& after,
                                                    qint64 millis) {
  const qint64 at = after.occurredAtMillis + millis;
  return [at](JournalAppend& event) {
    event.occurredAtMillis = at;
    event.body = [at](Json& body) {
      body["occurred_at_utc"] = fiscalUtf8(originalMutationUtc(FiscalInstant::utc(at * 1000)));
    };
  };
}

// The reduced order served a second after the reduction and picked up a second later; the
// pickup's row.
POSBusinessOperation serveReduced(ApplyWorld& a) {
  const POSBusinessOperation t2 = a.w.f.row(kApplyKey);
  a.w.f.orders.adopt(t2);
  a.w.f.ready(a.w.order, "op-ready-O-1", journalledAfter(t2, 1000));
  return a.w.f.pickup(a.w.order, "op-pickup-O-1", "op-ready-O-1", journalledAfter(t2, 2000));
}

// The world opened its shift without a journal row: its opening journalled after the last row,
// at the shift row's instant. The row it followed.
POSBusinessOperation journalShiftOpening(BusinessJournalFixture& f) {
  const POSBusinessOperation last =
      f.rowsOf<POSBusinessOperation>(QStringLiteral("ORDER BY operation_sequence DESC LIMIT 1"))
          .front();
  f.orders.adopt(last);
  JournalAppend opening(
      "shift.open", "op-open-S-1",
      Json{{"shift_no", kJournalShift}, {"currency", "EUR"}, {"opening_float_minor", 0}});
  const qint64 openedAt = std::get<qint64>(
      f.world()
          .select(QStringLiteral("SELECT opened_at_millis FROM pos_business_shifts"))
          .front()
          .at(0));
  opening.occurredAtMillis = openedAt;
  f.append(opening);
  return last;
}

// The seal over the whole journal once the shift is closed, through the product's source
// readers and reduced orders' reader: "ok" or the failure.
QString sealAfterClosing(ApplyWorld& a) {
  BusinessJournalFixture& f = a.w.f;
  const POSBusinessOperation last = journalShiftOpening(f);
  const qint64 drawer =
      std::get<qint64>(f.world()
                           .select(QStringLiteral("SELECT COALESCE(SUM(amount_minor), 0) FROM "
                                                  "pos_business_cash_events"))
                           .front()
                           .at(0));
  JournalAppend closing("shift.close", "op-close-S-1",
                        Json{{"shift_no", kJournalShift},
                             {"currency", "EUR"},
                             {"counted_cash_minor", drawer},
                             {"expected_cash_minor", drawer},
                             {"difference_minor", 0}});
  journalledAfter(last, 2000)(closing);
  const POSBusinessOperation closed = f.append(closing);
  f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET status = 'closed', active_scope "
                               "= NULL, closed_at_millis = ?, counted_cash_minor = ?, "
                               "expected_cash_minor = ?, difference_minor = 0"),
                {closed.occurredAtMillis, drawer, drawer});
  f.trustAt(closed.occurredAtMillis + 1000);
  const std::unique_ptr<SqlLocalFiscalRepository> sealing =
      deliverySealRepository(f.world(), *a.fiscal, true, a.adjusted);
  const QString authorizationNo = f.world().grant().authorization().authorizationNo();
  return repositoryOutcome([&] {
    awaitBounded(sealing->businessSeal().prepareBusinessSeal(f.scope(), authorizationNo));
  });
}

// The order as the reduction left it, served and picked up after it, then read and quoted by
// the product's readers from the file alone.
TEST(PrepaidAdjustmentApplication, AReducedOrderServedAfterwardsQuotesItsReducedLedger) {
  ApplyWorld a;
  ASSERT_EQ(a.apply(), applied(a.afterRevision()));
  const POSBusinessOperation t2 = a.w.f.row(kApplyKey);
  const POSBusinessOperation completion = serveReduced(a);

  const OriginalPrepaidConsumptionAdjustmentIntent& intent = *a.w.t0;
  const QString planned = intent.plan().after().state().contentDigest();
  LocalBusinessRepository business = a.business();
  const POSBusinessOperation create = a.w.f.row(QString::fromStdString(a.w.order.createKey));
  const FiscalOriginalOrderContent content =
      awaitBounded(business.readers().readPrepaidConsumptionAdjustmentContent(
          business, a.w.f.scope(), create, std::nullopt, true, nullptr));
  EXPECT_EQ(content.state().contentDigest(), planned);
  EXPECT_EQ(content.prepaidAdjustmentOperation().operationKey, kApplyKey);
  EXPECT_EQ(awaitBounded(business.orderMutations().readOriginalOrderContent(a.w.f.scope(),
                                                                            create.operationKey))
                .headOperationKey(),
            kApplyKey);

  const QString rows = a.w.f.world().rows();
  const auto quote = [&] {
    return awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
        a.w.f.scope(), QString::fromLatin1(kJournalShift), create.operationKey));
  };
  const OriginalCashFinalPrepaymentQuote first = quote();
  EXPECT_EQ(first.facts().size(), 18U);
  EXPECT_EQ(first.amountMinor(), intent.plan().remainingMinor());
  EXPECT_EQ(first.sourceContentSha256(), planned);
  EXPECT_EQ(first.completionOperationKey(), completion.operationKey);
  EXPECT_EQ(first.refundOperationKeys(), QStringList{a.legKey(0)});
  EXPECT_EQ(first.expectedBillVersion(), intent.expectedBillVersion() + 2);
  EXPECT_EQ(quote().quoteFingerprint(), first.quoteFingerprint());
  EXPECT_EQ(a.w.f.world().rows(), rows);

  // The advance covers the reduced order: its zero balance is applied through the intent and
  // its application, after which the paid order still reads as reduced.
  ASSERT_EQ(first.amountMinor(), 0);
  const QString settleKey = QStringLiteral("01JAQZ0000000000000000QPA1");
  a.w.f.trustAt(t2.occurredAtMillis + 60000);
  awaitBounded(business.cashFinalPrepaymentIntents().prepareCashFinalPrepaymentIntent(
      a.w.f.scope(), std::nullopt, std::nullopt, a.w.online(), settleKey, std::nullopt, first));
  a.w.f.trustAt(t2.occurredAtMillis + 61000);
  const OriginalCashFinalPrepaymentApplication settled =
      awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
          a.w.f.scope(), a.w.online(), settleKey));
  EXPECT_EQ(settled.operation().operationType, QStringLiteral("prepayment.apply"));
  EXPECT_EQ(settled.quote().quoteFingerprint(), first.quoteFingerprint());
  EXPECT_FALSE(settled.payment().has_value());
  EXPECT_FALSE(settled.fiscalRecord().has_value());
  const POSBusinessBill bill =
      a.w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  EXPECT_EQ(bill.status, QStringLiteral("paid"));
  EXPECT_EQ(awaitBounded(business.readers().readPrepaidConsumptionAdjustmentContent(
                             business, a.w.f.scope(), create, std::nullopt, true, nullptr))
                .state()
                .contentDigest(),
            planned);
  EXPECT_EQ(sealAfterClosing(a), QStringLiteral("ok"));
}

// The order reduced by S001, served, picked up and settled at zero balance by S001: the key of
// the settlement.
const QString kZeroSettleKey = QStringLiteral("01JAQZ0000000000000000QPA1");

// The order reduced, served and its zero balance's intent prepared, its instant trusted for the
// application.
void reduceAndPrepareZero(ApplyWorld& a) {
  EXPECT_EQ(a.apply(), applied(a.afterRevision()));
  const POSBusinessOperation t2 = a.w.f.row(kApplyKey);
  serveReduced(a);
  LocalBusinessRepository business = a.business();
  const OriginalCashFinalPrepaymentQuote quote =
      awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
          a.w.f.scope(), QString::fromLatin1(kJournalShift),
          QString::fromStdString(a.w.order.createKey)));
  EXPECT_EQ(quote.amountMinor(), 0);
  a.w.f.trustAt(t2.occurredAtMillis + 60000);
  awaitBounded(business.cashFinalPrepaymentIntents().prepareCashFinalPrepaymentIntent(
      a.w.f.scope(), std::nullopt, std::nullopt, a.w.online(), kZeroSettleKey, std::nullopt,
      quote));
  a.w.f.trustAt(t2.occurredAtMillis + 61000);
}

QString reduceAndSettleAtZero(ApplyWorld& a) {
  reduceAndPrepareZero(a);
  LocalBusinessRepository business = a.business();
  awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
      a.w.f.scope(), a.w.online(), kZeroSettleKey));
  return kZeroSettleKey;
}

QCoro::Task<void> reduceInside(ApplyWorld* a, PosTransaction transaction) {
  LocalBusinessRepository business = a->business();
  const std::function<bool()> permission = [] { return true; };
  auto applying = business.prepaidAdjustmentApplication().applyPrepaidConsumptionAdjustment(
      a->w.f.scope(), kAdjustKey, permission, a->w.online(), kApplyKey, &transaction);
  co_await applying;
}

QCoro::Task<void> settleInside(ApplyWorld* a, PosTransaction transaction) {
  LocalBusinessRepository business = a->business();
  auto applying = business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
      a->w.f.scope(), a->w.online(), kZeroSettleKey, &transaction);
  co_await applying;
}

// The core calls of each act of a reduced order settled at zero, each within its bound (what it
// makes with every grant, original record and chain replay asked once), and how many of its grant
// verifications repeat one the act already made: a write's admission verifies its current grant
// once more against the journal's own keys, on purpose.
struct ActCalls {
  size_t calls = 0;
  size_t repeatedGrants = 0;
};

ActCalls callsOf(ApplyWorld& a, const std::function<void()>& act) {
  const std::vector<FiscalCoreCall>& calls = a.w.f.world().core->calls();
  const size_t from = calls.size();
  act();
  ActCalls counted;
  std::set<std::string> grants;
  for (size_t i = from; i < calls.size(); ++i) {
    ++counted.calls;
    if (calls[i].op == FiscalCoreOp::verifyOfflineGrant &&
        !grants.insert(calls[i].arguments.dump()).second) {
      ++counted.repeatedGrants;
    }
  }
  return counted;
}

TEST(PrepaidAdjustmentApplication, EachActVerifiesEachGrantOnceWithinItsBound) {
  ApplyWorld a;
  LocalBusinessRepository business = a.business();
  const LocalFiscalScope scope = a.w.f.scope();
  struct Act {
    const char* name;
    size_t bound;
    size_t repeats;
    ActCalls counted;
  };
  std::vector<Act> acts;
  acts.push_back({"the reduction", 17, 1,
                  callsOf(a, [&] { EXPECT_EQ(a.apply(), applied(a.afterRevision())); })});
  const POSBusinessOperation t2 = a.w.f.row(kApplyKey);
  serveReduced(a);
  std::optional<OriginalCashFinalPrepaymentQuote> quote;
  acts.push_back({"the final quote", 23, 0, callsOf(a, [&] {
                    quote = awaitBounded(
                        business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
                            scope, QString::fromLatin1(kJournalShift),
                            QString::fromStdString(a.w.order.createKey)));
                  })});
  a.w.f.trustAt(t2.occurredAtMillis + 60000);
  acts.push_back({"the final intent's preparation", 42, 1, callsOf(a, [&] {
                    awaitBounded(
                        business.cashFinalPrepaymentIntents().prepareCashFinalPrepaymentIntent(
                            scope, std::nullopt, std::nullopt, a.w.online(), kZeroSettleKey,
                            std::nullopt, *quote));
                  })});
  a.w.f.trustAt(t2.occurredAtMillis + 61000);
  acts.push_back({"the zero balance's application", 42, 1, callsOf(a, [&] {
                    awaitBounded(
                        business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
                            scope, a.w.online(), kZeroSettleKey));
                  })});
  acts.push_back(
      {"the seal's check of the final controls", 23, 0, callsOf(a, [&] {
         awaitBounded(
             business.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
                 scope, std::nullopt));
       })});
  for (const Act& act : acts) {
    SCOPED_TRACE(act.name);
    EXPECT_EQ(act.counted.repeatedGrants, act.repeats);
    EXPECT_LE(act.counted.calls, act.bound);
  }
}

// What a colleague's act would have left lands between an apply's checks and its writes, while
// the core holds one of the apply's calls; nothing of the act stays, and the same apply passes
// once the peer's write is gone. The reduction's compare-and-sets meet it with their texts. The
// zero balance makes no core call between its re-check and its writes: a write while its document
// is prepared meets the re-check, or the precise read's own guard when it comes inside that read.
TEST(PrepaidAdjustmentApplication, APeerWriteBetweenTheChecksAndTheWritesIsMet) {
  struct Case {
    const char* name;
    bool settlement;  // the zero balance's application, else the reduction's
    const char* statement;
    QString expected;
  };
  const QString reduced = prepareState("Real before/refund/after content changed concurrently");
  const QString settled = prepareState("True gross/R/after/final ledger or CAS version differs");
  const Case cases[] = {
      {"the reduced order's version moved", false,
       "UPDATE pos_business_orders SET version = version + 1 WHERE order_no = 'O-1'", reduced},
      {"the reduced order's bill refunded further", false,
       "UPDATE pos_business_bills SET refunded_minor = refunded_minor + 1 WHERE bill_no = 'B-1'",
       reduced},
      {"the reduction's intent consumed", false,
       "UPDATE pos_local_queue_items SET status = 'succeeded' WHERE queue_type = "
       "'prepaid-consumption-adjustment.v1'",
       prepareState("Original reduction control changed or was already consumed")},
      {"the settled order's version moved", true,
       "UPDATE pos_business_orders SET version = version + 1 WHERE order_no = 'O-1'", settled},
      {"the settled bill's version moved", true,
       "UPDATE pos_business_bills SET version = version + 1 WHERE bill_no = 'B-1'", settled},
      {"the settlement's intent set aside", true,
       "UPDATE pos_local_queue_items SET status = 'failed', last_error = 'abandoned:S002:M001' "
       "WHERE queue_type = 'original_cash_final_prepayment_control_v1'",
       prepareState("Original precise dependency read performed a write")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyWorld a;
    if (c.settlement) reduceAndPrepareZero(a);
    // The reduction's write begins at its trusted instant; the settlement's ends with its
    // document, prepared a second time after its quote's.
    const FiscalCoreOp op = c.settlement ? FiscalCoreOp::preparePrepaidConsumptionFinal
                                         : FiscalCoreOp::captureIssueTime;
    if (c.settlement) a.w.f.world().core->script(op, FiscalCoreScript::generated());
    const QString outcome = peerWroteUnderAct(a.w.f.world(), op, QString::fromLatin1(c.statement),
                                              {}, [&a, &c](PosTransaction& transaction) {
                                                return c.settlement ? settleInside(&a, transaction)
                                                                    : reduceInside(&a, transaction);
                                              });
    EXPECT_EQ(outcome, c.expected) << outcome.toStdString();
    if (c.settlement) {
      LocalBusinessRepository business = a.business();
      EXPECT_EQ(
          repositoryOutcome([&] {
            awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
                a.w.f.scope(), a.w.online(), kZeroSettleKey));
          }),
          QStringLiteral("ok"));
    } else {
      EXPECT_EQ(a.apply(), applied(a.afterRevision()));
    }
  }
}

// What the scope-wide reads of whoever is signed in make of S001's reduction and settlement:
// the workspace snapshot, the pending deliveries, the seal's proofs of the leg and of the
// settlement (its reconciliation readers) and its check of the final controls; "ok" or the text.
std::vector<QString> scopeWideReads(ApplyWorld& a, const QString& settleKey) {
  LocalBusinessRepository business = a.business();
  LocalBusinessSourceReaders sealing;
  sealing.bind(*a.fiscal);
  const LocalFiscalScope scope = a.w.f.scope();
  const QString leg = a.legKey(0);
  const QString before = a.w.f.world().rows();
  std::vector<QString> outcomes = {
      repositoryOutcome(
          [&] { awaitBounded(business.businessRead().readOriginalBusinessSnapshot(scope, true)); }),
      repositoryOutcome([&] {
        OriginalCashDeliveryOptions options;
        options.allowReleasedLegacyHistory = true;
        const QStringList pending =
            awaitBounded(business.cashDeliveryRecovery().pendingCashDeliveries(scope, options));
        EXPECT_TRUE(pending.isEmpty()) << pending.join(u',').toStdString();
      }),
      repositoryOutcome(
          [&] { awaitBounded(sealing.verifyOriginalCashRefundSource(scope, leg, nullptr)); }),
      repositoryOutcome([&] {
        const auto source = awaitBounded(
            sealing.readRecordedCashFinalPrepaymentApplication(scope, settleKey, nullptr));
        EXPECT_TRUE(source && source->zeroBalance);
      }),
      repositoryOutcome([&] {
        awaitBounded(
            sealing.requireCashFinalPrepaymentIntentsResolved(scope, std::nullopt, nullptr));
      }),
  };
  EXPECT_EQ(a.w.f.world().rows(), before);
  return outcomes;
}

// Another employee's finished reduction and zero-balance settlement are history to a colleague
// signed in on the same terminal: every scope-wide read passes as it does for S001, and a leg
// or settlement of S001's changed since is refused with the text S001's own reads give.
TEST(PrepaidAdjustmentApplication, AColleaguesReductionAndSettlementAreReadAsHistory) {
  struct Case {
    const char* name;
    const char* statement;
    bool refused;
  };
  const Case cases[] = {
      {"as recorded", nullptr, false},
      {"a leg's refund row off its plan", "UPDATE pos_business_refunds SET reason = 'changed'",
       true},
      {"a settlement's control touched",
       "UPDATE pos_local_queue_items SET updated_at = updated_at + 7 WHERE queue_type = "
       "'original_cash_final_prepayment_control_v1'",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyWorld a;
    const QString settleKey = reduceAndSettleAtZero(a);
    journalShiftOpening(a.w.f);
    if (c.statement) a.w.f.world().sql(QString::fromLatin1(c.statement));
    const std::vector<QString> own = scopeWideReads(a, settleKey);
    a.w.f.world().staffReader = [] { return QStringLiteral("S002"); };
    const std::vector<QString> other = scopeWideReads(a, settleKey);
    const std::vector<QString> passed(own.size(), QStringLiteral("ok"));
    EXPECT_EQ(own == passed, !c.refused);
    // S002's workspace shows S002's orders only: of S001's history it reads the deliveries.
    std::vector<QString> expected = own;
    expected.front() = own.at(1);
    EXPECT_EQ(other, expected);
    // S002's own shift closes over S001's history: its deliveries, final controls and sources.
    a.w.f.closeShift();
    a.w.f.openShift("S-2", QStringLiteral("S002"));
    LocalBusinessRepository closing = a.business();
    const POSBusinessShift shift =
        a.w.f.rowsOf<POSBusinessShift>(QStringLiteral("WHERE shift_no = 'S-2'")).front();
    EXPECT_EQ(
        repositoryOutcome([&] {
          OriginalCashDeliveryOptions options;
          options.shiftNo = shift.shiftNo;
          awaitBounded(
              closing.cashDeliveryRecovery().requireCashDeliveriesResolved(a.w.f.scope(), options));
          awaitBounded(
              closing.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
                  a.w.f.scope(), shift.shiftNo));
          awaitBounded(closing.businessRead().verifyOriginalClosingSources(a.w.f.scope(), shift));
        }),
        QStringLiteral("ok"));
    // Continuing the settlement stays its own employee's.
    LocalBusinessRepository business = a.business();
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(
                    business.cashFinalPrepaymentApplications().readCashFinalPrepaymentApplication(
                        a.w.f.scope(), settleKey));
              }),
              QStringLiteral("PosStateError: Recover final application as its original employee"));
  }
}

// An advance refunded in part before the reduction, and a reduction planned to give back more
// than the void takes off: the final charges the rest in cash through the precise final.
TEST(PrepaidAdjustmentApplication, AReducedOrderWithAnEarlierRefundPaysItsRemainderInCash) {
  ApplyWorld a(LegWorld::refundedBefore(300, 100));
  ASSERT_TRUE(a.w.t0.has_value());
  ASSERT_EQ(a.apply(), applied(a.afterRevision()));
  const POSBusinessOperation t2 = a.w.f.row(kApplyKey);
  serveReduced(a);
  LocalBusinessRepository business = a.business();
  const POSBusinessOperation create = a.w.f.row(QString::fromStdString(a.w.order.createKey));
  const OriginalCashFinalPrepaymentQuote quote =
      awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
          a.w.f.scope(), QString::fromLatin1(kJournalShift), create.operationKey));
  ASSERT_EQ(quote.amountMinor(), 100);
  ASSERT_TRUE(quote.preciseSnapshot().has_value());
  EXPECT_EQ(quote.refundOperationKeys(),
            (QStringList{QStringLiteral("op-advance-refund-0"), a.legKey(0)}));

  const QString settleKey = QStringLiteral("01JAQZ0000000000000000QPR1");
  const QString paymentNo = QStringLiteral("01JAQZ0000000000000000PAYR");
  a.w.f.trustAt(t2.occurredAtMillis + 60000);
  OriginalCashFinalPrepaymentIntents& intents = business.cashFinalPrepaymentIntents();
  awaitBounded(intents.prepareCashFinalPrepaymentIntent(
      a.w.f.scope(), QStringLiteral("01JAQZ0000000000000000FXR1"), std::nullopt, a.w.online(),
      settleKey, paymentNo, quote));
  a.w.f.trustAt(t2.occurredAtMillis + 61000);
  awaitBounded(
      intents.confirmCashFinalPrepaymentTender(a.w.f.scope(), 0, a.w.online(), settleKey, 100, 0));
  a.w.f.trustAt(t2.occurredAtMillis + 62000);
  const OriginalCashFinalPrepaymentApplication settled =
      awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
          a.w.f.scope(), a.w.online(), settleKey));
  EXPECT_EQ(settled.operation().operationType, QStringLiteral("payment.cash"));
  ASSERT_TRUE(settled.payment().has_value());
  EXPECT_EQ(settled.payment()->amountMinor, 100);
  ASSERT_TRUE(settled.fiscalRecord().has_value());
  EXPECT_EQ(settled.quote().quoteFingerprint(), quote.quoteFingerprint());
  const POSBusinessBill bill =
      a.w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  EXPECT_EQ(bill.status, QStringLiteral("paid"));
  EXPECT_EQ(bill.paidMinor, 1650 + 100);
  // The paid order still reads as reduced, its cash payment owning the reduced content.
  EXPECT_EQ(awaitBounded(business.readers().readPrepaidConsumptionAdjustmentContent(
                             business, a.w.f.scope(), create, std::nullopt, true, nullptr))
                .state()
                .contentDigest(),
            a.w.t0->plan().after().state().contentDigest());
  EXPECT_EQ(sealAfterClosing(a), QStringLiteral("ok"));
}

TEST(PrepaidAdjustmentApplication, TwoAdvancesAreReducedAfterBothLegs) {
  const std::unique_ptr<ApplyWorld> a = ApplyWorld::twoAdvances();
  ASSERT_EQ(a->w.t0->protocolVersion(), 2);
  const POSBusinessOrder order =
      a->w.f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
  const POSBusinessBill bill =
      a->w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
  ASSERT_EQ(a->apply(), applied(a->afterRevision()));
  expectReduced(*a, order, bill, 2);
}

TEST(PrepaidAdjustmentApplication, ARefusedReductionWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(ApplyWorld&)> before;
    std::function<void(ApplyAsk&)> ask;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the intent's own key as apply key",
       {},
       [](ApplyAsk& k) { k.key = kAdjustKey; },
       kNewIdentity},
      {"the leg's key as apply key", {}, [](ApplyAsk& k) { k.key = kLegKey; }, kNewIdentity},
      {"the leg's credit note key as apply key",
       {},
       [](ApplyAsk& k) { k.key = kLegFiscal; },
       kNewIdentity},
      {"a key outside the alphabet",
       {},
       [](ApplyAsk& k) { k.key = QStringLiteral("op-apply-1"); },
       kNewIdentity},
      {"no retained intent",
       {},
       [](ApplyAsk& k) { k.adjustmentKey = kOtherAdjustKey; },
       prepareState("Exact retained T0 reduction required")},
      {"the permission withdrawn",
       {},
       [](ApplyAsk& k) { k.permission = [] { return false; }; },
       prepareState("Current original reduction permission required")},
      {"another server's online scope",
       {},
       [](ApplyAsk& k) { k.origin = QStringLiteral("https://other.example.test"); },
       prepareState("Current paired apply scope differs")},
      {"the order marked ready",
       [](ApplyWorld& a) { a.w.f.ready(a.w.order, "op-ready-O-1"); },
       {},
       prepareState("Reduction cannot follow preparation or completed consumption")},
      {"the hand-over confirmed after T2's instant (wall clock ahead)",
       [](ApplyWorld& a) { a.w.f.trustAt(kPrepareMillis + 4000); },
       {},
       kCashChanged},
      {"another sale journalled after the last leg",
       [](ApplyWorld& a) {
         a.w.anotherSale();
         a.w.f.trustAt(kApplyMillis);
       },
       {},
       prepareState("T2 requires the exact real T1 predecessor")},
      {"the bill moved by another writer",
       [](ApplyWorld& a) {
         a.w.f.world().sql(
             QStringLiteral("UPDATE pos_business_bills SET refunded_minor = refunded_minor + 1"));
       },
       {},
       prepareState("True original before/gross/refund/after/CAS projection required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyWorld a;
    if (c.before) c.before(a);
    ApplyAsk ask;
    if (c.ask) c.ask(ask);
    EXPECT_EQ(a.refused(ask), c.expected);
  }
}

TEST(PrepaidAdjustmentApplication, ALegNotYetHandedOverHoldsTheReductionBack) {
  ApplyWorld a(std::make_unique<LegWorld>(), false);
  EXPECT_EQ(a.refused(), kOriginalRefundPending);
}

TEST(PrepaidAdjustmentApplication, TheCashActionOfALegIsReadFromItsDelivery) {
  const std::unique_ptr<ApplyWorld> a = ApplyWorld::twoAdvances();
  for (qint64 i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const QString action = a->cashAction(a->legKey(i));
    ASSERT_TRUE(action.startsWith(u'{')) << action.toStdString();
    const Json document = readFiscalJson(action);
    EXPECT_EQ(document.size(), 9U);
    EXPECT_EQ(document.at("refund_operation_key"), fiscalUtf8(a->legKey(i)));
    EXPECT_EQ(document.at("state"), "confirmed");
    EXPECT_EQ(document.at("scope_key"), fiscalUtf8(a->w.f.scope().scopeKey()));
  }
  // An advance's own payment is no leg of the adjustment.
  EXPECT_EQ(a->cashAction(QStringLiteral("op-advance-1")), QStringLiteral("PosTypeError: "));
}

}  // namespace
}  // namespace pos::test
