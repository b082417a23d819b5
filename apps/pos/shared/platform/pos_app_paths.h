// Where the terminal keeps its files.
#pragma once

#include <QString>

namespace pos {

// The application-support folder "quorvane_pos" (on Linux under $XDG_DATA_HOME,
// ~/.local/share by default), created on first use. Empty when it cannot be made.
QString posApplicationSupportDir();

// The user's configuration folder for the terminal ($XDG_CONFIG_HOME/quorvane_pos),
// created on first use. Empty when it cannot be made.
QString posConfigDir();

}  // namespace pos
