// What the check of a scope's final-consumption controls proved, kept with the connection: the
// control rows it passed, each with the order and the keys its application rests on. The next
// check proves again only the controls this connection wrote since and those whose order, payment
// or operation a row it wrote since names (journal, orders, bills, payments, refunds, cash events,
// fiscal records); every other control is as it was proven. A grant request written since (a new
// day's request, its grant, the day before's released) changes nothing while every read the kept
// proofs made of the archive answers as it did (see fiscal_archive_reads.h). On any doubt (another
// connection's commit, an undone transaction, a reopened file, a written row gone, an archive read
// answering otherwise, a proof that read the installation's grant) it proves every control, as
// the first check of a connection does (see fiscal_kept_states.h). Runs on the connection's
// worker.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"

namespace pos {

class PosSqlConnection;
struct OriginalFinalControlRow;

// A control row a check passed: the order and the keys its application rests on.
struct OriginalFinalControl {
  QString orderNo;
  std::set<QString> keys;  // its operation, payment and fiscal operation keys
  // A rounding control holds its order's one final-consumption slot in every status, unless set
  // aside; a final control passed here is settled or set aside and holds none.
  bool rounding = false;
  bool setAside = false;
};

// The controls a check passed, by the control row's key, found by order and key as well. A copy
// shares what the last fold indexed and copies only what changed since, so that a check costs
// what it proves again, not every control the installation ever settled.
class OriginalFinalControls {
 public:
  const OriginalFinalControl* find(qint64 id) const;
  void set(qint64 id, OriginalFinalControl control);
  void erase(qint64 id);
  size_t size() const;
  // The controls whose order is one of `orders` or that name one of `keys`.
  std::set<qint64> naming(const std::set<QString>& orders, const std::set<QString>& keys) const;
  // The first rounding control by key, none of `skip` (ascending), that holds `orderNo`'s slot
  // (not set aside) or names one of `keys`.
  std::optional<qint64> firstRoundingHolding(const QString& orderNo, const std::set<QString>& keys,
                                             const std::vector<qint64>& skip) const;
  // Folds the changes into a new shared index once they are many: once a check's proof is
  // complete, so that a first check of many controls folds once, not every few controls.
  void foldWhenGrown();

 private:
  struct Index {
    std::map<qint64, OriginalFinalControl> controls;
    std::map<QString, std::set<qint64>> byOrder;
    std::map<QString, std::set<qint64>> byKey;
    void add(qint64 id, const OriginalFinalControl& control);
    void remove(qint64 id);
  };
  // Each id of `base_` or `changed_` that one of `lists` holds, once.
  template <typename Each>
  void eachListed(const std::map<QString, std::set<qint64>> Index::*lists,
                  const std::set<QString>& values, const Each& each) const;

  std::shared_ptr<const Index> base_;
  Index changed_;          // set since the base was folded
  std::set<qint64> gone_;  // the base's controls erased or set again since
};

struct OriginalFinalControlsProof {
  using Control = OriginalFinalControl;
  OriginalFinalControls controls;
  FiscalArchiveReads archive;  // what the proofs of the controls read of the archive
  // A first check walked a page at a time has proven the controls up to this key; those after it
  // are the next check's. None: every control of the scope was proven.
  std::optional<qint64> provenThrough;
  // The controls a start found named by rows written since the proof, ascending: they stay to
  // prove again while the proof is kept on, so a later start reads only the rows written after.
  std::vector<qint64> again;
};

struct OriginalFinalControlsStart {
  std::vector<FiscalKeptStamp> stamps;
  std::shared_ptr<const OriginalFinalControlsProof> kept;  // none: prove every control
  std::vector<qint64> again;                               // the controls to prove again
  qint64 note = 0;  // the note of the archive reads of this check, open until it keeps or drops
};

// The scope's final-consumption controls (settlements and roundings) whose stored request names
// `shiftNo`, or names no shift that can be read without decoding the row: the controls a closing
// of that shift proves, by key, ascending. Each control's shift is mapped once per connection and
// kept; a later call reads only the control rows written since, and any doubt maps them all again.
// Other shifts' controls are never decoded.
std::vector<qint64> originalFinalControlsOfShift(PosSqlConnection& c, const QString& scopeKey,
                                                 const QString& shiftNo);

// `key` names what was proven: the scope, the shift, the trusted keys and the employee. Opens the
// note of the check's archive reads.
OriginalFinalControlsStart originalFinalControlsStart(PosSqlConnection& c, const std::string& key,
                                                      const QString& scopeKey);
// Keeps `proof`, with the archive reads of the check noted into it, when nothing was written since
// `start` was read; closes the note. `proof` is no longer changed after.
void keepOriginalFinalControls(PosSqlConnection& c, const std::string& key,
                               const OriginalFinalControlsStart& start,
                               std::shared_ptr<OriginalFinalControlsProof> proof);
// The scope's controls after the last one a paged first check proved, ascending, at most `limit`
// (every one without); none when `start` keeps no such proof. Reads their keys alone.
std::vector<qint64> originalFinalControlsUnproven(PosSqlConnection& c, const QString& scopeKey,
                                                  const OriginalFinalControlsStart& start,
                                                  std::optional<qint64> limit = std::nullopt);
// Drops what is kept under `key`: a check failed. Closes the note.
void dropOriginalFinalControls(PosSqlConnection& c, const std::string& key,
                               const OriginalFinalControlsStart& start);

// The order and keys a passed control row names, from its stored request.
OriginalFinalControlsProof::Control originalFinalControlOf(const OriginalFinalControlRow& row);

}  // namespace pos
