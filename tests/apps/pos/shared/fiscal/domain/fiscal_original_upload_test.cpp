// The upload form of an original record and the service's storage receipt: the checks in their
// order, the kept canonical text and the key of a fixed record.
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Fixes the exact text and keys under which an original record is uploaded, and the rules for the
// service's storage receipt. A scope and a canonical record text make an upload, which yields the
// identity fields, digest and idempotency key. A storage answer becomes a receipt through
// fromResponse(), is kept as encoded() text, returns through fromStored() and is matched to the
// upload by requireOriginal(). The tables compare exact error texts, so they also hold the order
// of the checks where an input breaks more than one rule.
const QString kUploadBounds =
    QStringLiteral("PosFormatError: Original fiscal record exceeds bounds");
// Stands for text that is not canonical as well as for a field with a wrong value; kUploadBounds
// is about size alone.
const QString kUploadIdentity =
    QStringLiteral("PosFormatError: Invalid original fiscal transport identity");

TEST(LocalFiscalOriginalUpload, KeysAFixedRecord) {
  // The expected digests are written out, not computed with the code under test, so a change in
  // the canonical form or in how a key is derived shows here. An idempotency key has to stay the
  // same for the same record, or a repeated upload is no longer recognised as one.
  const LocalFiscalOriginalUpload upload = uploadOf(issuedRecord());
  // Canonical text has sorted keys and no spaces. "operation" comes before "operation_key" because
  // a prefix sorts first.
  EXPECT_EQ(
      upload.recordJson(),
      QStringLiteral(R"({"content_fingerprint":")") + QString::fromStdString(repeated("cd", 32)) +
          QStringLiteral(R"(","installation_no":"01J00000000000000000000N57",)"
                         R"("operation":"issue","operation_key":"sale:0001","record_hash":")") +
          QString::fromStdString(repeated("AB", 32)) + QStringLiteral(R"(","record_sequence":7})"));
  EXPECT_EQ(upload.scopeKey(),
            QStringLiteral("ee4b19290412f744c403030fed2bf6aaf613be376e9f9a59d87e1212bacd93a5"));
  EXPECT_EQ(upload.installationNo(), QString::fromStdString(kOriginalInstallation));
  EXPECT_EQ(upload.recordSequence(), 7);
  EXPECT_EQ(upload.operationKey(), QStringLiteral("sale:0001"));
  EXPECT_EQ(upload.recordHash(), QString::fromStdString(repeated("AB", 32)));
  EXPECT_EQ(upload.contentFingerprint(), QString::fromStdString(repeated("cd", 32)));
  EXPECT_EQ(upload.originalSha256(),
            QStringLiteral("4a88cfd971c388f8b2cc037b3a78426dd4cd9dc2cbb9bcc3b73c4a121970aac2"));
  EXPECT_EQ(upload.idempotencyKey(),
            QStringLiteral("fiscal-original-v1:"
                           "9c045471677f3f6c4c95240f23dffef0fb732bc8b4b2a7bf68d1a3f47c60a567"));
  // The prefix has 19 characters and the hex digest 64, which makes 83.
  EXPECT_EQ(upload.idempotencyKey().size(), 83);
}

TEST(LocalFiscalOriginalUpload, RefusesRecordsInTheirOrder) {
  const QString canonical = recordText(issuedRecord());
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  // Writes the changed record canonically again, so the text is well formed and the changed value
  // alone can cause the refusal.
  const auto with = [](const char* key, Json value) {
    return recordText(changed(issuedRecord(), [&](Json& r) { r[key] = value; }));
  };
  const Case cases[] = {
      {"a space after a colon",
       QString(canonical).replace(QStringLiteral("\"record_sequence\":"),
                                  QStringLiteral("\"record_sequence\": ")),
       kUploadIdentity},
      {"keys out of order", textWithKeyFirst(issuedRecord(), "record_sequence"), kUploadIdentity},
      {"an escaped letter",
       QString(canonical).replace(QStringLiteral("sale"), QStringLiteral("s\\u0061le")),
       kUploadIdentity},
      {"a final line feed", canonical + u'\n', kUploadIdentity},
      {"not JSON", canonical.chopped(1), kUploadIdentity},
      {"a list", QStringLiteral("[]"), kUploadIdentity},
      {"the empty text", QString(), kUploadBounds},
      {"a lower-case record hash", with("record_hash", repeated("ab", 32)), kUploadIdentity},
      {"an upper-case content fingerprint", with("content_fingerprint", repeated("CD", 32)),
       kUploadIdentity},
      {"another installation", with("installation_no", "01J00000000000000000000N58"),
       kUploadIdentity},
      {"no installation",
       recordText(changed(issuedRecord(), [](Json& r) { r.erase("installation_no"); })),
       kUploadIdentity},
      {"sequence 0", with("record_sequence", 0), kUploadIdentity},
      {"sequence 2^53", with("record_sequence", 9007199254740992LL), kUploadIdentity},
      {"sequence 2^53 - 1", with("record_sequence", 9007199254740991LL), kOriginalAccepted},
      {"sequence as text", with("record_sequence", "7"), kUploadIdentity},
      {"an operation key with a space", with("operation_key", "sale 1"), kUploadIdentity},
      {"a ULID operation key", with("operation_key", kOriginalUploadNo), kOriginalAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { LocalFiscalOriginalUpload(originalScope(), c.text); }), c.expected);
  }
  // A real number cannot be written canonically at all.
  QString real = canonical;
  // The edit relies on record_sequence being the last key, so that ":7}" ends the text. If a later
  // key were added to the fixture, nothing would be replaced and the record would be accepted.
  real.replace(QStringLiteral(":7}"), QStringLiteral(":7.0}"));
  EXPECT_EQ(raised([&] { LocalFiscalOriginalUpload(originalScope(), real); }), kUploadIdentity);
  // The scope is checked before the record.
  LocalFiscalScope badScope(QStringLiteral("http://api.example.test"), QStringLiteral("M1"),
                            QStringLiteral("R1"), QStringLiteral("T1"),
                            QString::fromStdString(kOriginalGeneration),
                            QString::fromStdString(kOriginalInstallation),
                            QStringLiteral("B12345678"), QStringLiteral("test"));
  // The empty text alone would give kUploadBounds, so this error shows that the scope goes first.
  // The scope object itself is built without an error; its http address is refused when an upload
  // is made from it.
  EXPECT_EQ(raised([&] { LocalFiscalOriginalUpload(badScope, QString()); }),
            QStringLiteral("PosStateError: Invalid fiscal installation scope"));
}

TEST(LocalFiscalOriginalUpload, BoundsTheRecordInUtf8Bytes) {
  // Padded to a size: each euro sign is three bytes of the text.
  const auto padded = [](qint64 size) {
    // The note is put in empty before measuring, so its key and quotes already count in the base
    // size. It also shows that a record may carry a key the upload does not read.
    Json record = changed(issuedRecord(), [](Json& r) { r["note"] = ""; });
    const qint64 base = static_cast<qint64>(fiscalCanonicalJsonUtf8(record, 1 << 20).size());
    // The remainder is filled with x and the rest with euro signs: 8 missing bytes become two x
    // and two euro signs, 2 + 6. The text then has far fewer characters than bytes, so a limit
    // counted in characters would let the larger record through.
    std::string note(static_cast<size_t>((size - base) % 3), 'x');
    for (qint64 i = 0; i < (size - base) / 3; ++i) note += "\xe2\x82\xac";
    record["note"] = note;
    return recordText(record);
  };
  const QString exact = padded(kFiscalOriginalRecordMaxBytes);
  // Stops the test if the padding is off, since the two cases at the limit would then prove
  // nothing.
  ASSERT_EQ(fiscalUtf8(exact).size(), static_cast<size_t>(kFiscalOriginalRecordMaxBytes));
  // The limit is inclusive: a record of exactly this size is accepted, and one byte more is
  // refused.
  EXPECT_EQ(raised([&] { LocalFiscalOriginalUpload(originalScope(), exact); }), kOriginalAccepted);
  EXPECT_EQ(raised([&] {
              LocalFiscalOriginalUpload(originalScope(), padded(kFiscalOriginalRecordMaxBytes + 1));
            }),
            kUploadBounds);
}

const QString kStorageResponse =
    QStringLiteral("PosFormatError: Invalid original storage response");
const QString kStorageReference =
    QStringLiteral("PosFormatError: Invalid original storage reference");
// Also raised for an operation key that is not a valid reference.
const QString kStorageStateOrSequence =
    QStringLiteral("PosFormatError: Invalid original storage state or sequence");
const QString kStorageDigest = QStringLiteral("PosFormatError: Invalid original storage digest");
// Raised when the value is not text or not in the form ending in Z. A time in the right form that
// does not exist, such as hour 24, gives kStorageCalendar.
const QString kStorageRequiresUtc =
    QStringLiteral("PosFormatError: Original storage receipt requires UTC");
const QString kStorageCalendar =
    QStringLiteral("PosFormatError: Invalid original storage UTC calendar");
const QString kStorageChanged = QStringLiteral("PosFormatError: Original storage fact was changed");

TEST(FiscalOriginalStoredReceipt, KeepsTheCanonicalReceiptWithoutReplayed) {
  const LocalFiscalOriginalUpload upload = uploadOf(issuedRecord());
  // The two answers differ in the replayed flag alone. Their kept texts must be equal, so a
  // repeated upload stores the same fact as the first one.
  const FiscalOriginalStoredReceipt first =
      FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(upload));
  const FiscalOriginalStoredReceipt replayed = FiscalOriginalStoredReceipt::fromResponse(
      changed(storageAnswerFor(upload), [](Json& r) { r["replayed"] = true; }));
  EXPECT_EQ(first.encoded(), replayed.encoded());
  EXPECT_EQ(
      first.encoded(),
      QStringLiteral(R"({"content_fingerprint":")") + QString::fromStdString(repeated("cd", 32)) +
          QStringLiteral(R"(","installation_no":"01J00000000000000000000N57",)"
                         R"("operation_key":"sale:0001","original_sha256":")"
                         R"(4a88cfd971c388f8b2cc037b3a78426dd4cd9dc2cbb9bcc3b73c4a121970aac2",)"
                         R"("received_at_utc":"2025-03-01T10:00:00.123Z","record_hash":")") +
          QString::fromStdString(repeated("AB", 32)) +
          QStringLiteral(R"(","record_sequence":7,"status":"stored_original",)"
                         R"("upload_no":"01J000000000000000000AP1D0"})"));
  EXPECT_EQ(first.uploadNo(), QString::fromStdString(kOriginalUploadNo));
  EXPECT_FALSE(first.values().contains("replayed"));
  // The answer has ten keys, and the receipt keeps them without replayed.
  EXPECT_EQ(first.values().size(), 9u);
  EXPECT_EQ(raised([&] { first.requireOriginal(upload); }), kOriginalAccepted);
  EXPECT_EQ(FiscalOriginalStoredReceipt::fromStored(first.encoded()).encoded(), first.encoded());
}

TEST(FiscalOriginalStoredReceipt, RefusesAnswersInTheirOrder) {
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  // In contrast to the record, the answer must have exactly the expected keys. A sequence of 7.0
  // is refused although it equals 7. The original digest must be lower-case hex like the
  // fingerprint, while the record hash is upper-case. An offset of "+00:00" and 1740823200000,
  // which is 10:00:00 in Unix milliseconds, fail on the form even though they name a valid
  // instant.
  const Case cases[] = {
      {"replayed as text", setting("replayed", "false"), kStorageResponse},
      {"no replayed", [](Json& r) { r.erase("replayed"); }, kStorageResponse},
      {"an extra key instead of replayed",
       [](Json& r) {
         // Swapping one key for another keeps the count at ten, so a check of the number of keys
         // alone would not catch it.
         r.erase("replayed");
         r["extra"] = false;
       },
       kStorageResponse},
      {"an extra key", setting("extra", 1), kStorageResponse},
      {"no status", [](Json& r) { r.erase("status"); }, kStorageResponse},
      {"a lower-case upload number", setting("upload_no", "01j000000000000000000ap1d0"),
       kStorageReference},
      {"a short installation number", setting("installation_no", "01J00000000000000000000N5"),
       kStorageReference},
      {"another status", setting("status", "stored"), kStorageStateOrSequence},
      {"sequence 0", setting("record_sequence", 0), kStorageStateOrSequence},
      {"sequence as a real number", setting("record_sequence", 7.0), kStorageStateOrSequence},
      {"an operation key with a space", setting("operation_key", "sale 1"),
       kStorageStateOrSequence},
      {"a lower-case record hash", setting("record_hash", repeated("ab", 32)), kStorageDigest},
      {"an upper-case content fingerprint", setting("content_fingerprint", repeated("CD", 32)),
       kStorageDigest},
      {"an upper-case original digest", setting("original_sha256", repeated("4A", 32)),
       kStorageDigest},
      {"29 February 2025", setting("received_at_utc", "2025-02-29T10:00:00Z"), kStorageCalendar},
      {"hour 24", setting("received_at_utc", "2025-03-01T24:00:00Z"), kStorageCalendar},
      {"four fraction digits", setting("received_at_utc", "2025-03-01T10:00:00.1234Z"),
       kStorageRequiresUtc},
      {"an offset", setting("received_at_utc", "2025-03-01T10:00:00+00:00"), kStorageRequiresUtc},
      {"a number", setting("received_at_utc", 1740823200000LL), kStorageRequiresUtc},
      {"29 February 2024", setting("received_at_utc", "2024-02-29T10:00:00.5Z"), kOriginalAccepted},
  };
  const LocalFiscalOriginalUpload upload = uploadOf(issuedRecord());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        raised([&] {
          FiscalOriginalStoredReceipt::fromResponse(changed(storageAnswerFor(upload), c.change));
        }),
        c.expected);
  }
  // A value that is not an object must give the ordinary response error, not a JSON type error.
  EXPECT_EQ(raised([] { FiscalOriginalStoredReceipt::fromResponse(Json::array()); }),
            kStorageResponse);
}

TEST(FiscalOriginalStoredReceipt, RefusesAStoredTextThatIsNotItsOwn) {
  const LocalFiscalOriginalUpload upload = uploadOf(issuedRecord());
  const QString kept =
      FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(upload)).encoded();
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  // The kept form has no replayed key, so a text with it is refused as changed even when written
  // canonically. The status "stored" leaves the text canonical and is therefore refused by the
  // same check as a fresh answer. The last text, 2049 bytes long through added spaces, is not
  // canonical either, but its size is checked first.
  const Case cases[] = {
      {"one added space",
       QString(kept).replace(QStringLiteral(",\"status\""), QStringLiteral(", \"status\"")),
       kStorageChanged},
      {"keys in another order", textWithKeyFirst(readFiscalJson(kept), "upload_no"),
       kStorageChanged},
      {"with replayed",
       QString::fromStdString(fiscalCanonicalJsonUtf8(
           changed(readFiscalJson(kept), [](Json& r) { r["replayed"] = false; }))),
       kStorageChanged},
      {"not JSON", kept.chopped(1), kStorageChanged},
      {"canonical but refused",
       QString(kept).replace(QStringLiteral("stored_original"), QStringLiteral("stored")),
       kStorageStateOrSequence},
      {"2049 bytes", kept + QString(2049 - kept.size(), u' '),
       QStringLiteral("PosFormatError: Original storage receipt exceeds bounds")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { FiscalOriginalStoredReceipt::fromStored(c.text); }), c.expected);
  }
}

TEST(FiscalOriginalStoredReceipt, RequiresTheUploadedRecord) {
  const LocalFiscalOriginalUpload upload = uploadOf(issuedRecord());
  const QString another =
      QStringLiteral("PosStateError: Storage receipt identifies another original record");
  struct Case {
    const char* key;
    Json value;
  };
  // Each value is valid in form, so the receipt decodes and the mismatch is left for
  // requireOriginal() to find.
  const Case cases[] = {
      {"installation_no", "01J00000000000000000000N58"},
      {"operation_key", "sale:0002"},
      {"record_sequence", 8},
      {"record_hash", repeated("AC", 32)},
      {"content_fingerprint", repeated("ce", 32)},
      {"original_sha256", repeated("4b", 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Decoding stays outside raised(), so an error there cannot be taken for the expected
    // mismatch.
    const FiscalOriginalStoredReceipt receipt = FiscalOriginalStoredReceipt::fromResponse(
        changed(storageAnswerFor(upload), [&](Json& r) { r[c.key] = c.value; }));
    EXPECT_EQ(raised([&] { receipt.requireOriginal(upload); }), another);
  }
  // The upload number is the service's own: any one answers.
  const FiscalOriginalStoredReceipt otherUploadNo = FiscalOriginalStoredReceipt::fromResponse(
      storageAnswerFor(upload, "01J000000000000000000AP1D1"));
  // The upload cannot know this number, so there is nothing to compare it with here. The final
  // receipts do compare it, with the number in the storage receipt.
  EXPECT_EQ(raised([&] { otherUploadNo.requireOriginal(upload); }), kOriginalAccepted);
}

}  // namespace
}  // namespace pos::test
