// The terminal's host program on Linux.
#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QDir>
#include <thread>

#include "embedding/channels/standard_codec.h"
#include "host/linux/engine_library.h"
#include "host/linux/host_window.h"

int main(int argc, char** argv) {
  // Fontconfig reads its configuration and every font cache on first use, which would be on
  // this thread when the first page lays out its text; it does so meanwhile on its own.
  // Fontconfig is thread-safe, and Qt later finds it set up. Joined when main returns.
  const std::jthread fontSetUp([] { FcInit(); });

  // The application gets the arguments after the program name as UTF-8; one
  // that is not valid UTF-8 becomes empty. Taken before Qt removes its own.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    arguments.push_back(pos::standard_codec::isValidUtf8(arg) ? arg : std::string());
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName("quorvane_pos");
  const QString dir = QCoreApplication::applicationDirPath();
  const std::string data = QDir(dir).filePath("data").toStdString();

  pos::HostProject project{data, data + "/kestrin_assets", data + "/icudtl.dat",
                           data + "/libapp.so", std::move(arguments)};
  pos::EngineLibrary library(project.aotLibraryPath);
  auto window = std::make_unique<pos::HostWindow>(library, project);
  if (!window->create("Quorvane POS", QPoint(10, 10), QSize(1280, 720))) {
    window.reset();
    return 1;
  }
  application.exec();
  window.reset();
  return 0;
}
