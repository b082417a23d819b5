// Signed inventory: the allocations a verified catalogue carries, and their consumption by
// catalogue orders and order mutations through the guarded update, together with the order's
// own writes in one transaction, over a real database file.
#include <gtest/gtest.h>

#include <cstdio>

#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Expected failures are written as the exception type, a colon and the message, which is the form
// compared with repositoryOutcome; success is compared as "ok".
const QString kCatalogExhausted =
    QStringLiteral("PosStateError: Original terminal inventory allocation is exhausted");
const QString kMutationExhausted =
    QStringLiteral("PosStateError: Original mutation terminal inventory is exhausted");
const QString kInvalidAllocation =
    QStringLiteral("PosFormatError: Invalid verified inventory allocation");
const QString kInvalidList =
    QStringLiteral("PosFormatError: Invalid verified inventory allocation list");
const QString kInvalidConsumption =
    QStringLiteral("PosFormatError: Invalid native inventory consumption");

// Index 7 gives a number ending in 0007. The buffer holds four digits and the terminator, so an
// index must stay within 0 to 9999 for the numbers to be distinct; the tests go up to 256.
std::string numberedStock(int index) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04d", index);
  return "01JAQZ0000000000000000" + std::string(digits);
}

// The allocations of a grant's catalogue, as a count or the failure.
struct AllocationCase {
  const char* name;
  TestFunction<Json(const FiscalTestGrant&)> data;  // null: no catalogue
  // Either the number of allocations as decimal text or the failure text, so one comparison covers
  // both kinds of case.
  QString outcome;
  const char* respelt = nullptr;  // written in place of the quantity 777777
};

// Starting from Json::array() matters for the empty case: with no entries the list is written as
// [] and not as null, which is a separate case.
Json allocated(std::vector<Json> entries) {
  Json list = Json::array();
  for (Json& entry : entries) list.push_back(std::move(entry));
  return stockData(list);
}

// The entry needs the grant's own facts, so building it is put off until the case runs. The change
// is applied to an otherwise valid entry, which leaves the changed member as the only reason for a
// refusal.
TestFunction<Json(const FiscalTestGrant&)> oneEntry(TestFunction<void(Json&)> change) {
  return [change](const FiscalTestGrant& f) {
    Json entry = stockEntry(f, kStockA, 5);
    change(entry);
    return allocated({entry});
  };
}

// Each case builds a catalogue, commits the grant to it and reads the allocations back. The limits
// are tested on both sides: 256 entries pass and 257 fail, 2147483647 passes and 2147483648 fails.
TEST(LocalFiscalSignedInventory, ReadsTheSignedAllocationsOfTheVerifiedCatalogue) {
  // The numbers differ from entry to entry, so a long list can fail for its length alone and not
  // for a duplicate.
  const auto entries = [](int count) {
    return [count](const FiscalTestGrant& f) {
      std::vector<Json> list;
      for (int i = 0; i < count; ++i) list.push_back(stockEntry(f, numberedStock(i), 1));
      return allocated(list);
    };
  };
  // Taking a Json value lets the same helper write a number, a text or a number beyond 32 bits.
  const auto quantity = [](Json granted) {
    return oneEntry(setting("granted_quantity", std::move(granted)));
  };
  const AllocationCase cases[] = {
      {"no catalogue", nullptr, QStringLiteral("0")},
      {"a catalogue without stock",
       [](const FiscalTestGrant&) {
         // A catalogue that lacks the stock list counts as zero allocations, while a list that is
         // present but empty is refused further down.
         return Json{{"items", Json::array()}};
       },
       QStringLiteral("0")},
      {"one entry", quantity(5), QStringLiteral("1")},
      {"256 entries", entries(256), QStringLiteral("256")},
      {"257 entries", entries(257), kInvalidList},
      {"an empty list", entries(0), kInvalidList},
      {"an object for the list",
       [](const FiscalTestGrant& f) { return stockData(stockEntry(f, kStockA, 5)); }, kInvalidList},
      {"null for the list", [](const FiscalTestGrant&) { return stockData(nullptr); },
       kInvalidList},
      {"the largest quantity", quantity(2147483647), QStringLiteral("1")},
      {"a quantity of 2147483648", quantity(2147483648), kInvalidAllocation},
      {"a quantity of 0", quantity(0), kInvalidAllocation},
      {"a negative quantity", quantity(-1), kInvalidAllocation},
      {"a quantity of 5.0", quantity(777777), kInvalidAllocation, "5.0"},
      {"a quantity as text", quantity("5"), kInvalidAllocation},
      {"no quantity", oneEntry([](Json& e) { e.erase("granted_quantity"); }), kInvalidAllocation},
      {"a lower-case number", oneEntry(setting("allocation_no", "01jaqz0000000000000000stk1")),
       kInvalidAllocation},
      {"a number of 25 characters", oneEntry(setting("allocation_no", kStockA.substr(1))),
       kInvalidAllocation},
      {"a number that is no text", oneEntry(setting("allocation_no", 7)), kInvalidAllocation},
      {"an entry of another authorization",
       oneEntry(setting("authorization_no", kOlderAuthorization)), kInvalidAllocation},
      {"an entry without its authorization", oneEntry([](Json& e) { e.erase("authorization_no"); }),
       kInvalidAllocation},
      {"an entry that is no object",
       [](const FiscalTestGrant&) { return allocated({Json(kStockA)}); }, kInvalidAllocation},
      {"a number twice",
       [](const FiscalTestGrant& f) {
         // The two entries for A are not neighbours and grant different amounts, so neither a
         // comparison of adjacent entries nor one of whole entries would find the repetition.
         return allocated(
             {stockEntry(f, kStockA, 1), stockEntry(f, kStockB, 1), stockEntry(f, kStockA, 2)});
       },
       QStringLiteral("PosFormatError: Duplicate verified inventory allocation")},
      {"an entry beyond 8192 bytes", oneEntry(setting("name", std::string(8200, 'n'))),
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
  };
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The facts are made anew for each case because the catalogue commitment is part of them; a
    // shared copy would carry one case's commitment into the next.
    FiscalTestGrant facts = registrableGrant(FiscalRepositoryWorld().facts);
    std::string text;
    if (c.data) {
      text = commitFiscalTestCatalog(facts, stockContext().toJson(), c.data(facts));
      // The quantity is respelt in the finished text, so that the parser meets exactly 5.0. The
      // commitment is then computed again over the changed text; with the old one the catalogue
      // would no longer match its grant and the quantity rule would not be reached.
      if (c.respelt) {
        text.replace(text.find("777777"), 6, c.respelt);
        facts.catalogCommitment = fiscalTestCatalogCommitment(text, 1);
      }
    }
    // The envelope is made after the commitment is final, since the grant has to commit to the
    // very text that is verified below.
    const FiscalVerifiedGrant grant =
        fiscalDoubleGrantOf(QString::fromStdString(fiscalTestGrantEnvelope(facts)));
    std::optional<FiscalVerifiedCatalog> catalog;
    if (c.data) {
      // This runs outside repositoryOutcome, so an exception here is not taken for the case's
      // outcome. Even the catalogues with malformed stock must verify as catalogues; it is the
      // reading of the allocations that refuses them.
      catalog =
          FiscalVerifiedCatalog::fromCore(QString::fromStdString(text), grant, stockContext());
    }
    std::vector<RepositoryAccess::SignedAllocation> allocations;
    const QString outcome = repositoryOutcome(
        [&] { allocations = RepositoryAccess::signedInventoryAllocations(grant, catalog); });
    EXPECT_EQ(outcome == QLatin1String("ok") ? QString::number(allocations.size()) : outcome,
              c.outcome);
    // These cases hold a single entry for A, with a quantity of 5 or of 2147483647.
    if (c.outcome == QLatin1String("1")) {
      // The whole entry, canonical, other keys kept.
      EXPECT_EQ(allocations.front().allocationNo.toStdString(), kStockA);
      // The keys stand in alphabetical order, and item_id is kept although the allocation has no
      // use for it here. The quantity is inserted from the parsed value so that one expectation
      // serves both amounts.
      EXPECT_EQ(allocations.front().originalJson,
                QStringLiteral(R"({"allocation_no":"01JAQZ0000000000000000STK1",)"
                               R"("authorization_no":"01JAQZ0000000000000000A7H1",)"
                               R"("granted_quantity":)") +
                    QString::number(allocations.front().grantedQuantity) +
                    QStringLiteral(R"(,"item_id":7})"));
    }
  }
}

// The world registered with signed stock: A granted 5 of which 3 are consumed, B granted
// 2147483647.
class StockWorld {
 public:
  // The order counts: the facts must be complete before the catalogue is archived for them, and
  // the registration must have written the holds before the UPDATE can change one. Afterwards 5 -
  // 3 = 2 of A can still be taken.
  StockWorld() {
    world.facts = registrableGrant(world.facts);
    catalog = archiveStockCatalog(world, world.facts,
                                  allocated({stockEntry(world.facts, kStockA, 5),
                                             stockEntry(world.facts, kStockB, 2147483647)}));
    registerFacts(world, world.facts);
    world.sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET consumed_quantity = 3 "
                             "WHERE allocation_no = ?"),
              {QString::fromStdString(kStockA)});
  }

  // The facts are a parameter so that a case can present a grant other than the registered one,
  // for instance one without a catalogue commitment.
  LocalBusinessAuthority authority(const FiscalTestGrant& facts, bool withCatalog) const {
    const FiscalVerifiedGrant grant =
        fiscalDoubleGrantOf(QString::fromStdString(fiscalTestGrantEnvelope(facts)));
    // Left empty when no catalogue is asked for; the grant may still commit to one, and that
    // mismatch is a case of its own.
    std::optional<FiscalVerifiedCatalog> verified;
    if (withCatalog) {
      verified =
          FiscalVerifiedCatalog::fromCore(QString::fromStdString(catalog), grant, stockContext());
    }
    return LocalBusinessAuthority{.grant = grant,
                                  .occurredAt = FiscalInstant::utc(1735689600000000),
                                  .issueTime = {},
                                  .catalog = verified,
                                  .elapsedMillis = 1000};
  }
  LocalBusinessAuthority authority(bool withCatalog = true) const {
    return authority(world.facts, withCatalog);
  }
  // The digest an honest order quotes. It requires facts that carry a catalogue commitment, as the
  // constructor's do.
  QString catalogSha256() const {
    return QString::fromStdString(world.facts.catalogCommitment->at("sha256").get<std::string>());
  }
  // The count is made text in the query because the helper reads text, then turned back into a
  // number. It covers the whole table, so a row left behind by a refused consumption would show.
  int orders() {
    return world
        .text(QStringLiteral("SELECT COUNT(*) || '' FROM "
                             "pos_business_operations"))
        .toInt();
  }

  FiscalRepositoryWorld world;
  // The archived text is kept because authority() verifies it again for each authority it builds.
  std::string catalog;
};

// Each argument reads consumed/granted, as in "3/5". A comes before B, and the vector is compared
// in that order with what holdsOf returns.
std::vector<std::string> stockOf(const char* a, const char* b) {
  return {holdOf(kStockA, kInstalledAuthorization, a), holdOf(kStockB, kInstalledAuthorization, b)};
}

// The order a consumption pays for: one journal row written through the handle.
struct OrderWrite {
  // The failure comes after the row is inserted, so a case with it shows that the insert is rolled
  // back and not merely skipped.
  bool fails = false;
  TestFunction<void()> during;  // runs inside the write
  // Also the source of the row's sequence and operation key, so two orders sharing one OrderWrite
  // get order:1 and order:2 and do not collide.
  int runs = 0;
};

// The insert goes through the caller's transaction, so it stands or falls with the stock change.
// The scope key is taken by value because a coroutine keeps its own copy across suspension; the
// transaction and the OrderWrite are only referred to and must outlive the task.
QCoro::Task<int> recordOrder(PosTransaction& transaction, OrderWrite* order, QString scopeKey) {
  const qint64 sequence = ++order->runs;
  auto inserting = transaction.run([scopeKey, sequence](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                             "operation_sequence, operation_type, staff_no, request_fingerprint, "
                             "payload_json, occurred_at_millis) VALUES (?, ?, ?, 'order.create', "
                             "'S001', ?, '{}', 1735689600000)"),
              {scopeKey, QStringLiteral("order:") + QString::number(sequence), sequence,
               QString(64, u'e')});
  });
  co_await inserting;
  // The hook runs when the row is written but the consumption has not finished, which is the
  // moment a lost session has to be noticed.
  if (order->during) order->during();
  if (order->fails) throw PosStateError(QStringLiteral("Order was not recorded"));
  // An arbitrary mark: runConsumptions looks for 42 to see that the writer's result is handed back
  // to the caller.
  co_return 42;
}

std::function<QCoro::Task<int>(PosTransaction&)> orderWriter(OrderWrite* order,
                                                             const QString& scopeKey) {
  // The lambda is no coroutine itself. It passes its captures on as arguments, so the task does
  // not depend on the lambda staying alive.
  return [order, scopeKey](PosTransaction& t) { return recordOrder(t, order, scopeKey); };
}

// Order and repetitions are kept: {A, 1}, {A, 2} arrives as two consumptions, and adding them up
// is left to the repository.
std::vector<LocalFiscalInventoryConsumption> taking(
    std::vector<std::pair<std::string, qint64>> takes) {
  std::vector<LocalFiscalInventoryConsumption> consumptions;
  for (const auto& [number, quantity] : takes) {
    consumptions.push_back({QString::fromStdString(number), quantity});
  }
  return consumptions;
}

// What a consumption runs with; a case changes it first.
struct ConsumptionSetup {
  StockWorld& stock;
  LocalBusinessAuthority authority;
  // orderWriter takes the address of this member after the case's change has run, so the setup
  // must stay in place until the consumption ends.
  OrderWrite order;
  // What the draft's quote and the mutation plan say of themselves.
  QString catalogSha256;
  // The defaults are values the registered grant accepts; the mutation cases replace one at a time
  // to be refused. A catalogue order does not read them.
  QString authorizationFingerprint = QString(64, u'a');
  QString operationType = QStringLiteral("order.add_items");
};

// A null change leaves the setup as built. The expected stock is checked after failures too.
struct ConsumptionCase {
  const char* name;
  std::vector<std::pair<std::string, qint64>> takes;
  TestFunction<void(ConsumptionSetup&)> change;
  QString outcome;
  std::vector<std::string> stock;
};

using ConsumptionRun =
    TestFunction<int(ConsumptionSetup&, std::vector<LocalFiscalInventoryConsumption>,
                     std::function<QCoro::Task<int>(PosTransaction&)>)>;

// Runs each case through `consume` and checks the stock, the order and the result.
void runConsumptions(const std::vector<ConsumptionCase>& cases, const ConsumptionRun& consume) {
  // A consumption must take stock and record its order, or do neither. Stock and order rows are
  // therefore checked after refusals as well, each case in a world of its own.
  for (const ConsumptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    StockWorld stock;
    ConsumptionSetup setup{stock, stock.authority(), {}, stock.catalogSha256()};
    // Changes come before the run, but a hook placed in order.during fires only in the middle of
    // it.
    if (c.change) c.change(setup);
    int result = 0;
    const QString outcome = repositoryOutcome([&] {
      result =
          consume(setup, taking(c.takes), orderWriter(&setup.order, stock.world.scope.scopeKey()));
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(holdsOf(stock.world), c.stock);
    const bool ok = outcome == QLatin1String("ok");
    EXPECT_EQ(stock.orders(), ok ? 1 : 0);
    if (ok) {
      EXPECT_EQ(result, 42);
    }
  }
}

// The statement must have exactly one placeholder, which is bound to A's number.
TestFunction<void(ConsumptionSetup&)> runningSql(const char* statement) {
  return [statement](ConsumptionSetup& s) {
    s.stock.world.sql(QString::fromLatin1(statement), {QString::fromStdString(kStockA)});
  };
}

void withoutCatalog(ConsumptionSetup& s) { s.authority = s.stock.authority(false); }

const std::vector<std::string> kUntouchedStock = stockOf("3/5", "0/2147483647");

// The cases both consumptions share, with the texts of each.
std::vector<ConsumptionCase> sharedConsumptionCases(const QString& exhausted,
                                                    const QString& missing,
                                                    const QString& unknown) {
  // A has 2 left. Takes of 1 and 2 each fit alone but come to 3 and are refused, while 1 and 1 use
  // up the remainder. Where A is valid and C is unsigned, A stays at 3/5: a claim is taken whole
  // or not at all. A hold raised to 6 is refused because the signed grant says 5, even though 1
  // would fit either way.
  return {
      {"the remainder", {{kStockA, 2}}, {}, QStringLiteral("ok"), stockOf("5/5", "0/2147483647")},
      {"one more than the remainder", {{kStockA, 3}}, {}, exhausted, kUntouchedStock},
      {"one allocation twice over the remainder",
       {{kStockA, 1}, {kStockA, 2}},
       {},
       exhausted,
       kUntouchedStock},
      {"one allocation twice within the remainder",
       {{kStockA, 1}, {kStockA, 1}},
       {},
       QStringLiteral("ok"),
       stockOf("5/5", "0/2147483647")},
      {"the largest grant whole",
       {{kStockB, 2147483647}, {kStockA, 1}},
       {},
       QStringLiteral("ok"),
       stockOf("4/5", "2147483647/2147483647")},
      {"nothing", {}, {}, QStringLiteral("ok"), kUntouchedStock},
      {"an allocation the grant never signed",
       {{kStockA, 1}, {kStockC, 1}},
       {},
       unknown,
       kUntouchedStock},
      {"a hold gone",
       {{kStockA, 1}},
       runningSql("DELETE FROM pos_offline_inventory_allocations WHERE allocation_no = ?"),
       missing,
       {holdOf(kStockB, kInstalledAuthorization, "0/2147483647")}},
      {"a hold granted more than signed",
       {{kStockA, 1}},
       runningSql("UPDATE pos_offline_inventory_allocations SET granted_quantity = 6 WHERE "
                  "allocation_no = ?"),
       kHoldRecoveryText,
       stockOf("3/6", "0/2147483647")},
      {"a quantity of 0", {{kStockA, 0}}, {}, kInvalidConsumption, kUntouchedStock},
      {"a negative quantity", {{kStockA, -2}}, {}, kInvalidConsumption, kUntouchedStock},
      {"a quantity of 2147483648",
       {{kStockB, 2147483648}},
       {},
       kInvalidConsumption,
       kUntouchedStock},
      {"a failing order",
       {{kStockA, 1}},
       [](ConsumptionSetup& s) { s.order.fails = true; },
       QStringLiteral("PosStateError: Order was not recorded"),
       kUntouchedStock},
      {"another employee signed in",
       {{kStockA, 1}},
       [](ConsumptionSetup& s) {
         s.stock.world.staffReader = [] { return QStringLiteral("S002"); };
       },
       kEmployeeChangedText,
       kUntouchedStock},
      {"the session lost while the order is written",
       {{kStockA, 1}},
       [](ConsumptionSetup& s) {
         // The hook runs after this change has returned, so it keeps a pointer to the world, which
         // lives as long as the case.
         FiscalRepositoryWorld* world = &s.stock.world;
         // The session is still valid when the consumption starts. The refusal therefore depends
         // on a check made after the order was written, and the written row must be undone.
         s.order.during = [world] { world->authority = [] { return false; }; };
       },
       kEmployeeChangedText,
       kUntouchedStock},
  };
}

TEST(LocalFiscalInventoryConsumption, ACatalogueOrderTakesOnlyWhatTheCatalogueSigned) {
  std::vector<ConsumptionCase> cases =
      sharedConsumptionCases(kCatalogExhausted,
                             QStringLiteral("PosStateError: Missing inventory hold requires "
                                            "controlled recovery"),
                             QStringLiteral("PosStateError: Native inventory plan does not "
                                            "belong to this grant"));
  const QString differs =
      QStringLiteral("PosStateError: Original inventory catalogue authority differs");
  cases.push_back({"a quote of another catalogue",
                   {{kStockA, 1}},
                   [](ConsumptionSetup& s) { s.catalogSha256 = QString(64, u'0'); },
                   differs,
                   kUntouchedStock});
  // Nothing is taken, so no stock rule can refuse this; a catalogue order needs its catalogue even
  // then.
  cases.push_back({"a grant without a catalogue, nothing taken",
                   {},
                   [](ConsumptionSetup& s) {
                     // A copy, so that the registered world keeps its commitment and only the
                     // presented grant lacks one.
                     FiscalTestGrant facts = s.stock.world.facts;
                     facts.catalogCommitment.reset();
                     s.authority = s.stock.authority(facts, false);
                   },
                   differs,
                   kUntouchedStock});
  cases.push_back(
      {"the committed grant without its catalogue", {}, withoutCatalog, differs, kUntouchedStock});
  runConsumptions(
      cases, [](ConsumptionSetup& s, std::vector<LocalFiscalInventoryConsumption> consumptions,
                std::function<QCoro::Task<int>(PosTransaction&)> write) {
        const LocalFiscalCatalogInventoryClaim claim{s.catalogSha256, std::move(consumptions)};
        // awaitTask finishes the task before returning, so the claim, a local of this lambda, is
        // alive throughout.
        return awaitTask(s.stock.world.repository().inventory().withCatalogInventoryConsumption(
            s.authority, claim, write));
      });
}

// The shared rules hold here with other texts. The differences are that a mutation may run without
// a catalogue if it takes nothing, and that its plan must match the grant in authorization and
// operation type.
TEST(LocalFiscalInventoryConsumption, AMutationTakesOnlyTheStockOfItsOwnGrant) {
  std::vector<ConsumptionCase> cases = sharedConsumptionCases(
      kMutationExhausted,
      QStringLiteral("PosStateError: Original mutation inventory hold is missing"),
      QStringLiteral("PosStateError: Mutation stock belongs to another original grant"));
  const QString differs =
      QStringLiteral("PosStateError: Original mutation inventory authority differs");
  cases.push_back(
      {"nothing, without a catalogue", {}, withoutCatalog, QStringLiteral("ok"), kUntouchedStock});
  // Without the catalogue there are no signed allocations to find A in, so the answer is the one
  // for an unsigned number.
  cases.push_back(
      {"stock, without a catalogue",
       {{kStockA, 1}},
       withoutCatalog,
       QStringLiteral("PosStateError: Mutation stock belongs to another original grant"),
       kUntouchedStock});
  // This case and the next take no stock, which leaves the plan's own claim as the only ground for
  // refusal.
  cases.push_back({"a plan of another authorization",
                   {},
                   [](ConsumptionSetup& s) { s.authorizationFingerprint = QString(64, u'b'); },
                   differs,
                   kUntouchedStock});
  cases.push_back({"a change the grant does not permit",
                   {},
                   [](ConsumptionSetup& s) { s.operationType = QStringLiteral("order.gift"); },
                   differs,
                   kUntouchedStock});
  runConsumptions(cases, [](ConsumptionSetup& s,
                            std::vector<LocalFiscalInventoryConsumption> consumptions,
                            std::function<QCoro::Task<int>(PosTransaction&)> write) {
    const LocalFiscalMutationInventoryClaim claim{s.authorizationFingerprint, s.operationType,
                                                  std::move(consumptions)};
    return awaitTask(s.stock.world.repository().inventory().withOrderMutationInventoryConsumption(
        s.authority, claim, write));
  });
}

// A business transaction that takes stock for an order, then may take more or fail later.
struct BusinessSteps {
  // One inner list for each order, tried in turn within the same transaction.
  std::vector<std::vector<std::pair<std::string, qint64>>> orders;
  bool failsAfter = false;
};

// A refused order is caught here and its message kept, so the surrounding transaction goes on. The
// steps are copied into the coroutine; the pointers must outlive it.
QCoro::Task<void> ordersInOneTransaction(PosTransaction& transaction, StockWorld* stock,
                                         BusinessSteps steps, OrderWrite* order,
                                         QStringList* refused) {
  for (const auto& takes : steps.orders) {
    const LocalFiscalCatalogInventoryClaim claim{stock->catalogSha256(), taking(takes)};
    // Passing the transaction makes the consumption join it instead of opening its own.
    auto consuming = stock->world.repository().inventory().withCatalogInventoryConsumption(
        stock->authority(), claim, orderWriter(order, stock->world.scope.scopeKey()), &transaction);
    try {
      co_await consuming;
    } catch (const PosError& error) {
      refused->append(error.message());
    }
  }
  // Thrown outside the try block, so it leaves the body and undoes the orders that had succeeded.
  if (steps.failsAfter) throw PosStateError(QStringLiteral("Business transaction failed"));
}

// In the last case the first order leaves 1 of A. The second asks for 5 of B and 2 of A and is
// refused; B must read 0 again while the first order's 4/5 stays. A refusal thus undoes its own
// part and not the whole transaction.
TEST(LocalFiscalInventoryConsumption, JoinsTheBusinessTransactionThatCallsIt) {
  struct Case {
    const char* name;
    BusinessSteps steps;
    QString outcome;
    std::vector<std::string> stock;
    int orders;
    // Messages alone, without the exception type, as ordersInOneTransaction collects them.
    QStringList refused;
  };
  const Case cases[] = {
      {"an order",
       {{{{kStockA, 1}}}, false},
       QStringLiteral("ok"),
       stockOf("4/5", "0/2147483647"),
       1,
       {}},
      {"an order undone by a later failure",
       {{{{kStockA, 1}}}, true},
       QStringLiteral("PosStateError: Business transaction failed"),
       stockOf("3/5", "0/2147483647"),
       0,
       {}},
      {"a refused order beside a kept one",
       {{{{kStockA, 1}}, {{kStockB, 5}, {kStockA, 2}}}, false},
       QStringLiteral("ok"),
       stockOf("4/5", "0/2147483647"),
       1,
       {QStringLiteral("Original terminal inventory allocation is exhausted")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StockWorld stock;
    OrderWrite order;
    QStringList refused;
    // The body refers to locals of this loop, so it is held in a variable and awaited within the
    // same iteration.
    std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
      return ordersInOneTransaction(t, &stock, c.steps, &order, &refused);
    };
    EXPECT_EQ(repositoryOutcome([&] { awaitTask(stock.world.database->transaction(body)); }),
              c.outcome);
    EXPECT_EQ(holdsOf(stock.world), c.stock);
    EXPECT_EQ(stock.orders(), c.orders);
    EXPECT_EQ(refused, c.refused);
  }
}

}  // namespace
}  // namespace pos::test
