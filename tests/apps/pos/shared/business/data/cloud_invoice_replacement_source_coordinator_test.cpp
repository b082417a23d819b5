// The source coordinator against the service double over TLS: what each operation sends for each
// stored state, lost answers looked up under the same key, replies the journal refuses, one
// operation per key at a time, and the checks that stop an operation before anything is marked.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <vector>

#include "tests/apps/pos/shared/business/data/cloud_source_world.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// One service double lasts for the whole test, while use() replaces the key, the world and the
// coordinator as often as a test needs. Members are destroyed in reverse order of declaration, so
// the coordinator goes first, then the world it was made from, and the service last.
class CloudSourceCoordinatorTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Ends the setup here on a zero result, before use() builds a scope and an endpoint from the
    // service's address.
    ASSERT_NE(service.listenTls(0), 0);
    use("test");
  }

  // A new file and coordinator for a scope of `environment` at the double, and a server command
  // key the double has not seen.
  void use(const char* environment) {
    // Dropped before the world is replaced, so that the old coordinator never outlives the world
    // that made it.
    coordinator.reset();
    // The counter is never reset within a test: SetUp's call gives the key ending in 1, and the
    // next use() gives the one ending in 2.
    key = QStringLiteral("pos-cloud-f3-source-%1").arg(++keys);
    service.clearRequests();
    world = std::make_unique<CloudSourceWorld>(
        cloudSourceScope(service.baseUrl(), environment),
        CloudSourceEndpoint{service.baseUrl(), service.caCertificate()});
    // Needs the new world's scope, so it comes after the world is built and before any operation
    // runs.
    cloudSourceOriginal(service, world->scope);
    coordinator = world->coordinator();
  }

  // Built again from the current key at each call, so that a test which assigns a new key also
  // changes what digest() and sent() work with.
  CloudSourceRequest request() const { return world->request(key); }
  QString digest() const { return request().requestDigest(); }
  QString path(const char* step) const {
    return QStringLiteral("/v2/pos/fiscal-documents/") + kCloudSourceDocument +
           QStringLiteral("/replacement-sources/") + QLatin1String(step);
  }
  // The steps sent since the last call, by their path endings.
  QStringList sent() {
    // Reading the steps also empties the log and checks each step against the current key. Call it
    // before changing the key, and after the operation has been awaited. A path that ends in
    // /replacement-sources/commands/lookup comes back as "commands/lookup".
    QStringList steps;
    const QString prefix = QStringLiteral("/v2/pos/fiscal-documents/") + kCloudSourceDocument +
                           QStringLiteral("/replacement-sources/");
    for (const PosDoubleRequest& r : service.requests()) {
      // Requests outside this document's replacement sources are left out, so they neither count
      // as steps nor have their key and body checked.
      if (!r.path.startsWith(prefix)) continue;
      EXPECT_EQ(r.header("Idempotency-Key"), key.toUtf8()) << r.path.toStdString();
      // The received body is parsed and put in canonical form first, so its spacing and field
      // order do not matter, only its content.
      EXPECT_EQ(fiscalCanonicalJson(readFiscalJson(r.body)), request().bodyJson());
      steps << r.path.mid(prefix.size());
    }
    service.clearRequests();
    return steps;
  }

  // Hands back the task without awaiting it. Most callers pass it to cloudSourceOutcome or
  // awaitTask, but a test may also keep it to hold the operation open.
  QCoro::Task<CloudSourceState> prepare() {
    return coordinator->prepare(request(), 1'700'000'000'000);
  }
  // Takes the key and digest and not the request itself, so the request must already be in the
  // journal. A key or digest that does not match a retained request is refused.
  QCoro::Task<CloudSourceState> qualify() { return coordinator->qualify(key, digest()); }
  QCoro::Task<CloudSourceState> abandon() { return coordinator->abandon(key, digest()); }
  QCoro::Task<CloudSourceState> resumePrepare() {
    return coordinator->resumePrepare(key, digest());
  }
  QCoro::Task<CloudSourceState> resumeAbandon() {
    return coordinator->resumeAbandon(key, digest());
  }
  QCoro::Task<CloudSourceState> lookup() { return coordinator->lookup(key); }

  // The stored reply, as the service last answered it.
  Json storedReply() {
    // The reply is JSON held as a string inside the payload's JSON, hence the two parses. Use it
    // once a reply has been stored, because a missing or non-string receipt_json throws.
    const Json payload = readFiscalJson(world->payload(key));
    return readFiscalJson(QString::fromStdString(payload.at("receipt_json").get<std::string>()));
  }

  PosServiceDouble service;
  int keys = 0;
  QString key;
  std::unique_ptr<CloudSourceWorld> world;
  std::unique_ptr<CloudSourceCoordinator> coordinator;
};

using Operation = std::function<QCoro::Task<CloudSourceState>(CloudSourceCoordinatorTest&)>;

// Each operation, what reached the service and what was kept, along the claim's course.
TEST_F(CloudSourceCoordinatorTest, SendsEachStepOnlyWhereTheStoredStateAllowsIt) {
  // The outcome text gives the stored state, then "signed" once a signed source is held, then a
  // plus sign for each attempt that was marked. A refusal is given by its message instead.
  struct Step {
    const char* name;
    std::function<QCoro::Task<CloudSourceState>()> run;
    QStringList sent;
    QString outcome;
  };
  // The order matters, since all steps share one key and each starts from what the previous one
  // stored. The first prepare has no mark and is sent directly; the second finds the mark and only
  // looks up. Qualify looks up, finds the claim still preparing, and then sends. The three
  // refusals are decided from the stored marks, so nothing goes out.
  const std::vector<Step> steps = {
      {"prepare", [this] { return prepare(); }, {"prepare"}, "preparing +prepare"},
      {"prepare again looks up",
       [this] { return prepare(); },
       {"commands/lookup"},
       "preparing +prepare"},
      {"resume a prepare that was answered",
       [this] { return resumePrepare(); },
       {"commands/lookup"},
       "preparing +prepare"},
      {"qualify",
       [this] { return qualify(); },
       {"commands/lookup", "qualify"},
       "qualified signed +prepare +qualify"},
      {"qualify a signed source looks up",
       [this] { return qualify(); },
       {"commands/lookup"},
       "qualified signed +prepare +qualify"},
      {"abandon after qualifying",
       [this] { return abandon(); },
       {},
       cloudSourceRefusal("Attempted qualification cannot be silently released")},
      {"resume an abandon never sent",
       [this] { return resumeAbandon(); },
       {},
       cloudSourceRefusal("An original uncertain stop is required")},
      {"resume a prepare after qualifying",
       [this] { return resumePrepare(); },
       {},
       cloudSourceRefusal("This source requires original result recovery")},
      {"lookup",
       [this] { return lookup(); },
       {"commands/lookup"},
       "qualified signed +prepare +qualify"},
  };
  for (const Step& step : steps) {
    // The outcome is awaited before sent() reads and empties the log, so each comparison sees the
    // requests of its own step alone.
    EXPECT_EQ(cloudSourceOutcome(step.run()), step.outcome) << step.name;
    EXPECT_EQ(sent(), step.sent) << step.name;
  }
  // Two prepares, a resume and two qualifies still leave one act of each kind at the service.
  EXPECT_EQ(service.actedCount(path("prepare")), 1);
  EXPECT_EQ(service.actedCount(path("qualify")), 1);
}

TEST_F(CloudSourceCoordinatorTest, AbandonsOnlyAnUnsignedClaimAndRefusesToQualifyAStoppedOne) {
  // Only the journal row is written, with no attempt marked, which is why the stop below shows
  // "+abandon" without "+prepare".
  awaitTask(world->journal().prepare(request(), 5));
  EXPECT_EQ(cloudSourceOutcome(abandon()), QStringLiteral("stopped +abandon"));
  EXPECT_EQ(sent(), (QStringList{"commands/lookup", "commands/abandon"}));
  EXPECT_EQ(cloudSourceOutcome(qualify()),
            cloudSourceRefusal("Stopped or uncertain stop requires result recovery"));
  EXPECT_EQ(cloudSourceOutcome(abandon()), QStringLiteral("stopped +abandon"));
  // The log covers both the refused qualify and the second abandon. Its single lookup belongs to
  // the abandon, so the refusal sent nothing.
  EXPECT_EQ(sent(), QStringList{"commands/lookup"});

  // Qualified by the service before this terminal asked: nothing may release it.
  use("test");
  // This key is not the fixture's, so sent() is not used in this part: it would compare the
  // requests with the wrong key and body.
  const QString other = QStringLiteral("pos-cloud-f3-source-0002");
  awaitTask(world->journal().prepare(world->request(other), 5));
  const PosApiClient client = world->client();
  // Going through the client directly leaves the journal row without marks while the service
  // already holds a qualified source. The coordinator can learn of it only by looking it up.
  awaitTask(client.prepareCloudInvoiceReplacementSource(world->request(other)));
  awaitTask(client.qualifyCloudInvoiceReplacementSource(world->request(other)));
  service.clearRequests();
  EXPECT_EQ(cloudSourceOutcome(coordinator->abandon(other, world->request(other).requestDigest())),
            cloudSourceRefusal("The original source requires result recovery"));
  // The refusal has to come before the abandon mark is written, so no payload in this world's file
  // may carry it.
  EXPECT_EQ(world->text(QStringLiteral("SELECT count(*) FROM pos_local_queue_items WHERE "
                                       "payload_json LIKE '%\"abandon_attempted\":true%'")),
            QStringLiteral("0"));
  // Not prepared: there is nothing to qualify.
  use("test");
  // The row exists but no prepare was attempted, so qualify gets as far as the lookup and is
  // refused before its own step is sent.
  awaitTask(world->journal().prepare(request(), 5));
  EXPECT_EQ(cloudSourceOutcome(qualify()),
            cloudSourceRefusal("The original cloud source must be prepared first"));
  EXPECT_EQ(sent(), QStringList{"commands/lookup"});
}

// The service stops a prepared claim on its own and lets the claim go: the stop ends the request
// with nothing more sent, and the original takes a new request.
TEST_F(CloudSourceCoordinatorTest, AStopThatLetsTheClaimGoEndsTheRequest) {
  awaitTask(prepare());
  // Kept to compare with the reply after the stop: the fingerprint must stay the same while the
  // claim number and expiry disappear.
  const Json preparing = storedReply();
  ASSERT_TRUE(preparing.contains("claim_no"));
  // Changes the claim at the service alone; the terminal still has "preparing" stored until its
  // next lookup.
  ASSERT_TRUE(service.setCloudSourceClaimState(kCloudSourceDocument, key, "stopped"));
  service.clearRequests();
  // There is no "+abandon" here, because the lookup already found the stop and no abandon was
  // marked or sent.
  EXPECT_EQ(cloudSourceOutcome(abandon()), QStringLiteral("stopped +prepare"));
  EXPECT_EQ(sent(), QStringList{"commands/lookup"});
  const Json stopped = storedReply();
  EXPECT_EQ(stopped.at("request_fingerprint"), preparing.at("request_fingerprint"));
  EXPECT_FALSE(stopped.contains("claim_no"));
  EXPECT_FALSE(stopped.contains("expires_at"));
  // A stop that carries the abandon mark is refused without a request. This one has no such mark,
  // so qualify looks it up once more before refusing.
  EXPECT_EQ(cloudSourceOutcome(qualify()),
            cloudSourceRefusal("The original cloud source must be prepared first"));
  EXPECT_EQ(sent(), QStringList{"commands/lookup"});

  // Only the key changes. Calling use() would also replace the world, and the test needs the same
  // original, whose earlier claim was let go.
  key = QStringLiteral("pos-cloud-f3-source-%1").arg(++keys);
  EXPECT_EQ(cloudSourceOutcome(prepare()), QStringLiteral("preparing +prepare"));
  EXPECT_EQ(sent(), QStringList{"prepare"});
}

// A step that fails after its mark keeps the mark and the reply it had; the next operation looks
// the request up under the same key, and the service's idempotency decides what was done.
TEST_F(CloudSourceCoordinatorTest, ALostAnswerIsLookedUpUnderTheSameKey) {
  // Each case runs before, failing and next in that order on a key of its own.
  struct Case {
    const char* name;
    const char* lost;      // the step whose answer is lost
    bool acted;            // the double acted on it before the answer was lost
    Operation before;      // what stands before the lost step
    Operation failing;     // the operation that loses its answer
    QString afterFailure;  // the stored state then
    Operation next;        // what the terminal does next
    QStringList nextSent;  // and what it sends
    QString nextOutcome;
  };
  // Writes the journal row and sends nothing, so the prepare that fails is the first step to reach
  // the service.
  const auto none = [](CloudSourceCoordinatorTest& t) -> QCoro::Task<CloudSourceState> {
    return t.world->journal().prepare(t.request(), 5);
  };
  const auto prepared = [](CloudSourceCoordinatorTest& t) { return t.prepare(); };
  // The paired cases differ in whether the service acted. If it did, the lookup alone brings the
  // result, as in "preparing +prepare". If it did not, the lookup finds nothing done and the same
  // step follows under the same key.
  const Case cases[] = {
      {"a prepare acted on, prepared again",
       "prepare",
       true,
       none,
       prepared,
       "none +prepare",
       prepared,
       {"commands/lookup"},
       "preparing +prepare"},
      {"a prepare acted on, resumed",
       "prepare",
       true,
       none,
       prepared,
       "none +prepare",
       [](CloudSourceCoordinatorTest& t) { return t.resumePrepare(); },
       {"commands/lookup"},
       "preparing +prepare"},
      {"a prepare never acted on, resumed",
       "prepare",
       false,
       none,
       prepared,
       "none +prepare",
       [](CloudSourceCoordinatorTest& t) { return t.resumePrepare(); },
       {"commands/lookup", "prepare"},
       "preparing +prepare"},
      {"a qualify acted on, qualified again",
       "qualify",
       true,
       prepared,
       [](CloudSourceCoordinatorTest& t) { return t.qualify(); },
       "preparing +prepare +qualify",
       [](CloudSourceCoordinatorTest& t) { return t.qualify(); },
       {"commands/lookup"},
       "qualified signed +prepare +qualify"},
      {"an abandon acted on, resumed",
       "commands/abandon",
       true,
       prepared,
       [](CloudSourceCoordinatorTest& t) { return t.abandon(); },
       "preparing +prepare +abandon",
       [](CloudSourceCoordinatorTest& t) { return t.resumeAbandon(); },
       {"commands/lookup"},
       "stopped +prepare +abandon"},
      {"an abandon never acted on, resumed",
       "commands/abandon",
       false,
       prepared,
       [](CloudSourceCoordinatorTest& t) { return t.abandon(); },
       "preparing +prepare +abandon",
       [](CloudSourceCoordinatorTest& t) { return t.resumeAbandon(); },
       {"commands/lookup", "commands/abandon"},
       "stopped +prepare +abandon"},
      {"an abandon acted on, abandoned again",
       "commands/abandon",
       true,
       prepared,
       [](CloudSourceCoordinatorTest& t) { return t.abandon(); },
       "preparing +prepare +abandon",
       [](CloudSourceCoordinatorTest& t) { return t.abandon(); },
       {"commands/lookup"},
       "stopped +prepare +abandon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use("test");
    awaitTask(c.before(*this));
    service.clearRequests();
    // Set after the earlier steps have run, so that the fault meets the failing operation.
    service.scriptFault(
        "POST", path(c.lost),
        c.acted ? PosDoubleFault::dropAfterActing() : PosDoubleFault::closeWithoutAnswer());
    // Both faults give the client the same error with no status, so the terminal cannot tell from
    // it whether the service acted.
    EXPECT_EQ(cloudSourceOutcome(c.failing(*this)), QStringLiteral("api 0"));
    const QString kept = world->payload(key);
    // The result is dereferenced without a check, which relies on each case having journaled the
    // key in its first operation.
    EXPECT_EQ(cloudSourceStateText(*awaitTask(world->journal().read(world->scope, key))),
              c.afterFailure);
    // Removes the failed attempt from the log, so that sent() below lists only what the next
    // operation sent.
    service.clearRequests();
    EXPECT_EQ(cloudSourceOutcome(c.next(*this)), c.nextOutcome);
    EXPECT_EQ(sent(), c.nextSent);
    // The payload must have changed, which shows that the recovered reply was written to the
    // journal and not just returned.
    EXPECT_NE(world->payload(key), kept);
  }
}

// Replies the service should never give: the journal refuses them and keeps what it had.
TEST_F(CloudSourceCoordinatorTest, AContradictingReplyIsRefusedAndNotStored) {
  awaitTask(prepare());
  awaitTask(qualify());
  // The cases below alter copies of this genuine reply, so each is refused for its own change.
  const Json qualified = storedReply();
  const QString kept = world->payload(key);
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  const Case cases[] = {
      {"back to preparing",
       [](Json& r) {
         r["state"] = "preparing";
         for (const char* part : {"envelope", "portable_request", "source_context"}) r.erase(part);
       },
       cloudSourceRefusal("Cloud source reply contradicts retained result")},
      {"the reply of another request",
       [](Json& r) {
         // Apart from the fingerprint this is the same change as in the last case, yet the message
         // differs: a foreign fingerprint is refused before the missing signed source is
         // considered.
         r["state"] = "recovery_required";
         r["request_fingerprint"] = std::string(64, 'b');
         for (const char* part : {"envelope", "portable_request", "source_context"}) r.erase(part);
       },
       cloudSourceRefusal("Cloud source reply contradicts retained result")},
      {"a claim that lasts longer", [](Json& r) { r["expires_at"] = "2099-01-01T00:00:00.000Z"; },
       cloudSourceRefusal("Original source claim or expiry cannot be refreshed")},
      {"a recovery without the signed source",
       [](Json& r) {
         // Recovery is a later state than qualified, but the reply leaves out the signed parts
         // already held, and accepting it would lose them.
         r["state"] = "recovery_required";
         for (const char* part : {"envelope", "portable_request", "source_context"}) r.erase(part);
       },
       cloudSourceRefusal("Original qualified source cannot be replaced")},
  };
  for (const Case& c : cases) {
    // A fresh copy each time keeps one case's change out of the next.
    Json reply = qualified;
    c.change(reply);
    PosDoubleAnswerScript script;
    script.body = QByteArray::fromStdString(posCompactJson(reply));
    // Clears the previous case's answer first, so that it cannot be given in place of this one.
    service.clearAnswerScripts();
    service.scriptAnswer("POST", QStringLiteral(".*/replacement-sources/commands/lookup"), script);
    EXPECT_EQ(cloudSourceOutcome(lookup()), c.expected) << c.name;
    // Qualify begins with the same lookup, so it meets the same bad reply and must stop with the
    // same refusal.
    EXPECT_EQ(cloudSourceOutcome(qualify()), c.expected) << c.name;
    // Compares the whole payload text, so even an added mark would show.
    EXPECT_EQ(world->payload(key), kept) << c.name;
  }
  // The service says it completed the claim: qualify only looks it up.
  Json completed = qualified;
  // Only the state changes and the signed parts stay, so the journal accepts the reply over the
  // qualified one it kept through the refusals.
  completed["state"] = "completed";
  PosDoubleAnswerScript script;
  script.body = QByteArray::fromStdString(posCompactJson(completed));
  service.clearAnswerScripts();
  service.scriptAnswer("POST", QStringLiteral(".*/replacement-sources/commands/lookup"), script);
  // The log still holds the first prepare and qualify and the lookups of the cases above.
  service.clearRequests();
  EXPECT_EQ(cloudSourceOutcome(qualify()), QStringLiteral("completed signed +prepare +qualify"));
  EXPECT_EQ(sent(), QStringList{"commands/lookup"});
}

// Runs the event loop until `reached` holds (at most ten seconds).
bool sourceEventsUntil(const std::function<bool()>& reached) {
  // The condition is asked once more at the end, so one that becomes true during the last round
  // still counts. It may be called many times and should have no side effects.
  QElapsedTimer timer;
  timer.start();
  while (!reached() && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return reached();
}

TEST_F(CloudSourceCoordinatorTest, OneOperationPerKeyAtATimeAndTheKeyIsFreedHoweverItEnds) {
  const QString busy = cloudSourceRefusal("This original cloud source command is in progress");
  // The second round makes the first operation fail, to show that the key is released on that path
  // too.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the first ends by failing" : "the first ends well");
    use("test");
    awaitTask(world->journal().prepare(request(), 5));
    service.scriptFault("POST", path("commands/lookup"), PosDoubleFault::hold());
    // The task starts running when it is called and is kept unawaited, so it stays in progress
    // while the others are tried.
    QCoro::Task<CloudSourceState> first = lookup();
    // Waits until the service really holds the lookup; only then is the first operation known to
    // be under way.
    ASSERT_TRUE(sourceEventsUntil([this] { return service.heldCount() == 1; }));
    EXPECT_EQ(cloudSourceOutcome(lookup()), busy);
    EXPECT_EQ(cloudSourceOutcome(prepare()), busy);
    EXPECT_EQ(cloudSourceOutcome(abandon()), busy);
    // Another key is no business of this one.
    EXPECT_EQ(cloudSourceOutcome(coordinator->lookup(QStringLiteral("pos-cloud-f3-source-none"))),
              cloudSourceRefusal("Exact retained cloud source request required"));
    // Changed while the answer is held, so the first operation passed its check before sending and
    // fails the one made after the answer arrives.
    if (fails) world->current = false;
    service.releaseHeld();
    EXPECT_EQ(cloudSourceOutcome(std::move(first)),
              fails ? cloudSourceRefusal("Current cloud source pairing or authority changed")
                    : QStringLiteral("not_recorded"));
    // Restored so that the next lookup can fail only if the key is still taken.
    world->current = true;
    EXPECT_EQ(cloudSourceOutcome(lookup()), QStringLiteral("not_recorded"));
  }
}

TEST_F(CloudSourceCoordinatorTest, ChecksStopAnOperationBeforeAnythingIsMarkedOrSent) {
  // The arrange step runs after a fresh test world is made and may change or replace it; the
  // operation then has to be refused with the expected message.
  struct Case {
    const char* name;
    TestFunction<void(CloudSourceCoordinatorTest&)> arrange;
    Operation run;
    QString expected;
  };
  // Replaces the test world the loop has just made, which also gives a new key.
  const auto production = [](CloudSourceCoordinatorTest& t) { t.use("production"); };
  const Case cases[] = {
      {"a production prepare without an authority check", production,
       [](CloudSourceCoordinatorTest& t) { return t.prepare(); },
       cloudSourceRefusal("Current production cloud source authority required")},
      {"a session that is not current",
       [](CloudSourceCoordinatorTest& t) { t.world->current = false; },
       [](CloudSourceCoordinatorTest& t) { return t.prepare(); },
       cloudSourceRefusal("Current cloud source pairing or authority changed")},
      {"a request of another employee", [](CloudSourceCoordinatorTest&) {},
       [](CloudSourceCoordinatorTest& t) {
         // The key and document are the fixture's own; only the employee differs from the
         // session's.
         return t.coordinator->prepare(t.world->request(t.key, kCloudSourceDocument, "S002"), 5);
       },
       cloudSourceRefusal("Cloud source application belongs to another session")},
      {"another terminal id",
       [](CloudSourceCoordinatorTest& t) {
         // Starts from the world's valid parts and changes one field, so the refusal can be traced
         // to that field.
         CloudInvoiceReplacementSourceParts parts = t.world->parts();
         parts.terminalId = 8;
         t.coordinator = std::make_unique<CloudSourceCoordinator>(std::move(parts));
       },
       [](CloudSourceCoordinatorTest& t) { return t.prepare(); },
       cloudSourceRefusal("Current cloud source pairing or authority changed")},
      {"a client of another origin",
       [](CloudSourceCoordinatorTest& t) {
         CloudInvoiceReplacementSourceParts parts = t.world->parts();
         // Only the scope moves to another origin, while the other parts still belong to the
         // service double.
         parts.scope = cloudSourceScope(QStringLiteral("https://127.0.0.1:1"));
         t.coordinator = std::make_unique<CloudSourceCoordinator>(std::move(parts));
       },
       [](CloudSourceCoordinatorTest& t) { return t.prepare(); },
       cloudSourceRefusal("Current cloud source pairing or authority changed")},
      {"another digest",
       [](CloudSourceCoordinatorTest& t) { awaitTask(t.world->journal().prepare(t.request(), 5)); },
       [](CloudSourceCoordinatorTest& t) {
         // The request was journaled just before, so this refusal comes from the digest; a key
         // that is not in the journal gets the same message.
         return t.coordinator->qualify(t.key, QString(64, u'0'));
       },
       cloudSourceRefusal("Exact retained cloud source request required")},
  };
  for (const Case& c : cases) {
    use("test");
    c.arrange(*this);
    // Drops whatever the arrangement sent, so that the empty list below speaks for the operation
    // alone.
    service.clearRequests();
    EXPECT_EQ(cloudSourceOutcome(c.run(*this)), c.expected) << c.name;
    EXPECT_EQ(sent(), QStringList()) << c.name;
    // In LIKE the underscore stands for one character of any kind, so the pattern finds every mark
    // whose name ends in "attempted", whichever step it belongs to.
    EXPECT_EQ(world->text(QStringLiteral("SELECT count(*) FROM pos_local_queue_items WHERE "
                                         "payload_json LIKE '%_attempted\":true%'")),
              QStringLiteral("0"))
        << c.name;
  }
  // The production request was kept, unmarked; with the authority check it goes out, after it.
  use("production");
  // Counts the calls by reference, so the same variable shows both that prepare asked once and
  // that abandon did not ask.
  int authorityChecks = 0;
  CloudInvoiceReplacementSourceParts parts = world->parts();
  parts.ensureNewSourceAuthority = [&authorityChecks]() -> QCoro::Task<void> {
    ++authorityChecks;
    co_return;
  };
  // Replaces the coordinator that use() made without this check; the world, the key and the file
  // stay the same.
  coordinator = std::make_unique<CloudSourceCoordinator>(std::move(parts));
  EXPECT_EQ(cloudSourceOutcome(prepare()), QStringLiteral("preparing +prepare"));
  EXPECT_EQ(authorityChecks, 1);
  EXPECT_EQ(sent(), QStringList{"prepare"});
  // Lookups and abandons need no authority.
  EXPECT_EQ(cloudSourceOutcome(abandon()), QStringLiteral("stopped +prepare +abandon"));
  // Still one after the abandon, though that operation ran in the same production scope.
  EXPECT_EQ(authorityChecks, 1);
}

}  // namespace
}  // namespace pos::test
