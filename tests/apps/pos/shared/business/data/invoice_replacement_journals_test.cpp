// The two replacement command journals over a real database file: the request checks in their
// order with their exact texts and bounds, the strict restore of stored rows, and storing once.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/cloud_replacement_fixtures.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_data_sql.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/support/test_function.h"

namespace pos::test::replacement_journals {

// raised() gives a caught error as its type name, a colon and its message, so the expected texts
// carry the same prefix. Where a test catches PosStateError itself and reads message(), the prefix
// is absent and the bare text is compared.
QString stateError(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// Covers the shape of the request: a surplus or missing member, a wrong version, an empty or
// non-object recipient and a foreign scope all end in this one text.
const QString kLocalIncomplete = stateError("Incomplete original invoice replacement command");
// Stands for a member of the wrong type and, in prepare, for a replacement key that is no ULID. A
// key that is too long or holds a forbidden character gives kFiscalReference instead.
const QString kLocalReference = stateError("Invalid original invoice replacement reference");
// The answer when a stored row and the request text inside it no longer agree, or when that text
// is not in canonical form.
const QString kLocalChanged = stateError("Saved original invoice replacement command changed");
const QString kLocalTime = stateError("Invalid replacement intent timestamp");
const QString kFiscalReference = stateError("Invalid local fiscal reference");

// One fresh database file for each instance, so tests and table rows share no state. A journal
// gets the shared database pointer and is declared after this object, so it is destroyed first.
struct JournalFile {
  JournalFile()
      : database(std::make_shared<POSLocalDatabase>(
            PosQueryExecutor::file(dir.filePath(QStringLiteral("journal.sqlite"))))) {}
  // Closes the file while the directory still exists. Members are destroyed in reverse order after
  // this body, so the directory goes last.
  ~JournalFile() { database->close(); }

  void sql(const QString& statement, const std::vector<PosSqlValue>& args = {}) {
    fiscalDataSql(*database, statement, args);
  }
  // The table name is joined into the statement because SQL cannot bind an identifier, so pass
  // fixed names here. count(*) yields one row even for an empty table, which makes front() valid.
  qint64 count(const char* table) {
    return std::get<qint64>(
        fiscalDataSelect(*database, QStringLiteral("SELECT count(*) AS n FROM ") + table)
            .front()
            .at(0));
  }

  // Must stay declared before the database: members are initialised in declaration order, and the
  // database initialiser asks this directory for its file path.
  QTemporaryDir dir;
  std::shared_ptr<POSLocalDatabase> database;
};

// Same as originalScope() in every part but the terminal, so its scope key differs for that reason
// alone. Finding nothing under it proves that lookups are bound to the whole scope.
LocalFiscalScope otherTerminalScope() {
  const LocalFiscalScope base = originalScope();
  return LocalFiscalScope(base.serverOrigin(), base.merchantNo(), base.restaurantNo(),
                          QStringLiteral("T2"), base.installationGeneration(),
                          base.installationNo(), base.issuerTaxIdentifier(), base.environment());
}

// ---- The local journal

LocalInvoiceReplacementCommand::Inputs localInputs() {
  // The time is 2025-03-01 10:00:00 UTC in milliseconds. The two source fingerprints use different
  // letters, c and e, so a mix-up between them would show. They are lower-case hex, while the
  // record hash must be upper-case; the request check refuses either one in the other case.
  return {.commandKey = QStringLiteral("replace:0001"),
          .intentMillis = 1740823200000,
          .originalCashOperationKey = QStringLiteral("cash:0001"),
          .originalFiscalOperationKey = QStringLiteral("sale:0001"),
          .recipient = Json{{"name", "Cafe Sol SL"},
                            {"identifier_type", "nif"},
                            {"identifier", "B12345678"},
                            {"identifier_country", "ES"}},
          .replacementFiscalOperationKey = cloudText(kCloudF3Key),
          .scope = originalScope(),
          .sourceContentFingerprint = QString(64, u'c'),
          .sourceFingerprint = QString(64, u'e'),
          .sourceRecordHash = cloudText(kReplacementRecordHash),
          .staffNo = QStringLiteral("S001")};
}

// Applies the edit to the typed inputs before prepare, so it also reaches what the request JSON
// does not hold, such as the intent time. Without an edit the function object is empty and must be
// tested before the call. Errors from prepare pass straight through to the caller.
LocalInvoiceReplacementCommand localCommand(
    const TestFunction<void(LocalInvoiceReplacementCommand::Inputs&)>& change = {}) {
  LocalInvoiceReplacementCommand::Inputs inputs = localInputs();
  if (change) change(inputs);
  return LocalInvoiceReplacementCommand::prepare(inputs);
}

// Edits the finished JSON and checks it directly, which allows shapes the typed inputs cannot
// express, such as a missing member or a numeric staff number.
TEST(LocalInvoiceReplacementJournal, ChecksTheRequestInItsOrder) {
  // The request has eleven members: the ten inputs other than the intent time, and the version.
  // That is why one added note is the twelfth key. The time is kept beside the request, in its own
  // column.
  const Json request = localCommand().request();
  // Apart from the first, each case makes one change to a valid request, so the text names the
  // rule that failed. A key of 101 characters is one too long. Reusing "sale:0001" as the
  // replacement key is reported as a shared key, not as a bad ULID, because the ULID rule belongs
  // to prepare and is not applied here. Fingerprints are refused for upper case or for 63
  // characters, the record hash for lower case.
  const FiscalChangeCase cases[] = {
      {"the command itself", {}, kFiscalNoError},
      {"a twelfth key", {{"/note", "x"}}, kLocalIncomplete},
      {"a missing key", {{"/recipient", kFiscalJsonRemoved}}, kLocalIncomplete},
      {"version 2", {{"/version", 2}}, kLocalIncomplete},
      {"an empty recipient", {{"/recipient", Json::object()}}, kLocalIncomplete},
      {"a recipient that is no object", {{"/recipient", "Cafe Sol SL"}}, kLocalIncomplete},
      {"another terminal's scope", {{"/scope/terminal_no", "T2"}}, kLocalIncomplete},
      {"a numeric staff number", {{"/staff_no", 1}}, kLocalReference},
      {"a key of 101 characters", {{"/command_key", std::string(101, 'k')}}, kFiscalReference},
      {"a key with a space", {{"/original_cash_operation_key", "cash 1"}}, kFiscalReference},
      {"a key with a slash", {{"/original_fiscal_operation_key", "sale/1"}}, kFiscalReference},
      {"the F2's own key again",
       {{"/replacement_fiscal_operation_key", "sale:0001"}},
       stateError("Replacement must have its own fiscal and command keys")},
      {"the cash key as command key",
       {{"/command_key", "cash:0001"}},
       stateError("Replacement must have its own fiscal and command keys")},
      {"an upper-case source fingerprint",
       {{"/source_fingerprint", std::string(64, 'E')}},
       stateError("Invalid original replacement source fingerprint")},
      {"a short content fingerprint",
       {{"/source_content_fingerprint", std::string(63, 'c')}},
       stateError("Invalid original replacement source fingerprint")},
      {"a lower-case record hash",
       {{"/source_record_hash", std::string(64, 'a')}},
       stateError("Invalid original replacement fiscal hash")},
  };
  // The scope is handed over apart from the request, so a request that names terminal T2 is well
  // formed in itself and fails by comparison with originalScope().
  expectFiscalChangeCases(request, cases, [](const Json& value) {
    validateReplacementRequest(originalScope(), value);
  });
}

// These rules sit in prepare and not in the request check: restoring a row accepts an old key that
// is no ULID, while making a new command does not.
TEST(LocalInvoiceReplacementJournal, PreparesOnlyBoundedTimesAndUlidReplacementKeys) {
  struct Case {
    const char* name;
    // Edits the inputs instead of the JSON, since the intent time has no place in the request.
    TestFunction<void(LocalInvoiceReplacementCommand::Inputs&)> change;
    QString expected;
  };
  // 9007199254740991 is 2^53 - 1, the largest value up to which a double holds each whole number
  // exactly. It passes and the next number fails; zero fails as well, so the smallest allowed time
  // is one. The amount of 1.5 shows that a real number is refused even inside the recipient, where
  // an unknown member is not what the error reports.
  const Case cases[] = {
      {"the largest safe time", [](auto& in) { in.intentMillis = 9007199254740991LL; },
       kFiscalNoError},
      {"time zero", [](auto& in) { in.intentMillis = 0; }, kLocalTime},
      {"time minus one", [](auto& in) { in.intentMillis = -1; }, kLocalTime},
      {"one past the safe range", [](auto& in) { in.intentMillis = 9007199254740992LL; },
       kLocalTime},
      {"a replacement key that is no ULID",
       [](auto& in) { in.replacementFiscalOperationKey = QStringLiteral("f3:0001"); },
       kLocalReference},
      {"a real amount in the recipient", [](auto& in) { in.recipient["share"] = 1.5; },
       stateError("Fiscal snapshot requires integer monetary values")},
  };
  for (const Case& c : cases) {
    // Only making the command is under test, so no database is opened. The name is added to the
    // failure output because all cases share this line.
    EXPECT_EQ(raised([&] { localCommand(c.change); }), c.expected) << c.name;
  }
}

// Follows one command key through its life: first storing, repeated storing, issuing, a
// conflicting request, and lookups that find nothing.
TEST(LocalInvoiceReplacementJournal, StoresACommandOnceAndReadsItBack) {
  JournalFile f;
  LocalInvoiceReplacementJournal journal(f.database);
  const LocalInvoiceReplacementCommand command = localCommand();
  // The request in its canonical form: sorted keys, no white space.
  EXPECT_TRUE(command.requestJson().startsWith(QStringLiteral(
      R"({"command_key":"replace:0001","original_cash_operation_key":"cash:0001",)")));
  // The fingerprint covers the scope key and the command type along with the request, so equal
  // requests in two scopes do not share one. The expected value is built here by hand from the
  // same three members.
  EXPECT_EQ(command.requestFingerprint(),
            fiscalSnapshotFingerprint(Json{{"scope", originalScope().scopeKey().toStdString()},
                                           {"type", "fiscal.replace"},
                                           {"request", command.request()}}));

  // Both calls go through the same prepare. The first inserts the row, the second finds it under
  // its command key and returns it, which makes a retry harmless to the row count.
  const LocalInvoiceReplacementCommand first = awaitTask(journal.prepare(command));
  const LocalInvoiceReplacementCommand second = awaitTask(journal.prepare(command));
  EXPECT_EQ(f.count("pos_fiscal_replacement_commands"), 1);
  // The repeated call must give the same facts as the first, including the intent time, which is
  // read from its own column and not from the request.
  for (const LocalInvoiceReplacementCommand& stored : {first, second}) {
    EXPECT_EQ(stored.requestJson(), command.requestJson());
    EXPECT_EQ(stored.state(), QStringLiteral("prepared"));
    EXPECT_EQ(stored.intentMillis(), 1740823200000);
    EXPECT_EQ(stored.originalCashOperationKey(), QStringLiteral("cash:0001"));
    EXPECT_EQ(stored.recipient()["name"], "Cafe Sol SL");
  }
  // Reads the columns without the journal, so that an error made alike in writing and restoring
  // cannot hide. Values follow the SELECT list: index 1 is the record hash, index 2 the state.
  const auto row =
      fiscalDataSelect(*f.database, QStringLiteral("SELECT staff_no, source_record_hash, state "
                                                   "FROM pos_fiscal_replacement_commands"));
  EXPECT_EQ(std::get<QString>(row.front().at(1)), cloudText(kReplacementRecordHash));
  EXPECT_EQ(std::get<QString>(row.front().at(2)), QStringLiteral("prepared"));

  // Once issued the same command still comes back, now issued.
  f.sql(QStringLiteral("UPDATE pos_fiscal_replacement_commands SET state = 'issued'"));
  // The state comes from the stored row, so preparing again neither resets an issued command nor
  // fails on it.
  EXPECT_TRUE(awaitTask(journal.prepare(command)).issued());

  // Keeps the command key and changes one fact of the request, so the lookup hits the stored row
  // but the contents disagree.
  const LocalInvoiceReplacementCommand otherRecipient =
      localCommand([](auto& in) { in.recipient["name"] = "Bar Luna SL"; });
  EXPECT_EQ(raised([&] { awaitTask(journal.prepare(otherRecipient)); }),
            stateError("Original invoice replacement key has different facts"));
  // The refused request has neither replaced the row nor added one.
  EXPECT_EQ(f.count("pos_fiscal_replacement_commands"), 1);
  // A well-formed key without a row gives an empty optional. A malformed key, such as the one with
  // a space below, raises an error instead, so the two outcomes cannot be confused.
  EXPECT_FALSE(awaitTask(journal.read(originalScope(), QStringLiteral("replace:0002"))));
  EXPECT_EQ(raised([&] { awaitTask(journal.read(originalScope(), QStringLiteral("replace 2"))); }),
            kFiscalReference);
}

// Here prepare runs inside a transaction of the caller. Its failure must take back its own work
// and leave what the caller stored before it.
TEST(LocalInvoiceReplacementJournal, AFailedPrepareUndoesOnlyItsOwnSavepoint) {
  JournalFile f;
  LocalInvoiceReplacementJournal journal(f.database);
  const LocalInvoiceReplacementCommand first = localCommand();
  // Same command key as the first command with another source fingerprint, which makes it a
  // conflict and not a repeat.
  const LocalInvoiceReplacementCommand clash =
      localCommand([](auto& in) { in.sourceFingerprint = QString(64, u'f'); });
  // Declared outside the coroutine so that it outlives it. If the clash were accepted it would
  // stay empty and the comparison below would fail.
  QString refused;
  // A coroutine lambda finds its captures in the lambda object, not in its own frame. Holding it
  // in a named variable keeps them alive until awaitTask has run the transaction to its end.
  auto body = [&](PosTransaction& t) -> QCoro::Task<void> {
    auto storing = journal.prepare(first, &t);
    co_await storing;
    // The error is caught inside the body, so the body ends normally and the outer transaction can
    // commit. Left uncaught, it would leave the body and the test would no longer show what a
    // survived failure leaves behind.
    try {
      auto clashing = journal.prepare(clash, &t);
      co_await clashing;
    } catch (const PosStateError& error) {
      refused = error.message();
    }
  };
  awaitTask(f.database->transaction(body));
  EXPECT_EQ(refused, QStringLiteral("Original invoice replacement key has different facts"));
  // One row means that the first command was committed. Zero would mean that the clash had undone
  // the whole transaction.
  EXPECT_EQ(f.count("pos_fiscal_replacement_commands"), 1);
}

// Three commands share one cash key and one original sale key and are all accepted, so this
// journal, unlike the cloud one, does not refuse a second command for the same original.
TEST(LocalInvoiceReplacementJournal, ReadsAtMostTwoCommandsOfACashPayment) {
  JournalFile f;
  LocalInvoiceReplacementJournal journal(f.database);
  // Each pair is a command key and a replacement key. Both must be new for each command: a
  // repeated command key would count as a conflict, and the replacement key must be a ULID to pass
  // prepare.
  const char* keys[][2] = {{"replace:0001", "01J00000000000000000000F31"},
                           {"replace:0002", "01J00000000000000000000F32"},
                           {"replace:0003", "01J00000000000000000000F33"}};
  for (const auto& [commandKey, replacementKey] : keys) {
    awaitTask(journal.prepare(localCommand([&](auto& in) {
      in.commandKey = QString::fromLatin1(commandKey);
      in.replacementFiscalOperationKey = QString::fromLatin1(replacementKey);
    })));
  }
  // Three rows match and two come back, so a result of two means two or more and must not be taken
  // as the full number.
  EXPECT_EQ(awaitTask(journal.readForCash(originalScope(), QStringLiteral("cash:0001"))).size(), 2);
  EXPECT_TRUE(
      awaitTask(journal.readForCash(originalScope(), QStringLiteral("cash:0002"))).isEmpty());
  // The cash key exists, but under another scope key, so the result is empty and not an error.
  EXPECT_TRUE(
      awaitTask(journal.readForCash(otherTerminalScope(), QStringLiteral("cash:0001"))).isEmpty());
}

// "absent", "no error" or the error of reading the command back.
template <typename Journal>
QString readOutcome(Journal& journal, const QString& commandKey) {
  // Set from inside the lambda when the read finishes. If the read raises, the assignment is never
  // reached, the flag stays false and the error text is returned. A found command also leaves it
  // false and gives the "no error" text.
  bool absent = false;
  const QString outcome = raised([&] {
    auto reading = journal.read(originalScope(), commandKey);
    absent = !awaitTask(std::move(reading)).has_value();
  });
  return absent ? QStringLiteral("absent") : outcome;
}

// A row as the journal writes it, then edited by hand.
struct LocalRowCase {
  const char* name;
  QString edit;  // an UPDATE ... SET clause; the row stays the same without one
  // Bound to the question marks of the edit in their order; empty when the edit has its values
  // written out.
  std::vector<PosSqlValue> args;
  QString expected;
};

// The columns repeat facts held in the request text so that rows can be looked up by them.
// Restoring must notice when either side was changed alone.
TEST(LocalInvoiceReplacementJournal, RefusesAStoredRowThatDiffersFromItsRequest) {
  const LocalInvoiceReplacementCommand command = localCommand();
  // Puts a space after the colon of each member name. The text still parses to the same values, so
  // only a comparison with the canonical text can notice it.
  QString spaced = command.requestJson();
  spaced.replace(QStringLiteral("\":"), QStringLiteral("\": "));
  Json writerOrder{{"version", 1}};  // the same members, version first rather than sorted
  // A named copy, because items() refers to the object it is called on, which must live for the
  // whole loop.
  const Json request = command.request();
  // The loop assigns version a second time. That overwrites the value in place, so the member
  // keeps its first position and is not doubled.
  for (const auto& item : request.items()) writerOrder[item.key()] = item.value();
  const QString reordered = fiscalText(writerOrder.dump());
  // A row moved to another scope is absent rather than changed, since the lookup already filters
  // on the scope key. The time lies outside the request, so a bad one is reported by its own range
  // check. '[1]' is valid JSON of the wrong kind and '{x' is no JSON at all, and the two give
  // different format errors.
  const LocalRowCase cases[] = {
      {"the row as written", {}, {}, kFiscalNoError},
      {"keys in another order", QStringLiteral("request_json = ?"), {reordered}, kLocalChanged},
      {"added spaces", QStringLiteral("request_json = ?"), {spaced}, kLocalChanged},
      {"another fingerprint",
       QStringLiteral("request_fingerprint = ?"),
       {QString(64, u'0')},
       kLocalChanged},
      {"a staff column of another employee",
       QStringLiteral("staff_no = 'S002'"),
       {},
       kLocalChanged},
      {"an issued row", QStringLiteral("state = 'issued'"), {}, kFiscalNoError},
      {"a time past the safe range",
       QStringLiteral("created_at_millis = 9007199254740992"),
       {},
       kLocalTime},
      {"a request of another scope",
       QStringLiteral("scope_key = ?"),
       {otherTerminalScope().scopeKey()},
       QStringLiteral("absent")},
      {"a request that is no object",
       QStringLiteral("request_json = '[1]'"),
       {},
       QStringLiteral("PosFormatError: Saved replacement command is not an object")},
      {"a request that is no JSON",
       QStringLiteral("request_json = '{x'"),
       {},
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
  };
  for (const LocalRowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each case, so the edit of one case cannot reach the next. It also leaves a
    // single row in the table, which is why the UPDATE needs no WHERE clause.
    JournalFile f;
    LocalInvoiceReplacementJournal journal(f.database);
    awaitTask(journal.prepare(command));
    if (!c.edit.isEmpty())
      f.sql(QStringLiteral("UPDATE pos_fiscal_replacement_commands SET ") + c.edit, c.args);
    EXPECT_EQ(readOutcome(journal, command.commandKey()), c.expected);
  }
  // The table holds no longer request; a row handed over directly is refused before decoding.
  POSFiscalReplacementCommand row;
  // 65535 letters and two quotes make 65537 characters, one more than 2^16. The text is valid
  // JSON, and the other fields of the row are unset, so the budget error shows that the length is
  // tested before either matters.
  row.requestJson = QStringLiteral("\"") + QString(65535, u'x') + QStringLiteral("\"");
  EXPECT_EQ(raised([&] { LocalInvoiceReplacementJournal::restore(originalScope(), row); }),
            stateError("Saved invoice replacement command exceeds its budget"));
}

TEST(LocalInvoiceReplacementJournal, RestoresAStoredKeyThatIsNoUlid) {
  // Rows written before the F3 key had to be a ULID still read; only new commands are refused.
  JournalFile f;
  // The row has to be inserted by hand, because prepare would refuse the key that this test needs.
  LocalInvoiceReplacementJournal journal(f.database);
  const LocalInvoiceReplacementCommand command = localCommand();
  Json request = command.request();
  request["replacement_fiscal_operation_key"] = "f3:0001";
  // The edited request is written in canonical form again. Otherwise the read would fail for its
  // text and say nothing about the key.
  const QString text = fiscalCanonicalJson(request);
  // The columns must repeat the values in the request, and the fingerprint is computed for the
  // edited one, or the row would count as changed. The state is not listed, so the default of the
  // table applies. The arguments fill the question marks in column order: scope, fingerprint,
  // request, then source fingerprint, record hash and content fingerprint.
  f.sql(QStringLiteral("INSERT INTO pos_fiscal_replacement_commands (scope_key, command_key, "
                       "staff_no, original_cash_operation_key, original_fiscal_operation_key, "
                       "replacement_fiscal_operation_key, request_fingerprint, request_json, "
                       "source_fingerprint, source_record_hash, source_content_fingerprint, "
                       "created_at_millis) VALUES (?, 'replace:0001', 'S001', 'cash:0001', "
                       "'sale:0001', 'f3:0001', ?, ?, ?, ?, ?, 1740823200000)"),
        {originalScope().scopeKey(), replacementRequestFingerprint(originalScope(), request), text,
         QString(64, u'e'), cloudText(kReplacementRecordHash), QString(64, u'c')});
  const auto stored = awaitTask(journal.read(originalScope(), QStringLiteral("replace:0001")));
  // Stops the test here when nothing was found, since the next lines dereference the optional.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->replacementFiscalOperationKey(), QStringLiteral("f3:0001"));
  // The same command that was just read is refused by prepare, although its row exists: the ULID
  // rule is applied before a stored row could be returned.
  EXPECT_EQ(raised([&] { awaitTask(journal.prepare(*stored)); }), kLocalReference);
}

// ---- The cloud journal

const QString kCloudFields = stateError("Incomplete cloud replacement intent fields");
const QString kCloudServerKeyText = stateError("Invalid original cloud replacement server command");
const QString kCloudClaim = stateError("Cloud replacement claim requires its original ULID");
const QString kCloudEnvelope =
    stateError("Cloud replacement original envelope is missing or oversized");
// One text for three digests: the server request fingerprint, the source fingerprint and the
// evidence fingerprint. The case name tells which one was meant.
const QString kCloudDigestText = stateError("Invalid cloud replacement intent fingerprint");
const QString kCloudWindow = stateError("Cloud source original qualification window differs");
// For text of the wrong form, such as an offset in place of Z or ten digits of fraction. Text of
// the right form that names no real moment, such as 30 February or hour 24, gives the components
// text below.
const QString kCloudUtcText = stateError("Invalid cloud replacement original UTC");
const QString kCloudUtcComponents = stateError("Invalid cloud replacement original UTC components");
const QString kCloudIdentity = stateError("Cloud source accepted original identity differs");
const QString kCloudChanged = stateError("Saved cloud replacement command changed");

// The unchanged fixture. Its members are not in sorted order, which a later test uses to get a
// request text that is equal in content but not canonical.
Json cloudRequest() { return cloudTransportCommand({}); }

// Takes the inputs back out of a request, so the same JSON changes can serve the direct check and
// the factory. Version and scope are not carried over: changes to them have no effect here and
// must be tested through the direct check. A missing member or one that is not text makes the JSON
// library throw before prepare is reached.
LocalCloudInvoiceReplacementCommand::Inputs cloudInputsOf(const Json& request,
                                                          qint64 intentMillis = 1740825000000) {
  auto text = [&](const char* key) { return fiscalText(request.at(key).get<std::string>()); };
  return {.claimNo = text("claim_no"),
          .commandKey = text("command_key"),
          .intentMillis = intentMillis,
          .envelope = text("envelope"),
          .expected = request.at("expected"),
          .originalDocumentNo = text("original_document_no"),
          .portableRequest = request.at("portable_request"),
          .replacementFiscalOperationKey = text("replacement_fiscal_operation_key"),
          .scope = originalScope(),
          .serverCommandKey = text("server_command_key"),
          .serverRequestFingerprint = text("server_request_fingerprint"),
          .staffNo = text("staff_no")};
}

// Changes the request first and then prepares from it, so bad values meet the checks of the
// factory. The default time is 2025-03-01 10:30 UTC, half an hour after the qualification time of
// the fixture.
LocalCloudInvoiceReplacementCommand cloudCommand(const std::vector<FiscalJsonChange>& changes = {},
                                                 qint64 intentMillis = 1740825000000) {
  return LocalCloudInvoiceReplacementCommand::prepare(
      cloudInputsOf(changedAt(cloudRequest(), changes), intentMillis));
}

// The command has twelve members, so the added note is the thirteenth. Version 1.0 is refused
// although it equals 1 as a number, so the type counts too. A pair of faults shows the order: with
// a window that ends before it starts and an authority end of "soon", the window error wins,
// because the authority end is read later.
TEST(LocalCloudInvoiceReplacementJournal, ChecksTheCommandInItsOrder) {
  // The longest server key allowed, counted in UTF-8 bytes and not in characters: 80 characters of
  // two bytes make 160 and pass, 81 make 162 and fail. At 161 bytes the expected key is changed as
  // well, so the failure cannot come from the two keys being different.
  const std::string server160(160, 'k');
  // The window runs from 10:00 on 1 March to 10:00 on 2 March, exactly 24 hours; one more
  // millisecond or a length of zero is refused. It may end together with the authority but not a
  // second later. A claim is a ULID: 26 characters of five bits give 130 bits, two more than it
  // has, so the first character cannot pass 7, and I, L, O and U are not in its alphabet.
  const FiscalChangeCase cases[] = {
      {"the command itself", {}, kFiscalNoError},
      {"a thirteenth key", {{"/note", "x"}}, kCloudFields},
      {"a missing key", {{"/envelope", kFiscalJsonRemoved}}, kCloudFields},
      {"version 2",
       {{"/version", 2}},
       stateError("Cloud replacement belongs to another scope or version")},
      {"version 1.0",
       {{"/version", 1.0}},
       stateError("Cloud replacement belongs to another scope or version")},
      {"another terminal's scope",
       {{"/scope/terminal_no", "T2"}},
       stateError("Cloud replacement belongs to another scope or version")},
      {"a numeric staff number",
       {{"/staff_no", 1}},
       stateError("Cloud replacement reference is missing")},
      {"a command key of 101 characters",
       {{"/command_key", std::string(101, 'k')}},
       kFiscalReference},
      {"the F3 key as original",
       {{"/replacement_fiscal_operation_key", kCloudDocumentNo}},
       stateError("Cloud replacement requires independent local identities")},
      {"the F3 key as command key",
       {{"/replacement_fiscal_operation_key", kCloudCommandKey}},
       stateError("Cloud replacement requires independent local identities")},
      {"a server key with a trailing space",
       {{"/server_command_key", kCloudServerKey + " "}},
       kCloudServerKeyText},
      {"a server key with a tab", {{"/server_command_key", "pos\tkey"}}, kCloudServerKeyText},
      {"a server key with a C1 control",
       {{"/server_command_key", "pos\xC2\x85key"}},
       kCloudServerKeyText},
      {"a server key with a no-break space",
       {{"/server_command_key", "pos\xC2\xA0key"}},
       kCloudServerKeyText},
      {"an empty server key", {{"/server_command_key", ""}}, kCloudServerKeyText},
      {"a server key of 161 bytes",
       {{"/server_command_key", std::string(161, 'k')},
        {"/expected/command_key", std::string(161, 'k')}},
       kCloudServerKeyText},
      {"a server key of 80 two-byte characters",
       {{"/server_command_key", repeated("\xC3\xA9", 80)},
        {"/expected/command_key", repeated("\xC3\xA9", 80)}},
       kFiscalNoError},
      {"a server key of 81 two-byte characters",
       {{"/server_command_key", repeated("\xC3\xA9", 81)}},
       kCloudServerKeyText},
      {"an upper-case server fingerprint",
       {{"/server_request_fingerprint", std::string(64, 'A')}},
       kCloudDigestText},
      {"a claim beginning with 8", {{"/claim_no", "81J00000000000000000000CM1"}}, kCloudClaim},
      {"a claim with I", {{"/claim_no", "01J0000000000000000000ICM1"}}, kCloudClaim},
      {"a claim with L", {{"/claim_no", "01J0000000000000000000LCM1"}}, kCloudClaim},
      {"a claim with O", {{"/claim_no", "01J0000000000000000000OCM1"}}, kCloudClaim},
      {"a claim with U", {{"/claim_no", "01J0000000000000000000UCM1"}}, kCloudClaim},
      {"an envelope of 16384 bytes", {{"/envelope", std::string(16384, 'e')}}, kFiscalNoError},
      {"an envelope of 16385 bytes", {{"/envelope", std::string(16385, 'e')}}, kCloudEnvelope},
      {"an empty envelope", {{"/envelope", ""}}, kCloudEnvelope},
      {"expected as a list",
       {{"/expected", Json::array()}},
       stateError("Cloud replacement requires its retained source objects")},
      {"expected past its budget",
       {{"/expected/archive_fingerprint", std::string(70000, 'a')}},
       stateError("Fiscal snapshot exceeds budget")},
      {"expected without its authority",
       {{"/expected/authority", kFiscalJsonRemoved}},
       kCloudFields},
      {"another claim expected",
       {{"/expected/claim_no", "01J00000000000000000000CM2"}},
       stateError("Cloud source differs from the saved independent command")},
      {"another portable plan version",
       {{"/expected/portable_plan_version", 2}},
       stateError("Cloud source differs from the saved independent command")},
      {"an upper-case source fingerprint",
       {{"/expected/source_fingerprint", std::string(64, 'A')}},
       kCloudDigestText},
      {"an original that is no object",
       {{"/expected/original", "FD-1"}},
       stateError("Cloud source original identity is missing")},
      {"a lower-case record hash",
       {{"/expected/original/record_hash", std::string(64, 'a')}},
       kCloudIdentity},
      {"record sequence 0", {{"/expected/original/record_sequence", 0}}, kCloudIdentity},
      {"subsanation X", {{"/expected/original/subsanation", "X"}}, kCloudIdentity},
      {"previous rejection X", {{"/expected/original/previous_rejection", "X"}}, kFiscalNoError},
      {"another issuer",
       {{"/expected/original/issuer_tax_identifier", "B87654321"}},
       kCloudIdentity},
      {"an empty record reference",
       {{"/expected/original/record_reference", ""}},
       stateError("Cloud source accepted original text is missing")},
      {"an installation of 513 bytes",
       {{"/expected/original/installation_no", std::string(513, 'i')}},
       stateError("Cloud source accepted original text is missing")},
      {"an authority that is no object",
       {{"/expected/authority", 1}},
       stateError("Cloud source qualification metadata is missing")},
      {"another credential path",
       {{"/expected/authority/credential_path", "merchant"}},
       stateError("Cloud source credential metadata differs")},
      {"credential revision 0",
       {{"/expected/authority/credential_revision", 0}},
       stateError("Cloud source credential metadata differs")},
      {"an upper-case evidence fingerprint",
       {{"/expected/authority/evidence_fingerprint", std::string(64, 'A')}},
       kCloudDigestText},
      {"an empty mandate number", {{"/expected/authority/mandate_no", ""}}, kFiscalNoError},
      {"an empty core version",
       {{"/expected/authority/core_version", ""}},
       stateError("Cloud source qualification text differs")},
      {"an offset instead of Z",
       {{"/expected/qualified_at_utc", "2025-03-01T10:00:00+00:00"}},
       kCloudUtcText},
      {"ten digits of fraction",
       {{"/expected/qualified_at_utc", "2025-03-01T10:00:00.0000000000Z"}},
       kCloudUtcText},
      {"nine digits of fraction",
       {{"/expected/qualified_at_utc", "2025-03-01T10:00:00.000000001Z"}},
       kFiscalNoError},
      {"the 30 February",
       {{"/expected/qualified_at_utc", "2025-02-30T10:00:00Z"}},
       kCloudUtcComponents},
      {"hour 24", {{"/expected/valid_until_utc", "2025-03-01T24:00:00Z"}}, kCloudUtcComponents},
      {"a window of 24 hours and a millisecond",
       {{"/expected/valid_until_utc", "2025-03-02T10:00:00.001Z"}},
       kCloudWindow},
      {"an empty window", {{"/expected/valid_until_utc", "2025-03-01T10:00:00Z"}}, kCloudWindow},
      {"a window past the authority's",
       {{"/expected/authority/valid_until_utc", "2025-03-02T09:59:59Z"}},
       kCloudWindow},
      {"the authority's end at the window's end",
       {{"/expected/authority/valid_until_utc", "2025-03-02T10:00:00Z"}},
       kFiscalNoError},
      {"a malformed authority end after a bad window",
       {{"/expected/valid_until_utc", "2025-03-01T09:00:00Z"},
        {"/expected/authority/valid_until_utc", "soon"}},
       kCloudWindow},
      {"a portable request with an extra key",
       {{"/portable_request/note", "x"}},
       QStringLiteral("PosFormatError: Invalid replacement protocol fields")},
      {"a portable original of another invoice number",
       {{"/portable_request/original_document/document_number_text", "T1-2025-000002"}},
       stateError("Portable cloud original differs from its retained identity")},
  };
  // Calls the check directly, because cases with removed members, wrong types or another scope
  // could not be carried through the typed inputs.
  expectFiscalChangeCases(cloudRequest(), cases,
                          [](const Json& value) { validateCloudCommand(originalScope(), value); });
  // The 160-byte bound is the request's, end to end through the factory.
  EXPECT_EQ(
      raised([&] {
        // The server key stands both in the command and in the expected object, so both change
        // together.
        cloudCommand({{"/server_command_key", server160}, {"/expected/command_key", server160}});
      }),
      kFiscalNoError);
}

TEST(LocalCloudInvoiceReplacementJournal, PreparesOnlyBoundedIntentTimes) {
  // The same bounds as in the local journal, 1 to 2^53 - 1, but with a message of its own.
  const std::pair<qint64, QString> cases[] = {
      {9007199254740991LL, kFiscalNoError},
      {0, stateError("Invalid cloud replacement intent timestamp")},
      {9007199254740992LL, stateError("Invalid cloud replacement intent timestamp")},
  };
  for (const auto& [millis, expected] : cases) {
    // No change to the request, so the time is the only thing that can be refused. The value
    // itself labels the failure.
    EXPECT_EQ(raised([&] { cloudCommand({}, millis); }), expected) << millis;
  }
}

// Beyond the command key, four identities are each reserved by a stored command: the claim, the
// replacement key, the server key and the original document.
TEST(LocalCloudInvoiceReplacementJournal, StoresACommandOnceAndEachIdentityOnce) {
  JournalFile f;
  LocalCloudInvoiceReplacementJournal journal(f.database);
  const LocalCloudInvoiceReplacementCommand command = cloudCommand();
  // Built like the local fingerprint and with the same type name. The explicit budget of 524288,
  // which is 512 KiB, takes the place of the default one.
  EXPECT_EQ(command.requestFingerprint(),
            fiscalSnapshotFingerprint(Json{{"scope", originalScope().scopeKey().toStdString()},
                                           {"type", "fiscal.replace"},
                                           {"request", command.request()}},
                                      524288));
  const auto first = awaitTask(journal.prepare(command));
  const auto second = awaitTask(journal.prepare(command));
  EXPECT_EQ(f.count("pos_fiscal_cloud_replacement_commands"), 1);
  for (const auto& stored : {first, second}) {
    EXPECT_EQ(stored.requestJson(), command.requestJson());
    EXPECT_EQ(stored.state(), QStringLiteral("prepared"));
    EXPECT_EQ(stored.claimNo(), cloudText(kCloudClaimNo));
    // Compared in canonical form, so a different order of members after the round trip does not
    // count as a difference.
    EXPECT_EQ(fiscalCanonicalJson(stored.expected()), fiscalCanonicalJson(cloudExpectedContext()));
  }
  // The command key is the same and the envelope differs, so this is a conflict of facts. Reusing
  // an identity under a new command key gives the other message, further below.
  EXPECT_EQ(raised([&] {
              awaitTask(journal.prepare(cloudCommand({{"/envelope", "another-envelope"}})));
            }),
            stateError("Cloud replacement key has different original facts"));
  EXPECT_FALSE(awaitTask(journal.read(originalScope(), QStringLiteral("cloud-f3-unknown"))));

  // A new command key reusing one identity of the stored command, prepared or issued.
  const std::string newKey = "cloud-f3-command-2";
  const std::string otherServerKey = "pos-cloud-f3-source-other";
  struct Case {
    const char* name;
    // Holds the complete list of changes for the case. The identity under test is the one missing
    // from it, which therefore keeps the value of the stored command.
    std::vector<FiscalJsonChange> reused;  // the rest made new
  };
  // The claim stands in two places that must agree. Changing one alone would be refused as a
  // differing source before the journal looked at its rows.
  const std::vector<FiscalJsonChange> newClaim = {
      {"/claim_no", "01J00000000000000000000CM2"},
      {"/expected/claim_no", "01J00000000000000000000CM2"}};
  const std::vector<FiscalJsonChange> newServerKey = {{"/server_command_key", otherServerKey},
                                                      {"/expected/command_key", otherServerKey}};
  const std::vector<FiscalJsonChange> newF3 = {
      {"/replacement_fiscal_operation_key", "01J00000000000000000000F32"}};
  // Starts with a new command key, so the stored row cannot be found by that key, then adds the
  // given lists. Pointers are enough, as the lists outlive the call.
  auto with = [&](std::initializer_list<const std::vector<FiscalJsonChange>*> parts) {
    std::vector<FiscalJsonChange> changes = {{"/command_key", newKey}};
    for (const auto* part : parts) changes.insert(changes.end(), part->begin(), part->end());
    return changes;
  };
  const std::string otherDocument = "01J00000000000000000000DC2";
  // The document number stands in three places, the command, the expected original and the
  // portable request, and has to change in all of them to pass the checks.
  const std::vector<FiscalJsonChange> newOriginal = {
      {"/original_document_no", otherDocument},
      {"/expected/original/document_no", otherDocument},
      {"/portable_request/original_document/fiscal_document_no", otherDocument}};
  // Each case leaves out one of the four lists. "The claim", for example, renews the server key,
  // the replacement key and the original and so collides on the claim alone.
  const Case cases[] = {
      {"the claim", with({&newServerKey, &newF3, &newOriginal})},
      {"the F3 key", with({&newClaim, &newServerKey, &newOriginal})},
      {"the server command key", with({&newClaim, &newF3, &newOriginal})},
      {"the original", with({&newClaim, &newServerKey, &newF3})},
  };
  // Runs the four collisions in both states: issuing a command does not free its identities for
  // another one.
  for (const char* state : {"prepared", "issued"}) {
    f.sql(QStringLiteral("UPDATE pos_fiscal_cloud_replacement_commands SET state = ?"),
          {QString::fromLatin1(state)});
    for (const Case& c : cases) {
      // The refusal points to the saved command instead of reporting different facts, since the
      // command key itself is new.
      EXPECT_EQ(raised([&] { awaitTask(journal.prepare(cloudCommand(c.reused))); }),
                stateError("Continue the saved cloud replacement command"))
          << c.name << " " << state;
    }
  }
  // Eight refused attempts, four in each state, have left no row behind.
  EXPECT_EQ(f.count("pos_fiscal_cloud_replacement_commands"), 1);
  // Everything new: a second command.
  awaitTask(journal.prepare(cloudCommand(with({&newClaim, &newServerKey, &newF3, &newOriginal}))));
  // The second command still has the same envelope and server request fingerprint as the first, so
  // these two are not among the reserved identities.
  EXPECT_EQ(f.count("pos_fiscal_cloud_replacement_commands"), 2);
}

// The same rule as in the local journal, with the claim column as the one that disagrees. Its row
// is still found, because the lookup uses the command key, and is then refused.
TEST(LocalCloudInvoiceReplacementJournal, RefusesAStoredRowThatDiffersFromItsRequest) {
  const LocalCloudInvoiceReplacementCommand command = cloudCommand();
  QString spaced = command.requestJson();
  // One space after a single colon is enough to differ from the canonical text.
  spaced.replace(QStringLiteral("\"version\":1"), QStringLiteral("\"version\": 1"));
  // The dump keeps the member order of the fixture, while the journal stores sorted keys, so the
  // content is equal and the text is not.
  const QString reordered = fiscalText(cloudRequest().dump());
  const LocalRowCase cases[] = {
      {"the row as written", {}, {}, kFiscalNoError},
      {"keys in another order", QStringLiteral("request_json = ?"), {reordered}, kCloudChanged},
      {"added spaces", QStringLiteral("request_json = ?"), {spaced}, kCloudChanged},
      {"another fingerprint",
       QStringLiteral("request_fingerprint = ?"),
       {QString(64, u'0')},
       kCloudChanged},
      {"a claim column of another claim",
       QStringLiteral("claim_no = '01J00000000000000000000CM9'"),
       {},
       kCloudChanged},
      {"an issued row", QStringLiteral("state = 'issued'"), {}, kFiscalNoError},
  };
  for (const LocalRowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case, so the UPDATE meets exactly the row prepared here.
    JournalFile f;
    LocalCloudInvoiceReplacementJournal journal(f.database);
    awaitTask(journal.prepare(command));
    if (!c.edit.isEmpty())
      f.sql(QStringLiteral("UPDATE pos_fiscal_cloud_replacement_commands SET ") + c.edit, c.args);
    EXPECT_EQ(readOutcome(journal, command.commandKey()), c.expected);
  }
  POSFiscalCloudReplacementCommand row;
  // 524287 letters and two quotes make 524289 characters, one more than the 524288 used as
  // fingerprint budget above. The remaining fields are unset, so the length must be refused before
  // they are looked at.
  row.requestJson = QStringLiteral("\"") + QString(524287, u'x') + QStringLiteral("\"");
  EXPECT_EQ(raised([&] { LocalCloudInvoiceReplacementJournal::restore(originalScope(), row); }),
            stateError("Saved cloud replacement command exceeds its budget"));
}

}  // namespace pos::test::replacement_journals
