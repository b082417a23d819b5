// The repository over the service API against the double: what each call sends, what it reads
// back, and how every failure of the service reaches the feature.
#include "apps/pos/features/offline_sync/data/api_offline_conflict_repository.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tests/apps/pos/features/offline_sync/application/offline_conflict_test_support.h"

namespace pos {
namespace {

using test::awaitTask;

// Each test gets its own double with three open conflicts, ids 1 to 3, and a repository signed in
// as the double's staff member. The tests call the repository directly, without a controller, so
// keys and tokens are whatever the test passes in.
class ApiConflictRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zero from listen means there is no port to talk to. The fatal assertion ends the setup
    // here, before a repository is built on a useless address.
    ASSERT_NE(service.listen(), 0);
    // Granted explicitly, before any request is sent, so that the resolution in the first test is
    // let through.
    service.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                               QStringLiteral("offline_sync.resolve"), true);
    service.seedOfflineConflicts(3);
    repository = repositoryAt(service.baseUrl());
  }

  // Replaces the client member as well, so client is the one behind the repository built last. The
  // failure test relies on this when it compares session scopes.
  std::shared_ptr<ApiOfflineConflictRepository> repositoryAt(const QString& baseUrl) {
    PosApiClientOptions options;
    // Marks keys the client would make by itself. The tests hand resolve a key of their own, and
    // the header check for pos-k-1 would fail if a generated one went out instead.
    options.keyFactory = [](const QString& op) { return "pos-" + op + "-unused"; };
    options.connectTimeout = std::chrono::milliseconds(2000);
    options.receiveTimeout = std::chrono::milliseconds(2000);
    client = std::make_shared<const PosApiClient>(PosApiClient::forBaseUrl(
        baseUrl, QString::number(PosServiceDouble::kTerminalId), PosServiceDouble::kTerminalToken,
        PosServiceDouble::kStaffSessionToken, options));
    return std::make_shared<ApiOfflineConflictRepository>(client);
  }

  PosServiceDouble service;
  std::shared_ptr<const PosApiClient> client;
  std::shared_ptr<ApiOfflineConflictRepository> repository;
};

TEST_F(ApiConflictRepositoryTest, ListsReadsAndResolvesAtTheService) {
  // Two of the three conflicts fit on the page, so the item count and the total must differ.
  const OfflineConflictPage page = awaitTask(repository->listOpen(1, 2));
  ASSERT_EQ(page.items.size(), 2);
  EXPECT_EQ(page.items[0].id, 1);  // the newest first
  EXPECT_EQ(page.items[1].id, 2);
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(page.page, 1);
  EXPECT_EQ(page.pageSize, 2);
  EXPECT_EQ(test::queryText(service.lastRequest()),
            "page=1&page_size=2&sort=-created_at&resolution_status=open");
  // The page argument reaches past 32 bits.
  const OfflineConflictPage far = awaitTask(repository->listOpen(qint64(1) << 31, 20));
  // A page far beyond the last is a normal empty answer, and the page number comes back uncut: 1
  // shifted by 31 is 2147483648, one more than a signed 32-bit integer holds.
  EXPECT_TRUE(far.items.isEmpty());
  EXPECT_EQ(service.lastRequest().queryValue("page"), "2147483648");
  EXPECT_EQ(far.page, qint64(1) << 31);

  const OfflineConflictDetail detail = awaitTask(repository->getDetail(2));
  EXPECT_EQ(detail.summary.id, 2);
  EXPECT_EQ(detail.summary.conflictNo, "OC-2");
  EXPECT_EQ(detail.operation.id, 5002);
  EXPECT_EQ(detail.operation.operationType, "order.create");
  // The text is compared whole, so the order of the keys counts too: currency stands last here,
  // where an alphabetical order would put it first.
  EXPECT_EQ(detail.localSnapshot.json().dump(),
            R"({"unit_price_minor":600,"total_minor":1200,"currency":"EUR"})");
  EXPECT_EQ(detail.operation.payloadSummary.json().begin().key(), "order_no");

  // Without a token the body names the action alone.
  const OfflineConflictDetail resolved = awaitTask(repository->resolve(
      OfflineConflictResolutionAction::markResolved, QString(), 2, QStringLiteral("pos-k-1")));
  EXPECT_EQ(resolved.summary.resolutionStatus, "resolved");
  EXPECT_FALSE(resolved.summary.isOpen());
  // Copied before the listing below, which becomes the double's last request.
  const PosDoubleRequest sent = service.lastRequest();
  EXPECT_EQ(sent.body, R"({"resolution_action":"mark_resolved"})");
  EXPECT_EQ(sent.header("Idempotency-Key"), "pos-k-1");
  // Three were seeded and one is now resolved, so two stay open.
  EXPECT_EQ(awaitTask(repository->listOpen(1, 20)).total, 2);
}

// Each row scripts one fault for the same resolve call and states the flags the failure must
// carry. The rows 499 and 500 mark the border: up to 499 a failure is final, from 500 on it may be
// retried, as is a connection closed without an answer.
TEST_F(ApiConflictRepositoryTest, EveryServiceFailureIsTheFeaturesFailure) {
  const struct {
    const char* name;
    PosDoubleFault fault;
    const char* code;
    bool unauthorized;
    bool retryable;
    bool permissionDenied;
    // Null where the wording is not part of the expectation. UNKNOWN_ERROR is expected where the
    // body has no code, and the HTTP status text where it has no readable message.
    const char* message;  // nullptr: not checked
  } cases[] = {
      {"401",
       PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID","message":"Sign in"})"),
       "STAFF_SESSION_INVALID", true, false, false, "Sign in"},
      {"403 forbidden", PosDoubleFault::errorBody(403, R"({"code":"FORBIDDEN","message":"No"})"),
       "FORBIDDEN", false, false, true, nullptr},
      {"409",
       PosDoubleFault::errorBody(409, R"({"code":"OFFLINE_CONFLICT_NOT_OPEN","message":"Closed"})"),
       "OFFLINE_CONFLICT_NOT_OPEN", false, false, false, "Closed"},
      {"499", PosDoubleFault::errorBody(499, R"({"message":"Gone"})"), "UNKNOWN_ERROR", false,
       false, false, "Gone"},
      {"500", PosDoubleFault::errorBody(500, R"({"code":"INTERNAL","message":"Down"})"), "INTERNAL",
       false, true, false, "Down"},
      {"503 without JSON", PosDoubleFault::answer(503, "text/plain", "busy"), "UNKNOWN_ERROR",
       false, true, false, "Request failed (HTTP 503)"},
      {"no answer", PosDoubleFault::closeWithoutAnswer(), "NETWORK_ERROR", false, true, false,
       nullptr},
  };
  const QString path = test::resolvePath(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.scriptFault("POST", path, c.fault);
    try {
      awaitTask(repository->resolve(OfflineConflictResolutionAction::ignore, QString(), 1,
                                    QStringLiteral("pos-k-%1").arg(QLatin1String(c.name))));
      // Reached only if resolve returns. It does not end the test, so the remaining rows still
      // run.
      ADD_FAILURE() << "resolved";
    } catch (const OfflineConflictFailure& failure) {
      EXPECT_EQ(failure.code(), c.code);
      EXPECT_EQ(failure.unauthorized(), c.unauthorized);
      EXPECT_EQ(failure.retryable(), c.retryable);
      EXPECT_EQ(failure.permissionDenied(), c.permissionDenied);
      if (c.message) {
        EXPECT_EQ(failure.message(), c.message);
      }
      // Ties the failure to the session of the client that sent the request.
      EXPECT_EQ(failure.sessionScope(), client->requestSessionScope());
    }
    // Leaves no fault behind for the next row, which scripts the same path.
    service.clearFaults();
  }
  // A connection that cannot be opened at all.
  service.stopListening();
  try {
    awaitTask(repository->listOpen(1, 20));
    ADD_FAILURE() << "listed";
  } catch (const OfflineConflictFailure& failure) {
    EXPECT_EQ(failure.code(), "NETWORK_ERROR");
    EXPECT_TRUE(failure.retryable());
    EXPECT_FALSE(failure.unauthorized());
    EXPECT_EQ(failure.message(),
              "Cannot connect to the server. Check the network and server address.");
  }
}

TEST_F(ApiConflictRepositoryTest, AnyObjectReadsAndOtherJsonIsAnUnknownOutcome) {
  // Wrong types count as missing: the string "7" gives a total of 0 and the string "2" gives page
  // 1. Page and page size fall back to 1, not to the values asked for.
  for (const char* body : {"null", "{}", R"({"items":"none","total":"7","page":"2"})"}) {
    SCOPED_TRACE(body);
    service.scriptFault("GET", test::kConflictsPath,
                        PosDoubleFault::answer(200, "application/json", body));
    const OfflineConflictPage page = awaitTask(repository->listOpen(1, 20));
    EXPECT_TRUE(page.items.isEmpty());
    EXPECT_EQ(page.total, 0);
    EXPECT_EQ(page.page, 1);
    EXPECT_EQ(page.pageSize, 1);
    service.scriptFault("GET", test::conflictPath(1),
                        PosDoubleFault::answer(200, "application/json", body));
    // Id 0 marks a detail without a usable id; reading it does not throw.
    EXPECT_EQ(awaitTask(repository->getDetail(1)).summary.id, 0);
  }
  // The client takes JSON that is no object for an answer it cannot read.
  for (const char* body : {"[]", "\"x\"", "{"}) {
    SCOPED_TRACE(body);
    service.scriptFault("GET", test::kConflictsPath,
                        PosDoubleFault::answer(200, "application/json", body));
    try {
      awaitTask(repository->listOpen(1, 20));
      ADD_FAILURE() << "listed";
    } catch (const OfflineConflictFailure& failure) {
      EXPECT_TRUE(failure.retryable());
      EXPECT_FALSE(failure.unauthorized());
    }
  }
}

}  // namespace
}  // namespace pos
