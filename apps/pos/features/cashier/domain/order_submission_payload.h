// The wire form of a ticket sent as an order: the lines, the create and append bodies (which
// are also what the recovery record keeps), and the check that a table party is still open.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

// menu_id, category_id, menu_item_id, quantity, then note, options and combo_selections only
// when present; prices and names are the service's.
nlohmann::ordered_json posOrderLinePayload(const TicketLine& line);

// "mode": "create", the order target (null where it does not apply), lang_code and the
// pending lines, in this order.
nlohmann::ordered_json orderSubmissionCreateBody(const CashierState& state);
// "mode": "append", order_id, reason "pos_append" and the pending lines.
nlohmann::ordered_json orderSubmissionAppendBody(const CashierState& state);

// Whether the tables answer shows `tableId` with the open session `sessionId` holding the
// open party `partyId`.
bool tablePartyIsOpen(const nlohmann::ordered_json& tables, qint64 partyId, qint64 sessionId,
                      qint64 tableId);

}  // namespace pos
