// Where the secure store's file key lives when a keyring answers, behind one small interface
// (the desktop keyring in the terminal, a double in the tests).
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

namespace pos {

// A keyring's answer to a read: the key, "no such entry" (the keyring works), or no answer.
struct PosKeyringRead {
  enum class Kind { key, absent, unavailable };
  Kind kind = Kind::unavailable;
  QByteArray key;
};

class PosSecureStoreKeyring {
 public:
  virtual ~PosSecureStoreKeyring() = default;
  virtual QCoro::Task<PosKeyringRead> readKey() = 0;
  // True when the keyring took the key; false when it did not answer or refused.
  virtual QCoro::Task<bool> writeKey(QByteArray key) = 0;
};

// The desktop keyring (Secret Service or KWallet through QtKeychain), entry
// "secure-store-key" of `service`, never with a plain-text fallback. A keyring that does not
// answer within `timeout` counts as absent. Null where the platform has no keyring.
std::shared_ptr<PosSecureStoreKeyring> posDesktopKeyring(QString service,
                                                         std::chrono::milliseconds timeout);

}  // namespace pos
