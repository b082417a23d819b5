// An offline order ready for a cash advance: the takeaway order of the order mutation world (two
// paellas and a water, EUR 29.00) under a grant that also takes payments and registers the
// issuer's address, its journal head settled and the fiscal clock five seconds after its
// creation; the advance's source as the collection builds it from the order's prepayment source,
// and the source and write steps of the commit's caller.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayments.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_order_mutation_world.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/fiscal/fiscal_core_double_prepayments.h"
#include "tests/support/test_function.h"

namespace pos {

// What the write step is handed, for these tests; the product never defines this class.
class LocalFiscalCashPrepaymentAccess {
 public:
  static LocalFiscalCashPrepaymentPrepared prepared(FiscalCashPrepaymentProjection projection) {
    return LocalFiscalCashPrepaymentPrepared(std::move(projection));
  }
  static const FiscalCashPrepaymentProjection& projection(
      const LocalFiscalCashPrepaymentPrepared& prepared) {
    return prepared.projection_;
  }
};

namespace test {

inline const QString kAdvanceKey = QStringLiteral("01JAQZ0000000000000000ADV1");
inline const QString kAdvancePaymentNo = QStringLiteral("01JAQZ0000000000000000PAY7");

inline Json advanceIssuerAddress() {
  return {{"address_line1", "Plaza Nueva 2"}, {"city", "Sevilla"}, {"postal_code", "41001"}};
}

// The advance as the collection means it: how much, the guest's recipient, and the parts of its
// source it takes from the order's prepayment source.
struct AdvanceSourceFacts {
  QString environment = QStringLiteral("test");
  qint64 amountMinor = 1500;
  std::optional<FiscalCashInvoiceRecipient> recipient;
  std::optional<QString> orderKey;  // none: the order's creation
  std::optional<QString> digest;    // none: the source state's
  TestFunction<void(Json&)> editInvoice;
  TestFunction<void(std::vector<FiscalPrepaymentTaxLine>&)> editLines;
};

inline LocalFiscalCashPrepaymentSource advanceSourceOf(
    const FiscalOriginalOrderPrepaymentSource& derived, const QString& createKey,
    const AdvanceSourceFacts& facts) {
  Json invoice = derived.invoiceSnapshot();
  if (facts.editInvoice) facts.editInvoice(invoice);
  std::vector<FiscalPrepaymentTaxLine> lines = derived.sourceLines();
  if (facts.editLines) facts.editLines(lines);
  return LocalFiscalCashPrepaymentSource(
      facts.recipient, FiscalPrepaymentSnapshot(facts.environment, facts.amountMinor, {}, lines),
      facts.digest.value_or(derived.state().contentDigest()), invoice,
      facts.orderKey.value_or(createKey));
}

inline FiscalCashInvoiceRecipient advanceRecipient() {
  return FiscalCashInvoiceRecipient::fromJson(completeRecipientFixture());
}

// What the source step does: runs `sqlDuring` through the handle, then returns `source`.
struct AdvanceSourceStep {
  std::optional<LocalFiscalCashPrepaymentSource> source;
  std::function<void(PosSqlConnection&)> sqlDuring;
  int runs = 0;
};

inline QCoro::Task<LocalFiscalCashPrepaymentSource> advanceSourceRun(PosTransaction& transaction,
                                                                     AdvanceSourceStep* step) {
  step->runs += 1;
  if (step->sqlDuring) {
    auto extra = transaction.run(step->sqlDuring);
    co_await extra;
  }
  if (!step->source) throw PosStateError(QStringLiteral("No advance source"));
  LocalFiscalCashPrepaymentSource source = *step->source;
  co_return source;
}

// What the write step does: writes the payment under `writes` through the handle, then runs
// `sqlDuring` and `during`, then throws or returns `returns` (none: `writes`); it keeps what it
// was handed.
struct AdvanceWrite {
  QString writes = kAdvancePaymentNo;
  std::optional<QString> returns;
  std::function<void(PosSqlConnection&)> sqlDuring;
  TestFunction<void()> during;
  bool throws = false;
  int runs = 0;
  std::optional<LocalFiscalCashPrepaymentPrepared> prepared;
};

inline QCoro::Task<QString> advanceWriteRun(PosTransaction& transaction,
                                            LocalBusinessAuthority& authority,
                                            const LocalFiscalCashPrepaymentPrepared& prepared,
                                            AdvanceWrite* write) {
  write->runs += 1;
  write->prepared = prepared;
  const QString reference = write->writes;
  const QString fingerprint = prepared.sourceFingerprint();
  const QString staffNo = authority.grant.staffNo();
  auto writing = transaction.run([reference, fingerprint, staffNo](PosSqlConnection& c) {
    c.execute(
        QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, entity_id, "
                       "payload_json, available_at, created_at, updated_at) VALUES "
                       "('advance_test_payment', ?, ?, ?, 1, 1, 1)"),
        {reference, staffNo, fingerprint});
  });
  co_await writing;
  if (write->sqlDuring) {
    auto extra = transaction.run(write->sqlDuring);
    co_await extra;
  }
  if (write->during) write->during();
  if (write->throws) throw PosStateError(QStringLiteral("Advance payment was refused"));
  co_return write->returns.value_or(reference);
}

// One call of the commit; every part as the caller makes it unless a test changes it.
struct AdvanceCall {
  QString fiscalKey = kAdvanceKey;
  QString paymentNo = kAdvancePaymentNo;
  AdvanceSourceFacts facts;
  AdvanceSourceStep source;  // its source, when none is set, from `facts`
  AdvanceWrite write;
};

class CashAdvanceWorld {
 public:
  // `selection` is what the order selects (none: the mutation world's); `change` changes the
  // grant before it is registered.
  explicit CashAdvanceWorld(const std::optional<Json>& selection = std::nullopt,
                            const TestFunction<void(FiscalTestGrant&)>& change = {})
      : orders([&change](FiscalTestGrant& facts) {
          facts.businessCapabilities.push_back("payment.create");
          facts.issuerAddressSnapshot = advanceIssuerAddress();
          if (change) change(facts);
        }) {
    if (selection) orders.orderSelection = *selection;
    order = orders.create();
    orders.writeProjection(order);
    orders.settleHead();
    alignClock(5000);
  }

  FiscalRepositoryWorld& world() { return orders.world; }
  SqlLocalFiscalRepository& repository() { return orders.repository(); }
  const LocalFiscalScope& scope() const { return orders.scope(); }
  QString createKey() const { return QString::fromStdString(order.createKey); }

  // The fiscal clock set so that the trusted time is `offsetMillis` after the order's creation
  // (before it when negative); nothing has moved the installation's floor yet.
  void alignClock(qint64 offsetMillis) {
    const POSFiscalInstallation row = world().installationRow();
    const qint64 target = order.create.occurredAtMillis + offsetMillis - row.confirmedAtMillis +
                          row.authorizationElapsedMillis;
    const qint64 delta = target - world().core->clock().now().elapsedMillis;
    if (delta >= 0) {
      world().core->clock().advance(delta);
    } else {
      world().core->clock().stepBack(-delta);
    }
  }
  // The trusted instant of the clock as it stands.
  FiscalInstant trustedNow() {
    const POSFiscalInstallation row = world().installationRow();
    return FiscalInstant::utc((row.confirmedAtMillis + world().core->clock().now().elapsedMillis -
                               row.authorizationElapsedMillis) *
                              1000);
  }

  FiscalOriginalOrderPrepaymentSource derivedSource() {
    return awaitTask(
        repository().cashPrepayments().readOriginalOrderPrepaymentSource(scope(), createKey()));
  }
  LocalFiscalCashPrepaymentSource source(const AdvanceSourceFacts& facts = {}) {
    return advanceSourceOf(derivedSource(), createKey(), facts);
  }
  // The core's advance invoice of that source paid now, as the double makes it.
  Json projectionOf(const LocalFiscalCashPrepaymentSource& advance,
                    const QString& paymentNo = kAdvancePaymentNo) {
    const FiscalCashPrepaymentSnapshot request(QStringLiteral("Europe/Madrid"), trustedNow(),
                                               paymentNo, advance.prepayment(),
                                               advance.sourceInvoiceSnapshot());
    return readFiscalJson(fiscalDoubleCashPrepaymentInvoice(request));
  }

  // "ok" and the stored record in `stored`, or the failure.
  QString commit(AdvanceCall& call, SqlLocalFiscalRepository* repository = nullptr,
                 POSFiscalRecord* stored = nullptr) {
    SqlLocalFiscalRepository& used = repository ? *repository : this->repository();
    if (!call.source.source) call.source.source = source(call.facts);
    AdvanceSourceStep* sourceStep = &call.source;
    AdvanceWrite* write = &call.write;
    LocalFiscalCashPrepayments::FiscalCashPrepaymentSourceRead sourcing =
        [sourceStep](PosTransaction& t, LocalBusinessAuthority&) {
          return advanceSourceRun(t, sourceStep);
        };
    LocalFiscalCashPrepayments::FiscalCashPrepaymentWrite writing =
        [write](PosTransaction& t, LocalBusinessAuthority& a,
                const LocalFiscalCashPrepaymentPrepared& p) {
          return advanceWriteRun(t, a, p, write);
        };
    return repositoryOutcome([&] {
      POSFiscalRecord record = awaitTask(used.cashPrepayments().commitCashPrepayment(
          scope(), writing, call.fiscalKey, call.paymentNo, sourcing));
      if (stored) *stored = record;
    });
  }

  // Everything a commit writes, as text: records, print intents, series, the head and the
  // payments.
  QString state() {
    auto work = [](PosSqlConnection& c) {
      QString rows = fiscalChainRows(c);
      for (const auto& row :
           c.selectRows<POSBusinessOperation>(QStringLiteral("ORDER BY operation_sequence"))) {
        rows += row.toString() + u'\n';
      }
      for (const auto& row : c.select(
               QStringLiteral("SELECT dedupe_key FROM pos_local_queue_items WHERE queue_type = "
                              "'advance_test_payment' ORDER BY dedupe_key"))) {
        rows += std::get<QString>(row.at(0)) + u'\n';
      }
      return rows;
    };
    return awaitTask(posOnQueueWorker(*world().database, work));
  }
  QString payments() {
    return world().text(QStringLiteral(
        "SELECT group_concat(dedupe_key) FROM pos_local_queue_items WHERE queue_type = "
        "'advance_test_payment'"));
  }
  std::vector<POSFiscalRecord> records() {
    auto work = [](PosSqlConnection& c) {
      return c.selectRows<POSFiscalRecord>(QStringLiteral("ORDER BY record_sequence"));
    };
    return awaitTask(posOnQueueWorker(*world().database, work));
  }

  OrderMutationWorld orders;
  MutationOrder order;
};

// The step that writes `row` back into the journal as it stood.
inline std::function<void(PosSqlConnection&)> advanceInsertRow(const POSBusinessOperation& row) {
  return [row](PosSqlConnection& c) {
    c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                             "operation_sequence, operation_type, staff_no, request_fingerprint, "
                             "payload_json, occurred_at_millis) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              {row.scopeKey, row.operationKey, row.operationSequence, row.operationType,
               row.staffNo, row.requestFingerprint, row.payloadJson, row.occurredAtMillis});
  };
}

}  // namespace test
}  // namespace pos
