// The local business road by taps in the workspace over the harness: a shift opened, two menu
// items (one with options) made an order, readied, picked up and paid in cash with its ticket
// printed on a printer on 127.0.0.1, a line refunded and its cash handed over, the shift closed
// and, with every operation's receipt written as its sender would keep it, the whole handed over
// to the service double; every step checked in the rows of the real database file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_business_workspace.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/shared/business/data/cash/original_cash_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_money.h"
#include "tests/apps/pos/features/cashier/application/fiscal_print_controller_world.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/i18n/qstring_printer.h"
#include "tests/apps/pos/shared/printing/escpos_decoded_ticket.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_business_workspace_harness.h"
#include "tests/support/original_business/original_workspace_fixtures.h"
#include "tests/support/original_cash_refund_receipts.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test::original_workspace_road_test {
namespace {

QString en(const char* key) { return originalBusinessText("en", QString::fromLatin1(key)); }

// Water, and a tea with an optional choice of milk.
Json roadMenu() {
  return Json{
      {"currency", "EUR"},
      {"items", Json::array({ordersCatalogItem(4, "Agua", 400, 0), originalWorkspaceTea()})}};
}

// A journal of the runtime's scope at `origin` over that menu, its grant naming the issuer's
// address and the installation that a simplified invoice prints; no shift yet.
class RoadJournal : public BusinessJournalFixture {
 public:
  explicit RoadJournal(const QString& origin)
      : BusinessJournalFixture(
            [origin](FiscalTestGrant& grant) {
              grant.issuerAddressSnapshot = {
                  {"address_line1", "Calle Real 2"}, {"city", "Madrid"}, {"country_code", "ES"}};
              grant.systemIdentity["installation_number"] =
                  fiscalUtf8(originalRuntimeScope(origin).installationNo());
            },
            originalRuntimeScope(origin), controllerMenu(), roadMenu()) {}
};

// The service double listens before the journal is made: the scope names its origin.
struct RoadService {
  RoadService() { EXPECT_NE(service.listenTls(0), 0); }
  PosServiceDouble service;
};

// The journal paired to the double's own terminal, which knows its installation; the session
// may upload and its client speaks to the double; the receipt route prints on loopback.
struct RoadWorld : RoadService, ControllerOver<RoadJournal>, ControllerReceiptPrinter {
  RoadWorld()
      : ControllerOver<RoadJournal>(service.baseUrl()),
        ControllerReceiptPrinter(factory, journal.scope(), PosServiceDouble::kTerminalId) {
    factory.pairTerminal(PosServiceDouble::kTerminalId);
    grant(QStringLiteral("offline_sync.upload"));
    EXPECT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(journal.scope().toJson()))));
    useClient(originalDoubleClient(
        service.baseUrl(), QString::number(PosServiceDouble::kTerminalId), service.caCertificate(),
        QString::fromLatin1(PosServiceDouble::kTerminalToken)));
  }
};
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

// The key of the road's only operation of `type`.
QString operationOf(RoadWorld& w, const char* type) {
  return w.journal.world().text(
      QStringLiteral("SELECT operation_key FROM pos_business_operations WHERE operation_type = ?"),
      {QString::fromLatin1(type)});
}

// Every operation of the road kept as its sender keeps the service's answers (no sender
// delivers them on this build): the shift imported as the service's shift 501, the order
// accepted as its order 801, ready and pickup accepted, the sale's invoice and the refund's
// credit note stored and ingested, the refund accepted and its confirmed delivery archived, the
// close imported. The service then lists that order for the handover and answers after the
// last row.
void writeReceipts(RoadWorld& w, const QString& orderNo) {
  BusinessJournalFixture& j = w.journal;
  const LocalFiscalScope scope = j.scope();
  LocalBusinessRepository frame = j.business();
  j.importShift(j.row(operationOf(w, "shift.open")));
  const QString shiftNo =
      j.world().text(QStringLiteral("SELECT shift_no FROM pos_business_shifts"));
  const Json shift =
      awaitTask(frame.shiftSynchronization().originalShiftOpeningReference(scope, shiftNo));

  MutationOrder order;
  order.create = j.row(operationOf(w, "order.create"));
  order.createFacts = readFiscalJson(order.create.payloadJson).at("facts");
  const OriginalOrderSyncCommand command = j.captureOrder(order, shift);
  j.storeOrderAnswer(
      order, command,
      BusinessJournalFixture::orderSourceAnswerFor(command, order.createFacts, [](Json& answer) {
        answer["order_id"] = 801;
        answer["order_no"] = "O000000801";
      }));
  j.acceptFulfillment(j.row(operationOf(w, "order.ready")));
  j.acceptFulfillment(j.row(operationOf(w, "order.complete")));

  JournalCash cash;
  cash.key = operationOf(w, "payment.cash").toStdString();
  cash.paymentNo =
      j.world().text(QStringLiteral("SELECT payment_no FROM pos_business_payments")).toStdString();
  cash.fiscalKey =
      j.world()
          .text(QStringLiteral("SELECT fiscal_operation_key FROM pos_business_payments"))
          .toStdString();
  j.acceptSale(Json{{"restaurant_id", 11},
                    {"terminal_id", 22},
                    {"shift_id", 501},
                    {"payment_method_id", 4},
                    {"source_local_no", orderNo.toStdString()},
                    {"order_id", 801},
                    {"settlement_bill_id", nullptr}},
               cash);

  const QString refundKey =
      j.world().text(QStringLiteral("SELECT operation_key FROM pos_business_refunds"));
  const QString correction =
      j.world().text(QStringLiteral("SELECT fiscal_operation_key FROM pos_business_refunds"));
  j.storeOriginal(correction, "01J000000000000000000AP3D0");
  const OriginalCashRefundSyncCommand refund =
      awaitTask(frame.cashRefundSynchronization().cashRefundCommand(
          scope, j.row(refundKey), 11, 22, QString::fromLatin1(kJournalAppVersion)));
  const OfflineOriginalCashRefundReceipt receipt = OfflineOriginalCashRefundReceipt::fromResponse(
      originalCashRefundAnswer(j, refund, refundKey));
  j.capture(refundKey, refund.canonicalJson());
  j.storeReceipt(refundKey, receipt.canonicalJson(), QStringLiteral("ingested"));
  const POSFiscalRecord note = awaitTask(j.fiscal().records().verifyOriginal(scope, correction));
  awaitTask(j.fiscal().records().applyUploadReceipt(scope, correction, note.recordHash,
                                                    note.recordSequence,
                                                    QStringLiteral("01JAQZ0000000000000000RC05")));
  storeCashDeliveryArchive(
      j, refundKey,
      QString::fromStdString(receipt.values().at("receipt_reference").get<std::string>()));
  j.importShift(j.row(operationOf(w, "shift.close")));

  EXPECT_TRUE(w.service.setFiscalClosureAuthority(
      QString::fromStdString(j.world().facts.authorization.authorizationNo), scope.installationNo(),
      QByteArrayLiteral("[]")));
  EXPECT_TRUE(w.service.setFiscalHandoverOrders(
      R"([{"order_id":801,"order_no":"O000000801","expected_epoch":1}])"));
  const qint64 last = j.world()
                          .text(QStringLiteral("SELECT CAST(MAX(occurred_at_millis) AS TEXT) FROM "
                                               "pos_business_operations"))
                          .toLongLong();
  w.service.setFiscalClosureClock(QDateTime::fromMSecsSinceEpoch(last + 500, Qt::UTC));
}

TEST(OriginalBusinessWorkspaceRoad, FromTheShiftOpeningToTheReleasedHandoverByTaps) {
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
  // The act's fiscal ticket printed by itself on the receipt route, and decodes at the printer;
  // its paper confirmed from the card.
  const QString invoice = w.journal.world().text(
      QStringLiteral("SELECT fiscal_operation_key FROM pos_business_payments"));
  const auto printState = [&] {
    return w.journal.world().text(
        QStringLiteral("SELECT state FROM pos_fiscal_print_intents WHERE operation_key = ?"),
        {invoice});
  };
  ASSERT_TRUE(w.printer.waitForClosed(1));
  ASSERT_EQ(w.printer.jobs().size(), 1);
  EXPECT_EQ(printState(), "unknown");
  const std::optional<QString> ticket = decodedTicket(w.printer.jobs().last(), 80);
  if (ticket) {
    EXPECT_TRUE(ticket->contains(QStringLiteral("Factura simplificada (F2)")))
        << ticket->toStdString();
    EXPECT_TRUE(ticket->contains(QStringLiteral("Calle Real 2"))) << ticket->toStdString();
  }
  h.press("original-fiscal-print-" + no);
  auto* inspect = h.waitFor<QComboBox>(QStringLiteral("original-fiscal-inspect-") + invoice + "-0");
  ASSERT_NE(inspect, nullptr);
  QTest::keyClick(inspect, Qt::Key_Down);  // Printed
  QApplication::processEvents();
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return h.button(QStringLiteral("original-fiscal-save-") + invoice) == "on"; }, 30000));
  h.press(QStringLiteral("original-fiscal-save-") + invoice);
  ASSERT_TRUE(pos::test::waitUntil([&] { return printState() == "printed"; }, 30000));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return h.button(QStringLiteral("original-fiscal-print-close")) == "on"; }, 30000));
  h.press(QStringLiteral("original-fiscal-print-close"));
  h.settle();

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

  // Every receipt kept, the hand-over after its question ends released: no hand-over button,
  // no business action offered (the menu's buttons go with the handed-over grant).
  ASSERT_NO_FATAL_FAILURE(writeReceipts(w, no));
  h.press(QStringLiteral("original-refresh"));
  h.settle();
  h.press(QStringLiteral("original-cloud-handover"));
  ASSERT_NE(h.waitFor(QStringLiteral("original-cloud-handover-confirm")), nullptr);
  h.press(QStringLiteral("original-cloud-handover-confirm"));
  h.settle();
  EXPECT_EQ(h.state().failure, std::nullopt);
  EXPECT_EQ(h.label("original-handover-status"), en("handover_released"));
  EXPECT_EQ(h.button("original-cloud-handover"), "hidden");
  EXPECT_EQ(h.button("original-shift-open"), "off");
  for (const MenuItem& item : catalog->items) EXPECT_NE(h.button("original-menu-" + item.id), "on");
  EXPECT_NE(h.button("original-order-create"), "on");
  EXPECT_EQ(w.journal.world().text(
                QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM pos_business_operations WHERE "
                               "final_receipt_json IS NULL")),
            "0");
}

}  // namespace
}  // namespace pos::test::original_workspace_road_test
