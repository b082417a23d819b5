// The runtime's cash refund after an invoice replacement, up to its transaction: the online
// scope, the same-server check and the pair protocol the service double answers on a first
// attempt, on a real file with the fiscal core double. A refusal records nothing.
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/support/fiscal/fiscal_core_late_answers.h"
#include "tests/support/original_business/original_business_runtime_factory.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test::runtime_replacement_test {
namespace {

const QByteArray kPairHeader = "x-quorvane-offline-cash-refund-pair-protocol";
const QString kF3 = QStringLiteral("01JAQZ0000000000000000F301");
const QString kCorrection = QStringLiteral("01JAQZ0000000000000000RF01");
const QString kNegative = QStringLiteral("01JAQZ0000000000000000NF01");

// The sale O-1 replaced by the F3 kF3 in a scope of the double's origin, and the runtime of the
// double's terminal over it.
struct RefundAfterReplacementWorld {
  explicit RefundAfterReplacementWorld(PosServiceDouble& double_)
      : service(double_),
        sale(0, originalRuntimeScope(service.baseUrl())),
        factory(sale.f, true, PosServiceDouble::kRestaurantId, PosServiceDouble::kTerminalId) {
    LocalBusinessRepository frame = sale.f.business();
    sale.f.world().core->clock().advance(1000);
    awaitTask(frame.invoiceReplacement().prepareInvoiceReplacement(
        sale.f.scope(), kReplacementSaleCash, QStringLiteral("replace-P-1"),
        replacementSaleRecipient(), kF3));
    sale.f.world().core->clock().advance(1000);
    awaitTask(frame.invoiceReplacement().issueInvoiceReplacement(sale.f.scope(),
                                                                 QStringLiteral("replace-P-1")));
    sale.f.orders.adopt(sale.f.row(QStringLiteral("replace-P-1")));
    runtime = factory.make();
  }

  PosApiClient client(const QString& baseUrl, const QString& terminalId = QString::number(
                                                  PosServiceDouble::kTerminalId)) const {
    PosApiClientOptions options;
    options.keyFactory = [](const QString& operation) {
      return QStringLiteral("pos-%1-refund").arg(operation);
    };
    options.testCaCertificates = {service.caCertificate()};
    return PosApiClient::forBaseUrl(
        baseUrl, terminalId, QString::fromLatin1(PosServiceDouble::kTerminalToken),
        QString::fromLatin1(PosServiceDouble::kStaffSessionToken), std::move(options));
  }
  // A one-unit refund of the sale under `key`; only its refusal before the act is looked at.
  QString refund(const PosApiClient& given, const QString& key) {
    return repositoryOutcome([&] {
      awaitBounded(runtime->refundCashAfterInvoiceReplacement(
          given, QString(64, QLatin1Char('a')), 1, kCorrection, 100, kNegative, key,
          QStringLiteral("P-1"), QStringLiteral("cold"), QStringLiteral("R-1"), kF3,
          replacementSaleUnit(sale.f), QStringLiteral("S-1"), 0));
    });
  }
  // A confirmed quote of one unit of the sale, and its refund under the key "op-refund-R-1".
  OriginalCashRefundQuote quote() {
    Json unit = sale.unit();
    unit.at(0).erase("amount_minor");
    LocalBusinessRepository frame = sale.f.business();
    const qint64 billVersion =
        sale.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front().version;
    return awaitTask(frame.localCashRefund().quoteCashRefund(
        sale.f.scope(), billVersion, [] { return true; }, factory.onlineScope(),
        QStringLiteral("P-1"), unit, QStringLiteral("S-1"), 0));
  }
  POSBusinessRefund refundQuoted(const OriginalCashRefundQuote& quote) {
    return awaitBounded(runtime->refundCashAfterInvoiceReplacement(
        client(service.baseUrl()), quote.quoteFingerprint(), quote.expectedVersion(), kCorrection,
        quote.mealAmountMinor(), kNegative, QStringLiteral("op-refund-R-1"), QStringLiteral("P-1"),
        QStringLiteral("Guest changed the order"), QStringLiteral("R-1"), kF3, quote.selections(),
        QStringLiteral("S-1"), quote.tipAmountMinor()));
  }
  void answer(PosDoubleHeaderForm form) {
    service.clearAnswerScripts();
    PosDoubleAnswerScript script;
    script.status = 200;
    script.headers = {{kPairHeader, form, "offline-original-cash-refund.v2"}};
    service.scriptAnswer("GET", QStringLiteral(".*/issuance-status"), script);
  }
  int probes() const {
    return static_cast<int>(
        service
            .requestsTo(QStringLiteral("/v2/pos/android-fiscal-installations/") +
                        sale.f.scope().installationGeneration() +
                        QStringLiteral("/issuance-status"))
            .size());
  }
  QString refunds() {
    return sale.f.world().text(
        QStringLiteral("SELECT CAST(count(*) AS TEXT) FROM pos_business_refunds"));
  }

  PosServiceDouble& service;
  CashRefundWorld sale;
  OriginalBusinessRuntimeFactory factory;
  std::shared_ptr<OriginalBusinessRuntime> runtime;
};

TEST(OriginalRuntimeRefundAfterReplacement, AsksThePairProtocolOfTheSameServerOnAFirstAttempt) {
  PosServiceDouble service;
  ASSERT_NE(service.listenTls(0), 0);
  RefundAfterReplacementWorld w(service);
  const QString origin = service.baseUrl();
  const QString differs =
      QStringLiteral("PosStateError: Current refund pair protocol server differs");
  const QString unavailable =
      QStringLiteral("PosStateError: Server post-replacement refund protocol unavailable");
  const QString key = QStringLiteral("op-refund-R-1");

  // Another host, a path, or a client of another terminal: nothing is asked.
  EXPECT_EQ(w.refund(w.client(QStringLiteral("https://other.example.test")), key), differs);
  EXPECT_EQ(w.refund(w.client(origin + QStringLiteral("/api")), key), differs);
  EXPECT_EQ(w.refund(w.client(origin, QStringLiteral("99")), key), differs);
  EXPECT_EQ(w.probes(), 0);

  // The service names no pair protocol, or another one: refused, nothing recorded. A base URL
  // written with a trailing "/" is the same server.
  w.answer(PosDoubleHeaderForm::absent);
  EXPECT_EQ(w.refund(w.client(origin), key), unavailable);
  EXPECT_EQ(w.refund(w.client(origin + QStringLiteral("/")), key), unavailable);
  EXPECT_EQ(w.probes(), 2);
  w.answer(PosDoubleHeaderForm::otherValue);
  EXPECT_EQ(w.refund(w.client(origin), key),
            QStringLiteral("PosFormatError: Unsupported original cash refund protocol"));
  EXPECT_EQ(w.refunds(), QStringLiteral("0"));

  // A retry meets its own operation: the service is not asked again.
  const int asked = w.probes();
  EXPECT_NE(w.refund(w.client(QStringLiteral("https://other.example.test")), kReplacementSaleCash),
            differs);
  EXPECT_EQ(w.probes(), asked);

  // The online scope must be the pairing's.
  OriginalBusinessRuntimeFields fields = w.factory.fields(
      w.factory.session.currentCheck(), w.factory.session.permissionCheck(),
      originalOnlineClear(
          std::make_shared<SqlOriginalOnlineCommandBarrier>(w.sale.f.world().database),
          w.factory.onlineScope(), w.factory.session.currentCheck()),
      w.factory.session.staffNo());
  fields.onlineScope = OriginalBusinessOnlineScope(OriginalBusinessRuntimeFactory::kSubmissionScope,
                                                   OriginalBusinessRuntimeFactory::kCommandScope,
                                                   origin, PosServiceDouble::kRestaurantId, 99);
  w.runtime = std::make_shared<OriginalBusinessRuntime>(std::move(fields), w.factory.parts());
  EXPECT_EQ(w.refund(w.client(origin), key),
            QStringLiteral("PosStateError: Actual original refund online scope required"));
  EXPECT_EQ(w.probes(), asked);
  EXPECT_EQ(w.refunds(), QStringLiteral("0"));
}

// A confirmed quote of one unit, refunded under the pair protocol the service names: the R5 and
// the negative F3 recorded with the refund; a retry returns the same refund without asking again.
TEST(OriginalRuntimeRefundAfterReplacement,
     RecordsThePairOnceTheServerNamesItAndARetryAsksNothing) {
  PosServiceDouble service;
  ASSERT_NE(service.listenTls(0), 0);
  RefundAfterReplacementWorld w(service);
  BusinessJournalFixture& f = w.sale.f;
  const OriginalCashRefundQuote quote = w.quote();
  ASSERT_GT(quote.mealAmountMinor(), 0);
  w.answer(PosDoubleHeaderForm::tag);
  const POSBusinessRefund first = w.refundQuoted(quote);
  EXPECT_EQ(first.fiscalOperationKey, kCorrection);
  EXPECT_EQ(first.amountMinor, quote.mealAmountMinor());
  EXPECT_EQ(w.refunds(), QStringLiteral("1"));
  for (const QString& key : {kCorrection, kNegative})
    EXPECT_EQ(f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {key}).size(),
              1u);
  EXPECT_EQ(w.probes(), 1);
  // No printer is set up: the prints after the commit leave the refund as it is.
  const POSBusinessRefund again = w.refundQuoted(quote);
  EXPECT_EQ(again.refundNo, first.refundNo);
  EXPECT_EQ(w.refunds(), QStringLiteral("1"));
  EXPECT_EQ(w.probes(), 1);
}

// The core answers late while the refund's transaction is open: the runtime's binding, barrier
// and business authority read through it, so the refund ends with its two records.
TEST(OriginalRuntimeRefundAfterReplacement, ALateCoreDoesNotStallTheRefundsOwnChecks) {
  PosServiceDouble service;
  ASSERT_NE(service.listenTls(0), 0);
  RefundAfterReplacementWorld w(service);
  BusinessJournalFixture& f = w.sale.f;
  const OriginalCashRefundQuote quote = w.quote();
  w.answer(PosDoubleHeaderForm::tag);
  FiscalCoreDouble& core = *f.world().core;
  const std::size_t before = core.calls().size();
  answerLate(core, {FiscalCoreOp::verifyOfflineGrant, FiscalCoreOp::verifyOriginalRecord,
                    FiscalCoreOp::planCashRefund, FiscalCoreOp::planCashRefundCorrectionReplacement,
                    FiscalCoreOp::prepareRecord, FiscalCoreOp::captureIssueTime});
  EXPECT_EQ(w.refundQuoted(quote).fiscalOperationKey, kCorrection);
  EXPECT_TRUE(calledSince(core, before, FiscalCoreOp::prepareRecord));
  EXPECT_EQ(w.refunds(), QStringLiteral("1"));
  for (const QString& key : {kCorrection, kNegative})
    EXPECT_EQ(f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {key}).size(),
              1u);
}

}  // namespace
}  // namespace pos::test::runtime_replacement_test
