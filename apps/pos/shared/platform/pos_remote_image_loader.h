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
#include <functional>
#include <optional>

class QByteArray;
class QNetworkAccessManager;
class QUrl;

namespace pos {

// Whether a picture of `full` pixels may be decoded and scaled to cover `size` (any size when
// `size` is not valid): within the allocation limit, its longer side at most kMaxAspectRatio
// times the shorter, and covering `size` at most kMaxCoverAreaFactor times its area (a 4000×1
// picture covering 200×150 would be 600000×150).
bool posOutsideImageFits(const QSize& full, const QSize& size = QSize());

// Picture bytes from outside decoded under the loader's limits (at most kMaxBytes, the size
// checked by posOutsideImageFits before any pixel is read, the allocation limit), scaled to
// cover `size` when it is valid; null on any failure. Safe on any thread.
QImage posDecodeOutsideImage(const QByteArray& bytes, const QSize& size = QSize());

// Gets a picture from outside as the loader does: no redirect followed, 15 s for the transfer,
// aborted once more than PosRemoteImageLoader::kMaxBytes are announced or buffered. `done` gets
// the body of a 2xx answer, or nothing on any failure; it runs only while `context` lives.
void posFetchOutsideImage(QNetworkAccessManager* network, const QUrl& url, QObject* context,
                          std::function<void(std::optional<QByteArray>)> done);

class PosRemoteImageLoader : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;
  static constexpr int kAllocationLimitMb = 64;
  static constexpr qint64 kMaxAspectRatio = 20;
  static constexpr qint64 kMaxCoverAreaFactor = 4;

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
