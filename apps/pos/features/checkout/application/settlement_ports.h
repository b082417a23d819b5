// What settlement needs of its neighbours, as small interfaces: the cashier ticket it belongs
// to, the submission of the ticket's draft, the bill adjustment journal and the printers.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"

class QWidget;

namespace pos {

class PosApiClient;
class POSServerPrintDispatcher;

// The ticket as it was before a draft submission, so the settlement can tell whether the
// ticket it submitted is still the one on screen. `ticket` is the cashier's own record of it,
// read by the cashier alone.
struct SettlementTicketSnapshot {
  std::shared_ptr<const void> ticket;
  PosSessionIdentity session;
};

// The cashier ticket a settlement belongs to, as the cashier described it. `ticket` is the
// cashier's own record (the lines and session it compares by), read by the cashier alone.
struct SettlementTicketContext {
  qint64 orderId = 0;
  QString ticketIntent;  // the ticket's draft as text
  bool fromSubmittedDraft = false;
  std::shared_ptr<const void> ticket;
};

// The cashier ticket and tables a settlement reports to.
class SettlementCashier {
 public:
  virtual ~SettlementCashier() = default;
  virtual SettlementTicketSnapshot snapshot() const = 0;
  virtual std::optional<SettlementTicketContext> contextForLoadedOrder(qint64 orderId) const = 0;
  virtual std::optional<SettlementTicketContext> contextForSubmittedDraft(
      qint64 orderId, const SettlementTicketSnapshot& before) const = 0;
  virtual bool matches(const SettlementTicketContext& context) const = 0;
  virtual void updateLoadedBillFacts(qint64 billId, qint64 paidMinor, const QString& splitMode,
                                     qint64 totalMinor) = 0;
  virtual QCoro::Task<bool> completeAndClosePaidOrderPartyAfterSettlement(qint64 orderId) = 0;
  virtual bool clearTicketAfterOwnedSettlement(const SettlementTicketContext& context,
                                               qint64 orderId, const QString& orderNo) = 0;
  virtual QCoro::Task<> refreshTables() = 0;
  // A settlement that submitted the ticket's draft and ends without clearing the ticket: the
  // ticket, while it still holds that draft, shows the order instead, so its lines cannot be
  // submitted a second time.
  virtual QCoro::Task<> showSubmittedDraftOrder(SettlementTicketContext context, qint64 orderId) {
    Q_UNUSED(context);
    Q_UNUSED(orderId);
    co_return;
  }
};

// A manager's approval the draft's submission needs, asked over `context` in `langCode`: the
// token, or none. The cashier makes it of its own request; settlement only says where to ask.
using SettlementApprovalAsk =
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString langCode)>;

// The callbacks the draft submission asks for a manager's approval and for a reason to go
// over the order capacity; passed through unchanged.
struct SettlementDraftCallbacks {
  std::function<QCoro::Task<std::optional<QString>>(SettlementApprovalAsk ask)> requestApproval;
  std::function<QCoro::Task<std::optional<QString>>()> requestCapacityConfirmation;
};

struct SettlementOrderReference {
  qint64 orderId = 0;
  QString orderNo;
};

// Submits the ticket's draft so that it can be settled; the order submission engine fills it.
class SettlementDraftSubmitter {
 public:
  virtual ~SettlementDraftSubmitter() = default;
  // None when the draft was not submitted; `submissionErrorText` then tells why.
  virtual QCoro::Task<std::optional<SettlementOrderReference>> createOrderReferenceForSettlement(
      SettlementDraftCallbacks callbacks) = 0;
  virtual QString submissionErrorText() const = 0;
};

// The session's API client; none while it is not authenticated.
using SettlementClientReader = std::function<std::shared_ptr<const PosApiClient>()>;
// One claim-and-dispatch pass of the order's server print jobs; its result is not read.
std::function<QCoro::Task<>(qint64 orderId)> settlementOrderPrintDispatch(
    POSServerPrintDispatcher* dispatcher, SettlementClientReader client);
// The confirmation slip of a payment waiting for the customer.
std::function<QCoro::Task<>(qint64 orderId)> settlementPaymentConfirmationPrint(
    SettlementClientReader client);

// The first unresolved bill adjustment of the scope for the order or one of the bills.
using SettlementAdjustmentLookup = std::function<QCoro::Task<std::optional<BillAdjustmentCommand>>(
    qint64 orderId, QString scopeKey, QList<qint64> billIds)>;

}  // namespace pos
