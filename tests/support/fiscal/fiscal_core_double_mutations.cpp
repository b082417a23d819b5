/*
 * Plans changes to an unpaid fiscal order: added items, voids, a cancellation, a discount or a
 * gift. The planner checks the command against the revision and digest of the state before, works
 * on a copy of that state and lets one handler change its roots, stock or pricing history. Unless
 * the order is cancelled, the lines are then priced afresh from unit price, quantity and history,
 * and the draft is rewritten from them. Roots, draft items and invoice lines are paired by
 * position, so all steps must keep their order. The coroutine at the end gets the state before by
 * replaying the order's chain.
 */
#include "tests/support/fiscal/fiscal_core_double_mutations.h"

#include <QCoroTask>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/fiscal/fiscal_core_double_grants.h"
#include "tests/support/fiscal/fiscal_core_double_orders.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

// Rates are in basis points, so this is a rate of 100%: 2100 stands for 21%.
constexpr qint64 kMutationDoubleRateScale = 10000;
constexpr qint64 kMutationDoubleMaxQuantity = 99;

[[noreturn]] void refuseMutationDouble(const QString& why) {
  throw PosStateError(QStringLiteral("Fiscal core double: ") + why);
}

[[noreturn]] void refuseMutationDouble(const char* why) {
  refuseMutationDouble(QString::fromLatin1(why));
}

// A member the double needs; a command or state without it fails loudly, naming it.
const Json& mutationDoubleMember(const Json& object, const char* key) {
  const auto found = object.is_object() ? object.find(key) : object.end();
  if (found == object.end()) refuseMutationDouble(QStringLiteral("no ") + QLatin1String(key));
  // The reference points into `object`, so the caller has to keep that object alive and must not
  // add or remove its members while using it.
  return *found;
}

// Both bounds are inclusive, and a value that is no strict integer fails with the same message as
// one outside them.
qint64 mutationDoubleNumber(const Json& object, const char* key, qint64 min, qint64 max) {
  const std::optional<qint64> number = fiscalStrictInteger(mutationDoubleMember(object, key));
  if (!number || *number < min || *number > max) {
    refuseMutationDouble(QLatin1String(key) + QStringLiteral(" out of range"));
  }
  return *number;
}

QString mutationDoubleString(const Json& object, const char* key) {
  const Json& value = mutationDoubleMember(object, key);
  if (!value.is_string()) refuseMutationDouble(QLatin1String(key) + QStringLiteral(" is no text"));
  return fiscalText(value.get_ref<const std::string&>());
}

// a * b / c rounded half up, for a and b from 0 and c above 0.
qint64 mutationDoubleShare(qint64 a, qint64 b, qint64 c) {
  // The product is formed in 128 bits because two 64-bit factors can overflow. Adding half the
  // divisor does the rounding: 1000 * 10000 / 12100 is 826.4 and gives 826, while 5 * 1 / 2 is 2.5
  // and gives 3.
  return static_cast<qint64>((static_cast<__int128>(a) * b + c / 2) / c);
}

// Whether an object names the root (or target) of `source` and `lineKey`.
bool namesMutationDoubleLine(const Json& object, const Json& source, const Json& lineKey) {
  // Both members are needed, since a line key is only compared together with the operation that
  // brought the line in: two operations may use the same line key.
  return isSameFiscalOrderValue(fiscalMemberOrNull(object, "source_operation_key"), source) &&
         isSameFiscalOrderValue(fiscalMemberOrNull(object, "line_key"), lineKey);
}

// One root with stock left, as its draft item and invoice line price it.
struct MutationDoubleLine {
  Json source;
  Json lineKey;
  Json item;
  Json invoiceLine;
  qint64 unitPrice = 0;
  qint64 rate = 0;
  qint64 quantity = 0;
  qint64 amount = 0;  // after the pricing history
};

// Leaves the amount at zero; priceMutationDoubleLines has to run before the line's amount means
// anything.
MutationDoubleLine mutationDoubleLine(const Json& root, const Json& item, const Json& invoiceLine,
                                      qint64 quantity) {
  const Json& lineKey = mutationDoubleMember(root, "line_key");
  // The pairing is by position, so equal keys are the proof that the three parts belong together.
  if (!isSameFiscalOrderValue(fiscalMemberOrNull(item, "line_key"), lineKey) ||
      !isSameFiscalOrderValue(fiscalMemberOrNull(invoiceLine, "line_key"), lineKey)) {
    refuseMutationDouble("the state's lines do not follow its roots");
  }
  MutationDoubleLine line;
  line.source = mutationDoubleMember(root, "source_operation_key");
  line.lineKey = lineKey;
  line.item = item;
  line.invoiceLine = invoiceLine;
  // The limit is divided by the largest quantity, so unit price times quantity stays within
  // kFiscalMaxSafeInteger.
  line.unitPrice = mutationDoubleNumber(item, "unit_price_minor", 0,
                                        kFiscalMaxSafeInteger / kMutationDoubleMaxQuantity);
  line.rate =
      mutationDoubleNumber(invoiceLine, "tax_rate_basis_points", 0, kMutationDoubleRateScale);
  line.quantity = quantity;
  return line;
}

constexpr const char* kMutationDoubleFeeLine = "fee:order:delivery";

// The fee is known by its key alone, and callers look for it only in the last place of the invoice
// lines.
bool isMutationDoubleFeeLine(const Json& invoiceLine) {
  return isFiscalTextMember(invoiceLine, "line_key", kMutationDoubleFeeLine);
}

// The lines of a state the double made: one item and invoice line per root with stock left,
// then a delivery order's fee line, which no root owns.
std::vector<MutationDoubleLine> mutationDoubleLines(const Json& state) {
  const Json& draft = mutationDoubleMember(state, "draft");
  const Json& items = mutationDoubleMember(draft, "items");
  // A copy, because the fee line is cut off it; the state itself keeps the fee for
  // mutationDoubleFeeLine to find later.
  Json invoiceLines = mutationDoubleMember(draft, "invoice_lines");
  if (invoiceLines.is_array() && !invoiceLines.empty() &&
      isMutationDoubleFeeLine(invoiceLines.back())) {
    invoiceLines.erase(invoiceLines.size() - 1);
  }
  std::vector<MutationDoubleLine> lines;
  for (const Json& root : mutationDoubleMember(state, "roots")) {
    const qint64 active =
        mutationDoubleNumber(root, "active_quantity", 0, kMutationDoubleMaxQuantity);
    // A root without stock stays in the state but has no item or invoice line. Roots with
    // quantities 2, 0 and 1 therefore pair the third root with the item at index 1.
    if (active == 0) continue;
    const size_t at = lines.size();
    if (at >= items.size() || at >= invoiceLines.size()) {
      refuseMutationDouble("the state's lines do not follow its roots");
    }
    lines.push_back(mutationDoubleLine(root, items[at], invoiceLines[at], active));
  }
  // Catches the opposite case to the check in the loop: items or invoice lines left over once the
  // roots have run out.
  if (lines.size() != items.size() || lines.size() != invoiceLines.size()) {
    refuseMutationDouble("the state's lines do not follow its roots");
  }
  return lines;
}

// The pointer leads into the vector and lasts only until lines are added or removed. A line voided
// in full is no longer there, so it gives null.
MutationDoubleLine* mutationDoubleLineOf(std::vector<MutationDoubleLine>& lines,
                                         const Json& target) {
  for (MutationDoubleLine& line : lines) {
    if (namesMutationDoubleLine(target, line.source, line.lineKey)) return &line;
  }
  return nullptr;
}

qint64 mutationDoubleTotal(const std::vector<MutationDoubleLine>& lines) {
  qint64 total = 0;
  for (const MutationDoubleLine& line : lines) total += line.amount;
  return total;
}

// Takes one pricing amount off its target line, or off the whole order in proportion to what
// each line costs, the cents left over going to the largest fractions.
void applyMutationDoublePricing(std::vector<MutationDoubleLine>& lines, const Json& target,
                                qint64 amount) {
  if (!target.is_null()) {
    MutationDoubleLine* line = mutationDoubleLineOf(lines, target);
    if (!line) refuseMutationDouble("the pricing names no line with stock left");
    if (amount > line->amount) refuseMutationDouble("the pricing exceeds what its line costs");
    line->amount -= amount;
    return;
  }
  const qint64 total = mutationDoubleTotal(lines);
  // Amounts are at least 1, so passing this check also means the total is above zero and the
  // divisions below are defined.
  if (amount > total) refuseMutationDouble("the pricing exceeds what the order costs");
  std::vector<qint64> shares(lines.size());
  std::vector<qint64> remainders(lines.size());
  std::vector<size_t> order(lines.size());
  qint64 given = 0;
  // Each line first gets its share rounded down. Taking 10 off lines of 100, 200 and 33 (total
  // 333) gives shares 3, 6 and 0 with remainders 1, 2 and 330; 9 are given, and the one left goes
  // to the third line.
  for (size_t i = 0; i < lines.size(); ++i) {
    const __int128 product = static_cast<__int128>(lines[i].amount) * amount;
    shares[i] = static_cast<qint64>(product / total);
    remainders[i] = static_cast<qint64>(product % total);
    given += shares[i];
    order[i] = i;
  }
  // The sort is stable, so between equal remainders the earlier line gets the cent and the same
  // input gives the same shares each time.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return remainders[a] > remainders[b]; });
  // Fewer cents are left than lines with a fraction, so none takes more than it costs.
  for (qint64 k = 0; k < amount - given; ++k) shares[order[static_cast<size_t>(k)]] += 1;
  for (size_t i = 0; i < lines.size(); ++i) lines[i].amount -= shares[i];
}

// Prices every line at its quantity, then takes off the history: the entries on one line first,
// each from its line, then (unless `orderWide` is false) the order-wide ones, each shared out
// over what is left. So a void or an added line moves only the order-wide shares, and a line's
// own entries keep what they were priced on.
void priceMutationDoubleLines(std::vector<MutationDoubleLine>& lines, const Json& history,
                              bool orderWide = true) {
  // Starts again from the full price, so the function can run more than once on the same lines
  // without taking the history off twice. A null history is iterated as empty.
  for (MutationDoubleLine& line : lines) line.amount = line.unitPrice * line.quantity;
  for (const bool targeted : {true, false}) {
    if (!targeted && !orderWide) return;
    for (const Json& entry : history) {
      const Json target = fiscalMemberOrNull(entry, "target");
      // The first pass skips entries without a target and the second skips those with one; within
      // a pass the history's own order holds.
      if (target.is_null() == targeted) continue;
      applyMutationDoublePricing(
          lines, target, mutationDoubleNumber(entry, "amount_minor", 1, kFiscalMaxSafeInteger));
    }
  }
}

// A delivery order's fee line as the state before holds it: kept as it stands by every change
// but a cancel.
Json mutationDoubleFeeLine(const Json& draft) {
  const Json& invoiceLines = mutationDoubleMember(draft, "invoice_lines");
  if (!invoiceLines.is_array() || invoiceLines.empty() ||
      !isMutationDoubleFeeLine(invoiceLines.back())) {
    // Converts to a JSON null, which the caller tests to see whether there is a fee.
    return nullptr;
  }
  return invoiceLines.back();
}

// The draft's lines, summaries and payable from the priced lines (and a delivery fee line left
// unpriced), in its tax mode; its pricing fields from its history.
void writeMutationDoubleDraft(Json& draft, const std::vector<MutationDoubleLine>& lines) {
  // Two modes are known, and anything else is refused here so that `inclusive` being false can be
  // read as exclusive.
  const Json& mode = mutationDoubleMember(draft, "tax_price_mode");
  if (mode != "inclusive" && mode != "exclusive") refuseMutationDouble("no such tax mode");
  const bool inclusive = mode == "inclusive";
  // Has to be copied before invoice_lines is replaced further down.
  const Json fee = mutationDoubleFeeLine(draft);
  Json items = Json::array();
  Json invoiceLines = Json::array();
  std::map<qint64, FiscalDoubleTaxGroup> groups;
  qint64 total = 0;
  for (const MutationDoubleLine& line : lines) {
    // At rate 2100 an inclusive 1210 splits into 1000 taxable and 210 tax; the tax is the
    // remainder, so the two parts add up to the amount exactly. In exclusive mode the same 1210 is
    // all taxable and gets 254 tax on top (254.1 rounded).
    const qint64 taxable = inclusive ? mutationDoubleShare(line.amount, kMutationDoubleRateScale,
                                                           kMutationDoubleRateScale + line.rate)
                                     : line.amount;
    const qint64 tax = inclusive
                           ? line.amount - taxable
                           : mutationDoubleShare(line.amount, line.rate, kMutationDoubleRateScale);
    Json item = line.item;
    item["quantity"] = line.quantity;
    // The draft item shows the price before any discount, while the invoice line below carries
    // what is left after the pricing history.
    item["amount_minor"] = line.unitPrice * line.quantity;
    items.push_back(std::move(item));
    Json invoiceLine = line.invoiceLine;
    // The invoice line holds its quantity as text, the draft item as a number.
    invoiceLine["quantity"] = std::to_string(line.quantity);
    invoiceLine["amount_minor"] = taxable + tax;
    invoiceLine["taxable_amount_minor"] = taxable;
    invoiceLine["tax_minor"] = tax;
    invoiceLines.push_back(std::move(invoiceLine));
    // Tax is summed from the rounded lines and not worked out again per rate, so the groups agree
    // with the lines to the cent.
    groups[line.rate].taxable += taxable;
    groups[line.rate].tax += tax;
    total += taxable + tax;
  }
  // The fee joins its rate's group with the amounts it already has, and no discount reaches it. It
  // must go in last, where the next change will look for it.
  if (!fee.is_null()) {
    const qint64 taxable =
        mutationDoubleNumber(fee, "taxable_amount_minor", 0, kFiscalMaxSafeInteger);
    const qint64 tax = mutationDoubleNumber(fee, "tax_minor", 0, kFiscalMaxSafeInteger);
    FiscalDoubleTaxGroup& group =
        groups[mutationDoubleNumber(fee, "tax_rate_basis_points", 0, kMutationDoubleRateScale)];
    group.taxable += taxable;
    group.tax += tax;
    total += taxable + tax;
    invoiceLines.push_back(fee);
  }
  // Hit when a gift or void takes the last paid line and no fee is left to pay. A cancelled order
  // does not come through here.
  if (total == 0) refuseMutationDouble("the change leaves nothing to pay");
  qint64 subtotal = 0;
  Json summaries = fiscalDoubleTaxSummaries(groups, subtotal);
  draft["items"] = std::move(items);
  draft["invoice_lines"] = std::move(invoiceLines);
  draft["tax_summaries"] = std::move(summaries);
  draft["subtotal_minor"] = subtotal;
  // Derived from the total, so subtotal and tax always add up to it; `subtotal` was filled in by
  // the summaries call above.
  draft["tax_minor"] = total - subtotal;
  draft["total_minor"] = total;
  const Json history = fiscalMemberOrNull(draft, "pricing_adjustments");
  // Without a history the discount field is left as it is, and not set to zero.
  if (history.is_array() && !history.empty()) {
    qint64 discount = 0;
    for (const Json& entry : history) discount += entry.at("amount_minor").get<qint64>();
    draft["discount_minor"] = discount;
  }
}

// The order being changed: the state after, its lines, and the stock the change moves.
struct MutationDoubleOrder {
  Json state;
  std::vector<MutationDoubleLine> lines;
  Json consumptions = Json::array();
  Json releases = Json::array();
};

struct MutationDoubleAuthority {
  QString catalogJson;
  Json catalogDigest;
  FiscalVerifiedGrant grant;
};

MutationDoubleAuthority mutationDoubleAuthority(const Json& authority) {
  const QString catalogJson = mutationDoubleString(authority, "catalog_json");
  // The digest is taken over the catalogue's text as received, not over parsed JSON, so a
  // difference in spacing makes it another catalogue. The grant is read without checking its key.
  return {catalogJson, fiscalUtf8(fiscalSha256Hex(fiscalUtf8(catalogJson))),
          fiscalDoubleGrantOf(
              mutationDoubleString(mutationDoubleMember(authority, "grant"), "envelope"))};
}

// A catalogue without a list of allocations gives null, and loops over that run zero times.
Json mutationDoubleAllocations(const QString& catalogJson) {
  return fiscalMemberOrNull(fiscalMemberOrNull(readFiscalJson(catalogJson), "data"),
                            "inventory_allocations");
}

// The allocation a root's stock came from: the first of its catalogue's allocations for its
// item, as the double's pricing takes it; null when the item holds no stock.
Json mutationDoubleAllocationOf(const Json& chain, const Json& root) {
  const Json& digest = mutationDoubleMember(root, "catalog_sha256");
  for (const Json& authority : mutationDoubleMember(chain, "authorities")) {
    const QString catalogJson = mutationDoubleString(authority, "catalog_json");
    // Finds the catalogue the line was sold under, which may differ from that of the command:
    // items added later can come from another authority in the chain.
    if (fiscalUtf8(fiscalSha256Hex(fiscalUtf8(catalogJson))) != digest) continue;
    const Json item =
        fiscalMemberOrNull(mutationDoubleMember(root, "original_selection"), "menu_item_id");
    for (const Json& allocation : mutationDoubleAllocations(catalogJson)) {
      if (isSameFiscalOrderValue(fiscalMemberOrNull(allocation, "menu_item_id"), item)) {
        return mutationDoubleMember(allocation, "allocation_no");
      }
    }
    // The right catalogue was found and has no allocation for the item, so there is no stock to
    // give back.
    return nullptr;
  }
  refuseMutationDouble("a line's catalogue is none of the chain's authorities");
}

// Gives back stock held under `source` and keeps one release per reservation.
void releaseMutationDoubleStock(MutationDoubleOrder& order, const Json& source,
                                const Json& allocation, qint64 quantity) {
  Json& active = order.state["inventory_active"];
  for (size_t i = 0; i < active.size(); ++i) {
    Json& reservation = active[i];
    if (!isSameFiscalOrderValue(reservation.at("source_operation_key"), source) ||
        !isSameFiscalOrderValue(reservation.at("allocation_no"), allocation)) {
      continue;
    }
    const qint64 held = reservation.at("quantity").get<qint64>();
    // Falls through to the refusal at the end, as when no reservation matches.
    if (held < quantity) break;
    if (held == quantity) {
      // The reservation must not be used after this. The loop's index would be off as well, but
      // each path from here returns.
      active.erase(i);
    } else {
      reservation["quantity"] = held - quantity;
    }
    // Two voided lines drawn from one reservation are added up: giving back 1 and then 2 leaves a
    // single release of 3.
    for (Json& release : order.releases) {
      if (isSameFiscalOrderValue(release.at("source_operation_key"), source) &&
          isSameFiscalOrderValue(release.at("allocation_no"), allocation)) {
        release["quantity"] = release.at("quantity").get<qint64>() + quantity;
        return;
      }
    }
    order.releases.push_back(Json{
        {"source_operation_key", source}, {"allocation_no", allocation}, {"quantity", quantity}});
    return;
  }
  refuseMutationDouble("the order holds less stock than the void gives back");
}

// Prices the selection with the order generator and appends its lines and roots behind the present
// ones. Items, invoice lines and selection are matched by index, and mutationDoubleLine checks
// that their keys agree.
void addMutationDoubleItems(MutationDoubleOrder& order, const Json& command,
                            const MutationDoubleAuthority& authority) {
  const Json& key = command.at("operation_key");
  const Json& selection = mutationDoubleMember(command, "add_selection");
  const Json priced = fiscalDoubleOrderDraft(authority.catalogJson, selection);
  const Json& items = priced.at("quote").at("items");
  const Json& invoiceLines = priced.at("invoice_lines");
  const Json fingerprint = fiscalUtf8(authority.grant.authorization().fingerprint());
  const Json& lines = selection.at("items");
  for (size_t i = 0; i < lines.size(); ++i) {
    // The root records the catalogue digest and authorization the line was sold under, so a later
    // void can find its allocation even when the chain has gained other authorities.
    const Json root{{"source_operation_key", key},
                    {"line_key", lines[i].at("line_key")},
                    {"catalog_sha256", authority.catalogDigest},
                    {"authorization_fingerprint", fingerprint},
                    {"original_selection", lines[i]},
                    {"active_quantity", lines[i].at("quantity")}};
    Json item = items[i];
    // Draft items of a state carry the operation that added them and the invoice line's
    // description as their name; both are filled in here from the new operation.
    item["source_operation_key"] = key;
    item["name"] = invoiceLines[i].at("description");
    order.lines.push_back(
        mutationDoubleLine(root, item, invoiceLines[i], lines[i].at("quantity").get<qint64>()));
    order.state["roots"].push_back(root);
  }
  const Json allocations = mutationDoubleAllocations(authority.catalogJson);
  for (const Json& consumption : fiscalMemberOrNull(priced, "inventory_consumptions")) {
    const Json& number = consumption.at("allocation_no");
    // Counts what this change takes plus what the whole order still holds of the allocation,
    // whichever operation reserved it. With 10 granted and 6 and 3 held, adding 2 makes 11 and is
    // refused.
    qint64 held = consumption.at("quantity").get<qint64>();
    for (const Json& reservation : order.state.at("inventory_active")) {
      if (isSameFiscalOrderValue(reservation.at("allocation_no"), number)) {
        held += reservation.at("quantity").get<qint64>();
      }
    }
    for (const Json& allocation : allocations) {
      if (isSameFiscalOrderValue(fiscalMemberOrNull(allocation, "allocation_no"), number) &&
          held > allocation.at("granted_quantity").get<qint64>()) {
        refuseMutationDouble("the order exceeds its inventory allocation");
      }
    }
    order.consumptions.push_back(consumption);
    // The cumulative list only grows in this code, while the active one below shrinks again on a
    // void or cancel.
    order.state["inventory_cumulative"].push_back(consumption);
    order.state["inventory_active"].push_back(Json{{"source_operation_key", key},
                                                   {"allocation_no", number},
                                                   {"quantity", consumption.at("quantity")}});
  }
}

void voidMutationDoubleItems(MutationDoubleOrder& order, const Json& chain, const Json& command) {
  const Json& voids = mutationDoubleMember(command, "void_lines");
  if (!voids.is_array() || voids.empty()) refuseMutationDouble("a void names no lines");
  for (const Json& voided : voids) {
    const Json& source = mutationDoubleMember(voided, "source_operation_key");
    const Json& lineKey = mutationDoubleMember(voided, "line_key");
    const qint64 quantity = mutationDoubleNumber(voided, "quantity", 1, kMutationDoubleMaxQuantity);
    MutationDoubleLine* line = nullptr;
    for (MutationDoubleLine& candidate : order.lines) {
      if (isSameFiscalOrderValue(candidate.source, source) &&
          isSameFiscalOrderValue(candidate.lineKey, lineKey)) {
        line = &candidate;
      }
    }
    Json* root = nullptr;
    // All roots are searched, including those with nothing left, so an unknown line and one
    // already voided in full are told apart by their messages.
    for (Json& candidate : order.state["roots"]) {
      if (namesMutationDoubleLine(candidate, source, lineKey)) root = &candidate;
    }
    if (!root) refuseMutationDouble("a void names no line of the order");
    if (!line || quantity > line->quantity) {
      refuseMutationDouble("a void exceeds the line's active quantity");
    }
    // Reduced at once, so one command naming a line twice is checked as a whole: with 3 active,
    // voiding 2 and then 2 fails, because only 1 is left for the second.
    line->quantity -= quantity;
    (*root)["active_quantity"] = line->quantity;
    // The stock goes back to the allocation under the operation that reserved it, in the same
    // number of units as are voided.
    const Json allocation = mutationDoubleAllocationOf(chain, *root);
    if (!allocation.is_null()) releaseMutationDoubleStock(order, source, allocation, quantity);
  }
  // Lines at zero are dropped only after the loop, since the checks above still need to find them.
  // Left in, they would be written to the draft with quantity 0 and no longer pair with the roots.
  std::erase_if(order.lines, [](const MutationDoubleLine& line) { return line.quantity == 0; });
}

void cancelMutationDoubleOrder(MutationDoubleOrder& order) {
  Json& state = order.state;
  state["status"] = "cancelled";
  // The roots themselves stay, so the cancelled state still shows what had been ordered.
  for (Json& root : state["roots"]) root["active_quantity"] = 0;
  Json& draft = state["draft"];
  for (const char* key : {"items", "packaging", "invoice_lines", "tax_summaries"}) {
    draft[key] = Json::array();
  }
  for (const char* key : {"subtotal_minor", "tax_minor", "total_minor"}) draft[key] = 0;
  // These members are removed and not emptied; erasing one that is absent does nothing.
  for (const char* key :
       {"delivery", "discount_minor", "pricing_adjustments", "pricing_basis_content_sha256"}) {
    draft.erase(key);
  }
  // The release list is the whole active reservation list, so it has to be copied before that is
  // emptied.
  order.releases = state["inventory_active"];
  state["inventory_active"] = Json::array();
  order.lines.clear();
}

// The policy the grant signed, or the system's default where it signed none.
Json mutationDoublePolicySource(const FiscalVerifiedGrant& grant) {
  const std::optional<FiscalCashierPricingPolicy>& policy = grant.cashierPricingPolicy();
  // The absent policy is written out as a source of its own, so a history entry always tells which
  // kind of policy it was priced under.
  if (!policy) return Json{{"subject_type", "system_default"}, {"policy_version", "absent"}};
  return Json{{"subject_type", "restaurant_default"},
              {"policy_version", fiscalUtf8(fiscalSnapshotFingerprint(policy->toJson()))}};
}

Json mutationDoubleTarget(const Json& object) {
  // Copies just the two naming members, so anything else in the gift's terms or the discount's
  // target stays out of the history.
  return Json{{"source_operation_key", mutationDoubleMember(object, "source_operation_key")},
              {"line_key", mutationDoubleMember(object, "line_key")}};
}

// One discount or gift, priced on the lines as they stand after the history so far.
void priceMutationDoubleOrder(MutationDoubleOrder& order, const Json& command, bool gift,
                              const MutationDoubleAuthority& authority,
                              const QString& beforeContentSha256) {
  Json& draft = order.state["draft"];
  Json history = fiscalMemberOrNull(draft, "pricing_adjustments");
  if (history.is_null()) history = Json::array();
  Json entry{
      {"operation_key", command.at("operation_key")},
      {"operation_type", command.at("operation_type")},
      {"authorization_fingerprint", fiscalUtf8(authority.grant.authorization().fingerprint())},
      {"policy_source", mutationDoublePolicySource(authority.grant)}};
  const Json& terms = mutationDoubleMember(command, gift ? "gift" : "discount");
  // A gift has to name a line; a discount may leave the target out and then applies to the whole
  // order.
  const Json target = gift || terms.contains("target")
                          ? mutationDoubleTarget(gift ? terms : terms.at("target"))
                          : Json();
  // A line's entry is priced on the line after its own entries, an order-wide one on the order
  // after every entry.
  priceMutationDoubleLines(order.lines, history, target.is_null());
  const MutationDoubleLine* line =
      target.is_null() ? nullptr : mutationDoubleLineOf(order.lines, target);
  if (!target.is_null() && !line) refuseMutationDouble("the pricing names no line with stock left");
  const qint64 base = line ? line->amount : mutationDoubleTotal(order.lines);
  // A gift takes off all that the line still costs, so it needs no terms of its own.
  qint64 amount = base;
  if (!gift) {
    const QString type = mutationDoubleString(terms, "discount_type");
    if (type == QLatin1String("percentage")) {
      const qint64 rate =
          mutationDoubleNumber(terms, "rate_basis_points", 1, kMutationDoubleRateScale);
      amount = mutationDoubleShare(base, rate, kMutationDoubleRateScale);
      entry["rate_basis_points"] = rate;
    } else if (type == QLatin1String("fixed") || type == QLatin1String("rounding")) {
      // Not compared with the base here: an amount that is too large is refused when the planner
      // prices the lines with this entry.
      amount = mutationDoubleNumber(terms, "amount_minor", 1, kFiscalMaxSafeInteger);
    } else {
      refuseMutationDouble("no such discount type");
    }
    entry["discount_type"] = fiscalUtf8(type);
  }
  // One percent of 40 rounds to 0 and ends here. An entry of 0 could not be read back, as the
  // history is read with a minimum of 1.
  if (amount == 0) refuseMutationDouble("the pricing comes to nothing");
  entry["amount_minor"] = amount;
  if (!target.is_null()) entry["target"] = target;
  history.push_back(std::move(entry));
  draft["pricing_adjustments"] = std::move(history);
  draft["pricing_basis_content_sha256"] = fiscalUtf8(beforeContentSha256);
}

}  // namespace

Json plannedFiscalDoubleOrderMutation(const Json& chain, const Json& command,
                                      const Json& stateBefore, const QString& beforeContentSha256) {
  const QString type = mutationDoubleString(command, "operation_type");
  // Called for its check alone: the key has to be present and a text before anything is planned.
  mutationDoubleString(command, "operation_key");
  if (mutationDoubleMember(stateBefore, "status") == "cancelled") {
    refuseMutationDouble("a cancelled order takes no further change");
  }
  // The upper limit is one lower than usual so that revision + 1 stays in range.
  const qint64 revision =
      mutationDoubleNumber(stateBefore, "revision", 1, kFiscalMaxSafeInteger - 1);
  if (!isSameFiscalOrderValue(mutationDoubleMember(command, "expected_revision"), revision) ||
      !isSameFiscalOrderValue(mutationDoubleMember(command, "expected_content_sha256"),
                              fiscalUtf8(beforeContentSha256))) {
    refuseMutationDouble("the command names another revision or content of the order");
  }
  const Json& authorities = mutationDoubleMember(chain, "authorities");
  // The index counts from 1. When the authorities are empty or no array the upper bound is 0, so
  // no index passes.
  const qint64 index =
      mutationDoubleNumber(command, "authority_index", 1,
                           authorities.is_array() ? static_cast<qint64>(authorities.size()) : 0);
  const MutationDoubleAuthority authority =
      mutationDoubleAuthority(authorities.at(static_cast<size_t>(index - 1)));

  // The state is copied, so a refusal halfway through leaves the caller's state as it was.
  MutationDoubleOrder order{stateBefore, mutationDoubleLines(stateBefore)};
  order.state["revision"] = revision + 1;
  if (type == QLatin1String("order.add_items")) {
    addMutationDoubleItems(order, command, authority);
  } else if (type == QLatin1String("order.void_item")) {
    voidMutationDoubleItems(order, chain, command);
  } else if (type == QLatin1String("order.cancel_unpaid")) {
    cancelMutationDoubleOrder(order);
  } else if (type == QLatin1String("order.discount") || type == QLatin1String("order.gift")) {
    priceMutationDoubleOrder(order, command, type == QLatin1String("order.gift"), authority,
                             beforeContentSha256);
  } else {
    refuseMutationDouble(QStringLiteral("plans no change of type ") + type);
  }
  // A cancelled order has no lines, and writing its draft would fail with nothing to pay. For the
  // other changes the priced amounts are brought up to date here, after the handler.
  if (order.state.at("status") != "cancelled") {
    Json& draft = order.state["draft"];
    priceMutationDoubleLines(order.lines, fiscalMemberOrNull(draft, "pricing_adjustments"));
    writeMutationDoubleDraft(draft, order.lines);
  }

  Json plan = Json::object();
  plan["version"] = 1;
  plan["operation_key"] = command.at("operation_key");
  plan["operation_type"] = command.at("operation_type");
  plan["authorization_fingerprint"] = fiscalUtf8(authority.grant.authorization().fingerprint());
  plan["command"] = command;
  plan["before_revision"] = revision;
  plan["before_content_sha256"] = fiscalUtf8(beforeContentSha256);
  plan["after_revision"] = revision + 1;
  // The digest covers the finished state, revision included, and has to be taken before the state
  // is moved into the plan on the next line.
  plan["after_content_sha256"] = fiscalUtf8(fiscalDoubleStateDigest(order.state));
  plan["state"] = std::move(order.state);
  plan["inventory_consumptions"] = std::move(order.consumptions);
  plan["inventory_releases"] = std::move(order.releases);
  return plan;
}

std::string fiscalDoubleKeptLineKey(const std::string& sourceOperationKey,
                                    const std::string& lineKey) {
  // The pair is hashed as a JSON array, which keeps the boundary between the two texts: "a" with
  // "bc" and "ab" with "c" give different input. The same pair always gives the same key.
  return "mut:" +
         fiscalUtf8(fiscalSnapshotFingerprint(Json::array({sourceOperationKey, lineKey})).left(48));
}

// Plans as usual, then for a void renames the remaining invoice lines; the roots and draft items
// keep their own line keys.
Json keptLineFiscalDoubleOrderMutation(const Json& chain, const Json& command,
                                       const Json& stateBefore,
                                       const QString& beforeContentSha256) {
  Json plan = plannedFiscalDoubleOrderMutation(chain, command, stateBefore, beforeContentSha256);
  if (plan.at("operation_type") != "order.void_item") return plan;
  Json& state = plan["state"];
  Json& lines = state["draft"]["invoice_lines"];
  size_t at = 0;
  for (const Json& root : state.at("roots")) {
    // The position moves on only for roots with stock, matching how the lines were written. A fee
    // line at the end is not reached and keeps its key.
    if (root.at("active_quantity") == 0) continue;
    lines.at(at++)["line_key"] = fiscalDoubleKeptLineKey(
        root.at("source_operation_key").get<std::string>(), root.at("line_key").get<std::string>());
  }
  // The renaming changed the state, so the digest from the first plan no longer fits and is taken
  // again.
  plan["after_content_sha256"] = fiscalUtf8(fiscalDoubleStateDigest(state));
  return plan;
}

QString fiscalDoubleOrderMutationPlanText(const Json& request,
                                          const FiscalDoubleOrderPlanner& planner) {
  if (!planner) refuseMutationDouble("has no order mutation planner");
  const Json& chain = mutationDoubleMember(request, "chain");
  // The request carries the history and not the current state, so the state and its digest are
  // rebuilt by running the chain through the same planner that will plan the new command.
  const FiscalDoubleOrderReplay replay = replayFiscalDoubleOrderChain(chain, planner);
  return fiscalCanonicalJson(
      planner(chain, mutationDoubleMember(request, "command"), replay.state, replay.contentDigest),
      kFiscalOrderMutationBudget);
}

// Takes the request by value, so that it is still there when the coroutine resumes after its
// pacing.
QCoro::Task<FiscalOriginalOrderMutationPlan> FiscalCoreDouble::prepareOfflineOrderMutation(
    nlohmann::ordered_json request) {
  const FiscalCoreScript script =
      begin(FiscalCoreOp::prepareOfflineOrderMutation, Json::array({request}));
  auto pacing = pace(FiscalCoreOp::prepareOfflineOrderMutation, script);
  co_await pacing;
  // Comes after the pacing and before any planning, so a scripted failure hides faults in the
  // request itself.
  if (script.kind == FiscalCoreScript::Kind::failure) script.failure.raise();
  // A canned plan goes through the same decoder as a generated one.
  const QString answer = script.kind == FiscalCoreScript::Kind::canned
                             ? script.text
                             : fiscalDoubleOrderMutationPlanText(request, orderMutationPlanner);
  co_return FiscalOriginalOrderMutationPlan::fromCore(answer);
}

}  // namespace pos::test
