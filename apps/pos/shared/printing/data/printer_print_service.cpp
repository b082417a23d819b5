/*
 * Sends finished ESC/POS bytes to one printer, over a TCP socket or through the host's spooler. A
 * print opens a session, writes the whole job once and closes the session whether or not the write
 * worked. The error types carry the rule for retries: a connection or timeout error from a socket
 * means no byte was handed over, while POSPrintOutcomeUnknownError means part of the job may be on
 * paper. Socket waits share one pattern: test the state, then sleep in nextChange() until a signal
 * or the deadline.
 */
#include "apps/pos/shared/printing/data/printer_print_service.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>
#include <limits>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/printing/data/printer_channel_client.h"

namespace pos {

namespace {

using std::chrono::milliseconds;

constexpr int kDefaultConnectTimeoutMs = 3500;

// Keeps a limit inside int, so 3,000,000,000 ms becomes 2,147,483,647 instead of wrapping to a
// negative number.
int boundedMs(qint64 ms) {
  return static_cast<int>(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max())));
}

QString endpointText(const QString& host, qint64 port) {
  return QStringLiteral(" (%1:%2)").arg(host).arg(port);
}

// Wakes `wake` on every change of the socket a waiting loop looks at.
void watchSocket(QTcpSocket& socket, POSPrinterWake& wake) {
  // `wake` is the receiver, so the connections end with it; each operation makes its own and
  // leaves none behind on a socket that lives on.
  QObject::connect(&socket, &QAbstractSocket::stateChanged, &wake, &POSPrinterWake::wake);
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &wake, &POSPrinterWake::wake);
  QObject::connect(&socket, &QIODevice::bytesWritten, &wake, &POSPrinterWake::wake);
}

// Waits for the next change, at most until `deadlineMs` of `clock` have passed; false when
// no time is left.
QCoro::Task<bool> nextChange(POSPrinterWake& wake, const QElapsedTimer& clock, int deadlineMs) {
  const qint64 remaining = deadlineMs - clock.elapsed();
  if (remaining <= 0) co_return false;
  auto waiting = posSignalOrTimeout(&wake, &POSPrinterWake::woken, milliseconds(remaining));
  // The result does not tell a signal from a timeout. The caller looks at the state again either
  // way, and the next call returns false once the time is used up.
  co_await waiting;
  co_return true;
}

// A connected socket, or POSPrinterConnectionError: a refusal, an unreachable host and a
// connection that is not made in time are one kind of failure.
QCoro::Task<std::unique_ptr<QTcpSocket>> connectSocket(QString host, qint64 port, int timeoutMs) {
  // Checked before the cast below, which would turn port 65536 into 0.
  if (port < 1 || port > 65535)
    throw POSPrinterConnectionError(QStringLiteral("Invalid printer port") +
                                    endpointText(host, port));
  auto socket = std::make_unique<QTcpSocket>();
  POSPrinterWake wake;
  watchSocket(*socket, wake);
  QElapsedTimer clock;
  clock.start();
  socket->connectToHost(host, static_cast<quint16>(port));
  // The state is read before each wait, so a change that happens inside connectToHost() is not
  // missed. Being back in UnconnectedState means the attempt failed and ends the wait early.
  while (socket->state() != QAbstractSocket::ConnectedState &&
         socket->state() != QAbstractSocket::UnconnectedState) {
    auto waiting = nextChange(wake, clock, timeoutMs);
    if (!co_await waiting) break;
  }
  if (socket->state() == QAbstractSocket::ConnectedState) co_return socket;
  const QString reason = socket->state() == QAbstractSocket::UnconnectedState
                             ? socket->errorString()
                             : QStringLiteral("Connection timed out");
  socket->abort();
  throw POSPrinterConnectionError(reason + endpointText(host, port));
}

// A write that stopped part-way: once any byte has left, part of the ticket may be on paper
// and sending it again could print it twice, so the outcome is unknown. Before that the
// printer has nothing and the job can go again.
[[noreturn]] void failWrite(qint64 handedOver, bool timedOut, const QString& message) {
  if (handedOver > 0)
    throw POSPrintOutcomeUnknownError(timedOut ? QStringLiteral("PRINTER_WRITE_TIMEOUT")
                                               : QStringLiteral("PRINTER_CONNECTION_LOST"),
                                      message);
  if (timedOut) throw POSPrinterTimeoutError(message);
  throw POSPrinterConnectionError(message);
}

// Owns a connected socket for exactly one job. The write and the close each run their own clock
// against timeoutMs_, and connecting used the same limit before, so a print can last up to about
// three times that long.
class SocketSession final : public PrinterPrintSession {
 public:
  SocketSession(std::unique_ptr<QTcpSocket> socket, int timeoutMs)
      : socket_(std::move(socket)), timeoutMs_(timeoutMs) {}

  QCoro::Task<void> write(QByteArray bytes) override {
    if (closed_ || used_)
      throw PosStateError(QStringLiteral("Printer connection is closed or was already used."));
    // Set before the first await, so that a failed or still running write cannot be started again
    // on this session.
    used_ = true;
    POSPrinterWake wake;
    watchSocket(*socket_, wake);
    // Bytes handed to the system may reach the printer whatever happens next.
    qint64 handedOver = 0;
    QObject::connect(socket_.get(), &QIODevice::bytesWritten, &wake,
                     [&handedOver](qint64 count) { handedOver += count; });
    QElapsedTimer clock;
    clock.start();
    // If the connection dropped since it was opened, nothing is sent and the loop fails at once
    // with handedOver 0, an error that lets the job go again.
    if (socket_->state() == QAbstractSocket::ConnectedState) socket_->write(bytes);
    // Done means an empty buffer on a socket that is still connected. The deadline covers the
    // whole job and is not extended by progress.
    while (socket_->bytesToWrite() > 0 || socket_->state() != QAbstractSocket::ConnectedState) {
      if (socket_->state() != QAbstractSocket::ConnectedState)
        failWrite(handedOver, false,
                  QStringLiteral("The printer connection was lost: ") + socket_->errorString());
      auto waiting = nextChange(wake, clock, timeoutMs_);
      if (!co_await waiting)
        failWrite(handedOver, true,
                  QStringLiteral("The printer did not take the whole print job in time."));
    }
  }

  QCoro::Task<void> close() override {
    if (closed_) co_return;
    closed_ = true;
    POSPrinterWake wake;
    watchSocket(*socket_, wake);
    QElapsedTimer clock;
    clock.start();
    // Pending data still goes out before the socket disconnects, hence the wait. When the time
    // runs out the socket is aborted and close() returns normally, so a slow goodbye does not turn
    // a finished print into a failure.
    socket_->disconnectFromHost();
    while (socket_->state() != QAbstractSocket::UnconnectedState) {
      auto waiting = nextChange(wake, clock, timeoutMs_);
      if (!co_await waiting) break;
    }
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
  }

 private:
  std::unique_ptr<QTcpSocket> socket_;
  int timeoutMs_;
  bool closed_ = false;
  bool used_ = false;
};

// Hands the whole job to the host in one call. There is no connection to release, so close() only
// bars further writes.
class SpoolerSession final : public PrinterPrintSession {
 public:
  SpoolerSession(std::shared_ptr<const POSPrinterChannelClient> channel, QString deviceId,
                 qint64 timeoutMs)
      : channel_(std::move(channel)), deviceId_(std::move(deviceId)), timeoutMs_(timeoutMs) {}

  QCoro::Task<void> write(QByteArray bytes) override {
    if (closed_ || used_)
      throw PosStateError(QStringLiteral("USB printer session is closed or was already used."));
    used_ = true;
    // The channel value has two integer types: 30000 travels as 32 bits, 3,000,000,000 as 64.
    EncodableValue timeout = timeoutMs_ >= std::numeric_limits<int32_t>::min() &&
                                     timeoutMs_ <= std::numeric_limits<int32_t>::max()
                                 ? EncodableValue(static_cast<int32_t>(timeoutMs_))
                                 : EncodableValue(static_cast<int64_t>(timeoutMs_));
    EncodableMap arguments{
        {"deviceId", deviceId_.toStdString()},
        {"bytes", std::vector<uint8_t>(bytes.cbegin(), bytes.cend())},
        {"timeoutMs", std::move(timeout)},
    };
    auto printing = channel_->invoke("printUsbEscPos", std::move(arguments));
    try {
      co_await printing;
    } catch (const PosChannelError& e) {
      // The host gave up waiting, not the spooler: the job may still print.
      if (e.code() == QLatin1String("USB_PRINT_FAILED") &&
          e.message() == QLatin1String("print_timeout"))
        throw POSPrintOutcomeUnknownError(e.code(), e.message());
      throw;
    }
  }

  QCoro::Task<void> close() override {
    closed_ = true;
    co_return;
  }

 private:
  std::shared_ptr<const POSPrinterChannelClient> channel_;
  QString deviceId_;
  qint64 timeoutMs_;
  bool closed_ = false;
  bool used_ = false;
};

}  // namespace

QCoro::Task<void> PrinterPrintService::writeOnce(std::unique_ptr<PrinterPrintSession> session,
                                                 QByteArray bytes) {
  // C++ forbids co_await inside a catch handler, so the failure is kept here and the session is
  // closed after the handler has ended. After a good write, an error from close() does reach the
  // caller.
  std::exception_ptr failure;
  try {
    auto writing = session->write(std::move(bytes));
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      auto closing = session->close();
      co_await closing;
    } catch (...) {
      // The write's failure is the one that counts.
    }
    std::rethrow_exception(failure);
  }
  auto closing = session->close();
  co_await closing;
}

QCoro::Task<void> PrinterPrintService::printThrough(
    QCoro::Task<std::unique_ptr<PrinterPrintSession>> opening, QByteArray bytes) {
  // When opening fails this await throws, and there is no session to close yet.
  std::unique_ptr<PrinterPrintSession> session = co_await opening;
  auto writing = writeOnce(std::move(session), std::move(bytes));
  co_await writing;
}

QCoro::Task<void> PrinterPrintService::printEscPosTcp(QByteArray bytes, QString host, qint64 port,
                                                      qint64 timeoutMs) {
  return printThrough(openEscPosTcp(std::move(host), port, timeoutMs), std::move(bytes));
}

QCoro::Task<void> PrinterPrintService::printEscPosUsb(QByteArray bytes, QString deviceId,
                                                      qint64 timeoutMs) {
  return printThrough(openEscPosUsb(std::move(deviceId), timeoutMs), std::move(bytes));
}

QCoro::Task<void> PrinterPrintService::printEscPosBluetooth(QString address, QByteArray bytes,
                                                            qint64 timeoutMs) {
  return printThrough(openEscPosBluetooth(std::move(address), timeoutMs), std::move(bytes));
}

IOPrinterPrintService::IOPrinterPrintService(std::shared_ptr<const POSPrinterChannelClient> channel)
    : channel_(std::move(channel)) {}

QCoro::Task<std::unique_ptr<PrinterPrintSession>> IOPrinterPrintService::openEscPosTcp(
    QString host, qint64 port, qint64 timeoutMs) {
  // Zero or less selects the default, which then also limits the session's write and close.
  const int timeout = timeoutMs > 0 ? boundedMs(timeoutMs) : kDefaultConnectTimeoutMs;
  auto connecting = connectSocket(host, port, timeout);
  std::unique_ptr<QTcpSocket> socket = co_await connecting;
  std::unique_ptr<PrinterPrintSession> session =
      std::make_unique<SocketSession>(std::move(socket), timeout);
  co_return session;
}

QCoro::Task<std::unique_ptr<PrinterPrintSession>> IOPrinterPrintService::openEscPosUsb(
    QString deviceId, qint64 timeoutMs) {
  // The listing counts against the print's own time limit: a spooler that does not list its
  // printers in time gives no answer, as an empty list does, and what is left of the time
  // goes to the print.
  QElapsedTimer clock;
  clock.start();
  EncodableValue answer;
  // Zero or less means no limit on the listing, and the value goes on to the host as it is.
  if (timeoutMs > 0) {
    try {
      auto listing = posAwaitWithin(channel_->invoke("systemPrinters"),
                                    milliseconds(boundedMs(timeoutMs)), QString());
      answer = co_await listing;
    } catch (const POSPrinterTimeoutError&) {
      answer = EncodableValue();
    }
  } else {
    auto listing = channel_->invoke("systemPrinters");
    answer = co_await listing;
  }
  const QString id = posTrim(deviceId);
  bool available = false;
  if (const auto* entries = answer.as<EncodableList>()) {
    for (const EncodableValue& entry : *entries) {
      if (!entry.is<EncodableMap>()) continue;
      // The first entry with this id decides. Only an explicit true counts as available, whereas
      // the discovery service's listing takes a missing flag as available.
      if (posTrim(posChannelText(entry.find("id"))) != id) continue;
      const EncodableValue* flag = entry.find("isAvailable");
      available = flag && flag->is<bool>() && *flag->as<bool>();
      break;
    }
  }
  if (!available) {
    throw PosChannelError(QStringLiteral("USB_PRINTER_UNAVAILABLE"),
                          id.isEmpty() ? QStringLiteral("The configured USB printer is missing.")
                                       : QStringLiteral("USB printer ") + id +
                                             QStringLiteral(" is not currently available."));
  }
  // With a limit of 5000 ms and a listing that took 1200, the print gets 3800. At least 1 is
  // passed on, so that a used-up limit does not become the zero or less that means no limit above.
  const qint64 left = timeoutMs > 0 ? std::max<qint64>(1, timeoutMs - clock.elapsed()) : timeoutMs;
  std::unique_ptr<PrinterPrintSession> session =
      std::make_unique<SpoolerSession>(channel_, id, left);
  co_return session;
}

QCoro::Task<std::unique_ptr<PrinterPrintSession>> IOPrinterPrintService::openEscPosBluetooth(
    QString, qint64) {
  // The co_return below is never reached but makes this a coroutine, so the error is raised when
  // the task is awaited and not by the call itself.
  throw PosUnsupportedError(QString::fromLatin1(kPosBluetoothUnsupportedText));
  co_return std::unique_ptr<PrinterPrintSession>();
}

// Reachable means the connection was accepted; no byte is sent, and what is listening there is not
// checked. Unlike openEscPosTcp() there is no default for a limit of zero or less, so the
// discovery's callers probe only while they have time left. Exceptions other than a connection
// error pass through.
QCoro::Task<bool> posProbeTcpPort(QString host, quint16 port, int timeoutMs) {
  try {
    auto connecting = connectSocket(std::move(host), port, timeoutMs);
    std::unique_ptr<QTcpSocket> socket = co_await connecting;
    socket->disconnectFromHost();
    co_return true;
  } catch (const POSPrinterConnectionError&) {
    co_return false;
  }
}

}  // namespace pos

#include "moc_printer_wait.cpp"
