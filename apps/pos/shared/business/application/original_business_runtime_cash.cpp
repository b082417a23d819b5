// Cash taken for an original order: the whole bill at pickup, and advances on an open order.
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/cash/original_cash_collection.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayments.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/fiscal_production_release.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Both names are needed together. canCollectCashPrepayment refuses on the first one the session
// lacks, and both collecting methods hand the same set to write, so a whole bill and an advance
// ask for the same rights.
QSet<QString> cashCollectionPermissions() {
  return {QStringLiteral("payment.create"), QStringLiteral("bill.checkout")};
}

// Read from the protocol table's cash prepayment row, so the tag compared with the service's
// answer and the tag recorded for offline work come from one source.
QString cashAdvanceProtocolTag() {
  return QString::fromLatin1(
      fiscalServerProtocolRow(FiscalServerProtocolOperation::cashPrepayment).expectedTag);
}

[[noreturn]] void failCashAdvance(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

}  // namespace

// The test environment passes by name alone. Production needs both the compiled-in release flag
// and a reviewed digest on the consumer implementation, and a scope with any other environment
// name, an empty one included, gets false.
bool OriginalBusinessRuntime::releasedEnvironment() const {
  const QString& environment = fields_.scope.environment();
  if (environment == QLatin1String("test")) return true;
  return environment == QLatin1String("production") && kReviewedProductionFiscalRelease &&
         fields_.consumerImplementation.reviewedReleaseDigest().has_value();
}

// The terminal id is compared as decimal text, so a client reporting "07" does not match terminal
// 7. An empty terminal or staff token is refused before the address is parsed.
bool OriginalBusinessRuntime::pairedClient(const PosApiClient& client) const {
  if (client.terminalId() != QString::number(fields_.pairing.terminalId())) return false;
  if (client.terminalToken().isEmpty() || client.staffSessionToken().isEmpty()) return false;
  // Parsed for https without user information, query or fragment; anything else is a mismatch.
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(client.baseUrl());
  // A path of "/api" fails here even when the origin is the right one; no path or a single slash
  // passes.
  if (!address || (!address->path.isEmpty() && address->path != QLatin1String("/"))) return false;
  const std::optional<FiscalHttpsAddress> served = fiscalHttpsAddress(fields_.scope.serverOrigin());
  // Three origins have to agree: the client's, the pairing's and the scope's. served is tested
  // before it is dereferenced, so a scope origin that does not parse gives false.
  return address->origin == fields_.pairing.origin() && served && served->origin == address->origin;
}

// Synchronous and answering false at each failed test, so collectCashPrepayment can repeat it
// around its suspensions and choose the error text that fits the step.
bool OriginalBusinessRuntime::canCollectCashPrepayment() const {
  if (!fields_.isCurrent()) return false;
  if (!releasedEnvironment()) return false;
  for (const QString& permission : cashCollectionPermissions()) {
    if (!fields_.hasPermission(permission)) return false;
  }
  // The session's permission is not enough: the operation must also be in the enabled set. Of the
  // two permission names, payment.create is the one looked up there.
  if (!fields_.enabledOperations.contains(QStringLiteral("payment.create"))) return false;
  const OriginalBusinessOnlineScope& online = fields_.onlineScope;
  // The online scope has to name the pairing's restaurant and terminal and the fiscal scope's
  // server. One differing field turns the advance off.
  return online.restaurantId() == fields_.pairing.restaurantId() &&
         online.terminalId() == fields_.pairing.terminalId() &&
         online.serverOrigin() == fields_.scope.serverOrigin();
}

QCoro::Task<POSBusinessPayment> OriginalBusinessRuntime::collectCash(
    QString billNo, qint64 changeMinor, qint64 expectedVersion, QString fiscalOperationKey,
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
    QString orderNo, QString paymentNo, QString shiftNo, qint64 tenderedMinor,
    qint64 tipMinor) const {
  const LocalFiscalScope scope = fields_.scope;
  // The arguments and the local copy of the scope are captured by value, so the body does not
  // depend on the caller's variables when write runs it later.
  auto body = [=](LocalBusinessRepository& business, PosTransaction& transaction) {
    return business.cashCollection().collectCash(
        scope, billNo, changeMinor, expectedVersion, fiscalOperationKey, invoiceRecipient,
        operationKey, orderNo, paymentNo, shiftNo, tenderedMinor, tipMinor, &transaction);
  };
  auto writing = write(cashCollectionPermissions(), std::move(body));
  POSBusinessPayment payment = co_await writing;
  // Printing starts once the write has completed and takes its key from the returned payment, not
  // from the argument.
  auto printing = automaticFiscalPrint(payment.fiscalOperationKey);
  co_await printing;
  co_return payment;
}

// The order is: checks, journal lookup, checks again, the service's protocol for an unrecorded
// key, the write, then the print. A recorded key skips the question and goes to write with no
// offline protocol, leaving the repository to deal with the repeat.
QCoro::Task<POSBusinessPayment> OriginalBusinessRuntime::collectCashPrepayment(
    qint64 amountMinor, QString billNo, qint64 changeMinor, PosApiClient client,
    qint64 expectedBillVersion, qint64 expectedVersion, QString fiscalOperationKey,
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
    QString orderNo, QString paymentNo, QString shiftNo, QString sourceContentSha256,
    QString sourceOrderOperationKey, qint64 tenderedMinor, qint64 tipMinor) const {
  const QSet<QString> permissions = cashCollectionPermissions();
  const QString tag = cashAdvanceProtocolTag();
  auto first = enter(permissions, nullptr);
  co_await first;
  if (!canCollectCashPrepayment()) failCashAdvance(kOriginalAdvanceCapabilityText);
  // The key is validated before it is used to search the journal.
  validateFiscalReference(operationKey);
  const QString scopeKey = fields_.scope.scopeKey();
  // The lookup is bound to the scope key, so the same operation key recorded under another scope
  // does not count as a repeat.
  std::function<bool(PosSqlConnection&)> find = [scopeKey, operationKey](PosSqlConnection& c) {
    return !c.selectRows<POSBusinessOperation>(
                 QStringLiteral("WHERE scope_key = ? AND operation_key = ? LIMIT 1"),
                 {scopeKey, operationKey})
                .empty();
  };
  auto finding = fields_.database->run(std::move(find));
  const bool recorded = co_await finding;
  // The lookup suspended this coroutine and the session may have changed meanwhile, so the checks
  // run again before anything relies on them.
  auto second = enter(permissions, nullptr);
  co_await second;

  // The client, the session and the capability hold before and after the service's answer.
  const auto sameClient = [this, &permissions, &client] {
    current(permissions);
    if (!canCollectCashPrepayment() || !pairedClient(client))
      failCashAdvance(kOriginalAdvanceServerText);
  };
  // Stays empty when the key is recorded or the service answered. A value tells write to record
  // the advance under the offline protocol.
  std::optional<QString> offlineProtocol;
  if (!recorded) {
    sameClient();
    // Probed before the question is sent; the result is handed to the offline decision if the call
    // fails.
    auto probing = offlineProtocolProbeOriginal();
    const std::optional<POSFiscalAuthorizationRequest> probed = co_await probing;
    std::optional<QString> answer;
    std::optional<PosApiException> failure;
    try {
      auto asking =
          client.getOriginalCashPrepaymentServerProtocol(fields_.scope.installationGeneration());
      answer = co_await asking;
    } catch (const PosApiException& error) {
      // C++ does not allow co_await inside a catch handler, so the failure is kept and decided on
      // after the block. Exceptions of other types pass straight through.
      failure = error;
    }
    if (failure) {
      auto deciding = offlineProtocolOnNetworkFailure(client, *failure, permissions, tag, probed);
      const bool offline = co_await deciding;
      if (!offline) throw *failure;
      // The tag stands in for the missing answer so that the comparison below passes, while
      // offlineProtocol keeps the fact that the service did not give it.
      answer = tag;
      offlineProtocol = tag;
    }
    sameClient();
    auto third = enter(permissions, nullptr);
    co_await third;
    // An empty answer also differs from the tag and is refused, just like another protocol's tag.
    if (answer != tag) failCashAdvance(kOriginalAdvanceProtocolText);
  }

  const LocalFiscalScope scope = fields_.scope;
  auto body = [=](LocalBusinessRepository& business, PosTransaction& transaction) {
    return business.cashPrepayments().collectCashPrepayment(
        scope, amountMinor, billNo, changeMinor, expectedBillVersion, expectedVersion,
        fiscalOperationKey, invoiceRecipient, operationKey, orderNo, paymentNo, shiftNo,
        sourceContentSha256, sourceOrderOperationKey, tenderedMinor, tipMinor, &transaction);
  };
  auto writing = write(permissions, std::move(body), offlineProtocol);
  POSBusinessPayment payment = co_await writing;
  auto printing = automaticFiscalPrint(payment.fiscalOperationKey);
  co_await printing;
  co_return payment;
}

}  // namespace pos
