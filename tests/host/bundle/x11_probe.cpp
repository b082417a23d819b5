/*
 * Gives tests a private X server and a client connection to look at it and act on it. Xvfb::start
 * comes first, since the display name it stores is what the probe connects to and what
 * terminalEnvironment passes to the program. The probe then reads windows, titles and states
 * straight from the server and can play a window manager's part. Without a connection its methods
 * return empty results or do nothing, so callers check connected first.
 */
#include "tests/host/bundle/x11_probe.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pos::testing {
namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// Prefers the UTF-8 title and falls back to the older WM_NAME when that is absent, empty or of
// another type.
QString windowTitle(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  QString title;
  // The length is counted in 32-bit units, so 1024 reads at most 4096 bytes of title.
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(count));
  }
  // Stands outside the branch above because Xlib allocates a buffer even for an empty property.
  if (data) XFree(data);
  if (title.isEmpty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) title = QString::fromLocal8Bit(name);
    if (name) XFree(name);
  }
  return title;
}

}  // namespace

X11Probe::X11Probe(const QString& display) {
  display_ = XOpenDisplay(display.toLocal8Bit().constData());
}

X11Probe::~X11Probe() {
  if (display_) XCloseDisplay(dpy(display_));
}

// Lists the direct children of the root, from the bottom of the stack to the top.
std::vector<X11Window> X11Probe::visibleWindows() {
  std::vector<X11Window> out;
  if (!display_) return out;
  Display* display = dpy(display_);
  Window root = DefaultRootWindow(display);
  Window rootReturn;
  Window parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    // Leaves out windows not on screen and those that bypass the window manager, such as menus and
    // tooltips.
    if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
    int x = 0;
    int y = 0;
    Window child;
    XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
    out.push_back({children[i], windowTitle(display, children[i]), QPoint(x, y),
                   QSize(attributes.width, attributes.height)});
  }
  if (children) XFree(children);
  return out;
}

QStringList X11Probe::windowStates(unsigned long window) {
  QStringList names;
  if (!display_) return names;
  Display* display = dpy(display_);
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands back format 32 data as an array of longs, 8 bytes each on 64-bit Linux, which
    // matches Atom; the cast holds only for that format, hence the check above.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      if (name) names << QString::fromLatin1(name);
      if (name) XFree(name);
    }
  }
  if (data) XFree(data);
  return names;
}

// Follows the EWMH convention: the root names a check window, and that window names itself by the
// same property. The window belongs to this connection and goes when it closes, so the probe must
// outlive the program's need of it. Call this before starting the program, so that it finds the
// mark at startup.
void X11Probe::announceWindowManager() {
  if (!display_) return;
  Display* display = dpy(display_);
  const Window root = DefaultRootWindow(display);
  const Window check = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom name = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  for (const Window on : {root, check})
    XChangeProperty(display, on, name, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
  // Nothing after this waits for a reply, so without the flush the requests could stay in Xlib's
  // buffer.
  XFlush(display);
}

QSize X11Probe::screenSize() {
  if (!display_) return {};
  Display* display = dpy(display_);
  return {DisplayWidth(display, DefaultScreen(display)),
          DisplayHeight(display, DefaultScreen(display))};
}

// Sends the message a window manager sends for its close button, so the program closes its own
// window and can exit normally. With an empty event mask the event goes to the client that created
// the window.
void X11Probe::requestClose(unsigned long window) {
  if (!display_) return;
  Display* display = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Returns an empty text on success and otherwise the reason, which the tests show when they skip.
QString Xvfb::start(QSize screen) {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty()) return "Xvfb is not installed";
  const QString geometry = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
  // With -displayfd 1 the server picks a free display number and writes it to standard output, so
  // parallel runs do not collide.
  process_.start("Xvfb", {"-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp"});
  if (!process_.waitForStarted(5000)) return "Xvfb did not start";
  QByteArray number;
  const QDeadlineTimer deadline(10000);
  // The number may arrive in pieces, and only the newline shows it is complete: stopping at "1" of
  // "12\n" would name the wrong display. The loop also ends if the server exits or ten seconds
  // pass.
  while (!number.contains('\n') && process_.state() != QProcess::NotRunning &&
         !deadline.hasExpired()) {
    process_.waitForReadyRead(int(deadline.remainingTime()));
    number += process_.readAllStandardOutput();
  }
  const bool ready = number.contains('\n');
  if (!ready || !number.contains('\n')) return "Xvfb did not report its display";
  display_ = ":" + QString::fromLatin1(number.trimmed());
  return {};
}

// Asks the server to end, forces it after five seconds, then waits so that it is gone before the
// QProcess is destroyed.
Xvfb::~Xvfb() {
  process_.terminate();
  if (!process_.waitForFinished(5000)) process_.kill();
  process_.waitForFinished(2000);
}

// Keeps the caller's environment but moves home, data, settings and runtime folders under the
// given one, away from the user's own. An empty display leaves the platform for the caller to set,
// as a test without an X server does with "offscreen".
QProcessEnvironment terminalEnvironment(const QString& home, const QString& display) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("XDG_RUNTIME_DIR", home);
  if (!display.isEmpty()) {
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
  }
  return env;
}

}  // namespace pos::testing
