// Looks at an X server the way a user would: which windows are on screen,
// where, and closes one as a window manager's close button does.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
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

 private:
  void* display_ = nullptr;
};

}  // namespace pos::testing
