// A printer on 127.0.0.1 that records the bytes it receives, and a print adapter whose jobs
// send a task payload's "text" to it over a real TCP socket.
#pragma once

#include <QCoreApplication>
#include <QCoroNetwork>
#include <QCoroSignal>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

namespace pos::test {

// A printer on 127.0.0.1 that records every byte it receives.
class TcpPrinter : public QObject {
 public:
  TcpPrinter() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { received += s->readAll(); });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QByteArray received;

 private:
  QTcpServer server_;
};

// What the test's adapter does with a job's bytes.
struct SendFault {
  bool halfway = false;         // only the first half reaches the printer
  QString error;                // thrown after writing; empty: no failure
  bool unknownOutcome = false;  // the error says the printer may still print the job
};

class TcpJob : public POSPreparedPrintJob {
 public:
  TcpJob(quint16 port, QByteArray bytes, SendFault fault)
      : port_(port), bytes_(std::move(bytes)), fault_(std::move(fault)) {}
  QCoro::Task<void> open() override {
    socket_.connectToHost(QHostAddress::LocalHost, port_);
    // A refused connection ends at once, not at the time-out.
    while (socket_.state() != QAbstractSocket::ConnectedState &&
           socket_.state() != QAbstractSocket::UnconnectedState) {
      auto changing = posSignalOrTimeout(&socket_, &QAbstractSocket::stateChanged,
                                         std::chrono::milliseconds(2000));
      if (!co_await changing) break;
    }
    if (socket_.state() != QAbstractSocket::ConnectedState)
      throw POSPrintPreflightException("connect", "PRINTER_CONNECT_FAILED", socket_.errorString());
  }
  QCoro::Task<void> send() override {
    socket_.write(fault_.halfway ? bytes_.left(bytes_.size() / 2) : bytes_);
    auto writing = qCoro(socket_).waitForBytesWritten(2000);
    co_await writing;
    if (!fault_.error.isEmpty() && fault_.unknownOutcome)
      throw POSPrintOutcomeUnknownError(QStringLiteral("USB_PRINT_FAILED"), fault_.error);
    if (!fault_.error.isEmpty()) throw std::runtime_error(fault_.error.toStdString());
  }
  QCoro::Task<void> close() override {
    socket_.disconnectFromHost();
    co_return;
  }

 private:
  quint16 port_;
  QByteArray bytes_;
  SendFault fault_;
  QTcpSocket socket_;
};

// Sends the payload's "text" to the printer port.
class TcpAdapter : public POSPrintAdapter {
 public:
  quint16 port = 0;
  SendFault fault;
  QString unavailable;              // not empty: no printer can print
  std::function<void()> onPrepare;  // runs while a run is under way
  QCoro::Task<bool> isAvailable() override { co_return unavailable.isEmpty(); }
  QCoro::Task<QString> unavailableReason() override { co_return QString(unavailable); }
  QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> preparePrintJob(
      POSLocalQueueTask task) override {
    if (onPrepare) onPrepare();
    const auto payload = nlohmann::ordered_json::parse(task.payloadJson.toStdString());
    co_return std::make_unique<TcpJob>(
        port, QByteArray::fromStdString(payload.value("text", std::string())), fault);
  }
  // The queue never asks these.
  QCoro::Task<std::set<qint64>> readyPrinterIds() override { co_return std::set<qint64>{}; }
  QCoro::Task<void> printBytes(QByteArray, NetworkESCPOSPrinterProfile, qint64) override {
    throw std::logic_error("not used by the queue");
    co_return;
  }
  QCoro::Task<void> printTestPage(NetworkESCPOSPrinterProfile, QString) override {
    throw std::logic_error("not used by the queue");
    co_return;
  }
};

}  // namespace pos::test
