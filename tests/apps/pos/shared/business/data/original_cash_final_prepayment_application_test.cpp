// The final settlement of a prepaid order applied from its retained intent over a real file with
// the fiscal core double: the zero balance and the remainder written once with the order and bill
// paid, the control retired and the upload queued; the replay and the guards that write nothing;
// and the verification every later read makes, each stored value changed in its own case.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_seal_sources.h"
#include "tests/apps/pos/shared/business/data/final_intent_world.h"
#include "tests/apps/pos/shared/business/data/transaction_handle_peer.h"

namespace pos::test {
namespace {

const QString kApplyOk = QStringLiteral("ok");

QString applyState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

qint64 applyMillis(const Json& text) {
  return readFiscalZonedInstant(QString::fromStdString(text.get<std::string>()))
             ->microsecondsSinceEpoch() /
         1000;
}

// A settled or settling final intent: `menus` 1 is a zero balance, 3 a remainder of 2000.
struct ApplyWorld : FinalIntentWorld {
  explicit ApplyWorld(qint64 menus = 3) : FinalIntentWorld(menus) {}

  bool remainder() const { return remainderMinor > 0; }
  qint64 remainderMinor = 0;

  // The intent prepared and, for a remainder, its cash confirmed (2500 tendered, 100 tip, 400
  // change), each a second apart.
  void ready() {
    const OriginalCashFinalPrepaymentQuote quote = this->quote();
    remainderMinor = quote.amountMinor();
    prepare(quote);
    f.world().core->clock().advance(1000);
    if (remainder()) {
      confirm(2500, 100, 400);
      f.world().core->clock().advance(1000);
    }
  }
  OriginalCashFinalPrepaymentApplication apply(const QString& key = kFinalIntentKey) {
    LocalBusinessRepository business = f.business();
    return awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
        f.scope(), online, key));
  }
  OriginalCashFinalPrepaymentApplication settle() {
    ready();
    return apply();
  }
  QString applyOutcome() {
    return repositoryOutcome([&] { apply(); });
  }

  POSBusinessOperation row(const QString& key = kFinalIntentKey) {
    return f.rowsOf<POSBusinessOperation>(QStringLiteral("WHERE operation_key = ?"), {key}).front();
  }
  Json payload() { return readFiscalJson(row().payloadJson); }
  Json facts() { return payload().at("facts"); }
  // The stored body rewritten with `edit`, as its canonical text.
  void editPayload(const std::function<void(Json&)>& edit) {
    Json body = payload();
    edit(body);
    f.world().sql(
        QStringLiteral(
            "UPDATE pos_business_operations SET payload_json = ? WHERE operation_key = ?"),
        {fiscalCanonicalJson(body, 262144), kFinalIntentKey});
  }
  // The application written again as if its request had been `edit`ed from the start: the
  // control's intent, the facts, their fingerprint and the payment's, all consistent.
  void forgeRequest(const std::function<void(Json&)>& edit) {
    Json intent = readFiscalJson(controlColumn("payload_json"));
    Json request = readFiscalJson(QString::fromStdString(intent.at("request_json")));
    edit(request);
    const OriginalCashFinalPrepaymentIntentRequest forged =
        OriginalCashFinalPrepaymentIntentRequest::fromJson(request);
    intent["request_json"] = fiscalUtf8(forged.encode());
    intent["request_fingerprint"] = fiscalUtf8(forged.controlFingerprint(f.scope()));
    const QString control = fiscalCanonicalJson(intent, 262144);
    setControl(QStringLiteral("payload_json = ?"), {control});
    Json body = payload();
    Json facts = forged.values();
    facts["cash_tender"] = body.at("facts").at("cash_tender");
    facts["control_payload_sha256"] = fiscalUtf8(fiscalSha256Hex(control.toStdString()));
    const QString type = row().operationType;
    const QString requestFingerprint = LocalBusinessFrame::fingerprint(f.scope(), type, facts);
    facts["final_consumption"] = body.at("facts").at("final_consumption");
    body["facts"] = facts;
    body["request_fingerprint"] = fiscalUtf8(requestFingerprint);
    f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ?, "
                                 "request_fingerprint = ? WHERE operation_key = ?"),
                  {fiscalCanonicalJson(body, 262144), requestFingerprint, kFinalIntentKey});
    f.world().sql(QStringLiteral("UPDATE pos_business_payments SET request_fingerprint = ? WHERE "
                                 "payment_no = ?"),
                  {requestFingerprint, kFinalPaymentNo});
  }
  QString verifyOutcome() {
    return repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      awaitBounded(
          business.cashFinalPrepaymentApplications().verifyCashFinalApplication(f.scope(), row()));
    });
  }
  qint64 count(const char* table, const QString& where = QStringLiteral("1")) {
    return std::get<qint64>(f.world()
                                .select(QStringLiteral("SELECT count(*) FROM ") +
                                        QLatin1String(table) + QStringLiteral(" WHERE ") + where)
                                .front()
                                .at(0));
  }
  QString syncDedupe() {
    return QStringLiteral("sync_action:fiscal.cash.final-prepayment:fiscal-final-prepayment-v1:") +
           fiscalSnapshotFingerprint(
               Json{{"scope", fiscalUtf8(f.scope().scopeKey())},
                    {"operation_key", fiscalUtf8(kFinalIntentKey)},
                    {"request_fingerprint", fiscalUtf8(row().requestFingerprint)}});
  }
  QString money() {
    const POSBusinessOrder order = f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE 1")).front();
    const POSBusinessBill bill = f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE 1")).front();
    return order.status + QLatin1Char('/') + QString::number(order.version) + QLatin1Char(' ') +
           bill.status + QLatin1Char('/') + QString::number(bill.version) + QLatin1Char('/') +
           QString::number(bill.paidMinor);
  }
};

// What both branches leave alike: the order and bill paid one version on, the control retired at
// the act's second, one upload queued and the application verified again from the file.
void expectSettled(ApplyWorld& w, const OriginalCashFinalPrepaymentApplication& applied,
                   const QString& moneyBefore, const char* moneyAfter) {
  static_cast<void>(moneyBefore);
  const POSBusinessOperation row = w.row();
  EXPECT_EQ(applied.operation(), row);
  EXPECT_EQ(w.money(), QString::fromLatin1(moneyAfter));
  const Json body = w.payload();
  EXPECT_EQ(applyMillis(body.at("occurred_at_utc")), row.occurredAtMillis);
  const Json facts = body.at("facts");
  EXPECT_EQ(facts.size(), 23u);
  EXPECT_EQ(facts.at("collection_kind"), "final_consumption");
  EXPECT_EQ(facts.at("control_payload_sha256"),
            fiscalSha256Hex(w.controlColumn("payload_json").toStdString()).toStdString());
  EXPECT_EQ(facts.at("final_consumption").size(), 3u);
  EXPECT_EQ(facts.at("final_consumption").at("version"), 1);
  EXPECT_EQ(w.controlColumn("status"), QStringLiteral("succeeded"));
  EXPECT_EQ(w.controlColumn("updated_at"), QString::number(row.occurredAtMillis / 1000));
  EXPECT_EQ(w.controlColumn("payload_json"), applied.intent().encode());
  EXPECT_EQ(row.requestFingerprint,
            LocalBusinessFrame::fingerprint(w.f.scope(), row.operationType, [&] {
              Json request = facts;
              request.erase("final_consumption");
              return request;
            }()));
  const std::vector<PosResultRow> sync = w.f.world().select(QStringLiteral(
      "SELECT dedupe_key, payload_json, status, priority, entity_type, entity_id "
      "FROM pos_local_queue_items WHERE dedupe_key LIKE 'sync_action:fiscal.cash.final%'"));
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(std::get<QString>(sync.front().at(0)), w.syncDedupe());
  EXPECT_EQ(std::get<QString>(sync.front().at(1)),
            fiscalCanonicalJson(Json{{"action_type", "fiscal.cash.final-prepayment"},
                                     {"scope", w.f.scope().toJson()},
                                     {"operation_key", fiscalUtf8(kFinalIntentKey)}}));
  EXPECT_EQ(std::get<qint64>(sync.front().at(3)), 20);
  EXPECT_EQ(std::get<QString>(sync.front().at(4)), QStringLiteral("local_final_prepayment"));
  EXPECT_EQ(std::get<QString>(sync.front().at(5)), kFinalIntentKey);
  EXPECT_EQ(w.verifyOutcome(), kApplyOk);
}

// ---- The two branches ----

TEST(OriginalCashFinalPrepaymentApplication, AZeroBalanceCompletesWithoutCashOrRecord) {
  ApplyWorld w(1);
  w.ready();
  const qint64 records = w.count("pos_fiscal_records");
  const qint64 payments = w.count("pos_business_payments");
  const qint64 events = w.count("pos_business_cash_events");
  const QString before = w.money();
  const OriginalCashFinalPrepaymentApplication applied = w.apply();
  EXPECT_EQ(w.row().operationType, QStringLiteral("prepayment.apply"));
  const Json facts = w.facts();
  for (const char* key :
       {"cash_tender", "payment_no", "fiscal_operation_key", "invoice_recipient"}) {
    EXPECT_TRUE(facts.at(key).is_null()) << key;
  }
  EXPECT_EQ(facts.at("amount_minor"), 0);
  EXPECT_TRUE(facts.at("final_consumption").at("completion").is_object());
  EXPECT_EQ(facts.at("final_consumption").at("completion_payload_sha256"),
            applied.quote().facts().at("completion_payload_sha256"));
  expectSettled(w, applied, before, "paid/2 paid/3/1000");
  EXPECT_FALSE(applied.payment().has_value());
  EXPECT_FALSE(applied.fiscalRecord().has_value());
  EXPECT_EQ(w.count("pos_fiscal_records"), records);
  EXPECT_EQ(w.count("pos_business_payments"), payments);
  EXPECT_EQ(w.count("pos_business_cash_events"), events);
}

TEST(OriginalCashFinalPrepaymentApplication, ARemainderCollectsItsCashAndIssuesOneRecord) {
  ApplyWorld w(3);
  w.ready();
  const qint64 records = w.count("pos_fiscal_records");
  const QString before = w.money();
  const Json tender = w.read()->tender()->values();
  const OriginalCashFinalPrepaymentApplication applied = w.apply();
  const POSBusinessOperation row = w.row();
  EXPECT_EQ(row.operationType, QStringLiteral("payment.cash"));
  const Json facts = w.facts();
  EXPECT_EQ(fiscalCanonicalJson(facts.at("cash_tender")), fiscalCanonicalJson(tender));
  EXPECT_TRUE(facts.at("final_consumption").at("completion").is_null());
  EXPECT_EQ(facts.at("payment_no"), fiscalUtf8(kFinalPaymentNo));
  EXPECT_EQ(facts.at("fiscal_operation_key"), fiscalUtf8(kFinalFiscalKey));
  // The advance's 1000 and the remainder's 2000.
  expectSettled(w, applied, before, "paid/2 paid/3/3000");

  const qint64 confirmed = applyMillis(tender.at("confirmed_at_utc"));
  ASSERT_TRUE(applied.payment().has_value());
  const POSBusinessPayment payment = *applied.payment();
  EXPECT_EQ(payment.paymentNo, kFinalPaymentNo);
  EXPECT_EQ(payment.amountMinor, 2000);
  EXPECT_EQ(payment.tipMinor, 100);
  EXPECT_EQ(payment.tenderedMinor, 2500);
  EXPECT_EQ(payment.changeMinor, 400);
  EXPECT_EQ(payment.fiscalOperationKey, kFinalFiscalKey);
  EXPECT_EQ(payment.requestFingerprint, row.requestFingerprint);
  EXPECT_EQ(payment.occurredAtMillis, confirmed);
  EXPECT_LT(confirmed, row.occurredAtMillis);
  const POSBusinessCashEvent event =
      w.f.rowsOf<POSBusinessCashEvent>(QStringLiteral("WHERE event_no = ?"), {kFinalPaymentNo})
          .front();
  EXPECT_EQ(event.amountMinor, 2100);
  EXPECT_EQ(event.occurredAtMillis, confirmed);
  EXPECT_EQ(event.eventType, QStringLiteral("payment.cash"));
  EXPECT_FALSE(event.refundNo.has_value());
  EXPECT_EQ(w.count("pos_fiscal_records"), records + 1);
  ASSERT_TRUE(applied.fiscalRecord().has_value());
  EXPECT_EQ(applied.fiscalRecord()->operationKey, kFinalFiscalKey);
  EXPECT_EQ(applied.fiscalRecord()->sourceFactReference, kFinalPaymentNo);
  EXPECT_EQ(
      readFiscalZonedInstant(applied.fiscalRecord()->invoiceIssuedAt)->microsecondsSinceEpoch() /
          1000,
      row.occurredAtMillis);
}

// ---- Replay and guards ----

TEST(OriginalCashFinalPrepaymentApplication, TheSameKeyReturnsTheKeptApplicationOnlyToItsEmployee) {
  for (const qint64 menus : {1, 3}) {
    SCOPED_TRACE(menus);
    ApplyWorld w(menus);
    const OriginalCashFinalPrepaymentApplication first = w.settle();
    const QString before = w.f.contents();
    const OriginalCashFinalPrepaymentApplication again = w.apply();
    EXPECT_EQ(again.operation(), first.operation());
    EXPECT_EQ(again.intent().encode(), first.intent().encode());
    EXPECT_EQ(again.payment(), first.payment());
    LocalBusinessRepository business = w.f.business();
    const std::optional<OriginalCashFinalPrepaymentApplication> read =
        awaitBounded(business.cashFinalPrepaymentApplications().readCashFinalPrepaymentApplication(
            w.f.scope(), kFinalIntentKey));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->operation(), first.operation());
    EXPECT_FALSE(
        awaitBounded(business.cashFinalPrepaymentApplications().readCashFinalPrepaymentApplication(
                         w.f.scope(), QStringLiteral("01JAQZ0000000000000000QPF9")))
            .has_value());
    EXPECT_EQ(w.f.contents(), before);
    w.f.world().staffReader = [] { return QStringLiteral("S002"); };
    EXPECT_EQ(w.applyOutcome(), applyState("Recover final application as its original employee"));
    EXPECT_EQ(
        repositoryOutcome([&] {
          LocalBusinessRepository other = w.f.business();
          awaitBounded(other.cashFinalPrepaymentApplications().readCashFinalPrepaymentApplication(
              w.f.scope(), kFinalIntentKey));
        }),
        applyState("Recover final application as its original employee"));
  }
}

// The order's intent ready, with a copy of its control under another key.
void secondOpenControl(ApplyWorld& w) {
  w.ready();
  w.f.world().sql(QStringLiteral(
      "INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, entity_type, entity_id, "
      "payload_json, available_at, created_at, updated_at) SELECT queue_type, status, "
      "'cash-final-prepayment-v1:other', entity_type, entity_id, payload_json, available_at, "
      "created_at, updated_at FROM pos_local_queue_items WHERE queue_type = "
      "'original_cash_final_prepayment_control_v1'"));
}

TEST(OriginalCashFinalPrepaymentApplication, ARefusedApplicationLeavesEveryRowAsItWas) {
  struct Case {
    const char* name;
    qint64 menus;
    std::function<void(ApplyWorld&)> arrange;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"no retained intent", 3, [](ApplyWorld&) {},
       applyState("Final application requires its original retained intent")},
      {"another employee's intent", 3,
       [](ApplyWorld& w) {
         w.ready();
         w.f.world().staffReader = [] { return QStringLiteral("S002"); };
       },
       applyState("Final application requires its original retained intent")},
      {"a remainder without its cash", 3, [](ApplyWorld& w) { w.prepare(); },
       applyState("Final application requires its exact original cash/zero branch")},
      {"two open controls for the order", 3, secondOpenControl,
       applyState("One exact active final intent required")},
      {"two open controls of a zero balance", 1, secondOpenControl,
       applyState("One exact active final intent required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyWorld w(c.menus);
    c.arrange(w);
    const QString before = w.f.contents();
    EXPECT_EQ(w.applyOutcome(), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

QCoro::Task<void> applyInside(ApplyWorld* w, PosTransaction transaction) {
  LocalBusinessRepository business = w->f.business();
  auto applying = business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
      w->f.scope(), w->online, kFinalIntentKey, &transaction);
  co_await applying;
}

// The bill changes through the act's own handle while the commit projects the remainder again,
// after the act's quote: the compare-and-set meets it.
TEST(OriginalCashFinalPrepaymentApplication, ABillChangedAfterTheQuoteIsRefused) {
  for (const char* change : kBillPeerChanges) {
    SCOPED_TRACE(change);
    ApplyWorld w(3);
    w.ready();
    w.f.world().core->script(FiscalCoreOp::prepareCashFinalPrepaymentInvoice,
                             FiscalCoreScript::generated());
    EXPECT_EQ(billChangedUnderAct(
                  w.f.world(), FiscalCoreOp::prepareCashFinalPrepaymentInvoice, change,
                  [&w](PosTransaction& transaction) { return applyInside(&w, transaction); }),
              applyState("Final bill/order changed concurrently"));
    EXPECT_EQ(w.controlColumn("status"), QStringLiteral("uncertain"));
  }
}

// What a colleague's act would have left reaches the act's handle while the core prepares the
// remainder's invoice, after the quote: the order's and the intent's compare-and-sets meet it,
// and once the peer's write is gone the same intent applies.
TEST(OriginalCashFinalPrepaymentApplication, APeerWriteAfterTheQuoteMeetsItsCompareAndSet) {
  struct Case {
    const char* name;
    const char* statement;
    QString expected;
  };
  const Case cases[] = {
      {"the order's version moved",
       "UPDATE pos_business_orders SET version = version + 1 WHERE order_no = 'O-1'",
       applyState("Final bill/order changed concurrently")},
      {"the intent set aside",
       "UPDATE pos_local_queue_items SET status = 'failed', last_error = 'abandoned:S002:M001' "
       "WHERE queue_type = 'original_cash_final_prepayment_control_v1'",
       applyState("Original final control changed inside its transaction")},
      {"the intent's tender changed",
       "UPDATE pos_local_queue_items SET payload_json = payload_json || ' ' WHERE queue_type = "
       "'original_cash_final_prepayment_control_v1'",
       applyState("Original final control changed inside its transaction")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyWorld w(3);
    w.ready();
    w.f.world().core->script(FiscalCoreOp::prepareCashFinalPrepaymentInvoice,
                             FiscalCoreScript::generated());
    const QString outcome = peerWroteUnderAct(
        w.f.world(), FiscalCoreOp::prepareCashFinalPrepaymentInvoice,
        QString::fromLatin1(c.statement), {},
        [&w](PosTransaction& transaction) { return applyInside(&w, transaction); });
    EXPECT_EQ(outcome, c.expected) << outcome.toStdString();
    EXPECT_EQ(w.controlColumn("status"), QStringLiteral("uncertain"));
    EXPECT_EQ(w.applyOutcome(), QStringLiteral("ok"));
  }
}

// The native core is absent here: the application stops at its first fiscal call.
TEST(OriginalCashFinalPrepaymentApplication, OnThisDesktopBuildTheApplicationStopsAtTheCore) {
  for (const qint64 menus : {1, 3}) {
    SCOPED_TRACE(menus);
    ApplyWorld w(menus);
    w.ready();
    DesktopFiscalChannel desktop;
    const std::unique_ptr<SqlLocalFiscalRepository> repository =
        w.f.world().make(desktop.options());
    LocalBusinessRepository business(*repository, w.f.world().database);
    const QString before = w.f.contents();
    EXPECT_EQ(
        repositoryOutcome([&] {
          awaitBounded(business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
              w.f.scope(), w.online, kFinalIntentKey));
        }),
        QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the "
                       "shared native core of Android."));
    EXPECT_EQ(w.f.contents(), before);
    EXPECT_EQ(desktop.received(), 0);
  }
}

// ---- The verification, one stored value changed a case ----

TEST(OriginalCashFinalPrepaymentApplication, EveryReadProvesTheStoredApplicationAgain) {
  const char* const residual = "Actual residual money, final fiscal or occurrence differs";
  struct Case {
    const char* name;
    qint64 menus;
    std::function<void(ApplyWorld&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"22 facts", 1,
       [](ApplyWorld& w) {
         w.editPayload([](Json& b) { b["facts"].erase("control_payload_sha256"); });
       },
       applyState("Exact23 final application facts required")},
      {"24 facts", 3,
       [](ApplyWorld& w) { w.editPayload([](Json& b) { b["facts"]["note"] = "x"; }); },
       applyState("Exact23 final application facts required")},
      {"a payment.cash row of a zero balance", 1,
       [](ApplyWorld& w) {
         w.editPayload([](Json& b) { b["operation_type"] = "payment.cash"; });
         w.f.world().sql(QStringLiteral(
             "UPDATE pos_business_operations SET operation_type = 'payment.cash' WHERE "
             "operation_type = 'prepayment.apply'"));
       },
       applyState("Final zero/payment original branch differs")},
      {"a body no longer canonical", 1,
       [](ApplyWorld& w) {
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET payload_json = payload_json || ' ' "
                            "WHERE operation_key = ?"),
             {kFinalIntentKey});
       },
       applyState("Exact final business original required")},
      {"a marker with a fourth key", 1,
       [](ApplyWorld& w) {
         w.editPayload([](Json& b) { b["facts"]["final_consumption"]["extra"] = 1; });
       },
       applyState("Exact finite final-consumption marker required")},
      {"a remainder marker naming a completion", 3,
       [](ApplyWorld& w) {
         w.editPayload(
             [](Json& b) { b["facts"]["final_consumption"]["completion"] = Json::object(); });
       },
       applyState("Exact finite final-consumption marker required")},
      {"a cash tender on a zero balance", 1,
       [](ApplyWorld& w) {
         w.editPayload([](Json& b) { b["facts"]["cash_tender"] = Json::object(); });
       },
       applyState("Final request, original cash confirmation or control differs")},
      {"a control touched after the act", 3,
       [](ApplyWorld& w) { w.setControl(QStringLiteral("updated_at = updated_at + 1")); },
       applyState("Retained original final control requires recovery")},
      {"a zero application beside a record keyed by it", 1,
       [](ApplyWorld& w) {
         w.f.world().sql(
             QStringLiteral(
                 "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
                 "record_sequence, request_fingerprint, content_fingerprint, "
                 "source_fact_reference, operation, issued_identity, invoice_number, issued_date, "
                 "invoice_issued_at, snapshot_json, record_xml, record_hash, previous_hash) "
                 "SELECT installation_no, ?, scope_key, record_sequence + 1000, "
                 "request_fingerprint, content_fingerprint, 'ghost', operation, issued_identity || "
                 "'-ghost', invoice_number, "
                 "issued_date, invoice_issued_at, snapshot_json, record_xml, record_hash, "
                 "previous_hash FROM pos_fiscal_records WHERE rowid = (SELECT max(rowid) FROM "
                 "pos_fiscal_records)"),
             {kFinalIntentKey});
       },
       applyState("Zero application invented a fiscal record")},
      {"a cash event with a refund number", 3,
       [](ApplyWorld& w) {
         w.f.world().sql(
             QStringLiteral(
                 "UPDATE pos_business_cash_events SET refund_no = 'R-9' WHERE event_no = ?"),
             {kFinalPaymentNo});
       },
       applyState(residual)},
      {"a cash event without the tip", 3,
       [](ApplyWorld& w) {
         w.f.world().sql(QStringLiteral("UPDATE pos_business_cash_events SET amount_minor = 2000 "
                                        "WHERE event_no = ?"),
                         {kFinalPaymentNo});
       },
       applyState(residual)},
      {"a residual keyed as the advance's document", 3,
       [](ApplyWorld& w) {
         w.forgeRequest([](Json& r) { r["fiscal_operation_key"] = "01JAQZ0000000000000000ADV1"; });
       },
       applyState("Final residual must have one independent actual original")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyWorld w(c.menus);
    w.settle();
    EXPECT_EQ(w.verifyOutcome(), kApplyOk);
    c.change(w);
    const QString before = w.f.contents();
    EXPECT_EQ(w.verifyOutcome(), c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

// A second final application of the order fails the verification and the order's view alike.
TEST(OriginalCashFinalPrepaymentApplication, TwoFinalApplicationsOfOneOrderAreRefused) {
  ApplyWorld w(1);
  w.settle();
  LocalBusinessRepository business = w.f.business();
  const POSBusinessOperation row = w.row();
  const auto lookup = [&] {
    return repositoryOutcome([&] {
      awaitBounded(
          business.database()->transaction(std::function<QCoro::Task<void>(PosTransaction&)>(
              [&](PosTransaction& t) -> QCoro::Task<void> {
                auto finding =
                    business.cashFinalPrepaymentApplications().cashFinalApplicationForOrder(
                        w.f.scope(), QStringLiteral("O-1"), t);
                const std::optional<POSBusinessOperation> found = co_await finding;
                EXPECT_TRUE(found.has_value());
              })));
    });
  };
  EXPECT_EQ(lookup(), kApplyOk);
  // A second application appended after the first, the journal's head moved onto it.
  Json body = w.payload();
  body["operation_key"] = "op-second-final";
  body["operation_sequence"] = row.operationSequence + 1;
  body["previous_operation_key"] = fiscalUtf8(kFinalIntentKey);
  w.f.world().sql(
      QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                     "operation_sequence, operation_type, staff_no, "
                     "request_fingerprint, payload_json, occurred_at_millis) VALUES "
                     "(?, 'op-second-final', ?, ?, ?, ?, ?, ?)"),
      {row.scopeKey, row.operationSequence + 1, row.operationType, row.staffNo,
       row.requestFingerprint, fiscalCanonicalJson(body, 262144), row.occurredAtMillis});
  w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_installations SET "
                                 "last_business_operation_sequence = ?, "
                                 "last_business_operation_key = 'op-second-final'"),
                  {row.operationSequence + 1});
  const QString duplicate = applyState("Duplicate actual final application");
  EXPECT_EQ(lookup(), duplicate);
  EXPECT_EQ(w.verifyOutcome(), duplicate);
  // The product's reader of the read model answers the same.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitBounded(productOriginalBusinessReaders()->cashFinalApplicationForOrder(
                  business, w.f.scope(), QStringLiteral("O-1"), nullptr));
            }),
            duplicate);
}

// ---- Closing and sealing ----

// The close and every seal verify an applied control through the product's readers, and the
// seal's reconciliation reads the application back through them.
TEST(OriginalCashFinalPrepaymentApplication, TheCloseAndTheSealVerifyTheAppliedControl) {
  for (const qint64 menus : {1, 3}) {
    SCOPED_TRACE(menus);
    ApplyWorld w(menus);
    const auto close = [&w] {
      return repositoryOutcome([&] {
        LocalBusinessRepository business = w.business();
        awaitBounded(productOriginalBusinessReaders()->requireCashFinalPrepaymentIntentsResolved(
            business, w.f.scope(), QStringLiteral("S-1"), nullptr));
      });
    };
    const auto seal = [&w] {
      return repositoryOutcome([&] {
        LocalBusinessSourceReaders sources;
        sources.bind(w.f.fiscal());
        awaitBounded(
            sources.requireCashFinalPrepaymentIntentsResolved(w.f.scope(), std::nullopt, nullptr));
      });
    };
    w.settle();
    EXPECT_EQ(close(), kApplyOk);
    EXPECT_EQ(seal(), kApplyOk);
    // What the seal's reconciliation reads of the application.
    LocalBusinessSourceReaders sources;
    sources.bind(w.f.fiscal());
    const std::optional<OriginalCashFinalPrepaymentApplicationSource> read = awaitBounded(
        sources.readRecordedCashFinalPrepaymentApplication(w.f.scope(), kFinalIntentKey, nullptr));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->operation, w.row());
    EXPECT_EQ(read->zeroBalance, menus == 1);
    EXPECT_EQ(read->quoteBillNo, QStringLiteral("B-1"));
    EXPECT_EQ(read->hasPayment, menus != 1);
    EXPECT_EQ(read->hasFiscalRecord, menus != 1);
    w.setControl(QStringLiteral("updated_at = updated_at + 1"));
    const QString touched = applyState("Retained original final control requires recovery");
    EXPECT_EQ(close(), touched);
    EXPECT_EQ(seal(), touched);
  }
}

// ---- The journal's mirror ----

qint64 mirrorRowsRead(ApplyWorld& w) {
  std::function<qint64(PosSqlConnection&)> count = [](PosSqlConnection& c) {
    return c.mirrorRowsRead();
  };
  return awaitTask(w.f.world().database->run(std::move(count)));
}

// An order's final application is found through the connection's mirror of the journal: once the
// mirror is read, the act's lookups read again only the rows it wrote, not the journal.
TEST(OriginalCashFinalPrepaymentApplication, TheActsLookupsCostTheirOwnRowsNotTheJournal) {
  for (const qint64 menus : {1, 3}) {
    SCOPED_TRACE(menus);
    ApplyWorld w(menus);
    std::vector<JournalOrderShape> shapes;
    for (int n = 1; n <= 60; ++n) {
      JournalOrderShape shape = JournalOrderShape::numbered("O-" + std::to_string(n + 1));
      shape.items = Json::array({ordersLine("L1", 5, 1)});
      shapes.push_back(shape);
    }
    w.f.createOrders(shapes);
    w.ready();
    LocalBusinessRepository business = w.business();
    // A view of the order before the act reads the mirror whole once.
    EXPECT_FALSE(awaitBounded(productOriginalBusinessReaders()->cashFinalApplicationForOrder(
                                  business, w.f.scope(), QStringLiteral("O-1"), nullptr))
                     .has_value());
    const qint64 journal = w.count("pos_business_operations");
    const qint64 before = mirrorRowsRead(w);
    w.apply();
    const qint64 read = mirrorRowsRead(w) - before;
    EXPECT_LT(read, journal);
    // The plain query answers alike.
    const std::vector<POSBusinessOperation> plain = awaitTask(w.f.world().database->run(
        std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)>(
            [scopeKey = w.f.scope().scopeKey()](PosSqlConnection& c) {
              return selectOriginalOperationsBySql(
                  c, scopeKey, cashFinalApplicationLookup(QStringLiteral("O-1")));
            })));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain.front(), w.row());
  }
}

}  // namespace
}  // namespace pos::test
