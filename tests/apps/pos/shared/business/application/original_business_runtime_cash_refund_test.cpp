// The runtime's refund of a cash advance over a real file with the fiscal core double and the
// service double over TLS on 127.0.0.1: an open order of the double's terminal with one advance
// of EUR 10.00. A first attempt asks the service which protocol the refund is recorded under, on
// the pairing's own server only; a repeated one finds its journalled operation and asks nothing.
// The refund's key is the one the JSON written here by hand gives.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/application/original_cash_refund_operations.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/application/double_terminal_runtime.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/sevilla_issuer_grant.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/fiscal/fiscal_core_late_answers.h"
#include "tests/support/original_business/original_business_runtime_factory.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test::runtime_cash_refund_test {
namespace {

// The quote, the hand-written key and the refund call all have to name this same payment, or the
// refund would not match its quote.
const QString kAdvance = QStringLiteral("01JAQZ0000000000000000PAY1");
// The reason is part of the refund's key, so the restarted parent in the kill test must pass the
// same text as its child. handKey pastes it into JSON unescaped, so it must hold no quotes,
// backslashes or control characters.
const QString kReason = QStringLiteral("Guest changed the order");
const QString kOk = QStringLiteral("ok");
// One case below strips this header from the service's answer, and the refund must then fail after
// its single question.
const char kAdvanceRefundHeader[] = "x-quorvane-offline-cash-prepayment-refund-protocol";

// Hashes the UTF-8 bytes and gives 64 lowercase hex digits; another encoding or letter case would
// give a different key.
QString sha256Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The text repositoryOutcome gives for a failed call: the exception's type, a colon and its
// message.
QString stateText(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// An open order of the double's terminal with one advance of EUR 10.00 on the open shift S-1,
// the runtime over its file paired to the double.
class AdvanceRefundRuntimeWorld {
 public:
  // The double must be listening already, because baseUrl() is read here and flows into the scope,
  // the pairing and the online scope. The three agree on origin, restaurant and terminal, so a
  // test can break one of them and know what caused the refusal.
  explicit AdvanceRefundRuntimeWorld(PosServiceDouble& service)
      : service(service),
        origin(service.baseUrl()),
        journal([](FiscalTestGrant& grant) { sevillaIssuerGrant(grant); },
                originalRuntimeScope(origin)),
        factory(journal, false),
        pairing(origin, kRuntimeRestaurantId, PosServiceDouble::kTerminalId),
        online(OriginalBusinessRuntimeFactory::kSubmissionScope,
               OriginalBusinessRuntimeFactory::kCommandScope, origin, kRuntimeRestaurantId,
               PosServiceDouble::kTerminalId) {
    const LocalFiscalScope& scope = journal.scope();
    // The identity row carries the generation of the journal's own scope, the value probePath()
    // also puts into the URL it counts.
    journal.world().sql(
        QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        {scope.installationGeneration()});
    bindDoubleTerminal(journal, pairing, service);
    // The order of these steps matters: the shift is opened first, and the advance is collected on
    // the order created just before it.
    journal.openShift();
    order = journal.createOrder();
    JournalAdvance advance;
    journal.collectCashPrepayment(order, advance);
    // Moves the core's clock on, so that quotes and refunds fall later than the collected advance.
    journal.world().core->clock().advance(60000);
    makeRuntime();
  }

  // Builds the runtime from the matching fields, after `change` has altered them. A second call
  // replaces the runtime over the same journal and file, so a quote taken from the earlier runtime
  // can be confirmed against the new one.
  void makeRuntime(const std::function<void(OriginalBusinessRuntimeFields&)>& change = {}) {
    OriginalBusinessRuntimeFields fields = doubleTerminalFields(factory, journal, pairing, online);
    if (change) change(fields);
    runtime = std::make_shared<OriginalBusinessRuntime>(std::move(fields), factory.parts());
  }

  // The defaults give the client that the pairing accepts. The refusal cases change one argument
  // at a time, so each refusal has a single cause.
  PosApiClient client(const QString& baseUrl = QString(),
                      const QString& terminalId = QString::number(PosServiceDouble::kTerminalId),
                      const QString& staffToken = QStringLiteral("staff-token")) const {
    return doubleTerminalClient(service, origin, baseUrl, terminalId, staffToken);
  }

  qint64 billVersion() {
    // Appending '' turns the integer into text for text(), and toLongLong() turns it back. There
    // is no WHERE clause, so this counts on the file holding a single bill.
    return journal.world()
        .text(QStringLiteral("SELECT version || '' FROM pos_business_bills"))
        .toLongLong();
  }
  // The content hash the advance was journalled with. It goes into the quote, the key and the
  // refund, and reading it from the operation's payload ties all three to the recorded payment. It
  // relies on the advance being the file's one payment.cash operation.
  QString digest() {
    return journal.world().text(
        QStringLiteral("SELECT json_extract(payload_json, '$.facts.source_content_sha256') FROM "
                       "pos_business_operations WHERE operation_type = 'payment.cash'"));
  }
  // Amounts are in minor units: the default 300 is EUR 3.00 of the EUR 10.00 advance, without a
  // tip. The bill version and digest are read from the file at each call, whereas refund() later
  // sends the version held in the quote.
  OriginalCashPrepaymentRefundQuote quote(qint64 meal = 300, qint64 tip = 0) {
    return awaitBounded(runtime->quoteCashPrepaymentRefund(billVersion(), meal, kAdvance,
                                                           QStringLiteral("S-1"), digest(), tip));
  }
  // The advance refund key of the quote and reason, its JSON written out by hand.
  QString handKey(const OriginalCashPrepaymentRefundQuote& quoted, const QString& reason) {
    // The hash covers this exact text, so member order, the absence of spaces and the unquoted
    // bill_version all count: version 4 must appear as "bill_version":4 and not as "4". A change
    // in the runtime's own encoding shows up here as a refused or differently keyed refund.
    const QString text =
        QStringLiteral("{\"scope\":\"") + journal.scope().scopeKey() +
        QStringLiteral("\",\"payment\":\"") + kAdvance + QStringLiteral("\",\"bill_version\":") +
        QString::number(quoted.expectedVersion()) +
        QStringLiteral(",\"executing_shift\":\"S-1\",\"source_content_sha256\":\"") + digest() +
        QStringLiteral("\",\"quote_fingerprint\":\"") + quoted.quoteFingerprint() +
        QStringLiteral("\",\"reason\":\"") + reason + QStringLiteral("\"}");
    // The prefix has 15 characters and the hash 64, so a key is 79 characters long.
    return QStringLiteral("advance-refund-") + sha256Hex(text);
  }
  // The refund of the quote under the hand-made key, through `given` (none: the double's own).
  QString refund(const OriginalCashPrepaymentRefundQuote& quoted,
                 const std::optional<PosApiClient>& given = std::nullopt) {
    const QString key = handKey(quoted, kReason);
    // Success becomes "ok" and a failure its type and message, so tests compare one string. The
    // correction key is derived from the refund key and from whether the quote requires a
    // correction; the refund number is the key with "-refund" appended.
    return repositoryOutcome([&] {
      awaitBounded(runtime->refundCashPrepayment(
          given.value_or(client()), quoted.quoteFingerprint(), quoted.expectedVersion(),
          originalRefundKeyValues(key, quoted.requiresCorrection()).correctionKey,
          quoted.mealAmountMinor(), key, kAdvance, kReason, key + QStringLiteral("-refund"),
          QStringLiteral("S-1"), digest(), quoted.projection().tipAmountMinor()));
    });
  }

  // The address of the protocol question, holding this installation's generation. Requests to
  // other paths do not count as probes.
  QString probePath() const {
    return QStringLiteral("/v2/pos/android-fiscal-installations/") +
           journal.scope().installationGeneration() + QStringLiteral("/issuance-status");
  }
  // Counts since the double was created, not since the last call: 0 means the refund was refused
  // before asking, 1 that it asked once.
  int probes() const { return static_cast<int>(service.requestsTo(probePath()).size()); }
  // Gives the row count, a colon, then key, amount, meal and tip of each refund, parted by '|'.
  // One refund of 300 without tip reads "1:<key> 300 300 0". Over no rows group_concat is NULL,
  // which would make the whole text NULL; coalesce turns that into "0:".
  QString refunds() {
    return journal.world().text(QStringLiteral(
        "SELECT COUNT(*) || ':' || coalesce(group_concat(operation_key || ' ' || amount_minor || ' "
        "' || meal_amount_minor || ' ' || tip_amount_minor, '|'), '') FROM pos_business_refunds"));
  }
  // The same form for the cash hand-out: one action per row with its refund's key and state, and
  // "0:" when there is none.
  QString deliveries() {
    return journal.world().text(QStringLiteral(
        "SELECT COUNT(*) || ':' || coalesce(group_concat(refund_operation_key || ' ' || state, "
        "'|'), '') FROM pos_cash_delivery_actions"));
  }

  PosServiceDouble& service;
  // Members are initialised in the order they are declared, and journal, pairing and online are
  // built from origin, factory from journal. Moving origin below them would have them read an
  // unconstructed string.
  QString origin;
  BusinessJournalFixture journal;
  OriginalBusinessRuntimeFactory factory;
  FiscalPairingContext pairing;
  OriginalBusinessOnlineScope online;
  MutationOrder order;
  // Declared last, so this reference is released before the factory and journal it was built from.
  std::shared_ptr<OriginalBusinessRuntime> runtime;
};

class AdvanceRefundRuntime : public ::testing::Test {
 protected:
  // Port 0 asks for any free port and a result of 0 means listening failed. The assertion then
  // keeps the test body from running, so no world is built on a double without an address.
  void SetUp() override { ASSERT_NE(service.listenTls(0), 0); }
  PosServiceDouble service;
};

// Both refunds use one quote, so they carry the same key. The rows are compared as whole strings,
// which catches a second refund as well as a changed amount.
TEST_F(AdvanceRefundRuntime, AFirstRefundAsksTheServiceOnceAndARepeatedOneNothing) {
  AdvanceRefundRuntimeWorld w(service);
  const OriginalCashPrepaymentRefundQuote quoted = w.quote(300, 0);
  EXPECT_EQ(quoted.mealAmountMinor(), 300);
  const QString key = w.handKey(quoted, kReason);
  EXPECT_EQ(w.refund(quoted), kOk);
  EXPECT_EQ(w.probes(), 1);
  const QString refunded = QStringLiteral("1:") + key + QStringLiteral(" 300 300 0");
  EXPECT_EQ(w.refunds(), refunded);
  EXPECT_EQ(w.deliveries(), QStringLiteral("1:") + key + QStringLiteral(" not_started"));
  // The same confirmation again: the journalled operation answers, the service is not asked.
  EXPECT_EQ(w.refund(quoted), kOk);
  // The count is cumulative, so still 1 means that the second refund sent no question.
  EXPECT_EQ(w.probes(), 1);
  EXPECT_EQ(w.refunds(), refunded);
  EXPECT_EQ(w.deliveries(), QStringLiteral("1:") + key + QStringLiteral(" not_started"));
}

// A wrong client is refused before any request, hence 0 probes; a missing header can only be
// noticed in the answer, hence 1. In both situations no refund and no delivery action may be left
// behind.
TEST_F(AdvanceRefundRuntime, OnlyThePairingsServerIsAskedAndItsProtocolIsRequired) {
  struct Case {
    const char* name;
    std::function<PosApiClient(AdvanceRefundRuntimeWorld&)> client;
    bool dropHeader;
    QString outcome;
    int probes;
  };
  // The four client mismatches share this text, so only the trace with the case's name tells them
  // apart when one fails.
  const QString server = stateText("Current advance refund protocol server differs");
  const QString port = QString::number(QUrl(service.baseUrl()).port());
  const Case cases[] = {
      {"a base URL with a path",
       [](AdvanceRefundRuntimeWorld& w) { return w.client(w.origin + QStringLiteral("/v2")); },
       false, server, 0},
      {"another host",
       [port](AdvanceRefundRuntimeWorld& w) {
         return w.client(QStringLiteral("https://localhost:") + port);
       },
       false, server, 0},
      {"another terminal",
       [](AdvanceRefundRuntimeWorld& w) { return w.client(QString(), QStringLiteral("99")); },
       false, server, 0},
      {"no staff token",
       [](AdvanceRefundRuntimeWorld& w) {
         return w.client(QString(), QString::number(PosServiceDouble::kTerminalId), QString());
       },
       false, server, 0},
      {"no protocol header", [](AdvanceRefundRuntimeWorld& w) { return w.client(); }, true,
       stateText("Server advance refund protocol unavailable"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own double and file, so probe counts start at 0 and a scripted answer does
    // not reach the next case.
    PosServiceDouble own;
    ASSERT_NE(own.listenTls(0), 0);
    AdvanceRefundRuntimeWorld w(own);
    if (c.dropHeader) {
      PosDoubleAnswerScript script;
      // The header is scripted as absent, so the question still reaches the double and is counted.
      script.headers = {{kAdvanceRefundHeader, PosDoubleHeaderForm::absent,
                         "offline-original-cash-prepayment-refund.v1"}};
      own.scriptAnswer("GET", QStringLiteral(".*/issuance-status"), script);
    }
    // The quote takes no client, so it succeeds in every case and the outcome below belongs to the
    // refund alone.
    const OriginalCashPrepaymentRefundQuote quoted = w.quote();
    const QString before = w.refunds();
    EXPECT_EQ(w.refund(quoted, c.client(w)), c.outcome);
    EXPECT_EQ(w.probes(), c.probes);
    EXPECT_EQ(w.refunds(), before);
    EXPECT_EQ(w.deliveries(), QStringLiteral("0:"));
  }
}

TEST_F(AdvanceRefundRuntime, AnOnlineScopeOfAnotherTerminalIsRefusedBeforeAnyQuestion) {
  AdvanceRefundRuntimeWorld w(service);
  const OriginalCashPrepaymentRefundQuote quoted = w.quote();
  // The first runtime has already given a valid quote. The new one keeps the pairing's terminal
  // but gets an online scope for terminal 99, so the two disagree.
  w.makeRuntime([&](OriginalBusinessRuntimeFields& fields) {
    fields.onlineScope = OriginalBusinessOnlineScope(
        OriginalBusinessRuntimeFactory::kSubmissionScope,
        OriginalBusinessRuntimeFactory::kCommandScope, w.origin, kRuntimeRestaurantId, 99);
  });
  // The client is the pairing's own here, so the refusal comes from the runtime's fields. A fresh
  // quote is refused with the same text.
  EXPECT_EQ(w.refund(quoted), stateText("Actual advance refund pairing required"));
  EXPECT_EQ(repositoryOutcome([&] { w.quote(); }),
            stateText("Actual advance refund pairing required"));
  EXPECT_EQ(w.probes(), 0);
  EXPECT_EQ(w.refunds(), QStringLiteral("0:"));
}

// The core answers late while the advance refund's transaction is open: its binding, barrier and
// business authority read through that transaction, so the refund ends with its records.
TEST_F(AdvanceRefundRuntime, ALateCoreDoesNotStallTheRefundsOwnChecks) {
  AdvanceRefundRuntimeWorld w(service);
  const OriginalCashPrepaymentRefundQuote quoted = w.quote(300, 0);
  // The correction key is dereferenced just below and its record is counted at the end, so the
  // test needs a quote that requires a correction.
  ASSERT_TRUE(quoted.requiresCorrection());
  const QString key = w.handKey(quoted, kReason);
  const QString correction = *originalRefundKeyValues(key, true).correctionKey;
  const QString records =
      QStringLiteral("SELECT count(*) || '' FROM pos_fiscal_records WHERE operation_key = ?");
  FiscalCoreDouble& core = *w.journal.world().core;
  // Marks the end of the calls made by the setup and the quote, so that calledSince looks only at
  // those of the refund.
  const std::size_t before = core.calls().size();
  // Set after the quote, so the delays apply to the refund. They cover the checks of grant and
  // record as well as the planning and preparing of the correction.
  answerLate(core, {FiscalCoreOp::verifyOfflineGrant, FiscalCoreOp::verifyOriginalRecord,
                    FiscalCoreOp::planCashPrepaymentRefund, FiscalCoreOp::prepareRecord,
                    FiscalCoreOp::captureIssueTime});
  EXPECT_EQ(w.refund(quoted), kOk);
  // Shows that the refund really went through a delayed call; without this, "ok" could come from a
  // path that did not meet the late core.
  EXPECT_TRUE(calledSince(core, before, FiscalCoreOp::prepareRecord));
  EXPECT_EQ(w.refunds(), QStringLiteral("1:") + key + QStringLiteral(" 300 300 0"));
  EXPECT_EQ(w.deliveries(), QStringLiteral("1:") + key + QStringLiteral(" not_started"));
  // Exactly one fiscal record stands under the correction key, so the delays neither lost nor
  // doubled it.
  EXPECT_EQ(w.journal.world().text(records, {correction}), QStringLiteral("1"));
}

// ---- A refund killed after its commit ----

// What the child confirmed, for the parent to confirm again: written beside its file.
const char kKilledRefundArgs[] = "killed-refund.json";

// SQLite's own path of the open main database, which the child reports so that the parent can
// adopt the file.
QString killedFile(BusinessJournalFixture& f) {
  return f.world().text(
      QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
}

// The child: one unit of the sale's widest line refunded through the runtime, its key derived
// from the quote and the reason, then killed once the refund has committed and printed.
TEST(OriginalRuntimeCashRefundKill, DISABLED_ChildRefundsUntilKilled) {
  // The parent builds its world with the same arguments. The scope is part of the key, so a
  // different scope there would not find this refund.
  CashRefundWorld sale(0, originalRuntimeScope());
  OriginalBusinessRuntimeFactory factory(sale.f);
  const auto runtime = factory.make();
  const qint64 version =
      sale.f.world()
          .text(
              QStringLiteral("SELECT version || '' FROM pos_business_bills WHERE bill_no = 'B-1'"))
          .toLongLong();
  // One unit, written as a decimal string with four places.
  const Json selections =
      Json::array({{{"line_key", sale.line().at("line_key")}, {"quantity", "1.0000"}}});
  const OriginalCashRefundQuote quote = awaitBounded(runtime->quoteCashRefund(
      version, QStringLiteral("P-1"), selections, QStringLiteral("S-1"), 0));
  const QString key =
      originalCashRefundOperationKey(sale.f.scope().scopeKey(), QStringLiteral("op-pay-P-1"),
                                     QStringLiteral("P-1"), quote, kReason);
  // The correction key is dereferenced when the arguments are written, so this sale's quote has to
  // require a correction.
  const OriginalRefundKeyValues values = originalRefundKeyValues(key, quote.requiresCorrection());
  const Json args{
      {"key", key.toStdString()},           {"fingerprint", quote.quoteFingerprint().toStdString()},
      {"version", quote.expectedVersion()}, {"correction", values.correctionKey->toStdString()},
      {"meal", quote.mealAmountMinor()},    {"selections", quote.selections()}};
  // Written and closed before the refund starts, so the parent finds a complete file whenever the
  // kill comes. The parent reads it from the folder it passed to killFiscalChild, so the child's
  // temporary directory has to be that folder.
  QFile out(QDir::temp().filePath(QString::fromLatin1(kKilledRefundArgs)));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(QByteArray::fromStdString(args.dump()));
  out.close();
  // The wait ends once the refund has completed, and only then is the kill point reached; the
  // order of these two calls is what places the kill after the commit.
  awaitBounded(runtime->refundCash(quote.quoteFingerprint(), quote.expectedVersion(),
                                   values.correctionKey, quote.mealAmountMinor(), key,
                                   QStringLiteral("P-1"), kReason, values.refundNo,
                                   quote.selections(), QStringLiteral("S-1"), 0));
  awaitFiscalKill(killedFile(sale.f));
}

TEST(OriginalRuntimeCashRefundKill, AKilledRefundIsFoundAgainUnderItsKeyAndNeverPaidTwice) {
  QTemporaryDir folder;
  // An empty file name means the child did not reach its kill point, and its output then explains
  // why.
  const FiscalKilledChild killed = killFiscalChild(
      QStringLiteral("OriginalRuntimeCashRefundKill.DISABLED_ChildRefundsUntilKilled"),
      folder.path(), {});
  ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
  QFile in(QDir(folder.path()).filePath(QString::fromLatin1(kKilledRefundArgs)));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const Json args = Json::parse(in.readAll().toStdString());
  const QString key = QString::fromStdString(args.at("key").get<std::string>());

  CashRefundWorld sale(0, originalRuntimeScope());
  // Replaces the new world's database with the one the child left, so everything read from here on
  // is what survived the kill.
  sale.f.world().adopt(killed.file);
  sale.f.world().core->clock().advance(60000);
  // Both arguments are pasted into the SQL as they stand, which lets callers pass an expression as
  // the column and a table name followed by a WHERE clause. Use it with literals only.
  const auto rows = [&sale](const char* table, const char* keyColumn) {
    return sale.f.world().text(QStringLiteral("SELECT COUNT(*) || ':' || coalesce(group_concat(") +
                               QLatin1String(keyColumn) + QStringLiteral(", '|'), '') FROM ") +
                               QLatin1String(table));
  };
  // Checked before the repeat as well as after it, so a refund lost in the kill is not mistaken
  // for one that the repeat recorded.
  const QString refunded = QStringLiteral("1:") + key;
  EXPECT_EQ(rows("pos_business_refunds", "operation_key"), refunded);
  EXPECT_EQ(rows("pos_cash_delivery_actions", "refund_operation_key || ' ' || state"),
            refunded + QStringLiteral(" not_started"));

  // The same confirmation after the restart: the recorded refund, nothing paid again.
  OriginalBusinessRuntimeFactory factory(sale.f, false);
  const auto runtime = factory.make();
  // The confirmation is rebuilt from the child's saved values, without a new quote: the key,
  // fingerprint, version and selections must be those of the first attempt for it to count as the
  // same refund.
  const POSBusinessRefund again = awaitBounded(runtime->refundCash(
      QString::fromStdString(args.at("fingerprint").get<std::string>()),
      args.at("version").get<qint64>(),
      QString::fromStdString(args.at("correction").get<std::string>()),
      args.at("meal").get<qint64>(), key, QStringLiteral("P-1"), kReason,
      key + QStringLiteral("-refund"), args.at("selections"), QStringLiteral("S-1"), 0));
  EXPECT_EQ(again.operationKey, key);
  EXPECT_EQ(again.refundNo, key + QStringLiteral("-refund"));
  // The same count and key as before the repeat; a second payment would read "2:" with both keys.
  EXPECT_EQ(rows("pos_business_refunds", "operation_key"), refunded);
  EXPECT_EQ(rows("pos_cash_delivery_actions", "refund_operation_key || ' ' || state"),
            refunded + QStringLiteral(" not_started"));
  // The journal also holds a single refund.cash operation, so the repeat was answered from it and
  // added none.
  EXPECT_EQ(rows("pos_business_operations WHERE operation_type = 'refund.cash'", "operation_key"),
            refunded);
}

}  // namespace
}  // namespace pos::test::runtime_cash_refund_test
