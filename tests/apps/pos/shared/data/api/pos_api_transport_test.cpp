// Every failure class over real HTTP on 127.0.0.1: what happened to a request
// decides whether a durable command may retry, must reconcile, or was refused.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTimer>

#include "apps/pos/shared/data/api/pos_http_client.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::apiFailure;
using test::run;

// These tests drive the client against a local double over real sockets and compare how each
// failure is reported: HTTP status, code, transport failure and session scope. A test usually
// scripts a fault for one method and path, makes the call through run() or apiFailure(), then
// checks the exception and, where it matters, the requests the double recorded and acted on. The
// fault must be scripted before the call, because both helpers block until the task has ended. An
// answer with an error status keeps that status; one that cannot be used at all mostly ends as
// status 0 with NETWORK_ERROR.
const QString kShifts = QStringLiteral("/v2/pos/shifts/current");

// Googletest builds a new fixture for every test, so each one starts with its own double on a free
// port and no faults or recorded requests carry over.
class TransportTest : public test::DoubleFixture {};

// Gives logout the same result type as the calls that return records, so that tables can hold
// both. The receipt is dropped and an empty object returned; a failure passes through the co_await
// unchanged. The client is taken by value because the coroutine frame then owns it until the
// logout has ended.
QCoro::Task<ordered_json> logoutAsRecord(PosApiClient api) {
  auto logout = api.logoutOriginalSession(QStringLiteral("logout-k"));
  co_await logout;
  co_return ordered_json::object();
}

// Separates two groups. With an error status the server did answer: 503 and 502 are kept, the
// transport failure is none, and the code comes from the body or becomes UNKNOWN_ERROR when the
// body is HTML. A 2xx answer that yields no object counts as no usable answer: status 0 and an
// unknown outcome, the same as a stall that runs into the 400 ms time-out.
TEST_F(TransportTest, FailedAnswersAndUndecodableOnesAreClassified) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    int status;
    const char* code;
    PosTransportFailure failure;
  } cases[] = {
      {"5xx with an error body",
       PosDoubleFault::errorBody(503, R"({"code":"MAINTENANCE","message":"Back soon"})"), 503,
       "MAINTENANCE", PosTransportFailure::none},
      {"502 html", PosDoubleFault::answer(502, "text/html", "<html>bad gateway</html>"), 502,
       "UNKNOWN_ERROR", PosTransportFailure::none},
      {"malformed json", PosDoubleFault::malformedJson(), 0, "NETWORK_ERROR",
       PosTransportFailure::requestOutcomeUnknown},
      {"json array", PosDoubleFault::answer(200, "application/json", "[{\"id\":1}]"), 0,
       "NETWORK_ERROR", PosTransportFailure::requestOutcomeUnknown},
      {"204 without content type", PosDoubleFault::answer(204, "", ""), 0, "NETWORK_ERROR",
       PosTransportFailure::requestOutcomeUnknown},
      {"text answer", PosDoubleFault::answer(200, "text/plain", "{}"), 0, "NETWORK_ERROR",
       PosTransportFailure::requestOutcomeUnknown},
      {"stalled answer", PosDoubleFault::stall(), 0, "NETWORK_ERROR",
       PosTransportFailure::requestOutcomeUnknown},
  };
  const auto api = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A scripted fault serves one request unless its times field says otherwise, so each case
    // scripts its own.
    service.scriptFault("GET", kShifts, c.fault);
    const auto e = apiFailure([&] { return api.getCurrentShift(); });
    EXPECT_EQ(e.statusCode(), c.status);
    EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
    EXPECT_EQ(e.transportFailure(), c.failure);
    // The exception names the session that sent the request, even when no answer was decoded.
    EXPECT_EQ(e.sessionScope(), api.requestSessionScope());
  }
}

// An empty body or a JSON null is accepted as an empty record when the content type is JSON. That
// content type decides: a 204 without one is a failure in the classification test above.
TEST_F(TransportTest, JsonAnswersWithoutAnObjectGiveEmptyRecords) {
  const auto api = client();
  for (const QByteArray& body : {QByteArray(""), QByteArray("null")}) {
    service.scriptFault("GET", kShifts, PosDoubleFault::answer(200, "application/json", body));
    EXPECT_EQ(run(api.getCurrentShift()), ordered_json::object());
  }
  // A type with a +json suffix and a charset parameter counts as JSON too, so the body is decoded
  // as usual.
  service.scriptFault(
      "GET", kShifts,
      PosDoubleFault::answer(200, "application/problem+json; charset=utf-8", "{\"a\":1}"));
  EXPECT_EQ(run(api.getCurrentShift()), ordered_json({{"a", 1}}));
}

// A refused connection is reported as outcome unknown, not as connectionNotEstablished; that value
// is expected where the connect runs out of time, as in the next test.
TEST_F(TransportTest, RefusedConnectionIsOutcomeUnknown) {
  const auto api = client();
  service.stopListening();
  const auto e = apiFailure([&] { return api.getCurrentShift(); });
  EXPECT_EQ(e.statusCode(), 0);
  EXPECT_EQ(e.code(), "NETWORK_ERROR");
  EXPECT_EQ(e.message(), QString::fromUtf8(kPosNetworkErrorMessage));
  EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
}

TEST_F(TransportTest, ConnectThatNeverCompletesIsNotEstablished) {
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());
  const auto api =
      PosApiClient::forBaseUrl(stalled.baseUrl(), "7", "t", QString(), test::shortOptions());
  // A write is used here because the distinction matters for it: without a connection the request
  // cannot have reached the server. The 400 ms connect time-out ends the wait.
  const auto e = apiFailure([&] { return api.createCashDrawerEvent("drawer_open", "r"); });
  EXPECT_EQ(e.statusCode(), 0);
  EXPECT_EQ(e.code(), "NETWORK_ERROR");
  EXPECT_EQ(e.transportFailure(), PosTransportFailure::connectionNotEstablished);
  EXPECT_EQ(e.sessionScope(), api.requestSessionScope());
}

TEST_F(TransportTest, UnauthorizedCarriesTheScopeOfTheSendingClient) {
  const auto stale = client(QStringLiteral("staff-session-revoked"));
  const auto e = apiFailure([&] { return stale.getCurrentShift(); });
  EXPECT_EQ(e.statusCode(), 401);
  EXPECT_EQ(e.code(), "STAFF_SESSION_INVALID");
  EXPECT_EQ(e.sessionScope(), stale.requestSessionScope());
  // The scope depends on the staff token: a client with the double's valid token and otherwise
  // equal settings has another scope. A late 401 can thus be matched to the session that caused
  // it.
  EXPECT_NE(e.sessionScope(), client().requestSessionScope());
}

TEST_F(TransportTest, LostAnswerThenSameKeyReplaysTheFirstAnswer) {
  const auto api = client();
  const QString key = QStringLiteral("pos-shift-open-k1");
  // The double carries out the command and then drops the connection, so the shift is open
  // although the caller sees a failure.
  service.scriptFault("POST", "/v2/pos/shifts", PosDoubleFault::dropAfterActing());
  const auto lost = apiFailure([&] { return api.openShift(key, 5000, ordered_json::array()); });
  EXPECT_EQ(lost.transportFailure(), PosTransportFailure::requestOutcomeUnknown);

  // The fault is used up, so this call gets a normal answer. Same key and same body make it a
  // replay: two requests arrive, but the double acts once.
  const ordered_json again = run(api.openShift(key, 5000, ordered_json::array()));
  EXPECT_EQ(again["shift"]["opening_cash_minor"], 5000);
  EXPECT_EQ(service.actedCount("/v2/pos/shifts"), 1);
  const auto sent = service.requestsTo("/v2/pos/shifts");
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), key.toUtf8());
  EXPECT_EQ(sent[1].header("Idempotency-Key"), key.toUtf8());
  // The retry must repeat the body byte for byte, since a key stands for one particular request.
  EXPECT_EQ(sent[0].body, sent[1].body);

  // The same key with 9999 instead of 5000 is a different request. It is refused with 422 rather
  // than answered with the first shift, so a key must not be reused after the input changes.
  const auto reused = apiFailure([&] { return api.openShift(key, 9999, ordered_json::array()); });
  EXPECT_EQ(reused.statusCode(), 422);
  EXPECT_EQ(reused.code(), "IDEMPOTENCY_KEY_REUSED");
}

// Here the double closes before acting, yet the client reports the same unknown outcome as after a
// dropped answer, because it cannot tell the two apart. The request count of one shows that the
// client leaves a retry to its caller.
TEST_F(TransportTest, ClosedConnectionFailsAWriteWithoutSendingItAgain) {
  const auto api = client();
  service.scriptFault("POST", "/v2/pos/cash-drawer-events", PosDoubleFault::closeWithoutAnswer());
  const auto e = apiFailure([&] { return api.createCashDrawerEvent("drawer_open", "r"); });
  EXPECT_EQ(e.code(), "NETWORK_ERROR");
  EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
  EXPECT_EQ(service.requestsTo("/v2/pos/cash-drawer-events").size(), 1);
  EXPECT_EQ(service.actedCount("/v2/pos/cash-drawer-events"), 0);
}

TEST_F(TransportTest, CancelAllAbortsRequestsUnderWay) {
  const auto api = client();
  service.scriptFault("GET", kShifts, PosDoubleFault::stall());
  // The timer must be set before the call: apiFailure blocks in run(), whose event loop is what
  // lets the timer fire. At 50 ms it comes well before the 400 ms receive time-out.
  QTimer::singleShot(50, [&] { api.cancelAll(); });
  const auto e = apiFailure([&] { return api.getCurrentShift(); });
  EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
}

// Starting a print job is a write with a lease and a key of its own. Cancelling it leaves the
// outcome unknown, since the request may already have reached the server.
TEST_F(TransportTest, CancelAllAlsoAbortsAPrintJobStart) {
  const auto api = client();
  service.scriptFault("POST", "/v2/pos/print-jobs/812/start", PosDoubleFault::stall());
  QTimer::singleShot(50, [&] { api.cancelAll(); });
  const auto e = apiFailure([&] {
    return api.startPrintJob(812, PosPrintJobLease{"ex", "tok", 1}, "k");
  });
  EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
  EXPECT_EQ(e.sessionScope(), api.requestSessionScope());
}

// A read follows a redirect within its own origin; nothing follows one to another origin,
// so the terminal's credentials stay with the service; a write answered by a redirect may
// have been carried out, so its outcome is unknown (never the redirect target's success).
TEST_F(TransportTest, RedirectsStayInTheOriginAndNeverTurnAWriteIntoASuccess) {
  // A second double at another loopback address records whatever reaches it, so an empty list at
  // the end shows that no redirect led there.
  PosServiceDouble elsewhere;
  ASSERT_NE(elsewhere.listen(0, "127.0.0.2"), 0);
  const QByteArray here = service.baseUrl().toUtf8();
  const QByteArray away = elsewhere.baseUrl().toUtf8() + "/v2/health";
  // The same port under another host name is still another origin: origins are compared by name,
  // not by the address a name resolves to.
  const QByteArray otherHostName =
      "http://localhost:" + QByteArray::number(service.port()) + "/v2/health";
  const QString drawer = QStringLiteral("/v2/pos/cash-drawer-events");
  const QString logout = QStringLiteral("/v2/pos/logout");
  struct Case {
    const char* name;
    QByteArray method;
    QString path;
    PosDoubleFault fault;
    bool followed;
  } cases[] = {
      {"read, same origin, relative", "GET", kShifts, PosDoubleFault::redirect(302, "/v2/health"),
       true},
      {"read, same origin, absolute", "GET", kShifts,
       PosDoubleFault::redirect(301, here + "/v2/health"), true},
      {"read, another loopback host", "GET", kShifts, PosDoubleFault::redirect(302, away), false},
      {"read, same port under another host name", "GET", kShifts,
       PosDoubleFault::redirect(307, otherHostName), false},
      {"write, same origin", "POST", drawer, PosDoubleFault::redirect(302, "/v2/health"), false},
      {"write, another host", "POST", drawer, PosDoubleFault::redirect(307, away), false},
      {"write, see other", "POST", drawer, PosDoubleFault::redirect(303, "/v2/health"), false},
      {"logout", "POST", logout, PosDoubleFault::redirect(308, "/v2/health"), false},
  };
  const auto api = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases may have reached the health path, so the record is emptied to make the counts
    // below belong to this case alone.
    service.clearRequests();
    service.scriptFault(c.method, c.path, c.fault);
    // This is a plain function that returns a task, not a coroutine, so no suspended frame depends
    // on its captures.
    const auto call = [&]() -> QCoro::Task<ordered_json> {
      if (c.path == kShifts) return api.getCurrentShift();
      if (c.path == drawer) return api.createCashDrawerEvent("drawer_open", "r");
      return logoutAsRecord(api);
    };
    const auto health = [&] { return service.requestsTo("/v2/health"); };
    if (c.followed) {
      // The health answer comes back as the result of the shift call, which proves that the
      // redirect was followed.
      EXPECT_EQ(run(call()), ordered_json({{"status", "ok"}}));
      ASSERT_EQ(health().size(), 1);
      // Within the origin the terminal token goes along to the redirect target.
      EXPECT_EQ(health()[0].header("X-Terminal-Token"), PosServiceDouble::kTerminalToken);
    } else {
      const auto e = apiFailure(call);
      EXPECT_EQ(e.statusCode(), 0);
      EXPECT_EQ(e.code(), "NETWORK_ERROR");
      EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
      EXPECT_TRUE(health().isEmpty());
    }
    EXPECT_EQ(service.actedCount(drawer), 0);
  }
  // Checked after the loop because this double's record is not cleared between cases, so it covers
  // them all.
  EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(TransportTest, ARedirectLoopEnds) {
  const auto api = client();
  auto loop = PosDoubleFault::redirect(302, kShifts.toUtf8());
  // The fault has to repeat. If it served one request, the second would get a normal answer and
  // the loop would end there.
  loop.times = -1;
  service.scriptFault("GET", kShifts, loop);
  const auto e = apiFailure([&] { return api.getCurrentShift(); });
  EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
  // Six requests are the first one plus five followed redirects; after that the client gives up.
  EXPECT_EQ(service.requestsTo(kShifts).size(), 6);
}

// A line break would end the header and turn the rest of the token into a header of its own.
// Building the client does not fail; the call does, with an argument error instead of a
// PosApiException, before anything is sent.
TEST_F(TransportTest, HeaderValuesWithLineBreaksAreNeverSent) {
  const auto api = PosApiClient::forBaseUrl(service.baseUrl(), "7", "token\r\nX-Evil: 1", QString(),
                                            test::shortOptions());
  EXPECT_THROW(run(api.getCurrentShift()), PosApiArgumentError);
  EXPECT_TRUE(service.requests().isEmpty());
}

// The token is an argument of the call, and the stall forces a transport failure, whose text could
// otherwise quote the request.
TEST_F(TransportTest, ErrorTextsNeverCarryTheUrlOrTokens) {
  const auto api = client();
  service.scriptFault("GET", "/v2/pos/realtime/events", PosDoubleFault::stall());
  const auto e = apiFailure([&] { return api.listRealtimeEvents(3, "secret-rt-token"); });
  EXPECT_FALSE(QString::fromUtf8(e.what()).contains("secret"));
  EXPECT_FALSE(e.message().contains("127.0.0.1"));
}

// A JSON object of exactly `size` bytes.
QByteArray objectOfSize(qint64 size) {
  const QByteArray head = "{\"pad\":\"";
  // The head is 8 bytes and the tail 2, so the filler is size minus 10: 1024 gives 1014 letters.
  // The size must be at least 10.
  return head + QByteArray(size - head.size() - 2, 'x') + "\"}";
}

// `levels` arrays around a number.
QByteArray nestedArrays(int levels) {
  // For example, 2 levels give [[1]]. The text is twice the levels plus one byte long.
  return QByteArray(levels, '[') + "1" + QByteArray(levels, ']');
}

const QString kMenus = QStringLiteral("/v2/pos/restaurants/1/menus");
constexpr qint64 kMiB = 1024 * 1024;

// The limit depends on the call: 8 MiB for shift answers, reads and writes alike, and 32 MiB for
// menus. It is inclusive, so 8388608 bytes are read and 8388609 are not.
TEST_F(TransportTest, AnswersPastTheirFamilysLimitAreCutOffAsOutcomeUnknown) {
  using Call = pos::test::TestFunction<PosApiTask(const PosApiClient&)>;
  const Call shift = [](const PosApiClient& api) { return api.getCurrentShift(); };
  const Call openShift = [](const PosApiClient& api) {
    return api.openShift(QStringLiteral("open-k"), 0, ordered_json::array());
  };
  const Call menus = [](const PosApiClient& api) {
    return api.listMenus(1, 0, QStringLiteral("en"), QStringLiteral("dine_in"));
  };
  struct Case {
    const char* name;
    Call call;
    QByteArray method;
    QString path;
    PosDoubleFault fault;
    bool read;
  } cases[] = {
      {"a record of 8 MiB", shift, "GET", kShifts,
       PosDoubleFault::answer(200, "application/json", objectOfSize(8 * kMiB)), true},
      {"a record a byte past 8 MiB", shift, "GET", kShifts,
       PosDoubleFault::answer(200, "application/json", objectOfSize(8 * kMiB + 1)), false},
      {"a record streamed to 8 MiB", shift, "GET", kShifts,
       PosDoubleFault::streamedBody(200, "application/json", objectOfSize(1024), 8 * kMiB), true},
      {"a record streamed a byte past 8 MiB", shift, "GET", kShifts,
       PosDoubleFault::streamedBody(200, "application/json", objectOfSize(1024), 8 * kMiB + 1),
       false},
      // Read whole, it would be a record.
      {"a record streamed to 64 MiB", shift, "GET", kShifts,
       PosDoubleFault::streamedBody(200, "application/json", objectOfSize(1024), 64 * kMiB), false},
      // Past the limit a refusal is no refusal: what it says was never read.
      {"a refusal past 8 MiB", shift, "GET", kShifts,
       PosDoubleFault::streamedBody(422, "application/json",
                                    R"({"code":"SHIFT_CLOSED","message":"Closed"})", 9 * kMiB),
       false},
      {"a write's answer past 8 MiB", openShift, "POST", QStringLiteral("/v2/pos/shifts"),
       PosDoubleFault::answer(201, "application/json", objectOfSize(9 * kMiB)), false},
      {"menus streamed to 32 MiB", menus, "GET", kMenus,
       PosDoubleFault::streamedBody(200, "application/json", objectOfSize(1024), 32 * kMiB), true},
      {"menus streamed past 32 MiB", menus, "GET", kMenus,
       PosDoubleFault::streamedBody(200, "application/json", objectOfSize(1024), 32 * kMiB + 1),
       false},
  };
  // Megabytes take a while on a busy machine: only the limit may end these answers.
  PosApiClientOptions patient = test::shortOptions();
  // A time-out would end in the same code and transport failure as the limit, so with the short
  // options a slow transfer could pass for a cut-off one.
  patient.connectTimeout = patient.receiveTimeout = std::chrono::seconds(30);
  const auto api =
      PosApiClient::forBaseUrl(service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
                               QString::fromLatin1(PosServiceDouble::kTerminalToken),
                               QString::fromLatin1(PosServiceDouble::kStaffSessionToken), patient);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The faults hold bodies of several megabytes and serve one case each, so they are moved out;
    // this is why the loop variable is not const.
    service.scriptFault(c.method, c.path, std::move(c.fault));
    if (c.read) {
      // Catching the exception here reports its status and code under the case's name and lets the
      // remaining cases run.
      try {
        EXPECT_TRUE(run(c.call(api)).contains("pad"));
      } catch (const PosApiException& e) {
        ADD_FAILURE() << e.statusCode() << " " << e.code().toStdString();
      }
      continue;
    }
    const auto e = apiFailure([&] { return c.call(api); });
    // This holds for the oversized 422 as well: its status is given up together with its body.
    EXPECT_EQ(e.statusCode(), 0);
    EXPECT_EQ(e.code(), QStringLiteral("NETWORK_ERROR"));
    EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
  }
}

// Works one layer below the API client, where the limit is a field of the request. With 1 MiB
// allowed and 16 MiB offered, the transport itself has to stop.
TEST_F(TransportTest, TheTransportStopsReadingAtItsLimit) {
  // Read whole, it would be a record.
  service.scriptFault(
      "GET", kShifts,
      PosDoubleFault::streamedBody(200, "application/json", objectOfSize(1024), 16 * kMiB));
  auto http = PosHttpClient::create(service.baseUrl());
  PosHttpRequest request;
  request.path = kShifts;
  request.maxBodyBytes = kMiB;
  try {
    run(http->send(request));
    // Reached when send returns normally, which means that the limit did not hold.
    ADD_FAILURE() << "the answer was read past the limit";
  } catch (const PosHttpFailure& failure) {
    EXPECT_EQ(failure.kind(), PosHttpFailureKind::undecodableAnswer);
    // The part already read is not handed out, so no caller can take it for an answer.
    EXPECT_FALSE(failure.response().has_value());
  }
}

// Depth counts the outer object too: it plus one array fewer than the limit is read, and one array
// more is refused. How the refusal shows depends on the answer: a record becomes a network error,
// an error answer keeps its 422, and a logout receipt keeps its 200 with a code of its own.
TEST_F(TransportTest, AnswersNestedDeeperThanAnswersNeedAreMalformed) {
  using Call = pos::test::TestFunction<PosApiTask(const PosApiClient&)>;
  const Call shift = [](const PosApiClient& api) { return api.getCurrentShift(); };
  const Call logout = [](const PosApiClient& api) { return logoutAsRecord(api); };
  const QByteArray deep = nestedArrays(kPosJsonMaxDepth);  // one past the limit inside an object
  // 1048576 levels make about 2 MiB of text, which is below the 8 MiB limit, so it is the depth
  // that gets these answers refused.
  const QByteArray twoMegabytes = nestedArrays(1024 * 1024);
  struct Case {
    const char* name;
    Call call;
    QByteArray method;
    QString path;
    PosDoubleFault fault;
    int status;  // -1: read
    const char* code;
  } cases[] = {
      {"a record at the limit", shift, "GET", kShifts,
       PosDoubleFault::answer(200, "application/json",
                              "{\"a\":" + nestedArrays(kPosJsonMaxDepth - 1) + "}"),
       -1, ""},
      {"a record past it", shift, "GET", kShifts,
       PosDoubleFault::answer(200, "application/json", "{\"a\":" + deep + "}"), 0, "NETWORK_ERROR"},
      {"a record two megabytes deep", shift, "GET", kShifts,
       PosDoubleFault::answer(200, "application/json", "{\"a\":" + twoMegabytes + "}"), 0,
       "NETWORK_ERROR"},
      // An error body that does not decode: its status, none of its code or details.
      {"a refusal past it", shift, "GET", kShifts,
       PosDoubleFault::errorBody(422, "{\"code\":\"SHIFT_CLOSED\",\"details\":" + deep + "}"), 422,
       "UNKNOWN_ERROR"},
      {"a refusal two megabytes deep", shift, "GET", kShifts,
       PosDoubleFault::errorBody(422,
                                 "{\"code\":\"SHIFT_CLOSED\",\"details\":" + twoMegabytes + "}"),
       422, "UNKNOWN_ERROR"},
      {"a logout receipt past it", logout, "POST", QStringLiteral("/v2/pos/logout"),
       PosDoubleFault::answer(200, "application/json", "{\"revoked\":true,\"a\":" + deep + "}"),
       200, "INVALID_LOGOUT_RECEIPT"},
  };
  const auto api = client();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.scriptFault(c.method, c.path, std::move(c.fault));
    if (c.status < 0) {
      EXPECT_TRUE(run(c.call(api)).contains("a"));
      continue;
    }
    const auto e = apiFailure([&] { return c.call(api); });
    EXPECT_EQ(e.statusCode(), c.status);
    EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
    // The refusals did send details, but a body that fails to decode contributes nothing, so they
    // stay null.
    EXPECT_EQ(e.details(), nullptr);
    // Only a record's failure has status 0; the other cases did receive a status, and their
    // transport failure is not checked here.
    if (c.status == 0) {
      EXPECT_EQ(e.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
    }
  }
}

}  // namespace
}  // namespace pos
