/*
 * Keeps one opened business runtime for the current session and replaces it when the session,
 * database, catalog or binding revision changes. Each build renews the slot's token and clears the
 * held value, then starts an opening only if the source is enabled and the session, database and
 * catalog are all there. A detached coroutine awaits that opening, stores its value or failure and
 * signals the change. The checks given to the runtime share one capture of the build's inputs and
 * turn false once that capture no longer matches.
 */
#include "apps/pos/shared/business/application/original_business_runtime_source.h"

#include <QUrl>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/application/fiscal_issuer_binding_revision.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

struct OriginalBusinessRuntimeSource::Capture {
  QPointer<OriginalBusinessRuntimeSource> source;
  std::shared_ptr<bool> alive;
  std::shared_ptr<const PosApiClient> client;
  FiscalCatalogContext catalog;
  FiscalSetupSessionView session;
};

// The path is dropped rather than refused, and the host is lowercased so that equal servers
// compare equal. A missing port (-1) and 443 give the same origin, while 8443 is appended as
// ":8443".
QString originalPairingOrigin(const QString& baseUrl) {
  const QUrl url(baseUrl, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
    throw PosStateError(QStringLiteral("Current fiscal pairing unavailable"));
  }
  QString origin = QStringLiteral("https://") + url.host().toLower();
  if (url.port() != -1 && url.port() != 443) origin += u':' + QString::number(url.port());
  return origin;
}

OriginalBusinessRuntimeSource::OriginalBusinessRuntimeSource(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      slot_(options_.session.read, options_.session.client) {
  if (!options_.session.read || !options_.session.client || !options_.session.onlineScope)
    throw PosArgumentError(QStringLiteral("Original business source requires the session"));
  if (!options_.open) options_.open = &OriginalBusinessRuntime::open;
  if (options_.catalog)
    connect(options_.catalog, &FiscalSetupCatalogContextSource::changed, this,
            &OriginalBusinessRuntimeSource::rebuild);
  if (options_.bindingRevision)
    connect(options_.bindingRevision, &FiscalIssuerBindingRevision::changed, this,
            &OriginalBusinessRuntimeSource::rebuild);
  // Calls build() and not rebuild(): nothing can be connected to this object's signal before its
  // constructor ends.
  build();
}

OriginalBusinessRuntimeSource::~OriginalBusinessRuntimeSource() = default;

void OriginalBusinessRuntimeSource::sessionChanged() {
  if (slot_.moved()) rebuild();
}

void OriginalBusinessRuntimeSource::setDatabase(std::shared_ptr<POSLocalDatabase> database) {
  if (database == options_.database) return;
  options_.database = std::move(database);
  rebuild();
}

// The signal comes after the build, so a listener reads the new state. An opening that ends
// without suspending has then already signalled once from settle().
void OriginalBusinessRuntimeSource::rebuild() {
  build();
  emit changed();
}

bool OriginalBusinessRuntimeSource::holds(const std::shared_ptr<Capture>& capture) {
  OriginalBusinessRuntimeSource* source = capture->source.data();
  if (!source || !source->options_.enabled ||
      !source->slot_.holds(capture->alive, capture->client.get(), capture->session))
    return false;
  return source->options_.catalog && source->options_.catalog->context() == capture->catalog;
}

// Started from a slot: nothing escapes it; an answer for a replaced value is dropped.
QCoro::Task<> OriginalBusinessRuntimeSource::settle(
    QPointer<OriginalBusinessRuntimeSource> self, std::shared_ptr<bool> alive,
    QCoro::Task<std::shared_ptr<OriginalBusinessRuntime>> opening) {
  std::shared_ptr<OriginalBusinessRuntime> value;
  std::exception_ptr failure;
  try {
    value = co_await opening;
  } catch (...) {
    failure = std::current_exception();
  }
  // The token outlives the source through its shared pointer, but value_ does not, so the source
  // is tested first. A cleared token means that value_ now belongs to a later build.
  if (!self || !*alive) co_return;
  self->value_.value = std::move(value);
  self->value_.failure = failure;
  self->value_.building = false;
  emit self->changed();
}

void OriginalBusinessRuntimeSource::build() {
  // Renewed before the early returns below, so that signing out or losing the database also ends
  // the old runtime's checks.
  const std::shared_ptr<bool> alive = slot_.renew();
  value_.clear();
  ++builds_;
  if (!options_.enabled) return;
  const std::shared_ptr<const PosApiClient> client = slot_.client();
  const FiscalSetupSessionView session = slot_.session();
  if (!client || !session.authenticated || session.restaurantId <= 0 || session.terminalId <= 0 ||
      session.staffNo.isEmpty()) {
    return;
  }
  if (!options_.database || !options_.catalog) return;
  const auto capture =
      std::make_shared<Capture>(Capture{this, alive, client, options_.catalog->context(), session});
  const OriginalCurrentCheck isCurrent = [capture] { return holds(capture); };
  const OriginalPermissionCheck hasPermission = [capture](const QString& permission) {
    // A passed check proves that the source still exists, which the next line relies on. The
    // permission itself is read from the session at each call, not from the capture.
    if (!holds(capture)) return false;
    OriginalBusinessRuntimeSource* source = capture->source.data();
    return source->options_.session.read().permissions.contains(permission);
  };
  // Wrapped so that a throw from the origin, the online scope or the repository set-up lands in
  // the try below and becomes the value's failure. It runs before build() returns, so capturing by
  // reference holds.
  const auto start = [&] {
    FiscalPairingContext pairing(originalPairingOrigin(client->baseUrl()), session.restaurantId,
                                 session.terminalId);
    auto barrier = std::make_shared<SqlOriginalOnlineCommandBarrier>(options_.database);
    OriginalBusinessOnlineScope onlineScope = options_.session.onlineScope(*client);
    OriginalOnlineClear clear = originalOnlineClear(barrier, onlineScope, isCurrent);
    auto identities = createAndroidFiscalIdentityRepository(options_.database, options_.messenger);
    return options_.open(std::move(pairing), options_.database, std::move(clear), hasPermission,
                         std::move(identities), isCurrent, std::move(onlineScope), session.staffNo,
                         options_.parts);
  };
  // Set before the call, because settle() runs at once up to its first suspension and may already
  // have reset it. The task it returns is dropped; the coroutine runs on without it.
  value_.building = true;
  try {
    settle(QPointer<OriginalBusinessRuntimeSource>(this), alive, start());
  } catch (...) {
    value_.building = false;
    value_.failure = std::current_exception();
  }
}

}  // namespace pos
