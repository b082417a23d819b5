// The verified order views a connection's workspace reads proved, kept with the connection with
// what each proof read: the rows naming its order (journal rows by their own, source, payment and
// refund orders; the order, bill, payment and refund rows; the cash events, delivery actions,
// queue items and fiscal records of its payments, refunds and operations) and the grant archive's
// reads. The next read proves again only the orders a row this connection
// wrote since names; every other kept view is handed back as it was proven. On any doubt (another
// connection's commit, an undone transaction, a reopened file, a written row gone or naming no
// order, a row there when the views were kept given other placing columns (or, in the journal,
// another body), a shift, replacement or installation write, an archive read answering otherwise)
// every order is proven again, as the first read of a connection does (see fiscal_kept_states.h).
// Kept inside read transactions too: the snapshot reads in one. Runs on the connection's worker.
#pragma once

#include <QSet>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class PosSqlConnection;

struct OriginalKeptOrderView {
  POSBusinessOrder order;  // the row it was proven for: another row is proven again
  OriginalBusinessOrderView view;
};

struct OriginalKeptOrderViews {
  std::map<QString, OriginalKeptOrderView> orders;  // by order number
  FiscalArchiveReads archive;
  // The highest rowid of each table followed by its placing columns when kept: a row above it was
  // added since.
  std::vector<qint64> keysThrough;
};

struct OriginalOrderViewsStart {
  std::vector<FiscalKeptStamp> stamps;
  std::shared_ptr<const OriginalKeptOrderViews> kept;  // none: prove every order
  QSet<QString> again;                                 // the kept orders to prove again
  qint64 note = 0;  // the note of the archive reads of this read, open until it keeps or drops
};

// `key` names what is proven: the scope, the employee, the reading's options and the readers'
// kind (readers that answer alike across instances only).
OriginalOrderViewsStart originalOrderViewsStart(PosSqlConnection& c, const std::string& key,
                                                const QString& scopeKey);
// The kept view of `order` when it still holds; none otherwise.
std::optional<OriginalBusinessOrderView> originalKeptOrderView(const OriginalOrderViewsStart& start,
                                                               const POSBusinessOrder& order);
// Keeps the views still holding and `proven` with the archive reads of this read, when nothing
// was written since `start`; closes the note.
void keepOriginalOrderViews(PosSqlConnection& c, const std::string& key,
                            const OriginalOrderViewsStart& start,
                            std::vector<OriginalKeptOrderView> proven);
// Drops what is kept under `key`: a proof failed. Closes the note.
void dropOriginalOrderViews(PosSqlConnection& c, const std::string& key,
                            const OriginalOrderViewsStart& start);

}  // namespace pos
