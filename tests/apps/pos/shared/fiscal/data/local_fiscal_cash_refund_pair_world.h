// A replaced cash sale ready for the refund pair: a registered installation whose chain holds the
// F2 of a cash payment (L1 EUR 7.70 and L2 EUR 3.30 at 10 %) and the F3 that replaced it for a
// recipient, with their replacement relation; the R5 of a refund of L1 and the refund facts the
// core plans the negative F3 from; and the write and read steps of the pair's caller.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pair.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pairs.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_chain_world.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline const QString kPairOriginal = QStringLiteral("sale:1");
inline const QString kPairReplacement = QStringLiteral("replacement:1");
inline const QString kPairCorrection = QStringLiteral("refund-r5:1");
inline const QString kPairNegative = QStringLiteral("refund-f3:1");
inline const QString kPairRefundFact = QStringLiteral("refund:1");
inline const QString kPairPaymentNo = QStringLiteral("01JAQZ0000000000000000PAY1");
inline const QString kPairCommandKey = QStringLiteral("replace-command-1");

inline Json pairIssuerAddress() {
  return {{"address_line1", "Plaza Nueva 2"}, {"city", "Sevilla"}};
}

// A complete system identity, as a refund pair's request requires it.
inline Json pairSystemIdentity() {
  return {{"rule_version", 1},
          {"producer_legal_name", "Quorvane SL"},
          {"producer_tax_identifier", "B87654321"},
          {"system_name", "Quorvane POS"},
          {"system_id", "QV"},
          {"system_version", "1"},
          {"installation_number", "1"},
          {"only_verifactu", "S"},
          {"possible_multi_ot", "N"},
          {"multiple_ot", "N"}};
}

// The grant of a terminal that sells, replaces and refunds, its system identity complete.
inline void pairGrant(FiscalTestGrant& facts) {
  facts.businessCapabilities = Json::array({"payment.create", "payment.refund", "fiscal.replace"});
  facts.issuerLegalName = "Casa Quorvane SL";
  facts.issuerAddressSnapshot = pairIssuerAddress();
  facts.systemIdentity = pairSystemIdentity();
}

inline Json pairLine(const char* key, qint64 amount, qint64 tax, const char* quantity = "1") {
  return paellaLine(key, amount, tax, "S1", quantity);
}

inline Json pairSummaries(qint64 taxable, qint64 tax) {
  return Json::array({{{"tax_rate_basis_points", 1000},
                       {"taxable_amount_minor", taxable},
                       {"tax_minor", tax},
                       {"currency", "EUR"}}});
}

// The money and operation facts a document of that total carries.
inline Json pairMoney(qint64 subtotal, qint64 tax) {
  return {{"currency", "EUR"},
          {"subtotal_minor", subtotal},
          {"tax_minor", tax},
          {"total_minor", subtotal + tax},
          {"operation_at_snapshot", "2025-01-01T00:00:00.000Z"},
          {"operation_date_snapshot", "2025-01-01"},
          {"operation_timezone_snapshot", "Europe/Madrid"},
          {"operation_date_rule_version", 1}};
}

inline Json pairSaleInvoice() {
  return {{"version", 1}, {"lines", {pairLine("L1", 770, 70), pairLine("L2", 330, 30)}}};
}

inline LocalFiscalCommand pairSaleCommand() {
  Json facts = pairMoney(1000, 100);
  facts["document_type"] = "receipt";
  facts["provider_invoice_type_snapshot"] = "F2";
  return LocalFiscalCommand(facts, pairSaleInvoice(), kPairOriginal, kPairPaymentNo,
                            pairSummaries(1000, 100));
}

// The F3 of the F2 for Ana García, as the replacement command issues it.
inline LocalFiscalCommand pairReplacementCommand(const Json& saleDocument) {
  Json facts = pairMoney(1000, 100);
  facts["document_type"] = "invoice";
  facts["provider_invoice_type_snapshot"] = "F3";
  facts["recipient_name"] = "Ana García";
  facts["recipient_identifier_type"] = "nif";
  facts["recipient_identifier"] = "12345678Z";
  facts["recipient_identifier_country"] = "ES";
  facts["recipient_address_snapshot"] = {{"address_line1", "Calle Mayor 1"},
                                         {"city", "Madrid"},
                                         {"postal_code", "28013"},
                                         {"country_code", "ES"}};
  facts["replaced_documents"] =
      Json::array({{{"document_type", "receipt"},
                    {"provider_invoice_type_snapshot", "F2"},
                    {"document_number_text", saleDocument.at("document_number_text")},
                    {"issuer_tax_identifier", saleDocument.at("issuer_tax_identifier_snapshot")},
                    {"issued_at", saleDocument.at("issued_at")},
                    {"issued_date_snapshot", saleDocument.at("issued_date_snapshot")}}});
  return LocalFiscalCommand(facts, pairSaleInvoice(), kPairReplacement, kPairCommandKey,
                            pairSummaries(1000, 100));
}

// The R5 of the refund of L1 for EUR 7.70.
inline Json pairCorrectionFacts() {
  Json facts = pairMoney(-700, -70);
  facts["document_type"] = "credit_note";
  facts["provider_invoice_type_snapshot"] = "R5";
  facts["rectification_method_snapshot"] = "differences";
  facts["rectification_reason_code"] = "refund_or_price_change";
  return facts;
}

inline LocalFiscalCommand pairCorrectionCommand(Json facts = pairCorrectionFacts(),
                                                const QString& operationKey = kPairCorrection,
                                                const QString& source = kPairRefundFact) {
  return LocalFiscalCommand(facts, {{"version", 1}, {"lines", {pairLine("L1", -770, -70, "-1")}}},
                            operationKey, source, pairSummaries(-700, -70));
}

// What the write step does: writes the refund fact under `writes` through the handle, then runs
// `during`, then throws or returns `returns` (none: `writes`); it keeps what it was handed.
struct PairWrite {
  QString writes = kPairRefundFact;
  std::optional<QString> returns;
  std::function<void(PosSqlConnection&)> sqlDuring;
  TestFunction<void()> during;
  bool throws = false;
  int runs = 0;
  std::optional<LocalFiscalCashRefundPairPrepared> prepared;
};

inline QCoro::Task<QString> pairWriteFact(PosTransaction& transaction,
                                          LocalBusinessAuthority& authority,
                                          const LocalFiscalCashRefundPairPrepared& prepared,
                                          PairWrite* write) {
  write->runs += 1;
  write->prepared = prepared;
  const QString reference = write->writes;
  const QString staffNo = authority.grant.staffNo();
  auto writing = writeChainFact(transaction, reference, staffNo);
  co_await writing;
  if (write->sqlDuring) {
    auto extra = transaction.run(write->sqlDuring);
    co_await extra;
  }
  if (write->during) write->during();
  if (write->throws) throw PosStateError(QStringLiteral("Refund fact was refused"));
  co_return write->returns.value_or(reference);
}

// What the read step does: runs `before` through the handle, then reads the record of `key`.
struct PairRead {
  QString key = kPairReplacement;
  std::function<void(PosSqlConnection&)> before;
};

inline QCoro::Task<POSFiscalRecord> pairReadRecord(PosTransaction& transaction, PairRead* read) {
  if (read->before) {
    auto changing = transaction.run(read->before);
    co_await changing;
  }
  const QString key = read->key;
  auto reading = transaction.run([key](PosSqlConnection& c) {
    return c.selectRows<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {key});
  });
  const std::vector<POSFiscalRecord> rows = co_await reading;
  if (rows.size() != 1) throw PosStateError(QStringLiteral("No such replacement"));
  co_return rows.front();
}

// The refund of L1 as the caller builds it from the stored F2.
inline Json pairRefundFacts(const POSFiscalRecord& sale) {
  const Json snapshot = readFiscalJson(sale.snapshotJson);
  return {{"version", 1},
          {"currency", "EUR"},
          {"payment",
           {{"payment_no", fiscalUtf8(sale.sourceFactReference)},
            {"currency", "EUR"},
            {"amount_minor", 1100},
            {"tip_amount_minor", 0}}},
          {"original_document", snapshot.at("document")},
          {"original_invoice", snapshot.at("invoice_snapshot")},
          {"original_tax_summaries", snapshot.at("tax_summaries")},
          {"previous", Json::array()},
          {"selections", {{{"line_key", "L1"}, {"quantity", "1"}, {"amount_minor", 770}}}},
          {"meal_amount_minor", 770},
          {"tip_amount_minor", 0}};
}

// One call of the pair; every part as the caller makes it unless a test changes it.
struct PairCall {
  LocalFiscalCommand correction = pairCorrectionCommand();
  QString negative = kPairNegative;
  QString original = kPairOriginal;
  QString replacement = kPairReplacement;
  std::optional<Json> refund;  // none: built from the stored F2
  PairWrite write;
  PairRead read;
};

class FiscalRefundPairWorld {
 public:
  // `change` changes the grant before it is registered, `sale` the F2's command.
  explicit FiscalRefundPairWorld(
      const TestFunction<void(FiscalTestGrant&)>& change = {},
      const TestFunction<LocalFiscalCommand(LocalFiscalCommand)>& sale = {})
      : chain([&change](FiscalTestGrant& facts) {
          pairGrant(facts);
          if (change) change(facts);
        }) {
    const LocalFiscalCommand saleCommand = sale ? sale(pairSaleCommand()) : pairSaleCommand();
    const POSFiscalRecord f2 = chain.commit(saleCommand);
    chain.commit(pairReplacementCommand(readFiscalJson(f2.snapshotJson).at("document")));
    relate();
  }
  // The file another process left behind, with a fresh core double.
  explicit FiscalRefundPairWorld(const QString& adoptedFile) : chain(adoptedFile) {}

  void relate(const QString& original = kPairOriginal,
              const QString& replacement = kPairReplacement,
              const QString& commandKey = kPairCommandKey) {
    world().sql(QStringLiteral("INSERT INTO pos_fiscal_replacements (scope_key, "
                               "original_fiscal_operation_key, command_key, "
                               "replacement_fiscal_operation_key, original_cash_operation_key, "
                               "source_fingerprint, request_fingerprint) VALUES (?, ?, ?, ?, "
                               "'cash:1', ?, ?)"),
                {world().scope.scopeKey(), original, commandKey, replacement, QString(64, u'a'),
                 QString(64, u'b')});
  }

  FiscalRepositoryWorld& world() { return chain.world; }

  QString commit(PairCall& call, SqlLocalFiscalRepository* repository = nullptr) {
    SqlLocalFiscalRepository& used = repository ? *repository : chain.repository();
    const Json refund = call.refund.value_or(pairRefundFacts(world().recordRow(kPairOriginal)));
    PairWrite* write = &call.write;
    PairRead* read = &call.read;
    LocalFiscalCashRefundPairs::FiscalCashRefundPairWrite writing =
        [write](PosTransaction& t, LocalBusinessAuthority& a,
                const LocalFiscalCashRefundPairPrepared& p) {
          return pairWriteFact(t, a, p, write);
        };
    LocalFiscalCashRefundPairs::FiscalCashRefundPairReplacementRead reading =
        [read](PosTransaction& t, LocalBusinessAuthority&) { return pairReadRecord(t, read); };
    return repositoryOutcome([&] {
      awaitTask(used.cashRefundPairs().commitCashRefundCorrectionReplacement(
          world().scope, call.correction, writing, call.negative, call.original, call.replacement,
          refund, reading));
    });
  }

  FiscalChainWorld chain;
};

}  // namespace pos::test
