// Cash refunds handed to the service, over a real file with the fiscal core double: a sale the
// terminal's own acts made, accepted by the service with its shift, refunded as the refund act
// writes it. The command waits for every dependency the service has not accepted, renders byte
// for byte as checked in, a captured command renders again under its own pairing, and the
// service's receipt must name exactly the journal's facts in the contract of the refund's kind.
// The cash delivery archive reads the same proofs for refunds and shift openings of any
// employee. Nothing here writes.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <set>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_archive_source.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/apps/pos/shared/business/domain/original_final_receipt_fixtures.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_refund_pair_world.h"
#include "tests/support/original_cash_refund_receipts.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The text originalRefundOutcome gives for a call that ended without a failure. The helpers below
// compare with it to decide whether they return the value they read or the failure text, so one
// string carries either result.
const QString kRefundSyncOk = QStringLiteral("ok");
const QString kRefundSyncPending = kOriginalRefundPending;
// The journal key of the refund R-1 made by refundCash and refundAfterReplacement. Some SQL
// statements further down write this key and the R5's key out as literals, so a change here has to
// be repeated there.
const QString kRefundSyncKey = QStringLiteral("op-refund-R-1");
const QString kRefundSyncR5 = QStringLiteral("01JAQZ0000000000000000RF01");
const QString kRefundSyncNegative = QStringLiteral("01JAQZ0000000000000000NF01");
const QString kRefundSyncReplacement = QStringLiteral("replace-P-1");
const QString kRefundSyncF3 = QStringLiteral("01JAQZ0000000000000000F301");
// Each fiscal original is stored under its own upload number. If a command put the number of one
// original in the place of another, for example the negative F3's where the R5's belongs, the
// comparison would fail instead of passing by coincidence.
const std::string kRefundSyncF3Upload = "01J000000000000000000AP2D0";
const std::string kRefundSyncR5Upload = "01J000000000000000000AP3D0";
const std::string kRefundSyncNegativeUpload = "01J000000000000000000AP4D0";
const QString kRefundSyncVersion = QStringLiteral("1.0.0");

// Builds the expected outcome of a refused call: the error type, a colon and the exact message.
// The tests compare the whole text, so they tell one PosStateError from another; other error
// types, such as PosFormatError, are written out where they are expected.
QString refundSyncState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// Lower-case hex SHA-256 over the UTF-8 bytes, computed here with Qt directly. The digests inside
// a command are thus compared with a value that does not come from the code that rendered the
// command.
QString refundSyncSha256(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Reads an expected command from the golden directory. If the file cannot be opened, the
// expectation fails but the function goes on and returns an empty text, so the caller's comparison
// fails as well and shows what was rendered.
QString refundSyncGolden(const char* name) {
  QFile file(QStringLiteral(POS_BUSINESS_GOLDEN_DIR "/") + QString::fromLatin1(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  QByteArray bytes = file.readAll();
  // A rendered command has no line end, while a text file usually does. Exactly one newline is
  // dropped, so a file ending in two of them still differs from the command.
  if (bytes.endsWith('\n')) bytes.chop(1);
  return QString::fromUtf8(bytes);
}

// The member names of an object in sorted order. A literal list compared with this result must be
// in alphabetical order too, and because the comparison is exact, an extra member fails a test
// just as a missing one does.
std::vector<std::string> refundSyncKeys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The sale P-1 of the terminal's own acts (F2 SA01, with the tip given) in the shift S-1.
struct RefundSyncWorld {
  BusinessJournalFixture f;

  // The tip is part of the sale itself: a test that refunds a tip of 200 has to build the world
  // with 200 first. The grant is prepared before the fixture exists, and its tip policy allows up
  // to 500, which leaves room for that tip.
  explicit RefundSyncWorld(qint64 tipMinor = 0)
      : f([](FiscalTestGrant& grant) {
          replacementSaleGrant(grant);
          grant.cashTipPolicy = Json{{"max_tip_minor", 500}};
          // The complete identity a refund after a replacement plans with.
          FiscalTestGrant paired;
          pairGrant(paired);
          grant.systemIdentity = paired.systemIdentity;
        }) {
    makeReplacementSale(f, ReplacementSale::pickedUp, tipMinor);
  }
  // Moves the fiscal core's clock forward by 1000. The helpers call it before each further act, so
  // a refund or a replacement gets a later time than the act before it.
  void step() { f.world().core->clock().advance(1000); }

  // The sale accepted for restaurant 11 and terminal 22, and the shift's opening imported.
  void acceptSaleAndShift() {
    // These are the two acceptances a refund command depends on. Each can be done alone, which is
    // how the waiting tests leave one of them out. The import gives the shift the id 501 that the
    // tests expect in the batch body.
    f.acceptSale(BusinessJournalFixture::saleBinding());
    f.importShift(f.row(QStringLiteral("op-open-S-1")));
  }
  // The F2 replaced by the F3, and the replacement accepted by the service.
  void replaceAndAccept() {
    // The steps follow their dependencies: the F3 is prepared and issued, the sale and the shift
    // are accepted, the F3's upload is stored, and then the replacement's command can be rendered,
    // captured and accepted with its receipt. A refund made afterwards finds a replacement the
    // service already knows.
    LocalBusinessRepository frame = f.business();
    step();
    awaitTask(frame.invoiceReplacement().prepareInvoiceReplacement(
        f.scope(), kReplacementSaleCash, kRefundSyncReplacement, replacementSaleRecipient(),
        kRefundSyncF3));
    step();
    awaitTask(
        frame.invoiceReplacement().issueInvoiceReplacement(f.scope(), kRefundSyncReplacement));
    // The sale and the shift are accepted here, so a test that starts with replaceAndAccept does
    // not call acceptSaleAndShift itself.
    acceptSaleAndShift();
    f.storeOriginal(kRefundSyncF3, kRefundSyncF3Upload);
    const OriginalInvoiceReplacementSyncCommand command =
        awaitTask(frame.invoiceReplacementSynchronization().replacementSyncCommand(
            f.scope(), f.row(kRefundSyncReplacement), 11, 22, kRefundSyncVersion));
    f.capture(kRefundSyncReplacement, command.captureJson());
    awaitTask(frame.invoiceReplacementSynchronization().acceptOriginalInvoiceReplacementSync(
        f.scope(), command,
        OfflineOriginalFiscalReplacementReceipt::fromResponse(
            replacementSaleAnswer(f, command, kRefundSyncReplacement, kRefundSyncF3Upload)),
        [] { return true; }));
  }

  // One unit of the F2's first line.
  Json unit() {
    // The line is taken from the verified F2 record and not from constants, so the selection keeps
    // matching the sale if the fixture's prices change.
    const POSFiscalRecord sale =
        awaitTask(f.fiscal().records().verifyOriginal(f.scope(), kReplacementSaleF2));
    const Json line = readFiscalJson(sale.snapshotJson).at("invoice_snapshot").at("lines").at(0);
    // The quantity is stored as decimal text and cut to whole units, and the line's amount is then
    // divided by them. A line of quantity 2 and amount 1800, for example, gives one unit at 900.
    // The first line must therefore hold at least one whole unit, and an amount that does not
    // divide evenly would be rounded down.
    const qint64 units = static_cast<qint64>(std::stod(line.at("quantity").get<std::string>()));
    return Json::array({{{"line_key", line.at("line_key")},
                         {"quantity", "1"},
                         {"amount_minor", line.at("amount_minor").get<qint64>() / units}}});
  }
  // Without a meal the selections keep their default and the refund covers the tip alone. The meal
  // flag also decides whether the refund has a correction, the R5, and so whether a command has to
  // wait for an upload.
  JournalRefund refund(bool meal, qint64 tip = 0) {
    JournalRefund r;
    if (meal) r.selections = unit();
    r.tipMinor = tip;
    return r;
  }
  void refundCash(bool meal, qint64 tip = 0) {
    step();
    f.refundCash("P-1", refund(meal, tip));
  }
  // The same refund made against the F3, which has taken the F2's place. Its journal body then
  // carries a refund pair, and that pair turns the command and the receipt into version 2.
  void refundAfterReplacement(bool meal, qint64 tip = 0) {
    step();
    f.refundCashAfterInvoiceReplacement("P-1", kRefundSyncF3, refund(meal, tip));
  }
  // A meal refund of the accepted sale, its R5 stored by the service.
  void mealRefundAccepted() {
    // The starting point of most tests: the refund is still pending, the R5's upload is stored but
    // its ingestion is not yet confirmed. That is enough to render a command; the ingestion
    // follows in settle.
    acceptSaleAndShift();
    refundCash(true);
    f.storeOriginal(kRefundSyncR5, kRefundSyncR5Upload);
  }
  // Reads the row anew on each call. Tests change it through capture, storeReceipt and plain SQL,
  // and a copy kept from before such a step would still hold the old status, command or receipt.
  POSBusinessOperation row() { return f.row(kRefundSyncKey); }

  // The own refund's command for the pairing, or the outcome of the failed call; writes nothing.
  QString render(qint64 restaurant = 11, qint64 terminal = 22,
                 const QString& version = kRefundSyncVersion) {
    // Returns the canonical command on success and the failure text otherwise, so a test can
    // compare either one with a single expectation. A new repository is built for each call, so
    // nothing kept in a repository object is carried from one rendering to the next.
    LocalBusinessRepository frame = f.business();
    QString text;
    // The contents are compared after the call whatever its outcome, so a refused rendering is
    // held to the same rule as a successful one: it leaves the journal and the records as they
    // were.
    const QString before = f.contents();
    const QString outcome = originalRefundOutcome([&] {
      text = awaitTask(frame.cashRefundSynchronization().cashRefundCommand(
                           f.scope(), row(), restaurant, terminal, version))
                 .canonicalJson();
    });
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome == kRefundSyncOk ? text : outcome;
  }
  // For tests in which rendering has to succeed. Nothing is caught here, so a refusal leaves the
  // helper as an exception and ends the test instead of passing on an unusable command.
  OriginalCashRefundSyncCommand command() {
    LocalBusinessRepository frame = f.business();
    return awaitTask(frame.cashRefundSynchronization().cashRefundCommand(f.scope(), row(), 11, 22,
                                                                         kRefundSyncVersion));
  }

  // The fiscal receipt of any record under any upload number. Tests use it to put the receipt of a
  // wrong record, such as the sale's F2, where the R5's receipt is expected.
  Json ingested(const QString& fiscalKey, const std::string& uploadNo, const char* reference) {
    return originalCashRefundIngested(f, fiscalKey, uploadNo, reference);
  }
  Json answerFor(const OriginalCashRefundSyncCommand& command,
                 const QString& key = kRefundSyncKey) {
    return originalCashRefundAnswer(f, command, key);
  }
  QString verifyReceipt(const OriginalCashRefundSyncCommand& command, const Json& answer,
                        const QString& key = kRefundSyncKey) {
    // The answer is parsed inside the guarded call below. A receipt whose own form is refused
    // therefore shows up as an outcome text, like a receipt that is well formed but disagrees with
    // the journal.
    LocalBusinessRepository frame = f.business();
    const QString before = f.contents();
    const QString outcome = originalRefundOutcome([&] {
      awaitTask(frame.cashRefundSynchronization().verifyCashRefundReceipt(
          f.scope(), command, f.row(key), OfflineOriginalCashRefundReceipt::fromResponse(answer)));
    });
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome;
  }
  // The command captured and the receipt stored as the refund carrier leaves them, the R5
  // ingested under the receipt's reference.
  void settle(const OriginalCashRefundSyncCommand& command, const Json& answer) {
    // Leaves the refund in its final state: command captured, receipt stored, status ingested, R5
    // ingested. All of these are needed. Without the command or the receipt the readers report a
    // broken final state, and without the R5's ingestion the archive's read is still pending.
    f.capture(kRefundSyncKey, command.canonicalJson());
    f.storeReceipt(kRefundSyncKey,
                   OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson(),
                   QStringLiteral("ingested"));
    // The record is verified first because the upload receipt is applied to an exact record, named
    // by its hash and its sequence as well as by its key.
    const POSFiscalRecord r5 =
        awaitTask(f.fiscal().records().verifyOriginal(f.scope(), kRefundSyncR5));
    awaitTask(f.fiscal().records().applyUploadReceipt(
        f.scope(), kRefundSyncR5, r5.recordHash, r5.recordSequence,
        QStringLiteral("01JAQZ0000000000000000RC05")));
  }
  // The archive's read of the refund; every staff number handed over lands in `seen`.
  QString archive(
      QStringList* seen = nullptr, std::function<bool()> isCurrent = [] { return true; },
      qint64 terminal = 22, const QString& key = kRefundSyncKey,
      std::optional<OfflineOriginalCashRefundReceipt>* read = nullptr) {
    // The pairing is the fixed restaurant 11 and the given terminal. No employee is passed in: the
    // reader reports the staff numbers it meets through the callback, and a null `seen` simply
    // drops them.
    LocalBusinessRepository frame = f.business();
    const QString before = f.contents();
    const QString outcome = originalRefundOutcome([&] {
      std::optional<OfflineOriginalCashRefundReceipt> receipt =
          awaitTask(frame.cashDeliveryArchiveSource().readCashDeliveryRefundReceipt(
              f.scope(), key, std::move(isCurrent),
              [seen](const QString& staff) {
                if (seen) seen->append(staff);
              },
              11, terminal));
      // Reached only when the read succeeded. After a refusal the caller's variable keeps its
      // earlier value, so a test that reuses it has to check the outcome before it looks at the
      // receipt.
      if (read) *read = receipt;
    });
    EXPECT_EQ(f.contents(), before) << outcome.toStdString();
    return outcome;
  }
};

// The command with `edit` applied, in canonical form.
OriginalCashRefundSyncCommand editedRefundCommand(const OriginalCashRefundSyncCommand& command,
                                                  const TestFunction<void(Json&)>& edit) {
  // Works on a copy of the values, so the command passed in stays unchanged. The result is
  // canonical again, which means that a refusal is due to the edited value and not to the order of
  // the members.
  Json values = command.values();
  edit(values);
  return OriginalCashRefundSyncCommand(fiscalCanonicalJson(values, 262144));
}

// Compares a rendered command with its golden file. With POS_PRINT_REFUND_COMMANDS set, the text
// is printed before the comparison, so it can be copied out even when the comparison fails.
void expectRefundGolden(const QString& rendered, const char* name) {
  if (qEnvironmentVariableIsSet("POS_PRINT_REFUND_COMMANDS")) {
    std::printf("%s %s\n", name, rendered.toStdString().c_str());
  }
  EXPECT_EQ(rendered, refundSyncGolden(name)) << name;
}

// The golden file fixes the bytes of the whole command. The expectations after it derive each
// value again from the journal row, the R5's upload and the scope, so a golden file renewed with
// wrong values would still be noticed.
TEST(OriginalCashRefundSynchronization, RendersTheCommandFromTheProvenRecords) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  const QString text = w.render();
  expectRefundGolden(text, "refund_v1_command.json");

  const Json c = readFiscalJson(text);
  const POSBusinessOperation row = w.row();
  const std::vector<std::string> keys = {"authorization_no",
                                         "batch_body",
                                         "batch_key",
                                         "fiscal_operation_key",
                                         "operation",
                                         "operation_key",
                                         "operation_sequence",
                                         "original_sha256",
                                         "payload_sha256",
                                         "request_fingerprint",
                                         "restaurant_id",
                                         "scope",
                                         "source_fiscal_receipt_reference",
                                         "terminal_id",
                                         "version"};
  // The complete list of top-level members. A field added to the command fails here even after the
  // golden file was renewed.
  EXPECT_EQ(refundSyncKeys(c), keys);
  EXPECT_EQ(c.at("version"), 1);
  // Both sides are brought into canonical form before they are compared, so the order of members
  // in the two objects does not matter.
  EXPECT_EQ(fiscalCanonicalJson(c.at("scope")), fiscalCanonicalJson(w.f.scope().toJson()));
  EXPECT_EQ(c.at("restaurant_id"), 11);
  EXPECT_EQ(c.at("terminal_id"), 22);
  EXPECT_EQ(c.at("authorization_no"),
            fiscalUtf8(w.f.world().grant().authorization().authorizationNo()));
  EXPECT_EQ(c.at("operation_key"), fiscalUtf8(kRefundSyncKey));
  EXPECT_EQ(c.at("operation_sequence"), row.operationSequence);
  EXPECT_EQ(c.at("request_fingerprint"), fiscalUtf8(row.requestFingerprint));
  // The stored body is canonical: its digest is the SHA-256 of the stored text.
  EXPECT_EQ(c.at("payload_sha256"), fiscalUtf8(refundSyncSha256(row.payloadJson)));
  // This is the reference of the receipt for the payment being refunded. It is not the reference
  // of the R5, which has not been ingested at this point.
  EXPECT_EQ(c.at("source_fiscal_receipt_reference"), "01JAQZ0000000000000000RC01");
  const LocalFiscalOriginalUpload r5 =
      awaitTask(w.f.fiscal().records().originalUpload(w.f.scope(), kRefundSyncR5));
  // The digest covers the exact text of the R5's record as it is uploaded, which ties the command
  // to that original and not merely to its key.
  EXPECT_EQ(c.at("original_sha256"), fiscalUtf8(refundSyncSha256(r5.recordJson())));
  EXPECT_EQ(c.at("fiscal_operation_key"), fiscalUtf8(kRefundSyncR5));
  // The batch key names the scope, the key and the fingerprint, written out by hand.
  const QString identity = QStringLiteral(R"({"operation_key":"%1","request_fingerprint":"%2",)"
                                          R"("scope":"%3"})")
                               .arg(kRefundSyncKey, row.requestFingerprint, w.f.scope().scopeKey());
  // The hashed text is compact and has its members in alphabetical order, and the scope enters as
  // its key and not as the object used elsewhere in the command. The prefix carries the version,
  // so the same refund gives one batch key each time it is rendered, and a pair's batch key starts
  // differently.
  const std::string batchKey = "original-refund-v1:" + fiscalUtf8(refundSyncSha256(identity));
  EXPECT_EQ(c.at("batch_key"), batchKey);
  // The time comes from the journal body and serves as the batch's start, its end and the
  // operation's time. The clock at the moment of rendering does not enter the command, so
  // rendering later gives the same bytes.
  const std::string occurred = readFiscalJson(row.payloadJson).at("occurred_at_utc");
  EXPECT_EQ(fiscalCanonicalJson(c.at("batch_body")),
            fiscalCanonicalJson(Json{{"client_batch_key", batchKey},
                                     {"shift_id", 501},
                                     {"operation_count", 1},
                                     {"client_started_at", occurred},
                                     {"client_finished_at", occurred},
                                     {"app_version", "1.0.0"}}));
  const Json original{{"installation_no", fiscalUtf8(w.f.scope().installationNo())},
                      {"installation_generation", fiscalUtf8(w.f.scope().installationGeneration())},
                      {"upload_no", kRefundSyncR5Upload}};
  // The business original travels as the stored text inside a string, not as a nested object. The
  // service can therefore hash exactly the bytes that payload_sha256 names; parsing and writing
  // them again could alter them.
  EXPECT_EQ(
      fiscalCanonicalJson(c.at("operation")),
      fiscalCanonicalJson(Json{
          {"local_operation_id", "R-1"},
          {"operation_type", "refund_cash_original"},
          {"entity_type", "payment_refund"},
          {"entity_local_key", "R-1"},
          {"idempotency_key", fiscalUtf8(kRefundSyncKey)},
          {"occurred_at", occurred},
          {"payload",
           {{"business_original", {{"version", 1}, {"payload_json", fiscalUtf8(row.payloadJson)}}},
            {"fiscal_original", original}}}}));
}

// The edges of the command: what it waits for, what it carries, what it refuses.
TEST(OriginalCashRefundSynchronization, WaitsForEachDependencyTheServiceHasNotAccepted) {
  {
    // Each block leaves out one dependency and provides the others, in a world of its own. The
    // pending outcome can then be put down to the dependency that is missing.
    SCOPED_TRACE("payment not yet ingested");
    RefundSyncWorld w;
    w.f.importShift(w.f.row(QStringLiteral("op-open-S-1")));
    w.refundCash(true);
    w.f.storeOriginal(kRefundSyncR5, kRefundSyncR5Upload);
    EXPECT_EQ(w.render(), kRefundSyncPending);
  }
  {
    SCOPED_TRACE("shift not yet imported");
    RefundSyncWorld w;
    w.f.acceptSale(BusinessJournalFixture::saleBinding());
    w.refundCash(true);
    w.f.storeOriginal(kRefundSyncR5, kRefundSyncR5Upload);
    EXPECT_EQ(w.render(), kRefundSyncPending);
  }
  {
    // The R5's stored upload gives the command its upload number, so a meal refund has to wait for
    // it even though the sale and the shift are both accepted.
    SCOPED_TRACE("correction not yet stored, then stored");
    RefundSyncWorld w;
    w.acceptSaleAndShift();
    w.refundCash(true);
    EXPECT_EQ(w.render(), kRefundSyncPending);
    // Nothing was changed: the same request is rendered once the upload is stored.
    w.f.storeOriginal(kRefundSyncR5, kRefundSyncR5Upload);
    const Json c = readFiscalJson(w.render());
    EXPECT_EQ(c.at("operation").at("payload").at("fiscal_original").at("upload_no"),
              kRefundSyncR5Upload);
    EXPECT_TRUE(c.at("original_sha256").is_string());
  }
  {
    SCOPED_TRACE("tip only");
    // Nothing is stored for a correction here, and the command is rendered all the same: a refund
    // of the tip alone has no R5 to wait for. Its absence is written in two ways, as null in the
    // two top-level fields and as a missing member in the payload.
    RefundSyncWorld w(200);
    w.acceptSaleAndShift();
    w.refundCash(false, 200);
    const Json c = readFiscalJson(w.render());
    EXPECT_TRUE(c.at("original_sha256").is_null());
    EXPECT_TRUE(c.at("fiscal_operation_key").is_null());
    EXPECT_EQ(refundSyncKeys(c.at("operation").at("payload")),
              std::vector<std::string>{"business_original"});
  }
}

TEST(OriginalCashRefundSynchronization, RendersAPairAfterAnInvoiceReplacement) {
  {
    SCOPED_TRACE("tip only: version 2 without a negative original");
    // No original is stored for the refund itself in this block. A pair without a meal part waits
    // neither for an R5 nor for a negative F3, once the replacement has been accepted.
    RefundSyncWorld w(200);
    w.replaceAndAccept();
    w.refundAfterReplacement(false, 200);
    const QString text = w.render();
    expectRefundGolden(text, "refund_v2_tip_command.json");
    const Json c = readFiscalJson(text);
    // The version in the command and the version in the batch key's prefix change together. A pair
    // is version 2 in both places, a refund without a pair is version 1.
    EXPECT_EQ(c.at("version"), 2);
    EXPECT_EQ(c.at("batch_key").get<std::string>().rfind("original-refund-v2:", 0), 0u);
    EXPECT_EQ(refundSyncKeys(c.at("operation").at("payload")),
              std::vector<std::string>{"business_original"});
  }
}

// A meal refund after the replacement: no command until the negative F3's upload is stored. The
// renderer is handed the dependencies read from the records, and the command made through the
// proven dependencies is the same.
TEST(OriginalCashRefundSynchronization, RendersAMealPairOnceItsNegativeF3IsStored) {
  RefundSyncWorld w;
  w.replaceAndAccept();
  w.refundAfterReplacement(true);
  // The R5 is stored at once, the negative F3 not yet. The first two renderings can therefore be
  // pending for no other reason than the negative F3.
  w.f.storeOriginal(kRefundSyncR5, kRefundSyncR5Upload);
  const LocalFiscalScope scope = w.f.scope();
  const POSBusinessOperation row = w.row();
  // Filled by hand from the records so that renderOriginalRefundDependencies can be tested apart
  // from the reader that normally collects these values. They have to be the values that reader
  // finds, since both ways are compared byte for byte below.
  OriginalCashRefundSynchronization::OriginalRefundDependencies dependencies;
  dependencies.refund =
      w.f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE operation_key = ?"), {kRefundSyncKey})
          .front();
  dependencies.authorizationNo = w.f.world().grant().authorization().authorizationNo();
  dependencies.shiftId = 501;
  dependencies.receiptReference = QStringLiteral("01JAQZ0000000000000000RC01");
  dependencies.correction = awaitTask(w.f.fiscal().records().verifyOriginal(scope, kRefundSyncR5));
  dependencies.correctionUpload =
      awaitTask(w.f.fiscal().records().originalUpload(scope, kRefundSyncR5));
  // The storage receipt exists only after storeOriginal, so the dereference depends on the R5's
  // upload having been stored above.
  dependencies.correctionStored =
      FiscalOriginalStoredReceipt::fromStored(*dependencies.correction->originalStorageReceiptJson);
  OriginalCashRefundSynchronization::OriginalRefundPairDependencies pair;
  // The pair is read from the refund's journal body, where the refund act wrote it, and is not put
  // together again here.
  pair.pair = readFiscalJson(row.payloadJson).at("facts").at("refund_pair");
  // The upload of the negative F3 is given but its storage receipt is left unset. That combination
  // means the original exists and has not arrived yet, which the renderer answers with pending and
  // not with an error.
  pair.negativeUpload =
      awaitTask(w.f.fiscal().records().originalUpload(scope, kRefundSyncNegative));
  dependencies.pair = pair;
  LocalBusinessRepository frame = w.f.business();
  // The lambda reads `dependencies` by reference. Later changes to the pair, such as setting or
  // resetting its storage receipt, take effect in the next call.
  const auto render = [&] {
    QString text;
    const QString outcome = originalRefundOutcome([&] {
      text = frame.cashRefundSynchronization()
                 .renderOriginalRefundDependencies(scope, row, dependencies, 11, 22,
                                                   kRefundSyncVersion)
                 .canonicalJson();
    });
    return outcome == kRefundSyncOk ? text : outcome;
  };
  EXPECT_EQ(render(), kRefundSyncPending);
  EXPECT_EQ(w.render(), kRefundSyncPending);
  w.f.storeOriginal(kRefundSyncNegative, kRefundSyncNegativeUpload);
  dependencies.pair->negativeStored = FiscalOriginalStoredReceipt::fromStored(
      *awaitTask(w.f.fiscal().records().verifyOriginal(scope, kRefundSyncNegative))
           .originalStorageReceiptJson);
  const QString text = render();
  expectRefundGolden(text, "refund_v2_meal_command.json");
  // The command built from the dependencies collected here and the one built through the product's
  // own reader must be identical.
  EXPECT_EQ(w.render(), text);
  const Json c = readFiscalJson(text);
  EXPECT_EQ(c.at("version"), 2);
  const Json& payload = c.at("operation").at("payload");
  EXPECT_EQ(refundSyncKeys(payload),
            (std::vector<std::string>{"business_original", "fiscal_negative_replacement_original",
                                      "fiscal_original"}));
  EXPECT_EQ(payload.at("fiscal_negative_replacement_original").at("upload_no"),
            kRefundSyncNegativeUpload);
  EXPECT_EQ(payload.at("fiscal_original").at("upload_no"), kRefundSyncR5Upload);
  // Without its negative original a meal pair is refused.
  dependencies.pair->negativeUpload.reset();
  // With both the upload and its receipt gone, the pair states that no negative original exists.
  // For a meal refund that contradicts the pair itself, so the answer is a state error: waiting
  // could not put it right, unlike the missing receipt before.
  dependencies.pair->negativeStored.reset();
  EXPECT_EQ(render(), refundSyncState("Finite refund pair private references differ"));
}

TEST(OriginalCashRefundSynchronization, RefusesWhatTheRendererMustNotSign) {
  RefundSyncWorld w(200);
  w.acceptSaleAndShift();
  w.refundCash(true, 200);
  w.f.storeOriginal(kRefundSyncR5, kRefundSyncR5Upload);
  const QString version = QStringLiteral("Original refund app version required");
  // Counted in code points, as the cash command counts them: U+1F600 is two UTF-16 units.
  const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80");
  // The limit is 40 characters, so 41 fail in either alphabet. An empty text and one with a
  // trailing space are refused as well, not trimmed.
  for (const QString& bad :
       {QString(41, u'v'), QString(), QStringLiteral("1.0.0 "), astral.repeated(41)}) {
    EXPECT_EQ(w.render(11, 22, bad), QStringLiteral("PosFormatError: ") + version);
  }
  // Forty of the astral characters take 80 UTF-16 units and still pass. A check on QString::size()
  // would refuse them, which is the difference this case is there to catch.
  for (const QString& good : {QString(40, u'v'), astral.repeated(40)}) {
    EXPECT_EQ(readFiscalJson(w.render(11, 22, good)).at("batch_body").at("app_version"),
              good.toStdString());
  }
  EXPECT_EQ(w.render(12, 22), refundSyncState("Original refund source belongs to another pairing"));
  // A terminal id of 0 is refused as an invalid number, with another text than a valid id that
  // belongs to a different pairing.
  EXPECT_EQ(w.render(11, 0), refundSyncState("Invalid bounded minor-unit amount"));

  // A negative original given for a refund without a pair.
  LocalBusinessRepository frame = w.f.business();
  const POSBusinessOperation row = w.row();
  const POSBusinessRefund refund =
      awaitTask(frame.localCashRefund().verifiedRefund(w.f.scope(), row, false));
  const Json original{{"installation_no", "I"},
                      {"installation_generation", "G"},
                      {"upload_no", kRefundSyncNegativeUpload}};
  // Calls the renderer directly, past the dependency reader, so invented values such as AUTH-1 are
  // enough. Only the negative original varies between the two calls below, and the first of them
  // shows that the other arguments are accepted.
  const auto direct = [&](const std::optional<Json>& negative) {
    return originalRefundOutcome([&] {
      frame.cashRefundSynchronization().renderCashRefundCommand(
          w.f.scope(), row, refund, 11, 22, kRefundSyncVersion, QStringLiteral("AUTH-1"), original,
          negative, QString(64, u'a'), 501, QStringLiteral("RC01"));
    });
  };
  EXPECT_EQ(direct(std::nullopt), kRefundSyncOk);
  EXPECT_EQ(direct(original), refundSyncState("Finite refund pair private references differ"));
}

TEST(OriginalCashRefundSynchronization, TheRefundShiftMustBelongToThePairing) {
  RefundSyncWorld w;
  w.f.acceptSale(BusinessJournalFixture::saleBinding());
  // The sale is accepted for restaurant 11 and the shift is imported for restaurant 12. The
  // payment's pairing therefore passes, and the refusal must come from the shift's own check,
  // which has its own text.
  w.f.importShift(w.f.row(QStringLiteral("op-open-S-1")), 12, 22);
  w.refundCash(true);
  w.f.storeOriginal(kRefundSyncR5, kRefundSyncR5Upload);
  EXPECT_EQ(w.render(),
            refundSyncState("Original refund execution shift belongs to another pairing"));
}

TEST(OriginalCashRefundSynchronization, APairWithoutMealTakesNoNegativeOriginal) {
  RefundSyncWorld w(200);
  w.replaceAndAccept();
  w.refundAfterReplacement(false, 200);
  LocalBusinessRepository frame = w.f.business();
  const POSBusinessOperation row = w.row();
  const POSBusinessRefund refund =
      awaitTask(frame.localCashRefund().verifiedRefund(w.f.scope(), row, false));
  const Json original{{"installation_no", "I"},
                      {"installation_generation", "G"},
                      {"upload_no", kRefundSyncNegativeUpload}};
  // The opposite mistake to a meal pair that lacks its negative original. This pair refunds the
  // tip alone, so there is no negative F3, and a reference to one is refused instead of being
  // dropped.
  EXPECT_EQ(originalRefundOutcome([&] {
              frame.cashRefundSynchronization().renderCashRefundCommand(
                  w.f.scope(), row, refund, 11, 22, kRefundSyncVersion, QStringLiteral("AUTH-1"),
                  std::nullopt, original, std::nullopt, 501, QStringLiteral("RC01"));
            }),
            refundSyncState("Finite refund pair private references differ"));
}

TEST(OriginalCashRefundSynchronization, RestoresACaptureOnlyUnderItsOwnPairing) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  LocalBusinessRepository frame = w.f.business();
  // Without a captured command, restoring gives no value and no error, so a caller can tell that
  // nothing has been frozen yet.
  EXPECT_FALSE(
      awaitTask(frame.cashRefundSynchronization().restoreCashRefundCommand(w.f.scope(), w.row()))
          .has_value());
  const OriginalCashRefundSyncCommand command = w.command();
  w.f.capture(kRefundSyncKey, command.canonicalJson());
  EXPECT_EQ(
      awaitTask(frame.cashRefundSynchronization().restoreCashRefundCommand(w.f.scope(), w.row())),
      command);

  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    QString expected;
  };
  // Restoring takes no pairing from the caller: restaurant, terminal and app version come out of
  // the capture, and the command is rendered again with them and compared. A changed restaurant
  // thus fails the pairing check, while shift id 502 fails the byte comparison because rendering
  // gives 501 again.
  const std::vector<Case> cases = {
      {"another restaurant", [](Json& c) { c["restaurant_id"] = 12; },
       refundSyncState("Original refund source belongs to another pairing")},
      // The version is the capture's own: a capture of another version restores as it is.
      {"another app version", [](Json& c) { c["batch_body"]["app_version"] = "1.0.1"; },
       kRefundSyncOk},
      {"an app version that is no text", [](Json& c) { c["batch_body"]["app_version"] = 1; },
       QStringLiteral("PosFormatError: Original refund app version required")},
      {"another shift id", [](Json& c) { c["batch_body"]["shift_id"] = 502; },
       refundSyncState("Original refund captured bytes changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the good command, and the capture replaces the one before it, so the
    // edits do not add up from case to case.
    Json edited = command.values();
    c.edit(edited);
    w.f.capture(kRefundSyncKey, fiscalCanonicalJson(edited, 262144));
    const QString before = w.f.contents();
    EXPECT_EQ(originalRefundOutcome([&] {
                awaitTask(frame.cashRefundSynchronization().restoreCashRefundCommand(w.f.scope(),
                                                                                     w.row()));
              }),
              c.expected);
    EXPECT_EQ(w.f.contents(), before);
  }
}

TEST(OriginalCashRefundSynchronization, ChecksTheReceiptAgainstTheCommandAndTheJournal) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  const OriginalCashRefundSyncCommand command = w.command();
  const Json answer = w.answerFor(command);
  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    QString expected;
  };
  const QString differs = refundSyncState("Original refund receipt identity or facts differ");
  // The first entry is the unchanged answer. It shows that the receipt is accepted as it stands,
  // so a refusal in a later entry comes from that entry's edit.
  const std::vector<Case> cases = {
      {"as answered", {}, kRefundSyncOk},
      {"the same instant written another way",
       [](Json& a) {
         // The first 19 characters run up to the whole seconds. Adding nine zero decimals changes
         // the text but not the time, so the receipt must be compared by instant and not by
         // spelling.
         std::string at = a.at("occurred_at_utc");
         a["occurred_at_utc"] = at.substr(0, 19) + ".000000000Z";
       },
       kRefundSyncOk},
      {"another amount",
       [](Json& a) {
         // The total and the meal part are raised together. The total still equals the sum of its
         // parts, so the receipt agrees with itself and has to be caught by the comparison with
         // the journal.
         a["amount_minor"] = a.at("amount_minor").get<qint64>() + 1;
         a["meal_amount_minor"] = a.at("meal_amount_minor").get<qint64>() + 1;
       },
       differs},
      {"another instant",
       [](Json& a) {
         std::string at = a.at("occurred_at_utc");
         // One millisecond later than the refund. Together with the respelled instant above, this
         // shows that the comparison tolerates another notation but no other time.
         a["occurred_at_utc"] = at.substr(0, 19) + ".001Z";
       },
       differs},
      {"another shift id", [](Json& a) { a["shift_id"] = 502; }, differs},
      {"another payment receipt",
       [](Json& a) { a["source_fiscal_receipt_reference"] = "01JAQZ0000000000000000RC09"; },
       differs},
      {"another staff number", [](Json& a) { a["staff_no"] = "S002"; }, differs},
      {"the pair contract for a refund without a pair",
       [](Json& a) {
         // Contract, version and pair are changed together so that the receipt is a complete one
         // of the pair kind. What is refused is its kind, because the journal's refund has no
         // pair.
         a["contract"] = "offline-original-cash-refund.v2";
         a["version"] = 2;
         a["refund_pair"] = Json{{"version", 2},
                                 {"source_fingerprint", std::string(64, 'a')},
                                 {"replacement_fiscal_receipt", a.at("fiscal_receipt")},
                                 {"negative_replacement_fiscal_receipt", a.at("fiscal_receipt")}};
       },
       refundSyncState("Original refund facts and receipt versions differ")},
      {"the advance contract for an ordinary refund",
       [](Json& a) {
         a["contract"] = "offline-original-cash-prepayment-refund.v1";
         a["payment_no"] = "01JAQZ0000000000000000PAY1";
         a["prepayment_refund"] = Json{{"version", 1},
                                       {"source_content_sha256", std::string(64, 'a')},
                                       {"source_fingerprint", std::string(64, 'b')}};
       },
       refundSyncState("Original refund facts and receipt versions differ")},
      {"an R5 of another record",
       [&w](Json& a) {
         // The receipt of the sale's F2 is given under the R5's upload number. The matching upload
         // number must not be enough; the receipt also has to belong to the correction's own
         // record.
         a["fiscal_receipt"] =
             w.ingested(kReplacementSaleF2, kRefundSyncR5Upload, "01JAQZ0000000000000000RC05");
       },
       refundSyncState("Final cash receipt belongs to another original")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json edited = answer;
    if (c.edit) c.edit(edited);
    EXPECT_EQ(w.verifyReceipt(command, edited), c.expected);
  }
  // A command that names no correction for a meal refund, or another upload of it.
  EXPECT_EQ(w.verifyReceipt(
                editedRefundCommand(command, [](Json& c) { c["fiscal_operation_key"] = nullptr; }),
                answer),
            refundSyncState("Original refund correction receipt missing"));
  EXPECT_EQ(
      w.verifyReceipt(editedRefundCommand(
                          command, [](Json& c) { c["original_sha256"] = std::string(64, 'e'); }),
                      answer),
      refundSyncState("Original refund correction stored source differs"));
}

TEST(OriginalCashRefundSynchronization, ATipOnlyReceiptCarriesNoCorrection) {
  RefundSyncWorld w(200);
  w.acceptSaleAndShift();
  w.refundCash(false, 200);
  const OriginalCashRefundSyncCommand command = w.command();
  const Json answer = w.answerFor(command);
  EXPECT_EQ(w.verifyReceipt(command, answer), kRefundSyncOk);
  // The reverse of a meal refund whose command names no correction: here the command names an R5
  // although the refund has none. Both directions are refused, each with its own text.
  EXPECT_EQ(
      w.verifyReceipt(
          editedRefundCommand(
              command, [](Json& c) { c["fiscal_operation_key"] = fiscalUtf8(kRefundSyncR5); }),
          answer),
      refundSyncState("Tip-only original refund has unexpected correction"));
}

TEST(OriginalCashRefundSynchronization, ChecksAPairReceiptAgainstItsAcceptedF3) {
  RefundSyncWorld w(200);
  w.replaceAndAccept();
  w.refundAfterReplacement(false, 200);
  const OriginalCashRefundSyncCommand command = w.command();
  const Json answer = w.answerFor(command);
  EXPECT_EQ(w.verifyReceipt(command, answer), kRefundSyncOk);
  // All three marks of the pair contract are removed at once, which leaves a consistent version 1
  // receipt. The refusal then rests on the journal, where this refund has a pair.
  Json v1 = answer;
  v1["contract"] = "offline-original-cash-refund.v1";
  v1["version"] = 1;
  v1.erase("refund_pair");
  EXPECT_EQ(w.verifyReceipt(command, v1),
            refundSyncState("Original refund facts and receipt versions differ"));
  Json source = answer;
  source["refund_pair"]["source_fingerprint"] = std::string(64, 'a');
  EXPECT_EQ(w.verifyReceipt(command, source),
            refundSyncState("Final refund pair identifies another source"));
  // The same F3 proven by another ingestion receipt than the one the replacement was accepted
  // with.
  Json proof = answer;
  // Only the ingestion reference differs; the F3 itself is the same. The receipt has to carry the
  // very proof that was stored when the replacement was accepted, not just any proof of that F3.
  proof["refund_pair"]["replacement_fiscal_receipt"]["server_receipt_reference"] =
      "01JAQZ0000000000000000RC07";
  EXPECT_EQ(w.verifyReceipt(command, proof),
            refundSyncState("Final refund replaced its accepted positive F3 proof"));
}

// An advance is collected on an order and refunded without any sale, so RefundSyncWorld does not
// fit and the fixture is driven directly. The receipt of such a refund has a contract of its own
// and names the source of the advance.
TEST(OriginalCashRefundSynchronization, ChecksAnAdvanceRefundReceiptAgainstItsSource) {
  BusinessJournalFixture f(replacementSaleGrant);
  f.openShift();
  const MutationOrder order = f.createOrder();
  f.collectCashPrepayment(order);
  f.refundCashPrepayment("01JAQZ0000000000000000PAY1");
  const QString key = QStringLiteral("op-advance-refund-1");
  const QString correction = QStringLiteral("01JAQZ0000000000000000CRN1");
  f.storeOriginal(correction, kRefundSyncR5Upload);
  LocalBusinessRepository frame = f.business(std::make_shared<JournalFixtureReaders>());
  const POSBusinessOperation row = f.row(key);
  const POSBusinessRefund refund =
      awaitTask(frame.localCashRefund().verifiedRefund(f.scope(), row, false));
  const LocalFiscalOriginalUpload upload =
      awaitTask(f.fiscal().records().originalUpload(f.scope(), correction));
  const Json stored =
      readFiscalJson(*awaitTask(f.fiscal().records().verifyOriginal(f.scope(), correction))
                          .originalStorageReceiptJson);
  // Rendered from values gathered by hand and not through the dependency reader. The correction's
  // digest and upload number are the real stored ones, because the receipt check compares them
  // with the records; the authorization number is made up.
  const OriginalCashRefundSyncCommand command =
      frame.cashRefundSynchronization().renderCashRefundCommand(
          f.scope(), row, refund, 11, 22, kRefundSyncVersion, QStringLiteral("AUTH-1"),
          Json{{"installation_no", fiscalUtf8(f.scope().installationNo())},
               {"installation_generation", fiscalUtf8(f.scope().installationGeneration())},
               {"upload_no", stored.at("upload_no")}},
          std::nullopt, upload.originalSha256(), 501, QStringLiteral("01JAQZ0000000000000000RC01"));
  const Json answer = originalCashRefundAnswer(f, command, key);
  const auto verify = [&](const Json& a) {
    return originalRefundOutcome([&] {
      awaitTask(frame.cashRefundSynchronization().verifyCashRefundReceipt(
          f.scope(), command, row, OfflineOriginalCashRefundReceipt::fromResponse(a)));
    });
  };
  EXPECT_EQ(verify(answer), kRefundSyncOk);
  Json other = answer;
  other["prepayment_refund"]["source_fingerprint"] = std::string(64, 'f');
  EXPECT_EQ(verify(other), refundSyncState("Final advance refund source differs"));
  // Contract and source are removed together, so the receipt reads as one for an ordinary refund.
  // An advance refund is not accepted under that contract, even with all other facts equal.
  Json ordinary = answer;
  ordinary["contract"] = "offline-original-cash-refund.v1";
  ordinary.erase("prepayment_refund");
  EXPECT_EQ(verify(ordinary), refundSyncState("Original refund facts and receipt versions differ"));
}

// The service's acceptance of an adjustment leg's refund, bound to its intent and leg index, the
// leg's correction ingested under the upload the service stored.
Json adjustmentRefundAnswer(BusinessJournalFixture& f, const OriginalCashRefundSyncCommand& command,
                            const QString& key,
                            const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                            const QString& correction, qint64 index = 0) {
  // Begins with the ordinary answer to the command and overwrites what is special to an
  // adjustment. The amounts, times and references therefore stay those of the command, and just
  // the contract, the fiscal receipt and the binding to the intent differ.
  Json a = originalCashRefundAnswer(f, command, key);
  a["contract"] = "offline-original-prepaid-consumption-adjustment-refund.v1";
  a["fiscal_receipt"] =
      originalCashRefundIngested(f, correction, kOriginalUploadNo, "01JAQZ0000000000000000RC05");
  // Ties the refund to one intent by the intent's operation key, the plan's fingerprint, the
  // digest of the whole intent and the source content it expected. The index then says which of
  // the intent's refunds this is.
  a["consumption_adjustment_refund"] = Json{
      {"version", 1},
      {"adjustment_operation_key", fiscalUtf8(intent.operationKey())},
      {"adjustment_source_fingerprint", fiscalUtf8(intent.plan().sourceFingerprint())},
      {"intent_payload_sha256", fiscalUtf8(fiscalSnapshotFingerprint(intent.intent(), 8388608))},
      {"source_content_sha256", intent.request().at("expected_content_sha256")},
      {"refund_index", index}};
  return a;
}

// A precise refund of a prepaid consumption adjustment: proven again through the adjustments'
// readers, and its receipt bound to the retained intent and the refund's index in it. The meal
// part's correction stands in as the sale's F2, whose upload the service stored.
TEST(OriginalCashRefundSynchronization, ChecksAnAdjustmentRefundReceiptAgainstItsIntent) {
  RefundSyncWorld w;
  w.acceptSaleAndShift();
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(workedScope(), 1);
  // Writes a refund row straight into the journal with facts chosen here. Two rows from this
  // lambda differ in the operation key alone, and that key is what the intent has to name.
  const auto journal = [&](const std::string& key) {
    return w.f.append(
        JournalAppend("refund.cash", key,
                      Json{{"refund_no", "R-1"},
                           {"payment_no", "01JAQZ0000000000000000PAY1"},
                           {"original_fiscal_operation_key", fiscalUtf8(kReplacementSaleF2)},
                           {"fiscal_operation_key", fiscalUtf8(kReplacementSaleF2)},
                           {"shift_no", "S-1"},
                           {"original_shift_no", "S-1"},
                           {"amount_minor", 1000},
                           {"meal_amount_minor", 1000},
                           {"tip_amount_minor", 0},
                           {"currency", "EUR"},
                           {"refund_kind", "advance_consumption_adjustment"},
                           {"adjustment_operation_key", fiscalUtf8(intent.operationKey())},
                           {"refund_index", 0}}));
  };
  const POSBusinessOperation row = journal(adjustmentUlid('K', 1));
  // Carries the same refund index and the same adjustment as the first row, under a key the intent
  // does not contain. The facts alone must not make it a refund of that intent.
  const POSBusinessOperation stranger = journal(adjustmentUlid('K', 2));
  auto readers = std::make_shared<JournalFixtureReaders>();
  int reproven = 0;
  // Stands in for the proof of the adjustment refund and counts how often it is asked for. The
  // empty refund it returns is enough here; the test with a recorded leg goes through the real
  // proof.
  readers->adjustmentRefund = [&](const POSBusinessOperation&) {
    ++reproven;
    return POSBusinessRefund();
  };
  // The reader below returns this variable by reference to its current state. Resetting it later
  // in the test makes the intent disappear for the same repository, without building a new one.
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> retained = intent;
  readers->prepaidAdjustmentIntent = [&](const QString&) { return retained; };
  LocalBusinessRepository frame = w.f.business(readers);
  POSBusinessRefund refund;
  refund.refundNo = QStringLiteral("R-1");
  refund.mealAmountMinor = 1000;
  refund.fiscalOperationKey = kReplacementSaleF2;
  const LocalFiscalOriginalUpload upload =
      awaitTask(w.f.fiscal().records().originalUpload(w.f.scope(), kReplacementSaleF2));
  const auto render = [&](const POSBusinessOperation& journalled) {
    return frame.cashRefundSynchronization().renderCashRefundCommand(
        w.f.scope(), journalled, refund, 11, 22, kRefundSyncVersion, QStringLiteral("AUTH-1"),
        Json{{"installation_no", fiscalUtf8(w.f.scope().installationNo())},
             {"installation_generation", fiscalUtf8(w.f.scope().installationGeneration())},
             {"upload_no", kOriginalUploadNo}},
        std::nullopt, upload.originalSha256(), 501, QStringLiteral("01JAQZ0000000000000000RC01"));
  };
  const auto answer = [&](const OriginalCashRefundSyncCommand& command, const QString& key) {
    return adjustmentRefundAnswer(w.f, command, key, intent, kReplacementSaleF2);
  };
  const auto verify = [&](const POSBusinessOperation& journalled, const Json& a) {
    return originalRefundOutcome([&] {
      awaitTask(frame.cashRefundSynchronization().verifyCashRefundReceipt(
          w.f.scope(), render(journalled), journalled,
          OfflineOriginalCashRefundReceipt::fromResponse(a)));
    });
  };
  const OriginalCashRefundSyncCommand command = render(row);
  const Json accepted = answer(command, row.operationKey);
  EXPECT_EQ(verify(row, accepted), kRefundSyncOk);
  // One receipt check proves the refund again exactly once. The command was rendered twice by now,
  // so this also shows that rendering does not ask for that proof.
  EXPECT_EQ(reproven, 1);
  Json index = accepted;
  index["consumption_adjustment_refund"]["refund_index"] = 1;
  EXPECT_EQ(verify(row, index),
            refundSyncState("Final precise refund identifies another original T0"));
  Json plain = accepted;
  plain["contract"] = "offline-original-cash-refund.v1";
  plain.erase("consumption_adjustment_refund");
  EXPECT_EQ(verify(row, plain),
            refundSyncState("Original refund facts and receipt versions differ"));
  // A refund the intent does not name, and an intent no longer retained.
  EXPECT_EQ(verify(stranger, answer(render(stranger), stranger.operationKey)),
            refundSyncState("Original exact refund lost retained T0"));
  retained.reset();
  EXPECT_EQ(verify(row, accepted), refundSyncState("Original exact refund lost retained T0"));
}

// The same over a leg the product recorded for an intent it prepared: the refund, the intent and
// the credit note are the stored ones, read through the product's readers without a script.
TEST(OriginalCashRefundSynchronization, ChecksARecordedAdjustmentLegsReceiptAgainstItsIntent) {
  LegWorld w;
  // Everything after this reads the rows the leg wrote, so the test stops here if the leg was not
  // recorded.
  ASSERT_EQ(w.leg(), kRecorded);
  BusinessJournalFixture& f = w.f;
  f.storeOriginal(kLegFiscal);
  const POSBusinessOperation row = f.row(kLegKey);
  const POSBusinessRefund refund =
      f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE operation_key = ?"), {kLegKey}).front();
  LocalBusinessRepository frame = f.business();
  const LocalFiscalOriginalUpload upload =
      awaitTask(f.fiscal().records().originalUpload(f.scope(), kLegFiscal));
  const OriginalCashRefundSyncCommand command =
      frame.cashRefundSynchronization().renderCashRefundCommand(
          f.scope(), row, refund, 11, 22, kRefundSyncVersion, QStringLiteral("AUTH-1"),
          Json{{"installation_no", fiscalUtf8(f.scope().installationNo())},
               {"installation_generation", fiscalUtf8(f.scope().installationGeneration())},
               {"upload_no", kOriginalUploadNo}},
          std::nullopt, upload.originalSha256(), 501, QStringLiteral("01JAQZ0000000000000000RC01"));
  const Json accepted = adjustmentRefundAnswer(f, command, kLegKey, *w.t0, kLegFiscal);
  const auto verify = [&](const Json& a) {
    const QString before = f.world().rows();
    const QString outcome = originalRefundOutcome([&] {
      awaitBounded(frame.cashRefundSynchronization().verifyCashRefundReceipt(
          f.scope(), command, row, OfflineOriginalCashRefundReceipt::fromResponse(a)));
    });
    EXPECT_EQ(f.world().rows(), before) << outcome.toStdString();
    return outcome;
  };
  EXPECT_EQ(verify(accepted), kRefundSyncOk);
  Json index = accepted;
  index["consumption_adjustment_refund"]["refund_index"] = 1;
  EXPECT_EQ(verify(index), refundSyncState("Final precise refund identifies another original T0"));
  Json intent = accepted;
  // The operation key and the fingerprint still match; the digest of the intent's content does
  // not. Naming the right adjustment is not enough if the receipt was made for other content.
  intent["consumption_adjustment_refund"]["intent_payload_sha256"] = std::string(64, 'f');
  EXPECT_EQ(verify(intent), refundSyncState("Final precise refund identifies another original T0"));
  // The leg's stored refund changed: its proof refuses before the receipt is read.
  f.world().sql(QStringLiteral("UPDATE pos_business_refunds SET reason = 'Other' WHERE "
                               "operation_key = ?"),
                {kLegKey});
  EXPECT_EQ(verify(accepted),
            refundSyncState("Actual exact cash refund/drawer/shift source differs"));
}

TEST(OriginalCashRefundSynchronization, ReadsTheStoredReceiptOfAnOwnRefund) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  LocalBusinessRepository frame = w.f.business();
  // Gives one of three texts: the receipt, "none" for a refund that is still pending, or the
  // failure. The row is read again on each call, so the SQL changes below are seen.
  const auto read = [&] {
    std::optional<OfflineOriginalCashRefundReceipt> receipt;
    const QString outcome = originalRefundOutcome([&] {
      receipt = awaitTask(frame.cashRefundSynchronization().readVerifiedOriginalRefundReceipt(
          w.f.scope(), w.row()));
    });
    return outcome == kRefundSyncOk ? (receipt ? receipt->canonicalJson() : QStringLiteral("none"))
                                    : outcome;
  };
  EXPECT_EQ(read(), QStringLiteral("none"));
  const OriginalCashRefundSyncCommand command = w.command();
  const Json answer = w.answerFor(command);
  w.settle(command, answer);
  EXPECT_EQ(read(), OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson());
  // The product's readers hand the read to the repository.
  const std::shared_ptr<OriginalBusinessReaders> product = productOriginalBusinessReaders();
  EXPECT_TRUE(
      awaitTask(product->readVerifiedOriginalRefundReceipt(frame, w.f.scope(), w.row(), nullptr))
          .has_value());
  w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = NULL "
                                 "WHERE operation_key = ?"),
                  {kRefundSyncKey});
  EXPECT_EQ(read(), refundSyncState("Original refund captured command missing"));
  // The captured command is still missing from the step before, yet the expected text is the one
  // about the final state. The status is thus checked against the receipt before the command is
  // looked at.
  w.f.world().sql(QStringLiteral("UPDATE pos_business_operations SET status = "
                                 "'pending_final_ingestion' WHERE operation_key = ?"),
                  {kRefundSyncKey});
  EXPECT_EQ(read(), refundSyncState("Original refund final state differs"));
}

TEST(OriginalCashRefundSynchronization, TheDependencyReaderStopsWhenTheEmployeeChanges) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  LocalBusinessRepository frame = w.f.business();
  int asks = 0;
  // Another employee signs in right after the first guard.
  const OriginalCashRefundSynchronization::OriginalRefundGuard current = [&] {
    // The guard itself raises nothing; it only changes who is signed in. The dependency reader has
    // to notice the change by its own comparison at the next check.
    if (++asks == 1) w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  };
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitTask(frame.cashRefundSynchronization().readOriginalRefundDependencies(
                  w.f.scope(), w.row(), 11, 22,
                  OriginalCashRefundSynchronization::OriginalRefundAccess::historical, current));
            }),
            refundSyncState("Original refund dependency reader changed"));
}

// ---- The cash delivery archive

TEST(OriginalCashDeliveryArchiveSource, ReadsTheAcceptedReceiptOfARefund) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  QStringList seen;
  std::optional<OfflineOriginalCashRefundReceipt> read;
  // Pending without a receipt: absent, the owner handed over.
  EXPECT_EQ(w.archive(
                &seen, [] { return true; }, 22, kRefundSyncKey, &read),
            kRefundSyncOk);
  EXPECT_FALSE(read.has_value());
  EXPECT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen.front(), QStringLiteral("S001"));

  const OriginalCashRefundSyncCommand command = w.command();
  const Json answer = w.answerFor(command);
  w.settle(command, answer);
  // The same call as before settle, now with a stored receipt. The terminal, the key and the
  // output variable are the same, so the difference in the result comes from the settled state.
  EXPECT_EQ(w.archive(
                nullptr, [] { return true; }, 22, kRefundSyncKey, &read),
            kRefundSyncOk);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->canonicalJson(),
            OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson());
  // Read for the record by another employee: the refund's owner is handed over.
  w.f.world().staffReader = [] { return QStringLiteral("S002"); };
  seen.clear();
  EXPECT_EQ(w.archive(
                &seen, [] { return true; }, 22, kRefundSyncKey, &read),
            kRefundSyncOk);
  EXPECT_TRUE(read.has_value());
  EXPECT_TRUE(seen.contains(QStringLiteral("S001")));
  w.f.world().staffReader = [] { return QStringLiteral("S001"); };
  // The product's readers hand the read to the repository.
  LocalBusinessRepository frame = w.f.business();
  EXPECT_TRUE(awaitTask(productOriginalBusinessReaders()->readCashDeliveryRefundReceipt(
                            frame, w.f.scope(), kRefundSyncKey, [] { return true; },
                            [](const QString&) {}, 11, 22, nullptr))
                  .has_value());
}

TEST(OriginalCashDeliveryArchiveSource, RefusesEachRuleWithItsText) {
  struct Case {
    const char* name;
    TestFunction<void(RefundSyncWorld&, const OriginalCashRefundSyncCommand&, const Json&)> edit;
    QString expected;
    qint64 terminal = 22;
  };
  const auto sql = [](const char* statement) {
    // The statement is kept as a plain pointer, which holds because the cases pass string literals
    // that live as long as the program.
    return [statement](RefundSyncWorld& w, const OriginalCashRefundSyncCommand&, const Json&) {
      w.f.world().sql(QString::fromLatin1(statement));
    };
  };
  const std::vector<Case> cases = {
      {"as settled", {}, kRefundSyncOk},
      {"ingested without a receipt",
       sql("UPDATE pos_business_operations SET final_receipt_json = NULL WHERE operation_key = "
           "'op-refund-R-1'"),
       refundSyncState("Original refund final state differs")},
      {"pending with a receipt",
       sql("UPDATE pos_business_operations SET status = 'pending_final_ingestion' WHERE "
           "operation_key = 'op-refund-R-1'"),
       refundSyncState("Original refund final state differs")},
      {"no stored command",
       sql("UPDATE pos_business_operations SET network_request_json = NULL WHERE operation_key = "
           "'op-refund-R-1'"),
       refundSyncState("Original accepted refund command missing")},
      {"a stored command with its keys reordered",
       [](RefundSyncWorld& w, const OriginalCashRefundSyncCommand& command, const Json&) {
         // The same values in another order of members. Parsed, the command would be equal, so
         // this refusal shows that the stored text itself has to be canonical.
         w.f.capture(kRefundSyncKey, textWithKeyFirst(command.values(), "version"));
       },
       refundSyncState("Original captured refund command changed")},
      {"a stored command of another shift",
       [](RefundSyncWorld& w, const OriginalCashRefundSyncCommand& command, const Json&) {
         Json c = command.values();
         // This text is canonical and gets past the check on its form. It fails at the next one,
         // where the command is rendered again from the records and gives shift 501.
         c["batch_body"]["shift_id"] = 502;
         w.f.capture(kRefundSyncKey, fiscalCanonicalJson(c, 262144));
       },
       refundSyncState("Original accepted refund captured bytes changed")},
      {"an R5 not yet ingested",
       sql("UPDATE pos_fiscal_records SET sync_state = 'pending', server_receipt_json = NULL "
           "WHERE operation_key = '01JAQZ0000000000000000RF01'"),
       kRefundSyncPending},
      {"a receipt of another amount",
       [](RefundSyncWorld& w, const OriginalCashRefundSyncCommand&, const Json& answer) {
         // The altered receipt is stored, not just passed in. The archive must therefore check a
         // stored receipt against the journal again and not rely on its having been accepted once.
         Json a = answer;
         a["amount_minor"] = a.at("amount_minor").get<qint64>() + 1;
         a["meal_amount_minor"] = a.at("meal_amount_minor").get<qint64>() + 1;
         w.f.storeReceipt(kRefundSyncKey,
                          OfflineOriginalCashRefundReceipt::fromResponse(a).canonicalJson(),
                          QStringLiteral("ingested"));
       },
       refundSyncState("Original refund receipt identity or facts differ")},
      {"a payment capture with its keys reordered",
       [](RefundSyncWorld& w, const OriginalCashRefundSyncCommand&, const Json&) {
         // The payment's capture is held to the same strict form as the refund's own. The
         // archive's proof reaches back to the accepted sale, so a change there refuses the refund
         // too.
         const Json cash = readFiscalJson(*w.f.row(kReplacementSaleCash).networkRequestJson);
         w.f.capture(kReplacementSaleCash, textWithKeyFirst(cash, "version"));
       },
       refundSyncState("Original accepted cash dependency changed")},
      {"a payment capture bound to another local number",
       [](RefundSyncWorld& w, const OriginalCashRefundSyncCommand&, const Json&) {
         Json cash = readFiscalJson(*w.f.row(kReplacementSaleCash).networkRequestJson);
         cash["binding"]["source_local_no"] = "O-9";
         w.f.capture(kReplacementSaleCash, fiscalCanonicalJson(cash, 262144));
       },
       refundSyncState("Original refund cash source identity differs")},
      {"terminal 0", {}, refundSyncState("Invalid bounded minor-unit amount"), 0},
      {"another terminal",
       {},
       refundSyncState("Original refund source belongs to another pairing"),
       23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, because the edits write to the database and would otherwise carry
    // over into the next case.
    RefundSyncWorld w;
    w.mealRefundAccepted();
    const OriginalCashRefundSyncCommand command = w.command();
    const Json answer = w.answerFor(command);
    w.settle(command, answer);
    if (c.edit) c.edit(w, command, answer);
    EXPECT_EQ(w.archive(
                  nullptr, [] { return true; }, c.terminal),
              c.expected);
  }
}

TEST(OriginalCashDeliveryArchiveSource, ChecksTheReaderAfterEveryRead) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  const OriginalCashRefundSyncCommand command = w.command();
  w.settle(command, w.answerFor(command));
  const QString changed = refundSyncState("Current cash archive source reader changed");
  // A terminal id of 0 is refused before any row is read: an unknown key never gets that far.
  EXPECT_EQ(w.archive(
                nullptr, [] { return true; }, 0, QStringLiteral("op-missing")),
            refundSyncState("Invalid bounded minor-unit amount"));
  // With a valid terminal the unknown key is looked up and reported. Next to the refusal before
  // it, this fixes the order of the two checks.
  EXPECT_EQ(w.archive(
                nullptr, [] { return true; }, 22, QStringLiteral("op-missing")),
            refundSyncState("Exact local business row required"));
  EXPECT_EQ(w.archive(nullptr, [] { return false; }), changed);
  // The caller's check turns false after any number of reads: each check point stops the read.
  CountedCheck every;
  // Set high enough that the check does not turn false during the read. The run is there to count
  // how often the reader asks, and that count sets the range of the loop below.
  every.trueFor = 1000;
  EXPECT_EQ(w.archive(nullptr, every.check()), kRefundSyncOk);
  EXPECT_GT(every.asks, 10);
  // If a full read asks 12 times, the loop runs from 1 to 11, and the check turns false at the
  // second up to the twelfth question. A question whose answer the reader ignored would let the
  // read succeed and fail the test at that number.
  for (int trueFor = 1; trueFor < every.asks; ++trueFor) {
    SCOPED_TRACE(trueFor);
    CountedCheck check;
    check.trueFor = trueFor;
    EXPECT_EQ(w.archive(nullptr, check.check()), changed);
  }
  // Another employee signs in while the refund is read.
  int asks = 0;
  EXPECT_EQ(w.archive(nullptr,
                      [&] {
                        // The caller's check goes on answering true. The reader has to find the
                        // change of employee itself, and it reports it with the same text as a
                        // failed check.
                        if (++asks == 2) {
                          w.f.world().staffReader = [] { return QStringLiteral("S002"); };
                        }
                        return true;
                      }),
            changed);
}

TEST(OriginalCashDeliveryArchiveSource, ReadsTheOpeningOfTheShiftOnceAccepted) {
  RefundSyncWorld w;
  LocalBusinessRepository frame = w.f.business();
  // Returns just the outcome, which serves the refusals. The successful read further down is made
  // directly because its command and receipt are inspected.
  const auto opening = [&](qint64 terminal = 22) {
    return originalRefundOutcome([&] {
      awaitTask(frame.cashDeliveryArchiveSource().cashArchiveOpeningSource(
          w.f.scope(), QStringLiteral("S-1"), 11, terminal));
    });
  };
  EXPECT_EQ(opening(), kRefundSyncPending);
  const OriginalShiftSyncCommand imported = w.f.importShift(w.f.row(QStringLiteral("op-open-S-1")));
  const OriginalCashDeliveryArchiveSource::OriginalCashArchiveOpening found =
      awaitTask(frame.cashDeliveryArchiveSource().cashArchiveOpeningSource(
          w.f.scope(), QStringLiteral("S-1"), 11, 22));
  EXPECT_EQ(found.command, imported);
  EXPECT_EQ(found.receipt->values().at("shift_id"), 501);
  // The opening was captured for terminal 22. Rendered for terminal 23 its bytes differ, so a
  // wrong pairing appears here as changed bytes and not as a pairing error.
  EXPECT_EQ(opening(23), refundSyncState("Original execution opening captured bytes changed"));
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitTask(frame.cashDeliveryArchiveSource().cashArchiveOpeningSource(
                  w.f.scope(), QStringLiteral("S-9"), 11, 22));
            }),
            refundSyncState("Original execution opening is missing or ambiguous"));
  // A second opening of the same shift number.
  w.f.append(
      JournalAppend("shift.open", "op-open-S-1-again",
                    Json{{"shift_no", "S-1"}, {"currency", "EUR"}, {"opening_float_minor", 5000}}));
  // Two openings of one shift number are refused with the same text as none. The reader does not
  // pick the first or the latest of them.
  EXPECT_EQ(opening(), refundSyncState("Original execution opening is missing or ambiguous"));
}

}  // namespace
}  // namespace pos::test

namespace pos::test {
namespace {

// ---- The readers of the refund entry, its frozen command and its receipt

// A permission test that counts its calls and answers false from its `failAt`-th on (0: never).
struct CountingPermission {
  int calls = 0;
  int failAt = 0;
  std::function<bool()> test() {
    // The returned function keeps a pointer to this object, so the object has to be a named
    // variable that lives until the read has ended. The tests also need it afterwards to look at
    // the count.
    return [this] {
      // Counted before the comparison. With failAt 3 the calls numbered 1 and 2 answer true, and
      // the third and later ones false; a count taken later would move the failure by one.
      ++calls;
      return failAt == 0 || calls < failAt;
    };
  }
};

// The frozen command's text, "none", or the failure of the read; writes nothing.
QString readRefundSync(RefundSyncWorld& w, std::function<bool()> check,
                       const QString& key = kRefundSyncKey) {
  // The pairing is not a parameter here, in contrast to RefundSyncWorld::render. The frozen
  // command carries its own restaurant and terminal.
  LocalBusinessRepository frame = w.f.business();
  const QString before = w.f.contents();
  QString text;
  const QString outcome = originalRefundOutcome([&] {
    const std::optional<OriginalCashRefundSyncCommand> command =
        awaitTask(frame.cashRefundSynchronization().readOriginalCashRefundSync(w.f.scope(), key,
                                                                               std::move(check)));
    text = command ? command->canonicalJson() : QStringLiteral("none");
  });
  EXPECT_EQ(w.f.contents(), before) << outcome.toStdString();
  return outcome == kRefundSyncOk ? text : outcome;
}

// The verified receipt's canonical text, "none", or the failure of the read; writes nothing.
QString readRefundReceipt(RefundSyncWorld& w, const OriginalCashRefundSyncCommand& command,
                          std::function<bool()> check) {
  // The command is the caller's and may differ from the captured one. That lets the tests hand in
  // an edited command and see it refused, while the stored row stays as it is.
  LocalBusinessRepository frame = w.f.business();
  const QString before = w.f.contents();
  QString text;
  const QString outcome = originalRefundOutcome([&] {
    const std::optional<OfflineOriginalCashRefundReceipt> receipt =
        awaitTask(frame.cashRefundSynchronization().readOriginalCashRefundReceipt(
            w.f.scope(), command, std::move(check)));
    text = receipt ? receipt->canonicalJson() : QStringLiteral("none");
  });
  EXPECT_EQ(w.f.contents(), before) << outcome.toStdString();
  return outcome == kRefundSyncOk ? text : outcome;
}

const std::function<bool()> kRefundAllowed = [] { return true; };

TEST(OriginalCashRefundSyncReaders, ReadTheFrozenCommandAndItsVerifiedReceipt) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  // Before any capture the read gives no command and does not render one, although everything
  // needed for rendering is already accepted.
  EXPECT_EQ(readRefundSync(w, kRefundAllowed), QStringLiteral("none"));
  const OriginalCashRefundSyncCommand command = w.command();
  w.f.capture(kRefundSyncKey, command.canonicalJson());
  EXPECT_EQ(readRefundSync(w, kRefundAllowed), command.canonicalJson());
  // Frozen and pending: no receipt yet.
  EXPECT_EQ(readRefundReceipt(w, command, kRefundAllowed), QStringLiteral("none"));

  const Json answer = w.answerFor(command);
  w.settle(command, answer);
  const QString accepted = OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson();
  EXPECT_EQ(readRefundReceipt(w, command, kRefundAllowed), accepted);
  // The same command again gives the same verified receipt.
  EXPECT_EQ(readRefundReceipt(w, command, kRefundAllowed), accepted);
  const Json c = command.values();
  EXPECT_EQ(c.at("version"), 1);
  EXPECT_EQ(c.at("batch_key").get<std::string>().rfind("original-refund-v1:", 0), 0u);
  // What the carrier sends: the batch and its operation under the refund's key.
  EXPECT_EQ(command.operationKey(), kRefundSyncKey);
  EXPECT_EQ(command.batchKey().toStdString(), c.at("batch_key").get<std::string>());
  EXPECT_EQ(fiscalCanonicalJson(command.batchBody()), fiscalCanonicalJson(c.at("batch_body")));
  EXPECT_EQ(fiscalCanonicalJson(command.operation()), fiscalCanonicalJson(c.at("operation")));
  // The constructor takes any object; the types are checked when a member is asked for. Each
  // accessor meets a value of the wrong type here, and the next expectation covers a member that
  // is missing altogether.
  const OriginalCashRefundSyncCommand mistyped(
      QStringLiteral(R"({"batch_body":"b","batch_key":2,"operation":[],"operation_key":null})"));
  EXPECT_THROW(mistyped.operationKey(), PosTypeError);
  EXPECT_THROW(mistyped.batchKey(), PosTypeError);
  EXPECT_THROW(mistyped.batchBody(), PosTypeError);
  EXPECT_THROW(mistyped.operation(), PosTypeError);
  EXPECT_THROW(OriginalCashRefundSyncCommand(QStringLiteral("{}")).operation(), PosTypeError);

  // The handover's entries of the product's readers reach the same reads.
  const std::shared_ptr<OriginalBusinessReaders> product = productOriginalBusinessReaders();
  LocalBusinessRepository frame = w.f.business();
  const std::optional<Json> values = awaitTask(product->readOriginalCashRefundSync(
      frame, w.f.scope(), kRefundSyncKey, kRefundAllowed, nullptr));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(fiscalCanonicalJson(*values, 262144), command.canonicalJson());
  // The product's readers pass the command around as plain values. The values returned by the
  // first read go into the second unchanged, which shows that this form loses nothing the receipt
  // check needs.
  const std::optional<OfflineOriginalCashRefundReceipt> receipt = awaitTask(
      product->readOriginalCashRefundReceipt(frame, w.f.scope(), *values, kRefundAllowed, nullptr));
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->canonicalJson(), accepted);
  const std::optional<OfflineOriginalCashRefundReceipt> verified =
      awaitTask(product->readVerifiedOriginalRefundReceipt(frame, w.f.scope(), w.row(), nullptr));
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->canonicalJson(), accepted);
  // An empty permission test never passes.
  EXPECT_EQ(readRefundSync(w, {}),
            refundSyncState("Current original refund permission is missing"));
}

TEST(OriginalCashRefundSyncReaders, APairRefundFreezesVersionTwo) {
  RefundSyncWorld w(200);
  w.replaceAndAccept();
  w.refundAfterReplacement(false, 200);
  const OriginalCashRefundSyncCommand command = w.command();
  w.f.capture(kRefundSyncKey, command.canonicalJson());
  const QString text = readRefundSync(w, kRefundAllowed);
  ASSERT_EQ(text, command.canonicalJson());
  const Json c = readFiscalJson(text);
  EXPECT_EQ(c.at("version"), 2);
  EXPECT_EQ(c.at("batch_key").get<std::string>().rfind("original-refund-v2:", 0), 0u);
  // The receipt is stored directly because settle would look for an R5, and a refund of the tip
  // alone has none.
  w.f.storeReceipt(
      kRefundSyncKey,
      OfflineOriginalCashRefundReceipt::fromResponse(w.answerFor(command)).canonicalJson(),
      QStringLiteral("ingested"));
  EXPECT_EQ(readRefundReceipt(w, command, kRefundAllowed),
            OfflineOriginalCashRefundReceipt::fromResponse(w.answerFor(command)).canonicalJson());
}

TEST(OriginalCashRefundSyncReaders, RefuseEachDifferenceWithItsText) {
  struct Case {
    const char* name;
    // Applied to the settled refund; returns the command the receipt read is given.
    TestFunction<OriginalCashRefundSyncCommand(RefundSyncWorld&,
                                               const OriginalCashRefundSyncCommand&)>
        edit;
    // A null text means that the frozen command is still read unchanged. The loop tests this with
    // isNull, so a case that touches only the command handed in, or only the stored receipt,
    // leaves it as QString().
    QString sync;
    QString receipt;
  };
  const QString state = refundSyncState("Original refund final state differs");
  const QString differs = refundSyncState("Original refund captured command differs");
  const auto sql = [](const char* statement) {
    // Changes the stored row and returns the command untouched, so both reads meet the same
    // changed row with a correct command in hand.
    return [statement](RefundSyncWorld& w, const OriginalCashRefundSyncCommand& command) {
      w.f.world().sql(QString::fromLatin1(statement), {kRefundSyncKey});
      return command;
    };
  };
  const std::vector<Case> cases = {
      {"ingested without a receipt",
       sql("UPDATE pos_business_operations SET final_receipt_json = NULL WHERE operation_key = ?"),
       state, state},
      {"pending with a receipt",
       sql("UPDATE pos_business_operations SET status = 'pending_final_ingestion' WHERE "
           "operation_key = ?"),
       state, state},
      {"an unknown status",
       sql("UPDATE pos_business_operations SET status = 'accepted' WHERE operation_key = ?"), state,
       state},
      {"another command text",
       [](RefundSyncWorld&, const OriginalCashRefundSyncCommand& command) {
         return editedRefundCommand(command,
                                    [](Json& c) { c["batch_body"]["app_version"] = "1.0.1"; });
       },
       QString(), differs},
      {"a command of an unknown refund",
       [](RefundSyncWorld&, const OriginalCashRefundSyncCommand& command) {
         return editedRefundCommand(command, [](Json& c) { c["operation_key"] = "op-refund-R-9"; });
       },
       QString(), refundSyncState("Exact local business row required")},
      {"a command without its key",
       [](RefundSyncWorld&, const OriginalCashRefundSyncCommand& command) {
         // Without its key the command names no row to look up. The receipt read answers that it
         // differs from the captured one, and does not let a type error through.
         return editedRefundCommand(command, [](Json& c) { c.erase("operation_key"); });
       },
       QString(), differs},
      {"a frozen text the rows no longer render",
       sql("UPDATE pos_business_operations SET network_request_json = replace("
           "network_request_json, '\"operation_count\":1', '\"operation_count\":2') WHERE "
           "operation_key = ?"),
       refundSyncState("Original refund captured bytes changed"),
       refundSyncState("Original refund captured bytes changed")},
      {"a receipt naming another amount",
       [](RefundSyncWorld& w, const OriginalCashRefundSyncCommand& command) {
         Json answer = w.answerFor(command);
         answer["amount_minor"] = answer.at("amount_minor").get<qint64>() + 1;
         answer["meal_amount_minor"] = answer.at("meal_amount_minor").get<qint64>() + 1;
         w.f.storeReceipt(kRefundSyncKey,
                          OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson(),
                          QStringLiteral("ingested"));
         return command;
       },
       QString(), refundSyncState("Original refund receipt identity or facts differ")},
      {"another employee's refund",
       [](RefundSyncWorld& w, const OriginalCashRefundSyncCommand& command) {
         w.f.world().staffReader = [] { return QStringLiteral("S002"); };
         return command;
       },
       refundSyncState("Own original cash refund required"),
       refundSyncState("Own original cash refund required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefundSyncWorld w;
    w.mealRefundAccepted();
    const OriginalCashRefundSyncCommand command = w.command();
    w.settle(command, w.answerFor(command));
    // The edit comes first and both reads follow on the same state. One case therefore shows how
    // far a difference reaches: to the receipt alone or to the frozen command as well.
    const OriginalCashRefundSyncCommand given = c.edit(w, command);
    EXPECT_EQ(readRefundSync(w, kRefundAllowed),
              c.sync.isNull() ? command.canonicalJson() : c.sync);
    EXPECT_EQ(readRefundReceipt(w, given, kRefundAllowed), c.receipt);
  }
}

TEST(OriginalCashRefundSyncReaders, StopWhenThePermissionOrTheEmployeeChanges) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  const OriginalCashRefundSyncCommand command = w.command();
  const Json answer = w.answerFor(command);
  w.settle(command, answer);
  const QString missing = refundSyncState("Current original refund permission is missing");

  // A full run without a failure gives the number of questions each read asks. The positions
  // tested below are derived from these counts, so they move along when a guard is added or
  // removed.
  CountingPermission syncCount;
  ASSERT_EQ(readRefundSync(w, syncCount.test()), command.canonicalJson());
  CountingPermission receiptCount;
  ASSERT_EQ(readRefundReceipt(w, command, receiptCount.test()),
            OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson());
  // Asked at every guard: around the entry, at each read of the dependencies and around the
  // receipt check.
  EXPECT_GT(syncCount.calls, 6);
  // The receipt read asks more than two questions beyond those of the command read, since it
  // proves the command and then has the receipt to check.
  EXPECT_GT(receiptCount.calls, syncCount.calls + 2);
  // The first two and the last two questions. With a count of 10 these are 1, 2, 9 and 10, which
  // covers the guards at both ends of the read, including the one after the work is done.
  for (const int at : {1, 2, syncCount.calls - 1, syncCount.calls}) {
    SCOPED_TRACE(at);
    CountingPermission turning{0, at};
    EXPECT_EQ(readRefundSync(w, turning.test()), missing);
  }
  // Counted on from the command read, so that one of the positions falls in the part that belongs
  // to the receipt. The last two again show that a finished check is not handed out once the
  // permission is gone.
  for (const int at : {2, syncCount.calls + 3, receiptCount.calls - 1, receiptCount.calls}) {
    SCOPED_TRACE(at);
    CountingPermission turning{0, at};
    EXPECT_EQ(readRefundReceipt(w, command, turning.test()), missing);
  }

  // Another employee signs in during the read: a guard of the dependency read, or a read that
  // proves the employee, stops it. From the dependency read's last guard on only the caller's
  // permission test is asked, which here does not notice the change.
  std::set<QString> outcomes;
  for (int at = 1; at < syncCount.calls - 1; ++at) {
    int asks = 0;
    const std::function<bool()> signing = [&w, &asks, at] {
      // The change is made at question number `at`, and the answer stays true. Whatever stops the
      // read is then a check of the employee and not the permission test.
      if (++asks == at) w.f.world().staffReader = [] { return QStringLiteral("S002"); };
      return true;
    };
    outcomes.insert(readRefundSync(w, signing));
    // Signs S001 in again before the next round. Otherwise that round would start with the wrong
    // employee and no longer test a change during the read.
    w.f.world().staffReader = [] { return QStringLiteral("S001"); };
  }
  // The set is compared as a whole, which says two things. Each of the four texts occurs for at
  // least one position, and no position lets the read succeed, because the command's text would
  // then be in the set.
  EXPECT_EQ(outcomes, (std::set<QString>{
                          refundSyncState("Current fiscal employee or session changed"),
                          refundSyncState("Original refund dependency reader changed"),
                          refundSyncState("Own original cash operation required"),
                          refundSyncState("Own original cash refund required"),
                      }));
}

// This build's own core: each read stops at the first verification it reaches, the grant of the
// refund entry, and writes nothing.
TEST(OriginalCashRefundSyncReaders, WithTheDesktopCoreEveryReadStopsAtItsFirstVerification) {
  RefundSyncWorld w;
  w.mealRefundAccepted();
  const OriginalCashRefundSyncCommand command = w.command();
  w.settle(command, w.answerFor(command));
  // The refund is made and settled with the fixture's core, and a second repository with default
  // options is then opened over the same database. The data is thus complete, and what stops the
  // reads is the core's lack of verification.
  std::unique_ptr<SqlLocalFiscalRepository> desktop =
      w.f.world().make(SqlLocalFiscalRepositoryOptions{});
  LocalBusinessRepository frame(*desktop, w.f.world().database);
  const QString unsupported = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  const QString before = w.f.contents();
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitTask(frame.cashRefundSynchronization().readOriginalCashRefundSync(
                  w.f.scope(), kRefundSyncKey, kRefundAllowed));
            }),
            unsupported);
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitTask(frame.cashRefundSynchronization().readOriginalCashRefundReceipt(
                  w.f.scope(), command, kRefundAllowed));
            }),
            unsupported);
  EXPECT_EQ(originalRefundOutcome([&] {
              awaitTask(frame.cashRefundSynchronization().readVerifiedOriginalRefundReceipt(
                  w.f.scope(), w.row()));
            }),
            unsupported);
  EXPECT_EQ(w.f.contents(), before);
}

}  // namespace
}  // namespace pos::test
