// The signed menu of the installation's grant and the orders the core prices from it: an
// offline order is priced only from the catalogue the service signed for this context.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_catalog_orders.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void failCatalogOrder(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

QCoro::Task<FiscalVerifiedCatalog> catalogOrderMenuFor(LocalBusinessAuthority authority,
                                                       FiscalCatalogContext context) {
  if (!authority.catalog || !(authority.catalog->context() == context)) {
    failCatalogOrder("Original fiscal menu not authorized for this order");
  }
  FiscalVerifiedCatalog catalog = *authority.catalog;
  co_return catalog;
}

// The grant's envelope as the installation keeps it, canonical; it is kept as a text.
QString catalogOrderEnvelope(const POSFiscalInstallation& installation) {
  const Json registration = readFiscalJson(installation.registrationJson);
  Json envelope =
      fiscalMemberOrNull(fiscalMemberOrNull(registration, "offline_authorization"), "envelope");
  if (envelope.is_string()) envelope = readFiscalJson(envelope.get_ref<const std::string&>());
  if (!envelope.is_object()) {
    failCatalogOrder("Unsigned fiscal registration requires online authorization");
  }
  return fiscalCanonicalJson(envelope);
}

}  // namespace

QCoro::Task<FiscalVerifiedCatalog> LocalFiscalCatalogOrders::catalog(LocalFiscalScope scope,
                                                                     FiscalCatalogContext context,
                                                                     QString permission,
                                                                     PosTransaction* transaction) {
  auto body = [context](PosTransaction&, LocalBusinessAuthority& authority) {
    return catalogOrderMenuFor(authority, context);
  };
  return businessTransaction_.withBusinessTransaction(
      std::move(scope), QSet<QString>{std::move(permission)}, std::move(body), transaction);
}

QCoro::Task<FiscalCatalogOrderDraft> LocalFiscalCatalogOrders::prepareCatalogOrder(
    LocalBusinessAuthority& authority, nlohmann::ordered_json request,
    PosTransaction* transaction) {
  if (!authority.catalog) failCatalogOrder("Signed original order pricing unavailable");
  const FiscalVerifiedGrant grant = authority.grant;
  requireCurrentStaff(grant.staffNo());
  auto finding = installation(grant.registration().scope(), transaction);
  const POSFiscalInstallation row = co_await finding;
  const QString envelope = catalogOrderEnvelope(row);
  // The order is priced after the business transaction's opening reading: its own reading
  // becomes the floor the closing check must pass.
  auto timing = trustedNow(row, std::max(row.lastElapsedMillis, authority.elapsedMillis));
  const TrustedReading now = co_await timing;
  authority.elapsedMillis = now.reading.elapsedMillis;
  const FiscalGrantExpectation expectation = FiscalGrantExpectation::fromGrant(grant);
  const FiscalVerifiedCatalog catalog = *authority.catalog;
  const FiscalInstant occurredAt = authority.occurredAt;
  auto preparing = core_->prepareOfflineOrder(catalog, envelope, trustedKeys(), expectation,
                                              request, occurredAt);
  FiscalCatalogOrderDraft draft = co_await preparing;
  requireCurrentStaff(grant.staffNo());
  co_return draft;
}

}  // namespace pos
