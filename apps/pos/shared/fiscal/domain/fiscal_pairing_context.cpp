/*
 * Reduces a service address to a normalised origin and builds the pairing key from an origin and
 * two ids. The context accepts an origin only if fiscalHttpsAddress gives it back unchanged, so
 * one service cannot get several keys through different spellings.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

std::optional<FiscalHttpsAddress> fiscalHttpsAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
    return std::nullopt;
  }
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl returns an IPv6 host without brackets; without them its colons would run into the port:
  // ::1 becomes [::1].
  if (host.contains(u':')) host = QLatin1Char('[') + host + QLatin1Char(']');  // IPv6
  QString origin = QStringLiteral("https://") + host;
  // 443 is https's own port: the origin does not name it.
  if (url.port() != -1 && url.port() != 443)
    origin += QLatin1Char(':') + QString::number(url.port());
  return FiscalHttpsAddress{origin, url.path(QUrl::FullyEncoded)};
}

FiscalPairingContext::FiscalPairingContext(QString origin, qint64 restaurantId, qint64 terminalId)
    : origin_(std::move(origin)), restaurantId_(restaurantId), terminalId_(terminalId) {
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(origin_);
  // A trailing slash goes into the path and :443 is dropped, so either makes the origin differ
  // from the input.
  if (!address || address->origin != origin_ || restaurantId_ <= 0 || terminalId_ <= 0) {
    throw PosStateError(QStringLiteral("Current fiscal pairing unavailable"));
  }
  const nlohmann::ordered_json keyed{
      {"origin", fiscalUtf8(origin_)}, {"restaurant", restaurantId_}, {"terminal", terminalId_}};
  key_ = fiscalSnapshotFingerprint(keyed);
}

}  // namespace pos
