// What the print queue and the server print dispatcher need of the printing subsystem:
// whether a printer can print, which printers are ready, and a prepared job that is opened,
// sent and closed.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <memory>
#include <set>
#include <stdexcept>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

struct NetworkESCPOSPrinterProfile;

// The printer could not be reached before anything was sent.
class POSPrintPreflightException : public std::runtime_error {
 public:
  POSPrintPreflightException(QString failureStage, QString failureCode, QString errorMessage)
      : std::runtime_error("POSPrintPreflightException"),
        failureStage_(std::move(failureStage)),
        failureCode_(std::move(failureCode)),
        errorMessage_(std::move(errorMessage)) {}
  const QString& failureStage() const { return failureStage_; }
  const QString& failureCode() const { return failureCode_; }
  const QString& errorMessage() const { return errorMessage_; }

 private:
  QString failureStage_;
  QString failureCode_;
  QString errorMessage_;
};

// The job was handed over but whether it printed is not known (the spooler did not answer
// in time): it may still come out, so it is never sent again as if it had not printed.
class POSPrintOutcomeUnknownError : public PosChannelError {
 public:
  using PosChannelError::PosChannelError;
  QString typeName() const override { return QStringLiteral("POSPrintOutcomeUnknownError"); }
};

class POSPreparedPrintJob {
 public:
  virtual ~POSPreparedPrintJob() = default;
  // Opens the session to the target printer; POSPrintPreflightException when
  // the printer cannot be reached.
  virtual QCoro::Task<void> open() = 0;
  // Writes the bytes.
  virtual QCoro::Task<void> send() = 0;
  // Closes the session if one is open.
  virtual QCoro::Task<void> close() = 0;
};

// Whether the terminal can print at all, as screens show it.
struct POSPrintAdapterStatus {
  bool available = false;
};

class POSPrintAdapter {
 public:
  virtual ~POSPrintAdapter() = default;
  virtual QCoro::Task<bool> isAvailable() = 0;
  virtual QCoro::Task<QString> unavailableReason() = 0;
  // Resolves the printer and encodes the document; fails with a text that says why.
  virtual QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> preparePrintJob(
      POSLocalQueueTask task) = 0;
  // The numeric ids of the printers this terminal reports ready to the service.
  virtual QCoro::Task<std::set<qint64>> readyPrinterIds() = 0;
  // Writes a ready byte stream to the printer of one profile (a time-out below 1 is 8000 ms).
  virtual QCoro::Task<void> printBytes(QByteArray bytes, NetworkESCPOSPrinterProfile profile,
                                       qint64 timeoutMs) = 0;
  virtual QCoro::Task<void> printTestPage(NetworkESCPOSPrinterProfile profile,
                                          QString terminalLabel) = 0;

  // Prepare, open and send; the job is closed after a success and after a failure of either,
  // and the failure is passed on.
  virtual QCoro::Task<void> printJob(POSLocalQueueTask task);
};

}  // namespace pos
