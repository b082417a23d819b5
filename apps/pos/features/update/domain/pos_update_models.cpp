#include "apps/pos/features/update/domain/pos_update_models.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_integer_text.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

#ifndef QUORVANE_UPDATE_FILE_HOST
#define QUORVANE_UPDATE_FILE_HOST ""
#endif
#ifndef QUORVANE_UPDATE_DOWNLOAD_HOST
#define QUORVANE_UPDATE_DOWNLOAD_HOST ""
#endif

namespace pos {

using nlohmann::ordered_json;

namespace {

const QString kMissingPlatform = QStringLiteral("Missing platform update metadata");
const QString kUntrustedUrl = QStringLiteral("Untrusted update URL");
const QString kMutableAlias = QStringLiteral("Mutable update aliases are not installable");
const QString kInvalidVersion = QStringLiteral("Invalid update version");
const QString kInvalidChecksum = QStringLiteral("Invalid update checksum");
const QString kInvalidSize = QStringLiteral("Invalid update size");

QString aceHost(const QString& host) {
  return QString::fromLatin1(QUrl::toAce(posTrim(host))).toLower();
}

// A key of an object; null (no value) when the object is none or lacks the key.
const ordered_json& valueOf(const ordered_json* object, const char* key) {
  static const ordered_json none;
  if (!object || !object->is_object()) return none;
  const auto found = object->find(key);
  return found == object->end() ? none : *found;
}

// The ordinary text form of a value: a text as it is, a number or flag as written, no value
// as the empty text.
QString textForm(const ordered_json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(posCompactJson(value));
}

QString firstString(std::initializer_list<const ordered_json*> candidates) {
  for (const ordered_json* candidate : candidates) {
    const QString text = posTrim(textForm(*candidate));
    if (!text.isEmpty()) return text;
  }
  return {};
}

bool allAsciiDigits(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A text that is exactly "+" and digits at its end gives those digits; four dot-separated
// digit groups give the fourth.
std::optional<qint64> buildFromVersionText(const QString& text) {
  const qsizetype plus = text.lastIndexOf(u'+');
  if (plus >= 0 && allAsciiDigits(QStringView(text).mid(plus + 1))) {
    const auto digits = posParseIntegerText(QStringView(text).mid(plus + 1));
    if (digits && *digits > 0) return digits;
  }
  const QStringList groups = text.split(u'.');
  if (groups.size() == 4 && std::all_of(groups.begin(), groups.end(), [](const QString& group) {
        return allAsciiDigits(group);
      })) {
    const auto fourth = posParseIntegerText(groups[3]);
    if (fourth && *fourth > 0) return fourth;
  }
  return std::nullopt;
}

std::optional<qint64> positiveIntOf(const ordered_json& value) {
  if (value.is_number_unsigned()) {
    const quint64 number = value.get<quint64>();
    if (number > 0)
      return static_cast<qint64>(std::min<quint64>(number, std::numeric_limits<qint64>::max()));
  } else if (value.is_number_integer()) {
    const qint64 number = value.get<qint64>();
    if (number > 0) return number;
  } else if (value.is_number_float()) {
    const double truncated = std::trunc(value.get<double>());
    // Clamped before converting: a double past 64 bits has no integer of its own.
    if (truncated >= 9.2e18) return std::numeric_limits<qint64>::max();
    if (truncated > 0) return static_cast<qint64>(truncated);
  }
  const QString text = posTrim(textForm(value));
  if (text.isEmpty()) return std::nullopt;
  const auto whole = posParseIntegerText(text);
  if (whole && *whole > 0) return whole;
  return buildFromVersionText(text);
}

qint64 firstPositiveInt(std::initializer_list<const ordered_json*> candidates) {
  for (const ordered_json* candidate : candidates)
    if (const auto number = positiveIntOf(*candidate)) return *number;
  return 0;
}

bool boolValue(const ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer())
    return value.is_number_unsigned() ? value.get<quint64>() != 0 : value.get<qint64>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  const QString text = posTrim(textForm(value)).toLower();
  return text == u"true" || text == u"1" || text == u"yes" || text == u"required" ||
         text == u"mandatory";
}

bool isLowerHex64(const QString& text) {
  if (text.size() != 64) return false;
  for (QChar c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  return true;
}

// The path's segments as written, each percent-decoded.
QStringList decodedSegments(const QUrl& url) {
  QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
  for (QString& segment : segments) segment = QUrl::fromPercentEncoding(segment.toLatin1());
  return segments;
}

std::optional<QUrl> trustedUri(const QString& text, const QString& suffix,
                               const POSUpdateTrust& trust) {
  const QUrl url(text, QUrl::StrictMode);
  if (text.isEmpty() || !url.isValid() || url.isRelative()) return std::nullopt;
  if (url.scheme().toLower() != u"https") return std::nullopt;
  const QString host = aceHost(url.host(QUrl::EncodeUnicode));
  if (host.isEmpty() || (host != trust.fileHost && host != trust.downloadHost)) return std::nullopt;
  // An empty user part ("https://@host") still names one.
  if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
    return std::nullopt;
  if (url.port(443) != trust.port) return std::nullopt;
  for (const QString& segment : decodedSegments(url))
    if (segment == u"." || segment == u"..") return std::nullopt;
  const QString path = url.path(QUrl::FullyEncoded);
  if (!path.startsWith(u"/pos/")) return std::nullopt;
  if (!path.toLower().endsWith(suffix)) return std::nullopt;
  return url;
}

}  // namespace

POSUpdateTrust POSUpdateTrust::compiledIn() {
  return of(QString::fromUtf8(QUORVANE_UPDATE_FILE_HOST),
            QString::fromUtf8(QUORVANE_UPDATE_DOWNLOAD_HOST));
}

POSUpdateTrust POSUpdateTrust::of(const QString& fileHost, const QString& downloadHost, int port) {
  return POSUpdateTrust{aceHost(fileHost), aceHost(downloadHost), port};
}

QString POSUpdateTrust::fileOrigin() const {
  QString origin = QStringLiteral("https://") + fileHost;
  if (port != 443) origin += u':' + QString::number(port);
  return origin;
}

QString POSUpdateArtifact::fileName() const {
  const QStringList segments = decodedSegments(downloadUrl);
  const QString last = segments.isEmpty() ? QString() : segments.last();
  return last.isEmpty() ? QStringLiteral("quorvane-pos-update") : last;
}

QString posUpdatePlatformKey(POSRuntimePlatform platform) {
  switch (platform) {
    case POSRuntimePlatform::android:
      return QStringLiteral("android");
    case POSRuntimePlatform::ios:
      return QStringLiteral("ios");
    case POSRuntimePlatform::windows:
      return QStringLiteral("windows");
    case POSRuntimePlatform::macos:
      return QStringLiteral("macos");
    case POSRuntimePlatform::linux:
      return QStringLiteral("linux");
    case POSRuntimePlatform::web:
    case POSRuntimePlatform::unknown:
      break;
  }
  return {};
}

bool posIsTrustedUpdateUrl(const QString& text, const QString& suffix,
                           const POSUpdateTrust& trust) {
  return trustedUri(text, suffix, trust).has_value();
}

QUrl posTrustedUpdateArtifactUrl(const QString& text, const QString& platformKey,
                                 const POSUpdateTrust& trust) {
  const QString suffix =
      platformKey == u"android" ? QStringLiteral(".apk") : QStringLiteral(".zip");
  const auto url = trustedUri(text, suffix, trust);
  if (!url) throw PosFormatError(kUntrustedUrl);
  for (const QString& segment : decodedSegments(*url))
    if (segment == u"latest.apk" || segment == u"latest.zip") throw PosFormatError(kMutableAlias);
  return *url;
}

POSUpdateManifest POSUpdateManifest::fromJson(const ordered_json& document,
                                              const QString& platformKey,
                                              const POSUpdateTrust& trust) {
  const PosAcceptedNote acceptedInput("POSUpdateManifest.fromJson", document, [&] {
    return ordered_json{{"platform_key", platformKey.toStdString()},
                        {"file_host", trust.fileHost.toStdString()},
                        {"download_host", trust.downloadHost.toStdString()},
                        {"port", trust.port}};
  });
  const ordered_json* top = &document;
  const ordered_json& platforms = valueOf(top, "platforms");
  if (!platforms.is_object()) throw PosFormatError(kMissingPlatform);
  const auto found = platforms.find(platformKey.toStdString());
  if (found == platforms.end() || !found->is_object()) throw PosFormatError(kMissingPlatform);
  const ordered_json* entry = &*found;

  const QString versionName = firstString(
      {&valueOf(entry, "version_name"), &valueOf(top, "version_name"), &valueOf(top, "version")});
  const ordered_json versionAsJson = versionName.toStdString();
  const qint64 buildNumber = firstPositiveInt(
      {&valueOf(entry, "build_number"), &valueOf(top, "build_number"), &versionAsJson});
  // The URL comes before the version: a document with an untrusted URL is refused for that.
  const QUrl downloadUrl = posTrustedUpdateArtifactUrl(
      firstString({&valueOf(entry, "download_url"), &valueOf(top, "download_url")}), platformKey,
      trust);
  const QString sha256 =
      firstString({&valueOf(entry, "sha256"), &valueOf(top, "sha256")}).toLower();
  const qint64 sizeBytes =
      firstPositiveInt({&valueOf(entry, "size_bytes"), &valueOf(top, "size_bytes")});

  if (versionName.isEmpty() || buildNumber == 0) throw PosFormatError(kInvalidVersion);
  if (!isLowerHex64(sha256)) throw PosFormatError(kInvalidChecksum);
  if (sizeBytes < 1 || sizeBytes > kPosUpdateMaxSizeBytes) throw PosFormatError(kInvalidSize);

  std::optional<QUrl> appcastUrl;
  const QString appcastText = firstString({&valueOf(entry, "appcast_url")});
  if (!appcastText.isEmpty()) {
    appcastUrl = trustedUri(appcastText, QStringLiteral(".xml"), trust);
    if (!appcastUrl) throw PosFormatError(kUntrustedUrl);
  }

  POSUpdateManifest manifest;
  manifest.versionName = versionName;
  manifest.buildNumber = buildNumber;
  manifest.minSupportedBuildNumber = firstPositiveInt(
      {&valueOf(top, "min_supported_build_number"), &valueOf(top, "min_supported_build")});
  manifest.required = boolValue(valueOf(top, "force_update")) ||
                      boolValue(valueOf(top, "mandatory")) || boolValue(valueOf(top, "required"));
  manifest.notes = firstString({&valueOf(entry, "notes"), &valueOf(top, "notes")});
  manifest.artifact = POSUpdateArtifact{buildNumber, downloadUrl, sha256, sizeBytes, appcastUrl};
  return manifest;
}

}  // namespace pos
