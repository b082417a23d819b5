/*
 * Refuses a checkout write by throwing unless the local journal shows no unresolved adjustment for
 * its order or bills. The guard reads the current scope, asks the lookup, then reads the scope
 * again; missing input, an exception or a changed scope all end in the same failure. The SQL
 * lookup narrows the table to mirrored rowids and then applies the exact scope, order and bill
 * conditions within one database step.
 */
#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"

#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

CheckoutFailure adjustmentUnconfirmed() {
  return CheckoutFailure(CheckoutFailureKind::reconciliationRequired,
                         QStringLiteral("BILL_ADJUSTMENT_UNCONFIRMED"),
                         QStringLiteral("bill_adjustment.unconfirmed"));
}

}  // namespace

// Binds the rowids as one JSON text, so the SQL stays the same however many rows there are: rowids
// 3 and 8 give [3,8], none gives [], which matches nothing.
QString posMaybeUnresolvedAdjustmentRows(PosSqlConnection& c, std::vector<PosSqlValue>& args) {
  const PosRowMirror& rows =
      c.mirror("bill-adjustment-unresolved", "pos_bill_adjustment_commands", QStringLiteral("''"),
               QStringLiteral("acknowledged_at IS NULL OR active_order IS NOT NULL OR "
                              "active_bill IS NOT NULL"));
  QByteArray list = "[";
  for (auto it = rows.keys.keyBegin(); it != rows.keys.keyEnd(); ++it) {
    if (list.size() > 1) list += ',';
    list += QByteArray::number(*it);
  }
  list += ']';
  args.emplace_back(QString::fromLatin1(list));
  return QStringLiteral("rowid IN (SELECT value FROM json_each(?))");
}

SqlBillAdjustmentRowLookup::SqlBillAdjustmentRowLookup(std::shared_ptr<POSLocalDatabase> database)
    : database_(std::move(database)) {
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
}

QCoro::Task<bool> SqlBillAdjustmentRowLookup::hasUnresolved(qint64 orderId, QString scopeKey,
                                                            QList<qint64> targetBillIds) {
  auto database = database_;
  std::function<bool(PosSqlConnection&)> step = [orderId, scopeKey,
                                                 targetBillIds](PosSqlConnection& c) {
    // Placeholders are positional, so arguments must be appended in the order their text appears:
    // rowid list, scope, order, bills. Order 7 with bills 4 and 9 binds the list, the scope, 7, 4,
    // 9.
    std::vector<PosSqlValue> args;
    const QString rows = posMaybeUnresolvedAdjustmentRows(c, args);
    args.push_back(scopeKey);
    QString match;
    if (orderId != 0 || !targetBillIds.isEmpty()) {
      QStringList terms{QStringLiteral("order_id = ?")};
      args.push_back(orderId);
      if (!targetBillIds.isEmpty()) {
        QStringList marks;
        for (qint64 billId : targetBillIds) {
          marks << QStringLiteral("?");
          args.push_back(billId);
        }
        terms << QStringLiteral("bill_id IN (") + marks.join(',') + ')';
      }
      match = QStringLiteral(" AND (") + terms.join(QStringLiteral(" OR ")) + ')';
    }
    const auto found = c.scalar(
        QStringLiteral("SELECT EXISTS(SELECT 1 FROM pos_bill_adjustment_commands WHERE ") + rows +
            QStringLiteral(" AND +scope_key = ? AND (acknowledged_at IS NULL OR active_order IS "
                           "NOT NULL OR active_bill IS NOT NULL)") +
            match + ')',
        args);
    const qint64* exists = found ? std::get_if<qint64>(&*found) : nullptr;
    return exists && *exists != 0;
  };
  QCoro::Task<bool> running = database->run(std::move(step));
  const bool unresolved = co_await running;
  co_return unresolved;
}

BillAdjustmentRecoveryGuard::BillAdjustmentRecoveryGuard(
    std::shared_ptr<BillAdjustmentUnresolvedLookup> lookup, ScopeReader currentScope)
    : lookup_(std::move(lookup)), currentScope_(std::move(currentScope)) {}

QCoro::Task<> BillAdjustmentRecoveryGuard::check(QList<qint64> billIds, qint64 orderId) const {
  // Local copies live in the coroutine frame, so they outlast a guard destroyed while the lookup
  // is suspended.
  auto lookup = lookup_;
  const ScopeReader reader = currentScope_;
  std::optional<QString> scope;
  try {
    if (reader) scope = reader();
  } catch (...) {
    scope.reset();
  }
  // Order 0 without bills must stop here, because the lookup would take it as a question about the
  // whole scope.
  if (!scope || !lookup || (orderId < 1 && billIds.isEmpty())) throw adjustmentUnconfirmed();
  bool blocked = true;
  try {
    QCoro::Task<bool> looking = lookup->hasUnresolved(orderId, *scope, billIds);
    blocked = co_await looking;
  } catch (...) {
    blocked = true;
  }
  if (blocked) throw adjustmentUnconfirmed();
  std::optional<QString> again;
  try {
    again = reader();
  } catch (...) {
    again.reset();
  }
  // The answer holds only for the scope that was asked about. The first read is known to be set,
  // so an empty second read differs too and refuses.
  if (again != scope) throw adjustmentUnconfirmed();
}

}  // namespace pos
