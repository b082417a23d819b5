// What the print delivery tests share: network printers on loopback addresses that record
// the bytes of every connection, the host's printer channel answered by the real channel
// handler over CUPS, a small HTTP server for logos, profiles, and the independent ESC/POS
// decoder.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <list>
#include <map>
#include <memory>

#include "apps/pos/shared/platform/binary_messenger.h"
#include "apps/pos/shared/printing/network_escpos_printer_profile.h"
#include "embedding/channels/host_method_channel.h"
#include "host/common/printer_channel.h"
#include "host/linux/cups_spooler_backend.h"
#include "host/linux/thread_pool_executor.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/png_bytes.h"
#include "tests/apps/pos/shared/printing/escpos_decoded_ticket.h"
#include "tests/support/private_cups.h"

namespace pos::test {

// A network printer: every connection's bytes, in the order the connections came. With
// `stopReadingAfter` set it takes that many bytes of a connection and reads no more, as a
// printer whose buffer is full; its receive buffer is small, so the sender soon stalls.
class RecordingPrinter : public QObject {
 public:
  explicit RecordingPrinter(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0,
                            qint64 stopReadingAfter = -1)
      : stopReadingAfter_(stopReadingAfter) {
    if (stopReadingAfter_ >= 0) {
      listenWithSmallBuffer(address, port);
    } else {
      server_.listen(address, port);
    }
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
    });
  }

  bool isListening() const { return server_.isListening(); }
  quint16 port() const { return server_.serverPort(); }
  void close() { server_.close(); }

  // Every connection so far, with what it carried (probes carry nothing).
  const std::list<QByteArray>& connections() const { return connections_; }
  // The connections that carried bytes.
  QList<QByteArray> jobs() const {
    QList<QByteArray> out;
    for (const QByteArray& bytes : connections_)
      if (!bytes.isEmpty()) out.append(bytes);
    return out;
  }
  int closedConnections() const { return closed_; }
  // Takes everything again, so that a connection the sender gave up on is seen closing.
  void resumeReading() {
    stopReadingAfter_ = -1;
    for (const QPointer<QTcpSocket>& socket : sockets_) {
      if (!socket) continue;
      const int size = 4 * 1024 * 1024;
      ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size,
                   sizeof(size));
      socket->setReadBufferSize(0);
      emit socket->readyRead();
    }
  }
  bool waitForClosed(int count, int timeoutMs = 20000) {
    return pos::test::waitUntil([&] { return closed_ >= count; }, timeoutMs);
  }

 private:
  void accept(QTcpSocket* socket) {
    QByteArray* bytes = &connections_.emplace_back();
    sockets_.append(socket);
    if (stopReadingAfter_ >= 0) socket->setReadBufferSize(1024);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, bytes] {
      if (stopReadingAfter_ >= 0 && bytes->size() >= stopReadingAfter_) return;
      bytes->append(socket->read(stopReadingAfter_ >= 0 ? stopReadingAfter_ - bytes->size()
                                                        : socket->bytesAvailable()));
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, bytes] {
      if (stopReadingAfter_ < 0 && socket->bytesAvailable() > 0) bytes->append(socket->readAll());
      ++closed_;
      socket->deleteLater();
    });
  }

  // Accepted connections inherit the listening socket's receive buffer, and a buffer set
  // by hand is never grown by the kernel.
  void listenWithSmallBuffer(const QHostAddress& address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address.toIPv4Address());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::listen(fd, 16) != 0 || !server_.setSocketDescriptor(fd)) {
      ::close(fd);
    }
  }

  QTcpServer server_;
  qint64 stopReadingAfter_;
  std::list<QByteArray> connections_;
  QList<QPointer<QTcpSocket>> sockets_;
  int closed_ = 0;
};

// The host program's side of the printer channel, in this process: the engine's messenger
// carries each call to the real channel handler over the CUPS spooler.
class HostPrinterBridge {
 public:
  explicit HostPrinterBridge(BinaryMessenger& messenger) : messenger_(messenger) {
    messenger_.setHandler(kPrinterChannelName, [this](std::span<const uint8_t> message,
                                                      KestrinMessageResponseHandle* handle) {
      auto result = std::make_shared<Answer>(messenger_, handle);
      MethodCall call;
      try {
        call = standard_codec::decodeMethodCall(message);
      } catch (const CodecFormatError&) {
        result->notImplemented();
        return;
      }
      ++calls;
      PrinterChannel::handle(call, result, backend_, executor_);
    });
  }
  ~HostPrinterBridge() { messenger_.setHandler(kPrinterChannelName, {}); }

  int calls = 0;

 private:
  class Answer final : public MethodResult {
   public:
    Answer(BinaryMessenger& messenger, KestrinMessageResponseHandle* handle)
        : messenger_(messenger), handle_(handle) {}
    ~Answer() override {
      if (!answered()) notImplemented();
    }

   protected:
    void send(const MethodReply& reply) override {
      const auto bytes = standard_codec::encodeReply(reply);
      messenger_.respond(handle_, bytes);
    }

   private:
    BinaryMessenger& messenger_;
    KestrinMessageResponseHandle* handle_;
  };

  BinaryMessenger& messenger_;
  CupsSpoolerBackend backend_;
  ThreadPoolSpoolerExecutor executor_;
};

// Sockets bound to the ports handed out as refused, by port. They stay bound, never
// listening, for the life of the test program: a closed probe's port could be taken by a
// test running beside this one, and then a connection meant to be refused is answered.
inline std::map<quint16, int>& heldRefusedPorts() {
  static std::map<quint16, int> held;
  return held;
}

// A loopback port nothing listens on: a connection to it is refused.
inline quint16 refusedLoopbackPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket);
    return 0;
  }
  const quint16 port = ntohs(address.sin_port);
  heldRefusedPorts()[port] = socket;
  return port;
}

// Starts `server` listening on a port refusedLoopbackPort handed out, on the very socket
// that held it, so nothing can take the port in between.
inline bool listenOnRefusedPort(QTcpServer& server, quint16 port) {
  auto& held = heldRefusedPorts();
  const auto found = held.find(port);
  if (found == held.end() || ::listen(found->second, SOMAXCONN) != 0) return false;
  const int socket = found->second;
  held.erase(found);
  return server.setSocketDescriptor(socket);
}

// A private CUPS daemon with two queues: "Kitchen", a raw queue whose bytes reach the
// listener on `kitchenPort`, and "Bar", a USB printer that is disabled. Empty when running;
// otherwise why not (the daemon needs root). Queues that cannot be made fail the test.
inline QString startTwoQueueSpooler(test::PrivateCups& cups, quint16 kitchenPort) {
  const QString failure = cups.start();
  if (!failure.isEmpty()) return failure;
  QString out;
  const QString kitchen = QStringLiteral("socket://127.0.0.1:%1").arg(kitchenPort);
  if (!cups.admin("lpadmin", {"-p", "Kitchen", "-v", kitchen, "-E"}, &out) ||
      !cups.admin("lpadmin", {"-p", "Bar", "-v", "usb://Acme/TM?serial=7", "-E"}, &out) ||
      !cups.admin("cupsdisable", {"Bar"}, &out)) {
    ADD_FAILURE() << "the spooler's queues could not be made: " << out.toStdString();
    return QStringLiteral("the spooler's queues could not be made");
  }
  return {};
}

// An HTTP server for logos: each path answers as scripted, once per request.
class LogoServer : public QObject {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;     // whole header lines, each ending in "\r\n"
    bool announceLength = true;  // without: the body ends when the connection closes

    static Reply of(int status, QByteArray body, QByteArray extraHeaders = {},
                    bool announceLength = true) {
      Reply reply;
      reply.status = status;
      reply.body = std::move(body);
      reply.extraHeaders = std::move(extraHeaders);
      reply.announceLength = announceLength;
      return reply;
    }
  };

  LogoServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
  }
  quint16 port() const { return server_.serverPort(); }
  // "http://localhost:<port><path>"
  QString url(const QString& path) const {
    return QStringLiteral("http://localhost:%1%2").arg(port()).arg(path);
  }
  void set(const QString& path, Reply reply) { replies_[path] = std::move(reply); }
  int requests(const QString& path) const { return requests_.value(path); }

 private:
  void serve(QTcpSocket* socket) {
    auto* head = new QByteArray;
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, head] {
      delete head;
      socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
      head->append(socket->readAll());
      if (!head->contains("\r\n\r\n")) return;
      const QList<QByteArray> words = head->left(head->indexOf("\r\n")).split(' ');
      const QString path = QString::fromLatin1(words.value(1));
      head->clear();
      requests_[path] += 1;
      const Reply reply = replies_.value(path, Reply::of(404, "missing"));
      QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n" +
                       reply.extraHeaders + "Content-Type: image/png\r\nConnection: close\r\n";
      if (reply.announceLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
      out += "\r\n" + reply.body;
      socket->write(out);
      socket->disconnectFromHost();
    });
  }

  QTcpServer server_;
  QHash<QString, Reply> replies_;
  QHash<QString, int> requests_;
};

// A PNG whose left half is black.
inline QByteArray halfBlackPng(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width / 2; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
  return pngBytesOf(image);
}

inline NetworkESCPOSPrinterProfile networkPrinter(const char* id, quint16 port,
                                                  const char* host = "127.0.0.1") {
  NetworkESCPOSPrinterProfile profile;
  profile.id = QString::fromLatin1(id);
  profile.name = QStringLiteral("Printer ") + profile.id;
  profile.enabled = true;
  profile.host = QString::fromLatin1(host);
  profile.port = port;
  return profile;
}

inline NetworkESCPOSPrinterProfile spoolerPrinter(const char* id, const QString& deviceId) {
  NetworkESCPOSPrinterProfile profile;
  profile.id = QString::fromLatin1(id);
  profile.name = QStringLiteral("Spooler ") + profile.id;
  profile.enabled = true;
  profile.connectionType = POSPrinterConnectionType::usb;
  profile.usbDeviceId = deviceId;
  return profile;
}

inline NetworkESCPOSPrinterProfile bluetoothPrinter(const char* id) {
  NetworkESCPOSPrinterProfile profile;
  profile.id = QString::fromLatin1(id);
  profile.name = QStringLiteral("Bluetooth ") + profile.id;
  profile.enabled = true;
  profile.connectionType = POSPrinterConnectionType::bluetooth;
  profile.bluetoothAddress = QStringLiteral("00:11:22:33:44:55");
  return profile;
}

}  // namespace pos::test
