/*
 * Cuts a record's bytes into base64 pieces, seals them in one batch through a RecoveryCipher, and
 * writes or reads the JSON envelope that holds the sealed chunks. Sealing and opening both build
 * their associated data with recoveryChunkAssociatedData, so record fields, index and count must
 * come out the same on both sides. A reader calls parseRecoveryChunkedEnvelope first, which checks
 * structure, and then openRecoveryChunks, which decrypts and joins the pieces in list order.
 * Nothing is kept between calls; the keys stay behind the cipher until forgetRecoveryChunks asks
 * for their removal.
 */
#include "apps/pos/shared/security/recovery_chunked_envelope.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"

#include <nlohmann/json.hpp>

namespace pos {

namespace {

// The JSON library takes UTF-8 in std::string; passing the length keeps a text with an embedded
// null whole.
std::string chunkUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Throws the library's type error on anything but a string, so the parser checks is_string()
// first.
QString chunkText(const nlohmann::ordered_json& value) {
  return QString::fromStdString(value.get<std::string>());
}

}  // namespace

// Upper-case digits fail too: the text has to be in the form the cipher generates, not merely
// valid hexadecimal.
bool isRecoveryKeyReference(const QString& text) {
  if (text.size() != 64) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
  }
  return true;
}

// With the default limits, 13000 bytes give pieces of 6000, 6000 and 1000 bytes, so texts of 8000,
// 8000 and 1336 characters. Empty input gives an empty list. pieceBytes must be positive, since
// the loop advances by it.
QStringList recoveryChunkPieces(const QByteArray& plain, const RecoveryChunkLimits& limits) {
  QStringList pieces;
  for (qsizetype at = 0; at < plain.size(); at += limits.pieceBytes) {
    pieces.append(QString::fromLatin1(plain.mid(at, limits.pieceBytes).toBase64()));
  }
  return pieces;
}

// For the fields "a" and "b", index 0 of 3 gives ["a","b",0,3]. Quoting keeps the field borders
// distinct, so "ab","c" and "a","bc" differ. Any change to this text makes chunks sealed earlier
// fail to open.
QString recoveryChunkAssociatedData(const QStringList& record, int index, int count) {
  auto array = nlohmann::ordered_json::array();
  for (const QString& field : record) array.push_back(chunkUtf8(field));
  array.push_back(index);
  array.push_back(count);
  return QString::fromStdString(posCompactJson(array));
}

namespace {

// Printable ASCII but the quote and the backslash: the JSON writer puts such a text between
// quotes as it is. Key references, nonces and ciphertexts (hexadecimal, base64) are all so.
bool chunkWrittenAsIs(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\') return false;
  }
  return true;
}

// The ordered JSON type keeps insertion order, so the fields stand in the same order as in the
// directly written text.
QString chunkedEnvelopeThroughLibrary(const std::vector<SealedRecoveryPayload>& chunks) {
  auto list = nlohmann::ordered_json::array();
  for (const SealedRecoveryPayload& chunk : chunks) {
    nlohmann::ordered_json entry;
    entry["key"] = chunkUtf8(chunk.keyReference());
    entry["nonce"] = chunkUtf8(chunk.nonce());
    entry["ciphertext"] = chunkUtf8(chunk.ciphertext());
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json envelope;
  envelope["version"] = 1;
  envelope["chunks"] = std::move(list);
  return QString::fromStdString(posCompactJson(envelope));
}

}  // namespace

QString recoveryChunkedEnvelopeText(const std::vector<SealedRecoveryPayload>& chunks) {
  // Written directly, the same text as the library's compact dump: dumping checks every
  // character of some 100 KB of ciphertext for escaping, a millisecond of a large record.
  qsizetype size = 32;
  for (const SealedRecoveryPayload& chunk : chunks) {
    // One text that needs escaping sends the whole envelope through the library, so the two ways
    // of writing never mix in one result.
    if (!chunkWrittenAsIs(chunk.keyReference()) || !chunkWrittenAsIs(chunk.nonce()) ||
        !chunkWrittenAsIs(chunk.ciphertext()))
      return chunkedEnvelopeThroughLibrary(chunks);
    // The fixed text around one chunk is 37 characters plus a comma, within the 48 allowed; the
    // outer frame takes 25 of the 32. The reserved space is therefore enough for the appends
    // below.
    size += 48 + chunk.keyReference().size() + chunk.nonce().size() + chunk.ciphertext().size();
  }
  QString text;
  text.reserve(size);
  text += QLatin1String(R"({"version":1,"chunks":[)");
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) text += QLatin1Char(',');
    text += QLatin1String(R"({"key":")");
    text += chunks[i].keyReference();
    text += QLatin1String(R"(","nonce":")");
    text += chunks[i].nonce();
    text += QLatin1String(R"(","ciphertext":")");
    text += chunks[i].ciphertext();
    text += QLatin1String(R"("})");
  }
  text += QLatin1String("]}");
  return text;
}

std::vector<SealedRecoveryPayload> parseRecoveryChunkedEnvelope(const QString& text,
                                                                const RecoveryEnvelopeTexts& texts,
                                                                const RecoveryChunkLimits& limits) {
  // The default limits fit together: 131072 bytes make 22 pieces, and a full chunk takes about
  // 10,800 characters, so the largest envelope is near 238,000 of the 280,000 allowed.
  if (text.size() > limits.maxEnvelopeChars) throw PosFormatError(texts.envelopeTooLarge);
  const auto parsed = posParseJson(text.toUtf8());
  if (!parsed || !parsed->is_object()) throw PosFormatError(texts.unsupportedEnvelope);
  const auto version = parsed->find("version");
  const auto list = parsed->find("chunks");
  // The order matters: each iterator is compared with end() before it is used, and the type is
  // known before the value or size is read. A version written as "1" or 1.0 is refused, because it
  // is not a JSON integer.
  if (version == parsed->end() || !version->is_number_integer() || version->get<int64_t>() != 1 ||
      list == parsed->end() || !list->is_array() || list->empty() ||
      list->size() > static_cast<size_t>(limits.maxChunks)) {
    throw PosFormatError(texts.unsupportedEnvelope);
  }
  std::vector<SealedRecoveryPayload> chunks;
  for (const auto& entry : *list) {
    if (!entry.is_object()) throw PosFormatError(texts.unsupportedEnvelope);
    const auto key = entry.find("key");
    const auto nonce = entry.find("nonce");
    const auto ciphertext = entry.find("ciphertext");
    if (key == entry.end() || !key->is_string() || nonce == entry.end() || !nonce->is_string() ||
        ciphertext == entry.end() || !ciphertext->is_string()) {
      throw PosFormatError(texts.unsupportedEnvelope);
    }
    // Only the presence and type of the three fields are settled here. The form of the reference
    // and the base64 are left to the cipher, and extra fields are ignored.
    chunks.emplace_back(chunkText(*key), chunkText(*nonce), chunkText(*ciphertext));
  }
  return chunks;
}

QCoro::Task<std::vector<SealedRecoveryPayload>> sealRecoveryChunks(
    std::shared_ptr<RecoveryCipher> cipher, QByteArray plain, QStringList record,
    RecoveryChunkLimits limits) {
  const QStringList pieces = recoveryChunkPieces(plain, limits);
  const int count = static_cast<int>(pieces.size());
  // All chunks in one seal of the cipher: their keys go to the store in one write. A failed
  // seal leaves no key behind.
  QList<QPair<QString, QString>> items;
  // Each item pairs a piece with its own associated data; positions start at 0, and every chunk
  // carries the total.
  for (int index = 0; index < count; ++index)
    items.append({pieces.at(index), recoveryChunkAssociatedData(record, index, count)});
  QCoro::Task<std::vector<SealedRecoveryPayload>> sealing = cipher->sealAll(std::move(items));
  std::vector<SealedRecoveryPayload> sealed = co_await sealing;
  co_return sealed;
}

QCoro::Task<QByteArray> openRecoveryChunks(std::shared_ptr<RecoveryCipher> cipher,
                                           std::vector<SealedRecoveryPayload> chunks,
                                           QStringList record, RecoveryEnvelopeTexts texts,
                                           RecoveryChunkLimits limits) {
  // The count comes from the chunks handed in, not from a stored number. If one of three is
  // missing, the other two are opened with count 2 although they were sealed with 3, so neither
  // authenticates.
  const int count = static_cast<int>(chunks.size());
  QStringList associated;
  for (int index = 0; index < count; ++index)
    associated.append(recoveryChunkAssociatedData(record, index, count));
  // The keys are read from the store once; the chunks are then taken in order, so the first
  // fault in order is the one reported.
  QCoro::Task<std::vector<RecoveryCipher::Opened>> opening =
      cipher->openAll(std::move(chunks), std::move(associated));
  std::vector<RecoveryCipher::Opened> opened = co_await opening;
  QByteArray plain;
  for (RecoveryCipher::Opened& piece : opened) {
    // A cipher may stop at its first failure and leave later entries without text or error.
    // Rethrowing here, in order, keeps such an empty entry from being taken for a piece.
    if (piece.error) std::rethrow_exception(piece.error);
    // Each piece was encoded on its own and may end in padding, so the pieces are decoded one at a
    // time and joined as bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        piece.plaintext.toLatin1(),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw PosFormatError(texts.unsupportedEnvelope);
    plain.append(*decoded);
    // Checked after each piece, so the buffer passes the limit by at most one piece before the
    // call gives up; exactly the limit is accepted.
    if (plain.size() > limits.maxPlainBytes) throw PosFormatError(texts.plainTooLarge);
  }
  co_return plain;
}

QCoro::Task<> forgetRecoveryChunks(std::shared_ptr<RecoveryCipher> cipher,
                                   std::vector<SealedRecoveryPayload> chunks) {
  // NativeRecoveryCipher::forgetAll refuses a whole batch for one malformed reference, so those
  // are left out beforehand.
  QStringList references;
  for (const SealedRecoveryPayload& chunk : chunks)
    if (isRecoveryKeyReference(chunk.keyReference())) references.append(chunk.keyReference());
  if (references.isEmpty()) co_return;
  // co_await is not allowed inside a catch handler, so the outcome is carried out in this flag and
  // the fallback runs after the try block.
  bool forgotten = false;
  try {
    QCoro::Task<> forgetting = cipher->forgetAll(references);
    co_await forgetting;
    forgotten = true;
  } catch (...) {
  }
  if (forgotten) co_return;
  // One by one, so that a key that cannot go does not keep the others.
  for (const QString& reference : references) {
    try {
      QCoro::Task<> forgetting = cipher->forget(reference);
      co_await forgetting;
    } catch (...) {
      // A key left behind is unused; the next chunk's key still goes.
    }
  }
}

}  // namespace pos
