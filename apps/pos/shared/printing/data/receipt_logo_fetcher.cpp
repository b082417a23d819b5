/*
 * Turns a receipt logo's URL into a raster for the thermal printer in two separate steps, a
 * download and a decoding. The download stays on the event loop: the reply's signals feed two
 * timers and a shared Watch record, which the coroutine reads once the reply has finished. The
 * decoding runs on a worker thread, so its failures come back as text in DecodedLogo and become a
 * PosStateError in the awaiting coroutine.
 */
#include "apps/pos/shared/printing/data/receipt_logo_fetcher.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QHostAddress>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent>
#include <optional>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/data/escpos_thermal_raster.h"

namespace pos {

namespace {

// Enough for any logo the printer can take; a larger source image is refused, not decoded.
constexpr int kDecodeLimitMegabytes = 64;
constexpr int kMaxLogoRows = 1200;

PosStateError downloadFailed() {
  return PosStateError(QStringLiteral("Receipt logo download failed"));
}
PosStateError invalidLogo() { return PosStateError(QStringLiteral("Invalid receipt logo")); }

bool isLoopbackHost(const QString& host) {
  return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// Either a raster or, when that is empty, the text of the error to throw.
struct DecodedLogo {
  std::optional<ESCPOSRasterImage> raster;
  QString error;
};

DecodedLogo decodeLogo(QByteArray body, int widthDots) {
  const auto failed = [](const char* text) {
    return DecodedLogo{std::nullopt, QString::fromLatin1(text)};
  };
  QBuffer buffer(&body);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kDecodeLimitMegabytes);
  // Asked before any pixel is decoded, so an unusable size is refused cheaply; a format that
  // cannot tell its size is refused too.
  const QSize source = reader.size();
  if (!source.isValid() || source.width() < 1 || source.height() < 1)
    return failed("Unable to decode receipt logo");
  const int width = qBound(96, widthDots, 576);
  // Keeps the proportions: 800 x 400 at 384 dots gives 192 rows. The result stays 64-bit until the
  // row limit is checked, so the later cast to int cannot overflow.
  const qint64 height = qRound64(double(source.height()) * width / source.width());
  if (height < 1 || height > kMaxLogoRows)
    return failed("Receipt logo dimensions are not supported");
  reader.setScaledSize(QSize(width, static_cast<int>(height)));
  QImage image = reader.read();
  if (image.isNull()) return failed("Unable to decode receipt logo");
  // Four bytes a pixel leave no padding between rows, so the buffer handed to the rasteriser is
  // exactly width * height * 4 bytes.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull()) return failed("Unable to decode receipt logo");
  if (image.width() < 1 || image.height() < 1 || image.height() > kMaxLogoRows)
    return failed("Receipt logo dimensions are not supported");
  try {
    return {rasterizeThermalLogo(image.height(),
                                 QByteArrayView(reinterpret_cast<const char*>(image.constBits()),
                                                image.sizeInBytes()),
                                 image.width()),
            {}};
  } catch (const PosError& e) {
    return {std::nullopt, e.message()};
  }
}

}  // namespace

bool posIsTrustedReceiptLogoUrl(const QUrl& url, const QString& trustedDomain) {
  if (!url.isValid() || url.isRelative()) return false;
  // Both names are compared in lower-case ACE form, so an internationalised domain matches in
  // either spelling; a domain that toAce rejects becomes empty and is refused below.
  const QString domain = QString::fromLatin1(QUrl::toAce(posTrim(trustedDomain))).toLower();
  const QString host = url.host(QUrl::FullyEncoded).toLower();
  if (domain.isEmpty() || host.isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") &&
      !(scheme == QLatin1String("http") && isLoopbackHost(host)))
    return false;
  // The dot belongs to the suffix: with shop.test as the domain, img.shop.test passes and
  // myshop.test does not.
  return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

QCoro::Task<QByteArray> posFetchReceiptLogo(QString urlText, POSReceiptLogoOptions options) {
  const QUrl url(urlText, QUrl::StrictMode);
  if (!posIsTrustedReceiptLogoUrl(url, options.trustedDomain))
    throw PosStateError(QStringLiteral("Receipt logo URL is not trusted"));

  // A client of its own; it and its reply go on a later turn, never inside their own signals.
  auto* manager = new QNetworkAccessManager;
  // The reply is a child of the manager and the timers are children of the reply, so this one
  // deletion frees them all, also when an exception leaves the coroutine.
  auto release = qScopeGuard([manager] { manager->deleteLater(); });
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // Turns Qt's own transfer time-out off; the two timers below take its place.
  manager->setTransferTimeout(0);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = manager->get(request);

  struct Watch {
    bool timedOut = false;
    bool oversize = false;
    QByteArray body;
  };
  auto watch = std::make_shared<Watch>();
  auto* connectTimer = new QTimer(reply);
  connectTimer->setSingleShot(true);
  auto* receiveTimer = new QTimer(reply);
  receiveTimer->setSingleShot(true);
  receiveTimer->setInterval(options.receiveTimeoutMs);
  // Any sign of life ends the connect phase and restarts the receive timer, which therefore limits
  // the silence between two events, not the whole download.
  const auto activity = [connectTimer, receiveTimer] {
    connectTimer->stop();
    receiveTimer->start();
  };
  const auto expire = [watch, reply] {
    // Set before abort(), which emits finished at once and may resume the coroutine that reads the
    // flag.
    watch->timedOut = true;
    reply->abort();
  };
  QObject::connect(connectTimer, &QTimer::timeout, reply, expire);
  QObject::connect(receiveTimer, &QTimer::timeout, reply, expire);
  QObject::connect(reply, &QNetworkReply::encrypted, reply, activity);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [watch, reply, activity] {
    activity();
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Refuses an announced oversize before its body arrives; a body without a usable length is
    // caught by the count in readyRead.
    if (known && announced > kPosReceiptLogoMaxBytes) {
      watch->oversize = true;
      reply->abort();
    }
  });
  QObject::connect(reply, &QIODevice::readyRead, reply, [watch, reply, activity] {
    activity();
    watch->body += reply->readAll();
    if (watch->body.size() > kPosReceiptLogoMaxBytes) {
      watch->oversize = true;
      watch->body.clear();
      reply->abort();
    }
  });
  connectTimer->start(options.connectTimeoutMs);

  // A reply that has already finished will not emit the signal again, and waiting for it would
  // hang.
  if (!reply->isFinished()) {
    auto finishing = qCoro(reply, &QNetworkReply::finished);
    co_await finishing;
  }
  connectTimer->stop();
  receiveTimer->stop();
  // The flags come before the reply's error, because abort() sets an error as well and an oversize
  // logo would be reported as a failed download.
  if (watch->oversize) throw invalidLogo();
  if (watch->timedOut) throw downloadFailed();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // The status is invalid when no HTTP response came; a redirect, not being followed, ends here
  // with its 3xx status.
  if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299 ||
      reply->error() != QNetworkReply::NoError)
    throw downloadFailed();
  // Takes what arrived after the last readyRead, hence the second size check.
  watch->body += reply->readAll();
  if (watch->body.isEmpty() || watch->body.size() > kPosReceiptLogoMaxBytes) throw invalidLogo();
  QByteArray body = std::move(watch->body);
  co_return body;
}

QCoro::Task<ESCPOSRasterImage> posDecodeReceiptLogo(QByteArray body, int widthDots) {
  QFuture<DecodedLogo> decoding = QtConcurrent::run(decodeLogo, std::move(body), widthDots);
  const DecodedLogo decoded = co_await decoding;
  if (!decoded.raster) throw PosStateError(decoded.error);
  ESCPOSRasterImage raster = *decoded.raster;
  co_return raster;
}

}  // namespace pos
