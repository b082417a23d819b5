// Cash refunds through the workspace controller: a cash sale of the terminal's own acts (O-1,
// payment P-1 with a tip, F2 SA01) on a real file with the fiscal core double, the controller over
// the runtime of its source. The cashier's selections are read strictly before anything is asked,
// a quote must be exactly what was asked, and a refund's key is the one the JSON written here by
// hand gives: a repeated confirmation finds the refund under it and never pays twice.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/sevilla_issuer_grant.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/original_business/original_business_controller_world.h"

namespace pos::test::controller_cash_refund_test {
namespace {

constexpr qint64 kSaleTip = 300;
const QString kReason = QStringLiteral("Cold soup");

// SHA-256 of the UTF-8 text, in lower-case hex.
QString sha256Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The sale O-1 shown by the controller, paid with a tip of EUR 3.00.
struct RefundControllerWorld : ControllerOver<CashRefundWorld> {
  explicit RefundControllerWorld(bool client = false)
      : ControllerOver<CashRefundWorld>(kSaleTip, originalRuntimeScope()) {
    open({.catalogContext = false, .client = client});
  }

  QList<OriginalBusinessRefundLineView> lines() const { return shown().fields().refundLines; }

  std::optional<OriginalCashRefundQuote> quote(const Json& selections, qint64 tip = 0) {
    return awaitBounded(
        controller->quoteRefundCash(shown(), selections, generation(), QStringLiteral("S-1"), tip));
  }
  bool refund(const OriginalCashRefundQuote& quoted, const QString& reason = kReason) {
    return awaitBounded(controller->refundCash(shown(), quoted, reason));
  }
  // The core's quotes so far.
  size_t quotes() { return journal.f.world().core->callsOf(FiscalCoreOp::quoteCashRefund).size(); }
  // What the core was last asked to quote, as text.
  std::string lastQuoted() {
    const std::vector<FiscalCoreCall> calls =
        journal.f.world().core->callsOf(FiscalCoreOp::quoteCashRefund);
    const Json& first = calls.back().arguments.at(0);
    return first.is_string() ? first.get<std::string>() : first.dump();
  }
  QString sql(const QString& statement, std::vector<PosSqlValue> args = {}) {
    return journal.f.world().text(statement, std::move(args));
  }
  QString refunds() {
    return sql(QStringLiteral(
        "SELECT COUNT(*) || ':' || coalesce(group_concat(refund_no || ' ' || operation_key || ' ' "
        "|| coalesce(fiscal_operation_key, 'none') || ' ' || amount_minor || ' ' || "
        "meal_amount_minor || ' ' || tip_amount_minor || ' ' || reason, '|'), '') FROM "
        "pos_business_refunds"));
  }
  QString deliveries() {
    return sql(QStringLiteral(
        "SELECT COUNT(*) || ':' || coalesce(group_concat(refund_operation_key || ' ' || state, "
        "'|'), '') FROM pos_cash_delivery_actions"));
  }

  // The key the Part's member table gives for this quote and reason, written out by hand.
  QString handKey(const OriginalCashRefundQuote& quoted, const QString& reason) {
    const OriginalBusinessOrderView view = shown();
    const OriginalBusinessOrderViewFields& fields = view.fields();
    QString text = QStringLiteral("{\"scope\":\"") + originalRuntimeScope().scopeKey() +
                   QStringLiteral("\",\"cash\":") +
                   (fields.cashOperationKey ? u'"' + *fields.cashOperationKey + u'"'
                                            : QStringLiteral("null")) +
                   QStringLiteral(",\"payment\":\"P-1\",\"bill_version\":") +
                   QString::number(fields.billVersion) +
                   QStringLiteral(",\"executing_shift\":\"S-1\",\"quote_fingerprint\":\"") +
                   quoted.quoteFingerprint() + QStringLiteral("\",\"reason\":\"") + reason +
                   QStringLiteral("\"}");
    return QStringLiteral("refund-") + sha256Hex(text);
  }
};

Json pick(const QString& lineKey, const Json& quantity) {
  return Json{{"line_key", lineKey.toStdString()}, {"quantity", quantity}};
}

TEST(OriginalControllerCashRefund, SelectionsAreReadStrictlyBeforeAnythingIsAsked) {
  RefundControllerWorld w;
  ASSERT_FALSE(w.lines().isEmpty());
  const QString key = w.lines().front().lineKey;
  const qint64 units = w.lines().front().remainingQuantity;
  struct Case {
    const char* name;
    Json selections;
    qint64 tip;
  };
  Json third = pick(key, "1.0000");
  third["note"] = "x";
  const Case cases[] = {
      {"a third member", Json::array({third}), 0},
      {"a numeric quantity", Json::array({pick(key, 1)}), 0},
      {"zero units", Json::array({pick(key, "0.0000")}), 0},
      {"a fraction", Json::array({pick(key, "1.5000")}), 0},
      {"nine digits", Json::array({pick(key, "100000000.0000")}), 0},
      {"no fraction", Json::array({pick(key, "1")}), 0},
      {"a line feed after it", Json::array({pick(key, "1.0000\n")}), 0},
      {"a repeated line", Json::array({pick(key, "1.0000"), pick(key, "1.0000")}), 0},
      {"an unknown line", Json::array({pick(QStringLiteral("L-none"), "1.0000")}), 0},
      {"more units than remain",
       Json::array({pick(key, QString::number(units + 1).toStdString() + ".0000")}), 0},
      {"not a list", Json::object(), 0},
      {"nothing to refund", Json::array(), 0},
      {"a negative tip", Json::array(), -1},
      {"a tip above the payment's", Json::array(), kSaleTip + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t asked = w.quotes();
    EXPECT_FALSE(w.quote(c.selections, c.tip).has_value());
    EXPECT_EQ(w.quotes(), asked);
  }
  // An old generation or another shift asks nothing either.
  const size_t asked = w.quotes();
  EXPECT_FALSE(
      awaitBounded(w.controller->quoteRefundCash(w.shown(), Json::array({pick(key, "1.0000")}),
                                                 w.generation() - 1, QStringLiteral("S-1"), 0))
          .has_value());
  EXPECT_FALSE(
      awaitBounded(w.controller->quoteRefundCash(w.shown(), Json::array({pick(key, "1.0000")}),
                                                 w.generation(), QStringLiteral("S-2"), 0))
          .has_value());
  EXPECT_EQ(w.quotes(), asked);
}

TEST(OriginalControllerCashRefund, AQuoteIsExactlyWhatWasAskedInTheOrdersLineOrder) {
  RefundControllerWorld w;
  // A tip alone is a refund.
  const std::optional<OriginalCashRefundQuote> tipOnly = w.quote(Json::array(), 120);
  ASSERT_TRUE(tipOnly.has_value());
  EXPECT_EQ(tipOnly->tipAmountMinor(), 120);
  EXPECT_EQ(tipOnly->mealAmountMinor(), 0);
  EXPECT_EQ(tipOnly->quantitySelections(), Json::array());

  // Lines given in reverse reach the core in the order's own order.
  Json given = Json::array();
  Json expected = Json::array();
  for (const OriginalBusinessRefundLineView& line : w.lines()) {
    given.insert(given.begin(), pick(line.lineKey, "1.0000"));
    expected.push_back(pick(line.lineKey, "1.0000"));
  }
  const std::optional<OriginalCashRefundQuote> quoted = w.quote(given, kSaleTip);
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(quoted->tipAmountMinor(), kSaleTip);
  EXPECT_EQ(quoted->paymentNo(), QStringLiteral("P-1"));
  EXPECT_EQ(quoted->shiftNo(), QStringLiteral("S-1"));
  EXPECT_EQ(quoted->expectedVersion(), w.shown().fields().billVersion);
  EXPECT_NE(w.lastQuoted().find(expected.dump()), std::string::npos) << w.lastQuoted();
}

TEST(OriginalControllerCashRefund, TheReasonRulesRefuseBeforeAnyCommand) {
  RefundControllerWorld w;
  const std::optional<OriginalCashRefundQuote> quoted = w.quote(Json::array(), 100);
  ASSERT_TRUE(quoted.has_value());
  const QString before = w.refunds();
  struct Case {
    const char* name;
    QString reason;
  };
  const Case cases[] = {
      {"empty", QString()},
      {"a leading blank", QStringLiteral(" Cold soup")},
      {"a trailing blank", QStringLiteral("Cold soup ")},
      {"1001 bytes", QString(999, QLatin1Char('a')) + QStringLiteral("\u00e9")},
      {"a line feed", QStringLiteral("Cold\nsoup")},
      {"a tab", QStringLiteral("Cold\tsoup")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(w.refund(*quoted, c.reason));
    EXPECT_FALSE(w.state().busy);
    EXPECT_FALSE(w.state().recoveryBlocked);
    EXPECT_FALSE(w.controller->lastRefundKey().has_value());
  }
  EXPECT_EQ(w.refunds(), before);
  // 1000 bytes exactly are a reason.
  const QString longest = QString(998, QLatin1Char('a')) + QStringLiteral("\u00e9");
  ASSERT_EQ(longest.toUtf8().size(), 1000);
  const QString expected = w.handKey(*quoted, longest);
  EXPECT_TRUE(w.refund(*quoted, longest));
  EXPECT_EQ(w.controller->lastRefundKey(), expected);
}

TEST(OriginalControllerCashRefund, ARefundIsRecordedOnceUnderItsKeyAndBlocksTheOrder) {
  RefundControllerWorld w;
  const OriginalBusinessRefundLineView line = w.lines().front();
  const std::optional<OriginalCashRefundQuote> quoted =
      w.quote(Json::array({pick(line.lineKey, "1.0000")}), 100);
  ASSERT_TRUE(quoted.has_value());
  ASSERT_TRUE(quoted->requiresCorrection());
  const QString key = w.handKey(*quoted, kReason);
  // Another reason is another refund.
  EXPECT_NE(w.handKey(*quoted, QStringLiteral("Wrong dish")), key);

  ASSERT_TRUE(w.refund(*quoted));
  EXPECT_EQ(w.controller->lastRefundKey(), key);
  // Exactly the asked tip and the core's meal amount for one unit of the line.
  const qint64 meal = line.remainingAmountMinor / line.remainingQuantity;
  EXPECT_EQ(quoted->mealAmountMinor(), meal);
  const QString row = key + QStringLiteral("-refund ") + key + u' ' +
                      handWrittenDocumentReference(key) + u' ' + QString::number(meal + 100) +
                      u' ' + QString::number(meal) + QStringLiteral(" 100 ") + kReason;
  EXPECT_EQ(w.refunds(), QStringLiteral("1:") + row);
  EXPECT_EQ(w.deliveries(), QStringLiteral("1:") + key + QStringLiteral(" not_started"));

  // The refund just made, and its order blocked for money until its delivery is confirmed.
  const std::optional<OriginalBusinessRefundView> made = w.controller->cashRefundView(key);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->refundNo, key + QStringLiteral("-refund"));
  EXPECT_FALSE(w.controller->cashRefundView(QStringLiteral("refund-other")).has_value());
  EXPECT_TRUE(w.shown().deliveryPending());
  EXPECT_FALSE(
      w.controller->isRefundContextCurrent(w.shown(), QStringLiteral("S-1"), w.generation()));
  EXPECT_FALSE(w.quote(Json::array(), 100).has_value());
  // Refused before its command: the refund just made stays the last one.
  EXPECT_FALSE(w.refund(*quoted));
  EXPECT_EQ(w.controller->lastRefundKey(), key);

  // A confirmation repeated after a lost answer finds the same refund and pays nothing more.
  const std::shared_ptr<OriginalBusinessRuntime> runtime = w.source->read();
  const POSBusinessRefund again = awaitBounded(runtime->refundCash(
      quoted->quoteFingerprint(), quoted->expectedVersion(), handWrittenDocumentReference(key),
      quoted->mealAmountMinor(), key, QStringLiteral("P-1"), kReason,
      key + QStringLiteral("-refund"), quoted->selections(), QStringLiteral("S-1"), 100));
  EXPECT_EQ(again.refundNo, key + QStringLiteral("-refund"));
  EXPECT_EQ(w.refunds(), QStringLiteral("1:") + row);
  EXPECT_EQ(w.deliveries(), QStringLiteral("1:") + key + QStringLiteral(" not_started"));
}

TEST(OriginalControllerCashRefund, TheActRefundsOnlyTheQuoteItWasGiven) {
  RefundControllerWorld w;
  const std::optional<OriginalCashRefundQuote> quoted = w.quote(Json::array(), 100);
  ASSERT_TRUE(quoted.has_value());
  const QString before = w.refunds();
  const std::shared_ptr<OriginalBusinessRuntime> runtime = w.source->read();
  const QString key = w.handKey(*quoted, kReason);
  struct Case {
    const char* name;
    QString fingerprint;
    qint64 tip;
  };
  const Case cases[] = {
      {"another tip than quoted", quoted->quoteFingerprint(), 50},
      {"another quote", QString(64, QLatin1Char('0')), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString outcome = repositoryOutcome([&] {
      awaitBounded(runtime->refundCash(c.fingerprint, quoted->expectedVersion(), std::nullopt, 0,
                                       key, QStringLiteral("P-1"), kReason,
                                       key + QStringLiteral("-refund"), quoted->selections(),
                                       QStringLiteral("S-1"), c.tip));
    });
    EXPECT_EQ(outcome, QStringLiteral("PosStateError: Original cash refund quote is stale"));
    EXPECT_EQ(w.refunds(), before);
  }
}

TEST(OriginalControllerCashRefund, ARefundAfterAReplacementNeedsTheSessionsClient) {
  RefundControllerWorld w;
  w.journal.replace();
  awaitBounded(w.controller->refresh());
  w.settle();
  const std::optional<OriginalCashRefundQuote> quoted =
      w.quote(Json::array({pick(w.lines().front().lineKey, "1.0000")}));
  ASSERT_TRUE(quoted.has_value());
  ASSERT_EQ(quoted->replacementFiscalOperationKey(), kRefundPairF3);
  const QString before = w.refunds();
  // Without a client the command fails inside and the workspace is blocked; nothing is written.
  EXPECT_FALSE(w.refund(*quoted));
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_FALSE(w.controller->lastRefundKey().has_value());
  EXPECT_EQ(w.refunds(), before);
}

// An open order of the runtime's scope with one advance of EUR 10.00 and a tip of EUR 1.00.
struct AdvanceJournal {
  AdvanceJournal()
      : f([](FiscalTestGrant& grant) { sevillaIssuerGrant(grant); }, originalRuntimeScope()) {
    f.openShiftOperation();
    const MutationOrder order = f.createOrder();
    // The advance is taken after the order's own instant.
    f.world().core->clock().advance(60000);
    JournalAdvance advance;
    advance.tipMinor = 100;
    f.collectCashPrepayment(order, advance);
    f.world().core->clock().advance(60000);
  }
  BusinessJournalFixture f;
};

struct AdvanceControllerWorld : ControllerOver<AdvanceJournal> {
  AdvanceControllerWorld() { open({.catalogContext = false}); }
  OriginalBusinessOrderView shown() const { return state().snapshot->views().front(); }
  QString paymentNo() const { return shown().cashPrepayments().front().paymentNo; }
  std::optional<OriginalCashPrepaymentRefundQuote> quote(qint64 meal, qint64 tip) {
    return awaitBounded(controller->quoteRefundCashPrepayment(
        shown(), meal, paymentNo(), controller->revision(), QStringLiteral("S-1"), tip));
  }
  QString refunds() {
    return journal.f.world().text(
        QStringLiteral("SELECT COUNT(*) || '' FROM pos_business_refunds"));
  }
};

TEST(OriginalControllerCashRefund, AnAdvanceRefundIsQuotedWithinTheAdvanceAndItsReasonIsOneLine) {
  AdvanceControllerWorld w;
  ASSERT_TRUE(w.state().snapshot && !w.state().snapshot->views().isEmpty())
      << repositoryOutcome([&] { awaitBounded(w.source->read()->readSnapshot()); }).toStdString();
  ASSERT_EQ(w.shown().cashPrepayments().size(), 1);
  ASSERT_TRUE(w.shown().fields().contentSha256.has_value());
  struct Case {
    const char* name;
    qint64 meal;
    qint64 tip;
    bool quoted;
  };
  const Case cases[] = {
      {"nothing", 0, 0, false},
      {"a negative meal", -1, 100, false},
      {"a negative tip", 100, -1, false},
      {"more than the advance", 1001, 0, false},
      {"more tip than given", 0, 101, false},
      {"all of it", 1000, 100, true},
      {"a part", 300, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OriginalCashPrepaymentRefundQuote> quoted = w.quote(c.meal, c.tip);
    ASSERT_EQ(quoted.has_value(), c.quoted);
    if (!quoted) continue;
    EXPECT_EQ(quoted->mealAmountMinor(), c.meal);
    EXPECT_EQ(quoted->tipAmountMinor(), c.tip);
  }
  const std::optional<OriginalCashPrepaymentRefundQuote> quoted = w.quote(300, 0);
  ASSERT_TRUE(quoted.has_value());
  for (const QString& reason : {QStringLiteral("Guest\nleft"), QStringLiteral("Guest\tleft"),
                                QStringLiteral(" Guest left"), QString()}) {
    EXPECT_FALSE(awaitBounded(w.controller->refundCashPrepayment(w.shown(), *quoted, reason)));
    EXPECT_FALSE(w.state().recoveryBlocked);
  }
  // Without the session's client the command fails inside: blocked, nothing written.
  EXPECT_FALSE(awaitBounded(
      w.controller->refundCashPrepayment(w.shown(), *quoted, QStringLiteral("Guest left"))));
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_FALSE(w.controller->lastRefundKey().has_value());
  EXPECT_EQ(w.refunds(), QStringLiteral("0"));
}

}  // namespace
}  // namespace pos::test::controller_cash_refund_test
