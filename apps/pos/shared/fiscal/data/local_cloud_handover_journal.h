// The durable progress of a cloud handover: one control row per fiscal scope and authorization in
// the local queue table, holding who began it, the business seal it freezes, the key and body of
// each stage's request and the service's receipt of each stage. Every read restores and checks
// every handover row of the installation and the chain of released checkpoints between them, so
// one row that no longer restores stops every operation, local fiscal writes included.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"

namespace pos {

// Whether the session that started the handover is still current; asked inside each change's
// transaction before the write and again after the read-back.
using CloudHandoverSessionCheck = std::function<bool()>;

// The digest key of a scope that never held a local authority.
inline constexpr const char* kNeverAuthorizedScopeTag = "never_authorized_scope";

// One restored handover row: its scope, the employee who began it and the stored payload text.
// Accessors decode the text afresh.
class LocalCloudHandoverState {
 public:
  LocalCloudHandoverState(LocalFiscalScope scope, QString staffNo, QString payload)
      : scope_(std::move(scope)), staffNo_(std::move(staffNo)), payload_(std::move(payload)) {}

  const LocalFiscalScope& scope() const { return scope_; }
  const QString& staffNo() const { return staffNo_; }
  const QString& payload() const { return payload_; }

  nlohmann::ordered_json values() const;
  QString authorizationNo() const;
  int protocolVersion() const;
  std::optional<nlohmann::ordered_json> previousCheckpoint() const;
  std::optional<OfflineBusinessSealCommand> seal() const;
  // Stage "prepare", "ack" or "release"; none for another stage or when none is kept.
  std::optional<OfflineCloudHandoverReceipt> receipt(const QString& stage) const;
  bool released() const;

 private:
  LocalFiscalScope scope_;
  QString staffNo_;
  QString payload_;
};

class LocalCloudHandoverJournal final : public FiscalHandoverGate {
 public:
  // PosArgumentError without a database. The clock gives the creation instant of new rows.
  explicit LocalCloudHandoverJournal(std::shared_ptr<POSLocalDatabase> database,
                                     std::function<QDateTime()> clock = {});

  // The control row of the installation's current authorization, made or found, in one
  // transaction (a savepoint of the caller's when given).
  QCoro::Task<LocalCloudHandoverState> begin(LocalFiscalScope scope, QString staffNo,
                                             CloudHandoverSessionCheck current, int version,
                                             PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<LocalCloudHandoverState>> read(LocalFiscalScope scope, QString staffNo,
                                                           QString authorizationNo,
                                                           PosTransaction* transaction = nullptr);
  // Compare-and-set on the whole stored payload: a state read before another writer changed the
  // row gives "Original handover revision changed" and writes nothing.
  QCoro::Task<LocalCloudHandoverState> attachSeal(LocalCloudHandoverState state,
                                                  OfflineBusinessSealCommand seal,
                                                  CloudHandoverSessionCheck current);
  QCoro::Task<LocalCloudHandoverState> retain(LocalCloudHandoverState state, QString stage,
                                              OfflineCloudHandoverReceipt receipt,
                                              CloudHandoverSessionCheck current,
                                              PosTransaction* transaction = nullptr);
  // The release receipt the state's checkpoint names, or none without a checkpoint.
  QCoro::Task<std::optional<OfflineCloudHandoverReceipt>> parentRelease(
      LocalCloudHandoverState state, PosTransaction* transaction = nullptr);

  QCoro::Task<void> requireNewGrant(LocalFiscalScope scope,
                                    std::optional<FiscalInstant> confirmedAt,
                                    PosTransaction* transaction) override;
  QCoro::Task<void> requireWrite(LocalFiscalScope scope, QString authorizationNo,
                                 PosTransaction* transaction) override;
  QCoro::Task<QString> requireIssuerTransitionClosure(LocalFiscalScope scope,
                                                      qint64 lastRecordSequence,
                                                      PosTransaction* transaction) override;

  // "handover-<stage>-v<version>:" and the fingerprint of {scope, evidence}.
  static QString stageKey(const LocalFiscalScope& scope, const QString& stage, int version,
                          const QString& evidence);
  // "cloud-handover-v1:<scope fingerprint>:<authorization number>".
  static QString dedupeKey(const LocalFiscalScope& scope, const QString& authorizationNo);
  // The payload budget of a protocol version.
  static qint64 payloadBudget(int version);

 private:
  QCoro::Task<LocalCloudHandoverState> beginIn(PosTransaction& transaction, LocalFiscalScope scope,
                                               QString staffNo, CloudHandoverSessionCheck current,
                                               int version);
  QCoro::Task<LocalCloudHandoverState> update(
      LocalCloudHandoverState state, CloudHandoverSessionCheck current,
      std::function<void(const LocalCloudHandoverState&, nlohmann::ordered_json&)> change,
      PosTransaction* transaction = nullptr);
  QCoro::Task<LocalCloudHandoverState> updateIn(
      PosTransaction& transaction, LocalCloudHandoverState state, CloudHandoverSessionCheck current,
      std::function<void(const LocalCloudHandoverState&, nlohmann::ordered_json&)> change);

  std::shared_ptr<POSLocalDatabase> database_;
  std::function<QDateTime()> clock_;
};

}  // namespace pos
