// The class of the device, for screens that lay out differently on a small handheld.
#pragma once

#include <QSizeF>
#include <QString>

class QWidget;

// moc's preprocessor takes the compiler's predefined `linux` macro along; the platform name
// below must stay a plain name for it.
#ifdef Q_MOC_RUN
#undef linux
#endif

namespace pos {

enum class POSRuntimePlatform { android, ios, windows, macos, linux, web, unknown };

enum class POSDeviceClass { desktop, phone, tablet, web };

// "POSDeviceClass." + the value's name.
QString toString(POSDeviceClass deviceClass);

class POSDeviceCapabilities {
 public:
  explicit POSDeviceCapabilities(POSDeviceClass deviceClass) : deviceClass_(deviceClass) {}

  POSDeviceClass deviceClass() const { return deviceClass_; }

  static POSRuntimePlatform currentPlatform();
  // From the size of the widget's window (the widget itself when it has none).
  static POSDeviceCapabilities fromContext(const QWidget* context);
  static POSDeviceCapabilities fromSize(const QSizeF& size);
  static POSDeviceCapabilities fromSizeAndPlatform(const QSizeF& size, POSRuntimePlatform platform);

  friend bool operator==(const POSDeviceCapabilities&, const POSDeviceCapabilities&) = default;

 private:
  // Large means a shortest side of 600 logical pixels or more; a side that is not a number
  // counts as large.
  static POSDeviceClass classFor(POSRuntimePlatform platform, double shortestSide);

  POSDeviceClass deviceClass_;
};

}  // namespace pos
