// A cash sale the terminal's own acts made, whose F2 may be replaced: the shift, the catalogue
// order O-1 (bill B-1), its ready and pick-up steps and its payment P-1 in exact cash, under a
// grant that allows "fiscal.replace" and names the issuer's address.
#pragma once

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/original_replacement_receipts.h"

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/catalog_order_creation.h"
#include "apps/pos/shared/business/data/order/original_order_fulfillment.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"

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
                                qint64 tipMinor = 0,
                                const FiscalCatalogContext& menu = stockContext()) {
  LocalBusinessRepository acts = f.business();
  const LocalFiscalScope scope = f.scope();
  const auto step = [&f] { f.world().core->clock().advance(1000); };
  const auto pickup = [&] {
    step();
    awaitTask(acts.orderFulfillment().completeOriginalOrderPickup(
        scope, QStringLiteral("op-pickup-O-1"), QStringLiteral("op-ready-O-1"),
        QStringLiteral("op-create-O-1")));
  };
  step();
  awaitTask(acts.shiftSynchronization().openShift(scope, 5000, QStringLiteral("op-open-S-1"),
                                                  QStringLiteral("S-1")));
  Json chosen = OrderMutationWorld::selection();
  chosen["version"] = 1;
  step();
  awaitTask(acts.catalogOrderCreation().createOrderFromCatalog(
      scope, QStringLiteral("1.0.0"), QStringLiteral("B-1"), menu, QStringLiteral("op-create-O-1"),
      QStringLiteral("O-1"), OfflineOrderSelection(chosen), QStringLiteral("S-1")));
  if (sale != ReplacementSale::neverReady) {
    step();
    awaitTask(acts.orderFulfillment().markOriginalOrderReady(scope, QStringLiteral("op-ready-O-1"),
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
  const POSFiscalRecord sale = awaitTask(f.fiscal().records().verifyOriginal(f.scope(), fiscalKey));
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

// A one-unit refund R-<number> of the sale by the refund act a second after the last act, its
// correction 01JAQZ0000000000000000RF0<number>; its journal key.
inline QString refundReplacementSaleUnit(BusinessJournalFixture& f, const std::string& number) {
  f.world().core->clock().advance(1000);
  JournalRefund r;
  r.refundNo = "R-" + number;
  r.key = "op-refund-R-" + number;
  r.correctionKey = "01JAQZ0000000000000000RF0" + number;
  r.selections = replacementSaleUnit(f);
  f.refundCash("P-1", r);
  return QString::fromStdString(r.key);
}

// The refund `key`'s delivery row, not started, as the refund act creates it in its transaction.
inline void createReplacementSaleDelivery(BusinessJournalFixture& f, const QString& key) {
  LocalBusinessRepository frame = f.business();
  const LocalFiscalScope scope = f.scope();
  const POSBusinessOperation refund = f.row(key);
  std::function<QCoro::Task<OriginalCashDeliveryAction>(PosTransaction&)> creating =
      [&frame, scope, refund](PosTransaction& transaction) {
        return frame.cashDeliveryRecovery().initialiseCashDelivery(scope, refund, &transaction);
      };
  awaitTask(f.world().database->transaction(nullptr, std::move(creating)));
}

// The guest's details on the F3.
inline Json replacementSaleRecipient(const std::string& name = "Ana García") {
  return Json{{"name", name},
              {"identifier_type", "nif"},
              {"identifier", "12345678Z"},
              {"identifier_country", "ES"},
              {"address", {{"address_line1", "Calle Mayor 1"}, {"city", "Madrid"}}}};
}

// The service's acceptance of the issued replacement `commandKey`'s sync command, its F3 stored
// under `uploadNo`.
inline Json replacementSaleAnswer(BusinessJournalFixture& f,
                                  const OriginalInvoiceReplacementSyncCommand& command,
                                  const QString& commandKey, const std::string& uploadNo) {
  return originalReplacementAnswer(f.fiscal(), f.scope(), f.row(commandKey), command, uploadNo);
}

// A cancel record of the invoice as the cancellation's writer leaves it: the given identity and
// snapshot, fixed fingerprints and a stand-in XML.
struct SaleCancelRecord {
  QString installationNo;
  QString operationKey;
  QString scopeKey;
  qint64 recordSequence = 0;
  QString sourceFactReference;
  QString invoiceNumber;
  QString issuedDate;
  QString invoiceIssuedAt;
  QString snapshotJson;
  QString recordHash;
  QString previousHash;
};
inline void insertSaleCancelRecord(BusinessJournalFixture& f, const SaleCancelRecord& r) {
  f.world().sql(
      QStringLiteral(
          "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
          "record_sequence, request_fingerprint, content_fingerprint, source_fact_reference, "
          "operation, issued_identity, invoice_number, issued_date, invoice_issued_at, "
          "snapshot_json, record_xml, record_hash, previous_hash, sync_state) VALUES (?, ?, ?, "
          "?, ?, ?, ?, 'cancel', NULL, ?, ?, ?, ?, '<cancel/>', ?, ?, 'pending')"),
      {r.installationNo, r.operationKey, r.scopeKey, r.recordSequence,
       QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')), r.sourceFactReference,
       r.invoiceNumber, r.issuedDate, r.invoiceIssuedAt, r.snapshotJson, r.recordHash,
       r.previousHash});
}

}  // namespace pos::test
