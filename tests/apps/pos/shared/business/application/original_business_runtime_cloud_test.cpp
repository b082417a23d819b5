// The runtime's cloud replacement workflow and handover over a real database file and the fiscal
// core double: when the workflow is offered, the one workflow kept for its client object and
// version, and the runtime's own checks reaching it.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/shared/business/application/cloud_invoice_replacement_sources.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_workflow.h"
#include "apps/pos/shared/business/domain/offline_cloud_handover_receipt.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {
namespace {

const std::string kCloudCurrent =
    "PosStateError: Current original employee, pairing or permission changed";
const std::string kCloudCapability = "PosStateError: Current cloud replacement capability required";
const std::string kCloudContext = "PosStateError: Cloud replacement delivery context changed";
const QString kCloudDocument = QStringLiteral("01JAQZ0000000000000000DC01");

QSet<QString> cloudSessionPermissions() {
  QSet<QString> held = originalRuntimePermissions();
  held << QStringLiteral("fiscal.update") << QStringLiteral("offline_sync.upload");
  return held;
}

OriginalRuntimeShape cloudShape(bool replace = true) {
  OriginalRuntimeShape shape;
  if (replace) shape.enabledOperations.insert(QStringLiteral("fiscal.replace"));
  return shape;
}

struct CloudRuntimeWorld {
  CloudRuntimeWorld() { factory.session.hold(cloudSessionPermissions()); }

  std::shared_ptr<const PosApiClient> client() const {
    return std::make_shared<const PosApiClient>(originalRuntimeClient());
  }

  OriginalRuntimeJournal journal;
  OriginalBusinessRuntimeFactory factory{journal};
};

// The capability asks the session, every permission of the set and the installation's
// "fiscal.replace"; the workflow is refused with the guard's text or the capability's.
TEST(OriginalBusinessRuntimeCloud, TheWorkflowNeedsTheWholeSetAndTheReplaceOperation) {
  struct Case {
    const char* name;
    const char* revoked;
    bool replace;
    bool capable;
    std::string outcome;
  };
  const Case cases[] = {
      {"everything held", nullptr, true, true, "ok"},
      {"no offline upload", "offline_sync.upload", true, false, kCloudCurrent},
      {"no fiscal update", "fiscal.update", true, false, kCloudCurrent},
      {"no checkout", "bill.checkout", true, false, kCloudCurrent},
      {"no replace operation", nullptr, false, false, kCloudCapability},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudRuntimeWorld w;
    if (c.revoked) w.factory.session.revoke(QString::fromLatin1(c.revoked));
    const auto runtime = w.factory.make(cloudShape(c.replace));
    EXPECT_EQ(runtime->canReplaceCloudSimplifiedInvoice(), c.capable);
    EXPECT_EQ(originalActOutcome([&] {
                EXPECT_TRUE(runtime->cloudInvoiceReplacementWorkflow(w.client(), "1.4.0"));
              }),
              c.outcome);
  }
  CloudRuntimeWorld ended;
  const auto runtime = ended.factory.make(cloudShape());
  ended.factory.session.end();
  EXPECT_FALSE(runtime->canReplaceCloudSimplifiedInvoice());
  EXPECT_EQ(
      originalActOutcome([&] { runtime->cloudInvoiceReplacementWorkflow(ended.client(), "1.4"); }),
      kCloudCurrent);
}

// One workflow per runtime: the same client object and version get it again; another client
// object (even of the same session) or another version is refused until the runtime is rebuilt.
TEST(OriginalBusinessRuntimeCloud, TheWorkflowIsKeptForItsClientObjectAndVersion) {
  CloudRuntimeWorld w;
  const auto runtime = w.factory.make(cloudShape());
  const std::shared_ptr<const PosApiClient> client = w.client();
  const auto first = runtime->cloudInvoiceReplacementWorkflow(client, "1.4.0");
  EXPECT_EQ(runtime->cloudInvoiceReplacementWorkflow(client, "1.4.0"), first);
  const std::shared_ptr<const PosApiClient> copy = std::make_shared<const PosApiClient>(*client);
  EXPECT_EQ(originalActOutcome([&] { runtime->cloudInvoiceReplacementWorkflow(copy, "1.4.0"); }),
            kCloudContext);
  EXPECT_EQ(originalActOutcome([&] { runtime->cloudInvoiceReplacementWorkflow(client, "1.4.1"); }),
            kCloudContext);
  EXPECT_EQ(originalActOutcome([&] { runtime->cloudInvoiceReplacementWorkflow(nullptr, "1.4.0"); }),
            kCloudCapability);
  const auto rebuilt = w.factory.make(cloudShape());
  const auto second = rebuilt->cloudInvoiceReplacementWorkflow(copy, "1.4.1");
  EXPECT_NE(second, first);
}

// The workflow's checks are the runtime's: a read runs the binding and the session, and fails
// with their texts once either changed, also for a workflow handed out before.
TEST(OriginalBusinessRuntimeCloud, TheWorkflowChecksAreTheRuntimes) {
  CloudRuntimeWorld w;
  const auto runtime = w.factory.make(cloudShape());
  const auto workflow = runtime->cloudInvoiceReplacementWorkflow(w.client(), "1.4.0");
  EXPECT_EQ(originalActOutcome(
                [&] { EXPECT_FALSE(awaitBounded(workflow->read(kCloudDocument)).has_value()); }),
            "ok");
  w.factory.rebind("retired");
  EXPECT_EQ(originalActOutcome([&] { awaitBounded(workflow->read(kCloudDocument)); }),
            "PosStateError: Original fiscal binding changed");
  w.factory.rebind("active");
  w.factory.session.revoke(QStringLiteral("offline_sync.upload"));
  EXPECT_EQ(originalActOutcome([&] { awaitBounded(workflow->read(kCloudDocument)); }),
            kCloudCurrent);
}

// The handover asks its guards before anything: without the handover set, and with an
// unacknowledged online command of the runtime's scope, nothing is begun.
TEST(OriginalBusinessRuntimeCloud, TheHandoverStopsAtTheRuntimesGuards) {
  CloudRuntimeWorld w;
  w.journal.openShiftOperation();
  w.journal.closeShiftOperation();
  const auto handOver = [&](const std::shared_ptr<OriginalBusinessRuntime>& runtime) {
    return originalActOutcome(
        [&] { awaitBounded(runtime->handOverToCloud(originalRuntimeClient())); });
  };
  w.factory.session.revoke(QStringLiteral("offline_sync.upload"));
  EXPECT_EQ(handOver(w.factory.make()), kCloudCurrent);
  w.factory.session.grant(QStringLiteral("offline_sync.upload"));
  w.factory.pendCollection();
  const auto runtime = w.factory.make();
  EXPECT_EQ(handOver(runtime),
            "OriginalOnlineCommandPending: Original online collection requires recovery");
  EXPECT_EQ(awaitBounded(runtime->readCloudHandoverStatus()), std::nullopt);
}

QCoro::Task<QString> cloudAppVersion() { co_return QStringLiteral("1.4.0"); }

// The session as the port shows it to both the runtime's source and the workflow's.
struct CloudSession {
  FiscalSetupSessionView view{std::make_shared<int>(0),
                              true,
                              QStringLiteral("https://api.example.test"),
                              kRuntimeRestaurantId,
                              kRuntimeTerminalId,
                              QString::fromLatin1(kJournalStaff),
                              cloudSessionPermissions().values()};
  std::shared_ptr<const PosApiClient> client =
      std::make_shared<const PosApiClient>(originalRuntimeClient());
};

// The runtime's source over the factory and the workflow's source over it.
struct CloudSourcesWorld : CloudRuntimeWorld {
  explicit CloudSourcesWorld(bool replace = true) : shape(cloudShape(replace)) {}

  OriginalBusinessSessionPort port() {
    OriginalBusinessSessionPort p;
    const auto s = session;
    p.read = [s] { return s->view; };
    p.client = [s] { return s->client; };
    OriginalBusinessRuntimeFactory* made = &factory;
    p.onlineScope = [made](const PosApiClient&) { return made->onlineScope(); };
    return p;
  }
  void open() {
    OriginalBusinessRuntimeSource::Options o;
    o.session = port();
    o.database = journal.world().database;
    o.catalog = &catalog;
    o.enabled = true;
    o.open = factory.opener(shape);
    runtimes = std::make_unique<OriginalBusinessRuntimeSource>(std::move(o));
    CloudInvoiceReplacementWorkflowSource::Options w;
    w.session = port();
    w.runtime = runtimes.get();
    w.appVersion = &cloudAppVersion;
    workflows = std::make_unique<CloudInvoiceReplacementWorkflowSource>(std::move(w));
  }
  // A publish of the session, as the session scope hands it on.
  void published() {
    runtimes->sessionChanged();
    workflows->sessionChanged();
  }

  OriginalRuntimeShape shape;
  std::shared_ptr<CloudSession> session = std::make_shared<CloudSession>();
  FiscalSetupCatalogContextSource catalog{
      FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("en"), 0, {}}};
  std::unique_ptr<OriginalBusinessRuntimeSource> runtimes;
  std::unique_ptr<CloudInvoiceReplacementWorkflowSource> workflows;
};

// The workflow source yields the runtime's one workflow while the session may replace; none,
// never a failure, without the set, the operation, a client or a runtime.
TEST(OriginalBusinessRuntimeCloud, TheWorkflowSourceYieldsNoneUnlessTheSessionMayReplace) {
  struct Case {
    const char* name;
    bool replace;
    std::function<void(CloudSession&)> change;
    bool workflow;
  };
  const Case cases[] = {
      {"a session that may replace", true, {}, true},
      {"no offline upload", true,
       [](CloudSession& s) { s.view.permissions.removeAll(QStringLiteral("offline_sync.upload")); },
       false},
      {"no replace operation", false, {}, false},
      {"no client", true, [](CloudSession& s) { s.client.reset(); }, false},
      {"no runtime", true, [](CloudSession& s) { s.view.authenticated = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudSourcesWorld w(c.replace);
    if (c.change) c.change(*w.session);
    w.open();
    ASSERT_TRUE(pos::test::waitUntil([&] { return !w.runtimes->opening(); }, kBoundedWaitMs));
    EXPECT_EQ(originalActOutcome([&] { EXPECT_EQ(w.workflows->read() != nullptr, c.workflow); }),
              "ok");
  }
}

// A new client object makes a new runtime and so a new workflow; the old one's checks fail.
TEST(OriginalBusinessRuntimeCloud, ANewClientObjectMakesANewWorkflow) {
  CloudSourcesWorld w;
  w.open();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !w.runtimes->opening(); }, kBoundedWaitMs));
  const std::shared_ptr<CloudInvoiceReplacementWorkflow> first = w.workflows->read();
  ASSERT_TRUE(first);
  EXPECT_EQ(w.runtimes->read()->cloudInvoiceReplacementWorkflow(w.session->client, "1.4.0"), first);
  const int built = w.workflows->builds();
  w.published();
  EXPECT_EQ(w.workflows->builds(), built);
  EXPECT_EQ(w.workflows->read(), first);
  w.session->client = std::make_shared<const PosApiClient>(*w.session->client);
  w.published();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !w.runtimes->opening(); }, kBoundedWaitMs));
  EXPECT_GT(w.workflows->builds(), built);
  const std::shared_ptr<CloudInvoiceReplacementWorkflow> second = w.workflows->read();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(originalActOutcome([&] { awaitBounded(first->read(kCloudDocument)); }), kCloudCurrent);
  EXPECT_EQ(originalActOutcome([&] { awaitBounded(second->read(kCloudDocument)); }), "ok");
}

}  // namespace
}  // namespace pos::test
