/*
 * Prices an order selection against a catalogue's JSON and rebuilds an order's mutation state by
 * replaying its chain. Pricing goes line by line: each line finds its catalogue item, its
 * tax-inclusive amount is split into taxable part and tax, and the split is added to its rate's
 * group, from which the summaries and subtotal come. The creation state runs the same pricing
 * again from the chain's own catalogue text and adds roots and stock; the replay then passes state
 * and digest from one planned command to the next. The two FiscalCoreDouble coroutines wait for
 * the scripted pace, raise a scripted failure if there is one, and otherwise decode a canned or
 * generated answer.
 */
#include "tests/support/fiscal/fiscal_core_double_orders.h"

#include <QCoroTask>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/fiscal/fiscal_core_double_grants.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

// With the price limit of kFiscalMaxSafeInteger / 100 used in pricing, 99 pieces of one item still
// come to less than kFiscalMaxSafeInteger.
constexpr qint64 kOrderDoubleMaxQuantity = 99;
// Rates are in basis points, so 10000 stands for the whole: a rate of 1900 is 19 percent. It is
// also the highest rate accepted.
constexpr qint64 kOrderDoubleRateScale = 10000;

// Being noreturn, it may end a function that returns a reference, as in orderDoubleItem, and
// callers need no branch after it.
[[noreturn]] void failOrderDouble(const char* what) {
  throw PosStateError(QStringLiteral("Fiscal core double: ") + QString::fromLatin1(what));
}

// A value that is not an object counts as lacking the member, while a member that is present but
// null is returned. The result refers into `object`, so the caller must keep that alive.
const Json& orderDoubleMember(const Json& object, const char* key, const char* what) {
  const auto found = object.is_object() ? object.find(key) : object.end();
  if (found == object.end()) failOrderDouble(what);
  return *found;
}

// Both bounds are inclusive. A missing member, a value that is no strict integer and one out of
// range all fail with the same `what`.
qint64 orderDoubleInteger(const Json& object, const char* key, qint64 min, qint64 max,
                          const char* what) {
  const std::optional<qint64> number = fiscalStrictInteger(orderDoubleMember(object, key, what));
  if (!number || *number < min || *number > max) failOrderDouble(what);
  return *number;
}

// An empty string passes; a missing member or another JSON type fails.
QString orderDoubleText(const Json& object, const char* key, const char* what) {
  const Json& value = orderDoubleMember(object, key, what);
  if (!value.is_string()) failOrderDouble(what);
  return fiscalText(value.get_ref<const std::string&>());
}

// The catalogue item a selection line places.
const Json& orderDoubleItem(const Json& data, const Json& line) {
  for (const Json& item : orderDoubleMember(data, "items", "the catalogue has no items")) {
    bool same = true;
    for (const char* key : {"menu_id", "category_id", "menu_item_id"}) {
      // All three ids must agree, so the same dish listed under another menu or category is a
      // different item with its own price. The first full match wins.
      same = same &&
             isSameFiscalOrderValue(fiscalMemberOrNull(item, key), fiscalMemberOrNull(line, key));
    }
    if (same) return item;
  }
  failOrderDouble("the selection names no catalogue item");
}

// The taxable part of a tax-inclusive amount, rounded half up.
qint64 orderDoubleTaxable(qint64 amount, qint64 rate) {
  // Adding half the divisor before the integer division does the rounding. An amount of 999 at
  // rate 1900 gives (9990000 + 5950) / 11900 = 839, leaving 160 of tax; at rate 0 the amount comes
  // back unchanged. The 128-bit product cannot overflow for any qint64 amount.
  const __int128 scale = kOrderDoubleRateScale + rate;
  return static_cast<qint64>((static_cast<__int128>(amount) * kOrderDoubleRateScale + scale / 2) /
                             scale);
}

// One invoice line of a tax-inclusive amount; its tax counts in its rate's group.
Json orderDoubleInvoiceLine(Json lineKey, Json description, qint64 quantity, qint64 amount,
                            qint64 rate, std::map<qint64, FiscalDoubleTaxGroup>& groups) {
  // Only the taxable part is rounded. Tax is what remains of the amount, so the two add up exactly
  // on the line and, summed, in the rate's group.
  const qint64 taxable = orderDoubleTaxable(amount, rate);
  // operator[] creates a missing group with both sums at zero, so a rate's first line needs no
  // special case.
  groups[rate].taxable += taxable;
  groups[rate].tax += amount - taxable;
  return Json{{"line_key", std::move(lineKey)},
              {"description", std::move(description)},
              {"quantity", std::to_string(quantity)},
              {"amount_minor", amount},
              {"taxable_amount_minor", taxable},
              {"tax_minor", amount - taxable},
              {"tax_rate_basis_points", rate},
              {"tax_treatment_code", rate > 0 ? "standard" : "zero"},
              {"currency", "EUR"}};
}

// Stock taken line by line from the first allocation of each line's item, in order of first
// use; more than an allocation grants fails.
Json orderDoubleConsumptions(const Json& data, const Json& lines) {
  // A catalogue without this list puts no limit on stock, and the result is an empty array.
  const auto allocations = data.find("inventory_allocations");
  Json consumptions = Json::array();
  if (allocations == data.end()) return consumptions;
  // Maps an allocation number to its index in `consumptions`, so the array keeps the order of
  // first use while later lines still find their entry.
  std::map<std::string, size_t> at;
  for (const Json& line : lines) {
    for (const Json& allocation : *allocations) {
      if (!isSameFiscalOrderValue(fiscalMemberOrNull(allocation, "menu_item_id"),
                                  line.at("menu_item_id"))) {
        continue;
      }
      const std::string number =
          orderDoubleText(allocation, "allocation_no", "an allocation has no number").toStdString();
      const qint64 granted = orderDoubleInteger(allocation, "granted_quantity", 1, 2147483647,
                                                "an allocation grants no quantity");
      // try_emplace leaves an existing entry alone. The index is the array's size before the push,
      // which is where the new entry lands.
      auto [entry, added] = at.try_emplace(number, consumptions.size());
      if (added) consumptions.push_back(Json{{"allocation_no", number}, {"quantity", 0}});
      // Taken after the push_back, because growing the array may move its elements and leave an
      // earlier reference dangling.
      Json& consumption = consumptions[entry->second];
      const qint64 quantity =
          consumption.at("quantity").get<qint64>() + line.at("quantity").get<qint64>();
      // The check is on the running sum, not the single line. With 5 granted, lines of 2 and 3
      // pass at exactly 5, and one more piece fails.
      if (quantity > granted) failOrderDouble("the order exceeds its inventory allocation");
      consumption["quantity"] = quantity;
      // Stopping at the first matching allocation means that a later one for the same item is not
      // drawn on, even when the first is used up.
      break;
    }
  }
  return consumptions;
}

// The parsed catalogue is returned by value; callers hold it in a local, since the data and items
// they work with are references into it.
Json orderDoubleCatalog(const QString& catalogJson) {
  Json catalog = readFiscalJson(catalogJson);
  if (!catalog.is_object() || !catalog.contains("data")) failOrderDouble("no catalogue data");
  return catalog;
}

// The state's draft: the priced draft in the state's own form, under the double's tax policy.
Json orderDoubleStateDraft(const Json& draft) {
  const Json& quote = draft.at("quote");
  const Json& tax = quote.at("tax");
  Json state = Json::object();
  state["version"] = 1;
  state["currency"] = "EUR";
  state["tax_engine_version"] = tax.at("tax_engine_version");
  state["tax_price_mode"] = tax.at("tax_price_mode");
  // Hashes just the engine version and the price mode, so orders priced under the same two values
  // share one policy hash whatever they contain.
  state["tax_policy_hash"] = fiscalUtf8(
      fiscalSnapshotFingerprint(Json{{"tax_engine_version", tax.at("tax_engine_version")},
                                     {"tax_price_mode", tax.at("tax_price_mode")}}));
  state["items"] = quote.at("items");
  state["packaging"] = Json::array();
  for (const char* key :
       {"invoice_lines", "tax_summaries", "subtotal_minor", "tax_minor", "total_minor"}) {
    state[key] = draft.at(key);
  }
  // The key is left out, not set to null, when the order pays no delivery fee;
  // fiscalDoubleCreationState tests for its presence.
  if (quote.contains("delivery")) state["delivery"] = quote.at("delivery");
  return state;
}

}  // namespace

// The ascending order comes from std::map's ordering of the rates. `subtotal` is reset first, so
// its earlier value has no effect, and empty groups give an empty array and 0.
Json fiscalDoubleTaxSummaries(const std::map<qint64, FiscalDoubleTaxGroup>& groups,
                              qint64& subtotal) {
  Json summaries = Json::array();
  subtotal = 0;
  for (const auto& [rate, group] : groups) {
    subtotal += group.taxable;
    summaries.push_back(Json{{"tax_rate_basis_points", rate},
                             {"taxable_amount_minor", group.taxable},
                             {"tax_minor", group.tax},
                             {"currency", "EUR"}});
  }
  return summaries;
}

// Amounts build up in `total` and `groups`, and the order's tax is total minus subtotal. One dish
// at 500 taken twice at rate 1000 gives 1000, split 909 and 91; a delivery fee of 300 at rate 2000
// is split 250 and 50. The draft then has total 1300, subtotal 1159 and tax 141. Rounding is per
// line, so the subtotal may differ from one computed on the whole order.
Json fiscalDoubleOrderDraft(const QString& catalogJson, const Json& selection) {
  const Json catalog = orderDoubleCatalog(catalogJson);
  const Json& data = catalog.at("data");
  const Json& lines = orderDoubleMember(selection, "items", "the selection has no items");
  if (!lines.is_array() || lines.empty()) failOrderDouble("the selection has no items");

  Json items = Json::array();
  Json invoiceLines = Json::array();
  std::map<qint64, FiscalDoubleTaxGroup> groups;
  qint64 total = 0;
  for (const Json& line : lines) {
    const qint64 quantity = orderDoubleInteger(line, "quantity", 1, kOrderDoubleMaxQuantity,
                                               "a selection quantity is not 1 to 99");
    const QString lineKey = orderDoubleText(line, "line_key", "a selection line has no key");
    const Json& item = orderDoubleItem(data, line);
    // A price of 0 is accepted, so a free item can be ordered; the upper limit keeps the
    // multiplication by the quantity in range.
    const qint64 price = orderDoubleInteger(
        item, "unit_price_minor", 0, kFiscalMaxSafeInteger / 100, "a catalogue item has no price");
    const qint64 rate = orderDoubleInteger(item, "tax_rate_basis_points", 0, kOrderDoubleRateScale,
                                           "a catalogue item has no rate");
    const qint64 amount = price * quantity;
    total += amount;

    Json priced = Json::object();
    // These members are copied as the selection gave them. The menu_item_id and quantity are read
    // again by orderDoubleConsumptions, which relies on the quantity having been checked above.
    for (const char* key : {"line_key", "menu_id", "category_id", "menu_item_id", "quantity"}) {
      priced[key] = line.at(key);
    }
    priced["unit_price_minor"] = price;
    priced["amount_minor"] = amount;
    items.push_back(std::move(priced));
    // A missing name, or one that is not a string, becomes an empty description instead of failing
    // the order.
    const Json name = fiscalMemberOrNull(item, "name");
    invoiceLines.push_back(orderDoubleInvoiceLine(
        fiscalUtf8(lineKey), name.is_string() ? name : Json(""), quantity, amount, rate, groups));
  }
  // A delivery menu's fixed fee: one more taxed line, and the quote names the fee.
  const Json fee = fiscalMemberOrNull(data, "delivery");
  // Both sides must agree: a delivery selection from a catalogue without a fee pays none, and a
  // catalogue's fee is ignored for other order types.
  const bool delivered = !fee.is_null() && isFiscalTextMember(selection, "order_type", "delivery");
  if (delivered) {
    // Unlike an item's price, a fee of 0 is refused.
    const qint64 amount = orderDoubleInteger(fee, "amount_minor", 1, kFiscalMaxSafeInteger / 100,
                                             "the delivery fee has no amount");
    const qint64 rate = orderDoubleInteger(fee, "tax_rate_basis_points", 0, kOrderDoubleRateScale,
                                           "the delivery fee has no rate");
    total += amount;
    // Appended after all the dishes and absent from the quote's items, so invoice line i still
    // belongs to item i. fiscalDoubleCreationState depends on that match.
    invoiceLines.push_back(
        orderDoubleInvoiceLine("fee:order:delivery", "Delivery", 1, amount, rate, groups));
  }
  qint64 subtotal = 0;
  Json summaries = fiscalDoubleTaxSummaries(groups, subtotal);

  Json quote = Json::object();
  quote["version"] = 1;
  // The digest is taken over the catalogue text as received, not over the parsed JSON, so a change
  // of spacing or key order in the text changes it.
  quote["catalog_sha256"] = fiscalUtf8(fiscalSha256Hex(fiscalUtf8(catalogJson)));
  quote["catalog_version"] = catalog.at("version");
  quote["tax"] = Json{{"tax_engine_version", "tax-v1"}, {"currency", "EUR"},
                      {"tax_price_mode", "inclusive"},  {"total_minor", total},
                      {"taxable_minor", subtotal},      {"tax_minor", total - subtotal}};
  quote["items"] = std::move(items);
  if (delivered) {
    quote["delivery"] = Json{{"fulfillment_type", "merchant_delivery"},
                             {"fee_mode", "fixed"},
                             {"amount_minor", fee.at("amount_minor")},
                             {"currency", "EUR"}};
  }

  Json draft = Json::object();
  draft["version"] = 1;
  draft["quote"] = std::move(quote);
  draft["invoice_lines"] = std::move(invoiceLines);
  draft["tax_summaries"] = std::move(summaries);
  draft["subtotal_minor"] = subtotal;
  draft["tax_minor"] = total - subtotal;
  draft["total_minor"] = total;
  // Reads the items through the draft because the local `items` has been moved into the quote by
  // now.
  Json consumptions = orderDoubleConsumptions(data, draft.at("quote").at("items"));
  // No key is written when nothing was consumed, so readers must accept its absence.
  if (!consumptions.empty()) draft["inventory_consumptions"] = std::move(consumptions);
  return draft;
}

FiscalCatalogOrderDraft preparedFiscalDoubleOrder(const FiscalVerifiedCatalog& catalog,
                                                  const QString& envelope, const Json& trustedKeys,
                                                  const FiscalGrantExpectation& expectation,
                                                  const Json& selection,
                                                  const FiscalScriptedFailure& refusal) {
  // Called for its check alone, and ahead of pricing, so a refused grant is reported even when the
  // selection is faulty too.
  verifiedFiscalDoubleGrant(envelope, trustedKeys, expectation, refusal);
  const QString answer =
      fiscalOrderedJson(fiscalDoubleOrderDraft(catalog.catalogJson(), selection));
  // The expected digest is computed from the same catalogue text that the draft was priced from,
  // which makes it equal to the quote's catalog_sha256.
  return FiscalCatalogOrderDraft::fromCore(answer,
                                           fiscalSha256Hex(fiscalUtf8(catalog.catalogJson())));
}

QString fiscalDoubleStateDigest(const Json& state) {
  return fiscalSnapshotFingerprint(state, kFiscalOrderMutationBudget);
}

Json fiscalDoubleCreationState(const Json& chain) {
  const Json& create = orderDoubleMember(chain, "create", "the chain has no creation");
  const Json& authorities = orderDoubleMember(chain, "authorities", "the chain has no authorities");
  // The index counts from 1: with two authorities, 1 and 2 pass and 2 reads element 1 below. If
  // `authorities` is no array the maximum is 0, which no index from 1 up can meet, so that case
  // fails here as well.
  const qint64 index =
      orderDoubleInteger(create, "authority_index", 1,
                         authorities.is_array() ? static_cast<qint64>(authorities.size()) : 0,
                         "the creation names no authority of the chain");
  const Json& authority = authorities.at(static_cast<size_t>(index - 1));
  const QString catalogJson =
      orderDoubleText(authority, "catalog_json", "the creation authority has no catalogue");
  const QString envelope =
      orderDoubleText(orderDoubleMember(authority, "grant", "the creation authority has no grant"),
                      "envelope", "the creation authority has no grant envelope");
  const Json& selection = orderDoubleMember(create, "selection", "the creation has no selection");
  const Json& operationKey =
      orderDoubleMember(create, "operation_key", "the creation has no operation key");
  // Priced afresh from the authority's catalogue. This also checks that the selection has a
  // non-empty item list with line keys and quantities, so the loop below can use at().
  const Json draft = fiscalDoubleOrderDraft(catalogJson, selection);
  const Json catalogDigest = fiscalUtf8(fiscalSha256Hex(fiscalUtf8(catalogJson)));
  const Json fingerprint = fiscalUtf8(fiscalDoubleGrantOf(envelope).authorization().fingerprint());

  Json roots = Json::array();
  for (const Json& line : selection.at("items")) {
    // Each root keeps the selection line as it was ordered beside active_quantity, which starts at
    // the full ordered quantity.
    roots.push_back(Json{{"source_operation_key", operationKey},
                         {"line_key", line.at("line_key")},
                         {"catalog_sha256", catalogDigest},
                         {"authorization_fingerprint", fingerprint},
                         {"original_selection", line},
                         {"active_quantity", line.at("quantity")}});
  }
  Json active = Json::array();
  // Null when the draft consumed no stock. Iterating over null does nothing, so `active` then
  // stays an empty array.
  const Json consumptions = fiscalMemberOrNull(draft, "inventory_consumptions");
  for (const Json& consumption : consumptions) {
    active.push_back(Json{{"source_operation_key", operationKey},
                          {"allocation_no", consumption.at("allocation_no")},
                          {"quantity", consumption.at("quantity")}});
  }

  Json state = Json::object();
  state["version"] = 1;
  for (const char* key : {"order_no", "bill_no", "shift_no"}) {
    state[key] = orderDoubleMember(chain, key, "the chain lacks an order number");
  }
  state["source_order_operation_key"] = operationKey;
  state["revision"] = 1;
  state["status"] = "active";
  state["roots"] = std::move(roots);
  state["draft"] = orderDoubleStateDraft(draft);
  // A state's item names the operation that brought it, as its root does, and the dish by its
  // invoice line's words.
  Json& items = state["draft"]["items"];
  // Items and invoice lines were pushed in the same loop, so index i means the same dish in both.
  // Going by the items' size leaves out a trailing delivery line.
  for (size_t i = 0; i < items.size(); ++i) {
    items[i]["source_operation_key"] = operationKey;
    items[i]["name"] = draft.at("invoice_lines").at(i).at("description");
  }
  // The test has to come first, as operator[] would otherwise create a delivery object in an order
  // without one.
  if (state["draft"].contains("delivery")) {
    state["draft"]["delivery"]["source_operation_key"] = operationKey;
  }
  // The cumulative list has one total per allocation, while the active list also names the
  // operation holding it. Taking 3 from allocation "A1" gives 3 in both. Null becomes an empty
  // array here, so the key is present either way.
  state["inventory_cumulative"] = consumptions.is_array() ? consumptions : Json::array();
  state["inventory_active"] = std::move(active);
  return state;
}

// The full plans are left out of the text; just their digests go in, and `plans` remains for
// callers that hold the replay itself.
QString FiscalDoubleOrderReplay::resultText() const {
  Json result = Json::object();
  result["version"] = 1;
  result["content_sha256"] = fiscalUtf8(contentDigest);
  result["state"] = state;
  result["history_plan_digests"] = historyPlanDigests;
  return fiscalOrderedJson(result);
}

// State and digest move forward together, and only after a plan has passed its check, so the next
// command is planned against a pair that belongs together.
FiscalDoubleOrderReplay replayFiscalDoubleOrderChain(const Json& chain,
                                                     const FiscalDoubleOrderPlanner& planner) {
  FiscalDoubleOrderReplay replay;
  replay.state = fiscalDoubleCreationState(chain);
  replay.contentDigest = fiscalDoubleStateDigest(replay.state);
  // A missing or null history means an order that was created and not changed since; the loop then
  // runs zero times.
  const Json history = fiscalMemberOrNull(chain, "history");
  if (!history.is_null() && !history.is_array()) failOrderDouble("the chain's history is no list");
  for (const Json& command : history) {
    // Tested inside the loop so that a chain without commands can be replayed with no planner.
    if (!planner) failOrderDouble("has no order mutation planner for the chain's history");
    Json plan = planner(chain, command, replay.state, replay.contentDigest);
    // A copy, since the whole plan is still needed for its own digest and for `plans`.
    Json after = orderDoubleMember(plan, "state", "a plan carries no state");
    // The digest is computed again from the state instead of taken from the plan, so a planner
    // whose digest and state disagree is caught at the command that caused it.
    const QString digest = fiscalDoubleStateDigest(after);
    if (orderDoubleText(plan, "after_content_sha256", "a plan carries no digest") != digest) {
      failOrderDouble("a plan's digest is not its state's");
    }
    replay.historyPlanDigests.push_back(Json{
        {"operation_key",
         orderDoubleMember(command, "operation_key", "a command has no operation key")},
        {"plan_sha256",
         fiscalUtf8(fiscalSha256Hex(fiscalCanonicalJsonUtf8(plan, kFiscalOrderMutationBudget)))}});
    replay.state = std::move(after);
    replay.contentDigest = digest;
    // Moved last, after the plan's canonical text has been hashed above.
    replay.plans.push_back(std::move(plan));
  }
  return replay;
}

// The parameters are taken by value because the coroutine uses them again after it has been
// suspended; references could outlive the caller's objects.
QCoro::Task<FiscalCatalogOrderDraft> FiscalCoreDouble::prepareOfflineOrder(
    FiscalVerifiedCatalog catalog, QString canonicalEnvelope, nlohmann::ordered_json trustedKeys,
    FiscalGrantExpectation expectation, nlohmann::ordered_json orderSelection,
    FiscalInstant trustedOrderInstant) {
  // The script is held in a local from before the wait, so the outcome of this call is settled at
  // its start.
  const FiscalCoreScript script = begin(
      FiscalCoreOp::prepareOfflineOrder,
      Json::array({fiscalUtf8(catalog.catalogJson()), fiscalUtf8(canonicalEnvelope), trustedKeys,
                   expectation.toJson(), orderSelection,
                   Json{{"microseconds_since_epoch", trustedOrderInstant.microsecondsSinceEpoch()},
                        {"utc", trustedOrderInstant.isUtc()}}}));
  auto pacing = pace(FiscalCoreOp::prepareOfflineOrder, script);
  co_await pacing;
  if (script.kind == FiscalCoreScript::Kind::failure) script.failure.raise();
  // A canned answer meets the priced catalogue's digest like a generated one.
  if (script.kind == FiscalCoreScript::Kind::canned) {
    // A canned answer skips both the grant check and the pricing, but still has to pass the
    // decoder.
    co_return FiscalCatalogOrderDraft::fromCore(script.text,
                                                fiscalSha256Hex(fiscalUtf8(catalog.catalogJson())));
  }
  // grantRefusal is read after the wait, so a value set while the call is pending applies to it.
  co_return preparedFiscalDoubleOrder(catalog, canonicalEnvelope, trustedKeys, expectation,
                                      orderSelection, grantRefusal);
}

QCoro::Task<FiscalOriginalOrderMutationState> FiscalCoreDouble::rebuildOfflineOrderMutationState(
    nlohmann::ordered_json chain) {
  const FiscalCoreScript script =
      begin(FiscalCoreOp::rebuildOfflineOrderMutationState, Json::array({chain}));
  auto pacing = pace(FiscalCoreOp::rebuildOfflineOrderMutationState, script);
  co_await pacing;
  if (script.kind == FiscalCoreScript::Kind::failure) script.failure.raise();
  // Canned or replayed, the text goes through the same decoder. The planner is read at this point,
  // after the wait, and is not used for a canned answer.
  const QString answer =
      script.kind == FiscalCoreScript::Kind::canned
          ? script.text
          : replayFiscalDoubleOrderChain(chain, orderMutationPlanner).resultText();
  co_return FiscalOriginalOrderMutationState::fromCore(answer);
}

}  // namespace pos::test
