// Original records verified again before they are trusted, their upload form, the ingestion and
// storage receipts kept for them, and how these operations join a caller's transaction, over a
// real database file and the fiscal core double.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// One text covers a foreign scope key as well as a missing, unexpected or differing issued
// identity, so a case that expects it does not show by its outcome which of these checks refused.
const QString kOtherIdentity =
    QStringLiteral("PosStateError: Original fiscal record has another durable identity");
const QString kNoEvidence =
    QStringLiteral("PosStateError: Zero-gross credit note has no exact rounding evidence");
const QString kUndecodable =
    QStringLiteral("PosFormatError: Zero-gross credit note rounding evidence does not decode");
const QString kScopeChanged = QStringLiteral("PosStateError: Original upload scope changed");
const QString kReceiptReference = QStringLiteral("01J00000000000000000000RF1");
// The operation key of the default record. The expected record text and the ingestion receipt text
// spell it out, so they have to change with it.
const QString kSaleKey = QStringLiteral("sale:0001");

// The canonical text of the world's default record.
QString expectedRecordText(const FiscalRepositoryWorld& world) {
  // Written out by hand and not built with the canonical writer, so a change in that writer cannot
  // move the expectation along with it. The keys are sorted, version and record_sequence are
  // numbers, and the snapshot is a string whose inner quotes are escaped.
  return QStringLiteral(R"({"content_fingerprint":")") +
         QString::fromStdString(repeated("cd", 32)) +
         QStringLiteral(R"(","installation_no":"01J00000000000000000000N57",)"
                        R"("invoice_issued_at":"2025-01-01T01:00:00.000+01:00",)"
                        R"("invoice_number":"B-0001","issued_date":"2025-01-01",)"
                        R"("operation":"issue","operation_key":"sale:0001","previous_hash":"",)"
                        R"("record_hash":")") +
         QString::fromStdString(repeated("AB", 32)) +
         QStringLiteral(R"(","record_sequence":1,"record_xml":"<FiscalRecord/>",)"
                        R"("request_fingerprint":")") +
         QString::fromStdString(repeated("ef", 32)) + QStringLiteral(R"(","scope_key":")") +
         world.scope.scopeKey() +
         QStringLiteral(R"(","snapshot_json":"{\"document\":{\"document_type\":\"receipt\",)"
                        R"(\"total_minor\":1250},\"operation\":\"issue\"}",)"
                        R"("source_fact_reference":"payment:0001","version":1})");
}

// A world with its installation and the default record.
struct RecordWorld : FiscalRepositoryWorld {
  RecordWorld() {
    install();
    insertRecord();
  }
  LocalFiscalOriginalUpload upload() {
    return awaitTask(repository().records().originalUpload(scope, kSaleKey));
  }
  // The receipt is made from the world's own upload and therefore names the stored record. Another
  // uploadNo gives a receipt that fits the same record but differs in text, as the overwrite case
  // needs.
  FiscalOriginalStoredReceipt storageReceipt(const std::string& uploadNo = kOriginalUploadNo) {
    return FiscalOriginalStoredReceipt::fromResponse(storageAnswerFor(upload(), uploadNo));
  }
  QString column(const char* name) {
    // The column name is put into the statement as text because a name cannot be bound as a
    // parameter; pass only fixed column names. A null column comes back as the word "null", which
    // the receipt tests compare with.
    return text(QStringLiteral("SELECT ") + QLatin1String(name) +
                    QStringLiteral(" FROM pos_fiscal_records WHERE operation_key = ?"),
                {kSaleKey});
  }
};

// A record after the default one, keyed and sourced by `key`.
RepositoryRecord secondRecord(const QString& key) {
  // The identity and invoice number stay those of the default record. Callers therefore give an
  // issue its own pair, or clear the identity for a cancel, before they insert the record.
  RepositoryRecord record;
  record.operationKey = key;
  record.sourceFactReference = key;
  record.recordSequence = 2;
  return record;
}

TEST(LocalFiscalRecordVerification, HandsTheCoreTheSixteenKeyTextOfTheStoredRecord) {
  RecordWorld world;
  const POSFiscalRecord verified =
      awaitTask(world.repository().records().verifyOriginal(world.scope, kSaleKey));
  EXPECT_EQ(verified, world.recordRow());
  const auto calls = world.core->callsOf(FiscalCoreOp::verifyOriginalRecord);
  ASSERT_EQ(calls.size(), 1u);
  // The core receives three arguments: the record text, the scope and the keys. The text is
  // compared as one string, so a changed key order or escape would show here.
  EXPECT_EQ(calls.front().arguments,
            Json::array({expectedRecordText(world).toStdString(), world.scope.toJson(),
                         readFiscalJson(fiscalCanonicalJson(world.keys))}));
  // An ordinary receipt must reach one kind of verification only; the rounding audit has its own
  // test further down.
  EXPECT_TRUE(world.core->callsOf(FiscalCoreOp::verifyPrepaymentRoundingOriginal).empty());

  // The upload form carries the same text; the receipt columns are not part of it.
  world.sql(QStringLiteral("UPDATE pos_fiscal_records SET upload_receipt_history_json = '[1]'"));
  EXPECT_EQ(world.upload().recordJson(), expectedRecordText(world));
  EXPECT_EQ(RepositoryAccess::originalRecordJson(world.recordRow()), expectedRecordText(world));
}

// The record text as it was made before the writer skipped the tree: every column a member of a
// JSON object, the whole written by the canonical writer. The oracle of the direct writer.
QString treeRecordText(const POSFiscalRecord& record) {
  Json text = Json::object();
  text["version"] = 1;
  text["installation_no"] = fiscalUtf8(record.installationNo);
  text["scope_key"] = fiscalUtf8(record.scopeKey);
  text["record_sequence"] = record.recordSequence;
  text["operation_key"] = fiscalUtf8(record.operationKey);
  text["source_fact_reference"] = fiscalUtf8(record.sourceFactReference);
  text["request_fingerprint"] = fiscalUtf8(record.requestFingerprint);
  text["content_fingerprint"] = fiscalUtf8(record.contentFingerprint);
  text["snapshot_json"] = fiscalUtf8(record.snapshotJson);
  text["record_xml"] = fiscalUtf8(record.recordXml);
  text["record_hash"] = fiscalUtf8(record.recordHash);
  text["previous_hash"] = fiscalUtf8(record.previousHash);
  text["invoice_number"] = fiscalUtf8(record.invoiceNumber);
  text["invoice_issued_at"] = fiscalUtf8(record.invoiceIssuedAt);
  text["issued_date"] = fiscalUtf8(record.issuedDate);
  text["operation"] = fiscalUtf8(record.operation);
  // The same budget as in the direct writer is passed here, so that both can be compared at the
  // limit and one byte beyond it.
  return fiscalCanonicalJson(text, kFiscalOriginalRecordMaxBytes);
}

TEST(LocalFiscalRecordVerification, WritesTheRecordTextByteForByteAsTheTreeWriter) {
  RecordWorld world;
  const POSFiscalRecord stored = world.recordRow();
  // The two halves of one character outside the basic plane, U+1F600. In UTF-8 they have to become
  // a single sequence of four bytes and not two separate ones.
  const char16_t pair[] = {0xD83D, 0xDE00};
  // The texts aim at places where a direct writer can differ from the tree writer: short escapes,
  // other control characters including an embedded zero, characters of two, three and four bytes,
  // a leading byte order mark, and surrogate halves alone at the end, at the start, before a plain
  // letter and before a complete pair.
  const QString texts[] = {
      QString(),
      QStringLiteral("plain ascii run that is longer than sixteen characters"),
      QStringLiteral("\"quoted\" and \\back\\slashed\\"),
      QStringLiteral("\b\t\n\f\r") + QChar(0x01) + QChar(0x1F) + QChar(0x7F) + QChar(0),
      QStringLiteral("caf\u00e9 \u20ac \u2028 \uffff"),
      QChar(0xFEFF) + QStringLiteral("leading mark"),
      QString::fromUtf16(pair, 2) + QStringLiteral(" pair"),
      QStringLiteral("lone high ") + QChar(0xD800),
      QChar(0xDC00) + QStringLiteral(" lone low, then high ") + QChar(0xDBFF) + QStringLiteral("x"),
      QChar(0xD800) + QString::fromUtf16(pair, 2),
      stored.snapshotJson,
  };
  // The fourteen text columns; with version and record_sequence they make up the sixteen keys.
  // Eleven texts in each give 154 comparisons. A column added to the record text has to be added
  // here and in treeRecordText.
  QString POSFiscalRecord::*const columns[] = {
      &POSFiscalRecord::installationNo,     &POSFiscalRecord::scopeKey,
      &POSFiscalRecord::operationKey,       &POSFiscalRecord::sourceFactReference,
      &POSFiscalRecord::requestFingerprint, &POSFiscalRecord::contentFingerprint,
      &POSFiscalRecord::snapshotJson,       &POSFiscalRecord::recordXml,
      &POSFiscalRecord::recordHash,         &POSFiscalRecord::previousHash,
      &POSFiscalRecord::invoiceNumber,      &POSFiscalRecord::invoiceIssuedAt,
      &POSFiscalRecord::issuedDate,         &POSFiscalRecord::operation};
  EXPECT_EQ(RepositoryAccess::originalRecordJson(stored), treeRecordText(stored));
  for (QString POSFiscalRecord::*column : columns) {
    for (const QString& text : texts) {
      // Starting from the stored record each time changes one column only, so a value written
      // under the wrong key shows up as a difference as well.
      POSFiscalRecord record = stored;
      record.*column = text;
      EXPECT_EQ(RepositoryAccess::originalRecordJson(record), treeRecordText(record))
          << text.toStdString();
    }
  }
  // The smallest value matters most: it has no positive counterpart in 64 bits, so a writer that
  // negates before it prints the digits would overflow.
  for (const qint64 sequence : {qint64(0), qint64(-1), std::numeric_limits<qint64>::max(),
                                std::numeric_limits<qint64>::min()}) {
    POSFiscalRecord record = stored;
    record.recordSequence = sequence;
    EXPECT_EQ(RepositoryAccess::originalRecordJson(record), treeRecordText(record));
  }

  // The budget: a text at it is written, one byte over it fails as the tree writer fails.
  POSFiscalRecord record = stored;
  record.recordXml = QString();
  // The budget counts UTF-8 bytes, not QString characters. The text is measured with an empty XML,
  // and the rest is filled with "x", which takes one byte and needs no escape, so the result meets
  // the limit exactly.
  const qsizetype room =
      kFiscalOriginalRecordMaxBytes - RepositoryAccess::originalRecordJson(record).toUtf8().size();
  record.recordXml = QString(room, u'x');
  EXPECT_EQ(RepositoryAccess::originalRecordJson(record).toUtf8().size(),
            kFiscalOriginalRecordMaxBytes);
  EXPECT_EQ(RepositoryAccess::originalRecordJson(record), treeRecordText(record));
  // A single byte more must fail, and in both writers with the same message, since callers see
  // that message whichever way the text was made.
  record.recordXml += u'x';
  EXPECT_EQ(raised([&] { RepositoryAccess::originalRecordJson(record); }),
            QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));
  EXPECT_EQ(raised([&] { treeRecordText(record); }),
            QStringLiteral("PosStateError: Fiscal snapshot exceeds budget"));
}

TEST(LocalFiscalRecordVerification, RequiresTheDurableIdentityOfTheScope) {
  struct Case {
    const char* name;
    TestFunction<void(POSFiscalRecord&)> change;
    QString outcome;
  };
  // The identity reads issuer|environment|invoice number, for example B12345678|test|B-0001. Each
  // case breaks one part, or the rule that an issue has an identity and a cancel has none.
  const Case cases[] = {
      {"as stored", [](POSFiscalRecord&) {}, QStringLiteral("ok")},
      {"another scope key", [](POSFiscalRecord& r) { r.scopeKey = QString(64, u'0'); },
       kOtherIdentity},
      {"another issuer in the identity",
       [](POSFiscalRecord& r) { r.issuedIdentity = QStringLiteral("B87654321|test|B-0001"); },
       kOtherIdentity},
      {"another environment in the identity",
       [](POSFiscalRecord& r) { r.issuedIdentity = QStringLiteral("B12345678|production|B-0001"); },
       kOtherIdentity},
      {"another invoice number in the identity",
       [](POSFiscalRecord& r) { r.invoiceNumber = QStringLiteral("B-0002"); }, kOtherIdentity},
      {"an issue without identity", [](POSFiscalRecord& r) { r.issuedIdentity.reset(); },
       kOtherIdentity},
      {"a cancel without identity",
       [](POSFiscalRecord& r) {
         r.operation = QStringLiteral("cancel");
         r.issuedIdentity.reset();
       },
       QStringLiteral("ok")},
      {"a cancel with an identity",
       [](POSFiscalRecord& r) { r.operation = QStringLiteral("cancel"); }, kOtherIdentity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordWorld world;
    // The record is changed in memory and handed straight to the check, while the stored row stays
    // as it was. That allows combinations to be tried without writing them to the table.
    POSFiscalRecord record = world.recordRow();
    c.change(record);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(RepositoryAccess::verifyRecord(world.repository(), world.scope, record));
              }),
              c.outcome);
    // A refused identity must cost no core call: the count is 1 for the accepted records and 0 for
    // the others, so the comparison takes place before the core is asked.
    EXPECT_EQ(world.core->calls().size(), c.outcome == QLatin1String("ok") ? 1u : 0u);
  }

  // A stored cancel record has no identity to verify; a stored one of another scope is not found.
  RecordWorld world;
  RepositoryRecord cancel = secondRecord(QStringLiteral("cancel:0001"));
  cancel.operation = QStringLiteral("cancel");
  cancel.issuedIdentity.reset();
  world.insertRecord(cancel);
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(world.repository().records().verifyOriginal(world.scope, cancel.operationKey));
      }),
      QStringLiteral("ok"));
  // Moves the stored record to another scope. The lookup by scope then finds no row, so the
  // outcome is a missing record and not a mismatch.
  world.sql(QStringLiteral("UPDATE pos_fiscal_records SET scope_key = ? WHERE operation_key = ?"),
            {QString(64, u'0'), kSaleKey});
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(world.repository().records().verifyOriginal(world.scope, kSaleKey));
            }),
            QStringLiteral("PosStateError: Exactly one original fiscal record required"));
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(world.repository().records().verifyOriginal(world.scope,
                                                                    QStringLiteral("sale 1")));
            }),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
  // The installation's own record, with the right hash, under a receipt of another scope.
  EXPECT_EQ(repositoryOutcome([&] {
              // The row still carries the foreign scope key from the update above. Unlike
              // verifyOriginal, this operation does find it, and then refuses it for its identity
              // although hash and sequence are right.
              awaitTask(world.repository().records().applyUploadReceipt(
                  world.scope, kSaleKey, QString::fromStdString(repeated("AB", 32)), 1,
                  kReceiptReference));
            }),
            kOtherIdentity);
}

Json issueOf(const Json& document) { return Json{{"operation", "issue"}, {"document", document}}; }

// A snapshot of a credit note of `total` whose payment basis is `basis` (none: absent).
Json creditNote(qint64 total, const std::optional<QString>& basis) {
  Json document{{"document_type", "credit_note"}, {"total_minor", total}};
  // An absent basis leaves the key out, while an empty one stores an empty string. Both must count
  // as no evidence, so the two are kept apart here.
  if (basis) document["payment_basis_snapshot"] = fiscalUtf8(*basis);
  return issueOf(document);
}

QString base64Of(const std::string& text) {
  return QString::fromLatin1(QByteArray::fromStdString(text).toBase64());
}

// Rounding evidence whose base64 text is exactly `length` characters (a multiple of four).
QString evidenceOfLength(qsizetype length) {
  const std::string head = R"({"kind":"prepayment_rounding_adjustment","pad":")";
  const std::string tail = R"(","version":1})";
  // Four base64 characters carry three bytes, so 349,528 characters need 262,146 bytes, which is
  // divisible by three and leaves no padding. Head and tail take 62 bytes; a length below 84 would
  // make the unsigned subtraction for the filler wrap around.
  const size_t bytes = static_cast<size_t>(length / 4 * 3);
  return base64Of(head + std::string(bytes - head.size() - tail.size(), 'x') + tail);
}

TEST(LocalFiscalRecordVerification, TellsARoundingCreditNoteByItsExactEvidence) {
  const QString rounding = base64Of(R"({"kind":"prepayment_rounding_adjustment","version":1})");
  struct Case {
    const char* name;
    Json snapshot;
    QString outcome;  // "yes", "no" or the failure
  };
  // The cases follow the order of the checks. Evidence is looked at only for an issued credit note
  // whose total is the integer zero. Presence and length come before decoding: 349,529 letters A
  // are no valid base64 either, yet the answer is missing evidence. "QR==" fails because the
  // unused low bits of R are set; the exact form of that byte is "QQ==".
  const Case cases[] = {
      {"a rounding credit note", creditNote(0, rounding), QStringLiteral("yes")},
      {"evidence of 349,528 characters", creditNote(0, evidenceOfLength(349528)),
       QStringLiteral("yes")},
      {"evidence of 349,529 characters", creditNote(0, QString(349529, u'A')), kNoEvidence},
      {"empty evidence", creditNote(0, QString()), kNoEvidence},
      {"no evidence", creditNote(0, std::nullopt), kNoEvidence},
      {"evidence that is no text",
       issueOf(Json{
           {"document_type", "credit_note"}, {"total_minor", 0}, {"payment_basis_snapshot", 5}}),
       kNoEvidence},
      {"not base64", creditNote(0, QStringLiteral("not base64!")), kUndecodable},
      {"base64 without its padding", creditNote(0, rounding.chopped(2)), kUndecodable},
      {"base64 with stray bits", creditNote(0, QStringLiteral("QR==")), kUndecodable},
      {"base64 of bytes that are not UTF-8", creditNote(0, base64Of("\xff\xfe")), kUndecodable},
      {"base64 of text that is not JSON", creditNote(0, base64Of("{kind")), kUndecodable},
      {"another kind", creditNote(0, base64Of(R"({"kind":"prepayment_refund","version":1})")),
       QStringLiteral("PosStateError: Zero-gross credit note is not the dedicated rounding kind")},
      {"another version",
       creditNote(0, base64Of(R"({"kind":"prepayment_rounding_adjustment","version":2})")),
       QStringLiteral("PosStateError: Zero-gross credit note is not the dedicated rounding kind")},
      {"evidence that is a list", creditNote(0, base64Of("[1]")),
       QStringLiteral("PosStateError: Zero-gross credit note is not the dedicated rounding kind")},
      {"a credit note with a gross total", creditNote(-1250, QString()), QStringLiteral("no")},
      {"a gross total of zero as a real number",
       issueOf(Json{{"document_type", "credit_note"}, {"total_minor", 0.0}}), QStringLiteral("no")},
      {"a receipt of zero", issueOf(Json{{"document_type", "receipt"}, {"total_minor", 0}}),
       QStringLiteral("no")},
      {"a cancellation",
       Json{{"operation", "cancel"}, {"document", creditNote(0, std::nullopt).at("document")}},
       QStringLiteral("no")},
      {"no document", Json{{"operation", "issue"}}, QStringLiteral("no")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString answer;
    const QString failure = raised([&] {
      answer = RepositoryAccess::isPrepaymentRoundingSnapshot(c.snapshot) ? QStringLiteral("yes")
                                                                          : QStringLiteral("no");
    });
    // When the call throws, answer is still empty and the failure text is compared; "no error" is
    // what raised gives when nothing was thrown.
    EXPECT_EQ(failure == QLatin1String("no error") ? answer : failure, c.outcome);
  }

  // A rounding original goes to the core's rounding audit; a note without evidence to neither.
  RecordWorld world;
  RepositoryRecord note = secondRecord(QStringLiteral("rounding:0001"));
  // Invoice number and identity have to agree with each other, or the record would be refused for
  // its identity before its kind matters.
  note.invoiceNumber = QStringLiteral("R-0001");
  note.issuedIdentity = QStringLiteral("B12345678|test|R-0001");
  note.snapshotJson = fiscalCanonicalJson(creditNote(0, rounding));
  world.insertRecord(note);
  awaitTask(world.repository().records().verifyOriginal(world.scope, note.operationKey));
  EXPECT_EQ(world.core->callsOf(FiscalCoreOp::verifyPrepaymentRoundingOriginal).size(), 1u);
  EXPECT_TRUE(world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).empty());
  // The evidence is emptied in the stored row after a successful verification, so the next
  // verification has to judge the row again and cannot rely on the earlier result.
  world.sql(QStringLiteral("UPDATE pos_fiscal_records SET snapshot_json = ? WHERE "
                           "operation_key = ?"),
            {fiscalCanonicalJson(creditNote(0, QString())), note.operationKey});
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(world.repository().records().verifyOriginal(world.scope, note.operationKey));
      }),
      kNoEvidence);
  // The count covers the calls of both verifications. It stays at the one from the first, so the
  // record without evidence was refused before it reached the core.
  EXPECT_EQ(world.core->calls().size(), 1u);
}

TEST(LocalFiscalRecordVerification, ChecksAKeptStorageReceiptOnEveryLaterVerification) {
  struct Case {
    const char* name;
    // The change is applied to the text already in the database, which imitates a row altered
    // after the receipt was accepted.
    TestFunction<QString(const QString&)> change;  // of the kept text
    QString outcome;
  };
  // Reordered keys keep the same facts but are refused, because the kept text must match its
  // canonical form character for character. The case with another record hash is written
  // canonically on purpose: it passes that comparison and is refused for naming a different
  // record.
  const Case cases[] = {
      {"as kept", [](const QString& kept) { return kept; }, QStringLiteral("ok")},
      {"its keys reordered",
       [](const QString& kept) { return textWithKeyFirst(readFiscalJson(kept), "upload_no"); },
       QStringLiteral("PosFormatError: Original storage fact was changed")},
      {"another record hash",
       [](const QString& kept) {
         Json receipt = readFiscalJson(kept);
         receipt["record_hash"] = repeated("CD", 32);
         return fiscalCanonicalJson(receipt);
       },
       QStringLiteral("PosStateError: Storage receipt identifies another original record")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordWorld world;
    const FiscalOriginalStoredReceipt receipt = world.storageReceipt();
    awaitTask(world.repository().records().retainOriginalStorageReceipt(
        world.scope, world.upload(), receipt, [] { return true; }));
    // Makes sure a receipt was really kept before it is altered; without this, a receipt that was
    // never stored could go unnoticed.
    ASSERT_EQ(world.column("original_storage_receipt_json"), receipt.encoded());
    world.sql(QStringLiteral("UPDATE pos_fiscal_records SET original_storage_receipt_json = ?"),
              {c.change(receipt.encoded())});
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(world.repository().records().verifyOriginal(world.scope, kSaleKey));
              }),
              c.outcome);
  }
}

// The ingestion receipt text of the default record with `reference` (none: null).
QString ingestionReceipt(const std::optional<QString>& reference) {
  // The text is compared exactly, so the keys are sorted and there is no white space. A missing
  // reference is the bare word null; quoted, it would be a reference that reads "null".
  return QStringLiteral(R"({"installation_no":"01J00000000000000000000N57",)"
                        R"("operation_key":"sale:0001","record_hash":")") +
         QString::fromStdString(repeated("AB", 32)) +
         QStringLiteral(R"(","record_sequence":1,"resolves_receipt_reference":null,)"
                        R"("server_receipt_reference":)") +
         (reference ? QString(u'"' + *reference + u'"') : QStringLiteral("null")) +
         QStringLiteral(R"(,"state":"ingested","version":1})");
}

QString historyOf(const std::vector<QString>& receipts) {
  QStringList items;
  for (const QString& receipt : receipts) items << receipt;
  // Joined without spaces to match the stored text; an empty list gives "[]", the history of a
  // record that was never uploaded.
  return u'[' + items.join(u',') + u']';
}

TEST(LocalFiscalUploadReceipt, KeepsOneIngestionReceiptAndItsBoundedHistory) {
  const QString kept = ingestionReceipt(kReceiptReference);
  const QString unreferenced = ingestionReceipt(std::nullopt);
  const QString otherReference = QStringLiteral("01J00000000000000000000RF2");
  const QString other = ingestionReceipt(otherReference);
  const QString hash = QString::fromStdString(repeated("AB", 32));
  struct Stored {
    const char* syncState;
    std::optional<QString> receipt;
    QString history;
  };
  // A refused receipt must leave all three columns alone, so its `after` repeats its `before`.
  // Repeating an accepted receipt must not lengthen the history either.
  struct Case {
    const char* name;
    Stored before;
    QString reference;
    qint64 sequence;
    QString hash;
    QString outcome;
    Stored after;
  };
  const Stored pending{"pending", std::nullopt, QStringLiteral("[]")};
  const Stored ingested{"ingested", kept, historyOf({kept})};
  // The difference between these two records that require action is the reference. Without one, a
  // later receipt may take the place of the kept one and is added to the history; with one, a
  // receipt under another reference is refused as an overwrite.
  const Stored actionNoReference{"requires_action", unreferenced, historyOf({unreferenced})};
  const Stored actionReferenced{"requires_action", kept, historyOf({kept})};
  const std::vector<QString> thirtyOne(31, unreferenced);
  std::vector<QString> thirtyTwo(32, unreferenced);
  // The order of these lines matters: full takes its 32 unreferenced receipts before the last
  // element is replaced. Afterwards thirtyTwo holds 31 unreferenced receipts and the kept one,
  // which is the history expected once the thirty-second receipt is applied.
  const Stored full{"pending", std::nullopt, historyOf(thirtyTwo)};
  const Stored almostFull{"pending", std::nullopt, historyOf(thirtyOne)};
  thirtyTwo.back() = kept;
  const QString cannotOverwrite =
      QStringLiteral("PosStateError: Original upload receipt cannot be overwritten");
  const QString notThisRecord =
      QStringLiteral("PosStateError: Receipt does not identify the original fiscal record");
  const Case cases[] = {
      {"the first receipt", pending, kReceiptReference, 1, hash, QStringLiteral("ok"), ingested},
      {"the same receipt again", ingested, kReceiptReference, 1, hash, QStringLiteral("ok"),
       ingested},
      {"another receipt once ingested", ingested, otherReference, 1, hash, cannotOverwrite,
       ingested},
      {"a receipt for a record requiring action without reference",
       actionNoReference,
       kReceiptReference,
       1,
       hash,
       QStringLiteral("ok"),
       {"ingested", kept, historyOf({unreferenced, kept})}},
      {"another receipt for a record requiring action under a reference", actionReferenced,
       otherReference, 1, hash, cannotOverwrite, actionReferenced},
      {"the right hash and another sequence", pending, kReceiptReference, 2, hash, notThisRecord,
       pending},
      {"another hash", pending, kReceiptReference, 1, QString::fromStdString(repeated("CD", 32)),
       notThisRecord, pending},
      {"a reference that is no fiscal reference", pending, QStringLiteral("ref 1"), 1, hash,
       QStringLiteral("PosStateError: Invalid local fiscal reference"), pending},
      {"the thirty-second receipt",
       almostFull,
       kReceiptReference,
       1,
       hash,
       QStringLiteral("ok"),
       {"ingested", kept, historyOf(thirtyTwo)}},
      {"a receipt after thirty-two", full, kReceiptReference, 1, hash,
       QStringLiteral("PosStateError: Upload requires controlled recovery"), full},
      {"a history that is no list",
       {"pending", std::nullopt, QStringLiteral("{}")},
       kReceiptReference,
       1,
       hash,
       QStringLiteral("PosStateError: Upload requires controlled recovery"),
       {"pending", std::nullopt, QStringLiteral("{}")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordWorld world;
    // The earlier state is written straight into the row, so states such as a full history need no
    // long run of operations to get there.
    world.sql(QStringLiteral("UPDATE pos_fiscal_records SET sync_state = ?, server_receipt_json = "
                             "?, upload_receipt_history_json = ?"),
              {QString::fromLatin1(c.before.syncState),
               c.before.receipt ? PosSqlValue(*c.before.receipt) : PosSqlValue(std::monostate{}),
               c.before.history});
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(world.repository().records().applyUploadReceipt(
                    world.scope, kSaleKey, c.hash, c.sequence, c.reference));
              }),
              c.outcome);
    // The columns are read after refusals too, so an operation that wrote one of them and then
    // failed would be noticed.
    EXPECT_EQ(world.column("sync_state"), QString::fromLatin1(c.after.syncState));
    EXPECT_EQ(world.column("server_receipt_json"),
              c.after.receipt.value_or(QStringLiteral("null")));
    EXPECT_EQ(world.column("upload_receipt_history_json"), c.after.history);
  }
}

TEST(LocalFiscalStorageReceipt, KeepsTheReceiptOnceWhileTheCallerStaysCurrent) {
  struct Case {
    const char* name;
    // Says how many asks the caller's check answers with true. A complete run asks three times:
    // before anything is read, after the receipt is checked, and after the write. The values 0, 1
    // and 2 therefore end the run at each of these points.
    int guardTrueFor;
    std::optional<std::string> keptUploadNo;  // a receipt kept before
    TestFunction<LocalFiscalOriginalUpload(RecordWorld&)> upload;
    TestFunction<FiscalOriginalStoredReceipt(RecordWorld&)> receipt;
    // Outcome, asks and record checks together show how far an operation got. An identical receipt
    // kept before needs only two asks, since no write follows. An upload of another scope stops
    // after one ask with no record check; a receipt for another record stops after one ask and one
    // check.
    QString outcome;
    int asks;
    // When this is false, either the receipt kept earlier or null is expected, depending on
    // keptUploadNo.
    bool keptAfter;  // the receipt of kOriginalUploadNo kept afterwards
    size_t recordChecks;
  };
  const auto ownUpload = [](RecordWorld& w) { return w.upload(); };
  const auto ownReceipt = [](RecordWorld& w) { return w.storageReceipt(); };
  const std::string otherUploadNo = "01J000000000000000000AP1D9";
  const Case cases[] = {
      {"kept", 3, std::nullopt, ownUpload, ownReceipt, QStringLiteral("ok"), 3, true, 1},
      {"kept before, the same", 3, kOriginalUploadNo, ownUpload, ownReceipt, QStringLiteral("ok"),
       2, true, 1},
      {"another kept before", 3, otherUploadNo, ownUpload, ownReceipt,
       QStringLiteral("PosStateError: Original storage receipt cannot be overwritten"), 2, false,
       1},
      {"the caller gone before anything is read", 0, std::nullopt, ownUpload, ownReceipt,
       kScopeChanged, 1, false, 0},
      {"the caller gone after the receipt is checked", 1, std::nullopt, ownUpload, ownReceipt,
       kScopeChanged, 2, false, 1},
      {"the caller gone after the write", 2, std::nullopt, ownUpload, ownReceipt, kScopeChanged, 3,
       false, 1},
      {"an upload of another scope", 3, std::nullopt,
       [](RecordWorld& w) {
         const LocalFiscalScope& s = w.scope;
         const LocalFiscalScope other(s.serverOrigin(), QStringLiteral("M2"), s.restaurantNo(),
                                      s.terminalNo(), s.installationGeneration(),
                                      s.installationNo(), s.issuerTaxIdentifier(), s.environment());
         // The record text is the right one and only the second argument of the scope differs, so
         // the refusal is due to the scope alone.
         return LocalFiscalOriginalUpload(other, w.upload().recordJson());
       },
       ownReceipt, kScopeChanged, 1, false, 0},
      {"the receipt of another record", 3, std::nullopt, ownUpload,
       [](RecordWorld&) {
         // This receipt is well formed and valid for its own record. It must be refused because
         // that record is not the one in the upload.
         return FiscalOriginalStoredReceipt::fromResponse(
             storageAnswerFor(uploadOf(issuedRecord())));
       },
       QStringLiteral("PosStateError: Storage receipt identifies another original record"), 1,
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordWorld world;
    const FiscalOriginalStoredReceipt own = world.storageReceipt();
    if (c.keptUploadNo) {
      world.sql(QStringLiteral("UPDATE pos_fiscal_records SET original_storage_receipt_json = ?"),
                {world.storageReceipt(*c.keptUploadNo).encoded()});
    }
    const LocalFiscalOriginalUpload upload = c.upload(world);
    const FiscalOriginalStoredReceipt receipt = c.receipt(world);
    // The calls made while the case was being prepared are subtracted, so recordChecks counts only
    // those of the operation under test.
    const size_t before = world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size();
    CountedCheck guard{0, c.guardTrueFor};
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(world.repository().records().retainOriginalStorageReceipt(
                    world.scope, upload, receipt, guard.check()));
              }),
              c.outcome);
    EXPECT_EQ(guard.asks, c.asks);
    EXPECT_EQ(world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size() - before,
              c.recordChecks);
    const QString stored = world.column("original_storage_receipt_json");
    if (c.keptAfter) {
      EXPECT_EQ(stored, own.encoded());
    } else if (c.keptUploadNo) {
      EXPECT_EQ(stored, world.storageReceipt(*c.keptUploadNo).encoded());
    } else {
      // This also covers the caller that is gone after the write: the receipt had been written by
      // then, and the refusal has to take it out again.
      EXPECT_EQ(stored, QStringLiteral("null"));
    }
  }
}

TEST(LocalFiscalRepositoryTransactions, ARestartedTerminalVerifiesWhatItKept) {
  RecordWorld world;
  awaitTask(world.repository().records().applyUploadReceipt(
      world.scope, kSaleKey, QString::fromStdString(repeated("AB", 32)), 1, kReceiptReference));
  const FiscalOriginalStoredReceipt receipt = world.storageReceipt();
  awaitTask(world.repository().records().retainOriginalStorageReceipt(
      world.scope, world.upload(), receipt, [] { return true; }));
  // Both receipts are kept before the database is reopened, so what is verified below comes from
  // the file and not from objects still in memory.
  world.reopen();
  // Fetched only after the reopening, as is the installation row, so that the checks do not work
  // with a reference from before it.
  SqlLocalFiscalRepository& repository = world.repository();
  const POSFiscalInstallation installation = world.installationRow();
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(RepositoryAccess::verifyStoredGrant(repository, world.scope, installation, {}));
        awaitTask(repository.records().verifyOriginal(world.scope, kSaleKey));
        awaitTask(repository.unsealedAuthority().requireUnsealedBusinessAuthority(
            world.scope, QString::fromStdString(kInstalledAuthorization), nullptr));
      }),
      QStringLiteral("ok"));
  EXPECT_EQ(world.column("server_receipt_json"), ingestionReceipt(kReceiptReference));
  EXPECT_EQ(world.column("original_storage_receipt_json"), receipt.encoded());
  EXPECT_EQ(world.core->calls().size(), 2u);
}

// The caller's transaction: the receipt applied through its handle, then the caller's failure.
QCoro::Task<void> applyThenFail(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                PosTransaction* transaction) {
  // Passing the transaction joins the receipt to the caller's work. Without it, the operation
  // would not depend on the caller's outcome and the failure below could not undo it.
  auto applying = repository->records().applyUploadReceipt(
      scope, kSaleKey, QString::fromStdString(repeated("AB", 32)), 1, kReceiptReference,
      transaction);
  co_await applying;
  throw PosStateError(QStringLiteral("The caller failed"));
}

// The receipt applied, then a storage receipt refused after its write and caught.
QCoro::Task<QString> applyThenCatch(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                    LocalFiscalOriginalUpload upload,
                                    FiscalOriginalStoredReceipt receipt, CountedCheck* guard,
                                    PosTransaction* transaction) {
  auto applying = repository->records().applyUploadReceipt(
      scope, kSaleKey, QString::fromStdString(repeated("AB", 32)), 1, kReceiptReference,
      transaction);
  co_await applying;
  QString caught;
  // The failure is caught inside the caller's body, so the surrounding transaction ends normally
  // and is committed with the receipt applied before. Left uncaught, it would take that receipt
  // along, as in applyThenFail.
  try {
    auto retaining = repository->records().retainOriginalStorageReceipt(
        scope, upload, receipt, guard->check(), transaction);
    co_await retaining;
  } catch (const PosError& error) {
    // message() gives the text without the exception type, so the test compares with "Original
    // upload scope changed" and not with kScopeChanged.
    caught = error.message();
  }
  co_return caught;
}

TEST(LocalFiscalRepositoryTransactions, AJoinedOperationBelongsToItsCallersTransaction) {
  {
    RecordWorld world;
    std::function<QCoro::Task<void>(PosTransaction&)> body = [&](PosTransaction& t) {
      return applyThenFail(&world.repository(), world.scope, &t);
    };
    EXPECT_EQ(repositoryOutcome([&] { awaitTask(world.database->transaction(body)); }),
              QStringLiteral("PosStateError: The caller failed"));
    // The receipt had been applied successfully when the caller failed, yet state and history read
    // as if it had never come.
    EXPECT_EQ(world.column("sync_state"), QStringLiteral("pending"));
    EXPECT_EQ(world.column("upload_receipt_history_json"), QStringLiteral("[]"));
  }
  {
    RecordWorld world;
    // Upload and receipt are made before the transaction starts, so the body contains only the two
    // joined operations.
    const LocalFiscalOriginalUpload upload = world.upload();
    const FiscalOriginalStoredReceipt receipt = world.storageReceipt();
    // Two agreeing asks let the storage receipt be written; the third, after the write, refuses.
    // Fewer would stop it earlier, and there would be no write for the savepoint to undo.
    CountedCheck guard{0, 2};
    std::function<QCoro::Task<QString>(PosTransaction&)> body = [&](PosTransaction& t) {
      return applyThenCatch(&world.repository(), world.scope, upload, receipt, &guard, &t);
    };
    EXPECT_EQ(awaitTask(world.database->transaction(body)),
              QStringLiteral("Original upload scope changed"));
    // The caller's earlier write stays; the refused one is gone with its savepoint.
    EXPECT_EQ(world.column("sync_state"), QStringLiteral("ingested"));
    EXPECT_EQ(world.column("server_receipt_json"), ingestionReceipt(kReceiptReference));
    EXPECT_EQ(world.column("original_storage_receipt_json"), QStringLiteral("null"));
  }
}

}  // namespace
}  // namespace pos::test
