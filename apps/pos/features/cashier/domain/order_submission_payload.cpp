/*
 * Builds the JSON bodies that create an order or append to one from the cashier state, and looks
 * up in a tables answer whether a party is still open. Both bodies take their lines from the
 * state's pending lines through the same per-line builder, so a line looks the same in either. The
 * party check shares no data with the bodies; its helpers turn missing or mistyped fields into
 * values that fail the comparison.
 */
#include "apps/pos/features/cashier/domain/order_submission_payload.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// Each inner pair starts with a string, so the JSON library reads the braces as an object and the
// array gains one object per option.
Json optionPayloads(const QList<TicketLineOption>& options) {
  Json list = Json::array();
  for (const TicketLineOption& option : options)
    list.push_back({{"spec_option_id", option.specOptionId}, {"quantity", option.quantity}});
  return list;
}

Json pendingLinePayloads(const CashierState& state) {
  Json items = Json::array();
  for (const TicketLine& line : state.pendingLines()) items.push_back(posOrderLinePayload(line));
  return items;
}

// Ids in a tables answer are compared as numbers; anything else is no id.
qint64 idOf(const Json& object) {
  // A missing or non-numeric id becomes 0, which can match no wanted id because tablePartyIsOpen
  // turns away ids of 0 or less.
  const Json* id = CashierJson::field(object, "id");
  return id && id->is_number() ? CashierJson::truncate(*id) : 0;
}

bool isOpen(const Json& object) {
  const Json* status = CashierJson::field(object, "status");
  return status && status->is_string() && status->get_ref<const std::string&>() == "open";
}

}  // namespace

Json posOrderLinePayload(const TicketLine& line) {
  Json payload = {{"menu_id", line.menuId},
                  {"category_id", line.categoryId},
                  {"menu_item_id", line.menuItemId},
                  {"quantity", line.quantity}};
  // An unset note and an empty one are treated alike: the key is left out rather than sent as an
  // empty string.
  if (line.note && !line.note->isEmpty()) payload["note"] = toUtf8String(*line.note);
  if (!line.options.isEmpty()) payload["options"] = optionPayloads(line.options);
  if (!line.comboSelections.isEmpty()) {
    Json selections = Json::array();
    for (const TicketComboSelection& selection : line.comboSelections) {
      Json entry = {{"combo_group_id", selection.comboGroupId},
                    {"combo_option_id", selection.comboOptionId},
                    {"quantity", selection.quantity}};
      if (!selection.options.isEmpty()) entry["options"] = optionPayloads(selection.options);
      selections.push_back(std::move(entry));
    }
    payload["combo_selections"] = std::move(selections);
  }
  return payload;
}

Json orderSubmissionCreateBody(const CashierState& state) {
  const bool dineIn = state.orderType == QLatin1String("dine_in");
  // A default-constructed Json is null, so a key that does not apply stays in the body with a null
  // value. For a dine-in order with session 7 and party 0, table_session_id is 7 and
  // table_session_party_id is null.
  const auto idOrNull = [](bool applies, qint64 id) { return applies ? Json(id) : Json(); };
  Json body;
  body["mode"] = "create";
  body["order_type"] = toUtf8String(state.orderType);
  body["membership_id"] = idOrNull(state.memberId >= 1, state.memberId);
  body["promotion_code"] =
      state.promotionCode.isEmpty() ? Json() : Json(toUtf8String(state.promotionCode));
  body["table_id"] = idOrNull(dineIn, state.selectedTableId);
  body["table_session_id"] =
      idOrNull(dineIn && state.selectedTableSessionId >= 1, state.selectedTableSessionId);
  body["table_session_party_id"] =
      idOrNull(dineIn && state.selectedTableSessionPartyId >= 1, state.selectedTableSessionPartyId);
  body["guest_count"] = idOrNull(dineIn, state.guestCount);
  body["lang_code"] = toUtf8String(state.langCode);
  body["items"] = pendingLinePayloads(state);
  return body;
}

Json orderSubmissionAppendBody(const CashierState& state) {
  Json body;
  body["mode"] = "append";
  body["order_id"] = state.appendOrderId;
  body["reason"] = "pos_append";
  body["items"] = pendingLinePayloads(state);
  return body;
}

// Without this guard a wanted id of 0 would equal the 0 that idOf gives for an entry without an
// id, and such an entry could pass as a match.
bool tablePartyIsOpen(const Json& tables, qint64 partyId, qint64 sessionId, qint64 tableId) {
  if (tableId <= 0 || sessionId <= 0 || partyId <= 0) return false;
  for (const Json* table : CashierJson::objects(tables, "items")) {
    if (idOf(*table) != tableId) continue;
    const Json* session = CashierJson::field(*table, "current_session");
    // The first entry with the wanted table id settles the answer: if its session is absent,
    // different or not open, later entries are not searched.
    if (!session || !session->is_object() || idOf(*session) != sessionId || !isOpen(*session))
      return false;
    for (const Json* party : CashierJson::objects(*session, "parties"))
      if (idOf(*party) == partyId && isOpen(*party)) return true;
    return false;
  }
  return false;
}

}  // namespace pos
