// The secure store as one sealed file in the application-support folder (owner only).
// Linux: AES-256-GCM under a file key kept in the desktop keyring when one answers, else in
// an owner-only key file in the user's configuration folder, moved into the keyring at the
// first start on which one answers. Windows: the file is protected with the data-protection
// interface of the user's account.
#pragma once

#include <QObject>
#include <chrono>
#include <memory>

#include "apps/pos/shared/security/pos_secure_store.h"
#include "apps/pos/shared/security/pos_secure_store_keyring.h"

namespace pos {

class PosFileSecureStore : public QObject, public PosSecureStore {
  Q_OBJECT
 public:
  struct Options {
    QString storePath;  // the sealed file
    QString keyPath;    // the fallback key file (Linux)
    // Where the key lives when it answers; none: the key file alone.
    std::shared_ptr<PosSecureStoreKeyring> keyring;
    // How long a start waits while another process decides the key.
    std::chrono::milliseconds keyLockTimeout{15000};
  };

  explicit PosFileSecureStore(Options options);
  ~PosFileSecureStore() override;

  // The terminal's store: "secure_store.bin" in the application-support folder, its key in
  // the desktop keyring (service "quorvane_pos", 2 s to answer) or in the key file
  // "secure_store.key" in the configuration folder. Throws PosStateError without folders.
  static std::shared_ptr<PosFileSecureStore> open();
  static Options defaultOptions();

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<bool> containsKey(QString key) override;
  PosSecureStoreKeyLocation keyLocation() const override { return keyLocation_; }
  QCoro::Task<> writeAll(PosSecureStoreEntries entries) override;
  QCoro::Task<QList<std::optional<QString>>> readAll(QStringList keys) override;
  QCoro::Task<> removeAll(QStringList keys) override;

  const Options& options() const { return options_; }

 Q_SIGNALS:
  void keyLoadFinished();

 private:
  QCoro::Task<> ensureKey();
  QCoro::Task<> loadKey();
  // Entries set (a value) or removed (none) in one save of the file, then read back.
  void change(const QList<QPair<QString, std::optional<QString>>>& changes);

  Options options_;
  QByteArray key_;
  PosSecureStoreKeyLocation keyLocation_ = PosSecureStoreKeyLocation::unknown;
  bool keyLoading_ = false;
};

// The process-wide store, made on first use.
std::shared_ptr<PosSecureStore> posSecureStoreProvider();

}  // namespace pos
