/*
 * Turns the service's JSON into requests and proofs and answers what staff may do with a request.
 * Tables pair each JSON name with a member, and one reader per kind of value fills them, so a
 * damaged field falls back to a default or a textual form instead of failing the whole request.
 * The rules work on the status texts exactly as received, without checking them against a list of
 * known ones.
 */
#include "apps/pos/features/manual_transfer/domain/manual_transfer_request.h"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Returns a reference into the given JSON, or to a shared null when the key is absent or the value
// is no object. The reference is good only as long as that JSON lives.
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
      // Larger unsigned values stop at the qint64 maximum, as the plain cast would make them
      // negative.
      return raw > std::uint64_t(std::numeric_limits<qint64>::max())
                 ? std::numeric_limits<qint64>::max()
                 : qint64(raw);
    }
    return value.get<qint64>();
  }
  if (!value.is_number_float()) return 0;
  // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
  const double number = std::trunc(value.get<double>());
  // NaN and the infinities read as 0; they must not reach the cast, whose result would be
  // undefined for them.
  if (!std::isfinite(number)) return 0;
  // The bounds are 2^63 and its negative, which a double holds exactly, while the largest qint64
  // is not representable. The comparison therefore includes equality, since casting 2^63 itself
  // would overflow.
  if (number >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (number <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return qint64(number);
}

QString transferText(const ordered_json& json, const char* key) {
  const ordered_json& value = transferField(json, key);
  if (value.is_null()) return {};
  if (value.is_string()) return posTrim(fromUtf8String(value.get<std::string>()));
  // Other kinds become their JSON text, so a number 42 sent as order_no reads as "42" and true as
  // "true".
  return posTrim(fromUtf8String(value.dump()));
}

// A missing, empty or unreadable time gives no value rather than a made-up date.
std::optional<QDateTime> transferInstant(const ordered_json& json, const char* key) {
  const QString text = transferText(json, key);
  if (text.isEmpty()) return std::nullopt;
  const auto parsed = posParseIso8601(text);
  if (!parsed) return std::nullopt;
  return parsed->toUTC();
}

// Each kind of field read in one place: an inline read of its own at every field would leave a
// cleanup of its temporaries behind each.
template <typename Form, typename Value, std::size_t N, typename Read>
void readTransferFields(const ordered_json& json, Form& form,
                        const std::array<std::pair<const char*, Value Form::*>, N>& fields,
                        Read read) {
  // The member pointer selects the field to fill, which is why one table can hold only members of
  // one type.
  for (const auto& [key, member] : fields) form.*member = read(json, key);
}

using Proof = ManualTransferProof;
using Request = ManualTransferRequest;

// The count in each table's type must match its rows. With too few rows the rest are filled with
// null names and null member pointers, which the loop would then use; too many do not compile.
constexpr std::array<std::pair<const char*, qint64 Proof::*>, 2> kProofNumbers{{
    {"id", &Proof::id},
    {"size_bytes", &Proof::sizeBytes},
}};
constexpr std::array<std::pair<const char*, QString Proof::*>, 3> kProofTexts{{
    {"proof_no", &Proof::proofNo},
    {"content_type", &Proof::contentType},
    {"status", &Proof::status},
}};
constexpr std::array<std::pair<const char*, std::optional<QDateTime> Proof::*>, 1> kProofInstants{{
    {"submitted_at", &Proof::submittedAt},
}};

constexpr std::array<std::pair<const char*, qint64 Request::*>, 4> kRequestNumbers{{
    {"id", &Request::id},
    {"order_id", &Request::orderId},
    {"recorded_payment_id", &Request::recordedPaymentId},
    {"amount_minor", &Request::amountMinor},
}};
constexpr std::array<std::pair<const char*, QString Request::*>, 16> kRequestTexts{{
    {"request_no", &Request::requestNo},
    {"order_no", &Request::orderNo},
    {"display_number", &Request::displayNumber},
    {"table_name", &Request::tableName},
    {"status", &Request::status},
    {"order_payment_status", &Request::orderPaymentStatus},
    {"currency", &Request::currency},
    {"transfer_reference", &Request::transferReference},
    {"account_type", &Request::accountType},
    {"bank_name", &Request::bankName},
    {"account_holder", &Request::accountHolder},
    {"account_number", &Request::accountNumber},
    {"iban", &Request::iban},
    {"swift_bic", &Request::swiftBic},
    {"instructions", &Request::instructions},
    {"rejection_reason", &Request::rejectionReason},
}};
constexpr std::array<std::pair<const char*, std::optional<QDateTime> Request::*>, 5>
    kRequestInstants{{
        {"submitted_at", &Request::submittedAt},
        {"expires_at", &Request::expiresAt},
        {"reviewed_at", &Request::reviewedAt},
        {"confirmed_at", &Request::confirmedAt},
        {"created_at", &Request::createdAt},
    }};

}  // namespace

ManualTransferProof ManualTransferProof::fromJson(const ordered_json& json) {
  const PosAcceptedNote acceptedInput("ManualTransferProof.fromJson", json);
  ManualTransferProof proof;
  readTransferFields(json, proof, kProofNumbers, transferInt);
  readTransferFields(json, proof, kProofTexts, transferText);
  readTransferFields(json, proof, kProofInstants, transferInstant);
  return proof;
}

ManualTransferRequest ManualTransferRequest::fromJson(const ordered_json& json) {
  const PosAcceptedNote acceptedInput("ManualTransferRequest.fromJson", json);
  ManualTransferRequest r;
  readTransferFields(json, r, kRequestNumbers, transferInt);
  readTransferFields(json, r, kRequestTexts, transferText);
  readTransferFields(json, r, kRequestInstants, transferInstant);
  const ordered_json& proofs = transferField(json, "proofs");
  if (proofs.is_array()) {
    // Entries that are not objects are skipped, so the list can be shorter than the array;
    // anything but an array leaves it empty.
    for (const auto& proof : proofs)
      if (proof.is_object()) r.proofs.append(ManualTransferProof::fromJson(proof));
  }
  return r;
}

bool ManualTransferRequest::canReview() const { return status == QLatin1String("proof_submitted"); }

// Wider than canReview: a request whose review has begun can still be confirmed or rejected, but
// not put into review again.
bool ManualTransferRequest::canResolve() const {
  return status == QLatin1String("proof_submitted") || status == QLatin1String("reviewing");
}

// Refunded orders count as paid too, because a payment was taken for them before the refund.
bool ManualTransferRequest::orderAlreadyPaid() const {
  return orderPaymentStatus == QLatin1String("paid") ||
         orderPaymentStatus == QLatin1String("partially_refunded") ||
         orderPaymentStatus == QLatin1String("refunded");
}

// A missing recorded payment reads as 0 and counts as none. A paid order in "reviewing" with
// payment 0 cannot be confirmed, with payment 31 it can; an unpaid order needs no recorded
// payment.
bool ManualTransferRequest::canConfirm() const {
  return canResolve() && (!orderAlreadyPaid() || recordedPaymentId > 0);
}

QString ManualTransferRequest::displayLabel() const {
  if (!displayNumber.isEmpty()) return displayNumber;
  if (!tableName.isEmpty()) return tableName;
  return orderNo;
}

// The status is appended unchecked, so "reviewing" gives "manual_transfer.status_reviewing" and a
// new status of the service needs a text of its own.
QString manualTransferStatusKey(const QString& status) {
  return status.isEmpty() ? QStringLiteral("manual_transfer.status_active")
                          : QStringLiteral("manual_transfer.status_") + status;
}

}  // namespace pos
