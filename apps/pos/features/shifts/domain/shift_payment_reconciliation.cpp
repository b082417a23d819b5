/*
 * Reads the service's answers into a list of payment methods with system amounts and count
 * requirements, and works out the difference and the payload for a counted amount. The two list
 * functions check the outer shape of the answers and return none when it is wrong; inside a valid
 * list, each object goes through a reader that replaces bad values with defaults. Those readers
 * share the small JSON accessors, and they settle a method's mode before its count flags, because
 * the flags fall back on the mode. For closing, the X report is read before the active methods,
 * which only fill its gaps.
 */
#include "apps/pos/features/shifts/domain/shift_payment_reconciliation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;
namespace rc = shift_reconciliation;

namespace {

// The text is trimmed and lower-cased, so " Cash " matches "cash"; a missing or non-text member
// gives an empty string.
QString lowerText(const ordered_json& object, const char* name) {
  return shiftJsonText(shiftJsonMember(object, name)).toLower();
}

// The code ("payment_method_code", else "method_code") and the provider, lower-cased.
struct CodeAndProvider {
  QString code;
  QString provider;
};

CodeAndProvider codeAndProvider(const ordered_json& object) {
  QString code = lowerText(object, "payment_method_code");
  if (code.isEmpty()) code = lowerText(object, "method_code");
  return {code, lowerText(object, "provider")};
}

// "manual" counts as having no provider, just like an empty text.
bool hasProvider(const QString& provider) { return !provider.isEmpty() && provider != u"manual"; }

bool requiresClosingCount(const QString& mode) {
  return mode == QLatin1String(rc::kModeCounted) || mode == QLatin1String(rc::kModeExternalBatch);
}

// The service's boolean when it sent one, else the rule of the mode.
bool flagOr(const ordered_json& object, const char* name, bool derived) {
  // Only a real JSON boolean overrides the rule, and a sent false does so too. A 1 or "true" is
  // ignored.
  const ordered_json& value = shiftJsonMember(object, name);
  return value.is_boolean() ? value.get<bool>() : derived;
}

// Fills what the three sources have in common and leaves currency, amount and count flags to the
// caller. codeKey only chooses the stored methodCode; mode and scope look up the code themselves
// under both of its names.
ShiftPaymentMethodBalance readCommon(const ordered_json& object, const char* idKey,
                                     const char* codeKey, const char* nameKey) {
  ShiftPaymentMethodBalance balance;
  balance.methodId = shiftJsonInteger(object, idKey);
  balance.methodCode = shiftJsonText(shiftJsonMember(object, codeKey));
  balance.displayName = shiftJsonText(shiftJsonMember(object, nameKey));
  balance.reconciliationScope = shiftReconciliationScope(object);
  balance.reconciliationMode = shiftReconciliationMode(object);
  return balance;
}

}  // namespace

const ordered_json& shiftJsonMember(const ordered_json& object, const char* name) {
  // One lasting null value lets the function return a reference even when nothing is found. A
  // found member lives inside `object`, so the reference must not outlive it.
  static const ordered_json absent;
  if (!object.is_object()) return absent;
  auto it = object.find(name);
  return it == object.end() ? absent : *it;
}

qint64 shiftJsonInteger(const ordered_json& value) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > std::uint64_t(kMax) ? kMax : qint64(number);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) {
    // Truncation drops the fraction on both sides of zero: 12.9 gives 12 and -12.9 gives -12.
    const double number = std::trunc(value.get<double>());
    // NaN has to be caught here, since both range tests below are false for it and it would reach
    // the conversion.
    if (std::isnan(number)) return 0;
    // Clamped first: converting a double outside the range is undefined.
    if (number >= 9.2233720368547758e18) return kMax;
    // The literal is 2^63 as a double, one more than the largest qint64, which a double cannot
    // hold exactly. That is why the upper test includes equality. Infinities are clamped by the
    // same two tests.
    if (number <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
    return qint64(number);
  }
  return 0;
}

qint64 shiftJsonInteger(const ordered_json& object, const char* name) {
  return shiftJsonInteger(shiftJsonMember(object, name));
}

QString shiftJsonText(const ordered_json& value, const QString& fallback) {
  if (!value.is_string()) return fallback;
  const QString text = posTrim(fromUtf8String(value.get<std::string>()));
  return text.isEmpty() ? fallback : text;
}

qint64 shiftSaturatingDifference(qint64 a, qint64 b) {
  // The subtraction is done in 128 bits because the largest qint64 minus -1 would overflow in 64
  // bits, which is undefined; here it gives the largest qint64.
  const __int128 wide = __int128(a) - __int128(b);
  if (wide > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
  if (wide < std::numeric_limits<qint64>::min()) return std::numeric_limits<qint64>::min();
  return qint64(wide);
}

QString shiftReconciliationMode(const ordered_json& object) {
  // A mode that is not one of the four known ones is treated as not sent. The order of the rules
  // below counts: cash is "counted" even if a provider is named, and "card" with provider "manual"
  // ends as "external_batch".
  const QString sent = lowerText(object, "reconciliation_mode");
  for (const char* mode : {rc::kModeCounted, rc::kModeExternalBatch, rc::kModeManualReview,
                           rc::kModeProviderConfirmed})
    if (sent == QLatin1String(mode)) return sent;
  const CodeAndProvider derived = codeAndProvider(object);
  if (derived.code == u"cash") return QString::fromLatin1(rc::kModeCounted);
  if (derived.code == u"manual_bank_transfer") return QString::fromLatin1(rc::kModeManualReview);
  if (hasProvider(derived.provider)) return QString::fromLatin1(rc::kModeProviderConfirmed);
  return QString::fromLatin1(rc::kModeExternalBatch);
}

QString shiftReconciliationScope(const ordered_json& object) {
  const QString sent = lowerText(object, "reconciliation_scope");
  for (const char* scope : {rc::kScopeTerminal, rc::kScopeRestaurant, rc::kScopeProviderAccount})
    if (sent == QLatin1String(scope)) return sent;
  // Cash has no rule of its own here; without a provider it falls through to the terminal scope,
  // as a card without one does.
  const CodeAndProvider derived = codeAndProvider(object);
  if (derived.code == u"manual_bank_transfer") return QString::fromLatin1(rc::kScopeRestaurant);
  if (hasProvider(derived.provider)) return QString::fromLatin1(rc::kScopeProviderAccount);
  return QString::fromLatin1(rc::kScopeTerminal);
}

ShiftPaymentMethodBalance ShiftPaymentMethodBalance::fromOpeningPreview(
    const ordered_json& item, const QString& fallbackCurrency) {
  ShiftPaymentMethodBalance balance =
      readCommon(item, "payment_method_id", "payment_method_code", "display_name");
  balance.currencyCode = shiftJsonText(shiftJsonMember(item, "currency"), fallbackCurrency);
  balance.systemAmountMinor = shiftJsonInteger(item, "system_amount_minor");
  const QString& mode = balance.reconciliationMode;
  // Opening needs a count only for "counted", closing also for "external_batch". A method in
  // external batch mode without flags of its own is therefore skipped at opening and counted at
  // closing.
  balance.openingCountRequired =
      flagOr(item, "requires_opening_count", mode == QLatin1String(rc::kModeCounted));
  balance.closingCountRequired = flagOr(item, "requires_closing_count", requiresClosingCount(mode));
  return balance;
}

ShiftPaymentMethodBalance ShiftPaymentMethodBalance::fromActiveMethod(const ordered_json& method,
                                                                      const QString& currency) {
  ShiftPaymentMethodBalance balance = readCommon(method, "id", "method_code", "display_name");
  balance.currencyCode = currency;
  // An active method brings no amount. It only reaches the closing list when the X report has no
  // entry for it, so its system amount starts at 0.
  balance.systemAmountMinor = 0;
  // The active method's own flags are not read: its mode decides.
  balance.openingCountRequired = balance.reconciliationMode == QLatin1String(rc::kModeCounted);
  balance.closingCountRequired = requiresClosingCount(balance.reconciliationMode);
  return balance;
}

ShiftPaymentMethodBalance ShiftPaymentMethodBalance::fromXReport(const ordered_json& method,
                                                                 const QString& fallbackCurrency) {
  ShiftPaymentMethodBalance balance =
      readCommon(method, "payment_method_id", "payment_method_code", "payment_method_display_name");
  balance.currencyCode = shiftJsonText(shiftJsonMember(method, "currency"), fallbackCurrency);
  balance.systemAmountMinor = shiftJsonInteger(method, "expected_amount_minor");
  // X report entries are used for closing only, so no opening count is asked for.
  balance.openingCountRequired = false;
  balance.closingCountRequired =
      flagOr(method, "requires_closing_count", requiresClosingCount(balance.reconciliationMode));
  return balance;
}

bool ShiftPaymentMethodBalance::allowsNegativeClosingAmount() const {
  // methodCode keeps the case the service sent, so it is normalised before comparing. All three
  // conditions must hold: a "card" method in provider account scope may not close below zero.
  const QString code = posTrim(methodCode).toLower();
  return reconciliationScope == QLatin1String(rc::kScopeTerminal) &&
         reconciliationMode == QLatin1String(rc::kModeExternalBatch) &&
         (code == u"card" || code == u"external_terminal");
}

bool ShiftPaymentMethodBalance::isCash() const { return posTrim(methodCode).toLower() == u"cash"; }

qint64 ShiftPaymentReconciliationEntry::differenceMinor() const {
  // A shortage is negative: 9500 counted against a system amount of 10000 gives -500.
  return shiftSaturatingDifference(countedMinor, methodBalance.systemAmountMinor);
}

// System amount, currency and difference are not part of the payload; it carries just the method,
// the count and the note.
ordered_json ShiftPaymentReconciliationEntry::toPayload() const {
  ordered_json payload = ordered_json::object();
  payload["payment_method_id"] = methodBalance.methodId;
  payload["counted_amount_minor"] = countedMinor;
  const QString trimmed = posTrim(note);
  if (!trimmed.isEmpty()) payload["note"] = toUtf8String(trimmed);
  return payload;
}

namespace {

// A list member: the list, an empty one when absent or null, none for anything else.
std::optional<ordered_json> listMember(const ordered_json& object, const char* name) {
  const ordered_json& value = shiftJsonMember(object, name);
  if (value.is_null()) return ordered_json::array();
  if (!value.is_array()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<ShiftPaymentMethodBalance>> shiftOpeningBalances(
    const ordered_json& preview, const QString& sessionCurrency) {
  if (!preview.is_object()) return std::nullopt;
  const auto items = listMember(preview, "items");
  if (!items) return std::nullopt;
  std::vector<ShiftPaymentMethodBalance> balances;
  for (const ordered_json& item : *items) {
    if (!item.is_object()) continue;
    ShiftPaymentMethodBalance balance =
        ShiftPaymentMethodBalance::fromOpeningPreview(item, sessionCurrency);
    // A missing or unreadable id reads as 0, so that entry is dropped and the rest are kept.
    // Repeated ids are not merged here, unlike at closing.
    if (balance.methodId > 0) balances.push_back(std::move(balance));
  }
  return balances;
}

std::optional<std::vector<ShiftPaymentMethodBalance>> shiftClosingBalances(
    const ordered_json& paymentMethods, const ordered_json& xReport,
    const QString& sessionCurrency) {
  if (!paymentMethods.is_object() || !xReport.is_object()) return std::nullopt;
  // An absent shift reads as null and is accepted; the currency then comes from the session.
  const ordered_json& shift = shiftJsonMember(xReport, "shift");
  if (!shift.is_null() && !shift.is_object()) return std::nullopt;
  const auto methods = listMember(xReport, "methods");
  const auto items = listMember(paymentMethods, "items");
  if (!methods || !items) return std::nullopt;
  // The currency is chosen in steps: a report method's own, else the shift's, else the session's.
  // Active methods start at the shift's.
  const QString currency = shiftJsonText(shiftJsonMember(shift, "currency"), sessionCurrency);

  std::vector<ShiftPaymentMethodBalance> balances;  // in insertion order, unique ids
  // The iterator is good only until the next push_back, which may move the elements, so both loops
  // search afresh for each method.
  auto find = [&balances](qint64 id) {
    return std::find_if(balances.begin(), balances.end(),
                        [id](const ShiftPaymentMethodBalance& b) { return b.methodId == id; });
  };
  for (const ordered_json& method : *methods) {
    if (!method.is_object()) continue;
    ShiftPaymentMethodBalance balance = ShiftPaymentMethodBalance::fromXReport(method, currency);
    if (balance.methodId < 1) continue;
    // A repeated id takes over the earlier one's place: ids 1, 2, 1 leave the later 1 first, then
    // 2.
    if (auto it = find(balance.methodId); it != balances.end()) {
      *it = std::move(balance);
    } else {
      balances.push_back(std::move(balance));
    }
  }
  // This pass must come second, since an active method is added only if its id is not there yet.
  // Otherwise its 0 would stand in for the report's expected amount. Of two active methods with
  // one id, the first stays.
  for (const ordered_json& item : *items) {
    if (!item.is_object()) continue;
    ShiftPaymentMethodBalance balance = ShiftPaymentMethodBalance::fromActiveMethod(item, currency);
    if (balance.methodId > 0 && find(balance.methodId) == balances.end())
      balances.push_back(std::move(balance));
  }
  // The sort is stable, so methods with equal codes keep the order in which they were added.
  std::stable_sort(balances.begin(), balances.end(),
                   [](const ShiftPaymentMethodBalance& a, const ShiftPaymentMethodBalance& b) {
                     if (a.isCash() != b.isCash()) return a.isCash();
                     // Codes are compared as sent, by character value, so "Card" comes before
                     // "bank".
                     return a.methodCode < b.methodCode;
                   });
  return balances;
}

}  // namespace pos
