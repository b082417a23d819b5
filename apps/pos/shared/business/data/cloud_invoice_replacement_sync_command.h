// The synchronisation request of one replacement F3 (cloud-original or local), as it is captured
// in its "fiscal.replace" row: a one-operation batch, kept as its canonical text and decoded again
// on every read.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pos {

inline constexpr qint64 kCloudReplacementCaptureBudget = 2097152;

class ReplacementBatchSyncCommand {
 public:
  // `freshCapture`: the call that returned it has just stored the capture.
  ReplacementBatchSyncCommand(QString captureJson, bool freshCapture)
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

// Two types of one form, so a cloud F3's request is never taken for a local one's.
class CloudInvoiceReplacementSyncCommand : public ReplacementBatchSyncCommand {
 public:
  using ReplacementBatchSyncCommand::ReplacementBatchSyncCommand;
};
class OriginalInvoiceReplacementSyncCommand : public ReplacementBatchSyncCommand {
 public:
  using ReplacementBatchSyncCommand::ReplacementBatchSyncCommand;
};

}  // namespace pos
