#include "apps/pos/shared/platform/pos_durable_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pos {

bool posSyncParentFolder(const QString& path) {
#ifdef Q_OS_WIN
  // There is no folder handle to flush here; the rename is left to the file system.
  Q_UNUSED(path);
  return true;
#else
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
#endif
}

bool posWriteFileDurably(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(bytes) == bytes.size() && file.flush();
  if (!written) {
    file.cancelWriting();
    return false;
  }
  // commit() syncs the new file before the rename; the folder holds the rename.
  return file.commit() && posSyncParentFolder(path);
}

bool posRemoveFileDurably(const QString& path) {
  if (QFile::exists(path) && !QFile::remove(path)) return false;
  return posSyncParentFolder(path);
}

}  // namespace pos
