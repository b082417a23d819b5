// Small helpers the fiscal tests share.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/support/test_function.h"

namespace pos::test {

using Json = nlohmann::ordered_json;

// "<type>: <message>" of the PosError the call raised, or "no error".
inline QString raised(const TestFunction<void()>& call) {
  try {
    call();
  } catch (const PosError& error) {
    return error.typeName() + QStringLiteral(": ") + error.message();
  }
  return QStringLiteral("no error");
}

inline Json parsed(const char* text) { return Json::parse(text); }

// An invoice line of `quantity` paella for `amount` with `tax` in it, at 10 %.
inline Json paellaLine(const char* key, qint64 amount, qint64 tax, const char* treatment = "S1",
                       const char* quantity = "1") {
  return {{"line_key", key},
          {"description", "Paella"},
          {"quantity", quantity},
          {"amount_minor", amount},
          {"taxable_amount_minor", amount - tax},
          {"tax_minor", tax},
          {"tax_rate_basis_points", 1000},
          {"tax_treatment_code", treatment},
          {"currency", "EUR"}};
}

// What a malformed local fiscal reference raises.
inline const QString kReference = QStringLiteral("PosStateError: Invalid local fiscal reference");

// The worked scope: https://api.example.test, M1, R1, T1, G1, I1, B12345678, test.
inline LocalFiscalScope workedScope() {
  return LocalFiscalScope(QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                          QStringLiteral("R1"), QStringLiteral("T1"), QStringLiteral("G1"),
                          QStringLiteral("I1"), QStringLiteral("B12345678"),
                          QStringLiteral("test"));
}

// A complete recipient as a cash invoice stores it: a Spanish tax number and a full address.
inline Json completeRecipientFixture() {
  return Json{{"name", "Ana García"},
              {"identifier_type", "nif"},
              {"identifier", "12345678Z"},
              {"identifier_country", "ES"},
              {"address_snapshot",
               {{"address_line1", "Calle Mayor 1"},
                {"city", "Madrid"},
                {"postal_code", "28013"},
                {"country_code", "ES"}}}};
}

}  // namespace pos::test
