// The real terminal in an X window, driven as a person drives it: controls are found by the
// widget report the loopback bundle writes into the test's folder, and reached with real
// pointer and key events (xdotool) at the reported places.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include "tests/support/test_function.h"

namespace pos::testing {

// One named widget or one row of a named item view, where it is on screen.
struct ScreenControl {
  QString name;  // the widget's object name; for a row, its view's
  QString path;  // the named widgets around it, outermost first, joined by '/'
  QString text;
  QString detail;  // of a row: what a screen reader says of it
  QRect rect;      // global
  bool enabled = true;
  bool focus = false;
  int row = -1;  // of an item view's row
};

// Picks a control: by name, and optionally by a part of its path or of its text.
struct ControlQuery {
  ControlQuery(QString name, QString within = {}, QString textPart = {}, bool row = false)
      : name(std::move(name)), within(std::move(within)), textPart(std::move(textPart)), row(row) {}
  QString name;      // ending in '*': any name that starts so
  QString within;    // a part of the path
  QString textPart;  // a part of the text
  bool row = false;  // a row of the view `name` rather than the widget
};

class TerminalScreen {
 public:
  // `display` is the X server's; `home` the terminal's own home, where its report is written.
  TerminalScreen(QString display, QString home, QString bundleDir);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // One more variable of the terminal's environment, for the next start.
  void addEnvironment(const QString& name, const QString& value) { extra_.insert(name, value); }
  // Starts the terminal and waits for its window; empty on success.
  QString start();
  // Kills it without warning (SIGKILL) and waits until it is gone.
  void kill();
  // Closes the window as a window manager would; true when the terminal exited with 0.
  bool close();
  QString errors();

  // The controls on screen now that match.
  QList<ScreenControl> all(const ControlQuery& query) const;
  // The first control that matches, once there is one (and `ready` holds for it).
  std::optional<ScreenControl> await(
      const ControlQuery& query, int timeoutMs = 20000,
      const pos::test::TestFunction<bool(const ScreenControl&)>& ready = {}) const;
  // Waits until nothing matches.
  bool awaitGone(const ControlQuery& query, int timeoutMs = 20000) const;
  // Waits for an enabled control and clicks its centre; false when there is none.
  bool click(const ControlQuery& query, int timeoutMs = 20000);
  // Clicks until `outcome` is on screen, three times at most: a tap on a control that the
  // terminal is redrawing at that moment is lost.
  bool clickUntil(const ControlQuery& query, const ControlQuery& outcome);
  bool clickAt(QPoint global);
  // Turns the mouse wheel down `steps` notches over a place, as over a scrolled list.
  bool scrollDown(QPoint global, int steps);
  // Types on the keyboard, and presses named keys ("Return", "BackSpace", "ctrl+a").
  bool type(const QString& text);
  bool key(const QString& keys);
  // The window as on screen now, and where it stands (controls' rects are global).
  QImage image() const;
  QPoint windowOrigin() const { return windowRect_.topLeft(); }
  // The window as on screen, saved as <name>.png in the screenshot folder.
  void shoot(const QString& name);
  // Everything reported now, for a failure message.
  QString reportText() const;

 private:
  QJsonObject report() const;
  bool xdotool(const QStringList& args);

  QString display_;
  QString home_;
  QString bundleDir_;
  QString reportPath_;
  QProcess process_;
  QProcessEnvironment extra_;
  unsigned long window_ = 0;
  QRect windowRect_;
};

}  // namespace pos::testing
