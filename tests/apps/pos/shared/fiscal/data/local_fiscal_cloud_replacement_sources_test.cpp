// The cloud invoice replacement sources against an installed grant and the core double: the
// command's own checks, the current authority, the time window of the claim, the request the
// core receives, the proof of an issued replacement under its operation's grant, and the
// desktop build stopping at its first core call.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>

#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cloud_replacement_sources.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_business_source_world.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/replacement_source_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_refunds.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// What `repositoryOutcome` yields when the call ran through without an exception. The refusals
// below carry the exception type and its message, so a case pins both, and rewording a message in
// the repository breaks the cases that compare against it.
const QString kCloudOk = QStringLiteral("ok");
const QString kCloudInvalidCommand =
    QStringLiteral("PosStateError: Independent cloud replacement command is invalid");
const QString kCloudAuthorityDiffers =
    QStringLiteral("PosStateError: Current cloud replacement authority differs");
const QString kCloudTimeDiffers =
    QStringLiteral("PosStateError: Cloud replacement operation time differs");
const QString kCloudOutside =
    QStringLiteral("PosStateError: Cloud replacement requires its current business transaction");
const QString kCloudHistoricalDiffers =
    QStringLiteral("PosStateError: Historical cloud replacement issuance authority differs");
const QString kCloudStaffChanged =
    QStringLiteral("PosStateError: Current fiscal employee or session changed");

// The grant's confirmation instant; the world's trusted time is 5 s later.
constexpr qint64 kCloudConfirmed = 1735689600000;
// A ULID. `cloudSourceClaim` and `CloudSourceCall` both take it from here, because the claim must
// name the same number as the command for the valid call to pass.
const char* const kCloudClaimNo = "01JAQZ00000000000000CXAMP1";
// Shared like the claim number: the claim's `command_key` and the call's key have to be equal, or
// the command no longer matches its claim.
const char* const kCloudCommandKey = "cloud-replace:01JAQZ00000000000000CXAMP1";

// Registered as the installation's full identity. A replacement's original document carries just
// the producer's tax identifier and the system id, and the issuer check passes on those two.
Json cloudSourceSystemIdentity() {
  return {{"producer_tax_identifier", "B87654321"},
          {"system_id", "QV"},
          {"system_name", "Quorvane POS"},
          {"version", "1"}};
}

// The F2 of the replacement fixture, issued by this installation's registered issuer.
Json cloudSourceReplacement() {
  // The fixture is changed in one place, its original document's system identity, so that it fits
  // `cloudSourceSystemIdentity`. Issuer name and address go the other way: `CloudSourceWorld`
  // registers the installation under the values the fixture already has.
  Json request = replacementRequestFixture();
  request["original_document"]["system_identity"] = {{"producer_tax_identifier", "B87654321"},
                                                     {"system_id", "QV"}};
  return request;
}

// Keys in the form the cloud request lists them; the grant's key among them.
Json cloudSourceKeys() {
  // The validity, 2024 to 2026, spans the confirmation instant of 2025-01-01T00:00:00Z. The same
  // list is expected twice in a request, as the claim's trusted keys and as those of the current
  // authorization.
  return Json::array({{{"key_id", "fiscal-authorization-1"},
                       {"public_key", "double-public-fiscal-authorization-1"},
                       {"server_origin", "https://api.example.test"},
                       {"environment", "test"},
                       {"not_before_utc", "2024-01-01T00:00:00.000Z"},
                       {"not_after_utc", "2026-01-01T00:00:00.000Z"}}});
}

// The installation of a grant issued under the replacement's issuer, its time 5 s on.
struct CloudSourceWorld {
  // `change` is captured by reference, so the hook is good for the duration of this constructor
  // and must not be kept by the source world beyond it.
  explicit CloudSourceWorld(const TestFunction<void(FiscalTestGrant&)>& change = {})
      : source(businessSourceEveryCapability(), [&change](FiscalRepositoryWorld& w) {
          // Name, address and system identity are those `requireCloudReplacementIssuer` compares
          // with the replacement. With another value here the valid call would stop at the issuer
          // check.
          w.facts.issuerLegalName = "Casa Quorvane SL";
          w.facts.issuerAddressSnapshot = replacementInvoiceFixture()["issuer_address_snapshot"];
          w.facts.systemIdentity = cloudSourceSystemIdentity();
          w.keys = cloudSourceKeys();
          // Applied last, so a test's change overrides the values set above.
          if (change) change(w.facts);
        }) {
    // Follows the registration, which keeps the grant's confirmation at `kCloudConfirmed` and puts
    // the trusted time 5000 ms after it. The time window cases count on exactly this distance.
    world().core->clock().advance(5000);
  }
  FiscalRepositoryWorld& world() { return source.world; }

  BusinessSourceWorld source;
};

// Both bounds are offsets: `qualifiedAfter` counts from the confirmation, `validFor` from the
// qualification. The defaults give a window from 00:00:01 to 00:01:01, with the trusted time of
// 00:00:05 inside it.
Json cloudSourceClaim(const FiscalRepositoryWorld& world, qint64 qualifiedAfter = 1000,
                      qint64 validFor = 60000) {
  // Takes milliseconds, while `FiscalInstant::utc` takes microseconds, hence the factor of 1000.
  // The text is dereferenced unchecked, so the instant must be one that has a request form.
  const auto at = [](qint64 millis) {
    return fiscalRequestInstantText(FiscalInstant::utc(millis * 1000))->toStdString();
  };
  // The fixture's claim on this world's scope, for a document issued on the grant's day.
  Json claim = cloudClaimFixture();
  claim["scope"] = world.scope.toJson();
  claim["claim_no"] = kCloudClaimNo;
  claim["original"]["issued_date"] = "2025-01-01";
  claim["command_key"] = kCloudCommandKey;
  claim["qualified_at_utc"] = at(kCloudConfirmed + qualifiedAfter);
  // Counted from the qualification: 1000 and 2000 end the window 3000 ms after the confirmation,
  // not 2000.
  claim["valid_until_utc"] = at(kCloudConfirmed + qualifiedAfter + validFor);
  return claim;
}

// One call of the current source; every part valid unless a test changes it.
struct CloudSourceCall {
  // Passed beside the claim, not taken from it. A test that changes one side alone provokes a
  // mismatch, and one that wants another refusal has to change both.
  QString claimNo = QString::fromLatin1(kCloudClaimNo);
  QString commandKey = QString::fromLatin1(kCloudCommandKey);
  // Must be 64 hexadecimal digits in lower case; the same length in upper case is refused as an
  // invalid command.
  QString requestFingerprint = QString(64, u'6');
  QString staffNo = QStringLiteral("S001");
  QString documentNo = QStringLiteral("FD-1");
  std::optional<Json> claim;  // none: the world's claim
  Json replacement = cloudSourceReplacement();
  // Equal to the trusted time, the latest moment an occurrence may have. One millisecond more is
  // refused.
  qint64 occurredAtMillis = kCloudConfirmed + 5000;
  bool localOccurrence = false;              // the same moment, but not made as UTC
  std::optional<FiscalVerifiedGrant> grant;  // none: the installed grant
  bool inTransaction = true;
  // Stays at -1 when the verification throws, because it is set after the await.
  qint64 elapsedAfter = -1;  // the authority's elapsed time once the call returned
};

// Takes pointers because a coroutine's frame copies its parameters: the objects behind them belong
// to `cloudSourceOutcome`, which waits for the task before they go out of scope. A null
// `transaction` stands for a call outside any transaction.
QCoro::Task<FiscalCloudInvoiceReplacementSource> cloudSourceInside(
    SqlLocalFiscalRepository* repository, FiscalRepositoryWorld* world, CloudSourceCall* call,
    LocalBusinessAuthority* authority, PosTransaction* transaction) {
  auto verifying = repository->cloudReplacementSources().verifyCloudInvoiceReplacementSource(
      world->scope, *authority, call->claimNo, QStringLiteral("{\"claim\":\"signed\"}"),
      call->claim.value_or(cloudSourceClaim(*world)), call->documentNo, call->replacement,
      call->requestFingerprint, call->commandKey, call->staffNo, transaction);
  FiscalCloudInvoiceReplacementSource source = co_await verifying;
  // The authority is passed by reference and its elapsed time is moved on by the verification. It
  // is a local of the caller, so the value is copied out here for the test to read.
  call->elapsedAfter = authority->elapsedMillis;
  co_return source;
}

// Builds the authority from `call`, runs the verification inside a database transaction, or
// without one if the call says so, and turns the result into text. Another repository on the same
// world may be passed; by default it is the world's own.
QString cloudSourceOutcome(FiscalRepositoryWorld& world, CloudSourceCall& call,
                           SqlLocalFiscalRepository* repository = nullptr) {
  SqlLocalFiscalRepository& used = repository ? *repository : world.repository();
  LocalBusinessAuthority authority{
      .grant = call.grant.value_or(world.grant()),
      .occurredAt = call.localOccurrence ? FiscalInstant::local(call.occurredAtMillis * 1000)
                                         : FiscalInstant::utc(call.occurredAtMillis * 1000),
      .issueTime = {},
      .catalog = std::nullopt,
      .elapsedMillis = 1000};
  return repositoryOutcome([&] {
    // Skips the database transaction altogether and hands on a null pointer, which the source has
    // to refuse by itself.
    if (!call.inTransaction) {
      awaitTask(cloudSourceInside(&used, &world, &call, &authority, nullptr));
      return;
    }
    // The inner lambda is not a coroutine: it passes addresses on to `cloudSourceInside` and
    // returns that task. Its captures refer to locals of this function, which `awaitTask` below
    // keeps alive until the transaction has ended.
    std::function<QCoro::Task<FiscalCloudInvoiceReplacementSource>(PosTransaction&)> body =
        [&](PosTransaction& joined) {
          return cloudSourceInside(&used, &world, &call, &authority, &joined);
        };
    awaitTask(world.database->transaction(nullptr, std::move(body)));
  });
}

// Makes a verified grant from changed facts without installing it, so a call can present an
// authority that differs from the stored grant in a chosen field.
FiscalVerifiedGrant cloudSourceGrantOf(FiscalTestGrant facts) {
  return fiscalDoubleGrantOf(QString::fromStdString(fiscalTestGrantEnvelope(facts)));
}

// Reads the latest request from the core double's call list. At least one such call must have been
// made, as `back()` of an empty list is undefined; the tests assert a successful verification
// first.
Json cloudSourceSent(FiscalRepositoryWorld& world) {
  return readFiscalJson(world.core->callsOf(FiscalCoreOp::verifyCloudInvoiceReplacementSource)
                            .back()
                            .arguments.at(0)
                            .get<std::string>());
}

// The double's own answer to the last request, with the current authorization's fingerprint
// replaced.
QString cloudSourceAnswerNaming(const Json& sent, const std::string& fingerprint) {
  // The request is taken apart and given to the double again, so the answer is complete and fits
  // in every other field. A refusal can then come from the fingerprint alone, not from a malformed
  // answer.
  const FiscalCloudInvoiceReplacementSnapshot resent(
      fiscalText(sent.at("envelope").get<std::string>()), sent.at("trusted_keys"),
      sent.at("expected"), sent.at("replacement"), sent.at("current_authorization"),
      fiscalText(sent.at("now_utc").get<std::string>()));
  Json answer = readFiscalJson(fiscalDoubleCloudReplacementSource(resent, {}));
  answer["current_authorization_fingerprint"] = fingerprint;
  return fiscalCanonicalJson(answer, 16777216);
}

// Each case breaks one part of the command. Apart from the message, a refused case must leave the
// number of `verifyOfflineGrant` calls as it was, which shows that the check came before the
// stored grant was verified.
TEST(LocalFiscalCloudReplacementSources, TheCommandIsCheckedBeforeTheInstallation) {
  CloudSourceWorld cloud;
  struct Case {
    const char* name;
    TestFunction<void(CloudSourceCall&)> change;
    QString expected;
  };
  // Builds a key of exactly `bytes` UTF-8 bytes. For 160 it is the 6 bytes of the prefix and 77
  // two-byte letters, 83 UTF-16 units; for 161 a final `k` is added, 84 units. A limit that
  // counted units would therefore accept both.
  const auto keyOf = [](qsizetype bytes) {
    // Two-byte letters, so bytes and UTF-16 units differ.
    QString key = QStringLiteral("cloud:");
    while (key.toUtf8().size() + 2 <= bytes) key += QChar(0x00E9);
    while (key.toUtf8().size() < bytes) key += u'k';
    return key;
  };
  // Sets the key in the command and in the claim alike. With the command's key changed alone, a
  // refusal could also mean that the two differ, and the accepted key of 160 bytes would fail.
  const auto withKey = [&cloud](const QString& key) {
    return [&cloud, key](CloudSourceCall& c) {
      c.commandKey = key;
      Json claim = cloudSourceClaim(cloud.world());
      claim["command_key"] = fiscalUtf8(key);
      c.claim = claim;
    };
  };
  // The claim number cases follow the ULID form: its alphabet has no I, L, O or U, and 26
  // characters of 5 bits hold 130 bits for a value of 128, so the first is at most 7. They change
  // the command and leave the claim as it is, yet expect the invalid command message: the form is
  // checked before the comparison with the claim.
  const std::vector<Case> cases = {
      {"the saved command", {}, kCloudOk},
      {"a command key of 160 bytes", withKey(keyOf(160)), kCloudOk},
      {"a command key of 161 bytes", withKey(keyOf(161)), kCloudInvalidCommand},
      {"an empty command key", withKey(QString()), kCloudInvalidCommand},
      {"a leading space", withKey(QStringLiteral(" cloud:1")), kCloudInvalidCommand},
      {"a trailing space", withKey(QStringLiteral("cloud:1 ")), kCloudInvalidCommand},
      {"a trailing byte order mark", withKey(QStringLiteral("cloud:1\uFEFF")),
       kCloudInvalidCommand},
      {"a claim number starting with 8",
       [](CloudSourceCall& c) { c.claimNo = QStringLiteral("81JAQZ00000000000000CXAMP1"); },
       kCloudInvalidCommand},
      {"a claim number with I",
       [](CloudSourceCall& c) { c.claimNo = QStringLiteral("01JAQZ00000000000000CXAIP1"); },
       kCloudInvalidCommand},
      {"a claim number with L",
       [](CloudSourceCall& c) { c.claimNo = QStringLiteral("01JAQZ00000000000000CXALP1"); },
       kCloudInvalidCommand},
      {"a claim number with O",
       [](CloudSourceCall& c) { c.claimNo = QStringLiteral("01JAQZ00000000000000CXAOP1"); },
       kCloudInvalidCommand},
      {"a claim number with U",
       [](CloudSourceCall& c) { c.claimNo = QStringLiteral("01JAQZ00000000000000CXAUP1"); },
       kCloudInvalidCommand},
      {"an upper-case request fingerprint",
       [](CloudSourceCall& c) { c.requestFingerprint = QString(64, u'A'); }, kCloudInvalidCommand},
      {"an original document number with a space",
       [](CloudSourceCall& c) { c.documentNo = QStringLiteral("FD 1"); },
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"a claim of another staff member",
       [&cloud](CloudSourceCall& c) {
         // Here the command stays valid and the claim changes, so the form checks pass and the
         // comparison of the two is what refuses.
         Json claim = cloudSourceClaim(cloud.world());
         claim["staff_no"] = "S002";
         c.claim = claim;
       },
       QStringLiteral("PosStateError: Cloud replacement differs from its saved command")},
      {"a claim of another original",
       [](CloudSourceCall& c) { c.documentNo = QStringLiteral("FD-2"); },
       QStringLiteral("PosStateError: Cloud replacement differs from its saved command")},
      {"a claim of another scope",
       [&cloud](CloudSourceCall& c) {
         Json claim = cloudSourceClaim(cloud.world());
         claim["scope"]["terminal_no"] = "T2";
         c.claim = claim;
       },
       QStringLiteral("PosStateError: Cloud replacement differs from its saved command")},
      {"a replacement beyond its budget",
       [](CloudSourceCall& c) {
         // The description alone has 262144 bytes; its quotes and the rest of the replacement come
         // on top.
         c.replacement["original_invoice"]["lines"][0]["description"] = std::string(262144, 'd');
       },
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh call for each case, as `change` alters it in place. The world is shared, so grant
    // verifications add up and are compared with the count taken just before the call.
    CloudSourceCall call;
    if (c.change) c.change(call);
    const size_t grants = cloud.world().core->callsOf(FiscalCoreOp::verifyOfflineGrant).size();
    EXPECT_EQ(cloudSourceOutcome(cloud.world(), call), c.expected);
    if (c.expected != kCloudOk) {
      // Checked for refusals alone: an accepted command goes on to the installed grant and may
      // verify it.
      EXPECT_EQ(cloud.world().core->callsOf(FiscalCoreOp::verifyOfflineGrant).size(), grants);
    }
  }
}

// Both halves expect the same message, one for a missing transaction and one for a session check
// that says no. Calls and clock readings are compared with counts taken after the set-up, since
// the set-up uses the core and the clock too.
TEST(LocalFiscalCloudReplacementSources, OutsideItsTransactionNothingIsRead) {
  CloudSourceWorld cloud;
  CloudSourceCall call;
  call.inTransaction = false;
  const size_t calls = cloud.world().core->calls().size();
  const int reads = cloud.world().core->clock().reads();
  EXPECT_EQ(cloudSourceOutcome(cloud.world(), call), kCloudOutside);
  EXPECT_EQ(cloud.world().core->calls().size(), calls);
  EXPECT_EQ(cloud.world().core->clock().reads(), reads);

  // Inside, but the session check refuses.
  CloudSourceCall inside;
  // Replaced after the first half, because it stays in force for the world. From here on just the
  // core calls are compared, not the clock readings.
  cloud.world().authority = [] { return false; };
  EXPECT_EQ(cloudSourceOutcome(cloud.world(), inside), kCloudOutside);
  EXPECT_EQ(cloud.world().core->calls().size(), calls);
}

// Looks at the request field by field. The objects are compared as canonical text, so the order of
// their keys plays no part.
TEST(LocalFiscalCloudReplacementSources, TheCoreVerifiesTheClaimWithTheCurrentAuthority) {
  CloudSourceWorld cloud;
  CloudSourceCall call;
  // An assertion that ends the test, because `cloudSourceSent` needs a request to read.
  ASSERT_EQ(cloudSourceOutcome(cloud.world(), call), kCloudOk);
  const Json sent = cloudSourceSent(cloud.world());
  EXPECT_EQ(sent.at("protocol"), "cloud_invoice_replacements_v1");
  // The trusted time, 5 s after the confirmation. It equals the default occurrence, so this value
  // alone does not tell the two apart.
  EXPECT_EQ(sent.at("now_utc"), "2025-01-01T00:00:05.000Z");
  EXPECT_EQ(sent.at("envelope"), "{\"claim\":\"signed\"}");
  EXPECT_EQ(fiscalCanonicalJson(sent.at("trusted_keys")), fiscalCanonicalJson(cloudSourceKeys()));
  const Json& current = sent.at("current_authorization");
  // The request carries the grant's envelope as a string, so the stored envelope is brought into
  // canonical form before the two are compared.
  EXPECT_EQ(current.at("envelope").get<std::string>(),
            fiscalCanonicalJsonUtf8(readFiscalJson(cloud.world().envelope())));
  EXPECT_EQ(fiscalCanonicalJson(current.at("trusted_keys")),
            fiscalCanonicalJson(cloudSourceKeys()));
  EXPECT_EQ(
      fiscalCanonicalJson(current.at("expected")),
      fiscalCanonicalJson(FiscalGrantExpectation(cloud.world().scope, QStringLiteral("S001"),
                                                 QString::fromStdString(kRepositoryNonce), 1, 1000)
                              .toJson()));
  EXPECT_EQ(fiscalCanonicalJson(sent.at("expected")),
            fiscalCanonicalJson(cloudSourceClaim(cloud.world())));
  // The authority's elapsed time moved on to the last reading.
  EXPECT_EQ(call.elapsedAfter, cloud.world().core->clock().now().elapsedMillis);

  // The core's own answer, naming another authorization.
  cloud.world().core->script(
      FiscalCoreOp::verifyCloudInvoiceReplacementSource,
      FiscalCoreScript::canned(cloudSourceAnswerNaming(sent, std::string(64, 'b'))));
  // Repeats the first call unchanged, so the answer made from the first request still fits it
  // except for the authorization's fingerprint.
  CloudSourceCall again;
  EXPECT_EQ(cloudSourceOutcome(cloud.world(), again),
            QStringLiteral("PosStateError: Cloud replacement authority changed during validation"));
}

// Covers the two bounds of the occurrence, the end of the claim, and the second look at the clock
// once the core has answered.
TEST(LocalFiscalCloudReplacementSources, TheOccurrenceLiesInsideTheClaimWindow) {
  CloudSourceWorld cloud;
  struct Case {
    const char* name;
    qint64 occurredAfter;  // after the confirmation
    qint64 validFor;       // after the qualification, 1 s after the confirmation
    QString expected;
  };
  // Offsets in ms from the confirmation. The qualification at 1000 and the trusted time at 5000
  // both belong to the window, so 999 and 5001 fail, the latter although the claim runs to 61000.
  // The end does not belong: 1000 + 2000 = 3000 is refused. An occurrence at 2999 passes that
  // check, but the trusted time of 5000 is already past 3000, which gives the other message.
  const Case cases[] = {
      {"at the qualification", 1000, 60000, kCloudOk},
      {"at the trusted time", 5000, 60000, kCloudOk},
      {"before the qualification", 999, 60000, kCloudTimeDiffers},
      {"after the trusted time", 5001, 60000, kCloudTimeDiffers},
      {"at the claim's end", 3000, 2000, kCloudTimeDiffers},
      // Inside the window at the occurrence, past its end when the clock is read again.
      {"the window closing during validation", 2999, 2000,
       QStringLiteral("PosStateError: Cloud replacement source expired during validation")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudSourceCall call;
    call.occurredAtMillis = kCloudConfirmed + c.occurredAfter;
    call.claim = cloudSourceClaim(cloud.world(), 1000, c.validFor);
    EXPECT_EQ(cloudSourceOutcome(cloud.world(), call), c.expected);
  }
  // The same moment passes above when it is made as UTC, so what is refused here is the kind of
  // instant, not its value.
  CloudSourceCall local;
  local.localOccurrence = true;
  EXPECT_EQ(cloudSourceOutcome(cloud.world(), local), kCloudTimeDiffers);
}

// The first blocks each spoil one thing in a world of their own: the stored grant, the
// installation, the staff member or the issuer. The cases after them leave the installation alone
// and present a different grant in the authority.
TEST(LocalFiscalCloudReplacementSources, TheCurrentAuthorityIsTheInstalledGrant) {
  {
    SCOPED_TRACE("a stored grant that cannot issue");
    // The change goes into the installed grant, and the call presents that same grant. The two
    // agree, so the refusal comes from the missing `issue` capability and not from a difference.
    CloudSourceWorld cloud([](FiscalTestGrant& f) { f.capabilities = {"cancel"}; });
    CloudSourceCall call;
    EXPECT_EQ(cloudSourceOutcome(cloud.world(), call), kCloudAuthorityDiffers);
  }
  {
    SCOPED_TRACE("a suspended installation");
    CloudSourceWorld cloud;
    // Done after the registration, on the stored row; the grant itself remains as it was.
    cloud.world().sql(QStringLiteral("UPDATE pos_fiscal_installations SET suspended = 1"));
    CloudSourceCall call;
    EXPECT_EQ(cloudSourceOutcome(cloud.world(), call), kCloudAuthorityDiffers);
  }
  {
    // The stored grant is proven for whoever is signed in while it is verified: here S001,
    // while the command and the checks around that verification are S002's.
    SCOPED_TRACE("a stored grant of another staff member");
    CloudSourceWorld cloud;
    // Counts the readings of the signed-in staff member: the second to the fourth return S001, the
    // others S002. These positions are tied to how often the verification asks, so a reading added
    // or removed there shifts them and this block must be adjusted.
    int reads = 0;
    cloud.world().staffReader = [&reads] {
      ++reads;
      return reads >= 2 && reads <= 4 ? QStringLiteral("S001") : QStringLiteral("S002");
    };
    CloudSourceCall call;
    call.staffNo = QStringLiteral("S002");
    // The claim has to name S002 as well, or the call would already fail as differing from its
    // saved command.
    Json claim = cloudSourceClaim(cloud.world());
    claim["staff_no"] = "S002";
    call.claim = claim;
    EXPECT_EQ(cloudSourceOutcome(cloud.world(), call), kCloudAuthorityDiffers);
  }
  {
    SCOPED_TRACE("a replacement of another issuer");
    CloudSourceWorld cloud;
    CloudSourceCall call;
    call.replacement["original_document"]["system_identity"]["system_id"] = "QX";
    EXPECT_EQ(cloudSourceOutcome(cloud.world(), call),
              QStringLiteral("PosStateError: Cloud original issuer differs from current "
                             "registration"));
  }
  CloudSourceWorld cloud;
  struct Case {
    const char* name;
    TestFunction<void(FiscalTestGrant&)> change;
    QString expected;
  };
  // Capabilities and the server's sequence with its record hash may differ between the presented
  // and the stored grant. The credential revision, the declaration version and the authorization's
  // fingerprint may not.
  const std::vector<Case> cases = {
      {"other capabilities",
       [](FiscalTestGrant& f) {
         f.capabilities = {"issue", "cancel"};
       },
       kCloudOk},
      {"another server sequence",
       [](FiscalTestGrant& f) {
         f.authorization.serverSequence = 4;
         f.serverRecordHash = std::string(64, 'A');
       },
       kCloudOk},
      {"another credential revision", [](FiscalTestGrant& f) { f.credentialRevision = 2; },
       kCloudAuthorityDiffers},
      {"another declaration version", [](FiscalTestGrant& f) { f.declarationVersion = "2"; },
       kCloudAuthorityDiffers},
      {"another authorization",
       [](FiscalTestGrant& f) { f.authorization.fingerprint.assign(64, 'b'); },
       kCloudAuthorityDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that the installed facts stay as they are and one case's change does not carry
    // over to the next.
    FiscalTestGrant facts = cloud.world().facts;
    c.change(facts);
    const FiscalVerifiedGrant other = cloudSourceGrantOf(facts);
    // The comparison is tested directly and then through a whole call, which shows that the source
    // acts on its result.
    EXPECT_EQ(RepositoryAccess::sameCloudReplacementAuthority(cloud.world().grant(), other),
              c.expected == kCloudOk);
    CloudSourceCall call;
    call.grant = other;
    EXPECT_EQ(cloudSourceOutcome(cloud.world(), call), c.expected);
  }
}

// Calls the issuer check directly, without a claim, a transaction or the core.
TEST(LocalFiscalCloudReplacementSources, TheIssuerIsTheRegisteredOne) {
  CloudSourceWorld cloud;
  const FiscalVerifiedGrant grant = cloud.world().grant();
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    bool passes;
  };
  // A missing address, system identity or invoice must give the same message as a wrong one, not
  // an error from reading the JSON. The order of the address keys must not count, so the same two
  // fields are also given in another order.
  const std::vector<Case> cases = {
      {"the registered issuer", {}, true},
      {"another tax identifier",
       [](Json& r) { r["original_document"]["issuer_tax_identifier_snapshot"] = "B00000000"; },
       false},
      {"another legal name",
       [](Json& r) { r["original_document"]["issuer_legal_name_snapshot"] = "Otra SL"; }, false},
      {"another address",
       [](Json& r) { r["original_invoice"]["issuer_address_snapshot"]["city"] = "Cádiz"; }, false},
      {"the address in another key order",
       [](Json& r) {
         r["original_invoice"]["issuer_address_snapshot"] = {{"city", "Sevilla"},
                                                             {"address_line1", "Plaza Nueva 2"}};
       },
       true},
      {"no address", [](Json& r) { r["original_invoice"].erase("issuer_address_snapshot"); },
       false},
      {"another producer",
       [](Json& r) {
         r["original_document"]["system_identity"]["producer_tax_identifier"] = "B11111111";
       },
       false},
      {"no system identity", [](Json& r) { r["original_document"].erase("system_identity"); },
       false},
      {"no original invoice", [](Json& r) { r.erase("original_invoice"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json replacement = cloudSourceReplacement();
    if (c.change) c.change(replacement);
    EXPECT_EQ(repositoryOutcome(
                  [&] { RepositoryAccess::requireCloudReplacementIssuer(replacement, grant); }),
              c.passes ? kCloudOk
                       : QStringLiteral("PosStateError: Cloud original issuer differs from "
                                        "current registration"));
  }
}

// The staff member is checked again after the core has answered, so a result obtained for one
// employee is not handed to the next.
TEST(LocalFiscalCloudReplacementSources, AnEmployeeChangeDuringTheCoreCallFails) {
  CloudSourceWorld cloud;
  // The answer takes 200 ms and the staff member changes after 50 ms, while the call is waiting.
  // If the steps before the core call took longer than the 50 ms, the change would be seen too
  // early.
  cloud.world().core->script(FiscalCoreOp::verifyCloudInvoiceReplacementSource,
                             FiscalCoreScript::generated().after(200ms));
  QTimer::singleShot(
      50, [&cloud] { cloud.world().staffReader = [] { return QStringLiteral("S002"); }; });
  CloudSourceCall call;
  EXPECT_EQ(cloudSourceOutcome(cloud.world(), call), kCloudStaffChanged);
  // One call must have been made. Without this, a refusal before the core was asked would look the
  // same.
  EXPECT_EQ(cloud.world().core->callsOf(FiscalCoreOp::verifyCloudInvoiceReplacementSource).size(),
            1u);
}

// An issued replacement: its "fiscal.replace" operation at the grant's confirmation instant and
// its F3, both under the installed grant.
struct CloudRecordedCase {
  CloudSourceWorld cloud;
  // As stored, for `prove` to pass on and for tests to copy and change.
  POSBusinessOperation operation;

  // The default is written with an offset of one hour and equals 2025-01-01T00:00:00Z, the
  // confirmation instant.
  explicit CloudRecordedCase(
      const QString& issuedAt = QStringLiteral("2025-01-01T01:00:00.000+01:00")) {
    // Stored before the F3, whose source fact reference is this operation's key.
    operation = cloud.source.store(cloud.source.body("fiscal.replace", "replace:0001"));
    RepositoryRecord f3;
    f3.operationKey = QStringLiteral("replacement:0001");
    // The link between the two rows. The F3 has an operation key of its own, `replacement:0001`,
    // while the business operation is `replace:0001`.
    f3.sourceFactReference = operation.operationKey;
    f3.invoiceIssuedAt = issuedAt;
    // The snapshot carries the offline authorization of the installed grant together with its
    // fingerprint, which places the F3 under the same grant as the operation.
    f3.snapshotJson = fiscalCanonicalJson(
        Json{{"operation", "issue"},
             {"document",
              {{"document_type", "invoice"},
               {"issuer_tax_identifier_snapshot", "B12345678"},
               {"issuer_legal_name_snapshot", "Casa Quorvane SL"},
               {"sif_mode_snapshot", "verifactu"},
               {"system_identity", cloudSourceSystemIdentity()}}},
             {"offline_authorization", cloud.source.offlineAuthorization()},
             {"offline_authorization_fingerprint", cloud.world().facts.authorization.fingerprint}},
        262144);
    cloud.world().insertRecord(f3);
  }
  // Checks the stored F3 and operation unless a test passes changed copies, which are not written
  // back to the database. No transaction is involved, unlike in `cloudSourceOutcome`.
  QString prove(std::optional<POSFiscalRecord> record = std::nullopt,
                std::optional<POSBusinessOperation> row = std::nullopt,
                SqlLocalFiscalRepository* repository = nullptr) {
    SqlLocalFiscalRepository& used = repository ? *repository : cloud.world().repository();
    const POSFiscalRecord f3 =
        record.value_or(cloud.world().recordRow(QStringLiteral("replacement:0001")));
    return repositoryOutcome([&] {
      // The claim qualifies at offset 0, because the F3 was issued at the confirmation itself. The
      // default of 1000 would place the qualification one second after the issue.
      awaitTask(used.cloudReplacementSources().verifyRecordedCloudInvoiceReplacementSource(
          cloud.world().scope, QStringLiteral("{\"claim\":\"signed\"}"),
          cloudSourceClaim(cloud.world(), 0, 60000), cloudSourceReplacement(),
          row.value_or(operation), f3));
    });
  }
};

TEST(LocalFiscalCloudReplacementSources, RecordedSourceUnderItsOperationGrant) {
  CloudRecordedCase recorded;
  ASSERT_EQ(recorded.prove(), kCloudOk);
  const Json sent = cloudSourceSent(recorded.cloud.world());
  // Verified at the instant the F3 was issued, under the grant the operation names.
  EXPECT_EQ(sent.at("now_utc"), "2025-01-01T00:00:00.000Z");
  // Compared with the authorization the source world gives its operations, the one also written
  // into the F3's snapshot.
  EXPECT_EQ(sent.at("current_authorization").at("envelope"),
            recorded.cloud.source.offlineAuthorization().at("envelope"));

  // A copy of the stored row with other XML. The refusal shows that the record passed in is held
  // against the database and not taken at its word.
  POSFiscalRecord changed = recorded.cloud.world().recordRow(QStringLiteral("replacement:0001"));
  changed.recordXml = QStringLiteral("<Other/>");
  EXPECT_EQ(recorded.prove(changed),
            QStringLiteral("PosStateError: Historical cloud replacement original changed"));

  recorded.cloud.world().core->script(
      FiscalCoreOp::verifyCloudInvoiceReplacementSource,
      FiscalCoreScript::canned(cloudSourceAnswerNaming(sent, std::string(64, 'b'))));
  EXPECT_EQ(recorded.prove(),
            QStringLiteral("PosStateError: Historical cloud replacement proof differs"));

  // A copy with another type: a payment is not the operation that a replacement belongs to,
  // although everything else in the row is right.
  POSBusinessOperation other = recorded.operation;
  other.operationType = QStringLiteral("payment.cash");
  EXPECT_EQ(recorded.prove(std::nullopt, other),
            QStringLiteral("PosStateError: Historical cloud source requires its sole fiscal core"));
  // Taken afresh from the recorded operation, so that the scope key is the one wrong value and the
  // earlier change of type is gone.
  other = recorded.operation;
  other.scopeKey = QString(64, u'0');
  EXPECT_EQ(recorded.prove(std::nullopt, other),
            QStringLiteral("PosStateError: Historical cloud source requires its sole fiscal core"));

  // Comes last, because the world's authority stays refused from here on.
  recorded.cloud.world().authority = [] { return false; };
  EXPECT_EQ(
      recorded.prove(),
      QStringLiteral("PosStateError: Historical cloud replacement requires a current reader"));
}

// One millisecond after the operation is still inside the claim's window of 60000 ms, so what
// fails is the match with the operation's own instant. The empty call list shows that the core is
// not asked about it.
TEST(LocalFiscalCloudReplacementSources, RecordedSourceIssuedOneMillisecondLaterDiffers) {
  CloudRecordedCase recorded(QStringLiteral("2025-01-01T01:00:00.001+01:00"));
  EXPECT_EQ(recorded.prove(), kCloudHistoricalDiffers);
  EXPECT_TRUE(recorded.cloud.world()
                  .core->callsOf(FiscalCoreOp::verifyCloudInvoiceReplacementSource)
                  .empty());
}

TEST(LocalFiscalCloudReplacementSources, RecordedSourceOfAnotherOperationDiffers) {
  CloudRecordedCase recorded;
  // A valid, stored operation of the right type, differing in its key. The F3 still names
  // `replace:0001`, and that link is what refuses it.
  const POSBusinessOperation second =
      recorded.cloud.source.store(recorded.cloud.source.body("fiscal.replace", "replace:0002"));
  EXPECT_EQ(recorded.prove(std::nullopt, second),
            QStringLiteral("PosStateError: Historical cloud replacement original changed"));
}

// The world is registered through the core double, and a second repository with the desktop
// options then works on its data. It can thus get as far as its first verification.
TEST(LocalFiscalCloudReplacementSources, DesktopStopsAtItsFirstCoreCall) {
  CloudRecordedCase recorded;
  DesktopFiscalChannel channel;
  const std::unique_ptr<SqlLocalFiscalRepository> desktop =
      recorded.cloud.world().make(channel.options());
  CloudSourceCall call;
  EXPECT_EQ(cloudSourceOutcome(recorded.cloud.world(), call, desktop.get()),
            QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                           "native core of Android."));
  // The invalid command gives the same refusal as with the core double: the checks of the command
  // need no core and come before the unsupported error.
  CloudSourceCall invalid;
  invalid.claimNo = QStringLiteral("81JAQZ00000000000000CXAMP1");
  EXPECT_EQ(cloudSourceOutcome(recorded.cloud.world(), invalid, desktop.get()),
            kCloudInvalidCommand);
  // The recorded path stops with a message of its own, as it begins with the original grant and
  // not with the installed one.
  EXPECT_EQ(recorded.prove(std::nullopt, std::nullopt, desktop.get()),
            QStringLiteral("PosUnsupportedError: Original fiscal verification requires Android."));
  // Covers all three calls above: none of them sent anything through the channel.
  EXPECT_EQ(channel.received(), 0);
}

}  // namespace
}  // namespace pos::test
