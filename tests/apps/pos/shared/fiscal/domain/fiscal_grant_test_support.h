// Grants and catalogue requests of the worked installation, for the grant and catalogue tests.
#pragma once

#include <QString>
#include <string>

#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/fiscal/fiscal_core_double_grants.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {

inline const std::string kWorkedNonce =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// S001's request on boot 3 at 1500 ms, under the worked scope.
inline FiscalGrantExpectation workedExpectation() {
  return FiscalGrantExpectation(workedScope(), QStringLiteral("S001"),
                                QString::fromStdString(kWorkedNonce), 3, 1500);
}

// The facts of a grant answering workedExpectation, under the envelope builder's defaults
// (confirmed 2025-01-01T00:00:00.000Z, valid a day).
inline FiscalTestGrant workedGrantFacts() {
  return fiscalTestGrantFor(workedScope().toJson(), "S001", kWorkedNonce, 3, 1500);
}

inline QString envelopeText(const FiscalTestGrant& grant) {
  return QString::fromStdString(fiscalTestGrantEnvelope(grant));
}

inline Json workedKeys() { return fiscalTestTrustedKeys({"fiscal-authorization-1"}); }

// The worked registration and authorization, built as the core would build them.
inline FiscalVerifiedGrant workedGrant() {
  LocalFiscalRegistration registration(workedScope(), QStringLiteral("Casa Quorvane SL"),
                                       QStringLiteral("Europe/Madrid"),
                                       Json{{"system_name", "Quorvane POS"}}, Json::object(),
                                       {{QStringLiteral("F2"), QStringLiteral("B")}});
  LocalFiscalAuthorization authorization(QStringLiteral("01JAQZ0000000000000000A7H1"),
                                         QString(64, u'a'), FiscalInstant::utc(1735689600000000),
                                         FiscalInstant::utc(1735776000000000), 3, 1500, 0);
  return FiscalVerifiedGrant(std::move(registration), std::move(authorization),
                             QStringLiteral("S001"), QString::fromStdString(kWorkedNonce),
                             {QStringLiteral("issue")}, {}, QString(),
                             QStringLiteral("merchant_certificate"), 1, QStringLiteral("1"));
}

// A takeaway catalogue in Spanish, committed by a grant answering workedExpectation.
inline FiscalVerifiedCatalog workedVerifiedCatalog() {
  FiscalTestGrant facts = workedGrantFacts();
  const FiscalCatalogContext context(QStringLiteral("takeaway"), QStringLiteral("es"));
  const std::string catalogue = commitFiscalTestCatalog(
      facts, context.toJson(), Json{{"currency", "EUR"}, {"items", Json::array()}});
  return FiscalVerifiedCatalog::fromCore(QString::fromStdString(catalogue),
                                         fiscalDoubleGrantOf(envelopeText(facts)), context);
}

}  // namespace pos::test
