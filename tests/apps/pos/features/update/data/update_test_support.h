// The service double serving update files over TLS from a temporary folder, and a downloader
// that puts its folder in another one.
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "apps/pos/features/update/data/pos_update_artifact_downloader_io.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// Bytes that differ from one offset to the next, so a resume at the wrong place shows.
inline QByteArray packageBytes(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  quint32 x = 2463534242u;
  for (qint64 i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x & 0xff);
  }
  return bytes;
}

inline QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class UpdateFilesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.isValid());
    ASSERT_TRUE(system_.isValid());
    port_ = double_.listenTls();
    ASSERT_NE(port_, 0);
    options_.receiveTimeout = std::chrono::milliseconds(10000);
    options_.testCaCertificates = {double_.caCertificate()};
  }

  QString origin() const { return double_.baseUrl(); }
  // The double's origin as the one trusted file and download host.
  POSUpdateTrust trust() const {
    return POSUpdateTrust::of(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), port_);
  }

  std::shared_ptr<POSUpdateHttpClient> client() {
    return std::make_shared<POSUpdateHttpClient>(options_);
  }
  std::unique_ptr<POSUpdateArtifactDownloader> downloader() {
    const QString temporary = system_.path();
    return std::make_unique<POSUpdateArtifactDownloader>(client(),
                                                         [temporary] { return temporary; });
  }

  // Serves `bytes` under /pos/linux/`name` (as written in the URL) and describes it.
  POSUpdateArtifact serve(
      const QByteArray& bytes, const QString& name = "app-2.3.0-118.zip",
      PosServiceDouble::PackageMode mode = PosServiceDouble::PackageMode::ranges) {
    const QString urlPath = QStringLiteral("/pos/linux/") + name;
    const QString file = served_.filePath(QString::number(++served));
    EXPECT_TRUE(writeFile(file, bytes));
    double_.servePackage(QUrl::fromPercentEncoding(urlPath.toUtf8()), file, mode);
    POSUpdateArtifact artifact;
    artifact.buildNumber = 118;
    artifact.downloadUrl = QUrl(origin() + urlPath, QUrl::StrictMode);
    artifact.sha256 = sha256Hex(bytes);
    artifact.sizeBytes = bytes.size();
    return artifact;
  }

  QString folder() const { return system_.filePath(QStringLiteral("quorvane_pos_updates")); }
  QString inFolder(const QString& name) const { return folder() + u'/' + name; }
  void makeFolder() {
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile::setPermissions(folder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  QList<PosDoubleRequest> packageRequests(const QString& name = "app-2.3.0-118.zip") const {
    return double_.requestsTo(QStringLiteral("/pos/linux/") + name);
  }

  QTemporaryDir served_;
  QTemporaryDir system_;  // stands for the system's temporary folder
  PosServiceDouble double_;
  quint16 port_ = 0;
  int served = 0;
  POSUpdateHttpOptions options_;
};

}  // namespace pos::test
