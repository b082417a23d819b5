/*
 * Sorts a device into a class from the platform it was built for and the shortest side of its
 * window. The factories narrow a widget to a size, add the platform and end in classFor, which
 * holds the whole rule.
 */
#include "apps/pos/shared/platform/pos_device_capabilities.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace pos {
namespace {
constexpr double kLargeShortestSide = 600.0;
}

QString toString(POSDeviceClass deviceClass) {
  switch (deviceClass) {
    case POSDeviceClass::desktop:
      return QStringLiteral("POSDeviceClass.desktop");
    case POSDeviceClass::phone:
      return QStringLiteral("POSDeviceClass.phone");
    case POSDeviceClass::tablet:
      return QStringLiteral("POSDeviceClass.tablet");
    case POSDeviceClass::web:
      return QStringLiteral("POSDeviceClass.web");
  }
  return {};
}

POSRuntimePlatform POSDeviceCapabilities::currentPlatform() {
#if defined(Q_OS_ANDROID)
  return POSRuntimePlatform::android;
#elif defined(Q_OS_IOS)
  return POSRuntimePlatform::ios;
#elif defined(Q_OS_WIN)
  return POSRuntimePlatform::windows;
#elif defined(Q_OS_MACOS)
  return POSRuntimePlatform::macos;
#elif defined(Q_OS_LINUX)
  return POSRuntimePlatform::linux;
#elif defined(Q_OS_WASM)
  return POSRuntimePlatform::web;
#else
  return POSRuntimePlatform::unknown;
#endif
}

POSDeviceCapabilities POSDeviceCapabilities::fromContext(const QWidget* context) {
  // A default QSizeF is -1 by -1, so no widget counts as small: a phone on Android, still a
  // desktop on Linux.
  if (context == nullptr) return fromSize(QSizeF());
  const QWidget* window = context->window() ? context->window() : context;
  return fromSize(QSizeF(window->size()));
}

POSDeviceCapabilities POSDeviceCapabilities::fromSize(const QSizeF& size) {
  return fromSizeAndPlatform(size, currentPlatform());
}

POSDeviceCapabilities POSDeviceCapabilities::fromSizeAndPlatform(const QSizeF& size,
                                                                 POSRuntimePlatform platform) {
  const double w = size.width();
  const double h = size.height();
  // std::min with a NaN gives whichever argument comes first, so a NaN on either side is caught
  // before it.
  const double shortest = std::isnan(w) || std::isnan(h) ? NAN : std::min(w, h);
  return POSDeviceCapabilities(classFor(platform, shortest));
}

POSDeviceClass POSDeviceCapabilities::classFor(POSRuntimePlatform platform, double shortestSide) {
  // On Android 1280×600 is a tablet and 1280×599 a phone; desktop platforms ignore this value.
  const bool large = std::isnan(shortestSide) || shortestSide >= kLargeShortestSide;
  switch (platform) {
    case POSRuntimePlatform::windows:
    case POSRuntimePlatform::macos:
    case POSRuntimePlatform::linux:
      return POSDeviceClass::desktop;
    case POSRuntimePlatform::android:
    case POSRuntimePlatform::ios:
      return large ? POSDeviceClass::tablet : POSDeviceClass::phone;
    case POSRuntimePlatform::web:
      return large ? POSDeviceClass::web : POSDeviceClass::phone;
    case POSRuntimePlatform::unknown:
      break;
  }
  // An unknown platform is judged by size alone.
  return large ? POSDeviceClass::desktop : POSDeviceClass::phone;
}

}  // namespace pos
