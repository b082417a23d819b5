// Amounts are integer minor units (cents, fils) with an ISO 4217 code.
// Texts here are UTF-8; the Qt side wraps these in apps/pos/shared/format/pos_money.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane_core/src/regional_metadata.h"

namespace pos {

// Largest magnitude a parsed amount may have (2^53 - 1), so it survives a JSON double.
inline constexpr std::int64_t kMaxMoneyMagnitude = 9007199254740991LL;

// A trimmed, upper-cased three-letter code; otherwise the normalised fallback, else "EUR".
// An empty code stands for an absent one. A well-formed code outside the table is kept.
std::string normalizeCurrencyCode(std::string_view code, std::string_view fallback = "EUR");

// The table row of the normalised code, or the default (2, 1).
CurrencyMetadata currencyMetadata(std::string_view currencyCode);
int currencyMinorUnit(std::string_view currencyCode);
// 10 to the power of the minor digits: 1, 100 or 1000.
std::int64_t currencyMinorFactor(std::string_view currencyCode);

// Plain decimal text: no grouping, "." as decimal point ("123.45", "-0.05", "500").
std::string minorToMajorString(std::int64_t amountMinor, std::string_view currencyCode);

// Typed-in amount to minor units. White space anywhere is dropped, a lone comma is a decimal
// comma, digits are ASCII only; more decimals than the currency has, a sign other than an
// allowed leading "-", or a magnitude above 2^53 - 1 give nothing.
std::optional<std::int64_t> tryParseMajorToMinor(std::string_view text,
                                                 std::string_view currencyCode,
                                                 bool allowNegative = false);

// tryParseMajorToMinor without negatives.
std::optional<std::int64_t> parseMoneyInput(std::string_view text, std::string_view currencyCode);

}  // namespace pos
