#include "host/windows/kestrin_window.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "host/common/printer_channel.h"
#include "host/windows/winspool_spooler_backend.h"
#include "host/windows/worker_thread_executor.h"

namespace pos {
namespace {

Win32Window::DpiQuery dpiQueryOf(const KestrinEmbedderApi* api) {
  return api != nullptr ? api->get_dpi_for_monitor : nullptr;
}

}  // namespace

KestrinWindow::KestrinWindow(const EngineLibrary& library, HostProject project)
    : Win32Window(dpiQueryOf(library.api())),
      library_(library),
      api_(library.api()),
      project_(std::move(project)) {}

KestrinWindow::~KestrinWindow() {
  // The base destructor can no longer reach this class's destroy hook.
  DestroyViewController();
}

bool KestrinWindow::OnCreate() {
  if (!Win32Window::OnCreate()) return false;

  const RECT frame = GetClientArea();
  if (!CreateViewController(frame.right - frame.left, frame.bottom - frame.top)) return false;
  engine_ = api_->view_controller_get_engine(controller_);
  auto* view = static_cast<HWND>(api_->view_controller_get_view(controller_));
  if (engine_ == nullptr || view == nullptr) return false;

  RegisterPlugins();
  spooler_ = std::make_unique<WinspoolSpoolerBackend>();
  executor_ = std::make_unique<WorkerThreadExecutor>(GetHandle());
  printerChannel_ = std::make_unique<PrinterChannel>(api_, api_->engine_get_messenger(engine_),
                                                     *spooler_, *executor_);
  SetChildContent(view);

  // Shown only once the application has drawn, so no empty window flashes up;
  // the forced redraw makes sure a frame is still to come.
  api_->engine_set_next_frame_callback(engine_, &KestrinWindow::OnFirstFrame, this);
  api_->view_controller_force_redraw(controller_);
  return true;
}

bool KestrinWindow::CreateViewController(int width, int height) {
  KestrinEngineRef engine = nullptr;
  if (api_ != nullptr) {
    std::vector<const char*> argv;
    argv.reserve(project_.arguments.size());
    for (const auto& arg : project_.arguments) argv.push_back(arg.c_str());
    const KestrinEngineProperties properties{sizeof(KestrinEngineProperties),
                                             project_.projectPath.c_str(),
                                             project_.assetsPath.c_str(),
                                             project_.icuDataPath.c_str(),
                                             project_.aotLibraryPath.c_str(),
                                             static_cast<int>(argv.size()),
                                             argv.data()};
    engine = api_->engine_create(&properties);
    if (engine != nullptr) controller_ = api_->view_controller_create(width, height, engine);
  }
  if (controller_ == nullptr) {
    if (engine != nullptr) api_->engine_destroy(engine);
    std::fprintf(stderr, "Failed to create view controller.\n");
    return false;
  }
  return true;
}

void KestrinWindow::RegisterPlugins() {
  // Each under its own registrar, in this order; the plugin decides what a
  // failure means.
  for (const auto& [name, symbol] : kKestrinPlugins) {
    if (auto registerPlugin = library_.pluginRegistration(symbol)) {
      registerPlugin(api_->engine_get_plugin_registrar(engine_, name));
    }
  }
}

void KestrinWindow::OnDestroy() { DestroyViewController(); }

void KestrinWindow::DestroyViewController() {
  // The channel lets go of the messenger before the engine goes away, and
  // pending spooler work ends before the spooler it uses.
  printerChannel_.reset();
  executor_.reset();
  spooler_.reset();
  if (controller_ != nullptr) {
    api_->view_controller_destroy(controller_);
    controller_ = nullptr;
    engine_ = nullptr;
  }
}

void KestrinWindow::OnFirstFrame(void* self) { static_cast<KestrinWindow*>(self)->Show(); }

LRESULT KestrinWindow::MessageHandler(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
  if (executor_ != nullptr && executor_->handleMessage(message, wparam)) return 0;
  if (controller_ != nullptr && engine_ != nullptr) {
    intptr_t result = 0;
    if (api_->engine_process_external_window_message(engine_, window, message, wparam, lparam,
                                                     &result)) {
      return result;
    }
  }
  if (message == WM_FONTCHANGE && controller_ != nullptr && engine_ != nullptr) {
    api_->engine_reload_system_fonts(engine_);
  }
  return Win32Window::MessageHandler(window, message, wparam, lparam);
}

}  // namespace pos
