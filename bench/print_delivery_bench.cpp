// Hand-run timings of print delivery, medians: a job queued at the service double on
// 127.0.0.1 from its claim to its last byte on a TCP printer; one 576 x 1200 text raster; a
// 5 MiB logo fetched from a loopback server, decoded and rasterised; a scan of a loopback /24.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"
#include "apps/pos/shared/printing/data/escpos_text_rasterizer.h"
#include "apps/pos/shared/printing/data/printer_channel_client.h"
#include "apps/pos/shared/printing/data/printer_discovery_service.h"
#include "apps/pos/shared/printing/data/receipt_logo_fetcher.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace {

using pos::test::awaitTask;

// Takes its own copy, so sorting leaves the caller's runs in order. The list must not be empty.
// The benches pass odd counts, which have one true middle: index 10 of 21 runs, index 5 of 11.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nanoseconds divided by 1e6 keep the fraction of a millisecond that elapsed() would drop.
double millisSince(const QElapsedTimer& clock) {
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// A printer that counts the bytes it received.
struct CountingPrinter {
  CountingPrinter() {
    // Port 0 lets the system pick a free port; callers read it back through serverPort().
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        // One job may arrive in several pieces, so each readyRead drains the socket and adds to
        // the total. The slots run on the thread that made the printer, so the count moves only
        // while that thread's event loop is turned.
        QObject::connect(socket, &QTcpSocket::readyRead,
                         [this, socket] { received += socket->readAll().size(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QTcpServer server;
  // Grows over all jobs and is not reset; a run compares it with the value noted before its own
  // job.
  qint64 received = 0;
};

// Puts service double, queue database, dispatcher and printer together once, then times one job
// per run, so set-up stays out of the figures.
double claimToBytes(const QTemporaryDir& dir) {
  pos::PosServiceDouble service;
  service.listen();
  CountingPrinter printer;
  auto preferences = std::make_shared<pos::SharedPreferencesPOSStore>(dir.filePath("prefs.json"));
  pos::NetworkESCPOSPrinterSettings settings;
  pos::NetworkESCPOSPrinterProfile kitchen;
  // The same number as printer_id in the payload below.
  kitchen.id = "11";
  kitchen.enabled = true;
  kitchen.host = "127.0.0.1";
  kitchen.port = printer.server.serverPort();
  settings.profiles = {kitchen};
  // The settings are awaited into the store before the adapter is built on that store.
  awaitTask(settings.save(preferences));
  pos::NetworkESCPOSPrintAdapter::Options options;
  options.preferences = preferences;
  options.printService = pos::posMakePrinterIo(nullptr).printService;
  auto adapter = std::shared_ptr<pos::POSPrintAdapter>(pos::posMakeUntiedPrintAdapter(options));
  auto database = std::make_shared<pos::POSLocalDatabase>(
      pos::PosQueryExecutor::file(dir.filePath("queue.sqlite")));
  pos::POSLocalQueueProviders queues({database, [adapter] { return adapter; }, {}, {}});
  // The dispatcher keeps a pointer to the queues, so they are declared first and destroyed after
  // it. Both are handed the same adapter.
  pos::POSServerPrintDispatcher dispatcher({&queues, [adapter] { return adapter; }, {}, {}});
  pos::PosApiClientOptions clientOptions;
  clientOptions.keyFactory = [](const QString& op) { return "bench-" + op; };
  const auto client = pos::PosApiClient::forBaseUrl(
      service.baseUrl(), QString::number(pos::PosServiceDouble::kTerminalId),
      pos::PosServiceDouble::kTerminalToken, pos::PosServiceDouble::kStaffSessionToken,
      clientOptions);
  nlohmann::ordered_json payload = {{"title", "Kitchen"}, {"printer_id", 11}};
  // The first push_back turns the absent "lines" entry into an array.
  for (int i = 0; i < 30; ++i) payload["lines"].push_back("1x Dish number " + std::to_string(i));
  std::vector<double> runs;
  awaitTask(dispatcher.dispatchQueuedJobs(client));  // the first claim closes old rows
  for (int i = 0; i < 21; ++i) {
    service.addPrintJob(QByteArray::fromStdString(payload.dump()));
    // Noted before the dispatch starts, so that bytes of earlier runs cannot end this one.
    const qint64 before = printer.received;
    QElapsedTimer clock;
    clock.start();
    auto dispatching = dispatcher.dispatchQueuedJobs(client);
    bool arrived = false;
    while (!arrived) {
      // The printer's slots need this thread's event loop, so the wait turns it instead of
      // blocking. A run ends once new bytes were counted and the dispatch task has finished,
      // whichever comes last.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      arrived = printer.received > before && dispatching.isReady();
    }
    runs.push_back(millisSince(clock));
  }
  database->close();
  return median(runs);
}

double textRaster() {
  pos::ESCPOSDocumentBlock block;
  block.type = "text";
  // Fifty lines of Arabic on 80 mm paper: 1186 rows, the most whole lines one raster holds.
  block.text = QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 ").repeated(345);
  std::vector<double> runs;
  for (int i = 0; i < 21; ++i) {
    QElapsedTimer clock;
    clock.start();
    const auto bands = pos::rasterizeESCPOSTextBlock(block, 80);
    runs.push_back(millisSince(clock));
    // Printed after the run was recorded, so the output costs no measured time.
    if (i == 0)
      std::printf("  (raster: %lld band(s), first %dx%d)\n", static_cast<long long>(bands.size()),
                  bands[0].widthDots, bands[0].heightDots);
  }
  return median(runs);
}

double logo() {
  // Noise compresses badly: a PNG just under the 5 MiB cap.
  QImage image(1400, 1240, QImage::Format_RGB32);
  auto* random = QRandomGenerator::global();
  // Each pixel is a fresh random value with its top byte forced to opaque. At three colour bytes a
  // pixel, 1400 x 1240 gives 5,208,000 bytes, a little below the 5,242,880 of 5 MiB.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, random->generate() | 0xff000000);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", 0);
  // A body within the cap stays whole; a longer one would be cut to the cap's length.
  png = png.left(std::min<qsizetype>(png.size(), pos::kPosReceiptLogoMaxBytes));
  std::printf("  (logo body: %lld bytes)\n", static_cast<long long>(png.size()));
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, [socket, &png] {
        socket->readAll();
        // The request is read but not parsed: any path gets the logo. Content-Length is taken from
        // the body itself, and disconnectFromHost closes only after the pending bytes are written.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                      QByteArray::number(png.size()) + "\r\nConnection: close\r\n\r\n" + png);
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  pos::POSReceiptLogoOptions options;
  // The same host name as in the URL below.
  options.trustedDomain = "localhost";
  const QString url = QStringLiteral("http://localhost:%1/logo.png").arg(server.serverPort());
  std::vector<double> runs;
  for (int i = 0; i < 11; ++i) {
    QElapsedTimer clock;
    clock.start();
    // Fetched anew in each run, since the decoder takes the body over by move.
    QByteArray body = awaitTask(pos::posFetchReceiptLogo(url, options));
    awaitTask(pos::posDecodeReceiptLogo(std::move(body), 576));
    runs.push_back(millisSince(clock));
  }
  return median(runs);
}

double loopbackScan() {
  QTcpServer first, second;
  // The first printer takes any free port and the second must listen on that same one, because a
  // scan is given a single port.
  first.listen(QHostAddress("127.0.0.20"), 0);
  const quint16 port = first.serverPort();
  second.listen(QHostAddress("127.0.0.200"), port);
  pos::POSPrinterDiscoveryOptions options;
  options.port = port;
  options.subnets = [] { return QList<pos::PrinterDiscoverySubnetCandidate>{{"lo", "127.0.0.1"}}; };
  // Replaces the address test with one that admits loopback addresses.
  options.isPrivateAddress = [](const QString& text) { return text.startsWith("127."); };
  pos::IOPrinterDiscoveryService discovery(std::make_shared<pos::POSPrinterChannelClient>(nullptr),
                                           options);
  std::vector<double> runs;
  for (int i = 0; i < 11; ++i) {
    QElapsedTimer clock;
    clock.start();
    const auto found = awaitTask(discovery.discover({}));
    runs.push_back(millisSince(clock));
    // A wrong count is reported, but the run's time still enters the median.
    if (found.size() != 2)
      std::printf("  (found %lld printers, not 2)\n", static_cast<long long>(found.size()));
  }
  return median(runs);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is built, which reads it then; a platform chosen by the caller stands.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Holds the preferences and the queue database, and is removed when main returns.
  QTemporaryDir dir;
  // Each bench runs while printf's arguments are evaluated, so the notes a bench prints appear
  // above its result.
  std::printf("claim to bytes on the socket (30-line ticket): %.2f ms\n", claimToBytes(dir));
  std::printf("576 x 1200 text raster: %.2f ms\n", textRaster());
  std::printf("5 MiB logo, fetched, decoded and rasterised: %.2f ms\n", logo());
  std::printf("loopback /24 scan, two printers: %.2f ms\n", loopbackScan());
  return 0;
}
