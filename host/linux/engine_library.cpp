#include "host/linux/engine_library.h"

#include <dlfcn.h>

namespace pos {

EngineLibrary::EngineLibrary(const std::string& path) {
  // Lazily bound: of the library's thousand-odd imported functions the first frame calls few,
  // and each is looked up on its first call rather than all of them before the window.
  handle_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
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
