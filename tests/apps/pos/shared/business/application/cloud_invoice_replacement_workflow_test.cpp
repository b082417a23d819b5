// The cloud replacement workflow over one real file with the fiscal core double and the service
// double over TLS: a source request taken from "prepare" to the accepted F3, with new objects
// after every stage; the request it shows for an original; the keys it derives; the refusals
// and rollbacks around the two writes; and the manager's abandon of a request the service can no
// longer release. The runtime's checks and the manager check are scripted.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>

#include "apps/pos/shared/business/application/cloud_invoice_replacement_workflow.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "tests/apps/pos/shared/business/data/cloud_invoice_replacement_world.h"
#include "tests/apps/pos/shared/business/data/cloud_source_world.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sync_world.h"
#include "tests/support/fiscal/fiscal_core_late_answers.h"
#include "tests/support/original_business/original_business_runtime_factory.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Workflow = CloudInvoiceReplacementWorkflow;
using Application = CloudInvoiceReplacementApplication;

// Differs from kCloudSourceDocument, which the refusal test uses as the wrong original for the
// same key.
const QString kFlowDocument = QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D02");
const QString kFlowKey = QStringLiteral("cloud-source:flow-1");
// Thrown by the scripted checks below. Tests expect the text wrapped by cloudSourceRefusal, the
// form in which the failure comes out of the workflow.
const QString kSessionChanged =
    QStringLiteral("Current original employee, pairing or permission changed");
const QString kPairingChanged = QStringLiteral("Original pairing changed");

// The runtime's two checks as a test scripts them: the n-th call of one inside a transaction
// fails (1-based), or the session stops holding.
struct WorkflowChecks {
  // Applies to calls inside and outside a transaction alike, unlike the two numbered failures
  // below, which count only calls that come with one.
  bool sessionHolds = true;
  // Left unset, it equals no count and never fails. The counts run on from one workflow call to
  // the next, so a test that wants the first or second call of a write assigns a new
  // WorkflowChecks before it.
  std::optional<int> failSessionInside;
  std::optional<int> failBarrierInside;
  int sessionInside = 0;
  int barrierInside = 0;
  int sessionOutside = 0;
};

// A check inside a transaction reads through it, as the runtime's binding read does.
QCoro::Task<void> workflowCheckJoins(PosTransaction* transaction) {
  // The connection is out of autocommit only while a transaction is open on it, so 1 proves that
  // the check reads through the write it was called from. A check handed a finished or foreign
  // transaction would fail the test here.
  TestFunction<int(PosSqlConnection&)> probe = [](PosSqlConnection& c) {
    return c.isAutocommit() ? 0 : 1;
  };
  auto asking = transaction->run(std::move(probe));
  if (co_await asking != 1) throw PosStateError(QStringLiteral("check outside its transaction"));
}

QCoro::Task<void> workflowSessionCheck(WorkflowChecks* checks, PosTransaction* transaction) {
  if (transaction) {
    auto joining = workflowCheckJoins(transaction);
    co_await joining;
    // The counter goes up on every call with a transaction, whether or not a failure is scripted,
    // so after a successful write a test can read off how often the workflow asked.
    if (checks->failSessionInside == ++checks->sessionInside) throw PosStateError(kSessionChanged);
  } else {
    ++checks->sessionOutside;
  }
  if (!checks->sessionHolds) throw PosStateError(kSessionChanged);
}

QCoro::Task<void> workflowBarrierCheck(WorkflowChecks* checks, PosTransaction* transaction) {
  // The barrier has meaning only inside a write, so a workflow that asked for it without a
  // transaction would fail the test and not pass unnoticed.
  if (!transaction) throw PosStateError(QStringLiteral("barrier outside a write"));
  auto joining = workflowCheckJoins(transaction);
  co_await joining;
  if (checks->failBarrierInside == ++checks->barrierInside) throw PosStateError(kPairingChanged);
}

// A manager check that answers as scripted and keeps what it was asked.
class ScriptedSourceManagerCheck : public PosSupervisedAbandonCheck {
 public:
  // Takes the request by value, so the coroutine frame owns its copy. Each call is kept as "staff
  // pin permission", which lets a test compare whole calls and also see that none was made.
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    asked.append(request.staffNo + u' ' + request.pin + u' ' + request.permission);
    co_return answer;
  }
  PosManagerCheckResult answer;
  QStringList asked;
};

// Scripts a check that succeeds for the given employee. The staff number and the permissions are
// free, so a test can make the check approve someone the workflow must still refuse.
PosManagerCheckResult managerAnswer(const char* staffNo, QStringList permissions) {
  PosManagerCheckResult result;
  result.manager = PosVerifiedManager{QString::fromLatin1(staffNo), std::move(permissions)};
  return result;
}
PosManagerCheckResult managerFailure(PosManagerCheckFailure failure) {
  PosManagerCheckResult result;
  result.failure = failure;
  return result;
}

// The F3 key written out from its definition: the first 16 bytes of the SHA-256 of the text as
// one big-endian number, 26 digits of the Crockford alphabet, most significant first.
QString workflowReference(const QString& text) {
  // Written without the production derivation, so a change in that derivation shows up as a
  // mismatch and does not alter both sides of a comparison.
  const QByteArray hash =
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(16);
  // The 32 symbols leave out I, L, O and U, so the position of a symbol is its value, from 0 for
  // '0' to 31 for 'Z'.
  const char* const alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // 130 bits: two leading zeros, then the 128 bits.
  const auto bit = [&hash](int index) {
    // Indexes 0 and 1 are the padding; index 2 is the highest bit of the first byte and index 129
    // the lowest bit of the sixteenth. The cast keeps bytes of 0x80 and above from being shifted
    // as negative numbers where char is signed.
    if (index < 2) return 0;
    const int at = index - 2;
    return (static_cast<unsigned char>(hash[at / 8]) >> (7 - at % 8)) & 1;
  };
  QString out;
  for (int digit = 0; digit < 26; ++digit) {
    int value = 0;
    // Five bits make a digit. If the hash began with the byte 0xFF, the first digit would be
    // 00111, which is '7'. Because of the padding the first digit can never be higher than that.
    for (int i = 0; i < 5; ++i) value = value * 2 + bit(digit * 5 + i);
    out += QLatin1Char(alphabet[value]);
  }
  return out;
}

// "<source state> | <command state or none>".
QString applicationText(const Application& application) {
  // The command half tells how far the local F3 has come, independently of the source half: a
  // source can be "qualified signed" while there is still no command.
  return cloudSourceStateText(application.source) + QStringLiteral(" | ") +
         (application.command ? application.command->state() : QStringLiteral("none"));
}

// Gives every stage of the workflow a text to compare. Tasks that yield neither an Application nor
// an optional one, such as sync and lookupSync, report just "ok", so a test that needs their value
// awaits them directly.
template <class T>
QString workflowOutcome(QCoro::Task<T> task) {
  try {
    if constexpr (std::is_same_v<T, Application>) {
      return applicationText(awaitTask(std::move(task)));
    } else if constexpr (std::is_same_v<T, std::optional<Application>>) {
      const std::optional<Application> application = awaitTask(std::move(task));
      return application ? applicationText(*application) : QStringLiteral("absent");
    } else {
      awaitTask(std::move(task));
      return QStringLiteral("ok");
    }
  } catch (...) {
    return cloudSourceFailure();
  }
}

// One local file, one service double and one workflow over them. The scripted checks, the manager
// check and the current flag belong to the fixture, so they survive restart(), while the workflow,
// its coordinators and the journal object are made again.
class CloudReplacementWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service.listenTls(0), 0);
    build(replacementSyncScope(service.baseUrl()));
  }

  // The world over `scope`, the double told of its installation and original, the workflow open.
  void build(const LocalFiscalScope& scope) {
    // The workflow and the journal were built over the database of the world about to be replaced,
    // so both are let go first, the workflow before the journal it was given.
    workflow.reset();
    journal.reset();
    // The grant confirmed a minute ago: the service qualifies claims on its own clock.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    w = std::make_unique<CloudReplacementWorld>(scope, [now](FiscalTestGrant& facts) {
      // With a confirmation 60000 ms ago and an end 86400000 ms after it, the grant has run for
      // one minute and has 23 hours and 59 minutes left when the test starts.
      facts.authorization.confirmedAtMillis = now - 60000;
      facts.authorization.validUntilMillis = now - 60000 + 86400000;
    });
    // The service must know the installation under exactly this scope before it can answer for it,
    // and the original is added only after that.
    ASSERT_TRUE(service.registerFiscalInstallation(
        QByteArray::fromStdString(w->scope().toJson().dump()), 0, QStringLiteral("active")));
    // The F2 of the world's issuer, issued by the service under kFlowDocument.
    Json original = cloudTestReplacement();
    // The original is derived from the replacement that the world uses, so the issuer and the
    // original's details agree with what the F3 will later state. Only the number is set to the
    // document of these tests.
    original.erase("version");
    original.erase("recipient");
    original["original_document"]["fiscal_document_no"] = kFlowDocument.toStdString();
    ASSERT_TRUE(service.addCloudInvoiceOriginal(
        kFlowDocument, QByteArray::fromStdString(posCompactJson(original))));
    open();
  }

  // The workflow and its parts built anew over the same file, as after a restart.
  void open(const char* staffNo = kJournalStaff) {
    // Lets go of the old workflow before emplace() destroys the journal object that its parts were
    // made from.
    workflow.reset();
    // The flag is read through a callback each time, so a test could end the currency of an open
    // workflow without building it again.
    journal.emplace(w->world().database, [this] { return current; });
    // Called twice below, so the source coordinator and the sync coordinator each get parts of
    // their own for the same address, certificate and scope.
    const auto delivery = [this] {
      return replacementSyncParts(service.baseUrl(), service.caCertificate(), w->scope(),
                                  w->business(), [this] { return current; });
    };
    // The source coordinator's client is the one the sync coordinator's parts make.
    CloudInvoiceReplacementSourceParts source{.client = delivery().client,
                                              .isCurrent = [this] { return current; },
                                              .journal = *journal,
                                              .scope = w->scope(),
                                              .staffNo = QString::fromLatin1(kJournalStaff),
                                              .terminalId = PosServiceDouble::kTerminalId,
                                              .ensureCurrent = {},
                                              .ensureNewSourceAuthority = {}};
    // The staff number follows the argument here, while the source coordinator above stays with
    // kJournalStaff. After restart("S002") a refusal of the session therefore rests on the
    // workflow's own employee check. The manager check is also passed at this moment, so replacing
    // it later needs another open().
    CloudInvoiceReplacementWorkflowParts parts{
        .scope = w->scope(),
        .staffNo = QString::fromLatin1(staffNo),
        .repository = w->business(),
        .sourceJournal = *journal,
        .sourceCoordinator =
            std::make_shared<CloudInvoiceReplacementSourceCoordinator>(std::move(source)),
        .syncCoordinator = std::make_shared<CloudInvoiceReplacementSyncCoordinator>(delivery()),
        .ensureCurrent = [this](PosTransaction* t) { return workflowSessionCheck(&checks, t); },
        .ensureBarrier = [this](PosTransaction* t) { return workflowBarrierCheck(&checks, t); },
        .managerCheck = managerCheck};
    workflow = std::make_unique<Workflow>(std::move(parts));
  }
  // Nothing held in the old workflow or its coordinators survives this. What a test still reads
  // afterwards came from the file or from the service double, which keeps running.
  void restart(const char* staffNo = kJournalStaff) {
    workflow.reset();
    w->rebuild();
    open(staffNo);
  }

  // The body, the original and the scope are fixed, so the same key and employee give the same
  // request and digest each time. That lets a second world prepare the very same request.
  CloudSourceRequest request(const QString& key = kFlowKey,
                             const char* staffNo = kJournalStaff) const {
    return CloudSourceRequest::fromBody(cloudSourceBody(), kFlowDocument, w->scope(), key,
                                        QString::fromLatin1(staffNo));
  }
  static QString digest(const CloudSourceRequest& r) { return r.requestDigest(); }
  static qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }

  // Recorded in the journal only; stopped by the service unless `open`.
  CloudSourceRequest record(const QString& key, qint64 at, bool open = false,
                            const char* staffNo = kJournalStaff) {
    // Leaves the service ignorant of the request, in contrast to workflow->prepare(). That is
    // enough for read(), but qualifying such a request would find nothing prepared at the service.
    const CloudSourceRequest r = request(key, staffNo);
    awaitTask(journal->prepare(r, at));
    if (!open) {
      const Json stopped{{"original_document_no", kFlowDocument.toStdString()},
                         {"request_fingerprint", std::string(64, 'a')},
                         {"state", "stopped"},
                         {"replayed", false}};
      awaitTask(journal->recordReceipt(w->scope(), key, stopped));
    }
    return r;
  }

  // The source request prepared and qualified at the service, and the fiscal clock moved past
  // the service's qualification.
  CloudSourceRequest qualified(const QString& key = kFlowKey) {
    const CloudSourceRequest r = request(key);
    awaitTask(workflow->prepare(r, now()));
    awaitTask(workflow->qualify(kFlowDocument, key, digest(r)));
    // The core double has a clock of its own, which does not follow the service. It is moved on by
    // 120000 ms, two minutes, so that the qualification lies in its past when the local
    // preparation verifies it.
    w->world().core->clock().advance(120000);
    return r;
  }
  Application prepareIssuance(const CloudSourceRequest& r) {
    return awaitTask(workflow->prepareIssuance(kFlowDocument, r.serverCommandKey(), digest(r)));
  }
  Application issue(const CloudSourceRequest& r, const QString& fingerprint) {
    // The fingerprint is the confirmation of what is being issued and must come from the prepared
    // command; the digest only identifies the source request.
    return awaitTask(workflow->issue(kFlowDocument, r.serverCommandKey(), digest(r), fingerprint));
  }
  QString commands() {
    // Joining an empty string turns the count into text, since the helper returns a text column.
    return w->text(
        QStringLiteral("SELECT count(*) || '' FROM pos_fiscal_cloud_replacement_commands"));
  }
  // The outcome of `task`, which must leave every row as it was.
  template <class T>
  QString unchanged(QCoro::Task<T> task) {
    // A refusal that left a half-written row behind would pass a comparison of messages alone, so
    // both are checked together. The outcome is printed with a mismatch to show which refusal
    // wrote something.
    const QString before = w->rows();
    const QString outcome = workflowOutcome(std::move(task));
    EXPECT_EQ(w->rows(), before) << outcome.toStdString();
    return outcome;
  }
  int requestsEnding(const QString& tail) const {
    // Compares the end of the path because the document number stands in the middle of it.
    int count = 0;
    for (const PosDoubleRequest& r : service.requests()) count += r.path.endsWith(tail) ? 1 : 0;
    return count;
  }

  // Destroyed after the world, the journal and the workflow declared below it, so the service is
  // still there while they are taken down.
  PosServiceDouble service;
  std::unique_ptr<CloudReplacementWorld> w;
  std::optional<LocalCloudInvoiceReplacementSourceJournal> journal;
  std::unique_ptr<Workflow> workflow;
  WorkflowChecks checks;
  std::shared_ptr<ScriptedSourceManagerCheck> managerCheck =
      std::make_shared<ScriptedSourceManagerCheck>();
  bool current = true;
};

TEST_F(CloudReplacementWorkflowTest, ResumesEveryStageAfterARestartUpToTheAcceptedF3) {
  const CloudSourceRequest r = request();
  const QString d = digest(r);
  // The prefix has 17 characters and the digest 64, hence the 81 checked below. The F3 key hashes
  // a different prefix with the same digest, so both keys follow from the source request alone and
  // need not be stored to be found again.
  const QString commandKey = QStringLiteral("cloud-f3-command-") + d;
  const QString f3Key = workflowReference(QStringLiteral("cloud-f3-") + d);
  ASSERT_EQ(commandKey.size(), 81);
  ASSERT_EQ(f3Key.size(), 26);

  EXPECT_EQ(workflowOutcome(workflow->read(kFlowDocument)), QStringLiteral("absent"));
  // In these texts a plus sign marks a step the journal recorded as attempted, and the part after
  // the bar is the local command. The request has been prepared at the service here and no F3
  // command exists yet.
  EXPECT_EQ(workflowOutcome(workflow->prepare(r, now())),
            QStringLiteral("preparing +prepare | none"));
  EXPECT_EQ(requestsEnding(QStringLiteral("/replacement-sources/prepare")), 1);
  restart();
  EXPECT_EQ(workflowOutcome(workflow->read(kFlowDocument)),
            QStringLiteral("preparing +prepare | none"));
  EXPECT_EQ(workflowOutcome(workflow->qualify(kFlowDocument, kFlowKey, d)),
            QStringLiteral("qualified signed +prepare +qualify | none"));
  // Still one: neither the restart nor the qualification sent the preparation a second time.
  EXPECT_EQ(requestsEnding(QStringLiteral("/replacement-sources/prepare")), 1);
  EXPECT_EQ(requestsEnding(QStringLiteral("/replacement-sources/qualify")), 1);
  w->world().core->clock().advance(120000);
  restart();

  // Works on the signed source stored before the restart, which the new workflow had to read from
  // the file.
  const Application prepared = prepareIssuance(r);
  ASSERT_TRUE(prepared.command.has_value());
  EXPECT_EQ(prepared.command->state(), QStringLiteral("prepared"));
  EXPECT_FALSE(prepared.issued());
  // The keys as derived from the request, not as the repository took them.
  EXPECT_EQ(prepared.command->commandKey(), commandKey);
  EXPECT_EQ(prepared.command->replacementFiscalOperationKey(), f3Key);
  EXPECT_EQ(prepared.command->serverCommandKey(), kFlowKey);
  EXPECT_EQ(prepared.command->originalDocumentNo(), kFlowDocument);
  EXPECT_EQ(prepared.command->claimNo(), *prepared.source.receipt()->claimNo());
  // The command carries the claim number and the fingerprint of the service's receipt, which tie
  // the local F3 to the claim the service granted.
  EXPECT_EQ(prepared.command->serverRequestFingerprint(),
            prepared.source.receipt()->requestFingerprint());
  // The expected context is the signed one without its version and origin.
  Json expected = *prepared.source.receipt()->sourceContext();
  // Checked before it is erased, so the comparison below is known to start from a claim the
  // service accepted.
  ASSERT_EQ(expected.at("origin"), "server_accepted_claim");
  expected.erase("version");
  expected.erase("origin");
  EXPECT_EQ(prepared.command->expected(), expected);
  restart();

  const std::optional<Application> shown = awaitTask(workflow->read(kFlowDocument));
  ASSERT_TRUE(shown && shown->command);
  // Compares the whole stored request and not only its keys, so a command rebuilt with any other
  // content after the restart would show.
  EXPECT_EQ(shown->command->requestJson(), prepared.command->requestJson());
  const Application issued = issue(r, prepared.command->requestFingerprint());
  EXPECT_TRUE(issued.issued());
  // An invoice number in the row under the derived key shows that issuing created the record where
  // later stages will look for it.
  EXPECT_FALSE(w->world().recordRow(f3Key).invoiceNumber.isEmpty());
  restart();
  EXPECT_EQ(workflowOutcome(workflow->read(kFlowDocument)),
            QStringLiteral("qualified signed +prepare +qualify | issued"));

  // The F3 stored at the service and its final receipt of the request the sync captures; nothing
  // stays captured here.
  w->storeF3(f3Key.toLatin1().constData());
  LocalBusinessRepository business = w->business();
  // Captures the sync request ahead of the workflow, because the service's receipt has to answer
  // exactly that request and can be built only once its content is known.
  const CloudInvoiceReplacementSyncCommand capture = awaitTask(
      business.cloudInvoiceReplacementSynchronization().prepareCloudInvoiceReplacementSync(
          w->scope(), commandKey, PosServiceDouble::kRestaurantId, PosServiceDouble::kTerminalId,
          QStringLiteral("1.0.0")));
  // The receipt must repeat the same keys, claim, fingerprints and envelope as the command, so
  // each is taken from the prepared command or the derived keys and none is typed in again.
  const CloudTestReceiptNames names{
      .f3Key = f3Key.toStdString(),
      .commandKey = commandKey.toStdString(),
      .claimNo = prepared.command->claimNo().toStdString(),
      .documentNo = kFlowDocument.toStdString(),
      .serverCommandKey = kFlowKey.toStdString(),
      .serverRequestFingerprint = prepared.command->serverRequestFingerprint().toStdString(),
      .sourceFingerprint = expected.at("source_fingerprint").get<std::string>(),
      .envelope = prepared.command->envelope().toStdString()};
  service.setReplacementReceipt(QStringLiteral("cloud"), f3Key,
                                QByteArray::fromStdString(w->answerFor(capture, names).dump()));
  // Takes the early capture away again, so workflow->sync() has to make its own. The receipt
  // prepared above fits only if that second capture comes out equal to the first.
  w->world().sql(QStringLiteral("UPDATE pos_business_operations SET network_request_json = NULL "
                                "WHERE operation_key = ?"),
                 {commandKey});
  // From here the counts cover the sync and the recovery after it, without the earlier stages.
  service.clearRequests();
  const OfflineOriginalCloudFiscalReplacementReceipt receipt =
      awaitTask(workflow->sync(kFlowDocument, kFlowKey, d));
  EXPECT_EQ(receipt.canonicalJson(), w->receiptFor(capture, names).canonicalJson());
  restart();
  // After a restart the receipt can no longer come from the memory of the sync; the recovery must
  // still report it as accepted with identical content.
  const CloudInvoiceReplacementRecovery recovery =
      awaitTask(workflow->lookupSync(kFlowDocument, kFlowKey, d));
  EXPECT_EQ(recovery.status(), CloudInvoiceReplacementRecoveryStatus::accepted);
  ASSERT_TRUE(recovery.receipt().has_value());
  EXPECT_EQ(recovery.receipt()->canonicalJson(), receipt.canonicalJson());
  const Json accepted = readFiscalJson(receipt.canonicalJson());
  EXPECT_EQ(accepted.at("operation_key"), commandKey.toStdString());
  EXPECT_EQ(accepted.at("local_operation_id"), f3Key.toStdString());
  EXPECT_EQ(accepted.at("server_command_key"), kFlowKey.toStdString());
  EXPECT_EQ(accepted.at("original_document_no"), kFlowDocument.toStdString());

  // One batch, one ingest of the F3; the claim was asked for once (below).
  EXPECT_EQ(service.requestsTo(QStringLiteral("/v2/pos/offline-sync-batches")).size(), 1);
  EXPECT_EQ(requestsEnding(QStringLiteral("/ingest-cloud-invoice-replacement")), 1);
  EXPECT_EQ(commands(), QStringLiteral("1"));
  // Every stage again after the end writes nothing.
  restart();
  const QString before = w->rows();
  // Going back to the preparation of an issued command is no error: it returns the command in its
  // final state, so a caller may repeat any of these stages after losing an answer.
  EXPECT_TRUE(prepareIssuance(r).issued());
  EXPECT_TRUE(issue(r, prepared.command->requestFingerprint()).issued());
  EXPECT_EQ(w->rows(), before);
}

TEST_F(CloudReplacementWorkflowTest, ReadShowsTheOneOpenRequestOrTheNewestStoppedOne) {
  EXPECT_EQ(workflowOutcome(workflow->read(kFlowDocument)), QStringLiteral("absent"));
  // A number of the wrong form is refused, not reported as "absent", so a caller cannot mistake a
  // wrong identifier for an original without requests.
  EXPECT_EQ(workflowOutcome(workflow->read(QStringLiteral("FD-1"))),
            cloudSourceRefusal("Stable original fiscal document number required"));
  // Created later but listed first by key: the newest is the one created last.
  record(QStringLiteral("cloud-source:0002"), 2000);
  record(QStringLiteral("cloud-source:0003"), 1000);
  const std::optional<Application> newest = awaitTask(workflow->read(kFlowDocument));
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->source.request().serverCommandKey(), QStringLiteral("cloud-source:0002"));
  EXPECT_EQ(applicationText(*newest), QStringLiteral("stopped | none"));

  // The oldest instant and the lowest key of the three, so neither ordering could select it; it is
  // shown because it is the only one without an end.
  record(QStringLiteral("cloud-source:0001"), 500, true);
  const std::optional<Application> open = awaitTask(workflow->read(kFlowDocument));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->source.request().serverCommandKey(), QStringLiteral("cloud-source:0001"));
  EXPECT_EQ(applicationText(*open), QStringLiteral("none | none"));

  // A second open request (the journal never writes one; a restored file might).
  w->world().sql(
      QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                     "entity_type, entity_id, payload_json, available_at, created_at, "
                     "updated_at) SELECT queue_type, status, ?, entity_type, entity_id, "
                     "replace(payload_json, '\"cloud-source:0001\"', '\"cloud-source:0009\"'), "
                     "available_at, created_at, updated_at FROM pos_local_queue_items WHERE "
                     "dedupe_key = ?"),
      {LocalCloudInvoiceReplacementSourceJournal::dedupeKey(w->scope(),
                                                            QStringLiteral("cloud-source:0009")),
       LocalCloudInvoiceReplacementSourceJournal::dedupeKey(w->scope(),
                                                            QStringLiteral("cloud-source:0001"))});
  // Both rows differ only in their key and are open, so there is no rule to prefer one, and
  // reading fails until that is settled.
  EXPECT_EQ(workflowOutcome(workflow->read(kFlowDocument)),
            cloudSourceRefusal("Multiple original source requests require review"));
}

TEST_F(CloudReplacementWorkflowTest, RefusesAnyOtherRequestEmployeeOrStage) {
  const CloudSourceRequest r = request();
  const QString d = digest(r);
  awaitTask(workflow->prepare(r, now()));
  // Never given to the workflow, so its key is unknown to the journal even though its digest is
  // correct for it.
  const CloudSourceRequest other = request(QStringLiteral("cloud-source:other"));
  const QString qualifiedFirst =
      cloudSourceRefusal("Qualified original source required before local preparation");
  const QString confirmation = cloudSourceRefusal("Exact prepared cloud F3 confirmation required");
  const QString exact = cloudSourceRefusal("Exact original cloud source request required");
  const QString session = cloudSourceRefusal("Original cloud source belongs to another session");

  // Another request's digest under this key, another original, an unknown key.
  Json otherBody = cloudSourceBody();
  // One changed field gives another digest under the same key. The key alone must not be enough to
  // act on a request.
  otherBody["customer_name"] = "Ana Ruiz";
  const QString otherDigest =
      CloudSourceRequest::fromBody(otherBody, kFlowDocument, w->scope(), kFlowKey,
                                   QString::fromLatin1(kJournalStaff))
          .requestDigest();
  // Guards the cases below: with equal digests the refusals they expect would not be tested at
  // all.
  ASSERT_NE(otherDigest, d);
  EXPECT_EQ(unchanged(workflow->qualify(kFlowDocument, kFlowKey, otherDigest)), exact);
  EXPECT_EQ(unchanged(workflow->prepareIssuance(kFlowDocument, kFlowKey, otherDigest)), exact);
  EXPECT_EQ(unchanged(workflow->lookup(kCloudSourceDocument, kFlowKey, d)), exact);
  EXPECT_EQ(unchanged(workflow->issue(kFlowDocument, other.serverCommandKey(), digest(other),
                                      QString(64, u'a'))),
            exact);
  EXPECT_EQ(unchanged(workflow->sync(kFlowDocument, kFlowKey, otherDigest)), exact);
  EXPECT_EQ(unchanged(workflow->lookupSync(kFlowDocument, kFlowKey, otherDigest)), exact);

  // Nothing to issue before the preparation, and a preparing source cannot be prepared.
  EXPECT_EQ(unchanged(workflow->issue(kFlowDocument, kFlowKey, d, QString(64, u'a'))),
            confirmation);
  // The source is known and exact but merely preparing, so the refusal is about its stage, whereas
  // issuing already failed for want of a prepared command.
  EXPECT_EQ(unchanged(workflow->prepareIssuance(kFlowDocument, kFlowKey, d)), qualifiedFirst);

  // Another employee's request, asked for or found.
  EXPECT_EQ(unchanged(workflow->prepare(request(QStringLiteral("cloud-source:s2"), "S002"), now())),
            session);
  // The file now holds a request of the first employee, and the workflow is opened for another
  // one.
  restart("S002");
  EXPECT_EQ(unchanged(workflow->qualify(kFlowDocument, kFlowKey, d)), session);
  // The request is reported as belonging to another session and not as "absent", so the second
  // employee learns that the original is taken.
  EXPECT_EQ(unchanged(workflow->read(kFlowDocument)), session);
  restart();

  // Qualified: the confirmation must name the prepared command's request fingerprint.
  awaitTask(workflow->qualify(kFlowDocument, kFlowKey, d));
  w->world().core->clock().advance(120000);
  const Application prepared = prepareIssuance(r);
  ASSERT_TRUE(prepared.command.has_value());
  // Has the length of a fingerprint but not the value. The refusal leaves the prepared command in
  // place, so the right confirmation could still follow.
  EXPECT_EQ(unchanged(workflow->issue(kFlowDocument, kFlowKey, d, QString(64, u'f'))),
            confirmation);
  EXPECT_EQ(commands(), QStringLiteral("1"));
}

TEST_F(CloudReplacementWorkflowTest, RefusesToPrepareASourceWhoseStopWasAttempted) {
  const CloudSourceRequest r = request();
  awaitTask(workflow->prepare(r, now()));
  // A stop that may have reached the service while the same request was qualified elsewhere (a
  // copy of the file): the lookup brings the signed source back beside the attempted stop.
  awaitTask(journal->markAttempt(w->scope(), kFlowKey, QStringLiteral("abandon")));
  // A second file with the same scope and the same service. Since the request is built from the
  // same parts, the service sees one and the same request from both sides.
  CloudSourceWorld elsewhere(w->scope(), {service.baseUrl(), service.caCertificate()});
  const auto copy = elsewhere.coordinator();
  awaitTask(copy->prepare(r, now()));
  EXPECT_EQ(cloudSourceStateText(awaitTask(copy->qualify(kFlowKey, digest(r)))),
            QStringLiteral("qualified signed +prepare +qualify"));
  // The attempts are those of this file, which never qualified but did mark a stop, while the
  // signed source came from the service. The copy above shows "+qualify" for the same claim.
  EXPECT_EQ(workflowOutcome(workflow->lookup(kFlowDocument, kFlowKey, digest(r))),
            QStringLiteral("qualified signed +prepare +abandon | none"));
  w->world().core->clock().advance(120000);
  // The source is signed, but the marked stop may still take effect at the service, so an F3 must
  // not be built on this claim.
  EXPECT_EQ(unchanged(workflow->prepareIssuance(kFlowDocument, kFlowKey, digest(r))),
            cloudSourceRefusal("Qualified original source required before local preparation"));
}

TEST_F(CloudReplacementWorkflowTest, PrepareIssuanceTwiceKeepsOneCommand) {
  const CloudSourceRequest r = qualified();
  const Application first = prepareIssuance(r);
  ASSERT_TRUE(first.command.has_value());
  const QString before = w->rows();
  // The second call finds the command by its derived key and returns it; the unchanged rows show
  // that it did not write even an equal one again.
  const Application second = prepareIssuance(r);
  ASSERT_TRUE(second.command.has_value());
  EXPECT_EQ(second.command->requestJson(), first.command->requestJson());
  EXPECT_EQ(second.command->requestFingerprint(), first.command->requestFingerprint());
  EXPECT_EQ(w->rows(), before);
  EXPECT_EQ(commands(), QStringLiteral("1"));
  // The same request, restored after a restart, derives the same keys.
  restart();
  const std::optional<Application> again = awaitTask(workflow->read(kFlowDocument));
  ASSERT_TRUE(again && again->command);
  // Derived from the request as read back from the file, so it also shows that storing and
  // restoring a request keeps its digest.
  EXPECT_EQ(Workflow::commandKey(again->source.request()), first.command->commandKey());
  EXPECT_EQ(Workflow::fiscalKey(again->source.request()),
            first.command->replacementFiscalOperationKey());
  EXPECT_EQ(Workflow::fiscalKey(r),
            workflowReference(QStringLiteral("cloud-f3-") + r.requestDigest()));
}

// The runtime's own workflow at the double's pairing: its checks are the real binding read, the
// session and the online command barrier, awaited inside both writes with the core answering
// late. Both writes end; a pending online command stops the issue inside its transaction.
TEST_F(CloudReplacementWorkflowTest, TheRuntimesChecksReadThroughBothWrites) {
  // A registered scope names its business by ULIDs.
  build(originalRuntimeScope(service.baseUrl()));
  // The restaurant and terminal have to be those of the service double, since the runtime builds
  // its pairing from them.
  OriginalBusinessRuntimeFactory factory(w->journal, true, PosServiceDouble::kRestaurantId,
                                         PosServiceDouble::kTerminalId);
  QSet<QString> held = originalRuntimePermissions();
  // The two fiscal permissions are added to the usual ones of the runtime; the workflow obtained
  // below depends on what the session holds.
  held << QStringLiteral("fiscal.update") << QStringLiteral("offline_sync.upload");
  factory.session.hold(held);
  OriginalRuntimeShape shape;
  shape.enabledOperations.insert(QStringLiteral("fiscal.replace"));
  const std::shared_ptr<OriginalBusinessRuntime> runtime = factory.make(shape);
  const auto client = std::make_shared<const PosApiClient>(
      pairedTlsClient(service.baseUrl(), service.caCertificate()));
  const std::shared_ptr<Workflow> flow =
      runtime->cloudInvoiceReplacementWorkflow(client, QStringLiteral("1.0.0"));
  ASSERT_TRUE(flow);
  const CloudSourceRequest r = request();
  const QString d = digest(r);
  awaitBounded(flow->prepare(r, now()));
  awaitBounded(flow->qualify(kFlowDocument, kFlowKey, d));
  w->world().core->clock().advance(120000);

  FiscalCoreDouble& core = *w->world().core;
  // Marks where the list of calls stands now, so that calledSince() ignores what the setup asked
  // of the core.
  const std::size_t before = core.calls().size();
  // The core's answers to these operations arrive later, while the write is still open, so the
  // real checks and the core's work must share one transaction across the waits.
  answerLate(core, {FiscalCoreOp::verifyOfflineGrant, FiscalCoreOp::verifyOriginalRecord,
                    FiscalCoreOp::verifyCloudInvoiceReplacementSource, FiscalCoreOp::prepareRecord,
                    FiscalCoreOp::captureIssueTime});
  // The wait is bounded, so a write that blocked itself between a check and a late answer would
  // fail the test and not hang it.
  const Application prepared =
      awaitBounded(flow->prepareIssuance(kFlowDocument, r.serverCommandKey(), d));
  ASSERT_TRUE(prepared.command.has_value());
  EXPECT_TRUE(calledSince(core, before, FiscalCoreOp::verifyCloudInvoiceReplacementSource));
  EXPECT_EQ(commands(), QStringLiteral("1"));

  const QString fingerprint = prepared.command->requestFingerprint();
  // Done before unchanged() compares the rows, so the pending collection counts as part of the
  // state that the refused issue must leave alone.
  factory.pendCollection();
  EXPECT_EQ(
      unchanged(flow->issue(kFlowDocument, kFlowKey, d, fingerprint)),
      QStringLiteral("OriginalOnlineCommandPending: Original online collection requires recovery"));
  // With the collection gone the same fingerprint can be issued, so the refusal cost the prepared
  // command nothing.
  w->world().sql(QStringLiteral("DELETE FROM pos_collection_commands"));
  const std::size_t preparedAt = core.calls().size();
  const Application issued = awaitBounded(flow->issue(kFlowDocument, kFlowKey, d, fingerprint));
  EXPECT_TRUE(issued.issued());
  EXPECT_TRUE(calledSince(core, preparedAt, FiscalCoreOp::prepareRecord));
  EXPECT_FALSE(w->world()
                   .recordRow(prepared.command->replacementFiscalOperationKey())
                   .invoiceNumber.isEmpty());
}

// A failing check around either write rolls it back with the check's own failure.
TEST_F(CloudReplacementWorkflowTest, AFailingCheckAroundAWriteRollsItBack) {
  const CloudSourceRequest r = qualified();
  const QString d = digest(r);
  struct Case {
    const char* name;
    bool barrier;
    int inside;  // which call inside the write's transaction fails
    QString failure;
  };
  // Each write asks both checks twice, once before its work and once after. Failing the first call
  // shows that nothing starts; failing the second shows that work already done inside the
  // transaction is undone.
  const std::vector<Case> cases = {
      {"barrier before", true, 1, cloudSourceRefusal("Original pairing changed")},
      {"session before", false, 1, cloudSourceRefusal(kSessionChanged.toLatin1().constData())},
      {"barrier after", true, 2, cloudSourceRefusal("Original pairing changed")},
      {"session after", false, 2, cloudSourceRefusal(kSessionChanged.toLatin1().constData())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the counts from zero, so "the second call" means the second of this write and not of
    // the whole test.
    checks = WorkflowChecks();
    (c.barrier ? checks.failBarrierInside : checks.failSessionInside) = c.inside;
    EXPECT_EQ(unchanged(workflow->prepareIssuance(kFlowDocument, kFlowKey, d)), c.failure);
  }
  checks = WorkflowChecks();
  const Application prepared = prepareIssuance(r);
  ASSERT_TRUE(prepared.command.has_value());
  // Exactly two calls each in a successful write, so the cases for the first and the second call
  // cover all of them.
  EXPECT_EQ(checks.barrierInside, 2);
  EXPECT_EQ(checks.sessionInside, 2);
  const QString fingerprint = prepared.command->requestFingerprint();
  // The same four failures against the issue. The command and its fingerprint stay as they were
  // after each one, which is why a single preparation serves the whole loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    checks = WorkflowChecks();
    (c.barrier ? checks.failBarrierInside : checks.failSessionInside) = c.inside;
    EXPECT_EQ(unchanged(workflow->issue(kFlowDocument, kFlowKey, d, fingerprint)), c.failure);
  }
  checks = WorkflowChecks();
  EXPECT_TRUE(issue(r, fingerprint).issued());
  EXPECT_EQ(checks.barrierInside, 2);

  // Outside the writes, a session that no longer holds fails every answer.
  checks.sessionHolds = false;
  EXPECT_EQ(workflowOutcome(workflow->read(kFlowDocument)),
            cloudSourceRefusal(kSessionChanged.toLatin1().constData()));
  EXPECT_EQ(workflowOutcome(workflow->lookupSync(kFlowDocument, kFlowKey, d)),
            cloudSourceRefusal(kSessionChanged.toLatin1().constData()));
}

// The service took back the signed source it gave ("recovery_required" without it): the reply is
// refused, the terminal cannot stop the request, and only a manager's abandon frees the original.
TEST_F(CloudReplacementWorkflowTest, AManagerFreesAnOriginalTheServiceCanNoLongerRelease) {
  const CloudSourceRequest r = request();
  const QString d = digest(r);
  const QStringList permissions{"order.read", "fiscal.update", "bill.checkout",
                                "offline_sync.upload"};
  // Each call makes a new task for the same request and manager. The instant is passed in, so the
  // stored record can be compared exactly further down.
  const auto abandon = [&](const char* pin = "123456") {
    return workflow->abandonUnderSupervision(kFlowDocument, kFlowKey, d, QStringLiteral("M001"),
                                             QString::fromLatin1(pin), 1'700'000'100'000);
  };
  awaitTask(workflow->prepare(r, now()));
  // A request the service can still stop asks no manager.
  EXPECT_EQ(unchanged(abandon()),
            cloudSourceRefusal("This source can still be stopped at the service"));
  // The refusal comes before the manager is asked, so no PIN is checked for a request that needs
  // no supervision.
  EXPECT_TRUE(managerCheck->asked.isEmpty());
  awaitTask(workflow->qualify(kFlowDocument, kFlowKey, d));
  // Changes the claim only at the service, after this terminal has stored the signed source, so
  // the two sides now disagree.
  ASSERT_TRUE(service.setCloudSourceClaimState(kFlowDocument, kFlowKey, "recovery_required"));
  EXPECT_EQ(unchanged(workflow->lookup(kFlowDocument, kFlowKey, d)),
            cloudSourceRefusal("Original qualified source cannot be replaced"));
  // Once a qualification was attempted, the claim may exist at the service, so the employee alone
  // cannot drop the request. This and the refusal of a new request below are what block the
  // original.
  EXPECT_EQ(unchanged(workflow->abandon(kFlowDocument, kFlowKey, d)),
            cloudSourceRefusal("Attempted qualification cannot be silently released"));
  const CloudSourceRequest next = request(QStringLiteral("cloud-source:flow-2"));
  EXPECT_EQ(unchanged(workflow->prepare(next, now())),
            cloudSourceRefusal("This original has a retained source request"));

  struct Case {
    const char* name;
    PosManagerCheckResult answer;
    QString expected;
  };
  const QString selfApproval = cloudSourceRefusal("Another staff member must approve this abandon");
  const QString permission = cloudSourceRefusal("Manager lacks the source request permissions");
  // The workflow does not rely on the check alone. It refuses the requester both when the check
  // reports the same employee and when the check approves that employee, and it tests the returned
  // permissions itself in the same way.
  const Case cases[] = {
      {"the check finds the requester", managerFailure(PosManagerCheckFailure::sameStaff),
       selfApproval},
      {"the check lets the requester through", managerAnswer(kJournalStaff, permissions),
       selfApproval},
      {"the check finds the permission missing",
       managerFailure(PosManagerCheckFailure::permissionMissing), permission},
      {"a manager without the upload permission",
       managerAnswer("M001", {"fiscal.update", "bill.checkout"}), permission},
      {"the sign-in refused", managerFailure(PosManagerCheckFailure::rejected),
       cloudSourceRefusal("Manager sign-in was refused")},
      {"the manager's session not closed", managerFailure(PosManagerCheckFailure::notRevoked),
       cloudSourceRefusal("Manager session could not be closed")},
  };
  // Cleared once for the whole rest of the abandon, so the empty list further down covers the
  // refused attempts as well as the accepted one.
  service.clearRequests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    managerCheck->answer = c.answer;
    managerCheck->asked.clear();
    EXPECT_EQ(unchanged(abandon()), c.expected);
    // One question per attempt, with the number and PIN as entered and "fiscal.update" as the
    // permission asked for. The other required permissions are judged from the manager's answer.
    EXPECT_EQ(managerCheck->asked, QStringList{"M001 123456 fiscal.update"});
  }
  // The workflow received its pointer in open(), so clearing the fixture's copy has no effect
  // until the workflow is opened again.
  managerCheck.reset();
  open();
  EXPECT_EQ(unchanged(abandon()),
            cloudSourceRefusal("Manager approval is unavailable on this terminal"));
  managerCheck = std::make_shared<ScriptedSourceManagerCheck>();
  open();

  managerCheck->answer = managerAnswer("M001", permissions);
  // The signed source and the recorded attempts stay in the state, and the manager's number is
  // added to them. The abandon ends the request without erasing what happened.
  EXPECT_EQ(workflowOutcome(abandon()),
            QStringLiteral("qualified signed +prepare +qualify abandoned:M001 | none"));
  EXPECT_EQ(managerCheck->asked, QStringList{"M001 123456 fiscal.update"});
  EXPECT_TRUE(service.requests().isEmpty());
  const std::optional<CloudSourceState> stored = awaitTask(journal->read(w->scope(), kFlowKey));
  ASSERT_TRUE(stored.has_value());
  // Keeps who asked, who approved and the instant given to the call, which is all that the record
  // of the abandon holds; the PIN is not among the stored values.
  EXPECT_EQ(stored->values().at("supervised_abandon"),
            (Json{{"abandoned_at_millis", 1'700'000'100'000},
                  {"manager_staff_no", "M001"},
                  {"requester_staff_no", kJournalStaff}}));
  // A second abandon is refused as already ended, so the manager and the instant recorded first
  // cannot be overwritten.
  EXPECT_EQ(unchanged(abandon()), cloudSourceRefusal("This original source request has ended"));
  EXPECT_EQ(unchanged(workflow->prepareIssuance(kFlowDocument, kFlowKey, d)),
            cloudSourceRefusal("Qualified original source required before local preparation"));

  // The original is free: a new request is prepared and is the one the workflow shows.
  restart();
  // The abandoned request is still shown as long as it is the only one for this original.
  EXPECT_EQ(workflowOutcome(workflow->read(kFlowDocument)),
            QStringLiteral("qualified signed +prepare +qualify abandoned:M001 | none"));
  // The same request was refused as long as the first one was retained, and it goes through now
  // that the manager has ended that one.
  EXPECT_EQ(workflowOutcome(workflow->prepare(next, now())),
            QStringLiteral("preparing +prepare | none"));
  const std::optional<Application> shown = awaitTask(workflow->read(kFlowDocument));
  ASSERT_TRUE(shown.has_value());
  // The new request is open and the abandoned one has ended, so the open one is shown although
  // both remain in the file.
  EXPECT_EQ(shown->source.request().serverCommandKey(), next.serverCommandKey());
}

}  // namespace
}  // namespace pos::test
