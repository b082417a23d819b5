// Where the journal's selector values are: which rows carry a facts member's value, kept per
// connection so that a page of the read model and a lookup by a facts member cost what they
// return, not the journal's history. The answers are those of the plain queries over
// json_extract, which stay here for comparison.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {

// Up to 51 order rows of the employee after the cursor's position, newest "order.create" first
// (orders without one last), ties by order number; an order with two creations is listed twice.
std::vector<OriginalBusinessPagedOrder> locateOriginalOrderPage(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const OriginalBusinessPageCursor& cursor);
// The same page by the plain join.
std::vector<OriginalBusinessPagedOrder> selectOriginalOrderPageBySql(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const OriginalBusinessPageCursor& cursor);

// The scope's rows of the types whose facts' `field` is the text `value`, by ascending sequence,
// at most `limit`.
std::vector<POSBusinessOperation> locateOriginalOperations(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const QStringList& types,
                                                           const QString& field,
                                                           const QString& value, int limit);
// The same rows by the plain query.
std::vector<POSBusinessOperation> selectOriginalOperationsBySql(PosSqlConnection& c,
                                                                const QString& scopeKey,
                                                                const QStringList& types,
                                                                const QString& field,
                                                                const QString& value, int limit);

}  // namespace pos
