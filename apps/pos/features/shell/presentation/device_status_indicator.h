// The top bar's device status: four signal bars for the realtime channel and the battery.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

#include "apps/pos/features/shell/application/device_status_controller.h"

namespace pos {

class PosSignalBars : public QWidget {
  Q_OBJECT
 public:
  explicit PosSignalBars(QWidget* parent = nullptr);
  void setConnected(bool connected);
  bool connected() const { return connected_; }
  // The colour of the bar at `index` (0 the shortest).
  QColor barColour(int index) const;
  QSize sizeHint() const override { return {22, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool connected_ = false;
};

class PosBatteryIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit PosBatteryIndicator(QWidget* parent = nullptr);
  void setBattery(std::optional<int> level, bool charging);
  // "57%", or "--%" before any reading.
  QString levelText() const;
  bool charging() const { return charging_; }
  // White at 70 % without a level, red below 20, amber below 50, green from 50.
  static QColor fillColour(std::optional<int> level);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<int> level_;
  bool charging_ = false;
};

class PosDeviceStatusIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit PosDeviceStatusIndicator(QWidget* parent = nullptr);
  void setStatus(const QString& langCode, const DeviceStatusState& status, bool realtimeConnected);
  PosSignalBars* signalBars() const { return bars_; }
  PosBatteryIndicator* battery() const { return battery_; }

  // Two lines: the realtime channel, then the battery.
  static QString tooltipText(QStringView langCode, const DeviceStatusState& status,
                             bool realtimeConnected);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PosSignalBars* bars_;
  QWidget* gap_;
  PosBatteryIndicator* battery_;
};

}  // namespace pos
