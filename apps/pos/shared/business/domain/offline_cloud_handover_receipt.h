// The service's receipt of one stage of a cloud handover (prepared, acknowledged, released): the
// receipt text exactly as the service sent it and its digest, and the checks that tie it to the
// business seal it answers and to the receipt of the stage before.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

namespace pos {

class OfflineBusinessSealCommand;

// The largest receipt text any protocol version accepts, checked before it is hashed.
inline constexpr qint64 kOfflineCloudHandoverMaxReceiptBytes = 1048576;

struct OfflineCloudHandoverLimits {
  qint64 orders;
  qint64 receiptBytes;
};
// PosFormatError "Unsupported handover receipt version" for a version other than 1, 2 or 3.
OfflineCloudHandoverLimits offlineCloudHandoverLimits(qint64 version);

class OfflineCloudHandoverReceipt {
 public:
  // The envelope {receipt_json, receipt_sha256}, checked in a fixed order; the first failing
  // check decides. Every refusal is a PosFormatError, except the JSON reader's own for a text
  // that is no JSON.
  static OfflineCloudHandoverReceipt fromResponse(const nlohmann::ordered_json& envelope);

  // PosStateError "Handover belongs to another original frozen prefix" unless the receipt has
  // `status` and names the seal's authorization, installation and frozen prefix; with `previous`,
  // "Handover scope or original receipt changed" unless every key of it but status holds the
  // same canonical value here ("Fiscal snapshot exceeds budget" for a value over the budget).
  void requireOriginal(const OfflineBusinessSealCommand& seal, const QString& status,
                       const OfflineCloudHandoverReceipt* previous = nullptr) const;
  // The same check over receipt objects already decoded from their texts.
  static void requireOriginalValues(const nlohmann::ordered_json& receipt,
                                    const OfflineBusinessSealCommand& seal, const QString& status,
                                    const nlohmann::ordered_json* previous);

  // The decoded receipt object, fresh on every call.
  nlohmann::ordered_json values() const;
  QString status() const;
  int protocolVersion() const;
  QString handoverNo() const;
  // The checkpoint object, or none when the key is absent or null.
  std::optional<nlohmann::ordered_json> previousCheckpoint() const;
  // {receipt_json, receipt_sha256} rebuilt from the two texts.
  nlohmann::ordered_json envelope() const;

  // The receipt text as received, and the lower-case hex SHA-256 of its UTF-8 bytes.
  QString receiptJson() const;
  const QString& receiptSha256() const { return receiptSha256_; }

 private:
  OfflineCloudHandoverReceipt(std::string receiptUtf8, QString receiptSha256)
      : receiptUtf8_(std::move(receiptUtf8)), receiptSha256_(std::move(receiptSha256)) {}

  std::string receiptUtf8_;  // the bytes exactly as received
  QString receiptSha256_;
};

}  // namespace pos
