// Looks at an X server the way a user would: which windows are on screen,
// where, and closes one as a window manager's close button does.
#pragma once

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

namespace pos::testing {

struct X11Window {
  unsigned long id = 0;
  QString title;
  QPoint position;
  QSize size;
};

class X11Probe {
 public:
  explicit X11Probe(const QString& display);
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  bool connected() const { return display_ != nullptr; }
  // Top-level windows that are mapped and viewable.
  std::vector<X11Window> visibleWindows();
  // Sends WM_DELETE_WINDOW.
  void requestClose(unsigned long window);
  // The names of the states a window asks for (_NET_WM_STATE), e.g. "_NET_WM_STATE_FULLSCREEN".
  QStringList windowStates(unsigned long window);
  // Makes the display look as if a window manager ran: its check window named on the root
  // window and on itself, as the desktop conventions have it. Nothing places windows.
  void announceWindowManager();
  // The size of the display's first screen.
  QSize screenSize();

 private:
  void* display_ = nullptr;
};

// A private X server on a display number it picks itself; stopped on destruction.
class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // Empty on success, else why the server is not there.
  QString start(QSize screen = QSize(1920, 1080));
  const QString& display() const { return display_; }

 private:
  QProcess process_;
  QString display_;
};

// The terminal's environment with a home of its own and, when given, an X display.
QProcessEnvironment terminalEnvironment(const QString& home, const QString& display = {});

}  // namespace pos::testing
