// The engine behind the embedding interface: one application instance, its
// messenger, its plugins and its view.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/platform/binary_messenger.h"
#include "apps/pos/shared/platform/plugin_registry.h"
#include "kestrin/kestrin_embedder.h"

class QApplication;

struct KestrinMessenger {
  pos::BinaryMessenger impl;
};

struct KestrinPluginRegistrar {
  KestrinEngine* engine;
  std::string name;
};

struct KestrinEngine {
  KestrinEngine();
  ~KestrinEngine();

  QString projectPath;
  QString assetsPath;
  QStringList arguments;
  // Created only when the host brought no Qt application of its own.
  std::unique_ptr<QApplication> ownedApplication;
  KestrinMessenger messenger;
  pos::PluginRegistry plugins;
  std::map<std::string, std::unique_ptr<KestrinPluginRegistrar>> registrars;
  std::vector<std::pair<KestrinFrameCallback, void*>> nextFrameCallbacks;
  QPointer<QWidget> view;

  void frameRendered();
};

struct KestrinViewController {
  std::unique_ptr<KestrinEngine> engine;
  std::unique_ptr<QWidget> view;
  std::unique_ptr<QObject> frameWatcher;
};

namespace pos {

// The function table handed to hosts.
const KestrinEmbedderApi* kestrinEmbedderApi();

// The plugin that a registration function brings in.
void registerKestrinPlugin(KestrinPluginRegistrarRef registrar, const char* plugin);

}  // namespace pos
