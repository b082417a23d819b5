// Per-currency metadata: how many minor digits each ISO 4217 currency has.
#pragma once

#include <string_view>

namespace pos {

struct CurrencyMetadata {
  int minorUnit = 2;
  // Carried with the table; nothing reads it yet.
  int secondaryUnit = 1;

  friend bool operator==(const CurrencyMetadata&, const CurrencyMetadata&) = default;
};

// The record used for every code that is not in the table.
inline constexpr CurrencyMetadata kDefaultCurrencyMetadata{2, 1};

// The table row of an already normalised code, or nullptr when the code is not listed.
const CurrencyMetadata* findCurrencyMetadata(std::string_view normalizedCode);

// Number of rows in the table (153).
int currencyTableSize();

}  // namespace pos
