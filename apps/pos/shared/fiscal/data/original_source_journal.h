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
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_canonical_check.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class PosSqlConnection;

class OriginalSourceJournal {
 public:
  explicit OriginalSourceJournal(QString scopeKey);

  // Inside each read of the walk's rows: a write or another transaction since the first read
  // leaves the journal to the reconciliation's own read.
  void noteRead(PosSqlConnection& c);
  // One row as the walk read it (as selectFiscalRowsWithBytes hands over its body), with its
  // rowid; `members`, when given, are those of `payload` shown canonical. A row the
  // reconciliation could not decode as the walk hands it leaves the journal to its own read.
  void take(qint64 rowid, const POSBusinessOperation& row, const QByteArray* payload,
            const std::vector<FiscalCanonicalMember>* members);

  // The reconciliation's own state (opaque here).
  std::shared_ptr<void> state;
};

}  // namespace pos
