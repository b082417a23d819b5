// The legacy order creation proven under its grant, and the cash invoice replacement sources up to
// their first core call: the checks that must refuse before the core is asked, and the desktop
// build, on which the record's re-verification stops them.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_replacement_sources.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_business_source_world.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/replacement_source_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_refunds.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Outcome expected of an accepted source. The constants below hold whole refusal texts, exception
// class included, so rewording a message or throwing another type breaks these tests.
const QString kReplacementSourcesOk = QStringLiteral("ok");
const QString kReplacementSourcesLegacyDiffers =
    QStringLiteral("PosStateError: Original legacy order create source differs");
// The same text as kEmployeeChangedText in the registration world, so a change of the wording has
// to reach both.
const QString kReplacementSourcesStaffChanged =
    QStringLiteral("PosStateError: Current fiscal employee or session changed");
const QString kReplacementSourcesDesktop =
    QStringLiteral("PosUnsupportedError: Original fiscal verification requires Android.");

// The row goes in exactly as the caller holds it while the scope is the world's own, so a test can
// alter a row after storing it and show that the check compares the two.
QString legacyCreateOutcome(BusinessSourceWorld& source, const POSBusinessOperation& row) {
  return repositoryOutcome([&] {
    awaitTask(source.world.repository()
                  .cashReplacementSources()
                  .verifyLegacyOriginalOrderCreateSourceAuthority(source.world.scope, row));
  });
}

TEST(LocalFiscalReplacementSources, LegacyOrderCreateSource) {
  struct Case {
    const char* name;
    // Left empty, the body stays as built; the loop tests for that before calling it.
    TestFunction<void(Json&)> change;
    QString expected;
  };
  // Apart from the first, each case spoils a single field of a body that is otherwise accepted, so
  // the refusal can only come from that field. Null facts must end in the same refusal as the
  // others, not in a JSON error.
  const std::vector<Case> cases = {
      {"legacy creation", {}, kReplacementSourcesOk},
      {"sequence 0", [](Json& b) { b["operation_sequence"] = 0; },
       kReplacementSourcesLegacyDiffers},
      {"with a source order snapshot",
       [](Json& b) { b["facts"]["source_order_snapshot"] = Json::object(); },
       kReplacementSourcesLegacyDiffers},
      {"facts not an object", [](Json& b) { b["facts"] = nullptr; },
       kReplacementSourcesLegacyDiffers},
      {"another type", [](Json& b) { b["operation_type"] = "payment.cash"; },
       kReplacementSourcesLegacyDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case keeps the operation stored by one from meeting that of the next.
    BusinessSourceWorld source;
    Json body = source.body("order.create");
    // The change has to come before store(), because the row under test is made from the altered
    // body.
    if (c.change) c.change(body);
    EXPECT_EQ(legacyCreateOutcome(source, source.store(body)), c.expected);
  }
  {
    SCOPED_TRACE("row of another scope");
    BusinessSourceWorld source;
    POSBusinessOperation row = source.store(source.body("order.create"));
    // Only the copy in hand is altered, after storing. The call still passes the world's scope, so
    // row and scope disagree.
    row.scopeKey = QString(64, u'0');
    EXPECT_EQ(legacyCreateOutcome(source, row), kReplacementSourcesLegacyDiffers);
  }
  {
    SCOPED_TRACE("another employee's creation");
    BusinessSourceWorld source;
    const POSBusinessOperation row = source.store(source.body("order.create"));
    // Switched after the operation is stored, so the creation belongs to the first employee and
    // S002 is the one present at the check. The refusal names the employee, not the source.
    source.world.staffReader = [] { return QStringLiteral("S002"); };
    EXPECT_EQ(legacyCreateOutcome(source, row), kReplacementSourcesStaffChanged);
  }
}

TEST(LocalFiscalReplacementSources, LegacyCreateUnderACatalogueGrantIsRefused) {
  BusinessSourceWorld source;
  // Clears the installation so that install() below puts in the grant with the changed facts.
  source.world.sql(QStringLiteral("DELETE FROM pos_fiscal_installations"));
  // Must be set before install(), which works from these facts. A grant that carries a commitment
  // counts as a signed catalogue grant, and that alone turns the accepted creation of the test
  // above into a refusal.
  source.world.facts.catalogCommitment =
      Json{{"version", 1}, {"byte_length", 2}, {"sha256", std::string(64, 'c')}};
  source.world.install();
  // Emptied after the install and before the operation is stored, so no request left by the set-up
  // takes part in the answer.
  source.world.sql(QStringLiteral("DELETE FROM pos_fiscal_authorization_requests"));
  EXPECT_EQ(legacyCreateOutcome(source, source.store(source.body("order.create"))),
            QStringLiteral("PosStateError: Signed catalog order cannot use legacy closure source"));
}

// The cash payment behind the F2 of the replacement fixture.
Json replacementSourcesCash() { return originalCashFactsFixture("sale:0001"); }

// The F2 of the replacement fixture as the chain stores it.
RepositoryRecord replacementSourcesRecord() {
  Json request = replacementRequestFixture();
  // The parts come from the same request whose recipient the calls below pass on, so the stored
  // original and the replacement asked for agree. The operation is "issue" because this is the
  // record of the original invoice, not of its replacement.
  const Json projection{{"operation", "issue"},
                        {"document", request["original_document"]},
                        {"invoice_snapshot", request["original_invoice"]},
                        {"tax_summaries", request["original_tax_summaries"]}};
  RepositoryRecord record;
  record.snapshotJson = fiscalCanonicalJson(projection, 262144);
  return record;
}

// Both replacement sources on a repository: the authority's grant is the installed one.
struct ReplacementSourcesCall {
  // World and repository are separate so that the desktop test can run another repository over the
  // same stored data. Both are held by reference and must outlive this object.
  BusinessSourceWorld& source;
  SqlLocalFiscalRepository& repository;

  // With the defaults everything agrees with the world: its installed grant, the moment of
  // confirmation and the record as stored. A test overrides just the argument it wants to
  // disagree.
  QString current(const QString& fiscalOperationKey, const QString& operationKey,
                  std::optional<FiscalVerifiedGrant> grant = std::nullopt,
                  qint64 occurredAtMillis = 1735689600000,
                  std::optional<POSFiscalRecord> held = std::nullopt) {
    const LocalBusinessAuthority authority{
        .grant = grant.value_or(source.world.grant()),
        .occurredAt = FiscalInstant::utc(occurredAtMillis * 1000),
        .issueTime = {},
        .catalog = std::nullopt,
        .elapsedMillis = 1000};
    // A caller may hand in an altered copy while the stored row stays as it was, which is how a
    // changed record is tested.
    const POSFiscalRecord record = held.value_or(source.world.recordRow());
    return repositoryOutcome([&] {
      awaitTask(repository.cashReplacementSources().verifyOriginalCashInvoiceReplacementSource(
          source.world.scope, authority, replacementSourcesCash(), fiscalOperationKey, operationKey,
          record, replacementRequestFixture()["recipient"], nullptr));
    });
  }
  // Takes no grant or time, unlike current(): the authority has to come from the authorization
  // recorded in the operation itself.
  QString recorded(const POSFiscalRecord& record, const POSBusinessOperation& operation) {
    return repositoryOutcome([&] {
      awaitTask(repository.cashReplacementSources().verifyRecordedCashInvoiceReplacementSource(
          source.world.scope, replacementSourcesCash(), QStringLiteral("replacement:0001"), record,
          replacementRequestFixture()["recipient"], operation));
    });
  }
};

TEST(LocalFiscalReplacementSources, ChecksBeforeTheCore) {
  BusinessSourceWorld source;
  source.world.insertRecord();
  ReplacementSourcesCall call{source, source.world.repository()};
  // Each of the two calls spoils one key and leaves the other valid, which shows that both are
  // checked.
  EXPECT_EQ(call.current(QStringLiteral("replacement:0001"), QStringLiteral("bad key")),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
  EXPECT_EQ(call.current(QStringLiteral("bad key"), QStringLiteral("replace:0001")),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));

  // Not a replacement: refused before any record is read, even one that does not exist.
  POSFiscalRecord absent = source.world.recordRow();
  absent.operationKey = QStringLiteral("sale:none");
  EXPECT_EQ(call.recorded(absent, source.store(source.body("payment.cash"))),
            QStringLiteral("PosStateError: Recorded replacement source requires its shared core"));

  // The operation below is a real replacement, so it passes the type check, yet the record is
  // still the absent one. Getting the employee refusal shows that the session is checked before
  // the record is looked up.
  source.world.authority = [] { return false; };
  EXPECT_EQ(call.current(QStringLiteral("replacement:0001"), QStringLiteral("replace:0001")),
            kReplacementSourcesStaffChanged);
  EXPECT_EQ(call.recorded(absent, source.store(source.body("fiscal.replace"))),
            kReplacementSourcesStaffChanged);
}

// Builds a verified grant from altered facts without installing it, so it differs from the one the
// repository has stored.
FiscalVerifiedGrant replacementSourcesGrantOf(FiscalTestGrant facts) {
  return fiscalDoubleGrantOf(QString::fromStdString(fiscalTestGrantEnvelope(facts)));
}

TEST(LocalFiscalReplacementSources, CurrentSourceUnderTheStoredGrant) {
  const QString key = QStringLiteral("replacement:0001");
  const QString operation = QStringLiteral("replace:0001");
  const qint64 confirmed = 1735689600000;
  BusinessSourceWorld source;
  source.world.insertRecord(replacementSourcesRecord());
  // Sets the upper limit for the operation time. With the clock 5000 ms past confirmation,
  // confirmed + 5000 is accepted and confirmed + 5001 is in the future; confirmed - 1 falls before
  // the grant.
  source.world.core->clock().advance(5000);
  ReplacementSourcesCall call{source, source.world.repository()};
  const QString authorityDiffers =
      QStringLiteral("PosStateError: Current replacement issuance authority differs");
  const QString timeDiffers =
      QStringLiteral("PosStateError: Current replacement operation time differs");

  EXPECT_EQ(call.current(key, operation), kReplacementSourcesOk);
  EXPECT_EQ(call.current(key, operation, std::nullopt, confirmed + 5000), kReplacementSourcesOk);
  EXPECT_EQ(call.current(key, operation, std::nullopt, confirmed + 5001), timeDiffers);
  EXPECT_EQ(call.current(key, operation, std::nullopt, confirmed - 1), timeDiffers);
  EXPECT_EQ(call.current(key, operation, std::nullopt, 1735776000000), timeDiffers);

  FiscalTestGrant otherStaff = source.world.facts;
  otherStaff.staffNo = "S002";
  EXPECT_EQ(call.current(key, operation, replacementSourcesGrantOf(otherStaff)), authorityDiffers);
  FiscalTestGrant otherFingerprint = source.world.facts;
  otherFingerprint.authorization.fingerprint = std::string(64, 'b');
  EXPECT_EQ(call.current(key, operation, replacementSourcesGrantOf(otherFingerprint)),
            authorityDiffers);

  // The core's own answer, but naming another grant.
  const Json sent = readFiscalJson(
      source.world.core->callsOf(FiscalCoreOp::verifyOriginalCashInvoiceReplacementSource)
          .back()
          .arguments.at(0)
          .get<std::string>());
  // Rebuilt from what was really sent, so the answer computed from it fits the request in
  // everything but the fingerprint changed below.
  const FiscalOriginalCashInvoiceReplacementSnapshot resent(
      LocalFiscalScope::fromJson(sent.at("scope")), sent.at("trusted_keys"),
      fiscalText(sent.at("original_record_json").get<std::string>()), sent.at("cash"),
      sent.at("replacement"));
  Json answer = readFiscalJson(fiscalDoubleOriginalCashReplacementSource(resent, {}));
  answer["replacement_grant_fingerprint"] = std::string(64, 'b');
  source.world.core->script(FiscalCoreOp::verifyOriginalCashInvoiceReplacementSource,
                            FiscalCoreScript::canned(fiscalCanonicalJson(answer, 16777216)));
  // This text differs from the "authority differs" refusals above, which tells a wrong answer from
  // the core apart from a wrong grant handed in.
  EXPECT_EQ(call.current(key, operation),
            QStringLiteral("PosStateError: Verified replacement authority changed"));

  // Counted after the scripted call, so an equal count at the end proves that the changed record
  // was refused without asking the core.
  const size_t asked =
      source.world.core->callsOf(FiscalCoreOp::verifyOriginalCashInvoiceReplacementSource).size();
  POSFiscalRecord changed = source.world.recordRow();
  changed.invoiceNumber = QStringLiteral("B-0002");
  EXPECT_EQ(call.current(key, operation, std::nullopt, confirmed, changed),
            QStringLiteral("PosStateError: Original replacement source changed"));
  EXPECT_EQ(
      source.world.core->callsOf(FiscalCoreOp::verifyOriginalCashInvoiceReplacementSource).size(),
      asked);
}

TEST(LocalFiscalReplacementSources, RecordedSourceUnderItsOperationGrant) {
  BusinessSourceWorld source;
  source.world.insertRecord(replacementSourcesRecord());
  ReplacementSourcesCall call{source, source.world.repository()};
  const POSBusinessOperation operation = source.store(source.body("fiscal.replace"));
  EXPECT_EQ(call.recorded(source.world.recordRow(), operation), kReplacementSourcesOk);

  POSFiscalRecord changed = source.world.recordRow();
  // The stored row keeps its hash; only the copy handed in disagrees with it.
  changed.recordHash = QString(64, u'C');
  EXPECT_EQ(call.recorded(changed, operation),
            QStringLiteral("PosStateError: Recorded replacement F2 changed"));
  // The operation's own proof stands in the way of one recorded under no archived grant.
  Json body = source.body("fiscal.replace", "replace:0002");
  // The second key keeps this operation apart from the one stored above. Its authorization now
  // names a nonce under which no grant was archived, so the lookup of its authority fails although
  // the record is unchanged.
  body["offline_authorization"]["nonce"] = repeated("1f", 32);
  EXPECT_EQ(call.recorded(source.world.recordRow(), source.store(body)),
            QStringLiteral("PosStateError: Original business authority archive is missing"));
}

TEST(LocalFiscalReplacementSources, DesktopStopsAtTheRecordVerification) {
  BusinessSourceWorld source;
  source.world.insertRecord();
  DesktopFiscalChannel channel;
  const std::unique_ptr<SqlLocalFiscalRepository> desktop = source.world.make(channel.options());
  ReplacementSourcesCall call{source, *desktop};
  // Keys, session and record are all valid here, so the earlier checks pass and the platform
  // refusal is the first thing either call can meet.
  EXPECT_EQ(call.current(QStringLiteral("replacement:0001"), QStringLiteral("replace:0001")),
            kReplacementSourcesDesktop);
  EXPECT_EQ(call.recorded(source.world.recordRow(), source.store(source.body("fiscal.replace"))),
            kReplacementSourcesDesktop);
  // The refusal is raised on the calling side: nothing was sent over the channel.
  EXPECT_EQ(channel.received(), 0);
}

}  // namespace
}  // namespace pos::test
