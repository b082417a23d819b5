// The session's view of the secure store: writes and deletes never fail here, the caller
// proves them by reading back; an existing value that cannot be read is an error.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace pos {

class PosSecureStore;

class POSSecretStore {
 public:
  virtual ~POSSecretStore() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  virtual QCoro::Task<> remove(QString key) = 0;
  // Nothing only when the key surely does not exist; throws PosStateError "Stored identity
  // credential could not be read" when it exists and its value could not be read.
  virtual QCoro::Task<std::optional<QString>> readIdentityCredential(QString key) = 0;
};

class SecurePOSSecretStore : public POSSecretStore {
 public:
  explicit SecurePOSSecretStore(std::shared_ptr<PosSecureStore> platform);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<std::optional<QString>> readIdentityCredential(QString key) override;

 private:
  std::shared_ptr<PosSecureStore> platform_;
};

// The process-wide instance over the terminal's secure store.
std::shared_ptr<POSSecretStore> posSecretStoreProvider();

}  // namespace pos
