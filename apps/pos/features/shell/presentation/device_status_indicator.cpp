/*
 * Paints the device status as a tinted panel with signal bars and a battery in a row. New data
 * enters through setStatus, which hands the connection flag to the bars and the level and charging
 * flag to the battery, hides the battery together with its gap when there is none, and rebuilds
 * the tooltip. The children paint from the values they stored, so a change has to end in update()
 * to become visible.
 */
#include "apps/pos/features/shell/presentation/device_status_indicator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

#include "apps/pos/features/shell/presentation/shell_icons.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr QRgb kLitGreen = 0xFFB9FBC0;
constexpr QRgb kAmber = 0xFFFFC857;
constexpr QRgb kRed = 0xFFFF6B6B;

// No level stays no level, so a missing reading is not mistaken for 0. Otherwise 104 becomes 100
// and -3 becomes 0.
std::optional<int> clampedLevel(std::optional<int> level) {
  if (!level) return std::nullopt;
  return std::clamp(*level, 0, 100);
}

}  // namespace

PosSignalBars::PosSignalBars(QWidget* parent) : QWidget(parent) {
  setObjectName("device-status-signal");
  setFixedSize(22, 18);
}

void PosSignalBars::setConnected(bool connected) {
  if (connected == connected_) return;
  connected_ = connected;
  update();
}

QColor PosSignalBars::barColour(int index) const {
  if (connected_) return QColor::fromRgba(kLitGreen);
  // While disconnected the shortest bar is amber and the other three are white at about a third
  // opacity (82 of 255).
  if (index == 0) return QColor::fromRgba(kAmber);
  return QColor(255, 255, 255, 82);
}

void PosSignalBars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const qreal barWidth = 3.5;
  const qreal gap = 2;
  // Four bars and three gaps take 4 * 3.5 + 3 * 2 = 20, which leaves 1 pixel on either side of the
  // 22 wide widget.
  const qreal total = 4 * barWidth + 3 * gap;
  qreal x = (width() - total) / 2;
  for (int i = 0; i < 4; ++i) {
    // The heights are 5, 9, 13 and 17, so the tallest still fits the fixed height of 18.
    const qreal barHeight = 5 + 4 * i;
    p.setBrush(barColour(i));
    p.drawRoundedRect(QRectF(x, height() - barHeight, barWidth, barHeight), 1.2, 1.2);
    x += barWidth + gap;
  }
}

PosBatteryIndicator::PosBatteryIndicator(QWidget* parent) : QWidget(parent) {
  setObjectName("device-status-battery");
  setFont(posFont(13, QFont::Bold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PosBatteryIndicator::setBattery(std::optional<int> level, bool charging) {
  level_ = clampedLevel(level);
  charging_ = charging;
  updateGeometry();
  update();
}

QString PosBatteryIndicator::levelText() const {
  return level_ ? QString::number(*level_) + QLatin1Char('%') : QStringLiteral("--%");
}

QColor PosBatteryIndicator::fillColour(std::optional<int> level) {
  // Callers may pass a raw level to this static method, so it is clamped here too. The limits are
  // exclusive: 19 is red, 20 amber, 49 amber, 50 green.
  level = clampedLevel(level);
  if (!level) return QColor(255, 255, 255, 179);
  if (*level < 20) return QColor::fromRgba(kRed);
  if (*level < 50) return QColor::fromRgba(kAmber);
  return QColor::fromRgba(kLitGreen);
}

QSize PosBatteryIndicator::sizeHint() const {
  // The widest text keeps the bar from shifting as the level changes.
  const int text = fontMetrics().horizontalAdvance(QStringLiteral("100%"));
  // Body, terminal, space and text, in that order. paintEvent uses matching offsets, so the two
  // must change together.
  return {28 + 3 + 6 + text, 20};
}

void PosBatteryIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF body(0.5, (height() - 15) / 2.0 + 0.5, 27, 14);
  p.setPen(QPen(Qt::white, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(body, 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(body.right() + 0.5, body.center().y() - 4, 3, 8), 1, 1);
  const QRectF inner = body.adjusted(2, 2, -2, -2);
  // The inner area is 23 wide, so 50 % fills 11.5. Zero and a missing level both leave the body
  // empty; levelText() tells them apart.
  const qreal fraction = level_ ? *level_ / 100.0 : 0.0;
  if (fraction > 0) {
    p.setBrush(fillColour(level_));
    p.drawRoundedRect(QRectF(inner.left(), inner.top(), inner.width() * fraction, inner.height()),
                      1.5, 1.5);
  }
  if (charging_) {
    // The bolt is drawn over the fill, and save and restore keep the icon's painter settings away
    // from the text below.
    p.save();
    paintShellIcon(p, ShellIcon::bolt, body.adjusted(6, -2, -6, 2), QColor(0xFF1F2937));
    p.restore();
  }
  // The pen was switched off for the fills, and text is drawn with the pen.
  p.setPen(Qt::white);
  p.drawText(QRectF(body.right() + 3 + 6, 0, width() - body.right() - 9, height()),
             Qt::AlignLeft | Qt::AlignVCenter, levelText());
}

PosDeviceStatusIndicator::PosDeviceStatusIndicator(QWidget* parent)
    : QWidget(parent),
      bars_(new PosSignalBars(this)),
      gap_(new QWidget(this)),
      battery_(new PosBatteryIndicator(this)) {
  setObjectName("device-status-indicator");
  setFixedHeight(38);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(0);
  row->addWidget(bars_);
  // The gap is a widget and not layout spacing, so that it can be hidden along with the battery.
  gap_->setFixedWidth(9);
  row->addWidget(gap_);
  row->addWidget(battery_);
}

void PosDeviceStatusIndicator::setStatus(const QString& langCode, const DeviceStatusState& status,
                                         bool realtimeConnected) {
  bars_->setConnected(realtimeConnected);
  gap_->setVisible(status.batteryAvailable);
  battery_->setVisible(status.batteryAvailable);
  battery_->setBattery(status.batteryLevel, status.batteryCharging);
  setToolTip(tooltipText(langCode, status, realtimeConnected));
}

QString PosDeviceStatusIndicator::tooltipText(QStringView langCode, const DeviceStatusState& status,
                                              bool realtimeConnected) {
  const QString realtime =
      posT(langCode, realtimeConnected ? "top.realtime_ok" : "top.realtime_reconnecting");
  QString battery;
  if (!status.batteryAvailable) {
    battery = posT(langCode, "top.battery_unavailable");
  } else if (!status.batteryLevel) {
    battery = posT(langCode, "top.battery_loading");
  } else {
    // The status holds the level as it was read, so the tooltip clamps it the same way as the
    // battery widget and both show the same number.
    battery = posT(langCode, "top.battery", {{"level", std::clamp(*status.batteryLevel, 0, 100)}});
    if (status.batteryCharging) battery += QStringLiteral(" · ") + posT(langCode, "top.charging");
  }
  return realtime + QLatin1Char('\n') + battery;
}

void PosDeviceStatusIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 36));
  p.drawRoundedRect(rect(), 10, 10);
}

}  // namespace pos

#include "moc_device_status_indicator.cpp"
