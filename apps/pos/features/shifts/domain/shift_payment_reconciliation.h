// How one payment method is reconciled when a shift opens or closes, read from the service's
// opening preview, active payment methods and X report; and the amount confirmed for it. The
// readers never fail: a missing or ill-typed value reads as its default.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace pos {

namespace shift_reconciliation {
inline constexpr char kModeCounted[] = "counted";
inline constexpr char kModeExternalBatch[] = "external_batch";
inline constexpr char kModeManualReview[] = "manual_review";
inline constexpr char kModeProviderConfirmed[] = "provider_confirmed";
inline constexpr char kScopeTerminal[] = "terminal";
inline constexpr char kScopeRestaurant[] = "restaurant";
inline constexpr char kScopeProviderAccount[] = "provider_account";
}  // namespace shift_reconciliation

// The member `name` of an object; a null value when absent or when `object` is no object.
const nlohmann::ordered_json& shiftJsonMember(const nlohmann::ordered_json& object,
                                              const char* name);
// A JSON number as an integer, truncated toward zero and clamped to 64 bits; 0 for anything
// else (absent, null, text, boolean).
qint64 shiftJsonInteger(const nlohmann::ordered_json& value);
// The member `name` of an object read by shiftJsonInteger; 0 when `object` is not an object.
qint64 shiftJsonInteger(const nlohmann::ordered_json& object, const char* name);
// A JSON text, trimmed; `fallback` for another type or a blank text.
QString shiftJsonText(const nlohmann::ordered_json& value, const QString& fallback = {});
// a - b, saturating at the 64-bit limits.
qint64 shiftSaturatingDifference(qint64 a, qint64 b);

struct ShiftPaymentMethodBalance {
  qint64 methodId = 0;
  QString methodCode;
  QString displayName;
  QString currencyCode;
  qint64 systemAmountMinor = 0;
  QString reconciliationScope = QString::fromLatin1(shift_reconciliation::kScopeTerminal);
  QString reconciliationMode = QString::fromLatin1(shift_reconciliation::kModeExternalBatch);
  bool openingCountRequired = false;
  bool closingCountRequired = false;

  static ShiftPaymentMethodBalance fromOpeningPreview(const nlohmann::ordered_json& item,
                                                      const QString& fallbackCurrency);
  static ShiftPaymentMethodBalance fromActiveMethod(const nlohmann::ordered_json& method,
                                                    const QString& currency);
  static ShiftPaymentMethodBalance fromXReport(const nlohmann::ordered_json& method,
                                               const QString& fallbackCurrency);

  // A terminal's card batch closes on its net, which refunds can make negative.
  bool allowsNegativeClosingAmount() const;
  // The code trimmed and lower-cased is "cash".
  bool isCash() const;
  // The count requirement of the open (true) or close (false) dialog.
  bool countRequired(bool opening) const {
    return opening ? openingCountRequired : closingCountRequired;
  }

  friend bool operator==(const ShiftPaymentMethodBalance&,
                         const ShiftPaymentMethodBalance&) = default;
};

// The mode and scope the service sent, else the ones its code and provider give.
QString shiftReconciliationMode(const nlohmann::ordered_json& object);
QString shiftReconciliationScope(const nlohmann::ordered_json& object);

struct ShiftPaymentReconciliationEntry {
  ShiftPaymentMethodBalance methodBalance;
  qint64 countedMinor = 0;
  QString note;  // as typed

  // Counted minus system, saturating.
  qint64 differenceMinor() const;
  // {"payment_method_id", "counted_amount_minor", "note" (trimmed, only when not blank)}.
  nlohmann::ordered_json toPayload() const;

  friend bool operator==(const ShiftPaymentReconciliationEntry&,
                         const ShiftPaymentReconciliationEntry&) = default;
};

// The methods of an opening preview answer with an id above 0, in the service's order; none
// when the answer is not an object or its "items" is present and not a list.
std::optional<std::vector<ShiftPaymentMethodBalance>> shiftOpeningBalances(
    const nlohmann::ordered_json& preview, const QString& sessionCurrency);

// The methods to reconcile at closing: the X report's methods (a later one of the same id
// replacing the earlier), then the active methods the report lacks with a system amount of 0,
// cash first and the rest by code. None when either answer is not an object, a "methods" or
// "items" is present and not a list, or the report's "shift" is present and not an object.
std::optional<std::vector<ShiftPaymentMethodBalance>> shiftClosingBalances(
    const nlohmann::ordered_json& paymentMethods, const nlohmann::ordered_json& xReport,
    const QString& sessionCurrency);

}  // namespace pos
