/*
 * Remembers which archive reads were made on a connection, so that they can be run again later and
 * their results compared as text. Opening a note registers it under the connection; the two
 * reading functions then add a closure to the notes open there before they run the real query.
 * Closing removes the note and fills in the answers by running its closures, and a later check
 * runs them once more. The registry is shared by all connections behind one mutex, with an atomic
 * count that spares readers the lock while no note is open.
 */
#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

// A note holds the reads of one check; a check that reads more is not narrowed.
constexpr size_t kFiscalArchiveNoteReads = 4096;

// Every column of an archived request a proof reads: its seal and receipt columns aside, which no
// proof reads, and the active slot, which only the acts that continue one's own request read.
constexpr char kFiscalArchiveAnswerColumns[] =
    "SELECT id, command_key, scope_key, staff_no, request_json, request_fingerprint, "
    "trusted_keys_json, status, decision_revision, envelope, authorization_no, denial_code, "
    "catalog_snapshot FROM pos_fiscal_authorization_requests ";

struct OpenNote {
  qint64 number;
  FiscalArchiveReads reads;
};

// Connections are keyed by bare address, so a note has to be closed before its connection object
// goes away.
struct OpenNotes {
  std::atomic<int> open{0};  // read without the lock: a read made while none is open notes nothing
  std::mutex mutex;
  qint64 last = 0;
  std::unordered_map<const PosSqlConnection*, std::vector<OpenNote>> byConnection;
};

OpenNotes& openNotes() {
  static OpenNotes notes;
  return notes;
}

// The type tag and the byte length keep joined values unambiguous: the texts "a", "b" give
// "t1:at1:b", while "ab" gives "t2:ab" and the integer 12 gives "i12;".
void appendValueText(std::string& out, const PosSqlValue& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    out += "n;";
  } else if (const auto* number = std::get_if<qint64>(&value)) {
    out += "i" + std::to_string(*number) + ";";
  } else if (const auto* real = std::get_if<double>(&value)) {
    // 17 significant digits tell any two unequal finite doubles apart.
    out += "r" + QString::number(*real, 'g', 17).toStdString() + ";";
  } else if (const auto* text = std::get_if<QString>(&value)) {
    const QByteArray bytes = text->toUtf8();
    out += "t" + std::to_string(bytes.size()) + ":" + bytes.toStdString();
  } else {
    const QByteArray& bytes = std::get<QByteArray>(value);
    out += "b" + std::to_string(bytes.size()) + ":" + bytes.toStdString();
  }
}

// Brackets mark the rows, so no rows give an empty text and one row holding a single NULL gives
// "[n;]". Row order is part of the answer: the same rows in another order compare as changed.
std::string rowsAnswer(PosSqlConnection& c, const QString& sql,
                       const std::vector<PosSqlValue>& args) {
  std::string out;
  c.selectEach(sql, args, [&](const PosResultRow& row) {
    out += "[";
    for (const PosSqlValue& value : row.values) appendValueText(out, value);
    out += "]";
  });
  return out;
}

}  // namespace

std::string fiscalArchiveArgsKey(const std::vector<PosSqlValue>& args) {
  std::string out;
  for (const PosSqlValue& value : args) appendValueText(out, value);
  return out;
}

qint64 openFiscalArchiveNote(PosSqlConnection& c) {
  OpenNotes& notes = openNotes();
  const std::lock_guard<std::mutex> lock(notes.mutex);
  // Numbers are not reused, so a close finds its own note even when several are open on one
  // connection.
  const qint64 number = ++notes.last;
  notes.byConnection[&c].push_back(OpenNote{number, {}});
  ++notes.open;
  return number;
}

FiscalArchiveReads closeFiscalArchiveNote(PosSqlConnection& c, qint64 note) {
  FiscalArchiveReads reads;
  {
    OpenNotes& notes = openNotes();
    const std::lock_guard<std::mutex> lock(notes.mutex);
    const auto found = notes.byConnection.find(&c);
    if (found == notes.byConnection.end()) {
      // Marked incomplete, an unknown note can't pass for one that read nothing, which would hold
      // at every check.
      reads.complete = false;
      return reads;
    }
    std::vector<OpenNote>& open = found->second;
    bool closed = false;
    for (auto it = open.begin(); it != open.end(); ++it) {
      if (it->number != note) continue;
      reads = std::move(it->reads);
      open.erase(it);
      --notes.open;
      closed = true;
      break;
    }
    // An entry left empty would make fiscalArchiveNoteOpen report a note that is gone. `open`
    // refers into the erased entry and must not be used after this.
    if (open.empty()) notes.byConnection.erase(found);
    if (!closed) {
      reads = FiscalArchiveReads{};
      reads.complete = false;
      return reads;
    }
  }
  // Read outside the lock: a read again notes nothing, the note being closed.
  for (auto& [key, read] : reads.reads) read.answer = read.again(c);
  return reads;
}

// For a key in both, `from`'s read replaces the one held. The limit counts distinct keys after
// merging: 3000 and 3000 with 2000 shared make 4000 and stay complete, with none shared 6000 and
// do not.
void mergeFiscalArchiveReads(FiscalArchiveReads& into, const FiscalArchiveReads& from) {
  for (const auto& [key, read] : from.reads) into.reads[key] = read;
  into.installation = into.installation || from.installation;
  into.complete = into.complete && from.complete && into.reads.size() <= kFiscalArchiveNoteReads;
}

bool fiscalArchiveReadsHold(PosSqlConnection& c, const FiscalArchiveReads& reads) {
  if (!reads.complete || reads.installation) return false;
  try {
    for (const auto& [key, read] : reads.reads) {
      if (read.again(c) != read.answer) return false;
    }
  } catch (...) {
    // A read that throws has no answer to compare, so it counts as changed.
    return false;
  }
  return true;
}

bool fiscalArchiveNoteOpen(PosSqlConnection& c) {
  OpenNotes& notes = openNotes();
  if (notes.open.load() == 0) return false;
  const std::lock_guard<std::mutex> lock(notes.mutex);
  return notes.byConnection.count(&c) != 0;
}

void noteFiscalArchiveRead(PosSqlConnection& c, const std::string& key,
                           const FiscalArchiveAnswer& again) {
  OpenNotes& notes = openNotes();
  if (notes.open.load() == 0) return;
  const std::lock_guard<std::mutex> lock(notes.mutex);
  const auto found = notes.byConnection.find(&c);
  if (found == notes.byConnection.end()) return;
  for (OpenNote& note : found->second) {
    // A note that overflowed was emptied; skipping it keeps it from filling up again.
    if (!note.reads.complete) continue;
    // A repeated key keeps its first closure and takes no more room. The answer stays empty until
    // the note is closed.
    note.reads.reads.emplace(key, FiscalArchiveReads::Read{again, {}});
    if (note.reads.reads.size() > kFiscalArchiveNoteReads) {
      note.reads.complete = false;
      note.reads.reads.clear();
    }
  }
}

void noteFiscalInstallationRead(PosSqlConnection& c) {
  OpenNotes& notes = openNotes();
  if (notes.open.load() == 0) return;
  const std::lock_guard<std::mutex> lock(notes.mutex);
  const auto found = notes.byConnection.find(&c);
  if (found == notes.byConnection.end()) return;

  for (OpenNote& note : found->second) note.reads.installation = true;
}

std::vector<POSFiscalAuthorizationRequest> fiscalArchiveRows(PosSqlConnection& c,
                                                             const QString& tail,
                                                             const std::vector<PosSqlValue>& args) {
  if (fiscalArchiveNoteOpen(c)) {
    // The leading word keeps these keys apart from fiscalArchiveSelect's. The closure copies
    // `tail` and `args` because it runs after this call has returned.
    noteFiscalArchiveRead(c, "rows\x1f" + tail.toStdString() + "\x1f" + fiscalArchiveArgsKey(args),
                          [tail, args](PosSqlConnection& again) {
                            // The rerun selects only the answer columns, so a change to another
                            // column leaves the answer equal unless `tail` itself depends on it.
                            return rowsAnswer(
                                again, QLatin1String(kFiscalArchiveAnswerColumns) + tail, args);
                          });
  }
  return c.selectRows<POSFiscalAuthorizationRequest>(tail, args);
}

std::vector<PosResultRow> fiscalArchiveSelect(PosSqlConnection& c, const QString& sql,
                                              const std::vector<PosSqlValue>& args) {
  if (fiscalArchiveNoteOpen(c)) {
    // The whole statement is run again as given, so a change in any column it selects counts.
    noteFiscalArchiveRead(
        c, "select\x1f" + sql.toStdString() + "\x1f" + fiscalArchiveArgsKey(args),
        [sql, args](PosSqlConnection& again) { return rowsAnswer(again, sql, args); });
  }
  return c.select(sql, args);
}

// Ordering by id makes the text independent of the order of `ids`; an id with no row adds nothing.
std::string fiscalArchiveRowsAnswer(PosSqlConnection& c, const std::vector<qint64>& ids) {
  return rowsAnswer(c,
                    QLatin1String(kFiscalArchiveAnswerColumns) +
                        QStringLiteral("WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id"),
                    {fiscalRowidList(ids)});
}

}  // namespace pos
