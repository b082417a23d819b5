// AES-256-GCM, secure random bytes and buffer wiping over OpenSSL.
#pragma once

#include <QByteArray>
#include <QString>

namespace pos {

inline constexpr int kAesKeyBytes = 32;
inline constexpr int kGcmNonceBytes = 12;
inline constexpr int kGcmTagBytes = 16;

// Bytes from the system's secure random source; throws PosStateError when it fails.
QByteArray posSecureRandomBytes(int count);

// The ciphertext followed by the 16-byte tag.
QByteArray posAesGcmSeal(const QByteArray& key, const QByteArray& nonce,
                         const QByteArray& plaintext, const QByteArray& associatedData);

// Throws PosAuthenticationError for a wrong key, nonce, tag or associated data; nothing
// partial is returned.
QByteArray posAesGcmOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed,
                         const QByteArray& associatedData);

// Overwrites the buffer in place (not merely freeing it), then empties it.
void posWipe(QByteArray& bytes);
void posWipe(QString& text);

}  // namespace pos
