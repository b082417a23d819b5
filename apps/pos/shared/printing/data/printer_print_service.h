// One connection to one printer, one byte stream written through it: raw TCP to network
// printers, the host's spooler for USB and local printers; Bluetooth is refused here.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <memory>

#include "apps/pos/shared/printing/data/printer_wait.h"

namespace pos {

class POSPrinterChannelClient;

// Accepts exactly one write.
class PrinterPrintSession {
 public:
  virtual ~PrinterPrintSession() = default;
  virtual QCoro::Task<void> write(QByteArray bytes) = 0;
  // Later calls do nothing.
  virtual QCoro::Task<void> close() = 0;
};

class PrinterPrintService {
 public:
  virtual ~PrinterPrintService() = default;

  // POSPrinterConnectionError when refused, unreachable or not connected within the time-out
  // (3500 ms for one below 1).
  virtual QCoro::Task<std::unique_ptr<PrinterPrintSession>> openEscPosTcp(QString host, qint64 port,
                                                                          qint64 timeoutMs) = 0;
  // PosChannelError "USB_PRINTER_UNAVAILABLE" when the spooler does not list the printer as
  // available; the host's own errors as they come.
  virtual QCoro::Task<std::unique_ptr<PrinterPrintSession>> openEscPosUsb(QString deviceId,
                                                                          qint64 timeoutMs) = 0;
  // Always PosUnsupportedError on this platform.
  virtual QCoro::Task<std::unique_ptr<PrinterPrintSession>> openEscPosBluetooth(
      QString address, qint64 timeoutMs) = 0;

  // Open, write and close; a failed write closes first and passes its error on.
  QCoro::Task<void> printEscPosTcp(QByteArray bytes, QString host, qint64 port, qint64 timeoutMs);
  QCoro::Task<void> printEscPosUsb(QByteArray bytes, QString deviceId, qint64 timeoutMs);
  QCoro::Task<void> printEscPosBluetooth(QString address, QByteArray bytes, qint64 timeoutMs);

 private:
  static QCoro::Task<void> writeOnce(std::unique_ptr<PrinterPrintSession> session,
                                     QByteArray bytes);
  static QCoro::Task<void> printThrough(QCoro::Task<std::unique_ptr<PrinterPrintSession>> opening,
                                        QByteArray bytes);
};

class IOPrinterPrintService : public PrinterPrintService {
 public:
  explicit IOPrinterPrintService(std::shared_ptr<const POSPrinterChannelClient> channel);

  QCoro::Task<std::unique_ptr<PrinterPrintSession>> openEscPosTcp(QString host, qint64 port,
                                                                  qint64 timeoutMs) override;
  QCoro::Task<std::unique_ptr<PrinterPrintSession>> openEscPosUsb(QString deviceId,
                                                                  qint64 timeoutMs) override;
  QCoro::Task<std::unique_ptr<PrinterPrintSession>> openEscPosBluetooth(QString address,
                                                                        qint64 timeoutMs) override;

 private:
  std::shared_ptr<const POSPrinterChannelClient> channel_;
};

inline constexpr const char* kPosBluetoothUnsupportedText =
    "Bluetooth ESC/POS printing is only enabled on Android POS.";

// Connects a TCP socket within the time-out and closes it again: whether something listens.
QCoro::Task<bool> posProbeTcpPort(QString host, quint16 port, int timeoutMs);

}  // namespace pos
