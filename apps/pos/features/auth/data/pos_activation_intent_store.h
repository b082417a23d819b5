// The two secure-store entries that keep the pairing and the activation intent. They do no
// locking: callers reach them only inside the activation lock and the identity write chain.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/domain/pos_activation_intent.h"

namespace pos {

class POSSecretStore;

inline constexpr char kPosPairingIntentKey[] = "quorvane.pos.secure.pairing_intent_v1";
inline constexpr char kPosActivationIntentKey[] = "quorvane.pos.secure.activation_intent_v1";

class POSPairingIntentStore {
 public:
  explicit POSPairingIntentStore(std::shared_ptr<POSSecretStore> secrets);

  QCoro::Task<std::optional<POSPairingIntent>> read();
  // The intent to use: a stored matching one wins (its key, version and progress); throws
  // POSActivationPending / POSPairingPending when an unresolved other request blocks.
  QCoro::Task<POSPairingIntent> prepare(POSPairingIntent intent);
  // Throws PosStateError "Pairing ownership changed" unless the stored intent is this one.
  QCoro::Task<> setProgress(POSPairingIntent intent, POSActivationProgress progress);

 private:
  QCoro::Task<> save(POSPairingIntent intent);
  std::shared_ptr<POSSecretStore> secrets_;
};

class POSActivationIntentStore {
 public:
  explicit POSActivationIntentStore(std::shared_ptr<POSSecretStore> secrets);

  QCoro::Task<std::optional<POSActivationIntent>> read();
  QCoro::Task<POSActivationIntent> prepare(POSActivationIntent intent);
  QCoro::Task<> setProgress(POSActivationIntent intent, POSActivationProgress progress);

 private:
  QCoro::Task<> save(POSActivationIntent intent);
  std::shared_ptr<POSSecretStore> secrets_;
};

}  // namespace pos
