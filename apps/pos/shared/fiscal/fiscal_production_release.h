// Whether this build carries a reviewed production release of the native fiscal core. A constant
// of the build, never a setting: only a reviewed release may change it.
#pragma once

namespace pos {

inline constexpr bool kReviewedProductionFiscalRelease = false;

}  // namespace pos
