// The synchronisation requests of a local F3 (the replacement batch form, shared with the cloud
// F3) and of an invoice cancellation, as their "fiscal.replace" and "fiscal.cancel" rows capture
// them: each a one-operation batch kept as its canonical text and decoded again on every read.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/business/data/cloud_invoice_replacement_sync_command.h"

namespace pos {

inline constexpr qint64 kOriginalReplacementCaptureBudget = 2097152;
inline constexpr qint64 kOriginalCancellationCaptureBudget = 262144;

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
