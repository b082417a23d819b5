/*
 * Implements the function table through which a host creates the engine and its view, registers
 * plugins and exchanges binary messages with the application. A host first calls engineCreate,
 * then passes the engine to viewControllerCreate, which takes ownership and builds PosAppRoot over
 * the engine's paths, arguments, plugins and messenger. Painting runs back the other way:
 * FrameWatcher sees the view paint and has the engine call the host's waiting frame callbacks. The
 * view borrows pointers into the engine, so viewControllerDestroy takes the view down first.
 */
#include "apps/pos/main/kestrin_engine.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <iostream>

#include "apps/pos/main/pos_app_main.h"
#include "apps/pos/main/pos_app_root.h"

KestrinEngine::KestrinEngine() = default;

KestrinEngine::~KestrinEngine() = default;

// Callbacks run once. The list is moved out before the calls, so a callback that asks for another
// frame adds to a fresh list and waits for the next paint instead of changing the vector under
// iteration.
void KestrinEngine::frameRendered() {
  if (nextFrameCallbacks.empty()) return;
  auto callbacks = std::move(nextFrameCallbacks);
  nextFrameCallbacks.clear();
  for (const auto& [callback, userData] : callbacks) callback(userData);
}

namespace pos {
namespace {

// Tells the engine when its view has painted. The host is called back on the
// next turn, after the paint has finished.
class FrameWatcher : public QObject {
 public:
  explicit FrameWatcher(KestrinEngine* engine) : engine_(engine) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Several paints before the timer fires give one frameRendered call, because scheduled_ stays
    // set until then. Without a waiting callback nothing is scheduled, preparePOSFirstPage
    // included.
    if (event->type() == QEvent::Paint && !engine_->nextFrameCallbacks.empty() && !scheduled_) {
      scheduled_ = true;
      QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        engine_->frameRendered();
        preparePOSFirstPage();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  KestrinEngine* engine_;
  bool scheduled_ = false;
};

// Relative paths start at the executable's directory, not the working directory: with the program
// in /opt/pos, "data/../assets" becomes /opt/pos/assets. Null gives a null string.
QString resolvePath(const char* path) {
  if (path == nullptr) return {};
  const QString text = QString::fromUtf8(path);
  if (QFileInfo(text).isAbsolute()) return QDir::cleanPath(text);
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + text);
}

KestrinEngineRef engineCreate(const KestrinEngineProperties* properties) {
  // A smaller struct lacks fields read below, so it is refused before any of them is touched; a
  // larger one is accepted.
  if (properties == nullptr || properties->struct_size < sizeof(KestrinEngineProperties)) {
    return nullptr;
  }
  auto engine = std::make_unique<KestrinEngine>();
  for (int i = 0; i < properties->entrypoint_argc; ++i) {
    // A missing argument becomes an empty string, so the argument count and positions stay as the
    // host gave them.
    const char* arg = properties->entrypoint_argv ? properties->entrypoint_argv[i] : nullptr;
    engine->arguments << QString::fromUtf8(arg ? arg : "");
  }
  if (QCoreApplication::instance() == nullptr) {
    // A host without Qt of its own: the engine brings the application object.
    static int argc = 1;
    // QApplication keeps references to argc and argv for its whole life, so they and the name they
    // point to are static.
    static char name[] = "quorvane_pos";
    static char* argv[] = {name, nullptr};
    engine->ownedApplication = std::make_unique<QApplication>(argc, argv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return nullptr;  // widgets need a QApplication
  }
  // Resolved after the application object exists, because applicationDirPath() needs one.
  engine->projectPath = resolvePath(properties->project_path);
  engine->assetsPath = resolvePath(properties->assets_path);
  return engine.release();
}

// For an engine that no view controller has taken over; once viewControllerCreate has it, the
// controller deletes it.
bool engineDestroy(KestrinEngineRef engine) {
  delete engine;
  return true;
}

KestrinMessengerRef engineGetMessenger(KestrinEngineRef engine) {
  return engine ? &engine->messenger : nullptr;
}

KestrinPluginRegistrarRef engineGetPluginRegistrar(KestrinEngineRef engine,
                                                   const char* pluginName) {
  if (engine == nullptr || pluginName == nullptr) return nullptr;
  // One registrar per name, made on first request; asking again returns the same pointer, owned by
  // the engine.
  auto& slot = engine->registrars[pluginName];
  if (!slot)
    slot = std::make_unique<KestrinPluginRegistrar>(KestrinPluginRegistrar{engine, pluginName});
  return slot.get();
}

void engineReloadSystemFonts(KestrinEngineRef engine) {
  if (engine == nullptr) return;
  // Setting the font again makes every widget re-measure its text.
  QApplication::setFont(QApplication::font());
}

void engineSetNextFrameCallback(KestrinEngineRef engine, KestrinFrameCallback callback,
                                void* userData) {
  if (engine == nullptr || callback == nullptr) return;
  engine->nextFrameCallbacks.emplace_back(callback, userData);
}

bool engineProcessExternalWindowMessage(KestrinEngineRef, void*, unsigned int, uintptr_t, intptr_t,
                                        intptr_t*) {
  // Qt's own native windows receive their messages directly; nothing is
  // taken from the host's top-level window.
  return false;
}

void resyncOutputStreams() {
  // Buffered output goes out before the streams are tied together again, and clear() drops error
  // bits that would make cout and cerr refuse further output.
  std::fflush(stdout);
  std::fflush(stderr);
  std::ios::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
}

// The monitor argument is ignored: the primary screen answers, its fraction cut off, and 96 stands
// in when there is no screen.
unsigned int getDpiForMonitor(void*) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? static_cast<unsigned int>(screen->logicalDotsPerInch()) : 96u;
}

KestrinViewControllerRef viewControllerCreate(int width, int height, KestrinEngineRef engine) {
  if (engine == nullptr) return nullptr;
  auto controller = std::make_unique<KestrinViewController>();
  // From here the controller owns the engine, so the host must not pass it to engineDestroy.
  controller->engine.reset(engine);
  preparePOSProcess(engine->assetsPath);
  PosAppEnvironment environment;
  environment.projectPath = engine->projectPath;
  environment.assetsPath = engine->assetsPath;
  environment.arguments = engine->arguments;
  environment.plugins = &engine->plugins;
  environment.messenger = &engine->messenger.impl;
  controller->view = std::make_unique<PosAppRoot>(std::move(environment));
  // A zero or negative size from the host becomes 1.
  controller->view->resize(qMax(width, 1), qMax(height, 1));
  auto watcher = std::make_unique<FrameWatcher>(engine);
  controller->view->installEventFilter(watcher.get());
  controller->frameWatcher = std::move(watcher);
  engine->view = controller->view.get();
  return controller.release();
}

void viewControllerDestroy(KestrinViewControllerRef controller) {
  if (controller == nullptr) return;
  // The view goes before the engine whose messenger its screens use.
  controller->view.reset();
  // The watcher holds a bare engine pointer, so it too goes before the controller deletes the
  // engine.
  controller->frameWatcher.reset();
  delete controller;
}

KestrinEngineRef viewControllerGetEngine(KestrinViewControllerRef controller) {
  return controller ? controller->engine.get() : nullptr;
}

// The result depends on the platform: a native window handle on Windows, the QWidget pointer
// itself elsewhere.
void* viewControllerGetView(KestrinViewControllerRef controller) {
  if (controller == nullptr || !controller->view) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(controller->view->winId());
#else
  return controller->view.get();
#endif
}

void viewControllerForceRedraw(KestrinViewControllerRef controller) {
  if (controller == nullptr || !controller->view) return;
  QWidget* view = controller->view.get();
  // The off-screen grab paints the view as well, so FrameWatcher sees it and the waiting frame
  // callbacks run although no window is shown.
  if (view->isVisible()) {
    view->update();
  } else {
    // Not on screen yet: draw off screen so the host learns that the application
    // has content to show. One pixel tells it as well as the whole view, which is
    // drawn again as soon as the window shows.
    QTimer::singleShot(0, controller->frameWatcher.get(),
                       [view] { view->grab(QRect(0, 0, 1, 1)); });
  }
}

bool messengerSend(KestrinMessengerRef messenger, const char* channel, const uint8_t* message,
                   size_t size) {
  if (messenger == nullptr || channel == nullptr) return false;
  // The bytes are copied, so the host may reuse its buffer once this returns.
  messenger->impl.send(channel, std::vector<uint8_t>(message, message + size));
  return true;
}

bool messengerSendWithReply(KestrinMessengerRef messenger, const char* channel,
                            const uint8_t* message, size_t size, KestrinBinaryReply reply,
                            void* userData) {
  if (messenger == nullptr || channel == nullptr) return false;
  messenger->impl.send(channel, std::vector<uint8_t>(message, message + size),
                       [reply, userData](std::span<const uint8_t> data) {
                         if (reply) reply(data.data(), data.size(), userData);
                       });
  return true;
}

void messengerSendResponse(KestrinMessengerRef messenger, KestrinMessageResponseHandle* handle,
                           const uint8_t* data, size_t size) {
  if (messenger == nullptr || handle == nullptr) return;
  messenger->impl.respond(handle, std::span<const uint8_t>(data, size));
}

void messengerSetCallback(KestrinMessengerRef messenger, const char* channel,
                          KestrinMessageCallback callback, void* userData) {
  if (messenger == nullptr || channel == nullptr) return;
  if (callback == nullptr) {
    messenger->impl.setHandler(channel, {});
    return;
  }
  // The handler keeps its own copy of the channel name, since the host's pointer need not outlive
  // this call.
  std::string name = channel;
  messenger->impl.setHandler(
      name, [messenger, callback, userData, name](std::span<const uint8_t> message,
                                                  KestrinMessageResponseHandle* handle) {
        // This struct lives for the duration of the callback; a host that needs the message later
        // must copy it.
        const KestrinPlatformMessage platformMessage{sizeof(KestrinPlatformMessage), name.c_str(),
                                                     message.data(), message.size(), handle};
        callback(messenger, &platformMessage, userData);
      });
}

KestrinMessengerRef pluginRegistrarGetMessenger(KestrinPluginRegistrarRef registrar) {
  return registrar ? &registrar->engine->messenger : nullptr;
}

// The entries are matched to the struct's fields by position, so their order must follow
// KestrinEmbedderApi.
const KestrinEmbedderApi kApi = {
    sizeof(KestrinEmbedderApi),
    KESTRIN_EMBEDDER_API_VERSION,
    engineCreate,
    engineDestroy,
    engineGetMessenger,
    engineGetPluginRegistrar,
    engineReloadSystemFonts,
    engineSetNextFrameCallback,
    engineProcessExternalWindowMessage,
    resyncOutputStreams,
    getDpiForMonitor,
    viewControllerCreate,
    viewControllerDestroy,
    viewControllerGetEngine,
    viewControllerGetView,
    viewControllerForceRedraw,
    messengerSend,
    messengerSendWithReply,
    messengerSendResponse,
    messengerSetCallback,
    pluginRegistrarGetMessenger,
};

}  // namespace

const KestrinEmbedderApi* kestrinEmbedderApi() { return &kApi; }

void registerKestrinPlugin(KestrinPluginRegistrarRef registrar, const char* plugin) {
  // A plugin only counts under the registrar of its own name.
  if (registrar == nullptr || registrar->name != plugin) return;
  registrar->engine->plugins.add(plugin);
}

}  // namespace pos
