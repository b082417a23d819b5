// The source request and receipt of a cloud original: every check in its order with its exact
// text, the kept canonical forms, and the reference digest in ULID form.
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"

#include <functional>

#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/business/domain/cloud_replacement_fixtures.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using SourceRequest = CloudInvoiceReplacementSourceRequest;
using SourceReceipt = CloudInvoiceReplacementSourceReceipt;

// The tables below compare these texts with what raised() returns for a refused input, so the
// exception type before the colon is pinned as well as the wording. A change to either fails the
// cases that expect it.
const QString kSourceObjectText = QStringLiteral("PosFormatError: Original source object required");
const QString kSourceFieldsText =
    QStringLiteral("PosFormatError: Exact original source fields required");
// Stands for text that breaks the general rules: empty where a value is needed, too many bytes, a
// space at either end, a NUL, or a null in place of text.
const QString kSourceBoundedText =
    QStringLiteral("PosFormatError: Invalid bounded original source text");
// Shared by the pattern checks: ULID numbers, digests in the wrong letter case, a staff number or
// key id with a space, and version texts of the wrong form. The case name is what tells these
// failures apart.
const QString kSourceReferenceText =
    QStringLiteral("PosFormatError: Invalid original source reference");
const QString kSourceIntegerText =
    QStringLiteral("PosFormatError: Invalid original source integer");
// A key first has to pass the bounded text rule and then this one, so a NUL or an outer space
// gives the bounded text, while a tab, U+0085, a no-break space or DEL inside the key gives this
// text.
const QString kSourceCommandKeyText =
    QStringLiteral("PosFormatError: Original source command key required");
const QString kSourceResponseText =
    QStringLiteral("PosFormatError: Original source response differs");
// Covers two rules: claim_no and expires_at come together or not at all, and their presence has to
// suit the state.
const QString kSourceClaimText =
    QStringLiteral("PosFormatError: Original source claim and expiry required");
const QString kSourceSignedText =
    QStringLiteral("PosFormatError: Complete original signed source required");
// The three envelope texts mark different stages. Encoding is for characters outside unpadded
// base64url, such as = or +, bounds is for a signature that decodes to 63 or 65 bytes, and shape
// is for a version or algorithm that differs.
const QString kSourceEncodingText =
    QStringLiteral("PosFormatError: Original source envelope encoding differs");
const QString kSourceBoundsText =
    QStringLiteral("PosFormatError: Original source envelope bounds differ");
const QString kSourceShapeText =
    QStringLiteral("PosFormatError: Original source envelope shape differs");
// Binding is about the context agreeing with the request and the surrounding answer, such as
// scope, staff number, command key and claim. Identity is about the invoice itself: its number,
// issuer, document number and issue date.
const QString kSourceBindingText =
    QStringLiteral("PosFormatError: Original source context binding differs");
const QString kSourceIdentityText =
    QStringLiteral("PosFormatError: Original source legal identity differs");
const QString kSourceValidityText =
    QStringLiteral("PosFormatError: Original source validity interval differs");
// The form of an instant is checked before its date. A space in place of the T gives this text,
// while 2025-02-30T10:00:00Z has the right form but no such day and gives the calendar text below.
const QString kSourceInstantText =
    QStringLiteral("PosFormatError: Original source UTC instant required");
const QString kSourceCalendarText =
    QStringLiteral("PosFormatError: Invalid original source UTC instant");
const QString kSourceMalformedText = QStringLiteral("PosFormatError: Malformed fiscal JSON");

// --- The reference

TEST(OriginalDocumentReference, WritesTheDigestInUlidForm) {
  // Expected values computed apart from this code: the 16 leading digest bytes in base 32.
  const struct {
    // Worked for "abc", whose SHA-256 begins ba 78: the bits 101 11010 01111 are 5, 26 and 15,
    // which ULID base 32 writes as 5, T and F.
    const char* text;
    const char* reference;
  } cases[] = {{"abc", "5TF0BBZ3R1SZN42GA0VSETW8H3"},
               // Its digest begins with 0xf0: the top three bits alone make the first digit.
               {"cloud-f3-103", "7GHTB9MNYB5KGQ68WPN29JNV8X"}};
  for (const auto& c : cases) {
    const QString reference = originalDocumentReference(QString::fromLatin1(c.text));
    EXPECT_EQ(reference, QLatin1String(c.reference)) << c.text;
    // 26 digits of five bits hold 130 bits, two more than the 16 bytes need, so the first digit
    // carries three bits and cannot exceed 7, the highest first digit a ULID can have.
    EXPECT_TRUE(isFiscalUlid(reference)) << c.text;
  }
}

// --- The request

struct SourceArgs {
  // The defaults fit together and are accepted as they stand, so a case that changes one member
  // shows the check on that member. The body repeats the installation number and generation of the
  // scope, so changing either side alone makes them disagree.
  Json body = cloudSourceBody();
  QString document = cloudText(kCloudDocumentNo);
  LocalFiscalScope scope = originalScope();
  QString key = cloudText(kCloudServerKey);
  QString staff = cloudText(kCloudStaffNo);
};

// Takes the arguments as they are, without repairing any disagreement between them, so that
// fromBody itself has to find it.
SourceRequest requestOf(const SourceArgs& a) {
  return SourceRequest::fromBody(a.body, a.document, a.scope, a.key, a.staff);
}

// Builds a new request from untouched defaults at each call, so no test depends on what another
// did with its request.
SourceRequest cloudRequest() { return requestOf(SourceArgs{}); }

// Assigning through the key replaces a member or adds a missing one, so this serves both wrong
// values and unknown keys. The value is held in the closure, but the key is held as a pointer and
// must outlive it, as a string literal does.
TestFunction<void(SourceArgs&)> bodyWith(const char* key, Json value) {
  return [key, value](SourceArgs& a) { a.body[key] = value; };
}
// Removes the member altogether. That differs from bodyWith with nullptr, which leaves the key
// present: a missing country is accepted and a null one is refused.
TestFunction<void(SourceArgs&)> bodyWithout(const char* key) {
  return [key](SourceArgs& a) { a.body.erase(key); };
}
TestFunction<void(SourceArgs&)> keyOf(QString key) {
  return [key](SourceArgs& a) { a.key = key; };
}

TEST(CloudInvoiceReplacementSourceRequest, KeepsTheCanonicalBodyAndItsDigest) {
  const SourceRequest request = cloudRequest();
  // Canonical form here means keys sorted at both levels, no white space, and the accented letter
  // of the name written as itself and not as an escape. The digest and restore() both depend on
  // this exact text.
  EXPECT_EQ(request.bodyJson(),
            QStringLiteral(
                R"({"customer_address":{"address_line1":"Calle Mayor 1","city":"Madrid",)"
                R"("country_code":"ES","postal_code":"28013"},"customer_name":"Ana García",)"
                R"("customer_tax_identifier":"12345678Z","customer_tax_identifier_country":"ES",)"
                R"("customer_tax_identifier_type":"NIF",)"
                R"("installation_generation":"01J0000000000000000000GEN1",)"
                R"("installation_no":"01J00000000000000000000N57"})"));
  // The SHA-256 of {body, original_document_no, scope, server_command_key, staff_no} in
  // canonical form, computed apart from this code.
  EXPECT_EQ(request.requestDigest(),
            QStringLiteral("9bb1810032bd30944357e0f8d70703f07fe1d9540541209359bd7d12bf96d3ce"));
  // The recipient is made from the flat customer_ members of the body, so these two lines show
  // that the values arrive under the right accessors.
  EXPECT_EQ(request.recipient().name(), QStringLiteral("Ana García"));
  EXPECT_EQ(request.recipient().identifierCountry(), QStringLiteral("ES"));
  Json body = request.body();
  // A caller may edit the body it took; the request has to keep its own values, or its body would
  // no longer match the digest.
  body["customer_name"] = "Someone else";
  EXPECT_EQ(request.body()["customer_name"], "Ana García");

  const SourceRequest restored =
      SourceRequest::restore(request.bodyJson(), request.originalDocumentNo(), request.scope(),
                             request.serverCommandKey(), request.staffNo());
  // The digest covers the body, document number, scope, command key and staff number, so one
  // comparison shows that all five came through the round trip unchanged.
  EXPECT_EQ(restored.requestDigest(), request.requestDigest());

  // Without a country the recipient's is empty; the e-mail is kept but is no part of it.
  SourceArgs plain;
  // The key is erased and not set to null, because a present null country is refused.
  plain.body.erase("customer_tax_identifier_country");
  plain.body["customer_email"] = "ana@example.test";
  EXPECT_EQ(requestOf(plain).recipient().identifierCountry(), QString());
  // Looks in the canonical text because the recipient does not carry the e-mail. Being part of the
  // body, the e-mail is also covered by the request digest.
  EXPECT_TRUE(requestOf(plain).bodyJson().contains(QStringLiteral("ana@example.test")));
}

// Some rows break two rules at once and so pin the order. A scope whose numbers are no ULIDs also
// disagrees with the installation number in the body, yet the reference text is expected, so the
// identities are checked before the body is compared with the scope.
TEST(CloudInvoiceReplacementSourceRequest, FromBodyChecksInOrder) {
  struct Case {
    const char* name;
    // Changes a fresh set of arguments in place; the row that does nothing confirms that the
    // defaults pass, without which the refusals below would prove little.
    TestFunction<void(SourceArgs&)> change;
    QString expected;
  };
  // The recipient applies its own rule with its own wording, so a bad name or address gives this
  // text and not the bounded text of the source request.
  const QString recipientText =
      QStringLiteral("PosFormatError: Invalid bounded original cash recipient text");
  // Limits are tested on both sides where the outcome turns: 160 bytes of key pass and 161 fail,
  // 190 bytes of e-mail pass and 191 fail. These values are ASCII, so bytes and characters are the
  // same number. An empty e-mail passes while an empty key does not, and a leading U+FEFF counts
  // as white space at the edge of an e-mail.
  const Case cases[] = {
      {"unchanged", [](SourceArgs&) {}, kBusinessPassed},
      // The scope and the identities.
      {"an invalid scope",
       [](SourceArgs& a) {
         a.scope = LocalFiscalScope(QStringLiteral("http://api.example.test"), QStringLiteral("M1"),
                                    QStringLiteral("R1"), QStringLiteral("T1"),
                                    a.scope.installationGeneration(), a.scope.installationNo(),
                                    QStringLiteral("B12345678"), QStringLiteral("test"));
       },
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
      {"a scope whose numbers are no ULIDs", [](SourceArgs& a) { a.scope = workedScope(); },
       kSourceReferenceText},
      {"a staff number with a space", [](SourceArgs& a) { a.staff = QStringLiteral("S 1"); },
       kSourceReferenceText},
      {"a document number in lower case", [](SourceArgs& a) { a.document = a.document.toLower(); },
       kSourceReferenceText},
      // The server command key.
      {"a key of 160 bytes", keyOf(QString(160, u'k')), kBusinessPassed},
      {"a key of 161 bytes", keyOf(QString(161, u'k')), kSourceBoundedText},
      {"an empty key", keyOf(QString()), kSourceBoundedText},
      {"a key with a leading space", keyOf(QStringLiteral(" key")), kSourceBoundedText},
      {"a key with a trailing space", keyOf(QStringLiteral("key ")), kSourceBoundedText},
      {"a key with a NUL", keyOf(QStringLiteral("a") + QChar(0) + QStringLiteral("b")),
       kSourceBoundedText},
      {"a key with a tab", keyOf(QStringLiteral("a\tb")), kSourceCommandKeyText},
      {"a key with U+0085", keyOf(QStringLiteral("a") + QChar(0x85) + QStringLiteral("b")),
       kSourceCommandKeyText},
      {"a key with a no-break space",
       keyOf(QStringLiteral("a") + QChar(0xa0) + QStringLiteral("b")), kSourceCommandKeyText},
      {"a key with DEL", keyOf(QStringLiteral("a") + QChar(0x7f) + QStringLiteral("b")),
       kSourceCommandKeyText},
      {"a key with a zero-width space",
       keyOf(QStringLiteral("a") + QChar(0x200b) + QStringLiteral("b")), kBusinessPassed},
      // The body's keys.
      {"a body that is a list", [](SourceArgs& a) { a.body = Json::array(); }, kSourceObjectText},
      {"an unknown key", bodyWith("customer_phone", "600"), kSourceFieldsText},
      {"an empty body key", bodyWith("", "x"), kSourceFieldsText},
      {"no customer name", bodyWithout("customer_name"), kSourceFieldsText},
      {"another installation", bodyWith("installation_no", "01J00000000000000000000N58"),
       QStringLiteral("PosFormatError: Original source installation differs")},
      {"a generation that is no text", bodyWith("installation_generation", 1),
       QStringLiteral("PosFormatError: Original source installation differs")},
      // The recipient's own rule.
      {"an empty name", bodyWith("customer_name", ""), recipientText},
      {"a name of 513 bytes", bodyWith("customer_name", std::string(513, 'n')), recipientText},
      {"an address that is a list", bodyWith("customer_address", Json::array()),
       QStringLiteral("PosFormatError: Explicit original recipient address required")},
      {"an address without city",
       bodyWith("customer_address",
                Json{{"address_line1", "Calle Mayor 1"}, {"country_code", "ES"}}),
       recipientText},
      {"a country of one letter", bodyWith("customer_tax_identifier_country", "E"),
       QStringLiteral("PosFormatError: Explicit recipient identity country required")},
      {"no country", bodyWithout("customer_tax_identifier_country"), kBusinessPassed},
      // The optional keys: a present null is no text.
      {"a null country", bodyWith("customer_tax_identifier_country", nullptr), kSourceBoundedText},
      {"an empty e-mail", bodyWith("customer_email", ""), kBusinessPassed},
      {"an e-mail of 190 bytes", bodyWith("customer_email", std::string(190, 'e')),
       kBusinessPassed},
      {"an e-mail of 191 bytes", bodyWith("customer_email", std::string(191, 'e')),
       kSourceBoundedText},
      {"an e-mail with a trailing space", bodyWith("customer_email", "ana@example.test "),
       kSourceBoundedText},
      {"an e-mail beginning with U+FEFF",
       bodyWith("customer_email",
                "\xef\xbb\xbf"
                "ana@example.test"),
       kSourceBoundedText},
      {"a null e-mail", bodyWith("customer_email", nullptr), kSourceBoundedText},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so a change cannot carry over into the next row.
    SourceArgs args;
    c.change(args);
    // The request that is built is dropped; what counts is whether building it raised, and with
    // which text.
    EXPECT_EQ(raised([&] { requestOf(args); }), c.expected) << c.name;
  }
}

// A kept text is accepted when it equals, character for character, the canonical form of what it
// parses to. Size, JSON syntax and the field rules are checked before that comparison, so a text
// that breaks one of them reports that failure and not the canonical one.
TEST(CloudInvoiceReplacementSourceRequest, RestoresOnlyItsOwnCanonicalText) {
  const SourceRequest request = cloudRequest();
  const QString canonical = request.bodyJson();
  QString spaced = canonical;
  // The added space leaves the JSON value the same, so nothing but a comparison of the texts can
  // refuse it.
  spaced.replace(QStringLiteral("\"city\":"), QStringLiteral("\"city\": "));
  // Comes to exactly 16384 bytes: dropping the closing brace takes 1, the e-mail key with its
  // punctuation adds 19 and the ending adds 2, a net 20, which the filler leaves room for. The
  // canonical length is counted in UTF-8 because the accented letter takes two bytes. The key is
  // also out of sorted order, yet the e-mail length is what gets reported.
  const QString padded = canonical.chopped(1) + QStringLiteral(R"(,"customer_email":")") +
                         QString(16384 - textUtf8Bytes(canonical) - 20, u'e') +
                         QStringLiteral("\"}");
  // The row of 16385 bytes adds one space to the padded text, which is still valid JSON, so it
  // shows that the size is checked before the text is read. An empty text fails the same bounds
  // check.
  const struct {
    const char* name;
    QString text;
    QString expected;
  } cases[] = {
      {"its own text", canonical, kBusinessPassed},
      {"one space after a colon", spaced,
       QStringLiteral("PosFormatError: Original source request is not canonical")},
      {"two keys swapped", textWithKeyFirst(request.body(), "installation_no"),
       QStringLiteral("PosFormatError: Original source request is not canonical")},
      {"an empty text", QString(),
       QStringLiteral("PosFormatError: Original source JSON exceeds bounds")},
      {"16385 bytes", padded + u' ',
       QStringLiteral("PosFormatError: Original source JSON exceeds bounds")},
      {"16384 bytes with an e-mail too long for its key", padded, kSourceBoundedText},
      {"a list", QStringLiteral("[1]"), kSourceObjectText},
      {"no JSON", QStringLiteral("{\"a\":"), kSourceMalformedText},
      {"canonical with an unknown key", QStringLiteral(R"({"a":1})"), kSourceFieldsText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raised([&] {
                // The identities stay those of the original request, so the text is the sole
                // difference between the rows.
                SourceRequest::restore(c.text, request.originalDocumentNo(), request.scope(),
                                       request.serverCommandKey(), request.staffNo());
              }),
              c.expected)
        << c.name;
  }
}

// --- The receipt

// The envelope text with one member set (a discarded value removes it).
Json envelopeWith(const char* key, const Json& value) {
  // The envelope travels inside the answer as a string of JSON, so it has to be parsed, changed
  // and written again before it can be put back.
  Json envelope = readFiscalJson(QByteArray::fromStdString(cloudEnvelope()));
  // Null is a value an envelope member could hold, so removal needs a separate marker, and a
  // discarded Json value serves as one.
  if (value.is_discarded()) {
    envelope.erase(key);
  } else {
    // Also adds a member that was not there, which is how the extra key case is made.
    envelope[key] = value;
  }
  return posCompactJson(envelope);  // writes 1.0 as a real number
}

// Both members go together so that a case using this tests the state against a missing claim.
// Removing one alone breaks the pairing rule, which has a row of its own.
const FiscalJsonChange kNoClaim[] = {{"/claim_no", kFiscalJsonRemoved},
                                     {"/expires_at", kFiscalJsonRemoved}};
// These three form the signed part and are accepted together or not at all; recovery_required with
// two of them is refused.
const FiscalJsonChange kNoSignedPart[] = {{"/envelope", kFiscalJsonRemoved},
                                          {"/portable_request", kFiscalJsonRemoved},
                                          {"/source_context", kFiscalJsonRemoved}};

// The flags can take parts away but not add them, since the starting answer already has a claim
// and a signed part. In the cases below preparing needs a claim, not_recorded refuses one and
// stopped takes either. Completed needs the signed part, preparing and stopped refuse it, and
// recovery_required takes it whole or not at all.
std::vector<FiscalJsonChange> stateOf(const char* state, bool claim, bool signedPart) {
  std::vector<FiscalJsonChange> changes{{"/state", state}};
  if (!claim) changes.insert(changes.end(), std::begin(kNoClaim), std::end(kNoClaim));
  if (!signedPart) {
    changes.insert(changes.end(), std::begin(kNoSignedPart), std::end(kNoSignedPart));
  }
  return changes;
}

// The pointer must begin with a slash: "/staff_no" becomes "/source_context/staff_no". Changes are
// meant to be combined where rules depend on each other. A platform_delegate needs both a mandate
// number and a mandate revision of at least 1, while a merchant certificate refuses a mandate
// number and refuses revision 1.
FiscalJsonChange contextAt(const std::string& pointer, Json value) {
  return {"/source_context" + pointer, std::move(value)};
}

// The rows start from a qualified answer that passes, so an expected failure comes from the listed
// changes. Where one change would trip two rules, a second change moves the other rule out of the
// way.
TEST(CloudInvoiceReplacementSourceReceipt, ChecksTheAnswerInOrder) {
  // Has the length and digits of a SHA-256 in hex and fails by letter case alone. The fingerprints
  // must be lower case, whereas record_hash goes the other way and is refused in lower case.
  const std::string upperDigest(64, 'A');
  // A real number in the answer is refused at once, but version 1.0 inside the envelope reaches
  // the shape check, because the envelope is still text at that point. Base64url "AAAAA" leaves
  // one digit over, six bits that cannot fill a byte, while "_w" gives the single byte 0xff. For
  // the signature these rows pin the encoding and the length of 64 bytes, so 64 other bytes pass.
  const FiscalChangeCase cases[] = {
      {"qualified", {}, kBusinessPassed},
      // The answer's own keys.
      {"a list", {{"", Json::array()}}, kSourceObjectText},
      {"an extra key", {{"/note", "x"}}, kSourceFieldsText},
      {"no replayed", {{"/replayed", kFiscalJsonRemoved}}, kSourceFieldsText},
      {"a real number inside",
       {{"/portable_request/original_document/total_minor", 1100.0}},
       QStringLiteral("PosFormatError: Invalid bounded original source JSON")},
      {"an upper-case fingerprint", {{"/request_fingerprint", upperDigest}}, kSourceReferenceText},
      {"a state of 33 bytes", {{"/state", std::string(33, 's')}}, kSourceBoundedText},
      {"another original",
       {{"/original_document_no", "01J00000000000000000000DC2"}},
       kSourceResponseText},
      {"replayed as text", {{"/replayed", "false"}}, kSourceResponseText},
      {"an unknown state", {{"/state", "done"}}, kSourceResponseText},
      // The state against the claim and the signed part.
      {"replayed", {{"/replayed", true}}, kBusinessPassed},
      {"stopped without claim", stateOf("stopped", false, false), kBusinessPassed},
      {"stopped with claim", stateOf("stopped", true, false), kBusinessPassed},
      {"preparing without claim", stateOf("preparing", false, false), kSourceClaimText},
      {"preparing with claim", stateOf("preparing", true, false), kBusinessPassed},
      {"not recorded", stateOf("not_recorded", false, false), kBusinessPassed},
      {"not recorded with claim", stateOf("not_recorded", true, false), kSourceClaimText},
      {"a claim without expiry", {{"/expires_at", kFiscalJsonRemoved}}, kSourceClaimText},
      {"a lower-case claim", {{"/claim_no", "01j00000000000000000000cm1"}}, kSourceReferenceText},
      {"an expiry with a space", {{"/expires_at", "2025-03-02 10:00:00Z"}}, kSourceInstantText},
      {"an expiry on 30 February", {{"/expires_at", "2025-02-30T10:00:00Z"}}, kSourceCalendarText},
      {"recovery required without signed part", stateOf("recovery_required", true, false),
       kBusinessPassed},
      {"recovery required signed", {{"/state", "recovery_required"}}, kBusinessPassed},
      {"recovery required with two signed members",
       {{"/state", "recovery_required"}, {"/portable_request", kFiscalJsonRemoved}},
       kSourceSignedText},
      {"completed without signed part", stateOf("completed", true, false), kSourceSignedText},
      {"completed signed", {{"/state", "completed"}}, kBusinessPassed},
      {"preparing signed", {{"/state", "preparing"}}, kSourceSignedText},
      {"stopped signed", {{"/state", "stopped"}}, kSourceSignedText},
      // The envelope.
      {"an envelope that is no JSON", {{"/envelope", "envelope"}}, kSourceMalformedText},
      {"an envelope with a leading space",
       {{"/envelope", " " + cloudEnvelope()}},
       kSourceBoundedText},
      {"an envelope list", {{"/envelope", "[]"}}, kSourceObjectText},
      {"an envelope with an extra key",
       {{"/envelope", envelopeWith("kid", "k")}},
       kSourceFieldsText},
      {"an envelope version 1.0", {{"/envelope", envelopeWith("version", 1.0)}}, kSourceShapeText},
      {"another algorithm",
       {{"/envelope", envelopeWith("algorithm", "ed25519")}},
       kSourceShapeText},
      {"a key id with a space",
       {{"/envelope", envelopeWith("key_id", "key 1")}},
       kSourceReferenceText},
      {"an empty payload", {{"/envelope", envelopeWith("payload", "")}}, kSourceBoundedText},
      {"a payload with =", {{"/envelope", envelopeWith("payload", "AA==")}}, kSourceEncodingText},
      {"a payload with +", {{"/envelope", envelopeWith("payload", "A+A")}}, kSourceEncodingText},
      {"a payload of impossible length",
       {{"/envelope", envelopeWith("payload", "AAAAA")}},
       QStringLiteral("PosFormatError: Malformed base64url text")},
      {"a payload of one byte", {{"/envelope", envelopeWith("payload", "_w")}}, kBusinessPassed},
      {"a signature of 63 bytes",
       {{"/envelope", envelopeWith("signature", cloudBase64Url(QByteArray(63, 's')))}},
       kSourceBoundsText},
      {"a signature of 65 bytes",
       {{"/envelope", envelopeWith("signature", cloudBase64Url(QByteArray(65, 's')))}},
       kSourceBoundsText},
      {"a signature of 64 other bytes",
       {{"/envelope", envelopeWith("signature", cloudBase64Url(QByteArray(64, '\xff')))}},
       kBusinessPassed},
      // The portable request, read by the replacement snapshot.
      {"a portable request that is text", {{"/portable_request", "request"}}, kSourceObjectText},
      {"a portable request of version 2",
       {{"/portable_request/version", 2}},
       QStringLiteral("PosFormatError: Unsupported replacement planning version")},
      // The context's binding.
      {"a context without origin", {contextAt("/origin", kFiscalJsonRemoved)}, kSourceFieldsText},
      {"another origin", {contextAt("/origin", "client")}, kSourceBindingText},
      {"a plan version 2", {contextAt("/portable_plan_version", 2)}, kSourceBindingText},
      {"another terminal in scope", {contextAt("/scope/terminal_no", "T2")}, kSourceBindingText},
      {"another staff member", {contextAt("/staff_no", "S002")}, kSourceBindingText},
      {"another command key",
       {contextAt("/command_key", "pos-cloud-f3-source-other")},
       kSourceBindingText},
      {"another claim", {contextAt("/claim_no", "01J00000000000000000000CM2")}, kSourceBindingText},
      {"another request fingerprint",
       {contextAt("/request_fingerprint", std::string(64, 'b'))},
       kSourceBindingText},
      {"an upper-case archive fingerprint",
       {contextAt("/archive_fingerprint", upperDigest)},
       kSourceReferenceText},
      // The original's legal identity, then its values.
      {"an original without flags",
       {contextAt("/original/subsanation", kFiscalJsonRemoved)},
       kSourceFieldsText},
      {"another original number",
       {contextAt("/original/document_no", "01J00000000000000000000DC2")},
       kSourceIdentityText},
      {"another issuer",
       {contextAt("/original/issuer_tax_identifier", "B87654321")},
       kSourceIdentityText},
      {"another invoice number",
       {contextAt("/original/invoice_number", "T1-2025-000002")},
       kSourceIdentityText},
      {"another issue date",
       {contextAt("/original/issued_date", "2025-03-02")},
       kSourceIdentityText},
      {"a portable document of another number",
       {{"/portable_request/original_document/fiscal_document_no", "01J00000000000000000000DC2"}},
       kSourceIdentityText},
      {"an installation with a space",
       {contextAt("/original/installation_no", "cloud 1")},
       kSourceReferenceText},
      {"a lower-case record hash",
       {contextAt("/original/record_hash", std::string(64, 'a'))},
       kSourceReferenceText},
      {"record sequence 0", {contextAt("/original/record_sequence", 0)}, kSourceIntegerText},
      {"subsanation S", {contextAt("/original/subsanation", "S")}, kBusinessPassed},
      {"subsanation X",
       {contextAt("/original/subsanation", "X")},
       QStringLiteral("PosFormatError: Invalid original technical record flags")},
      {"previous rejection X", {contextAt("/original/previous_rejection", "X")}, kBusinessPassed},
      {"previous rejection Y",
       {contextAt("/original/previous_rejection", "Y")},
       QStringLiteral("PosFormatError: Invalid original technical record flags")},
      // The authority.
      {"an authority with an extra key", {contextAt("/authority/level", 1)}, kSourceFieldsText},
      {"credential revision 0",
       {contextAt("/authority/credential_revision", 0)},
       kSourceIntegerText},
      {"mandate revision -1", {contextAt("/authority/mandate_revision", -1)}, kSourceIntegerText},
      {"a merchant certificate with a mandate",
       {contextAt("/authority/mandate_no", "MAND-1")},
       QStringLiteral("PosFormatError: Merchant certificate authority differs")},
      {"a merchant certificate with mandate revision 1",
       {contextAt("/authority/mandate_revision", 1)},
       QStringLiteral("PosFormatError: Merchant certificate authority differs")},
      {"another credential path",
       {contextAt("/authority/credential_path", "delegate")},
       QStringLiteral("PosFormatError: Explicit original credential path required")},
      {"a platform delegate",
       {contextAt("/authority/credential_path", "platform_delegate"),
        contextAt("/authority/mandate_no", "MAND-1"), contextAt("/authority/mandate_revision", 2)},
       kBusinessPassed},
      {"a platform delegate of mandate revision 0",
       {contextAt("/authority/credential_path", "platform_delegate"),
        contextAt("/authority/mandate_no", "MAND-1")},
       kSourceIntegerText},
      {"a platform delegate without mandate",
       {contextAt("/authority/credential_path", "platform_delegate"),
        contextAt("/authority/mandate_revision", 2)},
       kSourceReferenceText},
      {"an upper-case evidence fingerprint",
       {contextAt("/authority/evidence_fingerprint", upperDigest)},
       kSourceReferenceText},
      {"a core version starting with a dot",
       {contextAt("/authority/core_version", ".4")},
       kSourceReferenceText},
      {"a declaration version of 101 characters",
       {contextAt("/authority/declaration_version", std::string(101, '1'))},
       kSourceReferenceText},
      // The validity interval.
      {"a qualification time with a space",
       {contextAt("/qualified_at_utc", "2025-03-01 10:00:00Z")},
       kSourceInstantText},
      {"a validity in month 13",
       {contextAt("/valid_until_utc", "2025-13-01T00:00:00Z")},
       kSourceCalendarText},
      {"valid exactly 24 hours, to the expiry", {}, kBusinessPassed},
      {"valid 24 hours and one microsecond",
       {contextAt("/valid_until_utc", "2025-03-02T10:00:00.000001Z"),
        {"/expires_at", "2025-03-03T00:00:00Z"}},
       kSourceValidityText},
      {"valid 24 hours and nine tenths of a microsecond",
       {contextAt("/valid_until_utc", "2025-03-02T10:00:00.0000009Z")},
       kBusinessPassed},
      {"valid past the expiry", {{"/expires_at", "2025-03-02T09:59:59.999Z"}}, kSourceValidityText},
      {"valid for no time",
       {contextAt("/valid_until_utc", "2025-03-01T10:00:00.000Z")},
       kSourceValidityText},
      {"valid past the authority",
       {contextAt("/authority/valid_until_utc", "2025-03-02T09:00:00Z")},
       kSourceValidityText},
  };
  // The validity rows turn on whole microseconds. Ending 0.000001 s past 24 hours is refused, with
  // the expiry moved later so that the 24 hour limit alone is at fault. An end 0.0000009 s past is
  // cut to zero and passes, where rounding would have made it one microsecond too long.
  expectFiscalChangeCases(cloudQualifiedAnswer(), cases, [](const Json& answer) {
    // The receipt is read against a request, since scope, staff number, command key and document
    // number in the answer are compared with it. The default request matches the unchanged answer.
    SourceReceipt::fromResponse(answer, cloudRequest());
  });
}

TEST(CloudInvoiceReplacementSourceReceipt, ReadsItsKeptText) {
  const SourceRequest request = cloudRequest();
  const SourceReceipt qualified = SourceReceipt::fromResponse(cloudQualifiedAnswer(), request);
  // Compares the whole answer, so a member dropped or altered while reading would show here.
  EXPECT_EQ(qualified.canonicalJson(), fiscalCanonicalJson(cloudQualifiedAnswer(), 524288));
  EXPECT_EQ(qualified.state(), QStringLiteral("qualified"));
  EXPECT_TRUE(qualified.qualified());
  // Asked apart from the state, because completed and recovery_required answers may carry the
  // signed part too.
  EXPECT_TRUE(qualified.hasSignedSource());
  EXPECT_EQ(qualified.claimNo(), cloudText(kCloudClaimNo));
  EXPECT_EQ(qualified.requestFingerprint(), cloudText(kCloudRequestFingerprint));
  // The envelope is parsed for its checks but handed back as the text that was received, not
  // written again from the parsed members.
  EXPECT_EQ(qualified.envelope(), cloudText(cloudEnvelope()));
  // Kept in canonical order.
  EXPECT_EQ(fiscalCanonicalJson(*qualified.portableRequest()),
            fiscalCanonicalJson(cloudPortableRequest()));
  // Both sides go through the canonical writer, so the comparison is of content and does not
  // depend on the order in which the fixture adds its members.
  EXPECT_EQ(fiscalCanonicalJson(*qualified.sourceContext()),
            fiscalCanonicalJson(cloudSignedContext(cloudExpectedContext())));
  Json values = qualified.values();
  // Editing the values a caller took out must not change the state of the receipt itself.
  values["state"] = "stopped";
  EXPECT_TRUE(qualified.qualified());

  Json stopped = cloudQualifiedAnswer();
  for (const FiscalJsonChange& change : stateOf("stopped", false, false)) {
    // The changed document is the return value, so it has to be assigned back for the next change
    // to build on it. Here that is six steps: the state, two claim members and three signed
    // members.
    stopped = fiscalJsonChanged(stopped, change);
  }
  const SourceReceipt plain = SourceReceipt::fromResponse(stopped, request);
  EXPECT_FALSE(plain.qualified());
  EXPECT_FALSE(plain.hasSignedSource());
  // Members missing from the answer read as no value and not as empty text or a JSON null, so a
  // caller can tell absence from content. The same holds for the three accessors that follow.
  EXPECT_EQ(plain.claimNo(), std::nullopt);
  EXPECT_EQ(plain.envelope(), std::nullopt);
  EXPECT_EQ(plain.portableRequest(), std::nullopt);
  EXPECT_EQ(plain.sourceContext(), std::nullopt);
}

}  // namespace
}  // namespace pos::test
