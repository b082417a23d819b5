/*
 * Drives a three-stage handover (prepare, ack, release) whose whole record is one JSON payload in
 * a row of pos_local_queue_items. begin inserts the row with its stage members null, attachSeal
 * adds the seal and the prepare command derived from it, and retain stores a stage's receipt
 * together with the next stage's command. Reads go through keptHandoverStates, which restores the
 * installation's rows, recomputes their derived members, checks how released rows parent later
 * ones, and keeps the result with the connection. Updates apply only to the exact payload the
 * caller holds and are read back by the same path. The require methods write nothing and throw
 * when the rows forbid what the caller is about to do.
 */
#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

using Json = nlohmann::ordered_json;

namespace {

using HandoverArgs = std::vector<PosSqlValue>;
using HandoverChange = std::function<void(const LocalCloudHandoverState&, Json&)>;

// 8 MiB. It bounds a row's raw text before parsing, the canonical payload of version 3, and the
// canonical comparisons that name no other budget.
constexpr qint64 kHandoverControlBudget = 8388608;
// The payload budget of versions 1 and 2. A version 2 row of 300,000 bytes passes the first size
// check of restoreHandover and is measured against this one only when its canonical text is made.
constexpr qint64 kHandoverEarlyBudget = 230000;

// Being noreturn, it lets the code after a failed check rely on the condition, as handoverCell
// does when it dereferences its pointer. The text is read as Latin-1, so messages must stay within
// that set.
[[noreturn]] void handoverFails(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Raised by restoreHandover for a row whose columns, key set, scope, dedupe key or text do not
// fit, so that these cases end in one message.
constexpr auto kHandoverRecovery =
    OriginalRuleFailure::state(u"Persistent original handover requires recovery");
constexpr auto kHandoverParentChanged =
    OriginalRuleFailure::state(u"Original handover parent checkpoint changed");
constexpr auto kHandoverSealChanged =
    OriginalRuleFailure::format(u"Original business seal was changed");

// The order matters to beginIn: it fills the first four members itself and sets the rest to null
// from index 4 on. A member that has a value from the start belongs before seal_json, and that
// index moves with it.
constexpr std::string_view kHandoverStateKeys[] = {
    "version",     "scope",        "staff_no",        "authorization_no", "seal_json",
    "prepare_key", "prepare_body", "prepare_receipt", "ack_key",          "ack_body",
    "ack_receipt", "release_key",  "release_body",    "release_receipt"};
constexpr std::string_view kHandoverCheckpointKeys[] = {"handover_no", "release_receipt_sha256"};
constexpr const char* kHandoverStages[] = {"prepare", "ack", "release"};

QString handoverControlType() { return QString::fromLatin1(kPosCloudHandoverControl); }

// Version 1 has exactly these 14 members; versions 2 and 3 have 15, with previous_checkpoint
// present even when it is null. The views refer to string literals, so they stay valid after the
// return.
std::vector<std::string_view> handoverStateKeys(qint64 version) {
  std::vector<std::string_view> keys(std::begin(kHandoverStateKeys), std::end(kHandoverStateKeys));
  if (version > 1) keys.push_back("previous_checkpoint");
  return keys;
}

// Stage names double as prefixes of the payload's members: "ack" with "_receipt" gives
// "ack_receipt". A renamed stage would no longer find its members in kHandoverStateKeys.
std::string handoverMember(const QString& stage, const char* suffix) {
  return fiscalUtf8(stage) + suffix;
}

bool isHandoverStage(const QString& stage) {
  return std::any_of(std::begin(kHandoverStages), std::end(kHandoverStages),
                     [&stage](const char* known) { return stage == QLatin1String(known); });
}

// Whatever is neither "prepare" nor "ack" comes out as "released", so the stage has to be checked
// with isHandoverStage first, as retain does.
QString handoverExpectedStatus(const QString& stage) {
  if (stage == QLatin1String("prepare")) return QStringLiteral("prepared");
  if (stage == QLatin1String("ack")) return QStringLiteral("acknowledged");
  return QStringLiteral("released");
}

// The checkpoint a state or receipt carries: null when absent.
Json handoverCheckpointOf(const Json& values) {
  // Version 1 lacks the member and a first handover of a later version holds null. Both come out
  // as null, so callers need not tell them apart.
  const auto found = values.find("previous_checkpoint");
  return found == values.end() ? Json(nullptr) : *found;
}

// The text the prepare key is derived from. In version 1 it is the seal alone; from version 2 on
// it also holds the checkpoint, null included, so the same seal under another parent gives another
// key.
QString prepareEvidence(int version, const QString& sealText, const Json& checkpoint) {
  if (version == 1) return sealText;
  Json evidence = Json::object();
  evidence["seal_json"] = fiscalUtf8(sealText);
  evidence["previous_checkpoint"] = checkpoint;
  return fiscalCanonicalJson(evidence);
}

// Version 1 sends the seal's values as they are; version 2, for example, adds protocol_version 2
// to them.
Json prepareBody(const OfflineBusinessSealCommand& seal, int version) {
  Json body = seal.values();
  if (version > 1) body["protocol_version"] = version;
  return body;
}

// An ack or release command carries no seal. It names the installation generation and, under
// digestKey, the digest of the receipt it confirms, which ties each stage to the one before.
Json confirmationBody(const LocalFiscalScope& scope, const char* digestKey, const QString& digest) {
  Json body = Json::object();
  body["installation_generation"] = fiscalUtf8(scope.installationGeneration());
  body[digestKey] = fiscalUtf8(digest);
  return body;
}

// The members a command is stored under and what they must hold. retain writes from it and
// restoreHandover checks against it, so both follow one derivation.
struct HandoverStageCommand {
  std::string keyMember;
  std::string bodyMember;
  QString key;
  Json body;
};

// The key and body of the stage after `stage` ("prepare" or "ack"), from its receipt's digest.
HandoverStageCommand nextStageCommand(const LocalFiscalScope& scope, int version,
                                      const QString& stage, const QString& digest) {
  // Any stage but "prepare" leads to release. Nothing follows release itself, so callers must not
  // pass it: retain skips this step there, and restoreHandover passes only the first two stages.
  const bool toAck = stage == QLatin1String("prepare");
  const QString next = toAck ? QStringLiteral("ack") : QStringLiteral("release");
  return {handoverMember(next, "_key"), handoverMember(next, "_body"),
          LocalCloudHandoverJournal::stageKey(scope, next, version, digest),
          confirmationBody(scope, toAck ? "prepare_receipt_sha256" : "ack_receipt_sha256", digest)};
}

// This Json type keeps insertion order, and its == on objects also weighs the order of members, so
// the comparison goes by canonical text instead. A value over the budget makes the call throw
// rather than return false.
bool sameCanonical(const Json& a, const Json& b, qint64 budget = kHandoverControlBudget) {
  return fiscalCanonicalJson(a, budget) == fiscalCanonicalJson(b, budget);
}

// The key is compared as a JSON string, so a null or a number in its place fails too. The members
// must exist, which the key set check in restoreHandover ensures beforehand.
void requireStageCommand(const Json& values, const HandoverStageCommand& expected) {
  if (values.at(expected.keyMember) != Json(fiscalUtf8(expected.key)) ||
      !sameCanonical(values.at(expected.bodyMember), expected.body)) {
    handoverFails("Original handover command was changed");
  }
}

// The receipt answers the state's version and the parent the state chose.
void requireHandoverProtocol(const Json& values, int version, const Json& answered) {
  // A receipt without previous_checkpoint counts as one holding null and so matches a state
  // without a parent. A receipt that names a parent the state did not choose is refused, even when
  // its version is right.
  if (answered.at("version") != Json(version) ||
      !sameCanonical(handoverCheckpointOf(answered), handoverCheckpointOf(values))) {
    handoverFails("Server handover checkpoint differs from retained local parent");
  }
}

// None means the stage has no receipt yet. The envelope is parsed again on each call, so a caller
// that needs it several times keeps the result.
std::optional<OfflineCloudHandoverReceipt> storedReceipt(const Json& values, const char* key) {
  const Json& envelope = values.at(key);
  if (envelope.is_null()) return std::nullopt;
  return OfflineCloudHandoverReceipt::fromResponse(envelope);
}

bool allNull(const Json& values, std::initializer_list<const char*> keys) {
  return std::all_of(keys.begin(), keys.end(),
                     [&values](const char* key) { return values.at(key).is_null(); });
}

// Lineage, the order of releases and requireNewGrant compare instants, which text would get wrong:
// "10:00:00.500Z" sorts before "10:00:00Z" because '.' is below 'Z'. As microseconds they compare
// by time.
qint64 receiptInstant(const Json& receipt, const char* key) {
  return requireMillisecondUtcInstant(receipt.at(key),
                                      OriginalRuleFailure::format(u"Invalid handover UTC calendar"))
      .microsecondsSinceEpoch();
}

qint64 sealNumber(const OfflineBusinessSealCommand& seal, const char* key) {
  return seal.values().at(key).get<qint64>();
}

}  // namespace

namespace {

// A row as restored: the state and what restoring proved of it.
struct Restored {
  LocalCloudHandoverState state;
  QString authorizationNo;
  int version = 1;
  Json checkpoint;  // null or {handover_no, release_receipt_sha256}
  // The optionals fill in order: a release implies an ack, an ack a prepare, and a prepare a seal.
  // The lineage check and requireIssuerTransitionClosure dereference the seal after testing only
  // the release, so restoreHandover must keep this order.
  std::optional<OfflineBusinessSealCommand> seal;
  std::optional<OfflineCloudHandoverReceipt> prepare;
  std::optional<OfflineCloudHandoverReceipt> ack;
  std::optional<OfflineCloudHandoverReceipt> release;
  // The release's {handover_no, release_receipt_sha256}, as a checkpoint names it.
  Json releaseCheckpoint;
  // The preparation's and the release's instants, in microseconds.
  qint64 preparedAt = 0;
  // Both instants stay 0 until their receipt exists, so they mean something only after a test of
  // prepare or release.
  qint64 releasedAt = 0;
};

}  // namespace

// Parses the payload on each call and returns a separate copy, which updateIn edits without
// touching the state it came from.
Json LocalCloudHandoverState::values() const { return readFiscalJson(payload_); }

QString LocalCloudHandoverState::authorizationNo() const {
  return originalText(values().at("authorization_no"));
}

int LocalCloudHandoverState::protocolVersion() const {
  return static_cast<int>(values().at("version").get<qint64>());
}

std::optional<Json> LocalCloudHandoverState::previousCheckpoint() const {
  const Json checkpoint = handoverCheckpointOf(values());
  if (checkpoint.is_null()) return std::nullopt;
  return checkpoint;
}

std::optional<OfflineBusinessSealCommand> LocalCloudHandoverState::seal() const {
  // Held in a local because sealJson refers into it; a reference taken from a temporary values()
  // would dangle on the next line.
  const Json state = values();
  const Json& sealJson = state.at("seal_json");
  if (sealJson.is_null()) return std::nullopt;
  return OfflineBusinessSealCommand::restore(scope_, originalText(state.at("authorization_no")),
                                             requireText(sealJson, kHandoverSealChanged));
}

std::optional<OfflineCloudHandoverReceipt> LocalCloudHandoverState::receipt(
    const QString& stage) const {
  // An unknown stage gives none, just as a stage without a receipt does. Without this test the
  // member lookup below would throw.
  if (!isHandoverStage(stage)) return std::nullopt;
  return storedReceipt(values(), handoverMember(stage, "_receipt").c_str());
}

bool LocalCloudHandoverState::released() const { return !values().at("release_receipt").is_null(); }

namespace {

// One row, first failure wins; nothing is repaired.
Restored restoreHandover(const POSLocalQueueItem& row, const LocalFiscalScope& scope) {
  // Measured in UTF-8 bytes before any parsing, and against the largest budget, because the
  // version that decides the real one is not known yet.
  if (static_cast<qint64>(fiscalUtf8(row.payloadJson).size()) > kHandoverControlBudget) {
    handoverFails("Persistent original handover exceeds control budget");
  }
  // The row keeps the status 'uncertain' for good: beginIn inserts it so and updateIn changes only
  // the payload. Another status therefore means that something else has changed the row.
  if (row.queueType != handoverControlType() || row.status != QLatin1String("uncertain") ||
      row.entityType != QLatin1String("fiscal_installation") ||
      row.entityId != scope.installationNo()) {
    kHandoverRecovery.raise();
  }
  Json values;
  try {
    values = readFiscalJson(row.payloadJson);
  } catch (const PosFormatError&) {
    kHandoverRecovery.raise();
  }
  // The version comes before the key set check because the set of expected keys depends on it.
  const Json& version = originalMember(values, "version");
  if (!isOriginalInteger(version, 1, 3)) kHandoverRecovery.raise();
  const int versionNo = static_cast<int>(version.get<qint64>());
  // From here on the members can be read with at() without a missing one throwing.
  requireExactKeySet(values, handoverStateKeys(versionNo), kHandoverRecovery);
  const Json& staff = values.at("staff_no");
  const Json& authorization = values.at("authorization_no");
  // is_string is tested before get_ref, which on another type would throw the JSON library's own
  // error instead of the recovery failure.
  if (!originalScopeMatches(values.at("scope"), scope) || !staff.is_string() ||
      !authorization.is_string() ||
      !isFiscalUlid(fiscalText(authorization.get_ref<const std::string&>()))) {
    kHandoverRecovery.raise();
  }
  const QString authorizationNo = fiscalText(authorization.get_ref<const std::string&>());
  // The dedupe key is recomputed from the authorization in the payload, so column and payload must
  // name the same one. updateIn finds the row by this key.
  if (row.dedupeKey != LocalCloudHandoverJournal::dedupeKey(scope, authorizationNo)) {
    kHandoverRecovery.raise();
  }
  QString canonical;
  try {
    canonical = fiscalCanonicalJson(values, LocalCloudHandoverJournal::payloadBudget(versionNo));
  } catch (const PosStateError& error) {
    // Over its version's budget says so; a value with no canonical form is a changed row.
    if (error.message() == QLatin1String("Fiscal snapshot exceeds budget")) throw;
    kHandoverRecovery.raise();
  }
  // The stored text must equal its canonical form character for character; one extra space is
  // enough to fail. updateIn relies on this when it compares payloads as plain text.
  if (canonical != row.payloadJson) kHandoverRecovery.raise();
  const QString staffNo = fiscalText(staff.get_ref<const std::string&>());
  validateFiscalReference(staffNo);

  // Initialised by position, so the order here follows the fields of Restored. The two instants
  // are left out and take their default of 0.
  Restored restored{LocalCloudHandoverState(scope, staffNo, row.payloadJson),
                    authorizationNo,
                    versionNo,
                    handoverCheckpointOf(values),
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    Json(nullptr)};
  const Json& checkpoint = restored.checkpoint;
  // Only the checkpoint's form is checked here. Whether it names a release that exists can be told
  // only from the other rows, and requireHandoverLineage does that.
  if (!checkpoint.is_null()) {
    if (!checkpoint.is_object()) handoverFails("Original handover parent is malformed");
    requireExactKeySet(checkpoint, kHandoverCheckpointKeys, kHandoverParentChanged);
    requireUlid(checkpoint.at("handover_no"), kHandoverParentChanged);
    requireSha256Hex(checkpoint.at("release_receipt_sha256"), kHandoverParentChanged);
  }

  // Without a seal no command can have been derived and no receipt received, so the nine stage
  // members must all be null. They are found by suffix, which seal_json and previous_checkpoint do
  // not match.
  if (values.at("seal_json").is_null()) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      const std::string& key = it.key();
      // The length is tested first because the subtraction is unsigned: for "scope" (5) and
      // "_receipt" (8) it would wrap to a huge position and substr would throw.
      const auto endsWith = [&key](std::string_view suffix) {
        return key.size() >= suffix.size() &&
               std::string_view(key).substr(key.size() - suffix.size()) == suffix;
      };
      if ((endsWith("_key") || endsWith("_body") || endsWith("_receipt")) && !it->is_null()) {
        handoverFails("Handover commands exist without original seal");
      }
    }
    return restored;
  }
  restored.seal = OfflineBusinessSealCommand::restore(
      scope, authorizationNo, requireText(values.at("seal_json"), kHandoverSealChanged));
  const OfflineBusinessSealCommand& seal = *restored.seal;
  // The prepare command is derived again from the seal, version and checkpoint, so a change to one
  // of them, or to the stored command, shows as a mismatch.
  requireStageCommand(values, {"prepare_key", "prepare_body",
                               LocalCloudHandoverJournal::stageKey(
                                   scope, QStringLiteral("prepare"), versionNo,
                                   prepareEvidence(versionNo, seal.sealText(), checkpoint)),
                               prepareBody(seal, versionNo)});

  restored.prepare = storedReceipt(values, "prepare_receipt");
  // A sealed row still waiting for its first receipt. The ack command contains that receipt's
  // digest, so it and everything later must still be null.
  if (!restored.prepare) {
    if (!allNull(values, {"ack_key", "ack_body", "ack_receipt", "release_key", "release_body",
                          "release_receipt"})) {
      handoverFails("Handover acknowledgement lacks prepare receipt");
    }
    return restored;
  }
  // Each kept receipt is decoded once here and checked as those values.
  const Json prepared = restored.prepare->values();
  // The last argument is the receipt of the stage before: none for prepare, the prepare receipt
  // for ack and the ack receipt for release.
  OfflineCloudHandoverReceipt::requireOriginalValues(prepared, seal, QStringLiteral("prepared"),
                                                     nullptr);
  requireHandoverProtocol(values, versionNo, prepared);
  restored.preparedAt = receiptInstant(prepared, "prepared_at_utc");
  // With the prepare receipt the ack command must be there too, because retain writes both in one
  // update. A row that has one without the other is refused.
  requireStageCommand(values, nextStageCommand(scope, versionNo, QStringLiteral("prepare"),
                                               restored.prepare->receiptSha256()));

  restored.ack = storedReceipt(values, "ack_receipt");
  if (!restored.ack) {
    if (!allNull(values, {"release_key", "release_body", "release_receipt"})) {
      handoverFails("Handover release lacks acknowledgement");
    }
    return restored;
  }
  const Json acknowledged = restored.ack->values();
  OfflineCloudHandoverReceipt::requireOriginalValues(acknowledged, seal,
                                                     QStringLiteral("acknowledged"), &prepared);
  requireHandoverProtocol(values, versionNo, acknowledged);
  requireStageCommand(values, nextStageCommand(scope, versionNo, QStringLiteral("ack"),
                                               restored.ack->receiptSha256()));

  restored.release = storedReceipt(values, "release_receipt");
  // Release is the last stage, so its receipt has no following command to check. A row without it
  // is returned as valid but unreleased, and callers test `release` for that.
  if (restored.release) {
    const Json released = restored.release->values();
    OfflineCloudHandoverReceipt::requireOriginalValues(released, seal, QStringLiteral("released"),
                                                       &acknowledged);
    requireHandoverProtocol(values, versionNo, released);
    restored.releasedAt = receiptInstant(released, "released_at_utc");
    // beginIn copies this object into the next handover's previous_checkpoint, so its members must
    // stay those of kHandoverCheckpointKeys.
    restored.releaseCheckpoint = Json::object();
    restored.releaseCheckpoint["handover_no"] = released.at("handover_no");
    restored.releaseCheckpoint["release_receipt_sha256"] =
        fiscalUtf8(restored.release->receiptSha256());
  }
  return restored;
}

// The released states a checkpoint names: the parent when there is exactly one.
std::vector<const Restored*> checkpointParents(const std::vector<Restored>& states,
                                               const Json& checkpoint) {
  // The pointers refer into `states` and hold only while that vector lives and is not changed.
  std::vector<const Restored*> parents;
  for (const Restored& candidate : states) {
    // The release is tested first because releaseCheckpoint is null without one, and at() on a
    // null value throws. Number and digest must both match: the right handover_no with another
    // digest is no parent.
    if (candidate.release &&
        candidate.releaseCheckpoint.at("handover_no") == checkpoint.at("handover_no") &&
        candidate.releaseCheckpoint.at("release_receipt_sha256") ==
            checkpoint.at("release_receipt_sha256")) {
      parents.push_back(&candidate);
    }
  }
  return parents;
}

// Checks between rows what restoreHandover cannot see in one. A child may stand level with its
// parent but not behind it: with a parent sealed at operation 40, a child sealed at 40 passes and
// one at 39 fails. A child without a seal or a prepare receipt skips the checks that need them.
void requireHandoverLineage(const std::vector<Restored>& states) {
  for (const Restored& state : states) {
    if (state.checkpoint.is_null()) continue;
    const std::vector<const Restored*> parents = checkpointParents(states, state.checkpoint);
    const auto broken = [] {
      handoverFails("Retained released checkpoint lineage requires recovery");
    };
    // No match means the parent release is gone or was changed; two matches leave the parent
    // undecided. Both fail.
    if (parents.size() != 1) broken();
    const Restored& parent = *parents.front();
    // A row must not name its own authorization's release as its parent.
    if (parent.authorizationNo == state.authorizationNo) broken();
    if (state.seal && (sealNumber(*parent.seal, "final_operation_sequence") >
                           sealNumber(*state.seal, "final_operation_sequence") ||
                       sealNumber(*parent.seal, "final_fiscal_sequence") >
                           sealNumber(*state.seal, "final_fiscal_sequence"))) {
      broken();
    }
    // Compared in microseconds, with equality allowed: if the parent was released at 1,000,000, a
    // preparation at 1,000,000 passes and one at 999,999 fails.
    if (state.prepare && state.preparedAt < parent.releasedAt) {
      broken();
    }
  }
}

const Restored* handoverOf(const std::vector<Restored>& states, const QString& authorizationNo) {
  for (const Restored& state : states) {
    if (state.authorizationNo == authorizationNo) return &state;
  }
  return nullptr;
}

std::optional<LocalCloudHandoverState> readHandover(const std::vector<Restored>& states,
                                                    const QString& staffNo,
                                                    const QString& authorizationNo) {
  // No row gives none, but a row kept under another staff number fails. beginIn therefore cannot
  // take another employee's handover for a missing one and insert a second row.
  const Restored* found = handoverOf(states, authorizationNo);
  if (!found) return std::nullopt;
  if (found->state.staffNo() != staffNo) handoverFails("Original handover employee differs");
  return found->state;
}

POSFiscalInstallation soleInstallation(const std::vector<POSFiscalInstallation>& rows) {
  // Several rows fail just as none does. requireIssuerTransitionClosure gives the case of no row
  // its own meaning and handles it before calling this.
  if (rows.size() != 1) {
    handoverFails("Fiscal installation is missing or belongs to another scope");
  }
  return rows.front();
}

// Whether any local fact of the scope or its installation number exists.
constexpr const char* kHandoverLocalFactsSql =
    "SELECT (EXISTS (SELECT 1 FROM pos_fiscal_records WHERE installation_no = ?2)"
    " OR EXISTS (SELECT 1 FROM pos_fiscal_series WHERE installation_no = ?2)"
    " OR EXISTS (SELECT 1 FROM pos_fiscal_print_intents WHERE installation_no = ?2)"
    " OR EXISTS (SELECT 1 FROM pos_fiscal_authorization_requests WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_business_operations WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_business_shifts WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_business_orders WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_business_bills WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_business_payments WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_business_refunds WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_business_cash_events WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_cash_delivery_actions WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_cash_delivery_recovery_authorizations WHERE scope_key = ?1)"
    " OR EXISTS (SELECT 1 FROM pos_offline_inventory_allocations WHERE scope_key = ?1))"
    " AS present";

// The counts, bounds and open work of the scope's journal and the installation's records.
constexpr const char* kHandoverClosureFactsSql =
    "SELECT (SELECT COUNT(*) FROM pos_business_operations WHERE scope_key = ?1) AS operations,"
    " (SELECT COUNT(*) FROM pos_fiscal_records WHERE installation_no = ?2) AS records,"
    " (SELECT COALESCE(MAX(operation_sequence), 0) FROM pos_business_operations"
    " WHERE scope_key = ?1) AS operation_max,"
    " (SELECT COALESCE(MIN(operation_sequence), 1) FROM pos_business_operations"
    " WHERE scope_key = ?1) AS operation_min,"
    " (SELECT COALESCE(MAX(record_sequence), 0) FROM pos_fiscal_records"
    " WHERE installation_no = ?2) AS record_max,"
    " (SELECT COALESCE(MIN(record_sequence), 1) FROM pos_fiscal_records"
    " WHERE installation_no = ?2) AS record_min,"
    " (EXISTS (SELECT 1 FROM pos_business_shifts WHERE scope_key = ?1 AND status = 'open')"
    " OR EXISTS (SELECT 1 FROM pos_fiscal_authorization_requests"
    " WHERE scope_key = ?1 AND status = 'pending')"
    " OR EXISTS (SELECT 1 FROM pos_cash_delivery_recovery_authorizations"
    " WHERE scope_key = ?1 AND status = 'pending')"
    " OR EXISTS (SELECT 1 FROM pos_cash_delivery_actions"
    " WHERE scope_key = ?1 AND state IN ('unknown', 'not_started'))"
    " OR EXISTS (SELECT 1 FROM pos_fiscal_records"
    " WHERE installation_no = ?2 AND sync_state != 'ingested')"
    " OR EXISTS (SELECT 1 FROM pos_business_operations WHERE scope_key = ?1 AND status NOT IN"
    " ('ingested', 'shift_imported', 'source_accepted', 'mutation_accepted',"
    " 'fulfillment_accepted'))) AS unresolved";

// The index follows the column order of kHandoverClosureFactsSql: 0 operations, 1 records, 2 and 3
// the highest and lowest operation number, 4 and 5 the same for records, 6 open work. A cell that
// is not an integer fails instead of counting as 0.
qint64 handoverCell(const PosResultRow& row, int index) {
  const auto* value = std::get_if<qint64>(&row.at(index));
  if (!value) handoverFails("Original local facts need final reconciliation");
  return *value;
}

// The handover rows of the connection, followed by their control type (a literal, not data).
constexpr FiscalKeptWatch kHandoverStatesWatch{
    "handover_states", "pos_local_queue_items",
    "%1.queue_type = 'original_cloud_handover_control_v1'"};

// The rows of one installation as restored, by rowid (the order the entity index reads them in),
// their lineage checked.
struct KeptHandoverStates {
  // Parallel to `states`: rowids[i] is the row that states[i] was restored from, in ascending
  // order. A partial reread depends on this pairing.
  std::vector<qint64> rowids;
  std::vector<Restored> states;
};
using HeldHandoverStates = std::shared_ptr<const KeptHandoverStates>;

std::vector<POSLocalQueueItem> handoverRows(PosSqlConnection& c, const QString& installationNo,
                                            const std::vector<qint64>* rowids) {
  // Null asks for all rows of the installation, a list for just those rowids. The list still goes
  // through the type and installation conditions, because the watch covers every installation's
  // control rows and a noted row may no longer match.
  if (!rowids) {
    return c.selectRows<POSLocalQueueItem>(
        QStringLiteral("WHERE queue_type = ? AND entity_id = ? ORDER BY id"),
        HandoverArgs{handoverControlType(), installationNo});
  }
  return c.selectRows<POSLocalQueueItem>(
      QStringLiteral("WHERE id IN (SELECT value FROM json_each(?)) AND queue_type = ? AND "
                     "entity_id = ? ORDER BY id"),
      HandoverArgs{fiscalRowidList(*rowids), handoverControlType(), installationNo});
}

// The installation's rows restored and their lineage checked, kept with the connection: only the
// rows it wrote since (or all of them, on any doubt) are read and restored again.
HeldHandoverStates keptHandoverStates(PosSqlConnection& c, const LocalFiscalScope& scope) {
  // The watch spells the queue type as a literal inside its SQL condition. If the constant changed
  // alone, writes to these rows would go unnoticed and an outdated value would be handed back;
  // this stops the build instead.
  static_assert(std::string_view(kPosCloudHandoverControl) == "original_cloud_handover_control_v1");
  const QString installationNo = scope.installationNo();
  // Taken before any row is read, so that a write which lands during the restore is noticed when
  // the result is to be kept.
  const FiscalKeptStamp stamp = fiscalKeptStamp(c, kHandoverStatesWatch);
  // The separator keeps two pairs from sharing a key: without it "ab" with "c" and "a" with "bc"
  // would both read "abc".
  const std::string key = (scope.scopeKey() + QChar(0x1f) + installationNo).toStdString();
  auto kept = fiscalKept<KeptHandoverStates>(c, kHandoverStatesWatch, stamp, key);
  if (kept && kept->written.empty()) return kept->value;
  std::map<qint64, Restored> byRowid;
  std::vector<POSLocalQueueItem> rows;
  if (kept) {
    for (size_t i = 0; i < kept->value->rowids.size(); ++i)
      byRowid.emplace(kept->value->rowids[i], kept->value->states[i]);
    // Written rows leave the map before they are read again, because emplace does not replace an
    // existing entry and the old state would stay. A deleted row is not found again and so drops
    // out. With 3, 5, 8 kept and 5, 9 written, 5 goes, 5 and 9 are restored, and the result is 3,
    // 5, 8, 9.
    for (qint64 rowid : kept->written) byRowid.erase(rowid);
    rows = handoverRows(c, installationNo, &kept->written);
  } else {
    rows = handoverRows(c, installationNo, nullptr);
  }
  // Restored in rowid order: among the rows restored again, the first that fails is the one a
  // whole restore fails on (the others restored before and have not changed).
  for (const POSLocalQueueItem& row : rows) byRowid.emplace(row.id, restoreHandover(row, scope));
  auto made = std::make_shared<KeptHandoverStates>();
  // The map walks in ascending rowid, so a partial reread yields the same order as a full one.
  for (auto& [rowid, state] : byRowid) {
    made->rowids.push_back(rowid);
    made->states.push_back(std::move(state));
  }
  // The lineage is checked over the whole set even if one row changed, since that row may be
  // another's parent. It runs before the result is kept, so a set that fails is never stored.
  requireHandoverLineage(made->states);
  keepFiscalValue(c, kHandoverStatesWatch, stamp, key, made);
  return made;
}

// Every handover row of the scope's installation, restored, and their lineage checked.
QCoro::Task<HeldHandoverStates> handoverStates(POSLocalDatabase& database, LocalFiscalScope scope,
                                               PosTransaction* transaction) {
  // The scope is captured by value because the step runs on the connection's worker. The database
  // is held by reference and must outlive the task.
  std::function<HeldHandoverStates(PosSqlConnection&)> step = [scope](PosSqlConnection& c) {
    return keptHandoverStates(c, scope);
  };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  co_return co_await reading;
}

}  // namespace

LocalCloudHandoverJournal::LocalCloudHandoverJournal(std::shared_ptr<POSLocalDatabase> database,
                                                     std::function<QDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
  // The members are tested, not the parameters, which the initialiser list has already moved from.
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  // The default clock is UTC. The clock only dates the inserted row; the order of handovers rests
  // on the instants in the receipts.
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

QString LocalCloudHandoverJournal::stageKey(const LocalFiscalScope& scope, const QString& stage,
                                            int version, const QString& evidence) {
  // The same scope, stage, version and evidence always give the same key, which lets
  // restoreHandover compute it again. Stage and version stand in clear in front of the
  // fingerprint, as in "handover-ack-v2:".
  Json source = Json::object();
  source["scope"] = fiscalUtf8(scope.scopeKey());
  source["evidence"] = fiscalUtf8(evidence);
  return QStringLiteral("handover-") + stage + QStringLiteral("-v") + QString::number(version) +
         QLatin1Char(':') + fiscalSnapshotFingerprint(source);
}

QString LocalCloudHandoverJournal::dedupeKey(const LocalFiscalScope& scope,
                                             const QString& authorizationNo) {
  // The "v1" here is part of a fixed prefix and not the protocol version: a version 3 handover has
  // the same prefix, so an authorization has one key whichever version it uses.
  return QStringLiteral("cloud-handover-v1:") + scope.scopeKey() + QLatin1Char(':') +
         authorizationNo;
}

qint64 LocalCloudHandoverJournal::payloadBudget(int version) {
  return version == 3 ? kHandoverControlBudget : kHandoverEarlyBudget;
}

QCoro::Task<std::optional<LocalCloudHandoverState>> LocalCloudHandoverJournal::read(
    LocalFiscalScope scope, QString staffNo, QString authorizationNo, PosTransaction* transaction) {
  auto reading = handoverStates(*database_, scope, transaction);
  // `held` must stay in scope while `restored` refers into it, because the connection may drop or
  // replace its own kept value meanwhile.
  const HeldHandoverStates held = co_await reading;
  const std::vector<Restored>& restored = held->states;
  co_return readHandover(restored, staffNo, authorizationNo);
}

QCoro::Task<LocalCloudHandoverState> LocalCloudHandoverJournal::begin(
    LocalFiscalScope scope, QString staffNo, CloudHandoverSessionCheck current, int version,
    PosTransaction* transaction) {
  // The body captures `this`, so the journal must outlive the returned task; the other arguments
  // are captured by value.
  std::function<QCoro::Task<LocalCloudHandoverState>(PosTransaction&)> body =
      [this, scope, staffNo, current, version](PosTransaction& joined) {
        return beginIn(joined, scope, staffNo, current, version);
      };
  auto running = database_->transaction(transaction, std::move(body));
  co_return co_await running;
}

QCoro::Task<LocalCloudHandoverState> LocalCloudHandoverJournal::beginIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString staffNo,
    CloudHandoverSessionCheck current, int version) {
  scope.validate();
  validateFiscalReference(staffNo);
  // An empty session check is refused before it is called. The check runs again after the awaits
  // below, since the session can change while this coroutine is suspended.
  if (!current || !current() || version < 1 || version > 3) {
    handoverFails("Current original handover unavailable");
  }
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSFiscalInstallation>(PosSqlConnection&)> installed =
      [scopeKey](PosSqlConnection& c) {
        return c.selectRows<POSFiscalInstallation>(QStringLiteral("WHERE scope_key = ?"),
                                                   HandoverArgs{scopeKey});
      };
  auto readingInstallation = transaction.run(std::move(installed));
  const std::vector<POSFiscalInstallation> installations = co_await readingInstallation;
  const POSFiscalInstallation installation = soleInstallation(installations);
  Json registration;
  try {
    registration = readFiscalJson(installation.registrationJson);
  } catch (const PosFormatError&) {
    handoverFails("Handover installed employee differs");
  }
  // The employee must be the one named in the installation's stored offline authorization. An
  // unreadable registration fails with the same message as a different employee.
  const Json& offline = originalMember(registration, "offline_authorization");
  if (!offline.is_object() || !isOriginalTextValue(originalMember(offline, "staff_no"), staffNo)) {
    handoverFails("Handover installed employee differs");
  }

  auto reading = handoverStates(*database_, scope, &transaction);
  const HeldHandoverStates held = co_await reading;
  const std::vector<Restored>& restored = held->states;
  // A handover already begun for the installed authorization is returned as it stands, whichever
  // version was asked for now. This comes before the checks on other handovers and open shifts, so
  // they apply to a new row only and begin can be repeated.
  if (const std::optional<LocalCloudHandoverState> existing =
          readHandover(restored, staffNo, installation.authorizationNo)) {
    if (!current()) handoverFails("Handover current session changed");
    co_return *existing;
  }
  std::vector<const Restored*> releases;
  for (const Restored& other : restored) {
    // An installation can have only one unreleased handover at a time, because a new one needs a
    // finished release as its parent.
    if (!other.release) handoverFails("Another original handover is unresolved");
    releases.push_back(&other);
  }
  std::function<bool(PosSqlConnection&)> openShift = [scopeKey](PosSqlConnection& c) {
    const std::optional<PosSqlValue> open =
        c.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pos_business_shifts WHERE "
                                "scope_key = ? AND status = 'open')"),
                 HandoverArgs{scopeKey});
    const auto* value = open ? std::get_if<qint64>(&*open) : nullptr;
    // A missing or non-integer answer counts as an open shift, so in doubt the handover does not
    // begin.
    return value == nullptr || *value != 0;
  };
  auto checkingShift = transaction.run(std::move(openShift));
  if (co_await checkingShift) handoverFails("Close the original shift before cloud handover");

  // Oldest release first, by instant: two texts of one instant ("...:00Z", "...:00.000Z") are
  // one instant, and the newest must be the only one at its instant.
  std::vector<std::pair<qint64, const Restored*>> byInstant;
  for (const Restored* released : releases) {
    byInstant.emplace_back(released->releasedAt, released);
  }
  std::stable_sort(byInstant.begin(), byInstant.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // After the sort only the last two matter, since just the newest release becomes the parent.
  // Releases at 5, 5, 9 pass and give 9; 5, 9, 9 fail.
  if (byInstant.size() >= 2 &&
      byInstant[byInstant.size() - 1].first == byInstant[byInstant.size() - 2].first) {
    handoverFails("Released checkpoint order is ambiguous");
  }
  // A version 1 payload has no previous_checkpoint and so could not name the earlier release as
  // its parent.
  if (version == 1 && !byInstant.empty()) {
    handoverFails("New repeated handover requires checkpoint protocol");
  }

  Json values = Json::object();
  values["version"] = version;
  values["scope"] = scope.toJson();
  values["staff_no"] = fiscalUtf8(staffNo);
  values["authorization_no"] = fiscalUtf8(installation.authorizationNo);
  // Index 4 is seal_json. The members not yet known are written as null rather than left out,
  // because restoreHandover requires the exact key set.
  for (size_t i = 4; i < std::size(kHandoverStateKeys); ++i) {
    values[std::string(kHandoverStateKeys[i])] = nullptr;
  }
  if (version > 1) {
    // The newest release becomes the parent; a first handover has none and stores null.
    const Json checkpoint =
        byInstant.empty() ? Json(nullptr) : byInstant.back().second->releaseCheckpoint;
    values["previous_checkpoint"] = checkpoint;
  }
  const QString payload = fiscalCanonicalJson(values, payloadBudget(version));
  const QString dedupe = dedupeKey(scope, installation.authorizationNo);
  const QString installationNo = scope.installationNo();
  // Whole seconds, unlike the microseconds of the receipts' instants. One reading serves
  // available_at, created_at and updated_at.
  const qint64 now = clock_().toSecsSinceEpoch();
  std::function<void(PosSqlConnection&)> insert = [payload, dedupe, installationNo,
                                                   now](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                             "entity_type, entity_id, payload_json, priority, available_at, "
                             "created_at, updated_at) VALUES (?, 'uncertain', ?, "
                             "'fiscal_installation', ?, ?, ?, ?, ?, ?)"),
              HandoverArgs{handoverControlType(), dedupe, installationNo, payload,
                           qint64{kPosCloudHandoverControlPriority}, now, now, now});
  };
  auto inserting = transaction.run(std::move(insert));
  co_await inserting;

  // The new row goes through the full restore and lineage check inside the same transaction, so a
  // payload that could not be read later fails here.
  auto readingBack = handoverStates(*database_, scope, &transaction);
  const HeldHandoverStates heldBack = co_await readingBack;
  const std::vector<Restored>& written = heldBack->states;
  const std::optional<LocalCloudHandoverState> stored =
      readHandover(written, staffNo, installation.authorizationNo);
  if (!stored || !current()) handoverFails("Handover session changed before commit");
  co_return *stored;
}

QCoro::Task<LocalCloudHandoverState> LocalCloudHandoverJournal::attachSeal(
    LocalCloudHandoverState state, OfflineBusinessSealCommand seal,
    CloudHandoverSessionCheck current) {
  HandoverChange change = [seal](const LocalCloudHandoverState& stored, Json& values) {
    if (seal.scope().scopeKey() != stored.scope().scopeKey() ||
        seal.authorizationNo() != originalText(values.at("authorization_no"))) {
      handoverFails("Handover seal scope differs");
    }
    const Json& kept = values.at("seal_json");
    // Attaching the same seal again is allowed and derives the same prepare command; a different
    // one is refused from the first attachment on.
    if (!kept.is_null() && kept != Json(fiscalUtf8(seal.sealText()))) {
      handoverFails("Handover seal is immutable");
    }
    const int version = static_cast<int>(values.at("version").get<qint64>());
    // The seal and both prepare members are set in one change, because restoreHandover refuses a
    // seal whose prepare command is missing or different.
    values["seal_json"] = fiscalUtf8(seal.sealText());
    values["prepare_key"] = fiscalUtf8(
        stageKey(stored.scope(), QStringLiteral("prepare"), version,
                 prepareEvidence(version, seal.sealText(), handoverCheckpointOf(values))));
    values["prepare_body"] = prepareBody(seal, version);
  };
  auto updating = update(std::move(state), std::move(current), std::move(change));
  co_return co_await updating;
}

QCoro::Task<LocalCloudHandoverState> LocalCloudHandoverJournal::retain(
    LocalCloudHandoverState state, QString stage, OfflineCloudHandoverReceipt receipt,
    CloudHandoverSessionCheck current, PosTransaction* transaction) {
  HandoverChange change = [stage, receipt](const LocalCloudHandoverState& stored, Json& values) {
    const std::optional<OfflineBusinessSealCommand> seal = stored.seal();
    // The stage is checked before its name is used to build a member and before
    // handoverExpectedStatus, which would take an unknown one for release.
    if (!isHandoverStage(stage) || !seal) handoverFails("Invalid original handover stage");
    const int version = static_cast<int>(values.at("version").get<qint64>());
    std::optional<OfflineCloudHandoverReceipt> prior;
    if (stage == QLatin1String("ack")) prior = storedReceipt(values, "prepare_receipt");
    if (stage == QLatin1String("release")) prior = storedReceipt(values, "ack_receipt");
    // The receipt must answer the stored seal with the status of its stage and, for ack and
    // release, agree with the receipt of the stage before.
    receipt.requireOriginal(*seal, handoverExpectedStatus(stage), prior ? &*prior : nullptr);
    requireHandoverProtocol(values, version, receipt.values());
    if (stage != QLatin1String("prepare") && !prior) {
      handoverFails("Original prior handover receipt missing");
    }
    const std::string member = handoverMember(stage, "_receipt");
    const Json& kept = values.at(member);
    const qint64 budget = version == 3 ? kHandoverControlBudget : kFiscalDefaultBudget;
    // Retaining the same receipt again passes, so an answer received twice does no harm; a
    // different one for the same stage is refused.
    if (!kept.is_null() && !sameCanonical(kept, receipt.envelope(), budget)) {
      handoverFails("Original handover receipt is immutable");
    }
    values[member] = receipt.envelope();
    // The receipt and the next stage's command are stored together, as the restore demands: a
    // prepare receipt brings ack_key and ack_body with it, an ack receipt the two release members.
    // Release ends the chain.
    if (stage != QLatin1String("release")) {
      const HandoverStageCommand next =
          nextStageCommand(stored.scope(), version, stage, receipt.receiptSha256());
      values[next.keyMember] = fiscalUtf8(next.key);
      values[next.bodyMember] = next.body;
    }
  };
  auto updating = update(std::move(state), std::move(current), std::move(change), transaction);
  co_return co_await updating;
}

QCoro::Task<LocalCloudHandoverState> LocalCloudHandoverJournal::update(
    LocalCloudHandoverState state, CloudHandoverSessionCheck current, HandoverChange change,
    PosTransaction* transaction) {
  std::function<QCoro::Task<LocalCloudHandoverState>(PosTransaction&)> body =
      [this, state, current, change](PosTransaction& joined) {
        return updateIn(joined, state, current, change);
      };
  auto running = database_->transaction(transaction, std::move(body));
  co_return co_await running;
}

QCoro::Task<LocalCloudHandoverState> LocalCloudHandoverJournal::updateIn(
    PosTransaction& transaction, LocalCloudHandoverState state, CloudHandoverSessionCheck current,
    HandoverChange change) {
  if (!current || !current()) handoverFails("Current handover session changed");
  const QString authorizationNo = state.authorizationNo();
  auto reading = read(state.scope(), state.staffNo(), authorizationNo, &transaction);
  const std::optional<LocalCloudHandoverState> stored = co_await reading;
  // The caller's state must be exactly what is stored. A state read before another update fails
  // here instead of overwriting it, so callers go on with the state an update returned and not
  // with the one they passed in.
  if (!stored || stored->payload() != state.payload()) {
    handoverFails("Original handover revision changed");
  }
  Json values = stored->values();
  // The change edits a copy and may throw; nothing has been written by then.
  change(*stored, values);
  const QString payload = fiscalCanonicalJson(values, payloadBudget(stored->protocolVersion()));
  const QString dedupe = dedupeKey(state.scope(), authorizationNo);
  const QString before = stored->payload();
  // The old payload is also part of the UPDATE's condition, so the statement itself replaces only
  // the revision that was checked.
  std::function<int(PosSqlConnection&)> write = [payload, dedupe, before](PosSqlConnection& c) {
    return c.execute(QStringLiteral("UPDATE pos_local_queue_items SET payload_json = ? WHERE "
                                    "queue_type = ? AND dedupe_key = ? AND payload_json = ?"),
                     HandoverArgs{payload, handoverControlType(), dedupe, before});
  };
  auto writing = transaction.run(std::move(write));
  // No updated row means the revision is gone, and more than one that the key is not unique; both
  // fail. SQLite also counts a row rewritten with the same text, so repeating a step still gives
  // 1.
  if (co_await writing != 1) handoverFails("Original handover revision changed");

  // Reading back restores the row in full, so a change that broke a derived key, a body or the
  // lineage fails before the transaction's body returns.
  auto readingBack = read(state.scope(), state.staffNo(), authorizationNo, &transaction);
  const std::optional<LocalCloudHandoverState> written = co_await readingBack;
  if (!written || !current()) handoverFails("Original handover durable readback failed");
  co_return *written;
}

QCoro::Task<std::optional<OfflineCloudHandoverReceipt>> LocalCloudHandoverJournal::parentRelease(
    LocalCloudHandoverState state, PosTransaction* transaction) {
  const std::optional<Json> checkpoint = state.previousCheckpoint();
  if (!checkpoint) co_return std::nullopt;
  auto reading = handoverStates(*database_, state.scope(), transaction);
  const HeldHandoverStates held = co_await reading;
  const std::vector<Restored>& restored = held->states;
  const std::vector<const Restored*> parents = checkpointParents(restored, *checkpoint);
  // The checkpoint comes from the caller's state, which may differ from the stored rows, so the
  // lineage check on those rows does not cover it and the parents are counted again.
  if (parents.size() != 1) {
    handoverFails("Retained released checkpoint lineage requires recovery");
  }
  co_return parents.front()->release;
}

QCoro::Task<void> LocalCloudHandoverJournal::requireWrite(LocalFiscalScope scope,
                                                          QString authorizationNo,
                                                          PosTransaction* transaction) {
  scope.validate();
  auto reading = handoverStates(*database_, scope, transaction);
  const HeldHandoverStates held = co_await reading;
  const std::vector<Restored>& restored = held->states;
  // One unreleased handover blocks writes under every authorization, and an authorization with a
  // handover of its own stays blocked after the release. With A released, writes under B pass and
  // under A fail; once B's handover begins, both fail. With no handover at all the loop does
  // nothing.
  for (const Restored& state : restored) {
    if (!state.release || state.authorizationNo == authorizationNo) {
      handoverFails(kFiscalHandoverFrozenText);
    }
  }
}

QCoro::Task<void> LocalCloudHandoverJournal::requireNewGrant(
    LocalFiscalScope scope, std::optional<FiscalInstant> confirmedAt, PosTransaction* transaction) {
  scope.validate();
  auto reading = handoverStates(*database_, scope, transaction);
  const HeldHandoverStates held = co_await reading;
  const std::vector<Restored>& restored = held->states;
  // A new grant needs every handover released and, if a confirmation instant is given, each
  // release strictly before it. Without that instant only the first condition applies.
  for (const Restored& state : restored) {
    if (!state.release) handoverFails(kFiscalHandoverForbidsGrantText);
    // To the microsecond: a release at the very instant of the confirmation is not before it.
    if (confirmedAt && state.releasedAt >= confirmedAt->microsecondsSinceEpoch()) {
      handoverFails(kFiscalHandoverForbidsGrantText);
    }
  }
}

// Returns the digest that stands for a closed scope: the release receipt's digest when an
// installation exists, or a fingerprint of the scope key when there was none. Every other
// situation throws.
QCoro::Task<QString> LocalCloudHandoverJournal::requireIssuerTransitionClosure(
    LocalFiscalScope scope, qint64 lastRecordSequence, PosTransaction* transaction) {
  scope.validate();
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSFiscalInstallation>(PosSqlConnection&)> installed =
      [scopeKey](PosSqlConnection& c) {
        return c.selectRows<POSFiscalInstallation>(QStringLiteral("WHERE scope_key = ?"),
                                                   HandoverArgs{scopeKey});
      };
  auto readingInstallation = fiscalDataRun(*database_, transaction, std::move(installed));
  const std::vector<POSFiscalInstallation> installations = co_await readingInstallation;
  auto reading = handoverStates(*database_, scope, transaction);
  const HeldHandoverStates held = co_await reading;
  const std::vector<Restored>& restored = held->states;

  const QString installationNo = scope.installationNo();
  if (installations.empty()) {
    std::function<bool(PosSqlConnection&)> facts = [scopeKey, installationNo](PosSqlConnection& c) {
      const std::optional<PosSqlValue> present = c.scalar(
          QString::fromLatin1(kHandoverLocalFactsSql), HandoverArgs{scopeKey, installationNo});
      const auto* value = present ? std::get_if<qint64>(&*present) : nullptr;
      // An answer that is not an integer counts as facts being present, so the scope is not taken
      // for unused on an unclear result.
      return value == nullptr || *value != 0;
    };
    auto checking = fiscalDataRun(*database_, transaction, std::move(facts));
    const bool present = co_await checking;
    // With no installation row, the caller's record sequence, the handover rows and the local
    // facts must all be empty too. Any trace of earlier work means the installation row was lost,
    // not that it never existed.
    if (lastRecordSequence != 0 || !restored.empty() || present) {
      handoverFails("Missing original local installation requires recovery");
    }
    Json tagged = Json::object();
    tagged[kNeverAuthorizedScopeTag] = fiscalUtf8(scopeKey);
    co_return fiscalSnapshotFingerprint(tagged);
  }

  const POSFiscalInstallation installation = soleInstallation(installations);
  // An empty set is tested separately because any_of over no rows is false and would let it pass
  // as fully released.
  if (installation.scopeKey != scopeKey || !installation.businessHeadVerified || restored.empty() ||
      std::any_of(restored.begin(), restored.end(),
                  [](const Restored& state) { return !state.release; })) {
    handoverFails(kFiscalHandoverIncompleteText);
  }
  const Restored* exact = nullptr;
  for (const Restored& state : restored) {
    if (state.authorizationNo != installation.authorizationNo) continue;
    // A second handover for the installed authorization fails at once, so that the figures below
    // come from one seal and not from whichever row stands first.
    if (exact) handoverFails("Original authority lacks its exact handover");
    exact = &state;
  }
  if (!exact) handoverFails("Original authority lacks its exact handover");
  const Json sealed = exact->seal->values();
  // The final figures in the seal, the installation's current heads and the caller's record
  // sequence must all agree. One operation or record added after the seal moves a head and fails
  // here.
  if (sealed.at("final_operation_sequence") != Json(installation.lastBusinessOperationSequence) ||
      sealed.at("final_fiscal_sequence") != Json(installation.lastRecordSequence) ||
      sealed.at("final_fiscal_hash") !=
          Json(fiscalUtf8(installation.lastHash.value_or(QString()))) ||
      lastRecordSequence != installation.lastRecordSequence) {
    handoverFails("Original handover tail changed");
  }

  const QString recordsOf = installation.installationNo;
  std::function<PosResultRow(PosSqlConnection&)> counting = [scopeKey,
                                                             recordsOf](PosSqlConnection& c) {
    std::vector<PosResultRow> rows =
        c.select(QString::fromLatin1(kHandoverClosureFactsSql), HandoverArgs{scopeKey, recordsOf});
    if (rows.size() != 1) handoverFails("Original local facts need final reconciliation");
    return rows.front();
  };
  auto countingFacts = fiscalDataRun(*database_, transaction, std::move(counting));
  const PosResultRow facts = co_await countingFacts;
  // The number of stored rows must equal the installation's heads and no open work may remain,
  // such as an open shift, a pending request or a record not yet ingested.
  if (handoverCell(facts, 0) != installation.lastBusinessOperationSequence ||
      handoverCell(facts, 1) != installation.lastRecordSequence || handoverCell(facts, 6) != 0) {
    handoverFails("Original local facts need final reconciliation");
  }
  // Count, lowest and highest number together show a gap: operations 1, 2, 4 with a head of 3
  // match by count but have 4 as the highest. An empty table reads as highest 0 and lowest 1, so
  // heads of 0 pass.
  if (handoverCell(facts, 2) != installation.lastBusinessOperationSequence ||
      handoverCell(facts, 4) != installation.lastRecordSequence || handoverCell(facts, 3) != 1 ||
      handoverCell(facts, 5) != 1) {
    handoverFails("Original local sequence has a gap");
  }
  // The same digest that a following handover's checkpoint carries as release_receipt_sha256.
  co_return exact->release->receiptSha256();
}

}  // namespace pos
