// The cashier workspace on Qt's offscreen platform over the real cashier controller against
// the service double: layouts, the menu's item taps, the table taps, moves and pickers, with
// screenshots in build/screenshots/.
#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <deque>

#include "apps/pos/features/cashier/presentation/cashier_chip.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/cashier_workspace.h"
#include "apps/pos/features/cashier/presentation/menu_area.h"
#include "apps/pos/features/cashier/presentation/menu_item_card_rules.h"
#include "apps/pos/features/cashier/presentation/menu_item_grid.h"
#include "apps/pos/features/cashier/presentation/right_work_panel.h"
#include "apps/pos/features/cashier/presentation/table_area.h"
#include "apps/pos/features/cashier/presentation/ticket_panel.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::cashier_test {
namespace {

// Answers the workspace's questions as a test scripts them, and records the order asked.
class ScriptedDialogs : public CashierDialogs {
 public:
  // One list takes the questions of these dialogs and the "spec:" entries that the fixture's item
  // dialog adds, so a test can compare the exact order across both.
  std::vector<QString> asked;
  // Answers are used up from the front, one for each confirm. With none left the answer is false,
  // so a question the test did not script counts as a refusal.
  std::deque<bool> confirms;
  // Not used up by asking: the same answer serves later context questions until a test changes it.
  // Empty stands for a dismissed question.
  std::optional<OrderContextResolution> resolution;
  // Kept after the question is answered, so a test can still read the message that was put to the
  // cashier.
  std::optional<CashierConfirmRequest> lastConfirm;
  bool continued = false;

  QCoro::Task<bool> confirm(QWidget*, CashierConfirmRequest request) override {
    asked.push_back(QStringLiteral("confirm"));
    lastConfirm = request;
    bool answer = false;
    if (!confirms.empty()) {
      answer = confirms.front();
      confirms.pop_front();
    }
    co_return answer;
  }
  QCoro::Task<std::optional<OrderContextResolution>> resolveOrderContext(QWidget*, bool, bool,
                                                                         QString) override {
    asked.push_back(QStringLiteral("context"));
    co_return resolution;
  }
  QCoro::Task<> showOpenShiftDialog(QWidget*) override { co_return; }
  // This question is answered with nothing and leaves no entry in asked, so a test that compares
  // asked does not see it.
  QCoro::Task<std::optional<QString>> requestBenefitApproval(QWidget*,
                                                             CashierBenefitApprovalRequest,
                                                             QString) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> requestOrderCapacityConfirmation(QWidget*) override {
    co_return std::nullopt;
  }
  QCoro::Task<bool> continueCurrentTicket(QWidget*) override {
    asked.push_back(QStringLiteral("continue"));
    co_return continued;
  }
  QCoro::Task<> cancelCurrentAppend(QWidget*) override { co_return; }
};

// Tests set up their flags and then call workspace() themselves, because the window size and
// device class differ from test to test. The channel, dialog, item option and animation answers
// are looked up at each call and may change later; realTicket is read while the workspace is built
// and must be set before.
class CashierWorkspaceTest : public CashierDoubleTest {
 protected:
  // Gets the controller ready first, then hands the workspace a context whose callbacks lead back
  // to this fixture. The reference returned is to the object held in view, so it ends with the
  // fixture or with a second call.
  CashierWorkspace& workspace(QSize size, POSDeviceClass device = POSDeviceClass::desktop) {
    CashierController& c = readyCashier();
    CashierWorkspaceContext context;
    context.cashier = &c;
    context.session = session.get();
    // A channel without an entry counts as enabled, so a test names just the ones it closes. The
    // lookup runs at every call, which lets a test open a channel halfway through.
    context.channelFeature = [this](const QString& channel) {
      return channels.value(channel, POSFeatureState::enabled);
    };
    context.dialogs = &dialogs;
    // Records the item's id before answering, so a dismissed dialog still leaves its entry. The
    // answer is specAnswer as it stands at that moment.
    context.itemSpecDialog = [this](QWidget*, MenuItem item, QString,
                                    QString) -> QCoro::Task<std::optional<ItemConfiguration>> {
      dialogs.asked.push_back(QStringLiteral("spec:") + item.id);
      co_return specAnswer;
    };
    context.showSnackBar = [this](QWidget*, PosSnackBarMessage message) {
      snacks.push_back(message);
    };
    context.hideSnackBar = [this](QWidget*) { ++hides; };
    // A fixed time keeps whatever the workspace derives from the clock the same from run to run,
    // screenshots included.
    context.clock = [] { return QDateTime::fromString("2026-03-01T12:00:00Z", Qt::ISODate); };
    context.animationsEnabled = [this] { return animations; };
    // The device class is fixed for the workspace's life whatever its width, so a test can tell a
    // layout chosen by class from one chosen by width.
    context.deviceClass = [device](const QWidget*) { return device; };
    if (realTicket) {
      // The factory is set just for tests that look at the ticket. It gives the panel the same
      // controller and the same scripted dialogs as the workspace, so its questions land in the
      // same list.
      context.ticketPanel = [this](bool compact) -> QWidget* {
        auto* panel = new TicketPanel(cashier.get(), &dialogs);
        panel->setCommands(cashierEngineTicketCommands(cashier.get()));
        panel->setCompact(compact);
        return panel;
      };
    }
    view = std::make_unique<CashierWorkspace>(std::move(context));
    view->resize(size);
    // The widget has to be shown and the pending events run before the return: visibility checks
    // and card rectangles need a finished layout.
    view->show();
    QApplication::processEvents();
    return *view;
  }

  // Usable after workspace() has run, since view is null until then.
  MenuItemGridView* grid() const { return view->rightPanel()->menuArea()->grid(); }
  TableArea* tableArea() const { return view->rightPanel()->tableArea(); }

  // Throws instead of using an ASSERT macro, because those return without a value and this
  // function must return one. The result refers into the controller's item list, so a test that
  // keeps an item while the state changes takes a copy.
  const MenuItem& plainItem() const {
    for (const MenuItem& i : cashier->state().items)
      if (!i.hasConfiguration() && !i.isSoldOut) return i;
    throw std::runtime_error("no plain item");
  }

  // Adds an item through a real mouse click on the card's control, so the hit test, the
  // workspace's checks and the controller all take part. The ASSERT inside ends this helper alone;
  // the calling test goes on and fails at its next check.
  void tapAdd(const MenuItem& item) {
    QApplication::processEvents();
    const QRect card = grid()->cardRect(item.id);
    ASSERT_FALSE(card.isEmpty()) << item.id.toStdString();
    // Scrolling moves the card, so its rectangle is read again afterwards; a click at the earlier
    // position could land on another card.
    grid()->scrollTo(grid()->menuModel()->index(grid()->menuModel()->rowOf(item.id)));
    const QRect shown = grid()->cardRect(item.id);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {},
                      MenuItemDelegate::controlRect(shown).center());
    QApplication::processEvents();
  }

  // Clicks 20 pixels under the card's centre. Unlike tapAdd it does not scroll, so the table's
  // card must already be in view, and the right panel must be in table mode.
  void tapTable(qint64 tableId) {
    QApplication::processEvents();
    const QRect card = tableArea()->grid()->cardRect(tableId);
    ASSERT_FALSE(card.isEmpty()) << tableId;
    QTest::mouseClick(tableArea()->grid()->viewport(), Qt::LeftButton, {},
                      card.center() + QPoint(0, 20));
    QApplication::processEvents();
  }

  // Counts lines, not portions: one line with quantity 2 still counts once. Lines of an order
  // loaded from the service are submitted ones and are not part of it.
  qsizetype draftCount() const { return cashier->state().pendingLines().size(); }

  QHash<QString, POSFeatureState> channels;
  ScriptedDialogs dialogs;
  // The default is a configuration with nothing chosen, which accepts the item as it is; nullopt
  // plays a dialog that was dismissed.
  std::optional<ItemConfiguration> specAnswer = ItemConfiguration{};
  std::vector<PosSnackBarMessage> snacks;
  int hides = 0;
  bool animations = true;
  // The ticket pane holds the real ticket panel over the engine's commands.
  bool realTicket = false;
  // Declared last, so it is destroyed first: the workspace's callbacks use the members above and
  // the controller in the base class, which must still exist while it goes.
  std::unique_ptr<CashierWorkspace> view;
};

// 1000 is less than the row's least width of 1120, so the row stays at 1120 and the scroll area
// shows its bar. At 1400 the row fills the window and the bar goes.
TEST_F(CashierWorkspaceTest, RowKeepsItsLeastWidthAndScrollsSideways) {
  CashierWorkspace& w = workspace({1000, 720});
  EXPECT_FALSE(w.phoneLayout());
  EXPECT_EQ(w.row()->width(), 1120);
  EXPECT_TRUE(w.rowScroll()->horizontalScrollBar()->isVisible());
  EXPECT_EQ(w.ticketPane()->width(), 380);
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_1000"));

  w.resize(1400, 720);
  QApplication::processEvents();
  EXPECT_EQ(w.row()->width(), 1400);
  EXPECT_FALSE(w.rowScroll()->horizontalScrollBar()->isVisible());
  // The right side gets what the fixed parts leave: 1400 - 380 - 10 = 1010.
  EXPECT_EQ(w.rightPanel()->parentWidget()->width(), 1400 - 380 - 10);
  EXPECT_FALSE(w.originalBusinessEntry()->isVisible());
}

// The limit itself belongs to the wide layout: 700 keeps the row, 699 switches to tabs. The 1000
// pixel test above runs on a desktop, this one on a phone.
TEST_F(CashierWorkspaceTest, PhoneLayoutBelowSevenHundredOnPhonesOnly) {
  CashierWorkspace& w = workspace({700, 720}, POSDeviceClass::phone);
  EXPECT_FALSE(w.phoneLayout());
  w.resize(699, 720);
  QApplication::processEvents();
  // The message prints the minimum size hint because a minimum above 699 would stop the resize,
  // and the test would then fail for that reason and not for the layout rule.
  ASSERT_TRUE(w.phoneLayout()) << w.width() << " min " << w.minimumSizeHint().width();
  EXPECT_EQ(w.phoneTab(), 0);
  // The tabs drive the controller's right mode, so the state is what the test reads: tab 2 gives
  // tables, tab 1 the menu. The menu tab is chosen last because the header checks below need the
  // right panel on screen.
  w.selectPhoneTab(2);
  EXPECT_EQ(cashier->state().rightMode, CashierRightMode::tables);
  w.selectPhoneTab(1);
  EXPECT_EQ(cashier->state().rightMode, CashierRightMode::menu);
  QApplication::processEvents();
  EXPECT_TRUE(w.rightPanel()->wideHeader()) << "the header's own width decides its form";
  // A phone held upright: the header below 620 has no mode switch.
  w.resize(420, 820);
  QApplication::processEvents();
  EXPECT_FALSE(w.rightPanel()->wideHeader());
  EXPECT_FALSE(w.rightPanel()->modeSwitch()->isVisible());
  // Without the mode switch the search field takes the whole header, less 24 pixels in all at its
  // sides.
  EXPECT_EQ(w.rightPanel()->searchField()->width(), w.rightPanel()->width() - 24);
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_phone"));
  // The device is still a phone here, so it is the width alone that brings the row back.
  w.resize(1280, 720);
  QApplication::processEvents();
  EXPECT_FALSE(w.phoneLayout());
}

TEST_F(CashierWorkspaceTest, MenuAtFullWidthAndATakeawayTap) {
  channels.insert(QStringLiteral("dine_in"), POSFeatureState::enabled);
  CashierWorkspace& w = workspace({1280, 720});
  EXPECT_TRUE(w.rightPanel()->wideHeader());
  // The two limits belong together. With 380 + 10 taken as in the row test, 890 pixels remain;
  // three columns filling them would be about 296 wide each, above 224, so it takes at least four.
  EXPECT_GE(grid()->columns(), 4);
  EXPECT_LE(grid()->cellSize().width(), 224);
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_menu_1280"));

  // A dine-in ticket without a table asks for the context before the item's options.
  const MenuItem item = plainItem();
  // The loop has no break and so keeps the last item with options that is not sold out. An empty
  // id afterwards means that the catalogue has none.
  MenuItem configured;
  for (const MenuItem& i : cashier->state().items)
    if (i.hasConfiguration() && !i.isSoldOut) configured = i;
  ASSERT_FALSE(configured.id.isEmpty());
  // With the context question dismissed the tap ends there: no "spec:" entry follows and no line
  // is added.
  dialogs.resolution = std::nullopt;
  tapAdd(configured);
  EXPECT_EQ(dialogs.asked, std::vector<QString>{QStringLiteral("context")});
  EXPECT_EQ(draftCount(), 0);

  dialogs.asked.clear();
  dialogs.resolution = OrderContextResolution::takeaway;
  // Now the context is settled and the options are dismissed. The exact list proves the order,
  // context before options, and that each was asked once.
  specAnswer = std::nullopt;
  tapAdd(configured);
  EXPECT_EQ(dialogs.asked,
            (std::vector<QString>{QStringLiteral("context"), "spec:" + configured.id}));
  EXPECT_EQ(draftCount(), 0) << "dismissed options add nothing";

  dialogs.asked.clear();
  // The resolution is still take-away, so a context question would get the same answer as before.
  // The test checks the resulting type and line, not whether the question came again.
  tapAdd(item);
  // Adding may finish after the tap's events have run, so the test waits for the line and does not
  // read the count at once.
  ASSERT_TRUE(waitFor([&] { return draftCount() == 1; }));
  EXPECT_EQ(cashier->state().orderType, QStringLiteral("takeaway"));
  const QModelIndex index = grid()->menuModel()->index(grid()->menuModel()->rowOf(item.id));
  EXPECT_TRUE(
      index.data(Qt::AccessibleTextRole).toString().startsWith(item.name + QStringLiteral(", ")));

  // Take-away now: a second tap adds without a question.
  dialogs.asked.clear();
  tapAdd(item);
  EXPECT_TRUE(dialogs.asked.empty());
  // Tapping the same plain item raises the quantity of its line, 1 + 1 = 2, in place of adding a
  // second line.
  EXPECT_EQ(cashier->state().pendingLines().front().quantity, 2);
}

// A card's quantity badge shows its whole text at the window's default size in every language
// of the demo (a width rounded down cut "已选 ×1" to "已选 …").
TEST_F(CashierWorkspaceTest, TheSelectedBadgeOfAMenuCardIsNeverCut) {
  CashierWorkspace& w = workspace({1280, 656});
  // Setting the type directly keeps the context question out of this test; its scripted answer is
  // empty and would stop the tap.
  cashier->orderContext().setOrderType(QStringLiteral("takeaway"));
  const MenuItem item = plainItem();
  tapAdd(item);
  ASSERT_TRUE(waitFor([&] { return draftCount() == 1; }));
  const int row = grid()->menuModel()->rowOf(item.id);
  for (const char* lang : {"zh-CN", "en", "es", "zh-TW"}) {
    SCOPED_TRACE(lang);
    // Only the language differs from the current state, so the selected line stays and the badge
    // is laid out again with the new text.
    cashier->publish(cashier->state().copyWith({.langCode = QString::fromLatin1(lang)}));
    QApplication::processEvents();
    const QRect cell = grid()->visualRect(grid()->menuModel()->index(row));
    // Compares the text as it fits the card with the full text for one added portion. A badge that
    // is too narrow yields a shortened string and fails, as does a missing or a second badge.
    EXPECT_EQ(grid()->cardDelegate()->shownQuantityBadges(cell, row),
              QStringList{menuNewQuantityText(QString::fromLatin1(lang), false, "1")});
  }
  // The loop ends on zh-TW, so the language is set back before the picture that is saved under the
  // zh name.
  cashier->publish(cashier->state().copyWith({.langCode = QStringLiteral("zh-CN")}));
  QApplication::processEvents();
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_selected_badge_zh"));
}

// The ticket's header reads its title and, beside it, which ticket it is, both whole.
TEST_F(CashierWorkspaceTest, TheTicketHeaderNamesANewTicket) {
  realTicket = true;
  CashierWorkspace& w = workspace({1280, 720});
  for (const char* lang : {"en", "zh-CN"}) {
    SCOPED_TRACE(lang);
    cashier->publish(cashier->state().copyWith({.langCode = QString::fromLatin1(lang)}));
    QApplication::processEvents();
    // Looked up afresh for each language, so no pointer is kept across a render that might replace
    // the header.
    auto* header = w.ticketPane()->findChild<QWidget*>(QStringLiteral("ticket-panel-header"));
    ASSERT_NE(header, nullptr);
    QStringList shown;
    // Hidden labels and those squeezed to no width show nothing to the cashier, so they are left
    // out before the comparison.
    for (auto* label : header->findChildren<PosElidedLabel*>())
      if (label->isVisible() && label->width() > 0) shown.append(label->shownText());
    // shownText() is the text after shortening, so equality proves that both labels fit as well as
    // what they say and in which order.
    EXPECT_EQ(shown, (QStringList{posT(lang, "ticket.title"), posT(lang, "ticket.new")}));
    test::saveWidgetScreenshot(
        w, QStringLiteral("cashier_workspace_ticket_header_%1").arg(QString::fromLatin1(lang)));
  }
}

// The part of `widget` its ancestors up to `top` leave visible, in `top`'s coordinates.
QRect shownIn(const QWidget* widget, const QWidget* top) {
  // Starts from the whole widget and cuts it down by each ancestor in turn. A button 44 high at y
  // 640 in a window 656 high keeps 16 rows, so the result differs from its full rectangle. mapTo
  // needs top to be an ancestor of widget.
  QRect shown(widget->mapTo(top, QPoint(0, 0)), widget->size());
  for (const QWidget* up = widget->parentWidget(); up && up != top; up = up->parentWidget())
    shown &= QRect(up->mapTo(top, QPoint(0, 0)), up->size());
  return shown & top->rect();
}

// The window's default size: 1280 x 720, of which the shell's bar takes 64. For a take-away
// draft, a dine-in draft at a table and an order loaded from the service, every button of the
// ticket is whole on screen, the list shows more than two lines, and a line just added comes
// into view however long the ticket grows.
TEST_F(CashierWorkspaceTest, AtTheDefaultWindowSizeNothingIsCutAndANewLineComesIntoView) {
  home.service.useDemoRestaurant(19100, 19101);  // a menu of many plain dishes; nothing prints
  realTicket = true;
  CashierWorkspace& w = workspace({1280, 656});
  // The dishes are collected just below, so the catalogue must be complete by then.
  ASSERT_TRUE(waitFor([&] { return cashier->state().catalogStatus == CatalogStatus::ready; }));
  QList<MenuItem> plain;
  for (const MenuItem& i : cashier->state().items)
    if (!i.hasConfiguration() && !i.isSoldOut) plain.append(i);
  // The take-away draft needs six different dishes, because a repeated dish would raise a quantity
  // and add no line. The other two parts use the first four.
  ASSERT_GE(plain.size(), 6);
  auto* list = w.ticketPane()->findChild<QScrollArea*>(QStringLiteral("ticket-line-list"));
  ASSERT_TRUE(list);
  // Finds the row through the selected line's id, so it also requires that a line just added
  // becomes the selected one. The row must lie wholly inside the list's viewport; partly visible
  // is a failure.
  const auto newestInView = [&](const std::string& at) {
    // qWait also carries out deferred deletions, which processEvents alone leaves pending, so a
    // row already replaced is not found by its name below.
    QTest::qWait(0);
    QApplication::processEvents();
    const QString id = cashier->state().selectedLineId.value_or(QString());
    QWidget* row = list->findChild<QWidget*>(QStringLiteral("ticket-line-") + id);
    ASSERT_TRUE(row) << at << " " << id.toStdString();
    const QRect inView(row->mapTo(list->viewport(), QPoint(0, 0)), row->size());
    EXPECT_TRUE(list->viewport()->rect().contains(inView))
        << at << ": at " << inView.y() << ".." << inView.bottom() << " of "
        << list->viewport()->height();
  };
  const auto emptyTicket = [&] {
    // Run between the parts so that each starts from no draft lines: the waits for n + 1 count
    // from zero.
    for (const TicketLine& line : cashier->state().pendingLines()) cashier->removeLine(line.id);
  };
  const auto nothingCut = [&](const std::string& at) {
    QTest::qWait(0);
    QApplication::processEvents();
    // Lines are at least 78 high: a third one at least half in view under two whole ones.
    EXPECT_GE(list->viewport()->height(), 2 * 78 + 78 / 2) << at << ": more than two lines";
    int buttons = 0;
    for (QAbstractButton* button : w.ticketPane()->findChildren<QAbstractButton*>()) {
      // Buttons inside the line list are skipped because a row scrolled out of view is normal
      // there; the rest of the ticket does not get that allowance.
      if (!button->isVisible() || list->isAncestorOf(button)) continue;
      ++buttons;
      EXPECT_EQ(shownIn(button, &w), QRect(button->mapTo(&w, QPoint(0, 0)), button->size()))
          << at << " " << button->objectName().toStdString() << " " << button->text().toStdString();
    }
    // Guards the loop itself: if no buttons were found, it would pass without having checked
    // anything.
    EXPECT_GT(buttons, 3) << at;
  };

  // A take-away draft of six lines.
  cashier->orderContext().setOrderType(QStringLiteral("takeaway"));
  for (qsizetype n = 0; n < 6; ++n) {
    tapAdd(plain[n]);
    ASSERT_TRUE(waitFor([&] { return draftCount() == n + 1; }));
    newestInView("take-away line " + std::to_string(n + 1));
  }
  nothingCut("take-away");
  auto* submit = w.ticketPane()->findChild<QAbstractButton*>(QStringLiteral("ticket-submit"));
  ASSERT_TRUE(submit && submit->isVisible());
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_1280x656_takeaway"));
  emptyTicket();

  // A dine-in draft at a table, of four lines.
  cashier->orderContext().setOrderType(QStringLiteral("dine_in"));
  cashier->setRightMode(CashierRightMode::tables);
  // The ticket was emptied first, so this tap asks nothing. With draft lines left, the table
  // change would ask for a confirmation, and the unscripted answer is a refusal.
  tapTable(1);
  ASSERT_TRUE(waitFor([&] { return cashier->state().selectedTableId == 1; }));
  // The menu has to be back on screen before the next tapAdd, which clicks on its grid.
  cashier->setRightMode(CashierRightMode::menu);
  for (qsizetype n = 0; n < 4; ++n) {
    tapAdd(plain[n]);
    ASSERT_TRUE(waitFor([&] { return draftCount() == n + 1; }));
    newestInView("dine-in line " + std::to_string(n + 1));
  }
  nothingCut("dine-in");
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_1280x656_dine_in"));
  emptyTicket();

  // An order of four lines loaded from the service.
  PosOrderTarget target;
  target.orderType = QStringLiteral("takeaway");
  target.langCode = QStringLiteral("en");
  // The order is made through the API client and not through the ticket, so it exists at the
  // service while the ticket is still empty; loading it is then a step of its own.
  Json items = Json::array();
  for (qsizetype n = 0; n < 4; ++n)
    items.push_back({{"menu_id", plain[n].menuId},
                     {"category_id", plain[n].categoryId},
                     {"menu_item_id", plain[n].menuItemId},
                     {"quantity", 1}});
  const Json order =
      await(cashier->apiClient()->createOrder(target, items, std::nullopt, std::nullopt));
  await(cashier->loadOrderIntoTicket(order["id"].get<qint64>(), QString()));
  // All four arrive as submitted lines, a different group from the pending ones that the drafts
  // above were made of.
  ASSERT_EQ(cashier->state().submittedLines().size(), 4u);
  nothingCut("loaded order");
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_1280x656_loaded"));
}

// Switching the ticket to take-away reloads the catalogue for that context; the menu stays
// on screen meanwhile instead of a spinner, and taps decide on what is drawn.
TEST_F(CashierWorkspaceTest, AReloadForAnotherContextKeepsTheMenuOnScreen) {
  CashierWorkspace& w = workspace({1280, 720});
  ASSERT_TRUE(grid()->isVisible());
  // Set after workspace(), so the first catalogue load is already through and it is the reload
  // that is held. Holding the answer keeps the loading state open long enough to look at it.
  home.service.scriptFault("GET",
                           QStringLiteral("/v2/pos/restaurants/%1/catalog-snapshot")
                               .arg(PosServiceDouble::kRestaurantId),
                           PosDoubleFault::hold());
  dialogs.resolution = OrderContextResolution::takeaway;
  tapAdd(plainItem());
  // One held request shows that the reload has reached the service, so the loading status read
  // next is not a matter of timing.
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  EXPECT_EQ(cashier->state().catalogStatus, CatalogStatus::loading);
  EXPECT_TRUE(grid()->isVisible());
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_menu_reloading"));
  // The fault goes first and the held answer second, so a further catalogue request would not be
  // held in its turn.
  home.service.clearFaults();
  home.service.releaseHeld();
  EXPECT_TRUE(waitFor([&] { return cashier->state().catalogStatus == CatalogStatus::ready; }));
  EXPECT_TRUE(grid()->isVisible());
}

TEST_F(CashierWorkspaceTest, ClosedChannelAndLoadedOrderAddNothing) {
  channels.insert(QStringLiteral("dine_in"), POSFeatureState::disabled);
  workspace({1280, 720});
  const MenuItem item = plainItem();
  // The closed channel is noticed before any question: the tap gives one message, no entry in
  // asked and no line.
  tapAdd(item);
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks.back().text,
            posChannelAvailabilityMessage(cashier->state().langCode, POSFeatureState::disabled));
  EXPECT_EQ(draftCount(), 0);
  EXPECT_TRUE(dialogs.asked.empty());

  // A loaded order outside append mode: the continuation notice, with an action when allowed.
  channels.insert(QStringLiteral("dine_in"), POSFeatureState::enabled);
  await(cashier->loadOrderIntoTicket(PosServiceDouble::kUnpaidOrderId, QString()));
  // These two checks fix the starting point: an order is on the ticket, but adding to it has not
  // been switched on. Without them the tap below could pass for another reason.
  ASSERT_GT(cashier->state().appendOrderId, 0);
  ASSERT_FALSE(cashier->state().appendModeActive);
  const qsizetype lines = cashier->state().lines.size();
  snacks.clear();
  tapAdd(item);
  ASSERT_EQ(snacks.size(), 1u);
  // The notice replaces what is on screen, so the tap also hides the snack bar at least once.
  EXPECT_GE(hides, 1);
  // The expected value comes from the same rule and the session's own permissions, so the test
  // holds for either outcome; the action is run only when it is allowed.
  const bool may =
      canContinueOrder(cashier->state().orderContinuation(), session->state().permissions, false);
  EXPECT_EQ(bool(snacks.back().action), may);
  EXPECT_EQ(cashier->state().lines.size(), lines);
  if (may) {
    // Calls the action as the snack bar's button would. The scripted answer to the question that
    // follows is no, since continued is false.
    snacks.back().action();
    ASSERT_TRUE(waitFor([&] { return !dialogs.asked.empty(); }));
    EXPECT_EQ(dialogs.asked.back(), QStringLiteral("continue"));
  }
}

TEST_F(CashierWorkspaceTest, CardsCountDraftsAndShowRestoreOnlyWithPermission) {
  workspace({1280, 720});
  const MenuItem item = plainItem();
  CashierState state = cashier->state();
  // The line carries the item's menu, category and item ids, so that the model can match it to its
  // card.
  TicketLine draft;
  draft.id = item.id;
  draft.name = item.name;
  draft.menuId = item.menuId;
  draft.categoryId = item.categoryId;
  draft.menuItemId = item.menuItemId;
  draft.quantity = 1200;
  state = state.copyWith({.lines = TicketLines({draft})});
  MenuArea* menu = view->rightPanel()->menuArea();
  // The changed copy goes straight to the menu area and the controller keeps its own state, so the
  // check covers just the step from state to card.
  menu->render(state);
  const QModelIndex index = grid()->menuModel()->index(grid()->menuModel()->rowOf(item.id));
  // The spoken text holds the number in full, 1200, with no separator and no short form.
  EXPECT_TRUE(index.data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("1200")));
  EXPECT_EQ(grid()->menuModel()->quantity(item).added, 1200);
  EXPECT_EQ(index.data(MenuItemListModel::objectNameRole).toString(), "menu-item-card-" + item.id);
}

TEST_F(CashierWorkspaceTest, TablesHideVacantOnesWhenDineInIsClosed) {
  channels.insert(QStringLiteral("dine_in"), POSFeatureState::disabled);
  CashierWorkspace& w = workspace({1280, 720});
  cashier->setRightMode(CashierRightMode::tables);
  QApplication::processEvents();
  TableListModel* model = tableArea()->grid()->tableModel();
  // rowOf gives -1 for a table that is not listed. The occupied table checked next stays in the
  // list although the channel is closed.
  EXPECT_EQ(model->rowOf(1), -1) << "a vacant table shows";
  EXPECT_GE(model->rowOf(PosServiceDouble::kUnpaidTableId), 0);
  // The chips list every area.
  EXPECT_EQ(tableArea()->areas()->chips().size(), 3);
  (void)w;
}

TEST_F(CashierWorkspaceTest, TableTapsAskBeforeDroppingDraftLines) {
  channels.insert(QStringLiteral("takeaway"), POSFeatureState::enabled);
  CashierWorkspace& w = workspace({1280, 720});
  // A take-away draft of one line.
  dialogs.resolution = OrderContextResolution::takeaway;
  tapAdd(plainItem());
  ASSERT_TRUE(waitFor([&] { return draftCount() == 1; }));
  cashier->setRightMode(CashierRightMode::tables);
  QApplication::processEvents();
  test::saveWidgetScreenshot(w, QStringLiteral("cashier_workspace_tables_1280"));

  dialogs.asked.clear();
  // The refusal comes first, so the same draft can then serve the accepted case. Refused, the tap
  // changes neither the line, the order type nor the table question's outcome.
  dialogs.confirms = {false};
  tapTable(1);
  EXPECT_EQ(dialogs.asked, std::vector<QString>{QStringLiteral("confirm")});
  ASSERT_TRUE(dialogs.lastConfirm);
  EXPECT_TRUE(dialogs.lastConfirm->message.contains(QStringLiteral("1")));
  EXPECT_EQ(draftCount(), 1);
  EXPECT_EQ(cashier->state().orderType, QStringLiteral("takeaway"));

  // Once confirmed, the tap does three things: it selects the table, drops the draft line and
  // turns the ticket into a dine-in one.
  dialogs.confirms = {true};
  tapTable(1);
  ASSERT_TRUE(waitFor([&] { return cashier->state().selectedTableId == 1; }));
  EXPECT_EQ(draftCount(), 0);
  EXPECT_EQ(cashier->state().orderType, QStringLiteral("dine_in"));

  // An empty ticket changes table without a question.
  dialogs.asked.clear();
  cashier->setRightMode(CashierRightMode::tables);
  tapTable(2);
  ASSERT_TRUE(waitFor([&] { return cashier->state().selectedTableId == 2; }));
  EXPECT_TRUE(dialogs.asked.empty());
}

// Turns a table of the demo into one with two orders. It keeps the session and table ids, so
// requests made for it can be told by them.
DiningTable twoOrderTable(const DiningTable& base) {
  DiningTable table = base;
  DiningTableOrderSummary first;
  // The first order has an id that the service knows, so choosing its row can really load it.
  first.id = PosServiceDouble::kUnpaidOrderId;
  first.label = QStringLiteral("A-1");
  first.totalMinor = 1200;
  first.currency = QStringLiteral("EUR");
  // Copied from the first, so the total and currency are equal and the two differ in id, label and
  // payment status.
  DiningTableOrderSummary second = first;
  second.id = 424242;
  second.label = QStringLiteral("A-2");
  second.paymentStatus = QStringLiteral("partial");
  table.orderSummaries = {first, second};
  table.occupied = true;
  return table;
}

// Polls for up to three seconds, because a dialog opens some time after the call that leads to it.
// It returns null if none becomes visible, so callers check the result before use.
QWidget* openDialog(const char* name) {
  QWidget* found = nullptr;
  (void)pos::test::waitUntil(
      [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
          if (top->objectName() == QLatin1String(name) && top->isVisible()) found = top;
        return found != nullptr;
      },
      3000);
  return found;
}

TEST_F(CashierWorkspaceTest, TwoOrdersOpenThePickerAndBlockTheMove) {
  CashierWorkspace& w = workspace({1280, 720});
  cashier->setRightMode(CashierRightMode::tables);
  ASSERT_TRUE(table(PosServiceDouble::kUnpaidTableId));
  const DiningTable busy = twoOrderTable(*table(PosServiceDouble::kUnpaidTableId));
  const auto before = cashier->state().selectedTableId;

  // The task is kept and not awaited yet: it cannot finish until the picker is answered, and
  // awaiting it here would leave nobody to click. The test opens, clicks and then awaits, as in
  // the cases below.
  auto tap = TableArea::handleTableTap(tableArea(), busy);
  QWidget* picker = openDialog("table-order-picker-dialog");
  ASSERT_TRUE(picker);
  test::saveScreenshot(test::renderWithDialog(w, picker),
                       QStringLiteral("cashier_table_order_picker"));
  QTest::mouseClick(picker->findChild<QAbstractButton*>("table-order-picker-cancel"),
                    Qt::LeftButton);
  await(std::move(tap));
  EXPECT_EQ(cashier->state().selectedTableId, before);

  // Choosing an order loads that one.
  auto load = TableArea::handleTableTap(tableArea(), busy);
  picker = openDialog("table-order-picker-dialog");
  ASSERT_TRUE(picker);
  QTest::mouseClick(
      picker->findChild<QAbstractButton*>(
          QStringLiteral("table-order-picker-row-%1").arg(PosServiceDouble::kUnpaidOrderId)),
      Qt::LeftButton);
  await(std::move(load));
  ASSERT_TRUE(
      waitFor([&] { return cashier->state().appendOrderId == PosServiceDouble::kUnpaidOrderId; }));

  // A move of a table with two orders is refused and sends nothing.
  home.service.clearRequests();
  auto move = TableArea::moveTable(tableArea(), busy);
  picker = openDialog("table-order-picker-dialog");
  ASSERT_TRUE(picker);
  // Cleared while the picker is open and before the click, so the single message counted below
  // comes from the choice.
  snacks.clear();
  QTest::mouseClick(
      picker->findChild<QAbstractButton*>(
          QStringLiteral("table-order-picker-row-%1").arg(PosServiceDouble::kUnpaidOrderId)),
      Qt::LeftButton);
  await(std::move(move));
  ASSERT_EQ(snacks.size(), 1u);
  // Either wording will do, so the check does not depend on the language the ticket is in.
  EXPECT_TRUE(snacks.back().text.contains(QStringLiteral("multiple orders")) ||
              snacks.back().text.contains(QStringLiteral("多张")));
  EXPECT_TRUE(
      home.service
          .requestsTo(QStringLiteral("/v2/pos/table-sessions/%1/move-table").arg(busy.sessionId))
          .isEmpty());
  (void)w;
}

TEST_F(CashierWorkspaceTest, AMoveGoesThroughTheMoveDialog) {
  CashierWorkspace& w = workspace({1280, 720});
  cashier->setRightMode(CashierRightMode::tables);
  const DiningTable source = *table(PosServiceDouble::kUnpaidTableId);
  auto move = TableArea::moveTable(tableArea(), source);
  QWidget* dialog = openDialog("move-table-dialog");
  ASSERT_TRUE(dialog);
  test::saveScreenshot(test::renderWithDialog(w, dialog),
                       QStringLiteral("cashier_move_table_dialog"));
  // Table 5 is offered as a target; the table with the paid order has no button at all, so it
  // cannot be chosen.
  auto* target = dialog->findChild<QAbstractButton*>(QStringLiteral("move-table-target-%1").arg(5));
  ASSERT_TRUE(target);
  EXPECT_FALSE(dialog->findChild<QAbstractButton*>(
      QStringLiteral("move-table-target-%1").arg(PosServiceDouble::kPaidTableId)))
      << "an occupied table is no target";
  snacks.clear();
  QTest::mouseClick(target, Qt::LeftButton);
  await(std::move(move));
  ASSERT_EQ(snacks.size(), 1u);
  // The move is sent once, under the session of the table that was left.
  EXPECT_EQ(home.service
                .requestsTo(QStringLiteral("/v2/pos/table-sessions/%1/move-table")
                                .arg(PosServiceDouble::kUnpaidSessionId))
                .size(),
            1);
}

// A card picked up by the ticket takes its selected look gradually, and drops it the same way;
// with animations off the look changes at once.
TEST_F(CashierWorkspaceTest, ACardFadesIntoAndOutOfItsSelectedLook) {
  workspace({1280, 720});
  const MenuItem item = plainItem();
  MenuItemDelegate* cards = grid()->cardDelegate();
  qint64 now = 0;
  // The test moves the time by hand, so the look can be read at exact points. The fade takes 180
  // on this clock: 0 is its start, 90 its middle and 180 its end.
  cards->setFadeClock([&now] { return now; });
  EXPECT_EQ(cards->selectedLook(item.id, false), 0.0);
  cashier->addConfiguredItem(item, {});
  QApplication::processEvents();
  ASSERT_EQ(draftCount(), 1);
  EXPECT_TRUE(cards->fading());
  // The card is already selected, but no time has passed, so the look is still that of an
  // unselected one.
  EXPECT_EQ(cards->selectedLook(item.id, true), 0.0);
  now = 90;  // half way, eased out: more than half the look
  EXPECT_GT(cards->selectedLook(item.id, true), 0.5);
  EXPECT_LT(cards->selectedLook(item.id, true), 1.0);
  now = 180;
  // Moving the clock does not end the fade by itself; real events must run before the delegate
  // notices, hence the wait.
  ASSERT_TRUE(pos::test::waitUntil([&] { return !cards->fading(); }, 5000));
  EXPECT_EQ(cards->selectedLook(item.id, true), 1.0);
  // The line has quantity 1, so taking one off removes it and the fade back begins at 180.
  cashier->decrementLine(cashier->state().lines[0].id);
  QApplication::processEvents();
  ASSERT_EQ(draftCount(), 0);
  EXPECT_TRUE(cards->fading());
  EXPECT_EQ(cards->selectedLook(item.id, false), 1.0);
  // The way back takes as long as the way in: 180 + 180 = 360.
  now = 360;
  ASSERT_TRUE(pos::test::waitUntil([&] { return !cards->fading(); }, 5000));
  EXPECT_EQ(cards->selectedLook(item.id, false), 0.0);

  // Read through the context's callback, so it takes effect without a new workspace. The clock
  // stays at 360, yet the look is complete at once.
  animations = false;
  cashier->addConfiguredItem(item, {});
  QApplication::processEvents();
  EXPECT_FALSE(cards->fading());
  EXPECT_EQ(cards->selectedLook(item.id, true), 1.0);
}

TEST_F(CashierWorkspaceTest, OnlyPulsingCardsAnimateAndNotWhenAnimationsAreOff) {
  workspace({1280, 720});
  cashier->setRightMode(CashierRightMode::tables);
  CashierState state = cashier->state();
  QList<DiningTable> tables = state.tables;
  // One table is put into the waiting state in a copy of the state, and the count of 1 shows that
  // no other table of the demo pulses.
  tables[0].operationalState = QStringLiteral("waiting_acceptance");
  tables[0].occupied = true;
  tables[0].sessionId = 99;
  state = state.copyWith({.tables = tables});
  tableArea()->render(state);
  EXPECT_EQ(tableArea()->pulseAnimationCount(), 1);
  EXPECT_TRUE(tableArea()->pulseRunning(tables[0].tableId));

  animations = false;
  // The same state is rendered again: it is this render that notices the setting and stops the
  // running pulse, leaving its value at 0.
  tableArea()->render(state);
  EXPECT_EQ(tableArea()->pulseAnimationCount(), 0);
  EXPECT_EQ(tableArea()->pulseValue(tables[0].tableId), 0.0);
}

// A table card counts one open order and one open bill in the singular, more in the plural.
TEST(TableCardTexts, OneOrderAndOneBillAreCountedInTheSingular) {
  // Orders and bills are counted separately, so a case may mix the two: the Spanish one has one
  // order in the singular beside two bills in the plural.
  struct Case {
    const char* lang;
    qint64 orders;
    qint64 bills;
    QStringList chips;
    const char* orderLine;
  };
  const Case cases[] = {
      {"en", 1, 1, {"1 order", "1 bill"}, "1 order"},
      {"en", 2, 3, {"2 orders", "3 bills"}, "2 orders"},
      {"es", 1, 2, {"1 pedido", "2 cuentas"}, "1 pedido"},
      {"zh-CN", 1, 1, {"1 单", "1 账单"}, "1 单"},
  };
  for (const Case& c : cases) {
    DiningTable table;
    table.tableId = 2;
    table.name = QStringLiteral("T2");
    table.occupied = true;
    table.sessionId = 5;
    table.openOrderCount = c.orders;
    table.openBillCount = c.bills;
    const TableCardTexts texts =
        tableCardTexts(table, QString::fromLatin1(c.lang), QDateTime::currentDateTimeUtc());
    EXPECT_EQ(texts.chips, c.chips) << c.lang << " " << c.orders;
    // The expected texts include Chinese, so they are read as UTF-8; the language codes are plain
    // ASCII, for which Latin-1 will do.
    EXPECT_EQ(texts.orderLine, QString::fromUtf8(c.orderLine)) << c.lang << " " << c.orders;
  }
}

}  // namespace
}  // namespace pos::cashier_test

namespace pos::cashier_test {
namespace {

TEST_F(CashierWorkspaceTest, ALongMenuPaintsOnlyTheVisibleCards) {
  workspace({1280, 720});
  CashierState state = cashier->state();
  QList<MenuItem> items;
  // 2000 cards are far more than the window holds, so painting all of them would exceed the limit
  // below many times over.
  for (int n = 0; n < 2000; ++n) {
    MenuItem item;
    item.id = QStringLiteral("local-%1").arg(n);
    item.categoryKey = QStringLiteral("c1");
    item.name = QStringLiteral("Dish %1").arg(n);
    items.append(item);
  }
  // Selects the entry for all categories, so the items are not narrowed down to one category
  // before they reach the grid.
  state = state.copyWith({.items = items, .selectedCategoryId = QStringLiteral("__all__")});
  view->rightPanel()->menuArea()->render(state);
  QApplication::processEvents();
  // The counter runs on over the delegate's life, so the test takes the difference around a single
  // repaint.
  const qint64 before = grid()->cardDelegate()->paintedCards();
  // repaint() paints before it returns, whereas update() would merely queue the work and the
  // counter could be read too early.
  grid()->viewport()->repaint();
  const qint64 painted = grid()->cardDelegate()->paintedCards() - before;
  EXPECT_GT(painted, 0);
  // Allows four rows of cards: with four columns that is 16 out of 2000. The lower check makes
  // sure that something was painted at all.
  EXPECT_LE(painted, 4 * grid()->columns());
}

}  // namespace
}  // namespace pos::cashier_test
