// Requests written through the real authorization journal, for the tests that need a journaled
// grant: the request a grant answers, its row prepared and its reply retained.
#pragma once

#include <optional>

#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"

namespace pos::test {

inline FiscalSessionCheck journalSessionHolds() {
  return [] { return true; };
}

inline FiscalGrantExpectation journalExpectationOf(const FiscalTestGrant& facts) {
  return FiscalGrantExpectation(LocalFiscalScope::fromJson(facts.scope),
                                QString::fromStdString(facts.staffNo),
                                QString::fromStdString(facts.nonce), facts.authorization.bootCount,
                                facts.authorization.elapsedMillis);
}

// The request a grant of these facts answers.
struct JournalRequestParts {
  std::optional<FiscalCatalogContext> catalog;
  std::optional<QString> businessProtocol;
  std::optional<FiscalOfflineProtocolSupport> offlineProtocols;
  std::optional<FiscalCashierPricingNegotiation> cashierPricing;
};
inline FiscalAuthorizationRequest journalRequestOf(const FiscalTestGrant& facts,
                                                   const JournalRequestParts& parts = {}) {
  return FiscalAuthorizationRequest::restore(journalExpectationOf(facts), parts.businessProtocol,
                                             parts.cashierPricing, parts.catalog,
                                             parts.offlineProtocols);
}

inline SqlFiscalAuthorizationJournal journalOf(FiscalRepositoryWorld& world) {
  return SqlFiscalAuthorizationJournal(world.database, world.handover);
}

// The employee's earlier request released, then this one prepared and its reply kept: the row
// a registration finds its archived catalogue in.
inline POSFiscalAuthorizationRequest journalRetained(FiscalRepositoryWorld& world,
                                                     const FiscalTestGrant& facts,
                                                     const std::optional<QString>& catalogSnapshot,
                                                     const JournalRequestParts& parts = {}) {
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  const LocalFiscalScope scope = LocalFiscalScope::fromJson(facts.scope);
  const QString staffNo = QString::fromStdString(facts.staffNo);
  awaitTask(journal.releaseKnown(scope, staffNo, journalSessionHolds()));
  const POSFiscalAuthorizationRequest prepared =
      awaitTask(journal.prepare(journalRequestOf(facts, parts), world.keys, journalSessionHolds()));
  return awaitTask(
      journal.retainOriginal(prepared, QString::fromStdString(fiscalTestGrantEnvelope(facts)),
                             QString::fromStdString(facts.authorization.authorizationNo),
                             journalSessionHolds(), catalogSnapshot));
}

}  // namespace pos::test
