/*
 * Derives the text keys used for submission recovery. A server URL is first normalized to its
 * origin, so different spellings of one address give the same key. The origin and the ids are then
 * put in a JSON array, and its compact text is hashed with SHA-256. The terminal id is validated
 * by the same function that converts it to a number.
 */
#include "apps/pos/features/cashier/domain/submission_recovery_keys.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"

#include <QCryptographicHash>
#include <nlohmann/json.hpp>

namespace pos {

namespace {

QString recoveryKeySha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::string recoveryKeyUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// For other schemes the result is -1, which equals no explicit port, so submissionRecoveryOrigin
// keeps any port given.
int defaultPortOf(const QString& scheme) {
  if (scheme == u"http" || scheme == u"ws") return 80;
  if (scheme == u"https" || scheme == u"wss") return 443;
  return -1;
}

}  // namespace

QString submissionRecoveryOrigin(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  QString host = url.host(QUrl::EncodeUnicode).toLower();
  if (scheme.isEmpty() || host.isEmpty()) return {};
  if (host.contains(u':')) host = QLatin1Char('[') + host + QLatin1Char(']');
  QString origin = scheme + QStringLiteral("://") + host;
  const int port = url.port();
  // An absent port is reported as -1. With https, 443 is dropped and 8443 is kept.
  if (port >= 0 && port != defaultPortOf(scheme))
    origin += QLatin1Char(':') + QString::number(port);
  return origin;
}

int64_t submissionRecoveryTerminalNumber(const QString& terminalId) {
  if (terminalId.isEmpty()) return 0;
  for (const QChar c : terminalId) {
    // Checked by hand because toLongLong would also accept a sign or surrounding spaces, as in
    // "+5".
    if (c < u'0' || c > u'9') return 0;
  }
  bool ok = false;
  const qlonglong value = terminalId.toLongLong(&ok);
  // Digits too large for 64 bits clear ok and give 0, the same answer as for "0".
  return ok && value > 0 ? value : 0;
}

QString submissionRecoveryScopeKey(const QString& origin, int64_t restaurantId,
                                   const QString& terminalId) {
  if (restaurantId <= 0 || submissionRecoveryTerminalNumber(terminalId) <= 0) {
    throw PosStateError(QStringLiteral("Original submission terminal scope unavailable"));
  }
  // JSON quoting and commas keep the parts from running into each other. The terminal id goes in
  // as text, so "007" passes the check above as 7 but gives a different key from "7".
  const auto array = nlohmann::ordered_json::array(
      {recoveryKeyUtf8(origin), restaurantId, recoveryKeyUtf8(terminalId)});
  return recoveryKeySha256(QByteArray::fromStdString(posCompactJson(array)));
}

QString submissionRecoveryOwnerHash(const QString& origin, int64_t restaurantId, int64_t terminalId,
                                    const QString& terminalToken, int64_t staffId) {
  // The token enters only as its own hash. Element order and JSON types are part of the result:
  // here the terminal id is a number, while the scope key uses text.
  const auto array = nlohmann::ordered_json::array(
      {kSubmissionRecoveryOwnerTag, recoveryKeyUtf8(origin), restaurantId, terminalId,
       recoveryKeyUtf8(recoveryKeySha256(terminalToken.toUtf8())), staffId});
  return recoveryKeySha256(QByteArray::fromStdString(posCompactJson(array)));
}

}  // namespace pos
