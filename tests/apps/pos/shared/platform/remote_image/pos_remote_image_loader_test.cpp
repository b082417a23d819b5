// The picture loader against a loopback HTTP listener that answers as each case scripts.
#include "apps/pos/shared/platform/pos_remote_image_loader.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <climits>
#include <functional>

#include <sys/resource.h>
#include "tests/apps/pos/shared/png_bytes.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::pngOf;

// Bitwise CRC-32 as PNG chunks carry it: the register starts as all ones and is inverted at the
// end.
quint32 crc32Of(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (char byte : bytes) {
    crc ^= quint8(byte);
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG signature and a well-formed header chunk announcing the size, with nothing after it.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
  // The checksum covers the chunk's type and data but not its length, so the type opens this
  // buffer and the length goes straight to the output.
  QByteArray chunk("IHDR");
  char be[4];
  qToBigEndian(width, be);
  chunk.append(be, 4);
  qToBigEndian(height, be);
  chunk.append(be, 4);
  // The length is passed explicitly because the zero bytes would otherwise end the string early.
  chunk.append("\x08\x06\x00\x00\x00", 5);
  QByteArray out("\x89PNG\r\n\x1a\n", 8);
  // Counts the data alone: 4 bytes of width, 4 of height and the 5 above, without the 4 of the
  // type.
  qToBigEndian(quint32(13), be);
  out.append(be, 4);
  out.append(chunk);
  qToBigEndian(crc32Of(chunk), be);
  out.append(be, 4);
  return out;
}

// Answers each path with the raw reply the test set for it; counts the requests.
class ScriptedHttp : public QObject {
 public:
  ScriptedHttp() {
    // Port 0 lets the system choose a free port, which url() then reads back from the server.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // A request can arrive in pieces, so bytes are gathered per socket until the blank line
          // that ends the headers.
          buffered_[socket] += socket->readAll();
          const QByteArray& request = buffered_[socket];
          if (!request.contains("\r\n\r\n")) return;
          // The second word of the request line: "GET /good HTTP/1.1" gives "/good".
          const QByteArray path = request.split(' ').value(1);
          // Counted before the lookup, so a path with no answer set still shows up in requests();
          // its connection is closed without a reply.
          ++requests_;
          if (const auto answer = answers_.find(path); answer != answers_.end()) (*answer)(socket);
          // Closes only after the bytes already queued have been written, so a long body is not
          // cut short here.
          socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
          // Removed before the socket is deleted, as a later socket could get the same address and
          // inherit the old bytes.
          buffered_.remove(socket);
          socket->deleteLater();
        });
      }
    });
  }
  QString url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  void answer(const QByteArray& path, pos::test::TestFunction<void(QTcpSocket*)> write) {
    answers_.insert(path, std::move(write));
  }
  void reply(const QByteArray& path, const QByteArray& head, const QByteArray& body) {
    // The head must end with its own line break; the one added here makes the blank line before
    // the body. Both are captured by value because the answer runs after reply() has returned.
    answer(path, [head, body](QTcpSocket* socket) { socket->write(head + "\r\n" + body); });
  }
  int requests() const { return requests_; }

 private:
  QTcpServer server_;
  QHash<QByteArray, pos::test::TestFunction<void(QTcpSocket*)>> answers_;
  QHash<QTcpSocket*, QByteArray> buffered_;
  int requests_ = 0;
};

// Starts the load through image() and runs the event loop for up to 10 seconds until the status
// leaves loading. A time-out is recorded as a failure, but the test goes on with whatever status
// there is.
PosRemoteImageLoader::Status settle(PosRemoteImageLoader& loader, const QString& source) {
  loader.image(source, QSize(58, 58));
  EXPECT_TRUE(pos::test::waitUntil(
      [&] { return loader.status(source) != PosRemoteImageLoader::Status::loading; }, 10000));
  return loader.status(source);
}

// The length is only what the head announces; a case may send a body of another size.
QByteArray okHead(qsizetype length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
         QByteArray::number(length) + "\r\nConnection: close\r\n";
}

TEST(PosRemoteImageLoader, RefusedAddressesNeverReachTheNetwork) {
  QTemporaryDir dir;
  const QString local = dir.filePath(QStringLiteral("menu.png"));
  {
    // A real picture, closed at the end of the block so that its bytes are on disk: the refusal
    // cannot be put down to a missing or broken file.
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngOf(QSize(4, 4)));
  }
  ScriptedHttp http;
  // The listener's own port goes into the refused addresses, so a request that did go out to them
  // would be counted.
  const QString port = QString::number(QUrl(http.url("/")).port());
  const QStringList refused = {
      QUrl::fromLocalFile(local).toString(),
      local,
      QStringLiteral("qrc:/assets/menu/rice.png"),
      QStringLiteral(":/assets/menu/rice.png"),
      QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngOf({2, 2}).toBase64()),
      QStringLiteral("\\\\127.0.0.1\\share\\menu.png"),
      QStringLiteral("//127.0.0.1:") + port + QStringLiteral("/menu.png"),
      QStringLiteral("http://example.com/menu.png"),  // plain http off the loopback host
      QStringLiteral("ftp://127.0.0.1:") + port + QStringLiteral("/menu.png"),
      QStringLiteral("menu.png"),
  };
  PosRemoteImageLoader loader;
  for (const QString& source : refused)
    EXPECT_EQ(settle(loader, source), PosRemoteImageLoader::Status::failed)
        << source.left(60).toStdString();
  EXPECT_EQ(http.requests(), 0);
  // These two only ask whether the address is acceptable; nothing is fetched. A scheme without a
  // host is not enough.
  EXPECT_FALSE(PosRemoteImageLoader::acceptableSource(QStringLiteral("https://")));
  EXPECT_TRUE(PosRemoteImageLoader::acceptableSource(QStringLiteral("https://cdn.example/a.png")));
}

TEST(PosRemoteImageLoader, FailuresLeaveNoPicture) {
  ScriptedHttp http;
  http.reply(
      "/redirect",
      "HTTP/1.1 302 Found\r\nLocation: " + http.url("/good").toUtf8() + "\r\nContent-Length: 0\r\n",
      {});
  http.reply("/good", okHead(pngOf({8, 8}).size()), pngOf({8, 8}));
  // A few dozen bytes that announce 900 million pixels, 3.6 billion bytes at four per pixel; the
  // byte count of the body gives no hint of that.
  const QByteArray huge = pngHeaderOnly(30000, 30000);
  http.reply("/huge", okHead(huge.size()), huge);
  const QByteArray whole = pngOf({64, 64});
  const QByteArray truncated = whole.left(whole.size() / 2);
  http.reply("/truncated", okHead(truncated.size()), truncated);
  http.reply("/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", {});
  // Six MiB streamed without a length: the cap must hold while the body arrives.
  http.answer("/stream", [](QTcpSocket* socket) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
    socket->write(pngOf({4, 4}));
    socket->write(QByteArray(6 * 1024 * 1024, 'x'));
  });
  // Here the excess is announced in the head, while only 1 KiB follows; "/stream" announces no
  // length at all.
  http.reply("/declared", okHead(6 * 1024 * 1024), QByteArray(1024, 'x'));

  PosRemoteImageLoader loader;
  const char* failing[] = {"/redirect", "/huge", "/truncated", "/missing", "/stream", "/declared"};
  for (const char* path : failing)
    EXPECT_EQ(settle(loader, http.url(path)), PosRemoteImageLoader::Status::failed) << path;
  EXPECT_EQ(loader.status(http.url("/good")), PosRemoteImageLoader::Status::absent)
      << "the redirect was followed";
  EXPECT_TRUE(loader.image(http.url("/huge"), QSize(58, 58)).isNull());
}

TEST(PosRemoteImageLoader, AGoodPictureIsScaledAndKept) {
  ScriptedHttp http;
  const QByteArray png = pngOf({200, 100});
  http.reply("/good.png", okHead(png.size()), png);
  PosRemoteImageLoader loader;
  int updates = 0;
  QObject::connect(&loader, &PosRemoteImageLoader::updated, [&](const QString&) { ++updates; });
  ASSERT_EQ(settle(loader, http.url("/good.png")), PosRemoteImageLoader::Status::ready);
  const QImage image = loader.image(http.url("/good.png"), QSize(58, 58));
  // Covering 58×58 takes the larger of 58/200 and 58/100, so 200×100 becomes about 116×58: the
  // height fits exactly and the width overhangs.
  EXPECT_EQ(image.height(), 58);
  EXPECT_GE(image.width(), 58);
  // One update for the load; the second image() call adds none.
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(http.requests(), 1);  // asked again, answered from the loader
}

// The most memory the process has held so far, in KiB.
long peakResidentKiB() {
  // On Linux ru_maxrss is a high-water mark in KiB that does not fall when memory is freed, so a
  // difference shows growth only beyond the earlier peak.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(PosOutsideImage, SizesAndRatiosFarFromTheBoxAreRefused) {
  // For 1600×300 in 200×150 the scale is the larger of 200/1600 and 150/300, so 0.5, giving
  // 800×150: 120000 pixels against the box's 30000, exactly four times. One more column goes over.
  // The INT_MAX case would cover at a width far beyond an int, so the arithmetic must not wrap.
  struct Case {
    QSize full;
    QSize box;
    bool fits;
  } cases[] = {
      {{800, 600}, {200, 150}, true},
      {{200, 100}, {58, 58}, true},
      {{1600, 300}, {200, 150}, true},  // covering takes four times the box's area
      {{1601, 300}, {200, 150}, false},
      {{4000, 1}, {200, 150}, false},  // would cover as 600000×150
      {{1, 4000}, {200, 150}, false},
      {{4000, 4000}, {58, 58}, true},   // large, decoded smaller
      {{5000, 4000}, {58, 58}, false},  // past the allocation limit
      {{2000, 100}, {}, true},          // with no box: twenty to one at most
      {{2001, 100}, {}, false},
      {{100, 2001}, {}, false},
      {{0, 0}, {}, false},
      {{-1, -1}, {200, 150}, false},
      {{INT_MAX, 1}, {200, 150}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posOutsideImageFits(c.full, c.box), c.fits)
        << c.full.width() << "x" << c.full.height() << " in " << c.box.width() << "x"
        << c.box.height();
}

TEST(PosOutsideImage, PicturesAreDecodedToCoverTheirBox) {
  // For 2400×1800 in 58×58 the height sets the scale, 58/1800, and the width comes to 77.3, hence
  // 77. Without a box the picture keeps its own size.
  struct Case {
    QSize full;
    QSize box;
    QSize decoded;  // 0×0: refused
  } cases[] = {
      {{800, 600}, {200, 150}, {200, 150}},
      {{1600, 300}, {200, 150}, {800, 150}},
      {{2400, 1800}, {58, 58}, {77, 58}},  // decoded at twice the box first
      {{30, 20}, {}, {30, 20}},
      {{4000, 1}, {200, 150}, {0, 0}},
      {{4000, 1}, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    const QImage image = posDecodeOutsideImage(pngOf(c.full), c.box);
    // A null QImage has size 0×0, so a refusal compares equal to the table's 0×0.
    EXPECT_EQ(image.size(), c.decoded) << c.full.width() << "x" << c.full.height();
  }
}

TEST(PosOutsideImage, AWideStripIsRefusedFromItsHeaderAlone) {
  const QByteArray strip = pngOf({4000, 1});
  // Small in bytes, so a limit on the download cannot be what refuses it.
  ASSERT_LT(strip.size(), 1024);
  // Read after the strip is encoded, so that work is not counted; the span covers both the direct
  // decode and the load over HTTP.
  const long before = peakResidentKiB();
  EXPECT_TRUE(posDecodeOutsideImage(strip, QSize(200, 150)).isNull());
  ScriptedHttp http;
  http.reply("/strip.png", okHead(strip.size()), strip);
  PosRemoteImageLoader loader;
  EXPECT_EQ(settle(loader, http.url("/strip.png")), PosRemoteImageLoader::Status::failed);
  // Covering its box it would have been 600000×150, 343 MiB.
  EXPECT_LT(peakResidentKiB() - before, 32 * 1024);
}

}  // namespace
}  // namespace pos
