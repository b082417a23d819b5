// The update manifest as read for one platform, its package, and the rules every URL taken
// from it must pass. Pure: no input or output, no clock.
#pragma once

#include <QString>
#include <QUrl>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/platform/pos_device_capabilities.h"

namespace pos {

// The two hosts the terminal fetches updates from (the file host also serves the manifest), in
// lower-case ACE form, and the one HTTPS port they answer on. The product's value is compiled
// in; tests put the service double's loopback origin here.
struct POSUpdateTrust {
  QString fileHost;
  QString downloadHost;
  int port = 443;

  // The compiled-in hosts of this build, on port 443.
  static POSUpdateTrust compiledIn();
  // Hosts given in any case or in Unicode form, normalised.
  static POSUpdateTrust of(const QString& fileHost, const QString& downloadHost, int port = 443);

  // "https://" + file host (+ ":" + port unless 443).
  QString fileOrigin() const;
};

inline constexpr qint64 kPosUpdateMaxSizeBytes = 314572800;  // 300 MiB

struct POSUpdateArtifact {
  qint64 buildNumber = 0;
  QUrl downloadUrl;
  QString sha256;  // 64 lower-case hexadecimal digits
  qint64 sizeBytes = 0;
  std::optional<QUrl> appcastUrl;

  // The last segment of the download path, percent-decoded; "quorvane-pos-update" when the
  // path has none.
  QString fileName() const;
};

struct POSUpdateManifest {
  QString versionName;
  qint64 buildNumber = 0;
  qint64 minSupportedBuildNumber = 0;
  bool required = false;
  QString notes;
  POSUpdateArtifact artifact;

  // Reads the manifest document for one platform key; throws PosFormatError with the text of
  // the first rule it breaks.
  static POSUpdateManifest fromJson(const nlohmann::ordered_json& document,
                                    const QString& platformKey, const POSUpdateTrust& trust);
};

// The manifest key of a platform; empty for the web and an unknown platform.
QString posUpdatePlatformKey(POSRuntimePlatform platform);

// Whether `text` is an HTTPS URL on a trusted host and port, without user information or dot
// segments, under "/pos/" and ending (lower-cased) in `suffix`.
bool posIsTrustedUpdateUrl(const QString& text, const QString& suffix, const POSUpdateTrust& trust);

// The package URL of a platform: trusted with ".apk" (Android) or ".zip", and no moving
// "latest" alias. Throws PosFormatError ("Untrusted update URL" or "Mutable update aliases are
// not installable").
QUrl posTrustedUpdateArtifactUrl(const QString& text, const QString& platformKey,
                                 const POSUpdateTrust& trust);

}  // namespace pos
