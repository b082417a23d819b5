// The terminal's main window: the engine's view as its only child, the
// plugins and the printer channel.
#pragma once

#include <memory>

#include "host/common/host_project.h"
#include "host/common/spooler_backend.h"
#include "host/windows/engine_library.h"
#include "host/windows/win32_window.h"

namespace pos {

class PrinterChannel;
class WorkerThreadExecutor;

class KestrinWindow : public Win32Window {
 public:
  KestrinWindow(const EngineLibrary& library, HostProject project);
  ~KestrinWindow() override;

 protected:
  LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool OnCreate() override;
  void OnDestroy() override;

 private:
  bool CreateViewController(int width, int height);
  void RegisterPlugins();
  void DestroyViewController();
  static void OnFirstFrame(void* self);

  const EngineLibrary& library_;
  const KestrinEmbedderApi* api_;
  HostProject project_;
  KestrinViewControllerRef controller_ = nullptr;
  KestrinEngineRef engine_ = nullptr;  // owned by the view controller
  std::unique_ptr<SpoolerBackend> spooler_;
  std::unique_ptr<WorkerThreadExecutor> executor_;
  std::unique_ptr<PrinterChannel> printerChannel_;
};

}  // namespace pos
