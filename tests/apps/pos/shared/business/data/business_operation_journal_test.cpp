// The business operation journal over a real file with the fiscal core double: rows, bodies and
// heads as the journal's tables give them, replays by key, the sync actions of every action
// type, and shifts opened in one business transaction.
#include <gtest/gtest.h>

#include <QDateTime>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/business_journal_access.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

// Text that repositoryOutcome gives when its callable finishes without throwing. A failure comes
// back as its kind and message instead, so one string comparison covers both results.
const QString kJournalOk = QStringLiteral("ok");
// Expected while business_head_verified is 0, whether the journal is still empty or already holds
// rows.
const QString kJournalUnknownHead =
    QStringLiteral("PosStateError: Historical business journal requires controlled recovery");
// Expected when the flag is set but the installation's head does not name the last row of the
// journal.
const QString kJournalHeadRecovery =
    QStringLiteral("PosStateError: Original business journal head requires recovery");
// One message covers several mismatches under a stored key: another fingerprint, another operation
// type or another employee. A test that needs to tell them apart must change one fact at a time.
const QString kJournalOtherCommand =
    QStringLiteral("PosStateError: Original local command belongs to different facts or employee");
const QString kJournalOpenShift =
    QStringLiteral("PosStateError: An original shift is already open in this scope");

// 64 characters in place of a computed fingerprint, for acts whose test does not look at the
// fingerprint. In the recovery test it serves as the value that differs from the stored one.
const QString kJournalFakeFingerprint(64, u'e');

// A journal over a real file, the clock one second on before every act.
struct JournalWorld {
  BusinessJournalFixture f;

  LocalBusinessRepository business() { return f.business(); }
  // Runs one journal act and returns its outcome as text, so a refused act is a value to compare
  // and not an exception that ends the test. Without a fingerprint it computes the one that
  // belongs to the facts; a given one is handed on unchecked. An advance of 0 puts the act at the
  // same instant as the one before.
  QString act(const std::string& type, const std::string& key, const Json& facts,
              const std::optional<QString>& fingerprint = std::nullopt,
              qint64 advanceMillis = 1000) {
    // The clock moves before the act, and also for an act that is then refused. The world starts
    // at 2025-01-01T00:00:00Z, so the first act with the default advance is stamped 00:00:01.
    f.world().core->clock().advance(advanceMillis);
    const QString typeText = QString::fromStdString(type);
    // The fingerprint is taken over the request form of the facts, not over the facts as given.
    // For shift.open both forms give the same fingerprint, which is why the tests below can hash
    // the plain facts and compare.
    const QString print = fingerprint
                              ? *fingerprint
                              : LocalBusinessFrame::fingerprint(
                                    f.scope(), typeText, originalBusinessRequest(typeText, facts));
    LocalBusinessRepository frame = business();
    return repositoryOutcome([&] {
      awaitTask(LocalBusinessJournalAccess::act(frame, f.scope(), QString::fromStdString(key),
                                                typeText, print, facts));
    });
  }
  Json body(const std::string& key) {
    return readFiscalJson(f.row(QString::fromStdString(key)).payloadJson);
  }
  // Sequence and key of the installation's head in one string, such as "1 op-open". A head that
  // was never moved reads "0 null", so a missing key cannot be mistaken for an empty one.
  QString head() {
    const POSFiscalInstallation row = f.world().installationRow();
    return QString::number(row.lastBusinessOperationSequence) + u' ' +
           row.lastBusinessOperationKey.value_or(QStringLiteral("null"));
  }
  // The table name goes into the SQL as it stands, so pass a literal. count(*) yields one integer
  // row even for an empty table, so front() and the qint64 access hold.
  qint64 count(const QString& table) {
    return std::get<qint64>(
        f.world().select(QStringLiteral("SELECT count(*) FROM ") + table).front().at(0));
  }
};

// The default float of 5000 is in minor units, that is 50.00 EUR. Facts carry integers for money;
// the refusal cases below show that a real number such as 1.5 is turned away.
Json journalShiftFacts(const std::string& shiftNo = kJournalShift, qint64 openingFloat = 5000) {
  return Json{{"shift_no", shiftNo}, {"currency", "EUR"}, {"opening_float_minor", openingFloat}};
}

// A body's members as the journal writes them for an act of the world's grant.
Json journalExpectedBody(JournalWorld& w, const std::string& type, const std::string& key,
                         qint64 sequence, const Json& previous, const std::string& occurred,
                         const Json& facts, const QString& fingerprint) {
  // The previous key is passed as Json so that the first row of a scope can give Json() and get a
  // null member. The instant is passed as text because its number of fraction digits depends on
  // the operation type. Staff and authorization come from the fixture's world, so this fits acts
  // made under that world's own grant.
  return Json{{"version", 1},
              {"scope", w.f.scope().toJson()},
              {"operation_key", key},
              {"operation_sequence", sequence},
              {"previous_operation_key", previous},
              {"operation_type", type},
              {"staff_no", kJournalStaff},
              {"occurred_at_utc", occurred},
              {"authorization_fingerprint", w.f.world().facts.authorization.fingerprint},
              {"offline_authorization", w.f.orders.offlineAuthorization()},
              {"request_fingerprint", fiscalUtf8(fingerprint)},
              {"facts", facts}};
}

// Two acts in a row show the chain: each body names its own sequence and the key before it, and
// the head follows. The first act covers the empty journal, the second an existing head.
TEST(BusinessOperationJournal, AppendsChainedRowsAndMovesTheHead) {
  JournalWorld w;
  // Fixes the starting point, so that the later "1 op-open" is known to come from the act and not
  // from the fixture's setup.
  EXPECT_EQ(w.head(), QStringLiteral("0 null"));
  QStringList changed;
  QObject::connect(w.f.world().database.get(), &POSLocalDatabase::tablesChanged,
                   [&changed](const QStringList& tables) { changed += tables; });
  const Json opening = journalShiftFacts();
  ASSERT_EQ(w.act("shift.open", "op-open", opening), kJournalOk);
  // The head's watchers hear of the append.
  EXPECT_TRUE(changed.contains(QStringLiteral("pos_fiscal_installations")));
  EXPECT_TRUE(changed.contains(QStringLiteral("pos_business_operations")));
  const QString openPrint =
      LocalBusinessFrame::fingerprint(w.f.scope(), QStringLiteral("shift.open"), opening);
  const POSBusinessOperation first = w.f.row(QStringLiteral("op-open"));
  // The first row of the scope: sequence 1, no key before it, the head moved from its empty
  // state through the compare-and-set's IS NULL branch.
  EXPECT_EQ(first.operationSequence, 1);
  EXPECT_EQ(first.operationType, QStringLiteral("shift.open"));
  EXPECT_EQ(first.staffNo, QStringLiteral("S001"));
  EXPECT_EQ(first.requestFingerprint, openPrint);
  // A fresh row waits for its final ingestion and therefore has neither a network request nor a
  // receipt yet.
  EXPECT_EQ(first.status, QStringLiteral("pending_final_ingestion"));
  EXPECT_FALSE(first.networkRequestJson.has_value());
  EXPECT_FALSE(first.finalReceiptJson.has_value());
  // 1735689601000 is 2025-01-01T00:00:01Z, one default advance after the world's start. The column
  // holds milliseconds while the body holds the same instant as text.
  EXPECT_EQ(first.occurredAtMillis, 1735689601000);
  // The whole canonical text is compared, so an extra, missing or changed member fails here even
  // if no other line looks at it. 98304 is the size limit of an ordinary body, 96 KiB.
  EXPECT_EQ(first.payloadJson,
            fiscalCanonicalJson(journalExpectedBody(w, "shift.open", "op-open", 1, Json(),
                                                    "2025-01-01T00:00:01.000Z", opening, openPrint),
                                98304));
  EXPECT_EQ(w.head(), QStringLiteral("1 op-open"));

  const Json ready{{"order_no", "O-1"}, {"shift_no", kJournalShift}};
  ASSERT_EQ(w.act("order.ready", "op-ready", ready), kJournalOk);
  // Sequence 2 with "op-open" before it: the second body takes both from the head that the first
  // append left. Its instant is one second later because act advanced the clock again.
  const Json second = w.body("op-ready");
  EXPECT_EQ(second.at("operation_sequence"), 2);
  EXPECT_EQ(second.at("previous_operation_key"), "op-open");
  EXPECT_EQ(second.at("occurred_at_utc"), "2025-01-01T00:00:02.000Z");
  EXPECT_EQ(second.size(), 12u);
  EXPECT_EQ(w.head(), QStringLiteral("2 op-ready"));
}

TEST(BusinessOperationJournal, WritesEachTypesInstantAndIssueTime) {
  JournalWorld w;
  // 12:00:00.120 UTC: an order change drops the trailing zero, any other type keeps three
  // digits; both name the same millisecond.
  const qint64 noon = 12 * 3600 * 1000 + 120 - 1000;
  // noon is one second short of the target and the call adds it back: 43200120 ms after midnight,
  // so 1735689600000 + 43200120 = 1735732800120.
  ASSERT_EQ(w.act("order.discount", "op-discount", Json{{"order_no", "O-1"}},
                  kJournalFakeFingerprint, noon + 1000),
            kJournalOk);
  // With no advance both rows carry the same millisecond. The journal accepts that, because the
  // sequence and not the time orders its rows.
  ASSERT_EQ(w.act("payment.cash", "op-cash", Json{{"collection_kind", "ordinary"}},
                  kJournalFakeFingerprint, 0),
            kJournalOk);
  const Json mutation = w.body("op-discount");
  EXPECT_EQ(mutation.at("occurred_at_utc"), "2025-01-01T12:00:00.12Z");
  EXPECT_EQ(w.body("op-cash").at("occurred_at_utc"), "2025-01-01T12:00:00.120Z");
  EXPECT_EQ(w.f.row(QStringLiteral("op-discount")).occurredAtMillis, 1735732800120);
  EXPECT_EQ(w.f.row(QStringLiteral("op-cash")).occurredAtMillis, 1735732800120);
  // Parses both spellings back, ".12Z" and ".120Z", and expects one instant, 1735732800120000
  // microseconds. The shorter text must lose no precision and must still be readable as a zoned
  // instant.
  for (const char* key : {"op-discount", "op-cash"}) {
    const Json occurred = w.body(key).at("occurred_at_utc");
    const std::optional<FiscalInstant> at =
        readFiscalZonedInstant(fiscalText(occurred.get<std::string>()));
    ASSERT_TRUE(at.has_value()) << key;
    EXPECT_EQ(at->microsecondsSinceEpoch(), 1735732800120000) << key;
  }
  // A mutation body has exactly its twelve members.
  EXPECT_EQ(mutation.size(), 12u);
  EXPECT_FALSE(mutation.contains("issue_time_snapshot"));

  // Only a catalogue order's creation carries the issue time the core captured.
  ASSERT_EQ(w.act("order.create", "op-catalog",
                  Json{{"order_no", "O-2"}, {"source_order_snapshot", Json::object()}},
                  kJournalFakeFingerprint),
            kJournalOk);
  // The same type without source_order_snapshot. The type alone does not decide on the issue time;
  // the presence of that fact does.
  ASSERT_EQ(w.act("order.create", "op-legacy", Json{{"order_no", "O-3"}}, kJournalFakeFingerprint),
            kJournalOk);
  // Thirteen members are the usual twelve and issue_time_snapshot.
  const Json catalog = w.body("op-catalog");
  ASSERT_TRUE(catalog.contains("issue_time_snapshot"));
  EXPECT_EQ(catalog.size(), 13u);
  const std::optional<FiscalInstant> issued =
      readFiscalZonedInstant(fiscalText(catalog.at("issue_time_snapshot").get<std::string>()));
  ASSERT_TRUE(issued.has_value());
  // The division drops whatever the captured issue time has below a millisecond, since the row's
  // column keeps milliseconds and could not match a finer value.
  EXPECT_EQ(issued->microsecondsSinceEpoch() / 1000,
            w.f.row(QStringLiteral("op-catalog")).occurredAtMillis);
  EXPECT_FALSE(w.body("op-legacy").contains("issue_time_snapshot"));
}

TEST(BusinessOperationJournal, RefusesAppendsAndLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    // Left empty for a case that needs a fresh journal; the loop tests it before calling. It must
    // return void, because an ASSERT inside it expands to a plain return.
    TestFunction<void(JournalWorld&)> arrange;
    std::string type;
    Json facts;
    QString outcome;
  };
  // The note alone stays under the 98304 limit. It leaves 1304 for the other members, and these
  // carry the body over, so the case shows that the limit applies to the whole body and not to the
  // facts alone.
  const std::string pad(97000, 'x');
  const Case cases[] = {
      {"head not verified, empty journal",
       [](JournalWorld& w) {
         // The head still reads "0 null", which would suit an empty journal, yet the act is
         // refused: an unverified head is not taken as proof that nothing was written before.
         w.f.world().sql(
             QStringLiteral("UPDATE pos_fiscal_installations SET business_head_verified = 0"));
       },
       "shift.open", journalShiftFacts(), kJournalUnknownHead},
      {"head not verified after rows",
       [](JournalWorld& w) {
         // The act has to come before the flag is cleared, since it would be refused itself
         // afterwards. A failing ASSERT here leaves the lambda and not the test.
         ASSERT_EQ(w.act("shift.open", "op-first", journalShiftFacts()), kJournalOk);
         w.f.world().sql(
             QStringLiteral("UPDATE pos_fiscal_installations SET business_head_verified = 0"));
       },
       "order.ready", Json{{"order_no", "O-1"}}, kJournalUnknownHead},
      {"last row is not the head",
       [](JournalWorld& w) {
         ASSERT_EQ(w.act("shift.open", "op-first", journalShiftFacts()), kJournalOk);
         // The sequence stays at 1 and the key alone is changed, so a check of the sequence by
         // itself would not notice the mismatch.
         w.f.world().sql(QStringLiteral(
             "UPDATE pos_fiscal_installations SET last_business_operation_key = 'op-other'"));
       },
       "order.ready", Json{{"order_no", "O-1"}}, kJournalHeadRecovery},
      {"a real number",
       {},
       "shift.open",
       Json{{"shift_no", "S-1"}, {"currency", "EUR"}, {"opening_float_minor", 1.5}},
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"over its limit",
       {},
       "payment.cash",
       Json{{"collection_kind", "ordinary"}, {"note", pad}},
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
      {"a final consumption over its limit",
       {},
       "payment.cash",
       Json{{"collection_kind", "final_consumption"}, {"note", std::string(262144, 'x')}},
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
  };
  // Each case gets its own world, so one case's cleared flag or moved head cannot cause the
  // refusal expected in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalWorld w;
    if (c.arrange) c.arrange(w);
    // Taken after arrange, because the arranged rows and flags are part of what the refused act
    // must leave alone. Comparing the whole dump also catches a row written before the refusal and
    // not rolled back.
    const QString before = w.f.world().rows();
    EXPECT_EQ(w.act(c.type, "op-refused", c.facts, kJournalFakeFingerprint), c.outcome);
    EXPECT_EQ(w.f.world().rows(), before);
  }
}

TEST(BusinessOperationJournal, AFinalConsumptionTakesTheLargerLimit) {
  JournalWorld w;
  // The same facts of about 200 KB: a final consumption is kept, an ordinary collection not.
  const Json large{{"collection_kind", "final_consumption"}, {"note", std::string(200000, 'x')}};
  ASSERT_EQ(w.act("payment.cash", "op-final", large, kJournalFakeFingerprint), kJournalOk);
  // A stored body above 98304 proves that the ordinary limit was not applied. Together with the
  // refused note of 262144 characters above, this places the larger limit between the two sizes.
  EXPECT_GT(w.f.row(QStringLiteral("op-final")).payloadJson.size(), 98304);
  // A copy with one member changed, so that collection_kind alone accounts for the different
  // result.
  Json ordinary = large;
  ordinary["collection_kind"] = "ordinary";
  EXPECT_EQ(w.act("payment.cash", "op-ordinary", ordinary, kJournalFakeFingerprint),
            QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));
  // The refused act took no sequence number: the next append would still be number 2 after
  // op-final.
  EXPECT_EQ(w.head(), QStringLiteral("1 op-final"));
}

TEST(BusinessOperationJournal, RecoversAKeyOnlyForItsOwnRequest) {
  JournalWorld w;
  ASSERT_EQ(w.act("shift.open", "op-open", journalShiftFacts()), kJournalOk);
  const POSBusinessOperation stored = w.f.row(QStringLiteral("op-open"));
  struct Case {
    const char* key;
    const char* type;
    QString fingerprint;
    const char* staff;
    QString outcome;  // "absent", "row" or the failure
  };
  // Against the stored row, the middle cases change one thing each: the fingerprint, the type,
  // then the employee. The first has an unused key, which is no failure but "absent". The last has
  // a space in its key and is refused as malformed, not reported as absent.
  const Case cases[] = {
      {"op-unknown", "shift.open", stored.requestFingerprint, "S001", QStringLiteral("absent")},
      {"op-open", "shift.open", stored.requestFingerprint, "S001", QStringLiteral("row")},
      {"op-open", "shift.open", kJournalFakeFingerprint, "S001", kJournalOtherCommand},
      {"op-open", "shift.close", stored.requestFingerprint, "S001", kJournalOtherCommand},
      {"op-open", "shift.open", stored.requestFingerprint, "S002", kJournalOtherCommand},
      {"op open", "shift.open", stored.requestFingerprint, "S001",
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + std::string(" ") + c.type + " " + c.staff);
    const QString staff = QString::fromLatin1(c.staff);
    // The employee is not an argument of recover; it is read through this function, so the case is
    // set up by replacing it. The name is captured by value because the reader stays in the world
    // after this iteration's variable is gone.
    w.f.world().staffReader = [staff] { return staff; };
    LocalBusinessRepository frame = w.business();
    std::optional<POSBusinessOperation> found;
    QString outcome = repositoryOutcome([&] {
      found = awaitTask(
          LocalBusinessJournalAccess::recover(frame, w.f.scope(), QString::fromLatin1(c.key),
                                              QString::fromLatin1(c.type), c.fingerprint));
    });
    // A call that does not throw can mean two things, so "ok" is split here into "row" and
    // "absent" to match the table. A failure keeps its own text.
    if (outcome == kJournalOk) {
      outcome = found ? QStringLiteral("row") : QStringLiteral("absent");
      if (found) {
        EXPECT_EQ(found->payloadJson, stored.payloadJson);
        EXPECT_EQ(found->operationSequence, stored.operationSequence);
      }
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// ---- Sync actions ----

struct SyncActionCase {
  // Also the middle part of the dedupe key, so two types never share a queue row even if their
  // suffixes are equal.
  const char* type;
  // What the caller passes in, which is not the same as the payload. request_fingerprint and
  // original_sha256 enter the dedupe key but not the payload, and operation_type does no more than
  // choose a shift's priority, 30 for shift.open and 10 for shift.close.
  Json values;
  const char* entityType;
  const char* entityId;
  QString suffix;  // after "sync_action:<type>:"
  // A larger number is claimed earlier, as the claim test below shows.
  int priority;
  Json payload;
};

TEST(OriginalBusinessSyncActions, EachTypeHasItsKeyEntityPriorityAndPayload) {
  JournalWorld w;
  const LocalFiscalScope& scope = w.f.scope();
  const QString key = scope.scopeKey();
  const std::string k = fiscalUtf8(key);
  const Json scopeJson = scope.toJson();
  const std::string fp(64, 'a');
  // Builds the hashed kind of suffix: the scope key joins the members before the fingerprint is
  // taken, so the same operation key in two scopes gives two dedupe keys. The members come in by
  // value, because the lambda changes them.
  const auto hashed = [&](const char* prefix, Json members) {
    members["scope"] = k;
    return QString::fromLatin1(prefix) + fiscalSnapshotFingerprint(members);
  };
  // The resolve action copies this object whole into its payload, but its dedupe key hashes the
  // operation key and scope alone. Resolving one operation with another source would therefore
  // meet the same dedupe key.
  const Json source{{"batch_id", 9001}, {"local_operation_id", "op-create"}};
  // The table holds some deliberate irregularities. Shift suffixes are plain text, not hashed. The
  // cash sync payload has the scope_key string where the others have the scope object. The two
  // replacements use the bare command key as suffix, name the replacement document as their
  // entity, and carry a version and protocol in place of action_type.
  const SyncActionCase cases[] = {
      {"fiscal.order.source",
       {{"operation_key", "op-create"}, {"request_fingerprint", fp}},
       "local_order",
       "op-create",
       hashed("original-order-v1:", {{"operation_key", "op-create"}, {"request_fingerprint", fp}}),
       20,
       {{"action_type", "fiscal.order.source"},
        {"scope", scopeJson},
        {"operation_key", "op-create"}}},
      {"fiscal.order.fulfillment",
       {{"operation_key", "op-ready"}},
       "local_fulfillment",
       "op-ready",
       hashed("original-fulfillment-v1:", {{"operation_key", "op-ready"}}),
       20,
       {{"action_type", "fiscal.order.fulfillment"},
        {"scope", scopeJson},
        {"operation_key", "op-ready"}}},
      {"fiscal.shift.sync",
       {{"operation_key", "op-open"}, {"operation_type", "shift.open"}},
       "local_shift",
       "op-open",
       QStringLiteral("original-shift:") + key + QStringLiteral(":op-open"),
       30,
       {{"action_type", "fiscal.shift.sync"}, {"scope", scopeJson}, {"operation_key", "op-open"}}},
      {"fiscal.shift.sync",
       {{"operation_key", "op-close"}, {"operation_type", "shift.close"}},
       "local_shift",
       "op-close",
       QStringLiteral("original-shift:") + key + QStringLiteral(":op-close"),
       10,
       {{"action_type", "fiscal.shift.sync"}, {"scope", scopeJson}, {"operation_key", "op-close"}}},
      {"fiscal.order.mutation",
       {{"operation_key", "op-gift"}},
       "local_order_mutation",
       "op-gift",
       hashed("original-mutation-v1:", {{"operation_key", "op-gift"}}),
       20,
       {{"action_type", "fiscal.order.mutation"},
        {"scope", scopeJson},
        {"operation_key", "op-gift"}}},
      {"fiscal.cash.sync",
       {{"operation_key", "op-cash"}, {"original_sha256", fp}},
       "local_cash",
       "op-cash",
       hashed("fiscal-cash-v1:", {{"operation_key", "op-cash"}, {"original_sha256", fp}}),
       20,
       {{"action_type", "fiscal.cash.sync"}, {"scope_key", k}, {"operation_key", "op-cash"}}},
      {"fiscal.cash.resolve",
       {{"operation_key", "op-cash"}, {"source", source}, {"app_version", "1.0.0"}},
       "local_cash",
       "op-cash",
       hashed("fiscal-cash-source-v1:", {{"operation_key", "op-cash"}}),
       20,
       {{"action_type", "fiscal.cash.resolve"},
        {"scope", scopeJson},
        {"operation_key", "op-cash"},
        {"source", source},
        {"app_version", "1.0.0"}}},
      {"fiscal.cash.refund",
       {{"operation_key", "op-refund"}},
       "local_refund",
       "op-refund",
       hashed("original-refund:", {{"operation_key", "op-refund"}}),
       15,
       {{"action_type", "fiscal.cash.refund"},
        {"scope", scopeJson},
        {"operation_key", "op-refund"}}},
      {"fiscal.cash.final-prepayment",
       {{"operation_key", "op-final"}, {"request_fingerprint", fp}},
       "local_final_prepayment",
       "op-final",
       hashed("fiscal-final-prepayment-v1:",
              {{"operation_key", "op-final"}, {"request_fingerprint", fp}}),
       20,
       {{"action_type", "fiscal.cash.final-prepayment"},
        {"scope", scopeJson},
        {"operation_key", "op-final"}}},
      {"original_fiscal_replacement",
       {{"command_key", "cmd-1"},
        {"original_fiscal_operation_key", "fis-1"},
        {"replacement_fiscal_operation_key", "fis-2"}},
       "fiscal_document",
       "fis-2",
       QStringLiteral("cmd-1"),
       20,
       {{"version", 1},
        {"protocol", "original_fiscal_replacements_v1"},
        {"scope", scopeJson},
        {"command_key", "cmd-1"},
        {"original_fiscal_operation_key", "fis-1"},
        {"replacement_fiscal_operation_key", "fis-2"}}},
      {"cloud_fiscal_replacement",
       {{"command_key", "cmd-2"},
        {"claim_no", "claim-1"},
        {"original_document_no", "doc-1"},
        {"replacement_fiscal_operation_key", "fis-3"}},
       "fiscal_document",
       "fis-3",
       QStringLiteral("cmd-2"),
       20,
       {{"version", 1},
        {"protocol", "cloud_invoice_replacements_v1"},
        {"scope", scopeJson},
        {"command_key", "cmd-2"},
        {"claim_no", "claim-1"},
        {"original_document_no", "doc-1"},
        {"replacement_fiscal_operation_key", "fis-3"}}},
  };
  SqlPOSLocalQueueRepository queue(*w.f.world().database);
  for (const SyncActionCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.entityId);
    const POSLocalQueueSyncAction action =
        originalBusinessSyncAction(QString::fromLatin1(c.type), scope, c.values);
    // Run twice for each case, each time in a transaction of its own, so the second run meets a
    // committed row as a real replay would.
    const auto enqueue = [&] {
      return awaitTask(w.f.world().database->transaction(
          [&](PosTransaction& t) { return queue.enqueueSyncAction(t, action); }));
    };
    const qint64 id = enqueue();
    const std::optional<POSLocalQueueRow> row = awaitTask(queue.readRow(id));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->queueType, QStringLiteral("sync_action"));
    EXPECT_EQ(row->status, QStringLiteral("pending"));
    EXPECT_EQ(row->task.dedupeKey,
              QStringLiteral("sync_action:") + QString::fromLatin1(c.type) + u':' + c.suffix);
    EXPECT_EQ(row->task.entityType, QString::fromLatin1(c.entityType));
    EXPECT_EQ(row->task.entityId, QString::fromLatin1(c.entityId));
    EXPECT_EQ(row->task.eventId, 0);
    EXPECT_EQ(row->task.attempts, 0);
    EXPECT_EQ(row->priority, c.priority);
    // Compared as canonical text, the form in which the payload is stored, so a change in member
    // order or number format also fails.
    EXPECT_EQ(row->task.payloadJson, fiscalCanonicalJson(c.payload));
    // Queued again, as a replayed act queues it: the same row, nothing written.
    const QString before = w.f.world().rows();
    // The second enqueue finds the row by its dedupe key and returns that row's id. An insert, or
    // an update of the existing row, would show in the dump compared next.
    EXPECT_EQ(enqueue(), id);
    EXPECT_EQ(w.f.world().rows().toStdString(), before.toStdString());
  }
  EXPECT_EQ(repositoryOutcome([&] {
              originalBusinessSyncAction(QStringLiteral("fiscal.cash.teleport"), scope,
                                         Json{{"operation_key", "op"}});
            }),
            QStringLiteral("PosArgumentError: Unknown original business sync action"));
  // original_sha256 is missing. The payload of a cash sync would not show the gap, but the dedupe
  // key is built from that value, so building the action must fail rather than produce a key that
  // differs from the complete one.
  EXPECT_EQ(repositoryOutcome([&] {
              originalBusinessSyncAction(QStringLiteral("fiscal.cash.sync"), scope,
                                         Json{{"operation_key", "op"}});
            }),
            QStringLiteral("PosArgumentError: Original business sync action value missing"));
}

TEST(OriginalBusinessSyncActions, TheSyncQueueClaimsByPriorityAndRecordsThisBuildsOutcomes) {
  JournalWorld w;
  const LocalFiscalScope& scope = w.f.scope();
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1735693200000, Qt::UTC);
  // The queue and the processor below share one frozen time, 01:00:00 UTC on 2025-01-01, so due
  // times do not depend on how long the test runs.
  SqlPOSLocalQueueRepository queue(*w.f.world().database, [now] { return now; });
  struct Queued {
    const char* type;
    Json values;
    const char* status;  // after its one claim
    QString error;
  };
  // Shared by the shift and refund rows, which end as "uncertain" and not as failed: the message
  // says that the original order, money and invoice are kept.
  const QString review = QStringLiteral(
      "Original transaction sync needs review; original order, money and invoice are retained.");
  // Queued lowest first, so that creation order cannot explain the claim order.
  const Queued queued[] = {
      {"fiscal.shift.sync",
       {{"operation_key", "op-close"}, {"operation_type", "shift.close"}},
       "uncertain",
       review},
      {"fiscal.cash.refund", {{"operation_key", "op-refund"}}, "uncertain", review},
      {"cloud_fiscal_replacement",
       {{"command_key", "cmd-2"},
        {"claim_no", "claim-1"},
        {"original_document_no", "doc-1"},
        {"replacement_fiscal_operation_key", "fis-3"}},
       "uncertain",
       QStringLiteral(
           "Cloud invoice replacement result is unconfirmed; recover only this saved request.")},
      {"fiscal.cash.final-prepayment",
       {{"operation_key", "op-final"}, {"request_fingerprint", std::string(64, 'a')}},
       "pending",
       QStringLiteral("Original business history requires Android identity")},
      {"fiscal.shift.sync",
       {{"operation_key", "op-open"}, {"operation_type", "shift.open"}},
       "uncertain",
       review},
  };
  // Parallel to the queued table: ids[i] is the row of queued[i], and the indices in claimed refer
  // to both.
  std::vector<qint64> ids;
  for (const Queued& q : queued) {
    ids.push_back(awaitTask(w.f.world().database->transaction([&](PosTransaction& t) {
      return queue.enqueueSyncAction(
          t, originalBusinessSyncAction(QString::fromLatin1(q.type), scope, q.values));
    })));
  }
  // A listening service and a client with full credentials, so the empty request list at the end
  // shows that the processor chose not to send, and not that it had nowhere to send to.
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  PosApiClientOptions options;
  options.keyFactory = [](const QString& op) { return QStringLiteral("fresh-") + op; };
  const PosApiClient client = PosApiClient::forBaseUrl(
      service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
      PosServiceDouble::kTerminalToken, PosServiceDouble::kStaffSessionToken, options);
  POSLocalSyncQueueProcessor processor(
      POSLocalSyncQueueProcessor::Options{&queue, [now] { return now; }, {}, {}, {}});
  // One claim a run: the row claimed is the one whose attempts moved.
  std::vector<int> claimed;
  // As many runs as rows, with one claim each. The row that goes back to "pending" must not be due
  // again at the frozen time, since a second claim of it would use up a run and leave another row
  // unclaimed.
  for (size_t run = 0; run < ids.size(); ++run) {
    awaitTask(processor.processDueSyncActions(
        1, [&](POSLocalQueueTask task) { return processor.sendWithClient(client, task); }));
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::optional<POSLocalQueueRow> row = awaitTask(queue.readRow(ids[i]));
      ASSERT_TRUE(row.has_value());
      // Rows from earlier runs still have one attempt, so the search keeps an index from being
      // added again. What remains is the list of rows in the order of their claims.
      if (row->task.attempts == 1 &&
          std::find(claimed.begin(), claimed.end(), static_cast<int>(i)) == claimed.end()) {
        claimed.push_back(static_cast<int>(i));
      }
    }
  }
  // Has to stop the test on failure, because front() and at() below rely on five entries.
  ASSERT_EQ(claimed.size(), ids.size());
  // The opened shift (30) first, then the three of 20, the refund (15), the closed shift (10).
  EXPECT_EQ(claimed.front(), 4);
  // Positions 1 and 2 are left to the two rows of priority 20, indices 2 and 3. Their order
  // between themselves is not asserted, so the test does not fix how equal priorities are
  // resolved.
  EXPECT_EQ(claimed.at(4), 0);
  EXPECT_EQ(claimed.at(3), 1);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(queued[i].type);
    const std::optional<POSLocalQueueRow> row = awaitTask(queue.readRow(ids[i]));
    EXPECT_EQ(row->status, QString::fromLatin1(queued[i].status));
    EXPECT_EQ(row->lastError, queued[i].error);
  }
  // Nothing reached the service, and the journal is as it was.
  EXPECT_TRUE(service.requests().isEmpty());
  // The queued keys name operations that were never appended here, and processing them must not
  // create journal rows either.
  EXPECT_EQ(w.count(QStringLiteral("pos_business_operations")), 0);
}

// ---- Shift opening ----

POSBusinessShift journalOpen(JournalWorld& w, qint64 openingFloat = 5000,
                             const QString& key = QStringLiteral("op-open-S-1"),
                             const QString& shiftNo = QStringLiteral("S-1")) {
  // Unlike act, this does not move the clock, so callers advance it first when the opening instant
  // matters. A refusal is thrown from here; tests that expect one use journalOpenOutcome. The
  // repository is a named local because it has to live until the awaited task has finished.
  LocalBusinessRepository frame = w.business();
  return awaitTask(frame.shiftSynchronization().openShift(w.f.scope(), openingFloat, key, shiftNo));
}
QString journalOpenOutcome(JournalWorld& w, qint64 openingFloat = 5000,
                           const QString& key = QStringLiteral("op-open-S-1"),
                           const QString& shiftNo = QStringLiteral("S-1")) {
  return repositoryOutcome([&] { journalOpen(w, openingFloat, key, shiftNo); });
}

TEST(OriginalShiftOpening, OpensTheShiftWithItsOperationAndSyncAction) {
  JournalWorld w;
  w.f.world().core->clock().advance(1000);
  const POSBusinessShift shift = journalOpen(w);
  EXPECT_EQ(shift.scopeKey, w.f.scope().scopeKey());
  EXPECT_EQ(shift.shiftNo, QStringLiteral("S-1"));
  EXPECT_EQ(shift.staffNo, QStringLiteral("S001"));
  // An open shift holds its scope key in active_scope, and closing sets that column to NULL. This
  // is the scope's one open slot, which the refusal of a second open shift depends on.
  EXPECT_EQ(shift.activeScope, std::optional<QString>(w.f.scope().scopeKey()));
  EXPECT_EQ(shift.status, QStringLiteral("open"));
  EXPECT_EQ(shift.openingFloatMinor, 5000);
  EXPECT_EQ(shift.openedAtMillis, 1735689601000);
  EXPECT_FALSE(shift.closedAtMillis.has_value());

  const POSBusinessOperation row = w.f.row(QStringLiteral("op-open-S-1"));
  // The helper's default shift number has to be the "S-1" that journalOpen uses; otherwise neither
  // the fingerprint nor the facts below would match.
  const Json facts = journalShiftFacts();
  EXPECT_EQ(row.operationSequence, 1);
  EXPECT_EQ(row.requestFingerprint,
            LocalBusinessFrame::fingerprint(w.f.scope(), QStringLiteral("shift.open"), facts));
  EXPECT_EQ(w.body("op-open-S-1").at("facts"), readFiscalJson(fiscalCanonicalJson(facts)));
  EXPECT_EQ(w.head(), QStringLiteral("1 op-open-S-1"));

  // Reads the table without a condition, so the size check also proves that opening a shift queues
  // nothing besides its one sync action.
  const auto queued = w.f.world().select(QStringLiteral(
      "SELECT queue_type, status, dedupe_key, entity_type, entity_id, payload_json, priority "
      "FROM pos_local_queue_items"));
  ASSERT_EQ(queued.size(), 1u);
  // Serves the six text columns. The priority in column 6 is an integer and is read apart, since
  // std::get with the wrong type throws.
  const auto cell = [&](int i) { return std::get<QString>(queued.front().at(i)); };
  EXPECT_EQ(cell(0), QStringLiteral("sync_action"));
  EXPECT_EQ(cell(1), QStringLiteral("pending"));
  EXPECT_EQ(cell(2), QStringLiteral("sync_action:fiscal.shift.sync:original-shift:") +
                         w.f.scope().scopeKey() + QStringLiteral(":op-open-S-1"));
  EXPECT_EQ(cell(3), QStringLiteral("local_shift"));
  EXPECT_EQ(cell(4), QStringLiteral("op-open-S-1"));
  EXPECT_EQ(cell(5), fiscalCanonicalJson(Json{{"action_type", "fiscal.shift.sync"},
                                              {"scope", w.f.scope().toJson()},
                                              {"operation_key", "op-open-S-1"}}));
  EXPECT_EQ(std::get<qint64>(queued.front().at(6)), 30);
}

TEST(OriginalShiftOpening, AReplayAnswersFromTheStoredShift) {
  JournalWorld w;
  w.f.world().core->clock().advance(1000);
  const POSBusinessShift opened = journalOpen(w);
  const QString before = w.f.world().rows();
  // Counts the grant verifications so far. An unchanged count after the replay shows that it was
  // answered before the core was asked to verify the offline grant again.
  const int grants =
      static_cast<int>(w.f.world().core->callsOf(FiscalCoreOp::verifyOfflineGrant).size());
  // The same key and float: the stored shift, without a business transaction or a write.
  const POSBusinessShift again = journalOpen(w);
  EXPECT_EQ(again.openedAtMillis, opened.openedAtMillis);
  EXPECT_EQ(again.staffNo, opened.staffNo);
  EXPECT_EQ(w.f.world().rows(), before);
  EXPECT_EQ(static_cast<int>(w.f.world().core->callsOf(FiscalCoreOp::verifyOfflineGrant).size()),
            grants);
  // Another float under the key is another command.
  EXPECT_EQ(journalOpenOutcome(w, 6000), kJournalOtherCommand);
  // A closed shift is still the answer to its opening key.
  w.f.world().sql(
      QStringLiteral("UPDATE pos_business_shifts SET status = 'closed', active_scope = NULL"));
  // The status comes from the stored row as it is now, not as it was when the key was first used.
  // A caller that replays an opening must not take the answer as proof that the shift is still
  // open.
  EXPECT_EQ(journalOpen(w).status, QStringLiteral("closed"));
  // The UPDATE above changed the content of a row, so the dumps cannot be equal as a whole. An
  // equal number of lines still shows that the replay added no row.
  EXPECT_EQ(w.f.world().rows().count(u'\n'), before.count(u'\n'));
}

TEST(OriginalShiftOpening, RefusesWhatItCannotOpenAndWritesNothing) {
  struct Case {
    const char* name;
    TestFunction<void(JournalWorld&)> arrange;
    qint64 openingFloat;
    QString shiftNo;
    QString outcome;
  };
  const Case cases[] = {
      // Another employee's shift still holds the scope's one open slot.
      {"another open shift", [](JournalWorld& w) { w.f.openShift("S-0", QStringLiteral("S009")); },
       5000, QStringLiteral("S-1"), kJournalOpenShift},
      // A closed shift is never opened again under its number, by a new opening key.
      {"the number of a closed shift",
       [](JournalWorld& w) {
         // Opened and closed by the fixture, which leaves the scope's open slot free. The refusal
         // then has to come from the used number and not from another open shift.
         w.f.openShift("S-1");
         w.f.closeShift("S-1");
       },
       5000, QStringLiteral("S-1"),
       QStringLiteral("PosStateError: A closed original shift cannot be reopened")},
      {"a float below zero",
       {},
       -1,
       QStringLiteral("S-1"),
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
      {"a float past 2^53 - 1",
       {},
       9007199254740992,
       QStringLiteral("S-1"),
       QStringLiteral("PosStateError: Invalid bounded minor-unit amount")},
      {"a malformed shift number",
       {},
       5000,
       QStringLiteral("S 1"),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"a head that needs recovery",
       [](JournalWorld& w) {
         w.f.world().sql(
             QStringLiteral("UPDATE pos_fiscal_installations SET business_head_verified = 0"));
       },
       5000, QStringLiteral("S-1"), kJournalUnknownHead},
  };
  // Both the opening key and the float's currency stay the same throughout; the arranged state,
  // the float or the shift number makes the difference. 9007199254740992 is exactly 2^53, the
  // first value past the allowed range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalWorld w;
    if (c.arrange) c.arrange(w);
    const QString before = w.f.world().rows();
    EXPECT_EQ(journalOpenOutcome(w, c.openingFloat, QStringLiteral("op-open-S-1"), c.shiftNo),
              c.outcome);
    EXPECT_EQ(w.f.world().rows(), before);
  }
}

// A closed shift's number is taken in its own scope only.
TEST(OriginalShiftOpening, AClosedNumberOfAnotherScopeDoesNotStopTheOpening) {
  JournalWorld w;
  // The third argument puts the shift into another scope, while number and employee are those of
  // the opening below. A lookup by shift number alone would refuse here.
  w.f.openShift("S-1", QString::fromLatin1(kJournalStaff), QString(64, u'e'));
  w.f.closeShift("S-1");
  w.f.world().core->clock().advance(1000);
  const POSBusinessShift shift = journalOpen(w);
  EXPECT_EQ(shift.scopeKey, w.f.scope().scopeKey());
  EXPECT_EQ(shift.status, QStringLiteral("open"));
}

TEST(OriginalShiftOpening, ThisBuildsCoreRefusesBeforeAnyWrite) {
  JournalWorld w;
  DesktopFiscalChannel desktop;
  auto repository = w.f.world().make(desktop.options());
  // A second repository over the world's own database but with the desktop channel's options, so
  // the dump taken from the world covers whatever this one might write.
  LocalBusinessRepository business(*repository, w.f.world().database);
  const QString before = w.f.world().rows();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(business.shiftSynchronization().openShift(
                  w.f.scope(), 5000, QStringLiteral("op-open-S-1"), QStringLiteral("S-1")));
            }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // The refusal happens before the channel is reached: nothing was received, so it does not depend
  // on an answer from the other side.
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(w.f.world().rows(), before);
}

// ---- The fixture against the writer ----

TEST(BusinessJournalFixtureProof, TheFixturesRowsAreTheWritersByteForByte) {
  // A shift opened by the fixture and by the act, each at the journal's first second.
  JournalWorld fixture;
  // Other tests build their journals with the fixture, so its rows are worth something only if
  // they equal what the repository writes. One world is filled by the fixture and one by the act,
  // and the results are compared as text.
  const POSBusinessOperation written = fixture.f.openShiftOperation();
  JournalWorld writer;
  // Brings the writer to the second at which the fixture stamped its shift. Without it
  // occurred_at_utc would differ, and with it the whole body.
  writer.f.world().core->clock().advance(1000);
  journalOpen(writer);
  const POSBusinessOperation appended = writer.f.row(written.operationKey);
  EXPECT_EQ(appended.payloadJson.toStdString(), written.payloadJson.toStdString());
  EXPECT_EQ(appended.requestFingerprint, written.requestFingerprint);
  EXPECT_EQ(appended.operationSequence, written.operationSequence);
  EXPECT_EQ(appended.staffNo, written.staffNo);
  EXPECT_EQ(appended.occurredAtMillis, written.occurredAtMillis);
  EXPECT_EQ(writer.head(), fixture.head());
  // In SQLite a concatenation with a NULL operand is NULL. This works because an open shift has an
  // active_scope; for a closed one the text would vanish and two different rows could compare
  // equal.
  const auto shifts = [](JournalWorld& w) {
    return w.f.world().text(
        QStringLiteral("SELECT scope_key || shift_no || staff_no || active_scope || status || "
                       "opening_float_minor || opened_at_millis FROM pos_business_shifts"));
  };
  EXPECT_EQ(shifts(writer), shifts(fixture));

  // Every later row the fixture appends, as the writer appends the same facts after it.
  const std::vector<JournalAppend> later = {
      JournalAppend("order.ready", "op-ready",
                    Json{{"order_no", "O-1"}, {"shift_no", kJournalShift}}),
      JournalAppend("shift.close", "op-close",
                    Json{{"shift_no", kJournalShift},
                         {"currency", "EUR"},
                         {"counted_cash_minor", 5200},
                         {"expected_cash_minor", 5000},
                         {"difference_minor", 200}}),
  };
  // Both worlds must take the same steps in the same order, because each body includes its
  // sequence, the previous key and its instant. Skipping a row in one world would make the later
  // ones differ too. The close is consistent in itself: 5200 counted less 5000 expected gives 200.
  for (const JournalAppend& next : later) {
    SCOPED_TRACE(next.type);
    const POSBusinessOperation fixtureRow = fixture.f.append(next);
    ASSERT_EQ(writer.act(next.type, next.key, next.facts), kJournalOk);
    const POSBusinessOperation writerRow = writer.f.row(fixtureRow.operationKey);
    EXPECT_EQ(writerRow.payloadJson.toStdString(), fixtureRow.payloadJson.toStdString());
    EXPECT_EQ(writerRow.requestFingerprint, fixtureRow.requestFingerprint);
    EXPECT_EQ(writerRow.occurredAtMillis, fixtureRow.occurredAtMillis);
  }
}

TEST(BusinessJournalFixtureProof, AnOrderChangeIsTheWritersByteForByte) {
  // The same order created by the fixture in both journals, then one discount: planned and
  // written by the fixture in one, appended by the writer with the same facts in the other.
  JournalWorld fixture;
  MutationOrder order = fixture.f.createOrder();
  const POSBusinessOperation written =
      fixture.f.mutate(order, "order.discount", OrderMutationWorld::discount(100));
  // The writer's world needs the same order first, so that the discount gets the same sequence and
  // previous key in both journals.
  JournalWorld writer;
  writer.f.createOrder();
  // Facts and fingerprint are taken from the fixture's row. The comparison therefore covers how
  // the journal wraps and stores given facts, not how a discount is calculated.
  const Json facts = readFiscalJson(written.payloadJson).at("facts");
  // The fixture's change lies two seconds after the creation, so the default advance of 1000 would
  // give another instant and another body.
  ASSERT_EQ(writer.act("order.discount", fiscalUtf8(written.operationKey), facts,
                       written.requestFingerprint, 2000),
            kJournalOk);
  const POSBusinessOperation appended = writer.f.row(written.operationKey);
  EXPECT_EQ(appended.payloadJson.toStdString(), written.payloadJson.toStdString());
  EXPECT_EQ(appended.occurredAtMillis, written.occurredAtMillis);
  EXPECT_EQ(writer.head(), fixture.head());
}

// The bulk writer leaves every table as the orders written one by one leave it, and the journal
// goes on from where it stopped.
TEST(BusinessJournalFixtureProof, TheBulkOrderWriterWritesWhatEachOrderWrites) {
  std::vector<JournalOrderShape> shapes;
  for (const char* number : {"O-1", "O-2", "O-3"})
    shapes.push_back(JournalOrderShape::numbered(number));
  // Two orders of the same selection, one of another.
  shapes[1].items = Json::array({ordersLine("L1", 4, 2)});
  // Writes the shapes one at a time and serves as the reference for the bulk world below, which
  // gets the same shapes in the same order.
  JournalWorld single;
  std::vector<MutationOrder> one;
  for (const JournalOrderShape& shape : shapes) one.push_back(single.f.createOrder(shape));
  JournalWorld bulk;
  const std::vector<MutationOrder> all = bulk.f.createOrders(shapes);
  ASSERT_EQ(all.size(), one.size());
  // Checked order by order before the full dumps, so a difference is tied to one order. The digest
  // is part of the returned value and would not be covered by a comparison of payloads alone.
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].create.payloadJson, one[i].create.payloadJson);
    EXPECT_EQ(all[i].digest, one[i].digest);
  }
  // One more order, written singly in both worlds, after the bulk write. It takes its sequence and
  // previous key from the head, so a bulk writer that left the head behind its last row would show
  // up here.
  single.f.createOrder(JournalOrderShape::numbered("O-4"));
  bulk.f.createOrder(JournalOrderShape::numbered("O-4"));
  EXPECT_EQ(bulk.f.world().rows(), single.f.world().rows());
  EXPECT_EQ(bulk.head(), single.head());
}

}  // namespace
}  // namespace pos::test
