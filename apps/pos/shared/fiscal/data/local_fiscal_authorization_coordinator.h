// The offline fiscal grant of one scope and employee: asked for under a journaled request,
// verified against the keys kept with the request and the keys fetched now, checked fresh on the
// monotonic clock and against the current issuance status, and only then installed.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

class FiscalClock;
class FiscalCoreService;
class FiscalHandoverGate;
class POSLocalDatabase;
class PosApiException;
class PosTransaction;
class SqlLocalFiscalRepository;

// 32 bytes of OpenSSL's secure source as 64 lower-case hexadecimal digits: the nonce of a signed
// request. PosStateError "Secure random source unavailable" when the source fails.
QString fiscalRequestNonce();

// Hands out the requests for a grant and installs the grants they bring.
class LocalFiscalAuthorizationExchange {
 public:
  // PosArgumentError without a clock, repository or staff reader.
  LocalFiscalAuthorizationExchange(std::shared_ptr<FiscalClock> clock,
                                   std::shared_ptr<SqlLocalFiscalRepository> repository,
                                   std::function<QString()> staffReader);

  // A new request of the employee signed in, with a fresh nonce and the clock's reading.
  QCoro::Task<FiscalAuthorizationRequest> begin(
      LocalFiscalScope scope, std::optional<QString> businessProtocol,
      std::optional<FiscalCashierPricingNegotiation> cashierPricing,
      std::optional<FiscalCatalogContext> catalog,
      std::optional<FiscalOfflineProtocolSupport> offlineProtocols);
  // Installs the grant while the request still belongs to this employee and boot: PosStateError
  // "Original fiscal authorization exchange no longer belongs to this session" otherwise.
  QCoro::Task<void> accept(FiscalAuthorizationRequest request, QString envelope,
                           PosTransaction* transaction = nullptr);

 private:
  std::shared_ptr<FiscalClock> clock_;
  std::shared_ptr<SqlLocalFiscalRepository> repository_;
  std::function<QString()> staffReader_;
};

// The consumer implementation for a scope, resolved when first needed.
using FiscalImplementationResolver =
    std::function<QCoro::Task<FiscalConsumerImplementation>(LocalFiscalScope)>;

// The native parts a coordinator works with; each one left empty takes this build's own (on the
// desktop build every core call and clock read fails with its fixed text and sends nothing).
struct FiscalAuthorizationCoordinatorParts {
  std::shared_ptr<FiscalCoreService> core;
  std::shared_ptr<FiscalClock> clock;
  std::shared_ptr<FiscalHandoverGate> handover;
};

// What a coordinator negotiates for its scope and employee.
struct FiscalAuthorizationNegotiation {
  std::optional<FiscalCatalogContext> catalog;
  QString businessProtocol;
  std::optional<FiscalOfflineProtocolSupport> offlineProtocols;
  std::optional<FiscalCashierPricingNegotiation> cashierPricing;
};

// What a coordinator of the environment negotiates: in "production" the current offline
// protocols, the replacements protocol and, with a catalogue only, cashier pricing for those of
// "order.discount" and "order.gift" the employee holds; in "test" the fulfilment, tips and refunds
// protocol alone.
FiscalAuthorizationNegotiation fiscalAuthorizationNegotiationFor(
    std::optional<FiscalCatalogContext> catalog, const QStringList& permissions,
    const QString& environment);

// Obtains and installs the offline grant of one scope and employee. One confirmation runs at a
// time; the session is checked between every step, so a logout, staff change or server switch
// stops it at the next one. Must outlive the tasks it returns.
class FiscalAuthorizationCoordinator {
 public:
  FiscalAuthorizationCoordinator(PosApiClient client, LocalFiscalScope scope, QString staffNo,
                                 std::shared_ptr<POSLocalDatabase> database,
                                 FiscalSessionCheck sessionCheck,
                                 FiscalAuthorizationNegotiation negotiation,
                                 FiscalImplementationResolver resolver,
                                 FiscalAuthorizationCoordinatorParts parts = {});

  // The verified grant, installed. A call while one runs shares that one's outcome.
  QCoro::Task<FiscalVerifiedGrant> confirm();
  // Frees the known outcome of the active request and confirms anew: PosStateError "Fiscal
  // confirmation already running" while one runs, the journal's "Original fiscal reply still
  // unknown" over a pending request.
  QCoro::Task<FiscalVerifiedGrant> refresh();

  // The service's trusted key list for the scope: {"keys": [1 to 8 entries]} of at most 8192
  // bytes in compact form, each entry exactly the six texts, of the scope's origin and
  // environment, with a key_id of its own. A list of copies in the order received.
  static nlohmann::ordered_json decodeTrustedKeys(const nlohmann::ordered_json& reply,
                                                  const LocalFiscalScope& scope);

 private:
  friend class FiscalAuthorizationCoordinatorAccess;  // tests only
  // The session precondition: PosStateError "Current fiscal authenticated scope unavailable"
  // unless the session holds with both tokens and the client speaks https to the scope's origin.
  void _current(bool requireImplementation = true) const;
  QCoro::Task<void> _prepareImplementation();
  // Records a denial only for an explicit refusal of the service under this session's
  // credentials; a passing fault (no answer, 408, 5xx, an expired staff token, a key list not
  // found) records nothing.
  QCoro::Task<void> _recordKnownDenial(std::optional<POSFiscalAuthorizationRequest> row,
                                       PosApiException error);
  QCoro::Task<FiscalVerifiedGrant> _confirmation();

  PosApiClient client_;
  LocalFiscalScope scope_;
  QString staffNo_;
  std::shared_ptr<POSLocalDatabase> database_;
  SqlFiscalAuthorizationJournal journal_;
  FiscalAuthorizationCoordinatorParts parts_;
  FiscalSessionCheck sessionCheck_;
  FiscalAuthorizationNegotiation negotiation_;
  FiscalImplementationResolver resolver_;
  FiscalConsumerImplementation implementation_;
  std::shared_ptr<PosSharedOutcome<FiscalVerifiedGrant>> inFlight_;
};

// A coordinator for the scope and employee: PosStateError "Production fiscal release required"
// for a production scope while this build carries no reviewed release.
std::shared_ptr<FiscalAuthorizationCoordinator> createFiscalAuthorizationCoordinator(
    std::optional<FiscalCatalogContext> catalog, PosApiClient client,
    std::shared_ptr<POSLocalDatabase> database, FiscalSessionCheck sessionCheck,
    QStringList permissions, LocalFiscalScope scope, QString staffNo,
    FiscalAuthorizationCoordinatorParts parts = {});

// The consumer implementation for the scope's environment: the default one for "test"; for
// "production" the core's reviewed identity, PosStateError "Reviewed native fiscal release
// required" while this build carries no reviewed release.
QCoro::Task<FiscalConsumerImplementation> resolveFiscalConsumerImplementation(
    LocalFiscalScope scope, std::shared_ptr<FiscalCoreService> core = nullptr);

}  // namespace pos
