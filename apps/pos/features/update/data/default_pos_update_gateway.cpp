/*
 * Connects the update to the network, the disk and the native installer. Manifest and package
 * travel through one shared HTTP client: the manifest is fetched and parsed here, the package is
 * left to the downloader. The installer calls go through one helper to a method channel, and their
 * loosely typed answers are narrowed to plain results, where an unexpected type counts as a
 * refusal or an empty text. Failures of the network, the files or the channel reach the caller as
 * exceptions.
 */
#include "apps/pos/features/update/data/default_pos_update_gateway.h"

#include <QDateTime>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/platform/pos_method_channel.h"
#include "embedding/channels/standard_codec.h"

namespace pos {

namespace {

// Encodes in 32 bits whatever fits and in 64 bits otherwise: 228 goes out as an int32, 3000000000
// as an int64. The receiving side therefore has to accept both widths for the same argument.
EncodableValue integerValue(qint64 value) {
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
    return EncodableValue(static_cast<int32_t>(value));
  return EncodableValue(static_cast<int64_t>(value));
}

EncodableValue textValue(const QString& text) { return EncodableValue(text.toStdString()); }

// A scalar answer value as text; empty for none or anything else.
QString channelText(const EncodableValue* value) {
  if (!value) return {};
  // Bytes that are not valid UTF-8 give an empty text rather than replacement characters.
  if (const auto* text = value->as<std::string>())
    return standard_codec::isValidUtf8(*text) ? QString::fromStdString(*text) : QString();
  if (const auto* number = value->as<int32_t>()) return QString::number(*number);
  if (const auto* number = value->as<int64_t>()) return QString::number(*number);
  if (const auto* number = value->as<double>()) return QString::number(*number);
  if (const auto* flag = value->as<bool>())
    return *flag ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

// An answer that is no map leaves the result as constructed. Inside a map, "opened" counts only as
// a real boolean true, while the code and the message may be any scalar: a numeric errorCode 42
// becomes "42".
POSInstallResult installResultOf(const EncodableValue& answer) {
  POSInstallResult result;
  if (!answer.is<EncodableMap>()) return result;
  const EncodableValue* opened = answer.find("opened");
  result.opened = opened && opened->is<bool>() && *opened->as<bool>();
  result.errorCode = channelText(answer.find("errorCode"));
  result.message = channelText(answer.find("message"));
  return result;
}

// Strict on purpose of the type: a 1 or the text "true" is not a yes.
bool isTrue(const EncodableValue& answer) { return answer.is<bool>() && *answer.as<bool>(); }

// An empty body is blank as well.
bool isBlank(const QByteArray& body) {
  for (char c : body)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

}  // namespace

// A null client is replaced by a new one. The downloader is built from client_, not from the
// parameter, which has been moved from by then; this needs client_ to stay declared before
// downloader_.
DefaultPOSUpdateGateway::DefaultPOSUpdateGateway(BinaryMessenger* messenger, POSUpdateTrust trust,
                                                 std::shared_ptr<POSUpdateHttpClient> client,
                                                 PosPackageInfoReader packageInfo,
                                                 POSUpdateArtifactDownloader::DataFolder dataFolder)
    : messenger_(messenger),
      trust_(std::move(trust)),
      client_(client ? std::move(client) : std::make_shared<POSUpdateHttpClient>()),
      packageInfo_(std::move(packageInfo)),
      downloader_(client_, std::move(dataFolder)) {}

DefaultPOSUpdateGateway::~DefaultPOSUpdateGateway() = default;

QCoro::Task<nlohmann::ordered_json> DefaultPOSUpdateGateway::fetchManifestJson() {
  // The coroutine's own reference keeps the client alive while the fetch is suspended, even if the
  // gateway goes away.
  const std::shared_ptr<POSUpdateHttpClient> client = client_;
  // The time keeps caches on the way from answering with an old manifest.
  const QUrl url(trust_.fileOrigin() + QLatin1String(kPosUpdateManifestPath) +
                     QStringLiteral("?ts=") + QString::number(QDateTime::currentMSecsSinceEpoch()),
                 QUrl::StrictMode);
  const POSUpdateHeaders headers{{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  auto fetching = client->fetch(url, headers, kManifestMaxBytes);
  const QByteArray body = co_await fetching;
  // A blank answer becomes an empty object instead of an error, so the caller has to cope with a
  // manifest that has no fields. An array, a bare value or broken JSON throws.
  if (isBlank(body)) co_return nlohmann::ordered_json::object();
  auto parsed = posParseJson(body);
  if (!parsed || !parsed->is_object())
    throw PosFormatError(QStringLiteral("Update manifest is not a JSON object"));
  nlohmann::ordered_json document = std::move(*parsed);
  co_return document;
}

QCoro::Task<POSRuntimeVersion> DefaultPOSUpdateGateway::currentVersion() {
  // The reader is a replaceable function, and calling an empty one would throw a less telling
  // error.
  if (!packageInfo_) throw PosStateError(QStringLiteral("Package information is unavailable"));
  const auto [version, build] = packageInfo_();
  POSRuntimeVersion running{version, build};
  co_return running;
}

// Starting a download ends one that is still running; the earlier caller then gets its
// cancellation as an exception.
QCoro::Task<POSDownloadedArtifact> DefaultPOSUpdateGateway::downloadArtifact(
    POSUpdateArtifact artifact, POSDownloadProgressCallback onProgress) {
  auto downloading = downloader_.download(std::move(artifact), std::move(onProgress));
  POSDownloadedArtifact downloaded = co_await downloading;
  co_return downloaded;
}

// Completes only when the running download has really ended, or at once when there is none.
QCoro::Task<> DefaultPOSUpdateGateway::cancelDownload() {
  auto cancelling = downloader_.cancel();
  co_await cancelling;
}

QCoro::Task<EncodableValue> DefaultPOSUpdateGateway::invoke(std::string method,
                                                            EncodableValue arguments) {
  return invokePosMethodForResult(
      messenger_, kPosAppUpdateChannel, std::move(method), std::move(arguments),
      QStringLiteral("The update installer answered with a broken message."));
}

// The build number goes along with the path, so the installer side can compare the package with
// what the manifest promised.
QCoro::Task<POSInstallResult> DefaultPOSUpdateGateway::installAndroidArtifact(
    POSDownloadedArtifact downloaded) {
  EncodableValue arguments(EncodableMap{
      {EncodableValue("path"), textValue(downloaded.path)},
      {EncodableValue("expectedBuildNumber"), integerValue(downloaded.artifact.buildNumber)},
  });
  auto calling = invoke("installApk", std::move(arguments));
  const EncodableValue answer = co_await calling;
  co_return installResultOf(answer);
}

QCoro::Task<bool> DefaultPOSUpdateGateway::canRequestPackageInstalls() {
  auto calling = invoke("canInstallPackages", EncodableValue());
  const EncodableValue answer = co_await calling;
  co_return isTrue(answer);
}

QCoro::Task<bool> DefaultPOSUpdateGateway::openInstallPermissionSettings() {
  auto calling = invoke("openInstallPermissionSettings", EncodableValue());
  const EncodableValue answer = co_await calling;
  co_return isTrue(answer);
}

QCoro::Task<POSInstallResult> DefaultPOSUpdateGateway::startMacOSUpdate(
    POSUpdateArtifact artifact) {
  EncodableMap map{
      {EncodableValue("expectedBuildNumber"), integerValue(artifact.buildNumber)},
  };
  // The key is left out altogether without a URL, rather than sent empty. The URL travels
  // percent-encoded, so it stays plain ASCII.
  if (artifact.appcastUrl)
    map.emplace_back(EncodableValue("appcastUrl"),
                     textValue(artifact.appcastUrl->toString(QUrl::FullyEncoded)));
  auto calling = invoke("startMacUpdate", EncodableValue(std::move(map)));
  const EncodableValue answer = co_await calling;
  co_return installResultOf(answer);
}

// Passes only the messenger on; trust, client, package information and data folder come from the
// constructor's defaults.
std::unique_ptr<POSUpdateGateway> posUpdateGatewayProvider(BinaryMessenger* messenger) {
  return std::make_unique<DefaultPOSUpdateGateway>(messenger);
}

bool posGooglePlayDistributionProvider() { return false; }

}  // namespace pos
