// The checkout repository of a test terminal signed in at the service double: the seeded
// staff session with short time-outs, and the adjustment guard reading the local rows.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// Every call builds a new client with its own options. The key factory is the real one, so
// requests carry keys made as in the app.
inline std::shared_ptr<const PosApiClient> doubleStaffClient(const QString& baseUrl) {
  PosApiClientOptions options;
  // Short limits let a test of a lost or late answer finish in a second or two.
  options.connectTimeout = std::chrono::milliseconds(1000);
  options.receiveTimeout = std::chrono::milliseconds(1500);
  options.keyFactory = createPosIdempotencyKey;
  return std::make_shared<const PosApiClient>(
      PosApiClient::forBaseUrl(baseUrl, QString::number(PosServiceDouble::kTerminalId),
                               QString::fromLatin1(PosServiceDouble::kTerminalToken),
                               QString::fromLatin1(PosServiceDouble::kStaffSessionToken), options));
}

// The caller passes in what tests vary or inspect: client, database and refund mapping. Currency,
// scope and receipts are fixed here.
inline std::shared_ptr<CheckoutRepository> doubleCheckoutRepository(
    const QString& baseUrl, std::shared_ptr<const PosApiClient> client,
    std::shared_ptr<POSLocalDatabase> database,
    std::shared_ptr<const CheckoutRefundMapping> refunds) {
  ApiCheckoutRepositoryParts parts;
  parts.client = std::move(client);
  parts.currency = QStringLiteral("EUR");
  // The guard looks up rows by this key, so a test that stores a row must use the same address,
  // restaurant and terminal, or the guard won't find it.
  const QString scope = RefundCommandContext::scopeKeyFor(baseUrl, PosServiceDouble::kRestaurantId,
                                                          PosServiceDouble::kTerminalId);
  parts.guard = std::make_shared<const BillAdjustmentRecoveryGuard>(
      std::make_shared<SqlBillAdjustmentRowLookup>(std::move(database)),
      [scope]() -> std::optional<QString> { return scope; });
  parts.refunds = std::move(refunds);
  parts.adjustmentReceipts = std::make_shared<const FakeAdjustmentReceipts>();
  return std::make_shared<ApiCheckoutRepository>(std::move(parts));
}

}  // namespace pos::test
