// Files that survive a power cut: written whole beside the old one, renamed over it, and the
// rename itself flushed to disk, so the old content can never come back.
#pragma once

#include <QByteArray>
#include <QString>

namespace pos {

// Replaces `path` with `bytes`, owner-only before a byte is written. False when anything
// failed; the old file then stays as it was.
bool posWriteFileDurably(const QString& path, const QByteArray& bytes);

// Removes `path` and flushes its folder. True when the file is gone for good.
bool posRemoveFileDurably(const QString& path);

// Flushes the folder that holds `path`, so that a rename or a removal in it is on disk.
bool posSyncParentFolder(const QString& path);

}  // namespace pos
