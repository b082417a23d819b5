// A cloud F2 replaced by a local F3 over a real database file and the core double: the command
// prepared once, the F3 issued with its act, sync action and state change together, every read
// proving the issued replacement again, the request captured once by a compare-and-set and the
// service's final receipt accepted once; every refusal leaves the file as it was.
#include <gtest/gtest.h>

#include <set>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/data/cloud_invoice_replacement_world.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_source_reconciliation_world.h"

namespace pos::test {
namespace {

const QString kCloudOk = QStringLiteral("ok");

// Gives the text that outcome() returns for a state error, so each comparison checks the kind of
// failure together with its exact message.
QString cloudState(const QString& failure) { return QStringLiteral("PosStateError: ") + failure; }

// The number of issue time captures asked of the core stands in for "a business transaction was
// opened". Tests take it before and after a call to show that a known command is answered without
// one.
int issueTimeCaptures(CloudReplacementWorld& w) {
  return static_cast<int>(w.world().core->callsOf(FiscalCoreOp::captureIssueTime).size());
}

// Comparing whole key sets catches a key too many as well as a missing one, and the order of keys
// plays no part.
std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

TEST(CloudInvoiceReplacement, PreparesOnceAndIssuesTheF3WithItsActAndSyncAction) {
  CloudReplacementWorld w;
  const LocalCloudInvoiceReplacementCommand prepared = w.prepare();
  EXPECT_EQ(prepared.state(), QStringLiteral("prepared"));
  EXPECT_EQ(prepared.staffNo(), QString::fromLatin1(kJournalStaff));
  // The intent time is the business transaction's instant, not the placeholder of the compare.
  EXPECT_GT(prepared.intentMillis(), w.confirmedMillis());
  // The instant is held twice, in the command and in its row's created_at_millis column, and the
  // two must agree.
  EXPECT_EQ(w.text(QStringLiteral("SELECT state || ' ' || created_at_millis FROM "
                                  "pos_fiscal_cloud_replacement_commands")),
            QStringLiteral("prepared ") + QString::number(prepared.intentMillis()));
  // Preparing leaves only the command row. The act in the business journal appears with the F3, so
  // a prepared command that is never issued leaves no act to synchronise.
  EXPECT_TRUE(w.world().select(QStringLiteral("SELECT 1 FROM pos_business_operations")).empty());

  const POSFiscalRecord record = w.issue();
  // Two keys tie the rows together: the record lies under the F3 key and names the command key as
  // its source fact, while the act below lies under the command key itself.
  EXPECT_EQ(record.operationKey, QString::fromLatin1(kCloudTestF3Key));
  EXPECT_EQ(record.sourceFactReference, QString::fromLatin1(kCloudTestCommandKey));
  EXPECT_EQ(record.operation, QStringLiteral("issue"));
  const Json snapshot = readFiscalJson(record.snapshotJson);
  EXPECT_EQ(snapshot["document"]["provider_invoice_type_snapshot"], "F3");
  EXPECT_EQ(snapshot["document"]["issuer_legal_name_snapshot"], "Casa Quorvane SL");

  const POSBusinessOperation act = w.journal.row(QString::fromLatin1(kCloudTestCommandKey));
  EXPECT_EQ(act.operationType, QStringLiteral("fiscal.replace"));
  EXPECT_EQ(act.staffNo, QString::fromLatin1(kJournalStaff));
  EXPECT_EQ(act.requestFingerprint, prepared.requestFingerprint());
  // This status with no network request is where synchronisation begins; the capture later fills
  // networkRequestJson only while it is still NULL.
  EXPECT_EQ(act.status, QStringLiteral("pending_final_ingestion"));
  EXPECT_FALSE(act.networkRequestJson.has_value());
  const Json facts = readFiscalJson(act.payloadJson)["facts"];
  // The exact set matters: a read of the issued command refuses an act whose facts hold one more
  // key, as a test below shows.
  EXPECT_EQ(keysOf(facts),
            (std::set<std::string>{"source_kind", "command", "source_verification"}));
  EXPECT_EQ(facts["source_kind"], "cloud_accepted");
  // The command is embedded in the act as JSON, and its canonical form must give back the prepared
  // request text unchanged; otherwise the act would no longer prove which command it carried out.
  EXPECT_EQ(fiscalCanonicalJson(facts["command"], 524288), prepared.requestJson());
  EXPECT_EQ(
      keysOf(facts["source_verification"]),
      (std::set<std::string>{"version", "protocol", "scope_key", "source",
                             "current_authorization_fingerprint", "current_staff_no", "plan"}));
  // The F3 and the act at one instant.
  EXPECT_EQ(readFiscalZonedInstant(record.invoiceIssuedAt)->microsecondsSinceEpoch() / 1000,
            act.occurredAtMillis);

  const Json payload{{"version", 1},
                     {"protocol", "cloud_invoice_replacements_v1"},
                     {"scope", w.scope().toJson()},
                     {"command_key", kCloudTestCommandKey},
                     {"claim_no", kCloudTestClaimNo},
                     {"original_document_no", kCloudTestDocumentNo},
                     {"replacement_fiscal_operation_key", kCloudTestF3Key}};
  // Joining the columns checks the whole row in one comparison. The dedupe key ends in the command
  // key while the entity id is the F3 key, and the payload is stored in canonical form, so it can
  // be compared as text.
  EXPECT_EQ(w.text(QStringLiteral("SELECT dedupe_key || '|' || queue_type || '|' || entity_type "
                                  "|| '|' || entity_id || '|' || priority || '|' || event_id || "
                                  "'|' || payload_json FROM pos_local_queue_items")),
            QStringLiteral("sync_action:cloud_fiscal_replacement:cloud-replace:0001|sync_action|"
                           "fiscal_document|cloud-f3:0001|20|0|") +
                fiscalCanonicalJson(payload));
  EXPECT_EQ(w.text(QStringLiteral("SELECT state FROM pos_fiscal_cloud_replacement_commands")),
            QStringLiteral("issued"));

  LocalBusinessRepository business = w.business();
  const std::optional<LocalCloudInvoiceReplacementCommand> read =
      awaitTask(business.cloudInvoiceReplacement().readCloudInvoiceReplacementCommand(
          w.scope(), QString::fromLatin1(kCloudTestCommandKey)));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->issued());
  EXPECT_EQ(read->requestJson(), prepared.requestJson());
  // The print source is looked up by the F3's key, not the command's, and is available only once
  // the F3 is issued.
  const POSFiscalRecord printed =
      awaitTask(business.cloudInvoiceReplacement().readCloudInvoiceReplacementFiscalPrintSource(
          w.scope(), QString::fromLatin1(kCloudTestF3Key)));
  EXPECT_EQ(printed.recordHash, record.recordHash);
  // An unknown command key gives an empty result, not an error. The print source reader differs:
  // it throws for an F3 key it does not know.
  EXPECT_FALSE(awaitTask(business.cloudInvoiceReplacement().readCloudInvoiceReplacementCommand(
                             w.scope(), QStringLiteral("cloud-replace:unknown")))
                   .has_value());
}

TEST(CloudInvoiceReplacement, PreparingAKnownKeyComparesWithTheStoredCommand) {
  CloudReplacementWorld w;
  w.prepare();
  // Taken after the first prepare, so that an equal count later means the second prepare asked the
  // core for no new issue time.
  const int captures = issueTimeCaptures(w);
  const QString before = w.journal.contents();
  // Another employee in the session: the stored staff number is compared, not the session's.
  w.world().staffReader = [] { return QStringLiteral("S002"); };
  const LocalCloudInvoiceReplacementCommand again = w.prepare();
  EXPECT_EQ(again.staffNo(), QString::fromLatin1(kJournalStaff));
  EXPECT_EQ(again.state(), QStringLiteral("prepared"));
  EXPECT_EQ(issueTimeCaptures(w), captures);
  // Read, but not issued, by the other employee: the installed grant is the first employee's, so
  // the business transaction refuses before the command's own staff check is reached.
  LocalBusinessRepository business = w.business();
  EXPECT_TRUE(awaitTask(business.cloudInvoiceReplacement().readCloudInvoiceReplacementCommand(
                            w.scope(), QString::fromLatin1(kCloudTestCommandKey)))
                  .has_value());
  EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.issue(); }),
            cloudState(QStringLiteral("Current fiscal employee or session changed")));
  EXPECT_EQ(w.journal.contents(), before);
  w.world().staffReader = [] { return QString::fromLatin1(kJournalStaff); };

  // Only the envelope differs and the command key stays the same. A known key is thus no free
  // pass: the facts given with it must equal the stored ones, or a caller could take another
  // claim's command for its own.
  CloudInvoiceReplacement::CloudInvoiceReplacementClaim other = w.claim();
  other.envelope = QStringLiteral("{\"claim\":\"other\"}");
  EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.prepare(other); }),
            cloudState(QStringLiteral("Cloud replacement key has different original facts")));
  EXPECT_EQ(w.journal.contents(), before);

  // Issued: the command comes back verified, and no business transaction is opened.
  w.issue();
  // Issuing asks the core for times of its own, so the baseline is taken anew before the repeated
  // calls.
  const int issuedCaptures = issueTimeCaptures(w);
  const LocalCloudInvoiceReplacementCommand issued = w.prepare();
  EXPECT_TRUE(issued.issued());
  EXPECT_EQ(issueTimeCaptures(w), issuedCaptures);
  // Issuing it again writes nothing and returns the same record.
  const QString issuedContents = w.journal.contents();
  // A repeated issue is answered from the stored record, so a caller that lost the first answer
  // can simply call again without producing a second F3.
  const POSFiscalRecord record = w.issue();
  EXPECT_EQ(record.recordHash,
            w.world().recordRow(QString::fromLatin1(kCloudTestF3Key)).recordHash);
  EXPECT_EQ(w.journal.contents(), issuedContents);
  EXPECT_EQ(issueTimeCaptures(w), issuedCaptures);
}

TEST(CloudInvoiceReplacement, RefusalsLeaveTheFileAsItWas) {
  CloudReplacementWorld w;
  const QString empty = w.journal.contents();
  EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.issue(); }),
            cloudState(QStringLiteral("Persist the cloud replacement first")));
  EXPECT_EQ(w.journal.contents(), empty);
  // An original that is already the source of a local replacement command.
  w.world().sql(
      QStringLiteral("INSERT INTO pos_fiscal_replacement_commands (scope_key, command_key, "
                     "staff_no, original_cash_operation_key, original_fiscal_operation_key, "
                     "replacement_fiscal_operation_key, request_fingerprint, request_json, "
                     "source_fingerprint, source_record_hash, source_content_fingerprint, "
                     "created_at_millis) VALUES (?, 'local-replace:1', 'S001', 'cash:1', ?, "
                     "'local-f3:1', ?, '{}', ?, ?, ?, 1)"),
      {w.scope().scopeKey(), QString::fromLatin1(kCloudTestDocumentNo), QString(64, u'a'),
       QString(64, u'b'), QString(64, u'C'), QString(64, u'd')});
  // Taken after the row is inserted, so the comparison covers only what the refused prepare might
  // have written.
  const QString local = w.journal.contents();
  EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.prepare(); }),
            cloudState(QStringLiteral("This source has an existing local replacement intent")));
  EXPECT_EQ(w.journal.contents(), local);
  // The conflicting command has to go, or the later prepares would be refused for it before
  // reaching the failures they are meant to show.
  w.world().sql(QStringLiteral("DELETE FROM pos_fiscal_replacement_commands"));

  // The core refuses the claim.
  w.world().core->script(
      FiscalCoreOp::verifyCloudInvoiceReplacementSource,
      FiscalCoreScript::fail(FiscalFailureKind::state,
                             QStringLiteral("Cloud replacement claim rejected")));
  const QString unprepared = w.journal.contents();
  EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.prepare(); }),
            cloudState(QStringLiteral("Cloud replacement claim rejected")));
  EXPECT_EQ(w.journal.contents(), unprepared);

  // A prepared command has no print source; the core refusing the second proof inside the
  // commit leaves the command prepared and nothing issued.
  w.prepare();
  LocalBusinessRepository business = w.business();
  EXPECT_EQ(
      CloudReplacementWorld::outcome([&] {
        // The F3 key is already known from the prepared command, yet the message is the same as
        // for the unknown key below: a prepared F3 counts as not committed.
        awaitTask(business.cloudInvoiceReplacement().readCloudInvoiceReplacementFiscalPrintSource(
            w.scope(), QString::fromLatin1(kCloudTestF3Key)));
      }),
      cloudState(QStringLiteral("A committed cloud replacement is required")));
  EXPECT_EQ(
      CloudReplacementWorld::outcome([&] {
        awaitTask(business.cloudInvoiceReplacement().readCloudInvoiceReplacementFiscalPrintSource(
            w.scope(), QStringLiteral("cloud-f3:unknown")));
      }),
      cloudState(QStringLiteral("A committed cloud replacement is required")));
  const QString prepared = w.rows();
  // Scripted answers are used up in order. Issuing asks for this proof twice, so the first answer
  // passes and the second one fails, which places the refusal inside the commit and not before it.
  // Without the first script the failure would come too early to test the rollback.
  w.world().core->script(FiscalCoreOp::verifyCloudInvoiceReplacementSource,
                         FiscalCoreScript::generated());
  w.world().core->script(
      FiscalCoreOp::verifyCloudInvoiceReplacementSource,
      FiscalCoreScript::fail(FiscalFailureKind::state,
                             QStringLiteral("Cloud replacement claim rejected")));
  EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.issue(); }),
            cloudState(QStringLiteral("Cloud replacement claim rejected")));
  EXPECT_EQ(w.rows(), prepared);
  // The record table is asked directly as well: a record left behind by the failed commit would be
  // an F3 without an act.
  EXPECT_TRUE(w.world().select(QStringLiteral("SELECT 1 FROM pos_fiscal_records")).empty());
}

TEST(CloudInvoiceReplacement, AnActThatNoLongerNamesItsCommandFailsEveryRead) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
  };
  // Each case is a plain text replacement in the stored payload. The first slips {"a":1, in at the
  // head of the facts and leaves the rest as it was, so only the set of keys is wrong; the second
  // changes one value and keeps the keys.
  const Case cases[] = {
      {"a fourth facts key", "\"facts\":{", "\"facts\":{\"a\":1,"},
      {"another source kind", "\"source_kind\":\"cloud_accepted\"",
       "\"source_kind\":\"cloud_granted\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own world, because a changed act fails every later call, the writing
    // ones included.
    CloudReplacementWorld w;
    w.issued(false);
    w.journal.rewritePayload(QString::fromLatin1(kCloudTestCommandKey), QString::fromLatin1(c.from),
                             QString::fromLatin1(c.to));
    const QString changed = cloudState(QStringLiteral("Issued cloud replacement command changed"));
    LocalBusinessRepository business = w.business();
    EXPECT_EQ(CloudReplacementWorld::outcome([&] {
                awaitTask(business.cloudInvoiceReplacement().readCloudInvoiceReplacementCommand(
                    w.scope(), QString::fromLatin1(kCloudTestCommandKey)));
              }),
              changed);
    EXPECT_EQ(
        CloudReplacementWorld::outcome([&] {
          awaitTask(business.cloudInvoiceReplacement().readCloudInvoiceReplacementFiscalPrintSource(
              w.scope(), QString::fromLatin1(kCloudTestF3Key)));
        }),
        changed);
    // Issue and prepare would normally return what is stored for an issued command. They verify it
    // first, so they fail with the same message as the reads and do not hand back a record whose
    // act has changed.
    EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.issue(); }), changed);
    EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.prepare(); }), changed);
  }
}

// The seal's source reconciliation with the repository's own print source reader in place of
// the fixture's answer for cloud replacements.
TEST(CloudInvoiceReplacement, TheSealReconciliationReadsTheIssuedF3ThroughTheProductsReaders) {
  CloudReplacementWorld w;
  // The order is fixed: rebuild() takes the readers, so they are made first and still unbound, and
  // they are bound to w.fiscal() only after the rebuild. The binding has to be in place before the
  // reconciliation reads through them.
  auto sources = std::make_shared<LocalBusinessSourceReaders>();
  w.rebuild(sources);
  sources->bind(w.fiscal());
  w.issued(false);
  // Runs the whole reconciliation anew at each call, so the same lambda serves before and after
  // the act is changed.
  const auto reconcile = [&w] {
    return CloudReplacementWorld::outcome(
        [&w] { awaitTask(reconcileSourcesJoined(&w.fiscal(), w.scope(), nullptr)); });
  };
  // This passing run is the control: it shows that the failure further down comes from the
  // rewritten staff number and not from the way the readers were put in place.
  EXPECT_EQ(reconcile(), kReconciled);
  // A verification the act no longer holds as the core gives it: only the reader sees it.
  w.journal.rewritePayload(QString::fromLatin1(kCloudTestCommandKey),
                           QStringLiteral("\"current_staff_no\":\"S001\""),
                           QStringLiteral("\"current_staff_no\":\"S009\""));
  // The facts keep their keys and source kind, so the command check still passes and the message
  // speaks of the verification. S009 stands where the verification held S001.
  EXPECT_EQ(reconcile(),
            cloudState(QStringLiteral("Issued cloud replacement verification changed")));
}

// ---- Synchronisation

TEST(CloudInvoiceReplacementSync, CapturesTheRequestOnceAndReadsItBack) {
  CloudReplacementWorld w;
  const POSFiscalRecord record = w.issued();
  // The flag says whether this call wrote the capture. The second call below finds the row filled,
  // writes nothing and returns the stored bytes with the flag false, which lets a caller tell a
  // first send from a request that may already be out.
  const CloudInvoiceReplacementSyncCommand first = w.capture();
  EXPECT_TRUE(first.freshCapture());
  const POSBusinessOperation act = w.journal.row(QString::fromLatin1(kCloudTestCommandKey));
  EXPECT_EQ(act.networkRequestJson, std::optional<QString>(first.captureJson()));
  const QString captured = w.journal.contents();
  const CloudInvoiceReplacementSyncCommand second = w.capture();
  EXPECT_FALSE(second.freshCapture());
  EXPECT_EQ(second.captureJson(), first.captureJson());
  EXPECT_EQ(w.journal.contents(), captured);

  // A set of names and not a count, so a renamed or added field fails here before it can reach the
  // service.
  const Json values = first.values();
  EXPECT_EQ(keysOf(values),
            (std::set<std::string>{"version", "protocol", "scope", "restaurant_id", "terminal_id",
                                   "authorization_no", "operation_key", "operation_sequence",
                                   "request_fingerprint", "payload_sha256", "claim_no",
                                   "original_document_no", "server_command_key",
                                   "server_request_fingerprint", "replacement_fiscal_operation_key",
                                   "original_sha256", "batch_key", "batch_body", "operation"}));
  EXPECT_EQ(values["protocol"], "cloud_invoice_replacements_v1");
  EXPECT_EQ(values["restaurant_id"], kCloudTestRestaurant);
  EXPECT_EQ(values["terminal_id"], kCloudTestTerminal);
  EXPECT_EQ(values["operation_sequence"], act.operationSequence);
  EXPECT_EQ(values["request_fingerprint"], act.requestFingerprint.toStdString());
  EXPECT_EQ(values["authorization_no"],
            w.world().grant().authorization().authorizationNo().toStdString());
  EXPECT_EQ(values["original_sha256"], w.upload().originalSha256().toStdString());
  // The digest is taken over the act's payload as stored, which ties the request to exactly that
  // act; the lookup body below repeats the same digest.
  EXPECT_EQ(values["payload_sha256"],
            fiscalSnapshotFingerprint(readFiscalJson(act.payloadJson), 524288).toStdString());
  // The batch key is worked out here independently: a fixed prefix and the fingerprint of scope,
  // command key and request fingerprint. Neither the app version nor the time of sending goes into
  // it, so a later attempt for the same act arrives at the same key.
  const QString batchKey = QStringLiteral("original-cloud-f3-v1:") +
                           fiscalSnapshotFingerprint(
                               Json{{"scope", w.scope().scopeKey().toStdString()},
                                    {"operation_key", kCloudTestCommandKey},
                                    {"request_fingerprint", act.requestFingerprint.toStdString()}});
  EXPECT_EQ(first.batchKey(), batchKey);
  // The batch holds one operation, and both its start and its finish are the instant at which the
  // act occurred, not the time of the capture. That keeps the body the same however late it is
  // captured.
  const Json body = first.batchBody();
  const std::string occurred = readFiscalJson(act.payloadJson)["occurred_at_utc"];
  EXPECT_EQ(fiscalCanonicalJson(body),
            fiscalCanonicalJson(Json{{"client_batch_key", batchKey.toStdString()},
                                     {"shift_id", nullptr},
                                     {"operation_count", 1},
                                     {"client_started_at", occurred},
                                     {"client_finished_at", occurred},
                                     {"app_version", "1.0.0"}}));
  const Json operation = first.operation();
  // The service sees both keys: the F3 key as the local operation id and the command key for
  // idempotency. Exchanging them would make the lookup ask for an operation that was never sent.
  EXPECT_EQ(operation["operation_type"], "fiscal_replace_cloud_original");
  EXPECT_EQ(operation["local_operation_id"], kCloudTestF3Key);
  EXPECT_EQ(operation["idempotency_key"], kCloudTestCommandKey);
  EXPECT_EQ(operation["payload"]["fiscal_original"]["upload_no"], kCloudTestUploadNo);
  // Only the new F3's original travels, named by its upload number. The replaced invoice came from
  // the cloud, so no source original goes with it.
  EXPECT_FALSE(operation["payload"].contains("source_fiscal_original"));
  EXPECT_EQ(fiscalCanonicalJson(first.lookupBody()),
            fiscalCanonicalJson(Json{{"client_batch_key", batchKey.toStdString()},
                                     {"local_operation_id", kCloudTestF3Key},
                                     {"request_fingerprint", act.requestFingerprint.toStdString()},
                                     {"payload_sha256", values["payload_sha256"]}}));
  EXPECT_EQ(record.operationKey.toStdString(), values["replacement_fiscal_operation_key"]);

  // The product's readers answer through the repository.
  LocalBusinessRepository business = w.business();
  // This reader hands out plain JSON, so it is made canonical again before the comparison; it must
  // come out as the very text that was captured.
  const std::optional<Json> read = awaitTask(business.readers().readCloudInvoiceReplacementSync(
      business, w.scope(), QString::fromLatin1(kCloudTestCommandKey), nullptr));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(fiscalCanonicalJson(*read, kCloudReplacementCaptureBudget), first.captureJson());
  // A capture without an accepted receipt gives an empty result here, not an error.
  EXPECT_FALSE(awaitTask(business.readers().readCloudInvoiceReplacementReceipt(business, w.scope(),
                                                                               *read, nullptr))
                   .has_value());

  // A capture one byte off does not rebind.
  QString spaced = first.captureJson();
  // One space after the opening brace turns {"a" into { "a": the same JSON to a parser, but other
  // bytes. The stored text is what counts as captured, so equal meaning is not enough.
  spaced.insert(1, u' ');
  w.world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = ?"),
                {spaced});
  EXPECT_EQ(
      CloudReplacementWorld::outcome([&] {
        awaitTask(business.cloudInvoiceReplacementSynchronization().readCloudInvoiceReplacementSync(
            w.scope(), QString::fromLatin1(kCloudTestCommandKey)));
      }),
      cloudState(QStringLiteral("Cloud F3 original captured bytes cannot be rebound")));
}

TEST(CloudInvoiceReplacementSync, RefusedCapturesStoreNothing) {
  {
    // This case has its own world, since the F3 must lack the storage receipt that the cases below
    // all need.
    SCOPED_TRACE("no storage receipt yet");
    CloudReplacementWorld w;
    w.issued(false);
    const QString before = w.journal.contents();
    EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.capture(); }),
              cloudState(QStringLiteral("Cloud F3 requires its original private storage receipt")));
    EXPECT_EQ(w.journal.contents(), before);
  }
  // One world serves the remaining cases. That works only because each refusal leaves the act
  // uncaptured; a capture that slipped through would make the later calls return it.
  CloudReplacementWorld w;
  w.issued();
  const QString before = w.journal.contents();
  struct Case {
    const char* name;
    QString appVersion;
    QString expected;
  };
  // One message covers three rules: the version must not be empty, must have no space around it
  // and may have at most 40 characters. The cases break one rule each, with 41 characters just
  // past the limit.
  const QString version =
      QStringLiteral("PosFormatError: Cloud F3 original app version is required");
  const Case cases[] = {{"an empty version", QString(), version},
                        {"a padded version", QStringLiteral(" 1.0.0"), version},
                        {"41 characters", QString(41, u'1'), version}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.capture(c.appVersion); }), c.expected);
    EXPECT_EQ(w.journal.contents(), before);
  }
  {
    SCOPED_TRACE("another employee");
    w.world().staffReader = [] { return QStringLiteral("S002"); };
    EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.capture(); }),
              cloudState(QStringLiteral("New cloud F3 capture belongs to its original employee")));
    EXPECT_EQ(w.journal.contents(), before);
    w.world().staffReader = [] { return QString::fromLatin1(kJournalStaff); };
  }
  {
    // Another writer got to the row between the read and the capture: the conditional update
    // changes nothing.
    SCOPED_TRACE("a raced capture");
    // RAISE(IGNORE) in a BEFORE trigger skips the row's update without an error, so the statement
    // succeeds with no row changed. This is what a lost race looks like to the capture, which must
    // therefore check the number of changed rows and not just the absence of an error.
    w.world().sql(
        QStringLiteral("CREATE TRIGGER raced_capture BEFORE UPDATE OF network_request_json ON "
                       "pos_business_operations WHEN OLD.network_request_json IS NULL BEGIN SELECT "
                       "RAISE(IGNORE); END"));
    const QString raced = w.journal.contents();
    EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.capture(); }),
              cloudState(QStringLiteral("Cloud F3 original business changed before capture")));
    EXPECT_EQ(w.journal.contents(), raced);
    // The trigger would swallow the successful capture at the end of the test too.
    w.world().sql(QStringLiteral("DROP TRIGGER raced_capture"));
  }
  // Forty characters is the longest version taken. That this capture is fresh also shows that none
  // of the refusals above left one behind.
  EXPECT_TRUE(w.capture(QString(40, u'1')).freshCapture());
}

TEST(CloudInvoiceReplacementSync, AcceptsTheFinalReceiptOnceFromEveryOpenQueueState) {
  // The receipt settles the act whatever became of the queue item, so even a row already marked
  // succeeded is no obstacle. A cancelled row is refused, as the last test shows.
  for (const char* status : {"pending", "uncertain", "failed", "succeeded"}) {
    SCOPED_TRACE(status);
    CloudReplacementWorld w;
    w.issued();
    const CloudInvoiceReplacementSyncCommand command = w.capture();
    w.world().sql(QStringLiteral("UPDATE pos_local_queue_items SET status = ?"),
                  {QString::fromLatin1(status)});
    const OfflineOriginalCloudFiscalReplacementReceipt receipt = w.receiptFor(command);
    // One call moves three rows together: the act becomes ingested with its receipt, the F3's
    // record becomes ingested, and the queue item becomes succeeded. Each is checked below, since
    // a half-done step would leave the terminal unsure whether to ask again.
    w.accept(command, receipt);
    const POSBusinessOperation act = w.journal.row(QString::fromLatin1(kCloudTestCommandKey));
    EXPECT_EQ(act.status, QStringLiteral("ingested"));
    EXPECT_EQ(act.finalReceiptJson, std::optional<QString>(receipt.canonicalJson()));
    EXPECT_EQ(w.text(QStringLiteral("SELECT status FROM pos_local_queue_items")),
              QStringLiteral("succeeded"));
    EXPECT_EQ(w.text(QStringLiteral("SELECT last_error FROM pos_local_queue_items")), QString());
    const POSFiscalRecord f3 = w.world().recordRow(QString::fromLatin1(kCloudTestF3Key));
    EXPECT_EQ(f3.syncState, QStringLiteral("ingested"));
    EXPECT_EQ(readFiscalJson(*f3.serverReceiptJson)["server_receipt_reference"],
              "01J0000000000000000000REC1");

    LocalBusinessRepository business = w.business();
    const std::optional<OfflineOriginalCloudFiscalReplacementReceipt> read =
        awaitTask(business.readers().readCloudInvoiceReplacementReceipt(business, w.scope(),
                                                                        command.values(), nullptr));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->canonicalJson(), receipt.canonicalJson());

    // The same receipt again: no journal, record or queue update.
    const QString accepted = w.journal.contents();
    // A repeat of the same receipt is accepted quietly, so a caller that stopped after the first
    // write can run the step again.
    w.accept(command, receipt);
    EXPECT_EQ(w.journal.contents(), accepted);
  }
}

TEST(CloudInvoiceReplacementSync, RefusesReceiptsOfOtherFactsAndKeepsTheFirst) {
  CloudReplacementWorld w;
  w.issued();
  const CloudInvoiceReplacementSyncCommand command = w.capture();
  const QString before = w.journal.contents();
  const QString different =
      cloudState(QStringLiteral("Cloud F3 final receipt belongs to different facts"));
  // The value is JSON and not text, because the sequence case needs a number.
  struct Case {
    const char* name;
    const char* key;
    Json value;
    QString expected;
  };
  const Case cases[] = {
      {"another claim", "claim_no", "01JAQZ00000000000000CXAMP2", different},
      {"another server command key", "server_command_key", "cloud-source:0002", different},
      {"another envelope fingerprint", "source_envelope_fingerprint", std::string(64, 'e'),
       different},
      {"another source fingerprint", "source_fingerprint", std::string(64, '9'), different},
      {"another sequence", "operation_sequence", 99, different},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is built afresh for each case and differs from a fitting one in a single field.
    // fromResponse() still takes it as well formed, so the refusal comes from comparing the
    // receipt with the captured command.
    Json answer = w.answerFor(command);
    answer[c.key] = c.value;
    const OfflineOriginalCloudFiscalReplacementReceipt receipt =
        OfflineOriginalCloudFiscalReplacementReceipt::fromResponse(answer);
    EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.accept(command, receipt); }), c.expected);
    EXPECT_EQ(w.journal.contents(), before);
  }
  // The same occurrence written another way is the same fact.
  Json answer = w.answerFor(command);
  // The instant ends in ".000Z", five characters, so a time such as 10:00:00.000Z becomes
  // 10:00:00Z. Times are compared as instants here; comparing them as text would refuse a correct
  // receipt.
  std::string occurred = answer["occurred_at_utc"];
  occurred.replace(occurred.size() - 5, 5, "Z");  // drop ".000"
  answer["occurred_at_utc"] = occurred;
  w.accept(command, OfflineOriginalCloudFiscalReplacementReceipt::fromResponse(answer));

  Json other = w.answerFor(command);
  // This receipt agrees with the command in every fact and differs only in its own reference. It
  // is refused because another one is already kept, and the message differs from that for other
  // facts.
  other["receipt_reference"] = "01J0000000000000000000RCP2";
  const QString accepted = w.journal.contents();
  EXPECT_EQ(CloudReplacementWorld::outcome([&] {
              w.accept(command, OfflineOriginalCloudFiscalReplacementReceipt::fromResponse(other));
            }),
            cloudState(QStringLiteral("Cloud F3 final receipt cannot be replaced")));
  EXPECT_EQ(w.journal.contents(), accepted);

  // A session that ended refuses before anything is read.
  LocalBusinessRepository business = w.business();
  // The callback reports whether the session still stands. It answers false while the receipt
  // itself fits the command, so the session is the reason given, ahead of any comparison with what
  // is stored.
  EXPECT_EQ(
      CloudReplacementWorld::outcome([&] {
        awaitTask(
            business.cloudInvoiceReplacementSynchronization().acceptCloudInvoiceReplacementSync(
                w.scope(), command, w.receiptFor(command), [] { return false; }));
      }),
      cloudState(QStringLiteral("Current cloud F3 synchronization session changed")));
}

TEST(CloudInvoiceReplacementSync, RefusesAQueueRowOfAnotherKind) {
  CloudReplacementWorld w;
  w.issued();
  const CloudInvoiceReplacementSyncCommand command = w.capture();
  const OfflineOriginalCloudFiscalReplacementReceipt receipt = w.receiptFor(command);
  const QString queue = cloudState(QStringLiteral("Cloud F3 exact original queue differs"));
  struct Case {
    const char* name;
    const char* change;
    const char* undo;
  };
  // The order of the cases matters. The first three are undone, so each meets a row that is wrong
  // in one respect only. The two payload cases have no undo and come last: the second overwrites
  // the first, and the row is deleted afterwards.
  const Case cases[] = {
      {"another entity", "UPDATE pos_local_queue_items SET entity_id = 'cloud-f3:0002'",
       "UPDATE pos_local_queue_items SET entity_id = 'cloud-f3:0001'"},
      {"another kind", "UPDATE pos_local_queue_items SET entity_type = 'fiscal_record'",
       "UPDATE pos_local_queue_items SET entity_type = 'fiscal_document'"},
      {"another status", "UPDATE pos_local_queue_items SET status = 'cancelled'",
       "UPDATE pos_local_queue_items SET status = 'pending'"},
      {"another payload", "UPDATE pos_local_queue_items SET payload_json = '{}'", nullptr},
      {"no JSON payload", "UPDATE pos_local_queue_items SET payload_json = '{'", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.world().sql(QString::fromLatin1(c.change));
    const QString before = w.journal.contents();
    // The receipt and command fit each other in each case, so the queue row alone causes the
    // refusal, and the act stays without a receipt.
    EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.accept(command, receipt); }), queue);
    EXPECT_EQ(w.journal.contents(), before);
    if (c.undo) w.world().sql(QString::fromLatin1(c.undo));
  }
  // A missing row is refused with the same message as a wrong one: the receipt is not recorded
  // without the queue item it is to settle.
  w.world().sql(QStringLiteral("DELETE FROM pos_local_queue_items"));
  EXPECT_EQ(CloudReplacementWorld::outcome([&] { w.accept(command, receipt); }), queue);
}

}  // namespace
}  // namespace pos::test
