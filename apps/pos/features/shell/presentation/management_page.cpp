/*
 * Builds the layout shared by management modules from plain Qt widgets: a header card, a row of
 * metric cards, and a main panel beside a side panel. ManagementPage takes the widgets and texts
 * it is given, places them in nested layouts in one pass during construction, and from then on
 * only resizes and paints. The header alone reacts later: it watches its title block and its tools
 * and divides its width between them anew. Colours come from the cashier skin, asked for again at
 * each paint, while label colours are fixed at construction.
 */
#include "apps/pos/features/shell/presentation/management_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// The one distance for the page's outer margin, between its three rows, between metric cards and
// between the two panels.
constexpr int kGap = 10;
constexpr QRgb kGrey = 0xFF64748B;

// The rectangle is drawn in by half a pixel on each side so that the 1-wide border falls on whole
// pixels and is not cut at the widget's edge.
void paintCard(QWidget* widget) {
  const CashierSkinTheme skin = CashierSkinTheme::of(widget);
  QPainter p(widget);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(skin.border), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

PosElidedLabel* elided(const QString& text, const QFont& font, const QColor& colour,
                       QWidget* parent) {
  auto* label = new PosElidedLabel(text, parent);
  label->setFont(font);
  label->setColor(colour);
  return label;
}

// The least width of the title block; fitTitles never goes below it, even if the toolbar then has
// to scroll.
constexpr int kTitleBlockWidth = 180;

// The header bar: a filter icon, the title block and the toolbar. The title block is 180 wide,
// and wider where the toolbar leaves room, so that a page's own title and subtitle are not cut
// beside a toolbar of two chips.
class PageHeader : public QWidget {
 public:
  using QWidget::QWidget;
  // Call this once the header's layout has its margins and the tools hold their chips, since the
  // first fit runs at once and reads both. All four parts are set together because fitTitles tests
  // only titles_ before it uses the others.
  void setParts(QWidget* titles, PosElidedLabel* title, PosElidedLabel* subtitle, QWidget* tools) {
    titles_ = titles;
    title_ = title;
    subtitle_ = subtitle;
    tools_ = tools;
    titles_->installEventFilter(this);
    tools_->installEventFilter(this);
    fitTitles();
  }

 protected:
  // Only listens: the event goes on to the base class, so the watched widget still handles its own
  // layout request.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A new text or a new chip asks its parent to lay out again.
    if ((watched == titles_ || watched == tools_) && event->type() == QEvent::LayoutRequest)
      fitTitles();
    return QWidget::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fitTitles();
  }
  void paintEvent(QPaintEvent*) override {
    paintCard(this);
    QPainter p(this);
    paintShellIcon(p, ShellIcon::filter, QRectF(14, (height() - 22) / 2.0, 22, 22),
                   QColor::fromRgba(CashierSkinTheme::of(this).primary));
  }

 private:
  // Rounded up and one pixel added, so that a fraction of a pixel does not make a text that fits
  // look too wide and get cut.
  static int textWidth(const PosElidedLabel* label) {
    return int(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(label->text()))) + 1;
  }
  // Gives the titles what the longer text needs, at most the room beside the toolbar, at least
  // 180. With margins 46 and 12, spacing 12, tools of 300 and a text of 250: a header 1000 wide
  // leaves 630, so the block gets 250; one 600 wide leaves 230, so it gets 230; one 500 wide
  // leaves 130, so it stays at 180 and the toolbar scrolls.
  void fitTitles() {
    if (!titles_) return;
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    const int spacing = layout() ? layout()->spacing() : 0;
    const int room =
        width() - margins.left() - margins.right() - spacing - tools_->sizeHint().width();
    const int needed = std::max(textWidth(title_), textWidth(subtitle_));
    const int fitted = std::max(kTitleBlockWidth, std::min(needed, room));
    // The minimum is compared as well as the width, because a layout can give the right width for
    // a moment without it being fixed. When both match, nothing is set and no further layout is
    // asked for.
    if (titles_->width() != fitted || titles_->minimumWidth() != fitted)
      titles_->setFixedWidth(fitted);
  }

  QWidget* titles_ = nullptr;
  PosElidedLabel* title_ = nullptr;
  PosElidedLabel* subtitle_ = nullptr;
  QWidget* tools_ = nullptr;
};

// Scrolls sideways with a plain wheel.
class ToolbarArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const QPoint delta = event->angleDelta();
    QScrollBar* bar = horizontalScrollBar();
    // A sideways movement wins over an upright one. Half the angle is used as pixels: one usual
    // wheel notch of 120 moves the chips by 60. The scroll bar keeps the value within its range,
    // so no check is needed at the ends.
    bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
    // Accepted even when the bar is already at its end, so the wheel does not go on to scroll
    // something around the toolbar.
    event->accept();
  }
};

// A painted toolbar button whose selected state is fixed at construction; to show another choice
// the toolbar needs a new chip. It takes no keyboard focus, so a tap leaves the focus where it
// was.
class FilterChip : public QAbstractButton {
 public:
  FilterChip(const QString& label, bool selected, QWidget* parent)
      : QAbstractButton(parent), selected_(selected) {
    setText(label);
    setFont(posFont(13, QFont::DemiBold));
    setFixedHeight(34);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // A text 50 wide gives 14 + 50 + 14 + 8 = 86, of which paintEvent fills 78. The 8 here and the 8
  // taken off there must stay equal, or the text loses its even padding.
  QSize sizeHint() const override {
    // The 8 after the chip keeps it apart from its neighbour.
    return {14 + fontMetrics().horizontalAdvance(text()) + 14 + 8, 34};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    const QColor accent = QColor::fromRgba(skin.primary);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF chip = QRectF(0, 0, width() - 8, height()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(selected_ ? accent : QColor::fromRgba(skin.border), 1));
    p.setBrush(selected_ ? accent : QColor(Qt::white));
    p.drawRoundedRect(chip, 6, 6);
    p.setPen(selected_ ? QColor(Qt::white) : QColor::fromRgba(skin.ink));
    p.drawText(chip, Qt::AlignCenter | Qt::TextSingleLine, text());
  }

 private:
  bool selected_;
};

}  // namespace

// The left margin of 62 keeps the texts clear of the icon box, which is not a child widget but
// painted by paintEvent at 12 with a width of 38. The texts are read from data_, since the
// parameter has been moved from by then.
MetricCard::MetricCard(MetricData data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
  setObjectName("metric-card");
  const CashierSkinTheme skin = CashierSkinTheme::of(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12 + 38 + 12, 10, 12, 10);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  // This stretch and the one after the label share the spare height, which keeps the two lines
  // centred beside the icon.
  column->addStretch();
  value_ = elided(data_.value, posFont(20, QFont::Black), QColor::fromRgba(skin.ink), this);
  value_->setObjectName("metric-card-value");
  column->addWidget(value_);
  label_ = elided(data_.label, posFont(12), QColor::fromRgba(kGrey), this);
  label_->setObjectName("metric-card-label");
  column->addWidget(label_);
  column->addStretch();
  row->addLayout(column, 1);
}

void MetricCard::paintEvent(QPaintEvent*) {
  paintCard(this);
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(12, (height() - 38) / 2.0, 38, 38);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(skin.softFill));
  p.drawRoundedRect(box, 8, 8);
  // The icon painter may be empty, and then only the tinted box shows. The inset of 8 leaves it a
  // square of 22 within the 38.
  if (data_.icon) data_.icon(p, box.adjusted(8, 8, -8, -8), QColor::fromRgba(skin.primary));
}

// Adding child and trailing to the layouts makes them children of the panel or its header, so they
// are deleted with it. Both may be null.
ContentPanel::ContentPanel(const QString& title, QWidget* child, QWidget* trailing, QWidget* parent)
    : QWidget(parent), header_(new QWidget(this)), child_(child) {
  setObjectName("content-panel");
  const CashierSkinTheme skin = CashierSkinTheme::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_->setObjectName("content-panel-header");
  // paintEvent reads this height to tint the band behind the title, so a change here moves both.
  header_->setFixedHeight(44);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(14, 0, 12, 0);
  row->setSpacing(8);
  title_ = elided(title, posFont(14, QFont::Black), QColor::fromRgba(skin.ink), header_);
  title_->setObjectName("content-panel-title");
  // The label shortens a title that does not fit, so the tooltip carries the whole text.
  title_->setToolTip(posPlainToolTip(title));
  row->addWidget(title_, 1);
  if (trailing) row->addWidget(trailing);
  column->addWidget(header_);
  // Without a child the stretch takes the free height and holds the header at the top.
  if (child_)
    column->addWidget(child_, 1);
  else
    column->addStretch(1);
}

// The clip lets the header's square tint follow the rounded top corners. It is lifted before the
// border is drawn, because the pen lies half outside the path and the clip would shave that half
// off.
void ContentPanel::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(card, Qt::white);
  p.save();
  p.setClipPath(card);
  p.fillRect(QRect(0, 0, width(), header_->height()), QColor::fromRgba(skin.softFill));
  p.restore();
  p.setPen(QPen(QColor::fromRgba(skin.border), 1));
  p.drawPath(card);
}

void ContentPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The body is clipped to the rounded card.
  QPainterPath card;
  // Child widgets paint over the panel and know nothing of the clip in paintEvent; only the mask
  // cuts their corners. It depends on the size, so it is built again at every resize.
  card.addRoundedRect(QRectF(rect()), 10, 10);
  setMask(QRegion(card.toFillPolygon().toPolygon()));
}

// The content is taken by value and used up here: toolbar widgets and panels become children
// through the layouts, and the metrics are moved into their cards.
ManagementPage::ManagementPage(ManagementPageContent content, QWidget* parent) : QWidget(parent) {
  setObjectName("management-page");
  const CashierSkinTheme skin = CashierSkinTheme::of(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kGap, kGap, kGap, kGap);
  column->setSpacing(kGap);

  auto* header = new PageHeader(this);
  header->setObjectName("management-page-header");
  header->setFixedHeight(58);
  auto* headerRow = new QHBoxLayout(header);
  // 46 on the left is the space for the filter icon, which PageHeader paints at 14 with a width of
  // 22, plus a gap of 10.
  headerRow->setContentsMargins(14 + 22 + 10, 0, 12, 0);
  headerRow->setSpacing(12);
  auto* titles = new QWidget(header);
  titles->setFixedWidth(kTitleBlockWidth);
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(1);
  titleColumn->addStretch();
  title_ = elided(content.title, posFont(17, QFont::Black), QColor::fromRgba(skin.ink), titles);
  title_->setObjectName("management-page-title");
  titleColumn->addWidget(title_);
  subtitle_ = elided(content.subtitle, posFont(12), QColor::fromRgba(kGrey), titles);
  subtitle_->setObjectName("management-page-subtitle");
  titleColumn->addWidget(subtitle_);
  titleColumn->addStretch();
  headerRow->addWidget(titles);
  toolbar_ = new ToolbarArea(header);
  toolbar_->setObjectName("management-page-toolbar");
  toolbar_->setFrameShape(QFrame::NoFrame);
  // Hiding the bars does not stop the scrolling: the horizontal bar keeps its range and value, and
  // ToolbarArea moves it by the wheel.
  toolbar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  toolbar_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The tools widget grows with the viewport, so the stretch at the end of its row keeps the chips
  // at the left. Once it needs more than the viewport has, it keeps its least width and scrolls.
  toolbar_->setWidgetResizable(true);
  toolbar_->setStyleSheet("QScrollArea { background: transparent; }");
  toolbar_->viewport()->setAutoFillBackground(false);
  auto* tools = new QWidget;
  tools->setStyleSheet("background: transparent;");
  auto* toolRow = new QHBoxLayout(tools);
  toolRow->setContentsMargins(0, 0, 0, 0);
  toolRow->setSpacing(0);
  for (QWidget* tool : content.toolbar) toolRow->addWidget(tool);
  toolRow->addStretch();
  toolbar_->setWidget(tools);
  headerRow->addWidget(toolbar_, 1);
  // Comes after the toolbar is filled, as the first fit measures the tools.
  header->setParts(titles, title_, subtitle_, tools);
  column->addWidget(header);

  metrics_ = new QWidget(this);
  metrics_->setObjectName("management-page-metrics");
  // The height is fixed whether or not there are metrics, so an empty list leaves a blank band of
  // 82.
  metrics_->setFixedHeight(82);
  auto* metricRow = new QHBoxLayout(metrics_);
  metricRow->setContentsMargins(0, 0, 0, 0);
  metricRow->setSpacing(kGap);
  // An equal stretch gives the cards equal shares of the row, whatever their texts need.
  for (MetricData& data : content.metrics) {
    auto* card = new MetricCard(std::move(data), metrics_);
    metricRow->addWidget(card, 1);
    cards_.append(card);
  }
  column->addWidget(metrics_);

  auto* panels = new QHBoxLayout;
  panels->setSpacing(kGap);
  // Without a main panel the stretch keeps the side panel at the right edge.
  if (content.mainPanel)
    panels->addWidget(content.mainPanel, 1);
  else
    panels->addStretch(1);
  if (content.sidePanel) {
    content.sidePanel->setFixedWidth(340);
    panels->addWidget(content.sidePanel);
  }
  column->addLayout(panels, 1);
}

QAbstractButton* filterButton(QWidget* context, const QString& label,
                              std::function<void()> onPressed, bool selected) {
  auto* chip = new FilterChip(label, selected, context);
  chip->setObjectName("filter-button");
  // The chip is also the receiver of the connection, so the action is released with the chip and
  // cannot run after it.
  if (onPressed) {
    QObject::connect(chip, &QAbstractButton::clicked, chip, [onPressed = std::move(onPressed)] {
      try {
        onPressed();
      } catch (...) {
        // A page's action may not end the program.
      }
    });
  }
  return chip;
}

}  // namespace pos

#include "moc_management_page.cpp"
