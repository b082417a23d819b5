// The workspace's order and shift acts over the runtime of a real journal file with the fiscal
// core double: the road of one order from a new shift to its closing, each act's key against the
// text its formula writes out here, the selection and its edits, a retried creation that meets
// its own key, the contexts that refuse an act without a command, and a selection its own rules
// refuse.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/application/original_business_keys.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"
#include "tests/support/original_business/original_business_controller_world.h"

namespace pos::test {
namespace {

// The canonical JSON of the fixture's scope, written out.
const QString kOrdersScopeText = QStringLiteral(
    "{\"environment\":\"test\",\"installation_generation\":\"01J0000000000000000000GEN1\","
    "\"installation_no\":\"01J00000000000000000000N57\",\"issuer_tax_identifier\":\"B12345678\","
    "\"merchant_no\":\"01JAQZ0000000000000000MR01\","
    "\"restaurant_no\":\"01JAQZ0000000000000000RS01\","
    "\"server_origin\":\"https://api.example.test\",\"terminal_no\":\"T1\"}");
// A reason with a quotation mark and a line feed, and the same as a JSON string.
const QString kOrdersReason = QStringLiteral("Guest said \"no\"\nand left");
const QString kOrdersReasonJson = QStringLiteral("\"Guest said \\\"no\\\"\\nand left\"");

QString ordersHex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}
QString ordersFingerprint() { return ordersHex(kOrdersScopeText); }
QString ordersStableKey(const char* prefix, const QString& key) {
  return QString::fromLatin1(prefix) + u'-' + ordersHex(ordersFingerprint() + u':' + key);
}
// "mutation-" and the hash of the key object written out, `request` as its text.
QString ordersMutationKey(const char* type, const OriginalBusinessOrderView& view,
                          const QString& request) {
  const OriginalBusinessOrderViewFields& f = view.fields();
  const QString text =
      QStringLiteral("{\"scope\":\"") + ordersFingerprint() + QStringLiteral("\",\"source\":\"") +
      f.sourceOperationKey + QStringLiteral("\",\"type\":\"") + QLatin1String(type) +
      QStringLiteral("\",\"revision\":") + QString::number(f.revision.value_or(-1)) +
      QStringLiteral(",\"content_sha256\":\"") + f.contentSha256.value_or(QString()) +
      QStringLiteral("\",\"request\":") + request + u'}';
  return QStringLiteral("mutation-") + ordersHex(text);
}

ControllerSetup ordersPriced() {
  ControllerSetup setup;
  setup.shape.pricingPolicy =
      FiscalCashierPricingPolicy(Json{{"discount_policies", Json::array()}});
  return setup;
}

class OrderWorld : public ControllerWorld {
 public:
  explicit OrderWorld(bool openShift = true, const std::optional<Json>& menuData = std::nullopt)
      : ControllerWorld(openShift, menuData) {}

  // The catalogue's own object of the menu item.
  const MenuItem& item(qint64 menuItemId) {
    const std::shared_ptr<const CashierCatalog> catalog = state().catalog;
    for (const MenuItem& offered : catalog->items) {
      if (offered.menuItemId == menuItemId) return offered;
    }
    ADD_FAILURE() << "no menu item " << menuItemId;
    return catalog->items.front();
  }
  std::optional<OriginalBusinessOrderView> view(const QString& orderNo = QStringLiteral("O-1")) {
    if (!state().snapshot) return std::nullopt;
    for (const OriginalBusinessOrderView& shown : state().snapshot->views()) {
      if (shown.orderNo() == orderNo) return shown;
    }
    return std::nullopt;
  }
  QStringList keysOf(const char* type) {
    QStringList keys;
    for (const POSBusinessOperation& row : journal.rowsOf<POSBusinessOperation>(
             QStringLiteral("WHERE operation_type = ? ORDER BY operation_sequence"),
             {QString::fromLatin1(type)})) {
      keys.append(row.operationKey);
    }
    return keys;
  }
  qint64 count(const char* table) {
    const auto rows =
        journal.world().select(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
    return std::get<qint64>(rows.front().at(0));
  }
  // The act ran and the page shown holds its order.
  void shows(const QString& orderNo) {
    EXPECT_FALSE(state().busy);
    EXPECT_FALSE(state().recoveryBlocked);
    EXPECT_TRUE(view(orderNo).has_value());
    EXPECT_EQ(state().orderPageNumber, 1);
  }
  void advance() { journal.world().core->clock().advance(60000); }
};

QString ordersItemText(const TicketLine& line) {
  return QStringLiteral(
             "{\"category_id\":%1,\"line_key\":\"%2\",\"menu_id\":%3,"
             "\"menu_item_id\":%4,\"quantity\":%5}")
      .arg(QString::number(line.categoryId), line.id, QString::number(line.menuId),
           QString::number(line.menuItemId), QString::number(line.quantity));
}

TEST(OriginalBusinessOrderActs, TheRoadOfOneOrderFromANewShiftToItsClosing) {
  OrderWorld w(false);
  // A colleague's shift of the same terminal with an order, closed before: every scope-wide read
  // below (the page, the barrier, the closing's walk) proves it as that employee's history.
  w.journal.openShift("C-1", QStringLiteral("S002"));
  JournalOrderShape theirs = JournalOrderShape::numbered("O-7");
  theirs.staffNo = QStringLiteral("S002");
  theirs.shiftNo = "C-1";
  w.journal.createOrder(theirs);
  w.journal.closeShift("C-1");
  w.advance();

  w.open(ordersPriced());
  ASSERT_TRUE(w.state().catalog);
  ASSERT_FALSE(w.state().recoveryBlocked);
  EXPECT_EQ(w.journal.scope().scopeKey(), ordersFingerprint());
  // No shift of this employee is open: nothing to sell yet.
  w.controller->add(w.item(3), {});
  EXPECT_FALSE(awaitBounded(w.controller->createOrder()));
  EXPECT_FALSE(w.state().busy);

  ASSERT_TRUE(awaitBounded(w.controller->openShift(5000)));
  ASSERT_TRUE(w.state().snapshot->shift());
  const POSBusinessShift shift = *w.state().snapshot->shift();
  EXPECT_EQ(shift.status, QStringLiteral("open"));
  EXPECT_EQ(shift.openingFloatMinor, 5000);
  const QStringList openings = w.keysOf("shift.open");
  ASSERT_EQ(openings.size(), 1);
  EXPECT_TRUE(openings.back().startsWith(QStringLiteral("pos-original-open-")));
  EXPECT_EQ(shift.shiftNo, openings.back() + QStringLiteral("-shift"));
  EXPECT_EQ(w.state().lines.size(), 1);
  EXPECT_FALSE(awaitBounded(w.controller->openShift(5000)));
  w.advance();

  // Create: the selection's key, its order and bill numbers.
  w.controller->add(w.item(4), {});
  ASSERT_EQ(w.state().lines.size(), 2);
  auto creating = w.controller->createOrder();
  const std::optional<QString> selectionKey = w.controller->selectionKey();
  ASSERT_TRUE(awaitBounded(std::move(creating)));
  ASSERT_TRUE(selectionKey);
  EXPECT_TRUE(selectionKey->startsWith(QStringLiteral("pos-original-order-")));
  EXPECT_EQ(selectionKey->size(), 41);
  EXPECT_TRUE(w.state().lines.isEmpty());
  EXPECT_FALSE(w.controller->selectionKey());
  EXPECT_EQ(w.keysOf("order.create").back(), *selectionKey);
  const QString orderNo = *selectionKey + QStringLiteral("-order");
  w.shows(orderNo);
  ASSERT_TRUE(w.view(orderNo));
  EXPECT_EQ(w.view(orderNo)->billNo(), *selectionKey + QStringLiteral("-bill"));
  // Only this employee's order is on the page.
  EXPECT_EQ(w.state().snapshot->views().size(), 1);
  const QString source = w.view(orderNo)->fields().sourceOperationKey;
  EXPECT_EQ(source, *selectionKey);
  w.advance();

  // Add: the selection object in its canonical order under "selection".
  w.controller->add(w.item(4), {});
  const TicketLine added = w.state().lines.front();
  OriginalBusinessOrderView before = *w.view(orderNo);
  ASSERT_TRUE(awaitBounded(w.controller->addItems(before)));
  EXPECT_EQ(w.keysOf("order.add_items"),
            QStringList{ordersMutationKey(
                "order.add_items", before,
                QStringLiteral("{\"selection\":{\"items\":[") + ordersItemText(added) +
                    QStringLiteral("],\"lang_code\":\"es\",\"order_type\":\"takeaway\","
                                   "\"version\":1}}"))});
  EXPECT_TRUE(w.state().lines.isEmpty());
  w.shows(orderNo);
  w.advance();

  // Void one unit of the first line.
  before = *w.view(orderNo);
  ASSERT_FALSE(before.fields().mutationLines.isEmpty());
  const OriginalOrderMutationLineView line = before.fields().mutationLines.front();
  ASSERT_TRUE(awaitBounded(w.controller->voidItems(
      before, kOrdersReason,
      {OriginalOrderVoidSelection(line.sourceOperationKey(), line.lineKey(), 1)})));
  EXPECT_EQ(
      w.keysOf("order.void_item"),
      QStringList{ordersMutationKey(
          "order.void_item", before,
          QStringLiteral("{\"selections\":[{\"source_operation_key\":\"") +
              line.sourceOperationKey() + QStringLiteral("\",\"line_key\":\"") + line.lineKey() +
              QStringLiteral("\",\"quantity\":1}],\"reason\":") + kOrdersReasonJson + u'}')});
  w.shows(orderNo);
  w.advance();

  // Discount the order by EUR 1.00.
  before = *w.view(orderNo);
  ASSERT_TRUE(awaitBounded(w.controller->discountOrder(
      before, OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, std::nullopt),
      kOrdersReason, w.controller->revision())));
  EXPECT_EQ(w.keysOf("order.discount"),
            QStringList{ordersMutationKey(
                "order.discount", before,
                QStringLiteral("{\"discount\":{\"discount_type\":\"fixed\",\"amount_minor\":100,"
                               "\"rate_basis_points\":0},\"reason\":") +
                    kOrdersReasonJson + u'}')});
  w.shows(orderNo);
  w.advance();

  // Gift the last line.
  before = *w.view(orderNo);
  const OriginalOrderMutationLineView gifted = before.fields().mutationLines.back();
  ASSERT_TRUE(awaitBounded(w.controller->giftItem(
      before, OriginalOrderPricingTarget(gifted.sourceOperationKey(), gifted.lineKey()),
      kOrdersReason, w.controller->revision())));
  EXPECT_EQ(
      w.keysOf("order.gift"),
      QStringList{ordersMutationKey(
          "order.gift", before,
          QStringLiteral("{\"gift\":{\"source_operation_key\":\"") + gifted.sourceOperationKey() +
              QStringLiteral("\",\"line_key\":\"") + gifted.lineKey() +
              QStringLiteral("\"},\"reason\":") + kOrdersReasonJson + u'}')});
  w.shows(orderNo);
  w.advance();

  // Ready, twice: the same key meets its own row and nothing is written again.
  before = *w.view(orderNo);
  ASSERT_TRUE(awaitBounded(w.controller->ready(before)));
  EXPECT_EQ(w.keysOf("order.ready"), QStringList{ordersStableKey("ready", source)});
  w.shows(orderNo);
  EXPECT_EQ(w.view(orderNo)->fields().readyOperationKey, ordersStableKey("ready", source));
  const qint64 rows = w.count("pos_business_operations");
  ASSERT_TRUE(awaitBounded(w.controller->ready(*w.view(orderNo))));
  EXPECT_EQ(w.count("pos_business_operations"), rows);
  // A ready order takes no more changes.
  EXPECT_FALSE(w.controller->isMutationContextCurrent(*w.view(orderNo), w.controller->revision()));
  w.advance();

  ASSERT_TRUE(awaitBounded(w.controller->pickup(*w.view(orderNo))));
  EXPECT_EQ(w.keysOf("order.complete"), QStringList{ordersStableKey("pickup", source)});
  w.shows(orderNo);
  w.advance();

  ASSERT_TRUE(awaitBounded(w.controller->closeShift(5000)));
  EXPECT_EQ(w.keysOf("shift.close"), QStringList{ordersStableKey("close", shift.shiftNo)});
  ASSERT_TRUE(w.state().snapshot->shift());
  EXPECT_EQ(w.state().snapshot->shift()->status, QStringLiteral("closed"));
  EXPECT_EQ(w.state().snapshot->shift()->countedCashMinor, 5000);
  // Closed: it closes no more, and a new one may open.
  EXPECT_FALSE(awaitBounded(w.controller->closeShift(5000)));
  EXPECT_TRUE(awaitBounded(w.controller->openShift(0)));
}

TEST(OriginalBusinessOrderActs, TheSelectionChangesOnlyAsTheWorkspaceAllows) {
  struct Case {
    const char* name;
    std::function<void(OrderWorld&)> edit;
    int lines;        // after the edit
    qint64 quantity;  // of the first line after the edit
    bool keyCleared;
  };
  const Case cases[] = {
      {"quantity 100", [](OrderWorld& w) { w.controller->quantity(w.state().lines[0].id, 100); }, 2,
       1, false},
      {"quantity -1", [](OrderWorld& w) { w.controller->quantity(w.state().lines[0].id, -1); }, 2,
       1, false},
      {"quantity 99", [](OrderWorld& w) { w.controller->quantity(w.state().lines[0].id, 99); }, 2,
       99, true},
      {"quantity 0 removes the line",
       [](OrderWorld& w) { w.controller->quantity(w.state().lines[0].id, 0); }, 1, 1, true},
      {"an unknown line", [](OrderWorld& w) { w.controller->quantity(QStringLiteral("x"), 3); }, 2,
       1, true},
      {"an equal copy of a catalogue item",
       [](OrderWorld& w) {
         const MenuItem copy = w.item(4);
         w.controller->add(copy, {});
       },
       2, 1, false},
      {"while a command runs",
       [](OrderWorld& w) {
         const auto gate = std::make_shared<ActGate>();
         auto running = w.controller->command(held(gate));
         w.controller->add(w.item(4), {});
         w.controller->quantity(w.state().lines[0].id, 5);
         gate->release();
         EXPECT_TRUE(awaitBounded(std::move(running)));
       },
       2, 1, false},
      {"the same item again: one more line",
       [](OrderWorld& w) { w.controller->add(w.item(3), {}); }, 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderWorld w;
    w.open();
    w.controller->add(w.item(3), {});
    w.controller->add(w.item(4), {});
    ASSERT_EQ(w.state().lines.size(), 2);
    const TicketLine first = w.state().lines[0];
    EXPECT_TRUE(first.id.startsWith(QStringLiteral("pos-original-line-")));
    EXPECT_NE(first.id, w.state().lines[1].id);
    EXPECT_EQ(first.quantity, 1);
    EXPECT_EQ(first.unitPriceMinor, w.item(3).priceMinor);
    EXPECT_EQ(first.menuItemId, 3);
    w.controller->setSelection(w.state().lines, QStringLiteral("pos-original-order-kept"));
    c.edit(w);
    ASSERT_EQ(w.state().lines.size(), c.lines);
    EXPECT_EQ(w.state().lines[0].quantity, c.quantity);
    if (c.lines > 1) {
      EXPECT_EQ(w.state().lines[0].name, first.name);
    }
    EXPECT_EQ(w.controller->selectionKey().has_value(), !c.keyCleared);
  }
}

TEST(OriginalBusinessOrderActs, ARetriedCreationMeetsItsOwnKeyAndAnEditedOneMakesANewOne) {
  struct Case {
    const char* name;
    std::function<void(OrderWorld&)> whileHeld;
    std::function<void(OrderWorld&)> after;
    bool firstWritten;
  };
  const Case cases[] = {
      // The held core call keeps the transaction open: the file takes no other write meanwhile,
      // so what changes under the act is the session.
      {"the act's permission withdrawn while the core prices it: all of it rolled back",
       [](OrderWorld& w) { w.revoke(QStringLiteral("order.create")); },
       [](OrderWorld& w) { w.grant(QStringLiteral("order.create")); }, false},
      {"the page after the act unreadable: the order stays",
       [](OrderWorld& w) { w.revoke(QStringLiteral("cashier.shift.read")); },
       [](OrderWorld& w) { w.grant(QStringLiteral("cashier.shift.read")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderWorld w;
    w.open();
    w.controller->add(w.item(4), {});
    w.journal.world().core->script(FiscalCoreOp::prepareOfflineOrder,
                                   FiscalCoreScript::generated().held());
    auto first = w.controller->createOrder();
    const std::optional<QString> key = w.controller->selectionKey();
    ASSERT_TRUE(key);
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return w.journal.world().core->held(FiscalCoreOp::prepareOfflineOrder) == 1; },
        30000));
    c.whileHeld(w);
    w.journal.world().core->release(FiscalCoreOp::prepareOfflineOrder);
    EXPECT_FALSE(awaitBounded(std::move(first)));
    EXPECT_TRUE(w.state().recoveryBlocked);
    EXPECT_EQ(w.count("pos_business_orders"), c.firstWritten ? 1 : 0);
    // The selection and its key outlive the failure.
    EXPECT_EQ(w.state().lines.size(), 1);
    EXPECT_EQ(w.controller->selectionKey(), key);
    c.after(w);
    awaitBounded(w.controller->refresh());
    ASSERT_FALSE(w.state().recoveryBlocked);
    EXPECT_TRUE(awaitBounded(w.controller->createOrder()));
    EXPECT_EQ(w.keysOf("order.create"), QStringList{*key});
    EXPECT_EQ(w.count("pos_business_orders"), 1);
    EXPECT_TRUE(w.view(*key + QStringLiteral("-order")));
    // The journal answered a committed retry from its row: the core priced it once.
    EXPECT_EQ(w.journal.world().core->callsOf(FiscalCoreOp::prepareOfflineOrder).size(),
              c.firstWritten ? 1u : 2u);

    // An edited selection after a failure: a new key at the next attempt.
    w.advance();
    w.controller->add(w.item(4), {});
    w.journal.world().core->script(
        FiscalCoreOp::prepareOfflineOrder,
        FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("Core refused")));
    EXPECT_FALSE(awaitBounded(w.controller->createOrder()));
    const std::optional<QString> refused = w.controller->selectionKey();
    ASSERT_TRUE(refused);
    EXPECT_NE(*refused, *key);
    awaitBounded(w.controller->refresh());
    w.controller->quantity(w.state().lines[0].id, 2);
    EXPECT_FALSE(w.controller->selectionKey());
    EXPECT_TRUE(awaitBounded(w.controller->createOrder()));
    const QStringList created = w.keysOf("order.create");
    ASSERT_EQ(created.size(), 2);
    EXPECT_NE(created.back(), *refused);
    EXPECT_NE(created.back(), *key);
  }
}

TEST(OriginalBusinessOrderActs, AnActWhoseContextFailsAnswersFalseWithoutACommand) {
  using Edit = std::function<void(OriginalBusinessOrderViewFields&)>;
  const auto edited = [](const OriginalBusinessOrderView& view, const Edit& edit) {
    OriginalBusinessOrderViewFields fields = view.fields();
    edit(fields);
    return OriginalBusinessOrderView(fields, nlohmann::ordered_json::object());
  };
  OrderWorld w;
  // As the creation writer keeps it, so that it may be readied and picked up.
  w.journal.createOrder(w.journal.withRuleReference(JournalOrderShape{}));
  w.advance();
  w.open(ordersPriced());
  ASSERT_FALSE(w.state().recoveryBlocked);
  w.controller->add(w.item(4), {});
  const OriginalBusinessOrderView shown = *w.view();
  const qint64 generation = w.controller->revision();
  ASSERT_TRUE(w.controller->isMutationContextCurrent(shown, generation));
  ASSERT_TRUE(w.controller->isPricingContextCurrent(shown, generation, true));

  // What the check reads of a view beyond the shown order's identity.
  struct Case {
    const char* name;
    Edit edit;
  };
  POSBusinessPayment payment;
  payment.paymentNo = QStringLiteral("P-1");
  const OriginalBusinessRefundView undelivered{
      QStringLiteral("R-1"), QStringLiteral("op-r"), QStringLiteral("S-1"), 100, 0, false,
      std::nullopt};
  const Case cases[] = {
      {"a cash payment", [&](auto& f) { f.payment = payment; }},
      {"a paid amount", [](auto& f) { f.paidMinor = 100; }},
      {"a refunded amount", [](auto& f) { f.refundedMinor = 100; }},
      {"not open", [](auto& f) { f.status = QStringLiteral("paid"); }},
      {"a refund whose cash is not handed over", [&](auto& f) { f.refunds = {undelivered}; }},
  };
  const std::string untouched = w.journal.contents().toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OriginalBusinessOrderView view = edited(shown, c.edit);
    ASSERT_TRUE(w.controller->hasOriginalOrder(view));
    EXPECT_FALSE(w.controller->isMutationContextCurrent(view, generation));
    EXPECT_FALSE(awaitBounded(w.controller->addItems(view)));
    EXPECT_FALSE(awaitBounded(w.controller->cancelUnpaid(view, QStringLiteral("Left"))));
    EXPECT_FALSE(awaitBounded(w.controller->discountOrder(
        view, OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, std::nullopt),
        QStringLiteral("Regular"), generation)));
    EXPECT_FALSE(w.state().busy);
    EXPECT_FALSE(w.state().recoveryBlocked);
  }
  // An older generation, and nothing selected.
  EXPECT_FALSE(w.controller->isPricingContextCurrent(shown, generation - 1, false));
  EXPECT_FALSE(awaitBounded(w.controller->voidItems(shown, QStringLiteral("Left"), {})));
  // A pickup needs the ready key.
  EXPECT_FALSE(awaitBounded(w.controller->pickup(shown)));
  EXPECT_EQ(w.journal.contents().toStdString(), untouched);

  // Ready and then picked up for real: no change is offered any more.
  ASSERT_TRUE(awaitBounded(w.controller->ready(shown)));
  const OriginalBusinessOrderView ready = *w.view();
  EXPECT_TRUE(ready.fields().readyOperationKey);
  EXPECT_FALSE(awaitBounded(w.controller->addItems(ready)));
  EXPECT_FALSE(awaitBounded(w.controller->addItems(shown)));  // no longer the shown order
  // A prepaid one is settled by its pickup, which the final settlement acts offer: not yet.
  const std::string readied = w.journal.contents().toStdString();
  EXPECT_FALSE(
      awaitBounded(w.controller->pickup(edited(ready, [](auto& f) { f.paidMinor = 100; }))));
  EXPECT_EQ(w.journal.contents().toStdString(), readied);
  w.advance();
  // A non-prepaid one needs only the ready key.
  ASSERT_TRUE(awaitBounded(w.controller->pickup(ready)));
  const OriginalBusinessOrderView done = *w.view();
  EXPECT_TRUE(done.fields().completeOperationKey);
  EXPECT_FALSE(awaitBounded(w.controller->addItems(done)));
  EXPECT_EQ(w.keysOf("order.add_items"), QStringList());
  // The employee's shift is open: no second one opens.
  EXPECT_FALSE(awaitBounded(w.controller->openShift(0)));
}

TEST(OriginalBusinessOrderActs, AnOrderOfAnotherShiftOrWithoutAPricingPolicyTakesNoChange) {
  // O-1 of the employee's earlier shift S-0; S-1 is open now.
  OrderWorld w(false);
  w.journal.openShiftOperation("S-0");
  JournalOrderShape earlier = JournalOrderShape::numbered("O-1");
  earlier.shiftNo = "S-0";
  w.journal.createOrder(earlier);
  w.journal.closeShiftOperation("S-0", 5000, 5000);
  w.journal.openShiftOperation("S-1");
  w.journal.createOrder(JournalOrderShape::numbered("O-2"));
  w.open();
  ASSERT_FALSE(w.state().recoveryBlocked);
  ASSERT_TRUE(w.view(QStringLiteral("O-1")));
  ASSERT_TRUE(w.view(QStringLiteral("O-2")));
  const qint64 generation = w.controller->revision();
  EXPECT_FALSE(w.controller->isMutationContextCurrent(*w.view(QStringLiteral("O-1")), generation));
  EXPECT_TRUE(w.controller->isMutationContextCurrent(*w.view(QStringLiteral("O-2")), generation));
  // The permission alone does not discount or gift: the installation's pricing policy is missing.
  EXPECT_TRUE(w.state().canDiscountOrder);
  EXPECT_FALSE(w.state().pricingPolicy);
  EXPECT_FALSE(
      w.controller->isPricingContextCurrent(*w.view(QStringLiteral("O-2")), generation, false));
  EXPECT_FALSE(awaitBounded(w.controller->discountOrder(
      *w.view(QStringLiteral("O-2")),
      OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, std::nullopt),
      QStringLiteral("Regular"), generation)));
  EXPECT_FALSE(awaitBounded(w.controller->giftItem(
      *w.view(QStringLiteral("O-2")),
      OriginalOrderPricingTarget(QStringLiteral("op-create-O-2"), QStringLiteral("L1")),
      QStringLiteral("Regular"), generation)));
  EXPECT_FALSE(w.state().busy);
  // The open shift's order cancels.
  EXPECT_TRUE(
      awaitBounded(w.controller->cancelUnpaid(*w.view(QStringLiteral("O-2")), kOrdersReason)));
  EXPECT_TRUE(w.view(QStringLiteral("O-2"))->cancelled());
}

TEST(OriginalBusinessOrderActs, ASelectionItsOwnRulesRefuseNeverStartsACommand) {
  OrderWorld w;
  w.journal.createOrder();
  w.open();
  for (int i = 0; i < 101; ++i) w.controller->add(w.item(4), {});
  ASSERT_EQ(w.state().lines.size(), 101);
  const QString untouched = w.journal.contents();
  const auto shown = w.state().snapshot;
  EXPECT_FALSE(awaitBounded(w.controller->createOrder()));
  EXPECT_FALSE(awaitBounded(w.controller->addItems(*w.view())));
  EXPECT_FALSE(w.state().busy);
  EXPECT_FALSE(w.state().recoveryBlocked);
  EXPECT_EQ(w.state().snapshot, shown);
  EXPECT_EQ(w.state().lines.size(), 101);
  EXPECT_FALSE(w.controller->selectionKey());
  EXPECT_EQ(w.journal.contents(), untouched);
}

// A menu of water, a sold-out tortilla and a dish whose name fills most of a kilobyte.
Json ordersMenu() {
  Json tortilla = ordersCatalogItem(7, "Tortilla", 900, 0);
  tortilla["is_sold_out"] = true;
  Json long_ = ordersCatalogItem(8, "Plato", 1200, 0);
  long_["name"] = std::string(900, 'P');
  return Json{{"currency", "EUR"},
              {"items", Json::array({ordersCatalogItem(4, "Agua", 400, 0), tortilla, long_})}};
}

TEST(OriginalBusinessOrderActs, ASoldOutItemIsNeverSelected) {
  OrderWorld w(true, ordersMenu());
  w.open();
  ASSERT_TRUE(w.state().catalog);
  ASSERT_TRUE(w.item(7).isSoldOut);
  w.controller->add(w.item(4), {});
  w.controller->setSelection(w.state().lines, QStringLiteral("pos-original-order-kept"));
  w.controller->add(w.item(7), {});
  ASSERT_EQ(w.state().lines.size(), 1);
  EXPECT_EQ(w.state().lines[0].menuItemId, 4);
  EXPECT_EQ(w.controller->selectionKey(), QStringLiteral("pos-original-order-kept"));
}

// A hundred lines pass the selection's own rules, but their priced order is more than its
// fiscal snapshot may hold: the creation fails inside its command and leaves nothing.
TEST(OriginalBusinessOrderActs, AnOrderTooLargeForItsSnapshotLeavesNothing) {
  OrderWorld w(true, ordersMenu());
  w.open();
  for (int i = 0; i < 100; ++i) w.controller->add(w.item(8), {});
  ASSERT_EQ(w.state().lines.size(), 100);
  const QString untouched = w.journal.contents();
  EXPECT_FALSE(awaitBounded(w.controller->createOrder()));
  EXPECT_FALSE(w.state().busy);
  EXPECT_TRUE(w.state().recoveryBlocked);
  EXPECT_EQ(w.count("pos_business_orders"), 0);
  EXPECT_EQ(w.keysOf("order.create"), QStringList());
  EXPECT_EQ(w.journal.contents(), untouched);
  // The runtime's own answer to the same selection is the decoder's refusal.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const TicketLine& line : w.state().lines) {
    items.push_back({{"line_key", line.id.toStdString()},
                     {"menu_id", line.menuId},
                     {"category_id", line.categoryId},
                     {"menu_item_id", line.menuItemId},
                     {"quantity", line.quantity}});
  }
  const OfflineOrderSelection selection(nlohmann::ordered_json{
      {"version", 1}, {"order_type", "takeaway"}, {"lang_code", "es"}, {"items", items}});
  EXPECT_EQ(originalActOutcome([&] {
              awaitBounded(w.source->read()->createOrder(
                  QStringLiteral("1.0.0"), QStringLiteral("B-9"), controllerMenu(),
                  QStringLiteral("op-create-O-9"), QStringLiteral("O-9"), selection,
                  QString::fromLatin1(kJournalShift)));
            }),
            "PosStateError: Fiscal snapshot exceeds budget");
  EXPECT_EQ(w.count("pos_business_orders"), 0);
}

// A second workspace over the same file still shows the order as it was before the first one
// changed it: the same request there meets the first one's row, another reason does not; on the
// same order state another reason is a key of its own.
TEST(OriginalBusinessOrderActs, TheSameRequestOnAnUnchangedOrderMeetsItsOwnRow) {
  using Act = std::function<QCoro::Task<bool>(OriginalBusinessController&,
                                              const OriginalBusinessOrderView&, const QString&)>;
  using Request = std::function<QString(const OriginalBusinessOrderView&, const QString&)>;
  struct Case {
    const char* name;
    const char* type;
    Act act;
    Request request;  // the request object written out, the reason as its JSON text
  };
  const auto firstLine = [](const OriginalBusinessOrderView& view) {
    return view.fields().mutationLines.front();
  };
  const Case cases[] = {
      {"discount", "order.discount",
       [](OriginalBusinessController& c, const OriginalBusinessOrderView& view,
          const QString& reason) {
         return c.discountOrder(
             view, OriginalOrderDiscountSelection(QStringLiteral("fixed"), 100, 0, std::nullopt),
             reason, c.revision());
       },
       [](const OriginalBusinessOrderView&, const QString& reason) {
         return QStringLiteral(
                    "{\"discount\":{\"discount_type\":\"fixed\",\"amount_minor\":100,"
                    "\"rate_basis_points\":0},\"reason\":") +
                reason + u'}';
       }},
      {"void", "order.void_item",
       [firstLine](OriginalBusinessController& c, const OriginalBusinessOrderView& view,
                   const QString& reason) {
         const OriginalOrderMutationLineView line = firstLine(view);
         return c.voidItems(
             view, reason,
             {OriginalOrderVoidSelection(line.sourceOperationKey(), line.lineKey(), 1)});
       },
       [firstLine](const OriginalBusinessOrderView& view, const QString& reason) {
         const OriginalOrderMutationLineView line = firstLine(view);
         return QStringLiteral("{\"selections\":[{\"source_operation_key\":\"") +
                line.sourceOperationKey() + QStringLiteral("\",\"line_key\":\"") + line.lineKey() +
                QStringLiteral("\",\"quantity\":1}],\"reason\":") + reason + u'}';
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderWorld w;
    w.journal.createOrder(w.journal.withRuleReference(JournalOrderShape{}));
    w.advance();
    w.open(ordersPriced());
    ASSERT_FALSE(w.state().recoveryBlocked);
    // Two more workspaces of the employee, each still showing the order as it is now.
    const auto workspace = [&w] {
      OriginalBusinessController::Options options;
      options.runtime = w.source.get();
      options.catalog = &w.catalog;
      options.session = w.sessionRead();
      auto opened = std::make_unique<OriginalBusinessController>(std::move(options));
      EXPECT_TRUE(pos::test::waitUntil([&] { return !opened->state().loading; }, 120000));
      return opened;
    };
    const std::unique_ptr<OriginalBusinessController> again = workspace();
    const std::unique_ptr<OriginalBusinessController> otherReason = workspace();
    const OriginalBusinessOrderView shown = *w.view();
    ASSERT_FALSE(shown.fields().mutationLines.isEmpty());

    ASSERT_TRUE(awaitBounded(c.act(*w.controller, shown, kOrdersReason)));
    const QStringList written{
        ordersMutationKey(c.type, shown, c.request(shown, kOrdersReasonJson))};
    EXPECT_EQ(w.keysOf(c.type), written);
    EXPECT_NE(w.view()->fields().revision, shown.fields().revision);
    const QString after = w.journal.contents();

    // The same request on the order as it was: its key finds the row, nothing is written again.
    const OriginalBusinessOrderView stale = shownOriginalOrder(again->state(), w.journal.scope());
    ASSERT_EQ(stale.fields().revision, shown.fields().revision);
    EXPECT_TRUE(awaitBounded(c.act(*again, stale, kOrdersReason)));
    EXPECT_FALSE(again->state().recoveryBlocked);
    EXPECT_EQ(w.keysOf(c.type), written);
    EXPECT_EQ(w.journal.contents(), after);

    // Another reason is another request: its key meets no row, and the changed order refuses it.
    EXPECT_FALSE(awaitBounded(c.act(*otherReason,
                                    shownOriginalOrder(otherReason->state(), w.journal.scope()),
                                    QStringLiteral("Regular"))));
    EXPECT_TRUE(otherReason->state().recoveryBlocked);
    EXPECT_EQ(w.keysOf(c.type), written);
    EXPECT_EQ(w.journal.contents(), after);

    // The same order state in a file of its own, changed for another reason: a new key.
    OrderWorld fresh;
    fresh.journal.createOrder(fresh.journal.withRuleReference(JournalOrderShape{}));
    fresh.advance();
    fresh.open(ordersPriced());
    const OriginalBusinessOrderView same = *fresh.view();
    ASSERT_EQ(same.fields().revision, shown.fields().revision);
    ASSERT_EQ(same.fields().contentSha256, shown.fields().contentSha256);
    ASSERT_TRUE(awaitBounded(c.act(*fresh.controller, same, QStringLiteral("Regular"))));
    const QStringList regular{
        ordersMutationKey(c.type, same, c.request(same, QStringLiteral("\"Regular\"")))};
    EXPECT_EQ(fresh.keysOf(c.type), regular);
    EXPECT_NE(regular, written);
  }
}

// A journal of the runtime's scope whose grant allows the cash sale of the replacement tests.
class DeliveryJournal : public BusinessJournalFixture {
 public:
  DeliveryJournal() : BusinessJournalFixture(replacementSaleGrant, originalRuntimeScope()) {}
};

TEST(OriginalBusinessOrderActs, CashNotYetHandedBackHoldsTheClosingAndEveryChange) {
  // O-1 sold in cash and refunded by one unit, its cash not handed back yet; O-2 still open.
  ControllerOver<DeliveryJournal> w;
  makeReplacementSale(w.journal);
  w.journal.world().core->clock().advance(1000);
  JournalRefund refund;
  refund.selections = replacementSaleUnit(w.journal);
  w.journal.refundCash("P-1", refund);
  w.journal.createOrder(JournalOrderShape::numbered("O-2"));
  w.journal.world().core->clock().advance(60000);
  w.open();
  ASSERT_TRUE(w.state().snapshot);
  ASSERT_FALSE(w.state().recoveryBlocked);
  ASSERT_EQ(w.state().snapshot->pendingShiftCashDeliveries(), 1);
  ASSERT_EQ(w.state().snapshot->pendingCashDeliveries(), 1);
  const QString untouched = w.journal.contents();
  EXPECT_FALSE(awaitBounded(w.controller->closeShift(5000)));
  EXPECT_FALSE(w.state().busy);
  EXPECT_FALSE(w.state().recoveryBlocked);
  for (const OriginalBusinessOrderView& view : w.state().snapshot->views()) {
    SCOPED_TRACE(view.orderNo().toStdString());
    EXPECT_FALSE(w.controller->isMutationContextCurrent(view, w.controller->revision()));
    EXPECT_FALSE(awaitBounded(w.controller->cancelUnpaid(view, QStringLiteral("Left"))));
  }
  EXPECT_EQ(w.journal.contents(), untouched);
}

TEST(OriginalBusinessOrderKeys, TheHelpersWriteTheirObjectInItsOwnOrder) {
  const LocalFiscalScope scope = originalRuntimeScope();
  EXPECT_EQ(originalScopeFingerprint(scope), ordersFingerprint());
  EXPECT_EQ(originalStableKey(QStringLiteral("close"), scope, QStringLiteral("S-1")),
            QStringLiteral("close-") + ordersHex(ordersFingerprint() + QStringLiteral(":S-1")));
  // The request keeps its members as given (no sorting), the reason escaped as JSON.
  const Json request{{"reason", fiscalUtf8(kOrdersReason)}, {"a", 1}};
  const QString text = QStringLiteral("{\"scope\":\"") + ordersFingerprint() +
                       QStringLiteral(
                           "\",\"source\":\"op-create-O-1\",\"type\":\"order.cancel_"
                           "unpaid\",\"revision\":3,\"content_sha256\":\"abc\","
                           "\"request\":{\"reason\":") +
                       kOrdersReasonJson + QStringLiteral(",\"a\":1}}");
  EXPECT_EQ(originalMutationKey(QStringLiteral("order.cancel_unpaid"), scope,
                                QStringLiteral("op-create-O-1"), 3, QStringLiteral("abc"), request),
            QStringLiteral("mutation-") + ordersHex(text));
}

}  // namespace
}  // namespace pos::test
