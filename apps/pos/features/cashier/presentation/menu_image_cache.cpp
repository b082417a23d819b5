/*
 * Answers paint calls with a picture already decoded, or with a null one while it starts the work
 * to get it. A source goes from image() to start(), which reads a resource or fetches over the
 * network, then to decode() on a worker thread, and ends in finish(), which files it under images_
 * or failed_ and emits updated(). The sets loading_ and failed_ keep repeated paint calls from
 * starting the same source twice.
 */
#include "apps/pos/features/cashier/presentation/menu_image_cache.h"

#include "apps/pos/shared/platform/pos_remote_image_loader.h"

#include <QFile>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent>

namespace pos {
namespace {

constexpr int kCacheKiB = 48 * 1024;

}  // namespace

MenuImageCache::MenuImageCache(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)), images_(kCacheKiB) {
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

MenuImageCache::~MenuImageCache() = default;

bool MenuImageCache::acceptableUrl(const QUrl& url) {
  return PosRemoteImageLoader::acceptableUrl(url);
}

QImage MenuImageCache::image(const QString& source, const QSize& size) {
  if (source.isEmpty()) return {};
  if (const QImage* cached = images_.object(source)) return *cached;
  // A source pushed out of images_ by the cost limit is in neither set, so the next paint starts
  // it afresh.
  if (!failed_.contains(source) && !loading_.contains(source)) start(source, size);
  return {};
}

MenuImageCache::Status MenuImageCache::status(const QString& source) const {
  if (images_.contains(source)) return Status::ready;
  if (failed_.contains(source)) return Status::failed;
  if (loading_.contains(source)) return Status::loading;
  return Status::absent;
}

void MenuImageCache::start(const QString& source, const QSize& size) {
  loading_.insert(source);
  // QFile knows resources as ":/...", so "qrc:/a.png" loses its first three characters and becomes
  // ":/a.png".
  if (source.startsWith(u':') || source.startsWith(QLatin1String("qrc:"))) {
    // A picture that ships with the terminal.
    QFile file(source.startsWith(u':') ? source : source.mid(3));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) {
      finish(source, {});
      return;
    }
    decode(source, file.readAll(), size);
    return;
  }
  const QUrl url(source, QUrl::StrictMode);
  if (!acceptableUrl(url)) {
    finish(source, {});
    return;
  }
  QPointer<MenuImageCache> self(this);
  auto fetched = [self, source, size](std::optional<QByteArray> bytes) {
    if (!bytes) {
      self->finish(source, {});
      return;
    }
    self->decode(source, std::move(*bytes), size);
  };
  posFetchOutsideImage(network_, url, this, std::move(fetched));
}

void MenuImageCache::decode(const QString& source, QByteArray bytes, QSize size) {
  auto* watcher = new QFutureWatcher<QImage>(this);
  QPointer<MenuImageCache> self(this);
  // Connected before setFuture, so that a decode that ends at once is not missed.
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [self, watcher, source] {
    watcher->deleteLater();
    if (self) self->finish(source, watcher->result());
  });
  watcher->setFuture(QtConcurrent::run(posDecodeOutsideImage, std::move(bytes), size));
}

void MenuImageCache::finish(const QString& source, const QImage& image) {
  loading_.remove(source);
  if (image.isNull()) {
    failed_.insert(source);
  } else {
    // Cost in whole KiB, at least 1 so that a tiny picture still counts: 300 x 200 pixels at 4
    // bytes are 240000 bytes, cost 234. The cache owns the new QImage and deletes it on eviction.
    const int kib = std::max<int>(1, int(image.sizeInBytes() / 1024));
    images_.insert(source, new QImage(image), kib);
  }
  emit updated(source);
}

}  // namespace pos

#include "moc_menu_image_cache.cpp"
