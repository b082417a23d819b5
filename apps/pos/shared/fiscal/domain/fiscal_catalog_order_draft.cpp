/*
 * Checks the priced order text once, in fromCore(), and then serves each part of it by parsing
 * that text again. The draft's constructor is private and fromCore() ends in it, so the getters
 * can reach for members such as the quote's tax block without testing for them. verifySelection()
 * and verifySnapshot() compare the draft with what was ordered and what was stored, and throw at
 * the first difference. The free functions at the end build the snapshot forms and define the
 * equality that these checks share.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"

#include <QSet>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kOrderDraftMaxConsumptionQuantity = 2147483647;
constexpr size_t kOrderDraftMaxInvoiceLines = 200;
constexpr size_t kOrderDraftMaxTaxSummaries = 12;
constexpr size_t kOrderDraftMaxConsumptions = 256;

constexpr const char* kOrderDraftConsumptionsKey = "inventory_consumptions";
// The consumptions key is the one optional key. orderDraftHasShape() counts on there being exactly
// one when it works out the expected size.
constexpr std::array<const char*, 8> kOrderDraftKeys = {
    "version",        "quote",     "invoice_lines", "tax_summaries",
    "subtotal_minor", "tax_minor", "total_minor",   kOrderDraftConsumptionsKey};
constexpr std::array<const char*, 3> kOrderDraftAmountKeys = {"subtotal_minor", "tax_minor",
                                                              "total_minor"};
constexpr std::array<const char*, 2> kOrderConsumptionKeys = {"allocation_no", "quantity"};
constexpr std::array<const char*, 5> kOrderSelectionLineKeys = {
    "line_key", "menu_id", "category_id", "menu_item_id", "quantity"};

[[noreturn]] void failOrderDraft() {
  throw PosFormatError(QStringLiteral("Invalid native original order draft"));
}

[[noreturn]] void failOrderConsumption() {
  throw PosFormatError(QStringLiteral("Invalid native inventory consumption"));
}

bool isOrderDraftKey(const std::string& key) {
  for (const char* known : kOrderDraftKeys) {
    if (key == known) return true;
  }
  return false;
}

// Proves the key set by count and by name: 7 members without consumptions, 8 with them, and each a
// known key. As keys are distinct, no required key can then be absent, which lets later code use
// at() on the draft.
bool orderDraftHasShape(const Json& draft) {
  if (!draft.is_object()) return false;
  const size_t expected = kOrderDraftKeys.size() - 1 + (draft.contains(kOrderDraftConsumptionsKey));
  if (draft.size() != expected) return false;
  for (auto it = draft.begin(); it != draft.end(); ++it) {
    if (!isOrderDraftKey(it.key())) return false;
  }
  return true;
}

// An empty list is refused too, so a draft that consumes no stock has to leave the consumptions
// key out.
bool isOrderDraftArrayOf(const Json& value, size_t maxEntries) {
  return value.is_array() && !value.empty() && value.size() <= maxEntries;
}

bool isOrderDraftMember(const Json& object, const char* key, std::string_view text) {
  return isFiscalTextMember(object, key, text);
}

// The version, the quote with its catalogue and tax block, and the line and summary counts.
bool orderDraftQuoteHolds(const Json& draft, const QString& expectedCatalogSha256) {
  // Needs orderDraftHasShape() to have passed, since at() throws the JSON library's own exception
  // for an absent key.
  const Json& quote = draft.at("quote");
  if (!isFiscalIntegerWithin(draft.at("version"), 1, 1) || !quote.is_object() ||
      !isFiscalIntegerWithin(fiscalMemberOrNull(quote, "version"), 1, 1)) {
    return false;
  }
  const Json digest = fiscalMemberOrNull(quote, "catalog_sha256");
  // The expected digest must itself have the form of a fingerprint, so a malformed one is refused
  // even when the quote repeats it exactly.
  if (!digest.is_string() ||
      fiscalText(digest.get_ref<const std::string&>()) != expectedCatalogSha256 ||
      !isFiscalFingerprint(expectedCatalogSha256) ||
      !isFiscalIntegerWithin(fiscalMemberOrNull(quote, "catalog_version"), 1,
                             kFiscalMaxSafeInteger)) {
    return false;
  }
  const Json tax = fiscalMemberOrNull(quote, "tax");
  if (!tax.is_object() || !isOrderDraftMember(tax, "tax_engine_version", "tax-v1") ||
      !isOrderDraftMember(tax, "currency", "EUR") ||
      !(isOrderDraftMember(tax, "tax_price_mode", "inclusive") ||
        isOrderDraftMember(tax, "tax_price_mode", "exclusive"))) {
    return false;
  }
  // The tax block states the same three amounts as the draft, with taxable_minor standing against
  // subtotal_minor. A draft of 1000, 210 and 1210 needs taxable_minor 1000, tax_minor 210 and
  // total_minor 1210 in the block. Only sameness is tested here: the text "5" in both places
  // passes, and fromCore() then refuses it as an unsupported amount.
  const auto repeats = [&](const char* taxKey, const char* draftKey) {
    const auto found = tax.find(taxKey);
    return found != tax.end() && isSameFiscalOrderValue(*found, draft.at(draftKey));
  };
  return repeats("total_minor", "total_minor") && repeats("taxable_minor", "subtotal_minor") &&
         repeats("tax_minor", "tax_minor") &&
         isOrderDraftArrayOf(draft.at("invoice_lines"), kOrderDraftMaxInvoiceLines) &&
         isOrderDraftArrayOf(draft.at("tax_summaries"), kOrderDraftMaxTaxSummaries);
}

// The consumptions decoded, each allocation once.
std::vector<FiscalInventoryConsumption> orderDraftConsumptions(const Json& list) {
  if (!isOrderDraftArrayOf(list, kOrderDraftMaxConsumptions)) failOrderConsumption();
  std::vector<FiscalInventoryConsumption> consumptions;
  consumptions.reserve(list.size());
  QSet<QString> allocations;
  for (const Json& entry : list) {
    // Each entry is decoded before the duplicate test, so a malformed entry is reported as invalid
    // even if it repeats an earlier allocation.
    FiscalInventoryConsumption consumption = FiscalInventoryConsumption::fromCore(entry);
    if (allocations.contains(consumption.allocationNo())) {
      throw PosFormatError(QStringLiteral("Duplicate native inventory allocation"));
    }
    allocations.insert(consumption.allocationNo());
    consumptions.push_back(std::move(consumption));
  }
  return consumptions;
}

// Hands back the reference it was given, so the argument must outlive the result.
const Json& orderDraftObject(const Json& value) {
  if (!value.is_object()) throw PosTypeError();
  return value;
}

}  // namespace

// Only texts that passed are remembered. A failing text runs through the check again each time it
// is met.
bool FiscalPatternMemo::passes(const std::string& utf8) {
  if (passed_.contains(utf8)) return true;
  if (!check_(fiscalText(utf8))) return false;
  passed_.insert(utf8);
  return true;
}

FiscalInventoryConsumption FiscalInventoryConsumption::fromCore(const Json& value,
                                                                FiscalPatternMemo* allocations) {
  const PosAcceptedNote acceptedInput("FiscalInventoryConsumption.fromCore", value);
  if (!hasExactFiscalKeys(value, kOrderConsumptionKeys)) failOrderConsumption();
  const Json& number = value.at("allocation_no");
  if (!number.is_string()) failOrderConsumption();
  const std::string& utf8 = number.get_ref<const std::string&>();
  // With a memo given, its answer replaces the direct ULID check, so a memo built on another check
  // would change what is accepted here.
  if (allocations ? !allocations->passes(utf8) : !isFiscalUlid(fiscalText(utf8))) {
    failOrderConsumption();
  }
  const std::optional<qint64> quantity =
      fiscalIntegerField(value, "quantity", 1, kOrderDraftMaxConsumptionQuantity);
  if (!quantity) failOrderConsumption();
  return FiscalInventoryConsumption(fiscalText(utf8), *quantity);
}

Json FiscalInventoryConsumption::toJson() const {
  return Json{{"allocation_no", fiscalUtf8(allocationNo_)}, {"quantity", quantity_}};
}

FiscalCatalogOrderDraft FiscalCatalogOrderDraft::fromCore(
    const QString& draftText, const QString& expectedCatalogSha256,
    std::vector<FiscalInventoryConsumption>* consumptions) {
  const PosAcceptedNote acceptedInput("FiscalCatalogOrderDraft.fromCore", draftText, [&] {
    return Json{{"catalog_sha256", fiscalUtf8(expectedCatalogSha256)}};
  });
  const std::string utf8 = fiscalUtf8(draftText);
  // The limit counts UTF-8 bytes, not QString characters, so an "é" counts as two. It is tested
  // before parsing, which keeps oversized text away from the reader.
  if (static_cast<qint64>(utf8.size()) > kFiscalOrderDraftMaxBytes) {
    throw PosFormatError(QStringLiteral("Native original order exceeds bounds"));
  }
  const Json draft = readFiscalJson(std::string_view(utf8));
  if (!orderDraftHasShape(draft) || !orderDraftQuoteHolds(draft, expectedCatalogSha256)) {
    failOrderDraft();
  }
  for (const char* key : kOrderDraftAmountKeys) {
    if (!isFiscalIntegerWithin(draft.at(key), 0, kFiscalMaxSafeInteger)) {
      throw PosFormatError(QStringLiteral("Unsupported native original amount"));
    }
  }
  // The loop above has already shown the total to be an integer of at least 0, so zero is the one
  // value left to refuse.
  if (draft.at("total_minor") == 0) {
    throw PosFormatError(QStringLiteral("Native original payable must be positive"));
  }
  // Decoded even when the caller passes no vector, so a bad consumption list fails here and not at
  // a later inventoryConsumptions() call.
  std::vector<FiscalInventoryConsumption> read;
  if (const auto listed = draft.find(kOrderDraftConsumptionsKey); listed != draft.end()) {
    read = orderDraftConsumptions(*listed);
  }
  // Written after the last check, so a caller's vector is left untouched when the draft is
  // refused.
  if (consumptions) *consumptions = std::move(read);
  return FiscalCatalogOrderDraft(draftText);
}

Json FiscalCatalogOrderDraft::values() const { return readFiscalJson(draftText_); }

Json FiscalCatalogOrderDraft::quote() const {
  Json draft = values();
  // The parsed draft is a local about to go, so its quote is moved out and not copied.
  return std::move(draft["quote"]);
}

Json FiscalCatalogOrderDraft::facts() const { return fiscalOrderPayableFacts(values()); }

Json FiscalCatalogOrderDraft::taxRuleSnapshot() const {
  const Json draft = values();
  const Json& tax = draft.at("quote").at("tax");
  // Both members exist because fromCore() demanded them of the tax block. The block's
  // tax_price_mode becomes price_tax_mode in the snapshot.
  return fiscalOrderTaxRuleSnapshot(tax.at("tax_price_mode"), tax.at("tax_engine_version"));
}

Json FiscalCatalogOrderDraft::taxSummaries() const {
  Json draft = values();
  Json summaries = Json::array();
  for (Json& summary : draft["tax_summaries"]) {
    // fromCore() checks that the list is an array of 1 to 12 entries but not their kind, so the
    // kind is tested here.
    if (!summary.is_object()) throw PosTypeError();
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

Json FiscalCatalogOrderDraft::invoiceSnapshot() const {
  Json draft = values();
  return fiscalOrderInvoiceSnapshot(std::move(draft["invoice_lines"]));
}

std::vector<FiscalInventoryConsumption> FiscalCatalogOrderDraft::inventoryConsumptions() const {
  const Json draft = values();
  const auto consumptions = draft.find(kOrderDraftConsumptionsKey);
  if (consumptions == draft.end()) return {};
  return orderDraftConsumptions(*consumptions);
}

// Lines are matched by position, not by line_key: the same two lines in swapped order fail at the
// first one. Only the five selection keys are compared, so whatever else a priced line carries has
// no effect. A selection or a line that is not an object is a PosTypeError.
void FiscalCatalogOrderDraft::verifySelection(const Json& selection) const {
  const Json quoted = quote();
  const Json selected = fiscalMemberOrNull(orderDraftObject(selection), "items");
  const Json priced = fiscalMemberOrNull(quoted, "items");
  if (!selected.is_array() || !priced.is_array() || selected.size() != priced.size()) {
    throw PosStateError(QStringLiteral("Native original order selection differs"));
  }
  for (size_t i = 0; i < selected.size(); ++i) {
    const Json& line = orderDraftObject(selected[i]);
    const Json& pricedLine = orderDraftObject(priced[i]);
    for (const char* key : kOrderSelectionLineKeys) {
      if (!isSameFiscalOrderValue(fiscalMemberOrNull(line, key),
                                  fiscalMemberOrNull(pricedLine, key))) {
        throw PosStateError(QStringLiteral("Native original order line differs"));
      }
    }
  }
}

void FiscalCatalogOrderDraft::verifySnapshot(const Json& invoiceSnapshot, const Json& facts,
                                             const Json& taxSummaries,
                                             const Json& taxRuleSnapshot) const {
  // The order of this list decides which difference is met first. The given values are held by
  // pointer, while the draft's own are built here and held by value.
  const std::pair<const Json*, Json> snapshots[] = {
      {&invoiceSnapshot, this->invoiceSnapshot()},
      {&taxSummaries, this->taxSummaries()},
      {&taxRuleSnapshot, this->taxRuleSnapshot()},
  };
  for (const auto& [given, own] : snapshots) {
    if (fiscalCanonicalJsonUtf8(*given) != fiscalCanonicalJsonUtf8(own)) {
      throw PosStateError(QStringLiteral("Original priced invoice snapshot differs"));
    }
  }
  const Json& givenFacts = orderDraftObject(facts);
  const Json ownFacts = this->facts();
  // Walks the draft's own facts, which is why extra keys in the given ones go unnoticed. This runs
  // after the snapshots have matched, so facts of the wrong kind are reported only then.
  for (auto it = ownFacts.begin(); it != ownFacts.end(); ++it) {
    const auto found = givenFacts.find(it.key());
    if (found == givenFacts.end() || !isSameFiscalOrderValue(*found, it.value())) {
      throw PosStateError(QStringLiteral("Original priced payable differs"));
    }
  }
}

// The document type and currency are constants here and not read from the draft. EUR agrees with
// the currency that fromCore() requires of the quote.
Json fiscalOrderPayableFacts(const Json& draft) {
  Json facts = Json::object();
  facts["document_type"] = "receipt";
  facts["currency"] = "EUR";
  for (const char* key : kOrderDraftAmountKeys) facts[key] = draft.at(key);
  return facts;
}

Json fiscalOrderInvoiceSnapshot(const Json& invoiceLines) {
  Json snapshot = Json::object();
  snapshot["version"] = 1;
  snapshot["lines"] = invoiceLines;
  return snapshot;
}

Json fiscalOrderTaxRuleSnapshot(const Json& priceTaxMode, const Json& engineVersion) {
  Json snapshot = Json::object();
  snapshot["price_tax_mode"] = priceTaxMode;
  snapshot["engine_version"] = engineVersion;
  return snapshot;
}

bool isSameFiscalOrderValue(const Json& a, const Json& b) {
  // Integers are settled before the type comparison because the JSON library keeps signed and
  // unsigned integers as two types: a 5 held as signed and a 5 held as unsigned must be equal
  // here. A 5 against 5.0 is false, as only one side is an integer.
  if (a.is_number_integer() || b.is_number_integer()) {
    if (!a.is_number_integer() || !b.is_number_integer()) return false;
    // Two unsigned values are compared at full width, so numbers above the signed 64-bit range
    // need no conversion.
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    const std::optional<qint64> x = fiscalStrictInteger(a);
    const std::optional<qint64> y = fiscalStrictInteger(b);
    // A value that cannot be read as a signed 64-bit integer makes the pair unequal.
    return x && y && *x == *y;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!isSameFiscalOrderValue(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Members are looked up by key, so {"a":1,"b":2} equals {"b":2,"a":1}; the ordered JSON type's
    // own == would also compare their order. With equal sizes, finding each key of one in the
    // other is enough.
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto found = b.find(it.key());
      if (found == b.end() || !isSameFiscalOrderValue(it.value(), *found)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace pos
