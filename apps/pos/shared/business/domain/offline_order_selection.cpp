/*
 * Checks a guest's order selection, keeps it as canonical text and later proves that an invoice
 * snapshot carries the same lines. The constructor is the single gate: it canonicalises, reads the
 * text back and runs the nested checks from the selection down to items, combos and options. The
 * other methods decode the stored text and rely on those checks without repeating them. The
 * line_key of each item links the two sides: verifyInvoice matches by it, while payload leaves it
 * out.
 */
#include "apps/pos/shared/business/domain/offline_order_selection.h"

#include <QHash>
#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kSelectionFields =
    OriginalRuleFailure::format(u"Invalid original menu selection fields");
constexpr auto kSelectionInvalid =
    OriginalRuleFailure::format(u"Invalid original order selections");
constexpr auto kMenuReference = OriginalRuleFailure::format(u"Original menu reference required");
constexpr auto kTableOnNonTable =
    OriginalRuleFailure::format(u"Table reference on non-table order");
constexpr auto kInvalidItem = OriginalRuleFailure::format(u"Invalid original item");
constexpr auto kDuplicateLine = OriginalRuleFailure::format(u"Duplicate original line reference");
constexpr auto kMenuQuantity = OriginalRuleFailure::format(u"Invalid original menu quantity");
constexpr auto kInvalidNote = OriginalRuleFailure::format(u"Invalid original note");
constexpr auto kInvalidCombos = OriginalRuleFailure::format(u"Invalid original combo");
constexpr auto kInvalidCombo = OriginalRuleFailure::format(u"Invalid combo");
constexpr auto kInvalidOptions = OriginalRuleFailure::format(u"Invalid original menu options");
constexpr auto kInvalidOption = OriginalRuleFailure::format(u"Invalid option");
// These two state failures come from verifyInvoice alone; the format failures above concern the
// selection itself.
constexpr auto kLinesDiffer =
    OriginalRuleFailure::state(u"Original source lines do not match fiscal snapshot");
constexpr auto kLineChanged =
    OriginalRuleFailure::state(u"Original source quantity or line identity changed");

constexpr std::string_view kSelectionRequired[] = {"version", "order_type", "lang_code", "items"};
constexpr std::string_view kTableKeys[] = {"table_id", "table_session_id",
                                           "table_session_party_id"};
constexpr std::string_view kItemRequired[] = {"line_key", "menu_id", "category_id", "menu_item_id",
                                              "quantity"};
constexpr std::string_view kItemOptional[] = {"note", "options", "combo_selections"};
constexpr std::string_view kComboRequired[] = {"combo_group_id", "combo_option_id", "quantity"};
constexpr std::string_view kComboOptional[] = {"options"};
constexpr std::string_view kOptionKeys[] = {"spec_option_id", "quantity"};

constexpr qint64 kSelectionMaxItems = 100;
constexpr qint64 kSelectionMaxEntries = 100;
constexpr qint64 kSelectionMaxQuantity = 99;
// Counted in code points, so an emoji outside the basic plane counts once although a QString
// stores it as two units.
constexpr qsizetype kSelectionMaxNoteCodePoints = 255;

void requireSelectionQuantity(const Json& value) {
  requireSafeInteger(value, 1, kSelectionMaxQuantity, kMenuQuantity);
}

// Serves both an item's own options and those inside a combo. An empty array passes, and the limit
// of 100 applies to each array separately.
void requireSelectionOptions(const Json& options) {
  if (!options.is_array() || options.size() > kSelectionMaxEntries) kInvalidOptions.raise();
  for (const Json& option : options) {
    if (!option.is_object()) kInvalidOption.raise();
    requireExactKeySet(option, kOptionKeys, kSelectionFields);
    requirePositiveSafeInteger(option.at("spec_option_id"), kMenuReference);
    requireSelectionQuantity(option.at("quantity"));
  }
}

// A combo may leave out options, but its quantity is required and has the same range of 1 to 99 as
// an item's.
void requireSelectionCombos(const Json& combos) {
  if (!combos.is_array() || combos.size() > kSelectionMaxEntries) kInvalidCombos.raise();
  for (const Json& combo : combos) {
    if (!combo.is_object()) kInvalidCombo.raise();
    requireRequiredAndOptionalKeys(combo, kComboRequired, kComboOptional, kSelectionFields);
    requirePositiveSafeInteger(combo.at("combo_group_id"), kMenuReference);
    requirePositiveSafeInteger(combo.at("combo_option_id"), kMenuReference);
    requireSelectionQuantity(combo.at("quantity"));
    if (combo.contains("options")) requireSelectionOptions(combo.at("options"));
  }
}

// The caller passes one lineKeys set for the whole selection, so a line_key used by two items
// fails at the second, even if both order the same dish. Optional members are checked only when
// present; a present null is still checked.
void requireSelectionItem(const Json& item, QSet<QString>& lineKeys) {
  if (!item.is_object()) kInvalidItem.raise();
  requireRequiredAndOptionalKeys(item, kItemRequired, kItemOptional, kSelectionFields);
  const QString lineKey = requireFiscalReference(item.at("line_key"));
  if (lineKeys.contains(lineKey)) kDuplicateLine.raise();
  lineKeys.insert(lineKey);
  for (const char* key : {"menu_id", "category_id", "menu_item_id"}) {
    requirePositiveSafeInteger(item.at(key), kMenuReference);
  }
  requireSelectionQuantity(item.at("quantity"));
  if (item.contains("note")) {
    requireBoundedText(item.at("note"), kSelectionMaxNoteCodePoints, OriginalTextUnit::codePoints,
                       kInvalidNote);
  }
  if (item.contains("options")) requireSelectionOptions(item.at("options"));
  if (item.contains("combo_selections")) requireSelectionCombos(item.at("combo_selections"));
}

void requireSelection(const Json& selection) {
  // Built once, on the first call. The pattern covers "de" and "zh-Hans"; its first part allows
  // lower-case letters only.
  static const FiscalPattern langCode(u"[a-z]{2,3}(?:-[A-Za-z0-9]{2,8})?");
  requireRequiredAndOptionalKeys(selection, kSelectionRequired, kTableKeys, kSelectionFields);
  requireVersionOne(selection.at("version"), kSelectionInvalid);
  const Json& orderType = selection.at("order_type");
  if (orderType != "dine_in" && orderType != "takeaway" && orderType != "delivery") {
    kSelectionInvalid.raise();
  }
  if (!langCode.matches(requireText(selection.at("lang_code"), kSelectionInvalid))) {
    kSelectionInvalid.raise();
  }
  const Json& items = selection.at("items");
  if (!items.is_array() || items.empty() || items.size() > kSelectionMaxItems) {
    kSelectionInvalid.raise();
  }
  // Each table key is optional on its own. The reference is checked before the order type, so a
  // takeaway order with an invalid table_id reports the reference, and one with a valid table_id
  // reports the table on a non-table order.
  for (const std::string_view key : kTableKeys) {
    if (!selection.contains(key)) continue;
    requirePositiveSafeInteger(selection.at(key), kMenuReference);
    if (orderType != "dine_in") kTableOnNonTable.raise();
  }
  QSet<QString> lineKeys;
  for (const Json& item : items) requireSelectionItem(item, lineKeys);
}

}  // namespace

OfflineOrderSelection::OfflineOrderSelection(const Json& selection) {
  // The checks run on the text read back, so what is validated is exactly what gets stored. text_
  // is set last because the check still needs the local text.
  QString text = fiscalCanonicalJson(selection, kOfflineOrderSelectionBudget);
  requireSelection(readFiscalJson(text));
  text_ = std::move(text);
}

Json OfflineOrderSelection::values() const { return readFiscalJson(text_); }

Json OfflineOrderSelection::payload() const {
  // values() returns a fresh copy, so the erasures never reach the stored text.
  Json payload = values();
  payload.erase("version");
  for (Json& item : payload.at("items")) item.erase("line_key");
  return payload;
}

// Equal counts, known keys and no repeats together make the match one to one, so no item can be
// missing from the invoice and order does not matter.
void OfflineOrderSelection::verifyInvoice(const QString& orderType,
                                          const Json& invoiceSnapshot) const {
  const Json selection = values();
  const Json& items = selection.at("items");
  if (selection.at("order_type") != fiscalUtf8(orderType) || !invoiceSnapshot.is_object()) {
    kLinesDiffer.raise();
  }
  const auto lines = invoiceSnapshot.find("lines");
  if (lines == invoiceSnapshot.end() || !lines->is_array() || lines->size() != items.size()) {
    kLinesDiffer.raise();
  }
  // Quantities are compared as text: an item quantity of 3 is expected as "3.0000", and "3" or
  // "3.00" is refused. The constructor made the line keys unique, so no insert overwrites another.
  QHash<QString, QString> expectedQuantities;
  for (const Json& item : items) {
    expectedQuantities.insert(
        originalText(item.at("line_key")),
        QString::number(item.at("quantity").get<std::int64_t>()) + QStringLiteral(".0000"));
  }
  QSet<QString> seen;
  for (const Json& line : *lines) {
    if (!line.is_object()) kLineChanged.raise();
    const auto lineKey = line.find("line_key");
    const auto quantity = line.find("quantity");
    if (lineKey == line.end() || !lineKey->is_string() || quantity == line.end() ||
        !quantity->is_string()) {
      kLineChanged.raise();
    }
    const QString key = originalText(*lineKey);
    const auto expected = expectedQuantities.constFind(key);
    // The seen set catches what the count cannot: for items A and B, the lines A and A have the
    // right number, but the second A fails here.
    if (seen.contains(key) || expected == expectedQuantities.constEnd() ||
        originalText(*quantity) != *expected) {
      kLineChanged.raise();
    }
    seen.insert(key);
  }
}

}  // namespace pos
