#include "host/windows/engine_library.h"

namespace pos {
namespace {

// GetProcAddress hands out a generic function pointer; going through
// void (*)() keeps the conversion to the real type explicit.
template <typename Fn>
Fn symbolAs(HMODULE module, const char* name) {
  const FARPROC proc = GetProcAddress(module, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

EngineLibrary::EngineLibrary(const std::wstring& path) {
  // An absolute path, and the library's own folder searched for the libraries
  // it needs in turn, so nothing is picked up from the current directory.
  if (path.empty()) return;
  module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module_ == nullptr) return;
  if (auto get = symbolAs<KestrinGetEmbedderApiFn>(module_, "KestrinGetEmbedderApi")) {
    api_ = get(KESTRIN_EMBEDDER_API_VERSION);
  }
}

EngineLibrary::~EngineLibrary() {
  // The library stays loaded: the engine's runtime may still run exit-time
  // clean-up of its own.
}

KestrinPluginRegisterFn EngineLibrary::pluginRegistration(const char* symbol) const {
  if (module_ == nullptr) return nullptr;
  return symbolAs<KestrinPluginRegisterFn>(module_, symbol);
}

std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return {};
    if (length < size) {
      path.resize(length);
      break;
    }
    // Truncated: long paths need a bigger buffer.
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace pos
