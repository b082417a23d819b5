/*
 * Launches the terminal program on an X display, then reads the JSON report the program keeps in
 * its home and turns its entries into controls. Queries are polled against that report, which is
 * read afresh on each poll, and a match's global rectangle gives the point where xdotool sends
 * real input. The start has to succeed before anything else is useful, since it finds the window
 * id and rectangle that closing and screenshots rely on.
 */
#include "tests/apps/pos/road_e2e/terminal_screen.h"
#include "tests/apps/pos/shared/await_task.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "tests/apps/pos/features/auth/activation_e2e/x11_screen_grab.h"
#include "tests/host/bundle/x11_probe.h"
#include "tests/support/test_function.h"

namespace pos::testing {
namespace {

// A widget entry carries its own name and path, while a row entry carries only its view's path,
// whose last part becomes the name: "dialog/list" gives "list". Without an "enabled" key the
// control counts as enabled.
ScreenControl controlFrom(const QJsonObject& entry, bool row) {
  ScreenControl control;
  control.name = row ? entry.value("view").toString().section(u'/', -1) : entry["name"].toString();
  control.path = row ? entry.value("view").toString() : entry["path"].toString();
  control.text = entry["text"].toString();
  control.detail = entry["detail"].toString();
  control.rect =
      QRect(entry["x"].toInt(), entry["y"].toInt(), entry["w"].toInt(), entry["h"].toInt());
  control.enabled = entry.value("enabled").toBool(true);
  control.focus = entry.value("focus").toBool(false);
  control.row = row ? entry["row"].toInt() : -1;
  return control;
}

// An empty path or text part matches everything, because a string always contains the empty one.
// "payment-method-*" loses its star and matches "payment-method-2" by prefix.
bool matches(const ScreenControl& control, const ControlQuery& query) {
  const bool named = query.name.endsWith(u'*') ? control.name.startsWith(query.name.chopped(1))
                                               : control.name == query.name;
  return named && control.path.contains(query.within) && control.text.contains(query.textPart);
}

}  // namespace

TerminalScreen::TerminalScreen(QString display, QString home, QString bundleDir)
    : display_(std::move(display)),
      home_(std::move(home)),
      bundleDir_(std::move(bundleDir)),
      reportPath_(home_ + "/widget-report.json") {}

TerminalScreen::~TerminalScreen() {
  if (process_.state() != QProcess::NotRunning) kill();
}

QString TerminalScreen::start() {
  // The report of an earlier run must go first, or the wait for the file below would be satisfied
  // by stale controls.
  QFile::remove(reportPath_);
  auto env = terminalEnvironment(home_, display_);
  env.insert("QUORVANE_POS_WIDGET_REPORT", reportPath_);
  // Inserted last, so an added variable wins over the defaults, the report path included.
  env.insert(extra_);
  process_.setProcessEnvironment(env);
  process_.start(QDir(bundleDir_).filePath("quorvane_pos"), {});
  if (!process_.waitForStarted(5000)) return "the terminal did not start";
  // Under load the server may turn a connection away for a moment (a killed terminal's is
  // still being torn down): ask again within a bounded wait.
  std::unique_ptr<X11Probe> probe;
  const bool connected = pos::test::waitUntil(
      [&] {
        probe = std::make_unique<X11Probe>(display_);
        return probe->connected();
      },
      10000);
  if (!connected) return "no X display";
  X11Probe& x11 = *probe;
  const bool shown = pos::test::waitUntil(
      [&] {
        for (const auto& w : x11.visibleWindows())
          if (w.title == "Quorvane POS") {
            window_ = w.id;
            windowRect_ = QRect(w.position, w.size);
          }
        // An exited process ends the wait too, so a crash at startup is reported with its error
        // output at once instead of after 30 seconds.
        return window_ != 0 || process_.state() == QProcess::NotRunning;
      },
      30000);
  if (!shown || window_ == 0) return "no terminal window: " + errors();
  if (!pos::test::waitUntil([&] { return QFile::exists(reportPath_); }, 30000))
    return "no widget report";
  return {};
}

void TerminalScreen::kill() {
  process_.kill();
  process_.waitForFinished(10000);
  window_ = 0;
}

// A terminal that outlasts the 15 seconds gives false and keeps running; the destructor kills it
// at the latest.
bool TerminalScreen::close() {
  X11Probe x11(display_);
  x11.requestClose(window_);
  const bool exited = process_.waitForFinished(15000);
  window_ = 0;
  return exited && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

// Reading drains the buffer, so a second call returns only what was written since the first.
QString TerminalScreen::errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

// A file that is absent or does not parse yields an empty object, hence no controls, and a polling
// caller simply reads again.
QJsonObject TerminalScreen::report() const {
  QFile file(reportPath_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

QString TerminalScreen::reportText() const {
  QStringList lines;
  const QJsonObject now = report();
  for (const bool row : {false, true})
    for (const QJsonValue& entry : now[row ? "items" : "widgets"].toArray()) {
      const ScreenControl c = controlFrom(entry.toObject(), row);
      lines << QStringLiteral("%1%2 \"%3\" at %4,%5 %6x%7%8")
                   .arg(c.name, row ? QStringLiteral(" row %1").arg(c.row) : QString(),
                        c.text.left(40))
                   .arg(c.rect.x())
                   .arg(c.rect.y())
                   .arg(c.rect.width())
                   .arg(c.rect.height())
                   .arg(c.enabled ? "" : " disabled");
    }
  return "on screen:\n" + lines.join(u'\n');
}

QList<ScreenControl> TerminalScreen::all(const ControlQuery& query) const {
  QList<ScreenControl> found;
  const QJsonObject now = report();
  for (const QJsonValue& entry : now[query.row ? "items" : "widgets"].toArray()) {
    const ScreenControl control = controlFrom(entry.toObject(), query.row);
    if (matches(control, query)) found << control;
  }
  return found;
}

std::optional<ScreenControl> TerminalScreen::await(
    const ControlQuery& query, int timeoutMs,
    const pos::test::TestFunction<bool(const ScreenControl&)>& ready) const {
  std::optional<ScreenControl> found;
  // The wait's own result can be dropped, as an empty optional already tells of the timeout.
  static_cast<void>(pos::test::waitUntil(
      [&] {
        for (const ScreenControl& control : all(query))
          if (!ready || ready(control)) {
            found = control;
            return true;
          }
        return false;
      },
      timeoutMs));
  return found;
}

bool TerminalScreen::awaitGone(const ControlQuery& query, int timeoutMs) const {
  return pos::test::waitUntil([&] { return all(query).isEmpty(); }, timeoutMs);
}

bool TerminalScreen::click(const ControlQuery& query, int timeoutMs) {
  // A disabled or zero-sized control is waited on rather than clicked, since its centre would take
  // no useful tap.
  const auto control = await(query, timeoutMs,
                             [](const ScreenControl& c) { return c.enabled && !c.rect.isEmpty(); });
  return control && clickAt(control->rect.center());
}

// The outcome is looked for only after a click, so one already on screen still costs a click. Each
// attempt may wait 20 seconds for the control and 5 for the outcome.
bool TerminalScreen::clickUntil(const ControlQuery& query, const ControlQuery& outcome) {
  for (int attempt = 0; attempt < 3; ++attempt)
    if (click(query) && await(outcome, 5000)) return true;
  return false;
}

bool TerminalScreen::clickAt(QPoint global) {
  return xdotool(
      {"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

// X reports a wheel notch down as button 5. At 40 ms apart, about 250 notches would use up the 10
// seconds xdotool is given.
bool TerminalScreen::scrollDown(QPoint global, int steps) {
  return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click",
                  "--repeat", QString::number(steps), "--delay", "40", "5"});
}

bool TerminalScreen::type(const QString& text) { return xdotool({"type", "--delay", "30", text}); }

bool TerminalScreen::key(const QString& keys) { return xdotool({"key", keys}); }

// True means that the tool exited with 0 in time, not that the terminal has reacted; callers wait
// for the effect on screen.
bool TerminalScreen::xdotool(const QStringList& args) {
  QProcess tool;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display_);
  tool.setProcessEnvironment(env);
  tool.start("xdotool", args);
  return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
         tool.exitCode() == 0;
}

// Uses the rectangle found at start, so the window has to stay where it was then.
QImage TerminalScreen::image() const {
  return grabX11Window(display_, windowRect_.topLeft(), windowRect_.size());
}

void TerminalScreen::shoot(const QString& name) {
  const QString dir = QStringLiteral(POS_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  image().save(dir + "/" + name + ".png");
}

}  // namespace pos::testing
