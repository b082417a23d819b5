// What the sign-in screens show before anybody signs in: the application's version and
// whether the service answers its health check at the session's endpoint.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_api_base_url.h"

class QNetworkAccessManager;

namespace pos {

struct POSLoginEnvironment {
  QString version;      // trimmed; empty when unknown
  QString buildNumber;  // trimmed; empty when unknown
  bool serverReachable = false;

  // "1.4.0.27"; the version or the build alone when the other is empty; "-" for neither.
  QString displayVersion() const;

  friend bool operator==(const POSLoginEnvironment&, const POSLoginEnvironment&) = default;
};

class POSLoginEnvironmentRepository {
 public:
  virtual ~POSLoginEnvironmentRepository() = default;
  // Fails only for a base URL that is not a URL at all.
  virtual QCoro::Task<POSLoginEnvironment> load(QString baseUrl) = 0;
};

struct DefaultPOSLoginEnvironmentOptions {
  PosPackageInfoReader packageInfo = posBuildPackageInfo;
  // Connect, send and receive each.
  std::chrono::milliseconds timeout{3000};
  // How the pause between two health attempts is spent; a timer by default.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;
};

// Its own HTTP client, without base URL or identity headers: the health check must not
// depend on, nor leak, the terminal's credentials.
class DefaultPOSLoginEnvironmentRepository : public POSLoginEnvironmentRepository {
 public:
  explicit DefaultPOSLoginEnvironmentRepository(DefaultPOSLoginEnvironmentOptions options = {});
  ~DefaultPOSLoginEnvironmentRepository() override;

  QCoro::Task<POSLoginEnvironment> load(QString baseUrl) override;

  // The health URL of a base URL: "/v2/health" at the root of its host.
  static QUrl healthUrl(const QString& baseUrl);

 private:
  QCoro::Task<bool> checkServerReachable(QString baseUrl);
  QCoro::Task<bool> attemptHealth(QUrl url);

  DefaultPOSLoginEnvironmentOptions options_;
  std::unique_ptr<QNetworkAccessManager> client_;
};

// The process-wide repository; a test may put its own in place (nullptr restores it).
std::shared_ptr<POSLoginEnvironmentRepository> posLoginEnvironmentRepositoryProvider();
void setPosLoginEnvironmentRepositoryOverride(
    std::shared_ptr<POSLoginEnvironmentRepository> repository);

// A value that is loading, loaded or failed.
struct POSLoginEnvironmentValue {
  enum class Status { loading, data, error };
  Status status = Status::loading;
  std::optional<POSLoginEnvironment> environment;

  static POSLoginEnvironmentValue loading() { return {}; }
  static POSLoginEnvironmentValue data(POSLoginEnvironment environment) {
    return {Status::data, std::move(environment)};
  }
  static POSLoginEnvironmentValue error() { return {Status::error, std::nullopt}; }

  friend bool operator==(const POSLoginEnvironmentValue&,
                         const POSLoginEnvironmentValue&) = default;
};

// One member of the family: the environment of one base URL while somebody watches it.
class POSLoginEnvironmentWatch : public QObject {
  Q_OBJECT
 public:
  const QString& baseUrl() const { return baseUrl_; }
  const POSLoginEnvironmentValue& value() const { return value_; }

 Q_SIGNALS:
  void changed();

 private:
  friend class POSLoginEnvironmentFamily;
  explicit POSLoginEnvironmentWatch(QString baseUrl) : baseUrl_(std::move(baseUrl)) {}
  static QCoro::Task<> run(QPointer<POSLoginEnvironmentWatch> self, QString baseUrl,
                           std::shared_ptr<POSLoginEnvironmentRepository> repository);

  QString baseUrl_;
  POSLoginEnvironmentValue value_;
};

// The family keyed by base URL. A member is made (and starts its one check) when first
// watched and dropped when its last watcher lets go, so a later visit checks again.
class POSLoginEnvironmentFamily {
 public:
  using RepositoryProvider = std::function<std::shared_ptr<POSLoginEnvironmentRepository>()>;
  explicit POSLoginEnvironmentFamily(
      RepositoryProvider repository = posLoginEnvironmentRepositoryProvider);

  std::shared_ptr<POSLoginEnvironmentWatch> watch(const QString& baseUrl);
  // Members watched right now.
  int watchedCount() const;

 private:
  RepositoryProvider repository_;
  QHash<QString, std::weak_ptr<POSLoginEnvironmentWatch>> members_;
};

// The family the sign-in pages use.
POSLoginEnvironmentFamily& posLoginEnvironmentProvider();

}  // namespace pos
