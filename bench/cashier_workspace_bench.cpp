// Hand-run timings of the cashier workspace on the offscreen platform: a click on an item's
// add button up to the repainted window (the menu grid and a stand-in ticket panel that paints
// its lines) with a 2,000- and a 20,000-item menu and a 200-line ticket; and one animation
// frame of a table grid of 150 cards, 20 of them pulsing.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/presentation/cashier_workspace.h"
#include "apps/pos/features/cashier/presentation/menu_area.h"
#include "apps/pos/features/cashier/presentation/menu_item_grid.h"
#include "apps/pos/features/cashier/presentation/right_work_panel.h"
#include "apps/pos/features/cashier/presentation/table_area.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "bench/bench_cashier_session.h"

namespace {

using namespace pos;

// Counts the clicks per menu size and also the table frames; the shorter repaint and render series
// further down has its own count of 50.
constexpr int kRuns = 200;

// Item 0 takes the tag too, since 0 % 7 is 0, so the card that gets clicked is one of the tagged
// ones.
MenuItem benchItem(int n) {
  MenuItem item = bench::benchMenuItem(n);
  if (n % 7 == 0)
    item.tags = {{QStringLiteral("Spicy"), QStringLiteral("#DC2626"), QStringLiteral("chili")}};
  return item;
}

// Stands in for the ticket panel: repaints its lines on every change of the cashier state.
class TicketStandIn : public QWidget {
 public:
  explicit TicketStandIn(CashierController* cashier) : cashier_(cashier) {
    // update() only queues a paint, so several changes before the next event round end in one
    // repaint. The click timing therefore has to run the events itself to include this panel.
    connect(cashier, &CashierController::changed, this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    int y = 4;
    for (const TicketLine& line : cashier_->state().lines) {
      // Stops below the visible area, so the paint cost follows the panel's height and not the
      // ticket's length: at 600 px the rows start at 4, 26 up to 598, which makes 28 lines however
      // many the ticket has.
      if (y > height()) break;
      p.drawText(8, y + 14, line.name + QStringLiteral(" x") + QString::number(line.quantity));
      y += 22;
    }
  }

 private:
  // Not owned; the controller must outlive the panel.
  CashierController* cashier_;
};

struct Figures {
  double p50;
  double p95;
};

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty. With
// 200 samples the indexes are 100 and 190, with 50 they are 25 and 47.
Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks the platform as it is built. A value already set
  // wins, so the same timings can be taken on a real screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Declared before the workspace and so destroyed after it: the workspace and its panels hold
  // plain pointers to this controller and session.
  pos::bench::BenchCashierSession cashierBench;
  if (!cashierBench.ready()) return 1;
  PosSessionController& session = cashierBench.session();
  CashierController& cashier = cashierBench.cashier();

  CashierWorkspaceContext context;
  context.cashier = &cashier;
  context.session = &session;
  context.channelFeature = [](const QString&) { return POSFeatureState::enabled; };
  context.ticketPanel = [&cashier](bool) { return new TicketStandIn(&cashier); };
  context.animationsEnabled = [] { return true; };
  CashierWorkspace workspace(context);
  workspace.resize(1280, 720);
  workspace.show();
  QApplication::processEvents();
  cashier.orderContext().setOrderType(QStringLiteral("takeaway"));

  std::printf("cashier_workspace_bench: %d clicks each, 1280 x 720, offscreen\n", kRuns);
  for (const int items : {2000, 20000}) {
    CashierCatalog catalog;
    catalog.currency = QStringLiteral("EUR");
    catalog.categories.push_back({QStringLiteral("__all__"), QStringLiteral("All")});
    for (int n = 0; n < items; ++n) catalog.items.push_back(benchItem(n));
    // Empties the ticket along with the catalogue change; otherwise the 20,000-item round would
    // start with the lines left from the 2,000-item one.
    cashier.publish(CashierCatalogRefreshState::catalogState(catalog, cashier.state())
                        .copyWith({.lines = TicketLines(), .clearSelectedLineId = true}));
    // Fills the ticket from the end of the menu, items 1999 down to 1800 of 2,000, so the clicked
    // item 0 is not on it when the clicks begin.
    for (int n = 0; n < 200; ++n) cashier.addConfiguredItem(catalog.items[items - 1 - n], {});
    QApplication::processEvents();
    MenuItemGridView* grid = workspace.rightPanel()->menuArea()->grid();
    // The point is worked out once per menu, after the events have run on the new catalogue, and
    // reused for each click. It holds only while the grid is neither scrolled nor resized.
    const QPoint add = MenuItemDelegate::controlRect(grid->cardRect(catalog.items[0].id)).center();
    std::vector<double> ms;
    QElapsedTimer timer;
    for (int run = 0; run < kRuns; ++run) {
      // The mouse events are delivered inside mouseClick, but the paints they cause are only
      // queued. Both calls must stay between start and reading, or the figure would leave out the
      // repaint.
      timer.start();
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, add);
      QApplication::processEvents();  // the repaint of what changed
      ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // paintedCards is a running count, so the difference around one synchronous repaint() gives
    // the cards of a single paint. A figure close to the menu's size would mean that cards out of
    // view are painted as well.
    const qint64 paintedBefore = grid->cardDelegate()->paintedCards();
    grid->viewport()->repaint();
    std::printf("  one repaint paints %lld of %d cards\n",
                static_cast<long long>(grid->cardDelegate()->paintedCards() - paintedBefore),
                items);
    // Times two parts of the click's cost apart from it. The state does not change in this loop
    // and no events are run, so a paint that render queues is not part of its figure.
    std::vector<double> paints, renders;
    for (int run = 0; run < 50; ++run) {
      timer.start();
      grid->viewport()->repaint();
      paints.push_back(double(timer.nsecsElapsed()) / 1e6);
      timer.start();
      workspace.rightPanel()->render(cashier.state());
      renders.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("  of which: grid repaint p50 %6.2f ms, panel render p50 %6.2f ms\n",
                figures(paints).p50, figures(renders).p50);
    const Figures f = figures(ms);
    std::printf("click to repainted ticket  %6d items  200+ lines   p50 %6.2f ms   p95 %6.2f ms\n",
                items, f.p50, f.p95);
  }

  // 150 tables, 20 waiting for acceptance: one frame of the whole visible grid.
  CashierState state = cashier.state();
  QList<DiningTable> tables;
  for (int n = 1; n <= 150; ++n) {
    DiningTable table;
    table.tableId = n;
    table.key = QStringLiteral("t%1").arg(n);
    table.name = QStringLiteral("T%1").arg(n);
    // Integer division makes four areas: tables 1 to 39 fall in Area 1, 40 to 79 in Area 2, 80 to
    // 119 in Area 3 and 120 to 150 in Area 4.
    table.areaName = QStringLiteral("Area %1").arg(1 + n / 40);
    table.capacity = 4;
    table.guestCount = n % 5;
    if (n % 3 == 0) {
      table.occupied = true;
      table.sessionId = 5000 + n;
      table.openOrderCount = 1;
      table.openedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * n);
      table.operationalState = QStringLiteral("in_service");
      DiningTableOrderSummary order;
      order.id = 9000 + n;
      order.label = QStringLiteral("A%1").arg(n);
      table.orderSummaries = {order};
    }
    // Must follow the block above, because it overwrites the operational state of tables 3, 6, 9,
    // 12, 15 and 18, which keep their order label. In all 64 tables are occupied: 50 multiples of
    // three and 14 others up to 20.
    if (n <= 20) {
      table.occupied = true;
      table.sessionId = 5000 + n;
      table.operationalState = QStringLiteral("waiting_acceptance");
      table.pendingAcceptanceCount = 1;
      table.oldestPendingAt = QDateTime::currentDateTimeUtc().addSecs(-300);
    }
    tables.append(table);
  }
  // The mode change, the new tables and the events they cause are dealt with before the clock
  // starts, so the first frame does not carry the layout work.
  cashier.setRightMode(CashierRightMode::tables);
  cashier.publish(cashier.state().copyWith({.tables = tables}));
  QApplication::processEvents();
  TableArea* area = workspace.rightPanel()->tableArea();
  std::vector<double> frames;
  QElapsedTimer timer;
  for (int run = 0; run < kRuns; ++run) {
    timer.start();
    // repaint() paints the whole viewport before it returns, and no events run between the frames,
    // so animation timers cannot add work of their own.
    area->grid()->viewport()->repaint();
    frames.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  const Figures f = figures(frames);
  std::printf("table grid frame   150 cards, %d pulsing   p50 %6.2f ms   p95 %6.2f ms\n",
              area->pulseAnimationCount(), f.p50, f.p95);
  return 0;
}
