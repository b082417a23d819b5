// One terminal's refund stack over a real database file and real HTTP to the service double:
// the checkout repository with the strict refund readers, the journal, a session with its
// permissions, the command scope and the controller. The crash helper builds the same.
#pragma once

#include <QDir>
#include <QString>
#include <chrono>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/refunds/application/refund_controller.h"
#include "apps/pos/features/refunds/data/refund_command_journal.h"
#include "apps/pos/features/refunds/domain/refund_money.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/features/checkout/double_checkout_repository.h"
#include "tests/apps/pos/features/refunds/refund_test_support.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// The service's refunds.
inline const QString kRefunds = QStringLiteral("/v2/pos/payment-refunds");

// Tests write to the fields while a controller is running. The callbacks from options() read them
// at each call, so a closed shift or a new repository counts at once. Those callbacks hold the
// rig's address, so it must stay in place and outlive its controllers.
struct RefundRig {
  // The file name is fixed, so a second rig over the same folder opens the same journal; that is
  // how a restart is played. The repository is made in the body because it needs the database.
  RefundRig(const QString& folder, const QString& baseUrl, qint64 shiftId = 5)
      : baseUrl(baseUrl),
        database(std::make_shared<POSLocalDatabase>(
            PosQueryExecutor::file(QDir(folder).filePath("pos_local_queue.sqlite")))),
        journal(std::make_shared<SqlRefundCommandJournal>(database)),
        shiftId(shiftId) {
    session = doubleCashierSession(
        baseUrl, {QStringLiteral("payment.read"), QString::fromLatin1(kRefundPermission)});
    repository = makeRepository();
  }

  // Each call makes a new client and overwrites clientScope, while the database stays shared. The
  // result is only returned: a caller who wants it used has to assign it to `repository`.
  std::shared_ptr<CheckoutRepository> makeRepository() {
    auto client = doubleStaffClient(baseUrl);
    clientScope = client->requestSessionScope();
    return doubleCheckoutRepository(baseUrl, client, database,
                                    std::make_shared<const StrictRefundMapping>());
  }

  RefundControllerOptions options() {
    RefundControllerOptions out;
    out.repository = [this] { return repository; };
    out.context = [this]() -> std::shared_ptr<const RefundCommandContext> {
      // A null context is how the rig says that nobody is signed in.
      if (!signedIn) return nullptr;
      return std::make_shared<const RefundCommandContext>(baseUrl, PosServiceDouble::kRestaurantId,
                                                          shiftId, PosServiceDouble::kTerminalId);
    };
    // Callers may swap this before they build the controller, as the crash helper does with a
    // journal that stalls.
    out.journal = journal;
    out.session = [this] { return std::shared_ptr<const PosSessionState>(session); };
    // A missing scope is kept as an empty string, so the length of signOuts still counts the
    // calls.
    out.handleUnauthorized = [this](const std::optional<QString>& scope) {
      signOuts.append(scope.value_or(QString()));
      return true;
    };
    return out;
  }

  // The shift is not part of the scope, so a row stays findable after its shift has closed. The
  // base URL is, so rows belong to one service address.
  QString scope() const {
    return RefundCommandContext::scopeKeyFor(baseUrl, PosServiceDouble::kRestaurantId,
                                             PosServiceDouble::kTerminalId);
  }

  QString baseUrl;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<SqlRefundCommandJournal> journal;
  std::shared_ptr<PosSessionState> session;
  std::shared_ptr<CheckoutRepository> repository;
  QString clientScope;
  qint64 shiftId;
  bool signedIn = true;
  QStringList signOuts;
};

// An order of the double with one payment of 3000 (400 of it tip) paid by `provider`.
inline QByteArray tippedOrderJson(qint64 orderId, qint64 paymentId, const char* provider) {
  // The amounts fit together: 2600 meal and 400 tip make the 3000 paid, while the order total
  // leaves the tip out. Each arg() fills every place of the lowest marker left, so 42 and 88 give
  // "A42" and "P-88", and the order of the calls matters.
  return QStringLiteral(
             R"({"id":%1,"order_no":"A%1","status":"completed","payment_status":"paid",)"
             R"("currency":"EUR","total_minor":2600,"payment_facts":[{"id":%2,"payment_no":"P-%2",)"
             R"("provider":"%3","status":"succeeded","currency":"EUR","amount_minor":3000,)"
             R"("refunded_amount_minor":0,"reserved_refund_amount_minor":0,)"
             R"("meal_amount_minor":2600,"tip_amount_minor":400,"meal_refunded_minor":0,)"
             R"("tip_refunded_minor":0,"meal_reserved_refund_minor":0,)"
             R"("tip_reserved_refund_minor":0}]})")
      .arg(orderId)
      .arg(paymentId)
      .arg(QLatin1String(provider))
      .toUtf8();
}

}  // namespace pos::test
