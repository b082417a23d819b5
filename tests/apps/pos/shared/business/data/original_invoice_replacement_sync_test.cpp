// A local F3 handed to the service, over a real file with the fiscal core double: the request
// rebuilt from the records of an issued replacement whose cash sale the service accepted, a
// stored capture proven byte for byte, the final receipt proven against its facts and accepted
// once on the F3, the row and the queue row together; and the sync queue's wait for the sale.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sync_world.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Hashes the UTF-8 bytes and gives 64 lower-case hex digits, the spelling that the request uses
// for its digests.
QString sha256Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// As the exception name is part of the text, a refusal of the right wording but the wrong type
// fails the comparison.
QString f3Refusal(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// Compares the whole request with values computed here from the stored rows, key by key and then
// as canonical text. A change to the request's layout has to show up in this test, since a capture
// made earlier must still rebuild to the same bytes.
TEST(OriginalInvoiceReplacementSync, BuildsTheOneRequestFromTheLocalRecords) {
  F3SyncWorld w;
  // Without a captured request the read gives no value and does not build one on its own; building
  // is the separate call below.
  EXPECT_FALSE(w.read().has_value());
  const OriginalInvoiceReplacementSyncCommand command = w.build();
  EXPECT_FALSE(command.freshCapture());
  const Json request = command.values();
  // The names are collected and sorted before the comparison, so it does not depend on the order
  // in which the request yields them. Comparing the full list catches an added key as well as a
  // missing one.
  std::vector<std::string> keys;
  for (const auto& item : request.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  const std::vector<std::string> expectedKeys = {"authorization_no",
                                                 "batch_body",
                                                 "batch_key",
                                                 "operation",
                                                 "operation_key",
                                                 "operation_sequence",
                                                 "original_fiscal_operation_key",
                                                 "original_sha256",
                                                 "payload_sha256",
                                                 "replacement_fiscal_operation_key",
                                                 "request_fingerprint",
                                                 "restaurant_id",
                                                 "scope",
                                                 "source_original_sha256",
                                                 "source_receipt",
                                                 "terminal_id",
                                                 "version"};
  EXPECT_EQ(keys, expectedKeys);

  // The expected values come from the stored row, not from the command, so the test does not
  // compare the request with itself.
  const POSBusinessOperation act = w.act();
  const LocalBusinessRepository frame = w.f.business();
  EXPECT_EQ(request.at("version"), 1);
  EXPECT_EQ(fiscalCanonicalJson(request.at("scope")), fiscalCanonicalJson(w.f.scope().toJson()));
  EXPECT_EQ(request.at("restaurant_id"), 11);
  EXPECT_EQ(request.at("terminal_id"), 22);
  EXPECT_EQ(request.at("authorization_no"),
            fiscalUtf8(w.f.world().grant().authorization().authorizationNo()));
  EXPECT_EQ(request.at("operation_key"), fiscalUtf8(kF3SyncCommand));
  EXPECT_EQ(request.at("operation_sequence"), act.operationSequence);
  EXPECT_EQ(request.at("request_fingerprint"), fiscalUtf8(act.requestFingerprint));
  // The stored body is canonical: its digest is the SHA-256 of the stored text.
  EXPECT_EQ(request.at("payload_sha256"), fiscalUtf8(sha256Hex(act.payloadJson)));
  EXPECT_EQ(request.at("original_fiscal_operation_key"), fiscalUtf8(kReplacementSaleF2));
  EXPECT_EQ(request.at("replacement_fiscal_operation_key"), fiscalUtf8(kF3SyncF3));
  // The receipt of the sale is taken from the cash row as the service gave it. The F3 can be sent
  // only after that receipt exists, which the waiting test below shows.
  EXPECT_EQ(request.at("source_receipt"),
            readFiscalJson(*w.f.row(kReplacementSaleCash).finalReceiptJson));
  // The uploads of the two records supply the texts behind the digests: source_original_sha256
  // covers the replaced F2 and original_sha256 the new F3. Exchanging the two would tie the
  // request to the wrong record.
  const LocalFiscalOriginalUpload f2 =
      awaitTask(w.f.fiscal().records().originalUpload(w.f.scope(), kReplacementSaleF2));
  const LocalFiscalOriginalUpload f3 =
      awaitTask(w.f.fiscal().records().originalUpload(w.f.scope(), kF3SyncF3));
  EXPECT_EQ(request.at("source_original_sha256"), fiscalUtf8(sha256Hex(f2.recordJson())));
  EXPECT_EQ(request.at("original_sha256"), fiscalUtf8(sha256Hex(f3.recordJson())));

  // "original-f3-v1:" and the digest of the sorted {operation_key, request_fingerprint, scope}.
  const QString batchKey =
      QStringLiteral("original-f3-v1:") +
      sha256Hex(QStringLiteral(R"({"operation_key":"%1","request_fingerprint":"%2","scope":"%3"})")
                    .arg(kF3SyncCommand, act.requestFingerprint, w.f.scope().scopeKey()));
  // The same key appears twice, here and as client_batch_key inside the batch body. As it depends
  // on stored facts alone, a repeated attempt carries the same key.
  EXPECT_EQ(request.at("batch_key"), fiscalUtf8(batchKey));
  // One stored instant serves as the start and end of the batch and as the operation's time. Were
  // any of them read from a clock, a later rebuild would give other bytes and the stored capture
  // could not be proven.
  const Json occurred = readFiscalJson(act.payloadJson).at("occurred_at_utc");
  EXPECT_EQ(fiscalCanonicalJson(request.at("batch_body")),
            fiscalCanonicalJson(Json{{"client_batch_key", fiscalUtf8(batchKey)},
                                     {"shift_id", 501},
                                     {"operation_count", 1},
                                     {"client_started_at", occurred},
                                     {"client_finished_at", occurred},
                                     {"app_version", "1.0.0"}}));
  // Both originals belong to the same installation and generation, so they share these two members
  // and differ in the upload number added below.
  const Json installation{
      {"installation_no", fiscalUtf8(w.f.scope().installationNo())},
      {"installation_generation", fiscalUtf8(w.f.scope().installationGeneration())}};
  Json sourceOriginal = installation;
  sourceOriginal["upload_no"] = kOriginalUploadNo;
  Json f3Original = installation;
  f3Original["upload_no"] = kF3SyncUploadNo;
  // The comparison covers the operation as a whole, so an extra member at any depth fails. The
  // journal body travels as a text inside the payload, which keeps the bytes that payload_sha256
  // was computed from.
  EXPECT_EQ(
      fiscalCanonicalJson(request.at("operation")),
      fiscalCanonicalJson(Json{
          {"local_operation_id", fiscalUtf8(kF3SyncF3)},
          {"operation_type", "fiscal_replace_original"},
          {"entity_type", "fiscal_document"},
          {"entity_local_key", fiscalUtf8(kF3SyncF3)},
          {"idempotency_key", fiscalUtf8(kF3SyncCommand)},
          {"occurred_at", occurred},
          {"payload",
           {{"business_original", {{"version", 1}, {"payload_json", fiscalUtf8(act.payloadJson)}}},
            {"source_fiscal_original", sourceOriginal},
            {"fiscal_original", f3Original}}}}));
  // A lookup sends four values instead of the whole request: two that say which operation is meant
  // and two digests that say with which content.
  EXPECT_EQ(command.lookupBody(), (Json{{"client_batch_key", fiscalUtf8(batchKey)},
                                        {"local_operation_id", fiscalUtf8(kF3SyncF3)},
                                        {"request_fingerprint", fiscalUtf8(act.requestFingerprint)},
                                        {"payload_sha256", request.at("payload_sha256")}}));
  EXPECT_EQ(command.batchKey(), batchKey);
  EXPECT_EQ(command.fiscalOperationKey(), kF3SyncF3);

  // Captured as a sender keeps it: every read rebuilds the same text and writes nothing.
  w.f.capture(kF3SyncCommand, command.captureJson());
  // Taken after the capture was stored, so the comparison at the end covers both reads that
  // follow: the one through the world and the one through the product's readers.
  const QString before = w.f.contents();
  const std::optional<OriginalInvoiceReplacementSyncCommand> read = w.read();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->captureJson(), command.captureJson());
  EXPECT_FALSE(read->freshCapture());
  LocalBusinessRepository readers = w.f.business();
  const std::optional<Json> values =
      awaitTask(productOriginalBusinessReaders()->readOriginalInvoiceReplacementSync(
          readers, w.f.scope(), kF3SyncCommand, nullptr));
  ASSERT_TRUE(values.has_value());
  // The bound 1 << 21 is 2097152 bytes, the 2 MiB that a captured request may have. The values
  // read back as JSON must give the captured text again when written in canonical form.
  EXPECT_EQ(fiscalCanonicalJson(*values, 1 << 21), command.captureJson());
  EXPECT_EQ(w.f.contents(), before);
}

// Goes from waiting to ready in three steps: nothing accepted, the sale accepted but the F3
// without its storage receipt, and both present. The first two give the pending outcome and not a
// refusal, so a caller knows that trying again later makes sense.
TEST(OriginalInvoiceReplacementSync, WaitsUntilTheSaleItsF2AndBothStorageReceiptsAreFinal) {
  F3SyncWorld w(false);
  EXPECT_EQ(w.refused([&] { w.build(); }), kF3SyncPending);
  w.f.acceptSale(BusinessJournalFixture::saleBinding());
  // The F3 is not stored yet.
  EXPECT_EQ(w.refused([&] { w.build(); }), kF3SyncPending);
  w.f.storeOriginal(kF3SyncF3, kF3SyncUploadNo);
  EXPECT_EQ(f3SyncOutcome([&] { w.build(); }), QStringLiteral("ok"));
}

// Stores altered captures in the row and reads each one. The read takes a few inputs from the
// capture, such as the pairing and the app version, builds the request again from the records and
// compares the text.
TEST(OriginalInvoiceReplacementSync, RefusesACaptureThatNoLongerRebuildsByteForByte) {
  F3SyncWorld w;
  const OriginalInvoiceReplacementSyncCommand command = w.build();
  const QString text = command.captureJson();
  const Json values = command.values();
  // Works on a copy, so each case differs from the good request in one top-level key. The result
  // is canonical text, which leaves the changed value as the single reason for the refusal.
  const auto with = [&values](const char* key, Json value) {
    Json changed = values;
    changed[key] = std::move(value);
    return fiscalCanonicalJson(changed, 1 << 21);
  };
  // The version lies one level deeper, inside the batch body, where `with` cannot reach it without
  // replacing the whole body.
  Json otherVersion = values;
  otherVersion["batch_body"]["app_version"] = std::string(41, 'v');
  // The text for a capture that parses and whose inputs are acceptable, but whose bytes are not
  // those of the rebuilt request.
  const QString rebound = f3Refusal("Original F3 captured bytes cannot be rebound");
  struct Case {
    const char* name;
    QString capture;
    QString expected;
  };
  // The texts show which check comes first. The sequence 999 is not used for rebuilding and
  // appears as a difference of bytes, while another restaurant or terminal already fails against
  // the sale's pairing. A restaurant of 0 fails the range check for positive numbers, whose text
  // speaks of amounts. 2097153 characters are one more than 2 MiB.
  const Case cases[] = {
      {"one blank more", QStringLiteral("{ ") + text.mid(1), rebound},
      {"another key order", textWithKeyFirst(values, "version"), rebound},
      {"a claimed second operation", with("operation_sequence", 999), rebound},
      {"another restaurant", with("restaurant_id", 12),
       f3Refusal("Original F3 source belongs to another pairing")},
      {"another terminal", with("terminal_id", 23),
       f3Refusal("Original F3 source belongs to another pairing")},
      {"no restaurant", with("restaurant_id", 0), f3Refusal("Invalid bounded minor-unit amount")},
      {"an app version of 41 characters", fiscalCanonicalJson(otherVersion, 1 << 21),
       QStringLiteral("PosFormatError: Original F3 app version required")},
      {"a list", QStringLiteral("[]"),
       QStringLiteral("PosFormatError: Original F3 capture is not an object")},
      {"a batch body that is no object", with("batch_body", "b"),
       QStringLiteral("PosFormatError: Original F3 capture is not an object")},
      {"more than 2 MiB", QString(2097153, QLatin1Char(' ')),
       QStringLiteral("PosFormatError: Original F3 captured request exceeds bound")},
  };
  // Each round overwrites the capture of the one row in the same world, so the cases need no
  // cleaning up in between.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.f.capture(kF3SyncCommand, c.capture);
    EXPECT_EQ(w.refused([&] { w.read(); }), c.expected);
  }
  // With the good text back the read succeeds again, which shows that the refusals left nothing
  // behind in the row or the records.
  w.f.capture(kF3SyncCommand, text);
  EXPECT_EQ(w.read()->captureJson(), text);
}

// Tries the version on both sides of its limits: empty and 41 characters are refused, 40 are
// taken. A blank at either end is refused and not trimmed, as a trimmed version would differ from
// the one the caller gave.
TEST(OriginalInvoiceReplacementSync, TakesAnAppVersionOfOneToFortyCharactersUnpadded) {
  F3SyncWorld w;
  const QString required = QStringLiteral("PosFormatError: Original F3 app version required");
  EXPECT_EQ(w.refused([&] { w.build(11, 22, QString(41, QLatin1Char('v'))); }), required);
  EXPECT_EQ(w.refused([&] { w.build(11, 22, QStringLiteral(" 1.0.0")); }), required);
  EXPECT_EQ(w.refused([&] { w.build(11, 22, QStringLiteral("1.0.0 ")); }), required);
  EXPECT_EQ(w.refused([&] { w.build(11, 22, QString()); }), required);
  // The version is valid in this call, so the refusal comes from restaurant 0 alone. The message
  // is that of a shared number check and does not mention the restaurant.
  EXPECT_EQ(w.refused([&] { w.build(0, 22); }), f3Refusal("Invalid bounded minor-unit amount"));
  const QString forty(40, QLatin1Char('v'));
  EXPECT_EQ(w.build(11, 22, forty).batchBody().at("app_version"), fiscalUtf8(forty));
}

// The sale's binding names its order (or settlement bill) and this pairing; the captured cash
// command must still be its canonical self.
TEST(OriginalInvoiceReplacementSync, ProvesTheSaleBindingOfAnOrderOrASettlementBill) {
  // `from` and `to` describe one replacement in the text of the sale's captured request, and an
  // empty `from` means no change. `settlementBill` decides whether the sale was bound to its bill
  // or to its order.
  struct Case {
    const char* name;
    bool settlementBill;
    const char* from;
    const char* to;
    QString expected;
  };
  const QString pairing = f3Refusal("Original F3 source belongs to another pairing");
  // The two "ok" cases show that both kinds of binding are valid; the next two give each kind the
  // number that belongs to the other. \"B-1\" is right for a bill and wrong for an order, so the
  // number cannot be judged without the kind.
  const Case cases[] = {
      {"an order", false, "", "", QStringLiteral("ok")},
      {"a settlement bill", true, "", "", QStringLiteral("ok")},
      {"an order binding naming the bill", false, R"("source_local_no":"O-1")",
       R"("source_local_no":"B-1")", pairing},
      {"a bill binding naming the order", true, R"("source_local_no":"B-1")",
       R"("source_local_no":"O-1")", pairing},
      {"a cash capture of another terminal", false, R"("terminal_id":22)", R"("terminal_id":23)",
       pairing},
      {"a cash capture that is not canonical", false, "{", "{ ",
       f3Refusal("Original accepted cash capture changed")},
      {"a cash capture without its binding", false, R"("binding":)", R"("bindings":)",
       f3Refusal("Original accepted cash capture changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F3SyncWorld w(true, c.settlementBill);
    // Replaces the first occurrence only, which matters for "{": one blank after the outermost
    // brace is enough to make the text not canonical while its values stay the same.
    if (*c.from) {
      QString cash = *w.f.row(kReplacementSaleCash).networkRequestJson;
      const qsizetype at = cash.indexOf(QString::fromUtf8(c.from));
      // If the text to replace is not there, the case would run on an unchanged capture and prove
      // nothing, so it stops here.
      ASSERT_GE(at, 0);
      cash.replace(at, qstrlen(c.from), QString::fromUtf8(c.to));
      w.f.capture(kReplacementSaleCash, cash);
    }
    EXPECT_EQ(w.refused([&] { w.build(); }), c.expected);
  }
}

// Goes through the acceptance of a receipt: refused for a command that is not the stored one,
// recorded on three rows together, repeated without effect, and refused when a second, different
// receipt arrives.
TEST(OriginalInvoiceReplacementSync, AcceptsItsFinalReceiptOnceOnTheF3TheRowAndTheQueueRow) {
  F3SyncWorld w;
  // Builds the request and stores it in the row, since a receipt can be accepted only for a
  // captured request. Until the accept, the queue row stays "pending".
  const OriginalInvoiceReplacementSyncCommand command = w.capture();
  EXPECT_FALSE(w.receipt(command).has_value());
  EXPECT_EQ(w.queueRow().status, QStringLiteral("pending"));
  // Another capture than the stored one is not this command's.
  const OriginalInvoiceReplacementSyncCommand other(textWithKeyFirst(command.values(), "version"),
                                                    false);
  EXPECT_EQ(w.refused([&] { w.receipt(other); }),
            f3Refusal("Original F3 captured command differs"));
  // Accepting has a check of its own with a text of its own, and it comes before the receipt is
  // looked at: the answer given here is the right one.
  EXPECT_EQ(w.refused([&] { w.accept(other, w.answerFor(command)); }),
            f3Refusal("Original F3 capture differs"));

  const Json answer = w.answerFor(command);
  const QString receiptText =
      OfflineOriginalFiscalReplacementReceipt::fromResponse(answer).canonicalJson();
  // One call has to change the journal row, the F3 record and the queue row. The checks that
  // follow read each of them back from the database, and the captured request must still be there
  // unchanged.
  w.accept(command, answer);
  const POSBusinessOperation act = w.act();
  EXPECT_EQ(act.status, QStringLiteral("ingested"));
  EXPECT_EQ(act.finalReceiptJson, receiptText);
  EXPECT_EQ(act.networkRequestJson, command.captureJson());
  const POSFiscalRecord f3 = w.record(kF3SyncF3);
  EXPECT_EQ(f3.syncState, QStringLiteral("ingested"));
  // The F3 record keeps a fiscal receipt with a reference of its own, server_receipt_reference. It
  // is not the receipt_reference of the business receipt, which is changed further down.
  EXPECT_EQ(readFiscalJson(*f3.serverReceiptJson).at("server_receipt_reference"),
            "01JAQZ0000000000000000RC03");
  const POSLocalQueueItem queued = w.queueRow();
  EXPECT_EQ(queued.status, QStringLiteral("succeeded"));
  // A finished action keeps no error text from an earlier attempt.
  EXPECT_EQ(queued.lastError, QString());
  EXPECT_EQ(w.receipt(command)->canonicalJson(), receiptText);
  LocalBusinessRepository readers = w.f.business();
  EXPECT_EQ(awaitTask(productOriginalBusinessReaders()->readOriginalInvoiceReplacementReceipt(
                          readers, w.f.scope(), command.values(), nullptr))
                ->canonicalJson(),
            receiptText);

  // The same receipt again finds everything done and writes nothing.
  const QString before = w.f.contents();
  // A repeated answer is normal after a lost connection, so it must be accepted. Comparing the
  // contents shows that it does not touch the rows a second time.
  w.accept(command, answer);
  EXPECT_EQ(w.f.contents(), before);
  Json another = answer;
  // The facts all still match and only the reference differs. A final receipt that is already
  // stored wins, and another one is refused even though it would have been accepted as the first.
  another["receipt_reference"] = "01JAQZ0000000000000000RC05";
  EXPECT_EQ(w.refused([&] { w.accept(command, another); }),
            f3Refusal("Original F3 final receipt cannot be replaced"));
}

// Each receipt key against its fact: the occurrence as an instant, everything else exactly.
TEST(OriginalInvoiceReplacementSync, ProvesTheReceiptAgainstExactlyItsFacts) {
  // One world serves every case. That is possible because a refused receipt records nothing, and
  // the accept at the end confirms it: had one of the altered receipts been stored, the good one
  // would be refused.
  F3SyncWorld w;
  const OriginalInvoiceReplacementSyncCommand command = w.capture();
  const Json answer = w.answerFor(command);
  const QString facts = f3Refusal("Original F3 final receipt belongs to different facts");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  // Each case changes a single key of a receipt that otherwise fits. The last one puts the F2's
  // upload number into the F3's own receipt; that is checked as the record's receipt, with a text
  // of its own, and not among the business facts.
  const Case cases[] = {
      {"another payment", setting("payment_no", "P-2"), facts},
      {"another staff member", setting("staff_no", "S002"), facts},
      {"another sequence", setting("operation_sequence", 99), facts},
      {"another source fingerprint", setting("source_fingerprint", std::string(64, 'a')), facts},
      {"another authorization", setting("authorization_no", "AUTH-OTHER"), facts},
      {"an earlier instant", setting("occurred_at_utc", "2025-01-01T00:00:00Z"), facts},
      {"a source receipt ingested later",
       [](Json& a) { a["source_fiscal_receipt"]["ingested_at_utc"] = "2025-03-01T10:00:02.000Z"; },
       facts},
      {"an F3 receipt of another upload",
       [](Json& a) { a["fiscal_receipt"]["upload_no"] = kOriginalUploadNo; },
       f3Refusal("Final cash receipt belongs to another original")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(w.refused([&] { w.accept(command, changed(answer, c.change)); }), c.expected);
  }
  // The occurrence written with more fraction digits names the same instant.
  const QString at = QString::fromStdString(answer.at("occurred_at_utc").get<std::string>());
  // The new spelling is made by cutting off the last character, which is correct only if that
  // character is the Z.
  ASSERT_TRUE(at.endsWith(QLatin1Char('Z')));
  Json spelled = answer;
  // Adds digits that do not change the instant: "10:05:00Z" becomes "10:05:00.0Z" and
  // "10:05:00.123Z" becomes "10:05:00.123000Z". A comparison of texts would refuse both.
  spelled["occurred_at_utc"] =
      fiscalUtf8(at.chopped(1) +
                 (at.contains(QLatin1Char('.')) ? QStringLiteral("000Z") : QStringLiteral(".0Z")));
  w.accept(command, spelled);
  EXPECT_EQ(w.act().status, QStringLiteral("ingested"));
}

// The queue row the issue wrote: any state the processor leaves it in, "failed" included (its
// wait for this action), becomes "succeeded"; another row is not this action's.
TEST(OriginalInvoiceReplacementSync, FinishesTheQueueRowTheIssueWrote) {
  struct Case {
    const char* name;
    const char* update;
    QString expected;
  };
  // The queue row is identified by its entity, its kind and its payload. A mismatch in any of
  // them, an unreadable payload or a missing row gives this one text.
  const QString identity = f3Refusal("Original F3 queue identity differs");
  // The first three cases change the state of the row and must not hinder the accept, since the
  // service's receipt settles the matter whatever the queue believed. The others change what the
  // row is about, and then the accept must not finish it.
  const Case cases[] = {
      {"uncertain", "UPDATE pos_local_queue_items SET status = 'uncertain', last_error = 'x'",
       QStringLiteral("ok")},
      {"failed", "UPDATE pos_local_queue_items SET status = 'failed', last_error = 'x'",
       QStringLiteral("ok")},
      {"processing", "UPDATE pos_local_queue_items SET status = 'processing'",
       QStringLiteral("ok")},
      {"of another entity", "UPDATE pos_local_queue_items SET entity_id = 'other'", identity},
      {"of another kind", "UPDATE pos_local_queue_items SET entity_type = 'local_cash'", identity},
      {"with another payload",
       "UPDATE pos_local_queue_items SET payload_json = replace(payload_json, "
       "'original_fiscal_replacements_v1', 'other')",
       identity},
      {"with a payload that is no JSON", "UPDATE pos_local_queue_items SET payload_json = '{'",
       identity},
      {"missing", "DELETE FROM pos_local_queue_items", identity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F3SyncWorld w;
    const OriginalInvoiceReplacementSyncCommand command = w.capture();
    // The condition is added to every statement, the DELETE included, so the queue rows of the
    // sale's own actions remain untouched.
    w.f.world().sql(QString::fromLatin1(c.update) +
                    QStringLiteral(" WHERE dedupe_key LIKE 'sync_action:original_fiscal_%'"));
    // On success the error text "x" from the first two updates must be gone as well, not just the
    // status changed.
    if (c.expected == QLatin1String("ok")) {
      w.accept(command, w.answerFor(command));
      EXPECT_EQ(w.queueRow().status, QStringLiteral("succeeded"));
      EXPECT_EQ(w.queueRow().lastError, QString());
    } else {
      EXPECT_EQ(w.refused([&] { w.accept(command, w.answerFor(command)); }), c.expected);
    }
  }
}

// A session that ends during the accept leaves the row, the F3 and the queue row as they were.
TEST(OriginalInvoiceReplacementSync, AFailedAcceptRollsBackTheRowTheF3AndTheQueueRow) {
  // The number says how often the session check answers true before it turns false, so the session
  // ends at the first, second or third question. With 2, two questions pass and the third stops
  // the accept, when part of the work may already be done inside the transaction.
  for (int trueFor : {0, 1, 2}) {
    SCOPED_TRACE(trueFor);
    F3SyncWorld w;
    const OriginalInvoiceReplacementSyncCommand command = w.capture();
    CountedCheck check{0, trueFor};
    const Json answer = w.answerFor(command);
    // The state is taken after the capture and after the answer was built, so it contains what
    // must survive and nothing that the accept itself adds.
    const QString before = w.f.world().rows();
    EXPECT_EQ(f3SyncOutcome([&] { w.accept(command, answer, check.check()); }),
              f3Refusal("Current F3 sync session changed"));
    EXPECT_EQ(w.f.world().rows(), before);
    // One question more than the number of true answers: the accept stops at the first false and
    // does not ask again. It also proves that the accept does ask at least three times.
    EXPECT_EQ(check.asks, trueFor + 1);
  }
}

// The sync queue waits for the sale while nothing is captured, and parks the row once a request
// may have been sent.
TEST(OriginalInvoiceReplacementSync, TheQueueRetriesTheReplacementUntilItIsCaptured) {
  // The sale is not accepted yet, so building the request has to wait. The first half runs the
  // queue in that state, the second half runs it with a captured request, and the same kind of
  // exception leads to a different state of the row.
  F3SyncWorld w(false);
  POSLocalDatabase& database = *w.f.world().database;
  // Past the issue's wall-clock time, when the queue row became due.
  QDateTime now = QDateTime::currentDateTimeUtc().addSecs(60);
  // The queue and the processor get the same clock, so they agree on which rows are due. It
  // returns the variable by reference, and the variable must therefore live as long as both.
  SqlPOSLocalQueueRepository queue(database, [&now] { return now; });
  POSLocalSyncQueueProcessor::Options options;
  options.repository = &queue;
  options.clock = [&now] { return now; };
  // The processor cannot know by itself whether a request may have left the terminal. This
  // function answers that from the journal, and without a captured request the row may be tried
  // again.
  options.originalReplacementMayRetry = posOriginalReplacementMayRetry(database);
  POSLocalSyncQueueProcessor processor(std::move(options));
  // The sender builds the request from the records, as the original sender would.
  const QString ours = QStringLiteral("sync_action:original_fiscal_replacement:") + kF3SyncCommand;
  // The sale's own actions are sent; only the replacement's row is ours.
  const POSLocalSyncSender sender = [&w, ours](POSLocalQueueTask task) -> QCoro::Task<void> {
    if (task.dedupeKey != ours) co_return;
    LocalBusinessRepository frame = w.f.business();
    auto building = frame.invoiceReplacementSynchronization().replacementSyncCommand(
        w.f.scope(), w.act(), 11, 22, QStringLiteral("1.0.0"));
    co_await building;
    // Reached only if the build succeeds, which must not happen while the sale is open. The text
    // "sent" would then be in the row's last error and the comparison below would fail.
    throw PosStateError(QStringLiteral("sent"));
  };
  awaitTask(processor.processDueSyncActions(100, sender));
  POSLocalQueueItem row = w.queueRow();
  // Any state that allows another attempt is fine here. What must not happen is "uncertain", which
  // parks the row for a recovery although nothing can have been sent.
  EXPECT_NE(row.status, QStringLiteral("uncertain"));
  EXPECT_EQ(row.lastError,
            QStringLiteral("Original F3 waits for the original cash final receipt."));
  EXPECT_EQ(row.attempts, 1);

  // Once a request is captured it may have reached the service: the same wait parks the row.
  w.f.acceptSale(BusinessJournalFixture::saleBinding());
  // Both the sale and the F3's storage receipt are needed before capture() can build the request,
  // so these steps come first.
  w.f.storeOriginal(kF3SyncF3, kF3SyncUploadNo);
  w.capture();
  // After a failed attempt the row is not due at once. Setting available_at to 0 makes it due
  // again without moving the clock.
  w.f.world().sql(QStringLiteral("UPDATE pos_local_queue_items SET status = 'pending', "
                                 "available_at = 0 WHERE id = ?"),
                  {row.id});
  // This sender raises the pending exception directly, since the dependencies are now met and a
  // real build would succeed. The one difference from the first run is thus the stored capture.
  const POSLocalSyncSender waiting = [ours](POSLocalQueueTask task) -> QCoro::Task<void> {
    if (task.dedupeKey != ours) co_return;
    throw POSOriginalDependencyPending(
        POSOriginalDependencyPending::Kind::OriginalInvoiceReplacementPending,
        QStringLiteral("Original F3 source is not finally accepted yet"));
    co_return;
  };
  awaitTask(processor.processDueSyncActions(100, waiting));
  row = w.queueRow();
  // Sending again could repeat something the service already has, so the row is parked and the
  // message points to the saved request as the only way on.
  EXPECT_EQ(row.status, QStringLiteral("uncertain"));
  EXPECT_EQ(row.lastError, QStringLiteral("Original invoice replacement result is unconfirmed; "
                                          "recover only this saved request."));
}

// The queue's question whether nothing can have been sent is answered from the replacement's row
// in the scope its action names; the same command key in another installation's journal, captured
// or not, changes nothing.
TEST(OriginalInvoiceReplacementSync, TheRetryAnswerReadsOnlyTheActionsOwnScope) {
  // Copies the replacement's row into a scope of 64 times "e", with a capture of its own choice.
  // The first arg fills %1 and leaves %2 in the text, so a case can later put in '{}' for a
  // captured copy or NULL for one without a capture.
  const QString twin =
      QStringLiteral(
          "INSERT INTO pos_business_operations (scope_key, operation_key, "
          "operation_sequence, operation_type, staff_no, request_fingerprint, "
          "payload_json, network_request_json, final_receipt_json, status, "
          "occurred_at_millis) SELECT '%1', operation_key, operation_sequence, "
          "operation_type, staff_no, request_fingerprint, payload_json, %2, "
          "final_receipt_json, status, occurred_at_millis FROM pos_business_operations "
          "WHERE operation_key = 'replace-P-1'")
          .arg(QString(64, u'e'));
  // The content does not matter for this question: '{}' is no valid request, but a value that is
  // not null already means that something may have been sent.
  const QString captureOwn = QStringLiteral(
      "UPDATE pos_business_operations SET network_request_json = '{}' WHERE operation_key = "
      "'replace-P-1'");
  struct Case {
    const char* name;
    QStringList arrange;
    bool mayRetry;
  };
  // The answer is true only if the row is found in the scope the action names and has no capture.
  // When the row is not there, or the action names another scope or none, the answer is false:
  // what cannot be looked up counts as possibly sent.
  const Case cases[] = {
      {"its own row, nothing captured", {}, true},
      {"its own row captured", {captureOwn}, false},
      {"a captured twin in another scope", {twin.arg(QStringLiteral("'{}'"))}, true},
      {"its own row captured, an uncaptured twin elsewhere",
       {twin.arg(QStringLiteral("NULL")), captureOwn},
       false},
      {"the row only in another scope",
       {QStringLiteral("UPDATE pos_business_operations SET scope_key = '%1' WHERE operation_key = "
                       "'replace-P-1'")
            .arg(QString(64, u'e'))},
       false},
      {"an action naming another installation",
       {QStringLiteral("UPDATE pos_local_queue_items SET payload_json = json_set(payload_json, "
                       "'$.scope.server_origin', 'https://other.example') WHERE dedupe_key LIKE "
                       "'sync_action:original_fiscal_replacement:%'")},
       false},
      {"an action without a scope",
       {QStringLiteral("UPDATE pos_local_queue_items SET payload_json = json_remove(payload_json, "
                       "'$.scope') WHERE dedupe_key LIKE "
                       "'sync_action:original_fiscal_replacement:%'")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F3SyncWorld w(false);
    for (const QString& statement : c.arrange) w.f.world().sql(statement);
    // The question is put to the stored action as the queue would hand it over, read back after
    // the changes. That matters for the cases that alter the action's payload and not the journal.
    SqlPOSLocalQueueRepository queue(*w.f.world().database);
    const std::optional<POSLocalQueueRow> row = awaitTask(queue.readRow(w.queueRow().id));
    ASSERT_TRUE(row.has_value());
    // The function is called directly here, without a processor, so the answer itself is tested
    // and not what the queue makes of it.
    const auto mayRetry = posOriginalReplacementMayRetry(*w.f.world().database);
    EXPECT_EQ(awaitTask(mayRetry(row->task)), c.mayRetry);
  }
}

// ---- The coordinator against the service double over TLS ----

const QString kBatchPath = QStringLiteral("/v2/pos/offline-sync-batches");
// Begins with the path of the batches, so a test that counts requests by that beginning alone
// would count lookups as well. sent() therefore also asks for an ending.
const QString kLookupPath =
    QStringLiteral("/v2/pos/offline-sync-batches/commands/lookup-original-invoice-replacement");

// A replacement whose sale the service accepted for the double's own pairing, in a scope of the
// double's origin, and the coordinator the runtime would build for it.
class F3Coordinator : public ::testing::Test {
 public:
  // The service has to listen first: port 0 lets the system choose a free port, and the base URL
  // with that port becomes the origin of the world's scope. A world made earlier would belong to
  // another origin and the coordinator would refuse it.
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    w = f3SyncWorldFor(service.baseUrl());
  }

  OriginalInvoiceReplacementSyncCommand capture() { return f3CaptureFor(*w, service); }
  // Without an argument the coordinator talks to the service double; another base URL is for the
  // test of refused clients. Each call makes a new coordinator, so attempts under way are shared
  // only between callers of the same one.
  std::unique_ptr<OriginalInvoiceReplacementSyncCoordinator> coordinator(
      const QString& baseUrl = QString()) {
    // The check reads `current` and `stop` whenever it is asked, so a test can change them after
    // the coordinator was made. An empty `stop` is not called. As the check runs between the steps
    // of an attempt, `stop` is also the place where a test can act in the middle of one.
    return std::make_unique<OriginalInvoiceReplacementSyncCoordinator>(replacementSyncParts(
        baseUrl.isEmpty() ? service.baseUrl() : baseUrl, service.caCertificate(), w->f.scope(),
        w->f.business(), [this] { return current && !(stop && stop()); }));
  }
  // Counts requests by the end of their path: sent("/operations") counts uploads, and
  // sent(kBatchPath) counts the creation of a batch, because that path begins and ends with the
  // same text.
  int sent(const QString& tail) const {
    int count = 0;
    for (const PosDoubleRequest& request : service.requests()) {
      if (request.path.startsWith(kBatchPath) && request.path.endsWith(tail)) ++count;
    }
    return count;
  }

  // Declared before the world and so destroyed after it, since members are destroyed in reverse
  // order.
  PosServiceDouble service;
  std::unique_ptr<F3SyncWorld> w;
  bool current = true;
  std::function<bool()> stop;
};

// Two callers ask for the same replacement at the same time and must share one attempt. The test
// also fixes which idempotency key goes with which request, as a retry is recognised by the
// service through these keys.
TEST_F(F3Coordinator, OneAttemptForJoinedCallersUnderTheThreeKeysOfTheCapture) {
  const OriginalInvoiceReplacementSyncCommand command = capture();
  const QString fingerprint = replacementCaptureFingerprint(command);
  EXPECT_EQ(fingerprint.size(), 64);
  const auto c = coordinator();
  // The service has not seen the request yet. The answer still names the capture's fingerprint,
  // the F3 and its invoice number, which come from the local records.
  const OriginalInvoiceReplacementRecovery before = awaitTask(c->lookup(kF3SyncCommand));
  EXPECT_EQ(before.status(), OriginalInvoiceReplacementRecoveryStatus::notRecorded);
  EXPECT_EQ(before.captureFingerprint(), fingerprint);
  EXPECT_EQ(before.fiscalOperationKey(), kF3SyncF3);
  EXPECT_EQ(before.invoiceNumber(), w->record(kF3SyncF3).invoiceNumber);

  // Drops the lookup made above, so that the counts below belong to the joined attempt.
  service.clearRequests();
  // Both calls are made before either is awaited. Awaiting the first at once would finish it, and
  // the second would be a new attempt instead of a joined one.
  auto first = c->resume(kF3SyncCommand, fingerprint);
  auto second = c->resume(kF3SyncCommand, fingerprint);
  const QString a = awaitTask(std::move(first)).canonicalJson();
  const QString b = awaitTask(std::move(second)).canonicalJson();
  EXPECT_EQ(a, b);
  // The shared result is the receipt of the service in canonical form, and the row must hold the
  // same text: a caller does not get a receipt that was not recorded.
  EXPECT_EQ(
      a,
      OfflineOriginalFiscalReplacementReceipt::fromResponse(w->answerFor(command)).canonicalJson());
  EXPECT_EQ(w->act().finalReceiptJson, a);
  const QList<PosDoubleRequest> batches = service.requestsTo(kBatchPath);
  // One batch, one upload and one ingest for two callers. ASSERT is used since the next line reads
  // the first element.
  ASSERT_EQ(batches.size(), 1);
  EXPECT_EQ(QString::fromUtf8(batches[0].header("Idempotency-Key")), command.batchKey());
  ASSERT_EQ(sent(QStringLiteral("/operations")), 1);
  ASSERT_EQ(sent(QStringLiteral("/ingest-invoice-replacement")), 1);
  // The batch is sent under its batch key, the upload under the same key with ":ops" added, and
  // the ingest and the lookup under the operation key. Separate keys keep the answer to one step
  // from being replayed for another.
  for (const PosDoubleRequest& request : service.requests()) {
    const QString key = QString::fromUtf8(request.header("Idempotency-Key"));
    if (request.path.endsWith(QStringLiteral("/operations"))) {
      EXPECT_EQ(key, command.batchKey() + QStringLiteral(":ops"));
    } else if (request.path.endsWith(QStringLiteral("/ingest-invoice-replacement")) ||
               request.path == kLookupPath) {
      EXPECT_EQ(key, kF3SyncCommand);
    }
  }

  // The run has left the table: a third call starts again and finds the receipt recorded.
  const QString third = awaitTask(c->resume(kF3SyncCommand, fingerprint)).canonicalJson();
  EXPECT_EQ(third, a);
  // Still the one batch from before: the third call returned the recorded receipt without creating
  // another.
  EXPECT_EQ(service.requestsTo(kBatchPath).size(), 1);
  EXPECT_EQ(awaitTask(c->lookup(kF3SyncCommand)).status(),
            OriginalInvoiceReplacementRecoveryStatus::accepted);
}

// Ends the session in the middle of an attempt that two callers share, then continues with a valid
// session. The interrupted upload must be visible to a lookup and must not prevent the second
// attempt.
TEST_F(F3Coordinator, JoinedCallersShareTheFailureAndTheNextLookupTellsWhatTheServiceHolds) {
  const OriginalInvoiceReplacementSyncCommand command = capture();
  const QString fingerprint = replacementCaptureFingerprint(command);
  // Turns true once the service has received the upload, so the next check of the session fails.
  // That is after the upload and before the ingest, the point where the service holds the data but
  // has not accepted it.
  const auto c = coordinator();
  // The session ends while the upload is under way: both callers see the same stop.
  stop = [this] { return sent(QStringLiteral("/operations")) > 0; };
  auto first = c->resume(kF3SyncCommand, fingerprint);
  auto second = c->resume(kF3SyncCommand, fingerprint);
  const QString stopped = f3Refusal("Current original F3 pairing or authority changed");
  // The failure is the result of the shared attempt, so the second caller gets it too and does not
  // start an attempt of its own.
  EXPECT_EQ(f3SyncOutcome([&] { awaitTask(std::move(first)); }), stopped);
  EXPECT_EQ(f3SyncOutcome([&] { awaitTask(std::move(second)); }), stopped);
  EXPECT_EQ(sent(QStringLiteral("/ingest-invoice-replacement")), 0);
  EXPECT_FALSE(w->act().finalReceiptJson.has_value());

  // The session is valid again. The lookup reports "uploaded" and not "not recorded", because the
  // upload had reached the service before the stop.
  stop = nullptr;
  EXPECT_EQ(awaitTask(c->lookup(kF3SyncCommand)).status(),
            OriginalInvoiceReplacementRecoveryStatus::uploaded);
  awaitTask(c->resume(kF3SyncCommand, fingerprint));
  const QList<PosDoubleRequest> batches = service.requestsTo(kBatchPath);
  // One batch request for each attempt. The requests were not cleared in between, and the equal
  // keys show that the second was a repetition to the service and not a new batch.
  ASSERT_EQ(batches.size(), 2);
  EXPECT_EQ(batches[0].header("Idempotency-Key"), batches[1].header("Idempotency-Key"));
  EXPECT_TRUE(w->act().finalReceiptJson.has_value());
}

// What resume makes of each lookup answer and of a batch answer: the exact text, nothing sent
// when the lookup decides, nothing recorded on a refusal. (The service replays its first batch
// answer under the batch key, so one send case per world.)
TEST_F(F3Coordinator, ResumeAgainstTheLookupAndSendAnswers) {
  // Every case scripts one answer of the service and resumes the same capture. The receipts and
  // the capture stay as they are between the cases, because a refused answer must not record
  // anything.
  const OriginalInvoiceReplacementSyncCommand command = capture();
  const QString fingerprint = replacementCaptureFingerprint(command);
  const Json receipt = w->answerFor(command);
  const QString batchPattern = QStringLiteral("/v2/pos/offline-sync-batches");
  // A batch answer that would be accepted. It repeats the capture's batch key and shift and the
  // pairing of the service double, the values by which the batch is recognised as the right one.
  Json goodBatch{{"id", 900},
                 {"batch_no", "01JB0000000000000000000900"},
                 {"client_batch_key", fiscalUtf8(command.batchKey())},
                 {"restaurant_id", PosServiceDouble::kRestaurantId},
                 {"terminal_id", PosServiceDouble::kTerminalId},
                 {"shift_id", command.batchBody().at("shift_id")}};
  struct Case {
    const char* name;
    QString pattern;
    Json answer;
    QString outcome;
    // Tells whether the attempt gets as far as creating a batch. A bad lookup answer stops it
    // before that, and a bad batch answer can only be met after the batch was requested.
    bool sends;
  };
  const auto with = [](Json base, const char* key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  const QString shape = QStringLiteral("PosFormatError: Invalid exact original F3 result lookup");
  const QString batchDiffers = QStringLiteral("PosFormatError: Original F3 batch identity differs");
  // A lookup answer has exactly a status and a receipt, and the two must fit: "accepted" needs a
  // receipt and "uploaded" must not have one. The last case differs from the good batch in the
  // letter case of its number alone, so that number is checked for its exact spelling.
  const std::vector<Case> cases = {
      {"a third key", kLookupPath,
       Json{{"status", "not_recorded"}, {"receipt", nullptr}, {"extra", 1}}, shape, false},
      {"accepted without a receipt", kLookupPath,
       Json{{"status", "accepted"}, {"receipt", nullptr}}, shape, false},
      {"uploaded with a text receipt", kLookupPath, Json{{"status", "uploaded"}, {"receipt", "r"}},
       QStringLiteral("PosFormatError: Unconfirmed F3 cannot contain a receipt"), false},
      {"uploaded with an object receipt", kLookupPath,
       Json{{"status", "uploaded"}, {"receipt", receipt}}, shape, false},
      {"the old recorded status", kLookupPath, Json{{"status", "recorded"}, {"receipt", nullptr}},
       shape, false},
      {"a lower-case batch number", batchPattern,
       with(goodBatch, "batch_no", "01jb0000000000000000000900"), batchDiffers, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts and requests are cleared for each case, otherwise an earlier lookup answer would
    // decide the later case and the count of batches would add up.
    service.clearAnswerScripts();
    service.clearRequests();
    service.scriptAnswer("POST", c.pattern, replacementSyncAnswer(c.answer));
    // The local name hides the member function, hence this->. A new coordinator for each case also
    // means that no earlier attempt can be joined.
    const auto coordinator = this->coordinator();
    EXPECT_EQ(w->refused([&] { awaitTask(coordinator->resume(kF3SyncCommand, fingerprint)); }),
              c.outcome);
    EXPECT_EQ(service.requestsTo(kBatchPath).size(), c.sends ? 1 : 0);
  }
  service.clearAnswerScripts();

  // An earlier capture's fingerprint, or none: nothing is asked of the service.
  service.clearRequests();
  const auto c = coordinator();
  // The caller has to name the capture it means to send. A fingerprint that is not the stored
  // capture's is refused locally, so a confirmation given for another request cannot send this
  // one.
  EXPECT_EQ(
      w->refused([&] { awaitTask(c->resume(kF3SyncCommand, QString(64, QLatin1Char('0')))); }),
      f3Refusal("Exact original F3 capture confirmation required"));
  EXPECT_TRUE(service.requests().isEmpty());

  // The service already accepted it: recorded and returned without a send.
  service.scriptAnswer("POST", kLookupPath,
                       replacementSyncAnswer(Json{{"status", "accepted"}, {"receipt", receipt}}));
  // Covers an earlier attempt whose answer was lost: the lookup brings the receipt, which is
  // proven, recorded and returned. No batch is created, as the check below shows.
  EXPECT_EQ(awaitTask(c->resume(kF3SyncCommand, fingerprint)).canonicalJson(),
            OfflineOriginalFiscalReplacementReceipt::fromResponse(receipt).canonicalJson());
  EXPECT_EQ(service.requestsTo(kBatchPath).size(), 0);
  EXPECT_TRUE(w->act().finalReceiptJson.has_value());
}

// A batch answer that names another batch, or an upload answer of more than the one operation:
// the exact text, no ingest asked for, nothing recorded. The service keeps its first answer under
// the batch key, so each case meets a service of its own.
TEST(F3CoordinatorSend, RefusesABatchOrUploadAnswerThatIsNotTheCapturesOwn) {
  const QString batchDiffers = QStringLiteral("PosFormatError: Original F3 batch identity differs");
  const QString uploadDiffers =
      QStringLiteral("PosFormatError: Original F3 uploaded operation differs");
  // The change gets both answers, so a case can alter either one while the other stays good.
  struct Case {
    const char* name;
    TestFunction<void(Json& batch, Json& upload)> change;
    QString expected;
  };
  // The first case shows that the scripted answers are accepted as they stand; it gives the
  // refusals their meaning. The number with a line feed catches a pattern whose end also matches
  // before a final line break. The two uploads fail later than the batches, hence the other text.
  const Case cases[] = {
      {"the answers as the service gives them", [](Json&, Json&) {}, QStringLiteral("ok")},
      {"a batch without its shift", [](Json& batch, Json&) { batch.erase("shift_id"); },
       batchDiffers},
      {"a batch with a null shift", [](Json& batch, Json&) { batch["shift_id"] = nullptr; },
       batchDiffers},
      {"a batch of another terminal",
       [](Json& batch, Json&) { batch["terminal_id"] = PosServiceDouble::kTerminalId + 1; },
       batchDiffers},
      {"a batch number with a final line feed",
       [](Json& batch, Json&) { batch["batch_no"] = "01JB0000000000000000000900\n"; },
       batchDiffers},
      {"an upload with two items",
       [](Json&, Json& upload) { upload["items"].push_back(upload["items"][0]); }, uploadDiffers},
      {"an upload into another batch number",
       [](Json&, Json& upload) { upload["batch_no"] = "01JB0000000000000000000901"; },
       uploadDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service comes first and the world is made for its origin, as in the fixture. Both are
    // new in each case, so neither a stored answer nor a recorded receipt carries over.
    PosServiceDouble service;
    ASSERT_NE(service.listenTls(0), 0);
    const std::unique_ptr<F3SyncWorld> w = f3SyncWorldFor(service.baseUrl());
    const OriginalInvoiceReplacementSyncCommand command = f3CaptureFor(*w, service);
    // The id 900 links the scripts: it is the batch's id here, batch_id in the upload answer and a
    // part of both paths below. Changing it in one place would send the coordinator to a path
    // without a script.
    Json batch{{"id", 900},
               {"batch_no", "01JB0000000000000000000900"},
               {"client_batch_key", fiscalUtf8(command.batchKey())},
               {"restaurant_id", PosServiceDouble::kRestaurantId},
               {"terminal_id", PosServiceDouble::kTerminalId},
               {"shift_id", command.batchBody().at("shift_id")}};
    Json upload{{"batch_id", 900},
                {"batch_no", "01JB0000000000000000000900"},
                {"items", Json::array({{{"local_operation_id", fiscalUtf8(kF3SyncF3)},
                                        {"operation_type", "fiscal_replace_original"},
                                        {"already_uploaded", false},
                                        {"validation_status", "pending"},
                                        {"processing_status", "pending"}}})}};
    // Has to run before the answers are scripted, since the scripts take their content from these
    // objects.
    c.change(batch, upload);
    service.scriptAnswer("POST", kBatchPath, replacementSyncAnswer(batch));
    service.scriptAnswer("POST", kBatchPath + QStringLiteral("/900/operations"),
                         replacementSyncAnswer(upload));
    // The path names the operation by the F3's key, which is also its local_operation_id in the
    // upload answer. This answer is scripted in every case, so a missing ingest below is the
    // coordinator's decision and not due to a missing answer.
    service.scriptAnswer("POST",
                         kBatchPath + QStringLiteral("/900/operations/") + kF3SyncF3 +
                             QStringLiteral("/ingest-invoice-replacement"),
                         replacementSyncAnswer(w->answerFor(command)));
    OriginalInvoiceReplacementSyncCoordinator coordinator(
        replacementSyncParts(service.baseUrl(), service.caCertificate(), w->f.scope(),
                             w->f.business(), [] { return true; }));
    const QString fingerprint = replacementCaptureFingerprint(command);
    const auto resume = [&] { awaitTask(coordinator.resume(kF3SyncCommand, fingerprint)); };
    // This case has to write the receipt, so it uses the plain outcome and then looks for the
    // receipt. The refusals go through the world's refused() instead.
    if (c.expected == QStringLiteral("ok")) {
      EXPECT_EQ(f3SyncOutcome(resume), c.expected);
      EXPECT_TRUE(w->act().finalReceiptJson.has_value());
      continue;
    }
    EXPECT_EQ(w->refused(resume), c.expected);
    int ingests = 0;
    // The ingest is the step that makes the service accept the F3, so it must not be asked for
    // once an earlier answer was not the capture's own.
    for (const PosDoubleRequest& request : service.requests()) {
      if (request.path.endsWith(QStringLiteral("/ingest-invoice-replacement"))) ++ingests;
    }
    EXPECT_EQ(ingests, 0);
  }
}

// The stored capture changed by another connection while a request is under way: the byte
// after that answer's check is caught with its text, and nothing further is sent or recorded.
TEST_F(F3Coordinator, CatchesACaptureByteChangedBetweenTwoAnswers) {
  // Proves that the stored capture is compared again after each answer and not just at the start.
  // The attempt must stop as soon as the bytes it is sending for are no longer those in the row.
  const OriginalInvoiceReplacementSyncCommand command = capture();
  const QString fingerprint = replacementCaptureFingerprint(command);
  // Asks the open connection for the path of its file, so that a second connection can write to
  // the same database.
  const QString path =
      awaitTask(w->f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
  // Writes past the repository, as another process could. The connection is closed when the
  // function returns, so it holds nothing open while the attempt continues.
  const auto storeCapture = [&](const QString& text) {
    PosSqlConnection other(path);
    other.execute(QStringLiteral("UPDATE pos_business_operations SET network_request_json = ? "
                                 "WHERE operation_key = ?"),
                  {text, kF3SyncCommand});
  };
  // One byte in the middle of the capture, a letter for another.
  QString changed = command.captureJson();
  // The index points at the quotation mark; 1 more is the "b" and 2 more the "a", so "batch_body"
  // becomes "bbtch_body". The length stays the same, which means that comparing sizes would not be
  // enough to notice it.
  const qsizetype at = changed.indexOf(QStringLiteral("\"batch_body\"")) + 2;
  changed[at] = changed[at] == u'a' ? u'b' : u'a';
  struct Case {
    const char* name;
    QString after;  // the end of the path of the request whose answer the change follows
  };
  const std::vector<Case> cases = {
      {"after the batch", kBatchPath},
      {"after the upload", QStringLiteral("/operations")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    bool done = false;
    // Used here to act and not to stop: it returns false, so the session stays valid and the
    // refusal can come only from the changed bytes. `done` makes the change happen once, at the
    // first check after the chosen request has arrived.
    stop = [&] {
      if (!done && sent(c.after) > 0) {
        done = true;
        storeCapture(changed);
      }
      return false;
    };
    const auto coordinator = this->coordinator();
    EXPECT_EQ(f3SyncOutcome([&] { awaitTask(coordinator->resume(kF3SyncCommand, fingerprint)); }),
              f3Refusal("Original F3 captured bytes changed during transport"));
    // Without this the case could pass for another reason, with the change never made.
    EXPECT_TRUE(done);
    EXPECT_EQ(sent(QStringLiteral("/ingest-invoice-replacement")), 0);
    EXPECT_FALSE(w->act().finalReceiptJson.has_value());
    // The function refers to variables of this round, so it is removed before they go out of
    // scope. Restoring the good capture then lets the next case start from a valid one.
    stop = nullptr;
    storeCapture(command.captureJson());
  }
}

// Tries clients whose base URL is not exactly the origin of the scope, and then a session that is
// no longer current. A request of one pairing must not go to another service, so the check comes
// before anything is sent.
TEST_F(F3Coordinator, RefusesAClientOrScopeThatIsNotTheCurrentOne) {
  capture();
  const QString stopped = f3Refusal("Current original F3 pairing or authority changed");
  const QString origin = service.baseUrl();
  // All are close to the right origin: the scheme, an added path, an added query or another port.
  // The query also brings a slash, so neither addition may be cut off silently.
  const std::vector<std::pair<const char*, QString>> bases = {
      {"plain http", QString(origin).replace(QStringLiteral("https:"), QStringLiteral("http:"))},
      {"a path", origin + QStringLiteral("/api")},
      {"a query", origin + QStringLiteral("/?a=1")},
      {"another port", QStringLiteral("https://127.0.0.1:1")},
  };
  for (const auto& [name, base] : bases) {
    SCOPED_TRACE(name);
    // Kept outside the function, so that afterwards it tells whether the client could be made at
    // all. If it is still empty, the refusal came from making it and its text is not compared.
    std::unique_ptr<OriginalInvoiceReplacementSyncCoordinator> c;
    const QString outcome = f3SyncOutcome([&] {
      c = coordinator(base);
      awaitTask(c->lookup(kF3SyncCommand));
    });
    // The client itself may refuse a base URL before the coordinator sees it.
    if (c) {
      EXPECT_EQ(outcome, stopped);
    }
  }
  current = false;
  const auto c = coordinator();
  EXPECT_EQ(w->refused([&] { awaitTask(c->lookup(kF3SyncCommand)); }), stopped);
  // Nothing has been cleared in this test, so this also covers the base URLs tried above: none of
  // them led to a request at the service.
  EXPECT_TRUE(service.requests().isEmpty());
}

// An F3 that was issued but has no captured request is a normal state and gets an answer, while a
// command that was never issued is refused. Both are settled from the local records.
TEST_F(F3Coordinator, LooksUpAnIssuedReplacementBeforeItsCapture) {
  const auto c = coordinator();
  const OriginalInvoiceReplacementRecovery recovery = awaitTask(c->lookup(kF3SyncCommand));
  EXPECT_EQ(recovery.status(), OriginalInvoiceReplacementRecoveryStatus::notCaptured);
  EXPECT_EQ(recovery.operationKey(), kF3SyncCommand);
  EXPECT_EQ(recovery.fiscalOperationKey(), kF3SyncF3);
  // Without a capture there is no fingerprint, and as resume() asks for one, a caller cannot
  // continue from this state by accident.
  EXPECT_FALSE(recovery.captureFingerprint().has_value());
  // The capture's read refuses an unknown command first; its text passes through.
  EXPECT_EQ(w->refused([&] { awaitTask(c->lookup(QStringLiteral("replace-unknown"))); }),
            f3Refusal("Original F3 command has not been issued"));
  // As nothing was captured, nothing can have been sent, so the service is not asked in either
  // case.
  EXPECT_TRUE(service.requests().isEmpty());
}

}  // namespace
}  // namespace pos::test
