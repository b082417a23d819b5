// The feature gate of fiscal setup and of the local fiscal features that follow it.
#pragma once

namespace pos {

// Off until the native fiscal core ships with the terminal.
inline constexpr bool kFiscalSetupEnabled = false;

}  // namespace pos
