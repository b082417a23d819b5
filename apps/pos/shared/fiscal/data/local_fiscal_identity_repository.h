// The terminal's local fiscal identity: the database bound to one installation identity of the
// native core, and each pairing bound to the scope the service registered for it. Every reader
// sees what native store, rows and issuer journal agree on, or FiscalIdentityRecoveryRequired;
// nothing here repairs a disagreement.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"
#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"

namespace pos {

class BinaryMessenger;
class FiscalHandoverGate;
class LocalFiscalIssuerTransitionRepository;
class POSLocalDatabase;
class PosSqlConnection;
class PosTransaction;

// True while the command that started a long fiscal operation is still current.
using FiscalSessionCheck = std::function<bool()>;

inline constexpr const char* kFiscalSetupSessionChangedText = "Fiscal setup session changed";

class LocalFiscalIdentityRepository {
 public:
  // `messenger` carries the native core's channel; none on this build, so every identity read
  // fails with "Android fiscal installation identity required". PosArgumentError "Fiscal binding
  // reader must share the owning database" when `issuerBindings` works on another database.
  LocalFiscalIdentityRepository(
      std::shared_ptr<POSLocalDatabase> database, BinaryMessenger* messenger,
      std::shared_ptr<LocalFiscalIssuerTransitionRepository> issuerBindings = nullptr);

  const std::shared_ptr<POSLocalDatabase>& database() const { return database_; }
  // The issuer journal bindings are resolved through; none for the plain repository.
  const std::shared_ptr<LocalFiscalIssuerTransitionRepository>& issuerBindings() const {
    return issuerBindings_;
  }

  // Every operation given a transaction runs its statements in it.

  // The installation identity, "prepared" or "confirmed", or none.
  QCoro::Task<std::optional<NativeFiscalIdentity>> read(PosTransaction* transaction = nullptr);
  // The confirmed installation identity, made when the terminal has none. A session that ends
  // fails with PosStateError "Fiscal setup session changed" and keeps no row.
  QCoro::Task<NativeFiscalIdentity> initialize(FiscalSessionCheck session);
  // The scope stored for the pairing, or none.
  QCoro::Task<std::optional<RegisteredFiscalScope>> originalBinding(
      FiscalPairingContext pairing, PosTransaction* transaction = nullptr);
  // The scope current for the pairing after its confirmed changes of issuer, or none.
  QCoro::Task<std::optional<RegisteredFiscalScope>> binding(FiscalPairingContext pairing,
                                                            PosTransaction* transaction = nullptr);
  // Stores the registered scope for the pairing, or refreshes its status and last sequence.
  QCoro::Task<void> bind(FiscalPairingContext pairing, RegisteredFiscalScope registered,
                         FiscalSessionCheck session, PosTransaction* transaction = nullptr);
  // The identity the pairing issues under: the current binding's generation, confirmed, or the
  // installation identity without a binding.
  QCoro::Task<std::optional<NativeFiscalIdentity>> activeIdentity(
      FiscalPairingContext pairing, PosTransaction* transaction = nullptr);

 private:
  struct LocalIdentityRead {
    std::optional<NativeFiscalIdentity> identity;
    bool hasRow = false;
  };

  QCoro::Task<LocalIdentityRead> readWithRow(PosTransaction* transaction);
  QCoro::Task<bool> hasHistory(PosTransaction* transaction);
  QCoro::Task<NativeFiscalIdentity> initializeIn(PosTransaction& transaction,
                                                 FiscalSessionCheck session);
  QCoro::Task<void> bindIn(PosTransaction& transaction, FiscalPairingContext pairing,
                           RegisteredFiscalScope registered, FiscalSessionCheck session);

  std::shared_ptr<POSLocalDatabase> database_;
  AndroidFiscalIdentityStore store_;
  std::shared_ptr<LocalFiscalIssuerTransitionRepository> issuerBindings_;
};

// The repository every caller uses: a plain one, the issuer journal over it, and one over the
// database that resolves bindings through that journal. `handover` defaults to the handover
// journal of the database.
std::shared_ptr<LocalFiscalIdentityRepository> createAndroidFiscalIdentityRepository(
    std::shared_ptr<POSLocalDatabase> database, BinaryMessenger* messenger = nullptr,
    std::shared_ptr<FiscalHandoverGate> handover = nullptr);

// The current pairing, or none.
using FiscalPairingReader = std::function<QCoro::Task<std::optional<FiscalPairingContext>>()>;

// The identity a pairing issues under, as an identity store: the active identity of the pairing
// the reader gives, or the installation identity without one. A pairing that changes while the
// identity is read is FiscalIdentityRecoveryRequired.
class FiscalActiveIdentityReader final : public FiscalNativeIdentityStore {
 public:
  FiscalActiveIdentityReader(std::shared_ptr<LocalFiscalIdentityRepository> repository,
                             FiscalPairingReader pairing);

  QCoro::Task<std::optional<NativeFiscalIdentity>> read() override;

 private:
  std::shared_ptr<LocalFiscalIdentityRepository> repository_;
  FiscalPairingReader pairing_;
};

}  // namespace pos
