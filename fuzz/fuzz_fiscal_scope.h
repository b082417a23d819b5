// The installations the fiscal fuzz targets answer for.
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

// The registered installation a change of issuer starts from: its numbers are ULIDs, as the
// decoders bound to a registered scope require, and those of the issuer tests' source.
inline LocalFiscalScope fuzzRegisteredScope() {
  return LocalFiscalScope(
      QStringLiteral("https://api.example.com"), QStringLiteral("01J000000000000000000000J9"),
      QStringLiteral("01J000000000000000000000K1"), QStringLiteral("T-1"),
      QStringLiteral("01J000000000000000000000B2"), QStringLiteral("01J000000000000000000000C3"),
      QStringLiteral("B12345678"), QStringLiteral("test"));
}

}  // namespace pos::fuzz
