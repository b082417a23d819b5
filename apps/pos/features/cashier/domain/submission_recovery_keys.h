// The two keys an order's recovery record is filed under: the terminal scope, one record per
// terminal, and the owner, which follows the server, restaurant, terminal, its token and the
// signed-in staff member but not the staff session token.
#pragma once

#include <QString>
#include <QUrl>
#include <cstdint>

namespace pos {

// Fixed once records exist: changing either makes every stored record unreadable.
inline constexpr char kSubmissionRecoveryTag[] = "quorvane.sub.rec.v1";
inline constexpr char kSubmissionRecoveryOwnerTag[] = "quorvane.sub.owner.v1";

// The ASCII serialization of the URL's web origin: lower-case scheme, punycode host, the
// port only when it is not the scheme's default. Empty for a URL without scheme or host.
QString submissionRecoveryOrigin(const QUrl& url);

// Lower-case hex SHA-256 of [origin, restaurant id, terminal id as text]; PosStateError
// "Original submission terminal scope unavailable" unless both ids are above 0.
QString submissionRecoveryScopeKey(const QString& origin, int64_t restaurantId,
                                   const QString& terminalId);

// Lower-case hex SHA-256 of [owner tag, origin, restaurant id, terminal id,
// hex SHA-256 of the terminal token, staff id].
QString submissionRecoveryOwnerHash(const QString& origin, int64_t restaurantId, int64_t terminalId,
                                    const QString& terminalToken, int64_t staffId);

// The terminal id as an integer, 0 when it is not a whole decimal number above 0.
int64_t submissionRecoveryTerminalNumber(const QString& terminalId);

}  // namespace pos
