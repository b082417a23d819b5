// The synchronisation requests of a local F3 and of an invoice cancellation, as their
// "fiscal.replace" and "fiscal.cancel" rows capture them: each a one-operation batch kept as its
// canonical text and decoded again on every read.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pos {

inline constexpr qint64 kOriginalReplacementCaptureBudget = 2097152;
inline constexpr qint64 kOriginalCancellationCaptureBudget = 262144;

class OriginalInvoiceReplacementSyncCommand {
 public:
  // `freshCapture`: the call that returned it has just stored the capture.
  OriginalInvoiceReplacementSyncCommand(QString captureJson, bool freshCapture)
      : captureJson_(std::move(captureJson)), freshCapture_(freshCapture) {}

  const QString& captureJson() const { return captureJson_; }
  bool freshCapture() const { return freshCapture_; }

  nlohmann::ordered_json values() const;
  QString operationKey() const;
  // The F3's operation key.
  QString fiscalOperationKey() const;
  QString batchKey() const;
  nlohmann::ordered_json batchBody() const;
  nlohmann::ordered_json operation() const;
  // {client_batch_key, local_operation_id, request_fingerprint, payload_sha256}.
  nlohmann::ordered_json lookupBody() const;

 private:
  QString captureJson_;
  bool freshCapture_ = false;
};

class OriginalInvoiceCancellationSyncCommand {
 public:
  explicit OriginalInvoiceCancellationSyncCommand(QString captureJson)
      : captureJson_(std::move(captureJson)) {}

  const QString& captureJson() const { return captureJson_; }
  nlohmann::ordered_json values() const;
  QString operationKey() const;
  // The cancel record's operation key.
  QString fiscalOperationKey() const;

 private:
  QString captureJson_;
};

}  // namespace pos
