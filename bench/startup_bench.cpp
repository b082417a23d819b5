// Start-up of the bundle as a user sees it, on a private X server, median of 10 runs each:
// - process start to first frame: the time until the shipped bundle's window is viewable;
// - process start to a usable login page: the loopback bundle on a paired terminal, until its
//   login page shows an enabled staff number field (told by the widget report of that bundle),
//   once with nothing answering on the service's port and once with the service double there.
// Each figure also gives the terminal's CPU time up to that moment (all its threads), which a
// loaded machine changes far less than the wall time, and its ratio to the goal.
// `startup_bench --baseline <bundle folder>` times another build's shipped bundle to its first
// frame in the same run, each of its runs next to one of this build's, and gives the ratio;
// `--baseline-loopback <bundle folder>` does the same with another build's loopback bundle for
// the login page.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/host/bundle/x11_probe.h"
#include "tools/service_double/pos_service_double.h"

namespace {

constexpr int kRuns = 10;

double monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The CPU time of every thread of the process so far, in milliseconds.
double processCpuMs(qint64 pid) {
  double total = 0;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    total += stat.readAll().split(' ').value(0).toDouble() / 1e6;
  }
  return total;
}

struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
};

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* what, const std::vector<Sample>& samples, double goalMs) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (const Sample& s : samples) {
    wall.push_back(s.wallMs);
    cpu.push_back(s.cpuMs);
  }
  const double median = medianOf(wall);
  std::printf(
      "%-44s median %6.1f ms (min %6.1f, max %6.1f; CPU median %6.1f ms), %d runs; "
      "%.2fx of the %.0f ms goal\n",
      what, median, *std::min_element(wall.begin(), wall.end()),
      *std::max_element(wall.begin(), wall.end()), medianOf(cpu), int(samples.size()),
      median / goalMs, goalMs);
}

void reportRatio(const std::vector<Sample>& runs, const std::vector<Sample>& baselineRuns) {
  const auto median = [](const std::vector<Sample>& samples, bool cpu) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(cpu ? s.cpuMs : s.wallMs);
    return medianOf(values);
  };
  std::printf("this build against the baseline: wall %.2fx, CPU %.2fx\n",
              median(runs, false) / median(baselineRuns, false),
              median(runs, true) / median(baselineRuns, true));
}

// The bundle folder given after `option`, empty without the option; nullopt when the folder
// holds no bundle.
std::optional<QString> bundleArgument(const QStringList& args, const QString& option) {
  const qsizetype at = args.indexOf(option);
  if (at <= 0) return QString();
  const QString dir = args.value(at + 1);
  if (!QFile::exists(QDir(dir).filePath("quorvane_pos"))) {
    std::fprintf(stderr, "no bundle in %s\n", qPrintable(dir));
    return std::nullopt;
  }
  return dir;
}

// A paired terminal in `home`, as the loopback bundle finds it: the double's terminal and its
// credential, no staff session.
bool seedPairedTerminal(const QString& home, const QString& baseUrl) {
  const QString dataDir = home + "/data/quorvane_pos";
  const QString configDir = home + "/config/quorvane_pos";
  if (!QDir().mkpath(dataDir) || !QDir().mkpath(configDir)) return false;
  using pos::PosServiceDouble;
  const auto pref = [](const char* name) {
    return QStringLiteral("quorvane.pos.session.") + QLatin1String(name);
  };
  pos::SharedPreferencesPOSStore prefs(dataDir + "/pos_preferences.json");
  pos::PosFileSecureStore::Options options;
  options.storePath = dataDir + "/secure_store.bin";
  options.keyPath = configDir + "/secure_store.key";
  pos::PosFileSecureStore secrets(options);
  try {
    pos::test::awaitTask(prefs.setString(pref("base_url"), baseUrl + "/"));
    pos::test::awaitTask(prefs.setInt(pref("terminal_id"), PosServiceDouble::kTerminalId));
    pos::test::awaitTask(prefs.setInt(pref("restaurant_id"), PosServiceDouble::kRestaurantId));
    pos::test::awaitTask(prefs.setString(pref("restaurant_name"), "Bench restaurant"));
    pos::test::awaitTask(prefs.setString(pref("login_id"), "cashier@example.com"));
    pos::test::awaitTask(secrets.write(QStringLiteral("quorvane.pos.session.secure.terminal_token"),
                                       QString::fromLatin1(PosServiceDouble::kTerminalToken)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "could not seed the paired terminal: %s\n", error.what());
    return false;
  }
  return true;
}

// The monotonic time of the first widget report in which the login page's staff number field
// is shown and enabled; none while there is none.
std::optional<double> loginReadyAt(const QString& reportPath) {
  QFile file(reportPath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  for (const QJsonValue& widget : root.value("widgets").toArray()) {
    const QJsonObject w = widget.toObject();
    if (w.value("name").toString() == QLatin1String("pos-login-staff-number") &&
        w.value("enabled").toBool())
      return root.value("at_ms").toDouble();
  }
  return std::nullopt;
}

class Bench {
 public:
  explicit Bench(QString display) : x11_(std::make_unique<pos::testing::X11Probe>(display)) {
    display_ = std::move(display);
  }

  // A shipped bundle until its window is viewable.
  std::optional<Sample> firstFrame(const QString& home, const QString& bundleDir) {
    QProcess terminal;
    terminal.setProcessEnvironment(pos::testing::terminalEnvironment(home, display_));
    const double start = monotonicMs();
    terminal.start(QDir(bundleDir).filePath("quorvane_pos"), {});
    std::optional<Sample> sample;
    unsigned long window = 0;
    while (window == 0 && monotonicMs() - start < 30000) {
      for (const auto& w : x11_->visibleWindows())
        if (w.title == "Quorvane POS") window = w.id;
      if (window == 0) QThread::usleep(200);
    }
    if (window != 0) sample = Sample{monotonicMs() - start, processCpuMs(terminal.processId())};
    close(terminal, window);
    return sample;
  }

  // A loopback bundle until its login page is usable.
  std::optional<Sample> loginPage(const QString& home, const QString& bundleDir) {
    const QString reportPath = home + "/widget-report.json";
    QFile::remove(reportPath);
    QProcess terminal;
    auto env = pos::testing::terminalEnvironment(home, display_);
    env.insert("QUORVANE_POS_WIDGET_REPORT", reportPath);
    terminal.setProcessEnvironment(env);
    const double start = monotonicMs();
    terminal.start(QDir(bundleDir).filePath("quorvane_pos"), {});
    std::optional<Sample> sample;
    while (!sample && monotonicMs() - start < 30000) {
      if (const auto at = loginReadyAt(reportPath))
        sample = Sample{*at - start, processCpuMs(terminal.processId())};
      else
        QThread::usleep(200);
    }
    unsigned long window = 0;
    for (const auto& w : x11_->visibleWindows())
      if (w.title == "Quorvane POS") window = w.id;
    close(terminal, window);
    return sample;
  }

  void release() { x11_.reset(); }

 private:
  void close(QProcess& terminal, unsigned long window) {
    if (window != 0) x11_->requestClose(window);
    if (!terminal.waitForFinished(10000)) {
      terminal.kill();
      terminal.waitForFinished(5000);
    }
  }

  QString display_;
  std::unique_ptr<pos::testing::X11Probe> x11_;
};

// The service's loopback port is shared by every checkout's end-to-end tests.
class PortLock {
 public:
  PortLock() {
    fd_ = ::open("/tmp/quorvane-18091.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~PortLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  pos::testing::Xvfb xvfb;
  if (const QString failure = xvfb.start(); !failure.isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", qPrintable(failure));
    return 1;
  }
  Bench bench(xvfb.display());
  int failures = 0;
  const QStringList args = app.arguments();
  const auto baselineArgument = bundleArgument(args, QStringLiteral("--baseline"));
  const auto loopbackBaselineArgument = bundleArgument(args, QStringLiteral("--baseline-loopback"));
  if (!baselineArgument || !loopbackBaselineArgument) return 1;
  const QString baseline = *baselineArgument;
  const QString loopbackBaseline = *loopbackBaselineArgument;

  {
    QTemporaryDir home;
    QTemporaryDir baselineHome;
    std::vector<Sample> runs;
    std::vector<Sample> baselineRuns;
    for (int i = 0; i < kRuns; ++i) {
      if (!baseline.isEmpty()) {
        const auto other = bench.firstFrame(baselineHome.path(), baseline);
        if (!other) {
          std::fprintf(stderr, "run %d: no window of the baseline\n", i);
          return 1;
        }
        baselineRuns.push_back(*other);
      }
      const auto sample = bench.firstFrame(home.path(), QStringLiteral(QUORVANE_BUNDLE_DIR));
      if (!sample) {
        std::fprintf(stderr, "run %d: no window\n", i);
        return 1;
      }
      runs.push_back(*sample);
    }
    report("start to first frame", runs, 100);
    if (!baseline.isEmpty()) {
      report("start to first frame (baseline)", baselineRuns, 100);
      reportRatio(runs, baselineRuns);
    }
  }

  const bool loopbackBuilt =
      QFile::exists(QDir(QStringLiteral(QUORVANE_LOOPBACK_BUNDLE_DIR)).filePath("data/libapp.so"));
  if (!loopbackBuilt) {
    std::fprintf(stderr, "no loopback bundle: build the app_loopback target for the login page\n");
    return 1;
  }
  const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(QUORVANE_LOOPBACK_PORT);
  const PortLock port;
  for (const bool answering : {false, true}) {
    pos::PosServiceDouble service;
    if (answering && service.listen(QUORVANE_LOOPBACK_PORT) == 0) {
      std::fprintf(stderr, "the service double could not take port %d\n", QUORVANE_LOOPBACK_PORT);
      return 1;
    }
    QTemporaryDir home;
    QTemporaryDir baselineHome;
    if (!seedPairedTerminal(home.path(), baseUrl)) return 1;
    if (!loopbackBaseline.isEmpty() && !seedPairedTerminal(baselineHome.path(), baseUrl)) return 1;
    // The double answers on this thread's event loop while the bench waits for the page.
    const auto login = [&](const QString& inHome, const QString& bundleDir) {
      std::optional<Sample> sample;
      QThread* waiter = QThread::create([&] { sample = bench.loginPage(inHome, bundleDir); });
      waiter->start();
      while (!waiter->isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(100);
      }
      delete waiter;
      return sample;
    };
    std::vector<Sample> runs;
    std::vector<Sample> baselineRuns;
    for (int i = 0; i < kRuns; ++i) {
      if (!loopbackBaseline.isEmpty()) {
        const auto other = login(baselineHome.path(), loopbackBaseline);
        if (!other) {
          std::fprintf(stderr, "run %d: no usable login page of the baseline\n", i);
          ++failures;
          break;
        }
        baselineRuns.push_back(*other);
      }
      const auto sample = login(home.path(), QStringLiteral(QUORVANE_LOOPBACK_BUNDLE_DIR));
      if (!sample) {
        std::fprintf(stderr, "run %d: no usable login page\n", i);
        ++failures;
        break;
      }
      runs.push_back(*sample);
    }
    if (runs.empty()) continue;
    report(answering ? "start to usable login page (service answers)"
                     : "start to usable login page (no service)",
           runs, 250);
    if (!baselineRuns.empty()) {
      report("  the same, baseline", baselineRuns, 250);
      reportRatio(runs, baselineRuns);
    }
  }
  bench.release();  // before the server goes
  return failures == 0 ? 0 : 1;
}
