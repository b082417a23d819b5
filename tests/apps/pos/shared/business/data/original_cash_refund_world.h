// Local cash refunds over a real file with the fiscal core double: a sale of the terminal's own
// acts (payment P-1, F2 SA01), its refunds as the refund act writes them, its F2 replaced by an F3
// for a guest, and the reads and edits the refund tests make of them.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_refund_pair_world.h"

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline const QString kRefundOk = QStringLiteral("ok");
inline const QString kRefundKey = QStringLiteral("op-refund-R-1");
inline const QString kRefundRows =
    QStringLiteral("PosStateError: Original refund, drawer and plan differ");
inline const QString kRefundFacts =
    QStringLiteral("PosStateError: Explicit v1 or finite v2 original refund facts required");
inline const QString kRefundPairing =
    QStringLiteral("PosStateError: Original refund invoice pairing or source differs");
inline const QString kRefundReplanned =
    QStringLiteral("PosStateError: Original refund shared plan differs from its source or history");

inline const QString kRefundPairF3 = QStringLiteral("01JAQZ0000000000000000F301");
inline const QString kRefundPairCommand = QStringLiteral("replace-P-1");
inline const QString kRefundOtherSaleF2 = QStringLiteral("01JAQZ0000000000000000SA02");

// The grant of a sale whose F2 may be replaced and refunded with its tip; the system identity the
// refund pair's request carries is complete.
inline void cashRefundGrant(FiscalTestGrant& grant) {
  replacementSaleGrant(grant);
  grant.cashTipPolicy = Json{{"max_tip_minor", 5000}};
  grant.systemIdentity = pairSystemIdentity();
}

// `order` paid in cash as P-2 (key "op-pay-P-2") by a guest, Ana García: its invoice `fiscalKey`
// an F1 with her details.
inline POSBusinessPayment collectGuestCash(BusinessJournalFixture& f, const MutationOrder& order,
                                           const QString& fiscalKey) {
  JournalCash cash;
  cash.paymentNo = "P-2";
  cash.fiscalKey = fiscalKey.toStdString();
  cash.key = "op-pay-P-2";
  cash.recipient = journalCashRecipient();
  return f.collectCash(order, cash);
}

// A sale of the terminal's own acts (payment P-1, F2 SA01 with the tip given) and refunds of it.
struct CashRefundWorld {
  BusinessJournalFixture f;

  // `scope` in place of the fixture's, its installation the one the records name, for a runtime
  // bound to it.
  explicit CashRefundWorld(qint64 tipMinor = 0,
                           const std::optional<LocalFiscalScope>& scope = std::nullopt)
      : f(
            [&scope](FiscalTestGrant& grant) {
              cashRefundGrant(grant);
              if (scope)
                grant.systemIdentity["installation_number"] = fiscalUtf8(scope->installationNo());
            },
            scope) {
    makeReplacementSale(f, ReplacementSale::pickedUp, tipMinor);
  }

  // The F2's invoice line of the most units.
  Json line() {
    const POSFiscalRecord sale =
        awaitTask(f.fiscal().records().verifyOriginal(f.scope(), kReplacementSaleF2));
    Json widest;
    const Json snapshot = readFiscalJson(sale.snapshotJson);
    for (const Json& l : snapshot.at("invoice_snapshot").at("lines")) {
      if (widest.is_null() || std::stod(l.at("quantity").get<std::string>()) >
                                  std::stod(widest.at("quantity").get<std::string>())) {
        widest = l;
      }
    }
    return widest;
  }
  // One unit of that line.
  Json unit() {
    const Json l = line();
    const qint64 units = static_cast<qint64>(std::stod(l.at("quantity").get<std::string>()));
    return Json::array({{{"line_key", l.at("line_key")},
                         {"quantity", "1"},
                         {"amount_minor", l.at("amount_minor").get<qint64>() / units}}});
  }
  JournalRefund refund(const std::string& number, Json selections, qint64 tip = 0) {
    JournalRefund r;
    r.refundNo = "R-" + number;
    r.key = "op-refund-R-" + number;
    r.correctionKey = "01JAQZ0000000000000000RF0" + number;
    r.negativeKey = "01JAQZ0000000000000000NF0" + number;
    r.selections = std::move(selections);
    r.tipMinor = tip;
    return r;
  }
  void step() { f.world().core->clock().advance(1000); }

  QString verify(const QString& key = kRefundKey) {
    return refused([&] {
      LocalBusinessRepository frame = f.business();
      awaitTask(frame.localCashRefund().verifyOriginalCashRefundSource(f.scope(), key));
    });
  }
  QString verifySource(const QString& key = kRefundKey, bool plan = true) {
    return refused([&] {
      LocalBusinessRepository frame = f.business();
      awaitTask(frame.localCashRefund().verifiedRefundSource(f.scope(), f.row(key), plan));
    });
  }
  QString verifyOwn(const QString& key = kRefundKey) {
    return refused([&] {
      LocalBusinessRepository frame = f.business();
      awaitTask(frame.localCashRefund().verifiedRefund(f.scope(), f.row(key)));
    });
  }
  // The outcome of `call`, which must write nothing.
  QString refused(const TestFunction<void()>& call) {
    const QString before = f.contents();
    const QString outcome = repositoryOutcome(call);
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome;
  }
  std::vector<FiscalCoreCall> plans() {
    return f.world().core->callsOf(FiscalCoreOp::planCashRefund);
  }
  // The refund the core was last asked to plan.
  Json lastPlanned() {
    const std::vector<FiscalCoreCall> calls = plans();
    return readFiscalJson(QString::fromStdString(calls.back().arguments.at(0).get<std::string>()))
        .at("refund");
  }
  // ---- After a replacement ----

  // The F2 replaced by the F3 kRefundPairF3 for Ana García, through the replacement acts.
  POSFiscalRecord replace() {
    LocalBusinessRepository frame = f.business();
    step();
    awaitTask(frame.invoiceReplacement().prepareInvoiceReplacement(
        f.scope(), kReplacementSaleCash, kRefundPairCommand, replacementSaleRecipient(),
        kRefundPairF3));
    step();
    const POSFiscalRecord f3 = awaitTask(
        frame.invoiceReplacement().issueInvoiceReplacement(f.scope(), kRefundPairCommand));
    f.orders.adopt(f.row(kRefundPairCommand));
    return f3;
  }
  // Another order paid in cash (P-2, its F2 kRefundOtherSaleF2): one more record in the chain.
  void otherSale() {
    const MutationOrder other = f.createOrder(JournalOrderShape::numbered("O-2"));
    JournalCash cash;
    cash.paymentNo = "P-2";
    cash.fiscalKey = kRefundOtherSaleF2.toStdString();
    cash.key = "op-pay-P-2";
    f.collectCash(other, cash);
  }
  POSBusinessRefund refundPair(const JournalRefund& refund) {
    step();
    return f.refundCashAfterInvoiceReplacement("P-1", kRefundPairF3, refund);
  }
  POSFiscalRecord record(const QString& operationKey) {
    return f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {operationKey})
        .front();
  }
  Json snapshotOf(const QString& operationKey) {
    return readFiscalJson(record(operationKey).snapshotJson);
  }
  // Edits a stored record's snapshot, kept canonical; the double accepts any record text.
  void editSnapshot(const QString& operationKey, const TestFunction<void(Json&)>& edit) {
    Json snapshot = snapshotOf(operationKey);
    edit(snapshot);
    f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET snapshot_json = ? WHERE "
                                 "operation_key = ?"),
                  {fiscalCanonicalJson(snapshot, 1 << 20), operationKey});
  }
  // Edits the refund's stored facts and writes the request fingerprint they give wherever the
  // refund keeps it, as a writer of those facts would have.
  void editFacts(const QString& key, const TestFunction<void(Json&)>& edit) {
    Json body = readFiscalJson(f.row(key).payloadJson);
    edit(body["facts"]);
    const QString fingerprint = LocalBusinessFrame::fingerprint(
        f.scope(), QStringLiteral("refund.cash"),
        OriginalLocalCashRefund::originalCashRefundRequest(body.at("facts")));
    body["request_fingerprint"] = fiscalUtf8(fingerprint);
    f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ?, "
                                 "request_fingerprint = ? WHERE operation_key = ?"),
                  {fiscalCanonicalJson(body, 98304), fingerprint, key});
    f.world().sql(QStringLiteral("UPDATE pos_business_refunds SET request_fingerprint = ? WHERE "
                                 "operation_key = ?"),
                  {fingerprint, key});
  }
  // Moves a refund without fiscal records to another instant: its operation, row and drawer
  // movement.
  void moveRefund(const QString& key, qint64 millis) {
    Json body = readFiscalJson(f.row(key).payloadJson);
    body["occurred_at_utc"] =
        fiscalUtf8(*fiscalRequestInstantText(FiscalInstant::utc(millis * 1000)));
    f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ?, "
                                 "occurred_at_millis = ? WHERE operation_key = ?"),
                  {fiscalCanonicalJson(body, 98304), millis, key});
    f.world().sql(QStringLiteral("UPDATE pos_business_refunds SET occurred_at_millis = ? WHERE "
                                 "operation_key = ?"),
                  {millis, key});
    f.world().sql(QStringLiteral("UPDATE pos_business_cash_events SET occurred_at_millis = ? "
                                 "WHERE refund_no = (SELECT refund_no FROM pos_business_refunds "
                                 "WHERE operation_key = ?)"),
                  {millis, key});
  }

  void editPlan(const QString& key, const TestFunction<void(Json&)>& edit) {
    Json body = readFiscalJson(f.row(key).payloadJson);
    edit(body["facts"]["plan"]);
    f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                                 "operation_key = ?"),
                  {fiscalCanonicalJson(body, 98304), key});
    f.world().sql(
        QStringLiteral("UPDATE pos_business_refunds SET plan_json = ? WHERE operation_key = ?"),
        {fiscalCanonicalJson(body.at("facts").at("plan"), 98304), key});
  }
};

inline std::string canon(const Json& value) {
  return fiscalCanonicalJson(value, 98304).toStdString();
}

// The instant `seconds` after the given one, written on a clock `hours` ahead of UTC.
inline std::string shiftedInstant(const Json& text, int hours, int seconds = 0) {
  QDateTime at =
      QDateTime::fromString(QString::fromStdString(text.get<std::string>()), Qt::ISODateWithMs);
  at = at.addSecs(seconds).toOffsetFromUtc(hours * 3600);
  const QString zone = hours == 0
                           ? QStringLiteral("Z")
                           : QString::fromLatin1(hours > 0 ? "+" : "-") +
                                 QStringLiteral("%1:00").arg(std::abs(hours), 2, 10, QChar(u'0'));
  return (at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + zone).toStdString();
}

}  // namespace pos::test
