// The cash final prepayment of a prepaid order over a real database file: the residual's receipt
// with the caller's payment, the quote's bounds, the tender's signed authority, the counted
// originals, the core's projection, and a rollback of everything on each refusal inside.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayments.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_final_prepayment_world.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_final_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_prepaid_adjustments.h"
#include "tests/support/test_function.h"

namespace pos::test::cash_final_commit_test {
namespace {

// One message answers several states: a suspended installation, a fiscal key already stored and a
// payment already stored. Repeating a committed final meets it too, so the caller must recover the
// original and not commit a new one.
const QString kFinalRecover =
    QStringLiteral("PosStateError: Recover original final application or suspended installation");
// Refusal for a quote or tender outside its bounds: a residual of 0, a source total above 300000
// without a recipient, a completion or confirmation later than the occurrence, or another issue
// zone.
const QString kFinalSourceDiffers =
    QStringLiteral("PosStateError: Actual final source, time or invoice choice differs");
// Refusal when the grant named by the tender does not cover it: a tip without a tip policy, or a
// confirmation earlier than the authorization.
const QString kFinalTenderDiffers =
    QStringLiteral("PosStateError: Original confirmed cash time or signed policy differs");
const QString kFinalProjectionDiffers =
    QStringLiteral("PosStateError: Actual final projection differs from original intent");
// Raised when the order or its completion differs after the write step from what the quote was
// built on. A changed advance record has its own message below.
const QString kFinalSourceChanged =
    QStringLiteral("PosStateError: Original final source changed inside its money transaction");
const QString kFinalOriginalChanged =
    QStringLiteral("PosStateError: Original advance/correction changed during final cash");
const QString kFinalNotOriginal =
    QStringLiteral("PosStateError: Final source does not contain its actual signed original");
const QString kFinalDesktop = QStringLiteral(
    "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
    "Android.");

// FiscalInstant::utc is given microseconds here, so the millisecond value is multiplied by 1000.
// The optional text is dereferenced without a check, so pass an instant that can be written as
// request text.
QString finalUtc(qint64 millis) {
  return *fiscalRequestInstantText(FiscalInstant::utc(millis * 1000));
}

// The final's residual receipt as the double projects the world's quote, `edit` changing it;
// the commit's core call answers with it.
TestFunction<void(CashFinalWorld&, FinalCall&)> finalProjected(TestFunction<void(Json&)> edit) {
  // The edit is captured by value because the case table runs this step long after the temporary
  // passed in has gone.
  return [edit](CashFinalWorld& w, FinalCall& c) {
    // The answer starts equal to the projection of the call's own quote, so the edit is the one
    // difference between what the quote holds and what the core returns.
    Json answer = w.quote(c.quote).projection().values();
    edit(answer);
    // The quote's projection comes straight from the double's function, not through this scripted
    // operation, so scripting it leaves the quote as it was and changes the commit's core call.
    w.world().core->script(FiscalCoreOp::prepareCashFinalPrepaymentInvoice,
                           FiscalCoreScript::canned(fiscalCanonicalJson(answer, 524288)));
  };
}

// A discount of the order written as the journal writes it, then taken out again; the step that
// puts it back.
std::function<void(PosSqlConnection&)> finalLaterDiscount(CashFinalWorld& w) {
  // The mutation works on a copy, so the order held by the world keeps its state without the
  // discount and later quotes still match it.
  MutationOrder copy = w.advances.order;
  const POSBusinessOperation row =
      w.advances.orders.mutate(copy, "order.discount", OrderMutationWorld::discount(100));
  // With the row removed, the quote is built and first checked against the undiscounted order. The
  // returned step inserts the row inside the commit's transaction, where the change has to be
  // noticed.
  w.world().sql(QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key = ?"),
                {row.operationKey});
  return advanceInsertRow(row);
}

// A second authorization of the same employee and scope, kept on its request as the journal
// keeps it, with or without a tip policy; the tender is confirmed under it.
void finalTenderUnderSecondGrant(CashFinalWorld& w, FinalCall& c, bool withPolicy) {
  // Copying the installed grant keeps employee and scope equal. Number, fingerprint and nonce are
  // replaced so that the two authorizations stay distinct.
  FiscalTestGrant second = w.world().facts;
  second.authorization.authorizationNo = "01JAQZ0000000000000000A7H2";
  second.authorization.fingerprint = std::string(64, 'd');
  second.nonce = repeated("3c", 32);
  // The copied grant may already carry a tip policy, so it is cleared first. Otherwise a call with
  // withPolicy false would still leave the tip allowed.
  second.cashTipPolicy.reset();
  if (withPolicy) second.cashTipPolicy = kFinalTipPolicy;
  journalRetained(w.world(), second, std::nullopt);
  c.tender.authorizationNo = QString::fromStdString(second.authorization.authorizationNo);
}

// A precise quote (an adjusted order) reads its instant, zone and environment from the precise
// snapshot and its sources from the precise source; it has no ordinary snapshot.
TEST(OriginalCashFinalPrepaymentQuote, APreciseQuoteReadsThePreciseSnapshot) {
  PreciseFinalFixture f;
  const PreciseFinalCase c = f.single();
  const FiscalPrepaidConsumptionFinalSnapshot precise = preciseSingleOf(c, c.refunds.at(0));
  const Json source{{"source_invoice", {{"version", 1}, {"lines", Json::array()}}},
                    {"source_lines", Json::array()},
                    {"advances", c.request.at("advances")}};
  // The first optional is the ordinary snapshot and stays empty, the second holds the precise one.
  // Facts carry just the source total, since nothing read below needs more from them.
  const OriginalCashFinalPrepaymentQuote quote =
      FiscalKeptTextAccess::build<OriginalCashFinalPrepaymentQuote>(
          std::optional<FiscalCashFinalPrepaymentSnapshot>(),
          std::optional<FiscalPrepaidConsumptionFinalSnapshot>(precise),
          fiscalCanonicalJson(source, 262144),
          FiscalCashFinalPrepaymentProjection::fromCore(
              fiscalDoublePrepaidConsumptionFinal(precise)),
          fiscalCanonicalJson(Json{{"source_total_minor", 2500}}, 262144));
  EXPECT_EQ(quote.completedAtUtc(), kPreciseSingleCompletedAt);
  EXPECT_EQ(quote.issueTimezone(), kPreciseZone);
  EXPECT_EQ(quote.environment(), QStringLiteral("test"));
  // Kept in canonical form.
  EXPECT_EQ(fiscalCanonicalJson(quote.advanceFacts(), 262144),
            fiscalCanonicalJson(c.request.at("advances"), 262144));
  EXPECT_EQ(quote.sourceLines(), Json::array());
  EXPECT_EQ(quote.sourceTotalMinor(), 2500);
  // The residual is read from the projection's plan, not from the facts, which hold the full
  // source total of 2500.
  EXPECT_EQ(
      quote.amountMinor(),
      readFiscalJson(fiscalDoublePrepaidConsumptionFinal(precise)).at("plan").at("total_minor"));
  EXPECT_EQ(
      raised([&] { quote.snapshot(); }),
      QStringLiteral("PosStateError: Precise zero completion cannot enter ordinary final math"));
}

// The adjusted order's constructor keeps the precise source beside the precise snapshot; its
// fingerprint follows the facts alone, and facts past their budget are refused.
TEST(OriginalCashFinalPrepaymentQuote, ThePreciseConstructorKeepsItsSourceAndFingerprint) {
  PreciseFinalFixture f;
  const PreciseFinalCase c = f.single();
  const FiscalPrepaidConsumptionFinalSnapshot precise = preciseSingleOf(c, c.refunds.at(0));
  const Json invoice{{"version", 1}, {"lines", Json::array()}};
  // Snapshot, projection, advances and invoice are the same in each call, so a different
  // fingerprint can come from the facts alone.
  const auto made = [&](const Json& facts) {
    return OriginalCashFinalPrepaymentQuote::precise(
        precise,
        FiscalCashFinalPrepaymentProjection::fromCore(fiscalDoublePrepaidConsumptionFinal(precise)),
        facts, c.request.at("advances"), invoice, Json::array());
  };
  const Json facts{{"source_total_minor", 2500}, {"order_no", "O-1"}};
  const OriginalCashFinalPrepaymentQuote quote = made(facts);
  EXPECT_EQ(fiscalCanonicalJson(quote.sourceInvoice(), 262144),
            fiscalCanonicalJson(invoice, 262144));
  EXPECT_EQ(fiscalCanonicalJson(quote.advanceFacts(), 262144),
            fiscalCanonicalJson(c.request.at("advances"), 262144));
  EXPECT_EQ(quote.orderNo(), QStringLiteral("O-1"));
  EXPECT_FALSE(quote.ordinarySnapshot().has_value());
  EXPECT_EQ(
      raised([&] { quote.snapshot(); }),
      QStringLiteral("PosStateError: Precise zero completion cannot enter ordinary final math"));
  EXPECT_EQ(made(facts).quoteFingerprint(), quote.quoteFingerprint());
  // A total of 2501 in place of 2500 is the smallest change of a minor amount, and it must already
  // give another fingerprint.
  EXPECT_NE(made(Json{{"source_total_minor", 2501}, {"order_no", "O-1"}}).quoteFingerprint(),
            quote.quoteFingerprint());
  // The padding is 262144 characters by itself, and the key, quotes, colon and braces add 14 more,
  // so the canonical text passes a limit of 262144.
  EXPECT_EQ(raised([&] {
              made(Json{{"padding", std::string(262144, 'x')}});
            }),
            QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));
}

// Follows one successful final from the first clock reading to the stored head. FinalAfter looks
// at the open transaction halfway, and the installation row is read again once the commit has
// ended.
TEST(LocalFiscalCashFinalPrepayment, TheResidualIsItsOwnReceiptWithThePayment) {
  CashFinalWorld w;
  FinalCall call;
  // Read before the commit so that the floor seen in the after step and the floor at the end can
  // both be measured against it.
  const qint64 firstElapsed = w.world().core->clock().now().elapsedMillis;
  // Moving the clock inside the after step separates the commit's two readings. Without the 7
  // milliseconds both would be equal and the test could not tell which one became the floor.
  call.after.during = [&w] { w.world().core->clock().advance(7); };
  POSFiscalRecord record;
  ASSERT_EQ(w.commit(call, nullptr, &record), QStringLiteral("ok"));
  EXPECT_EQ(record.operationKey, kFinalKey);
  EXPECT_EQ(record.sourceFactReference, kFinalPaymentNo);
  // The advance taken by the world's constructor is record 1, so the final follows it as record 2
  // in the same chain.
  EXPECT_EQ(record.recordSequence, 2);
  const Json snapshot = readFiscalJson(record.snapshotJson);
  // EUR 29.00 less the advance of EUR 15.00.
  EXPECT_EQ(snapshot.at("document").at("total_minor"), 1400);
  EXPECT_EQ(snapshot.at("document").at("document_type"), "receipt");
  EXPECT_EQ(snapshot.at("document").at("provider_invoice_type_snapshot"), "F2");
  EXPECT_EQ(snapshot.at("invoice_snapshot").at("issuer_address_snapshot"), advanceIssuerAddress());

  // The record and the head were in place when the after step ran, the floor still the first
  // reading; the floor is the second reading only at the end.
  EXPECT_EQ(call.after.runs, 1);
  EXPECT_EQ(call.after.records, 2);
  EXPECT_EQ(call.after.lastElapsed, firstElapsed);
  const POSFiscalInstallation row = w.world().installationRow();
  EXPECT_EQ(row.lastElapsedMillis, firstElapsed + 7);
  EXPECT_EQ(row.lastRecordSequence, 2);
  // The head must carry the hash of the record just stored, because the next record links to it.
  EXPECT_EQ(row.lastHash.value_or(QString()), record.recordHash);
  EXPECT_EQ(w.advances.payments(), kAdvancePaymentNo + u',' + kFinalPaymentNo);

  // A fresh call with the same two identities, so its counters start at 0. The refusal must come
  // before the source step is asked for anything.
  FinalCall again;
  EXPECT_EQ(w.commit(again), kFinalRecover);
  EXPECT_EQ(again.source.runs, 0);
}

TEST(LocalFiscalCashFinalPrepayment, TheIdentitiesAreCheckedBeforeTheTransaction) {
  CashFinalWorld w;
  const QString before = w.advances.state();
  FinalCall notUlid;
  notUlid.paymentNo = QStringLiteral("payment-1");
  EXPECT_EQ(w.commit(notUlid),
            QStringLiteral("PosFormatError: Stable final fiscal/payment ULID required"));
  FinalCall same;
  // The fiscal key is a well-formed ULID, so this call gets past the format check and reaches the
  // check that the two identities differ.
  same.paymentNo = kFinalKey;
  EXPECT_EQ(w.commit(same),
            QStringLiteral("PosFormatError: Final fiscal/payment identities must differ"));
  // Neither call may reach its source step: these checks come first, and the unchanged state
  // confirms that nothing was written.
  EXPECT_EQ(notUlid.source.runs + same.source.runs, 0);
  EXPECT_EQ(w.advances.state(), before);
}

// The bounds of the quote and the tender against the trusted occurrence, which the world sets at
// the completion and the tender's confirmation.
TEST(LocalFiscalCashFinalPrepayment, TheQuoteHoldsAtItsBounds) {
  // Where a bound is inclusive, the table takes the value on it and the next one beyond: 300000
  // passes and 300001 does not, and an instant equal to the occurrence passes while one
  // millisecond off is refused.
  struct Case {
    const char* name;
    TestFunction<void(CashFinalWorld&, FinalCall&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the occurrence at the completion and the confirmation", {}, QStringLiteral("ok")},
      {"a residual of 0",
       [](CashFinalWorld&, FinalCall& c) {
         // The world builds the tender for at least 1, here 1 plus 100 change, so 101 tendered.
         // The refusal therefore comes from the commit's bound on the residual and not from
         // building the tender.
         c.quote.editProjection = [](Json& p) { p["plan"]["total_minor"] = 0; };
       },
       kFinalSourceDiffers},
      {"a source total of EUR 3000 without recipient",
       [](CashFinalWorld&, FinalCall& c) {
         c.quote.editFacts = [](Json& f) { f["source_total_minor"] = 300000; };
       },
       QStringLiteral("ok")},
      {"a source total above EUR 3000 without recipient",
       [](CashFinalWorld&, FinalCall& c) {
         c.quote.editFacts = [](Json& f) { f["source_total_minor"] = 300001; };
       },
       kFinalSourceDiffers},
      {"a source total above EUR 3000 with its recipient",
       [](CashFinalWorld&, FinalCall& c) {
         // The same total that is refused above without a recipient. Adding one is the only
         // difference, so it alone decides the outcome.
         c.quote.editFacts = [](Json& f) { f["source_total_minor"] = 300001; };
         c.recipient = advanceRecipient();
       },
       QStringLiteral("ok")},
      {"an occurrence a millisecond before the completion",
       [](CashFinalWorld& w, FinalCall& c) {
         // The completion lies 1000 milliseconds after the order's creation, so a clock at 999
         // puts the occurrence just before it.
         w.advances.alignClock(999);
         // The confirmation moves back as well. Left at the completion it would also be later than
         // the occurrence, and the case would no longer show which bound refused it.
         c.tender.confirmedAt = finalUtc(w.completion.occurredAtMillis - 1);
       },
       kFinalSourceDiffers},
      {"a confirmation a millisecond after the occurrence",
       [](CashFinalWorld& w, FinalCall& c) {
         c.tender.confirmedAt = finalUtc(w.completion.occurredAtMillis + 1);
       },
       kFinalSourceDiffers},
      {"a quote of another issue zone",
       [](CashFinalWorld&, FinalCall& c) { c.quote.zone = QStringLiteral("Atlantic/Canary"); },
       kFinalSourceDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashFinalWorld w;
    FinalCall call;
    if (c.change) c.change(w, call);
    // Taken after the change, because a case may move the clock or write to the database, and that
    // must not count as an effect of the commit.
    const QString before = w.advances.state();
    EXPECT_EQ(w.commit(call), c.expected);
    if (c.expected == QLatin1String("ok")) {
      EXPECT_EQ(w.advances.records().size(), 2u);
    } else {
      EXPECT_EQ(w.advances.state(), before);
    }
  }
}

// The tender is proven under the grant it was confirmed under, not the one in force.
TEST(LocalFiscalCashFinalPrepayment, TheTenderIsProvenUnderItsOwnGrant) {
  struct Case {
    const char* name;
    bool currentTipPolicy;
    TestFunction<void(CashFinalWorld&, FinalCall&)> change;
    QString expected;
  };
  // A tip of 200 lies below the policy's maximum of 500. The tender becomes 1700: the residual of
  // 1400, the tip and 100 change.
  const auto tip = [](CashFinalWorld&, FinalCall& c) { c.tender.tipMinor = 200; };
  const std::vector<Case> cases = {
      {"a tip under grants with their policy", true, tip, QStringLiteral("ok")},
      {"a tip under a grant without policy", false, tip, kFinalTenderDiffers},
      {"a tip confirmed under a grant without policy, the current one with it", true,
       [tip](CashFinalWorld& w, FinalCall& c) {
         // The installed grant would allow this tip, so the refusal shows that the commit looked
         // up the grant named by the tender.
         tip(w, c);
         finalTenderUnderSecondGrant(w, c, false);
       },
       kFinalTenderDiffers},
      {"a tip confirmed under a grant with policy, the current one without it", false,
       [tip](CashFinalWorld& w, FinalCall& c) {
         tip(w, c);
         // The tender's own grant allows the tip here, and the message names the current one. A
         // tip therefore needs a policy under both grants.
         finalTenderUnderSecondGrant(w, c, true);
       },
       QStringLiteral("PosStateError: Current final cash tip requires its signed policy")},
      {"a tender of an authorization neither archived nor installed", false,
       [](CashFinalWorld&, FinalCall& c) {
         c.tender.authorizationNo = QString::fromStdString(kOlderAuthorization);
       },
       QStringLiteral("PosStateError: Original cash confirmation authority archive is missing")},
      {"a confirmation before the authorization", false,
       [](CashFinalWorld&, FinalCall& c) {
         // Earlier than the occurrence, so the upper bound on the confirmation is met and the
         // check against the authorization's own time is reached.
         c.tender.confirmedAt = QStringLiteral("2024-12-31T23:59:59.999Z");
       },
       kFinalTenderDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The policy goes in through the constructor, since the grant is registered there. Changing
    // the facts afterwards would leave the installed authorization as it was.
    CashFinalWorld w([&c](FiscalTestGrant& facts) {
      if (c.currentTipPolicy) facts.cashTipPolicy = kFinalTipPolicy;
    });
    FinalCall call;
    c.change(w, call);
    const QString before = w.advances.state();
    EXPECT_EQ(w.commit(call), c.expected);
    if (c.expected != QLatin1String("ok")) {
      EXPECT_EQ(w.advances.state(), before);
    }
  }
}

// Two accepted requests of one authorization leave the archive ambiguous (the commit stops
// earlier, at the archived catalogue, so the proof is asked directly).
TEST(LocalFiscalCashFinalPrepayment, TheTenderArchiveMustBeExact) {
  CashFinalWorld w;
  FinalCall call;
  const OriginalCashFinalPrepaymentTender tender = w.source(call).tender();
  const auto prove = [&] {
    return repositoryOutcome([&] {
      awaitTask(w.repository().cashFinalPrepayments().verifyOriginalCashFinalTenderAuthority(
          w.scope(), tender, QStringLiteral("S001")));
    });
  };
  // The proof has to succeed with a single request first, so that the later failure can be put
  // down to the twin.
  EXPECT_EQ(prove(), QStringLiteral("ok"));
  RepositoryRequest twin;
  // The twin shares nothing deliberately but the authorization number, which is enough to make the
  // lookup find two candidates.
  twin.authorizationNo = QString::fromStdString(w.world().facts.authorization.authorizationNo);
  w.world().insertRequest(twin);
  EXPECT_EQ(
      prove(),
      QStringLiteral("PosStateError: Original cash confirmation authority archive is ambiguous"));
}

TEST(LocalFiscalCashFinalPrepayment, OnlyActualStoredOriginalsAreCounted) {
  CashFinalWorld w;
  const Json advances = w.quote().advanceFacts();
  const auto prove = [&w](const Json& list) {
    return repositoryOutcome([&] {
      awaitTask(RepositoryAccess::cashFinalActualOriginals(w.repository(), w.scope(), list));
    });
  };
  // Each original comes back as a pair: the operation key of the stored record and that record as
  // JSON.
  const RepositoryAccess::CashFinalOriginals originals =
      awaitTask(RepositoryAccess::cashFinalActualOriginals(w.repository(), w.scope(), advances));
  ASSERT_EQ(originals.size(), 1u);
  EXPECT_EQ(originals.front().first, kAdvanceKey);
  EXPECT_EQ(originals.front().second, RepositoryAccess::originalRecordJson(w.advance));

  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    QString expected;
  };
  // A return of tip alone has no correction document or invoice, no tax summaries and a meal
  // amount of 0. It has no fiscal record of its own, so none is looked up for it.
  const Json pureTip{{"refund_no", "R-1"},
                     {"occurred_at_utc", "2025-01-01T00:00:02.500Z"},
                     {"meal_amount_minor", 0},
                     {"tip_amount_minor", 100},
                     {"correction_document", nullptr},
                     {"correction_invoice", nullptr},
                     {"correction_tax_summaries", Json::array()}};
  // The altered advances still name a stored document and fail on comparison. The last case names
  // a document number that no record has, so it fails in the lookup, with another message.
  const std::vector<Case> cases = {
      {"a pure tip return", [&](Json& a) { a[0]["refunds"].push_back(pureTip); },
       QStringLiteral("ok")},
      {"a tip return with a meal amount of 1",
       [&](Json& a) {
         Json refund = pureTip;
         refund["meal_amount_minor"] = 1;
         a[0]["refunds"].push_back(refund);
       },
       QStringLiteral("PosStateError: Pure tip return must not invent a fiscal original")},
      {"a tip return with tax lines",
       [&](Json& a) {
         Json refund = pureTip;
         // Even an empty object counts as a tax line: the list itself has to be empty.
         refund["correction_tax_summaries"].push_back(Json::object());
         a[0]["refunds"].push_back(refund);
       },
       QStringLiteral("PosStateError: Pure tip return must not invent a fiscal original")},
      {"the advance listed twice", [](Json& a) { a.push_back(a[0]); },
       QStringLiteral("PosStateError: Final source original repeated")},
      {"the advance under another payment",
       [](Json& a) { a[0]["payment"]["payment_no"] = fiscalUtf8(kFinalPaymentNo); },
       kFinalNotOriginal},
      {"the advance with another invoice",
       [](Json& a) { a[0]["original_invoice"]["lines"][0]["description"] = "Arroz"; },
       kFinalNotOriginal},
      {"the advance with other tax summaries",
       [](Json& a) { a[0]["original_tax_summaries"] = Json::array(); }, kFinalNotOriginal},
      {"the advance with another document",
       [](Json& a) { a[0]["original_document"]["total_minor"] = 1499; }, kFinalNotOriginal},
      {"an advance never stored",
       [](Json& a) { a[0]["original_document"]["fiscal_document_no"] = fiscalUtf8(kFinalKey); },
       QStringLiteral("PosStateError: Exactly one original fiscal record required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy of the list. The world is shared by all of them, so an edit
    // kept from an earlier case would spoil the next.
    Json list = advances;
    c.edit(list);
    EXPECT_EQ(prove(list), c.expected);
  }
}

// The cases run roughly in the order of the commit: stored identities, the quote against the
// journal, the core's answers, the write step, then the after step. The later ones fail with a
// payment or record already in the open transaction.
TEST(LocalFiscalCashFinalPrepayment, EveryFailureInsideLeavesNoRecordAndNoPayment) {
  struct Case {
    const char* name;
    TestFunction<void(CashFinalWorld&, FinalCall&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a suspended installation",
       [](CashFinalWorld& w, FinalCall&) {
         w.world().sql(QStringLiteral("UPDATE pos_fiscal_installations SET suspended = 1"));
       },
       kFinalRecover},
      {"a fiscal key already stored",
       [](CashFinalWorld&, FinalCall& c) { c.fiscalKey = kAdvanceKey; }, kFinalRecover},
      {"a payment already stored",
       [](CashFinalWorld&, FinalCall& c) {
         // The write step is given the same number, so the call agrees with itself and the refusal
         // is due to the stored payment alone.
         c.paymentNo = kAdvancePaymentNo;
         c.write.writes = kAdvancePaymentNo;
       },
       kFinalRecover},
      {"a quote of neither final snapshot",
       [](CashFinalWorld& w, FinalCall& c) {
         const OriginalCashFinalPrepaymentQuote made = w.quote();
         const OriginalCashFinalPrepaymentQuote bare =
             FiscalKeptTextAccess::build<OriginalCashFinalPrepaymentQuote>(
                 std::optional<FiscalCashFinalPrepaymentSnapshot>(),
                 std::optional<FiscalPrepaidConsumptionFinalSnapshot>(), QString(),
                 made.projection(), fiscalCanonicalJson(made.facts(), 262144));
         // A source set here is used as it is: the world builds one from the call's parts only
         // when none is set.
         c.source.source = LocalFiscalCashFinalPrepaymentSource(
             bare, w.tender(c.tender, made.amountMinor()), std::nullopt);
       },
       QStringLiteral("PosStateError: Precise zero completion cannot enter ordinary final math")},
      {"a quote of another order state",
       [](CashFinalWorld&, FinalCall& c) {
         c.quote.editFacts = [](Json& f) { f["source_content_sha256"] = std::string(64, 'e'); };
       },
       QStringLiteral("PosStateError: Actual signed final tax source changed")},
      {"a quote of no completion",
       [](CashFinalWorld&, FinalCall& c) {
         c.quote.editFacts = [](Json& f) { f["completion_operation_key"] = "op-complete-O-9"; };
       },
       QStringLiteral("PosStateError: Actual signed final completion differs")},
      {"a quote completed a millisecond before its completion",
       [](CashFinalWorld& w, FinalCall& c) {
         // One millisecond early is still not later than the occurrence, so the quote passes its
         // time bound and is refused on comparison with the stored completion.
         c.quote.completedAt = FiscalInstant::utc((w.completion.occurredAtMillis - 1) * 1000);
       },
       QStringLiteral("PosStateError: Actual signed final completion differs")},
      {"the advance listed twice",
       [](CashFinalWorld&, FinalCall& c) {
         c.quote.editAdvances = [](Json& a) { a.push_back(a[0]); };
         // Two advances of 1500 against a total of 2900 leave no positive residual. Projecting the
         // single advance keeps 1400, so the commit gets as far as finding the repeated original.
         c.quote.projectUnedited = true;
       },
       QStringLiteral("PosStateError: Final source original repeated")},
      {"a core projection of another source",
       finalProjected([](Json& a) { a["source_fingerprint"] = std::string(64, 'b'); }),
       kFinalProjectionDiffers},
      {"a core projection of another residual",
       finalProjected([](Json& a) { a["plan"]["total_minor"] = 1300; }), kFinalProjectionDiffers},
      {"a core projection with a completion",
       finalProjected([](Json& a) { a["completion"] = Json::object(); }), kFinalProjectionDiffers},
      {"a core projection without document facts",
       finalProjected([](Json& a) { a["document_facts"] = nullptr; }), kFinalProjectionDiffers},
      {"a core projection without invoice",
       finalProjected([](Json& a) { a["invoice_snapshot"] = nullptr; }), kFinalProjectionDiffers},
      {"a core invoice of another issuer", finalProjected([](Json& a) {
         a["invoice_snapshot"]["issuer_address_snapshot"]["city"] = "Cádiz";
       }),
       QStringLiteral("PosStateError: Final invoice issuer differs from actual authority")},
      {"a record the core will not verify",
       [](CashFinalWorld& w, FinalCall&) {
         w.world().core->script(
             FiscalCoreOp::verifyOriginalRecord,
             FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("Record rejected")));
       },
       QStringLiteral("PosStateError: Record rejected")},
      {"a write step returning another payment",
       [](CashFinalWorld&, FinalCall& c) {
         // The payment itself is written under the expected number and only the returned one
         // differs, so the rollback has a real row to remove.
         c.write.returns = QStringLiteral("01JAQZ0000000000000000PAY9");
       },
       QStringLiteral("PosStateError: Actual residual cash fact was not committed")},
      {"the order discounted by the write step",
       [](CashFinalWorld& w, FinalCall& c) { c.write.sqlDuring = finalLaterDiscount(w); },
       kFinalSourceChanged},
      {"the completion changed by the write step",
       [](CashFinalWorld&, FinalCall& c) {
         // A trailing space leaves the JSON's meaning alone but changes its stored text. The
         // commit must refuse even that, so the second check cannot rest on parsed values.
         c.write.sqlDuring = [](PosSqlConnection& s) {
           s.execute(QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                                    "payload_json || ' ' WHERE operation_key = ?"),
                     {kFinalCompletionKey});
         };
       },
       kFinalSourceChanged},
      {"the advance changed by the write step",
       [](CashFinalWorld&, FinalCall& c) {
         // This touches a record that was already checked before the write step, so it is noticed
         // only if the originals are read again afterwards.
         c.write.sqlDuring = [](PosSqlConnection& s) {
           s.execute(QStringLiteral("UPDATE pos_fiscal_records SET record_xml = record_xml || ' ' "
                                    "WHERE operation_key = ?"),
                     {kAdvanceKey});
         };
       },
       kFinalOriginalChanged},
      {"an employee change in the write step",
       [](CashFinalWorld& w, FinalCall& c) {
         c.write.during = [&w] { w.world().staffReader = [] { return QStringLiteral("S002"); }; };
       },
       kMutationStaffChanged},
      {"an employee change in the after step",
       [](CashFinalWorld& w, FinalCall& c) {
         // By now the final's record and the advanced head are in the transaction, so this late
         // refusal has to undo them together with the payment.
         c.after.during = [&w] { w.world().staffReader = [] { return QStringLiteral("S002"); }; };
       },
       kMutationStaffChanged},
      {"the clock stepped back in the after step",
       [](CashFinalWorld& w, FinalCall& c) {
         // The commit reads the clock again after the after step. A reading one millisecond back
         // cannot become the new floor, and the whole final is rolled back.
         c.after.during = [&w] { w.world().core->clock().stepBack(1); };
       },
       QStringLiteral("PosStateError: Original authorization time cannot be established")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CashFinalWorld w;
    FinalCall call;
    c.change(w, call);
    // Cases that suspend the installation or prepare the discount have changed the world by now,
    // so the comparison covers the commit alone.
    const QString before = w.advances.state();
    EXPECT_EQ(w.commit(call), c.expected);
    EXPECT_EQ(w.advances.state(), before);
    EXPECT_EQ(w.advances.payments(), kAdvancePaymentNo);
    // The head still stands at the advance's record, so a later final can take sequence 2 without
    // a gap.
    EXPECT_EQ(w.world().installationRow().lastRecordSequence, 1);
  }
}

TEST(LocalFiscalCashFinalPrepayment, DesktopStopsAtTheFirstGrantProof) {
  CashFinalWorld w;
  FinalCall call;
  call.source.source = w.source(call);
  DesktopFiscalChannel channel;
  // This repository works over the same world as the Android one but with the desktop channel's
  // options, so the state compared below is the one it would have changed.
  const std::unique_ptr<SqlLocalFiscalRepository> desktop = w.world().make(channel.options());
  const QString before = w.advances.state();
  EXPECT_EQ(w.commit(call, desktop.get()), kFinalDesktop);
  EXPECT_EQ(call.source.runs, 0);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(desktop->cashFinalPrepayments().verifyOriginalCashFinalTenderAuthority(
                  w.scope(), call.source.source->tender(), QStringLiteral("S001")));
            }),
            kFinalDesktop);
  // The refusal is made before anything is sent: the channel has received no call from either the
  // commit or the direct proof.
  EXPECT_EQ(channel.received(), 0);
  EXPECT_EQ(w.advances.state(), before);
}

}  // namespace
}  // namespace pos::test::cash_final_commit_test
