#include "apps/pos/features/manual_transfer/domain/manual_transfer_request.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

const ordered_json& transferField(const ordered_json& json, const char* key) {
  static const ordered_json kNull;
  if (!json.is_object()) return kNull;
  const auto it = json.find(key);
  return it == json.end() ? kNull : *it;
}

// Numbers only, truncated toward zero; a number written as text is not one.
qint64 transferInt(const ordered_json& json, const char* key) {
  const ordered_json& value = transferField(json, key);
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto raw = value.get<std::uint64_t>();
      return raw > std::uint64_t(std::numeric_limits<qint64>::max())
                 ? std::numeric_limits<qint64>::max()
                 : qint64(raw);
    }
    return value.get<qint64>();
  }
  if (!value.is_number_float()) return 0;
  const double number = std::trunc(value.get<double>());
  if (!std::isfinite(number)) return 0;
  if (number >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (number <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return qint64(number);
}

QString transferText(const ordered_json& json, const char* key) {
  const ordered_json& value = transferField(json, key);
  if (value.is_null()) return {};
  if (value.is_string()) return posTrim(fromUtf8String(value.get<std::string>()));
  return posTrim(fromUtf8String(value.dump()));
}

std::optional<QDateTime> transferInstant(const ordered_json& json, const char* key) {
  const QString text = transferText(json, key);
  if (text.isEmpty()) return std::nullopt;
  const auto parsed = posParseIso8601(text);
  if (!parsed) return std::nullopt;
  return parsed->toUTC();
}

}  // namespace

ManualTransferProof ManualTransferProof::fromJson(const ordered_json& json) {
  const PosAcceptedNote acceptedInput("ManualTransferProof.fromJson", json);
  ManualTransferProof proof;
  proof.id = transferInt(json, "id");
  proof.proofNo = transferText(json, "proof_no");
  proof.contentType = transferText(json, "content_type");
  proof.sizeBytes = transferInt(json, "size_bytes");
  proof.status = transferText(json, "status");
  proof.submittedAt = transferInstant(json, "submitted_at");
  return proof;
}

ManualTransferRequest ManualTransferRequest::fromJson(const ordered_json& json) {
  const PosAcceptedNote acceptedInput("ManualTransferRequest.fromJson", json);
  ManualTransferRequest r;
  r.id = transferInt(json, "id");
  r.orderId = transferInt(json, "order_id");
  r.requestNo = transferText(json, "request_no");
  r.orderNo = transferText(json, "order_no");
  r.displayNumber = transferText(json, "display_number");
  r.tableName = transferText(json, "table_name");
  r.status = transferText(json, "status");
  r.orderPaymentStatus = transferText(json, "order_payment_status");
  r.recordedPaymentId = transferInt(json, "recorded_payment_id");
  r.amountMinor = transferInt(json, "amount_minor");
  r.currency = transferText(json, "currency");
  r.transferReference = transferText(json, "transfer_reference");
  r.accountType = transferText(json, "account_type");
  r.bankName = transferText(json, "bank_name");
  r.accountHolder = transferText(json, "account_holder");
  r.accountNumber = transferText(json, "account_number");
  r.iban = transferText(json, "iban");
  r.swiftBic = transferText(json, "swift_bic");
  r.instructions = transferText(json, "instructions");
  r.rejectionReason = transferText(json, "rejection_reason");
  r.submittedAt = transferInstant(json, "submitted_at");
  r.expiresAt = transferInstant(json, "expires_at");
  r.reviewedAt = transferInstant(json, "reviewed_at");
  r.confirmedAt = transferInstant(json, "confirmed_at");
  r.createdAt = transferInstant(json, "created_at");
  const ordered_json& proofs = transferField(json, "proofs");
  if (proofs.is_array()) {
    for (const auto& proof : proofs)
      if (proof.is_object()) r.proofs.append(ManualTransferProof::fromJson(proof));
  }
  return r;
}

bool ManualTransferRequest::canReview() const { return status == QLatin1String("proof_submitted"); }

bool ManualTransferRequest::canResolve() const {
  return status == QLatin1String("proof_submitted") || status == QLatin1String("reviewing");
}

bool ManualTransferRequest::orderAlreadyPaid() const {
  return orderPaymentStatus == QLatin1String("paid") ||
         orderPaymentStatus == QLatin1String("partially_refunded") ||
         orderPaymentStatus == QLatin1String("refunded");
}

bool ManualTransferRequest::canConfirm() const {
  return canResolve() && (!orderAlreadyPaid() || recordedPaymentId > 0);
}

QString ManualTransferRequest::displayLabel() const {
  if (!displayNumber.isEmpty()) return displayNumber;
  if (!tableName.isEmpty()) return tableName;
  return orderNo;
}

QString manualTransferStatusKey(const QString& status) {
  return status.isEmpty() ? QStringLiteral("manual_transfer.status_active")
                          : QStringLiteral("manual_transfer.status_") + status;
}

}  // namespace pos
