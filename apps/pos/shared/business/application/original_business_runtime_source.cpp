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
    : QObject(parent), options_(std::move(options)) {
  if (!options_.session.read || !options_.session.client || !options_.session.onlineScope)
    throw PosArgumentError(QStringLiteral("Original business source requires the session"));
  if (!options_.open) options_.open = &OriginalBusinessRuntime::open;
  if (options_.catalog)
    connect(options_.catalog, &FiscalSetupCatalogContextSource::changed, this,
            &OriginalBusinessRuntimeSource::rebuild);
  if (options_.bindingRevision)
    connect(options_.bindingRevision, &FiscalIssuerBindingRevision::changed, this,
            &OriginalBusinessRuntimeSource::rebuild);
  seenState_ = options_.session.read().stateObject;
  seenClient_ = options_.session.client();
  build();
}

OriginalBusinessRuntimeSource::~OriginalBusinessRuntimeSource() {
  if (alive_) *alive_ = false;
}

std::shared_ptr<OriginalBusinessRuntime> OriginalBusinessRuntimeSource::read() const {
  if (failure_) std::rethrow_exception(failure_);
  return value_;
}

void OriginalBusinessRuntimeSource::sessionChanged() {
  std::shared_ptr<const void> state = options_.session.read().stateObject;
  std::shared_ptr<const PosApiClient> client = options_.session.client();
  if (state == seenState_ && client == seenClient_) return;
  seenState_ = std::move(state);
  seenClient_ = std::move(client);
  rebuild();
}

void OriginalBusinessRuntimeSource::setDatabase(std::shared_ptr<POSLocalDatabase> database) {
  if (database == options_.database) return;
  options_.database = std::move(database);
  rebuild();
}

void OriginalBusinessRuntimeSource::rebuild() {
  build();
  emit changed();
}

bool OriginalBusinessRuntimeSource::holds(const std::shared_ptr<Capture>& capture) {
  if (!*capture->alive) return false;
  OriginalBusinessRuntimeSource* source = capture->source.data();
  if (!source || source->alive_ != capture->alive) return false;
  // The very client object, not an equal one: a new login hands out another.
  if (source->options_.session.client().get() != capture->client.get()) return false;
  if (!source->options_.enabled) return false;
  if (!source->options_.catalog || !(source->options_.catalog->context() == capture->catalog))
    return false;
  const FiscalSetupSessionView now = source->options_.session.read();
  const FiscalSetupSessionView& then = capture->session;
  return now.authenticated && now.restaurantId == then.restaurantId &&
         now.terminalId == then.terminalId && now.staffNo == then.staffNo;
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
  if (!self || self->alive_ != alive || !*alive) co_return;
  self->value_ = std::move(value);
  self->failure_ = failure;
  self->opening_ = false;
  emit self->changed();
}

void OriginalBusinessRuntimeSource::build() {
  if (alive_) *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  value_.reset();
  failure_ = nullptr;
  opening_ = false;
  ++builds_;
  if (!options_.enabled) return;
  const std::shared_ptr<const PosApiClient> client = options_.session.client();
  const FiscalSetupSessionView session = options_.session.read();
  if (!client || !session.authenticated || session.restaurantId <= 0 || session.terminalId <= 0 ||
      session.staffNo.isEmpty()) {
    return;
  }
  if (!options_.database || !options_.catalog) return;
  const auto capture = std::make_shared<Capture>(
      Capture{this, alive_, client, options_.catalog->context(), session});
  const OriginalCurrentCheck isCurrent = [capture] { return holds(capture); };
  const OriginalPermissionCheck hasPermission = [capture](const QString& permission) {
    if (!holds(capture)) return false;
    OriginalBusinessRuntimeSource* source = capture->source.data();
    return source->options_.session.read().permissions.contains(permission);
  };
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
  opening_ = true;
  try {
    settle(QPointer<OriginalBusinessRuntimeSource>(this), alive_, start());
  } catch (...) {
    opening_ = false;
    failure_ = std::current_exception();
  }
}

}  // namespace pos
