// A plain timing program: one 300 MiB update package downloaded over loopback TLS from the
// service double (on its own thread), resumed from nothing, verified and moved into place.
// Prints the transfer rate, the hash time, the resident memory before, at its peak and after,
// and the GUI thread's longest stall as a 1 ms timer on it sees it.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>

#include "apps/pos/features/update/data/pos_update_artifact_downloader_io.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace {

// 314572800 bytes, exactly 75 of the 4 MiB blocks that writePackage writes, so its loop ends on
// this size. The artifact's expected size is the same constant.
constexpr qint64 kSize = 300LL * 1024 * 1024;

// The second field of statm is the resident page count, taken here as 4096 bytes a page: 25600
// pages give 100 MiB. An unreadable file gives 0.
double residentMiB() {
  QFile status(QStringLiteral("/proc/self/statm"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = status.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// Writes the package in blocks and returns its SHA-256.
QString writePackage(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
  // The fixed start makes the package and its hash the same on each run. It must not be zero,
  // because the shifts and XORs below would then yield only zeros. The state carries on from block
  // to block, so the blocks differ.
  quint64 x = 88172645463325252ull;
  for (qint64 written = 0; written < kSize; written += block.size()) {
    for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      memcpy(block.data() + i, &x, 8);
    }
    file.write(block);
    hash.addData(block);
  }
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir served, system;
  const QString packagePath = served.filePath(QStringLiteral("package.zip"));
  const QString sha256 = writePackage(packagePath);
  if (sha256.isEmpty()) return 1;

  // The double answers from a thread of its own, so the GUI thread measured is the terminal's.
  QThread serverThread;
  serverThread.start();
  QObject anchor;
  anchor.moveToThread(&serverThread);
  pos::PosServiceDouble* service = nullptr;
  quint16 port = 0;
  QSslCertificate authority;
  // The anchor lives on the server thread, so the double is created there. The call blocks until
  // the lambda is done, which is why service, port and authority can be read afterwards without a
  // lock. The thread must already be running, or this would wait forever.
  QMetaObject::invokeMethod(
      &anchor,
      [&] {
        service = new pos::PosServiceDouble;
        service->servePackage(QStringLiteral("/pos/linux/app-300.zip"), packagePath);
        port = service->listenTls();
        authority = service->caCertificate();
      },
      Qt::BlockingQueuedConnection);
  if (port == 0) return 1;

  pos::POSUpdateHttpOptions options;
  options.testCaCertificates = {authority};
  auto client = std::make_shared<pos::POSUpdateHttpClient>(options);
  const QString temporary = system.path();
  pos::POSUpdateArtifactDownloader downloader(client, [temporary] { return temporary; });
  pos::POSUpdateArtifact artifact;
  artifact.buildNumber = 300;
  artifact.downloadUrl =
      QUrl(QStringLiteral("https://127.0.0.1:%1/pos/linux/app-300.zip").arg(port));
  artifact.sha256 = sha256;
  artifact.sizeBytes = kSize;

  // Both rounds share the client, the downloader and its folder; the downloaded file is removed
  // after each.
  for (int round = 1; round <= 2; ++round) {
    const double residentBefore = residentMiB();
    double residentPeak = residentBefore;
    qint64 longestStallNs = 0;
    int stallsOver16ms = 0;
    int ticks = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    tick.setInterval(1);
    tick.setTimerType(Qt::PreciseTimer);
    // The gap includes the timer's own 1 ms interval, so an idle thread shows about 1 ms and not
    // 0. Memory is read on every 20th tick, so a shorter peak between two readings can go unseen.
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 gap = sinceTick.nsecsElapsed();
      sinceTick.restart();
      longestStallNs = std::max(longestStallNs, gap);
      if (gap > 16'000'000) ++stallsOver16ms;
      if (++ticks % 20 == 0) residentPeak = std::max(residentPeak, residentMiB());
    });
    // The timer fires only while this thread runs an event loop, which here means during the wait
    // for the download.
    tick.start();

    QElapsedTimer total;
    total.start();
    qint64 transferredAtNs = 0;
    int reports = 0;
    try {
      const auto downloaded = pos::test::awaitTask(
          downloader.download(artifact, [&](const pos::POSDownloadProgress& progress) {
            ++reports;
            // Splits the total in two: the time up to the completed report is the transfer, and
            // the rest is printed as the hash time. Completion at 1.5 s of a 1.9 s total prints
            // 200 MiB/s and 400 ms.
            if (progress.completed) transferredAtNs = total.nsecsElapsed();
          }));
      QFile::remove(downloaded.path);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "download failed: %s\n", error.what());
      return 1;
    }
    const qint64 totalNs = total.nsecsElapsed();
    tick.stop();
    const double seconds = transferredAtNs / 1e9;
    std::printf("round %d: 300 MiB in %.2f s (%.0f MiB/s), hash %.0f ms, %d reports\n", round,
                seconds, 300.0 / seconds, (totalNs - transferredAtNs) / 1e6, reports);
    std::printf("  resident MiB: before %.1f  peak %.1f  after %.1f\n", residentBefore,
                residentPeak, residentMiB());
    std::printf("  GUI thread: longest stall %.2f ms, %d stalls over 16 ms\n", longestStallNs / 1e6,
                stallsOver16ms);
  }

  // The double is deleted on the thread that created it. This has to come before quit(), since
  // without a running event loop there the blocking call would never return.
  QMetaObject::invokeMethod(
      &anchor, [&] { delete service; }, Qt::BlockingQueuedConnection);
  serverThread.quit();
  // Waits for the thread to end, because destroying a QThread that is still running aborts the
  // program.
  serverThread.wait();
  return 0;
}
