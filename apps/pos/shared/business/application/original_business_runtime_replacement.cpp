// The runtime's invoice replacement acts: the command prepared and the F3 issued, each one
// guarded write, and the upload of an issued F3 looked up and resumed through the sync
// coordinator over the session's client.
#include <utility>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_after_replacement.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Holds the whole write set plus "order.read", so whoever passes this set also passes the write
// set, but not the other way round.
QSet<QString> replacementReadPermissions() {
  return {QStringLiteral("order.read"), QStringLiteral("fiscal.update"),
          QStringLiteral("bill.checkout"), QStringLiteral("offline_sync.upload")};
}
QSet<QString> replacementWritePermissions() {
  return {QStringLiteral("fiscal.update"), QStringLiteral("bill.checkout"),
          QStringLiteral("offline_sync.upload")};
}

// The coordinators' current check: the session test and every permission of the set, asked
// afresh at each call.
std::function<bool()> replacementSessionCheck(const OriginalBusinessRuntimeFields& fields,
                                              QSet<QString> permissions) {
  // The session is asked first and the first refusal ends the walk. Both callbacks and the set are
  // held as copies, so the check stays usable apart from the `fields` reference it was made from.
  return [isCurrent = fields.isCurrent, hasPermission = fields.hasPermission, permissions] {
    if (!isCurrent()) return false;
    for (const QString& permission : permissions) {
      if (!hasPermission(permission)) return false;
    }
    return true;
  };
}

}  // namespace

bool OriginalBusinessRuntime::canReplaceSimplifiedInvoice() const {
  // Answers for this moment only, and asks just one of the three permissions in the write set.
  // Preparing and issuing pass the full set to `write`, so a true answer here does not stand in
  // for their checks.
  return fields_.isCurrent() && fields_.hasPermission(QStringLiteral("fiscal.update")) &&
         fields_.enabledOperations.contains(QStringLiteral("fiscal.replace"));
}

QCoro::Task<OriginalInvoiceReplacementIssuance>
OriginalBusinessRuntime::readInvoiceReplacementIssuance(QString cashOperationKey) const {
  const LocalFiscalScope scope = fields_.scope;
  auto body = [scope, cashOperationKey](LocalBusinessRepository& business,
                                        PosTransaction& transaction) {
    return business.invoiceReplacement().readInvoiceReplacementIssuance(scope, cashOperationKey,
                                                                        &transaction);
  };
  // The reading takes the same guarded path as the changes, because the repository call needs a
  // transaction; only the permission set differs.
  return write(replacementReadPermissions(), std::move(body));
}

QCoro::Task<LocalInvoiceReplacementCommand> OriginalBusinessRuntime::prepareInvoiceReplacement(
    QString cashOperationKey, QString commandKey, nlohmann::ordered_json recipient,
    QString replacementFiscalOperationKey) const {
  const LocalFiscalScope scope = fields_.scope;
  // The command key given here is what ties the acts together: issuing and resuming later take
  // that key and not the recipient again.
  auto body = [scope, cashOperationKey, commandKey, recipient, replacementFiscalOperationKey](
                  LocalBusinessRepository& business, PosTransaction& transaction) {
    return business.invoiceReplacement().prepareInvoiceReplacement(
        scope, cashOperationKey, commandKey, recipient, replacementFiscalOperationKey,
        &transaction);
  };
  return write(replacementWritePermissions(), std::move(body));
}

QCoro::Task<POSFiscalRecord> OriginalBusinessRuntime::issueInvoiceReplacement(
    QString commandKey) const {
  const LocalFiscalScope scope = fields_.scope;
  auto body = [scope, commandKey](LocalBusinessRepository& business, PosTransaction& transaction) {
    return business.invoiceReplacement().issueInvoiceReplacement(scope, commandKey, &transaction);
  };
  return write(replacementWritePermissions(), std::move(body));
}

QCoro::Task<QList<OriginalInvoiceReplacementRecovery>>
OriginalBusinessRuntime::readInvoiceReplacementRecoveries(QString appVersion, PosApiClient client,
                                                          QString orderNo) const {
  validateFiscalReference(orderNo);
  const QSet<QString> permissions = replacementReadPermissions();
  // No transaction spans this method. Each database step below is its own, so the session and
  // permissions are asked again after every await before its result is used.
  auto before = enter(permissions, nullptr);
  co_await before;
  const QString scopeKey = fields_.scope.scopeKey();
  std::function<std::vector<POSBusinessPayment>(PosSqlConnection&)> paymentsOf =
      [scopeKey, orderNo](PosSqlConnection& c) {
        return c.selectRows<POSBusinessPayment>(
            QStringLiteral("WHERE scope_key = ? AND order_no = ? ORDER BY rowid"),
            {scopeKey, orderNo});
      };
  auto readingPayments = fields_.database->run(std::move(paymentsOf));
  const std::vector<POSBusinessPayment> payments = co_await readingPayments;
  current(permissions);
  QList<OriginalInvoiceReplacementRecovery> recoveries;
  // Without this return, an order with no payments would go on to build a key list with no
  // placeholders.
  if (payments.empty()) co_return recoveries;

  // One placeholder per payment key: the order's keys are data, never SQL.
  QString tail = QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key IN (");
  // The scope key fills the first placeholder and the payment keys follow in loop order. Two
  // payments give "IN (?, ?)" and three arguments: the scope key, the first key, the second key.
  std::vector<PosSqlValue> arguments{scopeKey};
  for (std::size_t i = 0; i < payments.size(); ++i) {
    tail += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    arguments.emplace_back(payments[i].fiscalOperationKey);
  }
  tail += QStringLiteral(") ORDER BY rowid");
  std::function<std::vector<POSFiscalReplacement>(PosSqlConnection&)> replacementsOf =
      [tail, arguments](PosSqlConnection& c) {
        return c.selectRows<POSFiscalReplacement>(tail, arguments);
      };
  auto readingReplacements = fields_.database->run(std::move(replacementsOf));
  const std::vector<POSFiscalReplacement> replacements = co_await readingReplacements;
  current(permissions);
  // The coordinator's copy of the business repository works over this pair's fiscal side.
  const OriginalBusinessRepositories repositories = repository(permissions);
  const std::function<bool()> sessionHolds = replacementSessionCheck(fields_, permissions);
  for (const POSFiscalReplacement& row : replacements) {
    LocalBusinessRepository* business = &repositories.business();
    const LocalFiscalScope scope = fields_.scope;
    const QString f3 = row.replacementFiscalOperationKey;
    std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&)> verify =
        [business, scope, f3](PosTransaction& transaction) {
          return business->invoiceReplacement().readInvoiceReplacementFiscalPrintSource(
              scope, f3, &transaction);
        };
    auto verifying = fields_.database->transaction(std::move(verify));
    // The record that comes back is dropped: the step matters only for its failure. If the print
    // source of an F3 cannot be read, the exception ends the whole reading before the coordinator
    // looks that row up.
    co_await verifying;
    current(permissions);
    // One coordinator is made per row, so the client, version and session check are copied rather
    // than moved; the next row needs them again.
    OriginalInvoiceReplacementSyncCoordinator coordinator(InvoiceReplacementSyncParts{
        client, fields_.scope, repositories.business(), fields_.pairing.restaurantId(),
        fields_.pairing.terminalId(), appVersion, sessionHolds});
    auto looking = coordinator.lookup(row.commandKey);
    OriginalInvoiceReplacementRecovery recovery = co_await looking;
    current(permissions);
    // The lookup goes by command key, so its answer is matched to the row by the fiscal operation
    // key. A mismatch fails the whole list instead of leaving the row out.
    if (recovery.fiscalOperationKey() != row.replacementFiscalOperationKey)
      throw PosStateError(QStringLiteral("Original replacement relation differs"));
    // Moved only after the comparison above has read it. The list keeps the row order of the
    // replacements query.
    recoveries.append(std::move(recovery));
  }
  auto after = enter(permissions, nullptr);
  co_await after;
  co_return recoveries;
}

QCoro::Task<OfflineOriginalFiscalReplacementReceipt>
OriginalBusinessRuntime::resumeInvoiceReplacement(QString appVersion, QString captureFingerprint,
                                                  PosApiClient client, QString commandKey) const {
  const QSet<QString> permissions = replacementWritePermissions();
  auto before = enter(permissions, nullptr);
  co_await before;
  const OriginalBusinessRepositories repositories = repository(permissions);
  // The coordinator gets its own way to ask the session and permissions while it works, since this
  // method can check only before and after the resume.
  std::function<bool()> sessionHolds = replacementSessionCheck(fields_, permissions);
  // There is a single coordinator here, so the client, version and check can be moved into it. It
  // and the repositories stay in this coroutine's frame until the resume has finished.
  OriginalInvoiceReplacementSyncCoordinator coordinator(InvoiceReplacementSyncParts{
      std::move(client), fields_.scope, repositories.business(), fields_.pairing.restaurantId(),
      fields_.pairing.terminalId(), std::move(appVersion), std::move(sessionHolds)});
  auto resuming = coordinator.resume(commandKey, captureFingerprint);
  OfflineOriginalFiscalReplacementReceipt receipt = co_await resuming;
  // Runs after the resume is complete, so an exception from here withholds the receipt but does
  // not mean that the resume did nothing.
  auto after = enter(permissions, nullptr);
  co_await after;
  co_return receipt;
}

}  // namespace pos
