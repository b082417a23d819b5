// Prepayment rounding facts over a real database file: the signed authority a rounding intent was
// prepared under, and the core's facts, rounded completion and print of a rounding original, each
// refused when an original it rests on changed while the core worked.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <chrono>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_prepayment_rounding.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_journal_world.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_cash_final_prepayment_world.h"
#include "tests/support/test_function.h"

namespace pos::test::prepayment_rounding_test {
namespace {

// Operation keys of the two credit notes that RoundingWorld commits. The first one also serves as
// the fiscal_operation_key of the intent that RoundingAuthorityWorld builds.
const QString kRoundingKey = QStringLiteral("01JAQZ0000000000000000RND1");
const QString kOrdinaryCreditKey = QStringLiteral("01JAQZ0000000000000000CRN1");
// Expected when the lookup does not yield exactly one usable archived request for the intent's
// authorization number: none, two, or only a pending or denied one.
const QString kRoundingMissing =
    QStringLiteral("PosStateError: Exact original rounding preparation authority missing");
// Expected when the archived request was found but the grant, the request or the intent fails a
// check: time window, fingerprint, capability or protocol.
const QString kRoundingDiffers =
    QStringLiteral("PosStateError: Original rounding preparation authority differs");
const QString kRoundingNoPrint =
    QStringLiteral("PosStateError: Exact original rounding print implementation required");
const char* const kRoundingTag = "offline-original-prepayment-rounding.v1";

// Builds a protocol set holding a single tag. Passing another tag gives a set of the same shape
// that lacks the rounding protocol, so a refusal comes from the missing tag and not from a
// malformed set.
Json roundingProtocols(const char* tag = kRoundingTag) {
  return Json{{"version", 1}, {"protocols", Json::array({tag})}};
}

// ---- The preparation's authority ----

// A grant of S001 that fulfils orders under the rounding protocol, kept on its one historical
// request as the journal keeps it; nothing installed.
struct RoundingAuthorityWorld {
  // `change` may alter both the grant and the request before they are stored; an empty function
  // leaves the defaults, which verify as ok.
  explicit RoundingAuthorityWorld(
      const TestFunction<void(FiscalTestGrant&, JournalRequestParts&)>& change = {}) {
    world.facts.businessCapabilities = Json::array({"order.fulfill"});
    world.facts.offlineProtocols = roundingProtocols();
    JournalRequestParts parts;
    parts.businessProtocol = QStringLiteral("original_fiscal_replacements_v1");
    // The same set goes on the grant above and on the request here, so a case that wants the
    // protocol gone has to replace it in both places.
    parts.offlineProtocols = FiscalOfflineProtocolSupport::fromJson(roundingProtocols());
    // Must run after the defaults are set and before journalRetained. Earlier, the defaults would
    // overwrite the change; later, the journal would already have been written without it.
    if (change) change(world.facts, parts);
    journalRetained(world, world.facts, std::nullopt, parts);
  }

  // Builds the stored form of an intent for this world's grant. The default instant is the moment
  // of the grant's confirmation, the earliest one that still verifies.
  Json intentJson(const std::string& preparedAt = "2025-01-01T00:00:00.000Z") const {
    const Json request{{"version", 1},
                       {"operation_key", "01JAQZ0000000000000000RAP1"},
                       {"fiscal_operation_key", fiscalUtf8(kRoundingKey)},
                       {"source_order_operation_key", "op-create-O-1"},
                       {"source_content_sha256", std::string(64, 'a')},
                       {"completion_operation_key", "op-complete-O-1"},
                       {"order_no", "O-1"},
                       {"bill_no", "B-1"},
                       {"shift_no", "S-1"},
                       {"expected_version", 1},
                       {"expected_bill_version", 2},
                       {"source_fingerprint", std::string(64, 'b')},
                       {"quote_fingerprint", std::string(64, 'c')},
                       {"advance_operation_keys", Json::array({"op-advance-1"})},
                       {"reason_code", "other"},
                       {"currency", "EUR"},
                       {"kind", "prepayment_rounding_adjustment"}};
    // The request is decoded first, and both the stored text and the fingerprint are then taken
    // from that one object. Writing either by hand could let them disagree, and the intent would
    // fail for a reason that no case is about.
    const auto decoded = OriginalPrepaymentRoundingIntentRequest::fromJson(request);
    return Json{{"version", 1},
                {"scope", world.scope.toJson()},
                {"staff_no", "S001"},
                {"request_json", fiscalUtf8(decoded.encode())},
                {"request_fingerprint", fiscalUtf8(decoded.controlFingerprint(world.scope))},
                {"prepared_at_utc", preparedAt},
                {"authorization_no", world.facts.authorization.authorizationNo},
                {"authorization_fingerprint", world.facts.authorization.fingerprint}};
  }

  // Returns "ok", or the error type and message as one string. Without an argument the world's own
  // repository is used; the desktop test passes its own. The intent is decoded inside the lambda,
  // so a decoding error would also come back as text.
  QString verify(const Json& intent, SqlLocalFiscalRepository* repository = nullptr) {
    SqlLocalFiscalRepository& used = repository ? *repository : world.repository();
    return repositoryOutcome([&] {
      awaitTask(used.prepaymentRounding().verifyOriginalRoundingPreparation(
          world.scope, LocalPrepaymentRoundingIntent::fromJson(intent, world.scope)));
    });
  }

  FiscalRepositoryWorld world;
};

// Each case has two hooks that act at different times: `grant` changes what gets archived, while
// `intent` runs after archiving and changes the intent or the database rows. Both may be empty.
TEST(LocalFiscalPrepaymentRounding, ThePreparationIsProvenUnderItsArchivedGrant) {
  struct Case {
    const char* name;
    TestFunction<void(FiscalTestGrant&, JournalRequestParts&)> grant;
    TestFunction<void(RoundingAuthorityWorld&, Json&)> intent;
    QString expected;
  };
  // The returned lambda keeps only the pointer, so the text must outlive the table; string
  // literals do.
  const auto at = [](const char* instant) {
    return [instant](RoundingAuthorityWorld&, Json& i) { i["prepared_at_utc"] = instant; };
  };
  // The first four cases fix the window as half-open: 2025-01-01T00:00:00.000Z passes and so does
  // 2025-01-01T23:59:59.999Z, but 2025-01-02T00:00:00.000Z is refused, as is
  // 2024-12-31T23:59:59.999Z, one millisecond before the start.
  const std::vector<Case> cases = {
      {"prepared at the confirmation", {}, {}, QStringLiteral("ok")},
      {"prepared a millisecond before the expiry",
       {},
       at("2025-01-01T23:59:59.999Z"),
       QStringLiteral("ok")},
      {"prepared at the expiry", {}, at("2025-01-02T00:00:00.000Z"), kRoundingDiffers},
      {"prepared a millisecond before the confirmation",
       {},
       at("2024-12-31T23:59:59.999Z"),
       kRoundingDiffers},
      {"another authorization fingerprint",
       {},
       [](RoundingAuthorityWorld&, Json& i) {
         // The authorization number still matches, so the request is found and the answer is
         // "differs", not "missing".
         i["authorization_fingerprint"] = std::string(64, 'b');
       },
       kRoundingDiffers},
      {"a grant that does not fulfil orders",
       [](FiscalTestGrant& g, JournalRequestParts&) {
         // Replaces the whole capability list, so order.fulfill is gone while the protocols stay
         // valid.
         g.businessCapabilities = Json::array({"payment.create"});
       },
       {},
       kRoundingDiffers},
      {"a grant and request without the rounding protocol",
       [](FiscalTestGrant& g, JournalRequestParts& p) {
         // Grant and request are changed alike, so they still agree with each other and only the
         // rounding tag is absent.
         g.offlineProtocols = roundingProtocols("offline-original-cash-prepayment.v1");
         p.offlineProtocols = FiscalOfflineProtocolSupport::fromJson(
             roundingProtocols("offline-original-cash-prepayment.v1"));
       },
       {},
       kRoundingDiffers},
      {"a request of the fulfilment tips and refunds protocol",
       [](FiscalTestGrant&, JournalRequestParts& p) {
         // Only the request changes here: it names another business protocol and carries no
         // offline protocols, although the grant still lists the rounding tag.
         p.businessProtocol = QStringLiteral("original_order_fulfillment_tips_refunds_v1");
         p.offlineProtocols.reset();
       },
       {},
       kRoundingDiffers},
      {"the cancellations protocol",
       [](FiscalTestGrant&, JournalRequestParts& p) {
         // The offline protocols stay as they were, which shows that more than one business
         // protocol is accepted as long as the rounding tag is present.
         p.businessProtocol = QStringLiteral("original_fiscal_cancellations_v1");
       },
       {},
       QStringLiteral("ok")},
      {"two archived requests of the authorization",
       {},
       [](RoundingAuthorityWorld& w, Json&) {
         // A second request under the same authorization number. With two matches neither is
         // chosen, and the result is the same as for no match.
         RepositoryRequest twin;
         twin.authorizationNo = QString::fromStdString(w.world.facts.authorization.authorizationNo);
         w.world.insertRequest(twin);
       },
       kRoundingMissing},
      {"only a pending request",
       {},
       [](RoundingAuthorityWorld& w, Json&) {
         // There is no WHERE clause, so the world's one archived request becomes pending and none
         // is left to prove the preparation.
         w.world.sql(
             QStringLiteral("UPDATE pos_fiscal_authorization_requests SET status = "
                            "'pending'"));
       },
       kRoundingMissing},
      {"only a denied request",
       {},
       [](RoundingAuthorityWorld& w, Json&) {
         w.world.sql(
             QStringLiteral("UPDATE pos_fiscal_authorization_requests SET status = "
                            "'denied', denial_code = 'DENIED'"));
       },
       kRoundingMissing},
      {"an authorization never requested",
       {},
       [](RoundingAuthorityWorld&, Json& i) { i["authorization_no"] = kOlderAuthorization; },
       kRoundingMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each case, because some hooks write to the database and would otherwise
    // affect the cases after them.
    RoundingAuthorityWorld w(c.grant);
    Json intent = w.intentJson();
    if (c.intent) c.intent(w, intent);
    EXPECT_EQ(w.verify(intent), c.expected);
  }
}

// ---- Facts, completion and print over the final world ----

QCoro::Task<QString> roundingFactWrite(QString reference) { co_return reference; }

// The final world with an ordinary credit note and a rounding credit note for the completion,
// both committed as any original record is. The rounding note comes last: the common commit names
// the record before in the stored form, not in the core's exact form a chain audit of a rounding
// note expects, so no later commit may audit it.
struct RoundingWorld {
  RoundingWorld() {
    commitCredit(kOrdinaryCreditKey, QStringLiteral("refund-ordinary-1"),
                 Json{{"document_type", "credit_note"}, {"total_minor", -100}});
    // The evidence is compact JSON in base64. Its kind is the same prepayment_rounding_adjustment
    // that the intent's request carries.
    const QByteArray evidence =
        QByteArray(R"({"kind":"prepayment_rounding_adjustment","version":1})").toBase64();
    // Also a credit_note, but unlike the ordinary one it has a zero total, carries the evidence,
    // and has the final completion as its source. The completion test later reads it back under
    // that same completion key.
    rounding = commitCredit(kRoundingKey, kFinalCompletionKey,
                            Json{{"document_type", "credit_note"},
                                 {"total_minor", 0},
                                 {"payment_basis_snapshot", evidence.toStdString()}});
  }

  // Commits a credit note with no lines and one zero-tax row through the ordinary business
  // transaction, under the order.fulfill capability. `source` is both the command's source and the
  // reference that the body returns.
  POSFiscalRecord commitCredit(const QString& key, const QString& source, const Json& facts) {
    const LocalFiscalCommand command(
        facts, Json{{"lines", Json::array()}}, key, source,
        Json::array({Json{{"rate_basis_points", 1000}, {"tax_minor", 0}}}));
    // `source` is captured by value and passed on by value, so the body does not depend on the
    // caller's argument. The body itself lives until awaitTask returns.
    LocalFiscalBusinessTransaction::FiscalCommitBody body =
        [source](PosTransaction&, LocalBusinessAuthority&) { return roundingFactWrite(source); };
    return awaitTask(settled.repository().businessTransaction().commit(
        settled.scope(), command, {QStringLiteral("order.fulfill")}, body));
  }

  FiscalCashFinalPrepaymentSnapshot snapshot() { return settled.quote().snapshot(); }
  // Reads the row at the time of the call, so after a test has touched a record this gives the
  // changed text, not the one first committed.
  QString text(const QString& key) {
    return RepositoryAccess::originalRecordJson(settled.world().recordRow(key));
  }

  CashFinalWorld settled;
  // Kept because the completion read needs this record's requestFingerprint.
  POSFiscalRecord rounding;
};

// Values are taken by copy because the coroutine suspends while the core is held, and references
// to the caller's arguments could dangle by then. The repository and transaction pointers must
// outlive the task. Passing the transaction makes the operation work inside the caller's one.
QCoro::Task<void> roundingFactsRun(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                   FiscalCashFinalPrepaymentSnapshot snapshot,
                                   PosTransaction* transaction) {
  auto running = repository->prepaymentRounding().preparePrepaymentRoundingFacts(
      scope, snapshot, QStringLiteral("other"), transaction);
  co_await running;
}

// Same shape as roundingFactsRun, with the completion key, rounding key and reason fixed.
// `fingerprint` is the request fingerprint of the rounding note.
QCoro::Task<void> roundingCompletionRun(SqlLocalFiscalRepository* repository,
                                        LocalFiscalScope scope,
                                        FiscalCashFinalPrepaymentSnapshot snapshot,
                                        QString fingerprint, PosTransaction* transaction) {
  auto running = repository->prepaymentRounding().readOriginalRoundedCompletion(
      scope, snapshot, kFinalCompletionKey, kRoundingKey, QStringLiteral("other"), fingerprint,
      transaction);
  co_await running;
}

QCoro::Task<void> roundingPrintRun(SqlLocalFiscalRepository* repository, LocalFiscalScope scope,
                                   QString key, PosTransaction* transaction) {
  auto running = repository->prepaymentRounding().preparePrepaymentRoundingOriginalPrint(
      scope, key, transaction);
  co_await running;
}

using RoundingOperation = std::function<QCoro::Task<void>(PosTransaction*)>;

// Inside a transaction of the test's own: once the operation waits on the core, `statement` runs
// through the same handle, then the core answers.
QCoro::Task<void> roundingChangedBody(PosTransaction& transaction, FiscalCoreDouble* core,
                                      FiscalCoreOp op, QString statement,
                                      std::vector<PosSqlValue> args, RoundingOperation operation) {
  // A QCoro task starts running at once and goes on until it first suspends. The operation is
  // therefore already under way here, although it is awaited only at the end.
  auto running = operation(&transaction);
  // Polls until the core holds the call, which means the operation has done its reads. The limit
  // is 400 waits of 5 ms, about two seconds, so an operation that never reaches the core does not
  // hang the test here.
  for (int waited = 0; core->held(op) == 0 && waited < 400; ++waited) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  }
  auto changing =
      transaction.run([statement, args](PosSqlConnection& c) { c.execute(statement, args); });
  // The update must be complete before the release below. Otherwise the core could answer and the
  // operation could compare its sources again before the change is there.
  co_await changing;
  core->release(op);
  // Awaited last so that the operation's error leaves the transaction body and reaches the caller.
  co_await running;
}

// Scripts `op` to hold its otherwise normal answer, runs the change while it is held, and returns
// the operation's outcome as text. Since the core's answer itself is good, the expected refusal
// comes from the changed record alone.
QString roundingChangedDuring(RoundingWorld& r, FiscalCoreOp op, const QString& statement,
                              const std::vector<PosSqlValue>& args, RoundingOperation operation) {
  r.settled.world().core->script(op, FiscalCoreScript::generated().held());
  FiscalCoreDouble* core = r.settled.world().core.get();
  // This lambda is not a coroutine: it copies its captures into the parameters of
  // roundingChangedBody, so the running frame does not depend on the lambda object.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [=](PosTransaction& t) {
    return roundingChangedBody(t, core, op, statement, args, operation);
  };
  return repositoryOutcome(
      [&] { awaitTask(r.settled.world().database->transaction(nullptr, std::move(body))); });
}

// Appends one space after the XML. The document keeps its meaning, but the stored text is no
// longer what was read before, which is enough for a refusal.
const QString kRoundingTouchRecord = QStringLiteral(
    "UPDATE pos_fiscal_records SET record_xml = record_xml || ' ' WHERE operation_key = ?");

// Covers the normal path, a snapshot of another environment, and an advance changed while the core
// works. The number of core calls is checked before the later steps can add more.
TEST(LocalFiscalPrepaymentRounding, TheFactsRestOnTheActualAdvances) {
  RoundingWorld r;
  SqlLocalFiscalRepository& repository = r.settled.repository();
  const FiscalPrepaymentRoundingFacts facts =
      awaitTask(repository.prepaymentRounding().preparePrepaymentRoundingFacts(
          r.settled.scope(), r.snapshot(), QStringLiteral("other")));
  EXPECT_EQ(facts.values().at("rectification_reason_code"), "other");
  // The core was handed the stored advance's original record text.
  const auto calls =
      r.settled.world().core->callsOf(FiscalCoreOp::prepareCashFinalPrepaymentRoundingFacts);
  ASSERT_EQ(calls.size(), 1u);
  const Json request = readFiscalJson(fiscalText(calls.front().arguments.at(0).get<std::string>()));
  EXPECT_EQ(request.at("originals"), Json::array({fiscalUtf8(r.text(kAdvanceKey))}));

  // Carries the same advances, source invoice and lines, but names the production environment,
  // which is not the one this world's records belong to.
  const FiscalCashFinalPrepaymentSnapshot production(
      r.snapshot().values().at("advances"), r.settled.completedAt(), QStringLiteral("production"),
      QStringLiteral("Europe/Madrid"), r.snapshot().values().at("source_invoice"),
      r.snapshot().sourceLines());
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository.prepaymentRounding().preparePrepaymentRoundingFacts(
                  r.settled.scope(), production, QStringLiteral("other")));
            }),
            QStringLiteral("PosStateError: Actual rounding source belongs to another environment"));

  const FiscalCashFinalPrepaymentSnapshot snapshot = r.snapshot();
  const LocalFiscalScope scope = r.settled.scope();
  // The advance is touched after its text went to the core, so facts computed from the old text
  // must not be returned.
  EXPECT_EQ(roundingChangedDuring(r, FiscalCoreOp::prepareCashFinalPrepaymentRoundingFacts,
                                  kRoundingTouchRecord, {kAdvanceKey},
                                  [&repository, scope, snapshot](PosTransaction* t) {
                                    return roundingFactsRun(&repository, scope, snapshot, t);
                                  }),
            QStringLiteral("PosStateError: Original prepayment changed during rounding facts"));
}

TEST(LocalFiscalPrepaymentRounding, TheCompletionRestsOnTheAdvancesAndTheRoundingOriginal) {
  RoundingWorld r;
  // With `recompute` the double checks a record against its content instead of accepting it, so
  // the altered XML further down is noticed.
  r.settled.world().core->originalRecordVerdict = FiscalCoreDouble::RecordVerdict::recompute;
  SqlLocalFiscalRepository& repository = r.settled.repository();
  const LocalFiscalScope scope = r.settled.scope();
  const FiscalCashFinalPrepaymentSnapshot snapshot = r.snapshot();
  const QString fingerprint = r.rounding.requestFingerprint;
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository.prepaymentRounding().readOriginalRoundedCompletion(
                  scope, snapshot, kFinalCompletionKey, kRoundingKey, QStringLiteral("other"),
                  fingerprint));
            }),
            QStringLiteral("ok"));
  // The rounding original was proven by the core's rounding audit, the advance by its record
  // verification.
  EXPECT_EQ(r.settled.world().core->callsOf(FiscalCoreOp::verifyPrepaymentRoundingOriginal).size(),
            1u);
  const auto calls =
      r.settled.world().core->callsOf(FiscalCoreOp::prepareCashFinalPrepaymentRoundedCompletion);
  ASSERT_EQ(calls.size(), 1u);
  const Json request = readFiscalJson(fiscalText(calls.front().arguments.at(0).get<std::string>()));
  // The rounding note's stored text goes to the core as the correction.
  EXPECT_EQ(request.at("correction"), fiscalUtf8(r.text(kRoundingKey)));

  // Used by both runs below. The repository is captured by reference, so this must not outlive the
  // test body; the other values are copies.
  const RoundingOperation completing = [&repository, scope, snapshot,
                                        fingerprint](PosTransaction* t) {
    return roundingCompletionRun(&repository, scope, snapshot, fingerprint, t);
  };
  // A rounding note whose stored XML no longer matches its content fails the rounding audit.
  r.settled.world().sql(kRoundingTouchRecord, {kRoundingKey});
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository.prepaymentRounding().readOriginalRoundedCompletion(
                  scope, snapshot, kFinalCompletionKey, kRoundingKey, QStringLiteral("other"),
                  fingerprint));
            }),
            QStringLiteral(
                "PosStateError: Fiscal core double: original record does not match its content"));
  // The note's XML is already altered at this point, and under `recompute` its audit would fail
  // before the completion step is reached. Accepting records lets the run get as far as the held
  // call, so that the comparison after it is what refuses.
  r.settled.world().core->originalRecordVerdict = FiscalCoreDouble::RecordVerdict::accept;
  EXPECT_EQ(
      roundingChangedDuring(r, FiscalCoreOp::prepareCashFinalPrepaymentRoundedCompletion,
                            kRoundingTouchRecord, {kRoundingKey}, completing),
      QStringLiteral("PosStateError: Stored rounding original changed during completion read"));
  // The same held call, but now the advance changes. It has its own message, which shows that both
  // sources are compared again and not just the rounding note.
  EXPECT_EQ(roundingChangedDuring(r, FiscalCoreOp::prepareCashFinalPrepaymentRoundedCompletion,
                                  kRoundingTouchRecord, {kAdvanceKey}, completing),
            QStringLiteral("PosStateError: Original advance changed during completion read"));
}

// A rounding note prints from its stored text; other records are refused, and so is a note that
// changes during the preparation.
TEST(LocalFiscalPrepaymentRounding, OnlyARoundingOriginalIsPrinted) {
  RoundingWorld r;
  SqlLocalFiscalRepository& repository = r.settled.repository();
  const LocalFiscalScope scope = r.settled.scope();
  const FiscalPreparedRecord prepared = awaitTask(
      repository.prepaymentRounding().preparePrepaymentRoundingOriginalPrint(scope, kRoundingKey));
  EXPECT_FALSE(prepared.recordXml.isEmpty());
  const auto calls =
      r.settled.world().core->callsOf(FiscalCoreOp::preparePrepaymentRoundingOriginalPrint);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.front().arguments.at(0), fiscalUtf8(r.text(kRoundingKey)));

  struct Case {
    const char* name;
    QString key;
    QString expected;
  };
  // The ordinary credit note has the same document type as the rounding one, so the type alone
  // does not make a record printable here. Nothing is stored under the last key, so that case
  // fails in the lookup with a different message.
  const std::vector<Case> cases = {
      {"an ordinary credit note", kOrdinaryCreditKey, kRoundingNoPrint},
      {"a receipt", kAdvanceKey, kRoundingNoPrint},
      {"no record", kFinalKey,
       QStringLiteral("PosStateError: Exactly one original fiscal record required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repositoryOutcome([&] {
                awaitTask(repository.prepaymentRounding().preparePrepaymentRoundingOriginalPrint(
                    scope, c.key));
              }),
              c.expected);
  }
  // Prints the same key that succeeded above; the only difference is the update made while the
  // core holds its answer.
  EXPECT_EQ(
      roundingChangedDuring(r, FiscalCoreOp::preparePrepaymentRoundingOriginalPrint,
                            kRoundingTouchRecord, {kRoundingKey},
                            [&repository, scope](PosTransaction* t) {
                              return roundingPrintRun(&repository, scope, kRoundingKey, t);
                            }),
      QStringLiteral("PosStateError: Original rounding print source changed during preparation"));
}

TEST(LocalFiscalPrepaymentRounding, DesktopStopsAtTheFirstVerification) {
  RoundingWorld r;
  DesktopFiscalChannel channel;
  // A second repository over the same world, with desktop channel options. The stored records are
  // all there, so a refusal is due to the platform and not to missing data.
  const std::unique_ptr<SqlLocalFiscalRepository> desktop =
      r.settled.world().make(channel.options());
  const LocalFiscalScope scope = r.settled.scope();
  const FiscalCashFinalPrepaymentSnapshot snapshot = r.snapshot();
  const QString record =
      QStringLiteral("PosUnsupportedError: Original fiscal verification requires Android.");
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(desktop->prepaymentRounding().preparePrepaymentRoundingFacts(
                  scope, snapshot, QStringLiteral("other")));
            }),
            record);
  // Gives the record verification message and not the rounding audit one, so the completion stops
  // before it audits the rounding note.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(desktop->prepaymentRounding().readOriginalRoundedCompletion(
                  scope, snapshot, kFinalCompletionKey, kRoundingKey, QStringLiteral("other"),
                  r.rounding.requestFingerprint));
            }),
            record);
  // The print rests on the rounding original alone, so the audit is the first step that can stop
  // it, with its own message.
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(desktop->prepaymentRounding().preparePrepaymentRoundingOriginalPrint(
            scope, kRoundingKey));
      }),
      QStringLiteral("PosUnsupportedError: Original fiscal rounding audit requires Android."));

  // Proving a preparation needs no RoundingWorld, only an archived grant. The intent is the
  // default one, which verifies as ok in the first case of the authority test.
  RoundingAuthorityWorld a;
  DesktopFiscalChannel grants;
  const std::unique_ptr<SqlLocalFiscalRepository> plain = a.world.make(grants.options());
  EXPECT_EQ(a.verify(a.intentJson(), plain.get()),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // Neither channel received a call, so each refusal came before anything was sent to the platform
  // side.
  EXPECT_EQ(channel.received() + grants.received(), 0);
}

}  // namespace
}  // namespace pos::test::prepayment_rounding_test
