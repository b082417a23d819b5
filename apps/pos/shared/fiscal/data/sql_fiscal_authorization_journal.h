// The journal of the terminal's requests for an offline fiscal grant. Each request is stored with
// its evidence (the exact request text, the trusted server keys of the moment and a fingerprint
// over both) before it leaves the terminal; the service's decision is recorded against the row's
// decision revision, so a stale answer never overwrites a later decision; one row per scope and
// employee holds the active slot. Rows stay for ever; a row is read as evidence only through
// restore and keys.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_cashier_pricing_negotiation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class FiscalHandoverGate;
class POSLocalDatabase;
class PosTransaction;

// One request for a grant as the terminal asks the service for it. Only restore builds one.
class FiscalAuthorizationRequest {
 public:
  // In this order: the scope's own checks and the staff number as a fiscal reference (their
  // PosStateError texts); PosFormatError "Invalid original fiscal request" unless the nonce is 64
  // lower-case hexadecimal digits and both counters lie in 0..2^53 - 1; a catalogue's own
  // validation; PosFormatError "Unsupported original business protocol" for a protocol outside the
  // six; "Finite offline protocols require explicit replacement or cancellation negotiation" for
  // offline protocols without the replacements or cancellations protocol; the pricing
  // negotiation's validateFor.
  static FiscalAuthorizationRequest restore(
      FiscalGrantExpectation expectation, std::optional<QString> businessProtocol,
      std::optional<FiscalCashierPricingNegotiation> cashierPricing,
      std::optional<FiscalCatalogContext> catalog,
      std::optional<FiscalOfflineProtocolSupport> offlineProtocols);

  const FiscalGrantExpectation& expectation() const { return expectation_; }
  const std::optional<FiscalCatalogContext>& catalog() const { return catalog_; }
  const std::optional<QString>& businessProtocol() const { return businessProtocol_; }
  const std::optional<FiscalOfflineProtocolSupport>& offlineProtocols() const {
    return offlineProtocols_;
  }
  const std::optional<FiscalCashierPricingNegotiation>& cashierPricing() const {
    return cashierPricing_;
  }

  // A new map: the expectation's five keys, then catalog, business_protocol, offline_protocols
  // and cashier_pricing for each part present.
  nlohmann::ordered_json requestContext() const;

 private:
  FiscalAuthorizationRequest(FiscalGrantExpectation expectation,
                             std::optional<FiscalCatalogContext> catalog,
                             std::optional<QString> businessProtocol,
                             std::optional<FiscalOfflineProtocolSupport> offlineProtocols,
                             std::optional<FiscalCashierPricingNegotiation> cashierPricing);

  FiscalGrantExpectation expectation_;
  std::optional<FiscalCatalogContext> catalog_;
  std::optional<QString> businessProtocol_;
  std::optional<FiscalOfflineProtocolSupport> offlineProtocols_;
  std::optional<FiscalCashierPricingNegotiation> cashierPricing_;
};

// True while the fiscal session that started an operation (the same scope and employee) is
// still current. Asked before and after every write, inside its transaction.
using FiscalSessionCheck = std::function<bool()>;
// Installs an accepted grant inside the transaction that records it.
using FiscalGrantInstall = std::function<QCoro::Task<void>(PosTransaction&)>;

// Stateless over the database: build one wherever it is needed. Every write runs in one
// transaction, as a savepoint of the caller's when a handle is given, and a failure leaves the
// table as it was. The reads validate the row they return with restore.
class SqlFiscalAuthorizationJournal {
 public:
  // PosArgumentError without a database; without a handover journal, the database's own.
  explicit SqlFiscalAuthorizationJournal(std::shared_ptr<POSLocalDatabase> database,
                                         std::shared_ptr<FiscalHandoverGate> handover = nullptr);

  // The row holding the active slot of the scope and employee.
  QCoro::Task<std::optional<POSFiscalAuthorizationRequest>> active(
      LocalFiscalScope scope, QString staffNo, PosTransaction* transaction = nullptr);
  // The newest row of the scope and employee, whatever its status or slot.
  QCoro::Task<std::optional<POSFiscalAuthorizationRequest>> latest(
      LocalFiscalScope scope, QString staffNo, PosTransaction* transaction = nullptr);

  // The active row of the request's scope and employee, created (pending, revision 0) when there
  // is none. An existing one is resumed unchanged, with its own nonce and command key, and only
  // for the same catalogue, business protocol, pricing and offline protocols.
  QCoro::Task<POSFiscalAuthorizationRequest> prepare(FiscalAuthorizationRequest request,
                                                     nlohmann::ordered_json trustedKeys,
                                                     FiscalSessionCheck sessionCheck,
                                                     PosTransaction* transaction = nullptr);
  // Records the grant on the row: accepted with `install` (run inside the same transaction),
  // else kept for history (a denied row stays denied). The same decision again changes no
  // revision; another decision recorded since the row was read refuses.
  QCoro::Task<void> accept(POSFiscalAuthorizationRequest row, QString envelope,
                           QString authorizationNo, FiscalGrantInstall install,
                           FiscalSessionCheck sessionCheck, PosTransaction* transaction = nullptr);
  // Keeps the received grant evidence on the row before any decision (a pending row becomes
  // historical); evidence already held never changes. The row read back.
  QCoro::Task<POSFiscalAuthorizationRequest> retainOriginal(POSFiscalAuthorizationRequest row,
                                                            QString envelope,
                                                            QString authorizationNo,
                                                            FiscalSessionCheck sessionCheck,
                                                            std::optional<QString> catalogSnapshot,
                                                            PosTransaction* transaction = nullptr);
  // Records a server denial, whatever the row's status; the slot stays.
  QCoro::Task<void> deny(POSFiscalAuthorizationRequest row, QString denialCode,
                         FiscalSessionCheck sessionCheck, PosTransaction* transaction = nullptr);
  // Frees the active slot of the scope and employee once its outcome is known; nothing without
  // an active row.
  QCoro::Task<void> releaseKnown(LocalFiscalScope scope, QString staffNo,
                                 FiscalSessionCheck sessionCheck,
                                 PosTransaction* transaction = nullptr);

  // The request a row stores, once its identity, text, fingerprint and keys are exactly as
  // written: PosStateError "Original fiscal request evidence changed" otherwise (the request's
  // and the keys' own failures pass through).
  static FiscalAuthorizationRequest restore(const POSFiscalAuthorizationRequest& row,
                                            const LocalFiscalScope& scope, const QString& staffNo);
  // The trusted key list kept with the row: 1 to 8 objects, stored in canonical form. Else
  // PosStateError "Original independent trust evidence changed".
  static nlohmann::ordered_json keys(const POSFiscalAuthorizationRequest& row);

 private:
  QCoro::Task<std::optional<POSFiscalAuthorizationRequest>> activeIn(PosTransaction* transaction,
                                                                     LocalFiscalScope scope,
                                                                     QString staffNo);
  QCoro::Task<POSFiscalAuthorizationRequest> prepareIn(PosTransaction& transaction,
                                                       FiscalAuthorizationRequest request,
                                                       QString trustedKeysJson,
                                                       FiscalSessionCheck sessionCheck);
  QCoro::Task<void> acceptIn(PosTransaction& transaction, POSFiscalAuthorizationRequest row,
                             QString envelope, QString authorizationNo, FiscalGrantInstall install,
                             FiscalSessionCheck sessionCheck);
  QCoro::Task<POSFiscalAuthorizationRequest> retainOriginalIn(
      PosTransaction& transaction, POSFiscalAuthorizationRequest row, QString envelope,
      QString authorizationNo, FiscalSessionCheck sessionCheck,
      std::optional<QString> catalogSnapshot);
  QCoro::Task<void> denyIn(PosTransaction& transaction, POSFiscalAuthorizationRequest row,
                           QString denialCode, FiscalSessionCheck sessionCheck);
  QCoro::Task<void> releaseKnownIn(PosTransaction& transaction, LocalFiscalScope scope,
                                   QString staffNo, FiscalSessionCheck sessionCheck);

  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<FiscalHandoverGate> handover_;
};

// The active slot of a scope key and employee: the fingerprint of {scope_key, staff_no}.
QString fiscalAuthorizationActiveSlot(const QString& scopeKey, const QString& staffNo);

}  // namespace pos
