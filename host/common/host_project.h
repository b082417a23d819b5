// The project a host hands to the engine, as paths relative to the host's folder.
#pragma once

#include <string>
#include <vector>

namespace pos {

struct HostProject {
  std::string projectPath;
  std::string assetsPath;
  std::string icuDataPath;
  std::string aotLibraryPath;
  std::vector<std::string> arguments;  // UTF-8, after the program name
};

}  // namespace pos
