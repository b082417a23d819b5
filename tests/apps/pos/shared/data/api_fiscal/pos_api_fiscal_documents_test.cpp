// Cloud fiscal documents over TLS to the double: prepare, issue and look up a journalled command,
// what reaches the service, the outcomes the result reads, and the answers it refuses.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/data/api_fiscal/fiscal_api_test_support.h"
#include "tests/support/test_function.h"

namespace pos::cloud_fiscal_documents_test {
namespace {

using nlohmann::ordered_json;
using test::run;

// Prepare, issue and lookup are all posted here and differ by pos_command in the body. Counts and
// scripts for this path therefore take in all three.
const QString kDocumentsPath = QStringLiteral("/v2/pos/fiscal-documents");

// What a call came to: the result's status, or the failure's kind and text.
QString outcomeOf(const pos::test::TestFunction<PosCloudFiscalCreateTask()>& send) {
  // The callable is run inside the try, so a refusal thrown while the task is being made is
  // reported like one thrown while it runs. A service refusal reads "api 422 VALIDATION_ERROR", a
  // local one "PosFormatError: ..." with its message.
  try {
    return run(send()).status();
  } catch (const PosApiException& e) {
    return QStringLiteral("api %1 %2").arg(e.statusCode()).arg(e.code());
  } catch (const PosError& e) {
    return e.typeName() + QStringLiteral(": ") + e.message();
  }
}

// The country and the accented region come back in the document's snapshots, which shows that the
// details survive the trip unchanged.
ordered_json recipient() {
  return {{"customer_name", "Ana García"},
          {"customer_tax_identifier_type", "passport"},
          {"customer_tax_identifier", "X1234567"},
          {"customer_tax_identifier_country", "FR"},
          {"customer_email", "ana@example.test"},
          {"customer_address",
           {{"address_line1", "1 rue de la Paix"},
            {"city", "Paris"},
            {"country_code", "FR"},
            {"region", "Île-de-France"}}}};
}

class CloudFiscalDocuments : public test::TlsDoubleFixture {
 public:
  // One counter serves all operations: the first two keys of a test may be pos-fiscal-prepare-1
  // and pos-fiscal-issue-2. GoogleTest makes a new fixture for each test, so the count starts
  // again there.
  QString freshKey(const char* operation) {
    return QStringLiteral("pos-%1-%2").arg(QLatin1String(operation)).arg(++keys_);
  }

  // Expects the preparation to succeed, because the target is dereferenced without a check. A
  // refusal leaves as an exception from run().
  POSCloudFiscalCreateTarget prepared(const PosApiClient& c, const QString& sourceType,
                                      qint64 sourceId) {
    const POSCloudFiscalCreateResult result =
        run(c.prepareCloudFiscalCreate(freshKey("fiscal-prepare"), sourceId, sourceType));
    return *result.target();
  }

  // The source is taken from the target, so command and target cannot disagree, and the scope is
  // tied to the double's base URL. Without customer details the command is for a receipt.
  POSCloudFiscalCreateCommand command(const POSCloudFiscalCreateTarget& target,
                                      const ordered_json& customer = ordered_json::object()) {
    return POSCloudFiscalCreateCommand::create(test::cloudFiscalScope(service.baseUrl()),
                                               target.sourceType(), target.sourceId(),
                                               freshKey("fiscal-issue"), target, customer);
  }

  // A receipt command of a freshly prepared order.
  POSCloudFiscalCreateCommand orderCommand(qint64 orderId) {
    // Sends a prepare request to the shared path. Tests therefore build the command before they
    // script a fault or an answer, or the preparation would meet it instead.
    return command(prepared(client(), QStringLiteral("order"), orderId));
  }

  QString issue(const PosApiClient& c, const POSCloudFiscalCreateCommand& command) const {
    return outcomeOf([&] { return c.executeCloudFiscalCreate(command, QStringLiteral("issue")); });
  }
  QString lookup(const PosApiClient& c, const POSCloudFiscalCreateCommand& command) const {
    return outcomeOf([&] { return c.executeCloudFiscalCreate(command, QStringLiteral("lookup")); });
  }

 private:
  int keys_ = 0;
};

// An invoice above the receipt limit, prepared, looked up before and after its issue: one
// document, every body the command's own under its key.
TEST_F(CloudFiscalDocuments, PrepareIssueAndLookUpOneDocument) {
  const PosApiClient c = client();
  // Set before the preparation, because the target carries these totals and the document is later
  // checked against them: 450000 - 78099 leaves a subtotal of 371901.
  service.setCloudFiscalSourceTotals(QStringLiteral("settlement_bill"), 77, 450000, 78099);
  const QString prepareKey = freshKey("fiscal-prepare");
  const POSCloudFiscalCreateResult preparation =
      run(c.prepareCloudFiscalCreate(prepareKey, 77, QStringLiteral("settlement_bill")));
  const PosDoubleRequest prepare = service.lastRequest();
  EXPECT_EQ(prepare.header("Idempotency-Key"), prepareKey.toUtf8());
  EXPECT_EQ(prepare.body, QByteArray(R"({"pos_command":"prepare","expected_environment":"test",)"
                                     R"("source_type":"settlement_bill","source_id":77,)"
                                     R"("document_type":"receipt"})"));
  const POSCloudFiscalCreateTarget target = *preparation.target();
  EXPECT_EQ(target.totalMinor(), 450000);
  EXPECT_EQ(target.taxMinor(), 78099);
  ordered_json unsealed = target.toJson();
  // The fingerprint covers the target without its own hash field, so that field has to go before
  // the hash is computed again.
  unsealed.erase("target_sha256");
  EXPECT_EQ(target.targetSHA256(), fiscalSnapshotFingerprint(unsealed));

  const POSCloudFiscalCreateCommand invoice = command(target, recipient());
  // Looking up records nothing: the issue after it still goes through as the first.
  EXPECT_EQ(lookup(c, invoice), QStringLiteral("not_recorded"));
  const POSCloudFiscalCreateResult issued =
      run(c.executeCloudFiscalCreate(invoice, QStringLiteral("issue")));
  EXPECT_EQ(issued.status(), QStringLiteral("succeeded"));
  const ordered_json document = issued.document();
  EXPECT_EQ(document["bill_id"], 77);
  EXPECT_EQ(document["subtotal_minor"], 450000 - 78099);
  EXPECT_EQ(document["provider_invoice_type_snapshot"], "F1");
  EXPECT_EQ(document["recipient_identifier_country_snapshot"], "FR");
  EXPECT_EQ(document["recipient_address_snapshot"]["region"], "Île-de-France");
  EXPECT_EQ(run(c.executeCloudFiscalCreate(invoice, QStringLiteral("lookup"))).encoded(),
            issued.encoded());
  // The issue again under its key: the first answer, still one document.
  EXPECT_EQ(run(c.executeCloudFiscalCreate(invoice, QStringLiteral("issue"))).encoded(),
            issued.encoded());
  EXPECT_EQ(service.cloudFiscalDocumentsIssued(), 1);

  const QList<PosDoubleRequest> sent = service.requestsTo(kDocumentsPath);
  // In order: prepare, lookup, issue, lookup, issue. The indexes below depend on this, so a wrong
  // count stops the test.
  ASSERT_EQ(sent.size(), 5);
  const QByteArray issueBody =
      QByteArray::fromStdString(fiscalCanonicalJsonUtf8(invoice.body(QStringLiteral("issue"))));
  EXPECT_EQ(sent[2].body, issueBody);
  EXPECT_EQ(sent[4].body, issueBody);
  QByteArray lookupBody = issueBody;
  lookupBody.replace(R"("pos_command":"issue")", R"("pos_command":"lookup")");
  // Shows that the replacement found its text; otherwise the two lookup comparisons would be made
  // against the issue body.
  EXPECT_NE(lookupBody, issueBody);
  EXPECT_EQ(sent[1].body, lookupBody);
  EXPECT_EQ(sent[3].body, lookupBody);
  // Starts at 1 because the preparation went out under its own key.
  for (int i = 1; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].header("Idempotency-Key"), invoice.key().toUtf8()) << i;
}

// The command goes out only from the connection it was made for.
TEST_F(CloudFiscalDocuments, OnlyTheCommandsOwnConnectionSendsIt) {
  const POSCloudFiscalCreateCommand receipt = orderCommand(31);
  // Tokens and trust stay the same, so base address and terminal are the only differences between
  // these clients.
  const auto from = [this](const QString& base, const QString& terminal) {
    return PosApiClient::forBaseUrl(
        base, terminal, QString::fromLatin1(PosServiceDouble::kTerminalToken),
        QString::fromLatin1(PosServiceDouble::kStaffSessionToken), trusting());
  };
  const QString terminal = QString::number(PosServiceDouble::kTerminalId);
  // Drops the preparation made by orderCommand(), which would otherwise be counted on the same
  // path.
  service.clearRequests();
  // Trailing slashes do not make another connection: the command was made for the base address
  // without them and is still sent.
  EXPECT_EQ(issue(from(service.baseUrl() + QStringLiteral("//"), terminal), receipt),
            QStringLiteral("succeeded"));
  EXPECT_EQ(service.requestsTo(kDocumentsPath).size(), 1);
  service.clearRequests();
  const QString changed = QStringLiteral("PosStateError: Original cloud fiscal terminal changed");
  // The leading zero leaves the number equal but not the text, and that is enough to refuse. The
  // extra path in the next line is refused too, and neither sends a request.
  EXPECT_EQ(lookup(from(service.baseUrl(), QLatin1Char('0') + terminal), receipt), changed);
  EXPECT_EQ(lookup(from(service.baseUrl() + QStringLiteral("/pos"), terminal), receipt), changed);
  EXPECT_TRUE(service.requests().isEmpty());
}

// The outcomes the service may answer: an issue must succeed, a lookup may say anything else
// without a document, and a refused answer leaves the command to be looked up.
TEST_F(CloudFiscalDocuments, ScriptedOutcomesOfIssueAndLookup) {
  const PosApiClient c = client();
  const QString refused = QStringLiteral("PosFormatError: Invalid original cloud fiscal result");
  struct Course {
    const char* status;
    const char* lookedUp;  // what the lookup after the refused issue answers
    int documents;         // what the service issued for it
  };
  const Course courses[] = {
      {"processing", "succeeded", 1},
      {"failed", "failed", 0},
      {"requires_action", "requires_action", 0},
      {"abandoned", "abandoned", 0},
  };
  // Each command gets a new order, 41 to 44 in the loop and 45 after it, so no earlier outcome is
  // met again.
  qint64 order = 40;
  for (const Course& course : courses) {
    SCOPED_TRACE(course.status);
    const POSCloudFiscalCreateCommand receipt = orderCommand(++order);
    const int before = service.cloudFiscalDocumentsIssued();
    // Used up by the issue: in the processing row the lookup that follows already gets the real
    // state.
    service.scriptCloudFiscalStatus(QLatin1String(course.status));
    EXPECT_EQ(issue(c, receipt), refused);
    EXPECT_EQ(lookup(c, receipt), QLatin1String(course.lookedUp));
    EXPECT_EQ(service.cloudFiscalDocumentsIssued(), before + course.documents);
  }
  const POSCloudFiscalCreateCommand receipt = orderCommand(++order);
  service.scriptCloudFiscalStatus(QStringLiteral("processing"));
  // A lookup may report processing where an issue may not. It takes the scripted status, so the
  // issue after it succeeds.
  EXPECT_EQ(lookup(c, receipt), QStringLiteral("processing"));
  EXPECT_EQ(issue(c, receipt), QStringLiteral("succeeded"));
}

// A lost answer and answers the result refuses: the same command is looked up afterwards, and
// the service holds one document.
TEST_F(CloudFiscalDocuments, LostAndRefusedAnswers) {
  const PosApiClient c = client();
  {
    SCOPED_TRACE("dropped after the issue");
    const POSCloudFiscalCreateCommand receipt = orderCommand(51);
    service.scriptFault("POST", kDocumentsPath, PosDoubleFault::dropAfterActing());
    EXPECT_EQ(issue(c, receipt), QStringLiteral("api 0 NETWORK_ERROR"));
    // The failed issue left its document behind, so the lookup finds it; the issue after that gets
    // the same one and the count below stays at 1.
    EXPECT_EQ(lookup(c, receipt), QStringLiteral("succeeded"));
    EXPECT_EQ(issue(c, receipt), QStringLiteral("succeeded"));
  }
  EXPECT_EQ(service.cloudFiscalDocumentsIssued(), 1);
  {
    SCOPED_TRACE("malformed before acting");
    const POSCloudFiscalCreateCommand receipt = orderCommand(52);
    service.scriptFault("POST", kDocumentsPath, PosDoubleFault::malformedJson());
    // Just the start is compared: what matters is that no usable answer arrived, not which code
    // the client gives it.
    EXPECT_TRUE(issue(c, receipt).startsWith(QStringLiteral("api 0")));
    // This fault strikes before the service acts, unlike the dropped answer above, so there is
    // nothing to find until the command is issued again.
    EXPECT_EQ(lookup(c, receipt), QStringLiteral("not_recorded"));
    EXPECT_EQ(issue(c, receipt), QStringLiteral("succeeded"));
  }
  {
    SCOPED_TRACE("a placeholder document");
    const POSCloudFiscalCreateCommand receipt = orderCommand(53);
    PosDoubleAnswerScript script;
    script.body =
        QByteArray(R"({"contract":"pos-cloud-fiscal-create.v1","status":"succeeded",)"
                   R"("target":null,"document":{"document_no":"01HZX3Q8R6N2VJ5W7Y9A1B3C4F",)"
                   R"("document_type":"receipt"}})");
    // One use, so the lookup below gets the service's real answer.
    script.times = 1;
    service.scriptAnswer("POST", QRegularExpression::escape(kDocumentsPath), script);
    EXPECT_EQ(issue(c, receipt),
              QStringLiteral("PosFormatError: Original cloud fiscal document mismatch"));
    // The script replaced the reply, not the work: the service issued the document all the same,
    // which makes three in the count below.
    EXPECT_EQ(lookup(c, receipt), QStringLiteral("succeeded"));
  }
  EXPECT_EQ(service.cloudFiscalDocumentsIssued(), 3);
  {
    SCOPED_TRACE("the preparation of another source type");
    PosDoubleAnswerScript script;
    // The preparation inside this body runs before the script is set, so it gets a real target.
    // That target is for order 54, and the call below asks for settlement_bill 54: the same id,
    // another type.
    script.body = QByteArray::fromStdString(
        posCompactJson(ordered_json{{"contract", "pos-cloud-fiscal-create.v1"},
                                    {"status", "prepared"},
                                    {"target", prepared(c, QStringLiteral("order"), 54).toJson()},
                                    {"document", nullptr}}));
    script.times = 1;
    service.scriptAnswer("POST", QRegularExpression::escape(kDocumentsPath), script);
    EXPECT_EQ(outcomeOf([&] {
                return c.prepareCloudFiscalCreate(freshKey("fiscal-prepare"), 54,
                                                  QStringLiteral("settlement_bill"));
              }),
              QStringLiteral("PosFormatError: Cloud fiscal preparation source mismatch"));
  }
  // The client does not check the source type itself; the 422 shows that the request reached the
  // service and was refused there.
  EXPECT_EQ(outcomeOf([&] {
              return c.prepareCloudFiscalCreate(freshKey("fiscal-prepare"), 55,
                                                QStringLiteral("bill"));
            }),
            QStringLiteral("api 422 VALIDATION_ERROR"));
}

}  // namespace
}  // namespace pos::cloud_fiscal_documents_test
