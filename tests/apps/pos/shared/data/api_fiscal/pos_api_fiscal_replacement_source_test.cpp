// The replacement-source commands for a checked request, over TLS to the double: what reaches
// the service, the claim's course through its states as the receipt reads it, and the answers
// the receipt refuses.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>
#include <vector>

#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/data/api_fiscal/fiscal_api_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"
#include "tests/support/test_function.h"

namespace pos::replacement_source_test {
namespace {

using nlohmann::ordered_json;
using test::run;
using SourceRequest = CloudInvoiceReplacementSourceRequest;
using SourceReceipt = CloudInvoiceReplacementSourceReceipt;

// The four identifiers differ only in their last characters, so a mix-up of generation,
// installation and document shows up as a plain mismatch.
const QString kSourceGeneration = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3C5D");
const QString kSourceInstallation = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3C5E");
// SetUp adds this document to the service as an issued original. The unknown one below is never
// added, which makes its qualification stop.
const QString kKnownDocument = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D01");
const QString kUnknownDocument = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D02");

enum class Step { prepare, qualify, abandon, lookup };

// Gives the last part of a step's path. Prepare and qualify sit directly under the replacement
// sources, abandon and lookup under commands. A new Step without its own case would end up with
// the lookup path.
const char* segmentOf(Step step) {
  switch (step) {
    case Step::prepare:
      return "prepare";
    case Step::qualify:
      return "qualify";
    case Step::abandon:
      return "commands/abandon";
    case Step::lookup:
      break;
  }
  return "commands/lookup";
}

// What a command came to: the receipt's state with "+claim" and "+signed" for its parts, or
// the failure's kind and text.
QString outcomeOf(const pos::test::TestFunction<PosCloudSourceTask()>& send) {
  // The task is both made and run inside the try, so a refusal raised before anything is sent
  // becomes text just like one raised by the answer.
  try {
    const SourceReceipt receipt = run(send());
    QString out = receipt.state();
    // The parts are added in a fixed order, so a qualified receipt with both reads
    // "qualified+claim+signed".
    if (receipt.claimNo()) out += QStringLiteral("+claim");
    if (receipt.hasSignedSource()) out += QStringLiteral("+signed");
    return out;
  } catch (const PosApiException& e) {
    // Status and code are both kept, as in "api 409 REPLACEMENT_SOURCE_REQUEST_DIFFERS". Other
    // errors give their type name and message instead.
    return QStringLiteral("api %1 %2").arg(e.statusCode()).arg(e.code());
  } catch (const PosError& e) {
    return e.typeName() + QStringLiteral(": ") + e.message();
  }
}

// Each test starts with one registered installation and one original that the service knows.
// Requests and paths are built by the helpers here, so the tests differ only in document, key and
// steps.
class ReplacementSourceCommands : public test::TlsDoubleFixture {
 public:
  void SetUp() override {
    // The base set-up has to come first, because scope() reads the address of the service.
    TlsDoubleFixture::SetUp();
    // A failed assertion in SetUp keeps the test body from running, so no test works against a
    // half-prepared service.
    ASSERT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(posCompactJson(scope().toJson()))));
    // The original is cut from the fixture for a whole replacement request. Version and recipient
    // are removed because the recipient comes with each request, and the document number is set to
    // the one the tests ask for.
    ordered_json original = test::replacementRequestFixture();
    original.erase("version");
    original.erase("recipient");
    original["original_document"]["fiscal_document_no"] = kKnownDocument.toStdString();
    ASSERT_TRUE(service.addCloudInvoiceOriginal(
        kKnownDocument, QByteArray::fromStdString(posCompactJson(original))));
  }

  // The installation at the double's own origin.
  LocalFiscalScope scope(const QString& origin = QString()) const {
    // An empty origin means the double's own address. Passing another one builds the scope of a
    // foreign service.
    return LocalFiscalScope(origin.isEmpty() ? service.baseUrl() : origin, QStringLiteral("M-1"),
                            QStringLiteral("R-1"), QStringLiteral("T-7"), kSourceGeneration,
                            kSourceInstallation, QStringLiteral("B12345678"),
                            QStringLiteral("test"));
  }

  SourceRequest request(const QString& document, const QString& key,
                        const QString& email = QString(), const QString& origin = QString()) const {
    ordered_json body{{"installation_no", kSourceInstallation.toStdString()},
                      {"installation_generation", kSourceGeneration.toStdString()},
                      {"customer_name", "Ana García"},
                      {"customer_tax_identifier_type", "NIF"},
                      {"customer_tax_identifier", "12345678Z"},
                      {"customer_address", test::replacementAddressFixture()},
                      {"customer_tax_identifier_country", ""}};
    // The address is added only when given, which lets a test send two different bodies under one
    // key.
    if (!email.isEmpty()) body["customer_email"] = email.toStdString();
    // The key given here is the terminal's own. What travels in the Idempotency-Key header is the
    // request's serverCommandKey().
    return SourceRequest::fromBody(body, document, scope(origin), key,
                                   QString::fromLatin1(PosServiceDouble::kStaffNo));
  }

  PosCloudSourceTask send(Step step, const SourceRequest& r) const {
    // This client ends with the function, while the task is run by the caller, so the task has to
    // hold whatever it still needs.
    const PosApiClient c = client();
    switch (step) {
      case Step::prepare:
        return c.prepareCloudInvoiceReplacementSource(r);
      case Step::qualify:
        return c.qualifyCloudInvoiceReplacementSource(r);
      case Step::abandon:
        return c.abandonCloudInvoiceReplacementSource(r);
      case Step::lookup:
        break;
    }
    return c.lookupCloudInvoiceReplacementSource(r);
  }

  static QString pathOf(const SourceRequest& r, Step step) {
    return QStringLiteral("/v2/pos/fiscal-documents/") + r.originalDocumentNo() +
           QStringLiteral("/replacement-sources/") + QLatin1String(segmentOf(step));
  }
};

// The course of one claim: each step and what the receipt of its answer reads.
TEST_F(ReplacementSourceCommands, FollowTheClaimThroughItsStates) {
  struct Course {
    const char* name;
    QString document;
    std::vector<std::pair<Step, const char*>> steps;
  };
  // Qualified and stopped are both final: abandoning a qualified claim leaves it qualified, and
  // qualifying an abandoned one leaves it stopped. Qualifying without a prepare records nothing,
  // as the lookup after it confirms, whereas abandoning without one gives a stopped state that has
  // no claim.
  const Course courses[] = {
      {"qualified on a document the service issued",
       kKnownDocument,
       {{Step::lookup, "not_recorded"},
        {Step::prepare, "preparing+claim"},
        {Step::lookup, "preparing+claim"},
        {Step::qualify, "qualified+claim+signed"},
        {Step::lookup, "qualified+claim+signed"},
        {Step::abandon, "qualified+claim+signed"}}},
      {"stopped on a document the service cannot vouch for",
       kUnknownDocument,
       {{Step::prepare, "preparing+claim"},
        {Step::qualify, "stopped+claim"},
        {Step::lookup, "stopped+claim"}}},
      {"abandoned before its qualification",
       kKnownDocument,
       {{Step::prepare, "preparing+claim"},
        {Step::abandon, "stopped+claim"},
        {Step::qualify, "stopped+claim"}}},
      {"qualified without being prepared",
       kKnownDocument,
       {{Step::qualify, "not_recorded"}, {Step::lookup, "not_recorded"}}},
      {"abandoned without being prepared", kKnownDocument, {{Step::abandon, "stopped"}}},
  };
  int serial = 0;
  for (const Course& course : courses) {
    // Each course gets a fresh key, from 1 to 5 at the end. Four of them use the same document,
    // and a shared key would let one course find the claim of another.
    const SourceRequest r =
        request(course.document, QStringLiteral("pos-cloud-f3-source-%1").arg(++serial));
    for (const auto& [step, expected] : course.steps) {
      // The steps of a course build on each other, so after a first failure the later ones in the
      // same course may fail as a consequence.
      EXPECT_EQ(outcomeOf([&] { return send(step, r); }), QLatin1String(expected))
          << course.name << " at " << segmentOf(step);
      // Every step sends the request's own body under its server command key.
      const PosDoubleRequest sent = service.lastRequest();
      EXPECT_EQ(sent.path, pathOf(r, step)) << course.name;
      EXPECT_EQ(sent.header("Idempotency-Key"), r.serverCommandKey().toUtf8()) << course.name;
      // Both sides are in canonical form, so the comparison concerns content and not spacing or
      // the order of keys.
      EXPECT_EQ(fiscalCanonicalJson(readFiscalJson(sent.body)), r.bodyJson()) << course.name;
    }
  }
}

// A qualified claim is bound to this request, this employee and this installation.
TEST_F(ReplacementSourceCommands, QualifiedClaimNamesTheRequest) {
  const SourceRequest r = request(kKnownDocument, QStringLiteral("pos-cloud-f3-source-bound"));
  const SourceReceipt prepared = run(send(Step::prepare, r));
  const SourceReceipt qualified = run(send(Step::qualify, r));
  // Qualifying continues the prepared claim and does not open a second one.
  EXPECT_EQ(qualified.claimNo(), prepared.claimNo());
  const ordered_json context = *qualified.sourceContext();
  EXPECT_EQ(context["staff_no"], PosServiceDouble::kStaffNo);
  EXPECT_EQ(context["command_key"], r.serverCommandKey().toStdString());
  // The scope is compared whole, which binds the claim to each of its parts at once.
  EXPECT_EQ(fiscalCanonicalJson(context["scope"]), r.scope().canonicalJson());
  EXPECT_EQ(context["original"]["document_no"], kKnownDocument.toStdString());
  EXPECT_EQ((*qualified.portableRequest())["recipient"]["name"], "Ana García");
  // The same key and body once more: the first answer again, acted on once.
  const int acted = service.actedCount(pathOf(r, Step::qualify));
  // The repeated command must give an equal receipt while the acted count stays put, so the answer
  // is a replay and not a second qualification.
  EXPECT_EQ(run(send(Step::qualify, r)).canonicalJson(), qualified.canonicalJson());
  EXPECT_EQ(service.actedCount(pathOf(r, Step::qualify)), acted);
}

// Answers the receipt refuses, and the refusals of the service and the endpoint.
TEST_F(ReplacementSourceCommands, RefuseWhatDoesNotFitTheRequest) {
  struct Refusal {
    const char* name;
    const char* answer;  // a scripted answer to the prepare; nullptr: the double's own
    pos::test::TestFunction<QString(const ReplacementSourceCommands&)> run;
    QString expected;
  };
  // The returned lambda keeps only the pointer to the key, which holds because the keys passed in
  // are string literals.
  const auto prepareOf = [](const char* key) {
    return [key](const ReplacementSourceCommands& f) {
      const SourceRequest r = f.request(kKnownDocument, QLatin1String(key));
      return outcomeOf([&] { return f.send(Step::prepare, r); });
    };
  };
  const std::string fingerprint(64, 'a');
  const std::string preparingWithoutClaim =
      R"({"original_document_no":")" + kKnownDocument.toStdString() +
      R"(","request_fingerprint":")" + fingerprint + R"(","state":"preparing","replayed":false})";
  const std::string otherDocument = R"({"original_document_no":")" +
                                    kUnknownDocument.toStdString() +
                                    R"(","request_fingerprint":")" + fingerprint +
                                    R"(","state":"not_recorded","replayed":false})";
  // The table stores c_str() pointers into the two strings above, so those must live and stay
  // unchanged until the loop is done.
  const Refusal refusals[] = {
      {"a preparing answer without claim", preparingWithoutClaim.c_str(), prepareOf("key-a"),
       QStringLiteral("PosFormatError: Original source claim and expiry required")},
      {"an answer about another document", otherDocument.c_str(), prepareOf("key-b"),
       QStringLiteral("PosFormatError: Original source response differs")},
      {"an answer that is a list", "[1]", prepareOf("key-c"),
       QStringLiteral("PosFormatError: Original source object required")},
      {"another body under a key that holds a claim", nullptr,
       [](const ReplacementSourceCommands& f) {
         // The first prepare stores a claim under key-d. The second request adds an e-mail under
         // the same key, so its body no longer matches the claim and even a lookup is refused.
         const SourceRequest first = f.request(kKnownDocument, QStringLiteral("key-d"));
         run(f.send(Step::prepare, first));
         const SourceRequest other =
             f.request(kKnownDocument, QStringLiteral("key-d"), QStringLiteral("a@b.test"));
         return outcomeOf([&] { return f.send(Step::lookup, other); });
       },
       QStringLiteral("api 409 REPLACEMENT_SOURCE_REQUEST_DIFFERS")},
      {"a request of another origin", nullptr,
       [](const ReplacementSourceCommands& f) {
         // The scope names another origin than the client's own, and the endpoint check refuses it
         // before a connection is tried.
         const SourceRequest r = f.request(kKnownDocument, QStringLiteral("key-e"), QString(),
                                           QStringLiteral("https://127.0.0.1:1"));
         return outcomeOf([&] { return f.send(Step::prepare, r); });
       },
       QStringLiteral("PosFormatError: Original cloud source endpoint/session differs")},
  };
  // Four requests reach the prepare path: one for each of the three scripted answers, and the
  // first one under key-d. The second request under key-d is a lookup on another path, and the one
  // under key-e is never sent.
  for (const Refusal& refusal : refusals) {
    // Without this the last scripted answer would also meet the prepare under key-d, which needs
    // the double's own answer to create a claim.
    service.clearAnswerScripts();
    if (refusal.answer) {
      PosDoubleAnswerScript script;
      script.body = QByteArray(refusal.answer);
      service.scriptAnswer("POST", QStringLiteral(".*/replacement-sources/prepare"), script);
    }
    EXPECT_EQ(refusal.run(*this), refusal.expected) << refusal.name;
  }
  // The request of another origin never left the terminal.
  EXPECT_EQ(service
                .requestsTo(QStringLiteral("/v2/pos/fiscal-documents/") + kKnownDocument +
                            QStringLiteral("/replacement-sources/prepare"))
                .size(),
            4);
}

}  // namespace
}  // namespace pos::replacement_source_test
