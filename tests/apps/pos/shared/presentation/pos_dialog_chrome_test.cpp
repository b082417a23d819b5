/*
 * Opens styled dialogs and their action, pill and total-row widgets on a real 1280x720 window,
 * then checks geometry, visibility and painted pixels. Each test gets a fresh window from the
 * fixture, opens a dialog and runs the event loop so that layout and painting have settled before
 * it measures. Positions are compared after mapping into the card, and colours are read from a
 * grab of the dialog. The barrier test works out its expected colours by repeating the dimming
 * arithmetic, so a change of the barrier's black has to be made here too.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

class ChromeTest : public ::testing::Test {
 protected:
  // The size is the base for numbers in the tests, such as the 648 height limit and the sampled
  // points. The French scope is what makes the close button's tooltip "Fermer".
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
  // 90% of the 720 high window is 648. The body asks for at least 2000, so the card meets this
  // only by limiting itself.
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
    // Going to the far end makes the checks below meaningful: a header inside the scrolled area
    // would now have a negative y.
    if (c.scrolls) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    // Header at the top of the card and the action inside it, wherever the body is scrolled.
    EXPECT_EQ(d->header()->mapTo(d->card(), QPoint(0, 0)).y(), 0) << c.bodyHeight;
    const QRect action(ok->mapTo(d->card(), QPoint(0, 0)), ok->size());
    EXPECT_TRUE(d->card()->rect().contains(action)) << c.bodyHeight;
    EXPECT_FALSE(scroll->isAncestorOf(ok));
    if (!c.scrolls) {
      // Without scrolling the card is exactly its parts: header, the 120 high body, 36 more pixels
      // and the action bar. In the scrolling case the height limit cuts this sum.
      EXPECT_EQ(d->card()->height(),
                d->header()->height() + c.bodyHeight + 36 + d->actionBar()->height());
    }
    d->reject();
  }
}

// Paints one colour over its whole area.
class Swatch : public QWidget {
 public:
  explicit Swatch(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {}
  // update() only schedules a repaint, so the new colour appears once the event loop has run; a
  // caller has to wait for it.
  void setColour(QColor colour) {
    colour_ = colour;
    update();
  }

 protected:
  // The temporary painter lives until the end of the statement, so painting has ended before the
  // handler returns.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

 private:
  QColor colour_;
};

// What the barrier makes of a colour of the window behind: 0x8A black over it.
QRgb dimmed(QRgb behind) {
  // 0x8A is 138, which leaves 117/255 of the colour; adding 127 rounds to the nearest value. A
  // channel of 192 becomes (192 * 117 + 127) / 255 = 88, and white becomes 117.
  const auto channel = [](int c) { return (c * (255 - 0x8A) + 127) / 255; };
  return qRgb(channel(qRed(behind)), channel(qGreen(behind)), channel(qBlue(behind)));
}

// Allows each channel to be off by 2 for rounding in the painting. Only the alpha of `a` is
// checked, so the grabbed pixel goes first and the expected colour second.
bool near(QRgb a, QRgb b) {
  return qAbs(qRed(a) - qRed(b)) <= 2 && qAbs(qGreen(a) - qGreen(b)) <= 2 &&
         qAbs(qBlue(a) - qBlue(b)) <= 2 && qAlpha(a) == 255;
}

// Without a compositor a translucent window is drawn black: the surface is opaque and
// paints the window behind it, dimmed, and keeps doing so while that window changes.
TEST_F(ChromeTest, TheBarrierShowsTheWindowBehindDimmedWithoutACompositor) {
  // Two colours that meet at x = 640 show that the barrier paints the right part of the window,
  // which one flat colour could not.
  auto* left = new Swatch(QColor(0xFF2060C0), &window_);
  left->setGeometry(0, 0, 640, 720);
  auto* right = new Swatch(QColor(0xFFF0A000), &window_);
  right->setGeometry(640, 0, 640, 720);
  left->show();
  right->show();
  auto* d =
      new PosStyledDialog(&window_, PosIcon::receipt, "Report", new QWidget, {}, {.maxWidth = 400});
  d->open();
  QApplication::processEvents();
  EXPECT_FALSE(d->testAttribute(Qt::WA_TranslucentBackground));
  const QRect card = d->card()->geometry();
  ASSERT_TRUE(card.isValid());
  // Takes a new grab at each call, so a polling caller sees the current painting. The conversion
  // gives every pixel the same ARGB layout, including the alpha that near() reads.
  const auto pixel = [&](QPoint at) {
    return d->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(at);
  };
  struct Case {
    QPoint at;
    QRgb behind;
  } cases[] = {{{20, 20}, 0xFF2060C0}, {{20, 700}, 0xFF2060C0}, {{1260, 360}, 0xFFF0A000}};
  for (const Case& c : cases) {
    ASSERT_FALSE(card.contains(c.at));
    EXPECT_TRUE(near(pixel(c.at), dimmed(c.behind)))
        << c.at.x() << "," << c.at.y() << ": " << std::hex << pixel(c.at);
  }
  // The card itself is white, not dimmed.
  EXPECT_TRUE(near(pixel(card.center() + QPoint(0, card.height() / 4)), 0xFFFFFFFF));

  // The window behind changes while the dialog is open: the barrier follows.
  right->setColour(QColor(0xFF10A050));
  // The repaint of the swatch is only scheduled at this point, so the pixel is polled until the
  // barrier has caught up.
  EXPECT_TRUE(pos::test::waitUntil([&] {
    return near(pixel({1260, 360}), dimmed(0xFF10A050));
  })) << std::hex
      << pixel({1260, 360});

  // A dialog over the dialog shows the first one's card, dimmed once more.
  auto* inner =
      new PosStyledDialog(d->card(), PosIcon::receipt, "Tip", new QWidget, {}, {.maxWidth = 200});
  inner->open();
  QApplication::processEvents();
  // A point 4 pixels inside the lower left corner of the outer card; the assertion below makes
  // sure the inner card does not cover it.
  const QPoint outerCard = card.topLeft() + QPoint(4, card.height() - 4);
  ASSERT_FALSE(inner->card()->geometry().contains(outerCard));
  const QRgb innerPixel =
      inner->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(outerCard);
  EXPECT_TRUE(near(innerPixel, dimmed(0xFFFFFFFF))) << std::hex << innerPixel;
  // Outside both cards the window is dimmed twice: a blue channel of 192 goes to 88 and then to
  // 40.
  EXPECT_TRUE(near(inner->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(20, 20),
                   dimmed(dimmed(0xFF2060C0))));
  inner->reject();
  d->reject();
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
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1. With a button at y 0
  // and 40 high, bottom is 39 and the next one at 48 gives a gap of 8.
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
  // An empty handler disables the pill but leaves its selected state alone. The pills are locals
  // with a parent: they go before the fixture's window does and leave its child list, so nothing
  // is deleted twice.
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
  // The breakpoint itself counts as wide, and the width is compared with its fraction: 719.9 is
  // not rounded up to 720.
  EXPECT_TRUE(PosDecisionActionLayout::isWideAt(720, 720));
  EXPECT_FALSE(PosDecisionActionLayout::isWideAt(719.9, 720));
  auto* secondary = new PosButton(PosButton::Look::outlined, "Print");
  auto* negative = new PosButton(PosButton::Look::outlined, "Reject");
  auto* positive = new PosButton(PosButton::Look::filled, "Accept");
  // The first action is absent here, so in the narrow form the secondary one takes the top row
  // alone and the other two share the row below.
  PosDecisionActionLayout layout(nullptr, secondary, negative, positive, 720, 6, &window_);
  layout.resize(719, layout.heightForWidth(719));
  layout.show();
  EXPECT_EQ(secondary->geometry().topLeft(), QPoint(0, 0));  // starts with the full-width action
  EXPECT_EQ(secondary->width(), 719);
  EXPECT_EQ(negative->width(), positive->width());
  EXPECT_EQ(negative->y(), positive->y());
  // One pixel more reaches the breakpoint and all three share a row. The last pixel column of a
  // 720 wide layout is 719.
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
  // 300 wide letters cannot fit in a 300 pixel row, so the shown text must end in the ellipsis
  // character U+2026. The height check below rules out wrapping to a second line.
  EXPECT_TRUE(row.valueLabel()->shownText().endsWith(QChar(0x2026)));
  EXPECT_EQ(row.valueLabel()->height(), row.valueLabel()->fontMetrics().height());
  // Outside text shows as plain text.
  PosElidedLabel markup("<b>x</b>");
  EXPECT_EQ(markup.text(), "<b>x</b>");
}

}  // namespace
}  // namespace pos
