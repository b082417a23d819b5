// The scope's journal operations as the source reconciliation decodes them, decoded by a walk
// that reads and checks every body anyway (the seal's), so that the reconciliation after it in
// the same transaction need not read and decode them again. The reconciliation takes them only
// once it has proven they are its own rows as it would read them; else it reads the journal
// itself. Defined with the reconciliation.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_canonical_check.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class PosSqlConnection;

// What a connection shows of writes: inside a transaction, the rows it changed and the file's
// version; nothing outside one.
struct OriginalSourceReadStamp {
  qint64 changes = 0;
  qint64 dataVersion = 0;
  bool operator==(const OriginalSourceReadStamp&) const = default;
};

class OriginalSourceJournal {
 public:
  explicit OriginalSourceJournal(QString scopeKey);

  // Taken inside each read of the walk's rows (on the connection's thread) and noted with the
  // rows it read, in the walk's order: a write or another transaction since the first read
  // leaves the journal to the reconciliation's own read.
  static std::optional<OriginalSourceReadStamp> readStamp(PosSqlConnection& c);
  void noteRead(const std::optional<OriginalSourceReadStamp>& stamp);
  // Both at once, where nothing else touches the journal meanwhile.
  void noteRead(PosSqlConnection& c) { noteRead(readStamp(c)); }
  // One row as the walk read it (as selectFiscalRowsWithBytes hands over its body), with its
  // rowid; `members`, when given, are those of `payload` shown canonical. A row the
  // reconciliation could not decode as the walk hands it leaves the journal to its own read.
  void take(qint64 rowid, const POSBusinessOperation& row, const QByteArray* payload,
            const std::vector<FiscalCanonicalMember>* members);

  // The reconciliation's own state (opaque here).
  std::shared_ptr<void> state;
};

}  // namespace pos
