/*
 * Draws the bar's printer alert as a button that paints its own fill and icon. Each change of the
 * health controller leads to refresh, which takes one snapshot of the state, derives count,
 * severity and text from it, shows or hides the button, and asks for a new layout and a repaint.
 * Painting and sizing work from those stored values, so they agree until the next refresh. The
 * language is read there too, so a language switch shows only after another refresh.
 */
#include "apps/pos/features/shell/presentation/printer_health_indicator.h"

#include <QHBoxLayout>
#include <QPainter>

#include "apps/pos/features/shell/presentation/pos_top_navigation.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr QRgb kSevereRed = 0xFFD92D20;
constexpr QRgb kIssueAmber = 0xFFF59E0B;
constexpr int kIconSize = 20;

}  // namespace

bool posPrinterAlertSevere(const POSPrinterHealthState& state) {
  return state.allUnavailable() || state.hasActualPrintFailure();
}

QString posPrinterAlertText(QStringView langCode, const POSPrinterHealthState& state) {
  if (posPrinterAlertSevere(state))
    return posAdhocTextForLang(
        langCode, QStringLiteral("Printing unavailable"), QStringLiteral("Impresión no disponible"),
        QStringLiteral("打印不可用"), {.zhTW = QStringLiteral("列印不可用")});
  // The number leads in every language and each wording begins with its own space, so three
  // printers out give "3 printer issue".
  const QString count = QString::number(state.unreachable().size());
  return count + posAdhocTextForLang(langCode, QStringLiteral(" printer issue"),
                                     QStringLiteral(" impresora con problemas"),
                                     QStringLiteral(" 台打印机异常"),
                                     {.zhTW = QStringLiteral(" 台印表機異常")});
}

PosPrinterHealthIndicator::PosPrinterHealthIndicator(QPointer<POSPrinterHealthController> health,
                                                     bool compact,
                                                     std::function<QString()> langCode,
                                                     std::function<void()> open, QWidget* parent)
    : QAbstractButton(parent),
      health_(std::move(health)),
      compact_(compact),
      langCode_(std::move(langCode)),
      open_(std::move(open)) {
  setObjectName(compact ? "shell-printer-indicator-compact" : "shell-printer-indicator");
  setFixedHeight(40);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(posFont(12, QFont::Bold));
  auto* row = new QHBoxLayout(this);
  // The icon is painted, not laid out, so the left margin keeps its place free: 10 + 20 + 4 puts
  // the badge at x = 34. narrowWidth repeats these numbers and has to change with them.
  row->setContentsMargins(10 + kIconSize + 4, 0, 8, 0);
  badge_ = new PosNavigationCountBadge(0, false, this);
  row->addWidget(badge_);
  badge_->setVisible(compact_);
  if (open_) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (open_) open_();
    });
  } else {
    // With nothing to open, the button also stays out of the tab order.
    setFocusPolicy(Qt::NoFocus);
  }
  if (health_)
    connect(health_.data(), &POSPrinterHealthController::changed, this,
            &PosPrinterHealthIndicator::refresh);
  refresh();
}

// Text and badge count are set before updateGeometry, because sizeHint measures one or the other.
// A controller that is gone is read as a default state.
void PosPrinterHealthIndicator::refresh() {
  const POSPrinterHealthState state = health_ ? health_->state() : POSPrinterHealthState{};
  unreachable_ = static_cast<int>(state.unreachable().size());
  severe_ = posPrinterAlertSevere(state);
  text_ = posPrinterAlertText(langCode_ ? langCode_() : QStringLiteral("en"), state);
  setToolTip(text_);
  badge_->setCount(unreachable_);
  // Before the bar takes it there is no window to show it in; hidden it stays hidden there.
  const bool shown = unreachable_ > 0;
  if (parentWidget() || !shown) setVisible(shown);
  updateGeometry();
  update();
}

void PosPrinterHealthIndicator::setNarrow(bool narrow) {
  if (narrow == narrow_) return;
  narrow_ = narrow;
  badge_->setVisible(compact_ || narrow_);
  updateGeometry();
  update();
}

// The text is painted from x = 36 to 8 short of the right edge; reserving 12 there leaves 4 pixels
// spare. A text 100 wide gives 148.
int PosPrinterHealthIndicator::fullWidth() const {
  return 10 + kIconSize + 6 + fontMetrics().horizontalAdvance(text_) + 12;
}

int PosPrinterHealthIndicator::narrowWidth() const {
  return 10 + kIconSize + 4 + badge_->sizeHint().width() + 8;
}

QSize PosPrinterHealthIndicator::sizeHint() const {
  return {compact_ || narrow_ ? narrowWidth() : fullWidth(), 40};
}

void PosPrinterHealthIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so the 1 pixel border falls on whole pixels and is not cut at the edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(255, 255, 255, 128), 1));
  p.setBrush(QColor::fromRgba(severe_ ? kSevereRed : kIssueAmber));
  p.drawRoundedRect(box, 12, 12);
  paintPosIcon(p, PosIcon::printDisabled,
               QRectF(10, (height() - kIconSize) / 2.0, kIconSize, kIconSize), Qt::white);
  // Here the badge, a child widget, shows the count, and the text is left to the tooltip.
  if (compact_ || narrow_) return;
  p.setPen(Qt::white);
  p.setFont(font());
  p.drawText(QRectF(10 + kIconSize + 6, 0, width() - (10 + kIconSize + 6) - 8, height()),
             Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace pos

#include "moc_printer_health_indicator.cpp"
