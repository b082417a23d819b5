// A keyring double behind the secure store's keyring interface: the key lies in a file of the
// test's temporary folder, so that several processes share one keyring. It answers only while
// `answering`, and each call takes `delay`, which widens the window two starts can meet in.
#pragma once

#include <QCoroTimer>
#include <QFile>
#include <QSaveFile>

#include "apps/pos/shared/security/pos_secure_store_keyring.h"

namespace pos::test {

class FileKeyring : public PosSecureStoreKeyring {
 public:
  explicit FileKeyring(QString path, std::chrono::milliseconds delay = {})
      : path_(std::move(path)), delay_(delay) {}

  bool answering = true;
  int writes = 0;

  QCoro::Task<PosKeyringRead> readKey() override {
    co_await QCoro::sleepFor(delay_);
    if (!answering) co_return PosKeyringRead{};
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) co_return PosKeyringRead{PosKeyringRead::Kind::absent, {}};
    co_return PosKeyringRead{PosKeyringRead::Kind::key, QByteArray::fromBase64(file.readAll())};
  }

  QCoro::Task<bool> writeKey(QByteArray key) override {
    co_await QCoro::sleepFor(delay_);
    if (!answering) co_return false;
    ++writes;
    QSaveFile file(path_);
    co_return file.open(QIODevice::WriteOnly) && file.write(key.toBase64()) > 0 && file.commit();
  }

  QByteArray storedKey() const {
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? QByteArray::fromBase64(file.readAll()) : QByteArray();
  }

 private:
  QString path_;
  std::chrono::milliseconds delay_;
};

}  // namespace pos::test
