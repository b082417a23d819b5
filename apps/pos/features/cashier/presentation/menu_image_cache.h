// Pictures of menu items from the catalogue: fetched only when a card that shows them is
// painted, kept in a bounded cache, never retried once they failed. Outside addresses are
// absolute https (http only on the loopback host), never redirected, at most 5 MiB, and
// decoded off the GUI thread under the outside picture limits (posDecodeOutsideImage).
#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QUrl>

class QNetworkAccessManager;

namespace pos {

class MenuImageCache : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;

  explicit MenuImageCache(QObject* parent = nullptr);
  ~MenuImageCache() override;

  // Whether an address may be fetched at all.
  static bool acceptableUrl(const QUrl& url);

  enum class Status { absent, loading, ready, failed };
  // The picture of a URL or asset path scaled to cover `size`; starts the fetch the first
  // time and answers a null image until it is there (and for ever once it failed).
  QImage image(const QString& source, const QSize& size);
  Status status(const QString& source) const;

 signals:
  // A picture is ready or failed; screens repaint.
  void updated(const QString& source);

 private:
  void start(const QString& source, const QSize& size);
  void decode(const QString& source, QByteArray bytes, QSize size);
  void finish(const QString& source, const QImage& image);

  QNetworkAccessManager* network_;
  QCache<QString, QImage> images_;  // cost in KiB
  QSet<QString> loading_;
  QSet<QString> failed_;
};

}  // namespace pos
