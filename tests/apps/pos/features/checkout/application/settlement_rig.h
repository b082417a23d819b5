// One terminal's settlement stack over a real database file, a real sealed request store and
// real HTTP to the service double: the checkout repository, the collection journal, the bill
// adjustment journal, the session and command scope, and recording neighbours for the cashier
// ticket and the draft submission (whose engine is not here yet). The crash helper builds the
// same.
#pragma once

#include <QStringList>
#include <chrono>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/application/settlement_controller.h"
#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/features/checkout/data/checkout_store_support.h"
#include "tests/apps/pos/features/checkout/double_checkout_repository.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// The service's payments and the lookup of a payment's command.
inline const QString kPayments = QStringLiteral("/v2/pos/payment-transactions");
inline const QString kLookup = QStringLiteral("/v2/pos/payment-collection-commands");

// The shift id is a plain field read at each call, so a test may change it after the controller is
// built and the next shiftState() reports the new value.
class FixedShift : public CheckoutShiftSource {
 public:
  CheckoutShiftState shiftState() const override { return {false, shiftId}; }
  qint64 shiftId = 0;
};

// What the settlement told the cashier ticket and tables.
class RecordingCashier : public SettlementCashier {
 public:
  // An empty snapshot is enough here, because contextForSubmittedDraft ignores the one it is
  // handed.
  SettlementTicketSnapshot snapshot() const override { return {}; }
  std::optional<SettlementTicketContext> contextForLoadedOrder(qint64 orderId) const override {
    // loadedOrderId starts at 0, so an order such as 5100 has no ticket context until a test sets
    // the field to 5100.
    if (orderId != loadedOrderId) return std::nullopt;
    SettlementTicketContext context;
    context.orderId = orderId;
    context.ticketIntent = QStringLiteral("ticket");
    return context;
  }
  std::optional<SettlementTicketContext> contextForSubmittedDraft(
      qint64 orderId, const SettlementTicketSnapshot&) const override {
    // The draft is checked first: when draftOrderId and loadedOrderId are equal, the draft's
    // context wins, with fromSubmittedDraft set.
    if (orderId != draftOrderId) return contextForLoadedOrder(orderId);
    SettlementTicketContext context;
    context.orderId = orderId;
    context.ticketIntent = QStringLiteral("draft");
    context.fromSubmittedDraft = true;
    return context;
  }
  bool matches(const SettlementTicketContext& context) const override {
    // Compares with the order loaded now, not with the intent. A context for a submitted draft
    // therefore matches only once loadedOrderId holds that order too, and clearing ticketUnchanged
    // makes every context fail.
    return ticketUnchanged && context.orderId == loadedOrderId;
  }
  void updateLoadedBillFacts(qint64 billId, qint64 paidMinor, const QString&,
                             qint64 totalMinor) override {
    // Paid comes before total: bill 70 paid 1250 of 1250 reads "bill-facts 70 1250/1250". The
    // unnamed text argument is not recorded.
    events.append(QStringLiteral("bill-facts %1 %2/%3").arg(billId).arg(paidMinor).arg(totalMinor));
  }
  QCoro::Task<bool> completeAndClosePaidOrderPartyAfterSettlement(qint64 orderId) override {
    events.append(QStringLiteral("close-party %1").arg(orderId));
    co_return true;
  }
  bool clearTicketAfterOwnedSettlement(const SettlementTicketContext& context, qint64 orderId,
                                       const QString& orderNo) override {
    // Checked before the event is written, so a refused clearing leaves no trace in `events`.
    if (!matches(context)) return false;
    events.append(QStringLiteral("clear-ticket %1 %2").arg(orderId).arg(orderNo));
    return true;
  }
  QCoro::Task<> refreshTables() override {
    events.append(QStringLiteral("refresh-tables"));
    co_return;
  }
  QCoro::Task<> showSubmittedDraftOrder(SettlementTicketContext context, qint64 orderId) override {
    // Both ids are written, the order to show and the order of the context, so an event tells
    // whether they agree.
    events.append(QStringLiteral("show-order %1 %2").arg(orderId).arg(context.orderId));
    co_return;
  }

  qint64 loadedOrderId = 0;
  qint64 draftOrderId = 0;  // the order the ticket's draft becomes
  bool ticketUnchanged = true;
  // One list for all the methods, in call order, so a test can compare the sequence of effects as
  // well as their text.
  QStringList events;
};

// Stands in for the order submission engine: puts the draft's order into the double.
class SubmittingDraft : public SettlementDraftSubmitter {
 public:
  explicit SubmittingDraft(PosServiceDouble* service) : service_(service) {}
  QCoro::Task<std::optional<SettlementOrderReference>> createOrderReferenceForSettlement(
      SettlementDraftCallbacks) override {
    // Counted before the refusal is decided, so a refused attempt counts as well.
    ++submissions;
    if (refuse || !service_) co_return std::nullopt;
    // The id given back comes from `orderId`, not from the JSON. A test has to set both fields to
    // the same order, or the settlement is sent to an order the double does not hold.
    service_->putOrder(orderJson);
    co_return SettlementOrderReference{orderId, QStringLiteral("A%1").arg(orderId)};
  }
  QString submissionErrorText() const override { return QStringLiteral("Kitchen closed"); }

  QByteArray orderJson;
  qint64 orderId = 0;
  bool refuse = false;
  int submissions = 0;

 private:
  // Borrowed, and null in another process. The double has to outlive this object.
  PosServiceDouble* service_;
};

// The callbacks made by options() capture this struct by address, so the rig must stay in place
// and outlive a controller built from them.
struct SettlementRig {
  SettlementRig(const QString& folder, PosServiceDouble& service, qint64 shiftId)
      : SettlementRig(folder, service.baseUrl(), shiftId, &service) {}
  // `service` may be absent (another process): drafts are then never submitted.
  SettlementRig(const QString& folder, const QString& baseUrl, qint64 shiftId,
                PosServiceDouble* service = nullptr)
      : baseUrl(baseUrl), home(folder), draft(std::make_shared<SubmittingDraft>(service)) {
    // Kept as a mutable object behind a shared pointer: options() hands out a const view of the
    // same object, so a later change to `session` is seen by the controller.
    session = std::make_shared<PosSessionState>(PosSessionState::initial(baseUrl));
    session->phase = PosSessionPhase::authenticated;
    session->restaurantId = PosServiceDouble::kRestaurantId;
    session->terminalId = PosServiceDouble::kTerminalId;
    session->staffNo = QString::fromLatin1(PosServiceDouble::kStaffNo);
    session->currency = QStringLiteral("EUR");
    // `shift` already exists here, since its default initializer runs before the constructor's
    // body.
    shift->shiftId = shiftId;
    adjustments = std::make_shared<SqlBillAdjustmentCommandJournal>(home.database);
    // Comes after `home` and `baseUrl` are set, because makeRepository reads both.
    repository = makeRepository();
  }

  // Replaces `client` as a side effect but does not store the repository it returns. A test that
  // wants the controller to use the new one assigns it to `repository`.
  std::shared_ptr<CheckoutRepository> makeRepository() {
    client = doubleStaffClient(baseUrl);
    return doubleCheckoutRepository(baseUrl, client, home.database,
                                    std::make_shared<const FakeRefundMapping>());
  }

  SettlementControllerOptions options() {
    SettlementControllerOptions out;
    // Looked up at each call, so a repository swapped in later is used without building a new
    // controller.
    out.repository = [this] { return repository; };
    out.context = [this]() -> std::shared_ptr<const RefundCommandContext> {
      // Signing out is played by clearing `signedIn`: the context is then null. While signed in,
      // each call builds a fresh context with the shift id of that moment.
      if (!signedIn) return nullptr;
      return std::make_shared<const RefundCommandContext>(
          baseUrl, PosServiceDouble::kRestaurantId, shift->shiftId, PosServiceDouble::kTerminalId);
    };
    // These two are copied when options() is called. Replacing them for one controller is done on
    // the returned options, before the controller is built, as the crash helper does; journal and
    // store are then replaced together.
    out.journal = home.journal;
    out.requestStore = home.store;
    out.session = [this] { return std::shared_ptr<const PosSessionState>(session); };
    out.handleUnauthorized = [this](const std::optional<QString>& scope) {
      // A missing scope is recorded as an empty entry, so the length of `signOuts` still counts
      // the calls.
      signOuts.append(scope.value_or(QString()));
      return true;
    };
    out.shift = shift;
    // A copy of the shared pointer, so this callback keeps the adjustment journal alive and does
    // not need the rig.
    auto journal = adjustments;
    out.pendingAdjustment = [journal](qint64 orderId, QString scopeKey, QList<qint64> billIds) {
      return journal->findUnresolved(orderId, scopeKey, billIds);
    };
    out.cashier = cashier;
    out.draftSubmitter = draft;
    out.dispatchOrderPrintJobs = [this](qint64 orderId) -> QCoro::Task<> {
      printedOrders.append(orderId);
      co_return;
    };
    // The client is fetched when a confirmation prints, so it follows the one makeRepository last
    // created.
    out.printPaymentConfirmation = settlementPaymentConfirmationPrint([this] { return client; });
    // The clock stands still at the time the rig was built and moves only when a test assigns
    // `now`.
    out.clock = [this] { return now; };
    // Short, so that a test of a pending payment does not wait long between polls.
    out.pendingPollInterval = std::chrono::milliseconds(40);
    return out;
  }

  QString scope() const {
    // The shift is not part of the key. A second rig with the same base URL gets the same scope,
    // which is how the crash test finds the command its killed child journalled.
    return RefundCommandContext::scopeKeyFor(baseUrl, PosServiceDouble::kRestaurantId,
                                             PosServiceDouble::kTerminalId);
  }

  QString baseUrl;
  CheckoutHome home;
  std::shared_ptr<PosSessionState> session;
  std::shared_ptr<FixedShift> shift = std::make_shared<FixedShift>();
  std::shared_ptr<SqlBillAdjustmentCommandJournal> adjustments;
  std::shared_ptr<RecordingCashier> cashier = std::make_shared<RecordingCashier>();
  std::shared_ptr<SubmittingDraft> draft;
  std::shared_ptr<const PosApiClient> client;
  std::shared_ptr<CheckoutRepository> repository;
  QDateTime now = QDateTime::currentDateTimeUtc();
  bool signedIn = true;
  QStringList signOuts;
  QList<qint64> printedOrders;
};

// An order of the double: dine-in, postpaid, of party `party` (0: none), unpaid.
inline QByteArray settlementOrderJson(qint64 id, qint64 totalMinor, qint64 party = 0,
                                      const char* extra = "") {
  // `extra` lands just before the closing brace, so it must start with a comma. It is filled in
  // last, so a percent sign in it is not taken for a placeholder. The id is used twice: 5100 gives
  // the order number A5100, the same form SubmittingDraft returns.
  return QStringLiteral(
             R"({"id":%1,"order_no":"A%1","status":"accepted","payment_status":"unpaid",)"
             R"("currency":"EUR","total_minor":%2,"order_type":"dine_in",)"
             R"("checkout_mode":"postpaid","table_session_party_id":%3%4})")
      .arg(id)
      .arg(totalMinor)
      .arg(party)
      .arg(QString::fromUtf8(extra))
      .toUtf8();
}

}  // namespace pos::test
