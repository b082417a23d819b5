// Pictures from outside addresses for a screen: absolute https only (plain http only to the
// loopback host), no redirect followed, at most 5 MiB while the body streams, decoded off the
// GUI thread under an allocation limit. Local files, resources and inline data are refused
// before any request. A failed picture stays failed for the loader's life; screens keep an
// empty space for it. One loader per screen: it keeps what it loaded until it goes.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

class QNetworkAccessManager;
class QUrl;

namespace pos {

// Picture bytes from outside decoded under the loader's limits (at most kMaxBytes, the
// allocation limit, a size checked before any pixel is read), scaled to cover `size` when it is
// valid; null on any failure. Safe on any thread.
QImage posDecodeOutsideImage(const QByteArray& bytes, const QSize& size = QSize());

class PosRemoteImageLoader : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;
  static constexpr int kAllocationLimitMb = 64;

  explicit PosRemoteImageLoader(QObject* parent = nullptr);
  ~PosRemoteImageLoader() override;

  // Whether an address may be requested at all.
  static bool acceptableSource(const QString& source);
  static bool acceptableUrl(const QUrl& url);

  enum class Status { absent, loading, ready, failed };
  // The picture scaled to cover `size`; starts the load the first time and answers a null
  // image until it is there (and for ever once it failed).
  QImage image(const QString& source, const QSize& size);
  Status status(const QString& source) const;

 signals:
  // A picture became ready or failed.
  void updated(const QString& source);

 private:
  void start(const QString& source, const QSize& size);
  void finish(const QString& source, const QImage& image);

  QNetworkAccessManager* network_ = nullptr;
  QHash<QString, QImage> images_;
  QHash<QString, Status> status_;
};

}  // namespace pos
