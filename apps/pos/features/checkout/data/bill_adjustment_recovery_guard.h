// Refuses money-moving checkout writes while an unresolved bill adjustment of the same order
// or bills stands in the local journal: the bill's total may already have changed.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_value.h"

namespace pos {

class POSLocalDatabase;
class PosSqlConnection;

// A filter for queries of pos_bill_adjustment_commands that look only at rows that may be
// unresolved (unacknowledged or holding a slot): "rowid IN (...)", its one argument appended
// to `args`. The rowids come from a mirror kept by the connection, so such a query does not
// walk the acknowledged rows, which grow with the terminal's history; a query using it keeps
// its own conditions, and keeps the table's indices off them (`+scope_key`).
QString posMaybeUnresolvedAdjustmentRows(PosSqlConnection& c, std::vector<PosSqlValue>& args);

// Whether the bill adjustment journal holds an unresolved command of the scope for the order
// or one of the bills (with order 0 and no bills: any of the scope). The bill adjustment area
// answers it from its journal.
class BillAdjustmentUnresolvedLookup {
 public:
  virtual ~BillAdjustmentUnresolvedLookup() = default;
  virtual QCoro::Task<bool> hasUnresolved(qint64 orderId, QString scopeKey,
                                          QList<qint64> targetBillIds) = 0;
};

// Reads the rows of pos_bill_adjustment_commands directly: a row is unresolved while it is
// unacknowledged or still holds an active slot.
class SqlBillAdjustmentRowLookup : public BillAdjustmentUnresolvedLookup {
 public:
  explicit SqlBillAdjustmentRowLookup(std::shared_ptr<POSLocalDatabase> database);
  QCoro::Task<bool> hasUnresolved(qint64 orderId, QString scopeKey,
                                  QList<qint64> targetBillIds) override;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
};

class BillAdjustmentRecoveryGuard {
 public:
  // The scope key of the current command scope, or none.
  using ScopeReader = std::function<std::optional<QString>()>;

  BillAdjustmentRecoveryGuard(std::shared_ptr<BillAdjustmentUnresolvedLookup> lookup,
                              ScopeReader currentScope);

  // Returns, or throws CheckoutFailure (reconciliationRequired, "BILL_ADJUSTMENT_UNCONFIRMED")
  // without a scope, without an order or bills, when an unresolved adjustment is found, when
  // the scope changed meanwhile, or when the lookup fails.
  QCoro::Task<> check(QList<qint64> billIds, qint64 orderId) const;

 private:
  std::shared_ptr<BillAdjustmentUnresolvedLookup> lookup_;
  ScopeReader currentScope_;
};

}  // namespace pos
