// The offline fiscal grant of one scope and employee: asked for under a journaled request,
// verified against the keys kept with the request and the keys fetched now, checked fresh on the
// monotonic clock and against the current issuance status, and only then installed.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class FiscalClock;
class PosTransaction;
class SqlLocalFiscalRepository;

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

class FiscalAuthorizationCoordinator {
 public:
  // The service's trusted key list for the scope: {"keys": [1 to 8 entries]} of at most 8192
  // bytes in compact form, each entry exactly the six texts, of the scope's origin and
  // environment, with a key_id of its own. A list of copies in the order received.
  static nlohmann::ordered_json decodeTrustedKeys(const nlohmann::ordered_json& reply,
                                                  const LocalFiscalScope& scope);
};

}  // namespace pos
