// Answers proven per order, kept with the connection with what each proof read: the rows naming
// its order (journal rows by their own, source, payment and refund orders; the order, bill,
// payment and refund rows; the cash events, delivery actions, queue items and fiscal records of
// its payments, refunds and operations; its sales' replacements, their commands, F3 records and
// queue items) and the grant archive's reads. The next read proves again only the orders a row
// this connection wrote since names; every other kept answer stands. On any doubt (another
// connection's commit, an undone transaction, a reopened file, a written row gone or naming no
// order, a row there when the answers were kept given other placing columns (or, in the journal,
// another body), a shift (unless its rows name orders, see OriginalShiftRows), cloud replacement
// or installation write, an archive read answering otherwise) every order is proven again, as the
// first read of a connection does (see fiscal_kept_states.h). Kept inside read transactions too.
// Runs on the connection's worker.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"

namespace pos {

class PosSqlConnection;

// The orders a journal row `o` names, as four columns of a select: its own, its source order's,
// its payment's and its refund's.
extern const char* const kOriginalJournalRowOrders;

// What every kept set of per-order answers holds besides its answers.
struct OriginalOrderRowsKept {
  virtual ~OriginalOrderRowsKept() = default;
  FiscalArchiveReads archive;
  // The highest rowid of each table followed by its placing columns when kept: a row above it was
  // added since.
  std::vector<qint64> keysThrough;
};

struct OriginalOrderRowsStart {
  std::vector<FiscalKeptStamp> stamps;
  std::shared_ptr<const OriginalOrderRowsKept> kept;  // none: prove every order
  QSet<QString> again;                 // the orders the rows written since name: proven again
  std::vector<qint64> journalWritten;  // the journal's rows written since, when kept
  qint64 note = 0;  // the note of the archive reads of this read, open until it keeps or drops
};

// What a written shift row, or a shift's own journal row or queue item, is to the kept answers: a
// doubt, as to a reader that may read the shift open now; or, to one whose proofs read a shift
// row only by a number a row of the proven order carries, a name for the orders whose rows
// carry that shift's number.
enum class OriginalShiftRows { Doubt, NameTheirOrders };

// What is kept under `key` for the scope, with the orders to prove again.
OriginalOrderRowsStart originalOrderRowsStart(
    PosSqlConnection& c, const std::string& key, const QString& scopeKey,
    OriginalShiftRows shiftRows = OriginalShiftRows::Doubt);
// The kept answers as their own kind, when kept.
template <class T>
const T* originalOrderRowsKept(const OriginalOrderRowsStart& start) {
  return dynamic_cast<const T*>(start.kept.get());
}
// Keeps `value` with the archive reads of this read and those kept before it, when nothing was
// written since `start`; closes the note.
void keepOriginalOrderRows(PosSqlConnection& c, const std::string& key,
                           const OriginalOrderRowsStart& start,
                           std::shared_ptr<OriginalOrderRowsKept> value);
// The statements that place a written row, ?1 the scope key and ?2 the rowids: each costs what
// it places, whatever the scope holds.
QStringList originalOrderRowsPlacements();
// The statements that name the orders of shifts, ?1 the scope key and ?2 the shift numbers: each
// reads its table's index of the shift.
QStringList originalOrderRowsOfShifts();
// Drops what is kept under `key`: a proof failed. Closes the note.
void dropOriginalOrderRows(PosSqlConnection& c, const std::string& key,
                           const OriginalOrderRowsStart& start);

}  // namespace pos
