// A runtime of the service double's terminal over a journal fixture: the scope bound to the
// terminal's pairing and registered at the double, and the fields opening would give it.
#pragma once

#include <QString>
#include <memory>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/original_business/original_business_runtime_factory.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// Stores the binding row and registers at the double from the same `scope.toJson()`, so the local
// journal and the service start out agreeing on the scope. Pass the same `pairing` to
// `doubleTerminalFields`, since the row is keyed by `pairing.key()`.
inline void bindDoubleTerminal(BusinessJournalFixture& journal, const FiscalPairingContext& pairing,
                               PosServiceDouble& service) {
  const LocalFiscalScope& scope = journal.scope();
  // The registration starts at record sequence 0 whatever the journal already holds.
  const Json registration{
      {"scope", scope.toJson()}, {"status", "active"}, {"last_record_sequence", 0}};
  journal.world().sql(
      QStringLiteral("INSERT INTO pos_fiscal_scope_bindings (context_key, "
                     "scope_key, registration_json) VALUES (?, ?, ?)"),
      {pairing.key(), scope.scopeKey(), QString::fromStdString(registration.dump())});
  // A refused registration fails the test without stopping it, and the binding row stays written.
  EXPECT_TRUE(service.registerFiscalInstallation(
      QByteArray::fromStdString(posCompactJson(scope.toJson()))));
}

inline OriginalBusinessRuntimeFields doubleTerminalFields(
    OriginalBusinessRuntimeFactory& factory, BusinessJournalFixture& journal,
    const FiscalPairingContext& pairing, const OriginalBusinessOnlineScope& online) {
  // One check serves both the online clear and the fields, so the two judge the session alike.
  const OriginalCurrentCheck current = factory.session.currentCheck();
  // The barrier works on the journal's own database, so it sees the rows the fixture writes.
  const OriginalOnlineClear clear = originalOnlineClear(
      std::make_shared<SqlOriginalOnlineCommandBarrier>(journal.world().database), online, current);
  OriginalBusinessRuntimeFields fields =
      factory.fields(current, factory.session.permissionCheck(), clear, factory.session.staffNo());
  // These replace whatever pairing and online scope the factory filled in; `online` is also the
  // scope the clear above was built with.
  fields.pairing = pairing;
  fields.onlineScope = online;
  return fields;
}

// A client of the double's terminal at `baseUrl` (`origin` when empty) trusting the double.
inline PosApiClient doubleTerminalClient(const PosServiceDouble& service, const QString& origin,
                                         const QString& baseUrl, const QString& terminalId,
                                         const QString& staffToken) {
  // The terminal token is the double's constant; only the staff token comes from the caller.
  return originalDoubleClient(baseUrl.isEmpty() ? origin : baseUrl, terminalId,
                              service.caCertificate(),
                              QString::fromLatin1(PosServiceDouble::kTerminalToken), staffToken);
}

}  // namespace pos::test
