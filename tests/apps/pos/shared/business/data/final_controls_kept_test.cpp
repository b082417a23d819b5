// The check before a closing or a seal over applied final settlements, kept with the connection:
// a second check proves again only the settlements a row written since names, every doubt proves
// them all, a new working day's grant proves none of an earlier day's again, and a changed row is
// refused with the text a first check gives, whichever way it came.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/data/final/original_final_controls_kept.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/data/applied_final_settlements.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/original_business/original_day_fill.h"

namespace pos::test {
namespace {

const QString kKeptOk = QStringLiteral("ok");

// Three zero balances applied on the open shift S-1.
struct KeptFinals {
  FinalIntentWorld w{0};
  KeptFinals() {
    w.f.openShift();
    for (int n = 1; n <= 3; ++n) appliedSettlement(w, preparedSettlement(w, n).key);
  }
  QCoro::Task<void> checkIn(std::optional<QString> shiftNo, PosTransaction* transaction) {
    LocalBusinessRepository business = w.f.business();
    auto checking = business.cashFinalPrepaymentIntents().requireCashFinalPrepaymentIntentsResolved(
        w.f.scope(), std::move(shiftNo), transaction);
    co_await checking;
  }
  struct Checked {
    QString outcome;
    size_t calls = 0;  // the core calls it made
  };
  Checked check(std::optional<QString> shiftNo = std::nullopt) {
    const size_t before = w.f.world().core->calls().size();
    const QString outcome = repositoryOutcome([&] { awaitBounded(checkIn(shiftNo, nullptr)); });
    return Checked{outcome, w.f.world().core->calls().size() - before};
  }
  // One page of the early walk of the seal's check, `controls` long; whether controls are left.
  bool walk(qint64 controls) {
    LocalBusinessRepository business = w.f.business();
    auto walking =
        business.cashFinalPrepaymentIntents().walkResolvedControlsPage(w.f.scope(), controls);
    return awaitBounded(std::move(walking));
  }
  void own(const QString& sql, std::vector<PosSqlValue> args = {}) {
    w.f.world().sql(sql, std::move(args));
  }
  void other(const QString& sql, std::vector<PosSqlValue> args = {}) {
    const QString path =
        awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
    PosSqlConnection peer(path);
    peer.execute(sql, args);
  }
  QString settlementKey(int n) const { return QString::fromStdString(appliedUlid('Q', n)); }
  // The employee's grant of working day `day`, asked for and kept as the terminal does: the day
  // before's request archived and its slot released, the installation registered anew.
  void renewDay(int day) {
    const POSFiscalInstallation row = w.f.world().installationRow();
    renewGrant(w.f, day,
               row.confirmedAtMillis + w.f.world().core->clock().now().elapsedMillis -
                   row.authorizationElapsedMillis + 1000);
  }
};

TEST(FinalControlsKept, ASecondCheckProvesAgainOnlyTheSettlementsAWrittenRowNames) {
  KeptFinals k;
  const KeptFinals::Checked first = k.check();
  ASSERT_EQ(first.outcome, kKeptOk);
  ASSERT_GT(first.calls, 0u);
  EXPECT_EQ(k.check().calls, 0u);
  // A closing's check is kept apart from the seal's.
  EXPECT_EQ(k.check(QStringLiteral("S-1")).calls, first.calls);
  EXPECT_EQ(k.check(QStringLiteral("S-1")).calls, 0u);
  // Another order's acts name none of the settlements.
  JournalOrderShape shape = JournalOrderShape::numbered("O-9");
  shape.items = Json::array({ordersLine("L1", 5, 1)});
  k.w.f.createOrder(shape);
  EXPECT_EQ(k.check().calls, 0u);
  // A row of one settled order written again: that settlement alone is proven again, and only
  // once. The three share their grants, which a check verifies once: one alone costs more than a
  // third of the three.
  k.own(QStringLiteral("UPDATE pos_business_bills SET version = version WHERE order_no = 'O-2'"));
  const KeptFinals::Checked again = k.check();
  EXPECT_EQ(again.outcome, kKeptOk);
  EXPECT_GT(again.calls, 0u);
  EXPECT_LT(again.calls * 2, first.calls);
  EXPECT_EQ(k.check().calls, 0u);
  // The control row of one written again, to the same values.
  k.own(QStringLiteral("UPDATE pos_local_queue_items SET status = status WHERE dedupe_key = ?"),
        {OriginalCashFinalPrepaymentIntents::cashFinalIntentDedupe(k.w.f.scope(),
                                                                   k.settlementKey(3))});
  EXPECT_EQ(k.check().calls, again.calls);
}

TEST(FinalControlsKept, EachDoubtProvesEverySettlementAgain) {
  struct Case {
    const char* name;
    TestFunction<void(KeptFinals&)> doubt;
  };
  const std::vector<Case> cases = {
      {"another connection's commit",
       [](KeptFinals& k) {
         // A commit that changes the file: an update to the same values changes nothing.
         k.other(QStringLiteral("CREATE TABLE peer_note (x)"));
       }},
      {"a check inside a transaction that was undone",
       [](KeptFinals& k) {
         LocalBusinessRepository business = k.w.f.business();
         const QString outcome = repositoryOutcome([&] {
           awaitBounded(
               business.database()->transaction(std::function<QCoro::Task<void>(PosTransaction&)>(
                   [&k](PosTransaction& t) -> QCoro::Task<void> {
                     auto checking = k.checkIn(std::nullopt, &t);
                     co_await checking;
                     throw PosStateError(QStringLiteral("undone"));
                   })));
         });
         EXPECT_EQ(outcome, QStringLiteral("PosStateError: undone"));
       }},
      {"a written row gone",
       [](KeptFinals& k) {
         k.own(QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, "
                              "shift_no, payment_no, staff_no, currency, amount_minor, "
                              "occurred_at_millis) VALUES (?, 'E-GONE', 'S-1', 'P-GONE', '1', "
                              "'EUR', 1, 1)"),
               {k.w.f.scope().scopeKey()});
         k.own(QStringLiteral("DELETE FROM pos_business_cash_events WHERE event_no = 'E-GONE'"));
       }},
      {"an archived grant request a proof read, changed",
       [](KeptFinals& k) {
         k.own(QStringLiteral(
             "UPDATE pos_fiscal_authorization_requests SET decision_revision = decision_revision "
             "+ 1"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptFinals k;
    const KeptFinals::Checked first = k.check();
    ASSERT_EQ(first.outcome, kKeptOk);
    c.doubt(k);
    const KeptFinals::Checked after = k.check();
    EXPECT_EQ(after.outcome, kKeptOk);
    EXPECT_EQ(after.calls, first.calls);
  }
}

TEST(FinalControlsKept, ANewWorkingDaysGrantProvesNoSettlementOfAnEarlierDayAgain) {
  KeptFinals k;
  const KeptFinals::Checked first = k.check();
  ASSERT_EQ(first.outcome, kKeptOk);
  ASSERT_EQ(k.check(QStringLiteral("S-1")).outcome, kKeptOk);
  // Each day's request, grant and release are written, and no answer the proofs read changes.
  for (int day = 1; day <= 2; ++day) {
    SCOPED_TRACE(day);
    k.renewDay(day);
    const KeptFinals::Checked seal = k.check();
    EXPECT_EQ(seal.outcome, kKeptOk);
    EXPECT_EQ(seal.calls, 0u);
    const KeptFinals::Checked closing = k.check(QStringLiteral("S-1"));
    EXPECT_EQ(closing.outcome, kKeptOk);
    EXPECT_EQ(closing.calls, 0u);
  }
  // A connection that kept nothing says the same of the file.
  k.other(QStringLiteral("CREATE TABLE peer_note (x)"));
  const KeptFinals::Checked fresh = k.check();
  EXPECT_EQ(fresh.outcome, kKeptOk);
  EXPECT_GT(fresh.calls, 0u);
}

TEST(FinalControlsKept, AnEarlyWalkAPageAtATimeLeavesTheSealOnlyWhatItHasNotReached) {
  const size_t whole = KeptFinals().check().calls;
  ASSERT_GT(whole, 0u);
  {
    SCOPED_TRACE("walked to its end");
    KeptFinals k;
    EXPECT_TRUE(k.walk(2));
    EXPECT_FALSE(k.walk(2));
    const KeptFinals::Checked seal = k.check();
    EXPECT_EQ(seal.outcome, kKeptOk);
    EXPECT_EQ(seal.calls, 0u);
    // Nothing is left to walk, and a walk again proves nothing.
    const size_t before = k.w.f.world().core->calls().size();
    EXPECT_FALSE(k.walk(2));
    EXPECT_EQ(k.w.f.world().core->calls().size(), before);
  }
  {
    SCOPED_TRACE("walked a page");
    KeptFinals k;
    EXPECT_TRUE(k.walk(2));
    // The seal proves the third settlement alone, and keeps the whole scope proven.
    const KeptFinals::Checked seal = k.check();
    EXPECT_EQ(seal.outcome, kKeptOk);
    EXPECT_GT(seal.calls, 0u);
    EXPECT_LT(seal.calls, whole);
    EXPECT_EQ(k.check().calls, 0u);
    EXPECT_FALSE(k.walk(2));
  }
  {
    SCOPED_TRACE("the start's walk");
    KeptFinals k;
    LocalBusinessRepository business = k.w.f.business();
    awaitBounded(walkOriginalBusinessHistory(business, k.w.f.scope()));
    EXPECT_EQ(k.check().calls, 0u);
  }
}

// A start that proves nothing (here a walk already at its end) keeps what the rows written since
// named: the next start reads none of them again, and the next check still proves that settlement.
TEST(FinalControlsKept, AStartThatProvesNothingReadsTheRowsWrittenSinceOnce) {
  KeptFinals k;
  const size_t whole = k.check().calls;
  ASSERT_GT(whole, 0u);
  k.own(QStringLiteral("UPDATE pos_business_bills SET version = version WHERE order_no = 'O-2'"));
  const auto billReads = [&](SqlStatementWatch& watch) {
    const std::vector<std::string> seen = watch.bound();
    return std::count_if(seen.begin(), seen.end(), [](const std::string& sql) {
      return sql.find("FROM pos_business_bills NOT INDEXED WHERE rowid IN") != std::string::npos;
    });
  };
  {
    SqlStatementWatch watch(*k.w.f.world().database);
    EXPECT_FALSE(k.walk(2));
    EXPECT_EQ(billReads(watch), 1);
    EXPECT_FALSE(k.walk(2));
    EXPECT_EQ(billReads(watch), 1);
  }
  const KeptFinals::Checked again = k.check();
  EXPECT_EQ(again.outcome, kKeptOk);
  EXPECT_GT(again.calls, 0u);
  EXPECT_LT(again.calls * 2, whole);
  EXPECT_EQ(k.check().calls, 0u);
}

// How a change reaches the file: before any check was kept, through the checking connection
// after one, through another connection after one, or through the checking connection after the
// early walk proved the first two settlements.
enum class KeptFinalWay { fresh, ownConnection, otherConnection, afterAWalkedPage };
const std::pair<KeptFinalWay, const char*> kKeptFinalWays[] = {
    {KeptFinalWay::fresh, "fresh"},
    {KeptFinalWay::ownConnection, "own connection"},
    {KeptFinalWay::otherConnection, "other connection"},
    {KeptFinalWay::afterAWalkedPage, "after a walked page"}};

// Runs the statement through the connection `way` names.
void keptFinalWrite(KeptFinals& k, KeptFinalWay way,
                    const std::pair<QString, std::vector<PosSqlValue>>& statement) {
  if (way == KeptFinalWay::otherConnection) {
    k.other(statement.first, statement.second);
  } else {
    k.own(statement.first, statement.second);
  }
}

TEST(FinalControlsKept, AChangedRowIsRefusedWithTheTextAFirstCheckGives) {
  struct Case {
    const char* name;
    TestFunction<std::pair<QString, std::vector<PosSqlValue>>(KeptFinals&)> change;
    QString expected;  // empty: whatever a first check says, never "ok"
  };
  const std::vector<Case> cases = {
      {"the second control touched",
       [](KeptFinals& k) {
         return std::make_pair(
             QStringLiteral("UPDATE pos_local_queue_items SET updated_at = updated_at + 1 WHERE "
                            "dedupe_key = ?"),
             std::vector<PosSqlValue>{OriginalCashFinalPrepaymentIntents::cashFinalIntentDedupe(
                 k.w.f.scope(), k.settlementKey(2))});
       },
       QStringLiteral("PosStateError: Retained original final control requires recovery")},
      {"the second application with a fact more",
       [](KeptFinals& k) {
         const POSBusinessOperation row =
             k.w.f
                 .rowsOf<POSBusinessOperation>(QStringLiteral("WHERE operation_key = ?"),
                                               {k.settlementKey(2)})
                 .front();
         Json body = readFiscalJson(row.payloadJson);
         body["facts"]["extra"] = 1;
         return std::make_pair(
             QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                            "? WHERE operation_key = ?"),
             std::vector<PosSqlValue>{fiscalCanonicalJson(body, 262144), k.settlementKey(2)});
       },
       QStringLiteral("PosStateError: Exact23 final application facts required")},
      {"the third order's advance changed",
       [](KeptFinals&) {
         return std::make_pair(
             QStringLiteral("UPDATE pos_business_payments SET tip_minor = "
                            "tip_minor + 1 WHERE payment_no = ?"),
             std::vector<PosSqlValue>{QString::fromStdString(appliedUlid('P', 3))});
       },
       QString()},
      // The archive the settlements' grant is proven from answers otherwise.
      {"a second archived request of the settlements' grant",
       [](KeptFinals&) {
         return std::make_pair(
             QStringLiteral(
                 "INSERT INTO pos_fiscal_authorization_requests (command_key, scope_key, "
                 "staff_no, request_json, request_fingerprint, trusted_keys_json, status, "
                 "decision_revision, envelope, authorization_no, denial_code, catalog_snapshot) "
                 "SELECT command_key || '-copy', scope_key, staff_no, request_json, "
                 "request_fingerprint, trusted_keys_json, status, decision_revision, envelope, "
                 "authorization_no, denial_code, catalog_snapshot FROM "
                 "pos_fiscal_authorization_requests WHERE envelope IS NOT NULL"),
             std::vector<PosSqlValue>{});
       },
       QString()},
  };
  for (const Case& c : cases) {
    QString firstText;
    for (const auto& [way, how] : kKeptFinalWays) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      KeptFinals k;
      if (way == KeptFinalWay::afterAWalkedPage) {
        ASSERT_TRUE(k.walk(2));
      } else if (way != KeptFinalWay::fresh) {
        ASSERT_EQ(k.check().outcome, kKeptOk);
      }
      keptFinalWrite(k, way, c.change(k));
      const QString outcome = k.check().outcome;
      if (way == KeptFinalWay::fresh) firstText = outcome;
      EXPECT_NE(outcome, kKeptOk);
      EXPECT_EQ(outcome, c.expected.isEmpty() ? firstText : c.expected);
      // Refused again, kept nothing.
      EXPECT_EQ(k.check().outcome, outcome);
    }
  }
}

// A copy of the third settlement's control under another key, its stored request changed to
// `payload`'s expression of the row's own payload.
std::pair<QString, std::vector<PosSqlValue>> copiedControl(KeptFinals& k, const QString& payload) {
  return std::make_pair(
      QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                     "entity_type, entity_id, event_id, payload_json, priority, attempts, "
                     "last_error, available_at, created_at, updated_at) SELECT queue_type, "
                     "status, dedupe_key || '-copy', entity_type, entity_id, event_id, ") +
          payload +
          QStringLiteral(", priority, attempts, last_error, available_at, created_at, "
                         "updated_at FROM pos_local_queue_items WHERE dedupe_key = ?"),
      std::vector<PosSqlValue>{OriginalCashFinalPrepaymentIntents::cashFinalIntentDedupe(
          k.w.f.scope(), k.settlementKey(3))});
}

TEST(FinalControlsKept, AClosingReadsItsOwnShiftsControlsAlone) {
  struct Case {
    const char* name;
    QString payload;
    bool ownShiftRefuses;  // whether the closing of S-1 reads it too
  };
  const std::vector<Case> cases = {
      // A member more, which no decoder accepts: a closing that decoded it would refuse.
      {"another shift's control",
       QStringLiteral("json_set(payload_json, '$.request_json', "
                      "json_set(json_extract(payload_json, '$.request_json'), '$.shift_no', "
                      "'S-2') || '', '$.unread', 1)"),
       false},
      {"a control whose request names no shift",
       QStringLiteral("json_set(payload_json, '$.request_json', "
                      "json_remove(json_extract(payload_json, '$.request_json'), '$.shift_no') "
                      "|| '')"),
       true},
      {"a control that is not JSON", QStringLiteral("'{' || payload_json"), true},
  };
  for (const Case& c : cases) {
    QString sealText;
    for (const auto& [way, how] : kKeptFinalWays) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      KeptFinals k;
      size_t closingCalls = 0;
      if (way == KeptFinalWay::afterAWalkedPage) {
        ASSERT_TRUE(k.walk(2));
      } else if (way != KeptFinalWay::fresh) {
        const KeptFinals::Checked kept = k.check(QStringLiteral("S-1"));
        ASSERT_EQ(kept.outcome, kKeptOk);
        closingCalls = kept.calls;
        ASSERT_EQ(k.check().outcome, kKeptOk);
      }
      keptFinalWrite(k, way, copiedControl(k, c.payload));
      const KeptFinals::Checked closing = k.check(QStringLiteral("S-1"));
      if (c.ownShiftRefuses) {
        EXPECT_NE(closing.outcome, kKeptOk);
      } else {
        EXPECT_EQ(closing.outcome, kKeptOk);
        // Only another connection's commit makes the closing prove its settlements again.
        if (way == KeptFinalWay::ownConnection) {
          EXPECT_EQ(closing.calls, 0u);
        } else if (way == KeptFinalWay::otherConnection) {
          EXPECT_EQ(closing.calls, closingCalls);
        }
      }
      // Another shift's closing and the seal read it, and refuse it the same way each time.
      EXPECT_NE(k.check(QStringLiteral("S-2")).outcome, kKeptOk);
      const QString seal = k.check().outcome;
      EXPECT_NE(seal, kKeptOk);
      if (way == KeptFinalWay::fresh) sealText = seal;
      EXPECT_EQ(seal, sealText);
      EXPECT_EQ(k.check(QStringLiteral("S-1")).outcome, closing.outcome);
    }
  }
}

}  // namespace
}  // namespace pos::test

namespace pos::test {
namespace {

// The kept controls against a plain map searched in full, as the checks searched before the
// index: the same answers after every change, on copies taken before and after folds.
TEST(FinalControlsKept, TheIndexedControlsAnswerAsAFullSearchDoes) {
  using Plain = std::map<qint64, OriginalFinalControl>;
  const auto plainNaming = [](const Plain& plain, const std::set<QString>& orders,
                              const std::set<QString>& keys) {
    std::set<qint64> ids;
    for (const auto& [id, control] : plain) {
      bool named = orders.count(control.orderNo) != 0;
      for (const QString& key : control.keys) named = named || keys.count(key) != 0;
      if (named) ids.insert(id);
    }
    return ids;
  };
  const auto plainFirst = [](const Plain& plain, const QString& orderNo,
                             const std::set<QString>& keys, const std::vector<qint64>& skip) {
    for (const auto& [id, control] : plain) {
      if (!control.rounding || std::binary_search(skip.begin(), skip.end(), id)) continue;
      bool named = false;
      for (const QString& key : control.keys) named = named || keys.count(key) != 0;
      if ((!control.setAside && control.orderNo == orderNo) || named) return std::optional(id);
    }
    return std::optional<qint64>();
  };
  const auto order = [](int n) { return QStringLiteral("O-%1").arg(n % 37); };
  const auto key = [](int n) { return QStringLiteral("K-%1").arg(n % 53); };
  const auto controlOf = [&](int n) {
    OriginalFinalControl control;
    control.orderNo = n % 11 == 0 ? QString() : order(n);
    control.keys = {key(n), key(n * 7 + 3)};
    control.rounding = n % 3 != 0;
    control.setAside = n % 5 == 0;
    return control;
  };
  Plain plain;
  OriginalFinalControls kept;
  std::vector<std::pair<Plain, OriginalFinalControls>> copies;
  const auto same = [&](const Plain& p, const OriginalFinalControls& k, int n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(k.size(), p.size());
    const std::set<QString> orders{order(n), QString()};
    const std::set<QString> keys{key(n + 1), key(n + 2)};
    EXPECT_EQ(k.naming(orders, keys), plainNaming(p, orders, keys));
    const std::vector<qint64> skip{n % 400, n % 400 + 1};
    EXPECT_EQ(k.firstRoundingHolding(order(n), {key(n)}, skip),
              plainFirst(p, order(n), {key(n)}, skip));
    for (qint64 id : {qint64(n % 400), qint64(n % 400 + 200)}) {
      const OriginalFinalControl* found = k.find(id);
      ASSERT_EQ(found != nullptr, p.count(id) != 0);
      if (found) {
        EXPECT_EQ(found->keys, p.at(id).keys);
      }
    }
  };
  for (int n = 0; n < 2000; ++n) {
    // Most changes set a control (some again, changed), every fourth erases one.
    const qint64 id = (n * 131) % 400;
    if (n % 4 == 3) {
      plain.erase(id);
      kept.erase(id);
    } else {
      plain[id] = controlOf(n);
      kept.set(id, controlOf(n));
    }
    if (n % 50 == 49) kept.foldWhenGrown();
    same(plain, kept, n);
    if (n % 97 == 0) copies.emplace_back(plain, kept);
  }
  // A copy changes nothing of what it was copied from, nor is changed by it.
  for (size_t i = 0; i < copies.size(); ++i) same(copies[i].first, copies[i].second, int(i));
}

}  // namespace
}  // namespace pos::test
