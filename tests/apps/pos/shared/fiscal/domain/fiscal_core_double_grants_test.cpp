// The fiscal core double's grants: test envelopes verified against the trusted keys and the
// expectation the terminal built its request from, catalogues echoed, cash recovery grants.
#include "tests/support/fiscal/fiscal_core_double_grants.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_grant_test_support.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {
namespace {

// Checks how the core double verifies offline grants, catalogues and cash recovery grants. A test
// sets facts, wraps them in an envelope and passes that with trusted keys and an expectation; the
// double answers or refuses, and the terminal's own types decode the answer. Catalogue
// verification runs a grant verification inside it, so scripts for both operations act on one
// call. Recovery grants differ: the key is checked during verification, but the match with the
// request is a separate call for the caller. This text is the refusal shared by an untrusted key
// and an unmet expectation.
const QString kGrantsRejected = QStringLiteral("PosStateError: Offline fiscal grant rejected");

TEST(FiscalCoreDoubleGrants, AVerifiedGrantCarriesTheFactsTheTestSet) {
  // Starts from the worked facts, which already match workedExpectation(), and changes only
  // members that the expectation does not compare. The grant therefore still verifies, and the
  // values set here must come out of the decoded grant.
  FiscalTestGrant facts = workedGrantFacts();
  facts.authorization.serverSequence = 7;
  // Upper case on purpose for the check below: the hash must come back with its letters as they
  // were written.
  facts.serverRecordHash = std::string(64, 'A');
  facts.capabilities = {"issue", "cancel"};
  facts.businessCapabilities = Json::array({"order.discount", "order.gift"});
  facts.issuerAddressSnapshot = Json{{"city", "Madrid"}};
  facts.cashTipPolicy = Json{{"max_tip_minor", 500}};
  facts.cashierPricingPolicy = Json{{"gift", {{"max_gift_amount_minor", 900}}}};
  facts.offlineProtocols = FiscalOfflineProtocolSupport::withPrepaymentRounding().toJson();
  facts.credentialPath = "platform_delegate";
  facts.credentialRevision = 4;
  facts.declarationVersion = "2.1";

  FiscalCoreDouble core;
  const FiscalVerifiedGrant grant =
      awaitTask(core.verifyOfflineGrant(envelopeText(facts), workedKeys(), workedExpectation()));
  EXPECT_TRUE(grant.registration().scope() == workedScope());
  EXPECT_EQ(grant.registration().issueTimezone(), QStringLiteral("Europe/Madrid"));
  EXPECT_EQ(grant.registration().issuerAddressSnapshot(), (Json{{"city", "Madrid"}}));
  EXPECT_EQ(grant.registration().seriesByDocumentType().value(QStringLiteral("F2")),
            QStringLiteral("B"));
  const LocalFiscalAuthorization& authorization = grant.authorization();
  // Instants are given in microseconds since 1970: 1735689600 s is 2025-01-01T00:00:00Z, and the
  // end of validity lies 86400 s later, exactly one day.
  EXPECT_EQ(authorization.confirmedAt(), FiscalInstant::utc(1735689600000000));
  EXPECT_EQ(authorization.validUntil(), FiscalInstant::utc(1735776000000000));
  // The boot count and the elapsed time must equal those in the expectation; the table of refusals
  // below shows that a difference of one in either is enough to be rejected.
  EXPECT_EQ(authorization.bootCount(), 3);
  EXPECT_EQ(authorization.elapsedMillis(), 1500);
  EXPECT_EQ(authorization.serverSequence(), 7);
  EXPECT_EQ(grant.staffNo(), QStringLiteral("S001"));
  EXPECT_EQ(grant.nonce(), QString::fromStdString(kWorkedNonce));
  // Capabilities arrive as a list and are held as a set, so their order does not matter in this
  // comparison.
  EXPECT_EQ(grant.capabilities(),
            (QSet<QString>{QStringLiteral("issue"), QStringLiteral("cancel")}));
  EXPECT_EQ(grant.businessCapabilities(),
            (QSet<QString>{QStringLiteral("order.discount"), QStringLiteral("order.gift")}));
  // The policies and the protocol support are optional in a grant. Dereferencing them is valid
  // here only because the facts above set them.
  EXPECT_EQ((*grant.cashTipPolicy())["max_tip_minor"], 500);
  EXPECT_EQ(grant.cashierPricingPolicy()->toJson()["gift"]["max_gift_amount_minor"], 900);
  EXPECT_EQ(*grant.offlineProtocols(), FiscalOfflineProtocolSupport::withPrepaymentRounding());
  EXPECT_EQ(grant.serverRecordHash(), QString(64, u'A'));
  EXPECT_EQ(grant.credentialPath(), QStringLiteral("platform_delegate"));
  EXPECT_EQ(grant.credentialRevision(), 4);
  EXPECT_EQ(grant.declarationVersion(), QStringLiteral("2.1"));
  // No catalogue was committed into these facts, so the grant has no commitment; the catalogue
  // test below adds one before it builds its envelope.
  EXPECT_FALSE(grant.catalogCommitment());
  // The expectation rebuilt from the grant is the one it answered.
  EXPECT_EQ(FiscalGrantExpectation::fromGrant(grant).toJson(), workedExpectation().toJson());

  // The call is recorded with the expectation as the terminal wrote it.
  ASSERT_EQ(core.calls().size(), 1u);
  // The arguments are recorded in call order: envelope, keys, expectation.
  EXPECT_EQ(core.calls()[0].arguments[2], workedExpectation().toJson());
}

TEST(FiscalCoreDoubleGrants, RefusesWhatTheKeysOrTheExpectationDoNotVouchFor) {
  const LocalFiscalScope otherScope(
      QStringLiteral("https://api.example.test"), QStringLiteral("M1"), QStringLiteral("R1"),
      QStringLiteral("T2"), QStringLiteral("G1"), QStringLiteral("I1"), QStringLiteral("B12345678"),
      QStringLiteral("test"));
  const QString nonce = QString::fromStdString(kWorkedNonce);
  FiscalTestGrant badCapabilities = workedGrantFacts();
  // The envelope itself verifies with this value. The error comes from decoding the capabilities,
  // which is why the case expects a format error and not the shared rejection text.
  badCapabilities.businessCapabilities = Json::array({"order.steal"});
  // The entries all name the key id that the first case accepts, so the refusal comes from the
  // terminal's check of the key list and not from an unknown key.
  Json nineKeys = Json::array();
  for (int i = 0; i < 9; ++i) nineKeys.push_back(Json{{"key_id", "fiscal-authorization-1"}});
  // The name labels a failing case in the trace. The expected text is what raised() returns: the
  // error's type and message, or "no error" when the call succeeds.
  struct Case {
    const char* name;
    QString envelope;
    Json keys;
    FiscalGrantExpectation expectation;
    QString expected;
  };
  const QString envelope = envelopeText(workedGrantFacts());
  // The rejected cases change one argument of the accepted first case and keep the rest, so a
  // refusal can be put down to that argument. The elapsed time differs by a single unit, 1499
  // against 1500, to show that the match is exact and has no tolerance.
  const Case cases[] = {
      {"the expected grant", envelope, workedKeys(), workedExpectation(),
       QStringLiteral("no error")},
      {"its key among others", envelope, fiscalTestTrustedKeys({"old", "fiscal-authorization-1"}),
       workedExpectation(), QStringLiteral("no error")},
      {"a key not trusted", envelope, fiscalTestTrustedKeys({"other"}), workedExpectation(),
       kGrantsRejected},
      {"another scope", envelope, workedKeys(),
       FiscalGrantExpectation(otherScope, QStringLiteral("S001"), nonce, 3, 1500), kGrantsRejected},
      {"another staff member", envelope, workedKeys(),
       FiscalGrantExpectation(workedScope(), QStringLiteral("S002"), nonce, 3, 1500),
       kGrantsRejected},
      {"another nonce", envelope, workedKeys(),
       FiscalGrantExpectation(workedScope(), QStringLiteral("S001"), QString(64, u'f'), 3, 1500),
       kGrantsRejected},
      {"another boot", envelope, workedKeys(),
       FiscalGrantExpectation(workedScope(), QStringLiteral("S001"), nonce, 4, 1500),
       kGrantsRejected},
      {"another elapsed time", envelope, workedKeys(),
       FiscalGrantExpectation(workedScope(), QStringLiteral("S001"), nonce, 3, 1499),
       kGrantsRejected},
      // The terminal's request comes first, as it would for the native core.
      {"nine keys", envelope, nineKeys, workedExpectation(),
       QStringLiteral(
           "PosStateError: Fiscal grant or independent trust configuration unavailable")},
      {"business capabilities the terminal does not know", envelopeText(badCapabilities),
       workedKeys(), workedExpectation(),
       QStringLiteral("PosFormatError: Invalid signed offline business authority")},
      {"no test envelope", QStringLiteral(R"({"signed":true})"), workedKeys(), workedExpectation(),
       QStringLiteral(
           "PosStateError: Fiscal core double: the envelope is not a test grant envelope")},
  };
  FiscalCoreDouble core;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        raised([&] { awaitTask(core.verifyOfflineGrant(c.envelope, c.keys, c.expectation)); }),
        c.expected);
  }

  // The refusal is the test's to script, and a canned envelope is taken without checks.
  core.grantRefusal = {FiscalFailureKind::format, QStringLiteral("Signature invalid")};
  // The untrusted key only provokes a refusal; grantRefusal then decides its kind and message, and
  // the format kind shows as the PosFormatError prefix.
  EXPECT_EQ(raised([&] {
              awaitTask(core.verifyOfflineGrant(envelope, fiscalTestTrustedKeys({"other"}),
                                                workedExpectation()));
            }),
            QStringLiteral("PosFormatError: Signature invalid"));
  // grantRefusal is still set and the next call passes an unusable envelope and no keys, yet it
  // succeeds: the canned answer replaces the double's own checks, and the staff number is read
  // from the canned envelope.
  core.script(FiscalCoreOp::verifyOfflineGrant, FiscalCoreScript::canned(envelope));
  EXPECT_EQ(awaitTask(core.verifyOfflineGrant(QStringLiteral("ignored"), Json::array(),
                                              workedExpectation()))
                .staffNo(),
            QStringLiteral("S001"));
}

TEST(FiscalCoreDoubleGrants, CataloguesAreEchoedThroughTheSharedRoutine) {
  FiscalTestGrant facts = workedGrantFacts();
  const FiscalCatalogContext context(QStringLiteral("takeaway"), QStringLiteral("es"));
  // Committing also writes the commitment into the facts, so it has to come before
  // envelopeText(facts). An envelope built earlier would not vouch for this catalogue.
  const std::string catalogue = commitFiscalTestCatalog(
      facts, context.toJson(), Json{{"currency", "EUR"}, {"items", Json::array()}});
  const QString envelope = envelopeText(facts);
  FiscalCoreDouble core;
  const auto verify = [&] {
    return awaitTask(core.verifyOfflineCatalog(QString::fromStdString(catalogue), envelope,
                                               workedKeys(), workedExpectation(), context));
  };

  const FiscalVerifiedCatalog verified = verify();
  EXPECT_EQ(verified.catalogJson(), QString::fromStdString(catalogue));
  EXPECT_EQ(verified.grant().staffNo(), QStringLiteral("S001"));
  EXPECT_EQ(verified.data()["currency"], "EUR");
  // One catalogue verification records two calls, its own first and then that of the grant
  // verification it makes.
  ASSERT_EQ(core.calls().size(), 2u);
  EXPECT_EQ(core.calls()[0].op, FiscalCoreOp::verifyOfflineCatalog);
  EXPECT_EQ(core.calls()[1].op, FiscalCoreOp::verifyOfflineGrant);

  // One byte changed, the length kept: refused before the catalogue is read.
  core.catalogEchoChange = [](std::string bytes) {
    // Changes the last byte but one whatever it is: a closing bracket becomes a brace, and
    // anything else becomes a closing bracket. The length stays the same, so only a comparison of
    // the bytes can notice.
    bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == ']' ? '}' : ']';
    return bytes;
  };
  EXPECT_EQ(raised([&] { verify(); }),
            QStringLiteral("PosFormatError: Native fiscal menu must preserve original bytes"));
  // Restores the plain echo; otherwise the next cases would meet altered bytes as well.
  core.catalogEchoChange = nullptr;

  // The core's verdict on the catalogue, and a grant it refuses before any catalogue request.
  core.script(FiscalCoreOp::verifyOfflineCatalog,
              FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("menu signature")));
  EXPECT_EQ(raised([&] { verify(); }), QStringLiteral("PosStateError: menu signature"));
  core.script(FiscalCoreOp::verifyOfflineGrant,
              FiscalCoreScript::fail(FiscalFailureKind::state, QStringLiteral("grant signature")));
  // This answer is no catalogue at all. The grant's refusal must win before the text is ever
  // decoded.
  core.script(FiscalCoreOp::verifyOfflineCatalog, FiscalCoreScript::canned(QStringLiteral("x")));
  EXPECT_EQ(raised([&] { verify(); }), QStringLiteral("PosStateError: grant signature"));
  // The catalogue script was used up although the grant failed. Were it still waiting, it would
  // answer the next catalogue call below.
  EXPECT_EQ(core.pendingScripts(FiscalCoreOp::verifyOfflineCatalog), 0);

  // A committed catalogue whose grant commits to other bytes.
  FiscalTestGrant otherCommitment = workedGrantFacts();
  // Only the commitment written into the facts is wanted, so the returned text is dropped. It has
  // no items member and therefore differs from the catalogue sent below.
  commitFiscalTestCatalog(otherCommitment, context.toJson(), Json{{"currency", "EUR"}});
  EXPECT_EQ(raised([&] {
              awaitTask(core.verifyOfflineCatalog(QString::fromStdString(catalogue),
                                                  envelopeText(otherCommitment), workedKeys(),
                                                  workedExpectation(), context));
            }),
            QStringLiteral("PosFormatError: Original fiscal menu response mismatch"));
}

TEST(FiscalCoreDoubleGrants, CashRecoveryGrantsNeedATrustedKeyAndTheirCallerChecksTheRequest) {
  // Built for the same scope, staff number, nonce, boot count 3 and elapsed time 1500 as the
  // worked expectation, so that requireExpected() accepts it further down.
  FiscalTestCashRecoveryGrant facts =
      fiscalTestCashRecoveryGrantFor(workedScope().toJson(), "S001", kWorkedNonce, 3, 1500);
  const QString envelope = QString::fromStdString(fiscalTestCashRecoveryEnvelope(facts));
  const Json keys = fiscalTestTrustedKeys({"cash-recovery-1"});
  FiscalCoreDouble core;
  const CashDeliveryRecoveryGrant grant =
      awaitTask(core.verifyCashDeliveryRecoveryGrant(envelope, keys, workedExpectation()));
  EXPECT_EQ(grant.authorizationNo(), QStringLiteral("01JAQZ000000000000000RCVR1"));
  EXPECT_EQ(grant.fingerprint(), QString(64, u'b'));
  EXPECT_EQ(grant.confirmedAtUtc(), FiscalInstant::utc(1735689600000000));
  // The recovery grant is valid for 1735693200 - 1735689600 = 3600 s, one hour from its
  // confirmation.
  EXPECT_EQ(grant.validUntilUtc(), FiscalInstant::utc(1735693200000000));
  EXPECT_EQ(raised([&] { grant.requireExpected(workedExpectation()); }),
            QStringLiteral("no error"));

  EXPECT_EQ(
      raised([&] {
        // This key id is accepted for offline grants, but the recovery envelope is signed under
        // another one, and trust in the first does not extend to it.
        awaitTask(core.verifyCashDeliveryRecoveryGrant(
            envelope, fiscalTestTrustedKeys({"fiscal-authorization-1"}), workedExpectation()));
      }),
      kGrantsRejected);
  // A grant envelope is no recovery envelope.
  EXPECT_TRUE(raised([&] {
                // Only the prefix is compared: it shows that the double itself refused, and leaves
                // the rest of the wording free to change.
                awaitTask(core.verifyCashDeliveryRecoveryGrant(envelopeText(workedGrantFacts()),
                                                               keys, workedExpectation()));
              }).startsWith(QStringLiteral("PosStateError: Fiscal core double: ")));

  // With 1600 against the expected 1500 the grant still verifies, and only requireExpected()
  // refuses it. Code that uses a recovery grant must therefore make that second call itself.
  facts.elapsedMillis = 1600;
  const CashDeliveryRecoveryGrant later = awaitTask(core.verifyCashDeliveryRecoveryGrant(
      QString::fromStdString(fiscalTestCashRecoveryEnvelope(facts)), keys, workedExpectation()));
  EXPECT_EQ(raised([&] { later.requireExpected(workedExpectation()); }),
            QStringLiteral("PosStateError: Current exact cash recovery request changed"));
}

}  // namespace
}  // namespace pos::test
