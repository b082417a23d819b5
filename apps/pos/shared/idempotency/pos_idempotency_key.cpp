/*
 * Joins a fixed prefix, the operation and fresh OpenSSL random bytes into one key.
 */
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

#include <openssl/rand.h>

#include <QByteArray>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

QString createPosIdempotencyKey(const QString& operation) {
  QByteArray bytes(16, Qt::Uninitialized);
  // The buffer starts uninitialised, so any result but 1 must stop here, before leftover memory
  // could become part of a key.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 16) != 1)
    throw PosStateError(QStringLiteral("Secure random source unavailable"));
  const QByteArray encoded =
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return QStringLiteral("pos-") + operation + QLatin1Char('-') + QString::fromLatin1(encoded);
}

}  // namespace pos
