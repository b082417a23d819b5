// The controller's part for an order loaded into the ticket: its snapshot, its bill facts after
// a payment, the clearing after a settlement that belongs to the ticket, and the member of a
// new ticket.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

class CashierController;

// Which ticket a settlement belongs to. Held by the settlement and split dialogs; it stops
// matching once the ticket is edited, its line list replaced, the loaded order changed or the
// session's identity changed (a permissions-only publish is the same session).
struct CashierSettlementTicketContext {
  qint64 orderId = 0;
  PosSessionIdentity session;
  TicketLines lines;  // compared by object
  QString ticketIntent;
  bool fromSubmittedDraft = false;

  // The ticket of an order just submitted for settlement, when the ticket is still the one
  // submitted (`before` states read before the submission).
  static std::optional<CashierSettlementTicketContext> forSubmittedDraft(
      const CashierState& state, const PosSessionIdentity& session, qint64 orderId,
      const PosSessionIdentity& sessionBefore, const CashierState& stateBefore);
  // The ticket showing the loaded order `orderId` without draft lines.
  static std::optional<CashierSettlementTicketContext> forLoadedOrder(
      qint64 orderId, const PosSessionIdentity& session, const CashierState& state);

  bool matches(const CashierState& state, const PosSessionIdentity& session) const;
  // A submitted draft's context whose ticket, in the same session, still holds no order and the
  // very lines that were submitted (the same ids and quantities, whatever their names or quoted
  // prices now): those lines are on the service and must not be sent again.
  bool stillHoldsSubmittedDraft(const CashierState& state, const PosSessionIdentity& session) const;

  // The ticket's draft as JSON text without the loaded order's statuses, with the member's
  // tier, points and binding source.
  static QString ticketIntentOf(const CashierState& state);
};

class CashierMemberAndBillState {
 public:
  explicit CashierMemberAndBillState(CashierController& controller) : controller_(controller) {}
  CashierController& controller() const { return controller_; }

  // An order load in flight is dropped when its answer comes.
  void cancelOrderLoad();
  // Makes `order` (as the service sent it) the ticket at once. Throws PosFormatError for an
  // order of the wrong shape; the ticket then stays as it was.
  void applyLoadedOrderSnapshot(const nlohmann::ordered_json& order,
                                const QString& orderLabel = QString(),
                                const std::optional<DiningTable>& table = std::nullopt);
  // After a payment: the loaded bill's facts and the payment status they give.
  void updateLoadedBillFacts(qint64 billId, qint64 paidMinor, const QString& splitMode,
                             qint64 totalMinor);
  // True when `context` still matches the ticket and `orderId` is its order; then cleared.
  bool clearTicketAfterOwnedSettlement(const CashierSettlementTicketContext& context,
                                       qint64 orderId, const QString& lastOrderNo);
  // An empty dine-in ticket without a table; nothing while a submission recovery is pending.
  void clearTicketAfterSettlement(const QString& lastOrderNo);
  // The change to an empty dine-in ticket without a table (named `noTable`), not submitting.
  static CashierStateChange emptyTicketChange(const QString& noTable, const QString& lastOrderNo);
  // Binds a member (and coupon) to a new ticket while the member feature is enabled.
  void selectMember(qint64 memberId, const QString& memberNo, const QString& memberName,
                    const QString& tierCode, qint64 pointsBalance, qint64 couponId = 0,
                    const QString& couponName = QString(), const QString& couponCode = QString());
  void clearMember();

 private:
  CashierController& controller_;
};

}  // namespace pos
