// The open orders dialog against the service double over HTTP, on Qt's offscreen platform:
// what it asks for, what each row action sends, and that the list shown belongs to the filter
// shown. Screenshots of the dialog wide and narrow go to build/screenshots/.
#include "apps/pos/features/cashier/presentation/dialogs/open_orders_dialog.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/presentation/dialogs/cashier_order_dialogs.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/cashier/dialogs/cashier_dialogs_fixture.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::cashier_test {
namespace {

// Path of the list request. The tests count the requests to it to tell whether the dialog loaded
// again, and script faults on it.
const QString kOrders = QStringLiteral("/v2/pos/orders");

QString orderPath(qint64 id, const char* tail) {
  return QStringLiteral("/v2/pos/orders/%1/%2").arg(id).arg(QLatin1String(tail));
}

// Opens the dialog over the service double and presses its buttons by object name. The tests then
// compare what the double received with what the dialog shows.
class OpenOrdersDialogTest : public CashierDialogsTest {
 protected:
  // Opens the dialog and waits until its first load has ended, so a test starts from a filled
  // list. A test that needs the dialog while that load still runs has to call showOpenOrdersDialog
  // itself.
  OpenOrdersDialog* openDialog(qint64 tableSessionId = 0, QString label = {},
                               std::function<void()> started = {}) {
    OpenOrdersDialogServices given = services();
    given.dialogs = dialogs.get();
    QPointer<OpenOrdersDialog> dialog =
        showOpenOrdersDialog(&host, std::move(given), tableSessionId, label, std::move(started));
    EXPECT_TRUE(dialog);
    // Returned at once: the first load waits for the next turn.
    EXPECT_TRUE(dialog->loading());
    EXPECT_TRUE(home.service.requestsTo(kOrders).isEmpty());
    settle(dialog);
    return dialog;
  }
  // Waits until neither the list nor an order's action is running. A dialog that has closed itself
  // in the meantime also ends the wait: the guard turns null and is checked before anything is
  // read through it.
  void settle(OpenOrdersDialog* dialog) {
    QPointer<OpenOrdersDialog> guard(dialog);
    EXPECT_TRUE(
        waitFor([&] { return !guard || (!guard->loading() && guard->busyOrderIds().isEmpty()); }));
  }
  // The ids in the order of the rows, so comparing the result also checks how the list is sorted.
  QList<qint64> shownIds(const OpenOrdersDialog* dialog) const {
    QList<qint64> ids;
    for (qsizetype i = 0; i < dialog->orderCount(); ++i) ids.append(dialog->row(i).id);
    return ids;
  }
  // The assertion leaves this helper but not the test that called it. A record the double refuses
  // is therefore reported here, and the test still runs on without it.
  void seed(const char* json) { ASSERT_GT(home.service.seedOrder(json), 0); }

  // The order matters: the options take a plain pointer to the cashier, so englishCashier() has to
  // run before they are filled.
  void SetUp() override {
    CashierDialogsTest::SetUp();
    englishCashier();
    CashierOrderDialogsOptions options;
    options.cashier = cashier.get();
    options.channelFeature = [](const QString&) { return POSFeatureState::enabled; };
    dialogs = std::make_unique<CashierOrderDialogs>(std::move(options));
  }
  // Works on a plain pointer to the fixture's cashier. A test that replaces the cashier must build
  // this anew before it opens a dialog.
  std::unique_ptr<CashierOrderDialogs> dialogs;
};

TEST_F(OpenOrdersDialogTest, ATableSessionListsAllOfItsOrdersButTheCancelledOnes) {
  // Belongs to the same session 7001 as the fixture's unpaid order, so it is its status alone that
  // keeps it out of the rows checked below.
  seed(R"({"id":9101,"status":"cancelled","payment_status":"unpaid","table_session_id":7001})");
  OpenOrdersDialog* dialog = openDialog(PosServiceDouble::kUnpaidSessionId, "T3");
  EXPECT_EQ(dialog->filter(), OpenOrdersDialog::Filter::all);
  EXPECT_EQ(dialog->header()->titleLabel()->text(), "Table tickets T3");
  const QList<PosDoubleRequest> lists = home.service.requestsTo(kOrders);
  ASSERT_EQ(lists.size(), 1);
  EXPECT_EQ(lists[0].queryValue("page"), "1");
  EXPECT_EQ(lists[0].queryValue("page_size"), "50");
  EXPECT_EQ(lists[0].queryValue("table_session_id"), "7001");
  // The "all" filter is expressed by leaving the parameter out, not by sending a value for it. The
  // unpaid filter pressed further down does send one.
  EXPECT_FALSE(lists[0].hasQuery("payment_status"));
  EXPECT_EQ(shownIds(dialog), QList<qint64>{PosServiceDouble::kUnpaidOrderId});
  // The entries that have not landed show disabled, with a reason.
  auto* merge = waitShown<QAbstractButton>("open-orders-merge");
  ASSERT_NE(merge, nullptr);
  EXPECT_FALSE(merge->isEnabled());
  EXPECT_FALSE(merge->toolTip().isEmpty());
  auto* guestCheck = waitShown<QAbstractButton>("open-orders-print-guest-check-9001");
  ASSERT_NE(guestCheck, nullptr);
  EXPECT_FALSE(guestCheck->isEnabled());
  press("open-orders-filter-unpaid");
  settle(dialog);
  EXPECT_EQ(home.service.requestsTo(kOrders).last().queryValue("payment_status"), "unpaid");
}

TEST_F(OpenOrdersDialogTest, RejectAndCancelAskFirstAndSendTheirReasons) {
  seed(R"({"id":9201,"status":"submitted","payment_status":"unpaid","order_no":"Q1"})");
  seed(R"({"id":9202,"status":"pending","acceptance_mode":"auto_paid","payment_status":"unpaid",
           "order_no":"Q2"})");
  OpenOrdersDialog* dialog = openDialog();
  // Without a table session the dialog starts on the unpaid filter. Both seeded orders are unpaid,
  // so their buttons are there without changing the filter.
  ASSERT_EQ(dialog->filter(), OpenOrdersDialog::Filter::unpaid);

  press("open-orders-reject-9201");
  press("pos-confirm-dialog-cancel");
  ASSERT_TRUE(gone("pos-confirm-dialog"));
  // A request sent by mistake would need a moment to arrive. Without this pause the check for no
  // request could pass before it got there.
  QTest::qWait(50);
  EXPECT_TRUE(home.service.requestsTo(orderPath(9201, "reject")).isEmpty());
  EXPECT_TRUE(dialog->busyOrderIds().isEmpty());

  // Taken before the action, so that the larger count afterwards proves the list was read again
  // once the order was rejected.
  const int listsBefore = int(home.service.requestsTo(kOrders).size());
  press("open-orders-reject-9201");
  press("pos-confirm-dialog-confirm");
  ASSERT_TRUE(waitFor([&] { return snacks.contains("Order rejected."); }));
  settle(dialog);
  const auto rejects = home.service.requestsTo(orderPath(9201, "reject"));
  ASSERT_EQ(rejects.size(), 1);
  // The whole body is compared: the reason is a fixed text that the service receives, not
  // something the cashier typed.
  EXPECT_EQ(rejects[0].body, R"({"reason":"POS rejected"})");
  EXPECT_GT(int(home.service.requestsTo(kOrders).size()), listsBefore);

  press("open-orders-cancel-payment-gated-9202");
  press("pos-confirm-dialog-confirm");
  ASSERT_TRUE(waitFor([&] { return snacks.contains(text("payment_gate.cancel_success")); }));
  settle(dialog);
  const auto cancels = home.service.requestsTo(orderPath(9202, "cancel-unpaid"));
  ASSERT_EQ(cancels.size(), 1);
  EXPECT_EQ(cancels[0].body, R"({"reason":"customer_left_without_payment"})");
  EXPECT_FALSE(shownIds(dialog).contains(9202));  // cancelled orders are never listed
}

// Three print states, three behaviours: 9301 has no print yet and sends at once, 9302 is uncertain
// and asks first, and 9303 is pending and cannot be pressed.
TEST_F(OpenOrdersDialogTest, ConfirmationPrintsTellWhatWasQueuedAndAskWhenUncertain) {
  seed(R"({"id":9301,"status":"submitted","payment_status":"unpaid"})");
  seed(R"({"id":9302,"status":"submitted","payment_status":"unpaid",
           "order_confirmation_print":{"state":"attention_required","attention_code":"uncertain"}})");
  seed(R"({"id":9303,"status":"submitted","payment_status":"unpaid",
           "order_confirmation_print":{"state":"pending"}})");
  // The double then has no job count to give, and the dialog must say that the request is already
  // queued instead of announcing a new print.
  home.service.setConfirmationPrintJobs(std::nullopt);
  OpenOrdersDialog* dialog = openDialog();
  press("open-orders-print-order-confirmation-9301");
  ASSERT_TRUE(waitFor([&] { return snacks.contains("This print request is already queued."); }));
  settle(dialog);

  // An uncertain print may already have come out on paper, so a second one needs a yes. Cancelling
  // must leave the service without a request.
  press("open-orders-print-order-confirmation-9302");
  press("order-confirmation-reprint-cancel");
  QTest::qWait(50);
  EXPECT_TRUE(home.service.requestsTo(orderPath(9302, "confirmation-prints")).isEmpty());

  auto* printing = waitShown<QAbstractButton>("open-orders-print-order-confirmation-9303");
  ASSERT_NE(printing, nullptr);
  EXPECT_FALSE(printing->isEnabled());
}

TEST_F(OpenOrdersDialogTest, AFailedActionShowsItsTextAndASecondPressSendsANewKey) {
  seed(R"({"id":9401,"status":"submitted","payment_status":"paid"})");
  // The fault answers one request. The first accept gets the 409 and the second one reaches the
  // double's normal handling.
  home.service.scriptFault(
      "POST", orderPath(9401, "accept"),
      PosDoubleFault::errorBody(409, R"({"code":"ORDER_STATUS_INVALID","message":"No."})"));
  OpenOrdersDialog* dialog = openDialog();
  // The seeded order is paid, so the unpaid filter the dialog starts on would not list it and its
  // accept button could not be found.
  press("open-orders-filter-paid");
  settle(dialog);
  press("open-orders-accept-9401");
  ASSERT_TRUE(waitFor([&] { return !dialog->errorText().isEmpty(); }));
  // The text is chosen by the error code. The service's own message "No." must not reach the
  // cashier.
  EXPECT_EQ(dialog->errorText(), text("error.order_status"));
  EXPECT_EQ(labelText("open-orders-error"), text("error.order_status"));
  // The error text can appear while the order is still marked busy, so the second press waits for
  // that to end.
  settle(dialog);
  press("open-orders-accept-9401");
  ASSERT_TRUE(waitFor(
      [&] { return snacks.contains("Order accepted. Kitchen and print tasks are synced."); }));
  const auto accepts = home.service.requestsTo(orderPath(9401, "accept"));
  ASSERT_EQ(accepts.size(), 2);
  // Pressing again is a new attempt. With the first key the service could take it for a repeat of
  // the refused request.
  EXPECT_NE(accepts[0].header("Idempotency-Key"), accepts[1].header("Idempotency-Key"));
  settle(dialog);
  // A successful action clears the earlier error, so the old text does not stay above a list it no
  // longer describes.
  EXPECT_TRUE(dialog->errorText().isEmpty());
}

// Two loads overlap and the older one answers last. Its rows belong to the unpaid filter and must
// be dropped, because the dialog already shows the paid one.
TEST_F(OpenOrdersDialogTest, AFilterTappedDuringASlowLoadShowsOnlyTheLaterFiltersList) {
  seed(R"({"id":9501,"status":"accepted","payment_status":"paid","order_type":"takeaway"})");
  home.service.scriptFault("GET", kOrders, PosDoubleFault::delay(700));
  OpenOrdersDialogServices given = services();
  // Opened directly, because the openDialog helper would wait out the delayed first load and there
  // would be no overlap left to test.
  QPointer<OpenOrdersDialog> dialog = showOpenOrdersDialog(&host, std::move(given));
  // The filter is tapped once the first request has reached the double. Tapped earlier, it might
  // replace a load that had not yet been sent.
  ASSERT_TRUE(waitFor([&] { return home.service.requestsTo(kOrders).size() == 1; }));
  press("open-orders-filter-paid");
  settle(dialog);
  const QList<qint64> paid{PosServiceDouble::kPaidOrderId, 9501};
  EXPECT_EQ(shownIds(dialog), paid);
  QTest::qWait(900);  // the first, unpaid answer has come meanwhile
  // Both requests were carried out by the double, so the late unpaid answer really existed and the
  // unchanged list is not due to a request that got lost.
  EXPECT_EQ(home.service.actedCount(kOrders), 2);
  EXPECT_EQ(dialog->filter(), OpenOrdersDialog::Filter::paid);
  EXPECT_EQ(shownIds(dialog), paid);
  // The late answer must not disturb the loading state either, neither leaving it on nor starting
  // it again.
  EXPECT_FALSE(dialog->loading());
}

TEST_F(OpenOrdersDialogTest, AnUnreadableListKeepsThePreviousOneAnd401Closes) {
  OpenOrdersDialog* dialog = openDialog(PosServiceDouble::kUnpaidSessionId, "T3");
  ASSERT_EQ(dialog->orderCount(), 1);
  // The status is 200 and the JSON is well formed, but "items" is an object where a list belongs.
  // The dialog must report that rather than show it as an empty list.
  home.service.scriptFault("GET", kOrders,
                           PosDoubleFault::answer(200, "application/json", R"({"items":{"a":1}})"));
  press("open-orders-refresh");
  // Waits for the error text as well, since "not loading" alone may already hold just after the
  // press, before the reload has begun.
  ASSERT_TRUE(waitFor([&] { return !dialog->loading() && !dialog->errorText().isEmpty(); }));
  EXPECT_EQ(dialog->orderCount(), 1);
  EXPECT_TRUE(dialog->errorText().startsWith("The order list could not be read."));

  home.service.scriptFault(
      "GET", kOrders,
      PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID","message":"Sign in"})"));
  // Read before the refresh, so it is the scope under which the refused request goes out. The
  // report of the lost sign-in must name that scope and come once.
  const QString scope = session->apiClient()->requestSessionScope();
  press("open-orders-refresh");
  ASSERT_TRUE(gone("open-orders-dialog"));
  EXPECT_EQ(unauthorized, QStringList{scope});
}

TEST_F(OpenOrdersDialogTest, WithoutAClientTheDialogSaysTheTerminalIsNotConnected) {
  // Has to be set before the dialog opens, because openDialog() collects the services at that
  // point.
  noRepository = true;
  OpenOrdersDialog* dialog = openDialog();
  EXPECT_EQ(dialog->errorText(), "This terminal is not connected. Check network or log in first.");
  EXPECT_EQ(dialog->orderCount(), 0);
}

TEST_F(OpenOrdersDialogTest, ContinuingAnOrderClosesTheDialogAndTellsTheCaller) {
  // Adding items needs permissions of its own. The cashier is then built again under the new
  // sign-in, and the dialogs after it, because those from SetUp still point to the old cashier.
  signInWith(R"(["order.add_items","order.create"])");
  cashier.reset();
  englishCashier();
  CashierOrderDialogsOptions options;
  options.cashier = cashier.get();
  options.channelFeature = [](const QString&) { return POSFeatureState::enabled; };
  dialogs = std::make_unique<CashierOrderDialogs>(std::move(options));
  int started = 0;
  // The callback counts its calls, so the check below catches a dialog that reports the continued
  // order twice as well as one that does not report it.
  openDialog(PosServiceDouble::kUnpaidSessionId, "T3", [&started] { ++started; });
  auto* add = waitShown<QAbstractButton>("open-orders-add-items-9001");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->text(), text("ticket.start_append"));
  add->click();
  // The dialog closes itself here, so the pointer openDialog() returned is not kept and the checks
  // go on with the cashier's state.
  ASSERT_TRUE(gone("open-orders-dialog"));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(cashier->state().appendModeActive);
  EXPECT_EQ(cashier->state().appendOrderId, PosServiceDouble::kUnpaidOrderId);
}

// A table's one open bill fits the dialog at the window's default size: no scroll bar.
TEST_F(OpenOrdersDialogTest, OneRowShowsWithoutAScrollBar) {
  // The window gets its size before the dialog opens, so the dialog is laid out for it from the
  // start rather than resized into it.
  host.resize(1280, 720);
  QCoreApplication::processEvents();
  OpenOrdersDialog* dialog = openDialog(PosServiceDouble::kUnpaidSessionId, "T3");
  ASSERT_EQ(dialog->orderCount(), 1);
  QTest::qWait(50);
  QCoreApplication::processEvents();
  int scrolling = 0;
  for (QScrollArea* area : dialog->findChildren<QScrollArea*>()) {
    // Areas that are not on screen are skipped, since their scroll range says nothing about what
    // the cashier sees.
    if (!area->isVisible()) continue;
    QScrollBar* bar = area->verticalScrollBar();
    // The range is checked besides the bar: content that is too tall gives a maximum above 0 even
    // where the bar itself is kept hidden.
    if (bar->isVisible() || bar->maximum() > 0) {
      ++scrolling;
      ADD_FAILURE() << area->objectName().toStdString() << " scrolls by " << bar->maximum();
    }
  }
  EXPECT_EQ(scrolling, 0);
  EXPECT_TRUE(test::saveWidgetScreenshot(*dialog, "open_orders_dialog_one_row_1280x720"));
}

// The three orders give the pictures different sources, payment states and button sets: one
// waiting for payment, one paid but not accepted, and one partly refunded at a table.
TEST_F(OpenOrdersDialogTest, ScreenshotsWideAndNarrow) {
  seed(R"({"id":9601,"status":"pending","acceptance_mode":"auto_paid","payment_status":"unpaid",
           "order_source":"customer","order_no":"QR-0601","item_count":3,"total_minor":2450})");
  seed(R"({"id":9602,"status":"submitted","payment_status":"paid","order_source":"platform",
           "display_number_text":"Glovo 88","item_count":2,"total_minor":1890,
           "order_confirmation_print":{"state":"printed"}})");
  seed(R"({"id":9603,"status":"completed","payment_status":"partially_refunded",
           "order_source":"pos","order_no":"A9603","item_count":5,"total_minor":6400,
           "order_type":"dine_in","table_session_id":7002})");
  OpenOrdersDialog* dialog = openDialog();
  // The filter the dialog starts on lists unpaid orders, so the paid order 9602 would be missing
  // from the picture.
  press("open-orders-filter-all");
  settle(dialog);
  QCoreApplication::processEvents();
  EXPECT_TRUE(test::saveWidgetScreenshot(*dialog, "open_orders_dialog_wide"));
  // The same dialog is narrowed while open, which shows that its rows adapt to a resize and not
  // just to the size at opening.
  host.resize(480, 820);
  QTest::qWait(50);
  QCoreApplication::processEvents();
  EXPECT_TRUE(test::saveWidgetScreenshot(*dialog, "open_orders_dialog_narrow"));
}

}  // namespace
}  // namespace pos::cashier_test
