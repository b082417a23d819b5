// An original order's mutation state of chosen size, for the hand-run timings of the state and
// of the plans that carry it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pos::bench {

// Thirty-two characters, one for each remainder modulo 32; I, L, O and U are absent.
inline const char kUlidAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Writes n in base 32 from the last character leftwards over a fixed 26-character text, so the
// length never changes: 256 gives remainder 0, then 8, and the text ends in "80". Zero leaves the
// text as it is. The largest int takes seven digits, so the leading "01J" is never overwritten.
inline std::string allocationNo(int n) {
  std::string text = "01J00000000000000000000000";
  for (int at = 25; n > 0; --at, n /= 32) text[at] = kUlidAlphabet[n % 32];
  return text;
}

// Not padded, so an entry's text grows with the digits of its number.
inline std::string lineKey(int n) { return "L" + std::to_string(n); }

// An active state at revision 257 with the given numbers of roots, consumptions and held
// reservations, the longest pricing history and a delivery. Operation keys, digests and
// allocations repeat as an order's do (at most 257 operations, 256 allocations a grant) unless
// `distinct`, which gives every entry its own.
inline nlohmann::ordered_json benchState(int roots, int consumptions, int reservations,
                                         bool distinct = false) {
  using Json = nlohmann::ordered_json;
  // Wraps to op-0 through op-256: op-0 is the source order operation below, the others are the
  // keys of the pricing history. With `distinct`, entries from 257 on name operations outside that
  // history.
  const auto source = [distinct](int i) { return "op-" + std::to_string(distinct ? i : i % 257); };
  const auto allocation = [distinct](int i) { return allocationNo(distinct ? i : i % 256); };
  // The digits replace the tail, so the length stays 64: 'a' and 42 give 62 letters followed by
  // "42".
  const auto digest = [distinct](char fill, int i) {
    std::string text(64, fill);
    if (distinct) {
      const std::string digits = std::to_string(i);
      text.replace(64 - digits.size(), digits.size(), digits);
    }
    return text;
  };
  // Line keys stay unique without `distinct` too, while operation keys repeat: root 257 is again
  // op-0, but with line L257.
  Json rootList = Json::array();
  for (int i = 0; i < roots; ++i) {
    rootList.push_back(Json{{"source_operation_key", source(i)},
                            {"line_key", lineKey(i)},
                            {"catalog_sha256", digest('a', i)},
                            {"authorization_fingerprint", digest('b', i)},
                            {"original_selection", {{"line_key", lineKey(i)}, {"quantity", 1}}},
                            {"active_quantity", 1}});
  }
  Json cumulative = Json::array();
  for (int i = 0; i < consumptions; ++i) {
    cumulative.push_back(Json{{"allocation_no", allocation(i)}, {"quantity", 1}});
  }
  // The periods 257 and 256 share no factor, so a pair of operation and allocation first repeats
  // after 65,792 entries.
  Json active = Json::array();
  for (int i = 0; i < reservations; ++i) {
    active.push_back(Json{
        {"source_operation_key", source(i)}, {"allocation_no", allocation(i)}, {"quantity", 1}});
  }
  // Starts at 1 because op-0 is the order's source operation. The 256 entries of 1 add up to the
  // draft's discount_minor, and with the first revision make revision 257.
  Json history = Json::array();
  for (int i = 1; i <= 256; ++i) {
    history.push_back(
        Json{{"operation_key", "op-" + std::to_string(i)},
             {"operation_type", "order.discount"},
             {"authorization_fingerprint", std::string(64, 'b')},
             {"policy_source", {{"subject_type", "system_default"}, {"policy_version", "absent"}}},
             {"amount_minor", 1},
             {"discount_type", "fixed"}});
  }
  // The draft doesn't depend on the counts asked for, so it adds a constant size to the state. Its
  // delivery amount equals the 300 of its fee line.
  Json draft{{"version", 1},
             {"currency", "EUR"},
             {"tax_engine_version", "tax-v1"},
             {"tax_price_mode", "inclusive"},
             {"tax_policy_hash", std::string(64, 'e')},
             {"items", Json::array()},
             {"packaging", Json::array()},
             {"invoice_lines",
              Json::array({Json{{"line_key", "fee:order:delivery"}, {"amount_minor", 300}}})},
             {"tax_summaries", Json::array({Json{{"tax_rate_basis_points", 1000}}})},
             {"subtotal_minor", 1000},
             {"tax_minor", 100},
             {"total_minor", 1100},
             {"delivery",
              {{"source_operation_key", "op-0"},
               {"fulfillment_type", "merchant_delivery"},
               {"fee_mode", "fixed"},
               {"amount_minor", 300},
               {"currency", "EUR"}}},
             {"discount_minor", 256},
             {"pricing_adjustments", std::move(history)}};
  return Json{{"version", 1},
              {"order_no", "O-1"},
              {"bill_no", "B-1"},
              {"shift_no", "S-1"},
              {"source_order_operation_key", "op-0"},
              {"revision", 257},
              {"status", "active"},
              {"roots", std::move(rootList)},
              {"draft", std::move(draft)},
              {"inventory_cumulative", std::move(cumulative)},
              {"inventory_active", std::move(active)}};
}

}  // namespace pos::bench
