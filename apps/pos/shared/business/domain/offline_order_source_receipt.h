// The service's answers about an uploaded original order: which order of a batch it is about
// (the selector), where the order landed (the source receipt) and, for a catalogue-priced order,
// its acceptance (the catalogue order receipt). Both receipts keep the answer as it came.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/business/domain/original_record_rules.h"

namespace pos {

// One uploaded order within a batch.
class OfflineOrderSourceSelector {
 public:
  // Checks nothing: the cash dependencies build selectors that restore checks later.
  OfflineOrderSourceSelector(qint64 batchId, QString localOperationId, QString operationKey);

  // Exactly batch_id (1..2^53 - 1), local_operation_id (a fiscal reference) and operation_key
  // (1 to 120 of its characters); else PosFormatError "Original order upload selectors required".
  static OfflineOrderSourceSelector restore(const nlohmann::ordered_json& values);

  // A new object of the three keys in that order.
  nlohmann::ordered_json values() const;

  qint64 batchId() const { return batchId_; }
  const QString& localOperationId() const { return localOperationId_; }
  const QString& operationKey() const { return operationKey_; }

 private:
  qint64 batchId_;
  QString localOperationId_;
  QString operationKey_;
};

// The order source mapping: "resolved" with the server's order, shift and amounts, or
// "source_pending" without any of them.
class OfflineOrderSourceReceipt {
 public:
  // The answer about `selector`, checked in a fixed order; the first failing check decides the
  // PosFormatError.
  static OfflineOrderSourceReceipt fromResponse(const nlohmann::ordered_json& answer,
                                                const OfflineOrderSourceSelector& selector);

  const nlohmann::ordered_json& answer() const { return answer_.answer(); }
  // A fresh copy of the answer in its own key order.
  nlohmann::ordered_json values() const { return answer_.values(); }
  QString status() const;
  bool isResolved() const;

 private:
  explicit OfflineOrderSourceReceipt(const nlohmann::ordered_json& answer) : answer_(answer) {}
  OriginalEchoAnswer answer_;
};

// The service's acceptance of a catalogue-priced order.
class OfflineCatalogOrderReceipt {
 public:
  // The stored ingestion answer of the order with journal key `operationKey`.
  static OfflineCatalogOrderReceipt fromResponse(const nlohmann::ordered_json& answer,
                                                 const QString& operationKey);

  const nlohmann::ordered_json& answer() const { return answer_.answer(); }
  nlohmann::ordered_json values() const { return answer_.values(); }
  qint64 operationId() const;
  qint64 orderId() const;

 private:
  explicit OfflineCatalogOrderReceipt(const nlohmann::ordered_json& answer) : answer_(answer) {}
  OriginalEchoAnswer answer_;
};

}  // namespace pos
