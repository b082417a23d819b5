/*
 * Reads one delivery within a single transaction and hands it out only if the reader's permissions
 * and the terminal's binding held from start to finish. The binding gives the scope, the scope and
 * refund key select the delivery, and the binding is then read again and compared. The parts are
 * shared and constant, so reads under way do not disturb one another.
 */
#include "apps/pos/shared/business/application/original_cash_delivery_source_reader.h"

#include <optional>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

using SourceReaderParts = std::shared_ptr<const OriginalCashDeliverySourceReaderParts>;

[[noreturn]] void sourceReaderFails(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// The reader reads deliveries as the workspace does: orders and the cashier's shifts.
bool sourceReaderMay(const OriginalCashDeliverySourceReaderParts& p) {
  // Also handed to the recovery read as its permission test, which is why it answers instead of
  // throwing.
  return p.isCurrent && p.isCurrent() && p.hasPermission &&
         p.hasPermission(QStringLiteral("order.read")) &&
         p.hasPermission(QStringLiteral("cashier.shift.read"));
}

void sourceReaderPermitted(const OriginalCashDeliverySourceReaderParts& p) {
  if (!sourceReaderMay(p)) sourceReaderFails("Current cash delivery reader or permission changed");
}

// The scope of the binding on the pairing's server.
QCoro::Task<LocalFiscalScope> sourceReaderScope(SourceReaderParts p, PosTransaction* transaction) {
  // Checked on both sides of the await, since the session may end while the binding is being read.
  sourceReaderPermitted(*p);
  auto reading = p->identity->binding(p->pairing, transaction);
  const std::optional<RegisteredFiscalScope> binding = co_await reading;
  sourceReaderPermitted(*p);
  if (!binding || binding->scope().serverOrigin() != p->pairing.origin()) {
    sourceReaderFails("Confirmed current cash delivery source binding needed");
  }
  LocalFiscalScope scope = binding->scope();
  co_return scope;
}

// The transaction is held by reference across awaits, so it must outlive this task; the parts are
// held by value.
QCoro::Task<OriginalCashDeliveryView> sourceReaderReadIn(SourceReaderParts p, QString key,
                                                         PosTransaction& transaction) {
  sourceReaderPermitted(*p);
  // A malformed key is refused before the database is touched.
  validateFiscalReference(key);
  auto scoping = sourceReaderScope(p, &transaction);
  const LocalFiscalScope scope = co_await scoping;
  std::function<bool()> permitted = [p] { return sourceReaderMay(*p); };
  auto reading = p->business.cashDeliveryRecovery().readCashDeliverySource(scope, permitted, key,
                                                                           &transaction);
  OriginalCashDeliveryView view = co_await reading;
  auto again = sourceReaderScope(p, &transaction);
  const LocalFiscalScope after = co_await again;
  // Three separate mismatches end here: the binding moved during the read, the delivery belongs to
  // another scope, or it belongs to another refund.
  if (after.scopeKey() != scope.scopeKey() || view.source().scopeKey() != scope.scopeKey() ||
      view.source().operationKey() != key) {
    sourceReaderFails("Original cash delivery source or binding changed");
  }
  sourceReaderPermitted(*p);
  co_return view;
}

}  // namespace

OriginalCashDeliverySourceReader::OriginalCashDeliverySourceReader(
    OriginalCashDeliverySourceReaderParts parts)
    : parts_(std::make_shared<const OriginalCashDeliverySourceReaderParts>(std::move(parts))) {
  if (!parts_->identity || parts_->identity->database() != parts_->business.database()) {
    sourceReaderFails("Cash delivery source stores must share one database");
  }
  validateFiscalReference(parts_->staffNo);
}

QCoro::Task<OriginalCashDeliveryView> OriginalCashDeliverySourceReader::read(
    QString refundOperationKey, PosTransaction* transaction) {
  // The closure takes its own share of the parts, so it does not depend on this reader object
  // staying alive.
  const SourceReaderParts p = parts_;
  std::function<QCoro::Task<OriginalCashDeliveryView>(PosTransaction&)> body =
      [p, refundOperationKey](PosTransaction& joined) {
        return sourceReaderReadIn(p, refundOperationKey, joined);
      };
  // With a transaction given, the read sees the caller's uncommitted work; otherwise it opens a
  // read transaction of its own.
  if (transaction) return transaction->savepoint(std::move(body));
  return p->business.database()->transaction(std::move(body), PosTransactionKind::Read);
}

}  // namespace pos
