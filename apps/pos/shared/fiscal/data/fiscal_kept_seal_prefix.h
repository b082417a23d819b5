// The digest of a sealed business prefix, kept with the connection once a walk derived it (a
// read's walk of the sealed prefix, or the prepare's walk of the whole journal), so that each
// later read of the seal compares against it instead of walking the prefix again. It is handed
// back only while nothing it rests on can have changed: no other connection's commit, no undo
// (see fiscal_kept_states.h), no row of the prefix written by this connection and no archived
// grant request written since but those proven alone against the archive it rested on (its seal
// and receipt columns aside, which no walk reads); the trusted keys it was proven under are part
// of its key. Runs on the connection's worker.
#pragma once

#include <QString>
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

// What one walk learns besides its digest: its archive, and whether it met a prepaid consumption
// adjustment (whose replay only a walk of a sealed prefix makes).
struct FiscalSealWalkFacts {
  bool metAdjustment = false;
  FiscalSealArchiveFacts archive;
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

}  // namespace pos
