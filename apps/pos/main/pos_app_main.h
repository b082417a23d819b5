// What the process does once before its first screen: the licence texts are registered (read
// only when consulted) and the screen is kept awake. Neither can stop the start.
#pragma once

#include <QString>

namespace pos {

void preparePOSProcess(const QString& assetsPath);

}  // namespace pos
