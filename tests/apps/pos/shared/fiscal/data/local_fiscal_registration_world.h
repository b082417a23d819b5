// Grants ready to be registered, for the registration and signed inventory tests: series of the
// three document types, a permanent system identity, and a committed catalogue carrying signed
// stock, archived in the journal on the request that brought it.
#pragma once

#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_grant_registration.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_journal_world.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"

namespace pos::test {

inline const std::string kStockA = "01JAQZ0000000000000000STK1";
inline const std::string kStockB = "01JAQZ0000000000000000STK2";
inline const std::string kStockC = "01JAQZ0000000000000000STK3";
inline const std::string kRenewedAuthorization = "01JAQZ0000000000000000A7H2";

inline const QString kEmployeeChangedText =
    QStringLiteral("PosStateError: Current fiscal employee or session changed");
inline const QString kHoldRecoveryText =
    QStringLiteral("PosStateError: Original inventory hold requires controlled recovery");

// What every commit writes, as text: the records, print intents, series and the head.
inline QString fiscalChainRows(PosSqlConnection& c) {
  QString rows;
  for (const auto& row : c.selectRows<POSFiscalRecord>()) rows += row.toString() + u'\n';
  for (const auto& row : c.selectRows<POSFiscalPrintIntent>()) rows += row.toString() + u'\n';
  for (const auto& row : c.selectRows<POSFiscalSery>(QStringLiteral("ORDER BY document_type")))
    rows += row.toString() + u'\n';
  for (const auto& row : c.selectRows<POSFiscalInstallation>()) rows += row.toString() + u'\n';
  return rows;
}

inline FiscalCatalogContext stockContext() {
  return FiscalCatalogContext(QStringLiteral("takeaway"), QStringLiteral("es"));
}

// A grant of the world as the service issues one to be installed.
inline FiscalTestGrant registrableGrant(FiscalTestGrant facts) {
  facts.seriesByDocumentType = Json{{"credit_note", "C"}, {"invoice", "F"}, {"receipt", "R"}};
  facts.systemIdentity = Json{{"installation_number", "1"},
                              {"producer_tax_identifier", "B87654321"},
                              {"system_id", "QV"},
                              {"system_name", "Quorvane POS"},
                              {"version", "1"}};
  facts.businessCapabilities = Json::array({"order.add_items", "order.create"});
  return facts;
}

// The next authorization of the installation, asked for `afterMillis` later on the same boot
// under a nonce of its own, committed to no catalogue.
inline FiscalTestGrant renewalOf(FiscalTestGrant facts, qint64 afterMillis = 60000) {
  FiscalTestAuthorization& a = facts.authorization;
  a.authorizationNo = kRenewedAuthorization;
  a.fingerprint = std::string(64, 'c');
  a.confirmedAtMillis += afterMillis;
  a.validUntilMillis += afterMillis;
  a.elapsedMillis += afterMillis;
  facts.nonce = repeated("2e", 32);
  facts.catalogCommitment.reset();
  return facts;
}

// One signed allocation of the grant.
inline Json stockEntry(const FiscalTestGrant& facts, const std::string& allocationNo,
                       Json granted) {
  return Json{{"allocation_no", allocationNo},
              {"authorization_no", facts.authorization.authorizationNo},
              {"granted_quantity", std::move(granted)},
              {"item_id", 7}};
}

inline Json stockData(Json allocations) {
  return Json{
      {"currency", "EUR"}, {"items", Json::array()}, {"inventory_allocations", allocations}};
}

// Commits the grant to a catalogue of this data for the menu context and archives it through the
// journal, as the reply kept on the request that asked for it.
inline std::string archiveStockCatalog(FiscalRepositoryWorld& world, FiscalTestGrant& facts,
                                       const Json& data,
                                       const FiscalCatalogContext& context = stockContext()) {
  const std::string catalog = commitFiscalTestCatalog(facts, context.toJson(), data);
  JournalRequestParts parts;
  parts.catalog = context;
  journalRetained(world, facts, QString::fromStdString(catalog), parts);
  return catalog;
}

inline FiscalGrantExpectation expectationOf(const FiscalTestGrant& facts) {
  return FiscalGrantExpectation(LocalFiscalScope::fromJson(facts.scope),
                                QString::fromStdString(facts.staffNo),
                                QString::fromStdString(facts.nonce), facts.authorization.bootCount,
                                facts.authorization.elapsedMillis);
}

inline void registerFacts(FiscalRepositoryWorld& world, const FiscalTestGrant& facts,
                          SqlLocalFiscalRepository* repository = nullptr) {
  SqlLocalFiscalRepository& used = repository ? *repository : world.repository();
  awaitTask(used.registration().registerGrant(
      QString::fromStdString(fiscalTestGrantEnvelope(facts)), expectationOf(facts)));
}

// The grant listing `protocols`, committed to a catalogue of this data for the menu context and
// installed inside the journal's accept of the request that asked for the catalogue, a sync
// business protocol and those protocols: the road of the authorization coordinator, which the
// offline protocol admission rests on.
inline std::string acceptStockCatalog(FiscalRepositoryWorld& world, FiscalTestGrant& facts,
                                      const Json& data, const FiscalCatalogContext& context,
                                      const FiscalOfflineProtocolSupport& protocols) {
  facts.offlineProtocols = protocols.toJson();
  const std::string catalog = commitFiscalTestCatalog(facts, context.toJson(), data);
  JournalRequestParts parts;
  parts.catalog = context;
  parts.businessProtocol = QString(kOriginalFiscalReplacementsV1);
  parts.offlineProtocols = protocols;
  const POSFiscalAuthorizationRequest retained =
      journalRetained(world, facts, QString::fromStdString(catalog), parts);
  SqlLocalFiscalRepository* installer = &world.repository();
  const QString envelope = QString::fromStdString(fiscalTestGrantEnvelope(facts));
  const FiscalGrantExpectation expectation = expectationOf(facts);
  FiscalGrantInstall install = [installer, envelope, expectation](PosTransaction& transaction) {
    return installer->registration().registerGrant(envelope, expectation, &transaction);
  };
  SqlFiscalAuthorizationJournal journal = journalOf(world);
  awaitTask(journal.accept(retained, envelope,
                           QString::fromStdString(facts.authorization.authorizationNo), install,
                           journalSessionHolds()));
  return catalog;
}

// Every hold as "allocation_no authorization_no consumed/granted", by allocation number.
inline std::vector<std::string> holdsOf(FiscalRepositoryWorld& world) {
  std::vector<std::string> holds;
  for (const PosResultRow& row :
       world.select(QStringLiteral("SELECT allocation_no || ' ' || authorization_no || ' ' || "
                                   "consumed_quantity || '/' || granted_quantity FROM "
                                   "pos_offline_inventory_allocations ORDER BY allocation_no"))) {
    holds.push_back(std::get<QString>(row.at(0)).toStdString());
  }
  return holds;
}

inline std::string holdOf(const std::string& allocationNo, const std::string& authorizationNo,
                          const char* quantities) {
  return allocationNo + ' ' + authorizationNo + ' ' + quantities;
}

}  // namespace pos::test
