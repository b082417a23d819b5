/*
 * Builds and checks the canonical text of a business seal and of the receipts that answer it. A
 * new seal is written by create and then passed through restore, so a fresh seal and a kept one
 * meet the same checks. Receipts work alike: fromStored proves the text canonical and hands the
 * parsed object to fromResponse, which checks its shape, times and allocations and keeps canonical
 * text. Neither of these compares a receipt with a command, so requireOriginal has to be called
 * before a receipt is taken as the answer to one seal.
 */
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The same budget applies when a text is written and when it is read back, so lowering one would
// refuse texts already kept.
constexpr qint64 kSealBudget = 4096;
constexpr qint64 kSealReceiptBudget = 8192;
// Sized for the allocation list: an entry with a 26-character ULID and three ten-digit quantities
// takes 138 bytes of compact JSON, so 256 entries with their commas need 35583 bytes.
constexpr qint64 kReturnReceiptBudget = 65536;
constexpr size_t kMaxReturnedAllocations = 256;
// Keeps consumed plus returned far inside qint64: at most 2147483647 + 2147483647 = 4294967294.
constexpr qint64 kMaxInventoryQuantity = std::numeric_limits<qint32>::max();

const char* const kSealKeys[] = {"installation_generation", "final_operation_sequence",
                                 "operations_sha256", "final_fiscal_sequence", "final_fiscal_hash"};

// A seal receipt has the first ten keys; a return receipt all twelve.
const char* const kReturnReceiptKeys[] = {"version",
                                          "status",
                                          "authorization_no",
                                          "installation_no",
                                          "installation_generation",
                                          "final_operation_sequence",
                                          "operations_sha256",
                                          "final_fiscal_sequence",
                                          "final_fiscal_hash",
                                          "sealed_at_utc",
                                          "returned_at_utc",
                                          "allocations"};
// Counts a prefix of kReturnReceiptKeys, so the order of that list matters: a key added to seal
// receipts goes before returned_at_utc, and this count grows with it.
constexpr size_t kSealReceiptKeyCount = 10;

const char* const kAllocationReturnKeys[] = {"allocation_no", "granted_quantity",
                                             "consumed_quantity", "returned_quantity"};

[[noreturn]] void failSeal(const QString& text) { throw PosFormatError(text); }

// A missing key, a value that is not a string and a text that is no receipt instant end in the
// same error. The label is the name that error shows.
FiscalInstant sealReceiptInstant(const Json& receipt, const char* key, const char* label) {
  const std::optional<QString> text = fiscalTextField(receipt, key);
  const std::optional<FiscalInstant> instant =
      text ? readFiscalReceiptInstant(*text) : std::nullopt;
  if (!instant) {
    failSeal(QStringLiteral("Invalid original ") + QLatin1String(label) +
             QStringLiteral(" UTC calendar"));
  }
  return *instant;
}

// An empty array passes. Entries must rise strictly by allocation number, so a duplicate fails the
// same comparison as a wrong order.
void requireReturnedAllocations(const Json& allocations) {
  if (!allocations.is_array() || allocations.size() > kMaxReturnedAllocations) {
    failSeal(QStringLiteral("Invalid original returned inventory"));
  }
  // Empty stands for "no entry yet"; a checked ULID is not empty, so the order test applies from
  // the second entry on.
  QString previous;
  for (const Json& entry : allocations) {
    const std::optional<QString> allocationNo = fiscalTextField(entry, "allocation_no");
    if (!hasExactFiscalKeys(entry, kAllocationReturnKeys) || !allocationNo ||
        !isFiscalUlid(*allocationNo) || (!previous.isEmpty() && *allocationNo <= previous)) {
      failSeal(QStringLiteral("Invalid sorted inventory return"));
    }
    const auto granted = fiscalIntegerField(entry, "granted_quantity", 1, kMaxInventoryQuantity);
    const auto consumed = fiscalIntegerField(entry, "consumed_quantity", 0, kMaxInventoryQuantity);
    const auto returned = fiscalIntegerField(entry, "returned_quantity", 0, kMaxInventoryQuantity);
    if (!granted || !consumed || !returned) {
      failSeal(QStringLiteral("Invalid returned inventory quantity"));
    }
    // What was granted must be fully accounted for: granted 10 with consumed 3 needs returned 7,
    // and 6 or 8 is refused.
    if (*consumed + *returned != *granted) {
      failSeal(QStringLiteral("Original inventory return is not exact"));
    }
    previous = *allocationNo;
  }
}

}  // namespace

// The generation comes from the scope and the rest from the cursor and the fiscal head; restore
// then refuses values that do not fit together.
OfflineBusinessSealCommand OfflineBusinessSealCommand::create(
    const QString& authorizationNo, const OfflineBusinessSealCursor& cursor,
    const QString& finalFiscalHash, qint64 finalFiscalSequence, const LocalFiscalScope& scope) {
  const Json seal{{"installation_generation", fiscalUtf8(scope.installationGeneration())},
                  {"final_operation_sequence", cursor.finalOperationSequence},
                  {"operations_sha256", fiscalUtf8(cursor.operationsDigest)},
                  {"final_fiscal_sequence", finalFiscalSequence},
                  {"final_fiscal_hash", fiscalUtf8(finalFiscalHash)}};
  return restore(scope, authorizationNo, fiscalCanonicalJson(seal, kSealBudget));
}

OfflineBusinessSealCommand OfflineBusinessSealCommand::restore(const LocalFiscalScope& scope,
                                                               const QString& authorizationNo,
                                                               const QString& sealText) {
  // Declared ahead of the checks, so it is still alive when one of them throws.
  const PosAcceptedNote acceptedInput("OfflineBusinessSealCommand.restore", sealText, [&] {
    return Json{{"scope", scope.toJson()}, {"authorization_no", fiscalUtf8(authorizationNo)}};
  });
  scope.validate();
  if (!isFiscalUlid(authorizationNo)) {
    failSeal(QStringLiteral("Original closure authorization required"));
  }
  Json seal;
  // The order matters: the parse fills seal before the later tests read it. A missing generation
  // reads as an empty optional, which differs from the scope's text and is refused.
  if (!readCanonicalFiscalObject(fiscalUtf8(sealText), kSealBudget, seal) ||
      !hasExactFiscalKeys(seal, kSealKeys) ||
      fiscalTextField(seal, "installation_generation") != scope.installationGeneration() ||
      !fiscalTextFieldIs(seal, "operations_sha256", isFiscalFingerprint)) {
    failSeal(QStringLiteral("Original business seal was changed"));
  }
  const std::optional<qint64> finalFiscalSequence =
      fiscalIntegerField(seal, "final_fiscal_sequence", 0, kFiscalMaxSafeInteger);
  // The operation sequence is only range-checked here; its value stays in the seal text, where
  // values() finds it.
  if (!fiscalIntegerField(seal, "final_operation_sequence", 0, kFiscalMaxSafeInteger) ||
      !finalFiscalSequence) {
    failSeal(QStringLiteral("Invalid final original sequence"));
  }
  const std::optional<QString> head = fiscalTextField(seal, "final_fiscal_hash");
  // Sequence and hash must agree on whether a fiscal record exists. Sequence 0 needs the empty
  // hash, and sequence 5 needs a well-formed record hash; 0 with a hash or 5 without one is
  // refused.
  if (!head || (*finalFiscalSequence == 0 ? !head->isEmpty() : !isFiscalRecordHash(*head))) {
    failSeal(QStringLiteral("Invalid original fiscal closure head"));
  }
  return OfflineBusinessSealCommand(scope, authorizationNo, sealText);
}

// Parsed anew at each call, so a caller may change the result without touching the kept text.
nlohmann::ordered_json OfflineBusinessSealCommand::values() const {
  return readFiscalJson(sealText_);
}

// The fallback to an empty text satisfies the return type; restore has already required the field.
QString OfflineBusinessSealCommand::digest() const {
  return fiscalTextField(values(), "operations_sha256").value_or(QString());
}

// Covers the whole seal as well as its owner, so a restored command yields the same keys as the
// first one, while a change to one seal value changes both keys.
QString OfflineBusinessSealCommand::keyFingerprint() const {
  return fiscalSnapshotFingerprint(Json{{"scope", fiscalUtf8(scope_.scopeKey())},
                                        {"authorization_no", fiscalUtf8(authorizationNo_)},
                                        {"command", values()}});
}

// Seal and return share one fingerprint, so the prefix alone keeps their keys apart. Changing a
// prefix would give a kept seal a new key on its next request.
QString OfflineBusinessSealCommand::sealKey() const {
  return QStringLiteral("business-seal-v1:") + keyFingerprint();
}

QString OfflineBusinessSealCommand::returnKey() const {
  return QStringLiteral("inventory-return-v1:") + keyFingerprint();
}

// The scope's generation equals the one in the seal, because restore compared them.
nlohmann::ordered_json OfflineBusinessSealCommand::returnBody() const {
  return Json{{"installation_generation", fiscalUtf8(scope_.installationGeneration())},
              {"operations_sha256", fiscalUtf8(digest())}};
}

// Checks the form of the receipt; whether its numbers and hashes are those of a given seal is left
// to requireOriginal.
OfflineBusinessSealReceipt OfflineBusinessSealReceipt::fromResponse(
    const nlohmann::ordered_json& response, bool returned) {
  const PosAcceptedNote acceptedInput(returned ? "OfflineBusinessSealReceipt.fromResponse.returned"
                                               : "OfflineBusinessSealReceipt.fromResponse",
                                      response);
  // A seal receipt that carries allocations fails the exact key test, as does a return receipt
  // without them.
  const std::span<const char* const> keys =
      std::span<const char* const>(kReturnReceiptKeys)
          .first(returned ? std::size(kReturnReceiptKeys) : kSealReceiptKeyCount);
  const QString status = returned ? QStringLiteral("returned") : QStringLiteral("sealed");
  // The status must match the caller's flag, so a "sealed" receipt read with returned set is
  // refused.
  if (!hasExactFiscalKeys(response, keys) || !fiscalIntegerField(response, "version", 1, 1) ||
      fiscalTextField(response, "status") != status) {
    failSeal(QStringLiteral("Invalid original business seal receipt"));
  }
  const FiscalInstant sealedAt = sealReceiptInstant(response, "sealed_at_utc", "sealed_at");
  if (returned) {
    const FiscalInstant returnedAt = sealReceiptInstant(response, "returned_at_utc", "returned_at");
    // Equal instants pass; a return one microsecond earlier than its seal does not.
    if (returnedAt.microsecondsSinceEpoch() < sealedAt.microsecondsSinceEpoch()) {
      failSeal(QStringLiteral("Inventory return precedes its seal"));
    }
    // The exact key test above guarantees the member that at() reads.
    requireReturnedAllocations(response.at("allocations"));
  }
  return OfflineBusinessSealReceipt(
      fiscalCanonicalJson(response, returned ? kReturnReceiptBudget : kSealReceiptBudget),
      returned);
}

OfflineBusinessSealReceipt OfflineBusinessSealReceipt::fromStored(const QString& stored,
                                                                  bool returned) {
  const PosAcceptedNote acceptedInput(returned ? "OfflineBusinessSealReceipt.fromStored.returned"
                                               : "OfflineBusinessSealReceipt.fromStored",
                                      stored);
  Json receipt;
  // Requires the canonical form first, since parsing alone would also accept the same values with
  // other spacing or key order.
  if (!readCanonicalFiscalObject(fiscalUtf8(stored),
                                 returned ? kReturnReceiptBudget : kSealReceiptBudget, receipt)) {
    failSeal(QStringLiteral("Original closure receipt was changed"));
  }
  return fromResponse(receipt, returned);
}

nlohmann::ordered_json OfflineBusinessSealReceipt::values() const {
  return readFiscalJson(receiptText_);
}

void OfflineBusinessSealReceipt::requireOriginal(const OfflineBusinessSealCommand& command) const {
  const Json receipt = values();
  const Json seal = command.values();
  bool same = fiscalTextField(receipt, "authorization_no") == command.authorizationNo() &&
              fiscalTextField(receipt, "installation_no") == command.scope().installationNo();
  // Walks the seal's keys rather than the receipt's, so the receipt's own members, such as its
  // times, are not compared. A seal key missing from the receipt counts as a difference, and the
  // loop stops at the first one.
  for (auto it = seal.begin(); same && it != seal.end(); ++it) {
    const auto found = receipt.find(it.key());
    same = found != receipt.end() && *found == it.value();
  }
  if (!same) throw PosStateError(QStringLiteral("Closure receipt belongs to another original"));
}

}  // namespace pos
