// The grant archive's reads a proof made on one connection, kept with what they returned, so that
// a proof kept with the connection can tell whether rows written to the archive since change an
// answer it rests on: each read is made again and its answer compared, and only a changed answer
// (or a read of the installation's grant, which the archive's writes accompany) puts the proof in
// doubt. The archive's readers on a proof's way read through these functions; a proof that keeps
// its answer opens a note around its reads. A read outside these functions is not noted, so a
// reader a kept proof reaches must use them. Runs on the connection's worker.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_value.h"

namespace pos {

class PosSqlConnection;

// Reads the answer of one noted read again, as text to compare.
using FiscalArchiveAnswer = std::function<std::string(PosSqlConnection&)>;

struct FiscalArchiveReads {
  struct Read {
    FiscalArchiveAnswer again;
    std::string answer;
  };
  std::map<std::string, Read> reads;  // by what was read
  bool installation = false;          // the installation's grant was read
  bool complete = true;               // false: more reads than a note keeps
};

// Starts noting the archive reads made on `c`; the number names the note.
qint64 openFiscalArchiveNote(PosSqlConnection& c);
// Ends the note and gives its reads with their answers read now (nothing the proof read can have
// been written in between: its kept state would not be kept).
FiscalArchiveReads closeFiscalArchiveNote(PosSqlConnection& c, qint64 note);
// Adds `from`'s reads to `into`.
void mergeFiscalArchiveReads(FiscalArchiveReads& into, const FiscalArchiveReads& from);
// Whether every read gives the answer it gave; false for an incomplete note, a read of the
// installation, or a read that fails now.
bool fiscalArchiveReadsHold(PosSqlConnection& c, const FiscalArchiveReads& reads);

// Whether a note is open on `c`: a reader builds the key of a read only then.
bool fiscalArchiveNoteOpen(PosSqlConnection& c);
// Notes a read of the archive under `key` (what it read, with its arguments) with the way to read
// its answer again, in every note open on `c`.
void noteFiscalArchiveRead(PosSqlConnection& c, const std::string& key,
                           const FiscalArchiveAnswer& again);
// Notes a read of the installation's grant in every note open on `c`.
void noteFiscalInstallationRead(PosSqlConnection& c);

// `c.selectRows<POSFiscalAuthorizationRequest>(tail, args)`, noted.
std::vector<POSFiscalAuthorizationRequest> fiscalArchiveRows(PosSqlConnection& c,
                                                             const QString& tail,
                                                             const std::vector<PosSqlValue>& args);
// `c.select(sql, args)` of a statement that reads the archive, noted.
std::vector<PosResultRow> fiscalArchiveSelect(PosSqlConnection& c, const QString& sql,
                                              const std::vector<PosSqlValue>& args);
// The archive rows of `ids` as the answer of a noted read: every column a proof reads.
std::string fiscalArchiveRowsAnswer(PosSqlConnection& c, const std::vector<qint64>& ids);
// The text of `args` in a note's key.
std::string fiscalArchiveArgsKey(const std::vector<PosSqlValue>& args);

}  // namespace pos
