/*
 * Keeps an unfinished submission per scope as a sealed record, so that its exact key, body and
 * draft can be recovered. The plain envelope is sealed in chunks by the cipher, its text is filed
 * in the journal, and open reverses this for reading. New chunks are sealed before a row names
 * them, and old ones are forgotten only after no row does, so a standing row keeps what it needs
 * to be opened. Every change passes the record as it was read, and the journal answers false if
 * the row has changed since.
 */
#include "apps/pos/features/cashier/data/submission_recovery_store.h"

#include "apps/pos/features/cashier/domain/submission_recovery_keys.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/security/recovery_chunked_envelope.h"
#include "apps/pos/shared/security/recovery_cipher.h"

#include <QCryptographicHash>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

// 131072 bytes is 128 KiB, counted over the whole UTF-8 envelope with body, draft and wrapper,
// before sealing. Exactly that size still passes.
constexpr int kMaxPlainEnvelopeBytes = 131072;

// The wording handed to the shared chunk functions, so that their errors speak of a submission.
// Built once, on first use.
const RecoveryEnvelopeTexts& submissionEnvelopeTexts() {
  static const RecoveryEnvelopeTexts texts{
      QStringLiteral("Original submission envelope too large"),
      QStringLiteral("Unsupported original submission envelope"),
      QStringLiteral("Original submission too large")};
  return texts;
}

// Sealing and opening both take this list from here and so pass the same parts in the same order.
// The payload is not among them, as it does not exist until the chunks are sealed.
QStringList submissionChunkRecord(const SubmissionRecoveryRecord& record) {
  return {QString::fromLatin1(kSubmissionRecoveryTag), record.scopeKey, record.ownerScope,
          record.commandKey};
}

// The intent held by a record's plain envelope.
SubmissionRecoveryIntent submissionRecoveryIntentOf(const SubmissionRecoveryRecord& record,
                                                    const QByteArray& plain);

// A change of the ticket's language alone is the same draft.
// The row that takes `stored`'s place: keyed by the digest of `keyParts`, `wrapped` closed by
// the sealed payload it keeps.
SubmissionRecoveryRecord refiledSubmission(const SubmissionRecoveryRecord& stored,
                                           const nlohmann::ordered_json& keyParts,
                                           nlohmann::ordered_json wrapped) {
  // The sealed text is carried over unopened, so its chunks are still needed after the move;
  // refuse and abandon therefore do not forget them.
  wrapped["sealed_payload"] = toUtf8String(stored.sealedPayload);
  // Hashing a JSON array keeps the parts apart: ["a","bc"] and ["ab","c"] give different text,
  // where plain joining would give "abc" for both.
  const QByteArray digest = QCryptographicHash::hash(
      QByteArray::fromStdString(posCompactJson(keyParts)), QCryptographicHash::Sha256);
  return SubmissionRecoveryRecord{QString::fromLatin1(digest.toHex()), stored.commandKey,
                                  stored.ownerScope, fromUtf8String(posCompactJson(wrapped))};
}

// Works on copies, so erasing leaves the callers' drafts whole. Only a top-level "langCode" is
// ignored, and the order of keys counts: {"a":1,"b":2} and {"b":2,"a":1} are different drafts.
bool sameSubmissionDraft(nlohmann::ordered_json left, nlohmann::ordered_json right) {
  if (left.is_object()) left.erase("langCode");
  if (right.is_object()) right.erase("langCode");
  return posCompactJson(left) == posCompactJson(right);
}

}  // namespace

// Yields the record's own owner scope when it equals the owner hash or the request's session
// scope. With owner "S1", hash "H1" and session "S1" the answer is "S1"; with an empty session
// scope the same record throws. An empty owner hash is refused even when the session scope would
// match.
QString acceptedSubmissionRecoveryOwner(const SubmissionRecoveryRecord& record,
                                        const QString& ownerHash,
                                        const QString& requestSessionScope) {
  if (!ownerHash.isEmpty() &&
      (record.ownerScope == ownerHash ||
       (!requestSessionScope.isEmpty() && record.ownerScope == requestSessionScope))) {
    return record.ownerScope;
  }
  throw PosStateError(QStringLiteral("Original submission belongs to another identity"));
}

SubmissionRecoveryStore::SubmissionRecoveryStore(std::shared_ptr<SubmissionRecoveryJournal> journal,
                                                 std::shared_ptr<RecoveryCipher> cipher)
    : journal_(std::move(journal)), cipher_(std::move(cipher)) {}

// Files the submission, or finds the one already filed for the scope, and returns the intent that
// stands. Repeating a call with the same key, body and draft therefore gives the stored intent
// again, while a different submission in the same scope throws and leaves the stored one
// untouched.
QCoro::Task<SubmissionRecoveryIntent> SubmissionRecoveryStore::prepare(
    nlohmann::ordered_json draft, QString originalKey, QString requestSessionScope,
    QString ownerHash, nlohmann::ordered_json body, QString scopeKey) {
  std::optional<SubmissionRecoveryRecord> stored = co_await journal_->read(scopeKey);
  // The intent this call sealed, once the journal holds its record.
  std::optional<SubmissionRecoveryIntent> sealedHere;
  if (!stored) {
    // Written piece by piece, the same text as the compact dump of
    // {"version":1,"payload":body,"draft":draft}, without copying either tree.
    SubmissionRecoveryIntent sealing{originalKey, posCompactJson(body), posCompactJson(draft)};
    const std::string plain = "{\"version\":1,\"payload\":" + sealing.payloadJson +
                              ",\"draft\":" + sealing.draftJson + "}";
    // Checked before sealing, so a refused submission leaves neither chunks nor a row behind.
    if (scopeKey.isEmpty() || ownerHash.isEmpty() || originalKey.isEmpty() || plain.empty() ||
        plain.size() > static_cast<size_t>(kMaxPlainEnvelopeBytes)) {
      throw PosFormatError(QStringLiteral("Invalid original submission size/scope"));
    }
    // The payload stays empty until the chunks are sealed; the chunk record needs only the other
    // three fields.
    SubmissionRecoveryRecord record{scopeKey, originalKey, ownerHash, {}};
    QStringList chunkRecord = submissionChunkRecord(record);
    QByteArray plainBytes = QByteArray::fromStdString(plain);
    // Sealing comes before filing, so a stop between the two leaves unused chunks and not a row
    // that cannot be opened.
    std::vector<SealedRecoveryPayload> chunks =
        co_await sealRecoveryChunks(cipher_, plainBytes, chunkRecord);
    record.sealedPayload = recoveryChunkedEnvelopeText(chunks);
    SubmissionRecoveryRecord won = co_await journal_->prepare(record);
    // Every sealing gives a different text, so an equal payload means that the row is the one
    // filed by this call.
    if (won.sealedPayload != record.sealedPayload) {
      // Another submission took the scope meanwhile; the keys just made are never used.
      co_await forgetRecoveryChunks(cipher_, chunks);
    } else if (body.is_object() && draft.is_object()) {
      sealedHere = std::move(sealing);
    }
    // From here a record found and a record just filed take the same path. A row that another call
    // filed has no sealedHere and must pass the full comparison below.
    stored = std::move(won);
  }
  QString accepted = acceptedSubmissionRecoveryOwner(*stored, ownerHash, requestSessionScope);
  if (sealedHere && stored->ownerScope == accepted && stored->commandKey == originalKey) {
    // The journal holds what was just sealed from this very body and draft, every key read
    // back before it was used: neither opened nor parsed again.
    SubmissionRecoveryIntent intent = std::move(*sealedHere);
    co_return intent;
  }
  QCoro::Task<SubmissionRecoveryIntent> opening = open(*stored, accepted);
  const SubmissionRecoveryIntent intent = co_await opening;
  const auto storedDraft = nlohmann::ordered_json::parse(intent.draftJson);
  // The body must match as compact text, key order included: a stored {"qty":2} refuses a call
  // with {"qty":3}. Where only the draft's language differs, the caller gets the stored draft and
  // not its own.
  if (intent.originalKey != originalKey || intent.payloadJson != posCompactJson(body) ||
      !sameSubmissionDraft(storedDraft, draft)) {
    throw PosStateError(QStringLiteral("Another original submission requires recovery"));
  }
  co_return intent;
}

// Only an absent record gives nothing. One of another identity, or one that does not open, throws,
// so the caller cannot mistake it for a free scope.
QCoro::Task<std::optional<SubmissionRecoveryIntent>> SubmissionRecoveryStore::read(
    QString scopeKey, QString ownerHash, QString requestSessionScope) {
  std::optional<SubmissionRecoveryRecord> stored = co_await journal_->read(scopeKey);
  if (!stored) co_return std::nullopt;
  QString accepted = acceptedSubmissionRecoveryOwner(*stored, ownerHash, requestSessionScope);
  SubmissionRecoveryIntent intent = co_await open(*stored, accepted);
  co_return intent;
}

// Removes the record of a finished submission. With no record there is nothing to do, so
// completing twice does no harm.
QCoro::Task<> SubmissionRecoveryStore::complete(QString scopeKey, QString ownerHash,
                                                QString originalKey, QString requestSessionScope) {
  std::optional<SubmissionRecoveryRecord> stored = co_await journal_->read(scopeKey);
  if (!stored) co_return;
  const QString accepted = acceptedSubmissionRecoveryOwner(*stored, ownerHash, requestSessionScope);
  // The command key guards against a late completion: one for key A must not remove a submission
  // that has since been filed under key B.
  if (accepted != stored->ownerScope || stored->commandKey != originalKey) {
    throw PosStateError(QStringLiteral("Original submission completion conflict"));
  }
  // Parsed while the row still stands: a malformed envelope throws with nothing deleted, and the
  // chunk list is at hand once the row is gone.
  std::vector<SealedRecoveryPayload> chunks =
      parseRecoveryChunkedEnvelope(stored->sealedPayload, submissionEnvelopeTexts());
  SubmissionRecoveryRecord record = *stored;
  const bool deleted = co_await journal_->acknowledge(record);
  if (!deleted)
    throw PosStateError(QStringLiteral("Original submission changed before completion"));
  // Forgotten last, because doing so before a delete that fails would leave a row nobody can open.
  co_await forgetRecoveryChunks(cipher_, chunks);
}

// Reads the key from the row alone, without an owner check and without opening the payload, so it
// also answers for a record that no longer opens.
QCoro::Task<std::optional<QString>> SubmissionRecoveryStore::recordCommandKey(QString scopeKey) {
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> reading = journal_->read(scopeKey);
  std::optional<SubmissionRecoveryRecord> stored = co_await reading;
  if (!stored) co_return std::nullopt;
  co_return stored->commandKey;
}

// Hands out the row as filed, with its payload still sealed.
QCoro::Task<std::optional<SubmissionRecoveryRecord>> SubmissionRecoveryStore::record(
    QString scopeKey) {
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> reading = journal_->read(scopeKey);
  std::optional<SubmissionRecoveryRecord> stored = co_await reading;
  co_return stored;
}

// Opens the record under the owner scope it carries itself, so unlike read it asks the caller for
// no identity.
QCoro::Task<std::optional<SubmissionRecoveryIntent>> SubmissionRecoveryStore::inspect(
    QString scopeKey) {
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> reading = journal_->read(scopeKey);
  std::optional<SubmissionRecoveryRecord> stored = co_await reading;
  if (!stored) co_return std::nullopt;
  const QString owner = stored->ownerScope;
  QCoro::Task<SubmissionRecoveryIntent> opening = open(*stored, owner);
  SubmissionRecoveryIntent intent = co_await opening;
  co_return intent;
}

// Replaces the body of a filed submission while its command key and draft stay. Unlike complete
// and refuse, it throws when there is no record, because there is nothing to revise.
QCoro::Task<> SubmissionRecoveryStore::revise(QString scopeKey, QString ownerHash,
                                              QString originalKey, QString requestSessionScope,
                                              nlohmann::ordered_json body) {
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> reading = journal_->read(scopeKey);
  std::optional<SubmissionRecoveryRecord> stored = co_await reading;
  if (!stored) throw PosStateError(QStringLiteral("Original submission unavailable"));
  const QString accepted = acceptedSubmissionRecoveryOwner(*stored, ownerHash, requestSessionScope);
  if (stored->commandKey != originalKey)
    throw PosStateError(QStringLiteral("Another original submission requires recovery"));
  // The old envelope has to be opened because its draft goes into the new one.
  QCoro::Task<SubmissionRecoveryIntent> opening = open(*stored, accepted);
  const SubmissionRecoveryIntent intent = co_await opening;
  // An ordered object keeps the order of insertion, so the text has the same shape as the one
  // prepare writes: version, payload, draft.
  nlohmann::ordered_json envelope;
  envelope["version"] = 1;
  envelope["payload"] = body;
  envelope["draft"] = nlohmann::ordered_json::parse(intent.draftJson);
  const std::string plain = posCompactJson(envelope);
  // The same limit as in prepare, checked before sealing, so that a body that is too large leaves
  // the stored submission as it was.
  if (plain.size() > static_cast<size_t>(kMaxPlainEnvelopeBytes))
    throw PosFormatError(QStringLiteral("Invalid original submission size/scope"));
  QStringList chunkRecord = submissionChunkRecord(*stored);
  QByteArray plainBytes = QByteArray::fromStdString(plain);
  QCoro::Task<std::vector<SealedRecoveryPayload>> sealing =
      sealRecoveryChunks(cipher_, plainBytes, chunkRecord);
  std::vector<SealedRecoveryPayload> chunks = co_await sealing;
  const std::vector<SealedRecoveryPayload> old =
      parseRecoveryChunkedEnvelope(stored->sealedPayload, submissionEnvelopeTexts());
  // Swaps the text only while the row still holds the payload read at the start, so a concurrent
  // revision is not overwritten.
  QCoro::Task<bool> resealing = journal_->reseal(*stored, recoveryChunkedEnvelopeText(chunks));
  const bool changed = co_await resealing;
  if (!changed) {
    // Another writer changed the row first; the keys just made are never used.
    QCoro::Task<> forgetting = forgetRecoveryChunks(cipher_, chunks);
    co_await forgetting;
    throw PosStateError(QStringLiteral("Original submission changed before completion"));
  }
  // The row names the new chunks by now, so the old ones can go. Had they gone before the swap, a
  // failed reseal would have left a row that cannot be opened.
  QCoro::Task<> forgetting = forgetRecoveryChunks(cipher_, old);
  co_await forgetting;
}

// Moves a refused submission out of its scope, which frees the scope for the next one. The sealed
// payload is kept under a digest key together with the time, status, code and cashier of the
// refusal.
QCoro::Task<> SubmissionRecoveryStore::refuse(QString scopeKey, QString ownerHash,
                                              QString originalKey, QString requestSessionScope,
                                              SubmissionRecoveryRefusal refusal) {
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> reading = journal_->read(scopeKey);
  std::optional<SubmissionRecoveryRecord> stored = co_await reading;
  if (!stored) co_return;
  const QString accepted = acceptedSubmissionRecoveryOwner(*stored, ownerHash, requestSessionScope);
  if (accepted != stored->ownerScope || stored->commandKey != originalKey)
    throw PosStateError(QStringLiteral("Original submission completion conflict"));
  // A refused key may be prepared and refused again: its sealed envelope differs every time.
  const nlohmann::ordered_json keyParts = nlohmann::ordered_json::array(
      {"refused", toUtf8String(stored->scopeKey), toUtf8String(stored->commandKey),
       toUtf8String(stored->sealedPayload)});
  nlohmann::ordered_json wrapped;
  // Written in UTC, so the time reads the same whatever zone the terminal is set to.
  wrapped["refused_at"] = toUtf8String(posFormatIso8601(refusal.refusedAt.toUTC()));
  wrapped["status"] = refusal.status;
  wrapped["code"] = toUtf8String(refusal.code);
  wrapped["cashier_staff_no"] = toUtf8String(refusal.cashierStaffNo);
  QCoro::Task<bool> refiling =
      journal_->refile(*stored, refiledSubmission(*stored, keyParts, std::move(wrapped)));
  const bool moved = co_await refiling;
  if (!moved) throw PosStateError(QStringLiteral("Original submission changed before completion"));
}

// Takes no owner hash, so a record of any identity can be moved aside; the manager's and the
// cashier's staff numbers are filed with it. False means either that no record was there or that
// the row changed between reading and moving.
QCoro::Task<bool> SubmissionRecoveryStore::abandon(QString scopeKey, QString managerStaffNo,
                                                   QString cashierStaffNo, QDateTime abandonedAt) {
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> reading = journal_->read(scopeKey);
  std::optional<SubmissionRecoveryRecord> stored = co_await reading;
  if (!stored) co_return false;
  // The payload is left out here, unlike in refuse: scope "s" and command "k" give the digest of
  // ["abandoned","s","k"] every time. A second abandonment of that pair meets the row already
  // filed, and the journal's plain insert fails.
  nlohmann::ordered_json keyParts = nlohmann::ordered_json::array(
      {"abandoned", toUtf8String(stored->scopeKey), toUtf8String(stored->commandKey)});
  nlohmann::ordered_json wrapped;
  wrapped["abandoned_at"] = toUtf8String(posFormatIso8601(abandonedAt.toUTC()));
  wrapped["manager_staff_no"] = toUtf8String(managerStaffNo);
  wrapped["cashier_staff_no"] = toUtf8String(cashierStaffNo);
  QCoro::Task<bool> refiling =
      journal_->refile(*stored, refiledSubmission(*stored, keyParts, std::move(wrapped)));
  const bool moved = co_await refiling;
  co_return moved;
}

// Each call builds a new store. A store keeps nothing between calls but its journal and cipher, so
// several of them work on the same rows of the database.
std::shared_ptr<SubmissionRecoveryStore> submissionRecoveryStoreProvider() {
  return std::make_shared<SubmissionRecoveryStore>(
      std::make_shared<SqlSubmissionRecoveryJournal>(posLocalDatabaseProvider()),
      openRecoveryCipher());
}

// Turns a record back into its intent, once the caller has settled which owner scope it accepts.
// The record is taken by value, so the coroutine keeps its own copy across the await.
QCoro::Task<SubmissionRecoveryIntent> SubmissionRecoveryStore::open(SubmissionRecoveryRecord record,
                                                                    QString acceptedOwner) {
  if (record.ownerScope != acceptedOwner) {
    throw PosStateError(QStringLiteral("Original submission belongs to another session"));
  }
  std::vector<SealedRecoveryPayload> chunks =
      parseRecoveryChunkedEnvelope(record.sealedPayload, submissionEnvelopeTexts());
  // Rebuilt from the row's own fields, so the chunks are opened with the scope, owner and command
  // key the row shows now.
  QStringList chunkRecord = submissionChunkRecord(record);
  RecoveryEnvelopeTexts texts = submissionEnvelopeTexts();
  const QByteArray plain = co_await openRecoveryChunks(cipher_, chunks, chunkRecord, texts);
  co_return submissionRecoveryIntentOf(record, plain);
}

namespace {

// Accepts only an envelope of the shape prepare and revise write; all else throws PosFormatError
// and no part of it is returned.
SubmissionRecoveryIntent submissionRecoveryIntentOf(const SubmissionRecoveryRecord& record,
                                                    const QByteArray& plain) {
  const auto decoded = posParseJson(plain);
  if (!decoded || !decoded->is_object()) {
    throw PosFormatError(QStringLiteral("Unsupported original submission"));
  }
  const auto version = decoded->find("version");
  // The type is tested before the value is read, so 1.0 and "1" are refused as well as 2.
  if (version == decoded->end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
    throw PosFormatError(QStringLiteral("Unsupported original submission"));
  }
  const auto payload = decoded->find("payload");
  const auto draft = decoded->find("draft");
  // Each iterator is compared with the end before it is used, so a missing member is refused
  // without being read.
  if (payload == decoded->end() || !payload->is_object() || draft == decoded->end() ||
      !draft->is_object()) {
    throw PosFormatError(QStringLiteral("Unsupported original submission"));
  }
  // The command key comes from the row, as the envelope holds none. Body and draft are dumped
  // again in compact form, the form in which prepare compares them.
  return SubmissionRecoveryIntent{record.commandKey, posCompactJson(*payload),
                                  posCompactJson(*draft)};
}

}  // namespace

}  // namespace pos
