/*
 * Checks how a platform and a size become a device class, and how that class is written as text. A
 * table of cases goes through fromSizeAndPlatform, each size also transposed. The remaining size
 * checks let the running build supply the platform, so they hold only where the tests are built
 * for Linux.
 */
#include "apps/pos/shared/platform/pos_device_capabilities.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <cmath>

namespace pos {
namespace {

using P = POSRuntimePlatform;
using C = POSDeviceClass;

TEST(POSDeviceCapabilities, ClassByPlatformAndShortestSide) {
  // The boundary is 600: on Android 599.9 gives a phone and 600 a tablet. A NaN side does not
  // count as small, so NAN by 300 is still a tablet. Windows, Linux and macOS stay desktops at the
  // sizes tried.
  const std::tuple<P, QSizeF, C> cases[] = {
      {P::windows, {320, 500}, C::desktop}, {P::linux, {100, 100}, C::desktop},
      {P::macos, {2000, 1000}, C::desktop}, {P::android, {600, 900}, C::tablet},
      {P::android, {599.9, 900}, C::phone}, {P::ios, {900, 599.9}, C::phone},
      {P::ios, {1024, 768}, C::tablet},     {P::web, {599, 1200}, C::phone},
      {P::web, {600, 1200}, C::web},        {P::unknown, {599, 800}, C::phone},
      {P::unknown, {600, 800}, C::desktop}, {P::android, {NAN, 300}, C::tablet},
      {P::web, {300, NAN}, C::web},
  };
  for (const auto& [platform, size, expected] : cases) {
    EXPECT_EQ(POSDeviceCapabilities::fromSizeAndPlatform(size, platform).deviceClass(), expected)
        << size.width() << "x" << size.height() << " " << toString(expected).toStdString();
    // Only the shortest side counts, whatever the orientation.
    EXPECT_EQ(POSDeviceCapabilities::fromSizeAndPlatform(size.transposed(), platform).deviceClass(),
              expected);
  }
}

TEST(POSDeviceCapabilities, ThisBuildIsADesktop) {
  EXPECT_EQ(POSDeviceCapabilities::currentPlatform(), P::linux);
  // The same size would be a phone on Android, so the platform decides here.
  EXPECT_EQ(POSDeviceCapabilities::fromSize({320, 480}).deviceClass(), C::desktop);
  QWidget window;
  window.resize(320, 480);
  QWidget child(&window);
  EXPECT_EQ(POSDeviceCapabilities::fromContext(&child).deviceClass(), C::desktop);
}

TEST(POSDeviceCapabilities, TextForm) {
  EXPECT_EQ(toString(C::desktop), "POSDeviceClass.desktop");
  EXPECT_EQ(toString(C::phone), "POSDeviceClass.phone");
  EXPECT_EQ(toString(C::tablet), "POSDeviceClass.tablet");
  EXPECT_EQ(toString(C::web), "POSDeviceClass.web");
}

}  // namespace
}  // namespace pos
