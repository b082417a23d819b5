// What the print queue needs of the printing subsystem: whether a printer can
// print, and a prepared job it opens, sends and closes.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <stdexcept>

#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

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
};

}  // namespace pos
