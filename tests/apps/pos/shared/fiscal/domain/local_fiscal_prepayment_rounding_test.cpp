// The two rounding requests of a fully prepaid order, the core's answers and the payment basis
// the service's receipt states as a digest.
#include <functional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/prepayment_rounding_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test::rounding_test {
namespace {

// Checks the two request snapshots built for rounding a prepaid order, the wrappers that read the
// core's JSON answers, and the digest of the payment basis. A shared set of inputs starts out
// acceptable; each table row alters a fresh copy, builds the requests and compares the error text
// that comes back with the expected one. Later tests rebuild the encoded requests by hand and
// follow an answer from its text to the stored form and to the completion that carries a digest in
// place of the basis.
const QString kFactsSource = QStringLiteral("PosFormatError: Exact rounding facts source required");
const QString kCompletionSource =
    QStringLiteral("PosFormatError: Actual original rounding completion required");
const QString kScope = QStringLiteral("PosStateError: Invalid fiscal installation scope");
const QString kBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
const QString kBase64 = QStringLiteral("PosFormatError: Exact base64 payment basis required");
// Type errors are expected with nothing after the colon, so a row using this can't tell which
// member was at fault; its label has to.
const QString kType = QStringLiteral("PosTypeError: ");

// Takes the restaurant, terminal, installation and tax fields from originalScope() and varies just
// the origin, merchant and environment. A scope made here therefore differs from the original in
// nothing else, and a refusal can be pinned on the argument that was changed.
LocalFiscalScope scopeWith(const char* environment, const char* merchant = "M1",
                           const char* origin = "https://api.example.test") {
  const LocalFiscalScope base = originalScope();
  return LocalFiscalScope(QString::fromLatin1(origin), QString::fromLatin1(merchant),
                          base.restaurantNo(), base.terminalNo(), base.installationGeneration(),
                          base.installationNo(), base.issuerTaxIdentifier(),
                          QString::fromLatin1(environment));
}

// The inputs both requests share, changed one at a time by the rows below.
struct RoundingParts {
  QStringList originals = roundingOriginals();
  QString reason = QStringLiteral("other");
  LocalFiscalScope scope = originalScope();
  // Held as JSON and turned into a snapshot only when a request is built, so a row can still edit
  // it.
  Json finalInputs = finalPaidInFullFixture();
  // Of the completion only.
  Json correction = roundingCorrectionRecord();
  // Separate from scope so that the upload and the request can disagree. A row that wants both to
  // move has to set both, and the record's own scope key as well.
  LocalFiscalScope correctionScope = originalScope();
  QString fulfillment = QString::fromLatin1(kRoundingFulfillment);
  // The correction record carries a fingerprint of its own; this is the one handed to the request,
  // and the two have to agree.
  QString requestFingerprint = kRoundingRequestFingerprint;

  // Builds the request anew on each call, so checks made during construction raise inside the
  // caller's raised() lambda.
  FiscalPrepaymentRoundingFactsSnapshot facts() const {
    return FiscalPrepaymentRoundingFactsSnapshot(originals, reason, scope,
                                                 finalSnapshotOf(finalInputs), roundingKeys());
  }
  // Wraps the correction text in an upload first, then passes it with the shared inputs. An error
  // from either step reaches the caller in the same way.
  FiscalPrepaymentRoundedCompletionSnapshot completion() const {
    return FiscalPrepaymentRoundedCompletionSnapshot(
        LocalFiscalOriginalUpload(correctionScope, recordText(correction)), fulfillment, originals,
        reason, requestFingerprint, scope, finalSnapshotOf(finalInputs), roundingKeys());
  }
};

using RoundingChange = TestFunction<void(RoundingParts&)>;

// Appends one advance to the final inputs. With it, two originals are accepted and three are
// refused.
void twoAdvances(RoundingParts& p) { p.finalInputs["advances"].push_back(finalAdvanceFixture()); }

// The size wanted must be at least that of the record with an empty padding member; a smaller one
// would turn the negative difference into a huge unsigned length.
QString originalOfBytes(qsizetype bytes) {
  // A record text padded with a member to the size.
  Json record = issuedRecord();
  // The empty member goes in before measuring so that its key, quotes and comma are already
  // counted. Each 'p' then adds exactly one UTF-8 byte: if the record measures 2144 bytes here, a
  // request for 262144 adds 260000 of them.
  record["padding"] = "";
  const qsizetype base = recordText(record).toUtf8().size();
  record["padding"] = std::string(static_cast<size_t>(bytes - base), 'p');
  return recordText(record);
}

// The limit for one original is 262144 bytes of UTF-8, not characters: 131072 euro signs stay
// below that as a character count, but at three bytes each they come to 393216 and are refused.
TEST(FiscalPrepaymentRoundingRequests, CheckTheCommonInputs) {
  struct Case {
    const char* label;
    RoundingChange change;
    QString facts;       // what the facts request raises
    QString completion;  // and the completion request
  };
  const Case cases[] = {
      {"as the repository builds them", [](RoundingParts&) {}, kFiscalNoError, kFiscalNoError},
      {"a production scope for a test request",
       [](RoundingParts& p) {
         // The upload scope and the record follow the production scope, so the completion is not
         // refused merely because its correction belongs to a different scope.
         p.scope = scopeWith("production");
         p.correctionScope = p.scope;
         p.correction = roundingCorrectionRecord(p.scope);
       },
       kFactsSource, kCompletionSource},
      {"a scope of a plain http origin",
       [](RoundingParts& p) { p.scope = scopeWith("test", "M1", "http://api.example.test"); },
       kScope, kScope},
      {"two advances and three originals",
       [](RoundingParts& p) {
         twoAdvances(p);
         p.originals = roundingOriginals(3);
       },
       kFactsSource, kCompletionSource},
      {"two advances and two originals",
       [](RoundingParts& p) {
         twoAdvances(p);
         p.originals = roundingOriginals(2);
       },
       kFiscalNoError, kFiscalNoError},
      {"no original", [](RoundingParts& p) { p.originals.clear(); }, kFactsSource,
       kCompletionSource},
      {"an empty original", [](RoundingParts& p) { p.originals = {QString()}; }, kFactsSource,
       kCompletionSource},
      {"an original of 262145 bytes",
       [](RoundingParts& p) { p.originals = {originalOfBytes(262145)}; }, kFactsSource,
       kCompletionSource},
      {"an original of 262144 bytes",
       [](RoundingParts& p) { p.originals = {originalOfBytes(262144)}; }, kFiscalNoError,
       kFiscalNoError},
      {"an original of 131072 euro signs, 393216 bytes",
       [](RoundingParts& p) { p.originals = {QString(131072, QChar(0x20AC))}; }, kFactsSource,
       kCompletionSource},
      {"reason price_change", [](RoundingParts& p) { p.reason = QStringLiteral("price_change"); },
       kFactsSource, kCompletionSource},
      {"reason refund_or_price_change",
       [](RoundingParts& p) { p.reason = QStringLiteral("refund_or_price_change"); },
       kFiscalNoError, kFiscalNoError},
      {"two originals of 262144 bytes",
       [](RoundingParts& p) {
         // Each original is at the single limit and two are allowed for two advances, so neither
         // of those checks stops the request. Together they hold 524288 bytes, and the budget for
         // the whole snapshot is what fails.
         twoAdvances(p);
         p.originals = {originalOfBytes(262144), originalOfBytes(262144)};
       },
       kBudget, kBudget},
  };
  for (const Case& c : cases) {
    RoundingParts parts;
    // Runs outside raised(), so a scope with a plain http origin has to be constructible; its
    // error is expected only once a request is built from it.
    c.change(parts);
    EXPECT_EQ(raised([&] { parts.facts(); }), c.facts) << c.label;
    EXPECT_EQ(raised([&] { parts.completion(); }), c.completion) << c.label;
  }
}

// The correction must be tied to this very completion: its operation, fact reference, scope key
// and request fingerprint are each altered alone, and each mismatch gives the same error. Facts
// requests take no correction, so only completion() is tried.
TEST(FiscalPrepaymentRoundedCompletionSnapshot, ChecksTheRectificationRecord) {
  struct Case {
    const char* label;
    RoundingChange change;
    QString expected;
  };
  const Case cases[] = {
      {"a replacement record", [](RoundingParts& p) { p.correction["operation"] = "replace"; },
       kCompletionSource},
      {"a record of another operation",
       [](RoundingParts& p) { p.correction["source_fact_reference"] = "op-complete-2"; },
       kCompletionSource},
      {"a record without its fact reference",
       [](RoundingParts& p) { p.correction.erase("source_fact_reference"); }, kCompletionSource},
      {"a record of another scope key",
       [](RoundingParts& p) { p.correction["scope_key"] = std::string(64, 'f'); },
       kCompletionSource},
      {"an upload of another scope of the same installation",
       [](RoundingParts& p) { p.correctionScope = scopeWith("test", "M2"); }, kCompletionSource},
      {"a record of another request fingerprint",
       [](RoundingParts& p) { p.correction["request_fingerprint"] = std::string(64, 'd'); },
       kCompletionSource},
      {"an upper-case request fingerprint on both",
       [](RoundingParts& p) {
         // Upper-cased first and then copied into the record, so both sides agree and the refusal
         // can only come from the letter case.
         p.requestFingerprint = p.requestFingerprint.toUpper();
         p.correction["request_fingerprint"] = p.requestFingerprint.toStdString();
       },
       kCompletionSource},
      {"a fulfilment reference with a blank, and everything else wrong too",
       [](RoundingParts& p) {
         // Four faults at once, yet the reference error is the one expected. This fixes the order:
         // the fulfilment reference is checked before the originals, the reason and the record.
         p.fulfillment = QStringLiteral("op complete-1");
         p.originals.clear();
         p.reason = QStringLiteral("price_change");
         p.correction["operation"] = "replace";
       },
       kReference},
      {"an empty fulfilment reference", [](RoundingParts& p) { p.fulfillment.clear(); },
       kReference},
  };
  for (const Case& c : cases) {
    RoundingParts parts;
    c.change(parts);
    EXPECT_EQ(raised([&] { parts.completion(); }), c.expected) << c.label;
  }
}

TEST(FiscalPrepaymentRoundingRequests, KeepTheirRequestObjects) {
  const RoundingParts parts;
  const FiscalCashFinalPrepaymentSnapshot final = finalSnapshotOf(parts.finalInputs);
  // Originals travel as JSON strings holding the record text, whereas the final inputs are nested
  // as parsed JSON.
  Json originals = Json::array({fiscalUtf8(parts.originals[0])});

  const FiscalPrepaymentRoundingFactsSnapshot facts = parts.facts();
  Json expected = Json::object();
  expected["version"] = 1;
  expected["input"] = readFiscalJson(final.encoded());
  expected["originals"] = originals;
  expected["trusted_keys"] = roundingKeys();
  expected["scope"] = originalScope().toJson();
  expected["reason_code"] = "other";
  EXPECT_EQ(facts.encoded(), fiscalCanonicalJson(expected, kFiscalPrepaymentRoundingBudget));
  EXPECT_EQ(facts.reasonCode(), QStringLiteral("other"));
  EXPECT_EQ(facts.scope(), originalScope());

  const FiscalPrepaymentRoundedCompletionSnapshot completion = parts.completion();
  // The completion request reuses the facts object, but the reason moves from the top level into
  // evidence, beside the fulfilment reference and the fingerprint.
  expected.erase("reason_code");
  expected["correction"] = fiscalUtf8(recordText(roundingCorrectionRecord()));
  expected["evidence"] = Json{{"fulfillment_reference", kRoundingFulfillment},
                              {"request_fingerprint", std::string(64, 'e')},
                              {"reason_code", "other"}};
  EXPECT_EQ(completion.encoded(), fiscalCanonicalJson(expected, kFiscalPrepaymentRoundingBudget));
  EXPECT_TRUE(readFiscalJson(completion.encoded())["correction"].is_string());
  EXPECT_EQ(completion.correction().operationKey(), QStringLiteral("rounding:0001"));
}

// Strict means one accepted spelling per byte sequence. Seven base64 characters hold 42 bits and
// five bytes need 40, so the last two bits must be zero: '8' is 60, binary 111100, and passes,
// while '9' is 61, binary 111101, and is refused. A lenient reader would give both the same
// digest.
TEST(FiscalPaymentBasis, IsTheDigestOfStrictBase64) {
  struct Case {
    const char* text;
    QString expected;  // the digest, or the error
  };
  const Case cases[] = {
      {"aGVsbG8=",
       QStringLiteral("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824")},
      {"", QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")},
      {"aGVsbG8", kBase64},     // padding missing
      {"aGVsbG9=", kBase64},    // bits past the last byte
      {"aGVs bG8=", kBase64},   // white space
      {"aGVsbG8=\n", kBase64},  // a final line feed
      {"-_-_", kBase64},        // the URL alphabet
      {"aGVsbG8==", kBase64},
      {"\xc3\xa9", kBase64},
  };
  for (const Case& c : cases) {
    QString got;
    const QString error =
        raised([&] { got = fiscalPaymentBasisSha256(QString::fromUtf8(c.text)); });
    // One column serves both outcomes: got counts only when nothing was raised, and otherwise the
    // error text is compared.
    EXPECT_EQ(error == kFiscalNoError ? got : error, c.expected) << c.text;
  }
}

Json roundedAnswer() {
  return {{"version", 1},
          {"completion",
           {{"version", 2},
            {"currency", "EUR"},
            {"source_total_minor", 2210},
            {"source_tax_minor", 301},
            {"applied_minor", 2210},
            {"applied_tax_minor", 301},
            {"payment_basis_snapshot", "aGVsbG8="}}}};
}

TEST(FiscalPrepaymentRoundedCompletion, ReadsTheCompletionAndItsBasis) {
  const QString given = fiscalOrderedJson(roundedAnswer());
  const FiscalPrepaymentRoundedCompletion completion =
      FiscalPrepaymentRoundedCompletion::fromCore(given);
  // Stored and read again byte for byte.
  EXPECT_EQ(FiscalPrepaymentRoundedCompletion::fromCore(completion.encoded()).encoded(),
            completion.encoded());
  EXPECT_EQ(completion.encoded(), fiscalCanonicalJson(roundedAnswer(), 1 << 20));
  EXPECT_EQ(completion.completion()["applied_minor"], 2210);

  // zeroCompletion() swaps the basis for its SHA-256 and leaves the other members as they were; no
  // amount becomes zero, so applied_minor is still 2210.
  Json zero = roundedAnswer()["completion"];
  zero.erase("payment_basis_snapshot");
  zero["payment_basis_sha256"] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  EXPECT_EQ(fiscalCanonicalJson(completion.zeroCompletion()), fiscalCanonicalJson(zero));

  struct Case {
    const char* label;
    FiscalJsonChange change;
    QString expected;
  };
  const Case cases[] = {
      {"no completion", {"/completion", kFiscalJsonRemoved}, kType},
      {"a completion as a list", {"/completion", Json::array()}, kType},
      {"a basis as a number", {"/completion/payment_basis_snapshot", 1}, kType},
      {"no basis", {"/completion/payment_basis_snapshot", kFiscalJsonRemoved}, kType},
      {"a basis of loose base64", {"/completion/payment_basis_snapshot", "aGVsbG8"}, kBase64},
  };
  for (const Case& c : cases) {
    // Reading happens outside raised(), so fromCore() must accept these answers. A missing or
    // malformed completion or basis shows up only when zeroCompletion() needs it.
    const FiscalPrepaymentRoundedCompletion changed = FiscalPrepaymentRoundedCompletion::fromCore(
        fiscalOrderedJson(fiscalJsonChanged(roundedAnswer(), c.change)));
    EXPECT_EQ(raised([&] { changed.zeroCompletion(); }), c.expected) << c.label;
  }
  // What fromCore() does refuse at once is a top level that is not an object, here a list and, for
  // the facts, a bare string.
  EXPECT_EQ(raised([] { FiscalPrepaymentRoundedCompletion::fromCore(QStringLiteral("[]")); }),
            kType);
  EXPECT_EQ(raised([] { FiscalPrepaymentRoundingFacts::fromCore(QStringLiteral("\"x\"")); }),
            kType);
  const Json facts{{"rectification_reason_code", "other"}};
  EXPECT_EQ(FiscalPrepaymentRoundingFacts::fromCore(fiscalOrderedJson(facts))
                .values()["rectification_reason_code"],
            "other");
}

}  // namespace
}  // namespace pos::test::rounding_test
