// Which service endpoint a stored or entered value stands for, and the version text that
// pairing, activation and login send.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace pos {

// The two compiled-in endpoints that decide what is accepted.
struct PosApiBaseUrlPolicy {
  QString defaultBaseUrl;
  QString officialBaseUrl;

  // defaultPOSApiBaseUrl and officialPOSApiBaseUrl of this build.
  static PosApiBaseUrlPolicy compiledIn();

  QString normalize(const std::optional<QString>& raw) const;
  // The fallback of `normalize`: the default without trailing slashes.
  QString fallback() const;
};

// With the compiled-in endpoints.
QString normalizePOSApiBaseUrl(const std::optional<QString>& raw);

// Version name and build number of the installed package; throws when unreadable.
using PosPackageInfoReader = std::function<std::pair<QString, QString>()>;

// The package information of this build (its version and build number defines).
std::pair<QString, QString> posBuildPackageInfo();

// "pos-kestrin-" + version [+ "." + build], or "pos-kestrin-unknown"; never fails.
QCoro::Task<QString> currentPOSAppVersion(PosPackageInfoReader reader = posBuildPackageInfo);

}  // namespace pos
