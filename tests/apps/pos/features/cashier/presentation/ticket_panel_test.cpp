// The ticket panel and its parts on Qt's offscreen platform over a real cashier controller in
// the demo session, with scripted dialogs; screenshots for a reviewer in build/screenshots/.
#include "apps/pos/features/cashier/presentation/ticket_panel.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/presentation/cashier_close_guard.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/cashier_disabled_reason.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_environment.h"
#include "apps/pos/features/cashier/presentation/ticket_action_bar.h"
#include "apps/pos/features/cashier/presentation/ticket_context_header.h"
#include "apps/pos/features/cashier/presentation/ticket_line_list.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/cashier_ticket_notices.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/features/cashier/presentation/demo_cashier_fixture.h"
#include "tests/apps/pos/features/cashier/presentation/scripted_cashier_dialogs.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;
using test::SessionHome;

const QString kEn = QStringLiteral("en");

using Channels = QHash<QString, POSFeatureState>;

// By default there are no permissions, no known channels and membership switched on, so each test
// names only what it depends on.
CashierTicketEnvironment env(bool demo, QStringList permissions = {}, Channels channels = {},
                             POSFeatureState membership = POSFeatureState::enabled) {
  CashierTicketEnvironment result;
  result.demo = demo;
  result.permissions = std::move(permissions);
  result.channels = std::move(channels);
  result.membership = membership;
  return result;
}

// A job count means that the service answered, with zero for a check already queued. Without one
// the outcome is a failure, described by the code, the message key or the lost login.
CashierGuestCheckOutcome outcomeOf(std::optional<qint64> jobs, QString code = {},
                                   QString messageKey = {}, bool unauthenticated = false) {
  CashierGuestCheckOutcome result;
  result.jobsQueued = jobs;
  result.code = std::move(code);
  result.messageKey = std::move(messageKey);
  result.unauthenticated = unauthenticated;
  return result;
}

QString money(qint64 minor) { return formatMoneyMinor(minor, QStringLiteral("EUR")); }

// An already finished task for commands that have nothing to wait for. The lambdas that return it
// are plain functions, so their captures are used during the call and not after a suspension.
QCoro::Task<> done() { co_return; }

// Answers as if the cashier had confirmed the dialog: the requested action comes back with a delta
// of one and a fixed reason.
QCoro::Task<std::optional<OrderItemAdjustmentRequest>> adjustmentAnswer(
    OrderItemAdjustmentAction action) {
  OrderItemAdjustmentRequest request;
  request.action = action;
  request.quantityDelta = 1;
  request.reason = OrderItemAdjustmentReason::customerCancel;
  co_return request;
}

QCoro::Task<CashierGuestCheckOutcome> guestCheckAnswer(CashierGuestCheckOutcome outcome) {
  co_return outcome;
}

// Builds a line as the service would return it for an order already sent. The item id is 700 plus
// the quantity, so quantity 3 gives 703 and two lines of equal quantity share a number; tests tell
// rows apart by the line id. Tests that need a draft line clear isSubmittedSnapshot afterwards.
TicketLine panelSubmittedLine(const QString& id, qint64 quantity, qint64 unitPriceMinor) {
  TicketLine line;
  line.id = id;
  line.name = QStringLiteral("Beef rice ") + id;
  line.quantity = quantity;
  line.unitPriceMinor = unitPriceMinor;
  line.orderItemId = 700 + quantity;
  line.isSubmittedSnapshot = true;
  return line;
}

// Searches the whole tree below root, not just direct children, and gives null if no widget of
// type T bears the name.
template <class T = QWidget>
T* named(const QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

// isVisibleTo asks whether the widget would show if root did, so a part hidden inside root counts
// as not shown even though it exists. A missing part gives false as well.
bool shown(const QWidget* root, const char* name) {
  const QWidget* widget = named(root, QString::fromLatin1(name));
  return widget && widget->isVisibleTo(root);
}

// What the parent answers for the point over `widget` (a disabled widget gets no hover).
QString tipOver(QWidget* host, QWidget* widget) {
  // The event carries a position in the host's own coordinates, from which the host works out
  // which child lies under it.
  const QPoint pos = widget->mapTo(host, widget->rect().center());
  QHelpEvent event(QEvent::ToolTip, pos, host->mapToGlobal(pos));
  // sendEvent returns only after the host has handled the event, so the tooltip can be read right
  // away.
  QApplication::sendEvent(host, &event);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Adds scripted dialogs and a panel created on demand to the demo cashier. Tests change the state
// through the controller and read the widgets back, so the path from publish to redraw is covered
// as well.
class TicketPanelTest : public test::DemoCashierTest {
 protected:
  void SetUp() override {
    DemoCashierTest::SetUp();
    if (HasFatalFailure()) return;
    // Pins the language before any panel exists, because expected texts are looked up with kEn.
    cashier->publish(cashier->state().copyWith({.langCode = kEn}));
  }

  // Creates and shows the panel on the first call and returns the same one afterwards. The size
  // counts only on that first call: a later panel(380, 656) would not resize anything. Tests that
  // want the panel to start from a given state publish it before calling this.
  TicketPanel& panel(int width = 380, int height = 720) {
    if (!panel_) {
      panel_ = std::make_unique<TicketPanel>(cashier.get(), &dialogs);
      panel_->resize(width, height);
      panel_->show();
      // Lets the show and layout events run, so that positions and sizes are real before a test
      // clicks or measures.
      QCoreApplication::processEvents();
    }
    return *panel_;
  }

  void addItems(int count) {
    const QList<MenuItem> items = cashier->state().items;
    // Starts again at the first item once the catalogue is used up: with 2 items, a count of 3
    // adds items 0, 1 and 0. The catalogue must not be empty, since its size is the divisor.
    for (int i = 0; i < count; ++i) cashier->addConfiguredItem(items[i % items.size()], {});
  }

  // A loaded dine-in order with the given submitted lines.
  void loadOrder(QList<TicketLine> lines, CashierStateChange change = {}) {
    // The lines and the order's identity, table and type always come from here and override what
    // the caller put in the change. Everything else in it, such as the bill or payment fields,
    // passes through.
    change.lines = TicketLines(std::move(lines));
    change.appendOrderId = 41;
    change.appendOrderLabel = QStringLiteral("A-041");
    change.ticketNo = QStringLiteral("A-041");
    change.orderType = QStringLiteral("dine_in");
    change.selectedTableId = 3;
    change.tableName = QStringLiteral("Table 3");
    // Only the status is a default: a caller may set another one and it is kept.
    if (!change.loadedOrderStatus) change.loadedOrderStatus = QStringLiteral("accepted");
    cashier->publish(cashier->state().copyWith(change));
  }

  void shoot(const QString& name) {
    // Makes sure that the panel exists before the wait, so that the wait covers its layout too.
    panel();
    QTest::qWait(30);  // the footer measures itself once its parts are laid out
    // Grabbed at the screen's resolution, as the panel lays its text out.
    EXPECT_TRUE(test::saveScreenshot(panel().grab().toImage(), name)) << name.toStdString();
  }

  // Declared before the panel, which holds a pointer to it, and therefore destroyed after it.
  test::ScriptedCashierDialogs dialogs;
  std::unique_ptr<TicketPanel> panel_;
};

// --- Context header

TEST(TicketContextHeader, ShowsWhatTheTicketIsAndWhatCanBeDone) {
  struct Case {
    const char* name;
    CashierStateChange change;
    CashierTicketEnvironment environment;
    bool tableChip;
    bool orderTypeChip;
    bool orderTypeTappable;
    bool channelNotice;
    bool addItems;
    bool addItemsEnabled;
    const char* addItemsReason;  // key; null: none
  };
  // The three maps differ only in which channel is open. The order-type chip can be tapped only
  // when there is another open type to switch to, which takeawayClosed rules out for a dine-in
  // draft.
  const QHash<QString, POSFeatureState> bothEnabled = {
      {QStringLiteral("dine_in"), POSFeatureState::enabled},
      {QStringLiteral("takeaway"), POSFeatureState::enabled}};
  const QHash<QString, POSFeatureState> takeawayClosed = {
      {QStringLiteral("dine_in"), POSFeatureState::enabled},
      {QStringLiteral("takeaway"), POSFeatureState::disabled}};
  const QHash<QString, POSFeatureState> dineInClosed = {
      {QStringLiteral("dine_in"), POSFeatureState::disabled},
      {QStringLiteral("takeaway"), POSFeatureState::enabled}};
  CashierStateChange viewed;
  viewed.appendOrderId = 9;
  viewed.appendOrderLabel = QStringLiteral("A-009");
  viewed.loadedOrderStatus = QStringLiteral("accepted");
  // A completed order takes no more items, so "add items" stands for a new ticket at the same
  // table. The table, its session and its party are kept to make that possible.
  CashierStateChange completed = viewed;
  completed.loadedOrderStatus = QStringLiteral("completed");
  completed.selectedTableId = 3;
  completed.selectedTableSessionId = 4;
  completed.loadedTableSessionPartyId = 8;
  // In the rows for a loaded order the rights decide: order.update enables adding, while
  // order.read alone leaves the button visible but disabled with a reason. For the completed order
  // the right is order.create, and a closed dine-in channel removes the button instead of
  // disabling it. An empty channel map drops the order-type chip and shows the availability
  // notice.
  const Case cases[] = {
      {"new draft",
       {},
       env(false, {}, bothEnabled, POSFeatureState::unknown),
       true,
       true,
       true,
       false,
       false,
       false,
       nullptr},
      {"take-away closed",
       {},
       env(false, {}, takeawayClosed, POSFeatureState::unknown),
       true,
       true,
       false,
       false,
       false,
       false,
       nullptr},
      {"both unknown",
       {},
       env(false, {}, {}, POSFeatureState::unknown),
       true,
       false,
       false,
       true,
       false,
       false,
       nullptr},
      {"take-away ticket",
       {.orderType = QStringLiteral("takeaway")},
       env(false, {}, bothEnabled, POSFeatureState::unknown),
       false,
       true,
       true,
       false,
       false,
       false,
       nullptr},
      {"append by update", viewed, env(false, {QStringLiteral("order.update")}), true, false, false,
       false, true, true, nullptr},
      {"append without right", viewed, env(false, {QStringLiteral("order.read")}), true, false,
       false, false, true, false, "ticket.append_permission_required"},
      {"new same table, dine-in closed", completed,
       env(false, {QStringLiteral("order.create")}, dineInClosed), true, false, false, false, false,
       false, nullptr},
      {"new same table", completed, env(false, {QStringLiteral("order.create")}, bothEnabled), true,
       false, false, false, true, true, nullptr},
  };
  for (const Case& c : cases) {
    // No controller and no dialogs are needed here, because the header is only drawn and never
    // clicked.
    TicketContextHeader header(nullptr, nullptr);
    header.resize(380, 80);
    header.show();
    header.render(CashierState::initial(kEn).copyWith(c.change), c.environment);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(&header, "ticket-context-table"), c.tableChip) << c.name;
    EXPECT_EQ(shown(&header, "ticket-order-type-chip"), c.orderTypeChip) << c.name;
    // The chip's enabled state is compared only where it is expected on show; elsewhere there may
    // be no widget to ask.
    if (c.orderTypeChip) {
      EXPECT_EQ(named(&header, "ticket-order-type-chip")->isEnabled(), c.orderTypeTappable)
          << c.name;
    }
    EXPECT_EQ(shown(&header, "channel-availability-notice"), c.channelNotice) << c.name;
    EXPECT_EQ(shown(&header, "ticket-header-add-items"), c.addItems) << c.name;
    // The item count and the "add items" button take each other's place, so exactly one of them is
    // expected.
    EXPECT_EQ(shown(&header, "ticket-item-count"), !c.addItems) << c.name;
    if (!c.addItems) continue;
    QWidget* button = named(&header, "ticket-header-add-items");
    EXPECT_EQ(button->isEnabled(), c.addItemsEnabled) << c.name;
    if (c.addItemsReason) {
      // A disabled button gets no hover: the header answers for it.
      EXPECT_EQ(tipOver(&header, button), posT(kEn, c.addItemsReason)) << c.name;
    }
  }
}

// The order-type chip switches an empty ticket of a table's dining group too (it has sent
// nothing); where it cannot switch it says why, on hover and on a tap alike.
TEST(TicketContextHeader, TheOrderTypeChipSaysWhyItCannotSwitch) {
  struct Case {
    const char* name;
    CashierStateChange change;
    Channels channels;
    QString reason;  // empty: the chip switches
  };
  const Channels bothEnabled = {{QStringLiteral("dine_in"), POSFeatureState::enabled},
                                {QStringLiteral("takeaway"), POSFeatureState::enabled}};
  const Channels takeawayClosed = {{QStringLiteral("dine_in"), POSFeatureState::enabled},
                                   {QStringLiteral("takeaway"), POSFeatureState::disabled}};
  CashierStateChange emptyGroupTicket;
  // The party alone does not lock the chip; groupTicket below adds one line to the same table and
  // party, and that locks it.
  emptyGroupTicket.selectedTableId = 3;
  emptyGroupTicket.selectedTableSessionPartyId = 8;
  CashierStateChange groupTicket = emptyGroupTicket;
  groupTicket.lines = TicketLines({panelSubmittedLine("1", 1, 500)});
  CashierStateChange submitting;
  submitting.submitting = true;
  const Case cases[] = {
      {"an empty ticket of a dining group", emptyGroupTicket, bothEnabled, QString()},
      {"a dining group's ticket with lines", groupTicket, bothEnabled,
       posT(kEn, "ticket.order_type_group_locked")},
      {"a ticket being sent", submitting, bothEnabled, posT(kEn, "ticket.order_type_busy")},
      {"take-away closed",
       {},
       takeawayClosed,
       posChannelAvailabilityMessage(kEn, POSFeatureState::disabled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicketContextHeader header(nullptr, nullptr);
    header.resize(380, 80);
    header.show();
    header.render(CashierState::initial(kEn).copyWith(c.change), env(false, {}, c.channels));
    QCoreApplication::processEvents();
    QWidget* chip = named(&header, "ticket-order-type-chip");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->isEnabled(), c.reason.isEmpty());
    // A chip that can switch has no reason to give, and a click on it would go on to the missing
    // controller.
    if (c.reason.isEmpty()) continue;
    EXPECT_EQ(tipOver(&header, chip), c.reason);
    // Tooltips are shared by the whole application, so the one from the hover is taken away first.
    // Otherwise the check after the click would pass on the old text.
    QToolTip::hideText();
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), c.reason);
    // Leaves no tooltip behind for the next case to read.
    QToolTip::hideText();
  }
}

// One line is counted in the singular where the language has one; other counts in the plural.
TEST(TicketContextHeader, CountsTheLinesInTheCashiersLanguage) {
  struct Case {
    const char* lang;
    int lines;
    const char* text;
  };
  const Case cases[] = {{"en", 1, "1 item"},      {"en", 2, "2 items"},     {"es", 1, "1 artículo"},
                        {"es", 3, "3 artículos"}, {"zh-CN", 1, "1 个菜品"}, {"de", 1, "1 Artikel"}};
  for (const Case& c : cases) {
    QList<TicketLine> lines;
    // Each line has quantity 1, so the number of lines and the number of units agree here.
    for (int n = 0; n < c.lines; ++n) lines << panelSubmittedLine(QString::number(n), 1, 500);
    CashierStateChange change;
    change.lines = TicketLines(std::move(lines));
    TicketContextHeader header(nullptr, nullptr);
    // The header is never shown: the label's text is set by render alone, so no events have to
    // run.
    header.render(CashierState::initial(QString::fromLatin1(c.lang)).copyWith(change), env(true));
    auto* count = header.findChild<QLabel*>("ticket-item-count");
    ASSERT_TRUE(count) << c.lang;
    // The expected texts hold accents and Chinese characters, hence fromUtf8 where other cases use
    // fromLatin1.
    EXPECT_EQ(count->text(), QString::fromUtf8(c.text)) << c.lang << " " << c.lines;
  }
}

// A table on an empty ticket: the menu button where the tables show, and, for an open table
// without billable items, the button that clears it in either mode (its message asks for that).
TEST_F(TicketPanelTest, AnOpenEmptyTableCanBeClearedInEitherMode) {
  struct Case {
    const char* name;
    bool openEmpty;
    CashierRightMode mode;
    bool menuButton;
    bool clearButton;
  };
  const Case cases[] = {
      {"free table, tables shown", false, CashierRightMode::tables, true, false},
      {"free table, menu shown", false, CashierRightMode::menu, false, false},
      {"open empty table, tables shown", true, CashierRightMode::tables, true, true},
      {"open empty table, menu shown", true, CashierRightMode::menu, false, true},
  };
  // One panel serves all cases, so each case also checks that buttons from the one before appear
  // or go away again.
  TicketPanel& view = panel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiningTable table;
    table.tableId = 3;
    table.name = QStringLiteral("T3");
    table.occupied = c.openEmpty;
    // An open table has a session number and is occupied; zero means that there is no session. The
    // ticket itself has no lines in any case.
    table.sessionId = c.openEmpty ? 40 : 0;
    cashier->publish(cashier->state().copyWith({.tableName = table.name,
                                                .tables = QList<DiningTable>{table},
                                                .rightMode = c.mode,
                                                .orderType = QStringLiteral("dine_in"),
                                                .selectedTableId = table.tableId,
                                                .selectedTableSessionId = table.sessionId}));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(&view, "ticket-empty-menu-mode"), c.menuButton);
    EXPECT_EQ(shown(&view, "ticket-empty-clear-table"), c.clearButton);
  }
}

TEST_F(TicketPanelTest, TicketLabelAndOrderTypeChipGoThroughTheController) {
  TicketPanel& view = panel();
  EXPECT_EQ(named<PosElidedLabel>(&view, "ticket-label")->text(), posT(kEn, "ticket.new"));
  // The draft starts as dine-in, so one tap on the chip turns it into take-away, and the change is
  // read from the controller rather than from the chip.
  QTest::mouseClick(named(&view, "ticket-order-type-chip"), Qt::LeftButton);
  EXPECT_EQ(cashier->state().orderType, QStringLiteral("takeaway"));
  loadOrder({panelSubmittedLine("1", 1, 1200)});
  EXPECT_EQ(named<PosElidedLabel>(&view, "ticket-label")->text(), QStringLiteral("A-041"));
}

TEST_F(TicketPanelTest, SubmitWithoutTheEngineSubmissionSaysWhy) {
  addItems(1);
  // Take-away needs no table, so the missing submit command is the one thing left that can disable
  // the button in the demo.
  cashier->orderContext().setOrderType(QStringLiteral("takeaway"));
  TicketPanel& view = panel();
  QWidget* submit = named(&view, "ticket-submit");
  ASSERT_NE(submit, nullptr);
  EXPECT_FALSE(submit->isEnabled());
  // The bar is asked instead of the button, because a disabled button does not get the hover
  // itself.
  EXPECT_EQ(tipOver(named(&view, "ticket-submit-bar"), submit), cashierCommandUnavailableText(kEn));
  int submissions = 0;
  CashierTicketCommands commands;
  commands.submitOrder = [&](CashierBenefitApprove, CashierCapacityConfirm) {
    ++submissions;
    return done();
  };
  view.setCommands(commands);
  // Looked up again, since setCommands may redraw the bar and the earlier pointer need not be the
  // button now on show.
  submit = named(&view, "ticket-submit");
  ASSERT_TRUE(submit->isEnabled());
  QTest::mouseClick(submit, Qt::LeftButton);
  // The click only starts the submission, which runs as a task, so the count is awaited for up to
  // two seconds.
  EXPECT_TRUE(pos::test::waitUntil([&] { return submissions == 1; }, 2000));
}

TEST_F(TicketPanelTest, TheEngineCommandsSubmitADemoTakeAwayTicket) {
  addItems(2);
  cashier->orderContext().setOrderType(QStringLiteral("takeaway"));
  TicketPanel& view = panel();
  // These are the real commands over the controller, in contrast to the counting stub of the test
  // before.
  view.setCommands(cashierEngineTicketCommands(cashier.get()));
  QWidget* submit = named(&view, "ticket-submit");
  ASSERT_TRUE(submit->isEnabled());
  QTest::mouseClick(submit, Qt::LeftButton);
  // The draft is cleared once the submission went through, which makes the empty list the sign to
  // wait for.
  ASSERT_TRUE(pos::test::waitUntil([&] { return cashier->state().lines.isEmpty(); }, 2000));
  EXPECT_TRUE(cashier->state().lastOrderNo.startsWith(QStringLiteral("DEMO-")))
      << cashier->state().lastOrderNo.toStdString();
  // A demo session submits without an open shift, so the cashier is never sent to the dialog for
  // opening one.
  EXPECT_EQ(dialogs.openShiftDialogs, 0);
}

// --- Lines

TEST_F(TicketPanelTest, ChangingOneLineUpdatesItsRowInPlace) {
  addItems(3);
  TicketPanel& view = panel();
  const QString first = cashier->state().lines[0].id;
  const QString second = cashier->state().lines[1].id;
  // The rows are kept as pointers so that later checks can tell an updated row from a rebuilt one.
  // The second argument is false for draft lines and true for submitted ones.
  QWidget* firstRow = view.lineList()->row(first, false);
  QWidget* secondRow = view.lineList()->row(second, false);
  ASSERT_NE(firstRow, nullptr);
  QTest::mouseClick(named(firstRow, "ticket-line-increase"), Qt::LeftButton);
  EXPECT_EQ(cashier->state().lines[0].quantity, 2);
  // The same pointer must come back: the row was updated in place, and the untouched neighbour was
  // not replaced either.
  EXPECT_EQ(view.lineList()->row(first, false), firstRow);
  EXPECT_EQ(view.lineList()->row(second, false), secondRow);
  EXPECT_EQ(named<QLabel>(firstRow, "ticket-line-quantity")->text(), QStringLiteral("2"));
  // The second line has quantity 1, so decreasing it removes the line: three lines become two.
  QTest::mouseClick(named(secondRow, "ticket-line-decrease"), Qt::LeftButton);
  EXPECT_EQ(cashier->state().lines.size(), 2);
  // Gives the list a turn of the event loop before the removed row is looked up.
  QCoreApplication::processEvents();
  EXPECT_EQ(view.lineList()->row(second, false), nullptr);
  EXPECT_EQ(view.lineList()->row(first, false), firstRow);
}

TEST_F(TicketPanelTest, SubmittedLineDecreaseVoidsReducesOrExplains) {
  QList<OrderItemAdjustmentAction> actions;
  int explained = 0;
  // A marker that differs from an empty token, so the test can tell "never called" from "called
  // without approval".
  QString token = QStringLiteral("<none>");
  CashierTicketCommands commands;
  commands.itemAdjustmentDialog = [&](QWidget*, OrderItemAdjustmentAction action, TicketLine) {
    actions.append(action);
    return adjustmentAnswer(action);
  };
  commands.itemAdjustmentBlockedDialog = [&](QWidget*) {
    ++explained;
    return done();
  };
  commands.managerApproval = [](QWidget*, CashierManagerApprovalAsk) {
    // The lambda is called on the spot and captures nothing, so the task it returns depends on no
    // object that may go out of scope.
    return []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); }();
  };
  commands.adjustSubmittedLine = [&](QString given, TicketLine, OrderItemAdjustmentRequest) {
    token = given;
    return done();
  };
  TicketPanel& view = panel();
  view.setCommands(commands);
  // Quantities 1 and 3 pick the two paths: taking one from a single unit voids the item, and
  // taking one from three reduces it to two. The tooltips checked below announce the same
  // difference.
  loadOrder({panelSubmittedLine("1", 1, 1200), panelSubmittedLine("2", 3, 800)});

  QWidget* single = view.lineList()->row(QStringLiteral("1"), true);
  QWidget* several = view.lineList()->row(QStringLiteral("2"), true);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(named(single, "ticket-line-decrease")->toolTip(), posT(kEn, "ticket.adjust_void"));
  EXPECT_EQ(named(several, "ticket-line-decrease")->toolTip(), posT(kEn, "ticket.adjust_reduce"));
  QTest::mouseClick(named(single, "ticket-line-decrease"), Qt::LeftButton);
  QTest::mouseClick(named(several, "ticket-line-decrease"), Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil([&] { return actions.size() == 2; }, 2000));
  EXPECT_EQ(actions[0], OrderItemAdjustmentAction::voidItem);
  EXPECT_EQ(actions[1], OrderItemAdjustmentAction::reduceQuantity);
  // Without "order.void_item" a manager approves first.
  EXPECT_EQ(token, QStringLiteral("tok"));

  // Money recorded against the order: the decrease explains instead.
  loadOrder({panelSubmittedLine("1", 1, 1200)},
            {.loadedOrderPaymentStatus = QStringLiteral("partially_paid")});
  QTest::mouseClick(named(view.lineList()->row(QStringLiteral("1"), true), "ticket-line-decrease"),
                    Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil([&] { return explained == 1; }, 2000));
  // Still the two actions from before: the explanation replaced the adjustment dialog and did not
  // merely precede it.
  EXPECT_EQ(actions.size(), 2);
}

TEST_F(TicketPanelTest, GiftLineShowsZeroAndNoDiscount) {
  // The gift carries a price and a discount on purpose, so that the zero amount and the missing
  // discount label come from the gift flag. The other line has the same figures without the flag.
  TicketLine gift = panelSubmittedLine("g", 1, 1500);
  gift.isGift = true;
  gift.discountMinor = 300;
  TicketLine discounted = panelSubmittedLine("d", 1, 1500);
  discounted.discountMinor = 300;
  TicketPanel& view = panel();
  loadOrder({gift, discounted});
  QWidget* giftRow = view.lineList()->row(QStringLiteral("g"), true);
  QWidget* discountedRow = view.lineList()->row(QStringLiteral("d"), true);
  EXPECT_EQ(named<PosElidedLabel>(giftRow, "ticket-line-amount")->text(), money(0));
  EXPECT_FALSE(shown(giftRow, "ticket-line-discount"));
  EXPECT_TRUE(shown(giftRow, "ticket-line-gift"));
  // Unlike the totals block, the line puts a space between the minus sign and the amount.
  EXPECT_EQ(named<QLabel>(discountedRow, "ticket-line-discount")->text(),
            QStringLiteral("- ") + money(300));
}

// Nothing keeps a draft across a restart: closing the window over one asks first, once.
TEST_F(TicketPanelTest, ClosingTheWindowOverAnUnsentTicketAsksFirst) {
  QWidget window;
  auto* root = new QWidget(&window);
  // The scope is installed on the guard's parent, from where the question takes its language.
  PosI18nScope::install(root, kEn);
  // Never deleted by hand: root owns the guard, and window owns root.
  new CashierCloseGuard(cashier.get(), root);
  window.resize(1280, 720);
  window.show();
  QCoreApplication::processEvents();
  // An empty ticket closes at once.
  EXPECT_TRUE(window.close());
  // The successful close hid the window, so it is shown again for the part that must refuse.
  window.show();

  addItems(1);
  // close returns false when the close event was ignored, which is how the guard keeps the window
  // open while it asks.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  auto* question = window.findChild<QDialog*>("cashier-close-unsent");
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([&] { return question->isVisible(); }, 2000));
  // Spelled out in full to pin the singular "1 line" as well as what the cashier is told would be
  // lost.
  EXPECT_EQ(named<QLabel>(question, "cashier-close-unsent-message")->text(),
            "The ticket holds 1 line that was never submitted. Closing the terminal now "
            "discards it; submit the ticket first to keep it.");
  EXPECT_TRUE(test::saveScreenshot(test::renderWithDialog(window, question),
                                   QStringLiteral("cashier-close-unsent-one-line")));
  // A second close while it asks does not ask twice.
  EXPECT_FALSE(window.close());
  EXPECT_EQ(window.findChildren<QDialog*>("cashier-close-unsent").size(), 1);
  QTest::mouseClick(named(question, "cashier-close-unsent-cancel"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  // Cancelling keeps both the window and the draft.
  EXPECT_EQ(cashier->state().pendingLines().size(), 1);

  EXPECT_FALSE(window.close());
  QDialog* again = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        // The cancelled dialog may still be among the window's children under the same name, so
        // the visible one is taken and not the first one found.
        for (QDialog* d : window.findChildren<QDialog*>("cashier-close-unsent"))
          if (d->isVisible()) again = d;
        return again != nullptr;
      },
      2000));
  QTest::mouseClick(named(again, "cashier-close-unsent-confirm"), Qt::LeftButton);
  // Confirming closes the window although the draft is still there, so the guard must not ask
  // again for this close.
  ASSERT_TRUE(pos::test::waitUntil([&] { return !window.isVisible(); }, 2000));
}

// The unit price agrees with the amount: a large pizza at 11.00 with +1.50 reads 12.50 a unit.
TEST_F(TicketPanelTest, TheUnitPriceIncludesTheOptions) {
  TicketLine pizza = panelSubmittedLine("p", 2, 1100);
  // panelSubmittedLine marks lines as sent; a draft line has neither the snapshot flag nor an
  // order item id.
  pizza.isSubmittedSnapshot = false;
  pizza.orderItemId = 0;
  // An option adds its delta times its own quantity to the unit price: 1100 + 150 + 2 × 50 = 1350.
  // The line holds two units, so its amount is 2 × 1350 = 2700.
  pizza.options = {
      {.specGroupId = 3, .specOptionId = 31, .name = "Large", .priceDeltaMinor = 150},
      {.specOptionId = 32, .name = "Extra cheese", .priceDeltaMinor = 50, .quantity = 2}};
  TicketLine plain = panelSubmittedLine("q", 1, 800);
  plain.isSubmittedSnapshot = false;
  plain.orderItemId = 0;
  cashier->publish(cashier->state().copyWith({.lines = TicketLines({pizza, plain})}));
  TicketPanel& view = panel();
  auto unitPrice = [&](const char* id) {
    // A missing row gives an empty text, so the comparison fails instead of the test crashing.
    QWidget* row = view.lineList()->row(QString::fromLatin1(id), false);
    return row ? named<PosElidedLabel>(row, "ticket-line-unit-price")->text() : QString();
  };
  EXPECT_EQ(unitPrice("p"), posT(kEn, "ticket.unit_price", {{"price", money(1350)}}));
  EXPECT_EQ(
      named<PosElidedLabel>(view.lineList()->row(QStringLiteral("p"), false), "ticket-line-amount")
          ->text(),
      money(2700));
  EXPECT_EQ(unitPrice("q"), posT(kEn, "ticket.unit_price", {{"price", money(800)}}));
}

TEST_F(TicketPanelTest, GuestCountStaysWithinOneToNinetyNine) {
  TicketPanel& view = panel();
  // A new ticket starts at one guest, the lower bound, so there is nothing to take away.
  EXPECT_FALSE(named(&view, "ticket-guest-decrease")->isEnabled());
  QTest::mouseClick(named(&view, "ticket-guest-increase"), Qt::LeftButton);
  EXPECT_EQ(cashier->state().guestCount, 2);
  // Set through the controller to reach the upper bound without 97 more clicks; the click after it
  // must change nothing.
  cashier->setGuestCount(99);
  QTest::mouseClick(named(&view, "ticket-guest-increase"), Qt::LeftButton);
  EXPECT_EQ(cashier->state().guestCount, 99);
}

TEST_F(TicketPanelTest, AmountColumnIsMeasuredAndCappedWithAnEllipsis) {
  TicketPanel& view = panel();
  loadOrder({panelSubmittedLine("1", 1, 1200)});
  // The column follows the widest amount but stays between 84 and 104 pixels; an ordinary price
  // must land in that range.
  EXPECT_GE(view.amountColumnWidth(), 84);
  EXPECT_LE(view.amountColumnWidth(), 104);
  // Nine units at 999999999999 make an amount far wider than 104 pixels, so the column stops at
  // its cap and the text has to be shortened.
  loadOrder({panelSubmittedLine("1", 1, 1200), panelSubmittedLine("2", 9, 999999999999)});
  QCoreApplication::processEvents();
  EXPECT_EQ(view.amountColumnWidth(), 104);
  auto* amount =
      named<PosElidedLabel>(view.lineList()->row(QStringLiteral("2"), true), "ticket-line-amount");
  // U+2026 is the ellipsis. shownText is what is painted, so the check is on the shortened text
  // and not on the full amount.
  EXPECT_TRUE(amount->shownText().endsWith(QChar(0x2026))) << amount->shownText().toStdString();
  // The heading must be as wide as the amounts below it, or the two would no longer line up.
  EXPECT_EQ(named(&view, "ticket-column-amount")->width(), 104);
}

// --- Action bar

struct BarCase {
  const char* name;
  CashierStateChange change;
  CashierTicketEnvironment environment;
  // A complete list: a button that is not named here must be disabled.
  QStringList enabled;
  // Only the reasons worth pinning; a disabled button left out of this list goes unchecked for its
  // text.
  QList<QPair<QString, QString>> reasons;  // key, reason text
};

TEST(TicketActionBar, CommandsAndTheirReasonsFollowTheState) {
  auto line = [](bool submitted) {
    TicketLine result = panelSubmittedLine("x", 1, 1000);
    result.isSubmittedSnapshot = submitted;
    return TicketLines({result});
  };
  const QString submitFirst = posT(kEn, "ticket.submit_before_checkout");
  const CashierTicketEnvironment demo = env(true);
  // May read memberships and give discounts but holds no right to assign a member to an order.
  // That is why the member button works on a draft and is refused on a loaded order.
  const CashierTicketEnvironment staff =
      env(false, {QStringLiteral("membership.read"), QStringLiteral("order.discount")});
  CashierStateChange loaded;
  loaded.lines = line(true);
  loaded.appendOrderId = 41;
  loaded.loadedOrderStatus = QStringLiteral("accepted");
  loaded.orderType = QStringLiteral("dine_in");
  loaded.selectedTableId = 3;
  CashierStateChange recovering = loaded;
  // The order is the same as in loaded, so the pending facts alone turn every button off, each
  // with the same notice.
  recovering.loadedOrderFactsPending = true;
  const CashierState base = CashierState::initial(kEn);
  // The settlement button shows the main split. A take-away draft can settle at once in the demo,
  // outside it the preview must be valid first, and a dine-in draft with a table has to be
  // submitted before checkout in either session.
  const std::vector<BarCase> cases = {
      {"take-away draft, demo",
       {.lines = line(false), .orderType = QStringLiteral("takeaway")},
       demo,
       {"ticket-action-benefits", "ticket-action-settlement"},
       {{"ticket-action-split", "Split checkout is available for submitted unpaid tickets."}}},
      {"dine-in draft with a table",
       {.lines = line(false), .selectedTableId = 3},
       demo,
       {"ticket-action-benefits"},
       {{"ticket-action-settlement", submitFirst}}},
      {"take-away draft, preview not valid",
       {.lines = line(false), .orderType = QStringLiteral("takeaway")},
       staff,
       {"ticket-action-member", "ticket-action-benefits"},
       {{"ticket-action-settlement", submitFirst}}},
      {"loaded unpaid order, no member assignment",
       loaded,
       staff,
       {"ticket-action-benefits", "ticket-action-split", "ticket-action-settlement"},
       {{"ticket-action-member", posT(kEn, "error.permission")}}},
      {"facts pending: recovery first",
       recovering,
       staff,
       {},
       {{"ticket-action-member", cashierLoadedOrderFactsNotice(kEn)},
        {"ticket-action-benefits", cashierLoadedOrderFactsNotice(kEn)},
        {"ticket-action-split", cashierLoadedOrderFactsNotice(kEn)},
        {"ticket-action-settlement", cashierLoadedOrderFactsNotice(kEn)}}},
      // Rights held and lines there: only the sending locks them, and they say so.
      {"being sent",
       {.lines = line(false), .submitting = true},
       staff,
       {},
       {{"ticket-action-member", "The ticket is being sent. Wait a moment."},
        {"ticket-action-benefits", "The ticket is being sent. Wait a moment."}}},
      {"empty ticket",
       {},
       staff,
       {"ticket-action-member"},
       {{"ticket-action-benefits", "Add an item first."}}},
      {"no member right",
       {.lines = line(false)},
       env(false, {QStringLiteral("order.discount")}),
       {"ticket-action-benefits"},
       {{"ticket-action-member", posT(kEn, "error.permission")}}},
  };
  // Every neighbour is present, so only the state decides.
  CashierTicketCommands commands;
  commands.memberLookup = [](QWidget*) { return done(); };
  commands.benefitsDialog = [](QWidget*) { return done(); };
  commands.splitDialog = [](QWidget*, qint64) { return done(); };
  commands.demoSplitDialog = [](QWidget*) { return done(); };
  commands.settlementDialog = [](QWidget*, qint64) { return done(); };
  commands.quickSettlementDialog = [](QWidget*) { return done(); };
  for (const BarCase& c : cases) {
    TicketActionBar bar(nullptr, nullptr);
    // Passed by address, so the commands are declared outside the loop and outlive each bar.
    bar.setCommands(&commands);
    bar.resize(600, 200);
    bar.show();
    bar.render(base.copyWith(c.change), c.environment, false);
    QCoreApplication::processEvents();
    const QStringList all = {"ticket-action-member", "ticket-action-benefits",
                             "ticket-action-split", "ticket-action-settlement"};
    for (const QString& key : all) {
      QWidget* button = named(&bar, key);
      ASSERT_NE(button, nullptr) << c.name << " " << key.toStdString();
      // Compared in both directions, so a button enabled by mistake fails just like one that is
      // missing from the enabled set.
      EXPECT_EQ(button->isEnabled(), c.enabled.contains(key)) << c.name << " " << key.toStdString();
    }
    for (const auto& [key, reason] : c.reasons)
      EXPECT_EQ(tipOver(&bar, named(&bar, key)), reason) << c.name << " " << key.toStdString();
  }
}

TEST(TicketActionBar, BadgeAndRows) {
  CashierStateChange change;
  QList<TicketLine> gifts;
  // 120 gift lines take the badge beyond two digits, where it stops counting and reads "99+".
  for (int i = 0; i < 120; ++i) {
    TicketLine gift = panelSubmittedLine(QString::number(i), 1, 100);
    gift.isSubmittedSnapshot = false;
    gift.isGift = true;
    gifts.append(gift);
  }
  change.lines = TicketLines(gifts);
  change.orderType = QStringLiteral("takeaway");
  const CashierState state = CashierState::initial(kEn).copyWith(change);
  TicketActionBar bar(nullptr, nullptr);
  bar.resize(600, 200);
  bar.show();
  bar.render(state, env(true), false);
  QCoreApplication::processEvents();
  EXPECT_EQ(named<TicketCommandButton>(&bar, "ticket-action-benefits")->badgeText(),
            QStringLiteral("99+"));
  EXPECT_FALSE(bar.twoRows());
  // Equal top edges mean one row: 600 pixels are enough for the buttons side by side.
  const int settleTop = named(&bar, "ticket-action-settlement")->y();
  EXPECT_EQ(named(&bar, "ticket-action-member")->y(), settleTop);

  // The same bar made narrower has to rearrange itself on the resize, without another render.
  bar.resize(400, 200);
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar.twoRows());
  EXPECT_GT(named(&bar, "ticket-action-split")->y(), named(&bar, "ticket-action-member")->y());
  // Without the member button benefits and split share the first row.
  bar.render(state, env(true, {}, {}, POSFeatureState::disabled), true);
  QCoreApplication::processEvents();
  // With membership disabled the button is not created at all, unlike a missing right, which
  // leaves it disabled with a reason.
  EXPECT_EQ(named(&bar, "ticket-action-member"), nullptr);
  EXPECT_EQ(named(&bar, "ticket-action-split")->y(), named(&bar, "ticket-action-benefits")->y());
  EXPECT_GT(named(&bar, "ticket-action-settlement")->y(), named(&bar, "ticket-action-split")->y());
}

TEST_F(TicketPanelTest, TakeAwayDraftAsksQuickSettleThenOpensSettlementForTheDraft) {
  std::optional<qint64> settledOrder;
  int quick = 0;
  CashierTicketCommands commands;
  commands.settlementDialog = [&](QWidget*, qint64 orderId) {
    settledOrder = orderId;
    return done();
  };
  commands.quickSettlementDialog = [&](QWidget*) {
    ++quick;
    return done();
  };
  TicketPanel& view = panel();
  view.setCommands(commands);
  addItems(1);
  cashier->orderContext().setOrderType(QStringLiteral("takeaway"));
  // The quick settlement is opened only after the cashier agrees, so the answer must be yes before
  // the click.
  dialogs.confirmAnswer = true;
  QTest::mouseClick(named(&view, "ticket-action-settlement"), Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil([&] { return quick == 1; }, 2000));
  ASSERT_EQ(dialogs.asked.size(), 1);
  EXPECT_EQ(dialogs.asked[0].title, posT(kEn, "settlement.quick_submit_title"));
  ASSERT_EQ(dialogs.asked[0].amounts.size(), 1);
  // The question names the amount due exactly as the state computes it, so the cashier agrees to
  // the figure on the ticket.
  EXPECT_EQ(dialogs.asked[0].amounts[0].amount, money(cashier->state().dueMinor()));

  // Outside the demo the settlement dialog opens for order 0, which it submits first.
  TicketActionBar bar(cashier.get(), &dialogs);
  bar.setCommands(&commands);
  bar.resize(600, 200);
  bar.render(
      cashier->state().copyWith({.promotionPreviewStatus = CashierPromotionPreviewStatus::valid}),
      env(false), false);
  // The same preview status goes to the controller, so that what the bar was drawn with and what
  // the click finds there agree.
  cashier->publish(
      cashier->state().copyWith({.promotionPreviewStatus = CashierPromotionPreviewStatus::valid}));
  bar.show();
  QTest::mouseClick(named(&bar, "ticket-action-settlement"), Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil([&] { return settledOrder.has_value(); }, 2000));
  EXPECT_EQ(*settledOrder, 0);
}

TEST_F(TicketPanelTest, PartlyPaidSplitBillAsksToContinueTheSplit) {
  std::optional<qint64> splitOrder;
  CashierTicketCommands commands;
  commands.splitDialog = [&](QWidget*, qint64 orderId) {
    splitOrder = orderId;
    return done();
  };
  commands.settlementDialog = [](QWidget*, qint64) { return done(); };
  // A bill of 10000 split by amount with 3000 paid: 3000 is collected, 7000 remains, and the
  // settlement button has to lead back to the split.
  loadOrder({panelSubmittedLine("1", 1, 10000)},
            {.loadedBillId = 5,
             .loadedBillSplitMode = QStringLiteral("by_amount"),
             .loadedBillTotalMinor = 10000,
             .loadedBillPaidMinor = 3000});
  TicketActionBar bar(cashier.get(), &dialogs);
  bar.setCommands(&commands);
  bar.resize(600, 200);
  bar.show();
  bar.render(cashier->state(), env(false), false);
  // Declining comes first, while splitOrder is still empty. In the other order the value left by
  // the confirmed round would hide whether declining opened the dialog.
  for (bool confirm : {false, true}) {
    dialogs.confirmAnswer = confirm;
    // Cleared each round, so that asked[0] is this round's question and the wait below cannot end
    // on the old one.
    dialogs.asked.clear();
    QTest::mouseClick(named(&bar, "ticket-action-settlement"), Qt::LeftButton);
    ASSERT_TRUE(pos::test::waitUntil([&] { return !dialogs.asked.isEmpty(); }, 2000));
    // The question is recorded before its answer is acted on, so the rest of the flow gets a turn
    // before splitOrder is checked.
    QCoreApplication::processEvents();
    const CashierConfirmRequest& asked = dialogs.asked[0];
    ASSERT_EQ(asked.amounts.size(), 2);
    EXPECT_EQ(asked.amounts[0].label, QStringLiteral("Collected"));
    EXPECT_EQ(asked.amounts[0].amount, money(3000));
    EXPECT_EQ(asked.amounts[1].label, QStringLiteral("Remaining"));
    EXPECT_EQ(asked.amounts[1].amount, money(7000));
    EXPECT_EQ(asked.amounts[1].colour, QColor(0xFFD97706));
    EXPECT_EQ(splitOrder.has_value(), confirm);
  }
  // 41 is the order id that loadOrder sets.
  EXPECT_EQ(*splitOrder, 41);
}

TEST_F(TicketPanelTest, GuestCheckFailureShowsTextNeverAKey) {
  struct Case {
    const char* name;
    CashierGuestCheckOutcome outcome;
    QString notice;
  };
  // A count above zero means that jobs were queued, and zero that the check was queued before. On
  // failure a message key is used if there is one, otherwise the text belonging to the code, and a
  // lost login has its own text. In every row the cashier gets words and not a key.
  const std::vector<Case> cases = {
      {"queued", outcomeOf(2), posT(kEn, "guest_check.print_queued")},
      {"already", outcomeOf(0), posT(kEn, "guest_check.already_queued")},
      {"local key",
       outcomeOf(std::nullopt, QStringLiteral("SHIFT_REQUIRED"),
                 QStringLiteral("settlement.open_shift_required")),
       posT(kEn, "settlement.open_shift_required")},
      {"service text", outcomeOf(std::nullopt, QStringLiteral("BILL_NOT_PAYABLE")),
       posT(kEn, "error.bill_not_payable")},
      {"login gone", outcomeOf(std::nullopt, {}, {}, true), posT(kEn, "settlement.login_expired")},
  };
  CashierGuestCheckOutcome next;
  CashierTicketCommands commands;
  // Reads next when it is called, so each case changes the answer without setting the commands
  // again.
  commands.printGuestCheck = [&](qint64, qint64) { return guestCheckAnswer(next); };
  commands.settlementDialog = [](QWidget*, qint64) { return done(); };
  loadOrder({panelSubmittedLine("1", 1, 1000)}, {.loadedOrderTotalMinor = 1000});
  TicketActionBar bar(cashier.get(), &dialogs);
  bar.setCommands(&commands);
  QString notice;
  QObject::connect(&bar, &TicketActionBar::noticeRequested,
                   [&](const QString& text) { notice = text; });
  bar.resize(600, 200);
  bar.show();
  for (const Case& c : cases) {
    next = c.outcome;
    // Emptied first, because the wait below takes any text as the sign that the command has
    // finished.
    notice.clear();
    bar.render(cashier->state(), env(false), false);
    QWidget* button = named(&bar, "ticket-action-guest-check");
    ASSERT_NE(button, nullptr) << c.name;
    // After the first case this also shows that the print before it released the button again.
    ASSERT_TRUE(button->isEnabled()) << c.name;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(pos::test::waitUntil([&] { return !notice.isEmpty(); }, 2000)) << c.name;
    EXPECT_EQ(notice, c.notice) << c.name;
    // A failed print must end the busy state just as a successful one does, or the button would
    // stay locked.
    EXPECT_FALSE(bar.printingGuestCheck()) << c.name;
  }
}

// --- Footer

// A submission clears the draft and redraws every row of the footer: the footer has its
// full height at once, not only after a later redraw (in between the totals were squeezed).
TEST_F(TicketPanelTest, AFooterRedrawnWithNewRowsHasItsFullHeightAtOnce) {
  addItems(3);
  // The local name hides the helper shown, so this test looks its widgets up with findChild
  // directly.
  TicketPanel& shown = panel();
  QTest::qWait(30);
  auto* footer = shown.findChild<QWidget*>(QStringLiteral("ticket-footer-scroll"));
  ASSERT_NE(footer, nullptr);
  cashier->publish(
      cashier->state().copyWith({.lines = TicketLines(), .lastOrderNo = QStringLiteral("A105")}));
  // Read before any events run: this is the height that the redraw itself left, and the value
  // after the wait must equal it.
  const int atOnce = footer->height();
  QTest::qWait(30);
  EXPECT_EQ(atOnce, footer->height());
  auto* due = shown.findChild<QWidget*>(QStringLiteral("ticket-due"));
  ASSERT_NE(due, nullptr);
  // Being as tall as its size hint means that the row was not squeezed to make room.
  EXPECT_GE(due->height(), due->sizeHint().height());
}

// A member and an order benefit above the lines, at the height the 1280×720 window leaves the
// pane: every part of the footer, Submit last, stays inside the pane; the lines give way.
TEST_F(TicketPanelTest, AMemberAndABenefitLeaveSubmitInsideThePane) {
  addItems(3);
  cashier->publish(cashier->state().copyWith({.tableName = QStringLiteral("T2"),
                                              .billAdjustmentMinor = 200,
                                              .orderType = QStringLiteral("dine_in"),
                                              .selectedTableId = 2,
                                              .memberId = 801,
                                              .memberName = QStringLiteral("Ana García"),
                                              .taxPriceMode = QStringLiteral("inclusive"),
                                              .taxMinor = 127}));
  // The first call for the panel in this test, so the size takes effect; the member and the
  // benefit were published before it.
  TicketPanel& shown = panel(380, 656);
  QTest::qWait(50);
  ASSERT_TRUE(shown.findChild<QWidget*>(QStringLiteral("ticket-member-chip")));
  ASSERT_TRUE(shown.findChild<QWidget*>(QStringLiteral("ticket-benefits-chip")));
  for (const char* name : {"ticket-due", "ticket-action-member", "ticket-submit"}) {
    QWidget* part = shown.findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(part, nullptr) << name;
    // The parts sit at different depths, so each position is mapped to the panel's coordinates
    // before it is compared with the panel's rectangle.
    const QRect placed(part->mapTo(&shown, QPoint(0, 0)), part->size());
    EXPECT_TRUE(shown.rect().contains(placed))
        << name << " ends at " << placed.bottom() << " of " << shown.height();
  }
  shoot(QStringLiteral("ticket-panel-member-and-benefit-656"));
}

// --- Screenshots

TEST_F(TicketPanelTest, Screenshots) {
  addItems(3);
  shoot(QStringLiteral("ticket-panel-new-draft"));
  // Three lines fit above the footer once it is measured at its real width.
  const auto* list = qobject_cast<const QAbstractScrollArea*>(panel().lineList());
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->verticalScrollBar()->isVisible());
  loadOrder({panelSubmittedLine("1", 1, 1200), panelSubmittedLine("2", 2, 850)});
  shoot(QStringLiteral("ticket-panel-loaded-order"));
  cashier->publish(cashier->state().copyWith({.appendModeActive = true}));
  shoot(QStringLiteral("ticket-panel-append-mode"));
  // Each picture builds on the state of the one before, so the flag behind the last picture is
  // switched off as the next is switched on. Otherwise two situations would mix in one image.
  cashier->publish(cashier->state().copyWith(
      {.loadedMembershipRecoveryPending = true, .appendModeActive = false}));
  shoot(QStringLiteral("ticket-panel-recovery-notice"));
  cashier->publish(cashier->state().copyWith(
      {.loadedOrderFactsPending = true, .loadedMembershipRecoveryPending = false}));
  shoot(QStringLiteral("ticket-panel-unconfirmed-total"));
  panel().setCompact(true);
  // Resized by hand, because panel ignores its size arguments once the panel exists.
  panel().resize(360, 640);
  shoot(QStringLiteral("ticket-panel-compact"));
}

}  // namespace
}  // namespace pos
