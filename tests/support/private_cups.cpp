/*
 * Runs a cupsd whose configuration, state, spool and socket all lie in one temporary folder.
 * start() checks the machine, prepares the folders, writes the two configuration files and waits
 * for the socket to appear; it has to succeed before admin() can reach the daemon. The socket path
 * ties the parts together: the daemon listens on it, and CUPS_SERVER carries it to this process
 * and to the tools.
 */
#include "tests/support/private_cups.h"
#include "tests/apps/pos/shared/await_task.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace pos::test {
namespace {

bool writeFile(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(text.toUtf8()) >= 0;
}

}  // namespace

PrivateCups::PrivateCups() = default;

PrivateCups::~PrivateCups() {
  // There is no process to stop if start() returned before creating one. The members are destroyed
  // after this body, so the daemon has ended, or been killed, before its folder is removed.
  if (daemon_ && daemon_->state() != QProcess::NotRunning) {
    daemon_->terminate();
    if (!daemon_->waitForFinished(5000)) {
      daemon_->kill();
      daemon_->waitForFinished(2000);
    }
  }
}

QString PrivateCups::socketPath() const { return dir_.filePath("cups.sock"); }

QString PrivateCups::start() {
  if (geteuid() != 0) return "the spooler test needs root (cupsd drops to the lp user)";
  if (!QFileInfo::exists("/usr/sbin/cupsd")) return "cupsd is not installed";
  if (!dir_.isValid()) return "no temporary folder";
  // Both results point into storage of the C library, one for users and one for groups, so neither
  // call overwrites the other and nothing is freed here.
  const passwd* lp = getpwnam("lp");
  const group* lpGroup = getgrnam("lp");
  if (lp == nullptr || lpGroup == nullptr) return "no lp user";

  // QTemporaryDir makes its folder for the owner alone. The 0755 lets the lp user pass through to
  // the folders below.
  const QString root = dir_.path();
  ::chmod(root.toLocal8Bit().constData(), 0755);
  for (const char* sub : {"state", "cache", "spool", "spool/tmp", "log", "ppd"}) {
    const QString path = QDir(root).filePath(sub);
    QDir().mkpath(path);
    ::chmod(path.toLocal8Bit().constData(), 0775);
    if (::chown(path.toLocal8Bit().constData(), lp->pw_uid, lpGroup->gr_gid) != 0) {
      return "cannot hand folders to lp";
    }
  }
  // arg() puts the one root into every %1.
  const QString files = QStringLiteral(
                            "ServerRoot %1\nStateDir %1/state\nCacheDir %1/cache\n"
                            "RequestRoot %1/spool\nTempDir %1/spool/tmp\n"
                            "AccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                            "PageLog %1/log/page_log\nUser lp\nGroup lp\nSandboxing Relaxed\n")
                            .arg(root);
  // The only Listen line is the unix socket, so no TCP port is taken that another daemon might
  // hold.
  const QString conf = QStringLiteral(
                           "Listen %1\nWebInterface No\nBrowsing No\nLogLevel warn\n"
                           "DefaultAuthType None\n"
                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                           "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                           "</Policy>\n")
                           .arg(socketPath());
  const QString filesPath = QDir(root).filePath("cups-files.conf");
  const QString confPath = QDir(root).filePath("cupsd.conf");
  if (!writeFile(filesPath, files) || !writeFile(confPath, conf)) return "cannot write config";

  daemon_ = std::make_unique<QProcess>();
  daemon_->setProcessChannelMode(QProcess::MergedChannels);
  // Should the test process die, the daemon dies with it.
  daemon_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  // -f keeps cupsd in the foreground, so the child QProcess knows is the daemon itself;
  // processId(), terminate() and the death signal depend on that.
  daemon_->start("/usr/sbin/cupsd", {"-f", "-c", confPath, "-s", filesPath});
  if (!daemon_->waitForStarted(5000)) return "cupsd did not start";
  // Also ends when the daemon exits, so a rejected configuration is reported at once and not after
  // ten seconds. That is why the state is looked at again below.
  const bool up = pos::test::waitUntil(
      [&] { return QFileInfo::exists(socketPath()) || daemon_->state() == QProcess::NotRunning; },
      10000);
  if (!up || daemon_->state() == QProcess::NotRunning) {
    return "cupsd did not listen: " + QString::fromLocal8Bit(daemon_->readAll());
  }
  qputenv("CUPS_SERVER", socketPath().toLocal8Bit());
  return {};
}

bool PrivateCups::admin(const QString& tool, const QStringList& arguments, QString* output) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("CUPS_SERVER", socketPath());
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(tool, arguments);
  // An exit code means something only after a normal exit, so a crash, a timeout and a code such
  // as 1 all give false.
  const bool ok = process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit &&
                  process.exitCode() == 0;
  // Filled on failure too, when the tool's message matters most.
  if (output) *output = QString::fromLocal8Bit(process.readAll());
  return ok;
}

qint64 PrivateCups::processId() const { return daemon_ ? daemon_->processId() : 0; }

}  // namespace pos::test
