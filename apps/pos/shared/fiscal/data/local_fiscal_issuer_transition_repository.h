// The journal of a pairing's changes of issuer: one control row of the local queue table per
// change, whose payload only moves forward, and the check that the journal, the native issuer
// store and the registrations form one chain from the pairing's root registration.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"
#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"

namespace pos {

class BinaryMessenger;
class FiscalHandoverGate;
class LocalFiscalIdentityRepository;
class POSLocalDatabase;
class PosTransaction;
struct POSLocalQueueItem;

inline constexpr const char* kFiscalIssuerTransitionSessionChangedText =
    "Fiscal issuer transition session changed";
inline constexpr qint64 kFiscalIssuerTransitionPayloadMaxBytes = 32768;

// One restored control row. The payload is kept as its canonical text; every getter decodes it
// afresh.
class LocalFiscalIssuerTransitionState {
 public:
  qint64 rowId() const { return rowId_; }
  const FiscalPairingContext& pairing() const { return pairing_; }
  const QString& payload() const { return payload_; }

  // The payload's eight keys.
  nlohmann::ordered_json values() const;
  // The stored transition context, decoded again for its own source scope.
  AndroidIssuerTransitionContext transition() const;
  // The native target of the change for the pairing and the payload's root generation.
  NativeFiscalIssuerTarget target() const;
  QString rootGeneration() const;
  // The new native issuer generation, once prepared.
  std::optional<QString> generation() const;
  // The bound registration, once received.
  std::optional<BoundAndroidIssuerRegistration> receipt() const;
  QString closureSHA256() const;
  bool confirmed() const;
  // The handoff document for the owner, once a generation is prepared.
  std::optional<QString> ownerRegistration() const;

 private:
  friend class LocalFiscalIssuerTransitionRepository;
  LocalFiscalIssuerTransitionState(qint64 rowId, FiscalPairingContext pairing, QString payload)
      : rowId_(rowId), pairing_(std::move(pairing)), payload_(std::move(payload)) {}

  qint64 rowId_;
  FiscalPairingContext pairing_;
  QString payload_;
};

class LocalFiscalIssuerTransitionRepository {
 public:
  // PosArgumentError "Fiscal issuer journal must share the owning database" when the identity
  // repository works on another database. `messenger` carries the native core's channel (none
  // on this build).
  LocalFiscalIssuerTransitionRepository(std::shared_ptr<POSLocalDatabase> database,
                                        std::shared_ptr<LocalFiscalIdentityRepository> identities,
                                        BinaryMessenger* messenger,
                                        std::shared_ptr<FiscalHandoverGate> handover,
                                        std::function<QDateTime()> clock = {});

  const std::shared_ptr<POSLocalDatabase>& database() const { return database_; }

  // Every control row of the pairing, restored; one bad row fails the whole read. In no order.
  QCoro::Task<std::vector<LocalFiscalIssuerTransitionState>> history(
      FiscalPairingContext pairing, PosTransaction* transaction = nullptr);
  // The registration current after every confirmed change from `root`.
  QCoro::Task<RegisteredFiscalScope> resolve(FiscalPairingContext pairing,
                                             RegisteredFiscalScope root, QString rootGeneration,
                                             PosTransaction* transaction = nullptr);
  // Passes only while the pairing has no control row and the native store no issuer identity.
  QCoro::Task<void> requireUnbound(FiscalPairingContext pairing, QString rootGeneration,
                                   PosTransaction* transaction = nullptr);

  // The steps of one change, each repeatable after an interruption: it finds the progress
  // recorded, checks the whole chain again and writes at most one field forward. Every
  // disagreement is FiscalIdentityRecoveryRequired and leaves the row as it was; a session that
  // ends fails with PosStateError "Fiscal issuer transition session changed".

  // Records the change confirmed by the service for the registration at the head of the chain
  // (the same context again finds its row), then prepares it natively.
  QCoro::Task<LocalFiscalIssuerTransitionState> prepare(FiscalPairingContext pairing,
                                                        AndroidIssuerTransitionContext context,
                                                        FiscalSessionCheck session);
  // Has the native store prepare the change's issuer identity and records its generation.
  QCoro::Task<LocalFiscalIssuerTransitionState> resumePreparation(
      LocalFiscalIssuerTransitionState state, FiscalSessionCheck session);
  // Records the owner's registration of the prepared generation, as the service sent it.
  QCoro::Task<LocalFiscalIssuerTransitionState> retainRegistration(
      LocalFiscalIssuerTransitionState state, nlohmann::ordered_json document,
      FiscalSessionCheck session);
  // Confirms the native identity with the recorded registration and marks the change confirmed
  // once the chain leads to that registration.
  QCoro::Task<LocalFiscalIssuerTransitionState> confirm(LocalFiscalIssuerTransitionState state,
                                                        FiscalSessionCheck session);

 private:
  friend class LocalFiscalIssuerTransitionAccess;  // tests only

  static QString key(const QString& contextKey, const QString& sourceGeneration);
  static LocalFiscalIssuerTransitionState restore(const POSLocalQueueItem& row,
                                                  const FiscalPairingContext& pairing);
  QCoro::Task<LocalFiscalIssuerTransitionState> load(LocalFiscalIssuerTransitionState state,
                                                     PosTransaction* transaction);
  QCoro::Task<LocalFiscalIssuerTransitionState> save(LocalFiscalIssuerTransitionState state,
                                                     nlohmann::ordered_json values,
                                                     FiscalSessionCheck session,
                                                     PosTransaction* transaction);
  QCoro::Task<LocalFiscalIssuerTransitionState> saveIn(PosTransaction& transaction,
                                                       LocalFiscalIssuerTransitionState state,
                                                       QString encoded, FiscalSessionCheck session);
  static void current(const FiscalSessionCheck& session);
  static void nativeMatches(const std::optional<NativeFiscalIssuerIdentity>& identity,
                            const LocalFiscalIssuerTransitionState& state, bool requireConfirmed);
  QCoro::Task<RegisteredFiscalScope> verifyChain(LocalFiscalIssuerTransitionState state,
                                                 PosTransaction* transaction);
  QCoro::Task<void> closure(LocalFiscalIssuerTransitionState state, PosTransaction* transaction);
  // The state loaded again for the current session, its chain verified and its closure proven.
  QCoro::Task<LocalFiscalIssuerTransitionState> provenState(LocalFiscalIssuerTransitionState state,
                                                            FiscalSessionCheck session,
                                                            PosTransaction* transaction);
  QCoro::Task<LocalFiscalIssuerTransitionState> prepareIn(PosTransaction& transaction,
                                                          FiscalPairingContext pairing,
                                                          AndroidIssuerTransitionContext context,
                                                          FiscalSessionCheck session);
  QCoro::Task<LocalFiscalIssuerTransitionState> recordGenerationIn(
      PosTransaction& transaction, LocalFiscalIssuerTransitionState read,
      NativeFiscalIssuerIdentity prepared, FiscalSessionCheck session);
  QCoro::Task<LocalFiscalIssuerTransitionState> retainIn(PosTransaction& transaction,
                                                         LocalFiscalIssuerTransitionState state,
                                                         nlohmann::ordered_json document,
                                                         FiscalSessionCheck session);
  QCoro::Task<LocalFiscalIssuerTransitionState> confirmStartIn(
      PosTransaction& transaction, LocalFiscalIssuerTransitionState state,
      FiscalSessionCheck session);
  QCoro::Task<LocalFiscalIssuerTransitionState> confirmFinishIn(
      PosTransaction& transaction, LocalFiscalIssuerTransitionState started,
      FiscalSessionCheck session);

  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<LocalFiscalIdentityRepository> identities_;
  AndroidFiscalIssuerIdentityStore issuers_;
  std::shared_ptr<FiscalHandoverGate> handover_;
  std::function<QDateTime()> clock_;  // UTC
};

}  // namespace pos
