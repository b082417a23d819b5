// The native plugins the host registered with this engine, in registration order.
#pragma once

#include <string>
#include <vector>

namespace pos {

class PluginRegistry {
 public:
  void add(const std::string& name) {
    if (!has(name)) names_.push_back(name);
  }
  bool has(const std::string& name) const {
    for (const auto& n : names_)
      if (n == name) return true;
    return false;
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace pos
