// The local business road by taps in the workspace over the harness: a shift opened, two menu
// items (one with options) made an order, readied, picked up and paid in cash with its ticket
// queued for its print, a line refunded and its cash handed over, and
// the shift closed; every step checked in the rows of the real database file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_business_workspace.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/shared/format/pos_money.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_business_workspace_harness.h"
#include "tests/support/original_business/original_workspace_fixtures.h"

namespace pos::test::original_workspace_road_test {
namespace {

QString en(const char* key) { return originalBusinessText("en", QString::fromLatin1(key)); }

// Water, and a tea with an optional choice of milk.
Json roadMenu() {
  return Json{
      {"currency", "EUR"},
      {"items", Json::array({ordersCatalogItem(4, "Agua", 400, 0), originalWorkspaceTea()})}};
}

// A journal of the runtime's scope over that menu, its grant naming the issuer's address that a
// simplified invoice prints; no shift yet.
class RoadJournal : public BusinessJournalFixture {
 public:
  RoadJournal()
      : BusinessJournalFixture(
            [](FiscalTestGrant& grant) {
              grant.issuerAddressSnapshot = {
                  {"address_line1", "Calle Real 2"}, {"city", "Madrid"}, {"country_code", "ES"}};
            },
            originalRuntimeScope(), controllerMenu(), roadMenu()) {}
};

using RoadWorld = ControllerOver<RoadJournal>;
using Road = WorkspaceHarness<RoadWorld>;

// Types `amount` into the shift dialog and confirms it.
void shiftAmount(Road& h, const char* amount) {
  h.answer(QStringLiteral("original-shift-amount-dialog"), QStringLiteral("original-shift-amount"),
           QString::fromLatin1(amount), QStringLiteral("original-shift-confirm"));
  h.settle();
}

// The options dialog of the item, the first option of each group ticked, confirmed.
void addThroughTheDialog(Road& h, const QString& key, bool option) {
  h.press(key);
  QWidget* dialog = h.waitFor(QStringLiteral("item-spec-dialog"));
  ASSERT_NE(dialog, nullptr);
  if (option) {
    QWidget* group = dialog->findChild<QWidget*>(QStringLiteral("item-spec-group-10"));
    ASSERT_NE(group, nullptr);
    const QList<QAbstractButton*> choices = group->findChildren<QAbstractButton*>();
    ASSERT_FALSE(choices.isEmpty());
    choices.front()->click();
    QApplication::processEvents();
  }
  const qsizetype before = h.state().lines.size();
  h.press(QStringLiteral("item-spec-add"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return h.state().lines.size() == before + 1; }, 10000));
  h.settle();
}

TEST(OriginalBusinessWorkspaceRoad, FromTheShiftOpeningToItsCloseByTaps) {
  RoadWorld w;
  Road h(w);
  h.open();
  ASSERT_EQ(h.label("original-shift-line"), "hidden");

  // The shift opens with EUR 50.00.
  h.press(QStringLiteral("original-shift-open"));
  shiftAmount(h, "50");
  ASSERT_TRUE(h.state().snapshot->shift());
  const QString shiftNo = h.state().snapshot->shift()->shiftNo;
  EXPECT_EQ(h.label("original-shift-line"), shiftNo + " · " + formatMoneyMinor(5000, "EUR"));
  EXPECT_EQ(w.journal.world().text(
                QStringLiteral("SELECT shift_no || ' ' || status || ' ' || opening_float_minor "
                               "FROM pos_business_shifts")),
            shiftNo + " open 5000");

  // Water, and a tea with oat milk, become the order.
  const std::shared_ptr<const CashierCatalog> catalog = h.state().catalog;
  ASSERT_TRUE(catalog && catalog->items.size() == 2);
  ASSERT_NO_FATAL_FAILURE(addThroughTheDialog(h, "original-menu-" + catalog->items[0].id, false));
  ASSERT_NO_FATAL_FAILURE(addThroughTheDialog(h, "original-menu-" + catalog->items[1].id, true));
  const TicketLine tea = h.state().lines.at(1);
  EXPECT_FALSE(tea.displaySpecText().isEmpty());
  EXPECT_EQ(h.label("original-line-" + tea.id), tea.name + u' ' + tea.displaySpecText());
  h.press(QStringLiteral("original-order-create"));
  h.settle();
  ASSERT_EQ(h.workspace->cards().size(), 1);
  const QString no = h.workspace->cards().front()->view().orderNo();
  const qint64 total = h.workspace->cards().front()->view().fields().totalMinor;
  EXPECT_EQ(total, 600);

  // Ready, then the pickup after its question.
  h.press("original-ready-" + no);
  h.settle();
  h.press("original-pickup-" + no);
  h.press(QStringLiteral("original-pickup-confirm"));
  h.settle();
  EXPECT_EQ(h.label("original-order-state-" + no), en("completed"));

  // Cash for the whole bill; the ticket printed on the receipt route decodes.
  h.press("original-cash-" + no);
  QWidget* cash = h.waitFor(QStringLiteral("original-cash-dialog"));
  ASSERT_NE(cash, nullptr);
  auto* panel = cash->findChild<CashTenderPanel*>();
  ASSERT_NE(panel, nullptr);
  QTest::keyClick(panel, Qt::Key_Delete);
  QTest::keyClicks(panel, QStringLiteral("6"));
  auto* confirm = cash->findChild<QAbstractButton*>(QStringLiteral("original-cash-confirm"));
  ASSERT_TRUE(confirm && confirm->isEnabled());
  confirm->click();
  h.settle();
  EXPECT_EQ(h.label("original-order-amount-" + no),
            formatMoneyMinor(600, "EUR") + " · " + en("paid"));
  EXPECT_EQ(w.journal.world().text(
                QStringLiteral("SELECT amount_minor || ' ' || tip_minor || ' ' || order_no "
                               "FROM pos_business_payments")),
            "600 0 " + no);
  // The act's fiscal ticket is queued for the printer.
  EXPECT_EQ(
      w.journal.world().text(QStringLiteral("SELECT i.state FROM pos_fiscal_print_intents i JOIN "
                                            "pos_business_payments p ON i.operation_key = "
                                            "p.fiscal_operation_key")),
      "queued");

  // One line given back: the refund leads into its cash hand-over, started and confirmed.
  h.press("original-refund-" + no);
  QWidget* refund = h.waitFor(QStringLiteral("original-refund-dialog"));
  ASSERT_NE(refund, nullptr);
  QCheckBox* tick = nullptr;
  for (QCheckBox* box : refund->findChildren<QCheckBox*>())
    if (box->objectName().startsWith(QLatin1String("original-refund-line-")) && box->isEnabled())
      tick = box;
  ASSERT_NE(tick, nullptr);
  tick->click();
  auto* reason = refund->findChild<PosVirtualInputField*>(QStringLiteral("original-refund-reason"));
  ASSERT_NE(reason, nullptr);
  reason->controller()->setText(QStringLiteral("Cold tea"));
  auto* give = refund->findChild<QAbstractButton*>(QStringLiteral("original-refund-confirm"));
  ASSERT_NE(give, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([&] { return give->isEnabled(); }, 60000));
  give->click();
  QWidget* delivery = h.waitFor(QStringLiteral("original-cash-delivery-dialog"));
  ASSERT_NE(delivery, nullptr);
  const auto deliveryPress = [&](const char* name) {
    QAbstractButton* b = nullptr;
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          b = delivery->findChild<QAbstractButton*>(QString::fromLatin1(name));
          return b && b->isVisibleTo(delivery) && b->isEnabled();
        },
        30000))
        << name;
    b->click();
    QApplication::processEvents();
  };
  ASSERT_NO_FATAL_FAILURE(deliveryPress("original-cash-delivery-begin"));
  ASSERT_NO_FATAL_FAILURE(deliveryPress("original-cash-delivery-attestation"));
  ASSERT_NO_FATAL_FAILURE(deliveryPress("original-cash-delivery-confirm"));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return w.journal.world().text(QStringLiteral(
                   "SELECT state FROM pos_cash_delivery_actions")) == QLatin1String("confirmed");
      },
      30000));
  ASSERT_NO_FATAL_FAILURE(deliveryPress("original-cash-delivery-close"));
  h.settle();
  EXPECT_EQ(w.journal.world().text(QStringLiteral("SELECT reason FROM pos_business_refunds")),
            "Cold tea");
  EXPECT_EQ(h.label("original-cash-delivery-blocked"), "hidden");

  // The shift closes with the drawer counted.
  h.press(QStringLiteral("original-shift-close"));
  shiftAmount(h, "52");
  EXPECT_EQ(w.journal.world().text(QStringLiteral("SELECT status || ' ' || counted_cash_minor FROM "
                                                  "pos_business_shifts")),
            "closed 5200");
  EXPECT_EQ(h.label("original-shift-line"), en("closed") + " · " + formatMoneyMinor(5200, "EUR"));
  EXPECT_EQ(h.button("original-shift-open"), "on");
}

}  // namespace
}  // namespace pos::test::original_workspace_road_test
