/*
 * Decides whether a service answer about a cloud handover may be kept, and whether a kept receipt
 * belongs to a given seal and earlier stage. fromResponse works from the outside in: envelope,
 * size and digest, then JSON, then status and version, which select the limits and key set that
 * the remaining field checks use. An accepted receipt holds just the received bytes and their
 * digest, and the getters for single fields decode those bytes again. requireOriginal is a
 * separate, later step that compares the decoded receipt with the seal and, when given, the
 * previous receipt.
 */
#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_order_number.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kHandoverBytes =
    OriginalRuleFailure::format(u"Original handover receipt bytes differ");
constexpr auto kHandoverReceipt = OriginalRuleFailure::format(u"Invalid handover receipt");
constexpr auto kHandoverContract =
    OriginalRuleFailure::format(u"Invalid handover receipt contract");
constexpr auto kHandoverCheckpoint =
    OriginalRuleFailure::format(u"Invalid released handover checkpoint");
constexpr auto kHandoverIdentity =
    OriginalRuleFailure::format(u"Invalid handover original identity");
constexpr auto kHandoverDigest = OriginalRuleFailure::format(u"Invalid handover digest");
constexpr auto kHandoverSequence = OriginalRuleFailure::format(u"Invalid handover final sequence");
constexpr auto kHandoverFiscalHead = OriginalRuleFailure::format(u"Invalid handover fiscal head");
constexpr auto kHandoverOrderScope = OriginalRuleFailure::format(u"Invalid handover order scope");
constexpr auto kHandoverOrderGeneration =
    OriginalRuleFailure::format(u"Invalid handover order generation");
constexpr auto kHandoverCalendar = OriginalRuleFailure::format(u"Invalid handover UTC calendar");
constexpr auto kHandoverEventOrder = OriginalRuleFailure::format(u"Invalid handover event order");
// The two state failures are for a receipt that is well formed but does not fit the seal or the
// previous stage; the format failures above refuse the answer itself.
constexpr auto kHandoverOtherPrefix =
    OriginalRuleFailure::state(u"Handover belongs to another original frozen prefix");
constexpr auto kHandoverChanged =
    OriginalRuleFailure::state(u"Handover scope or original receipt changed");

// The fifteen keys that every version and status shares; handoverKeysOf adds the rest.
constexpr std::string_view kHandoverBaseKeys[] = {"contract",
                                                  "version",
                                                  "status",
                                                  "handover_no",
                                                  "authorization_no",
                                                  "installation_no",
                                                  "installation_generation",
                                                  "final_operation_sequence",
                                                  "operations_sha256",
                                                  "final_fiscal_sequence",
                                                  "final_fiscal_hash",
                                                  "graph_sha256",
                                                  "participants_sha256",
                                                  "orders",
                                                  "prepared_at_utc"};
constexpr std::string_view kHandoverOrderKeys[] = {"order_id", "order_no", "expected_epoch"};
constexpr std::string_view kHandoverCheckpointKeys[] = {"handover_no", "release_receipt_sha256"};
// The frozen prefix: these four must hold the same values in the receipt and in the seal.
constexpr const char* kHandoverSealKeys[] = {"final_operation_sequence", "operations_sha256",
                                             "final_fiscal_sequence", "final_fiscal_hash"};

// The keys a receipt of this version and status carries, nothing more.
std::vector<std::string_view> handoverKeysOf(qint64 version, const Json& status) {
  // Keys build up by version and by stage. A version 1 prepared receipt has the 15 base keys; a
  // version 3 released one has 15 + 2 + 2 = 19. An acknowledged receipt that already carries
  // released_at_utc is therefore refused, as is a released one without acknowledged_at_utc.
  std::vector<std::string_view> keys(std::begin(kHandoverBaseKeys), std::end(kHandoverBaseKeys));
  if (version > 1) {
    keys.push_back("previous_checkpoint");
    keys.push_back("original_prefix_sha256");
  }
  if (status != "prepared") keys.push_back("acknowledged_at_utc");
  if (status == "released") keys.push_back("released_at_utc");
  return keys;
}

// Compares as JSON values, so a number or null under the key never equals the expected text. The
// key must exist, since at() throws its own exception otherwise.
bool handoverFieldIs(const Json& values, const char* key, const QString& expected) {
  return values.at(key) == Json(fiscalUtf8(expected));
}

// Orders must come in strictly ascending order_id, which also rules out duplicates: ids 3, 7, 7
// fail at the third entry because 7 <= 7. Order numbers need not ascend but may not repeat. An
// empty array passes.
void requireHandoverOrders(const Json& orders, qint64 limit) {
  if (!orders.is_array() || static_cast<qint64>(orders.size()) > limit) kHandoverOrderScope.raise();
  qint64 lastId = 0;
  std::set<std::string> numbers;
  for (const Json& entry : orders) {
    requireExactKeySet(entry, kHandoverOrderKeys, kHandoverOrderGeneration);
    const Json& id = entry.at("order_id");
    const Json& number = entry.at("order_no");
    // The order of the conditions matters: the type checks stand before the get calls that rely on
    // them, and the number is inserted into the set only once it is known to be a canonical order
    // number.
    if (!isOriginalInteger(id, 1, kOriginalSafeIntegerMax) || id.get<qint64>() <= lastId ||
        !number.is_string() ||
        !isCanonicalOrderNumber(fiscalText(number.get_ref<const std::string&>())) ||
        !numbers.insert(number.get<std::string>()).second ||
        !isOriginalInteger(entry.at("expected_epoch"), 1, kOriginalSafeIntegerMax - 1)) {
      kHandoverOrderGeneration.raise();
    }
    lastId = id.get<qint64>();
  }
}

// Expects a receipt whose key set was already checked against its status, because the timestamps
// are read with at(). All instants of the stage are parsed before any are compared, so a malformed
// released_at_utc is reported ahead of a wrong order between the other two. Equal instants are
// accepted.
void requireHandoverInstants(const Json& receipt) {
  const Json& status = receipt.at("status");
  const FiscalInstant prepared =
      requireMillisecondUtcInstant(receipt.at("prepared_at_utc"), kHandoverCalendar);
  if (status == "prepared") return;
  const FiscalInstant acknowledged =
      requireMillisecondUtcInstant(receipt.at("acknowledged_at_utc"), kHandoverCalendar);
  std::optional<FiscalInstant> released;
  if (status == "released") {
    released = requireMillisecondUtcInstant(receipt.at("released_at_utc"), kHandoverCalendar);
  }
  requireInstantNotBefore(acknowledged, prepared, kHandoverEventOrder);
  if (released) requireInstantNotBefore(*released, acknowledged, kHandoverEventOrder);
}

}  // namespace

// Versions 1 and 2 share the small limits; version 3 raises the order count to 4096 and the text
// to the overall maximum.
OfflineCloudHandoverLimits offlineCloudHandoverLimits(qint64 version) {
  if (version == 1 || version == 2) return {256, 131072};
  if (version == 3) return {4096, kOfflineCloudHandoverMaxReceiptBytes};
  throw PosFormatError(QStringLiteral("Unsupported handover receipt version"));
}

OfflineCloudHandoverReceipt OfflineCloudHandoverReceipt::fromResponse(const Json& envelope) {
  const PosAcceptedNote acceptedInput("OfflineCloudHandoverReceipt.fromResponse", envelope);
  // Exactly two members: an extra one is refused even when both expected ones are present.
  if (!envelope.is_object() || envelope.size() != 2) kHandoverBytes.raise();
  const auto text = envelope.find("receipt_json");
  const auto digest = envelope.find("receipt_sha256");
  if (text == envelope.end() || digest == envelope.end() || !text->is_string() ||
      !digest->is_string()) {
    kHandoverBytes.raise();
  }
  const std::string& bytes = text->get_ref<const std::string&>();
  // The size is known before anything is hashed.
  if (static_cast<qint64>(bytes.size()) > kOfflineCloudHandoverMaxReceiptBytes ||
      fiscalSha256Hex(bytes) != fiscalText(digest->get_ref<const std::string&>())) {
    kHandoverBytes.raise();
  }

  // Parsing starts only after size and digest have matched, so a damaged text is reported as
  // differing bytes and not as a JSON error.
  const Json receipt = readFiscalJson(std::string_view(bytes));
  if (!receipt.is_object()) kHandoverReceipt.raise();

  const Json& status = originalMember(receipt, "status");
  const Json& version = originalMember(receipt, "version");
  // Status and version come first because the limits, the contract name and the expected key set
  // all depend on them.
  if ((status != "prepared" && status != "acknowledged" && status != "released") ||
      !isOriginalInteger(version, 1, 3)) {
    kHandoverContract.raise();
  }
  const qint64 versionNo = version.get<qint64>();
  const OfflineCloudHandoverLimits limits = offlineCloudHandoverLimits(versionNo);
  // The second size check applies the limit of the stated version. A version 2 text of 200000
  // bytes passes the overall maximum of 1048576 above but fails here against 131072.
  if (static_cast<qint64>(bytes.size()) > limits.receiptBytes ||
      originalMember(receipt, "contract") !=
          Json("offline-cloud-handover.v" + std::to_string(versionNo))) {
    kHandoverContract.raise();
  }
  // The at() calls below rely on this check having established that their keys exist.
  requireExactKeySet(receipt, handoverKeysOf(versionNo, status), kHandoverContract);

  // Version 1 has no checkpoint keys. From version 2 on the prefix digest is mandatory, while
  // previous_checkpoint may be null; a checkpoint that is present must name a different handover
  // than the receipt itself.
  if (versionNo > 1) {
    requireSha256Hex(receipt.at("original_prefix_sha256"), kHandoverCheckpoint);
    const Json& checkpoint = receipt.at("previous_checkpoint");
    if (!checkpoint.is_null()) {
      requireExactKeySet(checkpoint, kHandoverCheckpointKeys, kHandoverCheckpoint);
      requireUlid(checkpoint.at("handover_no"), kHandoverCheckpoint);
      requireSha256Hex(checkpoint.at("release_receipt_sha256"), kHandoverCheckpoint);
      if (checkpoint.at("handover_no") == receipt.at("handover_no")) kHandoverCheckpoint.raise();
    }
  }

  for (const char* key :
       {"handover_no", "authorization_no", "installation_no", "installation_generation"}) {
    requireUlid(receipt.at(key), kHandoverIdentity);
  }
  for (const char* key : {"operations_sha256", "graph_sha256", "participants_sha256"}) {
    requireSha256Hex(receipt.at(key), kHandoverDigest);
  }
  requireNonNegativeSafeInteger(receipt.at("final_operation_sequence"), kHandoverSequence);
  const qint64 fiscalSequence =
      requireNonNegativeSafeInteger(receipt.at("final_fiscal_sequence"), kHandoverSequence);
  const Json& head = receipt.at("final_fiscal_hash");
  // The head depends on the sequence: at 0 it is compared with one fixed value, from 1 on it must
  // pass the upper-case SHA-256 check, unlike the digests above.
  if (fiscalSequence == 0) {
    if (head != "") kHandoverFiscalHead.raise();
  } else {
    requireUpperSha256Hex(head, kHandoverFiscalHead);
  }
  requireHandoverOrders(receipt.at("orders"), limits.orders);
  requireHandoverInstants(receipt);

  // Keeps the received bytes, not a re-serialised form: other spacing or key order would no longer
  // match the digest.
  return OfflineCloudHandoverReceipt(bytes, fiscalText(digest->get_ref<const std::string&>()));
}

void OfflineCloudHandoverReceipt::requireOriginal(
    const OfflineBusinessSealCommand& seal, const QString& status,
    const OfflineCloudHandoverReceipt* previous) const {
  const Json receipt = values();
  // The decoded previous receipt lives in this local optional, so the pointer handed on stays
  // valid for the whole call.
  const std::optional<Json> before =
      previous ? std::optional<Json>(previous->values()) : std::nullopt;
  requireOriginalValues(receipt, seal, status, before ? &*before : nullptr);
}

// Identity and frozen prefix are compared first, then the previous stage, so a receipt for another
// seal is reported as such even if it also differs from its predecessor.
void OfflineCloudHandoverReceipt::requireOriginalValues(const Json& receipt,
                                                        const OfflineBusinessSealCommand& seal,
                                                        const QString& status,
                                                        const Json* previous) {
  const Json sealed = seal.values();
  if (!handoverFieldIs(receipt, "status", status) ||
      !handoverFieldIs(receipt, "authorization_no", seal.authorizationNo()) ||
      !handoverFieldIs(receipt, "installation_no", seal.scope().installationNo()) ||
      !handoverFieldIs(receipt, "installation_generation", seal.scope().installationGeneration())) {
    kHandoverOtherPrefix.raise();
  }
  for (const char* key : kHandoverSealKeys) {
    if (receipt.at(key) != originalMember(sealed, key)) kHandoverOtherPrefix.raise();
  }
  // Without a previous receipt there is nothing further to compare.
  if (!previous) return;

  // A version 3 receipt can list up to 4096 orders, so its values are canonicalised under the full
  // receipt limit instead of the default budget.
  const qint64 budget =
      receipt.at("version") == 3 ? kOfflineCloudHandoverMaxReceiptBytes : kFiscalDefaultBudget;
  // Walks the keys of the previous receipt only, so keys a later stage adds are allowed:
  // acknowledged_at_utc may appear after prepared, but prepared_at_utc must stay as it was. Status
  // is skipped because it changes between stages.
  for (auto it = previous->begin(); it != previous->end(); ++it) {
    if (it.key() == "status") continue;
    const auto here = receipt.find(it.key());
    if (here == receipt.end()) kHandoverChanged.raise();
    // Compared as canonical text because ordered_json equality also depends on the order of object
    // members.
    if (fiscalCanonicalJson(*here, budget) != fiscalCanonicalJson(it.value(), budget)) {
      kHandoverChanged.raise();
    }
  }
}

// Parses the whole text on each call; a caller that needs several fields does better to keep one
// result than to call several getters.
Json OfflineCloudHandoverReceipt::values() const {
  return readFiscalJson(std::string_view(receiptUtf8_));
}

QString OfflineCloudHandoverReceipt::status() const { return originalText(values().at("status")); }

int OfflineCloudHandoverReceipt::protocolVersion() const {
  // The narrowing is lossless, since fromResponse accepts only versions 1 to 3.
  return static_cast<int>(values().at("version").get<qint64>());
}

QString OfflineCloudHandoverReceipt::handoverNo() const {
  return originalText(values().at("handover_no"));
}

std::optional<Json> OfflineCloudHandoverReceipt::previousCheckpoint() const {
  const Json receipt = values();
  const auto found = receipt.find("previous_checkpoint");
  // Absent is the version 1 case, null the case of a later version without a previous checkpoint;
  // callers see no difference.
  if (found == receipt.end() || found->is_null()) return std::nullopt;
  return *found;
}

// The text goes out unchanged, so the digest still matches and fromResponse would accept the
// result again.
Json OfflineCloudHandoverReceipt::envelope() const {
  Json envelope = Json::object();
  envelope["receipt_json"] = receiptUtf8_;
  envelope["receipt_sha256"] = fiscalUtf8(receiptSha256_);
  return envelope;
}

QString OfflineCloudHandoverReceipt::receiptJson() const { return fiscalText(receiptUtf8_); }

}  // namespace pos
