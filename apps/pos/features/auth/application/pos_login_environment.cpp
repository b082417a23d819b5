/*
 * Reads the package version, probes the service's health URL and shares the outcome among watchers
 * of the same base URL. POSLoginEnvironmentFamily::watch() creates a watch and starts run(), which
 * awaits the repository's load(), stores the value and emits changed(). The family holds weak
 * pointers only, so the callers keep a watch alive. The repository is chosen when a watch is
 * created.
 */
#include "apps/pos/features/auth/application/pos_login_environment.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

// The pauses after the first and the second failed health attempt; none after the last.
constexpr std::chrono::milliseconds kHealthWaits[] = {std::chrono::milliseconds(200),
                                                      std::chrono::milliseconds(400)};
// Must stay one more than the number of entries in kHealthWaits, which is indexed by attempt.
constexpr int kHealthAttempts = 3;

// A coarse timer may fire a few percent early; the pauses are part of the contract.
QCoro::Task<> preciseSleep(std::chrono::milliseconds pause) {
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  timer.start(pause);
  co_await qCoro(&timer, &QTimer::timeout);
}

// One slot serves both reading and writing, which is why it is returned by reference. As a local
// static it exists from its first use, whatever the start-up order.
std::shared_ptr<POSLoginEnvironmentRepository>& repositoryOverride() {
  static std::shared_ptr<POSLoginEnvironmentRepository> repository;
  return repository;
}

}  // namespace

QString POSLoginEnvironment::displayVersion() const {
  if (!version.isEmpty() && !buildNumber.isEmpty()) return version + u'.' + buildNumber;
  if (!version.isEmpty()) return version;
  if (!buildNumber.isEmpty()) return buildNumber;
  return QStringLiteral("-");
}

DefaultPOSLoginEnvironmentRepository::DefaultPOSLoginEnvironmentRepository(
    DefaultPOSLoginEnvironmentOptions options)
    : options_(std::move(options)), client_(std::make_unique<QNetworkAccessManager>()) {
  // Filling in the default here lets checkServerReachable() call wait without testing it.
  if (!options_.wait) {
    options_.wait = [](std::chrono::milliseconds pause) { return preciseSleep(pause); };
  }
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
DefaultPOSLoginEnvironmentRepository::~DefaultPOSLoginEnvironmentRepository() = default;

QUrl DefaultPOSLoginEnvironmentRepository::healthUrl(const QString& baseUrl) {
  // An absolute reference: scheme, host and port stay, any path, query and fragment go.
  return QUrl(baseUrl).resolved(QUrl(QStringLiteral("/v2/health")));
}

QCoro::Task<POSLoginEnvironment> DefaultPOSLoginEnvironmentRepository::load(QString baseUrl) {
  POSLoginEnvironment environment;
  try {
    if (options_.packageInfo) {
      auto [version, build] = options_.packageInfo();
      environment.version = posTrim(version);
      environment.buildNumber = posTrim(build);
    }
  } catch (...) {
    // Unknown package information only leaves the version empty.
    environment = {};
  }
  // Outside the try block on purpose of the contract: a malformed base URL must reach the caller
  // as an exception, not as an unreachable server.
  environment.serverReachable = co_await checkServerReachable(baseUrl);
  co_return environment;
}

QCoro::Task<bool> DefaultPOSLoginEnvironmentRepository::checkServerReachable(QString baseUrl) {
  // An empty base URL gives a URL without host, which simply never answers.
  if (!baseUrl.isEmpty() && !QUrl(baseUrl, QUrl::StrictMode).isValid())
    throw PosFormatError(QStringLiteral("Invalid service address"));
  const QUrl url = healthUrl(baseUrl);
  // The first success ends the loop. When all three attempts fail, the pauses add 200 + 400 = 600
  // ms to the time the attempts take.
  for (int attempt = 0; attempt < kHealthAttempts; ++attempt) {
    if (co_await attemptHealth(url)) co_return true;
    if (attempt + 1 < kHealthAttempts) co_await options_.wait(kHealthWaits[attempt]);
  }
  co_return false;
}

QCoro::Task<bool> DefaultPOSLoginEnvironmentRepository::attemptHealth(QUrl url) {
  QNetworkRequest request(url);
  // Qt aborts the transfer when no bytes move for this long; a value of zero would switch the
  // limit off.
  request.setTransferTimeout(static_cast<int>(options_.timeout.count()));
  // A redirect is an answer of its own here, not a way to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // The coroutine may resume inside the reply's own finished signal, so the reply is released with
  // deleteLater() and not deleted on the spot.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
      client_->get(request), [](QNetworkReply* r) { r->deleteLater(); });
  // A signal that has already fired would never resume the coroutine, hence the check first.
  if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status code means that no HTTP answer came, for instance after a refused connection or a
  // timeout.
  if (!status.isValid()) co_return false;
  const int code = status.toInt();
  co_return code >= 200 && code <= 299;
}

std::shared_ptr<POSLoginEnvironmentRepository> posLoginEnvironmentRepositoryProvider() {
  if (auto repository = repositoryOverride()) return repository;
  static const auto repository = std::make_shared<DefaultPOSLoginEnvironmentRepository>();
  return repository;
}

void setPosLoginEnvironmentRepositoryOverride(
    std::shared_ptr<POSLoginEnvironmentRepository> repository) {
  // Watches that already exist keep the repository they started with; nullptr empties the slot.
  repositoryOverride() = std::move(repository);
}

QCoro::Task<> POSLoginEnvironmentWatch::run(
    QPointer<POSLoginEnvironmentWatch> self, QString baseUrl,
    std::shared_ptr<POSLoginEnvironmentRepository> repository) {
  // Starting from error covers a missing repository without a branch of its own.
  POSLoginEnvironmentValue value = POSLoginEnvironmentValue::error();
  try {
    if (repository) {
      POSLoginEnvironment environment = co_await repository->load(baseUrl);
      value = POSLoginEnvironmentValue::data(std::move(environment));
    }
  } catch (...) {
    value = POSLoginEnvironmentValue::error();
  }
  // The watch may have been destroyed during the load, so self is not touched before this check.
  if (!self) co_return;
  self->value_ = value;
  Q_EMIT self->changed();
}

POSLoginEnvironmentFamily::POSLoginEnvironmentFamily(RepositoryProvider repository)
    : repository_(std::move(repository)) {}

std::shared_ptr<POSLoginEnvironmentWatch> POSLoginEnvironmentFamily::watch(const QString& baseUrl) {
  // A live watch is returned even when its check has finished, so no second check starts for it.
  if (auto member = members_.value(baseUrl).lock()) return member;
  // Dying watches do not report back; their stale entries are swept out here, whenever a new one
  // is made.
  members_.removeIf([](const auto& entry) { return entry.value().expired(); });
  // The last watcher may let go inside a slot of changed(), so deletion waits for the event loop.
  std::shared_ptr<POSLoginEnvironmentWatch> member(
      new POSLoginEnvironmentWatch(baseUrl), [](POSLoginEnvironmentWatch* w) { w->deleteLater(); });
  members_.insert(baseUrl, member);
  // The task runs at once up to its first suspension and nobody awaits it. A load that fails
  // immediately emits changed() before the caller can connect, so a new watcher must also read
  // value().
  POSLoginEnvironmentWatch::run(QPointer<POSLoginEnvironmentWatch>(member.get()), baseUrl,
                                repository_ ? repository_() : nullptr);
  return member;
}

int POSLoginEnvironmentFamily::watchedCount() const {
  int count = 0;
  // Expired entries can linger until the next sweep, so the size of the hash would count too many.
  for (const auto& member : members_)
    if (!member.expired()) ++count;
  return count;
}

POSLoginEnvironmentFamily& posLoginEnvironmentProvider() {
  static POSLoginEnvironmentFamily family;
  return family;
}

}  // namespace pos

#include "moc_pos_login_environment.cpp"
