/*
 * Decides which service endpoint the app uses and builds the version text it reports. normalize()
 * trims the entered text, checks it as a strict URL and returns the compiled-in default when a
 * check fails. The version text comes from a reader function that may throw, which
 * currentPOSAppVersion() turns into the unknown text.
 */
#include "apps/pos/features/auth/application/pos_api_base_url.h"

#include <QRegularExpression>
#include <QUrl>

#include "apps/pos/shared/data/api/pos_api_base_urls.h"
#include "apps/pos/shared/format/pos_text.h"

#ifndef QUORVANE_POS_APP_VERSION
#define QUORVANE_POS_APP_VERSION ""
#endif
#ifndef QUORVANE_POS_BUILD_NUMBER
#define QUORVANE_POS_BUILD_NUMBER ""
#endif

namespace pos {

namespace {

QString withoutTrailingSlashes(QString text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u'/') --end;
  text.truncate(end);
  return text;
}

}  // namespace

PosApiBaseUrlPolicy PosApiBaseUrlPolicy::compiledIn() {
  return {QString::fromUtf8(defaultPOSApiBaseUrl), QString::fromUtf8(officialPOSApiBaseUrl)};
}

// A default made up only of blanks or slashes would trim to nothing, so it is then returned
// untouched.
QString PosApiBaseUrlPolicy::fallback() const {
  const QString trimmed = withoutTrailingSlashes(posTrim(defaultBaseUrl));
  return trimmed.isEmpty() ? defaultBaseUrl : trimmed;
}

QString PosApiBaseUrlPolicy::normalize(const std::optional<QString>& raw) const {
  const QString fallbackUrl = fallback();
  const QString candidate = withoutTrailingSlashes(posTrim(raw.value_or(QString())));
  // Strict mode makes malformed text invalid instead of letting QUrl repair it. Missing input
  // becomes an empty, invalid URL and ends in the fallback.
  const QUrl url(candidate, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // QUrl drops an empty "?" or "#", so look at the text for them.
  if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http") ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
      candidate.contains(u'?') || candidate.contains(u'#'))
    return fallbackUrl;
  // With a default other than the official endpoint, any http or https address that passed the
  // checks is accepted, its own port and path included.
  if (withoutTrailingSlashes(posTrim(fallbackUrl)) != officialBaseUrl) return candidate;
  const QUrl official(officialBaseUrl);
  // Port -1 means that none was written, which for https is the same as 443.
  const bool isOfficial = scheme == u"https" && url.host().toLower() == official.host().toLower() &&
                          (url.port() == -1 || url.port() == 443) &&
                          (url.path().isEmpty() || url.path() == u"/");
  return isOfficial ? officialBaseUrl : fallbackUrl;
}

QString normalizePOSApiBaseUrl(const std::optional<QString>& raw) {
  return PosApiBaseUrlPolicy::compiledIn().normalize(raw);
}

std::pair<QString, QString> posBuildPackageInfo() {
  return {QString::fromUtf8(QUORVANE_POS_APP_VERSION),
          QString::fromUtf8(QUORVANE_POS_BUILD_NUMBER)};
}

QCoro::Task<QString> currentPOSAppVersion(PosPackageInfoReader reader) {
  const QString unknown = QStringLiteral("pos-kestrin-unknown");
  try {
    if (!reader) co_return unknown;
    auto [version, build] = reader();
    version = posTrim(version);
    build = posTrim(build);
    if (version.isEmpty() && build.isEmpty()) co_return unknown;
    if (!build.isEmpty()) co_return QStringLiteral("pos-kestrin-") + version + u'.' + build;
    co_return QStringLiteral("pos-kestrin-") + version;
  } catch (...) {
    co_return unknown;
  }
}

}  // namespace pos
