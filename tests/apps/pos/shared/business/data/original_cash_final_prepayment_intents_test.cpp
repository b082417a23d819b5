// The final cash settlement's intent over a real file with the fiscal core double: the control
// row written once per key, the residual cash attached once, the strict restore of the row, the
// one final-consumption control per order, and the closing and seal checks through the product's
// own readers.
#include <gtest/gtest.h>

#include <QDateTime>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_intents.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_seal_sources.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/support/prepayment_rounding_control_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The text repositoryOutcome gives for a body that finishes without throwing, so a table can list
// its accepted case beside its refusals and compare both in one way.
const QString kIntentOk = QStringLiteral("ok");

// Expected texts carry the error's type name in front of its message, so a comparison fails if a
// refusal keeps its wording but changes its type, or the reverse.
QString intentState(const char* text) { return QStringLiteral("PosStateError: ") + text; }
QString intentFormat(const char* text) { return QStringLiteral("PosFormatError: ") + text; }

// The one answer for a control row that no longer matches its intent, whichever column was
// touched. Reading, abandoning and sealing all give it.
const QString kRecovery = intentState("Retained original final control requires recovery");

qint64 intentSecond(const char* iso) {
  const std::optional<FiscalInstant> instant = readFiscalReceiptInstant(QString::fromLatin1(iso));
  return instant->microsecondsSinceEpoch() / 1000000;
}

// ---- The tender against its amount ----

TEST(OriginalCashFinalPrepaymentIntents, ATenderBalancesAgainstTheAmountItPays) {
  // The rule is tendered minus change equals amount plus tip. For the amount of 1500 used here,
  // 2000 - 400 = 1600 = 1500 + 100.
  struct Case {
    const char* name;
    pos::test::TestFunction<void(Json&)> edit;
    QString expected;
  };
  // Each edit breaks one thing in a tender that otherwise balances. Without the tip, 1600 stands
  // against 1500 and 100 is left over. 9007199254740992 is 2^53, one past the largest accepted
  // amount. An additional key is refused even though the five known fields are still right.
  const std::vector<Case> cases = {
      {"2000 tendered, 100 tip, 400 change", [](Json&) {}, kIntentOk},
      {"no tip leaves 100 unexplained", [](Json& t) { t["tip_minor"] = 0; },
       intentFormat("Actual residual cash input does not balance")},
      {"a sixth key", [](Json& t) { t["note"] = "x"; },
       intentFormat("Exact bounded final intent fields required")},
      {"a tendered amount past 2^53 - 1", [](Json& t) { t["tendered_minor"] = 9007199254740992LL; },
       intentFormat("Bounded minor amount required")},
      {"a negative change", [](Json& t) { t["change_minor"] = -1; },
       intentFormat("Bounded minor amount required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so an edit never carries over into the next one.
    Json tender{{"tendered_minor", 2000},
                {"tip_minor", 100},
                {"change_minor", 400},
                {"confirmed_at_utc", "2026-05-01T10:20:31.000Z"},
                {"authorization_no", "01JAQZ00000000000000000AU1"}};
    c.edit(tender);
    EXPECT_EQ(repositoryOutcome([&] {
                // The amount to pay is passed beside the tender because the tender's own fields do
                // not hold it. The balance can therefore only be judged with both at hand.
                const auto kept = OriginalCashFinalPrepaymentTender::fromJson(tender, 1500);
                EXPECT_EQ(kept.tenderedMinor() - kept.changeMinor(), 1500 + kept.tipMinor());
              }),
              c.expected);
  }
}

// ---- Preparation ----

TEST(OriginalCashFinalPrepaymentIntents, APreparedIntentIsOneExactControlRow) {
  // The residue is (menus - 1) * 1000: three menus leave 2000 to pay, while one menu leaves 0 and
  // takes the zero-balance path. Both must produce the same shape of row.
  for (const qint64 menus : {3, 1}) {
    SCOPED_TRACE(menus);
    FinalIntentWorld w(menus);
    const OriginalCashFinalPrepaymentQuote quote = w.quote();
    const LocalCashFinalPrepaymentIntent intent = w.prepare(quote);
    const Json values = intent.values();
    EXPECT_EQ(values.at("staff_no"), "S001");
    // The tender stays null until cash is confirmed. This is how a prepared intent differs from a
    // confirmed one, since the row's status is the same for both.
    EXPECT_TRUE(values.at("tender").is_null());
    EXPECT_EQ(intent.request().amountMinor(), (menus - 1) * 1000);
    EXPECT_EQ(intent.request().quoteFingerprint(), quote.quoteFingerprint());
    EXPECT_EQ(intent.request().zeroBalance(), menus == 1);
    // The payload holds the full preparation time, the columns only its second. All three time
    // columns must start from this one value, because the restore compares them with the payload.
    const QString second =
        QString::number(intentSecond(values.at("prepared_at_utc").get<std::string>().c_str()));
    EXPECT_EQ(w.controlColumn("status"), QStringLiteral("uncertain"));
    EXPECT_EQ(w.controlColumn("entity_type"), QStringLiteral("local_order"));
    // The entity joins the scope key and the order number with a colon. The checks tell scopes
    // apart by this column, and the restore refuses a row whose entity names another order than
    // its payload.
    EXPECT_EQ(w.controlColumn("entity_id"), w.f.scope().scopeKey() + QStringLiteral(":O-1"));
    // The dedupe key depends on the scope and the operation key, not on the order. Two different
    // keys for one order therefore do not collide here, and the rule of one control per order
    // needs a check of its own.
    EXPECT_EQ(w.controlColumn("dedupe_key"),
              QStringLiteral("cash-final-prepayment-v1:") + w.f.scope().scopeKey() +
                  QLatin1Char(':') +
                  fiscalSnapshotFingerprint(Json{{"operation_key", fiscalUtf8(kFinalIntentKey)}}));
    // The stored text must be the intent's encoding byte for byte. Equal content in another key
    // order is refused when the row is read back.
    EXPECT_EQ(w.controlColumn("payload_json"), intent.encode());
    for (const char* column : {"available_at", "created_at", "updated_at"}) {
      EXPECT_EQ(w.controlColumn(column), second) << column;
    }
    // These columns have to stay at zero for this kind of control: a row with an attempt or a
    // priority counts as touched and is no longer restored.
    for (const char* column : {"attempts", "priority", "event_id"}) {
      EXPECT_EQ(w.controlColumn(column), QStringLiteral("0")) << column;
    }
    EXPECT_EQ(w.controlColumn("last_error"), QString());
    ASSERT_TRUE(w.read().has_value());
    EXPECT_EQ(w.read()->encode(), intent.encode());
  }
}

TEST(OriginalCashFinalPrepaymentIntents, TheQueueKeepsWholeSecondsTruncated) {
  // The milliseconds are cut off, not rounded: 1714558830999 gives 1714558830, although the next
  // second is one millisecond away. Negative input is cut toward zero, so -1500 gives -1 and not
  // -2.
  EXPECT_EQ(OriginalCashFinalPrepaymentIntents::cashFinalQueueTimestamp(1714558830999), 1714558830);
  EXPECT_EQ(OriginalCashFinalPrepaymentIntents::cashFinalQueueTimestamp(999), 0);
  EXPECT_EQ(OriginalCashFinalPrepaymentIntents::cashFinalQueueTimestamp(-1500), -1);
}

TEST(OriginalCashFinalPrepaymentIntents, TheSameKeyAndQuoteAgainReturnTheKeptIntent) {
  FinalIntentWorld w;
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  const LocalCashFinalPrepaymentIntent first = w.prepare(quote);
  // Counted after the first preparation, so that the comparison below covers the repeat alone.
  const int asks = w.coreAsks();
  const QString before = w.f.contents();
  EXPECT_EQ(w.prepare(quote).encode(), first.encode());
  // The repeat is answered from the stored row: it neither asks the fiscal core again nor changes
  // the file. A caller that lost the first answer can thus send the same request again.
  EXPECT_EQ(w.coreAsks(), asks);
  EXPECT_EQ(w.f.contents(), before);
}

// Each refusal leaves the file as it was, the earlier steps of its case included.
TEST(OriginalCashFinalPrepaymentIntents, ARefusedPreparationWritesNothing) {
  // Two different refusals. The first is for a known operation key that returns with other facts
  // or another employee; the second is for an order whose place is already held by another
  // command.
  const QString recover = intentState("Recover the original final intent without new facts or key");
  const QString slot = intentState("Recover the one existing final-consumption command");
  // The quote is taken first, then arrange changes the world, then act prepares with that earlier
  // quote. An arrange left empty means that the act alone brings about the refusal.
  struct Case {
    const char* name;
    pos::test::TestFunction<void(FinalIntentWorld&)> arrange;
    pos::test::TestFunction<void(FinalIntentWorld&, const OriginalCashFinalPrepaymentQuote&)> act;
    QString expected;
  };
  // A rounding control of the order `orderNo` as a preparing operation leaves it, then in
  // `status`.
  const auto roundingRow = [](const char* status, std::string orderNo) {
    // The order number is copied into the closure, while the status is kept as a bare pointer. The
    // status must therefore be text that outlives the table, as the string literals passed below
    // do.
    return [status, orderNo](FinalIntentWorld& w) {
      const LocalPrepaymentRoundingIntent intent = LocalPrepaymentRoundingIntent::fromJson(
          roundingIntentJson(w.f.scope(), w.f.world().facts, statedRoundingRequest(orderNo),
                             "2026-05-01T10:20:30.000Z"),
          w.f.scope());
      // The row is built as an open control and only its status is replaced afterwards. A
      // "succeeded" row made this way has no application behind it, which one of the cases relies
      // on.
      OriginalFinalControlRow row = roundingControlRow(w.f.scope(), intent);
      row.status = QString::fromLatin1(status);
      insertRoundingControl(w.f.world(), row);
    };
  };
  const std::vector<Case> cases = {
      {"the key kept with another payment number", [](FinalIntentWorld& w) { w.prepare(); },
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) {
         // The operation key and the quote are the kept ones and only the payment number differs.
         // A known key must come back with exactly the facts it was first used with.
         w.prepare(q, kFinalIntentKey, QStringLiteral("01JAQZ0000000000000000PAYG"));
       },
       recover},
      {"the key kept by another employee",
       [](FinalIntentWorld& w) {
         w.prepare();
         // The reader is replaced after S001's preparation, so S002 arrives with the same key and
         // the same quote. The employee is part of what the key stands for.
         w.f.world().staffReader = [] { return QStringLiteral("S002"); };
       },
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) { w.prepare(q); },
       recover},
      {"a source changed since the quote",
       {},
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) {
         Json facts = q.facts();
         // Sixty-four characters, the length of a SHA-256 in hexadecimal, so the quote is refused
         // for differing from the source and not for its shape.
         facts["source_content_sha256"] = std::string(64, 'f');
         w.prepare(OriginalCashFinalPrepaymentQuote(q.snapshot(), q.projection(), facts));
       },
       intentState("Original consumption, complete history or bill changed")},
      {"a projection that pays less under the same fingerprints",
       {},
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) {
         Json projection = q.projection().values();
         // Only the plan's total is changed. The quote's fingerprint does not cover the
         // projection, as the assertion below shows, so comparing fingerprints alone would let a
         // cheaper plan through.
         projection["plan"]["total_minor"] = 1000;
         const OriginalCashFinalPrepaymentQuote cheaper(
             q.snapshot(),
             FiscalCashFinalPrepaymentProjection::fromCore(
                 QString::fromStdString(projection.dump())),
             q.facts());
         // Guards the case itself: if the fingerprints differed, the refusal could come from them
         // and would no longer show that the projection is compared too.
         ASSERT_EQ(cheaper.quoteFingerprint(), q.quoteFingerprint());
         w.prepare(cheaper);
       },
       intentState("Original consumption, complete history or bill changed")},
      {"a payment number an advance already has",
       {},
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) {
         // The operation key is new here and the payment number is the one already taken. The case
         // below does the same with the fiscal key, since either identity may belong to one fact
         // only.
         w.prepare(q, kFinalIntentKey, QStringLiteral("01JAQZ0000000000000000PAY1"));
       },
       intentState("Residual money or fiscal identity already belongs to an original fact")},
      {"a fiscal key an advance's record already has",
       {},
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) {
         w.prepare(q, kFinalIntentKey, kFinalPaymentNo,
                   QStringLiteral("01JAQZ0000000000000000ADV1"));
       },
       intentState("Residual money or fiscal identity already belongs to an original fact")},
      {"a second key for the same order", [](FinalIntentWorld& w) { w.prepare(); },
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) {
         // The operation key, payment number and fiscal key are all new, which leaves the order as
         // the only thing in conflict.
         w.prepare(q, QStringLiteral("01JAQZ0000000000000000QPF2"),
                   QStringLiteral("01JAQZ0000000000000000PAYH"),
                   QStringLiteral("01JAQZ0000000000000000FXN2"));
       },
       slot},
      {"an open rounding control of the order", roundingRow("uncertain", "O-1"),
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) { w.prepare(q); }, slot},
      {"an applied rounding control of the order without its application",
       roundingRow("succeeded", "O-1"),
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) { w.prepare(q); },
       intentState("Terminal rounding control has no actual application")},
      {"a failed rounding control of another order", roundingRow("failed", "O-9"),
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) { w.prepare(q); },
       intentState("Original rounding control requires exact recovery")},
      {"a pending online command",
       [](FinalIntentWorld& w) {
         // Stored under the submission scope of the same online facts that the preparation is
         // given. Under another scope the row would not stand for a command pending here.
         w.f.world().sql(
             QStringLiteral(
                 "INSERT INTO pos_submission_recoveries VALUES (?, 'k-1', 'owner', 'sealed')"),
             {w.online.submissionScope()});
       },
       [](FinalIntentWorld& w, const OriginalCashFinalPrepaymentQuote& q) { w.prepare(q); },
       QStringLiteral("OriginalOnlineCommandPending")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalIntentWorld w;
    // Taken before the arranging, as a till would hold a quote while something else changes the
    // file.
    const OriginalCashFinalPrepaymentQuote quote = w.quote();
    if (c.arrange) c.arrange(w);
    // Taken after the arranging, so the comparison at the end measures the refused act alone and
    // not the rows the case has set up.
    const QString before = w.f.contents();
    const QString outcome = repositoryOutcome([&] { c.act(w, quote); });
    // This refusal is compared by the start of its text only; the others must match in full.
    if (c.expected == QLatin1String("OriginalOnlineCommandPending")) {
      EXPECT_TRUE(outcome.startsWith(c.expected)) << outcome.toStdString();
    } else {
      EXPECT_EQ(outcome, c.expected);
    }
    EXPECT_EQ(w.f.contents(), before);
  }
}

// ---- Confirmation ----

TEST(OriginalCashFinalPrepaymentIntents, ConfirmedCashIsAttachedOnce) {
  FinalIntentWorld w;
  const LocalCashFinalPrepaymentIntent prepared = w.prepare();
  // Time moves on between the two writes, so that the checks below can tell the second of
  // preparation from the second of confirmation.
  w.f.world().core->clock().advance(1000);
  // For the residue of 2000 this balances: 2500 - 400 = 2100 = 2000 + 100.
  const LocalCashFinalPrepaymentIntent confirmed = w.confirm(2500, 100, 400);
  const std::optional<OriginalCashFinalPrepaymentTender> tender = confirmed.tender();
  ASSERT_TRUE(tender.has_value());
  EXPECT_EQ(tender->tenderedMinor(), 2500);
  EXPECT_EQ(tender->tipMinor(), 100);
  EXPECT_EQ(tender->changeMinor(), 400);
  const Json values = tender->values();
  EXPECT_EQ(values.at("authorization_no"), prepared.values().at("authorization_no"));
  EXPECT_EQ(w.controlColumn("payload_json"), confirmed.encode());
  // Confirming moves updated_at to the tender's second and leaves created_at at the second of
  // preparation. The restore holds a confirmed row to exactly this pair.
  EXPECT_EQ(
      w.controlColumn("updated_at"),
      QString::number(intentSecond(values.at("confirmed_at_utc").get<std::string>().c_str())));
  EXPECT_EQ(w.controlColumn("created_at"),
            QString::number(
                intentSecond(prepared.values().at("prepared_at_utc").get<std::string>().c_str())));
  // Everything but the tender is the prepared intent.
  Json without = confirmed.values();
  without["tender"] = nullptr;
  // Both sides are canonical text, so equality shows that no other field was added, dropped or
  // rewritten by the confirmation. 262144 is the same byte bound that a stored payload has to
  // respect.
  EXPECT_EQ(fiscalCanonicalJson(without, 262144), prepared.encode());
  EXPECT_EQ(w.read()->encode(), confirmed.encode());

  const int asks = w.coreAsks();
  const QString before = w.f.contents();
  EXPECT_EQ(w.confirm(2500, 100, 400).encode(), confirmed.encode());
  EXPECT_EQ(w.coreAsks(), asks);
  // The new amounts balance by themselves, 2600 - 500 = 2100 = 2000 + 100. They are refused
  // because cash is already attached, and only a repeat of the same three amounts is answered.
  EXPECT_EQ(repositoryOutcome([&] { w.confirm(2600, 100, 500); }),
            intentState("Recover already confirmed original cash without new input"));
  EXPECT_EQ(w.f.contents(), before);
}

TEST(OriginalCashFinalPrepaymentIntents, ARefusedConfirmationLeavesTheRowAsItWas) {
  const QString noIntent =
      intentState("Actual residual cash requires its original prepared intent");
  // The flag stands last and defaults to true, so only the case without an intent has to spell it
  // out.
  struct Case {
    const char* name;
    qint64 menus;
    bool tipPolicy;
    qint64 tendered, tip, change;
    QString expected;
    bool prepared = true;
  };
  // In the first case 2500 - 400 = 2100 stands against 2000 + 0. In the second 2500 - 500 = 2000
  // would not match 2000 - 1 either, yet the answer names the bound, so amounts are checked for
  // range before balance. The tip case does balance, 2100 = 2000 + 100, and fails on the policy
  // alone. An order with nothing left to pay is answered as if no intent were waiting for cash.
  const std::vector<Case> cases = {
      {"tip 0 against 2000 tendered 2500 change 400", 3, true, 2500, 0, 400,
       intentState("Original residual cash input does not balance")},
      {"a negative tip", 3, true, 2500, -1, 500, intentState("Invalid bounded minor-unit amount")},
      {"a zero-balance intent", 1, true, 0, 0, 0, noIntent},
      {"no prepared intent", 3, true, 2000, 0, 0, noIntent, false},
      {"a tip without the grant's policy", 3, false, 2500, 100, 400,
       intentState("Current final cash tip requires its signed original policy")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalIntentWorld w(c.menus, c.tipPolicy);
    if (c.prepared) w.prepare();
    const QString before = w.f.contents();
    EXPECT_EQ(repositoryOutcome([&] { w.confirm(c.tendered, c.tip, c.change); }), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
  // A tip of 0 needs no policy.
  FinalIntentWorld w(3, false);
  w.prepare();
  EXPECT_EQ(repositoryOutcome([&] { w.confirm(2000, 0, 0); }), kIntentOk);
}

TEST(OriginalCashFinalPrepaymentIntents, AnotherEmployeesIntentIsNeitherReadNorConfirmed) {
  FinalIntentWorld w;
  w.prepare();
  w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  // Reading tells a colleague that the intent belongs to someone else, whereas confirming below
  // answers as if there were no intent to confirm. Callers cannot expect the same text from both.
  EXPECT_EQ(repositoryOutcome([&] { w.read(); }),
            intentState("Original final intent belongs to another employee"));
  EXPECT_EQ(repositoryOutcome([&] { w.confirm(2000, 0, 0); }),
            intentState("Actual residual cash requires its original prepared intent"));
}

// The native core is absent here: both writes stop at the business transaction's first call
// into it, before any row.
TEST(OriginalCashFinalPrepaymentIntents, OnThisDesktopBuildBothWritesStopInTheBusinessTransaction) {
  FinalIntentWorld w;
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  // A second repository is opened on the same database, this time over the desktop channel. The
  // world's own repository keeps its core double and can still write the intent needed further
  // down.
  DesktopFiscalChannel desktop;
  const std::unique_ptr<SqlLocalFiscalRepository> repository = w.f.world().make(desktop.options());
  LocalBusinessRepository business(*repository, w.f.world().database);
  const QString unsupported = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  QString before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(business.cashFinalPrepaymentIntents().prepareCashFinalPrepaymentIntent(
                  w.f.scope(), kFinalFiscalKey, std::nullopt, w.online, kFinalIntentKey,
                  kFinalPaymentNo, quote));
            }),
            unsupported);
  EXPECT_EQ(w.f.contents(), before);
  // Prepared through the double, so that the confirmation meets a row it could have changed. The
  // contents are then read again, because this write belongs to the expected state.
  w.prepare(quote);
  before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(business.cashFinalPrepaymentIntents().confirmCashFinalPrepaymentTender(
                  w.f.scope(), 0, w.online, kFinalIntentKey, 2000, 0));
            }),
            unsupported);
  EXPECT_EQ(w.f.contents(), before);
  // The refusal is raised before anything is sent: the channel has received no call from either
  // write.
  EXPECT_EQ(desktop.received(), 0);
}

// ---- The restore ----

TEST(OriginalCashFinalPrepaymentIntents, ARowTouchedAfterItsWriteIsRefused) {
  // The flag chooses which rule for updated_at applies: an open row must carry the second of its
  // preparation, a confirmed row the second of its tender.
  struct Case {
    const char* name;
    bool confirmed;
    pos::test::TestFunction<void(FinalIntentWorld&)> edit;
    QString expected;
  };
  // The first case proves that an untouched row passes, so each later refusal is due to its one
  // edit. Shifting updated_at by a single second is enough in either state. A row marked
  // "succeeded" is refused as well, since this read returns only an intent that is still open.
  // Adding 0.5 leaves a time column that is no whole second, which is not cut down but refused.
  const std::vector<Case> cases = {
      {"a confirmed row as written", true, [](FinalIntentWorld&) {}, kIntentOk},
      {"updated one second after the tender", true,
       [](FinalIntentWorld& w) { w.setControl(QStringLiteral("updated_at = updated_at + 1")); },
       kRecovery},
      {"an open row updated a second later", false,
       [](FinalIntentWorld& w) { w.setControl(QStringLiteral("updated_at = updated_at + 1")); },
       kRecovery},
      {"one attempt", false,
       [](FinalIntentWorld& w) { w.setControl(QStringLiteral("attempts = 1")); }, kRecovery},
      {"a last error", false,
       [](FinalIntentWorld& w) { w.setControl(QStringLiteral("last_error = 'x'")); }, kRecovery},
      {"a priority", false,
       [](FinalIntentWorld& w) { w.setControl(QStringLiteral("priority = 20")); }, kRecovery},
      {"another order's entity", false,
       [](FinalIntentWorld& w) {
         // The payload still names O-1, so the column and the intent now disagree about the order.
         w.setControl(QStringLiteral("entity_id = ?"),
                      {w.f.scope().scopeKey() + QStringLiteral(":O-2")});
       },
       kRecovery},
      {"applied already", false,
       [](FinalIntentWorld& w) { w.setControl(QStringLiteral("status = 'succeeded'")); },
       kRecovery},
      {"the payload's keys reordered", false,
       [](FinalIntentWorld& w) {
         const Json stored = readFiscalJson(w.controlColumn("payload_json"));
         // Writing the version first puts it in front, and assigning it again in the loop leaves
         // it there. Members and values stay the same and only the text differs, which shows that
         // the restore compares the encoding and not the parsed content.
         Json reordered{{"version", stored.at("version")}};
         for (const auto& [key, value] : stored.items()) reordered[key] = value;
         w.setControl(QStringLiteral("payload_json = ?"), {fiscalText(reordered.dump())});
       },
       kRecovery},
      {"a time that is no whole second", false,
       [](FinalIntentWorld& w) { w.setControl(QStringLiteral("created_at = created_at + 0.5")); },
       kRecovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalIntentWorld w;
    w.prepare();
    if (c.confirmed) w.confirm(2500, 100, 400);
    c.edit(w);
    EXPECT_EQ(repositoryOutcome([&] { w.read(); }), c.expected);
  }
}

// Within its second a row's time passes: the queue keeps whole seconds, the intent milliseconds.
TEST(OriginalCashFinalPrepaymentIntents, TimesWithinTheSameSecondPass) {
  // The steps are shorter than a second, so the payload's times differ by amounts the columns
  // cannot show. The comparison must cut the payload's time down first; comparing the finer values
  // would refuse rows that were never touched.
  for (const qint64 step : {1, 998, 999}) {
    SCOPED_TRACE(step);
    FinalIntentWorld w;
    w.prepare();
    w.f.world().core->clock().advance(step);
    const LocalCashFinalPrepaymentIntent confirmed = w.confirm(2000, 0, 0);
    EXPECT_EQ(w.read()->encode(), confirmed.encode());
  }
}

// A control row's payload is bounded in UTF-8 bytes before anything decodes it.
TEST(OriginalCashFinalPrepaymentIntents, APayloadIsBoundedInUtf8BytesFirst) {
  FinalIntentWorld w;
  const LocalCashFinalPrepaymentIntent intent = w.prepare();
  Json request = intent.request().values();
  Json advances = Json::array();
  Json refunds = Json::array();
  // Long keys and an address of control characters, each written six bytes wide once and seven
  // once more inside the intent's text, bring the payload past its bound; one key is trimmed to
  // land on it exactly.
  for (int i = 0; i < 1000; ++i) {
    // Each key is one letter and 99 zero-padded digits, 100 characters in all. Quoted inside the
    // intent's text, with its comma, it takes 105 bytes, so the 2000 keys of both lists alone come
    // to about 210,000 of the 262,144 allowed.
    advances.push_back(QStringLiteral("a%1").arg(i, 99, 10, QLatin1Char('0')).toStdString());
    refunds.push_back(QStringLiteral("r%1").arg(i, 99, 10, QLatin1Char('0')).toStdString());
  }
  // 1024 characters that grow to seven bytes each, 7168 in the payload. They are used because the
  // bound counts encoded bytes, which is far more than the number of characters here.
  const std::string wide(1024, '\x01');
  const std::string edge = "x" + std::string(1022, '\x01') + "x";
  // The name comes to 512 characters, 1 + 510 + 1, and each long address line to 1024. Together
  // with the keys they carry the payload over its limit while each field is still accepted by the
  // request's own decoding.
  request["invoice_recipient"] = Json{{"name", "A" + std::string(510, '\x01') + "Z"},
                                      {"identifier_type", "nif"},
                                      {"identifier", "12345678Z"},
                                      {"identifier_country", "ES"},
                                      {"address_snapshot",
                                       {{"address_line1", edge},
                                        {"address_line2", wide},
                                        {"city", edge},
                                        {"region", wide},
                                        {"province", wide},
                                        {"postal_code", wide},
                                        {"country_code", edge}}}};
  // Rebuilds a consistent payload for any list of advance keys. The request's text and its
  // fingerprint have to be replaced together, otherwise the restore would have a reason other than
  // size to refuse it. The limit of 1 << 22, or 4194304 bytes, allows the oversized first attempt
  // to be written at all.
  const auto payloadOf = [&](Json keys) {
    Json r = request;
    r["advance_operation_keys"] = keys;
    r["refund_operation_keys"] = refunds;
    const auto decoded = OriginalCashFinalPrepaymentIntentRequest::fromJson(r);
    Json stored = intent.values();
    stored["request_json"] = fiscalUtf8(decoded.encode());
    stored["request_fingerprint"] = fiscalUtf8(decoded.controlFingerprint(w.f.scope()));
    return fiscalCanonicalJson(stored, 1 << 22);
  };
  QString payload = payloadOf(advances);
  std::size_t over = fiscalUtf8(payload).size() - 262144;
  // The subtraction above is unsigned and would wrap to a huge number if the payload were already
  // within the bound. This assertion ends the test before that number could drive the loop.
  ASSERT_GT(fiscalUtf8(payload).size(), 262144u);
  // The keys are plain ASCII without escapes, so every character removed shortens the payload by
  // exactly one byte. That is why a single pass lands on the bound without measuring again in
  // between.
  for (std::size_t i = 0; over > 0; ++i) {
    std::string trimmed = advances.at(i).get<std::string>();
    const std::size_t cut = std::min<std::size_t>(over, 90);
    // At most 90 of 100 characters go, and they go from the front. The last ten digits remain and
    // still hold the running number, so trimmed keys stay different from each other.
    trimmed.erase(0, cut);
    advances[i] = trimmed;
    over -= cut;
  }
  payload = payloadOf(advances);
  ASSERT_EQ(fiscalUtf8(payload).size(), 262144u);
  w.setControl(QStringLiteral("payload_json = ?"), {payload});
  EXPECT_EQ(repositoryOutcome([&] { EXPECT_EQ(w.read()->encode(), payload); }), kIntentOk);
  // One trailing space makes 262145 bytes and leaves the JSON's meaning unchanged. The answer
  // names the size and not a changed payload, so the length is tested before the text is compared.
  w.setControl(QStringLiteral("payload_json = ?"), {payload + QLatin1Char(' ')});
  EXPECT_EQ(repositoryOutcome([&] { w.read(); }),
            intentState("Original final intent exceeds its bounded control budget"));
}

// ---- The grant against the quote ----

TEST(OriginalCashFinalPrepaymentIntents, TheGrantMustFitTheConsumption) {
  const QString misfit =
      intentState("Current final authority does not match the actual consumption");
  // The edit receives the authority, completion time, zone and address that will be handed to the
  // check, and changes one of them. The shift is a plain value with a default, as only the last
  // case needs another.
  struct Case {
    const char* name;
    pos::test::TestFunction<void(LocalBusinessAuthority&, FiscalInstant&, QString&, Json&)> edit;
    QString expected;
    QString shiftNo = QStringLiteral("S-1");
  };
  // The first case passes the quote's own values and has to be accepted. Without it, the refusals
  // could come from a mismatch that the setup itself brought in.
  const std::vector<Case> cases = {
      {"the quote's own", [](LocalBusinessAuthority&, FiscalInstant&, QString&, Json&) {},
       kIntentOk},
      {"another issue time zone",
       [](LocalBusinessAuthority&, FiscalInstant&, QString& zone, Json&) {
         zone = QStringLiteral("Atlantic/Canary");
       },
       misfit},
      {"another issuer address",
       [](LocalBusinessAuthority&, FiscalInstant&, QString&, Json& address) {
         address["city"] = "Cádiz";
       },
       misfit},
      {"an authority time before the completion",
       [](LocalBusinessAuthority& authority, FiscalInstant& completed, QString&, Json&) {
         // One microsecond later than the authority, the smallest step the instant can hold. An
         // authority may not be older than the completion it covers.
         completed = FiscalInstant::utc(authority.occurredAt.microsecondsSinceEpoch() + 1);
       },
       misfit},
      {"the completion at the authority's time",
       [](LocalBusinessAuthority& authority, FiscalInstant& completed, QString&, Json&) {
         // Equal times are accepted, so the limit is inclusive. Together with the case before,
         // this fixes it to the microsecond.
         completed = authority.occurredAt;
       },
       kIntentOk},
      {"a closed or missing shift", [](LocalBusinessAuthority&, FiscalInstant&, QString&, Json&) {},
       intentState("Own local shift is missing or already closed"), QStringLiteral("S-9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalIntentWorld w;
    const OriginalCashFinalPrepaymentQuote quote = w.quote();
    LocalBusinessRepository business = w.business();
    // The captures live in the closure and not in the coroutine's frame. The closure is therefore
    // a named local that outlasts the awaited call; a temporary destroyed earlier would leave the
    // body with dangling captures.
    auto body = [&](PosTransaction& transaction,
                    LocalBusinessAuthority& authority) -> QCoro::Task<void> {
      // The edit works on a copy, so the authority that the surrounding transaction holds stays as
      // it was granted.
      LocalBusinessAuthority given = authority;
      FiscalInstant completed = quote.completedAtUtc();
      QString zone = quote.issueTimezone();
      Json address = quote.sourceInvoice().at("issuer_address_snapshot");
      c.edit(given, completed, zone, address);
      auto checking = business.cashFinalPrepaymentIntents().requireCashFinalSourceAuthority(
          w.f.scope(), given, completed, zone, c.shiftNo, address, transaction);
      co_await checking;
    };
    EXPECT_EQ(repositoryOutcome([&] {
                awaitBounded(w.f.fiscal().businessTransaction().withBusinessTransaction(
                    w.f.scope(), QSet<QString>{QStringLiteral("order.fulfill")}, body));
              }),
              c.expected);
  }
  // The quote's shift must be the grant employee's own.
  FinalIntentWorld w;
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  // The shift exists and is open but now belongs to S002, while the grant is S001's. The quote was
  // taken before this change, and its check gives a different text from the one for a missing
  // shift.
  w.f.world().sql(QStringLiteral("UPDATE pos_business_shifts SET staff_no = 'S002'"));
  LocalBusinessRepository business = w.business();
  auto body = [&](PosTransaction& transaction,
                  LocalBusinessAuthority& authority) -> QCoro::Task<void> {
    auto checking = business.cashFinalPrepaymentIntents().requireCashFinalAuthority(
        w.f.scope(), authority, quote, transaction);
    co_await checking;
  };
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(w.f.fiscal().businessTransaction().withBusinessTransaction(
                  w.f.scope(), QSet<QString>{QStringLiteral("order.fulfill")}, body));
            }),
            intentState("Current final execution requires its own open shift"));
}

// ---- Closing and sealing ----

// The product's readers reach the real check: the shift close with its shift, the seal without.
struct FinalControlChecks {
  // Only a reference is kept, so the world has to outlive the checks. Every call sees the file as
  // it is at that moment, including edits made since the last one.
  FinalIntentWorld& w;
  QString close(const QString& shiftNo) {
    return repositoryOutcome([&] {
      LocalBusinessRepository business = w.business();
      awaitBounded(productOriginalBusinessReaders()->requireCashFinalPrepaymentIntentsResolved(
          business, w.f.scope(), shiftNo, nullptr));
    });
  }
  QString seal() {
    return repositoryOutcome([&] {
      LocalBusinessSourceReaders sources;
      // The readers are bound to the world's fiscal repository before they are asked anything.
      // Passing no shift afterwards makes the check cover the controls of the whole scope.
      sources.bind(w.f.fiscal());
      awaitBounded(
          sources.requireCashFinalPrepaymentIntentsResolved(w.f.scope(), std::nullopt, nullptr));
    });
  }
  // The seal's own preparation over the product's source readers.
  QString prepareSeal() {
    // Runs the complete preparation of a seal, while seal() calls the check directly. Both must
    // give the same refusal, which shows that the real path reaches the check.
    const std::unique_ptr<SqlLocalFiscalRepository> sealing =
        deliverySealRepository(w.f.world(), w.f.fiscal(), true);
    const QString authorizationNo = w.f.world().grant().authorization().authorizationNo();
    return repositoryOutcome([&] {
      awaitBounded(sealing->businessSeal().prepareBusinessSeal(w.f.scope(), authorizationNo));
    });
  }
};

TEST(OriginalCashFinalPrepaymentIntents, AnOpenIntentStopsItsShiftsCloseAndEverySeal) {
  const QString open =
      intentState("Original final-consumption intent requires recovery before closing");
  FinalIntentWorld w;
  FinalControlChecks checks{w};
  // With no control in the file both checks pass, so the refusals below come from the intent that
  // is prepared next.
  EXPECT_EQ(checks.close(QStringLiteral("S-1")), kIntentOk);
  EXPECT_EQ(checks.seal(), kIntentOk);
  w.prepare();
  const QString before = w.f.contents();
  EXPECT_EQ(checks.close(QStringLiteral("S-1")), open);
  // The intent belongs to shift S-1. Another shift may close while it is open, but a seal covers
  // all shifts and may not pass.
  EXPECT_EQ(checks.close(QStringLiteral("S-2")), kIntentOk);
  EXPECT_EQ(checks.seal(), open);
  EXPECT_EQ(checks.prepareSeal(), open);
  EXPECT_EQ(w.f.contents(), before);
  // Confirmed cash leaves the intent open until it is applied.
  w.confirm(2000, 0, 0);
  EXPECT_EQ(checks.seal(), open);
  // "Failed" without the mark of a supervised abandon is a state the checks do not know. It stops
  // even the close of the other shift, which an ordinary open intent leaves free.
  w.setControl(QStringLiteral("status = 'failed'"));
  EXPECT_EQ(checks.close(QStringLiteral("S-2")),
            intentState("Unknown final-consumption control requires recovery"));
  w.setControl(QStringLiteral("status = 'succeeded'"));
  EXPECT_EQ(checks.close(QStringLiteral("S-2")), kIntentOk);
  // The status alone is not believed. The seal looks for the actual original that a finished
  // control must have produced, while the close of the other shift, just above, does not ask for
  // it.
  EXPECT_EQ(checks.seal(), intentState("Terminal final control has no actual original"));
  // The space makes the shift number an invalid reference. It is refused as such and not treated
  // as a shift that happens to have no intents.
  EXPECT_EQ(checks.close(QStringLiteral("S 1")), intentState("Invalid local fiscal reference"));
  // Open again but with an attempt counted, so the answer is that the row was touched, and no
  // longer that it is merely open.
  w.setControl(QStringLiteral("status = 'uncertain', attempts = 1"));
  EXPECT_EQ(checks.seal(), kRecovery);
}

// An open rounding of another order stops the close of its own shift and every seal, is decoded
// but not verified for another shift's close, and leaves a new final intent of another order
// free.
TEST(OriginalCashFinalPrepaymentIntents, AnOpenRoundingIntentStopsItsShiftsCloseAndEverySeal) {
  const QString open = intentState("Original rounding intent requires recovery before closing");
  FinalIntentWorld w;
  FinalControlChecks checks{w};
  const LocalPrepaymentRoundingIntent intent = LocalPrepaymentRoundingIntent::fromJson(
      roundingIntentJson(w.f.scope(), w.f.world().facts, statedRoundingRequest("O-9"),
                         "2026-05-01T10:20:30.250Z"),
      w.f.scope());
  insertRoundingControl(w.f.world(), roundingControlRow(w.f.scope(), intent));
  const QString before = w.f.contents();
  EXPECT_EQ(checks.close(QStringLiteral("S-1")), open);
  EXPECT_EQ(checks.close(QStringLiteral("S-2")), kIntentOk);
  EXPECT_EQ(checks.seal(), open);
  EXPECT_EQ(w.f.contents(), before);
  // One open control per order is the rule, not one per scope: the rounding holds O-9, and O-1 can
  // still be prepared.
  EXPECT_EQ(w.prepare().request().orderNo(), QStringLiteral("O-1"));
  // Limited by queue type, because the final intent for O-1 is in the same table by now and has to
  // remain as written.
  w.f.world().sql(
      QStringLiteral("UPDATE pos_local_queue_items SET attempts = 1 WHERE queue_type = ?"),
      {QString::fromLatin1(kPosPrepaymentRoundingControl)});
  EXPECT_EQ(checks.close(QStringLiteral("S-2")), kIntentOk);
  // The final intent for O-1 is open as well, yet the answer is about the rounding. With both
  // kinds unresolved, the seal reports the rounding control first.
  EXPECT_EQ(checks.seal(), intentState("Original rounding control requires exact recovery"));
}

TEST(OriginalCashFinalPrepaymentIntents, ARoundingControlStopsTheCloseOfItsShift) {
  FinalIntentWorld w;
  FinalControlChecks checks{w};
  // The payload is an empty object under a "succeeded" status. A finished status does not spare a
  // row from being decoded, so the seal fails on the command's fields.
  w.f.world().sql(
      QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                     "entity_type, entity_id, payload_json, available_at, created_at, "
                     "updated_at) VALUES (?, 'succeeded', 'rounding-1', 'local_order', ?, '{}', "
                     "1, 1, 1)"),
      {QString::fromLatin1(kPosPrepaymentRoundingControl),
       w.f.scope().scopeKey() + QStringLiteral(":O-9")});
  EXPECT_EQ(checks.seal(), intentFormat("Exact bounded rounding command fields required"));
  // Another scope's rows are not this scope's.
  w.f.world().sql(QStringLiteral("UPDATE pos_local_queue_items SET entity_id = ?"),
                  {QString(64, QLatin1Char('e')) + QStringLiteral(":O-9")});
  // The payload is still the unreadable empty object. That the seal passes now shows that rows are
  // chosen by the scope in entity_id before any payload is decoded.
  EXPECT_EQ(checks.seal(), kIntentOk);
}

// ---- The supervised abandon ----

const QString kFinalSetAside = QStringLiteral(
    "OriginalFinalIntentAbandoned: Original final-consumption intent was abandoned under "
    "supervision");
// A second operation key for the same order, needed because the key of an abandoned intent is
// never accepted again.
const QString kOtherFinalKey = QStringLiteral("01JAQZ0000000000000000QPF2");

// The manager is an argument, whereas the requester is whoever is signed in at that moment. A test
// that needs a particular requester has to call signInForFinal first.
QString abandonFinal(FinalIntentWorld& w, const QString& manager,
                     const QString& key = kFinalIntentKey) {
  return repositoryOutcome([&] {
    LocalBusinessRepository business = w.business();
    awaitBounded(business.cashFinalPrepaymentIntents().abandonCashFinalPrepaymentIntent(
        w.f.scope(), key, manager));
  });
}

// Always uses the rounding fixture's one operation key, so it works on the rounding that the test
// has inserted and takes no key as a parameter.
QString abandonRounding(FinalIntentWorld& w, const QString& manager) {
  return repositoryOutcome([&] {
    LocalBusinessRepository business = w.business();
    awaitBounded(business.prepaymentRoundingIntents().abandonPrepaymentRoundingIntent(
        w.f.scope(), kRoundingOperationKey, manager));
  });
}

// The reader keeps the pointer and turns it into text at each call. The number must therefore
// outlive the world, which holds for the string literals used here.
void signInForFinal(FinalIntentWorld& w, const char* staffNo) {
  w.f.world().staffReader = [staffNo] { return QString::fromLatin1(staffNo); };
}

// An open rounding control of the world's order O-1, prepared by S001.
void roundFirstOrder(FinalIntentWorld& w) {
  const LocalPrepaymentRoundingIntent intent = LocalPrepaymentRoundingIntent::fromJson(
      roundingIntentJson(w.f.scope(), w.f.world().facts, statedRoundingRequest("O-1"),
                         "2026-05-01T10:20:30.250Z"),
      w.f.scope());
  insertRoundingControl(w.f.world(), roundingControlRow(w.f.scope(), intent));
}

// Puts status and last error of each row of one queue type into a single text, in the order of
// writing. An empty error leaves a trailing space, so an open row reads as "uncertain " with the
// blank at its end.
QString finalQueueMarks(FinalIntentWorld& w, const char* queueType) {
  return w.f.world().text(
      QStringLiteral("SELECT group_concat(kept, ',') FROM (SELECT status || ' ' || last_error AS "
                     "kept FROM pos_local_queue_items WHERE queue_type = ? ORDER BY id)"),
      {QString::fromLatin1(queueType)});
}

// A colleague asks, a manager approves: the row stays, "failed" with both staff numbers and the
// time, the close and seal pass, the key is refused for good and the order takes a new intent.
TEST(OriginalCashFinalPrepaymentIntents, AnIntentSetAsideBeforeItsCashFreesItsOrder) {
  // An intent with nothing left to pay can be set aside just like one that is waiting for 2000.
  for (const qint64 menus : {3, 1}) {
    SCOPED_TRACE(menus);
    FinalIntentWorld w(menus);
    FinalControlChecks checks{w};
    const LocalCashFinalPrepaymentIntent intent = w.prepare();
    const QString payload = w.controlColumn("payload_json");
    const QString prepared = w.controlColumn("created_at");
    signInForFinal(w, "S002");
    // The abandon is timed by the system clock and not by the double's. The time is unknown in
    // advance, so one reading on each side brackets the value expected in updated_at.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(abandonFinal(w, QStringLiteral("M-9")), kIntentOk);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(w.controlColumn("status"), QStringLiteral("failed"));
    // The mark names the requester first and the approving manager second. S001, who prepared the
    // intent, is in neither place.
    EXPECT_EQ(w.controlColumn("last_error"), QStringLiteral("abandoned:S002:M-9"));
    EXPECT_EQ(w.controlColumn("payload_json"), payload);
    EXPECT_EQ(w.controlColumn("created_at"), prepared);
    EXPECT_EQ(w.controlColumn("available_at"), prepared);
    const qint64 updated = w.controlColumn("updated_at").toLongLong();
    EXPECT_GE(updated, before);
    EXPECT_LE(updated, after);
    EXPECT_EQ(
        w.f.world().text(QStringLiteral("SELECT 'n' || COUNT(*) FROM pos_business_payments WHERE "
                                        "payment_no = ?"),
                         {kFinalPaymentNo}),
        QStringLiteral("n0"));
    EXPECT_EQ(checks.close(QStringLiteral("S-1")), kIntentOk);
    EXPECT_EQ(checks.seal(), kIntentOk);
    // A second abandon does not count as a success but names the earlier one. It also differs from
    // the answer for a key that never existed.
    EXPECT_EQ(abandonFinal(w, QStringLiteral("M-9")), kFinalSetAside);

    // Back to the intent's own employee, so that the refusals below come from the mark and not
    // from somebody else being signed in.
    signInForFinal(w, "S001");
    EXPECT_EQ(repositoryOutcome([&] { w.read(); }), kFinalSetAside);
    EXPECT_EQ(repositoryOutcome([&] { w.prepare(); }), kFinalSetAside);
    // Confirming cash makes sense only where a residue remains. The order with one menu has none
    // and would have no cash to confirm in the first place.
    if (menus == 3) {
      EXPECT_EQ(repositoryOutcome([&] { w.confirm(2000, 0, 0); }), kFinalSetAside);
    }
    // A new quote with a new operation key, payment number and fiscal key for the same order. The
    // abandoned row no longer holds the order and does not stand in the way.
    const LocalCashFinalPrepaymentIntent renewed =
        w.prepare(w.quote(), kOtherFinalKey, QStringLiteral("01JAQZ0000000000000000PAYH"),
                  QStringLiteral("01JAQZ0000000000000000FXN2"));
    EXPECT_EQ(renewed.request().orderNo(), intent.request().orderNo());
    // The first row is kept with its mark and the second is open, so the history of the order
    // stays in the queue.
    EXPECT_EQ(finalQueueMarks(w, kPosCashFinalPrepaymentControl),
              QStringLiteral("failed abandoned:S002:M-9,uncertain "));
    EXPECT_EQ(checks.close(QStringLiteral("S-1")),
              intentState("Original final-consumption intent requires recovery before closing"));
  }
}

// Each refusal leaves the file as it was.
TEST(OriginalCashFinalPrepaymentIntents, OnlyAnotherManagerSetsAsideAnIntentWithoutCash) {
  // One text covers three constellations: the requester may not approve, and neither may the
  // employee who prepared the intent, even when a colleague makes the request.
  const QString requester =
      QStringLiteral("PosArgumentError: Supervising manager must not be the requester");
  const QString notAbandonable =
      intentState("Only a prepared final intent without confirmed cash may be abandoned");
  struct Case {
    const char* name;
    const char* signedIn;
    const char* manager;
    TestFunction<void(FinalIntentWorld&)> arrange;
    QString expected;
  };
  // With S002 asking and S001 approving, two people are involved, but S001 prepared the intent, so
  // the approval does not count. Confirmed cash rules out an abandon whoever approves. A missing
  // intent gets the same answer, while a touched row is reported as needing recovery.
  const std::vector<Case> cases = {
      {"the requester as its own manager", "S001", "S001", {}, requester},
      {"a colleague approving for themselves", "S002", "S002", {}, requester},
      {"the intent's employee approving a colleague's request", "S002", "S001", {}, requester},
      {"cash confirmed", "S001", "M-9", [](FinalIntentWorld& w) { w.confirm(2000, 0, 0); },
       notAbandonable},
      {"no intent under the key", "S001", "M-9",
       [](FinalIntentWorld& w) {
         w.f.world().sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
       },
       notAbandonable},
      {"a row touched since", "S001", "M-9",
       [](FinalIntentWorld& w) { w.setControl(QStringLiteral("attempts = 1")); }, kRecovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalIntentWorld w;
    w.prepare();
    if (c.arrange) c.arrange(w);
    // Signing in comes after the arranging because cash can only be confirmed by the employee who
    // prepared the intent, which is S001 at that point.
    signInForFinal(w, c.signedIn);
    const QString before = w.f.contents();
    EXPECT_EQ(abandonFinal(w, QString::fromLatin1(c.manager)), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

// A row set aside counts as resolved only exactly as the abandon left it.
TEST(OriginalCashFinalPrepaymentIntents, AnAbandonedRowIsResolvedOnlyAsWritten) {
  const QString rounding = intentState("Original rounding control requires exact recovery");
  struct Case {
    const char* name;
    bool round;  // the rounding control, else the final one
    // The SET part of an update that is applied after the abandon; an empty text leaves the row
    // exactly as the abandon wrote it.
    const char* assignment;
    QString expected;
  };
  // A valid mark names two staff numbers, and the approving one is not the intent's employee. A
  // final row without any mark counts as an unknown control, a rounding without one as needing
  // exact recovery. The wording depends on the kind of control, but in neither case does "failed"
  // alone resolve anything.
  const std::vector<Case> cases = {
      {"final, as written", false, "", kIntentOk},
      {"final, approved by the intent's own employee", false, "last_error = 'abandoned:S002:S001'",
       kRecovery},
      {"final, a mark of one staff number", false, "last_error = 'abandoned:S002'", kRecovery},
      {"final, an attempt", false, "attempts = 1", kRecovery},
      {"final, failed without a mark", false, "last_error = ''",
       intentState("Unknown final-consumption control requires recovery")},
      {"rounding, as written", true, "", kIntentOk},
      {"rounding, approved by the intent's own employee", true,
       "last_error = 'abandoned:S002:S001'", rounding},
      {"rounding, created a second later", true, "created_at = created_at + 1", rounding},
      {"rounding, failed without a mark", true, "last_error = ''", rounding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalIntentWorld w;
    FinalControlChecks checks{w};
    if (c.round) {
      roundFirstOrder(w);
    } else {
      w.prepare();
    }
    // S002 asks and M-9 approves, so the genuine mark is abandoned:S002:M-9. The edited marks
    // differ from it in the approving part only.
    signInForFinal(w, "S002");
    ASSERT_EQ(c.round ? abandonRounding(w, QStringLiteral("M-9"))
                      : abandonFinal(w, QStringLiteral("M-9")),
              kIntentOk);
    if (*c.assignment) {
      w.f.world().sql(QStringLiteral("UPDATE pos_local_queue_items SET ") +
                      QLatin1String(c.assignment));
    }
    EXPECT_EQ(checks.seal(), c.expected);
    // The close of S-1 must agree with the seal in every case, since the row belongs to that
    // shift.
    EXPECT_EQ(checks.close(QStringLiteral("S-1")), c.expected);
  }
}

// An unapplied rounding of the order holds it until a manager sets it aside; its keys stay its
// own, an applied rounding is never set aside.
TEST(OriginalCashFinalPrepaymentIntents, ARoundingSetAsideFreesItsOrderForAFinalIntent) {
  const QString slot = intentState("Recover the one existing final-consumption command");
  FinalIntentWorld w;
  FinalControlChecks checks{w};
  roundFirstOrder(w);
  // The rounding is of another kind than the final intent but holds the same order, so the order's
  // single place is already taken.
  EXPECT_EQ(repositoryOutcome([&] { w.prepare(); }), slot);
  EXPECT_EQ(checks.seal(),
            intentState("Original rounding intent requires recovery before closing"));
  const QString before = w.f.contents();
  // S001 is signed in and also given as manager, so the rounding follows the same rule of two
  // persons as the final intent.
  EXPECT_EQ(abandonRounding(w, QStringLiteral("S001")),
            QStringLiteral("PosArgumentError: Supervising manager must not be the requester"));
  EXPECT_EQ(w.f.contents(), before);

  EXPECT_EQ(abandonRounding(w, QStringLiteral("M-9")), kIntentOk);
  // S001 prepared the rounding and asks for its abandon too. That is allowed as long as somebody
  // else approves.
  EXPECT_EQ(finalQueueMarks(w, kPosPrepaymentRoundingControl),
            QStringLiteral("failed abandoned:S001:M-9"));
  EXPECT_EQ(checks.close(QStringLiteral("S-1")), kIntentOk);
  EXPECT_EQ(checks.seal(), kIntentOk);
  EXPECT_EQ(abandonRounding(w, QStringLiteral("M-9")), kFinalSetAside);
  // The abandoned rounding's own operation key is not taken again.
  EXPECT_EQ(repositoryOutcome([&] { w.prepare(w.quote(), kRoundingOperationKey); }), slot);
  // The refusal just before was due to the reused key alone: with its own key the order accepts
  // the final intent.
  EXPECT_EQ(w.prepare().request().orderNo(), QStringLiteral("O-1"));

  FinalIntentWorld applied;
  // The time passed last is a minute after the preparation and makes this the row of an applied
  // rounding, unlike the open ones built above.
  OriginalFinalControlRow row = roundingControlRow(
      applied.f.scope(),
      LocalPrepaymentRoundingIntent::fromJson(
          roundingIntentJson(applied.f.scope(), applied.f.world().facts,
                             statedRoundingRequest("O-1"), "2026-05-01T10:20:30.250Z"),
          applied.f.scope()),
      roundingSecond("2026-05-01T10:21:30.250Z"));
  insertRoundingControl(applied.f.world(), row);
  const QString kept = applied.f.contents();
  // The manager is another person here, so the refusal rests on the rounding being applied and not
  // on who approves.
  EXPECT_EQ(abandonRounding(applied, QStringLiteral("M-9")),
            intentState("Only an unapplied prepayment rounding intent may be abandoned"));
  EXPECT_EQ(applied.f.contents(), kept);
}

// A seal's check proved the set-aside rounding as one that holds no order; written back to an
// open rounding of the order afterwards, it holds the order again at the next preparation, by
// whichever connection it was written.
TEST(OriginalCashFinalPrepaymentIntents, ARoundingWrittenBackAfterASealsCheckHoldsItsOrderAgain) {
  // "Fresh" reopens the row without a seal's check before it. The other two run the check first
  // and then write through the world's own connection or through a second one.
  enum class Way { fresh, own, other };
  const std::pair<Way, const char*> ways[] = {
      {Way::fresh, "fresh"}, {Way::own, "own connection"}, {Way::other, "other connection"}};
  const QString reopen = QStringLiteral(
      "UPDATE pos_local_queue_items SET status = 'uncertain', last_error = '' WHERE "
      "queue_type = ?");
  const std::vector<PosSqlValue> args{QString::fromLatin1(kPosPrepaymentRoundingControl)};
  // Filled by the fresh case, which must therefore stay first in the list: the later two are
  // compared with it.
  QString firstText;
  for (const auto& [way, how] : ways) {
    SCOPED_TRACE(how);
    FinalIntentWorld w;
    FinalControlChecks checks{w};
    roundFirstOrder(w);
    ASSERT_EQ(abandonRounding(w, QStringLiteral("M-9")), kIntentOk);
    // The seal's check accepts the row as set aside. From here on, anything remembered from that
    // check would be out of date as soon as the row is written back.
    if (way != Way::fresh) {
      ASSERT_EQ(checks.seal(), kIntentOk);
    }
    if (way == Way::other) {
      const QString path =
          awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
      // A separate connection to the same file. A result kept from the seal's check and dropped
      // only on writes of its own connection would survive this change and free the order wrongly.
      PosSqlConnection peer(path);
      peer.execute(reopen, args);
    } else {
      w.f.world().sql(reopen, args);
    }
    const QString outcome = repositoryOutcome([&] { w.prepare(); });
    if (way == Way::fresh) firstText = outcome;
    EXPECT_NE(outcome, kIntentOk);
    // The refusal must read the same as without an earlier check, so having sealed in between has
    // no effect on what the preparation finds.
    EXPECT_EQ(outcome, firstText);
  }
}

}  // namespace
}  // namespace pos::test
