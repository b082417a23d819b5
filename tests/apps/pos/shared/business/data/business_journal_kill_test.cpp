// Acts killed with SIGKILL: this test program runs itself as the child that writes a run of acts
// over a real file, each one business transaction with its journal row and queue row, and stops
// either while the fiscal clock is read for the last time inside one act (its rows written, its
// transaction open) or right after an act committed. The parent reopens the file and finds a
// whole journal: gapless sequences, the head at the last row, every act whole or absent, and the
// killed act written once when it is sent again.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <set>

#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/catalog_order_creation.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "tests/apps/pos/shared/business/data/business_journal_access.h"
#include "tests/apps/pos/shared/business/data/business_kill_trigger.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/business/data/original_shift_closing_readers.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_apply_world.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_preparation_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const char* const kJournalKillPoint = "QUORVANE_JOURNAL_KILL_POINT";
const char* const kJournalKillAct = "QUORVANE_JOURNAL_KILL_ACT";

// The acts of the run, in order; each writes one journal row and one queue row under its key.
// Later acts of the journal join this list.
struct JournalKillAct {
  const char* key;
  // "shift.open" and "order.create": the product's shift opening and catalogue order creation;
  // any other type a bare append.
  const char* type;
};
const JournalKillAct kJournalKillActs[] = {
    {"op-ready-1", "order.ready"}, {"op-ready-2", "order.ready"},     {"op-ready-3", "order.ready"},
    {"op-open-S-1", "shift.open"}, {"op-create-O-1", "order.create"},
};
constexpr int kJournalKillActCount = 5;

// Each queue row insert counts: the act that wrote it has nothing left to write.
void journalKillTrigger(POSLocalDatabase& database, BusinessKillClock* clock) {
  armBusinessKillClock(database, clock, QStringLiteral("AFTER INSERT ON pos_local_queue_items"));
}

// A fiscal repository over the fixture's file that reads `clock`, armed by the queue rows
// written from here on.
std::unique_ptr<SqlLocalFiscalRepository> journalKillRepository(
    BusinessJournalFixture& f, const std::shared_ptr<BusinessKillClock>& clock) {
  journalKillTrigger(*f.world().database, clock.get());
  SqlLocalFiscalRepositoryOptions options;
  options.core = f.world().core;
  options.clock = clock;
  return f.world().make(options);
}

Json journalKillFacts(const JournalKillAct& act) { return Json{{"order_no", act.key}}; }

// Runs one act of the list through `business`.
void runJournalKillAct(LocalBusinessRepository& business, const LocalFiscalScope& scope,
                       const JournalKillAct& act) {
  const QString key = QString::fromLatin1(act.key);
  const QString type = QString::fromLatin1(act.type);
  if (type == QLatin1String("shift.open")) {
    awaitTask(business.shiftSynchronization().openShift(scope, 5000, key, QStringLiteral("S-1")));
    return;
  }
  if (type == QLatin1String("order.create")) {
    Json chosen = OrderMutationWorld::selection();
    chosen["version"] = 1;
    awaitTask(business.catalogOrderCreation().createOrderFromCatalog(
        scope, QStringLiteral("1.0.0"), QStringLiteral("B-1"), stockContext(), key,
        QStringLiteral("O-1"), OfflineOrderSelection(chosen), QStringLiteral("S-1")));
    return;
  }
  const Json facts = journalKillFacts(act);
  const QString fingerprint = LocalBusinessFrame::fingerprint(scope, type, facts);
  // A replay answers from the stored row, as every act does.
  if (awaitTask(LocalBusinessJournalAccess::recover(business, scope, key, type, fingerprint))) {
    return;
  }
  awaitTask(LocalBusinessJournalAccess::act(
      business, scope, key, type, fingerprint, facts,
      originalBusinessSyncAction(QStringLiteral("fiscal.order.fulfillment"), scope,
                                 Json{{"operation_key", act.key}})));
}

// The child: every act in order, stopped at the point and act the parent names.
TEST(BusinessJournalKill, DISABLED_ChildActsUntilKilled) {
  const QByteArray point = qgetenv(kJournalKillPoint);
  const int stopAct = qEnvironmentVariableIntValue(kJournalKillAct);
  ASSERT_TRUE(point == "held" || point == "committed");
  ASSERT_TRUE(stopAct >= 1 && stopAct <= kJournalKillActCount);
  BusinessJournalFixture f;
  const QString file =
      f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto clock = std::make_shared<BusinessKillClock>(f.world().core, file);
  if (point == "held") clock->armAt = stopAct;
  auto repository = journalKillRepository(f, clock);
  LocalBusinessRepository business(*repository, f.world().database);
  for (int i = 0; i < kJournalKillActCount; ++i) {
    f.world().core->clock().advance(1000);
    runJournalKillAct(business, f.scope(), kJournalKillActs[i]);
    if (point == "committed" && i + 1 == stopAct) awaitFiscalKill(file);
  }
  FAIL() << "the run passed its kill point";
}

// A child's file after its SIGKILL, adopted by a fixture of `grant` with the clock past the floor
// the child's acts left; `killed.file` is empty when the child never reached its point.
struct KilledJournal {
  KilledJournal(const char* child, const QList<QPair<QString, QString>>& environment,
                const TestFunction<void(FiscalTestGrant&)>& grant = {},
                const std::optional<FiscalOfflineProtocolSupport>& protocols = std::nullopt)
      : f(grant, std::nullopt, stockContext(), std::nullopt, std::nullopt, protocols) {
    killed = killFiscalChild(QStringLiteral("BusinessJournalKill.") + QString::fromLatin1(child),
                             folder.path(), environment);
    if (killed.file.isEmpty()) return;
    f.world().adopt(killed.file);
    f.world().core->clock().advance(60000);
  }
  QTemporaryDir folder;  // the child's file lives here while the fixture reads it
  BusinessJournalFixture f;
  FiscalKilledChild killed;
};

// The keys of a query's first column.
std::set<QString> journalKillKeys(FiscalRepositoryWorld& world, const QString& statement) {
  std::set<QString> keys;
  for (const PosResultRow& row : world.select(statement)) keys.insert(std::get<QString>(row.at(0)));
  return keys;
}

void expectWholeJournal(FiscalRepositoryWorld& world, int acts) {
  const auto rows = world.select(QStringLiteral(
      "SELECT operation_sequence, operation_key FROM pos_business_operations ORDER BY "
      "operation_sequence"));
  ASSERT_EQ(static_cast<int>(rows.size()), acts);
  std::set<QString> journal;
  for (int i = 0; i < acts; ++i) {
    EXPECT_EQ(std::get<qint64>(rows[static_cast<size_t>(i)].at(0)), i + 1);
    EXPECT_EQ(std::get<QString>(rows[static_cast<size_t>(i)].at(1)),
              QString::fromLatin1(kJournalKillActs[i].key));
    journal.insert(QString::fromLatin1(kJournalKillActs[i].key));
  }
  const POSFiscalInstallation head = world.installationRow();
  EXPECT_EQ(head.lastBusinessOperationSequence, acts);
  EXPECT_EQ(head.lastBusinessOperationKey,
            acts == 0
                ? std::nullopt
                : std::optional<QString>(QString::fromLatin1(kJournalKillActs[acts - 1].key)));
  // Each act whole or absent: its queue row exactly when its journal row, the shift row exactly
  // when its opening, and the order, its bill and its two paellas off the stock exactly when its
  // creation.
  EXPECT_EQ(journalKillKeys(world, QStringLiteral("SELECT entity_id FROM pos_local_queue_items")),
            journal);
  const bool opened = journal.count(QStringLiteral("op-open-S-1")) == 1;
  EXPECT_EQ(world.select(QStringLiteral("SELECT 1 FROM pos_business_shifts")).size(),
            opened ? 1u : 0u);
  const bool created = journal.count(QStringLiteral("op-create-O-1")) == 1;
  EXPECT_EQ(world.text(QStringLiteral("SELECT (SELECT count(*) FROM pos_business_orders) || ' ' "
                                      "|| (SELECT count(*) FROM pos_business_bills) || ' ' || "
                                      "(SELECT sum(consumed_quantity) FROM "
                                      "pos_offline_inventory_allocations)")),
            created ? QStringLiteral("1 1 2") : QStringLiteral("0 0 0"));
}

TEST(BusinessJournalKill, AKilledActLeavesAWholeJournalAndIsWrittenOnceWhenSentAgain) {
  struct Case {
    const char* point;
    int act;
  };
  // Held: the act's rows written and its transaction open; committed: just after its commit.
  const Case cases[] = {{"held", 2},      {"held", 4},      {"held", 5},
                        {"committed", 2}, {"committed", 4}, {"committed", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.act));
    KilledJournal k("DISABLED_ChildActsUntilKilled",
                    {{QString::fromLatin1(kJournalKillPoint), QString::fromLatin1(c.point)},
                     {QString::fromLatin1(kJournalKillAct), QString::number(c.act)}});
    ASSERT_FALSE(k.killed.file.isEmpty()) << k.killed.output.toStdString();
    BusinessJournalFixture& f = k.f;
    const int left = QByteArray(c.point) == "held" ? c.act - 1 : c.act;
    expectWholeJournal(f.world(), left);

    // The killed act sent again: written once, or answered from its row.
    LocalBusinessRepository business = f.business();
    runJournalKillAct(business, f.scope(), kJournalKillActs[c.act - 1]);
    runJournalKillAct(business, f.scope(), kJournalKillActs[c.act - 1]);
    expectWholeJournal(f.world(), c.act);
  }
}

const Json kJournalKillBinding{
    {"restaurant_id", 11},          {"terminal_id", 22},        {"shift_id", 33},
    {"payment_method_id", 4},       {"source_local_no", "O-1"}, {"order_id", 801},
    {"settlement_bill_id", nullptr}};

OriginalCashSyncCommand prepareJournalKillCapture(LocalBusinessRepository& business,
                                                  const LocalFiscalScope& scope) {
  return awaitTask(business.cashSynchronization().prepareCashSync(
      scope, QStringLiteral("1.0.0"), OriginalCashSourceBinding::restore(kJournalKillBinding),
      QStringLiteral("op-pay-P-1")));
}

// The child of a cash capture: a paid order, then its capture killed inside the capture's
// transaction at the sync row, the command already written.
TEST(BusinessJournalKill, DISABLED_ChildCapturesUntilKilled) {
  BusinessJournalFixture f;
  f.openShift();
  f.collectCash(f.createOrder());
  const QString file =
      f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto clock = std::make_shared<BusinessKillClock>(f.world().core, file);
  clock->armAt = 1;
  clock->killAtRow = true;
  journalKillTrigger(*f.world().database, clock.get());
  LocalBusinessRepository business = f.business();
  prepareJournalKillCapture(business, f.scope());
  FAIL() << "the capture passed its kill point";
}

TEST(BusinessJournalKill, AKilledCaptureLeavesNeitherCommandNorSyncAndIsWrittenOnceAfter) {
  KilledJournal k("DISABLED_ChildCapturesUntilKilled", {});
  ASSERT_FALSE(k.killed.file.isEmpty()) << k.killed.output.toStdString();
  BusinessJournalFixture& f = k.f;
  const auto captured = [&f] {
    return f.world().text(QStringLiteral(
        "SELECT (SELECT count(*) FROM pos_business_operations WHERE network_request_json IS NOT "
        "NULL) || ' ' || (SELECT count(*) FROM pos_local_queue_items WHERE entity_type = "
        "'local_cash')"));
  };
  EXPECT_EQ(captured(), QStringLiteral("0 0"));
  LocalBusinessRepository business = f.business();
  const OriginalCashSyncCommand command = prepareJournalKillCapture(business, f.scope());
  EXPECT_EQ(prepareJournalKillCapture(business, f.scope()), command);
  EXPECT_EQ(captured(), QStringLiteral("1 1"));
  EXPECT_EQ(f.row(QStringLiteral("op-pay-P-1")).networkRequestJson, command.canonicalJson());
}

const char* const kReplacementKillPoint = "QUORVANE_REPLACEMENT_KILL_POINT";
const QString kReplacementKillCommand = QStringLiteral("replace-P-1");
const QString kReplacementKillF3 = QStringLiteral("01JAQZ0000000000000000F301");

POSFiscalRecord issueJournalKillReplacement(LocalBusinessRepository& business,
                                            const LocalFiscalScope& scope) {
  return awaitTask(
      business.invoiceReplacement().issueInvoiceReplacement(scope, kReplacementKillCommand));
}

// The child of a replacement: a replaceable sale and its prepared command, killed right after the
// preparation committed ("prepared") or while the core holds the F3's preparation inside the
// issue's commit ("issuing": the series counter moved inside the open transaction).
TEST(BusinessJournalKill, DISABLED_ChildReplacesUntilKilled) {
  const QByteArray point = qgetenv(kReplacementKillPoint);
  ASSERT_TRUE(point == "prepared" || point == "issuing");
  BusinessJournalFixture f(replacementSaleGrant);
  makeReplacementSale(f);
  const QString file =
      f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  LocalBusinessRepository business = f.business();
  f.world().core->clock().advance(1000);
  awaitTask(business.invoiceReplacement().prepareInvoiceReplacement(
      f.scope(), kReplacementSaleCash, kReplacementKillCommand, replacementSaleRecipient(),
      kReplacementKillF3));
  if (point == "prepared") awaitFiscalKill(file);
  f.world().core->script(FiscalCoreOp::prepareRecord, FiscalCoreScript::generated().held());
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&f, file] {
    if (f.world().core->held(FiscalCoreOp::prepareRecord) > 0) awaitFiscalKill(file);
  });
  watch.start(5);
  f.world().core->clock().advance(1000);
  issueJournalKillReplacement(business, f.scope());
  FAIL() << "the replacement passed its kill point";
}

TEST(BusinessJournalKill, AKilledReplacementStaysPreparedAndIssuesOnceAfter) {
  for (const char* point : {"prepared", "issuing"}) {
    SCOPED_TRACE(point);
    KilledJournal k("DISABLED_ChildReplacesUntilKilled",
                    {{QString::fromLatin1(kReplacementKillPoint), QString::fromLatin1(point)}},
                    replacementSaleGrant);
    ASSERT_FALSE(k.killed.file.isEmpty()) << k.killed.output.toStdString();
    BusinessJournalFixture& f = k.f;
    // The sale's four acts and its F2; the command prepared; nothing of the issue.
    const auto issued = [&f] {
      return f.world().text(QStringLiteral(
          "SELECT (SELECT count(*) FROM pos_fiscal_records) || ' ' || (SELECT count(*) FROM "
          "pos_fiscal_replacements) || ' ' || (SELECT count(*) FROM pos_business_operations) || "
          "' ' || (SELECT count(*) FROM pos_local_queue_items WHERE entity_type = "
          "'fiscal_document') || ' ' || (SELECT group_concat(state) FROM "
          "pos_fiscal_replacement_commands)"));
    };
    EXPECT_EQ(issued(), QStringLiteral("1 0 5 0 prepared"));

    LocalBusinessRepository business = f.business();
    const POSFiscalRecord f3 = issueJournalKillReplacement(business, f.scope());
    EXPECT_EQ(issueJournalKillReplacement(business, f.scope()), f3);
    EXPECT_EQ(issued(), QStringLiteral("2 1 6 1 issued"));
    // Gapless: the F3 the next record and the first of its series, the act the next operation.
    EXPECT_EQ(f3.recordSequence, 2);
    EXPECT_TRUE(f3.invoiceNumber.endsWith(QStringLiteral("/1"))) << f3.invoiceNumber.toStdString();
    EXPECT_EQ(f.row(kReplacementKillCommand).operationSequence, 6);
    EXPECT_EQ(f.world().installationRow().lastBusinessOperationKey, kReplacementKillCommand);
  }
}

const QString kMutationKillKey = QStringLiteral("op-discount-1");

// A discount of 1.00 on the fixture's order O-1 at revision 1.
OriginalOrderMutationResult discountJournalKillOrder(LocalBusinessRepository& business,
                                                     const LocalFiscalScope& scope,
                                                     const QString& digest) {
  return awaitTask(business.orderMutations().discountOriginalOrder(
      scope, QStringLiteral("B-1"),
      OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, std::nullopt), 1, digest,
      [] { return true; },
      OriginalBusinessOnlineScope(QString(64, u'a'), QString(64, u'b'), scope.serverOrigin(), 5, 7),
      kMutationKillKey, QStringLiteral("O-1"), QStringLiteral("Guest request"),
      QStringLiteral("S-1"), QStringLiteral("op-create-O-1")));
}

// The child of an order change: an open order, then its discount killed while the core holds
// the plan inside the business transaction.
TEST(BusinessJournalKill, DISABLED_ChildChangesAnOrderUntilKilled) {
  BusinessJournalFixture f;
  f.openShift();
  const MutationOrder order = f.createOrder();
  const QString file =
      f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto readers = std::make_shared<JournalFixtureReaders>();
  LocalBusinessRepository business = f.business(readers);
  f.world().core->script(FiscalCoreOp::prepareOfflineOrderMutation,
                         FiscalCoreScript::generated().held());
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&f, file] {
    if (f.world().core->held(FiscalCoreOp::prepareOfflineOrderMutation) > 0) awaitFiscalKill(file);
  });
  watch.start(5);
  f.world().core->clock().advance(1000);
  discountJournalKillOrder(business, f.scope(), order.digest);
  FAIL() << "the change passed its kill point";
}

TEST(BusinessJournalKill, AKilledOrderChangeLeavesTheOrderAndAppliesOnceAfter) {
  KilledJournal k("DISABLED_ChildChangesAnOrderUntilKilled", {});
  ASSERT_FALSE(k.killed.file.isEmpty()) << k.killed.output.toStdString();
  BusinessJournalFixture& f = k.f;
  // Order, bill, journal, queue and stock as before the change.
  const auto standing = [&f] {
    return f.world().text(QStringLiteral(
        "SELECT (SELECT version || ' ' || total_minor FROM pos_business_orders) || ' | ' || "
        "(SELECT version || ' ' || total_minor FROM pos_business_bills) || ' | ' || (SELECT "
        "count(*) FROM pos_business_operations) || ' ' || (SELECT count(*) FROM "
        "pos_local_queue_items) || ' ' || (SELECT coalesce(sum(consumed_quantity), 0) FROM "
        "pos_offline_inventory_allocations) || ' ' || (SELECT last_business_operation_key FROM "
        "pos_fiscal_installations)"));
  };
  EXPECT_EQ(standing(), QStringLiteral("1 2900 | 1 2900 | 1 0 0 op-create-O-1"));

  auto readers = std::make_shared<JournalFixtureReaders>();
  LocalBusinessRepository business = f.business(readers);
  const QString before = awaitTask(business.orderMutations().readOriginalOrderContent(
                                       f.scope(), QStringLiteral("op-create-O-1")))
                             .state()
                             .contentDigest();
  EXPECT_EQ(discountJournalKillOrder(business, f.scope(), before).revision(), 2);
  EXPECT_EQ(discountJournalKillOrder(business, f.scope(), before).revision(), 2);
  EXPECT_EQ(standing(), QStringLiteral("2 2800 | 2 2800 | 2 1 0 ") + kMutationKillKey);
}

const char* const kCloseKillPoint = "QUORVANE_CLOSE_KILL_POINT";
const QString kCloseKillKey = QStringLiteral("close-S-1");

// The sale's drawer of 5000 and EUR 29.00 counted exactly.
POSBusinessShift closeJournalKillShift(LocalBusinessRepository& business,
                                       const LocalFiscalScope& scope) {
  return awaitTask(
      business.businessRead().closeShift(scope, 7900, kCloseKillKey, QStringLiteral("S-1")));
}

// The child of a shift close: the sale's shift, then its close killed while the fiscal clock is
// read for the last time inside its business transaction ("held": the closed shift, its row and
// its queue row written, the transaction open) or right after it committed ("committed").
TEST(BusinessJournalKill, DISABLED_ChildClosesAShiftUntilKilled) {
  const QByteArray point = qgetenv(kCloseKillPoint);
  ASSERT_TRUE(point == "held" || point == "committed");
  BusinessJournalFixture f(replacementSaleGrant);
  makeReplacementSale(f);
  const QString file =
      f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto clock = std::make_shared<BusinessKillClock>(f.world().core, file);
  if (point == "held") clock->armAt = 1;  // the close's own queue row, the first from here
  auto repository = journalKillRepository(f, clock);
  LocalBusinessRepository business(*repository, f.world().database, closingReaders());
  f.world().core->clock().advance(1000);
  closeJournalKillShift(business, f.scope());
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the close passed its kill point";
}

TEST(BusinessJournalKill, AKilledCloseLeavesTheShiftOpenOrClosedAndClosesOnce) {
  for (const char* point : {"held", "committed"}) {
    SCOPED_TRACE(point);
    KilledJournal k("DISABLED_ChildClosesAShiftUntilKilled",
                    {{QString::fromLatin1(kCloseKillPoint), QString::fromLatin1(point)}},
                    replacementSaleGrant);
    ASSERT_FALSE(k.killed.file.isEmpty()) << k.killed.output.toStdString();
    BusinessJournalFixture& f = k.f;
    // The shift and its slot, the journal, the close's queue row and the head.
    const auto standing = [&f] {
      return f.world().text(QStringLiteral(
          "SELECT (SELECT status || ' ' || coalesce(active_scope = scope_key, 0) || ' ' || "
          "coalesce(expected_cash_minor, '-') || ' ' || coalesce(difference_minor, '-') FROM "
          "pos_business_shifts) || ' | ' || (SELECT count(*) FROM pos_business_operations) || ' "
          "' || (SELECT count(*) FROM pos_local_queue_items WHERE entity_id = 'close-S-1') || "
          "' ' || (SELECT last_business_operation_key FROM pos_fiscal_installations)"));
    };
    const QString closed = QStringLiteral("closed 0 7900 0 | 6 1 close-S-1");
    EXPECT_EQ(standing(),
              QByteArray(point) == "held" ? QStringLiteral("open 1 - - | 5 0 op-pay-P-1") : closed);

    // Closed again with the same key: written once, or answered from the closed row.
    LocalBusinessRepository business = f.business(closingReaders());
    const POSBusinessShift shift = closeJournalKillShift(business, f.scope());
    EXPECT_EQ(closeJournalKillShift(business, f.scope()), shift);
    EXPECT_EQ(shift.status, QStringLiteral("closed"));
    EXPECT_EQ(standing(), closed);
  }
}

const char* const kAdjustmentKillPoint = "QUORVANE_ADJUSTMENT_KILL_POINT";

QString adjustmentKillControls(BusinessJournalFixture& f) {
  return f.world().text(QStringLiteral(
      "SELECT count(*) || ' ' || ifnull(group_concat(payload_json), '') FROM "
      "pos_local_queue_items WHERE queue_type = 'prepaid-consumption-adjustment.v1'"));
}

// The child of an adjustment's preparation over a fully prepaid order, killed while the core
// holds its plan inside the business transaction ("planning") or just after its commit
// ("committed").
TEST(BusinessJournalKill, DISABLED_ChildPreparesAnAdjustmentUntilKilled) {
  const QByteArray point = qgetenv(kAdjustmentKillPoint);
  ASSERT_TRUE(point == "planning" || point == "committed");
  PrepareWorld w;
  const QString file =
      w.f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  QTimer watch;
  if (point == "planning") {
    w.f.world().core->script(FiscalCoreOp::preparePrepaidConsumptionAdjustment,
                             FiscalCoreScript::generated().held());
    QObject::connect(&watch, &QTimer::timeout, [&w, file] {
      if (w.f.world().core->held(FiscalCoreOp::preparePrepaidConsumptionAdjustment) > 0) {
        awaitFiscalKill(file);
      }
    });
    watch.start(5);
  }
  ASSERT_EQ(w.prepare(), QStringLiteral("ok"));
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the preparation passed its kill point";
}

TEST(BusinessJournalKill, AKilledPreparationLeavesNoRowOrItsExactRowAndOneIntentAfter) {
  for (const char* point : {"planning", "committed"}) {
    SCOPED_TRACE(point);
    KilledJournal k(
        "DISABLED_ChildPreparesAnAdjustmentUntilKilled",
        {{QString::fromLatin1(kAdjustmentKillPoint), QString::fromLatin1(point)}},
        [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); });
    ASSERT_FALSE(k.killed.file.isEmpty()) << k.killed.output.toStdString();
    PrepareWorld w(k.f);
    const QString left = adjustmentKillControls(w.f);
    EXPECT_EQ(left.left(2),
              QByteArray(point) == "planning" ? QStringLiteral("0 ") : QStringLiteral("1 "));

    // The same inputs again: one intent, the row the killed child committed when it did.
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
    ASSERT_EQ(w.prepare({}, &intent), QStringLiteral("ok"));
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> again;
    ASSERT_EQ(w.prepare({}, &again), QStringLiteral("ok"));
    EXPECT_EQ(again->encode(), intent->encode());
    EXPECT_EQ(adjustmentKillControls(w.f), QStringLiteral("1 ") + intent->encode());
    if (QByteArray(point) == "committed") {
      EXPECT_EQ(left, adjustmentKillControls(w.f));
    }
  }
}

const char* const kAdjustmentKillLeg = "QUORVANE_ADJUSTMENT_KILL_LEG";

// A leg the child records: of a one-advance adjustment, or of a two-advance one (its second once
// the first was recorded and its cash confirmed).
struct AdjustmentKillLeg {
  const char* name;
  bool twoAdvances;
  qint64 index;
  QString key;
  QString refundNo;
  QString fiscalKey;
};
const AdjustmentKillLeg kAdjustmentKillLegs[] = {
    {"single", false, 0, kLegKey, kLegRefund, kLegFiscal},
    {"first", true, 0, kLegKey, kLegRefund, kLegFiscal},
    {"second", true, 1, kSecondLegKey, kSecondLegRefund, kSecondLegFiscal},
};

const AdjustmentKillLeg* adjustmentKillLeg(const QByteArray& name) {
  for (const AdjustmentKillLeg& leg : kAdjustmentKillLegs) {
    if (name == leg.name) return &leg;
  }
  return nullptr;
}

QString adjustmentKillRecorded(const AdjustmentKillLeg& leg) {
  return prepareState("refund ") + leg.refundNo;
}

LegAsk adjustmentKillAsk(const AdjustmentKillLeg& leg) {
  LegAsk ask;
  ask.index = leg.index;
  return ask;
}

// The child of an adjustment's refund leg, killed while the core holds its credit note inside
// the fiscal commit ("signing") or just after the leg's transaction committed ("committed").
TEST(BusinessJournalKill, DISABLED_ChildRecordsAnAdjustmentLegUntilKilled) {
  const QByteArray point = qgetenv(kAdjustmentKillPoint);
  ASSERT_TRUE(point == "signing" || point == "committed");
  const AdjustmentKillLeg* leg = adjustmentKillLeg(qgetenv(kAdjustmentKillLeg));
  ASSERT_NE(leg, nullptr);
  const std::unique_ptr<LegWorld> made =
      leg->twoAdvances ? LegWorld::twoAdvances() : std::make_unique<LegWorld>();
  LegWorld& w = *made;
  if (leg->index == 1) {
    ASSERT_EQ(w.leg(), kRecorded);
    const qint64 confirmed = w.f.row(kLegKey).occurredAtMillis + 2345;
    w.deliver(kLegKey, confirmed);
    w.f.trustAt(confirmed);
  }
  const QString file =
      w.f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  QTimer watch;
  if (point == "signing") {
    w.f.world().core->script(FiscalCoreOp::prepareRecord, FiscalCoreScript::generated().held());
    QObject::connect(&watch, &QTimer::timeout, [&w, file] {
      if (w.f.world().core->held(FiscalCoreOp::prepareRecord) > 0) awaitFiscalKill(file);
    });
    watch.start(5);
  }
  ASSERT_EQ(w.leg(adjustmentKillAsk(*leg)), adjustmentKillRecorded(*leg));
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the leg passed its kill point";
}

// A leg's rows in every table it writes, and the journal's head.
QString adjustmentLegKillRows(BusinessJournalFixture& f, const AdjustmentKillLeg& leg) {
  return f.world().text(
      QStringLiteral(
          "SELECT (SELECT last_business_operation_sequence FROM pos_fiscal_installations) || ' ' "
          "|| "
          "(SELECT count(*) FROM pos_business_operations WHERE operation_key = ?1) || "
          "(SELECT count(*) FROM pos_business_refunds WHERE operation_key = ?1) || "
          "(SELECT count(*) FROM pos_business_cash_events WHERE event_no = ?2) || "
          "(SELECT count(*) FROM pos_fiscal_records WHERE operation_key = ?3) || "
          "(SELECT count(*) FROM pos_cash_delivery_actions WHERE refund_operation_key = ?1) || "
          "(SELECT count(*) FROM pos_local_queue_items WHERE entity_id = ?1)"),
      {leg.key, leg.refundNo, leg.fiscalKey});
}

// Killed inside or after its commit, leg i is absent with the head at T0 + i or whole with the
// head at T0 + i + 1, never between; an earlier leg stays whole. The same call then records it
// once.
TEST(BusinessJournalKill, AKilledAdjustmentLegIsWholeOrAbsentAndRecordedOnceAfter) {
  for (const AdjustmentKillLeg& leg : kAdjustmentKillLegs) {
    for (const char* point : {"signing", "committed"}) {
      SCOPED_TRACE(std::string(leg.name) + " " + point);
      KilledJournal k(
          "DISABLED_ChildRecordsAnAdjustmentLegUntilKilled",
          {{QString::fromLatin1(kAdjustmentKillPoint), QString::fromLatin1(point)},
           {QString::fromLatin1(kAdjustmentKillLeg), QString::fromLatin1(leg.name)}},
          [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); },
          leg.twoAdvances ? std::optional(BusinessJournalFixture::adjustmentProtocols())
                          : std::nullopt);
      ASSERT_FALSE(k.killed.file.isEmpty()) << k.killed.output.toStdString();
      LegWorld w(k.f);
      const QString at = QString::number(w.upper() + leg.index);
      const QString next = QString::number(w.upper() + leg.index + 1);
      const QString whole = next + QStringLiteral(" 111111");
      const bool signing = QByteArray(point) == "signing";
      EXPECT_EQ(adjustmentLegKillRows(w.f, leg), signing ? at + QStringLiteral(" 000000") : whole);
      if (leg.index == 1) {
        EXPECT_EQ(adjustmentLegKillRows(w.f, kAdjustmentKillLegs[1]),
                  (signing ? at : next) + QStringLiteral(" 111111"))
            << "the first leg as it was recorded";
      }
      EXPECT_EQ(w.leg(adjustmentKillAsk(leg)), adjustmentKillRecorded(leg));
      EXPECT_EQ(adjustmentLegKillRows(w.f, leg), whole);
      EXPECT_EQ(w.leg(adjustmentKillAsk(leg)), adjustmentKillRecorded(leg));
      EXPECT_EQ(adjustmentLegKillRows(w.f, leg), whole);
    }
  }
}

// The child of a reduction over its delivered leg, killed while the clock is read for the last
// time inside its business transaction, its rows written ("held"), or just after its commit
// ("committed").
TEST(BusinessJournalKill, DISABLED_ChildAppliesAnAdjustmentUntilKilled) {
  const QByteArray point = qgetenv(kAdjustmentKillPoint);
  ASSERT_TRUE(point == "held" || point == "committed");
  ApplyWorld a;
  const QString file = a.w.f.world().text(
      QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto clock = std::make_shared<BusinessKillClock>(a.w.f.world().core, file);
  if (point == "held") {
    // The reduction's sync row is its last write.
    clock->armAt = 1;
    journalKillTrigger(*a.w.f.world().database, clock.get());
  }
  a.clockWith(clock);
  ASSERT_EQ(a.apply(), applied(a.afterRevision()));
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the reduction passed its kill point";
}

// The reduction's rows: the head, T2, the order and bill versions, the control row's status and
// the reduction's sync rows.
QString adjustmentApplyKillRows(BusinessJournalFixture& f) {
  return f.world().text(
      QStringLiteral(
          "SELECT (SELECT last_business_operation_sequence FROM pos_fiscal_installations) || ' ' "
          "|| (SELECT count(*) FROM pos_business_operations WHERE operation_key = ?1) || ' ' || "
          "(SELECT version FROM pos_business_orders WHERE order_no = 'O-1') || ' ' || "
          "(SELECT version FROM pos_business_bills WHERE bill_no = 'B-1') || ' ' || "
          "(SELECT status FROM pos_local_queue_items WHERE queue_type = "
          "'prepaid-consumption-adjustment.v1') || ' ' || "
          "(SELECT count(*) FROM pos_local_queue_items WHERE entity_type = "
          "'local_order_mutation' AND entity_id = ?1)"),
      {kApplyKey});
}

TEST(BusinessJournalKill, AKilledReductionIsWholeOrAbsentAndAppliedOnceAfter) {
  for (const char* point : {"held", "committed"}) {
    SCOPED_TRACE(point);
    KilledJournal k(
        "DISABLED_ChildAppliesAnAdjustmentUntilKilled",
        {{QString::fromLatin1(kAdjustmentKillPoint), QString::fromLatin1(point)}},
        [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); });
    ASSERT_FALSE(k.killed.file.isEmpty()) << k.killed.output.toStdString();
    ApplyWorld a(k.f);
    const POSBusinessOrder order =
        a.w.f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
    const POSBusinessBill bill =
        a.w.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front();
    // Reduced: T2 after the leg, the order at the after revision, the control consumed and one
    // sync row.
    const auto isReduced = [&](const QString& rows) {
      return rows.startsWith(QString::number(a.w.upper() + 2) + QStringLiteral(" 1 ") +
                             QString::number(a.afterRevision()) + u' ') &&
             rows.endsWith(QStringLiteral(" succeeded 1"));
    };
    const QString left = adjustmentApplyKillRows(a.w.f);
    if (QByteArray(point) == "held") {
      EXPECT_EQ(left, QString::number(a.w.upper() + 1) + QStringLiteral(" 0 ") +
                          QString::number(order.version) + u' ' + QString::number(bill.version) +
                          QStringLiteral(" uncertain 0"));
    } else {
      EXPECT_TRUE(isReduced(left)) << left.toStdString();
    }
    EXPECT_EQ(a.apply(), applied(a.afterRevision()));
    const QString once = adjustmentApplyKillRows(a.w.f);
    EXPECT_TRUE(isReduced(once)) << once.toStdString();
    if (QByteArray(point) == "committed") {
      EXPECT_EQ(once, left);
    }
    EXPECT_EQ(a.apply(), applied(a.afterRevision()));
    EXPECT_EQ(adjustmentApplyKillRows(a.w.f), once);
  }
}

}  // namespace
}  // namespace pos::test
