// A sealed record larger than one recovery seal: the plain bytes are cut into pieces, each
// sealed under its own key with associated data naming the record, its position and the
// count, so a chunk moved, dropped or copied into another record fails to open.
#pragma once

#include "apps/pos/shared/security/recovery_cipher.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <vector>

namespace pos {

struct RecoveryChunkLimits {
  // Base64 of 6000 bytes is 8000 characters, inside the cipher's 8192-byte limit.
  int pieceBytes = 6000;
  int maxPlainBytes = 131072;
  int maxChunks = 22;
  int maxEnvelopeChars = 280000;
};

// The texts each kind of record reports its envelope faults with.
struct RecoveryEnvelopeTexts {
  QString envelopeTooLarge;     // sealed text over the character limit
  QString unsupportedEnvelope;  // not version 1, no chunks or too many, a malformed chunk
  QString plainTooLarge;        // gathered bytes over the limit while opening
};

// The standard base64 texts of consecutive pieces of `plain`, the last one shorter.
QStringList recoveryChunkPieces(const QByteArray& plain, const RecoveryChunkLimits& limits = {});

// Compact JSON of the record's own fields followed by the index and the count.
QString recoveryChunkAssociatedData(const QStringList& record, int index, int count);

// {"version":1,"chunks":[{"key","nonce","ciphertext"},...]}.
QString recoveryChunkedEnvelopeText(const std::vector<SealedRecoveryPayload>& chunks);

// Checks the length before parsing and the chunk count before anything is opened.
std::vector<SealedRecoveryPayload> parseRecoveryChunkedEnvelope(
    const QString& text, const RecoveryEnvelopeTexts& texts,
    const RecoveryChunkLimits& limits = {});

// Seals `plain` in chunks, each under its own key, all keys stored in one write of the secure
// store; when the seal fails no key is kept and the failure passes on.
QCoro::Task<std::vector<SealedRecoveryPayload>> sealRecoveryChunks(
    std::shared_ptr<RecoveryCipher> cipher, QByteArray plain, QStringList record,
    RecoveryChunkLimits limits = {});

// Opens the chunks in order, their keys read from the store once; cipher and vault errors pass
// through unchanged.
QCoro::Task<QByteArray> openRecoveryChunks(std::shared_ptr<RecoveryCipher> cipher,
                                           std::vector<SealedRecoveryPayload> chunks,
                                           QStringList record, RecoveryEnvelopeTexts texts,
                                           RecoveryChunkLimits limits = {});

// Deletes the key of every chunk whose reference is exactly 64 lower-case hexadecimal
// characters, in one change of the store (key by key when that fails); other references and
// failed deletions are skipped.
QCoro::Task<> forgetRecoveryChunks(std::shared_ptr<RecoveryCipher> cipher,
                                   std::vector<SealedRecoveryPayload> chunks);

bool isRecoveryKeyReference(const QString& text);

}  // namespace pos
