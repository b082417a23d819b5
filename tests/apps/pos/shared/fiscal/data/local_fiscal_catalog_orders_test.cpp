// The signed catalogue of the installation and the orders the core prices from it, over a real
// database file: the catalogue only for the context it was signed for, the pricing clock floored
// by the installation and the authority and moving the authority on, an order's pricing and its
// stock kept or undone together, and the desktop build stopping at its first core call.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_catalog_orders.h"
#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// One text covers a wrong order type, language, area or rule version and a grant without any
// catalogue, so the outcome alone does not tell these cases apart.
const QString kMenuRefused =
    QStringLiteral("PosStateError: Original fiscal menu not authorized for this order");
// Expected both when pricing reads a clock below a floor and when the clock has fallen back by the
// end of a business transaction.
const QString kCatalogNoTime =
    QStringLiteral("PosStateError: Original authorization time cannot be established");

// Two paellas at EUR 12.50 (10 %), five in stock, and a water at EUR 4.00 without tax.
const Json kCatalogSelection{
    {"order_type", "takeaway"},
    {"lang_code", "es"},
    {"items", Json::array({ordersLine("L1", 3, 2), ordersLine("L2", 4, 1)})}};

// An installation whose grant commits to a catalogue of the takeaway menu in Spanish (or to
// none), with paella in stock.
class CatalogWorld {
 public:
  explicit CatalogWorld(bool withCatalogue = true) {
    world.facts = registrableGrant(world.facts);
    // The grant carries this one capability, which is why asking for the catalogue under
    // payment.create is refused later.
    world.facts.businessCapabilities = Json::array({"order.create"});
    if (withCatalogue) {
      Json stock = stockEntry(world.facts, kStockA, 5);
      // The allocation is tied to item 3, the paella. The water has none, so an order of both
      // takes stock for the paella alone.
      stock["menu_item_id"] = 3;
      const Json data{{"currency", "EUR"},
                      {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                             ordersCatalogItem(4, "Agua", 400, 0)})},
                      {"inventory_allocations", Json::array({stock})}};
      // Archiving comes before registration, because the facts registered below must already
      // commit to this catalogue.
      catalogue = archiveStockCatalog(world, world.facts, data);
    }
    registerFacts(world, world.facts);
  }

  SqlLocalFiscalRepository& repository() { return world.repository(); }

  // The authority of a business transaction, as the repository would hand it to a body.
  LocalBusinessAuthority authority(qint64 elapsedMillis) const {
    // The catalogue is verified against this same grant, so the authority never pairs a catalogue
    // with a foreign grant.
    const FiscalVerifiedGrant grant = world.grant();
    std::optional<FiscalVerifiedCatalog> verified;
    // An empty text means the world was built without a catalogue. The authority then carries
    // none, and pricing refuses it.
    if (!catalogue.empty()) {
      verified =
          FiscalVerifiedCatalog::fromCore(QString::fromStdString(catalogue), grant, stockContext());
    }
    // The instant is 2025-01-01T00:00:01Z in microseconds, fixed so that the pricing test can find
    // the same number among the core's arguments. The elapsed reading is the caller's choice, as
    // it acts as a floor for the next clock reading.
    return LocalBusinessAuthority{.grant = grant,
                                  .occurredAt = FiscalInstant::utc(1735689601000000),
                                  .issueTime = {},
                                  .catalog = verified,
                                  .elapsedMillis = elapsedMillis};
  }

  FiscalRepositoryWorld world;
  std::string catalogue;
};

TEST(LocalFiscalCatalog, GivesTheSignedMenuOnlyForItsOwnContext) {
  struct Case {
    const char* name;
    FiscalCatalogContext context;
    QString outcome;
    bool withCatalogue = true;
    QString permission = QStringLiteral("order.create");
  };
  // Each refused context differs from the signed one (takeaway, es, no area) in a single field, so
  // a refusal shows that this field is compared. The last case keeps the signed context and
  // changes the permission alone.
  const Case cases[] = {
      {"the signed context", stockContext(), QStringLiteral("ok")},
      {"another order type", FiscalCatalogContext(QStringLiteral("delivery"), QStringLiteral("es")),
       kMenuRefused},
      {"another language", FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("en")),
       kMenuRefused},
      {"another area", FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("es"), 4),
       kMenuRefused},
      {"another rule version",
       FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("es"), 0, 2), kMenuRefused},
      {"a grant without a catalogue", stockContext(), kMenuRefused, false},
      {"a permission the grant lacks", stockContext(),
       QStringLiteral("PosStateError: Signed offline business permission is missing"), true,
       QStringLiteral("payment.create")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogWorld w(c.withCatalogue);
    std::optional<FiscalVerifiedCatalog> catalog;
    EXPECT_EQ(repositoryOutcome([&] {
                catalog = awaitTask(
                    w.repository().catalogOrders().catalog(w.world.scope, c.context, c.permission));
              }),
              c.outcome);
    // A refused call throws before the assignment, so the optional stays empty and there is no
    // catalogue to compare.
    if (catalog) {
      EXPECT_EQ(catalog->catalogJson(), QString::fromStdString(w.catalogue));
      EXPECT_EQ(catalog->context(), stockContext());
    }
  }
}

TEST(LocalFiscalCatalogOrder, PricesAtAReadingAboveBothFloorsAndMovesTheAuthorityOn) {
  struct Case {
    const char* name;
    qint64 rowElapsed;        // the installation's last elapsed milliseconds, from the clock
    qint64 authorityElapsed;  // the authority's, from the clock
    QString outcome;
  };
  // Offsets are added to the clock's reading. With -10 and -5000 the higher floor is 10 ms back,
  // so pricing passes and lifts the authority by 5000 ms. A floor a single millisecond ahead, on
  // either side, is enough to refuse.
  const Case cases[] = {
      {"both floors below the clock", -20, -10, QStringLiteral("ok")},
      {"an authority below the installation's floor", -10, -5000, QStringLiteral("ok")},
      {"the installation's floor above the clock", 1, -5000, kCatalogNoTime},
      {"the authority above the clock", -10, 1, kCatalogNoTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogWorld w;
    // The clock moves on by more than the largest offset of 5000 ms, so even the oldest floor lies
    // after the clock's starting point.
    w.world.core->clock().advance(60000);
    const qint64 now = w.world.core->clock().now().elapsedMillis;
    // The floor is written straight into the row, after the clock was read, so that it sits at an
    // exact distance from that reading.
    w.world.sql(QStringLiteral("UPDATE pos_fiscal_installations SET last_elapsed_millis = ?"),
                {now + c.rowElapsed});
    // Pricing takes the authority by reference and changes its elapsed reading, so each case needs
    // a new one.
    LocalBusinessAuthority authority = w.authority(now + c.authorityElapsed);
    std::optional<FiscalCatalogOrderDraft> draft;
    EXPECT_EQ(repositoryOutcome([&] {
                draft = awaitTask(w.repository().catalogOrders().prepareCatalogOrder(
                    authority, kCatalogSelection, nullptr));
              }),
              c.outcome);
    if (!draft) {
      // A refused pricing must leave the authority's reading as it was, even when that reading is
      // the one ahead of the clock.
      EXPECT_EQ(authority.elapsedMillis, now + c.authorityElapsed);
      continue;
    }
    // Nothing moves the test clock between the two readings, so the authority must land exactly on
    // the earlier one.
    EXPECT_EQ(authority.elapsedMillis, now);
    // Two paellas at 1250 and one water at 400 make 2900. The 10 % is contained in the paella's
    // price and not added on top.
    EXPECT_EQ(draft->quote().at("tax").at("total_minor"), 2900);
    // The core priced under the installation's own grant, at the authority's instant.
    const std::vector<FiscalCoreCall> calls =
        w.world.core->callsOf(FiscalCoreOp::prepareOfflineOrder);
    // This stops the test when the count is wrong, since taking the front of an empty list would
    // be undefined.
    ASSERT_EQ(calls.size(), 1u);
    const Json& arguments = calls.front().arguments;
    EXPECT_EQ(arguments.at(0), fiscalUtf8(QString::fromStdString(w.catalogue)));
    // The envelope is put into canonical form before comparing, so the core must receive that form
    // and not merely the stored text.
    EXPECT_EQ(arguments.at(1), fiscalCanonicalJsonUtf8(readFiscalJson(w.world.envelope())));
    EXPECT_EQ(arguments.at(3), expectationOf(w.world.facts).toJson());
    EXPECT_EQ(arguments.at(4), kCatalogSelection);
    EXPECT_EQ(arguments.at(5).at("microseconds_since_epoch"), 1735689601000000);
  }

  // Without a catalogue pricing fails before the core is asked, which the empty call list below
  // confirms.
  CatalogWorld without(false);
  LocalBusinessAuthority authority = without.authority(0);
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(without.repository().catalogOrders().prepareCatalogOrder(
                  authority, kCatalogSelection, nullptr));
            }),
            QStringLiteral("PosStateError: Signed original order pricing unavailable"));
  EXPECT_TRUE(without.world.core->callsOf(FiscalCoreOp::prepareOfflineOrder).empty());
}

// A catalogue order as its creation writes it: priced, its stock taken, its row written; then
// the transaction may still fail.
struct CatalogOrderBody {
  // The repository is borrowed and must outlive the transaction. The two hooks run just before and
  // just after pricing, and pricedAt carries the clock reading back to the test.
  SqlLocalFiscalRepository* repository = nullptr;
  QString scopeKey;
  bool failsAfter = false;
  TestFunction<void()> beforePricing;
  TestFunction<void()> afterPricing;
  qint64 pricedAt = 0;
};

// The scope key is taken by value because the coroutine may resume after the caller's string is
// gone.
QCoro::Task<QString> writeCatalogOrder(PosTransaction& transaction, QString scopeKey) {
  auto writing = transaction.run([scopeKey](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, "
                             "entity_id, available_at, created_at, updated_at) VALUES "
                             "('catalog_test_order', 'order:1', ?, 1, 1, 1)"),
              {scopeKey});
  });
  co_await writing;
  co_return QStringLiteral("order:1");
}

// Prices the order inside the open transaction, turns the draft's stock consumptions into a claim,
// and hands the row's write to the inventory so that both happen under one transaction. The body
// is held by pointer and must live until the task ends.
QCoro::Task<QString> createCatalogOrder(PosTransaction& transaction,
                                        LocalBusinessAuthority& authority, CatalogOrderBody* body) {
  if (body->beforePricing) body->beforePricing();
  auto pricing = body->repository->catalogOrders().prepareCatalogOrder(authority, kCatalogSelection,
                                                                       &transaction);
  const FiscalCatalogOrderDraft draft = co_await pricing;
  // Read after pricing has moved the authority on, so this is the reading pricing took and not the
  // one the transaction opened with.
  body->pricedAt = authority.elapsedMillis;
  if (body->afterPricing) body->afterPricing();
  LocalFiscalCatalogInventoryClaim claim;
  // The claim names the catalogue by the hash in the quote, which ties the consumed allocations to
  // the catalogue the order was priced from.
  claim.catalogSha256 = fiscalText(draft.quote().at("catalog_sha256").get<std::string>());
  for (const FiscalInventoryConsumption& consumption : draft.inventoryConsumptions()) {
    claim.consumptions.push_back({consumption.allocationNo(), consumption.quantity()});
  }
  const QString scopeKey = body->scopeKey;
  std::function<QCoro::Task<QString>(PosTransaction&)> write = [scopeKey](PosTransaction& t) {
    return writeCatalogOrder(t, scopeKey);
  };
  auto consuming = body->repository->inventory().withCatalogInventoryConsumption(
      authority, claim, write, &transaction);
  QString order = co_await consuming;
  // By now the stock is taken and the row written, so this failure shows that the rollback undoes
  // both.
  if (body->failsAfter) throw PosStateError(QStringLiteral("Order creation failed"));
  co_return order;
}

TEST(LocalFiscalCatalogOrder, KeepsTheOrderAndItsStockTogetherOrNeither) {
  struct Case {
    const char* name;
    TestFunction<void(CatalogWorld&, CatalogOrderBody&)> setup;
    QString outcome;
  };
  const Case cases[] = {
      {"committed", {}, QStringLiteral("ok")},
      {"a failure after the order", [](CatalogWorld&, CatalogOrderBody& b) { b.failsAfter = true; },
       QStringLiteral("PosStateError: Order creation failed")},
      // The pricing reading is the closing check's floor, not the opening one.
      {"the clock back below the pricing reading",
       [](CatalogWorld& w, CatalogOrderBody& b) {
         // The hooks run after this setup has returned, so they keep a pointer to the core, which
         // lives as long as the world.
         FiscalCoreDouble* core = w.world.core.get();
         b.beforePricing = [core] { core->clock().advance(100); };
         // If the transaction opens at T, pricing reads T+100 and the clock then falls to T+50.
         // That is still above the opening reading, so only a floor raised by pricing can refuse
         // it.
         b.afterPricing = [core] { core->clock().stepBack(50); };
       },
       kCatalogNoTime},
      {"another employee once priced",
       [](CatalogWorld& w, CatalogOrderBody& b) {
         FiscalRepositoryWorld* world = &w.world;
         // The employee changes after the order is priced but before it is stored, so the check
         // that refuses it must come later than pricing.
         b.afterPricing = [world] { world->staffReader = [] { return QStringLiteral("S002"); }; };
       },
       kEmployeeChangedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogWorld w;
    w.world.core->clock().advance(3000);
    CatalogOrderBody body;
    body.repository = &w.repository();
    body.scopeKey = w.world.scope.scopeKey();
    if (c.setup) c.setup(w, body);
    const QString outcome = repositoryOutcome([&] {
      // The body is captured by reference, which holds because awaitTask finishes the transaction
      // before this scope ends.
      awaitTask(w.repository().businessTransaction().withBusinessTransaction(
          w.world.scope, {QStringLiteral("order.create")},
          [&body](PosTransaction& t, LocalBusinessAuthority& a) {
            return createCatalogOrder(t, a, &body);
          }));
    });
    EXPECT_EQ(outcome, c.outcome);
    const bool kept = c.outcome == QLatin1String("ok");
    // The hold itself remains after a failure; only its consumed part returns to 0 of 5. A
    // committed order leaves 2 of 5, for the two paellas.
    EXPECT_EQ(holdsOf(w.world), std::vector<std::string>{holdOf(kStockA, kInstalledAuthorization,
                                                                kept ? "2/5" : "0/5")});
    // Joining the count with an empty text turns it into a string, the form this helper reads.
    EXPECT_EQ(w.world.text(QStringLiteral("SELECT COUNT(*) || '' FROM pos_local_queue_items WHERE "
                                          "queue_type = 'catalog_test_order'")),
              kept ? QStringLiteral("1") : QStringLiteral("0"));
    if (kept) {
      // The commit must store a floor no lower than the pricing reading, so that a later
      // transaction cannot be timed before this order.
      EXPECT_GE(w.world.installationRow().lastElapsedMillis, body.pricedAt);
    }
  }
}

TEST(LocalFiscalCatalogOrderDesktop, StopsAtTheFirstCoreCallAndAtTheClock) {
  CatalogWorld w;
  DesktopFiscalChannel desktop;
  // The desktop repository works on the world's already registered installation, so the calls get
  // past registration and stop at the platform's limits.
  std::unique_ptr<SqlLocalFiscalRepository> repository = w.world.make(desktop.options());
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository->catalogOrders().catalog(w.world.scope, stockContext(),
                                                            QStringLiteral("order.create")));
            }),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  LocalBusinessAuthority authority = w.authority(0);
  EXPECT_EQ(repositoryOutcome([&] {
              // Pricing reads the monotonic clock before it calls the core, so the error here
              // names the clock and not the verification.
              awaitTask(repository->catalogOrders().prepareCatalogOrder(
                  authority, kCatalogSelection, nullptr));
            }),
            QStringLiteral("PosUnsupportedError: Fiscal monotonic clock requires Android."));
  // Both calls must fail before anything is sent over the channel.
  EXPECT_EQ(desktop.received(), 0);
}

}  // namespace
}  // namespace pos::test
