// The digest of a sealed business prefix, kept with the connection once a walk derived it (a
// read's walk of the sealed prefix, or the prepare's walk of the whole journal), so that each
// later read of the seal compares against it instead of walking the prefix again. It is handed
// back only while nothing it rests on can have changed: no other connection's commit, no undo
// (see fiscal_kept_states.h), no row of the prefix written by this connection and no archived
// grant request written since (its seal and receipt columns aside, which no walk reads); the
// trusted keys it was proven under are part of its key. Runs on the connection's worker.
#pragma once

#include <QString>
#include <optional>

#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"

namespace pos {

class PosSqlConnection;

struct FiscalSealPrefixStart {
  FiscalKeptStamp journal;
  FiscalKeptStamp archive;
  std::string key;
  std::optional<QString> digest;  // none: walk the prefix
};

FiscalSealPrefixStart fiscalSealPrefixStart(PosSqlConnection& c, const QString& scopeKey,
                                            qint64 finalSequence, const QString& trustedKeys);
// Keeps `digest` when nothing was written since `start` was read.
void keepFiscalSealPrefix(PosSqlConnection& c, const FiscalSealPrefixStart& start,
                          const QString& digest);
// The state before a walk whose end is known only once it ends (the whole journal); nothing is
// looked up.
FiscalSealPrefixStart fiscalSealWalkStart(PosSqlConnection& c);
// Keeps the digest of sequences 1 to `finalSequence`, walked since `start` was read.
void keepFiscalSealWalk(PosSqlConnection& c, FiscalSealPrefixStart start, const QString& scopeKey,
                        qint64 finalSequence, const QString& trustedKeys, const QString& digest);

}  // namespace pos
