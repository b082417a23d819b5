#include "host/linux/host_window.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "host/common/printer_channel.h"
#include "host/linux/cups_spooler_backend.h"
#include "host/linux/thread_pool_executor.h"

namespace pos {

namespace {

// The window a property of `window` names, or 0 when it has none.
xcb_window_t windowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name) {
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 0, window, name, XCB_ATOM_WINDOW, 0, 1),
                             nullptr),
      &std::free);
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) < 4)
    return 0;
  return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// Whether a window manager runs on the X display: one that follows the desktop conventions
// names its check window on the root window and on that window itself. Other platforms
// (Wayland) always place windows through their compositor.
bool windowManagerRuns() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return true;
  xcb_connection_t* connection = x11->connection();
  static constexpr char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kCheck - 1, kCheck),
                            nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (root == nullptr) return false;
  const xcb_window_t check = windowProperty(connection, root->root, atom->atom);
  return check != 0 && windowProperty(connection, check, atom->atom) == check;
}

}  // namespace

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

void HostWindow::onFirstFrame(void* self) { static_cast<HostWindow*>(self)->showFillingScreen(); }

// A terminal fills its screen. A window manager maximises it and keeps its title bar; without
// one (a kiosk session) nobody places or frames it, so it takes the whole screen itself.
void HostWindow::showFillingScreen() {
  if (windowManagerRuns()) {
    showMaximized();
    return;
  }
  if (QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen())
    setGeometry(shown->geometry());
  showFullScreen();
}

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
