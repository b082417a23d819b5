// A guest's manual bank transfer as the terminal reads it from the service, and the rules that
// decide what staff may do with it. The service is the record; nothing here is stored.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

struct ManualTransferProof {
  qint64 id = 0;
  QString proofNo;
  QString contentType;
  qint64 sizeBytes = 0;
  QString status;
  std::optional<QDateTime> submittedAt;

  static ManualTransferProof fromJson(const nlohmann::ordered_json& json);
  bool operator==(const ManualTransferProof&) const = default;
};

struct ManualTransferRequest {
  qint64 id = 0;
  qint64 orderId = 0;
  QString requestNo;
  QString orderNo;
  QString displayNumber;
  QString tableName;
  QString status;
  QString orderPaymentStatus;
  qint64 recordedPaymentId = 0;
  qint64 amountMinor = 0;
  QString currency;
  QString transferReference;
  QString accountType;
  QString bankName;
  QString accountHolder;
  QString accountNumber;
  QString iban;
  QString swiftBic;
  QString instructions;
  QString rejectionReason;
  std::optional<QDateTime> submittedAt;
  std::optional<QDateTime> expiresAt;
  std::optional<QDateTime> reviewedAt;
  std::optional<QDateTime> confirmedAt;
  std::optional<QDateTime> createdAt;
  QList<ManualTransferProof> proofs;

  // Any value: what is missing or of another type reads as empty or 0.
  static ManualTransferRequest fromJson(const nlohmann::ordered_json& json);

  bool canReview() const;
  bool canResolve() const;
  bool orderAlreadyPaid() const;
  // An already paid order can only be confirmed by linking the payment already recorded.
  bool canConfirm() const;
  QString displayLabel() const;

  bool operator==(const ManualTransferRequest&) const = default;
};

// The text key of a status label; an empty status is the active filter's.
QString manualTransferStatusKey(const QString& status);

}  // namespace pos
