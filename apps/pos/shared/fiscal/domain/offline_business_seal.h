// The seal of an offline fiscal authorization: the core's position over the business operation
// journal, the seal command the terminal keeps and sends, and the service's receipts of the seal
// and of the inventory return that follows it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// The sequence of the last business operation folded in and the digest of the operations folded
// so far; the computation starts from (0, empty) and advances it batch by batch.
struct OfflineBusinessSealCursor {
  qint64 finalOperationSequence = 0;
  QString operationsDigest;

  static OfflineBusinessSealCursor start() { return {}; }
  friend bool operator==(const OfflineBusinessSealCursor&,
                         const OfflineBusinessSealCursor&) = default;
};

// How far the journals went under one authorization, kept as the canonical seal text
// {installation_generation, final_operation_sequence, operations_sha256, final_fiscal_sequence,
// final_fiscal_hash}.
class OfflineBusinessSealCommand {
 public:
  // The seal of the cursor and the head of the fiscal record chain (the empty hash while the
  // installation has no record), checked as a restored one is.
  static OfflineBusinessSealCommand create(const QString& authorizationNo,
                                           const OfflineBusinessSealCursor& cursor,
                                           const QString& finalFiscalHash,
                                           qint64 finalFiscalSequence,
                                           const LocalFiscalScope& scope);
  // A kept seal: the scope's errors pass through; PosFormatError "Original closure
  // authorization required", "Original business seal was changed", "Invalid final original
  // sequence" or "Invalid original fiscal closure head", in that order.
  static OfflineBusinessSealCommand restore(const LocalFiscalScope& scope,
                                            const QString& authorizationNo,
                                            const QString& sealText);

  const LocalFiscalScope& scope() const { return scope_; }
  // A checked ULID, safe as one path segment.
  const QString& authorizationNo() const { return authorizationNo_; }
  // The canonical seal object: the body of the seal request.
  const QString& sealText() const { return sealText_; }
  // A fresh copy of the seal object.
  nlohmann::ordered_json values() const;

  // The seal's operations_sha256.
  QString digest() const;
  // The idempotency keys of the seal and of the inventory return: their prefixes on one
  // fingerprint of {scope, authorization_no, command}.
  QString sealKey() const;
  QString returnKey() const;
  // {installation_generation, operations_sha256}: the body of the inventory return request.
  nlohmann::ordered_json returnBody() const;

 private:
  OfflineBusinessSealCommand(LocalFiscalScope scope, QString authorizationNo, QString sealText)
      : scope_(std::move(scope)),
        authorizationNo_(std::move(authorizationNo)),
        sealText_(std::move(sealText)) {}
  QString keyFingerprint() const;

  LocalFiscalScope scope_;
  QString authorizationNo_;
  QString sealText_;
};

// The service's receipt of a seal ("sealed") or of an inventory return ("returned"), kept as
// its canonical text.
class OfflineBusinessSealReceipt {
 public:
  static OfflineBusinessSealReceipt fromResponse(const nlohmann::ordered_json& response,
                                                 bool returned = false);
  // PosFormatError "Original closure receipt was changed" for a text that is not its own
  // canonical form; then as fromResponse.
  static OfflineBusinessSealReceipt fromStored(const QString& stored, bool returned = false);

  const QString& receiptText() const { return receiptText_; }
  bool returned() const { return returned_; }
  // A fresh copy of the receipt object.
  nlohmann::ordered_json values() const;

  // PosStateError "Closure receipt belongs to another original" unless the receipt names the
  // command's authorization and installation and holds every value of its seal.
  void requireOriginal(const OfflineBusinessSealCommand& command) const;

 private:
  OfflineBusinessSealReceipt(QString receiptText, bool returned)
      : receiptText_(std::move(receiptText)), returned_(returned) {}

  QString receiptText_;
  bool returned_;
};

}  // namespace pos
