#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/pos_elided_label.h"

namespace pos {
namespace {

class ChromeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(1280, 720);
    PosI18nScope::install(&window_, u"fr");
    window_.show();
  }
  QWidget window_;
};

TEST_F(ChromeTest, NoActionsNoBarAndHeightWithinNinetyPercent) {
  auto* body = new QWidget;
  body->setMinimumHeight(2000);
  auto* d = new PosStyledDialog(&window_, PosIcon::receipt, "Report", body, {});
  d->open();
  QApplication::processEvents();
  EXPECT_EQ(d->actionBar(), nullptr);
  EXPECT_LE(d->card()->height(), 648);
  EXPECT_EQ(d->header()->closeButton()->toolTip(), "Fermer");
  bool rejected = false;
  QObject::connect(d, &QDialog::rejected, [&] { rejected = true; });
  QTest::mouseClick(d->header()->closeButton(), Qt::LeftButton);
  EXPECT_TRUE(rejected);
}

TEST_F(ChromeTest, OnlyTheBodyScrollsBetweenTheHeaderAndTheActions) {
  struct Case {
    int bodyHeight;
    bool scrolls;
  } cases[] = {{120, false}, {2000, true}};
  for (const Case& c : cases) {
    auto* body = new QWidget;
    body->setMinimumHeight(c.bodyHeight);
    auto* ok = new PosButton(PosButton::Look::filled, "OK");
    auto* d = new PosStyledDialog(&window_, PosIcon::receipt, "Report", body, {ok});
    d->open();
    QApplication::processEvents();
    auto* scroll = d->card()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.scrolls) << c.bodyHeight;
    if (c.scrolls) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    // Header at the top of the card and the action inside it, wherever the body is scrolled.
    EXPECT_EQ(d->header()->mapTo(d->card(), QPoint(0, 0)).y(), 0) << c.bodyHeight;
    const QRect action(ok->mapTo(d->card(), QPoint(0, 0)), ok->size());
    EXPECT_TRUE(d->card()->rect().contains(action)) << c.bodyHeight;
    EXPECT_FALSE(scroll->isAncestorOf(ok));
    if (!c.scrolls) {
      EXPECT_EQ(d->card()->height(),
                d->header()->height() + c.bodyHeight + 36 + d->actionBar()->height());
    }
    d->reject();
  }
}

TEST_F(ChromeTest, ActionsWiderThanTheDialogStack) {
  QList<QAbstractButton*> actions;
  for (const char* t :
       {"Print the confirmation slip", "Cancel the unpaid order", "Collect the payment now"}) {
    actions << new PosButton(PosButton::Look::outlined, t);
  }
  auto* d = new PosStyledDialog(&window_, PosIcon::receipt, "Order", new QWidget, actions,
                                {.maxWidth = 420});
  d->open();
  QApplication::processEvents();
  EXPECT_TRUE(d->actionsStacked());
  EXPECT_EQ(actions[1]->y() - actions[0]->geometry().bottom() - 1, 8);
  d->reject();
  auto* wide = new PosStyledDialog(&window_, PosIcon::receipt, "Order", new QWidget,
                                   {new PosButton(PosButton::Look::filled, "OK")});
  wide->open();
  QApplication::processEvents();
  EXPECT_FALSE(wide->actionsStacked());
  wide->reject();
}

TEST_F(ChromeTest, ModePillStates) {
  int taps = 0;
  DialogModePill disabledSelected("All", PosIcon::table, true, {}, &window_);
  EXPECT_TRUE(disabledSelected.isSelected());
  EXPECT_FALSE(disabledSelected.isEnabled());
  disabledSelected.show();
  QTest::mouseClick(&disabledSelected, Qt::LeftButton);
  DialogModePill enabled(
      "Open", PosIcon::table, false, [&] { ++taps; }, &window_);
  enabled.show();
  QTest::mouseClick(&enabled, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  DialogQuickChoice none("Exact");
  EXPECT_FALSE(none.isEnabled());
}

TEST_F(ChromeTest, DecisionLayoutBreakpoint) {
  EXPECT_TRUE(PosDecisionActionLayout::isWideAt(720, 720));
  EXPECT_FALSE(PosDecisionActionLayout::isWideAt(719.9, 720));
  auto* secondary = new PosButton(PosButton::Look::outlined, "Print");
  auto* negative = new PosButton(PosButton::Look::outlined, "Reject");
  auto* positive = new PosButton(PosButton::Look::filled, "Accept");
  PosDecisionActionLayout layout(nullptr, secondary, negative, positive, 720, 6, &window_);
  layout.resize(719, layout.heightForWidth(719));
  layout.show();
  EXPECT_EQ(secondary->geometry().topLeft(), QPoint(0, 0));  // starts with the full-width action
  EXPECT_EQ(secondary->width(), 719);
  EXPECT_EQ(negative->width(), positive->width());
  EXPECT_EQ(negative->y(), positive->y());
  layout.resize(720, layout.heightForWidth(720));
  EXPECT_EQ(secondary->y(), negative->y());
  EXPECT_EQ(positive->geometry().right(), 719);
}

TEST_F(ChromeTest, LongTextsStayOnOneLineWithEllipsis) {
  const QString longText(300, 'W');
  PosDialogTotalRow row("Total due for the whole table", longText, true, &window_);
  row.resize(300, row.sizeHint().height());
  row.show();
  QApplication::processEvents();
  EXPECT_TRUE(row.valueLabel()->shownText().endsWith(QChar(0x2026)));
  EXPECT_EQ(row.valueLabel()->height(), row.valueLabel()->fontMetrics().height());
  // Outside text shows as plain text.
  PosElidedLabel markup("<b>x</b>");
  EXPECT_EQ(markup.text(), "<b>x</b>");
}

}  // namespace
}  // namespace pos
