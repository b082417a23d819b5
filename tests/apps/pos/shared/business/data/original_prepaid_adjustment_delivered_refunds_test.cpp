// The refund legs of an adjustment proven delivered, read from a real file: legs written as
// their registration writes them over a journal order's real advances, handed over through the
// delivery steps, then read back through the product's readers; each stage of the leg check with
// its text, the group read twice while a peer writes between two steps, and nothing written.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/original_cash_refund_receipts.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The world of the legs with the reads of this file.
struct DeliveredWorld : AdjustmentLegsWorld {
  using AdjustmentLegsWorld::AdjustmentLegsWorld;

  // What a read gives, or its failure (the pending one by its kind); the read writes nothing.
  QString outcome(const std::function<QString(LocalBusinessRepository&)>& read) {
    // The snapshot is taken before the repository is even built, so a write made while building it
    // counts against the read as well.
    const QString before = f.contents();
    QString text;
    // The read's value leaves the lambda through `text`, because originalRefundOutcome answers
    // only "ok" or the failure's text. Callers can then compare one string for success and failure
    // alike.
    const QString failure = originalRefundOutcome([&] {
      LocalBusinessRepository repository = business();
      text = read(repository);
    });
    // Checked on the failing path too: originalRefundOutcome has already turned the exception into
    // text, so a refused read must also leave the contents as they were.
    EXPECT_EQ(f.contents(), before);
    return failure == QLatin1String("ok") ? text : failure;
  }
  // One member reads as operation key, refund number and delivery revision, such as
  // `key/refund/3`, and members are joined by a space in the order of the list. Expected texts
  // therefore pin the order as well as the set.
  static QString members(const std::vector<OriginalPrepaidAdjustmentRefundMember>& list) {
    QStringList keys;
    for (const OriginalPrepaidAdjustmentRefundMember& member : list) {
      keys << member.operation.operationKey + u'/' + member.refund.refundNo + u'/' +
                  QString::number(member.action.revision());
    }
    return keys.join(u' ');
  }
  // The plain list of delivered legs. It works for one advance and for two, whereas group() also
  // gives the earlier refunds and the number of sources.
  QString delivered() {
    return outcome([&](LocalBusinessRepository& r) {
      return members(
          awaitTask(r.readers().prepaidAdjustmentDeliveredRefunds(r, f.scope(), t0, nullptr)));
    });
  }
  QString group() {
    return outcome([&](LocalBusinessRepository& r) {
      // The three parts are read in one call, so the text shows one consistent answer: legs of
      // this adjustment, earlier refunds, and the advances they draw on.
      const OriginalPrepaidAdjustmentDeliveredGroup read =
          awaitTask(r.readers().prepaidAdjustmentDeliveredRefundGroup(r, f.scope(), t0, nullptr));
      return QStringLiteral("delivered [%1] prior [%2] sources %3")
          .arg(members(read.delivered), members(read.prior))
          .arg(read.sources.size());
    });
  }
  // Takes the journal row as the caller holds it. A test that changes the stored row has to read
  // it again before calling, or the check is given the old columns.
  QString verify(const POSBusinessOperation& row) {
    return outcome([&](LocalBusinessRepository& r) {
      return awaitTask(
                 r.readers().verifyPrepaidConsumptionAdjustmentRefund(r, f.scope(), row, nullptr))
          .refundNo;
    });
  }
  void sql(const QString& statement, std::vector<PosSqlValue> args = {}) {
    f.world().sql(statement, std::move(args));
  }
};

// Identities are counted from zero in the order of the retained intent, and leg(index) records
// under the same identity. That is why the key can be foretold without asking the journal.
QString legKey(const DeliveredWorld& w, qint64 index) {
  return fiscalText(w.t0.refundIdentityAt(index).at("operation_key").get<std::string>());
}
// The refund number names the refund row and is also the event number of the leg's drawer event,
// so the tests use it for both tables.
QString legRefundNo(const DeliveredWorld& w, qint64 index) {
  return fiscalText(w.t0.refundIdentityAt(index).at("refund_no").get<std::string>());
}

// Follows a leg through its states: recorded, cash begun, cash confirmed. Until the last one the
// readers answer pending, which is neither an empty list nor an error of the facts.
TEST(PrepaidAdjustmentDeliveredRefunds, LegsCountOnlyOnceHandedOver) {
  // One advance: the one leg, and no group.
  DeliveredWorld one(1);
  const POSBusinessOperation single = one.leg(0);
  EXPECT_EQ(one.delivered(), kOriginalRefundPending);
  // With `true` the delivery stops after its beginning, leaving the confirmation to the journal
  // call below.
  one.deliver(single, true);
  EXPECT_EQ(one.delivered(), kOriginalRefundPending) << "only begun";
  // The journal is driven directly here, with a guard that holds, so that the step from begun to
  // confirmed can be watched on its own.
  OriginalCashDeliveryJournal journal(one.f.world().database, [] { return true; });
  // The confirmation names the attempt it belongs to and the revision it expects to find, 2. It
  // lands two seconds after the leg itself, and the row then stands at revision 3.
  awaitTask(journal.confirm(OriginalCashDeliveryRecovery::cashDeliverySource(one.f.scope(), single),
                            "S001", kDeliveredAttempt, 2, single.occurredAtMillis + 2000));
  // The trailing 3 is the revision left by the confirmation above, which started from 2.
  EXPECT_EQ(one.delivered(),
            single.operationKey + u'/' + legRefundNo(one, 0) + QStringLiteral("/3"));
  // A single advance is answered without reading the set of several refunds; the counting reader
  // proves that path stays untouched.
  EXPECT_EQ(one.readers->multiRefundSetReads, 0);

  // Two advances: pending until both legs are recorded and handed over, then the group without
  // earlier refunds.
  DeliveredWorld two;
  // From here the group must stay pending at three points: first leg recorded, first leg
  // delivered, second leg recorded. Only the delivery of the second leg completes it.
  const POSBusinessOperation first = two.leg(0);
  EXPECT_EQ(two.group(), kOriginalRefundPending);
  two.deliver(first);
  EXPECT_EQ(two.group(), kOriginalRefundPending);
  // The trusted instant moves five seconds past the first leg before the second one is recorded,
  // so the second leg follows the delivery of the first in time as well as in the journal.
  two.f.trustAt(first.occurredAtMillis + 5000);
  const POSBusinessOperation second = two.leg(1);
  EXPECT_EQ(two.group(), kOriginalRefundPending);
  two.deliver(second);
  // Expected in index order, leg 0 before leg 1, each at revision 3 after its begin and its
  // confirm.
  const QString both = first.operationKey + u'/' + legRefundNo(two, 0) + QStringLiteral("/3 ") +
                       second.operationKey + u'/' + legRefundNo(two, 1) + QStringLiteral("/3");
  EXPECT_EQ(two.group(), QStringLiteral("delivered [%1] prior [] sources 2").arg(both));
  // The plain list agrees with the group's delivered part, so the two readers cannot drift apart
  // on a complete set.
  EXPECT_EQ(two.delivered(), both);
  // The check of one leg also works inside a set of two and answers with that leg's own refund
  // number.
  EXPECT_EQ(two.verify(second), legRefundNo(two, 1));
}

// One stored value changed per row; each stage answers with its own text.
TEST(PrepaidAdjustmentDeliveredRefunds, EachStageOfTheLegCheckHasItsText) {
  // A case acts at one of two moments. `note` edits the credit note before it is signed, so the
  // record is signed yet says something else; `afterwards` edits rows that were recorded
  // correctly.
  struct Case {
    const char* name;
    pos::test::TestFunction<void(Json&, Json&)> note;           // the credit note as signed
    pos::test::TestFunction<void(DeliveredWorld&)> afterwards;  // the rows as changed after the leg
    QString expected;
  };
  // Given when the leg's journal row no longer fits the retained plan, by its payload or by its
  // place in the sequence.
  const QString journal =
      QStringLiteral("PosStateError: Original exact refund command/plan differs");
  // Given when the money rows disagree with the leg: the drawer event or the refund row.
  const QString money =
      QStringLiteral("PosStateError: Actual exact cash refund/drawer/shift source differs");
  // Given when the signed credit note's lines or total differ from the plan. The recipient and the
  // operation instant have texts of their own further down.
  const QString note = QStringLiteral(
      "PosStateError: Actual signed exact correction differs from the retained plan");
  // The first row changes nothing and must pass; without it every refusal below could come from a
  // broken setup.
  const std::vector<Case> cases = {
      {"as recorded", {}, {}, "passes"},
      {"the leg's facts' plan changed",
       {},
       [](DeliveredWorld& w) {
         // Inserts an X at the start of the invoice type, so a stored value V becomes XV while the
         // payload remains readable JSON.
         w.f.rewritePayload(legKey(w, 0), QStringLiteral("\"invoice_type\":\""),
                            QStringLiteral("\"invoice_type\":\"X"));
       },
       journal},
      {"the leg's sequence one off",
       {},
       [](DeliveredWorld& w) {
         // One step is the smallest possible shift. The row is read again before the check, so the
         // check is given the moved sequence, not the one the leg was recorded with.
         w.sql(QStringLiteral("UPDATE pos_business_operations SET operation_sequence = "
                              "operation_sequence + 1 WHERE operation_key = ?"),
               {legKey(w, 0)});
       },
       journal},
      {"the cash event's amount",
       {},
       [](DeliveredWorld& w) {
         // One minor unit less is enough: the drawer event must carry the leg's exact amount.
         w.sql(QStringLiteral("UPDATE pos_business_cash_events SET amount_minor = amount_minor "
                              "- 1 WHERE event_no = ?"),
               {legRefundNo(w, 0)});
       },
       money},
      {"the refund row's reason",
       {},
       [](DeliveredWorld& w) {
         // The reason is no amount, yet it belongs to the facts compared, so changing it gives the
         // same text as a changed drawer event.
         w.sql(QStringLiteral("UPDATE pos_business_refunds SET reason = 'Other' WHERE "
                              "refund_no = ?"),
               {legRefundNo(w, 0)});
       },
       money},
      {"the credit note's lines",
       [](Json&, Json& invoice) { invoice["lines"] = Json::array(); },
       {},
       note},
      {"the credit note's total",
       [](Json& document, Json&) { document["total_minor"] = -1; },
       {},
       note},
      {"its recipient name",
       [](Json& document, Json&) { document["recipient_name"] = "Other Guest"; },
       {},
       "PosStateError: Actual correction changed original issuer/recipient/basis"},
      {"its operation instant another",
       [](Json& document, Json&) {
         // Reads the signed instant first, because the change has to be made to the instant and
         // not to its spelling.
         const std::optional<FiscalInstant> at = readFiscalZonedInstant(
             fiscalText(document.at("operation_at_snapshot").get<std::string>()));
         // Adds 3,600,000,000 microseconds, one hour, and writes the result as a valid request
         // instant. What is refused is thus another moment, not an unreadable one; the next test
         // keeps the moment and changes the offset.
         document["operation_at_snapshot"] = fiscalUtf8(*fiscalRequestInstantText(
             FiscalInstant::utc(at->microsecondsSinceEpoch() + 3600000000)));
       },
       {},
       "PosStateError: Actual correction changed original occurrence or issuer address"},
  };
  // Every case gets its own world, since a changed row or a differently signed note would
  // otherwise carry over into the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveredWorld w(1);
    const POSBusinessOperation leg = w.leg(0, c.note);
    // Most rows have no later change, and an empty function must not be called.
    if (c.afterwards) c.afterwards(w);
    // The row is fetched again by its key so that a change made in `afterwards` reaches the check.
    const QString read = w.verify(w.f.row(leg.operationKey));
    // A successful check answers with the refund number, which is turned into "passes" to fit the
    // table; a refusal's text goes through as it is.
    EXPECT_EQ(read == legRefundNo(w, 0) ? QStringLiteral("passes") : read, c.expected);
  }
}

// The counterpart of the case that moves the instant by an hour: instants are compared as moments,
// so another offset in the text is no difference.
TEST(PrepaidAdjustmentDeliveredRefunds, TheSameOperationInstantInAnotherOffsetPasses) {
  DeliveredWorld w(1);
  // Stays empty if the edit never ran or gave up early, which tells a real pass from a note that
  // was left unchanged.
  std::optional<std::string> shifted;
  const POSBusinessOperation leg = w.leg(0, [&](Json& document, Json&) {
    const std::optional<FiscalInstant> at =
        readFiscalZonedInstant(fiscalText(document.at("operation_at_snapshot").get<std::string>()));
    // A failed ASSERT leaves only the lambda it stands in, not the test. The check of `shifted`
    // after the leg is what stops the test then.
    ASSERT_TRUE(at.has_value());
    // Microseconds are divided down to milliseconds for Qt, and the zone is a fixed offset of 3600
    // seconds, so no daylight saving rule can alter the hour.
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(at->microsecondsSinceEpoch() / 1000, QTimeZone(3600));
    // The offset is literal text in the format and must match the zone above. For example,
    // 10:05:00.123Z becomes 11:05:00.123+01:00. Three decimals keep the moment exact as long as it
    // has no finer part.
    shifted = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz+01:00")).toStdString();
    document["operation_at_snapshot"] = *shifted;
  });
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(w.verify(leg), legRefundNo(w, 0));
}

// Each case disturbs the group read at another point and must meet the guard for that point. The
// set is read twice, and the count of those reads is what times the disturbances.
TEST(PrepaidAdjustmentDeliveredRefunds, TheGroupSeesNoChangeAndNoWriteWhileItReads) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(DeliveredWorld&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the control row's payload changed",
       [](DeliveredWorld& w) {
         // The retained intent as the preparation read it; the row is changed under it.
         const OriginalPrepaidConsumptionAdjustmentIntent kept = w.t0;
         // Hands the reader the intent read earlier, so the changed payload is met by the later
         // comparison of the control row and not while the intent is being read.
         w.readers->prepaidAdjustmentIntent = [kept](const QString&) {
           return std::optional<OriginalPrepaidConsumptionAdjustmentIntent>(kept);
         };
         // A trailing space leaves the JSON equal in meaning, so the refusal shows that the stored
         // text itself must be unchanged.
         w.sql(QStringLiteral("UPDATE pos_local_queue_items SET payload_json = payload_json || "
                              "' ' WHERE queue_type = ?"),
               {QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl)});
       },
       "PosStateError: Actual complete refund control changed"},
      {"the legs out of index order",
       [](DeliveredWorld& w) {
         // No stored set gives this order: the set's own reader refuses it.
         LocalBusinessRepository product = w.f.business();
         // The set is read from the product while the rows are still in order, then swapped in
         // memory. Both legs are genuine, and their order is the one thing wrong.
         OriginalPrepaidAdjustmentRefundSet set = awaitTask(
             product.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(w.f.scope(), w.t0));
         std::swap(set.current.at(0), set.current.at(1));
         // The lambda holds its own copy of the set, so it gives the same swapped order however
         // often the reader asks.
         w.readers->multiRefundSet = [set](const OriginalPrepaidConsumptionAdjustmentIntent&) {
           return set;
         };
       },
       "PosStateError: Actual complete refund order differs"},
      {"a leg's refund row changed between the two reads",
       [](DeliveredWorld& w) {
         // Copied into the lambda below, which runs later, after this function has returned.
         const QString refundNo = legRefundNo(w, 0);
         w.readers->multiRefundSetPeer = [refundNo](PosSqlConnection& c, int reads) {
           // Acts at the second read: the first one has seen the stored reason, the second one
           // finds "Changed", and comparing the two exposes it.
           if (reads == 2) {
             c.execute(QStringLiteral("UPDATE pos_business_refunds SET reason = 'Changed' WHERE "
                                      "refund_no = ?"),
                       {refundNo});
           }
         };
       },
       "PosStateError: Actual complete refund facts changed during read"},
      {"an unrelated row inserted between two steps",
       [](DeliveredWorld& w) {
         // The inserted row belongs to no refund, so both reads of the set agree. Only the watch
         // for writes during the read can notice it.
         w.readers->multiRefundSetPeer = [](PosSqlConnection& c, int reads) {
           if (reads == 1) {
             c.execute(QStringLiteral(
                 "INSERT INTO pos_local_queue_items (queue_type, dedupe_key, available_at, "
                 "created_at, updated_at) VALUES ('peer', 'peer-row', 1, 1, 1)"));
           }
         };
       },
       "PosStateError: Complete original refund reader observed a write"},
      {"another employee once the set is read again",
       [](DeliveredWorld& w) {
         // Answers S001 up to the first read of the set and S002 after the count has passed one,
         // so the employee changes in the middle of the read and not before it. The reference to
         // `w` holds because the world outlives the read.
         w.f.world().staffReader = [&w] {
           return w.readers->multiRefundSetReads > 1 ? QStringLiteral("S002")
                                                     : QStringLiteral("S001");
         };
       },
       "PosStateError: Original complete refund reader changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveredWorld w;
    // All cases start from a complete delivered group, which would be readable if nothing were
    // changed.
    w.deliveredLegs();
    // The change comes before the snapshot below: rows altered on purpose belong to the starting
    // state, and only what happens during the read is compared.
    c.change(w);
    // The rows as they stand; a peer's rolled back write still moves the connection's count.
    const QString before = w.f.world().rows();
    // The reader is called directly, not through group(), because outcome() compares contents()
    // and these cases let a peer write during the read.
    QString failure = originalRefundOutcome([&] {
      LocalBusinessRepository repository = w.business();
      awaitTask(repository.readers().prepaidAdjustmentDeliveredRefundGroup(repository, w.f.scope(),
                                                                           w.t0, nullptr));
    });
    EXPECT_EQ(failure, c.expected);
    // The peer's write is rolled back with the read.
    EXPECT_EQ(w.f.world().rows(), before);
  }
}

// The stored rows behind the advances and the legs as one document, and what makes it incomplete.
struct HistoryWorld : DeliveredWorld {
  // Sources and set are read once, in the constructor, and held. A case can then alter either the
  // held copies or the stored rows, and the history builder has to notice that the two sides no
  // longer agree.
  std::vector<OriginalCashPrepaymentRefundSource> sources;
  OriginalPrepaidAdjustmentRefundSet set;
  HistoryWorld() {
    // The legs must be delivered before the set is read, since the set below takes in their
    // finished state.
    deliveredLegs();
    LocalBusinessRepository product = f.business();
    sources = awaitTask(
        product.prepaidAdjustmentRefunds().prepaidAdjustmentOriginalCashSources(f.scope(), t0));
    set = awaitTask(
        product.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(f.scope(), t0));
  }
  // Passes the held sources and refunds and reads none of them anew. Rows deleted after the
  // constructor are therefore still expected, and show up as missing.
  QString history() {
    return outcome([&](LocalBusinessRepository& r) {
      return awaitTask(r.prepaidAdjustmentRefunds().prepaidAdjustmentCompleteHistoryRows(
          f.scope(), t0, sources, set.all, set.funds));
    });
  }
};

// The rows named by `column` = each of `keys`, one at a time and in the order given, as their
// JSON forms.
template <class Row>
Json historyRowsByKey(BusinessJournalFixture& f, const char* column, const QStringList& keys) {
  // Keys are looked up one by one because the order of the result is part of what the caller
  // compares; one query for all keys would leave the order to the database.
  Json list = Json::array();
  for (const QString& key : keys) {
    // A column name cannot be bound as a parameter, so it is joined into the statement from the
    // caller's literal; the scope and the key are bound.
    const std::vector<Row> rows = f.rowsOf<Row>(
        QStringLiteral("WHERE scope_key = ? AND ") + QLatin1String(column) + QStringLiteral(" = ?"),
        {f.scope().scopeKey(), key});
    // Not fatal: with a missing or doubled row the list simply gets another length, and the
    // message names the column and key that caused it.
    EXPECT_EQ(rows.size(), 1U) << column << ' ' << key.toStdString();
    for (const Row& row : rows) list.push_back(row.toJson());
  }
  return list;
}

// The key of the advance's journal row. The fiscal record of the same advance has another key,
// given by the next helper.
QString historyAdvanceKey(const HistoryWorld& w, int index) {
  return w.sources.at(static_cast<size_t>(index)).operation().operationKey;
}
QString historyAdvanceRecord(const HistoryWorld& w, int index) {
  return w.sources.at(static_cast<size_t>(index)).record().operationKey;
}
// The leg's credit note is stored under its fiscal key, not under the operation key that legKey
// gives.
QString historyLegRecord(const HistoryWorld& w, qint64 index) {
  return fiscalText(w.t0.refundIdentityAt(index).at("fiscal_operation_key").get<std::string>());
}

// The document of two delivered legs without earlier refunds: each table's rows, named one by
// one in the order the document keeps them (journal, key, chain, command key, event, shift
// order), in their JSON forms; the grant is the one archived request the advances and the legs
// were made under.
TEST(PrepaidAdjustmentCompletionHistory, TheDocumentHoldsEveryRowBehindTheRefundsInItsOrder) {
  HistoryWorld w;
  BusinessJournalFixture& f = w.f;
  const QStringList legs{legKey(w, 0), legKey(w, 1)};
  const QStringList refunds{legRefundNo(w, 0), legRefundNo(w, 1)};
  // The expected lists below name leg 0 before leg 1. That fits tables ordered by key only if the
  // keys themselves ascend, so this is settled first.
  ASSERT_LT(legs.at(0), legs.at(1));
  ASSERT_LT(refunds.at(0), refunds.at(1));
  const std::vector<POSFiscalAuthorizationRequest> grants =
      f.rowsOf<POSFiscalAuthorizationRequest>(QStringLiteral("WHERE envelope IS NOT NULL"));
  // Fatal, because front() below needs a row, and one shared grant is what the expected document
  // rests on.
  ASSERT_EQ(grants.size(), 1U);
  Json expected = Json::object();
  // Four journal rows: the two advances first, then the two legs that refund them.
  expected["operations"] = historyRowsByKey<POSBusinessOperation>(
      f, "operation_key",
      {historyAdvanceKey(w, 0), historyAdvanceKey(w, 1), legs.at(0), legs.at(1)});
  expected["funds"] = historyRowsByKey<POSBusinessRefund>(f, "operation_key", legs);
  // Four fiscal records, one for each journal row above, looked up by their fiscal keys.
  expected["records"] =
      historyRowsByKey<POSFiscalRecord>(f, "operation_key",
                                        {historyAdvanceRecord(w, 0), historyAdvanceRecord(w, 1),
                                         historyLegRecord(w, 0), historyLegRecord(w, 1)});
  expected["grants"] = Json::array({grants.front().toJson()});
  // A leg's drawer event carries the refund number as its event number, hence the refund numbers
  // as keys here.
  expected["cash"] = historyRowsByKey<POSBusinessCashEvent>(f, "event_no", refunds);
  expected["shifts"] = historyRowsByKey<POSBusinessShift>(f, "shift_no", {QStringLiteral("S-1")});
  // Delivery rows are found by the journal key of the refund they hand over, so only the legs have
  // one and the advances do not.
  expected["journals"] = historyRowsByKey<POSCashDeliveryAction>(f, "refund_operation_key", legs);
  const QString document = w.history();
  // Compared as canonical text, so not only the rows but also their order and every value must
  // match exactly.
  EXPECT_EQ(document, fiscalCanonicalJson(expected, 33554432));
  // Canonical text sorts member names, so `cash` comes first although it was assigned fifth above.
  EXPECT_TRUE(document.startsWith(QStringLiteral("{\"cash\":[{")))
      << document.left(40).toStdString();
  // Built again from the same rows, the same text.
  EXPECT_EQ(w.history(), document);
}

// What leaves the document incomplete, each with the counts as they fall.
TEST(PrepaidAdjustmentCompletionHistory, EveryRowBehindTheRefundsIsCountedWhenOneIsMissing) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(HistoryWorld&)> change;
    QString counts;
  };
  // One text carries all the counts, so a case shows both the number that is off and that the
  // others stayed right.
  const QString missing = QStringLiteral(
      "PosStateError: Complete actual prior/current source rows missing (operations=%1, "
      "funds=%2, funds_differ=%3, records=%4, journals=%5, cash=%6, grants=%7, shifts=%8)");
  // Each pair is the number found over the number expected: "1/2" means one row of two was there.
  // The shift is the same one row in every case and is filled in as 1/1.
  const auto counts = [&missing](const char* operations, const char* funds, const char* differ,
                                 const char* records, const char* journals, const char* cash,
                                 const char* grants) {
    return missing.arg(QLatin1String(operations), QLatin1String(funds), QLatin1String(differ),
                       QLatin1String(records), QLatin1String(journals), QLatin1String(cash),
                       QLatin1String(grants), QStringLiteral("1/1"));
  };
  // The first two cases alter the held refunds, the others the stored rows. With a refund dropped
  // from the held list, funds reads 2/1: two stored, one handed over. With a changed reason the
  // count stays 2/2 and only the differ flag tells.
  const std::vector<Case> cases = {
      {"a refund row the set did not hand over", [](HistoryWorld& w) { w.set.funds.pop_back(); },
       counts("4/4", "2/1", "true", "4/4", "2/2", "2/2", "1/1")},
      {"a refund row handed over otherwise than stored",
       [](HistoryWorld& w) { w.set.funds.back().reason = QStringLiteral("Other"); },
       counts("4/4", "2/2", "true", "4/4", "2/2", "2/2", "1/1")},
      {"a leg's delivery row gone",
       [](HistoryWorld& w) {
         // Takes away the delivery row of the second leg alone, so journals falls to 1/2 and every
         // other count stays.
         w.sql(
             QStringLiteral("DELETE FROM pos_cash_delivery_actions WHERE refund_operation_key = ?"),
             {legKey(w, 1)});
       },
       counts("4/4", "2/2", "false", "4/4", "1/2", "2/2", "1/1")},
      {"a leg's drawer event gone",
       [](HistoryWorld& w) {
         w.sql(QStringLiteral("DELETE FROM pos_business_cash_events WHERE event_no = ?"),
               {legRefundNo(w, 0)});
       },
       counts("4/4", "2/2", "false", "4/4", "2/2", "1/2", "1/1")},
      {"a credit note gone",
       [](HistoryWorld& w) {
         // The credit note of one leg is one of four records, hence 3/4; the journal row it
         // belongs to is still counted.
         w.sql(QStringLiteral("DELETE FROM pos_fiscal_records WHERE operation_key = ?"),
               {historyLegRecord(w, 1)});
       },
       counts("4/4", "2/2", "false", "3/4", "2/2", "2/2", "1/1")},
      {"the archived grant gone",
       [](HistoryWorld& w) {
         // Without the archived request no grant is found, while the one the records were made
         // under is still expected: 0/1.
         w.sql(QStringLiteral("DELETE FROM pos_fiscal_authorization_requests"));
       },
       counts("4/4", "2/2", "false", "4/4", "2/2", "2/2", "0/1")},
      {"a grant row of the same employee and payload that is no envelope of the refunds",
       [](HistoryWorld& w) {
         // The same signed payload under another signature: found by the query, refused as
         // none of the envelopes the rows were made under.
         w.sql(QStringLiteral(
             "INSERT INTO pos_fiscal_authorization_requests (command_key, scope_key, staff_no, "
             "request_json, request_fingerprint, trusted_keys_json, status, envelope, "
             "authorization_no) SELECT 'fiscal-grant-other', scope_key, staff_no, request_json, "
             "request_fingerprint, trusted_keys_json, 'historical', json_set(envelope, "
             "'$.signature', 'AAAA'), authorization_no FROM pos_fiscal_authorization_requests "
             "WHERE envelope IS NOT NULL"));
       },
       counts("4/4", "2/2", "false", "4/4", "2/2", "2/2", "2/1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryWorld w;
    c.change(w);
    // The history call also compares the contents before and after, so an incomplete document is
    // shown to write nothing.
    EXPECT_EQ(w.history(), c.counts);
  }
}

// Both advances and both legs were made under one envelope, so all of them must name the same
// employee. Changing one of them contradicts the rest.
TEST(PrepaidAdjustmentCompletionHistory, OneEnvelopeUnderTwoStaffNumbersIsRefused) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(HistoryWorld&)> change;
  };
  const std::vector<Case> cases = {
      {"an advance's journal row under another employee",
       [](HistoryWorld& w) {
         // Only the second advance changes to S002; the first still ties the same envelope to
         // S001.
         w.sql(QStringLiteral("UPDATE pos_business_operations SET staff_no = 'S002' WHERE "
                              "operation_key = ?"),
               {historyAdvanceKey(w, 1)});
       }},
      {"a credit note naming another employee for its grant",
       [](HistoryWorld& w) {
         // The employee named inside the signed snapshot counts as well as the one in the journal
         // row, so this case leaves the journal alone.
         w.sql(QStringLiteral("UPDATE pos_fiscal_records SET snapshot_json = json_set("
                              "snapshot_json, '$.offline_authorization.staff_no', 'S002') "
                              "WHERE operation_key = ?"),
               {historyLegRecord(w, 0)});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryWorld w;
    c.change(w);
    // The refusal has its own text without counts: no row is missing here, the rows contradict
    // each other.
    EXPECT_EQ(w.history(), QStringLiteral("PosStateError: Original grant archive actor differs"));
  }
}

// A two-advance adjustment after an earlier refund of its first advance, both legs recorded by
// the product and handed over: the earlier refund joins `prior`, and the history document is
// built twice in the read.
struct EarlierRefundedAdjustment {
  // Declared before the reference that follows, since members are set up in the order of
  // declaration and `w` is bound to what `made` owns.
  std::unique_ptr<LegWorld> made = LegWorld::twoAdvancesRefundedBefore(300, 500);
  LegWorld& w = *made;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();

  EarlierRefundedAdjustment() {
    EXPECT_EQ(w.leg(), kRecorded);
    // The first leg's cash is confirmed one second after the leg was recorded, and the trusted
    // instant is then set to that confirmation before the second leg is asked for.
    const qint64 first = w.f.row(kLegKey).occurredAtMillis + 1000;
    w.deliver(kLegKey, first);
    w.f.trustAt(first);
    LegAsk second;
    // Index 1 is the second leg, as identities are counted from zero.
    second.index = 1;
    EXPECT_EQ(w.leg(second), prepareState("refund ") + kSecondLegRefund);
    w.deliver(kSecondLegKey, w.f.row(kSecondLegKey).occurredAtMillis + 1000);
  }
  QString group() {
    // Uses rows(), since tests of this world let a peer write during the read; such a write must
    // have left no row changed once the read is over.
    const QString before = w.f.world().rows();
    QString text;
    const QString failure = originalRefundOutcome([&] {
      LocalBusinessRepository business = w.f.business(readers);
      const OriginalPrepaidAdjustmentDeliveredGroup read =
          awaitTask(business.readers().prepaidAdjustmentDeliveredRefundGroup(business, w.f.scope(),
                                                                             *w.t0, nullptr));
      text = QStringLiteral("delivered [%1] prior [%2] sources %3")
                 .arg(DeliveredWorld::members(read.delivered), DeliveredWorld::members(read.prior))
                 .arg(read.sources.size());
    });
    EXPECT_EQ(w.f.world().rows(), before);
    return failure == QLatin1String("ok") ? text : failure;
  }
};

// The earlier refund is no leg of this adjustment, yet its money came from the same advance. It
// has to be proven delivered too, and stays apart from the legs in the result.
TEST(PrepaidAdjustmentCompletionHistory, AnEarlierRefundJoinsThePriorListAndTheHistory) {
  EarlierRefundedAdjustment p;
  const QString earlier = QStringLiteral("op-advance-refund-0/R-0/3");
  // Three refunds but two sources: the earlier refund and the legs draw on the same two advances.
  EXPECT_EQ(p.group(), QStringLiteral("delivered [%1/%2/3 %3/%4/3] prior [%5] sources 2")
                           .arg(kLegKey, kLegRefund, kSecondLegKey, kSecondLegRefund, earlier));
  // The document behind it: both advances, the earlier refund and the legs, each with its rows.
  const QString document = originalRefundOutcome([&] {
    LocalBusinessRepository business = p.w.f.business();
    auto& refunds = business.prepaidAdjustmentRefunds();
    const OriginalPrepaidAdjustmentRefundSet set =
        awaitTask(refunds.prepaidAdjustmentMultiRefundSet(p.w.f.scope(), *p.w.t0));
    const std::vector<OriginalCashPrepaymentRefundSource> sources =
        awaitTask(refunds.prepaidAdjustmentOriginalCashSources(p.w.f.scope(), *p.w.t0));
    // `set.all` and `set.funds` take in the earlier refund along with the two legs, so its rows
    // are demanded as strictly as theirs.
    const Json read = readFiscalJson(awaitTask(refunds.prepaidAdjustmentCompleteHistoryRows(
        p.w.f.scope(), *p.w.t0, sources, set.all, set.funds)));
    QStringList shape;
    for (const char* table :
         {"operations", "funds", "records", "grants", "cash", "shifts", "journals"}) {
      shape << QStringLiteral("%1 %2").arg(QLatin1String(table)).arg(read.at(table).size());
    }
    QStringList operations;
    for (const Json& row : read.at("operations")) {
      operations << fiscalText(row.at("operationKey").get<std::string>());
    }
    // originalRefundOutcome gives back a text only for a failure, so the summary is thrown to get
    // it out. This is why the expected value begins with PosStateError although nothing failed.
    throw PosStateError(shape.join(u',') + u';' + operations.join(u','));
  });
  // Five operations and five records are two advances, one earlier refund and two legs; refunds,
  // drawer events and delivery rows exist for the three refunds only. The operations stand in
  // journal order.
  EXPECT_EQ(document,
            QStringLiteral("PosStateError: operations 5,funds 3,records 5,grants 1,cash 3,shifts "
                           "1,journals 3;op-advance-1,op-advance-2,op-advance-refund-0,") +
                kLegKey + u',' + kSecondLegKey);
}

// Between the two builds of the history a row only the history holds changes: the second build
// differs and the read is refused before it counts the write.
TEST(PrepaidAdjustmentCompletionHistory, TheTwoBuildsOfTheHistoryAreComparedAsTexts) {
  EarlierRefundedAdjustment p;
  p.readers->multiRefundSetPeer = [](PosSqlConnection& c, int reads) {
    // By the second read of the set the first history has been built. The set does not hold the
    // shift row, so comparing the two sets finds nothing and the two histories have to tell.
    if (reads == 2) {
      c.execute(
          QStringLiteral("UPDATE pos_business_shifts SET staff_no = 'S009' WHERE "
                         "shift_no = 'S-1'"));
    }
  };
  EXPECT_EQ(
      p.group(),
      QStringLiteral("PosStateError: Actual complete prior/current facts changed during read"));
}

// The earlier refund's cash confirmed only after the intent: the whole group waits.
TEST(PrepaidAdjustmentCompletionHistory, AnEarlierRefundConfirmedAfterTheIntentLeavesItPending) {
  // A refund confirmed after the preparation cannot have been part of what the intent was planned
  // on, so the group may not report it as a settled earlier one.
  EarlierRefundedAdjustment p;
  // Its confirmation a millisecond past the preparation's trusted instant, the intent's, in the
  // row and its history alike.
  p.w.f.world().sql(
      QStringLiteral("UPDATE pos_cash_delivery_actions SET updated_at_millis = ?1, history_json = "
                     "json_set(history_json, '$.events[#-1].occurred_at_millis', ?1) WHERE "
                     "refund_operation_key = 'op-advance-refund-0'"),
      {kPrepareMillis + 1});
  // Answered as pending, not as an error: the stored facts agree with one another, and only their
  // time is too late.
  EXPECT_EQ(p.group(), kOriginalRefundPending);
}

// The refund proof and the delivery steps of the product reach the legs' real verification.
TEST(PrepaidAdjustmentDeliveredRefunds, TheProductsRefundProofAndDeliveryStepsReachTheLegs) {
  // Goes through the product's own entry points instead of the leg readers, with a first leg
  // delivered and a second one left between begin and confirm.
  DeliveredWorld w;
  const POSBusinessOperation first = w.leg(0);
  w.deliver(first);
  w.f.trustAt(first.occurredAtMillis + 5000);
  const POSBusinessOperation second = w.leg(1);
  w.deliver(second, true);
  // No counting or replaced readers here: this repository uses the ones the product sets up.
  LocalBusinessRepository product = w.f.business();
  // While the second leg's cash is only begun, it is the one the delivery steps wait for.
  EXPECT_EQ(
      awaitTask(product.cashDeliveryRecovery().pendingCashDeliveries(w.f.scope(), {})).join(u','),
      second.operationKey);
  OriginalCashDeliveryJournal journal(w.f.world().database, [] { return true; });
  // Confirms the attempt begun above; from then on the second leg no longer counts as waiting.
  awaitTask(journal.confirm(OriginalCashDeliveryRecovery::cashDeliverySource(w.f.scope(), second),
                            "S001", kDeliveredAttempt, 2, second.occurredAtMillis + 2000));
  const std::vector<POSBusinessOperation> legs{first, second};
  // Taken after the confirmation, so the comparison at the end covers just the proof and the
  // second question for pending deliveries.
  const QString before = w.f.contents();
  EXPECT_EQ(
      awaitTask(product.localCashRefund().verifiedRefund(w.f.scope(), legs.at(1), true)).refundNo,
      legRefundNo(w, 1));
  // Empty now that both legs are confirmed; before the confirmation the same question named the
  // second leg.
  EXPECT_EQ(
      awaitTask(product.cashDeliveryRecovery().pendingCashDeliveries(w.f.scope(), {})).join(u','),
      QString());
  EXPECT_EQ(w.f.contents(), before);
}

// On the desktop build the readers stop at the first core call they reach.
TEST(PrepaidAdjustmentDeliveredRefunds, TheDesktopBuildStopsAtItsFirstCoreCall) {
  DeliveredWorld w(1);
  // Recorded while the world's core double still answers, so the desktop repository below meets a
  // complete leg and stops for want of a core, not for want of rows.
  const POSBusinessOperation leg = w.leg(0);
  // Built with default options over the same stored data as the world.
  std::unique_ptr<SqlLocalFiscalRepository> desktop =
      w.f.world().make(SqlLocalFiscalRepositoryOptions{});
  const QString before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              LocalBusinessRepository business(*desktop, w.f.world().database);
              awaitTask(business.readers().verifyPrepaidConsumptionAdjustmentRefund(
                  business, w.f.scope(), leg, nullptr));
            }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // Stopping halfway leaves nothing behind in the stored rows.
  EXPECT_EQ(w.f.contents(), before);
}

}  // namespace
}  // namespace pos::test
