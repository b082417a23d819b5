// The evidence store's part of a repair: every step is sealed as an audit before the journal
// writes it, and every step re-reads the row and compares it with what the step was based on.
#include <QDateTime>
#include <exception>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_evidence_store.h"
#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/security/recovery_chunked_envelope.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

using AuditJson = nlohmann::ordered_json;
// Counted in UTF-8 bytes and inclusive: 8192 bytes still go into one seal, while 8193 are split
// when chunks are allowed.
constexpr int kSingleSealBytes = 8192;

// An actor of nothing but white space is refused. The limit of 128 applies to the untrimmed text,
// in UTF-16 units.
bool isRepairActor(const QString& actor) {
  return !posTrim(actor).isEmpty() && actor.size() <= 128;
}

// An empty callback counts as "no" here too, matching the journal's own check.
bool repairStillCurrent(const std::function<bool()>& stillCurrent) {
  return stillCurrent && stillCurrent();
}

std::string auditNow() { return toUtf8String(posFormatIso8601(QDateTime::currentDateTimeUtc())); }

// An audit entry's head, then the sealed fields.
AuditJson auditHead(const char* kind, const QString& revision) {
  AuditJson entry = AuditJson::object();
  entry["version"] = 1;
  // A null kind leaves the member out altogether; the repair audit is written that way, while the
  // other audits name their kind.
  if (kind) entry["kind"] = kind;
  entry["revision"] = toUtf8String(revision);
  return entry;
}

// Used in two places: merged into the entry for a single seal, or as one element of its "chunks"
// array.
AuditJson sealedFields(const SealedRecoveryPayload& payload) {
  AuditJson fields = AuditJson::object();
  fields["key"] = toUtf8String(payload.keyReference());
  fields["nonce"] = toUtf8String(payload.nonce());
  fields["ciphertext"] = toUtf8String(payload.ciphertext());
  return fields;
}

// The entry goes into the row's history. The payloads are kept beside it so that their keys can be
// forgotten if the write fails.
struct SealedAudit {
  AuditJson entry;
  std::vector<SealedRecoveryPayload> payloads;
};

// One seal, or for a large repair audit chunks of the shared envelope; nothing is written
// before all of it is sealed.
QCoro::Task<SealedAudit> sealAdjustmentAudit(std::shared_ptr<RecoveryCipher> cipher, AuditJson head,
                                             QString plain, QString associated, bool chunked) {
  // The limits are in bytes, and a QString's size is not: "é" is one unit there but two bytes in
  // UTF-8.
  const QByteArray bytes = plain.toUtf8();
  SealedAudit audit;
  audit.entry = head;
  // Without `chunked` the audit gets a single seal whatever its size.
  if (!chunked || bytes.size() <= kSingleSealBytes) {
    QCoro::Task<SealedRecoveryPayload> sealing = cipher->seal(plain, associated);
    SealedRecoveryPayload payload = co_await sealing;
    const AuditJson fields = sealedFields(payload);
    // The sealed fields join the head on the entry itself. They are held in a named variable
    // because items() refers to its object, which must outlive the loop.
    for (const auto& [key, value] : fields.items()) audit.entry[key] = value;
    audit.payloads.push_back(std::move(payload));
    co_return audit;
  }
  const RecoveryChunkLimits limits;
  // Tested before the first chunk is sealed, so a refused audit leaves no keys behind.
  if (bytes.size() > limits.maxPlainBytes)
    throw PosFormatError(QStringLiteral("Invalid recovery request size"));
  QCoro::Task<std::vector<SealedRecoveryPayload>> sealing =
      sealRecoveryChunks(cipher, bytes, QStringList{associated}, limits);
  audit.payloads = co_await sealing;
  AuditJson chunks = AuditJson::array();
  for (const SealedRecoveryPayload& payload : audit.payloads)
    chunks.push_back(sealedFields(payload));
  audit.entry["chunks"] = std::move(chunks);
  co_return audit;
}

QString auditPlain(const AuditJson& object) { return fromUtf8String(posCompactJson(object)); }

// The actor and the time go into the sealed text; the entry's readable head carries neither.
AuditJson auditPlainHead(const QString& actor) {
  AuditJson plain = AuditJson::object();
  plain["version"] = 1;
  plain["actor"] = toUtf8String(actor);
  plain["at"] = auditNow();
  return plain;
}

// A digest of 64 zeros is treated as no fingerprint at all, so a placeholder cannot stand in for a
// server's answer.
bool hasFence(const QString& fingerprint) {
  return isAdjustmentHexDigest(fingerprint) && fingerprint != QString(64, QLatin1Char('0'));
}

}  // namespace

// Changes nothing. The command shown comes from the sealed backup and not from the damaged
// columns, so a row without a readable backup has no preview and the error from opening it passes.
QCoro::Task<BillAdjustmentRepairPreview> BillAdjustmentEvidenceStore::previewRepair(
    QString scopeKey, QString keyHash) {
  auto journal = journal_;
  QCoro::Task<std::optional<BillAdjustmentRepairSnapshot>> reading =
      journal->readRepairSnapshot(scopeKey, keyHash);
  const std::optional<BillAdjustmentRepairSnapshot> snapshot = co_await reading;
  if (!snapshot || snapshot->scopeKey != scopeKey)
    throw PosStateError(QStringLiteral("Original adjustment no longer available"));
  QCoro::Task<BillAdjustmentCommand> opening =
      open(snapshot->scopeKey, snapshot->idempotencyKey, snapshot->sealedRecovery);
  BillAdjustmentCommand command = co_await opening;
  BillAdjustmentRepairPreview preview{*snapshot, command};
  co_return preview;
}

// Puts the sealed command back into its damaged row. The backup is opened again and that fresh
// copy is what gets written; the preview's command serves for comparison.
QCoro::Task<> BillAdjustmentEvidenceStore::restoreOriginal(BillAdjustmentRepairPreview preview,
                                                           QString actor,
                                                           std::function<bool()> stillCurrent) {
  if (!isRepairActor(actor) || !repairStillCurrent(stillCurrent))
    throw PosStateError(QStringLiteral("Adjustment repair unavailable"));
  const BillAdjustmentRepairSnapshot snapshot = preview.snapshot;
  QCoro::Task<BillAdjustmentCommand> opening =
      open(snapshot.scopeKey, snapshot.idempotencyKey, snapshot.sealedRecovery);
  const BillAdjustmentCommand opened = co_await opening;
  // The await may have outlasted the staff member's authority, so it is asked again together with
  // the comparison.
  if (!sameBillAdjustmentIntent(opened, preview.command) || !repairStillCurrent(stillCurrent))
    throw PosStateError(QStringLiteral("Adjustment repair preview changed"));
  AuditJson plain = auditPlainHead(actor);
  // The restore overwrites the damaged columns, so their former content is kept in the audit. This
  // can make the text large, which is why chunks are allowed here.
  plain["damaged_record"] = toUtf8String(snapshot.damagedRecord);
  plain["server_outcome"] = "not_checked";
  // The associated text is built from the purpose, scope, key and revision, so an audit belongs to
  // one kind of step on one state of one row.
  const QString associated =
      adjustmentAuditAssociatedData(AdjustmentAuditPurpose::repair, snapshot.scopeKey,
                                    snapshot.idempotencyKey, snapshot.revision);
  QCoro::Task<SealedAudit> sealing = sealAdjustmentAudit(
      cipher_, auditHead(nullptr, snapshot.revision), auditPlain(plain), associated, true);
  const SealedAudit audit = co_await sealing;
  // Kept for after the block, since the cleanup has to await and a catch handler cannot.
  std::exception_ptr failure;
  try {
    auto journal = journal_;
    QCoro::Task<> writing = journal->restoreOriginal(audit.entry, snapshot, stillCurrent, opened);
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Nothing was written, so nothing refers to the audit's keys.
    QCoro::Task<> dropping = forgetRecoveryChunks(cipher_, audit.payloads);
    co_await dropping;
    std::rethrow_exception(failure);
  }
}

// No backup is opened, so the reference can be had for a row that previewRepair cannot open.
QCoro::Task<BillAdjustmentRepairReference> BillAdjustmentEvidenceStore::readQueryReference(
    QString scopeKey, QString keyHash) {
  auto journal = journal_;
  QCoro::Task<std::optional<BillAdjustmentRepairSnapshot>> reading =
      journal->readRepairSnapshot(scopeKey, keyHash);
  const std::optional<BillAdjustmentRepairSnapshot> snapshot = co_await reading;
  if (!snapshot || snapshot->scopeKey != scopeKey ||
      billAdjustmentOriginalKeyHash(snapshot->idempotencyKey) != keyHash)
    throw PosStateError(QStringLiteral("Original adjustment unavailable"));
  co_return reconciliationReference(*snapshot);
}

// Closes a row on the server's word that the adjustment succeeded. The evidence is matched with
// the reference, the reference with the current row, and the journal compares the row once more
// inside its transaction, which covers changes made while the audit was being sealed.
QCoro::Task<> BillAdjustmentEvidenceStore::completeServerReconciliation(
    BillAdjustmentRepairReference reference, BillAdjustmentReconciliationEvidence evidence,
    QString actor, std::function<bool()> stillCurrent) {
  // These checks need no database. They also establish that the shift and adjustment ids are
  // present, which the dereferences further down rely on.
  if (!repairStillCurrent(stillCurrent) || !isRepairActor(actor) ||
      evidence.status != QLatin1String("succeeded") || evidence.billId != reference.billId ||
      evidence.originalKeyHash != billAdjustmentOriginalKeyHash(reference.idempotencyKey) ||
      evidence.requestFingerprint.isEmpty() || !evidence.originalShiftId || !evidence.adjustmentId)
    throw PosStateError(QStringLiteral("Server reconciliation unavailable"));
  auto journal = journal_;
  QCoro::Task<std::optional<BillAdjustmentRepairSnapshot>> reading =
      journal->readRepairSnapshot(reference.scopeKey, evidence.originalKeyHash);
  const std::optional<BillAdjustmentRepairSnapshot> snapshot = co_await reading;
  // An equal revision shows that the row is still in the state the reference was taken from; a
  // later audit or repair makes it differ.
  if (!snapshot || snapshot->revision != reference.revision ||
      snapshot->idempotencyKey != reference.idempotencyKey || !repairStillCurrent(stillCurrent))
    throw PosStateError(QStringLiteral("Reconciliation record changed"));
  // The amount's presence is tested before its value, and the order of the conditions matters for
  // that. Zero is refused like a negative amount: 1 minor unit is the least that passes.
  if (reconciliationReference(*snapshot).billId != reference.billId || !evidence.amountMinor ||
      *evidence.amountMinor <= 0 || *evidence.originalShiftId <= 0 || *evidence.adjustmentId <= 0 ||
      !isCheckoutCurrencyCode(evidence.currency) || !hasFence(evidence.requestFingerprint))
    throw PosStateError(QStringLiteral("Reconciliation receipt unavailable"));
  // Records the server's facts under seal. The revision is repeated inside, so it can be compared
  // with the one in the readable head.
  AuditJson plain = auditPlainHead(actor);
  plain["revision"] = toUtf8String(snapshot->revision);
  plain["server_status"] = "succeeded";
  plain["original_key_hash"] = toUtf8String(evidence.originalKeyHash);
  plain["request_fingerprint"] = toUtf8String(evidence.requestFingerprint);
  plain["original_shift_id"] = *evidence.originalShiftId;
  plain["bill_id"] = evidence.billId;
  plain["adjustment_id"] = *evidence.adjustmentId;
  plain["amount_minor"] = *evidence.amountMinor;
  plain["currency"] = toUtf8String(evidence.currency);
  const QString associated =
      adjustmentAuditAssociatedData(AdjustmentAuditPurpose::reconciliation, snapshot->scopeKey,
                                    snapshot->idempotencyKey, snapshot->revision);
  QCoro::Task<SealedAudit> sealing = sealAdjustmentAudit(
      cipher_, auditHead("server_succeeded_reconciliation_v1", snapshot->revision),
      auditPlain(plain), associated, false);
  const SealedAudit audit = co_await sealing;
  QCoro::Task<> writing =
      journal->completeVerifiedReconciliation(audit.entry, *snapshot, stillCurrent);
  co_await writing;
}

// Records that a stop is about to be sought, then reads the row back and returns its new
// reference. completeUnrecordedStop needs that one, because the old reference no longer matches
// the row's revision.
QCoro::Task<BillAdjustmentRepairReference> BillAdjustmentEvidenceStore::recordUnrecordedStopIntent(
    BillAdjustmentRepairReference reference, QString actor, std::function<bool()> stillCurrent) {
  if (!isRepairActor(actor) || !repairStillCurrent(stillCurrent))
    throw PosStateError(QStringLiteral("Original stop intent unavailable"));
  const QString keyHash = billAdjustmentOriginalKeyHash(reference.idempotencyKey);
  const PosStateError changed(QStringLiteral("Original stop intent changed"));
  auto journal = journal_;
  QCoro::Task<std::optional<BillAdjustmentRepairSnapshot>> reading =
      journal->readRepairSnapshot(reference.scopeKey, keyHash);
  const std::optional<BillAdjustmentRepairSnapshot> before = co_await reading;
  // The tests run left to right, so the row is not dereferenced when none was found.
  if (!before || before->revision != reference.revision ||
      before->idempotencyKey != reference.idempotencyKey ||
      reconciliationReference(*before).billId != reference.billId ||
      !repairStillCurrent(stillCurrent))
    throw changed;
  AuditJson plain = auditPlainHead(actor);
  plain["revision"] = toUtf8String(before->revision);
  // No server has been asked at this step; the answer is recorded by the closing audit.
  plain["server_status"] = "not_checked";
  plain["original_key_hash"] = toUtf8String(keyHash);
  plain["bill_id"] = reference.billId;
  const QString associated =
      adjustmentAuditAssociatedData(AdjustmentAuditPurpose::stopIntent, before->scopeKey,
                                    before->idempotencyKey, before->revision);
  QCoro::Task<SealedAudit> sealing =
      sealAdjustmentAudit(cipher_, auditHead("unrecorded_stop_intent_v1", before->revision),
                          auditPlain(plain), associated, false);
  const SealedAudit audit = co_await sealing;
  QCoro::Task<> writing = journal->appendVerifiedStopIntent(audit.entry, *before, stillCurrent);
  co_await writing;
  // The intent is already committed here. A throw from this point on does not take it back, and a
  // retry with the old reference is refused because the revision has moved.
  if (!repairStillCurrent(stillCurrent))
    throw PosStateError(QStringLiteral("Original stop no longer authorized"));
  QCoro::Task<std::optional<BillAdjustmentRepairSnapshot>> rereading =
      journal->readRepairSnapshot(reference.scopeKey, keyHash);
  const std::optional<BillAdjustmentRepairSnapshot> after = co_await rereading;
  // The revision is left out of this comparison because the intent itself changes it. The damaged
  // record and the backup must be exactly what they were before.
  if (!after || after->damagedRecord != before->damagedRecord ||
      after->sealedRecovery != before->sealedRecovery || !repairStillCurrent(stillCurrent))
    throw PosStateError(QStringLiteral("Original stop intent changed after commit"));
  co_return reconciliationReference(*after);
}

// Closes a row after the server has abandoned the command. The reference must be at the row's
// current revision, so after an intent it has to be the one recordUnrecordedStopIntent returned.
QCoro::Task<> BillAdjustmentEvidenceStore::completeUnrecordedStop(
    BillAdjustmentRepairReference reference, BillAdjustmentUnrecordedStopEvidence evidence,
    QString actor, std::function<bool()> stillCurrent) {
  // The evidence must name the same scope, bill and key hash as the reference and carry a real
  // fence fingerprint; a receipt for another bill is refused before the row is read.
  if (!repairStillCurrent(stillCurrent) || !isRepairActor(actor) ||
      evidence.status != QLatin1String("abandoned") || evidence.scopeKey != reference.scopeKey ||
      evidence.billId != reference.billId ||
      evidence.originalKeyHash != billAdjustmentOriginalKeyHash(reference.idempotencyKey) ||
      !hasFence(evidence.fenceFingerprint))
    throw PosStateError(QStringLiteral("Original stop receipt unavailable"));
  auto journal = journal_;
  QCoro::Task<std::optional<BillAdjustmentRepairSnapshot>> reading =
      journal->readRepairSnapshot(reference.scopeKey, evidence.originalKeyHash);
  const std::optional<BillAdjustmentRepairSnapshot> snapshot = co_await reading;
  // Authority is asked last, after the read, so that a permission lost during the await stops the
  // step before an audit is sealed.
  if (!snapshot || snapshot->revision != reference.revision ||
      snapshot->idempotencyKey != reference.idempotencyKey ||
      reconciliationReference(*snapshot).billId != reference.billId ||
      !repairStillCurrent(stillCurrent))
    throw PosStateError(QStringLiteral("Original stop record changed"));
  AuditJson plain = auditPlainHead(actor);
  plain["revision"] = toUtf8String(snapshot->revision);
  plain["server_status"] = "abandoned";
  plain["original_key_hash"] = toUtf8String(evidence.originalKeyHash);
  plain["fence_fingerprint"] = toUtf8String(evidence.fenceFingerprint);
  plain["restaurant_id"] = evidence.restaurantId;
  plain["terminal_id"] = evidence.terminalId;
  plain["bill_id"] = evidence.billId;
  const QString associated =
      adjustmentAuditAssociatedData(AdjustmentAuditPurpose::stopAudit, snapshot->scopeKey,
                                    snapshot->idempotencyKey, snapshot->revision);
  QCoro::Task<SealedAudit> sealing =
      sealAdjustmentAudit(cipher_, auditHead("unrecorded_server_stop_v1", snapshot->revision),
                          auditPlain(plain), associated, false);
  const SealedAudit audit = co_await sealing;
  // The same journal write as for a succeeded adjustment: the row is acknowledged and its slots
  // are freed. The audit's kind and its "abandoned" status tell the two outcomes apart.
  QCoro::Task<> writing =
      journal->completeVerifiedReconciliation(audit.entry, *snapshot, stillCurrent);
  co_await writing;
}

}  // namespace pos
