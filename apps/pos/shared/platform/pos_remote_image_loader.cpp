/*
 * Loads a picture once per source and keeps it for a screen that calls image() and listens for
 * updated. The first call runs start, which checks the address, fetches the body and hands it to a
 * pool thread for decoding; finish then records the outcome on the loader's own thread and emits.
 * The status_ entry made at the start keeps further calls from loading again, during the load and
 * after a failure. Pictures are kept by source alone, so the size in the first call decides the
 * scale.
 */
#include "apps/pos/shared/platform/pos_remote_image_loader.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

namespace pos {
namespace {

bool remoteImageLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

bool posOutsideImageFits(const QSize& full, const QSize& size) {
  if (full.width() <= 0 || full.height() <= 0) return false;
  const qint64 w = full.width();
  const qint64 h = full.height();
  // At 4 bytes a pixel 64 MiB hold 16,777,216 pixels: 4096×4096 passes, 4097×4096 does not. The
  // 64-bit sides keep the product from overflowing.
  if (w * h > qint64(PosRemoteImageLoader::kAllocationLimitMb) * 1024 * 1024 / 4) return false;
  if (std::max(w, h) > PosRemoteImageLoader::kMaxAspectRatio * std::min(w, h)) return false;
  if (!size.isValid() || size.isEmpty()) return true;
  // Covering a box scales the picture's area by the ratio of the two aspect ratios.
  const qint64 across = w * size.height();
  const qint64 down = h * size.width();
  // For a 200×150 box, 4000×1000 gives 600000 against 200000, a factor of 3, and passes; 4000×500
  // gives 600000 against 100000, a factor of 6, and is refused.
  return std::max(across, down) <=
         PosRemoteImageLoader::kMaxCoverAreaFactor * std::min(across, down);
}

// Null on any failure: an unreadable or truncated file, or one whose size the limits refuse.
QImage posDecodeOutsideImage(const QByteArray& bytes, const QSize& size) {
  if (bytes.isEmpty() || bytes.size() > PosRemoteImageLoader::kMaxBytes) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setAllocationLimit(PosRemoteImageLoader::kAllocationLimitMb);
  reader.setAutoTransform(true);
  // From the header alone, before any pixel is decoded.
  const QSize full = reader.size();
  if (!posOutsideImageFits(full, size)) return {};
  const bool cover = size.isValid() && !size.isEmpty();
  // A picture far larger than its box is decoded at twice the box, not at full size.
  if (cover && full.width() > 2 * size.width() && full.height() > 2 * size.height())
    reader.setScaledSize(full.scaled(size * 2, Qt::KeepAspectRatioByExpanding));
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Expanding covers the box without cropping, so one side may stay longer: 800×300 for 200×150
  // becomes 400×150.
  if (cover) image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

PosRemoteImageLoader::PosRemoteImageLoader(QObject* parent) : QObject(parent) {}

PosRemoteImageLoader::~PosRemoteImageLoader() = default;

bool PosRemoteImageLoader::acceptableUrl(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  return url.scheme() == QLatin1String("http") && remoteImageLoopbackHost(url.host());
}

bool PosRemoteImageLoader::acceptableSource(const QString& source) {
  const QString text = source.trimmed();
  // UNC paths in either slash form never reach the URL parser.
  if (text.startsWith(QLatin1String("\\\\")) || text.startsWith(QLatin1String("//")) ||
      text.contains(u'\\'))
    return false;
  return acceptableUrl(QUrl(text, QUrl::StrictMode));
}

QImage PosRemoteImageLoader::image(const QString& source, const QSize& size) {
  if (source.isEmpty()) return {};
  const auto found = images_.constFind(source);
  if (found != images_.constEnd()) return *found;
  // A source that is loading or has failed already has a status, so it only gets the null image
  // again.
  if (!status_.contains(source)) start(source, size);
  return {};
}

PosRemoteImageLoader::Status PosRemoteImageLoader::status(const QString& source) const {
  return status_.value(source, Status::absent);
}

void PosRemoteImageLoader::start(const QString& source, const QSize& size) {
  status_.insert(source, Status::loading);
  if (!acceptableSource(source)) {
    // Refused before any request; told on the next turn like every other outcome.
    QPointer<PosRemoteImageLoader> self(this);
    // Queued so that updated cannot fire inside the image() call that began the load.
    QMetaObject::invokeMethod(
        this,
        [self, source] {
          if (self) self->finish(source, {});
        },
        Qt::QueuedConnection);
    return;
  }
  if (!network_) {
    network_ = new QNetworkAccessManager(this);
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  QPointer<PosRemoteImageLoader> self(this);
  // self needs no check here, because the fetch gets this loader as its context and runs the
  // callback only while it lives.
  auto fetched = [self, source, size](std::optional<QByteArray> bytes) {
    if (!bytes) {
      self->finish(source, {});
      return;
    }
    auto* watcher = new QFutureWatcher<QImage>(self);
    connect(watcher, &QFutureWatcher<QImage>::finished, self, [self, watcher, source] {
      watcher->deleteLater();
      if (self) self->finish(source, watcher->result());
    });
    // The decoder is a free function with its own bytes, so it can finish after the loader is
    // gone; the watcher, a child of the loader, goes with it and the result is dropped.
    watcher->setFuture(QtConcurrent::run(posDecodeOutsideImage, std::move(*bytes), size));
  };
  // Trimmed as in acceptableSource, so the address requested is the one that was checked; the maps
  // keep the source as given.
  posFetchOutsideImage(network_, QUrl(source.trimmed(), QUrl::StrictMode), this,
                       std::move(fetched));
}

void posFetchOutsideImage(QNetworkAccessManager* network, const QUrl& url, QObject* context,
                          std::function<void(std::optional<QByteArray>)> done) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(15000);
  QNetworkReply* reply = network->get(request);
  constexpr qint64 kMaxBytes = PosRemoteImageLoader::kMaxBytes;
  // The announced length may be absent, so the buffered bytes are measured too. Nothing is read
  // before the end, so bytesAvailable is the whole body so far; exactly 5 MiB still passes.
  auto tooLarge = [reply] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return (length.isValid() && length.toLongLong() > kMaxBytes) ||
           reply->bytesAvailable() > kMaxBytes;
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
    if (tooLarge()) reply->abort();
  });
  QObject::connect(reply, &QIODevice::readyRead, reply, [reply, tooLarge] {
    if (tooLarge()) reply->abort();
  });
  QPointer<QObject> alive(context);
  QObject::connect(
      reply, &QNetworkReply::finished, context, [alive, reply, tooLarge, done = std::move(done)] {
        reply->deleteLater();
        if (!alive) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // With manual redirects a 3xx answer can finish without a network error, so the status
        // range is what refuses it.
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300 ||
            tooLarge()) {
          done(std::nullopt);
          return;
        }
        done(reply->readAll());
      });
}

// Both maps are filled before the signal, so a slot that calls image() at once gets the picture. A
// null image is the one sign of failure, whether the address, the fetch or the decoding failed.
void PosRemoteImageLoader::finish(const QString& source, const QImage& image) {
  if (image.isNull()) {
    status_.insert(source, Status::failed);
  } else {
    images_.insert(source, image);
    status_.insert(source, Status::ready);
  }
  emit updated(source);
}

}  // namespace pos

#include "moc_pos_remote_image_loader.cpp"
