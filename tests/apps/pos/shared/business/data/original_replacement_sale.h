// A cash sale the terminal's own acts made, whose F2 may be replaced: the shift, the catalogue
// order O-1 (bill B-1), its ready and pick-up steps and its payment P-1 in exact cash, under a
// grant that allows "fiscal.replace" and names the issuer's address.
#pragma once

#include "tests/support/business_journal_fixture.h"

namespace pos::test {

inline const QString kReplacementSaleCash = QStringLiteral("op-pay-P-1");
inline const QString kReplacementSaleF2 = QStringLiteral("01JAQZ0000000000000000SA01");

// The grant's change: the replacement permission and an issuer address, which the F2 takes and
// a replacement request must name.
inline void replacementSaleGrant(FiscalTestGrant& grant) {
  grant.businessCapabilities.push_back("fiscal.replace");
  grant.issuerAddressSnapshot = {
      {"address_line1", "Calle Real 2"}, {"city", "Madrid"}, {"country_code", "ES"}};
}

// How the sale is made: ready and picked up before the payment by default.
enum class ReplacementSale { pickedUp, neverReady, pickedUpAfterPayment };

inline void makeReplacementSale(BusinessJournalFixture& f,
                                ReplacementSale sale = ReplacementSale::pickedUp,
                                qint64 tipMinor = 0) {
  LocalBusinessRepository acts = f.business();
  const LocalFiscalScope scope = f.scope();
  const auto step = [&f] { f.world().core->clock().advance(1000); };
  const auto pickup = [&] {
    step();
    awaitTask(acts.completeOriginalOrderPickup(scope, QStringLiteral("op-pickup-O-1"),
                                               QStringLiteral("op-ready-O-1"),
                                               QStringLiteral("op-create-O-1")));
  };
  step();
  awaitTask(acts.openShift(scope, 5000, QStringLiteral("op-open-S-1"), QStringLiteral("S-1")));
  Json chosen = OrderMutationWorld::selection();
  chosen["version"] = 1;
  step();
  awaitTask(acts.createOrderFromCatalog(scope, QStringLiteral("1.0.0"), QStringLiteral("B-1"),
                                        stockContext(), QStringLiteral("op-create-O-1"),
                                        QStringLiteral("O-1"), OfflineOrderSelection(chosen),
                                        QStringLiteral("S-1")));
  if (sale != ReplacementSale::neverReady) {
    step();
    awaitTask(acts.markOriginalOrderReady(scope, QStringLiteral("op-ready-O-1"),
                                          QStringLiteral("op-create-O-1")));
  }
  if (sale == ReplacementSale::pickedUp) pickup();
  MutationOrder order;
  order.orderNo = "O-1";
  order.billNo = "B-1";
  order.shiftNo = "S-1";
  JournalCash cash;
  cash.fulfilled = sale == ReplacementSale::pickedUp;
  cash.tipMinor = tipMinor;
  // The cash act pays a catalogue order only once it is picked up: the other sales are written
  // as a writer without that check would leave them.
  cash.unchecked = !cash.fulfilled;
  f.collectCash(order, cash);
  if (sale == ReplacementSale::pickedUpAfterPayment) pickup();
}

// One unit of the invoice line of the most units of the sale whose F2 is `fiscalKey`, as a
// refund selects it.
inline Json replacementSaleUnit(BusinessJournalFixture& f,
                                const QString& fiscalKey = kReplacementSaleF2) {
  const POSFiscalRecord sale = awaitTask(f.fiscal().verifyOriginal(f.scope(), fiscalKey));
  const Json snapshot = readFiscalJson(sale.snapshotJson);
  Json line;
  for (const Json& l : snapshot.at("invoice_snapshot").at("lines")) {
    if (line.is_null() || std::stod(l.at("quantity").get<std::string>()) >
                              std::stod(line.at("quantity").get<std::string>())) {
      line = l;
    }
  }
  const qint64 units = static_cast<qint64>(std::stod(line.at("quantity").get<std::string>()));
  return Json::array({{{"line_key", line.at("line_key")},
                       {"quantity", "1"},
                       {"amount_minor", line.at("amount_minor").get<qint64>() / units}}});
}

// The guest's details on the F3.
inline Json replacementSaleRecipient(const std::string& name = "Ana García") {
  return Json{{"name", name},
              {"identifier_type", "nif"},
              {"identifier", "12345678Z"},
              {"identifier_country", "ES"},
              {"address", {{"address_line1", "Calle Mayor 1"}, {"city", "Madrid"}}}};
}

}  // namespace pos::test
