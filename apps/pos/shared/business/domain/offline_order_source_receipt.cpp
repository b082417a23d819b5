/*
 * Checks the JSON answers that say where an uploaded offline order ended up and wraps an accepted
 * answer in a receipt. A selector names the order asked about.
 * OfflineOrderSourceReceipt::fromResponse holds the answer against it, then applies one of two
 * opposite rule sets chosen by status. The catalogue receipt follows the same pattern with one
 * operation key in place of a selector. Later steps read members without testing them again, so
 * the key set comes first, then kinds and lengths, then the meaning of the values. The receipts'
 * accessors rely on those finished checks.
 */
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kSelectorInvalid =
    OriginalRuleFailure::format(u"Original order upload selectors required");
constexpr auto kSourceIdentity =
    OriginalRuleFailure::format(u"Original order source identity mismatch");
constexpr auto kSourceNumber = OriginalRuleFailure::format(u"Invalid original source number");
constexpr auto kSourceText = OriginalRuleFailure::format(u"Invalid original source text");
constexpr auto kSourceScope = OriginalRuleFailure::format(u"Invalid original source scope");
// All resolved rules share this failure and all pending rules share the next one, so the failure
// tells which status was being checked but not which key broke the rule.
constexpr auto kSourceIncomplete =
    OriginalRuleFailure::format(u"Incomplete accepted source mapping");
constexpr auto kSourcePendingFacts =
    OriginalRuleFailure::format(u"Pending source has unaccepted facts");
constexpr auto kCatalogMismatch =
    OriginalRuleFailure::format(u"Original catalog order receipt mismatch");
constexpr auto kCatalogReference =
    OriginalRuleFailure::format(u"Invalid original catalog order reference");

// Used twice: as the exact key set of a selector, and as the list of members an answer must echo
// back.
constexpr std::string_view kSelectorKeys[] = {"batch_id", "local_operation_id", "operation_key"};

// The 25 keys are version plus the 9 number keys and the 15 text keys below, with no key in both
// lists. A key added here also needs a place in one of those lists, or fromResponse accepts it
// without checking its kind.
constexpr std::string_view kSourceKeys[] = {"version",
                                            "status",
                                            "batch_id",
                                            "batch_no",
                                            "client_batch_key",
                                            "local_operation_id",
                                            "operation_key",
                                            "entity_local_key",
                                            "restaurant_id",
                                            "terminal_id",
                                            "shift_id",
                                            "shift_no",
                                            "order_id",
                                            "order_no",
                                            "order_type",
                                            "order_status",
                                            "payment_method_id",
                                            "currency",
                                            "subtotal_minor",
                                            "tax_minor",
                                            "total_minor",
                                            "tax_price_mode",
                                            "tax_engine_version",
                                            "completed_at_utc",
                                            "completed_timezone"};

constexpr const char* kSourceNumberKeys[] = {"batch_id",       "restaurant_id", "terminal_id",
                                             "shift_id",       "order_id",      "payment_method_id",
                                             "subtotal_minor", "tax_minor",     "total_minor"};

constexpr const char* kSourceTextKeys[] = {"status",
                                           "batch_no",
                                           "client_batch_key",
                                           "local_operation_id",
                                           "operation_key",
                                           "entity_local_key",
                                           "shift_no",
                                           "order_no",
                                           "order_type",
                                           "order_status",
                                           "currency",
                                           "tax_price_mode",
                                           "tax_engine_version",
                                           "completed_at_utc",
                                           "completed_timezone"};

// The number keys without batch_id, restaurant_id and terminal_id: those three are known while the
// source is still pending, so they are not expected to be zero.
constexpr const char* kPendingZeroKeys[] = {"shift_id",       "order_id",  "payment_method_id",
                                            "subtotal_minor", "tax_minor", "total_minor"};

// The text keys without status, batch_no, client_batch_key, local_operation_id and operation_key,
// which a pending answer still fills in.
constexpr const char* kPendingEmptyKeys[] = {
    "entity_local_key", "shift_no",          "order_no",       "order_type",
    "order_status",     "currency",          "tax_price_mode", "tax_engine_version",
    "completed_at_utc", "completed_timezone"};

constexpr std::string_view kCatalogKeys[] = {
    "version", "status", "operation_id", "local_operation_id", "operation_key", "order_id"};

constexpr qsizetype kSourceTextMaxUnits = 160;

// Valid once the text loop in fromResponse has passed: get_ref throws the JSON library's own type
// error on a value that is not a string. The reference points into answer and lives no longer than
// it.
const std::string& sourceString(const Json& answer, const char* key) {
  return answer.at(key).get_ref<const std::string&>();
}

// The library's get would also turn a fraction into a truncated integer, so this counts on the
// number loop of fromResponse having run first.
qint64 sourceNumber(const Json& answer, const char* key) {
  return answer.at(key).get<std::int64_t>();
}

// The general loops let zero and empty text through because a pending answer needs them. Here the
// same values mean that the mapping is incomplete, so they are refused key by key.
void requireResolvedSource(const Json& answer) {
  for (const char* key : {"shift_id", "order_id", "payment_method_id", "total_minor"}) {
    if (sourceNumber(answer, key) < 1) kSourceIncomplete.raise();
  }
  // For example, a tax of 190 within a total of 1190 fits, while a tax of 1200 against that total
  // does not.
  requireTaxWithinTotal(sourceNumber(answer, "tax_minor"), sourceNumber(answer, "total_minor"),
                        kSourceIncomplete);
  const std::string& mode = sourceString(answer, "tax_price_mode");
  if (mode != "inclusive" && mode != "exclusive") kSourceIncomplete.raise();
  if (sourceString(answer, "tax_engine_version").empty()) kSourceIncomplete.raise();
  requireEuroCurrency(answer.at("currency"), kSourceIncomplete);
  for (const char* key : {"entity_local_key", "order_no", "shift_no"}) {
    if (sourceString(answer, key).empty()) kSourceIncomplete.raise();
  }
}

// The mirror image of the resolved rules: a pending answer that already carries, say, an order_id
// of 7 or a currency contradicts its own status and is refused rather than partly used.
void requirePendingSource(const Json& answer) {
  for (const char* key : kPendingZeroKeys) {
    if (sourceNumber(answer, key) != 0) kSourcePendingFacts.raise();
  }
  for (const char* key : kPendingEmptyKeys) {
    if (!sourceString(answer, key).empty()) kSourcePendingFacts.raise();
  }
}

}  // namespace

OfflineOrderSourceSelector::OfflineOrderSourceSelector(qint64 batchId, QString localOperationId,
                                                       QString operationKey)
    : batchId_(batchId),
      localOperationId_(std::move(localOperationId)),
      operationKey_(std::move(operationKey)) {}

// Text is converted before its pattern is tested, and all failures here are the same one, so a
// caller learns that the selector is bad but not which member.
OfflineOrderSourceSelector OfflineOrderSourceSelector::restore(const Json& values) {
  const PosAcceptedNote acceptedInput("OfflineOrderSourceSelector.restore", values);
  requireExactKeySet(values, kSelectorKeys, kSelectorInvalid);
  const qint64 batchId = requirePositiveSafeInteger(values.at("batch_id"), kSelectorInvalid);
  QString localOperationId = requireText(values.at("local_operation_id"), kSelectorInvalid);
  if (!isFiscalReference(localOperationId)) kSelectorInvalid.raise();
  QString operationKey = requireText(values.at("operation_key"), kSelectorInvalid);
  if (!isLongOperationKey(operationKey)) kSelectorInvalid.raise();
  return {batchId, std::move(localOperationId), std::move(operationKey)};
}

Json OfflineOrderSourceSelector::values() const {
  Json values = Json::object();
  values["batch_id"] = batchId_;
  values["local_operation_id"] = fiscalUtf8(localOperationId_);
  values["operation_key"] = fiscalUtf8(operationKey_);
  return values;
}

OfflineOrderSourceReceipt OfflineOrderSourceReceipt::fromResponse(
    const Json& answer, const OfflineOrderSourceSelector& selector) {
  const PosAcceptedNote acceptedInput("OfflineOrderSourceReceipt.fromResponse", answer,
                                      [&] { return selector.values(); });
  // The selector's constructor checks nothing, so its values go through restore first. A bad
  // selector therefore fails with the selector error before the answer is looked at, and the echo
  // below compares with checked values.
  const Json expected = OfflineOrderSourceSelector::restore(selector.values()).values();

  requireExactKeySet(answer, kSourceKeys, kSourceIdentity);
  requireVersionByValue(answer.at("version"), kSourceIdentity);
  const Json& status = answer.at("status");
  if (status != "resolved" && status != "source_pending") kSourceIdentity.raise();
  // Ties the answer to the request: an answer that is well formed but concerns another order or
  // batch stops here, before its amounts are read.
  for (const std::string_view key : kSelectorKeys) {
    requireRequestEcho(answer.at(key), expected.at(key), kSourceIdentity);
  }

  // These two loops settle kind, range and length for both statuses. They must stay ahead of the
  // sourceNumber and sourceString calls further down.
  for (const char* key : kSourceNumberKeys) {
    requireNonNegativeSafeInteger(answer.at(key), kSourceNumber);
  }
  for (const char* key : kSourceTextKeys) {
    requireBoundedText(answer.at(key), kSourceTextMaxUnits, OriginalTextUnit::utf16Units,
                       kSourceText);
  }

  // Zero passed the number loop, but the restaurant and the terminal must be known whatever the
  // status.
  if (sourceNumber(answer, "restaurant_id") < 1 || sourceNumber(answer, "terminal_id") < 1) {
    kSourceScope.raise();
  }
  requireUlid(answer.at("batch_no"), kSourceScope);
  if (sourceString(answer, "client_batch_key").empty()) kSourceScope.raise();

  // The status was limited to two values above, so the else branch can only be source_pending.
  if (status == "resolved") {
    requireResolvedSource(answer);
  } else {
    requirePendingSource(answer);
  }
  return OfflineOrderSourceReceipt(answer);
}

QString OfflineOrderSourceReceipt::status() const { return originalText(answer().at("status")); }

// False means source_pending, as fromResponse lets no third status through.
bool OfflineOrderSourceReceipt::isResolved() const { return answer().at("status") == "resolved"; }

// The one operationKey is expected in two members, local_operation_id and operation_key. An answer
// in which they differ from each other cannot pass, since both are compared with the same value.
OfflineCatalogOrderReceipt OfflineCatalogOrderReceipt::fromResponse(const Json& answer,
                                                                    const QString& operationKey) {
  const PosAcceptedNote acceptedInput("OfflineCatalogOrderReceipt.fromResponse", answer, [&] {
    return Json{{"operation_key", fiscalUtf8(operationKey)}};
  });
  requireExactKeySet(answer, kCatalogKeys, kCatalogMismatch);
  requireVersionOne(answer.at("version"), kCatalogMismatch);
  if (answer.at("status") != "accepted") kCatalogMismatch.raise();
  // Wrapped as a JSON string so that the echo compares JSON values, as it does for the selector.
  const Json expected = fiscalUtf8(operationKey);
  requireRequestEcho(answer.at("local_operation_id"), expected, kCatalogMismatch);
  requireRequestEcho(answer.at("operation_key"), expected, kCatalogMismatch);

  // Ids are checked after the echo, so an answer about another order is reported as a mismatch
  // even when its ids are also invalid. The two accessors below convert without further checks
  // because of these lines.
  requirePositiveSafeInteger(answer.at("operation_id"), kCatalogReference);
  requirePositiveSafeInteger(answer.at("order_id"), kCatalogReference);
  return OfflineCatalogOrderReceipt(answer);
}

qint64 OfflineCatalogOrderReceipt::operationId() const {
  return answer().at("operation_id").get<std::int64_t>();
}

qint64 OfflineCatalogOrderReceipt::orderId() const {
  return answer().at("order_id").get<std::int64_t>();
}

}  // namespace pos
