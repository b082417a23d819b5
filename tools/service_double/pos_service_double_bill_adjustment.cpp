// Bill adjustments as the service records them: the amount kept negated, discounts written as
// "fixed", and receipts that repeat the request's fingerprint and key hash.
#include <QCryptographicHash>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {
namespace {

using AdjustmentState = PosServiceDouble::State;

// Returns the SHA-256 of the UTF-8 text as 64 lowercase hex digits. The request fingerprint, the
// key hash and the fence fingerprint all go through here, so they can be compared as plain
// strings.
std::string adjustmentSha256(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// As the service computes it from the request it received; the approval token is no part.
std::string adjustmentFingerprint(qint64 restaurantId, qint64 billId, const ordered_json& body) {
  // The parts are joined with '|' in a fixed order, so any change of order or separator changes
  // every fingerprint. For restaurant 1, bill 7, a "discount" of 500 for "Late" on an expected
  // 4200, the text after the route is "1|7|discount|500|Late|expected_total_minor|4200". Type and
  // amount are the request's own, not the negated amount or the "fixed" that the bill stores.
  return adjustmentSha256(
      "POST\n/v2/settlement-bills/:bill_id/adjustments\n" + std::to_string(restaurantId) + '|' +
      std::to_string(billId) + '|' + s(q(member(body, "adjustment_type"))) + '|' +
      std::to_string(n(member(body, "amount_minor"))) + '|' + s(q(member(body, "reason"))) +
      "|expected_total_minor|" + std::to_string(n(member(body, "expected_total_minor"))));
}

std::string adjustmentKeyHash(const std::string& key) {
  return adjustmentSha256("settlement_bill.adjust\n" + key);
}

qint64 adjustmentRestaurantOf(const AdjustmentState& state, qint64 terminalId) {
  // A terminal without an entry of its own belongs to the default restaurant, so the fingerprint
  // has a restaurant id either way.
  auto it = state.terminalRestaurant.find(terminalId);
  return it == state.terminalRestaurant.end() ? PosServiceDouble::kRestaurantId : it->second;
}

qint64 adjustmentShiftOf(const AdjustmentState& state, qint64 terminalId) {
  auto it = state.shifts.find(terminalId);
  // 0 stands for no open shift; an adjustment is still taken then and its record carries shift 0.
  return it == state.shifts.end() ? 0 : n(member(it->second, "id"));
}

bool adjustmentBillOpen(const ordered_json& bill) {
  const QString status = q(member(bill, "status"));
  // Any paid amount closes the bill to adjustments, a partial payment included, as does every
  // status but open and locked.
  return (status == QLatin1String("open") || status == QLatin1String("locked")) &&
         n(member(bill, "paid_minor")) == 0;
}

bool adjustmentTokenApproved(const AdjustmentState& state, const ordered_json& body) {
  const QString token = q(member(body, "approval_token"));
  if (!token.startsWith(QLatin1String("approved-"))) return false;
  // mid(9) drops the nine characters of "approved-", so "approved-12" looks up approval 12. An
  // unknown id yields an empty text and a pending one yields "pending"; neither equals "approved",
  // so both fail.
  return state.approvals.value(token.mid(9).toLongLong()) == QLatin1String("approved");
}

std::string adjustmentKeyOf(const Ctx& c) {
  return c.request.header("Idempotency-Key").toStdString();
}

}  // namespace

void PosServiceDouble::setAdjustmentApprovalAbove(std::optional<qint64> amountMinor) {
  // An empty optional turns the approval rule off. With 500 set, an adjustment of 500 passes
  // without a token and one of 501 needs it.
  state_->adjustmentApprovalAboveMinor = amountMinor;
}

int PosServiceDouble::appliedAdjustmentCount() const { return state_->adjustmentsApplied; }

void PosServiceDouble::requireAdjustmentAction(const QString& idempotencyKey) {
  // From now on the recovery route answers "requires_action" for this key, even if an adjustment
  // is recorded under it.
  state_->adjustmentKeysRequiringAction.insert(idempotencyKey.toStdString());
}

int PosServiceDouble::unrecordedAdjustmentStops(const QString& idempotencyKey) const {
  // Looked up with find rather than operator[], so asking about a key does not create an entry for
  // it.
  const auto found = state_->unrecordedStopsByKey.find(idempotencyKey.toStdString());
  return found == state_->unrecordedStopsByKey.end() ? 0 : found->second;
}

QString PosServiceDouble::issueApprovedToken() {
  const qint64 id = state_->newId();
  // The approval is entered as approved at once, without a request or a manager. The text returned
  // has the same form that adjustmentTokenApproved takes apart.
  state_->approvals.insert(id, QStringLiteral("approved"));
  return QStringLiteral("approved-%1").arg(id);
}

void addBillAdjustmentRoutes(RouteTable& table) {
  table.add("POST", "/v2/pos/settlement-bills/(\\d+)/adjustments", Auth::staff, [](Ctx& c) {
    auto found = c.state.bills.find(c.arg(0));
    if (found == c.state.bills.end()) return error(404, "BILL_NOT_FOUND", "Bill not found.");
    ordered_json& bill = found->second;
    const std::string key = adjustmentKeyOf(c);
    // Tested before the total and the amount, so a late request under an abandoned key gets this
    // answer whatever its body says.
    if (c.state.abandonedAdjustmentKeys.count(key))
      return error(409, "BILL_ADJUSTMENT_ABANDONED", "The adjustment was abandoned.");
    const qint64 amount = n(member(c.body, "amount_minor"));
    const QString type = q(member(c.body, "adjustment_type"));
    // The client names the total it saw; if the bill has moved since, the adjustment is refused
    // instead of being applied to a different sum.
    if (n(member(c.body, "expected_total_minor")) != n(member(bill, "total_minor")))
      return error(409, "BILL_TOTAL_CHANGED", "The bill's total changed.");
    // The amount must leave something to pay: on a total of 4200, 1 to 4199 pass and 4200 is
    // refused. A reason made only of spaces counts as none.
    if (!adjustmentBillOpen(bill) || amount < 1 || amount >= n(member(bill, "total_minor")) ||
        q(member(c.body, "reason")).trimmed().isEmpty() ||
        (type != "discount" && type != "manual_discount" && type != "rounding"))
      return error(422, "VALIDATION_ERROR", "The adjustment does not fit the bill.");
    const auto& above = c.state.adjustmentApprovalAboveMinor;
    if (above && amount > *above && !adjustmentTokenApproved(c.state, c.body))
      return error(403, "APPROVAL_TOKEN_REQUIRED", "A manager must approve this adjustment.");
    // A discount of 300 is stored as -300, so adding up the adjustments lowers the bill. The entry
    // has no "order_price_line_id", which is how priceBillFromOrders knows it was made on the bill
    // and keeps it.
    ordered_json adjustment = {{"id", c.state.newId()},
                               {"adjustment_type", type == "rounding" ? "rounding" : "fixed"},
                               {"amount_minor", -amount},
                               {"currency", member(bill, "currency")},
                               {"reason", member(c.body, "reason")}};
    // The bill is a reference into the state, so this is the first lasting change to it; every
    // refusal above leaves it as it was.
    bill["total_minor"] = n(bill["total_minor"]) - amount;
    if (!bill["adjustments"].is_array()) bill["adjustments"] = ordered_json::array();
    bill["adjustments"].push_back(adjustment);
    ++c.state.adjustmentsApplied;
    // Terminal, restaurant and shift are fixed at this moment, so a later recovery repeats them
    // even when the terminal has since changed shift.
    AdjustmentState::RecordedAdjustment record;
    record.terminalId = c.terminalId;
    record.restaurantId = adjustmentRestaurantOf(c.state, c.terminalId);
    record.shiftId = adjustmentShiftOf(c.state, c.terminalId);
    record.billId = c.arg(0);
    record.fingerprint = adjustmentFingerprint(record.restaurantId, record.billId, c.body);
    record.adjustment = adjustment;
    // Without a key the adjustment still applies and counts, but the recovery route cannot find
    // it.
    if (!key.empty()) c.state.adjustmentsByKey[key] = record;
    return ok(bill);
  });
  table.add("GET", "/v2/pos/settlement-bills/(\\d+)/adjustment-commands", Auth::staff, [](Ctx& c) {
    const std::string key = adjustmentKeyOf(c);
    auto recorded = c.state.adjustmentsByKey.find(key);
    const bool review = c.state.adjustmentKeysRequiringAction.count(key) > 0;
    // A key recorded for another bill reads as not recorded here, so its adjustment is not shown
    // under the wrong bill.
    if (review || recorded == c.state.adjustmentsByKey.end() || recorded->second.billId != c.arg(0))
      return ok({{"contract", "bill_adjustment_recovery_v1"},
                 {"status", review ? "requires_action" : "not_recorded"},
                 {"restaurant_id", adjustmentRestaurantOf(c.state, c.terminalId)},
                 {"terminal_id", c.terminalId},
                 {"original_key_hash", adjustmentKeyHash(key)},
                 {"bill_id", c.arg(0)}});
    const auto& record = recorded->second;
    // The adjustment is the copy kept when it was applied, while the bill is read as it stands now
    // and may have changed since.
    return ok({{"contract", "bill_adjustment_recovery_v1"},
               {"status", "succeeded"},
               {"restaurant_id", record.restaurantId},
               {"terminal_id", record.terminalId},
               {"original_shift_id", record.shiftId},
               {"original_key_hash", adjustmentKeyHash(key)},
               {"request_fingerprint", record.fingerprint},
               {"adjustment", record.adjustment},
               {"bill", c.state.bills[record.billId]}});
  });
  table.add(
      "POST", "/v2/pos/settlement-bills/(\\d+)/adjustment-commands/abandon", Auth::staff,
      [](Ctx& c) {
        const std::string key = adjustmentKeyOf(c);
        if (key.empty()) return error(422, "VALIDATION_ERROR", "An idempotency key is required.");
        // An applied adjustment cannot be abandoned; the conflict tells the client to recover it
        // instead.
        if (c.state.adjustmentsByKey.count(key))
          return error(409, "BILL_ADJUSTMENT_ALREADY_APPLIED", "The adjustment was applied.");
        const qint64 restaurantId = adjustmentRestaurantOf(c.state, c.terminalId);
        // From here the adjustment route refuses this key. It looks at the key alone; the bill id
        // is only stored with it.
        c.state.abandonedAdjustmentKeys[key] = c.arg(0);
        return ok({{"contract", "bill_adjustment_stop_v1"},
                   {"status", "abandoned"},
                   {"restaurant_id", restaurantId},
                   {"terminal_id", c.terminalId},
                   {"bill_id", c.arg(0)},
                   {"original_key_hash", adjustmentKeyHash(key)},
                   {"request_fingerprint", adjustmentFingerprint(restaurantId, c.arg(0), c.body)}});
      });
  // A request the service never recorded is fenced for good; the idempotency rules replay
  // the first answer to the same key.
  table.add("POST", "/v2/pos/settlement-bills/(\\d+)/adjustment-commands/abandon-unrecorded",
            Auth::staff, [](Ctx& c) {
              const std::string key = adjustmentKeyOf(c);
              if (key.empty())
                return error(422, "VALIDATION_ERROR", "An idempotency key is required.");
              // Only the JSON value true confirms; the text "true" is refused.
              if (member(c.body, "confirm_unrecorded_stop") != ordered_json(true))
                return error(422, "VALIDATION_ERROR", "The stop must be confirmed.");
              if (c.state.adjustmentsByKey.count(key))
                return error(409, "BILL_ADJUSTMENT_ALREADY_APPLIED", "The adjustment was applied.");
              const qint64 restaurantId = adjustmentRestaurantOf(c.state, c.terminalId);
              c.state.abandonedAdjustmentKeys[key] = c.arg(0);
              // Counts the stops that passed the checks above, which unrecordedAdjustmentStops
              // reports per key.
              ++c.state.unrecordedStopsByKey[key];
              // The fence fingerprint is built from restaurant, bill and key alone, because the
              // adjustment's own figures are not part of this request's answer.
              return ok({{"contract", "bill_adjustment_unrecorded_stop_v1"},
                         {"status", "abandoned"},
                         {"restaurant_id", restaurantId},
                         {"terminal_id", c.terminalId},
                         {"bill_id", c.arg(0)},
                         {"original_key_hash", adjustmentKeyHash(key)},
                         {"fence_fingerprint",
                          adjustmentSha256("fence\n" + std::to_string(restaurantId) + '|' +
                                           std::to_string(c.arg(0)) + '|' + key)}});
            });
}

}  // namespace pos
