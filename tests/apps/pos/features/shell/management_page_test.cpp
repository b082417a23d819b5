#include "apps/pos/features/shell/presentation/management_page.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

QLabel* body(const char* text) {
  auto* label = new QLabel(QString::fromLatin1(text));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setMargin(14);
  return label;
}

ManagementPageContent content(QList<MetricData> metrics, int chips) {
  ManagementPageContent c;
  c.title = QStringLiteral("Transfer review of every restaurant in the group");
  c.subtitle = QStringLiteral("Requests waiting for a decision");
  for (int i = 0; i < chips; ++i)
    c.toolbar << filterButton(nullptr, QStringLiteral("Filter %1").arg(i), {}, i == 0);
  c.metrics = std::move(metrics);
  c.mainPanel = new ContentPanel(QStringLiteral("A panel title far too long for its header strip "
                                                "when the panel is narrow"),
                                 body("Main"));
  c.sidePanel = new ContentPanel(QStringLiteral("Status"), body("Side"));
  return c;
}

TEST(ManagementPage, KeepsItsRowsAndCutsLongTitles) {
  const QList<MetricData> metrics = {
      {QStringLiteral("Pending"), QStringLiteral("3"), shellIconPainter(ShellIcon::transfer)},
      {QStringLiteral("Confirmed today"), QStringLiteral("12"),
       shellIconPainter(ShellIcon::orders)}};
  ManagementPage page(content(metrics, 24));
  applyPOSTheme(&page, buildPOSTheme(QStringLiteral("classic_blue")));
  page.resize(1280, 656);
  page.show();
  QTest::qWait(20);
  EXPECT_EQ(page.metricCards().size(), 2);
  EXPECT_EQ(page.metricsRow()->height(), 82);
  auto* side = page.findChildren<ContentPanel*>().value(1);
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->width(), 340);
  // The 180-wide title block cuts the title; the panel header shows the whole title as a tip.
  EXPECT_NE(page.titleLabel()->shownText(), page.titleLabel()->text());
  auto* main = page.findChildren<ContentPanel*>().value(0);
  EXPECT_EQ(main->titleLabel()->toolTip(), main->titleLabel()->text());
  // Two dozen chips do not fit: the toolbar scrolls sideways instead of wrapping.
  EXPECT_GT(page.toolbarArea()->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(page.toolbarArea()->height(), page.toolbarArea()->widget()->height());
  ASSERT_TRUE(test::saveWidgetScreenshot(page, "management-page-1280x656"));

  // A chip without an action takes the tap and keeps its look.
  auto* chip = page.findChildren<QAbstractButton*>().value(0);
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->isEnabled());
  QTest::mouseClick(chip, Qt::LeftButton);
  EXPECT_TRUE(chip->isEnabled());
}

// Beside a toolbar of two chips the title block widens to show the page's title and subtitle
// whole (the sync page's subtitle was cut at 180); a text set later is fitted again.
TEST(ManagementPage, AShortToolbarLeavesTheTitlesWhole) {
  ManagementPage page(content({}, 2));
  page.resize(1280, 656);
  page.show();
  QTest::qWait(20);
  EXPECT_EQ(page.titleLabel()->shownText(), page.titleLabel()->text());
  EXPECT_EQ(page.subtitleLabel()->shownText(), page.subtitleLabel()->text());
  page.subtitleLabel()->setText(
      QStringLiteral("Realtime recovery, event catch-up, offline conflicts, and updates"));
  QTest::qWait(20);
  EXPECT_EQ(page.subtitleLabel()->shownText(), page.subtitleLabel()->text());
  EXPECT_EQ(page.toolbarArea()->horizontalScrollBar()->maximum(), 0);
  // Narrower, the chips keep their room and the block goes back towards its 180.
  page.resize(560, 656);
  QTest::qWait(20);
  EXPECT_EQ(page.toolbarArea()->horizontalScrollBar()->maximum(), 0);
  EXPECT_GE(page.subtitleLabel()->parentWidget()->width(), 180);
  ASSERT_TRUE(test::saveWidgetScreenshot(page, "management-page-short-toolbar-560x656"));
}

TEST(ManagementPage, AnEmptyMetricsListKeepsTheRowHeight) {
  ManagementPage page(content({}, 1));
  page.resize(1000, 600);
  page.show();
  QTest::qWait(20);
  EXPECT_TRUE(page.metricCards().isEmpty());
  EXPECT_EQ(page.metricsRow()->height(), 82);
}

TEST(SnackBars, ShowOneAtATimeInOrderWithTheirCallbacks) {
  QWidget host;
  host.resize(800, 600);
  host.show();
  PosSnackBarMessenger snack(&host);
  QStringList events;
  int actions = 0;
  PosSnackBarMessage first = PosSnackBarMessage::plain(QStringLiteral("Printer offline"));
  first.duration = std::chrono::milliseconds(60);
  first.onShown = [&] { events << "shown 1"; };
  first.onClosed = [&] { events << "closed 1"; };
  PosSnackBarMessage second = PosSnackBarMessage::plain(QStringLiteral("Drawer opened"));
  second.actionLabel = QStringLiteral("View");
  second.action = [&] { ++actions; };
  second.onShown = [&] { events << "shown 2"; };
  second.onClosed = [&] { events << "closed 2"; };
  snack.showMessage(first);
  snack.showMessage(second);
  EXPECT_EQ(snack.currentText(), "Printer offline");
  EXPECT_EQ(snack.waiting(), 1);
  EXPECT_FALSE(snack.actionButton()->isVisible());
  // The display time ends the first; the second follows on the next turn.
  ASSERT_TRUE(pos::test::waitUntil([&] { return snack.currentText() == "Drawer opened"; }, 2000));
  EXPECT_TRUE(snack.actionButton()->isVisible());
  QTest::mouseClick(snack.actionButton(), Qt::LeftButton);
  EXPECT_EQ(actions, 1);
  EXPECT_FALSE(snack.showing());
  EXPECT_EQ(events, (QStringList{"shown 1", "closed 1", "shown 2", "closed 2"}));

  // A callback that throws never leaves the messenger.
  PosSnackBarMessage throwing = PosSnackBarMessage::plain(QStringLiteral("x"));
  throwing.onShown = [] { throw std::runtime_error("boom"); };
  snack.showMessage(throwing);
  EXPECT_TRUE(snack.showing());
  QTest::mouseClick(snack.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(snack.showing());
}

}  // namespace
}  // namespace pos
