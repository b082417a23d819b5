// The app library (the engine with the compiled application), loaded at run
// time from the data folder beside the program.
#pragma once

#include <windows.h>

#include <string>

#include "kestrin/kestrin_embedder.h"

namespace pos {

class EngineLibrary {
 public:
  explicit EngineLibrary(const std::wstring& path);
  ~EngineLibrary();
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  // Null when the library is missing or speaks another interface version.
  const KestrinEmbedderApi* api() const { return api_; }
  // A plugin's registration function by its exported name; null when absent.
  KestrinPluginRegisterFn pluginRegistration(const char* symbol) const;

 private:
  HMODULE module_ = nullptr;
  const KestrinEmbedderApi* api_ = nullptr;
};

// The folder of the running program, without a trailing separator; empty when
// it cannot be read.
std::wstring programFolder();

}  // namespace pos
