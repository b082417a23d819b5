// The service's documents of a change of issuer, decoded strictly, and the owner's handoff.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_identity_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// The hand-written canonical texts below spell this origin out again, so a change here has to be
// made there too.
const QString kOrigin = QStringLiteral("https://api.example.com");
// Raised for the form of a registration: its keys, types, status, sequence range, size, origin and
// generation. Keeping it apart from the next error lets a table show which check refused a
// document.
const QString kInvalidScope =
    QStringLiteral("PosFormatError: Invalid current registered fiscal scope");
// Raised once the form has passed, when the merchant, restaurant or installation number is not a
// ULID.
const QString kBusinessIdentity =
    QStringLiteral("PosFormatError: Invalid registered fiscal business identity");
// Raised for the form of the context, while the next error is for a well-formed context that
// contradicts itself, by a digest that does not match or a date that does not exist.
const QString kInvalidContext =
    QStringLiteral("PosFormatError: Invalid fiscal issuer transition context");
const QString kInconsistentContext =
    QStringLiteral("PosFormatError: Inconsistent fiscal issuer transition context");
// Raised when the context's source registration is valid in itself but is not the active or
// suspended registration of the scope the caller holds.
const QString kDifferentSource =
    QStringLiteral("PosFormatError: Different original fiscal installation");
const QString kAccepted = QStringLiteral("no error");

// JSON strings are std::string and the fiscal values are QString, so values cross over here as
// UTF-8.
std::string formUtf8(const QString& text) { return text.toStdString(); }

// The installation before the change of issuer. It serves both as the scope inside the documents
// and as the caller's own scope that they are checked against, so an edit to a document alone
// makes the two differ.
LocalFiscalScope sourceScope() {
  return LocalFiscalScope(kOrigin, kMerchantNo, kRestaurantNo, QStringLiteral("T-1"),
                          kSourceGeneration, kSourceInstallationNo, QStringLiteral("B12345678"),
                          QStringLiteral("test"));
}

Json registeredDocument() {
  return Json{
      {"scope", sourceScope().toJson()}, {"status", "active"}, {"last_record_sequence", 42}};
}

// The transition context without its digest, as canonical text written out by hand.
QString undigestedContextText() {
  // Canonical here means no spaces and the keys of each object in alphabetical order. The literals
  // are joined before arg() runs, so a "%" and "1" split over two lines still form %1. Passing all
  // seven values in one arg() call replaces them in a single pass, in the order of their numbers.
  return QStringLiteral(
             "{\"confirmed_at_utc\":\"2025-03-01T10:00:00.000Z\",\"confirmed_transition_no\":\"%"
             "1\","
             "\"protocol\":\"spain_android_issuer_transition_v1\",\"source_issuer_period_no\":\"%"
             "2\","
             "\"source_registration\":{\"last_record_sequence\":42,\"scope\":{\"environment\":"
             "\"test\",\"installation_generation\":\"%3\",\"installation_no\":\"%4\","
             "\"issuer_tax_identifier\":\"B12345678\",\"merchant_no\":\"%5\",\"restaurant_no\":"
             "\"%6\",\"server_origin\":\"https://api.example.com\",\"terminal_no\":\"T-1\"},"
             "\"status\":\"active\"},\"target_issuer_period_no\":\"%7\","
             "\"target_issuer_tax_identifier\":\"C87654321\"}")
      .arg(kTransitionNo, kSourcePeriodNo, kSourceGeneration, kSourceInstallationNo, kMerchantNo,
           kRestaurantNo, kTargetPeriodNo);
}

// The digest is taken over the text without context_sha256, since a document cannot contain a
// digest of itself.
QString contextDigest() { return fiscalSha256Hex(formUtf8(undigestedContextText())); }

// The digest is added after the other members, not in its alphabetical place, so the accepted
// context has to reorder the keys to give its canonical text.
Json contextDocument() {
  Json document = readFiscalJson(undigestedContextText());
  document["context_sha256"] = formUtf8(contextDigest());
  return document;
}

// The later tests start from this context. If the fixture itself were refused, the error would be
// thrown outside raised() and fail each of them at this call.
AndroidIssuerTransitionContext acceptedContext() {
  return AndroidIssuerTransitionContext::fromResponse(contextDocument(), sourceScope());
}

// The registration after the change: a new generation, installation number and issuer, with the
// origin, merchant, restaurant, terminal and environment of the source kept.
Json boundDocument() {
  LocalFiscalScope bound(kOrigin, kMerchantNo, kRestaurantNo, QStringLiteral("T-1"),
                         kIssuerGeneration, kNewInstallationNo, QStringLiteral("C87654321"),
                         QStringLiteral("test"));
  // The link ties this registration to one prepared change by repeating the source installation,
  // the target period and the transition number of the context. The sequence starts again at 0.
  return Json{{"scope", bound.toJson()},
              {"status", "active"},
              {"last_record_sequence", 0},
              {"issuer_transition",
               {{"protocol", "spain_android_issuer_registration_target_v1"},
                {"source_installation_no", formUtf8(kSourceInstallationNo)},
                {"target_issuer_period_no", formUtf8(kTargetPeriodNo)},
                {"confirmed_transition_no", formUtf8(kTransitionNo)}}}};
}

// The caller passes the generation it asked for and the origin of the service it asked, and the
// document must agree with both. The cases change one thing each from a registration that is
// accepted.
TEST(RegisteredFiscalScope, AcceptsTheServiceRegistrationOfTheGeneration) {
  const RegisteredFiscalScope accepted =
      RegisteredFiscalScope::fromResponse(registeredDocument(), kSourceGeneration, kOrigin);
  EXPECT_EQ(accepted.scope(), sourceScope());
  EXPECT_EQ(accepted.status(), QStringLiteral("active"));
  EXPECT_EQ(accepted.lastRecordSequence(), 42);

  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    QString origin;
    QString outcome;
  };
  // Gives an edit that sets one member of the scope. It is called after this lambda has returned,
  // so key and value are captured by copy; the key is only a pointer, which works because string
  // literals are passed.
  const auto scoped = [](const char* key, Json value) {
    return [key, value](Json& d) { d["scope"][key] = value; };
  };
  // A trailing slash is forgiven in the origin the caller passes but not in the one the document
  // states. The sequence must be a JSON integer from 0 to 2^53 - 1, so 42.0 and "42" fail like -1
  // does. Of the numbers, only the terminal's may be something other than a ULID: "T1" passes,
  // while "T 1" is refused for its space by the scope itself.
  const Case cases[] = {
      {"the service origin with a slash", [](Json&) {}, kOrigin + u'/', kAccepted},
      {"the service origin with a path", [](Json&) {}, kOrigin + QStringLiteral("/v2"),
       kInvalidScope},
      {"an http service", [](Json&) {}, QStringLiteral("http://api.example.com"), kInvalidScope},
      {"the scope origin with a slash", scoped("server_origin", "https://api.example.com/"),
       kOrigin, kInvalidScope},
      {"another service", scoped("server_origin", "https://pos.example.com"), kOrigin,
       kInvalidScope},
      {"a fourth key", [](Json& d) { d["extra"] = 1; }, kOrigin, kInvalidScope},
      {"no status", [](Json& d) { d.erase("status"); }, kOrigin, kInvalidScope},
      {"retired", [](Json& d) { d["status"] = "retired"; }, kOrigin, kAccepted},
      {"suspended", [](Json& d) { d["status"] = "suspended"; }, kOrigin, kAccepted},
      {"status in capitals", [](Json& d) { d["status"] = "Active"; }, kOrigin, kInvalidScope},
      {"sequence 2^53 - 1", [](Json& d) { d["last_record_sequence"] = 9007199254740991LL; },
       kOrigin, kAccepted},
      {"sequence 2^53", [](Json& d) { d["last_record_sequence"] = 9007199254740992LL; }, kOrigin,
       kInvalidScope},
      {"sequence -1", [](Json& d) { d["last_record_sequence"] = -1; }, kOrigin, kInvalidScope},
      {"sequence 42.0", [](Json& d) { d["last_record_sequence"] = 42.0; }, kOrigin, kInvalidScope},
      {"sequence as text", [](Json& d) { d["last_record_sequence"] = "42"; }, kOrigin,
       kInvalidScope},
      {"a ninth scope key", scoped("extra", "x"), kOrigin, kInvalidScope},
      {"a scope number", scoped("terminal_no", 1), kOrigin, kInvalidScope},
      {"another generation", scoped("installation_generation", formUtf8(ulidEnding("Z9"))), kOrigin,
       kInvalidScope},
      {"staging", scoped("environment", "staging"), kOrigin, kInvalidScope},
      {"merchant M-1", scoped("merchant_no", "M-1"), kOrigin, kBusinessIdentity},
      {"a restaurant no ULID", scoped("restaurant_no", "R1"), kOrigin, kBusinessIdentity},
      {"an installation no ULID", scoped("installation_no", "I1"), kOrigin, kBusinessIdentity},
      {"a terminal no ULID", scoped("terminal_no", "T1"), kOrigin, kAccepted},
      {"a lower-case tax identifier", scoped("issuer_tax_identifier", "b12345678"), kOrigin,
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
      {"a terminal with a space", scoped("terminal_no", "T 1"), kOrigin,
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"not an object", [](Json& d) { d = Json::array(); }, kOrigin, kInvalidScope},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document for each case keeps one edit from leaking into the next.
    Json document = registeredDocument();
    c.edit(document);
    EXPECT_EQ(
        raised([&] { RegisteredFiscalScope::fromResponse(document, kSourceGeneration, c.origin); }),
        c.outcome);
  }
  // The generation is matched with its case: the same letters in lower case are refused.
  EXPECT_EQ(raised([&] {
              RegisteredFiscalScope::fromResponse(registeredDocument(), kSourceGeneration.toLower(),
                                                  kOrigin);
            }),
            kInvalidScope);
}

// The bound is on the compact text as received: a document of 4096 bytes gets as far as its
// business numbers.
TEST(RegisteredFiscalScope, AllowsADocumentOfUpTo4096Bytes) {
  // Measures the document with an empty merchant number, then fills the rest with 'M', which takes
  // one byte each and needs no escaping, so the size comes out exact. The size asked for must be
  // at least the empty document's, or the unsigned subtraction would wrap round.
  const auto sized = [](size_t bytes) {
    Json document = registeredDocument();
    document["scope"]["merchant_no"] = "";
    const size_t base = document.dump().size();
    document["scope"]["merchant_no"] = std::string(bytes - base, 'M');
    EXPECT_EQ(document.dump().size(), bytes);
    return document;
  };
  // Both documents have the same bad merchant number and differ by one byte. At 4096 the number is
  // what gets refused; at 4097 the general error shows that the size is checked first.
  EXPECT_EQ(
      raised([&] { RegisteredFiscalScope::fromResponse(sized(4096), kSourceGeneration, kOrigin); }),
      kBusinessIdentity);
  EXPECT_EQ(
      raised([&] { RegisteredFiscalScope::fromResponse(sized(4097), kSourceGeneration, kOrigin); }),
      kInvalidScope);
}

// The accepted context must give back exactly the text that was digested, with the digest added,
// because later code can only check the digest again from that same text.
TEST(AndroidIssuerTransitionContext, KeepsTheAcceptedDocumentCanonically) {
  const AndroidIssuerTransitionContext context = acceptedContext();
  QString canonical = undigestedContextText();
  // Alphabetical order puts context_sha256 after confirmed_transition_no and right before
  // protocol. The search finds the outer protocol key, the only one in this text.
  canonical.insert(canonical.indexOf(QStringLiteral("\"protocol\"")),
                   QStringLiteral("\"context_sha256\":\"%1\",").arg(contextDigest()));
  EXPECT_EQ(context.canonicalJson(), canonical);
  EXPECT_EQ(fiscalCanonicalJson(context.toJson()), canonical);
  EXPECT_EQ(context.toJson(), readFiscalJson(canonical));
  EXPECT_EQ(context.sourceRegistration().scope(), sourceScope());
  EXPECT_EQ(context.sourceRegistration().lastRecordSequence(), 42);
  EXPECT_EQ(context.targetIssuerPeriodNo(), kTargetPeriodNo);
  EXPECT_EQ(context.targetIssuerTaxIdentifier(), QStringLiteral("C87654321"));
  EXPECT_EQ(context.confirmedTransitionNo(), kTransitionNo);
  EXPECT_EQ(context.contextSha256(), contextDigest());
}

// Each case breaks one rule, and the outcome tells how far the document got: its form, its
// consistency, the source registration inside it, or the match with the caller's scope.
TEST(AndroidIssuerTransitionContext, RefusesEveryOtherDocument) {
  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    bool redigest;  // the edit is made before the digest is taken
    QString outcome;
  };
  // Edits the scope inside the source registration, two levels down, again with key and value
  // captured by copy.
  const auto source = [](const char* key, Json value) {
    return [key, value](Json& d) { d["source_registration"]["scope"][key] = value; };
  };
  // 30 February has the right form and fails only as a date, so it is inconsistent and not
  // invalid. The 16384-character pad is also an extra key in the registration, yet the context's
  // error is expected, so the context is refused before its source is read. A retired source is
  // refused here although a registration on its own may be retired; a suspended one is accepted.
  const Case cases[] = {
      {"a numeric UTC offset",
       [](Json& d) { d["confirmed_at_utc"] = "2025-03-01T10:00:00.000+00:00"; }, true,
       kInvalidContext},
      {"no zone", [](Json& d) { d["confirmed_at_utc"] = "2025-03-01T10:00:00"; }, true,
       kInvalidContext},
      {"a Z after no date", [](Json& d) { d["confirmed_at_utc"] = "2025-02-30T10:00:00Z"; }, true,
       kInconsistentContext},
      {"a wrong digest", [](Json& d) { d["context_sha256"] = std::string(64, '0'); }, false,
       kInconsistentContext},
      {"a field changed after the digest",
       [](Json& d) { d["target_issuer_tax_identifier"] = "D87654321"; }, false,
       kInconsistentContext},
      {"a digest in capitals",
       [](Json& d) { d["context_sha256"] = formUtf8(contextDigest().toUpper()); }, false,
       kInvalidContext},
      {"equal period numbers",
       [](Json& d) { d["source_issuer_period_no"] = formUtf8(kTargetPeriodNo); }, true,
       kInvalidContext},
      {"another protocol", [](Json& d) { d["protocol"] = "spain_android_issuer_transition_v2"; },
       true, kInvalidContext},
      {"a ninth key", [](Json& d) { d["note"] = "x"; }, true, kInvalidContext},
      {"no transition number", [](Json& d) { d.erase("confirmed_transition_no"); }, true,
       kInvalidContext},
      {"a transition number as a number", [](Json& d) { d["confirmed_transition_no"] = 5; }, true,
       kInvalidContext},
      {"a lower-case tax identifier",
       [](Json& d) { d["target_issuer_tax_identifier"] = "c87654321"; }, true, kInvalidContext},
      {"a source registration as text", [](Json& d) { d["source_registration"] = "{}"; }, true,
       kInvalidContext},
      {"above 16384 bytes",
       [](Json& d) { d["source_registration"]["pad"] = std::string(16384, 'x'); }, true,
       kInvalidContext},
      {"a fraction in the source",
       [](Json& d) { d["source_registration"]["last_record_sequence"] = 1.5; }, false,
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"a source of another generation",
       source("installation_generation", formUtf8(ulidEnding("Z9"))), true, kInvalidScope},
      {"a source merchant M-1", source("merchant_no", "M-1"), true, kBusinessIdentity},
      {"a retired source", [](Json& d) { d["source_registration"]["status"] = "retired"; }, true,
       kDifferentSource},
      {"a suspended source", [](Json& d) { d["source_registration"]["status"] = "suspended"; },
       true, kAccepted},
      {"another source terminal", source("terminal_no", "T-2"), true, kDifferentSource},
      {"another source environment", source("environment", "production"), true, kDifferentSource},
      {"another source number", source("installation_no", formUtf8(ulidEnding("Z8"))), true,
       kDifferentSource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json document = contextDocument();
    // With redigest the digest fits the edited document, so a refusal comes from the edited member
    // and not from a stale digest. The old digest is erased first because the fingerprint must not
    // cover it. The fingerprint is taken outside raised(), so an edit that it refuses itself would
    // throw out of the test; the case with the fraction 1.5 leaves redigest off.
    if (c.redigest) {
      document.erase("context_sha256");
      c.edit(document);
      document["context_sha256"] = formUtf8(fiscalSnapshotFingerprint(document));
    } else {
      // The digest stays as it was, or is itself what the edit changes.
      c.edit(document);
    }
    EXPECT_EQ(
        raised([&] { AndroidIssuerTransitionContext::fromResponse(document, sourceScope()); }),
        c.outcome);
  }
}

// The fingerprint is the SHA-256 of the canonical text, so it is stable only as long as that text
// is. A change in key order or spacing would give the same registration another fingerprint.
TEST(BoundAndroidIssuerRegistration, IsKeptCanonicallyAndFingerprintedStably) {
  const AndroidIssuerTransitionContext context = acceptedContext();
  const BoundAndroidIssuerRegistration bound =
      BoundAndroidIssuerRegistration::fromResponse(boundDocument(), kIssuerGeneration, context);
  // boundDocument() lists scope first and issuer_transition last; the canonical text sorts them,
  // at the top and inside the link. Unlike the context, this document carries no digest of its
  // own.
  const QString canonical =
      QStringLiteral(
          "{\"issuer_transition\":{\"confirmed_transition_no\":\"%1\",\"protocol\":"
          "\"spain_android_issuer_registration_target_v1\",\"source_installation_no\":\"%2\","
          "\"target_issuer_period_no\":\"%3\"},\"last_record_sequence\":0,\"scope\":{"
          "\"environment\":\"test\",\"installation_generation\":\"%4\",\"installation_no\":"
          "\"%5\",\"issuer_tax_identifier\":\"C87654321\",\"merchant_no\":\"%6\","
          "\"restaurant_no\":\"%7\",\"server_origin\":\"https://api.example.com\","
          "\"terminal_no\":\"T-1\"},\"status\":\"active\"}")
          .arg(kTransitionNo, kSourceInstallationNo, kTargetPeriodNo, kIssuerGeneration,
               kNewInstallationNo, kMerchantNo, kRestaurantNo);
  EXPECT_EQ(bound.canonicalJson(), canonical);
  EXPECT_EQ(fiscalCanonicalJson(bound.toJson()), canonical);
  EXPECT_EQ(bound.fingerprint(), fiscalSha256Hex(formUtf8(canonical)));
  EXPECT_EQ(bound.registeredScope().scope().installationNo(), kNewInstallationNo);
  EXPECT_EQ(bound.registeredScope().status(), QStringLiteral("active"));

  // Stored as its text and read back, it is the same registration.
  const BoundAndroidIssuerRegistration reloaded = BoundAndroidIssuerRegistration::fromResponse(
      readFiscalJson(bound.canonicalJson()), kIssuerGeneration, context);
  // This time the input had its keys already sorted, so the equal fingerprints also show that the
  // order in which members arrive does not count.
  EXPECT_EQ(reloaded.canonicalJson(), canonical);
  EXPECT_EQ(reloaded.fingerprint(), bound.fingerprint());
}

// A registration can be valid and still belong to some other change. It must keep the source's
// place, carry the new issuer, generation and number, and name the same transition as the context.
TEST(BoundAndroidIssuerRegistration, AnswersOnlyThePreparedChange) {
  const AndroidIssuerTransitionContext context = acceptedContext();
  struct Case {
    const char* name;
    TestFunction<void(Json&)> edit;
    // The generation the caller asks for, separate from the one in the document. The case of the
    // source generation sets both alike, so the registration passes its own check and is refused
    // only for reusing the generation being replaced.
    QString generation;
    QString outcome;
  };
  const auto scoped = [](const char* key, Json value) {
    return [key, value](Json& d) { d["scope"][key] = value; };
  };
  // Edits one member of the link to the transition and leaves the scope alone.
  const auto linked = [](const char* key, Json value) {
    return [key, value](Json& d) { d["issuer_transition"][key] = value; };
  };
  const QString g = kIssuerGeneration;
  // Two refusals come from the registration's own checks, the unasked generation and the merchant
  // M-1, and keep those errors. The others are mismatches with the context, including a missing
  // link or a key too many. The status does not decide here: retired and suspended are both
  // accepted.
  const Case cases[] = {
      {"retired", [](Json& d) { d["status"] = "retired"; }, g, kAccepted},
      {"suspended", [](Json& d) { d["status"] = "suspended"; }, g, kAccepted},
      {"the source installation number", scoped("installation_no", formUtf8(kSourceInstallationNo)),
       g, kIdentityRecovery},
      {"the source generation", scoped("installation_generation", formUtf8(kSourceGeneration)),
       kSourceGeneration, kIdentityRecovery},
      {"another issuer", scoped("issuer_tax_identifier", "D87654321"), g, kIdentityRecovery},
      {"the source issuer", scoped("issuer_tax_identifier", "B12345678"), g, kIdentityRecovery},
      {"another terminal", scoped("terminal_no", "T-2"), g, kIdentityRecovery},
      {"another merchant", scoped("merchant_no", formUtf8(ulidEnding("Z7"))), g, kIdentityRecovery},
      {"another environment", scoped("environment", "production"), g, kIdentityRecovery},
      {"another source number", linked("source_installation_no", formUtf8(kNewInstallationNo)), g,
       kIdentityRecovery},
      {"another period", linked("target_issuer_period_no", formUtf8(kSourcePeriodNo)), g,
       kIdentityRecovery},
      {"another transition", linked("confirmed_transition_no", formUtf8(ulidEnding("Z6"))), g,
       kIdentityRecovery},
      {"another protocol", linked("protocol", "spain_android_issuer_registration_handoff_v1"), g,
       kIdentityRecovery},
      {"a fifth link key", linked("extra", "x"), g, kIdentityRecovery},
      {"no link", [](Json& d) { d.erase("issuer_transition"); }, g, kIdentityRecovery},
      {"a fifth key", [](Json& d) { d["extra"] = 1; }, g, kIdentityRecovery},
      {"another generation asked", [](Json&) {}, ulidEnding("Z5"), kInvalidScope},
      {"a merchant M-1", scoped("merchant_no", "M-1"), g, kBusinessIdentity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The document is new for each case, while the context is shared, as no edit touches it.
    Json document = boundDocument();
    c.edit(document);
    EXPECT_EQ(identityOutcome([&] {
                BoundAndroidIssuerRegistration::fromResponse(document, c.generation, context);
              }),
              c.outcome);
  }
}

// The target joins the pairing's key, the root generation and the identifiers of the accepted
// context, so that the later steps can name the change without the whole document.
TEST(NativeFiscalIssuerTarget, IsMadeFromThePairingAndTheTransition) {
  const AndroidIssuerTransitionContext context = acceptedContext();
  const FiscalPairingContext pairing(kOrigin, 7, 3);
  const NativeFiscalIssuerTarget target =
      NativeFiscalIssuerTarget::fromContext(pairing, kRootGeneration, context);
  EXPECT_EQ(target.contextKey(), pairing.key());
  EXPECT_EQ(target.rootGeneration(), kRootGeneration);
  EXPECT_EQ(target.sourceGeneration(), kSourceGeneration);
  EXPECT_EQ(target.sourceInstallationNo(), kSourceInstallationNo);
  EXPECT_EQ(target.targetIssuerPeriodNo(), kTargetPeriodNo);
  EXPECT_EQ(target.confirmedTransitionNo(), kTransitionNo);
  EXPECT_EQ(target.contextSha256(), contextDigest());

  // The numbers 7 and 3 are the same as before; only the origin differs from the one in the
  // context's source scope, and that is enough to refuse the pairing.
  EXPECT_EQ(identityOutcome([&] {
              NativeFiscalIssuerTarget::fromContext(
                  FiscalPairingContext(QStringLiteral("https://pos.example.com"), 7, 3),
                  kRootGeneration, context);
            }),
            kIdentityRecovery);
  // The root generation must also be in its exact case.
  EXPECT_EQ(identityOutcome([&] {
              NativeFiscalIssuerTarget::fromContext(pairing, kRootGeneration.toLower(), context);
            }),
            kIdentityRecovery);

  // The handoff has its own fixed member order, protocol first, not the alphabetical one of the
  // canonical texts, so it is compared as text. The two protocol names differ: the outer one names
  // the handoff, the inner one is the link the service must return in the bound registration,
  // where the outer name is refused. The root generation and the context digest of the target are
  // not handed over.
  EXPECT_EQ(fiscalOwnerRegistrationHandoff(QStringLiteral("test"), kIssuerGeneration, target),
            QStringLiteral("{\"protocol\":\"spain_android_issuer_registration_handoff_v1\","
                           "\"environment\":\"test\",\"installation_generation\":\"%1\","
                           "\"issuer_transition\":{\"protocol\":"
                           "\"spain_android_issuer_registration_target_v1\","
                           "\"source_installation_no\":\"%2\",\"target_issuer_period_no\":\"%3\","
                           "\"confirmed_transition_no\":\"%4\"}}")
                .arg(kIssuerGeneration, kSourceInstallationNo, kTargetPeriodNo, kTransitionNo));
}

}  // namespace
}  // namespace pos::test
