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
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "tests/apps/pos/features/cashier/application/fiscal_print_controller_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/sevilla_issuer_grant.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/fiscal/fiscal_core_double_refunds.h"
#include "tests/support/fiscal/fiscal_core_late_answers.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_cash_delivery_world.h"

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
  // The core's next quote is the one it would give for the last request as `edit` changes it:
  // an answer to something other than what was asked.
  void answerInstead(const std::function<void(Json&)>& edit) {
    FiscalCoreDouble& core = *journal.f.world().core;
    const Json request = readFiscalJson(lastQuoted());
    Json refund = request.at("refund");
    edit(refund);
    const FiscalCashRefundQuoteSnapshot other(
        QString::fromStdString(request.at("environment").get<std::string>()), refund);
    core.script(FiscalCoreOp::quoteCashRefund,
                FiscalCoreScript::canned(fiscalDoubleCashRefundQuote(other)));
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

// The core answers a quote of other lines or another tip than the cashier asked for: the dialog
// gets none, although the core was asked.
TEST(OriginalControllerCashRefund, AQuoteOfOtherLinesOrAnotherTipIsNone) {
  RefundControllerWorld w;
  const QList<OriginalBusinessRefundLineView> lines = w.lines();
  ASSERT_GE(lines.size(), 2);
  const OriginalBusinessRefundLineView* wide = nullptr;
  for (const OriginalBusinessRefundLineView& line : lines) {
    if (line.remainingQuantity >= 2) wide = &line;
  }
  ASSERT_NE(wide, nullptr);
  const OriginalBusinessRefundLineView& other =
      lines.front().lineKey == wide->lineKey ? lines.at(1) : lines.front();
  const Json asked = Json::array({pick(wide->lineKey, "1.0000")});
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  };
  const Case cases[] = {
      {"another tip", [](Json& refund) { refund["tip_amount_minor"] = 50; }},
      {"no tip", [](Json& refund) { refund["tip_amount_minor"] = 0; }},
      {"no line", [](Json& refund) { refund["selections"] = Json::array(); }},
      {"two units", [](Json& refund) { refund["selections"][0]["quantity"] = "2.0000"; }},
      {"another line",
       [&](Json& refund) { refund["selections"][0]["line_key"] = other.lineKey.toStdString(); }},
      {"a line more",
       [&](Json& refund) { refund["selections"].push_back(pick(other.lineKey, "1.0000")); }},
  };
  const QString before = w.refunds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As asked, the core's answer is the quote.
    ASSERT_TRUE(w.quote(asked, 100).has_value());
    w.answerInstead(c.edit);
    const size_t quotes = w.quotes();
    EXPECT_FALSE(w.quote(asked, 100).has_value());
    EXPECT_EQ(w.quotes(), quotes + 1);
    EXPECT_FALSE(w.state().busy);
    EXPECT_FALSE(w.state().recoveryBlocked);
  }
  EXPECT_EQ(w.refunds(), before);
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
  EXPECT_EQ(w.state().failure, OriginalBusinessFailure::needsReview);
  EXPECT_FALSE(w.controller->lastRefundKey().has_value());
  EXPECT_EQ(w.refunds(), before);
}

// The order takes no other refund while the cash of its last one is still to be handed over: not
// once the hand-over started, only once it is confirmed.
TEST(OriginalControllerCashRefund, TheOrderTakesRefundsAgainOnceItsDeliveryIsConfirmed) {
  DeliveryWorld w({.catalogContext = true}, false);
  const auto inContext = [&w] {
    return w.controller->isRefundContextCurrent(w.state().snapshot->views().front(),
                                                QStringLiteral("S-1"), w.generation());
  };
  EXPECT_TRUE(inContext());
  w.refundTip();
  EXPECT_FALSE(inContext());
  const std::optional<OriginalCashDeliveryView> view = w.read();
  ASSERT_TRUE(view.has_value());
  const std::optional<OriginalCashDeliveryView> begun = w.begin(*view);
  ASSERT_TRUE(begun.has_value());
  awaitBounded(w.controller->refresh());
  w.settle();
  EXPECT_FALSE(inContext());
  ASSERT_TRUE(w.confirm(*begun).has_value());
  EXPECT_TRUE(inContext());
  // And the rest of the tip is quoted again.
  const std::optional<OriginalCashRefundQuote> again =
      awaitBounded(w.controller->quoteRefundCash(w.state().snapshot->views().front(), Json::array(),
                                                 w.generation(), QStringLiteral("S-1"), 200));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->tipAmountMinor(), 200);
}

// The core answers late while the refund's transaction is open: the binding, the barrier and the
// automatic print's checks read through their own handles, so the refund and its ticket come.
TEST(OriginalControllerCashRefund, ALateCoreDoesNotStallTheRefundsOwnChecks) {
  PrintControllerWorld w;
  const OriginalBusinessOrderView view = w.shown();
  ASSERT_FALSE(view.fields().refundLines.isEmpty());
  const std::optional<OriginalCashRefundQuote> quoted = awaitBounded(w.controller->quoteRefundCash(
      view, Json::array({pick(view.fields().refundLines.front().lineKey, "1.0000")}),
      w.generation(), QStringLiteral("S-1"), 0));
  ASSERT_TRUE(quoted.has_value());
  ASSERT_TRUE(quoted->requiresCorrection());
  FiscalCoreDouble& core = *w.journal.f.world().core;
  const std::size_t before = core.calls().size();
  answerLate(core, {FiscalCoreOp::verifyOfflineGrant, FiscalCoreOp::verifyOriginalRecord,
                    FiscalCoreOp::planCashRefund, FiscalCoreOp::prepareRecord,
                    FiscalCoreOp::captureIssueTime});
  ASSERT_TRUE(awaitBounded(w.controller->refundCash(w.shown(), *quoted, kReason)));
  EXPECT_TRUE(calledSince(core, before, FiscalCoreOp::prepareRecord));
  ASSERT_TRUE(w.controller->lastRefundKey().has_value());
  const QString correction = handWrittenDocumentReference(*w.controller->lastRefundKey());
  EXPECT_EQ(w.journal.f.world().text(
                QStringLiteral("SELECT count(*) || '' FROM pos_business_refunds WHERE "
                               "fiscal_operation_key = ?"),
                {correction}),
            QStringLiteral("1"));
  // The credit note went to the printer once, its print waiting for the paper's inspection.
  ASSERT_TRUE(w.printer.waitForClosed(1));
  EXPECT_EQ(w.printer.jobs().size(), 1);
  EXPECT_EQ(
      w.journal.f.world().text(
          QStringLiteral("SELECT state FROM pos_fiscal_print_intents WHERE operation_key = ?"),
          {correction}),
      QStringLiteral("unknown"));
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
