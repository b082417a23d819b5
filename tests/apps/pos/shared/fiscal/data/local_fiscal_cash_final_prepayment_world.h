// A prepaid offline order ready for its final cash settlement: the cash advance world's order
// (EUR 29.00) with one advance of EUR 15.00 taken half a second after its creation, its
// "order.complete" one second after its creation, under a grant that also fulfils orders; the
// quote as the final prepayment code builds it from the stored originals, the tender confirmed at
// the completion, and the source, write and after steps of the commit's caller.
#pragma once

#include <QString>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayments.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_prepayment_world.h"
#include "tests/support/fiscal/fiscal_core_double_final_prepayments.h"
#include "tests/support/fiscal/fiscal_kept_text_access.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline const QString kFinalKey = QStringLiteral("01JAQZ0000000000000000FN01");
inline const QString kFinalPaymentNo = QStringLiteral("01JAQZ0000000000000000PAY8");
inline const QString kFinalCompletionKey = QStringLiteral("op-complete-O-1");
inline const Json kFinalTipPolicy = Json{{"max_tip_minor", 500}};

// The quote the final prepayment code would build; each part can be changed.
struct FinalQuoteFacts {
  TestFunction<void(Json& advances)> editAdvances;
  TestFunction<void(Json& facts)> editFacts;
  TestFunction<void(Json& projection)> editProjection;
  // The core's projection of the advances as they were before `editAdvances`.
  bool projectUnedited = false;
  std::optional<FiscalInstant> completedAt;  // none: the completion's
  QString zone = QStringLiteral("Europe/Madrid");
};

// The tender the cashier confirmed: the residual and a tip, at an instant (none: the
// completion's) under an authorization (none: the installed one).
struct FinalTenderFacts {
  qint64 tipMinor = 0;
  std::optional<QString> confirmedAt;
  std::optional<QString> authorizationNo;
};

struct FinalSourceStep {
  std::optional<LocalFiscalCashFinalPrepaymentSource> source;
  int runs = 0;
};

inline QCoro::Task<LocalFiscalCashFinalPrepaymentSource> finalSourceRun(FinalSourceStep* step) {
  step->runs += 1;
  if (!step->source) throw PosStateError(QStringLiteral("No final source"));
  LocalFiscalCashFinalPrepaymentSource source = *step->source;
  co_return source;
}

// What the write step does: writes the payment under `writes` through the handle, then runs
// `sqlDuring` and `during`, then returns `returns` (none: `writes`).
struct FinalWrite {
  QString writes = kFinalPaymentNo;
  std::optional<QString> returns;
  std::function<void(PosSqlConnection&)> sqlDuring;
  TestFunction<void()> during;
  int runs = 0;
};

inline QCoro::Task<QString> finalWriteRun(PosTransaction& transaction, FinalWrite* write) {
  write->runs += 1;
  const QString reference = write->writes;
  auto writing = transaction.run([reference](PosSqlConnection& c) {
    c.execute(
        QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, entity_id, "
                       "payload_json, available_at, created_at, updated_at) VALUES "
                       "('advance_test_payment', ?, 'final', '{}', 1, 1, 1)"),
        {reference});
  });
  co_await writing;
  if (write->sqlDuring) {
    auto extra = transaction.run(write->sqlDuring);
    co_await extra;
  }
  if (write->during) write->during();
  co_return write->returns.value_or(reference);
}

// What the after step saw: the record count and the installation's elapsed floor, read through
// the handle; then `during` runs.
struct FinalAfter {
  TestFunction<void()> during;
  int runs = 0;
  qint64 records = -1;
  qint64 lastElapsed = -1;
};

inline QCoro::Task<void> finalAfterRun(PosTransaction& transaction, FinalAfter* after) {
  after->runs += 1;
  auto reading = transaction.run([](PosSqlConnection& c) {
    const auto count = c.select(QStringLiteral("SELECT count(*) FROM pos_fiscal_records"));
    const auto floor =
        c.select(QStringLiteral("SELECT last_elapsed_millis FROM pos_fiscal_installations"));
    return std::pair<qint64, qint64>(std::get<qint64>(count.at(0).at(0)),
                                     std::get<qint64>(floor.at(0).at(0)));
  });
  const std::pair<qint64, qint64> seen = co_await reading;
  after->records = seen.first;
  after->lastElapsed = seen.second;
  if (after->during) after->during();
}

// One call of the commit; every part as the caller makes it unless a test changes it.
struct FinalCall {
  QString fiscalKey = kFinalKey;
  QString paymentNo = kFinalPaymentNo;
  FinalQuoteFacts quote;
  FinalTenderFacts tender;
  std::optional<FiscalCashInvoiceRecipient> recipient;
  FinalSourceStep source;  // when none is set, from the parts above
  FinalWrite write;
  FinalAfter after;
};

class CashFinalWorld {
 public:
  // `change` changes the grant before it is registered.
  explicit CashFinalWorld(const TestFunction<void(FiscalTestGrant&)>& change = {})
      : advances(std::nullopt, [&change](FiscalTestGrant& facts) {
          facts.businessCapabilities.push_back("order.fulfill");
          if (change) change(facts);
        }) {
    advances.alignClock(500);
    AdvanceCall call;
    EXPECT_EQ(advances.commit(call, nullptr, &advance), QStringLiteral("ok"));
    completion = storeCompletion();
    advances.orders.settleHead();
    advances.alignClock(1000);
  }

  FiscalRepositoryWorld& world() { return advances.world(); }
  SqlLocalFiscalRepository& repository() { return advances.repository(); }
  const LocalFiscalScope& scope() const { return advances.scope(); }

  // The completion at the next journal sequence, a second after the creation.
  POSBusinessOperation storeCompletion() {
    OrderMutationWorld& orders = advances.orders;
    Json body =
        orders.body("order.complete", fiscalUtf8(kFinalCompletionKey), orders.sequence() + 1);
    body["facts"] = Json{{"order_no", "O-1"}, {"completion_timezone", "Europe/Madrid"}};
    return orders.store(body);
  }
  FiscalInstant completedAt() const {
    return FiscalInstant::utc(completion.occurredAtMillis * 1000);
  }

  // The advance as the quote counts it, from its stored record.
  Json advanceFact(const POSFiscalRecord& record, const QString& paymentNo, qint64 amountMinor,
                   const std::vector<FiscalPrepaymentTaxLine>& lines) const {
    const Json snapshot = readFiscalJson(record.snapshotJson);
    Json taxLines = Json::array();
    for (const FiscalPrepaymentTaxLine& line : lines) taxLines.push_back(line.toJson());
    return Json{{"payment",
                 {{"payment_no", fiscalUtf8(paymentNo)},
                  {"currency", "EUR"},
                  {"amount_minor", amountMinor},
                  {"tip_amount_minor", 0}}},
                {"original_document", snapshot.at("document")},
                {"original_invoice", snapshot.at("invoice_snapshot")},
                {"original_tax_summaries", snapshot.at("tax_summaries")},
                {"original_tax_lines", taxLines},
                {"refunds", Json::array()}};
  }

  OriginalCashFinalPrepaymentQuote quote(const FinalQuoteFacts& facts = {}) {
    const FiscalOriginalOrderPrepaymentSource derived = advances.derivedSource();
    const Json unedited =
        Json::array({advanceFact(advance, kAdvancePaymentNo, 1500, derived.sourceLines())});
    Json list = unedited;
    if (facts.editAdvances) facts.editAdvances(list);
    const auto snapshotOf = [&](const Json& advances) {
      return FiscalCashFinalPrepaymentSnapshot(advances, facts.completedAt.value_or(completedAt()),
                                               QStringLiteral("test"), facts.zone,
                                               derived.invoiceSnapshot(), derived.sourceLines());
    };
    const FiscalCashFinalPrepaymentSnapshot snapshot = snapshotOf(list);
    Json projection = readFiscalJson(
        fiscalDoubleCashFinalPrepayment(facts.projectUnedited ? snapshotOf(unedited) : snapshot));
    if (facts.editProjection) facts.editProjection(projection);
    Json map{{"source_order_operation_key", fiscalUtf8(advances.createKey())},
             {"source_content_sha256", fiscalUtf8(derived.state().contentDigest())},
             {"completion_operation_key", fiscalUtf8(kFinalCompletionKey)},
             {"source_total_minor", 2900}};
    if (facts.editFacts) facts.editFacts(map);
    return FiscalKeptTextAccess::build<OriginalCashFinalPrepaymentQuote>(
        std::optional<FiscalCashFinalPrepaymentSnapshot>(snapshot),
        std::optional<FiscalPrepaidConsumptionFinalSnapshot>(), QString(),
        FiscalCashFinalPrepaymentProjection::fromCore(fiscalCanonicalJson(projection, 524288)),
        fiscalCanonicalJson(map, 262144));
  }

  OriginalCashFinalPrepaymentTender tender(const FinalTenderFacts& facts, qint64 amountMinor) {
    const std::string at = facts.confirmedAt ? fiscalUtf8(*facts.confirmedAt)
                                             : fiscalUtf8(*fiscalRequestInstantText(completedAt()));
    const std::string authorization = facts.authorizationNo
                                          ? fiscalUtf8(*facts.authorizationNo)
                                          : world().facts.authorization.authorizationNo;
    return OriginalCashFinalPrepaymentTender::fromJson(
        Json{{"tendered_minor", amountMinor + facts.tipMinor + 100},
             {"tip_minor", facts.tipMinor},
             {"change_minor", 100},
             {"confirmed_at_utc", at},
             {"authorization_no", authorization}},
        amountMinor);
  }

  LocalFiscalCashFinalPrepaymentSource source(const FinalCall& call) {
    OriginalCashFinalPrepaymentQuote made = quote(call.quote);
    const qint64 amount = made.amountMinor();
    return LocalFiscalCashFinalPrepaymentSource(
        made, tender(call.tender, std::max<qint64>(amount, 1)), call.recipient);
  }

  // "ok" and the stored record in `stored`, or the failure.
  QString commit(FinalCall& call, SqlLocalFiscalRepository* repository = nullptr,
                 POSFiscalRecord* stored = nullptr) {
    SqlLocalFiscalRepository& used = repository ? *repository : this->repository();
    if (!call.source.source) call.source.source = source(call);
    FinalSourceStep* sourceStep = &call.source;
    FinalWrite* write = &call.write;
    FinalAfter* after = &call.after;
    LocalFiscalCashFinalPrepayments::FiscalCashFinalSourceRead sourcing =
        [sourceStep](PosTransaction&, LocalBusinessAuthority&) {
          return finalSourceRun(sourceStep);
        };
    LocalFiscalCashFinalPrepayments::FiscalCashFinalWrite writing =
        [write](PosTransaction& t, LocalBusinessAuthority&,
                const LocalFiscalCashFinalPrepaymentPrepared&) { return finalWriteRun(t, write); };
    LocalFiscalCashFinalPrepayments::FiscalCashFinalAfter following =
        [after](PosTransaction& t, const LocalFiscalCashFinalPrepaymentPrepared&) {
          return finalAfterRun(t, after);
        };
    return repositoryOutcome([&] {
      POSFiscalRecord record = awaitTask(used.cashFinalPrepayments().commitCashFinalPrepayment(
          scope(), writing, call.fiscalKey, call.paymentNo, following, sourcing));
      if (stored) *stored = record;
    });
  }

  CashAdvanceWorld advances;
  POSFiscalRecord advance;
  POSBusinessOperation completion;
};

}  // namespace pos::test
