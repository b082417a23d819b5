// The cashier's two delivery steps and the seal's delivery check over a real file with the fiscal
// core double: a sale of the terminal's own acts refunded as the refund act writes it, the
// delivery row created inside a refund transaction, the steps timed by a stepped wall clock.
// Every refusal leaves the delivery row as it was.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "tests/apps/pos/shared/business/data/business_kill_trigger.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_seal_sources.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const QString kStepAttempt = QStringLiteral("pos-cash-delivery-attempt1");
const QString kStepOk = QStringLiteral("ok");
const QString kStepPending = QStringLiteral(
    "OriginalCashDeliveryPending: Cash delivery needs reconciliation before another refund, "
    "closure or handover");

QString stepState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// The sale O-1 / P-1 of the terminal's acts and its refunds; `now` is the steps' wall clock.
struct DeliveryStepWorld {
  BusinessJournalFixture f{replacementSaleGrant};
  QDateTime now;

  DeliveryStepWorld() { makeReplacementSale(f); }

  LocalBusinessRepository frame() {
    return LocalBusinessRepository(f.fiscal(), f.world().database, nullptr, [this] { return now; });
  }
  // A one-unit refund by the refund act, the clock a second after it; its journal key.
  QString refund(const std::string& number) {
    const QString key = refundReplacementSaleUnit(f, number);
    now = QDateTime::fromMSecsSinceEpoch(f.row(key).occurredAtMillis + 1000, Qt::UTC);
    return key;
  }
  // The delivery row as the refund's transaction creates it.
  void create(const QString& key) {
    LocalBusinessRepository repository = frame();
    const LocalFiscalScope scope = f.scope();
    const POSBusinessOperation entry = f.row(key);
    std::function<QCoro::Task<OriginalCashDeliveryAction>(PosTransaction&)> body =
        [&repository, scope, entry](PosTransaction& transaction) {
          return repository.cashDeliveryRecovery().initialiseCashDelivery(scope, entry,
                                                                          &transaction);
        };
    awaitTask(f.world().database->transaction(nullptr, std::move(body)));
  }
  QString row(const QString& key) {
    return f.world().text(
        QStringLiteral("SELECT state || '|' || revision || '|' || COALESCE(active_attempt_key, "
                       "'NULL') || '|' || updated_at_millis || '|' || history_json FROM "
                       "pos_cash_delivery_actions WHERE refund_operation_key = ?"),
        {key});
  }
  // The step's outcome; a refusal must write nothing.
  QString step(bool begin, const QString& key, qint64 revision,
               const QString& attempt = kStepAttempt,
               std::optional<OriginalCashDeliveryView>* answer = nullptr) {
    const QString before = f.contents();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository repository = frame();
      const OriginalCashDeliveryView view =
          begin ? awaitTask(repository.cashDeliveryRecovery().beginCashDelivery(f.scope(), attempt,
                                                                                revision, key))
                : awaitTask(repository.cashDeliveryRecovery().confirmCashDelivery(
                      f.scope(), attempt, revision, key));
      if (answer) *answer = view;
    });
    if (outcome != kStepOk) {
      EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    }
    return outcome;
  }
  QString begin(const QString& key, qint64 revision = 1, const QString& attempt = kStepAttempt,
                std::optional<OriginalCashDeliveryView>* answer = nullptr) {
    return step(true, key, revision, attempt, answer);
  }
  QString confirm(const QString& key, qint64 revision = 2, const QString& attempt = kStepAttempt,
                  std::optional<OriginalCashDeliveryView>* answer = nullptr) {
    return step(false, key, revision, attempt, answer);
  }
  void later(qint64 millis = 1000) { now = now.addMSecs(millis); }
};

TEST(OriginalCashDeliverySteps, BeginAndConfirmMoveTheDeliveryOnceEach) {
  DeliveryStepWorld w;
  const QString key = w.refund("1");
  const qint64 refundAt = w.f.row(key).occurredAtMillis;
  w.create(key);
  EXPECT_TRUE(w.row(key).startsWith(QStringLiteral("not_started|1|NULL|") +
                                    QString::number(refundAt) + u'|'));

  std::optional<OriginalCashDeliveryView> view;
  ASSERT_EQ(w.begin(key, 1, kStepAttempt, &view), kStepOk);
  ASSERT_TRUE(view && view->action());
  EXPECT_TRUE(view->started());
  EXPECT_EQ(view->action()->state(), OriginalCashDeliveryState::unknown);
  EXPECT_EQ(view->action()->revision(), 2);
  EXPECT_EQ(view->refund().refundNo, QStringLiteral("R-1"));
  const qint64 startedAt = refundAt + 1000;
  EXPECT_EQ(view->action()->updatedAtMillis(), startedAt);
  EXPECT_EQ(view->action()->events().back().type(), QStringLiteral("started"));
  EXPECT_EQ(view->action()->events().back().occurredAtMillis(), startedAt);
  const QString unknown = w.row(key);
  EXPECT_TRUE(unknown.startsWith(QStringLiteral("unknown|2|") + kStepAttempt + u'|' +
                                 QString::number(startedAt) + u'|'));

  // The same attempt again answers the stored row, now not as a first begin; after the shift
  // closed too, since only a first begin needs the open shift.
  w.later();
  ASSERT_EQ(w.begin(key, 1, kStepAttempt, &view), kStepOk);
  EXPECT_FALSE(view->started());
  EXPECT_EQ(view->action()->state(), OriginalCashDeliveryState::unknown);
  EXPECT_EQ(w.row(key), unknown);
  w.f.closeShift("S-1");
  ASSERT_EQ(w.begin(key, 1, kStepAttempt, &view), kStepOk);
  EXPECT_FALSE(view->started());
  EXPECT_EQ(w.row(key), unknown);

  // Confirmed under the same attempt, at the clock's time; a repeat answers the stored row.
  w.later(500);
  ASSERT_EQ(w.confirm(key, 2, kStepAttempt, &view), kStepOk);
  EXPECT_FALSE(view->started());
  EXPECT_EQ(view->action()->state(), OriginalCashDeliveryState::confirmed);
  EXPECT_EQ(view->action()->revision(), 3);
  EXPECT_EQ(view->action()->updatedAtMillis(), startedAt + 1500);
  const QString confirmed = w.row(key);
  EXPECT_TRUE(confirmed.startsWith(QStringLiteral("confirmed|3|") + kStepAttempt + u'|'));
  w.later();
  EXPECT_EQ(w.confirm(key), kStepOk);
  EXPECT_EQ(w.row(key), confirmed);
  // The history holds the three events in order, each with its own time.
  const Json history = readFiscalJson(view->action()->historyJson());
  ASSERT_EQ(history.at("events").size(), 3u);
  EXPECT_EQ(history.at("events").at(0).at("type"), "created");
  EXPECT_EQ(history.at("events").at(1).at("type"), "started");
  EXPECT_EQ(history.at("events").at(2).at("type"), "confirmed");
  EXPECT_EQ(history.at("events").at(2).at("occurred_at_millis"), startedAt + 1500);
}

TEST(OriginalCashDeliverySteps, RefusesEachStepItMustNotTake) {
  DeliveryStepWorld w;
  const QString key = w.refund("1");
  // Outside a refund transaction the row is never created.
  EXPECT_EQ(repositoryOutcome([&] {
              LocalBusinessRepository repository = w.frame();
              awaitTask(repository.cashDeliveryRecovery().initialiseCashDelivery(
                  w.f.scope(), w.f.row(key), nullptr));
            }),
            stepState("New cash delivery must share the refund transaction"));
  // Without a delivery row there is nothing to begin.
  EXPECT_EQ(w.begin(key), stepState("Original cash delivery evidence missing"));
  w.create(key);

  struct Case {
    const char* name;
    TestFunction<void(DeliveryStepWorld&)> change;
    TestFunction<QString(DeliveryStepWorld&)> call;
    QString expected;
  };
  const QString stale = stepState("Stale or different original cash delivery transition");
  const Case cases[] = {
      {"confirm before begin", {}, [&](DeliveryStepWorld& s) { return s.confirm(key); }, stale},
      {"begin from another revision",
       {},
       [&](DeliveryStepWorld& s) { return s.begin(key, 2); },
       stale},
      {"begin with the clock stepped back", [](DeliveryStepWorld& s) { s.later(-1001); },
       [&](DeliveryStepWorld& s) { return s.begin(key); }, stale},
      {"a first begin on a closed shift", [](DeliveryStepWorld& s) { s.f.closeShift("S-1"); },
       [&](DeliveryStepWorld& s) { return s.begin(key); },
       stepState("Own local shift is missing or already closed")},
      {"an attempt key that is no local reference",
       {},
       [&](DeliveryStepWorld& s) { return s.begin(key, 1, QStringLiteral("attempt 1")); },
       stepState("Invalid local fiscal reference")},
      {"another employee's refund",
       [](DeliveryStepWorld& s) {
         s.f.world().staffReader = [] { return QStringLiteral("S002"); };
       },
       [&](DeliveryStepWorld& s) { return s.begin(key); },
       stepState("Own original cash refund required")},
  };
  for (const Case& c : cases) {
    DeliveryStepWorld s;
    const QString k = s.refund("1");
    ASSERT_EQ(k, key);
    s.create(k);
    const QString before = s.row(k);
    if (c.change) c.change(s);
    EXPECT_EQ(c.call(s), c.expected) << c.name;
    EXPECT_EQ(s.row(k), before) << c.name;
  }

  // Begun: another attempt, a stale revision or an earlier time are refused by the journal.
  ASSERT_EQ(w.begin(key), kStepOk);
  const QString unknown = w.row(key);
  EXPECT_EQ(w.begin(key, 1, QStringLiteral("pos-cash-delivery-attempt2")),
            stepState("Original cash delivery replay differs"));
  EXPECT_EQ(w.confirm(key, 2, QStringLiteral("pos-cash-delivery-attempt2")), stale);
  EXPECT_EQ(w.confirm(key, 1), stale);
  w.later(-1);
  EXPECT_EQ(w.confirm(key), stale);
  w.later(1);
  EXPECT_EQ(w.row(key), unknown);
  // Another employee cannot confirm it.
  w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(w.confirm(key), stepState("Own original cash refund required"));
  w.f.world().staffReader = [] { return QStringLiteral("S001"); };
  EXPECT_EQ(w.row(key), unknown);
  EXPECT_EQ(w.confirm(key), kStepOk);
}

TEST(OriginalCashDeliverySteps, TheSourceReadChecksItsReaderAfterEveryRead) {
  DeliveryStepWorld w;
  const QString key = w.refund("1");
  w.create(key);
  ASSERT_EQ(w.begin(key), kStepOk);
  int asks = 0;
  int trueFor = 1000;
  const auto read = [&](std::optional<OriginalCashDeliveryView>* out = nullptr) {
    asks = 0;
    const QString before = w.f.contents();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository repository = w.frame();
      const OriginalCashDeliveryView view =
          awaitTask(repository.cashDeliveryRecovery().readCashDeliverySource(
              w.f.scope(), [&] { return ++asks <= trueFor; }, key));
      if (out) *out = view;
    });
    EXPECT_EQ(w.f.contents(), before);
    return outcome;
  };
  // Another employee reads it as history.
  w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  std::optional<OriginalCashDeliveryView> view;
  ASSERT_EQ(read(&view), kStepOk);
  ASSERT_TRUE(view && view->action());
  EXPECT_EQ(view->action()->state(), OriginalCashDeliveryState::unknown);
  EXPECT_EQ(view->refund().staffNo, QStringLiteral("S001"));
  const int every = asks;
  EXPECT_EQ(every, 4);
  for (trueFor = 0; trueFor < every; ++trueFor) {
    EXPECT_EQ(read(), stepState("Current cash delivery source reader changed")) << trueFor;
  }
  trueFor = 1000;
  EXPECT_EQ(
      repositoryOutcome([&] {
        LocalBusinessRepository repository = w.frame();
        awaitTask(repository.cashDeliveryRecovery().readCashDeliverySource(w.f.scope(), {}, key));
      }),
      stepState("Current cash delivery source reader changed"));
  EXPECT_EQ(repositoryOutcome([&] {
              LocalBusinessRepository repository = w.frame();
              awaitTask(repository.cashDeliveryRecovery().readCashDeliverySource(
                  w.f.scope(), [] { return true; }, QStringLiteral("op refund")));
            }),
            stepState("Invalid local fiscal reference"));
}

// ---- The seal's check ----

TEST(OriginalCashDeliverySteps, TheSealPassesOwnConfirmedDeliveriesWithoutTheFullScan) {
  DeliveryStepWorld w;
  const QString first = w.refund("1");
  w.create(first);
  w.later();
  ASSERT_EQ(w.begin(first), kStepOk);
  w.later();
  ASSERT_EQ(w.confirm(first), kStepOk);
  // The outcome and how often the core planned a refund again: the full scan proves every
  // refund's plan, the fast path reads only the deliveries.
  const auto precheck = [&](int* plans) {
    const std::size_t before = w.f.world().core->callsOf(FiscalCoreOp::planCashRefund).size();
    const QString contents = w.f.contents();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository repository = w.frame();
      awaitTask(
          repository.cashDeliveryRecovery().precheckBusinessSealCashDeliveryStatus(w.f.scope()));
    });
    EXPECT_EQ(w.f.contents(), contents);
    *plans =
        static_cast<int>(w.f.world().core->callsOf(FiscalCoreOp::planCashRefund).size() - before);
    return outcome;
  };
  int plans = -1;
  EXPECT_EQ(precheck(&plans), kStepOk);
  EXPECT_EQ(plans, 0);
  // Every refund another employee's: the full scan decides, and every delivery is confirmed.
  w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  EXPECT_EQ(precheck(&plans), kStepOk);
  EXPECT_GT(plans, 0);
  w.f.world().staffReader = [] { return QStringLiteral("S001"); };

  // One delivery unknown: the full scan finds it pending.
  const QString second = w.refund("2");
  w.create(second);
  EXPECT_EQ(precheck(&plans), kStepPending);
  EXPECT_GT(plans, 0);
  ASSERT_EQ(w.begin(second), kStepOk);
  EXPECT_EQ(precheck(&plans), kStepPending);

  // The seal asks the product's check before anything else of its prefix.
  std::unique_ptr<SqlLocalFiscalRepository> sealing =
      deliverySealRepository(w.f.world(), w.f.fiscal(), true);
  const QString authorizationNo = w.f.world().grant().authorization().authorizationNo();
  const QString before = w.f.contents();
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(sealing->businessSeal().prepareBusinessSeal(w.f.scope(), authorizationNo));
            }),
            kStepPending);
  EXPECT_EQ(w.f.contents(), before);
  w.later();
  ASSERT_EQ(w.confirm(second), kStepOk);
  EXPECT_EQ(precheck(&plans), kStepOk);
  EXPECT_EQ(plans, 0);
}

TEST(OriginalCashDeliverySteps, TheSealCheckReadsAtMostItsBoundOfRefunds) {
  DeliveryStepWorld w;
  fillCashDeliveryRefundRows(w.f.world(), 4097);
  const auto precheck = [&] {
    return repositoryOutcome([&] {
      LocalBusinessRepository repository = w.frame();
      awaitTask(
          repository.cashDeliveryRecovery().precheckBusinessSealCashDeliveryStatus(w.f.scope()));
    });
  };
  EXPECT_EQ(precheck(), stepState("Cash delivery history requires bounded recovery"));
  w.f.world().sql(QStringLiteral("DELETE FROM pos_business_refunds WHERE refund_no = 'R-4097'"));
  EXPECT_EQ(precheck(), stepState("Exact local business row required"));
}

// Refunds of S001 with their cash handed out (the sale's two units, by default), and the seal's
// check of them.
struct KeptSealCheckWorld : DeliveryStepWorld {
  std::vector<QString> keys;

  explicit KeptSealCheckWorld(int refunds = 2) {
    for (int n = 1; n <= refunds; ++n) handOut(std::to_string(n));
  }
  void handOut(const std::string& number) {
    const QString key = refund(number);
    create(key);
    later();
    EXPECT_EQ(begin(key), kStepOk);
    later();
    EXPECT_EQ(confirm(key), kStepOk);
    keys.push_back(key);
  }
  QString path() {
    return awaitTask(f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
  }
  QString precheck() {
    return repositoryOutcome([&] {
      LocalBusinessRepository repository = frame();
      awaitTask(
          repository.cashDeliveryRecovery().precheckBusinessSealCashDeliveryStatus(f.scope()));
    });
  }
  // The same check on a connection that keeps nothing: another connection's commit first.
  QString freshPrecheck() {
    PosSqlConnection other(path());
    other.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS kept_check_marks (n INTEGER)"));
    other.execute(QStringLiteral("INSERT INTO kept_check_marks VALUES (1)"));
    return precheck();
  }
};

// The check keeps how far its walk of own confirmed deliveries got; after each change of what
// it rests on, made through the same and through a second connection, it answers as a
// connection that kept nothing does, with the same text.
TEST(OriginalCashDeliverySteps, TheKeptSealCheckAnswersAsAFreshConnectionAfterEachChange) {
  struct Case {
    const char* name;
    std::vector<const char*> sql;  // %2 is the second refund's key
    const char* reader = "S001";
  };
  const std::vector<Case> cases = {
      {"nothing changed", {}},
      {"a delivery back to unknown",
       {"UPDATE pos_cash_delivery_actions SET state = 'unknown', revision = 2 WHERE "
        "refund_operation_key = "
        "'%2'"}},
      {"a delivery deleted",
       {"DELETE FROM pos_cash_delivery_actions WHERE refund_operation_key = '%2'"}},
      {"a byte of a refund's payload",
       {"UPDATE pos_business_operations SET payload_json = replace(payload_json, '\"EUR\"', "
        "'\"EUS\"') WHERE operation_key = '%2'"}},
      {"a refund recorded by a colleague",
       {"UPDATE pos_business_operations SET staff_no = 'S002' WHERE operation_key = '%2'"}},
      {"a refund row deleted", {"DELETE FROM pos_business_refunds WHERE operation_key = '%2'"}},
      {"a refund moved first in refund order",
       {"UPDATE pos_business_refunds SET refund_no = 'R-0' WHERE operation_key = '%2'"}},
      {"a refund row added without its delivery",
       {"CREATE TEMP TABLE kept_refund AS SELECT * FROM pos_business_refunds WHERE "
        "operation_key = '%2'",
        "UPDATE kept_refund SET refund_no = 'R-9', operation_key = 'op-refund-R-9'",
        "INSERT INTO pos_business_refunds SELECT * FROM kept_refund", "DROP TABLE kept_refund"}},
      {"a refund row added first in refund order",
       {"CREATE TEMP TABLE kept_refund AS SELECT * FROM pos_business_refunds WHERE "
        "operation_key = '%2'",
        "UPDATE kept_refund SET refund_no = 'R-00', operation_key = 'op-refund-R-00'",
        "INSERT INTO pos_business_refunds SELECT * FROM kept_refund", "DROP TABLE kept_refund"}},
      {"another employee signed in", {}, "S002"},
  };
  for (const Case& one : cases) {
    for (const bool second : {false, true}) {
      SCOPED_TRACE(std::string(one.name) + (second ? " (second connection)" : ""));
      KeptSealCheckWorld w;
      ASSERT_EQ(w.precheck(), kStepOk);
      ASSERT_EQ(w.precheck(), kStepOk);
      std::optional<PosSqlConnection> other;
      if (second) other.emplace(w.path());
      for (const char* text : one.sql) {
        const QString sql = QString::fromLatin1(text).replace(QStringLiteral("%2"), w.keys[1]);
        if (other)
          other->execute(sql);
        else
          w.f.world().sql(sql, {});
      }
      const QString reader = QString::fromLatin1(one.reader);
      w.f.world().staffReader = [reader] { return reader; };
      const std::string kept = w.precheck().toStdString();
      EXPECT_EQ(kept, w.freshPrecheck().toStdString());
      EXPECT_EQ(w.precheck().toStdString(), kept);
    }
  }
}

// A later check reads no delivery it proved before, and a refund added since is the only one it
// reads.
TEST(OriginalCashDeliverySteps, TheKeptSealCheckReadsOnlyTheDeliveriesAddedSince) {
  KeptSealCheckWorld w(1);
  const auto deliveriesRead = [&] {
    SqlStatementWatch watch(*w.f.world().database);
    EXPECT_EQ(w.precheck(), kStepOk);
    int reads = 0;
    for (const std::string& sql : watch.bound()) {
      if (sql.find("FROM \"pos_cash_delivery_actions\" WHERE scope_key") != std::string::npos)
        ++reads;
    }
    return reads;
  };
  EXPECT_EQ(deliveriesRead(), 1);
  EXPECT_EQ(deliveriesRead(), 0);
  w.handOut("2");
  EXPECT_EQ(deliveriesRead(), 1);
  EXPECT_EQ(deliveriesRead(), 0);
}

// ---- Killed steps ----

const char* const kStepKillPoint = "QUORVANE_DELIVERY_STEP_KILL_POINT";
const char* const kStepKillStep = "QUORVANE_DELIVERY_STEP_KILL_STEP";

// The child: a refund and its delivery row, then the step the parent names, killed right after
// its update inside the open transaction ("held") or after its commit ("committed").
TEST(OriginalCashDeliveryStepKill, DISABLED_ChildStepsUntilKilled) {
  const QByteArray point = qgetenv(kStepKillPoint);
  const QByteArray step = qgetenv(kStepKillStep);
  ASSERT_TRUE(point == "held" || point == "committed");
  ASSERT_TRUE(step == "begin" || step == "confirm");
  DeliveryStepWorld w;
  const QString key = w.refund("1");
  w.create(key);
  if (step == "confirm") {
    ASSERT_EQ(w.begin(key), kStepOk);
    w.later();
  }
  static const QString file =
      w.f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  if (point == "held") {
    armBusinessKillTrigger(*w.f.world().database, &file,
                           QStringLiteral("AFTER UPDATE ON pos_cash_delivery_actions"));
  }
  ASSERT_EQ(step == "begin" ? w.begin(key) : w.confirm(key), kStepOk);
  awaitFiscalKill(file);
}

TEST(OriginalCashDeliveryStepKill, AKilledStepLeavesTheOldOrTheNewRevisionAndAnswersAfter) {
  struct Case {
    const char* point;
    const char* step;
    const char* left;  // the state and revision the parent finds
  };
  const Case cases[] = {{"held", "begin", "not_started|1|"},
                        {"committed", "begin", "unknown|2|"},
                        {"held", "confirm", "unknown|2|"},
                        {"committed", "confirm", "confirmed|3|"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + c.step);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("OriginalCashDeliveryStepKill.DISABLED_ChildStepsUntilKilled"),
        folder.path(),
        {{QString::fromLatin1(kStepKillPoint), QString::fromLatin1(c.point)},
         {QString::fromLatin1(kStepKillStep), QString::fromLatin1(c.step)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();

    DeliveryStepWorld w;
    w.f.world().adopt(killed.file);
    w.f.world().core->clock().advance(60000);  // past the floor the child's acts left
    const QString key = QStringLiteral("op-refund-R-1");
    const QString left = w.row(key);
    ASSERT_TRUE(left.startsWith(QString::fromLatin1(c.left))) << left.toStdString();
    // The history holds exactly the events of the revision left.
    const Json history = readFiscalJson(left.section(u'|', 4));
    EXPECT_EQ(static_cast<qint64>(history.at("events").size()),
              QString::fromLatin1(c.left).section(u'|', 1, 1).toLongLong());

    // The same attempt again: taken now, or answered from the stored row.
    w.now = QDateTime::fromMSecsSinceEpoch(w.f.row(key).occurredAtMillis + 10000, Qt::UTC);
    const bool begin = QByteArray(c.step) == "begin";
    ASSERT_EQ(begin ? w.begin(key) : w.confirm(key), kStepOk);
    const QString reached = w.row(key);
    EXPECT_TRUE(
        reached.startsWith(begin ? QStringLiteral("unknown|2|") : QStringLiteral("confirmed|3|")))
        << reached.toStdString();
    ASSERT_EQ(begin ? w.begin(key) : w.confirm(key), kStepOk);
    EXPECT_EQ(w.row(key), reached);
  }
}

}  // namespace
}  // namespace pos::test
