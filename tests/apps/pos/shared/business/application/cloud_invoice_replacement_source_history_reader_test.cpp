// The history reader of a cloud original's source requests: never current on this build, and,
// with a reader a test makes current, the request that governs the original for the employee and
// a lookup of one exact request at the service double over TLS.
#include <gtest/gtest.h>

#include <QTest>
#include <set>

#include "apps/pos/shared/business/application/cloud_invoice_replacement_source_history_reader.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_sources.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/cloud_source_world.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"

namespace pos::test {
namespace {

using SourceJournal = LocalCloudInvoiceReplacementSourceJournal;
using HistoryReader = CloudInvoiceReplacementSourceHistoryReader;

// A build that does not vouch for the reader, a missing permission and a session that is no longer
// current all end in this one refusal, so a test has to change one of them at a time to know which
// it has proved.
const QString kReaderChanged = cloudSourceRefusal("Current original cloud source reader changed");

// What a platform with the fiscal core would vouch for; nothing on this build does.
class VouchedHistoryReader : public HistoryReader {
 public:
  using HistoryReader::HistoryReader;

 protected:
  // Replaces the platform's answer alone. The permission and session checks of the base class
  // still run, so a reader of this class can still stop being current, as
  // StopsWhereTheReaderOrItsBindingChanges shows.
  bool fiscalCoreVouchesForReader() const override { return true; }
};

// One service double over TLS and one local database per bind(). Readers reach the permissions and
// the session flag through callbacks into this fixture, so a test can change either after building
// a reader and see the effect at the reader's next call.
class CloudSourceHistoryReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must succeed before anything else: the pairing, the scope and the world's client are all
    // built from baseUrl(), which names the port chosen here.
    ASSERT_NE(service.listenTls(0), 0);
    pairing.emplace(service.baseUrl(), 11, PosServiceDouble::kTerminalId);
    bind("production");
  }

  // A terminal whose pairing is bound to the installation in `environment`.
  void bind(const char* environment) {
    // A second bind() replaces the world. A reader built earlier keeps the client and identity
    // repository of the old one while its session callback looks at the new one, so tests build a
    // new reader after calling this.
    world = std::make_unique<CloudSourceWorld>(
        cloudSourceScope(service.baseUrl(), environment),
        CloudSourceEndpoint{service.baseUrl(), service.caCertificate()});
    cloudSourceOriginal(service, world->scope);
    const QString generation = world->scope.installationGeneration();
    // The same generation goes to the native channel double, to the identities row and, inside the
    // scope, to the binding document. The identity repository reads the binding from these, and a
    // reader works only while they agree.
    native.installation.emplace(generation.toStdString(), "confirmed");
    world->sql(
        QStringLiteral("INSERT INTO pos_fiscal_local_identities (slot, generation) VALUES (1, ?)"),
        {generation});
    const Json document{
        {"scope", world->scope.toJson()}, {"status", "active"}, {"last_record_sequence", 0}};
    // Ties the key of this pairing to the key of this scope. Without the row a vouched reader
    // answers "Fiscal identity recovery required", which the binding test provokes by deleting it.
    world->sql(QStringLiteral("INSERT INTO pos_fiscal_scope_bindings VALUES (?, ?, ?)"),
               {pairing->key(), world->scope.scopeKey(), QString::fromStdString(document.dump())});
    identity = std::make_shared<LocalFiscalIdentityRepository>(world->database, &messenger);
  }

  // The default is the reader a test makes current; naming HistoryReader itself gives the reader
  // as this build has it. Both come back as the base type, so the same helpers serve either.
  template <class Reader = VouchedHistoryReader>
  std::unique_ptr<HistoryReader> reader(const char* staffNo = "S001") {
    // The staff number is fixed when the reader is built, unlike the permissions and the session
    // flag, which are asked for through the callbacks. Reading as another employee therefore takes
    // another reader.
    return std::make_unique<Reader>(
        world->client(), *pairing,
        [this](const QString& permission) { return permissions.count(permission) > 0; },
        [this] { return world->current; }, identity, QString::fromLatin1(staffNo));
  }

  // A request recorded for `document`, stopped by the service unless `open`.
  CloudSourceRequest record(const QString& key, qint64 at, bool open = false,
                            const char* staffNo = "S001") {
    // Every request recorded here is for the same original, so what tells two of them apart is the
    // key, the creation instant, the employee and whether a stop was recorded.
    const CloudSourceRequest request =
        world->request(key, kCloudSourceDocument, QString::fromLatin1(staffNo));
    awaitTask(world->journal().prepare(request, at));
    if (!open) {
      // The receipt is handed straight to the journal and nothing is sent, so tests can record
      // requests and still expect the service double to have seen no traffic.
      const Json stopped{{"original_document_no", kCloudSourceDocument.toStdString()},
                         {"request_fingerprint", std::string(64, 'a')},
                         {"state", "stopped"},
                         {"replayed", false}};
      awaitTask(world->journal().recordReceipt(world->scope, key, stopped));
    }
    return request;
  }

  // Folds the answer into one string so that a single comparison checks both which request was
  // chosen and its state: "key-b stopped" for a stopped request, "key-0 none" for one with no
  // receipt yet, "absent" for no request, or the text of the failure.
  QString readOutcome(HistoryReader& r) {
    try {
      const std::optional<CloudSourceState> state = awaitTask(r.read(kCloudSourceDocument));
      if (!state) return QStringLiteral("absent");
      return state->request().serverCommandKey() + u' ' + cloudSourceStateText(*state);
    } catch (...) {
      // Has to be called inside the handler: it takes no argument and so depends on the exception
      // being handled at that moment.
      return cloudSourceFailure();
    }
  }

  PosServiceDouble service;
  std::optional<FiscalPairingContext> pairing;  // at the double's address once it listens
  // Declared before the channel double and the identity repository, which are given a reference or
  // pointer to it. Members are destroyed in reverse order, so the messenger outlives both.
  BinaryMessenger messenger;
  FiscalIdentityChannelDouble native{messenger};
  std::unique_ptr<CloudSourceWorld> world;
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  // The whole set a reader needs. Taking away "offline_sync.upload" alone is enough to make it
  // stop being current.
  std::set<QString> permissions{QStringLiteral("fiscal.update"), QStringLiteral("bill.checkout"),
                                QStringLiteral("offline_sync.upload")};
};

TEST_F(CloudSourceHistoryReaderTest, IsNeverCurrentOnThisBuild) {
  // The request exists, is unfinished and is looked up below with its true digest, so the refusals
  // can come only from the reader not being current and not from a missing or mismatched request.
  const CloudSourceRequest request = record(QStringLiteral("key-1"), 1000, true);
  const std::unique_ptr<HistoryReader> plain = reader<HistoryReader>();
  EXPECT_FALSE(plain->isCurrentReader());
  EXPECT_EQ(readOutcome(*plain), kReaderChanged);
  EXPECT_EQ(cloudSourceOutcome(plain->lookup(kCloudSourceDocument, QStringLiteral("key-1"),
                                             request.requestDigest())),
            kReaderChanged);
  // Both calls were refused before anything reached the network.
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(CloudSourceHistoryReaderTest, ReadsTheRequestThatGovernsTheOriginalForTheEmployee) {
  const std::unique_ptr<HistoryReader> r = reader();
  ASSERT_TRUE(r->isCurrentReader());
  EXPECT_EQ(readOutcome(*r), QStringLiteral("absent"));
  // Created later than every request of S001 below, so it would win by instant if the employee
  // were not part of the selection.
  record(QStringLiteral("key-other"), 9000, false, "S002");
  EXPECT_EQ(readOutcome(*r), QStringLiteral("absent"));
  // The newest stopped one: by creation instant, then by key.
  record(QStringLiteral("key-b"), 3000);
  // Of key-b at 3000, key-c at 1000 and key-a at 3000, the instant rules out key-c and the greater
  // key then puts key-b before key-a. Recording key-a last shows that the order of insertion does
  // not decide.
  record(QStringLiteral("key-c"), 1000);
  record(QStringLiteral("key-a"), 3000);
  EXPECT_EQ(readOutcome(*r), QStringLiteral("key-b stopped"));
  // An unfinished one governs, whatever its age.
  record(QStringLiteral("key-0"), 500, true);
  EXPECT_EQ(readOutcome(*r), QStringLiteral("key-0 none"));
  // Another employee's reads none of it.
  EXPECT_EQ(readOutcome(*reader("S002")), QStringLiteral("key-other stopped"));

  // Two unfinished ones (the journal never writes them; a file restored from elsewhere might).
  const QString copied = QStringLiteral("key-copy");
  // The copy keeps the status and instants of key-0, so it is unfinished too. The key is replaced
  // in the payload as well as in the dedupe key, so that the row is consistent in itself. The
  // first parameter is the new dedupe key, the second selects the row to copy.
  world->sql(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
                            "entity_type, entity_id, payload_json, available_at, created_at, "
                            "updated_at) SELECT queue_type, status, ?, entity_type, entity_id, "
                            "replace(payload_json, '\"key-0\"', '\"key-copy\"'), available_at, "
                            "created_at, updated_at FROM pos_local_queue_items WHERE "
                            "dedupe_key = ?"),
             {SourceJournal::dedupeKey(world->scope, copied),
              SourceJournal::dedupeKey(world->scope, QStringLiteral("key-0"))});
  // With two unfinished requests the reader refuses instead of choosing by instant or key, as it
  // does among stopped ones.
  EXPECT_EQ(readOutcome(*r),
            cloudSourceRefusal("Multiple original source requests require review"));
}

TEST_F(CloudSourceHistoryReaderTest, StopsWhereTheReaderOrItsBindingChanges) {
  const std::unique_ptr<HistoryReader> r = reader();
  permissions.erase(QStringLiteral("offline_sync.upload"));
  EXPECT_FALSE(r->isCurrentReader());
  EXPECT_EQ(readOutcome(*r), kReaderChanged);
  permissions.insert(QStringLiteral("offline_sync.upload"));
  // The permission is back by now, so the session flag is the only cause of the next refusal.
  world->current = false;
  EXPECT_EQ(readOutcome(*r), kReaderChanged);
  world->current = true;
  // The same reader works again: being current is worked out at each call, and an earlier refusal
  // leaves no trace in it.
  EXPECT_EQ(readOutcome(*r), QStringLiteral("absent"));

  // The reader serves production scopes only, and no pairing without its binding.
  bind("test");
  EXPECT_EQ(readOutcome(*reader()), cloudSourceRefusal("TEST fiscal build required"));
  // The scope is still the test one, yet the answer changes, so a missing binding is found before
  // the environment is refused.
  world->sql(QStringLiteral("DELETE FROM pos_fiscal_scope_bindings"));
  EXPECT_EQ(readOutcome(*reader()), QStringLiteral("Fiscal identity recovery required"));
}

TEST_F(CloudSourceHistoryReaderTest, LooksUpOnlyTheEmployeesExactRequest) {
  const CloudSourceRequest request = record(QStringLiteral("key-1"), 1000, true);
  const std::unique_ptr<HistoryReader> r = reader();
  const QString exact = cloudSourceRefusal("Exact original cloud source request required");
  // Four near misses follow, each with one thing wrong: the digest, the document, the employee,
  // the key. All get the same refusal, which does not reveal which part failed to match.
  EXPECT_EQ(cloudSourceOutcome(
                r->lookup(kCloudSourceDocument, QStringLiteral("key-1"), QString(64, u'0'))),
            exact);
  EXPECT_EQ(cloudSourceOutcome(r->lookup(QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D02"),
                                         QStringLiteral("key-1"), request.requestDigest())),
            exact);
  EXPECT_EQ(cloudSourceOutcome(reader("S002")->lookup(kCloudSourceDocument, QStringLiteral("key-1"),
                                                      request.requestDigest())),
            exact);
  EXPECT_EQ(cloudSourceOutcome(r->lookup(kCloudSourceDocument, QStringLiteral("key-none"),
                                         request.requestDigest())),
            exact);
  // The four refusals were decided from the local journal; not even the registration was asked
  // for.
  EXPECT_TRUE(service.requests().isEmpty());

  // Not yet known to the service, then prepared there: each answer is kept.
  EXPECT_EQ(cloudSourceOutcome(
                r->lookup(kCloudSourceDocument, QStringLiteral("key-1"), request.requestDigest())),
            QStringLiteral("not_recorded"));
  // Goes through the client and past the journal, so the local state learns of the preparation
  // only through the next lookup.
  awaitTask(world->client().prepareCloudInvoiceReplacementSource(request));
  EXPECT_EQ(cloudSourceOutcome(
                r->lookup(kCloudSourceDocument, QStringLiteral("key-1"), request.requestDigest())),
            QStringLiteral("preparing"));
  // Read back from the journal, where the lookup stored its answer. The list of paths below has no
  // entry for this call, so read() itself sends nothing.
  EXPECT_EQ(readOutcome(*r), QStringLiteral("key-1 preparing"));
  QStringList paths;
  for (const PosDoubleRequest& sent : service.requests()) paths << sent.path;
  const QString registration = QStringLiteral("/v2/pos/android-fiscal-installations/") +
                               world->scope.installationGeneration();
  const QString sourceLookup = QStringLiteral("/v2/pos/fiscal-documents/") + kCloudSourceDocument +
                               QStringLiteral("/replacement-sources/commands/lookup");
  const QString sourcePrepare = QStringLiteral("/v2/pos/fiscal-documents/") + kCloudSourceDocument +
                                QStringLiteral("/replacement-sources/prepare");
  // Each lookup sends two requests, the registration first and the source lookup after it. With
  // the one preparation between them that makes five.
  EXPECT_EQ(paths,
            (QStringList{registration, sourceLookup, sourcePrepare, registration, sourceLookup}));

  // A registration the service no longer holds for this scope stops the lookup before it.
  Json moved = world->scope.toJson();
  // Only the tax identifier changes. The generation stays the same, so the service still finds a
  // registration, but one that no longer equals the local scope.
  moved["issuer_tax_identifier"] = "B87654321";
  ASSERT_TRUE(service.registerFiscalInstallation(QByteArray::fromStdString(posCompactJson(moved))));
  service.clearRequests();
  EXPECT_EQ(cloudSourceOutcome(
                r->lookup(kCloudSourceDocument, QStringLiteral("key-1"), request.requestDigest())),
            QStringLiteral("Fiscal identity recovery required"));
  // The one request is the registration check; the source lookup was never sent.
  EXPECT_EQ(service.requests().size(), 1);
}

// The session's source history of one document: a reader only for a stable document number the
// employee has a request for, in a session holding the whole set, where the runtime's core
// vouches for it; none otherwise, never a failure. Disposed, its reader is current no more.
TEST_F(CloudSourceHistoryReaderTest, TheSessionsSourceYieldsAReaderOnlyWhereItHolds) {
  record(QStringLiteral("key-1"), 1000, true);
  // Shared with the callbacks in the options, so changing a field here changes what a source sees
  // when it next asks for the session.
  struct Session {
    FiscalSetupSessionView view;
    std::shared_ptr<const PosApiClient> client;
  };
  const auto session = std::make_shared<Session>();
  // Undoes the change of the previous case and makes a fresh state object, so each source starts
  // from a complete session that has not been used before.
  const auto reset = [&] {
    session->view =
        FiscalSetupSessionView{std::make_shared<int>(0),
                               true,
                               service.baseUrl(),
                               11,
                               PosServiceDouble::kTerminalId,
                               QStringLiteral("S001"),
                               {QStringLiteral("fiscal.update"), QStringLiteral("bill.checkout"),
                                QStringLiteral("offline_sync.upload")}};
    session->client = std::make_shared<const PosApiClient>(world->client());
  };
  const auto options = [&](std::shared_ptr<FiscalCoreService> core) {
    CloudInvoiceReplacementSourceHistorySource::Options o;
    o.session.read = [session] { return session->view; };
    o.session.client = [session] { return session->client; };
    o.database = world->database;
    o.core = std::move(core);
    o.messenger = &messenger;
    return o;
  };
  const auto vouched = std::make_shared<FiscalCoreDouble>();
  const auto desktop = std::make_shared<AndroidFiscalCoreService>(nullptr);
  struct Case {
    const char* name;
    QString document;
    std::function<void(Session&)> change;
    bool desktop;
    bool reader;
  };
  // The second row is a well-formed number with no request behind it, while the next two fail on
  // the form of the number itself. All of them must give a null reader and no exception.
  const Case cases[] = {
      {"a recorded document", kCloudSourceDocument, {}, false, true},
      {"no request for it", QStringLiteral("01HZX3Q8R6N2VJ5W7Y9A1B3D02"), {}, false, false},
      {"25 characters", kCloudSourceDocument.left(25), {}, false, false},
      {"lower case", kCloudSourceDocument.toLower(), {}, false, false},
      {"no offline upload", kCloudSourceDocument,
       [](Session& s) { s.view.permissions.removeAll(QStringLiteral("offline_sync.upload")); },
       false, false},
      {"no client", kCloudSourceDocument, [](Session& s) { s.client.reset(); }, false, false},
      {"signed out", kCloudSourceDocument, [](Session& s) { s.view.authenticated = false; }, false,
       false},
      {"the desktop core", kCloudSourceDocument, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (c.change) c.change(*session);
    service.clearRequests();
    CloudInvoiceReplacementSourceHistorySource source(
        options(c.desktop ? std::shared_ptr<FiscalCoreService>(desktop) : vouched), c.document);
    // Construction starts the resolving, which ends later, so read() is meaningful only once
    // resolving() is false.
    ASSERT_TRUE(pos::test::waitUntil([&] { return !source.resolving(); }, kBoundedWaitMs));
    EXPECT_EQ(source.read() != nullptr, c.reader);
    EXPECT_TRUE(service.requests().isEmpty());
  }

  reset();
  // Lives outside the block so that the reader outlasts its source and can be asked afterwards
  // whether it is still current.
  std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> kept;
  {
    CloudInvoiceReplacementSourceHistorySource source(options(vouched), kCloudSourceDocument);
    ASSERT_TRUE(pos::test::waitUntil([&] { return !source.resolving(); }, kBoundedWaitMs));
    kept = source.read();
    ASSERT_TRUE(kept && kept->isCurrentReader());
    // A new session state builds it again: the reader of the old one is current no more.
    session->view.stateObject = std::make_shared<int>(0);
    source.sessionChanged();
    EXPECT_EQ(source.builds(), 2);
    // Asked before waiting for the new build: the old reader loses its standing as soon as the
    // session changes, not when its successor is ready.
    EXPECT_FALSE(kept->isCurrentReader());
    ASSERT_TRUE(pos::test::waitUntil([&] { return !source.resolving(); }, kBoundedWaitMs));
    kept = source.read();
    ASSERT_TRUE(kept && kept->isCurrentReader());
  }
  // The source is gone here while the session itself is unchanged, so it is the disposal that
  // ended this reader.
  EXPECT_FALSE(kept->isCurrentReader());
}

}  // namespace
}  // namespace pos::test
