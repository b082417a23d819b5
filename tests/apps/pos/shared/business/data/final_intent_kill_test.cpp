// The final settlement's two writes killed with SIGKILL: this test program runs itself as the
// child that prepares the intent or confirms its cash over a real file, and stops either while
// the fiscal clock is read for the last time inside the business transaction (its row written,
// its transaction open) or right after the commit. The parent reopens the file and finds no row
// or the exact row, the old payload or the new one, and the act written once when sent again.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/apps/pos/shared/business/data/business_kill_trigger.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"

namespace pos::test {
namespace {

const char* const kFinalKillPoint = "QUORVANE_FINAL_KILL_POINT";
const char* const kFinalKillAct = "QUORVANE_FINAL_KILL_ACT";

// The child: the order settled up to the act, then the act stopped where the parent names.
TEST(FinalIntentKill, DISABLED_ChildSettlesUntilKilled) {
  const QByteArray point = qgetenv(kFinalKillPoint);
  const QByteArray act = qgetenv(kFinalKillAct);
  ASSERT_TRUE(point == "held" || point == "committed");
  ASSERT_TRUE(act == "prepare" || act == "confirm");
  FinalIntentWorld w;
  const OriginalCashFinalPrepaymentQuote quote = w.quote();
  if (act == "confirm") w.prepare(quote);
  const QString file =
      w.f.world().text(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  auto clock = std::make_shared<BusinessKillClock>(w.f.world().core, file);
  if (point == "held") clock->armAt = 1;
  armBusinessKillClock(*w.f.world().database, clock.get(),
                       act == "prepare" ? QStringLiteral("AFTER INSERT ON pos_local_queue_items")
                                        : QStringLiteral("AFTER UPDATE ON pos_local_queue_items"));
  SqlLocalFiscalRepositoryOptions options;
  options.core = w.f.world().core;
  options.clock = clock;
  const std::unique_ptr<SqlLocalFiscalRepository> repository = w.f.world().make(options);
  LocalBusinessRepository business(*repository, w.f.world().database);
  w.f.world().core->clock().advance(1000);
  if (act == "prepare") {
    w.prepareWith(business, quote);
  } else {
    w.confirmWith(business, 2500, 100, 400);
  }
  if (point == "committed") awaitFiscalKill(file);
  FAIL() << "the act passed its kill point";
}

TEST(FinalIntentKill, AKilledWriteLeavesNoRowOrTheExactRowAndIsWrittenOnceWhenSentAgain) {
  struct Case {
    const char* point;
    const char* act;
  };
  const Case cases[] = {
      {"held", "prepare"}, {"committed", "prepare"}, {"held", "confirm"}, {"committed", "confirm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + c.act);
    QTemporaryDir folder;
    const FiscalKilledChild killed = killFiscalChild(
        QStringLiteral("FinalIntentKill.DISABLED_ChildSettlesUntilKilled"), folder.path(),
        {{QString::fromLatin1(kFinalKillPoint), QString::fromLatin1(c.point)},
         {QString::fromLatin1(kFinalKillAct), QString::fromLatin1(c.act)}});
    ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
    FinalIntentWorld w(0);
    w.adopt(killed.file);
    const bool committed = QByteArray(c.point) == "committed";
    const bool confirming = QByteArray(c.act) == "confirm";
    const std::optional<LocalCashFinalPrepaymentIntent> kept = w.read();
    if (!confirming) {
      // No row, or the row the restore reads exactly.
      EXPECT_EQ(kept.has_value(), committed);
      EXPECT_EQ(w.controlColumn("status"),
                committed ? QStringLiteral("uncertain") : QStringLiteral("no row"));
    } else {
      // The old payload or the new one, never between.
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->tender().has_value(), committed);
      EXPECT_EQ(w.controlColumn("payload_json"), kept->encode());
    }
    EXPECT_EQ(w.f.world().text(QStringLiteral("SELECT count(*) || '' FROM pos_local_queue_items "
                                              "WHERE queue_type = ?"),
                               {QString::fromLatin1(kPosCashFinalPrepaymentControl)}),
              committed || confirming ? QStringLiteral("1") : QStringLiteral("0"));

    // Sent again: written once, or answered from the row.
    const OriginalCashFinalPrepaymentQuote quote = w.quote();
    LocalCashFinalPrepaymentIntent again = w.prepare(quote);
    if (confirming) again = w.confirm(2500, 100, 400);
    EXPECT_EQ((confirming ? w.confirm(2500, 100, 400) : w.prepare(quote)).encode(), again.encode());
    EXPECT_EQ(w.read()->encode(), again.encode());
    EXPECT_EQ(again.tender().has_value(), confirming);
  }
}

}  // namespace
}  // namespace pos::test
