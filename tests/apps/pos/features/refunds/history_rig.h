// One terminal's historical refund stack over a real journal file and real HTTP to the service
// double, and a paid bill whose review lists two refunds without item detail.
#pragma once

#include <QDir>
#include <QString>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/refunds/application/historical_refund_controller.h"
#include "apps/pos/features/refunds/data/refund_command_journal.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/checkout/double_checkout_repository.h"
#include "tests/apps/pos/features/refunds/refund_test_support.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// Seeds the service double with one paid bill and two orders, then bundles the database, journal,
// client, session and command context that a historical refund controller works with. The rig
// gives the access provider callbacks that read its members, so a test that changes the sign-in
// flag, the shift or the session's permissions changes what the next call of a callback returns.
// options() puts the same provider and journal into controller options and records sign-out
// requests in the rig. The bill has to be seeded before a test loads it.
inline constexpr qint64 kHistoryBillId = 70;
inline constexpr qint64 kHistoryOrderId = 11;

// Bill 70 of orders 11 (items 501: 600 and 502: 400) and 12 (item 503: 500), paid 1500. Its
// review waits for refund 61 (200, payment 88, no order named) and refund 62 (300, payment 89,
// made for order 12). Order 11 names the bill and both payments.
inline void seedHistoryBill(PosServiceDouble& service) {
  // The review adds up: refunds 61 and 62 make 200 + 300 = 500, the unattributed_minor. Only
  // refund 62 carries original_order_id, which narrows its choice of items to 503.
  service.putBill(R"({"id":70,"currency":"EUR","bill_no":"B-70","status":"paid",
    "total_minor":1500,"paid_minor":1500,"refunded_minor":200,
    "items":[
      {"id":501,"order_id":11,"currency":"EUR","name_snapshot":"Soup","amount_minor":600},
      {"id":502,"order_id":11,"currency":"EUR","name_snapshot":"Bread","amount_minor":400},
      {"id":503,"order_id":12,"currency":"EUR","name_snapshot":"Tea","amount_minor":500}],
    "refunds":[],
    "refund_attribution_review":{"contract":"refund_attribution_review_v1","currency":"EUR",
      "status":"ready","reason":"","unattributed_minor":500,"refunds":[
        {"id":61,"meal_amount_minor":200,"currency":"EUR","refund_no":"R-61",
         "payment_transaction_id":88},
        {"id":62,"meal_amount_minor":300,"original_order_id":12,"currency":"EUR",
         "refund_no":"R-62","payment_transaction_id":89}]}})");
  // The payment facts mirror the bill and its review: 1000 + 500 is the 1500 paid, and the
  // refunded 200 and 300 are refunds 61 and 62.
  service.putOrder(R"({"id":11,"order_no":"A11","currency":"EUR","status":"completed",
    "payment_status":"paid","total_minor":1000,"settlement_bills":[{"id":70,"status":"paid"}],
    "payment_facts":[
      {"id":88,"payment_no":"P-88","provider":"card","status":"succeeded","currency":"EUR",
       "amount_minor":1000,"refunded_amount_minor":200,"reserved_refund_amount_minor":200},
      {"id":89,"payment_no":"P-89","provider":"card","status":"succeeded","currency":"EUR",
       "amount_minor":500,"refunded_amount_minor":300,"reserved_refund_amount_minor":300}]})");
  // Order 12 names no bill and no payments, so in this seed bill 70 is reached through order 11.
  service.putOrder(R"({"id":12,"order_no":"A12","currency":"EUR","status":"completed",
    "payment_status":"paid","total_minor":500,"payment_facts":[]})");
}

struct HistoryRig {
  HistoryRig(const QString& folder, const QString& baseUrl, qint64 shiftId = 5)
      : baseUrl(baseUrl),
        database(std::make_shared<POSLocalDatabase>(
            PosQueryExecutor::file(QDir(folder).filePath("pos_local_queue.sqlite")))),
        journal(std::make_shared<SqlRefundCommandJournal>(database)),
        client(doubleStaffClient(baseUrl)) {
    session = doubleCashierSession(baseUrl,
                                   {QStringLiteral("bill.read"), QStringLiteral("bill.checkout")});
    setShift(shiftId);
    HistoricalRefundAccessProvider::Sources sources;
    // The callbacks capture this, so the rig must stay at one address for as long as the provider
    // is used; a copy would still read the old rig.
    sources.client = [this] { return signedIn ? client : nullptr; };
    sources.context = [this] { return context; };
    sources.session = [this] { return std::shared_ptr<const PosSessionState>(session); };
    access = std::make_shared<HistoricalRefundAccessProvider>(std::move(sources));
  }

  void setShift(qint64 shiftId) {
    // A new context replaces the pointer instead of changing the old object, so whoever still
    // holds the earlier context keeps its shift.
    context = std::make_shared<const RefundCommandContext>(baseUrl, PosServiceDouble::kRestaurantId,
                                                           shiftId, PosServiceDouble::kTerminalId);
  }

  HistoricalRefundControllerOptions options() {
    HistoricalRefundControllerOptions out;
    out.access = access;
    out.journal = journal;
    out.handleUnauthorized = [this](const std::optional<QString>& scope) {
      // A missing scope is added as an empty string, so the length of the list is the number of
      // calls.
      signOuts.append(scope.value_or(QString()));
      return true;
    };
    return out;
  }

  QString scope() const { return context->scope(); }

  QString baseUrl;
  // Declared before journal because members are initialised in this order and the journal is built
  // from this pointer.
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<SqlRefundCommandJournal> journal;
  std::shared_ptr<const PosApiClient> client;
  std::shared_ptr<PosSessionState> session;
  std::shared_ptr<const RefundCommandContext> context;
  std::shared_ptr<HistoricalRefundAccessProvider> access;
  bool signedIn = true;
  QStringList signOuts;
};

}  // namespace pos::test
