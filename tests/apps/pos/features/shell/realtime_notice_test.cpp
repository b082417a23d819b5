// The notice shelf, the side panel and the notice actions in the shell, over the real realtime
// controller and the service double; the batch review dialog over the same.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QTimeZone>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/presentation/cashier_shell_language.h"
#include "apps/pos/features/shell/presentation/item_batch_review_dialog.h"
#include "apps/pos/features/shell/presentation/pos_shell.h"
#include "apps/pos/features/shell/presentation/realtime_notice_shelf.h"
#include "apps/pos/main/pos_root_bridges.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

// The same instant as the "created_at" text in the events below, so waiting times can be worked
// out from it in seconds.
const QDateTime kCreated = QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);

// Builds the event of a new submitted order. Tests that need other payload fields, such as a
// payment status, add them to the returned JSON before pushing it.
ordered_json orderCreated(qint64 orderId, const char* label, const char* table = "T1") {
  return {{"event_type", "order.created"},
          {"created_at", "2026-03-02T12:00:00Z"},
          {"payload",
           {{"order_id", orderId},
            {"status", "submitted"},
            {"order_no", label},
            {"table_name", table}}}};
}

// The order number follows from the id: itemsAdded(3) carries "A3".
ordered_json itemsAdded(qint64 orderId) {
  return {{"event_type", "order.items_added"},
          {"created_at", "2026-03-02T12:00:00Z"},
          {"payload", {{"order_id", orderId}, {"order_no", "A" + std::to_string(orderId)}}}};
}

// Runs a whole shell over a connected realtime terminal. A test pushes an event into the service,
// waits for the controller to turn it into a notice, presses a button on the notice's card, and
// then checks the message in the snack bar and the requests the service received.
class NoticeShell : public ::testing::Test {
 protected:
  // The permissions are written before the terminal starts, so they are in place when the session
  // is set up. "payment.read" is what lets the transfer review open.
  NoticeShell()
      : t(RealtimeSetup{.beforeStart = [](SessionHome& home) {
          awaitTask(home.prefs->setString(pref("staff_permissions"),
                                          R"(["bill.checkout","payment.read"])"));
        }}) {}

  // The terminal has to be started and connected first, since the cashier, view and notice bridge
  // are built on its session and controller. English is chosen because the tests compare the texts
  // on screen.
  void SetUp() override {
    t.start();
    ASSERT_TRUE(t.waitConnected());
    CashierControllerOptions options;
    options.session = t.session.get();
    options.preferences = t.home.prefs;
    cashier = std::make_unique<CashierController>(std::move(options));
    awaitTask(cashier->setLanguage("en"));
    view = std::make_unique<PosRealtimeShellView>(t.controller.get());
    notices = std::make_unique<PosRealtimeNoticeBridge>(t.controller.get());
  }
  // The shell goes first, while the objects it was given by raw pointer are still alive. Sending
  // the deferred deletions then removes widgets closed with deleteLater(), before the fixture's
  // members are destroyed.
  void TearDown() override {
    shell.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  PosShell& show() {
    PosShellOptions options;
    options.session = t.session.get();
    options.cashier = cashierShellLanguage(cashier.get());
    options.modules = &modules;
    options.sidebar = &sidebar;
    options.neighbours.realtime = view.get();
    options.neighbours.notices = notices.get();
    // Records the id instead of opening a review, so a test can tell both that the review was
    // asked for and for which transfer.
    options.neighbours.openTransferReview = [this](QWidget*, qint64 id) {
      reviews << id;
      return finished();
    };
    options.neighbours.openSettlement = [this](QWidget*, qint64 id) { settlements << id; };
    // Fixes the device class, so the layout does not depend on the machine running the test.
    options.deviceClass = [](const QWidget*) { return POSDeviceClass::desktop; };
    // Reads the member on each call, which gives the shell a clock that stands still unless a test
    // moves it.
    options.now = [this] { return now; };
    shell = std::make_unique<PosShell>(std::move(options));
    applyPOSTheme(shell.get(), buildPOSTheme(QStringLiteral("classic_blue")));
    shell->resize(1280, 720);
    shell->show();
    QTest::qWait(20);
    return *shell;
  }

  // Returns a copy of the notice once the controller holds it. If it does not arrive in time, the
  // expectation fails and the caller gets an empty notice instead of a null dereference.
  PosRealtimeNotice pushed(const ordered_json& event) {
    const qint64 id = t.push(event);
    EXPECT_TRUE(t.waitFor([&] { return t.noticeOf(id) != nullptr; }));
    return t.noticeOf(id) ? *t.noticeOf(id) : PosRealtimeNotice{};
  }
  // The cast yields null if the shell's widget is of another type; the same holds for panel(),
  // which tests check after opening the side panel.
  PosRealtimeNoticeShelf* shelf() const {
    return qobject_cast<PosRealtimeNoticeShelf*>(shell->noticeShelf());
  }
  PosRealtimeMessageSidePanel* panel() const {
    return qobject_cast<PosRealtimeMessageSidePanel*>(shell->sidePanel());
  }
  // Returns null when no card belongs to the event. Tests use that both to find a card and to show
  // that one has gone.
  static PosRealtimeNoticeCard* cardOf(const QList<PosRealtimeNoticeCard*>& cards, qint64 eventId) {
    for (PosRealtimeNoticeCard* card : cards)
      if (card->notice().eventId == eventId) return card;
    return nullptr;
  }
  static QList<qint64> idsOf(const QList<PosRealtimeNoticeCard*>& cards) {
    QList<qint64> ids;
    for (PosRealtimeNoticeCard* card : cards) ids << card->notice().eventId;
    return ids;
  }
  // Polls for up to three seconds for an exact match with the current message. A message left over
  // from an earlier step would satisfy it as well, so tests that repeat actions clear the bar in
  // between.
  bool messageShown(const QString& text) {
    return t.waitFor([&] { return shell->snackBars()->currentText() == text; }, 3000);
  }
  // Checks that the button is enabled because click() does nothing on a disabled one, and the test
  // would then fail much later for no visible reason. A failed ASSERT leaves this helper but not
  // the calling test.
  void click(PosRealtimeNoticeCard* card, const char* button) {
    ASSERT_TRUE(card);
    QAbstractButton* b = card->button(button);
    ASSERT_TRUE(b) << button;
    ASSERT_TRUE(b->isEnabled()) << button;
    b->click();
  }
  // The open dialog of that name.
  QDialog* dialogNamed(const char* name) {
    QDialog* found = nullptr;
    t.waitFor(
        [&] {
          // Visibility is checked because a dialog that was closed can remain a child of the shell
          // until its deferred deletion.
          for (QDialog* d : shell->findChildren<QDialog*>(name))
            if (d->isVisible()) found = d;
          return found != nullptr;
        },
        3000);
    return found;
  }
  void answerDialog(const char* name, const char* button) {
    QDialog* dialog = dialogNamed(name);
    ASSERT_TRUE(dialog) << name;
    auto* b = dialog->findChild<QAbstractButton*>(button);
    ASSERT_TRUE(b) << button;
    b->click();
  }
  void answerConfirm(bool confirm) {
    answerDialog("pos-confirm-dialog",
                 confirm ? "pos-confirm-dialog-confirm" : "pos-confirm-dialog-cancel");
  }
  void answerReprint(bool reprint) {
    answerDialog("order-confirmation-reprint-dialog", reprint
                                                          ? "order-confirmation-reprint-confirm"
                                                          : "order-confirmation-reprint-cancel");
  }
  // Matches a part of the path, so "/item-batches/" counts accepts and rejects together. The
  // service keeps its requests for the whole test, so a repeated action is judged by the
  // difference from an earlier count.
  int posts(const QString& part) {
    int count = 0;
    for (const auto& request : t.service().requests())
      if (request.method == "POST" && request.path.contains(part)) ++count;
    return count;
  }

  // The terminal is declared first and therefore outlives the members below, which point into its
  // session and controller.
  RealtimeTerminal t;
  std::unique_ptr<CashierController> cashier;
  std::unique_ptr<PosRealtimeShellView> view;
  std::unique_ptr<PosRealtimeNoticeBridge> notices;
  ShellModuleController modules;
  MessageSidebarController sidebar;
  QList<qint64> reviews;
  QList<qint64> settlements;
  // One minute after the orders were created.
  QDateTime now = kCreated.addSecs(60);
  std::unique_ptr<PosShell> shell;
};

TEST(NoticeWaitChip, FollowsTheClockAndTurnsRedAtFiveMinutes) {
  PosRealtimeNotice notice;
  notice.eventType = "order.created";
  notice.orderId = 4;
  notice.orderStatus = "submitted";
  notice.createdAt = kCreated;
  struct Case {
    qint64 seconds;
    QString text;
    bool red;
  };
  // The cases sit on the edges: 299 s is four whole minutes and not yet red, 300 s is five and
  // red, and 59 s is less than one minute. At -600 s the clock is behind the creation time, which
  // must not give a negative wait.
  for (const Case& c : {Case{299, "Waiting 4 min", false}, Case{300, "Waiting 5 min", true},
                        Case{59, "Just submitted", false}, Case{-600, "Just submitted", false}}) {
    SCOPED_TRACE(c.seconds);
    const auto chips = posRealtimeNoticeChips(notice, u"en", kCreated.addSecs(c.seconds));
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0].text, c.text);
    EXPECT_EQ(chips[0].emphasised, c.red);
  }
  EXPECT_EQ(posAcceptanceWaitText(u"zh-CN", 7), QString::fromUtf8("已等待 7 分钟"));
  // A payment-gated order waits for the payment instead.
  notice.acceptanceMode = "auto_paid";
  notice.paymentStatus = "unpaid";
  // After 900 s an ungated order would be far past the red limit, so this shows that the payment
  // chip replaces the waiting chip and is not emphasised.
  const auto gated = posRealtimeNoticeChips(notice, u"en", kCreated.addSecs(900));
  ASSERT_EQ(gated.size(), 1);
  EXPECT_EQ(gated[0].text, "Awaiting payment before preparation");
  EXPECT_FALSE(gated[0].emphasised);
}

TEST_F(NoticeShell, ShelfShowsFiveNewestAndThePanelAllWithLaterAndGotIt) {
  show();
  QList<qint64> ids;
  // Prepending keeps the list newest first, the order in which shelf and panel are expected to
  // show their cards.
  for (qint64 order = 1; order <= 5; ++order) ids.prepend(pushed(itemsAdded(order)).eventId);
  // The sixth notice is one more than the shelf holds. `ids` then reads: the call, followed by
  // orders 5 down to 1.
  const PosRealtimeNotice call =
      pushed({{"event_type", "waiter_call.created"},
              {"payload", {{"waiter_call_id", 77}, {"table_name", "T4"}}}});
  ids.prepend(call.eventId);
  ASSERT_TRUE(t.waitFor([&] { return shelf()->cards().size() == 5; }));
  // The first five ids are the call and orders 5 to 2, so the oldest, order 1, is left to the
  // panel.
  EXPECT_EQ(idsOf(shelf()->cards()), ids.mid(0, 5));
  EXPECT_TRUE(shell->noticeShelf()->isVisible());
  sidebar.toggle();
  ASSERT_TRUE(panel());
  EXPECT_EQ(idsOf(panel()->cards()), ids);
  EXPECT_EQ(panel()->pillText(), "6 active");
  // Beside the open panel the shelf moves left.
  EXPECT_EQ(shell->noticeShelf()->geometry().right() + 1, shell->width() - 404);
  ASSERT_TRUE(saveWidgetScreenshot(*shell, "shell-notices-1280x720"));

  // "Later" snoozes: off the shelf, still in the panel.
  click(cardOf(shelf()->cards(), call.eventId), "notice-later");
  ASSERT_TRUE(t.waitFor([&] { return !cardOf(shelf()->cards(), call.eventId); }));
  EXPECT_TRUE(cardOf(panel()->cards(), call.eventId));
  // "Got it" dismisses from both.
  click(cardOf(panel()->cards(), ids[1]), "notice-got-it");
  ASSERT_TRUE(t.waitFor([&] { return !cardOf(panel()->cards(), ids[1]); }));
  EXPECT_FALSE(cardOf(shelf()->cards(), ids[1]));
  // The notice of order 5 is gone from the controller itself and not merely hidden on the two
  // surfaces.
  EXPECT_EQ(t.noticeOf(ids[1]), nullptr);
  // Six less the dismissed one. The snoozed call still counts as active.
  EXPECT_EQ(panel()->pillText(), "5 active");

  // Popups off hide the shelf; the panel still lists every notice.
  awaitTask(t.controller->setPopupEnabled(false));
  // The shell gets a moment to react, because the next check is made once and does not poll.
  QTest::qWait(20);
  EXPECT_FALSE(shell->noticeShelf()->isVisible());
  EXPECT_EQ(panel()->cards().size(), 5);

  t.controller->snoozeAllNotices();
  // The list still holds the id dismissed above, so this also asks the controller to dismiss a
  // notice it no longer has.
  for (qint64 id : ids) t.controller->dismissNotice(id);
  ASSERT_TRUE(t.waitFor([&] { return panel()->cards().isEmpty(); }));
  EXPECT_EQ(panel()->pillText(), "0 active");
  EXPECT_TRUE(panel()->findChild<QLabel*>("realtime-side-panel-empty")->isVisible());
  EXPECT_EQ(panel()->findChild<QLabel*>("realtime-side-panel-empty")->text(),
            "No active notifications");
}

TEST_F(NoticeShell, ATransferNoticeWithoutTableOrOrderShowsItsAmountAndChecksThePermission) {
  show();
  // The payload names neither an order nor a table, so the card has just the amount and the
  // transfer reference to show.
  const PosRealtimeNotice transfer =
      pushed({{"event_type", "payment.manual_transfer.proof_submitted"},
              {"payload",
               {{"id", 9501},
                {"amount_minor", 4200},
                {"currency", "EUR"},
                {"transfer_reference", "TR-9"}}}});
  ASSERT_TRUE(t.waitFor([&] { return cardOf(shelf()->cards(), transfer.eventId) != nullptr; }));
  PosRealtimeNoticeCard* card = cardOf(shelf()->cards(), transfer.eventId);
  ASSERT_EQ(card->chips().size(), 2);
  EXPECT_TRUE(card->chips()[0].emphasised);
  // Looks for the major units alone, 4200 minor units of EUR being 42, and leaves the currency
  // format open.
  EXPECT_TRUE(card->chips()[0].text.contains("42"));
  EXPECT_EQ(card->chips()[1].text, "TR-9");
  click(card, "notice-view-transfer");
  // The review receives the transfer's own id from the payload, not the id of the event.
  ASSERT_TRUE(t.waitFor([&] { return reviews == QList<qint64>{9501}; }));
}

TEST_F(NoticeShell, WithoutPaymentReadTheTransferReviewOnlyExplains) {
  // This terminal's saved staff member holds no "payment.read".
  RealtimeTerminal plain;
  plain.start();
  ASSERT_TRUE(plain.waitConnected());
  // Makes sure the premise holds; with the permission present, the rest of the test would prove
  // nothing.
  ASSERT_FALSE(plain.session->state().permissions.contains("payment.read"));
  PosRealtimeNoticeBridge bridge(plain.controller.get());
  QStringList messages;
  // The card is given a context made by hand, without a shell, so messages and review requests
  // land in local lists.
  PosNoticeSurfaceContext context;
  context.notices = &bridge;
  context.session = plain.session.get();
  context.langCode = [] { return QStringLiteral("en"); };
  context.showMessage = [&](QString text) { messages << text; };
  context.openTransferReview = [this](QWidget*, qint64 id) {
    reviews << id;
    return finished();
  };
  const qint64 id = plain.push({{"event_type", "payment.manual_transfer.proof_submitted"},
                                {"payload", {{"id", 9502}, {"amount_minor", 100}}}});
  ASSERT_TRUE(plain.waitFor([&] { return plain.noticeOf(id) != nullptr; }));
  PosRealtimeNoticeCard card(context, *plain.noticeOf(id));
  // Calls the action directly, as this card stands in no window where a button could be pressed.
  card.reviewTransfer();
  ASSERT_TRUE(plain.waitFor([&] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages.first(),
            "This staff member cannot review payments. Ask an administrator for access.");
  EXPECT_TRUE(reviews.isEmpty());
}

TEST_F(NoticeShell, OneBusyOrderDisablesBothOfItsCards) {
  show();
  t.service().putOrder(R"({"id":9,"status":"submitted"})");
  const PosRealtimeNotice first = pushed(orderCreated(9, "A9"));
  sidebar.toggle();
  ASSERT_TRUE(t.waitFor([&] { return panel()->cards().size() == 1; }));
  // Holding the accept request keeps the order busy for as long as the checks below need. Without
  // it, the answer could arrive before the buttons are looked at.
  t.service().scriptFault("POST", "/v2/pos/orders/9/accept", PosDoubleFault::hold());
  click(cardOf(shelf()->cards(), first.eventId), "notice-accept");
  ASSERT_TRUE(t.waitFor([&] { return t.service().heldCount() == 1; }));
  // The one notice has two cards, one on the shelf and one in the panel, and both must follow the
  // busy state of the order.
  const QList<PosRealtimeNoticeCard*> all = shelf()->cards() + panel()->cards();
  ASSERT_EQ(all.size(), 2);
  for (PosRealtimeNoticeCard* card : all) {
    EXPECT_TRUE(card->busy());
    for (const char* name : {"notice-accept", "notice-reject", "notice-print", "notice-later"})
      EXPECT_FALSE(card->button(name)->isEnabled()) << name;
  }
  // A second press elsewhere sends nothing.
  cardOf(panel()->cards(), first.eventId)->accept();
  t.service().releaseHeld();
  ASSERT_TRUE(messageShown("Order accepted and sent to preparation"));
  // Counted after the release, so a second accept sent while the first was held would have shown
  // up.
  EXPECT_EQ(t.service().actedCount("/v2/pos/orders/9/accept"), 1);
  ASSERT_TRUE(t.waitFor([&] { return shelf()->cards().isEmpty(); }));
}

TEST_F(NoticeShell, OrderActionsTellTheirOutcomeAndLeaveAFailedNoticeAsItWas) {
  show();
  struct Case {
    const char* name;
    ordered_json event;
    const char* path;
    const char* button;
    // Set where the button first opens a confirmation dialog that must be answered before a
    // request is sent.
    bool confirm;
    std::optional<QByteArray> failure;  // the error body, with status 409
    // Left empty where the expected text comes from posApiErrorText() for the refused code.
    QString message;
  };
  const QByteArray refused = R"({"code":"ORDER_STATUS_INVALID","message":"nope"})";
  // With this code the expected message is the action's own prefix followed by the text from the
  // body, as in "Could not accept: Kitchen closed".
  const QByteArray unknownCode = R"({"code":"SOMETHING","message":"Kitchen closed"})";
  // Used by two cases on the same order 31. Each round stores the order as submitted again and
  // pushes a new event, so the refused cancellation does not depend on the successful one before
  // it.
  ordered_json gated = orderCreated(31, "A31");
  gated["payload"]["acceptance_mode"] = "auto_paid";
  gated["payload"]["payment_status"] = "unpaid";
  const std::vector<Case> cases = {
      {"accept", orderCreated(21, "A21"), "/v2/pos/orders/21/accept", "notice-accept", false,
       std::nullopt, "Order accepted and sent to preparation"},
      {"accept refused", orderCreated(22, "A22"), "/v2/pos/orders/22/accept", "notice-accept",
       false, unknownCode, "Could not accept: Kitchen closed"},
      {"reject", orderCreated(23, "A23"), "/v2/pos/orders/23/reject", "notice-reject", true,
       std::nullopt, "Order rejected"},
      {"reject refused", orderCreated(24, "A24"), "/v2/pos/orders/24/reject", "notice-reject", true,
       unknownCode, "Could not reject: Kitchen closed"},
      {"cancel unpaid", gated, "/v2/pos/orders/31/cancel-unpaid", "payment-notice-cancel-unpaid",
       true, std::nullopt, "Unpaid order cancelled."},
      {"cancel refused", gated, "/v2/pos/orders/31/cancel-unpaid", "payment-notice-cancel-unpaid",
       true, refused, QString()},
      {"resolve",
       {{"event_type", "waiter_call.created"}, {"payload", {{"waiter_call_id", 41}}}},
       "/v2/pos/waiter-calls/41/resolve",
       "notice-resolve",
       false,
       std::nullopt,
       "Service call marked as resolved"},
      {"resolve refused",
       {{"event_type", "waiter_call.created"}, {"payload", {{"waiter_call_id", 42}}}},
       "/v2/pos/waiter-calls/42/resolve",
       "notice-resolve",
       false,
       unknownCode,
       "Could not resolve: Kitchen closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Waiter calls carry no order id and give 0, so no order is stored for them.
    const qint64 orderId = c.event["payload"].value("order_id", 0);
    if (orderId > 0)
      t.service().putOrder(
          QByteArray::fromStdString(ordered_json{{"id", orderId}, {"status", "submitted"}}.dump()));
    const PosRealtimeNotice notice = pushed(c.event);
    ASSERT_TRUE(t.waitFor([&] { return cardOf(shelf()->cards(), notice.eventId) != nullptr; }));
    if (c.failure)
      t.service().scriptFault("POST", c.path, PosDoubleFault::errorBody(409, *c.failure));
    // Counted per case because both cancellations of order 31 post to the same path.
    const int before = posts(c.path);
    click(cardOf(shelf()->cards(), notice.eventId), c.button);
    if (c.confirm) answerConfirm(true);
    const QString expected =
        c.message.isEmpty() ? posApiErrorText(u"en", "ORDER_STATUS_INVALID", "nope") : c.message;
    ASSERT_TRUE(messageShown(expected)) << shell->snackBars()->currentText().toStdString();
    EXPECT_EQ(posts(c.path), before + 1);
    // After a refusal the card must remain with its button usable for another try. The notice is
    // then dismissed by hand, so it does not stay on the shelf during the later cases.
    if (c.failure) {
      PosRealtimeNoticeCard* card = cardOf(shelf()->cards(), notice.eventId);
      ASSERT_TRUE(card);
      EXPECT_TRUE(card->button(c.button)->isEnabled());
      t.controller->dismissNotice(notice.eventId);
    } else {
      ASSERT_TRUE(t.waitFor([&] { return !cardOf(shelf()->cards(), notice.eventId); }));
    }
    // Without this, the old message could still be the current one when the next case waits for
    // its own.
    shell->snackBars()->clear();
  }
}

TEST_F(NoticeShell, ARejectionAskedAndCancelledSendsNothingAndAConfirmedOnePlaysOnce) {
  show();
  t.service().putOrder(R"({"id":51,"status":"submitted"})");
  const PosRealtimeNotice notice = pushed(orderCreated(51, "A51"));
  ASSERT_TRUE(t.waitFor([&] { return cardOf(shelf()->cards(), notice.eventId) != nullptr; }));
  click(cardOf(shelf()->cards(), notice.eventId), "notice-reject");
  answerConfirm(false);
  // A request that must not happen cannot be waited for, so the test gives it 100 ms to show
  // itself.
  QTest::qWait(100);
  EXPECT_EQ(posts("/v2/pos/orders/51/reject"), 0);
  // Alerts may have played already when the order arrived, so the wait below looks for one more
  // than this count.
  const int sounds = t.platform.of("alert").size();
  click(cardOf(shelf()->cards(), notice.eventId), "notice-reject");
  answerConfirm(true);
  ASSERT_TRUE(messageShown("Order rejected"));
  ASSERT_TRUE(t.waitFor([&] { return t.platform.of("alert").size() > sounds; }));
  // Leaves time for a second sound to show up. The count then covers the whole test, so a sound
  // from the cancelled attempt would be caught too.
  QTest::qWait(100);
  int rejects = 0;
  for (const auto& alert : t.platform.of("alert"))
    if (alert.first == "realtime/alert_reject.mp3") ++rejects;
  EXPECT_EQ(rejects, 1);
}

TEST_F(NoticeShell, ConfirmationPrintsTellWhatWasQueuedAndAnUncertainOneAsksFirst) {
  show();
  // The print state is stored with the order at the service; the event pushed next does not carry
  // it.
  t.service().putOrder(R"({"id":61,"status":"submitted",
    "order_confirmation_print":{"state":"attention_required","attention_code":"uncertain"}})");
  const PosRealtimeNotice notice = pushed(orderCreated(61, "A61"));
  ASSERT_TRUE(t.waitFor([&] { return cardOf(shelf()->cards(), notice.eventId) != nullptr; }));
  const QString path = "/v2/pos/orders/61/confirmation-prints";
  // Nothing queued: the controller reads the order's real print state.
  t.service().setConfirmationPrintJobs(0);
  // The card may or may not know the uncertain state at this point. If it does, pressing print
  // asks about a reprint first, and the question has to be answered.
  if (cardOf(shelf()->cards(), notice.eventId)->notice().orderConfirmationPrint.isUncertain()) {
    click(cardOf(shelf()->cards(), notice.eventId), "notice-print");
    answerReprint(true);
  } else {
    click(cardOf(shelf()->cards(), notice.eventId), "notice-print");
  }
  ASSERT_TRUE(messageShown("This print request is already queued."));
  shell->snackBars()->clear();
  // The uncertain state must reach the card after the print request. The card is looked up anew in
  // each round and checked for null.
  ASSERT_TRUE(t.waitFor([&] {
    auto* card = cardOf(shelf()->cards(), notice.eventId);
    return card && card->notice().orderConfirmationPrint.isUncertain();
  }));
  EXPECT_EQ(cardOf(shelf()->cards(), notice.eventId)->button("notice-print")->text(),
            "Check and reprint");
  // The first print has already posted to this path, so the checks below compare with this count.
  const int sent = posts(path);
  click(cardOf(shelf()->cards(), notice.eventId), "notice-print");
  answerReprint(false);
  QTest::qWait(100);
  EXPECT_EQ(posts(path), sent);

  // Two jobs this time.
  t.service().scriptFault("POST", path,
                          PosDoubleFault::answer(200, "application/json", R"({"jobs_queued":2})"));
  // The scripted answer is a success with two jobs, unlike the earlier answer with none, and so
  // leads to the message that the confirmation was sent.
  click(cardOf(shelf()->cards(), notice.eventId), "notice-print");
  answerReprint(true);
  ASSERT_TRUE(messageShown("The unpaid order confirmation was sent to the cashier printer."))
      << shell->snackBars()->currentText().toStdString() << " posts " << posts(path) << " of "
      << sent;
  ASSERT_TRUE(t.waitFor([&] {
    auto* button = cardOf(shelf()->cards(), notice.eventId)->button("notice-print");
    return button->text() == QString::fromUtf8("Printing…") && !button->isEnabled();
  }));
  // One request in all since the count was taken: the declined question sent nothing and the
  // confirmed one posted once.
  EXPECT_EQ(posts(path), sent + 1);
}

// The batch number goes into the payload as it is; encoding it for a request path is left to the
// code under test.
ordered_json batchEvent(qint64 orderId, const std::string& batchNo) {
  return {{"event_type", "order.item_batch.submitted"},
          {"payload",
           {{"order_id", orderId},
            {"batch_no", batchNo},
            {"table_name", "T3"},
            {"order_no", "A" + std::to_string(orderId)}}}};
}

// An order whose batch holds a combo of three components.
QByteArray comboOrder(qint64 orderId, const std::string& batchNo,
                      const char* status = "submitted") {
  // Item 1 is the combo itself, and items 2 to 4 are its parts, tied to it by
  // "parent_order_item_id".
  ordered_json items = ordered_json::array();
  items.push_back({{"id", 1},
                   {"add_batch_no", batchNo},
                   {"status", "pending_acceptance"},
                   {"name", "Lunch menu"},
                   {"quantity", 1},
                   {"total_minor", 900}});
  int id = 2;
  for (const char* part : {"Soup", "Steak", "Flan"}) {
    items.push_back({{"id", id++},
                     {"add_batch_no", batchNo},
                     {"status", "pending_acceptance"},
                     {"name", part},
                     {"parent_order_item_id", 1},
                     {"combo_group_name", "Course"},
                     {"total_minor", 100}});
  }
  // Belongs to another batch of the same order, so a review of `batchNo` must leave it out.
  items.push_back({{"id", 9},
                   {"add_batch_no", "OLD"},
                   {"status", "active"},
                   {"name", "Water"},
                   {"total_minor", 150}});
  // The order is accepted while the batch has a status of its own, which is what `status` varies.
  return QByteArray::fromStdString(ordered_json{
      {"id", orderId},
      {"currency", "EUR"},
      {"total_minor", 2350},
      {"status", "accepted"},
      {"item_batches",
       ordered_json::array({{{"batch_no", batchNo}, {"status", status}, {"batch_sequence", 2}}})},
      {"items", items}}.dump());
}

// Adds the steps for reviewing an added batch on top of the shell fixture. A test calls show()
// first, since open() needs the shell as parent and as the source of the notice context.
class BatchReview : public NoticeShell {
 protected:
  PosItemBatchReviewDialog* open(const PosRealtimeNotice& notice) {
    PosItemBatchReviewDialog* dialog =
        showItemBatchReview(shell.get(), shell->noticeContext(), notice);
    // Returns once loading has ended, whether in success or failure, so the caller still has to
    // check the phase.
    EXPECT_TRUE(
        t.waitFor([&] { return dialog->phase() != PosItemBatchReviewDialog::Phase::loading; }));
    return dialog;
  }
  // Starts a rejection, which asks for its reason on the virtual keyboard, then types the text and
  // confirms with Return. The keyboard opens as a child of the dialog, hence the search below it.
  void typeReason(PosItemBatchReviewDialog* dialog, const QString& text) {
    dialog->rejectBatch();
    PosVirtualKeyboardDialog* keyboard = nullptr;
    ASSERT_TRUE(t.waitFor([&] {
      keyboard = dialog->findChild<PosVirtualKeyboardDialog*>();
      return keyboard && keyboard->isVisible();
    }));
    if (!text.isEmpty()) QTest::keyClicks(keyboard, text);
    QTest::keyClick(keyboard, Qt::Key_Return);
  }
};

TEST_F(BatchReview, LoadOutcomesShowTheReviewOrTheFailureText) {
  show();
  struct Case {
    const char* name;
    std::optional<QByteArray> order;
    QString failure;  // empty: ready
  };
  // The failures go from the outside in: the order has no batch "B1", the batch has already been
  // accepted, or it is still submitted but has no items.
  const std::vector<Case> cases = {
      {"ready", comboOrder(71, "B1"), {}},
      {"not found", QByteArray(R"({"id":72,"item_batches":[]})"),
       "This addition is no longer available"},
      {"already decided", comboOrder(73, "B1", "accepted"),
       "This addition has already been processed"},
      {"empty", QByteArray(R"({"id":74,"item_batches":[{"batch_no":"B1","status":"submitted"}],
                    "items":[]})"),
       "No reviewable items were found for this addition"},
  };
  // Counts up with the cases, whose orders are numbered 71 to 74. A case added or moved needs the
  // matching id, or its event would name another order.
  qint64 orderId = 71;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.service().putOrder(*c.order);
    const PosRealtimeNotice notice = pushed(batchEvent(orderId++, "B1"));
    PosItemBatchReviewDialog* dialog = open(notice);
    if (c.failure.isEmpty()) {
      EXPECT_EQ(dialog->phase(), PosItemBatchReviewDialog::Phase::ready);
    } else {
      EXPECT_EQ(dialog->phase(), PosItemBatchReviewDialog::Phase::failed);
      EXPECT_EQ(dialog->loadFailureText(), c.failure);
    }
    dialog->later();
  }
  // Without the realtime controller there is no client to ask.
  PosNoticeSurfaceContext bare = shell->noticeContext();
  // Changes a copy, so the shell's own context keeps its notice bridge. An empty notice is enough
  // here, as the load is expected to fail for lack of a client.
  bare.notices = nullptr;
  auto* dialog = showItemBatchReview(shell.get(), bare, PosRealtimeNotice{});
  ASSERT_TRUE(
      t.waitFor([&] { return dialog->phase() == PosItemBatchReviewDialog::Phase::failed; }));
  EXPECT_EQ(dialog->loadFailureText(), "POS client is not ready");
  dialog->later();
}

TEST_F(BatchReview, AComboOfThreeShowsOneCardAndTurnsInactiveWhenDecidedElsewhere) {
  show();
  t.service().putOrder(comboOrder(81, "B1"));
  const PosRealtimeNotice notice = pushed(batchEvent(81, "B1"));
  PosItemBatchReviewDialog* dialog = open(notice);
  ASSERT_EQ(dialog->phase(), PosItemBatchReviewDialog::Phase::ready);
  ASSERT_EQ(dialog->review().lines.size(), 1);
  // The combo's 900 plus three parts at 100 each makes 1200. The water from the older batch, at
  // 150, is not included.
  EXPECT_EQ(dialog->review().lines[0].totalMinor, 1200);
  QWidget* card = dialog->findChild<QWidget*>("item-batch-review-line-Lunch menu");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->findChildren<QLabel*>("item-batch-review-child").size(), 3);
  QStringList chips;
  for (QLabel* chip : dialog->findChildren<QLabel*>("item-batch-review-chip"))
    chips << chip->text();
  // The count covers the combo as one item, not its parts, and "Addition 2" comes from the batch
  // sequence in the order.
  EXPECT_EQ(chips, (QStringList{"T3", "A81", "Addition 2", "1 items"}));
  // Escape does not close it.
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  ASSERT_TRUE(saveWidgetScreenshot(*dialog, "shell-batch-review-1280x720"));

  // Decided on another terminal: the notice resolves and the dialog turns inactive.
  awaitTask(t.controller->acceptItemBatchNotice(notice));
  ASSERT_TRUE(t.waitFor([&] { return !dialog->active(); }));
  EXPECT_EQ(dialog->findChild<QLabel*>("item-batch-review-message")->text(),
            "This addition was processed on another terminal. Close this window.");
  EXPECT_FALSE(dialog->findChild<QAbstractButton*>("item-batch-review-accept")->isEnabled());
  EXPECT_FALSE(dialog->findChild<QAbstractButton*>("item-batch-review-reject")->isEnabled());
  // "Later" stays usable, so the cashier can still leave a dialog that can no longer decide
  // anything.
  EXPECT_TRUE(dialog->findChild<QAbstractButton*>("item-batch-review-later")->isEnabled());
}

TEST_F(BatchReview, ABlankReasonSendsNothingAndARejectAfterAFailedAcceptClearsTheError) {
  show();
  t.service().putOrder(comboOrder(91, "B1"));
  const PosRealtimeNotice notice = pushed(batchEvent(91, "B1"));
  // A successful rejection may close and delete the dialog, so the check near the end must be able
  // to see a null pointer.
  QPointer<PosItemBatchReviewDialog> dialog = open(notice);
  typeReason(dialog, "   ");
  QTest::qWait(100);
  // The part of the path covers accept and reject, so nothing at all was sent for the batch.
  EXPECT_EQ(posts("/item-batches/"), 0);
  EXPECT_FALSE(dialog->busy());

  t.service().scriptFault(
      "POST", "/v2/pos/orders/91/item-batches/B1/accept",
      PosDoubleFault::errorBody(409, R"({"code":"BATCH_LOCKED","message":"Kitchen is closing"})"));
  dialog->acceptBatch();
  ASSERT_TRUE(t.waitFor([&] { return !dialog->errorText().isEmpty(); }));
  EXPECT_EQ(dialog->errorText(), "Kitchen is closing");
  EXPECT_EQ(dialog->findChild<QLabel*>("item-batch-review-message")->text(), "Kitchen is closing");
  // A failed accept must leave the notice open for a decision; the rejection that follows relies
  // on it.
  EXPECT_TRUE(t.noticeOf(notice.eventId)->requiresItemBatchDecision());

  // Holding the reject shows that the old error is cleared when the new attempt starts, not when
  // it succeeds.
  t.service().scriptFault("POST", "/v2/pos/orders/91/item-batches/B1/reject",
                          PosDoubleFault::hold());
  typeReason(dialog, "sold out");
  ASSERT_TRUE(t.waitFor([&] { return t.service().heldCount() == 1; }));
  EXPECT_TRUE(dialog->busy());
  EXPECT_TRUE(dialog->errorText().isEmpty());
  t.service().releaseHeld();
  ASSERT_TRUE(messageShown("Addition rejected. The original order is unchanged."));
  EXPECT_TRUE(!dialog || !dialog->isVisible());
  const auto sent = t.service().requestsTo("/v2/pos/orders/91/item-batches/B1/reject");
  // A single request also confirms that the attempt with a blank reason never reached this path.
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].body, R"({"reason":"sold out"})");
}

TEST_F(BatchReview, ABatchNumberWithSpacesOrNonAsciiReachesTheServiceEncoded) {
  show();
  // The two escaped bytes are the UTF-8 form of é. Percent-encoded, the spaces become %20 and the
  // letter %C3%A9, so the batch number reads B%201%20%C3%A9.
  const std::string readable = "B 1 \xc3\xa9";
  t.service().putOrder(comboOrder(95, readable));
  const PosRealtimeNotice notice = pushed(batchEvent(95, readable));
  PosItemBatchReviewDialog* dialog = open(notice);
  ASSERT_EQ(dialog->phase(), PosItemBatchReviewDialog::Phase::ready);
  dialog->acceptBatch();
  ASSERT_TRUE(messageShown("Addition accepted. Only new items entered production."));
  // Keeps the last accept request found. If there is none, it stays empty and the path check
  // fails.
  PosDoubleRequest accept;
  for (const auto& request : t.service().requests())
    if (request.path.endsWith("/accept")) accept = request;
  // Compares the raw path, where the encoding is visible exactly as it was sent.
  EXPECT_EQ(accept.rawPath, "/v2/pos/orders/95/item-batches/B%201%20%C3%A9/accept");
  const QByteArray key = accept.header("Idempotency-Key");
  EXPECT_TRUE(key.startsWith("pos-order-item-batch-accept-B%201%20%C3%A9-")) << key.constData();
  // The cast is needed because plain char can be signed: a byte such as 0xC3 would then be
  // negative and pass as less than 0x80.
  for (char c : key) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

}  // namespace
}  // namespace pos::test

#include "tests/apps/pos/features/realtime/application/moc_realtime_test_support.cpp"
