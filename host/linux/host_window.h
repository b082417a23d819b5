// The terminal's one top-level window on Linux, holding the engine's view.
#pragma once

#include <QWidget>
#include <memory>

#include "host/common/host_project.h"
#include "host/linux/engine_library.h"

namespace pos {

class PrinterChannel;
class SpoolerBackend;
class SpoolerExecutor;

class HostWindow : public QWidget {
  Q_OBJECT
 public:
  HostWindow(const EngineLibrary& library, HostProject project);
  ~HostWindow() override;

  // Creates the window hidden and sets up its content; it shows itself on the
  // application's first frame. False when the engine or its view cannot be made.
  bool create(const QString& title, const QPoint& origin, const QSize& size);

 private:
  bool onCreate();
  void destroyEngine();
  static void onFirstFrame(void* self);
  void showFillingScreen();

  const EngineLibrary& library_;
  const KestrinEmbedderApi* api_;
  HostProject project_;
  KestrinViewControllerRef controller_ = nullptr;
  std::unique_ptr<SpoolerBackend> spooler_;
  std::unique_ptr<SpoolerExecutor> executor_;
  std::unique_ptr<PrinterChannel> printerChannel_;
};

}  // namespace pos
