// The method channel of the native fiscal core (standard method codec), shared by the core
// service, its clock and the native identity stores.
#pragma once

namespace pos {

inline constexpr const char* kPosFiscalCoreChannel = "quorvane_pos/fiscal_core";

}  // namespace pos
