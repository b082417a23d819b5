// The final settlement's application killed with SIGKILL: this test program runs itself as the
// child that applies a zero balance or a remainder over a real file and stops either at the
// journal row inside the open transaction (the zero balance's business transaction, the
// remainder's write step of the fiscal commit) or right after the commit. The parent reopens the
// file and finds the application whole or absent in every table it writes, and the same key then
// answers one application.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "tests/apps/pos/shared/business/data/business_kill_trigger.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"

namespace pos::test {
namespace {

const char* const kApplyKillPoint = "QUORVANE_APPLY_KILL_POINT";
const char* const kApplyKillMenus = "QUORVANE_APPLY_KILL_MENUS";

// The child: the intent prepared (and its cash confirmed), then the application stopped where
// the parent names.
TEST(FinalApplicationKill, DISABLED_ChildAppliesUntilKilled) {
  const QByteArray point = qgetenv(kApplyKillPoint);
  const qint64 menus = qgetenv(kApplyKillMenus).toLongLong();
  ASSERT_TRUE(point == "held" || point == "committed");
  ASSERT_TRUE(menus == 1 || menus == 3);
  FinalIntentWorld w(menus);
  w.prepare();
  w.f.world().core->clock().advance(1000);
  if (menus == 3) w.confirm(2500, 100, 400);
  w.f.world().core->clock().advance(1000);
  const QString file =
      w.f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto clock = std::make_shared<BusinessKillClock>(w.f.world().core, file);
  if (point == "held") {
    clock->armAt = 1;
    clock->killAtRow = true;
  }
  armBusinessKillClock(*w.f.world().database, clock.get(),
                       QStringLiteral("AFTER INSERT ON pos_business_operations"));
  SqlLocalFiscalRepositoryOptions options;
  options.core = w.f.world().core;
  options.clock = clock;
  const std::unique_ptr<SqlLocalFiscalRepository> repository = w.f.world().make(options);
  LocalBusinessRepository business(*repository, w.f.world().database);
  awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
      w.f.scope(), w.online, kFinalIntentKey));
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the application passed its kill point";
}

// Every row the application writes, as one text.
QString appliedState(FinalIntentWorld& w) {
  const auto count = [&w](const char* sql, const QString& value) {
    return w.f.world().text(QLatin1String(sql), {value});
  };
  return count("SELECT count(*) || '' FROM pos_business_operations WHERE operation_key = ?",
               kFinalIntentKey) +
         QLatin1Char(' ') +
         count("SELECT count(*) || '' FROM pos_business_payments WHERE payment_no = ?",
               kFinalPaymentNo) +
         count("SELECT count(*) || '' FROM pos_business_cash_events WHERE event_no = ?",
               kFinalPaymentNo) +
         count("SELECT count(*) || '' FROM pos_fiscal_records WHERE operation_key = ?",
               kFinalFiscalKey) +
         QLatin1Char(' ') +
         count("SELECT count(*) || '' FROM pos_local_queue_items WHERE dedupe_key LIKE ?",
               QStringLiteral("sync_action:fiscal.cash.final-prepayment:%")) +
         QLatin1Char(' ') + w.controlColumn("status") + QLatin1Char(' ') +
         w.f.world().text(
             QStringLiteral("SELECT status || '/' || version || '/' || paid_minor FROM "
                            "pos_business_bills WHERE bill_no = 'B-1'")) +
         QLatin1Char(' ') +
         w.f.world().text(QStringLiteral(
             "SELECT status || '/' || version FROM pos_business_orders WHERE order_no = 'O-1'"));
}

TEST(FinalApplicationKill, AKilledApplicationIsWholeOrAbsentAndAppliesOnceWhenSentAgain) {
  struct Case {
    const char* point;
    qint64 menus;
    const char* absent;
    const char* whole;
  };
  const Case cases[] = {
      {"held", 1, "0 000 0 uncertain open/2/1000 open/1", "1 000 1 succeeded paid/3/1000 paid/2"},
      {"committed", 1, "", "1 000 1 succeeded paid/3/1000 paid/2"},
      {"held", 3, "0 000 0 uncertain open/2/1000 open/1", "1 111 1 succeeded paid/3/3000 paid/2"},
      {"committed", 3, "", "1 111 1 succeeded paid/3/3000 paid/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.menus));
    QTemporaryDir folder;
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("FinalApplicationKill.DISABLED_ChildAppliesUntilKilled"), folder.path(),
        {{QString::fromLatin1(kApplyKillPoint), QString::fromLatin1(c.point)},
         {QString::fromLatin1(kApplyKillMenus), QString::number(c.menus)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
    FinalIntentWorld w(0);
    w.adopt(killed.file);
    const bool committed = QByteArray(c.point) == "committed";
    EXPECT_EQ(appliedState(w), QString::fromLatin1(committed ? c.whole : c.absent));

    // Sent again: applied once, or answered from the journal without a write.
    LocalBusinessRepository business = w.business();
    const OriginalCashFinalPrepaymentApplication applied =
        awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
            w.f.scope(), w.online, kFinalIntentKey));
    EXPECT_EQ(appliedState(w), QString::fromLatin1(c.whole));
    const QString after = w.f.contents();
    const OriginalCashFinalPrepaymentApplication again =
        awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
            w.f.scope(), w.online, kFinalIntentKey));
    EXPECT_EQ(again.operation(), applied.operation());
    EXPECT_EQ(again.payment().has_value(), c.menus == 3);
    EXPECT_EQ(w.f.contents(), after);
  }
}

}  // namespace
}  // namespace pos::test
