// The app library, loaded at run time from the bundle's data folder.
#pragma once

#include <string>

#include "kestrin/kestrin_embedder.h"

namespace pos {

class EngineLibrary {
 public:
  explicit EngineLibrary(const std::string& path);
  ~EngineLibrary();
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  // Null when the library is missing or speaks another interface version.
  const KestrinEmbedderApi* api() const { return api_; }
  // A plugin's registration function by its exported name; null when absent.
  KestrinPluginRegisterFn pluginRegistration(const char* symbol) const;

 private:
  void* handle_ = nullptr;
  const KestrinEmbedderApi* api_ = nullptr;
};

}  // namespace pos
