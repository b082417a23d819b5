// The fiscal closure, sync upload, replacement, cash delivery and document endpoints: what each
// refuses before sending (with its exact text) and what reaches the service double otherwise.
#include <gtest/gtest.h>

#include <functional>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/data/api_fiscal/fiscal_api_test_support.h"
#include "tests/support/test_function.h"

namespace pos::fiscal_uploads_test {
namespace {

using nlohmann::ordered_json;
using test::run;

// The five identifiers from here to kDocument share their first 25 characters and differ in the
// last one, 3 to 7. If a call puts the wrong one into a path or body, the exact comparisons in
// check() notice it, so keep them distinct when adding another.
const QString kUploadGen = QStringLiteral("01HZX3Q4W5E6R7T8Y9A0B1C2D3");
const QString kAuth = QStringLiteral("01HZX3Q4W5E6R7T8Y9A0B1C2D4");
const QString kHandover = QStringLiteral("01HZX3Q4W5E6R7T8Y9A0B1C2D5");
const QString kUploadInstallation = QStringLiteral("01HZX3Q4W5E6R7T8Y9A0B1C2D6");
const QString kDocument = QStringLiteral("01HZX3Q4W5E6R7T8Y9A0B1C2D7");
// Equal to kAuth except for the leading 8. A ULID packs 128 bits into 26 base-32 characters, which
// hold 130, so its first character can't go past 7. Length and alphabet are fine here, and only a
// rule about the first character can refuse it.
const QString kEightUlid = QStringLiteral("81HZX3Q4W5E6R7T8Y9A0B1C2D4");
const QString kUploadKey = QStringLiteral("pos-fiscal-key-1");
// The parentheses matter: with braces, 64 and 'a' would be taken as a list of two characters. The
// result is 64 lower-case hex digits, the form the digest fields accept. The same length in upper
// case is refused for a digest, while the final fiscal hash is accepted in upper case and refused
// in lower.
const std::string kUploadDigest(64, 'a');
const std::string kHash(64, 'A');

// Builds texts on both sides of a length limit. The callers pass ASCII characters, so count is the
// length in characters and in UTF-8 bytes alike, and the 120/121 and 160/161 pairs land exactly on
// the byte limits.
QString repeated(char c, int count) { return QString(count, QLatin1Char(c)); }

// Keeps the keys in the order of the text, unlike the default json type of nlohmann, which sorts
// them. The expected bodies are compared byte for byte, so that order is part of what is tested.
ordered_json object(const char* text) { return ordered_json::parse(text); }

// Works on its own copy, so the caller's value stays as it was. A new key goes to the end: {"z":1}
// becomes {"z":1,"installation_generation":...}, as the first closure case expects. Callers may
// pass {}, which is a JSON null here, because indexing a null with a key turns it into an object.
ordered_json uploadWithGeneration(ordered_json body, const QString& generation = kUploadGen) {
  body["installation_generation"] = generation.toStdString();
  return body;
}

// With its defaults this is a body that the prepare call accepts. The order of the assignments is
// the order of the bytes expected in kClosureCases, so moving a line breaks those comparisons.
// Sequence and hash are parameters because they are checked as a pair: 0 goes with an empty hash,
// a positive number with 64 upper-case hex digits.
ordered_json prepareUploadBody(qint64 fiscalSequence = 4,
                               const std::string& hash = std::string(64, 'A')) {
  ordered_json body = uploadWithGeneration(ordered_json::object());
  body["final_operation_sequence"] = 9;
  body["operations_sha256"] = kUploadDigest;
  body["final_fiscal_sequence"] = fiscalSequence;
  body["final_fiscal_hash"] = hash;
  return body;
}

// Changes one thing in an otherwise valid prepare body. A key that exists keeps its place and gets
// the new value, and a new key such as protocol_version lands after final_fiscal_hash, where the
// expected body has it. The JSON type is kept too, so 3, "3" and 9.0 remain an integer, a text and
// a real number.
ordered_json prepareWith(const char* key, ordered_json value) {
  ordered_json body = prepareUploadBody();
  body[key] = std::move(value);
  return body;
}

// Acknowledge and release take the same two-key body under different digest names:
// prepare_receipt_sha256 for the first and ack_receipt_sha256 for the second. The name is a
// parameter so that a case can also hand one step the digest of the other and expect a refusal.
ordered_json confirmation(const char* digestKey) {
  ordered_json body = uploadWithGeneration(ordered_json::object());
  body[digestKey] = kUploadDigest;
  return body;
}

// The confirmed cash-delivery action as the journal stores it, in compact form.
std::string action(const char* state = "confirmed", const char* revision = "3",
                   const std::string& history = "h") {
  // Joined as text rather than built as JSON, so that the exact bytes are known and a field can
  // have the wrong type: revision goes in without quotes, so 3 yields a number and "\"3\"" a text.
  // Nothing is escaped, so a history holding quotes or backslashes would break the JSON. The
  // defaults give an action that passes the checks.
  return std::string(R"({"scope_key":")") + kUploadDigest +
         R"(","refund_operation_key":"refund-1","original_payload_sha256":")" + kUploadDigest +
         R"(","state":")" + state + R"(","revision":)" + revision +
         R"(,"active_attempt_key":"attempt-1","history_json":")" + history +
         R"(","created_at_millis":1,"updated_at_millis":2})";
}

// Three events under version 2 is the accepted form; two or four events, or version 1, are
// refused. history(2) gives {"version":2,"events":[{"e":0},{"e":1}]}: the comma is written before
// each event but the first, so the list stays valid JSON for any count, zero included.
std::string history(int events = 3, int version = 2) {
  std::string list;
  for (int i = 0; i < events; ++i) list += (i ? ",{\"e\":" : "{\"e\":") + std::to_string(i) + "}";
  return R"({"version":)" + std::to_string(version) + R"(,"events":[)" + list + "]}";
}

// Sets a field of the attachments only where the argument holds a value, so {} or nullopt leaves
// it as the type initialises it. That keeps "not given" apart from a given but bad value, such as
// an observation of -1, and the cases need both.
PosOriginalCashRefundAttachments attach(std::optional<std::string> cashDeliveryAction,
                                        std::optional<std::string> supervisorHistory = {},
                                        std::optional<qint64> observed = {},
                                        std::optional<QString> protocol = {}) {
  PosOriginalCashRefundAttachments out;
  if (cashDeliveryAction) out.cashDeliveryActionJson = QString::fromStdString(*cashDeliveryAction);
  if (supervisorHistory) out.historyJson = QString::fromStdString(*supervisorHistory);
  out.recoveryObservedElapsedMillis = observed;
  out.prepaidConsumptionAdjustmentProtocol = protocol;
  return out;
}
// The one adjustment tag the cases send successfully. The same text ending in .v1 is refused in
// kSyncCases, so the version is part of the match.
const QString kAdjustmentV2 = QStringLiteral("offline-original-prepaid-consumption-adjustment.v2");

// The four fields of a lookup, in the order of the expected body. The list becomes an object
// because every element is a pair that starts with a text. The defaults pass the local lookup,
// which wants an identifier like kUploadGen as the operation id; a reference such as "a:b" passes
// only the cloud variant and has to be given explicitly.
ordered_json lookupBody(const std::string& batchKey = "batch-1",
                        const std::string& operationId = kUploadGen.toStdString(),
                        const std::string& fingerprint = std::string(64, 'a'),
                        const std::string& payload = std::string(64, 'b')) {
  return {{"client_batch_key", batchKey},
          {"local_operation_id", operationId},
          {"request_fingerprint", fingerprint},
          {"payload_sha256", payload}};
}

// Breaks two rules at once: a fifth key, and a fingerprint of a single upper-case letter. The case
// using it expects the refusal about the shape, not the one about digests, which fixes the order
// of the two checks.
ordered_json lookupWithFifthKey() {
  ordered_json body = lookupBody("batch-1", kUploadGen.toStdString(), "A");
  body["extra"] = 1;
  return body;
}

// The origin is a parameter because a source command records the endpoint it was made for, and the
// client compares that with its own. Cases pass the double's address for a match and another port
// for a refusal. The body is a ready JSON text, and the expected request body repeats it
// unchanged.
PosCloudInvoiceReplacementSourceCommand sourceRequest(const QString& origin) {
  return {origin, kDocument, QStringLiteral("source-command-1"),
          QStringLiteral(R"({"customer_name":"Ana","installation_no":"x"})")};
}

// A receipt command of order 5 on a target the double never prepared: its issue is refused there,
// its lookup finds nothing.
POSCloudFiscalCreateCommand fiscalCommand(const QString& origin, qint64 terminalId) {
  // Only part of this target shows in the request: its digest of 64 times 'c' reappears as
  // prepared_target_sha256, next to the environment and the source. The amounts, currency and
  // country don't appear in the bodies expected by kDocumentCases.
  const POSCloudFiscalCreateTarget target =
      POSCloudFiscalCreateTarget::fromJson(ordered_json{{"source_type", "order"},
                                                        {"source_id", 5},
                                                        {"currency", "EUR"},
                                                        {"total_minor", 1210},
                                                        {"tax_minor", 110},
                                                        {"country_code", "ES"},
                                                        {"environment", "test"},
                                                        {"target_sha256", std::string(64, 'c')}});
  // Restaurant and staff are the seeded ones, while origin and terminal come from the caller.
  // Those two are what the cases vary to make the command belong to another origin or terminal
  // than the sending client.
  const POSCloudFiscalCreateScope scope(origin, PosServiceDouble::kRestaurantId, terminalId,
                                        QString::fromLatin1(PosServiceDouble::kStaffNo));
  return POSCloudFiscalCreateCommand::create(scope, QStringLiteral("order"), 5,
                                             QStringLiteral("fiscal-create-1"), target,
                                             ordered_json::object());
}

// What became of a call. The value sent covers a normal return and an error answer from the
// service alike, since in both the request went out. The other three stand for the exception types
// that check() catches, so a refusal of the wrong type shows up as a mismatch together with its
// text.
enum class Outcome { sent, format, state, argument };
// Which client sends: the seeded one, or one whose identity breaks a rule.
enum class Sender {
  // The default of EdgeCase, so a row names a sender only when the identity of the client is what
  // it tests. Each other value changes one part of the seeded client; see sender().
  seeded,
  trailingSlash,
  trailingSlashes,
  withPath,
  noStaff,
  leadingZeroTerminal,
  plainHttp,
};

using Call = pos::test::TestFunction<PosApiTask(const PosApiClient&, const QString& base)>;

// One row of a table. check() builds the client for sender, runs call against the service double
// and compares the result with the remaining fields. What text means depends on outcome, so
// changing the outcome of a row means changing its text as well.
struct EdgeCase {
  const char* name;
  // A function rather than a finished call, because the double's address is known only while the
  // test runs. The second argument is always the plain address of the double, even when the client
  // was built with an altered one.
  Call call;
  Outcome outcome;
  // The path is compared before percent-decoding, so an operation id a:b has to be written as
  // a%3Ab.
  const char* text;  // the refusal, or for a sent request its encoded path
  const char* body;  // for a sent request: the compact body at the double, nullptr for none
  Sender sender = Sender::seeded;
  // Compared for every sent request, so with the default "" a call that unexpectedly adds a query
  // string fails. The successful archive restore is the row that sets it, because its generation
  // travels in the query.
  const char* query = "";
};

// Turns a member call into the function a row holds. The argument is pasted after "c.", so it has
// to start with a method of the client, and it may use base. Commas inside the call's own
// parentheses don't split the macro argument. Nothing is captured, and the arguments are evaluated
// when check() invokes the row, not when the table is set up.
#define SEND(expr)                                               \
  [](const PosApiClient& c, const QString& base) -> PosApiTask { \
    Q_UNUSED(base);                                              \
    return c.expr;                                               \
  }
// The same for the cloud fiscal calls, whose result passes through test::cloudFiscalRecord so that
// these rows give a PosApiTask like the others and fit the same table.
#define SEND_CLOUD_FISCAL(expr)                                  \
  [](const PosApiClient& c, const QString& base) -> PosApiTask { \
    Q_UNUSED(base);                                              \
    return test::cloudFiscalRecord(c.expr);                      \
  }

// 262144 is 256 * 1024, the largest record that is sent; one byte more is refused. Both texts are
// plain ASCII, so their length in characters is also their length in bytes.
const std::string kRecordMax(262144, 'r');
const std::string kRecordOver(262145, 'r');
// Longer than 32768 on its own, so an action carrying it passes the limit whatever its other
// fields add.
const std::string kLongHistory(33000, 'h');

// Seal, inventory return and the three handover steps. Keys may have 120 bytes but not 121, and no
// leading blank. Numbers must be JSON integers up to 2^53 - 1 = 9007199254740991, so
// 9007199254740992 is refused, and so is 9.0 although it equals 9. The acknowledge body {"x":1}
// lacks both generation and digest and expects the identity text, so the generation is checked
// before the rest of the body.
const EdgeCase kClosureCases[] = {
    {"seal sends the body unchanged",
     SEND(sealOriginalOfflineAuthority(kAuth, uploadWithGeneration(object(R"({"z":1})")),
                                       kUploadKey)),
     Outcome::sent, "/v2/pos/offline-fiscal-authorizations/01HZX3Q4W5E6R7T8Y9A0B1C2D4/seal",
     R"({"z":1,"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3"})"},
    {"seal without generation",
     SEND(sealOriginalOfflineAuthority(kAuth, object(R"({"z":1})"), kUploadKey)), Outcome::format,
     "Original closure installation required", nullptr},
    {"seal with a lower-case generation",
     SEND(sealOriginalOfflineAuthority(kAuth, uploadWithGeneration({}, kUploadGen.toLower()),
                                       kUploadKey)),
     Outcome::format, "Original closure installation required", nullptr},
    {"seal of an authorization starting with 8",
     SEND(sealOriginalOfflineAuthority(kEightUlid, uploadWithGeneration({}), kUploadKey)),
     Outcome::format, "Original closure installation required", nullptr},
    {"seal key of 121 bytes",
     SEND(sealOriginalOfflineAuthority(kAuth, uploadWithGeneration({}), repeated('k', 121))),
     Outcome::format, "Durable original cash idempotency key required", nullptr},
    {"seal key with a leading blank",
     SEND(sealOriginalOfflineAuthority(kAuth, uploadWithGeneration({}), QStringLiteral(" k"))),
     Outcome::format, "Durable original cash idempotency key required", nullptr},
    {"seal key of 120 bytes",
     SEND(sealOriginalOfflineAuthority(kAuth, uploadWithGeneration({}), repeated('k', 120))),
     Outcome::sent, "/v2/pos/offline-fiscal-authorizations/01HZX3Q4W5E6R7T8Y9A0B1C2D4/seal",
     R"({"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3"})"},
    {"inventory return",
     SEND(returnOriginalOfflineInventory(kAuth, uploadWithGeneration({}), kUploadKey)),
     Outcome::sent,
     "/v2/pos/offline-fiscal-authorizations/01HZX3Q4W5E6R7T8Y9A0B1C2D4/return-inventory",
     R"({"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3"})"},
    {"inventory key with a leading blank",
     SEND(returnOriginalOfflineInventory(kAuth, uploadWithGeneration({}), QStringLiteral(" k"))),
     Outcome::format, "Durable original cash idempotency key required", nullptr},
    {"prepare without protocol version",
     SEND(prepareOriginalCloudHandover(kAuth, prepareUploadBody(), kUploadKey)), Outcome::sent,
     "/v2/pos/offline-fiscal-authorizations/01HZX3Q4W5E6R7T8Y9A0B1C2D4/handover/prepare",
     R"({"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3","final_operation_sequence":9,"operations_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","final_fiscal_sequence":4,"final_fiscal_hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})"},
    {"prepare with protocol version 3",
     SEND(prepareOriginalCloudHandover(kAuth, prepareWith("protocol_version", 3), kUploadKey)),
     Outcome::sent,
     "/v2/pos/offline-fiscal-authorizations/01HZX3Q4W5E6R7T8Y9A0B1C2D4/handover/prepare",
     R"({"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3","final_operation_sequence":9,"operations_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","final_fiscal_sequence":4,"final_fiscal_hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","protocol_version":3})"},
    {"prepare with nothing issued and no hash",
     SEND(prepareOriginalCloudHandover(kAuth, prepareUploadBody(0, ""), kUploadKey)), Outcome::sent,
     "/v2/pos/offline-fiscal-authorizations/01HZX3Q4W5E6R7T8Y9A0B1C2D4/handover/prepare",
     R"({"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3","final_operation_sequence":9,"operations_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","final_fiscal_sequence":0,"final_fiscal_hash":""})"},
    {"prepare with nothing issued but a hash",
     SEND(prepareOriginalCloudHandover(kAuth, prepareUploadBody(0), kUploadKey)), Outcome::format,
     "Invalid original handover prepare body", nullptr},
    {"prepare with an issue and no hash",
     SEND(prepareOriginalCloudHandover(kAuth, prepareUploadBody(1, ""), kUploadKey)),
     Outcome::format, "Invalid original handover prepare body", nullptr},
    {"prepare with a lower-case hash",
     SEND(prepareOriginalCloudHandover(kAuth, prepareUploadBody(1, std::string(64, 'a')),
                                       kUploadKey)),
     Outcome::format, "Invalid original handover prepare body", nullptr},
    {"prepare with protocol version 4",
     SEND(prepareOriginalCloudHandover(kAuth, prepareWith("protocol_version", 4), kUploadKey)),
     Outcome::format, "Invalid original handover prepare body", nullptr},
    {"prepare with protocol version as a text",
     SEND(prepareOriginalCloudHandover(kAuth, prepareWith("protocol_version", "3"), kUploadKey)),
     Outcome::format, "Invalid original handover prepare body", nullptr},
    {"prepare with an extra key",
     SEND(prepareOriginalCloudHandover(kAuth, prepareWith("note", "x"), kUploadKey)),
     Outcome::format, "Invalid original handover prepare body", nullptr},
    {"prepare with a sequence past 2^53 - 1",
     SEND(prepareOriginalCloudHandover(
         kAuth, prepareWith("final_operation_sequence", 9007199254740992LL), kUploadKey)),
     Outcome::format, "Invalid original handover prepare body", nullptr},
    {"prepare with a real sequence",
     SEND(prepareOriginalCloudHandover(kAuth, prepareWith("final_operation_sequence", 9.0),
                                       kUploadKey)),
     Outcome::format, "Invalid original handover prepare body", nullptr},
    {"prepare with a bad generation",
     SEND(prepareOriginalCloudHandover(kAuth, prepareWith("installation_generation", "x"),
                                       kUploadKey)),
     Outcome::format, "Original handover identity required", nullptr},
    {"prepare key of 121 bytes",
     SEND(prepareOriginalCloudHandover(kAuth, prepareUploadBody(), repeated('k', 121))),
     Outcome::format, "Durable original handover key required", nullptr},
    {"prepare key with a leading blank",
     SEND(prepareOriginalCloudHandover(kAuth, prepareUploadBody(), QStringLiteral(" k"))),
     Outcome::format, "Durable original handover key required", nullptr},
    {"acknowledge",
     SEND(acknowledgeOriginalCloudHandover(kAuth, kHandover, confirmation("prepare_receipt_sha256"),
                                           kUploadKey)),
     Outcome::sent,
     "/v2/pos/offline-fiscal-authorizations/01HZX3Q4W5E6R7T8Y9A0B1C2D4/handover/"
     "01HZX3Q4W5E6R7T8Y9A0B1C2D5/ack",
     R"({"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3","prepare_receipt_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"},
    {"acknowledge carrying the release digest",
     SEND(acknowledgeOriginalCloudHandover(kAuth, kHandover, confirmation("ack_receipt_sha256"),
                                           kUploadKey)),
     Outcome::format, "Invalid original handover confirmation", nullptr},
    {"acknowledge of a handover starting with 8",
     SEND(acknowledgeOriginalCloudHandover(kAuth, kEightUlid,
                                           confirmation("prepare_receipt_sha256"), kUploadKey)),
     Outcome::format, "Invalid original handover confirmation", nullptr},
    {"acknowledge with a bad generation",
     SEND(acknowledgeOriginalCloudHandover(kAuth, kHandover, object(R"({"x":1})"), kUploadKey)),
     Outcome::format, "Original handover identity required", nullptr},
    {"release",
     SEND(releaseOriginalCloudHandover(kAuth, kHandover, confirmation("ack_receipt_sha256"),
                                       kUploadKey)),
     Outcome::sent,
     "/v2/pos/offline-fiscal-authorizations/01HZX3Q4W5E6R7T8Y9A0B1C2D4/handover/"
     "01HZX3Q4W5E6R7T8Y9A0B1C2D5/release",
     R"({"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3","ack_receipt_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"},
    {"release with an upper-case digest",
     SEND(releaseOriginalCloudHandover(
         kAuth, kHandover,
         uploadWithGeneration(ordered_json{{"ack_receipt_sha256", std::string(64, 'A')}}),
         kUploadKey)),
     Outcome::format, "Invalid original handover confirmation", nullptr},
    {"release key of 121 bytes",
     SEND(releaseOriginalCloudHandover(kAuth, kHandover, confirmation("ack_receipt_sha256"),
                                       repeated('k', 121))),
     Outcome::format, "Durable original handover key required", nullptr},
};

// Some rows fix the order of checks. The adjustment protocol without an action is sent to batch 0
// and must get the protocol's refusal, not the selector's. The 8193 bytes of '{' are not JSON, yet
// the expected text is the one for an incomplete confirmation, so size is checked before content.
// An action may have its keys in another order but no blank between its tokens. History and
// observed time are accepted only together. The record's command key may have 160 bytes, the
// others tested here follow the shorter limit.
const EdgeCase kSyncCases[] = {
    {"batch sent unchanged",
     SEND(createOriginalCashBatch(object(R"({"client_batch_key":"b","shift_id":3})"), kUploadKey)),
     Outcome::sent, "/v2/pos/offline-sync-batches", R"({"client_batch_key":"b","shift_id":3})"},
    {"batch key with a leading blank",
     SEND(createOriginalCashBatch(object("{}"), QStringLiteral(" k"))), Outcome::format,
     "Durable original cash idempotency key required", nullptr},
    {"operation wrapped in a list",
     SEND(uploadOriginalCashOperation(41, kUploadKey, object(R"({"local_operation_id":"op-1"})"))),
     Outcome::sent, "/v2/pos/offline-sync-batches/41/operations",
     R"({"operations":[{"local_operation_id":"op-1"}]})"},
    {"operation of batch 0", SEND(uploadOriginalCashOperation(0, kUploadKey, object("{}"))),
     Outcome::format, "Invalid original cash batch", nullptr},
    {"record of 262144 bytes",
     SEND(storeOriginalFiscalRecord(kUploadGen, repeated('k', 160), kUploadInstallation,
                                    QString::fromStdString(kRecordMax))),
     Outcome::sent, "/v2/pos/fiscal-installations/01HZX3Q4W5E6R7T8Y9A0B1C2D6/original-records",
     nullptr},
    {"record of 262145 bytes",
     SEND(storeOriginalFiscalRecord(kUploadGen, kUploadKey, kUploadInstallation,
                                    QString::fromStdString(kRecordOver))),
     Outcome::format, "Invalid original fiscal storage command", nullptr},
    {"empty record",
     SEND(storeOriginalFiscalRecord(kUploadGen, kUploadKey, kUploadInstallation, QString())),
     Outcome::format, "Invalid original fiscal storage command", nullptr},
    {"record command key of 161 bytes",
     SEND(storeOriginalFiscalRecord(kUploadGen, repeated('k', 161), kUploadInstallation,
                                    QStringLiteral("{}"))),
     Outcome::format, "Invalid original fiscal storage command", nullptr},
    {"record of a lower-case installation",
     SEND(storeOriginalFiscalRecord(kUploadGen, kUploadKey, kUploadInstallation.toLower(),
                                    QStringLiteral("{}"))),
     Outcome::format, "Invalid original fiscal storage command", nullptr},
    {"refund without attachments", SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "a:b")),
     Outcome::sent, "/v2/pos/offline-sync-batches/41/operations/a%3Ab/ingest-refund", "{}"},
    {"refund with the adjustment protocol but no action",
     SEND(ingestOriginalCashRefundOperation(0, kUploadKey, "op",
                                            attach(std::nullopt, {}, {}, kAdjustmentV2))),
     Outcome::format, "Explicit original adjustment v2 action required", nullptr},
    {"refund with another adjustment protocol",
     SEND(ingestOriginalCashRefundOperation(
         41, kUploadKey, "op",
         attach(action(), {}, {},
                QStringLiteral("offline-original-prepaid-consumption-adjustment.v1")))),
     Outcome::format, "Explicit original adjustment v2 action required", nullptr},
    {"refund of batch 0", SEND(ingestOriginalCashRefundOperation(0, kUploadKey, "op")),
     Outcome::format, "Invalid original cash refund selector", nullptr},
    {"refund of an operation id with a slash",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "a/b")), Outcome::format,
     "Invalid original cash refund selector", nullptr},
    {"refund with the confirmed action",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach(action()))), Outcome::sent,
     "/v2/pos/offline-sync-batches/41/operations/op/ingest-refund", nullptr},
    {"refund with the action's keys in another order",
     SEND(ingestOriginalCashRefundOperation(
         41, kUploadKey, "op",
         attach(
             R"({"state":"confirmed","scope_key":"s","refund_operation_key":"r","original_payload_sha256":"p","revision":3,"active_attempt_key":"a","history_json":"h","created_at_millis":1,"updated_at_millis":2})"))),
     Outcome::sent, "/v2/pos/offline-sync-batches/41/operations/op/ingest-refund", nullptr},
    {"refund with a blank after a colon in the action",
     SEND(ingestOriginalCashRefundOperation(
         41, kUploadKey, "op",
         attach(
             R"({"state": "confirmed","scope_key":"s","refund_operation_key":"r","original_payload_sha256":"p","revision":3,"active_attempt_key":"a","history_json":"h","created_at_millis":1,"updated_at_millis":2})"))),
     Outcome::format, "Exact confirmed original cash-delivery action required", nullptr},
    {"refund with the revision as a text",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op",
                                            attach(action("confirmed", "\"3\"")))),
     Outcome::format, "Exact confirmed original cash-delivery action required", nullptr},
    {"refund with a pending action",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach(action("pending")))),
     Outcome::format, "Exact confirmed original cash-delivery action required", nullptr},
    {"refund with an empty action history",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op",
                                            attach(action("confirmed", "3", "")))),
     Outcome::format, "Exact confirmed original cash-delivery action required", nullptr},
    {"refund whose action passes 32768 bytes",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op",
                                            attach(action("confirmed", "3", kLongHistory)))),
     Outcome::format, "Original cash-delivery command exceeds limit", nullptr},
    {"refund with the supervisor history",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach(action(), history(), 77))),
     Outcome::sent, "/v2/pos/offline-sync-batches/41/operations/op/ingest-refund", nullptr},
    {"refund with two events",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach({}, history(2), 77))),
     Outcome::format, "Invalid original supervisor history", nullptr},
    {"refund with four events",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach({}, history(4), 77))),
     Outcome::format, "Invalid original supervisor history", nullptr},
    {"refund with history version 1",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach({}, history(3, 1), 77))),
     Outcome::format, "Invalid original supervisor history", nullptr},
    {"refund with a history of 8193 bytes",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op",
                                            attach({}, std::string(8193, '{'), 77))),
     Outcome::format, "Complete original supervisor confirmation required", nullptr},
    {"refund with a history but no observation",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach({}, history()))),
     Outcome::format, "Complete original supervisor confirmation required", nullptr},
    {"refund with an observation but no history",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach({}, {}, 77))),
     Outcome::format, "Complete original supervisor confirmation required", nullptr},
    {"refund with a negative observation",
     SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op", attach({}, history(), -1))),
     Outcome::format, "Complete original supervisor confirmation required", nullptr},
    {"refund key with a leading blank",
     SEND(ingestOriginalCashRefundOperation(41, QStringLiteral(" k"), "op")), Outcome::format,
     "Durable original cash idempotency key required", nullptr},
    {"adjusted refund key with a leading blank",
     SEND(ingestOriginalCashRefundOperation(41, QStringLiteral(" k"), "op",
                                            attach(action(), {}, {}, kAdjustmentV2))),
     Outcome::format, "Durable original cash idempotency key required", nullptr},
};

// The local and cloud variants differ in what they accept. The local one wants an identifier and
// refuses the reference a:b, which the cloud one takes; a batch key ending with a blank passes
// locally and is refused for the cloud. A source command must match the origin of its client: a
// trailing slash makes no difference, while a path, plain http, another port or an empty staff
// token does. The accepted cloud ingest has its own test, because it also needs a confirming
// header in the answer.
const EdgeCase kReplacementCases[] = {
    {"local ingest", SEND(ingestOriginalInvoiceReplacementOperation(41, kUploadKey, kUploadGen)),
     Outcome::sent,
     "/v2/pos/offline-sync-batches/41/operations/01HZX3Q4W5E6R7T8Y9A0B1C2D3/"
     "ingest-invoice-replacement",
     "{}"},
    {"local ingest of a reference",
     SEND(ingestOriginalInvoiceReplacementOperation(41, kUploadKey, "a:b")), Outcome::format,
     "Original F3 selector required", nullptr},
    {"local ingest of batch 0",
     SEND(ingestOriginalInvoiceReplacementOperation(0, kUploadKey, kUploadGen)), Outcome::format,
     "Original F3 selector required", nullptr},
    {"local ingest key of 121 bytes",
     SEND(ingestOriginalInvoiceReplacementOperation(41, repeated('k', 121), kUploadGen)),
     Outcome::format, "Durable original cash idempotency key required", nullptr},
    {"cloud ingest of batch 0",
     SEND(ingestOriginalCloudInvoiceReplacementOperation(0, kUploadKey, "a:b")), Outcome::format,
     "Cloud F3 original selector required", nullptr},
    {"cloud ingest of an id with a dot",
     SEND(ingestOriginalCloudInvoiceReplacementOperation(41, kUploadKey, "a.b")), Outcome::format,
     "Cloud F3 original selector required", nullptr},
    {"cloud ingest key with a leading blank",
     SEND(ingestOriginalCloudInvoiceReplacementOperation(41, QStringLiteral(" k"), "a:b")),
     Outcome::format, "Durable original cash idempotency key required", nullptr},
    {"local lookup", SEND(lookupOriginalInvoiceReplacement(lookupBody(), kUploadKey)),
     Outcome::sent, "/v2/pos/offline-sync-batches/commands/lookup-original-invoice-replacement",
     R"({"client_batch_key":"batch-1","local_operation_id":"01HZX3Q4W5E6R7T8Y9A0B1C2D3","request_fingerprint":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","payload_sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})"},
    {"local lookup of a reference",
     SEND(lookupOriginalInvoiceReplacement(lookupBody("b", "a:b"), kUploadKey)), Outcome::format,
     "Exact original F3 lookup required", nullptr},
    {"cloud lookup of a reference",
     SEND(lookupOriginalCloudInvoiceReplacement(lookupBody("b", "a:b"), kUploadKey)), Outcome::sent,
     "/v2/pos/offline-sync-batches/commands/lookup-original-cloud-invoice-replacement", nullptr},
    {"cloud lookup of a batch key ending with a blank",
     SEND(lookupOriginalCloudInvoiceReplacement(lookupBody("b ", "a:b"), kUploadKey)),
     Outcome::format, "Exact cloud F3 original lookup required", nullptr},
    {"local lookup of a batch key ending with a blank",
     SEND(lookupOriginalInvoiceReplacement(lookupBody("b "), kUploadKey)), Outcome::sent,
     "/v2/pos/offline-sync-batches/commands/lookup-original-invoice-replacement", nullptr},
    {"local lookup of a batch key of 121 bytes",
     SEND(lookupOriginalInvoiceReplacement(lookupBody(std::string(121, 'b')), kUploadKey)),
     Outcome::format, "Exact original F3 lookup required", nullptr},
    {"local lookup with a fifth key and a bad digest",
     SEND(lookupOriginalInvoiceReplacement(lookupWithFifthKey(), kUploadKey)), Outcome::format,
     "Exact original F3 lookup required", nullptr},
    {"local lookup with an upper-case fingerprint",
     SEND(lookupOriginalInvoiceReplacement(
         lookupBody("b", kUploadGen.toStdString(), std::string(64, 'A')), kUploadKey)),
     Outcome::format, "Original F3 lookup digest required", nullptr},
    {"cloud lookup with an upper-case payload digest",
     SEND(lookupOriginalCloudInvoiceReplacement(
         lookupBody("b", "a:b", std::string(64, 'a'), std::string(64, 'B')), kUploadKey)),
     Outcome::format, "Cloud F3 original lookup digest required", nullptr},
    {"cloud lookup key with a leading blank",
     SEND(lookupOriginalCloudInvoiceReplacement(lookupBody("b", "a:b"), QStringLiteral(" k"))),
     Outcome::format, "Durable original cash idempotency key required", nullptr},
    {"source prepare", SEND(prepareCloudInvoiceReplacementSource(sourceRequest(base))),
     Outcome::sent,
     "/v2/pos/fiscal-documents/01HZX3Q4W5E6R7T8Y9A0B1C2D7/replacement-sources/prepare",
     R"({"customer_name":"Ana","installation_no":"x"})"},
    {"source abandon", SEND(abandonCloudInvoiceReplacementSource(sourceRequest(base))),
     Outcome::sent,
     "/v2/pos/fiscal-documents/01HZX3Q4W5E6R7T8Y9A0B1C2D7/replacement-sources/commands/abandon",
     R"({"customer_name":"Ana","installation_no":"x"})"},
    {"source lookup from a base URL ending with a slash",
     SEND(lookupCloudInvoiceReplacementSource(sourceRequest(base))), Outcome::sent,
     "/v2/pos/fiscal-documents/01HZX3Q4W5E6R7T8Y9A0B1C2D7/replacement-sources/commands/lookup",
     nullptr, Sender::trailingSlash},
    {"source command from a plain http client",
     SEND(prepareCloudInvoiceReplacementSource(sourceRequest(base))), Outcome::format,
     "Original cloud source endpoint/session differs", nullptr, Sender::plainHttp},
    {"source command whose body is not an object",
     SEND(qualifyCloudInvoiceReplacementSource(PosCloudInvoiceReplacementSourceCommand{
         base, kDocument, QStringLiteral("source-command-1"), QStringLiteral("[1]")})),
     Outcome::format, "Original source object required", nullptr},
    {"source command from a client with a path",
     SEND(qualifyCloudInvoiceReplacementSource(sourceRequest(base))), Outcome::format,
     "Original cloud source endpoint/session differs", nullptr, Sender::withPath},
    {"source command of another origin's port",
     SEND(abandonCloudInvoiceReplacementSource(sourceRequest("https://127.0.0.1:1"))),
     Outcome::format, "Original cloud source endpoint/session differs", nullptr},
    {"source command without a staff session",
     SEND(lookupCloudInvoiceReplacementSource(sourceRequest(base))), Outcome::format,
     "Original cloud source endpoint/session differs", nullptr, Sender::noStaff},
};

// An archive name may have 100 characters but not 101, and may hold letters, digits, colon,
// underscore and hyphen as in refund:1_a-b; a dot or slash is refused. The last row is wrong
// twice, with a lower-case generation and a name with a slash, and expects the generation's
// refusal, so that check comes first. The recovery row shows that the body's order differs from
// the order of the arguments.
const EdgeCase kCashDeliveryCases[] = {
    {"recovery authorization",
     SEND(issueCashDeliveryRecoveryAuthorization(3, 1500, kUploadGen, repeated('k', 160),
                                                 kUploadInstallation,
                                                 QString::fromStdString(kUploadDigest))),
     Outcome::sent, "/v2/pos/cash-delivery-recovery-authorizations",
     R"({"installation_no":"01HZX3Q4W5E6R7T8Y9A0B1C2D6","installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3","request_nonce":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","boot_count":3,"elapsed_millis":1500})"},
    {"recovery command key of 161 bytes",
     SEND(issueCashDeliveryRecoveryAuthorization(3, 1500, kUploadGen, repeated('k', 161),
                                                 kUploadInstallation,
                                                 QString::fromStdString(kUploadDigest))),
     Outcome::format, "Invalid original recovery request", nullptr},
    {"recovery with an empty nonce",
     SEND(issueCashDeliveryRecoveryAuthorization(3, 1500, kUploadGen, kUploadKey,
                                                 kUploadInstallation, QString())),
     Outcome::format, "Invalid original recovery request", nullptr},
    {"recovery with a negative boot count",
     SEND(issueCashDeliveryRecoveryAuthorization(-1, 1500, kUploadGen, kUploadKey,
                                                 kUploadInstallation,
                                                 QString::fromStdString(kUploadDigest))),
     Outcome::format, "Invalid original recovery request", nullptr},
    {"archive",
     SEND(archiveCashDelivery(uploadWithGeneration(object(R"({"a":1})")), kUploadKey,
                              kUploadInstallation, "refund:1_a-b")),
     Outcome::sent,
     "/v2/pos/fiscal-installations/01HZX3Q4W5E6R7T8Y9A0B1C2D6/cash-delivery-archives/"
     "refund%3A1_a-b",
     R"({"a":1,"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3"})"},
    {"archive key of 101 characters",
     SEND(archiveCashDelivery(object("{}"), kUploadKey, kUploadInstallation, repeated('a', 101))),
     Outcome::format, "Exact cash delivery archive resource required", nullptr},
    {"archive key with a dot",
     SEND(archiveCashDelivery(object("{}"), kUploadKey, kUploadInstallation, "a.b")),
     Outcome::format, "Exact cash delivery archive resource required", nullptr},
    {"archive key with a slash",
     SEND(archiveCashDelivery(object("{}"), kUploadKey, kUploadInstallation, "a/b")),
     Outcome::format, "Exact cash delivery archive resource required", nullptr},
    {"restore", SEND(getCashDeliveryArchive(kUploadGen, kUploadInstallation, repeated('a', 100))),
     Outcome::sent,
     "/v2/pos/fiscal-installations/01HZX3Q4W5E6R7T8Y9A0B1C2D6/cash-delivery-archives/"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaa",
     nullptr, Sender::seeded, "installation_generation=01HZX3Q4W5E6R7T8Y9A0B1C2D3"},
    {"restore key of 101 characters",
     SEND(getCashDeliveryArchive(kUploadGen, kUploadInstallation, repeated('a', 101))),
     Outcome::format, "Exact cash delivery archive resource required", nullptr},
    {"restore key with a dot", SEND(getCashDeliveryArchive(kUploadGen, kUploadInstallation, "a.b")),
     Outcome::format, "Exact cash delivery archive resource required", nullptr},
    {"restore key with a slash",
     SEND(getCashDeliveryArchive(kUploadGen, kUploadInstallation, "a/b")), Outcome::format,
     "Exact cash delivery archive resource required", nullptr},
    {"restore of a lower-case generation, before the path",
     SEND(getCashDeliveryArchive(kUploadGen.toLower(), kUploadInstallation, "a/b")),
     Outcome::format, "Original cash archive generation required", nullptr},
};

// A command whose origin or terminal isn't the client's raises a state error, while an unknown
// action is a format error. Trailing slashes on the client's base URL don't count as another
// origin. The issue and lookup bodies have their keys in alphabetical order and differ only in
// pos_command; the prepare body starts with pos_command and has no target digest yet, so the two
// forms can't be swapped.
const EdgeCase kDocumentCases[] = {
    {"prepare", SEND_CLOUD_FISCAL(prepareCloudFiscalCreate(kUploadKey, 5, "order")), Outcome::sent,
     "/v2/pos/fiscal-documents",
     R"({"pos_command":"prepare","expected_environment":"test","source_type":"order","source_id":5,"document_type":"receipt"})"},
    {"issue from a base URL with trailing slashes",
     SEND_CLOUD_FISCAL(
         executeCloudFiscalCreate(fiscalCommand(base, PosServiceDouble::kTerminalId), "issue")),
     Outcome::sent, "/v2/pos/fiscal-documents",
     R"({"document_type":"receipt","expected_environment":"test","pos_command":"issue","prepared_target_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","source_id":5,"source_type":"order"})",
     Sender::trailingSlashes},
    {"lookup of the journalled body",
     SEND_CLOUD_FISCAL(
         executeCloudFiscalCreate(fiscalCommand(base, PosServiceDouble::kTerminalId), "lookup")),
     Outcome::sent, "/v2/pos/fiscal-documents",
     R"({"document_type":"receipt","expected_environment":"test","pos_command":"lookup","prepared_target_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","source_id":5,"source_type":"order"})"},
    {"issue by a terminal written with a leading zero",
     SEND_CLOUD_FISCAL(
         executeCloudFiscalCreate(fiscalCommand(base, PosServiceDouble::kTerminalId), "issue")),
     Outcome::state, "Original cloud fiscal terminal changed", nullptr,
     Sender::leadingZeroTerminal},
    {"issue of another origin",
     SEND_CLOUD_FISCAL(executeCloudFiscalCreate(
         fiscalCommand("https://127.0.0.1:1", PosServiceDouble::kTerminalId), "issue")),
     Outcome::state, "Original cloud fiscal terminal changed", nullptr},
    {"issue of another terminal",
     SEND_CLOUD_FISCAL(executeCloudFiscalCreate(fiscalCommand(base, 12), "issue")), Outcome::state,
     "Original cloud fiscal terminal changed", nullptr},
    {"another action",
     SEND_CLOUD_FISCAL(
         executeCloudFiscalCreate(fiscalCommand(base, PosServiceDouble::kTerminalId), "void")),
     Outcome::format, "Invalid original fiscal command action", nullptr},
};

// Adds to the TLS fixture the two helpers that the table tests share. Both work on the fixture's
// service double, whose list of recorded requests is the evidence for what was or wasn't sent.
class FiscalUploads : public test::TlsDoubleFixture {
 protected:
  // Starts from the seeded address, terminal, token and staff session and alters exactly one of
  // them, so a refusal can be traced to that one part. The client is built anew for each row, so
  // no altered identity carries over to the next.
  PosApiClient sender(Sender kind) const {
    QString base = service.baseUrl();
    // Kept as text because the client takes the terminal as text. That is what makes the
    // leading-zero sender possible.
    QString terminal = QString::number(PosServiceDouble::kTerminalId);
    QString staff = QString::fromLatin1(PosServiceDouble::kStaffSessionToken);
    switch (kind) {
      case Sender::seeded:
        break;
      case Sender::trailingSlash:
        // The commands still carry the address without the slash, so the source lookup passes only
        // if the comparison of origins disregards it.
        base += "/";
        break;
      case Sender::trailingSlashes:
        base += "//";
        break;
      case Sender::withPath:
        // Same scheme, host and port as the double, so a refusal can only come from the path.
        base += "/api";
        break;
      case Sender::noStaff:
        // The token is emptied rather than replaced: the client has no staff session at all, which
        // the source commands refuse before sending.
        staff.clear();
        break;
      case Sender::leadingZeroTerminal:
        // The number stays the same and only its text differs. The issue row expects this to count
        // as a changed terminal, so the comparison has to be on the text and not on the parsed
        // value.
        terminal.prepend(QLatin1Char('0'));
        break;
      case Sender::plainHttp:
        // Only the scheme changes; host and port still match the command's origin. The row that
        // uses this expects a refusal, so nothing goes out over plain http.
        base.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        break;
    }
    return PosApiClient::forBaseUrl(
        base, terminal, QString::fromLatin1(PosServiceDouble::kTerminalToken), staff, trusting());
  }

  // Runs one row from start to finish: call, classify the exception, then compare either the
  // refusal or the recorded request. The ASSERT lines leave only this function, so after a failing
  // row the loop in the test goes on with the next one, and the trace puts the row's name on the
  // failure.
  void check(const EdgeCase& edge) {
    SCOPED_TRACE(edge.name);
    // The checks below count requests, none for a refusal and one for a sent call, so those of the
    // previous row have to go first.
    service.clearRequests();
    // The client gets its possibly altered address here, while the call below receives the
    // double's real one. This is how a command and the client that sends it can disagree about the
    // origin.
    const PosApiClient from = sender(edge.sender);
    QString refusal;
    // Stays at sent unless one of the three refusal types is caught. An exception of some other
    // type isn't handled here; it ends the whole test as a failure instead of being taken for an
    // outcome.
    Outcome outcome = Outcome::sent;
    try {
      run(edge.call(from, service.baseUrl()));
    } catch (const PosFormatError& e) {
      outcome = Outcome::format;
      refusal = e.message();
    } catch (const PosStateError& e) {
      outcome = Outcome::state;
      refusal = e.message();
    } catch (const PosApiArgumentError& e) {
      outcome = Outcome::argument;
      refusal = QString::fromUtf8(e.what());
    } catch (const PosApiException&) {
      // The service's own answer: the request was sent.
    }
    // Stops at a wrong outcome, because the fields below would then be compared with a text of the
    // other meaning. The refusal is printed since it tells which check stepped in.
    ASSERT_EQ(outcome, edge.outcome) << refusal.toStdString();
    if (edge.outcome != Outcome::sent) {
      EXPECT_EQ(refusal, QString::fromUtf8(edge.text));
      // The exception alone doesn't prove that the call stopped early: a format error can also be
      // raised after an answer has come, as CloudIngestNeedsItsProtocolConfirmation shows. The
      // empty list is what proves that nothing was sent.
      EXPECT_TRUE(service.requests().isEmpty()) << "a refused call sent a request";
      return;
    }
    // Exactly one request, so a hidden retry or an extra call before the real one fails the row.
    // It also makes sure that lastRequest() has something to return.
    ASSERT_EQ(service.requests().size(), 1);
    const PosDoubleRequest request = service.lastRequest();
    EXPECT_EQ(request.rawPath, QByteArray(edge.text));
    // Puts the decoded query back into name=value form joined by '&'. Without a query the list is
    // empty and joins to "", which equals the default of EdgeCase.
    QStringList query;
    for (const auto& [name, value] : request.query) query << name + QLatin1Char('=') + value;
    EXPECT_EQ(query.join(QLatin1Char('&')), QString::fromUtf8(edge.query));
    // With nullptr the body is not looked at, which is not the same as expecting an empty one. The
    // row with 262144 bytes uses this to avoid spelling out its body.
    if (edge.body) {
      EXPECT_EQ(request.body, QByteArray(edge.body));
    }
  }
};

// All rows of a table share one service double, and many share one idempotency key. That does no
// harm, because check() judges the request as recorded and not the content of the answer.
TEST_F(FiscalUploads, ClosureAndHandoverChecks) {
  for (const auto& edge : kClosureCases) check(edge);
}

// Several rows name batch 41, which the double doesn't know. Its error answer is a
// PosApiException, which check() counts as sent, so no batch has to be set up first.
TEST_F(FiscalUploads, SyncUploadChecks) {
  for (const auto& edge : kSyncCases) check(edge);
}

// Rows with a source command need the double's address as their origin, which check() hands to the
// call at run time.
TEST_F(FiscalUploads, InvoiceReplacementChecks) {
  for (const auto& edge : kReplacementCases) check(edge);
}

TEST_F(FiscalUploads, CashDeliveryChecks) {
  for (const auto& edge : kCashDeliveryCases) check(edge);
}

// These rows need no prepared target at the double. The state errors are raised in the client, and
// for the sent rows any answer will do.
TEST_F(FiscalUploads, CloudFiscalCreateChecks) {
  for (const auto& edge : kDocumentCases) check(edge);
}

// The attachments travel as the texts the journal stored, in the ingest body's order; the
// adjustment variant adds only its protocol header.
TEST_F(FiscalUploads, RefundIngestCarriesItsAttachmentsAsStored) {
  const PosApiClient c = client();
  for (const bool adjusted : {false, true}) {
    SCOPED_TRACE(adjusted ? "adjusted" : "plain");
    // Each pass expects exactly one recorded request, so the one from the plain pass must not be
    // there in the adjusted pass.
    service.clearRequests();
    // Action, history and observation are the same in both passes; only the protocol differs. Both
    // arms of the conditional are spelled out as optionals because they need a common type.
    const auto attachments =
        attach(action(), history(), 77,
               adjusted ? std::optional<QString>(kAdjustmentV2) : std::optional<QString>());
    // The error comes from the service, after the request was recorded, so the request can still
    // be examined below.
    EXPECT_THROW(run(c.ingestOriginalCashRefundOperation(41, kUploadKey, "op", attachments)),
                 PosApiException);  // the double knows no batch 41
    ASSERT_EQ(service.requests().size(), 1);
    const PosDoubleRequest request = service.lastRequest();
    const ordered_json body = test::bodyOf(request);
    // Fatal on purpose: the iterator below steps through three entries, and with fewer it would
    // run past the end. It also shows that the adjusted pass adds no fourth field to the body.
    ASSERT_EQ(body.size(), 3u);
    auto it = body.begin();
    EXPECT_EQ(it.key(), "cash_delivery_action_json");
    // The action is compared as one JSON text and not as a nested object. Parsing and writing it
    // again on the way could change its bytes, and the comparison would then fail.
    EXPECT_EQ(*it, action());
    EXPECT_EQ((++it).key(), "history_json");
    EXPECT_EQ(*it, history());
    EXPECT_EQ((++it).key(), "recovery_observed_elapsed_millis");
    EXPECT_EQ(*it, 77);
    EXPECT_EQ(request.header("Idempotency-Key"), kUploadKey.toUtf8());
    // In the plain pass the header must not be there. An absent header is compared as an empty
    // byte array, which Qt treats as equal to a null one.
    EXPECT_EQ(request.header("X-Quorvane-Offline-Prepaid-Consumption-Adjustment-Protocol"),
              adjusted ? kAdjustmentV2.toUtf8() : QByteArray());
  }
}

TEST_F(FiscalUploads, RecordStorageAndArchiveSendTheirValuesUnchanged) {
  const PosApiClient c = client();
  // The blank after the colon is the point: a record parsed and written again in compact form
  // would arrive as {"a":1}. The expected body keeps the blank inside an escaped text, so the
  // record is passed on as it was given.
  run(c.storeOriginalFiscalRecord(kUploadGen, kUploadKey, kUploadInstallation,
                                  QStringLiteral(R"({"a": 1})")));
  EXPECT_EQ(
      service.lastRequest().body,
      QByteArray(
          R"({"installation_generation":"01HZX3Q4W5E6R7T8Y9A0B1C2D3","record_json":"{\"a\": 1}"})"));
  // The archive's key is the coordinator's journalled one, sent without a check of its own,
  // blanks and all; HTTP itself drops the white space around a header value on the way.
  const QString spaced = QStringLiteral("  archive key  ");
  // Has to run before the restore below, which reads back the archive stored here under the same
  // installation, generation and name refund-1.
  run(c.archiveCashDelivery(uploadWithGeneration(object(R"({"history_json":"{}"})")), spaced,
                            kUploadInstallation, "refund-1"));
  EXPECT_EQ(service.lastRequest().header("Idempotency-Key"), QByteArray("archive key"));
  const ordered_json restored =
      run(c.getCashDeliveryArchive(kUploadGen, kUploadInstallation, "refund-1"));
  EXPECT_EQ(restored["receipt"]["contract"], "cash-delivery-archive.v1");
  EXPECT_EQ(restored["receipt"]["installation_generation"], kUploadGen.toStdString());
  // The history is itself a JSON text and comes back as the text "{}", not as an empty object.
  EXPECT_EQ(restored["history_json"], "{}");
}

// The cloud import is the service's word only with exactly one confirming header of exactly
// the tag; a success answer without it is refused after it came.
TEST_F(FiscalUploads, CloudIngestNeedsItsProtocolConfirmation) {
  const PosApiClient c = client();
  // One form of the confirming header in the answer, and whether the client may take the import as
  // confirmed.
  struct Case {
    const char* name;
    PosDoubleHeaderForm form;
    bool accepted;
  };
  // HTTP header names are case-insensitive, so the name in upper case is accepted. The tag sent
  // twice is refused although both values are right: the rule is one header with the exact value,
  // not at least one.
  const Case cases[] = {
      {"the tag", PosDoubleHeaderForm::tag, true},
      {"the name in upper case", PosDoubleHeaderForm::otherCase, true},
      {"no header", PosDoubleHeaderForm::absent, false},
      {"another version", PosDoubleHeaderForm::otherValue, false},
      {"the tag twice", PosDoubleHeaderForm::twice, false},
  };
  // Numbers the cases so that each gets its own operation, batch and idempotency keys, for example
  // cloud:1, cloud:1-batch and cloud:1-ops. With shared keys the double could replay an earlier
  // case's success instead of giving the answer scripted for this one.
  int serial = 0;
  for (const Case& edge : cases) {
    SCOPED_TRACE(edge.name);
    const QString operation = QStringLiteral("cloud:%1").arg(++serial);
    // The batch and the operation are created for real, because the ingest has to succeed at the
    // double. Then the header is the one thing that differs between the cases. The batch id is
    // taken from the answer and not assumed.
    const ordered_json batch = run(c.createOriginalCashBatch(
        ordered_json{{"client_batch_key", operation.toStdString()}}, operation + "-batch"));
    const qint64 batchId = batch["id"].get<qint64>();
    run(c.uploadOriginalCashOperation(
        batchId, operation + "-ops",
        ordered_json{{"local_operation_id", operation.toStdString()}}));
    // Gives the double a receipt for this operation, so that its answer is a proper success
    // whatever form the header takes.
    service.setReplacementReceipt(QStringLiteral("cloud"), operation,
                                  test::bareReplacementReceipt(operation));
    PosDoubleAnswerScript script;
    script.headers = {{"x-quorvane-offline-cloud-fiscal-replacement-protocol", edge.form,
                       "offline-cloud-fiscal-replacement.v1"}};
    // One scripted answer, matching the single ingest that each case makes.
    script.times = 1;
    service.scriptAnswer("POST", ".*/ingest-cloud-invoice-replacement", script);
    // Both branches make exactly the same call, so accepted and refused differ by the answer
    // alone. It captures the loop's variables by reference and must not outlive the iteration.
    auto ingest = [&] {
      return c.ingestOriginalCloudInvoiceReplacementOperation(batchId, operation + "-ingest",
                                                              operation);
    };
    if (edge.accepted) {
      const ordered_json receipt = run(ingest());
      EXPECT_EQ(receipt["local_operation_id"], operation.toStdString());
    } else {
      // Written out instead of EXPECT_THROW because the text matters too. If the ingest returns
      // normally, ADD_FAILURE reports it, as nothing else in this branch would.
      try {
        run(ingest());
        ADD_FAILURE() << "accepted";
      } catch (const PosFormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Exact cloud F3 import protocol required"));
      }
    }
    // The reference's colon stays inside its one segment.
    EXPECT_EQ(service.lastRequest().rawPath,
              "/v2/pos/offline-sync-batches/" + QByteArray::number(batchId) +
                  "/operations/cloud%3A" + QByteArray::number(serial) +
                  "/ingest-cloud-invoice-replacement");
  }
}

// Every fiscal and original-business answer goes through the strict reader: a repeated key, which
// the general reader settles by keeping the last, makes the answer malformed and its outcome
// unknown, on success and error answers alike. The same answer without the repetition passes.
TEST_F(FiscalUploads, RepeatedKeyMakesEveryFiscalAnswerMalformed) {
  // One kind of answer: the method and path pattern to script at the double, the call that leads
  // there, and the status to answer with.
  struct Case {
    const char* family;
    const char* method;
    const char* path;  // a whole-path pattern
    Call call;
    // Rows are successes by default. The refused storage row sets 422 to cover the reading of
    // error answers.
    int status = 200;
  };
  // The answers are scripted, so these calls need no data at the double; batch 41 serves although
  // it was never created. The refused storage row has an idempotency key of its own, so it can't
  // be given the replay of the success stored under kUploadKey by the row before it.
  const Case cases[] = {
      {"issuance status", "GET", ".*/issuance-status",
       SEND(getAndroidFiscalIssuanceStatus(kUploadGen, std::nullopt))},
      {"registered scope", "GET", "/v2/pos/android-fiscal-installations/.*",
       SEND(getRegisteredAndroidFiscalScope(kUploadGen))},
      {"authorization keys", "GET", "/v2/pos/fiscal-authorization-keys",
       SEND(getOfflineFiscalAuthorizationKeys())},
      {"issuer transition", "GET", ".*/issuer-transition",
       SEND(getAndroidFiscalIssuerTransition(kUploadInstallation))},
      {"storage", "POST", ".*/original-records",
       SEND(storeOriginalFiscalRecord(kUploadGen, kUploadKey, kUploadInstallation,
                                      QStringLiteral(R"({"a":1})")))},
      {"storage refused", "POST", ".*/original-records",
       SEND(storeOriginalFiscalRecord(kUploadGen, QStringLiteral("pos-fiscal-key-refused"),
                                      kUploadInstallation, QStringLiteral(R"({"a":1})"))),
       422},
      {"seal", "POST", ".*/seal",
       SEND(sealOriginalOfflineAuthority(kAuth, uploadWithGeneration({}), kUploadKey))},
      {"inventory return", "POST", ".*/return-inventory",
       SEND(returnOriginalOfflineInventory(kAuth, uploadWithGeneration({}), kUploadKey))},
      {"handover", "POST", ".*/handover/prepare",
       SEND(prepareOriginalCloudHandover(kAuth, prepareUploadBody(), kUploadKey))},
      {"sync batch", "POST", "/v2/pos/offline-sync-batches",
       SEND(createOriginalCashBatch(object(R"({"client_batch_key":"b"})"), kUploadKey))},
      {"sync operation", "POST", ".*/41/operations",
       SEND(uploadOriginalCashOperation(41, kUploadKey, object(R"({"local_operation_id":"o"})")))},
      {"refund ingest", "POST", ".*/ingest-refund",
       SEND(ingestOriginalCashRefundOperation(41, kUploadKey, "op"))},
      {"replacement ingest", "POST", ".*/ingest-invoice-replacement",
       SEND(ingestOriginalInvoiceReplacementOperation(41, kUploadKey, kUploadGen))},
      {"cloud replacement ingest", "POST", ".*/ingest-cloud-invoice-replacement",
       SEND(ingestOriginalCloudInvoiceReplacementOperation(41, kUploadKey, "op"))},
      {"replacement lookup", "POST", ".*/lookup-original-invoice-replacement",
       SEND(lookupOriginalInvoiceReplacement(lookupBody(), kUploadKey))},
      {"replacement source", "POST", ".*/replacement-sources/prepare",
       SEND(prepareCloudInvoiceReplacementSource(sourceRequest(base)))},
      {"cash delivery recovery", "POST", "/v2/pos/cash-delivery-recovery-authorizations",
       SEND(issueCashDeliveryRecoveryAuthorization(3, 1500, kUploadGen, kUploadKey,
                                                   kUploadInstallation,
                                                   QString::fromStdString(kUploadDigest)))},
      {"cash delivery archive", "GET", ".*/cash-delivery-archives/.*",
       SEND(getCashDeliveryArchive(kUploadGen, kUploadInstallation, "refund-1"))},
      {"cloud fiscal document", "POST", "/v2/pos/fiscal-documents",
       SEND_CLOUD_FISCAL(prepareCloudFiscalCreate(kUploadKey, 5, "order"))},
  };
  const PosApiClient c = client();
  for (const Case& edge : cases) {
    SCOPED_TRACE(edge.family);
    for (const bool repeatedKey : {true, false}) {
      // Each pass scripts its own answer for the same method and path. The earlier one has to go
      // first, or the pass without the repetition could still be given the malformed body.
      service.clearAnswerScripts();
      PosDoubleAnswerScript script;
      script.status = edge.status;
      // The two values of the repeated key contradict each other: a reader that keeps the last
      // would report "stored" where the first says "rejected". In the error form it would likewise
      // settle on FISCAL_REFUSED, and the caller would take an ambiguous answer for a definite
      // refusal.
      script.body = edge.status == 200
                        ? QByteArray(repeatedKey ? R"({"status":"rejected","status":"stored"})"
                                                 : R"({"status":"stored"})")
                        : QByteArray(repeatedKey ? R"({"code":"A","code":"FISCAL_REFUSED"})"
                                                 : R"({"code":"FISCAL_REFUSED"})");
      // Sent with every answer, though only the cloud replacement ingest asks for it. Without it
      // that row's answer would have a second defect, and the test couldn't tell which of the two
      // made the call fail.
      script.headers = {{"x-quorvane-offline-cloud-fiscal-replacement-protocol",
                         PosDoubleHeaderForm::tag, "offline-cloud-fiscal-replacement.v1"}};
      service.scriptAnswer(edge.method, QString::fromLatin1(edge.path), script);
      if (repeatedKey) {
        const PosApiException e = test::apiFailure([&] { return edge.call(c, service.baseUrl()); });
        // The request did reach the service, so the caller can't take this failure as proof that
        // nothing happened there.
        EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
        // The status is 0 even though the double answered 200 or 422: with a malformed body the
        // HTTP status isn't passed on as a result either.
        EXPECT_EQ(e.statusCode(), 0);
      } else if (edge.status == 200) {
        // The double replays a write's first success for its key: only reads are asked again.
        if (QByteArray(edge.method) == "GET") {
          EXPECT_EQ(run(edge.call(c, service.baseUrl()))["status"], "stored");
        }
      } else {
        // The counterpart for errors: with the key given once, the same 422 arrives with its code
        // and status. This shows that the unknown outcome above comes from the repetition and not
        // from the error status.
        const PosApiException e = test::apiFailure([&] { return edge.call(c, service.baseUrl()); });
        EXPECT_EQ(e.code(), QStringLiteral("FISCAL_REFUSED"));
        EXPECT_EQ(e.statusCode(), edge.status);
      }
    }
  }
  service.clearAnswerScripts();
}

#undef SEND

}  // namespace
}  // namespace pos::fiscal_uploads_test
