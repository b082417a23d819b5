// The digest of a sealed business prefix, kept with the connection once a walk derived it (a
// read's walk of the sealed prefix, or the prepare's walk of the whole journal), so that each
// later read of the seal compares against it instead of walking the prefix again. It is handed
// back only while nothing it rests on can have changed: no other connection's commit, no undo
// (see fiscal_kept_states.h), no row of the prefix written by this connection and no archived
// grant request written since but those proven alone against the archive it rested on (its seal
// and receipt columns aside, which no walk reads); the trusted keys it was proven under are part
// of its key. Runs on the connection's worker.
#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"

namespace pos {

class PosSqlConnection;

// What a walk's archive held: for each archived request it proved (by id), the authority key of
// its grant with the signed allocations it brought; and those keys and allocations together. A
// request archived after it is proven against these alone; one of these written again must prove
// the same entry.
struct FiscalSealArchiveFacts {
  std::map<qint64, std::string> entries;
  std::set<std::string> authorities;
  std::set<QString> allocations;
  // The walk replayed an adjusted order, whose proof reads more of the archive than a grant by
  // its key: a request archived since leaves the prefix to a walk.
  bool replayedOrders = false;
};

// What the walks proved of the scope's archive, by request: a request read again as it was is not
// proven again. Defined by the walk; kept while no other connection committed and no undo dropped
// it (the rows themselves are compared by the walk).
struct FiscalSealArchiveProofs;
struct FiscalSealArchiveProofsStart {
  FiscalKeptStamp stamp;
  std::string key;
  std::shared_ptr<const FiscalSealArchiveProofs> proofs;  // none kept
};

// What one walk learns besides its digest: its archive, and whether it met a prepaid consumption
// adjustment (whose replay only a walk of a sealed prefix makes); and the archive's proofs it
// made, kept with its points once it passed.
struct FiscalSealWalkFacts {
  bool metAdjustment = false;
  FiscalSealArchiveFacts archive;
  FiscalSealArchiveProofsStart proofsStart;
  std::shared_ptr<const FiscalSealArchiveProofs> proofs;
};

struct FiscalSealPrefixStart {
  FiscalKeptStamp journal;
  FiscalKeptStamp archive;
  std::string key;
  std::optional<QString> digest;  // none: walk the prefix
  // With the digest: the archive it rested on, and the requests this connection wrote since
  // (by id), which must be proven before the digest stands.
  std::shared_ptr<const FiscalSealArchiveFacts> facts;
  std::vector<qint64> archiveWritten;
};

FiscalSealPrefixStart fiscalSealPrefixStart(PosSqlConnection& c, const QString& scopeKey,
                                            qint64 finalSequence, const QString& trustedKeys);
// Keeps `digest` and the archive it rested on when nothing was written since `start` was read.
void keepFiscalSealPrefix(PosSqlConnection& c, const FiscalSealPrefixStart& start,
                          const QString& digest,
                          std::shared_ptr<const FiscalSealArchiveFacts> facts);
// The state before a walk whose end is known only once it ends (the whole journal); nothing is
// looked up.
FiscalSealPrefixStart fiscalSealWalkStart(PosSqlConnection& c);
// Keeps the digest of sequences 1 to `finalSequence`, walked since `start` was read.
void keepFiscalSealWalk(PosSqlConnection& c, FiscalSealPrefixStart start, const QString& scopeKey,
                        qint64 finalSequence, const QString& trustedKeys, const QString& digest,
                        std::shared_ptr<const FiscalSealArchiveFacts> facts);

FiscalSealArchiveProofsStart fiscalSealArchiveProofs(PosSqlConnection& c, const QString& scopeKey,
                                                     const QString& scopeJson,
                                                     const QString& trustedKeys);
void keepFiscalSealArchiveProofs(PosSqlConnection& c, const FiscalSealArchiveProofsStart& start,
                                 std::shared_ptr<const FiscalSealArchiveProofs> proofs);

// Where a walk of the scope's journal stood after its last row: all the next row's checks need
// of the rows before it, so that a later walk goes on from there instead of from sequence 1.
struct FiscalSealWalkPoint {
  qint64 sequence = 0;              // the cursor's final operation sequence
  QString digest;                   // and its digest
  QString lastKey;                  // the operation key of the row at `sequence`
  qint64 rows = 0;                  // rows walked up to it
  QHash<QString, qint64> consumed;  // stock drawn by those rows, by allocation
  bool metAdjustment = false;
  // Its walk replayed the adjusted orders it met (a walk to a final sequence does); a walk that
  // replays goes on only from a point that met none or replayed them.
  bool replayed = false;
  // The archive its rows' grants were found in: each entry must stand unchanged in the next
  // walk's own archive.
  std::map<qint64, std::string> archive;
};

// The points a walk may go on from, each still resting on rows as they were walked.
struct FiscalSealWalkResume {
  FiscalKeptStamp stamp;
  std::string key;
  std::vector<std::shared_ptr<const FiscalSealWalkPoint>> points;  // by ascending sequence
};

// The points kept for the scope's walks under `trustedKeys`, each checked against the rows this
// connection wrote since (none still stands that one of them may have changed: a row at or below
// it written, gone or moved).
FiscalSealWalkResume fiscalSealWalkResume(PosSqlConnection& c, const QString& scopeKey,
                                          const QString& scopeJson, const QString& trustedKeys);
// Keeps `points` with those of `resume` when nothing was written since `resume` was read.
void keepFiscalSealWalkPoints(
    PosSqlConnection& c, const FiscalSealWalkResume& resume,
    const std::vector<std::shared_ptr<const FiscalSealWalkPoint>>& points);
// Drops the scope's points (a walk failed).
void dropFiscalSealWalkPoints(PosSqlConnection& c, const FiscalSealWalkResume& resume);

}  // namespace pos
