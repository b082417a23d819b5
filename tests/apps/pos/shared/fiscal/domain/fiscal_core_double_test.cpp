// The fiscal core double: its scripts, its generators and its clock and identity doubles.
#include <QCoreApplication>
#include <QFile>
#include <cstring>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/fiscal/fiscal_kept_text_access.h"

namespace pos::test {
namespace {

// The text is the part the double hashes, so two snapshots with the same text give the same
// record. The number is optional; left out, the double makes up an invoice number itself.
FiscalRecordSnapshot snapshot(const char* text, const char* number = "") {
  return FiscalKeptTextAccess::recordSnapshot(FiscalCoreEnvironment::test,
                                              QStringLiteral("2025-01-02"),
                                              QString::fromLatin1(number), QString::fromUtf8(text));
}

// Only the sequence and the key made from it vary, so 3 gives "op-3". A test can then break the
// order of a batch while the entries stay alike in everything else.
Json sealEntry(qint64 sequence) {
  return Json{{"operation_sequence", sequence},
              {"operation_key", "op-" + std::to_string(sequence)},
              {"operation_type", "payment.create"},
              {"authorization_no", "01J00000000000000000000000"},
              {"payload_sha256", std::string(64, 'a')}};
}

// The double's records are a function of the request text: the same text gives an equal record,
// and a changed previous hash gives another hash and another number.
TEST(FiscalCoreDouble, PreparedRecordsFollowTheRequestText) {
  FiscalCoreDouble core;
  EXPECT_TRUE(core.available());
  const char* text = R"({"previous_hash":"AB","version":2})";
  const FiscalPreparedRecord first = awaitTask(core.prepareRecord(snapshot(text)));
  const FiscalPreparedRecord again = awaitTask(core.prepareRecord(snapshot(text)));
  EXPECT_EQ(first, again);  // printing prepares again and compares
  // The record hash is the SHA-256 of the exact request text in upper case, so even a change of
  // spacing in the text would change it.
  EXPECT_EQ(first.values.recordHash, fiscalSha256Hex(text).toUpper());
  EXPECT_TRUE(isFiscalRecordHash(first.values.recordHash));
  EXPECT_EQ(first.values.issuedDate, QStringLiteral("2025-01-02"));
  EXPECT_FALSE(first.values.qrText.isEmpty());
  EXPECT_TRUE(first.recordXml.contains(first.values.recordHash));
  // Another previous hash, another record.
  const FiscalPreparedRecord other =
      awaitTask(core.prepareRecord(snapshot(R"({"previous_hash":"CD","version":2})")));
  // Neither snapshot has a number of its own, so the invoice numbers differ only because they too
  // follow from the text.
  EXPECT_NE(other.values.recordHash, first.values.recordHash);
  EXPECT_NE(other.invoiceNumber, first.invoiceNumber);
  // The document's number is the invoice number where it has one.
  EXPECT_EQ(awaitTask(core.prepareRecord(snapshot(text, "F2-0007"))).invoiceNumber,
            QStringLiteral("F2-0007"));

  // A rounding prepared again for its print is the committed record itself.
  const QString rounding = QStringLiteral(
      R"({"invoice_number":"C/1","issued_date":"2025-02-03","record_hash":"X","record_xml":"<R/>"})");
  const FiscalPreparedRecord print = awaitTask(
      core.preparePrepaymentRoundingOriginalPrint(rounding, workedScope(), Json::array()));
  // The hash is the X written in the text and not a digest of that text, which shows that the
  // committed values are read back instead of generated.
  EXPECT_EQ(print.values.recordHash, QStringLiteral("X"));
  EXPECT_EQ(print.invoiceNumber, QStringLiteral("C/1"));
  EXPECT_EQ(print.recordXml, QStringLiteral("<R/>"));
  EXPECT_EQ(print.values.issuedDate, QStringLiteral("2025-02-03"));
  // The committed text has no QR field, so this one value has to be supplied by the double.
  EXPECT_FALSE(print.values.qrText.isEmpty());
  // The record text goes through the real reader.
  EXPECT_EQ(raised([&] {
              awaitTask(core.preparePrepaymentRoundingOriginalPrint(
                  QStringLiteral(R"({"a":1,"a":2})"), workedScope(), Json::array()));
            }),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
}

// Recorded arguments are JSON in the order of the parameters, so a test can check what was passed
// without knowing the C++ types.
TEST(FiscalCoreDouble, RecordsEveryCallWithItsArguments) {
  FiscalCoreDouble core;
  const Json keys = Json::array({Json{{"kid", "k1"}}});
  awaitTask(core.verifyOriginalRecord(QStringLiteral("{\"r\":1}"), workedScope(), keys));
  awaitTask(core.captureIssueTime(FiscalInstant::utc(1500), QStringLiteral("UTC")));
  // Stops the test if a call is missing, since the lines below index into the list.
  ASSERT_EQ(core.calls().size(), 2u);
  EXPECT_EQ(core.calls()[0].op, FiscalCoreOp::verifyOriginalRecord);
  // The record text is kept as a string and not parsed, so its exact spelling can be checked. The
  // scope goes in through its own toJson.
  EXPECT_EQ(core.calls()[0].arguments, Json::array({"{\"r\":1}", workedScope().toJson(), keys}));
  // An instant is recorded as its microseconds together with the UTC flag, so 1500 stays 1500 and
  // is not rounded to milliseconds.
  EXPECT_EQ(core.calls()[1].arguments,
            Json::array({Json{{"microseconds_since_epoch", 1500}, {"utc", true}}, "UTC"}));
  EXPECT_EQ(core.callsOf(FiscalCoreOp::captureIssueTime).size(), 1u);
  EXPECT_EQ(fiscalCoreOpName(FiscalCoreOp::advanceOfflineBusinessSeal),
            QStringLiteral("advanceOfflineBusinessSeal"));
}

// Scripts for one operation form a queue, and each call takes the next one. The four set up here
// are used in order: canned, generated, state failure, channel failure.
TEST(FiscalCoreDouble, EachScriptKind) {
  FiscalCoreDouble core;
  const FiscalIssueTimeValues canned{QStringLiteral("2025-01-01T01:00:00+01:00"),
                                     QStringLiteral("2025-01-01")};
  core.script(FiscalCoreOp::captureIssueTime, FiscalCoreScript::canned(canned));
  core.script(FiscalCoreOp::captureIssueTime, FiscalCoreScript::generated());
  core.script(FiscalCoreOp::captureIssueTime,
              FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("scripted")));
  core.script(FiscalCoreOp::captureIssueTime,
              FiscalCoreScript::fail(FiscalFailureKind::channel, QStringLiteral("gone"),
                                     QStringLiteral("CORE_DOWN")));
  const FiscalInstant at = FiscalInstant::utc(1735693200123000);  // 2025-01-01T01:00:00.123Z
  // A canned answer is returned as it is: it says 01:00 at +01:00, although the instant asked for
  // is 02:00 in Madrid.
  EXPECT_EQ(awaitTask(core.captureIssueTime(at, QStringLiteral("Europe/Madrid"))), canned);
  const FiscalIssueTimeValues generated =
      awaitTask(core.captureIssueTime(at, QStringLiteral("Europe/Madrid")));
  // Madrid is one hour ahead of UTC in January, so 01:00:00.123Z becomes 02:00:00.123+01:00. The
  // milliseconds of the instant are kept.
  EXPECT_EQ(generated.issuedAt, QStringLiteral("2025-01-01T02:00:00.123+01:00"));
  EXPECT_EQ(generated.issuedDateSnapshot, QStringLiteral("2025-01-01"));
  EXPECT_EQ(raised([&] { awaitTask(core.captureIssueTime(at, QStringLiteral("UTC"))); }),
            QStringLiteral("PosStateError: scripted"));
  // Caught by hand because the text from raised() has the type and message but not the code. If
  // nothing is thrown, FAIL ends the test; an error of another type escapes and fails it too.
  try {
    awaitTask(core.captureIssueTime(at, QStringLiteral("UTC")));
    FAIL() << "no error";
  } catch (const PosChannelError& error) {
    EXPECT_EQ(error.code(), QStringLiteral("CORE_DOWN"));
  }
  // Failing calls use up their scripts as well, so all four are gone.
  EXPECT_EQ(core.pendingScripts(FiscalCoreOp::captureIssueTime), 0);
  // Unscripted again: the generator.
  EXPECT_EQ(awaitTask(core.captureIssueTime(at, QStringLiteral("UTC"))).issuedAt,
            QStringLiteral("2025-01-01T01:00:00.123Z"));

  // A type kept as fields takes no canned text.
  core.script(FiscalCoreOp::prepareRecord, FiscalCoreScript::canned(QStringLiteral("{}")));
  // Only the start of the message is checked: the error must name the operation, and the rest of
  // the wording is free to change.
  EXPECT_TRUE(raised([&] {
                awaitTask(core.prepareRecord(snapshot("{}")));
              }).startsWith(QStringLiteral("PosStateError: Fiscal core double: prepareRecord")));
}

TEST(FiscalCoreDouble, FailureKinds) {
  struct Case {
    FiscalFailureKind kind;
    QString expected;
  };
  // Five kinds carry the scripted text into the message. The type kind drops it, so its expected
  // text ends after the colon.
  const Case cases[] = {
      {FiscalFailureKind::format, QStringLiteral("PosFormatError: t")},
      {FiscalFailureKind::state, QStringLiteral("PosStateError: t")},
      {FiscalFailureKind::argument, QStringLiteral("PosArgumentError: t")},
      {FiscalFailureKind::unsupported, QStringLiteral("PosUnsupportedError: t")},
      {FiscalFailureKind::channel, QStringLiteral("PosChannelError: t")},
      {FiscalFailureKind::type, QStringLiteral("PosTypeError: ")},
  };
  FiscalCoreDouble core;
  for (const Case& c : cases) {
    // One script is added per pass and used by the call right after it, so the queue is empty when
    // the loop ends and the last call runs unscripted.
    core.script(FiscalCoreOp::verifyPrepaymentRoundingOriginal,
                FiscalCoreScript::fail(c.kind, QStringLiteral("t")));
    EXPECT_EQ(
        raised([&] {
          awaitTask(core.verifyPrepaymentRoundingOriginal(QString(), workedScope(), Json::array()));
        }),
        c.expected);
  }
  // Verdicts default to accept.
  EXPECT_EQ(
      raised([&] {
        awaitTask(core.verifyPrepaymentRoundingOriginal(QString(), workedScope(), Json::array()));
      }),
      QStringLiteral("no error"));
}

TEST(FiscalCoreDouble, UnscriptedCallsItCannotAnswerFailLoudly) {
  FiscalCoreDouble core;
  // The instant is an ordinary one, midnight UTC on 1 January 2025, so only the zone name can
  // cause the refusal. The double does not fall back to UTC.
  EXPECT_EQ(raised([&] {
              awaitTask(core.captureIssueTime(FiscalInstant::utc(1735689600000000),
                                              QStringLiteral("Mars/Olympus")));
            }),
            QStringLiteral("PosStateError: Fiscal core double: unknown issue time zone"));
  EXPECT_EQ(core.calls().size(), 1u);  // recorded all the same
}

// Order matters throughout: the held script is queued first, so the first call made must be the
// one inside the coroutine.
TEST(FiscalCoreDouble, DelayedAndHeldAnswers) {
  FiscalCoreDouble core;
  core.script(FiscalCoreOp::prepareRecord, FiscalCoreScript::generated().held());
  core.script(FiscalCoreOp::prepareRecord,
              FiscalCoreScript::generated().after(std::chrono::milliseconds(5)));
  std::optional<FiscalPreparedRecord> heldResult;
  // The coroutine uses its captures through this lambda object, so the lambda needs a name and
  // must live until the coroutine has finished. Calling a temporary lambda here would leave the
  // captures dangling.
  auto waiting = [&]() -> QCoro::Task<> {
    auto preparing = core.prepareRecord(snapshot("{\"held\":1}"));
    heldResult = co_await preparing;
  };
  // A QCoro task starts running at once, so this line already makes the call and takes the held
  // script. Keeping the task in a variable keeps it at hand while it waits.
  auto running = waiting();
  // Gives the event loop a few turns in which a wrongly delivered answer would arrive, so the
  // empty result below means something.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(heldResult);
  EXPECT_EQ(core.held(FiscalCoreOp::prepareRecord), 1);
  // A later call overtakes the held one.
  const FiscalPreparedRecord delayed = awaitTask(core.prepareRecord(snapshot("{\"later\":1}")));
  // The hash belongs to the later text, so this call got its own answer and not the one still
  // being held.
  EXPECT_EQ(delayed.values.recordHash, fiscalSha256Hex("{\"later\":1}").toUpper());
  EXPECT_FALSE(heldResult);
  core.release(FiscalCoreOp::prepareRecord);
  // The loop is bounded, so an answer that never comes fails at the assertion below instead of
  // hanging the test.
  for (int i = 0; i < 3 && !heldResult; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(heldResult);
  // The held call still answers for its own text, even though another call finished in between.
  EXPECT_EQ(heldResult->values.recordHash, fiscalSha256Hex("{\"held\":1}").toUpper());
  EXPECT_EQ(core.held(FiscalCoreOp::prepareRecord), 0);
}

// A seal is a fold: each call takes a batch and the cursor before it and returns the next cursor.
// Batches must continue the sequence without a gap, and the digest chains to the one before.
TEST(FiscalCoreDouble, BusinessSealFoldsBatchesThatContinueTheCursor) {
  FiscalCoreDouble core;
  const QString key = workedScope().scopeKey();
  // No operation at all: one call with an empty batch keeps the sequence.
  const OfflineBusinessSealCursor empty = awaitTask(
      core.advanceOfflineBusinessSeal(Json::array(), OfflineBusinessSealCursor::start(), key));
  EXPECT_EQ(empty.finalOperationSequence, 0);
  // The digest covers the previous digest, the scope key and the batch, so an empty batch still
  // yields a digest while the sequence stays at 0.
  EXPECT_EQ(empty.operationsDigest, fiscalSnapshotFingerprint(Json{{"previous_digest", ""},
                                                                   {"scope_key", fiscalUtf8(key)},
                                                                   {"batch", Json::array()}}));

  const OfflineBusinessSealCursor first = awaitTask(core.advanceOfflineBusinessSeal(
      Json::array({sealEntry(1), sealEntry(2)}), OfflineBusinessSealCursor::start(), key));
  EXPECT_EQ(first.finalOperationSequence, 2);
  EXPECT_TRUE(isFiscalFingerprint(first.operationsDigest));
  // The first cursor ended at 2, so this batch has to begin at 3. Passing the first cursor is also
  // what links the two digests.
  const OfflineBusinessSealCursor second =
      awaitTask(core.advanceOfflineBusinessSeal(Json::array({sealEntry(3)}), first, key));
  EXPECT_EQ(second.finalOperationSequence, 3);
  EXPECT_NE(second.operationsDigest, first.operationsDigest);
  // Deterministic: the same fold again gives the same cursor; another scope another digest.
  EXPECT_EQ(awaitTask(core.advanceOfflineBusinessSeal(Json::array({sealEntry(3)}), first, key)),
            second);
  EXPECT_NE(awaitTask(core.advanceOfflineBusinessSeal(Json::array({sealEntry(3)}), first,
                                                      QString(64, u'0')))
                .operationsDigest,
            second.operationsDigest);

  struct Gap {
    const char* name;
    Json batch;
    OfflineBusinessSealCursor cursor;
  };
  // The 257 entries run on from 1 without a gap, so their number is the only thing wrong with this
  // batch.
  Json tooMany = Json::array();
  for (int i = 1; i <= 257; ++i) tooMany.push_back(sealEntry(i));
  // The next sequence must be the cursor's plus one. After a cursor at 1 the batch has to begin
  // with 2, so 3 is refused; after a cursor at 2, another 2 is refused as a repeat.
  const Gap gaps[] = {
      {"skips a sequence", Json::array({sealEntry(1), sealEntry(3)}), {}},
      {"does not start after the cursor", Json::array({sealEntry(3)}), {1, QString(64, u'a')}},
      {"repeats the cursor's last", Json::array({sealEntry(2)}), {2, QString(64, u'a')}},
      {"goes backwards", Json::array({sealEntry(2), sealEntry(1)}), {}},
      {"an entry without a sequence", Json::array({Json{{"operation_key", "x"}}}), {}},
      {"a sequence as text", Json::array({Json{{"operation_sequence", "1"}}}), {}},
      {"more than 256 entries", tooMany, {}},
  };
  for (const Gap& gap : gaps) {
    SCOPED_TRACE(gap.name);
    // Checks the type and the common prefix only, so a case shows that the batch is refused, not
    // which check refused it. The trace names the case that failed.
    EXPECT_TRUE(raised([&] {
                  awaitTask(core.advanceOfflineBusinessSeal(gap.batch, gap.cursor, key));
                }).startsWith(QStringLiteral("PosStateError: Fiscal core double: ")));
  }
  // The largest batch that is accepted: 256 entries pass and end at sequence 256, while one more
  // is refused above.
  Json full = Json::array();
  for (int i = 1; i <= 256; ++i) full.push_back(sealEntry(i));
  EXPECT_EQ(
      awaitTask(core.advanceOfflineBusinessSeal(full, OfflineBusinessSealCursor::start(), key))
          .finalOperationSequence,
      256);
}

TEST(FiscalCoreDouble, SeededSequencesRepeat) {
  FiscalDoubleSequence a(7);
  FiscalDoubleSequence b(7);
  FiscalDoubleSequence c(8);
  for (int i = 0; i < 50; ++i) {
    // Each call moves the sequence on, so the value is kept and used for both checks. Calling
    // a.nextUlid() again would put a one step ahead of b.
    const QString ulid = a.nextUlid();
    EXPECT_TRUE(isFiscalUlid(ulid)) << ulid.toStdString();
    EXPECT_EQ(ulid, b.nextUlid());
  }
  // Uses a new sequence with seed 7 because a and b have already moved on by 50 steps. Both sides
  // are therefore first numbers, and only the seeds differ.
  EXPECT_NE(FiscalDoubleSequence(7).nextNumber(), c.nextNumber());
}

TEST(FiscalClockDouble, AdvancesRebootsStepsBackAndFails) {
  FiscalClockDouble clock({3, 1000});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(awaitTask(clock.read()), (FiscalClockReading{3, 1000}));
  clock.advance(250);
  EXPECT_EQ(awaitTask(clock.read()), (FiscalClockReading{3, 1250}));
  // The wall clock moves along with the monotonic one: 250 milliseconds are 250000 microseconds.
  // Asking for the wall time does not count as a read.
  EXPECT_EQ(clock.wallNow(), FiscalInstant::utc(1735689600000000 + 250000));
  // Only the elapsed part goes back, 1250 - 500 = 750; the boot count stays at 3.
  clock.stepBack(500);
  EXPECT_EQ(awaitTask(clock.read()), (FiscalClockReading{3, 750}));
  // A reboot raises the first number by one and starts the elapsed time again at 0, so a smaller
  // elapsed time alone does not tell a reboot from a step back.
  clock.reboot();
  EXPECT_EQ(awaitTask(clock.read()), (FiscalClockReading{4, 0}));
  clock.failNext(
      {FiscalFailureKind::unsupported, QStringLiteral("Fiscal monotonic clock requires Android.")});
  EXPECT_EQ(raised([&] { awaitTask(clock.read()); }),
            QStringLiteral("PosUnsupportedError: Fiscal monotonic clock requires Android."));
  // The failure applied to one read only and left the clock's state as it was.
  EXPECT_EQ(awaitTask(clock.read()), (FiscalClockReading{4, 0}));
  // Six reads, the failed one included.
  EXPECT_EQ(clock.reads(), 6);
}

TEST(FiscalNativeIdentityStoreDouble, ReadsWhatTheTestSets) {
  FiscalNativeIdentityStoreDouble store;
  EXPECT_EQ(awaitTask(store.read()), std::nullopt);
  // The test sets the field directly, and the next read returns it. Until then the store answers
  // with no identity, which is not an error.
  store.identity = NativeFiscalIdentity{QStringLiteral("01J00000000000000000000000"),
                                        QStringLiteral("confirmed")};
  EXPECT_EQ(awaitTask(store.read()), store.identity);
  store.failNext({FiscalFailureKind::unsupported, QStringLiteral("no core")});
  EXPECT_EQ(raised([&] { awaitTask(store.read()); }),
            QStringLiteral("PosUnsupportedError: no core"));
  // The read that failed is counted along with the two that answered.
  EXPECT_EQ(store.reads(), 3);
}

// The shipped library carries none of the double.
TEST(FiscalCoreDoubleBundle, TheAppLibraryHoldsNoneOfIt) {
  const char* const markers[] = {"FiscalCoreDouble",
                                 "FiscalClockDouble",
                                 "FiscalNativeIdentityStoreDouble",
                                 "FiscalKeptTextAccess",
                                 "FiscalDoubleSequence",
                                 "fiscal-core-double",
                                 "FiscalIdentityChannelDouble",
                                 "fiscal-test-grant"};
  // The directory macro is joined to the file name by the compiler, so it has to expand to a
  // string literal. The library must already be built and bundled when this test runs; if it
  // cannot be opened, the test fails and does not skip.
  QFile library(QStringLiteral(QUORVANE_BUNDLE_DATA_DIR "/libapp.so"));
  ASSERT_TRUE(library.open(QIODevice::ReadOnly)) << library.fileName().toStdString();
  const QByteArray bytes = library.readAll();
  // An empty or cut-off file would hold none of the markers and pass for the wrong reason, so the
  // library must have a plausible size first.
  ASSERT_GT(bytes.size(), 1000000);
  // The markers are found where the double is linked: this very test program.
  QFile self(QCoreApplication::applicationFilePath());
  ASSERT_TRUE(self.open(QIODevice::ReadOnly));
  const QByteArray own = self.readAll();
  for (const char* marker : markers) {
    SCOPED_TRACE(marker);
    // The access is inlined wherever it is used, so it leaves no symbol of its own.
    if (std::strcmp(marker, "FiscalKeptTextAccess") != 0) {
      EXPECT_TRUE(own.contains(marker));
    }
    // A plain search through the bytes, so it finds a type name in a symbol just as it finds a
    // text constant.
    EXPECT_FALSE(bytes.contains(marker));
  }
  // The product's own fiscal core is there.
  EXPECT_TRUE(bytes.contains("AndroidFiscalCoreService"));
}

}  // namespace
}  // namespace pos::test
