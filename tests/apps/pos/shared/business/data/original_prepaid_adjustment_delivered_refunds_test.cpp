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
    const QString before = f.contents();
    QString text;
    const QString failure = originalRefundOutcome([&] {
      LocalBusinessRepository repository = business();
      text = read(repository);
    });
    EXPECT_EQ(f.contents(), before);
    return failure == QLatin1String("ok") ? text : failure;
  }
  static QString members(const std::vector<OriginalPrepaidAdjustmentRefundMember>& list) {
    QStringList keys;
    for (const OriginalPrepaidAdjustmentRefundMember& member : list) {
      keys << member.operation.operationKey + u'/' + member.refund.refundNo + u'/' +
                  QString::number(member.action.revision());
    }
    return keys.join(u' ');
  }
  QString delivered() {
    return outcome([&](LocalBusinessRepository& r) {
      return members(
          awaitTask(r.readers().prepaidAdjustmentDeliveredRefunds(r, f.scope(), t0, nullptr)));
    });
  }
  QString group() {
    return outcome([&](LocalBusinessRepository& r) {
      const OriginalPrepaidAdjustmentDeliveredGroup read =
          awaitTask(r.readers().prepaidAdjustmentDeliveredRefundGroup(r, f.scope(), t0, nullptr));
      return QStringLiteral("delivered [%1] prior [%2] sources %3")
          .arg(members(read.delivered), members(read.prior))
          .arg(read.sources.size());
    });
  }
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

QString legKey(const DeliveredWorld& w, qint64 index) {
  return fiscalText(w.t0.refundIdentityAt(index).at("operation_key").get<std::string>());
}
QString legRefundNo(const DeliveredWorld& w, qint64 index) {
  return fiscalText(w.t0.refundIdentityAt(index).at("refund_no").get<std::string>());
}

TEST(PrepaidAdjustmentDeliveredRefunds, LegsCountOnlyOnceHandedOver) {
  // One advance: the one leg, and no group.
  DeliveredWorld one(1);
  const POSBusinessOperation single = one.leg(0);
  EXPECT_EQ(one.delivered(), kOriginalRefundPending);
  one.deliver(single, true);
  EXPECT_EQ(one.delivered(), kOriginalRefundPending) << "only begun";
  OriginalCashDeliveryJournal journal(one.f.world().database, [] { return true; });
  awaitTask(journal.confirm(OriginalCashDeliveryRecovery::cashDeliverySource(one.f.scope(), single),
                            "S001", kDeliveredAttempt, 2, single.occurredAtMillis + 2000));
  EXPECT_EQ(one.delivered(),
            single.operationKey + u'/' + legRefundNo(one, 0) + QStringLiteral("/3"));
  EXPECT_EQ(one.readers->multiRefundSetReads, 0);

  // Two advances: pending until both legs are recorded and handed over, then the group without
  // earlier refunds.
  DeliveredWorld two;
  const POSBusinessOperation first = two.leg(0);
  EXPECT_EQ(two.group(), kOriginalRefundPending);
  two.deliver(first);
  EXPECT_EQ(two.group(), kOriginalRefundPending);
  two.f.trustAt(first.occurredAtMillis + 5000);
  const POSBusinessOperation second = two.leg(1);
  EXPECT_EQ(two.group(), kOriginalRefundPending);
  two.deliver(second);
  const QString both = first.operationKey + u'/' + legRefundNo(two, 0) + QStringLiteral("/3 ") +
                       second.operationKey + u'/' + legRefundNo(two, 1) + QStringLiteral("/3");
  EXPECT_EQ(two.group(), QStringLiteral("delivered [%1] prior [] sources 2").arg(both));
  EXPECT_EQ(two.delivered(), both);
  EXPECT_EQ(two.verify(second), legRefundNo(two, 1));
}

// One stored value changed per row; each stage answers with its own text.
TEST(PrepaidAdjustmentDeliveredRefunds, EachStageOfTheLegCheckHasItsText) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(Json&, Json&)> note;           // the credit note as signed
    pos::test::TestFunction<void(DeliveredWorld&)> afterwards;  // the rows as changed after the leg
    QString expected;
  };
  const QString journal =
      QStringLiteral("PosStateError: Original exact refund command/plan differs");
  const QString money =
      QStringLiteral("PosStateError: Actual exact cash refund/drawer/shift source differs");
  const QString note = QStringLiteral(
      "PosStateError: Actual signed exact correction differs from the retained plan");
  const std::vector<Case> cases = {
      {"as recorded", {}, {}, "passes"},
      {"the leg's facts' plan changed",
       {},
       [](DeliveredWorld& w) {
         w.f.rewritePayload(legKey(w, 0), QStringLiteral("\"invoice_type\":\""),
                            QStringLiteral("\"invoice_type\":\"X"));
       },
       journal},
      {"the leg's sequence one off",
       {},
       [](DeliveredWorld& w) {
         w.sql(QStringLiteral("UPDATE pos_business_operations SET operation_sequence = "
                              "operation_sequence + 1 WHERE operation_key = ?"),
               {legKey(w, 0)});
       },
       journal},
      {"the cash event's amount",
       {},
       [](DeliveredWorld& w) {
         w.sql(QStringLiteral("UPDATE pos_business_cash_events SET amount_minor = amount_minor "
                              "- 1 WHERE event_no = ?"),
               {legRefundNo(w, 0)});
       },
       money},
      {"the refund row's reason",
       {},
       [](DeliveredWorld& w) {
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
         const std::optional<FiscalInstant> at = readFiscalZonedInstant(
             fiscalText(document.at("operation_at_snapshot").get<std::string>()));
         document["operation_at_snapshot"] = fiscalUtf8(*fiscalRequestInstantText(
             FiscalInstant::utc(at->microsecondsSinceEpoch() + 3600000000)));
       },
       {},
       "PosStateError: Actual correction changed original occurrence or issuer address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveredWorld w(1);
    const POSBusinessOperation leg = w.leg(0, c.note);
    if (c.afterwards) c.afterwards(w);
    const QString read = w.verify(w.f.row(leg.operationKey));
    EXPECT_EQ(read == legRefundNo(w, 0) ? QStringLiteral("passes") : read, c.expected);
  }
}

TEST(PrepaidAdjustmentDeliveredRefunds, TheSameOperationInstantInAnotherOffsetPasses) {
  DeliveredWorld w(1);
  std::optional<std::string> shifted;
  const POSBusinessOperation leg = w.leg(0, [&](Json& document, Json&) {
    const std::optional<FiscalInstant> at =
        readFiscalZonedInstant(fiscalText(document.at("operation_at_snapshot").get<std::string>()));
    ASSERT_TRUE(at.has_value());
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(at->microsecondsSinceEpoch() / 1000, QTimeZone(3600));
    shifted = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz+01:00")).toStdString();
    document["operation_at_snapshot"] = *shifted;
  });
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(w.verify(leg), legRefundNo(w, 0));
}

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
         w.readers->prepaidAdjustmentIntent = [kept](const QString&) {
           return std::optional<OriginalPrepaidConsumptionAdjustmentIntent>(kept);
         };
         w.sql(QStringLiteral("UPDATE pos_local_queue_items SET payload_json = payload_json || "
                              "' ' WHERE queue_type = ?"),
               {QString::fromLatin1(kPosPrepaidConsumptionAdjustmentControl)});
       },
       "PosStateError: Actual complete refund control changed"},
      {"the legs out of index order",
       [](DeliveredWorld& w) {
         // No stored set gives this order: the set's own reader refuses it.
         LocalBusinessRepository product = w.f.business();
         OriginalPrepaidAdjustmentRefundSet set = awaitTask(
             product.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(w.f.scope(), w.t0));
         std::swap(set.current.at(0), set.current.at(1));
         w.readers->multiRefundSet = [set](const OriginalPrepaidConsumptionAdjustmentIntent&) {
           return set;
         };
       },
       "PosStateError: Actual complete refund order differs"},
      {"a leg's refund row changed between the two reads",
       [](DeliveredWorld& w) {
         const QString refundNo = legRefundNo(w, 0);
         w.readers->multiRefundSetPeer = [refundNo](PosSqlConnection& c, int reads) {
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
    w.deliveredLegs();
    c.change(w);
    // The rows as they stand; a peer's rolled back write still moves the connection's count.
    const QString before = w.f.world().rows();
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
  std::vector<OriginalCashPrepaymentRefundSource> sources;
  OriginalPrepaidAdjustmentRefundSet set;
  HistoryWorld() {
    deliveredLegs();
    LocalBusinessRepository product = f.business();
    sources = awaitTask(
        product.prepaidAdjustmentRefunds().prepaidAdjustmentOriginalCashSources(f.scope(), t0));
    set = awaitTask(
        product.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(f.scope(), t0));
  }
  QString history() {
    return outcome([&](LocalBusinessRepository& r) {
      return awaitTask(r.prepaidAdjustmentRefunds().prepaidAdjustmentCompleteHistoryRows(
          f.scope(), t0, sources, set.all, set.funds));
    });
  }
};

// The core double's grant envelope carries no payload text, so no stored grant row matches it:
// the history is built and refused with its counts, the grants' among them.
TEST(PrepaidAdjustmentCompletionHistory, EveryRowBehindTheRefundsIsCountedWhenOneIsMissing) {
  HistoryWorld w;
  const QString counts = QStringLiteral(
      "PosStateError: Complete actual prior/current source rows missing (operations=4/4, "
      "funds=%1, funds_differ=%2, records=4/4, journals=%3, cash=2/2, grants=0/1, shifts=1/1)");
  EXPECT_EQ(w.history(),
            counts.arg(QStringLiteral("2/2"), QStringLiteral("false"), QStringLiteral("2/2")));
  // A refund row the set did not hand over, and a leg's delivery row gone.
  std::vector<POSBusinessRefund> given = w.set.funds;
  w.set.funds.pop_back();
  EXPECT_EQ(w.history(),
            counts.arg(QStringLiteral("2/1"), QStringLiteral("true"), QStringLiteral("2/2")));
  w.set.funds = given;
  w.set.funds.back().reason = QStringLiteral("Other");
  EXPECT_EQ(w.history(),
            counts.arg(QStringLiteral("2/2"), QStringLiteral("true"), QStringLiteral("2/2")));
  w.set.funds = given;
  w.sql(QStringLiteral("DELETE FROM pos_cash_delivery_actions WHERE refund_operation_key = ?"),
        {legKey(w, 1)});
  EXPECT_EQ(w.history(),
            counts.arg(QStringLiteral("2/2"), QStringLiteral("false"), QStringLiteral("1/2")));
}

TEST(PrepaidAdjustmentCompletionHistory, OneEnvelopeUnderTwoStaffNumbersIsRefused) {
  HistoryWorld w;
  // The second advance's journal row names another employee under the same grant.
  const QString key = w.sources.at(1).operation().operationKey;
  w.sql(QStringLiteral("UPDATE pos_business_operations SET staff_no = 'S002' WHERE "
                       "operation_key = ?"),
        {key});
  EXPECT_EQ(w.history(), QStringLiteral("PosStateError: Original grant archive actor differs"));
  // The same employee again: that refusal is gone.
  w.sql(QStringLiteral("UPDATE pos_business_operations SET staff_no = 'S001' WHERE "
                       "operation_key = ?"),
        {key});
  EXPECT_NE(w.history(), QStringLiteral("PosStateError: Original grant archive actor differs"));
}

// The refund proof and the delivery steps of the product reach the legs' real verification.
TEST(PrepaidAdjustmentDeliveredRefunds, TheProductsRefundProofAndDeliveryStepsReachTheLegs) {
  DeliveredWorld w;
  const POSBusinessOperation first = w.leg(0);
  w.deliver(first);
  w.f.trustAt(first.occurredAtMillis + 5000);
  const POSBusinessOperation second = w.leg(1);
  w.deliver(second, true);
  LocalBusinessRepository product = w.f.business();
  // While the second leg's cash is only begun, it is the one the delivery steps wait for.
  EXPECT_EQ(
      awaitTask(product.cashDeliveryRecovery().pendingCashDeliveries(w.f.scope(), {})).join(u','),
      second.operationKey);
  OriginalCashDeliveryJournal journal(w.f.world().database, [] { return true; });
  awaitTask(journal.confirm(OriginalCashDeliveryRecovery::cashDeliverySource(w.f.scope(), second),
                            "S001", kDeliveredAttempt, 2, second.occurredAtMillis + 2000));
  const std::vector<POSBusinessOperation> legs{first, second};
  const QString before = w.f.contents();
  EXPECT_EQ(
      awaitTask(product.localCashRefund().verifiedRefund(w.f.scope(), legs.at(1), true)).refundNo,
      legRefundNo(w, 1));
  EXPECT_EQ(
      awaitTask(product.cashDeliveryRecovery().pendingCashDeliveries(w.f.scope(), {})).join(u','),
      QString());
  EXPECT_EQ(w.f.contents(), before);
}

// On the desktop build the readers stop at the first core call they reach.
TEST(PrepaidAdjustmentDeliveredRefunds, TheDesktopBuildStopsAtItsFirstCoreCall) {
  DeliveredWorld w(1);
  const POSBusinessOperation leg = w.leg(0);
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
  EXPECT_EQ(w.f.contents(), before);
}

}  // namespace
}  // namespace pos::test
