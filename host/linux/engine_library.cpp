#include "host/linux/engine_library.h"

#include <dlfcn.h>

namespace pos {

EngineLibrary::EngineLibrary(const std::string& path) {
  // Bound at once: a missing function stops the start with a message, not a payment half-way.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) return;
  auto get = reinterpret_cast<KestrinGetEmbedderApiFn>(dlsym(handle_, "KestrinGetEmbedderApi"));
  if (get != nullptr) api_ = get(KESTRIN_EMBEDDER_API_VERSION);
}

EngineLibrary::~EngineLibrary() {
  // The library stays mapped: Qt may still hold metadata of its types until exit.
}

KestrinPluginRegisterFn EngineLibrary::pluginRegistration(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<KestrinPluginRegisterFn>(dlsym(handle_, symbol));
}

}  // namespace pos
