// The order the core priced from a signed catalogue, and the stock it consumes.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pos {

inline constexpr qint64 kFiscalOrderDraftMaxBytes = 262144;

// The texts that already passed one of the fiscal pattern checks, so a decoder meeting one
// allocation, key or digest in thousands of entries matches it once. It keeps its own copy of
// each text that passed: a caller may hand it a value that goes before the memo does.
class FiscalPatternMemo {
 public:
  explicit FiscalPatternMemo(bool (*check)(const QString&)) : check_(check) {}
  // Whether the UTF-8 text passes the check.
  bool passes(const std::string& utf8);

 private:
  bool (*check_)(const QString&);
  std::unordered_set<std::string> passed_;
};

// One line of stock taken from a signed inventory allocation.
class FiscalInventoryConsumption {
 public:
  // Exactly {allocation_no, quantity}: a ULID and an integer from 1 to 2147483647, else
  // PosFormatError "Invalid native inventory consumption". `allocations`, when given, is a memo
  // of isFiscalUlid that the caller keeps across many entries.
  static FiscalInventoryConsumption fromCore(const nlohmann::ordered_json& value,
                                             FiscalPatternMemo* allocations = nullptr);

  const QString& allocationNo() const { return allocationNo_; }
  qint64 quantity() const { return quantity_; }
  // allocation_no, quantity.
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const FiscalInventoryConsumption&,
                         const FiscalInventoryConsumption&) = default;

 private:
  FiscalInventoryConsumption(QString allocationNo, qint64 quantity)
      : allocationNo_(std::move(allocationNo)), quantity_(quantity) {}

  QString allocationNo_;
  qint64 quantity_;
};

// The core's priced order, kept as the very text it answered (the journal stores it verbatim
// and rebuilds the draft from it); every getter parses that text again.
class FiscalCatalogOrderDraft {
 public:
  // `expectedCatalogSha256` is the digest of the verified catalogue that was priced. In order:
  // PosFormatError "Native original order exceeds bounds" beyond kFiscalOrderDraftMaxBytes of
  // UTF-8; the reader's "Malformed fiscal JSON"; "Invalid native original order draft" for the
  // key set, the versions, the quote's catalogue and tax block or the line and summary counts;
  // "Unsupported native original amount" for an amount outside 0..2^53 - 1; "Native original
  // payable must be positive"; then the consumptions: "Invalid native inventory consumption"
  // and "Duplicate native inventory allocation".
  // `consumptions`, when given, receives what inventoryConsumptions() would read of it.
  static FiscalCatalogOrderDraft fromCore(
      const QString& draftText, const QString& expectedCatalogSha256,
      std::vector<FiscalInventoryConsumption>* consumptions = nullptr);

  const QString& draftText() const { return draftText_; }

  nlohmann::ordered_json values() const;
  nlohmann::ordered_json quote() const;
  // {document_type "receipt", currency "EUR", subtotal_minor, tax_minor, total_minor}.
  nlohmann::ordered_json facts() const;
  // {price_tax_mode, engine_version} from the quote's tax block.
  nlohmann::ordered_json taxRuleSnapshot() const;
  // A list of the summary objects; an entry of another kind is a PosTypeError.
  nlohmann::ordered_json taxSummaries() const;
  // {version 1, lines: the invoice lines}.
  nlohmann::ordered_json invoiceSnapshot() const;
  // Empty when the draft consumes no stock.
  std::vector<FiscalInventoryConsumption> inventoryConsumptions() const;

  // The quote priced exactly the selection's items, in the same order: PosStateError "Native
  // original order selection differs" for another count, "Native original order line differs"
  // at the first line whose line_key, menu_id, category_id, menu_item_id or quantity differs.
  void verifySelection(const nlohmann::ordered_json& selection) const;
  // An order record's stored snapshots are this draft's: PosStateError "Original priced invoice
  // snapshot differs" at the first of invoice snapshot, tax summaries and tax rule snapshot
  // whose canonical text differs; "Original priced payable differs" when a draft fact is missing
  // from `facts` or differs (extra keys of `facts` are not looked at).
  void verifySnapshot(const nlohmann::ordered_json& invoiceSnapshot,
                      const nlohmann::ordered_json& facts,
                      const nlohmann::ordered_json& taxSummaries,
                      const nlohmann::ordered_json& taxRuleSnapshot) const;

 private:
  explicit FiscalCatalogOrderDraft(QString draftText) : draftText_(std::move(draftText)) {}

  QString draftText_;
};

// The forms the draft and the mutation state of an original order hand out alike, built from a
// draft-like object (its amounts, invoice lines and tax rule fields) in this key order.
nlohmann::ordered_json fiscalOrderPayableFacts(const nlohmann::ordered_json& draft);
nlohmann::ordered_json fiscalOrderInvoiceSnapshot(const nlohmann::ordered_json& invoiceLines);
nlohmann::ordered_json fiscalOrderTaxRuleSnapshot(const nlohmann::ordered_json& priceTaxMode,
                                                  const nlohmann::ordered_json& engineVersion);

// Whether two JSON values are the same: of one kind (an integer never equals a real) and
// equal, members and items compared alike.
bool isSameFiscalOrderValue(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

}  // namespace pos
