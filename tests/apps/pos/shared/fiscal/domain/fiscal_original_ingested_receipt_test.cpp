// The service's final receipts of an issued and of a cancelling original record: the checks in
// their order, the stored form and the record each must name.
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/original_cancellation_receipt_utc.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Proves which final receipts are accepted, in which text they are kept and which uploaded record
// they may belong to. Most cases start from an answer that is accepted, change one thing and
// compare the text from raised() with the exact error, so the check that refuses is fixed along
// with the refusal. An answer passes through fromResponse() to encoded(), a kept text comes back
// through fromStored(), and requireOriginal() then holds the receipt against the upload and its
// storage receipt. A cancelling receipt is held against two uploads, the cancelling record and the
// record it cancels.
const QString kIngestedLocalReference =
    QStringLiteral("PosStateError: Invalid local fiscal reference");
const std::string kIngestedReceiptReference = "01J0000000000000000000REC1";
// A cancellation's operation key must have the ULID form: "cancel:1" is refused with kOpaque
// below, while an issued record may use either "sale:0001" or a ULID. The ULID alphabet has no
// letter L, so the key ends in the digit 1.
const std::string kCancellationKey = "01J00000000000000000CANCE1";

// Names the same installation, operation key, sequence, hash and fingerprint as issuedRecord(),
// and the upload number of storageAnswerFor(). The pairing test relies on that agreement, so a
// value changed here must be changed there too.
Json ingestedAnswer() {
  return Json{{"version", 1},
              {"status", "ingested"},
              {"server_receipt_reference", kIngestedReceiptReference},
              {"upload_no", kOriginalUploadNo},
              {"installation_no", kOriginalInstallation},
              {"operation_key", "sale:0001"},
              {"record_sequence", 7},
              {"record_hash", repeated("AB", 32)},
              {"content_fingerprint", repeated("cd", 32)},
              {"invoice_number", "F2-2025-0001"},
              {"ingested_at_utc", "2025-03-01T10:00:01Z"}};
}

// Raised for a wrong shape: version, status, set of keys, sequence, digests or invoice number
// length. A reference that is text but not a ULID gives kCashIdentity instead.
const QString kCashReceipt = QStringLiteral("PosFormatError: Invalid final original cash receipt");
const QString kCashIdentity =
    QStringLiteral("PosFormatError: Invalid final original cash identity");

// One change to an answer and what it then raises (kOriginalAccepted where nothing).
struct IngestedAnswerCase {
  const char* name;
  // Works on a fresh copy of the answer, so no case sees the change of another.
  TestFunction<void(Json&)> change;
  QString expected;
};

TEST(FiscalOriginalIngestedReceipt, DecodesInTheOrderOfItsChecks) {
  // The invoice number is measured in UTF-16 units, not in bytes or characters: 60 emoji of two
  // units each make 120 and pass, though they take 240 bytes, and 121 letters fail. Version 1.0 is
  // refused although it equals 1 as a number, so the check must look at the JSON number type.
  // Record hashes are upper-case hex and content fingerprints lower-case, and neither is
  // converted. The operation key has two errors, one for a value that is not text and one for text
  // that is not a valid reference.
  const IngestedAnswerCase cases[] = {
      {"unchanged", [](Json&) {}, kOriginalAccepted},
      {"an invoice number of 120", setting("invoice_number", std::string(120, 'N')),
       kOriginalAccepted},
      {"an invoice number of 120 UTF-16 units",
       setting("invoice_number", repeated("\xf0\x9f\x98\x80", 60)), kOriginalAccepted},
      {"an invoice number of 121", setting("invoice_number", std::string(121, 'N')), kCashReceipt},
      {"an empty invoice number", setting("invoice_number", ""), kCashReceipt},
      {"a ULID operation key", setting("operation_key", kIngestedReceiptReference),
       kOriginalAccepted},
      {"version 1.0", setting("version", 1.0), kCashReceipt},
      {"version 2", setting("version", 2), kCashReceipt},
      {"version as text", setting("version", "1"), kCashReceipt},
      {"another status", setting("status", "stored_original"), kCashReceipt},
      {"an extra key", setting("extra", 1), kCashReceipt},
      {"no invoice number", [](Json& r) { r.erase("invoice_number"); }, kCashReceipt},
      {"sequence 0", setting("record_sequence", 0), kCashReceipt},
      {"a lower-case record hash", setting("record_hash", repeated("ab", 32)), kCashReceipt},
      {"an upper-case content fingerprint", setting("content_fingerprint", repeated("CD", 32)),
       kCashReceipt},
      {"a lower-case receipt reference",
       setting("server_receipt_reference", "01j0000000000000000000rec1"), kCashIdentity},
      {"a fiscal reference as upload number", setting("upload_no", "upload:1"), kCashIdentity},
      {"an operation key as a number", setting("operation_key", 1),
       QStringLiteral("PosFormatError: Invalid final original operation key")},
      {"an operation key with a space", setting("operation_key", "sale 1"),
       kIngestedLocalReference},
      {"29 February 2025", setting("ingested_at_utc", "2025-02-29T10:00:00Z"),
       QStringLiteral("PosFormatError: Invalid final original cash UTC calendar")},
      {"an offset", setting("ingested_at_utc", "2025-03-01T10:00:01+01:00"),
       QStringLiteral("PosFormatError: Invalid final original cash UTC calendar")},
  };
  for (const IngestedAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is built and changed inside the call, and raised() yields kOriginalAccepted when
    // nothing is raised, so accepted and refused cases share one comparison.
    EXPECT_EQ(raised([&] {
                FiscalOriginalIngestedReceipt::fromResponse(changed(ingestedAnswer(), c.change));
              }),
              c.expected);
  }
  const FiscalOriginalIngestedReceipt receipt =
      FiscalOriginalIngestedReceipt::fromResponse(ingestedAnswer());
  // The kept text is the canonical form, not the order received: the answer begins with "version",
  // the kept text with "content_fingerprint".
  EXPECT_EQ(receipt.encoded(), QString::fromStdString(fiscalCanonicalJsonUtf8(ingestedAnswer())));
  EXPECT_EQ(receipt.receiptReference(), QString::fromStdString(kIngestedReceiptReference));
  EXPECT_EQ(receipt.values()["invoice_number"], "F2-2025-0001");
}

TEST(FiscalOriginalIngestedReceipt, RefusesAStoredTextThatIsNotItsOwn) {
  const QString kept = FiscalOriginalIngestedReceipt::fromResponse(ingestedAnswer()).encoded();
  // A kept text must come back byte for byte, otherwise a receipt could not be read again after it
  // was stored.
  EXPECT_EQ(FiscalOriginalIngestedReceipt::fromStored(kept).encoded(), kept);
  const QString changedText = QStringLiteral("PosFormatError: Final cash receipt was changed");
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  // The first four texts fail because they are not exactly what encoded() would write, even where
  // they hold the same values, as with an added space. Version 2 is still canonical text, so it
  // gets past that comparison and meets the same error as a fresh answer. The last text is padded
  // with spaces to 4097 bytes; it is no longer canonical either, but the bounds error shows that
  // the size is checked first. The padding counts characters, which equal bytes here because the
  // kept text is ASCII.
  const Case cases[] = {
      {"another key order", textWithKeyFirst(ingestedAnswer(), "version"), changedText},
      {"one added space",
       QString(kept).replace(QStringLiteral(",\"status\""), QStringLiteral(", \"status\"")),
       changedText},
      {"version 1.0",
       QString(kept).replace(QStringLiteral("\"version\":1"), QStringLiteral("\"version\":1.0")),
       changedText},
      {"not JSON", kept.left(10), changedText},
      {"canonical but refused",
       QString(kept).replace(QStringLiteral("\"version\":1"), QStringLiteral("\"version\":2")),
       kCashReceipt},
      {"4097 bytes", kept + QString(4097 - kept.size(), u' '),
       QStringLiteral("PosFormatError: Final cash receipt exceeds bounds")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { FiscalOriginalIngestedReceipt::fromStored(c.text); }), c.expected);
  }
}

// The invoice number is passed on its own because the uploaded record does not carry one.
TEST(FiscalOriginalIngestedReceipt, RequiresTheUploadedRecordAndInvoice) {
  const LocalFiscalOriginalUpload upload = uploadOf(issuedRecord());
  const FiscalOriginalStoredReceipt stored =
      FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(upload));
  const QString invoice = QStringLiteral("F2-2025-0001");
  const QString another =
      QStringLiteral("PosStateError: Final cash receipt belongs to another original");
  // Each changed value keeps a valid form, such as "AC" in upper case and "ce" in lower case, so
  // it decodes and differs only in whom it names. The upload number is compared with the storage
  // receipt, since the service assigns it and the record does not hold it.
  const IngestedAnswerCase cases[] = {
      {"the same record", [](Json&) {}, kOriginalAccepted},
      {"another upload number", setting("upload_no", "01J000000000000000000AP1D1"), another},
      {"another installation", setting("installation_no", "01J00000000000000000000N58"), another},
      {"another operation key", setting("operation_key", "sale:0002"), another},
      {"another sequence", setting("record_sequence", 8), another},
      {"another record hash", setting("record_hash", repeated("AC", 32)), another},
      {"another content fingerprint", setting("content_fingerprint", repeated("ce", 32)), another},
      {"another invoice number", setting("invoice_number", "F2-2025-0002"), another},
  };
  for (const IngestedAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoded outside raised(), so a value that fails to decode ends the test instead of passing
    // for a pairing error.
    const FiscalOriginalIngestedReceipt receipt =
        FiscalOriginalIngestedReceipt::fromResponse(changed(ingestedAnswer(), c.change));
    EXPECT_EQ(raised([&] { receipt.requireOriginal(invoice, upload, stored); }), c.expected);
  }
  // The storage receipt is proved first, with its own error.
  const FiscalOriginalStoredReceipt otherStored = FiscalOriginalStoredReceipt::fromResponse(
      changed(storageAnswerFor(upload), setting("original_sha256", repeated("4b", 32))));
  // The final answer has no original_sha256, so it still agrees with the upload in full. Only the
  // check of the storage receipt against the upload can notice the difference, which is why its
  // error appears here.
  EXPECT_EQ(raised([&] {
              FiscalOriginalIngestedReceipt::fromResponse(ingestedAnswer())
                  .requireOriginal(invoice, upload, otherStored);
            }),
            QStringLiteral("PosStateError: Storage receipt identifies another original record"));
}

// The cancellation record 9 of the issued record 7.
Json cancellationRecord() {
  // The record itself does not say what it cancels; the answer does, through its source fields.
  // Sequence 9 lies above the 7 of the issued record, as the pairing requires.
  return Json{{"content_fingerprint", repeated("ef", 32)},
              {"installation_no", kOriginalInstallation},
              {"operation", "cancel"},
              {"operation_key", kCancellationKey},
              {"record_hash", repeated("CD", 32)},
              {"record_sequence", 9}};
}

// Joins two records: the operation key, sequence, hash and fingerprint are those of
// cancellationRecord(), while the source key, source hash and original invoice number belong to
// the issued sale:0001.
Json cancellationAnswer() {
  return Json{{"version", 1},
              {"status", "ingested"},
              {"source_kind", 1},
              {"server_receipt_reference", kIngestedReceiptReference},
              {"upload_no", kOriginalUploadNo},
              {"installation_no", kOriginalInstallation},
              {"operation_key", kCancellationKey},
              {"record_sequence", 9},
              {"record_hash", repeated("CD", 32)},
              {"content_fingerprint", repeated("ef", 32)},
              {"original_invoice_number", "F2-2025-0001"},
              {"ingested_at_utc", "2025-03-01T10:05:00.250Z"},
              {"source_fiscal_operation_key", "sale:0001"},
              {"source_record_hash", repeated("AB", 32)}};
}

// Covers the shape of the answer and also its size, as the 4097-byte case shows.
const QString kKind1 =
    QStringLiteral("PosFormatError: Exact original kind1 cancellation receipt required");
// Raised where a reference or the operation key lacks the ULID form.
const QString kOpaque =
    QStringLiteral("PosFormatError: Opaque original cancellation identity required");
// One error for a value that is not text, a wrong form and an impossible date, where the storage
// receipt has two.
const QString kCancellationUtc =
    QStringLiteral("PosFormatError: Original cancellation UTC calendar required");

TEST(FiscalOriginalCancellationIngestedReceipt, DecodesInTheOrderOfItsChecks) {
  // Sequence 2^53 is refused because from there on a double no longer holds each integer exactly.
  // The extra key is the invoice key of an issue receipt, so the two kinds of answer cannot stand
  // in for each other. A time must end in Z: "+00:00" is refused although it means the same
  // instant, and so is 1740823500250, which is 10:05:00.250 in Unix milliseconds. One and three
  // fraction digits pass, four do not. 29 February is accepted in 2024 and refused in 2025, so the
  // calendar is checked and not just the digits.
  const IngestedAnswerCase cases[] = {
      {"unchanged", [](Json&) {}, kOriginalAccepted},
      {"a fiscal reference as operation key", setting("operation_key", "cancel:1"), kOpaque},
      {"a lower-case receipt reference",
       setting("server_receipt_reference", "01j0000000000000000000rec1"), kOpaque},
      {"source kind 2", setting("source_kind", 2), kKind1},
      {"source kind 1.0", setting("source_kind", 1.0), kKind1},
      {"version 1.0", setting("version", 1.0), kKind1},
      {"another status", setting("status", "accepted"), kKind1},
      {"sequence 2^53", setting("record_sequence", 9007199254740992LL), kKind1},
      {"an empty invoice number", setting("original_invoice_number", ""), kKind1},
      {"an invoice number of 121", setting("original_invoice_number", std::string(121, 'N')),
       kKind1},
      {"an extra key", setting("invoice_number", "F2-2025-0001"), kKind1},
      {"a source as a number", setting("source_fiscal_operation_key", 7),
       QStringLiteral("PosFormatError: Original cancellation source required")},
      {"a source with a space", setting("source_fiscal_operation_key", "sale 1"),
       kIngestedLocalReference},
      {"a lower-case source hash", setting("source_record_hash", repeated("ab", 32)),
       QStringLiteral("PosFormatError: Exact cancellation digest required")},
      {"an upper-case content fingerprint", setting("content_fingerprint", repeated("EF", 32)),
       QStringLiteral("PosFormatError: Exact cancellation digest required")},
      {"29 February 2025", setting("ingested_at_utc", "2025-02-29T10:00:00Z"), kCancellationUtc},
      {"minute 60", setting("ingested_at_utc", "2025-03-01T10:60:00Z"), kCancellationUtc},
      {"an offset", setting("ingested_at_utc", "2025-03-01T10:05:00+00:00"), kCancellationUtc},
      {"four fraction digits", setting("ingested_at_utc", "2025-03-01T10:05:00.2500Z"),
       kCancellationUtc},
      {"a number", setting("ingested_at_utc", 1740823500250LL), kCancellationUtc},
      {"29 February 2024", setting("ingested_at_utc", "2024-02-29T10:00:00.5Z"), kOriginalAccepted},
  };
  for (const IngestedAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] {
                FiscalOriginalCancellationIngestedReceipt::fromResponse(
                    changed(cancellationAnswer(), c.change));
              }),
              c.expected);
  }
  // As with the issue receipt, the keys are kept in canonical order, whatever order they arrived
  // in.
  EXPECT_EQ(FiscalOriginalCancellationIngestedReceipt::fromResponse(cancellationAnswer()).encoded(),
            QString::fromStdString(fiscalCanonicalJsonUtf8(cancellationAnswer())));
}

TEST(FiscalOriginalCancellationIngestedReceipt, ReadsItsInstantStrictly) {
  // The instant counts microseconds since 1970. The fraction ".5" is half a second and adds
  // 500000, not 5 milliseconds: 1709200800 seconds become 1709200800500000.
  EXPECT_EQ(originalCancellationReceiptUTC(Json("2024-02-29T10:00:00.5Z")),
            FiscalInstant::utc(1709200800500000LL));
  // The first year accepted is 1, which gives a negative count; year 0 is refused below.
  EXPECT_EQ(originalCancellationReceiptUTC(Json("0001-01-01T00:00:00Z")),
            FiscalInstant::utc(-62135596800000000LL));
  // The final line feed guards against a pattern whose end anchor also matches before a last
  // newline. Null and an object must give the same error as bad text, not a JSON type error.
  for (const Json& value : {Json("0000-01-01T00:00:00Z"), Json("2025-03-01T10:05:00Z\n"),
                            Json(nullptr), Json::object()}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(raised([&] { originalCancellationReceiptUTC(value); }), kCancellationUtc);
  }
}

TEST(FiscalOriginalCancellationIngestedReceipt, BoundsTheAnswerAsReceived) {
  // The answer is measured as written in its received order with the canonical escaping: the
  // control characters of the reference take six bytes each, its e-acutes two.
  EXPECT_EQ(fiscalOrderedJsonUtf8(Json{{"b", "\x01\xc3\xa9"}, {"a", Json::array({2, -1})}}),
            "{\"b\":\"\\u0001\xc3\xa9\",\"a\":[2,-1]}");
  // Fills the reference until the written answer has exactly the wanted size. Six-byte escapes
  // come first, and the rest of 0 to 5 bytes is made of two-byte e-acutes and perhaps one x: a
  // rest of 5 gives two e-acutes and an x. The size must not be smaller than the answer with an
  // empty reference, or the unsigned subtraction wraps. In memory a control character is one byte,
  // so a count of unescaped bytes would stay far below the bound.
  const auto answerOfSize = [](size_t size) {
    Json answer = changed(cancellationAnswer(), setting("server_receipt_reference", ""));
    const size_t missing = size - fiscalOrderedJsonUtf8(answer).size();
    std::string reference(missing / 6, '\x01');
    for (size_t i = 0; i < missing % 6 / 2; ++i) reference += "\xc3\xa9";
    if (missing % 2 != 0) reference += 'x';
    answer["server_receipt_reference"] = reference;
    // Has to be EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(fiscalOrderedJsonUtf8(answer).size(), size);
    return answer;
  };
  // Within the bound the reference fails the identity check; one byte over, the bound.
  EXPECT_EQ(
      raised([&] { FiscalOriginalCancellationIngestedReceipt::fromResponse(answerOfSize(4096)); }),
      kOpaque);
  // The reference is just as invalid as before, so the changed error shows that the size is
  // checked before the identity.
  EXPECT_EQ(
      raised([&] { FiscalOriginalCancellationIngestedReceipt::fromResponse(answerOfSize(4097)); }),
      kKind1);
}

TEST(FiscalOriginalCancellationIngestedReceipt, RequiresTheCancellationOfTheCancelledRecord) {
  const LocalFiscalOriginalUpload cancellation = uploadOf(cancellationRecord());
  const LocalFiscalOriginalUpload cancelled = uploadOf(issuedRecord());
  // The storage receipt is that of the cancellation; the cancelled record is given as an upload
  // alone.
  const FiscalOriginalStoredReceipt stored =
      FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(cancellation));
  const QString invoice = QStringLiteral("F2-2025-0001");
  const QString another =
      QStringLiteral("PosStateError: Final cancellation identifies another original record");
  const FiscalOriginalCancellationIngestedReceipt receipt =
      FiscalOriginalCancellationIngestedReceipt::fromResponse(cancellationAnswer());
  EXPECT_EQ(raised([&] { receipt.requireOriginal(cancellation, invoice, cancelled, stored); }),
            kOriginalAccepted);

  // Records that break the pairing: each with the storage receipt and answer that name it.
  struct Case {
    const char* name;
    Json cancellationRecord;
    Json cancelledRecord;
    // Applied to the answer alone; the storage receipt still names the case's own cancellation
    // record.
    TestFunction<void(Json&)> answerChange;
    QString invoice;
  };
  // The cancelled record must come strictly before its cancellation: sequence 9 against 9 and 10
  // against 9 are both refused. The answer does not carry the cancelled sequence, so just the
  // comparison of the two uploads can find this. A record whose operation is "issue" is refused
  // although the answer matches its keys and hashes. The remaining cases make the invoice, the
  // source fields or the answer's own identity disagree, and they share one error.
  const Case cases[] = {
      {"a cancellation not after the cancelled record", cancellationRecord(),
       changed(issuedRecord(), setting("record_sequence", 9)), [](Json&) {}, invoice},
      {"a cancelled record after the cancellation", cancellationRecord(),
       changed(issuedRecord(), setting("record_sequence", 10)), [](Json&) {}, invoice},
      {"a cancellation record that issues",
       changed(cancellationRecord(), setting("operation", "issue")), issuedRecord(), [](Json&) {},
       invoice},
      {"another cancelled invoice", cancellationRecord(), issuedRecord(), [](Json&) {},
       QStringLiteral("F2-2025-0002")},
      {"another cancelled operation", cancellationRecord(),
       changed(issuedRecord(), setting("operation_key", "sale:0002")), [](Json&) {}, invoice},
      {"another cancelled hash", cancellationRecord(),
       changed(issuedRecord(), setting("record_hash", repeated("AC", 32))), [](Json&) {}, invoice},
      {"another upload number", cancellationRecord(), issuedRecord(),
       setting("upload_no", "01J000000000000000000AP1D1"), invoice},
      {"another cancellation sequence", cancellationRecord(), issuedRecord(),
       setting("record_sequence", 10), invoice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalFiscalOriginalUpload cancelling = uploadOf(c.cancellationRecord);
    // Built anew for each case because the storage receipt must match the changed record. With a
    // fixed one, the record that issues could fail on the storage receipt first and hide the
    // pairing check.
    const FiscalOriginalStoredReceipt cancellingStored =
        FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(cancelling));
    EXPECT_EQ(raised([&] {
                FiscalOriginalCancellationIngestedReceipt::fromResponse(
                    changed(cancellationAnswer(), c.answerChange))
                    .requireOriginal(cancelling, c.invoice, uploadOf(c.cancelledRecord),
                                     cancellingStored);
              }),
              another);
  }
  // The storage receipt is proved first, with its own error.
  EXPECT_EQ(raised([&] {
              // The cancelled record's own storage receipt is valid, but it names sequence 7 and
              // sale:0001 and so cannot prove that cancellation 9 was stored.
              receipt.requireOriginal(
                  cancellation, invoice, cancelled,
                  FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(cancelled)));
            }),
            QStringLiteral("PosStateError: Storage receipt identifies another original record"));
}

}  // namespace
}  // namespace pos::test
