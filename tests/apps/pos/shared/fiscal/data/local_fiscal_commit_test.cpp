// Commit and the business transaction: a command idempotent per operation key, one record per
// business fact, the grant's permissions and issuer address, every failure anywhere leaving
// record, print intent, counter, head and the body's writes as they were, a replay answering
// only the current employee, and the desktop build stopping at its first core call.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_chain_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The expected texts carry the error type in front of the message, because repositoryOutcome gives
// both as one string. A changed type therefore fails these tests just as a changed wording does.
const QString kCommitSealed =
    QStringLiteral("PosStateError: Original business authority is durably sealed");
const QString kCommitExpired =
    QStringLiteral("PosStateError: Offline fiscal authorization expired");
// Expected when a replay is refused and when the check after the body of a business transaction
// fails. A fresh commit whose employee changes during its body answers with the next text instead,
// so the two constants are not interchangeable.
const QString kCommitStaffChanged =
    QStringLiteral("PosStateError: Current fiscal employee or session changed");
const QString kChangedBeforeCommit = QStringLiteral(
    "PosStateError: Current fiscal employee changed before local transaction commit");
const QString kReserved = QStringLiteral(
    "PosStateError: Transaction input cannot override fiscal installation, time, number or chain");

// A seal of an older authorization of the scope, without its receipts: every write stops.
void sealDuring(FiscalChainWorld& chain, ChainBody& body) {
  // The five bound values fill scope_key, request_fingerprint, envelope, authorization_no and
  // business_seal_json, in that order; the other columns are literals. The row is written only
  // while the body runs, so the command gets past the checks made before the body and the seal has
  // to be noticed later in the same transaction.
  body.sqlDuring = QStringLiteral(
      "INSERT INTO pos_fiscal_authorization_requests (command_key, scope_key, staff_no, "
      "request_json, request_fingerprint, trusted_keys_json, status, envelope, authorization_no, "
      "business_seal_json) VALUES ('command-seal', ?, 'S001', '{}', ?, '[]', 'historical', ?, ?, "
      "?)");
  body.sqlDuringArgs = {
      chain.world.scope.scopeKey(), QString(64, u'f'), chain.world.envelope(),
      QString::fromStdString(kOlderAuthorization),
      OfflineBusinessSealCommand::create(QString::fromStdString(kOlderAuthorization),
                                         {1, QString::fromStdString(repeated("5e", 32))}, QString(),
                                         0, chain.world.scope)
          .sealText()};
}

// The outcome as repositoryOutcome gives it; a refusal of the database as "database: <what>".
QString commitOutcome(FiscalChainWorld& chain, const LocalFiscalCommand& command, ChainBody& body,
                      QSet<QString> participants = chainParticipants()) {
  // An exception that repositoryOutcome does not turn into text reaches the outer catch, which
  // lets a constraint failure be compared as a string like the other refusals. awaitTask finishes
  // the commit within this call, so the pointer to the caller's body is not used after it returns.
  try {
    return repositoryOutcome([&] {
      awaitTask(chain.repository().businessTransaction().commit(chain.world.scope, command,
                                                                participants, chainBody(&body)));
    });
  } catch (const std::exception& error) {
    return QStringLiteral("database: ") + QString::fromUtf8(error.what());
  }
}

// The operation key and the source fact are both new after commitChain(1), so the command is
// neither a replay nor a second record of the same fact, and a refusal comes from what the case
// changes.
LocalFiscalCommand secondSale(Json facts = chainFacts()) {
  return chainCommand(QStringLiteral("sale:2"), QStringLiteral("payment:2"), std::move(facts));
}

// Each case starts with one good record, attempts a second sale that must fail, and compares the
// whole stored state with the state before the attempt. The cases differ in how far the commit
// gets before it stops: some facts are refused before the body, other faults appear only while or
// after it runs.
TEST(LocalFiscalCommit, LeavesNothingOfAFailedCommitAnywhere) {
  struct Case {
    const char* name;
    // Empty when the fault lies in the facts themselves. The loop relies on this: a case without a
    // setup must be refused before the body runs.
    TestFunction<void(FiscalChainWorld&, ChainBody&)> setup;
    QString outcome;
    Json facts = chainFacts();
  };
  std::vector<Case> cases = {
      {"a body that throws", [](FiscalChainWorld&, ChainBody& b) { b.throws = true; },
       QStringLiteral("PosStateError: Business fact was refused")},
      {"a body returning another reference",
       [](FiscalChainWorld&, ChainBody& b) { b.returns = QStringLiteral("payment:other"); },
       QStringLiteral("PosStateError: Original business fact was not committed in this "
                      "transaction")},
      {"another employee signed in during the body",
       [](FiscalChainWorld& c, ChainBody& b) {
         // The employee is switched from inside the body, not in the setup, so the checks before
         // the body still see the original one. Only a second check after the body can catch the
         // change.
         b.during = [&c] { c.world.staffReader = [] { return QStringLiteral("S002"); }; };
       },
       kChangedBeforeCommit},
      {"the session ended during the body",
       [](FiscalChainWorld& c, ChainBody& b) {
         b.during = [&c] { c.world.authority = [] { return false; }; };
       },
       kChangedBeforeCommit},
      {"a seal recorded during the body", sealDuring, kCommitSealed},
      {"the clock past the expiry at the closing check",
       [](FiscalChainWorld& c, ChainBody& b) {
         // commitChain(1) has already moved the clock by 5000 ms, so advancing 86400000 - 5000
         // lands 86400000 ms, one full day, after the confirmation. The refusal shows that this
         // very moment already counts as expired.
         b.during = [&c] { c.world.core->clock().advance(86400000 - 5000); };
       },
       kCommitExpired},
      {"the clock gone back at the closing check",
       [](FiscalChainWorld& c, ChainBody& b) {
         // A step back of 1 is enough: the closing reading must not lie before the one the commit
         // started from.
         b.during = [&c] { c.world.core->clock().stepBack(1); };
       },
       QStringLiteral("PosStateError: Original authorization time cannot be established")},
      {"a unique index refusing the record",
       [](FiscalChainWorld&, ChainBody& b) {
         // This copies record 1 into sequence 2, the number the pending commit is about to use.
         // The operation key, source reference and issued identity are changed so that the
         // collision reported is the one on installation and sequence. The copied row belongs to
         // the same transaction and has to vanish with the rest.
         b.sqlDuring = QStringLiteral(
             "INSERT INTO pos_fiscal_records (installation_no, operation_key, scope_key, "
             "record_sequence, request_fingerprint, content_fingerprint, source_fact_reference, "
             "operation, issued_identity, invoice_number, issued_date, invoice_issued_at, "
             "snapshot_json, record_xml, record_hash, previous_hash) SELECT installation_no, "
             "'sale:squatter', scope_key, 2, request_fingerprint, content_fingerprint, "
             "'payment:squatter', operation, 'B12345678|test|R/squatter', invoice_number, "
             "issued_date, "
             "invoice_issued_at, snapshot_json, record_xml, record_hash, previous_hash FROM "
             "pos_fiscal_records WHERE record_sequence = 1");
       },
       QStringLiteral("database: UNIQUE constraint failed: pos_fiscal_records.installation_no, "
                      "pos_fiscal_records.record_sequence")},
      {"a document type without series",
       {},
       QStringLiteral("PosStateError: Fiscal series missing or exhausted"),
       chainFacts("ticket")},
  };
  // These names belong to values the repository sets itself: issuer and system, document number,
  // time, hashes and the link to the previous record. Each becomes a case of its own, so one name
  // dropping out of the refused set shows up under that name.
  for (const char* key :
       {"system_identity", "issuer_tax_identifier_snapshot", "issuer_legal_name_snapshot",
        "fiscal_document_no", "document_number_text", "issued_at", "issued_date_snapshot",
        "fiscal_record_hash", "previous_fiscal_record_hash", "previous_issuer_tax_identifier",
        "previous_document_number_text", "previous_issued_at", "previous_issued_date_snapshot",
        "sif_mode_snapshot"}) {
    // Fresh facts for each key keep the names from piling up, which would let one refused name
    // hide another that is accepted.
    Json facts = chainFacts();
    facts[key] = "x";
    cases.push_back({key, {}, kReserved, facts});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, because the setups replace the employee reader, the session check
    // or the clock, and those changes are not undone by a rollback.
    FiscalChainWorld chain;
    chain.commitChain(1);
    ChainBody body;
    body.writes = QStringLiteral("payment:2");
    if (c.setup) c.setup(chain, body);
    // Taken after the setup but before the commit. The setups only install hooks that act during
    // the body, so this is the state with one committed record.
    const QString before = chain.chainState();
    const QString outcome = commitOutcome(chain, secondSale(c.facts), body);
    if (c.outcome == QLatin1String("unique")) {
      EXPECT_TRUE(outcome.contains(QStringLiteral("UNIQUE constraint failed")))
          << outcome.toStdString();
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
    EXPECT_EQ(chain.chainState(), before);
    if (!c.setup) {
      EXPECT_EQ(body.runs, 0) << "refused before any number is taken";
    }
    // One record was committed before the failure, so the audit must still answer 1. Comparing the
    // state shows that nothing changed; this shows that the chain can also still be read as valid.
    EXPECT_EQ(chain.auditOutcome(), QStringLiteral("1"));
  }
}

// A repeated command is recognised by its operation key, and its content must match too. The test
// first repeats a command exactly, then varies the content and the key separately to show that
// each mismatch has its own refusal.
TEST(LocalFiscalCommit, ReturnsTheStoredRecordForTheSameCommandWithoutRunningTheBody) {
  FiscalChainWorld chain;
  ChainBody body;
  body.writes = QStringLiteral("payment:1");
  const LocalFiscalCommand command =
      chainCommand(QStringLiteral("sale:1"), QStringLiteral("payment:1"));
  const POSFiscalRecord first = awaitTask(chain.repository().businessTransaction().commit(
      chain.world.scope, command, chainParticipants(), chainBody(&body)));
  // The state and the number of prepareRecord calls are noted after the first commit. The replay
  // must leave both as they are, which means that it neither prepares a second record nor moves
  // the counter or the chain head.
  const QString after = chain.chainState();
  const size_t prepared = chain.world.core->callsOf(FiscalCoreOp::prepareRecord).size();

  const POSFiscalRecord again = awaitTask(chain.repository().businessTransaction().commit(
      chain.world.scope, command, chainParticipants(), chainBody(&body)));
  EXPECT_EQ(again.toString(), first.toString());
  EXPECT_EQ(body.runs, 1);
  EXPECT_EQ(chain.chainState(), after);
  EXPECT_EQ(chain.world.core->callsOf(FiscalCoreOp::prepareRecord).size(), prepared);

  struct Case {
    const char* name;
    LocalFiscalCommand command;
    QString outcome;
  };
  // In the first case the key is known but the amount is 1300, so returning the stored record
  // would answer for a different sale. In the second the key is new but payment:1 already has a
  // record, and accepting it would record one payment twice.
  const Case cases[] = {
      {"the same key with other facts",
       chainCommand(QStringLiteral("sale:1"), QStringLiteral("payment:1"),
                    chainFacts("receipt", 1300)),
       QStringLiteral("PosStateError: Original fiscal command has different business content")},
      {"another key for the same source fact",
       chainCommand(QStringLiteral("sale:1b"), QStringLiteral("payment:1")),
       QStringLiteral("PosStateError: Original fiscal source already has a record; recover its "
                      "original command")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commitOutcome(chain, c.command, body), c.outcome);
    EXPECT_EQ(body.runs, 1);
    EXPECT_EQ(chain.chainState(), after);
  }
}

TEST(LocalFiscalCommit, AnswersAReplayOnlyToTheEmployeeAFreshCommitRequires) {
  FiscalChainWorld chain;
  ChainBody body;
  body.writes = QStringLiteral("payment:1");
  const LocalFiscalCommand command =
      chainCommand(QStringLiteral("sale:1"), QStringLiteral("payment:1"));
  awaitTask(chain.repository().businessTransaction().commit(chain.world.scope, command,
                                                            chainParticipants(), chainBody(&body)));
  // Counted after the first commit so that the refusals can be shown to come before the stored
  // record is handed to the core for verification.
  const size_t verified = chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size();
  struct Case {
    const char* name;
    const char* staffNo;
    bool sessionHolds;
  };
  // The two conditions fail separately: S002 with a session that holds, then the right employee
  // S001 with a session that does not. Either one alone must be enough to refuse.
  const Case cases[] = {{"another employee signed in", "S002", true},
                        {"the session no longer current", "S001", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString staffNo = QString::fromLatin1(c.staffNo);
    // Both hooks are set again for each case, so nothing carries over from the case before. The
    // lambda copies staffNo because the world keeps the hook beyond this iteration.
    chain.world.staffReader = [staffNo] { return staffNo; };
    chain.world.authority = [holds = c.sessionHolds] { return holds; };
    // Assigned only if the commit returns, so an empty value proves that no record reached the
    // caller along with the refusal.
    std::optional<POSFiscalRecord> answered;
    EXPECT_EQ(repositoryOutcome([&] {
                answered = awaitTask(chain.repository().businessTransaction().commit(
                    chain.world.scope, command, chainParticipants(), chainBody(&body)));
              }),
              kCommitStaffChanged);
    EXPECT_FALSE(answered.has_value());
    EXPECT_EQ(chain.world.core->callsOf(FiscalCoreOp::verifyOriginalRecord).size(), verified);
  }
  EXPECT_EQ(body.runs, 1);
}

TEST(LocalFiscalCommit, RequiresTheGrantsIssueCapabilityAndEveryParticipant) {
  struct Case {
    const char* name;
    TestFunction<void(FiscalTestGrant&)> grant;
    QSet<QString> participants;
    QString outcome;
  };
  const QString missing =
      QStringLiteral("PosStateError: Signed offline business permission is missing");
  // An empty grant function leaves the world's usual grant in place. The last case expects
  // PosArgumentError where the others expect PosStateError: an empty participant set is a mistake
  // in the call, not a permission missing from the grant.
  const Case cases[] = {
      {"a grant without issue", [](FiscalTestGrant& g) { g.capabilities = {"cancel"}; },
       chainParticipants(),
       QStringLiteral(
           "PosStateError: Current signed fiscal authority does not permit this operation")},
      {"a participant the grant lacks",
       {},
       {QStringLiteral("payment.create"), QStringLiteral("payment.refund")},
       missing},
      {"no participant",
       {},
       {},
       QStringLiteral("PosArgumentError: One complete local transaction participant required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalChainWorld chain(c.grant);
    const QString before = chain.chainState();
    ChainBody body;
    EXPECT_EQ(
        commitOutcome(chain, chainCommand(QStringLiteral("sale:1"), QStringLiteral("payment:1")),
                      body, c.participants),
        c.outcome);
    EXPECT_EQ(body.runs, 0);
    EXPECT_EQ(chain.chainState(), before);
  }

  // Suspension is a column of the installation row and not part of the grant, so it cannot be
  // expressed as a case above and is written straight into the table of a finished world.
  FiscalChainWorld suspended;
  suspended.world.sql(QStringLiteral("UPDATE pos_fiscal_installations SET suspended = 1"));
  ChainBody body;
  EXPECT_EQ(
      commitOutcome(suspended, chainCommand(QStringLiteral("sale:1"), QStringLiteral("payment:1")),
                    body),
      QStringLiteral("PosStateError: Fiscal installation is suspended"));
}

// The signed address is added only when the invoice brings none. An invoice that names its own
// address is refused when the grant has one, and kept when the grant has none.
TEST(LocalFiscalCommit, AddsTheSignedIssuerAddressToAnInvoiceWithoutOne) {
  const Json address{{"city", "Madrid"}, {"street", "Calle Mayor 1"}};
  FiscalChainWorld chain([&](FiscalTestGrant& g) { g.issuerAddressSnapshot = address; });
  const POSFiscalRecord record = chain.commit(
      chainCommand(QStringLiteral("sale:1"), QStringLiteral("payment:1"), chainFacts("invoice")));
  const Json invoice = readFiscalJson(record.snapshotJson).at("invoice_snapshot");
  // The address is merged into the existing invoice: the empty lines array survives beside it.
  EXPECT_EQ(invoice, (Json{{"issuer_address_snapshot", address}, {"lines", Json::array()}}));

  ChainBody body;
  body.writes = QStringLiteral("payment:2");
  // Sevilla differs from the signed Madrid address. The commit is refused instead of replacing the
  // given address, so a conflict never alters the invoice unnoticed.
  EXPECT_EQ(commitOutcome(chain,
                          chainCommand(QStringLiteral("sale:2"), QStringLiteral("payment:2"),
                                       chainFacts("invoice"),
                                       Json{{"issuer_address_snapshot", {{"city", "Sevilla"}}}}),
                          body),
            QStringLiteral("PosStateError: Complete original invoice requires signed issuer "
                           "address"));

  // Without a signed address the invoice is kept as given.
  FiscalChainWorld plain;
  const Json own{{"issuer_address_snapshot", {{"city", "Sevilla"}}}, {"lines", Json::array()}};
  const POSFiscalRecord kept = plain.commit(chainCommand(
      QStringLiteral("sale:1"), QStringLiteral("payment:1"), chainFacts("invoice"), own));
  EXPECT_EQ(readFiscalJson(kept.snapshotJson).at("invoice_snapshot"), own);
}

// The body of a business transaction: records the authority, writes a fact, may commit a record
// through the same handle, then runs `after`.
struct BusinessBody {
  ChainBody fact;
  // When set, the body also commits this command inside the open transaction; when empty, it only
  // writes its fact.
  std::optional<LocalFiscalCommand> commits;
  // Not owned. businessOutcome fills it in before the transaction starts, and it is used only when
  // a command is to be committed.
  SqlLocalFiscalRepository* repository = nullptr;
  // The nested commit runs under this scope, while the outer transaction takes the world's scope,
  // so a test that changes one has to keep both in step.
  LocalFiscalScope scope = originalScope();
  // Runs last, after any nested commit, and receives the authority by reference, so a test can
  // alter what the closing check compares.
  TestFunction<void(LocalBusinessAuthority&)> after;
};

// The coroutine keeps references and a raw pointer, not copies. The transaction, the authority and
// the body must therefore outlive it, which holds because businessOutcome waits for the whole
// transaction before it returns.
QCoro::Task<int> businessWork(PosTransaction& transaction, LocalBusinessAuthority& authority,
                              BusinessBody* body) {
  auto writing = chainFact(transaction, authority, &body->fact);
  co_await writing;
  if (body->commits) {
    ChainBody* fact = &body->fact;
    LocalFiscalBusinessTransaction::FiscalCommitBody inner =
        [fact](PosTransaction& t, LocalBusinessAuthority& a) { return chainFact(t, a, fact); };
    // The same ChainBody is used twice. Its first run wrote the business fact, for example
    // order:1; from here on it writes the source reference of the nested command, for example
    // payment:2, which the commit requires its body to return.
    fact->writes = body->commits->sourceFactReference();
    // Passing the open transaction makes the nested commit part of it. Its record stays
    // provisional until the outer transaction ends, and a later failure takes it back.
    auto committing = body->repository->businessTransaction().commit(
        body->scope, *body->commits, chainParticipants(), inner, &transaction);
    co_await committing;
  }
  if (body->after) body->after(authority);
  // An arbitrary value that the test looks for again, to show that the body's result passes
  // through the transaction.
  co_return 7;
}

QString businessOutcome(FiscalChainWorld& chain, BusinessBody& body, int* result = nullptr) {
  body.repository = &chain.repository();
  return repositoryOutcome([&] {
    // The result is copied only after the transaction has succeeded. On a refusal, awaitTask
    // throws first and the caller's variable keeps its old value.
    const int value = awaitTask(chain.repository().businessTransaction().withBusinessTransaction(
        chain.world.scope, chainParticipants(),
        [&body](PosTransaction& t, LocalBusinessAuthority& a) {
          return businessWork(t, a, &body);
        }));
    if (result) *result = value;
  });
}

// The authority is what the body sees at the start, while the floor stored in the installation
// comes from a reading taken after the body. The clock is moved between the two so that they can
// be told apart.
TEST(LocalFiscalBusinessTransaction, RunsTheBodyUnderTheProvenAuthority) {
  FiscalChainWorld chain;
  chain.commitChain(1);
  chain.world.core->clock().advance(2000);
  BusinessBody body;
  body.fact.writes = QStringLiteral("order:1");
  body.after = [&chain](LocalBusinessAuthority&) { chain.world.core->clock().advance(300); };
  int result = 0;
  EXPECT_EQ(businessOutcome(chain, body, &result), QStringLiteral("ok"));
  EXPECT_EQ(result, 7);
  ASSERT_TRUE(body.fact.seen.has_value());
  const LocalBusinessAuthority& seen = *body.fact.seen;
  // One commit moved the clock five seconds, the test two more: 7 s after the confirmation.
  EXPECT_EQ(seen.occurredAt, FiscalInstant::utc(1735689607000000));
  // The instant is 00:00:07 UTC; the issue time writes it at offset +01:00 as 01:00:07, and the
  // date snapshot is taken from that local form.
  EXPECT_EQ(seen.issueTime.issuedAt, QStringLiteral("2025-01-01T01:00:07.000+01:00"));
  EXPECT_EQ(seen.issueTime.issuedDateSnapshot, QStringLiteral("2025-01-01"));
  // The elapsed counter stood at 1000 when the authorization was confirmed, so seven seconds later
  // it reads 8000.
  EXPECT_EQ(seen.elapsedMillis, 8000);
  EXPECT_FALSE(seen.catalog.has_value());
  EXPECT_EQ(seen.grant.staffNo(), QStringLiteral("S001"));
  // The closing reading, 300 ms later, becomes the installation's floor.
  EXPECT_EQ(chain.world.installationRow().lastElapsedMillis, 8300);
  // payment:1 comes from commitChain(1) and order:1 from this body, which wrote a fact without
  // creating a fiscal record.
  EXPECT_EQ(chain.factReferences(), QStringLiteral("order:1,payment:1"));
}

TEST(LocalFiscalBusinessTransaction, LeavesNothingOfAFailedTransactionEvenANestedCommit) {
  struct Case {
    const char* name;
    TestFunction<void(FiscalChainWorld&, BusinessBody&)> setup;
    QString outcome;
  };
  const Case cases[] = {
      {"a body that throws", [](FiscalChainWorld&, BusinessBody& b) { b.fact.throws = true; },
       QStringLiteral("PosStateError: Business fact was refused")},
      {"another employee after the body",
       [](FiscalChainWorld& c, BusinessBody& b) {
         // This runs when the nested record has already been written. The refusal must undo that
         // record and both facts, not just stop further writes.
         b.after = [&c](LocalBusinessAuthority&) {
           c.world.staffReader = [] { return QStringLiteral("S002"); };
         };
       },
       kCommitStaffChanged},
      {"a seal recorded during the body",
       [](FiscalChainWorld& c, BusinessBody& b) { sealDuring(c, b.fact); }, kCommitSealed},
      {"the clock past the expiry after the body",
       [](FiscalChainWorld& c, BusinessBody& b) {
         b.after = [&c](LocalBusinessAuthority&) {
           c.world.core->clock().advance(86400000 - 5000);
         };
       },
       kCommitExpired},
      {"a body moving its elapsed time past the clock",
       [](FiscalChainWorld&, BusinessBody& b) {
         // The authority handed to the body can be changed, so the closing check must not trust it
         // blindly. After one commit the counter reads about 6000; raised to 66000 it lies ahead
         // of a clock that has not moved, as if time had run backwards.
         b.after = [](LocalBusinessAuthority& a) { a.elapsedMillis += 60000; };
       },
       QStringLiteral("PosStateError: Original authorization time cannot be established")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiscalChainWorld chain;
    chain.commitChain(1);
    BusinessBody body;
    body.fact.writes = QStringLiteral("order:1");
    // Every case carries a nested commit, though the throwing body stops at its first fact and
    // does not reach it.
    body.commits = chainCommand(QStringLiteral("sale:2"), QStringLiteral("payment:2"));
    if (c.setup) c.setup(chain, body);
    const QString before = chain.chainState();
    EXPECT_EQ(businessOutcome(chain, body), c.outcome);
    EXPECT_EQ(chain.chainState(), before);
    EXPECT_EQ(chain.auditOutcome(), QStringLiteral("1"));
  }

  // Without a failure the nested commit's record and both facts are kept together.
  FiscalChainWorld chain;
  // Starts from an empty chain, so the single record counted below can only be the nested one.
  BusinessBody body;
  body.fact.writes = QStringLiteral("order:1");
  body.commits = chainCommand(QStringLiteral("sale:1"), QStringLiteral("payment:1"));
  EXPECT_EQ(businessOutcome(chain, body), QStringLiteral("ok"));
  EXPECT_EQ(chain.records().size(), 1u);
  EXPECT_EQ(chain.factReferences(), QStringLiteral("order:1,payment:1"));
}

// The first record is made through the world's own core, then a second repository is opened on the
// same database with the desktop options. The state compared is therefore a real chain, not an
// empty database.
TEST(LocalFiscalCommitDesktop, StopsAtTheFirstCoreCallWithoutWriting) {
  FiscalChainWorld chain;
  chain.commitChain(1);
  const QString before = chain.chainState();
  DesktopFiscalChannel desktop;
  std::unique_ptr<SqlLocalFiscalRepository> repository = chain.world.make(desktop.options());
  const QString unsupported = QStringLiteral(
      "PosUnsupportedError: Offline fiscal verification requires the shared native core of "
      "Android.");
  ChainBody body;
  body.writes = QStringLiteral("payment:2");
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository->businessTransaction().commit(
                  chain.world.scope, secondSale(), chainParticipants(), chainBody(&body)));
            }),
            unsupported);
  // The business transaction is tried as well as the commit, because it proves its authority on
  // its own path and must stop there before calling the body.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository->businessTransaction().withBusinessTransaction(
                  chain.world.scope, chainParticipants(),
                  [&body](PosTransaction& t, LocalBusinessAuthority& a) {
                    return chainFact(t, a, &body);
                  }));
            }),
            unsupported);
  EXPECT_EQ(body.runs, 0);
  // Nothing is even sent over the desktop channel: the refusal is decided on this side.
  EXPECT_EQ(desktop.received(), 0);
  EXPECT_EQ(chain.chainState(), before);
}

}  // namespace
}  // namespace pos::test
