// The original business workspace on real widgets over the factory's runtime with the gate forced
// on and the fiscal core double: its frame, the derived rules of every area over fixture orders of
// each state, the flows from a button through its dialog to the controller, the cards kept per
// order, and the screen pictured at the smallest and a large window in English and Chinese.
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_business_workspace.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/cashier_chip.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_business_workspace_harness.h"
#include "tests/support/original_business/original_cash_delivery_world.h"
#include "tests/support/original_business/original_workspace_fixtures.h"

namespace pos::test::original_business_workspace_test {
namespace {

QString en(const char* key) { return originalBusinessText("en", QString::fromLatin1(key)); }
QString eur(qint64 minor) { return formatMoneyMinor(minor, QStringLiteral("EUR")); }

Json workspaceMenuItem(qint64 id, const char* name, qint64 price, bool soldOut = false) {
  Json item = ordersCatalogItem(id, name, price, 0);
  item["is_sold_out"] = soldOut;
  return item;
}

// Water and coffee, a tortilla that is sold out and a tea with an optional choice of milk.
Json workspaceMenu() {
  const Json tea = originalWorkspaceTea();
  return Json{
      {"currency", "EUR"},
      {"items", Json::array({workspaceMenuItem(4, "Agua", 400), workspaceMenuItem(6, "Cafe", 150),
                             workspaceMenuItem(7, "Tortilla", 900, true), tea})}};
}

// The controller world over that menu; `openShift` the employee's shift S-1 open.
struct MenuWorld : ControllerOver<ControllerJournal> {
  explicit MenuWorld(bool openShift = true) : ControllerOver<ControllerJournal>(workspaceMenu()) {
    if (openShift) journal.openShiftOperation();
  }
};

std::vector<JournalOrderShape> waterOrders(int first, int last) {
  std::vector<JournalOrderShape> shapes;
  for (int n = first; n <= last; ++n)
    shapes.push_back(JournalOrderShape::numbered("O-" + std::to_string(n)));
  return shapes;
}

// The business actions' keys (menu, selection, order creation and the shift) as "+"/"-" each.
template <class H>
std::string businessButtons(H& h, const QStringList& keys) {
  QStringList out;
  for (const QString& key : keys) {
    const std::string state = h.button(key);
    out.append(key.mid(9) + QString::fromStdString(state == "on"    ? "+"
                                                   : state == "off" ? "-"
                                                                    : "?"));
  }
  return out.join(u' ').toStdString();
}

TEST(OriginalBusinessWorkspace, TheFrameKeepsItsSizeRulesAndRefusesBackWhileBusy) {
  struct Case {
    QSize window;
    QSize card;
  };
  for (const Case& c : {Case{{1280, 720}, {1100, 672}}, Case{{1920, 1080}, {1100, 800}},
                        Case{{900, 600}, {852, 552}}}) {
    SCOPED_TRACE(c.window.width());
    MenuWorld w;
    WorkspaceHarness<MenuWorld> h(w);
    h.open(QStringLiteral("en"), c.window);
    EXPECT_EQ(h.workspace->card()->size(), c.card);
    EXPECT_EQ(h.workspace->header()->titleLabel()->text(), en("title"));
    EXPECT_EQ(h.find("original-refresh")->toolTip(), en("refresh"));
    EXPECT_EQ(h.workspace->header()->closeButton()->toolTip(), posT("en", "common.close"));
    EXPECT_FALSE(h.find("original-progress"));
  }

  // The controller is made on open, registered, and disposed of on close; back is refused while
  // a command runs.
  MenuWorld w;
  WorkspaceHarness<MenuWorld> h(w);
  w.openSource();
  QWidget window;
  window.resize(1280, 720);
  window.show();
  std::vector<OriginalBusinessController*> told;
  OriginalBusinessWorkspaceEnvironment e = h.environment(QStringLiteral("en"));
  e.registerController = [&told](OriginalBusinessController* c) { told.push_back(c); };
  QPointer<OriginalBusinessWorkspace> ws = openOriginalBusinessWorkspace(&window, std::move(e));
  ASSERT_TRUE(ws);
  EXPECT_FALSE(ws->dismissesOnBarrierTap());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told.front(), ws->controller());
  ASSERT_TRUE(pos::test::waitUntil([&] { return !ws->controller()->state().loading; }, 120000));
  const auto gate = std::make_shared<ActGate>();
  auto running = ws->controller()->command(held(gate));
  QApplication::processEvents();
  EXPECT_TRUE(ws->findChild<QWidget*>(QStringLiteral("original-progress"))->isVisible());
  EXPECT_FALSE(ws->header()->closeButton()->isEnabled());
  EXPECT_FALSE(ws->findChild<QAbstractButton*>(QStringLiteral("original-refresh"))->isEnabled());
  QTest::keyClick(ws, Qt::Key_Escape);
  ws->reject();
  QApplication::processEvents();
  EXPECT_TRUE(ws && ws->isVisible());
  gate->release();
  EXPECT_TRUE(awaitBounded(std::move(running)));
  QTest::mouseClick(ws->header()->closeButton(), Qt::LeftButton);
  EXPECT_TRUE(pos::test::waitUntil([&] { return ws.isNull(); }, 5000));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told.back(), nullptr);
}

// An open shift: the menu buttons follow sold-out and the shift, an item's options lead through
// the options dialog to the selection, a line at 99 refuses more and at 1 goes, and the new
// order goes through the controller into a card of its own.
TEST(OriginalBusinessWorkspace, TheMenuAndTheSelectionFollowTheirRules) {
  MenuWorld w;
  WorkspaceHarness<MenuWorld> h(w);
  h.open();
  EXPECT_EQ(h.label("original-scope"), en("scope"));
  EXPECT_EQ(h.label("original-shift-line"), "S-1 · " + eur(5000));
  EXPECT_EQ(h.label("original-shift-sync"), en("pending"));
  EXPECT_EQ(h.label("original-context"), "hidden");
  EXPECT_EQ(h.label("original-failure"), "hidden");
  EXPECT_EQ(h.label("original-empty"), en("empty"));
  EXPECT_EQ(h.label("original-order-counts"),
            en("local_records") + " 0 · " + en("unpaid") + " 0 · " + en("record_review") + " 0");
  EXPECT_EQ(h.button("original-cloud-handover"), "hidden");
  const OriginalBusinessState& s = h.state();
  ASSERT_TRUE(s.catalog);
  QStringList menu;
  for (const MenuItem& item : s.catalog->items)
    menu.append(QStringLiteral("original-menu-") + item.id);
  ASSERT_EQ(menu.size(), 4);
  EXPECT_EQ(h.find<QAbstractButton>(menu[0])->text(), "Agua · " + eur(400));
  std::string expected;
  for (const MenuItem& item : s.catalog->items)
    expected += "menu-" + item.id.toStdString() + (item.name == "Tortilla" ? "- " : "+ ");
  EXPECT_EQ(businessButtons(h, menu + QStringList{"original-shift-close", "original-order-create"}),
            expected + "shift-close+ order-create?");

  // The tea's options: the dialog answers the configuration, which becomes the line.
  h.press(menu[3]);
  QWidget* choices = h.waitFor("item-spec-dialog");
  ASSERT_NE(choices, nullptr);
  h.press(QStringLiteral("item-spec-add"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return h.state().lines.size() == 1; }, 10000));
  h.settle();
  const TicketLine tea = h.state().lines.front();
  EXPECT_EQ(h.label("original-line-" + tea.id),
            tea.displaySpecText().isEmpty() ? tea.name : tea.name + u' ' + tea.displaySpecText());
  EXPECT_EQ(h.label("original-quantity-" + tea.id), "1");
  EXPECT_EQ(h.button("original-order-create"), "on");

  // Plus up to 99, then no further; minus at 1 removes the line.
  h.press("original-plus-" + tea.id);
  EXPECT_EQ(h.label("original-quantity-" + tea.id), "2");
  h.controller()->quantity(tea.id, 99);
  EXPECT_EQ(h.button("original-plus-" + tea.id), "off");
  EXPECT_EQ(h.button("original-minus-" + tea.id), "on");
  h.controller()->quantity(tea.id, 1);
  h.press("original-minus-" + tea.id);
  EXPECT_TRUE(h.state().lines.isEmpty());
  EXPECT_EQ(h.button("original-order-create"), "hidden");

  // Water through the dialog, then the order: its card appears and the list counts it.
  h.press(menu[0]);
  h.waitFor("item-spec-dialog");
  h.press(QStringLiteral("item-spec-add"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return h.state().lines.size() == 1; }, 10000));
  h.press(QStringLiteral("original-order-create"));
  h.settle();
  ASSERT_EQ(h.workspace->cards().size(), 1);
  const QString no = h.workspace->cards().front()->view().orderNo();
  EXPECT_TRUE(h.state().lines.isEmpty());
  EXPECT_EQ(h.label("original-empty"), "hidden");
  EXPECT_EQ(h.label("original-order-counts"),
            en("local_records") + " 1 · " + en("unpaid") + " 1 · " + en("record_review") + " 0");
  EXPECT_EQ(h.button("original-ready-" + no), "on");
}

// The selection of more than 100 lines is the one rule the screen can break: neither a new order
// nor an addition to an order is offered for it.
TEST(OriginalBusinessWorkspace, MoreThanAHundredLinesOfferNoOrderAndNoAddition) {
  ControllerWorld w;
  WorkspaceHarness<ControllerWorld> h(w);
  w.journal.createOrders(waterOrders(1, 1));
  h.open();
  ASSERT_EQ(h.workspace->cards().size(), 1);
  const QString no = h.workspace->cards().front()->view().orderNo();
  const MenuItem item = h.state().catalog->items.front();
  h.controller()->add(h.state().catalog->items.front(), {});
  ASSERT_EQ(h.state().lines.size(), 1);
  const TicketLine one = h.state().lines.front();
  const int rebuilds = h.workspace->cardRebuilds();
  struct Case {
    int lines;
    const char* create;
    const char* add;
  };
  for (const Case& c : {Case{1, "on", "on"}, Case{100, "on", "on"}, Case{101, "off", "off"}}) {
    SCOPED_TRACE(c.lines);
    QList<TicketLine> lines;
    for (int i = 0; i < c.lines; ++i) {
      TicketLine l = one;
      l.id = QStringLiteral("line-%1").arg(i);
      lines.append(l);
    }
    h.controller()->setSelection(lines, std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(h.button("original-order-create"), c.create);
    EXPECT_EQ(h.button("original-add-items-" + no), c.add);
  }
  // A new selection moves flags only: the same card is kept.
  EXPECT_EQ(h.workspace->cardRebuilds(), rebuilds);
  EXPECT_GE(h.workspace->flagUpdates(), 3);
}

// Dine-in: the context notice, and no new order even with an open shift and a selection.
TEST(OriginalBusinessWorkspace, ADineInOrderTypeOffersNoNewOrder) {
  MenuWorld w;
  WorkspaceHarness<MenuWorld> h(w);
  h.open();
  h.controller()->add(h.state().catalog->items.front(), {});
  EXPECT_EQ(h.button("original-order-create"), "on");
  const QList<TicketLine> selection = h.state().lines;
  EXPECT_EQ(h.label("original-context"), "hidden");
  w.catalog.update(FiscalSetupCashierView{QStringLiteral("dine_in"), QStringLiteral("es"), 0, {}});
  h.settle();
  h.controller()->setSelection(selection, std::nullopt);
  EXPECT_EQ(h.label("original-context"), en("context"));
  EXPECT_EQ(h.label("original-shift-line"), "S-1 · " + eur(5000));
  EXPECT_EQ(h.button("original-order-create"), "off");
}

// Without a shift: the open button and nothing of the menu; after a closed shift the counted
// line and the hand-over.
TEST(OriginalBusinessWorkspace, WithoutAnOpenShiftTheMenuIsOffAndTheShiftOpens) {
  MenuWorld w(false);
  WorkspaceHarness<MenuWorld> h(w);
  h.open();
  EXPECT_EQ(h.label("original-shift-line"), "hidden");
  EXPECT_EQ(h.label("original-shift-sync"), "hidden");
  EXPECT_EQ(h.button("original-shift-close"), "hidden");
  EXPECT_EQ(h.button("original-cloud-handover"), "hidden");
  for (const MenuItem& item : h.state().catalog->items)
    EXPECT_EQ(h.button("original-menu-" + item.id), "off") << item.id.toStdString();

  // The shift opens through its amount dialog.
  h.press(QStringLiteral("original-shift-open"));
  h.answer(QStringLiteral("original-shift-amount-dialog"), QStringLiteral("original-shift-amount"),
           QStringLiteral("80"), QStringLiteral("original-shift-confirm"));
  h.settle();
  ASSERT_TRUE(h.state().snapshot->shift());
  EXPECT_EQ(h.state().snapshot->shift()->openingFloatMinor, 8000);
  EXPECT_EQ(h.button("original-shift-close"), "on");
  EXPECT_EQ(h.button("original-menu-" + h.state().catalog->items.front().id), "on");

  // And closes through it: the counted line and the hand-over offered.
  h.press(QStringLiteral("original-shift-close"));
  h.answer(QStringLiteral("original-shift-amount-dialog"), QStringLiteral("original-shift-amount"),
           QStringLiteral("80"), QStringLiteral("original-shift-confirm"));
  h.settle();
  EXPECT_EQ(h.label("original-shift-line"), en("closed") + " · " + eur(8000));
  EXPECT_EQ(h.button("original-shift-open"), "on");
  EXPECT_EQ(h.button("original-cloud-handover"), "off");
}

using UndeliveredJournal = OriginalUndeliveredRefundJournal;

// A pending cash delivery in the open shift holds its close; anywhere on the terminal it holds
// the hand-over too, whatever the staff may do.
TEST(OriginalBusinessWorkspace, APendingCashDeliveryHoldsTheShiftCloseAndTheHandover) {
  struct Case {
    bool closed;
    const char* close;
    const char* handover;
  };
  for (const Case& c : {Case{false, "off", "hidden"}, Case{true, "hidden", "off"}}) {
    SCOPED_TRACE(c.closed ? "closed shift" : "open shift");
    ControllerOver<UndeliveredJournal> w(c.closed);
    w.grant(QStringLiteral("offline_sync.upload"));
    WorkspaceHarness<ControllerOver<UndeliveredJournal>> h(w);
    h.open();
    ASSERT_EQ(h.state().snapshot->pendingCashDeliveries(), 1);
    EXPECT_EQ(h.label("original-cash-delivery-blocked"), en("delivery_pending"));
    EXPECT_EQ(h.button("original-shift-close"), c.close);
    EXPECT_EQ(h.button("original-cloud-handover"), c.handover);
    // The rest works: the list, its filters and the order's cash delivery.
    EXPECT_EQ(h.button("original-refresh"), "on");
    EXPECT_EQ(h.button("original-orders-cash-pending"), "on");
    ASSERT_EQ(h.workspace->cards().size(), 1);
    const OriginalBusinessOrderView view = h.workspace->cards().front()->view();
    ASSERT_FALSE(view.refunds().isEmpty());
    EXPECT_EQ(h.button("original-cash-delivery-" + view.refunds().front().refundOperationKey),
              "on");
  }
}

// The hand-over of a closed shift: offered to a staff member with both permissions and a
// client; a begun hand-over shows it is pending, keeps the button and stops all business.
TEST(OriginalBusinessWorkspace, TheHandoverButtonFollowsItsOwnConditions) {
  struct Case {
    const char* name;
    const char* withdrawn;
    bool client;
    bool begun;
    const char* button;
  };
  const Case cases[] = {
      {"allowed", nullptr, true, false, "on"},
      {"no upload permission", "offline_sync.upload", true, false, "off"},
      {"no checkout permission", "bill.checkout", true, false, "off"},
      {"no client", nullptr, false, false, "off"},
      {"begun elsewhere", nullptr, true, true, "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuWorld w;
    w.journal.closeShiftOperation();
    w.grant(QStringLiteral("offline_sync.upload"));
    if (c.withdrawn) w.revoke(QString::fromLatin1(c.withdrawn));
    WorkspaceHarness<MenuWorld> h(w);
    // The session's client gone from the workspace's view alone (the runtime keeps its own).
    if (!c.client) h.edit = [](OriginalBusinessWorkspaceEnvironment& e) { e.client = {}; };
    if (c.begun) beginCloudHandover(w.journal, w.journal.world().installationRow());
    h.open();
    EXPECT_EQ(h.button("original-cloud-handover"), c.button);
    EXPECT_EQ(h.label("original-handover-status"), c.begun ? en("handover_pending") : "hidden");
    EXPECT_EQ(h.button("original-shift-open"), c.begun ? "off" : "on");
    if (c.begun && h.state().catalog) {
      for (const MenuItem& item : h.state().catalog->items)
        EXPECT_EQ(h.button("original-menu-" + item.id), "off");
    }
  }
}

// The hand-over asks first; a no does nothing.
TEST(OriginalBusinessWorkspace, TheHandoverAsksFirst) {
  MenuWorld w;
  w.journal.closeShiftOperation();
  w.grant(QStringLiteral("offline_sync.upload"));
  WorkspaceHarness<MenuWorld> h(w);
  h.open();
  h.press(QStringLiteral("original-cloud-handover"));
  QWidget* question = h.waitFor("original-cloud-handover-message");
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(h.find<QAbstractButton>("original-cloud-handover-confirm")->text(),
            posT("en", "common.confirm"));
  h.press(QStringLiteral("original-cloud-handover-cancel"));
  h.settle();
  EXPECT_EQ(h.state().handoverStatus, std::nullopt);
  EXPECT_EQ(h.label("original-handover-status"), "hidden");
}

// The own cash archive: a confirmed delivery's refund is listed with its status; a history that
// cannot be read lists nothing and asks for a check.
TEST(OriginalBusinessWorkspace, TheOwnCashArchiveShowsEachStatusOrAsksForACheck) {
  struct Case {
    const char* name;
    bool unreadable;
  };
  for (const Case& c : {Case{"read", false}, Case{"unreadable", true}}) {
    SCOPED_TRACE(c.name);
    DeliveryWorld w({.catalogContext = true, .client = true});
    const std::optional<OriginalCashDeliveryView> begun = w.begin(*w.read());
    ASSERT_TRUE(begun.has_value());
    ASSERT_TRUE(w.confirm(*begun).has_value());
    // The history proves each refund by its plan again; the core refuses it, whichever read
    // of the opening asks first (the start's walk of the history runs beside the first refresh).
    if (c.unreadable) {
      for (int call = 0; call < 4; ++call)
        w.journal.f.world().core->script(
            FiscalCoreOp::planCashRefund,
            FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("rejected")));
    }
    WorkspaceHarness<DeliveryWorld> h(w);
    h.open(QStringLiteral("en"), {1280, 720}, {.catalogContext = true, .client = true});
    const QString source = "original-cash-archive-source-" + w.key;
    if (c.unreadable) {
      EXPECT_EQ(h.label("original-archive-check"), en("archive_check"));
      EXPECT_EQ(h.label("original-archive-title"), "hidden");
      EXPECT_EQ(h.button(source), "hidden");
    } else {
      EXPECT_EQ(h.label("original-archive-check"), "hidden");
      EXPECT_EQ(h.label("original-archive-title"), en("archive_title"));
      auto* b = h.find<QAbstractButton>(source);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->text(), w.key + " · " + en("archive_source_pending"));
      // The key and its long status are read whole at the smallest screen: the label goes on
      // to a second line inside the column, never cut short.
      EXPECT_GT(b->height(), b->sizeHint().height());
      EXPECT_EQ(b->height(), b->heightForWidth(b->width()));
      EXPECT_LE(b->geometry().right(), b->parentWidget()->width());
    }
  }
}

// Paging and the filters: page 1 has no previous page, the last no next; a chip applies its
// filter and shows it selected.
TEST(OriginalBusinessWorkspace, PagingAndFiltersFollowTheCursor) {
  ControllerWorld w;
  w.journal.createOrders(waterOrders(1, 51));
  WorkspaceHarness<ControllerWorld> h(w);
  h.open();
  EXPECT_EQ(h.workspace->cards().size(), 50);
  EXPECT_EQ(h.label("original-order-page"), en("page") + " 1");
  EXPECT_EQ(h.button("original-orders-previous"), "off");
  EXPECT_EQ(h.button("original-orders-next"), "on");
  EXPECT_TRUE(h.find<CashierChip>("original-orders-all")->selected());
  const int rebuilds = h.workspace->cardRebuilds();
  h.press(QStringLiteral("original-orders-next"));
  h.settle();
  EXPECT_EQ(h.label("original-order-page"), en("page") + " 2");
  EXPECT_EQ(h.workspace->cards().size(), 1);
  EXPECT_EQ(h.button("original-orders-previous"), "on");
  EXPECT_EQ(h.button("original-orders-next"), "off");
  EXPECT_GT(h.workspace->cardRebuilds(), rebuilds);

  struct Case {
    const char* chip;
    const char* selected;
  };
  for (const Case& c : {Case{"original-orders-unpaid", "original-orders-unpaid"},
                        Case{"original-orders-cash-pending", "original-orders-cash-pending"},
                        Case{"original-orders-all", "original-orders-all"},
                        Case{"original-orders-all", "original-orders-all"}}) {
    SCOPED_TRACE(c.chip);
    h.press(QString::fromLatin1(c.chip));
    h.settle();
    EXPECT_EQ(h.state().orderPageNumber, 1);
    for (const char* chip :
         {"original-orders-all", "original-orders-unpaid", "original-orders-cash-pending"}) {
      EXPECT_EQ(h.find<CashierChip>(QString::fromLatin1(chip))->selected(),
                QLatin1String(chip) == QLatin1String(c.selected))
          << chip;
    }
  }
  EXPECT_EQ(h.label("original-page-failure"), "hidden");
}

// The screen at the smallest and a large window, in English and Traditional Chinese: an open
// shift with a selection over a full page of orders, and a closed shift whose hand-over is pending.
TEST(OriginalBusinessWorkspace, TheScreenFitsItsWindowInEnglishAndChinese) {
  for (const char* lang : {"en", "zh-TW"}) {
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
      const QString suffix = QStringLiteral("%1_%2x%3")
                                 .arg(QString::fromLatin1(lang))
                                 .arg(size.width())
                                 .arg(size.height());
      {
        ControllerWorld w;
        w.journal.createOrders(waterOrders(1, 51));
        WorkspaceHarness<ControllerWorld> h(w);
        h.open(QString::fromLatin1(lang), size);
        h.controller()->add(h.state().catalog->items.front(), {});
        h.settle();
        h.shoot("original_workspace_open_" + suffix + ".png");
      }
      {
        MenuWorld w(false);
        w.journal.openShiftOperation();
        w.journal.closeShiftOperation();
        w.grant(QStringLiteral("offline_sync.upload"));
        beginCloudHandover(w.journal, w.journal.world().installationRow());
        WorkspaceHarness<MenuWorld> h(w);
        h.open(QString::fromLatin1(lang), size);
        EXPECT_EQ(h.button("original-cloud-handover"), "on");
        h.shoot("original_workspace_handover_" + suffix + ".png");
      }
    }
  }
}

}  // namespace
}  // namespace pos::test::original_business_workspace_test
