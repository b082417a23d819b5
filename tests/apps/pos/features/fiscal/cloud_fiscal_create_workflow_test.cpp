// The cloud fiscal create workflow of a real session signed in at the service double: check,
// issue, look up and continue one journalled command, the outcomes the service may answer, the
// session's right to act, and a terminal killed around its issue.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "apps/pos/features/fiscal/application/pos_cloud_fiscal_create_workflow.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/features/fiscal/cloud_fiscal_create_support.h"
#include "tests/apps/pos/features/fiscal/fiscal_setup_harness.h"
#include "tests/support/crash_child_service.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

// Two tests expect this one text, for an ended session and for a staff member without
// "bill.checkout", so the text alone does not tell which of the two stopped the call.
const QString kSessionMoved =
    QStringLiteral("PosStateError: Current cloud fiscal employee session changed");
// The anchors fix the tail at 22 characters of the URL-safe alphabet, the length that 16 bytes
// take in base64url without padding (128 bits at 6 per character). The key "pos-fiscal-issue-x"
// used further down would not match.
const QRegularExpression kIssueKey(QStringLiteral("^pos-fiscal-issue-[A-Za-z0-9_-]{22}$"));
const QRegularExpression kPrepareKey(QStringLiteral("^pos-fiscal-prepare-[A-Za-z0-9_-]{22}$"));

// Rebuilds the bytes from the command in canonical JSON, so comparing them with a request also
// checks key order and spacing. The action is passed in, which lets one saved command yield both
// its issue body and its lookup body.
QByteArray wireBody(const POSCloudFiscalCreateCommand& command, const char* action) {
  return QByteArray::fromStdString(
      fiscalCanonicalJsonUtf8(command.body(QString::fromLatin1(action))));
}

// Each test has its own home folder and its own signed-in terminal. The workflow is built over the
// database and cipher of `files`, so a test reads through `files` what the workflow wrote.
class CloudFiscalCreateWorkflowTest : public ::testing::Test {
 protected:
  // TEST_F needs a default constructor, which the default argument supplies; a derived fixture
  // passes fewer permissions, and they take effect at the sign-in, before the workflow is built.
  explicit CloudFiscalCreateWorkflowTest(const QStringList& permissions = kHarnessBothPermissions)
      : terminal(permissions) {
    workflow = makePosCloudFiscalCreateWorkflow(fiscalSetupSessionPort(terminal.controller.get()),
                                                files.database, files.cipher);
  }

  // Prepare, issue and lookup go to the same path and differ in the body's pos_command, so a count
  // taken here covers all three.
  QList<PosDoubleRequest> documentRequests() {
    return terminal.service.requestsTo(kCloudFiscalDocumentsPath);
  }
  // Runs the check and the issue in full, then returns the command as the journal reads it back.
  // The dereference relies on the command staying saved after a successful issue.
  POSCloudFiscalCreateCommand issued(qint64 orderId) {
    const POSCloudFiscalCreateTarget target =
        awaitTask(workflow->prepare(QStringLiteral("order"), orderId));
    EXPECT_EQ(statusOf(workflow->issue(Json::object(), orderId, QStringLiteral("order"), target)),
              QStringLiteral("succeeded"));
    return *awaitTask(workflow->read(QStringLiteral("order"), orderId));
  }
  // Folds success and failure into one string, the result's status or the outcome text, so that a
  // single comparison can expect "succeeded" as well as "PosStateError: ...".
  QString statusOf(QCoro::Task<POSCloudFiscalCreateResult> task) {
    QString status;
    const QString outcome =
        cloudFiscalOutcome([&] { status = awaitTask(std::move(task)).status(); });
    return outcome == QLatin1String("ok") ? status : outcome;
  }
  // Every issue and lookup the double saw for the command went out under its key with its body.
  void expectSentAsSaved(const POSCloudFiscalCreateCommand& saved) {
    for (const PosDoubleRequest& request : documentRequests()) {
      const Json body = readFiscalJson(request.body);
      // A prepare goes out under a key of its own, so it is not measured against the saved issue
      // key.
      if (body["pos_command"] == "prepare") continue;
      EXPECT_EQ(request.header("Idempotency-Key"), saved.key().toUtf8());
      EXPECT_EQ(request.body,
                wireBody(saved, body["pos_command"] == "lookup" ? "lookup" : "issue"));
    }
  }

  // The order of these members matters: `files` opens its database inside `home`, and destruction
  // runs in reverse, so the workflow goes first and the folder is removed last.
  QTemporaryDir home;
  CloudFiscalCreateFiles files{QDir(home.path())};
  FiscalSetupTerminal terminal;
  std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow;
};

// Read, check, issue and read again; then only the saved command remains.
TEST_F(CloudFiscalCreateWorkflowTest, IssueOnceThenOnlyTheSavedCommandRemains) {
  ASSERT_TRUE(workflow);
  EXPECT_FALSE(awaitTask(workflow->read(QStringLiteral("order"), 31)).has_value());
  const POSCloudFiscalCreateTarget target =
      awaitTask(workflow->prepare(QStringLiteral("order"), 31));
  // One request after a read and a prepare: the read was answered from the local files alone.
  ASSERT_EQ(documentRequests().size(), 1);
  EXPECT_TRUE(kPrepareKey.match(QString::fromUtf8(documentRequests()[0].header("Idempotency-Key")))
                  .hasMatch());
  const POSCloudFiscalCreateResult result =
      awaitTask(workflow->issue(Json::object(), 31, QStringLiteral("order"), target));
  EXPECT_EQ(result.status(), QStringLiteral("succeeded"));
  EXPECT_EQ(result.document()["order_id"], 31);
  const std::optional<POSCloudFiscalCreateCommand> saved =
      awaitTask(workflow->read(QStringLiteral("order"), 31));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(kIssueKey.match(saved->key()).hasMatch()) << saved->key().toStdString();
  expectSentAsSaved(*saved);

  const auto rows = files.controlRows();
  ASSERT_EQ(rows.size(), 1u);
  // The expected scope key comes from text written by hand in the support header, not from the
  // workflow's own code, so a change of the key's format fails here instead of moving both sides
  // together.
  const QString entity =
      expectedCloudFiscalScopeKey(terminal.service.baseUrl(),
                                  QString::fromLatin1(PosServiceDouble::kStaffNo)) +
      QStringLiteral(":order:31");
  // The column numbers follow the SELECT in controlRows: 1 is status, 2 dedupe_key, 3 entity_type,
  // 4 entity_id. The status is still "uncertain" although the issue succeeded.
  EXPECT_EQ(rowText(rows[0], 1), QStringLiteral("uncertain"));
  EXPECT_EQ(rowText(rows[0], 2), QStringLiteral("pos-cloud-fiscal-create-v1:") + entity);
  EXPECT_EQ(rowText(rows[0], 3), QStringLiteral("fiscal_source"));
  EXPECT_EQ(rowText(rows[0], 4), entity);

  // Both counts are taken before the two refused calls, so finding them unchanged afterwards shows
  // that neither call sealed or sent anything.
  const qsizetype sent = documentRequests().size();
  const qsizetype seals = files.vault->written.size();
  EXPECT_EQ(cloudFiscalOutcome([&] {
              awaitTask(workflow->issue(Json::object(), 31, QStringLiteral("order"), target));
            }),
            kCloudFiscalSourceOwned);
  EXPECT_EQ(cloudFiscalOutcome([&] { awaitTask(workflow->prepare(QStringLiteral("order"), 31)); }),
            QStringLiteral("PosStateError: Recover the saved original fiscal command first"));
  EXPECT_EQ(documentRequests().size(), sent);
  EXPECT_EQ(files.vault->written.size(), seals);
  EXPECT_EQ(terminal.service.cloudFiscalDocumentsIssued(), 1);
}

// Each outcome the service may answer leaves the row; the saved command is looked up or sent
// again under its key with its body, and the service ends with one document.
TEST_F(CloudFiscalCreateWorkflowTest, OutcomesEndWithOneDocumentUnderTheSavedKey) {
  // `issue` is the outcome text of the first attempt, `lookedUp` the status of the lookup that
  // follows it.
  struct Course {
    const char* name;
    pos::test::TestFunction<void(PosServiceDouble&)> script;
    const char* issue;
    const char* lookedUp;
    bool resend;  // continueOriginal after the lookup
  };
  const Course courses[] = {
      {"processing",
       [](PosServiceDouble& s) { s.scriptCloudFiscalStatus(QStringLiteral("processing")); },
       "PosFormatError: Invalid original cloud fiscal result", "succeeded", false},
      {"answer lost after acting",
       [](PosServiceDouble& s) {
         // The service has acted, yet the client sees status 0 just as in the "not recorded"
         // course; the lookup is what tells the two apart.
         s.scriptFault("POST", kCloudFiscalDocumentsPath, PosDoubleFault::dropAfterActing());
       },
       "api 0", "succeeded", false},
      {"not recorded",
       [](PosServiceDouble& s) {
         s.scriptFault("POST", kCloudFiscalDocumentsPath, PosDoubleFault::closeWithoutAnswer());
       },
       "api 0", "not_recorded", true},
  };
  // Raised before use, so the courses run on orders 81, 82 and 83. Each needs a fresh order,
  // because a source with a saved command refuses another prepare.
  qint64 order = 80;
  for (const Course& course : courses) {
    SCOPED_TRACE(course.name);
    ++order;
    // Without this, expectSentAsSaved would hold the previous order's requests against this
    // order's key.
    terminal.service.clearRequests();
    const int before = terminal.service.cloudFiscalDocumentsIssued();
    const POSCloudFiscalCreateTarget target =
        awaitTask(workflow->prepare(QStringLiteral("order"), order));
    // Scripted after the prepare, which posts to the same path and would otherwise be the request
    // that meets the fault.
    course.script(terminal.service);
    EXPECT_EQ(cloudFiscalOutcome([&] {
                awaitTask(workflow->issue(Json::object(), order, QStringLiteral("order"), target));
              }),
              QLatin1String(course.issue));
    const std::optional<POSCloudFiscalCreateCommand> saved =
        awaitTask(workflow->read(QStringLiteral("order"), order));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(statusOf(workflow->lookup(*saved)), QLatin1String(course.lookedUp));
    if (course.resend) {
      EXPECT_EQ(statusOf(workflow->continueOriginal(*saved)), QStringLiteral("succeeded"));
      EXPECT_EQ(statusOf(workflow->lookup(*saved)), QStringLiteral("succeeded"));
    }
    // One more document in each course: the first two already made theirs in the first attempt,
    // while "not recorded" makes it in the resend.
    EXPECT_EQ(terminal.service.cloudFiscalDocumentsIssued(), before + 1);
    expectSentAsSaved(*saved);
  }
}

// A command of another staff member's scope is refused before the journal is read; a command
// that is not the saved one is refused after it; neither is sent.
TEST_F(CloudFiscalCreateWorkflowTest, OnlyTheSavedCommandOfThisSessionIsSent) {
  const POSCloudFiscalCreateCommand saved = issued(91);
  // The same encoded command under another staff number, so the scope is all that differs from the
  // saved one.
  const POSCloudFiscalCreateCommand foreign = POSCloudFiscalCreateCommand::restore(
      cloudFiscalCreateScope(terminal.service.baseUrl(), QStringLiteral("S-2002")),
      saved.encoded());
  // Scope, source and target equal those of the saved command; the different key is enough for it
  // to be refused.
  const POSCloudFiscalCreateCommand stranger = POSCloudFiscalCreateCommand::create(
      workflow->scope(), QStringLiteral("order"), 91, QStringLiteral("pos-fiscal-issue-x"),
      saved.target(), Json::object());
  const qsizetype sent = documentRequests().size();
  // The journal's read would fail on this row: the scope is refused before it is reached.
  files.sql(QStringLiteral("UPDATE pos_local_queue_items SET status = 'pending'"));
  EXPECT_EQ(statusOf(workflow->lookup(foreign)),
            QStringLiteral("PosStateError: Original fiscal employee scope changed"));
  EXPECT_EQ(statusOf(workflow->continueOriginal(foreign)),
            QStringLiteral("PosStateError: Original fiscal employee scope changed"));
  // Back to the status the workflow itself had written, so that the next refusal comes from
  // comparing the commands and not from the row.
  files.sql(QStringLiteral("UPDATE pos_local_queue_items SET status = 'uncertain'"));
  EXPECT_EQ(statusOf(workflow->lookup(stranger)),
            QStringLiteral("PosStateError: Accurate original fiscal command is unavailable"));
  EXPECT_EQ(documentRequests().size(), sent);
  // Comes after the count because this lookup does send; it also shows that the refusals left the
  // saved command usable.
  EXPECT_EQ(statusOf(workflow->lookup(saved)), QStringLiteral("succeeded"));
}

// Signed out, the workflow stops before its next step; the product's provider yields none.
TEST_F(CloudFiscalCreateWorkflowTest, AnEndedSessionStopsItAndTheProductOffersNone) {
  const FiscalSetupSessionPort port = fiscalSetupSessionPort(terminal.controller.get());
  // With the fourth argument left out the provider yields nothing even for a live session; passing
  // true makes it build a workflow.
  EXPECT_FALSE(posCloudFiscalCreateWorkflowProvider(port, files.database, files.cipher));
  EXPECT_TRUE(posCloudFiscalCreateWorkflowProvider(port, files.database, files.cipher, true));
  // Prepared while still signed in, so that the issue is the first step to meet the ended session.
  const POSCloudFiscalCreateTarget target =
      awaitTask(workflow->prepare(QStringLiteral("order"), 95));
  terminal.controller.reset();
  EXPECT_EQ(cloudFiscalOutcome([&] {
              awaitTask(workflow->issue(Json::object(), 95, QStringLiteral("order"), target));
            }),
            kSessionMoved);
  // The refusal comes before the journal saves, so no row is left that would claim order 95.
  EXPECT_TRUE(files.controlRows().empty());
  EXPECT_FALSE(makePosCloudFiscalCreateWorkflow(port, files.database, files.cipher));
}

class CloudFiscalCreateWithoutCheckout : public CloudFiscalCreateWorkflowTest {
 protected:
  CloudFiscalCreateWithoutCheckout()
      : CloudFiscalCreateWorkflowTest({QStringLiteral("offline_sync.upload")}) {}
};

// A staff member without "bill.checkout": nothing is sealed, saved or sent.
TEST_F(CloudFiscalCreateWithoutCheckout, NothingIsSealedOrSent) {
  ASSERT_TRUE(workflow);
  // The session itself is in order, so the refusals below come from the missing permission and not
  // from a failed sign-in.
  ASSERT_EQ(terminal.state().phase, PosSessionPhase::authenticated);
  // Made by hand because prepare is refused for this staff member too; the issue can then be tried
  // on its own.
  const POSCloudFiscalCreateTarget target = unpreparedOrderTarget(96);
  EXPECT_EQ(cloudFiscalOutcome([&] { awaitTask(workflow->prepare(QStringLiteral("order"), 96)); }),
            kSessionMoved);
  EXPECT_EQ(cloudFiscalOutcome([&] {
              awaitTask(workflow->issue(Json::object(), 96, QStringLiteral("order"), target));
            }),
            kSessionMoved);
  EXPECT_TRUE(documentRequests().isEmpty());
  EXPECT_TRUE(files.vault->written.isEmpty());
  EXPECT_TRUE(files.controlRows().empty());
}

// --- A terminal killed around its issue

const char kKillHome[] = "QUORVANE_CLOUD_FISCAL_HOME";
// These settings cross into the child as environment variables: the parent sets them in startSelf
// and the child reads them under the same names.
const char kKillBase[] = "QUORVANE_CLOUD_FISCAL_BASE";
const char kKillTarget[] = "QUORVANE_CLOUD_FISCAL_TARGET";
const char kKillStop[] = "QUORVANE_CLOUD_FISCAL_STOP";
const char kKillPrepared[] = "prepared";

// Stops the command once it is durable, before anything is sent.
class StoppedAfterPrepareJournal : public POSCloudFiscalCreateJournal {
 public:
  using POSCloudFiscalCreateJournal::POSCloudFiscalCreateJournal;
  // The base class saves first and the stop comes after, so a kill here leaves a saved row and an
  // unsent command. The saved key goes out as the crash point's detail, for the parent to compare
  // after the restart.
  QCoro::Task<POSCloudFiscalCreateCommand> prepare(POSCloudFiscalCreateCommand command) override {
    auto preparing = POSCloudFiscalCreateJournal::prepare(std::move(command));
    const POSCloudFiscalCreateCommand saved = co_await preparing;
    auto stopping = stopAtCrashPoint(kKillPrepared, saved.key());
    co_await stopping;
    co_return saved;
  }
};

std::shared_ptr<const PosApiClient> killClient(const QString& base) {
  PosApiClientOptions options;
  options.keyFactory = [](const QString& operation) { return "pos-" + operation + "-kill"; };
  options.connectTimeout = std::chrono::milliseconds(3000);
  // Long enough for the child to keep waiting while the double holds the answer; a short timeout
  // would end the issue before the kill.
  options.receiveTimeout = std::chrono::minutes(10);
  return std::make_shared<PosApiClient>(PosApiClient::forBaseUrl(
      base, QString::number(PosServiceDouble::kTerminalId),
      QString::fromLatin1(PosServiceDouble::kTerminalToken),
      QString::fromLatin1(PosServiceDouble::kStaffSessionToken), std::move(options)));
}

POSCloudFiscalCreateWorkflow killWorkflow(CloudFiscalCreateFiles& files, const QString& base,
                                          bool stop) {
  // There is no signed-in controller in these runs, so the check always agrees and cannot be what
  // stops a step.
  const POSCloudFiscalCreateCurrentCheck current = [] { return true; };
  auto journal =
      stop ? std::make_shared<StoppedAfterPrepareJournal>(files.database, files.cipher, current)
           : std::make_shared<POSCloudFiscalCreateJournal>(files.database, files.cipher, current);
  return POSCloudFiscalCreateWorkflow(cloudFiscalCreateScope(base), killClient(base),
                                      std::move(journal), current);
}

// The child: issues the target it is given and is killed where the parent chooses.
TEST(CloudFiscalCreateKillChild, DISABLED_Issue) {
  // The DISABLED_ prefix keeps this test out of an ordinary run, where the variables are not set;
  // the parent starts it by its full name.
  const QString base = qEnvironmentVariable(kKillBase);
  CloudFiscalCreateFiles files{QDir(qEnvironmentVariable(kKillHome))};
  POSCloudFiscalCreateWorkflow workflow =
      killWorkflow(files, base, qEnvironmentVariable(kKillStop) == QLatin1String("1"));
  const POSCloudFiscalCreateTarget target =
      POSCloudFiscalCreateTarget::fromJson(readFiscalJson(qEnvironmentVariable(kKillTarget)));
  awaitTask(workflow.issue(Json::object(), target.sourceId(), target.sourceType(), target));
  ADD_FAILURE() << "the issue ended before the kill";
}

// Each case uses one home folder twice: a child process is killed during its issue, then this
// process opens the same files and recovers the command.
TEST(CloudFiscalCreateKill, AKilledIssueEndsWithOneDocumentUnderTheSavedKey) {
  struct Case {
    const char* name;
    bool stopAfterPrepare;  // else the double acts and its answer is lost with the child
  };
  for (const Case& c : {Case{"killed before sending", true}, Case{"killed unanswered", false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    PosServiceDouble service;
    ASSERT_NE(service.listen(0), 0);
    const std::shared_ptr<const PosApiClient> parent = killClient(service.baseUrl());
    const POSCloudFiscalCreateTarget target =
        *awaitTask(parent->prepareCloudFiscalCreate(QStringLiteral("pos-fiscal-prepare-kill"), 31,
                                                    QStringLiteral("order")))
             .target();
    // Set after the parent's own prepare on this path, so that the child's issue is the request
    // that meets it.
    if (!c.stopAfterPrepare)
      service.scriptFault("POST", kCloudFiscalDocumentsPath, PosDoubleFault::actThenHold());
    // The key check at the end makes no exception for a prepare, so the parent's request is
    // dropped from the record here.
    service.clearRequests();
    CrashChild child;
    ASSERT_TRUE(child.startSelf(QStringLiteral("CloudFiscalCreateKillChild.DISABLED_Issue"),
                                home.path(),
                                {{kKillHome, home.path()},
                                 {kKillBase, service.baseUrl()},
                                 {kKillTarget, target.encoded()},
                                 {kKillStop, c.stopAfterPrepare ? "1" : "0"}}));
    if (c.stopAfterPrepare) {
      ASSERT_TRUE(child.waitForOutput(QByteArray(kKillPrepared) + ' ')) << child.diagnostics();
      child.kill();
      EXPECT_TRUE(service.requestsTo(kCloudFiscalDocumentsPath).isEmpty());
    } else {
      // A fatal failure inside the helper would return from the helper alone; the wrapper makes it
      // end this test as well.
      ASSERT_NO_FATAL_FAILURE(killWhileTheServiceHolds(child, service));
      EXPECT_EQ(service.cloudFiscalDocumentsIssued(), 1);
    }

    // The terminal starts again over the same files.
    CloudFiscalCreateFiles files{QDir(home.path())};
    POSCloudFiscalCreateWorkflow workflow = killWorkflow(files, service.baseUrl(), false);
    const std::optional<POSCloudFiscalCreateCommand> saved =
        awaitTask(workflow.read(QStringLiteral("order"), 31));
    ASSERT_TRUE(saved.has_value()) << child.diagnostics();
    if (c.stopAfterPrepare) {
      EXPECT_EQ(child.pointDetail(kKillPrepared), saved->key());
    }
    // The saved row refuses a second issue across a restart too, so recovery has to go through
    // lookup and continueOriginal.
    EXPECT_EQ(cloudFiscalOutcome([&] {
                awaitTask(workflow.issue(Json::object(), 31, QStringLiteral("order"), target));
              }),
              kCloudFiscalSourceOwned);
    const POSCloudFiscalCreateResult looked = awaitTask(workflow.lookup(*saved));
    // Killed before sending, the service knows nothing and the saved command is sent now; killed
    // unanswered, the lookup finds the document and nothing is sent again.
    if (c.stopAfterPrepare) {
      EXPECT_EQ(looked.status(), QStringLiteral("not_recorded"));
      EXPECT_EQ(awaitTask(workflow.continueOriginal(*saved)).status(), QStringLiteral("succeeded"));
    } else {
      EXPECT_EQ(looked.status(), QStringLiteral("succeeded"));
    }
    EXPECT_EQ(service.cloudFiscalDocumentsIssued(), 1);
    // Covers both processes: what the child sent and what was sent after the restart carry the one
    // saved key.
    for (const PosDoubleRequest& request : service.requestsTo(kCloudFiscalDocumentsPath))
      EXPECT_EQ(request.header("Idempotency-Key"), saved->key().toUtf8());
  }
}

}  // namespace
}  // namespace pos::test
