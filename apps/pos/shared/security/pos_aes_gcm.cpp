/*
 * Seals and opens whole messages in memory through OpenSSL's EVP interface. Both directions take
 * the same path: check the sizes, set cipher and nonce length, set key and nonce, feed the
 * associated data, then the text, then handle the tag. One flag gathers the OpenSSL results, so a
 * failed step skips the rest and ends where the output is wiped and an exception thrown. Nothing
 * is remembered between calls, so the caller must bring a nonce not yet used with that key.
 */
#include "apps/pos/shared/security/pos_aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& data) {
  return reinterpret_cast<const unsigned char*>(data.constData());
}

Context newContext() {
  Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw PosStateError(QStringLiteral("Cipher unavailable"));
  return context;
}

// OpenSSL gets bare pointers and reads 32 key bytes and 12 nonce bytes whatever the arrays hold,
// so the lengths must be right before it is called.
void requireSizes(const QByteArray& key, const QByteArray& nonce) {
  if (key.size() != kAesKeyBytes || nonce.size() != kGcmNonceBytes)
    throw PosArgumentError(QStringLiteral("Invalid cipher key or nonce"));
}

}  // namespace

QByteArray posSecureRandomBytes(int count) {
  QByteArray out(count, Qt::Uninitialized);
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
    throw PosStateError(QStringLiteral("Secure random source unavailable"));
  return out;
}

QByteArray posAesGcmSeal(const QByteArray& key, const QByteArray& nonce,
                         const QByteArray& plaintext, const QByteArray& associatedData) {
  requireSizes(key, nonce);
  Context context = newContext();
  // GCM ciphertext is as long as the plaintext: 100 bytes become 116 with the tag, and an empty
  // plaintext gives the tag alone.
  QByteArray out(plaintext.size() + kGcmTagBytes, Qt::Uninitialized);
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  int length = 0;
  int total = 0;
  // The nonce is read at the length set for the chosen cipher, so these three calls must keep
  // their order.
  bool ok =
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
  // A null output pointer marks the input as associated data, which is authenticated but not
  // encrypted. It has to go in before the text, and its length is not counted in total.
  if (ok && !associatedData.isEmpty())
    ok = EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associatedData),
                           static_cast<int>(associatedData.size())) == 1;
  if (ok && !plaintext.isEmpty()) {
    ok = EVP_EncryptUpdate(context.get(), target, &length, bytes(plaintext),
                           static_cast<int>(plaintext.size())) == 1;
    total = length;
  }
  if (ok) {
    // GCM writes no further bytes here, but the tag can be fetched only after this call.
    ok = EVP_EncryptFinal_ex(context.get(), target + total, &length) == 1;
    total += length;
  }
  if (ok)
    ok =
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, target + total) == 1;
  if (!ok || total != plaintext.size()) {
    posWipe(out);
    throw PosStateError(QStringLiteral("Encryption failed"));
  }
  return out;
}

QByteArray posAesGcmOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed,
                         const QByteArray& associatedData) {
  requireSizes(key, nonce);
  if (sealed.size() < kGcmTagBytes) throw PosAuthenticationError();
  const qsizetype cipherLength = sealed.size() - kGcmTagBytes;
  QByteArray tag = sealed.right(kGcmTagBytes);
  Context context = newContext();
  QByteArray out(cipherLength, Qt::Uninitialized);
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  int length = 0;
  int total = 0;
  bool ok =
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
  if (ok && !associatedData.isEmpty())
    ok = EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData),
                           static_cast<int>(associatedData.size())) == 1;
  if (ok && cipherLength > 0) {
    ok = EVP_DecryptUpdate(context.get(), target, &length, bytes(sealed),
                           static_cast<int>(cipherLength)) == 1;
    total = length;
  }
  // The expected tag must be set before the final call, which does the comparison.
  if (ok)
    ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()) == 1;
  if (ok) {
    ok = EVP_DecryptFinal_ex(context.get(), target + total, &length) == 1;
    total += length;
  }
  // Until the final call succeeds, the decrypted bytes in out are unverified, so a failure wipes
  // them.
  if (!ok || total != cipherLength) {
    posWipe(out);
    throw PosAuthenticationError();
  }
  return out;
}

void posWipe(QByteArray& bytes) {
  // On a shared array data() would first make a private copy, and the overwrite would reach only
  // that copy.
  if (!bytes.isEmpty() && !bytes.isDetached()) {
    // Shared data belongs to another owner too; dropping our reference is all we may do.
    bytes.clear();
    return;
  }
  if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  bytes.clear();
}

void posWipe(QString& text) {
  // size() counts 16-bit units, so 10 units mean 20 bytes to overwrite. Shared text is only let
  // go.
  if (!text.isEmpty() && text.isDetached())
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
  text.clear();
}

}  // namespace pos
