// The login environment: version text and the health check with its three tries.
#include "apps/pos/features/auth/application/pos_login_environment.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTest>

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using std::chrono::milliseconds;
using test::awaitTask;

// A repository whose waits are recorded instead of slept.
struct Checker {
  // The default package info carries a space on each side of the version and a newline after the
  // build, so a load that did not trim would show up in the tests that compare "1.4.0" and "27". A
  // test passes its own reader to make the reading fail.
  explicit Checker(PosPackageInfoReader info = [] {
    return std::pair<QString, QString>{" 1.4.0 ", "27\n"};
  }) {
    DefaultPOSLoginEnvironmentOptions options;
    options.packageInfo = std::move(info);
    // Short, so that an attempt against a service that does not answer costs the tests little. It
    // bounds one attempt and not the whole load: a stalled first attempt still leaves room for a
    // second.
    options.timeout = milliseconds(400);
    // The closure keeps a pointer to this Checker. The object must therefore stay where it is, and
    // stay alive, for as long as the repository may still wait, even after a test has moved the
    // repository out.
    options.wait = [this](milliseconds pause) -> QCoro::Task<> {
      waits.push_back(pause.count());
      co_return;
    };
    repository = std::make_unique<DefaultPOSLoginEnvironmentRepository>(std::move(options));
  }
  // Runs the coroutine to its end before returning, so waits is complete when the caller reads it.
  // An exception from the load reaches the caller.
  POSLoginEnvironment load(const QString& baseUrl) { return awaitTask(repository->load(baseUrl)); }

  // The pauses asked for, in milliseconds and in order. A pause lies between two attempts, so
  // {200, 400} goes with three attempts and an empty list with a load that needed no second one.
  std::vector<qint64> waits;
  // Declared after waits and so destroyed before it: the wait closure inside never outlives the
  // vector it writes to.
  std::unique_ptr<DefaultPOSLoginEnvironmentRepository> repository;
};

TEST(LoginEnvironment, DisplayVersionJoinsVersionAndBuild) {
  struct Case {
    const char* version;
    const char* build;
    const char* shown;
  };
  for (const Case& c : {Case{"1.4.0", "27", "1.4.0.27"}, Case{"2.0.1", "", "2.0.1"},
                        Case{"", "27", "27"}, Case{"", "", "-"}}) {
    POSLoginEnvironment environment{c.version, c.build, true};
    EXPECT_EQ(environment.displayVersion(), QString::fromUtf8(c.shown)) << c.version << c.build;
  }
}

TEST(LoginEnvironment, ReadsTrimmedPackageInfoAndAHealthyService) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  Checker checker;
  const POSLoginEnvironment environment = checker.load(service.baseUrl());
  EXPECT_EQ(environment.version, "1.4.0");
  EXPECT_EQ(environment.buildNumber, "27");
  EXPECT_TRUE(environment.serverReachable);
  EXPECT_TRUE(checker.waits.empty());
  // The check carries no identity of the terminal.
  const PosDoubleRequest request = service.lastRequest();
  EXPECT_EQ(request.path, "/v2/health");
  EXPECT_FALSE(request.hasHeader("Authorization"));
  EXPECT_FALSE(request.hasHeader("X-Terminal-Token"));
}

TEST(LoginEnvironment, UnreadablePackageInfoLeavesTheVersionEmpty) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  // A reader that throws costs the version text and nothing else. The load goes on to the health
  // check, which still finds the service.
  Checker checker([]() -> std::pair<QString, QString> { throw std::runtime_error("no package"); });
  const POSLoginEnvironment environment = checker.load(service.baseUrl());
  EXPECT_TRUE(environment.version.isEmpty());
  EXPECT_TRUE(environment.buildNumber.isEmpty());
  EXPECT_EQ(environment.displayVersion(), "-");
  EXPECT_TRUE(environment.serverReachable);
}

TEST(LoginEnvironment, StatusDecidesEachAttempt) {
  struct Case {
    int status;
    bool reachable;
    int requests;
    std::vector<qint64> waits;
  };
  // A 204 with no body is enough for success at the first try. The redirect counts as a failure
  // just like 404 and 503, and each of these uses up all three tries, with pauses of 200 and 400
  // ms between them.
  for (const Case& c : {Case{204, true, 1, {}}, Case{301, false, 3, {200, 400}},
                        Case{404, false, 3, {200, 400}}, Case{503, false, 3, {200, 400}}}) {
    PosServiceDouble service;
    ASSERT_NE(service.listen(), 0);
    PosDoubleFault fault = PosDoubleFault::answer(c.status, "text/plain", "");
    // Minus one keeps the fault in place for all three tries. Left at its default it would be used
    // up by the first request and the second try would succeed.
    fault.times = -1;
    service.scriptFault("GET", "/v2/health", fault);
    Checker checker;
    EXPECT_EQ(checker.load(service.baseUrl()).serverReachable, c.reachable) << c.status;
    EXPECT_EQ(service.requestsTo("/v2/health").size(), c.requests) << c.status;
    EXPECT_EQ(checker.waits, c.waits) << c.status;
  }
}

TEST(LoginEnvironment, ATimedOutAttemptIsFollowedByOneThatAnswers) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  // Stalls a single request. The first attempt runs into the 400 ms limit, one pause of 200
  // follows, and the second attempt is answered; the service counts both requests.
  service.scriptFault("GET", "/v2/health", PosDoubleFault::stall());
  Checker checker;
  EXPECT_TRUE(checker.load(service.baseUrl()).serverReachable);
  EXPECT_EQ(checker.waits, (std::vector<qint64>{200}));
  EXPECT_EQ(service.requestsTo("/v2/health").size(), 2);
}

TEST(LoginEnvironment, HealthIsCheckedAtTheRootOfTheHost) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  Checker checker;
  // The path, query and fragment of the configured address must all be gone from the request,
  // since the health endpoint is looked up from the root of the host.
  EXPECT_TRUE(checker.load(service.baseUrl() + "/api/v9?tenant=1#top").serverReachable);
  EXPECT_EQ(service.lastRequest().path, "/v2/health");
  EXPECT_TRUE(service.lastRequest().query.isEmpty());
  // An empty base leaves a bare path without scheme or host and does not throw. That is why an
  // empty address counts as an unreachable service and not as a malformed one.
  EXPECT_EQ(DefaultPOSLoginEnvironmentRepository::healthUrl("").toString(), "/v2/health");
}

TEST(LoginEnvironment, UnreachableServicesGiveFalseAfterTwoWaits) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  // Read while the service still listens. Once it stops, the same address leads to a port that
  // refuses connections.
  const QString refused = service.baseUrl();
  service.stopListening();
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());
  // No address, a refused connection and a connect that hangs all end alike: false after three
  // tries, with no exception for the caller to handle.
  for (const QString& baseUrl : {QString(), refused, stalled.baseUrl()}) {
    Checker checker;
    EXPECT_FALSE(checker.load(baseUrl).serverReachable) << baseUrl.toStdString();
    EXPECT_EQ(checker.waits, (std::vector<qint64>{200, 400})) << baseUrl.toStdString();
  }
}

TEST(LoginEnvironment, AnAddressThatIsNoUrlFailsTheLoad) {
  Checker checker;
  // The IPv6 bracket is never closed, so this cannot be parsed as a URL. Such an address is
  // reported as an error before any pause, where an unreachable one is retried and gives false.
  EXPECT_THROW(checker.load("http://[::1"), PosFormatError);
  EXPECT_TRUE(checker.waits.empty());
}

TEST(LoginEnvironment, TheDefaultWaitsReallyPause) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  PosDoubleFault fault = PosDoubleFault::answer(503, "text/plain", "");
  // Two refusals use up both pauses, and the third and last try is answered. The load therefore
  // has to spend 200 + 400 = 600 ms and still end as reachable.
  fault.times = 2;
  service.scriptFault("GET", "/v2/health", fault);
  DefaultPOSLoginEnvironmentRepository repository;
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(awaitTask(repository.load(service.baseUrl())).serverReachable);
  // Both pauses were spent (a lower bound only; nothing here measures speed).
  EXPECT_GE(clock.elapsed(), 600);
}

TEST(LoginEnvironmentFamily, OneMemberPerWatchedBaseUrlDroppedWithItsLastWatcher) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  PosServiceDouble down;
  ASSERT_NE(down.listen(), 0);
  // The fault is built in a lambda called on the spot, because times has to be changed on a named
  // object before it is handed over.
  down.scriptFault("GET", "/v2/health", [] {
    PosDoubleFault fault = PosDoubleFault::answer(503, "text/plain", "");
    fault.times = -1;
    return fault;
  }());
  Checker checker;
  // The repository leaves the checker but still writes its pauses into checker.waits, so the
  // checker has to outlive the family. Being declared first, it is destroyed last.
  std::shared_ptr<POSLoginEnvironmentRepository> repository = std::move(checker.repository);
  POSLoginEnvironmentFamily family([repository] { return repository; });
  auto health = [&] { return service.requestsTo("/v2/health").size(); };
  using Status = POSLoginEnvironmentValue::Status;

  auto first = family.watch(service.baseUrl());
  auto second = family.watch(service.baseUrl());
  // The same member is handed out for the same address. The two watchers share one load, which is
  // why a single health request is counted below.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->value().status, Status::loading);
  ASSERT_TRUE(pos::test::waitUntil([&] { return first->value().status != Status::loading; }));
  EXPECT_EQ(first->value(), POSLoginEnvironmentValue::data({"1.4.0", "27", true}));
  EXPECT_EQ(health(), 1);

  auto other = family.watch(down.baseUrl());
  EXPECT_EQ(family.watchedCount(), 2);
  // One of two handles going away changes nothing yet; the member goes with the second. The count
  // drops from 2 to 1 because the address that is down is still watched.
  first.reset();
  second.reset();
  EXPECT_EQ(family.watchedCount(), 1);
  // A later visit checks again; a watched member does not.
  auto again = family.watch(service.baseUrl());
  // The earlier result was not kept: the new member starts from loading and sends a second health
  // request.
  EXPECT_EQ(again->value().status, Status::loading);
  ASSERT_TRUE(pos::test::waitUntil([&] { return again->value().status != Status::loading; }));
  EXPECT_EQ(health(), 2);
  ASSERT_TRUE(pos::test::waitUntil([&] { return other->value().status != Status::loading; }));
  EXPECT_FALSE(other->value().environment->serverReachable);
  // These are the three tries of one load. Watching the other address again in the meantime did
  // not restart this one.
  EXPECT_EQ(down.requestsTo("/v2/health").size(), 3);
}

TEST(LoginEnvironmentFamily, AnAddressThatIsNoUrlIsAnError) {
  Checker checker;
  std::shared_ptr<POSLoginEnvironmentRepository> repository = std::move(checker.repository);
  POSLoginEnvironmentFamily family([repository] { return repository; });
  // Watching does not throw here. The failed load arrives later as the member's error value, so
  // the wait below must end on any status other than loading.
  auto member = family.watch("http://[::1");
  int changes = 0;
  QObject::connect(member.get(), &POSLoginEnvironmentWatch::changed, [&] { ++changes; });
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return member->value().status != POSLoginEnvironmentValue::Status::loading; }));
  EXPECT_EQ(member->value(), POSLoginEnvironmentValue::error());
}

TEST(LoginEnvironmentFamily, TheProcessWideRepositoryCanBeReplaced) {
  auto repository = std::make_shared<DefaultPOSLoginEnvironmentRepository>();
  setPosLoginEnvironmentRepositoryOverride(repository);
  EXPECT_EQ(posLoginEnvironmentRepositoryProvider(), repository);
  // The override is shared by the whole process, so it has to be taken back or later tests would
  // get this repository. With null set, the provider returns a different one again.
  setPosLoginEnvironmentRepositoryOverride(nullptr);
  EXPECT_NE(posLoginEnvironmentRepositoryProvider(), repository);
}

}  // namespace
}  // namespace pos
