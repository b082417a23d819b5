// The issuer the advance and final settlement worlds sell under: an address in Sevilla, and cash
// tips of at most EUR 5.00 when `tips`.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {

inline void sevillaIssuerGrant(FiscalTestGrant& grant, bool tips = true) {
  grant.issuerAddressSnapshot = nlohmann::ordered_json{
      {"address_line1", "Plaza Nueva 2"}, {"city", "Sevilla"}, {"postal_code", "41001"}};
  if (tips) grant.cashTipPolicy = nlohmann::ordered_json{{"max_tip_minor", 500}};
}

}  // namespace pos::test
