// The installation the fiscal fuzz targets answer for.
#pragma once

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos::fuzz {

// https://api.example.test, M1, R1, T1, G1, I1, B12345678, test.
inline LocalFiscalScope fuzzFiscalScope() {
  return LocalFiscalScope(QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                          QStringLiteral("R1"), QStringLiteral("T1"), QStringLiteral("G1"),
                          QStringLiteral("I1"), QStringLiteral("B12345678"),
                          QStringLiteral("test"));
}

}  // namespace pos::fuzz
