// Local invoice replacements over a real file with the fiscal core double: a cash sale the
// terminal's own acts made (shift, catalogue order, ready, pick-up, cash) has its F2 replaced by
// an F3 with the guest's details; the preparation, the issue in one transaction, the reads and
// the proof of what was issued, each refusal with its text and nothing written.
#include <gtest/gtest.h>

#include "apps/pos/shared/business/data/cash/original_cash_source_verification.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/apps/pos/shared/sql_query_plans.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

const QString kReplaceOk = QStringLiteral("ok");
const QString kReplaceCash = kReplacementSaleCash;
const QString kReplaceCommand = QStringLiteral("replace-P-1");
const QString kReplaceF2 = kReplacementSaleF2;
const QString kReplaceF3 = QStringLiteral("01JAQZ0000000000000000F301");
const QString kNotThisIssuer =
    QStringLiteral("PosStateError: Original completed cash F2 does not match this issuer");
const QString kSplit =
    QStringLiteral("PosStateError: Original cash is refunded, split or already replaced");

struct ReplaceWorld {
  BusinessJournalFixture f;

  explicit ReplaceWorld(ReplacementSale sale = ReplacementSale::pickedUp)
      : f(replacementSaleGrant) {
    makeReplacementSale(f, sale);
  }
  void step() { f.world().core->clock().advance(1000); }
  LocalInvoiceReplacementCommand prepare(const QString& command = kReplaceCommand,
                                         const Json& recipient = replacementSaleRecipient(),
                                         const QString& f3 = kReplaceF3) {
    step();
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.invoiceReplacement().prepareInvoiceReplacement(f.scope(), kReplaceCash,
                                                                          command, recipient, f3));
  }
  POSFiscalRecord issue(const QString& command = kReplaceCommand) {
    step();
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.invoiceReplacement().issueInvoiceReplacement(f.scope(), command));
  }
  OriginalInvoiceReplacementIssuance issuance() {
    LocalBusinessRepository frame = f.business();
    return awaitTask(
        frame.invoiceReplacement().readInvoiceReplacementIssuance(f.scope(), kReplaceCash));
  }
  std::optional<LocalInvoiceReplacementCommand> command(const QString& key = kReplaceCommand) {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.invoiceReplacement().readInvoiceReplacementCommand(f.scope(), key));
  }
  POSFiscalRecord printSource(const QString& f3 = kReplaceF3) {
    LocalBusinessRepository frame = f.business();
    return awaitTask(
        frame.invoiceReplacement().readInvoiceReplacementFiscalPrintSource(f.scope(), f3));
  }
  // The prefix check for the sale's payment, or for the same payment under another number.
  void prefix(const QString& paymentNo = {}) {
    LocalBusinessRepository frame = f.business();
    POSBusinessPayment payment =
        awaitTask(frame.cashSourceVerification().verifyOriginalCashSource(f.scope(), kReplaceCash));
    if (!paymentNo.isEmpty()) payment.paymentNo = paymentNo;
    awaitTask(frame.invoiceReplacement().requireReplacementPrefix(f.scope(), payment));
  }
  // A start's early walk of the journal, in pages of `rows`.
  void walkEarly(qint64 rows = 16) {
    LocalBusinessRepository frame = f.business();
    while (awaitTask(frame.invoiceReplacement().walkReplacementPrefixPage(f.scope(), rows))) {
    }
  }
  // The outcome of `call`, which must write nothing.
  QString refused(const TestFunction<void()>& call) {
    const QString before = f.contents();
    const QString outcome = repositoryOutcome(call);
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome;
  }
  int coreSources() {
    return static_cast<int>(
        f.world().core->callsOf(FiscalCoreOp::verifyOriginalCashInvoiceReplacementSource).size());
  }
  // A cancellation record of the scope, kept by another installation so the chain of ours stays
  // as it is, whose `cancellation` member is `member` as SQL over the F2's row.
  void cancellation(const char* member, const QString& number = QStringLiteral("C-1")) {
    f.world().sql(
        QStringLiteral(
            "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
            "record_sequence, request_fingerprint, content_fingerprint, source_fact_reference, "
            "operation, issued_identity, invoice_number, issued_date, invoice_issued_at, "
            "snapshot_json, record_xml, record_hash, previous_hash) SELECT 'INST-OTHER', "
            "'cancel-' || ?1, scope_key, record_sequence, request_fingerprint, "
            "content_fingerprint, 'cancel-' || ?1, 'cancel', NULL, ?1, issued_date, "
            "invoice_issued_at, CASE WHEN %1 IS NULL THEN '{}' ELSE json_object('cancellation', "
            "json(%1)) END, record_xml, record_hash, previous_hash FROM pos_fiscal_records WHERE "
            "operation_key = ?2")
            .arg(QLatin1String(member)),
        {number, kReplaceF2});
  }
  // Edits a stored record's snapshot as canonical JSON.
  void editSnapshot(const QString& operationKey, const TestFunction<void(Json&)>& edit) {
    const POSFiscalRecord record =
        f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {operationKey})
            .front();
    Json snapshot = readFiscalJson(record.snapshotJson);
    edit(snapshot);
    f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET snapshot_json = ? WHERE "
                                 "operation_key = ?"),
                  {fiscalCanonicalJson(snapshot, 1 << 20), operationKey});
  }
};

TEST(OriginalInvoiceReplacement, IssuesTheF3WithItsRelationActAndSyncInOneTransaction) {
  ReplaceWorld w;
  const qint64 recordsBefore = w.f.rowsOf<POSFiscalRecord>(QString()).size();
  const LocalInvoiceReplacementCommand prepared = w.prepare();
  EXPECT_FALSE(prepared.issued());
  EXPECT_EQ(prepared.staffNo(), QStringLiteral("S001"));
  EXPECT_EQ(prepared.originalFiscalOperationKey(), kReplaceF2);
  const POSFiscalRecord f2 =
      w.f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {kReplaceF2}).front();
  EXPECT_EQ(prepared.sourceRecordHash(), f2.recordHash);
  EXPECT_EQ(prepared.sourceContentFingerprint(), f2.contentFingerprint);
  // Preparing writes no fiscal record and no journal row.
  EXPECT_EQ(w.f.rowsOf<POSFiscalRecord>(QString()).size(), recordsBefore);
  EXPECT_TRUE(w.f.rowsOf<POSBusinessOperation>(QStringLiteral("WHERE operation_type = "
                                                              "'fiscal.replace'"))
                  .empty());

  const POSFiscalRecord f3 = w.issue();
  EXPECT_EQ(f3.operationKey, kReplaceF3);
  EXPECT_EQ(f3.sourceFactReference, kReplaceCommand);
  EXPECT_EQ(f3.operation, QStringLiteral("issue"));
  const Json snapshot = readFiscalJson(f3.snapshotJson);
  const Json& document = snapshot.at("document");
  const Json f2Snapshot = readFiscalJson(f2.snapshotJson);
  EXPECT_EQ(document.at("document_type"), "invoice");
  EXPECT_EQ(document.at("provider_invoice_type_snapshot"), "F3");
  EXPECT_EQ(document.at("recipient_name"), "Ana García");
  for (const char* key : {"total_minor", "tax_minor", "subtotal_minor"})
    EXPECT_EQ(document.at(key), f2Snapshot.at("document").at(key)) << key;
  ASSERT_EQ(document.at("replaced_documents").size(), 1u);
  EXPECT_EQ(document.at("replaced_documents").at(0).at("document_number_text"),
            fiscalUtf8(f2.invoiceNumber));
  EXPECT_EQ(snapshot.at("invoice_snapshot"), f2Snapshot.at("invoice_snapshot"));

  // The relation, the act, the queue row and the command's state.
  const std::vector<POSFiscalReplacement> relations = w.f.rowsOf<POSFiscalReplacement>(QString());
  ASSERT_EQ(relations.size(), 1u);
  EXPECT_EQ(relations[0].originalFiscalOperationKey, kReplaceF2);
  EXPECT_EQ(relations[0].commandKey, kReplaceCommand);
  EXPECT_EQ(relations[0].replacementFiscalOperationKey, kReplaceF3);
  EXPECT_EQ(relations[0].originalCashOperationKey, kReplaceCash);
  EXPECT_EQ(relations[0].sourceFingerprint, prepared.sourceFingerprint());
  EXPECT_EQ(relations[0].requestFingerprint, prepared.requestFingerprint());
  const POSBusinessOperation act = w.f.row(kReplaceCommand);
  EXPECT_EQ(act.operationType, QStringLiteral("fiscal.replace"));
  EXPECT_EQ(act.requestFingerprint, prepared.requestFingerprint());
  const Json facts = readFiscalJson(act.payloadJson).at("facts");
  EXPECT_EQ(facts.at("command"), prepared.request());
  EXPECT_EQ(facts.at("source_order_operation_key"), "op-create-O-1");
  EXPECT_EQ(facts.at("payment_no"), "P-1");
  EXPECT_EQ(facts.at("source_verification").at("replacement_fiscal_operation_key"),
            fiscalUtf8(kReplaceF3));
  EXPECT_EQ(facts.at("source_verification").at("replacement_grant_fingerprint"),
            fiscalUtf8(w.f.world().grant().authorization().fingerprint()));
  const std::vector<POSLocalQueueItem> queued =
      w.f.rowsOf<POSLocalQueueItem>(QStringLiteral("WHERE entity_type = 'fiscal_document'"));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].dedupeKey,
            QStringLiteral("sync_action:original_fiscal_replacement:") + kReplaceCommand);
  EXPECT_EQ(queued[0].entityId, kReplaceF3);
  EXPECT_EQ(queued[0].priority, 20);
  EXPECT_EQ(
      queued[0].payloadJson,
      fiscalCanonicalJson(Json{{"version", 1},
                               {"protocol", "original_fiscal_replacements_v1"},
                               {"scope", w.f.scope().toJson()},
                               {"command_key", fiscalUtf8(kReplaceCommand)},
                               {"original_fiscal_operation_key", fiscalUtf8(kReplaceF2)},
                               {"replacement_fiscal_operation_key", fiscalUtf8(kReplaceF3)}}));
  EXPECT_TRUE(w.command()->issued());

  // Issued: both acts answer from the stored rows and write nothing; the reads agree.
  const QString before = w.f.contents();
  EXPECT_EQ(w.issue(), f3);
  EXPECT_TRUE(w.prepare().issued());
  EXPECT_EQ(w.f.contents(), before);
  EXPECT_EQ(w.printSource(), f3);
  const OriginalInvoiceReplacementIssuance issued = w.issuance();
  EXPECT_EQ(issued.replacementInvoiceNumber(), f3.invoiceNumber);
  EXPECT_EQ(issued.commandKey(), kReplaceCommand);
  EXPECT_FALSE(issued.prepared());
  EXPECT_EQ(w.refused([&] { w.prepare(QStringLiteral("replace-again")); }),
            QStringLiteral("PosStateError: Continue the saved original replacement command"));
}

TEST(OriginalInvoiceReplacement, HoldsAPreparedCommandToItsKeyInputsAndEmployee) {
  ReplaceWorld w;
  EXPECT_EQ(w.refused([&] { w.issue(); }),
            QStringLiteral("PosStateError: Persist the original replacement command first"));
  // A key of the F3 that is no ULID is refused before the core is asked.
  EXPECT_EQ(w.refused([&] { w.prepare(kReplaceCommand, replacementSaleRecipient(), "F3-1"); }),
            QStringLiteral("PosStateError: Invalid original invoice replacement reference"));
  EXPECT_EQ(w.coreSources(), 0);

  const LocalInvoiceReplacementCommand prepared = w.prepare();
  EXPECT_EQ(w.coreSources(), 1);
  const QString before = w.f.contents();
  EXPECT_EQ(w.prepare().requestJson(), prepared.requestJson());
  EXPECT_EQ(w.f.contents(), before);
  EXPECT_EQ(w.refused([&] { w.prepare(QStringLiteral("replace-other")); }),
            QStringLiteral("PosStateError: Continue the saved original replacement command"));
  EXPECT_EQ(w.refused([&] { w.prepare(kReplaceCommand, replacementSaleRecipient("Luis")); }),
            QStringLiteral("PosStateError: Original replacement key has different input"));
  EXPECT_EQ(w.refused([&] {
    w.prepare(kReplaceCommand, replacementSaleRecipient(), "01JAQZ0000000000000000F302");
  }),
            QStringLiteral("PosStateError: Original replacement key has different input"));

  w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  const QString another =
      QStringLiteral("PosStateError: Pending replacement belongs to another employee");
  EXPECT_EQ(w.refused([&] { w.prepare(); }), another);
  EXPECT_EQ(w.refused([&] { w.issue(); }), another);
  w.f.world().staffReader = [] { return QStringLiteral("S001"); };

  // The reads of a prepared command: the issuance continues it, the command comes back unproven,
  // and nothing is printable yet.
  const OriginalInvoiceReplacementIssuance issuance = w.issuance();
  EXPECT_TRUE(issuance.prepared());
  EXPECT_EQ(issuance.commandKey(), kReplaceCommand);
  EXPECT_EQ(issuance.commandStaffNumber(), QStringLiteral("S001"));
  EXPECT_EQ(issuance.recipient(), readFiscalJson(fiscalCanonicalJson(replacementSaleRecipient())));
  EXPECT_FALSE(issuance.replacementInvoiceNumber());
  EXPECT_EQ(w.command()->requestJson(), prepared.requestJson());
  EXPECT_FALSE(w.command(QStringLiteral("replace-unknown")));
  EXPECT_NE(repositoryOutcome([&] { w.printSource(); }), kReplaceOk);
  w.f.world().sql(
      QStringLiteral("INSERT INTO pos_fiscal_replacements VALUES (?, ?, ?, ?, ?, ?, ?)"),
      {w.f.scope().scopeKey(), kReplaceF2, kReplaceCommand, kReplaceF3, kReplaceCash,
       prepared.sourceFingerprint(), prepared.requestFingerprint()});
  EXPECT_EQ(repositoryOutcome([&] { w.printSource(); }),
            QStringLiteral("PosStateError: A committed original replacement is required"));
}

TEST(OriginalInvoiceReplacement, ReadsASaleWithoutACommandAndRefusesAnImportedOne) {
  ReplaceWorld w;
  const OriginalInvoiceReplacementIssuance open = w.issuance();
  EXPECT_FALSE(open.commandKey());
  EXPECT_FALSE(open.prepared());
  EXPECT_EQ(open.orderNumber(), QStringLiteral("O-1"));
  EXPECT_EQ(open.originalFiscalOperationKey(), kReplaceF2);
  EXPECT_EQ(open.currency(), QStringLiteral("EUR"));
  w.f.acceptCash();
  EXPECT_EQ(w.refused([&] { w.issuance(); }),
            QStringLiteral("PosStateError: Imported F2 requires the server replacement workflow"));
  // An uploaded F2 cannot be replaced here either.
  EXPECT_EQ(w.refused([&] { w.prepare(); }), kNotThisIssuer);
}

// Every refusal of the source check, each in its own world, writing nothing.
TEST(OriginalInvoiceReplacement, RefusesASaleThatMayNotBeReplacedWithItsText) {
  struct Case {
    const char* name;
    ReplacementSale sale;
    TestFunction<void(ReplaceWorld&)> change;
    QString expected;
  };
  const auto sql = [](const char* statement) {
    return [statement](ReplaceWorld& w) { w.f.world().sql(QString::fromLatin1(statement)); };
  };
  const std::vector<Case> cases = {
      {"a bill refunded in part", ReplacementSale::pickedUp,
       sql("UPDATE pos_business_bills SET refunded_minor = 1"), kNotThisIssuer},
      {"a bill of another total", ReplacementSale::pickedUp,
       sql("UPDATE pos_business_bills SET total_minor = total_minor + 1"), kNotThisIssuer},
      {"a bill in another currency", ReplacementSale::pickedUp,
       sql("UPDATE pos_business_bills SET currency = 'USD'"), kNotThisIssuer},
      {"an F2 of another issuer", ReplacementSale::pickedUp,
       [](ReplaceWorld& w) {
         w.editSnapshot(kReplaceF2, [](Json& s) {
           s["document"]["issuer_legal_name_snapshot"] = "Otro Restaurante SL";
         });
       },
       kNotThisIssuer},
      {"a second payment of the bill", ReplacementSale::pickedUp,
       sql("INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, "
           "shift_no, staff_no, fiscal_operation_key, request_fingerprint, currency, "
           "amount_minor, tip_minor, tendered_minor, change_minor, occurred_at_millis) SELECT "
           "scope_key, 'P-2', order_no, bill_no, shift_no, staff_no, 'F-2', request_fingerprint, "
           "currency, amount_minor, tip_minor, tendered_minor, change_minor, occurred_at_millis "
           "FROM pos_business_payments"),
       kSplit},
      {"a refund row of the payment", ReplacementSale::pickedUp,
       sql("INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
           "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, "
           "order_no, bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
           "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
           "occurred_at_millis) SELECT scope_key, 'R-1', 'op-refund-R-1', payment_no, "
           "'op-pay-P-1', 'other', 'F-R', order_no, bill_no, shift_no, shift_no, staff_no, "
           "'EUR', 1, 1, 0, 'x', '{}', request_fingerprint, occurred_at_millis FROM "
           "pos_business_payments"),
       kSplit},
      {"a refund row of the F2 under another payment", ReplacementSale::pickedUp,
       sql("INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
           "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, "
           "order_no, bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
           "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
           "occurred_at_millis) SELECT scope_key, 'R-9', 'op-refund-R-9', 'P-9', 'op-pay-P-9', "
           "fiscal_operation_key, 'F-R', 'O-9', 'B-9', shift_no, shift_no, staff_no, 'EUR', 1, "
           "1, 0, 'x', '{}', request_fingerprint, occurred_at_millis FROM "
           "pos_business_payments"),
       kSplit},
      {"a cancellation of the F2", ReplacementSale::pickedUp,
       [](ReplaceWorld& w) {
         w.cancellation("json_object('document_number_text', invoice_number)");
       },
       QStringLiteral("PosStateError: Cancelled original invoice cannot be replaced")},
      {"a cancellation record without its cancellation", ReplacementSale::pickedUp,
       [](ReplaceWorld& w) { w.cancellation("NULL"); },
       QStringLiteral("PosStateError: Original cancellation history requires recovery")},
      {"a refund act of the payment in the journal", ReplacementSale::pickedUp,
       [](ReplaceWorld& w) {
         w.f.append(JournalAppend("refund.cash", "op-refund-R-1", Json{{"payment_no", "P-1"}}));
       },
       QStringLiteral("PosStateError: Original refund history prevents a new replacement")},
      {"an order never made ready",
       ReplacementSale::neverReady,
       {},
       QStringLiteral("PosStateError: Actual ready and pickup facts are required")},
      {"an order picked up after its payment",
       ReplacementSale::pickedUpAfterPayment,
       {},
       QStringLiteral("PosStateError: Original fulfillment is not bound to this cash invoice")},
      // The journal's length alone refuses nothing: its bodies are walked, and these are not
      // as written.
      {"a journal of 10001 acts", ReplacementSale::pickedUp,
       [](ReplaceWorld& w) {
         const QString scopeKey = w.f.scope().scopeKey();
         const qint64 from = w.f.world().installationRow().lastBusinessOperationSequence + 1;
         auto work = [scopeKey, from](PosSqlConnection& c) {
           for (qint64 sequence = from; sequence <= 10001; ++sequence) {
             c.execute(QStringLiteral("INSERT INTO pos_business_operations (scope_key, "
                                      "operation_key, operation_sequence, operation_type, "
                                      "staff_no, request_fingerprint, payload_json, "
                                      "occurred_at_millis) VALUES (?, ?, ?, 'order.ready', "
                                      "'S001', ?, '{}', 1735689600000)"),
                       {scopeKey, QStringLiteral("filler-") + QString::number(sequence), sequence,
                        QString(64, u'e')});
           }
           c.execute(
               QStringLiteral("UPDATE pos_fiscal_installations SET "
                              "last_business_operation_sequence = 10001, "
                              "last_business_operation_key = 'filler-10001'"));
         };
         awaitTask(w.f.world().database->writeTransaction(work));
       },
       QStringLiteral(
           "PosStateError: Original business prefix has a missing or altered operation")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceWorld w(c.sale);
    if (c.change) c.change(w);
    EXPECT_EQ(w.refused([&] { w.prepare(); }), c.expected);
  }
}

// The bill's payments, the refunds of the payment or its F2, the scope's cancellations and the
// order's changes in the journal are found through their own indices, never by reading every
// row of the scope: another sale's refund and another invoice's cancellation refuse nothing.
TEST(OriginalInvoiceReplacement, FindsTheSourcesPaymentsRefundsAndCancellationsByIndex) {
  ReplaceWorld w;
  w.f.world().sql(QStringLiteral(
      "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
      "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, order_no, "
      "bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
      "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
      "occurred_at_millis) SELECT scope_key, 'R-9', 'op-refund-R-9', 'P-9', 'op-pay-P-9', "
      "'F-9', 'F-R', 'O-9', 'B-9', shift_no, shift_no, staff_no, 'EUR', 1, 1, 0, 'x', '{}', "
      "request_fingerprint, occurred_at_millis FROM pos_business_payments"));
  w.cancellation("json_object('document_number_text', 'F2-OTHER-1')");
  SqlStatementWatch watch(*w.f.world().database);
  w.prepare();
  const struct {
    const char* table;
    const char* index;
  } lookups[] = {{"pos_business_payments", "idx_pos_business_payment_bill"},
                 {"pos_business_refunds", "idx_pos_business_refund_original"},
                 {"pos_fiscal_records", "idx_pos_fiscal_record_kind"},
                 {"pos_business_operations", "idx_pos_business_operation_type"}};
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.table);
    EXPECT_TRUE(lookedUpThrough(watch.plansOn(QLatin1String(lookup.table)),
                                QLatin1String(lookup.table), QLatin1String(lookup.index)));
  }
}

TEST(OriginalInvoiceReplacement, RefusesAReplacedOrRefundedSaleAtIssueToo) {
  ReplaceWorld w;
  w.prepare();
  w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET refunded_minor = 1"));
  EXPECT_EQ(w.refused([&] { w.issue(); }), kNotThisIssuer);
  w.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET refunded_minor = 0"));
  // A changed F2 no longer matches the frozen command.
  w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET content_fingerprint = ? WHERE "
                                 "operation_key = ?"),
                  {QString(64, u'0'), kReplaceF2});
  EXPECT_EQ(w.refused([&] { w.issue(); }),
            QStringLiteral("PosStateError: Prepared replacement no longer matches its source"));
}

// The prefix check on its own: the journal's head, each body as written, the budget of each
// type's body.
TEST(OriginalInvoiceReplacement, ProvesTheWholeJournalPrefixWithEachTypesBudget) {
  {
    SCOPED_TRACE("a final settlement's body above 98304 bytes");
    ReplaceWorld w;
    w.f.append(JournalAppend("payment.cash", "op-final-P-9",
                             Json{{"collection_kind", "final_consumption"},
                                  {"payment_no", "P-9"},
                                  {"note", std::string(120000, 'x')}}));
    EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }), kReplaceOk);
  }
  {
    SCOPED_TRACE("another body above 98304 bytes");
    ReplaceWorld w;
    // As no writer would write it: a ready step's body grown past its type's budget.
    w.f.append(JournalAppend("order.ready", "op-note", Json{{"note", ""}}));
    Json body = readFiscalJson(w.f.row(QStringLiteral("op-note")).payloadJson);
    body["facts"]["note"] = std::string(120000, 'x');
    w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET payload_json = ? WHERE "
                                   "operation_key = 'op-note'"),
                    {fiscalCanonicalJson(body, 1 << 20)});
    EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }),
              QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));
  }
  const QString altered =
      QStringLiteral("PosStateError: Original business prefix has a missing or altered operation");
  {
    SCOPED_TRACE("a body not as written");
    ReplaceWorld w;
    w.f.rewritePayload(QStringLiteral("op-open-S-1"), QStringLiteral("{"), QStringLiteral("{ "));
    EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }), altered);
  }
  {
    SCOPED_TRACE("a body naming another previous operation");
    ReplaceWorld w;
    w.f.rewritePayload(QStringLiteral("op-ready-O-1"),
                       QStringLiteral("\"previous_operation_key\":\"op-create-O-1\""),
                       QStringLiteral("\"previous_operation_key\":\"op-create-O-2\""));
    EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }), altered);
  }
  {
    SCOPED_TRACE("a journal longer than its head");
    ReplaceWorld w;
    pos::bench::fillBusinessJournal(w.f, 40);
    w.f.world().sql(QStringLiteral(
        "UPDATE pos_fiscal_installations SET last_business_operation_sequence = 39"));
    EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }),
              QStringLiteral("PosStateError: Complete original business prefix requires recovery"));
  }
  {
    SCOPED_TRACE("a head that disagrees");
    ReplaceWorld w;
    w.f.world().sql(
        QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_key = 'x'"));
    EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }),
              QStringLiteral("PosStateError: Complete original business prefix requires recovery"));
  }
}

// The file's path, for a second connection that writes beside the terminal's.
QString replacementFilePath(ReplaceWorld& w) {
  return awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
}

// A busy terminal's history: the bodies as the writer writes them come to more than the byte
// budget of one walk long before a year is out, and its sales stay replaceable.
TEST(OriginalInvoiceReplacement, ReplacesASaleWhoseJournalOutgrowsOneWalksBudget) {
  ReplaceWorld w;
  pos::bench::fillBusinessJournal(w.f, 3600);
  const qint64 bytes = std::get<qint64>(
      w.f.world()
          .select(QStringLiteral("SELECT sum(length(CAST(payload_json AS BLOB))) FROM "
                                 "pos_business_operations"))
          .front()
          .at(0));
  ASSERT_GT(bytes, 8388608);
  EXPECT_FALSE(w.prepare().issued());
  EXPECT_EQ(w.issue().operationKey, kReplaceF3);
  EXPECT_TRUE(w.command()->issued());
}

// The first walk of the journal, by an act or by a start's early walk in pages.
struct FirstPrefixWalk {
  const char* name;
  void (*walk)(ReplaceWorld&);
};
const FirstPrefixWalk kFirstPrefixWalks[] = {
    {"walked by an act", [](ReplaceWorld& w) { w.prefix(); }},
    {"walked early in pages", [](ReplaceWorld& w) { w.walkEarly(); }},
};

// A walk of the journal is kept with the connection and the next one reads only the rows added
// since; a change the connection cannot vouch for sends it over every row again, and what it
// finds is refused with the same text wherever it lies.
TEST(OriginalInvoiceReplacement, KeepsTheWalkedPrefixUntilItIsInDoubt) {
  const QString altered =
      QStringLiteral("PosStateError: Original business prefix has a missing or altered operation");
  const QString refunded =
      QStringLiteral("PosStateError: Original refund history prevents a new replacement");
  // A body rewritten in place: the same JSON, no longer as the writer wrote it.
  const auto tamper = [](PosSqlConnection& c, const QString& key) {
    c.execute(QStringLiteral("UPDATE pos_business_operations SET payload_json = replace("
                             "payload_json, '\"facts\":{', '\"facts\":{ ') WHERE "
                             "operation_key = ?"),
              {key});
  };
  struct Case {
    const char* name;
    TestFunction<void(ReplaceWorld&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"rows appended since", [](ReplaceWorld& w) { pos::bench::fillBusinessJournal(w.f, 60); },
       kReplaceOk},
      {"a status written since",
       [](ReplaceWorld& w) {
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET status = 'ingested', "
                            "final_receipt_json = '{}' WHERE operation_key = "
                            "'fill-20'"));
       },
       kReplaceOk},
      {"a kept row rewritten by this connection",
       [&](ReplaceWorld& w) {
         auto work = [&](PosSqlConnection& c) { tamper(c, QStringLiteral("fill-20")); };
         awaitTask(w.f.world().database->writeTransaction(work));
       },
       altered},
      {"a kept row rewritten by another connection",
       [&](ReplaceWorld& w) {
         PosSqlConnection other(replacementFilePath(w));
         tamper(other, QStringLiteral("fill-20"));
       },
       altered},
      {"a row added since, not as written",
       [&](ReplaceWorld& w) {
         pos::bench::fillBusinessJournal(w.f, 60);
         auto work = [&](PosSqlConnection& c) { tamper(c, QStringLiteral("fill-50")); };
         awaitTask(w.f.world().database->writeTransaction(work));
       },
       altered},
      {"a kept row deleted by this connection",
       [](ReplaceWorld& w) {
         w.f.world().sql(
             QStringLiteral("DELETE FROM pos_business_operations WHERE operation_key = 'fill-39'"));
         w.f.world().sql(
             QStringLiteral("UPDATE pos_business_operations SET operation_sequence = "
                            "39 WHERE operation_key = 'fill-40'"));
         w.f.world().sql(QStringLiteral(
             "UPDATE pos_fiscal_installations SET last_business_operation_sequence = 39"));
       },
       altered},
      {"a refund of the payment in the kept rows",
       [](ReplaceWorld& w) {
         w.f.append(JournalAppend("refund.cash", "op-refund-R-1", Json{{"payment_no", "P-1"}}));
         w.prefix(QStringLiteral("P-2"));
       },
       refunded},
      {"a refund of the payment walked early",
       [](ReplaceWorld& w) {
         w.f.append(JournalAppend("refund.cash", "op-refund-R-1", Json{{"payment_no", "P-1"}}));
         pos::bench::fillBusinessJournal(w.f, 60);
         w.walkEarly();
       },
       refunded},
      {"a row not as written, walked early",
       [&](ReplaceWorld& w) {
         pos::bench::fillBusinessJournal(w.f, 60);
         PosSqlConnection other(replacementFilePath(w));
         tamper(other, QStringLiteral("fill-50"));
         w.walkEarly();
       },
       altered},
  };
  for (const FirstPrefixWalk& first : kFirstPrefixWalks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(first.name) + ", " + c.name);
      ReplaceWorld w;
      pos::bench::fillBusinessJournal(w.f, 40);
      first.walk(w);
      c.change(w);
      EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }), c.expected);
      // Found again when asked again: a refused walk keeps nothing.
      EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }), c.expected);
    }
  }
}

// A change the connection's own watch does not see is missed by the walk of the added rows
// alone, and found as soon as another connection's commit puts the kept walk in doubt.
TEST(OriginalInvoiceReplacement, WalksWholeAfterAnotherConnectionCommits) {
  const QString altered =
      QStringLiteral("PosStateError: Original business prefix has a missing or altered operation");
  for (const FirstPrefixWalk& first : kFirstPrefixWalks) {
    SCOPED_TRACE(first.name);
    ReplaceWorld w;
    pos::bench::fillBusinessJournal(w.f, 40);
    first.walk(w);
    auto unseen = [](PosSqlConnection& c) {
      c.execute(QStringLiteral("DROP TRIGGER temp.pos_fiscal_kept_replacement_prefix_updated"));
      c.execute(
          QStringLiteral("UPDATE pos_business_operations SET payload_json = payload_json || "
                         "' ' WHERE operation_key = 'fill-20'"));
    };
    awaitTask(w.f.world().database->writeTransaction(unseen));
    EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }), kReplaceOk);
    {
      PosSqlConnection other(replacementFilePath(w));
      // A column the walk does not read: the commit alone puts the kept walk in doubt.
      other.execute(
          QStringLiteral("UPDATE pos_business_operations SET network_request_json = '{}' "
                         "WHERE operation_key = 'fill-30'"));
    }
    EXPECT_EQ(repositoryOutcome([&] { w.prefix(); }), altered);
  }
}

// One stored row edited per step of the proof, read through the command read.
TEST(OriginalInvoiceReplacement, ProvesAnIssuedReplacementAgainstEveryStoredPart) {
  struct Case {
    const char* name;
    TestFunction<void(ReplaceWorld&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"as issued", {}, kReplaceOk},
      {"the relation",
       [](ReplaceWorld& w) {
         w.f.world().sql(
             QStringLiteral("UPDATE pos_fiscal_replacements SET source_fingerprint = ?"),
             {QString(64, u'f')});
       },
       QStringLiteral("PosStateError: Original invoice replacement relation changed")},
      {"the act's facts",
       [](ReplaceWorld& w) {
         w.f.rewritePayload(kReplaceCommand, QStringLiteral("\"replacement_staff_no\":\"S001\""),
                            QStringLiteral("\"replacement_staff_no\":\"S009\""));
       },
       QStringLiteral("PosStateError: Original issued replacement proof changed")},
      {"the F2",
       [](ReplaceWorld& w) {
         w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET content_fingerprint = ? "
                                        "WHERE operation_key = ?"),
                         {QString(64, u'0'), kReplaceF2});
       },
       QStringLiteral("PosStateError: Original replacement F2 was changed")},
      {"the F3's grant",
       [](ReplaceWorld& w) {
         w.editSnapshot(kReplaceF3, [](Json& s) {
           s["offline_authorization_fingerprint"] = std::string(64, 'b');
         });
       },
       QStringLiteral("PosStateError: Issued replacement is not bound to its original issuance "
                      "grant")},
      {"the F3's money",
       [](ReplaceWorld& w) {
         w.editSnapshot(kReplaceF3, [](Json& s) {
           s["document"]["total_minor"] = s["document"]["total_minor"].get<qint64>() + 1;
         });
       },
       QStringLiteral("PosStateError: Original replacement no longer matches its frozen plan")},
      {"a second replaced document",
       [](ReplaceWorld& w) {
         w.editSnapshot(kReplaceF3, [](Json& s) {
           s["document"]["replaced_documents"].push_back(s["document"]["replaced_documents"][0]);
         });
       },
       QStringLiteral("PosStateError: Original replacement no longer matches its frozen plan")},
      {"the F3's issue-time keys",
       [](ReplaceWorld& w) {
         w.editSnapshot(kReplaceF3, [](Json& s) { s["document"]["document_number_text"] = "Z/9"; });
       },
       kReplaceOk},
      {"the F3's source",
       [](ReplaceWorld& w) {
         w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET source_fact_reference = "
                                        "'replace-other' WHERE operation_key = ?"),
                         {kReplaceF3});
       },
       QStringLiteral("PosStateError: Original issued replacement changed fiscal facts")},
      {"the F3's rows",
       [](ReplaceWorld& w) {
         w.editSnapshot(kReplaceF3,
                        [](Json& s) { s["invoice_snapshot"]["lines"].push_back(Json()); });
       },
       QStringLiteral("PosStateError: Original issued replacement changed fiscal facts")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceWorld w;
    w.prepare();
    w.issue();
    if (c.change) c.change(w);
    EXPECT_EQ(w.refused([&] { w.command(); }), c.expected);
    EXPECT_EQ(w.refused([&] { w.issue(); }), c.expected);
  }
}

TEST(OriginalInvoiceReplacement, TiesTheIssuanceReadToItsRelation) {
  {
    SCOPED_TRACE("relation missing");
    ReplaceWorld w;
    w.prepare();
    w.issue();
    w.f.world().sql(QStringLiteral("DELETE FROM pos_fiscal_replacements"));
    EXPECT_EQ(w.refused([&] { w.issuance(); }),
              QStringLiteral("PosStateError: Saved original replacement source changed"));
  }
  {
    SCOPED_TRACE("relation naming another command");
    ReplaceWorld w;
    w.prepare();
    w.issue();
    w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_replacements SET command_key = 'other'"));
    EXPECT_EQ(w.refused([&] { w.issuance(); }),
              QStringLiteral("PosStateError: Original replacement relation changed"));
    EXPECT_EQ(w.refused([&] { w.printSource(); }),
              QStringLiteral("PosStateError: A committed original replacement is required"));
  }
}

// The delivery check the source check asks: for this payment, and the product's answer.
TEST(OriginalInvoiceReplacement, AsksTheCashDeliveriesOfItsPaymentOnly) {
  ReplaceWorld w;
  auto scripted = std::make_shared<JournalFixtureReaders>();
  scripted->cashDeliveriesResolved = [] {};
  LocalBusinessRepository frame = w.f.business(scripted);
  awaitTask(frame.invoiceReplacement().prepareInvoiceReplacement(
      w.f.scope(), kReplaceCash, kReplaceCommand, replacementSaleRecipient(), kReplaceF3));
  ASSERT_TRUE(scripted->cashDeliveryOptions);
  EXPECT_EQ(scripted->cashDeliveryOptions->paymentNo, QStringLiteral("P-1"));
  EXPECT_FALSE(scripted->cashDeliveryOptions->shiftNo);
  EXPECT_FALSE(scripted->cashDeliveryOptions->allowReleasedLegacyHistory);

  LocalBusinessRepository product = w.f.business(productOriginalBusinessReaders());
  const auto ask = [&](OriginalCashDeliveryOptions options) {
    return repositoryOutcome([&] {
      awaitTask(
          product.readers().requireCashDeliveriesResolved(product, w.f.scope(), options, nullptr));
    });
  };
  OriginalCashDeliveryOptions payment;
  payment.paymentNo = QStringLiteral("P-1");
  EXPECT_EQ(ask(payment), kReplaceOk);
  OriginalCashDeliveryOptions shift;
  shift.shiftNo = QStringLiteral("S-1");
  EXPECT_EQ(ask(shift), kReplaceOk);
  w.f.world().sql(QStringLiteral(
      "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
      "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, order_no, "
      "bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
      "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
      "occurred_at_millis) SELECT scope_key, 'R-1', 'op-refund-R-1', payment_no, 'op-pay-P-1', "
      "fiscal_operation_key, 'F-R', order_no, bill_no, shift_no, shift_no, staff_no, 'EUR', 1, "
      "1, 0, 'x', '{}', request_fingerprint, occurred_at_millis FROM pos_business_payments"));
  // A refund row without its journal row cannot be proven.
  EXPECT_EQ(ask(payment), QStringLiteral("PosStateError: Exact local business row required"));
}

// The seal's reconciliation over the product's source readers reaches the issued F3 through
// its print source read.
TEST(OriginalInvoiceReplacement, ASealReconcilesAnIssuedReplacementThroughTheProductsReaders) {
  struct Case {
    const char* name;
    const char* statement;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"as issued", "", kReplaceOk},
      {"a relation of another source",
       "UPDATE pos_fiscal_replacements SET source_fingerprint = "
       "'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff'",
       QStringLiteral("PosStateError: Original invoice replacement relation changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceWorld w;
    w.prepare();
    w.issue();
    if (*c.statement) w.f.world().sql(QString::fromLatin1(c.statement));
    std::unique_ptr<SqlLocalFiscalRepository> sealing = w.f.sealingRepository();
    EXPECT_EQ(w.refused([&] {
      awaitTask(
          SqlLocalFiscalSourceReconciliationAccess::reconcile(*sealing, w.f.scope(), nullptr));
    }),
              c.expected);
  }
}

}  // namespace
}  // namespace pos::test
