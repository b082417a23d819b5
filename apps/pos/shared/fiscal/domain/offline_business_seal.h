// The position of the business seal computation.
#pragma once

#include <QString>
#include <QtGlobal>

namespace pos {

// The sequence of the last business operation folded in and the digest of the operations folded
// so far; the computation starts from (0, empty) and advances it batch by batch.
struct OfflineBusinessSealCursor {
  qint64 finalOperationSequence = 0;
  QString operationsDigest;

  static OfflineBusinessSealCursor start() { return {}; }
  friend bool operator==(const OfflineBusinessSealCursor&,
                         const OfflineBusinessSealCursor&) = default;
};

}  // namespace pos
