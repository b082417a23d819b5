// A CUPS daemon of the test's own: its own folders under a temporary directory,
// listening on a unix socket there, stopped when the fixture goes (and killed
// with the test process should that die first).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace pos::test {

class PrivateCups {
 public:
  PrivateCups();
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // Empty when running; otherwise why it could not start.
  QString start();
  // Runs a CUPS admin tool (lpadmin, cupsdisable, ...) against this daemon.
  bool admin(const QString& tool, const QStringList& arguments, QString* output = nullptr);
  QString socketPath() const;
  // The daemon's process, 0 when not running.
  qint64 processId() const;

 private:
  QTemporaryDir dir_;
  std::unique_ptr<QProcess> daemon_;
};

}  // namespace pos::test
