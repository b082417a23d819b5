#include "host/linux/host_window.h"

#include <QVBoxLayout>
#include <cstdio>

#include "host/common/printer_channel.h"
#include "host/linux/cups_spooler_backend.h"
#include "host/linux/thread_pool_executor.h"

namespace pos {

HostWindow::HostWindow(const EngineLibrary& library, HostProject project)
    : library_(library), api_(library.api()), project_(std::move(project)) {}

HostWindow::~HostWindow() { destroyEngine(); }

bool HostWindow::create(const QString& title, const QPoint& origin, const QSize& size) {
  destroyEngine();
  setWindowTitle(title);
  // Qt scales logical pixels by the screen's ratio itself.
  move(origin);
  resize(size);
  return onCreate();
}

bool HostWindow::onCreate() {
  if (api_ == nullptr) {
    std::fprintf(stderr, "Failed to create view controller.\n");
    return false;
  }
  std::vector<const char*> argv;
  for (const auto& arg : project_.arguments) argv.push_back(arg.c_str());
  const KestrinEngineProperties properties{sizeof(KestrinEngineProperties),
                                           project_.projectPath.c_str(),
                                           project_.assetsPath.c_str(),
                                           project_.icuDataPath.c_str(),
                                           project_.aotLibraryPath.c_str(),
                                           static_cast<int>(argv.size()),
                                           argv.data()};
  KestrinEngineRef engine = api_->engine_create(&properties);
  if (engine != nullptr) controller_ = api_->view_controller_create(width(), height(), engine);
  if (controller_ == nullptr) {
    if (engine != nullptr) api_->engine_destroy(engine);
    std::fprintf(stderr, "Failed to create view controller.\n");
    return false;
  }
  engine = api_->view_controller_get_engine(controller_);
  auto* view = static_cast<QWidget*>(api_->view_controller_get_view(controller_));
  if (engine == nullptr || view == nullptr) {
    destroyEngine();
    return false;
  }

  // The plugins, each under its own registrar, in this order.
  for (const auto& [name, symbol] : kKestrinPlugins) {
    if (auto registerPlugin = library_.pluginRegistration(symbol)) {
      registerPlugin(api_->engine_get_plugin_registrar(engine, name));
    }
  }

  spooler_ = std::make_unique<CupsSpoolerBackend>();
  executor_ = std::make_unique<ThreadPoolSpoolerExecutor>();
  printerChannel_ = std::make_unique<PrinterChannel>(api_, api_->engine_get_messenger(engine),
                                                     *spooler_, *executor_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view->setParent(this);
  layout->addWidget(view);
  view->setFocus();

  // Shown only once the application has drawn, so no empty window flashes up.
  api_->engine_set_next_frame_callback(engine, &HostWindow::onFirstFrame, this);
  api_->view_controller_force_redraw(controller_);
  return true;
}

void HostWindow::onFirstFrame(void* self) { static_cast<HostWindow*>(self)->show(); }

void HostWindow::destroyEngine() {
  // Pending spooler work ends before the messenger it answers on goes away.
  printerChannel_.reset();
  executor_.reset();
  spooler_.reset();
  if (controller_ != nullptr) {
    if (auto* view = static_cast<QWidget*>(api_->view_controller_get_view(controller_))) {
      view->setParent(nullptr);
    }
    api_->view_controller_destroy(controller_);
    controller_ = nullptr;
  }
}

}  // namespace pos

#include "moc_host_window.cpp"
