// Receipt logos: fetched only from the trusted first-party domain, never through a redirect,
// the body capped while it streams, decoded with an allocation limit off the GUI thread.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

namespace pos {

inline constexpr qint64 kPosReceiptLogoMaxBytes = 5242880;

// The trusted first-party domain of receipt logos, compiled in.
QString posCompiledReceiptLogoDomain();

struct POSReceiptLogoOptions {
  // Logos come from this host or its subdomains; empty refuses every logo.
  QString trustedDomain = posCompiledReceiptLogoDomain();
  int connectTimeoutMs = 3000;
  int receiveTimeoutMs = 5000;
};

// An absolute https URL (http only to a loopback host) whose lower-case ACE host is the
// trusted domain itself or ends with "." and the domain.
bool posIsTrustedReceiptLogoUrl(const QUrl& url, const QString& trustedDomain);

// The logo's body. PosStateError "Receipt logo URL is not trusted", "Receipt logo download
// failed" (a refused connection, a time-out, a status outside 200 to 299, a redirect) or
// "Invalid receipt logo" (an empty body, or one past 5 MiB, stopped as it streams).
QCoro::Task<QByteArray> posFetchReceiptLogo(QString url, POSReceiptLogoOptions options);

// The first frame scaled to `widthDots` clamped to 96..576, as a thermal logo, decoded on a
// worker thread. PosStateError "Receipt logo dimensions are not supported" (taller than 1200
// dots once scaled) or "Unable to decode receipt logo".
QCoro::Task<ESCPOSRasterImage> posDecodeReceiptLogo(QByteArray body, int widthDots);

}  // namespace pos
