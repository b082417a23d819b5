// The verified order views a connection's workspace reads proved, kept with the connection with
// what each proof read (see original_order_rows_kept.h): the next read proves again only the
// orders a row this connection wrote since names; every other kept view is handed back as it was
// proven, and on any doubt every order is proven again. Kept inside read transactions too: the
// snapshot reads in one. Runs on the connection's worker.
#pragma once

#include <QSet>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/fiscal/data/original_order_rows_kept.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class PosSqlConnection;

struct OriginalKeptOrderView {
  POSBusinessOrder order;  // the row it was proven for: another row is proven again
  OriginalBusinessOrderView view;
};

struct OriginalKeptOrderViews final : OriginalOrderRowsKept {
  std::map<QString, OriginalKeptOrderView> orders;  // by order number
};

struct OriginalOrderViewsStart {
  OriginalOrderRowsStart rows;
  const OriginalKeptOrderViews* kept = nullptr;  // held by `rows`; none: prove every order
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
