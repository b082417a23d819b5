// The terminal's host program on Windows.
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/common/host_project.h"
#include "host/windows/engine_library.h"
#include "host/windows/kestrin_window.h"
#include "host/windows/utf_conversion.h"

namespace {

// A console only where someone can read it: the one the program was started
// from, or a new one when a debugger is attached.
void openConsole(const KestrinEmbedderApi* api) {
  if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
  AllocConsole();
  FILE* stream = nullptr;
  if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  if (api != nullptr) api->resync_output_streams();
}

// The arguments after the program name as UTF-8; one that cannot be
// converted becomes empty.
std::vector<std::string> commandLineArguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return {};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(pos::utf8FromUtf16(argv[i]).value_or(std::string()));
  }
  LocalFree(argv);
  return arguments;
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // The app library is both the engine and the compiled application.
  // Only ever from beside the program: without its folder nothing is loaded.
  const std::wstring folder = pos::programFolder();
  const pos::EngineLibrary library(folder.empty() ? std::wstring() : folder + L"\\data\\app.dll");

  openConsole(library.api());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // Relative to the program's folder, where the engine resolves them.
  pos::HostProject project{"data", "data\\kestrin_assets", "data\\icudtl.dat", "data\\app.dll",
                           commandLineArguments()};
  auto window = std::make_unique<pos::KestrinWindow>(library, std::move(project));
  if (!window->Create(L"Quorvane POS", {10, 10}, {1280, 720})) {
    window.reset();
    return 1;
  }
  window->SetQuitOnClose(true);

  MSG message;
  // GetMessageW answers -1 on failure; that ends the loop too.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  window.reset();
  return 0;
}
