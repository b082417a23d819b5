// The cancellation of a cash invoice, over a real file with the fiscal core double: a sale the
// terminal's own acts made, a "fiscal.cancel" row and its cancel record written as a writer
// leaves them, the proof that they agree, and the request that hands the cancellation to the
// service with the proof of its capture and of the service's final receipt.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "apps/pos/shared/business/data/cancellation/original_cash_invoice_cancellation.h"
#include "apps/pos/shared/business/data/cancellation/original_invoice_cancellation_synchronization.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The service knows a cancellation by an opaque key.
const QString kCancelRow = QStringLiteral("01JAQZ0000000000000000CP01");
// The key of the fiscal record, not of the journal row. The two point at each other: the row's
// command names this key as cancellation_fiscal_operation_key, and the record's
// source_fact_reference names kCancelRow. Swapping them anywhere breaks the link that the read
// proves.
const QString kCancelRecord = QStringLiteral("01JAQZ0000000000000000CN01");
// Must differ from kOriginalUploadNo, the number the invoice's own upload carries. The last test
// stores the cancel record under the invoice's number on purpose and expects a refusal.
const std::string kCancelUploadNo = "01J000000000000000000AP3D0";
// This text has no exception name in front, so a case that has to wait cannot be taken for one
// that was refused with a PosStateError.
const QString kCancelPending = QStringLiteral("pending: original cancellation");

// Builds the full text of a refusal with its exception name, so a comparison checks the type and
// the wording together. Cases that expect a PosFormatError spell out the whole text instead.
QString cancelRefusal(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// Turns a call into one comparable text. A pending dependency is caught here and told apart by its
// kind: the cancellation's own kind gives kCancelPending, and another kind gives a text that no
// case expects, so a wait for the wrong thing fails the test.
QString cancelOutcome(const TestFunction<void()>& call) {
  try {
    return repositoryOutcome(call);
  } catch (const POSOriginalDependencyPending& pending) {
    return pending.kind() == POSOriginalDependencyPending::Kind::
                                 OriginalInvoiceCancellationDependenciesPending
               ? kCancelPending
               : QStringLiteral("another pending kind");
  }
}

// The same instant as `text` with digits below the millisecond (`micros` "456"), or another
// millisecond of the same second.
QString spelledInstant(const QString& text, const char* micros, bool otherMillisecond = false) {
  // The letter T and "HH:MM:SS" take nine characters, so this is the position just after the
  // seconds. In "2025-03-01T10:05:00.123Z" the T is at 10 and the result is 19, the decimal point.
  // The text must contain a T, or the index starts from -1.
  const qsizetype seconds = text.indexOf(QLatin1Char('T')) + 9;
  qsizetype end = seconds;
  QString fraction;
  if (end < text.size() && text.at(end) == QLatin1Char('.')) {
    ++end;
    while (end < text.size() && text.at(end).isDigit()) fraction += text.at(end++);
  }
  // Brings the fraction to exactly three digits: none becomes "000", "5" becomes "500" and
  // "123456" becomes "123". Digits below the millisecond are dropped here, so that `micros` can
  // take their place.
  fraction = (fraction + QStringLiteral("000")).left(3);
  // Moves to a neighbouring millisecond without leaving the second: 7 becomes "008", while 999
  // goes down to 998, because 1000 would need a fourth digit and mean the next second. The padding
  // to three digits keeps 8 from being read as 800 milliseconds.
  if (otherMillisecond) {
    const int millis = fraction.toInt();
    fraction = QStringLiteral("%1").arg(millis == 999 ? 998 : millis + 1, 3, 10, QLatin1Char('0'));
  }
  // Whatever followed the old fraction, such as the Z, is kept. With micros "456",
  // "2025-03-01T10:05:00Z" becomes "2025-03-01T10:05:00.000456Z".
  return text.left(seconds) + QLatin1Char('.') + fraction + QString::fromLatin1(micros) +
         text.mid(end);
}

// Adds two separate rights to those of the sale: "cancel" among the fiscal capabilities and
// "fiscal.cancel" among the business ones. RequiresTheSignedCancelCapability grants the second
// without the first and is refused, so both lines are needed.
void cancellationGrant(FiscalTestGrant& grant) {
  replacementSaleGrant(grant);
  grant.capabilities.push_back("cancel");
  grant.businessCapabilities.push_back("fiscal.cancel");
}

// How the row and its cancel record are written; each edit runs after the fingerprints.
struct CancelShape {
  // With 1 the cancel record follows the invoice directly and its predecessor fields are compared
  // with the invoice. With 2 a sequence number lies between them, and the same wrong predecessor
  // fields are accepted.
  qint64 sequenceGap = 1;                  // the cancel record's sequence after the invoice's
  // Runs while the row is being appended, so the change lands in the stored payload. The source
  // fingerprint was computed before that: setting bill_no to "B-2" leaves "B-1" in
  // source_verification, and that disagreement is what the read must notice.
  TestFunction<void(Json&)> facts;         // the row's facts
  TestFunction<void(Json&)> cancellation;  // the record's cancellation object
  // Sees the keys of `columns` in write(), including the finished snapshot. The sequence must stay
  // an integer and the other columns strings, since write() reads them back with those types and a
  // wrong one throws there.
  TestFunction<void(Json&)> record;        // the record's columns
};

// Holds one journal with a cash sale, its invoice and a cancellation, and offers the reads under
// test. Each reading method opens a repository of its own over the fixture, so a result comes from
// what is stored and not from an earlier call's state.
struct CancelWorld {
  BusinessJournalFixture f;

  // The sale P-1 accepted by the service (`accepted`) and its cancellation.
  explicit CancelWorld(bool accepted = true, const CancelShape& shape = {},
                       const TestFunction<void(FiscalTestGrant&)>& grant = cancellationGrant)
      : f(grant) {
    // The order matters: write() takes its values from the sale's cash row and invoice record, so
    // the sale comes first, and the cancel record must exist before its storage receipt can be
    // attached. With `accepted` false the terminal's local records stand alone, which is enough
    // for read() but makes build() wait.
    makeReplacementSale(f);
    if (accepted) f.acceptSale(BusinessJournalFixture::saleBinding());
    write(shape);
    if (accepted) f.storeOriginal(kCancelRecord, kCancelUploadNo);
  }
  // The key must belong to a stored record, because front() on an empty result is undefined
  // behaviour. It serves both the invoice and the cancel record, so in the constructor it can be
  // asked for the latter after write() has run.
  POSFiscalRecord record(const QString& key) {
    return f.rowsOf<POSFiscalRecord>(QStringLiteral("WHERE operation_key = ?"), {key}).front();
  }
  // The thirteen facts of the cancelled sale and invoice.
  Json verification() {
    // The amount comes from the stored payment, and the invoice values below from its stored
    // record, so the facts stay right if the sale helper changes its figures. The payment, order
    // and bill numbers are fixed and must match that helper.
    const POSBusinessPayment payment =
        f.rowsOf<POSBusinessPayment>(QStringLiteral("WHERE payment_no = 'P-1'")).front();
    const POSFiscalRecord invoice = record(kReplacementSaleF2);
    return Json{{"version", 1},
                {"original_cash_operation_key", fiscalUtf8(kReplacementSaleCash)},
                {"original_fiscal_operation_key", fiscalUtf8(kReplacementSaleF2)},
                {"payment_no", "P-1"},
                {"order_no", "O-1"},
                {"bill_no", "B-1"},
                {"currency", "EUR"},
                {"amount_minor", payment.amountMinor},
                {"original_invoice_number", fiscalUtf8(invoice.invoiceNumber)},
                {"original_invoice_issued_at", fiscalUtf8(invoice.invoiceIssuedAt)},
                {"original_invoice_issued_date", fiscalUtf8(invoice.issuedDate)},
                {"source_record_hash", fiscalUtf8(invoice.recordHash)},
                {"source_content_fingerprint", fiscalUtf8(invoice.contentFingerprint)}};
  }
  // Writes in the order of dependence: the source facts, the command with their fingerprint, the
  // journal row, and last the cancel record, whose snapshot repeats the authorization and the time
  // of that row. The edits of `shape` come in between and do not refresh what was derived earlier.
  void write(const CancelShape& shape) {
    const POSFiscalRecord invoice = record(kReplacementSaleF2);
    const Json source = verification();
    // The fingerprint is the SHA-256 of the canonical text of `source`, and the same object is
    // stored below as source_verification. Building the two from different objects would leave a
    // row whose facts do not match their own fingerprint.
    const QString sourceText = fiscalCanonicalJson(source);
    const Json command{{"version", 1},
                       {"original_cash_operation_key", fiscalUtf8(kReplacementSaleCash)},
                       {"original_fiscal_operation_key", fiscalUtf8(kReplacementSaleF2)},
                       {"cancellation_fiscal_operation_key", fiscalUtf8(kCancelRecord)},
                       {"purpose", "invoice_should_not_have_been_issued"},
                       {"original_delivery_status", "not_delivered"},
                       {"rectification_required", false},
                       {"reason", "Wrong customer"},
                       {"source_record_hash", fiscalUtf8(invoice.recordHash)},
                       {"source_content_fingerprint", fiscalUtf8(invoice.contentFingerprint)},
                       {"source_fingerprint",
                        QCryptographicHash::hash(sourceText.toUtf8(), QCryptographicHash::Sha256)
                            .toHex()
                            .toStdString()}};
    // The facts have exactly these five members. The read refuses a sixth, as the case with an
    // added "note" shows, so a new member here has to be matched by the reader.
    JournalAppend append("fiscal.cancel", kCancelRow.toStdString(),
                         Json{{"command", command},
                              {"payment_no", "P-1"},
                              {"order_no", "O-1"},
                              {"bill_no", "B-1"},
                              {"source_verification", source}});
    // One second after the sale, so that the cancellation does not precede what it cancels. The
    // record's generated_at is derived from this same value.
    append.occurredAtMillis = f.row(kReplacementSaleCash).occurredAtMillis + 1000;
    // The edit is hooked in only when there is one, since calling an empty function would fail. It
    // gets the facts alone and not the whole body, so the authorization around them stays as the
    // fixture writes it.
    if (shape.facts) {
      append.body = [&shape](Json& body) { shape.facts(body["facts"]); };
    }
    const POSBusinessOperation row = f.append(append);

    // Read back from the stored row, because the append puts the authorization and its fingerprint
    // around the facts given above. The record's snapshot has to carry the same two values as the
    // row.
    const Json body = readFiscalJson(row.payloadJson);
    // The issuer's tax identifier and legal name are taken from the invoice's own snapshot, so the
    // cancel record names the issuer as the invoice did. The case with "Other SL" changes one of
    // them and is refused.
    const Json document = readFiscalJson(invoice.snapshotJson).at("document");
    // The document_ keys name the cancelled invoice and the previous_ keys name the record before
    // this one in the chain. Here both are the same invoice, as the cancel record follows it
    // directly. The instant is given in microseconds, so the row's milliseconds are multiplied by
    // 1000.
    Json cancellation{
        {"document_number_text", fiscalUtf8(invoice.invoiceNumber)},
        {"document_issued_at", fiscalUtf8(invoice.invoiceIssuedAt)},
        {"document_issued_date_snapshot", fiscalUtf8(invoice.issuedDate)},
        {"issuer_tax_identifier", document.at("issuer_tax_identifier_snapshot")},
        {"issuer_legal_name", document.at("issuer_legal_name_snapshot")},
        {"generated_at",
         fiscalUtf8(*fiscalRequestInstantText(FiscalInstant::utc(row.occurredAtMillis * 1000)))},
        {"previous_document_number", fiscalUtf8(invoice.invoiceNumber)},
        {"previous_issuer_tax_id", fiscalUtf8(f.scope().issuerTaxIdentifier())},
        {"previous_document_issued_at", fiscalUtf8(invoice.invoiceIssuedAt)},
        {"previous_document_issued_date_snapshot", fiscalUtf8(invoice.issuedDate)}};
    // Has to run before `columns` copies the object into the snapshot; a change made after that
    // would not reach the stored record.
    if (shape.cancellation) shape.cancellation(cancellation);
    // The chain link is the invoice's record hash together with a sequence above the invoice's. If
    // the invoice has sequence 2, a gap of 1 writes 3 and a gap of 2 writes 4, with the same
    // previous_hash in both unless an edit replaces it.
    Json columns{{"record_sequence", invoice.recordSequence + shape.sequenceGap},
                 {"invoice_number", fiscalUtf8(invoice.invoiceNumber)},
                 {"issued_date", fiscalUtf8(invoice.issuedDate)},
                 {"invoice_issued_at", fiscalUtf8(invoice.invoiceIssuedAt)},
                 {"previous_hash", fiscalUtf8(invoice.recordHash)},
                 {"snapshot",
                  {{"offline_authorization", body.at("offline_authorization")},
                   {"offline_authorization_fingerprint", body.at("authorization_fingerprint")},
                   {"cancellation", cancellation}}}};
    if (shape.record) shape.record(columns);
    // The initializer is positional, so the order of the values has to follow the fields of the
    // struct. Nearly everything comes from `columns` and not from `invoice`, otherwise the edits
    // in shape.record would be lost.
    insertSaleCancelRecord(
        f, {invoice.installationNo, kCancelRecord, f.scope().scopeKey(),
            columns.at("record_sequence").get<qint64>(), kCancelRow,
            textOf(columns.at("invoice_number")), textOf(columns.at("issued_date")),
            textOf(columns.at("invoice_issued_at")),
            fiscalCanonicalJson(columns.at("snapshot"), 1 << 20), QString(64, QLatin1Char('C')),
            textOf(columns.at("previous_hash"))});
  }
  // get_ref throws when the value is not a string, so an edit that leaves a number or null in a
  // text column fails loudly instead of storing an odd text.
  static QString textOf(const Json& value) {
    return fiscalText(value.get_ref<const std::string&>());
  }
  // Starts from the journal row's key and returns the fiscal cancel record that the row names,
  // after the checks that the refusal cases below go through one by one.
  POSFiscalRecord read() {
    LocalBusinessRepository frame = f.business();
    return awaitTask(
        frame.cashInvoiceCancellation().readOriginalCashInvoiceCancellation(f.scope(), kCancelRow));
  }
  // Restaurant 11 and terminal 22 are the pairing under which the sale was accepted. A capture
  // with restaurant 12 is refused below, so other defaults would break the tests that expect a
  // request.
  OriginalInvoiceCancellationSyncCommand build(qint64 restaurantId = 11,
                                               const QString& version = QStringLiteral("1.0.0")) {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.invoiceCancellationSynchronization().originalCancellationSyncCommand(
        f.scope(), f.row(kCancelRow), restaurantId, 22, version));
  }
  // Gives no value while the row has no captured request. Once there is one, the request is
  // rebuilt from the records and compared, so the call can throw as well as return.
  std::optional<OriginalInvoiceCancellationSyncCommand> readSync() {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.invoiceCancellationSynchronization().readOriginalInvoiceCancellationSync(
        f.scope(), kCancelRow));
  }
  // Gives no value while the row has no final receipt. The command says which request the receipt
  // must answer, and a stored receipt for other facts is a refusal, not an empty result.
  std::optional<OfflineOriginalFiscalCancellationReceipt> receipt(
      const OriginalInvoiceCancellationSyncCommand& command) {
    LocalBusinessRepository frame = f.business();
    return awaitTask(
        frame.invoiceCancellationSynchronization().readOriginalInvoiceCancellationReceipt(f.scope(),
                                                                                          command));
  }
  // The service's acceptance of the command, as the receipt's contract spells it.
  Json answerFor(const OriginalInvoiceCancellationSyncCommand& command) {
    // The answer mixes values of the request with values of the stored row and records, so it
    // agrees with both. A case can then change one key and be sure that this key alone causes the
    // refusal.
    const Json values = command.values();
    const POSBusinessOperation row = f.row(kCancelRow);
    const Json body = readFiscalJson(row.payloadJson);
    const POSFiscalRecord cancel = record(kCancelRecord);
    const POSFiscalRecord invoice = record(kReplacementSaleF2);
    // Two receipts are nested in the business one: source_fiscal_receipt repeats the invoice's
    // receipt from the request, and fiscal_cancellation_receipt describes the cancel record. The
    // latter must carry kCancelUploadNo, the upload under which that record was stored.
    return Json{{"contract", "offline-original-invoice-cancellation.v1"},
                {"version", 1},
                {"operation_type", "fiscal.cancel"},
                {"status", "accepted"},
                {"scope", f.scope().toJson()},
                {"authorization_no", values.at("authorization_no")},
                {"staff_no", "S001"},
                {"operation_id", 42},
                {"operation_sequence", row.operationSequence},
                {"payload_sha256", values.at("payload_sha256")},
                {"request_fingerprint", fiscalUtf8(row.requestFingerprint)},
                {"source_fingerprint", body.at("facts").at("command").at("source_fingerprint")},
                {"receipt_reference", "01JAQZ0000000000000000RC06"},
                {"operation_key", fiscalUtf8(kCancelRow)},
                {"local_operation_id", fiscalUtf8(kCancelRecord)},
                {"occurred_at_utc", body.at("occurred_at_utc")},
                {"accepted_at_utc", "2025-03-01T10:05:00Z"},
                {"payment_no", "P-1"},
                {"original_cash_operation_key", fiscalUtf8(kReplacementSaleCash)},
                {"original_fiscal_operation_key", fiscalUtf8(kReplacementSaleF2)},
                {"cancellation_fiscal_operation_key", fiscalUtf8(kCancelRecord)},
                {"source_fiscal_receipt", values.at("source_receipt")},
                {"fiscal_cancellation_receipt",
                 {{"version", 1},
                  {"status", "ingested"},
                  {"source_kind", 1},
                  {"server_receipt_reference", "01JAQZ0000000000000000RC07"},
                  {"upload_no", kCancelUploadNo},
                  {"installation_no", fiscalUtf8(cancel.installationNo)},
                  {"operation_key", fiscalUtf8(kCancelRecord)},
                  {"record_sequence", cancel.recordSequence},
                  {"record_hash", fiscalUtf8(cancel.recordHash)},
                  {"content_fingerprint", fiscalUtf8(cancel.contentFingerprint)},
                  {"original_invoice_number", fiscalUtf8(invoice.invoiceNumber)},
                  {"ingested_at_utc", "2025-03-01T10:05:00.000Z"},
                  {"source_fiscal_operation_key", fiscalUtf8(kReplacementSaleF2)},
                  {"source_record_hash", fiscalUtf8(invoice.recordHash)}}}};
  }
  // Compares the contents of the file before and after the call, so each use also proves that
  // nothing was written. It can be used for calls that succeed as well, where the outcome is "ok";
  // the outcome is printed when the contents differ.
  QString refused(const TestFunction<void()>& call) {
    const QString before = f.contents();
    const QString outcome = cancelOutcome(call);
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome;
  }
};

// The sale is not accepted by the service here, which shows that reading the cancellation rests on
// the local records alone. The second half runs the same proof through the reconciliation, first
// on matching records and then with the link from record to row broken.
TEST(OriginalCashInvoiceCancellation, ProvesTheRowItsSaleTheInvoiceAndTheCancelRecord) {
  CancelWorld w(false);
  const QString before = w.f.contents();
  const POSFiscalRecord cancel = w.read();
  EXPECT_EQ(cancel.operationKey, kCancelRecord);
  EXPECT_EQ(cancel.operation, QStringLiteral("cancel"));
  EXPECT_EQ(cancel.sourceFactReference, kCancelRow);
  EXPECT_EQ(w.f.contents(), before);

  // The seal's reconciliation reads the cancellation through the product's source readers.
  std::unique_ptr<SqlLocalFiscalRepository> sealing = w.f.sealingRepository();
  // Expecting "ok" through refused() checks two things at once: the reconciliation accepts the
  // cancellation and leaves the stored contents as they were.
  EXPECT_EQ(w.refused([&] {
    awaitTask(SqlLocalFiscalSourceReconciliationAccess::reconcile(*sealing, w.f.scope(), nullptr));
  }),
            QStringLiteral("ok"));
  // The record now names another row as its source while the row still names the record. A link in
  // one direction is not enough, so the same reconciliation must refuse.
  w.f.world().sql(QStringLiteral("UPDATE pos_fiscal_records SET source_fact_reference = "
                                 "'op-other' WHERE operation_key = ?"),
                  {kCancelRecord});
  EXPECT_EQ(w.refused([&] {
    awaitTask(SqlLocalFiscalSourceReconciliationAccess::reconcile(*sealing, w.f.scope(), nullptr));
  }),
            cancelRefusal("Actual original cancellation record differs from its journal"));
}

// Each case writes the row and its record once as a writer would have left them, or changes
// the sale after it, and reads the cancellation.
TEST(OriginalCashInvoiceCancellation, RefusesWhatDoesNotAgreeWithItsText) {
  // These three texts are shared by several cases. The first means that the cancel record
  // disagrees with its row or invoice, the second that its chain link does, and the third that the
  // sale is not a single payment covering its whole bill.
  const QString record =
      cancelRefusal("Actual original cancellation record differs from its journal");
  const QString predecessor = cancelRefusal("Original cancellation predecessor differs");
  const QString dedicated =
      cancelRefusal("Invoice requires its dedicated related correction workflow");
  // A case acts at one or both of two moments: `shape` changes the cancellation while it is
  // written, and `sql` changes the stored rows afterwards. An empty shape and an empty statement
  // leave the world as a writer would.
  struct Case {
    const char* name;
    CancelShape shape;
    const char* sql;  // after the world is written
    QString expected;
  };
  // Makes an edit that replaces one key of the cancellation object. Key and value are captured by
  // copy, because the edit runs long after this call has returned.
  const auto cancellationSet = [](const char* key, Json value) {
    return [key, value](Json& c) { c[key] = value; };
  };
  // The first case is the baseline: without its "ok" the refusals below could come from the world
  // itself. The predecessor cases come in a pair, where the same wrong number and hash are refused
  // at a gap of 1 and accepted at a gap of 2.
  const std::vector<Case> cases = {
      {"as written", {}, "", QStringLiteral("ok")},
      {"issue instants with digits below the millisecond",
       {1,
        {},
        [](Json& c) {
          // Instants are compared to the millisecond, so the extra digits must not matter. Both
          // keys get the same new spelling, so the check of the invoice and the check of the
          // direct predecessor each meet it.
          c["document_issued_at"] = fiscalUtf8(spelledInstant(
              fiscalText(c.at("document_issued_at").get_ref<const std::string&>()), "456"));
          c["previous_document_issued_at"] = c["document_issued_at"];
        },
        {}},
       "",
       QStringLiteral("ok")},
      {"an issue instant of another millisecond",
       {1,
        {},
        [](Json& c) {
          // The predecessor's instant stays as it was, so the refusal comes from the comparison
          // with the invoice and carries the text for a differing record, not the one for a
          // differing predecessor.
          c["document_issued_at"] = fiscalUtf8(spelledInstant(
              fiscalText(c.at("document_issued_at").get_ref<const std::string&>()), "", true));
        },
        {}},
       "",
       record},
      {"a direct successor naming another predecessor",
       {1, {}, cancellationSet("previous_document_number", "F2-OTHER"), {}},
       "",
       predecessor},
      {"a direct successor chained to another hash",
       {1, {}, {}, [](Json& r) { r["previous_hash"] = std::string(64, 'D'); }},
       "",
       predecessor},
      {"records in between: the predecessor is not compared",
       {2,
        {},
        cancellationSet("previous_document_number", "F2-OTHER"),
        [](Json& r) { r["previous_hash"] = std::string(64, 'D'); }},
       "",
       QStringLiteral("ok")},
      {"a record of another issuer",
       {1, {}, cancellationSet("issuer_legal_name", "Other SL"), {}},
       "",
       record},
      {"a record generated at another instant",
       {1, {}, cancellationSet("generated_at", "2020-01-01T00:00:00.000Z"), {}},
       "",
       record},
      {"facts of another bill",
       {1, [](Json& facts) { facts["bill_no"] = "B-2"; }, {}, {}},
       "",
       cancelRefusal("Original invoice cancellation source binding differs")},
      {"facts with a sixth member",
       {1, [](Json& facts) { facts["note"] = "x"; }, {}, {}},
       "",
       cancelRefusal("Original invoice cancellation journal differs")},
      {"an advance sale",
       {},
       "",
       cancelRefusal("Advance/final invoices require their related correction workflow")},
      {"a bill of two payments",
       {},
       "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, shift_no, "
       "staff_no, fiscal_operation_key, request_fingerprint, currency, amount_minor, tip_minor, "
       "tendered_minor, change_minor, occurred_at_millis) SELECT scope_key, 'P-2', order_no, "
       "bill_no, shift_no, staff_no, 'other', request_fingerprint, currency, 1, 0, 1, 0, "
       "occurred_at_millis FROM pos_business_payments WHERE payment_no = 'P-1'",
       dedicated},
      {"a bill of another total",
       {},
       "UPDATE pos_business_bills SET total_minor = total_minor + 1",
       dedicated},
      {"a bill in another currency",
       {},
       "UPDATE pos_business_bills SET currency = 'USD'",
       dedicated},
      {"a second cancel record of the invoice",
       {},
       "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
       "record_sequence, request_fingerprint, content_fingerprint, source_fact_reference, "
       "operation, issued_identity, invoice_number, issued_date, invoice_issued_at, "
       "snapshot_json, record_xml, record_hash, previous_hash, sync_state) SELECT "
       "installation_no, '01JAQZ0000000000000000CN02', scope_key, record_sequence + 5, "
       "request_fingerprint, content_fingerprint, 'op-cancel-again', operation, NULL, "
       "invoice_number, issued_date, invoice_issued_at, snapshot_json, record_xml, record_hash, "
       "previous_hash, 'pending' FROM pos_fiscal_records WHERE operation = 'cancel'",
       cancelRefusal("Recover the existing original cancellation; do not cancel again")},
  };
  // A new world per case keeps one change from reaching the next. The service has not accepted the
  // sale in any of them, since the read does not need it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancelWorld w(false, c.shape);
    // This case needs a change inside the JSON text of the cash row, which the SQL column cannot
    // express simply. The new member is put right after the opening of "facts", so the rest of the
    // payload keeps its text.
    if (std::string_view(c.name) == "an advance sale") {
      w.f.rewritePayload(kReplacementSaleCash, QStringLiteral(R"("facts":{)"),
                         QStringLiteral(R"("facts":{"collection_kind":"advance_payment",)"));
    }
    // Tests the first character: the empty statement of most cases starts with the terminating
    // null and is skipped.
    if (*c.sql) w.f.world().sql(QString::fromLatin1(c.sql));
    EXPECT_EQ(w.refused([&] { w.read(); }), c.expected);
  }
}

// The business capability is granted and the fiscal "cancel" is left out, so the row can still be
// journaled and the refusal comes from reading it. Using cancellationGrant here would remove the
// difference under test.
TEST(OriginalCashInvoiceCancellation, RequiresTheSignedCancelCapability) {
  CancelWorld w(false, {}, [](FiscalTestGrant& grant) {
    replacementSaleGrant(grant);
    grant.businessCapabilities.push_back("fiscal.cancel");
  });
  EXPECT_EQ(w.refused([&] { w.read(); }),
            cancelRefusal("Original cancellation lacks its signed fiscal capability"));
}

// Follows one cancellation through its whole life on the terminal: no request, a request built
// from the records, its capture, no receipt, the accepted receipt, and then receipts and states
// that must be refused. The steps build on each other, so their order cannot be changed.
TEST(OriginalInvoiceCancellationSync, BuildsTheRequestAndProvesItsCaptureAndReceipt) {
  CancelWorld w;
  EXPECT_FALSE(w.readSync().has_value());
  const OriginalInvoiceCancellationSyncCommand command = w.build();
  const Json request = command.values();
  // The exact count catches a key that was added or lost, which the checks of single keys below
  // would not notice.
  EXPECT_EQ(request.size(), 17u);
  const POSBusinessOperation row = w.f.row(kCancelRow);
  const auto sha = [](const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
  };
  EXPECT_EQ(request.at("payload_sha256"), sha(row.payloadJson));
  EXPECT_EQ(request.at("cancellation_fiscal_operation_key"), fiscalUtf8(kCancelRecord));
  EXPECT_EQ(request.at("original_fiscal_operation_key"), fiscalUtf8(kReplacementSaleF2));
  // The key is derived from stored facts alone, so building the request again gives the same key.
  // The digest covers a JSON text with sorted names and no blanks; another order or one blank
  // would give another digest.
  const std::string batchKey =
      "original-cancel-v1:" +
      sha(QStringLiteral(R"({"operation_key":"%1","request_fingerprint":"%2","scope":"%3"})")
              .arg(kCancelRow, row.requestFingerprint, w.f.scope().scopeKey()));
  EXPECT_EQ(request.at("batch_key"), batchKey);
  EXPECT_EQ(request.at("batch_body").at("shift_id"), 501);
  const Json& operation = request.at("operation");
  EXPECT_EQ(operation.size(), 7u);
  EXPECT_EQ(operation.at("operation_type"), "fiscal_cancel_original");
  EXPECT_EQ(operation.at("local_operation_id"), fiscalUtf8(kCancelRecord));
  EXPECT_EQ(operation.at("idempotency_key"), fiscalUtf8(kCancelRow));
  // The payload refers to the two fiscal records by the upload numbers of their storage receipts,
  // the invoice as source and the cancel record as the new original. Exchanging them would ask the
  // service to cancel the wrong record.
  EXPECT_EQ(operation.at("payload").at("source_fiscal_original").at("upload_no"),
            kOriginalUploadNo);
  EXPECT_EQ(operation.at("payload").at("fiscal_original").at("upload_no"), kCancelUploadNo);
  EXPECT_EQ(operation.at("payload").at("business_original").at("payload_json"),
            fiscalUtf8(row.payloadJson));
  EXPECT_EQ(command.operationKey(), kCancelRow);
  EXPECT_EQ(command.fiscalOperationKey(), kCancelRecord);

  // Captured as a writer keeps it, then its receipt.
  w.f.capture(kCancelRow, command.captureJson());
  // The read rebuilds the request from the records and has to arrive at the same text, byte for
  // byte, as the one stored.
  EXPECT_EQ(w.readSync()->captureJson(), command.captureJson());
  EXPECT_FALSE(w.receipt(command).has_value());
  const Json answer = w.answerFor(command);
  // The receipt is stored in its canonical form, not as the answer was spelled, because the read
  // returns that form and the comparison below is on text.
  const QString text =
      OfflineOriginalFiscalCancellationReceipt::fromResponse(answer).canonicalJson();
  w.f.storeReceipt(kCancelRow, text, QStringLiteral("ingested"));
  EXPECT_EQ(w.receipt(command)->canonicalJson(), text);
  LocalBusinessRepository readers = w.f.business();
  // The product's readers hand the request over as plain JSON values instead of a command. Going
  // through them here shows that they reach the same proof, and the values they return are
  // accepted as the key to the receipt.
  const std::optional<Json> values =
      awaitTask(productOriginalBusinessReaders()->readOriginalInvoiceCancellationSync(
          readers, w.f.scope(), kCancelRow, nullptr));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(awaitTask(productOriginalBusinessReaders()->readOriginalInvoiceCancellationReceipt(
                          readers, w.f.scope(), *values, nullptr))
                ->canonicalJson(),
            text);

  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  const QString another = cancelRefusal("Cancellation final receipt belongs to another original");
  // Every altered answer is still a well-formed receipt: fromResponse runs outside refused(), so a
  // format error would end the test. What is refused is the disagreement with this cancellation's
  // facts.
  const Case cases[] = {
      {"another payment", setting("payment_no", "P-2"), another},
      {"another staff member", setting("staff_no", "S002"), another},
      {"another source fingerprint", setting("source_fingerprint", std::string(64, 'a')), another},
      {"a cancel receipt of another upload",
       [](Json& a) {
         // The business facts still match here and only the nested receipt names another upload.
         // It is checked against the cancel record's own storage receipt, hence the different
         // text.
         a["fiscal_cancellation_receipt"]["upload_no"] = "01J000000000000000000AP9D0";
       },
       cancelRefusal("Final cancellation identifies another original record")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.f.storeReceipt(
        kCancelRow,
        OfflineOriginalFiscalCancellationReceipt::fromResponse(changed(answer, c.change))
            .canonicalJson(),
        QStringLiteral("ingested"));
    EXPECT_EQ(w.refused([&] { w.receipt(command); }), c.expected);
  }
  // The receipt itself is right again, but the row's status does not say that it is final. Receipt
  // and status "ingested" have to go together.
  w.f.storeReceipt(kCancelRow, text, QStringLiteral("pending_final_ingestion"));
  EXPECT_EQ(w.refused([&] { w.receipt(command); }),
            cancelRefusal("Original cancellation final state differs"));
  // The opposite half: the status says final and the receipt is gone. Reading the request already
  // refuses this, so such a row is not taken for one that still waits for its answer.
  w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET final_receipt_json = NULL, "
                                 "status = 'ingested' WHERE operation_key = ?"),
                  {kCancelRow});
  EXPECT_EQ(w.refused([&] { w.readSync(); }),
            cancelRefusal("Original cancellation final state differs"));
}

// Puts altered requests into the row's capture and reads them back. A capture is accepted when the
// request rebuilt from the records has the same bytes, so equal JSON in another spelling is
// refused too.
TEST(OriginalInvoiceCancellationSync, RefusesACaptureOfOtherFactsOrBytes) {
  CancelWorld w;
  const OriginalInvoiceCancellationSyncCommand command = w.build();
  const QString text = command.captureJson();
  Json otherRestaurant = command.values();
  otherRestaurant["restaurant_id"] = 12;
  struct Case {
    const char* name;
    QString capture;
    QString expected;
  };
  // The blank and the key order change the bytes but not the values. The other restaurant is
  // canonical text and fails earlier, against the pairing of the accepted sale. The last text has
  // 262145 characters, one more than 256 * 1024, and is refused for its size before its content
  // matters.
  const Case cases[] = {
      {"one blank more", QStringLiteral("{ ") + text.mid(1),
       cancelRefusal("Cancellation original request cannot be rebound")},
      {"another key order", textWithKeyFirst(command.values(), "version"),
       cancelRefusal("Cancellation original request cannot be rebound")},
      {"another restaurant", fiscalCanonicalJson(otherRestaurant, 1 << 20),
       cancelRefusal("Cancellation original cash mapping differs")},
      {"more than 256 KiB", QString(262145, QLatin1Char(' ')),
       QStringLiteral("PosFormatError: Cancellation captured command exceeds bound")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.f.capture(kCancelRow, c.capture);
    EXPECT_EQ(w.refused([&] { w.readSync(); }), c.expected);
  }
  // The limit of the client version is 40 characters: 41 are refused here, and exactly 40 pass
  // below and reach the batch body unchanged.
  EXPECT_EQ(w.refused([&] { w.build(11, QString(41, QLatin1Char('v'))); }),
            QStringLiteral("PosFormatError: Original cancellation client version required"));
  EXPECT_EQ(w.build(11, QString(40, QLatin1Char('v'))).values().at("batch_body").at("app_version"),
            std::string(40, 'v'));
}

// Walks through the conditions one after the other. With nothing accepted the build waits; with
// the sale accepted it still waits, because the cancel record has no storage receipt; with a
// receipt of the wrong number it no longer waits but refuses.
TEST(OriginalInvoiceCancellationSync, WaitsForTheSaleAndBothStorageReceipts) {
  CancelWorld w(false);
  EXPECT_EQ(w.refused([&] { w.build(); }), kCancelPending);
  w.f.acceptSale(BusinessJournalFixture::saleBinding());
  EXPECT_EQ(w.refused([&] { w.build(); }), kCancelPending);
  // Both storage receipts under one upload number name no two uploads.
  w.f.storeOriginal(kCancelRecord, kOriginalUploadNo);
  // The dependencies are present, so waiting would not help: a pending outcome here would make a
  // caller retry for ever. The invoice and its cancellation must have two different upload
  // numbers.
  EXPECT_EQ(w.refused([&] { w.build(); }),
            cancelRefusal("Cancellation original final fiscal receipt differs"));
}

}  // namespace
}  // namespace pos::test
