/*
 * Builds a session revocation from checked parts, writes it as a compact JSON snapshot and
 * restores it from one. `create` is the common gate: `restore` and `withTerminalToken` both end in
 * it, so a restored or changed value meets the same scope check as a new one. `keyFor` hashes the
 * parts that identify the session, which gives one session the same key however often it is
 * computed.
 */
#include "apps/pos/features/auth/domain/pos_session_revocation.h"
#include "apps/pos/shared/format/pos_text.h"

#include <QCryptographicHash>
#include <QUrl>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

const QString kInvalidScope = QStringLiteral("Invalid original session scope");

// QUrl returns the host in lower case and an IPv6 address without brackets, so [::1] is compared
// here as ::1.
bool isLoopbackHost(const QString& host) {
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
         host == QLatin1String("::1");
}

// Strict mode refuses malformed text instead of repairing it. A port and a path are allowed. The
// text is kept as it was written, so the same address with and without a final slash gives two
// different keys.
bool isAcceptedBaseUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme();
  const bool schemeOk = scheme == QLatin1String("https") ||
                        (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
  return schemeOk && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

QString revocationTextMember(const ordered_json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    throw PosFormatError(QStringLiteral("Invalid session recovery snapshot"));
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

POSSessionRevocation POSSessionRevocation::create(QString baseUrl, qint64 terminalId,
                                                  QString terminalToken,
                                                  QString staffSessionToken) {
  if (!isAcceptedBaseUrl(baseUrl) || terminalId <= 0 || terminalToken.isEmpty() ||
      staffSessionToken.isEmpty())
    throw PosFormatError(kInvalidScope);
  POSSessionRevocation value;
  value.baseUrl_ = std::move(baseUrl);
  value.terminalId_ = terminalId;
  value.terminalToken_ = std::move(terminalToken);
  value.staffSessionToken_ = std::move(staffSessionToken);
  return value;
}

QString POSSessionRevocation::keyFor(const QString& baseUrl, qint64 terminalId,
                                     const QString& staffSessionToken) {
  // An array keeps the borders between the parts, which plain joining would lose: "a", 12, "3" and
  // "a", 1, "23" would both become "a123". Changing the order or the types here changes the key of
  // sessions already recorded.
  ordered_json array = ordered_json::array();
  array.push_back(toUtf8String(baseUrl));
  array.push_back(terminalId);
  array.push_back(toUtf8String(staffSessionToken));
  const QByteArray digest = QCryptographicHash::hash(
      QByteArray::fromStdString(posCompactJson(array)), QCryptographicHash::Sha256);
  return QStringLiteral("logout-") + QString::fromLatin1(digest.toHex());
}

QString POSSessionRevocation::snapshot() const {
  ordered_json object = ordered_json::object();
  object["version"] = 1;
  object["base_url"] = toUtf8String(baseUrl_);
  object["terminal_id"] = terminalId_;
  object["terminal_token"] = toUtf8String(terminalToken_);
  object["staff_session_token"] = toUtf8String(staffSessionToken_);
  return QString::fromStdString(posCompactJson(object));
}

// The error tells how far the reading got: no object or a wrong version, then a missing or
// mistyped member, then values that `create` refuses. Unknown extra members are ignored.
POSSessionRevocation POSSessionRevocation::restore(const QString& snapshot) {
  const PosAcceptedNote acceptedInput("POSSessionRevocation.restore", snapshot);
  const auto parsed = posParseJson(snapshot.toUtf8());
  if (!parsed || !parsed->is_object())
    throw PosFormatError(QStringLiteral("Unsupported session recovery version"));
  const ordered_json& object = *parsed;
  auto version = object.find("version");
  if (version == object.end() || !version->is_number_integer() || version->get<qint64>() != 1)
    throw PosFormatError(QStringLiteral("Unsupported session recovery version"));
  const QString baseUrl = revocationTextMember(object, "base_url");
  const QString terminalToken = revocationTextMember(object, "terminal_token");
  const QString staffToken = revocationTextMember(object, "staff_session_token");
  auto terminalId = object.find("terminal_id");
  if (terminalId == object.end() || !terminalId->is_number_integer())
    throw PosFormatError(QStringLiteral("Invalid session recovery snapshot"));
  qint64 id = 0;
  // The range is compared before the cast because a parsed number without a minus sign is held as
  // unsigned. 9223372036854775808, one above the qint64 maximum, is refused here instead of
  // becoming a negative id.
  if (terminalId->is_number_unsigned()) {
    const auto raw = terminalId->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
      throw PosFormatError(kInvalidScope);
    id = static_cast<qint64>(raw);
  } else {
    // Negative numbers come this way and are refused by `create`.
    id = terminalId->get<qint64>();
  }
  return create(baseUrl, id, terminalToken, staffToken);
}

POSSessionRevocation POSSessionRevocation::withTerminalToken(const QString& terminalToken) const {
  // Going through `create` means that an empty token throws here too.
  return create(baseUrl_, terminalId_, terminalToken, staffSessionToken_);
}

QString posUrlOrigin(const QString& text) {
  const QUrl url(text);
  QString origin = url.scheme() + QStringLiteral("://");
  const QString host = url.host();
  // QUrl drops the brackets of an IPv6 host, and without them the port could not be told from the
  // address.
  origin += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  // QUrl reports -1 when no port is written, so a default port is not added. Path, query and user
  // information are left out.
  if (url.port() != -1) origin += QLatin1Char(':') + QString::number(url.port());
  return origin;
}

}  // namespace pos
