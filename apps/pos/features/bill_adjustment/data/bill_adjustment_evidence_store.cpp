/*
 * Puts a sealed copy of each new command beside its journal row and opens that copy again when a
 * stored command is handed back. In prepare the command is serialized, sealed, packed into a text
 * envelope and passed to the SQL journal, which decides which command stands. acknowledge runs the
 * other way: the journal closes the row and yields its envelope, and the key named there is then
 * dropped. A key is dropped after the journal has settled the row, so an unresolved row does not
 * lose the key to its own backup.
 */
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_evidence_store.h"

#include <QRegularExpression>
#include <exception>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

// Fixed and not secret: it only keeps a backup from opening as another kind of record.
const char* const kAdjustmentBackupPurpose = "quorvane.bill-adjustment.backup.v1\n";

[[noreturn]] void invalidEnvelope() {
  throw PosFormatError(QStringLiteral("Invalid adjustment backup envelope"));
}

// A state error, unlike the format error above: the backup opened and parsed, but it describes
// another adjustment than the row it came with.
[[noreturn]] void backupMismatch() {
  throw PosStateError(QStringLiteral("Original adjustment backup mismatch"));
}

}  // namespace

// The ordered object keeps the fields in insertion order, so one payload gives one text. prepare
// relies on this when it compares whole envelopes to see whether its own backup was stored.
QString billAdjustmentEnvelopeText(const SealedRecoveryPayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = 1;
  out["key"] = toUtf8String(payload.keyReference());
  out["nonce"] = toUtf8String(payload.nonce());
  out["ciphertext"] = toUtf8String(payload.ciphertext());
  out["digest"] = toUtf8String(checkoutSha256Hex(payload.ciphertext()));
  return fromUtf8String(posCompactJson(out));
}

SealedRecoveryPayload readBillAdjustmentEnvelope(const QString& text) {
  // Anchored, so the whole reference must be 64 lower-case hex characters; a longer text that
  // merely contains such a run does not match.
  static const QRegularExpression reference(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
  // The size is tested before parsing, so an oversized text never reaches the JSON parser.
  if (text.isEmpty() || text.size() > BillAdjustmentCommand::kMaxSealedRecovery) invalidEnvelope();
  const auto json = posParseJson(text.toUtf8());
  if (!json) throw PosFormatError(QStringLiteral("Adjustment backup envelope is not JSON"));
  // Exactly five members, together with the five required reads below, leaves no room for an
  // unknown extra field.
  if (!json->is_object() || json->size() != 5) invalidEnvelope();
  if (!checkoutStrictInteger(*json, "version", 1, 1)) invalidEnvelope();
  const auto key = checkoutStrictText(*json, "key");
  const auto nonce = checkoutStrictText(*json, "nonce");
  const auto ciphertext = checkoutStrictText(*json, "ciphertext");
  const auto digest = checkoutStrictText(*json, "digest");
  if (!key || !reference.match(*key).hasMatch() || !nonce || !ciphertext || !digest)
    invalidEnvelope();
  // Damaged ciphertext is refused here, before a key is looked up or the cipher runs.
  if (checkoutSha256Hex(*ciphertext) != *digest) invalidEnvelope();
  return SealedRecoveryPayload(*key, *nonce, *ciphertext);
}

// Sealing and opening must pass the same text. For scope "s" and key "k" it is the tag line, then
// "s", a line feed and "k"; changing this form would no longer match what stored backups were
// sealed with.
QString billAdjustmentBackupAssociatedData(const QString& scopeKey, const QString& commandKey) {
  return QString::fromLatin1(kAdjustmentBackupPurpose) + scopeKey + QLatin1Char('\n') + commandKey;
}

BillAdjustmentEvidenceStore::BillAdjustmentEvidenceStore(
    std::shared_ptr<SqlBillAdjustmentCommandJournal> journal,
    std::shared_ptr<RecoveryCipher> cipher)
    : journal_(std::move(journal)), cipher_(std::move(cipher)) {
  // Both pointers are used without a check in the other methods, so null is refused at
  // construction.
  if (!journal_ || !cipher_)
    throw PosArgumentError(QStringLiteral("The evidence store needs its journal and cipher"));
}

// The parameters are taken by value because they must live in the coroutine frame across the
// awaits; a reference could outlive the caller's string.
QCoro::Task<BillAdjustmentCommand> BillAdjustmentEvidenceStore::open(QString scopeKey,
                                                                     QString commandKey,
                                                                     QString envelope) {
  const SealedRecoveryPayload payload = readBillAdjustmentEnvelope(envelope);
  const QString associated = billAdjustmentBackupAssociatedData(scopeKey, commandKey);
  QCoro::Task<QString> opening = cipher_->open(payload, associated);
  const QString plain = co_await opening;
  const auto json = posParseJson(plain.toUtf8());
  if (!json || !json->is_object())
    throw PosFormatError(QStringLiteral("Invalid adjustment backup"));
  const BillAdjustmentCommand sealed = BillAdjustmentCommand::fromJson(*json);
  // The scope and key inside the sealed command must agree with the ones asked for, not just with
  // the associated data.
  if (sealed.scopeKey() != scopeKey || sealed.idempotencyKey() != commandKey)
    throw PosFormatError(QStringLiteral("Adjustment backup scope mismatch"));
  // The sealed JSON was made before its envelope existed, so the envelope is attached here. The
  // journal's restore compares it with the row's sealed recovery.
  co_return sealed.withSealedRecovery(envelope);
}

// A command without a backup passes unchecked. Otherwise a failure to open it propagates just like
// a mismatch, so the caller gets an error instead of the command.
QCoro::Task<> BillAdjustmentEvidenceStore::checkSavedBackup(BillAdjustmentCommand command) {
  if (command.sealedRecovery().isEmpty()) co_return;
  QCoro::Task<BillAdjustmentCommand> opening =
      open(command.scopeKey(), command.idempotencyKey(), command.sealedRecovery());
  const BillAdjustmentCommand opened = co_await opening;
  if (!sameBillAdjustmentIntent(opened, command)) backupMismatch();
}

// Swallows every failure: by now the row is settled, or a journal error is waiting to be rethrown
// and must not be replaced by a vault error.
QCoro::Task<> BillAdjustmentEvidenceStore::forget(QString keyReference) {
  try {
    QCoro::Task<> forgetting = cipher_->forget(keyReference);
    co_await forgetting;
  } catch (...) {
    // An orphan key in the vault refers to nothing; the journal stays right.
  }
}

QCoro::Task<BillAdjustmentCommand> BillAdjustmentEvidenceStore::prepare(
    BillAdjustmentCommand command) {
  validateBillAdjustmentCommand(command);
  auto journal = journal_;
  // An already sealed command keeps its envelope. It is checked before it is stored, and the
  // standing command is checked as well, since the journal may return a different one.
  if (!command.sealedRecovery().isEmpty()) {
    QCoro::Task<> checking = checkSavedBackup(command);
    co_await checking;
    QCoro::Task<BillAdjustmentCommand> preparing = journal->prepare(command);
    const BillAdjustmentCommand standing = co_await preparing;
    QCoro::Task<> verifying = checkSavedBackup(standing);
    co_await verifying;
    co_return standing;
  }
  const QString plain = fromUtf8String(command.toCompactJson());
  const QString associated =
      billAdjustmentBackupAssociatedData(command.scopeKey(), command.idempotencyKey());
  QCoro::Task<SealedRecoveryPayload> sealing = cipher_->seal(plain, associated);
  const SealedRecoveryPayload payload = co_await sealing;
  const QString envelope = billAdjustmentEnvelopeText(payload);
  const BillAdjustmentCommand sealed = command.withSealedRecovery(envelope);
  std::optional<BillAdjustmentCommand> standing;
  // co_await is not allowed inside a catch handler, so the exception is kept and the key is
  // dropped after the block.
  std::exception_ptr failure;
  try {
    QCoro::Task<BillAdjustmentCommand> preparing = journal->prepare(sealed);
    standing = co_await preparing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failed transaction wrote no row, so nothing refers to the fresh key.
    QCoro::Task<> dropping = forget(payload.keyReference());
    co_await dropping;
    std::rethrow_exception(failure);
  }
  // Another envelope means an earlier row stands: the same command from an earlier call, or one
  // already holding the order or bill. The fresh key is then unused and is dropped first, so it
  // goes even if the check of the standing backup throws.
  if (standing->sealedRecovery() != envelope) {
    QCoro::Task<> dropping = forget(payload.keyReference());
    co_await dropping;
    QCoro::Task<> verifying = checkSavedBackup(*standing);
    co_await verifying;
  }
  // A row holding the backup just sealed from this command needs no second open: its key was
  // read back before anything was encrypted with it.
  BillAdjustmentCommand result = *standing;
  co_return result;
}

QCoro::Task<std::optional<BillAdjustmentCommand>> BillAdjustmentEvidenceStore::findUnresolved(
    qint64 orderId, QString scopeKey, QList<qint64> targetBillIds) {
  auto journal = journal_;
  QCoro::Task<std::optional<BillAdjustmentCommand>> finding =
      journal->findUnresolved(orderId, scopeKey, targetBillIds);
  std::optional<BillAdjustmentCommand> found = co_await finding;
  // A backup that fails its check throws instead of giving an empty result, so a caller cannot
  // take a damaged command for no command.
  if (found) {
    QCoro::Task<> verifying = checkSavedBackup(*found);
    co_await verifying;
  }
  co_return found;
}

QCoro::Task<> BillAdjustmentEvidenceStore::acknowledge(QString scopeKey, QString commandKey) {
  auto journal = journal_;
  // The backup's key reference comes from the acknowledging transaction itself.
  QCoro::Task<std::optional<QString>> acknowledging =
      journal->acknowledgeTakingRecovery(scopeKey, commandKey);
  const std::optional<QString> sealed = co_await acknowledging;
  // Nothing means no row was acknowledged; an empty text means the row had no backup. Neither
  // leaves a key to drop.
  if (!sealed || sealed->isEmpty()) co_return;
  std::optional<QString> reference;
  // The row is already acknowledged at this point, so an unreadable envelope must not turn the
  // finished call into an error; its key is simply left in place.
  try {
    reference = readBillAdjustmentEnvelope(*sealed).keyReference();
  } catch (...) {
    reference.reset();
  }
  if (!reference) co_return;
  QCoro::Task<> dropping = forget(*reference);
  co_await dropping;
}

// No backup is opened here, so a row whose backup is damaged can still be listed.
QCoro::Task<BillAdjustmentInspection> BillAdjustmentEvidenceStore::inspectUnresolved(
    QString scopeHash) {
  auto journal = journal_;
  QCoro::Task<BillAdjustmentInspection> inspecting = journal->inspectUnresolved(scopeHash);
  BillAdjustmentInspection inspection = co_await inspecting;
  co_return inspection;
}

}  // namespace pos
