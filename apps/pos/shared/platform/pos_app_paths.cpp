/*
 * Finds a per-user base folder through Qt and creates the terminal's own folder inside it, once
 * for data and once for configuration.
 */
#include "apps/pos/shared/platform/pos_app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace pos {
namespace {

QString ensureDir(QStandardPaths::StandardLocation base) {
  const QString root = QStandardPaths::writableLocation(base);
  // With an empty root the path would become relative to the working directory.
  if (root.isEmpty()) return {};
  const QString path = QDir(root).filePath("quorvane_pos");
  // Owner only: the folder holds the terminal's secrets and records.
  if (!QDir().mkpath(path)) return {};
  QFile::setPermissions(path,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

}  // namespace

QString posApplicationSupportDir() { return ensureDir(QStandardPaths::GenericDataLocation); }

QString posConfigDir() { return ensureDir(QStandardPaths::GenericConfigLocation); }

}  // namespace pos
